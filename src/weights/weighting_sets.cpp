/*
 * Scores groups of characters together: the extra steps of a set's members are summed and one
 * concave function is applied to the total, so the members share a weight. cmd_xkimp() edits the
 * membership, the constant-weight marks and the individual concavities, and compact_sets() keeps
 * the set numbers dense. prepare_weighting_sets() must run after such edits and before scoring,
 * since it numbers the sets with active members and fills their counts, concavities and tables.
 * score_weighting_sets() then works by those active numbers and hands each member its share of the
 * set's fit. Definitions can't change inside sectorial searches (seclevel not 0), where the
 * defined numbers are used as they are.
 */
#include "weights/weighting_sets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/search_settings.h"
#include "data/minmax_cache.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/run_state.h"
#include "interp/tables.h"
#include "weights/implied_weights.h"
#include "weights/weighting_command_hooks.h"

namespace {

// Data prepared under the locks depends on the sets and concavities, so cmd_xkimp() calls this
// before it changes either.
void release_locks() {
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
}

// Members that are inactive or have weight 0 add nothing, and a set made up of such members gets
// no active number.
bool active_weighted(int j) { return char_records[j].active && char_records[j].weight != 0; }

// A concavity as the scorers use it: -1 (none of its own) means kval.
double effective_concavity(int j) {
  // The array may be absent, and any value not above 0 counts as unset.
  const double c = char_concavity ? char_concavity[j] : -1.0;
  return c > 0 ? c : kval;
}

// Linear interpolation in v[0..last] at a fractional index; beyond the last
// entry the last increment goes on.
double interpolate(const std::vector<double>& v, int last, double x) {
  // The vector must hold at least last + 1 entries. With a single entry there is no increment to
  // continue, so that entry is returned for every x.
  if (x <= 0) return v[0];
  if (last < 1) return v[0];
  // With v = {0, 1, 3} and last = 2, x = 4 gives 3 + 2 * (3 - 1) = 7.
  if (x >= last) return v[usize(last)] + (x - last) * (v[usize(last)] - v[usize(last) - 1]);
  const int i = static_cast<int>(x);
  const double f = x - i;
  // With the same v, x = 1.5 gives 1 + 0.5 * 2 = 2. Here x is below last, so entry i + 1 exists.
  return v[usize(i)] + f * (v[usize(i) + 1] - v[usize(i)]);
}

// Renumbers the defined sets that have members consecutively, in order.
void compact_sets() {
  if (!user_wt_values || seclevel != 0 || !char_wt_set) return;
  // Landmark configurations are not read by this program: no set mixes
  // landmark and other characters.
  std::vector<int> renumber(usize(std::max(wt_set_count, 0)) + 1, -1);
  std::vector<char> used(renumber.size(), 0);
  for (int j = 0; j < nchar; ++j)
    if (char_wt_set[j] >= 0 && char_wt_set[j] < static_cast<int>(used.size())) used[usize(char_wt_set[j])] = 1;
  // With members in sets 0, 2 and 3 of four, the new numbers are 0, 1 and 2 and the count becomes
  // 3. The order of the sets is kept.
  int count = 0;
  for (size_t s = 0; s < used.size(); ++s)
    if (used[s]) renumber[s] = count++;
  // A number beyond the table can't be mapped, so its character leaves the sets.
  for (int j = 0; j < nchar; ++j)
    if (char_wt_set[j] >= 0)
      char_wt_set[j] = char_wt_set[j] < static_cast<int>(renumber.size()) ? renumber[usize(char_wt_set[j])] : -1;
  wt_set_count = count;
}

int constant_weight_count() {
  int n = 0;
  for (int j = 0; j < nchar; ++j) n += is_constant_weight(j) ? 1 : 0;
  return n;
}

// Tells whether extended weighting still has a use once individual concavities are switched off.
bool any_set_or_constant() {
  for (int j = 0; j < nchar; ++j)
    if (is_constant_weight(j) || in_weighting_set(j)) return true;
  return false;
}

// Set membership and constant weight exclude each other, so joining clears the constant mark. A
// set of -1 takes the character out of both.
void join_set(int j, int s) {
  char_wt_set[j] = s;
  char_constant_weight[j] = 0;
}

void print_status(bool membership) {
  out_string(xkimp_on ? "U" : "Not u");
  out_string("sing extended implied weighting");
  out_newline();
  if (xkimp_on && (opt_lock || search_lock)) {
    out_printf("Unit-step in constant-weight characters (with current K settings): %.6f", constant_step_cost);
    out_newline();
  }
  if (!membership || !xkimp_on) return;
  std::vector<int> v(usize(nchar));
  int none = 0;
  const int constants = constant_weight_count();
  for (int j = 0; j < nchar; ++j) {
    if (is_constant_weight(j)) v[usize(j)] = table_cross;
    else if (in_weighting_set(j)) v[usize(j)] = char_wt_set[j];
    else {
      v[usize(j)] = table_none;
      ++none;
    }
  }
  if (constants)
    std::snprintf(table_title, sizeof table_title, "Set-membership (X=fixed, -=none), %i sets (%i chars in no set)",
                  wt_set_count + 1, none);
  else
    std::snprintf(table_title, sizeof table_title, "Set-membership (-=none), %i sets (%i chars in no set)",
                  wt_set_count, none);
  char_value_table = 1;
  print_int_table(0, nchar, v.data());
}

// Writes commands that cmd_xkimp() can read: the constant-weight characters as "/NxF list;", then
// one "[ list;" per set. Individual concavities are not part of this text. Reading it adds the
// sets after those already defined.
void write_settings() {
  if (constant_weight_count()) {
    out_printf("xkimp /%fx%f ", constant_step_number, constant_step_factor);
    out_newline();
    out_string("   ");
    int on_line = 0;
    for (int j = 0; j < nchar; ++j) {
      if (!is_constant_weight(j)) continue;
      if (on_line == 10) {
        out_newline();
        out_string("   ");
        on_line = 0;
      }
      out_printf("%6i ", j);
      ++on_line;
    }
    out_string(";");
    out_newline();
  }
  for (int s = 0; s < wt_set_count; ++s) {
    bool any = false;
    int on_line = 0;
    for (int j = 0; j < nchar; ++j) {
      if (char_wt_set[j] != s) continue;
      if (!any) out_string("xkimp [ ");
      any = true;
      if (on_line == 10) {
        out_newline();
        out_string("        ");
        on_line = 0;
      }
      out_printf("%6i ", j);
      ++on_line;
    }
    if (!any) continue;
    out_string(";");
    out_newline();
  }
}

// The subsets of a scheme: per position of a triplet (0..2) the subset it
// goes to, -1 for none; returns the number of subsets.
int read_scheme(int subset_of[3]) {
  // The scheme "12:3" gives {0, 0, 1} and returns 2. Under "1:3" the second position stays at -1,
  // so those characters are not assigned.
  subset_of[0] = subset_of[1] = subset_of[2] = -1;
  const char* malformed = "Expected scheme of subsets (e.g. \"12:3\" or \"1:2:3\")";
  int subsets = 0;
  int c = next_nonblank();
  for (;;) {
    // Tested at the start of each subset, so an empty one, as in "1::2", is refused.
    if (c < '1' || c > '3') err_abort(malformed);
    if (subsets == 3) err_abort(malformed);
    while (c >= '1' && c <= '3') {
      int& slot = subset_of[c - '1'];
      if (slot >= 0) err_abort("Sub-sets must be mutually exclusive");
      slot = subsets;
      // Blanks are not skipped here; a blank ends the scheme, and anything but ";" after it is
      // then refused.
      c = input_getc();
    }
    ++subsets;
    if (c == ':') {
      c = input_getc();
      continue;
    }
    input_ungetc();
    break;
  }
  if (peek_nonblank() != ';') err_abort(malformed);
  return subsets;
}

// Puts the characters of one run (first..last) into new sets by triplets:
// position p of each triplet goes to set base + subset_of[p].
void triplet_sets(int first, int last, const int subset_of[3], int base) {
  // Triplets are counted from the start of the run, not from character 0. With first 10, base 4
  // and {0, 0, 1}, characters 10 and 11 go to set 4, 12 to set 5 and 13 to set 4 again. Positions
  // marked -1 keep the membership they had.
  for (int j = first; j <= last; ++j) {
    const int s = subset_of[(j - first) % 3];
    if (s >= 0) join_set(j, base + s);
  }
}

// The character after the list picks the grouping: "=" cuts the list into sets of a given size,
// "/" splits it by triplet positions, and otherwise the whole list is one set. New sets are
// numbered from wt_set_count up, and characters listed leave their former set when they join.
void define_listed_sets() {
  std::vector<signed char> flags(usize(nchar) + 1, 0);
  parse_list(flags.data(), nchar, "character", char_names);
  const int c = next_nonblank();
  std::vector<int> listed;
  for (int j = 0; j < nchar; ++j)
    if (flags[usize(j)] > 0) listed.push_back(j);
  if (c == '=') {
    const long long n = read_int();
    if (n < 1) err_abort("Must give set-size (one or larger!)");
    int base = wt_set_count;
    for (size_t i = 0; i < listed.size(); ++i) join_set(listed[i], base + static_cast<int>(i / usize(n)));
    // Seven characters in sets of 3 make (7 - 1) / 3 + 1 = 3 new sets, the last with one member.
    if (!listed.empty()) wt_set_count = base + static_cast<int>((listed.size() - 1) / usize(n)) + 1;
  } else if (c == '/') {
    // Triplet positions follow from character numbers, so a gap would shift them. The test comes
    // before any character is moved.
    for (size_t i = 1; i < listed.size(); ++i)
      if (listed[i] != listed[i - 1] + 1) err_abort("The \"/\" option requires a set of contiguous characters!");
    int subset_of[3];
    const int subsets = read_scheme(subset_of);
    if (!listed.empty()) triplet_sets(listed.front(), listed.back(), subset_of, wt_set_count);
    // A run shorter than a triplet can leave a new set empty; compact_sets() then drops its
    // number, as it does for old sets that lost all their members.
    wt_set_count += subsets;
  } else {
    if (c > 0) input_ungetc();
    if (!listed.empty()) {
      for (int j : listed) join_set(j, wt_set_count);
      ++wt_set_count;
    }
  }
  compact_sets();
  out_printf("Weighting sets: %i sets for group-weighting defined", wt_set_count);
  out_newline();
}

// Runs of consecutive characters of one data block.
template <class F>
void for_blocks(F&& f) {
  int first = 0;
  // The step to j == nchar closes the last run, and its test comes first so that no record past
  // the end is read. A block number that returns after another block starts a run of its own.
  for (int j = 1; j <= nchar; ++j)
    if (j == nchar || char_records[j].block_number != char_records[first].block_number) {
      f(first, j - 1);
      first = j;
    }
}

// Replaces every earlier set. The option is read in full before anything is cleared, so a refused
// size or scheme leaves the old sets in place.
void define_block_sets() {
  const int c = next_nonblank();
  long long n = 0;
  int subset_of[3] = {-1, -1, -1};
  int subsets = 0;
  if (c == '=') {
    n = read_int();
    if (n < 1) err_abort("Must give set-size (one or larger!)");
  } else if (c == '/') {
    subsets = read_scheme(subset_of);
  } else if (c > 0) {
    input_ungetc();
  }
  // This also removes the constant-weight marks, including those of positions that a scheme leaves
  // out.
  for (int j = 0; j < nchar; ++j) join_set(j, -1);
  wt_set_count = 0;
  for_blocks([&](int first, int last) {
    if (c == '=') {
      // Sets never cross a block border. With size 3, a block of 7 characters takes three sets and
      // a following block of 3 starts a fourth, although the third set has room.
      for (int j = first; j <= last; ++j) join_set(j, wt_set_count + static_cast<int>((j - first) / n));
      wt_set_count += static_cast<int>((last - first) / n) + 1;
    } else if (c == '/') {
      triplet_sets(first, last, subset_of, wt_set_count);
      wt_set_count += subsets;
    } else {
      for (int j = first; j <= last; ++j) join_set(j, wt_set_count);
      ++wt_set_count;
    }
  });
  compact_sets();
  out_printf("Sets: %i sets for group-weighting defined", wt_set_count);
  out_newline();
}

void clear_listed() {
  out_string("Clearing weighting sets");
  out_newline();
  std::vector<signed char> flags(usize(nchar) + 1, 0);
  parse_list(flags.data(), nchar, "character", char_names);
  for (int j = 0; j < nchar; ++j)
    if (flags[usize(j)] > 0) {
      char_wt_set[j] = -1;
      char_constant_weight[j] = 0;
    }
  compact_sets();
}

// The numbers and the list are all read before the settings change, so a refusal leaves the old
// ones.
void define_constant_weight() {
  const double n = read_real();
  if (n < 0) err_abort("Expected number of steps to equate with constant-weight characters");
  double f = 1.0;
  if (peek_nonblank() == 'x') {
    next_nonblank();
    f = read_real();
    if (!(f > 0)) err_abort("Expected factor, greater than 0");
  }
  std::vector<signed char> flags(usize(nchar) + 1, 0);
  parse_list(flags.data(), nchar, "character", char_names);
  // Steps are whole numbers here: 2.7 is kept as 2.
  constant_step_number = std::trunc(n);
  constant_step_factor = f;
  for (int j = 0; j < nchar; ++j) {
    if (flags[usize(j)] > 0) {
      char_constant_weight[j] = 1;
      char_wt_set[j] = -1;
    } else if (flags[usize(j)] < 0) {
      // A character excluded by the list loses its constant weight but is not returned to the set
      // it was in before.
      char_constant_weight[j] = 0;
    }
  }
  compact_sets();
  const int constants = constant_weight_count();
  out_printf("Sets: %i characters of constant weight, %i characters of variable weights", constants,
             nchar - constants);
  out_newline();
}

// "(": individual concavities.
void individual_options() {
  // A bare ";" switches individual concavities on, "*" or "=" derives them from missing entries,
  // and a list gives its characters one fixed value.
  const int c = peek_nonblank();
  if (c == ';') {
    individual_concavities = 1;
    kimp_on = 1;
    xkimp_on = 1;
    int set = 0;
    for (int j = 0; j < nchar; ++j)
      if (char_concavity[j] <= 0) {
        // This stores the present kval as the character's own value, so effective_concavity() no
        // longer follows later changes of kval for it.
        char_concavity[j] = kval;
        ++set;
      }
    out_string("Will use individual concavities for implied weights analyses");
    out_newline();
    if (set) {
      out_printf("(note: set concavity for %i previously unset characters to default)", set);
      out_newline();
    }
    return;
  }
  if (c == '*' || c == '=') {
    next_nonblank();
    // Parts left out keep their present settings, except that a negative factor reading also means
    // "keep". All of them are checked before any is stored.
    double f = missing_factor, m = max_missing_proportion, k = kval;
    const double given = read_real();
    if (given >= 0) f = given;
    if (peek_nonblank() == '<') {
      next_nonblank();
      m = read_real();
      if (!(m >= 1)) err_abort("Maximum proportion must be >= 1");
    }
    if (peek_nonblank() == '/') {
      next_nonblank();
      k = read_real();
    }
    if (!(f >= 0 && f <= 1 && k > 0 && k <= kval_max))
      err_abort(
          "Factor f for predicting homoplasy in missing entries must be 0 <= f <= 1\nand base k must be 0 < k <= "
          "1000");
    // The "=" and "*" forms differ in this flag alone.
    use_equivalent_k = c == '=' ? 1 : 0;
    max_missing_proportion = m;
    kval = k;
    missing_factor = f;
    if (f == 0) {
      individual_concavities = 0;
      // Sets and constant weights still need extended weighting, so it stays on if there are any.
      if (!any_set_or_constant()) xkimp_on = 0;
      out_string("Missing entries will be assumed to have NO homoplasy");
      out_newline();
    } else {
      xkimp_on = 1;
      individual_concavities = 1;
      out_printf(
          "Missing entries will be assumed to have %.1f%% the homoplasy of \nobserved entries; homoplasy in missing "
          "entries not to be\n",
          100 * f);
      out_printf("increased beyond %.3f times observed homoplasy\n", m);
      update_minmax_cache();
      setup_char_concavities(0);
    }
    return;
  }
  std::vector<signed char> flags(usize(nchar) + 1, 0);
  if (parse_list(flags.data(), nchar, "character", char_names) == 0)
    err_abort("Must provide list of characters to apply a k value...");
  int listed = 0;
  for (int j = 0; j < nchar; ++j) listed += flags[usize(j)] > 0 ? 1 : 0;
  // A list that only excludes characters gets past the test above but leaves nothing to set.
  if (!listed) err_abort("No characters in list");
  double k = kval;
  if (peek_nonblank() == '/') {
    next_nonblank();
    k = read_real();
  }
  if (!(k > 0 && k <= kval_max)) err_abort("Individual k values must be 0 < k <= 1000");
  use_equivalent_k = 0;
  individual_concavities = 1;
  xkimp_on = 1;
  // With a factor other than 0, prepare_weighting_sets() would call setup_char_concavities()
  // again, so it is cleared to keep the values given by hand.
  missing_factor = 0;
  for (int j = 0; j < nchar; ++j)
    if (flags[usize(j)] > 0) char_concavity[j] = k;
  out_printf("Set concavity for %i character(s) to %.6f", listed, k);
  out_newline();
}

}  // namespace

