// The relabelling search of shpcomp and of the heuristic of matchtax.
#include "trees/relabelling_search.h"

#include <algorithm>
#include <cstdio>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tree_vectors.h"

namespace {

// A negative i would become a huge index, so a partner or parent that may be below 0 must be
// tested before it comes here.
size_t at(int i) { return static_cast<size_t>(i); }

// The two states are bits, so a set of states is their union (3 for both) and sets are compared
// with a plain &.
constexpr unsigned char has0 = 1, has1 = 2;

// An absent taxon gets both states, so it agrees with whatever its parent takes and adds no step.
unsigned char state_set(char s) { return s == missing_state ? has0 | has1 : s ? has1 : has0; }

// x and y, matched, exchange partners.
void swap_partners(std::vector<int>& partner, int x, int y) {
  // Both must have a partner. With pairs 1-7 and 2-9, swapping 1 and 2 gives partner[1] = 9 and
  // partner[2] = 7; the next two lines then point 9 back to 1 and 7 back to 2.
  std::swap(partner[at(x)], partner[at(y)]);
  partner[at(partner[at(x)])] = x;
  partner[at(partner[at(y)])] = y;
}

}  // namespace

void shuffle_list(std::vector<int>& list) {
  // Runs from the last item down to index 1, so a list of none or one draws no random number.
  for (size_t k = list.size(); k-- > 1;) std::swap(list[k], list[at(random_below(static_cast<int>(k) + 1))]);
}

void read_relabelling_sizes() {
  const long long j = read_int(), k = read_int(), l = read_int();
  if (j < 1 || k < 1 || l < 1) err_abort("Specify: number of starting points, cycles, and rounds (all more than 0)");
  // The cap is taken while the value is still a long long, so a huge entry cannot overflow the
  // int.
  relabelling_sizes.starting_points = static_cast<int>(std::min<long long>(j, 100000));
  relabelling_sizes.cycles = static_cast<int>(std::min<long long>(k, 100000));
  relabelling_sizes.rounds = static_cast<int>(std::min<long long>(l, 100000));
}

// Children by decreasing clade size; among equal clades the higher node
// number first.
void RelabelTree::order_children(int v) {
  std::vector<int>& kids = children[at(v)];
  // Node numbers differ, so ties are settled too: nodes 12, 4 and 15 with sizes 3, 1 and 3 become
  // 15, 12, 4.
  std::sort(kids.begin(), kids.end(),
            [&](int p, int q) { return size[at(p)] != size[at(q)] ? size[at(p)] > size[at(q)] : p > q; });
}

// Derives everything else from parent, which must be filled first.
void RelabelTree::rebuild() {
  nodes = tree_node_count(parent.data());
  children.assign(at(nodes), {});
  for (int v = 0; v < nodes; ++v) {
    // The root has no parent to be listed under, and a terminal with parent 0 or less is absent
    // from the tree.
    if (v == ntax || (v < ntax && parent[at(v)] <= 0)) continue;
    children[at(parent[at(v)])].push_back(v);
  }
  leaves_first.clear();
  // The stack reaches each internal node before its descendants; reversing the list afterwards
  // puts children before parents.
  std::vector<int> stack{ntax};
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    leaves_first.push_back(v);
    for (int k : children[at(v)])
      if (k >= ntax) stack.push_back(k);
  }
  std::reverse(leaves_first.begin(), leaves_first.end());
  size.assign(at(nodes), 0);
  for (int t = 0; t < ntax; ++t) size[at(t)] = 1;
  // Children come first, so their sizes are complete when they are summed here and compared by
  // order_children.
  for (int v : leaves_first) {
    for (int k : children[at(v)]) size[at(v)] += size[at(k)];
    order_children(v);
  }
}

// The shape and so the clade sizes stay.
void RelabelTree::exchange_terminals(int x, int y) {
  // The old parents are kept because both child lists are edited under them. Under one shared
  // parent the two replacements would leave x twice: x, y becomes y, y and then x, x.
  const int px = parent[at(x)], py = parent[at(y)];
  std::replace(children[at(px)].begin(), children[at(px)].end(), x, y);
  std::replace(children[at(py)].begin(), children[at(py)].end(), y, x);
  std::swap(parent[at(x)], parent[at(y)]);
  // Sizes are equal but the tie rule uses node numbers, so a new label may belong elsewhere in its
  // list.
  order_children(px);
  order_children(py);
}

