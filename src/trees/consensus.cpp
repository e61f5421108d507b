#include "trees/consensus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/resampling_marks.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tree_vectors.h"
#include "trees/group_table.h"
#include "trees/tree_routines.h"

namespace {

void lowmem_note() {
  if (lowmem_consensus || lowmem_note_shown) return;
  lowmem_note_shown = 1;
  out_newline();
  out_printf("Note: using alternative consensus algorithm\n(memory is insufficient for standard algorithm)\n");
  out_newline();
}

long long cut_count(int selected, int cut) { return static_cast<long long>(selected) * cut / 100; }

// A tree of the low-memory algorithms: sizes and representatives of its
// nodes (excluded taxa count 0), its children lists, and for the output
// tree the terminals of every clade as a range of its depth-first order.
struct Clade {
  std::vector<int> size, rep, first, sister, order;
  std::vector<int> position, low, high;
  int nodes = 0;

  void read(const int* tree, const signed char* excluded) {
    nodes = tree_node_count(tree);
    if (nodes > node_slots) nodes = node_slots;
    size.assign(usize(node_slots) + 1, 0);
    rep.assign(usize(node_slots) + 1, -1);
    const int internal = count_clade_taxa(tree, size.data(), rep.data(), excluded);
    order.assign(node_list, node_list + internal);
    first.assign(first_child, first_child + nodes);
    sister.assign(next_sister, next_sister + nodes);
  }
  // Depth-first positions, so that "t lies in the clade of x" is a range test.
  void number_depth_first() {
    position.assign(usize(nodes), -1);
    low.assign(usize(nodes), 0);
    high.assign(usize(nodes), 0);
    int next = 0;
    std::vector<std::pair<int, int>> stack{{ntax, 0}};
    low[usize(ntax)] = 0;
    while (!stack.empty()) {
      auto& [v, state] = stack.back();
      if (state == 0) {
        low[usize(v)] = next;
        state = 1;
        for (int c = first[usize(v)]; c >= 0; c = sister[usize(c)]) {
          if (c < ntax)
            position[usize(c)] = next++;
        }
        std::vector<int> kids;
        for (int c = first[usize(v)]; c >= 0; c = sister[usize(c)])
          if (c > ntax) kids.push_back(c);
        const int parent = v;
        stack.pop_back();
        // Closing marker for the node, then its internal children.
        stack.push_back({parent, 2});
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, 0});
      } else {
        high[usize(v)] = next;
        stack.pop_back();
      }
    }
  }
  bool inside(int taxon, int x) const {
    const int p = position[usize(taxon)];
    return p >= low[usize(x)] && p < high[usize(x)];
  }
};

// Is the group of node x of the output (sizes in o) a group of tree t? On
// success the node of t is returned and remembered in map; -1 otherwise.
// keep (null when nodes are never collapsed) holds t's own keep marks.
int find_in_tree(const Clade& o, int x, const int* t, const Clade& c, const int* keep, std::vector<int>& map,
                 std::vector<int>& stack) {
  const int s = o.size[usize(x)];
  const int r = o.rep[usize(x)];
  if (r < 0) return ntax;
  if (t[r] == 0) return -1;
  int u = r;
  while (c.size[usize(u)] < s && u != ntax) u = t[u];
  if (c.size[usize(u)] != s) return -1;
  if (keep) {
    while (u != ntax && keep[u] == 0 && c.size[usize(t[u])] == s) u = t[u];
    if (u > ntax && keep[u] == 0) return -1;
  }
  if (u < ntax) return o.inside(u, x) ? u : -1;
  if (map[usize(u)] >= 0) return o.inside(map[usize(u)], x) ? u : -1;
  stack.clear();
  stack.push_back(u);
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    for (int k = c.first[usize(v)]; k >= 0; k = c.sister[usize(k)]) {
      if (k < ntax) {
        if (c.size[usize(k)] == 0) continue;
        if (!o.inside(k, x)) return -1;
      } else if (map[usize(k)] >= 0) {
        if (!o.inside(map[usize(k)], x)) return -1;
      } else {
        stack.push_back(k);
      }
    }
  }
  map[usize(u)] = r;
  return u;
}

int first_selected(const signed char* selection, int n) {
  for (int i = 0; i < n; ++i)
    if (tree_selected(selection, i)) return i;
  return -1;
}

void bush(int* out, const signed char* excluded) {
  for (int t = 0; t < ntax; ++t) out[t] = excluded && excluded[t] > 0 ? 0 : ntax;
  out[ntax] = ntax + 1;
}

