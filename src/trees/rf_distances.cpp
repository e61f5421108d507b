#include "trees/rf_distances.h"

#include <algorithm>
#include <string>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/progress.h"
#include "interp/tree_vectors.h"
#include "trees/tree_comparison.h"

namespace {

uint64_t splitmix64(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The fixed key of a taxon (the same in every run, so that results never
// depend on the order in which trees are compared).
SplitFingerprint taxon_key(int t) {
  const uint64_t u = static_cast<uint64_t>(t);
  return {splitmix64(2 * u), splitmix64(2 * u + 1)};
}

SplitFingerprint operator^(SplitFingerprint a, SplitFingerprint b) { return {a.high ^ b.high, a.low ^ b.low}; }

bool taxon_present(const int* tree, int t) {
  const int p = tree[t];
  return p >= ntax && p < tree_node_count(tree);
}

int fewest_taxa(bool rooted) { return rooted ? 3 : 4; }

[[noreturn]] void outgroup_missing() {
  err_abort("For unrooted Robinson-Foulds, outgroup (=" + std::string(taxon_names[outgroup]) +
            ") must be included in all trees");
}

// The set of taxa present in a tree, for telling quickly whether two trees
// hold the same taxa.
struct TaxonPresence {
  SplitFingerprint fingerprint;
  int count = 0;
  friend bool operator==(const TaxonPresence&, const TaxonPresence&) = default;
};

TaxonPresence taxon_presence(const int* tree) {
  TaxonPresence p;
  for (int t = 0; t < ntax; ++t)
    if (taxon_present(tree, t)) {
      p.fingerprint = p.fingerprint ^ taxon_key(t);
      ++p.count;
    }
  return p;
}

}  // namespace

TreeSplits tree_splits(const int* tree, const signed char* drop, bool rooted) {
  TreeSplits result;
  const int n = tree_node_count(tree);
  std::vector<int> list(usize(node_slots) + 1, -1);
  const int internal = build_node_lists(list.data(), tree);
  std::vector<SplitFingerprint> sets(usize(n));
  std::vector<int> sizes(usize(n), 0);
  SplitFingerprint all;
  for (int t = 0; t < ntax && t < n; ++t) {
    if (!taxon_present(tree, t) || (drop && drop[t] > 0)) continue;
    const SplitFingerprint key = taxon_key(t);
    all = all ^ key;
    ++result.taxa;
    sets[usize(tree[t])] = sets[usize(tree[t])] ^ key;
    ++sizes[usize(tree[t])];
  }
  // Children before parents: the list holds the internal nodes root first.
  for (int i = internal; i-- > 1;) {
    const int v = list[usize(i)], p = tree[v];
    sets[usize(p)] = sets[usize(p)] ^ sets[usize(v)];
    sizes[usize(p)] += sizes[usize(v)];
  }
  const int largest = rooted ? result.taxa - 1 : result.taxa - 2;
  for (int i = 1; i < internal; ++i) {
    const int v = list[usize(i)];
    const int size = sizes[usize(v)];
    if (size < 2 || size > largest) continue;
    SplitFingerprint s = sets[usize(v)];
    if (!rooted) s = std::min(s, all ^ s);
    result.splits.push_back(s);
  }
  std::sort(result.splits.begin(), result.splits.end());
  result.splits.erase(std::unique(result.splits.begin(), result.splits.end()), result.splits.end());
  return result;
}

int count_split_differences(const TreeSplits& a, const TreeSplits& b) {
  // A merge of the two sorted sets without branches on the data (the
  // comparisons of unrelated splits are unpredictable): both sets are
  // ordered by the high word first, and a split is shared when both of its
  // words match.
  const SplitFingerprint* x = a.splits.data();
  const SplitFingerprint* y = b.splits.data();
  const size_t nx = a.splits.size(), ny = b.splits.size();
  size_t i = 0, j = 0;
  int shared = 0;
  while (i < nx && j < ny) {
    const uint64_t p = x[i].high, q = y[j].high;
    shared += (p == q) & (x[i].low == y[j].low);
    i += p <= q;
    j += q <= p;
  }
  return static_cast<int>(nx + ny) - 2 * shared;
}

double rf_from_splits(const TreeSplits& a, const TreeSplits& b, bool rooted, bool rescaled) {
  const int n = a.taxa;
  if (n < fewest_taxa(rooted)) return 0.0;
  const int d = rescaled ? static_cast<int>(a.splits.size() + b.splits.size()) : (rooted ? 2 * n - 4 : 2 * n - 6);
  if (d == 0) return 1.0;
  return static_cast<double>(count_split_differences(a, b)) / d;
}

double rf_distance(const int* tree_a, const int* tree_b, const signed char* excluded, bool rooted, bool rescaled) {
  std::vector<signed char> drop(usize(ntax) + 1, 0);
  int n = 0;
  bool warned = false;
  for (int t = 0; t < ntax; ++t) {
    if (excluded && excluded[t] > 0) {
      drop[usize(t)] = 1;
      continue;
    }
    const bool in_a = taxon_present(tree_a, t), in_b = taxon_present(tree_b, t);
    if (in_a != in_b) {
      if (!warned)
        warn_printf("To calculate RF distances, trees must have the same taxa.\n"
                    "taxa (e.g. %s) present or absent in the tree(s) will be ignored.",
                    taxon_names[t]);
      warned = true;
      drop[usize(t)] = 1;
    } else if (in_a) {
      ++n;
    }
  }
  if (n < fewest_taxa(rooted)) return 0.0;
  if (!rooted && (drop[usize(outgroup)] > 0 || !taxon_present(tree_a, outgroup))) outgroup_missing();
  return rf_from_splits(tree_splits(tree_a, drop.data(), rooted), tree_splits(tree_b, drop.data(), rooted), rooted,
                        rescaled);
}

namespace {

// The split sets of the stored trees, each made the first time a pair
// needs it. A pair of trees with the same taxa compares the stored sets; a
// pair whose taxa differ is reduced to the shared taxa by rf_distance.
class RfPairMeasure {
 public:
  RfPairMeasure(bool rooted, bool rescaled) : rooted_(rooted), rescaled_(rescaled), trees_(usize(ntrees)) {}

  double operator()(int a, int b, const signed char* excluded) {
    const CachedTree& x = cached(a, excluded);
    const CachedTree& y = cached(b, excluded);
    if (!(x.presence == y.presence)) return rf_distance(tree_buffer[a], tree_buffer[b], excluded, rooted_, rescaled_);
    if (x.splits.taxa < fewest_taxa(rooted_)) return 0.0;
    if (!rooted_ && ((excluded && excluded[outgroup] > 0) || !taxon_present(tree_buffer[a], outgroup)))
      outgroup_missing();
    return rf_from_splits(x.splits, y.splits, rooted_, rescaled_);
  }

 private:
  struct CachedTree {
    bool made = false;
    TaxonPresence presence;
    TreeSplits splits;
  };

  const CachedTree& cached(int t, const signed char* excluded) {
    CachedTree& c = trees_[usize(t)];
    if (!c.made) {
      c.presence = taxon_presence(tree_buffer[t]);
      c.splits = tree_splits(tree_buffer[t], excluded, rooted_);
      c.made = true;
    }
    return c;
  }

  bool rooted_, rescaled_;
  std::vector<CachedTree> trees_;
};

}  // namespace

double list_rf_distances(bool print, bool rooted, bool rescaled) {
  need_trees();
  TreeLists lists;
  read_tree_lists(lists);
  check_tree_lists(lists);
  std::string heading = "Robinson-Foulds distances";
  if (rooted) heading += " (rooted";
  if (rescaled) heading += std::string(rooted ? ", " : " (") + "rescaled to 0 for a bush";
  if (rooted || rescaled) heading += ")";
  heading += ":";
  ComparisonStyle style;
  style.heading = heading.c_str();
  style.row_title = "Tree %i is reference (best %.3f)";
  RfPairMeasure measure(rooted, rescaled);
  return compare_tree_lists(print, lists, style,
                            [&](int a, int b, const signed char* excluded) { return measure(a, b, excluded); });
}
