// The one data set in memory: counts, names, groups, blocks and the tree
// buffer. Arrays live in the arena under data_lock / data_loaded_lock.
#pragma once
#include <cstdint>

struct CharRecord {
  uint32_t observed_states = 0;
  uint32_t repeated_states = 0;
  uint32_t reserved_a = 0;
  uint32_t max_steps = 0;
  uint32_t reserved_b = 0;
  uint32_t min_steps = 0;
  uint32_t weight = 1;
  uint32_t reserved_c = 0;
  uint32_t steps = 0;
  double fit = 0;
  double continuous_score = 0;
  double real_min_steps = 0;
  double real_max_steps = 0;
  uint32_t nstates_used = 0;
  uint32_t highest_state_any = 0;
  unsigned char char_type = 0;
  unsigned char is_continuous = 0;
  unsigned char active = 1;
  unsigned char additive = 0;
  unsigned char sankoff = 0;
  unsigned char informative = 0;
  unsigned char minmax_stale = 1;
  uint32_t internal_steps = 0;
  int32_t block_number = 0;
  int32_t** cost_matrix = nullptr;
};

inline int ntax = 0;
inline int nchar = 0;
inline int node_slots = 0;
inline int name_length = 32;
inline int cell_width = 2;
inline int max_states = 16;
inline uint32_t missing_mask = 0xffff;
inline int tree_group_count = 32;
inline int block_count = 0;

// Lock tags of the data set.
inline int data_lock = 0;
inline int data_loaded_lock = 0;
// Lock tag of the character, state and block names.
inline int char_names_lock = 0;

inline CharRecord* char_records = nullptr;
inline char** taxon_names = nullptr;
inline unsigned char* taxon_active = nullptr;
inline uint32_t* taxon_groups = nullptr;
inline char** taxon_group_names = nullptr;
inline uint32_t taxon_groups_defined = 0;
inline uint32_t* char_groups = nullptr;
inline char** char_group_names = nullptr;
inline uint32_t char_groups_defined = 0;
inline char** char_names = nullptr;
inline char** block_names = nullptr;
// Per character, one name slot per possible state (null: no name).
inline char*** state_names = nullptr;
inline int* taxon_marks = nullptr;

// Tree buffer: maxtrees vectors of node_slots parent numbers.
inline int ntrees = 0;
inline int maxtrees = 100;
inline int** tree_buffer = nullptr;
inline uint32_t** tree_groups = nullptr;
inline char** tree_group_names = nullptr;
inline int tree_group_words = 1;

// True while a data set is loaded.
inline bool data_loaded() { return data_loaded_lock != 0; }
