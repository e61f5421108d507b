// Program entry of the window shell and the main window procedure: start-up
// in its fixed order, the program's arguments, the message loop, painting the
// text view, keys, wheel and scroll bars of the text view, and the exit
// sequence.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/auto_save.h"
#include "data/dataset.h"
#include "data/export.h"
#include "data/tree_files.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/command_table.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/written_files.h"
#include "platform/platform.h"
#include "win/data_view_resets.h"
#include "win/display_engine.h"
#include "win/tree_layout.h"
#include "win/tree_viewer.h"
#include "win/tree_view_edits.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/window_shell.h"
#include "win/tree_metafile.h"

namespace {

constexpr int status_bar_id = 101;
constexpr size_t message_buffer_limit = message_buffer_size;

// The part of a line that a device that refuses it is given instead.
constexpr size_t clipped_line_length = 3200;

void set_up_display_font() {
  DeviceContext& dc = window_dc(main_window);
  std::string face = dc.select_font("Tred", 18);
  display_face = "Tred";
  display_font_height = 18;
  if (face != "Tred") {
    face = dc.select_font("Terminal", 16);
    display_face = "Terminal";
    display_font_height = 16;
  }
  line_height = dc.line_height();
  char_width = dc.char_width();
}

bool fonts_missing() { return window_dc(main_window).face() != display_face; }

// The arguments: each a command file up to the one holding ";", whose rest
// and every later argument form one command text.
void run_arguments(int argc, char** argv) {
  if (argc < 2) {
    run_shell_action(" p ; ");
    return;
  }
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    size_t semicolon = argument.find(';');
    std::string file = argument.substr(0, semicolon);
    mask_blanks(file);
    char text[message_buffer_limit];
    std::snprintf(text, sizeof text, "p  %s;", file.c_str());
    last_action_from_gui = 0;
    run_shell_action(text);
    if (semicolon == std::string::npos) {
      // A file that ended in an error (or a warning answered No) stops the
      // arguments after it.
      if (last_action_from_gui == 2) return;
      continue;
    }
    std::string command = argument.substr(semicolon + 1);
    for (int j = i + 1; j < argc; ++j) command += std::string(" ") + argv[j];
    command += ";";
    if (command.size() >= message_buffer_limit) {
      message_box("The command line is too long", "ERROR", BoxButtons::ok, BoxIcon::error);
      return;
    }
    run_shell_action(command);
    return;
  }
}

void close_parenthetical_tree_file() {
  if (tree_file && tree_file_mode) {
    finish_tree_file_on_exit(";\nproc/;");
    tree_file_name[0] = 0;
  }
  // Every other file left open is closed whole, the log last.
  finish_open_files();
  close_log_at_end();
}

// Text selected in the display with the mouse: from the anchor (where the
// button went down) to the end (where the mouse is or was let go), as
// lines of the buffer (0 = the oldest kept) and columns.
struct DisplayPoint {
  int line = 0, column = 0;
  bool operator<(const DisplayPoint& o) const { return line < o.line || (line == o.line && column < o.column); }
  bool operator==(const DisplayPoint& o) const { return line == o.line && column == o.column; }
};
struct DisplaySelection {
  DisplayPoint anchor, end;
  bool dragging = false;
};
DisplaySelection display_selection;
// The first column drawn by the last paint (the text may be shifted).
int drawn_first_column = 0;

bool display_selection_empty() { return display_selection.anchor == display_selection.end; }

DisplayPoint display_point_at(int x, int y) {
  const int row = std::max(0, y / std::max(1, line_height));
  DisplayPoint p;
  p.line = std::clamp(display_top_line() + row, 0, display_line_count());
  const char* text = display_line(p.line);
  const int length = text ? static_cast<int>(std::strlen(text)) : 0;
  const int column = drawn_first_column + (x - 10 + std::max(1, char_width) / 2) / std::max(1, char_width);
  p.column = std::clamp(column, 0, length);
  return p;
}

