// The macro reader: while macros are on every parser reads through it. It
// expands quoted variable references, "$" conversions, "%" arguments and "#"
// loop values as the text is read, skips comments, and replays loop bodies.
#pragma once
// subst_suspended and FlagRaise are in interp/macro_reading.h.
#include "interp/macro_reading.h"

inline constexpr int conversion_buffer_size = 8500;
// Long ranges are written in pieces of about this many characters.
inline constexpr int conversion_piece_size = 8350;

// Suspension counters (0 normally).
inline int raw_dollar = 0;          // "$" is not expanded
inline int loop_values_frozen = 0;  // "#" is not expanded
inline int reading_loop_name = 0;
inline int literal_dollar_once = 0;
// Set by `set +`: every "$" conversion gets a blank appended.
inline int add_blank_to_strings = 0;
// 0 none, 1 inside a section called with "@@", 2 while a call is set up.
inline int section_call_state = 0;

int macro_read_char();
void macro_unread_char();
int read_raw_char();
void install_macro_reader();
void remove_macro_reader();
// Forgets any conversion text and reads the input level's line again.
void reset_macro_reader();

// Holds every substitution off while a text is copied or skipped.
struct RawReading {
  FlagRaise quotes{subst_suspended};
  FlagRaise dollars{raw_dollar};
  FlagRaise loop_values{loop_values_frozen};
};
