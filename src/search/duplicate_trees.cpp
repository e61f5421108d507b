#include "search/duplicate_trees.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "data/weighting_state.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "search/start_tree_checks.h"
#include "search/tree_buffer_commands.h"
#include "engine/collapse.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "landmarks/landmark_data.h"

namespace {

// Work memory of the renumbering and the filters, sized for the largest
// tree of the data set.
std::vector<int> keep_marks_store;
std::vector<int> new_numbers;
std::vector<int> renumbered;
std::vector<int> reference_store;

void size_work(size_t n) {
  if (keep_marks_store.size() < n) keep_marks_store.resize(n);
  if (new_numbers.size() < n) new_numbers.resize(n);
  if (renumbered.size() < n) renumbered.resize(n);
  if (reference_store.size() < n) reference_store.resize(n);
  node_keep_marks = keep_marks_store.data();
}

inline bool is_collapsed(int entry) { return (static_cast<uint32_t>(entry) & collapsed_bit) != 0; }
inline int parent_of(const int* tree, int node) { return tree[node] & entry_mask; }

// First node above node whose branch survives (the root at worst).
inline int nearest_kept_ancestor(const int* tree, int node) {
  int a = parent_of(tree, node);
  while (is_collapsed(tree[a])) a = parent_of(tree, a);
  return a;
}

// Scores are the same: exactly, or within 1e-8 when they are not integers.
bool fractional_scores() { return kimp_on || landmark_chars_used; }

bool same_score(double a, double b) {
  if (fractional_scores()) return std::fabs(a - b) < 1e-8;
  return a == b;
}

// The frame of every collapse test: the root kept, nodes on the root kept,
// the others by the test of the rule; then the branches constraints need.
template <class Test>
void run_collapse_test(int* tree, int* keep, Test supported) {
  const int T = packed_ntax, S = packed_nodes;
  keep[T] = 1;
  for (int n = S - 1; n > T; --n) {
    keep[n] = 0;
    int p = parent_of(tree, n);
    // Complexes weighted individually have no sets in the packing, so no
    // branch can be shown unsupported by them: every branch is kept.
    if (p == T || iiw_in_effect || supported(n, p)) keep[n] = 1;
  }
  if (search_constraints_on) mark_changed_branches(tree, keep);
}

// Packed words: fields of the given kind whose intersection is empty.
// mask_low holds the low bits of every field, mask_high the top bit; a
// field is empty when neither its low part nor its top bit is set.
inline bool some_field_empty(uint32_t w, uint32_t low_mask, uint32_t high_mask) {
  // (w & low) + low sets the top bit of every field whose low bits are not
  // all zero; or-ed with w's own top bits, a field is non-empty exactly when
  // its top bit comes out set.
  uint32_t nonempty = (((w & low_mask) + low_mask) | w) & high_mask;
  return nonempty != high_mask;
}

// The 16-bit fields (wide and Sankoff) hold one character each, two to a
// word; the 32-bit words one character each.
template <class Test>
bool any_field(const uint32_t* a, const uint32_t* b, Test test) {
  for (int j = 0; j < count_16bit; ++j) {
    int w = end_8bit_words + (j >> 1), shift = (j & 1) << 4;
    if (test((a[w] >> shift) & 0xffffu, (b[w] >> shift) & 0xffffu)) return true;
  }
  for (int j = 0; j < count_32bit; ++j)
    if (test(a[end_16bit_words + j], b[end_16bit_words + j])) return true;
  for (int j = 0; j < count_sank16; ++j) {
    int w = end_32bit_words + (j >> 1), shift = (j & 1) << 4;
    if (test((a[w] >> shift) & 0xffffu, (b[w] >> shift) & 0xffffu)) return true;
  }
  for (int j = 0; j < count_sank32; ++j)
    if (test(a[end_sank16_words + j], b[end_sank16_words + j])) return true;
  return false;
}

bool words_disjoint_somewhere(const uint32_t* a, const uint32_t* b) {
  for (int w = 0; w < end_2bit_words; ++w)
    if (some_field_empty(a[w] & b[w], 0x55555555u, 0xAAAAAAAAu)) return true;
  for (int w = end_2bit_words; w < end_4bit_words; ++w)
    if (some_field_empty(a[w] & b[w], 0x77777777u, 0x88888888u)) return true;
  for (int w = end_4bit_words; w < end_8bit_words; ++w)
    if (some_field_empty(a[w] & b[w], 0x7F7F7F7Fu, 0x80808080u)) return true;
  return any_field(a, b, [](uint32_t x, uint32_t y) { return (x & y) == 0; });
}

bool words_differ(const uint32_t* a, const uint32_t* b) {
  for (int w = 0; w < end_8bit_words; ++w)
    if (a[w] != b[w]) return true;
  return any_field(a, b, [](uint32_t x, uint32_t y) { return x != y; });
}

// Some state of the parent's final set lies outside the node's down-pass set.
bool words_outside(const uint32_t* parent_final, const uint32_t* down) {
  for (int w = 0; w < end_8bit_words; ++w)
    if (parent_final[w] & ~down[w]) return true;
  return any_field(parent_final, down, [](uint32_t f, uint32_t d) { return (f & ~d) != 0; });
}

int cont_count() { return cont_ranges && cont_records ? cont_char_count : 0; }

}  // namespace

