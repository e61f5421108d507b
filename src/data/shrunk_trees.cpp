#include "data/shrunk_trees.h"

#include <memory>
#include <utility>
#include <vector>

#include "data/dataset.h"
#include "data/tree_tag_store.h"
#include "interp/housekeeping.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"

namespace {

int node_count_of(const int* tree) {
  int n = tree[ntax];
  if (n > node_slots) n = node_slots;
  if (n <= ntax) n = ntax + 1;
  return n;
}

// Writes the clade of node in child order; a marked internal node is its
// group's name. The root's "(" stands on a line of its own.
void write_shrunken_clade(int node) {
  out_printf(node == ntax ? "(\n" : "(");
  for (int c = first_child[node]; c >= 0; c = next_sister[c]) {
    if (c < ntax) {
      print_taxon(c);
    } else if (diagram_groups[static_cast<size_t>(c)] >= 0) {
      out_printf(" %s ", shrink_groups[diagram_groups[static_cast<size_t>(c)]].name);
    } else {
      write_shrunken_clade(c);
    }
  }
  out_printf(")");
}

// While groups of `tshrink` are shrunk, the drawing shows each shrunken
// clade as one terminal named for its group: the tree drawn is a copy
// reduced to one taxon per clade, with that taxon's name and the node texts
// of the copy taken from the nodes they stand for. Everything is put back
// when the drawing ends (see DiagramShrinking in interp/tree_diagram.h).
struct ShrunkenView {
  std::vector<int> reduced;
  std::vector<char*> labels;
  char** kept_labels = node_labels;
  std::vector<std::pair<int, char*>> kept_names;
  void give_back() const {
    node_labels = kept_labels;
    for (auto& [t, name] : kept_names) taxon_names[t] = name;
  }

  static int depth(const int* t, int v) {
    int d = 0;
    for (; v != ntax && d <= node_slots; v = t[v]) ++d;
    return d;
  }
  static int common_ancestor_of(const int* t, int a, int b) {
    int da = depth(t, a), db = depth(t, b);
    for (; da > db; --da) a = t[a];
    for (; db > da; --db) b = t[b];
    while (a != b) {
      a = t[a];
      b = t[b];
    }
    return a;
  }

  // The tree to draw: the reduced copy, or tree itself when no shrunken
  // clade is in it.
  const int* take(const int* tree) {
    mark_shrunken_clades(tree);
    const int n = tree_node_count(tree);
    std::vector<signed char> exclude(static_cast<size_t>(node_slots) + 1, 0);
    std::vector<int> clade_of(static_cast<size_t>(ntax), -1);  // representative -> clade node
    for (int v = ntax + 1; v < n; ++v) {
      if (diagram_groups[static_cast<size_t>(v)] < 0) continue;
      bool covered = false;
      for (int a = tree[v]; a != ntax && !covered; a = tree[a]) covered = diagram_groups[static_cast<size_t>(a)] >= 0;
      if (covered) continue;
      int rep = -1;
      for (int t = 0; t < ntax; ++t) {
        if (tree[t] == 0) continue;
        bool below = false;
        for (int a = tree[t]; !below; a = tree[a]) {
          below = a == v;
          if (a == ntax) break;
        }
        if (!below) continue;
        if (rep < 0)
          rep = t;
        else
          exclude[static_cast<size_t>(t)] = 1;
      }
      if (rep >= 0) clade_of[static_cast<size_t>(rep)] = v;
    }
    bool any = false;
    for (int t = 0; t < ntax; ++t) any = any || clade_of[static_cast<size_t>(t)] >= 0;
    if (!any) return tree;
    reduced.assign(tree, tree + node_slots);
    reduce_tree(reduced.data(), exclude.data());
    // Node texts: each node of the copy shows the text of its node.
    if (node_labels) {
      labels.assign(static_cast<size_t>(node_slots) + 1, nullptr);
      const int m = tree_node_count(reduced.data());
      build_child_lists(reduced.data());
      auto leftmost = [&](int u) {
        while (u >= ntax && first_child[u] >= 0) u = first_child[u];
        return u;
      };
      for (int u = 0; u < m; ++u) {
        if (u < ntax) {
          const int v = clade_of[static_cast<size_t>(u)];
          labels[static_cast<size_t>(u)] = node_labels[v >= 0 ? v : u];
          continue;
        }
        const int a = first_child[u];
        if (a < 0 || next_sister[a] < 0) continue;
        labels[static_cast<size_t>(u)] = node_labels[common_ancestor_of(tree, leftmost(a), leftmost(next_sister[a]))];
      }
      node_labels = labels.data();
    }
    for (int t = 0; t < ntax; ++t) {
      const int v = clade_of[static_cast<size_t>(t)];
      if (v < 0) continue;
      kept_names.emplace_back(t, taxon_names[t]);
      taxon_names[t] = shrink_groups[diagram_groups[static_cast<size_t>(v)]].name;
    }
    return reduced.data();
  }
};

// The views of the drawings under way, the innermost last.
std::vector<std::unique_ptr<ShrunkenView>> shrunken_views;

}  // namespace

