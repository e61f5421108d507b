/*
 * Reads the `ccode` and `taxcode` texts from the input and applies them to the global character
 * records and taxon activities. A ccode text runs through one reader that keeps the specifiers in
 * force and applies them to each selection as it is met; a text that applied nothing ends in a
 * listing instead. Reweighting from a tree takes another path: kept settings are restored, the
 * tree is scored, and weights are computed from the extra steps. Both ways of changing characters
 * work under a guard that puts the old state back unless commit() is reached, and taxcode has a
 * similar guard. After a change, results packed or cached for the old settings are dropped.
 */
#include "data/char_settings.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "data/blocks.h"
#include "data/char_settings_hooks.h"
#include "data/ckeep.h"
#include "data/dataset.h"
#include "data/landmark_use.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/resampling_marks.h"
#include "data/tree_scoring_hooks.h"
#include "interp/tree_report_settings.h"
#include "data/weighting_state.h"
#include "interp/arena.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "interp/tree_report_settings.h"
#include "data/link_tables.h"
#include "data/weighting_state.h"

namespace {

// For these characters apply() passes over "+", "-", "(" and ")", while activity, weight and
// internal steps still reach them.
bool keeps_its_type(const CharRecord& r) { return r.is_continuous || r.char_type == type_landmark; }

// --- putting the settings back after a failed command ------------------------

// Keeps the character records (and, on request, the cost matrices) as they
// were when the command started. Unless the command commits, the destructor
// puts them back, so that an error half-way leaves the user's settings whole
// instead of partly changed with stale minimum and maximum steps.
class CharSettingsGuard {
 public:
  // With all_costs the matrices are copied at once, for a command that may alter them outside this
  // file's apply(). Otherwise the caller must call save_costs(i) before its first write to
  // character i's costs, because the copied records do not hold the cost values.
  explicit CharSettingsGuard(bool all_costs)
      : records_(char_records, char_records + nchar),
        cost_saved_(nchar, 0),
        kimp_(kimp_on),
        activity_changed_(activity_changed) {
    if (all_costs)
      for (int i = 0; i < nchar; ++i) save_costs(i);
  }
  CharSettingsGuard(const CharSettingsGuard&) = delete;
  CharSettingsGuard& operator=(const CharSettingsGuard&) = delete;

  // Keeps character i's costs before they are first changed.
  void save_costs(int i) {
    int32_t** m = char_records[i].cost_matrix;
    // Only the first call for a character copies anything. A second copy would hold costs the
    // command has already changed, and the destructor would put those back.
    if (!m || cost_saved_[i]) return;
    cost_saved_[i] = 1;
    std::vector<int32_t> copy;
    copy.reserve(static_cast<size_t>(max_states) * max_states);
    // The rows are laid end to end: with max_states 4, m[2][1] lands at index 2 x 4 + 1 = 9. The
    // destructor counts on the same layout.
    for (int a = 0; a < max_states; ++a) copy.insert(copy.end(), m[a], m[a] + max_states);
    costs_.emplace_back(i, std::move(copy));
  }

  void commit() { committed_ = true; }

  ~CharSettingsGuard() {
    if (committed_) return;
    for (int i = 0; i < nchar && i < static_cast<int>(records_.size()); ++i) char_records[i] = records_[i];
    // The records must be back before this loop, so that the matrix pointer is the one the costs
    // were copied from. It needs no null test, as save_costs() makes no entry for a character
    // without a matrix.
    for (auto& [i, copy] : costs_) {
      int32_t** m = char_records[i].cost_matrix;
      for (int a = 0; a < max_states; ++a)
        std::memcpy(m[a], copy.data() + static_cast<size_t>(a) * max_states, sizeof(int32_t) * max_states);
    }
    kimp_on = kimp_;
    activity_changed = activity_changed_;
    char_settings_hooks.map_complex_members(0);
    // Whatever was packed meanwhile was packed for other settings.
    ram_unlock_if_held(&opt_lock);
  }

