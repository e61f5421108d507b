#include "search/spr_distance_swap.h"

#include <algorithm>
#include <bit>

#include "data/dataset.h"
#include "interp/bits_strings.h"
#include "interp/progress.h"

namespace {

// Children lists of a parent vector (detached nodes, with a parent outside
// the tree, are left out) and its nodes in preorder from the root.
struct TreeShape {
  std::vector<int> first, next, preorder;
  void build(const int* tree) {
    const int n = tree[ntax];
    first.assign(usize(n), -1);
    next.assign(usize(n), -1);
    for (int v = n - 1; v >= 0; --v) {
      if (v == ntax || (v < ntax && tree[v] == 0)) continue;
      const int p = tree[v];
      if (p < ntax || p >= n) continue;
      next[usize(v)] = first[usize(p)];
      first[usize(p)] = v;
    }
    preorder.clear();
    preorder.push_back(ntax);
    for (size_t i = 0; i < preorder.size(); ++i)
      for (int c = first[usize(preorder[i])]; c >= 0; c = next[usize(c)]) preorder.push_back(c);
  }
  int children(int v) const {
    int k = 0;
    for (int c = first[usize(v)]; c >= 0; c = next[usize(c)]) ++k;
    return k;
  }
};

}  // namespace

void GroupCharacters::clear(int characters) {
  count = 0;
  words = (characters + 63) / 64;
  if (words < 1) words = 1;
  inside.assign(usize(ntax) * usize(words), 0);
}

void GroupCharacters::add_group(const std::vector<int>& taxa) {
  for (int t : taxa) inside[usize(t) * usize(words) + usize(count / 64)] |= uint64_t{1} << (count % 64);
  ++count;
}

int GroupLengthScorer::length(const int* tree, const GroupCharacters& characters) {
  if (characters.count == 0) return 0;
  const size_t W = usize(characters.words);
  const int n = tree[ntax];
  // Children lists and the preorder from the root.
  first_.assign(usize(n), -1);
  next_.assign(usize(n), -1);
  for (int v = n - 1; v >= 0; --v) {
    if (v == ntax || (v < ntax && tree[v] == 0)) continue;
    const int p = tree[v];
    if (p < ntax || p >= n) continue;
    next_[usize(v)] = first_[usize(p)];
    first_[usize(p)] = v;
  }
  preorder_.clear();
  preorder_.push_back(ntax);
  for (size_t i = 0; i < preorder_.size(); ++i)
    for (int c = first_[usize(preorder_[i])]; c >= 0; c = next_[usize(c)]) preorder_.push_back(c);
  if (zero_.size() < usize(n) * W) {
    zero_.resize(usize(n) * W);
    one_.resize(usize(n) * W);
  }
  valid_.assign(W, ~uint64_t{0});
  if (characters.count % 64) valid_[W - 1] = (uint64_t{1} << (characters.count % 64)) - 1;
  int steps = 0;
  for (size_t i = preorder_.size(); i-- > 0;) {
    const int v = preorder_[i];
    uint64_t* z = &zero_[usize(v) * W];
    uint64_t* o = &one_[usize(v) * W];
    if (v < ntax) {
      for (size_t w = 0; w < W; ++w) {
        o[w] = characters.inside[usize(v) * W + w];
        z[w] = ~o[w] & valid_[w];
      }
      continue;
    }
    bool started = false;
    for (int c = first_[usize(v)]; c >= 0; c = next_[usize(c)]) {
      const uint64_t* cz = &zero_[usize(c) * W];
      const uint64_t* co = &one_[usize(c) * W];
      if (!started) {
        std::copy(cz, cz + W, z);
        std::copy(co, co + W, o);
        started = true;
        continue;
      }
      for (size_t w = 0; w < W; ++w) {
        const uint64_t bz = z[w] & cz[w], bo = o[w] & co[w];
        const uint64_t empty = ~(bz | bo) & valid_[w];
        z[w] = bz | (empty & (z[w] | cz[w]));
        o[w] = bo | (empty & (o[w] | co[w]));
        steps += std::popcount(empty);
      }
    }
  }
  return steps;
}

int group_character_length(const int* tree, const GroupCharacters& characters) {
  GroupLengthScorer scorer;
  return scorer.length(tree, characters);
}

