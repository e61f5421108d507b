// What the character-mapping reports share: reading the tree and character
// lists, the node-label table and texts of links/report_texts.h, the
// switches they change for a reconstruction put back by a scope guard, and
// the comparison of the sets of a node and its ancestor.
#pragma once
#include "links/complexes.h"
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.h"
#include "interp/settings.h"
#include "links/homology_sources.h"
#include "links/report_texts.h"

// Flags of the listed items (n of them); every item when the list names none.
std::vector<signed char> read_all_or_listed(int n, const char* kind, char* const* names);
inline std::vector<signed char> read_tree_selection() { return read_all_or_listed(ntrees, "tree", nullptr); }
inline std::vector<signed char> read_char_selection() { return read_all_or_listed(nchar, "character", char_names); }
// The number of the selected items.
int count_selected(const std::vector<signed char>& flags);

// Puts float_precision back when a table needs a fixed number of decimals.
struct PrecisionGuard {
  int kept = float_precision;
  ~PrecisionGuard() { float_precision = kept; }
};

// The weighting switches, the activity of the characters and the multi-line
// setting as they were when the object was made; they are put back when it
// goes, also when a command is abandoned.
class ReportSwitches {
 public:
  ReportSwitches();
  ~ReportSwitches();
  ReportSwitches(const ReportSwitches&) = delete;
  ReportSwitches& operator=(const ReportSwitches&) = delete;
  // Leaves only the flagged characters active (landmark characters never).
  void activate_only(const std::vector<signed char>& chars);
  void restore_activity();

 private:
  unsigned char kimp_, xkimp_;
  int multiline_;
  std::vector<unsigned char> active_;
};

// Final sets of every active character on the tree in the internal rows
// (down-pass then up-pass), with extended implied weighting off.
void reconstruct_tree_sets(const int* tree);

// The tree's node count and whether a node is in it (the root counts).
bool node_in_tree(const int* tree, int node);

// The gap between two ranges (0 when they overlap).
int64_t range_gap(uint32_t a, uint32_t b);
// The least number of one-state shifts that make two sets meet.
int set_distance(uint32_t a, uint32_t b);
// Whether the character changes between a node's set and its ancestor's:
// discrete sets that share no state, ranges that do not overlap.
bool sets_disjoint(int c, uint32_t node_set, uint32_t ancestor_set);

// The text of a state set as the diagrams show it (states_to_text).
std::string state_set_text(int c, uint32_t cell);

// Whether the character changes on the branch below the node: the sets share
// no state (ranges do not overlap), except that a member of a complex whose
// set at the node holds the inapplicable state does not change.
bool changes_on_branch(int c, int node, int ancestor);
// Characters of ambiguous homology, read through the sources the links set
// (links/homology_sources.h): the states of a terminal as the
// reconstruction of its complex reads them, -1 for other characters and
// for internal nodes; the homologizations at a node.
int64_t homology_terminal_states(int c, int terminal, int parent);
std::vector<std::pair<int, int>> homology_pairs(int c, int node, int parent);
// Whether character c belongs to a recoded set of ambiguous homology.
bool is_homology_char(int c);
std::string homology_assignment_text(int c, int node, int parent);
// The cell of character c at a node as the branch reports read it.
uint32_t report_cell(int c, int node, int parent);
// refuse_with_links (links/complexes.h) stops the command while character
// links are in effect.
