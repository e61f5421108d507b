/*
 * Decides which branches of a tree the data support and reads the command that chooses how this is
 * judged. The set rules share one path: the tree is scored, its state sets are gathered in a
 * CollapseSets, and marks_from_sets asks branch_support about the internal branches. Rule 4 builds
 * on two of the set rules and tries subsets of the branches in doubt, while rules 5 and 6 are
 * routines supplied by the search layer. The choice lives in one function pointer,
 * collapse_rule_fn, which is mapped back to a number by comparing it with the known routines.
 */
#include "engine/collapse.h"

#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_use.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/character_kinds.h"
#include "engine/engine_interface.h"
#include "engine/search_data.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/run_state.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "weights/implied_weights.h"

namespace {

// Shown once per run, the first time rule "3" or rule 4 falls back under
// auto-weighted optimisation; the fall-back of the swapping rules has a
// note of its own.
bool aw_note_shown = false;
bool swap_note_shown = false;

// The routine of rule n (0 to 6); the swapping rules are the searches'.
CollapseRuleFn rule_routine(int n) {
  // Indexed by rule number, so the order matters; n must already be within 0 to 6.
  static CollapseRuleFn const set_rules[5] = {collapse_rule_none, collapse_rule_max_length, collapse_rule_amb,
                                              collapse_rule_min_length, collapse_rule4};
  // Read from the slot at each call rather than from the static table, because the search layer
  // fills these slots at start-up.
  if (n == 5) return swap_collapsing.rule_spr;
  if (n == 6) return swap_collapsing.rule_tbr;
  return set_rules[n];
}

// Builds the value byte by byte, lowest byte first, so a row needs no alignment: bytes 05 01 at
// width 2 give 0x0105. A width other than 1 or 2 reads four bytes.
uint32_t read_cell(const unsigned char* row, int c, int width) {
  const unsigned char* p = row + static_cast<size_t>(c) * width;
  switch (width) {
    case 1:
      return p[0];
    case 2:
      return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
    default:
      return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
             (static_cast<uint32_t>(p[3]) << 24);
  }
}

// A 2-bit word holds a field with no state.
bool empty_field2(uint32_t x) { return ((x & 0x55555555u) | ((x & 0xAAAAAAAAu) >> 1)) != 0x55555555u; }
// Adding 7 to the low three bits of a field sets its top bit when one of them is set, and or-ing x
// brings in the top bit itself. Field 0010 gives 2 + 7 = 1001, marked; field 0000 gives 0111,
// unmarked, so it is reported as empty. The largest sum is 7 + 7 = 14, so nothing carries into the
// next field.
bool empty_field4(uint32_t x) { return (~(x | ((x & 0x77777777u) + 0x77777777u)) & 0x88888888u) != 0; }

// count[n]: terminals 1 when included; an internal node, the number of its
// children whose count is above 0. bottom_up gets the internal nodes with
// children before parents (the root last). Builds the child lists.
void exclusion_counts(const int* tree, const signed char* excluded, std::vector<int>& count,
                      std::vector<int>& bottom_up) {
  int n = tree_node_count(tree);
  // Sized to hold all terminals and the root even when the tree's node count is not above ntax.
  count.assign(static_cast<size_t>(n > ntax ? n : ntax + 1), 0);
  for (int t = 0; t < ntax; ++t) count[t] = excluded[t] <= 0 ? 1 : 0;
  std::vector<int> list(static_cast<size_t>(node_slots > n ? node_slots : n) + 1, -1);
  int listed = build_node_lists(list.data(), tree);
  bottom_up.clear();
  for (int i = listed - 1; i >= 0; --i) bottom_up.push_back(list[i]);
  // Children are counted before their parents. A node with three children, one of them emptied by
  // the exclusion, gets 2 and survives; a count of 1 means the node dissolves into its one
  // remaining child, and 0 that nothing is left below it. The count is of children, not of
  // terminals.
  for (int v : bottom_up) {
    int m = 0;
    for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch])
      if (count[ch] > 0) ++m;
    count[v] = m;
  }
}

}  // namespace