double set_fit_of(const WeightingSet& s, double h) {
  // Also keeps the division below away from a count of 0.
  if (h <= 0 || s.count <= 0) return 0.0;
  if (user_wt_function && s.fit_table && s.fit_table_size >= 2) {
    const int last = s.fit_table_size - 1;
    // The table is indexed by whole steps, so a fractional total takes the entry below it.
    const int i = static_cast<int>(h);
    if (i <= last) return s.fit_table[i];
    // Past the end the last increment is repeated, which needs the two entries tested for above:
    // with last 5 and i 7, twice t[5] - t[4] is added to t[5].
    return s.fit_table[last] + (i - last) * (s.fit_table[last] - s.fit_table[last - 1]);
  }
  // The function works on the mean extra steps per unit of weight. With count 4, total 6 and kval
  // 3, d is 1.5 and the fit is 4 * 1.5 / 4.5 = 1.33.
  const double d = h / s.count;
  if (individual_concavities) return s.count * s.factor * d / (d + s.concavity);
  return s.count * d / (d + kval);
}

void number_weighting_sets() {
  active_set_count = 0;
  if (!char_wt_set || !active_set_map || !char_active_set) return;
  if (seclevel != 0) {
    // Inside sectorial searches every defined set keeps its number.
    for (int s = 0; s < wt_set_count; ++s) active_set_map[s] = s;
    active_set_count = wt_set_count;
  } else {
    // Sets with an active member are first marked 0, then numbered in ascending order. If sets 1
    // and 3 of four have one, the map becomes -1, 0, -1, 1. Each entry is rewritten once, so the
    // mark is not confused with number 0.
    for (int s = 0; s < wt_set_count; ++s) active_set_map[s] = -1;
    for (int j = 0; j < nchar; ++j)
      if (char_wt_set[j] >= 0 && char_wt_set[j] < wt_set_count && active_weighted(j))
        active_set_map[char_wt_set[j]] = 0;
    for (int s = 0; s < wt_set_count; ++s)
      if (active_set_map[s] == 0) active_set_map[s] = active_set_count++;
      else active_set_map[s] = -1;
  }
  // Even where every set keeps its number, inactive or zero-weight characters get -1 and stay out
  // of the sums.
  for (int j = 0; j < nchar; ++j) {
    const int s = char_wt_set[j];
    char_active_set[j] = s >= 0 && s < wt_set_count && active_weighted(j) ? active_set_map[s] : -1;
  }
}

