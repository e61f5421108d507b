/*
 * Turns parent-vector trees into the taxon sets of their nodes, compares those sets, and builds
 * trees back from them. A set is a row of 64-bit words with one bit per taxon, so each comparison
 * runs word by word over sets of equal length. The free functions work out the sets on each call,
 * while TreeGroupCache works them out once per tree over the full taxon list and masks them with
 * the included taxa at query time. Its queries gather the groups of a tree in small hash tables
 * and look groups up by their words. In both, a group counts when it holds at least two of the
 * included taxa but fewer than the root does.
 */
#include "trees/taxon_sets.h"

#include <algorithm>
#include <bit>
#include <set>

#include "data/dataset.h"
#include "interp/tree_vectors.h"

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

}  // namespace

int set_count(const TaxonSet& s) {
  int c = 0;
  for (uint64_t w : s) c += std::popcount(w);
  return c;
}

bool set_empty(const TaxonSet& s) {
  for (uint64_t w : s)
    if (w) return false;
  return true;
}

// The loop runs over the words of a, so b must have at least as many; the same holds for the two
// tests that follow.
bool sets_meet(const TaxonSet& a, const TaxonSet& b) {
  for (size_t w = 0; w < a.size(); ++w)
    if (a[w] & b[w]) return true;
  return false;
}

// True when b lies within a; an empty b lies within any set.
bool set_contains(const TaxonSet& a, const TaxonSet& b) {
  for (size_t w = 0; w < a.size(); ++w)
    if (b[w] & ~a[w]) return false;
  return true;
}

// Two groups fit on one tree when they are disjoint or one lies within the other. {0,1} and {1,2}
// share 1 while 0 and 2 are each on one side only, so they conflict; {0,1} and {0,1,2} leave
// b_only alone set and do not.
bool groups_conflict(const TaxonSet& a, const TaxonSet& b) {
  bool shared = false, a_only = false, b_only = false;
  for (size_t w = 0; w < a.size(); ++w) {
    shared |= (a[w] & b[w]) != 0;
    a_only |= (a[w] & ~b[w]) != 0;
    b_only |= (b[w] & ~a[w]) != 0;
  }
  return shared && a_only && b_only;
}

// A parent of 0 marks a taxon that is not in the tree.
TaxonSet present_taxa(const int* tree, const TaxonSet& included) {
  TaxonSet s(at(taxon_set_words(ntax)), 0);
  for (int t = 0; t < ntax; ++t)
    if (tree[t] > 0 && set_has(included, t)) set_add(s, t);
  return s;
}

// The result is indexed by node number, with the root at ntax. Terminals that are absent or not
// included keep an empty set, so an internal node's set can be empty too.
std::vector<TaxonSet> node_taxon_sets(const int* tree, const TaxonSet& included) {
  const int n = tree_node_count(tree);
  const int words = taxon_set_words(ntax);
  // At least ntax + 1 entries, so that the root's can be read whatever node count the tree gives.
  std::vector<TaxonSet> sets(at(std::max(n, ntax + 1)), TaxonSet(at(words), 0));
  // Depths from the root, so that every node is added to its parent after
  // all of its own descendants were added to it.
  std::vector<int> depth(at(std::max(n, ntax + 1)), -1);
  depth[at(ntax)] = 0;
  std::vector<int> path;
  // Climbs until a node of known depth, then numbers the path on the way back. With ntax 4,
  // tree[0] = 5 and tree[5] = 4, the path is 0, 5; the root has depth 0, so 5 gets 1 and 0 gets 2.
  // Known depths are reused, so later climbs stop early.
  auto depth_of = [&](int v) {
    path.clear();
    while (v >= 0 && v < n && depth[at(v)] < 0) {
      path.push_back(v);
      const int p = tree[v];
      // A path of more than n steps means that the links run in a circle. The node at the cut gets
      // depth 1, and the loop below numbers the rest of the path from there.
      if (p < ntax || p >= n || path.size() > at(n)) {  // a damaged vector: hang it from the root
        depth[at(v)] = 1;
        path.pop_back();
        break;
      }
      v = p;
    }
    int d = v >= 0 && v < n ? depth[at(v)] : 0;
    for (auto it = path.rbegin(); it != path.rend(); ++it) depth[at(*it)] = ++d;
  };
  std::vector<int> order;
  for (int v = 0; v < n; ++v) {
    // The root already has its depth and no parent to pass its set to.
    if (v == ntax || (v < ntax && tree[v] <= 0)) continue;
    depth_of(v);
    order.push_back(v);
  }
  for (int t = 0; t < ntax; ++t)
    if (tree[t] > 0 && set_has(included, t)) set_add(sets[at(t)], t);
  // Deepest first: a node's set must be complete before it is merged into its parent.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return depth[at(a)] > depth[at(b)]; });
  for (int v : order) {
    const int p = tree[v];
    if (p < ntax || p >= n) continue;
    for (int w = 0; w < words; ++w) sets[at(p)][at(w)] |= sets[at(v)][at(w)];
  }
  return sets;
}

