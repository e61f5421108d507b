// Clade moves for the swappers that score every moved tree whole (landmark
// characters, complexes weighted individually). They work on a tree's
// parent vector in the packed numbering: its own child lists, each move
// built on a copy, and the constraint test of the moved tree.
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

// out := base with the clade at x clipped, rerooted at r (x: as it is) and
// joined on the branch above t; path is scratch.
void move_clade_on_copy(const OwnChildren& kids, const int* base, int* out, int x, int r, int t,
                        std::vector<int>& path);

// Whether a moved tree keeps the groups the search enforces (its own words
// over the whole tree: the engine's join tests need a clip state that these
// swappers do not keep).
bool moved_tree_keeps_constraints(int* moved);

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
