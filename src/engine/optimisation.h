// Optimisation set-up: everything the scoring of given trees needs, built
// once per state of the data and settings and kept under opt_lock (minimum
// and maximum steps, matrix rows of the internal nodes, the Sankoff cost
// vectors of the terminals, the report packing and the weighting table).
// Its lock tags (opt_lock, search_lock) are interp/run_state.h.
#pragma once
#include <cstdint>

#include "interp/run_state.h"

// Per character, two bytes owned by the engine: packed (scored through the
// report packing) and constant (a discrete character with fewer than two
// observed states). nchar entries each while opt_lock is held.
inline unsigned char* char_packed = nullptr;
inline unsigned char* char_constant = nullptr;

// Per character: for a Sankoff character, node_slots rows of nstates 32-bit
// costs (terminal rows: 0 where the cell holds the state, 32700 where it
// does not); null otherwise.
inline constexpr int32_t impossible_cost = 32700;
inline int32_t*** char_sankoff_costs = nullptr;

// The report packing: the simple informative characters in 2-bit fields
// (one binary state set each, sixteen per word) and 4-bit fields (up to four
// observed states, eight per word); the 2-bit words come first.
inline int rp_words2 = 0;        // words of 2-bit fields
inline int rp_words = 0;         // words per node
inline int rp_nfields = 0;       // field slots of all words
inline int rp_nfields2 = 0;      // 2-bit slots that hold a character
inline int rp_nfields_used = 0;  // one past the last 4-bit slot in use
inline uint32_t** rp_rows = nullptr;       // 2 x ntax rows of rp_words words
inline uint32_t** rp_near_sets = nullptr;  // per node number, states within one step
inline int* rp_field_char = nullptr;       // per slot its character (0 for padding)
inline int32_t* rp_field_steps = nullptr;  // per slot the steps on the last tree
inline uint32_t* rp_counters = nullptr;    // ntax + 1 words, for polytomies
// Work memory of the continuous passes (ntax entries each).
inline int* cont_work_ints = nullptr;
inline double* cont_work_doubles = nullptr;

// Makes sure the optimisation data exist for the current data set and
// settings; returns at once while opt_lock is held.
void prepare_optimization();
// Under implied weighting and with landmarks: every active taxon must be in
// the tree and no inactive one.
void require_trees_match_taxa(const int* tree);
// A user weighting function cannot be used with Sankoff, continuous or
// landmark characters.
void check_user_weighting();
// Classifies every character and fills the report packing.
void build_report_packing();
// Diagnostic: the prefix, two blanks, the 32 bits from bit 31 down with the
// separator after every n bits; ends the line.
void print_packed_word(const char* prefix, uint32_t word, int n, const char* separator);
