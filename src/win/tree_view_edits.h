// Mouse edits of the tree shown in the main window: clicks mark nodes, a
// right click moves, prunes or adds to the marked nodes (as edit and
// pruntax commands), a double click shrinks or expands a group; and the
// dialogs these edits use: adding a taxon, naming a shrunk node or changing a
// node's text, and going to a tree and node.
#pragma once
#include "platform/windows.h"

// The taxon chosen in AddTaxonDB (-1 none).
inline int added_taxon = -1;
// The node TreeShrinkDB works on: n >= 0 names node n to shrink, -(n + 1)
// names node n whose text is edited.
inline int shrink_node = 0;
// The taxon last chosen in GotoNodeDB.
inline int goto_taxon = 0;
// Set by a double click so that the button release after it marks nothing.
inline int click_consumed = 0;

// The main window's tree view: clicks at (x, y) in client coordinates.
void tree_view_left_click(int x, int y);
void tree_view_right_click(int x, int y);
void tree_view_double_click(int x, int y);

// A taxon absent from tree chosen by the user, or -1.
int add_taxon_to_tree(const int* tree);
long long AddTaxonDB_proc(Handle dialog, unsigned message, long long wparam, long long lparam);
long long TreeShrinkDB_proc(Handle dialog, unsigned message, long long wparam, long long lparam);
long long GotoNodeDB_proc(Handle dialog, unsigned message, long long wparam, long long lparam);
void register_tree_view_dialogs();

// Control ids of the dialogs.
enum : int { taxon_combo_id = 697, tree_edit_id = 100, tree_spin_id = 101 };
