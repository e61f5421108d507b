/*
 * Moves items between the two lists of a dialog and reorders the left one. An item travels as its
 * text and its number, and the number decides where it lands in the target list.
 * move_between_lists picks the items by the typed text if there is one and by the selection
 * otherwise, and hands each to move_item. The lists themselves hold all the state, so nothing is
 * kept between calls.
 */
#include "win/two_lists.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "interp/settings.h"
#include "platform/platform.h"

namespace {

bool refuse(const std::string& text) {
  beep_if_enabled();
  message_box(text, "ERROR", BoxButtons::ok, BoxIcon::error);
  return false;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The text and number must be read before the deletion, which comes last. The item goes before the
// first one whose number is not lower: 4 moved into 2, 5, 9 lands between 2 and 5.
void move_item(Handle from, int index, Handle to) {
  long long number = list_data(from, index);
  int at = 0;
  while (at < list_count(to) && list_data(to, at) < number) ++at;
  list_insert(to, at, list_text(from, index), number);
  list_delete(from, index);
}

void move_selected(Handle from, Handle to) {
  // After a move the next item slides into place i, so i advances only past items that stay.
  for (int i = 0; i < list_count(from);) {
    if (list_selected(from, i)) move_item(from, i, to);
    else ++i;
  }
}

}  // namespace

void exchange_selected_items(Handle dialog) {
  // Items arrive unselected, so those just moved left stay there.
  Handle left = dialog_item(dialog, left_list_id), right = dialog_item(dialog, right_list_id);
  move_selected(right, left);
  move_selected(left, right);
}

bool move_between_lists(Handle dialog, bool to_right, int item_count) {
  Handle from = dialog_item(dialog, to_right ? left_list_id : right_list_id);
  Handle to = dialog_item(dialog, to_right ? right_list_id : left_list_id);
  std::string typed = item_text(dialog, typed_item_edit, 80);
  if (typed.empty()) {
    move_selected(from, to);
    return true;
  }
  // Text that starts with a digit is taken as a number even when letters follow, so a name
  // starting with a digit cannot be searched for.
  if (std::isdigit(static_cast<unsigned char>(typed[0]))) {
    long long number = std::atoll(typed.c_str());
    char text[120];
    if (number >= item_count) {
      std::snprintf(text, sizeof text, "Only %i items (0-%i) to select from!", item_count, item_count - 1);
      return refuse(text);
    }
    for (int i = 0; i < list_count(from); ++i)
      if (list_data(from, i) == number) {
        move_item(from, i, to);
        set_item_text(dialog, typed_item_edit, "");
        return true;
      }
    // The item was not in the source list, so the message says which side it is missing from. The
    // typed text stays in the edit after a refusal and is cleared only after a move.
    std::snprintf(text, sizeof text, to_right ? "Item %lli is not selected" : "Item %lli is already selected",
                  number);
    return refuse(text);
  }
  // A name moves every item whose name holds it, without regard to case.
  std::string wanted = lower(typed);
  bool moved = false;
  for (int i = 0; i < list_count(from);) {
    if (lower(list_text(from, i)).find(wanted) != std::string::npos) {
      move_item(from, i, to);
      moved = true;
    } else {
      ++i;
    }
  }
  if (!moved) return refuse(to_right ? "Name doesn't match any selected item" : "Name doesn't match any unselected item");
  set_item_text(dialog, typed_item_edit, "");
  return true;
}

void invert_lists(Handle dialog) {
  Handle left = dialog_item(dialog, left_list_id), right = dialog_item(dialog, right_list_id);
  // Both lists are copied out before either is cleared, since each is refilled from the other.
  std::vector<std::pair<std::string, long long>> a, b;
  for (int i = 0; i < list_count(left); ++i) a.emplace_back(list_text(left, i), list_data(left, i));
  for (int i = 0; i < list_count(right); ++i) b.emplace_back(list_text(right, i), list_data(right, i));
  list_clear(left);
  list_clear(right);
  for (auto& [text, data] : b) list_add(left, text, data);
  for (auto& [text, data] : a) list_add(right, text, data);
}

void move_left_block(Handle dialog, bool up) {
  Handle list = dialog_item(dialog, left_list_id);
  int first = -1, last = -1, count = list_count(list);
  for (int i = 0; i < count; ++i) {
    if (!list_selected(list, i)) continue;
    if (first >= 0 && last != i - 1) {
      refuse("Only contiguous actions can be moved together");
      return;
    }
    if (first < 0) first = i;
    last = i;
  }
  if (first < 0) {
    refuse("No action(s) selected for moving");
    return;
  }
  // The item beside the block goes to its other side.
  int beside = up ? first - 1 : last + 1;
  if (beside < 0 || beside >= count) return;
  std::string text = list_text(list, beside);
  long long data = list_data(list, beside);
  list_delete(list, beside);
  // With B and C selected in A B C D, moving up deletes A and inserts it at 2, giving B C A D;
  // moving down deletes D and inserts it at 1, giving A D B C.
  list_insert(list, up ? last : first, text, data);
}