// A set has one curve for all its members, so they must agree on the concavity. The first member
// found serves as the reference for the others.
void check_set_concavities() {
  if (seclevel != 0 || !individual_concavities) return;
  std::vector<int> first(usize(active_set_count), -1);
  for (int j = 0; j < nchar; ++j) {
    const int s = char_active_set ? char_active_set[j] : -1;
    if (s < 0) continue;
    if (first[usize(s)] < 0) {
      first[usize(s)] = j;
      continue;
    }
    if (std::fabs(effective_concavity(j) - effective_concavity(first[usize(s)])) > 1e-12)
      err_printf(
          "Every character in a weighting set must have the same concavity!\nChar. %i (set %i) doesn't have the "
          "same k as preceding chars. in the set...",
          j, char_wt_set[j]);
  }
  for (int s = 0; s < active_set_count; ++s) {
    if (first[usize(s)] < 0) continue;
    WeightingSet& w = weighting_sets[s];
    w.concavity = effective_concavity(first[usize(s)]);
    // Makes a mean of one extra step cost the same under every concavity. With kval 3 and
    // concavity 6 the factor is 7 / 4, and 1.75 * 1 / (1 + 6) = 0.25, equal to 1 / (1 + 3).
    w.factor = (1 + w.concavity) / (1 + kval);
  }
}

