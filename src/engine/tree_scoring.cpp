// Scoring any tree character by character: the packed characters sixteen or
// eight at a time on the report packing, every other character through the
// routine of the current cell width.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "data/dataset.h"
#include "data/landmark_use.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "data/weighting_state.h"
#include "engine/char_scoring.h"
#include "engine/character_kinds.h"
#include "engine/optimisation.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "weights/implied_weights.h"
#include "weights/weighting_sets.h"

namespace {

constexpr uint32_t low_bits2 = 0x55555555u;
constexpr uint32_t high_bits2 = 0xAAAAAAAAu;
constexpr uint32_t low_bits4 = 0x77777777u;
constexpr uint32_t high_bits4 = 0x88888888u;

// Low bit of every 2-bit field that is empty.
inline uint32_t empty2(uint32_t v) { return ((v & low_bits2) | ((v & high_bits2) >> 1)) ^ low_bits2; }
// High bit of every 4-bit field that is empty.
inline uint32_t empty4(uint32_t v) { return ~(v | ((v & low_bits4) + low_bits4)) & high_bits4; }
inline uint32_t widen2(uint32_t e) { return e | (e << 1); }
inline uint32_t widen4(uint32_t e) { return e | (e - (e >> 3)); }

double table_fit(int c, int h) { return char_distortion(c, h); }

// A node of four or more children, one word: bit-sliced counters, word L
// of rp_counters holding the states that at least L children have. Per
// field, with m the largest count, the states held by m children win, every
// child without them adds a step (one call of the step counter per level
// the field lacks), and the near set holds the states of m - 1 children.
void packed_polytomy(int v, int word, bool four_bit) {
  uint32_t* at_least = rp_counters;
  at_least[0] = 0xFFFFFFFFu;
  int k = 0, top = 0;
  for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) {
    const uint32_t x = rp_rows[ch][word];
    ++k;
    at_least[k] = 0;
    for (int level = std::min(k, top + 1); level >= 1; --level) at_least[level] |= at_least[level - 1] & x;
    if (top < k && at_least[top + 1]) ++top;
  }
  uint32_t node = 0, near = 0, decided = 0;
  for (int level = k; level >= 1; --level) {
    const uint32_t present = at_least[level];
    const uint32_t lacking = four_bit ? empty4(present) : empty2(present);
    if (lacking) {
      if (four_bit)
        count_field_steps4(lacking, word);
      else
        count_field_steps2(lacking, word);
    }
    const uint32_t reached = ~(four_bit ? widen4(lacking) : widen2(lacking)) & ~decided;
    node |= present & reached;
    near |= at_least[level - 1] & reached;
    decided |= reached;
  }
  rp_rows[v][word] = node;
  rp_near_sets[v][word] = near;
}

void packed_downpass(const int* tree) {
  const int nint = tree_node_count(tree) - ntax;
  for (int i = nint - 1; i >= 0; --i) {
    const int v = node_list[i];
    const int k = child_counts[v];
    uint32_t* row = rp_rows[v];
    uint32_t* near = rp_near_sets[v];
    if (k <= 2) {
      const int a = first_child[v];
      const int b = next_sister[a] >= 0 ? next_sister[a] : a;
      const uint32_t* A = rp_rows[a];
      const uint32_t* B = rp_rows[b];
      for (int w = 0; w < rp_words2; ++w) {
        const uint32_t x = A[w] & B[w];
        const uint32_t e = empty2(x);
        if (e) count_field_steps2(e, w);
        near[w] = A[w] | B[w];
        row[w] = x | widen2(e);
      }
      for (int w = rp_words2; w < rp_words; ++w) {
        const uint32_t x = A[w] & B[w];
        const uint32_t e = empty4(x);
        if (e) count_field_steps4(e, w);
        const uint32_t E = widen4(e);
        near[w] = A[w] | B[w] | E;
        row[w] = x | ((A[w] | B[w]) & E);
      }
    } else if (k == 3) {
      const int a = first_child[v], b = next_sister[a], c = next_sister[b];
      const uint32_t* A = rp_rows[a];
      const uint32_t* B = rp_rows[b];
      const uint32_t* C = rp_rows[c];
      for (int w = 0; w < rp_words2; ++w) {
        const uint32_t x = A[w] & B[w] & C[w];
        const uint32_t e = empty2(x);
        const uint32_t d = (C[w] & (A[w] | B[w])) | (A[w] & B[w]);
        if (e) count_field_steps2(e, w);
        near[w] = d | (widen2(e) & (A[w] | B[w] | C[w]));
        row[w] = x | (widen2(e) & d);
      }
      for (int w = rp_words2; w < rp_words; ++w) {
        const uint32_t x = A[w] & B[w] & C[w];
        const uint32_t d = (C[w] & (A[w] | B[w])) | (A[w] & B[w]);
        const uint32_t e1 = empty4(x), e2 = empty4(d);
        if (e1) count_field_steps4(e1, w);
        if (e2) count_field_steps4(e2, w);
        const uint32_t E1 = widen4(e1), E2 = widen4(e2), u = A[w] | B[w] | C[w];
        row[w] = x | (d & E1) | (E2 & u);
        near[w] = d | (E1 & u) | E2;
      }
    } else {
      for (int w = 0; w < rp_words; ++w) packed_polytomy(v, w, w >= rp_words2);
    }
  }
}

