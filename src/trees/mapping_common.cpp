/*
 * Gives the character reports their list reading, their comparisons of state sets and ranges, and
 * their lookup of cells affected by ambiguous homology. ReportSwitches copies global settings when
 * made and writes them back when destroyed, so a report can change them in between. The cells must
 * be filled, as reconstruct_tree_sets does, before changes_on_branch reads them; it takes the
 * node's set through report_cell and compares it with the ancestor's through sets_disjoint.
 */
#include "trees/mapping_common.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "data/alphabets.h"
#include "data/continuous.h"
#include "data/link_tables.h"
#include "data/tree_tag_store.h"
#include "data/weighting_state.h"
#include "engine/char_scoring.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "trees/state_labels.h"

std::vector<signed char> read_all_or_listed(int n, const char* kind, char* const* names) {
  // The slot beyond the items keeps the vector nonempty even when n is 0 or less; count_selected
  // leaves that last slot out.
  std::vector<signed char> flags(static_cast<size_t>(n > 0 ? n : 0) + 1, 0);
  if (parse_list(flags.data(), n, kind, names) == 0)
    for (int i = 0; i < n; ++i) flags[static_cast<size_t>(i)] = 1;
  return flags;
}

int count_selected(const std::vector<signed char>& flags) {
  int k = 0;
  for (size_t i = 0; i + 1 < flags.size(); ++i) k += flags[i] > 0;
  return k;
}

ReportSwitches::ReportSwitches() : kimp_(kimp_on), xkimp_(xkimp_on), multiline_(multiline_labels) {}

ReportSwitches::~ReportSwitches() {
  restore_activity();
  kimp_on = kimp_;
  xkimp_on = xkimp_;
  multiline_labels = multiline_;
}

void ReportSwitches::activate_only(const std::vector<signed char>& chars) {
  // The activity is saved only when no copy is held, so a second call in a row does not overwrite
  // the saved activity with the first call's selection.
  if (active_.empty()) {
    active_.resize(static_cast<size_t>(nchar));
    for (int c = 0; c < nchar; ++c) active_[static_cast<size_t>(c)] = char_records[c].active;
  }
  for (int c = 0; c < nchar; ++c)
    char_records[c].active = chars[static_cast<size_t>(c)] > 0 && char_records[c].char_type != type_landmark;
}

void ReportSwitches::restore_activity() {
  for (size_t c = 0; c < active_.size() && static_cast<int>(c) < nchar; ++c) char_records[c].active = active_[c];
  // An empty copy makes the next activate_only save the activity afresh.
  active_.clear();
}

void reconstruct_tree_sets(const int* tree) {
  const unsigned char xkimp = xkimp_on;
  xkimp_on = 0;
  // A destructor puts the switch back even if the scoring or the reconstruction is left by an
  // exception.
  struct Restore {
    unsigned char value;
    ~Restore() { xkimp_on = value; }
  } restore{xkimp};
  score_chars(tree);
  reconstruct_chars(tree);
}

bool node_in_tree(const int* tree, int node) {
  const int n = tree_node_count(tree);
  if (node < 0 || node >= n) return false;
  // The root has no ancestor to record, so a zero entry means absence only for the other nodes.
  return node == ntax || tree[node] != 0;
}

int64_t range_gap(uint32_t a, uint32_t b) {
  // Ranges 3-5 and 9-12 give 9 - 5 = 4; ranges that meet at an end give 0.
  const int64_t a_lo = cont_low(a), a_hi = cont_high(a), b_lo = cont_low(b), b_hi = cont_high(b);
  if (a_hi < b_lo) return b_lo - a_hi;
  if (b_hi < a_lo) return a_lo - b_hi;
  return 0;
}

int set_distance(uint32_t a, uint32_t b) {
  // An empty set counts as distance 0, which also keeps the bit scans below off a zero word. For
  // {0, 1} against {4} the pairs give 4 and 3, so the result is 3.
  if (!a || !b || (a & b)) return 0;
  const int a_lo = std::countr_zero(a), a_hi = 31 - std::countl_zero(a);
  const int b_lo = std::countr_zero(b), b_hi = 31 - std::countl_zero(b);
  int best = 32;
  // At most 32 states on each side: every pair is cheap enough.
  for (int s = a_lo; s <= a_hi; ++s) {
    if (!(a & (1u << s))) continue;
    for (int t = b_lo; t <= b_hi; ++t)
      if (b & (1u << t)) best = std::min(best, s > t ? s - t : t - s);
  }
  return best;
}

bool sets_disjoint(int c, uint32_t node_set, uint32_t ancestor_set) {
  if (char_records[c].is_continuous) return range_gap(node_set, ancestor_set) != 0;
  // An empty set shares no state with any other and so counts as disjoint here, although
  // set_distance gives 0 for it.
  return (node_set & ancestor_set) == 0;
}

std::string state_set_text(int c, uint32_t cell) {
  char text[states_text_size];
  states_to_text(c, cell, text);
  return text;
}

int64_t homology_terminal_states(int c, int terminal, int parent) {
  if (terminal < 0 || terminal >= ntax) return -1;
  return homology_terminal_states_source(c, terminal, parent);
}

bool is_homology_char(int c) { return homology_char_source(c); }

std::string homology_assignment_text(int c, int node, int parent) {
  if (node < 0 || parent < 0) return {};
  return homology_assignment_source(c, node, parent);
}

std::vector<std::pair<int, int>> homology_pairs(int c, int node, int parent) {
  if (node < 0 || parent < 0) return {};
  return homology_pairs_source(c, node, parent);
}

uint32_t report_cell(int c, int node, int parent) {
  const int64_t states = homology_terminal_states(c, node, parent);
  // The signed 64-bit result has room for a full 32-bit set beside the negative answer, which
  // falls back on the stored cell.
  return states >= 0 ? static_cast<uint32_t>(states) : get_cell(node, c);
}

bool changes_on_branch(int c, int node, int ancestor) {
  const uint32_t n = report_cell(c, node, ancestor), a = get_cell(ancestor, c);
  if (!sets_disjoint(c, n, a)) return false;
  // Only the node is tested: an inapplicable ancestor above an applicable node still counts as a
  // change.
  if (char_in_complex(c) && (n & inapplicable_bit())) return false;
  return true;
}