struct GroupRecordLow {
  int tree, node, count, size;
};

// The majority-rule tree of the recorded groups (all pairwise compatible):
// larger groups go in first, so every member hangs on the smallest node
// already holding it.
void combine_recorded_groups(int** trees, std::vector<GroupRecordLow>& records, int* out, int* values,
                             int min_count, const signed char* excluded) {
  bush(out, excluded);
  for (int t = 0; t < ntax; ++t)
    if (out[t] == 0) out[t] = ntax;
  std::vector<size_t> chosen;
  for (size_t i = 0; i < records.size(); ++i) {
    const GroupRecordLow& r = records[i];
    if (r.size > 1 && r.size != group_table.included_taxa && r.count >= min_count) chosen.push_back(i);
  }
  std::stable_sort(chosen.begin(), chosen.end(),
                   [&](size_t a, size_t b) { return records[a].size > records[b].size; });
  int next = ntax + 1;
  std::vector<int> first, sister, stack, members;
  int source = -1;
  for (size_t i = 0; i < chosen.size(); ++i) {
    progress_update(static_cast<int>(i), static_cast<int>(chosen.size()), "Combining groups");
    const GroupRecordLow& r = records[chosen[i]];
    if (r.tree != source) {
      source = r.tree;
      const int* t = trees[source];
      const int n = std::min(tree_node_count(t), node_slots);
      first.assign(usize(n), -1);
      sister.assign(usize(n), -1);
      for (int v = n - 1; v >= 0; --v) {
        if (v == ntax || t[v] < ntax || t[v] >= n) continue;
        sister[usize(v)] = first[usize(t[v])];
        first[usize(t[v])] = v;
      }
    }
    members.clear();
    stack.assign(1, r.node);
    while (!stack.empty()) {
      int v = stack.back();
      stack.pop_back();
      for (int k = first[usize(v)]; k >= 0; k = sister[usize(k)]) {
        if (k < ntax)
          members.push_back(k);
        else
          stack.push_back(k);
      }
    }
    if (members.empty()) continue;
    const int node = next++;
    out[node] = out[members[0]];
    for (int m : members) out[m] = node;
    if (values) values[node] = r.count;
  }
  out[ntax] = next;
  if (excluded)
    for (int t = 0; t < ntax; ++t)
      if (out[t] == ntax && excluded[t] > 0) out[t] = 0;
  renumber_internal_nodes(out, values);
}

[[noreturn]] void out_of_memory() {
  err_abort(current_command ? current_command : "qor*", "- out of ram (change memory settings)");
}

// The distinct groups of the low-memory majority rule, counted through a
// hash of their clades without a row of bits per group.
//
// Every taxon has a fixed pseudo-random 64-bit key; the fingerprint of a
// clade is the sum of the keys of its taxa, so a node's fingerprint is the
// sum of its children's. A group is kept once, in an open-addressing table
// keyed by fingerprint and size, with its count, the tree and node where it
// was first met (the records' source) and its parts there: the taxa and
// groups of the children of that node. Equal fingerprints are never taken
// on trust: a node matches a group only when its own parts are the group's
// parts or, failing that, when the group's taxa, unfolded through the parts,
// all lie below the node (the sizes being equal). The unfolding stops at a
// group already matched to a node below it in the same tree, so it costs
// about as much as the two trees differ there. A collision of fingerprints
// thus costs time, never a wrong count.
//
// Memory: 8 bytes per taxon (keys), 32 bytes per node slot for the tree
// being read, and per distinct group 40 bytes of entry, 4 bytes per part
// (usually 2) and at most 16 bytes of hash slots.
class GroupCounter {
 public:
  struct Entry {
    uint64_t print;
    int size, count;
    int tree, node;  // where the group was first met
    int parts;       // start of its parts in part_list
    int seen_tree, seen_node;  // where it was last matched
  };
  std::vector<Entry> entries;

  long long bytes() const {
    const size_t per_node = print.capacity() * sizeof(uint64_t) +
                            (size.capacity() + rep.capacity() + part.capacity() + pre.capacity() + last.capacity() +
                             preorder.capacity()) * sizeof(int);
    return static_cast<long long>(keys.capacity() * sizeof(uint64_t) + per_node + entries.capacity() * sizeof(Entry) +
                                  part_list.capacity() * sizeof(int) + slots.capacity() * sizeof(int));
  }

