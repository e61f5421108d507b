// The word loops of the packed passes and joins (2-, 4- and 8-bit fields in
// 32-bit words, and the 32-bit fields of the down-pass), in four versions
// that give the same words and the same counts: a portable one, the
// reference; one that works on eight words at a time with AVX2 instructions
// where the processor has them; one that is the AVX2 version but for the
// score alone and the list joins, which go sixteen words at a time with
// AVX-512 instructions; and one that works the same blocks of eight words
// as two 128-bit halves with SSE4.2 instructions, for processors without
// AVX2. The table `packed_kernels` holds the version in use; it is chosen
// once at start-up (the fastest the processor runs) and tests may force any.
//
// This header holds declarations only, so that the translation units that
// are compiled for AVX-512, AVX2 and SSE4.2 share no inline code with the
// rest of the program.
#pragma once
#include <cstdint>

// Where the three packed kinds end in a node's words: 2-bit words are
// [0, end2), 4-bit [end2, end4), 8-bit [end4, end8).
struct PackedRanges {
  int end2, end4, end8;
};

// Calls piece.template operator()<Kind>(from, to) with the part of the words
// [lo, e) (e at most end8) that each kind holds, 2-bit, 4-bit and 8-bit in
// turn; a kind's part may be empty (from >= to).
template <class Piece>
[[gnu::always_inline]] inline void split_by_kind(int lo, int e, PackedRanges r, Piece&& piece) {
  piece.template operator()<0>(lo, e < r.end2 ? e : r.end2);
  piece.template operator()<1>(lo > r.end2 ? lo : r.end2, e < r.end4 ? e : r.end4);
  piece.template operator()<2>(lo > r.end4 ? lo : r.end4, e);
}

// The old words a logged descent noted before it overwrote them: entry k
// puts the eight words at words + 8 k back at the address at[k], or only
// the first of them where that address has its lowest bit set (the bit
// cleared); size is the number of entries. Putting the entries back last
// first gives every word its value from before the descent. A call may add
// 2 (end + 8) entries, end the end of the words it works (end8, or the
// block kernels' end32 where that is above): the caller makes room for
// them.
struct WordLog {
  uintptr_t* at;
  uint32_t* words;
  int size;
};

// Word arrays read in place from a table of records (the branch words of
// the nodes, the union words of node clusters): item t's words are at
// words[t * stride], stride pointers after item t - 1's.
struct WordTable {
  const uint32_t* const* words;
  int stride;
  // Whether the list joins ask for the items' first lines a few places
  // ahead: not where all the table's words fit the core's own cache, as
  // on small data, where the requests cost more than they save.
  bool ask_ahead = true;
};

// The union (and, when inter is not null, intersection) words of the node
// cluster of a node on the descent, into which the descent merges the
// branch words it changes; first and last are lowered and raised to the
// first and last word of uni or inter that changed.
struct ClusterWords {
  uint32_t* uni;
  uint32_t* inter;
  int first;
  int last;
};

// A tree scored through climbs from its terminals (the score alone under
// unit weights): the parent of every node in tree (the root is node ntax,
// nodes the number of node numbers), terminal t's down-pass words in
// table terminals, and scratch space the caller provides: rows of
// row_words words, one for every inner node, free_count of them free, in
// free_rows (which has two places more); per node its row, the words of
// its first child while it waits for the second, and the round in which
// that child came (waiting, no clearing between rounds). The first lines
// of a waiting child are asked for lines_ahead lines ahead. The packed
// words are r, the 32-bit characters the wide_count words from wide_at
// (not before r.end8) with weights and tally as down_wide32_tally takes
// them; both arrays have eight places of slack before and after, which the
// climb may read (and where it adds 0 to the tally). Every word array
// of the climb may be read at words [0, limit), and the rows written at
// [0, row_words).
struct TreeClimb {
  const int* tree;
  WordTable terminals;
  int ntax, nodes;
  uint32_t* rows;
  long row_words;
  int* free_rows;
  int free_count;
  int* row_of;
  const uint32_t** waiting_words;
  unsigned* waiting;
  unsigned round;
  int lines_ahead;
  int limit;
  PackedRanges r;
  int wide_at, wide_count;
  const int* weights;
  int* tally;
};