// The selected text, its lines ended by newlines.
std::string display_selected_text() {
  DisplayPoint from = display_selection.anchor, to = display_selection.end;
  if (to < from) std::swap(from, to);
  std::string text;
  for (int line = from.line; line <= to.line; ++line) {
    const char* row = display_line(line);
    const std::string whole = row ? row : "";
    const size_t start = line == from.line ? std::min(whole.size(), static_cast<size_t>(from.column)) : 0;
    const size_t stop = line == to.line ? std::min(whole.size(), static_cast<size_t>(to.column)) : whole.size();
    if (stop > start) text += whole.substr(start, stop - start);
    if (line < to.line) text += '\n';
  }
  return text;
}

void select_whole_display() {
  display_selection.anchor = {};
  const int last = display_line_count();
  const char* row = display_line(last);
  display_selection.end = {last, row ? static_cast<int>(std::strlen(row)) : 0};
  display_selection.dragging = false;
}

// The part of each shown line that is selected, marked behind its text.
void paint_display_selection(DeviceContext& dc, int shown) {
  if (display_selection_empty()) return;
  DisplayPoint from = display_selection.anchor, to = display_selection.end;
  if (to < from) std::swap(from, to);
  constexpr uint32_t selection_colour = 0xb4d5fe;
  dc.set_pen(1, selection_colour);
  for (int i = 0; i < shown; ++i) {
    const int line = display_top_line() + i;
    if (line < from.line || line > to.line) continue;
    const char* row = display_line(line);
    const int length = row ? static_cast<int>(std::strlen(row)) : 0;
    const int start = line == from.line ? from.column : 0;
    // A line selected to its end shows one blank more, for its newline.
    const int stop = line == to.line ? to.column : length + 1;
    if (stop <= start) continue;
    const int left = 10 + (start - drawn_first_column) * char_width;
    const int right = 10 + (stop - drawn_first_column) * char_width;
    dc.rectangle(left, line_height * i, right, line_height * (i + 1), selection_colour);
  }
  dc.set_pen(1, 0);
}

