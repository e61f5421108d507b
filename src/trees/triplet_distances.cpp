#include "trees/triplet_distances.h"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tables.h"
#include "interp/tree_vectors.h"
#include "interp/output.h"

namespace {

// How one tree resolves the triplet {x, y, z}.
enum Resolution { unresolved, xy_together, xz_together, yz_together };

// Marks on the nodes of one tree, stamped per pair (x, y) so that they need
// no clearing: stamp + 0 on x's path, + 1 on y's path below their common
// ancestor m, + 2 on m and above.
class TripletMarks {
 public:
  explicit TripletMarks(const int* tree) : tree_(tree), marks_(usize(tree_node_count(tree)), 0) {}

  void mark_pair(int x, int y, int stamp) {
    stamp_ = stamp;
    for (int v = tree_[x];; v = tree_[v]) {
      marks_[usize(v)] = stamp;
      if (v == ntax) break;
    }
    int v = tree_[y];
    while (marks_[usize(v)] != stamp) {
      marks_[usize(v)] = stamp + 1;
      v = tree_[v];
    }
    meet_ = v;
    for (;; v = tree_[v]) {
      marks_[usize(v)] = stamp + 2;
      if (v == ntax) break;
    }
  }

  Resolution resolve(int z) const {
    int v = tree_[z];
    while (marks_[usize(v)] < stamp_) v = tree_[v];
    if (v == meet_) return unresolved;
    const int mark = marks_[usize(v)] - stamp_;
    return mark == 2 ? xy_together : mark == 0 ? xz_together : yz_together;
  }

  void clear() { std::fill(marks_.begin(), marks_.end(), 0); }

 private:
  const int* tree_;
  std::vector<int> marks_;
  int stamp_ = 0;
  int meet_ = 0;
};

// One tree seen from its included taxa (present, not the root terminal):
// each node's parent, its number of included taxa, and its taxa as a range
// of a depth-first listing, so that "taxon t lies below node v" is one test.
struct TaxaBelow {
  explicit TaxaBelow(const int* tree, int root_taxon) : parent(tree) {
    const int nodes = tree_node_count(tree);
    children.assign(usize(nodes), {});
    for (int v = 0; v < nodes; ++v)
      if (v != ntax && tree[v] != 0 && v != root_taxon) children[usize(tree[v])].push_back(v);
    first.assign(usize(nodes), 0);
    last.assign(usize(nodes), 0);
    place.assign(usize(ntax), -1);
    // Depth first without recursion: a node's range closes after its children.
    std::vector<std::pair<int, size_t>> stack{{ntax, 0}};
    int next = 0;
    first[usize(ntax)] = 0;
    while (!stack.empty()) {
      auto& [v, k] = stack.back();
      if (k < children[usize(v)].size()) {
        const int c = children[usize(v)][k++];
        first[usize(c)] = next;
        if (c < ntax) {
          place[usize(c)] = next++;
          last[usize(c)] = next;
        } else {
          stack.push_back({c, 0});
        }
        continue;
      }
      last[usize(v)] = next;
      bottom_up.push_back(v);
      stack.pop_back();
    }
  }
  int size(int v) const { return last[usize(v)] - first[usize(v)]; }
  bool holds(int v, int t) const { return place[usize(t)] >= first[usize(v)] && place[usize(t)] < last[usize(v)]; }

  const int* parent;
  std::vector<std::vector<int>> children;
  std::vector<int> first, last, place;
  std::vector<int> bottom_up;  // the internal nodes, each after those below it
};

// The taxa below both nodes, for the internal nodes of two trees (a row per
// node of the first), from the arena; not made when it does not fit or the
// counts would not fit in 16 bits.
class SharedTaxa {
 public:
  SharedTaxa(const TaxaBelow& a, const TaxaBelow& b, int nodes_a, int nodes_b)
      : a_(a), b_(b), columns_(usize(nodes_b - ntax)) {
    const size_t cells = usize(nodes_a - ntax) * columns_;
    if (a.size(ntax) > 65535 || cells * sizeof(uint16_t) + (size_t{1} << 20) > ram_free_bytes()) return;
    cells_ = ram_new_zero<uint16_t>(cells);
    // A node's row is the sum of its children's: a terminal adds one on
    // its path in the second tree.
    for (int u : a.bottom_up) {
      uint16_t* sum = row(u);
      for (int c : a.children[usize(u)]) {
        if (c >= ntax) {
          const uint16_t* below = row(c);
          for (size_t k = 0; k < columns_; ++k) sum[k] = static_cast<uint16_t>(sum[k] + below[k]);
          continue;
        }
        for (int v = b.parent[c];; v = b.parent[v]) {
          ++sum[usize(v - ntax)];
          if (v == ntax) break;
        }
      }
    }
  }
  bool made() const { return cells_ != nullptr; }
  // Taxa below node x of the first tree and node y of the second; either
  // may be a terminal.
  int operator()(int x, int y) const {
    if (x < ntax && y < ntax) return x == y;
    if (x < ntax) return b_.holds(y, x);
    if (y < ntax) return a_.holds(x, y);
    return cells_[usize(x - ntax) * columns_ + usize(y - ntax)];
  }

