// `kleex`: compatibility (clique) analysis of two-state characters. The
// informative splits of the active characters become partitions (the
// smaller side marked, identical splits merged with their counts as
// weights); a branch and bound finds every clique of mutually compatible
// partitions of the greatest weight, and each clique becomes a tree that
// replaces the stored trees.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/tree_buffer.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"

namespace {

// A count checked against its limits, with the messages of the command.
void check_count_range(int count, const char* noun, int minimum, int maximum) {
  if (count < 0) err_printf("Expected number of %s", noun);
  if (count < minimum) err_printf("%d is too few %s -- at least %d required", count, noun, minimum);
  if (count > maximum) err_printf("%d is too many %s -- at most %d allowed", count, noun, maximum);
}

struct Partition {
  std::vector<uint32_t> bits;  // the smaller side, one bit per active taxon
  int size = 0;
  int weight = 0;
  int first_char = 0;
};

struct CliqueSearch {
  int count = 0;                          // partitions
  std::vector<unsigned char> compatible;  // count x count
  std::vector<int> weight;                // by position in the search order
  std::vector<int> clique;                // the current clique (positions)
  int clique_weight = 0;
  int best = 0;
  std::vector<std::vector<int>> recorded;  // cliques of the best weight
  long long visited = 0;

  bool fits(int a, int b) const { return compatible[static_cast<size_t>(a) * static_cast<size_t>(count) + static_cast<size_t>(b)] != 0; }

  void record() {
    ++visited;
    if (clique_weight > best) {
      best = clique_weight;
      recorded.clear();
    }
    recorded.push_back(clique);
  }

  // One level: candidates (positions), their summed weight. The pivot is
  // the last candidate; the branches are the pivot and every candidate not
  // compatible with it, each taken out of the list once its branch is done,
  // so that every clique is met once.
  void search(std::vector<int> candidates, int remaining) {
    if (candidates.empty()) {
      if (clique_weight >= best) record();
      return;
    }
    const int pivot = candidates.back();
    std::vector<int> branches;
    for (int c : candidates)
      if (c == pivot || !fits(c, pivot)) branches.push_back(c);
    std::reverse(branches.begin(), branches.end());
    std::vector<int> next;
    for (int d : branches) {
      if (clique_weight + remaining < best) return;
      remaining -= weight[static_cast<size_t>(d)];
      candidates.erase(std::find(candidates.begin(), candidates.end(), d));
      clique.push_back(d);
      clique_weight += weight[static_cast<size_t>(d)];
      next.clear();
      int next_remaining = 0;
      for (int c : candidates)
        if (fits(c, d)) {
          next.push_back(c);
          next_remaining += weight[static_cast<size_t>(c)];
        }
      if (clique_weight + next_remaining >= best) search(next, next_remaining);
      clique_weight -= weight[static_cast<size_t>(d)];
      clique.pop_back();
    }
  }
};

bool partitions_compatible(const Partition& a, const Partition& b) {
  bool both = false, only_a = false, only_b = false;
  for (size_t w = 0; w < a.bits.size(); ++w) {
    both = both || (a.bits[w] & b.bits[w]);
    only_a = only_a || (a.bits[w] & ~b.bits[w]);
    only_b = only_b || (b.bits[w] & ~a.bits[w]);
    if (both && only_a && only_b) return false;
  }
  return true;
}

}  // namespace

