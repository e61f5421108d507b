// Character, state and block names: the `cnames` command (definitions,
// listings, the saved command text, renaming, default names, undefining,
// the "Char. names" switch and the conversion of NEXUS state labels).
//
// The names themselves (char_names, state_names, block_names and the
// show_char_names switch) are declared with the data set. They live in the
// arena layer under char_names_lock, right above the loaded-data layer;
// block names that came with the matrix stay in the data layer.
#pragma once
#include <string>
#include <vector>

// Low-end arena position just after the names, recorded every time the
// names are locked; the tree-buffer routines read it.
inline unsigned char* names_end_mark = nullptr;

// Handler of `cnames`; the data-set comparison and the merging of data
// files also call it with the input positioned after the word "cnames".
void cmd_cnames();

// Number of state-name slots of character c: max_states, or the point
// count of a landmark character's configuration.
int state_name_slots(int c);

// Writes character c's entry of a cnames text ("{" number " " name, its
// state names, ";"), printing `number` as its number; nothing when the
// character has no name.
void write_char_names_entry(int c, int number);

// Writes the names as a cnames command text: mode '*' every named character
// with its own number and the block names; mode '!' the active characters
// only, numbered by their position among the active characters, and no
// block names. The caller has already consumed its mode character.
// "No names to save" when no names are defined.
void save_char_names(int mode);

// Lists one character's name and state names.
void list_char_names(int c);

// Gives character c the name words[0] and its states 0, 1, ... the names
// that follow (states without a word lose their names); every other
// character keeps its names. The names are laid out anew in the arena.
void rename_char_and_states(int c, const std::vector<std::string>& words);
