// Per-node state-set passes on the search packing: the down-pass of one
// node from its two children (one routine per weighting layout, chosen once
// per packing), the wide down-passes of the 16/32-bit, Sankoff and
// continuous characters, and the up-pass of final and branch sets.
//
// Sankoff cost vectors are relative: every vector's least entry is 0.
//  - down[k] of a node: least cost of its subtree with the node in state k,
//    less the subtree's least cost (the node's least cost m is counted as
//    m x weight steps). Terminals: 0 for the states of the cell, 32700 for
//    the others (all 0 when missing).
//  - M[l], for a node below a parent in state l: min_k r[l][k] + down[k]
//    (r[from][to] the cost matrix), recomputed where needed.
//  - final[k] of a node n below p: least cost of the whole tree with n in
//    state k, less the tree's score; with Q[k] = min_l r[l][k] + final_p[l]
//    - M_n[l], final_n[k] = down_n[k] + Q[k]. The root's final is its down.
//  - branch[j] of n: least cost of the whole tree with a new node in state
//    j on the branch between n and its parent, less the tree's score:
//    M_n[j] + Q[j], less its least entry.
// The Sankoff field of the down, final and branch words is the set of
// states of cost 0 in the matching vector. A clade C joined on the branch of
// n then costs min_j,k branch_n[j] + r[j][k] + down_C[k].
#include <algorithm>
#include <bit>
#include <climits>
#include <vector>

#include "data/dataset.h"
#include "engine/packed_kernels.h"
#include "engine/search_engine.h"
#include "interp/settings.h"

