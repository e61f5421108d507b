// Choosing nodes of a stored tree by hand. On the stand-in the tree view's
// node picking is the modal dialog "PickNodesDB": list 100 holds the nodes
// of the tree (terminals too when asked), selected as tree_view_marks has
// them; OK writes the selection back into the marks.
#pragma once

// Shows the tree and lets the user mark nodes; with terminals 0 only the
// internal nodes are offered. Non-zero when the user confirmed (the marks
// then hold the choice), 0 when cancelled (marks unchanged).
int pick_nodes_on_tree(int tree, int terminals);
void register_node_picking_dialog();
