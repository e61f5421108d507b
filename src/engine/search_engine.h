// The search engine on the packed data: per-node state-set passes
// (node_passes.cpp, their word loops in packed_kernels.h), the tree edits
// and path repairs (tree_edits.cpp), the full score of a binary tree
// (packed_score.cpp), the dispatch slots of the
// joins (engine_slots.cpp), the join costs without implied weighting
// (join_costs.cpp), the fit tables and joins under implied weighting
// (implied_joins.cpp), and the relative fit differences of moves
// (fit_differences.cpp).
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/packed_kernels.h"
#include "engine/search_data.h"
#include "weights/weighting_sets.h"

// ---- Per-node passes -------------------------------------------------------

// Packed down-pass of one internal node from its two children: writes its
// down-pass and union words, returns its steps (see the variants' comments).
int downpass_node_packed(int node);          // unit weights
// Unit weights, the score alone: the down-pass words and steps, the union
// words left as they were (the full score without final sets).
int downpass_node_packed_steps(int node);
// The union words of the packed words and 32-bit characters of the nodes
// of list from their children's down-pass words (their own down-pass words
// untouched).
void refresh_unions(const int* list, int count);
int downpass_node_word_weights(int node);    // word_weights per word
int downpass_node_field_weights(int node);   // slot weights
int downpass_node_char_steps(int node);      // counts current_steps; returns 0
int downpass_node_subtree_steps(int node);   // fills subtree_field_steps; returns 0
// Wide down-pass (16/32-bit, Sankoff, continuous parts): weighted steps.
int downpass_node_wide(int node);
int downpass_node_wide_counts(int node);
int downpass_node_wide_plain(int node);
// The same as downpass_node_wide, for the nodes of a whole tree between
// begin_wide_tally and end_wide_tally: the 32-bit characters' steps go to
// their records at the end, all at once.
int downpass_node_wide_tallied(int node);
// The same without the 32-bit characters' union words (the score alone).
int downpass_node_wide_tallied_steps(int node);
// downpass_node_packed_steps and downpass_node_wide_tallied_steps of one
// node in one call, when the wide characters are all 32-bit ones.
int downpass_node_unit_score(int node);
// The same on given words (children a and b, result d), between
// begin_wide_tally and end_wide_tally; the packed words' part of the steps
// also in *packed_steps when asked for.
int down_words_unit_score(const uint32_t* a, const uint32_t* b, uint32_t* d, int* packed_steps = nullptr);
void begin_wide_tally();
void end_wide_tally();
// Continuous steps (thousandths x weight) summed by the wide down-passes.
inline double cont_total = 0.0;
// Per packed node one int per packed continuous character: its steps
// (thousandths) inside the node's subtree, filled by
// downpass_node_wide_counts when the caller points it at a table (tree
// fusing under implied weighting); null leaves the totals in cont_records.
inline int** subtree_cont_steps = nullptr;

