// Sectors searched on the whole tree while complexes weighted individually
// take part (see iiw_sectors.h).
#include "search/iiw_sectors.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/bits_strings.h"
#include "interp/timers.h"
#include "search/drift.h"
#include "search/search_progress.h"
#include "search/sectors.h"
#include "search/whole_tree_moves.h"

namespace {

// Fits are sums of fractions: a tree must be better by more than the noise
// of summing them in another order.
constexpr double noise = 1e-8;

using Tree = std::vector<int>;

// The nodes of the sector in the whole tree. Their numbers stay the same
// while the sector is rearranged: only the node hanging from the outside
// (the sector's top) changes.
struct SectorNodes {
  std::vector<unsigned char> member;  // internal node or terminal of the sector
  std::vector<int> terminal_index;    // 1 .. n - 1 for the sector's terminals, else -1
  std::vector<int> nodes;             // every member
  int terminals = 0;                  // n (the outside counts as one)
  int length = 0;                     // entries of a tree

  bool internal(int v) const {
    return member[static_cast<size_t>(v)] && terminal_index[static_cast<size_t>(v)] < 0;
  }
};

SectorNodes sector_nodes(const int* tree, const SectorProblem& sector) {
  SectorNodes s;
  s.length = std::min(tree[packed_ntax], node_slots);
  s.member.assign(static_cast<size_t>(s.length) + 1, 0);
  s.terminal_index.assign(static_cast<size_t>(s.length) + 1, -1);
  s.terminals = sector.terminals;
  for (size_t i = 1; i < sector.from_sector.size(); ++i) {
    const int v = sector.from_sector[i];
    if (static_cast<int>(i) == sector.terminals || v < 0) continue;
    s.member[static_cast<size_t>(v)] = 1;
    if (static_cast<int>(i) < sector.terminals) s.terminal_index[static_cast<size_t>(v)] = static_cast<int>(i);
    s.nodes.push_back(v);
  }
  return s;
}

// The moves of one clip inside the sector.
struct Clip {
  OwnChildren kids;
  std::vector<int> clade, path;
  std::vector<unsigned char> in_clade;
  std::vector<std::pair<int, int>> moves;  // (rooting, target)
  int x = -1;
};

// Lists the moves of the clip at x: x is a sector node below the sector's
// top; the clade is rerooted (TBR) only on its sector nodes, and joined on
// the branches above sector nodes outside it.
bool list_moves(const int* tree, const SectorNodes& s, int x, bool tbr, Clip& clip) {
  if (!s.member[static_cast<size_t>(x)] || !s.member[static_cast<size_t>(tree[x])]) return false;
  clip.kids.build(tree);
  clip.x = x;
  const int stem = tree[x];
  const int sister = clip.kids.sister(stem, x);
  clip.kids.list_clade(x, clip.clade);
  clip.in_clade.assign(static_cast<size_t>(s.length) + 1, 0);
  for (int v : clip.clade) clip.in_clade[static_cast<size_t>(v)] = 1;
  clip.in_clade[static_cast<size_t>(stem)] = 1;
  clip.moves.clear();
  auto add_targets = [&](int r) {
    for (int t : s.nodes) {
      if (clip.in_clade[static_cast<size_t>(t)] || (t == sister && r == x)) continue;
      clip.moves.emplace_back(r, t);
    }
  };
  add_targets(x);
  if (tbr && s.internal(x))
    for (int v : clip.clade)
      if (v != x && s.member[static_cast<size_t>(v)] && tree[v] != x) add_targets(v);
  return !clip.moves.empty();
}

// The exact score of a moved tree, or -1 when it breaks the constraints.
double score_moved(int* moved) {
  ++rearrangement_counter;
  if (!moved_tree_keeps_constraints(moved)) return -1.0;
  return score_tree(moved, 0);
}

// TBR inside the sector: each clip takes its best improving move, until a
// whole cycle of clips finds none. Returns the tree's score.
double sector_tbr(Tree& tree, const SectorNodes& s, double score) {
  Tree moved(tree), best_tree(tree);
  Clip clip;
  const size_t count = s.nodes.size();
  size_t position = count - 1, unchanged = 0;
  while (unchanged < count && !stop_state) {
    position = (position + 1) % count;
    report_search_progress(-1.0, 0);
    if (stop_state) break;
    if (!list_moves(tree.data(), s, s.nodes[position], true, clip)) {
      ++unchanged;
      continue;
    }
    double best = score;
    for (const auto& [r, t] : clip.moves) {
      move_clade_on_copy(clip.kids, tree.data(), moved.data(), clip.x, r, t, clip.path);
      const double exact = score_moved(moved.data());
      if (exact >= 0 && exact < best - noise) {
        best = exact;
        best_tree = moved;
      }
      if (stop_state) break;
    }
    if (best < score) {
      tree = best_tree;
      score = best;
      unchanged = 0;
    } else {
      ++unchanged;
    }
  }
  return score;
}

// Perturbation inside the sector: clips in a random order, each taking the
// first move (from a random start among its moves) that `accept` takes;
// ends after max_moves moves or a whole cycle without one. Returns the
// tree's score.
template <class Accept>
double sector_perturb(Tree& tree, const SectorNodes& s, double score, int max_moves, Accept accept) {
  Tree moved(tree);
  Clip clip;
  std::vector<int> order(s.nodes);
  for (int i = static_cast<int>(order.size()) - 1; i > 0; --i)
    std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(random_below(i + 1))]);
  const size_t count = order.size();
  size_t position = count - 1, since_move = 0;
  int moves = 0;
  while (since_move < count && moves < max_moves && !stop_state) {
    position = (position + 1) % count;
    report_search_progress(-1.0, 0);
    if (stop_state) break;
    if (!list_moves(tree.data(), s, order[position], true, clip)) {
      ++since_move;
      continue;
    }
    const size_t n = clip.moves.size(), start = static_cast<size_t>(random_below(static_cast<int>(n)));
    bool taken = false;
    for (size_t i = 0; i < n && !taken && !stop_state; ++i) {
      const auto [r, t] = clip.moves[(start + i) % n];
      move_clade_on_copy(clip.kids, tree.data(), moved.data(), clip.x, r, t, clip.path);
      const double exact = score_moved(moved.data());
      if (exact >= 0 && accept(exact, score)) {
        tree = moved;
        score = exact;
        taken = true;
      }
    }
    if (taken) {
      since_move = 0;
      ++moves;
    } else {
      ++since_move;
    }
  }
  return score;
}

