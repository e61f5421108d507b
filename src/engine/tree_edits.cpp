// The two edits of a search's working tree (clip a clade, join it on a
// branch) and the repair of the state sets after an edit. The repair climbs
// from the edited node while a node's down-pass sets change, then descends
// from the highest changed node while final sets change. Every word (or
// wide character) stops at its own node; the packed words and the 16- and
// 32-bit characters are repaired in one walk of the path, the Sankoff and
// continuous characters one by one.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "engine/packed_kernels.h"
#include "engine/search_engine.h"
#include "engine/node_clusters.h"

namespace {

inline bool is_terminal(int node) { return node < packed_ntax; }

// The repair of one word or character. The rule supplies:
//  down(p): recompute p's down-pass part from its children, store it, and
//           say whether it changed;
//  clear_final(p): make p's final part a value no recomputation gives, so
//           that the descent treats it as changed;
//  root_final(): the root's final part := its down-pass part;
//  up(e): recompute e's branch part (and final part when internal) from its
//           parent's final part; say whether the final part changed;
//  reset_clade(m): the detached clade root's final part := its down-pass
//           part; say whether it changed.
// `allowed` unchanged ancestors are still rewritten before the climb stops.
template <class Rule>
inline void repair_path(Rule& rule, int n, int m, bool force, int allowed) {
  const int root = packed_ntax;
  int* list = path_list;
  int count = 0;
  int d = n;
  int top = n;
  int unchanged = 0;
  while (d != root) {
    const int p = work_tree[d];
    const bool changed = rule.down(p) || (force && d == n);
    if (!changed && ++unchanged > allowed) break;
    if (changed) unchanged = 0;
    rule.clear_final(p);
    top = p;
    d = p;
  }
  if (d == root) {
    rule.root_final();
    const int a = first_child[root], b = second_child[root];
    list[count++] = a;
    if (b != a) list[count++] = b;
  } else {
    list[count++] = top;
  }
  if (m > root && rule.reset_clade(m)) {
    list[count++] = first_child[m];
    list[count++] = second_child[m];
  }
  for (int i = 0; i < count; ++i) {
    const int e = list[i];
    if (rule.up(e) && !is_terminal(e)) {
      list[count++] = first_child[e];
      list[count++] = second_child[e];
    }
  }
}

// One packed word of kind Kind.
template <int Kind>
struct PackedWordRule {
  int i;
  bool down(int p) const {
    const NodeSetRecord& s = node_sets[p];
    const uint32_t x = node_sets[first_child[p]].down[i], y = node_sets[second_child[p]].down[i];
    const uint32_t c = x & y;
    const uint32_t m = spread_field_marks<Kind>(empty_field_marks<Kind>(c));
    const uint32_t d = c | ((x | y) & m);
    const uint32_t u = Kind == 0 ? (x | y) : (x | y | m);
    if (d == s.down[i] && u == s.uni[i]) return false;
    s.down[i] = d;
    s.uni[i] = u;
    return true;
  }
  void clear_final(int p) const { node_sets[p].final[i] = 0; }
  void root_final() const {
    const NodeSetRecord& r = node_sets[packed_ntax];
    r.final[i] = r.down[i];
  }
  bool reset_clade(int m) const {
    const NodeSetRecord& s = node_sets[m];
    if (s.final[i] == s.down[i]) return false;
    s.final[i] = s.down[i];
    return true;
  }
  bool up(int e) const {
    const NodeSetRecord& s = node_sets[e];
    const uint32_t x = s.down[i], p = node_sets[work_tree[e]].final[i];
    const uint32_t m = spread_field_marks<Kind>(filled_field_marks<Kind>(~x & p));
    if (is_terminal(e)) {
      s.branch[i] = (m & x) | p;
      return false;
    }
    const uint32_t fin = (m & ((p & s.uni[i]) | x)) | (~m & p);
    s.branch[i] = fin | p;
    if (fin == s.final[i]) return false;
    s.final[i] = fin;
    return true;
  }
};

// One 16- or 32-bit nonadditive character.
struct WideFieldRule {
  WideField f;
  bool down(int p) const {
    const NodeSetRecord& s = node_sets[p];
    const uint32_t x = field_of(node_sets[first_child[p]].down, f), y = field_of(node_sets[second_child[p]].down, f);
    const uint32_t c = x & y;
    const uint32_t d = c ? c : (x | y);
    const uint32_t u = c ? (x | y) : f.mask;
    if (d == field_of(s.down, f) && u == field_of(s.uni, f)) return false;
    set_field(s.down, f, d);
    set_field(s.uni, f, u);
    return true;
  }
  void clear_final(int p) const { set_field(node_sets[p].final, f, 0); }
  void root_final() const {
    const NodeSetRecord& r = node_sets[packed_ntax];
    set_field(r.final, f, field_of(r.down, f));
  }
  bool reset_clade(int m) const {
    const NodeSetRecord& s = node_sets[m];
    const uint32_t d = field_of(s.down, f);
    if (field_of(s.final, f) == d) return false;
    set_field(s.final, f, d);
    return true;
  }
  bool up(int e) const {
    const NodeSetRecord& s = node_sets[e];
    const uint32_t a = field_of(s.down, f), b = field_of(node_sets[work_tree[e]].final, f);
    const bool within = (b & ~a) == 0;
    if (is_terminal(e)) {
      set_field(s.branch, f, within ? b : (a | b));
      return false;
    }
    const uint32_t fin = within ? b : ((b & field_of(s.uni, f)) | a);
    set_field(s.branch, f, fin | b);
    if (fin == field_of(s.final, f)) return false;
    set_field(s.final, f, fin);
    return true;
  }
};

// One Sankoff character: the whole cost vectors decide whether a node
// changed (the zero-cost sets alone would leave stale vectors above).
struct SankoffRule {
  int u;
  int n;
  bool down(int p) const {
    int least = 0;
    return sankoff_down_node(p, u, &least);
  }
  void clear_final(int p) const {
    search_sankoff_costs[p].final[u][0] = -1;
    set_field(node_sets[p].final, sankoff_field(u), 0);
  }
  void root_final() const {
    const int root = packed_ntax;
    std::copy(search_sankoff_costs[root].down[u], search_sankoff_costs[root].down[u] + n,
              search_sankoff_costs[root].final[u]);
    const WideField f = sankoff_field(u);
    set_field(node_sets[root].final, f, field_of(node_sets[root].down, f));
  }
  bool reset_clade(int m) const {
    const int32_t* d = search_sankoff_costs[m].down[u];
    int32_t* fin = search_sankoff_costs[m].final[u];
    const WideField f = sankoff_field(u);
    set_field(node_sets[m].final, f, field_of(node_sets[m].down, f));
    if (std::equal(d, d + n, fin)) return false;
    std::copy(d, d + n, fin);
    return true;
  }
  bool up(int e) const { return sankoff_up_node(e, u); }
};

// One continuous character; a range with its minimum above its maximum
// marks a final range to recompute.
struct ContRule {
  int c;
  bool down(int p) const {
    int step = 0;
    return cont_down_node(p, c, &step);
  }
  void clear_final(int p) const { cont_ranges[p].final[c] = cont_range(1, 0); }
  void root_final() const { cont_ranges[packed_ntax].final[c] = cont_ranges[packed_ntax].down[c]; }
  bool reset_clade(int m) const {
    int32_t& fin = cont_ranges[m].final[c];
    if (fin == cont_ranges[m].down[c]) return false;
    fin = cont_ranges[m].down[c];
    return true;
  }
  bool up(int e) const { return cont_up_node(e, c); }
};

inline int sankoff_states(int u) { return packed_char_records[sankoff_field(u).slot].nstates; }

// ---- The put-back log ----------------------------------------------------------
//
// While a logged path update runs, every run of words it may write is copied
// here first, in pieces of eight words (and single words); undoing the log
// copies them back, last first, so that each word gets the value it had
// before the update. The descent's kernel logs its packed words itself, only
// in the blocks of eight words it changes (most words it visits keep their
// values).
struct PathLog {
  std::vector<uintptr_t> at;
  std::vector<uint32_t> words;
  WordLog log{nullptr, nullptr, 0};
  // Room for `more` entries.
  WordLog* room(size_t more) {
    const size_t need = static_cast<size_t>(log.size) + more;
    if (at.size() < need) {
      const size_t grown = std::max(need, 2 * at.size());
      at.resize(grown);
      words.resize(8 * grown);
      log.at = at.data();
      log.words = words.data();
    }
    return &log;
  }
  // Room for one call of the descent's kernel.
  WordLog* ready() { return room(2 * (static_cast<size_t>(std::max(end_8bit_words, end_32bit_words)) + 8)); }
  void clear() { log.size = 0; }
  void undo() {
    for (int k = log.size; k-- > 0;) {
      const uint32_t* from = log.words + 8 * static_cast<size_t>(k);
      const uintptr_t a = log.at[k];
      // No requests ahead for the words to put back: they cost the undo a
      // sixth on both benches' data and spared nothing in xmult on 2,000
      // taxa.
      if (a & 1u)
        *reinterpret_cast<uint32_t*>(a & ~uintptr_t{1}) = *from;
      else
        std::memcpy(reinterpret_cast<uint32_t*>(a), from, 8 * sizeof(uint32_t));
    }
    log.size = 0;
  }
};
PathLog path_log;
bool path_logging = false;
// Edits of the tree (and full rescorings) so far; the count when the log was
// made.
uint64_t set_edits = 0;
uint64_t logged_edits = 0;
bool log_complete = false;  // the last logged update ran to its end

// A run of eight words or more goes in pieces of eight, the last one ending
// with the run (it may repeat words of the one before, with the same
// values); a shorter run word by word.
inline void log_words(uint32_t* at, int count) {
  WordLog& l = *path_log.room(static_cast<size_t>(count) / 8 + 8);
  int k = l.size;
  auto piece = [&](int i) {
    std::memcpy(l.words + 8 * static_cast<size_t>(k), at + i, 8 * sizeof(uint32_t));
    l.at[k++] = reinterpret_cast<uintptr_t>(at + i);
  };
  if (count >= 8) {
    int i = 0;
    for (; i + 8 <= count; i += 8) piece(i);
    if (i < count) piece(count - 8);
  } else {
    for (int i = 0; i < count; ++i) {
      l.words[8 * static_cast<size_t>(k)] = at[i];
      l.at[k++] = reinterpret_cast<uintptr_t>(at + i) | 1u;
    }
  }
  l.size = k;
}


// ---- One walk for all words --------------------------------------------------
//
// The items of the walk are the packed words, then the 16-bit and the 32-bit
// characters. Which items still change at a node is kept as a mask of at
// most 64 blocks of consecutive items (a power of two items each, at least
// eight, so that the word loops mostly see whole blocks of eight words): a
// block is visited when any of its items changed. An item visited where
// nothing below it changed recomputes the values it already holds, so the
// walk ends with the same sets as one walk per item.

struct ItemBlocks {
  int items = 0;
  int shift = 0;     // log2 of the items per block
  uint64_t all = 0;  // every block
  // The items the kernels work: the packed words, and the 32-bit
  // characters too where there are no 16-bit ones (item k is then word k
  // throughout); the rest go a character at a time.
  int kernel_end = 0;
};

inline ItemBlocks item_blocks() {
  ItemBlocks b;
  b.items = end_8bit_words + count_16bit + count_32bit;
  b.shift = 3;  // eight items a block at least
  while (b.items && (b.items - 1) >> b.shift >= 64) ++b.shift;
  const int count = b.items ? ((b.items - 1) >> b.shift) + 1 : 0;
  b.all = count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  b.kernel_end = count_16bit ? end_8bit_words : b.items;
  return b;
}

// Calls f(lo, hi) for every run of consecutive blocks of mask, cut to the
// items begin to end - 1.
template <class F>
[[gnu::always_inline]] inline void for_runs(const ItemBlocks& b, uint64_t mask, int begin, int end, F&& f) {
  if (begin >= end) return;
  const int first = begin >> b.shift, last = (end - 1) >> b.shift;
  if (last < 63) mask &= (uint64_t{1} << (last + 1)) - 1;
  mask &= ~((uint64_t{1} << first) - 1);
  while (mask) {
    const int k = std::countr_zero(mask);
    const int run = std::countr_one(mask >> k);
    mask = k + run >= 64 ? 0 : mask & ~(((uint64_t{1} << run) - 1) << k);
    f(std::max(k << b.shift, begin), std::min((k + run) << b.shift, end));
  }
}

// Calls wide(rule, item) for the wide characters of the runs of mask.
template <class Wide>
[[gnu::always_inline]] inline void for_wide_items(const ItemBlocks& b, uint64_t mask, Wide&& wide) {
  const int e8 = end_8bit_words;
  if (b.items == b.kernel_end) return;
  const int w16 = e8 + count_16bit;
  for_runs(b, mask, e8, b.items, [&](int lo, int hi) {
    for (int k = lo; k < hi; ++k) wide(WideFieldRule{k < w16 ? wide16_field(k - e8) : wide32_field(k - w16)}, k);
  });
}

inline PackedRanges packed_ranges() {
  return {end_2bit_words, end_4bit_words, end_8bit_words};
}

// The wide characters of the runs of mask a word at a time: pair(w, k) for
// a word w of two 16-bit characters, items k and k + 1; odd(rule, k) for an
// unpaired last 16-bit character (the other half of its word is not one);
// whole(w, k) for the word of 32-bit character k. A field's rule on a word
// of whole fields is the packed words' rule with one mark a field.
template <class Pair, class Odd, class Whole>
[[gnu::always_inline]] inline void for_wide_words(const ItemBlocks& b, uint64_t mask, Pair&& pair, Odd&& odd,
                                                  Whole&& whole) {
  const int e8 = end_8bit_words;
  if (b.items == b.kernel_end) return;
  const int w16 = e8 + count_16bit, pairs = count_16bit / 2;
  for_runs(b, mask, e8, w16, [&](int lo, int hi) {
    const int j1 = std::min((hi - 1 - e8) / 2 + 1, pairs);
    for (int j = (lo - e8) / 2; j < j1; ++j) pair(e8 + j, e8 + 2 * j);
    if ((count_16bit & 1) && hi == w16) odd(WideFieldRule{wide16_field(count_16bit - 1)}, w16 - 1);
  });
  for_runs(b, mask, w16, b.items, [&](int lo, int hi) {
    for (int k = lo; k < hi; ++k) whole(end_16bit_words + (k - w16), k);
  });
}

// The fields of a word of 16-bit pairs, or of a 32-bit word, that are not
// empty: all their bits set.
inline uint32_t pair_marks(uint32_t v) { return ((v & 0xffffu) ? 0xffffu : 0u) | ((v >> 16) ? 0xffff0000u : 0u); }
inline uint32_t whole_marks(uint32_t v) { return v ? ~0u : 0u; }

// The word holding item k.
inline int item_word(int k) {
  if (k < end_8bit_words) return k;
  const int j = k - end_8bit_words;
  return j < count_16bit ? end_8bit_words + j / 2 : end_16bit_words + (j - count_16bit);
}

// Logs the words of the items of the blocks of mask in each of the arrays.
template <class... Arrays>
void log_blocks(const ItemBlocks& b, uint64_t mask, Arrays*... arrays) {
  for_runs(b, mask, 0, b.items, [&](int lo, int hi) {
    const int w0 = item_word(lo), w1 = item_word(hi - 1) + 1;
    (log_words(arrays + w0, w1 - w0), ...);
  });
}
// The same for the wide characters' words only.
template <class... Arrays>
void log_wide_blocks(const ItemBlocks& b, uint64_t mask, Arrays*... arrays) {
  if (b.items == b.kernel_end) return;
  for_runs(b, mask, end_8bit_words, b.items, [&](int lo, int hi) {
    const int w0 = item_word(lo), w1 = item_word(hi - 1) + 1;
    (log_words(arrays + w0, w1 - w0), ...);
  });
}

// The climb at node p over the blocks of mask; returns the blocks in which
// some down-pass set changed (those items have their final sets cleared).
// force_wide counts every wide character as changed. The packed words run
// the rule of PackedWordRule::down through the kernels' climb loop, on
// pointers read once per node.
uint64_t climb_node(const ItemBlocks& b, int p, uint64_t mask, bool force_wide) {
  const NodeSetRecord& ps = node_sets[p];
  const uint32_t* __restrict x = node_sets[first_child[p]].down;
  const uint32_t* __restrict y = node_sets[second_child[p]].down;
  uint32_t* __restrict down = ps.down;
  uint32_t* __restrict uni = ps.uni;
  uint32_t* __restrict fin = ps.final;
  uint64_t changed =
      packed_kernels.climb_blocks(x, y, down, uni, fin, packed_ranges(), b.kernel_end, mask, b.shift);
  for_wide_items(b, mask, [&](const WideFieldRule& rule, int item) {
    if (rule.down(p) || force_wide) {
      rule.clear_final(p);
      changed |= uint64_t{1} << (item >> b.shift);
    }
  });
  return changed;
}

// The climb at node p above the edited node, which stays where it was: the
// packed words keep their final words, which hold p's final sets from
// before the edit, so that the descent sees which of them really change
// and stops below p where they do not. With the log on, the kernel notes
// the down-pass and union words it changes; the caller logs the wide
// characters' words.
uint64_t climb_node_keeping(const ItemBlocks& b, int p, uint64_t mask) {
  const NodeSetRecord& ps = node_sets[p];
  const uint32_t* __restrict x = node_sets[first_child[p]].down;
  const uint32_t* __restrict y = node_sets[second_child[p]].down;
  uint64_t changed = packed_kernels.climb_blocks_noting(x, y, ps.down, ps.uni, packed_ranges(), b.kernel_end, mask,
                                                        b.shift, path_logging ? path_log.ready() : nullptr);
  uint32_t* __restrict down = ps.down;
  uint32_t* __restrict uni = ps.uni;
  // Where the children meet, the down-pass set is their intersection and
  // the union set their union; elsewhere their union and all states.
  auto word = [&](int w, uint32_t (*marks)(uint32_t)) {
    const uint32_t c = x[w] & y[w], o = x[w] | y[w];
    const uint32_t met = marks(c);
    const uint32_t d = c | (o & ~met), u = o | ~met;
    return (d ^ down[w]) | (u ^ uni[w]) ? (down[w] = d, uni[w] = u, true) : false;
  };
  for_wide_words(
      b, mask,
      [&](int w, int k) {
        const uint32_t was_d = down[w], was_u = uni[w];
        if (!word(w, pair_marks)) return;
        const uint32_t diff = (was_d ^ down[w]) | (was_u ^ uni[w]);
        if (diff & 0xffffu) changed |= uint64_t{1} << (k >> b.shift);
        if (diff >> 16) changed |= uint64_t{1} << ((k + 1) >> b.shift);
      },
      [&](const WideFieldRule& rule, int k) {
        if (rule.down(p)) changed |= uint64_t{1} << (k >> b.shift);
      },
      [&](int w, int k) {
        if (word(w, whole_marks)) changed |= uint64_t{1} << (k >> b.shift);
      });
  return changed;
}

// What every descent of one path update reads alike, taken once per
// update: the descents are many and short (on laurasiatherian about 50 an
// update, five blocks each), and the kernel call is most of their work
// outside the blocks.
struct DescentSetup {
  PackedRanges r;
  int kernel_end, shift;
  bool merging, narrow;
};

inline DescentSetup descent_setup(const ItemBlocks& b, bool merging) {
  return {packed_ranges(), b.kernel_end, b.shift, merging, cluster_intersections != 0};
}

// The kernels' part of the descent at node e (the words up to
// kernel_end): returns the blocks whose final sets changed. While the
// cluster records are live, the branch words that change are merged into
// e's cluster. The packed words run the rule of PackedWordRule::up.
[[gnu::always_inline]] inline uint64_t descend_words(const DescentSetup& s, int e, uint64_t mask) {
  const NodeSetRecord& es = node_sets[e];
  const uint32_t* pf = node_sets[work_tree[e]].final;
  const bool terminal = is_terminal(e);
  WordLog* log = path_logging ? path_log.ready() : nullptr;
  const int cluster = s.merging ? node_cluster[e] : cluster_count;
  if (cluster < cluster_count) {
    // The kernel merges the branch words it changes into the record.
    ClusterRecord& r = node_clusters[cluster];
    ClusterWords words{r.uni, s.narrow ? r.inter : nullptr, 2000000000, -1};
    const uint64_t changed = packed_kernels.descend_blocks_merging(es.down, es.uni, pf, es.final, es.branch, terminal,
                                                                   s.r, s.kernel_end, mask, s.shift, &words, log);
    if (words.last >= 0) {
      if (!r.changed) {
        r.changed = 1;
        changed_cluster_list[changed_cluster_total++] = cluster;
      }
      r.first_changed = std::min(r.first_changed, words.first);
      r.last_changed = std::max(r.last_changed, words.last);
    }
    return changed;
  }
  int none = 0;
  if (log)
    return packed_kernels.descend_blocks_logged(es.down, es.uni, pf, es.final, es.branch, terminal, s.r, s.kernel_end,
                                                mask, s.shift, s.narrow, nullptr, &none, log);
  return packed_kernels.descend_blocks(es.down, es.uni, pf, es.final, es.branch, terminal, s.r, s.kernel_end, mask,
                                       s.shift, s.narrow, nullptr, &none);
}

// The descent at node e with the wide characters the kernels leave (the
// 16-bit ones, and the 32-bit ones beside them), a word at a time after
// the kernels' words; returns the blocks whose final sets changed.
uint64_t descend_node(const ItemBlocks& b, const DescentSetup& s, int e, uint64_t mask) {
  const NodeSetRecord& es = node_sets[e];
  const uint32_t* __restrict x = es.down;
  const uint32_t* __restrict su = es.uni;
  const uint32_t* __restrict pf = node_sets[work_tree[e]].final;
  uint32_t* __restrict fin = es.final;
  uint32_t* __restrict branch = es.branch;
  const bool terminal = is_terminal(e);
  const int cluster = s.merging ? node_cluster[e] : cluster_count;
  const bool cluster_uni = cluster < cluster_count;
  uint64_t changed = descend_words(s, e, mask);
  // Returns the fields whose final set changed.
  auto word = [&](int w, uint32_t (*marks)(uint32_t)) {
    const uint32_t a = x[w], p = pf[w];
    const uint32_t m = marks(~a & p);
    uint32_t nb, diff = 0;
    if (terminal) {
      nb = (m & a) | p;
    } else {
      const uint32_t f = (m & ((p & su[w]) | a)) | (~m & p);
      nb = f | p;
      diff = f ^ fin[w];
      fin[w] = f;
    }
    if (nb != branch[w]) {
      branch[w] = nb;
      if (cluster_uni) merge_branch_word_into(cluster, w, nb);
    }
    return diff;
  };
  for_wide_words(
      b, mask,
      [&](int w, int k) {
        const uint32_t diff = word(w, pair_marks);
        if (diff & 0xffffu) changed |= uint64_t{1} << (k >> b.shift);
        if (diff >> 16) changed |= uint64_t{1} << ((k + 1) >> b.shift);
      },
      [&](const WideFieldRule& rule, int k) {
        const int w = rule.f.word;
        const uint32_t before = branch[w];
        if (rule.up(e)) changed |= uint64_t{1} << (k >> b.shift);
        if (cluster_uni && branch[w] != before) merge_branch_word_into(cluster, w, branch[w]);
      },
      [&](int w, int k) {
        if (word(w, whole_marks)) changed |= uint64_t{1} << (k >> b.shift);
      });
  return changed;
}

// The detached clade root's final sets := its down-pass sets; returns the
// blocks that changed. The packed words go block by block, and only the
// blocks that change are logged.
uint64_t reset_clade_node(const ItemBlocks& b, int m) {
  const NodeSetRecord& s = node_sets[m];
  const uint32_t* __restrict down = s.down;
  uint32_t* __restrict fin = s.final;
  const int end = b.kernel_end;
  uint64_t changed = 0;
  for (int lo = 0, k = 0; lo < end; lo += 1 << b.shift, ++k) {
    const int hi = std::min(lo + (1 << b.shift), end);
    uint32_t diff = 0;
    for (int i = lo; i < hi; ++i) diff |= down[i] ^ fin[i];
    if (!diff) continue;
    if (path_logging) log_words(fin + lo, hi - lo);
    std::memcpy(fin + lo, down + lo, static_cast<size_t>(hi - lo) * sizeof(uint32_t));
    changed |= uint64_t{1} << k;
  }
  if (path_logging) log_wide_blocks(b, b.all, fin);
  for_wide_items(b, b.all, [&](const WideFieldRule& rule, int item) {
    if (rule.reset_clade(m)) changed |= uint64_t{1} << (item >> b.shift);
  });
  return changed;
}

void root_final_node(const ItemBlocks& b, uint64_t mask) {
  const NodeSetRecord& r = node_sets[packed_ntax];
  for_runs(b, mask, 0, b.kernel_end, [&](int lo, int hi) {
    std::memcpy(r.final + lo, r.down + lo, static_cast<size_t>(hi - lo) * sizeof(uint32_t));
  });
  for_wide_items(b, mask, [&](const WideFieldRule& rule, int) { rule.root_final(); });
}

// A node of the climb and the blocks whose down-pass sets changed there.
struct ChainLink {
  int node;
  uint64_t changed;
};
// A node to descend to: its blocks, and its place on the climb (-1 off it).
struct DescentEntry {
  int node;
  int link;
  uint64_t mask;
};
std::vector<ChainLink> chain;
std::vector<DescentEntry> descent;

void repair_words(int node, int mode, bool force) {
  const ItemBlocks b = item_blocks();
  if (b.items == 0) return;
  const int root = packed_ntax;
  const bool merging = swapping_flag && cluster_records_live;
  const DescentSetup setup = descent_setup(b, merging);
  // The climb: link 0 is the edited node, link j its j-th ancestor whose
  // down-pass sets changed (in the blocks of link j - 1).
  chain.clear();
  chain.push_back({node, b.all});
  int d = node;
  uint64_t active = b.all;
  while (d != root) {
    const int p = work_tree[d];
    // A forced update's first node is new where it stands (a join's stem):
    // its final sets are cleared, so that the descent rewrites them and
    // goes on to both children.
    const bool forced = force && d == node;
    if (path_logging) {
      // A forced update logged the first node's down-pass words already.
      if (forced)
        log_blocks(b, active, node_sets[p].uni, node_sets[p].final);
      else
        log_wide_blocks(b, active, node_sets[p].down, node_sets[p].uni, node_sets[p].final);
    }
    const uint64_t changed = forced ? climb_node(b, p, active, true) : climb_node_keeping(b, p, active);
    if (!changed) break;
    chain.push_back({p, changed});
    d = p;
    active = changed;
  }
  // What a link's node recomputes on the way down besides what its parent
  // passes on: the items whose final sets the climb cleared there (every
  // item at the edited node, where the items that stopped at once start).
  auto own_blocks = [&](int link) { return link == 0 ? b.all : chain[static_cast<size_t>(link)].changed; };
  const int top = static_cast<int>(chain.size()) - 1;
  descent.clear();
  if (d == root) {
    const uint64_t at_root = own_blocks(top);
    if (path_logging) log_blocks(b, at_root, node_sets[root].final);
    root_final_node(b, at_root);
    const int below = top - 1;
    for (const int c : {first_child[root], second_child[root]}) {
      if (below >= 0 && c == chain[static_cast<size_t>(below)].node)
        descent.push_back({c, below, at_root | own_blocks(below)});
      else
        descent.push_back({c, -1, at_root});
      if (second_child[root] == first_child[root]) break;
    }
  } else {
    descent.push_back({chain[static_cast<size_t>(top)].node, top, own_blocks(top)});
  }
  if (mode > root) {
    const uint64_t changed = reset_clade_node(b, mode);
    if (changed) {
      descent.push_back({first_child[mode], -1, changed});
      descent.push_back({second_child[mode], -1, changed});
    }
  }
  for (size_t i = 0; i < descent.size(); ++i) {
    const DescentEntry e = descent[i];
    if (path_logging && b.items > b.kernel_end) {
      // The kernel logs the packed words.
      log_wide_blocks(b, e.mask, node_sets[e.node].branch);
      // The climb logged the final words of a node above the edited one
      // in the blocks it visited there.
      const uint64_t climbed = e.link > 0 ? chain[static_cast<size_t>(e.link - 1)].changed : 0;
      if (!is_terminal(e.node) && (e.mask & ~climbed))
        log_wide_blocks(b, e.mask & ~climbed, node_sets[e.node].final);
    }
    const uint64_t changed =
        b.items > b.kernel_end ? descend_node(b, setup, e.node, e.mask) : descend_words(setup, e.node, e.mask);
    if (is_terminal(e.node)) continue;
    if (e.link > 0) {
      // The next node of the climb is visited whatever changed here.
      const int below = e.link - 1;
      const int on_chain = chain[static_cast<size_t>(below)].node;
      descent.push_back({on_chain, below, changed | own_blocks(below)});
      const int off_chain = first_child[e.node] == on_chain ? second_child[e.node] : first_child[e.node];
      if (changed) descent.push_back({off_chain, -1, changed});
    } else if (changed) {
      descent.push_back({first_child[e.node], -1, changed});
      descent.push_back({second_child[e.node], -1, changed});
    }
  }
}

}  // namespace