 private:
  std::vector<CharRecord> records_;
  std::vector<std::pair<int, std::vector<int32_t>>> costs_;
  std::vector<unsigned char> cost_saved_;
  unsigned char kimp_;
  int activity_changed_;
  bool committed_ = false;
};

// --- the specifiers of ccode -------------------------------------------------

// The specifiers in force while a ccode text is read; each stays until it is
// changed, and every selection applies all of them.
struct Specifiers {
  // The symbol itself is stored, and 0 means that the matter is left as it is. At most one of
  // additivity and the Sankoff symbols is in force, since reading either clears the other.
  int additivity = 0;      // '+', '-' or 0
  int sankoff = 0;         // '(', ')' or 0
  bool semiadditive = false;
  int activity = 0;        // '[', ']' or 0
  long long weight = -1;   // -1: no weight given
  // Zero is a real value here ("=" alone gives it), so "not given" has to be negative and the
  // tests are for >= 0.
  long long internal = -1; // -1: no internal steps given

  bool any() const { return additivity || sankoff || semiadditive || activity || weight >= 0 || internal >= 0; }
  bool changes_type() const { return additivity || sankoff || semiadditive; }
};

void refuse_without_sankoff() {
  if (!sankoff_allowed) err_abort("Sankoff characters have been disabled (use \"cost >;\" to enable)");
}

// Reads the number right after "/" or "=": none (-1) unless a digit follows at once.
long long number_after_symbol() {
  // Blanks are not skipped, and that decides the meaning: "/5" is weight 5, but "/ 5" is a weight
  // without a number, which becomes 1, followed by the selection of character 5.
  int c = input_getc();
  input_ungetc();
  if (!is_digit(c)) return -1;
  return read_int();
}

// Reads one ccode text up to its ";" and applies it as it goes, so "+ 1 - 2" makes character 1
// additive and 2 nonadditive. Use one reader per command: the specifiers, the block origin and the
// two result flags build up over the whole text.
class CcodeReader {
 public:
  explicit CcodeReader(CharSettingsGuard& guard) : guard_(guard) {}

  void run() {
    for (;;) {
      int c = next_nonblank();
      if (c == ';') {
        // The ";" goes back to the input, so the reader leaves the end of the command for whoever
        // reads next.
        input_ungetc();
        break;
      }
      if (!read_specifier(c)) read_selection(c);
    }
    // The interface's selection gets the specifiers as they stand at the ";", so with "+ - ;" its
    // characters become nonadditive.
    if (menu_scope && scope_chars)
      for (int i = 0; i < nchar; ++i)
        if (scope_chars[i] & 0xff) apply(i, true);
  }

  bool applied() const { return applied_; }
  bool type_changed() const { return type_changed_; }
  const Specifiers& specifiers() const { return spec_; }

 private:
  // One of the specifier symbols: changes the specifiers in force.
  bool read_specifier(int c) {
    Specifiers& s = spec_;
    switch (c) {
      case '+':
      case '-':
        s.additivity = c;
        s.sankoff = 0;
        s.semiadditive = false;
        return true;
      case '(':
        refuse_without_sankoff();
        // The semi-additive flag is left alone, so "~ (" still writes semi-additive costs.
        s.sankoff = '(';
        s.additivity = 0;
        return true;
      case ')':
        s.sankoff = ')';
        s.additivity = 0;
        s.semiadditive = false;
        return true;
      case '~':
        // Semi-additive characters are Sankoff characters: a ")" in force
        // would take the flag away again.
        s.semiadditive = true;
        s.additivity = 0;
        if (s.sankoff == ')') s.sankoff = 0;
        return true;
      case '[':
      case ']':
        s.activity = c;
        return true;
      case '/': {
        long long w = number_after_symbol();
        // No number means weight 1. An explicit "/0" is refused, which keeps the weights given
        // here between 1 and 1000.
        if (w < 0) w = 1;
        if (w == 0 || w > 1000) err_abort("Error in ccode: can't give weight", int_text(w));
        s.weight = w;
        return true;
      }
      case '=': {
        long long n = number_after_symbol();
        if (n < 0) n = 0;
        if (n > 100) err_abort("Internal steps can be set to a maximum of 100");
        s.internal = n;
        return true;
      }
      case '*': {
        // Clears every specifier except the internal steps: after "+ [ /3 =2 *" only "=2" is still
        // in force.
        long long internal = s.internal;
        s = Specifiers{};
        s.internal = internal;
        return true;
      }
      case '@':
        choose_block();
        return true;
      default:
        return false;
    }
  }

