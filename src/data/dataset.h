// The one data set in memory: counts, the matrix, character records, names,
// groups, blocks, the tree buffer and the shared work arrays. Every array
// lives in the arena: the matrix and the per-data-set arrays under data_lock,
// the tree buffer and groups under data_loaded_lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>

#include "interp/data_sizes.h"
#include "interp/node_arrays.h"
#include "interp/settings.h"

// One per character. Field order follows the record's stored layout; the
// words without a role of their own keep their defaults.
struct CharRecord {
  uint32_t observed_states = 1000000;  // union of the states of the considered terminals
  uint32_t shared_states = 0;          // states seen in two or more terminals
  uint32_t reserved_a = 1;
  int32_t max_steps = 0;  // maximum possible steps
  int32_t has_polymorphism = 0;
  int32_t min_steps = 0;  // minimum possible steps
  uint32_t weight = 1;    // 1 to 1000
  uint32_t reserved_b = 0;
  int32_t steps = 0;     // on the last tree scored character by character
  double fit = 0.0;      // h/(k+h) on that tree under implied weighting
  double continuous_score = 0.0;
  double cont_min_steps = 0.0;  // continuous characters, in their units
  double cont_max_steps = 0.0;
  uint32_t nstates = 0;      // highest observed state + 1
  uint32_t nstates_all = 0;  // highest state in any terminal + 1
  unsigned char char_type = 0;  // 1 numeric, 2 DNA, 4 protein, 8 continuous, 16 landmark
  unsigned char is_continuous = 0;
  unsigned char active = 1;
  unsigned char additive = 0;
  unsigned char sankoff = 0;
  unsigned char outgroup_ancestral = 0;  // setting byte, kept by ckeep
  unsigned char costs_form_tree = 0;
  unsigned char informative = 0;
  unsigned char user_setting = 0;  // setting byte, kept by ckeep
  unsigned char at_most_two_states = 0;
  unsigned char minmax_dirty = 1;  // min and max steps must be recomputed
  unsigned char flag_b = 0;
  int32_t internal_steps = 0;  // 0 to 100
  unsigned char landmark_bytes[2] = {0, 0};
  int32_t block_number = 0;  // 1 for the first block; 0 without blocks
  int32_t user_min_steps = 0;  // user minimum of steps (0: none)
  int32_t** cost_matrix = nullptr;  // max_states rows of max_states costs, row = from-state
  unsigned char costs_asymmetric = 0;  // some cost[i][j] differs from cost[j][i]
  int32_t smallest_cost = 1;           // smallest cost between two different states in use
  double user_max_state = -1.0;        // user maximum state; not above 0 means none
  // Composite characters built from names: not negative for a composite,
  // holding its former gain cost plus 2048 times its former loss cost when
  // that was not 1; and its former Sankoff flag plus twice its former
  // weight when the weight was folded into the costs.
  double composite_costs = -1.0;
  double composite_origin = 0.0;
};

// A Sankoff character: flagged and given its cost matrix.
inline bool is_sankoff_char(const CharRecord& r) { return r.sankoff && r.cost_matrix; }

// Character types.
enum CharType : unsigned char {
  type_numeric = 1,
  type_dna = 2,
  type_protein = 4,
  type_continuous = 8,
  type_landmark = 16,
};

// Counts and sizes (the counts of taxa, characters, node slots and trees
// are in interp/data_sizes.h).
inline int cell_width = 2;
inline int max_states = 16;
inline int tag_length = 128;
inline int tree_group_count = 32;
inline int tree_group_words = 1;
inline int block_count = 0;

// "?" (all states) and the cells that print as " - " (all but the top bit).
inline uint32_t missing_mask = 0xffff;
inline uint32_t missing_test_mask = 0x7fff;
// A cell holding every state but the top one counts as missing.
inline bool cell_is_missing(uint32_t cell) { return (cell & missing_test_mask) == missing_test_mask; }

// Settings read at allocation.
inline unsigned char sankoff_allowed = 1;
inline unsigned char shrink_on = 0;
inline int max_links = 0;

// Lock tags of the data set and of memory derived from it.
inline int data_lock = 0;
inline int data_loaded_lock = 0;
inline int char_names_lock = 0;
inline int minmax_lock = 0;

// The matrix: one row pointer per node slot; terminal rows hold nchar cells
// of cell_width bytes, internal rows are filled by the tree-length engine.
inline unsigned char** matrix_rows = nullptr;
inline uint32_t get_cell(int row, int character) {
  const unsigned char* p = matrix_rows[row];
  switch (cell_width) {
    case 1: return p[character];
    case 2: return reinterpret_cast<const uint16_t*>(p)[character];
    default: return reinterpret_cast<const uint32_t*>(p)[character];
  }
}
inline void set_cell(int row, int character, uint32_t value) {
  unsigned char* p = matrix_rows[row];
  switch (cell_width) {
    case 1: p[character] = static_cast<uint8_t>(value); break;
    case 2: reinterpret_cast<uint16_t*>(p)[character] = static_cast<uint16_t>(value); break;
    default: reinterpret_cast<uint32_t*>(p)[character] = value; break;
  }
}