// The bit-parallel field masks of the packed kinds (Kind 0, 1, 2 = 2-, 4-,
// 8-bit fields). empty_field_marks: one bit per field of c that holds no
// state (bit 0 of a 2-bit field, the top bit of a 4- or 8-bit field);
// spread_field_marks: that mark over the whole field. The number of empty
// fields is the population count of the marks.
template <int Kind>
inline uint32_t empty_field_marks(uint32_t c) {
  if constexpr (Kind == 0) return (((c & 0xAAAAAAAAu) >> 1) | (c & 0x55555555u)) ^ 0x55555555u;
  else if constexpr (Kind == 1) return ~(c | ((c & 0x77777777u) + 0x77777777u)) & 0x88888888u;
  else return ~(c | ((c & 0x7F7F7F7Fu) + 0x7F7F7F7Fu)) & 0x80808080u;
}
template <int Kind>
inline uint32_t spread_field_marks(uint32_t e) {
  if constexpr (Kind == 0) return e | (e << 1);
  else if constexpr (Kind == 1) return e | (e - (e >> 3));
  else return e | (e - (e >> 7));
}
// Marks of the fields where x is not empty (the up-pass test of a parent's
// states that the node lacks).
template <int Kind>
inline uint32_t filled_field_marks(uint32_t x) {
  if constexpr (Kind == 0) return ((x & 0xAAAAAAAAu) >> 1) | (x & 0x55555555u);
  else if constexpr (Kind == 1) return (x | ((x & 0x77777777u) + 0x77777777u)) & 0x88888888u;
  else return (x | ((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu)) & 0x80808080u;
}

// Calls f(word, marks) for every word of the packed words [begin, end) of
// one kind in which clade AND (a OR b) has empty fields (b may be null: then
// clade AND a), in word order, with that word's empty-field marks; stops
// and returns false as soon as f returns false. The marks are found by the
// kernels in use, a block of words at a time.
template <class F>
inline bool for_words_with_empty_fields(const uint32_t* clade, const uint32_t* a, const uint32_t* b, int kind,
                                        int begin, int end, F&& f) {
  constexpr int block = 32;
  uint32_t marks[block];
  for (int start = begin; start < end; start += block) {
    const int stop = std::min(end, start + block);
    if (!packed_kernels.join_marks(clade, a, b, kind, start, stop, marks)) continue;
    for (int i = start; i < stop; ++i)
      if (marks[i - start] && !f(i, marks[i - start])) return false;
  }
  return true;
}

// Up-pass: the root's final sets, then per node its final (internal) and
// branch sets from its parent's final sets.
void uppass_root_sets();
void uppass_node_packed(int node);
void uppass_node_wide(int node);

// Where one wide character lies in a node's words: the word, the bit
// shift and mask of its field, and its slot. j counts the characters of
// one kind from 0; Sankoff characters by their Sankoff index (the 16-bit
// ones first).
struct WideField {
  int word;
  int shift;
  uint32_t mask;
  int slot;
};
inline WideField wide16_field(int j) {
  return {end_8bit_words + j / 2, 16 * (j & 1), 0xffffu, first_16bit_slot + j};
}
inline WideField wide32_field(int j) {
  return {end_16bit_words + j, 0, 0xffffffffu, first_16bit_slot + ((count_16bit + 1) & ~1) + j};
}
inline WideField sankoff_field(int u) {
  if (u < count_sank16) return {end_32bit_words + u / 2, 16 * (u & 1), 0xffffu, first_sank16_slot + u};
  const int j = u - count_sank16;
  return {end_sank16_words + j, 0, 0xffffffffu, first_sank16_slot + ((count_sank16 + 1) & ~1) + j};
}
inline uint32_t field_of(const uint32_t* words, const WideField& f) { return (words[f.word] >> f.shift) & f.mask; }
inline void set_field(uint32_t* words, const WideField& f, uint32_t v) {
  words[f.word] = (words[f.word] & ~(f.mask << f.shift)) | ((v & f.mask) << f.shift);
}
// Number of Sankoff characters the wide passes treat (both Sankoff kinds).
inline int wide_sankoff_count() { return count_sank16 + count_sank32; }

// One character of a node, shared by the passes and the path repair.
// Sankoff character u: the node's down-pass cost vector and zero-cost set
// from its two children (the root's ancestral-state rule included); returns
// whether the vector changed and puts the node's least cost in *least.
bool sankoff_down_node(int node, int u, int* least);
// Its final (internal nodes) and branch vectors and sets from the parent's
// final vector; returns whether the final vector changed.
bool sankoff_up_node(int node, int u);
// Continuous character c: the node's down-pass range from its children;
// returns whether it changed and puts the step (thousandths) in *step.
bool cont_down_node(int node, int c, int* step);
// Its final (internal nodes) and branch ranges from the parent's final
// range; returns whether the final range changed.
bool cont_up_node(int node, int c);
// The relative cost vectors hold this for an impossible state.
inline constexpr int32_t sankoff_impossible = 32700;

// The packed down-pass routine of the current weighting (chosen by
// select_downpass_routine, as score_tree chooses it).
using DownpassRoutine = int (*)(int node);
DownpassRoutine select_downpass_routine();

// ---- Tree edits ------------------------------------------------------------

// The parent vector all edits and passes work on (packed numbering).
inline int* work_tree = nullptr;
// Work list of the path repair: at most two entries per node (2 x
// packed_nodes ints, allocated with the search arrays).
inline int* path_list = nullptr;

void join_subtree(int clade, int target);
void clip_subtree(int clade);
void update_path_sets(int node, int mode);
// A path update that first notes every word it may write, and the undoing of
// the last such update: after a clip, the clade joined back where it was,
// undo_path_sets() gives every set the value it had before the clip (the
// value update_path_sets would compute again). Only for data without
// Sankoff or continuous characters (path_undo_usable()). When the tree was
// edited since the logged update other than by that one join, or its sets
// were rewritten (note_set_rewrite()), nothing is undone and the call
// returns false: the caller repairs the path with update_path_sets.
bool path_undo_usable();
void update_path_sets_logged(int node, int mode);
bool undo_path_sets();
void note_set_rewrite();
void update_path_wide(int node, int mode);
void update_path_sankoff_finals(int node);
// The final and branch sets of every node of a detached clade afresh from
// its root (whose final sets become its down-pass sets): the whole clade,
// for when its inner nodes were moved about since its sets were last made.
void refresh_clade_sets(int clade);
// Every rooting of the clade clipped at v (internal, its sets repaired by
// update_path_sets while swapping_flag is set), for Sankoff characters with
// asymmetric costs: the asym slots of each clade node q hold the clade's
// vectors when it is rooted on the branch above q (those of symmetric
// characters are copies of the branch vectors), and rooting_shifts[q] the
// weighted change of the clade's length that this rooting makes (0 for the
// clade's own rooting); least_rooting_shift is the least shift, at most 0.
void root_clipped_clade(int v);
extern std::vector<double> rooting_shifts;
extern double least_rooting_shift;
// Per Sankoff character, the change of its length (unweighted) in the
// rooting on the branch above clade node q, as root_clipped_clade left it.
const int32_t* rooting_char_steps(int q);
// The rooting whose joins are being priced: its changes of length, read by
// the relative fit differences; null for the clade's own rooting.
extern const int32_t* rooting_steps_now;
// Under implied weighting, after the clip's steps were made those of the two
// parts: rooting_shifts and least_rooting_shift become the changes of fit
// of each rooting (least_rooting_shift far below any cost when weighting
// sets follow the rooting, so that no cluster join bounds a rooting).
void price_clade_rootings_by_fit(int v);
// Makes q the rooting in force: rooting_steps_now, and under implied
// weighting (after price_clade_rootings_by_fit) the records' current steps
// of the asymmetric characters and their sets' homoplasy.
void use_clade_rooting(int q);
// No rooting in force (the pointer cleared, the records left as they are).
void forget_clade_rootings();

// ---- Full score ------------------------------------------------------------

// Modes 0, 1 score; 2 also final and branch sets of internal nodes; 3 also
// the terminals' branch sets; 4 only the sets.
double score_tree(int* tree, int mode);
// The score of score_tree mode 0, for trees scored only for their number.
// Under unit weights with only packed and 32-bit characters no node's sets
// are written and no child arrays or node list are made (on large data
// writing the sets costs more than the pass): those of the last scored tree
// stay, so nothing may read them for this one (mode 4 included). Other data
// are scored as mode 0 scores them.
double score_tree_alone(int* tree);
// A tree from which the clades with the given tops are detached (each
// hangs from its stem, whose entry is 0): the down-pass sets of the tree
// and of every clade, the step counts of them all, the final and branch sets
// of the tree and of each clade seen from its top. Returns the steps (or
// fit) of the tree and the clades together.
double score_partial_tree(int* tree, const int* tops, int count);
// The rooted tree (a, (b, c)) in work_tree with its sets; returns its length
// (as score_tree gives it without implied weighting).
double build_wagner_start(int a, int b, int c);
// Rearrangements examined by the swappers.
inline uint64_t rearrangement_counter = 0;
double rearrangement_count();
// Score with terminal counts and subtree steps (tree fusing).
double score_tree_with_counts(int* tree, int copy_branches, int* counts);
double iw_tree_fit_with_counts();
// The same fit from a row of steps per slot (and per packed continuous
// character; null: the records' counters).
double iw_fit_of_steps(const int* steps, const int* cont_steps);
// The implied-weighting fit from the current steps of every slot and
// continuous record (the sum that score_tree returns under implied weighting).
double sum_implied_fits();
// The score of the tree before landmarks were added, and their part.
inline double score_before_landmarks = 0.0;
inline double landmark_score_part = 0.0;

// ---- Dispatch slots --------------------------------------------------------

using JoinRoutine = void (*)();
using JoinUnionRoutine = void (*)(const uint32_t* clade, const uint32_t* a, const uint32_t* b);
using WideJoinRoutine = void (*)(int clade, int target, int mode);
using WideJoinUnionRoutine = void (*)(int clade, int a, int b);
using ReferenceJoinRoutine = void (*)(int clade, int target);
using FitDifferenceRoutine = double (*)(int clade, int target);
using ClusterJoinRoutine = void (*)(int clade, int target, int clade_is_cluster);
using JoinListRoutine = int (*)(WordTable targets, const int* items, int count);
using JoinUnionListRoutine = int (*)(WordTable targets, const int* first, const int* second, int count);
using JoinsWithinRoutine = int (*)(WordTable targets, const int* items, int count, int* places, int64_t* steps);

inline JoinRoutine join_fn = nullptr;
inline JoinUnionRoutine join_union_fn = nullptr;
inline WideJoinRoutine wide_join_fn = nullptr;
inline WideJoinUnionRoutine wide_join_union_fn = nullptr;
inline ReferenceJoinRoutine reference_join_fn = nullptr;
inline FitDifferenceRoutine fit_difference_fn = nullptr;
inline ClusterJoinRoutine cluster_join_fn = nullptr;
// join_fn over a list: the joins of join_clade_words with the words of
// items[0], items[1], ... of targets, each within join_bound as join_fn
// prices it, up to the first within: returns its place, with
// join_branch_words, join_result and join_within_bound as join_fn leaves
// them for it; -1 (join_within_bound 0) when none is. Under unit and word
// weights one kernel call prices the whole list.
inline JoinListRoutine join_list_fn = nullptr;
// join_union_fn over a list in the same way: the joins of join_clade_words
// with the union of the words of first[k] and second[k].
inline JoinUnionListRoutine join_union_list_fn = nullptr;
// Where a join's cost is whole steps (unit weights): every item of a list
// whose join with join_clade_words join_fn finds within join_bound, at
// once (one kernel pass over the whole list); their places into places[]
// and their steps into steps[] (room for count each), returns how many.
// Null under other weightings.
inline JoinsWithinRoutine joins_within_fn = nullptr;
// The items of a list that join_clade_words joins within join_bound, for
// a caller that takes them one after the other while its bound falls.
// Each call gives the first place from `from` on that join_list_fn gives,
// and sets join_within_bound and join_result as it does; where
// joins_within_fn is set, they are all found at the first call of a list
// (from 0) and read by the calls after it, as long as the bound has not
// risen above the one they were found with (a higher one finds them
// again).
class JoinScreen {
 public:
  int next_within(WordTable table, const int* items, int from, int count);

 private:
  const uint32_t* clade_ = nullptr;
  const uint32_t* const* table_ = nullptr;
  const int* items_ = nullptr;
  int count_ = 0, found_ = 0, next_ = 0;
  int64_t limit_ = 0;
  std::vector<int> places_;
  std::vector<int64_t> steps_;
};

// The join protocol: set join_bound, call a join slot, read join_result
// only when join_within_bound is 1.
inline double join_bound = 0.0;
inline int join_within_bound = 0;
inline double join_result = 0.0;
inline const uint32_t* join_clade_words = nullptr;
inline const uint32_t* join_branch_words = nullptr;
inline int inters_in_effect = 0;
// The first candidate of an insertion is priced without a bound.
inline constexpr double unbounded_join = 2147483647.0;

void select_engine_callbacks();

// ---- Join costs without implied weighting ----------------------------------

void ew_join_cost();
void ew_join_cost_union(const uint32_t* clade, const uint32_t* a, const uint32_t* b);
void ww_join_cost();
void ww_join_cost_union(const uint32_t* clade, const uint32_t* a, const uint32_t* b);
void fw_join_cost();
void fw_join_cost_union(const uint32_t* clade, const uint32_t* a, const uint32_t* b);
int ew_join_list(WordTable targets, const int* items, int count);
int ww_join_list(WordTable targets, const int* items, int count);
int ew_join_union_list(WordTable targets, const int* first, const int* second, int count);
int ew_joins_within(WordTable targets, const int* items, int count, int* places, int64_t* steps);
int ww_join_union_list(WordTable targets, const int* first, const int* second, int count);
// Any join_fn or join_union_fn, one join after the other.
int join_list_in_turn(WordTable targets, const int* items, int count);
int join_union_list_in_turn(WordTable targets, const int* first, const int* second, int count);
// The words of item `item` of a table.
inline const uint32_t* table_words(WordTable table, int item) {
  return table.words[static_cast<std::ptrdiff_t>(item) * table.stride];
}
// The branch words of the packed nodes, as a table for the list joins.
inline WordTable branch_word_table() {
  static_assert(sizeof(NodeSetRecord) % sizeof(uint32_t*) == 0);
  return {&node_sets[0].branch, static_cast<int>(sizeof(NodeSetRecord) / sizeof(uint32_t*)),
          words_beyond_cache(packed_nodes)};
}
// From place `from` of the pairs of branches first[k], second[k]: the
// first whose union the clade (node clade, words clade_words) joins within
// join_bound, the wide characters included; its place, or -1.
int next_union_within(int clade, const uint32_t* clade_words, const int* first, const int* second, int from,
                      int count);
// mode 0: clade and target are nodes; 1: the clade is a node cluster; 2:
// both are node clusters (their union words stand for their members).
void wide_join_cost(int clade, int target, int mode);
void wide_join_cost_union(int clade, int a, int b);
// The union words of a node cluster of the TBR swapper.
const uint32_t* cluster_union_words(int cluster);

// The least cost of joining a clade of cost vector clade_costs (one per
// state) to a branch whose cost for state j is branch_cost(j): the least
// over branch state j and clade state k of branch[j] + cost(j to k) +
// clade[k]. Branch states whose cost already reaches the least found are
// skipped.
template <class BranchCost>
inline int32_t sankoff_least_join(const PackedCharRecord& r, BranchCost branch_cost, const int32_t* clade_costs) {
  int32_t least = 2100000000;
  const int n = r.nstates;
  for (int j = 0; j < n; ++j) {
    const int32_t bj = branch_cost(j);
    if (bj >= least) continue;
    const int32_t* row = r.cost_rows[j];
    for (int k = 0; k < n; ++k) {
      const int32_t v = bj + row[k] + clade_costs[k];
      if (v < least) least = v;
    }
  }
  return least;
}
inline int32_t sankoff_join_least(const PackedCharRecord& r, const int32_t* branch_costs,
                                  const int32_t* clade_costs) {
  return sankoff_least_join(r, [branch_costs](int j) { return branch_costs[j]; }, clade_costs);
}
// The same against the union of two branches: per state j the smaller of
// the two branch costs.
inline int32_t sankoff_join_least_union(const PackedCharRecord& r, const int32_t* a_costs,
                                        const int32_t* b_costs, const int32_t* clade_costs) {
  return sankoff_least_join(
      r, [a_costs, b_costs](int j) { return a_costs[j] < b_costs[j] ? a_costs[j] : b_costs[j]; }, clade_costs);
}
// The join cost of Sankoff character u when the clade's least states
// (cset) meet those of the branch (or of either of two branches): the
// least entries added, 0 for costs with the triangle inequality. The union
// form gives the smaller of the two branches' least entries, a lower bound
// of both joins.
template <bool Union>
inline int32_t sankoff_meet_cost(int u, int32_t* const* clade_costs, int32_t* const* a_costs,
                                 int32_t* const* b_costs, uint32_t cset, uint32_t aset, uint32_t bset,
                                 uint32_t meet) {
  if constexpr (!Union) {
    (void)b_costs, (void)cset, (void)aset, (void)bset;
    const int j = std::countr_zero(meet);
    return clade_costs[u][j] + a_costs[u][j];
  } else {
    (void)meet;
    const int32_t c = clade_costs[u][std::countr_zero(cset)];
    int32_t least = aset ? a_costs[u][std::countr_zero(aset)] : 0;
    if (bset) least = std::min(least, b_costs[u][std::countr_zero(bset)]);
    return c + least;
  }
}
// Distance in thousandths from a clade's range to a branch range: 0 when
// they overlap.
inline int64_t cont_distance(int32_t clade, int32_t branch) {
  const int64_t clo = cont_lo(clade), chi = cont_hi(clade);
  const int64_t blo = cont_lo(branch), bhi = cont_hi(branch);
  if (clo > bhi) return clo - bhi;
  if (chi < blo) return blo - chi;
  return 0;
}

// The clade's sets as the joins read them: the down-pass ones, or from its
// branch (while a swapper runs, or when the steps of a join are added from
// the branch; with asymmetric Sankoff costs the Sankoff part comes from the
// copy kept for the clade's rooting).
struct CladeSets {
  const uint32_t* words;          // 16/32-bit fields
  const uint32_t* sankoff_words;  // zero-cost sets of the Sankoff fields
  int32_t* const* sankoff_costs;
  const int32_t* ranges;          // continuous
};
inline CladeSets clade_sets(int clade, bool from_branch) {
  const NodeSetRecord& s = node_sets[clade];
  CladeSets c{s.down, s.down, nullptr, nullptr};
  if (from_branch) c.words = c.sankoff_words = s.branch;
  if (from_branch && asymmetric_sankoff) c.sankoff_words = s.asym;
  if (search_sankoff_costs) {
    const SankoffCostRecord& v = search_sankoff_costs[clade];
    c.sankoff_costs = !from_branch ? v.down : (asymmetric_sankoff ? v.asym : v.branch);
  }
  if (cont_ranges) c.ranges = from_branch ? cont_ranges[clade].branch : cont_ranges[clade].down;
  return c;
}

// The least join cost of Sankoff character u from the clade's sets to the
// branch sets of a (and b for a union); when the least states meet, the
// least entries added (0 under the triangle inequality); *slot gets the
// character's slot.
template <bool Union>
inline int32_t sankoff_join_cost(int u, const CladeSets& from, int a, int b, int* slot) {
  const WideField f = sankoff_field(u);
  *slot = f.slot;
  const uint32_t aset = field_of(node_sets[a].branch, f);
  const uint32_t bset = Union ? field_of(node_sets[b].branch, f) : 0u;
  const uint32_t cset = field_of(from.sankoff_words, f);
  if (const uint32_t meet = cset & (aset | bset))
    return sankoff_meet_cost<Union>(u, from.sankoff_costs, search_sankoff_costs[a].branch,
                                    search_sankoff_costs[b].branch, cset, aset, bset, meet);
  const PackedCharRecord& r = packed_char_records[f.slot];
  if constexpr (Union)
    return sankoff_join_least_union(r, search_sankoff_costs[a].branch[u], search_sankoff_costs[b].branch[u],
                                    from.sankoff_costs[u]);
  else
    return sankoff_join_least(r, search_sankoff_costs[a].branch[u], from.sankoff_costs[u]);
}

// The smallest cost between two states, the unit of a Sankoff character's
// homoplasy.
inline double sankoff_unit(const PackedCharRecord& r) { return r.set_code > 0 ? r.set_code : 1; }

// ---- Implied weighting -----------------------------------------------------

// fit_values[s]: 0 up to fit_table_offset, then h / (kval + h) (or the user
// weighting table) at fit_table_offset + h; fit_increments[s] =
// fit_values[s + 1] - fit_values[s].
inline double* fit_values = nullptr;
inline double* fit_increments = nullptr;
inline int fit_table_offset = 0;
inline int fit_table_size = 0;
// Join steps are added from the clade's branch words instead of its
// down-pass words.
inline int add_steps_from_branch = 0;

void alloc_fit_tables();
void reset_step_max();
void reduce_min_steps(int c, int kind, uint32_t removed_states, int multiplier);
int running_step_max();
void iw_join_cost();
void iw_join_cost_union(const uint32_t* clade, const uint32_t* a, const uint32_t* b);
void iw_wide_join_cost(int clade, int target, int mode);
void iw_wide_join_cost_union(int clade, int a, int b);
void iw_join_fit_packed();
double iw_remove_wide_steps(int clade, int target);
void iw_add_packed_steps(int clade, int target);
double iw_join_fit(int clade, int target);
// The fit of h extra steps on the standard curve h / (kval + h), 0 for
// h <= 0 (Sankoff and continuous characters).
double implied_curve(double h);

// ---- Extended implied weighting ---------------------------------------------

// Weighting-set codes of the field slots and continuous records (set_code):
// 0 weighted by itself (a Sankoff character's smallest cost below
// set_code_constant_base), constant weight from set_code_constant_base,
// member of active set s at set_code_member_base + s.
inline constexpr int set_code_constant = 0x10000001;
inline constexpr int set_code_constant_base = 0x10000000;
inline constexpr int set_code_member_flag = 0x20000000;
inline constexpr int set_code_member_base = 0x30000000;
inline constexpr int set_code_number_mask = 0x0fffffff;
// Number of the current evaluation of a join: a set whose stamp differs
// holds stale working values (wraps at 1,000,000,000 with a reset).
inline int set_stamp = 0;
inline constexpr int set_stamp_limit = 1000000000;

// The steps of a join add to the homoplasy of the member's set.
inline void add_set_homoplasy(int code, double amount) {
  weighting_sets[code & set_code_number_mask].homoplasy += amount;
}
// Codes, concavities and fit tables of the packed characters, and the
// homoplasy of each set outside the packing (the search packing calls it).
void setup_extended_packing();
// Each set's homoplasy from its members' current steps.
void refresh_set_homoplasy();
// The total fit of the tree whose steps the records hold, sets included.
double extended_total_fit();
// Join costs (the contract of the join slots) and the fit of a joined tree.
void extended_join_cost();
void extended_join_cost_union(const uint32_t* clade, const uint32_t* a, const uint32_t* b);
void extended_wide_join_cost(int clade, int target, int mode);
void extended_wide_join_cost_union(int clade, int a, int b);
double extended_join_fit(int clade, int target);
// The homoplasy of every set outside a sector's packing (entered: per slot
// of the whole packing, whether the sector packs it), taken before the
// sector is packed and put in force once it is; the leave restores it.
std::vector<double> sets_outside_sector(const std::vector<char>& entered);
void enter_sector_sets(const std::vector<double>& outside);
void leave_sector_sets();

// ---- Relative fit differences of moves -------------------------------------

// The reference join of a clipped clade (the clade back at the branch it
// was clipped from), written by reference_join_fn once per clip and read
// by every fit_difference_fn call of that clip. Per field slot: 1 where
// the reference join adds a step to a 2- to 32-bit field, the join cost of
// a Sankoff character; per continuous character its distance (thousandths).
// Under implied weighting the weighted fit increase of each as well.
inline int* reference_char_costs = nullptr;
inline int* reference_cont_dists = nullptr;
inline double* reference_char_fits = nullptr;
inline double* reference_cont_fits = nullptr;
// The weighted total of the reference join (a cost, or a fit increase under
// implied weighting), and the part of it from asymmetric Sankoff characters.
inline double reference_cost = 0.0;
inline double reference_rooted_cost = 0.0;

// Equal weights and implied weighting. The clade's packed words are read
// from join_clade_words, its wide parts through clade_sets(clade,
// swapping_flag); the target's are its branch sets.
void set_reference_move(int clade, int target);
double relative_fit_difference(int clade, int target);
void iw_set_reference_move(int clade, int target);
double iw_relative_fit_difference(int clade, int target);
void extended_set_reference_move(int clade, int target);
double extended_relative_fit_difference(int clade, int target);
// Drops the recorded reference join (the packing it was made for is gone).
void forget_reference_move();
