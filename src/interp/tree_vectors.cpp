#include "interp/tree_vectors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/data_sizes.h"
#include "interp/errors.h"
#include "interp/node_arrays.h"
#include "interp/settings.h"
#include "interp/timers.h"

namespace {

// Work vectors of the routines below; they only grow, so that walks over
// many trees allocate nothing after the first.
std::vector<int> work_a, work_b, work_c, work_d;

int* sized(std::vector<int>& v, int n) {
  if (static_cast<int>(v.size()) < n) v.resize(static_cast<size_t>(n));
  return v.data();
}

constexpr int unnumbered = -1;

// The nodes of a tree that are in use: present terminals and every internal
// node below n other than the root.
bool node_in_use(const int* tree, int i) { return i >= ntax ? i != ntax : tree[i] != 0; }

// A parent link that leads to a node of the tree (the root's entry and
// damaged entries lead nowhere).
bool parent_valid(int p, int n) { return p >= ntax && p < n; }

// Renumbering shared by the int and the 8-byte companion forms.
void renumber_with(int* tree, void* companion, size_t width) {
  const int n = tree_node_count(tree);
  int* map = sized(work_a, n);
  int* out = sized(work_b, n);
  for (int i = 0; i < n; ++i) map[i] = i < ntax ? i : unnumbered;
  map[ntax] = ntax;
  int k = ntax;
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0) continue;
    for (int v = tree[t]; parent_valid(v, n) && map[v] == unnumbered; v = tree[v]) map[v] = ++k;
  }
  for (int i = 0; i < n; ++i) {
    if (map[i] == unnumbered || i == ntax) continue;
    if (i < ntax && tree[i] == 0) {
      out[i] = 0;
      continue;
    }
    const int p = tree[i];
    out[map[i]] = parent_valid(p, n) ? map[p] : ntax;
  }
  out[ntax] = k + 1;
  if (companion && width) {
    unsigned char* c = static_cast<unsigned char*>(companion);
    std::vector<unsigned char> moved(static_cast<size_t>(k + 1) * width);
    for (int i = 0; i < n; ++i)
      if (map[i] != unnumbered) std::memcpy(&moved[static_cast<size_t>(map[i]) * width], c + static_cast<size_t>(i) * width, width);
    std::memcpy(c, moved.data(), moved.size());
  }
  std::memcpy(tree, out, static_cast<size_t>(k + 1) * sizeof(int));
}

// Child lists into the given arrays: children appended in the order the
// terminals, from the last to the first, first reach them.
void child_lists_into(const int* tree, int* first, int* sister) {
  const int n = tree_node_count(tree);
  int* last = sized(work_d, n);
  for (int i = 0; i < n; ++i) first[i] = sister[i] = last[i] = -1;
  for (int t = ntax - 1; t >= 0; --t) {
    if (tree[t] == 0) continue;
    int child = t;
    for (int v = tree[t]; parent_valid(v, n); v = tree[v]) {
      const bool reached = first[v] != -1;
      if (reached) sister[last[v]] = child;
      else first[v] = child;
      last[v] = child;
      if (reached || v == ntax) break;
      child = v;
    }
  }
}

// For every node: 1 when it lies strictly below node (in its clade), 0 when
// not, -1 for nodes not in use. One walk per node, stopping at the first
// node already decided, so the whole is linear.
void mark_clade(const int* tree, int node, int n, int* below) {
  for (int i = 0; i < n; ++i) below[i] = -1;
  int* path = sized(work_c, n + 1);
  for (int i = 0; i < n; ++i) {
    if (below[i] != -1 || i == node || !node_in_use(tree, i)) continue;
    int len = 0, v = i, verdict = 0;
    while (len <= n) {
      if (v == node) {
        verdict = 1;
        break;
      }
      if (below[v] != -1) {
        verdict = below[v];
        break;
      }
      path[len++] = v;
      if (v == ntax || !parent_valid(tree[v], n)) break;
      v = tree[v];
    }
    for (int j = 0; j < len; ++j) below[path[j]] = verdict;
  }
  if (node >= 0 && node < n) below[node] = 0;
}

