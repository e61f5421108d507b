// shpcomp: how alike the shapes of two trees are. Taxon labels are
// exchanged within the trees (which keeps their shapes) to make each tree's
// groups, as binary characters, fit the other tree with as few extra steps
// as possible; the cost reached measures the difference of the shapes.
// Also two ways to scramble the labels of one tree.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "data/dataset.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "search/search_state.h"
#include "search/tree_buffer.h"

void cmd_shpcomp();

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

// Search sizes kept between commands.
int starting_points = 4, cycles = 30, rounds = 5;

constexpr unsigned char has0 = 1, has1 = 2;

// A tree being relabelled: its vector, ordered child lists, internal nodes
// leaves first.
struct ShapeTree {
  std::vector<int> parent;
  int nodes = 0;
  std::vector<std::vector<int>> children;
  std::vector<int> leaves_first;
  std::vector<int> size;  // terminals below each node

  // Children by decreasing clade size; among equal clades the higher
  // node number first.
  void order_children(int v) {
    std::vector<int>& kids = children[at(v)];
    std::sort(kids.begin(), kids.end(), [&](int p, int q) {
      return size[at(p)] != size[at(q)] ? size[at(p)] > size[at(q)] : p > q;
    });
  }
  void rebuild() {
    nodes = tree_node_count(parent.data());
    children.assign(at(nodes), {});
    for (int v = 0; v < nodes; ++v) {
      if (v == ntax || (v < ntax && parent[at(v)] <= 0)) continue;
      children[at(parent[at(v)])].push_back(v);
    }
    leaves_first.clear();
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
    for (int v : leaves_first) {
      for (int k : children[at(v)]) size[at(v)] += size[at(k)];
      order_children(v);
    }
  }
  // Terminals x and y (of different parents) exchange places; the shape
  // and so the clade sizes stay.
  void exchange_terminals(int x, int y) {
    const int px = parent[at(x)], py = parent[at(y)];
    std::replace(children[at(px)].begin(), children[at(px)].end(), x, y);
    std::replace(children[at(py)].begin(), children[at(py)].end(), y, x);
    std::swap(parent[at(x)], parent[at(y)]);
    order_children(px);
    order_children(py);
  }
};

// A group of one tree as a binary character mapped onto the other tree.
struct GroupCharacter {
  std::vector<char> state;  // per taxon
  std::vector<unsigned char> down, near, final_set, marks;  // per node of the other tree
  int steps = 0;
  int excess() const { return steps - 1; }
};

// Fitch mapping with near sets, final sets and the marks of the nodes
// whose state disagrees with their ancestor's.
void map_character(GroupCharacter& g, const ShapeTree& u) {
  const size_t n = at(u.nodes);
  g.down.assign(n, 0);
  g.near.assign(n, 0);
  g.final_set.assign(n, 0);
  g.marks.assign(n, 0);
  for (int t = 0; t < ntax; ++t) g.down[at(t)] = g.final_set[at(t)] = g.near[at(t)] = g.state[at(t)] ? has1 : has0;
  g.steps = 0;
  for (int v : u.leaves_first) {
    int z0 = 0, z1 = 0;
    for (int k : u.children[at(v)]) {
      z0 += (g.down[at(k)] & has0) ? 0 : 1;
      z1 += (g.down[at(k)] & has1) ? 0 : 1;
    }
    if (z1 < z0) {
      g.down[at(v)] = has1;
      g.steps += z1;
      g.near[at(v)] = static_cast<unsigned char>(has1 | (z0 - z1 == 1 ? has0 : 0));
    } else {
      g.down[at(v)] = static_cast<unsigned char>(has0 | (z0 == z1 ? has1 : 0));
      g.steps += z0;
      g.near[at(v)] = static_cast<unsigned char>(has0 | (z1 - z0 <= 1 ? has1 : 0));
    }
  }
  for (auto it = u.leaves_first.rbegin(); it != u.leaves_first.rend(); ++it) {
    const int v = *it;
    if (v == ntax) {
      g.final_set[at(v)] = g.down[at(v)];
      continue;
    }
    const unsigned char f = g.final_set[at(u.parent[at(v)])];
    if ((f & g.down[at(v)]) == f) {
      g.final_set[at(v)] = f;
    } else {
      g.final_set[at(v)] = static_cast<unsigned char>(g.down[at(v)] | (f & g.near[at(v)]));
      g.marks[at(v)] = g.down[at(v)];
    }
  }
  for (int t = 0; t < ntax; ++t) {
    if (u.parent[at(t)] <= 0) continue;
    const unsigned char other = g.state[at(t)] ? has0 : has1;
    if (g.final_set[at(u.parent[at(t)])] & other) g.marks[at(t)] = g.state[at(t)] ? has1 : has0;
  }
}

