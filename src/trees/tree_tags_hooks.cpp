/*
 * Sizes and empties the tag arrays for a data set, then replaces their contents with a copied tree
 * and a text per node. alloc_tree_tags has to run first, since replace_tag_tree returns without
 * changing anything while the arrays are null.
 */
#include "trees/tree_tags_hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "data/dataset.h"
#include "data/export.h"
#include "interp/arena.h"
#include "interp/tree_vectors.h"

void alloc_tree_tags() {
  const size_t S = static_cast<size_t>(node_slots);
  tag_text_width = std::max(128, name_length);
  tag_texts = reinterpret_cast<char**>(ram_rows_zero(S, static_cast<size_t>(tag_text_width), 1));
  tag_tree = ram_new_zero<int>(S);
  tag_terminal_counts = ram_new_zero<int>(S);
  tag_lowest_terminal = ram_new_zero<int>(S);
  tree_tags_present = 0;
  tag_title[0] = 0;
}

// The tag commands are not built yet: the tags are never connected, so every
// tree is drawn.
int copy_legends_to_tags(const int*) { return 0; }

void replace_tag_tree(const int* tree, const std::vector<std::string>& texts, const char* source_path) {
  if (!tag_texts || !tag_tree) return;
  std::snprintf(tag_title, sizeof tag_title, "Tree-tags from %s", path_basename(source_path));
  const int n = tree[ntax];
  const size_t width = static_cast<size_t>(tag_text_width);
  for (int v = 0; v < node_slots; ++v) {
    // Emptied before the test below, so a node beyond the tree or without a text does not keep the
    // previous tree's text.
    tag_texts[v][0] = 0;
    if (v >= n || static_cast<size_t>(v) >= texts.size()) continue;
    const std::string& text = texts[static_cast<size_t>(v)];
    const size_t len = std::min(text.size(), width - 1);
    std::memcpy(tag_texts[v], text.data(), len);
    tag_texts[v][len] = 0;
  }
  // Copies node_slots entries whatever the tree's size, so the caller's array must be that long.
  std::memcpy(tag_tree, tree, sizeof(int) * static_cast<size_t>(node_slots));
  count_terminals_below(tag_tree, tag_terminal_counts);
  for (int v = ntax; v < node_slots; ++v) tag_lowest_terminal[v] = -1;
  // Terminals go from highest to lowest, so the last write at a node is its lowest: with 5 and 2
  // below it, 2 replaces 5.
  for (int x = ntax - 1; x >= 0; --x) {
    if (tag_tree[x] == 0) continue;
    int v = tag_tree[x];
    for (int steps = 0; steps <= node_slots && v >= ntax && v < n; ++steps) {
      tag_lowest_terminal[v] = x;
      if (v == ntax) break;
      v = tag_tree[v];
    }
  }
  tree_tags_present = 1;
}
