// Groups of stored trees as bit sets over the taxa, for the pruning
// commands: the groups of a tree restricted to a set of included taxa, the
// conflict test, the combinable components of group lists, the tree that a
// list of compatible groups describes, and a cache of the node sets of
// several trees that finds their common (or combinable) groups over any set
// of included taxa by masking.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

using TaxonSet = std::vector<uint64_t>;

inline int taxon_set_words(int taxa) { return (taxa + 63) / 64; }
inline bool set_has(const TaxonSet& s, int t) { return (s[static_cast<size_t>(t) / 64] >> (t % 64)) & 1u; }
inline void set_add(TaxonSet& s, int t) { s[static_cast<size_t>(t) / 64] |= uint64_t{1} << (t % 64); }
inline void set_remove(TaxonSet& s, int t) { s[static_cast<size_t>(t) / 64] &= ~(uint64_t{1} << (t % 64)); }
int set_count(const TaxonSet& s);
bool set_empty(const TaxonSet& s);
// The two sets share a taxon.
bool sets_meet(const TaxonSet& a, const TaxonSet& b);
// a holds every member of b.
bool set_contains(const TaxonSet& a, const TaxonSet& b);
// The two groups share a taxon and each has a taxon the other lacks.
bool groups_conflict(const TaxonSet& a, const TaxonSet& b);

// The taxa of the tree (ntax terminals, parent 0 = absent) that are flagged
// in included.
TaxonSet present_taxa(const int* tree, const TaxonSet& included);
// The included taxa below every node of the tree (one set per node below its
// node count; absent taxa and nodes beyond the tree hold none).
std::vector<TaxonSet> node_taxon_sets(const int* tree, const TaxonSet& included);
// The distinct groups of the tree over the included taxa that hold at least
// 2 of them and not all of the tree's included taxa, sorted.
std::vector<TaxonSet> tree_groups_within(const int* tree, const TaxonSet& included);
// The groups of any of the lists that conflict with no group of any list.
std::vector<TaxonSet> combinable_groups(const std::vector<std::vector<TaxonSet>>& lists);
// Writes the tree of compatible groups over the taxa in present (every other
// taxon absent) into out (node_slots entries), canonically numbered; groups
// equal to the whole of present or with fewer than 2 taxa are skipped.
void tree_from_groups(const std::vector<TaxonSet>& groups, const TaxonSet& present, int* out);

// The taxon sets of every internal node of a list of trees, computed once,
// so that the groups of the trees over many different sets of included
// taxa are found by masking alone.
class TreeGroupCache {
 public:
  explicit TreeGroupCache(const std::vector<const int*>& trees);
  // The groups (as tree_groups_within) held by every cached tree; when
  // fewer than at_least remain after some tree the scan stops and an empty
  // list is returned (at_least 0: never).
  std::vector<TaxonSet> common_groups(const TaxonSet& included, int at_least) const;
  // The groups of the combinable-component consensus of the cached trees.
  std::vector<TaxonSet> combinable_groups(const TaxonSet& included) const;
  // Every tree has the same groups over the included taxa (the trees pruned
  // to them have one topology, polytomies included).
  bool same_groups(const TaxonSet& included) const;

 private:
  // Rows of groups with their hashes and an open-addressing index.
  struct Rows {
    std::vector<uint64_t> words;
    std::vector<uint64_t> hashes;
    std::vector<int> slots;
    size_t count() const { return hashes.size(); }
  };
  // The distinct groups of tree k over the included taxa, indexed.
  void groups_of(size_t k, const TaxonSet& included, Rows& rows) const;
  bool holds(const Rows& rows, const uint64_t* row, uint64_t hash) const;
  void add_row(Rows& rows, const uint64_t* row, uint64_t hash) const;
  // The group (within the included taxa) conflicts with no group of tree k:
  // it is a union of children of the smallest node that holds it.
  bool compatible(size_t k, const uint64_t* group, const TaxonSet& included) const;
  size_t words_;
  std::vector<std::vector<uint64_t>> node_rows_;  // per tree: root first, then every internal node
  // Per tree, in row numbering (root 0, node v > ntax at v - ntax): the row
  // of each taxon's parent (-1 when absent), each row's parent row and its
  // children (terminals as -1 - taxon).
  std::vector<std::vector<int>> taxon_parent_;
  std::vector<std::vector<int>> row_parent_;
  std::vector<std::vector<std::vector<int>>> row_children_;
  mutable std::vector<uint64_t> scratch_;
};
