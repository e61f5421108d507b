// The vlinks command: what the links have made of the data (complexes, the
// rules written back, recoded states and their costs, terminals and trees
// that break the rules), and the printers of the rules in xlinks syntax.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "interp/command_table.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/tables.h"
#include "interp/timers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "links/complexes.h"
#include "links/homology_sets.h"
#include "links/link_listing.h"
#include "links/link_views.h"
#include "links/links_parser.h"
#include "links/part_costs.h"
#include "links/report_texts.h"

void cmd_vlinks();

namespace {

// The complexes as built with the links active, kept while the trees are
// mapped with every character on its own.
std::vector<ComplexRecord> checked_complexes;

// Returns -1 when no number follows, which the callers take as every complex. The number is
// checked against ncomplexes, so the complexes have to be partitioned or prepared before this is
// called.
int read_complex_number() {
  if (!is_digit(peek_nonblank())) return -1;
  const long long n = read_int();
  if (n >= ncomplexes) {
    if (ncomplexes > 0) err_printf("Only %i complexes (0-%i) have been defined\n", ncomplexes, ncomplexes - 1);
    err_abort("No character complexes are defined or in effect\n");
  }
  return static_cast<int>(n);
}

// title_each is a format for two integers, the complex and its top character; null selects the
// plain heading.
void print_summary(const char* title_each) {
  out_string("Summary: \n");
  if (ncomplexes == 1) out_string("  One Complex");
  else out_printf("  %i Complexes", ncomplexes);
  out_string(" of linked/inapplicable characters\n");
  for (int k = 0; k < ncomplexes; ++k) {
    const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
    // Bit 30 of primary is not part of the character number and is masked off. When primary is
    // negative the first member is shown in its place.
    if (title_each) out_printf(title_each, k, rec.primary < 0 ? rec.members[0] : rec.primary & ~(1 << 30));
    else out_printf("    Complex %i: ", k);
    // Members are found by scanning all characters, so they come out in ascending order whatever
    // the order in rec.members.
    for (int c = 0; c < nchar; ++c)
      if (complex_of(c) == k) out_printf("%i, ", c);
    out_newline();
  }
}

// The set of ambiguous homology of character c (-1 for none).
int member_set(int c) {
  // The vector may be shorter than the number of characters; those past its end belong to no set,
  // and a set whose state is 0 counts as none.
  if (c >= static_cast<int>(char_homology_set.size())) return -1;
  const int s = char_homology_set[static_cast<size_t>(c)];
  return s >= 0 && homology_sets[static_cast<size_t>(s)].state != 0 ? s : -1;
}

// The sets of ambiguous homology of complex k in words; false when it has none.
bool list_complex_sets(int k) {
  // Marks sets already printed, since a set is met again at each of its characters.
  std::vector<char> listed(homology_sets.size(), 0);
  bool any = false;
  for (int c = 0; c < nchar; ++c) {
    const int s = complex_of(c) == k ? member_set(c) : -1;
    if (s < 0 || listed[static_cast<size_t>(s)]) continue;
    listed[static_cast<size_t>(s)] = 1;
    if (!any) out_string(", groups of ambiguous (=dynamic) homology:\n\n");
    any = true;
    const HomologySet& set = homology_sets[static_cast<size_t>(s)];
    out_printf("   Parts with %i chars., in %i types of parts", set.part_size, set.ntypes);
    out_printf(", %s ", set.name.c_str());
    bool opened = false;
    // Orientation and adjacency are shown only when some part-type after the reference type has
    // two or more parts.
    for (int t = 1; t < set.ntypes; ++t)
      if (set.nparts[static_cast<size_t>(t)] >= 2) opened = true;
    if (opened) {
      // The low two bits of flags form one value: 1 is invertible, anything else is shown as
      // non-invertible, and 2 adds that the parts are adjacent.
      out_string((set.flags & 3) == 1 ? "(invertible" : "(non-invertible");
      if ((set.flags & 3) == 2) out_string(", adjacent");
    }
    // This text either continues the parenthesis opened above or opens its own, and closes it in
    // both cases; the other branch only closes what was opened.
    if (set.all_inapplicable && set.inapplicable_parts == 0) {
      out_string(opened ? ", " : "(");
      out_string("all-inapplicable) ");
    } else if (opened) {
      out_string(")");
    }
    out_newline();
    for (int t = 0; t < set.ntypes; ++t) {
      const size_t ts = static_cast<size_t>(t);
      out_printf("      Part-Type %i\n", t);
      for (int part = 0; part < set.nparts[ts]; ++part) {
        const size_t ps = static_cast<size_t>(part);
        out_printf("         Part %i: %-20s ", part, set.part_names[ts][ps].c_str());
        // part_chars holds the parts of one type end to end. With part_size 3, the character at
        // position 1 of part 2 is at index 2 * 3 + 1 = 7.
        for (int i = 0; i < set.part_size; ++i)
          print_name_cell(set.part_chars[ts][ps * static_cast<size_t>(set.part_size) + static_cast<size_t>(i)]);
        if (t == 0) {
          // A negative arising cost means none was given, and 1 is the ordinary cost; neither is
          // shown.
          const int arising = set.arising_costs[0][ps];
          if (arising >= 0 && arising != 1) out_printf(" - into/out = %i", arising);
          if ((set.inapplicable_parts >> part) & 1) out_string(" - inapplicable as part");
          out_newline();
          // Part-type 0 holds the reference parts, and the costs and exclusions below describe how
          // later parts relate to those.
          continue;
        }
        out_newline();
        // Indexed by reference part. The heading is printed at the first cost that is given and is
        // not 1, so a part with unit costs alone prints nothing.
        const std::vector<int>& costs = set.homologizing_costs[ts][ps];
        bool unity = true;
        for (size_t r = 0; r < costs.size(); ++r) {
          if (costs[r] < 0 || costs[r] == 1) continue;
          if (unity) out_string("            Into/out of part is unity, except:\n              ");
          unity = false;
          out_printf("%i=%s ", costs[r], set.part_names[0][r].c_str());
        }
        if (!unity) out_newline();
        bool excluded = false;
        for (int r = 0; r < set.nparts[0]; ++r) {
          // Bit r set means homology with reference part r is allowed. With three reference parts
          // and the value 5 (binary 101), part 1 is the one listed.
          if (set.allowed_refs[ts][ps] & (1 << r)) continue;
          if (!excluded) out_string("            Cannot be homolog(s) of part(s) ");
          excluded = true;
          out_printf("%s ", set.part_names[0][static_cast<size_t>(r)].c_str());
        }
        if (excluded) out_newline();
      }
    }
    if (!set.user_part_costs.empty()) {
      out_string("User-defined transformation costs between non-reference parts:\n");
      // The key is part-type and part of the source, then part-type and part of the target.
      for (const auto& [key, cost] : set.user_part_costs)
        out_printf("%s > %s: %i\n", set.part_names[static_cast<size_t>(key[0])][static_cast<size_t>(key[1])].c_str(),
                   set.part_names[static_cast<size_t>(key[2])][static_cast<size_t>(key[3])].c_str(), cost);
    }
  }
  return any;
}

void list_char(const char* format, int c) {
  out_printf(format, c);
  if (char_names && char_names[c]) out_printf("(%s) ", char_names[c]);
}

void list_states(int c, uint32_t states) {
  for (int s = 0; s < 32; ++s)
    if ((states >> s) & 1u) print_link_state(c, s);
}

// The terms of a condition ("when ...") or of the subordinates of a "{ }"
// rule, in words, indented by the depth of parentheses.
void list_terms(const char* text, const int* chars, const uint32_t* states, const uint32_t* from_states,
                int change_mask, bool condition) {
  // Numbers in the text are positions in `chars`, everything else is an operator or parenthesis.
  // In "0=1&2" terms 0 and 1 are compared with each other and print as names only, while term 2
  // stands alone and prints its states.
  int depth = 0;
  auto compares = [](char op) { return op == '=' || op == '!' || op == '@'; };
  char last = 0;
  for (const char* p = text; p && *p;) {
    if (!is_digit(*p)) {
      const char op = *p++;
      switch (op) {
        case '(': ++depth; break;
        case ')': --depth; break;
        case '&': out_string("AND \n"); break;
        case '|': out_string("OR \n"); break;
        case '=': out_string(condition ? " equals " : "must equal "); break;
        case '!': out_string(condition ? " differs from " : "must differ from "); break;
        case '@': out_string(condition ? " is a homolog of " : " must be a homolog of "); break;
        default: out_printf(" %c ", op);
      }
      last = op;
      continue;
    }
    int term = 0;
    while (is_digit(*p)) term = 10 * term + (*p++ - '0');
    const int x = chars[term];
    // A comparison operator on either side makes the term an operand. Only the text after the term
    // can reveal a left operand, which is why *p is looked at as well as `last`.
    const bool compared = compares(last) || compares(*p);
    // The right operand continues the line its left operand began, so it gets no indentation.
    if (!compares(last)) {
      indent4(depth);
      indent2(depth);
    }
    list_char(condition ? "ch. %i " : "Char. %i ", x);
    // Cleared after every term so that an operator affects just the term that follows it.
    last = 0;
    if (compared) continue;
    // Bit `term` of change_mask marks a term that asks for a change, with its source states in
    // from_states and its target states in `states`.
    if (from_states && (change_mask >> term) & 1) {
      out_string(" has changes\n         ");
      list_states(x, from_states[term]);
      out_string(" > ");
      list_states(x, states[term]);
    } else if (states[term] == 0) {
      // An empty state set is how a rule asks for inapplicable.
      out_string(condition ? " is\n         inapplicable " : "must be inapplicable ");
    } else {
      out_string(condition ? " has \n         " : " must have \n    ");
      list_states(x, states[term]);
    }
    out_newline();
  }
  out_newline();
}

// One rule of character c in words.
void list_rule(int c, const LinkRule& rule) {
  // The order of the tests matters: serial rules have their own text and return early, and cost
  // changes are told apart before nsubs and dependent_states are looked at.
  if (rule.kind & rule_serial) {
    list_char("   Chars. %i ", rule.cond_chars[0]);
    for (int i = 1; i < rule.ncond; ++i) list_char("%i ", rule.cond_chars[i]);
    out_string("joint parallel changes ");
    // A negative limit is one the program finds for itself and is not printed as a number of
    // steps.
    if (rule.penalty > 0) out_printf("beyond %i steps ", rule.penalty);
    out_string("merged");
    if (rule.homolog_mode) {
      out_string(" - streaks for state(s) ");
      list_states(rule.cond_chars[0], static_cast<uint32_t>(rule.homolog_mode));
    }
    out_newline();
    return;
  }
  if (rule.kind & (rule_cost_change | rule_cost_change_doubled)) {
    list_char("Char. %i ", c);
    out_string("  changes ");
    // With homolog_mode set, from_states and to_states hold character numbers instead of state
    // sets. Bit 2 negates the first comparison and bit 4 the second.
    if (rule.homolog_mode) {
      out_string(rule.homolog_mode & 2 ? "from non-homolog of " : "from homolog of ");
      print_link_char(static_cast<int>(rule.from_states));
      out_string(rule.homolog_mode & 4 ? " to non-homolog of " : " to homolog of ");
      print_link_char(static_cast<int>(rule.to_states));
    } else {
      if (rule.from_states) list_states(c, rule.from_states);
      else out_string("inapplicable ");
      out_string(" -> ");
      if (rule.to_states) list_states(c, rule.to_states);
      else out_string("inapplicable ");
    }
    out_printf("  costs %+i\n", rule.penalty);
  } else if (rule.nsubs > 0) {
    list_char("Char. %i ", c);
    out_string(" subordinates:\n");
    list_terms(rule.subordinate_text, rule.subordinate_chars, rule.subordinate_states, nullptr, 0, false);
  } else {
    list_char("Char. %i ", c);
    // An empty set makes the character inapplicable when the condition holds. Otherwise the listed
    // states are the permitted ones, strictly when penalty is 0 and at that cost when it is not.
    if (rule.dependent_states == 0) {
      out_string("  is inapplicable");
      if (rule.start_exclusions) {
        out_string(" (and can't start as ");
        list_states(c, rule.start_exclusions);
        out_string(")");
      }
    } else {
      out_string(rule.penalty ? "" : "  Can only have state(s):\n ");
      if (rule.penalty) out_printf("  Penalized (cost=%i) if not having state(s):\n ", rule.penalty);
      for (int s = 0; s < 32; ++s)
        if ((rule.dependent_states >> s) & 1u) {
          out_string("    ");
          print_link_state(c, s);
        }
    }
    out_string("...\n");
  }
  out_string("      when \n      ");
  // The mask is passed only for rules that depend on a change; with 0 every term is listed as a
  // plain state condition, whatever change_from_states holds.
  list_terms(rule.cond_text, rule.cond_chars, rule.cond_states, rule.change_from_states,
             (rule.kind & rule_after_change) ? rule.change_mask : 0, true);
}

void list_complexes() {
  // Partitioning comes before the number is read, because the reader compares it with ncomplexes.
  partition_complexes();
  const int selected = read_complex_number();
  if (ncomplexes == 0) {
    out_string("No character links are in effect\n");
    return;
  }
  if (selected < 0) {
    out_newline();
    print_summary("    Complex %i (top %i): ");
    out_newline();
  }
  bool any_links = false;
  bool last_only_costs = false;
  for (int k = 0; k < ncomplexes; ++k) {
    if (selected >= 0 && k != selected) continue;
    out_printf("\nComplex %i (%i characters)", k, complexes[static_cast<size_t>(k)].nmembers);
    const bool sets = list_complex_sets(k);
    out_string(sets ? ", conditions:\n" : "\nConditions for interactions:\n");
    for (int c = 0; c < nchar; ++c) {
      if (complex_of(c) != k) continue;
      const bool has_rules = linkable_char(c) && char_links && char_links[c].count > 0;
      const bool has_costs = char_ncosts && char_ncosts[c] > 0;
      if (has_rules || has_costs || member_set(c) >= 0) any_links = true;
      // Set anew by each character that has rules or costs of its own, so the last of these in the
      // listing decides the closing message.
      if (has_rules || has_costs) last_only_costs = has_costs && !has_rules;
      if (!has_rules) continue;
      for (int r = 0; r < char_links[c].count; ++r) list_rule(c, char_links[c].rules[r]);
    }
  }
  if (!any_links) out_string("No character links are in effect\n");
  else if (last_only_costs)
    out_string("   all the costs for the complex are user-defined\n   (you can view costs with \"vlink*;\" or \"vlink=;\")\n");
}

// A state cell of the wide tables of recoded states.
void print_wide_state_cell(int c, int s) {
  // With ambiguous homology, values below -2 name another character: -3 stands for character 0 and
  // -8 for character 5. Values -1 and -2 fall through to the dashes.
  if (s < -2 && homology_sets_in_effect) {
    const int other = -3 - s;
    if (char_names && char_names[other]) out_printf("@%-9.9s", char_names[other]);
    else out_printf("@%-9i", other);
    return;
  }
  if (s < 0) {
    out_string(" ----      ");
    return;
  }
  // New states carry new_state_bit besides their number, so they must be caught before the value
  // is used as an index into the state names.
  if (s & new_state_bit) {
    out_printf("*%-4i      ", s & 0xffff);
    return;
  }
  const CharRecord& r = char_records[c];
  if (state_names && state_names[c] && s < static_cast<int>(r.nstates) && state_names[c][s]) {
    out_printf(" %-10.10s", state_names[c][s]);
    return;
  }
  out_printf(" %-10i", s);
}

void show_recoded_states() {
  // The command's own "!" is already read, so this is a second one, which reduces the report to
  // one line of counts per complex.
  const bool count_only = peek_nonblank() == '!';
  if (count_only) input_getc();
  // Has to come before read_complex_number, which checks against the ncomplexes found here, and it
  // also builds the combinations listed below.
  prepare_complexes();
  if (ncomplexes == 0) err_abort("No complexes of dependent characters defined!");
  const int selected = read_complex_number();
  for (int k = 0; k < ncomplexes; ++k) {
    if (selected >= 0 && k != selected) continue;
    const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
    if (count_only) {
      out_printf("Complex %i (%i chars.): %i states\n", k, rec.nmembers, rec.ncombinations);
      continue;
    }
    out_printf("Complex %i (%i chars., yields %i states, %i steps is no homoplasy):\n", k, rec.nmembers,
               rec.ncombinations, rec.outgroup_result);
    out_string("State ");
    for (int c : rec.members) print_name_cell(c);
    out_newline();
    for (int i = 0; i < rec.ncombinations; ++i) {
      out_printf(" %4i ", i);
      for (int m = 0; m < rec.nmembers; ++m) print_wide_state_cell(rec.members[static_cast<size_t>(m)], rec.value(i, m));
      out_newline();
    }
  }
}

void show_costs() {
  // Relies on the caller having prepared the complexes, as both ncomplexes and the cost table come
  // from that.
  const int selected = read_complex_number();
  for (int k = 0; k < ncomplexes; ++k) {
    if (selected >= 0 && k != selected) continue;
    const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
    out_printf("\nComplex %i, costs:\n", k);
    out_string("from\\to  ");
    for (int j = 0; j < rec.ncombinations; ++j) out_printf("%3i ", j);
    out_newline();
    // Rows are the source combination and columns the target, so the two directions of a change
    // are read from different cells.
    for (int i = 0; i < rec.ncombinations; ++i) {
      out_printf(" %3i     ", i);
      for (int j = 0; j < rec.ncombinations; ++j) out_printf("%3i ", rec.cost(i, j));
      out_newline();
    }
    out_newline();
  }
}

void show_one_transformation() {
  // Unlike the listings, this report has no form for all complexes, so a missing number is an
  // error.
  if (!is_digit(peek_nonblank())) err_printf("Only %i complexes", ncomplexes);
  const long long k = read_int();
  if (k < 0 || k >= ncomplexes) err_printf("Only %i complexes", ncomplexes);
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  // -1 stands for a number not given; both ends are checked against the number of combinations
  // before rec.value and rec.cost use them.
  long long from = -1, to = -1;
  if (is_digit(peek_nonblank())) from = read_int();
  if (is_digit(peek_nonblank())) to = read_int();
  if (from < 0 || to < 0) err_abort("No states specified");
  if (from >= rec.ncombinations || to >= rec.ncombinations) err_abort("Not that many states");
  const int a = static_cast<int>(from), b = static_cast<int>(to);
  out_printf("   Character   From %-4i     To %i\n  ", a, b);
  for (int m = 0; m < rec.nmembers; ++m) {
    const int c = rec.members[static_cast<size_t>(m)];
    print_name_cell(c);
    out_string(" ");
    print_wide_state_cell(c, rec.value(a, m));
    out_string("   ");
    print_wide_state_cell(c, rec.value(b, m));
    out_string("\n  ");
  }
  out_printf("TOTAL COST: %i\n", rec.cost(a, b));
}

void show_violating_terminals() {
  int group = -1;
  if (peek_nonblank() == '>') {
    input_getc();
    const long long g = is_digit(peek_nonblank()) ? read_int() : -1;
    if (g < 0 || g > 31) err_abort("Indicate a taxon group (0-31) to save terminals violating rules");
    group = static_cast<int>(g);
  }
  // The flag is set for the length of this command only; the guard puts back the value found
  // however the function is left.
  const int kept = skip_terminal_check;
  struct Restore {
    int kept;
    ~Restore() { skip_terminal_check = kept; }
  } restore{kept};
  skip_terminal_check = 1;
  prepare_complexes();
  // The groups are bits of one 32-bit word, which is why the number is limited to 0-31.
  if (group >= 0) taxon_groups_defined |= 1u << group;
  int offending = 0;
  for (int k = 0; k < ncomplexes; ++k)
    if (!check_terminal_combinations(k, group >= 0 ? group + 1 : 0)) ++offending;
  if (offending == 0) out_string("All taxa have allowed combinations of states\n");
}

// The tree check: every character mapped on its own, then the internal
// nodes tested against the legal combinations of every complex.
void check_tree_rules() {
  const bool table = peek_nonblank() == '\\';
  if (table) input_getc();
  release_prepared_data();
  prepare_complexes();
  if (homology_sets_in_effect) err_abort("Sorry, this option is not available for ambiguous homologies");
  // The copy is needed because the complexes are released below and the data prepared again with
  // links inactive, while check_tree_complex still needs the combinations that the links allow.
  checked_complexes = complexes;
  const int nchecked = ncomplexes;
  std::vector<signed char> chosen(static_cast<size_t>(ntrees), 0);
  int group = -1;
  // Without a tree list, that is when ";" or ">" comes next, every tree is checked.
  if (peek_nonblank() != ';' && peek_nonblank() != '>') parse_list(chosen.data(), ntrees, "tree", nullptr);
  else for (auto& c : chosen) c = 1;
  if (peek_nonblank() == '>') {
    input_getc();
    const long long g = is_digit(peek_nonblank()) ? read_int() : -1;
    if (g < 0 || g >= tree_group_count) err_printf("Cannot define more than %i tree-groups", tree_group_count);
    group = static_cast<int>(g);
  }
  if (nchecked == 0) {
    out_string("No rules for character dependences established!\n");
    return;
  }
  release_prepared_data();
  const int kept_inactive = links_inactive;
  // On leaving, the data prepared without links is released before the old setting returns, so
  // later commands do not go on with it.
  struct Restore {
    int kept;
    ~Restore() {
      release_prepared_data();
      links_inactive = kept;
    }
  } restore{kept_inactive};
  // Set before the preparation, so that each character is optimized without the links.
  links_inactive = 1;
  prepare_optimization();
  std::vector<int> results(static_cast<size_t>(ntrees), table_blank);
  for (int t = 0; t < ntrees; ++t) {
    if (chosen[static_cast<size_t>(t)] <= 0) continue;
    const int* tree = tree_buffer[t];
    // The states tested by check_tree_complex come from this scoring and reconstruction, so both
    // must be done again for each tree.
    score_chars(tree);
    reconstruct_chars(tree);
    // check_tree_complex appends to the labels, so those of the previous tree have to go first.
    clear_node_labels();
    bool fine = true;
    // The loop does not stop at the first violation, so that a node's label names every complex it
    // breaks.
    for (int k = 0; k < nchecked; ++k)
      if (!check_tree_complex(k, tree)) fine = false;
    results[static_cast<size_t>(t)] = fine ? table_blank : table_cross;
    if (!fine && group >= 0 && tree_groups) {
      // Groups are packed 32 to a word: group 37 is bit 5 of word 1.
      tree_groups[t][group >> 5] |= 1u << (group & 31);
      if (tree_groups_defined) tree_groups_defined[group >> 5] |= 1u << (group & 31);
    }
    if (table) continue;
    if (fine) {
      out_printf("Tree %i: all HTUs OK!\n", t);
    } else {
      set_diagram_title(format_text("Tree %i, rule violations with independent mapping:", t));
      print_tree_diagram(tree, ntax);
    }
  }
  if (table) {
    std::snprintf(table_title, sizeof table_title, "Trees violating rules of character dependence:");
    print_int_table(0, ntrees, results.data());
  }
}

// "<" N c s & c s ...: the recoded states of complex N in which every
// listed member has the listed state (unlisted members are free).
void show_matching_states() {
  if (!is_digit(peek_nonblank())) err_printf("Only %i complexes", ncomplexes);
  const long long k = read_int();
  if (k < 0 || k >= ncomplexes) err_printf("Only %i complexes", ncomplexes);
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  std::vector<std::pair<int, int>> wanted;  // member position, state (-1 inapplicable)
  while (peek_nonblank() != ';' && peek_nonblank() > 0) {
    const int c = read_link_character();
    // char_member_index is a position within the character's own complex, so it would point at the
    // wrong column for a character of another complex.
    if (complex_of(c) != k) err_printf("Character %i is not in complex %i", c, static_cast<int>(k));
    bool inapplicable = false;
    const uint32_t states = read_link_states(c, inapplicable, false);
    // Each wanted member is compared with one value, so a set of several states cannot be used.
    if (!inapplicable && std::popcount(states) != 1) err_printf("Must specify a single state for char. %i", c);
    wanted.emplace_back(char_member_index[c], inapplicable ? -1 : lowest_state(states));
    const int next = peek_nonblank();
    if (next == '&') input_getc();
    else if (next != ';') err_abort("Expected \"&\" after state name/number");
  }
  if (wanted.empty()) err_abort("No character specified...");
  std::vector<int> matches;
  for (int i = 0; i < rec.ncombinations; ++i) {
    bool match = true;
    for (const auto& [m, s] : wanted) {
      const int v = rec.value(i, m);
      // A wanted inapplicable matches any negative value, including those that refer to another
      // character.
      match = match && (s < 0 ? v < 0 : v == s);
    }
    if (match) matches.push_back(i);
  }
  if (matches.empty()) {
    out_string("\nSet of character states does not correspond to any recoded state");
  } else if (matches.size() == 1) {
    out_printf("\nSet of character states is recoded as  %i", matches[0]);
  } else {
    out_printf("\nSet of character states is recoded as %i", matches[0]);
    // Stops before the last match, which gets its own ending: matches 2, 5 and 9 are written "2,
    // 5, or 9".
    for (size_t i = 1; i + 1 < matches.size(); ++i) out_printf(", %i", matches[i]);
    out_printf(", or %i", matches.back());
  }
  out_newline();
}

// Every terminal that breaks the rules gets a legal combination: "||" draws
// it among all of them with equal chances.
void fix_matrix(bool any_combination) {
  seed_random();
  // Keeps the user's setting, as the repair has to run with the links in effect even when they
  // were switched off.
  const int kept_inactive = links_inactive;
  struct Restore {
    int inactive;
    ~Restore() {
      links_inactive = inactive;
      fix_terminals = 0;
      fix_terminals_random = 0;
    }
  } restore{kept_inactive};
  links_inactive = 0;
  fix_terminals = 1;
  fix_terminals_random = any_combination ? 1 : 0;
  // Prepared data is dropped first so that prepare_complexes does its work under the flags just
  // set, and dropped again afterwards so that nothing built during the repair is used later.
  release_prepared_data();
  prepare_complexes();
  release_prepared_data();
}

}  // namespace