// ---- Collapse tests ---------------------------------------------------------

void keep_all_branches(int* tree, int* keep) {
  const int T = packed_ntax, S = packed_nodes;
  (void)tree;
  for (int n = T; n < S; ++n) keep[n] = 1;
}

void keep_branches_min_length(int* tree, int* keep) {
  const int nc = cont_count();
  run_collapse_test(tree, keep, [nc](int n, int p) {
    if (words_disjoint_somewhere(node_sets[n].final, node_sets[p].final)) return true;
    for (int c = 0; c < nc; ++c) {
      int32_t a = cont_ranges[n].final[c], b = cont_ranges[p].final[c];
      if (cont_hi(a) < cont_lo(b) || cont_hi(b) < cont_lo(a)) return true;
    }
    return false;
  });
}

void keep_branches_amb(int* tree, int* keep) {
  const int nc = cont_count();
  run_collapse_test(tree, keep, [nc](int n, int p) {
    if (words_differ(node_sets[n].final, node_sets[p].final)) return true;
    for (int c = 0; c < nc; ++c)
      if (cont_ranges[n].final[c] != cont_ranges[p].final[c]) return true;
    return false;
  });
}

void keep_branches_max_length(int* tree, int* keep) {
  const int nc = cont_count();
  run_collapse_test(tree, keep, [nc](int n, int p) {
    if (words_outside(node_sets[p].final, node_sets[n].down)) return true;
    for (int c = 0; c < nc; ++c) {
      int32_t f = cont_ranges[p].final[c], d = cont_ranges[n].down[c];
      if (cont_lo(f) < cont_lo(d) || cont_hi(f) > cont_hi(d)) return true;
    }
    return false;
  });
}

void set_search_collapse() {
  search_collapse_rule = get_collapse_rule();
  switch (search_collapse_rule) {
    case 0: search_collapse_test = keep_all_branches; break;
    case 1: search_collapse_test = keep_branches_max_length; break;
    case 2: search_collapse_test = keep_branches_amb; break;
    default: search_collapse_test = keep_branches_min_length; break;
  }
  size_work(static_cast<size_t>(node_slots > 0 ? node_slots : 0) + 2);
}


// ---- Canonical numbering ------------------------------------------------------

int canonical_renumber(int* tree, const int* keep) {
  const int T = packed_ntax, S = packed_nodes;
  size_work(static_cast<size_t>(S) + 2);
  int* map = new_numbers.data();
  int* out = renumbered.data();
  for (int i = T; i < S; ++i) map[i] = -1;
  map[T] = T;
  int low = T + 1, high = S - 1;
  out[0] = T;
  for (int k = 1; k < T; ++k) {
    int cur = k;
    int cur_new = k;
    for (;;) {
      int b = parent_of(tree, cur);
      if (map[b] >= 0) {
        out[cur_new] = map[b];
        break;
      }
      map[b] = keep[b] ? low++ : high--;
      out[cur_new] = map[b];
      cur = b;
      cur_new = map[b];
    }
  }
  // Nodes numbered from the top are the collapsed ones.
  for (int m = high + 1; m < S; ++m) out[m] = static_cast<int>(static_cast<uint32_t>(out[m]) | collapsed_bit);
  out[T] = S;
  for (int i = 0; i < S; ++i) tree[i] = out[i];
  const int j = low;
  uint32_t x = 0;
  for (int k = 1; k < j; ++k) {
    if (k == T) continue;
    x ^= static_cast<uint32_t>(nearest_kept_ancestor(tree, k));
  }
  tree_checksum = static_cast<uint32_t>(j) ^ x;
  return static_cast<int>(((x >> 8) ^ x) & 127u);
}