void RelabelTree::replace_terminal(int present, int incoming) {
  const int p = parent[at(present)];
  std::replace(children[at(p)].begin(), children[at(p)].end(), present, incoming);
  parent[at(incoming)] = p;
  // A parent of 0 marks the taxon as absent. leaves_first holds no terminals and stays valid, and
  // the incoming taxon has had size 1 since rebuild.
  parent[at(present)] = 0;
  order_children(p);
}

namespace {

// Down pass at internal node v from its children's sets (Fitch's rule for
// polytomies); keeps the node's steps and the character's sum.
void down_node(GroupCharacter& g, const RelabelTree& u, int v) {
  // z0 counts the children that cannot take state 0, which is the number of steps if v takes 0; z1
  // does so for state 1.
  int z0 = 0, z1 = 0;
  for (int k : u.children[at(v)]) {
    z0 += (g.down[at(k)] & has0) ? 0 : 1;
    z1 += (g.down[at(k)] & has1) ? 0 : 1;
  }
  int steps;
  // Children {0}, {1}, {1} give z0 = 2 and z1 = 1: down is {1} with one step, and near also takes
  // 0, which costs just one step more. Children {1}, {1} give 2 and 0, so near stays {1}.
  if (z1 < z0) {
    g.down[at(v)] = has1;
    steps = z1;
    g.near[at(v)] = static_cast<unsigned char>(has1 | (z0 - z1 == 1 ? has0 : 0));
  } else {
    g.down[at(v)] = static_cast<unsigned char>(has0 | (z0 == z1 ? has1 : 0));
    steps = z0;
    g.near[at(v)] = static_cast<unsigned char>(has0 | (z1 - z0 <= 1 ? has1 : 0));
  }
  // Adding the difference from the node's former steps lets the same code serve a full mapping,
  // where node_steps starts at 0, and a renewal of single nodes.
  g.steps += steps - g.node_steps[at(v)];
  g.node_steps[at(v)] = steps;
}

// Final set and marks of node v (not the root) from its parent's final set;
// true when the final set changed.
bool final_node(GroupCharacter& g, const RelabelTree& u, int v) {
  const unsigned char before = g.final_set[at(v)];
  // A terminal's final set is its data and cannot change here. It is marked with its own state
  // when the parent may hold the other one.
  if (v < ntax) {
    g.marks[at(v)] = 0;
    if (g.state[at(v)] != missing_state) {
      const unsigned char other = g.state[at(v)] ? has0 : has1;
      if (g.final_set[at(u.parent[at(v)])] & other) g.marks[at(v)] = g.state[at(v)] ? has1 : has0;
    }
    return false;
  }
  const unsigned char f = g.final_set[at(u.parent[at(v)])];
  // When v can take every state of its parent at no cost, it follows the parent and has no
  // conflict.
  if ((f & g.down[at(v)]) == f) {
    g.final_set[at(v)] = f;
    g.marks[at(v)] = 0;
  } else {
    // With parent {0}, down {1} and near {0, 1} the final set becomes {0, 1}, since following the
    // parent saves the step that 0 costs below. The mark is the down set, {1}.
    g.final_set[at(v)] = static_cast<unsigned char>(g.down[at(v)] | (f & g.near[at(v)]));
    g.marks[at(v)] = g.down[at(v)];
  }
  return g.final_set[at(v)] != before;
}

void set_terminal(GroupCharacter& g, int t) {
  g.down[at(t)] = g.final_set[at(t)] = g.near[at(t)] = state_set(g.state[at(t)]);
}

}  // namespace

