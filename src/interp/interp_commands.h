// Commands that act on the interpreter itself: command files, the run path,
// the current directory, nesting, quitting, quoting and goto targets.
#pragma once

inline char run_path[261] = "";
inline unsigned char literal_quotes = 0;
inline unsigned char ascii_conversions = 0;

inline char default_target_file[261] = "";
inline unsigned char default_target_on = 0;
inline char error_target_file[261] = "";
inline char error_target_label[125] = "";
inline int error_target_depth = -1;
inline unsigned char pending_target_jump = 0;

void recurse_input_file();
void set_goto_target(int from_command);
// The pending goto of an error or break, run by the command loop.
void run_pending_goto();