namespace {

constexpr int32_t sankoff_unreached = INT32_MAX / 4;
// Cost vectors hold up to 255 states (complexes of linked characters have
// one state per combination); the zero-cost sets in the node words hold the
// first 32 of them, and every test through a set falls back to the vectors
// for the states beyond.
constexpr int max_sankoff_states = 255;
constexpr int set_states = 32;

inline bool is_terminal(int node) { return node < packed_ntax; }

// ---- Packed words -----------------------------------------------------------

// First slot of a packed word.
inline int word_first_slot(int word) {
  if (word < end_2bit_words) return 16 * word;
  if (word < end_4bit_words) return 16 * end_2bit_words + 8 * (word - end_2bit_words);
  return 16 * end_2bit_words + 8 * (end_4bit_words - end_2bit_words) + 4 * (word - end_4bit_words);
}

template <int Kind>
constexpr int field_bits() {
  return Kind == 0 ? 2 : Kind == 1 ? 4 : 8;
}
// The bit of a field's mark within its field.
template <int Kind>
constexpr int mark_bit() {
  return Kind == 0 ? 0 : field_bits<Kind>() - 1;
}

inline PackedRanges packed_ranges() { return {end_2bit_words, end_4bit_words, end_8bit_words}; }

// The empty-field marks of the last weighted down-pass, one per packed word
// (grown when a packing has more words).
std::vector<uint32_t> down_marks_buffer;

// Down-pass of the packed words of one node; count.add<Kind>(word, marks)
// receives the empty-field marks of every word, in word order.
template <class Count>
inline void down_all_words(int node, Count& count) {
  const NodeSetRecord& n = node_sets[node];
  const uint32_t* a = node_sets[first_child[node]].down;
  const uint32_t* b = node_sets[second_child[node]].down;
  if (down_marks_buffer.size() < static_cast<size_t>(end_8bit_words))
    down_marks_buffer.resize(static_cast<size_t>(end_8bit_words));
  uint32_t* marks = down_marks_buffer.data();
  packed_kernels.down_marks(a, b, n.down, n.uni, marks, packed_ranges());
  for (int i = 0; i < end_2bit_words; ++i) count.template add<0>(i, marks[i]);
  for (int i = end_2bit_words; i < end_4bit_words; ++i) count.template add<1>(i, marks[i]);
  for (int i = end_4bit_words; i < end_8bit_words; ++i) count.template add<2>(i, marks[i]);
}

struct WordWeightCount {
  int steps = 0;
  template <int Kind>
  void add(int word, uint32_t e) {
    steps += std::popcount(e) * word_weights[word];
  }
};

struct FieldWeightCount {
  int steps = 0;
  template <int Kind>
  void add(int word, uint32_t e) {
    if (!e) return;
    const int first = word_first_slot(word);
    do {
      steps += packed_char_records[first + std::countr_zero(e) / field_bits<Kind>()].weight;
      e &= e - 1;
    } while (e);
  }
};

struct CharStepCount {
  int steps = 0;  // weighted, for node_steps only
  template <int Kind>
  void add(int word, uint32_t e) {
    if (!e) return;
    const int first = word_first_slot(word);
    do {
      PackedCharRecord& r = packed_char_records[first + std::countr_zero(e) / field_bits<Kind>()];
      ++r.current_steps;
      steps += r.weight;
      e &= e - 1;
    } while (e);
  }
};

struct SubtreeStepCount {
  int steps = 0;  // weighted, for node_steps only
  int* mine = nullptr;
  const int* first_table = nullptr;   // null for a terminal child
  const int* second_table = nullptr;
  template <int Kind>
  void add(int word, uint32_t e) {
    constexpr int fields = 32 / field_bits<Kind>();
    const int first = word_first_slot(word);
    for (int f = 0; f < fields; ++f) {
      const int slot = first + f;
      const int mark = static_cast<int>((e >> (f * field_bits<Kind>() + mark_bit<Kind>())) & 1u);
      mine[slot] = (first_table ? first_table[slot] : 0) + (second_table ? second_table[slot] : 0) + mark;
      if (mark) steps += packed_char_records[slot].weight;
    }
  }
};

inline void add_node_steps(int node, int steps) {
  if (count_node_steps && node_steps) node_steps[node] += steps;
}

// ---- Wide characters --------------------------------------------------------

// steps: weighted steps, current_steps of every record; tallied: the same,
// the 32-bit characters' weights and counts kept in wide32_weights and
// wide32_tally while a whole tree is scored; counts: subtree tables (or
// current_steps), node_steps; plain: weighted steps only, node_steps.
enum class WideCounting { steps, tallied, counts, plain };

// The 32-bit characters' weights and steps for the tallied down-pass, in
// arrays of their own so that a node's characters are summed in one run of
// words rather than through their records.
std::vector<int> wide32_weights, wide32_tally;

// One 16- or 32-bit nonadditive field: returns 1 when the children are
// disjoint.
inline int down_wide_field(const WideField& f, const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t* u) {
  const uint32_t x = field_of(a, f), y = field_of(b, f);
  const uint32_t c = x & y;
  if (c) {
    set_field(d, f, c);
    set_field(u, f, x | y);
    return 0;
  }
  set_field(d, f, x | y);
  set_field(u, f, f.mask);
  return 1;
}

// Up-pass of one 16- or 32-bit field.
inline void up_wide_field(const WideField& f, int node, const uint32_t* parent_final) {
  const NodeSetRecord& n = node_sets[node];
  const uint32_t a = field_of(n.down, f), b = field_of(parent_final, f);
  const bool within = (b & ~a) == 0;
  if (is_terminal(node)) {
    set_field(n.branch, f, within ? b : (a | b));
    return;
  }
  const uint32_t fin = within ? b : ((b & field_of(n.uni, f)) | a);
  set_field(n.final, f, fin);
  set_field(n.branch, f, fin | b);
}

// Unions false: the 32-bit characters' union words are not written (the
// tallied pass of the score alone).
template <WideCounting Counting, bool Unions = true>
int downpass_wide(int node) {
  const int fc = first_child[node], sc = second_child[node];
  const NodeSetRecord& n = node_sets[node];
  const uint32_t* a = node_sets[fc].down;
  const uint32_t* b = node_sets[sc].down;
  int* mine = nullptr;
  const int* ta = nullptr;
  const int* tb = nullptr;
  if constexpr (Counting == WideCounting::counts) {
    if (subtree_field_steps) {
      mine = subtree_field_steps[node];
      ta = is_terminal(fc) ? nullptr : subtree_field_steps[fc];
      tb = is_terminal(sc) ? nullptr : subtree_field_steps[sc];
    }
  }
  auto record_slot = [&](int slot, int amount) {
    if constexpr (Counting == WideCounting::counts) {
      if (mine) mine[slot] = (ta ? ta[slot] : 0) + (tb ? tb[slot] : 0) + amount;
    }
    if constexpr (Counting != WideCounting::plain) {
      if (amount) packed_char_records[slot].current_steps += amount;
    }
  };
  int steps = 0;
  auto count_field = [&](int slot, bool step) {
    if (step) steps += packed_char_records[slot].weight;
    record_slot(slot, step);
  };
  // 16-bit characters two to a word: whole pairs a word at a time, an
  // unpaired last one through its field (the other half of its word is
  // left as it is).
  const int pairs = count_16bit / 2;
  for (int p = 0; p < pairs; ++p) {
    const int w = end_8bit_words + p;
    const uint32_t x = a[w], y = b[w];
    const uint32_t c = x & y, o = x | y;
    const bool low_empty = (c & 0xffffu) == 0, high_empty = (c >> 16) == 0;
    const uint32_t m = (low_empty ? 0xffffu : 0u) | (high_empty ? 0xffff0000u : 0u);
    n.down[w] = c | (o & m);
    n.uni[w] = o | m;
    count_field(first_16bit_slot + 2 * p, low_empty);
    count_field(first_16bit_slot + 2 * p + 1, high_empty);
  }
  if (count_16bit & 1) {
    const WideField f = wide16_field(count_16bit - 1);
    count_field(f.slot, down_wide_field(f, a, b, n.down, n.uni) != 0);
  }
  if (count_32bit) {
    const int first_slot = wide32_field(0).slot;
    const int first_word = end_16bit_words;
    if constexpr (Counting == WideCounting::tallied) {
      // All the characters in one run, their steps and counts summed in it.
      steps += packed_kernels.down_wide32_tally(a + first_word, b + first_word, n.down + first_word,
                                                Unions ? n.uni + first_word : nullptr, count_32bit,
                                                wide32_weights.data(), wide32_tally.data());
    } else {
      // The words of a block of characters first, then their steps.
      constexpr int block = 64;
      for (int start = 0; start < count_32bit; start += block) {
        const int count = std::min(block, count_32bit - start);
        const int w0 = first_word + start;
        int disjoint[block];
        packed_kernels.down_wide32(a + w0, b + w0, n.down + w0, n.uni + w0, count, disjoint);
        PackedCharRecord* records = packed_char_records + first_slot + start;
        for (int j = 0; j < count; ++j) {
          steps += records[j].weight & -disjoint[j];
          if constexpr (Counting == WideCounting::counts) {
            const int slot = first_slot + start + j;
            if (mine) mine[slot] = (ta ? ta[slot] : 0) + (tb ? tb[slot] : 0) + disjoint[j];
          }
          if constexpr (Counting != WideCounting::plain) records[j].current_steps += disjoint[j];
        }
      }
    }
  }
  const int sankoffs = wide_sankoff_count();
  for (int u = 0; u < sankoffs; ++u) {
    const WideField f = sankoff_field(u);
    int least = 0;
    sankoff_down_node(node, u, &least);
    steps += least * packed_char_records[f.slot].weight;
    record_slot(f.slot, least);
  }
  if (cont_informative_count) {
    int* cmine = nullptr;
    const int* ca = nullptr;
    const int* cb = nullptr;
    if constexpr (Counting == WideCounting::counts) {
      if (subtree_cont_steps) {
        cmine = subtree_cont_steps[node];
        ca = is_terminal(fc) ? nullptr : subtree_cont_steps[fc];
        cb = is_terminal(sc) ? nullptr : subtree_cont_steps[sc];
      }
    }
    double total = 0.0;
    for (int c = 0; c < cont_informative_count; ++c) {
      int step = 0;
      cont_down_node(node, c, &step);
      ContRecord& r = cont_records[c];
      if constexpr (Counting == WideCounting::counts) {
        if (cmine) cmine[c] = (ca ? ca[c] : 0) + (cb ? cb[c] : 0) + step;
        else r.current_steps += step;
      } else if constexpr (Counting == WideCounting::steps || Counting == WideCounting::tallied) {
        r.current_steps += step;
      }
      total += static_cast<double>(step) * r.weight;
    }
    cont_total += total;
  }
  // Complexes of linked characters are Sankoff slots (above); landmark
  // characters are scored beside the packed data.
  if constexpr (Counting == WideCounting::counts || Counting == WideCounting::plain) add_node_steps(node, steps);
  return steps;
}

// Sankoff record of character u and its number of states.
inline const PackedCharRecord& sankoff_record(int u) { return packed_char_records[sankoff_field(u).slot]; }

// M[l] = min_k r[l][k] + v[k].
inline void below_costs(int32_t** rows, int n, const int32_t* v, int32_t* out) {
  for (int l = 0; l < n; ++l) {
    const int32_t* r = rows[l];
    // Branch-free, so that the loop runs on vector lanes (entries stay far
    // below overflow: at most sankoff_unreached plus a cost).
    int32_t best = sankoff_unreached;
    for (int k = 0; k < n; ++k) best = std::min(best, r[k] + v[k]);
    out[l] = best;
  }
}

// Subtracts the least entry; returns the zero-cost set.
inline uint32_t normalise(int32_t* v, int n, int32_t least) {
  uint32_t zero = 0;
  for (int k = 0; k < n; ++k) {
    v[k] -= least;
    if (v[k] == 0 && k < set_states) zero |= uint32_t{1} << k;
  }
  return zero;
}

// The states of the least entry.
inline uint32_t least_states(const int32_t* v, int n) {
  int32_t least = sankoff_unreached;
  uint32_t states = 0;
  for (int k = 0; k < n; ++k) {
    if (v[k] < least) {
      least = v[k];
      states = 0;
    }
    if (v[k] == least && k < set_states) states |= uint32_t{1} << k;
  }
  return states;
}

inline int32_t least_of(const int32_t* v, int n) {
  int32_t least = sankoff_unreached;
  for (int k = 0; k < n; ++k) least = std::min(least, v[k]);
  return least;
}

inline bool is_missing_range(int32_t r) { return cont_lo(r) == 0 && cont_hi(r) == 0xffffu; }

}  // namespace

