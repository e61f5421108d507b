// The two edits of a search's working tree (clip a clade, join it on a
// branch) and the repair of the state sets after an edit. The repair climbs
// from the edited node while a node's down-pass sets change, then descends
// from the highest changed node while final sets change, one word (or one
// wide character) at a time, so that each stops at its own node.
#include <algorithm>

#include "data/dataset.h"
#include "engine/search_engine.h"

namespace {

inline bool is_terminal(int node) { return node < packed_ntax; }

// The repair of one word or character. The rule supplies:
//  down(p): recompute p's down-pass part from its children, store it, and
//           say whether it changed;
//  clear_final(p): make p's final part a value no recomputation gives, so
//           that the descent treats it as changed;
//  root_final(): the root's final part := its down-pass part;
//  up(e): recompute e's branch part (and final part when internal) from its
//           parent's final part; say whether the final part changed;
//  reset_clade(m): the detached clade root's final part := its down-pass
//           part; say whether it changed.
// `allowed` unchanged ancestors are still rewritten before the climb stops.
template <class Rule>
inline void repair_path(Rule& rule, int n, int m, bool force, int allowed) {
  const int root = packed_ntax;
  int* list = path_list;
  int count = 0;
  int d = n;
  int top = n;
  int unchanged = 0;
  while (d != root) {
    const int p = work_tree[d];
    const bool changed = rule.down(p) || (force && d == n);
    if (!changed && ++unchanged > allowed) break;
    if (changed) unchanged = 0;
    rule.clear_final(p);
    top = p;
    d = p;
  }
  if (d == root) {
    rule.root_final();
    const int a = first_child[root], b = second_child[root];
    list[count++] = a;
    if (b != a) list[count++] = b;
  } else {
    list[count++] = top;
  }
  if (m > root && rule.reset_clade(m)) {
    list[count++] = first_child[m];
    list[count++] = second_child[m];
  }
  for (int i = 0; i < count; ++i) {
    const int e = list[i];
    if (rule.up(e) && !is_terminal(e)) {
      list[count++] = first_child[e];
      list[count++] = second_child[e];
    }
  }
  // While a swapper runs the branch sets written here also go into the
  // node-cluster records; those belong to the TBR swapper, which keeps none
  // yet.
}

// One packed word of kind Kind.
template <int Kind>
struct PackedWordRule {
  int i;
  bool down(int p) const {
    const NodeSetRecord& s = node_sets[p];
    const uint32_t x = node_sets[first_child[p]].down[i], y = node_sets[second_child[p]].down[i];
    const uint32_t c = x & y;
    const uint32_t m = spread_field_marks<Kind>(empty_field_marks<Kind>(c));
    const uint32_t d = c | ((x | y) & m);
    const uint32_t u = Kind == 0 ? (x | y) : (x | y | m);
    if (d == s.down[i] && u == s.uni[i]) return false;
    s.down[i] = d;
    s.uni[i] = u;
    return true;
  }
  void clear_final(int p) const { node_sets[p].final[i] = 0; }
  void root_final() const {
    const NodeSetRecord& r = node_sets[packed_ntax];
    r.final[i] = r.down[i];
  }
  bool reset_clade(int m) const {
    const NodeSetRecord& s = node_sets[m];
    if (s.final[i] == s.down[i]) return false;
    s.final[i] = s.down[i];
    return true;
  }
  bool up(int e) const {
    const NodeSetRecord& s = node_sets[e];
    const uint32_t x = s.down[i], p = node_sets[work_tree[e]].final[i];
    const uint32_t m = spread_field_marks<Kind>(filled_field_marks<Kind>(~x & p));
    if (is_terminal(e)) {
      s.branch[i] = (m & x) | p;
      return false;
    }
    const uint32_t fin = (m & ((p & s.uni[i]) | x)) | (~m & p);
    s.branch[i] = fin | p;
    if (fin == s.final[i]) return false;
    s.final[i] = fin;
    return true;
  }
};

// One 16- or 32-bit nonadditive character.
struct WideFieldRule {
  WideField f;
  bool down(int p) const {
    const NodeSetRecord& s = node_sets[p];
    const uint32_t x = field_of(node_sets[first_child[p]].down, f), y = field_of(node_sets[second_child[p]].down, f);
    const uint32_t c = x & y;
    const uint32_t d = c ? c : (x | y);
    const uint32_t u = c ? (x | y) : f.mask;
    if (d == field_of(s.down, f) && u == field_of(s.uni, f)) return false;
    set_field(s.down, f, d);
    set_field(s.uni, f, u);
    return true;
  }
  void clear_final(int p) const { set_field(node_sets[p].final, f, 0); }
  void root_final() const {
    const NodeSetRecord& r = node_sets[packed_ntax];
    set_field(r.final, f, field_of(r.down, f));
  }
  bool reset_clade(int m) const {
    const NodeSetRecord& s = node_sets[m];
    const uint32_t d = field_of(s.down, f);
    if (field_of(s.final, f) == d) return false;
    set_field(s.final, f, d);
    return true;
  }
  bool up(int e) const {
    const NodeSetRecord& s = node_sets[e];
    const uint32_t a = field_of(s.down, f), b = field_of(node_sets[work_tree[e]].final, f);
    const bool within = (b & ~a) == 0;
    if (is_terminal(e)) {
      set_field(s.branch, f, within ? b : (a | b));
      return false;
    }
    const uint32_t fin = within ? b : ((b & field_of(s.uni, f)) | a);
    set_field(s.branch, f, fin | b);
    if (fin == field_of(s.final, f)) return false;
    set_field(s.final, f, fin);
    return true;
  }
};

// One Sankoff character: the whole cost vectors decide whether a node
// changed (the zero-cost sets alone would leave stale vectors above).
struct SankoffRule {
  int u;
  int n;
  bool down(int p) const {
    int least = 0;
    return sankoff_down_node(p, u, &least);
  }
  void clear_final(int p) const {
    search_sankoff_costs[p].final[u][0] = -1;
    set_field(node_sets[p].final, sankoff_field(u), 0);
  }
  void root_final() const {
    const int root = packed_ntax;
    std::copy(search_sankoff_costs[root].down[u], search_sankoff_costs[root].down[u] + n,
              search_sankoff_costs[root].final[u]);
    const WideField f = sankoff_field(u);
    set_field(node_sets[root].final, f, field_of(node_sets[root].down, f));
  }
  bool reset_clade(int m) const {
    const int32_t* d = search_sankoff_costs[m].down[u];
    int32_t* fin = search_sankoff_costs[m].final[u];
    const WideField f = sankoff_field(u);
    set_field(node_sets[m].final, f, field_of(node_sets[m].down, f));
    if (std::equal(d, d + n, fin)) return false;
    std::copy(d, d + n, fin);
    return true;
  }
  bool up(int e) const { return sankoff_up_node(e, u); }
};

// One continuous character; a range with its minimum above its maximum
// marks a final range to recompute.
struct ContRule {
  int c;
  bool down(int p) const {
    int step = 0;
    return cont_down_node(p, c, &step);
  }
  void clear_final(int p) const { cont_ranges[p].final[c] = cont_range(1, 0); }
  void root_final() const { cont_ranges[packed_ntax].final[c] = cont_ranges[packed_ntax].down[c]; }
  bool reset_clade(int m) const {
    int32_t& fin = cont_ranges[m].final[c];
    if (fin == cont_ranges[m].down[c]) return false;
    fin = cont_ranges[m].down[c];
    return true;
  }
  bool up(int e) const { return cont_up_node(e, c); }
};

inline int sankoff_states(int u) { return packed_char_records[sankoff_field(u).slot].nstates; }

}  // namespace

