// The node arrays of searches: every packed node's word arrays, the Sankoff
// cost vectors, the continuous ranges, the windows of the wide kinds and the
// work arrays of the swappers and the tree-keeping code. All from the low
// end of the arena, inside the search lock.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/search_settings.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/settings.h"

namespace {

// Each node's words start a cache line of their own (a line holds 16
// words): a block of eight words that straddled two lines would cost two
// loads in every pass and join.
size_t words_per_node() { return (static_cast<size_t>(set_words > 0 ? set_words : 1) + 15) & ~size_t{15}; }

// count word arrays of the node words, one block.
uint32_t* word_block(size_t count) {
  const size_t words = words_per_node();
  // The two divisions test the size without forming the product, so an oversized request is caught
  // before it can wrap round to a small one. count is tested first because it is a divisor.
  if (count && words > SIZE_MAX / sizeof(uint32_t) / count) ram_size_overflow();
  return static_cast<uint32_t*>(ram_alloc_aligned_zero(count * words * sizeof(uint32_t), 64));
}

// Per packed node a table of `width` ints, one block.
int** int_table(int width) {
  int** rows = ram_new<int*>(static_cast<size_t>(packed_nodes));
  // A width of 0 still gives every node one int, so no two rows share an address.
  const size_t w = static_cast<size_t>(width > 0 ? width : 1);
  int* block = ram_new_zero<int>(static_cast<size_t>(packed_nodes) * w);
  for (int i = 0; i < packed_nodes; ++i) rows[i] = block + static_cast<size_t>(i) * w;
  return rows;
}

// Cuts one zeroed block per field into equal stretches, one a node, and hangs them on
// built_node_sets. The terminals must already carry their data in down, since only branch and asym
// are set for them here. The copies are made last so that they hold the finished pointers; they
// share the words with built_node_sets rather than duplicate them.
void alloc_node_words() {
  const size_t words = words_per_node();
  const int internal = packed_nodes - packed_ntax;
  uint32_t* branch = word_block(static_cast<size_t>(packed_nodes));
  uint32_t* asym = asymmetric_sankoff ? word_block(static_cast<size_t>(packed_nodes)) : nullptr;
  uint32_t* down = word_block(static_cast<size_t>(internal));
  uint32_t* finals = word_block(static_cast<size_t>(internal));
  uint32_t* uni = word_block(static_cast<size_t>(internal));
  for (int i = 0; i < packed_nodes; ++i) {
    NodeSetRecord& r = built_node_sets[i];
    r.branch = branch + static_cast<size_t>(i) * words;
    if (asym) r.asym = asym + static_cast<size_t>(i) * words;
    if (i < packed_ntax) continue;
    // These blocks hold internal nodes only, so they are indexed from the root. With packed_ntax
    // 10 and 32 words a node, node 12 starts at word 64.
    const size_t k = static_cast<size_t>(i - packed_ntax) * words;
    r.down = down + k;
    r.final = finals + k;
    r.uni = uni + k;
  }
  node_sets = ram_new<NodeSetRecord>(static_cast<size_t>(packed_nodes));
  for (int i = 0; i < packed_nodes; ++i) node_sets[i] = built_node_sets[i];
  // The sector re-packing borrows the internal nodes' arrays.
  spare_node_sets = ram_new<NodeSetRecord>(static_cast<size_t>(packed_ntax));
  for (int i = 0; i < packed_ntax; ++i) {
    const int node = packed_ntax + i;
    // With 10 taxa and 19 nodes, entries 0 to 8 borrow from nodes 10 to 18, and entry 9 has no
    // node to borrow from and stays empty.
    spare_node_sets[i] = node < packed_nodes ? built_node_sets[node] : NodeSetRecord{};
  }
}

// Gives every node its cost vectors in two levels: a table of pointers, one per node and
// character, into one block of ints. Characters differ in their number of states, so a vector can
// be found only through its pointer, not by a fixed stride. As with the word arrays, the
// terminals' down is left as it was and the working copy is taken at the end.
void alloc_sankoff_vectors() {
  if (!sankoff_char_count) {
    search_sankoff_costs = nullptr;
    return;
  }
  const int n = sankoff_char_count;
  size_t ints = 0;
  for (int u = 0; u < n; ++u) ints += static_cast<size_t>(sankoff_state_counts[u]);
  // One block of vectors (one int per state of every character) per field.
  auto vectors = [&](int nodes) {
    int32_t** table = ram_new<int32_t*>(static_cast<size_t>(nodes) * static_cast<size_t>(n));
    int32_t* block = ram_new_zero<int32_t>(static_cast<size_t>(nodes) * ints);
    for (int i = 0; i < nodes; ++i)
      for (int u = 0; u < n; ++u) {
        // Pointers run node by node: with 3 characters, character 1 of node 2 is entry 7. A node's
        // row can then be handed out as table + node * n.
        table[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(u)] = block;
        block += sankoff_state_counts[u];
      }
    return table;
  };
  const int internal = packed_nodes - packed_ntax;
  int32_t** branch = vectors(packed_nodes);
  int32_t** asym = asymmetric_sankoff ? vectors(packed_nodes) : nullptr;
  int32_t** down = vectors(internal);
  int32_t** finals = vectors(internal);
  for (int i = 0; i < packed_nodes; ++i) {
    SankoffCostRecord& r = built_sankoff_costs[i];
    r.branch = branch + static_cast<size_t>(i) * static_cast<size_t>(n);
    if (asym) r.asym = asym + static_cast<size_t>(i) * static_cast<size_t>(n);
    if (i < packed_ntax) continue;
    const size_t k = static_cast<size_t>(i - packed_ntax) * static_cast<size_t>(n);
    r.down = down + k;
    r.final = finals + k;
  }
  search_sankoff_costs = ram_new<SankoffCostRecord>(static_cast<size_t>(packed_nodes));
  for (int i = 0; i < packed_nodes; ++i) search_sankoff_costs[i] = built_sankoff_costs[i];
}

void alloc_continuous() {
  cont_ranges = nullptr;
  cont_records = nullptr;
  if (!cont_informative_count) return;
  // Continuous characters alone must also turn on the wide routines. The flag is raised after the
  // early return, so data without them leave it untouched.
  if (!wide_char_count) wide_char_count = 1;
  const size_t n = static_cast<size_t>(cont_informative_count);
  const int records = 2 * packed_ntax;
  cont_ranges = ram_new<ContRangeRecord>(static_cast<size_t>(records));
  int32_t* block = ram_new_zero<int32_t>(static_cast<size_t>(records) * 3 * n);
  for (int i = 0; i < records; ++i) {
    ContRangeRecord& r = cont_ranges[i];
    r = ContRangeRecord{};
    r.down = block;
    block += n;
    r.branch = block;
    block += n;
    // A terminal gets no final array, but its stretch is skipped all the same, so every record
    // takes 3 * n ints of the block.
    if (i >= packed_ntax) r.final = block;
    block += n;
  }
  cont_records = ram_new<ContRecord>(n);
  int k = 0;
  // The tests below must select the same characters that were counted in cont_informative_count: k
  // numbers both the records and the ints of each range array. The bound on k keeps the writes
  // inside those arrays.
  for (int c = 0; c < nchar && k < cont_informative_count; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active || r.weight == 0 || !r.is_continuous || r.char_type == type_landmark) continue;
    if (ncomplexes > 0 && char_complex && char_complex[c] >= 0) continue;
    if (r.cont_min_steps == r.cont_max_steps) continue;
    ContRecord& cr = cont_records[k];
    cr = ContRecord{};
    // The small addition keeps truncation from losing a thousandth: a minimum held as 0.2499999
    // gives 250, not 249.
    cr.min_steps = static_cast<int>((r.cont_min_steps + 0.00001) * 1000.0);
    cr.weight = static_cast<int>(r.weight);
    // Within sectors the value is taken as it stands; elsewhere it is scaled to the thousandths
    // this record uses.
    cr.internal_steps = seclevel ? r.internal_steps : r.internal_steps * 1000;
    cr.character = c;
    for (int t = 0; t < packed_ntax; ++t)
      cont_ranges[t].down[k] =
          static_cast<int32_t>(reinterpret_cast<const uint32_t*>(matrix_rows[packed_to_full[t]])[c]);
    ++k;
  }
}

