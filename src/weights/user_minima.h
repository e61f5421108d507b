// User minima of steps, user maximum states and ancestral states of
// characters (`usminmax`, `ancstates`). The values live in the character
// records (user_min_steps, user_max_state, outgroup_ancestral).
#pragma once

// The user maximum states of Sankoff characters are in force (0 at start and
// after every reading of data).
inline unsigned char user_max_applied = 0;

// Handlers.
void cmd_usminmax();
void cmd_ancstates();

// The listing of ancstates; mode '-' skips inactive characters.
void list_ancstates(int mode);
