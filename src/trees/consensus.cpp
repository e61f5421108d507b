#include "trees/consensus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "engine/collapse.h"
#include "engine/engine_hooks.h"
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
#include "trees/resampling_hooks.h"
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

void store_limit() {
  GroupTable& g = group_table;
  g.tree_group_limits[g.tree_limit_count++] = g.group_count;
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
}

void drop_temp_collapsing(const char* purpose) {
  if (!temp_collapse) return;
  std::string text = std::string(purpose) + "temporary collapsing will be deactivated";
  warn_user(text);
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
  int li = 0;
  for (int j = 0; j + 1 < G; ++j) {
    if (!consensus_quiet) progress_update(j, G, "Comparing groups");
    while (li < g.tree_limit_count && g.tree_group_limits[li] <= j) ++li;
    const int start = li < g.tree_limit_count ? g.tree_group_limits[li] : G;
    const int cj = g.group_records[j].count;
    for (int k = start; k < G; ++k) {
      const int ck = g.group_records[k].count;
      if (!g.fd_reference_mode && ck > n - cj) continue;
      if (k == j) continue;
      if (ck <= max[j] && cj <= max[k]) continue;
      if (!conflicting(j, k)) continue;
      max[j] = std::max(max[j], ck);
      max[k] = std::max(max[k], cj);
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
  const int d = R >= 0 ? 0 : static_cast<int>(cut_count(S, cut)) + 1;
  const size_t row = usize((ntax + 31) / 32 + 1);
  std::vector<uint32_t> seen(usize(n) * row, 0);
  auto seen_bit = [&](int tree, int node) -> bool {
    const int b = node - ntax;
    return (seen[usize(tree) * row + usize(b / 32)] >> (b % 32)) & 1u;
  };
  auto set_seen = [&](int tree, int node) {
    const int b = node - ntax;
    seen[usize(tree) * row + usize(b / 32)] |= uint32_t{1} << (b % 32);
  };
  std::vector<int> selected;
  for (int i = 0; i < n; ++i)
    if (tree_selected(selection, i)) selected.push_back(i);
  std::vector<GroupRecordLow> records;
  std::vector<int> count(usize(node_slots) + 1), map, stack;
  Clade o, c;
  std::vector<int> bases;
  if (R >= 0)
    bases.push_back(R);
  else
    bases = selected;
  for (size_t bi = 0; bi < bases.size(); ++bi) {
    const int b = bases[bi];
    if (R < 0) {
      if (static_cast<int>(selected.size() - bi) < d) break;
      progress_update(static_cast<int>(bi), S, "Checking groups");
    }
    std::memcpy(out, trees[b], usize(node_slots) * sizeof(int));
    o.read(out, nullptr);
    o.number_depth_first();
    for (int v : o.order) count[usize(v)] = 1;
    int compared = 0;
    for (int t : selected) {
      if (R < 0 ? t <= b : t == R) continue;
      if (R >= 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Checking tree %i of %i", compared + 1, S);
        progress_update(compared++, S, text);
      }
      c.read(trees[t], nullptr);
      map.assign(usize(c.nodes), -1);
      for (size_t k = o.order.size(); k-- > 0;) {
        const int x = o.order[k];
        if (x == ntax || seen_bit(b, x)) continue;
        const int u = find_in_tree(o, x, trees[t], c, nullptr, map, stack);
        if (u >= ntax) {
          set_seen(t, u);
          ++count[usize(x)];
        }
      }
    }
    for (size_t k = o.order.size(); k-- > 0;) {
      const int x = o.order[k];
      if (x == ntax) continue;
      if ((R < 0 && count[usize(x)] < d) || seen_bit(b, x)) continue;
      set_seen(b, x);
      records.push_back({b, x, count[usize(x)], o.size[usize(x)]});
    }
  }
  if (R >= 0 && (!selection || selection[R] <= 0))
    for (GroupRecordLow& r : records) --r.count;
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
  if (!excluded)
    group_table.included_taxa = ntax;
  else if (!lowmem_consensus)
    read_consensus_exclusions(selection, excluded, trees, n);
  if (!fits || lowmem_consensus) {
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
  g.tree_group_limits = static_cast<int*>(ram_alloc_top((usize(S) + 2) * sizeof(int)));
  init_terminal_bitsets(excluded);
  int reference_groups = 0;
  bool take_off = false;
  if (R >= 0) {
    g.fd_reference_mode = 1;
    scan_one(trees[R], excluded);
    reference_groups = g.group_count;
    store_limit();
    take_off = !selection || selection[R] <= 0;
  }
  int j = 0;
  for (int i = 0; i < n; ++i) {
    if (i == R || !tree_selected(selection, i)) continue;
    progress_update(j++, S, "Counting groups");
    scan_one(trees[i], excluded);
    store_limit();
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
  g.tree_group_limits = static_cast<int*>(ram_alloc_top((usize(S) + 1) * sizeof(int)));
  init_terminal_bitsets(excluded);
  int j = 0;
  for (int i = 0; i < n; ++i) {
    if (!tree_selected(selection, i)) continue;
    progress_update(j++, S, "Checking groups");
    scan_one(trees[i], excluded);
    store_limit();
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
  g.tree_group_limits = static_cast<int*>(ram_alloc_top(3 * sizeof(int)));
  init_terminal_bitsets(excluded);
  scan_one(tree_buffer[a], excluded);
  for (int k = 0; k < g.group_count; ++k)
    if (g.group_records[k].count == 0) g.group_records[k].count = 10;
  store_limit();
  const int from_a = g.group_count;
  scan_one(tree_buffer[b], excluded);
  store_limit();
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