struct PackedKernels {
  // Down-pass of the packed words from the children's down-pass words a
  // and b: writes the node's down-pass words d and union words u, returns
  // the number of empty fields of a AND b (the node's unweighted steps).
  // With u null the union words are not written.
  int (*down_unit)(const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t* u, PackedRanges r);
  // The same, writing instead of the count the empty-field marks of every
  // word into marks (end8 words), for the weighted counts.
  void (*down_marks)(const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t* u, uint32_t* marks,
                     PackedRanges r);
  // Up-pass of an internal node: final and branch words from its down-pass
  // and union words and the parent's final words.
  void (*up_internal)(const uint32_t* down, const uint32_t* uni, const uint32_t* parent_final, uint32_t* final,
                      uint32_t* branch, PackedRanges r);
  // Up-pass of a terminal: its branch words.
  void (*up_terminal)(const uint32_t* down, const uint32_t* parent_final, uint32_t* branch, PackedRanges r);
  // Down-pass of `count` 32-bit fields (one character a word): where the
  // children's words a and b meet, d is their intersection and u their
  // union; elsewhere d is the union and u all ones, and disjoint[j] is 1
  // (else 0).
  void (*down_wide32)(const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t* u, int count, int* disjoint);
  // The steps of a join: the empty fields of clade AND a (clade AND (a OR
  // b) when b is not null), each word's count times its entry of weights
  // (1 when weights is null), in word order. Returns the sum when it does
  // not exceed limit; otherwise stops once the running sum exceeds it and
  // returns a value above limit. The portable version tests after every
  // word, the AVX2 and SSE4.2 ones after blocks of eight or sixteen words
  // (the last two blocks of a range may overlap words counted before them,
  // whose lanes are left out): as weights are never negative the sum only
  // grows, so all accept and refuse the same joins.
  int64_t (*join_steps)(const uint32_t* clade, const uint32_t* a, const uint32_t* b, const int* weights,
                        PackedRanges r, int64_t limit);
  // The empty-field marks of clade AND (a OR b) (b may be null) for the
  // words [begin, end) of one kind (0, 1, 2), written to marks[0, end - begin);
  // returns the OR of those marks (0: no empty field in the range).
  uint32_t (*join_marks)(const uint32_t* clade, const uint32_t* a, const uint32_t* b, int kind, int begin, int end,
                         uint32_t* marks);
  // A node on the climb of a path update, words [begin, end) of one kind
  // (0, 1, 2): the down-pass and union words from the children's down-pass
  // words x and y; where either differs from what down and uni hold, both
  // are written and the final word fin is cleared. Returns the blocks of
  // the words that changed, word i as bit i >> shift.
  uint64_t (*climb_words)(const uint32_t* x, const uint32_t* y, uint32_t* down, uint32_t* uni, uint32_t* fin,
                          int kind, int begin, int end, int shift);
  // A node on the descent of a path update, the same words: the final
  // words fin (not for a terminal, whose uni and fin are not read) and the
  // branch words from the node's down-pass words x, its union words and
  // the parent's final words pf. Returns the blocks whose final words
  // changed, as climb_words. Where grown is not null, the words whose
  // branch word gained states (or changed at all, with any_change) are
  // listed there in word order, their number in *grown_count.
  uint64_t (*descend_words)(const uint32_t* x, const uint32_t* uni, const uint32_t* pf, uint32_t* fin,
                            uint32_t* branch, bool terminal, int kind, int begin, int end, int shift,
                            bool any_change, int* grown, int* grown_count);
  // climb_words and descend_words for every run of consecutive blocks of
  // mask (word i in block i >> shift) among the packed words of r, kind by
  // kind, in one call: the same words, the OR of the blocks they return,
  // and the grown words of all runs listed in word order. These block
  // kernels (and their variants below) also work the words [end8, end32)
  // as one 32-bit field each, by the same rules with a field's marks all
  // its bits (none where end32 is not above end8).
  uint64_t (*climb_blocks)(const uint32_t* x, const uint32_t* y, uint32_t* down, uint32_t* uni, uint32_t* fin,
                           PackedRanges r, int end32, uint64_t mask, int shift);
  uint64_t (*descend_blocks)(const uint32_t* x, const uint32_t* uni, const uint32_t* pf, uint32_t* fin,
                             uint32_t* branch, bool terminal, PackedRanges r, int end32, uint64_t mask, int shift,
                             bool any_change, int* grown, int* grown_count);
  // down_wide32 counting the disjoint fields instead of listing them: adds
  // 1 to tally[j] for every disjoint field j and returns the sum of their
  // weights[j]. With u null the union words are not written.
  int (*down_wide32_tally)(const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t* u, int count,
                           const int* weights, int* tally);
  // descend_blocks noting in log, before it changes them, the old words of
  // every block of eight words (or single word) whose final or branch
  // words change: the same words, blocks and grown words.
  uint64_t (*descend_blocks_logged)(const uint32_t* x, const uint32_t* uni, const uint32_t* pf, uint32_t* fin,
                                    uint32_t* branch, bool terminal, PackedRanges r, int end32, uint64_t mask,
                                    int shift, bool any_change, int* grown, int* grown_count, WordLog* log);
  // join_steps (b null) of clade with the words of items[0], items[1], ...
  // of table in turn, up to the first within limit: returns its place k
  // and its steps in *steps, or -1 when none of the count items is within
  // limit. One call for a whole list of targets, most of which a pricing
  // loop refuses within a few cache lines: the AVX2 and SSE4.2 versions
  // ask for the first lines of the item two places ahead while they price
  // one.
  int (*first_join_within)(const uint32_t* clade, WordTable table, const int* items, int count, const int* weights,
                           PackedRanges r, int64_t limit, int64_t* steps);
  // The same for the joins of clade with the union of the words of two
  // items, first[k] and second[k] (both asked for two places ahead).
  int (*first_union_join_within)(const uint32_t* clade, WordTable table, const int* first, const int* second,
                                 int count, const int* weights, PackedRanges r, int64_t limit, int64_t* steps);
  // The first x in [from, to) whose pair (now_first[x], now_second[x])
  // differs from (was_first[x], was_second[x]), or to: the TBR swapper
  // finds the nodes whose children changed since its last clip.
  int (*first_changed_pair)(const int* now_first, const int* now_second, const int* was_first, const int* was_second,
                            int from, int to);
  // climb_blocks leaving the final words as they are (the descent then
  // compares the final words it computes with the old ones and stops where
  // they are equal), and noting in log when it is not null, before it
  // changes them, the old down-pass and union words of every block of eight
  // words (or single word) that changes: the same down-pass and union words
  // and the same blocks. A call may add 2 (end + 8) entries, as above.
  uint64_t (*climb_blocks_noting)(const uint32_t* x, const uint32_t* y, uint32_t* down, uint32_t* uni,
                                  PackedRanges r, int end32, uint64_t mask, int shift, WordLog* log);
  // descend_blocks_logged (log may be null) merging every branch word that
  // changes into the cluster's words, in the same sweep: the union word
  // takes its states, the intersection word keeps only the states it has.
  // (A cluster's words cover every member's branch words, so merging the
  // unchanged words of a block that changes leaves them as they are.)
  uint64_t (*descend_blocks_merging)(const uint32_t* x, const uint32_t* uni, const uint32_t* pf, uint32_t* fin,
                                     uint32_t* branch, bool terminal, PackedRanges r, int end32, uint64_t mask,
                                     int shift, ClusterWords* cluster, WordLog* log);

