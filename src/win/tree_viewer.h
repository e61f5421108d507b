// What the graphic tree views do besides drawing: the step, width and zoom
// keys shared by the preview and the landmark viewers, the ten-step undo
// ring of tree edits, the node under the cursor, and the painting of the
// main window's tree view.
#pragma once
#include "platform/windows.h"

// Undo ring over the snapshot rows of undo_trees.
inline int undo_position = 0;
inline int undo_wrapped = 0;
inline int redo_count = 0;

// The step, width and zoom keys of a viewer showing tree (virtual-key codes;
// 'K' and 'L' change the label zoom of a fitted view), drawn from anchor
// (-1: the root). The caller repaints.
void tree_view_key(int key, const int* tree, int anchor = -1);
// Stores the tree shown before an edit (not when it equals the last one).
void push_undo();
// Keys U and R of the main window's tree view: only while the view is shown
// and unlocked; the view is laid out again.
void undo_tree_edit();
void redo_tree_edit();
// The node drawn nearest to (x, y) within half a level and half a row, or -1.
int node_under_cursor(const int* tree, int x, int y);
// Lays out and draws the tree shown in the main window.
void paint_shown_tree(DeviceContext& dc);

// Where the diagram of the main window's tree view starts: the root's stub
// of 20 pixels lies whole inside a margin of 10.
inline constexpr int tree_view_home_x = 30, tree_view_home_y = 20;
// The height of the font the tree view writes names in (0: the display's):
// a fitted tree of many terminals takes a smaller one, down to the
// smallest readable, so that its rows fit the window and names keep apart.
inline int tree_font_height = 0;
inline constexpr int smallest_tree_font = 9;
// Selects the tree view's font, or the display's, into the main window's
// device context (and the metrics that the views read).
void select_tree_view_font();
void select_display_font();

// Steps and offsets that fit the tree shown to the main window: rows of a
// line at least (labels never overlap) and three at most, levels that bring
// the names within the width; a tree too tall for the window scrolls.
void fit_tree_view_to_window();
// Zooms the tree view by factor, keeping the diagram's point at (x, y) of
// the window where it is.
void zoom_tree_view(double factor, int x, int y);
// The scroll bars of the tree view: the part of the diagram shown.
void set_tree_view_scroll_bars();
// The tree shown as the viewer draws it, saved as an SVG or PDF file chosen
// by the user; false when nothing was saved.
bool save_tree_view_picture();