// Tabulates the user function for each active set, so that set_fit_of() can look the fit up by
// total homoplasy. It needs the counts, largest homoplasies and concavities that
// prepare_weighting_sets() fills in first.
void extrapolate_set_tables() {
  if (!(xkimp_on && kimp_on && user_wt_function)) return;
  const bool show = seclevel == 0;
  for (int a = 0; a < active_set_count; ++a) {
    WeightingSet& w = weighting_sets[a];
    if (show) {
      char text[64];
      std::snprintf(text, sizeof text, "Extrapolating set %i of %i", a, active_set_count);
      progress_update(a, active_set_count, text);
    }
    // A set with a higher concavity than kval gets a shift below 1: kval 3 and concavity 6 give
    // 0.5.
    const double shift = individual_concavities ? kval / w.concavity : 1.0;
    const int n = std::max(w.count, 1);
    const int h = std::max(w.max_homoplasy, 1);
    const int last = static_cast<int>(static_cast<double>(h) / n * shift);
    std::vector<double> curve;
    int curve_last;
    if (individual_concavities) {
      // The user function stretched by the set's shift.
      const int lw = std::max(last + 2, weighting_table_size);
      std::vector<double> e(usize(lw) + 1);
      for (int i = 0; i <= lw; ++i) e[usize(i)] = user_cost(i + 1) - user_cost(i);
      curve.assign(usize(lw), 0.0);
      if (lw > 1) curve[1] = 1;
      // Entry 1 is fixed at 1 and each later one adds the user function's increment at a stretched
      // position. With shift 0.5, entry 3 adds the increment found at 2 * 0.5 = 1.
      for (int b = 2; b < lw; ++b) curve[usize(b)] = curve[usize(b) - 1] + interpolate(e, lw, (b - 1) * shift);
      curve_last = lw - 1;
    } else {
      // The one entry beyond last covers the mean for h + 1 steps. With h 10 and n 4, last is 2
      // and the table ends at 3, while 11 / 4 is 2.75.
      curve.resize(usize(last) + 2);
      for (int b = 0; b <= last + 1; ++b) curve[usize(b)] = user_cost(b);
      curve_last = last + 1;
    }
    // Every total homoplasy the members can reach, H and H + 1 included.
    w.fit_table_size = h + 2;
    w.fit_table = ram_new_zero<double>(usize(w.fit_table_size));
    // The mean's cost is multiplied by the total weight. Entry 0 keeps the zero of the allocation,
    // so a set without extra steps costs nothing.
    for (int i = 1; i < w.fit_table_size; ++i)
      w.fit_table[i] = n * interpolate(curve, curve_last, static_cast<double>(i) / n * shift);
  }
  if (show) progress_end();
}