// The per-word "entirely missing" bits of the terminals, for the
// intersections of node clusters.
void alloc_inters_masks() {
  full_word_masks = nullptr;
  mask_words = 0;
  if (!bbreak_inters || !(words_8bit || count_16bit || count_32bit)) return;
  // One bit a word, rounded up to whole mask words. The loop below stops before set_words, so w /
  // 32 stays below mask_words.
  mask_words = ((count_16bit + 1) / 2 + set_words + count_32bit + 31) / 32;
  full_word_masks = ram_new<uint32_t*>(static_cast<size_t>(packed_nodes));
  uint32_t* block = ram_new_zero<uint32_t>(static_cast<size_t>(packed_nodes) * static_cast<size_t>(mask_words));
  const int packed_words = end_8bit_words + (count_16bit + 1) / 2 + count_32bit;
  for (int i = 0; i < packed_nodes; ++i) {
    full_word_masks[i] = block + static_cast<size_t>(i) * static_cast<size_t>(mask_words);
    // Internal nodes keep all-zero masks here; only terminals have data to test at this point.
    if (i >= packed_ntax) continue;
    for (int w = 0; w < packed_words && w < set_words; ++w)
      if (built_node_sets[i].down[w] == 0xffffffffu) full_word_masks[i][w / 32] |= uint32_t{1} << (w % 32);
  }
}

