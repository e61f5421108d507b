// The group matrix of a tree: every group of a reference tree coded as a
// two-state character (1 inside the group, 0 outside), and the length of
// another tree on that matrix, scored bit-parallel over the groups. From
// the length, the number of groups and the sum of the groups' largest
// possible steps follows a retention-index-like coefficient of fit.
#pragma once
#include <cstdint>
#include <vector>

struct GroupMatrix {
  int ngroups = 0;
  int words = 0;  // 64-bit words per terminal row
  // Per terminal, the groups for which it may be 0 and may be 1 (absent or
  // excluded terminals may be either).
  std::vector<uint64_t> may_be_zero, may_be_one;
  double group_max_sum = 0.0;
  double last_length = 0.0;
};
inline GroupMatrix group_matrix;

// Codes the groups of tree (full numbering); excluded (null, or one byte per
// taxon, above 0 excludes) taxa read as either state. A node holding the
// same included taxa as its parent, one holding none, and the root give no
// group.
void build_group_matrix(const int* tree, const signed char* excluded);
// The length of tree on the matrix built last: per group its Fitch steps,
// one more when the root may not be 0 (the all-0 ancestor), at least 1.
double group_matrix_tree_length(const int* tree);
// The length of the tree scored last.
double group_matrix_length();
// (max - L) / (max - groups) for tree on the matrix built last; also writes
// "Integer conversion: max, groups, L" into message_buffer. 1.0 when the
// matrix has no room for extra steps (no groups).
double score_with_group_matrix(const int* tree);
// ((Ma + Mb) - (La + Lb)) / ((Ma + Mb) - (Ga + Gb)): each tree scored on
// the other's matrix. 1.0 when neither tree has a group.
double group_matrix_distance(const int* tree_a, const int* tree_b, const signed char* excluded);
// Set by the symmetric coefficient with pectinate maxima: the maximum of
// tree a's matrix comes from a pectinate tree of as many taxa.
inline int mrp_taxa_max = 0;
