// Comparing stored trees: the frame shared by every measure that compares
// each tree of a first list with each tree of a second list (one table row
// per tree of the first list, or the best value for an expression), and the
// command tcomp that dispatches to the measures.
#pragma once
#include <functional>
#include <vector>

// The trees and taxa of one comparison, each one byte per item: above 0 in
// the list. first and second have ntrees + 1 entries, excluded has
// node_slots + 1.
struct TreeLists {
  std::vector<signed char> first;
  std::vector<signed char> second;
  std::vector<signed char> excluded;
};

// Reads one tree list as the comparisons do: a "/" right away means all
// trees (the "/" is consumed); otherwise a list (all trees when it names
// none) and the "/" that may follow it.
std::vector<signed char> read_comparison_tree_list();
// The common syntax: first list, second list, then the excluded taxa as a
// taxon list (none when empty); read_taxa false leaves the taxa unread (all
// included).
void read_tree_lists(TreeLists& lists, bool read_taxa = true);
// Stops with "First tree list contains no trees!" or "Second tree list
// contains no trees!" when a list selects nothing.
void check_tree_lists(const TreeLists& lists);

// How the frame treats a measure.
struct ComparisonStyle {
  // Printed first, as one line (the caller's text holds its ":").
  const char* heading = "";
  // printf format of each row's title, with the tree number and the best
  // value of the row ("%i" then "%.3f").
  const char* row_title = "";
  // The best value is the largest (similarities), else the smallest.
  bool largest_is_best = false;
  // A tree is never compared with itself; otherwise it is when the two
  // lists make only one pair.
  bool never_self = false;
  const char* progress_text = "Comparing";
};

// The measure of one pair: tree numbers a (of the first list) and b, and the
// excluded taxa (one byte per taxon, above 0 excluded).
using PairMeasure = std::function<double(int a, int b, const signed char* excluded)>;

// Measures every pair of the lists, trees of the first list with trees of
// the second in tree order. print set: prints the heading and one row per
// tree of the first list over all stored trees (-1.0 where nothing was
// measured) with print_real_table, and returns 0. print clear: returns the
// best value over the pairs (1000.0 when smallest is best and no pair was
// measured, 0.0 when largest is best).
double compare_tree_lists(bool print, const TreeLists& lists, const ComparisonStyle& style,
                          const PairMeasure& measure);

// True when the group bit sets of two trees fit in the free arena (the
// group table's word count is set on the way).
bool compare_tree_memory_fits();

// The groups of stored tree m absent from stored tree n as a tree (out),
// found without group bit sets (for when they do not fit in memory): a
// group of m is absent unless a node of n that survives the collapse rule
// holds exactly its taxa. excluded: one byte per node slot.
void groups_absent_low_memory(int m, int n, int* out, signed char* excluded);

// The command tcomp.
void cmd_tcomp();