  void read_selection(int c) {
    if (is_digit(c) || c == '.') {
      input_ungetc();
      read_range(0, block_size_ - 1, "character");
      // The numbers read are relative to the chosen block: if it starts at character 40, "3" means
      // character 43. Groups, complexes and the interface's selection use absolute numbers
      // whatever the block.
      for (int i = range_first; i <= range_last; ++i) apply(block_first_ + i, false);
      return;
    }
    if (c == '{') {
      select_groups();
      return;
    }
    if (c == '^') {
      select_complexes();
      return;
    }
    err_abort("Error in ccode: illegal character found");
  }

  // "@B": numbers that follow count from the first character of block B.
  void choose_block() {
    long long block = read_block_choice();
    // Block 0 stands for the whole matrix, so "@0" undoes an earlier "@B".
    if (block == 0) {
      block_first_ = 0;
      block_size_ = nchar;
      return;
    }
    block_extent(block, nchar, block_first_, block_size_);
  }

  // "{ ... }": the characters of the groups named by number or name.
  void select_groups() {
    // The groups are collected first and applied after the "}", so a character in several chosen
    // groups is applied once.
    std::vector<unsigned char> chosen(32, 0);
    for (;;) {
      int c = next_nonblank();
      if (c == '}') break;
      if (c == ';') err_abort("Unexpected semicolon within brackets");
      input_ungetc();
      if (is_digit(c) || c == '.') {
        read_range(0, 31, "group");
        for (int g = range_first; g <= range_last; ++g) chosen[g] = 1;
        continue;
      }
      if (read_token() == 0) err_abort("Found allien character within brackets");
      std::string word = token;
      bool found = false;
      if (char_group_names) {
        for (int g = 31; g >= 0; --g)
          if (char_group_names[g] && prefix_match_nocase(word.c_str(), char_group_names[g]) == 0) {
            // The search goes on after a match: a word that is a prefix of several group names
            // chooses all those groups.
            chosen[g] = 1;
            found = true;
          }
        if (!found && closest_names_on())
          for (int g = 31; g >= 0; --g) {
            if (!char_group_names[g]) continue;
            int answer = confirm_closest_name(word.c_str(), char_group_names[g], "char-group");
            if (answer == 1) {
              chosen[g] = 1;
              found = true;
            }
            // A negative answer ends the questions, while groups already accepted stay chosen.
            if (answer < 0) break;
          }
      }
      if (!found) err_abort("No character group named", word);
    }
    if (!char_groups) return;
    for (int i = 0; i < nchar; ++i) {
      bool member = false;
      // Each character's groups are the bits of one word: a value of 5 (bits 0 and 2) puts it in
      // groups 0 and 2.
      for (int g = 0; g < 32 && !member; ++g) member = chosen[g] && ((char_groups[i] >> g) & 1u);
      if (member) apply(i, false);
    }
  }

  // "^N": the characters of the complexes in a number or range.
  void select_complexes() {
    // Complexes may not have been worked out yet, so they are partitioned on demand before the
    // command gives up.
    if (ncomplexes == 0) char_settings_hooks.partition_complexes();
    if (ncomplexes == 0) err_abort("No character complexes defined");
    int d = input_getc();
    input_ungetc();
    if (!is_digit(d) && d != '.') err_abort("Expected a complex number after \"^\" symbol");
    read_range(0, ncomplexes - 1, "character complex");
    if (!char_complex) return;
    for (int i = 0; i < nchar; ++i)
      if (char_complex[i] >= range_first && char_complex[i] <= range_last) apply(i, false);
  }

