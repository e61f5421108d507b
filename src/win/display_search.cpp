// Search and navigation in the display: the search dialog, which repeats the
// search from the last hit, the search of the `view :` command, and the
// dialog that brings a line number to the top of the view.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "interp/display_buffer.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "platform/platform.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

constexpr int search_edit = 100;
constexpr int goto_edit = 105;
constexpr size_t search_read_chars = 80;
constexpr size_t search_text_max = 59;

std::string search_text;
bool has_search_text = false;
// Whether last_found_line holds a hit (a hit on line 0 is still a hit).
bool last_hit_valid = false;

void move_view_to_line(int n) { scroll_display(display_top_line() - n); }

// Searches from the line after the last hit; true when found.
bool search_from_last_hit(const std::string& text) {
  int skip = -1;
  if (last_hit_valid) {
    move_view_to_line(last_found_line);
    skip = INT_MAX - 1;  // the hit line itself is passed over
  } else {
    move_view_to_line(0);
  }
  if (search_display(text.c_str(), skip) < 0) {
    last_found_line = 0;
    last_hit_valid = false;
    return false;
  }
  last_found_line = display_top_line();
  last_hit_valid = true;
  return true;
}

void repaint_without_shift() {
  int kept = auto_shift;
  auto_shift = 0;
  invalidate_window(main_window);
  if (main_window) paint_main_window();
  auto_shift = kept;
}

}  // namespace

void forget_last_hit() {
  last_found_line = 0;
  last_hit_valid = false;
}

long long search_text_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    if (has_search_text) {
      set_item_text(dialog, search_edit, search_text);
      select_edit_text(dialog, search_edit, 0, static_cast<int>(search_text.size()));
    }
    set_focus(dialog_item(dialog, search_edit));
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_cancel) {
    end_dialog(dialog, 0);
    return 0;
  }
  if (wparam != id_ok) return 0;
  std::string text = item_text(dialog, search_edit, search_read_chars);
  if (text.size() > search_text_max) {
    beep_if_enabled();
    message_box("String too long (max.: 60 characters)", "ERROR", BoxButtons::ok, BoxIcon::error);
    return 0;
  }
  search_text = text;
  has_search_text = true;
  if (!search_from_last_hit(text)) {
    beep_if_enabled();
    std::string box = "\nString \"" + text + "\" not found!\n\nStart search from beggining of buffer ? ";
    if (message_box(box, "Ooops!", BoxButtons::yes_no, BoxIcon::warning) == BoxAnswer::no) {
      end_dialog(dialog, 0);
      return 0;
    }
    move_view_to_line(0);
  }
  repaint_without_shift();
  select_edit_text(dialog, search_edit, 0, static_cast<int>(text.size()));
  return 0;
}

void find_in_display(const char* text) {
  if (search_from_last_hit(text)) {
    repaint_without_shift();
    keep_view = 1;
    return;
  }
  beep_if_enabled();
  move_view_to_line(0);
  // The view stays at the beginning, as the message says: the error's
  // output does not scroll it to the end.
  keep_view = 1;
  char shown[200];
  std::snprintf(shown, sizeof shown, "%.127s", text);
  err_printf("\nString \"%s\" not found!\n\nWill position view at beggining of buffer", shown);
}

long long goto_line_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    set_item_int(dialog, goto_edit, display_top_line());
    set_focus(dialog_item(dialog, goto_edit));
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    long long n = std::atoll(item_text(dialog, goto_edit, 80).c_str());
    if (n >= 0 && n <= INT_MAX) move_view_to_line(static_cast<int>(n));
    invalidate_window(main_window);
    end_dialog(dialog, 1);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 0;
}