double spr_move_cost(int distance, double constant) {
  const double m = ntax - 3;
  const double farthest = m > 0 ? m / (m + constant) : 1.0;
  if (distance <= 0) return 0.0;
  return (distance / (distance + constant)) / farthest;
}

namespace {

class SprDistanceSwapper {
 public:
  explicit SprDistanceSwapper(const SprSwapRequest& r) : r_(r), tree_(r.tree) {}

  double run() {
    int* feedback = r_.feedback;
    if (feedback) *feedback = 1;
    length_ = group_character_length(tree_, *r_.characters);
    if (length_ == r_.target_length) {
      if (feedback) *feedback = -1;
      return 0.0;
    }
    seed_generator(static_cast<uint32_t>(r_.seed));
    const int n = tree_[ntax];
    std::vector<int> order(usize(n));
    for (int i = 0; i < n; ++i) order[usize(i)] = i;
    for (int k = n - 1; k > 0; --k) std::swap(order[usize(k)], order[usize(random_below(k + 1))]);
    // Every round looks at every clip in the random order and takes the
    // move that shortens the length most (the first found among equals, or
    // the nearest under weighting): a move that brings in several groups of
    // the target at once is never passed over for one that brings in fewer.
    double total = 0.0;
    for (;;) {
      map_kept_groups();
      Candidate best;
      int best_clip = -1;
      int shortest_seen = length_;
      for (int v : order) {
        // One replication on large trees takes long: a stop ends it here,
        // and the caller drops what it has counted.
        if (progress_poll()) return total;
        if (!movable(v)) continue;
        const Candidate c = best_place(v, &shortest_seen);
        if (c.target < 0) continue;
        if (best_clip < 0 || c.length < best.length ||
            (r_.weighted_costs && c.length == best.length && c.weight < best.weight)) {
          best = c;
          best_clip = v;
        }
      }
      if (best_clip < 0) {
        if (feedback && length_ - shortest_seen > *feedback) *feedback = length_ - shortest_seen;
        break;
      }
      make_move(best_clip, best);
      total += r_.weighted_costs ? best.weight : 1.0;
      if (length_ == r_.target_length) {
        if (feedback) *feedback = -1;
        break;
      }
    }
    return total;
  }

 private:
  int root() const { return ntax; }

  bool movable(int v) {
    const int n = tree_[ntax];
    if (v == root() || v >= n || (v < ntax && tree_[v] == 0)) return false;
    const int p = tree_[v];
    if (p == root()) return false;
    shape_.build(tree_);
    if (shape_.children(p) != 2) return false;
    if (tree_[p] == root()) {
      const int s = sister(v);
      if (s < ntax) return false;
    }
    return true;
  }

  int sister(int v) const {
    for (int c = shape_.first[usize(tree_[v])]; c >= 0; c = shape_.next[usize(c)])
      if (c != v) return c;
    return -1;
  }

  // For every node of the tree whose clade is a kept group, that group's
  // consensus node (-1 for the others): climb from the group's highest
  // taxon while the clade is smaller than the group.
  void map_kept_groups() {
    const int n = tree_[ntax];
    std::vector<int> counts(usize(n), 0);
    for (int t = 0; t < ntax; ++t) {
      if (tree_[t] == 0) continue;
      for (int v = t;; v = tree_[v]) {
        ++counts[usize(v)];
        if (v == root()) break;
      }
    }
    kept_node_.assign(usize(n), -1);
    for (const KeptGroup& g : *r_.kept) {
      int v = g.representative;
      while (v != root() && counts[usize(v)] < g.size) v = tree_[v];
      kept_node_[usize(v)] = g.node;
    }
  }

  // Edges between a and b in the tree before the clip.
  int distance_before_clip(int a, int b) const {
    auto depth = [&](int x) {
      int d = 0;
      for (; x != root(); x = saved_[usize(x)]) ++d;
      return d;
    };
    int da = depth(a), db = depth(b), steps = 0;
    while (da > db) a = saved_[usize(a)], --da, ++steps;
    while (db > da) b = saved_[usize(b)], --db, ++steps;
    while (a != b) a = saved_[usize(a)], b = saved_[usize(b)], steps += 2;
    return steps;
  }

  // Nodes away from the former place: one less for a target above it.
  int move_distance(int v, int target) const {
    int x = saved_[usize(v)];
    while (x != root() && x != target) x = saved_[usize(x)];
    const bool ancestor = x == target;
    return distance_before_clip(v, target) - (ancestor ? 1 : 2);
  }

