// Composite characters from names. A superordinate ("sup_key", states
// absent/present) and its subordinates ("sub_key...") become one Sankoff
// character: state 0 is "absent", every other state one combination of the
// subordinates' states (the first member most significant). A subordinate
// named "sub_key_sup_key2" is itself superordinate of a lower level, which is
// converted first and joins the level above as one member.
#include "weights/named_composites.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "data/char_names.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/weighting_state.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/run_state.h"
#include "interp/settings.h"
#include "weights/user_minima.h"
#include "data/link_tables.h"
#include "weights/weighting_command_hooks.h"
#include "data/weighting_state.h"

namespace {

// Upper limit on the direct subordinates of one composite. It sizes the tuple array in
// composite_names, so convert_named_complexes tests it before a conversion starts. The links form,
// build_named_links, does not apply it.
constexpr int max_members = 5;

// ---- Names ------------------------------------------------------------------

bool begins_nocase(const char* text, const char* prefix) {
  // When text is the shorter one, its terminating zero differs from the next character of prefix,
  // so the loop returns before reading past the end. The casts are needed because tolower is
  // undefined for negative char values.
  for (; *prefix; ++text, ++prefix)
    if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
      return false;
  return true;
}

// The prefix test of the names: only named discrete characters with names
// of five characters or more take part.
bool char_name_begins(int c, const char* text) {
  const CharRecord& r = char_records[c];
  if (r.is_continuous || r.char_type == type_landmark || !char_names || !char_names[c]) return false;
  // With a four-letter prefix such as "sub_", five characters guarantee that a key of at least one
  // character follows at offset 4.
  if (std::strlen(char_names[c]) < 5) return false;
  return begins_nocase(char_names[c], text);
}

// Position of text in the name of c, looked for at every "_" from the fourth
// character on that is followed by more than five characters; 0 when absent.
int find_in_char_name(int c, const char* text) {
  if (!char_names || !char_names[c]) return 0;
  const char* name = char_names[c];
  const int length = static_cast<int>(std::strlen(name));
  // The scan starts at 3, so 0 is free to mean "absent". Five characters after the "_" are just
  // enough for "sup_" and a one-letter key: in "sub_a_sup_b" the "_" at 5 has 11 - 5 - 1 = 5
  // behind it and is found, while "sub_a_sup_" leaves 4 and is not.
  for (int i = 3; i < length; ++i)
    if (name[i] == '_' && length - i - 1 >= 5 && begins_nocase(name + i, text)) return i;
  return 0;
}

[[noreturn]] void invalid_name(int c) {
  // The flags are cleared while the list of valid forms is printed and put back before err_printf,
  // because nothing after that call runs.
  const unsigned char kept = silent_flags;
  silent_flags = 0;
  out_string(
      "Only valid types of character names are:\n\n       sup_primary, sub_secondary\n\n      or\n\n       "
      "sub_primary, sub_main_sup_secondary, sub_tertiary\n\n    ");
  silent_flags = kept;
  err_printf("Character %i is named %s\n", c, char_names[c]);
}

// The key of a superordinate name, or null when c names no superordinate.
// Invalid name types are refused.
const char* superordinate_key(int c) {
  // A name starting with "sub_" is a superordinate only if it also holds "_sup_": "sub_a_sup_b"
  // gives "b", "sub_a" gives null. The result points into the name itself, so it must not be used
  // after the character is renamed.
  if (char_name_begins(c, "sub_")) {
    if (find_in_char_name(c, "_sub_")) invalid_name(c);
    const int at = find_in_char_name(c, "_sup_");
    return at ? char_names[c] + at + 5 : nullptr;
  }
  if (char_name_begins(c, "sup_")) {
    if (find_in_char_name(c, "_sup_") || find_in_char_name(c, "_sub_")) invalid_name(c);
    return char_names[c] + 4;
  }
  return nullptr;
}

// The label of c in reports: a top superordinate by its name after "sup_",
// one below it by the text after its "_sup_", a plain subordinate by its
// name after "sub_".
std::string label_of(int c) {
  const char* name = char_names[c];
  const int at = find_in_char_name(c, "_sup_");
  if (at) return name + at + 5;
  return std::strlen(name) > 4 ? name + 4 : name;
}

// Returns null when there are no names for the character or s lies outside 0 to max_states - 1, so
// callers can loop over states without testing the tables first.
const char* state_name(int c, int s) {
  if (!state_names || !state_names[c] || s < 0 || s >= max_states) return nullptr;
  return state_names[c][s];
}

// The stored name is the prefix here, not the word: "abs" passes for "absent", but "absent wing"
// does not. Null and empty names fail.
bool prefix_of(const char* name, const char* word) {
  return name && *name && begins_nocase(word, name);
}

// A superordinate has two states named as prefixes of "absent" and
// "present"; a character that is not one is passed over quietly, one whose
// costs cannot be converted is refused.
bool passes_superordinate_check(int c) {
  if (!prefix_of(state_name(c, 0), "absent") || !prefix_of(state_name(c, 1), "present")) return false;
  const CharRecord& r = char_records[c];
  // The limit keeps the gain below 2048, which the packing of both costs into composite_costs
  // relies on. The later test that a gain costs at least as much as a loss puts the same bound on
  // the loss.
  if (is_sankoff_char(r) && r.cost_matrix[0][1] > 1000)
    err_printf("Cannot convert transformation costs over 1000 (char. %i)", c);
  if (r.nstates > 2)
    err_printf("Character %i (%s) has too many states (must be \nonly \"absent\"/\"present\"). Cannot convert.", c,
               char_names[c]);
  if (is_sankoff_char(r) && r.cost_matrix[0][1] < r.cost_matrix[1][0])
    err_printf("Conversion requires that gaining structure costs more than losing it!\nCharacter %s (%i) has gain/loss %i/%i",
               char_names[c], c, r.cost_matrix[0][1], r.cost_matrix[1][0]);
  return true;
}

// The subordinates of superordinate i with the given key, in increasing
// order; every "sub_" character must have all its states named.
std::vector<int> subordinates_of(int i, const char* key) {
  std::vector<int> found;
  for (int j = 0; j < nchar; ++j) {
    if (j == i || !char_name_begins(j, "sub_")) continue;
    // This test comes before the key is compared, so one "sub_" character with an unnamed state
    // stops the command even if it belongs to another superordinate.
    for (int s = 0; s < static_cast<int>(char_records[j].nstates); ++s)
      if (!state_name(j, s) || !*state_name(j, s))
        err_printf("Character %i (%s) has some unnamed states\n(all states must be named to convert). Cannot convert.",
                   j, char_names[j]);
    // The key has to be only the start of the text after "sub_", in either case: key "wing" takes
    // "sub_wing_color" and "sub_wing_sup_vein", but also "sub_wings". Keys that begin alike can
    // therefore claim the same character, which the callers refuse.
    if (begins_nocase(char_names[j] + 4, key)) found.push_back(j);
  }
  return found;
}

bool has_char(const char* text, char c) { return text && std::strchr(text, c); }

// The names of a subordinate become parts of compound state names, with "/"
// as the separator, and so may not hold one; nor a ";", which would end the
// names where they are read back. Every taxon scored in the subordinate
// must show the superordinate as "present".
void check_subordinate_scores(int i, int j) {
  if (has_char(char_names[i], ';'))
    err_printf("To merge inapplicables, character and state names can't contain \";\". Please change names for char. %s (%i)",
               char_names[i], i);
  // The name of the subordinate and all its possible state names are tested for both characters.
  // The message about ";" is reached only for ";", since the one about "/" ends the command.
  for (char c : {'/', ';'}) {
    bool bad = has_char(char_names[j], c);
    for (int s = 0; s < max_states && !bad; ++s) bad = has_char(state_name(j, s), c);
    if (!bad) continue;
    if (c == '/')
      err_printf(
          "To merge inapplicables, character and state names \ncan't contain slahes (\"/\") --slashes are used "
          "todelimit components in compound state names. Pleasechange names for char. %s (%i)",
          char_names[j], j);
    err_printf("To merge inapplicables, character and state names can't contain \";\". Please change names for char. %s (%i)",
               char_names[j], j);
  }
  for (int t = 0; t < ntax; ++t) {
    const uint32_t cell = get_cell(t, j);
    // The value 2u is the set holding state 1 alone. A taxon scored in the subordinate is thus
    // refused if its superordinate is absent, missing or scored as both states; a missing
    // subordinate cell is accepted with any score.
    if (cell == missing_mask || get_cell(t, i) == 2u) continue;
    out_printf("Taxon %i (%s):\n", t, taxon_names && taxon_names[t] ? taxon_names[t] : "");
    out_printf("  Character %i (%s) is scored as ", j, char_names[j]);
    for (int s = 0; s < max_states; ++s)
      if (cell >> s & 1) out_printf("%i", s);
    out_string("\n  ...but\n");
    err_printf("  character %i (%s) is not scored as \"present\"\nCan't convert.", i, char_names[i]);
  }
}

// ---- Conversion -------------------------------------------------------------

struct Conversion {
  std::vector<int> superordinate_of;  // -1: none
  std::vector<int> status;            // 0 not to convert, 1 waiting, negative converted
  // For each superordinate, the number of its direct subordinates that are themselves
  // superordinates still to be converted. It must reach 0 before the character is converted,
  // because the combined states are built from the members' final states and costs.
  std::vector<int> pending_levels;
  std::vector<int> superordinates;
  // Set by "+" and cleared by "-": the minimum steps come from
  // weighting_command_hooks.set_minima_by_search after all conversions instead of from
  // minimum_from_members.
  bool minima_by_search = false;
  // Set by "<": selects the other gain formula in build_composite_column, which applies to
  // additive or Sankoff members when no member is a composite.
  bool triangle_gains = false;
};

// Undoes the packing of build_composite_column, gain + 2048 * loss, where a loss of 1 is stored as
// nothing. Gain 3 and loss 2 are kept as 4099, giving 4099 % 2048 = 3 and 4099 / 2048 = 2; gain 3
// and loss 1 are kept as 3, and the zero quotient is read as 1.
int64_t saved_gain(const CharRecord& r) { return static_cast<int64_t>(r.composite_costs) % 2048; }
int64_t saved_loss(const CharRecord& r) {
  const int64_t loss = static_cast<int64_t>(r.composite_costs) / 2048;
  return loss ? loss : 1;
}
// composite_origin holds the former Sankoff flag in its lowest bit and, above it, the weight that
// was folded into the costs: 7 means weight 3 and Sankoff. With no folded weight the result is 1.
int saved_weight(const CharRecord& r) {
  const int w = static_cast<int>(r.composite_origin) / 2;
  return w ? w : 1;
}

// Plain members come first and converted ones after them, each group in increasing order. This
// order fixes the meaning of every combined state number, so names, cells and costs must all be
// built from the same list. Members still waiting are left out; convert_one runs when there are
// none.
std::vector<int> members_of(const Conversion& cv, int i) {
  std::vector<int> plain, composite;
  for (int c = 0; c < nchar; ++c) {
    if (cv.superordinate_of[static_cast<size_t>(c)] != i) continue;
    const int st = cv.status[static_cast<size_t>(c)];
    if (st == 0) plain.push_back(c);
    else if (st < 0) composite.push_back(c);
  }
  plain.insert(plain.end(), composite.begin(), composite.end());
  return plain;
}

// One state for "absent" plus the product of the members' states: members with 2 and 3 states give
// 1 + 2 * 3 = 7. A result over max_states is refused, since a cell has one bit for each state.
int combined_state_count(int i, const std::vector<int>& members) {
  long long n = 1;
  for (int m : members) n *= std::max<uint32_t>(char_records[m].nstates, 1);
  n += 1;
  if (n > max_states)
    err_printf("Combining characters subordinate to %i (%s)\nresults in too many states (%lli, current max. is %i).\nCannot convert. Sorry.\n",
               i, char_names[i], n, max_states);
  return static_cast<int>(n);
}

// Reads s - 1 as a number with mixed bases, one digit per member. With members of 2 and 3 states,
// s = 5 gives r = 4, then 4 / 3 = 1 and 4 % 3 = 1, so the tuple is (1, 1). State 0 is "absent" and
// has no tuple, so s must be at least 1, and the members' nstates must not change between calls.
void decode_combined_state(const std::vector<int>& members, int s, int* tuple) {
  int r = s - 1;
  for (size_t k = 0; k < members.size(); ++k) {
    int b = 1;
    for (size_t l = k + 1; l < members.size(); ++l) b *= static_cast<int>(char_records[members[l]].nstates);
    tuple[k] = r / b;
    r %= b;
  }
}

void print_composite_members(const Conversion& cv, int c, int depth) {
  if (!report_on) return;
  // A lower level prints nothing by itself; it appears indented inside the report of its top
  // superordinate, which is converted last and reaches it through the recursion at the end.
  if (depth == 0) {
    if (cv.superordinate_of[static_cast<size_t>(c)] >= 0) return;
    out_string("Combining:\n");
  }
  auto indent = [](int d) {
    for (int k = 0; k <= d; ++k) out_string("  ");
  };
  indent(depth);
  out_printf("%s (char. %i)\n", label_of(c).c_str(), c);
  indent(depth + 1);
  out_string("absent\n");
  indent(depth + 1);
  out_string("present\n");
  std::vector<int> plain, upper;
  for (int m = 0; m < nchar; ++m)
    if (cv.superordinate_of[static_cast<size_t>(m)] == c) (cv.status[static_cast<size_t>(m)] == 0 ? plain : upper).push_back(m);
  for (int m : plain) {
    indent(depth + 1);
    out_printf("%s (char. %i)\n", label_of(m).c_str(), m);
    for (int s = 0; s < static_cast<int>(char_records[m].nstates); ++s) {
      const char* name = state_name(m, s);
      if (!name) break;
      indent(depth + 2);
      out_printf("%s\n", name);
    }
  }
  for (int m : upper) print_composite_members(cv, m, depth + 1);
}

// The new names of the states of composite i: "absent" (with the text after
// "_sup_" for a lower level), then every combination of member states.
std::vector<std::string> composite_names(const Conversion& cv, int i, const std::vector<int>& members, int n) {
  // The first entry is the character's unchanged name, then come its n states in number order.
  // Keeping the name lets restore_named_complexes find the same members again. A lower level
  // "sub_wing_sup_vein" gets states such as "vein_absent" and "vein_red/long", a top level
  // "absent" and "red/long".
  std::vector<std::string> words = {char_names[i]};
  const bool lower = cv.superordinate_of[static_cast<size_t>(i)] >= 0;
  const std::string own = lower ? label_of(i) + "_" : std::string();
  words.push_back(lower ? own + "absent" : std::string("absent"));
  int tuple[max_members];
  for (int s = 1; s < n; ++s) {
    decode_combined_state(members, s, tuple);
    std::string name = own;
    for (size_t k = 0; k < members.size(); ++k) {
      if (k) name += "/";
      if (const char* sn = state_name(members[k], tuple[k])) name += sn;
    }
    words.push_back(name);
  }
  return words;
}

// The cost of a change in one member, before its weight. Only Sankoff costs can depend on the
// direction. Callers skip equal states, for which an unordered member would still give 1.
int64_t member_cost(int m, int a, int b) {
  const CharRecord& r = char_records[m];
  if (is_sankoff_char(r)) return r.cost_matrix[a][b];
  if (r.additive) return std::abs(a - b);
  return 1;
}

// Recodes the cells and then replaces the two-state costs by the n-state matrix. table[s] is the
// member tuple of state s. The original costs, Sankoff flag and folded weight must be saved in
// composite_costs and composite_origin before the matrix is overwritten, as
// restore_named_complexes has no other source for them.
void build_composite_column(const Conversion& cv, int i, int n, const std::vector<std::vector<int>>& table,
                            const std::vector<int>& members) {
  CharRecord& r = char_records[i];
  // The matrix column.
  for (int t = 0; t < ntax; ++t) {
    const uint32_t cell = get_cell(t, i);
    // "Absent" is state 0 both before and after the conversion, so these cells need no change, nor
    // do missing ones.
    if (cell == missing_mask || cell == 1u) continue;
    uint32_t fresh = 0;
    if ((cell & 3u) == 3u) {
      fresh = 1u;
    } else {
      // A combined state is set when each member's cell shows its part of the tuple, so
      // polymorphic members yield several states. With members of 2 and 3 states, cells {1} and
      // {0,2} give states 4 and 6, that is 16 + 64 = 80.
      for (int s = 1; s < n; ++s) {
        bool all = true;
        for (size_t k = 0; k < members.size() && all; ++k)
          all = (get_cell(t, members[k]) >> table[static_cast<size_t>(s)][k] & 1u) != 0;
        if (all) fresh |= uint32_t{1} << s;
      }
      // If no combination fits, all states but "absent" are set; n = 7 gives 127 with bit 0
      // removed, 126. The case n = 32 is separate because shifting a 32-bit value by 32 is
      // undefined.
      if (!fresh) fresh = ((n >= 32 ? 0u : uint32_t{1} << n) - 1u) & ~1u;  // every present state
    }
    set_cell(t, i, fresh);
  }
  int32_t** cost = r.cost_matrix;
  // A character that was not Sankoff gets unit costs first, so that the saving and the folding
  // below work on defined values.
  if (!r.sankoff) cost[0][1] = cost[1][0] = 1;
  r.composite_origin = r.sankoff;
  r.outgroup_ancestral = 1;
  // A value above zero also marks the character as converted. It is taken before the folding, so
  // it holds the original costs.
  r.composite_costs = cost[0][1] + (cost[1][0] != 1 ? 2048.0 * cost[1][0] : 0.0);
  // Weights of the members that the composite's own weight does not divide
  // are folded into the costs.
  const int w0 = static_cast<int>(r.weight);
  // Example: own weight 2 and a member of weight 3. Since 3 % 2 is not 0, unit costs become 2 and
  // 2, the weight becomes 1 and composite_origin keeps 2 * 2 plus the old Sankoff flag. Afterwards
  // the divisions of member weights by w leave no remainder.
  bool fold = false;
  for (int m : members) fold = fold || char_records[m].weight % static_cast<uint32_t>(w0) != 0;
  if (fold) {
    cost[0][1] *= w0;
    cost[1][0] *= w0;
    r.composite_origin = 2.0 * w0 + r.sankoff;
    r.sankoff = 1;
    r.weight = 1;
  }
  const int64_t gain = r.sankoff ? cost[0][1] : 1, loss = r.sankoff ? cost[1][0] : 1;
  const int64_t w = r.weight;
  // d becomes the largest unweighted cost of a change in a single member, e the largest weighted
  // total between two present states, at least 1. Both are used only by the gain formula for
  // additive or Sankoff members.
  int64_t d = 0, e = 1;
  for (int a = 1; a < n; ++a) {
    cost[a][a] = 0;
    for (int b = a + 1; b < n; ++b) {
      // Both directions are summed separately over the members that differ, because Sankoff
      // members can make a to b cost other than b to a. Two unordered members of weight 1 that
      // both differ give 2 each way.
      int64_t there = 0, back = 0;
      for (size_t k = 0; k < members.size(); ++k) {
        const int x = table[static_cast<size_t>(a)][k], y = table[static_cast<size_t>(b)][k];
        if (x == y) continue;
        const int m = members[k];
        const int64_t cxy = member_cost(m, x, y), cyx = member_cost(m, y, x);
        d = std::max({d, cxy, cyx});
        there += cxy * char_records[m].weight;
        back += cyx * char_records[m].weight;
      }
      cost[a][b] = static_cast<int32_t>(there);
      cost[b][a] = static_cast<int32_t>(back);
      e = std::max({e, there, back});
    }
  }
  cost[0][0] = 0;
  // Losing the structure costs the same from every present state, whatever the members show.
  for (int s = 1; s < n; ++s) cost[s][0] = static_cast<int32_t>(loss);
  bool any_composite = false, any_weighted_kind = false;
  for (int m : members) {
    any_composite = any_composite || cv.status[static_cast<size_t>(m)] < 0;
    any_weighted_kind = any_weighted_kind || is_sankoff_char(char_records[m]) || char_records[m].additive;
  }
  for (int s = 1; s < n; ++s) {
    // The gain starts from the superordinate's own cost and adds a share for the members. With
    // unordered members only, each adds its weight over w: gain 1 and two members of weight 1 make
    // 3 for every present state.
    int64_t g = gain;
    if (any_composite) {
      for (size_t k = 0; k < members.size(); ++k) {
        const int m = members[k], t = table[static_cast<size_t>(s)][k];
        const CharRecord& mr = char_records[m];
        // With a lower composite among the members, the share depends on the state gained: a
        // nonzero state adds the cost from 0 to it, state 0 of a composite (its "absent") adds
        // that composite's loss cost, and state 0 of a plain member adds its weight.
        const bool member_composite = cv.status[static_cast<size_t>(m)] < 0;
        if (t != 0)
          g += mr.cost_matrix[0][t] * static_cast<int64_t>(mr.weight) / w;
        else if (t == 0 && member_composite)
          g += mr.cost_matrix[1][0] * static_cast<int64_t>(mr.weight) / w;
        else
          g += static_cast<int64_t>(mr.weight) / w;
      }
    } else if (!any_weighted_kind) {
      for (int m : members) g += static_cast<int64_t>(char_records[m].weight) / w;
    } else {
      // With gain 2, loss 2, e = 5 and w = 1 the usual gain is 2 + 5 = 7, and "<" lowers it to 5 -
      // 2 + 1 = 4. Going from one present state to another through "absent" then costs 2 + 4 = 6,
      // still one more than the dearest direct change.
      g = cv.triangle_gains && d > 1 ? e / w - gain + 1 : gain + e / w;
    }
    cost[0][s] = static_cast<int32_t>(g);
  }
}

void set_costs_asymmetry(int c) {
  CharRecord& r = char_records[c];
  r.costs_asymmetric = 0;
  // Only states below nstates are compared, so nstates must already be that of the new matrix, and
  // the callers set it first.
  const int n = std::min(static_cast<int>(r.nstates), max_states);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (r.cost_matrix[i][j] != r.cost_matrix[j][i]) r.costs_asymmetric = 1;
}

// After a conversion the characters count only the states they show, and
// state names beyond them go.
void cut_state_name_lists(bool inactive_only) {
  for (int c = 0; c < nchar; ++c) {
    CharRecord& r = char_records[c];
    if (r.is_continuous || r.char_type == type_landmark || !state_names || !state_names[c]) continue;
    // After a conversion only the deactivated characters are cut; the composites stay active and
    // keep the names of combinations that no taxon shows.
    if (inactive_only && r.active) continue;
    const uint32_t observed = r.observed_states & (max_states >= 32 ? 0xffffffffu : (uint32_t{1} << max_states) - 1);
    // The count is the highest observed state plus one, not the number of observed states: states
    // 0 and 2 give 3. The null put at that place ends the name list. observed_states has to be
    // current, so this runs after update_minmax_cache.
    const int n = observed ? 32 - std::countl_zero(observed) : 0;
    r.nstates = static_cast<uint32_t>(n);
    if (n < max_states) state_names[c][n] = nullptr;
  }
}

int top_of(const Conversion& cv, int i) {
  // The guard ends the walk after nchar steps even if the names lead round in a circle.
  int guard = 0;
  while (cv.superordinate_of[static_cast<size_t>(i)] >= 0 && guard++ < nchar) i = cv.superordinate_of[static_cast<size_t>(i)];
  return i;
}

// The minimum steps of composite i from those of its members.
long long minimum_from_members(const Conversion& cv, int i, const std::vector<int>& members) {
  // Must run before build_composite_column, which changes the weight, the costs and the Sankoff
  // flag read here. Own and member minima are added with their weights, and if the outgroup shows
  // the top structure as absent, the members' share of one gain is added. For own minimum 1 and
  // two unordered members of minimum 1, all of weight 1, this makes 1 + 2 + 2 = 5.
  const int top = top_of(cv, i);
  const bool outgroup_absent = get_cell(outgroup, top) == 1u;
  const CharRecord& r = char_records[i];
  long long m = static_cast<long long>(r.min_steps) * r.weight;
  for (int c : members) {
    const CharRecord& mr = char_records[c];
    m += static_cast<long long>(mr.min_steps) * mr.weight;
    if (!outgroup_absent) continue;
    // A composite member no longer has its original gain in the matrix, so it is taken from the
    // saved values.
    if (cv.status[static_cast<size_t>(c)] < 0)
      m += saved_gain(mr) * saved_weight(mr);
    else if (is_sankoff_char(mr))
      m += i == top ? static_cast<long long>(mr.cost_matrix[0][1]) * mr.weight : mr.weight;
    else
      m += mr.weight;
  }
  if (i == top && outgroup_absent && r.sankoff && r.cost_matrix[0][1] != r.cost_matrix[1][0])
    m += r.cost_matrix[0][1] - r.cost_matrix[1][0];
  return m;
}

void convert_one(Conversion& cv, int i) {
  const int above = cv.superordinate_of[static_cast<size_t>(i)];
  // The level above is released here, so it can be converted later in the same round if it follows
  // in the list.
  if (above >= 0) cv.pending_levels[static_cast<size_t>(above)] -= 1;
  cv.status[static_cast<size_t>(i)] = -1;
  const std::vector<int> members = members_of(cv, i);
  // The steps from here on depend on their order: the minimum needs the old costs, the report and
  // the names need the members' states, and the member records are reset only after the new column
  // and costs have been built from them.
  const long long minimum = cv.minima_by_search ? 0 : minimum_from_members(cv, i, members);
  const int n = combined_state_count(i, members);
  print_composite_members(cv, i, 0);
  rename_char_and_states(i, composite_names(cv, i, members, n));

  if (above >= 0) cv.status[static_cast<size_t>(i)] -= static_cast<int>(members.size());
  // Row 0 stands for "absent" and stays filled with zeros, as that state has no tuple.
  std::vector<std::vector<int>> table(static_cast<size_t>(n), std::vector<int>(members.size(), 0));
  for (int s = 1; s < n; ++s) decode_combined_state(members, s, table[static_cast<size_t>(s)].data());
  build_composite_column(cv, i, n, table, members);

  CharRecord& r = char_records[i];
  r.sankoff = 1;
  r.user_min_steps = 1;
  r.minmax_dirty = 1;
  r.user_max_state = n;
  r.nstates = static_cast<uint32_t>(n);
  // The sum is formed in 64 bits and capped at 2^30 so that it fits the 32-bit fields.
  if (!cv.minima_by_search) r.min_steps = r.user_min_steps = static_cast<int32_t>(std::min<long long>(minimum, 1 << 30));
  set_costs_asymmetry(i);
  user_max_applied = 1;
  for (int m : members) {
    CharRecord& mr = char_records[m];
    // A lower composite has now passed its costs to the level above, so its former Sankoff flag
    // and weight return from composite_origin. Its matrix, cells and saved costs stay composite
    // until restore_named_complexes reaches it.
    if (cv.status[static_cast<size_t>(m)] < 0) {
      mr.sankoff = static_cast<unsigned char>(static_cast<int>(mr.composite_origin) & 1);
      const int former_weight = static_cast<int>(mr.composite_origin) / 2;
      if (former_weight) mr.weight = static_cast<uint32_t>(former_weight);
    }
    // The members are switched off because their changes are now counted within the composite.
    mr.active = 0;
  }
}

}  // namespace