// Returns 1 when every internal node of the tree fits some legal combination of complex k, else 0.
// It reads the saved checked_complexes and the current node cells, so check_tree_rules must have
// filled both.
int check_tree_complex(int k, const int* tree) {
  const ComplexRecord& rec = checked_complexes[static_cast<size_t>(k)];
  // The highest bit of a cell of cell_width bytes: bit 15 for a width of 2.
  const uint32_t top = 1u << (8 * cell_width - 1);
  const uint32_t all_but_top = missing_mask & ~top;
  int result = 1;
  // Nodes below ntax are terminals and are not tested here.
  for (int v = tree_node_count(tree) - 1; v >= ntax; --v) {
    bool fits = false;
    // One combination that agrees in every member is enough. The loop stops at that one, and a
    // node is at fault only if all combinations fail.
    for (int i = 0; i < rec.ncombinations && !fits; ++i) {
      fits = true;
      for (int m = 0; m < rec.nmembers && fits; ++m) {
        uint32_t cell = get_cell(v, rec.members[static_cast<size_t>(m)]);
        // A cell with every state but the top bit is treated like a wholly missing one, so that
        // the tests below see a single form.
        if (cell == all_but_top) cell = missing_mask;
        const int e = rec.value(i, m);
        if (e >= 0 && (e & new_state_bit)) fits = cell == all_but_top || cell == missing_mask;
        else if (e < 0) fits = cell == missing_mask;
        else fits = (cell >> e) & 1u;
      }
    }
    if (fits) continue;
    result = 0;
    if (node_labels && node_labels[v]) {
      char* label = node_labels[v];
      // Complex numbers collect behind commas, as in "0,2". The new text is built apart because
      // snprintf must not read from the buffer it is writing; each label needs room for 2 *
      // name_length characters.
      const std::string text = (label[0] ? std::string(label) + "," : std::string(label)) + std::to_string(k);
      std::snprintf(label, static_cast<size_t>(2 * name_length), "%s", text.c_str());
    }
  }
  return result;
}

