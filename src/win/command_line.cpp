// The command-line window: a modeless dialog along the bottom of the main
// window with one edit control. Enter runs the text as a command text, like a
// menu action; "/" and "\" recall the history of the last ten commands; a
// single "-" or "+" pages the display; Tab hands the focus back, and a
// character typed in the display comes here with the focus.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "interp/command_loop.h"
#include "interp/data_sizes.h"
#include "interp/run_state.h"
#include "interp/settings.h"
#include "interp/tree_report_settings.h"
#include "platform/platform.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

constexpr int label_id = 121;
constexpr size_t history_size = 10;
constexpr size_t history_entry_chars = 199;
constexpr size_t change_read_chars = 198;
constexpr size_t command_read_chars = 195;

std::vector<std::string> history;
int history_pos = 0;

// "tplot [" alone, as typed (spaces and the closing ";" aside).
bool turns_preview_on(const std::string& text) {
  std::string squeezed;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) squeezed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The line is run with a ";" added, so one typed by hand makes two.
  while (!squeezed.empty() && squeezed.back() == ';') squeezed.pop_back();
  return squeezed == "tplot[";
}

void run_typed_command(Handle window) {
  std::string text = item_text(window, command_edit_id);
  // Longer than the line takes: refused whole, and kept for the person to
  // shorten, rather than run cut short.
  if (text.size() > command_read_chars) {
    beep_if_enabled();
    message_box("Command text too long", "ERROR", BoxButtons::ok, BoxIcon::error);
    set_focus(dialog_item(window, command_edit_id));
    return;
  }
  set_item_text(window, command_edit_id, "");
  if (text.empty()) return;
  text += ";";
  if (recording_actions) {
    // The action's name: the prefix and as much of the command as fits.
    std::string name = std::string("File/CmdLine/") + text;
    batch_action_name_override(name);
  }
  add_command_history(text);
  action_watch_on = 2;
  typed_command_running = 1;
  run_shell_action(text);
  typed_command_running = 0;
  // Turning the preview on by hand means wanting to see the trees in it.
  if (turns_preview_on(text) && graphic_tree_window && ntrees > 0 && window_exists(main_window))
    run_shell_action("tplot;");
  if (window_exists(main_window)) {
    invalidate_window(main_window);
    set_focus(dialog_item(window, command_edit_id));
  } else if (window_exists(window)) {
    destroy_window(window);
  }
}

void edit_changed(Handle window) {
  std::string text = item_text(window, command_edit_id, change_read_chars);
  size_t pair = text.find("\r\n");
  if (pair != std::string::npos) {
    text.erase(pair, 2);
    set_item_text(window, command_edit_id, text);
    send_message(window, msg_command, id_ok, 0);
    return;
  }
  if (text == "-" || text == "+") {
    send_message(main_window, msg_key_down, text == "-" ? key_page_up : key_page_down);
    set_item_text(window, command_edit_id, "");
    invalidate_window(main_window);
    set_focus(dialog_item(window, command_edit_id));
  } else if (text == "\t") {
    set_item_text(window, command_edit_id, "");
    set_focus(main_window);
  } else if (text == "/" || text == "\\") {
    recall_command_history(text);
  }
}

}  // namespace

long long command_line_proc(Handle window, unsigned message, long long wparam, long long lparam) {
  switch (message) {
    case msg_init_dialog:
      show_window(window, ShowState::hidden);
      set_focus(dialog_item(window, command_edit_id));
      return 1;
    case msg_size: place_command_window(); return 0;
    case msg_destroy:
      enable_menu_item(main_menu, 230, true);
      draw_menu_bar(main_window);
      invalidate_window(main_window);
      command_window = 0;
      return 0;
    case msg_command:
      if (wparam == command_edit_id && lparam == notify_edit_change) edit_changed(window);
      else if (wparam == id_ok) run_typed_command(window);
      return 0;
    default: return 0;
  }
}

void show_command_line() {
  if (!command_window || window_visible(command_window)) return;
  show_window(command_window, ShowState::shown);
  set_focus(dialog_item(command_window, command_edit_id));
}

void open_command_window() {
  command_window = create_dialog("CommandDadaDB", main_window, command_line_proc);
  // What a person types in the display is meant for the command line.
  set_typing_target(main_window, dialog_item(command_window, command_edit_id));
  place_command_window();
}

void place_command_window() {
  if (!command_window) return;
  Rect label = window_rect(dialog_item(command_window, label_id));
  int h = window_rect(command_window).height();
  int s = window_exists(status_bar) ? window_rect(status_bar).height() : 0;
  Rect client = client_rect(main_window);
  move_window(command_window, {0, client.bottom - h - s, client.width(), client.bottom - s});
  move_window(dialog_item(command_window, label_id), {5, 4, 5 + label.width(), 4 + label.height()});
  move_window(dialog_item(command_window, command_edit_id),
              {label.width() + 7, 4, label.width() + 7 + client.width() - label.width() - 12, 4 + h + 5});
  invalidate_window(command_window);
}

void add_command_history(const std::string& typed) {
  std::string text = typed;
  if (!text.empty() && text.back() == ';') text.pop_back();
  text = text.substr(0, history_entry_chars);
  for (size_t i = 0; i < history.size(); ++i) {
    if (history[i] == text) {
      history_pos = static_cast<int>(i) + 1;
      return;
    }
  }
  if (history.size() == history_size) history.erase(history.begin());
  history.push_back(text);
  history_pos = static_cast<int>(history.size());
}

void recall_command_history(const std::string& key) {
  if (history.empty()) {
    set_item_text(command_window, command_edit_id, "");
    return;
  }
  int count = static_cast<int>(history.size());
  int index = key == "/" ? history_pos - 1 : history_pos + 1;
  if (index < 0) index = count - 1;
  if (index >= count) index = 0;
  set_item_text(command_window, command_edit_id, history[index]);
  select_edit_text(command_window, command_edit_id, 0, static_cast<int>(history[index].size()));
  history_pos = index;
}

const std::vector<std::string>& command_history() { return history; }
int command_history_position() { return history_pos; }
void clear_command_history() {
  history.clear();
  history_pos = 0;
}