// Returns at the first character that shows support, packed words before single cells. Rule 3 is
// the fall-through, so a rule number other than 1 or 2 is judged by it.
int branch_support(int rule, const CollapseSets& s, int k, int a) {
  if (rule == 1) {
    // Supported when the ancestor's final set has a state that the node's down-pass set lacks:
    // final 11 against down 01 leaves 10, support; final 01 against down 11 leaves 0, none.
    for (int w = 0; w < s.rp_words; ++w)
      if (s.rp_final[a][w] & ~s.rp_down[k][w]) return 1;
    for (int i = 0; i < s.char_count; ++i) {
      int c = s.chars[i];
      uint32_t fa = read_cell(s.cells_final[a], c, s.cell_bytes);
      uint32_t dk = read_cell(s.cells_down[k], c, s.cell_bytes);
      if (s.continuous && s.continuous[c]) {
        // The same test on ranges: the ancestor's final range must lie inside the node's down-pass
        // range to give no support. Final 3-7 against down 4-9 supports, since 3 < 4.
        if ((fa & 0xFFFF) < (dk & 0xFFFF) || (dk >> 16) < (fa >> 16)) return 1;
      } else if (fa & ~dk) {
        return 1;
      }
    }
    return 0;
  }
  if (rule == 2) {
    for (int w = 0; w < s.rp_words; ++w)
      if (s.rp_final[k][w] != s.rp_final[a][w]) return 1;
    for (int i = 0; i < s.char_count; ++i) {
      int c = s.chars[i];
      if (read_cell(s.cells_final[k], c, s.cell_bytes) != read_cell(s.cells_final[a], c, s.cell_bytes)) return 1;
    }
    return 0;
  }
  // Rule 3: the two final sets share no state in some character.
  for (int w = 0; w < s.rp_words; ++w) {
    // A single field without a common state is enough, so the intersection is tested field by
    // field; the word's position tells whether its fields are 2 or 4 bits wide.
    uint32_t x = s.rp_final[k][w] & s.rp_final[a][w];
    if (w < s.rp_words2 ? empty_field2(x) : empty_field4(x)) return 1;
  }
  for (int i = 0; i < s.char_count; ++i) {
    int c = s.chars[i];
    uint32_t fk = read_cell(s.cells_final[k], c, s.cell_bytes);
    uint32_t fa = read_cell(s.cells_final[a], c, s.cell_bytes);
    if (s.continuous && s.continuous[c]) {
      // Ranges support the branch when they are disjoint: 2-5 and 6-9 do, while 2-6 and 6-9 share
      // the value 6 and do not.
      if ((fk & 0xFFFF) > (fa >> 16) || (fa & 0xFFFF) > (fk >> 16)) return 1;
    } else if ((fk & fa) == 0) {
      return 1;
    }
  }
  return 0;
}

namespace {

// Landmark moves are consulted after the state sets have failed to support the branch, so they can
// add support but not remove it.
int supported(int rule, const CollapseSets& sets, int k, int a) {
  if (branch_support(rule, sets, k, a)) return 1;
  return sets.landmarks && landmark_kind.branch_moves(k, a) ? 1 : 0;
}

}  // namespace

