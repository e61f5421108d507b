// The xlinks command: enables links, sets the link settings and reads rules,
// individual costs and sets of ambiguous homology.
#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/dataset.h"
#include "data/lik_settings.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "interp/arena.h"
#include "interp/command_table.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tables.h"
#include "links/complexes.h"
#include "links/homology_sets.h"
#include "links/link_listing.h"
#include "links/links_parser.h"
#include "links/serial_homologs.h"

namespace {

// Implements the xlinks command by dispatching on the character that follows it: cmd_xlinks looks
// at that character without consuming it and hands over to one reader per form, which takes the
// rest of the statement from the input stack. The readers work on shared global settings and on
// per-character tables of links and costs. Prepared data are derived from both, so a form that
// changes them calls release_prepared_data() first. Forms that append rules or costs also hold a
// StatementRollback, which puts the old counts back unless keep() is reached. The link limit can
// be set only before a dataset is loaded, and definitions are accepted only after.
void print_penalty_mode() {
  out_string("Penalized state-combinations will ");
  out_string(penalty_mode == 0 ? "be skipped" : penalty_mode == 1 ? "be summed for all characters"
                                                                   : "use the largest penalty in the set");
  out_newline();
}

void print_link_status() {
  out_string("Links ");
  if (max_links == 0) {
    out_string("disabled\n");
    out_flush();
    return;
  }
  out_printf("enabled (up to %i superordinate character%s per dependent character)\n", max_links,
             max_links >= 2 ? "s" : "");
  print_penalty_mode();
}

// Handles the wildcard here because print_state_cell knows only real states and negative values;
// an inapplicable side, stored as -1, goes on to that function and comes out as a dash.
void print_cost_state(int c, int s) {
  if (s == cost_any_state) out_string("?");
  else print_state_cell(c, s);
}

}  // namespace

// Prints the costs in the syntax that read_individual_costs accepts: character, state, direction,
// state for each pair, then the equals sign, an optional sign and the value. A cost is stored
// under the first character it names, so one that links characters 4 and 7 in that order appears
// once, under 4.
void list_individual_costs() {
  for (int c = 0; c < nchar; ++c) {
    for (int k = 0; k < char_ncosts[c]; ++k) {
      const IndividualCost& cost = char_costs[c][k];
      out_printf("xlinks : \n");
      for (int p = 0; p < cost.npairs; ++p) {
        out_string("    ");
        print_name_cell(cost.pairs[p].character);
        print_cost_state(cost.pairs[p].character, cost.pairs[p].from);
        out_string(" > ");
        print_cost_state(cost.pairs[p].character, cost.pairs[p].to);
        out_newline();
      }
      out_printf("     = %s%i ; \n", cost.sign > 0 ? "+" : cost.sign < 0 ? "-" : "", cost.cost);
    }
  }
}

