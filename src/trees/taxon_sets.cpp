#include "trees/taxon_sets.h"

#include <algorithm>
#include <bit>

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

bool sets_meet(const TaxonSet& a, const TaxonSet& b) {
  for (size_t w = 0; w < a.size(); ++w)
    if (a[w] & b[w]) return true;
  return false;
}

bool set_contains(const TaxonSet& a, const TaxonSet& b) {
  for (size_t w = 0; w < a.size(); ++w)
    if (b[w] & ~a[w]) return false;
  return true;
}

bool groups_conflict(const TaxonSet& a, const TaxonSet& b) {
  bool shared = false, a_only = false, b_only = false;
  for (size_t w = 0; w < a.size(); ++w) {
    shared |= (a[w] & b[w]) != 0;
    a_only |= (a[w] & ~b[w]) != 0;
    b_only |= (b[w] & ~a[w]) != 0;
  }
  return shared && a_only && b_only;
}

TaxonSet present_taxa(const int* tree, const TaxonSet& included) {
  TaxonSet s(at(taxon_set_words(ntax)), 0);
  for (int t = 0; t < ntax; ++t)
    if (tree[t] > 0 && set_has(included, t)) set_add(s, t);
  return s;
}

std::vector<TaxonSet> node_taxon_sets(const int* tree, const TaxonSet& included) {
  const int n = tree_node_count(tree);
  const int words = taxon_set_words(ntax);
  std::vector<TaxonSet> sets(at(std::max(n, ntax + 1)), TaxonSet(at(words), 0));
  // Depths from the root, so that every node is added to its parent after
  // all of its own descendants were added to it.
  std::vector<int> depth(at(std::max(n, ntax + 1)), -1);
  depth[at(ntax)] = 0;
  std::vector<int> path;
  auto depth_of = [&](int v) {
    path.clear();
    while (v >= 0 && v < n && depth[at(v)] < 0) {
      path.push_back(v);
      const int p = tree[v];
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
    if (v == ntax || (v < ntax && tree[v] <= 0)) continue;
    depth_of(v);
    order.push_back(v);
  }
  for (int t = 0; t < ntax; ++t)
    if (tree[t] > 0 && set_has(included, t)) set_add(sets[at(t)], t);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return depth[at(a)] > depth[at(b)]; });
  for (int v : order) {
    const int p = tree[v];
    if (p < ntax || p >= n) continue;
    for (int w = 0; w < words; ++w) sets[at(p)][at(w)] |= sets[at(v)][at(w)];
  }
  return sets;
}

std::vector<TaxonSet> tree_groups_within(const int* tree, const TaxonSet& included) {
  const std::vector<TaxonSet> sets = node_taxon_sets(tree, included);
  const int n = tree_node_count(tree);
  const int all = set_count(sets[at(ntax)]);
  std::vector<TaxonSet> groups;
  for (int v = ntax + 1; v < n; ++v) {
    const int c = set_count(sets[at(v)]);
    if (c >= 2 && c < all) groups.push_back(sets[at(v)]);
  }
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return groups;
}

std::vector<TaxonSet> common_groups(const std::vector<const int*>& trees, const TaxonSet& included, int at_least) {
  std::vector<TaxonSet> common;
  bool first = true;
  for (const int* tree : trees) {
    std::vector<TaxonSet> groups = tree_groups_within(tree, included);
    if (first) {
      common = std::move(groups);
      first = false;
    } else {
      std::vector<TaxonSet> kept;
      std::set_intersection(common.begin(), common.end(), groups.begin(), groups.end(), std::back_inserter(kept));
      common = std::move(kept);
    }
    if (static_cast<int>(common.size()) < at_least) return {};
  }
  return common;
}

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
  order.erase(std::unique(order.begin(), order.end(), [](const TaxonSet* a, const TaxonSet* b) { return *a == *b; }),
              order.end());
  for (int v = 0; v < node_slots; ++v) out[v] = 0;
  for (int t = 0; t < ntax; ++t)
    if (set_has(present, t)) out[t] = ntax;
  int next = ntax + 1;
  for (const TaxonSet* g : order) {
    if (next >= node_slots) break;
    int first = -1;
    for (int t = 0; t < ntax; ++t)
      if (set_has(*g, t) && set_has(present, t)) {
        if (first < 0) {
          first = t;
          out[next] = out[t];
        }
        out[t] = next;
      }
    if (first >= 0) {
      ++next;
    }
  }
  out[ntax] = next;
  renumber_internal_nodes(out, nullptr);
}