// The tree shown in the viewer as Newick text, with its ";".
std::string shown_tree_newick() {
  if (!tree_buffer || shown_tree < 0 || shown_tree >= ntrees) return "";
  std::FILE* file = std::tmpfile();
  if (!file) return "";
  // By name, as the viewer shows the terminals.
  const unsigned char kept_names = taxname_on;
  taxname_on = 1;
  write_newick_tree(file, tree_buffer[shown_tree], ntax);
  taxname_on = kept_names;
  std::fputs(";\n", file);
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// Ctrl+C copies what the view shows selected (the display's selection, the
// viewer's tree); Ctrl+A selects the whole display. True when the key was
// one of these.
bool copy_key(int key, long long flags) {
  if (!(flags & key_with_ctrl) || (flags & key_with_shift)) return false;
  if (key == 'C') {
    if (tree_view_mode) {
      const std::string newick = shown_tree_newick();
      if (!newick.empty()) set_clipboard_text(newick);
    } else if (!display_selection_empty()) {
      set_clipboard_text(display_selected_text());
    }
    return true;
  }
  if (key == 'A' && !tree_view_mode) {
    select_whole_display();
    return true;
  }
  return false;
}

void text_view_key(int key) {
  switch (key) {
    case key_tab:
    case key_enter:
      if (command_window) set_focus(dialog_item(command_window, command_edit_id));
      break;
    case key_page_up: scroll_display(page_lines - 1); break;
    case key_page_down: scroll_display(-(page_lines - 1)); break;
    case key_home:
      scroll_display(display_line_count() + 1);
      text_column = 0;
      break;
    case key_end: {
      scroll_display_to_end();
      int last = display_shown_count() - 1;
      text_column = last >= 0 ? static_cast<int>(std::strlen(display_shown_line(last))) : 0;
      break;
    }
    case key_left: text_column = std::max(0, std::min(text_column, longest_line) - 1); break;
    case key_right:
      if (auto_shift && text_column < shift_amount) text_column = shift_amount;
      text_column = std::min(text_column + 1, longest_line);
      break;
    case key_up: scroll_display(1); break;
    case key_down: scroll_display(-1); break;
    default: break;
  }
}

void move_diagram(int dx, int dy) {
  view_offset_x += dx;
  view_offset_y += dy;
  goto_node = -1;
}

// Ctrl with plus or minus zooms on the window's middle, with 0 it fits the
// tree to the window again; Ctrl+Shift+S saves the picture. True when the
// key was one of these.
bool tree_view_ctrl_key(int key, long long flags) {
  if (!(flags & key_with_ctrl)) return false;
  switch (key) {
    case key_pad_plus:
    case key_equals: zoom_tree_view(1.25, view_width / 2, view_height / 2); return true;
    case key_pad_minus: zoom_tree_view(0.8, view_width / 2, view_height / 2); return true;
    case '0': fit_tree_view_to_window(); return true;
    case 'S':
      if (!(flags & key_with_shift)) return false;
      save_tree_view_picture();
      return true;
    default: return false;
  }
}

// Keys of the tree view: they move the diagram, change its steps and pens,
// or show another tree. In batch mode the trees are the batch's.
void tree_view_key(int key, long long flags) {
  if (tree_view_ctrl_key(key, flags)) return;
  const int tree_total = recording_actions ? batch_max_trees : ntrees;
  switch (key) {
    case key_esc: tree_view_mode = 0; break;
    case key_page_up: move_diagram(0, 100); break;
    case key_page_down: move_diagram(0, -100); break;
    case key_home:
      view_offset_x = tree_view_home_x;
      view_offset_y = tree_view_home_y;
      goto_node = -1;
      break;
    case key_end:
      view_offset_x = auto_shift ? tree_view_home_x : -tree_width;
      view_offset_y = -tree_height;
      goto_node = -1;
      break;
    case key_left: move_diagram(level_step, 0); break;
    case key_right: move_diagram(-level_step, 0); break;
    case key_up: move_diagram(0, row_step); break;
    case key_down: move_diagram(0, -row_step); break;
    case key_f1:
      if (branch_width > 0) --branch_width;
      break;
    case key_f2: ++branch_width; break;
    case key_f3:
    case key_f4:
      level_step += key == key_f3 ? -1 : 1;
      goto_node = -1;
      break;
    case key_f5:
    case key_f6:
      row_step += key == key_f5 ? -1 : 1;
      goto_node = -1;
      break;
    case key_f7:
    case key_f8:
      if (tree_total > 0) {
        shown_tree = key == key_f7 ? (shown_tree == 0 ? tree_total - 1 : shown_tree - 1)
                                   : (shown_tree >= tree_total - 1 ? 0 : shown_tree + 1);
        tree_changed = 1;
        goto_node = -1;
      }
      break;
    case 'U': undo_tree_edit(); break;
    case 'R': redo_tree_edit(); break;
    case key_f11: node_box_gap = std::min(node_box_gap + 1, level_step); break;
    case key_f12: node_box_gap = std::max(node_box_gap - 1, 0); break;
    default: break;
  }
}

enum { line_up, line_down, page_up, page_down, thumb_position, thumb_track };

// The scroll bars of the tree view move the diagram; the thumb puts the
// diagram's part at its place (0 to 100) in view.
void tree_view_scroll(bool vertical, int request, int track) {
  if (request > thumb_track) return;
  const int step = vertical ? row_step : level_step;
  int move = 0;
  switch (request) {
    case line_up: move = step; break;
    case line_down: move = -step; break;
    case page_up: move = 100; break;
    case page_down: move = -100; break;
    default:
      if (vertical) view_offset_y = tree_view_home_y - track * tree_height / 100;
      else view_offset_x = tree_view_home_x - track * tree_width / 100;
      goto_node = -1;
      return;
  }
  if (vertical) move_diagram(0, move);
  else move_diagram(move, 0);
}

void text_view_scroll(bool vertical, int request, int track) {
  if (request > thumb_track) return;
  if (vertical) {
    switch (request) {
      case line_up: scroll_display(1); break;
      case line_down: scroll_display(-1); break;
      case page_up: scroll_display(page_lines - 1); break;
      case page_down: scroll_display(-(page_lines - 1)); break;
      default: {
        scroll_display(-(display_line_count() + 1));
        scroll_display((100 - track) * display_line_count() / 100);
      }
    }
    return;
  }
  switch (request) {
    case line_up: text_view_key(key_left); break;
    case line_down: text_view_key(key_right); break;
    case page_up:
      text_column = std::min(text_column, longest_line) - 30;
      if (auto_shift) text_column = std::max(text_column, shift_amount);
      text_column = std::max(text_column, 0);
      break;
    case page_down:
      if (auto_shift) text_column = std::max(text_column, shift_amount);
      text_column = std::min(text_column + 30, longest_line);
      break;
    default: text_column = track * longest_line / 100;
  }
}

}  // namespace

