#include "data/tree_buffer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "data/resampling_marks.h"
#include "data/search_settings.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_table.h"
#include "interp/errors.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"

namespace {


size_t group_row_bytes() { return usize(tree_group_words) * sizeof(uint32_t); }

bool any_tree_group_in_use() {
  if (!tree_groups_defined) return false;
  for (int w = 0; w < tree_group_words; ++w)
    if (tree_groups_defined[w]) return true;
  return false;
}

void forget_tree_groups() {
  if (tree_groups_defined) std::memset(tree_groups_defined, 0, group_row_bytes());
}

// The first row of the visible buffer's block: the rows are one block and
// the slots point at its rows in some order, so the lowest pointer is row 0.
int* visible_block_start() {
  int* low = tree_buffer[0];
  for (int i = 1; i < maxtrees; ++i)
    if (tree_buffer[i] < low) low = tree_buffer[i];
  return low;
}

void clear_hash_chains() {
  if (tree_hash_table)
    for (int i = 0; i < tree_hash_size; ++i) tree_hash_table[i].next = tree_hash_table[i].previous = nullptr;
}

void reset_slot_records(TreeSlotRecord* records, int** rows, int count) {
  for (int i = 0; i < count; ++i) {
    records[i].tree = rows[i];
    records[i].next = records[i].previous = nullptr;
  }
}

// ---------------------------------------------------------------------------
// The layout of the loaded-data layer.

// Bytes that one low-end allocation of n bytes aligned for `align` can take
// at most (its padding included).
size_t alloc_bound(size_t n, size_t align) { return ((n + 3) & ~static_cast<size_t>(3)) + align; }

// An upper bound of the layer for n trees, as lay_out_tree_layer takes it.
size_t tree_layer_bound(int n) {
  const size_t N = usize(n), S = usize(node_slots);
  size_t b = 0;
  b += alloc_bound(N * sizeof(int*), alignof(int*)) + alloc_bound(N * S * sizeof(int), 4);
  b += alloc_bound(N * sizeof(TreeSlotRecord), alignof(TreeSlotRecord));
  b += alloc_bound(usize(tree_hash_size) * sizeof(TreeSlotRecord), alignof(TreeSlotRecord));
  b += alloc_bound(N * sizeof(uint32_t*), alignof(uint32_t*)) + alloc_bound(N * group_row_bytes(), 4);
  b += alloc_bound(usize(ntax) * 4, 4) + alloc_bound(usize(nchar) * 4, 4);
  b += alloc_bound(S * 4, 4) + alloc_bound(N * 4, 4) + alloc_bound(usize(nchar) * 4, 4);
  if (name_match_table) b += alloc_bound(27 * 27 * 4 * sizeof(int), alignof(int));
  return b + 16;
}

template <class T>
T* construct_records(int count) {
  T* p = ram_new<T>(usize(count));
  for (int i = 0; i < count; ++i) new (p + i) T{};
  return p;
}

// Lays out everything of the layer after tree_buffer (which the caller has
// already re-made for n rows), in the order of the data model, copying the
// saved group rows and groups back.
void lay_out_after_rows(int n, const uint32_t* saved_group_rows, int saved_trees, const uint32_t* saved_taxon_groups,
                        const uint32_t* saved_char_groups) {
  tree_slot_records = construct_records<TreeSlotRecord>(n);
  reset_slot_records(tree_slot_records, tree_buffer, n);
  tree_hash_table = construct_records<TreeSlotRecord>(tree_hash_size);
  tree_groups = reinterpret_cast<uint32_t**>(ram_rows_zero(usize(n), usize(tree_group_words), sizeof(uint32_t)));
  for (int i = 0; i < saved_trees && i < n; ++i)
    std::memcpy(tree_groups[i], saved_group_rows + static_cast<size_t>(i) * usize(tree_group_words), group_row_bytes());
  taxon_groups = ram_new_zero<uint32_t>(usize(ntax));
  if (saved_taxon_groups) std::memcpy(taxon_groups, saved_taxon_groups, usize(ntax) * 4);
  char_groups = ram_new_zero<uint32_t>(usize(nchar));
  if (saved_char_groups) std::memcpy(char_groups, saved_char_groups, usize(nchar) * 4);
  scope_taxa = ram_new_zero<int>(usize(node_slots));
  scope_trees = ram_new<int>(usize(n));
  for (int i = 0; i < n; ++i) scope_trees[i] = 1;
  scope_chars = ram_new_zero<int>(usize(nchar));
  if (name_match_table) alloc_name_match_table(26, 26);
}

// A layer above the tree layer that survives the resize: its lock, where
// it lies, and how its pointers are rewritten after it moves.
struct KeptLayer {
  int* tag;
  unsigned char* start;
  unsigned char* end;
};

// Adds delta to p when it points into [lo, hi).
template <class T>
void relocate(T*& p, const unsigned char* lo, const unsigned char* hi, std::ptrdiff_t delta) {
  const unsigned char* q = reinterpret_cast<const unsigned char*>(p);
  if (p && q >= lo && q < hi) p = reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(p) + delta);
}

