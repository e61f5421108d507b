// Kept character settings: `ckeep` stores the settings of every character in
// kept_char_records, and `ccode !` (or the active-block dialog) brings them
// back. Every read of a matrix keeps the settings it starts with.
#pragma once

// Handler of `ckeep`; also called by the matrix builders after a matrix is
// read.
void cmd_ckeep();
// Copies the kept settings back and recomputes the min-max steps.
void restore_char_settings();