// ---- Edits ---------------------------------------------------------------------

void note_set_rewrite() { ++set_edits; }

void join_subtree(int clade, int target) {
  ++set_edits;
  int* tree = work_tree;
  if (target == 0) {
    const int root = packed_ntax;
    first_child[root] = 0;
    second_child[root] = clade;
    tree[0] = root;
    tree[clade] = root;
    next_sister[0] = clade;
    next_sister[clade] = 0;
    return;
  }
  const int stem = tree[clade];
  const int above = tree[target];
  const int sister = next_sister[target];
  tree[target] = stem;
  tree[stem] = above;
  first_child[stem] = target;
  second_child[stem] = clade;
  next_sister[target] = clade;
  next_sister[clade] = target;
  first_child[above] = sister;
  second_child[above] = stem;
  next_sister[sister] = stem;
  next_sister[stem] = sister;
}

void clip_subtree(int clade) {
  ++set_edits;
  int* tree = work_tree;
  const int root = packed_ntax;
  const int stem = tree[clade];
  if (stem == root) {
    first_child[root] = 0;
    second_child[root] = 0;
    next_sister[0] = 0;
    tree[0] = root;
    tree[clade] = clade;
    return;
  }
  const int below = tree[stem];
  const int sister = next_sister[clade];
  const int aunt = next_sister[stem];
  first_child[below] = sister;
  second_child[below] = aunt;
  next_sister[sister] = aunt;
  next_sister[aunt] = sister;
  tree[sister] = below;
  tree[aunt] = below;
}

