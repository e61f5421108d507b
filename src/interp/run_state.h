// What runs now, as the interpreter's error recovery, timers and progress
// meters need to know it. The layers that run these things set them; the
// state sits here, below them all, so that the interpreter reads it without
// reaching up.
#pragma once

// The macro language is on (`macro =`).
inline unsigned char macros_on = 0;
// The menu action being run or recorded has a scope of taxa, characters or
// trees (the shell's selections).
inline int menu_scope = 0;
// The shell's selections of taxa, characters and trees that a scoped menu
// action acts on (null: none).
inline int* scope_taxa = nullptr;
inline int* scope_chars = nullptr;
inline int* scope_trees = nullptr;
// The exit status of `return`, and the value that commands reporting a change
// leave for the scripts (the expression function exstatus).
inline double exstatus = 0.0;
// While set, the macro reader returns quotes unchanged (the matrix reader
// sets it around a title).
inline int macro_literal_quotes = 0;
// The command text running was typed at the shell's command line (set by
// the shell): its errors are not said to come from the menus.
inline int typed_command_running = 0;
// A menu action leaves the display where it is (set by the shell).
inline unsigned char keep_view = 0;
// The end mark of a batch of menu actions replayed from a command file.
inline constexpr int batch_end_mark = 5;
// 1 from the end of prepare_search until reset_search_state: a time-out or a
// user interrupt then stops the search softly, keeping its trees.
inline int search_running = 0;
// The running search shows the plain progress meter.
inline int search_progress_meter = 0;
// Non-zero while the command `progress` shows its own progress bar.
inline int macro_progress_on = 0;
// Depth of sectorial searches in progress (0 outside sectors).
inline int seclevel = 0;
inline int sector_stop_flag = 0;
// Set while complex reconstructions are iterated.
inline int iterating_reconstructions = 0;
// Set by `maketable +`: the tables that commands print go into a user array
// instead of the display, through the macro language's two copy routines.
inline int tables_to_arrays = 0;
// Lock tags of the tree optimisation and of the search packing.
inline int opt_lock = 0;
inline int search_lock = 0;