  // Gives character i the specifiers in force. From the interface's
  // selection (at the ";"), activation marks the character's minimum and
  // maximum steps for recomputation instead of raising the links' flag.
  void apply(int i, bool from_scope) {
    const Specifiers& s = spec_;
    // A selection without specifiers, as in "ccode 5;", leaves applied_ false, and the command
    // ends as a listing.
    if (!s.any()) return;
    CharRecord& r = char_records[i];
    if (s.activity == '[') {
      if (!r.active) {
        if (from_scope) r.minmax_dirty = 1;
        else activity_changed = 1;
      }
      r.active = 1;
    }
    if (s.semiadditive) {
      // The costs must be saved before make_semiadditive() overwrites them, or a later error in
      // the text could not bring them back.
      guard_.save_costs(i);
      make_semiadditive(r);
    }
    if (s.activity == ']') {
      if (r.active && !from_scope) activity_changed = 1;
      r.active = 0;
    }
    if (s.internal >= 0) r.internal_steps = static_cast<int32_t>(s.internal);
    if (s.weight >= 0) r.weight = static_cast<uint32_t>(s.weight);
    if (!keeps_its_type(r)) {
      if (s.additivity == '-') {
        // Minimum and maximum steps are marked for recomputation only when the type really
        // changes, so repeating a setting costs nothing here.
        if (r.additive || r.sankoff) r.minmax_dirty = 1;
        r.additive = 0;
        r.sankoff = 0;
      } else if (s.additivity == '+') {
        if (!r.additive || r.sankoff) r.minmax_dirty = 1;
        r.additive = 1;
        r.sankoff = 0;
      }
      // The additive flag is not touched, so an additive character given "(" and later ")" is
      // additive again.
      if (s.sankoff == '(') {
        if (!r.sankoff) r.minmax_dirty = 1;
        r.sankoff = 1;
      } else if (s.sankoff == ')') {
        if (r.sankoff) r.minmax_dirty = 1;
        r.sankoff = 0;
      }
    }
    applied_ = true;
    // This records that a type specifier was applied, even if the character already had that type.
    if (s.changes_type()) type_changed_ = true;
  }

