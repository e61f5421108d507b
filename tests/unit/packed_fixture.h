// A search packing built by hand for the tests of the passes, the edits and
// the full score: characters of every field kind laid out word by word as
// the packing does (raw state bits), the node arrays in storage the fixture
// owns, random binary trees in the packed numbering, and an independent
// scorer of any tree character by character (Fitch sets, Sankoff costs by
// full dynamic programming, continuous ranges).
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "data/dataset.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/settings.h"
#include "engine/child_arrays.h"

namespace packed_fixture {

// Small deterministic generator of the tests.
struct Rng {
  // A linear congruential generator modulo 2^64. The result is taken from the upper 31 bits, since
  // the low bits of such a generator repeat after short periods. The same seed gives the same
  // sequence, so a failing case can be run again.
  uint64_t x;
  explicit Rng(uint64_t seed) : x(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
  uint32_t next() {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(x >> 33);
  }
  // n must be positive, as it is the divisor.
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// Selects which fields of TestChar count, which node arrays build fills and which scorer char_cost
// calls.
enum class CharKind { state_sets, sankoff, continuous };

// One character as the tests describe it, read both by build and by the independent scorer.
// `cells` needs an entry for each taxon, in taxon order.
struct TestChar {
  CharKind kind = CharKind::state_sets;
  int nstates = 2;         // Fitch and Sankoff
  int weight = 1;
  int field_kind = 0;      // Fitch: 0, 1, 2 (packed), 3 (16-bit) or 4 (32-bit)
  bool ancestral = false;  // Sankoff
  std::vector<uint32_t> cells;  // per taxon: a state set, or a continuous range
  // build keeps pointers into this vector instead of copying it, so neither it nor the list of
  // characters may be changed while the packing is in use.
  std::vector<int32_t> costs;   // Sankoff: nstates x nstates, row = from
  int32_t cost(int from, int to) const { return costs[static_cast<size_t>(from * nstates + to)]; }
};

// A range keeps its low end in the lower 16 bits and its high end in the upper 16. This one
// overlaps any other range, so a missing cell never adds steps.
inline constexpr uint32_t missing_range = 0xffff0000u;  // lo 0, hi 0xffff

// The smallest packed kind of a Fitch character with n states.
inline int set_field_kind_for(int n) { return n <= 2 ? 0 : n <= 4 ? 1 : n <= 8 ? 2 : 4; }

// The engine and work-array globals a hand packing points elsewhere, put
// back as they were when it goes.
struct SavedGlobals {
  // Only the pointers are kept, not what they point to; the arrays behind them must still exist
  // when put_back runs.
  int *first, *second, *sister, *list, *children, *counts, *path, *tree, *word_w, *steps;
  int **field_steps, **cont_steps;
  NodeSetRecord *sets, *built_sets;
  SankoffCostRecord *sank, *built_sank;
  ContRangeRecord* ranges;
  ContRecord* cont;
  PackedCharRecord* records;
  int ints[32];
  double cont_const;

  // take and put_back both walk this list, and its order gives the places in `ints`. A new entry
  // needs int_count raised with it, and `ints` has room for 32.
  static int* const* int_globals() {
    static int* const g[] = {&packed_ntax, &packed_nodes, &set_words, &end_2bit_words, &end_4bit_words,
                             &end_8bit_words, &end_16bit_words, &end_32bit_words, &end_sank16_words, &words_2bit,
                             &words_4bit, &words_8bit, &count_16bit, &count_32bit, &count_sank16, &count_sank32,
                             &wide_char_count, &sankoff_char_count, &cont_informative_count, &cont_char_count,
                             &packed_slot_count, &discrete_slot_count, &first_16bit_slot, &first_sank16_slot,
                             &unit_weights, &field_weights, &constant_steps, &count_node_steps};
    return g;
  }
  static constexpr int int_count = 28;

  static SavedGlobals take() {
    SavedGlobals s;
    s.first = first_child, s.second = second_child, s.sister = next_sister, s.list = node_list;
    s.children = child_counts, s.counts = terminal_counts, s.path = path_list, s.tree = work_tree;
    s.word_w = word_weights, s.steps = node_steps, s.field_steps = subtree_field_steps;
    s.cont_steps = subtree_cont_steps;
    s.sets = node_sets, s.built_sets = built_node_sets, s.sank = search_sankoff_costs;
    s.built_sank = built_sankoff_costs, s.ranges = cont_ranges, s.cont = cont_records;
    s.records = packed_char_records;
    for (int i = 0; i < int_count; ++i) s.ints[i] = *int_globals()[i];
    s.cont_const = constant_cont_steps;
    return s;
  }
  void put_back() const {
    first_child = first, second_child = second, next_sister = sister, node_list = list;
    child_counts = children, terminal_counts = counts, path_list = path, work_tree = tree;
    word_weights = word_w, node_steps = steps, subtree_field_steps = field_steps;
    subtree_cont_steps = cont_steps;
    node_sets = sets, built_node_sets = built_sets, search_sankoff_costs = sank;
    built_sankoff_costs = built_sank, cont_ranges = ranges, cont_records = cont;
    packed_char_records = records;
    for (int i = 0; i < int_count; ++i) *int_globals()[i] = ints[i];
    constant_cont_steps = cont_const;
  }
};

// A test fills `ntaxa` and `chars`, calls build, runs the engine on the globals and compares the
// result with reference_score. The scorer reads only `chars`, `ntaxa`, the tree and the node
// count, never the packed words, so an error in the packing cannot hide in both results.
class HandPacking {
 public:
  std::vector<TestChar> chars;
  int ntaxa = 0;

  HandPacking() = default;
  // The engine's globals point into this object's vectors, and the destructor puts the old globals
  // back; a copy would do that a second time.
  HandPacking(const HandPacking&) = delete;
  HandPacking& operator=(const HandPacking&) = delete;
  ~HandPacking() { release(); }

  // Lays the characters out and points the engine's globals at the arrays.
  // layout: 0 unit weights, 1 field weights, 2 word weights (every word's
  // fields must then share one weight).
  void build(int layout) {
    // A second build must first put the outer globals back. Otherwise take would save pointers
    // into the vectors that are about to be refilled.
    release();
    saved_ = SavedGlobals::take();
    packed_ntax = ntaxa;
    // Taxa are numbered 0 to ntaxa - 1, the root is ntaxa and the other internal nodes follow.
    // With 5 taxa there are 9 nodes: the root is 5 and 6 to 8 are the remaining internal ones.
    packed_nodes = 2 * ntaxa - 1;
    // Field counts and positions.
    int fields[5] = {0, 0, 0, 0, 0};
    // Place of a Fitch character among those of its own field kind; it stays -1 for the other
    // characters, which get their own running index instead.
    std::vector<int> position(chars.size(), -1);
    sankoff_index_.assign(chars.size(), -1);
    cont_index_.assign(chars.size(), -1);
    int sankoffs = 0, conts = 0;
    for (size_t c = 0; c < chars.size(); ++c) {
      const TestChar& ch = chars[c];
      if (ch.kind == CharKind::state_sets) position[c] = fields[ch.field_kind]++;
      else if (ch.kind == CharKind::sankoff) sankoff_index_[c] = sankoffs++;
      else cont_index_[c] = conts++;
    }
    // Word counts are rounded up: 21 two-bit fields take (21 + 15) / 16 = 2 words, 11 four-bit
    // fields take 2 and 6 eight-bit fields take 2.
    words_2bit = (fields[0] + 15) / 16;
    words_4bit = (fields[1] + 7) / 8;
    words_8bit = (fields[2] + 3) / 4;
    count_16bit = fields[3];
    count_32bit = fields[4];
    // Every Sankoff character goes to the 32-bit section, so the 16-bit one stays empty and ends
    // where the section before it ends.
    count_sank16 = 0;
    count_sank32 = sankoffs;
    // The ends are running totals, so they must be computed in this order. With 2 words of each
    // packed kind, three 16-bit fields, two 32-bit fields and three Sankoff characters they are 2,
    // 4, 6, 8, 10, 10, and set_words is 13.
    end_2bit_words = words_2bit;
    end_4bit_words = end_2bit_words + words_4bit;
    end_8bit_words = end_4bit_words + words_8bit;
    end_16bit_words = end_8bit_words + (count_16bit + 1) / 2;
    end_32bit_words = end_16bit_words + count_32bit;
    end_sank16_words = end_32bit_words;
    set_words = end_sank16_words + count_sank32;
    // Slots count whole words of fields, padding included: 2 words of each packed kind give 32 +
    // 16 + 8 = 56. An odd number of 16-bit fields is rounded up as well, so three of them and two
    // 32-bit fields bring the discrete slots to 56 + 4 + 2 = 62.
    first_16bit_slot = 16 * words_2bit + 8 * words_4bit + 4 * words_8bit;
    discrete_slot_count = first_16bit_slot + ((count_16bit + 1) & ~1) + count_32bit;
    first_sank16_slot = discrete_slot_count;
    packed_slot_count = first_sank16_slot + count_sank32;
    sankoff_char_count = sankoffs;
    asymmetric_sankoff = 0;  // set below when a Sankoff character has asymmetric costs
    cont_informative_count = conts;
    cont_char_count = conts;
    // The continuous characters add one here however many there are.
    wide_char_count = count_16bit + count_32bit + count_sank32 + (conts ? 1 : 0);
    // Layout 2 leaves both flags at 0.
    unit_weights = layout == 0;
    field_weights = layout == 1;
    constant_steps = 0;
    constant_cont_steps = 0.0;

    records_.assign(static_cast<size_t>(packed_slot_count), PackedCharRecord{});
    packed_char_records = records_.data();
    word_weight_store_.assign(static_cast<size_t>(set_words) + 1, 0);
    word_weights = word_weight_store_.data();

    // Node arrays.
    const size_t nodes = static_cast<size_t>(packed_nodes);
    const size_t words = static_cast<size_t>(std::max(set_words, 1));
    // Four word arrays per node, at 4n down, 4n + 1 final, 4n + 2 uni and 4n + 3 branch. The outer
    // vector is not resized after this, so the pointers taken below stay good until the next
    // build.
    words_.assign(nodes * 4, std::vector<uint32_t>(words, 0));
    sets_.assign(nodes, NodeSetRecord{});
    for (size_t n = 0; n < nodes; ++n) {
      sets_[n].down = words_[4 * n].data();
      sets_[n].branch = words_[4 * n + 3].data();
      if (static_cast<int>(n) >= ntaxa) {
        sets_[n].final = words_[4 * n + 1].data();
        sets_[n].uni = words_[4 * n + 2].data();
      } else {
        // Terminals start with all bits set, so a field without a character reads as every state.
        // It then meets any other set and adds no step: 21 two-bit characters leave 11 such fields
        // in their second word.
        std::fill(words_[4 * n].begin(), words_[4 * n].end(), 0xffffffffu);
      }
    }
    node_sets = sets_.data();
    built_node_sets = sets_.data();

    // Fitch fields of the terminals.
    for (size_t c = 0; c < chars.size(); ++c) {
      const TestChar& ch = chars[c];
      if (ch.kind != CharKind::state_sets) continue;
      const int k = ch.field_kind;
      const int p = position[c];
      int word, shift, slot;
      uint32_t mask;
      if (k <= 2) {
        // For the character at place 9 of the four-bit kind, with 2 two-bit words before it: the
        // word is 2 + 9 / 8 = 3, the shift is (9 % 8) * 4 = 4 and the slot is 32 + 9 = 41.
        const int per = kind_fields_per_word[k];
        const int start = k == 0 ? 0 : k == 1 ? end_2bit_words : end_4bit_words;
        const int slot0 = k == 0 ? 0 : k == 1 ? 16 * end_2bit_words : 16 * end_2bit_words + 8 * words_4bit;
        word = start + p / per;
        shift = (p % per) * kind_field_bits[k];
        mask = kind_field_masks[k];
        slot = slot0 + p;
        // Each character of a word writes this and the last one wins, hence the demand of layout 2
        // for equal weights within a word.
        word_weights[word] = ch.weight;
      } else if (k == 3) {
        // The lookup gets only the running index, so the section ends and slot starts above must
        // already be set.
        const WideField f = wide16_field(p);
        word = f.word, shift = f.shift, mask = f.mask, slot = f.slot;
      } else {
        const WideField f = wide32_field(p);
        word = f.word, shift = f.shift, mask = f.mask, slot = f.slot;
      }
      PackedCharRecord& r = records_[static_cast<size_t>(slot)];
      r.weight = ch.weight;
      r.character = static_cast<int>(c);
      r.nstates = static_cast<unsigned char>(ch.nstates);
      r.min_steps = min_set_steps(ch);
      for (int t = 0; t < ntaxa; ++t) {
        // Bits beyond the field are cut off, so the field kind has to be wide enough for the
        // character's states.
        uint32_t cell = ch.cells[static_cast<size_t>(t)] & mask;
        uint32_t& w = words_[4 * static_cast<size_t>(t)][static_cast<size_t>(word)];
        // The field is cleared before the cell goes in. The word began with all bits set, and an
        // OR alone would leave every cell missing.
        w = (w & ~(mask << shift)) | (cell << shift);
      }
    }

    // Sankoff characters.
    sank_store_.assign(nodes * 3, std::vector<std::vector<int32_t>>(static_cast<size_t>(sankoffs)));
    sank_ptrs_.assign(nodes * 3, std::vector<int32_t*>(static_cast<size_t>(sankoffs), nullptr));
    sank_.assign(nodes, SankoffCostRecord{});
    cost_rows_.assign(chars.size(), {});
    for (size_t c = 0; c < chars.size(); ++c) {
      const TestChar& ch = chars[c];
      if (ch.kind != CharKind::sankoff) continue;
      const int u = sankoff_index_[c];
      const WideField f = sankoff_field(u);
      for (int i = 0; i < ch.nstates; ++i)
        cost_rows_[c].push_back(const_cast<int32_t*>(ch.costs.data()) + static_cast<size_t>(i * ch.nstates));
      PackedCharRecord& r = records_[static_cast<size_t>(f.slot)];
      r.weight = ch.weight;
      r.character = static_cast<int>(c);
      r.nstates = static_cast<unsigned char>(ch.nstates);
      // Taken after the last row has been added, since adding rows can move the vector.
      r.cost_rows = cost_rows_[c].data();
      r.ancestral = ch.ancestral;
      // One pair of states with different costs in the two directions marks the character, and one
      // such character sets the global flag.
      for (int i = 0; i < ch.nstates; ++i)
        for (int j = 0; j < i; ++j)
          if (ch.cost(i, j) != ch.cost(j, i)) r.asymmetric = 1;
      if (r.asymmetric) asymmetric_sankoff = 1;
      int32_t smallest = std::numeric_limits<int32_t>::max();
      for (int i = 0; i < ch.nstates; ++i)
        for (int j = 0; j < ch.nstates; ++j)
          if (i != j) smallest = std::min(smallest, ch.cost(i, j));
      // Holds the smallest cost between two different states; the diagonal is left out because it
      // is zero.
      r.set_code = smallest;
      r.min_steps = 1;
      for (size_t n = 0; n < nodes; ++n)
        for (int part = 0; part < 3; ++part) {
          auto& v = sank_store_[3 * n + static_cast<size_t>(part)][static_cast<size_t>(u)];
          v.assign(static_cast<size_t>(ch.nstates), 0);
          sank_ptrs_[3 * n + static_cast<size_t>(part)][static_cast<size_t>(u)] = v.data();
        }
      for (int t = 0; t < ntaxa; ++t) {
        const uint32_t cell = ch.cells[static_cast<size_t>(t)];
        // Having all state bits set means missing. With 3 states the full set is 7: a cell of 5
        // gives the costs 0, 32700, 0, and a cell of 7 gives three zeros. The shift needs fewer
        // than 32 states.
        const bool missing = (cell & ((1u << ch.nstates) - 1)) == ((1u << ch.nstates) - 1);
        auto& v = sank_store_[3 * static_cast<size_t>(t)][static_cast<size_t>(u)];
        for (int s = 0; s < ch.nstates; ++s) v[static_cast<size_t>(s)] = missing || (cell >> s & 1u) ? 0 : 32700;
        // A missing cell leaves its field as the fill above made it, with all bits set.
        if (!missing) set_field(words_[4 * static_cast<size_t>(t)].data(), f, cell);
      }
    }
    for (size_t n = 0; n < nodes; ++n) {
      sank_[n].down = sank_ptrs_[3 * n].data();
      // Terminals have no final vector, so readers must check the node number or the null pointer.
      sank_[n].final = static_cast<int>(n) >= ntaxa ? sank_ptrs_[3 * n + 1].data() : nullptr;
      sank_[n].branch = sank_ptrs_[3 * n + 2].data();
    }
    search_sankoff_costs = sankoffs ? sank_.data() : nullptr;
    built_sankoff_costs = search_sankoff_costs;

    // Continuous characters.
    cont_store_.assign(nodes * 3, std::vector<int32_t>(static_cast<size_t>(std::max(conts, 1)), 0));
    ranges_.assign(nodes, ContRangeRecord{});
    cont_recs_.assign(static_cast<size_t>(conts), ContRecord{});
    for (size_t n = 0; n < nodes; ++n) {
      ranges_[n].down = cont_store_[3 * n].data();
      ranges_[n].final = static_cast<int>(n) >= ntaxa ? cont_store_[3 * n + 1].data() : nullptr;
      ranges_[n].branch = cont_store_[3 * n + 2].data();
    }
    for (size_t c = 0; c < chars.size(); ++c) {
      if (chars[c].kind != CharKind::continuous) continue;
      const int i = cont_index_[c];
      cont_recs_[static_cast<size_t>(i)].weight = chars[c].weight;
      cont_recs_[static_cast<size_t>(i)].character = static_cast<int>(c);
      // The cell goes in as packed bits, low end and high end in one 32-bit value; the cast only
      // changes its type.
      for (int t = 0; t < ntaxa; ++t)
        cont_store_[3 * static_cast<size_t>(t)][static_cast<size_t>(i)] =
            static_cast<int32_t>(chars[c].cells[static_cast<size_t>(t)]);
    }
    cont_ranges = conts ? ranges_.data() : nullptr;
    cont_records = conts ? cont_recs_.data() : nullptr;

    // Child arrays and work lists.
    const size_t slots = nodes + 2;
    first_.assign(slots, 0);
    second_.assign(slots, 0);
    sister_.assign(slots, 0);
    list_.assign(slots, 0);
    child_counts_.assign(slots, 0);
    counts_.assign(slots, 0);
    // A terminal counts itself; the counts of internal nodes start at zero.
    for (int t = 0; t < ntaxa; ++t) counts_[static_cast<size_t>(t)] = 1;
    path_.assign(2 * slots + 4, 0);
    first_child = first_.data();
    second_child = second_.data();
    next_sister = sister_.data();
    node_list = list_.data();
    child_counts = child_counts_.data();
    terminal_counts = counts_.data();
    path_list = path_.data();
    // Set last, so that release puts the globals back only when there is a complete saved set.
    built_ = true;
  }

  // Can be called again without effect. It only turns the globals back and leaves the vectors
  // filled. Two packings alive at once must go in the reverse order of their builds, since each
  // puts back what it found.
  void release() {
    if (!built_) return;
    built_ = false;
    saved_.put_back();
  }

  int sankoff_index(int c) const { return sankoff_index_[static_cast<size_t>(c)]; }
  int cont_index(int c) const { return cont_index_[static_cast<size_t>(c)]; }

  // A tree vector in the packed numbering (room for every node).
  std::vector<int> tree_vector() const { return std::vector<int>(static_cast<size_t>(packed_nodes) + 2, 0); }

  // A random rooted binary tree on the taxa in `present` (taxon 0 first,
  // a child of the root), other taxa absent.
  std::vector<int> random_tree(Rng& rng, std::vector<int> present) const;
  std::vector<int> random_tree(Rng& rng) const {
    std::vector<int> all;
    for (int t = 0; t < ntaxa; ++t) all.push_back(t);
    return random_tree(rng, all);
  }

  // ---- The independent scorer -------------------------------------------------

  // Children of every node of a tree, reached by climbing from the present
  // taxa (absent taxa and detached nodes skipped).
  std::vector<std::vector<int>> children(const std::vector<int>& tree) const {
    std::vector<std::vector<int>> kids(static_cast<size_t>(packed_nodes));
    std::vector<bool> seen(static_cast<size_t>(packed_nodes), false);
    for (int t = 0; t < ntaxa; ++t) {
      // Zero can mean absent because node 0 is a taxon and so is never anyone's parent.
      if (tree[static_cast<size_t>(t)] == 0) continue;
      // The climb stops at the root or at a node already visited. As a node is marked before it is
      // added, it enters its parent's list exactly once, however many taxa lie below it.
      for (int n = t; n != ntaxa && !seen[static_cast<size_t>(n)];) {
        seen[static_cast<size_t>(n)] = true;
        const int p = tree[static_cast<size_t>(n)];
        kids[static_cast<size_t>(p)].push_back(n);
        n = p;
      }
    }
    return kids;
  }

  // Steps of one character on the subtree of `node` (its cost under
  // Sankoff); the Sankoff version also leaves the absolute cost vector.
  int state_set_steps(const TestChar& ch, const std::vector<std::vector<int>>& kids, int node, uint32_t& set) const {
    // A terminal's set is cut to the character's states, and an empty set is read as missing. The
    // test for 32 states avoids a shift by the full width of the type, which is undefined.
    if (node < ntaxa) {
      set = ch.cells[static_cast<size_t>(node)] & ((ch.nstates >= 32) ? 0xffffffffu : ((1u << ch.nstates) - 1));
      if (set == 0) set = (ch.nstates >= 32) ? 0xffffffffu : ((1u << ch.nstates) - 1);
      return 0;
    }
    const auto& k = kids[static_cast<size_t>(node)];
    uint32_t a, b;
    int steps = state_set_steps(ch, kids, k[0], a);
    // A node left with one child, as when taxa are absent, passes the set on without a step.
    // Otherwise the first two children are read, so the tree must be binary.
    if (k.size() == 1) {
      set = a;
      return steps;
    }
    steps += state_set_steps(ch, kids, k[1], b);
    // Sets 1 and 2 share no state, so the node gets 3 and one step is added; sets 3 and 2 share
    // state 1, so the node gets 2 at no cost.
    if (a & b) set = a & b;
    else {
      set = a | b;
      ++steps;
    }
    return steps;
  }

  std::vector<int64_t> sankoff(const TestChar& ch, const std::vector<std::vector<int>>& kids, int node) const {
    const size_t n = static_cast<size_t>(ch.nstates);
    std::vector<int64_t> v(n, 0);
    if (node < ntaxa) {
      const uint32_t cell = ch.cells[static_cast<size_t>(node)];
      const bool missing = (cell & ((1u << ch.nstates) - 1)) == ((1u << ch.nstates) - 1);
      // States not in the cell get a cost far above those the test matrices produce, so they lose
      // every minimum; the 64-bit sums leave room for adding it up.
      for (size_t s = 0; s < n; ++s) v[s] = missing || (cell >> s & 1u) ? 0 : 1000000;
      return v;
    }
    for (int child : kids[static_cast<size_t>(node)]) {
      const auto below = sankoff(ch, kids, child);
      // For each state l of the node, the cheapest change into the child is added. If the child
      // can only have state 1 and going from 0 to 1 costs 2, then l = 0 adds 2 and l = 1 adds 0.
      // The loop takes any number of children.
      for (size_t l = 0; l < n; ++l) {
        int64_t best = std::numeric_limits<int64_t>::max();
        for (size_t k = 0; k < n; ++k) best = std::min(best, ch.cost(static_cast<int>(l), static_cast<int>(k)) + below[k]);
        v[l] += best;
      }
    }
    return v;
  }

  // Continuous down-pass: returns steps (thousandths), leaves the range.
  int64_t additive_interval_steps(const TestChar& ch, const std::vector<std::vector<int>>& kids, int node, int64_t& lo,
                                  int64_t& hi) const {
    if (node < ntaxa) {
      lo = ch.cells[static_cast<size_t>(node)] & 0xffffu;
      hi = ch.cells[static_cast<size_t>(node)] >> 16;
      return 0;
    }
    const auto& k = kids[static_cast<size_t>(node)];
    int64_t al, ah, bl, bh;
    int64_t steps = additive_interval_steps(ch, kids, k[0], al, ah);
    if (k.size() == 1) {
      lo = al, hi = ah;
      return steps;
    }
    steps += additive_interval_steps(ch, kids, k[1], bl, bh);
    // Ranges that do not meet give the gap between them, and its length is the steps: 1000-1200
    // and 1500-1600 leave 1200-1500 and add 300. Ranges that meet leave their overlap at no cost.
    if (bh < al) lo = bh, hi = al, steps += al - bh;
    else if (ah < bl) lo = ah, hi = bl, steps += bl - ah;
    else lo = std::max(al, bl), hi = std::min(ah, bh);
    return steps;
  }

  // Weighted cost of character c on the subtree of `node`.
  double char_cost(size_t c, const std::vector<std::vector<int>>& kids, int node) const {
    const TestChar& ch = chars[c];
    if (ch.kind == CharKind::state_sets) {
      uint32_t set;
      return static_cast<double>(state_set_steps(ch, kids, node, set) * ch.weight);
    }
    if (ch.kind == CharKind::sankoff) {
      auto v = sankoff(ch, kids, node);
      // At the root an ancestral character may only take a state of taxon 0, so the other states
      // are put out of reach. A clade below the root is not bound by this, and a missing cell in
      // taxon 0 allows every state.
      if (node == ntaxa && ch.ancestral) {
        const uint32_t out = ch.cells[0];
        const bool missing = (out & ((1u << ch.nstates) - 1)) == ((1u << ch.nstates) - 1);
        if (!missing)
          for (size_t s = 0; s < v.size(); ++s)
            if (!(out >> s & 1u)) v[s] = std::numeric_limits<int64_t>::max();
      }
      return static_cast<double>(*std::min_element(v.begin(), v.end()) * ch.weight);
    }
    int64_t lo, hi;
    // Range steps are in thousandths, so they are scaled here to be added to the whole steps of
    // the other kinds.
    return 0.001 * static_cast<double>(additive_interval_steps(ch, kids, node, lo, hi) * ch.weight);
  }

  // The length of a tree (all characters, equal or given weights).
  double reference_score(const std::vector<int>& tree) const {
    const auto kids = children(tree);
    double total = 0.0;
    for (size_t c = 0; c < chars.size(); ++c) total += char_cost(c, kids, ntaxa);
    return total;
  }

  // Counts the states that occur alone in some cell, less one; missing and polymorphic cells are
  // skipped. Cells 1, 4 and 9 give two such states and the result 1. The result is never below 1,
  // even for a constant character.
  static int min_set_steps(const TestChar& ch) {
    uint32_t seen = 0;
    for (uint32_t cell : ch.cells) {
      const uint32_t all = ch.nstates >= 32 ? 0xffffffffu : ((1u << ch.nstates) - 1);
      if ((cell & all) != all && std::popcount(cell & all) == 1) seen |= cell;
    }
    const int distinct = std::popcount(seen);
    return distinct > 1 ? distinct - 1 : 1;
  }

 private:
  bool built_ = false;
  SavedGlobals saved_{};
  std::vector<int> sankoff_index_, cont_index_;
  // From here on, the storage behind the globals. build is the only place that refills it, because
  // any resizing would leave the engine with stale pointers.
  std::vector<PackedCharRecord> records_;
  std::vector<int> word_weight_store_;
  std::vector<std::vector<uint32_t>> words_;
  std::vector<NodeSetRecord> sets_;
  std::vector<std::vector<std::vector<int32_t>>> sank_store_;
  std::vector<std::vector<int32_t*>> sank_ptrs_;
  std::vector<SankoffCostRecord> sank_;
  std::vector<std::vector<int32_t*>> cost_rows_;
  std::vector<std::vector<int32_t>> cont_store_;
  std::vector<ContRangeRecord> ranges_;
  std::vector<ContRecord> cont_recs_;
  std::vector<int> first_, second_, sister_, list_, child_counts_, counts_, path_;
};

// A random rooted binary tree in the packed numbering of the engine's
// globals on the taxa in `present` (taxon 0 first, a child of the root),
// other taxa absent; room for every node slot given.
inline std::vector<int> random_packed_tree(Rng& rng, std::vector<int> present, size_t slots = 0) {
  // Entries hold the parent of each node, and 0 means absent. The taxa are joined one at a time on
  // randomly chosen branches, so the internal nodes used are numbered without gaps from the root.
  std::vector<int> tree(std::max(slots, static_cast<size_t>(packed_nodes) + 2), 0);
  const int root = packed_ntax;
  int next = root + 1;
  // The root's parent is a number beyond the last node, which keeps it apart from absent entries.
  tree[static_cast<size_t>(root)] = packed_nodes;
  // With fewer than two taxa there is no tree to join, and only the root entry is set.
  if (present.size() < 2) return tree;
  // A shuffle of every place but the first: place i is swapped with one from 1 to i, so present[0]
  // stays where it is.
  for (size_t i = present.size() - 1; i > 1; --i)
    std::swap(present[i], present[1 + static_cast<size_t>(rng.below(static_cast<int>(i)))]);
  tree[static_cast<size_t>(present[0])] = root;
  tree[static_cast<size_t>(present[1])] = root;
  // Nodes whose branch can take the next taxon. The root and present[0] are never entered, so
  // present[0] stays a direct child of the root.
  std::vector<int> placed = {present[1]};
  for (size_t i = 2; i < present.size(); ++i) {
    const int target = placed[static_cast<size_t>(rng.below(static_cast<int>(placed.size())))];
    const int stem = next++;
    // The new node takes over the target's parent before the target is moved below it; the other
    // way round the parent would be lost. With taxa 0, 1, 2 and root 3, taxon 2 joins the branch
    // of 1: node 4 gets parent 3, and 1 and 2 get parent 4.
    tree[static_cast<size_t>(stem)] = tree[static_cast<size_t>(target)];
    tree[static_cast<size_t>(target)] = stem;
    tree[static_cast<size_t>(present[i])] = stem;
    placed.push_back(present[i]);
    placed.push_back(stem);
  }
  return tree;
}

inline std::vector<int> HandPacking::random_tree(Rng& rng, std::vector<int> present) const {
  return random_packed_tree(rng, std::move(present));
}

// A random state set of n states: mostly one state, sometimes two, now
// and then missing (all states).
inline uint32_t random_cell(Rng& rng, int n) {
  const uint32_t all = n >= 32 ? 0xffffffffu : ((1u << n) - 1);
  const int r = rng.below(20);
  // One draw in 20 is missing and two in 20 get a second state. The second draw can repeat the
  // first, which leaves a single state.
  if (r == 0) return all;
  uint32_t s = 1u << rng.below(n);
  if (r <= 2) s |= 1u << rng.below(n);
  return s;
}

// The caller picks the field kind, which must hold n bits, since build cuts each cell to the
// field.
inline TestChar random_set_char(Rng& rng, int ntaxa, int n, int field_kind, int weight) {
  TestChar ch;
  ch.kind = CharKind::state_sets;
  ch.nstates = n;
  ch.field_kind = field_kind;
  ch.weight = weight;
  for (int t = 0; t < ntaxa; ++t) ch.cells.push_back(random_cell(rng, n));
  return ch;
}

// A Sankoff character with random costs that keep the triangle inequality
// (shortest paths of random edge costs); asymmetric unless `symmetric`.
inline TestChar random_sankoff(Rng& rng, int ntaxa, int n, bool symmetric, int weight) {
  TestChar ch;
  ch.kind = CharKind::sankoff;
  ch.nstates = n;
  ch.weight = weight;
  ch.costs.assign(static_cast<size_t>(n * n), 0);
  // Costs between different states run from 1 to 5 and the diagonal stays 0.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (i != j) ch.costs[static_cast<size_t>(i * n + j)] = 1 + rng.below(5);
  if (symmetric)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) ch.costs[static_cast<size_t>(i * n + j)] = ch.costs[static_cast<size_t>(j * n + i)];
  // The middle state k must be the outermost loop for all shortest paths to be found in one pass.
  // If 0 to 1 costs 5 but 0 to 2 costs 1 and 2 to 1 costs 2, the direct cost becomes 3. Symmetric
  // costs stay symmetric.
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        auto& ij = ch.costs[static_cast<size_t>(i * n + j)];
        ij = std::min(ij, ch.costs[static_cast<size_t>(i * n + k)] + ch.costs[static_cast<size_t>(k * n + j)]);
      }
  for (int t = 0; t < ntaxa; ++t) ch.cells.push_back(random_cell(rng, n));
  return ch;
}

inline TestChar random_continuous(Rng& rng, int ntaxa, int weight) {
  TestChar ch;
  ch.kind = CharKind::continuous;
  ch.weight = weight;
  for (int t = 0; t < ntaxa; ++t) {
    if (rng.below(15) == 0) {
      ch.cells.push_back(missing_range);
      continue;
    }
    // The low end is at most 4999 and the high end at most 5798, so both fit in 16 bits. About two
    // cells in three are a single value, with both ends equal.
    const uint32_t lo = static_cast<uint32_t>(rng.below(5000));
    const uint32_t hi = rng.below(3) == 0 ? lo + static_cast<uint32_t>(rng.below(800)) : lo;
    ch.cells.push_back(lo | (hi << 16));
  }
  return ch;
}

// Every character kind at once: 2-, 4- and 8-bit packed fields, 16- and
// 32-bit fields, Sankoff characters and continuous ranges.
inline void add_mixed_chars(HandPacking& hp, Rng& rng, bool weights, bool wide) {
  // With weights on, neighbouring fields can get different weights, so such a packing does not
  // suit layout 2. hp.ntaxa must be set before the call, as it gives the number of cells.
  auto w = [&] { return weights ? 1 + rng.below(4) : 1; };
  // The counts 21, 11 and 6 do not fill their last words, so the passes also meet padding fields.
  for (int i = 0; i < 21; ++i) hp.chars.push_back(random_set_char(rng, hp.ntaxa, 2, 0, w()));
  for (int i = 0; i < 11; ++i) hp.chars.push_back(random_set_char(rng, hp.ntaxa, 3 + rng.below(2), 1, w()));
  for (int i = 0; i < 6; ++i) hp.chars.push_back(random_set_char(rng, hp.ntaxa, 5 + rng.below(4), 2, w()));
  if (!wide) return;
  // 9 to 15 states, and an odd number of fields, so half of the last word is empty.
  for (int i = 0; i < 3; ++i) hp.chars.push_back(random_set_char(rng, hp.ntaxa, 9 + rng.below(7), 3, w()));
  for (int i = 0; i < 2; ++i) hp.chars.push_back(random_set_char(rng, hp.ntaxa, 9 + rng.below(20), 4, w()));
  // The first Sankoff character is symmetric; the other two draw each direction separately.
  for (int i = 0; i < 3; ++i) hp.chars.push_back(random_sankoff(rng, hp.ntaxa, 3 + rng.below(4), i == 0, w()));
  for (int i = 0; i < 2; ++i) hp.chars.push_back(random_continuous(rng, hp.ntaxa, w()));
}

// Copies of every node's word arrays, Sankoff vectors and ranges, for
// comparisons of whole states.
struct SetsSnapshot {
  // Indexed by node. The Sankoff and continuous parts join the values of a node's characters end
  // to end in character order, and a node that was left out has empty vectors, so two snapshots
  // compare with plain vector equality.
  std::vector<std::vector<uint32_t>> down, final, uni, branch;
  std::vector<std::vector<int32_t>> sdown, sfinal, sbranch;
  std::vector<std::vector<int32_t>> cdown, cfinal, cbranch;