// Fitch mapping with near sets, final sets and the marks of the nodes
// whose state disagrees with their ancestor's. Missing taxa take both states.
void map_character(GroupCharacter& g, const RelabelTree& u) {
  const size_t n = at(u.nodes);
  g.down.assign(n, 0);
  g.near.assign(n, 0);
  g.final_set.assign(n, 0);
  g.marks.assign(n, 0);
  // Zeroed together with steps below, because down_node adds only differences to the sum.
  g.node_steps.assign(n, 0);
  g.stale_marks.clear();
  for (int t = 0; t < ntax; ++t) set_terminal(g, t);
  g.steps = 0;
  for (int v : u.leaves_first) down_node(g, u, v);
  // Backwards, leaves_first gives parents before children, as final_node reads the parent's final
  // set.
  for (auto it = u.leaves_first.rbegin(); it != u.leaves_first.rend(); ++it) {
    const int v = *it;
    if (v == ntax)
      g.final_set[at(v)] = g.down[at(v)];
    else
      final_node(g, u, v);
  }
  // Terminals wait until the internal final sets are complete; absent ones keep their mark of 0.
  for (int t = 0; t < ntax; ++t)
    if (u.parent[at(t)] > 0) final_node(g, u, t);
}

// After the terminals x and y took new places or new states: the down pass
// again along their paths to the root, then the final sets and marks from
// the root down, entering only the paths and the children of nodes whose
// final set changed. The same result as a full mapping.
void remap_paths(GroupCharacter& g, const RelabelTree& u, int x, int y, PathScratch& scratch) {
  // u and the states must already show the change. An absent taxon is not reached by the walk
  // below, so its mark is cleared here.
  for (int t : {x, y}) {
    set_terminal(g, t);
    if (u.parent[at(t)] <= 0) g.marks[at(t)] = 0;
  }
  std::vector<char>& on_path = scratch.on_path;
  // After an exchange, the new place of x is the old place of y, so these two paths cover all
  // changed places. Nodes shared by both are computed twice; the second time both branches below
  // are up to date.
  for (int t : {x, y})
    if (u.parent[at(t)] > 0)
      for (int v = u.parent[at(t)];; v = u.parent[at(v)]) {
        on_path[at(v)] = 1;
        down_node(g, u, v);
        if (v == ntax) break;
      }
  const unsigned char root_before = g.final_set[at(ntax)];
  g.final_set[at(ntax)] = g.down[at(ntax)];
  // Nodes to enter, each with whether its final set changed.
  std::vector<std::pair<int, bool>>& stack = scratch.stack;
  // The root is entered even when its final set stays, since nodes lower on the paths may have new
  // down sets.
  stack.assign(1, {ntax, g.final_set[at(ntax)] != root_before});
  while (!stack.empty()) {
    const auto [v, changed] = stack.back();
    stack.pop_back();
    // Each path node hangs from another one up to the root, so all of them are popped and on_path
    // is all 0 again at the end.
    on_path[at(v)] = 0;
    for (int k : u.children[at(v)]) {
      if (k < ntax)
        final_node(g, u, k);
      else if (changed || on_path[at(k)])
        stack.emplace_back(k, final_node(g, u, k));
    }
  }
  // Done last, because these marks depend on the parents' renewed final sets. A terminal listed
  // twice is just computed twice.
  for (int t : g.stale_marks) {
    if (u.parent[at(t)] > 0)
      final_node(g, u, t);
    else
      g.marks[at(t)] = 0;
  }
  g.stale_marks.clear();
}

std::vector<GroupCharacter> group_characters(const RelabelTree& t, int& max_cost) {
  std::vector<GroupCharacter> chars;
  int present = 0;
  for (int x = 0; x < ntax; ++x) present += t.parent[at(x)] > 0 ? 1 : 0;
  for (int v = t.nodes - 1; v > ntax; --v) {
    GroupCharacter g;
    // Taxa absent from t keep this state; those present start at 0 below and turn 1 if they lie
    // under v.
    g.state.assign(at(ntax), missing_state);
    int ones = 0;
    for (int x = 0; x < ntax; ++x) {
      if (t.parent[at(x)] <= 0) continue;
      g.state[at(x)] = 0;
      // Climbs from the terminal towards the root and ends there with -1 if v was not met.
      for (int a = t.parent[at(x)]; a >= ntax && a < t.nodes; a = a == ntax ? -1 : t.parent[at(a)])
        if (a == v) {
          g.state[at(x)] = 1;
          ++ones;
          break;
        }
    }
    // Such a character needs at most as many steps as its rarer state has taxa, and one is
    // expected anyway: 3 members among 10 taxa can cost 2 extra steps.
    max_cost += std::min(ones, present - ones) - 1;
    chars.push_back(std::move(g));
  }
  if (chars.empty()) err_abort("Trees must have one or more node(s)");
  return chars;
}

