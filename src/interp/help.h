// Help on commands: the help command, the help of a command after "?", the
// listings by topic and the switch of closest-name matching.
#pragma once
#include <initializer_list>

struct CommandEntry;

// The help text of one keyword: its lines in order (each printed by
// print_help_line).
struct HelpText {
  const char* keyword;
  std::initializer_list<const char*> lines;
};
// The text of a keyword, found by exact, case-sensitive comparison of the
// whole keyword; null when the keyword has no text.
const HelpText* find_help_text(const char* keyword);
// Every text, in command-table order.
const HelpText* help_texts_begin();
const HelpText* help_texts_end();

// Prints the help of current_command: a line end, the keyword in capitals
// on a line of its own, then its text. The caller ends the line.
void print_command_help();
// The same for a table entry (sets current_command to its keyword).
void print_command_help(const CommandEntry& entry);
// Four blanks, the text, one blank, end of line.
void print_help_line(const char* text);
// Reads command words until ";" and prints the help of every command that
// each word begins.
void help_mode();
// Reads topic words up to "]" and lists the commands that have all of them.
void help_by_topic();
void print_topic_heading(int first);
// Copies the name of the top input level (at most 260 bytes with the
// terminator) into buffer.
void copy_input_name(char* buffer);