// Bottom-up counts: value[t] for terminals as given, internal nodes the sum
// over their children. Processes each node once (a queue of nodes whose
// children are all counted), so it is linear and safe on damaged vectors.
void sum_bottom_up(const int* tree, int n, int* value) {
  int* pending = sized(work_a, n);
  int* queue = sized(work_b, n);
  for (int i = ntax; i < n; ++i) {
    pending[i] = 0;
    value[i] = 0;
  }
  for (int i = 0; i < n; ++i)
    if (i != ntax && node_in_use(tree, i) && parent_valid(tree[i], n)) ++pending[tree[i]];
  int head = 0, tail = 0;
  for (int t = 0; t < ntax; ++t)
    if (tree[t] != 0 && parent_valid(tree[t], n)) queue[tail++] = t;
  for (int i = ntax + 1; i < n; ++i)
    if (pending[i] == 0) queue[tail++] = i;  // an internal node without children
  while (head < tail) {
    const int v = queue[head++];
    if (v == ntax) continue;
    const int p = tree[v];
    if (!parent_valid(p, n)) continue;
    value[p] += value[v];
    if (--pending[p] == 0 && p != ntax) queue[tail++] = p;
  }
}

}  // namespace

int tree_node_count(const int* tree) {
  int n = tree[ntax];
  if (n < ntax + 1) n = ntax + 1;
  if (n > node_slots) n = node_slots;
  return n;
}

void build_child_lists(const int* tree) { child_lists_into(tree, first_child, next_sister); }

int build_node_lists(int* list, const int* tree) {
  build_child_lists(tree);
  const int n = tree_node_count(tree);
  for (int i = 0; i < n; ++i) {
    int c = 0;
    if (i >= ntax)
      for (int k = first_child[i]; k != -1; k = next_sister[k]) ++c;
    child_counts[i] = c;
  }
  int count = 0;
  list[count++] = ntax;
  for (int head = 0; head < count; ++head)
    for (int k = first_child[list[head]]; k != -1; k = next_sister[k])
      if (k >= ntax && count < n) list[count++] = k;
  if (count < node_slots) list[count] = -1;
  return count;
}

int collect_subtree(int* list, const int* tree, int first, int node) {
  const int n = tree_node_count(tree);
  // Children of each node in increasing number, as a counting sort.
  int* start = sized(work_a, n + 1);
  int* kids = sized(work_b, n);
  for (int i = 0; i <= n; ++i) start[i] = 0;
  if (first < 0) first = 0;
  for (int j = first; j < n; ++j)
    if (j != ntax && node_in_use(tree, j) && parent_valid(tree[j], n)) ++start[tree[j] + 1];
  for (int i = 0; i < n; ++i) start[i + 1] += start[i];
  int* fill = sized(work_c, n);
  for (int i = 0; i < n; ++i) fill[i] = start[i];
  for (int j = first; j < n; ++j)
    if (j != ntax && node_in_use(tree, j) && parent_valid(tree[j], n)) kids[fill[tree[j]]++] = j;
  int count = 0;
  list[count++] = node;
  for (int head = 0; head < count; ++head) {
    const int v = list[head];
    if (v < ntax || v >= n) continue;
    for (int k = start[v]; k < start[v + 1] && count < n; ++k) list[count++] = kids[k];
  }
  return count;
}

int list_descendants(int* list, const int* tree, int bound, int node) {
  const int n = tree_node_count(tree);
  int* first = sized(work_a, n);
  int* sister = sized(work_b, n);
  child_lists_into(tree, first, sister);
  int count = 0;
  list[count++] = node;
  for (int head = 0; head < count; ++head) {
    const int v = list[head];
    if (v < 0 || v >= n) continue;
    for (int k = first[v]; k != -1; k = sister[k])
      if (k >= bound && count < n) list[count++] = k;
  }
  return count;
}

int count_internal_below(const int* tree, int node) {
  if (node < ntax) return 0;
  const int n = tree_node_count(tree);
  if (node >= n) return 0;
  int* below = sized(work_d, n);
  mark_clade(tree, node, n, below);
  int count = 0;
  for (int i = ntax + 1; i < n; ++i) count += below[i] == 1;
  return count;
}

void count_terminals_below(const int* tree, int* counts) {
  const int n = tree_node_count(tree);
  for (int t = 0; t < ntax; ++t) counts[t] = 1;
  // Absent terminals count 1 for themselves but add nothing above.
  sum_bottom_up(tree, n, counts);
}

void count_children(const int* tree, int* counts) {
  const int n = tree_node_count(tree);
  for (int i = ntax; i < n; ++i) counts[i] = 0;
  for (int i = 0; i < n; ++i)
    if (i != ntax && node_in_use(tree, i) && parent_valid(tree[i], n)) ++counts[tree[i]];
}

