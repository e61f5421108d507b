// The tree preview and tag editor: a window in which a printed tree is drawn
// with its node texts, and where keys zoom, scroll, rotate and leave, and
// clicks pick a source node and move or append its text onto a target.
#pragma once
#include <string>

#include "platform/windows.h"

// Click messages carry the point as x | y << 16 in lparam, and this flag in
// wparam while Ctrl is held.
inline constexpr long long click_with_ctrl = 8;
inline long long click_point(int x, int y) { return static_cast<long long>(x & 0xffff) | static_cast<long long>(y & 0xffff) << 16; }


// Numeric-pad keys of the preview.
enum : int { key_backspace = 8, key_ctrl = 17, key_pad0 = 96, key_pad_multiply = 106, key_pad_add = 107,
             key_pad_subtract = 109, key_pad_divide = 111 };

inline constexpr const char* tag_editing_title = "Edit Tree-Tags (<enter> when done, ctrl to change labels)";

// Shows the tree in the preview until a key leaves it: 1 next tree, -1
// previous tree, 0 leave, 2 print the tree as text. With tag editing on,
// clicks move and join node texts, and the end reports whether tags changed.
// The title (the printed diagram's) is the preview's title line and names
// the window.
int edit_tags_interactively(int* tree, int anchor, bool tag_editing, const std::string& title = "");
// The preview in node-picking mode on a stored tree, bare (naked on, no
// node texts): left clicks pick nodes and, clicked again, one level more
// of their descendants; right clicks take a level back. The node marks hold
// the choice; non-zero when the user confirmed (Enter or OK). The picking
// is the same in every mode (any node, terminals too, may be picked): the
// user dialogs pass 1 and keep every mark, the constraints pass 0 and keep
// only the marked internal nodes.
int pick_nodes_on_tree(int tree_number, int mode);
// The same picking on a tree that is not stored (the taxonomy), its node
// texts shown.
int pick_nodes_interactively(int* tree, int anchor);
long long BoxTreeDB_proc(Handle window, unsigned message, long long wparam, long long lparam);
// The key help of the preview.
void show_viewer_keys(Handle window);
// Ctrl+S: the picture as an SVG file of tagged trees, named by the user; 1
// when saved.
int choose_svg_file(Handle window, const int* tree);
// Runs the SVG export of tagged trees on tree with its node texts as tags,
// then puts the tags back.
void save_tags_svg(const std::string& file_name, const int* tree, int thickness, bool in_colour);
// Moves the clade of source onto the branch below target (the tag editor's
// right click without Ctrl); 0 when the move is refused (target inside the
// clade) or leaves the tree as it was.
int check_node_membership(int source, int target, int* tree);
// The key of the state colours (colour mode 2 while the key is shown),
// top pixels lower than in the preview.
void draw_colour_key(DeviceContext& dc, int top);
// Sets a node's text within the room the node texts have.
void set_node_text(int node, const std::string& text);