// Returns the groups sorted by their words and without repeats.
std::vector<TaxonSet> tree_groups_within(const int* tree, const TaxonSet& included) {
  const std::vector<TaxonSet> sets = node_taxon_sets(tree, included);
  const int n = tree_node_count(tree);
  const int all = set_count(sets[at(ntax)]);
  std::vector<TaxonSet> groups;
  for (int v = ntax + 1; v < n; ++v) {
    const int c = set_count(sets[at(v)]);
    // Sets of one taxon, and those equal to the root's, tell nothing about the grouping.
    if (c >= 2 && c < all) groups.push_back(sets[at(v)]);
  }
  std::sort(groups.begin(), groups.end());
  // Leaving taxa out can make nested nodes equal: without taxon 2, {0,1} and {0,1,2} are the same
  // group.
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return groups;
}

// Both sides of a conflict are dropped, however many lists hold either: from {0,1}, {1,2} and
// {3,4} only {3,4} is kept.
std::vector<TaxonSet> combinable_groups(const std::vector<std::vector<TaxonSet>>& lists) {
  std::vector<TaxonSet> all;
  for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<TaxonSet> kept;
  for (size_t i = 0; i < all.size(); ++i) {
    bool clash = false;
    for (size_t k = 0; k < all.size() && !clash; ++k) clash = k != i && groups_conflict(all[i], all[k]);
    if (!clash) kept.push_back(all[i]);
  }
  return kept;
}

// The groups must not conflict with each other, and out needs room for node_slots entries. With
// ntax 4, all taxa present and groups {0,1,2} and {0,1}, node 5 hangs from the root 4 and takes 0,
// 1 and 2; then node 6 hangs from 5 and takes 0 and 1.
void tree_from_groups(const std::vector<TaxonSet>& groups, const TaxonSet& present, int* out) {
  const int all = set_count(present);
  std::vector<const TaxonSet*> order;
  for (const TaxonSet& g : groups) {
    const int c = set_count(g);
    if (c >= 2 && c < all) order.push_back(&g);
  }
  // Larger groups first: every member of a group then hangs from the
  // smallest group placed so far that holds it, which is the new group's
  // parent.
  std::stable_sort(order.begin(), order.end(),
                   [](const TaxonSet* a, const TaxonSet* b) { return set_count(*a) > set_count(*b); });
  // Each group once: a second copy would be a node of one child. Copies of
  // a group need not be neighbours here (other groups of its size may lie
  // between them).
  std::set<TaxonSet> seen;
  std::vector<const TaxonSet*> placed;
  for (const TaxonSet* g : order)
    if (seen.insert(*g).second) placed.push_back(g);
  order.swap(placed);
  for (int v = 0; v < node_slots; ++v) out[v] = 0;
  for (int t = 0; t < ntax; ++t)
    if (set_has(present, t)) out[t] = ntax;
  int next = ntax + 1;
  for (const TaxonSet* g : order) {
    // When the node slots run out, the groups still to come, the smaller ones, are left out of the
    // tree.
    if (next >= node_slots) break;
    int first = -1;
    for (int t = 0; t < ntax; ++t)
      if (set_has(*g, t) && set_has(present, t)) {
        if (first < 0) {
          first = t;
          // The parent must be read before the member is moved to the new node, or the node would
          // become its own parent.
          out[next] = out[t];
        }
        out[t] = next;
      }
    // A group with no present taxon uses up no node number.
    if (first >= 0) {
      ++next;
    }
  }
  // The root's slot holds the number after the last node used; it is set before the renumbering.
  out[ntax] = next;
  renumber_internal_nodes(out, nullptr);
}

namespace {

// Equal rows give equal hashes, but not the other way round, so holds() compares the words as
// well.
uint64_t row_hash(const uint64_t* row, size_t words) {
  uint64_t h = 0x9e3779b97f4a7c15ull;
  for (size_t w = 0; w < words; ++w) {
    h ^= row[w] + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 0xbf58476d1ce4e5b9ull;
  }
  return h ^ (h >> 31);
}

}  // namespace

