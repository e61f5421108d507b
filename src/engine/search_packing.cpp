// The search packing: the active informative characters classified into
// field kinds, laid out in 32-bit words, and the terminals' cells written
// into those words; characters that cannot change length go into
// constant_steps.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <unordered_map>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_use.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "data/search_settings.h"
#include "data/weighting_state.h"
#include "engine/engine_interface.h"
#include "engine/character_kinds.h"
#include "engine/collapse.h"
#include "engine/optimisation.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/step_bounds.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "weights/auto_weighting.h"
#include "weights/implied_weights.h"

namespace {

// One per packed character, in character order (high end of the arena,
// given back when the packing ends).
struct PackEntry {
  int character;
  int kind;
  int first_kind;
  int fields;  // 1, or the number of binary fields
  int copies;  // times each field is repeated
  int field_weight;
  int multiplier;  // implied weighting: uniform Sankoff cost (0 none)
  uint32_t shown_states;
  int coding;  // how the states become field values (FieldCoding)
  int complex = -1;  // a complex of linked characters packed as one slot
};

// How a character's states become field values.
enum FieldCoding : int {
  coding_nonadditive = 0,  // one bit per observed state, in state order
  coding_additive = 1,     // binary fields, one per step from the lowest state
  coding_unit_tree = 2,    // binary fields, one per unit step of the cost tree
  coding_raw = 3,          // Sankoff: the state bits as they are
  coding_complex = 4,      // a complex: one bit per combination a terminal fits
};

PackEntry* packing_entries = nullptr;
// Field counts of kinds 0 to 2 while the characters are classified.
int field_count[3] = {0, 0, 0};

// Per character the states removed because one taxon only shows them. Kept
// outside the arena: a re-packing with prepared data reads the masks of the
// last full packing.
std::vector<uint32_t> removed_store;

// The distinct field weights of one packed kind, in order of first
// appearance, with the fields of each.
struct WeightItem {
  int weight;
  int count;
};
std::vector<WeightItem> weight_lists[3];

int low_state(uint32_t set) { return std::countr_zero(set); }
int top_state(uint32_t set) { return 31 - std::countl_zero(set); }

bool in_complex(int c) { return ncomplexes > 0 && char_complex && char_complex[c] >= 0; }

inline int words_for(int fields, int per_word) { return (fields + per_word - 1) / per_word; }

// ---- Weight lists and grouping -----------------------------------------

// Position of weight w in kind k's list (-1 when absent).
std::unordered_map<int, int> weight_index[3];

int find_weight(int k, int w) {
  const auto it = weight_index[k].find(w);
  return it == weight_index[k].end() ? -1 : it->second;
}

void collect_weight_lists() {
  for (int k = 0; k < 3; ++k) {
    weight_lists[k].clear();
    weight_index[k].clear();
  }
  for (int e = 0; e < packed_char_count; ++e) {
    const PackEntry& p = packing_entries[e];
    if (p.kind > 2) continue;
    int i = find_weight(p.kind, p.field_weight);
    if (i < 0) {
      i = static_cast<int>(weight_lists[p.kind].size());
      weight_lists[p.kind].push_back({p.field_weight, 0});
      weight_index[p.kind].emplace(p.field_weight, i);
    }
    weight_lists[p.kind][static_cast<size_t>(i)].count += p.fields * p.copies;
  }
}

// The divisors of w above 1, increasing.
void divisors_above_one(int w, std::vector<int>& out) {
  out.clear();
  std::vector<int> high;
  for (int d = 1; static_cast<int64_t>(d) * d <= w; ++d) {
    if (w % d) continue;
    if (d > 1) out.push_back(d);
    if (w / d != d) high.push_back(w / d);
  }
  for (auto it = high.rbegin(); it != high.rend(); ++it) out.push_back(*it);
}

// Shares the weights of kind k so that fewer words are partly filled:
// weights that are multiples of a smaller weight are split into copies of
// it, and what is left is moved on to the next kind when that fills one of
// its words.
void group_fields_by_weight(int k) {
  const int per = kind_fields_per_word[k];
  auto& list = weight_lists[k];
  // The entries of each weight of the kind, in character order.
  std::vector<std::vector<int>> members(list.size());
  for (int e = 0; e < packed_char_count; ++e) {
    const PackEntry& p = packing_entries[e];
    if (p.kind != k) continue;
    const int i = find_weight(k, p.field_weight);
    if (i >= 0) members[static_cast<size_t>(i)].push_back(e);
  }
  std::vector<int> divisors;
  for (size_t wi = 0; wi < list.size(); ++wi) {
    const int w = list[wi].weight;
    int rem = list[wi].count % per;
    if (rem >= 1) divisors_above_one(w, divisors);
    for (size_t di = 0; di < divisors.size() && rem >= 1; ++di) {
      const int d = divisors[di];
      const int target = find_weight(k, w / d);
      if (target < 0 || list[static_cast<size_t>(target)].count == 0) continue;
      int free_fields = per - list[static_cast<size_t>(target)].count % per;
      if (d > free_fields) continue;
      for (size_t m = 0; m < members[wi].size() && rem >= 1; ++m) {
        PackEntry& p = packing_entries[members[wi][m]];
        if (p.kind != k || p.field_weight != w || p.copies != 1) continue;
        if (p.fields > rem || p.fields * d > free_fields) continue;
        p.copies = d;
        p.field_weight = w / d;
        list[wi].count -= p.fields;
        rem -= p.fields;
        list[static_cast<size_t>(target)].count += p.fields * d;
        free_fields -= p.fields * d;
      }
    }
    if (rem != 0 && k < 2) {
      const int next = find_weight(k + 1, w);
      if (next < 0) continue;
      auto& next_list = weight_lists[k + 1];
      const int next_per = kind_fields_per_word[k + 1];
      int free_fields = next_per - next_list[static_cast<size_t>(next)].count % next_per;
      if (rem > free_fields) continue;
      for (size_t m = 0; m < members[wi].size() && rem > 0; ++m) {
        PackEntry& p = packing_entries[members[wi][m]];
        if (p.kind != k || p.field_weight != w || p.copies >= 2) continue;
        if (p.fields > free_fields || p.fields > rem) continue;
        p.kind = k + 1;
        list[wi].count -= p.fields;
        rem -= p.fields;
        next_list[static_cast<size_t>(next)].count += p.fields;
        free_fields -= p.fields;
      }
    }
  }
}

// Grouped word counts of kinds 0 to 2 (into words_2bit .. words_8bit);
// returns their sum.
int count_grouped_words() {
  int total = 0;
  int* words[3] = {&words_2bit, &words_4bit, &words_8bit};
  for (int k = 0; k < 3; ++k) {
    group_fields_by_weight(k);
    int fields = 0, w = 0;
    for (const WeightItem& item : weight_lists[k]) {
      fields += item.count;
      w += words_for(item.count, kind_fields_per_word[k]);
    }
    field_count[k] = fields;
    *words[k] = w;
    total += w;
  }
  return total;
}

void recount_fields() {
  field_count[0] = field_count[1] = field_count[2] = 0;
  for (int e = 0; e < packed_char_count; ++e) {
    const PackEntry& p = packing_entries[e];
    if (p.kind <= 2) field_count[p.kind] += p.fields * p.copies;
  }
}

// Keeps the grouping unless it wastes too many words against the plain
// layout of `ungrouped` words; sets field_weights.
void choose_weight_layout(int ungrouped, int grouped) {
  if (grouped != 0 && ungrouped * 100 / grouped < 66) {
    for (int e = 0; e < packed_char_count; ++e) {
      PackEntry& p = packing_entries[e];
      if (p.kind > 2) continue;
      p.kind = p.first_kind;
      p.field_weight = static_cast<int>(char_records[p.character].weight);
      p.copies = 1;
    }
    recount_fields();
    field_weights = 1;
  } else {
    field_weights = 0;
  }
}

// One move that saves a word: the last 2-bit characters into the free
// fields of the last 4-bit word, or the last 4-bit ones into 8-bit fields.
// The fields moved stay within the free fields of the wider word, so that
// the move never opens a new word of the wider kind, and it ends as soon as
// the narrower kind's partly filled word is emptied.
void balance_fields() {
  const int r0 = field_count[0] % 16, r1 = field_count[1] % 8, r2 = field_count[2] % 4;
  int from = -1, need = 0, room = 0;
  if (field_count[0] && field_count[1] && r0 && 8 - r1 >= r0) {
    from = 0;
    need = r0;
    room = 8 - r1;
  } else if (field_count[2] && field_count[1] && r1 && 4 - r2 >= r1) {
    from = 1;
    need = r1;
    room = 4 - r2;
  }
  if (from < 0) return;
  for (int e = packed_char_count - 1; e >= 0 && need > 0; --e) {
    PackEntry& p = packing_entries[e];
    const int n = p.fields * p.copies;
    if (p.kind != from || n > room) continue;
    p.kind = from + 1;
    field_count[from] -= n;
    field_count[from + 1] += n;
    need -= n;
    room -= n;
  }
}

// ---- Writing one character -----------------------------------------------

// Field values of one terminal's cell for one character, one per field in
// field order; also tells whether the cell is missing for the character.
struct CharCoding {
  int character = 0;
  int kind = 0;
  int bits = 2;
  uint32_t mask = 3;
  int fields = 1;  // fields per copy
  int copies = 1;
  int mode = coding_nonadditive;
  uint32_t observed = 0;
  uint32_t removed = 0;
  int lowest = 0, highest = 0;
  uint32_t codes[32] = {};
};

// Writes value into the field at (word, bit) of the word array.
inline void put_field(uint32_t* words, int word, int bit, uint32_t mask, uint32_t value) {
  words[word] = (words[word] & ~(mask << bit)) | (value << bit);
}

inline void advance(int& word, int& bit, int width) {
  bit += width;
  if (bit >= 32) {
    bit = 0;
    ++word;
  }
}

// Runs fn(value) for every field of the cell in field order. The cell holds
// only states of the character (removed states already dealt with).
template <class Fn>
inline void for_each_field_value(const CharCoding& k, uint32_t cell, Fn fn) {
  switch (k.mode) {
    case coding_nonadditive:
    case coding_raw: {
      uint32_t v = 0;
      for (uint32_t m = cell & k.observed; m; m &= m - 1) v |= k.codes[std::countr_zero(m)];
      if (!v) v = k.mask;  // nothing the character shows: no information
      for (int c = 0; c < k.copies; ++c) fn(v);
      break;
    }
    case coding_additive: {
      // code(s) = binary fields of s in state 0; the cell's lowest state
      // has the largest code, its highest the smallest.
      const uint32_t in = cell & k.observed;
      if (!in) {
        for (int f = 0; f < k.fields * k.copies; ++f) fn(k.mask);
        break;
      }
      const int max_code = k.highest - low_state(in);
      const int min_code = k.highest - top_state(in);
      const int n = k.fields * k.copies;
      for (int f = 0; f < n; ++f) fn((f < k.copies * max_code ? 1u : 0u) | (f >= k.copies * min_code ? 2u : 0u));
      break;
    }
    case coding_unit_tree: {
      uint32_t ors = 0, ands = 0xffffffffu;
      for (uint32_t m = cell & k.observed; m; m &= m - 1) {
        const uint32_t code = k.codes[std::countr_zero(m)];
        ors |= code;
        ands &= code;
      }
      if (ors == 0 && ands == 0xffffffffu) {
        for (int f = 0; f < k.fields * k.copies; ++f) fn(k.mask);
        break;
      }
      for (int c = 0; c < k.copies; ++c)
        for (int i = 0; i < k.fields; ++i) fn(((ands >> i) & 1u ? 0u : 1u) | ((ors >> i) & 1u ? 2u : 0u));
      break;
    }
  }
}

// The codes of the character's states; returns the fields per copy.
int build_state_codes(CharCoding& k, uint32_t observed, int c) {
  for (uint32_t& x : k.codes) x = 0;
  if (!observed) return 1;
  k.lowest = low_state(observed);
  k.highest = top_state(observed);
  switch (k.mode) {
    case coding_unit_tree: {
      const uint32_t* codes = sankoff_unit_step_codes(c);
      for (int s = 0; s < 32; ++s) k.codes[s] = codes[s];
      return k.highest - k.lowest;
    }
    case coding_additive:
      for (int s = k.lowest; s <= k.highest; ++s)
        if (observed & (uint32_t{1} << s)) k.codes[s] = static_cast<uint32_t>(k.highest - s);
      return k.highest - k.lowest;
    case coding_raw:
      for (int s = 0; s < 32; ++s) k.codes[s] = uint32_t{1} << s;
      return 1;
    default: {
      int b = 0;
      for (uint32_t m = observed; m; m &= m - 1) k.codes[std::countr_zero(m)] = uint32_t{1} << b++;
      return 1;
    }
  }
}

// A complex's slot: its record, and per terminal the combinations it fits
// (cost 0) and the others (impossible).
void pack_complex_fields(const PackEntry& e, int word, int bit, int slot) {
  PackedCharRecord& p = packed_char_records[slot];
  complex_kind.fill_slot(e.complex, p);
  if (p.asymmetric) asymmetric_sankoff = 1;
  const int n = p.nstates;
  const int index = sankoff_char_count++;
  int32_t* vectors = ram_new<int32_t>(static_cast<size_t>(packed_ntax) * static_cast<size_t>(n));
  sankoff_slots[index] = slot;
  sankoff_state_counts[index] = n;
  const uint32_t field_mask = kind_field_masks[e.kind] << bit;
  for (int t = 0; t < packed_ntax; ++t) {
    int32_t* v = vectors + static_cast<size_t>(t) * static_cast<size_t>(n);
    uint32_t fits = 0;  // the sets hold the first 32 states
    for (int s = 0; s < n; ++s) {
      const bool fit = complex_kind.terminal_fits(e.complex, s, packed_to_full[t]);
      v[s] = fit ? 0 : impossible_cost;
      if (fit && s < 32) fits |= uint32_t{1} << s;
    }
    built_sankoff_costs[t].down[index] = v;
    uint32_t& w = built_node_sets[t].down[word];
    w = (w & ~field_mask) | (fits << bit);
  }
}

// The cell of character c in a matrix row of cells of width bytes.
inline uint32_t matrix_cell(const unsigned char* row, int c, int width) {
  if (width == 1) return row[c];
  if (width == 2) {
    uint16_t v;
    std::memcpy(&v, row + 2 * static_cast<size_t>(c), sizeof v);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, row + 4 * static_cast<size_t>(c), sizeof v);
  return v;
}

void pack_char_fields(const PackEntry& e, int word, int bit, int slot) {
  if (e.coding == coding_complex) {
    pack_complex_fields(e, word, bit, slot);
    return;
  }
  const int c = e.character;
  CharRecord& r = char_records[c];
  CharCoding k;
  k.character = c;
  k.kind = e.kind;
  k.bits = kind_field_bits[e.kind];
  k.mask = kind_field_masks[e.kind];
  k.copies = e.copies;
  k.removed = single_state_masks ? single_state_masks[c] : 0;
  k.observed = r.observed_states & ~k.removed;
  k.mode = e.coding;
  k.fields = build_state_codes(k, k.observed, c);
  // A Sankoff character whose costs are uniform is scored as nonadditive
  // while it is packed; it stays a plain Sankoff character.
  if (is_sankoff_char(r)) r.sankoff = 1;
  const int nfields = k.fields * k.copies;
  const int weight = static_cast<int>(r.weight);
  const bool wide = e.kind >= kind_16bit;

  // The slot records.
  int min_steps = r.min_steps;
  for (int f = 0; f < (wide ? 1 : nfields); ++f) {
    PackedCharRecord& p = packed_char_records[slot + f];
    p = PackedCharRecord{};
    p.character = c;
    p.internal_steps = r.internal_steps;
    p.weight = wide ? weight : e.field_weight;
    if (wide) {
      p.cost_rows = r.cost_matrix;
      p.nstates = static_cast<unsigned char>(e.kind == kind_32bit ? std::popcount(k.observed) : r.nstates);
      p.asymmetric = r.costs_asymmetric ? 1 : 0;
      p.ancestral = r.outgroup_ancestral;
      if (p.asymmetric) asymmetric_sankoff = 1;
      if (e.kind >= kind_sank16) p.set_code = r.smallest_cost;
    }
  }

  // Words whose weight the fields set (packed kinds).
  if (!wide) {
    int w = word, b = bit;
    for (int f = 0; f < nfields; ++f) {
      word_weights[w] = e.field_weight;
      advance(w, b, k.bits);
    }
  }

  // Sankoff vectors of the terminals.
  int sankoff_index = -1;
  int32_t* vectors = nullptr;
  int vector_length = 0;
  if (e.kind >= kind_sank16) {
    sankoff_index = sankoff_char_count;
    vector_length = r.nstates > 0 ? static_cast<int>(r.nstates) : 1;
    vectors = ram_new<int32_t>(static_cast<size_t>(packed_ntax) * static_cast<size_t>(vector_length));
    sankoff_slots[sankoff_index] = slot;
    sankoff_state_counts[sankoff_index] = vector_length;
  }

  const bool nonadditive_removal = k.mode != coding_additive;
  const int lowest_kept = k.observed ? low_state(k.observed) : 0;
  const int highest_kept = k.observed ? top_state(k.observed) : 0;
  // Kept in locals: the stores into the words may alias the globals.
  const int width = cell_width;
  const uint32_t missing_test = missing_test_mask;
  const int taxa = packed_ntax;
  auto read_cell = [width, c](const unsigned char* row) { return matrix_cell(row, c, width); };

  // The common case: one field of a character without removed states.
  if (k.mode == coding_nonadditive && k.copies == 1 && !k.removed && !vectors) {
    const uint32_t field_mask = k.mask << bit;
    for (int t = 0; t < taxa; ++t) {
      const uint32_t cell = read_cell(matrix_rows[packed_to_full[t]]);
      if ((cell & missing_test) == missing_test) continue;
      uint32_t v = 0;
      for (uint32_t m = cell & k.observed; m; m &= m - 1) v |= k.codes[std::countr_zero(m)];
      if (!v) continue;  // nothing the character shows: the field stays all ones
      uint32_t& w = built_node_sets[t].down[word];
      w = (w & ~field_mask) | (v << bit);
    }
  } else {
    for (int t = 0; t < taxa; ++t) {
      const int full = packed_to_full[t];
      uint32_t cell = read_cell(matrix_rows[full]);
      uint32_t* words = built_node_sets[t].down;
      bool missing = (cell & missing_test) == missing_test;
      if (!missing && (cell & k.removed)) {
        const uint32_t kept = cell & ~k.removed;
        if (nonadditive_removal) {
          cell = kept;
          if (!cell) {
            missing = true;
            --min_steps;
            constant_steps += weight;
          }
        } else {
          // Additive: the removed state lies at one end; the cell takes the
          // nearest state that remains.
          uint32_t replaced = kept;
          int distance = 64;
          for (uint32_t m = cell & k.removed; m; m &= m - 1) {
            const int s = std::countr_zero(m);
            const int nearest = s < lowest_kept ? lowest_kept : highest_kept;
            replaced |= uint32_t{1} << nearest;
            distance = std::min(distance, s < nearest ? nearest - s : s - nearest);
          }
          if (!kept) constant_steps += weight * distance;
          cell = replaced;
        }
      }
      if (vectors) {
        int32_t* v = vectors + static_cast<size_t>(t) * static_cast<size_t>(vector_length);
        for (int s = 0; s < vector_length; ++s) v[s] = missing ? 0 : ((cell >> s) & 1u ? 0 : impossible_cost);
        built_sankoff_costs[t].down[sankoff_index] = v;
      }
      if (missing) continue;  // the fields stay all ones
      int w = word, b = bit;
      for_each_field_value(k, cell, [&](uint32_t value) {
        put_field(words, w, b, k.mask, value);
        advance(w, b, k.bits);
      });
    }
  }

  // Minimum steps: one per binary field; for the others the character's
  // own after the cells emptied above.
  if (e.kind >= kind_sank16) {
    ++sankoff_char_count;
    PackedCharRecord& p = packed_char_records[slot];
    if (!p.asymmetric) p.ancestral = 0;
    p.min_steps = r.min_steps;
  } else {
    int m = min_steps;
    if (kimp_on && e.multiplier > 0) m /= e.multiplier;
    // A binary field shows at least one step; inside sectors a lone field
    // keeps the character's own minimum.
    if (k.mode != coding_nonadditive)
      m = 1;
    else if (e.kind == kind_2bit && !(kimp_on && e.multiplier > 0) && !seclevel)
      m = 1;
    for (int f = 0; f < (wide ? 1 : nfields); ++f) packed_char_records[slot + f].min_steps = m;
    if (k.mode != coding_nonadditive) {
      // A binary field shows a step only where some terminal holds binary
      // state 0 alone and another state 1 alone. A threshold covered only
      // by ranges, or a branch of a cost tree that leads to unobserved
      // states, never changes: it must not count a step as its minimum (a
      // weighting set would take it as one step less homoplasy).
      int w = word, b = bit;
      for (int f = 0; f < nfields; ++f) {
        uint32_t pure = 0;
        for (int t = 0; t < taxa && pure != 3u; ++t) {
          const uint32_t v = (built_node_sets[t].down[w] >> b) & k.mask;
          if (v == 1u || v == 2u) pure |= v;
        }
        if (pure != 3u) packed_char_records[slot + f].min_steps = 0;
        advance(w, b, k.bits);
      }
    }
  }
}

// How many terminals lie outside the commonest cell of entry e's character
// (missing cells left out); 0 for the wide kinds and complexes.
int terminals_off_commonest_cell(const PackEntry& e) {
  if (e.kind > 2 || e.coding == coding_complex) return 0;
  const int c = e.character;
  const int width = cell_width;
  const uint32_t missing_test = missing_test_mask;
  int seen = 0, commonest = 0;
  // A character mostly shows a few distinct cells, counted in a short list;
  // the count is only a guide, so cells beyond the list's room are left
  // out of it.
  constexpr int room = 32;
  uint32_t distinct[room];
  int counts[room];
  int listed = 0;
  for (int t = 0; t < packed_ntax; ++t) {
    const uint32_t cell = matrix_cell(matrix_rows[packed_to_full[t]], c, width);
    if ((cell & missing_test) == missing_test) continue;
    ++seen;
    int k = 0;
    while (k < listed && distinct[k] != cell) ++k;
    if (k == listed) {
      if (listed == room) continue;
      distinct[listed] = cell;
      counts[listed++] = 0;
    }
    commonest = std::max(commonest, ++counts[k]);
  }
  return seen - commonest;
}

// The order in which the layouts place the entries: by group (the layout's
// own grouping, kind and weight), then the characters that vary most
// first, then character order. Costs do not depend on where a field lies,
// but the time does: characters with many terminals off their commonest
// cell step most often, so a join bounded by the best move so far passes
// its bound within fewer words, and the sets a move changes gather in
// fewer blocks. Under implied and automatic weighting the characters keep
// their order: fits are sums of reals, which another order would round
// otherwise.
std::vector<int> placement_order(const std::vector<int>& group) {
  const bool by_spread = !kimp_on && !aw_on;
  std::vector<int> order(static_cast<size_t>(packed_char_count));
  std::vector<int> spread(static_cast<size_t>(packed_char_count), 0);
  for (int i = 0; i < packed_char_count; ++i) {
    order[static_cast<size_t>(i)] = i;
    if (by_spread) spread[static_cast<size_t>(i)] = terminals_off_commonest_cell(packing_entries[i]);
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const size_t x = static_cast<size_t>(a), y = static_cast<size_t>(b);
    if (group[x] != group[y]) return group[x] < group[y];
    return spread[x] > spread[y];
  });
  return order;
}

