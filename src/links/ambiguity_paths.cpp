// The "paths" method of individual implied weights, for complexes of
// non-additive characters whose rules only make dependents inapplicable
// when a two-state primary (itself independent) is in given states. Each primary is optimised with its own steps upweighted and
// with its dependents' steps upweighted; where the primary's state sets
// differ between the two lie regions of ambiguity. In each region every
// pair of end nodes (where the primary's state is fixed) is a path: the
// primary may hold its applicable states all along it (on) or not (off).
// Paths are related pairwise (line, within, contains, touch, branched,
// triplet) and combined depth first, each off and, where allowed, on: two
// on paths in a line never, a triplet or branched pair only as the first
// pair in path order that makes the same reconstruction; a skip path on by
// itself and a node left out between nodes of on paths are rejected as a
// region closes, and a combination whose nodes inside on paths were seen
// before is not scored again. Each combination is scored by the lengths of
// the primary and its dependents under it; the best sum of fits is kept.
#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/outgroup.h"
#include "engine/search_data.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/timers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "links/complex_scoring.h"
#include "links/complexes.h"
#include "links/iiw_settings.h"
#include "links/iiw_work.h"
#include "links/individual_weights.h"
#include "links/report_texts.h"
#include "weights/implied_weights.h"

namespace {

// Bit 31 stands apart from the states, which value_bits keeps to bits 0 to 30, so a set can hold
// "inapplicable" beside ordinary states. Code that asks whether two sets share a state must mask
// this bit out first.
constexpr uint32_t inapplicable = 1u << 31;
constexpr uint32_t all_states = ~0u;
// Scores are sums of doubles, so two combinations within this margin count as tied in
// evaluate_combination, and a new best must improve by more than it.
constexpr double tolerance = 1e-8;
// The two warning flags live outside PathState, because set_up replaces that state for each
// complex and the warnings would otherwise be repeated.
bool too_many_paths_warned = false;
bool too_many_combinations_warned = false;

// One path, whose index in ps.paths is its id. a is less than b, as both come from a sorted list
// of end nodes. apex is the node where the two sides meet and may be a or b itself. primary is a
// member index, not a character number. length counts the nodes strictly between the ends, so two
// adjacent ends give 0, and such a path is never turned on in the search.
struct PathRecord {
  int a = 0, b = 0, apex = 0, primary = 0, region = 0, skip = 0, length = 0;
  bool on = false;
};

// Working state for one complex on one tree, rebuilt by set_up. The functions here share it
// through the single global `ps`, so one scoring must end before another begins. Outer vectors are
// indexed by member, path or region, and inner ones mostly by node; nodes below ntax are terminals
// and ntax is the root.
struct PathState {
  const int* tree = nullptr;
  int k = 0, nmembers = 0, nodes = 0, limit = 0;
  std::vector<int> order;  // internal nodes root first
  std::vector<std::vector<int>> kids;
  std::vector<int> members;  // characters
  const IiwLayout* lay = nullptr;
  // Per member and node.
  std::vector<std::vector<uint32_t>> accumulated, terminal_cell, final_sets;
  // The value `limit` is a marker, not a count: set_path leaves such a node alone, so an end node
  // stays marked whichever paths are turned on or off.
  std::vector<std::vector<int>> on_count;   // on paths through a node; end nodes hold `limit`
  std::vector<std::vector<char>> outside;   // outside every path of the member
  std::vector<int> first_path, end_path;
  std::vector<PathRecord> paths;
  std::vector<std::vector<char>> inside;    // per path and node
  std::vector<std::vector<int>> interior;   // per path: the nodes strictly inside it
  // Ids grow as paths are made, so comparing this value with `position` tells whether a path still
  // to be decided can pass through the node.
  std::vector<std::vector<int>> last_path;  // per member and node: last path through it, -1 none
  std::vector<std::vector<unsigned char>> relation;
  // Paths are made region by region, so a region owns the unbroken range of ids from region_first
  // up to, but not including, region_end.
  std::vector<int> region_end;              // per region: one past its last path
  std::vector<int> region_first;            // per region: its first path
  std::vector<std::vector<int>> region_nodes;
  // The ascending order is a precondition of path_between, which computes a path's id from the
  // ranks of its two ends.
  std::vector<std::vector<int>> region_ends;  // per region: its end nodes, ascending
  int effective = 0;                          // paths without the skip flag
  bool polytomous = false;
  std::vector<int> primaries;
  // Evaluation.
  std::vector<int> homoplasy;
  std::vector<double> fit;
  std::vector<char> dirty;
  double best = 1e9;
  std::vector<std::vector<int>> stored_homoplasy;
  std::vector<std::vector<char>> stored_on;
  // Maps a hash to the index of a stored set; the words of set number i start at i times the key
  // length in seen_keys. Both containers must grow together or the indices no longer match.
  std::unordered_multimap<uint64_t, size_t> seen;
  std::vector<uint32_t> seen_keys;  // the stored sets, one after another
  size_t seen_count = 0, seen_capacity = 0;
  int64_t generated = 0, duplicates = 0, early = 0;
  // Enumeration.
  int position = 0, current_region = 0;
  std::vector<int> on_list;
  std::vector<uint32_t> key;  // the combination being looked up
};
PathState ps;

const ComplexRecord& complex_record() { return complexes[static_cast<size_t>(ps.k)]; }
int member_index(int c) { return char_member_index[c]; }
const DependenceRecord& dep(int m) { return ps.lay->scheme[static_cast<size_t>(m)]; }

// Turns a member's value into a set of one state. Only the low 16 bits give the state: 3 gives bit
// 3, 0x10002 gives bit 2, and a state above 30 shares bit 30 so that it can't reach the
// inapplicable bit. A negative value means inapplicable.
uint32_t value_bits(int v) { return v < 0 ? inapplicable : 1u << std::min(v & 0xffff, 30); }

// The weighting table (no concavity of a character's own).
double table_fit(int h) {
  // No extra steps means no cost, and the test also keeps zero and negative counts away from the
  // table and the functions below. The table comes first, then the user's function, then the
  // formula with kval.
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
    // A terminal that is not in the tree has an empty set here and keeps 0. Elsewhere the result
    // is the union over the optimal combinations: if these give m the values 0 and -1, the node
    // gets bit 0 and the inapplicable bit.
    const auto& set = node_sets[static_cast<size_t>(v)];
    if (set.empty()) continue;
    for (int i = 0; i < rec.ncombinations; ++i)
      if ((set[static_cast<size_t>(i >> 5)] >> (i & 31)) & 1u) out[static_cast<size_t>(v)] |= value_bits(rec.value(i, m));
  }
}

// The optimal combinations of every node under the current costs (all
// ties); terminals keep the combinations they fit.
std::vector<std::vector<uint32_t>> optimal_combination_sets() {
  // Reads the costs left by the latest iiw_work::down_pass, so a change of weights must be
  // followed by rebuild_costs and down_pass before this is called. Sets are packed 32 combinations
  // to a word: 33 combinations take 2 words.
  const ComplexRecord& rec = complex_record();
  const int n = rec.ncombinations, words = (n + 31) / 32;
  std::vector<std::vector<uint32_t>> sets(static_cast<size_t>(ps.nodes));
  for (int t = 0; t < ntax; ++t)
    if (ps.tree[t] != 0) sets[static_cast<size_t>(t)].assign(complex_node_set(ps.k, t), complex_node_set(ps.k, t) + words);
  for (int v : ps.order) sets[static_cast<size_t>(v)].assign(static_cast<size_t>(words), 0);
  const int32_t* root = iiw_work::down_costs(ntax);
  // When even the cheapest root combination reaches infinite_cost, the root's set stays empty, and
  // so do those of the internal nodes below it.
  const int32_t least = *std::min_element(root, root + n);
  for (int i = 0; i < n; ++i)
    if (root[i] == least && least < infinite_cost) sets[static_cast<size_t>(ntax)][static_cast<size_t>(i >> 5)] |= 1u << (i & 31);
  // order[0] is the root, done above. Parents come before their children, so the parent's set is
  // complete when it is read here.
  for (size_t x = 1; x < ps.order.size(); ++x) {
    const int v = ps.order[x];
    const auto& parent = sets[static_cast<size_t>(ps.tree[v])];
    const int32_t* down = iiw_work::down_costs(v);
    for (int j = 0; j < n; ++j) {
      if (!((parent[static_cast<size_t>(j >> 5)] >> (j & 31)) & 1u)) continue;
      int64_t best = INT64_MAX;
      std::vector<int64_t> e(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        // A barred combination gets one fixed huge value instead of a sum, so it can't beat a
        // possible one however cheap the change into it is. The 64-bit sum leaves room for two
        // 32-bit costs.
        e[static_cast<size_t>(i)] = down[i] >= infinite_cost ? INT64_MAX / 2 : static_cast<int64_t>(rec.cost(j, i)) + down[i];
        best = std::min(best, e[static_cast<size_t>(i)]);
      }
      // Bits are added for each optimal parent combination in turn, so the node's set is the union
      // of the best answers to them. The costs must therefore be compared within one j, not across
      // different ones.
      for (int i = 0; i < n; ++i)
        if (e[static_cast<size_t>(i)] == best) sets[static_cast<size_t>(v)][static_cast<size_t>(i >> 5)] |= 1u << (i & 31);
    }
  }
  return sets;
}