// A random resolution of the sector (every move taken), then TBR.
double random_start(Tree& tree, const SectorNodes& s) {
  double score = score_tree(tree.data(), 0);
  score = sector_perturb(tree, s, score, 2 * s.terminals, [](double, double) { return true; });
  return sector_tbr(tree, s, score);
}

// Drifting inside the sector: perturbations that take worse trees with a
// chance falling with the loss of fit, each followed by TBR.
template <class Consider>
void sector_drift(Tree& tree, const SectorNodes& s, double score, int cycles, Consider consider) {
  const DriftSettings& d = drift_settings;
  const double limit = d.fitdiff > 0 ? d.fitdiff : noise;
  auto accept = [&](double exact, double current) {
    const double loss = exact - current;
    if (loss <= noise) return true;
    if (loss > limit || (current > 0 && loss > d.rfitdiff * current)) return false;
    return random_below(1000) >= static_cast<int>(1000.0 * loss / limit);
  };
  for (int c = 0; c < cycles && !stop_state; ++c) {
    score = sector_perturb(tree, s, score, d.numsubs > 0 ? d.numsubs : 1, accept);
    score = sector_tbr(tree, s, score);
    consider(score, tree);
  }
}

// The sector's terminals below every internal sector node of a tree, as
// bit sets over the terminal indices.
std::map<std::vector<uint64_t>, int> sector_clades(const int* tree, const SectorNodes& s, const OwnChildren& kids) {
  const size_t words = static_cast<size_t>(s.terminals) / 64 + 1;
  std::vector<std::vector<uint64_t>> below(static_cast<size_t>(s.length) + 1);
  std::map<std::vector<uint64_t>, int> clades;
  // Members in an order where children come before parents.
  std::vector<int> order;
  for (int v : s.nodes)
    if (!s.member[static_cast<size_t>(tree[v])]) order.push_back(v);
  for (size_t i = 0; i < order.size(); ++i) {
    const int v = order[i];
    if (s.internal(v))
      for (int c : {kids.a[static_cast<size_t>(v)], kids.b[static_cast<size_t>(v)]}) order.push_back(c);
  }
  for (size_t i = order.size(); i-- > 0;) {
    const int v = order[i];
    std::vector<uint64_t>& bits = below[static_cast<size_t>(v)];
    bits.assign(words, 0);
    const int k = s.terminal_index[static_cast<size_t>(v)];
    if (k >= 0) {
      bits[static_cast<size_t>(k) / 64] |= uint64_t{1} << (k % 64);
      continue;
    }
    for (int c : {kids.a[static_cast<size_t>(v)], kids.b[static_cast<size_t>(v)]})
      for (size_t w = 0; w < words; ++w) bits[w] |= below[static_cast<size_t>(c)][w];
    clades.emplace(bits, v);
  }
  return clades;
}

// The internal sector nodes of the clade at v, v first, each before its
// children.
void internal_below(int v, const SectorNodes& s, const OwnChildren& kids, std::vector<int>& out) {
  out.assign(1, v);
  for (size_t i = 0; i < out.size(); ++i)
    for (int c : {kids.a[static_cast<size_t>(out[i])], kids.b[static_cast<size_t>(out[i])]})
      if (s.internal(c)) out.push_back(c);
}