std::vector<GroupCharacter> group_characters(const ShapeTree& t, int& max_cost) {
  std::vector<GroupCharacter> chars;
  for (int v = t.nodes - 1; v > ntax; --v) {
    GroupCharacter g;
    g.state.assign(at(ntax), 0);
    int ones = 0;
    for (int x = 0; x < ntax; ++x) {
      for (int a = t.parent[at(x)]; a >= ntax && a < t.nodes; a = a == ntax ? -1 : t.parent[at(a)])
        if (a == v) {
          g.state[at(x)] = 1;
          ++ones;
          break;
        }
    }
    max_cost += std::min(ones, ntax - ones) - 1;
    chars.push_back(std::move(g));
  }
  if (chars.empty()) err_abort("Trees must have one or more node(s)");
  return chars;
}

struct ShapeSearch {
  ShapeTree tree[2];
  std::vector<GroupCharacter> chars[2];  // groups of tree k, mapped on tree 1 - k
  int b = 1;                              // the tree being relabelled
  bool rf_mode = false;
  int t = 0, best = 0, best_rf = 2000000000, max_cost = 0;
  std::vector<int> best_parent[2];

  int map_all() {
    int total = 0;
    for (int k = 0; k < 2; ++k)
      for (GroupCharacter& g : chars[k]) {
        map_character(g, tree[1 - k]);
        total += std::max(0, g.excess());
      }
    return total;
  }
  int unmatched() const {
    int n = 0;
    for (const auto& list : chars)
      for (const GroupCharacter& g : list) n += g.excess() > 0 ? 1 : 0;
    return n;
  }
  double shown_value(int rf) const {
    if (rf_mode) return static_cast<double>(rf) / (2.0 * ntax - 6);
    return max_cost > 0 ? 1.0 - static_cast<double>(best) / max_cost : 1.0;
  }
  void record_best() {
    const int rf = unmatched();
    if (rf_mode) {
      if (rf >= best_rf) return;
      best_rf = rf;
    }
    char text[40];
    std::snprintf(text, sizeof text, "Best: %.3f", shown_value(rf));
    progress_update(0, 0, text);
    best_parent[0] = tree[0].parent;
    best_parent[1] = tree[1].parent;
  }
  void note_cost() {
    if (t < best) {
      best = t;
      record_best();
    }
  }

  // Exchanges the places of taxa x and y in tree b; the change of t.
  int exchange_labels(int x, int y) {
    ShapeTree& u = tree[b];
    if (u.parent[at(x)] == u.parent[at(y)] || x == outgroup || y == outgroup) return 0;
    u.exchange_terminals(x, y);
    int change = 0;
    for (GroupCharacter& g : chars[1 - b]) {
      if (g.state[at(x)] == g.state[at(y)]) continue;
      const int before = std::max(0, g.excess());
      map_character(g, u);
      change += std::max(0, g.excess()) - before;
    }
    for (GroupCharacter& g : chars[b]) {
      if (g.state[at(x)] == g.state[at(y)]) continue;
      std::swap(g.state[at(x)], g.state[at(y)]);
      const int before = std::max(0, g.excess());
      map_character(g, tree[1 - b]);
      change += std::max(0, g.excess()) - before;
    }
    return change;
  }