// After the names layer moved by delta: every pointer into its old place.
void relocate_names(const unsigned char* lo, const unsigned char* hi, std::ptrdiff_t delta) {
  relocate(char_names, lo, hi, delta);
  relocate(state_names, lo, hi, delta);
  relocate(block_names, lo, hi, delta);
  if (char_names)
    for (int c = 0; c < nchar; ++c) relocate(char_names[c], lo, hi, delta);
  if (state_names)
    for (int c = 0; c < nchar; ++c) {
      relocate(state_names[c], lo, hi, delta);
      if (!state_names[c]) continue;
      int slots = max_states;
      if (char_records && char_records[c].char_type == type_landmark && char_config && config_npoints &&
          char_config[c] >= 0)
        slots = config_npoints[char_config[c]];
      for (int s = 0; s < slots; ++s) relocate(state_names[c][s], lo, hi, delta);
    }
  if (block_names)
    for (int b = 0; b <= block_count; ++b) relocate(block_names[b], lo, hi, delta);
}

bool layer_kept_across_resize(int* tag) {
  if (tag == &char_names_lock) return true;
  return tag == &constraint_lock;
}

// Says what the trees would need and the memory to ask for: the arena is
// sized by "mxram" before the data are read, and "hold" can only use it.
[[noreturn]] void no_tree_space(int n) {
  const size_t S = usize(node_slots);
  const size_t trees_bytes = tree_layer_bound(n) + 10 * (4 * S + 4) + usize(n) * group_row_bytes();
  const RamArena& a = ram_arena;
  const int L = data_loaded_lock;
  const size_t tree_layer_now = L > 0 ? static_cast<size_t>(a.locks[L].low - a.locks[L - 1].low) : 0;
  const size_t in_use = ram_bytes_in_use();
  const size_t others = in_use > tree_layer_now ? in_use - tree_layer_now : 0;
  // A quarter more than the trees and the data take, for the searches.
  const double wanted = static_cast<double>(others + trees_bytes) * 1.25 / 1e6;
  const long long mxram = static_cast<long long>(std::ceil(wanted));
  err_printf(
      "Cannot make tree space for %i trees: they need %.2f Mbytes, %.2f Mbytes are free (\"mxram %lli;\" before "
      "reading the data gives room for them)",
      n, static_cast<double>(trees_bytes) * 1e-6, static_cast<double>(ram_free_bytes()) * 1e-6, mxram);
}

void report_space(int n) { out_words("Space for", int_text(n), "trees in memory"); }

// Copies n bytes to the high end (none when n is 0).
uint32_t* save_on_top(const void* from, size_t n) {
  if (!from || n == 0) return nullptr;
  uint32_t* p = static_cast<uint32_t*>(ram_alloc_top(n));
  std::memcpy(p, from, n);
  return p;
}

}  // namespace

bool vault_set() {
  if (tree_vault.vault_on && tree_vault_size <= 0) tree_vault = TreeVault{};  // the data set went
  return tree_vault.vault_on != 0;
}