namespace {

// One side of an entry: "-" inapplicable, "?" any, or a single state.
int read_cost_state(int c) {
  const int ch = peek_nonblank();
  if (ch == '-') {
    input_getc();
    return -1;
  }
  if (ch == '?') {
    input_getc();
    return cost_any_state;
  }
  const uint32_t set = read_link_state(c);
  // The set has one bit per state, so a choice of states 0 and 1 is binary 11, counts two bits and
  // is refused. The value returned has to be a single state number, since each side of a stored
  // pair holds just one.
  if (std::popcount(set) >= 2 && set != missing_mask)
    err_abort("For specific costs, must specify single states for each member of the complex!");
  return lowest_state(set);
}

// Reads a run of costs up to the semicolon. While current is null the next character opens a new
// entry; while it is set, further characters add pairs to that entry, and the equals sign closes
// it. A semicolon with an entry still open is an error, and a run without any costs prints the
// existing ones instead.
void read_individual_costs() {
  input_getc();  // ":"
  check_link_names(1);
  IndividualCost* current = nullptr;
  int costs_read = 0;
  for (;;) {
    int ch = peek_nonblank();
    if (ch == ';') {
      input_getc();
      break;
    }
    if (ch < 0) err_abort("Syntax error: cannot finish a cost statement without specifying costs");
    if (ch == '=') {
      input_getc();
      if (!current) err_abort("Expected cost for set of transformations");
      // Refuses a cost only if every pair stays in one definite state. Pairs 1>1 and 0>0 are
      // rejected together, but 1>1 with 0>1 passes because one character changes, and a pair with
      // the any-state on both sides also passes.
      bool all_same = true;
      for (int p = 0; p < current->npairs; ++p)
        if (current->pairs[p].from != current->pairs[p].to || current->pairs[p].from == cost_any_state) all_same = false;
      if (all_same) err_abort("You cannot define a cost for two identical sets of states!");
      ch = peek_nonblank();
      // The sign is consumed before the number is read, so cost holds the magnitude and sign holds
      // 0, 1 or -1. Thus "= -3" is stored as cost 3 with sign -1, while "= 3" has sign 0 and
      // differs from "= +3".
      current->sign = 0;
      if (ch == '+' || ch == '-') {
        input_getc();
        current->sign = ch == '+' ? 1 : -1;
      }
      const long long value = read_int();
      if (value < 0) {
        current->npairs = 0;
        err_abort("Expected cost for set of transformations");
      }
      current->cost = static_cast<int>(value);
      current = nullptr;
      ++costs_read;
      continue;
    }
    const int c = read_link_character();
    if (!current) {
      // The limit on links per character also limits the costs filed under one character. With
      // max_links at 2, the counts 0 and 1 let a new entry open and a count of 2 is refused,
      // before the next slot is taken.
      if (char_ncosts[c] >= max_links)
        err_printf("Current settings allow up to %i individual costs per character\nTo allow more, use the \"xlinks=\" command before reading dataset",
                   max_links);
      current = &char_costs[c][char_ncosts[c]++];
      current->npairs = 0;
      current->cost = -1;
      current->sign = 0;
    }
    if (current->npairs >= cost_max_pairs)
      err_printf("Individual costs can be defined for complexes with up to %i characters", cost_max_pairs);
    for (int p = 0; p < current->npairs; ++p)
      if (current->pairs[p].character == c) err_abort("Cannot include a character twice in a user cost!");
    int from = read_cost_state(c);
    const int dir = next_nonblank();
    if (dir != '>' && dir != '<') err_abort("Expected symbol \">\" (or \"<\") for costs");
    int to = read_cost_state(c);
    // Pairs are stored in forward direction only, so "0 < 1" becomes from 1, to 0. The listing can
    // then print every pair with the same arrow.
    if (dir == '<') std::swap(from, to);
    LinkedChange& pair = current->pairs[current->npairs++];
    pair.character = c;
    pair.from = static_cast<signed char>(from);
    pair.to = static_cast<signed char>(to);
  }
  if (current) err_abort("Syntax error: cannot finish a cost statement without specifying costs");
  if (costs_read == 0) list_individual_costs();
}

void read_keep_all() {
  input_getc();
  const long long n = read_int();
  if (n != 0 && n != 1) err_abort("Expected values 0-1");
  // The number typed has the opposite sense of the stored flag: 0 turns keep_all_combinations on,
  // and 1 turns it off so that superfluous combinations are skipped.
  const int value = n == 0 ? 1 : 0;
  if (value != keep_all_combinations) release_prepared_data();
  keep_all_combinations = value;
  out_string("In sets of ambiguous homology, ");
  out_string(keep_all_combinations ? "do not skip any " : "try to skip superfluous ");
  out_string("state combinations\n");
  if (!keep_all_combinations)
    out_string("    (combine characters using only observed\n     state(s) for each individual character)\n");
  out_flush();
}

void read_unique_states() {
  input_getc();
  int ch = peek_nonblank();
  if (ch == '+' || ch == '-') {
    input_getc();
    ignore_invariant_inapplicables = ch == '-';
    release_prepared_data();
  } else {
    const long long n = read_int();
    if (n > 4) err_abort("Valid values are 0-4");
    if (n < 0) {
      ban_unique_states = 0;
    } else {
      // The second test is needed because a ban leaves htu_states_mode at 0. Going from option 3
      // or 4 back to 0 would otherwise look like no change and keep stale prepared data. Options 3
      // and 4 themselves differ from the stored modes 0 to 2, so they release the data even when
      // repeated.
      if (max_links && (n != htu_states_mode || (n == 0 && ban_unique_states))) release_prepared_data();
      if (n >= 3) {
        // Options 3 and 4 become ban levels 1 and 2 with the HTU mode at 0, so a ban and a nonzero
        // HTU mode are not combined here.
        ban_unique_states = n == 3 ? 1 : 2;
        htu_states_mode = 0;
      } else {
        htu_states_mode = static_cast<int>(n);
        ban_unique_states = 0;
      }
    }
  }
  out_string(ignore_invariant_inapplicables ? "I" : "Not i");
  out_string("gnoring cost of invariant dependent inapplicables\n");
  out_string(htu_states_mode == 0 && ban_unique_states == 0 ? "U" : "Not u");
  out_string("sing unique nonadditive states at HTUs");
  if (ban_unique_states) out_string(" (banning them with links)");
  if (htu_states_mode == 2) out_string(", and combining with\nstates in taxa with other uninformative states (if any)");
  out_string("\n");
  if (htu_states_mode == 1 || (htu_states_mode == 0 && ban_unique_states))
    out_string("   N.B. with 3 or fewer characters depending on the same primary,\n   this does not affect tree scores, but may prevent QOR from\n   finding some MP reconstructions. With 4 or more dependent\n   applicable characters, it may also overestimate scores.\n");
  else if (htu_states_mode == 2)
    out_string("   N.B. this should not affect tree scores, but may prevent\n   QOR from finding some MP reconstructions.\n");
  out_flush();
}

void read_recoding_mode() {
  input_getc();
  const long long n = read_int();
  if (n > 4) err_abort("Valid values are 0-4 (2-4 only for ambiguous alignment)");
  // The old values are kept for two comparisons: whether prepared data must go, and whether the
  // long text on eliminations is printed. A negative number leaves all three settings alone and
  // just reports the compaction.
  const int old_compact = compact_recoding, old_risky = risky_eliminations, old_mode = part_compatibility_mode;
  if (n >= 0) {
    compact_recoding = n > 0;
    if (n >= 2) {
      risky_eliminations = 1;
      // Option 2 gives part mode 1, option 3 gives 0 and option 4 gives 2, all with compaction and
      // risky eliminations on. Option 3 therefore shares its part mode with options 0 and 1 and
      // differs from them in risky_eliminations.
      part_compatibility_mode = n == 2 ? 1 : n == 3 ? 0 : 2;
    } else {
      risky_eliminations = 0;
      part_compatibility_mode = 0;
    }
  }
  const bool changed = old_compact != compact_recoding || old_risky != risky_eliminations || old_mode != part_compatibility_mode;
  if (max_links && changed) release_prepared_data();
  out_string(compact_recoding ? "When recoding, trying to compact number of states\n"
                              : "When recoding, enumerating all state combinations\n");
  if (old_risky != risky_eliminations || old_mode != part_compatibility_mode) {
    out_string("For sets of ambiguous homology and inapplicable parts,\n");
    if (!risky_eliminations) out_string("don't ");
    out_string("accept risky morphotype eliminations...\n");
    if (!risky_eliminations) {
      out_string("    (only characters in the same part considered for\n     compatibility in combinations)\n");
    } else {
      out_string("    (characters in different parts considered for\n     compatibility in combinations if having a\n     single state in either base or inapplicable\n     characters");
      if (part_compatibility_mode == 1)
        out_string(", but only eliminating combinations\n     unexpected by compatibilities when characters\n     at their base level");
      else if (part_compatibility_mode == 2)
        out_string(", or eliminating combinations\n     unexpected by compatibilities when characters\n     at their base level");
      out_string(")\n");
    }
  }
  out_flush();
}

void read_unobserved_applicables() {
  input_getc();
  long long n = read_int();
  // "=" straight after the bar is the list form.
  if (n < 0) n = peek_nonblank() == '=' ? 1 : unobserved_applicables_mode;
  if (max_links && n != unobserved_applicables_mode) release_prepared_data();
  if (n == 2) {
    out_string("Changing unobserved applicable entries to new states\n");
    out_flush();
    // Option 2 is a single conversion of the data, not a lasting mode, so the stored mode goes
    // back to 0 before the substitution.
    unobserved_applicables_mode = 0;
    substitute_unobserved_applicables();
    return;
  }
  if (n == 0) {
    out_string("Assuming all unobserved applicables have an existing state (=homoplasy)\n");
    out_flush();
    unobserved_applicables_mode = 0;
    // Clears only the lowest bit, which marks a character as taking a new state; the other bits of
    // the flag are preserved.
    for (auto& f : char_link_flags) f &= static_cast<unsigned char>(~1u);
    return;
  }
  if (peek_nonblank() != '=') {
    out_string("Assuming all unobserved applicables have a new state (=no homoplasy)\n");
    out_flush();
    unobserved_applicables_mode = 1;
    for (auto& f : char_link_flags) f |= 1;
    return;
  }
  input_getc();
  // The flags are indexed by character below, so there must be exactly one per character before
  // the table or the list is handled.
  if (char_link_flags.size() != static_cast<size_t>(nchar)) reset_char_link_flags(nchar);
  if (peek_nonblank() == ';') {
    std::vector<int> values(static_cast<size_t>(nchar));
    for (int c = 0; c < nchar; ++c) values[static_cast<size_t>(c)] = (char_link_flags[static_cast<size_t>(c)] & 1) ? table_cross : table_blank;
    std::snprintf(table_title, sizeof table_title, "Character(s) with unobserved applicables interpretable as new state");
    char_value_table = 1;
    print_int_table(0, nchar, values.data());
    return;
  }
  // The release is unconditional because the mode can stay at 1 while the selection of characters
  // changes, which the comparison of modes above does not notice.
  release_prepared_data();
  std::vector<signed char> marks(static_cast<size_t>(nchar), 0);
  parse_list(marks.data(), nchar, "character", char_names);
  out_string("Assuming specified characters have a new state (=no homoplasy) in unobserved applicables\n");
  out_flush();
  bool any = false;
  for (int c = 0; c < nchar; ++c) {
    unsigned char& f = char_link_flags[static_cast<size_t>(c)];
    // A positive mark sets the bit, a negative one clears it and zero leaves it as it was, so
    // successive lists build on each other. The mode is then derived from the result: if the last
    // flagged character is removed, it falls back to 0.
    if (marks[static_cast<size_t>(c)] > 0) f |= 1;
    else if (marks[static_cast<size_t>(c)] < 0) f &= static_cast<unsigned char>(~1u);
    if (f & 1) any = true;
  }
  unobserved_applicables_mode = any ? 1 : 0;
}

void switch_activity(int ch) {
  input_getc();
  const int value = ch == ']' ? 1 : 0;
  if (value != links_inactive && max_links) {
    links_inactive = value;
    if (value) ncomplexes = 0;
    release_prepared_data();
  }
  // Repeated outside the condition so that the choice is recorded even when links are disabled. It
  // must precede update_link_status(), after which links_in_effect is read for the message.
  links_inactive = value;
  out_string(links_inactive ? "Any existing links are inactive" : "Activating existing links");
  update_link_status();
  if (!links_inactive && !links_in_effect) out_string(" (=none)");
  out_newline();
  triangle_fix_warned = 0;
}

// A statement that fails leaves the links as they were before it: the rules
// and costs it appended are dropped again.
class StatementRollback {
 public:
  // Only the counts are copied, not the entries, so this undoes statements that append after the
  // existing entries. The link and cost tables are indexed for every character, so callers check
  // that links are enabled and data loaded before creating one.
  StatementRollback() {
    for (int c = 0; c < nchar; ++c) {
      counts_.push_back(char_links[c].count);
      costs_.push_back(char_ncosts[c]);
    }
  }
  ~StatementRollback() {
    if (kept_) return;
    for (int c = 0; c < nchar; ++c) {
      char_links[c].count = char_links[c].saved_count = counts_[static_cast<size_t>(c)];
      char_ncosts[c] = costs_[static_cast<size_t>(c)];
    }
  }
  void keep() { kept_ = true; }