// ---- Sankoff and continuous characters of one node ---------------------------

bool sankoff_down_node(int node, int u, int* least_out) {
  const WideField f = sankoff_field(u);
  const PackedCharRecord& rec = packed_char_records[f.slot];
  const int n = std::min<int>(rec.nstates, max_sankoff_states);
  int32_t** rows = rec.cost_rows;
  const int fc = first_child[node], sc = second_child[node];
  const int32_t* va = search_sankoff_costs[fc].down[u];
  const int32_t* vb = search_sankoff_costs[sc].down[u];
  const uint32_t both = field_of(node_sets[fc].down, f) & field_of(node_sets[sc].down, f);
  int32_t v[max_sankoff_states];
  for (int l = 0; l < n; ++l) {
    if (l < set_states && ((both >> l) & 1u)) {
      v[l] = 0;
      continue;
    }
    const int32_t* r = rows[l];
    int32_t ba = sankoff_unreached, bb = sankoff_unreached;
    for (int k = 0; k < n; ++k) {
      ba = std::min(ba, r[k] + va[k]);
      bb = std::min(bb, r[k] + vb[k]);
    }
    v[l] = ba + bb;
  }
  int32_t least = least_of(v, n);
  uint32_t zero = normalise(v, n, least);
  // The root of a character with ancestral states is limited to the states
  // of the first taxon (the outgroup).
  if (node == packed_ntax && rec.ancestral) {
    const uint32_t out = field_of(node_sets[0].down, f);
    const int32_t* out_costs = search_sankoff_costs[0].down[u];
    auto allowed = [&](int k) { return k < set_states ? ((out >> k) & 1u) != 0 : out_costs[k] == 0; };
    bool zero_allowed = false;
    for (int k = 0; k < n; ++k) {
      if (!allowed(k)) v[k] = sankoff_impossible;
      else if (v[k] == 0) zero_allowed = true;
    }
    if (zero_allowed) {
      zero &= out;
    } else {
      int32_t g = sankoff_unreached;
      for (int k = 0; k < n; ++k)
        if (allowed(k)) g = std::min(g, v[k]);
      zero = normalise(v, n, g);
      least += g;
    }
  }
  int32_t* stored = search_sankoff_costs[node].down[u];
  bool changed = false;
  for (int k = 0; k < n; ++k)
    if (stored[k] != v[k]) {
      changed = true;
      stored[k] = v[k];
    }
  set_field(node_sets[node].down, f, zero);
  set_field(node_sets[node].uni, f, field_of(node_sets[fc].down, f) | field_of(node_sets[sc].down, f));
  *least_out = least;
  return changed;
}

