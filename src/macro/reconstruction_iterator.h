// `iterrecs`: runs a body once for each most parsimonious reconstruction of
// one discrete character on one tree.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "macro/iterator_state.h"

// How the bodies of iterrecs and iternucrecs are written (up to "endrecs").
extern const BodySyntax reconstruction_body;

// The cost of a change from state a to state b of character c (its
// Sankoff costs, |a - b| for additive, 1 for different nonadditive states).
int state_change_cost(int c, int a, int b);
// Every most parsimonious reconstruction of character c on the tree, with
// the terminals' states (a missing terminal takes its parent's state; a
// polymorphic one each of its states of least change from its parent's):
// one state per node, -1 for terminals absent from the tree. visit returns
// false to stop. Needs the tree's final sets in the internal rows. Returns
// the reconstructions' cost.
int for_each_full_reconstruction(const int* tree, int c,
                                 const std::function<bool(const std::vector<int>&)>& visit);

// The reconstructions of character c under per-node masks of allowed states
// (all bits: free): the least cost is the least under those restrictions.
// Node-by-state cost tables, so that forced and forbidden states, and the
// random resolutions, can be computed again after every change.
class ForcedReconstructions {
 public:
  ForcedReconstructions(const int* tree, int c);
  void set_mask(int node, uint32_t allowed) { mask_[static_cast<size_t>(node)] = allowed; }
  uint32_t all_states() const { return all_; }
  // Computes the sets under the masks; returns the least cost.
  int compute();
  // Every reconstruction, as for_each_full_reconstruction lists them.
  void enumerate(const std::function<bool(const std::vector<int>&)>& visit);
  // One reconstruction made by forcing, one node at a time, a state drawn at
  // random among those the node can take (the masks given are kept).
  std::vector<int> random_resolution();

 private:
  void assign(size_t depth, int cost, const std::function<bool(const std::vector<int>&)>& visit, bool& go_on);
  int change(int a, int b) const;

  const int* tree_;
  int c_, n_, states_;
  uint32_t all_;
  std::vector<int> order_, internal_count_;
  std::vector<std::vector<int>> children_;
  std::vector<uint32_t> mask_, observed_, down_, final_;
  std::vector<std::vector<int>> cost_;
  std::vector<int> assigned_;
  int least_ = 0;
};

// The reconstructions of a continuous character c (values in thousandths):
// every node takes an end of the range of values it has in most
// parsimonious reconstructions (or values step apart within it), or its
// parent's value when that is optimal; missing terminals take their
// parent's value. Nodes may be forced to a value.
class ContinuousReconstructions {
 public:
  ContinuousReconstructions(const int* tree, int c, int step);
  void force(int node, int value) { forced_[static_cast<size_t>(node)] = value; }
  void free_all();
  // The least cost (in thousandths) under the forced values.
  int compute();
  void enumerate(const std::function<bool(const std::vector<int>&)>& visit);
  std::vector<int> random_resolution();
  // The range of values of the node in most parsimonious reconstructions.
  int low(int node) const { return final_lo_[static_cast<size_t>(node)]; }
  int high(int node) const { return final_hi_[static_cast<size_t>(node)]; }

 private:
  struct Range {
    int lo, hi;
  };
  static bool merge(const std::vector<Range>& parts, Range& out, int& cost);
  void assign(size_t depth, int cost, const std::function<bool(const std::vector<int>&)>& visit, bool& go_on);

  const int* tree_;
  int n_, step_;
  std::vector<int> order_;
  std::vector<std::vector<int>> children_;
  std::vector<int> forced_;  // -1: free
  std::vector<Range> own_;   // terminals' observed ranges
  std::vector<char> known_;  // terminals with a value
  std::vector<Range> down_, up_;
  std::vector<char> down_free_, up_free_;
  std::vector<int> final_lo_, final_hi_, assigned_;
  int least_ = 0;
};
