// The portable word loops of the packed passes and joins, one word at a
// time (the reference the AVX2 and SSE4.2 loops must match), and the choice
// of the loops in use.
#include "engine/packed_kernels.h"

#include <bit>

#include "engine/search_engine.h"

namespace {

// ---- Down-pass ----------------------------------------------------------------

template <int Kind>
inline void down_word(const uint32_t x, const uint32_t y, uint32_t& d, uint32_t& u, uint32_t& e) {
  // The marks hold one bit for each field whose states the two sides do not share; spread, they
  // cover the whole field, so the union is taken just there. With 4-bit fields 0001 and 0010, c is
  // 0 and d becomes 0011; with 0011 and 0010, c is 0010 and d stays 0010.
  const uint32_t c = x & y;
  e = empty_field_marks<Kind>(c);
  const uint32_t m = spread_field_marks<Kind>(e);
  d = c | ((x | y) & m);
  // A 2-bit field needs no widening: two non-empty sets that do not meet are 01 and 10, and their
  // union is already 11. In wider fields the spread marks fill the field with ones, which
  // up_internal relies on.
  if constexpr (Kind == 0) u = x | y;
  else u = x | y | m;
}

template <int Kind, bool Union>
int down_unit_range(const uint32_t* __restrict a, const uint32_t* __restrict b, uint32_t* __restrict d,
                    uint32_t* __restrict u, int begin, int end) {
  int steps = 0;
  for (int i = begin; i < end; ++i) {
    uint32_t e, unused;
    // Without Union, u may be null: the conditional picks the local word, and u is never indexed.
    down_word<Kind>(a[i], b[i], d[i], Union ? u[i] : unused, e);
    // The marks carry one bit per empty field, so the population count is the number of steps in
    // this word, each counted as one.
    steps += std::popcount(e);
  }
  return steps;
}

template <bool Union>
int down_unit_all(const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t* u, PackedRanges r) {
  // The words lie in three runs by field width: 2-bit fields up to end2, 4-bit up to end4, 8-bit
  // up to end8. Equal bounds make a run empty and add nothing.
  return down_unit_range<0, Union>(a, b, d, u, 0, r.end2) + down_unit_range<1, Union>(a, b, d, u, r.end2, r.end4) +
         down_unit_range<2, Union>(a, b, d, u, r.end4, r.end8);
}

int down_unit(const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t* u, PackedRanges r) {
  // A null u selects the loops that compute down-pass sets and steps alone, so the test is made
  // once and not for each word.
  return u ? down_unit_all<true>(a, b, d, u, r) : down_unit_all<false>(a, b, d, u, r);
}

template <int Kind>
void down_marks_range(const uint32_t* __restrict a, const uint32_t* __restrict b, uint32_t* __restrict d,
                      uint32_t* __restrict u, uint32_t* __restrict marks, int begin, int end) {
  // Writes the same sets as down_unit, but leaves the unspread marks of each word at that word's
  // own index instead of counting them, so a caller can tell which fields took a step.
  for (int i = begin; i < end; ++i) down_word<Kind>(a[i], b[i], d[i], u[i], marks[i]);
}

void down_marks(const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t* u, uint32_t* marks, PackedRanges r) {
  down_marks_range<0>(a, b, d, u, marks, 0, r.end2);
  down_marks_range<1>(a, b, d, u, marks, r.end2, r.end4);
  down_marks_range<2>(a, b, d, u, marks, r.end4, r.end8);
}

// ---- Up-pass ------------------------------------------------------------------

// Where the parent's final set holds states the node lacks, the node's
// final set is the parent's states its children hold plus its own;
// elsewhere it is the parent's.
template <int Kind>
void up_internal_range(const uint32_t* __restrict a, const uint32_t* __restrict un, const uint32_t* __restrict b,
                       uint32_t* __restrict f, uint32_t* __restrict br, int begin, int end) {
  for (int i = begin; i < end; ++i) {
    const uint32_t x = a[i], p = b[i];
    // A field is marked when the parent holds at least one state that x lacks; one such state
    // switches the whole field to the other rule.
    const uint32_t m = spread_field_marks<Kind>(filled_field_marks<Kind>(~x & p));
    // Where the children shared no state, un is all ones, so p & un is p and the result is p | x.
    // Where they did share, only the parent's states found in a child are added. For x 0001, p
    // 0110 and un 0011 the field becomes (0110 & 0011) | 0001 = 0011; for x 0011 and p 0001
    // nothing is marked and it is 0001.
    const uint32_t fin = (m & ((p & un[i]) | x)) | (~m & p);
    f[i] = fin;
    // The branch set joins both ends of the branch: the node's final states and its parent's. In
    // the first case above it is 0011 | 0110 = 0111.
    br[i] = fin | p;
  }
}

void up_internal(const uint32_t* down, const uint32_t* uni, const uint32_t* parent_final, uint32_t* final,
                 uint32_t* branch, PackedRanges r) {
  up_internal_range<0>(down, uni, parent_final, final, branch, 0, r.end2);
  up_internal_range<1>(down, uni, parent_final, final, branch, r.end2, r.end4);
  up_internal_range<2>(down, uni, parent_final, final, branch, r.end4, r.end8);
}

template <int Kind>
void up_terminal_range(const uint32_t* __restrict a, const uint32_t* __restrict b, uint32_t* __restrict br,
                       int begin, int end) {
  // A tip has no children's union and no final words to write, so its end of the branch is worked
  // out in place: x where the parent holds a state it lacks, otherwise the parent's set. So x 0001
  // with p 0110 gives 0111, while x 0011 with p 0001 gives 0001.
  for (int i = begin; i < end; ++i) {
    const uint32_t x = a[i], p = b[i];
    const uint32_t m = spread_field_marks<Kind>(filled_field_marks<Kind>(~x & p));
    br[i] = (m & x) | p;
  }
}

void up_terminal(const uint32_t* down, const uint32_t* parent_final, uint32_t* branch, PackedRanges r) {
  up_terminal_range<0>(down, parent_final, branch, 0, r.end2);
  up_terminal_range<1>(down, parent_final, branch, r.end2, r.end4);
  up_terminal_range<2>(down, parent_final, branch, r.end4, r.end8);
}

void down_wide32(const uint32_t* __restrict a, const uint32_t* __restrict b, uint32_t* __restrict d,
                 uint32_t* __restrict u, int count, int* __restrict disjoint) {
  // Here each word is a single 32-bit field, so a plain comparison with zero replaces the field
  // marks. The mask is all ones or zero, which keeps the loop body free of branches; disjoint gets
  // 1 or 0 for each word.
  for (int j = 0; j < count; ++j) {
    const uint32_t c = a[j] & b[j], o = a[j] | b[j];
    const uint32_t empty = c == 0 ? 0xffffffffu : 0u;
    d[j] = c | (o & empty);
    u[j] = o | empty;
    disjoint[j] = static_cast<int>(empty & 1u);
  }
}

int down_wide32_tally(const uint32_t* __restrict a, const uint32_t* __restrict b, uint32_t* __restrict d,
                      uint32_t* __restrict u, int count, const int* __restrict weights, int* __restrict tally) {
  int steps = 0;
  for (int j = 0; j < count; ++j) {
    const uint32_t c = a[j] & b[j], o = a[j] | b[j];
    const uint32_t empty = c == 0 ? 0xffffffffu : 0u;
    d[j] = c | (o & empty);
    if (u) u[j] = o | empty;
    // As an int the mask is -1 or 0, so the AND yields the whole weight or nothing: weight 3 adds
    // 3 when the sets do not meet and 0 when they do.
    steps += weights[j] & static_cast<int>(empty);
    // The tally counts steps without their weights and is added to, never cleared here, so it runs
    // on over successive calls.
    tally[j] += static_cast<int>(empty & 1u);
  }
  return steps;
}

// ---- Joins --------------------------------------------------------------------

// One kind range of a join: false when the sum passed the limit.
template <int Kind, bool Union, bool Weighted>
inline bool join_steps_range(const uint32_t* __restrict clade, const uint32_t* __restrict a,
                             const uint32_t* __restrict b, const int* __restrict weights, int begin, int end,
                             const int64_t limit, int64_t& sum) {
  // The sum is carried in and out through the reference, so the limit applies to all kind ranges
  // together and not to each one.
  int64_t s = sum;
  for (int i = begin; i < end; ++i) {
    uint32_t x;
    // A step is needed in a field where the clade shares no state with the target set, which is a
    // alone or the union of a and b.
    if constexpr (Union) x = clade[i] & (a[i] | b[i]);
    else x = clade[i] & a[i];
    // Sixty-four bits here make the product with the weight a 64-bit one. The weight belongs to
    // the word, so the fields packed into one word share it.
    const int64_t n = std::popcount(empty_field_marks<Kind>(x));
    if constexpr (Weighted) s += n * weights[i];
    else s += n;
    // Stopping early is sound only while weights are not negative, since then later words cannot
    // bring the sum back down. With limit 4 and a sum of 3, a word with two empty fields of weight
    // 1 gives 5 and ends the join.
    if (s > limit) {
      sum = s;
      return false;
    }
  }
  sum = s;
  return true;
}

template <bool Union, bool Weighted>
int64_t join_steps_all(const uint32_t* clade, const uint32_t* a, const uint32_t* b, const int* weights,
                       PackedRanges r, int64_t limit) {
  int64_t sum = 0;
  // The chain stops at the first range that passes the limit. The last range's answer can be
  // dropped because sum itself shows whether the limit was passed.
  if (join_steps_range<0, Union, Weighted>(clade, a, b, weights, 0, r.end2, limit, sum) &&
      join_steps_range<1, Union, Weighted>(clade, a, b, weights, r.end2, r.end4, limit, sum))
    join_steps_range<2, Union, Weighted>(clade, a, b, weights, r.end4, r.end8, limit, sum);
  // The result is the exact step count only when it is at most limit; above that it is a partial
  // sum that says no more than "too many".
  return sum;
}

int64_t join_steps(const uint32_t* clade, const uint32_t* a, const uint32_t* b, const int* weights, PackedRanges r,
                   int64_t limit) {
  // Null pointers choose the form: without b the clade is joined to a alone, and without weights
  // each empty field counts one. The choice is made once, outside the word loops.
  if (b) return weights ? join_steps_all<true, true>(clade, a, b, weights, r, limit)
                        : join_steps_all<true, false>(clade, a, b, weights, r, limit);
  return weights ? join_steps_all<false, true>(clade, a, b, weights, r, limit)
                 : join_steps_all<false, false>(clade, a, b, weights, r, limit);
}

int first_join_within(const uint32_t* clade, WordTable table, const int* items, int count, const int* weights,
                      PackedRanges r, int64_t limit, int64_t* steps) {
  // Items are tried in the order given and the first that fits wins, even if a later one would
  // need fewer steps. The limit stays fixed throughout.
  for (int k = 0; k < count; ++k) {
    const int64_t sum = join_steps(clade, table_words(table, items[k]), nullptr, weights, r, limit);
    if (sum <= limit) {
      *steps = sum;
      // The answer is the position in items, not the item itself. On -1, steps is left unwritten,
      // so it must not be read then.
      return k;
    }
  }
  return -1;
}

int first_union_join_within(const uint32_t* clade, WordTable table, const int* first, const int* second, int count,
                            const int* weights, PackedRanges r, int64_t limit, int64_t* steps) {
  // Same contract as first_join_within, but each candidate is the union of two table rows taken at
  // the same position of first and second.
  for (int k = 0; k < count; ++k) {
    const int64_t sum =
        join_steps(clade, table_words(table, first[k]), table_words(table, second[k]), weights, r, limit);
    if (sum <= limit) {
      *steps = sum;
      return k;
    }
  }
  return -1;
}

int first_changed_pair(const int* now_first, const int* now_second, const int* was_first, const int* was_second,
                       int from, int to) {
  // With a range of 0 to 40 and the first change at 20, the block from 0 passes, the block from 16
  // differs and breaks, and the single steps then go from 16 to 20 and return 20. If nothing
  // differs, the tail from 32 is checked singly and the result is 40.
  int x = from;
  // Sixteen at a time while nothing differs (the block loop vectorises),
  // then one at a time.
  for (; x + 16 <= to; x += 16) {
    const int end = x + 16;
    int differ = 0;
    // Differences are gathered over the whole block and tested once after it; an exit inside this
    // loop would stop it from vectorising simply.
    for (int i = x; i < end; ++i) differ |= (now_first[i] ^ was_first[i]) | (now_second[i] ^ was_second[i]);
    if (differ) break;
  }
  for (; x < to; ++x)
    if (now_first[x] != was_first[x] || now_second[x] != was_second[x]) return x;
  // Returning to, rather than -1, means "no change" and also covers an empty range.
  return to;
}

template <int Kind>
uint32_t join_marks_range(const uint32_t* __restrict clade, const uint32_t* __restrict a,
                          const uint32_t* __restrict b, int begin, int end, uint32_t* __restrict marks) {
  uint32_t any = 0;
  for (int i = begin; i < end; ++i) {
    const uint32_t e = empty_field_marks<Kind>(clade[i] & (b ? a[i] | b[i] : a[i]));
    // Marks are stored from index 0 for the word at begin, unlike down_marks, which uses the
    // word's own index.
    marks[i - begin] = e;
    // The OR of all marks is nonzero exactly when some field needs a step. It is not a count, as
    // marks of different words can fall on the same bit.
    any |= e;
  }
  return any;
}

uint32_t join_marks(const uint32_t* clade, const uint32_t* a, const uint32_t* b, int kind, int begin, int end,
                    uint32_t* marks) {
  // A kind other than the first two is taken as the 8-bit one, so callers must pass only valid
  // kinds.
  if (kind == kind_2bit) return join_marks_range<0>(clade, a, b, begin, end, marks);
  if (kind == kind_4bit) return join_marks_range<1>(clade, a, b, begin, end, marks);
  return join_marks_range<2>(clade, a, b, begin, end, marks);
}

// ---- Path updates -----------------------------------------------------------

// The field marks of the path updates: the packed kinds' (0, 1, 2), and
// kind 3, a word of one 32-bit field, whose marks are all its bits.
template <int Kind>
inline uint32_t path_empty_marks(uint32_t c) {
  // Both helpers return marks already spread over their fields, ready to use as masks; the steps
  // can therefore not be counted from them with a population count.
  if constexpr (Kind == 3) return c ? 0u : ~0u;
  else return spread_field_marks<Kind>(empty_field_marks<Kind>(c));
}
template <int Kind>
inline uint32_t path_filled_marks(uint32_t x) {
  if constexpr (Kind == 3) return x ? ~0u : 0u;
  else return spread_field_marks<Kind>(filled_field_marks<Kind>(x));
}

// One old word into a log.
inline void note_word(WordLog* log, uint32_t* at) {
  // A word's address is a multiple of four, so its lowest bit is free and is set here as a tag; it
  // must be masked off before the address is used again.
  log->at[log->size] = reinterpret_cast<uintptr_t>(at) | 1u;
  // Each log entry owns eight words, of which a single-word note fills the first: entry 3 stores
  // at index 24. The log must have room for the entry, and the call must come before the word is
  // overwritten.
  log->words[8 * static_cast<size_t>(log->size)] = *at;
  ++log->size;
}

// The climb's words [begin, end). Keep leaves the final words alone and,
// with a log, notes the old down-pass and union words that change;
// otherwise the final words of the words that change are cleared.
template <int Kind, bool Keep>
uint64_t climb_range(const uint32_t* __restrict x, const uint32_t* __restrict y, uint32_t* __restrict down,
                     uint32_t* __restrict uni, uint32_t* __restrict fin, int begin, int end, int shift,
                     WordLog* log = nullptr) {
  uint64_t changed = 0;
  for (int i = begin; i < end; ++i) {
    const uint32_t c = x[i] & y[i];
    const uint32_t m = path_empty_marks<Kind>(c);
    const uint32_t d = c | ((x[i] | y[i]) & m);
    const uint32_t u = Kind == 0 ? (x[i] | y[i]) : (x[i] | y[i] | m);
    // Both sets must match before a word is skipped, because the union can change while the
    // down-pass set does not: 4-bit children 0001 and 0001 give 0001 for both, and if one becomes
    // 0011 the union is 0011 but d is still 0001.
    if (d == down[i] && u == uni[i]) continue;
    if (Keep && log) {
      note_word(log, down + i);
      note_word(log, uni + i);
    }
    down[i] = d;
    uni[i] = u;
    // Non-empty sets never give a final word of zero, so a later descent that compares with this
    // word finds it different and reports its block as changed.
    if constexpr (!Keep) fin[i] = 0;
    // One bit stands for a block of 2^shift words: with shift 3, words 8 to 15 set bit 1. The
    // shift must keep (end - 1) >> shift below 64, or the shift of the 64-bit one is undefined.
    changed |= uint64_t{1} << (i >> shift);
  }
  return changed;
}

uint64_t climb_words(const uint32_t* x, const uint32_t* y, uint32_t* down, uint32_t* uni, uint32_t* fin, int kind,
                     int begin, int end, int shift) {
  // These entries use the form that clears final words and keeps no log.
  if (kind == kind_2bit) return climb_range<0, false>(x, y, down, uni, fin, begin, end, shift);
  if (kind == kind_4bit) return climb_range<1, false>(x, y, down, uni, fin, begin, end, shift);
  return climb_range<2, false>(x, y, down, uni, fin, begin, end, shift);
}

#include "engine/cluster_word_merge.h"

// The descent's words [begin, end); with a log, the old final and branch
// words that change are noted first. Merge merges every branch word that
// changes into the cluster's words; otherwise the grown words are listed.
template <int Kind, bool Terminal, bool Merge>
uint64_t descend_range(const uint32_t* __restrict x, const uint32_t* __restrict su, const uint32_t* __restrict pf,
                       uint32_t* __restrict fin, uint32_t* __restrict branch, int begin, int end, int shift,
                       bool any_change, int* __restrict grown, int* grown_count, ClusterWords* cluster = nullptr,
                       WordLog* log = nullptr) {
  uint64_t changed = 0;
  int listed = 0;
  for (int i = begin; i < end; ++i) {
    const uint32_t p = pf[i];
    // The set rules are those of up_internal_range and up_terminal_range; what is added here is
    // comparing with the stored words, so that only differences are written and reported.
    const uint32_t m = path_filled_marks<Kind>(~x[i] & p);
    uint32_t nb;
    if constexpr (Terminal) {
      // For a tip fin is not touched and no change bit is set, so the function returns 0 even when
      // branch words change.
      nb = (m & x[i]) | p;
    } else {
      const uint32_t f = (m & ((p & su[i]) | x[i])) | (~m & p);
      nb = f | p;
      if (f != fin[i]) {
        if (log) note_word(log, fin + i);
        fin[i] = f;
        // Only a changed final word sets a bit. A changed branch word alone does not, since the
        // rule for a node below reads its parent's final set and not its branch set.
        changed |= uint64_t{1} << (i >> shift);
      }
    }
    const uint32_t old = branch[i];
    if (nb != old) {
      // The old word has to be noted before the next line replaces it.
      if (log) note_word(log, branch + i);
      branch[i] = nb;
      if constexpr (Merge)
        merge_word(cluster, i, nb);
      else if (grown && ((nb & ~old) || any_change))
        grown[listed++] = i;
    }
  }
  // The list starts afresh on each call, so grown needs room for end - begin entries, and the
  // count is written, possibly as 0, only when a list was passed.
  if (grown) *grown_count = listed;
  return changed;
}

template <int Kind>
uint64_t descend_kind(const uint32_t* x, const uint32_t* su, const uint32_t* pf, uint32_t* fin, uint32_t* branch,
                      bool terminal, int begin, int end, int shift, bool any_change, int* grown, int* grown_count) {
  // Turns the run-time flag into a template argument, so the word loop does not test it.
  if (terminal)
    return descend_range<Kind, true, false>(x, su, pf, fin, branch, begin, end, shift, any_change, grown,
                                            grown_count);
  return descend_range<Kind, false, false>(x, su, pf, fin, branch, begin, end, shift, any_change, grown, grown_count);
}

uint64_t descend_words(const uint32_t* x, const uint32_t* su, const uint32_t* pf, uint32_t* fin, uint32_t* branch,
                       bool terminal, int kind, int begin, int end, int shift, bool any_change, int* grown,
                       int* grown_count) {
  if (kind == kind_2bit)
    return descend_kind<0>(x, su, pf, fin, branch, terminal, begin, end, shift, any_change, grown, grown_count);
  if (kind == kind_4bit)
    return descend_kind<1>(x, su, pf, fin, branch, terminal, begin, end, shift, any_change, grown, grown_count);
  return descend_kind<2>(x, su, pf, fin, branch, terminal, begin, end, shift, any_change, grown, grown_count);
}

#include "engine/packed_block_runs.h"

// The portable loops walk the runs alone.
template <bool Keep>
uint64_t climb_all(const uint32_t* x, const uint32_t* y, uint32_t* down, uint32_t* uni, uint32_t* fin,
                   PackedRanges r, int end, uint64_t mask, int shift, WordLog* log) {
  return climb_runs<Keep>(x, y, down, uni, fin, r, end, mask, shift, log);
}

template <bool Terminal, bool Merge>
uint64_t descend_all(const uint32_t* x, const uint32_t* su, const uint32_t* pf, uint32_t* fin, uint32_t* branch,
                     PackedRanges r, int end, uint64_t mask, int shift, bool any_change, int* grown, int* grown_count,
                     ClusterWords* cluster, WordLog* log) {
  return descend_runs<Terminal, Merge>(x, su, pf, fin, branch, r, end, mask, shift, any_change, grown, grown_count,
                                       cluster, log);
}

// The processor runs AVX2 code (and the operating system saves its
// registers), or SSE4.2 code with the population count. The check may run
// before the run-time library has looked at the processor (from a static
// initialiser), hence the explicit start.
bool cpu_has_avx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  // With other compilers or processors the answer is no, which leaves the portable loops in use.
  return false;
#endif
}

