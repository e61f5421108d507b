// The stack of input sources and the tokenizer. The bottom level holds a
// command text (or the console); each command file, ".run" file or goto target
// is pushed on top of it and popped at its end.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

inline constexpr int input_line_size = 4128;
inline constexpr int input_block_size = 4096;
inline constexpr int max_arguments = 32;
inline constexpr int argument_area_size = 2048;
inline constexpr int max_argument_length = 512;
inline constexpr int token_size = 2048;
inline constexpr int path_max_length = 260;

struct InputLevel {
  FILE* stream = nullptr;  // null for a level that holds a text
  int interactive = 0;     // lines are read one at a time after a prompt
  int at_eof = 0;
  int has_arguments = 0;
  int argument_count = 0;
  // Read position in this level's line, kept while a higher level is read.
  // An offset, not a pointer, so the stack may be moved (`mxproc`).
  int saved_cursor = 0;
  // Argument 0 is the level's name; 1..32 are offsets into the argument area
  // (-1 when unset). first_argument marks where this level's strings begin.
  int arguments[max_arguments + 1] = {};
  int first_argument = 0;
  char line[input_line_size + 4] = {};
  char name[path_max_length + 1] = {};
  int loop_level = -1;
  int private_vars = 0;
  int saved_var_base = 0;
  int var_mark = 0;
  void* macro_state = nullptr;
  // The macro reader's place in a text of its own (a loop body) while a
  // higher level is read; null when it was reading this level's line.
  char* macro_text = nullptr;
  int line_number = 1;
  // Set once the first bytes of the stream have been read (and a UTF-8
  // byte-order mark before them skipped).
  int stream_started = 0;
  // The console line read last was longer than the block: the rest of it
  // is still in the stream.
  int line_continues = 0;
  // A text level longer than one block hands its text out in blocks.
  std::string pending_text;
  size_t pending_pos = 0;
};

inline int max_input_files = 10;
inline char token[token_size + 1] = {};
inline unsigned char reading_program_args = 0;
// The console program runs the command text of its arguments as a bottom
// "Menu" level; an error there shows the text without naming that level.
inline bool running_argument_text = false;

// The two routine pointers through which every parser reads.
int read_char();
void unread_char();
inline int (*input_getc)() = read_char;
inline void (*input_ungetc)() = unread_char;

// Set-up of the stack (max_input_files + 1 levels).
// Reads a line typed at the terminal with line editing and history, when the
// console program has an editor for it: prompts with prompt, puts at most
// size - 1 bytes of the line (its end of line included) into buffer, and
// returns how many (0 at the end of the input). Null: the line is read plain.
inline size_t (*edited_console_line)(const char* prompt, char* buffer, size_t size) = nullptr;

void init_input_stack();
// Bottom level: a command text (named "Menu"), or standard input when null.
void make_bottom_level(const char* text);
// Program arguments shown on the console bottom level (from the second on).
void set_console_arguments(const std::vector<std::string>& args);

// A file name with every "\\" written as "/" (both separate directories).
std::string forward_slashes(std::string name);
// The full path of a file name ("/" and "\\" both separate directories), or
// "" when it cannot be resolved or is longer than path_max_length.
std::string resolve_full_path(const char* name);

// Stack.
void push_input_file();
void enter_input_file();
void open_input_file();
// A level holding a text (a stored command text) above the current one,
// with the current level's arguments; entered by enter_input_file or, without
// any announcement or new variable range, by enter_text_level.
void push_text_level(const char* name, const char* text, size_t length);
void enter_text_level();
// True when the current level has nothing more to give: the next read would
// pop it.
bool input_level_finished();
void pop_input_file();
void pop_all_inputs();
char* pop_finished_inputs();
void check_unexpected_eof();
// Asks that the next push accept a file already open (recurse, goto).
void request_recursion();
// Asks that the next push not add the file to the recent-files list.
void skip_recent_file_once();
// Grows the stack to n + 1 levels (mxproc); levels keep their contents.
void resize_input_stack(int n);
// Number of open instances of the file reopened by recursion.
int input_instance_count();

// Characters.
int refill_and_read();
void refill_line();
void mark_input_eof();
int input_at_end();
// Called at the start of each command: the end-of-input guard counts anew.
void reset_end_of_input_guard();
int input_at_eof();

// Tokens. "Blank" means a character code of 32 or less.
int next_nonblank();
int peek_nonblank();
int expect_char(int c);
void skip_to_char(int c);
int read_word();
int read_to_blank();
int read_name();
void check_name_length(int length);
// Copies the token into the argument area; returns its offset there.
int store_argument();
// Text of an argument offset in the area.
const char* argument_text(int offset);

// Accessors of the current level.
const char* input_arg(int i);
int input_arg_count();
void set_input_has_arguments(int flag);
void add_input_argument(int offset);
int input_is_console();
int input_is_stdin();
const char* input_name();
FILE* input_file();
char* input_cursor();
void set_input_cursor(char* p);
int input_cursor_offset();
const char* input_line();
int input_depth();
int input_line_number();
int input_private_vars();
void set_input_private_vars(int n);
void set_input_macro_state(void* p);
void* outer_macro_state();
void set_input_var_mark(int n);
void raise_input_var_mark(int n);
int from_gui_flag();
InputLevel& current_input_level();
InputLevel& bottom_input_level();

// One-shot and per-error flags of the input stack (cleared by abandon_command).
inline unsigned char eof_expected = 0;        // a macro made the end expected
inline unsigned char silent_pop_request = 0;  // leave a finished file silently
inline unsigned char nexus_resume_flag = 0;   // the NEXUS reader resumes
void clear_input_request_flags();