// The first word of each kind's words (the packed kinds padded to whole
// blocks already).
std::array<int, kind_count> kind_first_words() {
  const int packed = words_2bit + words_4bit + words_8bit;
  return {0,
          words_2bit,
          words_2bit + words_4bit,
          packed,
          packed + (count_16bit + 1) / 2,
          packed + (count_16bit + 1) / 2 + count_32bit,
          packed + (count_16bit + 1) / 2 + count_32bit + (count_sank16 + 1) / 2};
}

// Layout A: every kind's fields follow each other from the kind's first
// word.
void place_layout_a(int show_progress) {
  const std::array<int, kind_count> start_words = kind_first_words();
  int start_slots[kind_count];
  start_slots[0] = 0;
  for (int k = 1; k < kind_count; ++k)
    start_slots[k] = start_slots[k - 1] + (start_words[k] - start_words[k - 1]) * kind_fields_per_word[k - 1];
  int position[kind_count] = {0, 0, 0, 0, 0, 0, 0};
  std::vector<int> kind_of(static_cast<size_t>(packed_char_count));
  for (int i = 0; i < packed_char_count; ++i) kind_of[static_cast<size_t>(i)] = packing_entries[i].kind;
  const std::vector<int> order = placement_order(kind_of);
  for (int n = 0; n < packed_char_count; ++n) {
    if (show_progress) progress_update(n, packed_char_count, "Packing data");
    const PackEntry& e = packing_entries[order[static_cast<size_t>(n)]];
    const int k = e.kind;
    const int per = kind_fields_per_word[k];
    const int p = position[k];
    pack_char_fields(e, start_words[k] + p / per, (p % per) * kind_field_bits[k], start_slots[k] + p);
    position[k] += k <= 2 ? e.fields * e.copies : 1;
  }
}

