// Triplet distances between rooted trees on the same taxa: every set of
// three taxa (the terminal both trees are rooted on left out) is resolved by
// each tree into one of its three pairs or left unresolved, and the trees
// are compared triplet by triplet.
#pragma once

// 0: false triplets over the triplets resolved in the two trees; 1: over
// twice the possible triplets; 2: the false-triplet count; 3: the count
// with a differently resolved triplet counted once.
inline int triplet_mode = 0;
// The terminal on which both trees of the pair being compared are rooted.
inline int triplet_root_taxon = 0;

// The counts of one comparison: T grows by 2 per triplet, R by the trees
// that resolve it (2 when both resolve it alike), F by the false resolutions.
struct TripletCounts {
  long long total = 0;
  long long resolved = 0;
  long long false_count = 0;        // a triplet resolved differently counts 2
  long long false_count_once = 0;   // the same counted once
};

// Counts over the taxa x < y < z present in tree_a, other than root_taxon.
TripletCounts count_triplets(const int* tree_a, const int* tree_b, int root_taxon);
// The value of the counts under a mode (0 when nothing is resolved in mode 0
// or there is no triplet in mode 1).
double triplet_value(const TripletCounts& counts, int mode);
// Checks that stored trees i and j have the same taxa and are rooted on the
// same terminal; returns that terminal.
int check_triplet_trees(int i, int j);
// The value of stored trees a and b under triplet_mode.
double triplet_distance(int a, int b);
// Reads "first list [/ second list]" and compares; with print set prints
// one row per tree of the first list. Returns the largest value (0 when no
// pair was compared).
double list_triplet_distances(bool print);
