// The tree preview's own horizontal layout: each branch as long as its
// node's label, so that the texts of tagged trees fit on their branches.
#pragma once

// x of every node below the anchor = the label widths of the node and of its
// ancestors below the root; the view offsets plus dx and dy are then added
// (a fitted preview scales x by fit_x_scale). Needs a layout by
// layout_tree_view first.
void layout_box_tree(const int* tree, int anchor, int dx, int dy);
