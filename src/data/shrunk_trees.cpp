#include "data/shrunk_trees.h"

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
