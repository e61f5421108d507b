// Join fits under implied weighting: the fit tables indexed by a
// character's current steps, the joins that sum fit increments with an early
// stop at the bound, the bookkeeping of current steps around clips and
// joins, and the fit of a tree from the current steps.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "data/weighting_state.h"
#include "engine/implied_fields.h"
#include "engine/search_engine.h"
#include "interp/arena.h"
#include "weights/implied_weights.h"

namespace {

// The table size of the last full packing; recursive sector searches keep it.
int kept_fit_table_size = 0;

double table_curve(int h) {
  if (h <= 0) return 0.0;
  return user_wt_function ? user_cost(h) : h / (kval + h);
}

// The packed part of an implied-weighting join: stops when the sum reaches
// the bound (greater than or equal).
void iw_packed_join(const uint32_t* clade, const uint32_t* a, const uint32_t* b) {
  join_within_bound = 0;
  const double bound = join_bound;
  const double* increments = fit_increments;
  double sum = 0.0;
  const bool within = for_all_empty_fields(clade, a, b, [&](const PackedCharRecord& r) {
    sum += r.weight * increments[r.current_steps];
    return sum < bound;
  });
  if (!within) return;
  join_result = sum;
  join_within_bound = 1;
}

// The wide part of an implied-weighting join, from the packed part's
// join_result; stops when the sum exceeds the bound (strictly). In the
// cluster modes (1: the clade is a node cluster, 2: both sides are) a
// cluster side is its union words and only the 16- and 32-bit characters
// count, as in wide_join_cost.
template <bool Union>
void iw_wide_join(int clade, int a, int b, int mode) {
  join_within_bound = 0;
  const double bound = join_bound;
  const bool clusters = mode != 0;
  CladeSets from{};
  if (clusters) from.words = cluster_union_words(clade);
  else from = clade_sets(clade, swapping_flag != 0);
  const uint32_t* x = mode == 2 ? cluster_union_words(a) : node_sets[a].branch;
  const uint32_t* y = Union ? node_sets[b].branch : x;
  double sum = join_result;
  const int discrete = count_16bit + count_32bit;
  for (int i = 0; i < discrete; ++i) {
    const WideField f = i < count_16bit ? wide16_field(i) : wide32_field(i - count_16bit);
    uint32_t target = field_of(x, f);
    if constexpr (Union) target |= field_of(y, f);
    if (field_of(from.words, f) & target) continue;
    const PackedCharRecord& r = packed_char_records[f.slot];
    sum += r.weight * fit_increments[r.current_steps];
    if (sum > bound) return;
  }
  const int sankoffs = clusters ? 0 : wide_sankoff_count();
  for (int u = 0; u < sankoffs; ++u) {
    int slot;
    const int32_t o = sankoff_join_cost<Union>(u, from, a, b, &slot);
    if (!o) continue;
    const PackedCharRecord& r = packed_char_records[slot];
    const double unit = sankoff_unit(r);
    const double t = r.current_steps;
    sum += r.weight * (implied_curve((t + o) / unit) - implied_curve(t / unit));
    if (sum > bound) return;
  }
  if (cont_informative_count && !clusters) {
    // The continuous part measures from the clade's ranges of the same view.
    const int32_t* c = from.ranges;
    const int32_t* xr = cont_ranges[a].branch;
    const int32_t* yr = cont_ranges[b].branch;
    for (int i = 0; i < cont_informative_count; ++i) {
      int64_t d = cont_distance(c[i], xr[i]);
      if constexpr (Union) {
        if (d) d = std::min(d, cont_distance(c[i], yr[i]));
      }
      if (!d) continue;
      const ContRecord& r = cont_records[i];
      const double now = r.current_steps;
      sum += r.weight * (implied_curve(0.001 * (now + d)) - implied_curve(0.001 * now));
    }
    // One test after all continuous characters, so that a join reported
    // within the bound never costs more than the bound.
    if (sum > bound) return;
  }
  join_result = sum;
  join_within_bound = 1;
}

// Per field of one word, whether it is empty: the mark bit of field j.
template <int Kind>
double packed_fit_range(const uint32_t* clade, const uint32_t* branch, int begin, int end) {
  constexpr int shift = field_shift<Kind>;
  constexpr int per_word = 32 >> shift;
  const PackedCharRecord* records = packed_char_records + first_slot_of_kind(Kind);
  double total = 0.0;
  for (int i = begin; i < end; ++i, records += per_word) {
    const uint32_t e = empty_field_marks<Kind>(clade[i] & branch[i]);
    for (int j = 0; j < per_word; ++j) {
      const PackedCharRecord& r = records[j];
      if (!r.min_steps) continue;
      const int step = static_cast<int>((e >> ((j << shift) + mark_bit<Kind>)) & 1u);
      total += r.weight * fit_values[r.current_steps + step];
    }
  }
  return total;
}

}  // namespace