// Gives the factor by which count_paths raises weights. It compares the cost of the first step
// with the smallest step expected at high step counts, so that a late, cheap step of one character
// can be made to outweigh an early one of another. With a first step of 0.25, a late step of
// 0.0625 and weight 1, the ratio is 4 and the factor 5. The result lies between 2 and 101.
int primary_upweight_factor(int m) {
  const int c = ps.members[static_cast<size_t>(m)];
  const CharRecord& r = char_records[c];
  const DependenceRecord& d = dep(m);
  int n = 0;
  auto cell_states = [&](int t) { return get_cell(t, c) & missing_test_mask; };
  if (!d.dependents.empty()) {
    // For a member with dependents, counts the active terminals other than the outgroup that show
    // none of the applicable states. This can raise the step count considered below when it
    // exceeds the character's own range.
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
  // The user's ceiling on losses applies only to members with dependents. It comes before the
  // minimum of 2, so a maxloss of 1 still ends up as 2.
  if (!d.dependents.empty() && iiw_settings.maxloss > 0 && iiw_settings.maxloss < count) count = iiw_settings.maxloss;
  // With a count of 1 the step below would be the first step itself, since table_fit(0) is 0, and
  // the ratio would be 1 whatever the weighting.
  count = std::max(count, 2);
  double step = table_fit(count) - table_fit(count - 1);
  // A user's function need not flatten steadily, so the last step may not be the smallest one and
  // the whole range is scanned. The scan starts from 1.0, so larger steps do not count.
  if (user_wt_function) {
    // The smallest positive marginal step of the user's function.
    step = 1.0;
    for (int i = 1; i <= count; ++i) {
      const double s = table_fit(i) - table_fit(i - 1);
      if (s > 0 && s < step) step = s;
    }
  }
  // A flat end of the curve has no positive step to divide by; the huge ratio used instead leads
  // to the cap of 100 just below.
  const double ratio = step > 0 ? table_fit(1) / step : 1e9;
  if (ratio > 100.0) return 100;
  // A character that already weighs more needs a smaller factor, because count_paths multiplies
  // the factor by the weight again. Weight 0 is taken as 1 to avoid dividing by it.
  const double q = ratio / std::max<uint32_t>(r.weight, 1);
  return q >= 2.0 ? static_cast<int>(q) + 1 : 2;
}

// A member without superordinates is applicable everywhere. Otherwise its first superordinate must
// have an applicable state at v, and so must each one above that, climbed by recursion. It reads
// `accumulated`, so the superordinates' sets must be filled before this is asked about a nested
// primary.
bool superordinate_applicable(int m, int v) {
  const DependenceRecord& d = dep(m);
  for (int guard = 0; !d.superordinates.empty() && guard < ps.nmembers; ++guard) {
    const int s = d.superordinates[0];
    if (!(ps.accumulated[static_cast<size_t>(s)][static_cast<size_t>(v)] & dep(s).state_mask)) return false;
    return superordinate_applicable(s, v);
  }
  return true;
}

// Whether a path of primary p joins end nodes where no dependent shares a
// state (set only under `choosepaths`, for primaries of several
// dependents): such a path on by itself cannot save dependents a step.
bool skip_flag(int p, const PathRecord& path) {
  if (!iiw_settings.choosepaths || dep(p).dependents.size() < 2) return false;
  // j and k are the nodes just inside the path next to each end, or the end itself when it is the
  // apex. Their numbers of children decide below whether the two ends alone are compared or whole
  // groups of children around them.
  const int j = path.apex == path.a ? path.a : ps.tree[path.a];
  const int k = path.apex == path.b ? path.b : ps.tree[path.b];
  const auto& kj = ps.kids[static_cast<size_t>(j)];
  const auto& kk = ps.kids[static_cast<size_t>(k)];
  for (int d : dep(p).dependents) {
    const CharRecord& r = char_records[ps.members[static_cast<size_t>(d)]];
    // With more than two ordered or cost-weighted states, a dependent may gain from the path even
    // if its ends share no state, so the path is not flagged.
    if ((is_sankoff_char(r) || r.additive) && std::popcount(r.observed_states & missing_test_mask) > 2) return false;
    const auto& acc = ps.accumulated[static_cast<size_t>(d)];
    // The inapplicable bit is masked out: two nodes that are both inapplicable have no state in
    // common that the path could carry.
    auto share = [&](int x, int y) { return (acc[static_cast<size_t>(x)] & acc[static_cast<size_t>(y)] & ~inapplicable) != 0; };
    if (kj.size() < 3 && kk.size() < 3) {
      if (share(path.a, path.b)) return false;
    } else {
      // At a polytomy the choice of one child as end node is partly arbitrary, so each child on
      // one side is compared with each on the other, and a single shared state clears the flag.
      for (int x : kj)
        for (int y : kk)
          if (share(x, y)) return false;
    }
  }
  return true;
}

// Regions and paths of primary p from its sets under the two schemes.
// Returns false when the limits are exceeded.
bool find_region_paths(int p, const std::vector<uint32_t>& s1, const std::vector<uint32_t>& s2) {
  // A region is a connected group of nodes where the two schemes disagree, grown downward from its
  // topmost node. Its end nodes are collected on the way, and each pair of them becomes a path.
  // Regions and paths of successive primaries are appended to the same lists, so the limits hold
  // for the complex as a whole.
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
    // A region opens only at a node whose parent agrees under both schemes. Nodes lower down are
    // either reached by the queue or lie under a top that was turned away just below, and then
    // they open no region of their own.
    if (v != ntax && s1[static_cast<size_t>(ps.tree[v])] != s2[static_cast<size_t>(ps.tree[v])]) continue;
    // Where the superordinate can't be applicable, a nested primary has no choice to make: its set
    // becomes inapplicable and no paths are made.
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
    // The node above the region is an end if the primary is applicable there. The root has no node
    // above it, so a region that starts at the root uses the root itself as an end.
    if (v == ntax || (s1[static_cast<size_t>(top)] & app)) add_end(top);
    std::deque<int> queue{v};
    in_region[vi] = 1;
    while (!queue.empty()) {
      const int x = queue.front();
      queue.pop_front();
      nodes.push_back(x);
      // The exclusive or isolates a change of the inapplicable bit between a node and its parent.
      // Such a border in the superordinate's range also ends paths.
      if (x != ntax && ((s1[static_cast<size_t>(x)] ^ s1[static_cast<size_t>(ps.tree[x])]) & inapplicable)) add_end(x);
      bool took_child = false;
      for (int ch : ps.kids[static_cast<size_t>(x)]) {
        const size_t ci = static_cast<size_t>(ch);
        // An agreeing child that holds applicable states closes the region on that side. A
        // terminal must hold exactly the applicable states, because one that could also take
        // another state does not fix the primary.
        if (s1[ci] == s2[ci] && (s1[ci] & app) && (ch >= ntax || (s1[ci] & ~inapplicable) == app)) {
          // One such child per node is normally enough, since its siblings would give paths with
          // the same inside nodes. A further one is taken only while the region has a single end,
          // as a path needs two.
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
    // Sorting fixes both a < b and the order of ids that path_between computes. The pairs follow
    // in rank order, so 4 ends give 6 paths: 0-1, 0-2, 0-3, 1-2, 1-3, 2-3.
    std::sort(ends.begin(), ends.end());
    const int region = static_cast<int>(ps.region_end.size());
    const int first_of_region = static_cast<int>(ps.paths.size());
    for (size_t i = 0; i < ends.size(); ++i)
      for (size_t j = i + 1; j < ends.size(); ++j) {
        // The limit counts paths over all primaries so far. Returning false gives up the whole
        // method for this complex, so the partly filled lists are not used.
        if (static_cast<int>(ps.paths.size()) >= ps.limit) {
          if (!too_many_paths_warned)
            warn_printf("Exceeding maximum number of paths (%i).\nFalling back onto weight crawling...", ps.limit);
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
        std::vector<int> interior;
        // Records a node as strictly inside the path. Ends and nodes already marked are passed
        // over, which lets the climbing loops call it freely, even twice for the meeting node.
        // Because later paths overwrite last_path, it ends up holding the highest id through the
        // node.
        auto mark = [&](int node) {
          if (node == path.a || node == path.b || inside[static_cast<size_t>(node)]) return;
          inside[static_cast<size_t>(node)] = 1;
          interior.push_back(node);
          out[static_cast<size_t>(node)] = 0;
          ps.last_path[static_cast<size_t>(p)][static_cast<size_t>(node)] = id;
          ++path.length;
        };
        // The deeper end climbs first until both are level, then both climb together until they
        // meet. If one end at depth 5 has the other as its ancestor at depth 2, the climb marks 2
        // nodes, and the upper end becomes the apex.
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
        // skip_flag reads the apex, so the apex must be set first.
        path.skip = skip_flag(p, path) ? 1 : 0;
        if (!path.skip) ++ps.effective;
        if (ps.first_path[static_cast<size_t>(p)] < 0) ps.first_path[static_cast<size_t>(p)] = id;
        ps.paths.push_back(path);
        ps.inside.push_back(std::move(inside));
        ps.interior.push_back(std::move(interior));
        ps.end_path[static_cast<size_t>(p)] = id + 1;
      }
    // The range is recorded even when fewer than two ends were found; it is then empty, and region
    // numbers still match the positions in all the region lists.
    ps.region_first.push_back(first_of_region);
    ps.region_end.push_back(static_cast<int>(ps.paths.size()));
    ps.region_nodes.push_back(nodes);
    ps.region_ends.push_back(ends);
  }
  return true;
}

// The tree with a member's sets as node labels, under its length.
void print_member_sets(int m, const std::vector<uint32_t>& sets) {
  const int h = ps.homoplasy[static_cast<size_t>(m)];
  set_diagram_title(format_text("LENGTH OF CH %i: %i (HOMO %i)", m, h + ps.lay->member_floor[static_cast<size_t>(m)], h));
  NodeLabelTable labels;
  for (int v = 0; v < ps.nodes; ++v) {
    if (v < ntax && ps.tree[v] == 0) continue;
    // Labels list the states side by side, with a dash for inapplicable: bits 0, 2 and 31 give
    // "02-", and the inapplicable bit alone gives "[-]".
    const uint32_t x = sets[static_cast<size_t>(v)];
    std::string text;
    if (x == inapplicable) {
      text = "[-]";
    } else {
      for (int st = 0; st < 31; ++st)
        if ((x >> st) & 1u) text += std::to_string(st);
      if (x & inapplicable) text += "-";
    }
    labels.set(v, text);
  }
  print_tree_diagram(ps.tree, ntax);
}

// Lengths of primary p and of its direct dependents under the paths that
// are on: p holds its applicable states along every on path, its other
// states inside the off ones.
void member_lengths(int p) {
  // Works on two classes of states, S (applicable) and R (the rest). A pass from the tips counts
  // steps under the constraints set by the paths, a pass from the root settles the open nodes, and
  // the result then decides where the dependents can have states. It updates final_sets and
  // homoplasy and clears the dirty flags of what it computed.
  const auto& order = ps.order;
  const uint32_t S = dep(p).state_mask;
  uint32_t R = char_records[ps.members[static_cast<size_t>(p)]].observed_states & missing_test_mask & ~S;
  // When the character shows no state outside S, R still needs one to stand for absence: state 1
  // if S is at most state 0, otherwise state 0.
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
  // Gives the constraint on a node. The order of tests matters: end nodes hold `limit`, which
  // would also pass the test for "above 0" and be taken for nodes inside on paths. One on path is
  // enough to force S, however many off paths pass there too; R is for nodes that only off paths
  // pass.
  auto node_state = [&](int v) -> uint32_t {  // 0: open
    const size_t vi = static_cast<size_t>(v);
    if (count[vi] >= ps.limit) return has_sup && !sup_applicable(v) ? inapplicable : 0;
    if (count[vi] > 0) return S;
    if (!out[vi]) return R;
    if (has_sup && !sup_applicable(v)) return inapplicable;
    // Outside the paths a node is fixed if the schemes found only part of the two classes there.
    // With S = 2 and R = 1, a set of 3 equals S + R and leaves it open, while 1 or 2 alone fixes
    // it.
    if (!has_sup && (acc[vi] & ~inapplicable) && (acc[vi] & ~inapplicable) < S + R) return acc[vi] & ~inapplicable;
    return 0;
  };
  for (size_t x = order.size(); x-- > 0;) {
    const int v = order[x];
    uint32_t e = node_state(v);
    // Each counter holds the children that would need a step if this node took S, R or
    // inapplicable. An inapplicable child adds to none of them, since moving into inapplicability
    // is not charged to the child's side.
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
    // Also keeps the class that costs exactly one step more here. With cS = 1 and cR = 2 the set
    // is S, and R is kept as the extra: if the parent has R, the step saved on the branch above
    // pays for it.
    uint32_t extra = result;
    if (cS == cR - 1) extra |= R;
    if (cR == cS - 1) extra |= S;
    set[static_cast<size_t>(v)] = result;
    second[static_cast<size_t>(v)] = extra;
  }
  // Settles open nodes from the root down; constrained ones are left as they are. If the node can
  // take everything its parent has, it takes just that. Otherwise it adds those states of the
  // parent that the extra set allows at equal total length.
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
  if (iiw_settings.verbose_detail) print_member_sets(p, set);
  // Dependents: inapplicable where p lacks its applicable states.
  for (int d : dep(p).dependents) {
    // A dependent that is itself a primary has paths of its own, so it is only marked here.
    // score_all_primaries reaches it later in the same round, when this primary's sets are up to
    // date.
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
      // Where the primary has no applicable state, the dependent can have none. Each child that
      // can't be inapplicable then needs a fresh start, charged as min_steps for an additive
      // character and as 1 otherwise.
      if (!(set[vi] & S)) {
        for (int ch : ps.kids[vi]) {
          const uint32_t cs = dset[static_cast<size_t>(ch)];
          if (cs != inapplicable && !(cs & inapplicable)) dlen += r.additive ? r.min_steps : 1;
        }
        dset[vi] = inapplicable;
        continue;
      }
      // The choice is limited to the states seen in the optimal sets when there are some, which
      // keeps the length in line with them; otherwise each observed state is tried.
      const uint32_t candidates = (ps.accumulated[static_cast<size_t>(d)][vi] & ~inapplicable) ? ps.accumulated[static_cast<size_t>(d)][vi] & ~inapplicable : pool;
      int least = 1 << 30;
      uint32_t chosen = 0;
      // Takes the states missing from the fewest children, with ties kept. Children {0}, {0} and
      // {1} give state 0 with one step, because state 1 would be missing from two. Inapplicable
      // children cost nothing.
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
      // With no candidate state at all `least` keeps its starting value, which must not be added
      // to the length.
      dlen += least == (1 << 30) ? 0 : least;
      dset[vi] = chosen ? chosen : candidates;
    }
    int h = dlen - floor_of(d);
    // The vector may be shorter than the number of characters, so the index is checked before it
    // is read. For a flagged character, min_steps is taken off when the primary has no applicable
    // state at the root.
    if (c < static_cast<int>(outgroup_inapplicable.size()) && outgroup_inapplicable[static_cast<size_t>(c)] && !(set[static_cast<size_t>(ntax)] & S))
      h -= r.min_steps;
    ps.homoplasy[static_cast<size_t>(d)] = h;
    ps.dirty[static_cast<size_t>(d)] = 0;
    if (iiw_settings.verbose_detail) print_member_sets(d, dset);
  }
  ps.dirty[static_cast<size_t>(p)] = 0;
}

// ---- Relations between paths ----

constexpr unsigned char rel_within = 0x01, rel_line = 0x02, rel_triplet = 0x04, rel_branched = 0x08, rel_touch = 0x10,
                        rel_contains = 0x20;

// The root gets -1, which equals no node, so comparing a parent with an apex can't match by
// accident.
int parent_of(int v) { return v == ntax ? -1 : ps.tree[v]; }

// The table has a direction: relation(i, j) tells what i is to j, so "contains" in one entry goes
// with "within" in the opposite one. The other relations are written to both entries by set_both.
unsigned char& relation(int i, int j) { return ps.relation[static_cast<size_t>(i)][static_cast<size_t>(j)]; }

// Whether s lies above m along first-superordinate links.
bool is_superordinate(int s, int m) {
  // The guard bounds the climb by the number of members, so links that form a circle can't hold it
  // forever.
  for (int guard = 0; guard < ps.nmembers && !dep(m).superordinates.empty(); ++guard) {
    m = dep(m).superordinates[0];
    if (m == s) return true;
  }
  return false;
}

// The nodes of a path from one end up to its apex, apex included.
std::vector<int> path_side(const PathRecord& path, int end) {
  std::vector<int> side{end};
  for (int x = end; x != path.apex && x != ntax;) {
    x = ps.tree[x];
    side.push_back(x);
  }
  return side;
}

void set_both(int i, int j, unsigned char bits) {
  relation(i, j) |= bits;
  relation(j, i) |= bits;
}

// Tries the relations from the most specific to the most general and returns at the first that
// fits. Paths that share no inside node get no relation at all, and can_turn_on then lets both be
// on. The order of tests matters, since a contained path would also meet the looser tests further
// down.
void relate_pair(int i, int j) {
  PathRecord& pi = ps.paths[static_cast<size_t>(i)];
  PathRecord& pj = ps.paths[static_cast<size_t>(j)];
  auto hangs = [&](int end, int apex) { return parent_of(end) == apex; };
  // Two paths that both have an end directly below the same apex touch there. They count as a line
  // too, so they are not turned on together.
  for (int apex : {pi.apex, pj.apex})
    if ((hangs(pi.a, apex) || hangs(pi.b, apex)) && (hangs(pj.a, apex) || hangs(pj.b, apex))) {
      set_both(i, j, rel_line | rel_touch);
      return;
    }
  // Where each side of one path first enters the other, and the nodes of
  // one that are parents of the other's ends.
  struct Walk {
    int first[2] = {-1, -1};
    // 0 means none here. That is no loss, because node 0 is a terminal and so is not the parent of
    // another node.
    int parent_node[2] = {0, 0};  // nodes of this path that are parents of the other's ends a, b
    bool any = false;
  };
  auto walk = [&](const PathRecord& self, const PathRecord& other, int other_id) {
    Walk w;
    const auto& in = ps.inside[static_cast<size_t>(other_id)];
    const int ends[2] = {self.a, self.b};
    for (int s = 0; s < 2; ++s)
      for (int x : path_side(self, ends[s])) {
        if (in[static_cast<size_t>(x)]) {
          w.any = true;
          if (w.first[s] < 0) w.first[s] = x;
        }
        if (x == parent_of(other.a)) w.parent_node[0] = x;
        if (x == parent_of(other.b)) w.parent_node[1] = x;
      }
    return w;
  };
  const Walk wj = walk(pj, pi, i);
  if (!wj.any) return;
  const Walk wi = walk(pi, pj, j);
  // When both sides of j enter i directly above j's ends, i contains j. The same test the other
  // way round finds i within j.
  const bool j_both = wj.first[0] == parent_of(pj.a) && wj.first[1] == parent_of(pj.b);
  const bool i_both = wi.first[0] == parent_of(pi.a) && wi.first[1] == parent_of(pi.b);
  if (j_both) {
    relation(i, j) |= rel_contains | rel_line;
    relation(j, i) |= rel_within | rel_line;
    // A skip path that contains an ordinary one is no longer skipped. This changes the path
    // records while the relations are built, so the number of effective paths is final only after
    // relate_paths.
    if (pi.skip && !pj.skip) {
      pi.skip = 0;
      ++ps.effective;
    }
    return;
  }
  if (i_both) {
    relation(j, i) |= rel_contains | rel_line;
    relation(i, j) |= rel_within | rel_line;
    return;
  }
  const int j_entry = wj.first[0] == parent_of(pj.a) ? wj.first[0] : wj.first[1] == parent_of(pj.b) ? wj.first[1] : -1;
  const bool i_enters = wi.first[0] == parent_of(pi.a) || wi.first[1] == parent_of(pi.b);
  if (j_entry >= 0 && i_enters && j_entry != parent_of(pi.a) && j_entry != parent_of(pi.b)) {
    set_both(i, j, rel_line);
    return;
  }
  int u1 = wj.parent_node[0], u2 = wj.parent_node[1];
  const int w1 = wi.parent_node[0], w2 = wi.parent_node[1];
  // If the node above an end of one path is also the node above an end of the other, both leave
  // from the same fork, and this no longer counts as running in a line. Both values are cleared,
  // not just the one that matched.
  if (u1 && (u1 == w1 || u1 == w2)) u1 = u2 = 0;
  if (u2 && (u2 == w1 || u2 == w2)) u1 = u2 = 0;
  // Without a pair of such nodes on both sides the paths fork from each other: with a shared end
  // they make a triplet, with four different ends they are branched.
  if (u1 + u2 < 1 || w1 + w2 < 1) {
    const bool shared = pi.a == pj.a || pi.a == pj.b || pi.b == pj.a || pi.b == pj.b;
    set_both(i, j, shared ? rel_triplet : rel_branched);
  } else {
    set_both(i, j, rel_line);
  }
}

// Labels every node of the paths given: "*" on ends, "x" from each end up
// to the apex.
void draw_path_marks(const std::vector<int>& which) {
  NodeLabelTable labels;
  std::vector<char> mark(static_cast<size_t>(ps.nodes), 0);
  for (int id : which) {
    const PathRecord& path = ps.paths[static_cast<size_t>(id)];
    for (int end : {path.a, path.b})
      for (int x : path_side(path, end)) mark[static_cast<size_t>(x)] = 'x';
    // Written after the climb, so that the ends keep their star instead of an "x".
    mark[static_cast<size_t>(path.a)] = mark[static_cast<size_t>(path.b)] = '*';
  }
  for (int v = 0; v < ps.nodes; ++v)
    if (mark[static_cast<size_t>(v)]) labels.set(v, std::string(1, mark[static_cast<size_t>(v)]));
  set_diagram_title("");
  print_tree_diagram(ps.tree, ntax);
}

void print_relations() {
  const int n = static_cast<int>(ps.paths.size());
  out_printf("%i PATHS in %i REGIONS\n", n, static_cast<int>(ps.region_end.size()));
  struct Kind {
    const char* title;
    bool (*test)(unsigned char);
  };
  static const Kind kinds[] = {
      {"\n    line ", [](unsigned char r) { return (r & rel_line) != 0; }},
      {"\n    contains ", [](unsigned char r) { return (r & rel_contains) != 0; }},
      {"\n    within ", [](unsigned char r) { return (r & rel_within) && !(r & rel_touch); }},
      {"\n    touch ", [](unsigned char r) { return (r & rel_touch) != 0; }},
      {"\n    branched ", [](unsigned char r) { return (r & (rel_triplet | rel_branched)) != 0; }},
      {"\n    triplet ", [](unsigned char r) { return (r & rel_triplet) != 0; }},
  };
  for (int i = 0; i < n; ++i) {
    const PathRecord& path = ps.paths[static_cast<size_t>(i)];
    out_printf("PATH %i (reg %i, prim %i, len %i) ", i, path.region, path.primary, path.length);
    out_printf("- %i/%i ", path.a, path.b);
    if (path.skip) out_string(" - SKIP!!!");
    for (const Kind& kind : kinds) {
      bool first = true;
      for (int j = 0; j < n; ++j) {
        if (j == i || !kind.test(relation(i, j))) continue;
        out_string(first ? kind.title : ", ");
        first = false;
        out_printf("%i(%i-%i)", j, ps.paths[static_cast<size_t>(j)].a, ps.paths[static_cast<size_t>(j)].b);
      }
    }
    out_string("\n");
    draw_path_marks({i});
  }
}

void relate_paths() {
  const int n = static_cast<int>(ps.paths.size());
  ps.relation.assign(static_cast<size_t>(n), std::vector<unsigned char>(static_cast<size_t>(n), 0));
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const PathRecord& pi = ps.paths[static_cast<size_t>(i)];
      const PathRecord& pj = ps.paths[static_cast<size_t>(j)];
      // Paths with nothing between their ends are never turned on, so they need no relations.
      if (pi.length <= 0 || pj.length <= 0) continue;
      // Paths are compared within a region, or across primaries when the first one's primary lies
      // above the second one's. The lower id belongs to the primary treated first, and those are
      // queued from the top down.
      if (pi.region != pj.region && !(pi.primary != pj.primary && is_superordinate(pi.primary, pj.primary))) continue;
      relate_pair(i, j);
    }
  if (iiw_settings.verbose_detail) print_relations();
}

// ---- Combining paths ----

// The path joining end nodes x and y of region r.
int path_between(int r, int x, int y) {
  // Finds the id by arithmetic instead of a search, so x and y must be two different ends of
  // region r. With 4 ends and ranks 1 and 3, it skips the 3 paths of rank 0 and one more, giving
  // first + 4, which is pair 1-3 in the order they were made.
  if (x > y) std::swap(x, y);
  const auto& ends = ps.region_ends[static_cast<size_t>(r)];
  const int e = static_cast<int>(ends.size());
  const int rx = static_cast<int>(std::lower_bound(ends.begin(), ends.end(), x) - ends.begin());
  const int ry = static_cast<int>(std::lower_bound(ends.begin(), ends.end(), y) - ends.begin());
  int first = ps.region_first[static_cast<size_t>(r)];
  for (int l = 0; l < rx; ++l) first += e - 1 - l;
  return first + ry - rx - 1;
}

bool related_as(int x, int y, unsigned char bits) { return (relation(std::min(x, y), std::max(x, y)) & bits) != 0; }

// Whether an earlier pair of paths makes the same reconstruction as the
// pair (k, t): only the first such pair in path order is generated.
bool placed_before(int t, int k, int p1, int q1, int p2, int q2, bool second, unsigned char bits) {
  // Pairs are ordered by their lower id, then by the higher one. An alternative counts as earlier
  // only if it has one of the wanted relations itself. `second` is false when the second
  // alternative would need a path from an end to itself.
  const int pairs[2][2] = {{p1, q1}, {p2, q2}};
  for (int x = 0; x < (second ? 2 : 1); ++x) {
    const int lo = std::min(pairs[x][0], pairs[x][1]), hi = std::max(pairs[x][0], pairs[x][1]);
    if (lo == hi || !(relation(lo, hi) & bits)) continue;
    if (lo < k || (lo == k && hi < t)) return true;
  }
  return false;
}

bool triplet_placed_before(int t, int k, int r, int a, int b, int c) {
  // Any two of the three paths among ends a, b and c cover the same three-armed figure. Since t
  // joins a and b, the pairs to compare are t with b-c, and a-c with b-c.
  return placed_before(t, k, t, path_between(r, b, c), path_between(r, a, c), path_between(r, b, c), a != c && b != c, rel_triplet);
}

bool branched_placed_before(int t, int k, int r, int a, int b, int c, int d) {
  // Four ends can be joined in pairs in three ways. With t joining a-b and k joining c-d, the
  // other two are a-c with b-d, and a-d with b-c.
  return placed_before(t, k, path_between(r, a, c), path_between(r, b, d), path_between(r, a, d), path_between(r, b, c),
                       a != d && b != c, rel_triplet | rel_branched);
}

// Tests the path at `position` against the earlier paths of its region that are on. It must run
// before branch_paths moves `position` forward. With dupechk set the comparison is left out, and
// repeats are caught only by combination_seen.
bool can_turn_on() {
  const int t = ps.position;
  const PathRecord& path = ps.paths[static_cast<size_t>(t)];
  if (path.length <= 0) return false;
  for (int k = t - 1; k >= 0; --k) {
    const PathRecord& other = ps.paths[static_cast<size_t>(k)];
    if (other.region != path.region) continue;
    if (iiw_settings.dupechk || (!relation(k, t) && !relation(t, k)) || !other.on) continue;
    if ((relation(k, t) | relation(t, k)) & rel_line) return false;
    if (!(relation(t, k) & (rel_triplet | rel_branched))) continue;
    // Collects the different ends of both paths, those of this path first, as the helpers expect.
    // Three ends mean a shared one, four mean a separate pair.
    std::vector<int> ends{path.a, path.b};
    for (int e : {other.a, other.b})
      if (e != path.a && e != path.b) ends.push_back(e);
    if (ends.size() == 3) {
      if (triplet_placed_before(t, k, path.region, ends[0], ends[1], ends[2])) return false;
    } else if (branched_placed_before(t, k, path.region, ends[0], ends[1], ends[2], ends[3])) {
      return false;
    }
    if (ends.size() == 4 && (relation(t, k) & rel_branched)) {
      // From each of the four ends in turn, looks at the three paths to the others. If these are
      // triplets of one another, they join the same four ends as a star, and the branched pair is
      // refused.
      for (int e = 0; e < 4; ++e) {
        int q[3], n = 0;
        for (int o = 0; o < 4; ++o)
          if (o != e) q[n++] = path_between(path.region, ends[static_cast<size_t>(e)], ends[static_cast<size_t>(o)]);
        if (related_as(q[0], q[1], rel_triplet) && related_as(q[0], q[2], rel_triplet) && related_as(q[1], q[2], rel_triplet))
          return false;
      }
    }
  }
  return true;
}

bool related_any(int x, int y) { return relation(x, y) != 0 || relation(y, x) != 0; }

// After the last decided path has been applied to the node counts of its
// primary (`set_path`): rejects combinations that cannot be optimal, a skip
// path on by itself, and a node left out between two nodes inside on paths.
bool update_path_counts(int delta) {
  // branch_paths has already moved `position` on, so the path just decided is the one before it. A
  // return of false drops the whole branch below this decision.
  const int r = ps.position - 1;
  const PathRecord& path = ps.paths[static_cast<size_t>(r)];
  const auto& count = ps.on_count[static_cast<size_t>(path.primary)];
  const int npaths = static_cast<int>(ps.paths.size());
  // These cases are not tested: the check switched off, no path on yet, or a tree with polytomies.
  // With dupechk the test waits until the last path is decided.
  if (!iiw_settings.medianchk || delta < 0 || ps.on_list.empty() || ps.polytomous || (iiw_settings.dupechk && ps.position < npaths))
    return true;
  const int region = path.region;
  const int first = ps.region_first[static_cast<size_t>(region)], end = ps.region_end[static_cast<size_t>(region)];
  if (ps.position == end) {
    bool some = false, related = false;
    for (int s = first; s < end; ++s) {
      if (!ps.paths[static_cast<size_t>(s)].on || !ps.paths[static_cast<size_t>(s)].skip) continue;
      some = true;
      for (int q = first; q < end; ++q)
        if (q != s && ps.paths[static_cast<size_t>(q)].on && related_any(s, q)) related = true;
    }
    if (some && !related) return false;
  } else if (path.skip && path.on) {
    bool related = false;
    // While the region is open, a skip path just turned on is kept if a later path could still
    // join it, or if an earlier related one is already on.
    for (int q = r + 1; q < end && !related; ++q) related = related_any(r, q);
    for (int q = first; q < r && !related; ++q) related = ps.paths[static_cast<size_t>(q)].on && related_any(r, q);
    if (!related) return false;
  }
  // The median test over the region's nodes. End nodes hold the primary's
  // applicable states in both schemes, so they count with the nodes inside
  // on paths. A node left out of every on path but inside some path, with
  // two such neighbours, once no later path can pass it: putting it on a
  // path through them saves the primary a step and costs no dependent one.
  // A node inside on paths with fewer than two such neighbours, once its
  // children are decided, unless its parent lies outside every path (the
  // root has none, and is never rejected so).
  const auto& last = ps.last_path[static_cast<size_t>(path.primary)];
  const auto& out = ps.outside[static_cast<size_t>(path.primary)];
  // End nodes hold `limit`, which is above 0, so they count here like nodes inside on paths.
  auto counted = [&](int x) { return count[static_cast<size_t>(x)] > 0 ? 1 : 0; };
  for (int v : ps.region_nodes[static_cast<size_t>(region)]) {
    const size_t vi = static_cast<size_t>(v);
    int m = 0;
    for (int ch : ps.kids[vi]) m += counted(ch);
    if (v != ntax) m += counted(ps.tree[v]);
    if (count[vi] == 0) {
      if (m >= 2 && !out[vi] && last[vi] < ps.position) return false;
    } else if (m < 2 && v != ntax && !out[static_cast<size_t>(ps.tree[v])]) {
      // A child is decided once its highest path id lies below `position`. Children that no path
      // passes hold -1 and so count as decided from the start.
      bool decided = true;
      for (int ch : ps.kids[vi]) decided = decided && last[static_cast<size_t>(ch)] < ps.position;
      if (decided) return false;
    }
  }
  return true;
}

double weighted_fit(int m) {
  const int c = ps.members[static_cast<size_t>(m)];
  // Stores the plain fit for write_member_records but returns it times the character's weight for
  // the score. Zero or negative extra steps cost nothing, and iiw_member_fit is not called for
  // them.
  const int h = ps.homoplasy[static_cast<size_t>(m)] + 0;
  ps.fit[static_cast<size_t>(m)] = h > 0 ? iiw_member_fit(c, h) : 0.0;
  return char_records[c].weight * ps.fit[static_cast<size_t>(m)];
}

// Sum of fits of every primary and its dependents under the paths that are
// on (only dirty primaries are recomputed).
double score_all_primaries(bool report) {
  double score = 0.0;
  for (int p : ps.primaries) {
    // Noted before member_lengths clears the flag, so that the report can tell fresh values from
    // kept ones.
    const bool recomputed = ps.dirty[static_cast<size_t>(p)] != 0;
    if (recomputed) member_lengths(p);
    score += weighted_fit(p);
    if (report && !recomputed) {
      const int c = ps.members[static_cast<size_t>(p)];
      const int h = ps.homoplasy[static_cast<size_t>(p)];
      out_printf("LENGTH OF CH %i: %i, Precalculated, homo %i\n", c, h + ps.lay->member_floor[static_cast<size_t>(p)], h);
    }
    for (int d : dep(p).dependents) {
      // A dependent that is a primary adds its fit on its own turn in the outer loop; adding it
      // here too would count it twice.
      if (!dep(d).dependents.empty()) continue;
      score += weighted_fit(d);
      if (report && !recomputed) {
        const int h = ps.homoplasy[static_cast<size_t>(d)];
        out_printf("LENGTH OF CH %i: %i, Precalculated, homo %i\n", ps.members[static_cast<size_t>(d)],
                   h + ps.lay->member_floor[static_cast<size_t>(d)], h);
      }
    }
  }
  return score;
}

void mark_all_dirty() { std::fill(ps.dirty.begin(), ps.dirty.end(), 1); }

void write_member_records() {
  // Copies the fits and step counts of the latest score_all_primaries into the character records,
  // so it must follow a scoring. Extra steps below 0 are written as 0 on top of min_steps.
  for (int m = 0; m < ps.nmembers; ++m) {
    CharRecord& r = char_records[ps.members[static_cast<size_t>(m)]];
    r.steps = std::max(ps.homoplasy[static_cast<size_t>(m)], 0) + r.min_steps;
    r.fit = ps.fit[static_cast<size_t>(m)];
  }
}

void store_combination() {
  // The two lists grow together: entry i of each belongs to the same combination, and they must be
  // cleared together as well.
  ps.stored_homoplasy.push_back(ps.homoplasy);
  std::vector<char> on;
  for (const PathRecord& path : ps.paths) on.push_back(path.on);
  ps.stored_on.push_back(on);
}

void set_path(int i, bool on) {
  PathRecord& path = ps.paths[static_cast<size_t>(i)];
  // Asking for the state a path already has changes nothing, which keeps the counts balanced. If
  // two on paths pass a node its count is 2; turning one off leaves 1, and the node stays forced
  // to the applicable states.
  if (path.on == on) return;
  path.on = on;
  auto& count = ps.on_count[static_cast<size_t>(path.primary)];
  for (int v : ps.interior[static_cast<size_t>(i)])
    if (count[static_cast<size_t>(v)] < ps.limit) count[static_cast<size_t>(v)] += on ? 1 : -1;
  ps.dirty[static_cast<size_t>(path.primary)] = 1;
}

// The starting bound: every path of some length on, and every path off;
// the better of the two is stored as the first optimal combination.
double initial_combination_bound() {
  // Silences the reports while the two trial combinations are scored. The destructor restores the
  // settings however the function is left.
  struct Quiet {
    int verbose = iiw_settings.verbose, detail = iiw_settings.verbose_detail;
    Quiet() { iiw_settings.verbose = iiw_settings.verbose_detail = 0; }
    ~Quiet() {
      iiw_settings.verbose = verbose;
      iiw_settings.verbose_detail = detail;
    }
  } quiet;
  mark_all_dirty();
  for (size_t i = 0; i < ps.paths.size(); ++i)
    if (ps.paths[i].length > 0) set_path(static_cast<int>(i), true);
  const double all_on = score_all_primaries(false);
  store_combination();
  write_member_records();
  // Besides giving the second trial, this leaves the paths off and the counts of inside nodes at
  // 0, the state from which the search starts.
  for (size_t i = 0; i < ps.paths.size(); ++i) set_path(static_cast<int>(i), false);
  const double all_off = score_all_primaries(false);
  // On an exact tie the combination with the paths on is kept. The caller uses the returned value
  // as its first best score, so the search replaces this stored combination only when it finds a
  // clearly better one.
  if (all_off < all_on) {
    ps.stored_homoplasy.clear();
    ps.stored_on.clear();
    store_combination();
    write_member_records();
  }
  return std::min(all_on, all_off);
}

// The internal nodes strictly inside on paths, primary by primary (end
// nodes left out: they are free whichever paths pass them). Two
// combinations with the same sets score the same.
uint64_t current_key(std::vector<uint32_t>& key) {
  // One bit per internal node and one block of words per primary: 40 internal nodes take 2 words,
  // and three primaries make a key of 6.
  const size_t words = static_cast<size_t>((ps.nodes - ntax + 31) / 32);
  key.assign(words * ps.primaries.size(), 0);
  for (size_t x = 0; x < ps.primaries.size(); ++x) {
    const auto& count = ps.on_count[static_cast<size_t>(ps.primaries[x])];
    for (int v = ntax; v < ps.nodes; ++v)
      if (count[static_cast<size_t>(v)] > 0 && count[static_cast<size_t>(v)] < ps.limit)
        key[x * words + static_cast<size_t>((v - ntax) >> 5)] |= 1u << ((v - ntax) & 31);
  }
  // The product wraps around, which is well defined for unsigned numbers. Equal hashes do not
  // prove equal sets, so combination_seen also compares the words.
  uint64_t h = 1469598103934665603ull;
  for (uint32_t w : key) h = (h ^ w) * 1099511628211ull;
  return h;
}

bool combination_seen() {
  const uint64_t h = current_key(ps.key);
  const size_t words = ps.key.size();
  auto range = ps.seen.equal_range(h);
  for (auto it = range.first; it != range.second; ++it)
    if (std::equal(ps.key.begin(), ps.key.end(), ps.seen_keys.begin() + static_cast<std::ptrdiff_t>(it->second * words))) return true;
  // Once the store is full, new combinations are no longer remembered. This costs repeated scoring
  // but does not change the best score.
  if (ps.seen_count < ps.seen_capacity) {
    ps.seen.emplace(h, ps.seen_count++);
    ps.seen_keys.insert(ps.seen_keys.end(), ps.key.begin(), ps.key.end());
  } else if (!too_many_combinations_warned) {
    too_many_combinations_warned = true;
    warn_printf("Too many path combination stored, may evaluate some duplicates");
  }
  return false;
}

void print_resolution() {
  out_printf("RESOL %i ", static_cast<int>(ps.generated));
  out_printf("(%i paths ON) - ", static_cast<int>(ps.on_list.size()));
  for (size_t x = 0; x < ps.on_list.size(); ++x) {
    const PathRecord& path = ps.paths[static_cast<size_t>(ps.on_list[x])];
    out_printf("%s%i(ch %i:%i-%i)", x ? ", " : "", ps.on_list[x], ps.members[static_cast<size_t>(path.primary)], path.a, path.b);
  }
  out_string(" includes ");
  for (int id : ps.on_list) out_printf("%i ", id);
  out_string(".\n");
  NodeLabelTable labels;
  std::vector<std::string> text(static_cast<size_t>(ps.nodes));
  for (int id : ps.on_list) {
    const PathRecord& path = ps.paths[static_cast<size_t>(id)];
    // The apex belongs to both sides of the path, so it is left out of the second one and labelled
    // once. A node on paths 2 and 5 gets the label "2/5".
    std::vector<int> nodes = path_side(path, path.a);
    for (int x : path_side(path, path.b))
      if (x != path.apex) nodes.push_back(x);
    for (int x : nodes) {
      std::string& t = text[static_cast<size_t>(x)];
      if (!t.empty()) t += '/';
      t += std::to_string(id);
    }
  }
  for (int v = 0; v < ps.nodes; ++v)
    if (!text[static_cast<size_t>(v)].empty()) labels.set(v, text[static_cast<size_t>(v)]);
  set_diagram_title("");
  print_tree_diagram(ps.tree, ntax);
}

void evaluate_combination() {
  // Reached when each path has been decided. Repeats are counted in `generated` as well as in
  // `duplicates`, so the number really scored is the difference of the two.
  ++ps.generated;
  if (combination_seen()) {
    ++ps.duplicates;
    return;
  }
  if (iiw_settings.verbose_detail) print_resolution();
  const double score = score_all_primaries(iiw_settings.verbose_detail != 0);
  // A clear improvement drops the stored ties and writes the character records at once. The test
  // that follows then stores this combination as the first of the new group, if recsave leaves
  // room for it.
  if (score < ps.best - tolerance) {
    ps.best = score;
    ps.stored_homoplasy.clear();
    ps.stored_on.clear();
    write_member_records();
  }
  if (score <= ps.best + tolerance && static_cast<int>(ps.stored_on.size()) < iiw_settings.recsave) store_combination();
  if (iiw_settings.verbose_detail) {
    out_printf("SCORE OF THIS RESOLUTION: %.6f (", score);
    for (int m = 0; m < ps.nmembers; ++m) {
      const int c = ps.members[static_cast<size_t>(m)];
      out_printf("%s%i:%i-%.6f", m ? ", " : "", c, ps.homoplasy[static_cast<size_t>(m)], char_records[c].weight * ps.fit[static_cast<size_t>(m)]);
    }
    out_string(")\n");
  }
  poll_user(0);
}

// Decides path `position` off and, where allowed, on, depth first.
void branch_paths() {
  if (stop_state) return;
  const int t = ps.position;
  const int npaths = static_cast<int>(ps.paths.size());
  PathRecord& path = ps.paths[static_cast<size_t>(t)];
  const int region_on_entry = ps.current_region;
  // Asked while `position` still points at this path. The next statement moves it on, because
  // update_path_counts looks at the path before `position`.
  const bool ok = can_turn_on();
  ps.position = t + 1;
  set_path(t, false);
  ps.current_region = path.region;
  auto go_on = [&] {
    if (ps.position < npaths) branch_paths();
    else evaluate_combination();
  };
  // Turning a path off is tested only when it closes its region, while turning one on is tested
  // each time. Both branches go one path deeper, so the recursion is at most as deep as the number
  // of paths.
  const bool closes = ps.position == ps.region_end[static_cast<size_t>(path.region)];
  if (!closes || update_path_counts(+1)) go_on();
  if (ok && !stop_state) {
    set_path(t, true);
    ps.on_list.push_back(t);
    if (update_path_counts(+1)) go_on();
    // Undoes the choice in reverse order, so that the caller finds the list, the counts and
    // `position` as it left them.
    ps.on_list.pop_back();
    set_path(t, false);
  }
  ps.position = t;
  ps.current_region = region_on_entry;
}

// Every admissible combination of paths on and off, the best sum of fits
// kept with up to `recsave` tied combinations.
void combine_paths(int k) {
  ps.generated = ps.duplicates = ps.early = 0;
  ps.on_list.clear();
  ps.stored_homoplasy.clear();
  ps.stored_on.clear();
  ps.seen.clear();
  ps.seen_keys.clear();
  ps.seen_count = 0;
  const int n = static_cast<int>(ps.paths.size());
  // Fewer than 15 paths can make at most 2 to the power n combinations, so the store has room for
  // each one: 10 paths need 1024.
  if (n < 15) {
    ps.seen_capacity = size_t{1} << n;
  } else {
    // For more paths the store starts from the square of their number and doubles until it holds
    // at least a million: 20 paths give 402, which becomes 1,646,592.
    ps.seen_capacity = static_cast<size_t>(n) * static_cast<size_t>(n) + 2;
    while (ps.seen_capacity < 1000000) ps.seen_capacity *= 2;
  }
  if (iiw_settings.verbose) {
    if (iiw_settings.choosepaths) out_printf("%i PATHS (%i effective) IN COMPLEX %i\n", n, ps.effective, k);
    else out_printf("%i PATHS IN COMPLEX %i\n", n, k);
  }
  ps.best = 1e9;
  if (iiw_settings.xbounds) {
    ps.best = initial_combination_bound();
    if (iiw_settings.verbose) out_printf("INITIAL BOUND IS %.5f\n", ps.best);
  }
  // The trial combinations left lengths behind, and without a trial there are none yet; either way
  // the first combination must compute each primary afresh.
  mark_all_dirty();
  ps.position = 0;
  // Needs at least one path; score_complex_paths handles the case of none before it comes here.
  ps.current_region = ps.paths[0].region;
  branch_paths();
  if (iiw_settings.verbose) {
    out_printf("COMBINATIONS: %i (%i examined, %i dupes", static_cast<int>(ps.generated - ps.duplicates), static_cast<int>(ps.generated),
               static_cast<int>(ps.duplicates));
    if (iiw_settings.xbounds) out_printf(", %i early forks rejected", static_cast<int>(ps.early));
    out_printf(")\n%i COMBINATIONS ARE OPTIMAL.\n", static_cast<int>(ps.stored_on.size()));
  }
}

// Reconstructions under one stored combination of paths: from the root
// down, each node takes a combination of least cost from its parent's
// (the first one with `combrecs`, every one in turn with `maprecs`).
void descend_with_paths(const std::vector<std::vector<int64_t>>& down, const std::vector<std::vector<char>>& optimal) {
  const ComplexRecord& rec = complex_record();
  const int n = rec.ncombinations;
  // One choice per node, overwritten as the recursion goes back and forth. A node reads its
  // parent's entry, which holds because ps.order lists parents first.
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
    // The root takes its list from the optimal sets. Below it, the least cost is worked out again
    // from the one combination chosen for the parent, because a node's optimal set mixes the
    // answers to different parents.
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
  // A flat array with `words` words per node. The sets of each stored combination are merged into
  // it, and the total is handed over once after the loop.
  std::vector<uint32_t> result(static_cast<size_t>(ps.nodes) * static_cast<size_t>(words), 0);
  if (iiw_work::listing_open() && static_cast<int>(ps.stored_on.size()) >= iiw_settings.recsave)
    warn_printf("For characters in complexes and implied weights applied to individual\ncharacters, the reconstructions corresponding to up to %i path\ncombinations (i.e. reconstructions of primary characters) can be\nshown. The maximum number of combinations to display can be changed\nto N with \"wtlinks recsave N\".", iiw_settings.recsave);
  for (const auto& on : ps.stored_on) {
    for (size_t i = 0; i < ps.paths.size(); ++i) ps.paths[i].on = on[i];
    // Per primary and node, bit 0 says that an off path passes and bit 1 that an on path does.
    // Both together give 3, which counts as on, and 0 leaves the node free, as it does for ends.
    std::vector<std::vector<int>> marks(static_cast<size_t>(ps.nmembers), std::vector<int>(static_cast<size_t>(ps.nodes), 0));
    for (size_t i = 0; i < ps.paths.size(); ++i)
      for (int v = 0; v < ps.nodes; ++v)
        if (ps.inside[i][static_cast<size_t>(v)]) marks[static_cast<size_t>(ps.paths[i].primary)][static_cast<size_t>(v)] |= on[i] ? 2 : 1;
    // Tells whether combination l breaks a constraint at v. For a dependent the mark of its first
    // superordinate decides: inside off paths it must be inapplicable, inside on paths applicable.
    // For an independent member its own state is compared with the applicable ones in the same
    // way.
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
    // A quarter of the range leaves room to add a cost or a second such value without overflow,
    // and sums at a node are cut back to it.
    constexpr int64_t impossible = INT64_MAX / 4;
    for (int t = 0; t < ntax; ++t) {
      if (ps.tree[t] == 0) continue;
      const int32_t* c = complex_node_costs(ps.k, t);
      down[static_cast<size_t>(t)].assign(c, c + n);
      for (auto& x : down[static_cast<size_t>(t)])
        if (x >= infinite_cost) x = impossible;
    }
    // Children come before parents here, so their costs are ready. A forbidden combination is
    // barred at this node, and the nodes above then have to work around it.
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
    // With asymmetric costs the direction of change matters, so the root may hold only
    // combinations that the outgroup has at no cost.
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
    // Must stay inside the loop, because the costs passed on belong to this one combination of
    // paths.
    if (iiw_work::listing_open()) descend_with_paths(down, optimal);
  }
  iiw_work::add_result_sets(result);
}

void set_up(const int* tree, int k) {
  // Starts from an empty state, so nothing of an earlier complex remains. The node order and the
  // lists of children come from iiw_work, which must already be prepared for this tree.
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
  ps.last_path.assign(nm, std::vector<int>(nn, -1));
  ps.homoplasy.assign(nm, 0);
  ps.fit.assign(nm, 0.0);
  ps.dirty.assign(nm, 1);
}

// Terminal sets of every member, and the cells the lengths are read from.
void terminal_member_states() {
  const ComplexRecord& rec = complex_record();
  // The highest bit of a cell marks inapplicable in the data: bit 7 for a cell_width of 1, bit 15
  // for 2. It is moved to bit 31 so that the sets here look the same for either width.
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
      // The order of these cases matters. A terminal whose fitting combinations are all
      // inapplicable is so, even if its cell is missing. A missing cell that must be applicable
      // may take each observed state, unless unobserved_applicables_mode is set; other missing
      // cells take what the combinations allow.
      if (states == inapplicable) used = inapplicable;
      else if (cell_is_missing(cell) && !(states & inapplicable) && !unobserved_applicables_mode)
        used = char_records[c].observed_states & missing_test_mask;
      else if (cell_is_missing(cell)) used = states;
      ps.terminal_cell[static_cast<size_t>(m)][static_cast<size_t>(t)] = used;
      // A missing cell is given all bits, so in skip_flag it shares a state with each node that
      // has one.
      ps.accumulated[static_cast<size_t>(m)][static_cast<size_t>(t)] = cell_is_missing(cell) ? all_states : states;
    }
  }
}

