// The packed numbering of searches: the active taxa first (the outgroup as
// node 0), the root at packed_ntax, the internal nodes after it; the
// conversion of the tree buffer and of single trees between the full and
// the packed numbering, and the entry that makes the packed data exist.
#include <algorithm>
#include <cstring>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "engine/collapse.h"
#include "engine/character_kinds.h"
#include "engine/search_data.h"
#include "interp/arena.h"
#include "interp/tree_vectors.h"

namespace {

constexpr int mark_bit_clear = 0x7fffffff;

bool taxon_is_active(int t) { return !taxon_active || taxon_active[t]; }

// The full number of the packed node, or -1 beyond the maps.
inline int to_full(int packed) { return packed >= 0 && packed <= node_slots ? packed_to_full[packed] : -1; }
inline int to_packed(int full) { return full >= 0 && full <= node_slots ? full_to_packed[full] : -1; }

// One tree from the full to the packed numbering, through the scratch
// vector; collapse marks are stripped. Taxa without a packed number
// (inactive) are left out.
void pack_one(int* tree) {
  const int n = tree_node_count(tree);
  for (int i = 0; i < node_slots; ++i) scratch_tree[i] = 0;
  for (int i = 0; i < n; ++i) {
    const int q = to_packed(i);
    if (q < 0 || q >= node_slots) continue;
    const int p = tree[i] & mark_bit_clear;
    if (p == 0) {
      if (i < ntax) scratch_tree[q] = 0;
      continue;
    }
    const int mapped = to_packed(p);
    scratch_tree[q] = mapped < 0 ? 0 : mapped;
  }
  std::memcpy(tree, scratch_tree, sizeof(int) * static_cast<size_t>(std::min(packed_nodes, node_slots)));
}

// One tree from the packed to the full numbering into out (node_slots
// entries); with marks, the full numbers of the marked nodes are set in them.
void unpack_into(const int* tree, int* out, int* marks) {
  for (int i = 0; i < node_slots; ++i) out[i] = 0;
  const int n = std::min(tree[packed_ntax] & mark_bit_clear, node_slots);
  for (int i = 0; i < n; ++i) {
    const int full = to_full(i);
    if (full < 0 || full >= node_slots) continue;
    const int p = tree[i] & mark_bit_clear;
    if (p == 0) {
      out[full] = 0;
    } else {
      const int mapped = to_full(p);
      out[full] = mapped < 0 ? 0 : mapped;
    }
    if (marks) marks[full] = (tree[i] & collapse_mark) ? 1 : 0;
  }
}

void unpack_into_scratch(const int* tree, int* marks) { unpack_into(tree, scratch_tree, marks); }

}  // namespace

void unpack_tree_copy(const int* tree, int* out) { unpack_into(tree, out, nullptr); }

void build_packed_numbering() {
  full_to_packed = ram_new<int>(static_cast<size_t>(node_slots) + 1);
  packed_to_full = ram_new<int>(static_cast<size_t>(node_slots) + 1);
  for (int i = 0; i <= node_slots; ++i) full_to_packed[i] = packed_to_full[i] = -1;
  // The outgroup leads; should it be inactive, the first active taxon does.
  int first = outgroup >= 0 && outgroup < ntax && taxon_is_active(outgroup) ? outgroup : -1;
  for (int t = 0; first < 0 && t < ntax; ++t)
    if (taxon_is_active(t)) first = t;
  int count = 0;
  if (first >= 0) {
    full_to_packed[first] = 0;
    packed_to_full[0] = first;
    count = 1;
    for (int t = 0; t < ntax; ++t) {
      if (t == first || !taxon_is_active(t)) continue;
      full_to_packed[t] = count;
      packed_to_full[count] = t;
      ++count;
    }
  }
  packed_ntax = count;
  // No active taxa (no data): nothing is packed, and no size goes negative.
  packed_nodes = count > 0 ? 2 * count - 1 : 0;
  for (int j = ntax; j <= node_slots; ++j) {
    const int q = count + (j - ntax);
    full_to_packed[j] = q;
    if (q <= node_slots) packed_to_full[q] = j;
  }
}

void pack_tree_numbering() {
  for (int t = ntrees - 1; t >= 0; --t) pack_one(tree_buffer[t]);
  trees_packed = 1;
}

void mark_trees_packed() { trees_packed = 1; }

void unpack_tree_numbering() {
  if (!trees_packed) return;
  for (int t = ntrees - 1; t >= 0; --t) {
    int* tree = tree_buffer[t];
    const bool collapsing = auto_collapse_searches && full_collapse_marks;
    if (collapsing)
      for (int i = 0; i < node_slots; ++i) full_collapse_marks[i] = 0;
    unpack_into_scratch(tree, collapsing ? full_collapse_marks : nullptr);
    std::memcpy(tree, scratch_tree, sizeof(int) * static_cast<size_t>(node_slots));
    if (collapsing) {
      full_collapse_marks[ntax] = 0;
      collapse_marked_nodes(tree, full_collapse_marks);
    }
    renumber_internal_nodes(tree, nullptr);
  }
  trees_packed = 0;
}

void pack_tree(int* tree) {
  if (collapse_in_consensus) return;
  pack_one(tree);
}

void unpack_tree(int* tree, int* companion) {
  if (collapse_in_consensus) return;
  unpack_into_scratch(tree, nullptr);
  if (companion) {
    int* moved = packed_tree_work;
    for (int i = 0; i < node_slots; ++i) moved[i] = 0;
    const int n = std::min(tree[packed_ntax] & mark_bit_clear, node_slots);
    for (int i = 0; i < n; ++i) {
      const int full = to_full(i);
      if (full >= 0 && full < node_slots) moved[full] = companion[i];
    }
    std::memcpy(companion, moved, sizeof(int) * static_cast<size_t>(node_slots));
  }
  std::memcpy(tree, scratch_tree, sizeof(int) * static_cast<size_t>(node_slots));
}

void unpack_tree_pairs(int* tree, const int* pairs_in, int* pairs_out) {
  unpack_into_scratch(tree, nullptr);
  int* moved = packed_tree_work;
  for (int i = 0; i < 2 * node_slots; ++i) moved[i] = 0;
  const int n = std::min(tree[packed_ntax] & mark_bit_clear, node_slots);
  for (int i = 0; i < n; ++i) {
    const int full = to_full(i);
    if (full < 0 || full >= node_slots) continue;
    moved[2 * full] = pairs_in[2 * i];
    moved[2 * full + 1] = pairs_in[2 * i + 1];
  }
  std::memcpy(pairs_out, moved, sizeof(int) * 2 * static_cast<size_t>(node_slots));
  std::memcpy(tree, scratch_tree, sizeof(int) * static_cast<size_t>(node_slots));
}

void ensure_packed_data() {
  // Without a data set there is nothing to pack (its counts and rows are
  // stale once it is discarded).
  if (!data_loaded()) return;
  if (search_lock) {
    // Trees already in the packed numbering must not be packed twice.
    if (!trees_packed) pack_tree_numbering();
    // The workers stopped with an earlier command come back.
    landmark_kind.start_threads();
    return;
  }
  ram_unlock_if_held(&opt_lock);
  setup_search_data(0, 0);
  ram_lock(&search_lock);
}
