#include "trees/tree_tags_hooks.h"

#include <algorithm>

#include "data/dataset.h"
#include "interp/arena.h"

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