bool sankoff_up_node(int node, int u) {
  const WideField f = sankoff_field(u);
  const PackedCharRecord& rec = packed_char_records[f.slot];
  const int n = std::min<int>(rec.nstates, max_sankoff_states);
  int32_t** rows = rec.cost_rows;
  const int parent = work_tree[node];
  const int32_t* down = search_sankoff_costs[node].down[u];
  const int32_t* pfinal = search_sankoff_costs[parent].final[u];
  int32_t below[max_sankoff_states];
  below_costs(rows, n, down, below);
  // Q[k] = min_l r[l][k] + final_p[l] - M[l].
  // Costs are not negative (as in below_costs), so a state l whose rest is
  // not below every entry of Q so far lowers none: the cheapest rest goes
  // first, and Q's largest entry is kept as it falls.
  int32_t q[max_sankoff_states];
  int32_t rest[max_sankoff_states];
  int first = 0;
  for (int l = 0; l < n; ++l) {
    rest[l] = pfinal[l] - below[l];
    if (rest[l] < rest[first]) first = l;
  }
  int32_t highest = INT32_MIN;
  for (int k = 0; k < n; ++k) {
    q[k] = rows[first][k] + rest[first];
    highest = std::max(highest, q[k]);
  }
  for (int l = 0; l < n; ++l) {
    if (l == first || rest[l] >= highest) continue;
    const int32_t* r = rows[l];
    const int32_t here = rest[l];
    highest = INT32_MIN;
    for (int k = 0; k < n; ++k) {
      const int32_t t = r[k] + here;
      if (t < q[k]) q[k] = t;
      highest = std::max(highest, q[k]);
    }
  }
  // The branch vector is the cost of the tree with a node of each state
  // inserted on the branch, less the tree's score: the baseline of the final
  // vectors, and not the vector's own least. Without the triangle
  // inequality an inserted node in an intermediate state can make the tree
  // cheaper, and the entry goes below 0; the joins add it. The branch set
  // holds the states of the least entry.
  int32_t* branch = search_sankoff_costs[node].branch[u];
  for (int k = 0; k < n; ++k) branch[k] = below[k] + q[k];
  set_field(node_sets[node].branch, f, least_states(branch, n));
  if (is_terminal(node)) return false;
  int32_t fin[max_sankoff_states];
  for (int k = 0; k < n; ++k) fin[k] = down[k] + q[k];
  const uint32_t zero = normalise(fin, n, least_of(fin, n));
  int32_t* stored = search_sankoff_costs[node].final[u];
  bool changed = false;
  for (int k = 0; k < n; ++k)
    if (stored[k] != fin[k]) {
      changed = true;
      stored[k] = fin[k];
    }
  set_field(node_sets[node].final, f, zero);
  return changed;
}