void count_unflagged_below(const int* tree, const signed char* flags, int* counts) {
  const int n = tree_node_count(tree);
  for (int t = 0; t < ntax; ++t) counts[t] = flags[t] <= 0 ? 1 : 0;
  int listed = 0;
  while (listed < n && node_list[listed] >= ntax && node_list[listed] < n) ++listed;
  for (int i = listed - 1; i >= 0; --i) {
    const int v = node_list[i];
    int sum = 0;
    for (int k = first_child[v]; k != -1; k = next_sister[k]) sum += counts[k];
    counts[v] = sum;
  }
}

int common_ancestor(int a, int b) {
  const int* tree = scratch_tree;
  const int n = tree_node_count(tree);
  int* on_path = sized(work_a, n);
  for (int i = 0; i < n; ++i) on_path[i] = 0;
  for (int v = a, steps = 0; v >= 0 && v < n && steps <= n; ++steps) {
    on_path[v] = 1;
    if (v == ntax) break;
    v = tree[v];
  }
  for (int v = b, steps = 0; v >= 0 && v < n && steps <= n; ++steps) {
    if (on_path[v]) return v;
    if (v == ntax) break;
    v = tree[v];
  }
  return ntax;
}

void renumber_internal_nodes(int* tree, int* companion) { renumber_with(tree, companion, companion ? sizeof(int) : 0); }

void renumber_internal_nodes_pairs(int* tree, void* companion) { renumber_with(tree, companion, companion ? 8 : 0); }

int reroot_tree(int* tree, int node, int root) {
  int n = tree_node_count(tree);
  if (node < 0 || node >= n || node == root) return 0;
  if (node < ntax && tree[node] == 0) return 0;
  if (!parent_valid(tree[node], n)) return 0;
  if (tree[node] == root) return 1;
  // A polytomous root becomes binary: the third child found scanning down
  // stays, the others go under a new node n.
  int children = 0;
  for (int i = 0; i < n; ++i)
    if (i != root && node_in_use(tree, i) && tree[i] == root) ++children;
  if (children >= 3 && n < node_slots) {
    int seen = 0, kept = -1;
    for (int i = n - 1; i >= 0; --i)
      if (i != root && node_in_use(tree, i) && tree[i] == root && ++seen == 3) kept = i;
    for (int i = 0; i < n; ++i)
      if (i != root && i != kept && node_in_use(tree, i) && tree[i] == root) tree[i] = n;
    tree[n] = root;
    ++n;
    tree[root] = n;
  }
  // The path from node's parent up to the root's child on it.
  int* path = sized(work_c, n + 1);
  int len = 0;
  for (int v = tree[node]; v != root; v = tree[v]) {
    if (!parent_valid(v, n) || len > n) return 0;
    path[len++] = v;
  }
  const int top = path[len - 1];
  for (int j = len - 1; j > 0; --j) tree[path[j]] = path[j - 1];
  // The root's other children join the top of the reversed path.
  for (int i = 0; i < n; ++i)
    if (i != root && i != top && node_in_use(tree, i) && tree[i] == root) tree[i] = top;
  tree[path[0]] = root;
  tree[node] = root;
  renumber_internal_nodes(tree, nullptr);
  return 1;
}

void collapse_marked_nodes(int* tree, const int* marks) {
  const int n = tree_node_count(tree);
  // Nearest kept ancestor of each node (the node itself when kept).
  int* keep = sized(work_a, n);
  for (int i = 0; i < n; ++i) keep[i] = -1;
  keep[ntax] = ntax;
  int* path = sized(work_c, n + 1);
  for (int i = ntax + 1; i < n; ++i) {
    if (keep[i] != -1) continue;
    int len = 0, v = i, found = ntax;
    while (true) {
      if (keep[v] != -1) {
        found = keep[v];
        break;
      }
      if (marks[v] == 0) {
        keep[v] = v;
        found = v;
        break;
      }
      if (len > n) break;
      path[len++] = v;
      if (!parent_valid(tree[v], n)) break;
      v = tree[v];
    }
    for (int j = 0; j < len; ++j) keep[path[j]] = found;
  }
  auto kept_parent = [&](int v) {
    const int p = tree[v];
    return parent_valid(p, n) ? keep[p] : ntax;
  };
  int* map = sized(work_b, n);
  for (int i = 0; i < n; ++i) map[i] = i < ntax ? i : unnumbered;
  map[ntax] = ntax;
  int k = ntax;
  for (int t = ntax - 1; t >= 0; --t) {
    if (tree[t] == 0) continue;
    for (int v = kept_parent(t); map[v] == unnumbered; v = kept_parent(v)) map[v] = ++k;
  }
  std::vector<int> out(static_cast<size_t>(k + 1), 0);
  for (int i = 0; i < n; ++i) {
    if (i == ntax || map[i] == unnumbered) continue;
    if (i < ntax && tree[i] == 0) continue;
    if (i > ntax && keep[i] != i) continue;
    out[static_cast<size_t>(map[i])] = map[kept_parent(i)];
  }
  out[static_cast<size_t>(ntax)] = k + 1;
  std::memcpy(tree, out.data(), out.size() * sizeof(int));
}