 private:
  uint16_t* row(int u) { return cells_ + usize(u - ntax) * columns_; }
  const TaxaBelow& a_;
  const TaxaBelow& b_;
  size_t columns_;
  uint16_t* cells_ = nullptr;
};

// The meeting node of taxa x and y in a tree, and the children of it on
// their paths; x's path is marked first (mark_path), then y is met.
struct Meeting {
  int node, toward_x, toward_y;
};
class PathMarks {
 public:
  explicit PathMarks(const int* tree)
      : tree_(tree), stamp_of_(usize(tree_node_count(tree)), -1), below_(stamp_of_.size(), 0) {}
  void mark_path(int x, int stamp) {
    stamp_ = stamp;
    int below = x;
    for (int v = tree_[x];; v = tree_[v]) {
      stamp_of_[usize(v)] = stamp;
      below_[usize(v)] = below;
      if (v == ntax) break;
      below = v;
    }
  }
  Meeting meet(int y) const {
    int below = y, v = tree_[y];
    while (stamp_of_[usize(v)] != stamp_) below = v, v = tree_[v];
    return {v, below_[usize(v)], below};
  }

 private:
  const int* tree_;
  std::vector<int> stamp_of_, below_;
  int stamp_ = 0;
};

// The step of the list's meter, shown again (and the user polled) as each
// taxon's pairs are counted.
int meter_done = 0, meter_total = 0;
void show_meter() { progress_update(meter_done, meter_total, "Triplet distances"); }

// Triplet by triplet: the reference for trees whose shared-taxa table does
// not fit in the arena.
TripletCounts count_triplets_one_by_one(const int* tree_a, const int* tree_b, const std::vector<int>& taxa) {
  TripletMarks marks_a(tree_a), marks_b(tree_b);
  TripletCounts counts;
  const size_t n = taxa.size();
  int stamp = 1;
  for (size_t i = 0; i < n; ++i) {
    show_meter();
    for (size_t j = i + 1; j < n; ++j) {
      if (stamp > 1499999999 - 3) {
        marks_a.clear();
        marks_b.clear();
        stamp = 1;
      }
      marks_a.mark_pair(taxa[i], taxa[j], stamp);
      marks_b.mark_pair(taxa[i], taxa[j], stamp);
      stamp += 3;
      for (size_t k = j + 1; k < n; ++k) {
        const Resolution ra = marks_a.resolve(taxa[k]);
        const Resolution rb = marks_b.resolve(taxa[k]);
        counts.total += 2;
        const int resolving = (ra != unresolved) + (rb != unresolved);
        if (ra == rb) {
          if (ra != unresolved) counts.resolved += 2;
        } else if (resolving == 1) {
          counts.resolved += 1;
          counts.false_count += 1;
          counts.false_count_once += 1;
        } else {
          counts.resolved += 2;
          counts.false_count += 2;
          counts.false_count_once += 1;
        }
      }
    }
  }
  return counts;
}

}  // namespace

// Pair by pair. A triplet {x, y, z} resolved as (x y) z in a tree has x and
// y meeting at a node u below which z is not; each resolved triplet has one
// such pair. So, with u and v the meeting nodes of x and y in the two trees:
//   resolved in a tree: the sum over pairs of the taxa not below u (or v);
//   resolved alike in both: the sum of the taxa below neither u nor v;
//   unresolved in both: z below u and v but in neither child of u nor of v
//   on the paths to x and y, counted for each of the triplet's three pairs.
// The counts of the triplets then follow: of T triplets, with Ra and Rb
// resolved, S resolved alike and U unresolved in both, a triplet resolved
// differently counts 2 false and one resolved in one tree only 1, so false
// = Ra + Rb - 2S, and those resolved otherwise T - S - U.
TripletCounts count_triplets(const int* tree_a, const int* tree_b, int root_taxon) {
  ArenaScope scratch;
  std::vector<int> taxa;
  for (int t = 0; t < ntax; ++t)
    if (tree_a[t] != 0 && t != root_taxon) taxa.push_back(t);
  const TaxaBelow a(tree_a, root_taxon), b(tree_b, root_taxon);
  const SharedTaxa shared(a, b, tree_node_count(tree_a), tree_node_count(tree_b));
  if (!shared.made()) return count_triplets_one_by_one(tree_a, tree_b, taxa);
  const long long n = static_cast<long long>(taxa.size());
  long long resolved_a = 0, resolved_b = 0, alike = 0, unresolved_thrice = 0;
  PathMarks marks_a(tree_a), marks_b(tree_b);
  for (size_t i = 0; i < taxa.size(); ++i) {
    show_meter();
    marks_a.mark_path(taxa[i], static_cast<int>(i));
    marks_b.mark_path(taxa[i], static_cast<int>(i));
    for (size_t j = i + 1; j < taxa.size(); ++j) {
      const Meeting u = marks_a.meet(taxa[j]), v = marks_b.meet(taxa[j]);
      const long long both = shared(u.node, v.node);
      resolved_a += n - a.size(u.node);
      resolved_b += n - b.size(v.node);
      alike += n - a.size(u.node) - b.size(v.node) + both;
      unresolved_thrice += both - shared(u.toward_x, v.node) - shared(u.toward_y, v.node) -
                           shared(u.node, v.toward_x) - shared(u.node, v.toward_y) +
                           shared(u.toward_x, v.toward_x) + shared(u.toward_x, v.toward_y) +
                           shared(u.toward_y, v.toward_x) + shared(u.toward_y, v.toward_y);
    }
  }
  const long long triplets = n * (n - 1) * (n - 2) / 6, unresolved = unresolved_thrice / 3;
  TripletCounts counts;
  counts.total = 2 * triplets;
  counts.resolved = resolved_a + resolved_b;
  counts.false_count = resolved_a + resolved_b - 2 * alike;
  counts.false_count_once = triplets - alike - unresolved;
  return counts;
}