double implied_curve(double h) { return h <= 0 ? 0.0 : h / (kval + h); }

// ---- Fit tables -------------------------------------------------------------

void alloc_fit_tables() {
  int offset = 0;
  int spread = 0;
  for (int s = 0; s < discrete_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    offset = std::max(offset, r.min_steps);
    spread = std::max(spread, r.internal_steps - r.min_steps);
  }
  fit_table_offset = offset;
  // Room for every character's steps on any tree of the packed taxa: the
  // links' own size and the size kept for sectors are taken only when they
  // are not smaller.
  int size = spread + offset + packed_ntax + 1;
  if (max_links != 0) size = std::max(size, 2 * packed_ntax);
  if (seclevel != 0 && kept_fit_table_size > 0) size = std::max(size, kept_fit_table_size);
  else kept_fit_table_size = size;
  size = std::max(size, offset + 2);
  fit_table_size = size;
  fit_values = ram_new<double>(static_cast<size_t>(size));
  fit_increments = ram_new<double>(static_cast<size_t>(size));
  for (int s = 0; s < size; ++s) fit_values[s] = table_curve(s - offset);
  for (int s = 0; s + 1 < size; ++s) fit_increments[s] = fit_values[s + 1] - fit_values[s];
  fit_increments[size - 1] = table_curve(size - offset) - fit_values[size - 1];
}

void reset_step_max() { fit_table_offset = 0; }

void reduce_min_steps(int c, int kind, uint32_t removed_states, int multiplier) {
  const CharRecord& r = char_records[c];
  const bool additive = is_sankoff_char(r) ? (kind <= kind_32bit && r.costs_form_tree) : r.additive != 0;
  int value;
  if (additive) value = 1;
  else if (seclevel != 0) value = r.min_steps;
  else if (kind == kind_2bit) value = multiplier ? r.min_steps / multiplier : 1;
  else value = multiplier ? r.min_steps / multiplier : r.min_steps;
  if (removed_states) {
    for (int t = 0; t < packed_ntax; ++t) {
      const uint32_t cell = get_cell(packed_to_full ? packed_to_full[t] : t, c);
      if (cell && !cell_is_missing(cell) && !(cell & ~removed_states)) --value;
    }
  }
  fit_table_offset = std::max(fit_table_offset, value);
}

int running_step_max() { return fit_table_offset; }

// ---- Joins --------------------------------------------------------------------

void iw_join_cost() { iw_packed_join(join_clade_words, join_branch_words, join_branch_words); }

void iw_join_cost_union(const uint32_t* clade, const uint32_t* a, const uint32_t* b) { iw_packed_join(clade, a, b); }

void iw_wide_join_cost(int clade, int target, int mode) { iw_wide_join<false>(clade, target, target, mode); }

void iw_wide_join_cost_union(int clade, int a, int b) { iw_wide_join<true>(clade, a, b, 0); }

void iw_join_fit_packed() {
  double sum = 0.0;
  for_all_empty_fields(join_clade_words, join_branch_words, join_branch_words, [&](const PackedCharRecord& r) {
    sum += r.weight * fit_increments[r.current_steps - 1];
    return true;
  });
  join_result = sum;
}