long long tree_buffer_reach() {
  if (vault_set() || resampling_active || seclevel > 0 || !data_loaded() || !tree_buffer) return maxtrees;
  // Growing by d trees needs w * (d + ntrees) + 44 d + 4 S d bytes and ten
  // spare rows (as in resize_tree_buffer).
  const size_t S = usize(node_slots);
  const size_t w = 4 * usize(tree_group_words) + 4;
  const size_t fixed = 10 * (4 * S + 4) + w * (usize(ntrees) + 1) + 44 + 4 * S;
  const size_t free_bytes = ram_free_bytes();
  if (free_bytes <= fixed) return maxtrees;
  const long long more = static_cast<long long>((free_bytes - fixed) / (w + 44 + 4 * S));
  return std::min<long long>(static_cast<long long>(maxtrees) + more, INT_MAX - 100);
}

int resize_tree_buffer(int n, int mode) {
  if (vault_set()) err_abort("Cannot increase tree-space when tree-vault is set");
  if (resampling_active || seclevel > 0) return 0;
  if (n < 1) n = 1;
  if (!data_loaded() || !tree_buffer) {
    // No buffer yet: the capacity the next data set starts with.
    maxtrees = n;
    return 1;
  }
  restore_tree_order();
  if (n == maxtrees && mode == 1) {
    report_space(n);
    return 0;
  }

  // The growth estimate and its check (only when growing).
  const size_t S = usize(node_slots);
  size_t estimate = 0;
  if (n > maxtrees) {
    const size_t d = usize(n - maxtrees + 1);
    const size_t w = 4 * usize(tree_group_words) + 4;
    estimate = w * (d + usize(ntrees)) + 44 * d + 4 * S * d;
    if (name_match_table) estimate += 446;
    if (estimate + 10 * (4 * S + 4) > ram_free_bytes()) {
      if (mode == 0) return 0;
      no_tree_space(n);
    }
  }

  // Where the layers lie: the tree layer is the one under data_loaded_lock;
  // the names and constraint layers just above it are kept, everything above
  // them (optimisation, search packing) is given up.
  RamArena& a = ram_arena;
  const int L = data_loaded_lock;
  unsigned char* layer_start = a.locks[L - 1].low;
  unsigned char* layer_end = a.locks[L].low;
  std::vector<KeptLayer> kept;
  for (int i = L + 1; i <= a.lock_count && layer_kept_across_resize(a.locks[i].tag); ++i)
    kept.push_back({a.locks[i].tag, a.locks[i - 1].low, a.locks[i].low});
  unsigned char* upper_end = kept.empty() ? layer_end : kept.back().end;
  const size_t upper_bytes = static_cast<size_t>(upper_end - layer_end);

  // The exact room: the new layer (bounded above), the kept layers moved
  // with it, and the saved group rows and groups at the high end.
  const int kept_trees = ntrees < n ? ntrees : n;
  const size_t saved_bytes = alloc_bound(usize(kept_trees) * group_row_bytes(), 4) + alloc_bound(usize(ntax) * 4, 4) +
                             alloc_bound(usize(nchar) * 4, 4);
  const size_t bound = tree_layer_bound(n);
  const unsigned char* high_after = a.locks[L - 1].high;
  const size_t room = static_cast<size_t>(high_after - layer_start);
  const size_t below_saves = room > saved_bytes ? room - saved_bytes : 0;
  // The saved rows must not reach the kept layers before they have moved.
  const bool fits = saved_bytes <= room && bound <= below_saves && upper_bytes + 16 <= below_saves - bound &&
                    static_cast<size_t>(upper_end - layer_start) <= below_saves;
  if (!fits) {
    if (mode == 0) return 0;
    no_tree_space(n);
  }

  // From here on nothing can fail. The constraint data and the names keep
  // their bytes; the optimisation and search layers go.
  if (search_lock)
    for (void (*release)() : search_layer_release) release();
  const int kept_ntrees = ntrees;
  std::vector<int*> kept_tags;
  for (const KeptLayer& k : kept) kept_tags.push_back(k.tag);
  ram_unlock(&data_loaded_lock);  // every newer lock goes with it
  unsigned char* top_mark = ram_high_mark();
  const uint32_t* saved_rows = nullptr;
  if (kept_trees > 0 && tree_group_words > 0) {
    uint32_t* rows = static_cast<uint32_t*>(ram_alloc_top(usize(kept_trees) * group_row_bytes()));
    for (int i = 0; i < kept_trees; ++i)
      std::memcpy(rows + static_cast<size_t>(i) * usize(tree_group_words), tree_groups[i], group_row_bytes());
    saved_rows = rows;
  }
  const uint32_t* saved_taxa = save_on_top(taxon_groups, usize(ntax) * 4);
  const uint32_t* saved_chars = save_on_top(char_groups, usize(nchar) * 4);

  // The kept layers move by a multiple of 16 bytes, so that everything in
  // them stays aligned as it was.
  std::ptrdiff_t delta = 0;
  unsigned char* bound_end = layer_start + bound;
  if (bound_end > layer_end) {
    delta = bound_end - layer_end;
    delta = (delta + 15) & ~static_cast<std::ptrdiff_t>(15);
    if (upper_bytes) std::memmove(layer_end + delta, layer_end, upper_bytes);
  }

  // The tree rows keep their contents; the rest is made anew.
  unsigned char* rows_base = reinterpret_cast<unsigned char*>(tree_buffer);
  if (rows_base > ram_low_mark()) ram_alloc(static_cast<size_t>(rows_base - ram_low_mark()));
  if (n != maxtrees)
    tree_buffer = reinterpret_cast<int**>(
        ram_resize_rows(reinterpret_cast<unsigned char**>(tree_buffer), usize(maxtrees), usize(n), S, sizeof(int)));
  else
    tree_buffer = reinterpret_cast<int**>(ram_rows(usize(n), S, sizeof(int)));  // the same place and rows
  maxtrees = n;
  ntrees = kept_ntrees < n ? kept_ntrees : n;
  lay_out_after_rows(n, saved_rows, kept_trees, saved_taxa, saved_chars);
  ram_release_top(top_mark);
  unsigned char* new_end = ram_low_mark();
  if (delta == 0) {
    // Shrinking (or equal): the kept layers move down to the new end, kept
    // congruent to their old place modulo 16.
    const size_t shift = static_cast<size_t>(layer_end - new_end) & 15;
    if (shift) ram_alloc(shift);
    new_end = ram_low_mark();
    delta = new_end - layer_end;
    if (upper_bytes && delta) std::memmove(new_end, layer_end, upper_bytes);
  } else {
    ram_alloc(static_cast<size_t>(layer_end + delta - new_end));
  }
  ram_lock(&data_loaded_lock);

  for (size_t i = 0; i < kept.size(); ++i) {
    const KeptLayer& k = kept[i];
    ram_alloc(static_cast<size_t>(k.end - k.start));
    ram_lock(k.tag);
    if (k.tag == &char_names_lock) relocate_names(k.start, k.end, delta);
    else if (k.tag == &constraint_lock) move_constraint_layer(delta);
  }
  // What the layers above held is gone with them.
  opt_lock = search_lock = 0;

  after_tree_layout();
  if (mode == 1) report_space(n);
  return 1;
}