void cmd_kleex() {
  need_data("finding cliques");
  if (ntrees > 0) warn_user("Existing memory trees will be replaced by clique trees");
  ram_unlock_if_held(&opt_lock);
  ram_unlock_if_held(&search_lock);

  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (r.is_continuous || r.char_type == type_continuous || r.char_type == type_landmark)
      err_abort("Cannot do cliques for continuous/landmark data");
  }
  if (landmark_chars_used) err_abort("Cannot do cliques for continuous/landmark data");
  std::vector<int> chars;
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active) chars.push_back(c);
  check_count_range(static_cast<int>(chars.size()), "active characters", 2, 10240);
  std::vector<int> taxa;  // active numbering -> full numbering
  for (int t = 0; t < ntax; ++t)
    if (taxon_active[t]) taxa.push_back(t);
  const int n = static_cast<int>(taxa.size());
  check_count_range(n, "active taxa", 4, 1024);
  out_printf("Calculating clique(s) for %i taxa and %i active chars.", n, static_cast<int>(chars.size()));
  out_newline();

  // Coding: one row of state-1 taxa per character.
  const size_t words = (static_cast<size_t>(n) + 31) / 32;
  const uint32_t last_word_mask = n % 32 ? (1u << (n % 32)) - 1 : 0xffffffffu;
  std::vector<Partition> partitions;
  for (int c : chars) {
    Partition p;
    p.bits.assign(words, 0);
    for (int i = 0; i < n; ++i) {
      const uint32_t cell = get_cell(taxa[static_cast<size_t>(i)], c);
      if (std::popcount(cell) != 1) err_abort("Sorry, cliques can be done only for data with no missing entries");
      if (cell > 2) err_printf("Bad state for %s (taxon %i), position %i", taxon_names[taxa[static_cast<size_t>(i)]], taxa[static_cast<size_t>(i)], c);
      if (cell == 2) {
        p.bits[static_cast<size_t>(i) / 32] |= 1u << (i % 32);
        ++p.size;
      }
    }
    if (p.size <= 1 || p.size >= n - 1) continue;
    // The smaller side is marked; of two halves, the one without taxon 0.
    if (2 * p.size > n || (2 * p.size == n && (p.bits[0] & 1))) {
      for (uint32_t& w : p.bits) w = ~w;
      p.bits[words - 1] &= last_word_mask;
      p.size = n - p.size;
    }
    auto same = std::find_if(partitions.begin(), partitions.end(),
                             [&](const Partition& q) { return q.size == p.size && q.bits == p.bits; });
    if (same != partitions.end()) {
      ++same->weight;
      continue;
    }
    p.weight = 1;
    p.first_char = c;
    partitions.push_back(std::move(p));
  }

  const int P = static_cast<int>(partitions.size());
  // Without a split there is no clique to make a tree of: the stored trees
  // are not given up for nothing.
  if (P == 0) err_printf("No informative characters: no clique trees made");
  CliqueSearch s;
  s.count = P;
  s.compatible.assign(static_cast<size_t>(P) * static_cast<size_t>(P), 1);
  std::vector<long long> score(static_cast<size_t>(P), 0);
  progress_update(0, 1, "Compatibilities");
  for (int a = 0; a < P; ++a) {
    score[static_cast<size_t>(a)] += partitions[static_cast<size_t>(a)].weight;
    for (int b = a + 1; b < P; ++b) {
      const bool fit = partitions_compatible(partitions[static_cast<size_t>(a)], partitions[static_cast<size_t>(b)]);
      s.compatible[static_cast<size_t>(a) * static_cast<size_t>(P) + static_cast<size_t>(b)] = fit;
      s.compatible[static_cast<size_t>(b) * static_cast<size_t>(P) + static_cast<size_t>(a)] = fit;
      if (fit) {
        score[static_cast<size_t>(a)] += partitions[static_cast<size_t>(b)].weight;
        score[static_cast<size_t>(b)] += partitions[static_cast<size_t>(a)].weight;
      }
    }
  }
  // Search order: decreasing score, ties in the order of the characters.
  std::vector<int> order(static_cast<size_t>(P));
  for (int i = 0; i < P; ++i) order[static_cast<size_t>(i)] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return score[static_cast<size_t>(a)] > score[static_cast<size_t>(b)]; });
  // The compatibility matrix and weights by position in that order.
  {
    std::vector<unsigned char> by_position(s.compatible.size());
    for (int i = 0; i < P; ++i)
      for (int j = 0; j < P; ++j)
        by_position[static_cast<size_t>(i) * static_cast<size_t>(P) + static_cast<size_t>(j)] =
            s.compatible[static_cast<size_t>(order[static_cast<size_t>(i)]) * static_cast<size_t>(P) +
                         static_cast<size_t>(order[static_cast<size_t>(j)])];
    s.compatible = std::move(by_position);
  }
  s.weight.resize(static_cast<size_t>(P));
  int total = 0;
  for (int i = 0; i < P; ++i) total += s.weight[static_cast<size_t>(i)] = partitions[static_cast<size_t>(order[static_cast<size_t>(i)])].weight;

  // First bound: the greedy clique along the order.
  {
    std::vector<int> taken;
    for (int i = 0; i < P; ++i) {
      bool fits_all = true;
      for (int t : taken) fits_all = fits_all && s.fits(i, t);
      if (fits_all) {
        taken.push_back(i);
        s.best += s.weight[static_cast<size_t>(i)];
      }
    }
  }
  progress_update(0, 1, "Finding cliques");
  std::vector<int> all(static_cast<size_t>(P));
  for (int i = 0; i < P; ++i) all[static_cast<size_t>(i)] = i;
  if (P > 0) s.search(all, total);
  progress_end();

  // Trees, newest clique first. Everything that can refuse has been done:
  // only now are the stored trees given up.
  ntrees = 0;
  const int T = ntax;
  bool overflow = false;
  progress_update(0, 1, "Creating trees");
  for (auto it = s.recorded.rbegin(); it != s.recorded.rend(); ++it) {
    if (ntrees >= maxtrees) {
      overflow = true;
      break;
    }
    std::vector<int> members;
    for (int pos : *it) members.push_back(order[static_cast<size_t>(pos)]);
    std::stable_sort(members.begin(), members.end(), [&](int a, int b) {
      return partitions[static_cast<size_t>(a)].size < partitions[static_cast<size_t>(b)].size;
    });
    const int m = static_cast<int>(members.size());
    // Active numbering: taxa 0 .. n-1, root n, the k-th smallest group n + 1 + k.
    std::vector<int> parent(static_cast<size_t>(n + m + 1), -1);
    for (int i = 0; i < n; ++i) {
      int current = i;
      for (int k = 0; k < m && parent[static_cast<size_t>(current)] < 0; ++k) {
        const Partition& p = partitions[static_cast<size_t>(members[static_cast<size_t>(k)])];
        if (!(p.bits[static_cast<size_t>(i) / 32] >> (i % 32) & 1)) continue;
        const int node = n + 1 + k;
        if (node == current) continue;
        parent[static_cast<size_t>(current)] = node;
        current = node;
      }
      if (parent[static_cast<size_t>(current)] < 0 && current != n) parent[static_cast<size_t>(current)] = n;
    }
    for (int k = 0; k < m; ++k)
      if (parent[static_cast<size_t>(n + 1 + k)] < 0) parent[static_cast<size_t>(n + 1 + k)] = n;
    // The full numbering: inactive taxa absent, internal nodes after ntax.
    std::vector<int> made(static_cast<size_t>(node_slots) + 1, 0);
    int* tree = made.data();
    auto full = [&](int v) { return v < n ? taxa[static_cast<size_t>(v)] : T + (v - n); };
    for (int v = 0; v < n + m + 1; ++v)
      if (v != n) tree[full(v)] = full(parent[static_cast<size_t>(v)]);
    tree[T] = T + m + 1;
    reroot_tree(tree, outgroup, T);
    append_tree_raw(tree);
  }
  progress_end();
  fill_auto_tree_group("Cliques", 0, ntrees);
  tree_changed = 1;
  out_printf("Saved %i clique trees", ntrees);
  if (overflow || ntrees == maxtrees) out_string(" (overflow)");
  out_newline();
}