// Layout B: words of one weight only, weight by weight in the order of the
// kind's weight list (each weight's entries in placement order); the wide
// kinds follow in character order.
void place_layout_b(int show_progress) {
  // Entries of kinds 0 to 2 grouped by kind, then weight-list position;
  // the wide kinds go after them, below.
  std::vector<int> rank(static_cast<size_t>(packed_char_count), 0);
  for (int i = 0; i < packed_char_count; ++i) {
    const PackEntry& e = packing_entries[i];
    rank[static_cast<size_t>(i)] =
        e.kind > 2 ? 3 * (nchar + 1) : e.kind * (nchar + 1) + find_weight(e.kind, e.field_weight);
  }
  std::vector<int> order = placement_order(rank);
  order.erase(std::find_if(order.begin(), order.end(), [](int i) { return packing_entries[i].kind > 2; }),
              order.end());
  int done = 0;
  int word = 0, slot = 0, bit = 0;
  int current_rank = -1, current_kind = 0;
  auto close_word = [&]() {
    if (bit != 0) {
      slot += (32 - bit) / kind_field_bits[current_kind];
      bit = 0;
      ++word;
    }
  };
  // Each kind starts at its own first word, past the padding words of the
  // kinds before (their slots left free).
  const std::array<int, kind_count> kind_start = kind_first_words();
  auto start_kind = [&](int k) {
    for (; current_kind < k; ++current_kind) {
      const int padding = kind_start[current_kind + 1] - word;
      slot += padding * kind_fields_per_word[current_kind];
      word += padding;
    }
  };
  for (int i : order) {
    if (show_progress) progress_update(done++, packed_char_count, "Packing data");
    const PackEntry& e = packing_entries[i];
    if (rank[static_cast<size_t>(i)] != current_rank) {
      close_word();
      start_kind(e.kind);
      current_rank = rank[static_cast<size_t>(i)];
    }
    pack_char_fields(e, word, bit, slot);
    for (int f = 0; f < e.fields * e.copies; ++f) {
      ++slot;
      advance(word, bit, kind_field_bits[e.kind]);
    }
  }
  close_word();
  start_kind(3);
  // Wide kinds: 16-bit ones pair up, a lone last one leaves a slot free.
  for (int k = kind_16bit; k < kind_count; ++k) {
    const int per = kind_fields_per_word[k];
    int n = 0;
    for (int i = 0; i < packed_char_count; ++i) {
      const PackEntry& e = packing_entries[i];
      if (e.kind != k) continue;
      if (show_progress) progress_update(done++, packed_char_count, "Packing data");
      pack_char_fields(e, word + n / per, (n % per) * kind_field_bits[k], slot + n);
      ++n;
    }
    const int words = words_for(n, per);
    slot += words * per;
    word += words;
  }
}

