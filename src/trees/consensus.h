// Consensus builders on the group table (majority rule, frequency
// differences, combinable components, the groups of one tree that another
// lacks), the low-memory strict and majority-rule algorithms, the reader of
// a reference tree or cut, and the checks of temporary collapsing.
#pragma once

// Reads an optional "[J]" / "(J)" reference tree or "=N" cut into *cut;
// returns the tree number, or -1.
int parse_reference_or_threshold(int* cut);

// Each writes a parent vector into out and one int per node into values.
// Majority rule and frequency differences read consensus_ref_tree and
// consensus_threshold.
void make_majority_consensus(int** trees, int* out, int n, const signed char* selection, signed char* excluded,
                             int* values);
void make_freqdif_consensus(int** trees, int* out, int n, const signed char* selection, signed char* excluded,
                            int* values);
void make_comcomp_consensus(int** trees, int* out, int n, const signed char* selection, signed char* excluded,
                            int* values);
// Every group's count loses the highest count of a group that conflicts
// with it (stored in group_conflict_max). n = number of trees.
void find_conflicting_groups(int n);
// The groups of tree a that tree b lacks, as a tree; marks receives 1 for a
// group that conflicts with b, 2 for one compatible with b.
void groups_absent_from_tree(int a, int b, int* out, signed char* excluded, int* marks);

// mode 1: packed numbering; 2: the exclusion array is used unchanged; 0:
// exclusions are prepared as by the group table.
void lowmem_strict_consensus(int** trees, int* out, int n, const signed char* selection, signed char* excluded,
                             int mode);
void lowmem_majority_consensus(int** trees, int* out, int n, const signed char* selection, signed char* excluded,
                               int* values);
// Bits kept of the clade fingerprints of the low-memory majority rule (64
// in use; tests lower it to force collisions on the exact check).
inline int consensus_fingerprint_bits = 64;
// Distinct groups counted and bytes held by the last low-memory majority
// build (read by the benchmark).
inline long long lowmem_majority_groups = 0;
inline long long lowmem_majority_bytes = 0;

// Temporary collapsing: notes and preparations before a computation that
// collapses trees on the fly (swap_ok: SPR/TBR collapsing is possible).
void prepare_temp_collapsing(int swap_ok, const char* purpose);
int refuse_collapse_rule4();
void drop_temp_collapsing(const char* purpose);
void set_consensus_reference(int tree, int percent);

// The expressions freqlist (majority-rule frequencies) and freqdlist
// (frequency differences): read the options of majority / freqdifs, store
// one percentage per node slot into the result target (terminals 0, the
// root 100); listsize becomes the number of nodes of the result, and the
// value is the target cell's (a list's first value).
double list_group_frequencies(bool differences);