// ---------------------------------------------------------------------------
// Slots of new trees.

void room_for_read_trees(long long count) {
  const long long needed = static_cast<long long>(ntrees) + count;
  if (needed <= maxtrees) return;
  if (needed <= INT_MAX - 200) {
    const long long step = std::max<long long>(needed, static_cast<long long>(ntrees) + 100);
    if (resize_tree_buffer(static_cast<int>(step), 0) && needed <= maxtrees) return;
    if (step > needed && resize_tree_buffer(static_cast<int>(needed), 0) && needed <= maxtrees) return;
  }
  err_printf("No space to store new trees: memory holds %lli (\"mxram N;\" before reading the data makes room for more)",
             std::max<long long>(maxtrees, tree_buffer_reach()));
}

int append_tree(const char* group_name, int allow_growth) {
  if (ntrees >= maxtrees) {
    if (!allow_growth) err_abort("No space to store new trees (increase maxtrees)");
    const int capacity = maxtrees / 10 * 10 + 10;
    warn_printf("To store a new tree, maxtrees will be increased to %i", capacity);
    if (!resize_tree_buffer(capacity, 0) || ntrees >= maxtrees)
      err_abort("No space to store new trees (increase maxtrees)");
  }
  const int t = ntrees++;
  // The slot may hold the record of a tree dropped before: the new tree has
  // no score yet (0, as a tree read from text), not that tree's.
  tree_slot_records[t].score = 0.0;
  if (tree_groups) std::memset(tree_groups[t], 0, group_row_bytes());
  if (group_name && tree_group_auto && tree_groups && tree_group_names && tree_group_count > 0) {
    int g = tree_group_next;
    if (g < 0 || g >= tree_group_count) g = 0;
    std::snprintf(tree_group_names[g], usize(name_length), "%s", group_name);
    const uint32_t bit = 1u << (g % 32);
    const int word = g / 32;
    for (int i = 0; i < t; ++i) tree_groups[i][word] &= ~bit;
    tree_groups[t][word] |= bit;
    if (tree_groups_defined) tree_groups_defined[word] |= bit;
    tree_group_next = g + 1 >= tree_group_count ? 0 : g + 1;
  }
  return t;
}