void run_shell_action(const std::string& text) {
  if (menu_action_runner) menu_action_runner(text.c_str());
  else run_menu_action(text.c_str());
  if (main_window && window_exists(main_window)) update_window_title(main_window);
  // The command may have changed the tree buffer or what scores a tree: the
  // viewer shows a tree that is in the buffer, with its length as it is now.
  if (tree_view_mode && ntrees > 0 && tree_buffer) {
    if (shown_tree < 0 || shown_tree >= ntrees) {
      shown_tree = ntrees - 1;
      goto_node = -1;
    }
    score_view_tree(tree_buffer[shown_tree]);
    invalidate_window(main_window);
  }
  // `quit` and `exit` close the program: the main window's Exit (102), once.
  if (quit_requested && shell_running && main_window && !exit_sequence_done) {
    quit_requested = 0;
    send_message(main_window, msg_command, 102);
  }
}

void DOQOR(const char* format, ...) {
  // Formatted into a buffer of its own, so an argument can never be the
  // buffer being written.
  char text[message_buffer_limit];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0 || static_cast<size_t>(length) >= sizeof text) {
    beep_if_enabled();
    message_box("Command text too long", "ERROR", BoxButtons::ok, BoxIcon::error);
    return;
  }
  run_shell_action(text);
}

// The title names the file the data were read from, as desktop programs
// name their document; with no data read it is the program's own.
void update_window_title(Handle window) {
  std::string title = "QOR " + std::string(program_version) + " (no taxon limit)";
  const std::string source = data_title;
  if (ntax > 0 && !source.empty()) {
    const size_t slash = source.find_last_of("/\\");
    title = "QOR - " + (slash == std::string::npos ? source : source.substr(slash + 1));
  }
  if (window_text(window) != title) set_window_text(window, title);
}

void update_client_sizes(int keep_step) {
  // The display's lines are counted in the display's font.
  if (!tree_view_mode) select_display_font();
  Rect client = client_rect(main_window);
  view_height = client.height();
  if (command_window && !tree_view_mode) view_height -= client_rect(command_window).height();
  view_width = client.width();
  DeviceContext& dc = window_dc(main_window);
  line_height = dc.line_height();
  int lines = std::max(1, view_height / line_height - 2);
  if (lines != page_lines) {
    page_lines = std::min(lines, page_lines_max);
    screen_lines = page_lines;
    scroll_display(0);
  }
  char_width = dc.char_width();
  columns = view_width / char_width + 1;
  if (!keep_step) row_step = line_height;
  invalidate_window(main_window);
}

