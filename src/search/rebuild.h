// Rebuilding: cycles of clipping a random set of clades off a tree and
// adding them back one by one, each at its cheapest branch (as in a Wagner
// build), then swapping the result with TBR; the best trees found are kept.
#pragma once

struct RebuildSettings {
  int cycles = 4000;
  int pclip = 20;     // percent of the taxa to clip (0-50)
  int psize = 10;     // largest clade to clip, percent of the taxa (0-100)
  int size = 1;       // largest clade to clip in taxa (0 = use psize)
  int clip_min = 0;   // number of clades to clip as a range (max 0 = use pclip)
  int clip_max = 0;
  int ancfirst = 1;   // clipped ancestors re-inserted before their clipped members
  int sample = 50;    // trees used for hybridization
  int reset = 500;    // cycles without a matching score before going back to the best tree (0 = never)
  double reset_excess = 5.0;  // a cycle within this of the best score matches
  int hybrid = 6;     // rounds of hybridization (0 = none)
  int keep = 0;       // keep every tree found
  int dump = 1;       // between rounds keep only a random tenth of the sample
  double findscore = 0.0;  // stop at a score at or below this (0 = no stop)

  bool operator==(const RebuildSettings&) const = default;
};
inline RebuildSettings rebuild_settings;

// The number of clades one cycle clips from a tree of taxa terminals (the
// settings' range, or a share of the taxa shifted at random), at most
// half of them.
int clades_to_clip(int taxa);

// One cycle on tree (the working tree, search numbering): clips the clades,
// adds them back and swaps the result with TBR; returns its score, or
// no_score when a stop was asked while the clades were being added (the
// tree then lacks them: the caller must not keep it). Refused under
// constraints.
double rebuild_tree(int* tree);

// The rebuilding driver, the cycles of a run on tree: trees within subopt
// of the best score are stored from slot ntrees on (with keep, every tree
// while there is room, the worst giving way to a better one when the
// buffer is full). With the hybrid setting, each of that many rounds runs
// the cycles keeping up to sample trees, then hybridizes them and goes on
// from one of the best. Returns the best score; tree is left holding the
// best tree found. cycles_done receives the cycles completed,
// rebuild_hybrid_rounds the rounds of hybridization.
double hybridize_rebuilt_trees(int* tree, int cycles, double findscore, int* cycles_done);
inline int rebuild_hybrid_rounds = 0;

void cmd_rebuild();