// Shared taxa are not counted. Both members of a possible pair are, so a match lowers the sum by
// twice unmatched_cost.
int MatchingRules::penalty() const {
  int unmatched = 0;
  for (size_t t = 0; t < partner.size(); ++t)
    if (one_tree(static_cast<int>(t)) && partner[t] < 0) ++unmatched;
  return unmatched * unmatched_cost;
}

void RelabellingSearch::load(int k, const int* vector) {
  tree[k].parent.assign(vector, vector + node_slots + 1);
  tree[k].rebuild();
}

// Both trees must be loaded first. on_path fits the larger one because re-mappings run on either
// tree.
void RelabellingSearch::build_characters() {
  for (int k = 0; k < 2; ++k) chars[k] = group_characters(tree[k], max_cost);
  scratch.on_path.assign(at(std::max(tree[0].nodes, tree[1].nodes)), 0);
}

int RelabellingSearch::map_all() {
  int total = 0;
  for (int k = 0; k < 2; ++k)
    for (GroupCharacter& g : chars[k]) {
      // Groups of one tree are measured on the other. A group whose present taxa all share a state
      // has 0 steps and excess -1, which counts as 0.
      map_character(g, tree[1 - k]);
      total += std::max(0, g.excess());
    }
  return total;
}

// Counts the groups that need extra steps, whatever their number; shown_value scales this count in
// RF mode.
int RelabellingSearch::unmatched() const {
  int n = 0;
  for (const auto& list : chars)
    for (const GroupCharacter& g : list) n += g.excess() > 0 ? 1 : 0;
  return n;
}

double RelabellingSearch::shown_value(int rf) const {
  // Two fully resolved unrooted trees of n taxa have n - 3 groups each, so 2n - 6 is the largest
  // distance: 14 for 10 taxa.
  if (rf_mode) return static_cast<double>(rf) / (2.0 * ntax - 6);
  return max_cost > 0 ? 1.0 - static_cast<double>(best) / max_cost : 1.0;
}

void RelabellingSearch::record_best() {
  if (matching) {
    best_partner = matching->partner;
  } else {
    const int rf = unmatched();
    if (rf_mode) {
      // In RF mode a lower cost alone does not replace the stored labelling; the number of
      // unmatched groups must fall too.
      if (rf >= best_rf) return;
      best_rf = rf;
    }
    char text[40];
    std::snprintf(text, sizeof text, "Best: %.3f", shown_value(rf));
    progress_update(0, 0, text);
  }
  best_parent[0] = tree[0].parent;
  best_parent[1] = tree[1].parent;
}

void RelabellingSearch::note_cost() {
  // An equal cost leaves the first labelling found in place.
  if (t < best) {
    best = t;
    record_best();
  }
}

// After taxa x and y changed places in tree b: re-maps the characters in
// which they differ; the change of t.
int RelabellingSearch::remap_changed(int x, int y) {
  int change = 0;
  // These groups belong to the other tree, so their states stay with the taxa while the places in
  // tree b change.
  for (GroupCharacter& g : chars[1 - b]) {
    if (g.state[at(x)] == g.state[at(y)]) {
      // The same state at both places: the mapping stays and is not
      // renewed; the two terminals' marks are renewed with the character's
      // next re-mapping.
      g.stale_marks.push_back(x);
      g.stale_marks.push_back(y);
      continue;
    }
    // Only excess above 0 is cost, so both ends are clipped: going from 0 steps to 1 changes
    // nothing.
    const int before = std::max(0, g.excess());
    remap_paths(g, tree[b], x, y, scratch);
    change += std::max(0, g.excess()) - before;
  }
  // Tree b's groups change membership.
  for (GroupCharacter& g : chars[b]) {
    if (g.state[at(x)] == g.state[at(y)]) continue;
    // Membership belongs to the place, so the taxa trade states. When one taxon replaces another,
    // this also hands over missing_state. Tree 1 - b itself has not changed.
    std::swap(g.state[at(x)], g.state[at(y)]);
    const int before = std::max(0, g.excess());
    remap_paths(g, tree[1 - b], x, y, scratch);
    change += std::max(0, g.excess()) - before;
  }
  return change;
}