// Fusing of trees that differ inside the sector only: every clade of the
// sector that the best tree shares with another tree is given the other
// tree's resolution, and kept when that is better.
template <class Consider>
void sector_fuse(std::vector<Tree>& trees, const SectorNodes& s, int rounds, Consider consider) {
  if (trees.size() < 2) return;
  size_t best = 0;
  std::vector<double> scores;
  for (Tree& t : trees) scores.push_back(score_tree(t.data(), 0));
  for (size_t i = 1; i < trees.size(); ++i)
    if (scores[i] < scores[best]) best = i;
  OwnChildren kids_best, kids_donor;
  std::vector<int> in_best, in_donor;
  for (int round = 0; round < rounds && !stop_state; ++round) {
    bool changed = false;
    for (size_t d = 0; d < trees.size() && !stop_state; ++d) {
      if (d == best) continue;
      const Tree& donor = trees[d];
      kids_donor.build(donor.data());
      const auto donor_clades = sector_clades(donor.data(), s, kids_donor);
      for (const auto& [bits, b] : donor_clades) {
        if (stop_state) break;
        Tree& target = trees[best];
        kids_best.build(target.data());
        const auto target_clades = sector_clades(target.data(), s, kids_best);
        const auto found = target_clades.find(bits);
        if (found == target_clades.end()) continue;
        const int a = found->second;
        internal_below(a, s, kids_best, in_best);
        internal_below(b, s, kids_donor, in_donor);
        if (in_best.size() != in_donor.size() || in_best.size() < 2) continue;
        // The donor's resolution on the target's node numbers.
        std::vector<int> to_target(static_cast<size_t>(s.length) + 1, -1);
        for (size_t i = 0; i < in_donor.size(); ++i) to_target[static_cast<size_t>(in_donor[i])] = in_best[i];
        Tree fused(target);
        for (size_t i = 0; i < in_donor.size(); ++i) {
          const int v = in_donor[i];
          for (int c : {kids_donor.a[static_cast<size_t>(v)], kids_donor.b[static_cast<size_t>(v)]}) {
            const int mapped = s.internal(c) ? to_target[static_cast<size_t>(c)] : c;
            fused[static_cast<size_t>(mapped)] = to_target[static_cast<size_t>(v)];
          }
        }
        const double exact = score_moved(fused.data());
        if (exact >= 0 && exact < scores[best] - noise) {
          target = fused;
          scores[best] = exact;
          changed = true;
          consider(exact, target);
        }
      }
    }
    if (!changed) break;
  }
}

}  // namespace

bool search_iiw_sector(int* tree, const SectorProblem& sector, double score, double* found) {
  const SectorSettings& ss = sector_settings;
  const SectorNodes s = sector_nodes(tree, sector);
  Tree initial(static_cast<size_t>(std::max(packed_nodes, node_slots)) + 2, 0);
  std::copy(tree, tree + s.length, initial.begin());
  Tree best = initial, work = initial;
  double best_found = score;
  bool improved = false;
  auto consider = [&](double value, const Tree& t) {
    if (value < best_found - noise || (ss.equals && value <= best_found + noise && !improved)) {
      best_found = value;
      best = t;
      improved = true;
    }
  };
  // The trees to fuse: the sector's starting tree, then those of the starts.
  std::vector<Tree> fuse_list;
  const int z = sector.terminals;
  const int large_from = ss.gocomb && ss.gocomb < ss.godrift ? ss.gocomb : ss.godrift;
  if (z < large_from) {
    if (ss.fuse_rounds) fuse_list.push_back(initial);
    bool differ = false;
    for (int start = 1; start <= 2 * ss.starts && !stop_state; ++start) {
      work = initial;
      // The first start is the sector as it is; the others random
      // resolutions of it.
      const double value = start == 1 ? sector_tbr(work, s, score) : random_start(work, s);
      consider(value, work);
      if (stop_state) break;
      if (value > score + noise || value < score - noise) differ = true;
      if (ss.fuse_rounds) fuse_list.push_back(work);
      if (start == ss.starts && !differ) break;
    }
    if (ss.fuse_rounds && !stop_state) sector_fuse(fuse_list, s, ss.fuse_rounds, consider);
  } else {
    // Large sectors: drifting (from several starts under the combined
    // method, whose trees are always fused).
    const bool combined = ss.gocomb && z >= ss.gocomb;
    const int runs = combined ? ss.combstarts : 1;
    if (combined) fuse_list.push_back(initial);
    for (int r = 0; r < runs && !stop_state; ++r) {
      work = initial;
      const double value = combined ? random_start(work, s) : sector_tbr(work, s, score);
      consider(value, work);
      if (stop_state) break;
      sector_drift(work, s, value, ss.drift_cycles, consider);
      if (combined) fuse_list.push_back(work);
    }
    if (combined && !stop_state) sector_fuse(fuse_list, s, ss.fuse_rounds ? ss.fuse_rounds : 3, consider);
  }
  work_tree = tree;
  if (!improved) return false;
  std::copy(best.begin(), best.begin() + s.length, tree);
  *found = best_found;
  return true;
}