double packed_fits() {
  double total = 0.0;
  for (int slot = rp_nfields - 1; slot >= 0; --slot) {
    const bool two_bit = slot < 16 * rp_words2;
    if (two_bit ? slot >= rp_nfields2 : slot >= rp_nfields_used) continue;
    const int c = rp_field_char[slot];
    CharRecord& r = char_records[c];
    int h;
    if (two_bit) {
      const int floor = seclevel > 0 && !r.additive ? r.min_steps : 1;
      h = rp_field_steps[slot] + r.internal_steps - floor;
    } else {
      h = rp_field_steps[slot] + r.internal_steps - r.min_steps;
    }
    if (h < 0) h = 0;
    const double f = table_fit(c, h);
    if (two_bit)
      r.fit += f;
    else
      r.fit = f;
  }
  for (int c = 0; c < nchar; ++c)
    if (char_packed[c]) total += char_records[c].weight * char_records[c].fit;
  return total;
}

void start_scoring(const int* tree) {
  // Callers prepare first; a caller that forgot gets the data built here
  // rather than a walk over missing rows.
  if (!opt_lock || !char_packed) prepare_optimization();
  if (!char_packed) err_abort("No data file has been read!");
  if (kimp_on || landmark_chars_used) require_trees_match_taxa(tree);
  if (!score_char_slot) select_width_routines();
  complex_score = 0.0;
  complex_kind.clear_scored_flags();
  outgroup_row = matrix_rows[outgroup];
  build_node_lists(node_list, tree);
}

}  // namespace

void count_field_steps2(uint32_t mask, int word) {
  for (uint32_t m = mask; m; m &= m - 1) ++rp_field_steps[16 * word + std::countr_zero(m) / 2];
}

void count_field_steps4(uint32_t mask, int word) {
  const int base = 16 * rp_words2 + 8 * (word - rp_words2);
  for (uint32_t m = mask; m; m &= m - 1) ++rp_field_steps[base + std::countr_zero(m) / 4];
}

