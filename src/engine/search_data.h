// The search packing: the active informative characters packed into
// bit-parallel 32-bit words, one word array per node of the packed numbering,
// with the per-slot character records, the Sankoff cost vectors, the
// continuous ranges and the taxon renumbering of searches. Built under
// search_lock by setup_search_data (search_packing.cpp), renumbering and
// packed trees in packed_trees.cpp, node arrays in search_arrays.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/child_arrays.h"  // packed_ntax, packed_nodes, terminal_counts

// Field kinds. Kinds 0 to 2 share words between characters ("packed" kinds);
// kinds 3 to 6 give each character a field of its own ("wide" kinds). Kinds
// 3 and 5 are made only by the re-packing of sectors.
enum FieldKind : int {
  kind_2bit = 0,
  kind_4bit = 1,
  kind_8bit = 2,
  kind_16bit = 3,
  kind_32bit = 4,
  kind_sank16 = 5,
  kind_sank32 = 6,
};
inline constexpr int kind_count = 7;
inline constexpr int kind_fields_per_word[kind_count] = {16, 8, 4, 2, 1, 2, 1};
inline constexpr int kind_field_bits[kind_count] = {2, 4, 8, 16, 32, 16, 32};
inline constexpr uint32_t kind_field_masks[kind_count] = {3, 15, 255, 65535, 0xffffffffu, 65535,
                                                          0xffffffffu};

// One per field slot (slots are numbered word by word: 16 per 2-bit word, 8
// per 4-bit word, 4 per 8-bit word, then one per wide character).
struct PackedCharRecord {
  int32_t** cost_rows = nullptr;    // wide kinds: the character's cost matrix (row = from)
  int weight = 0;                   // the field's weight
  unsigned char asymmetric = 0;     // wide kinds: asymmetric costs
  unsigned char ancestral = 0;      // wide kinds: ancestral states (kept only when asymmetric)
  int min_steps = 0;                // 1 for a 2-bit field; else the reduced minimum
  int set_code = 0;                 // weighting-set code; Sankoff: smallest cost when no code
  int current_steps = 0;            // kept by the passes
  int internal_steps = 0;           // copied from the character record
  unsigned char nstates = 0;        // wide kinds
  int max_steps = 0;                // individual concavities, outside weighting sets
  // Extended implied weighting, discrete characters weighted on their own:
  // the fit by current steps and its increments (fit_values and
  // fit_increments, or the character's own under individual concavities).
  const double* own_values = nullptr;
  const double* own_increments = nullptr;
  double concavity = 0.0;           // individual concavities
  double concavity_ratio = 0.0;     // individual concavities: (1 + concavity) / (1 + kval)
  int character = -1;               // the character packed here (-1 for padding)
};

// One per packed node: word arrays of set_words words each.
struct NodeSetRecord {
  uint32_t* down = nullptr;    // terminal: its data; internal: down-pass sets
  uint32_t* final = nullptr;   // internal nodes: up-pass (final) sets
  uint32_t* uni = nullptr;     // internal nodes: union of the children, all bits where disjoint
  uint32_t* branch = nullptr;  // sets of the branch to the ancestor (all nodes)
  uint32_t* asym = nullptr;    // only when asymmetric_sankoff
};

// One per packed node when Sankoff characters are packed one by one: each
// field an array of sankoff_char_count pointers to one int per state.
struct SankoffCostRecord {
  int32_t** down = nullptr;
  int32_t** final = nullptr;
  int32_t** branch = nullptr;
  int32_t** asym = nullptr;
};

// Per packed continuous character (characters whose minimum differs from
// their maximum), in character order.
struct ContRecord {
  int min_steps = 0;       // (minimum + 0.00001) x 1000 truncated
  int weight = 0;
  int current_steps = 0;   // kept by the passes (thousandths)
  int internal_steps = 0;  // x 1000
  int set_code = 0;
  double concavity = 0.0;
  double concavity_ratio = 0.0;
  int character = -1;
};