// In matching mode only two matched taxa may change places, and only when
// both then stand where a taxon they may take stood.
bool RelabellingSearch::matching_allows(int x, int y) const {
  const std::vector<int>& partner = matching->partner;
  if (!matching->one_tree(x) || !matching->one_tree(y) || partner[at(x)] < 0 || partner[at(y)] < 0) return false;
  // Checked crosswise, since x would get the partner of y and y that of x.
  return matching->may_pair(x, partner[at(y)]) && matching->may_pair(y, partner[at(x)]);
}

int RelabellingSearch::exchange_labels(int x, int y) {
  RelabelTree& u = tree[b];
  // Siblings would give the same tree, and exchange_terminals needs different parents.
  if (u.parent[at(x)] == u.parent[at(y)] || x == outgroup || y == outgroup) return 0;
  if (matching) {
    if (!matching_allows(x, y)) return 0;
    // Partners change along with the labels, so the same call made again restores both.
    swap_partners(matching->partner, x, y);
  }
  u.exchange_terminals(x, y);
  return remap_changed(x, y);
}

bool RelabellingSearch::ancestor_or_self(int high, int low) const {
  const RelabelTree& u = tree[b];
  for (int v = low; v >= 0 && v < u.nodes; v = v == ntax ? -1 : u.parent[at(v)])
    if (v == high) return true;
  return false;
}

std::vector<int> RelabellingSearch::clade_terminals(int v) const {
  // The list grows while it is read, hence the index. A terminal yields just itself.
  std::vector<int> list{v}, terminals;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] < ntax) terminals.push_back(list[i]);
    for (int k : tree[b].children[at(list[i])]) list.push_back(k);
  }
  return terminals;
}

// Exchange of two terminals or of the terminals of two clades; false when
// refused (nothing changed).
bool RelabellingSearch::exchange_nodes(int x, int y, int& change) {
  change = 0;
  if (matching && (matching->fixed[at(x)] || matching->fixed[at(y)])) return false;
  if (x < ntax && y < ntax) {
    change = exchange_labels(x, y);
    return true;
  }
  // A terminal is not exchanged with a clade, nor a clade with one inside it, as they would share
  // terminals.
  if (x < ntax || y < ntax || ancestor_or_self(x, y) || ancestor_or_self(y, x)) return false;
  // Both lists are taken before the first exchange alters the tree. With 3 and 5 terminals, three
  // pairs change places and two terminals stay.
  const std::vector<int> tx = clade_terminals(x), ty = clade_terminals(y);
  for (size_t k = 0; k < std::min(tx.size(), ty.size()); ++k) change += exchange_labels(tx[k], ty[k]);
  return true;
}

// Tries an exchange and keeps it when it costs nothing more.
bool RelabellingSearch::try_exchange(int x, int y) {
  int change = 0;
  if (!exchange_nodes(x, y, change)) return false;
  // A change of 0 is kept, which lets the search move among labellings of equal cost.
  if (change > 0) {
    // The same exchange again puts the labels back.
    int undo = 0;
    exchange_nodes(x, y, undo);
    // Both changes enter t, so it stays the cost of the labels as they now stand.
    t += change + undo;
    return false;
  }
  t += change;
  note_cost();
  return true;
}

void RelabellingSearch::improve_character(GroupCharacter& g) {
  const RelabelTree& u = tree[b];
  for (unsigned char state : {has0, has1}) {
    std::vector<int> list;
    // Leaves out the root and its children, and absent terminals.
    for (int v = u.nodes - 1; v >= 0; --v)
      if (v != ntax && (v > ntax || u.parent[at(v)] > 0) && u.parent[at(v)] != ntax && (g.marks[at(v)] & state))
        list.push_back(v);
    std::vector<char> active(list.size(), 1);
    // Siblings of v without this mark. They are looked up afresh each time, since a kept exchange
    // changes both marks and child lists.
    const auto unmarked_children = [&](int v) {
      std::vector<int> kids;
      for (int z : tree[b].children[at(tree[b].parent[at(v)])])
        if (!(g.marks[at(z)] & state)) kids.push_back(z);
      return kids;
    };
    for (size_t x = list.size(); x-- > 1;)
      for (size_t y = x; y-- > 0;) {
        if (!active[x] || !active[y]) continue;
        // Trades the second marked node for an unmarked sibling of the first, which brings two
        // nodes with the same conflict under one parent. If that fails, the roles are reversed
        // below.
        for (int z : unmarked_children(list[x]))
          if (try_exchange(list[y], z)) {
            active[y] = 0;
            break;
          }
        if (!active[y]) continue;
        for (int z : unmarked_children(list[y]))
          if (try_exchange(list[x], z)) {
            active[x] = 0;
            break;
          }
      }
    if (state != has0) continue;
    for (size_t k = 0; k < list.size(); ++k) {
      if (!active[k]) continue;
      int w = -1, v = list[k];
      // Climbs from a node marked 0 to the nearest one marked 1, or to the root; w is the branch
      // it came up through.
      while (v != ntax && !(g.marks[at(v)] & has1)) {
        w = v;
        v = tree[b].parent[at(v)];
      }
      // A copy, because exchanges reorder the child list during the loop.
      const std::vector<int> kids = tree[b].children[at(v)];
      for (int z : kids)
        if (z != w && try_exchange(z, list[k])) active[k] = 0;
    }
  }
}