bool cpu_has_avx512() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  // AVX2 is required as well, because the AVX-512 table takes most of its loops from the AVX2 one.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
  return false;
#endif
}

bool cpu_has_sse42() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  // The population count has a processor flag of its own, so it is checked apart from SSE4.2.
  return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

// Set from a constant, so it holds its value before the start-up selection at the end of the file
// overwrites it. It must change together with packed_kernels, which select_kernel_path sees to.
KernelPath installed = KernelPath::portable;

// ---- The score alone ----------------------------------------------------------

#include "engine/packed_climb.h"

int score_climb(TreeClimb& c) {
  const PackedRanges r = c.r;
  const int w = c.wide_at, count = c.wide_count;
  const int* weights = c.weights;
  int* tally = c.tally;
  // climb_tree gets a function that combines two children's words a and b into d and returns the
  // steps. No union sets are kept, hence the false and the null pointers.
  return climb_tree(c, [&](const uint32_t* a, const uint32_t* b, uint32_t* d) {
    const int packed = down_unit_all<false>(a, b, d, nullptr, r);
    // Wide words start at w in the node's words, but weights and tally are indexed from 0 for the
    // first of them. With no wide words the second call is skipped.
    return count ? packed + down_wide32_tally(a + w, b + w, d + w, nullptr, count, weights, tally) : packed;
  });
}


}  // namespace

