// Bounded move counting over word lists: when node clusters keep unions and
// intersections, the certain steps of every pair of two clusters are
// counted once (prepare_cluster_join), and each clade-target pair is then
// counted only over the few words left undecided, stopping at the bound.
#pragma once
#include <cstdint>

// The screening list (undecided words first) and the full list (also the
// decided words whose cluster words may not be exact). Packed entries hold
// a word number with the mask of its fields already counted in the base;
// then come 16-bit and 32-bit character numbers.
inline int* screen_words = nullptr;
inline uint32_t* screen_masks = nullptr;
inline int screen_end2 = 0, screen_end4 = 0, screen_end8 = 0, screen_n16 = 0, screen_n32 = 0;
inline int screen_base = 0;
inline int* full_words = nullptr;
inline uint32_t* full_masks = nullptr;
inline int full_end2 = 0, full_end4 = 0, full_end8 = 0, full_n16 = 0, full_n32 = 0;
inline int full_base = 0;
// 1: the screening list is ordered by the number of undecided fields.
inline int inters_sorted = 0;
// Per packed node one bit per word of its sets: set when the word has all
// bits set at every terminal below (missing_word_len words per node).
inline uint32_t** missing_word_bits = nullptr;
inline int missing_word_len = 0;

// mode 0: first and second are nodes; 1: first a cluster, second a node;
// 2: both clusters. The packed part reads join_clade_words and
// join_branch_words; sets join_within_bound and, within, join_result.
void move_steps_bounded(int first, int second, int mode);
void move_steps_bounded_split(int first, int second, int mode);
void update_node_intersection(int node);
void update_path_intersections(int node);

// One of the 17 lists of words by their number of undecided fields.
struct ScratchPair {
  int* words = nullptr;
  uint32_t* masks = nullptr;
  int fill = 0;
};
inline ScratchPair* cluster_scratch = nullptr;
void alloc_cluster_scratch();
void set_cluster_scratch(ScratchPair* table);
ScratchPair* get_cluster_scratch();
// The cluster_join_fn of the engine: clade is a node (clade_is_cluster 0)
// or a cluster; target a cluster.
void prepare_cluster_join(int clade, int target, int clade_is_cluster);
// Makes the list arrays for the current packing (word lists of set_words +
// count_16bit + 1 entries, masks of end_8bit_words).
void alloc_move_lists();