void paint_main_window() {
  DeviceContext& dc = window_dc(main_window);
  dc.clear();
  line_height = dc.line_height();
  char_width = dc.char_width();
  if (tree_view_mode && ntrees == 0) tree_view_mode = 0;
  if (!tree_view_mode) {
    select_display_font();
    line_height = dc.line_height();
    char_width = dc.char_width();
  }
  if (tree_view_mode) {
    paint_shown_tree(dc);
    set_tree_view_scroll_bars();
    draw_status_bar(main_window);
    return;
  }
  int shown = std::min(display_shown_count(), page_lines);
  // A text longer than the view has its vertical bar, sized by the part
  // shown, as any text view (the columns move with the arrow keys).
  const int kept = display_line_count() + 1;
  set_scroll_page(main_window, true, kept > page_lines ? std::max(1, page_lines * 100 / kept) : 100);
  set_scroll_page(main_window, false, 100);
  shift_amount = 10000000;
  longest_line = 0;
  for (int i = 0; i < shown; ++i) {
    const char* line = display_shown_line(i);
    int length = static_cast<int>(std::strlen(line));
    longest_line = std::max(longest_line, length);
    if (auto_shift) {
      int blanks = static_cast<int>(std::strspn(line, " "));
      if (blanks < length) shift_amount = std::min(shift_amount, blanks);
    }
  }
  int start = text_column;
  if (auto_shift && shift_amount > start && columns / 3 < shift_amount) start = shift_amount;
  longest_line = std::max(0, longest_line - columns / 2);
  if (start > longest_line && !keep_view) start = longest_line;
  drawn_first_column = start;
  paint_display_selection(dc, shown);
  for (int i = 0; i < shown; ++i) {
    std::string line = display_shown_line(i);
    int x = 10 - start * char_width;
    if (!dc.text_out(x, line_height * i, line) && line.size() > clipped_line_length) {
      std::string clipped = line.substr(0, clipped_line_length);
      clipped += '\xbb';
      dc.text_out(x, line_height * i, clipped);
    }
  }
  set_scroll_position(main_window, true, display_scroll_percent());
  set_scroll_position(main_window, false, text_column < longest_line ? text_column * 100 / longest_line : 100);
  draw_status_bar(main_window);
}

void print_display_buffer() {
  std::optional<int> page_height = print_dialog();
  if (!page_height) return;
  DeviceContext printer;
  printer.select_font(display_face, display_font_height);
  const int height = printer.line_height();
  // As many lines as the page holds below the top margin.
  const int lines_per_page = std::max(1, (*page_height - 30) / height);
  PrintedDocument document;
  document.name = "Printing QOR text buffer";
  document.face = printer.face();
  document.font_height = height;
  scroll_display(display_line_count() + 1);
  int k = 0;
  for (int i = 0; i < display_line_count(); ++i) {
    const char* line = display_line(i);
    if (!line) break;
    printer.text_out(20, 30 + height * k, line);
    if (++k == lines_per_page) {
      document.pages.push_back(printer.ops());
      printer.clear();
      k = 0;
    }
  }
  if (!printer.ops().empty()) document.pages.push_back(printer.ops());
  print_document(document);
  invalidate_window(main_window);
}

