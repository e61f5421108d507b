// Settings of `lset` that the rest of the program reads.
#pragma once

// 1 while the state priors are user-defined (`lset sprior user`): kept
// character settings then leave the transformation costs alone.
inline int lik_user_priors = 0;