void build_named_links() {
  weighting_command_hooks.unlink_complexes(0);
  // Remembers the superordinate found for each character, so that a second one claiming the same
  // character is refused instead of replacing the first.
  std::vector<int> superordinate(static_cast<size_t>(nchar), -1);
  for (int i = 0; i < nchar; ++i) {
    if (!char_name_begins(i, "sup_") && !char_name_begins(i, "sub_")) continue;
    const char* key = superordinate_key(i);
    if (!key || !passes_superordinate_check(i)) continue;
    const std::vector<int> subordinates = subordinates_of(i, key);
    for (int j : subordinates) {
      const int other = superordinate[static_cast<size_t>(j)];
      if (other >= 0 && other != i)
        err_printf("\nWith name-based dependences, a character (e.g. %i %s) can depend at most \non a character; it cannot depend on both %i (%s) and %i (%s)\nPlease fix character names... ",
                   j, char_names[j], other, char_names[other], i, char_names[i]);
      superordinate[static_cast<size_t>(j)] = i;
    }
    for (int j : subordinates) {
      check_subordinate_scores(i, j);
      weighting_command_hooks.set_default_link(i, j);
    }
  }
  // Runs once after all links are set, since the partition into complexes depends on the whole set
  // of links.
  weighting_command_hooks.update_link_status();
  weighting_command_hooks.partition_complexes();
}