int same_tree_collapsed(const int* a, const int* b) {
  const int T = packed_ntax, S = packed_nodes;
  if (search_collapse_rule == 0) {
    for (int i = 1; i < S; ++i)
      if (a[i] != b[i]) return 0;
    return 1;
  }
  if (collapsed_reference) {
    const int L = collapsed_reference[T];
    for (int i = L - 1; i >= 1; --i) {
      if (i == T) continue;
      if (nearest_kept_ancestor(b, i) != collapsed_reference[i]) return 0;
    }
    return 1;
  }
  for (int i = 1; i < S; ++i) {
    if (i == T) continue;
    if (!is_collapsed(a[i])) {
      if (is_collapsed(b[i])) return 0;
      int pa = parent_of(a, i), pb = parent_of(b, i);
      if ((pa == T) != (pb == T)) return 0;
      if (pa != T && nearest_kept_ancestor(a, i) != nearest_kept_ancestor(b, i)) return 0;
    } else if (!is_collapsed(b[i])) {
      return 0;
    }
  }
  return 1;
}

void build_collapsed_reference(const int* tree, int* reference) {
  const int T = packed_ntax, S = packed_nodes;
  reference[0] = T;
  int highest = T;
  for (int i = 1; i < S; ++i) {
    if (i == T) continue;
    reference[i] = nearest_kept_ancestor(tree, i);
    if (!is_collapsed(tree[i])) highest = i;
  }
  reference[T] = highest + 1;
}

void clear_collapse_marks(int* tree) {
  for (int i = 0; i < packed_nodes; ++i) tree[i] &= entry_mask;
}

void copy_tree_vector(const int* from, int* to) {
  for (int i = 0; i < packed_nodes; ++i) to[i] = from[i];
}

// ---- Hash chains --------------------------------------------------------------

void clear_tree_hash() {
  if (!tree_hash_table) return;
  for (int i = 0; i < tree_hash_size; ++i) {
    tree_hash_table[i].next = nullptr;
    tree_hash_table[i].previous = nullptr;
  }
}

void rebuild_tree_hash() {
  clear_tree_hash();
  if (!tree_hash_table) return;
  for (int i = 0; i < ntrees; ++i) {
    TreeSlotRecord& r = tree_slot_records[i];
    if (r.hash >= static_cast<uint32_t>(tree_hash_size)) continue;
    TreeSlotRecord& head = tree_hash_table[r.hash];
    r.next = head.next;
    r.previous = &head;
    if (head.next) head.next->previous = &r;
    head.next = &r;
  }
}

// ---- Filters after a search -----------------------------------------------------

namespace {

// Moves the unmarked slots to the front in order (score, hash, checksum and
// vector); returns the number kept.
int compact_marked_slots() {
  int kept = 0;
  for (int i = 0; i < ntrees; ++i) {
    TreeSlotRecord& r = tree_slot_records[i];
    if (r.hash == 255) continue;
    if (kept != i) move_tree_slot(i, kept);
    ++kept;
  }
  return kept;
}

// subopt widened by 1e-6 while a filter runs, when scores are not integers.
struct SuboptWidening {
  bool on;
  explicit SuboptWidening(bool widen) : on(widen) {
    if (on) subopt += 1e-6;
  }
  ~SuboptWidening() {
    if (on) subopt -= 1e-6;
  }
  SuboptWidening(const SuboptWidening&) = delete;
  SuboptWidening& operator=(const SuboptWidening&) = delete;
};

}  // namespace