  GroupCounter() {
    uint64_t state = 0x51ed270b27a3f1c9ull;
    keys.resize(usize(ntax));
    for (uint64_t& k : keys) k = splitmix(state);
    const int bits = std::clamp(consensus_fingerprint_bits, 0, 64);
    print_mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    slots.assign(1024, -1);
    print.assign(usize(node_slots) + 1, 0);
    pre.assign(usize(node_slots) + 1, -1);
    last.assign(usize(node_slots) + 1, -1);
    size.assign(usize(node_slots) + 1, 0);
    rep.assign(usize(node_slots) + 1, -1);
    part.assign(usize(node_slots) + 1, no_part);
  }

  // Counts the groups of one tree; with may_add its groups not yet in the
  // table are added, else they are passed over.
  void read_tree(const int* tree, int index, bool may_add) {
    reading = index;
    const int internal = count_clade_taxa(tree, size.data(), rep.data(), nullptr);
    nodes = std::min(tree_node_count(tree), node_slots);
    number_preorder();
    for (int t = 0; t < ntax; ++t) {
      print[usize(t)] = keys[usize(t)];
      part[usize(t)] = t;
    }
    for (int i = internal; i-- > 0;) {
      const int v = node_list[i];
      if (v < ntax || v >= nodes) continue;
      const int s = size[usize(v)];
      uint64_t p = 0;
      int same = no_part;
      for (int c = first_child[v]; c >= 0; c = next_sister[c]) {
        p += print[usize(c)];
        if (size[usize(c)] == s) same = part[usize(c)];
      }
      print[usize(v)] = p;
      // No group (no taxa), a single taxon, the group of a child (a node
      // with one child holding taxa: counted there, once per tree), or the
      // whole set, which is never a group of the consensus.
      if (s == 0) {
        part[usize(v)] = no_part;
      } else if (s == 1) {
        part[usize(v)] = rep[usize(v)];
      } else if (same != no_part) {
        part[usize(v)] = same;
      } else if (s >= ntax) {
        part[usize(v)] = unknown_part;
      } else {
        part[usize(v)] = match(v, index, may_add);
      }
    }
  }

 private:
  static constexpr int no_part = -1;       // no taxa below
  static constexpr int unknown_part = -2;  // a group not in the table

  std::vector<uint64_t> keys;
  uint64_t print_mask = ~uint64_t{0};
  std::vector<int> slots;  // entry numbers, -1 where free
  std::vector<int> part_list;
  // Per node of the tree being read: fingerprint, size, a taxon of it, and
  // its part (a taxon, ntax + an entry, or one of the two values above).
  std::vector<uint64_t> print;
  std::vector<int> size, rep, part;
  // Preorder numbers of the nodes of the tree being read (-1 for a node
  // not in it) and the highest number in each node's subtree.
  std::vector<int> pre, last, preorder;
  int reading = -1;  // the number of the tree being read
  int nodes = 0;
  std::vector<int> own, stack;

  void number_preorder() {
    std::fill(pre.begin(), pre.begin() + nodes, -1);
    preorder.clear();
    stack.assign(1, ntax);
    while (!stack.empty()) {
      const int u = stack.back();
      stack.pop_back();
      pre[usize(u)] = static_cast<int>(preorder.size());
      preorder.push_back(u);
      if (u >= ntax)
        for (int c = first_child[u]; c >= 0; c = next_sister[c]) stack.push_back(c);
    }
    for (size_t i = preorder.size(); i-- > 0;) {
      const int u = preorder[i];
      int high = pre[usize(u)];
      if (u >= ntax)
        for (int c = first_child[u]; c >= 0; c = next_sister[c]) high = std::max(high, last[usize(c)]);
      last[usize(u)] = high;
    }
  }
  bool below(int w, int v) const {
    const int p = pre[usize(w)];
    return p >= 0 && pre[usize(v)] <= p && p <= last[usize(v)];
  }