void pack_search_data(int show_progress) {
  search_memory_start = ram_low_mark();
  build_packed_numbering();
  built_node_sets = ram_new_zero<NodeSetRecord>(static_cast<size_t>(node_slots) + 1);
  const size_t words = static_cast<size_t>(set_words > 0 ? set_words : 1);
  for (int t = 0; t < packed_ntax; ++t)
    built_node_sets[t].down = static_cast<uint32_t*>(ram_alloc_aligned(words * sizeof(uint32_t), 64));
  for (int t = 0; t < packed_ntax; ++t) std::memset(built_node_sets[t].down, 0xff, words * sizeof(uint32_t));

  discrete_slot_count =
      16 * words_2bit + 8 * words_4bit + 4 * words_8bit + count_16bit + (count_16bit & 1) + count_32bit;
  packed_slot_count = discrete_slot_count + count_sank16 + (count_sank16 & 1) + count_sank32;
  unslacked_slot_count = packed_slot_count;
  unslacked_set_words = set_words;
  // Sector slack is not reachable until sectorial searches exist.

  first_16bit_slot = 16 * words_2bit + 8 * words_4bit + 4 * words_8bit;
  first_sank16_slot = first_16bit_slot + count_16bit + (count_16bit & 1) + count_32bit;
  packed_char_records = ram_new<PackedCharRecord>(static_cast<size_t>(packed_slot_count) + 1);
  for (int s = 0; s <= packed_slot_count; ++s) packed_char_records[s] = PackedCharRecord{};
  slot_work = ram_new_zero<int>(static_cast<size_t>(packed_slot_count) + 1);
  cont_work = cont_informative_count ? ram_new_zero<int>(static_cast<size_t>(cont_informative_count)) : nullptr;
  word_weights = ram_new_zero<int>(words + 1);
  const int sankoff_total = count_sank16 + count_sank32;
  built_sankoff_costs = nullptr;
  sankoff_slots = nullptr;
  sankoff_state_counts = nullptr;
  if (sankoff_total) {
    built_sankoff_costs = ram_new_zero<SankoffCostRecord>(static_cast<size_t>(node_slots) + 1);
    for (int t = 0; t < packed_ntax; ++t)
      built_sankoff_costs[t].down = ram_new_zero<int32_t*>(static_cast<size_t>(sankoff_total));
    sankoff_slots = ram_new_zero<int>(static_cast<size_t>(sankoff_total));
    sankoff_state_counts = ram_new_zero<int>(static_cast<size_t>(sankoff_total));
  }

  if (unit_weights || kimp_on || field_weights)
    place_layout_a(show_progress);
  else
    place_layout_b(show_progress);
  if (show_progress) progress_end();
}