// Row 0 is the root and row r is node ntax + r, stored end to end. The sets and links are copied
// out, so later changes to the trees do not show here.
TreeGroupCache::TreeGroupCache(const std::vector<const int*>& trees) : words_(at(taxon_set_words(ntax))) {
  TaxonSet all(words_, 0);
  for (int t = 0; t < ntax; ++t) set_add(all, t);
  for (const int* tree : trees) {
    const std::vector<TaxonSet> sets = node_taxon_sets(tree, all);
    const int n = tree_node_count(tree);
    std::vector<uint64_t> rows;
    rows.insert(rows.end(), sets[at(ntax)].begin(), sets[at(ntax)].end());
    for (int v = ntax + 1; v < n; ++v) rows.insert(rows.end(), sets[at(v)].begin(), sets[at(v)].end());
    node_rows_.push_back(std::move(rows));
    const int row_count = std::max(n - ntax, 1);
    std::vector<int> taxon_parent(at(ntax), -1), row_parent(at(row_count), -1);
    std::vector<std::vector<int>> children(at(row_count));
    auto row_of = [&](int v) { return v == ntax ? 0 : v - ntax; };
    for (int t = 0; t < ntax; ++t)
      if (tree[t] >= ntax && tree[t] < n) {
        taxon_parent[at(t)] = row_of(tree[t]);
        // Children of both kinds share one list: a taxon t is stored as -1 - t, so taxon 3 becomes
        // -4, and internal nodes are their positive row numbers.
        children[at(row_of(tree[t]))].push_back(-1 - t);
      }
    for (int v = ntax + 1; v < n; ++v)
      if (tree[v] >= ntax && tree[v] < n) {
        row_parent[at(row_of(v))] = row_of(tree[v]);
        children[at(row_of(tree[v]))].push_back(row_of(v));
      }
    taxon_parent_.push_back(std::move(taxon_parent));
    row_parent_.push_back(std::move(row_parent));
    row_children_.push_back(std::move(children));
  }
}

// Finds the lowest node of tree k that holds the whole group, climbing from one member. The group
// fits when each child of that node lies wholly inside or wholly outside it, among included taxa.
// With children {0,1}, {2,3} and 4, the group {0,1,4} fits, but {0,2} does not, because {0,1}
// meets it and leaves 1 outside.
bool TreeGroupCache::compatible(size_t k, const uint64_t* group, const TaxonSet& included) const {
  const std::vector<uint64_t>& rows = node_rows_[k];
  int low = -1;
  for (size_t w = 0; w < words_ && low < 0; ++w)
    if (group[w]) low = static_cast<int>(w * 64) + std::countr_zero(group[w]);
  if (low < 0) return true;
  auto holds_group = [&](int r) {
    const uint64_t* row = rows.data() + at(r) * words_;
    for (size_t w = 0; w < words_; ++w)
      if (group[w] & ~row[w]) return false;
    return true;
  };
  int r = taxon_parent_[k][at(low)];
  while (r > 0 && !holds_group(r)) r = row_parent_[k][at(r)];
  if (r < 0) return true;  // the taxon is not in this tree
  for (int c : row_children_[k][at(r)]) {
    // A single taxon cannot be split, so it cannot conflict.
    if (c < 0) continue;
    const uint64_t* row = rows.data() + at(c) * words_;
    bool meets = false, outside = false;
    for (size_t w = 0; w < words_; ++w) {
      meets |= (row[w] & group[w]) != 0;
      outside |= (row[w] & included[w] & ~group[w]) != 0;
    }
    if (meets && outside) return false;
  }
  return true;
}

// The caller must have checked that the row is not there yet, and a slot must be free or the
// search for one would not end. The mask needs a table size that is a power of two.
void TreeGroupCache::add_row(Rows& rows, const uint64_t* row, uint64_t hash) const {
  const size_t mask = rows.slots.size() - 1;
  size_t slot = hash & mask;
  while (rows.slots[slot] >= 0) slot = (slot + 1) & mask;
  rows.slots[slot] = static_cast<int>(rows.hashes.size());
  rows.words.insert(rows.words.end(), row, row + words_);
  rows.hashes.push_back(hash);
}

bool TreeGroupCache::holds(const Rows& rows, const uint64_t* row, uint64_t hash) const {
  if (rows.slots.empty()) return false;
  const size_t mask = rows.slots.size() - 1;
  // Rows are never taken out of the table, so a free slot (-1) ends the search.
  for (size_t slot = hash & mask; rows.slots[slot] >= 0; slot = (slot + 1) & mask) {
    const size_t i = at(rows.slots[slot]);
    if (rows.hashes[i] == hash && std::equal(row, row + words_, rows.words.data() + i * words_)) return true;
  }
  return false;
}

