// The two lists of the tool chooser and the batch editor: items chosen on
// the left (list 105), the others on the right (list 106), moved between
// them by selection, by a typed number or by a typed name (edit 111), and
// reordered on the left as a contiguous block. Each item's value is its
// number.
#pragma once
#include "platform/windows.h"

inline constexpr int left_list_id = 105, right_list_id = 106;
inline constexpr int to_right_button = 109, to_left_button = 110, invert_button = 112;
inline constexpr int move_up_button = 113, move_down_button = 114, typed_item_edit = 111;

// Moves the selected items (or the typed ones) from one list to the other;
// each goes before the first item of the target with a higher number.
// Refusals beep and show their "ERROR" box; false then.
bool move_between_lists(Handle dialog, bool to_right, int item_count);
void invert_lists(Handle dialog);
// A double click: the selected items of the right list go left, then those
// of the left list go right.
void exchange_selected_items(Handle dialog);
// Shifts the block selected on the left by one place.
void move_left_block(Handle dialog, bool up);