// Puts back what classification changed in the records when the packing
// does not finish.
struct PackingGuard {
  int exceptions = std::uncaught_exceptions();
  ~PackingGuard() {
    if (std::uncaught_exceptions() > exceptions) {
      restore_char_weights();
      // The observed states may have been reduced: the next census redoes them.
      minmax_valid = 0;
    }
  }
};

}  // namespace

void restore_char_weights() {
  if (!packing_weights_multiplied) return;
  packing_weights_multiplied = 0;
  for (int c = 0; c < nchar; ++c) char_records[c].weight = static_cast<uint32_t>(char_records[c].steps);
}

int sankoff_uniform_cost(int c) {
  CharRecord& r = char_records[c];
  r.sankoff = 1;
  // Members of weighting sets and constant-weight characters count their
  // extra cost itself, not in units: they stay Sankoff characters.
  if (aw_on || seclevel || !r.cost_matrix) return 0;
  if (kimp_on && xkimp_on && (is_constant_weight(c) || in_weighting_set(c))) return 0;
  const uint32_t observed = r.observed_states;
  const int n = std::popcount(observed);
  if (n < 2) return 0;
  const int a = low_state(observed);
  const int b = low_state(observed & (observed - 1));
  int32_t** cost = r.cost_matrix;
  const int64_t u = cost[a][b];
  if (cost[b][a] != u) return 0;
  // Two observed states at one cost both ways: with symmetric costs no other
  // state is a cheaper ancestor of the two (the triangle inequality holds).
  // With asymmetric ones it can be (0 to 1 and 0 to 2 costing 1 each, 1 and 2
  // 4 apart): the unobserved states are checked as for more observed states.
  if (n == 2 && !r.costs_asymmetric) return static_cast<int>(u);
  const int states = std::min(max_states, 32);
  for (int i = 0; i < states; ++i)
    for (int j = i + 1; j < states; ++j) {
      const bool oi = (observed >> i) & 1u, oj = (observed >> j) & 1u;
      if (oi && oj) {
        if (cost[i][j] != u || cost[j][i] != u) return 0;
      } else if (oi != oj) {
        const int64_t m = std::min(cost[i][j], cost[j][i]);
        if (static_cast<int64_t>(n) * m < static_cast<int64_t>(n - 1) * u) return 0;
      }
    }
  if (n == 2) return static_cast<int>(u);
  r.sankoff = 2;
  return static_cast<int>(u);
}

