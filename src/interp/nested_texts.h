// Nested runs of stored command texts: a text pushed as a pseudo input
// level and read by a command loop of its own, so that the outer command
// stays the running command of the main loop.
#pragma once

// A stored text ends at a byte 1; it holds at most this many characters.
inline constexpr int stored_text_limit = 4127;
inline constexpr int text_commands_limit = 4111;

// Counts levels entered while a nested text runs; -1 ends the input.
inline int nested_text_depth = 0;
// 2 while a stored text runs (0 otherwise); errors and user stops clear it.
inline int nested_analysis = 0;

// The texts of the macro iterators, by iteration depth; the first byte may
// give the kind (2 tree travelling, 3 combinations).
inline constexpr int max_iterator_depth = 32;
inline const char* iterator_texts[max_iterator_depth] = {};
inline int iterator_depth = 0;
// Set by `endswap`: the current iteration of a rearrangement iterator ends.
inline int endswap_requested = 0;
// Set by "skipdes" inside a tree-travelling text.
inline int skip_descendants = 0;
// Set when a kill word (killrecs, killtrav, killcomb) ends a stored text:
// the iterator that ran it stops; it clears the flag.
inline int iteration_killed = 0;

// kind: 1 tree travelling, 2 reconstructions, 3 combinations.
void run_stored_commands(int kind);
void run_search_commands(const char* text);
void run_sector_commands(const char* text);
void run_resample_commands(const char* text);
void run_dcomp_commands(const char* text);
// Pushes the text for the main loop to read after the calling command.
void run_text_commands(const char* text);