  static uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  static uint64_t slot_hash(uint64_t p, int s) {
    uint64_t z = p ^ (static_cast<uint64_t>(s) * 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 31)) * 0xd6e8feb86659fd93ull;
    return z ^ (z >> 32);
  }

  // The entry of node v's group (counted once more), a new entry, or
  // unknown_part.
  int match(int v, int index, bool may_add) {
    const uint64_t p = print[usize(v)] & print_mask;
    const int s = size[usize(v)];
    own.clear();
    bool known_parts = true;
    for (int c = first_child[v]; c >= 0; c = next_sister[c]) {
      const int q = part[usize(c)];
      if (q == no_part) continue;
      if (q == unknown_part) known_parts = false;
      own.push_back(q);
    }
    std::sort(own.begin(), own.end());
    const size_t mask = slots.size() - 1;
    size_t at = slot_hash(p, s) & mask;
    for (; slots[at] >= 0; at = (at + 1) & mask) {
      Entry& e = entries[usize(slots[at])];
      if (e.print != p || e.size != s) continue;
      if (!(known_parts && same_parts(e)) && !same_taxa(v, e)) continue;
      ++e.count;
      e.seen_tree = index;
      e.seen_node = v;
      return ntax + slots[at];
    }
    if (!may_add) return unknown_part;
    const int k = static_cast<int>(entries.size());
    entries.push_back({p, s, 1, index, v, static_cast<int>(part_list.size()), index, v});
    if (known_parts) {
      part_list.insert(part_list.end(), own.begin(), own.end());
    } else {
      // Parts that are not all groups of the table: the taxa themselves.
      for_taxa_below(v, [&](int t) { part_list.push_back(t); });
    }
    slots[at] = k;
    if (2 * entries.size() > slots.size()) grow_slots();
    return ntax + k;
  }

  int parts_end(size_t k) const {
    return k + 1 < entries.size() ? entries[k + 1].parts : static_cast<int>(part_list.size());
  }

  bool same_parts(const Entry& e) const {
    const size_t k = usize(static_cast<int>(&e - entries.data()));
    const int b = e.parts, f = parts_end(k);
    if (f - b != static_cast<int>(own.size())) return false;
    return std::equal(own.begin(), own.end(), part_list.begin() + b);
  }

  template <class F>
  void for_taxa_below(int v, F&& each) {
    stack.assign(1, v);
    while (!stack.empty()) {
      const int u = stack.back();
      stack.pop_back();
      for (int c = first_child[u]; c >= 0; c = next_sister[c]) {
        if (c < ntax)
          each(c);
        else
          stack.push_back(c);
      }
    }
  }

  // Do the taxa of e (its parts unfolded) all lie below v? With equal sizes
  // the two are then the same group. A part matched to a node below v in
  // this tree lies below v as a whole.
  bool same_taxa(int v, const Entry& e) {
    int found = 0;
    stack.assign(1, ntax + static_cast<int>(&e - entries.data()));
    while (!stack.empty()) {
      const int q = stack.back();
      stack.pop_back();
      if (q < ntax) {
        if (!below(q, v)) return false;
        ++found;
        continue;
      }
      const size_t k = usize(q - ntax);
      const Entry& f = entries[k];
      if (f.seen_tree == reading && below(f.seen_node, v)) {
        found += f.size;
        continue;
      }
      for (int i = f.parts, end = parts_end(k); i < end; ++i) stack.push_back(part_list[usize(i)]);
    }
    return found == size[usize(v)];
  }

  void grow_slots() {
    slots.assign(2 * slots.size(), -1);
    const size_t mask = slots.size() - 1;
    for (size_t k = 0; k < entries.size(); ++k) {
      size_t at = slot_hash(entries[k].print, entries[k].size) & mask;
      while (slots[at] >= 0) at = (at + 1) & mask;
      slots[at] = static_cast<int>(k);
    }
  }
};

// The exclusion array as the strict builders want it.
void strict_exclusions(const signed char* selection, signed char* excluded, int** trees, int n, int mode) {
  GroupTable& g = group_table;
  if (!excluded) {
    g.included_taxa = ntax;
    return;
  }
  if (mode != 2) {
    read_consensus_exclusions(selection, excluded, trees, n);
    return;
  }
  int in = 0;
  for (int t = 0; t < ntax; ++t) in += excluded[t] < 1;
  g.included_taxa = in;
  if (in < ntax) g.taxa_excluded = 1;
}

bool any_excluded(const signed char* excluded) {
  if (!excluded) return false;
  for (int t = 0; t < ntax; ++t)
    if (excluded[t] > 0) return true;
  return false;
}

void read_build_exclusions(const signed char* selection, signed char* excluded, int** trees, int n) {
  if (excluded)
    read_consensus_exclusions(selection, excluded, trees, n);
  else
    group_table.included_taxa = ntax;
}