// The order matters: numbering comes first because everything after it is indexed by active set,
// and the tables come last because they read the sums and concavities.
void prepare_weighting_sets() {
  if (!weighting_sets) {
    active_set_count = 0;
    return;
  }
  number_weighting_sets();
  // Clears the former sums and table pointers, since the loop below adds to the counts.
  for (int a = 0; a < active_set_count; ++a) weighting_sets[a] = WeightingSet{};
  for (int a = 0; a < active_set_count; ++a) weighting_sets[a].concavity = kval;
  for (int j = 0; j < nchar; ++j) {
    const int a = char_active_set ? char_active_set[j] : -1;
    if (a < 0) continue;
    const CharRecord& r = char_records[j];
    WeightingSet& w = weighting_sets[a];
    // The count is a sum of weights, not of characters: members of weight 1 and 3 give 4.
    w.count += static_cast<int>(r.weight);
    // The most extra steps the set can reach: a member with range 2 to 6 and weight 3 adds 12. The
    // step ranges must be current by now.
    w.max_homoplasy += (r.max_steps - r.min_steps) * static_cast<int>(r.weight);
  }
  if (individual_concavities) {
    // Must precede the check, which reads the concavities set here.
    if (missing_factor != 0) setup_char_concavities(1);
    check_set_concavities();
  }
  extrapolate_set_tables();
}