void fill_auto_tree_group(const char* name, int first, int end) {
  // Replicate searches leave the groups alone: the run names its own.
  if (!tree_group_auto || !tree_groups || !tree_group_names || tree_group_count <= 0 || resampling_active) return;
  forbid_in_resampling();
  int g = tree_group_next;
  if (g < 0 || g >= tree_group_count) g = 0;
  std::snprintf(tree_group_names[g], usize(name_length), "%s", name ? name : "");
  const uint32_t bit = 1u << (g % 32);
  const int word = g / 32;
  if (first < 0) first = 0;
  if (end > ntrees) end = ntrees;
  for (int i = 0; i < ntrees; ++i) {
    if (i >= first && i < end) {
      std::memset(tree_groups[i], 0, group_row_bytes());
      tree_groups[i][word] = bit;
    } else {
      tree_groups[i][word] &= ~bit;
    }
  }
  if (tree_groups_defined) tree_groups_defined[word] |= bit;
  tree_group_next = g + 1 >= tree_group_count ? 0 : g + 1;
}

void append_tree_raw(const int* tree) {
  int* slot = tree_buffer[ntrees];
  int n = tree[ntax];
  if (n > node_slots) n = node_slots;
  if (n < ntax + 1) n = ntax + 1;
  if (slot != tree) std::memmove(slot, tree, usize(n) * sizeof(int));
  if (tree_groups) std::memset(tree_groups[ntrees], 0, group_row_bytes());
  ++ntrees;
}

int* get_tree(long long t) {
  if (t < 0 || t >= ntrees) err_abort("Tree-buffer has", std::to_string(ntrees).c_str(), "trees");
  return tree_buffer[t];
}

// ---------------------------------------------------------------------------
// Services of the commands on stored trees.

int keep_chosen_trees(const signed char* flags) {
  int kept = 0;
  const size_t S = usize(node_slots);
  for (int i = 0; i < ntrees; ++i) {
    if (flags[i] <= 0) continue;
    if (kept != i) {
      std::memcpy(tree_buffer[kept], tree_buffer[i], S * sizeof(int));
      if (tree_groups) std::memcpy(tree_groups[kept], tree_groups[i], group_row_bytes());
    }
    ++kept;
  }
  if (tree_groups)
    for (int i = kept; i < ntrees; ++i) std::memset(tree_groups[i], 0, group_row_bytes());
  ntrees = kept;
  tree_changed = 1;
  return kept;
}

