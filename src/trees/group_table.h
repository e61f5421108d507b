// The group table of consensus and tree comparison: the distinct groups
// (the included taxa below an internal node) of a set of stored trees, how
// many trees hold each of them, and the conversion of a selection of
// groups back into a tree. The strict consensus is built here; the other
// builders (consensus.h) fill the same table.
//
// A group is a row of W = (ntax + 31) / 32 words plus a check word (the
// exclusive-or of the W words); taxon t is bit t % 32 of word t / 32.
#pragma once
#include "data/auto_save.h"
#include "engine/node_keep_marks.h"
#include <cstddef>
#include <cstdint>
#include <vector>

struct GroupRecord {
  int size = 0;         // included taxa in the group
  int count = 0;        // scanned trees that hold the group (kept, not collapsed)
  unsigned counted = 0; // the scan serial of the tree that last counted it
  int first_word = 0;   // first non-zero word of the row (W when none)
  int last_word = 0;    // last non-zero word of the row (0 when none)
};

struct GroupTable {
  int words = 0;
  uint32_t** node_bitsets = nullptr;  // one row of W + 1 words per node slot
  int* node_sizes = nullptr;          // included taxa below each node
  int* scanned_tree = nullptr;
  int scanned_nodes = 0;
  uint32_t** group_bitsets = nullptr;
  GroupRecord* group_records = nullptr;
  int group_count = 0;
  int group_capacity = 0;
  // While scanning the smallest count a group needs to be matched; when
  // converting to a tree the smallest count of a group that is output.
  int min_count = 0;
  int included_taxa = 0;
  unsigned char no_new_groups = 0;
  unsigned char taxa_excluded = 0;
  // Work data of the builders that compare groups with each other.
  int* group_conflict_max = nullptr;  // one per group
  int fd_reference_mode = 0;
};
inline GroupTable group_table;

// node_keep_marks (engine/node_keep_marks.h), per node slot: 1 when the
// node of the tree being read stays, 0 when the current collapse rule
// removes it. Filled before every tree is matched.
// Makes node_keep_marks hold node_slots + 1 entries (all 1 when fresh).
void ensure_keep_marks();

// Consensus settings kept between commands.
inline int lowmem_consensus = 1;
inline unsigned char lowmem_note_shown = 0;
inline int majority_threshold = 50;
inline int freqdif_threshold = 0;
inline int consensus_ref_tree = -1;
inline int consensus_threshold = 50;
inline unsigned char freq_table_output = 0;
inline int consensus_quiet = 0;
inline int absent_groups_filter = 0;
inline double lastsupp = 0.0;

// The strict consensus of the selected trees among the first n (selection
// null = all; excluded null or one byte per taxon, above 0 excludes) into
// out. packed: the trees are in the search's packed numbering.
void make_strict_consensus(int** trees, int* out, int n, const signed char* selection, signed char* excluded,
                           int packed);
// Matches group_table.scanned_tree against the table.
void scan_tree_groups(const signed char* excluded);
// Rows and sizes of the nodes of the scanned tree (terminal rows stay).
void compute_node_bitsets(int root);
void init_terminal_bitsets(const signed char* excluded);
// Prepares the exclusion array (taxa missing from selected trees when
// unshared taxa are ignored) and included_taxa; too few taxa stops.
void read_consensus_exclusions(const signed char* selection, signed char* excluded, int** trees, int n);
// True when ignoring unshared taxa drops a taxon missing from some selected
// tree (the low-memory majority rule cannot drop taxa).
bool unshared_taxa_excluded(const signed char* selection, int** trees, int n);
// The tree of the groups whose count reaches min_count; counts (null or
// one int per node slot) receives each node's group count.
void groups_to_tree(int* out, int* counts, const signed char* excluded);
// The same with one double per group; a group qualifies when its value is
// at least threshold.
void groups_to_tree_real(int* out, const double* values, double threshold, double* node_values,
                         const signed char* excluded);
// Room for one more stored tree.
void ensure_tree_room();
// 1 when the bit-set algorithms fit in the free arena.
int fast_consensus_fits();
int count_ones(const signed char* bytes, int n);
void fill_ints(int* values, int n, int value);

// A fresh table: node rows for every node slot and room for capacity
// groups. The caller releases the arena to its own marks afterwards.
void alloc_group_table(int capacity);
// The tree count of the selected trees among the first n.
int count_selected(const signed char* selection, int n);
inline bool tree_selected(const signed char* selection, int i) { return !selection || selection[i] > 0; }
// Fills node_keep_marks for the tree with the current collapse routine
// when temporary collapsing is on, else with all 1.
void mark_kept_nodes(int* tree, const signed char* excluded);

// Puts back ntax and node_slots after a build that used the packed count.
class PackedCountGuard {
 public:
  PackedCountGuard();
  ~PackedCountGuard();
  PackedCountGuard(const PackedCountGuard&) = delete;
  PackedCountGuard& operator=(const PackedCountGuard&) = delete;
  // Switches to the packed taxon count when the trees are packed and the
  // rule collapses by swapping.
  void use_packed_count(int packed);

 private:
  int ntax_;
  int slots_;
  int slots_less_one_;
  // An auto-save from a progress poll meanwhile writes with the counts of
  // the whole data set.
  AutoSaveWholeTrees auto_save_counts_;
};

