#include "search/sector_data.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "data/continuous.h"
#include "data/dataset.h"
#include "data/landmark_use.h"
#include "data/search_settings.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/arena.h"
#include "interp/settings.h"

namespace {

// Every descriptor of the whole packing that the sector packing replaces.
struct SavedPacking {
  int words_2bit, words_4bit, words_8bit, count_16bit, count_32bit, count_sank16, count_sank32;
  int end_2bit_words, end_4bit_words, end_8bit_words, end_16bit_words, end_32bit_words, end_sank16_words;
  int set_words, wide_char_count;
  int packed_slot_count, first_16bit_slot, discrete_slot_count, first_sank16_slot;
  PackedCharRecord* packed_char_records;
  NodeSetRecord *built_node_sets, *node_sets, *spare_node_sets, *wide16, *wide32, *sank16, *sank32;
  int sankoff_char_count, asymmetric_sankoff;
  SankoffCostRecord *built_sankoff_costs, *search_sankoff_costs;
  int *sankoff_slots, *sankoff_state_counts;
  int unit_weights, field_weights, common_weight;
  int* word_weights;
  int constant_steps;
  double constant_cont_steps;
  int cont_char_count, cont_informative_count;
  ContRecord* cont_records;
  ContRangeRecord* cont_ranges;
  int *slot_work, *cont_work;
  int packed_ntax, packed_nodes;
  int search_constraints_on, constraint_groups_on, constraint_tree_on;
  int bbreak_inters, mask_words;
  uint32_t** full_word_masks;
  int** subtree_field_steps;
  int** fuse_field_steps[2];
  int** fuse_cont_steps[2];
  int** subtree_cont_steps;
  int iw_fuse_disabled;
  int clustersize, node_cluster_count;
  int* terminal_counts;
  unsigned char* arena_mark;
};
SavedPacking saved;
bool in_sector = false;

void save_packing() {
  saved = SavedPacking{words_2bit, words_4bit, words_8bit, count_16bit, count_32bit, count_sank16, count_sank32,
                       end_2bit_words, end_4bit_words, end_8bit_words, end_16bit_words, end_32bit_words,
                       end_sank16_words, set_words, wide_char_count, packed_slot_count, first_16bit_slot,
                       discrete_slot_count, first_sank16_slot, packed_char_records, built_node_sets, node_sets,
                       spare_node_sets, wide16_sets, wide32_sets, sank16_sets, sank32_sets, sankoff_char_count,
                       asymmetric_sankoff, built_sankoff_costs, search_sankoff_costs, sankoff_slots,
                       sankoff_state_counts, unit_weights, field_weights, common_weight, word_weights,
                       constant_steps, constant_cont_steps, cont_char_count, cont_informative_count, cont_records,
                       cont_ranges, slot_work, cont_work, packed_ntax, packed_nodes, search_constraints_on,
                       constraint_groups_on, constraint_tree_on, bbreak_inters, mask_words, full_word_masks,
                       subtree_field_steps, {fuse_field_steps[0], fuse_field_steps[1]},
                       {fuse_cont_steps[0], fuse_cont_steps[1]}, subtree_cont_steps, iw_fuse_disabled,
                       clustersize, node_cluster_count, terminal_counts, ram_low_mark()};
}

void restore_packing() {
  const SavedPacking& s = saved;
  words_2bit = s.words_2bit, words_4bit = s.words_4bit, words_8bit = s.words_8bit;
  count_16bit = s.count_16bit, count_32bit = s.count_32bit, count_sank16 = s.count_sank16;
  count_sank32 = s.count_sank32;
  end_2bit_words = s.end_2bit_words, end_4bit_words = s.end_4bit_words, end_8bit_words = s.end_8bit_words;
  end_16bit_words = s.end_16bit_words, end_32bit_words = s.end_32bit_words;
  end_sank16_words = s.end_sank16_words, set_words = s.set_words, wide_char_count = s.wide_char_count;
  packed_slot_count = s.packed_slot_count, first_16bit_slot = s.first_16bit_slot;
  discrete_slot_count = s.discrete_slot_count, first_sank16_slot = s.first_sank16_slot;
  packed_char_records = s.packed_char_records;
  built_node_sets = s.built_node_sets, node_sets = s.node_sets, spare_node_sets = s.spare_node_sets;
  wide16_sets = s.wide16, wide32_sets = s.wide32, sank16_sets = s.sank16, sank32_sets = s.sank32;
  sankoff_char_count = s.sankoff_char_count, asymmetric_sankoff = s.asymmetric_sankoff;
  built_sankoff_costs = s.built_sankoff_costs, search_sankoff_costs = s.search_sankoff_costs;
  sankoff_slots = s.sankoff_slots, sankoff_state_counts = s.sankoff_state_counts;
  unit_weights = s.unit_weights, field_weights = s.field_weights, common_weight = s.common_weight;
  word_weights = s.word_weights, constant_steps = s.constant_steps;
  constant_cont_steps = s.constant_cont_steps, cont_char_count = s.cont_char_count;
  cont_informative_count = s.cont_informative_count, cont_records = s.cont_records;
  cont_ranges = s.cont_ranges, slot_work = s.slot_work, cont_work = s.cont_work;
  packed_ntax = s.packed_ntax, packed_nodes = s.packed_nodes;
  search_constraints_on = s.search_constraints_on, constraint_groups_on = s.constraint_groups_on;
  constraint_tree_on = s.constraint_tree_on, bbreak_inters = s.bbreak_inters, mask_words = s.mask_words;
  full_word_masks = s.full_word_masks, subtree_field_steps = s.subtree_field_steps;
  fuse_field_steps[0] = s.fuse_field_steps[0], fuse_field_steps[1] = s.fuse_field_steps[1];
  fuse_cont_steps[0] = s.fuse_cont_steps[0], fuse_cont_steps[1] = s.fuse_cont_steps[1];
  subtree_cont_steps = s.subtree_cont_steps, iw_fuse_disabled = s.iw_fuse_disabled;
  clustersize = s.clustersize, node_cluster_count = s.node_cluster_count;
  terminal_counts = s.terminal_counts;
  ram_release(s.arena_mark);
}

// A field of the whole packing.
struct FieldRef {
  int slot, word, shift;
  uint32_t mask;
};

// A field kept for the sector: where it comes from, the states shown in
// the sector (in at least two terminals), its kind and its place.
struct SectorEntry {
  FieldRef from;
  uint32_t shown = 0;
  int kind = 0;
  int sankoff = -1;  // Sankoff index in the whole packing
  FieldRef to{};
};

int kind_for_states(int states) {
  if (states <= 2) return kind_2bit;
  if (states <= 4) return kind_4bit;
  if (states <= 8) return kind_8bit;
  if (states <= 16) return kind_16bit;
  return kind_32bit;
}

// The states of `value` among `shown`, renumbered to consecutive bits.
constexpr uint32_t renumber_states(uint32_t value, uint32_t shown) {
  uint32_t out = 0;
  int k = 0;
  for (uint32_t rest = shown; rest; rest &= rest - 1, ++k)
    if (value & rest & (~rest + 1)) out |= uint32_t{1} << k;
  return out;
}

// renumber_states for fields of up to four states (the 2- and 4-bit
// fields, most of a DNA packing), looked up: [shown][value].
struct SmallRenumbering {
  uint8_t out[16][16];
  constexpr SmallRenumbering() : out{} {
    for (uint32_t shown = 0; shown < 16; ++shown)
      for (uint32_t value = 0; value < 16; ++value) out[shown][value] = static_cast<uint8_t>(renumber_states(value, shown));
  }
};
constexpr SmallRenumbering small_renumbering;

// One mark (the lowest bit of the field) for each Bits-bit field of x that
// is not zero.
template <int Bits>
constexpr uint32_t nonzero_field_marks(uint32_t x) {
  if constexpr (Bits >= 2) x |= x >> 1;
  if constexpr (Bits >= 4) x |= x >> 2;
  if constexpr (Bits >= 8) x |= x >> 4;
  constexpr uint32_t low = Bits == 2 ? 0x55555555u : Bits == 4 ? 0x11111111u : 0x01010101u;
  return x & low;
}

// What the sector's terminals show in the fields of one word, all fields at
// once: the states seen, those seen in two terminals or more, and those
// every terminal has (missing cells, all states set, left out of the three).
struct WordStates {
  uint32_t seen = 0, twice = 0, common = ~0u;
};
template <int Bits>
WordStates word_states(const std::vector<const uint32_t*>& words, int word) {
  constexpr uint32_t field_mask = (uint32_t{1} << Bits) - 1;
  WordStates s;
  for (const uint32_t* row : words) {
    const uint32_t x = row[word];
    const uint32_t present = nonzero_field_marks<Bits>(~x) * field_mask;
    const uint32_t v = x & present;
    s.twice |= s.seen & v;
    s.seen |= v;
    s.common &= x | ~present;
  }
  return s;
}

// The sets of one node: packed words, Sankoff vectors and continuous ranges.
struct NodeSetsCopy {
  std::vector<uint32_t> words, uni;
  std::vector<std::vector<int32_t>> sankoff;
  std::vector<int32_t> cont;
  int first = -1, second = -1;
};

NodeSetsCopy copy_sets(int node) {
  NodeSetsCopy c;
  const NodeSetRecord& r = node_sets[node];
  c.words.assign(r.down, r.down + set_words);
  if (r.uni) c.uni.assign(r.uni, r.uni + set_words);
  for (int u = 0; u < wide_sankoff_count(); ++u) {
    const int32_t* v = search_sankoff_costs[node].down[u];
    c.sankoff.emplace_back(v, v + sankoff_state_counts[u]);
  }
  if (cont_informative_count)
    c.cont.assign(cont_ranges[node].down, cont_ranges[node].down + cont_informative_count);
  c.first = first_child[node];
  c.second = second_child[node];
  return c;
}

void put_sets(int node, const NodeSetsCopy& c) {
  const NodeSetRecord& r = node_sets[node];
  std::copy(c.words.begin(), c.words.end(), r.down);
  if (r.uni && !c.uni.empty()) std::copy(c.uni.begin(), c.uni.end(), r.uni);
  for (int u = 0; u < wide_sankoff_count(); ++u)
    std::copy(c.sankoff[static_cast<size_t>(u)].begin(), c.sankoff[static_cast<size_t>(u)].end(),
              search_sankoff_costs[node].down[u]);
  if (cont_informative_count) std::copy(c.cont.begin(), c.cont.end(), cont_ranges[node].down);
  first_child[node] = c.first;
  second_child[node] = c.second;
}

// The sets of the whole tree outside the base's clade, as seen from the
// base: the tree re-rooted at the base's parent. The path nodes are put
// back as they were.
NodeSetsCopy outside_sets(const int* tree, int base) {
  const int root = packed_ntax;
  std::vector<int> path;
  for (int a = tree[base]; a != root; a = tree[a]) path.push_back(a);
  std::reverse(path.begin(), path.end());
  if (path.empty()) return copy_sets(0);
  std::vector<NodeSetsCopy> kept;
  kept.reserve(path.size());
  for (int p : path) kept.push_back(copy_sets(p));
  std::vector<int> steps(kimp_on ? static_cast<size_t>(packed_slot_count) : 0);
  for (size_t s = 0; s < steps.size(); ++s) steps[s] = packed_char_records[s].current_steps;
  std::vector<int> cont_steps;
  if (kimp_on)
    for (int c = 0; c < cont_informative_count; ++c) cont_steps.push_back(cont_records[c].current_steps);
  const DownpassRoutine down = select_downpass_routine();
  const double kept_cont_total = cont_total;
  for (size_t i = 0; i < path.size(); ++i) {
    const int p = path[i];
    const int below = i + 1 < path.size() ? path[i + 1] : base;
    const int off = first_child[p] == below ? second_child[p] : first_child[p];
    first_child[p] = i == 0 ? 0 : path[i - 1];
    second_child[p] = off;
    if (end_8bit_words) down(p);
    if (wide_char_count) downpass_node_wide(p);
  }
  NodeSetsCopy outside = copy_sets(path.back());
  for (size_t i = 0; i < path.size(); ++i) put_sets(path[i], kept[i]);
  cont_total = kept_cont_total;
  for (size_t s = 0; s < steps.size(); ++s) packed_char_records[s].current_steps = steps[s];
  for (size_t c = 0; c < cont_steps.size(); ++c) cont_records[c].current_steps = cont_steps[c];
  return outside;
}

void collect_packed_fields(std::vector<FieldRef>& fields) {
  int slot = 0;
  for (int w = 0; w < end_8bit_words; ++w) {
    const int kind = w < end_2bit_words ? kind_2bit : w < end_4bit_words ? kind_4bit : kind_8bit;
    for (int j = 0; j < kind_fields_per_word[kind]; ++j, ++slot)
      fields.push_back({slot, w, j * kind_field_bits[kind], kind_field_masks[kind]});
  }
  for (int j = 0; j < count_16bit; ++j) {
    const WideField f = wide16_field(j);
    fields.push_back({f.slot, f.word, f.shift, f.mask});
  }
  for (int j = 0; j < count_32bit; ++j) {
    const WideField f = wide32_field(j);
    fields.push_back({f.slot, f.word, f.shift, f.mask});
  }
}

uint32_t* word_block(size_t nodes, size_t words) {
  return static_cast<uint32_t*>(ram_alloc_aligned_zero(nodes * words * sizeof(uint32_t), 16));
}

// The sector's terminals as the whole packing sees them: terminal 0 is the
// rest of the tree (its sets worked out from outside the base), the others
// are nodes of the whole tree.
struct SectorTerminals {
  const NodeSetsCopy& outside;
  const std::vector<int>& from_sector;
  const SankoffCostRecord* whole_sankoff;
  const ContRangeRecord* whole_ranges;
  std::vector<const uint32_t*> words;  // each terminal's packed sets