bool cont_down_node(int node, int c, int* step) {
  const int32_t a = cont_ranges[first_child[node]].down[c];
  const int32_t b = cont_ranges[second_child[node]].down[c];
  const uint32_t al = cont_lo(a), ah = cont_hi(a), bl = cont_lo(b), bh = cont_hi(b);
  int32_t r;
  if (bh < al) {
    r = cont_range(bh, al);
    *step = static_cast<int>(al - bh);
  } else if (ah < bl) {
    r = cont_range(ah, bl);
    *step = static_cast<int>(bl - ah);
  } else {
    r = cont_range(std::max(al, bl), std::min(ah, bh));
    *step = 0;
  }
  int32_t& stored = cont_ranges[node].down[c];
  const bool changed = stored != r;
  stored = r;
  return changed;
}

bool cont_up_node(int node, int c) {
  const int32_t p = cont_ranges[work_tree[node]].final[c];
  const int32_t d = cont_ranges[node].down[c];
  const uint32_t pl = cont_lo(p), ph = cont_hi(p), dl = cont_lo(d), dh = cont_hi(d);
  const bool within = pl >= dl && ph <= dh;
  uint32_t lo, hi;
  if (is_terminal(node)) {
    if (within) lo = pl, hi = ph;
    else if (dh < pl) lo = hi = dh;
    else if (ph < dl) lo = hi = dl;
    else lo = std::max(dl, pl), hi = std::min(dh, ph);
    cont_ranges[node].branch[c] =
        is_missing_range(d) ? cont_range(lo, hi) : cont_range(std::min(lo, pl), std::max(hi, ph));
    return false;
  }
  const int32_t c1 = cont_ranges[first_child[node]].down[c];
  const int32_t c2 = cont_ranges[second_child[node]].down[c];
  const uint32_t low = std::min(cont_lo(c1), cont_lo(c2)), high = std::max(cont_hi(c1), cont_hi(c2));
  if (within) {
    lo = pl, hi = ph;
  } else if (high < pl) {
    lo = dh, hi = high;
  } else if (low > ph) {
    lo = low, hi = dl;
  } else {
    const uint32_t x = std::max(pl, low), y = std::min(ph, high);
    lo = std::min(dh, x), hi = std::max(dl, y);
  }
  const int32_t fin = cont_range(lo, hi);
  cont_ranges[node].branch[c] = cont_range(std::min(lo, pl), std::max(hi, ph));
  int32_t& stored = cont_ranges[node].final[c];
  const bool changed = stored != fin;
  stored = fin;
  return changed;
}