void strip_single_taxon_states() {
  removed_store.assign(static_cast<size_t>(nchar > 0 ? nchar : 1), 0);
  single_state_masks = removed_store.data();
  if (collapse_rule_needs_every_character(get_collapse_rule())) return;
  // Members of complexes keep their states: the complex is packed from
  // its combinations, which the members' states make.
  for (int c = 0; c < nchar; ++c) {
    CharRecord& r = char_records[c];
    if (!r.active || r.is_continuous || r.char_type == type_landmark || in_complex(c)) continue;
    if (r.min_steps == r.max_steps || r.weight == 0 || is_sankoff_char(r)) continue;
    const uint32_t observed = r.observed_states;
    const uint32_t single = observed & ~r.shared_states;
    if (!single) continue;
    uint32_t removed = 0;
    if (!r.additive) {
      removed = single;
    } else {
      if (kimp_on && r.internal_steps) continue;
      const int hi = top_state(observed), lo = low_state(observed);
      if (hi == top_state(single)) removed |= uint32_t{1} << hi;
      if (lo == low_state(single)) removed |= uint32_t{1} << lo;
    }
    single_state_masks[c] = removed;
    r.observed_states = observed & ~removed;
  }
}

namespace {

// Every count and flag of the last packing back to its start.
void reset_packing_counts() {
  words_2bit = words_4bit = words_8bit = 0;
  count_16bit = count_32bit = count_sank16 = count_sank32 = 0;
  end_2bit_words = end_4bit_words = end_8bit_words = end_16bit_words = end_32bit_words = end_sank16_words = 0;
  set_words = wide_char_count = 0;
  packed_slot_count = first_16bit_slot = discrete_slot_count = first_sank16_slot = 0;
  field_count[0] = field_count[1] = field_count[2] = 0;
  constant_steps = 0;
  constant_cont_steps = 0.0;
  cont_char_count = cont_informative_count = 0;
  iiw_in_effect = 0;
  packed_char_count = 0;
  sankoff_char_count = 0;
  asymmetric_sankoff = 0;
  unit_weights = 1;
  field_weights = 0;
  common_weight = 1;
  sector_slack = 0;
  sector_buffer_count = 0;
}

// The bounds and weighting the classification reads; landmark characters
// are scored beside the packed data, by their own code.
void prepare_character_data(int prepared) {
  if (!prepared) refresh_min_max_steps();
  check_user_weighting();
  if (kimp_on && aw_on) aw_check_data(ntax);
  bool landmarks = false;
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (r.active && r.weight != 0 && r.char_type == type_landmark) landmarks = true;
  }
  if (landmarks) landmark_kind.prepare_search();
  else landmark_chars_used = 0;
}