// ---- Edits ---------------------------------------------------------------------

void join_subtree(int clade, int target) {
  int* tree = work_tree;
  if (target == 0) {
    const int root = packed_ntax;
    first_child[root] = 0;
    second_child[root] = clade;
    tree[0] = root;
    tree[clade] = root;
    next_sister[0] = clade;
    next_sister[clade] = 0;
    return;
  }
  const int stem = tree[clade];
  const int above = tree[target];
  const int sister = next_sister[target];
  tree[target] = stem;
  tree[stem] = above;
  first_child[stem] = target;
  second_child[stem] = clade;
  next_sister[target] = clade;
  next_sister[clade] = target;
  first_child[above] = sister;
  second_child[above] = stem;
  next_sister[sister] = stem;
  next_sister[stem] = sister;
}

void clip_subtree(int clade) {
  int* tree = work_tree;
  const int root = packed_ntax;
  const int stem = tree[clade];
  if (stem == root) {
    first_child[root] = 0;
    second_child[root] = 0;
    next_sister[0] = 0;
    tree[0] = root;
    tree[clade] = clade;
    return;
  }
  const int below = tree[stem];
  const int sister = next_sister[clade];
  const int aunt = next_sister[stem];
  first_child[below] = sister;
  second_child[below] = aunt;
  next_sister[sister] = aunt;
  next_sister[aunt] = sister;
  tree[sister] = below;
  tree[aunt] = below;
}

