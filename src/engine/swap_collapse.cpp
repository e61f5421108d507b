// Swap-collapsing: the tree is swapped with every move within the keep
// bound handed to the swap-collapsing hook, which clears the marks of the
// groups that a move breaks; what stays marked is supported.
#include "engine/swap_collapse.h"

#include <vector>

#include "data/dataset.h"
#include "engine/collapse.h"
#include "engine/optimisation.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/errors.h"
#include "search/child_arrays.h"
#include "search/search_state.h"

// Works in packed numbering between pack_tree and unpack_tree. The results gather in survives,
// which the globals expose to the swapper's hook, and reach marks only at the end.
void swap_collapse(SwapperFn swapper, int* tree, int* marks, const signed char* excluded) {
  if (!search_lock) err_abort("Internal error: called swap-collapsing without having assigned memory!");
  std::vector<int> survives(static_cast<size_t>(packed_nodes) + 1, 1);
  std::vector<signed char> packed_excluded(static_cast<size_t>(packed_ntax) + 1, 0);
  std::vector<int> count(static_cast<size_t>(packed_nodes) + 1, 0);
  // Put back on every exit what the run changes.
  struct Scope {
    const signed char* excluded_before = collapse_excluded_taxa;
    int* marks_before = swap_collapse_marks;
    double bound_before = keep_bound;
    // Scope is declared after the vectors, so this runs before they are freed and the globals are
    // not left pointing at them.
    ~Scope() {
      swap_collapse_mode = 0;
      swap_collapse_marks = marks_before;
      collapse_excluded_taxa = excluded_before;
      keep_bound = bound_before;
    }
  } scope;
  pack_tree(tree);
  swap_collapse_mode = 1;
  swap_collapse_marks = survives.data();
  if (excluded) {
    for (int t = 0; t < ntax; ++t) {
      // Without a map both numberings agree; taxa that map outside the packed range are skipped.
      const int p = full_to_packed ? full_to_packed[t] : t;
      if (p >= 0 && p < packed_ntax) packed_excluded[static_cast<size_t>(p)] = excluded[t] > 0 ? 1 : 0;
    }
    build_child_arrays(tree);
    const int n = list_internal_nodes(tree, node_list);
    for (int t = 0; t < packed_ntax; ++t) count[static_cast<size_t>(t)] = packed_excluded[static_cast<size_t>(t)] ? 0 : 1;
    // Backwards, so that children are counted before their parent. An internal node's count is how
    // many of its two sides hold included taxa: an included tip beside a wholly excluded clade
    // gives 1 + 0 = 1.
    for (int i = n - 1; i >= 0; --i) {
      const int x = node_list[i];
      count[static_cast<size_t>(x)] =
          (count[static_cast<size_t>(first_child[x])] > 0) + (count[static_cast<size_t>(second_child[x])] > 0);
    }
    collapse_excluded_taxa = packed_excluded.data();
  } else {
    collapse_excluded_taxa = nullptr;
  }
  for (int i = 0; i < packed_nodes; ++i) marks[i] = 1;
  // With a score of 100 and subopt 3 the bound becomes 103; otherwise the caller's bound stands.
  if (subopt > 0) keep_bound = score_tree(tree, 1) + subopt;
  swapper(tree, 0, 1);
  if (excluded) {
    // A group that only lost excluded taxa stands for its included child.
    build_child_arrays(tree);
    const int n = list_internal_nodes(tree, node_list);
    for (int i = n - 1; i >= 0; --i) {
      const int x = node_list[i];
      // A count of 2 means included taxa on both sides, so that break is real and stays.
      if (x == packed_ntax || survives[static_cast<size_t>(x)] || count[static_cast<size_t>(x)] > 1) continue;
      const int a = first_child[x], b = second_child[x];
      // Children come first, so a rescued mark can pass up through several such nodes.
      if ((a > packed_ntax && survives[static_cast<size_t>(a)]) || (b > packed_ntax && survives[static_cast<size_t>(b)]))
        survives[static_cast<size_t>(x)] = 1;
    }
  }
  // Tips and the root keep the 1 set before the swap.
  for (int x = packed_ntax + 1; x < packed_nodes; ++x) marks[x] = survives[static_cast<size_t>(x)];
  swap_collapse_mode = 0;
  unpack_tree(tree, marks);
}