// The states held by one terminal only are taken out of a fresh packing;
// a prepared one keeps the masks it has, grown to the characters.
void ready_single_state_masks(int prepared) {
  if (!prepared) {
    strip_single_taxon_states();
  } else if (removed_store.size() < static_cast<size_t>(nchar)) {
    removed_store.resize(static_cast<size_t>(nchar > 0 ? nchar : 1), 0);
    single_state_masks = removed_store.data();
  }
  if (!single_state_masks) {
    removed_store.assign(static_cast<size_t>(nchar > 0 ? nchar : 1), 0);
    single_state_masks = removed_store.data();
  }
}

// A Sankoff character without a uniform cost keeps its costs: fields of
// unit steps when the costs form a tree, else a 32-bit slot of its own.
void set_cost_kind(PackEntry& e, const CharRecord& r, int span) {
  if (r.costs_form_tree) {
    e.kind = kind_2bit;
    e.coding = coding_unit_tree;
    e.fields = span;
    field_count[0] += span;
  } else {
    e.kind = kind_sank32;
    e.coding = coding_raw;
    ++count_sank32;
  }
  e.first_kind = e.kind;
}

// The narrowest field that holds the character's observed states;
// additive ones unweighted by a uniform cost take a binary field per step.
void set_field_kind(PackEntry& e, const CharRecord& r, uint32_t observed, int span, int multiplier) {
  const int n = std::popcount(observed);
  if (r.nstates < 3) {
    e.kind = kind_2bit;
    ++field_count[0];
  } else if (r.additive && !multiplier) {
    e.kind = kind_2bit;
    e.coding = coding_additive;
    e.fields = span;
    field_count[0] += span;
  } else if (n <= 2) {
    e.kind = kind_2bit;
    ++field_count[0];
  } else if (n <= 4) {
    e.kind = kind_4bit;
    ++field_count[1];
  } else if (n <= 8) {
    e.kind = kind_8bit;
    ++field_count[2];
  } else {
    e.kind = kind_32bit;
    ++count_32bit;
  }
  e.first_kind = e.kind;
}

// A character that can change length gets a packing entry; one that
// cannot adds its length to constant_steps. Continuous characters are only
// counted.
void classify_character(int c, bool keep_constant_length) {
  CharRecord& r = char_records[c];
  if (r.is_continuous) {
    ++cont_char_count;
    if (r.cont_min_steps != r.cont_max_steps)
      ++cont_informative_count;
    else
      constant_cont_steps += static_cast<double>(r.weight) * r.cont_min_steps;
    return;
  }
  const bool sankoff = is_sankoff_char(r);
  if (sankoff && !(static_cast<uint32_t>(r.min_steps) < static_cast<uint32_t>(r.max_steps)))
    r.min_steps = r.max_steps;
  // The minimum of a Sankoff character is an estimate (a tree of states
  // grown and improved, holding every state of its cells), exact only when
  // the costs form a tree of unit steps or one state is observed; it can
  // reach the maximum where some tree is shorter: such a character stays
  // in the search data and is scored, not counted as constant.
  const bool estimated_minimum = sankoff && !r.costs_form_tree && std::popcount(r.observed_states) > 1;
  const bool kept_for_collapsing = keep_constant_length && std::popcount(r.observed_states) > 1;
  if (r.min_steps == r.max_steps && !estimated_minimum && !kept_for_collapsing) {
    constant_steps += r.min_steps * static_cast<int>(r.weight);
    return;
  }
  PackEntry& e = packing_entries[packed_char_count++];
  e = PackEntry{c, 0, 0, 1, 1, static_cast<int>(r.weight), 0, 0, coding_nonadditive};
  const uint32_t observed = r.observed_states & ~single_state_masks[c];
  const int span = observed ? top_state(observed) - low_state(observed) : 0;
  int multiplier = 0;
  if (sankoff) {
    int u = sankoff_uniform_cost(c);
    if (kimp_on && u > r.smallest_cost) u = 0;
    if (!u) {
      set_cost_kind(e, r, span);
      return;
    }
    if (u > 1 && !kimp_on) packing_weights_multiplied = 1;
    multiplier = u;
    if (kimp_on) {
      e.multiplier = u;
    } else {
      r.weight *= static_cast<uint32_t>(u);
      e.field_weight = static_cast<int>(r.weight);
    }
  }
  set_field_kind(e, r, observed, span, multiplier);
}