// The tables of tree fusing under implied weighting, when the arena has
// room for them.
void alloc_fuse_tables() {
  iw_fuse_disabled = 0;
  fuse_field_steps[0] = fuse_field_steps[1] = nullptr;
  fuse_cont_steps[0] = fuse_cont_steps[1] = nullptr;
  if (!kimp_on) return;
  const uint64_t need = 2 * (static_cast<uint64_t>(packed_nodes) * (4 * static_cast<uint64_t>(packed_slot_count) + 4) +
                             4 * static_cast<uint64_t>(cont_informative_count) + 4);
  // A shortage does not stop the search: the tables stay null, the flag is set and the user is
  // warned.
  if (ram_free_bytes() <= need) {
    iw_fuse_disabled = 1;
    warn_user(
        "Tree-fusing under implied weights uses a lot of RAM\nNot enough RAM is available: tree-fusing will be "
        "disabled!");
    return;
  }
  for (int k = 0; k < 2; ++k) fuse_field_steps[k] = int_table(packed_slot_count);
  if (cont_informative_count)
    for (int k = 0; k < 2; ++k) fuse_cont_steps[k] = int_table(cont_informative_count);
  subtree_field_steps = fuse_field_steps[0];
}

}  // namespace

// The count follows the cluster size: about one record per (size - 7)
// nodes, a fifth more, more again for large clusters on few taxa, and never
// fewer than 15.
int node_cluster_records(int size, int taxa, int nodes, int in_sectors) {
  // For size 40, 100 taxa and 199 nodes outside sectors, d is 33 cut to 20, count is 9 + 1 = 10,
  // and the large-cluster term adds 4 + 3, giving 17.
  int c = size;
  if (c > taxa) c = taxa;
  if (in_sectors) {
    if (c > taxa / 15) c = taxa / 15;
    // The floor comes after the cap and wins over it: 60 taxa cap the size at 4, which is then
    // raised to 10.
    if (c < 10) c = 10;
  }
  int d = c - 7;
  // Sizes of 7 or less would make the divisor zero or negative.
  d = std::clamp(d, 1, 20);
  int count = nodes / d + (nodes / d) * 20 / 100;
  if (c > 15 && taxa / c < 20) count += (c * 100 / taxa) * count / 100 + 3;
  return count < 15 ? 15 : count;
}