bool conflicting(int j, int k) {
  const GroupTable& g = group_table;
  const GroupRecord& a = g.group_records[j];
  const GroupRecord& b = g.group_records[k];
  if (a.first_word > b.last_word || b.first_word > a.last_word) return false;
  bool a_out = a.first_word < b.first_word || a.last_word > b.last_word;
  bool b_out = b.first_word < a.first_word || b.last_word > a.last_word;
  bool common = false;
  const uint32_t* x = g.group_bitsets[j];
  const uint32_t* y = g.group_bitsets[k];
  const int lo = std::max(a.first_word, b.first_word), hi = std::min(a.last_word, b.last_word);
  for (int w = lo; w <= hi; ++w) {
    if (x[w] & y[w]) common = true;
    if (x[w] & ~y[w]) a_out = true;
    if (y[w] & ~x[w]) b_out = true;
    if (common && a_out && b_out) return true;
  }
  return common && a_out && b_out;
}

void scan_one(int* tree, const signed char* excluded) {
  group_table.scanned_tree = tree;
  scan_tree_groups(excluded);
}

}  // namespace

int refuse_collapse_rule4() {
  const int rule = get_collapse_rule();
  if (rule == 4) err_printf("Error (%s): cannot use rule 4 to collapse during consensus calculation", current_command);
  return rule;
}

void prepare_temp_collapsing(int swap_ok, const char* purpose) {
  if (!temp_collapse || get_collapse_rule() == 0) return;
  const int rule = refuse_collapse_rule4();
  if (rule >= 5 && !swap_ok) err_printf("Error (%s): can't collapse with SPR or TBR for %s", current_command, purpose);
  if (!resampling_active) {
    out_endline();
    out_printf("Note: for consensus calculation, trees will be \n");
    out_string("temporarily collapsed ");
    print_collapse_rule();
    out_endline();
  }
  if (rule >= 1 && rule <= 3) prepare_optimization();
  // The swap-collapsing rules swap the trees on the search packing.
  if (rule >= 5) swap_collapsing.begin();
}

void drop_temp_collapsing(const char* purpose) {
  if (!temp_collapse) return;
  warn_user(purpose, "temporary collapsing will be deactivated");
  temp_collapse = 0;
}

void set_consensus_reference(int tree, int percent) {
  consensus_ref_tree = tree;
  consensus_threshold = percent;
}

int parse_reference_or_threshold(int* cut) {
  freq_table_output = 0;
  const int c = peek_nonblank();
  if (c == '[' || c == '(') {
    next_nonblank();
    if (c == '(') freq_table_output = 1;
    long long t = -1;
    if (peek_nonblank() == '{') {
      next_nonblank();
      if (is_digit(peek_nonblank())) {
        t = read_int();
      } else {
        std::string name;
        int d = next_nonblank();
        while (d > 0 && d != '}' && d != ';' && d > ' ') {
          name.push_back(static_cast<char>(d));
          d = input_getc();
        }
        if (d == '}' || d == ';') input_ungetc();
        if (name.empty()) err_abort("Expected a valid tree-group name");
        int group = -1;
        for (int gi = 0; gi < tree_group_count && tree_group_names && tree_groups_defined; ++gi) {
          if (!((tree_groups_defined[gi / 32] >> (gi % 32)) & 1u) || !tree_group_names[gi]) continue;
          if (prefix_match_nocase(name.c_str(), tree_group_names[gi]) == 0) {
            group = gi;
            break;
          }
        }
        if (group < 0) err_printf("No tree-group named \"%s\"", name.c_str());
        int members = 0;
        for (int i = 0; i < ntrees; ++i)
          if ((tree_groups[i][group / 32] >> (group % 32)) & 1u) {
            ++members;
            t = i;
          }
        if (members != 1) err_abort("Group name should contain one (and only one) tree");
      }
      if (next_nonblank() != '}') err_abort("Expected closing braces for group");
    } else {
      t = read_int();
    }
    if (t < 0 || t >= ntrees) err_abort(current_command, "[N] requires a tree number");
    const int close = next_nonblank();
    if (close != ']' && close != ')') err_printf("%s - expecting closing bracket or parnthesis", current_command);
    return static_cast<int>(t);
  }
  if (c == '=') {
    next_nonblank();
    long long v = read_int();
    if (v < 0) err_abort(current_command, "= must be followed by a number");
    if (cut == &majority_threshold && (v < 50 || v > 100)) err_abort("Cutoff must be 50-100");
    if (cut != &majority_threshold && v > 100) err_abort("Cutoff must be 0-100");
    *cut = static_cast<int>(v);
  }
  return -1;
}

