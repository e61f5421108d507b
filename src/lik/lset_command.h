// Pieces of `lset` that read their own arguments.
#pragma once

// `lset passes [I [E]]`.
void set_in_out_passes();
// After `sprior user`: -1 after listing the user priors, 0 when no
// character followed, 1 when at least one character's priors were read.
int read_user_priors();