// Writes marks for the root and the internal nodes above ntax; sets must come from an optimisation
// of this same tree. Without exclusion each branch is judged against its direct ancestor.
void marks_from_sets(int rule, const int* tree, int* marks, const signed char* excluded, const CollapseSets& sets) {
  const int c = tree_node_count(tree);
  marks[ntax] = 1;
  std::vector<int> count, bottom_up;
  if (excluded) exclusion_counts(tree, excluded, count, bottom_up);
  for (int k = c - 1; k > ntax; --k) {
    marks[k] = 0;
    int a = tree[k];
    // A branch attached to the root is kept without looking at the sets.
    if (a == ntax) {
      marks[k] = 1;
    } else if (!excluded) {
      marks[k] = supported(rule, sets, k, a);
    } else if (count[k] >= 2) {
      // Compared with the nearest ancestor that survives the pruning.
      for (;;) {
        // If a has a count of 1 it will dissolve, so the comparison moves on to its own ancestor.
        // Support found against a dissolving ancestor on the way also keeps the branch. The walk
        // ends at the root at the latest.
        marks[k] = supported(rule, sets, k, a);
        if (marks[k] || a == ntax || count[a] > 1) break;
        a = tree[a];
      }
    }
  }
  if (!excluded) return;
  // A node that the pruning dissolves keeps the mark of a kept internal child,
  // so that the group survives under its new number.
  for (int n : bottom_up) {
    // Nodes with two or more remaining children were already judged and keep their 0. Going from
    // the bottom up lets a mark climb through a chain of dissolving nodes, one step at a time.
    if (n == ntax || marks[n] != 0 || count[n] > 1) continue;
    for (int ch = first_child[n]; ch >= 0; ch = next_sister[ch])
      if (ch > ntax && marks[ch] == 1) {
        marks[n] = 1;
        break;
      }
  }
}

void collapse_rule_none(int* tree, int* marks, const signed char*) {
  const int c = tree_node_count(tree);
  for (int n = ntax; n < c; ++n) marks[n] = 1;
}

namespace {

// One flag serves the texts of both callers, so the first fallback of either kind silences the
// other's note too.
void note_aw_fallback(const char* text) {
  if (aw_note_shown) return;
  aw_note_shown = true;
  warn_printf("%s", text);
}

// The common frame of the set rules: optimise the tree, keep the down-pass
// sets for rule 1, take the final sets and judge every branch.
void collapse_by_sets(int rule, int* tree, int* marks, const signed char* excluded) {
  // Scoring leaves the down-pass sets in matrix_rows and rp_rows, and uppass_all later replaces
  // them there with the final sets. Rule 1 needs both, so its copies must be made between the two
  // calls.
  score_tree_by_chars(tree);
  const int c = tree_node_count(tree);
  uint32_t** rp = rp_rows;
  CollapseSets sets;
  // Without packed rows both word counts become 0, which keeps the later loops from touching rp.
  sets.rp_words2 = rp ? rp_words2 : 0;
  sets.rp_words = rp ? rp_words : 0;
  sets.cell_bytes = cell_width;
  const size_t row_bytes = static_cast<size_t>(nchar) * cell_width;
  std::vector<unsigned char> down_cells;
  std::vector<uint32_t> down_words;
  // Indexed by node number; entries stay null for terminals, and for all nodes under rules 2 and
  // 3, which do not read down-pass sets.
  std::vector<const unsigned char*> down_cell_rows(static_cast<size_t>(c > ntax ? c : ntax + 1), nullptr);
  std::vector<const uint32_t*> down_word_rows(down_cell_rows.size(), nullptr);
  if (rule == 1) {
    // Sized once before addresses are taken, since a later resize could move the storage and leave
    // the row pointers dangling.
    down_cells.resize(row_bytes * c);
    down_words.resize(static_cast<size_t>(sets.rp_words) * c);
    for (int k = ntax + 1; k < c; ++k) {
      if (row_bytes) std::memcpy(&down_cells[row_bytes * k], matrix_rows[k], row_bytes);
      down_cell_rows[k] = &down_cells[row_bytes * k];
      if (sets.rp_words) {
        std::memcpy(&down_words[static_cast<size_t>(sets.rp_words) * k], rp[k], sizeof(uint32_t) * sets.rp_words);
        down_word_rows[k] = &down_words[static_cast<size_t>(sets.rp_words) * k];
      }
    }
  }
  uppass_all(tree);
  sets.rp_down = down_word_rows.data();
  sets.rp_final = rp;
  sets.cells_down = down_cell_rows.data();
  sets.cells_final = matrix_rows;
  std::vector<int> chars;
  std::vector<unsigned char> continuous(static_cast<size_t>(nchar), 0);
  // Lists the characters to compare cell by cell. Packed ones are left out because the word loops
  // cover them. With four characters, 0 inactive and 2 packed, chars becomes 3, 1.
  for (int ch = nchar - 1; ch >= 0; --ch) {
    const CharRecord& r = char_records[ch];
    // Set before the filters because continuous is indexed by character number, not by position in
    // chars.
    continuous[ch] = r.is_continuous;
    if (!r.active || r.weight == 0 || r.char_type == type_landmark) continue;
    if (char_packed && char_packed[ch]) continue;
    chars.push_back(ch);
  }
  sets.chars = chars.data();
  sets.char_count = static_cast<int>(chars.size());
  sets.continuous = continuous.data();
  sets.landmarks = landmark_chars_used != 0;
  marks_from_sets(rule, tree, marks, excluded, sets);
}

}  // namespace

