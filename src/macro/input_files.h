// Macro input files: `hifile` opens a few text files for reading, makes one
// the active file and moves its reading position; the "hif" expression
// functions read from the file chosen by select_hifile.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

inline int hif_max = 5;
// Set by `hifile [`: the number readers also consume the byte that ended
// the number.
inline int hif_eat_terminator = 0;

// The records are made when macros go on and closed when they go off or an
// error stops a command.
void open_hifile_table();
void close_all_hifiles();
// The file named in "[NAME]" next in the input, else the active one.
std::FILE* select_hifile();
// Reads a byte of the chosen file, counting line feeds; EOF at the end.
int read_hif_byte();
void unread_hif_byte(int c);
int hif_line_count();
// The next blank-delimited word of the active file (the "$hifstring"
// conversion); empty at its end. A word longer than longest stops with
// "String too long, can't convert it".
std::string next_hif_word(size_t longest);