// Stays silent as soon as one active character has variable weight; the two messages tell
// constant-weight characters from no active ones.
void warn_before_scores() {
  if (!(kimp_on && xkimp_on) || seclevel != 0) return;
  bool variable = false, constant = false;
  for (int j = 0; j < nchar; ++j) {
    if (!char_records[j].active) continue;
    if (is_constant_weight(j)) constant = true;
    else variable = true;
  }
  if (variable) return;
  if (constant)
    warn_user(
        "All active characters are of constant weight.\nThis is an inefficient way to find trees\nof minimum-length "
        "under equal weights");
  else
    warn_user("No characters are active.  Sure you want to calculate \"scores\"?");
}

double score_weighting_sets() {
  if (!(kimp_on && xkimp_on) || active_set_count == 0 || !weighting_sets) return 0.0;
  // A member's extra steps (unweighted; none below 0).
  auto homoplasy_of = [](const CharRecord& r) {
    double h;
    if (r.is_continuous)
      h = seclevel > 0 ? r.continuous_score - r.cont_min_steps + r.internal_steps * 0.001
                       : r.internal_steps + r.continuous_score - r.cont_min_steps;
    else
      h = r.steps + r.internal_steps - r.min_steps;
    // A negative value would otherwise offset the extra steps of other members in the set's sum.
    return h > 0 ? h : 0.0;
  };
  // The sums persist between calls, so they restart from 0 for each tree scored.
  for (int a = 0; a < active_set_count; ++a) weighting_sets[a].homoplasy = 0.0;
  for (int j = 0; j < nchar; ++j)
    if (in_active_set(j))
      weighting_sets[char_active_set[j]].homoplasy += char_records[j].weight * homoplasy_of(char_records[j]);
  double total = 0.0;
  // Fits are taken only after every member has been added, because the function is not linear in
  // the total.
  for (int a = 0; a < active_set_count; ++a) {
    WeightingSet& w = weighting_sets[a];
    w.fit = set_fit_of(w, w.homoplasy);
    total += w.fit;
  }
  // Each member's share, weight x fit of the members summing to the set's.
  for (int j = 0; j < nchar; ++j) {
    if (!in_active_set(j)) continue;
    const WeightingSet& w = weighting_sets[char_active_set[j]];
    CharRecord& r = char_records[j];
    // The share is per unit of weight. Two members of weight 1 with 2 and 4 extra steps and kval 3
    // give a set fit of 2 * 3 / 6 = 1, split as 0.33 and 0.67. A set without homoplasy skips the
    // division.
    r.fit = w.homoplasy > 0 ? w.fit * homoplasy_of(r) / w.homoplasy : 0.0;
  }
  return total;
}