void collapse_rule_max_length(int* tree, int* marks, const signed char* excluded) {
  if (aw_on) {
    note_aw_fallback(
        "Under auto-weighted optimization, \ncollapsing under \"rule 3\" defaults to \"amb\"\nand collapsing under "
        "\"rule 4\" defaults to \"rule 1\"");
    collapse_rule_amb(tree, marks, excluded);
    return;
  }
  collapse_by_sets(1, tree, marks, excluded);
}

void collapse_rule_amb(int* tree, int* marks, const signed char* excluded) {
  collapse_by_sets(2, tree, marks, excluded);
}

void collapse_rule_min_length(int* tree, int* marks, const signed char* excluded) {
  collapse_by_sets(3, tree, marks, excluded);
}

namespace {

// Rule 3 prepares the data of the whole matrix, which takes the memory of a
// search's own data: inside a running search (a consensus check of xmult)
// the trees, in the search's numbering, stay uncollapsed instead.
void collapse_without_swappers(int* tree, int* marks, const signed char* excluded) {
  if (search_running) return collapse_rule_none(tree, marks, excluded);
  collapse_rule_min_length(tree, marks, excluded);
}

}  // namespace

// The text completes the sentence "Collapsing with SPR or TBR ..." in the note below. The first
// condition met names the reason, and the first one needs both aw_on and kimp_on, unlike the
// fallbacks of rules 1 and 4, which test aw_on alone.
const char* swapper_without_move_reports() {
  if (aw_on && kimp_on) return "under auto-weighted optimization";
  if (landmark_chars_used) return "with landmark characters";
  if (iiw_in_effect) return "under individual implied weights for characters in complexes";
  return nullptr;
}

// The swapping rules fall back to the widest rule of sets where the
// swappers report no moves, as rule 4 does under auto-weighted
// optimisation.
bool collapse_by_sets_instead_of_swapping(int* tree, int* marks, const signed char* excluded) {
  // A true result means that the marks have already been written and the swappers must not be run.
  const char* why = swapper_without_move_reports();
  if (!why) return false;
  if (!swap_note_shown) {
    swap_note_shown = true;
    if (search_running)
      warn_printf(
          "Collapsing with SPR or TBR %s\nis not done while searching: the consensus\nof the search uses the trees "
          "uncollapsed",
          why);
    else
      warn_printf("Collapsing with SPR or TBR %s\ndefaults to \"rule 3\"", why);
  }
  collapse_without_swappers(tree, marks, excluded);
  return true;
}

// ---- Rule 4 ----

