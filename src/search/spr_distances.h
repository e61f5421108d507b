// SPR distances between stored trees (`sprdiff`): a heuristic count of the
// SPR moves that turn a source tree J into a target tree K, optionally
// weighting each move by how far it goes. The groups the two trees share
// are held fixed, and each node of their strict consensus takes its count
// from the best of several replications with different random seeds.
#pragma once

// Settings kept between commands.
inline int spr_weighted = 0;
inline double spr_constant = 0.1;
inline int spr_noviolations = 0;
// 0 "nopolycount" (distances between the closest binary resolutions),
// 1 "polycount" (moves that resolve or collapse nodes count), 2 "halvepoly"
// (those count one half each).
inline int spr_polymode = 0;
inline int spr_alternate = 1;

// What the last estimate found besides its result.
struct SprDistanceReport {
  bool source_polytomies = false;
  int unweighted_moves = 0;  // of the best result (resolving moves included)
  int resolving_moves = 0;
};
inline SprDistanceReport spr_report;

// The estimate from stored tree j to stored tree k with n replications and
// s passes of stratification; show prints every move. 0 when j equals k.
double spr_distance(bool show, int j, int k, int n, int s);
void cmd_sprdiff();