inline CharRecord* char_records = nullptr;
inline CharRecord* kept_char_records = nullptr;

// Taxa (their names are in interp/data_sizes.h).
inline char** saved_taxon_names = nullptr;
void restore_taxon_names_ptr();
inline unsigned char* taxon_active = nullptr;
inline uint32_t* taxon_groups = nullptr;
inline char** taxon_group_names = nullptr;
inline uint32_t taxon_groups_defined = 0;

// Characters.
inline uint32_t* char_groups = nullptr;
inline char** char_group_names = nullptr;
inline uint32_t char_groups_defined = 0;
inline char** char_names = nullptr;
// Reports print character names instead of numbers ("Char. names").
inline unsigned char show_char_names = 0;
inline char*** state_names = nullptr;
inline char** block_names = nullptr;

inline char data_title[261] = "";
inline unsigned char data_type = type_numeric;  // type of the block being read
inline unsigned char types_read = 0;            // types met while reading
// Gaps of DNA and protein data are read as missing (`nogaps`) or as a state
// of their own (`gaps`); kept from read to read.
inline unsigned char gaps_as_missing = 0;
// Number of leading continuous characters.
inline int continuous_count = 0;
// Set when block names were given in the block headers of the last read.
inline unsigned char block_names_given = 0;

// Trees.
inline int** tree_buffer = nullptr;
inline uint32_t** tree_groups = nullptr;
inline char** tree_group_names = nullptr;
inline uint32_t* tree_groups_defined = nullptr;

// Work arrays shared by the analyses (those of the tree routines are in
// interp/node_arrays.h).
inline int* node_work_a = nullptr;
inline int* node_map = nullptr;
inline int* node_marks = nullptr;
inline int* node_work_b = nullptr;
inline int* node_work_c = nullptr;
inline double* char_work_doubles = nullptr;
inline unsigned char* char_work_pairs = nullptr;
inline int* char_pack_index = nullptr;
inline unsigned char* node_view_marks = nullptr;
inline int* diagram_work_a = nullptr;
inline int* diagram_work_b = nullptr;
inline int* diagram_work_c = nullptr;
inline int* diagram_taxa = nullptr;
inline int* diagram_work_d = nullptr;
inline int* diagram_work_e = nullptr;
inline int* view_node_a = nullptr;
inline int* view_node_b = nullptr;
inline char** saved_node_labels = nullptr;
inline int** undo_trees = nullptr;
inline unsigned char* taxon_work_bytes = nullptr;

// Implied-weighting arrays (only when implied weighting was on at reading).
inline double* weighting_table = nullptr;
inline double* char_concavity = nullptr;
inline int* char_wt_set = nullptr;
inline unsigned char* char_iw_flags = nullptr;
inline CharRecord* iw_char_records = nullptr;

// True while a data set is loaded.
inline bool data_loaded() { return data_loaded_lock != 0; }

// Lays every per-data-set array out in the arena for the current counts
// (no lock taken: the caller locks afterwards).
void allocate_data_set();
// Prints and returns the memory a matrix of the current counts needs.
size_t estimate_data_memory();
// The bytes that the arrays of a data set of these counts take, without the
// margin of the estimate (nothing printed).
size_t data_set_bytes(size_t chars, size_t taxa, size_t width, size_t states);
// Releases the data set; nothing when none is loaded.
void discard_data();
// Releases the data set and forgets its counts: no data set is left, as at
// start-up, so that nothing checks a number against a matrix that is gone
// (xwipe, mxram, a new cell width).
void wipe_data_set();
// The common first steps of replacing the data set by a new one: the old one
// goes, the views and the editor are reset.
void begin_new_data_set();
// Clears what a data set that failed half-way through its building left (the
// data lock, the counts); the closest-name table comes back.
void forget_partial_data_set();
// Forgets a half-built data set when an error leaves the scope that builds it.
struct PartialDataSetGuard {
  int exceptions = std::uncaught_exceptions();
  ~PartialDataSetGuard() {
    if (std::uncaught_exceptions() > exceptions && !data_loaded_lock) forget_partial_data_set();
  }
};
// The records of a newly allocated data set: default settings (costs kept,
// set to unit costs, and continuous steps -1 when Sankoff characters are
// allowed), no names, every taxon active. Every matrix builder starts here.
void reset_new_data_records();
// What every reader does once its matrix is complete: the taxonomy, the
// min-max steps, the kept settings, data_lock, a tree buffer for 100 trees
// with its slot records, the groups named "Group_%i", the selections,
// data_loaded_lock, and the defaults that depend on the data.
void complete_data_set();
// While closest-name matching is on, puts its table back at the arena's low
// end under its own lock when the layer that held it has gone.
void relock_name_match_table();
