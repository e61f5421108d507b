// Child lists of a tree of one's own, for the scorers and swappers that work
// on whole trees (landmark characters, complexes weighted individually) and
// so leave the search's shared child arrays alone: the two children of every
// node of a parent vector in the packed numbering, and the shared lists
// pointed at a store of the caller's while a given tree is scored.
#pragma once
#include <cstddef>
#include <vector>

struct OwnChildren {
  std::vector<int> a, b;  // the two children of every internal node (-1 none)

  void build(const int* tree);
  int first(int x) const { return a[static_cast<std::size_t>(x)]; }
  // The child of x that is not child.
  int sister(int x, int child) const;
  // The nodes of the clade at x, x first.
  void list_clade(int x, std::vector<int>& nodes) const;
};

// A packed tree in the full numbering, with child lists of its own that
// stand in for the shared ones while the object lives: the scorers of given
// trees build those lists, which the engine's passes of the search also use.
// Each caller keeps its own store between calls, so scoring allocates only
// when trees grow.
struct GivenTreeStore {
  std::vector<int> tree, first, next, list, counts;
};
class GivenTreeLists {
 public:
  GivenTreeLists(GivenTreeStore& store, const int* packed_tree);
  ~GivenTreeLists();
  GivenTreeLists(const GivenTreeLists&) = delete;
  GivenTreeLists& operator=(const GivenTreeLists&) = delete;
  int* tree() { return store_.tree.data(); }

 private:
  GivenTreeStore& store_;
  int *kept_first_, *kept_next_, *kept_list_, *kept_counts_;
};