 private:
  std::vector<signed char> counts_, costs_;
  bool kept_ = false;
};

void read_definitions(bool homology) {
  release_prepared_data();
  mark_all_chars_changed();
  if (homology) {
    read_homology_sets();
  } else {
    if (!data_loaded()) need_data("defining links");
    if (max_links == 0 || !char_links) err_abort("To read links, you must enable links before reading data");
    // Created after the checks above, since its constructor reads char_links. The homology branch
    // has no such rollback.
    StatementRollback rollback;
    read_link_definitions();
    rollback.keep();
  }
  negative_homoplasy_seen = 0;
  triangle_fix_warned = 0;
  update_link_status();
  rules_changed = 1;
}

void read_equals_form() {
  input_getc();
  // Without data, this form sets the limit: "=3+" allows three superordinate characters and turns
  // ambiguous homologies on, "=3-" turns them off, and "=3" leaves that choice alone. A negative
  // number keeps the current limit. Once data are loaded, the same sign introduces definitions or
  // a report.
  comparison_form = 0;
  if (!data_loaded()) {
    const long long n = read_int();
    if (n > 32) err_abort("No character can depend on more than 32 superordinate characters");
    if (n >= 0) max_links = static_cast<int>(n);
    out_printf("A character can have dependencies from up to %i superordinate characters", max_links);
    const int ch = peek_nonblank();
    if (max_links && (ch == '+' || ch == '-')) {
      input_getc();
      allow_homology_sets = ch == '+';
      out_string(allow_homology_sets ? "\nAlso" : "\nNot");
      out_string(" allowing ambiguous (=dynamic) homologies in groups of characters");
    }
    out_newline();
    return;
  }
  const int ch = peek_nonblank();
  if (ch == ';') {
    out_printf("A character can have dependencies from up to %i superordinate characters", max_links);
    if (allow_homology_sets)
      out_string(";\nalso allowing definition of ambiguous (=dynamic) homologies between characters");
    out_newline();
    return;
  }
  if (ch == '*') {
    input_getc();
    release_prepared_data();
    read_all_inapplicable_sets();
    return;
  }
  if (ch == '=') {
    if (!allow_homology_sets)
      err_abort("To define ambiguous homologies between characters,\nyou need to enable this prior to reading the dataset\n(using \"xlinks=N+\", where N=maximum links per character)");
    input_getc();
    read_definitions(true);
    return;
  }
  comparison_form = 1;
  // The destructor clears comparison_form however the scope is left, so the flag does not carry
  // over to a later statement read in the default form.
  struct Reset {
    ~Reset() { comparison_form = 0; }
  } reset;
  read_definitions(false);
}

}  // namespace