  SectorTerminals(const NodeSetsCopy& outside_sets, const std::vector<int>& sector_nodes, int n)
      : outside(outside_sets),
        from_sector(sector_nodes),
        whole_sankoff(search_sankoff_costs),
        whole_ranges(cont_ranges),
        words(static_cast<size_t>(n)) {
    words[0] = outside.words.data();
    for (int i = 1; i < n; ++i) words[static_cast<size_t>(i)] = node_sets[from_sector[static_cast<size_t>(i)]].down;
  }
  const int32_t* sankoff_vector(int i, int u) const {
    if (i == 0) return outside.sankoff[static_cast<size_t>(u)].data();
    return whole_sankoff[from_sector[static_cast<size_t>(i)]].down[u];
  }
  int32_t cont_value(int i, int c) const {
    if (i == 0) return outside.cont[static_cast<size_t>(c)];
    return whole_ranges[from_sector[static_cast<size_t>(i)]].down[c];
  }
};

// The fields that can change length inside the sector, Sankoff ones last in
// the order of their new indices (16-bit ones first), counted by kind;
// asymmetric is set when a Sankoff entry has asymmetric costs.
std::vector<SectorEntry> sector_entries(const std::vector<const uint32_t*>& words, int (&kind_count_of)[kind_count],
                                        bool& asymmetric) {
  const int n = static_cast<int>(words.size());
  std::vector<FieldRef> fields;
  collect_packed_fields(fields);
  std::vector<SectorEntry> entries;
  // The packed words of 2-, 4- and 8-bit fields are read a word at a time,
  // all fields at once (fields come in word order).
  WordStates states_of_word;
  int states_word = -1;
  for (const FieldRef& f : fields) {
    if (packed_char_records[f.slot].character < 0) continue;
    uint32_t seen = 0, twice = 0, common = f.mask;
    if (f.word < end_8bit_words) {
      if (f.word != states_word) {
        states_word = f.word;
        states_of_word = f.word < end_2bit_words   ? word_states<2>(words, f.word)
                         : f.word < end_4bit_words ? word_states<4>(words, f.word)
                                                   : word_states<8>(words, f.word);
      }
      seen = (states_of_word.seen >> f.shift) & f.mask;
      twice = (states_of_word.twice >> f.shift) & f.mask;
      common = (states_of_word.common >> f.shift) & f.mask;
    } else {
      for (int i = 0; i < n; ++i) {
        const uint32_t v = (words[static_cast<size_t>(i)][f.word] >> f.shift) & f.mask;
        if (v == f.mask) continue;
        twice |= seen & v;
        seen |= v;
        common &= v;
      }
    }
    if (common || std::popcount(twice) < 2) continue;
    SectorEntry e;
    e.from = f;
    e.shown = twice;
    e.kind = kind_for_states(std::popcount(twice));
    ++kind_count_of[e.kind];
    entries.push_back(e);
  }
  // With asymmetric costs (step matrices, most complexes) the outside's
  // vectors come from a down-pass that runs the path's branches the wrong
  // way: the sector's lengths only approximate those of the whole tree.
  const int sankoffs = wide_sankoff_count();
  for (int u = 0; u < sankoffs; ++u) {
    const WideField f = sankoff_field(u);
    // A state of cost 0 in every terminal costs nothing on any tree: the
    // character cannot change length inside the sector.
    uint32_t common = f.mask;
    for (int i = 0; i < n && common; ++i) common &= (words[static_cast<size_t>(i)][f.word] >> f.shift) & f.mask;
    if (common) continue;
    SectorEntry e;
    e.from = {f.slot, f.word, f.shift, f.mask};
    e.sankoff = u;
    if (packed_char_records[f.slot].asymmetric) asymmetric = true;
    e.kind = packed_char_records[f.slot].nstates <= 16 ? kind_sank16 : kind_sank32;
    ++kind_count_of[e.kind];
    entries.push_back(e);
  }
  // Sankoff entries in the order of their new indices (16-bit ones first).
  std::stable_sort(entries.begin(), entries.end(), [](const SectorEntry& a, const SectorEntry& b) {
    const int ka = a.sankoff >= 0 ? a.kind : 0, kb = b.sankoff >= 0 ? b.kind : 0;
    return ka < kb;
  });
  return entries;
}

// The layout of the sector packing (fields in entry order, no grouping by
// weight: the weights are read field by field unless all are 1).
void set_sector_layout(const int (&kind_count_of)[kind_count], int conts, bool asymmetric) {
  words_2bit = block_padded_words((kind_count_of[kind_2bit] + 15) / 16);
  words_4bit = block_padded_words((kind_count_of[kind_4bit] + 7) / 8);
  words_8bit = block_padded_words((kind_count_of[kind_8bit] + 3) / 4);
  count_16bit = kind_count_of[kind_16bit];
  count_32bit = kind_count_of[kind_32bit];
  count_sank16 = kind_count_of[kind_sank16];
  count_sank32 = kind_count_of[kind_sank32];
  end_2bit_words = words_2bit;
  end_4bit_words = end_2bit_words + words_4bit;
  end_8bit_words = end_4bit_words + words_8bit;
  end_16bit_words = end_8bit_words + (count_16bit + 1) / 2;
  end_32bit_words = end_16bit_words + count_32bit;
  end_sank16_words = end_32bit_words + (count_sank16 + 1) / 2;
  set_words = end_sank16_words + count_sank32;
  first_16bit_slot = 16 * words_2bit + 8 * words_4bit + 4 * words_8bit;
  discrete_slot_count = first_16bit_slot + ((count_16bit + 1) & ~1) + count_32bit;
  first_sank16_slot = discrete_slot_count;
  packed_slot_count = first_sank16_slot + ((count_sank16 + 1) & ~1) + count_sank32;
  sankoff_char_count = count_sank16 + count_sank32;
  wide_char_count = count_16bit + count_32bit + count_sank16 + count_sank32;
  if (conts && !wide_char_count) wide_char_count = 1;
  asymmetric_sankoff = asymmetric ? 1 : 0;
}

// What belongs to the whole tree only (constraints, masks, fusing, the
// taxa's terminal counts) switched off or sized for the n terminals.
void reset_whole_tree_state(int n, int conts) {
  packed_ntax = n;
  packed_nodes = 2 * n - 1;
  constant_steps = 0;
  constant_cont_steps = 0.0;
  cont_char_count = conts;
  search_constraints_on = constraint_groups_on = constraint_tree_on = 0;
  bbreak_inters = 0;
  mask_words = 0;
  full_word_masks = nullptr;
  subtree_field_steps = nullptr;
  subtree_cont_steps = nullptr;
  fuse_field_steps[0] = fuse_field_steps[1] = nullptr;
  fuse_cont_steps[0] = fuse_cont_steps[1] = nullptr;
  iw_fuse_disabled = 1;
  // The sector's own terminal counts (its internal nodes are taxa of the
  // whole tree).
  terminal_counts = ram_new_zero<int>(static_cast<size_t>(packed_nodes) + 1);
  for (int t = 0; t < n; ++t) terminal_counts[t] = 1;
  // Node clusters sized for the sector.
  clustersize = std::max(std::min(clustersize, n / 10), 8);
  {
    const int d = std::clamp(clustersize - 7, 1, 20);
    int count = packed_nodes / d + (packed_nodes / d) * 50 / 100;
    count = std::min(std::max(count, 25), n);
    node_cluster_count = std::min(count, saved.node_cluster_count);
  }
}

// The records of the sector's fields, copied from the whole packing into
// their new places, and the weights they imply.
void place_sector_entries(std::vector<SectorEntry>& entries, const PackedCharRecord* whole_records,
                          const int* whole_state_counts) {
  const int conts = cont_char_count;
  packed_char_records = ram_new<PackedCharRecord>(static_cast<size_t>(std::max(packed_slot_count, 1)));
  for (int s = 0; s < packed_slot_count; ++s) packed_char_records[s] = PackedCharRecord{};
  word_weights = ram_new_zero<int>(static_cast<size_t>(std::max(set_words, 1)));
  slot_work = ram_new_zero<int>(static_cast<size_t>(std::max(packed_slot_count, 1)));
  cont_work = conts ? ram_new_zero<int>(static_cast<size_t>(conts)) : nullptr;
  sankoff_slots = sankoff_char_count ? ram_new_zero<int>(static_cast<size_t>(sankoff_char_count)) : nullptr;
  sankoff_state_counts =
      sankoff_char_count ? ram_new_zero<int>(static_cast<size_t>(sankoff_char_count)) : nullptr;
  int next[kind_count] = {};
  const int word_base[3] = {0, end_2bit_words, end_4bit_words};
  const int slot_base[3] = {0, 16 * words_2bit, 16 * words_2bit + 8 * words_4bit};
  bool all_unit = !kimp_on;
  for (SectorEntry& e : entries) {
    const int p = next[e.kind]++;
    WideField f{};
    if (e.kind <= kind_8bit) {
      const int per = kind_fields_per_word[e.kind];
      f = {word_base[e.kind] + p / per, (p % per) * kind_field_bits[e.kind], kind_field_masks[e.kind],
           slot_base[e.kind] + p};
    } else if (e.kind == kind_16bit) {
      f = wide16_field(p);
    } else if (e.kind == kind_32bit) {
      f = wide32_field(p);
    } else {
      f = sankoff_field(e.kind == kind_sank16 ? p : count_sank16 + p);
    }
    e.to = {f.slot, f.word, f.shift, f.mask};
    PackedCharRecord& r = packed_char_records[f.slot];
    r = whole_records[e.from.slot];
    r.current_steps = 0;
    // The sector's root stands for the base's parent, not for the root of
    // the whole tree: no ancestral states there.
    r.ancestral = 0;
    if (r.weight != 1) all_unit = false;
    if (e.kind <= kind_8bit) word_weights[f.word] = r.weight;
    if (e.sankoff >= 0) {
      const int u = e.kind == kind_sank16 ? p : count_sank16 + p;
      sankoff_slots[u] = f.slot;
      sankoff_state_counts[u] = whole_state_counts[e.sankoff];
    }
  }
  unit_weights = all_unit ? 1 : 0;
  field_weights = all_unit ? 0 : 1;
  common_weight = 1;
}

// Node sets: the terminals' packed sets, every other array empty.
void build_sector_node_sets(const std::vector<SectorEntry>& entries, const std::vector<const uint32_t*>& words,
                            bool asymmetric) {
  const int n = packed_ntax;
  const size_t w = static_cast<size_t>(std::max(set_words, 1));
  const size_t nodes = static_cast<size_t>(packed_nodes);
  const size_t internal = nodes - static_cast<size_t>(n);
  built_node_sets = ram_new<NodeSetRecord>(nodes);
  uint32_t* down = word_block(nodes, w);
  uint32_t* branch = word_block(nodes, w);
  uint32_t* finals = word_block(internal, w);
  uint32_t* uni = word_block(internal, w);
  uint32_t* asym_words = asymmetric ? word_block(nodes, w) : nullptr;
  for (size_t i = 0; i < nodes; ++i) {
    NodeSetRecord& r = built_node_sets[i];
    r = NodeSetRecord{};
    r.down = down + i * w;
    r.branch = branch + i * w;
    if (asym_words) r.asym = asym_words + i * w;
    if (i < static_cast<size_t>(n)) continue;
    r.final = finals + (i - static_cast<size_t>(n)) * w;
    r.uni = uni + (i - static_cast<size_t>(n)) * w;
  }
  // Terminal by terminal, so that each one's words are read and written in
  // order; the entries of one new word (they follow each other) are put
  // together in a register and the word stored once.
  for (int i = 0; i < n; ++i) {
    const uint32_t* from = words[static_cast<size_t>(i)];
    uint32_t* to = built_node_sets[i].down;
    std::fill(to, to + w, 0xffffffffu);
    int word_at = -1;
    uint32_t word = 0;
    for (const SectorEntry& e : entries) {
      const uint32_t new_mask = e.to.mask;
      const uint32_t v = (from[e.from.word] >> e.from.shift) & e.from.mask;
      uint32_t out;
      if (e.sankoff >= 0) out = v;
      else if (v == e.from.mask || !(v & e.shown)) out = new_mask;  // missing, or only states of its own
      else if (e.from.mask < 16) out = small_renumbering.out[e.shown][v];
      else out = renumber_states(v, e.shown);
      if (e.to.word != word_at) {
        if (word_at >= 0) to[word_at] = word;
        word_at = e.to.word;
        word = to[word_at];
      }
      word = (word & ~(new_mask << e.to.shift)) | ((out & new_mask) << e.to.shift);
    }
    if (word_at >= 0) to[word_at] = word;
  }
  node_sets = ram_new<NodeSetRecord>(nodes);
  for (size_t i = 0; i < nodes; ++i) node_sets[i] = built_node_sets[i];
  spare_node_sets = nullptr;
}

// Sankoff cost vectors: the terminals take the vectors of the nodes they
// stand for.
void build_sector_sankoff_costs(const std::vector<SectorEntry>& entries, const SectorTerminals& terminals,
                                bool asymmetric) {
  const int n = packed_ntax;
  const size_t nodes = static_cast<size_t>(packed_nodes);
  built_sankoff_costs = search_sankoff_costs = nullptr;
  if (sankoff_char_count) {
    const size_t m = static_cast<size_t>(sankoff_char_count);
    size_t ints = 0;
    for (size_t u = 0; u < m; ++u) ints += static_cast<size_t>(sankoff_state_counts[u]);
    auto vectors = [&]() {
      int32_t** table = ram_new<int32_t*>(nodes * m);
      int32_t* block = ram_new_zero<int32_t>(nodes * ints);
      for (size_t i = 0; i < nodes; ++i)
        for (size_t u = 0; u < m; ++u) {
          table[i * m + u] = block;
          block += sankoff_state_counts[u];
        }
      return table;
    };
    int32_t** vdown = vectors();
    int32_t** vfinal = vectors();
    int32_t** vbranch = vectors();
    int32_t** vasym = asymmetric ? vectors() : nullptr;
    built_sankoff_costs = ram_new<SankoffCostRecord>(nodes);
    for (size_t i = 0; i < nodes; ++i) {
      built_sankoff_costs[i] =
          SankoffCostRecord{vdown + i * m, vfinal + i * m, vbranch + i * m, vasym ? vasym + i * m : nullptr};
    }
    int u = 0;
    for (const SectorEntry& e : entries) {
      if (e.sankoff < 0) continue;
      for (int i = 0; i < n; ++i) {
        const int32_t* from = terminals.sankoff_vector(i, e.sankoff);
        std::copy(from, from + sankoff_state_counts[u], built_sankoff_costs[i].down[u]);
      }
      ++u;
    }
    search_sankoff_costs = ram_new<SankoffCostRecord>(nodes);
    for (size_t i = 0; i < nodes; ++i) search_sankoff_costs[i] = built_sankoff_costs[i];
  }
}

// Continuous ranges: the terminals take the ranges of the nodes they stand
// for.
void build_sector_cont_ranges(const SectorTerminals& terminals, const ContRecord* whole_cont) {
  const int n = packed_ntax;
  const int conts = cont_char_count;
  cont_records = nullptr;
  cont_ranges = nullptr;
  if (conts) {
    const size_t k = static_cast<size_t>(conts);
    const size_t records = 2 * static_cast<size_t>(n);
    cont_ranges = ram_new<ContRangeRecord>(records);
    int32_t* block = ram_new_zero<int32_t>(records * 3 * k);
    for (size_t i = 0; i < records; ++i) {
      ContRangeRecord& r = cont_ranges[i];
      r = ContRangeRecord{block, nullptr, block + k};
      if (i >= static_cast<size_t>(n)) r.final = block + 2 * k;
      block += 3 * k;
    }
    cont_records = ram_new<ContRecord>(k);
    for (int c = 0; c < conts; ++c) {
      cont_records[c] = whole_cont[c];
      cont_records[c].current_steps = 0;
      for (int i = 0; i < n; ++i) cont_ranges[i].down[c] = terminals.cont_value(i, c);
    }
  }
}

// Under implied weighting each field counts the steps it has outside the
// sector (and those of the states no other terminal shows), so that its
// fit is that of the whole tree.
void count_steps_outside_sector(const SectorProblem& sector, const std::vector<SectorEntry>& entries,
                                const std::vector<int>& whole_steps, const std::vector<int>& whole_cont_steps,
                                const std::vector<double>& sets_outside) {
  const int conts = cont_char_count;
  std::vector<int> t(sector.tree);
  score_tree(t.data(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    PackedCharRecord& r = packed_char_records[entries[i].to.slot];
    r.internal_steps += whole_steps[i] - r.current_steps;
  }
  for (int c = 0; c < conts; ++c)
    cont_records[c].internal_steps += whole_cont_steps[static_cast<size_t>(c)] - cont_records[c].current_steps;
  if (xkimp_on) enter_sector_sets(sets_outside);
}

}  // namespace

bool sector_packing_active() { return in_sector; }

struct SectorPackingState {
  SavedPacking saved;
  bool in_sector;
};

std::shared_ptr<SectorPackingState> take_sector_packing_state() {
  auto state = std::make_shared<SectorPackingState>(SectorPackingState{saved, in_sector});
  in_sector = false;
  return state;
}

void give_back_sector_packing_state(const SectorPackingState& state) {
  saved = state.saved;
  in_sector = state.in_sector;
}

int whole_packed_ntax() { return in_sector ? saved.packed_ntax : packed_ntax; }

std::vector<SectorColumn> sector_matrix_columns() {
  std::vector<FieldRef> fields;
  collect_packed_fields(fields);
  for (int u = 0; u < wide_sankoff_count(); ++u) {
    const WideField f = sankoff_field(u);
    fields.push_back({f.slot, f.word, f.shift, f.mask});
  }
  const int n = packed_ntax;
  const int first_sankoff = static_cast<int>(fields.size()) - wide_sankoff_count();
  std::vector<SectorColumn> columns;
  for (int k = 0; k < cont_informative_count; ++k) {
    SectorColumn c;
    c.continuous = true;
    c.record.weight = cont_records[k].weight;
    c.record.min_steps = cont_records[k].min_steps;
    c.record.internal_steps = cont_records[k].internal_steps;
    c.record.character = cont_records[k].character;
    c.missing = cont_missing_cell;
    for (int i = 0; i < n; ++i) c.cells.push_back(static_cast<uint32_t>(cont_ranges[i].down[k]));
    columns.push_back(std::move(c));
  }
  for (size_t k = 0; k < fields.size(); ++k) {
    const FieldRef& f = fields[k];
    const PackedCharRecord& r = packed_char_records[f.slot];
    if (r.character < 0) continue;  // padding
    SectorColumn c;
    c.record = r;
    c.sankoff = static_cast<int>(k) >= first_sankoff;
    c.missing = f.mask;
    uint32_t seen = 0;
    for (int i = 0; i < n; ++i) {
      const uint32_t v = (built_node_sets[i].down[f.word] >> f.shift) & f.mask;
      c.cells.push_back(v);
      if (v != f.mask) seen |= v;
    }
    c.states = c.sankoff ? std::max<int>(r.nstates, 2) : std::max(static_cast<int>(std::bit_width(seen)), 2);
    columns.push_back(std::move(c));
  }
  return columns;
}

bool list_sector(const int* tree, int base, const std::function<bool(int)>& inside, SectorProblem& sector) {
  const int root = packed_ntax;
  if (base <= root) return false;
  std::vector<int> internal{base}, terminals;
  for (size_t i = 0; i < internal.size(); ++i) {
    const int x = internal[i];
    for (int c : {first_child[x], second_child[x]}) {
      if (c < root || !inside(c)) terminals.push_back(c);
      else internal.push_back(c);
    }
  }
  const int n = static_cast<int>(terminals.size()) + 1;
  if (n < 4) return false;
  sector.base = base;
  sector.base_parent = tree[base];
  sector.terminals = n;
  sector.from_sector.assign(static_cast<size_t>(2 * n - 1), -1);
  sector.from_sector[0] = base;
  for (int i = 1; i < n; ++i) sector.from_sector[static_cast<size_t>(i)] = terminals[static_cast<size_t>(i - 1)];
  for (size_t k = 0; k < internal.size(); ++k) sector.from_sector[static_cast<size_t>(n + 1) + k] = internal[k];
  // Parents in sector numbering: each listed node's parent is an internal
  // node of the sector, found by its place in the listing.
  std::vector<std::pair<int, int>> to_sector;  // (whole node, sector node), internal nodes only
  to_sector.reserve(internal.size());
  for (size_t k = 0; k < internal.size(); ++k) to_sector.emplace_back(internal[k], n + 1 + static_cast<int>(k));
  std::sort(to_sector.begin(), to_sector.end());
  auto sector_of = [&](int whole) {
    return std::lower_bound(to_sector.begin(), to_sector.end(), std::make_pair(whole, -1))->second;
  };
  sector.tree.assign(static_cast<size_t>(2 * n - 1), 0);
  sector.tree[0] = n;
  sector.tree[static_cast<size_t>(n)] = 2 * n - 1;
  sector.tree[static_cast<size_t>(n + 1)] = n;
  for (int s = 1; s < 2 * n - 1; ++s) {
    if (s == n || s == n + 1) continue;
    sector.tree[static_cast<size_t>(s)] = sector_of(tree[sector.from_sector[static_cast<size_t>(s)]]);
  }
  return true;
}

void copy_node_down_sets(int from, int to) {
  NodeSetsCopy sets = copy_sets(from);
  sets.first = first_child[to];
  sets.second = second_child[to];
  put_sets(to, sets);
}

bool enter_sector_packing(const int* tree, SectorProblem& sector) {
  if (in_sector) return false;
  const int n = sector.terminals;
  const NodeSetsCopy outside = outside_sets(tree, sector.base);
  const SectorTerminals terminals(outside, sector.from_sector, n);

  int kind_count_of[kind_count] = {};
  bool asymmetric = false;
  std::vector<SectorEntry> entries = sector_entries(terminals.words, kind_count_of, asymmetric);
  const int conts = cont_informative_count;
  if (entries.empty() && !conts) return false;

  std::vector<int> whole_steps;
  std::vector<int> whole_cont_steps;
  if (kimp_on) {
    for (const SectorEntry& e : entries) whole_steps.push_back(packed_char_records[e.from.slot].current_steps);
    for (int c = 0; c < conts; ++c) whole_cont_steps.push_back(cont_records[c].current_steps);
  }
  // Weighting sets keep the homoplasy of their members outside the sector.
  std::vector<double> sets_outside;
  if (kimp_on && xkimp_on) {
    std::vector<char> entered(static_cast<size_t>(packed_slot_count), 0);
    for (const SectorEntry& e : entries) entered[static_cast<size_t>(e.from.slot)] = 1;
    sets_outside = sets_outside_sector(entered);
  }
  const PackedCharRecord* whole_records = packed_char_records;
  const ContRecord* whole_cont = cont_records;
  const int* whole_state_counts = sankoff_state_counts;

  save_packing();
  in_sector = true;

  set_sector_layout(kind_count_of, conts, asymmetric);
  // The points of the sector's boundary nodes stay where the whole tree put
  // them, so a landmark change inside the sector is not the change of the
  // whole tree either.
  sector.exact = !asymmetric && !landmark_chars_used;
  reset_whole_tree_state(n, conts);
  place_sector_entries(entries, whole_records, whole_state_counts);
  build_sector_node_sets(entries, terminals.words, asymmetric);
  build_sector_sankoff_costs(entries, terminals, asymmetric);
  build_sector_cont_ranges(terminals, whole_cont);

  link_wide_set_windows();
  select_engine_callbacks();

  if (kimp_on) count_steps_outside_sector(sector, entries, whole_steps, whole_cont_steps, sets_outside);
  return true;
}

void leave_sector_packing() {
  if (!in_sector) return;
  in_sector = false;
  leave_sector_sets();
  restore_packing();
  select_engine_callbacks();
}

void put_sector_back(int* tree, const SectorProblem& sector, const int* sector_tree) {
  const int n = sector.terminals;
  // The node that hangs from the sector's root takes the base's number, so
  // that the base keeps its place (and the marks of the choosers stay with
  // the same part of the tree).
  std::vector<int> t(sector_tree, sector_tree + 2 * n - 1);
  int top = n + 1;
  for (int s = 1; s < 2 * n - 1; ++s)
    if (s != n && t[static_cast<size_t>(s)] == n) top = s;
  if (top != n + 1) {
    std::swap(t[static_cast<size_t>(top)], t[static_cast<size_t>(n + 1)]);
    for (int s = 0; s < 2 * n - 1; ++s) {
      if (s == n) continue;
      int& p = t[static_cast<size_t>(s)];
      if (p == top) p = n + 1;
      else if (p == n + 1) p = top;
    }
  }
  for (int s = 1; s < 2 * n - 1; ++s) {
    if (s == n) continue;
    const int parent = t[static_cast<size_t>(s)];
    tree[sector.from_sector[static_cast<size_t>(s)]] =
        parent == n ? sector.base_parent : sector.from_sector[static_cast<size_t>(parent)];
  }
}
