// The clustering information distance of two trees on the same taxa: the
// splits of one tree are matched one to one with the splits of the other so
// that their summed mutual information is largest (a linear assignment,
// solved exactly by the Jonker-Volgenant shortest augmenting path method on
// 64-bit integer costs), and the distance is the split information the two
// trees do not share, normalised to lie between 0 and 1.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Set: the denominator is the information of two pectinate trees on as many
// taxa; clear: the summed information of the two trees.
inline int cid_normalise_pectinate = 0;

// Mutual information in bits, stored as trunc(-information_scale x bits).
inline constexpr double information_scale = 100000000.0;
// Entries of the rows and columns that square the cost matrix.
inline constexpr int64_t dummy_assignment_cost = 10000000000LL;

// The splits of a tree as rows of 32-bit words over the taxa (bit t % 32 of
// word t / 32), one per internal node other than the root whose clade holds
// at least 1 and at most n - 2 of the taxa in the mask; of two children of
// the root that split the taxa alike only the first.
struct SplitSet {
  int words = 0;
  int count = 0;
  std::vector<uint32_t> rows;  // count x words
  const uint32_t* row(int i) const { return rows.data() + size_t(i) * size_t(words); }
};
SplitSet tree_splits(const int* tree, const std::vector<uint32_t>& mask, int n);

// Entropy in bits of a split with a of the n taxa on one side.
float split_entropy(int a, int n);
// The summed entropies of the splits (each side counted within the mask).
float split_entropy_sum(const SplitSet& splits, int n);
// Twice the summed entropies of the splits of a pectinate tree on n taxa.
float pectinate_entropy(int n);
// One term of the mutual information of two splits: c taxa in a cell whose
// sides hold r and s of the n taxa.
float split_mutual_information(int both, int size_x, int size_y, int n);

// Solves the square assignment of size x size costs (row-major) for the
// smallest total; fills the assignments both ways and the potentials and
// returns the total cost.
int64_t solve_assignment(int size, const int64_t* costs, int* row_of_column, int* column_of_row,
                         int64_t* row_potentials, int64_t* column_potentials);
// The assigned costs of the real rows and columns, in bits (divided by
// -information_scale).
double matched_information(const int* column_of_row, int rows, int columns, const int64_t* costs, int size);

// The normalised distance of two trees over the taxa of the mask (n of them).
double cid_pair(const int* tree_a, const int* tree_b, const std::vector<uint32_t>& mask, int n);
// The taxa present in both stored trees as a mask; a taxon present in only
// one of them stops with "Cluster Info Dist needs identical taxon sets".
std::vector<uint32_t> cid_taxon_mask(const int* tree_a, const int* tree_b, int* n);
// The comparison of tcomp "@": "first list [/ second list]"; one row per
// tree of the first list, the distance to every tree of the second.
void list_cid_to_trees();
// The expression form: the frame of the tree-list comparisons without a
// taxon list; the smallest distance over the pairs (1000.0 when none).
double list_cid_distances();