// ---- Packed down-pass routines ------------------------------------------------

int downpass_node_packed(int node) {
  const NodeSetRecord& n = node_sets[node];
  const int steps = packed_kernels.down_unit(node_sets[first_child[node]].down, node_sets[second_child[node]].down,
                                             n.down, n.uni, packed_ranges());
  add_node_steps(node, steps);
  return steps;
}

int downpass_node_packed_steps(int node) {
  const int steps = packed_kernels.down_unit(node_sets[first_child[node]].down, node_sets[second_child[node]].down,
                                             node_sets[node].down, nullptr, packed_ranges());
  add_node_steps(node, steps);
  return steps;
}

void refresh_unions(const int* list, int count) {
  const size_t words = static_cast<size_t>(std::max(end_8bit_words, count_32bit));
  if (down_marks_buffer.size() < words) down_marks_buffer.resize(words);
  uint32_t* scratch = down_marks_buffer.data();
  constexpr int block = 64;
  int disjoint[block];
  for (int i = 0; i < count; ++i) {
    const int node = list[i];
    const uint32_t* a = node_sets[first_child[node]].down;
    const uint32_t* b = node_sets[second_child[node]].down;
    uint32_t* uni = node_sets[node].uni;
    if (end_8bit_words) packed_kernels.down_unit(a, b, scratch, uni, packed_ranges());
    for (int start = 0; start < count_32bit; start += block) {
      const int w0 = end_16bit_words + start;
      packed_kernels.down_wide32(a + w0, b + w0, scratch, uni + w0, std::min(block, count_32bit - start), disjoint);
    }
  }
}

int downpass_node_word_weights(int node) {
  WordWeightCount count;
  down_all_words(node, count);
  add_node_steps(node, count.steps);
  return count.steps;
}

int downpass_node_field_weights(int node) {
  FieldWeightCount count;
  down_all_words(node, count);
  add_node_steps(node, count.steps);
  return count.steps;
}

int downpass_node_char_steps(int node) {
  CharStepCount count;
  down_all_words(node, count);
  add_node_steps(node, count.steps);
  return 0;
}

int downpass_node_subtree_steps(int node) {
  if (!subtree_field_steps) return downpass_node_char_steps(node);
  SubtreeStepCount count;
  const int fc = first_child[node], sc = second_child[node];
  count.mine = subtree_field_steps[node];
  count.first_table = is_terminal(fc) ? nullptr : subtree_field_steps[fc];
  count.second_table = is_terminal(sc) ? nullptr : subtree_field_steps[sc];
  down_all_words(node, count);
  add_node_steps(node, count.steps);
  return 0;
}