double iw_remove_wide_steps(int clade, int target) {
  double removed = 0.0;
  for_wide_join_steps(
      clade_sets(clade, add_steps_from_branch != 0), target,
      [&](PackedCharRecord& r) {
        --r.current_steps;
        removed += r.weight * fit_increments[r.current_steps];
      },
      [&](PackedCharRecord& r, int32_t o) {
        const double unit = sankoff_unit(r);
        const double t = r.current_steps;
        removed += r.weight * (implied_curve(t / unit) - implied_curve((t - o) / unit));
        r.current_steps -= o;
      },
      [&](ContRecord& r, int64_t d) {
        const double now = r.current_steps;
        removed += r.weight * (implied_curve(0.001 * now) - implied_curve(0.001 * (now - d)));
        r.current_steps -= static_cast<int>(d);
      });
  join_result += removed;
  return join_result;
}

void iw_add_packed_steps(int clade, int target) {
  const CladeSets from = clade_sets(clade, add_steps_from_branch != 0);
  const uint32_t* branch = node_sets[target].branch;
  // Members of weighting sets add their steps to their set's homoplasy.
  for_all_empty_fields(from.words, branch, branch, [](PackedCharRecord& r) {
    ++r.current_steps;
    if (r.set_code >= set_code_member_flag) add_set_homoplasy(r.set_code, r.weight);
    return true;
  });
  if (!wide_char_count) return;
  for_wide_join_steps(
      from, target,
      [](PackedCharRecord& r) {
        ++r.current_steps;
        if (r.set_code >= set_code_member_flag) add_set_homoplasy(r.set_code, r.weight);
      },
      [](PackedCharRecord& r, int32_t o) {
        r.current_steps += o;
        if (r.set_code >= set_code_member_flag) add_set_homoplasy(r.set_code, static_cast<double>(r.weight) * o);
      },
      [](ContRecord& r, int64_t d) {
        r.current_steps += static_cast<int>(d);
        if (r.set_code >= set_code_member_flag)
          add_set_homoplasy(r.set_code, 0.001 * static_cast<double>(r.weight * d));
      });
}

double iw_join_fit(int clade, int target) {
  const bool swapping = swapping_flag != 0;
  const NodeSetRecord& c = node_sets[clade];
  const uint32_t* words = swapping ? c.branch : c.down;
  const uint32_t* branch = node_sets[target].branch;
  double total = packed_fit_range<kind_2bit>(words, branch, 0, end_2bit_words) +
                 packed_fit_range<kind_4bit>(words, branch, end_2bit_words, end_4bit_words) +
                 packed_fit_range<kind_8bit>(words, branch, end_4bit_words, end_8bit_words);
  if (!wide_char_count) return total;
  // Every wide character at its current steps, then the change of those
  // that the join gives steps.
  for (int s = first_16bit_slot; s < packed_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    if (!r.min_steps) continue;
    if (s < discrete_slot_count) total += r.weight * fit_values[r.current_steps];
    else total += r.weight * implied_curve(r.current_steps / sankoff_unit(r));
  }
  for (int i = 0; i < cont_informative_count; ++i)
    total += cont_records[i].weight * implied_curve(0.001 * cont_records[i].current_steps);
  for_wide_join_steps(
      clade_sets(clade, swapping), target,
      [&](const PackedCharRecord& r) {
        total += r.weight * (fit_values[r.current_steps + 1] - fit_values[r.current_steps]);
      },
      [&](const PackedCharRecord& r, int32_t o) {
        const double unit = sankoff_unit(r);
        const double t = r.current_steps;
        total += r.weight * (implied_curve((t + o) / unit) - implied_curve(t / unit));
      },
      [&](const ContRecord& r, int64_t d) {
        const double now = r.current_steps;
        total += r.weight * (implied_curve(0.001 * (now + d)) - implied_curve(0.001 * now));
      });
  return total;
}

double sum_implied_fits() {
  if (kimp_on && xkimp_on) return extended_total_fit();
  double total = 0.0;
  const double* values = fit_values;
  for (int s = 0; s < discrete_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    if (r.min_steps) total += r.weight * values[r.current_steps];
  }
  for (int s = discrete_slot_count; s < packed_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    if (r.min_steps) total += r.weight * implied_curve(r.current_steps / sankoff_unit(r));
  }
  for (int i = 0; i < cont_informative_count; ++i)
    total += cont_records[i].weight * implied_curve(0.001 * cont_records[i].current_steps);
  return total;
}