// Refills rows with the distinct groups of tree k, whatever it held before. The work goes through
// scratch_, which calls on one cache share, so they must not run at the same time.
void TreeGroupCache::groups_of(size_t k, const TaxonSet& included, Rows& rows) const {
  const std::vector<uint64_t>& nodes = node_rows_[k];
  const size_t count = nodes.size() / words_;
  int all = 0;
  for (size_t w = 0; w < words_; ++w) all += std::popcount(nodes[w] & included[w]);
  // At least twice as many slots as nodes keeps some free: 10 rows give 32.
  size_t buckets = 16;
  while (buckets < 2 * count) buckets <<= 1;
  rows.words.clear();
  rows.hashes.clear();
  rows.slots.assign(buckets, -1);
  scratch_.resize(words_);
  // Starts after row 0, since the root is no group.
  for (size_t v = 1; v < count; ++v) {
    int c = 0;
    for (size_t w = 0; w < words_; ++w) {
      scratch_[w] = nodes[v * words_ + w] & included[w];
      c += std::popcount(scratch_[w]);
    }
    if (c < 2 || c >= all) continue;
    const uint64_t h = row_hash(scratch_.data(), words_);
    if (!holds(rows, scratch_.data(), h)) add_row(rows, scratch_.data(), h);
  }
}

// The groups found in every tree, in the node order of the first, not sorted; nothing when there
// are fewer than at_least.
std::vector<TaxonSet> TreeGroupCache::common_groups(const TaxonSet& included, int at_least) const {
  if (node_rows_.empty()) return {};
  Rows common, next;
  groups_of(0, included, common);
  for (size_t k = 1; k < node_rows_.size() && common.count() > 0; ++k) {
    // The count can only fall from tree to tree, so a shortfall here is final.
    if (static_cast<int>(common.count()) < at_least) return {};
    groups_of(k, included, next);
    // Survivors move to the front; the index of common is not used again.
    size_t kept = 0;
    for (size_t i = 0; i < common.count(); ++i) {
      const uint64_t* row = common.words.data() + i * words_;
      if (!holds(next, row, common.hashes[i])) continue;
      // kept never passes i, so no row still to be checked is overwritten. If the second of three
      // groups is missing, the third moves to place 1.
      if (kept != i) {
        std::copy(row, row + words_, common.words.data() + kept * words_);
        common.hashes[kept] = common.hashes[i];
      }
      ++kept;
    }
    common.hashes.resize(kept);
    common.words.resize(kept * words_);
  }
  if (static_cast<int>(common.count()) < at_least) return {};
  std::vector<TaxonSet> out;
  for (size_t i = 0; i < common.count(); ++i)
    out.emplace_back(common.words.begin() + static_cast<std::ptrdiff_t>(i * words_),
                     common.words.begin() + static_cast<std::ptrdiff_t>((i + 1) * words_));
  return out;
}

std::vector<TaxonSet> TreeGroupCache::combinable_groups(const TaxonSet& included) const {
  // The distinct groups of all trees; a group stays when it conflicts with
  // no group of any tree. Only the trees that lack a group can conflict
  // with it, and it is checked tree by tree until a conflict.
  std::vector<Rows> per_tree(node_rows_.size());
  Rows all;
  size_t total = 0;
  for (size_t k = 0; k < node_rows_.size(); ++k) {
    groups_of(k, included, per_tree[k]);
    total += per_tree[k].count();
  }
  // Sized for the total before repeats are removed, so the table stays at most half full.
  size_t buckets = 16;
  while (buckets < 2 * total) buckets <<= 1;
  all.slots.assign(buckets, -1);
  for (const Rows& rows : per_tree)
    for (size_t i = 0; i < rows.count(); ++i) {
      const uint64_t* row = rows.words.data() + i * words_;
      if (!holds(all, row, rows.hashes[i])) add_row(all, row, rows.hashes[i]);
    }
  std::vector<TaxonSet> kept;
  for (size_t i = 0; i < all.count(); ++i) {
    const uint64_t* g = all.words.data() + i * words_;
    bool clash = false;
    // The lookup comes first because it is cheaper and settles the case: a tree that has the group
    // cannot conflict with it.
    for (size_t k = 0; k < per_tree.size() && !clash; ++k)
      clash = !holds(per_tree[k], g, all.hashes[i]) && !compatible(k, g, included);
    if (!clash) kept.emplace_back(g, g + words_);
  }
  // Puts the result in word order, as the free function of this name does.
  std::sort(kept.begin(), kept.end());
  return kept;
}

bool TreeGroupCache::same_groups(const TaxonSet& included) const {
  if (node_rows_.size() < 2) return true;
  Rows first, other;
  groups_of(0, included, first);
  for (size_t k = 1; k < node_rows_.size(); ++k) {
    groups_of(k, included, other);
    // The rows are distinct within each tree, so with equal counts it is enough to find every
    // group of the first tree in the other.
    if (other.count() != first.count()) return false;
    for (size_t i = 0; i < first.count(); ++i)
      if (!holds(other, first.words.data() + i * words_, first.hashes[i])) return false;
  }
  return true;
}
