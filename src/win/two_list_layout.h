// The resizable layout shared by the dialogs of two lists with arrow buttons
// between them (Selectdb mode 0, BatchEditdb mode 1, ToolEditdb mode 2): the
// controls placed from the window's size, and the size and place the user
// last gave any of them remembered for the next opening.
#pragma once
#include "platform/windows.h"

inline Handle two_list_window = 0;
inline Rect two_list_rect;
inline bool two_list_rect_known = false;
inline Rect two_list_client;

// resized 0 when the dialog opens (after its lists are filled), 1 on every
// msg_size.
void layout_two_list_dialog(Handle window, int resized, int mode);
int control_height(int id);
// The cells of the two-list form, for a window system that lays the
// template out itself: the titles over their lists, the arrow buttons (and
// the move buttons beside "move") in a column between them, the typed item
// under the left list; the lists take the room the dialog is given.
void lay_out_two_lists(DialogTemplate& dialog);
// Puts the arrow pictures on the move buttons of an editor.
void show_move_arrows(Handle dialog);
int control_width(int id);
