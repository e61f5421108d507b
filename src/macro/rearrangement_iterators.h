// Rearrangement iterators: every SPR or TBR rearrangement of a stored tree,
// in a fixed order, handed to a body that may accept one (and go on
// swapping from it) or end the cycle; and the copying of trees between
// buffer slots.
#pragma once
#include <functional>
#include <vector>

struct SwapMove {
  int clip = -1;    // the node clipped
  int reroot = -1;  // the node on whose branch the clipped subtree is rerooted
  int dest = -1;    // the node on whose branch it is reattached
};

// What the body made of one rearrangement.
struct SwapAnswer {
  bool accept = false;       // resetswap: go on swapping from it
  bool end = false;          // endswap: the cycle ends
  bool interrupted = false;  // a stop request: the cycle ends at once
};

// One cycle of rearrangements of a tree. visit receives the rearranged tree
// (written into out, canonically numbered) for every move that changes the
// tree as last accepted. The cycle ends after a full pass over the clip
// nodes without an accepted move. Returns false when interrupted.
class SwapCycle {
 public:
  SwapCycle(const int* tree, bool tbr, bool move_outgroup);
  bool run(int* out, const std::function<SwapAnswer(const SwapMove&)>& visit);
  // The tree with every accepted rearrangement applied (not renumbered).
  const std::vector<int>& base() const { return base_; }
  int swap_count() const { return swap_count_; }
  int max_swap_count() const { return max_swap_count_; }
  int node_count() const { return base_[static_cast<size_t>(ntax_)]; }
  // Writes the base tree with the move applied into out (out may be the
  // base itself, which then keeps its numbering).
  void apply(int* out, const SwapMove& move) const;

 private:
  void rebuild_lists();
  std::vector<int> children_of(const int* tree, int v) const;
  void reroot_clipped(int* tree, int x, int c) const;
  std::vector<int> subtree_bfs(int c) const;
  std::vector<int> destinations(int c) const;

  int ntax_;
  bool tbr_, move_outgroup_;
  std::vector<int> base_, last_, first_, sister_, child_count_;
  int swap_count_ = -1, max_swap_count_ = 0;
};