void find_conflicting_groups(int n) {
  GroupTable& g = group_table;
  const int G = g.group_count;
  g.group_conflict_max = ram_new_zero<int>(usize(G) + 1);
  int* max = g.group_conflict_max;
  if (!consensus_quiet) progress_end();
  // Each group's highest count among the groups that conflict with it: the
  // groups are tried in decreasing count, and the first that conflicts
  // settles it. (Trying every pair made 10,000 trees of 74 taxa, 700,000
  // groups, take minutes.) Two conflicting groups never share a tree, so
  // their counts add up to at most n, except for groups the callers keep out
  // of the search with a higher count; groups of one tree never conflict.
  std::vector<int> by_count(usize(G));
  for (int k = 0; k < G; ++k) by_count[usize(k)] = k;
  std::stable_sort(by_count.begin(), by_count.end(), [&](int a, int b) {
    return g.group_records[a].count > g.group_records[b].count;
  });
  for (int j = 0; j < G; ++j) {
    if (!consensus_quiet) progress_update(j, G, "Comparing groups");
    const int cj = g.group_records[j].count;
    auto k = by_count.begin();
    if (!g.fd_reference_mode)
      k = std::partition_point(by_count.begin(), by_count.end(),
                               [&](int x) { return g.group_records[x].count > n - cj; });
    for (; k != by_count.end(); ++k) {
      const int ck = g.group_records[*k].count;
      if (ck <= max[j]) break;
      if (*k != j && conflicting(j, *k)) max[j] = ck;
    }
  }
  for (int k = 0; k < G; ++k) g.group_records[k].count -= max[k];
  if (!consensus_quiet) progress_end();
}

void lowmem_strict_consensus(int** trees, int* out, int n, const signed char* selection, signed char* excluded,
                             int mode) {
  lowmem_note();
  PackedCountGuard counts;
  counts.use_packed_count(mode == 1);
  strict_exclusions(selection, excluded, trees, n, mode);
  const int f = first_selected(selection, n);
  if (f < 0) {
    bush(out, excluded);
    return;
  }
  std::memcpy(out, trees[f], usize(node_slots) * sizeof(int));
  // A taxon missing from the first tree but not set aside sits on the root,
  // as the group table puts it.
  for (int t = 0; t < ntax; ++t)
    if (out[t] == 0 && !(excluded && excluded[t] > 0)) out[t] = ntax;
  Clade o;
  o.read(out, excluded);
  o.number_depth_first();
  // The collapse rule judges the stored tree itself (the copy may hold
  // taxa added on its root).
  mark_kept_nodes(trees[f], excluded);
  std::vector<int> keep(node_keep_marks, node_keep_marks + o.nodes);
  Clade c;
  std::vector<int> map, stack, tkeep;
  const int total = count_selected(selection, n);
  int done = 1;
  for (int i = f + 1; i < n; ++i) {
    if (!tree_selected(selection, i)) continue;
    progress_update(done++, total, "Checking groups");
    c.read(trees[i], excluded);
    mark_kept_nodes(trees[i], excluded);
    tkeep.assign(node_keep_marks, node_keep_marks + c.nodes);
    map.assign(usize(c.nodes), -1);
    for (size_t k = o.order.size(); k-- > 0;) {
      const int x = o.order[k];
      if (x == ntax || keep[usize(x)] != 1) continue;
      if (find_in_tree(o, x, trees[i], c, tkeep.data(), map, stack) < 0) keep[usize(x)] = 0;
    }
  }
  std::vector<int> remove(usize(node_slots) + 1, 0);
  for (int v = ntax + 1; v < o.nodes; ++v) remove[usize(v)] = keep[usize(v)] ? 0 : 1;
  collapse_marked_nodes(out, remove.data());
  if (excluded)
    reduce_tree(out, excluded);
  else
    renumber_internal_nodes(out, nullptr);
  progress_end();
}