namespace {
// Set while the links are written as statements: a name that would not
// read back as the same character or state is written as its number.
bool writing_statements = false;
}  // namespace

void print_link_char(int c) {
  if (char_names && char_names[c] && (!writing_statements || char_name_reads_back(c))) out_printf("%s", char_names[c]);
  else out_printf("%i", c);
}

void print_link_state(int c, int s) {
  if (s < 0) {
    out_string("-");
    return;
  }
  // The number is tested against nstates before it is used as an index into the names. In
  // statements a name is used only if it reads back as this same state.
  if (s < static_cast<int>(char_records[c].nstates) && state_names && state_names[c] && state_names[c][s] &&
      (!writing_statements || state_name_reads_back(c, s)))
    out_printf("%s ", state_names[c][s]);
  else
    out_printf("%i ", s);
}

namespace {

// The states of a set, each as print_link_state writes it (a blank after
// each); "- " for none.
void print_link_states(int c, uint32_t states) {
  if (states == 0) {
    out_string("- ");
    return;
  }
  for (int s = 0; s < 32; ++s)
    if ((states >> s) & 1u) print_link_state(c, s);
}

// The terms of a condition or subordinate text: the positions in the text
// stand for the listed characters, the rest are operators and parentheses.
// A term that is a change of its character (bit of change_mask) is written
// as "c / from > to", a condition term as "c :states" ("c :- " when it asks
// for inapplicable), a subordinate term as "c states".
void print_terms(const char* text, const int* chars, const uint32_t* states, const uint32_t* from_states,
                 int change_mask, bool condition) {
  // Without names, the text "0&1" with characters 3 and 7, state 1 for the first and none for the
  // second, gives "3 :1  & 7 :- ".
  for (const char* p = text; p && *p;) {
    if (!is_digit(*p)) {
      out_printf(" %c ", *p++);
      continue;
    }
    int term = 0;
    while (is_digit(*p)) term = 10 * term + (*p++ - '0');
    const int x = chars[term];
    print_link_char(x);
    if (from_states && (change_mask >> term) & 1) {
      out_string(" / ");
      print_link_states(x, from_states[term]);
      out_string("> ");
      print_link_states(x, states[term]);
    } else if (!condition) {
      out_string(" ");
      print_link_states(x, states[term]);
    } else if (states[term] == 0) {
      out_string(" :- ");
    } else {
      out_string(" :");
      print_link_states(x, states[term]);
    }
  }
}

// The dependent part of rule of character c, after its condition.
void print_dependent(int c, const LinkRule& rule) {
  // A cost of 2 on character 5 going from state 0 to 1 is written "[+2 5 0 > 1 ]"; the doubled
  // kind has two brackets on each side.
  if (rule.kind & (rule_cost_change | rule_cost_change_doubled)) {
    const bool doubled = rule.kind & rule_cost_change_doubled;
    out_printf("%s%+i ", doubled ? "[[" : "[", rule.penalty);
    print_link_char(c);
    out_string(" ");
    // Here from_states and to_states are character numbers, so they are written as characters
    // after "@", with "!" for a non-homolog.
    if (rule.homolog_mode) {
      out_string(rule.homolog_mode & 2 ? "@!" : "@");
      print_link_char(static_cast<int>(rule.from_states));
      out_string(" > ");
      if (rule.homolog_mode & 4) out_string("!");
      print_link_char(static_cast<int>(rule.to_states));
      out_string(" ");
    } else {
      print_link_states(c, rule.from_states);
      out_string("> ");
      print_link_states(c, rule.to_states);
    }
    out_string(doubled ? "]]\n   " : "]\n   ");
    return;
  }
  if (rule.nsubs > 0) {
    out_string("{");
    if (rule.penalty) out_printf("%+i", rule.penalty);
    out_string(" ");
    print_terms(rule.subordinate_text, rule.subordinate_chars, rule.subordinate_states, nullptr, 0, false);
    out_string("}\n   ");
    return;
  }
  // The sign is always printed with a penalty, giving "<+3 5 1 >" against "< 5 1 >" for a strict
  // rule; an empty state set becomes "-".
  if (rule.penalty) out_printf("<%+i ", rule.penalty);
  else out_string("< ");
  print_link_char(c);
  out_string(" ");
  print_link_states(c, rule.dependent_states);
  out_string(">\n   ");
}

// Whether a condition compares characters ("=", "!", "@"): the default
// format cannot say that.
bool compares_characters(const LinkRule& rule) {
  for (const char* p = rule.cond_text; p && *p; ++p)
    if (*p == '=' || *p == '!' || *p == '@') return true;
  return false;
}

// A rule whose condition compares characters, in the form of "xlinks =":
// the compared characters stand alone between their operators, and the
// subordinates form one group, "<" ... ">".
void write_comparison_rule(int c, const LinkRule& rule) {
  out_string("xlinks =\n   ");
  auto compares = [](char op) { return op == '=' || op == '!' || op == '@'; };
  char last_operator = 0;
  // Walks the same kind of text as print_terms, but has to know the operators around a term,
  // because a compared character takes no ":states" part.
  for (const char* p = rule.cond_text; p && *p;) {
    if (!is_digit(*p)) {
      last_operator = *p;
      out_printf(" %c ", *p++);
      continue;
    }
    int term = 0;
    while (is_digit(*p)) term = 10 * term + (*p++ - '0');
    const int x = rule.cond_chars[term];
    print_link_char(x);
    // The operator after the term marks a left operand and the one before it a right operand.
    if (compares(*p) || compares(last_operator)) continue;
    out_string(" :");
    if (rule.cond_states[term] == 0) out_string("- ");
    else print_link_states(x, rule.cond_states[term]);
  }
  out_string("\n      <");
  if (rule.penalty) out_printf("%+i", rule.penalty);
  out_string(" ");
  if (rule.nsubs > 0) {
    print_terms(rule.subordinate_text, rule.subordinate_chars, rule.subordinate_states, nullptr, 0, false);
  } else {
    print_link_char(c);
    out_string(" ");
    print_link_states(c, rule.dependent_states);
    // States the character cannot start with follow the dash after "!", as in "< 5 - ! 2 >". They
    // are written only when the rule makes the character inapplicable.
    if (rule.dependent_states == 0 && rule.start_exclusions) {
      out_string("! ");
      print_link_states(c, rule.start_exclusions);
    }
  }
  out_string(">\n   ");
}

// Each defined set of ambiguous homology as the "xlinks ==" statement that
// defines it, then the sets or parts that may be wholly inapplicable.
// Whether a name reads back as one word: not empty, no leading digit (that
// reads as a number), none of the characters that end it.
bool readable_name(const std::string& name, const char* enders) {
  if (name.empty() || is_digit(name[0])) return false;
  // The comparison with a blank also rejects control characters and, where char is signed, bytes
  // above 127; names with any of these are written as numbers instead.
  for (char ch : name)
    if (ch <= ' ' || std::strchr(enders, ch)) return false;
  return true;
}

// Set s as "xlinks =*" reads it: by its name when that names no earlier set
// (the reader takes the first set the name begins), else by its number
// among the sets in use.
std::string set_reference(int s) {
  const HomologySet& set = homology_sets[static_cast<size_t>(s)];
  int number = 0, first_named = -1;
  for (int i = 0; i < static_cast<int>(homology_sets.size()); ++i) {
    const HomologySet& other = homology_sets[static_cast<size_t>(i)];
    if (other.state == 0) continue;
    // If the set "armlet" comes before the set "arm", the name "arm" begins both and would be read
    // as the first, so "arm" is given by its number.
    if (first_named < 0 && prefix_match_nocase(set.name.c_str(), other.name.c_str()) == 0) first_named = i;
    // Sets not in use are skipped, so with set 0 unused, the set at index 2 gets number 1.
    if (i < s) ++number;
  }
  if (readable_name(set.name, ">;:") && first_named == s) return set.name;
  return std::to_string(number);
}

void write_homology_sets() {
  // Sets are written in the order of their first character, once each.
  std::vector<char> written(homology_sets.size(), 0);
  for (int c = 0; c < nchar; ++c) {
    const int s = c < static_cast<int>(char_homology_set.size()) ? char_homology_set[static_cast<size_t>(c)] : -1;
    if (s < 0 || written[static_cast<size_t>(s)] || homology_sets[static_cast<size_t>(s)].state == 0) continue;
    written[static_cast<size_t>(s)] = 1;
    const HomologySet& set = homology_sets[static_cast<size_t>(s)];
    out_string("xlinks ==");
    // The markers after "==" are the flags in reverse: bit 8 gives "<", a low value of 0 gives
    // ">", 2 gives ">>" and 1 gives nothing.
    if (set.flags & 8) out_string("<");
    if ((set.flags & 3) == 0) out_string(">");
    else if ((set.flags & 3) == 2) out_string(">>");
    out_printf(" (%s )\n  ", set.name.c_str());
    for (int t = 0; t < set.ntypes; ++t) {
      const size_t ts = static_cast<size_t>(t);
      if (t > 0) out_string("\n = \n  ");
      for (int part = 0; part < set.nparts[ts]; ++part) {
        const size_t ps = static_cast<size_t>(part);
        if (part > 0) out_string(" / ");
        // Names are always written: the default ones number the sets.
        out_printf("{%s} ", set.part_names[ts][ps].c_str());
        if (t == 0) {
          const int arising = set.arising_costs[0][ps];
          // Every cost that was given is written, 1 too, although the listing in words leaves that
          // one out.
          if (arising >= 0) out_printf("[%i ] ", arising);
        } else {
          // Every given cost is written, 1 too: the part's marker takes it
          // instead of the reference part's arising cost. A reference part
          // goes by its number where its name would read as another part.
          const std::vector<int>& costs = set.homologizing_costs[ts][ps];
          const bool any = std::any_of(costs.begin(), costs.end(), [](int cost) { return cost >= 0; });
          if (any) {
            out_string("[");
            for (size_t r = 0; r < costs.size(); ++r) {
              if (costs[r] < 0) continue;
              const std::string& name = set.part_names[0][r];
              if (!name.empty() && !is_digit(name[0]) && reference_part_named(set, name) == static_cast<int>(r))
                out_printf("%i:%s ", costs[r], name.c_str());
              else
                out_printf("%i:%i ", costs[r], static_cast<int>(r));
            }
            out_string("] ");
          }
        }
        for (int i = 0; i < set.part_size; ++i) {
          print_link_char(set.part_chars[ts][ps * static_cast<size_t>(set.part_size) + static_cast<size_t>(i)]);
          out_string(" ");
        }
        if (t > 0) {
          // Reference parts this part may not be homologous with.
          const int allowed = set.allowed_refs[ts][ps];
          bool opened = false;
          for (int r = 0; r < set.nparts[0]; ++r) {
            // Only the excluded reference parts are written, after a single "!". A part with no
            // exclusions gets no marker at all.
            if (allowed & (1 << r)) continue;
            out_string(opened ? "" : "! ");
            opened = true;
            out_printf("%i ", r);
          }
        }
      }
    }
    out_string("\n;\n");
    // The statements on inapplicability refer to the set, so they follow the one that defines it.
    const std::string named = set_reference(s);
    if (set.all_inapplicable) out_printf("xlinks =* %s ;\n", named.c_str());
    // The limit of 31 keeps the shift within the bits of an int.
    for (int part = 0; part < set.nparts[0] && part < 31; ++part)
      if ((set.inapplicable_parts >> part) & 1) {
        const std::string& name = set.part_names[0][static_cast<size_t>(part)];
        // The name is used only if it would be found as this very part; otherwise the part goes by
        // its number.
        if (readable_name(name, ">;:-") && reference_part_named(set, name) == part)
          out_printf("xlinks =* %s:%s ;\n", named.c_str(), name.c_str());
        else
          out_printf("xlinks =* %s:%i ;\n", named.c_str(), part);
      }
  }
}

// Each set of serial homologs as the "xlinks *" statement that makes it.
void write_serial_homologs() {
  for (int c = 0; c < nchar; ++c) {
    if (!linkable_char(c)) continue;
    // The smaller of the two counts limits the output to the user's rules, as in write_links.
    const int user_rules = std::min<int>(char_links[c].count, char_links[c].saved_count);
    for (int r = 0; r < user_rules; ++r) {
      const LinkRule& rule = char_links[c].rules[r];
      if (!(rule.kind & rule_serial)) continue;
      out_string("xlinks *");
      const uint32_t streak = static_cast<uint32_t>(rule.homolog_mode);
      if (streak) {
        out_string(" (");
        // A state without a symbol of its own is written as the character that lies s places after
        // '0', so state 3 becomes "3".
        for (int s = 0; s < 32; ++s)
          if ((streak >> s) & 1u) out_printf("%c", state_symbol_code[s] ? state_symbol_code[s] : '0' + s);
        out_string(")");
      }
      for (int i = 0; i < rule.ncond; ++i) {
        out_string(" ");
        print_link_char(rule.cond_chars[i]);
      }
      // A negative limit is left to the program (it holds the last one found).
      if (rule.penalty >= 0) out_printf(" /%i", rule.penalty);
      out_string(" ;\n");
    }
  }
}

}  // namespace