// A cell of ten columns naming character c, after one blank.
void print_name_cell(int c) {
  if (char_names && char_names[c]) out_printf(" %-10.10s", char_names[c]);
  else out_printf(" %-10i", c);
}

// A state of character c as the tables of recoded states show it (narrow
// form): " - " for inapplicable, the state's symbol or name, or its number.
void print_state_cell(int c, int s) {
  if (s < 0) {
    out_string(" - ");
    return;
  }
  const CharRecord& r = char_records[c];
  const bool symbols = r.char_type == type_dna || r.char_type == type_protein || r.nstates >= 10;
  // The bound on s comes before the lookup so that the symbol table is not read past index 31. A
  // state without a symbol falls through to its name, and then to its plain number.
  if (symbols && s < 32 && state_symbol_code[s]) {
    out_printf(" %c", state_symbol_code[s]);
    return;
  }
  if (state_names && state_names[c] && s < static_cast<int>(r.nstates) && state_names[c][s]) {
    out_string(state_names[c][s]);
    return;
  }
  out_printf("%i", s);
}


void release_prepared_data() {
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
}

// The flags of single characters exist only with data loaded, but the overall validity mark is
// cleared in either case.
void mark_all_chars_changed() {
  if (data_loaded())
    for (int c = 0; c < nchar; ++c) char_records[c].minmax_dirty = 1;
  minmax_valid = 0;
}