  bool ancestor_or_self(int high, int low) const {
    const ShapeTree& u = tree[b];
    for (int v = low; v >= 0 && v < u.nodes; v = v == ntax ? -1 : u.parent[at(v)])
      if (v == high) return true;
    return false;
  }
  std::vector<int> clade_terminals(int v) const {
    std::vector<int> list{v}, terminals;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i] < ntax) terminals.push_back(list[i]);
      for (int k : tree[b].children[at(list[i])]) list.push_back(k);
    }
    return terminals;
  }
  // Exchange of two terminals or of the terminals of two clades; false when
  // refused (nothing changed).
  bool exchange_nodes(int x, int y, int& change) {
    change = 0;
    if (x < ntax && y < ntax) {
      change = exchange_labels(x, y);
      return true;
    }
    if (x < ntax || y < ntax || ancestor_or_self(x, y) || ancestor_or_self(y, x)) return false;
    const std::vector<int> tx = clade_terminals(x), ty = clade_terminals(y);
    for (size_t k = 0; k < std::min(tx.size(), ty.size()); ++k) change += exchange_labels(tx[k], ty[k]);
    return true;
  }
  // Tries an exchange and keeps it when it costs nothing more.
  bool try_exchange(int x, int y) {
    int change = 0;
    if (!exchange_nodes(x, y, change)) return false;
    if (change > 0) {
      // The same exchange again puts the labels back.
      int undo = 0;
      exchange_nodes(x, y, undo);
      t += change + undo;
      return false;
    }
    t += change;
    note_cost();
    return true;
  }

  void improve_character(GroupCharacter& g) {
    const ShapeTree& u = tree[b];
    for (unsigned char state : {has0, has1}) {
      std::vector<int> list;
      for (int v = u.nodes - 1; v >= 0; --v)
        if (v != ntax && (v > ntax || u.parent[at(v)] > 0) && u.parent[at(v)] != ntax && (g.marks[at(v)] & state))
          list.push_back(v);
      std::vector<char> active(list.size(), 1);
      const auto unmarked_children = [&](int v) {
        std::vector<int> kids;
        for (int z : tree[b].children[at(tree[b].parent[at(v)])])
          if (!(g.marks[at(z)] & state)) kids.push_back(z);
        return kids;
      };
      for (size_t x = list.size(); x-- > 1;)
        for (size_t y = x; y-- > 0;) {
          if (!active[x] || !active[y]) continue;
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
        while (v != ntax && !(g.marks[at(v)] & has1)) {
          w = v;
          v = tree[b].parent[at(v)];
        }
        const std::vector<int> kids = tree[b].children[at(v)];
        for (int z : kids)
          if (z != w && try_exchange(z, list[k])) active[k] = 0;
      }
    }
  }

  // Random label switches in tree b, without cost bookkeeping.
  void perturb(int switches) {
    for (int done = 0; done < switches;) {
      const int x = next_random() % ntax, y = next_random() % ntax;
      if (x == outgroup || y == outgroup || x == y) continue;
      const std::vector<int>& kids = tree[b].children[at(tree[b].parent[at(x)])];
      const auto px = std::find(kids.begin(), kids.end(), x), py = std::find(kids.begin(), kids.end(), y);
      if (px != kids.end() && py != kids.end() && (py - px == 1 || px - py == 1)) continue;
      if (tree[b].parent[at(x)] != tree[b].parent[at(y)]) {
        tree[b].exchange_terminals(x, y);
        for (GroupCharacter& g : chars[b]) std::swap(g.state[at(x)], g.state[at(y)]);
      }
      ++done;
    }
  }

  void run() {
    best = t = map_all();
    record_best();
    best_rf = rf_mode ? best_rf : unmatched();
    const int cycle_switches = std::max(1, ntax / 10);
    const int start_switches = ntax / 4 < 1 ? 2 : ntax / 4;
    for (int s = 1; s <= starting_points && t > 0; ++s) {
      for (int c = 1; c <= cycles && t > 0; ++c) {
        progress_update((s - 1) * cycles + c - 1, starting_points * cycles, "Relabeling");
        int t0 = t;
        for (int r = 0; r < 2 * rounds && t > 0; ++r) {
          if (r % 2 == 0) t0 = t;
          for (GroupCharacter& g : chars[1 - b])
            if (g.excess() > 0) improve_character(g);
          note_cost();
          if (r % 2 == 1 && t == t0) break;
          b = 1 - b;
        }
        if (c < cycles && s < starting_points) {
          perturb(cycle_switches);
          t = map_all();
        }
      }
      if (s < starting_points) {
        perturb(start_switches);
        t = map_all();
      }
    }
    map_all();
    progress_end();
    if (rf_mode)
      out_printf("Best final cost %i, RF-dist: %.3f\n", best_rf, shown_value(best_rf));
    else
      out_printf("Best final cost %i, similarity: %.3f\n", best, shown_value(0));
  }
};

void require_complete(const int* tree, const char* message) {
  for (int t = 0; t < ntax; ++t)
    if (tree[t] <= 0) err_abort(message);
}