double triplet_value(const TripletCounts& counts, int mode) {
  switch (mode) {
    case 0:
      // No triplet resolved in either tree: the trees agree on all of them.
      return counts.resolved ? double(counts.false_count) / double(counts.resolved) : 0.0;
    case 1:
      return counts.total ? double(counts.false_count) / double(counts.total) : 0.0;
    case 2:
      return double(counts.false_count);
    default:
      return double(counts.false_count_once);
  }
}

int check_triplet_trees(int i, int j) {
  const int* a = tree_buffer[i];
  const int* b = tree_buffer[j];
  for (int t = 0; t < ntax; ++t)
    if ((a[t] != 0) != (b[t] != 0)) err_printf("Triplet distances need identical taxon sets (trees %i-%i)", i, j);
  for (int t = 0; t < ntax; ++t) {
    if (a[t] != ntax) continue;
    if (b[t] != ntax) err_printf("For triplet distances, trees (%i-%i) must be rooted identically", i, j);
    return t;
  }
  err_printf("For triplet distances, trees (%i-%i) must be rooted on a terminal taxon", i, j);
}

double triplet_distance(int a, int b) {
  return triplet_value(count_triplets(tree_buffer[a], tree_buffer[b], triplet_root_taxon), triplet_mode);
}

double list_triplet_distances(bool print) {
  need_trees();
  std::vector<signed char> first(usize(ntrees) + 1), second(usize(ntrees) + 1);
  if (!parse_list(first.data(), ntrees, "tree", nullptr)) std::fill(first.begin(), first.end(), 1);
  if (peek_nonblank() == '/') {
    next_nonblank();
    parse_list(second.data(), ntrees, "tree", nullptr);
  } else {
    std::fill(second.begin(), second.end(), 1);
  }
  if (peek_nonblank() == '/') err_abort("Triplet distances take no taxon list (trees are compared on all their taxa)");
  int pairs = 0;
  for (int i = 0; i < ntrees; ++i)
    for (int j = 0; j < ntrees; ++j) pairs += first[usize(i)] > 0 && second[usize(j)] > 0;
  std::vector<double> row(usize(ntrees));
  std::vector<int> int_row(usize(ntrees));
  double largest = 0.0;
  int done = 0;
  for (int i = 0; i < ntrees; ++i) {
    if (first[usize(i)] <= 0) continue;
    for (int j = 0; j < ntrees; ++j) {
      row[usize(j)] = -1.0;
      int_row[usize(j)] = -1;
      if (second[usize(j)] <= 0) continue;
      meter_done = done, meter_total = print ? pairs : 0;
      if (print) progress_update(done++, pairs, "Triplet distances");
      if (j == i) continue;
      triplet_root_taxon = check_triplet_trees(i, j);
      const double value = triplet_distance(i, j);
      row[usize(j)] = value;
      int_row[usize(j)] = static_cast<int>(value);
      if (value > largest) largest = value;
    }
    if (!print) continue;
    progress_end();
    if (triplet_mode < 2) {
      std::snprintf(table_title, table_title_size, "Triplet distances to tree %i:", i);
      print_real_table(0, ntrees, row.data());
    } else {
      std::snprintf(table_title, table_title_size,
                    triplet_mode == 2 ? "False triplets, between tree %i:"
                                      : "Differently resolved triplets, relative to tree %i:",
                    i);
      print_int_table(0, ntrees, int_row.data());
    }
    out_printf("\n");
  }
  return largest;
}
