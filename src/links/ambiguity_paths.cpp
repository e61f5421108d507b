// The "paths" method of individual implied weights, for complexes of
// non-additive characters whose rules only make dependents inapplicable
// when a two-state primary (itself independent) is in given states. Each primary is optimised with its own steps upweighted and
// with its dependents' steps upweighted; where the primary's state sets
// differ between the two lie regions of ambiguity. In each region every
// pair of end nodes (where the primary's state is fixed) is a path: the
// primary may hold its applicable states all along it (on) or not (off).
// Every combination of paths is scored by the lengths of the primary and
// its dependents under it; the best sum of fits is kept.
#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <functional>
#include <unordered_set>
#include <vector>

#include "data/dataset.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "links/complex_scoring.h"
#include "links/complexes.h"
#include "links/iiw_settings.h"
#include "links/iiw_work.h"
#include "links/individual_weights.h"
#include "links/link_tables.h"
#include "search/search_state.h"
#include "weights/implied_weights.h"

namespace {

constexpr uint32_t inapplicable = 1u << 31;
constexpr uint32_t all_states = ~0u;
constexpr double tolerance = 1e-8;
// Combinations of paths beyond this many are not tried one by one: the
// complex goes to weight crawling, as with too many paths.
constexpr int largest_enumerated_paths = 18;

bool too_many_paths_warned = false;

struct PathRecord {
  int a = 0, b = 0, apex = 0, primary = 0, region = 0, skip = 0, length = 0;
  bool on = false;
};

struct PathState {
  const int* tree = nullptr;
  int k = 0, nmembers = 0, nodes = 0, limit = 0;
  std::vector<int> order;  // internal nodes root first
  std::vector<std::vector<int>> kids;
  std::vector<int> members;  // characters
  const IiwLayout* lay = nullptr;
  // Per member and node.
  std::vector<std::vector<uint32_t>> accumulated, terminal_cell, final_sets;
  std::vector<std::vector<int>> on_count;   // on paths through a node; end nodes hold `limit`
  std::vector<std::vector<char>> outside;   // outside every path of the member
  std::vector<int> first_path, end_path;
  std::vector<PathRecord> paths;
  std::vector<std::vector<char>> inside;    // per path and node
  std::vector<std::vector<unsigned char>> relation;
  std::vector<int> region_end;              // per region: one past its last path
  std::vector<std::vector<int>> region_nodes;
  std::vector<int> primaries;
  // Evaluation.
  std::vector<int> homoplasy;
  std::vector<double> fit;
  std::vector<char> dirty;
  double best = 1e9;
  std::vector<std::vector<int>> stored_homoplasy;
  std::vector<std::vector<char>> stored_on;
  std::unordered_set<std::string> seen;
  int64_t generated = 0, duplicates = 0;
};
PathState ps;

const ComplexRecord& complex_record() { return complexes[static_cast<size_t>(ps.k)]; }
int member_index(int c) { return char_member_index[c]; }
const DependenceRecord& dep(int m) { return ps.lay->scheme[static_cast<size_t>(m)]; }

uint32_t value_bits(int v) { return v < 0 ? inapplicable : 1u << std::min(v & 0xffff, 30); }

// The weighting table (no concavity of a character's own).
double table_fit(int h) {
  if (h <= 0) return 0.0;
  if (weighting_table && h <= weighting_table_size) return weighting_table[h];
  if (user_wt_function) return user_cost(h);
  return implied_distortion(h, kval);
}

// Sets of member m at every node over the given combination sets.
void member_sets_from(const std::vector<std::vector<uint32_t>>& node_sets, int m, std::vector<uint32_t>& out) {
  const ComplexRecord& rec = complex_record();
  out.assign(static_cast<size_t>(ps.nodes), 0);
  for (int v = 0; v < ps.nodes; ++v) {
    const auto& set = node_sets[static_cast<size_t>(v)];
    if (set.empty()) continue;
    for (int i = 0; i < rec.ncombinations; ++i)
      if ((set[static_cast<size_t>(i >> 5)] >> (i & 31)) & 1u) out[static_cast<size_t>(v)] |= value_bits(rec.value(i, m));
  }
}

// The optimal combinations of every node under the current costs (all
// ties); terminals keep the combinations they fit.
std::vector<std::vector<uint32_t>> optimal_combination_sets() {
  const ComplexRecord& rec = complex_record();
  const int n = rec.ncombinations, words = (n + 31) / 32;
  std::vector<std::vector<uint32_t>> sets(static_cast<size_t>(ps.nodes));
  for (int t = 0; t < ntax; ++t)
    if (ps.tree[t] != 0) sets[static_cast<size_t>(t)].assign(complex_node_set(ps.k, t), complex_node_set(ps.k, t) + words);
  for (int v : ps.order) sets[static_cast<size_t>(v)].assign(static_cast<size_t>(words), 0);
  const int32_t* root = iiw_work::down_costs(ntax);
  const int32_t least = *std::min_element(root, root + n);
  for (int i = 0; i < n; ++i)
    if (root[i] == least && least < infinite_cost) sets[static_cast<size_t>(ntax)][static_cast<size_t>(i >> 5)] |= 1u << (i & 31);
  for (size_t x = 1; x < ps.order.size(); ++x) {
    const int v = ps.order[x];
    const auto& parent = sets[static_cast<size_t>(ps.tree[v])];
    const int32_t* down = iiw_work::down_costs(v);
    for (int j = 0; j < n; ++j) {
      if (!((parent[static_cast<size_t>(j >> 5)] >> (j & 31)) & 1u)) continue;
      int64_t best = INT64_MAX;
      std::vector<int64_t> e(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        e[static_cast<size_t>(i)] = down[i] >= infinite_cost ? INT64_MAX / 2 : static_cast<int64_t>(rec.cost(j, i)) + down[i];
        best = std::min(best, e[static_cast<size_t>(i)]);
      }
      for (int i = 0; i < n; ++i)
        if (e[static_cast<size_t>(i)] == best) sets[static_cast<size_t>(v)][static_cast<size_t>(i >> 5)] |= 1u << (i & 31);
    }
  }
  return sets;
}

int primary_upweight_factor(int m) {
  const int c = ps.members[static_cast<size_t>(m)];
  const CharRecord& r = char_records[c];
  const DependenceRecord& d = dep(m);
  int n = 0;
  auto cell_states = [&](int t) { return get_cell(t, c) & missing_test_mask; };
  if (!d.dependents.empty()) {
    for (int t = 0; t < ntax; ++t)
      if ((!taxon_active || taxon_active[t]) && t != outgroup && !(cell_states(t) & d.state_mask)) ++n;
  } else if (!d.superordinates.empty()) {
    const uint32_t app = dep(d.superordinates[0]).state_mask;
    int lacking = 0, sharing = 0;
    for (int t = 0; t < ntax; ++t) {
      if (taxon_active && !taxon_active[t]) continue;
      if (!(cell_states(t) & app)) ++lacking;
      else if (!cell_is_missing(get_cell(t, c))) ++sharing;
    }
    n = std::min(lacking, sharing);
  }
  int count = std::max(r.max_steps + r.internal_steps - r.min_steps, n);
  if (!d.dependents.empty() && iiw_settings.maxloss > 0 && iiw_settings.maxloss < count) count = iiw_settings.maxloss;
  count = std::max(count, 2);
  double step = table_fit(count) - table_fit(count - 1);
  if (user_wt_function) {
    // The smallest positive marginal step of the user's function.
    step = 1.0;
    for (int i = 1; i <= count; ++i) {
      const double s = table_fit(i) - table_fit(i - 1);
      if (s > 0 && s < step) step = s;
    }
  }
  const double ratio = step > 0 ? table_fit(1) / step : 1e9;
  if (ratio > 100.0) return 100;
  const double q = ratio / std::max<uint32_t>(r.weight, 1);
  return q >= 2.0 ? static_cast<int>(q) + 1 : 2;
}

bool superordinate_applicable(int m, int v) {
  const DependenceRecord& d = dep(m);
  for (int guard = 0; !d.superordinates.empty() && guard < ps.nmembers; ++guard) {
    const int s = d.superordinates[0];
    if (!(ps.accumulated[static_cast<size_t>(s)][static_cast<size_t>(v)] & dep(s).state_mask)) return false;
    return superordinate_applicable(s, v);
  }
  return true;
}

// Regions and paths of primary p from its sets under the two schemes.
// Returns false when the limits are exceeded.
bool find_region_paths(int p, const std::vector<uint32_t>& s1, const std::vector<uint32_t>& s2) {
  const uint32_t app = dep(p).state_mask;
  auto& fixed = ps.on_count[static_cast<size_t>(p)];
  auto& out = ps.outside[static_cast<size_t>(p)];
  std::fill(fixed.begin(), fixed.end(), 0);
  std::fill(out.begin(), out.end(), 1);
  std::vector<char> in_region(static_cast<size_t>(ps.nodes), 0);
  for (int v : ps.order) {
    if (in_region[static_cast<size_t>(v)]) continue;
    const size_t vi = static_cast<size_t>(v);
    if (s1[vi] == s2[vi]) continue;
    if (v != ntax && s1[static_cast<size_t>(ps.tree[v])] != s2[static_cast<size_t>(ps.tree[v])]) continue;
    if (!dep(p).superordinates.empty() && !superordinate_applicable(p, v)) {
      ps.accumulated[static_cast<size_t>(p)][vi] = inapplicable;
      continue;
    }
    if (static_cast<int>(ps.region_end.size()) >= iiw_settings.maxregions) return false;
    std::vector<int> ends, nodes;
    auto add_end = [&](int e) {
      if (std::find(ends.begin(), ends.end(), e) != ends.end()) return;
      ends.push_back(e);
      fixed[static_cast<size_t>(e)] = ps.limit;
      out[static_cast<size_t>(e)] = 0;
    };
    const int top = v == ntax ? v : ps.tree[v];
    if (v == ntax || (s1[static_cast<size_t>(top)] & app)) add_end(top);
    std::deque<int> queue{v};
    in_region[vi] = 1;
    while (!queue.empty()) {
      const int x = queue.front();
      queue.pop_front();
      nodes.push_back(x);
      if (x != ntax && ((s1[static_cast<size_t>(x)] ^ s1[static_cast<size_t>(ps.tree[x])]) & inapplicable)) add_end(x);
      bool took_child = false;
      for (int ch : ps.kids[static_cast<size_t>(x)]) {
        const size_t ci = static_cast<size_t>(ch);
        if (s1[ci] == s2[ci] && (s1[ci] & app) && (ch >= ntax || (s1[ci] & ~inapplicable) == app)) {
          if (!took_child || ends.size() == 1) add_end(ch);
          took_child = true;
        } else if (s1[ci] != s2[ci] && ch >= ntax) {
          in_region[ci] = 1;
          queue.push_back(ch);
        } else if (s1[ci] != s2[ci]) {
          add_end(ch);
        }
      }
    }
    std::sort(ends.begin(), ends.end());
    const int region = static_cast<int>(ps.region_end.size());
    for (size_t i = 0; i < ends.size(); ++i)
      for (size_t j = i + 1; j < ends.size(); ++j) {
        if (static_cast<int>(ps.paths.size()) >= std::min(ps.limit, largest_enumerated_paths)) {
          if (!too_many_paths_warned)
            warn_printf("Exceeding maximum number of paths (%i).\nFalling back onto weight crawling...", std::min(ps.limit, largest_enumerated_paths));
          too_many_paths_warned = true;
          return false;
        }
        PathRecord path;
        path.a = ends[i];
        path.b = ends[j];
        path.primary = p;
        path.region = region;
        std::vector<char> inside(static_cast<size_t>(ps.nodes), 0);
        // Walk both ends up to their meeting node.
        auto depth = [&](int x) {
          int d = 0;
          while (x != ntax) {
            x = ps.tree[x];
            ++d;
          }
          return d;
        };
        int x = path.a, y = path.b;
        int dx = depth(x), dy = depth(y);
        const int id = static_cast<int>(ps.paths.size());
        auto mark = [&](int node) {
          if (node == path.a || node == path.b || inside[static_cast<size_t>(node)]) return;
          inside[static_cast<size_t>(node)] = 1;
          out[static_cast<size_t>(node)] = 0;
          ++path.length;
        };
        while (dx > dy) {
          x = ps.tree[x];
          --dx;
          if (x != y) mark(x);
        }
        while (dy > dx) {
          y = ps.tree[y];
          --dy;
          if (y != x) mark(y);
        }
        while (x != y) {
          x = ps.tree[x];
          y = ps.tree[y];
          mark(x);
          mark(y);
        }
        path.apex = x;
        if (ps.first_path[static_cast<size_t>(p)] < 0) ps.first_path[static_cast<size_t>(p)] = id;
        ps.paths.push_back(path);
        ps.inside.push_back(std::move(inside));
        ps.end_path[static_cast<size_t>(p)] = id + 1;
      }
    ps.region_end.push_back(static_cast<int>(ps.paths.size()));
    ps.region_nodes.push_back(nodes);
  }
  return true;
}

// Lengths of primary p and of its direct dependents under the paths that
// are on: p holds its applicable states along every on path, its other
// states inside the off ones.
void member_lengths(int p) {
  const auto& order = ps.order;
  const uint32_t S = dep(p).state_mask;
  uint32_t R = char_records[ps.members[static_cast<size_t>(p)]].observed_states & missing_test_mask & ~S;
  if (!R) R = S < 2 ? 2 : 1;
  auto& set = ps.final_sets[static_cast<size_t>(p)];
  const auto& count = ps.on_count[static_cast<size_t>(p)];
  const auto& out = ps.outside[static_cast<size_t>(p)];
  const bool has_sup = !dep(p).superordinates.empty();
  const auto& acc = ps.accumulated[static_cast<size_t>(p)];
  for (int t = 0; t < ntax; ++t) set[static_cast<size_t>(t)] = ps.terminal_cell[static_cast<size_t>(p)][static_cast<size_t>(t)];
  std::vector<uint32_t> second(static_cast<size_t>(ps.nodes), 0);
  int length = char_records[ps.members[static_cast<size_t>(p)]].internal_steps;
  // The superordinate's sets under the current combination (primaries are
  // handled superordinates first).
  auto sup_applicable = [&](int v) {
    const int s = dep(p).superordinates[0];
    return (ps.final_sets[static_cast<size_t>(s)][static_cast<size_t>(v)] & dep(s).state_mask) != 0;
  };
  auto node_state = [&](int v) -> uint32_t {  // 0: open
    const size_t vi = static_cast<size_t>(v);
    if (count[vi] >= ps.limit) return has_sup && !sup_applicable(v) ? inapplicable : 0;
    if (count[vi] > 0) return S;
    if (!out[vi]) return R;
    if (has_sup && !sup_applicable(v)) return inapplicable;
    if (!has_sup && (acc[vi] & ~inapplicable) && (acc[vi] & ~inapplicable) < S + R) return acc[vi] & ~inapplicable;
    return 0;
  };
  for (size_t x = order.size(); x-- > 0;) {
    const int v = order[x];
    uint32_t e = node_state(v);
    int cS = 0, cR = 0, cI = 0;
    for (int ch : ps.kids[static_cast<size_t>(v)]) {
      const uint32_t cs = set[static_cast<size_t>(ch)];
      if (cs == inapplicable) continue;
      if (!(cs & S)) ++cS;
      if (!(cs & R)) ++cR;
      if (!(cs & inapplicable)) ++cI;
    }
    uint32_t result;
    if (e == inapplicable) {
      length += cI;
      result = inapplicable;
    } else if (e == S) {
      length += cS;
      result = S;
    } else if (e == R) {
      length += cR;
      result = R;
    } else if (e != 0) {
      // Fixed by every optimal reconstruction.
      length += (e & S) ? cS : cR;
      result = e;
    } else if (cS < cR) {
      length += cS;
      result = S;
    } else if (cR < cS) {
      length += cR;
      result = R;
    } else {
      length += cS;
      result = S | R;
    }
    uint32_t extra = result;
    if (cS == cR - 1) extra |= R;
    if (cR == cS - 1) extra |= S;
    set[static_cast<size_t>(v)] = result;
    second[static_cast<size_t>(v)] = extra;
  }
  for (size_t x = 1; x < order.size(); ++x) {
    const int v = order[x];
    if (node_state(v) != 0) continue;
    const uint32_t parent = set[static_cast<size_t>(ps.tree[v])];
    uint32_t& s = set[static_cast<size_t>(v)];
    if ((parent & s) == parent) s = parent;
    else s |= parent & second[static_cast<size_t>(v)];
  }
  const auto floor_of = [&](int m) { return ps.lay->member_floor[static_cast<size_t>(m)]; };
  ps.homoplasy[static_cast<size_t>(p)] = length - floor_of(p);
  // Dependents: inapplicable where p lacks its applicable states.
  for (int d : dep(p).dependents) {
    if (!dep(d).dependents.empty()) {
      ps.dirty[static_cast<size_t>(d)] = 1;
      continue;
    }
    const int c = ps.members[static_cast<size_t>(d)];
    const CharRecord& r = char_records[c];
    auto& dset = ps.final_sets[static_cast<size_t>(d)];
    for (int t = 0; t < ntax; ++t) dset[static_cast<size_t>(t)] = ps.terminal_cell[static_cast<size_t>(d)][static_cast<size_t>(t)];
    uint32_t pool = r.observed_states & missing_test_mask;
    int dlen = r.internal_steps;
    for (size_t x = order.size(); x-- > 0;) {
      const int v = order[x];
      const size_t vi = static_cast<size_t>(v);
      if (!(set[vi] & S)) {
        for (int ch : ps.kids[vi]) {
          const uint32_t cs = dset[static_cast<size_t>(ch)];
          if (cs != inapplicable && !(cs & inapplicable)) dlen += r.additive ? r.min_steps : 1;
        }
        dset[vi] = inapplicable;
        continue;
      }
      const uint32_t candidates = (ps.accumulated[static_cast<size_t>(d)][vi] & ~inapplicable) ? ps.accumulated[static_cast<size_t>(d)][vi] & ~inapplicable : pool;
      int least = 1 << 30;
      uint32_t chosen = 0;
      for (int s = 0; s < 31; ++s) {
        if (!((candidates >> s) & 1u)) continue;
        int lacking = 0;
        for (int ch : ps.kids[vi]) {
          const uint32_t cs = dset[static_cast<size_t>(ch)];
          if (cs == inapplicable || (cs & ~inapplicable) == 0) continue;
          if (!((cs >> s) & 1u)) ++lacking;
        }
        if (lacking < least) {
          least = lacking;
          chosen = 0;
        }
        if (lacking == least) chosen |= 1u << s;
      }
      dlen += least == (1 << 30) ? 0 : least;
      dset[vi] = chosen ? chosen : candidates;
    }
    int h = dlen - floor_of(d);
    if (c < static_cast<int>(outgroup_inapplicable.size()) && outgroup_inapplicable[static_cast<size_t>(c)] && !(set[static_cast<size_t>(ntax)] & S))
      h -= r.min_steps;
    ps.homoplasy[static_cast<size_t>(d)] = h;
    ps.dirty[static_cast<size_t>(d)] = 0;
  }
  ps.dirty[static_cast<size_t>(p)] = 0;
}

double weighted_fit(int m) {
  const int c = ps.members[static_cast<size_t>(m)];
  const int h = ps.homoplasy[static_cast<size_t>(m)] + 0;
  ps.fit[static_cast<size_t>(m)] = h > 0 ? iiw_member_fit(c, h) : 0.0;
  return char_records[c].weight * ps.fit[static_cast<size_t>(m)];
}

// The on paths' inside nodes, primary by primary: two combinations with
// the same ones are the same reconstruction of the primaries.
std::string combination_key() {
  std::string key;
  for (int p : ps.primaries) {
    std::vector<char> in(static_cast<size_t>(ps.nodes), 0);
    for (size_t i = 0; i < ps.paths.size(); ++i) {
      const PathRecord& path = ps.paths[i];
      if (path.primary != p || !path.on) continue;
      for (int v = 0; v < ps.nodes; ++v)
        if (ps.inside[i][static_cast<size_t>(v)]) in[static_cast<size_t>(v)] = 1;
    }
    key.append(in.begin(), in.end());
    key.push_back('|');
  }
  return key;
}

void evaluate_combination() {
  ++ps.generated;
  if (!ps.seen.insert(combination_key()).second) {
    ++ps.duplicates;
    return;
  }
  // Node counts of on paths, end nodes fixed.
  for (int p : ps.primaries) {
    auto& count = ps.on_count[static_cast<size_t>(p)];
    for (int& n : count)
      if (n < ps.limit) n = 0;
  }
  for (size_t i = 0; i < ps.paths.size(); ++i) {
    const PathRecord& path = ps.paths[i];
    if (!path.on) continue;
    auto& count = ps.on_count[static_cast<size_t>(path.primary)];
    for (int v = 0; v < ps.nodes; ++v)
      if (ps.inside[i][static_cast<size_t>(v)] && count[static_cast<size_t>(v)] < ps.limit) ++count[static_cast<size_t>(v)];
  }
  double score = 0.0;
  for (int p : ps.primaries) member_lengths(p);
  for (int m = 0; m < ps.nmembers; ++m) score += weighted_fit(m);
  if (iiw_settings.verbose_detail) {
    out_printf("SCORE OF THIS RESOLUTION: %.6f (", score);
    for (int m = 0; m < ps.nmembers; ++m) {
      const int c = ps.members[static_cast<size_t>(m)];
      out_printf("%s%i:%i-%.6f", m ? ", " : "", c, ps.homoplasy[static_cast<size_t>(m)], char_records[c].weight * ps.fit[static_cast<size_t>(m)]);
    }
    out_string(")\n");
  }
  if (score < ps.best - tolerance) {
    ps.best = score;
    ps.stored_homoplasy.clear();
    ps.stored_on.clear();
    for (int m = 0; m < ps.nmembers; ++m) {
      CharRecord& r = char_records[ps.members[static_cast<size_t>(m)]];
      r.steps = std::max(ps.homoplasy[static_cast<size_t>(m)], 0) + r.min_steps;
      r.fit = ps.fit[static_cast<size_t>(m)];
    }
  }
  if (score <= ps.best + tolerance && static_cast<int>(ps.stored_on.size()) < iiw_settings.recsave) {
    ps.stored_homoplasy.push_back(ps.homoplasy);
    std::vector<char> on;
    for (const PathRecord& path : ps.paths) on.push_back(path.on);
    ps.stored_on.push_back(on);
  }
  poll_user(0);
}

void branch_paths(size_t t) {
  if (stop_state) return;
  if (t == ps.paths.size()) {
    evaluate_combination();
    return;
  }
  PathRecord& path = ps.paths[t];
  path.on = false;
  branch_paths(t + 1);
  if (path.length > 0) {
    path.on = true;
    branch_paths(t + 1);
    path.on = false;
  }
}

// Reconstructions under one stored combination of paths: from the root
// down, each node takes a combination of least cost from its parent's
// (the first one with `combrecs`, every one in turn with `maprecs`).
void descend_with_paths(const std::vector<std::vector<int64_t>>& down, const std::vector<std::vector<char>>& optimal) {
  const ComplexRecord& rec = complex_record();
  const int n = rec.ncombinations;
  std::vector<int> choice(static_cast<size_t>(ps.nodes), 0);
  std::function<void(size_t)> descend = [&](size_t x) {
    if (!iiw_work::listing_open() || stop_state) return;
    if (x == ps.order.size()) {
      iiw_work::offer_reconstruction(choice);
      poll_user(0);
      return;
    }
    const int v = ps.order[x];
    const size_t vi = static_cast<size_t>(v);
    std::vector<int> least;
    if (x == 0) {
      for (int l = 0; l < n; ++l)
        if (optimal[vi][static_cast<size_t>(l)]) least.push_back(l);
    } else {
      const int j = choice[static_cast<size_t>(ps.tree[v])];
      int64_t best = INT64_MAX;
      for (int l = 0; l < n; ++l) best = std::min(best, rec.cost(j, l) + down[vi][static_cast<size_t>(l)]);
      for (int l = 0; l < n; ++l)
        if (rec.cost(j, l) + down[vi][static_cast<size_t>(l)] == best) least.push_back(l);
    }
    for (int l : least) {
      choice[vi] = l;
      descend(x + 1);
      if (iiw_settings.combrecs) break;
    }
  };
  descend(0);
}

// The combination sets of the internal nodes allowed by the stored
// combinations of paths: along on paths a primary's dependents may be
// applicable, inside off paths only inapplicable.
void apply_path_combinations() {
  const ComplexRecord& rec = complex_record();
  const int n = rec.ncombinations, words = (n + 31) / 32;
  std::vector<uint32_t> result(static_cast<size_t>(ps.nodes) * static_cast<size_t>(words), 0);
  if (iiw_work::listing_open() && static_cast<int>(ps.stored_on.size()) >= iiw_settings.recsave)
    warn_printf("For characters in complexes and implied weights applied to individual\ncharacters, the reconstructions corresponding to up to %i path\ncombinations (i.e. reconstructions of primary characters) can be\nshown. The maximum number of combinations to display can be changed\nto N with \"wtlinks recsave N\".", iiw_settings.recsave);
  for (const auto& on : ps.stored_on) {
    for (size_t i = 0; i < ps.paths.size(); ++i) ps.paths[i].on = on[i];
    std::vector<std::vector<int>> marks(static_cast<size_t>(ps.nmembers), std::vector<int>(static_cast<size_t>(ps.nodes), 0));
    for (size_t i = 0; i < ps.paths.size(); ++i)
      for (int v = 0; v < ps.nodes; ++v)
        if (ps.inside[i][static_cast<size_t>(v)]) marks[static_cast<size_t>(ps.paths[i].primary)][static_cast<size_t>(v)] |= on[i] ? 2 : 1;
    auto forbidden = [&](int v, int l) {
      for (int m = 0; m < ps.nmembers; ++m) {
        const DependenceRecord& d = dep(m);
        const int value = rec.value(l, m);
        if (!d.superordinates.empty()) {
          const int mark = marks[static_cast<size_t>(d.superordinates[0])][static_cast<size_t>(v)];
          if (mark == 1 && value >= 0) return true;
          if (mark > 1 && value < 0) return true;
        } else {
          const int mark = marks[static_cast<size_t>(m)][static_cast<size_t>(v)];
          const bool in_mask = value >= 0 && ((d.state_mask >> (value & 0xffff)) & 1u);
          if (mark == 1 && in_mask) return true;
          if (mark > 1 && !in_mask) return true;
        }
      }
      return false;
    };
    // Constrained down-pass and the optimal sets from the root down.
    std::vector<std::vector<int64_t>> down(static_cast<size_t>(ps.nodes));
    constexpr int64_t impossible = INT64_MAX / 4;
    for (int t = 0; t < ntax; ++t) {
      if (ps.tree[t] == 0) continue;
      const int32_t* c = complex_node_costs(ps.k, t);
      down[static_cast<size_t>(t)].assign(c, c + n);
      for (auto& x : down[static_cast<size_t>(t)])
        if (x >= infinite_cost) x = impossible;
    }
    for (size_t x = ps.order.size(); x-- > 0;) {
      const int v = ps.order[x];
      auto& node = down[static_cast<size_t>(v)];
      node.assign(static_cast<size_t>(n), 0);
      for (int l = 0; l < n; ++l) {
        if (forbidden(v, l)) {
          node[static_cast<size_t>(l)] = impossible;
          continue;
        }
        for (int ch : ps.kids[static_cast<size_t>(v)]) {
          int64_t least = impossible;
          for (int j = 0; j < n; ++j) least = std::min(least, rec.cost(l, j) + down[static_cast<size_t>(ch)][static_cast<size_t>(j)]);
          node[static_cast<size_t>(l)] = std::min(impossible, node[static_cast<size_t>(l)] + least);
        }
      }
    }
    if (rec.asymmetric > 1 && outgroup >= 0 && outgroup < ntax) {
      const int32_t* out = complex_node_costs(ps.k, outgroup);
      for (int l = 0; l < n; ++l)
        if (out[l] != 0) down[static_cast<size_t>(ntax)][static_cast<size_t>(l)] = impossible;
    }
    std::vector<std::vector<char>> optimal(static_cast<size_t>(ps.nodes), std::vector<char>(static_cast<size_t>(n), 0));
    const auto& root = down[static_cast<size_t>(ntax)];
    const int64_t least = *std::min_element(root.begin(), root.end());
    for (int l = 0; l < n; ++l) optimal[static_cast<size_t>(ntax)][static_cast<size_t>(l)] = root[static_cast<size_t>(l)] == least;
    for (size_t x = 1; x < ps.order.size(); ++x) {
      const int v = ps.order[x];
      for (int j = 0; j < n; ++j) {
        if (!optimal[static_cast<size_t>(ps.tree[v])][static_cast<size_t>(j)]) continue;
        int64_t best = impossible;
        for (int l = 0; l < n; ++l) best = std::min(best, rec.cost(j, l) + down[static_cast<size_t>(v)][static_cast<size_t>(l)]);
        for (int l = 0; l < n; ++l)
          if (rec.cost(j, l) + down[static_cast<size_t>(v)][static_cast<size_t>(l)] == best && best < impossible) optimal[static_cast<size_t>(v)][static_cast<size_t>(l)] = 1;
      }
    }
    for (int v : ps.order)
      for (int l = 0; l < n; ++l)
        if (optimal[static_cast<size_t>(v)][static_cast<size_t>(l)])
          result[static_cast<size_t>(v) * static_cast<size_t>(words) + static_cast<size_t>(l >> 5)] |= 1u << (l & 31);
    if (iiw_work::listing_open()) descend_with_paths(down, optimal);
  }
  iiw_work::add_result_sets(result);
}

void set_up(const int* tree, int k) {
  ps = PathState{};
  ps.tree = tree;
  ps.k = k;
  const ComplexRecord& rec = complex_record();
  ps.nmembers = rec.nmembers;
  ps.members = rec.members;
  ps.nodes = tree_node_count(tree);
  ps.limit = iiw_settings.maxpaths;
  ps.order = iiw_work::internal_order();
  ps.kids = iiw_work::children();
  ps.lay = &iiw_layouts[static_cast<size_t>(k)];
  const size_t nm = static_cast<size_t>(ps.nmembers), nn = static_cast<size_t>(ps.nodes);
  ps.accumulated.assign(nm, std::vector<uint32_t>(nn, 0));
  ps.terminal_cell.assign(nm, std::vector<uint32_t>(nn, 0));
  ps.final_sets.assign(nm, std::vector<uint32_t>(nn, 0));
  ps.on_count.assign(nm, std::vector<int>(nn, 0));
  ps.outside.assign(nm, std::vector<char>(nn, 1));
  ps.first_path.assign(nm, -1);
  ps.end_path.assign(nm, -1);
  ps.homoplasy.assign(nm, 0);
  ps.fit.assign(nm, 0.0);
  ps.dirty.assign(nm, 1);
}

// Terminal sets of every member, and the cells the lengths are read from.
void terminal_member_states() {
  const ComplexRecord& rec = complex_record();
  const uint32_t top = 1u << (8 * cell_width - 1);
  for (int m = 0; m < ps.nmembers; ++m) {
    const int c = ps.members[static_cast<size_t>(m)];
    for (int t = 0; t < ntax; ++t) {
      if (ps.tree[t] == 0) continue;
      const uint32_t cell = get_cell(t, c);
      const uint32_t* set = complex_node_set(ps.k, t);
      uint32_t states = 0;
      for (int i = 0; i < rec.ncombinations; ++i)
        if ((set[i >> 5] >> (i & 31)) & 1u) states |= value_bits(rec.value(i, m));
      uint32_t used = (cell & missing_test_mask) | ((cell & top) ? inapplicable : 0);
      if (states == inapplicable) used = inapplicable;
      else if (cell_is_missing(cell) && !(states & inapplicable) && !unobserved_applicables_mode)
        used = char_records[c].observed_states & missing_test_mask;
      else if (cell_is_missing(cell)) used = states;
      ps.terminal_cell[static_cast<size_t>(m)][static_cast<size_t>(t)] = used;
      ps.accumulated[static_cast<size_t>(m)][static_cast<size_t>(t)] = cell_is_missing(cell) ? all_states : states;
    }
  }
}

bool count_paths() {
  const ComplexRecord& rec = complex_record();
  terminal_member_states();
  int a = 0;
  for (int m = 0; m < ps.nmembers; ++m) a = std::max(a, primary_upweight_factor(m));
  const int root = member_index(ps.lay->paths_mark & 0xffff);
  std::deque<int> queue{root};
  std::vector<char> listed(static_cast<size_t>(ps.nmembers), 0);
  listed[static_cast<size_t>(root)] = 1;
  while (!queue.empty()) {
    const int m = queue.front();
    queue.pop_front();
    if (!dep(m).dependents.empty()) ps.primaries.push_back(m);
    for (int d : dep(m).dependents)
      if (!listed[static_cast<size_t>(d)]) {
        listed[static_cast<size_t>(d)] = 1;
        queue.push_back(d);
      }
  }
  std::vector<uint32_t> base(static_cast<size_t>(ps.nmembers));
  for (int m = 0; m < ps.nmembers; ++m) base[static_cast<size_t>(m)] = char_records[rec.members[static_cast<size_t>(m)]].weight;
  auto weight_of = [&](int m) -> uint32_t& { return char_records[rec.members[static_cast<size_t>(m)]].weight; };
  struct Restore {
    const std::vector<uint32_t>& base;
    ~Restore() {
      const ComplexRecord& r = complexes[static_cast<size_t>(ps.k)];
      for (int m = 0; m < r.nmembers; ++m) char_records[r.members[static_cast<size_t>(m)]].weight = base[static_cast<size_t>(m)];
      try {
        iiw_work::rebuild_costs();
      } catch (...) {
      }
    }
  } restore{base};
  for (int p : ps.primaries) {
    const uint32_t raised = static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(a) * base[static_cast<size_t>(p)], 1000000));
    weight_of(p) = raised;
    iiw_work::rebuild_costs();
    iiw_work::down_pass();
    std::vector<uint32_t> s1, s2;
    auto sets = optimal_combination_sets();
    member_sets_from(sets, p, s1);
    for (int v = 0; v < ps.nodes; ++v) ps.accumulated[static_cast<size_t>(p)][static_cast<size_t>(v)] |= v >= ntax ? s1[static_cast<size_t>(v)] : 0;
    // Scheme 2: every descendant of p upweighted further.
    std::vector<int> below;
    std::deque<int> q{p};
    std::vector<char> seen(static_cast<size_t>(ps.nmembers), 0);
    while (!q.empty()) {
      const int m = q.front();
      q.pop_front();
      for (int d : dep(m).dependents)
        if (!seen[static_cast<size_t>(d)] && d != p) {
          seen[static_cast<size_t>(d)] = 1;
          below.push_back(d);
          q.push_back(d);
        }
    }
    for (int d : below)
      weight_of(d) = static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(a) * a * base[static_cast<size_t>(d)], 1000000));
    iiw_work::rebuild_costs();
    iiw_work::down_pass();
    sets = optimal_combination_sets();
    member_sets_from(sets, p, s2);
    std::vector<uint32_t> tmp;
    for (int v = ntax; v < ps.nodes; ++v) ps.accumulated[static_cast<size_t>(p)][static_cast<size_t>(v)] |= s2[static_cast<size_t>(v)];
    for (int d : dep(p).dependents) {
      member_sets_from(sets, d, tmp);
      for (int v = ntax; v < ps.nodes; ++v) ps.accumulated[static_cast<size_t>(d)][static_cast<size_t>(v)] |= tmp[static_cast<size_t>(v)];
    }
    for (int d : below) weight_of(d) = base[static_cast<size_t>(d)];
    weight_of(p) = base[static_cast<size_t>(p)];
    for (int t = 0; t < ntax; ++t) s1[static_cast<size_t>(t)] = s2[static_cast<size_t>(t)] = ps.accumulated[static_cast<size_t>(p)][static_cast<size_t>(t)];
    if (!find_region_paths(p, s1, s2)) return false;
  }
  return true;
}

}  // namespace