void write_links() {
  // Takes a second "*" if there is one; the first has been read by cmd_vlinks.
  if (peek_nonblank() == '*') input_getc();
  if (!char_links) return;
  writing_statements = true;
  // The flag also changes how the listings print names, so the guard clears it however the
  // function is left.
  struct Done {
    ~Done() { writing_statements = false; }
  } done;
  // The sets come first, because later statements, such as the costs between their parts, build on
  // them.
  write_homology_sets();
  bool first = true;
  for (int c = 0; c < nchar; ++c) {
    if (!linkable_char(c)) continue;
    // Rules the builder added for itself lie beyond the saved count.
    const int user_rules = std::min<int>(char_links[c].count, char_links[c].saved_count);
    for (int r = 0; r < user_rules; ++r) {
      const LinkRule& rule = char_links[c].rules[r];
      // These need a statement form of their own and are written by write_serial_homologs after
      // the loop.
      if (rule.kind & rule_serial) continue;
      // A change of cost brought to 0 (the triangle check does that) is no rule.
      if ((rule.kind & (rule_cost_change | rule_cost_change_doubled)) && rule.penalty == 0) continue;
      // One statement per rule: the reader carries a parenthesized
      // condition over to the next rule of the same statement.
      if (!first) out_string(";\n");
      // The separator is printed before every rule but the first, and the last rule is closed
      // after the loop; with no rules at all, no stray ";" appears.
      first = false;
      if (compares_characters(rule)) {
        write_comparison_rule(c, rule);
        continue;
      }
      out_string("xlinks\n   ");
      print_terms(rule.cond_text, rule.cond_chars, rule.cond_states, rule.change_from_states,
                  (rule.kind & rule_after_change) ? rule.change_mask : 0, true);
      out_string("\n      ");
      print_dependent(c, rule);
    }
  }
  if (!first) out_string(";\n");
  write_serial_homologs();
  write_part_costs();
  out_flush();
}