namespace {

// The state of one rule-4 call, read by its two routines.
struct Rule4State {
  int* tree = nullptr;             // T
  // Nodes whose branch may collapse by minimum length, numbered as in tree after its first
  // collapse.
  std::vector<int> candidates;
  std::vector<int> marks;          // M: 1 = collapse
  std::vector<int> marks2;
  // Scratch tree, refilled from tree for each subset.
  std::vector<int> copy;
  int source = -1;                 // slot of T in the buffer, or -1
  // Score of the tree before rule 4 changed it; a collapsed tree may not exceed it.
  long long base = 0;
  unsigned long long tried = 0;
  // The stop state at entry, so that one already standing does not end the enumeration.
  int start_stop_state = 0;
};
// Points at a local of collapse_rule4, so it is valid only while that call enumerates.
Rule4State* rule4 = nullptr;

// Installs a set rule for one marking and always puts rule 4 back.
void mark_with(CollapseRuleFn fn, int* tree, int* marks) {
  struct Back {
    ~Back() { collapse_rule_fn = collapse_rule4; }
  } back;
  collapse_rule_fn = fn;
  fn(tree, marks, nullptr);
  const int c = tree_node_count(tree);
  // Rules write 1 for a kept branch, but collapse_marked_nodes takes 1 as collapse, so the marks
  // are flipped. The root's 1 becomes 0, which keeps it from being collapsed.
  for (int n = ntax; n < c; ++n) marks[n] = 1 - marks[n];
}

// Tests one subset and appends the result when it is no longer than the starting tree and has no
// further branch to collapse by minimum length.
void try_rule4_subset() {
  Rule4State& s = *rule4;
  // The marks use the numbering of s.tree, so the copy must be fresh: renumbering afterwards
  // changes the copy alone, and the next subset can start from the same numbers.
  std::memcpy(s.copy.data(), s.tree, sizeof(int) * node_slots);
  collapse_marked_nodes(s.copy.data(), s.marks.data());
  renumber_internal_nodes(s.copy.data(), nullptr);
  long long score = static_cast<long long>(score_tree_by_chars(s.copy.data()));
  if (score > s.base) return;
  mark_with(collapse_rule_min_length, s.copy.data(), s.marks2.data());
  const int c = tree_node_count(s.copy.data());
  // A branch that could still collapse, other than one at the root, rejects this tree.
  for (int n = c - 1; n > ntax; --n)
    if (s.copy[n] != ntax && s.marks2[n] == 1) return;
  if (ntrees >= maxtrees) err_abort("Tree buffer is full -", std::to_string(ntrees), "trees in memory");
  // Taken before the append, as the number of trees held so far is the index of the new one; the
  // group bits below are written to it.
  int slot = ntrees;
  append_tree_raw(s.copy.data());
  for (int w = 0; w < tree_group_words; ++w)
    tree_groups[slot][w] = s.source >= 0 ? tree_groups[s.source][w] : 0;
}

// Every subset of the candidates, the subset that collapses nothing first,
// the first candidate changing slowest.
void enumerate_rule4_subsets() {
  Rule4State& s = *rule4;
  const int n = static_cast<int>(s.candidates.size());
  for (int v : s.candidates) s.marks[v] = 0;
  // Three candidates give 8 trials. Above 30 the shift would not fit an int, so 0 is passed as the
  // total.
  const int total = n <= 30 ? (1 << n) : 0;
  for (;;) {
    try_rule4_subset();
    ++s.tried;
    // Large polytomies take 2^n trials: keep the user informed and let a
    // stop end the command instead of hanging.
    progress_update(s.tried > 2147483647ULL ? 2147483647 : static_cast<int>(s.tried), total, "Condensing");
    if (stop_state != 0 && stop_state != s.start_stop_state)
      err_abort("Collapsing under rule 4 was stopped before trying every subset");
    // Next subset: the last candidate is the fastest digit.
    int i = n - 1;
    // Works like adding 1 to a binary number: from 011 the two last marks go to 0 and the first to
    // 1, giving 100. From 111 all return to 0 and i reaches -1, which ends the loop.
    while (i >= 0 && s.marks[s.candidates[i]] == 1) {
      s.marks[s.candidates[i]] = 0;
      --i;
    }
    if (i < 0) break;
    s.marks[s.candidates[i]] = 1;
  }
}

}  // namespace

