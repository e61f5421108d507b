// Robinson-Foulds distances: the share of the groups (rooted) or splits
// (unrooted) found in one tree but not in the other. Every tree is turned
// once into a sorted set of 128-bit split fingerprints, so that comparing
// a pair is a merge of two sorted arrays, not a walk of both trees.
#pragma once
#include <cstdint>
#include <vector>

// The fingerprint of a set of taxa: the exclusive-or of fixed random
// 128-bit keys of its members (a false match of two different sets has a
// chance of about 2^-128 per pair of sets).
struct SplitFingerprint {
  uint64_t high = 0, low = 0;
  friend bool operator==(const SplitFingerprint&, const SplitFingerprint&) = default;
  friend auto operator<=>(const SplitFingerprint&, const SplitFingerprint&) = default;
};

// The groups of one tree over the kept taxa: present in the tree and not
// dropped. Unrooted, each split is stored as the smaller fingerprint of its
// two sides, and splits with fewer than two taxa on a side are left out;
// rooted, every group of two to n - 1 taxa.
struct TreeSplits {
  std::vector<SplitFingerprint> splits;  // sorted, no repeats
  int taxa = 0;                          // kept taxa
};

// drop: null or one byte per taxon, above 0 dropped.
TreeSplits tree_splits(const int* tree, const signed char* drop, bool rooted);
// Splits of one set missing from the other, both ways.
int count_split_differences(const TreeSplits& a, const TreeSplits& b);
// The distance of two split sets over the same n taxa: the differences
// over 2n - 4 (rooted) or 2n - 6 (unrooted), or rescaled over the groups
// the two trees have; 1.0 when that is 0 (two bushes rescaled), 0.0 when
// there are fewer than 4 taxa (3 rooted).
double rf_from_splits(const TreeSplits& a, const TreeSplits& b, bool rooted, bool rescaled);

// The distance of one pair of trees (parent vectors). Taxa in excluded
// (null or one byte per taxon) and taxa present in only one tree are left
// out; the latter with the warning that the trees must have the same taxa.
// Unrooted, the outgroup must be in both trees and not excluded.
double rf_distance(const int* tree_a, const int* tree_b, const signed char* excluded, bool rooted, bool rescaled);

// tcomp "<", "<<", ">", ">>" and the expressions rfdist, rrfdist, rfdistp,
// rrfdistp: reads the tree lists and the excluded taxa. print set: prints
// the table and returns 0; clear: the smallest distance (1000.0 when no
// pair was compared).
double list_rf_distances(bool print, bool rooted, bool rescaled);