void convert_named_complexes() {
  if (!char_names) err_abort("Must name characters before combining inapplicables");
  // With links available the names become links only: the matrix is not recoded, no Sankoff costs
  // are needed, and the options "+", "-" and "<" are not read.
  if (max_links >= 2) {
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    build_named_links();
    out_printf("Converted character names into %i composite characters (=complexes)\nYou can save these links in the standard format with \"vlinks*\"\n",
               ncomplexes);
    return;
  }
  if (!sankoff_allowed || nchar <= 0 || !char_records[0].cost_matrix)
    err_abort("Sankoff characters have not been allowed");
  Conversion cv;
  // Options may come in any number and order, and of "+" and "-" the last one counts. The first
  // other character is only peeked at and stays in the input.
  for (int c = peek_nonblank(); c == '+' || c == '-' || c == '<'; c = peek_nonblank()) {
    next_nonblank();
    if (c == '+') cv.minima_by_search = true;
    if (c == '-') cv.minima_by_search = false;
    if (c == '<') cv.triangle_gains = true;
  }
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  // The composite minima are sums of the characters' min_steps, so these must be current before
  // the first conversion.
  if (!minmax_valid) update_minmax_cache();
  cv.superordinate_of.assign(static_cast<size_t>(nchar), -1);
  cv.status.assign(static_cast<size_t>(nchar), 0);
  cv.pending_levels.assign(static_cast<size_t>(nchar), 0);

  int skipped = 0;
  // This loop plans the conversions and writes only to cv. The scores and names of every
  // subordinate are checked here, before lower levels are recoded and get "/" in their own state
  // names.
  for (int i = 0; i < nchar; ++i) {
    // restore_named_complexes sets this field to -1, so a character that was set back can be
    // converted again.
    if (char_records[i].composite_costs > 0) {
      warn_printf("Character %i is already converted to Sankoff; it will be skipped", i);
      ++skipped;
      continue;
    }
    const char* key = superordinate_key(i);
    if (!key || !passes_superordinate_check(i)) continue;
    std::vector<int> subs;
    for (int j : subordinates_of(i, key)) {
      const int earlier = cv.superordinate_of[static_cast<size_t>(j)];
      if (earlier >= 0)
        err_printf("\nCharacter %i (%s) can depend at most on a character; it cannot\ndepend on both %i (%s) and %i (%s)\nPlease fix character names... ",
                   j, char_names[j], earlier, char_names[earlier], i, char_names[i]);
      if (static_cast<int>(subs.size()) == max_members)
        err_printf("Maximum is %i subordinations (chars. %s with %s)", max_members, char_names[i], char_names[j]);
      subs.push_back(j);
    }
    if (subs.empty()) continue;
    for (int j : subs) {
      check_subordinate_scores(i, j);
      cv.superordinate_of[static_cast<size_t>(j)] = i;
    }
    // An early test in which lower levels still count two states. convert_one repeats it with
    // their final number: a lower level with members of 2 and 3 states then counts 7.
    combined_state_count(i, subs);
    cv.superordinates.push_back(i);
    cv.status[static_cast<size_t>(i)] = 1;
  }
  for (int c = 0; c < nchar; ++c)
    if (cv.status[static_cast<size_t>(c)] == 1 && cv.superordinate_of[static_cast<size_t>(c)] >= 0)
      cv.pending_levels[static_cast<size_t>(cv.superordinate_of[static_cast<size_t>(c)])] += 1;

  int conversions = 0;
  // Each round converts the waiting characters whose lower levels are done, so levels are
  // converted from the bottom up whatever their order in the matrix. Rounds go on while one had to
  // be put off.
  for (bool deferred = true; deferred;) {
    deferred = false;
    bool converted = false;
    for (int i : cv.superordinates) {
      if (cv.status[static_cast<size_t>(i)] != 1) continue;
      if (cv.pending_levels[static_cast<size_t>(i)] > 0) {
        deferred = true;
        continue;
      }
      convert_one(cv, i);
      converted = true;
      ++conversions;
    }
    // Names whose "_sup_" keys lead round in a circle would wait for each
    // other for ever.
    if (deferred && !converted) {
      for (int i : cv.superordinates)
        if (cv.status[static_cast<size_t>(i)] == 1)
          err_printf("Character %i (%s) is, through its \"_sup_\" names, its own superordinate.\nCannot convert.", i,
                     char_names[i]);
    }
  }

  if (conversions > 0) {
    detect_named_complexes(1);
    // The cells and states have changed, so the cache is marked invalid and rebuilt before the
    // name lists are cut by observed states.
    minmax_valid = 0;
    update_minmax_cache();
    cut_state_name_lists(true);
    if (cv.minima_by_search) {
      const unsigned char kept = silent_flags;
      // The destructor puts the flags back however the block is left, an exception included, and
      // before the closing message is printed.
      struct Restore {
        unsigned char v;
        ~Restore() { silent_flags = v; }
      } restore{kept};
      silent_flags = 7;
      weighting_command_hooks.set_minima_by_search();
    }
    out_printf("Converted %i character complexes (set to Sankoff, with\nproper costs; also changed matrix and character names).\n",
               conversions);
    return;
  }
  out_string("No conversions done");
  out_newline();
  if (skipped) {
    out_string(" (some characters were already converted)");
    out_newline();
  }
  out_newline();
}