// Per node (2 x packed_ntax records), the continuous ranges: one int per
// packed continuous character, minimum in the low 16 bits, maximum in the
// high 16 bits, in units of 0.001.
struct ContRangeRecord {
  int32_t* down = nullptr;
  int32_t* final = nullptr;  // internal nodes only
  int32_t* branch = nullptr;
};
inline uint32_t cont_lo(int32_t range) { return static_cast<uint32_t>(range) & 0xffffu; }
inline uint32_t cont_hi(int32_t range) { return static_cast<uint32_t>(range) >> 16; }
inline int32_t cont_range(uint32_t lo, uint32_t hi) { return static_cast<int32_t>(lo | (hi << 16)); }

// Word counts and cumulative word bounds. While characters are classified
// the first three hold field counts of kinds 0 to 2.
inline int words_2bit = 0;
inline int words_4bit = 0;
inline int words_8bit = 0;
inline int count_16bit = 0;
inline int count_32bit = 0;
inline int count_sank16 = 0;
inline int count_sank32 = 0;
inline int end_2bit_words = 0;
inline int end_4bit_words = 0;
inline int end_8bit_words = 0;
inline int end_16bit_words = 0;
inline int end_32bit_words = 0;
inline int end_sank16_words = 0;
inline int set_words = 0;
// The words of one packed kind (2-, 4- or 8-bit) padded to whole blocks
// of eight words: the block loops of the passes, joins and path updates
// then never meet a block that two kinds share (worked lane by lane, in
// pieces) or that a kind's end cuts short. The padding fields are all
// ones in every terminal, so they never step. On laurasiatherian (no more
// blocks a node so) the re-optimisation after a clip measured 10 % faster,
// and xmult on zanol2014 a fifth faster.
inline int block_padded_words(int words) { return (words + 7) & ~7; }
// Whether count arrays of set_words words are more than the core's own
// cache keeps (the list joins then ask for their lines ahead).
inline bool words_beyond_cache(int count) {
  return static_cast<size_t>(count > 0 ? count : 0) * static_cast<size_t>(set_words > 0 ? set_words : 0) *
             sizeof(uint32_t) >
         (size_t{256} << 10);
}
// Non-zero: the engine must run its wide routines (16/32-bit, Sankoff,
// continuous, landmark characters).
inline int wide_char_count = 0;

// Field slots.
inline int packed_slot_count = 0;
inline int first_16bit_slot = 0;
inline int discrete_slot_count = 0;
inline int first_sank16_slot = 0;
inline PackedCharRecord* packed_char_records = nullptr;

// Node sets: node_sets is the working copy of built_node_sets; the windows
// point at the first word of each wide kind so that characters of one kind
// are indexed from 0 (null when the kind is absent).
inline NodeSetRecord* built_node_sets = nullptr;
inline NodeSetRecord* node_sets = nullptr;
inline NodeSetRecord* spare_node_sets = nullptr;
inline NodeSetRecord* wide16_sets = nullptr;
inline NodeSetRecord* wide32_sets = nullptr;
inline NodeSetRecord* sank16_sets = nullptr;
inline NodeSetRecord* sank32_sets = nullptr;

// Sankoff characters packed one by one.
inline int sankoff_char_count = 0;
inline int asymmetric_sankoff = 0;
inline SankoffCostRecord* built_sankoff_costs = nullptr;
inline SankoffCostRecord* search_sankoff_costs = nullptr;
// Per Sankoff index, its slot (filled by the packing).
inline int* sankoff_slots = nullptr;

// Weights: unit_weights (every packed weight 1, no implied weighting),
// field_weights (weights from the slot records), or word weights grouped so
// that every packed word holds one weight.
inline int unit_weights = 1;
inline int field_weights = 0;
inline int* word_weights = nullptr;
inline int common_weight = 1;
// Weights were multiplied by a uniform Sankoff cost and must be put back.
inline int packing_weights_multiplied = 0;