void move_tree_slot(int from, int to) {
  std::memcpy(tree_buffer[to], tree_buffer[from], usize(node_slots) * sizeof(int));
  if (tree_groups) std::memcpy(tree_groups[to], tree_groups[from], group_row_bytes());
  if (tree_slot_records) {
    TreeSlotRecord& a = tree_slot_records[to];
    const TreeSlotRecord& b = tree_slot_records[from];
    a.score = b.score;
    a.hash = b.hash;
    a.checksum = b.checksum;
  }
}

void drop_stored_trees_from(int first) {
  if (first < 0) first = 0;
  if (first >= ntrees) return;
  if (tree_groups)
    for (int i = first; i < ntrees; ++i) std::memset(tree_groups[i], 0, group_row_bytes());
  ntrees = first;
  tree_changed = 1;
}

namespace {

// Moves the group rows along with a new order of the trees: the row of the
// tree that came from slot from[k] goes to slot k. Without room for the copy
// the groups are given up.
void group_rows_follow(const int* from, int count) {
  if (!tree_groups || count <= 0 || !any_tree_group_in_use()) return;
  const size_t need = usize(count) * (4 * usize(tree_group_words) + 4);
  if (ram_free_bytes() < need) {
    warn_user("\nNote: tree-groups will become invalid\n(not enough memory to keep them)\n");
    forget_tree_groups();
    return;
  }
  unsigned char* mark = ram_high_mark();
  uint32_t* copy = static_cast<uint32_t*>(ram_alloc_top(usize(count) * group_row_bytes()));
  for (int i = 0; i < count; ++i)
    std::memcpy(copy + static_cast<size_t>(i) * usize(tree_group_words), tree_groups[i], group_row_bytes());
  for (int k = 0; k < count; ++k)
    std::memcpy(tree_groups[k], copy + static_cast<size_t>(from[k]) * usize(tree_group_words), group_row_bytes());
  ram_release_top(mark);
}

}  // namespace

void restore_tree_order() {
  // Without a data set the rows are gone with it (their size is 0).
  if (!tree_buffer || maxtrees <= 0 || node_slots <= 0 || !data_loaded()) return;
  int* base = visible_block_start();
  const size_t S = usize(node_slots);
  bool in_order = true;
  for (int i = 0; i < maxtrees && in_order; ++i) in_order = tree_buffer[i] == base + static_cast<size_t>(i) * S;
  if (!in_order) {
    // Slot i gets the tree of row i, which slot from[i] showed.
    std::vector<int> from(usize(maxtrees));
    for (int i = 0; i < maxtrees; ++i) from[static_cast<size_t>((tree_buffer[i] - base) / static_cast<std::ptrdiff_t>(S))] = i;
    group_rows_follow(from.data(), maxtrees);
    for (int i = 0; i < maxtrees; ++i) tree_buffer[i] = base + static_cast<size_t>(i) * S;
  }
  if (tree_slot_records)
    for (int i = 0; i < maxtrees; ++i) tree_slot_records[i].tree = tree_buffer[i];
}

void shuffle_tree_order(int seed) {
  restore_tree_order();
  std::vector<int> order(usize(ntrees) + 1);
  const int kept_seed = random_seed;
  random_seed = seed;
  random_addition_sequence(ntrees, order.data(), -1, nullptr);
  random_seed = kept_seed;
  group_rows_follow(order.data(), ntrees);
  std::vector<int*> rows(tree_buffer, tree_buffer + ntrees);
  for (int k = 0; k < ntrees; ++k) {
    tree_buffer[k] = rows[static_cast<size_t>(order[static_cast<size_t>(k)])];
    if (tree_slot_records) tree_slot_records[k].tree = tree_buffer[k];
  }
  out_words("Randomized order of", int_text(ntrees), "trees");
}

size_t number_list_length(const signed char* flags, int count) {
  size_t length = 1;
  for (int i = 0; i < count; ++i)
    if (flags[i]) length += std::to_string(i).size() + 1;
  return length;
}

char* number_list_text(const signed char* flags, int count, char* out) {
  char* p = out;
  bool first = true;
  for (int i = 0; i < count; ++i) {
    if (!flags[i]) continue;
    if (!first) *p++ = ',';
    first = false;
    const std::string text = std::to_string(i);
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  }
  *p = '\0';
  return p;
}