void RelabellingSearch::perturb(int switches) {
  RelabelTree& u = tree[b];
  for (int done = 0; done < switches;) {
    const int x = next_random() % ntax, y = next_random() % ntax;
    // Matching: only two taxa of tree 0 that may move count as a draw.
    if (matching && (!(matching->presence[at(x)] & 1) || !(matching->presence[at(y)] & 1) ||
                     matching->fixed[at(x)] || matching->fixed[at(y)])) {
      // An unsuitable pair uses up one of the switches.
      ++done;
      continue;
    }
    if (x == outgroup || y == outgroup || x == y) continue;
    if (u.parent[at(x)] > 0 && u.parent[at(y)] > 0) {
      const std::vector<int>& kids = u.children[at(u.parent[at(x)])];
      const auto px = std::find(kids.begin(), kids.end(), x), py = std::find(kids.begin(), kids.end(), y);
      // Neighbours in one child list are drawn again at no charge; other siblings count as a
      // switch but change nothing.
      if (px != kids.end() && py != kids.end() && (py - px == 1 || px - py == 1)) continue;
    }
    ++done;
    if (u.parent[at(x)] == u.parent[at(y)]) continue;
    if (matching) {
      if (!matching_allows(x, y)) continue;
      swap_partners(matching->partner, x, y);
    }
    u.exchange_terminals(x, y);
    // States follow the labels but no mapping is renewed, so costs and marks are out of date until
    // the caller runs map_all.
    for (GroupCharacter& g : chars[b]) std::swap(g.state[at(x)], g.state[at(y)]);
  }
}

void RelabellingSearch::run() {
  const RelabellingSizes& sizes = relabelling_sizes;
  // Set before record_best, which shows a similarity computed from best.
  best = t = map_all();
  record_best();
  best_rf = rf_mode ? best_rf : unmatched();
  // With 50 taxa this is 5 switches between cycles and 12 between starting points; with 3 taxa, 1
  // and 2.
  const int cycle_switches = std::max(1, ntax / 10);
  const int start_switches = ntax / 4 < 1 ? 2 : ntax / 4;
  progress_total = sizes.starting_points * sizes.cycles;
  progress_text = "Relabeling";
  for (int s = 1; s <= sizes.starting_points && t > 0; ++s) {
    for (int c = 1; c <= sizes.cycles && t > 0; ++c) {
      progress_done = (s - 1) * sizes.cycles + c - 1;
      progress_update(progress_done, progress_total, progress_text);
      int t0 = t;
      // Two turns make a round, one for each tree. t0 is taken before the first, so a round counts
      // as fruitless only when neither tree gained.
      for (int r = 0; r < 2 * sizes.rounds && t > 0; ++r) {
        if (r % 2 == 0) t0 = t;
        // The groups of the other tree are the ones mapped on tree b, so their marks show where
        // its labels conflict.
        for (GroupCharacter& g : chars[1 - b])
          if (g.excess() > 0) {
            progress_update(progress_done, progress_total, progress_text);
            improve_character(g);
          }
        note_cost();
        if (r % 2 == 1 && t == t0) break;
        b = 1 - b;
      }
      if (c < sizes.cycles && s < sizes.starting_points) {
        perturb(cycle_switches);
        t = map_all();
      }
    }
    if (s < sizes.starting_points) {
      perturb(start_switches);
      t = map_all();
    }
  }
  // Renews the mappings for the labels now in the trees, which need not be the best; those are in
  // best_parent.
  map_all();
  progress_end();
  if (rf_mode)
    out_printf("Best final cost %i, RF-dist: %.3f\n", best_rf, shown_value(best_rf));
  else
    out_printf("Best final cost %i, similarity: %.3f\n", best, shown_value(0));
}