long long main_window_proc(Handle window, unsigned message, long long wparam, long long lparam) {
  // The list of changes on a branch lives until the next command, key or click.
  if (message == msg_command || message == msg_key_down || message == msg_left_up || message == msg_right_up ||
      message == msg_double_click || message == msg_size || message == msg_move || message == msg_vscroll ||
      message == msg_hscroll)
    close_synapomorphy_list();
  switch (message) {
    case msg_create: update_menu_state(); return 0;
    case msg_size:
    case msg_move:
      if (window_exists(status_bar)) send_message(status_bar, msg_size, wparam, lparam);
      if (command_window) place_command_window();
      update_client_sizes(1);
      set_status_parts(window);
      return 0;
    case msg_paint:
      update_menu_state();
      update_window_title(window);
      // The command line comes back with the text (after the tree view).
      if (!tree_view_mode) show_command_line();
      paint_main_window();
      return 0;
    case msg_command: {
      // A menu action abandoned on the way (an error, or a stop asked while
      // its dialog prepares) returns to the window, as a command returns to
      // the command loop.
      static int chosen_id;
      static bool known_id;
      chosen_id = static_cast<int>(wparam);
      if (!guarded_call([] { known_id = run_menu_command(chosen_id); }) || known_id) return 0;
      beep_if_enabled();
      message_box("Sooorry, option is not implemented yet", "Ooops. . . ", BoxButtons::ok);
      return 0;
    }
    case msg_key_down:
      if (copy_key(static_cast<int>(wparam), lparam)) {
        invalidate_window(window);
        return 0;
      }
      if (tree_view_mode) {
        tree_view_key(static_cast<int>(wparam), lparam);
      } else {
        text_view_key(static_cast<int>(wparam));
      }
      invalidate_window(window);
      return 0;
    case msg_left_down:
      // In the display the button starts a selection of text.
      if (!tree_view_mode) {
        display_selection.anchor = display_selection.end =
            display_point_at(static_cast<int>(lparam & 0xffff), static_cast<int>(lparam >> 16 & 0xffff));
        display_selection.dragging = true;
        invalidate_window(window);
      }
      return 0;
    case msg_left_up:
    case msg_right_up:
    case msg_double_click: {
      if (!tree_view_mode && message == msg_left_up && display_selection.dragging) {
        display_selection.end = display_point_at(static_cast<int>(lparam & 0xffff), static_cast<int>(lparam >> 16 & 0xffff));
        display_selection.dragging = false;
        invalidate_window(window);
        return 0;
      }
      // Clicks edit the tree shown; the point comes as x | y << 16.
      if (!tree_view_mode) return 0;
      const int x = static_cast<int>(lparam & 0xffff), y = static_cast<int>(lparam >> 16 & 0xffff);
      if (message == msg_left_up) tree_view_left_click(x, y);
      else if (message == msg_right_up) tree_view_right_click(x, y);
      else tree_view_double_click(x, y);
      return 0;
    }
    case msg_mouse_wheel:
      if (wparam == 0) return 0;
      if ((lparam & wheel_with_ctrl) && tree_view_mode) {
        // The point under the mouse stays where it is.
        zoom_tree_view(wparam > 0 ? 1.25 : 0.8, static_cast<int>(lparam & 0xffff), static_cast<int>(lparam >> 16 & 0xffff));
        invalidate_window(window);
      } else if (lparam & wheel_with_ctrl) {
        send_message(window, msg_command, wparam > 0 ? 932 : 931);
      } else {
        send_message(window, msg_key_down, wparam > 0 ? key_page_up : key_page_down);
      }
      return 0;
    case msg_vscroll:
    case msg_hscroll:
      if (message == msg_vscroll) goto_node = -1;
      if (tree_view_mode) tree_view_scroll(message == msg_vscroll, static_cast<int>(wparam), static_cast<int>(lparam));
      else text_view_scroll(message == msg_vscroll, static_cast<int>(wparam), static_cast<int>(lparam));
      invalidate_window(window);
      return 0;
    case msg_mouse_move:
      // A move with the button held stretches the display's selection;
      // otherwise moving changes nothing (tree edits come with releases).
      if (!tree_view_mode && display_selection.dragging && (wparam & mouse_left_held)) {
        display_selection.end = display_point_at(static_cast<int>(lparam & 0xffff), static_cast<int>(lparam >> 16 & 0xffff));
        invalidate_window(window);
      }
      return 0;
    case msg_menu_select:
      if (tools_shown) show_tool_help(static_cast<int>(wparam));
      return 0;
    case msg_close:
      // Asked while the window still stands, so the save dialog has an owner.
      warn_unsaved_data("quitting QOR");
      // The trees of a search stopped by the closing are kept.
      auto_save_trees_now();
      destroy_window(window);
      return 0;
    case msg_destroy:
      if (exit_sequence_done) return 0;
      exit_sequence_done = true;
      set_menus_normal();
      close_parenthetical_tree_file();
      close_tree_metafile();
      save_state_file();
      post_quit_message(0);
      return 0;
    default: return 0;
  }
}