// Collapses the tree in place by rule 2 first, then looks for branches that rule 3 would collapse.
// With fewer than two, the tree is simply finished; otherwise their subsets are enumerated and the
// accepted trees are appended to the buffer.
void collapse_rule4(int* tree, int* marks, const signed char* excluded) {
  if (aw_on) {
    note_aw_fallback(
        "Under auto-weighted optimization,\ncollapsing under\"rule 3\" defaults to \"amb\"\nand collapsing under "
        "\"rule 4\" defaults to \"rule 1\"");
    collapse_rule_min_length(tree, marks, excluded);
    return;
  }
  Rule4State s;
  s.tree = tree;
  s.marks.assign(static_cast<size_t>(node_slots), 0);
  s.marks2.assign(static_cast<size_t>(node_slots), 0);
  s.copy.assign(static_cast<size_t>(node_slots), 0);
  s.start_stop_state = stop_state;
  // Taken before the first collapse, so later trees are held to the score of the tree as it was
  // given.
  s.base = static_cast<long long>(score_tree_by_chars(tree));
  mark_with(collapse_rule_amb, tree, s.marks.data());
  collapse_marked_nodes(tree, s.marks.data());
  renumber_internal_nodes(tree, nullptr);
  // Renumbering has made the earlier marks meaningless, so they are computed anew for the
  // collapsed tree.
  mark_with(collapse_rule_min_length, tree, s.marks.data());
  const int c = tree_node_count(tree);
  // Collected from the highest node number down, which makes the highest-numbered candidate the
  // slowest to change.
  for (int n = c - 1; n > ntax; --n)
    if (s.marks[n] == 1 && tree[n] != ntax) s.candidates.push_back(n);
  if (s.candidates.size() < 2) {
    collapse_marked_nodes(tree, s.marks.data());
    renumber_internal_nodes(tree, nullptr);
    return;
  }
  // Finds the slot by comparing addresses. A tree held outside the buffer leaves source at -1, and
  // its resulting trees then get empty group bits.
  for (int i = maxtrees - 1; i >= 0; --i)
    if (tree_buffer && tree_buffer[i] == tree) {
      s.source = i;
      break;
    }
  // Resets the pointer when the scope is left, since s is gone after that.
  struct Clear {
    ~Clear() { rule4 = nullptr; }
  } clear;
  rule4 = &s;
  enumerate_rule4_subsets();
}

// ---- Rule numbers ----

int set_collapse_rule(int n) {
  if (n >= 0 && n <= 6) collapse_rule_fn = rule_routine(n);
  return n;
}

// A pointer that matches no routine gives 0, the same answer as the rule that collapses nothing.
int get_collapse_rule() {
  for (int n = 0; n < 7; ++n)
    if (collapse_rule_fn == rule_routine(n)) return n;
  return 0;
}

int collapse_rule_dialog_id() {
  // The offset tells rule 0, which gives 100, from a pointer that matches nothing, which gives 0.
  for (int n = 0; n < 7; ++n)
    if (collapse_rule_fn == rule_routine(n)) return 100 + n;
  return 0;
}

// Prints the rule that would take effect, not just the one installed: the local n follows the
// fallbacks of auto-weighting and of the swappers, and the installed pointer is left alone.
void print_collapse_rule() {
  int n = get_collapse_rule();
  if (n == 1 && aw_on) n = 2;
  if (n == 4 && aw_on) n = 3;
  if ((n == 5 || n == 6) && swapper_without_move_reports()) n = 3;
  switch (n) {
    case 0:
      out_string("(not collapsing)");
      break;
    case 1:
      out_string("(when max. branch length = 0 )");
      break;
    case 2:
      out_string("(when anc. and desc. MP sets are equal)");
      break;
    case 3:
      out_string("(when min. branch length = 0");
      out_string(search_running ? " - trees may become longer!)" : ")");
      break;
    case 4:
      out_string("(with rule 4)");
      break;
    case 5:
      out_string("(with SPR)");
      break;
    default:
      out_string("(with TBR)");
      break;
  }
}

// ---- The collapse command ----