  CharSettingsGuard& guard_;
  Specifiers spec_;
  int block_first_ = 0;
  int block_size_ = nchar;
  bool applied_ = false;
  bool type_changed_ = false;
};

// --- the listings ------------------------------------------------------------

void list_with_table(const char* title, std::vector<int>& values) {
  std::snprintf(table_title, table_title_size, "%s", title);
  print_int_table(0, nchar, values.data());
}

// The listing of a ccode text that gave specifiers but selected nothing.
void list_char_settings(const Specifiers& s) {
  // The values after "/" and "=" do not matter for a listing; their presence alone picks the
  // table. With no specifier tested here, the whole command text is printed.
  if (!s.additivity && !s.sankoff && !s.activity && s.weight < 0 && s.internal < 0) {
    print_ccode_text();
    return;
  }
  std::vector<int> values(nchar > 0 ? nchar : 1, 0);
  if (s.additivity || s.sankoff || s.activity) {
    std::string heading = "Characters: ";
    std::vector<const char*> parts;
    if (s.additivity) parts.push_back(s.additivity == '+' ? "additive" : "nonadditive");
    if (s.activity) parts.push_back(s.activity == '[' ? "active" : "inactive");
    if (s.sankoff) parts.push_back(s.sankoff == '(' ? "Sankoff" : "non-Sankoff");
    for (size_t k = 0; k < parts.size(); ++k) {
      if (k) heading += ", ";
      heading += parts[k];
    }
    out_printf("%s\n", heading.c_str());
    for (int i = 0; i < nchar; ++i) {
      const CharRecord& r = char_records[i];
      bool has = true;
      // The conditions add up: "+ ];" marks only characters that are both additive and inactive.
      if (s.additivity) has = has && (s.additivity == '+') == (r.additive != 0);
      if (s.activity) has = has && (s.activity == '[') == (r.active != 0);
      if (s.sankoff) has = has && (s.sankoff == '(') == (r.sankoff != 0);
      values[i] = has ? table_cross : table_blank;
    }
    list_with_table("", values);
  }
  if (s.weight >= 0) {
    for (int i = 0; i < nchar; ++i) values[i] = static_cast<int>(char_records[i].weight);
    list_with_table("Character weights", values);
  }
  if (s.internal >= 0) {
    // Internal steps mean nothing for landmark characters: their cells show "--".
    for (int i = 0; i < nchar; ++i)
      values[i] = char_records[i].char_type == type_landmark ? table_none : char_records[i].internal_steps;
    list_with_table("Internal (=extra) steps", values);
  }
}

// --- ccode > and ccode --------------------------------------------------------

void reweight_from_tree() {
  long long t = read_int();
  check_tree_number(t);
  // The multiplier is the factor a character without extra steps gets, whatever the concavity,
  // because (k + 1) x 1 / (1 + k) is 1.
  long long multiplier = 1000;
  if (is_digit(peek_nonblank())) multiplier = read_int();

  CharSettingsGuard guard(sankoff_allowed != 0);
  // The weights in force are copied before the kept settings come back, since the result is
  // compared with these and not with the restored ones.
  std::vector<uint32_t> saved(nchar > 0 ? nchar : 1, 0);
  for (int i = 0; i < nchar; ++i) saved[i] = char_records[i].weight;

  restore_char_settings();
  tree_scoring_hooks.prepare_optimization();
  kimp_on = 1;
  if (max_links && ncomplexes) char_settings_hooks.clear_complex_scored_flags();

  // The mapping is on only around the scoring, so that members of complexes have steps of their
  // own to be reweighted by. If the scoring fails, the guard switches it off.
  char_settings_hooks.map_complex_members(1);
  tree_scoring_hooks.score_tree_by_chars(tree_buffer[t]);
  char_settings_hooks.map_complex_members(0);
  kimp_on = 1;

  int changed = reweight_from_scores(saved.data(), multiplier);
  ram_unlock_if_held(&opt_lock);
  // From here the new weights stand, and so does kimp_on, which the guard would otherwise set
  // back.
  guard.commit();
  if (changed) {
    out_printf("Character weights changed...\n");
    exstatus = 1.0;
  } else {
    out_printf("Character weights identical...\n");
    exstatus = 0.0;
  }
}

void set_char_settings() {
  CharSettingsGuard guard(false);
  CcodeReader reader(guard);
  reader.run();
  if (!reader.applied()) {
    guard.commit();
    list_char_settings(reader.specifiers());
    return;
  }
  // Areas packed for the old settings are released before the minimum and maximum steps are
  // brought up to date. The commit comes after these updates, so an error in them still restores
  // the old settings.
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  minmax_valid = 0;
  update_minmax_cache();
  char_settings_hooks.update_link_status();
  if (reader.type_changed()) xcomp_reference = 0;
  guard.commit();
  // Settings given in the data file itself become the ones "ccode !" restores.
  if (std::strcmp(input_name(), data_title) == 0) cmd_ckeep();
}

}  // namespace

// --- public routines -------------------------------------------------------

uint32_t implied_reweight(uint32_t restored, uint32_t saved, long long h, double k, long long m) {
  // Fewer steps than the minimum count as no extra steps.
  if (h < 0) h = 0;
  const double hd = static_cast<double>(h);
  const double with_one_more = (hd + 1.0) / (hd + 1.0 + k);
  // The separate case for h = 0 avoids 0 / 0 when k is 0.
  const double now = h == 0 ? 0.0 : hd / (hd + k);
  // With k = 3 and m = 1000, no extra steps give 4000 x 1/4 = 1000, one gives 4000 x (2/5 - 1/4) =
  // 600 and two give 400.
  const double f = static_cast<double>(m) * (k + 1.0) * (with_one_more - now);
  // Truncated toward zero; anything beyond 1000 ends at the cap anyway. The
  // differences of fractions miss whole numbers by a last bit (4 x (3/6 -
  // 2/5) is 0.39999...), which truncation must not take for a unit less.
  long long factor = 0;
  // Cutting the factor here keeps a huge value from overflowing the conversion to an integer, and
  // 1001 still exceeds the cap for any non-zero restored weight.
  if (f >= 1001.0) factor = 1001;
  else if (f > 0.0) factor = static_cast<long long>(f + 1e-9);
  long long weight = static_cast<long long>(restored) * factor;
  if (weight > 1000) weight = 1000;
  // A character that counted before keeps at least weight 1, so many extra steps cannot remove it
  // from the analysis.
  if (weight == 0 && saved != 0) weight = 1;
  return static_cast<uint32_t>(weight);
}

