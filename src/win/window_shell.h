// The window shell: program entry on the stand-in, the main window, the menu
// commands and their states, the command-line window, the state file, the
// status bar, tool buttons, search in the display and batch menus.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/windows.h"

// ---- Entry and main window ---------------------------------------------------

// Start-up, the program's arguments and the message loop; returns the exit
// code of the last message.
int shell_main(int argc, char** argv);
long long main_window_proc(Handle window, unsigned message, long long wparam, long long lparam);
void update_client_sizes(int keep_step);
void update_window_title(Handle window);
// Formats and runs a command text; texts that do not fit the message buffer
// are refused.
void DOQOR(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Every command text of the shell goes through this (tests may replace it to
// see the texts instead of running them).
inline void (*menu_action_runner)(const char* text) = nullptr;
void run_shell_action(const std::string& text);
// The main window's view painted into its device context.
void paint_main_window();
// Menu item 267: the kept lines of the display, page by page.
void print_display_buffer();
// Menu item 102: the exit sequence, then the loop ends.
void exit_from_menu();

// ---- Menu commands --------------------------------------------------------------

// The menu "CladMenu": popups and items with their ids.
Handle build_main_menu();
// The action of a menu id; false for an id the table does not handle.
bool run_menu_command(int id);
// The command text a plain row runs, or null when the row is not a plain
// command text (dialogs, settings flipped directly, file dialogs, ...).
struct MenuTextRow {
  int id;
  const char* text;
  enum Kind { runs, setting, trees, chars, taxa } kind;
};
const std::vector<MenuTextRow>& menu_text_rows();
// Ids of the rows that open a dialog of their own.
struct MenuDialogRow {
  int id;
  const char* dialog;
};
const std::vector<MenuDialogRow>& menu_dialog_rows();
// The dialogs of the rows above open once their procedure is registered
// (with their template); until then the row says it is not implemented.
// A null procedure takes the registration back.
void register_menu_dialog(const std::string& name, WindowProc proc);
// Runs the dialog registered under the name, owned by owner (other dialogs
// open it too); -1 when none is registered.
long long run_menu_dialog(const std::string& name, Handle owner);
void open_help();
// Menu rows 2000 to 2007: the settings report of one search command (2007:
// of all seven).
void show_search_settings(int menu_id);
void toggle_setting(unsigned char& flag, const char* keyword);

// ---- Menu state -------------------------------------------------------------------

void update_menu_state();
void enable_menu_id(int available, int id);
void check_menu_id(int on, int id);

// ---- Command-line window -------------------------------------------------------

long long command_line_proc(Handle window, unsigned message, long long wparam, long long lparam);
void open_command_window();
// Shows the command line; one that was hidden gets the focus in its edit,
// so that what a person types next goes there (the text view drops it).
void show_command_line();
void place_command_window();
void add_command_history(const std::string& text);
void recall_command_history(const std::string& key);
const std::vector<std::string>& command_history();
int command_history_position();
void clear_command_history();
inline constexpr int command_edit_id = 207;

// ---- State file and old files -------------------------------------------------

std::string state_file_path();
// False when the user chose to end the program (another version's file).
bool load_state_file();
// Writes through a temporary file and a rename; false when it failed.
bool save_state_file();
// Serialised form of the state (what save_state_file writes) and its reader;
// the reader refuses a corrupt or truncated image (false, defaults kept).
std::string state_file_image();
bool read_state_image(const std::string& image);
inline constexpr const char* corrupt_state_message = "The state file is damaged: the defaults are used";
void add_old_file_entry(const std::string& name, int kind);
void remove_old_files();
void insert_old_files();
void mark_old_files();
void clear_old_files();
struct OldFile {
  std::string name;
  int kind = 0;
};
const std::vector<OldFile>& old_files();
inline int kept_kind = 0;

// ---- Status bar --------------------------------------------------------------------

void set_status_parts(Handle window);
void draw_status_bar(Handle window);
void show_tool_help(int id);
const std::vector<int>& status_part_edges();
std::string status_part_text(int part);

// ---- Tools and information dialogs ------------------------------------------

void show_tools();
void hide_tools();
void run_tool(int id);
void edit_tools();
void show_about();

// ---- Search in the display -------------------------------------------------------

long long search_text_proc(Handle dialog, unsigned message, long long wparam, long long lparam);
long long goto_line_proc(Handle dialog, unsigned message, long long wparam, long long lparam);
void find_in_display(const char* text);
// The next search starts from the beginning (after a recorded action).
void forget_last_hit();
inline int last_found_line = 0;

// ---- Batch menus ---------------------------------------------------------------------

long long start_batch_proc(Handle dialog, unsigned message, long long wparam, long long lparam);
void start_batch_recording();
void clear_batch_actions(int answer);
void execute_batch();
void show_batch_actions();
void edit_batch_actions();
void menu_action_name(int id);
const char* batch_action_name_of(int id);
// The name of the action the command-line window records (cut to fit).
void batch_action_name_override(const std::string& name);
std::string recorded_action_name(int n);
void save_batch_file();
// Reads a batch-menu file (the open dialog asks when name is empty).
void read_batch_file(const std::string& name);
// The image of the batch as the file holds it, and its reader.
std::string batch_file_image();
bool read_batch_image(const std::string& image, const std::string& name);
void enter_batch_dimensions();
void leave_batch_dimensions();

// The dialog templates of the shell.
void register_shell_dialogs();
// The start-up picture (IntroDB): its template, and the picture shown for
// 3.5 seconds of the platform clock.
void register_intro_dialog();
void show_intro();
// Back to the state of a fresh start (tests).
void reset_shell_state();