void restore_named_complexes() {
  if (!char_names || !sankoff_allowed || nchar <= 0 || !char_records[0].cost_matrix) return;
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  int count = 0;
  for (int j = 0; j < nchar; ++j) {
    const char* key = superordinate_key(j);
    if (!key) continue;
    std::vector<int> subs = subordinates_of(j, key);
    if (static_cast<int>(subs.size()) > max_members)
      err_printf("Maximum is %i subordinations (chars. %s with %s)", max_members, char_names[j],
                 char_names[subs[max_members]]);
    CharRecord& r = char_records[j];
    // Skips superordinates that hold no saved costs, so repeating the command changes no cells or
    // costs.
    if (r.composite_costs < 1.0) continue;
    // Both costs are unpacked before composite_costs is reset, and likewise the flag and weight
    // before composite_origin is cleared, because these fields are the only record of them.
    r.cost_matrix[0][1] = static_cast<int32_t>(saved_gain(r));
    r.cost_matrix[1][0] = static_cast<int32_t>(saved_loss(r));
    r.composite_costs = -1.0;
    r.sankoff = static_cast<unsigned char>(static_cast<int>(r.composite_origin) & 1);
    if (static_cast<int>(r.composite_origin) / 2) r.weight = static_cast<uint32_t>(static_cast<int>(r.composite_origin) / 2);
    r.composite_origin = 0.0;
    r.user_max_state = 0.0;
    r.nstates = r.nstates_all = 2;
    r.user_min_steps = 0;
    r.minmax_dirty = 1;
    for (int t = 0; t < ntax; ++t) {
      const uint32_t cell = get_cell(t, j);
      if (cell == 1u || cell == missing_mask) continue;
      // Any set of combinations without state 0 becomes plain "present": 80 (states 4 and 6)
      // becomes 2. The combination itself need not be read back, since the members' columns were
      // not changed by this composite.
      set_cell(t, j, cell & 1u ? 3u : 2u);
    }
    rename_char_and_states(j, {char_names[j], "absent", "present"});
    ++count;
    set_costs_asymmetry(j);
    // The members found again by name become active. A lower composite is switched on here by the
    // level above, while its own cells and costs are restored in its own turn of the loop.
    for (int s : subs) char_records[s].active = 1;
  }
  detect_named_complexes(-1);
  if (count > 0) {
    minmax_valid = 0;
    update_minmax_cache();
    cut_state_name_lists(false);
  }
  out_printf("%i character complexes set back to original form\n", count);
}