DownpassRoutine select_downpass_routine() {
  if (unit_weights && !kimp_on) return downpass_node_packed;
  if (kimp_on) return downpass_node_char_steps;
  if (field_weights) return downpass_node_field_weights;
  return downpass_node_word_weights;
}

// ---- Wide down-pass routines -------------------------------------------------

int downpass_node_wide(int node) { return downpass_wide<WideCounting::steps>(node); }
int downpass_node_wide_counts(int node) { return downpass_wide<WideCounting::counts>(node); }
int downpass_node_wide_plain(int node) { return downpass_wide<WideCounting::plain>(node); }
int downpass_node_wide_tallied(int node) { return downpass_wide<WideCounting::tallied>(node); }
int downpass_node_wide_tallied_steps(int node) { return downpass_wide<WideCounting::tallied, false>(node); }

int downpass_node_unit_score(int node) {
  int packed = 0;
  const int steps = down_words_unit_score(node_sets[first_child[node]].down, node_sets[second_child[node]].down,
                                          node_sets[node].down, &packed);
  add_node_steps(node, packed);
  return steps;
}

int down_words_unit_score(const uint32_t* a, const uint32_t* b, uint32_t* d, int* packed_steps) {
  const int packed = end_8bit_words ? packed_kernels.down_unit(a, b, d, nullptr, packed_ranges()) : 0;
  if (packed_steps) *packed_steps = packed;
  if (!count_32bit) return packed;
  const int w = end_16bit_words;
  return packed + packed_kernels.down_wide32_tally(a + w, b + w, d + w, nullptr, count_32bit, wide32_weights.data(),
                                                   wide32_tally.data());
}

void begin_wide_tally() {
  const size_t count = static_cast<size_t>(count_32bit);
  wide32_weights.resize(count);
  wide32_tally.assign(count, 0);
  if (!count) return;
  const PackedCharRecord* records = packed_char_records + wide32_field(0).slot;
  for (size_t j = 0; j < count; ++j) wide32_weights[j] = records[j].weight;
}

void end_wide_tally() {
  if (!count_32bit) return;
  PackedCharRecord* records = packed_char_records + wide32_field(0).slot;
  for (int j = 0; j < count_32bit; ++j) records[j].current_steps += wide32_tally[static_cast<size_t>(j)];
}

// ---- Up-pass -------------------------------------------------------------------

void uppass_root_sets() {
  const int root = packed_ntax;
  const NodeSetRecord& r = node_sets[root];
  std::copy(r.down, r.down + set_words, r.final);
  const int sankoffs = wide_sankoff_count();
  for (int u = 0; u < sankoffs; ++u) {
    const int n = sankoff_record(u).nstates;
    std::copy(search_sankoff_costs[root].down[u], search_sankoff_costs[root].down[u] + n,
              search_sankoff_costs[root].final[u]);
  }
  if (cont_informative_count)
    std::copy(cont_ranges[root].down, cont_ranges[root].down + cont_informative_count, cont_ranges[root].final);
}

void uppass_node_packed(int node) {
  const NodeSetRecord& n = node_sets[node];
  const uint32_t* pf = node_sets[work_tree[node]].final;
  if (is_terminal(node)) packed_kernels.up_terminal(n.down, pf, n.branch, packed_ranges());
  else packed_kernels.up_internal(n.down, n.uni, pf, n.final, n.branch, packed_ranges());
  // While a swapper runs the branch words also go into the node-cluster
  // records; those belong to the TBR swapper, which keeps none yet.
}

void uppass_node_wide(int node) {
  const uint32_t* pf = node_sets[work_tree[node]].final;
  for (int j = 0; j < count_16bit; ++j) up_wide_field(wide16_field(j), node, pf);
  for (int j = 0; j < count_32bit; ++j) up_wide_field(wide32_field(j), node, pf);
  const int sankoffs = wide_sankoff_count();
  for (int u = 0; u < sankoffs; ++u) sankoff_up_node(node, u);
  for (int c = 0; c < cont_informative_count; ++c) cont_up_node(node, c);
}