// Copies the pointers of node_sets, moved on by the words that precede each wide kind, so
// node_sets must be complete first. The windows own no words: a write through one changes the
// node's own arrays. Each call allocates new records.
void link_wide_set_windows() {
  wide16_sets = wide32_sets = sank16_sets = sank32_sets = nullptr;
  if (!wide_char_count) return;
  auto window = [](int count, int offset, bool sankoff, bool lone_sank16) -> NodeSetRecord* {
    if (!count) return nullptr;
    NodeSetRecord* w = ram_new<NodeSetRecord>(static_cast<size_t>(packed_nodes));
    for (int i = 0; i < packed_nodes; ++i) {
      const NodeSetRecord& s = node_sets[i];
      NodeSetRecord& r = w[i];
      r = NodeSetRecord{};
      // A null array stays null instead of becoming a small invalid pointer.
      r.down = s.down ? s.down + offset : nullptr;
      r.branch = s.branch ? s.branch + offset : nullptr;
      if (i >= packed_ntax) {
        r.final = s.final ? s.final + offset : nullptr;
        r.uni = s.uni ? s.uni + offset : nullptr;
      }
      if (sankoff) {
        // Where no asymmetric arrays exist, the terminals of the 16-bit Sankoff window use their
        // branch sets as asym; the 32-bit window leaves it null.
        if (s.asym)
          r.asym = s.asym + offset;
        else if (lone_sank16 && i < packed_ntax)
          r.asym = r.branch;
      }
    }
    return w;
  };
  wide16_sets = window(count_16bit, end_8bit_words, false, false);
  wide32_sets = window(count_32bit, end_16bit_words, false, false);
  sank16_sets = window(count_sank16, end_32bit_words, true, true);
  sank32_sets = window(count_sank32, end_sank16_words, true, false);
}

// The order matters: the windows need the pointers set by alloc_node_words and the wide flag that
// alloc_continuous may raise. The check for incompatible characters comes before anything is
// allocated.
void alloc_search_arrays() {
  if (bbreak_inters && (words_8bit || count_16bit || count_32bit) &&
      (count_sank16 || count_sank32 || cont_informative_count))
    err_abort("Cannot use intersections/unions with sankoff/continuous characters");
  alloc_node_words();
  alloc_sankoff_vectors();
  prepare_search_constraints();
  alloc_continuous();
  link_wide_set_windows();
  node_cluster_count = node_cluster_records(clustersize, packed_ntax, packed_nodes, seclevel);
  alloc_inters_masks();

  const size_t nodes = static_cast<size_t>(packed_nodes > 0 ? packed_nodes : 1);
  terminal_counts = ram_new_zero<int>(nodes + 1);
  // Each terminal counts as one; the entries of internal nodes start at zero.
  for (int t = 0; t < packed_ntax; ++t) terminal_counts[t] = 1;
  node_steps = ram_new_zero<int>(nodes + 1);
  fuse_node_steps[0] = ram_new_zero<int>(nodes + 1);
  fuse_node_steps[1] = ram_new_zero<int>(nodes + 1);
  path_list = ram_new_zero<int>(2 * nodes + 2);
  full_collapse_marks = ram_new_zero<int>(static_cast<size_t>(node_slots) + 1);
  packed_tree_work = ram_new_zero<int>(2 * (static_cast<size_t>(node_slots) + 1));
  alloc_fuse_tables();
  // Sector slack is not reachable until sectorial searches exist, so the
  // counts need no swapping back.
}