bool score_complex_paths(const int* tree, int k, double* score) {
  for (int v : iiw_work::internal_order())
    if (v == ntax && iiw_work::children()[static_cast<size_t>(v)].size() > 2)
      err_abort("Sorry, cannot optimize basal polytomies with the \"paths\" method\n(N.B. you can resolve the basal polytomy with \"reroot !\")");
  bool polytomous = false;
  for (int v : iiw_work::internal_order())
    if (iiw_work::children()[static_cast<size_t>(v)].size() > 2) polytomous = true;
  if (polytomous && iiw_settings.nopolypaths) {
    if (iiw_settings.verbose) out_string("Skipping \"paths\" method (tree is polytomous)\n");
    return false;
  }
  set_up(tree, k);
  if (!count_paths()) {
    if (iiw_settings.verbose) {
      out_printf("Regions of ambiguity too large (%i+ paths), using ", ps.limit);
      out_string(iiw_settings.successive ? "successive reweighting" : iiw_settings.crawl ? "weight crawling" : "enumeration");
      out_string(".\n");
    }
    return false;
  }
  if (ps.paths.empty()) {
    if (iiw_settings.verbose) out_printf("Complex %i: No regions of ambiguity, no need to enumerate paths\n", k);
    seed_generator(static_cast<uint32_t>(iiw_settings.rseed));
    iiw_work::down_pass();
    const double b = iiw_work::sample_reconstructions();
    std::vector<double> fits(static_cast<size_t>(ps.nmembers));
    std::vector<int> steps(static_cast<size_t>(ps.nmembers));
    iiw_work::member_fits(fits, steps);
    iiw_work::add_current_reconstruction();
    for (int m = 0; m < ps.nmembers; ++m) {
      CharRecord& r = char_records[ps.members[static_cast<size_t>(m)]];
      r.fit = fits[static_cast<size_t>(m)];
      r.steps = steps[static_cast<size_t>(m)];
    }
    *score = b;
    return true;
  }
  if (iiw_settings.verbose_detail) {
    out_printf("%i PATHS in %i REGIONS\n", static_cast<int>(ps.paths.size()), static_cast<int>(ps.region_end.size()));
    for (size_t i = 0; i < ps.paths.size(); ++i) {
      const PathRecord& path = ps.paths[i];
      out_printf("PATH %i (reg %i, prim %i, len %i) ", static_cast<int>(i), path.region, path.primary, path.length);
      out_printf("- %i/%i \n", path.a, path.b);
    }
  }
  if (iiw_settings.verbose) out_printf("%i PATHS IN COMPLEX %i\n", static_cast<int>(ps.paths.size()), k);
  ps.best = 1e9;
  branch_paths(0);
  apply_path_combinations();
  if (iiw_settings.verbose) {
    out_printf("COMBINATIONS: %i (%i examined, %i dupes", static_cast<int>(ps.generated - ps.duplicates), static_cast<int>(ps.generated),
               static_cast<int>(ps.duplicates));
    out_printf(")\n%i COMBINATIONS ARE OPTIMAL.\n", static_cast<int>(ps.stored_on.size()));
  }
  *score = ps.best;
  return true;
}