void* alloc_checked(size_t n) {
  if (ram_free_bytes() < n) {
    restore_taxon_names_ptr();
    err_abort("Not enough RAM");
  }
  return ram_alloc(n);
}

// ---------------------------------------------------------------------------
// The tree vault.

void set_tree_vault(int new_maxtrees, int v) {
  const size_t S = usize(node_slots);
  const int old_capacity = maxtrees;
  tree_vault.vault_rows = tree_buffer;
  tree_vault.vault_group_rows = tree_groups;
  tree_vault.saved_records = tree_slot_records;
  // Slots at and beyond the visible capacity cannot stay.
  // The visible buffer never holds more trees than its slots.
  if (ntrees > new_maxtrees) ntrees = new_maxtrees;
  if (ntrees > old_capacity - v) ntrees = old_capacity > v ? old_capacity - v : 0;
  for (int i = ntrees - 1; i >= 0; --i) {
    if (v + i >= old_capacity) continue;
    std::memmove(tree_buffer[v + i], tree_buffer[i], S * sizeof(int));
    if (tree_groups) std::memmove(tree_groups[v + i], tree_groups[i], group_row_bytes());
  }
  if (tree_groups)
    for (int i = 0; i < v; ++i) std::memset(tree_groups[i], 0, group_row_bytes());
  tree_buffer += v;
  if (tree_groups) tree_groups += v;
  tree_slot_records += v;
  maxtrees = new_maxtrees;
  tree_vault.vault_size = v;
  tree_vault.vault_count = 0;
  reset_slot_records(tree_slot_records, tree_buffer, maxtrees);
  clear_hash_chains();
  tree_vault.vault_on = 1;
  tree_vault_size = v;
  vault_tree_groups = tree_vault.vault_group_rows;
}

void clear_tree_vault() {
  if (!vault_set()) return;
  const size_t S = usize(node_slots);
  int** rows = tree_vault.vault_rows;
  uint32_t** groups = tree_vault.vault_group_rows;
  for (int i = 0; i < ntrees; ++i) {
    std::memmove(rows[i], tree_buffer[i], S * sizeof(int));
    if (groups && tree_groups) std::memmove(groups[i], tree_groups[i], group_row_bytes());
  }
  const int total = maxtrees + tree_vault.vault_size;
  if (groups)
    for (int i = ntrees; i < total; ++i) std::memset(groups[i], 0, group_row_bytes());
  tree_buffer = rows;
  if (groups) tree_groups = groups;
  tree_slot_records = tree_vault.saved_records;
  maxtrees = total;
  reset_slot_records(tree_slot_records, tree_buffer, maxtrees);
  clear_hash_chains();
  tree_vault = TreeVault{};
  tree_vault_size = 0;
  vault_tree_groups = nullptr;
}

void vault_store(int v, int t) {
  std::memcpy(tree_vault.vault_rows[v], tree_buffer[t], usize(node_slots) * sizeof(int));
  if (tree_vault.vault_group_rows && tree_groups)
    std::memcpy(tree_vault.vault_group_rows[v], tree_groups[t], group_row_bytes());
}

void vault_fetch(int v, int t) {
  std::memcpy(tree_buffer[t], tree_vault.vault_rows[v], usize(node_slots) * sizeof(int));
  if (tree_vault.vault_group_rows && tree_groups) {
    std::memcpy(tree_groups[t], tree_vault.vault_group_rows[v], group_row_bytes());
    if (tree_groups_defined)
      for (int w = 0; w < tree_group_words; ++w) tree_groups_defined[w] |= tree_groups[t][w];
  }
}

// `keep N`: the first N stored trees are kept.
void cmd_keep() {
  long long n = read_int();
  if (n >= 0) refuse_number_run_on();
  if (n >= 0 && n < ntrees) {
    ntrees = static_cast<int>(n);
    tree_changed = 1;
  }
  out_words(int_text(ntrees), "trees in memory");
}