void reduce_tree(int* tree, const signed char* exclude) {
  const int n = tree_node_count(tree);
  int kept_taxa = 0;
  for (int t = 0; t < ntax; ++t) kept_taxa += tree[t] != 0 && exclude[t] <= 0;
  if (kept_taxa < 2) err_abort("Tree must have two or more taxa");
  // Kept terminals below each node, and the kept branches of each node.
  std::vector<int> kept(static_cast<size_t>(n), 0);
  for (int t = 0; t < ntax; ++t) kept[static_cast<size_t>(t)] = tree[t] != 0 && exclude[t] <= 0;
  sum_bottom_up(tree, n, kept.data());
  std::vector<int> branches(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i)
    if (i != ntax && node_in_use(tree, i) && parent_valid(tree[i], n) && kept[static_cast<size_t>(i)] > 0)
      ++branches[static_cast<size_t>(tree[i])];
  // Survivors: internal nodes with two or more kept branches. They all lie in
  // the clade of the common ancestor of the kept terminals, the only one of
  // them that holds every kept terminal: the new root.
  auto survives = [&](int v) { return v >= ntax && branches[static_cast<size_t>(v)] >= 2; };
  int new_root = ntax;
  for (int i = ntax; i < n; ++i)
    if (survives(i) && kept[static_cast<size_t>(i)] == kept_taxa) new_root = i;
  // Nearest survivor above each node, memoised along the walks.
  std::vector<int> up(static_cast<size_t>(n), -1);
  std::vector<int> path;
  auto survivor_above = [&](int v) {
    path.clear();
    int p = tree[v], found = new_root;
    while (parent_valid(p, n) && static_cast<int>(path.size()) <= n) {
      if (survives(p)) {
        found = p;
        break;
      }
      if (up[static_cast<size_t>(p)] != -1) {
        found = up[static_cast<size_t>(p)];
        break;
      }
      path.push_back(p);
      if (p == ntax) break;
      p = tree[p];
    }
    for (int q : path) up[static_cast<size_t>(q)] = found;
    return found;
  };
  std::vector<int> parent(static_cast<size_t>(n), -1);
  for (int t = 0; t < ntax; ++t)
    if (kept[static_cast<size_t>(t)]) parent[static_cast<size_t>(t)] = survivor_above(t);
  for (int i = ntax; i < n; ++i)
    if (i != new_root && survives(i)) parent[static_cast<size_t>(i)] = survivor_above(i);
  // Number the survivors as first met walking up from the kept terminals.
  std::vector<int> map(static_cast<size_t>(n), unnumbered);
  map[static_cast<size_t>(new_root)] = ntax;
  int k = ntax;
  for (int t = 0; t < ntax; ++t) {
    if (!kept[static_cast<size_t>(t)]) continue;
    for (int v = parent[static_cast<size_t>(t)]; v >= 0 && map[static_cast<size_t>(v)] == unnumbered;
         v = parent[static_cast<size_t>(v)])
      map[static_cast<size_t>(v)] = ++k;
  }
  std::vector<int> out(static_cast<size_t>(k + 1), 0);
  for (int t = 0; t < ntax; ++t)
    if (kept[static_cast<size_t>(t)]) out[static_cast<size_t>(t)] = map[static_cast<size_t>(parent[static_cast<size_t>(t)])];
  for (int i = ntax; i < n; ++i)
    if (i != new_root && survives(i) && map[static_cast<size_t>(i)] != unnumbered)
      out[static_cast<size_t>(map[static_cast<size_t>(i)])] = map[static_cast<size_t>(parent[static_cast<size_t>(i)])];
  out[static_cast<size_t>(ntax)] = k + 1;
  std::memcpy(tree, out.data(), out.size() * sizeof(int));
}