bool count_paths() {
  const ComplexRecord& rec = complex_record();
  // Compares two weightings for each primary: first the primary raised by a factor a, then its
  // descendants raised by a squared on top of that. Nodes where the primary's sets then differ
  // form its regions. With a = 5, a primary of weight 3 gets 15, and a dependent of weight 1 gets
  // 25 in the second scheme.
  terminal_member_states();
  int a = 0;
  // One factor serves the whole complex: the largest that a member asks for.
  for (int m = 0; m < ps.nmembers; ++m) a = std::max(a, primary_upweight_factor(m));
  const int root = member_index(ps.lay->paths_mark & 0xffff);
  // Going breadth first from the root member puts a primary in the list before those first reached
  // through it. member_lengths relies on this, as it reads the superordinate's sets.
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
  // Puts the original weights and costs back on each way out, including the early return when a
  // limit is exceeded. Errors are caught because an exception leaving a destructor while another
  // is in flight would end the program.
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
    // The product is formed in 64 bits and capped at 1,000,000, so that large weights can't
    // overflow the costs built from them.
    const uint32_t raised = static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(a) * base[static_cast<size_t>(p)], 1000000));
    weight_of(p) = raised;
    iiw_work::rebuild_costs();
    iiw_work::down_pass();
    std::vector<uint32_t> s1, s2;
    auto sets = optimal_combination_sets();
    member_sets_from(sets, p, s1);
    // Only internal nodes are added to; the terminals keep the sets that terminal_member_states
    // gave them.
    for (int v = 0; v < ps.nodes; ++v) ps.accumulated[static_cast<size_t>(p)][static_cast<size_t>(v)] |= v >= ntax ? s1[static_cast<size_t>(v)] : 0;
    // Scheme 2: every descendant of p upweighted further.
    std::vector<int> below;
    // Collects dependents of dependents as well, each once. p itself is left out, so that it keeps
    // its first raised weight.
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
    // The sets of the direct dependents come from the second scheme, where their steps matter
    // most. member_lengths later draws its candidate states from them.
    for (int d : dep(p).dependents) {
      member_sets_from(sets, d, tmp);
      for (int v = ntax; v < ps.nodes; ++v) ps.accumulated[static_cast<size_t>(d)][static_cast<size_t>(v)] |= tmp[static_cast<size_t>(v)];
    }
    // The next primary must start from the original weights, or the raised ones would pile up.
    for (int d : below) weight_of(d) = base[static_cast<size_t>(d)];
    weight_of(p) = base[static_cast<size_t>(p)];
    // Terminals are made equal in both schemes, so they can't belong to a region and act only as
    // possible ends of its paths.
    for (int t = 0; t < ntax; ++t) s1[static_cast<size_t>(t)] = s2[static_cast<size_t>(t)] = ps.accumulated[static_cast<size_t>(p)][static_cast<size_t>(t)];
    if (!find_region_paths(p, s1, s2)) return false;
  }
  return true;
}

}  // namespace