int reweight_from_scores(const uint32_t* saved, long long multiplier) {
  const double concavity = char_settings_hooks.concavity();
  int changed = 0;
  for (int i = 0; i < nchar; ++i) {
    CharRecord& r = char_records[i];
    long long h = static_cast<long long>(r.steps) - r.min_steps;
    // At this point r.weight must hold the restored weight, as it is the base that the factor
    // multiplies. A second call would multiply weights that were already reweighted.
    r.weight = implied_reweight(r.weight, saved[i], h, concavity, multiplier);
    if (r.weight != saved[i]) changed = 1;
  }
  return changed;
}

void make_semiadditive(CharRecord& record) {
  refuse_without_sankoff();
  record.sankoff = 1;
  // Only the states in use are rewritten; costs beyond them keep their values.
  int n = static_cast<int>(record.nstates);
  if (n > max_states) n = max_states;
  if (record.cost_matrix) {
    int32_t** cost = record.cost_matrix;
    for (int i = 0; i < n; ++i) {
      cost[i][i] = 0;
      // Neighbouring states cost 1 and all others 2, in both directions: with four states, 0 to 1
      // costs 1, while 0 to 2 and 0 to 3 cost 2.
      for (int j = i + 1; j < n; ++j) cost[i][j] = cost[j][i] = j == i + 1 ? 1 : 2;
    }
  }
  record.minmax_dirty = 1;
}

void print_ccode_text() {
  out_printf("\nCcode ");
  for (int i = 0; i < nchar; ++i) {
    const CharRecord& r = char_records[i];
    char code[40];
    // The settings come before the number, as ccode reads them: an additive, active character 7 of
    // weight 3 appears as "+[/3" and then 7. Sankoff hides the additive flag, since one symbol is
    // written for the type.
    int n = std::snprintf(code, sizeof code, "%c%c/%-2u", r.sankoff ? '(' : r.additive ? '+' : '-',
                          r.active ? '[' : ']', r.weight);
    if (kimp_on) std::snprintf(code + n, sizeof code - n, "=%-2i", r.internal_steps);
    out_printf("   %s %-6i", code, i);
    if (i % 5 == 4) out_newline();
  }
  // Ends a partly filled row of five; a full last row was already ended in the loop.
  if (nchar == 0 || nchar % 5 != 0) out_newline();
  out_printf(";\n");
}

void print_char_rule(int n, int c) {
  out_endline();
  for (int i = 1; i < n; ++i) {
    out_char(c);
    // Flushing at half the line size keeps a long rule from filling the output line, however large
    // n is.
    if (output_length >= output_line_size / 2) out_flush();
  }
  out_endline();
}

void cmd_ccode() {
  mark_setting_command();
  forbid_in_resampling();
  need_data("changing character settings");
  int c = next_nonblank();
  if (c == '!') {
    restore_char_settings();
    return;
  }
  if (c == '>') {
    reweight_from_tree();
    return;
  }
  // Any other character belongs to the ccode text, perhaps its first specifier or the ";", so the
  // reader must see it again.
  input_ungetc();
  set_char_settings();
}

// --- taxcode -------------------------------------------------------------