namespace {

// The filter after a search; with `bounded` off it drops only the second and
// later copies of a tree and keeps every score.
double filter_stored_trees(const char* label, bool bounded) {
  size_work(static_cast<size_t>(packed_nodes) + 2);
  double best = no_score;
  SuboptWidening widening((xkimp_on && kimp_on) || landmark_chars_used);
  // Fits of two trees of the same score can differ in the last bits of
  // their sums: such trees are kept together.
  const double slack = fractional_scores() ? 1e-8 : 0.0;
  char text[96];
  std::snprintf(text, sizeof text, "Checking %s trees...", label);
  const int n = ntrees;
  for (int i = 0; i < n; ++i) {
    progress_update(i, 2 * n, text);
    int* tree = tree_buffer[i];
    TreeSlotRecord& r = tree_slot_records[i];
    clear_collapse_marks(tree);
    double score = score_tree(tree, 1);
    r.score = score;
    if (!bounded || best + subopt + slack >= score) {
      score_tree(tree, 4);
      if (score < best) best = score;
      search_collapse_test(tree, node_keep_marks);
      r.hash = static_cast<uint32_t>(canonical_renumber(tree, node_keep_marks));
      r.checksum = tree_checksum;
    } else {
      r.hash = 255;
    }
  }
  if (bounded)
    for (int i = 0; i < n; ++i)
      if (tree_slot_records[i].score > best + subopt + slack) tree_slot_records[i].hash = 255;
  // Only trees of the same hash and checksum can be equal: each tree is
  // compared with the later trees of its kind alone (every later tree was
  // looked at, which grew with the square of the trees kept).
  std::unordered_map<uint64_t, std::vector<int>> kinds;
  for (int i = 0; i < n; ++i) {
    const TreeSlotRecord& r = tree_slot_records[i];
    if (r.hash != 255) kinds[(uint64_t{r.hash} << 32) | r.checksum].push_back(i);
  }
  int* reference = reference_store.data();
  for (int i = 0; i < n; ++i) {
    progress_update(n + i, 2 * n, text);
    TreeSlotRecord& r = tree_slot_records[i];
    if (r.hash == 255) continue;
    const std::vector<int>& kind = kinds[(uint64_t{r.hash} << 32) | r.checksum];
    const auto later = std::upper_bound(kind.begin(), kind.end(), i);
    if (later == kind.end()) continue;
    if (search_collapse_rule && n - 1 - i >= 10) {
      build_collapsed_reference(tree_buffer[i], reference);
      collapsed_reference = reference;
    }
    // Kept scores all stay: trees alike only when collapsed but of
    // different scores are two trees then.
    for (auto j = later; j != kind.end(); ++j)
      if (tree_slot_records[*j].hash != 255 && same_tree_collapsed(tree_buffer[i], tree_buffer[*j]) &&
          (bounded || search_collapse_rule < 3 || same_score(r.score, tree_slot_records[*j].score)))
        tree_slot_records[*j].hash = 255;
    collapsed_reference = nullptr;
  }
  drop_stored_trees_from(compact_marked_slots());
  rebuild_tree_hash();
  progress_end();
  last_search_best = best;
  return best;
}

}  // namespace

double filter_found_trees(const char* label) { return filter_stored_trees(label, true); }

double drop_duplicate_trees(const char* label) { return filter_stored_trees(label, false); }

void discard_trees_beyond_bound(double best) {
  size_work(static_cast<size_t>(packed_nodes) + 2);
  SuboptWidening widening((xkimp_on && kimp_on) || landmark_chars_used || cont_informative_count > 0);
  // Same fits summed in another order differ in their last bits.
  const double bound = best + subopt + (fractional_scores() ? 1e-8 : 0.0);
  bool note_due = false;
  if (auto_collapse_searches && search_collapse_rule == 3) {
    int* reference = reference_store.data();
    for (int h = tree_hash_size - 1; h >= 0; --h) {
      for (TreeSlotRecord* r = tree_hash_table[h].next; r; r = r->next) {
        if (r->hash == 255) continue;
        if (r->score > bound) {
          r->hash = 255;
          continue;
        }
        if (search_collapse_rule && ntrees > 1000 && r->next) {
          build_collapsed_reference(r->tree, reference);
          collapsed_reference = reference;
        }
        for (TreeSlotRecord* s = r->next; s; s = s->next) {
          if (s->hash == 255) continue;
          if (s->score > bound) {
            s->hash = 255;
            continue;
          }
          if (s->checksum != r->checksum || !same_tree_collapsed(r->tree, s->tree)) continue;
          if (same_score(s->score, r->score)) {
            // The keep hooks never store one tree twice; a second copy found
            // here is a fault of the search, not of the user's data: drop it
            // and say so rather than abandon the trees found.
            collapsed_reference = nullptr;
            warn_printf("Internal error: two times the same tree (duplicate discarded)");
          } else {
            note_due = true;
          }
          s->hash = 255;
        }
        collapsed_reference = nullptr;
      }
    }
  } else {
    for (int i = 0; i < ntrees; ++i)
      if (tree_slot_records[i].score > bound) tree_slot_records[i].hash = 255;
  }
  drop_stored_trees_from(compact_marked_slots());
  rebuild_tree_hash();
  if (note_due) {
    out_string("Note: some trees of different length are identical as collapsed. Discarded.");
    out_newline();
  }
}

void begin_tree_scoring() {
  check_start_trees();
  begin_scoring_stored_trees();
}

void begin_scoring_stored_trees() {
  rearrangement_counter = 0;
  accepted_moves = 0;
  fixed_wagner_count = 0;
  search_capacity = maxtrees;
  set_search_collapse();
  ensure_packed_data();
  // The approximate taxonomic outgroup is not wanted for unpacking here.
  int kept = taxonomic_outgroup_approx;
  taxonomic_outgroup_approx = 0;
  struct Restore {
    int value;
    ~Restore() { taxonomic_outgroup_approx = value; }
  } restore{kept};
  unpack_stored_trees();
}