// ---- Path repair ------------------------------------------------------------------

void update_path_sets(int node, int mode) {
  const bool force = mode < 0;
  if (force) {
    const int p = work_tree[node];
    if (p >= packed_ntax && p < packed_nodes) {
      if (path_logging) log_words(node_sets[p].down, set_words);
      std::fill(node_sets[p].down, node_sets[p].down + set_words, 0u);
    }
  }
  repair_words(node, mode, force);
  if (wide_sankoff_count() || cont_informative_count) update_path_wide(node, mode);
}

bool path_undo_usable() { return !wide_sankoff_count() && !cont_informative_count; }

void update_path_sets_logged(int node, int mode) {
  path_log.clear();
  log_complete = false;
  struct Logging {
    Logging() { path_logging = true; }
    ~Logging() { path_logging = false; }
  } logging;
  update_path_sets(node, mode);
  logged_edits = set_edits;
  log_complete = true;
}

bool undo_path_sets() {
  // Only the join that puts the clade back may have come since the log was
  // made: anything else may have rewritten sets the log does not hold.
  const bool usable = log_complete && set_edits == logged_edits + 1;
  log_complete = false;
  if (!usable) {
    path_log.clear();
    return false;
  }
  path_log.undo();
  return true;
}

void update_path_wide(int node, int mode) {
  const bool force = mode < 0;
  const int sankoffs = wide_sankoff_count();
  for (int u = 0; u < sankoffs; ++u) {
    SankoffRule rule{u, sankoff_states(u)};
    repair_path(rule, node, mode, force, 0);
  }
  // A continuous climb stops at the third unchanged ancestor in a row: a
  // node's final range reads its children's ranges.
  for (int c = 0; c < cont_informative_count; ++c) {
    ContRule rule{c};
    repair_path(rule, node, mode, force, 2);
  }
}

