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
int control_width(int id);
