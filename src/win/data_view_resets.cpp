#include "win/data_view_resets.h"

#include <string>

#include "data/dataset.h"
#include "platform/platform.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"

void reset_view_state() {
  // Marks are by node number: on the next data set they would name others.
  clear_node_marks();
  goto_node = -1;
  view_offset_x = view_offset_y = 20;
  shown_tree = 0;
  tree_view_mode = 0;
}


void batch_take_dimensions() {
  if (batch_defined) return;
  batch_max_taxa = ntax;
  batch_max_chars = nchar;
  batch_max_trees = maxtrees;
}