void classify_characters_for_packing() {
  const bool keep_constant_length = collapse_rule_needs_every_character(get_collapse_rule());
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active || r.weight == 0 || r.char_type == type_landmark || in_complex(c)) continue;
    classify_character(c, keep_constant_length);
  }
}

// Each complex of linked characters is one slot of combinations and
// costs (its members were left out of the classification).
void add_complex_entries() {
  if (ncomplexes <= 0) return;
  complex_kind.check_for_search();
  for (int k = 0; k < ncomplexes; ++k) {
    const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
    // Complexes weighted individually are scored beside the packed data.
    if (rec.ncombinations < 2 || rec.iiw) continue;
    PackEntry& e = packing_entries[packed_char_count++];
    e = PackEntry{rec.members[0], kind_sank32, kind_sank32, 1, 1, 1, 0, 0, coding_complex, k};
    ++count_sank32;
  }
  constant_steps += complex_kind.score_offset();
}

// The weight layout (one weight for all, words grouped by weight, or a
// weight per field) and the number of words of each kind.
void lay_out_words() {
  unit_weights = 1;
  common_weight = packed_char_count ? static_cast<int>(char_records[packing_entries[0].character].weight) : 1;
  for (int i = 1; i < packed_char_count; ++i)
    if (static_cast<int>(char_records[packing_entries[i].character].weight) != common_weight) {
      unit_weights = 0;
      break;
    }
  field_weights = 0;
  bool grouped = false;
  if (!unit_weights && !kimp_on) {
    const int ungrouped = words_for(field_count[0], 16) + words_for(field_count[1], 8) + words_for(field_count[2], 4);
    collect_weight_lists();
    const int g = count_grouped_words();
    choose_weight_layout(ungrouped, g);
    grouped = !field_weights;
  }
  if (!grouped) {
    balance_fields();
    words_2bit = words_for(field_count[0], 16);
    words_4bit = words_for(field_count[1], 8);
    words_8bit = words_for(field_count[2], 4);
  }
  words_2bit = block_padded_words(words_2bit);
  words_4bit = block_padded_words(words_4bit);
  words_8bit = block_padded_words(words_8bit);
  set_words = words_2bit + words_4bit + words_8bit + (count_16bit + 1) / 2 + count_32bit + (count_sank16 + 1) / 2 +
              count_sank32;
  wide_char_count = count_16bit + count_32bit + count_sank16 + count_sank32;
}

void clear_weight_lists() {
  for (int k = 0; k < 3; ++k) {
    weight_lists[k].clear();
    weight_index[k].clear();
  }
}

// The word past each kind's last one.
void set_kind_word_ends() {
  end_2bit_words = words_2bit;
  end_4bit_words = end_2bit_words + words_4bit;
  end_8bit_words = end_4bit_words + words_8bit;
  end_16bit_words = end_8bit_words + (count_16bit + 1) / 2;
  end_32bit_words = end_16bit_words + count_32bit;
  end_sank16_words = end_32bit_words + (count_sank16 + 1) / 2;
}

void warn_if_memory_low() {
  if (!mxram_extra_search) return;
  const size_t used = static_cast<size_t>(ram_low_mark() - search_memory_start);
  if (used && ram_free_bytes() * 100 / used < 5)
    warn_printf("Free memory is low (below 5%% of search memory).\nYou may run out of memory during the search.\n");
}

}  // namespace

void setup_search_data(int prepared, int keep_numbering) {
  PackingGuard guard;
  restore_char_weights();
  unsigned char* high_mark = ram_high_mark();
  reset_packing_counts();
  prepare_character_data(prepared);
  packing_entries = static_cast<PackEntry*>(ram_alloc_top(sizeof(PackEntry) * (static_cast<size_t>(nchar) + 1)));
  complex_kind.prepare_search();
  ready_single_state_masks(prepared);

  // Every weight is saved before any can be multiplied, so that a stop at
  // any point finds all of them.
  for (int c = 0; c < nchar; ++c) char_records[c].steps = static_cast<int32_t>(char_records[c].weight);

  classify_characters_for_packing();
  add_complex_entries();
  if (bbreak_inters && (count_sank16 || count_sank32))
    err_abort("Sorry, \"bbreak:inters\" is invalid for Sankoff/continuous characters");
  lay_out_words();

  pack_search_data(prepared ? 0 : 1);
  ram_release_top(high_mark);
  packing_entries = nullptr;
  clear_weight_lists();
  set_kind_word_ends();

  if (unit_weights && !kimp_on && common_weight != 1) {
    field_weights = 1;
    unit_weights = 0;
  }
  alloc_search_arrays();
  if (kimp_on) {
    alloc_fit_tables();
    if (xkimp_on) setup_extended_packing();
    field_weights = 1;
    unit_weights = 0;
    constant_cont_steps = 0.0;
    constant_steps = 0;
  }
  // The slots are chosen before the trees change numbering, so that nothing
  // after the conversion can stop the command.
  select_engine_callbacks();
  if (!prepared && !keep_numbering && !trees_packed) pack_tree_numbering();
  // Private sector buffers are not reachable until sectorial searches exist.
  sector_buffer_count = 0;

  warn_if_memory_low();
  restore_char_weights();
  // Auto-weighted optimisation is not reachable until it can be switched on.

  // The census of every character comes back with the next computation of
  // the bounds: the packing reduced observed states and clipped minima.
  minmax_valid = 0;
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active) char_records[c].minmax_dirty = 1;
}
