// What the interpreter needs of the window shell: selections of the
// interface, the recent-files list, display updates.
#pragma once
#include <string>

#include "interp/run_state.h"


void add_old_file(const char* name, int kind);
void leave_tree_view_once();
void leave_tree_view();
void scroll_display_to_end();
void redraw_main_window();
void clear_search_mark();
int check_batch_room();
void init_action_scope();
void set_menus_normal();
void run_batch_file();
// Batch replay: the scope slot k of the k-th scoped action (from 0), the name
// of recorded action n, and the end of a batch run from a command file
// (the byte batch_end_mark after its text).
void select_action_scope(int k);
std::string recorded_action_name(int n);
void batch_replay_ended();
// The `view :` search while the window shell runs; false without it.
bool shell_view_search(const char* text);
void close_svg_file();
void reduce_interface_flags();
// In the console program, a command that needs a window says so, the first
// time it runs, in a line of its own; it then goes on as it would.
void note_needs_window_program(const char* command);

// The progress windows of long loops. open_progress_bar opens the window
// with a message (item 267), a bar of the range low to high moving by step,
// a Stop button and the Pause button 101 (shown while pauses are allowed);
// open_wait_window opens the running-status window with a message, an abort
// button and a turning bar that command 102 turns. Both return the window.
// The window opens at its usual place moved by left and top.
int open_progress_bar(const char* text, int left, int top, int step, int low, int high);
int open_wait_window(const char* text);