namespace {

int count_active_taxa() {
  int n = 0;
  for (int i = 0; i < ntax; ++i) n += taxon_active[i] != 0;
  return n;
}

// Puts the taxon activity back as it was when the command started, unless
// the command commits.
class TaxonActivityGuard {
 public:
  // Must be built before the first change to taxon_active, because the copy made here is what
  // restore() puts back.
  TaxonActivityGuard() : kept_(taxon_active, taxon_active + ntax) {}
  TaxonActivityGuard(const TaxonActivityGuard&) = delete;
  TaxonActivityGuard& operator=(const TaxonActivityGuard&) = delete;
  void restore() {
    for (int i = 0; i < ntax; ++i) taxon_active[i] = kept_[i];
  }
  void commit() { committed_ = true; }
  ~TaxonActivityGuard() {
    if (!committed_) restore();
  }

 private:
  std::vector<unsigned char> kept_;
  bool committed_ = false;
};

void list_taxa(bool active, const char* heading) {
  int n = 0;
  for (int i = 0; i < ntax; ++i) n += (taxon_active[i] != 0) == active;
  if (n == 0) return;
  out_printf("%i %s\n", n, heading);
  for (int i = 0; i < ntax; ++i) {
    if ((taxon_active[i] != 0) != active) continue;
    out_printf("    %i ", i);
    print_name_truncated(taxon_names[i]);
    out_newline();
  }
}

// "taxcode;": a command text that gives every taxon its activity again.
void print_taxcode_text() {
  out_printf("taxcode ");
  for (int i = 0; i < ntax; ++i) {
    out_printf("%c%-7i", taxon_active[i] ? '+' : '-', i);
    if (i % 8 == 7) out_newline();
  }
  if (ntax % 8 != 0) out_newline();
  out_printf(";\n");
}

}  // namespace

void cmd_taxcode() {
  need_data("setting taxon activities");
  forbid_in_resampling();
  int first = peek_nonblank();
  // The test for a positive value matters, since strchr would also find the text's closing zero.
  if (first > 0 && std::strchr("&|@*/()!=><[].{}", first)) err_wrong_argument(first);

  std::vector<signed char> flags(ntax > 0 ? ntax : 1, 0);
  int named = parse_list(flags.data(), ntax, "taxon", taxon_names);

  TaxonActivityGuard guard;
  for (int i = 0; i < ntax; ++i) {
    if (flags[i] == 0) continue;
    unsigned char wanted = flags[i] > 0 ? 1 : 0;
    // Taxa that already have the wanted activity are skipped, so the landmark minima are marked
    // stale only for real changes.
    if (taxon_active[i] == wanted) continue;
    taxon_active[i] = wanted;
    char_settings_hooks.invalidate_landmark_minima();
  }
  // The count is checked after the whole list has been applied, so a command may switch some taxa
  // off and others on without being judged half-way.
  if (count_active_taxa() < 4) {
    guard.restore();
    err_abort("Cannot have less than 4 active taxa");
  }
  if (outgroup >= 0 && outgroup < ntax && !taxon_active[outgroup]) {
    // The old activity is put back before the error is raised; the guard's destructor may then
    // copy the same values again without effect.
    guard.restore();
    std::string name = taxon_names && taxon_names[outgroup] ? taxon_names[outgroup] : int_text(outgroup);
    err_abort("Cannot deactivate", name, "(it is current outgroup)");
  }
  guard.commit();

  if (named != 0) {
    int active = count_active_taxa();
    out_words(int_text(active), "active,", int_text(ntax - active), "inactive taxa");
    if (max_links) char_settings_hooks.partition_complexes();
    if (opt_lock && (kimp_on || landmark_chars_used || ncomplexes > 0)) ram_unlock(&opt_lock);
    ram_unlock_if_held(&search_lock);
    return;
  }
  // With no taxa named, the first character picks the listing: "+" the active taxa, "-" the
  // inactive ones, anything else the full command text.
  if (first == '+') list_taxa(true, "terminal taxa are active: ");
  else if (first == '-') list_taxa(false, "terminal taxa are inactive:");
  else print_taxcode_text();
}