namespace {

// Names the installed rule itself, without the fallbacks that print_collapse_rule applies. The
// table is in internal order, so entry 1 carries the user's "rule 3".
void rule_line() {
  static const char* const lines[7] = {
      "Not collapsing unsupported branches",
      "Collapsing branches with no possible support (\"rule 3\")",
      "Collapsing branches when sets of ancestor and descendant are identical",
      "Collapsing branches if supported ambiguously (\"rule 1\")",
      "Collapsing branches under \"rule 4\"",
      "Collapsing trees with SPR",
      "Collapsing trees with TBR",
  };
  out_string(lines[get_collapse_rule()]);
  out_endline();
}

void temporary_line() {
  out_string(temp_collapse ? "C" : "Not c");
  out_string("ollapsing trees temporarily for consensus calculation");
  out_endline();
}

void auto_line() {
  out_string("Auto-collapse searches is ");
  out_string(auto_collapse_searches ? "ON" : "OFF");
  out_endline();
}

void install_rule(int n) {
  // Worked out before installing, because get_collapse_rule reads the pointer that
  // set_collapse_rule changes. Going from 3 to 1 changes the packing needs and gives up held
  // search data; going from 1 to 2 does not.
  const bool packing_changes =
      collapse_rule_needs_every_character(n) != collapse_rule_needs_every_character(get_collapse_rule());
  set_collapse_rule(n);
  if (packing_changes) ram_unlock_if_held(&search_lock);
}

}  // namespace

// Accepts either a single option character or a keyword that may be shortened. Both forms end by
// refreshing collapse_rule_number, except the brackets, which leave the rule untouched.
void cmd_collapse() {
  int c = peek_nonblank();
  if (c == '[' || c == ']') {
    next_nonblank();
    auto_collapse_searches = c == '[' ? 1 : 0;
    if (report_on) auto_line();
    return;
  }
  if (c == ';' || c == '+' || c == '-' || (c >= '0' && c <= '6')) {
    next_nonblank();
    if (c == ';') {
      rule_line();
      temporary_line();
      auto_line();
    } else if (c == '+' || c == '-') {
      temp_collapse = c == '+' ? 1 : 0;
      temporary_line();
    } else {
      // The digit is the internal number, so "3" installs collapse by minimum length, whereas the
      // words "rule 3" install internal rule 1.
      install_rule(c - '0');
      rule_line();
    }
    collapse_rule_number = get_collapse_rule();
    // The option character itself was the one more character.
    return;
  }
  read_name();
  std::string word = token;
  static const char* const keywords[] = {"rule", "spr",  "tbr",          "amb",           "none",
                                         "auto", "noauto", "tempcollapse", "notempcollapse"};
  int which = -1;
  // An empty word would compare equal to the first keyword over zero characters, so it must be
  // kept out of the loop.
  if (!word.empty())
    for (int i = 0; i < 9; ++i)
      if (std::strncmp(keywords[i], word.c_str(), word.size()) == 0) {
        which = i;
        break;
      }
  if (which < 0) err_abort("Unidentified string in collapse options:", word);
  switch (which) {
    case 0: {
      long long n = read_int();
      // Translates the user's numbers to internal ones: 1 to 3, 3 to 1, 4 to itself; anything else
      // is refused before a rule is installed.
      int rule = n == 1 ? 3 : n == 3 ? 1 : n == 4 ? 4 : -1;
      if (rule < 0) err_abort("Only rules for collapsing are rule 1, rule 3, and rule 4");
      install_rule(rule);
      rule_line();
      break;
    }
    case 1:
    case 2:
      install_rule(which == 1 ? 5 : 6);
      rule_line();
      break;
    case 3:
      install_rule(2);
      rule_line();
      break;
    case 4:
      install_rule(0);
      rule_line();
      break;
    case 5:
    case 6:
      auto_collapse_searches = which == 5 ? 1 : 0;
      auto_line();
      break;
    default:
      temp_collapse = which == 7 ? 1 : 0;
      temporary_line();
      break;
  }
  collapse_rule_number = get_collapse_rule();
  // The keyword form takes one more character from the input here, as the single-character form
  // did with its option.
  input_getc();
}