// Taxon incoming takes the place of taxon present in tree b; the change of
// the mapping costs.
int RelabellingSearch::replace_terminal(int present, int incoming) {
  tree[b].replace_terminal(present, incoming);
  // Partners are left to the caller, which needs this change before it decides.
  return remap_changed(present, incoming);
}

// Tries every match of two unmatched taxa that may pair, then every
// unmatching; keeps a change below 0, a change of 0 one time in three.
int RelabellingSearch::match_moves() {
  std::vector<int>& partner = matching->partner;
  // A match frees two taxa from the charge. At 1 each, a match that adds one step changes the cost
  // by 1 - 2 = -1 and is kept.
  const int pair_charge = 2 * matching->unmatched_cost;
  const auto stands = [&](int change) {
    return change < 0 || (change == 0 && next_random() % 100 >= 66);
  };
  std::vector<int> free_a, free_b;
  for (int x = 0; x < ntax; ++x) {
    if (partner[at(x)] >= 0) continue;
    if (matching->presence[at(x)] == 1) free_a.push_back(x);
    if (matching->presence[at(x)] == 2) free_b.push_back(x);
  }
  shuffle_list(free_a);
  shuffle_list(free_b);
  int total = 0;
  for (int a : free_a)
    for (int bx : free_b) {
      // Tested again for each pair, as an earlier turn may have matched either taxon.
      if (partner[at(a)] >= 0 || partner[at(bx)] >= 0 || !matching->may_pair(a, bx)) continue;
      const int change = replace_terminal(bx, a) - pair_charge;
      partner[at(a)] = bx;
      partner[at(bx)] = a;
      if (stands(change)) {
        total += change;
      } else {
        // Puts the former taxon back in the same place, which also restores the groups' states.
        replace_terminal(a, bx);
        partner[at(a)] = partner[at(bx)] = -1;
      }
    }
  // Goes through the taxa of tree 1 alone, so each pair is met once, including those just made.
  for (int bx = 0; bx < ntax; ++bx) {
    if (matching->presence[at(bx)] != 2 || partner[at(bx)] < 0) continue;
    const int a = partner[at(bx)];
    // The charge returns, so at 1 each the mappings must improve by more than 2 for a certain
    // unmatching.
    const int change = replace_terminal(a, bx) + pair_charge;
    partner[at(a)] = partner[at(bx)] = -1;
    if (stands(change)) {
      total += change;
    } else {
      replace_terminal(bx, a);
      partner[at(a)] = bx;
      partner[at(bx)] = a;
    }
  }
  return total;
}

int RelabellingSearch::run_matching() {
  const RelabellingSizes& sizes = relabelling_sizes;
  b = 1;
  // t holds mappings and charge together. match_moves returns changes of both, so it can be added
  // directly below.
  best = t = map_all() + matching->penalty();
  record_best();
  const int cycle_switches = std::max(1, ntax / 10);
  const int start_switches = ntax / 4 < 1 ? 2 : ntax / 4;
  for (int s = 1; s <= sizes.starting_points; ++s) {
    for (int c = 1; c <= sizes.cycles; ++c) {
      int t0 = t;
      // Both turns of a round work on tree 1, and the stop test compares costs across the two.
      for (int r = 0; r < 2 * sizes.rounds; ++r) {
        if (r % 2 == 0) t0 = t;
        for (GroupCharacter& g : chars[0])
          if (g.excess() > 0) {
            progress_update(progress_done, progress_total, progress_text);
            improve_character(g);
          }
        t += match_moves();
        note_cost();
        if (r % 2 == 1 && t == t0) break;
      }
      if (c < sizes.cycles && s < sizes.starting_points) {
        perturb(cycle_switches);
        t = map_all() + matching->penalty();
      }
    }
    if (s < sizes.starting_points) {
      perturb(start_switches);
      t = map_all() + matching->penalty();
    }
  }
  map_all();
  return best;
}