int map_node(const int* tree1, int node, const int* tree2) {
  if (node < 0) return -1;
  if (node < ntax) return node;
  const int n1 = tree_node_count(tree1);
  if (node >= n1 || node >= tree1[ntax]) return 0;
  const int n2 = tree_node_count(tree2);
  // The group: the terminals below node in tree1 (all of them for the root).
  std::vector<int> in_group(static_cast<size_t>(n1 > n2 ? n1 : n2), 0);
  {
    int* below = sized(work_d, n1);
    if (node == ntax) {
      for (int t = 0; t < ntax; ++t) below[t] = tree1[t] != 0;
    } else {
      mark_clade(tree1, node, n1, below);
    }
    for (int t = 0; t < ntax; ++t) in_group[static_cast<size_t>(t)] = tree1[t] != 0 && below[t] == 1;
  }
  std::vector<int> group(static_cast<size_t>(n2)), all(static_cast<size_t>(n2));
  int size = 0;
  for (int t = 0; t < ntax; ++t) {
    const bool present = tree2[t] != 0;
    group[static_cast<size_t>(t)] = present && in_group[static_cast<size_t>(t)];
    all[static_cast<size_t>(t)] = present;
    size += group[static_cast<size_t>(t)];
  }
  if (size == 0) return -1;
  sum_bottom_up(tree2, n2, group.data());
  sum_bottom_up(tree2, n2, all.data());
  // The smallest clade of tree2 that holds the whole group.
  int best = -1;
  for (int i = 0; i < n2; ++i) {
    if (!node_in_use(tree2, i) && i != ntax) continue;
    if (group[static_cast<size_t>(i)] != size) continue;
    if (best < 0 || all[static_cast<size_t>(i)] < all[static_cast<size_t>(best)]) best = i;
  }
  if (best < 0) return -1;
  if (all[static_cast<size_t>(best)] == size) return best;
  for (int i = 0; i < n2; ++i) {
    if (i == ntax || !node_in_use(tree2, i) || tree2[i] != best) continue;
    const int g = group[static_cast<size_t>(i)];
    if (g != 0 && g != all[static_cast<size_t>(i)]) return -1;
  }
  return 0;
}

void make_three_taxon_tree(int a, int b, int c) {
  int* tree = scratch_tree;
  for (int i = 0; i < node_slots; ++i) tree[i] = i < ntax ? 0 : tree[i];
  const int r = ntax, x = ntax + 1;
  tree[a] = r;
  tree[b] = x;
  tree[c] = x;
  tree[x] = r;
  tree[r] = ntax + 2;
  first_child[r] = a;
  second_child[r] = x;
  first_child[x] = b;
  second_child[x] = c;
  next_sister[a] = x;
  next_sister[x] = a;
  next_sister[b] = c;
  next_sister[c] = b;
}

void random_permutation(int n, int* order, int keep, int first) {
  if (n <= 0) return;
  if (random_seed != -1) seed_random();
  if (!keep)
    for (int i = 0; i < n; ++i) order[i] = i;
  int s = 0;
  if (first >= 0 && first < n) {
    order[0] = first;
    order[first] = 0;
    s = 1;
  }
  for (int k = n - 1; k >= s; --k) {
    const int j = random_below(k - s + 1);
    const int t = order[s + j];
    order[s + j] = order[k];
    order[k] = t;
  }
}

void random_addition_sequence(int n, int* order, int first, const signed char* include) {
  if (n <= 0) return;
  auto included = [&](int t) { return !include || include[t] > 0; };
  if (!quick_randomization) {
    bool all = true;
    if (include)
      for (int t = 0; t < n && all; ++t) all = include[t] > 0;
    if (all) {
      random_permutation(n, order, 0, first);
      return;
    }
    std::vector<int> list;
    if (first >= 0 && first < n && included(first)) list.push_back(first);
    for (int t = 0; t < n; ++t)
      if (included(t) && t != first) list.push_back(t);
    int pos = n - 1;
    for (int t = n - 1; t >= 0; --t)
      if (!included(t)) order[pos--] = t;
    const int m = static_cast<int>(list.size());
    std::vector<int> perm(static_cast<size_t>(m > 0 ? m : 1));
    const bool fixed = first >= 0 && first < n && included(first);
    random_permutation(m, perm.data(), 0, fixed && m > 0 ? 0 : -1);
    for (int j = 0; j < m; ++j) order[j] = list[static_cast<size_t>(perm[static_cast<size_t>(j)])];
    return;
  }
  if (random_seed != -1) seed_random();
  int m = 0, back = n - 1;
  for (int t = 0; t < n; ++t) {
    if (included(t)) order[m++] = t;
    else order[back--] = t;
  }
  if (first >= 0 && first < n && included(first)) {
    for (int k = 0; k < m; ++k)
      if (order[k] == first) {
        order[k] = order[0];
        order[0] = first;
        break;
      }
    for (int k = 1; k < m; ++k) {
        const int j = 1 + random_below(m - 1);
        const int t = order[k];
        order[k] = order[j];
        order[j] = t;
      }
  } else {
    for (int k = 0; k < m; ++k) {
      const int j = random_below(m);
      const int t = order[k];
      order[k] = order[j];
      order[j] = t;
    }
  }
}