bool score_complex_paths(const int* tree, int k, double* score) {
  // Returns true with the score set, or false with it untouched when the method does not apply and
  // the caller has to score the complex in another way. A root with more than two children is an
  // error; polytomies higher up are accepted unless nopolypaths is set.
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
  // Must follow set_up, which replaces the whole state and would reset this flag.
  ps.polytomous = polytomous;
  if (!count_paths()) {
    if (iiw_settings.verbose) {
      out_printf("Regions of ambiguity too large (%i+ paths), using ", ps.limit);
      out_string(iiw_settings.successive ? "successive reweighting" : iiw_settings.crawl ? "weight crawling" : "enumeration");
      out_string(".\n");
    }
    return false;
  }
  // Without paths there is nothing to combine, so the score comes from sampled reconstructions,
  // and the records are filled from that result instead of from ps.
  if (ps.paths.empty()) {
    if (iiw_settings.verbose) out_printf("Complex %i: No regions of ambiguity, no need to enumerate paths\n", k);
    seed_generator(static_cast<uint32_t>(iiw_settings.rseed));
    // The last pass in count_paths ran with raised weights. The weights and costs have been
    // restored since, but the costs at the nodes must be computed again before sampling.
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
  // The order is fixed: the search reads the relations, and the last step reads the combinations
  // that the search stored.
  relate_paths();
  combine_paths(k);
  apply_path_combinations();
  *score = ps.best;
  return true;
}