// The entries are matched to the table's fields by position, so a new field needs its loop at the
// same place here; two entries of the same function type put in each other's place would still
// compile.
constexpr PackedKernels portable_kernels = {down_unit,  down_marks, up_internal, up_terminal,  down_wide32,
                                            join_steps, join_marks, climb_words, descend_words,
                                           climb_blocks, descend_blocks, down_wide32_tally,
                                           descend_blocks_logged, first_join_within,
                                           first_union_join_within, first_changed_pair, climb_blocks_noting,
                                            descend_blocks_merging, score_climb,
                                           joins_within_in_turn<first_join_within>};

// Starts as the portable table by constant initialisation, so a static initialiser elsewhere that
// runs before the selection below still finds usable loops.
PackedKernels packed_kernels = portable_kernels;

bool kernel_path_available(KernelPath path) {
  switch (path) {
    // The AVX2 loops must be built too, as kernels_of_path fills the AVX-512 table from them.
    case KernelPath::avx512: return avx512_kernels_built && avx2_kernels_built && cpu_has_avx512();
    case KernelPath::avx2: return avx2_kernels_built && cpu_has_avx2();
    case KernelPath::sse42: return sse_kernels_built && cpu_has_sse42();
    case KernelPath::portable: break;
  }
  return true;
}