void cmd_xlinks() {
  if (iterating_reconstructions)
    err_abort("Cannot run \"xlinks\" command when iterating reconstructions!");
  const int ch = peek_nonblank();
  switch (ch) {
    case '\\': {
      input_getc();
      if (!data_loaded() || max_links == 0) err_abort("Can only unlink characters when links defined...");
      const long long n = read_int();
      check_char_number(n);
      // The prepared complexes would keep the removed rules.
      release_prepared_data();
      // Both counts are cleared together, as in the rollback, so that the saved one does not keep
      // the removed rules. Individual costs of the character are not touched.
      char_links[n].count = 0;
      char_links[n].saved_count = 0;
      return;
    }
    case '!': read_keep_all(); return;
    case '@': read_unique_states(); return;
    case '&': read_recoding_mode(); return;
    case '|': read_unobserved_applicables(); return;
    case '[':
    case ']': switch_activity(ch); return;
    case ';': print_link_status(); return;
    case '*':
      release_prepared_data();
      if (!data_loaded() || max_links == 0 || !char_links)
        err_abort("You cannot define links (you need to enable links before reading data)");
      {
        // The inner block ends the rollback before the warning flags are reset; keep() runs only
        // once the reader has returned normally.
        StatementRollback rollback;
        read_serial_homologs();
        rollback.keep();
      }
      negative_homoplasy_seen = 0;
      triangle_fix_warned = 0;
      return;
    case '-':
      input_getc();
      release_prepared_data();
      unlink_complexes(1);
      update_link_status();
      return;
    case ':':
      need_data("defining links");
      if (max_links == 0 || !char_links) err_abort("To read links, you must enable links before reading data");
      // The prepared complexes would keep the old costs.
      release_prepared_data();
      mark_all_chars_changed();
      {
        StatementRollback rollback;
        read_individual_costs();
        rollback.keep();
      }
      negative_homoplasy_seen = 0;
      triangle_fix_warned = 0;
      return;
    case '<':
    case '+':
    case '>':
      input_getc();
      release_prepared_data();
      penalty_mode = ch == '<' ? 0 : ch == '+' ? 1 : 2;
      print_penalty_mode();
      triangle_fix_warned = 0;
      return;
    case '=': read_equals_form(); return;
    // The character looked at is still in the input, because here it is the start of the
    // definition itself.
    default: read_definitions(false); return;
  }
}
