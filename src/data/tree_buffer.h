// The tree buffer: the tree vectors, their slot records, the hash chains of
// the duplicate test, the tree-group rows and the selection arrays, laid out
// in the arena beneath the data set's loaded-data lock; its growth, the slot
// reserving of new trees and the tree vault.
//
// The buffer itself (tree_buffer, tree_groups, tree_group_names,
// tree_groups_defined) is declared with the data set, its counts (ntrees,
// maxtrees) with the data set's sizes in interp/data_sizes.h.
//
// Layout that resize_tree_buffer relies on: the loaded-data layer is the
// memory between the low marks of the lock just below data_loaded_lock
// (data_lock) and of data_loaded_lock; its first allocation is tree_buffer,
// made by ram_rows (row vector, then one block of rows); the rest of the
// layer (slot records, hash heads, group rows, taxon and character groups,
// scope arrays, the closest-name table) is made anew by every resize. The
// names layer (char_names_lock) and the constraint layer (constraint_lock)
// directly above it are moved with it; the layers above those are released.
#pragma once
#include <cstddef>
#include <cstdint>

// One record per tree slot, record i belonging to slot i.
struct TreeSlotRecord {
  double score = 0.0;                // as last computed by a search or filter
  int* tree = nullptr;               // the slot's row of tree_buffer
  TreeSlotRecord* next = nullptr;    // next record of the same hash chain
  TreeSlotRecord* previous = nullptr;
  uint32_t checksum = 0;             // XOR checksum in canonical numbering
  uint32_t hash = 0;                 // 0..127; 255 = to be discarded
};
inline TreeSlotRecord* tree_slot_records = nullptr;
// 128 chain heads; only their next fields are used.
inline constexpr int tree_hash_size = 128;
inline TreeSlotRecord* tree_hash_table = nullptr;

// Set to 1 by every command that rewrites stored trees; the tree view reads
// and clears it.
inline int tree_changed = 0;

// Automatic tree groups: while tree_group_auto is on, each named set of new
// trees gets the group tree_group_next, which then moves on (wrapping to 0
// after the last group).
inline unsigned char tree_group_auto = 1;
inline int tree_group_next = 0;

// What the layers above the model do when resize_tree_buffer gives up the
// search layers, in this order (each slot filled by its layer at start-up):
enum SearchLayerRelease : int {
  release_packed_weights,    // the weights that the search packing multiplied go back
  release_landmark_threads,  // the landmark workers stop
  search_layer_release_count
};
inline void (*search_layer_release[search_layer_release_count])() = {};
// Called after every new layout of the buffer (the shell's batch dimensions
// follow maxtrees).
inline void (*after_tree_layout)() = nullptr;

// Lays the tree buffer out again for n trees (at least 1), keeping the
// stored trees (all of them when n is not smaller than ntrees, else the
// first n), their group rows, the taxon and character groups, the names
// and the constraint definitions; releases the optimisation and search
// layers. Sets maxtrees to n and ntrees to min(ntrees, n).
//  mode 0: silent; returns 0 without changing anything when the arena is
//          short (readers and generators that grow the buffer in steps);
//  mode 1: stops with "Cannot make tree space for" n "trees" when short;
//          reports "Space for" n "trees in memory";
//  mode 2: as mode 1 without the report (hold N/V, before the vault is set).
// A set vault stops it with "Cannot increase tree-space when tree-vault is
// set". While resampling or a sectorial search level runs (outside stored
// search commands) it does nothing and returns 0. Without data loaded it only
// sets maxtrees (the capacity the next data set starts with) and returns 1.
// Returns 1 when the buffer was laid out anew, 0 when it was left as it was.
// Like every release of an arena lock it gives back the temporary memory
// of the running command (both ends of the arena): callers keep no arena
// temporaries across it (nor across append_tree, which may call it).
int resize_tree_buffer(int n, int mode);
// The most trees the buffer could hold once grown into the free arena (by
// the estimate resize_tree_buffer checks); maxtrees where it cannot grow.
long long tree_buffer_reach();

// Makes slot ntrees ready for a new tree and increases ntrees; the caller
// writes the vector into tree_buffer[ntrees - 1] (or wrote it into
// tree_buffer[ntrees] before the call: growing keeps every row's contents).
// When the buffer is full: with allow_growth, maxtrees goes to the next
// multiple of 10 with the warning "To store a new tree, maxtrees will be
// increased to %i"; when that fails or growth is not allowed, "No space to
// store new trees (increase maxtrees)". The new tree's group bits are
// cleared; with a group name and tree_group_auto on, the tree becomes the
// only member of the group tree_group_next, which is named group_name.
// Returns the slot number of the new tree.
int append_tree(const char* group_name, int allow_growth);
// Before a file's reader stores count more trees: a buffer too small grows
// (by 100 trees at least; a file holds as many trees as its writer kept),
// or, when memory is short, the read stops saying how to get more.
void room_for_read_trees(long long count);
// With tree_group_auto on, names the group tree_group_next and makes trees
// first to end - 1 its only members (their other bits cleared).
void fill_auto_tree_group(const char* name, int first, int end);
// Copies the tree (its first tree[ntax] entries) into slot ntrees, clears
// the slot's group bits and increases ntrees; the caller guarantees room.
void append_tree_raw(const int* tree);
// Slot t; t at or above ntrees stops with "Tree-buffer has" ntrees "trees".
int* get_tree(long long t);

// Services of the commands on stored trees.
// Keeps, in order, the trees whose flag is above 0 (vectors and group rows);
// zeroes the group rows freed; returns the number kept (the new ntrees).
int keep_chosen_trees(const signed char* flags);
// Moves stored tree from into slot to (from > to): its vector, its score,
// hash and checksum, and its group row; slot from is left to be dropped.
void move_tree_slot(int from, int to);
// Drops the stored trees from slot first on (their group rows zeroed).
void drop_stored_trees_from(int first);
// Points slot i at row i of the tree block again (with the group rows
// following their trees) and every slot record at its row.
void restore_tree_order();
// Puts the stored trees in a random order drawn with the given seed.
void shuffle_tree_order(int seed);
// 1 + the lengths of the decimal indices i < count whose flag is non-zero,
// each plus one (the separators and the terminating NUL).
size_t number_list_length(const signed char* flags, int count);
// The indices whose flag is non-zero as "0,2,10" into out (NUL-terminated);
// returns the end.
char* number_list_text(const signed char* flags, int count, char* out);
// ram_alloc(n) after checking the free arena: "Not enough RAM" (with the
// taxon-name pointers restored first) when short.
void* alloc_checked(size_t n);

// The tree vault: the first vault_size rows of the tree block, kept apart
// from the visible buffer while a vault is set by hold N/V. Its size (0
// when none) and the group rows of its trees, laid out like tree_groups:
inline int tree_vault_size = 0;
inline uint32_t** vault_tree_groups = nullptr;
struct TreeVault {
  int vault_on = 0;     // 1 while a vault is set
  int vault_size = 0;   // V
  int vault_count = 0;  // trees now in the vault (slots 0 .. vault_count - 1)
  int** vault_rows = nullptr;                    // row vector of the whole block
  uint32_t** vault_group_rows = nullptr;         // group rows of the whole block
  TreeSlotRecord* saved_records = nullptr;       // start of the record array
};
inline TreeVault tree_vault;
// True while a vault is set (the data set's discarding clears tree_vault_size).
bool vault_set();
void set_tree_vault(int new_maxtrees, int v);
void clear_tree_vault();
void vault_store(int v, int t);
void vault_fetch(int v, int t);

