// Mouse edits of the tree shown in the main window: clicks mark nodes, a
// right click moves, prunes or adds to the marked nodes (as edit and
// pruntax commands), a double click shrinks or expands a group; and the
// dialogs these edits use: adding a taxon, naming a shrunk node or changing a
// node's text, and going to a tree and node.
#pragma once
#include <string>
#include <vector>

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
// Shrinks every defined group, or expands them all when some are shrunk.
void toggle_all_shrunk_groups();
// Toggles the defined group whose taxa are the clade of node; false when
// there is none.
bool toggle_shrunk_group_of(const int* tree, int node);

// The changes on the branch below node (a right click on a locked tree), in
// a small window at the node; the lines as shown.
void show_synapomorphy_list(const int* tree, int node);
// The main window closes the list on every command, key and click.
void close_synapomorphy_list();
inline Handle synapomorphy_list_window = 0;
inline std::vector<std::string> synapomorphy_lines;
long long GrapolistDB_proc(Handle dialog, unsigned message, long long wparam, long long lparam);

// Menu item 944: the tag tree printed with its tags read as colour codes
// ("No tags to show" without tags), the states of character (checked)
// giving the colours, state names off. Colour mode, the mapped character,
// the names and character 0's continuous flag are put back after, also when
// the printing stops.
void show_tag_colors(int character = 0);
// The same for `ttags :`, whose errors end the command.
void print_tags_as_colours(int character);

// Control ids of the dialogs.
enum : int { taxon_combo_id = 697, tree_edit_id = 100, tree_spin_id = 101 };
