// Tree diagrams laid out in screen coordinates and drawn into any device
// context: the vertical order of terminals, the depth of every node, fitted
// trees, trees whose node texts have several lines, shrunk groups, rotation
// of a node among its sisters, and the texts beside branches and nodes.
#pragma once
#include <string>
#include <vector>

#include "platform/windows.h"

// Per node: its drawing-order line, and the same with internal nodes at the
// rounded middle of their first and last child.
inline std::vector<int> node_rows, node_row_middle;
// Per node slot: -1 ordinary, -2 hidden inside a shrunk group, j >= 0 drawn
// as shrunk group j.
inline std::vector<int> node_shrink_state;
// Per node: 1 when its clade equals a defined group that is not shrunk.
inline std::vector<unsigned char> group_marked;
// Per node: 0 plain, 1 marked red, 2 marked green; and how many are marked.
inline std::vector<unsigned char> tree_view_marks;
inline int marked_node_count = 0;
// Per node of a tagged layout: the lines of its text, and the terminal drawn
// just above its subtree (-1 for the anchor).
inline std::vector<int> node_line_count, node_above;
// Set by changes of shrinking and by the tree editor; cleared by a layout.
inline int view_layout_stale = 0;

// Adjustments of the preview that the drawing reads.
inline int name_offset = 0;
inline int legend_shift = 0;
inline int legend_at_node = 0;
inline int names_hidden = 0;
// Per node while names are hidden: the terminals still named.
inline std::vector<unsigned char> taxon_named;
inline int preview_tag_editing = 0;
inline int preview_picking = 0;
inline std::string preview_title;
// The client size of the window a fitted preview fills.
inline int fit_window_height = 600, fit_window_width = 800;

// Lays out the tree from anchor. Mode 1 scores the tree and rebuilds and
// orders the child lists; 0 rebuilds and orders without scoring; 2 keeps the
// child lists; a negative mode m first rotates node -(m + 1) among its
// sisters, then acts as 2. Returns 1.
int layout_tree_view(const int* tree, int anchor, int mode);
// The length of the tree shown into shown_length (-1 when unscored).
void score_view_tree(const int* tree);
void paint_tree_view(DeviceContext& dc, const int* tree, int anchor);
int labels_differ_in_lines(const int* tree);
void layout_tagged_tree(const int* tree, int anchor, int minimum_height, int line_height, char** texts);
// The terminals a fitted view shows below anchor: shrunk groups count once.
int terminals_shown(int anchor);
// The nodes of the anchor's subtree in preorder (along the child lists).
std::vector<int> subtree_preorder(int anchor);
// Marks a node (0 clears) and keeps the count of marked nodes.
void set_node_mark(int node, int mark);
void clear_node_marks();