// ---- Path repair ------------------------------------------------------------------

void update_path_sets(int node, int mode) {
  const bool force = mode < 0;
  if (force) {
    const int p = work_tree[node];
    if (p >= packed_ntax && p < packed_nodes) std::fill(node_sets[p].down, node_sets[p].down + set_words, 0u);
  }
  for (int i = 0; i < end_2bit_words; ++i) {
    PackedWordRule<0> rule{i};
    repair_path(rule, node, mode, false, 0);
  }
  for (int i = end_2bit_words; i < end_4bit_words; ++i) {
    PackedWordRule<1> rule{i};
    repair_path(rule, node, mode, false, 0);
  }
  for (int i = end_4bit_words; i < end_8bit_words; ++i) {
    PackedWordRule<2> rule{i};
    repair_path(rule, node, mode, false, 0);
  }
  for (int j = 0; j < count_16bit; ++j) {
    WideFieldRule rule{wide16_field(j)};
    repair_path(rule, node, mode, force, 0);
  }
  for (int j = 0; j < count_32bit; ++j) {
    WideFieldRule rule{wide32_field(j)};
    repair_path(rule, node, mode, force, 0);
  }
  if (wide_sankoff_count() || cont_informative_count) update_path_wide(node, mode);
  // Complexes take no part in searches yet.
}

void update_path_sets_clusters(int node, int mode) {
  // The node-cluster records belong to the TBR swapper, which keeps none
  // yet: the repair of the sets is the whole work.
  update_path_sets(node, mode);
}

void update_path_wide(int node, int mode) {
  const bool force = mode < 0;
  const int sankoffs = wide_sankoff_count();
  for (int u = 0; u < sankoffs; ++u) {
    SankoffRule rule{u, sankoff_states(u)};
    repair_path(rule, node, mode, force, 0);
  }
  // A continuous climb stops at the third unchanged ancestor in a row: a
  // node's final range reads its children's ranges.
  for (int c = 0; c < cont_informative_count; ++c) {
    ContRule rule{c};
    repair_path(rule, node, mode, force, 2);
  }
}

void update_path_sankoff_finals(int node) {
  const int sankoffs = wide_sankoff_count();
  int* list = path_list;
  for (int u = 0; u < sankoffs; ++u) {
    int count = 0;
    if (node == packed_ntax) {
      SankoffRule{u, sankoff_states(u)}.root_final();
      list[count++] = first_child[node];
      if (second_child[node] != first_child[node]) list[count++] = second_child[node];
    } else {
      list[count++] = node;
    }
    for (int i = 0; i < count; ++i) {
      const int e = list[i];
      if (sankoff_up_node(e, u) && !is_terminal(e)) {
        list[count++] = first_child[e];
        list[count++] = second_child[e];
      }
    }
  }
}

void refresh_clade_sets(int clade) {
  if (clade <= packed_ntax) return;
  const NodeSetRecord& r = node_sets[clade];
  std::copy(r.down, r.down + set_words, r.final);
  const int sankoffs = wide_sankoff_count();
  for (int u = 0; u < sankoffs; ++u) {
    const int n = sankoff_states(u);
    std::copy(search_sankoff_costs[clade].down[u], search_sankoff_costs[clade].down[u] + n,
              search_sankoff_costs[clade].final[u]);
  }
  if (cont_informative_count)
    std::copy(cont_ranges[clade].down, cont_ranges[clade].down + cont_informative_count, cont_ranges[clade].final);
  const bool packed = end_8bit_words != 0;
  const bool wide = wide_char_count != 0;
  int* list = path_list;
  int count = 0;
  list[count++] = first_child[clade];
  list[count++] = second_child[clade];
  for (int i = 0; i < count; ++i) {
    const int e = list[i];
    if (packed) uppass_node_packed(e);
    if (wide) uppass_node_wide(e);
    if (!is_terminal(e)) {
      list[count++] = first_child[e];
      list[count++] = second_child[e];
    }
  }
}
