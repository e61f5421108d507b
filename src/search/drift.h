// Tree drifting: rounds of perturbation (the tree walked over equally good
// trees, or drifted over trees a little worse, accepted by chance) followed
// by TBR, keeping the best trees.
#pragma once

struct DriftSettings {
  int iterations = 30;
  int numsubs = 60;         // moves accepted in a perturbation phase
  int autoconst = 0;        // every how many iterations the cycle is free (0 = always)
  double findscore = 0;     // stop at a score at or below this (0 = no stop)
  int giveup = 99;          // percent of the clips of a perturbation (0 = all)
  double fitdiff = 1.0;     // largest absolute fit difference of a drift move
  double rfitdiff = 0.2;    // largest relative fit difference of a drift move
  double xfactor = 3.0;     // widens the random acceptance threshold of worse moves
  int equals = 1;           // alternate equal-score and drift perturbations
  int fusefreq = 0;         // fusing every so many iterations (0 = none)
  int fuse_rounds = 3;
  int dumpfuse = 1;
  int flat = 0;             // first iterations that drift with rflat and flatnumsubs
  double rflat = 0.0;
  int flatnumsubs = 60;
  int nopert = 0;           // accept only optimal trees in the perturbation ("wander around")
};
inline DriftSettings drift_settings;
// Set when a wander-mode run found that its island holds a single tree.
inline int drift_island_note = 0;

// Sets the stopping score of drifting and of the ratchet.
void set_stop_scores(double score);

void cmd_drift();