  // The unit-weight steps of every inner node of a tree, as down_unit
  // (without union words) and down_wide32_tally give them node by node,
  // worked in climbs from the terminals (see TreeClimb); each node's
  // down-pass words are left in a row only until its parent has read them.
  int (*score_climb)(TreeClimb& c);
  // Every item of the list whose join_steps with clade (b null) is within
  // limit, in list order: their places into places[] and their steps into
  // steps[] (room for count each); returns how many. The items
  // first_join_within finds when called again after each one it finds.
  // The AVX2 and AVX-512 versions join the items of a list breadth
  // first, a few blocks at a time for all of them, so that no join waits
  // on a loop end of its own; the others join them one after the other.
  int (*joins_within)(const uint32_t* clade, WordTable table, const int* items, int count, const int* weights,
                      PackedRanges r, int64_t limit, int* places, int64_t* steps);
};

// joins_within through a kernel's first_join_within, called again after
// each item it finds.
template <int (*FirstWithin)(const uint32_t*, WordTable, const int*, int, const int*, PackedRanges, int64_t,
                             int64_t*)>
int joins_within_in_turn(const uint32_t* clade, WordTable table, const int* items, int count, const int* weights,
                         PackedRanges r, int64_t limit, int* places, int64_t* steps) {
  int found = 0;
  for (int from = 0; from < count;) {
    const int k = FirstWithin(clade, table, items + from, count - from, weights, r, limit, steps + found);
    if (k < 0) break;
    places[found++] = from + k;
    from += k + 1;
  }
  return found;
}

enum class KernelPath { portable, avx2, sse42, avx512 };

// The kernels in use.
extern PackedKernels packed_kernels;
// Whether this build and processor can run a path.
bool kernel_path_available(KernelPath path);
// The fastest available path (the one chosen at start-up).
KernelPath best_kernel_path();
// Installs a path (the portable one when the path asked for is not
// available) and returns the path installed.
KernelPath select_kernel_path(KernelPath path);
KernelPath current_kernel_path();
const char* kernel_path_name(KernelPath path);
// The kernels a path installs.
PackedKernels kernels_of_path(KernelPath path);

// The four builds of the loops (the AVX-512, AVX2 and SSE4.2 tables are
// empty where they are not built).
extern const PackedKernels portable_kernels;
extern const PackedKernels avx512_kernels;
extern const bool avx512_kernels_built;
extern const PackedKernels avx2_kernels;
extern const bool avx2_kernels_built;
extern const PackedKernels sse_kernels;
extern const bool sse_kernels_built;