void exit_from_menu() {
  if (recording_actions) {
    beep_if_enabled();
    if (message_box("You are in batch mode.\n\nYou want to exit now?", "Confirm...", BoxButtons::yes_no,
                    BoxIcon::warning) == BoxAnswer::no)
      return;
  }
  warn_unsaved_data("quitting QOR");
  close_parenthetical_tree_file();
  set_menus_normal();
  save_state_file();
  exit_sequence_done = true;
  post_quit_message(0);
}

int shell_main(int argc, char** argv) {
  shell_running = 1;
  exit_sequence_done = false;
  register_shell_dialogs();
  init_tool_table();
  run_shell_action(";");
  watch_on = action_watch_on = 1;
  beep_on = 1;
  warn_dialogs = 1;
  alloc_display_buffer(100);
  init_tag_palette();
  // The colour table starts from the palette; the state file may change it.
  for (int i = 0; i < 10; ++i) {
    const uint32_t rgb = palette_colour(i);
    mapping_colours[static_cast<size_t>(i)] = {static_cast<unsigned char>(rgb >> 16),
                                               static_cast<unsigned char>(rgb >> 8), static_cast<unsigned char>(rgb)};
  }
  if (!load_state_file()) {
    shell_running = 0;
    return 0;
  }
  use_mapping_colours();

  main_menu = build_main_menu();
  main_window = create_window("MyWin", "", main_window_proc, 0, 0, {0, 0, 1000, 700});
  update_window_title(main_window);
  set_window_menu(main_window, main_menu);
  set_up_display_font();
  show_window(main_window, ShowState::maximized);
  if (tools_shown) show_tools();
  invalidate_window(main_window);
  // On the screen now: the window system places and sizes the window before
  // the start-up files run, so that their output and boxes find it in place.
  platform_sleep_ms(0);
  if (argc < 2) {
    show_window(main_window, ShowState::hidden);
    show_intro();
    show_window(main_window, ShowState::maximized);
  }

  if (FILE* f = std::fopen("autoqor.qor", "r")) {
    std::fclose(f);
    // Ended by its ";": a text ending in the file name closed the file as
    // the text ended, before any of its commands had run.
    run_shell_action("p autoqor.qor;");
  }
  status_bar = create_control(main_window, status_bar_id, ControlKind::status, "NADA!");
  set_status_parts(main_window);
  for (int id : {716, 717, 816, 117, 108, 522}) enable_menu_item(main_menu, id, true);
  insert_old_files();
  command_window = 0;
  if (command_window_wanted) {
    check_menu_item(main_menu, 230, true);
    open_command_window();
    show_command_line();
  }
  draw_menu_bar(main_window);
  if (fonts_missing()) {
    if (message_box("The fonts \"Terminal\" and \"Tred\" (required for \ntree viewing) are not available. You may "
                    "experience \ndifficulties viewing the trees on screen.\n\n     Continue anyway ?\n",
                    "Warning", BoxButtons::yes_no, BoxIcon::warning) == BoxAnswer::no) {
      exit_sequence_done = true;  // ends at once: nothing is saved
      destroy_window(main_window);
      main_window = 0;
      shell_running = 0;
      return 0;
    }
  }
  update_client_sizes(0);
  mark_old_files();

  startup_args_running = 1;
  run_arguments(argc, argv);
  startup_args_running = 0;

  int code = run_message_loop();
  // Ended from outside (SIGTERM): the trees of a search it stopped are kept.
  if (termination_requested()) auto_save_trees_now();
  if (window_exists(main_window)) destroy_window(main_window);
  main_window = 0;
  command_window = 0;
  status_bar = 0;
  shell_running = 0;
  return code;
}

// `window =` restores the main window, `window -` minimises it.
void cmd_window() {
  note_needs_window_program("window");
  int c = peek_nonblank();
  if (c == ';') return;
  next_nonblank();
  if (c == '=') {
    if (main_window) show_window(main_window, ShowState::shown);
    main_window_minimized = 0;
  } else if (c == '-') {
    if (main_window) show_window(main_window, ShowState::minimized);
    main_window_minimized = 1;
  } else {
    err_abort("Wrong argument");
  }
}