// The unnamed second argument is ignored. need_storage asks for the arrays of extended weighting
// and refuses auto-weighting in force; refuse_when_on lets a caller refuse while extended
// weighting is on.
void xkimp_check(int need_storage, int, int refuse_when_on) {
  if (need_storage && !user_wt_values)
    err_abort("To use extended implied weighting, must read the data with implied weighting ON");
  if ((need_storage && kimp_on && aw_on) || (refuse_when_on && xkimp_on))
    err_abort("Sorry, can't use both extended implied weighting and auto-weighted optimization");
}

void cmd_xkimp() {
  need_data("using extended implied weighting");
  if (!user_wt_values || !char_wt_set || !char_constant_weight)
    err_abort("For extended implied weighting, read data with implied weighting ON");
  const int c = next_nonblank();
  // The bare ";" keeps the locks, because print_status() shows the unit-step cost only while one
  // is held.
  if (c != ';') release_locks();
  switch (c) {
    case ';':
      input_ungetc();
      print_status(true);
      return;
    case '-':
      xkimp_on = 0;
      print_status(false);
      return;
    case '=':
      xkimp_check(1, 0, 0);
      xkimp_on = 1;
      print_status(false);
      return;
    case '*':
      write_settings();
      return;
    case '&':
      weighting_command_hooks.set_reports();
      return;
    default:
      break;
  }
  // The forms handled above leave the definitions alone and so are allowed at any level; those
  // below rewrite them.
  if (seclevel != 0) err_abort("Cannot change set definitions or k's within sectorial searches!");
  switch (c) {
    case '!':
      clear_listed();
      break;
    case '/':
      define_constant_weight();
      break;
    case '[':
      define_listed_sets();
      break;
    case ']':
      define_block_sets();
      break;
    case '(':
      individual_options();
      // Tested after the call, since the ";" form of individual_options() can itself turn kimp_on
      // on.
      if (kimp_on) {
        release_locks();
        trees_changed = 1;
      }
      break;
    case ')':
      // The stored char_concavity values stay, so "(;" brings them back into use.
      individual_concavities = 0;
      if (xkimp_on && !any_set_or_constant()) {
        out_string("Turning extended implied weighting OFF (no longer needed)");
        out_newline();
        xkimp_on = 0;
      }
      out_string("Using a single weighting function for all characters");
      out_newline();
      if (kimp_on) release_locks();
      break;
    default:
      if (c > 0) input_ungetc();
      break;
  }
}