  // Nodes with `include` set only.
  static SetsSnapshot take(const std::vector<bool>& include) {
    SetsSnapshot s;
    const size_t n = static_cast<size_t>(packed_nodes);
    s.down.resize(n), s.final.resize(n), s.uni.resize(n), s.branch.resize(n);
    s.sdown.resize(n), s.sfinal.resize(n), s.sbranch.resize(n);
    s.cdown.resize(n), s.cfinal.resize(n), s.cbranch.resize(n);
    auto words = [](const uint32_t* p) {
      return p ? std::vector<uint32_t>(p, p + set_words) : std::vector<uint32_t>();
    };
    for (size_t i = 0; i < n; ++i) {
      // Nodes outside the tree may hold values from earlier work, which would make equal states
      // look different.
      if (!include[i]) continue;
      const NodeSetRecord& r = node_sets[i];
      s.down[i] = words(r.down);
      s.branch[i] = words(r.branch);
      // Only internal nodes have final and uni arrays, so terminals keep empty vectors there.
      if (static_cast<int>(i) >= packed_ntax) {
        s.final[i] = words(r.final);
        s.uni[i] = words(r.uni);
      }
      for (int u = 0; u < sankoff_char_count; ++u) {
        const int ns = packed_char_records[sankoff_field(u).slot].nstates;
        auto vec = [&](int32_t** p) {
          return p ? std::vector<int32_t>(p[u], p[u] + ns) : std::vector<int32_t>();
        };
        auto append = [](std::vector<int32_t>& to, const std::vector<int32_t>& v) { to.insert(to.end(), v.begin(), v.end()); };
        append(s.sdown[i], vec(search_sankoff_costs[i].down));
        append(s.sbranch[i], vec(search_sankoff_costs[i].branch));
        if (static_cast<int>(i) >= packed_ntax) append(s.sfinal[i], vec(search_sankoff_costs[i].final));
      }
      // Without continuous characters cont_ranges is null, and the loop then does not run.
      for (int c = 0; c < cont_informative_count; ++c) {
        s.cdown[i].push_back(cont_ranges[i].down[c]);
        s.cbranch[i].push_back(cont_ranges[i].branch[c]);
        if (static_cast<int>(i) >= packed_ntax) s.cfinal[i].push_back(cont_ranges[i].final[c]);
      }
    }
    return s;
  }
};

// Nodes of a tree: the present taxa, and the internal nodes reached from
// them up to the root.
inline std::vector<bool> nodes_in_tree(const std::vector<int>& tree) {
  std::vector<bool> in(static_cast<size_t>(packed_nodes), false);
  for (int t = 0; t < packed_ntax; ++t) {
    if (tree[static_cast<size_t>(t)] == 0) continue;
    // Setting n to -1 after the root ends the climb, because the root's own entry is no node.
    // Meeting a marked node ends it too, as the path above is already marked.
    for (int n = t; n >= 0 && n < packed_nodes && !in[static_cast<size_t>(n)]; n = n == packed_ntax ? -1 : tree[static_cast<size_t>(n)])
      in[static_cast<size_t>(n)] = true;
  }
  return in;
}

// Nodes of the clade of `top` in a tree.
inline std::vector<bool> clade_nodes(const std::vector<int>& tree, int top) {
  std::vector<bool> in(static_cast<size_t>(packed_nodes), false);
  for (int n = 0; n < packed_nodes; ++n) {
    if (n < packed_ntax && tree[static_cast<size_t>(n)] == 0) continue;
    // Climbs from each node and marks it if the path meets `top`. The guard limits the climb to
    // packed_nodes steps, so even a broken tree with a cycle ends.
    for (int x = n, guard = 0; guard < packed_nodes && x >= 0 && x < packed_nodes; ++guard) {
      if (x == top) {
        in[static_cast<size_t>(n)] = true;
        break;
      }
      // Checked after the comparison with `top`, so that the root itself can be asked for.
      if (x == packed_ntax) break;
      x = tree[static_cast<size_t>(x)];
    }
  }
  return in;
}

}  // namespace packed_fixture
