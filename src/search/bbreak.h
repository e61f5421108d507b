// The `bbreak` command: branch swapping of the stored trees, and the swap
// settings every search reads.
#pragma once
// The swap settings (every search reads them: `mult` reads skipspr and
// preproc, the swappers the others).
struct SwapSettings {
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
  int skipspr = 1;         // no SPR pre-pass when one tree is kept per replication
  int preproc = 0;         // preprocessing of the TBR swappers (2 = in use)
  int tbr_move_limit = 0;  // TBR moves limited to this many nodes (0 = none)

  bool operator==(const SwapSettings&) const = default;
};
inline SwapSettings swap_settings;
// The last tree slot reached by the last `bbreak` (the value of `cutswap`).
inline int cutswap = 0;

void cmd_bbreak();