void mark_shrunken_clades(const int* tree) {
  const int n = node_count_of(tree);
  build_child_lists(tree);
  std::vector<int> counts(static_cast<size_t>(node_slots), 0);
  count_terminals_below(tree, counts.data());
  if (diagram_groups.size() < static_cast<size_t>(node_slots)) alloc_diagram_nodes();
  for (int v = ntax; v < n; ++v) diagram_groups[static_cast<size_t>(v)] = -1;
  if (!shrink_groups) return;
  std::vector<int> stack, below;
  for (int v = ntax; v < n; ++v) {
    below.clear();
    for (int g = 0; g < ntax; ++g) {
      const ShrinkGroup& group = shrink_groups[g];
      if (!group.shrunk || !group.active || group.count != counts[static_cast<size_t>(v)]) continue;
      if (below.empty()) {
        // The terminals below the node, along the child lists.
        stack.assign(1, v);
        while (!stack.empty()) {
          int u = stack.back();
          stack.pop_back();
          if (u < ntax) {
            below.push_back(u);
            continue;
          }
          for (int c = first_child[u]; c >= 0; c = next_sister[c]) stack.push_back(c);
        }
      }
      bool all = true;
      for (int x : below)
        if (!((group.taxa[x / 32] >> (x % 32)) & 1u)) all = false;
      if (all) {
        diagram_groups[static_cast<size_t>(v)] = g;
        break;
      }
    }
  }
}

void save_shrunken_trees() {
  std::vector<signed char> flags(static_cast<size_t>(ntrees > 0 ? ntrees : 1), 0);
  if (parse_list(flags.data(), ntrees, "tree", nullptr) == 0)
    for (int t = 0; t < ntrees; ++t) flags[static_cast<size_t>(t)] = 1;
  alloc_diagram_nodes();
  out_printf("tread\n'trees with shrunken clades'");
  out_newline();
  bool first = true;
  for (int t = 0; t < ntrees; ++t) {
    if (flags[static_cast<size_t>(t)] <= 0) continue;
    progress_update(t, ntrees, "Saving");
    const int* tree = tree_buffer[t];
    mark_shrunken_clades(tree);
    // Trees after the first are announced by "*", so that the text reads
    // back as separate trees.
    if (!first) out_printf("*\n");
    first = false;
    write_shrunken_clade(ntax);
  }
  progress_end();
  out_printf(";");
  out_newline();
}

const int* shrink_diagram_tree(const int* tree) {
  shrunken_views.push_back(std::make_unique<ShrunkenView>());
  if (shrunk_group_count <= 0 || !shrink_groups) return tree;
  return shrunken_views.back()->take(tree);
}

void unshrink_diagram_tree() {
  if (shrunken_views.empty()) return;
  shrunken_views.back()->give_back();
  shrunken_views.pop_back();
}