void scramble_tree(int x, bool keep_outgroup) {
  require_complete(tree_buffer[x], "Only complete trees can be randomized");
  std::vector<int> order(at(ntax));
  random_addition_sequence(ntax, order.data(), keep_outgroup ? outgroup : -1, nullptr);
  if (keep_outgroup) std::swap(order[at(outgroup)], *std::find(order.begin(), order.end(), outgroup));
  std::vector<int> old(tree_buffer[x], tree_buffer[x] + ntax);
  for (int t = 0; t < ntax; ++t) tree_buffer[x][t] = old[at(order[at(t)])];
  renumber_internal_nodes(tree_buffer[x], nullptr);
}

void switch_labels(int x, long long count) {
  ShapeSearch search;
  search.tree[1].parent.assign(tree_buffer[x], tree_buffer[x] + node_slots + 1);
  search.tree[1].rebuild();
  search.perturb(static_cast<int>(std::clamp<long long>(count, 1, 1000000)));
  std::copy(search.tree[1].parent.begin(), search.tree[1].parent.end(), tree_buffer[x]);
  renumber_internal_nodes(tree_buffer[x], nullptr);
}

}  // namespace

void cmd_shpcomp() {
  need_trees();
  seed_random();
  bool rf_mode = false, write_back = false;
  for (;;) {
    const int c = peek_nonblank();
    if (c == '+')
      rf_mode = true;
    else if (c == '=')
      write_back = true;
    else
      break;
    next_nonblank();
  }
  int x = -1, y = -1;
  if (peek_nonblank() == '{') {
    std::vector<signed char> list(at(ntrees) + 1, 0);
    parse_list(list.data(), ntrees, "tree", nullptr);
    for (int i = 0; i < ntrees; ++i) {
      if (list[at(i)] <= 0) continue;
      if (x < 0)
        x = i;
      else if (y < 0)
        y = i;
      else
        err_abort("Group must contain only two trees");
    }
    if (y < 0) err_abort("Group contains less than two trees");
  } else {
    const long long n = read_int();
    check_tree_number(n);
    x = static_cast<int>(n);
  }
  if (peek_nonblank() == '!') {
    next_nonblank();
    const bool keep_outgroup = peek_nonblank() == '!';
    if (keep_outgroup) next_nonblank();
    scramble_tree(x, keep_outgroup);
    return;
  }
  if (peek_nonblank() == '*') {
    next_nonblank();
    const long long n = read_int();
    require_complete(tree_buffer[x], "Only complete trees can be randomized");
    switch_labels(x, n);
    return;
  }
  if (y < 0) {
    const long long n = read_int();
    check_tree_number(n);
    y = static_cast<int>(n);
  }
  if (peek_nonblank() == 'x' || peek_nonblank() == 'X') {
    next_nonblank();
    const long long j = read_int(), k = read_int(), l = read_int();
    if (j < 1 || k < 1 || l < 1) err_abort("Specify: number of starting points, cycles, and rounds (all more than 0)");
    starting_points = static_cast<int>(std::min<long long>(j, 100000));
    cycles = static_cast<int>(std::min<long long>(k, 100000));
    rounds = static_cast<int>(std::min<long long>(l, 100000));
  }
  for (int t = 0; t < ntax; ++t)
    if (tree_buffer[x][t] <= 0 || tree_buffer[y][t] <= 0)
      err_printf("To compare tree-shapes, trees must have the\nfull taxon sets. %s is absent from (one of) the tree(s).",
                 taxon_names && taxon_names[t] ? taxon_names[t] : "");
  out_printf("Relabeling trees %i and %i (%i starting points, %i cycles, %i rounds).\n", x, y, starting_points, cycles,
             rounds);
  ShapeSearch search;
  search.rf_mode = rf_mode;
  const int ids[2] = {x, y};
  for (int k = 0; k < 2; ++k) {
    search.tree[k].parent.assign(tree_buffer[ids[k]], tree_buffer[ids[k]] + node_slots + 1);
    search.tree[k].rebuild();
  }
  for (int k = 0; k < 2; ++k) search.chars[k] = group_characters(search.tree[k], search.max_cost);
  search.run();
  if (!write_back) return;
  for (int k = 0; k < 2; ++k) {
    std::copy(search.best_parent[k].begin(), search.best_parent[k].end(), tree_buffer[ids[k]]);
    renumber_internal_nodes(tree_buffer[ids[k]], nullptr);
  }
}
