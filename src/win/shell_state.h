// State of the window shell: the main window and its companions, the view
// of the display, the interface settings that the menus switch and the state
// file keeps, and the tool table.
#pragma once
#include <array>
#include <string>

#include "data/tree_buffer.h"
#include "interp/tree_report_settings.h"
#include "platform/windows.h"

// Set while the window shell runs (the console program leaves it 0: every
// hook of the shell is then a no-op).
inline int shell_running = 0;

inline Handle main_window = 0;
inline Handle status_bar = 0;
inline Handle command_window = 0;
inline Handle main_menu = 0;

// The display font.
inline std::string display_face = "Tred";
inline int display_font_height = 18;

// The program's version text (no white space) and the window title.
inline constexpr const char* program_version = "1.0";

// Text view.
inline int text_column = 0;
inline int auto_shift = 1;
inline int shift_amount = 0;
inline int longest_line = 0;
inline int line_height = 18;
inline int char_width = 9;
inline int view_height = 0, view_width = 0;
inline int page_lines = 1;
inline int columns = 80;
inline int keep_display_position = 0;
inline int keep_tree_view = 1;
inline constexpr int page_lines_max = 150;

// Tree view (drawing it belongs to the tree viewer).
inline int tree_view_mode = 0;
inline int shown_tree = 0;
inline int goto_node = -1;
inline int view_locked = 1;
inline int view_offset_x = 20, view_offset_y = 20;
inline int level_step = 30, row_step = 14;
// Extent of the laid-out diagram, the gap between a node's branch and its
// parent's line, and the pen width of branches.
inline int tree_width = 0, tree_height = 0;
inline int node_box_gap = 0;
inline int branch_width = 1;
// Score of the tree shown (negative while not scored).
inline double shown_length = -1;

// Interface settings switched by the menus and kept in the state file.
inline int colour_mapping = 0;
// The menu's "Preview trees" is the graphic tree output of tplot ("tplot ["):
// one switch, whichever way it is turned.
inline int& preview_trees = graphic_tree_window;
inline int tools_shown = 1;
inline int store_new_files = 1;
inline int tag_storing = 0;
inline int new_line_every_tag = 1;
inline int command_window_wanted = 1;
// The command name of the tree view, kept in the state file.
inline std::string tree_view_command_name;
// Settings of other subsystems that the menus switch and show; each stands
// here until its subsystem keeps it.
inline int names_give_dependences = 0;
inline int tag_editing = 0;

// The program that shows the help page (started without a shell).
inline std::string help_viewer = "xdg-open";

// 1 while the program's arguments run.
inline unsigned char startup_args_running = 0;

// Set once the state file has been written on the way out: the menu's exit
// ends the loop without a second exit sequence.
inline bool exit_sequence_done = false;

// Set while the main window is minimised (command `window -`).
inline int main_window_minimized = 0;

// Tool table.
inline constexpr int tool_count = 44;
inline constexpr int first_tool_id = 836;
inline std::array<int, tool_count> tool_ids{};
inline std::array<std::string, tool_count> tool_names{};
inline std::array<int, tool_count> tool_on{};

// The colour table of character mapping: ten colours as RGB bytes.
inline std::array<std::array<unsigned char, 3>, 10> mapping_colours{};

// The description of a tool, from the program's string table ("" for ids
// that are not tools).
const char* tool_description(int id);
void init_tool_table();
// Blanks as "^": a file name stays one word for the command reader.
void mask_blanks(std::string& text);
// A file name that may go into a command text: no ";" and no quotes, which
// would end the text or the word. False (with the error box shown) otherwise.
bool file_name_acceptable(const std::string& name);