void lowmem_majority_consensus(int** trees, int* out, int n, const signed char* selection, signed char* excluded,
                               int* values) {
  lowmem_note();
  const int S = count_selected(selection, n);
  if (S == 0) err_abort("No trees specified");
  group_table.included_taxa = ntax;
  // The recorded groups must be compatible: a lower cut counts as 50 here
  // (the setting itself stays as it is).
  const int cut = std::max(consensus_threshold, 50);
  if (temp_collapse && get_collapse_rule() > 0)
    err_abort("Low memory majority rule can't be done with temporary collapsing\nCondense trees (excluding taxa, if "
              "needed) and then consense");
  const int R = consensus_ref_tree;
  const long long m = cut_count(S, cut);
  const int d = R >= 0 ? 0 : static_cast<int>(m) + 1;
  std::vector<GroupRecordLow> records;
  try {
    GroupCounter counter;
    if (R >= 0) {
      // Only the groups of the reference are counted.
      counter.read_tree(trees[R], R, true);
      int compared = 0;
      for (int t = 0; t < n; ++t) {
        if (t == R || !tree_selected(selection, t)) continue;
        char text[64];
        std::snprintf(text, sizeof text, "Checking tree %i of %i", compared + 1, S);
        progress_update(compared++, S, text);
        counter.read_tree(trees[t], t, false);
      }
    } else {
      // A group first met in the j-th selected tree (from 1) is held by at
      // most S - j + 1 trees: once that is below d no new group can qualify.
      int j = 0;
      for (int t = 0; t < n; ++t) {
        if (!tree_selected(selection, t)) continue;
        progress_update(j, S, "Checking groups");
        ++j;
        counter.read_tree(trees[t], t, j <= S - m);
      }
    }
    lowmem_majority_groups = static_cast<long long>(counter.entries.size());
    lowmem_majority_bytes = counter.bytes();
    const bool take_off = R >= 0 && (!selection || selection[R] <= 0);
    for (const GroupCounter::Entry& e : counter.entries) {
      const int count = take_off ? e.count - 1 : e.count;
      if (R < 0 && count < d) continue;
      records.push_back({e.tree, e.node, count, e.size});
    }
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
  group_table.min_count = d;
  combine_recorded_groups(trees, records, out, values, d, excluded);
  progress_end();
}

void make_majority_consensus(int** trees, int* out, int n, const signed char* selection, signed char* excluded,
                             int* values) {
  ArenaScope arena;
  const int fits = fast_consensus_fits();
  if (!fits || lowmem_consensus) {
    if (any_excluded(excluded)) {
      if (!fits)
        err_abort("Low memory majority rule doesn't allow exclusion of taxa,\nand RAM is insufficient for high-mem "
                  "algorithms. You can\ncondense trees (excluding taxa, if needed) and then \nconsense with low-mem "
                  "algorithms");
      warn_user("Low memory majority rule doesn't allow exclusion of taxa\nConsensus algorithm will be set to a more "
                "RAM-intensive type.\nElse, you can condense trees (excluding taxa, if needed) and\nthen consense "
                "with low-mem algorithms");
      lowmem_consensus = 0;
      lowmem_note_shown = 0;
    }
    if (temp_collapse && get_collapse_rule() > 0) {
      if (!fits)
        err_abort("Low memory majority rule can't be done with temporary collapsing,\nand RAM is insufficient for "
                  "high-mem algorithms. You can condense\ntrees (excluding taxa, if needed) and then consense with "
                  "low-mem\nalgorithms.");
      if (lowmem_consensus)
        warn_user("Low memory majority rule can't be done with temporary collapsing\nConsensus algorithm will be "
                  "set to a more RAM-intensive type.\nElse, you can condense trees (excluding taxa, if needed) "
                  "and\nthen consense with low-mem algorithms");
      lowmem_consensus = 0;
      lowmem_note_shown = 0;
    }
  }
  // Taxa missing from some tree are left out only by the bit-set build; with
  // room for it that build runs for this call, so that ignoring unshared
  // taxa holds whichever algorithm is set.
  const bool use_lowmem = !fits || (lowmem_consensus && !(excluded && unshared_taxa_excluded(selection, trees, n)));
  if (!excluded)
    group_table.included_taxa = ntax;
  else if (!use_lowmem)
    read_consensus_exclusions(selection, excluded, trees, n);
  if (use_lowmem) {
    lowmem_majority_consensus(trees, out, n, selection, excluded, values);
    return;
  }
  GroupTable& g = group_table;
  const int S = count_selected(selection, n);
  if (S == 0) err_abort("No trees specified");
  alloc_group_table(node_slots);
  init_terminal_bitsets(excluded);
  const int R = consensus_ref_tree;
  const long long m = cut_count(S, consensus_threshold);
  int reference_groups = 0;
  bool take_off = false;
  if (R >= 0) {
    scan_one(trees[R], excluded);
    reference_groups = g.group_count;
    take_off = !selection || selection[R] <= 0;
  }
  int j = 0;
  for (int i = 0; i < n; ++i) {
    if (i == R || !tree_selected(selection, i)) continue;
    progress_update(j, S, "Counting groups");
    scan_one(trees[i], excluded);
    ++j;
    if (R < 0 ? j > S - m : j == 1) g.no_new_groups = 1;
  }
  g.min_count = static_cast<int>(m) + 1;
  if (R >= 0) {
    g.min_count = 0;
    g.group_count = reference_groups;
    if (take_off)
      for (int k = 0; k < g.group_count; ++k) --g.group_records[k].count;
  }
  groups_to_tree(out, values, excluded);
  progress_end();
}

void make_freqdif_consensus(int** trees, int* out, int n, const signed char* selection, signed char* excluded,
                            int* values) {
  ArenaScope arena;
  read_build_exclusions(selection, excluded, trees, n);
  const int S = count_selected(selection, n);
  if (S == 0) err_abort("No trees specified");
  const int R = consensus_ref_tree;
  if (R >= 0 && S - (tree_selected(selection, R) ? 1 : 0) == 0) err_abort("Can't compare tree with itself");
  GroupTable& g = group_table;
  alloc_group_table(node_slots);
  init_terminal_bitsets(excluded);
  int reference_groups = 0;
  bool take_off = false;
  if (R >= 0) {
    g.fd_reference_mode = 1;
    scan_one(trees[R], excluded);
    reference_groups = g.group_count;
    take_off = !selection || selection[R] <= 0;
  }
  int j = 0;
  for (int i = 0; i < n; ++i) {
    if (i == R || !tree_selected(selection, i)) continue;
    progress_update(j++, S, "Counting groups");
    scan_one(trees[i], excluded);
  }
  // The reference's own occurrence is not a tree of the comparison.
  if (take_off)
    for (int k = 0; k < reference_groups; ++k) --g.group_records[k].count;
  g.min_count = R >= 0 ? 0 : static_cast<int>(cut_count(S, consensus_threshold)) + 1;
  find_conflicting_groups(S);
  if (R >= 0) {
    g.min_count = -n;
    g.group_count = reference_groups;
  }
  groups_to_tree(out, values, excluded);
  progress_end();
}

void make_comcomp_consensus(int** trees, int* out, int n, const signed char* selection, signed char* excluded,
                            int* values) {
  ArenaScope arena;
  read_build_exclusions(selection, excluded, trees, n);
  const int S = count_selected(selection, n);
  if (S == 0) err_abort("No trees specified");
  GroupTable& g = group_table;
  alloc_group_table(node_slots);
  init_terminal_bitsets(excluded);
  int j = 0;
  for (int i = 0; i < n; ++i) {
    if (!tree_selected(selection, i)) continue;
    progress_update(j++, S, "Checking groups");
    scan_one(trees[i], excluded);
  }
  find_conflicting_groups(S);
  g.min_count = 1;
  for (int k = 0; k < g.group_count; ++k)
    if (g.group_conflict_max[k] != 0) g.group_records[k].count = 0;
  groups_to_tree(out, values, excluded);
  progress_end();
}

void groups_absent_from_tree(int a, int b, int* out, signed char* excluded, int* marks) {
  ArenaScope arena;
  std::vector<signed char> pair(usize(ntrees) + 1, 0);
  pair[usize(a)] = 1;
  pair[usize(b)] = 1;
  read_build_exclusions(pair.data(), excluded, tree_buffer, ntrees);
  GroupTable& g = group_table;
  alloc_group_table(2 * node_slots);
  init_terminal_bitsets(excluded);
  scan_one(tree_buffer[a], excluded);
  for (int k = 0; k < g.group_count; ++k)
    if (g.group_records[k].count == 0) g.group_records[k].count = 10;
  const int from_a = g.group_count;
  scan_one(tree_buffer[b], excluded);
  g.fd_reference_mode = 0;
  find_conflicting_groups(2);
  progress_end();
  g.group_count = from_a;
  g.min_count = 1;
  for (int k = 0; k < from_a; ++k) {
    GroupRecord& r = g.group_records[k];
    const int before = r.count + g.group_conflict_max[k];
    if (before != 1) {
      r.count = 0;
      continue;
    }
    const bool conflicts = g.group_conflict_max[k] > 0;
    if (conflicts)
      r.count = absent_groups_filter == 1 ? 0 : 1;
    else
      r.count = absent_groups_filter == 2 ? 0 : 2;
  }
  groups_to_tree(out, marks, excluded);
}