void cmd_vlinks() {
  if (max_links == 0 || !data_loaded()) err_abort("You cannot view links unless you have read data and allowed links");
  // The guard flushes the output on every path out of the switch.
  struct Flush {
    ~Flush() { out_flush(); }
  } flush;
  const int ch = peek_nonblank();
  switch (ch) {
    case '-':
      input_getc();
      partition_complexes();
      if (ncomplexes == 0) {
        out_string("No active character links\n");
        return;
      }
      print_summary(nullptr);
      return;
    case '*':
      input_getc();
      // The rules can be written from the partition alone, so the costlier combinations are not
      // asked for here.
      partition_complexes();
      write_links();
      list_individual_costs();
      return;
    case '\\':
      input_getc();
      check_tree_rules();
      return;
    case '!':
      input_getc();
      show_recoded_states();
      return;
    case '/':
      input_getc();
      show_violating_terminals();
      return;
    case '=':
      input_getc();
      // This branch and the next two prepare the complexes first, because their reports check the
      // complex number and read combinations or costs without preparing anything themselves.
      prepare_complexes();
      show_costs();
      return;
    case '>':
      input_getc();
      prepare_complexes();
      show_one_transformation();
      return;
    case '<':
      input_getc();
      prepare_complexes();
      show_matching_states();
      return;
    case '&':
      input_getc();
      link_views.show_complex_probabilities();
      return;
    case '|': {
      input_getc();
      // A second "|" asks for a draw among all legal combinations.
      const bool any_combination = peek_nonblank() == '|';
      if (any_combination) input_getc();
      fix_matrix(any_combination);
      return;
    }
    // Nothing is consumed here, since the next character may be the first digit of the complex
    // number that list_complexes reads.
    default:
      list_complexes();
      return;
  }
}