// Steps of characters that cannot change length, added to every score.
inline int constant_steps = 0;
inline double constant_cont_steps = 0.0;
inline int cont_char_count = 0;
inline int cont_informative_count = 0;
inline ContRecord* cont_records = nullptr;
inline ContRangeRecord* cont_ranges = nullptr;
inline int packed_char_count = 0;
// Per character, the states removed because only one taxon shows them.
inline uint32_t* single_state_masks = nullptr;
// Work arrays of the tree-keeping code: one int per slot and one per
// packed continuous character.
inline int* slot_work = nullptr;
inline int* cont_work = nullptr;
// Individual implied weighting of complexes is in effect.
inline int iiw_in_effect = 0;
// Percent of extra slots and words for the re-packing of sectors; the
// counts without slack are kept here.
inline int sector_slack = 0;
inline int unslacked_slot_count = 0;
inline int unslacked_set_words = 0;
// Private sector buffers (sectsch option "xbuffer").
inline int sector_buffer_count = 0;
// Tree fusing under implied weighting lacks the memory it needs.
inline int iw_fuse_disabled = 0;
// Node-cluster records the TBR swapper allocates (their count is set here).
inline int node_cluster_count = 0;
// Per packed node the steps of its subtree, and per node one int per slot
// (set by the callers of the score with subtree counts).
inline int* node_steps = nullptr;
inline int** subtree_field_steps = nullptr;
inline int count_node_steps = 0;
// Two per-node arrays the fusing code points node_steps at, and under
// implied weighting two per-node tables of one int per slot.
inline int* fuse_node_steps[2] = {nullptr, nullptr};
inline int** fuse_field_steps[2] = {nullptr, nullptr};

// Packs the data for searches (see search_packing.cpp). prepared = 1 skips
// the refresh of the min-max steps and the removal of single-taxon states;
// keep_numbering = 0 with prepared = 0 renumbers the stored trees.
void setup_search_data(int prepared, int keep_numbering);
// Removes, per character, the states only one taxon shows.
void strip_single_taxon_states();
// The uniform cost of a Sankoff character that can be packed as
// nonadditive (0 when none).
int sankoff_uniform_cost(int c);

// Packed numbering of the searches: active taxa first (the outgroup as node
// 0), the root at packed_ntax. full_to_packed has node_slots + 1 entries
// (-1 for inactive taxa), packed_to_full as many.
inline int* full_to_packed = nullptr;
inline int* packed_to_full = nullptr;
inline int trees_packed = 0;
// The highest bit of a packed tree entry marks a collapsed node.
inline constexpr int collapse_mark = static_cast<int>(0x80000000u);
// Per node slot (full numbering), which nodes carried the collapse mark.
inline int* full_collapse_marks = nullptr;
// Set by the consensus routines while they hold the buffer packed
// themselves: pack_tree and unpack_tree then leave trees unchanged.
inline int collapse_in_consensus = 0;

void build_packed_numbering();
void pack_tree_numbering();
void mark_trees_packed();
void unpack_tree_numbering();
void pack_tree(int* tree);
void unpack_tree(int* tree, int* companion);
// The full numbering of a packed tree into out (node_slots entries), the
// tree itself untouched; collapse marks are dropped.
void unpack_tree_copy(const int* tree, int* out);
void unpack_tree_pairs(int* tree, const int* pairs_in, int* pairs_out);
// Makes sure the packed data and the packed trees exist.
void ensure_packed_data();

// Node arrays (search_arrays.cpp): the word arrays of every node, the
// Sankoff vectors, continuous ranges and the work arrays of searches.
void alloc_search_arrays();
void link_wide_set_windows();

// ---- Additions of the packing ----------------------------------------------

// The bbreak option "inters" (node-cluster intersections and unions); the
// bbreak command sets it.
inline int bbreak_inters = 0;
// With "inters" on: per packed node, one bit per word up to the 32-bit
// words, set for a terminal whose word is all ones (entirely missing);
// mask_words words per node.
inline uint32_t** full_word_masks = nullptr;
inline int mask_words = 0;
// Tree fusing under implied weighting with continuous characters: two
// per-node tables of one int per packed continuous character.
inline int** fuse_cont_steps[2] = {nullptr, nullptr};
// Work vector of the single-tree conversions: 2 x (node_slots + 1) ints.
inline int* packed_tree_work = nullptr;
// Start of the search memory at the low end (the first block of the
// packing), for the memory margin.
inline unsigned char* search_memory_start = nullptr;
// Per Sankoff index, its number of states (the length of its cost vectors).
inline int* sankoff_state_counts = nullptr;
// The number of node-cluster records for a cluster size on `taxa` packed
// taxa and `nodes` packed nodes (in_sectors: inside sectorial searches).
int node_cluster_records(int size, int taxa, int nodes, int in_sectors);