void update_path_sankoff_finals(int node) {
  const int sankoffs = wide_sankoff_count();
  int* list = path_list;
  for (int u = 0; u < sankoffs; ++u) {
    int count = 0;
    if (node == packed_ntax) {
      SankoffRule{u, sankoff_states(u)}.root_final();
      list[count++] = first_child[node];
      if (second_child[node] != first_child[node]) list[count++] = second_child[node];
    } else {
      list[count++] = node;
    }
    for (int i = 0; i < count; ++i) {
      const int e = list[i];
      if (sankoff_up_node(e, u) && !is_terminal(e)) {
        list[count++] = first_child[e];
        list[count++] = second_child[e];
      }
    }
  }
}

void refresh_clade_sets(int clade) {
  ++set_edits;
  if (clade <= packed_ntax) return;
  const NodeSetRecord& r = node_sets[clade];
  std::copy(r.down, r.down + set_words, r.final);
  const int sankoffs = wide_sankoff_count();
  for (int u = 0; u < sankoffs; ++u) {
    const int n = sankoff_states(u);
    std::copy(search_sankoff_costs[clade].down[u], search_sankoff_costs[clade].down[u] + n,
              search_sankoff_costs[clade].final[u]);
  }
  if (cont_informative_count)
    std::copy(cont_ranges[clade].down, cont_ranges[clade].down + cont_informative_count, cont_ranges[clade].final);
  const bool packed = end_8bit_words != 0;
  const bool wide = wide_char_count != 0;
  // While a swap runs the records of the clade's clusters must still hold
  // every member's branch words.
  const bool merging = swapping_flag && cluster_records_live;
  int* list = path_list;
  int count = 0;
  list[count++] = first_child[clade];
  list[count++] = second_child[clade];
  for (int i = 0; i < count; ++i) {
    const int e = list[i];
    if (packed) uppass_node_packed(e);
    if (wide) uppass_node_wide(e);
    if (merging)
      for (int w = 0; w < end_32bit_words; ++w) merge_branch_word(e, w, node_sets[e].branch[w]);
    if (!is_terminal(e)) {
      list[count++] = first_child[e];
      list[count++] = second_child[e];
    }
  }
}