double score_tree_by_chars(const int* tree) {
  start_scoring(tree);
  double weighted = 0.0;
  for (int c = 0; c < nchar; ++c) {
    CharRecord& r = char_records[c];
    if (char_packed[c] || (!r.active && skip_inactive_once)) {
      r.steps = 0;
      r.fit = 0.0;
      continue;
    }
    const double value = score_char_slot(tree, c);
    weighted += value;
    // A complex is scored once, as a whole, by its first member.
    if (!kimp_on && complex_kind.scored_as_member(c)) complex_score += value;
  }
  skip_inactive_once = 0;
  for (int s = 0; s < rp_nfields; ++s) rp_field_steps[s] = 0;
  if (rp_words > 0) packed_downpass(tree);
  // The steps of packed characters are theirs under implied weighting too:
  // reweighting from a tree reads them.
  for (int s = 0; s < rp_nfields; ++s) char_records[rp_field_char[s]].steps += rp_field_steps[s];

  if (kimp_on) return weighted + packed_fits() + score_weighting_sets();

  int64_t total = 0;
  double sum = 0.0;
  for (int c = nchar - 1; c >= 0; --c) {
    CharRecord& r = char_records[c];
    if (r.is_continuous) {
      r.fit = r.continuous_score;
      if (r.active) sum += r.weight * r.continuous_score;
    } else if (r.char_type == type_landmark) {
      r.fit = r.continuous_score;
      if (r.active) sum += r.continuous_score;
    } else if (complex_kind.scored_as_member(c)) {
      // Counted in complex_score; the steps are the member's own share.
      r.fit = r.steps;
    } else {
      r.fit = r.steps;
      if (r.active) total += static_cast<int64_t>(r.weight) * r.steps;
    }
  }
  double result = static_cast<double>(total);
  if (continuous_count > 0 || landmark_chars_used || ncomplexes > 0) result += sum + complex_score;
  return result;
}

void score_chars(const int* tree) {
  start_scoring(tree);
  for (int c = 0; c < nchar; ++c) score_char_slot(tree, c);
}

void reconstruct_chars(const int* tree) {
  if (!reconstruct_char_slot) select_width_routines();
  build_node_lists(node_list, tree);
  for (int c = 0; c < nchar; ++c) reconstruct_char_slot(tree, c);
}

void uppass_all(const int* tree) {
  if (aw_on && kimp_on) return;
  if (!reconstruct_char_slot) select_width_routines();
  const int nint = build_node_lists(node_list, tree);
  for (int c = 0; c < nchar; ++c)
    if (!char_packed[c]) reconstruct_char_slot(tree, c);
  for (int i = 1; i < nint; ++i) {
    const int v = node_list[i];
    const uint32_t* P = rp_rows[tree[v]];
    uint32_t* N = rp_rows[v];
    const uint32_t* U = rp_near_sets[v];
    for (int w = 0; w < rp_words; ++w) {
      const uint32_t lost = ~N[w] & P[w];
      const uint32_t M = w < rp_words2 ? widen2(empty2(lost) ^ low_bits2) : widen4(empty4(lost) ^ high_bits4);
      N[w] = (P[w] & ~M) | ((N[w] | (P[w] & U[w])) & M);
    }
  }
}

double char_weighted_score(CharRecord& r) {
  const int c = static_cast<int>(&r - char_records);
  const int h = r.steps + r.internal_steps - r.min_steps;
  const bool in_complex = ncomplexes > 0 && char_complex && char_complex[c] >= 0;
  const bool extended = xkimp_on && kimp_on;
  // Members of weighting sets get their share when their sets are scored.
  if (extended && in_active_set(c)) {
    r.fit = 0.0;
    return 0.0;
  }
  if ((max_links == 0 || !in_complex || h < 1) && r.min_steps == r.max_steps && !r.is_continuous) return 0.0;
  const bool sankoff = r.sankoff && r.cost_matrix;
  double d;
  if (r.is_continuous) {
    d = seclevel > 0 ? r.continuous_score - r.cont_min_steps + r.internal_steps * 0.001
                     : r.internal_steps + r.continuous_score - r.cont_min_steps;
  } else {
    d = h;
  }
  if (d < 0) d = 0;
  if (extended && is_constant_weight(c)) {
    // Every step of a constant-weight character costs the same.
    r.fit = d * constant_step_cost;
  } else if (!r.is_continuous && (!sankoff || r.costs_form_tree)) {
    r.fit = table_fit(c, h < 0 ? 0 : h);
  } else {
    if (!r.is_continuous) d /= static_cast<double>(r.smallest_cost > 0 ? r.smallest_cost : 1);
    const bool own = extended && individual_concavities && char_concavity && char_concavity[c] > 0;
    const double k = own ? char_concavity[c] : kval;
    r.fit = (1 + k) / (1 + kval) * d / (k + d);
  }
  return r.weight * r.fit;
}