  int length_with(int p, int target) {
    tree_[p] = tree_[target];
    tree_[target] = p;
    const int length = scorer_.length(tree_, *r_.characters);
    tree_[target] = tree_[p];
    tree_[p] = -1;
    return length;
  }

  struct Candidate {
    int target = -1;
    int length = 0;
    int distance = 0;
    double weight = 1000000.0;
    int node = 0;  // the consensus node the move falls in
  };

  // The best place for v that shortens the length by more than the level
  // within the kept groups; the tree is left as it was. shortest_seen
  // takes the shortest length of any place looked at.
  Candidate best_place(int v, int* shortest_seen) {
    const int p = tree_[v], g = tree_[p], s = sister(v);
    int u = p;
    while (u != root() && kept_node_[usize(u)] < 0) u = tree_[u];
    Candidate best;
    best.node = u == root() ? r_.root_node : kept_node_[usize(u)];
    saved_.assign(tree_, tree_ + tree_[ntax]);
    // Clip: s takes p's place, p and the clade of v hang free.
    tree_[s] = g;
    tree_[p] = -1;
    const int start = u == p ? s : u;
    shape_.build(tree_);
    // A sister that is a kept group of its own leaves v no other place.
    std::vector<int> listed;
    if (start == u || kept_node_[usize(start)] < 0) listed.push_back(start);
    for (size_t i = 0; i < listed.size(); ++i) {
      const int x = listed[i];
      int a = shape_.first[usize(x)], b = a >= 0 ? shape_.next[usize(a)] : -1;
      if (b >= 0 && random_below(2)) std::swap(a, b);
      for (int c : {a, b})
        if (c >= ntax && kept_node_[usize(c)] < 0) listed.push_back(c);
    }
    for (size_t i = 0; i < listed.size(); ++i)
      std::swap(listed[i], listed[usize(random_below(static_cast<int>(listed.size())))]);
    std::vector<int> targets;
    for (int x : listed) {
      int a = shape_.first[usize(x)], b = a >= 0 ? shape_.next[usize(a)] : -1;
      if (b >= 0 && random_below(2)) std::swap(a, b);
      for (int c : {a, b})
        if (c >= 0) targets.push_back(c);
    }
    // Above the group node itself: v joins the group at its base.
    if (start == u && u != root()) targets.push_back(u);

    for (int c : targets) {
      if (c == s || c == r_.outgroup || c == root()) continue;
      if (r_.no_violations) {
        int x = g;
        while (x != c && x != root()) x = tree_[x];
        if (x == c) continue;
      }
      const int length = length_with(p, c);
      *shortest_seen = std::min(*shortest_seen, length);
      int distance = 0;
      double weight = 1.0;
      if (r_.weighted_costs) {
        distance = move_distance(v, c);
        weight = spr_move_cost(distance, r_.weight_constant);
      }
      const bool better = best.target < 0 ? length < length_ - r_.level
                                          : length < best.length ||
                                                (r_.weighted_costs && length == best.length && weight < best.weight);
      if (!better) continue;
      best.target = c;
      best.length = length;
      best.weight = weight;
      best.distance = distance;
    }
    tree_[p] = g;
    tree_[s] = p;
    return best;
  }

  void make_move(int v, const Candidate& move) {
    shape_.build(tree_);
    const int p = tree_[v], g = tree_[p], s = sister(v);
    tree_[s] = g;
    tree_[p] = tree_[move.target];
    tree_[move.target] = p;
    length_ = move.length;
    ++(*r_.move_counts)[usize(move.node)];
    if (r_.weighted_costs) (*r_.weighted_costs)[usize(move.node)] += move.weight;
    if (r_.print_node > 0 && move.node == r_.print_node && r_.show_move) {
      SprMove shown;
      shown.clipped = v;
      shown.target = move.target;
      shown.number = (*r_.move_counts)[usize(move.node)];
      shown.distance = move.distance;
      shown.cost = move.weight;
      r_.show_move(tree_, shown);
    }
  }

  const SprSwapRequest& r_;
  int* tree_;
  int length_ = 0;
  TreeShape shape_;
  GroupLengthScorer scorer_;
  std::vector<int> kept_node_;
  std::vector<int> saved_;
};

}  // namespace

double swap_spr_distance(const SprSwapRequest& request) { return SprDistanceSwapper(request).run(); }
