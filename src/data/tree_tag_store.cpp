/*
 * Keeps one text per node of a single target tree, in rows that live in the data set's arena.
 * alloc_tree_tags has to lay out the rows before anything can be stored; replace_tag_tree then
 * copies in a tree with its texts, and append_tag_text lengthens single texts. describe_tag_tree
 * derives its tables from the stored tree, so it runs after the copy. prune_marked_nodes changes
 * that tree in place and moves the texts to the new node numbers.
 */
#include "data/tree_tag_store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/export.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/tree_vectors.h"

namespace {

// The rows lie with the data set in the arena; when the block goes, so do they.
void forget_tags_with_arena() {
  tag_texts = nullptr;
  tag_tree = nullptr;
  tag_terminal_counts = nullptr;
  tag_lowest_terminal = nullptr;
  tree_tags_present = 0;
}

// Initializing this constant is what registers the callback, so the definition has to stay
// although its value is not read below.
const bool tags_follow_arena = on_arena_recreation(forget_tags_with_arena);

}  // namespace

void describe_tag_tree() {
  count_terminals_below(tag_tree, tag_terminal_counts);
  const int n = tree_node_count(tag_tree);
  for (int v = ntax; v < node_slots; ++v) tag_lowest_terminal[v] = -1;
  // Terminals are taken from the highest down and each overwrites the nodes on its path to the
  // root, so the value left is the lowest. With terminals 2 and 5 below a node, 5 is written first
  // and 2 replaces it.
  for (int x = ntax - 1; x >= 0; --x) {
    if (tag_tree[x] == 0) continue;
    int v = tag_tree[x];
    // The step limit ends the walk even if the parent entries form a loop.
    for (int steps = 0; steps <= node_slots && v >= ntax && v < n; ++steps) {
      tag_lowest_terminal[v] = x;
      if (v == ntax) break;
      v = tag_tree[v];
    }
  }
}

void alloc_tree_tags() {
  const size_t S = usize(node_slots);
  // Set before the rows are made, because the row size and the later length checks depend on it.
  tag_text_width = std::max(128, name_length);
  tag_texts = reinterpret_cast<char**>(ram_rows_zero(S, usize(tag_text_width), 1));
  tag_tree = ram_new_zero<int>(S);
  tag_terminal_counts = ram_new_zero<int>(S);
  tag_lowest_terminal = ram_new_zero<int>(S);
  tree_tags_present = 0;
  tag_title[0] = 0;
}

void clear_tree_tags() {
  tree_tags_present = 0;
  // The rows belong to the data set.
  if (!tag_texts || !data_loaded()) return;
  for (int v = 0; v < node_slots; ++v) tag_texts[v][0] = 0;
}

void append_tag_text(int node, const char* text) {
  char* row = tag_texts[node];
  // strcat needs a source and a target that do not overlap, so a row is not appended to itself.
  if (text == row) return;
  const size_t have = std::strlen(row), more = std::strlen(text);
  // The added 1 is the separator, and equality would leave no byte for the closing zero: in rows
  // of 128 bytes, 60 and 66 characters still fit, 60 and 67 do not.
  if (have + more + 1 >= usize(tag_text_width))
    err_abort("Cannot add more text to tree", "\nFor longer labels, increase size of taxon names before reading data");
  char separator[2] = {0, 0};
  if (multiline_labels)
    separator[0] = '\\';
  else if (tag_separator == 0)
    separator[0] = '/';
  else if (tag_separator != 1)
    separator[0] = static_cast<char>(tag_separator);
  // Without multi-line labels, a tag_separator of 0 gives a slash and 1 leaves this string empty,
  // which joins the texts directly.
  std::strcat(row, separator);
  std::strcat(row, text);
}

void replace_tag_tree(const int* tree, const std::vector<std::string>& texts, const char* source_path) {
  if (!tag_texts || !tag_tree) return;
  std::snprintf(tag_title, sizeof tag_title, "Tree-tags from %s", path_basename(source_path));
  const int n = tree[ntax];
  const size_t width = usize(tag_text_width);
  for (int v = 0; v < node_slots; ++v) {
    tag_texts[v][0] = 0;
    if (v >= n || usize(v) >= texts.size()) continue;
    const std::string& text = texts[usize(v)];
    const size_t len = std::min(text.size(), width - 1);
    std::memcpy(tag_texts[v], text.data(), len);
    tag_texts[v][len] = 0;
  }
  // Copies node_slots entries, so the caller's vector must be that long even when the tree uses
  // fewer nodes.
  std::memcpy(tag_tree, tree, sizeof(int) * usize(node_slots));
  describe_tag_tree();
  tree_tags_present = 1;
}

void prune_marked_nodes(const signed char* marks) {
  if (!tag_tree || !tag_texts) return;
  int* tree = tag_tree;
  const int n = tree_node_count(tree);
  // The terminals of every old node, to find its counterpart afterwards.
  std::vector<int> old_tree(tree, tree + n);
  std::vector<int> collapse(static_cast<size_t>(node_slots), 0);
  bool terminals_marked = false;
  for (int i = 0; i < n; ++i) {
    if (i < ntax) terminals_marked |= marks[i] > 0 && tree[i] != 0;
    else if (i > ntax) collapse[static_cast<size_t>(i)] = marks[i] > 0;
  }
  std::vector<std::string> texts(static_cast<size_t>(n));
  // The texts are copied out first because renumbering hands their rows to other nodes.
  for (int i = 0; i < n; ++i) texts[static_cast<size_t>(i)] = tag_texts[i];
  collapse_marked_nodes(tree, collapse.data());
  if (terminals_marked) {
    std::vector<signed char> exclude(static_cast<size_t>(ntax));
    for (int t = 0; t < ntax; ++t) exclude[static_cast<size_t>(t)] = marks[t] > 0 ? 1 : 0;
    reduce_tree(tree, exclude.data());
  } else {
    renumber_internal_nodes(tree, nullptr);
  }
  // Each old node's text goes to the new node with the same terminals; the
  // first one (lowest old number, so the unmarked terminals and the nodes
  // closest to them) that reaches a new node keeps it.
  const int m = tree_node_count(tree);
  std::vector<char> given(static_cast<size_t>(m), 0);
  for (int i = 0; i < m; ++i) tag_texts[i][0] = '\0';
  for (int i = 0; i < n; ++i) {
    if (i < ntax) {
      // Terminals keep their numbers, so a text stays in its row if the terminal is in the tree
      // both before and after.
      if (tree[i] != 0 && old_tree[static_cast<size_t>(i)] != 0) {
        std::snprintf(tag_texts[i], static_cast<size_t>(tag_text_width), "%s", texts[static_cast<size_t>(i)].c_str());
        given[static_cast<size_t>(i)] = 1;
      }
      continue;
    }
    if (i > ntax && marks[i] > 0) continue;
    if (texts[static_cast<size_t>(i)].empty()) continue;
    const int v = map_node(old_tree.data(), i, tree);
    if (v < ntax || v >= m || given[static_cast<size_t>(v)]) continue;
    std::snprintf(tag_texts[v], static_cast<size_t>(tag_text_width), "%s", texts[static_cast<size_t>(i)].c_str());
    given[static_cast<size_t>(v)] = 1;
  }
}