void sort_index_by_double(const double* values, int* index, int n) {
  if (n <= 0) return;
  // The bucketed selection that this order comes from takes ascending values
  // and, within a bucket, equal values from the last position to the first;
  // equal values always share a bucket, so the order is ascending value and,
  // among equals, decreasing position.
  for (int i = 0; i < n; ++i) index[i] = n - 1 - i;
  bool all_equal = true;
  for (int i = 1; i < n && all_equal; ++i) all_equal = values[i] == values[0];
  if (all_equal) {
    for (int i = 0; i < n; ++i) index[i] = i;
    return;
  }
  std::stable_sort(index, index + n, [&](int x, int y) { return values[x] < values[y]; });
}

double binomial(int k, int n) {
  // Step i holds the combinations of n - k + i things taken i at a time, so
  // no partial value is larger than the result: only a result beyond the
  // range of a double becomes infinite.
  if (k < 0 || k > n) return 0.0;
  if (k > n - k) k = n - k;
  double result = 1.0;
  for (int i = 1; i <= k; ++i) result = result * static_cast<double>(n - k + i) / static_cast<double>(i);
  return result;
}

void* ram_extend(void* block, size_t old_count, size_t new_count, size_t size) {
  if (new_count > old_count) {
    if (size && new_count - old_count > SIZE_MAX / size) ram_size_overflow();
    ram_alloc((new_count - old_count) * size);
  }
  return block;
}

namespace {

size_t checked_bytes(size_t a, size_t b) {
  if (a && b > SIZE_MAX / a) ram_size_overflow();
  return a * b;
}

// Makes sure that total bytes from base fit below the high end: takes what
// is missing (the arena's own error when it cannot) and gives it back.
void require_room_from(unsigned char* base, size_t total) {
  const size_t in_use = static_cast<size_t>(ram_low_mark() - base);
  if (total <= in_use) return;
  void* extra = ram_alloc(total - in_use);
  ram_release(extra);
}

size_t row_vector_bytes(size_t rows) { return (checked_bytes(rows, sizeof(unsigned char*)) + 3) & ~static_cast<size_t>(3); }

}  // namespace

unsigned char** ram_resize_rows(unsigned char** block, size_t old_rows, size_t new_rows, size_t columns,
                                size_t size) {
  if (old_rows == new_rows) return block;
  const size_t row = checked_bytes(columns, size);
  const size_t new_data = checked_bytes(new_rows, row);
  unsigned char* base = reinterpret_cast<unsigned char*>(block);
  const size_t new_vector = row_vector_bytes(new_rows);
  if (new_data > SIZE_MAX - new_vector) ram_size_overflow();
  require_room_from(base, new_vector + new_data);
  const size_t kept = (old_rows < new_rows ? old_rows : new_rows) * row;
  if (old_rows && kept) std::memmove(base + new_vector, block[0], kept);
  ram_release(base);
  return ram_rows(new_rows, columns, size);
}

unsigned char** ram_resize_cols(unsigned char** block, size_t rows, size_t old_columns, size_t new_columns,
                                size_t size) {
  if (new_columns <= old_columns) return nullptr;
  const size_t old_row = checked_bytes(old_columns, size);
  const size_t new_row = checked_bytes(new_columns, size);
  const size_t data = checked_bytes(rows, new_row);
  unsigned char* base = reinterpret_cast<unsigned char*>(block);
  const size_t vector = row_vector_bytes(rows);
  if (data > SIZE_MAX - vector) ram_size_overflow();
  require_room_from(base, vector + data);
  // The row vector keeps its place; each row moves up, the last one first,
  // so that no row is overwritten before it has moved.
  unsigned char* first = base + vector;
  for (size_t r = rows; r-- > 0;) std::memmove(first + r * new_row, block[r], old_row);
  ram_release(base);
  return ram_rows(rows, new_columns, size);
}
