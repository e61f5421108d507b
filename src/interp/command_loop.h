// The command loop: reads one command word, finds its entry and runs its
// handler under guarded_call, until the input is used up.
#pragma once
#include <cstdint>

// Interpreter state.
inline int interpreter_running = 0;
inline const char* current_command = "qor*";
inline char command_prompt[64] = "qor*>";
inline uint64_t command_clock = 0;
inline uint64_t action_clock = 0;
inline int at_command_start = 0;
inline int help_check = 0;
inline int approximation_flags = 0;
inline int interpreter_set_up = 0;
inline int interpreter_started = 0;
// Set by quit/exit: the program ends once the current text is done.
inline int quit_requested = 0;

// Run-mode bytes.
inline unsigned char from_gui = 0;
// from_gui as the last menu action left it (2: it ended in an error or a
// refused warning), read once the action is over.
inline unsigned char last_action_from_gui = 0;
inline unsigned char watch_on = 0;
inline unsigned char action_watch_on = 0;
inline unsigned char watch_ram_on = 0;
inline unsigned char echo_on = 0;
inline unsigned char break_on = 1;

// Recorded actions (batch menus).
inline unsigned char recording_actions = 0;
inline unsigned char replaying_actions = 0;
inline constexpr int action_text_size = 8000;
extern char action_text[action_text_size];
inline int action_text_pos = 0;
inline int action_count = 0;
inline int scoped_action_count = 0;
inline int max_scoped_actions = 0;

void command_step();
void interpreter_loop(const char* text);
void init_interpreter();
void run_menu_action(const char* text);
void echo_command(const char* keyword, const char* heading);
void set_prompt(const char* keyword);
void mark_setting_command();
int find_run_file();
int try_run_file(const char* dir, const char* word, const char* extension);
void strip_comments(char* text);
void reset_to_console();
int record_action_text(const char* text);
void rewind_action_text();
void seek_action_text_end();