KernelPath best_kernel_path() {
  // The order is the preference: the widest path that is both built and supported by the processor
  // wins.
  if (kernel_path_available(KernelPath::avx512)) return KernelPath::avx512;
  if (kernel_path_available(KernelPath::avx2)) return KernelPath::avx2;
  if (kernel_path_available(KernelPath::sse42)) return KernelPath::sse42;
  return KernelPath::portable;
}

PackedKernels kernels_of_path(KernelPath path) {
  // Availability is not checked here, so a caller that means to run the loops must ask
  // kernel_path_available first, as select_kernel_path does.
  switch (path) {
    case KernelPath::avx512: {
      // The AVX2 loops but for the score alone, whose runs go sixteen
      // words at a time, and the breadth-first list joins, which count
      // sixteen words at a time: the other loops, compiled for AVX-512 as
      // they are, measured no faster (the joins slower).
      PackedKernels k = avx2_kernels;
      k.score_climb = avx512_kernels.score_climb;
      k.joins_within = avx512_kernels.joins_within;
      return k;
    }
    case KernelPath::avx2: return avx2_kernels;
    case KernelPath::sse42: return sse_kernels;
    case KernelPath::portable: break;
  }
  return portable_kernels;
}

KernelPath select_kernel_path(KernelPath path) {
  // A path that is not available falls back to portable, not to the next fastest: asking for
  // AVX-512 on a machine with only AVX2 installs the portable loops. The returned path tells the
  // caller what was really installed.
  if (!kernel_path_available(path)) path = KernelPath::portable;
  // The whole table is replaced by a plain assignment without a lock, so a switch must not overlap
  // with other threads calling through packed_kernels.
  packed_kernels = kernels_of_path(path);
  installed = path;
  return path;
}

KernelPath current_kernel_path() { return installed; }

// The names are string literals, so the caller may keep the pointer and must not free it.
const char* kernel_path_name(KernelPath path) {
  switch (path) {
    case KernelPath::avx512: return "AVX-512";
    case KernelPath::avx2: return "AVX2";
    case KernelPath::sse42: return "SSE4.2";
    case KernelPath::portable: break;
  }
  return "portable";
}

namespace {
// The fastest path is installed before main runs.
const KernelPath chosen_at_start = select_kernel_path(best_kernel_path());
}  // namespace
