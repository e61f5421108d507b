// The `bbreak` command: branch swapping of the stored trees, and the swap
// settings every search reads.
#pragma once
// skipspr, preproc and the TBR move limit live in swap_settings, which
// `mult` reads too.
#include "search/swap_hooks.h"

// The other swap settings.
struct SwapOptions {
  int tbr = 1;            // 1 swaps with TBR, 0 with SPR
  int mulpars = 1;        // keep multiple most parsimonious trees
  int fillonly = 0;       // stop swapping further trees once the buffer is full
  int safe = 0;           // restore clipped clades the slow, safe way
  int stratswap = 0;      // clear the stored landmark position first
  int randclip = 0;       // random clipping sequence
  int inters = 0;         // node clusters keep intersections too
  int inters_variant = 0; // 1 sorts the screening words
  int wide_request = 0;   // request for 64 bits (always reset)
  int progress_override = 0;  // clips between two progress reports (0: default)
};
inline SwapOptions swap_options;
// The last tree slot reached by the last `bbreak` (the value of `cutswap`).
inline int cutswap = 0;

void cmd_bbreak();
