// Join costs and fits under extended implied weighting. A character is
// weighted by itself (its own concavity under individual concavities), is
// of constant weight (every step costs constant_step_cost), or belongs to a
// weighting set whose fit is a function of the summed homoplasy of all its
// members. Each set's homoplasy on the tree whose steps the records hold is
// kept with the steps (iw_add_packed_steps adds to it, the full scores and
// the swappers' step bookkeeping recount it); a join accumulates the change
// of a set's fit on working copies that the evaluation stamp makes valid for
// one evaluation at a time, so that several members gaining steps in one
// join are priced together.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "engine/implied_fields.h"
#include "engine/search_engine.h"
#include "interp/arena.h"
#include "weights/implied_weights.h"
#include "weights/weighting_sets.h"

namespace {

// A new evaluation: every set's working values become stale.
inline void next_evaluation() {
  if (++set_stamp >= set_stamp_limit) {
    for (int s = 0; s < active_set_count; ++s) weighting_sets[s].stamp = 0;
    set_stamp = 1;
  }
}

// The set's working values, brought up to date on the first touch of an
// evaluation.
inline WeightingSet& touch_set(int code) {
  WeightingSet& w = weighting_sets[code & set_code_number_mask];
  if (w.stamp != set_stamp) {
    w.stamp = set_stamp;
    w.working_homoplasy = w.homoplasy;
    w.working_fit = set_fit_of(w, w.homoplasy);
  }
  return w;
}

// Adds homoplasy to the member's set in this evaluation; returns the change
// of the set's fit.
inline double add_to_set(int code, double amount) {
  WeightingSet& w = touch_set(code);
  w.working_homoplasy += amount;
  const double f = set_fit_of(w, w.working_homoplasy);
  const double change = f - w.working_fit;
  w.working_fit = f;
  return change;
}

// The summed fits of every set at the homoplasy of the records' tree.
double committed_set_fits() {
  double total = 0.0;
  for (int s = 0; s < active_set_count; ++s) total += set_fit_of(weighting_sets[s], weighting_sets[s].homoplasy);
  return total;
}

// The packed part of a join: stops when the sum reaches the bound, as the
// implied-weighting join does.
void extended_packed_join(const uint32_t* clade, const uint32_t* a, const uint32_t* b) {
  join_within_bound = 0;
  if (active_set_count) next_evaluation();
  const double bound = join_bound;
  double sum = 0.0;
  const bool within = for_all_empty_fields(clade, a, b, [&](const PackedCharRecord& r) {
    const int code = r.set_code;
    if (code == 0) sum += r.weight * r.own_increments[r.current_steps];
    else if (!member_code(code)) sum += r.weight * constant_increment(r.current_steps);
    else sum += add_to_set(code, r.weight);
    return sum < bound;
  });
  if (!within) return;
  join_result = sum;
  join_within_bound = 1;
}

// The fit increase of a wide discrete character gaining a step.
inline double wide_step_increase(const PackedCharRecord& r) {
  if (member_code(r.set_code)) return add_to_set(r.set_code, r.weight);
  return own_step_increase(r);
}

// A Sankoff character gaining a join cost o.
inline double sankoff_increase(const PackedCharRecord& r, double o) {
  if (member_code(r.set_code)) return add_to_set(r.set_code, r.weight * o);
  return own_sankoff_increase(r, o);
}

// A continuous character gaining d thousandths.
inline double cont_increase(const ContRecord& r, double d) {
  if (member_code(r.set_code)) return add_to_set(r.set_code, 0.001 * r.weight * d);
  return own_cont_increase(r, d);
}

// The wide part of a join, from the packed part's join_result and in the
// same evaluation; stops when the sum exceeds the bound. The cluster modes
// (1, 2) read a cluster's union words and count the 16- and 32-bit
// characters only, as the other wide joins do.
template <bool Union>
void extended_wide_join(int clade, int a, int b, int mode) {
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
    sum += wide_step_increase(packed_char_records[f.slot]);
    if (sum > bound) return;
  }
  const int sankoffs = clusters ? 0 : wide_sankoff_count();
  for (int u = 0; u < sankoffs; ++u) {
    int slot;
    const int32_t o = sankoff_join_cost<Union>(u, from, a, b, &slot);
    if (!o) continue;
    sum += sankoff_increase(packed_char_records[slot], o);
    if (sum > bound) return;
  }
  if (cont_informative_count && !clusters) {
    const int32_t* c = from.ranges;
    const int32_t* xr = cont_ranges[a].branch;
    const int32_t* yr = cont_ranges[b].branch;
    for (int i = 0; i < cont_informative_count; ++i) {
      int64_t d = cont_distance(c[i], xr[i]);
      if constexpr (Union) {
        if (d) d = std::min(d, cont_distance(c[i], yr[i]));
      }
      if (!d) continue;
      sum += cont_increase(cont_records[i], static_cast<double>(d));
    }
    if (sum > bound) return;
  }
  join_result = sum;
  join_within_bound = 1;
}

// The fit of every packed field of one kind range on the joined tree (a
// field takes a step where clade AND branch is empty); set members give the
// change of their set's fit.
template <int Kind>
double packed_join_fits(const uint32_t* clade, const uint32_t* branch, int begin, int end) {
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
      const int code = r.set_code;
      if (code == 0) total += r.weight * r.own_values[r.current_steps + step];
      else if (!member_code(code)) total += r.weight * constant_fit(r.current_steps + step);
      else if (step) total += add_to_set(code, r.weight);
    }
  }
  return total;
}

// The fit of the characters weighted by themselves or of constant weight at
// their current steps, outside the packed kinds. Constant weights count
// linearly, as the joins add to them: the steps of a clipped tree's parts
// may fall below a character's minimum, and the join's steps bring it back.
double wide_fits_now() {
  double total = 0.0;
  for (int s = first_16bit_slot; s < packed_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    if (!r.min_steps || member_code(r.set_code)) continue;
    if (s < discrete_slot_count) {
      total += r.set_code == 0 ? r.weight * r.own_values[r.current_steps] : r.weight * constant_fit(r.current_steps);
    } else if (constant_code(r.set_code)) {
      total += r.weight * r.current_steps * constant_step_cost;
    } else {
      const double unit = r.set_code > 0 ? r.set_code : 1;
      total += r.weight * own_curve(r, r.current_steps / unit);
    }
  }
  for (int i = 0; i < cont_informative_count; ++i) {
    const ContRecord& r = cont_records[i];
    if (member_code(r.set_code)) continue;
    const double h = 0.001 * r.current_steps;
    if (constant_code(r.set_code)) {
      total += r.weight * h * constant_step_cost;
    } else {
      total += r.weight * own_curve(r, h);
    }
  }
  return total;
}

// Fit tables of a concavity of its own, shared by the characters that have
// the same concavity: the fit by current steps and its increments.
struct OwnTables {
  double concavity;
  const double* values;
  const double* increments;
};

OwnTables own_tables(double concavity) {
  const int size = fit_table_size;
  double* values = ram_new_zero<double>(static_cast<size_t>(size));
  double* increments = ram_new_zero<double>(static_cast<size_t>(size));
  const double ratio = (1 + concavity) / (1 + kval);
  // Under a user function the character's shift stretches it (the first
  // step costs as much as under the common function).
  const double shift = kval / concavity;
  std::vector<double> curve(static_cast<size_t>(size) + 2, 0.0);
  for (int h = 1; h < static_cast<int>(curve.size()); ++h)
    curve[static_cast<size_t>(h)] = user_wt_function ? shifted_user_cost(h, shift) : ratio * h / (h + concavity);
  for (int s = 0; s < size; ++s) {
    const int h = s - fit_table_offset;
    values[s] = h > 0 ? curve[static_cast<size_t>(h)] : 0.0;
  }
  for (int s = 0; s < size; ++s) {
    const int h = s + 1 - fit_table_offset;
    increments[s] = (h > 0 ? curve[static_cast<size_t>(h)] : 0.0) - values[s];
  }
  return {concavity, values, increments};
}

// The sector of the search keeps the outside homoplasy of the enclosing
// level here while it runs.
struct SavedSectorSets {
  std::vector<double> reduced;
  int use_reduced = 0;
};
std::vector<SavedSectorSets> sector_set_stack;

}  // namespace

void setup_extended_packing() {
  build_weighting_table(0);
  prepare_weighting_sets();
  sets_use_reduced_base = 0;
  set_stamp = 0;
  sector_set_stack.clear();
  std::vector<OwnTables> tables;
  auto concavity_of = [](int c) {
    const double k = char_concavity && char_concavity[c] > 0 ? char_concavity[c] : kval;
    return individual_concavities ? k : kval;
  };
  auto code_of = [](int c, int own) {
    if (is_constant_weight(c)) return set_code_constant;
    if (in_active_set(c)) return set_code_member_base + char_active_set[c];
    return own;
  };
  std::vector<char> packed(static_cast<size_t>(nchar) + 1, 0);
  for (int s = 0; s < packed_slot_count; ++s) {
    PackedCharRecord& r = packed_char_records[s];
    const int c = r.character;
    if (c < 0) continue;
    packed[static_cast<size_t>(c)] = 1;
    r.set_code = code_of(c, r.set_code);
    r.concavity = concavity_of(c);
    r.concavity_ratio = (1 + r.concavity) / (1 + kval);
    r.own_values = fit_values;
    r.own_increments = fit_increments;
    if (s < discrete_slot_count && r.set_code == 0 && individual_concavities && r.concavity != kval) {
      auto found = std::find_if(tables.begin(), tables.end(),
                                [&](const OwnTables& t) { return t.concavity == r.concavity; });
      if (found == tables.end()) {
        tables.push_back(own_tables(r.concavity));
        found = tables.end() - 1;
      }
      r.own_values = found->values;
      r.own_increments = found->increments;
    }
  }
  for (int i = 0; i < cont_informative_count; ++i) {
    ContRecord& r = cont_records[i];
    const int c = r.character;
    if (c < 0) continue;
    packed[static_cast<size_t>(c)] = 1;
    r.set_code = code_of(c, 0);
    r.concavity = concavity_of(c);
    r.concavity_ratio = (1 + r.concavity) / (1 + kval);
  }
  // Members left out of the packing cannot change length: their internal
  // steps are homoplasy on every tree.
  for (int c = 0; c < nchar; ++c) {
    if (!in_active_set(c) || packed[static_cast<size_t>(c)]) continue;
    const CharRecord& r = char_records[c];
    WeightingSet& w = weighting_sets[char_active_set[c]];
    w.base_homoplasy += static_cast<double>(r.weight) * std::max(0, r.internal_steps);
  }
  for (int a = 0; a < active_set_count; ++a) {
    weighting_sets[a].base_homoplasy_reduced = weighting_sets[a].base_homoplasy;
    weighting_sets[a].homoplasy = weighting_sets[a].base_homoplasy;
  }
}

void refresh_set_homoplasy() {
  if (!active_set_count || !weighting_sets) return;
  for (int a = 0; a < active_set_count; ++a) {
    WeightingSet& w = weighting_sets[a];
    w.homoplasy = sets_use_reduced_base ? w.base_homoplasy_reduced : w.base_homoplasy;
    w.stamp = 0;
  }
  for (int s = 0; s < packed_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    if (!r.min_steps || !member_code(r.set_code)) continue;
    add_set_homoplasy(r.set_code, member_homoplasy(r, s));
  }
  for (int i = 0; i < cont_informative_count; ++i) {
    const ContRecord& r = cont_records[i];
    if (member_code(r.set_code)) add_set_homoplasy(r.set_code, member_homoplasy(r));
  }
}

double extended_total_fit() {
  refresh_set_homoplasy();
  double total = 0.0;
  for (int s = 0; s < discrete_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    if (!r.min_steps || member_code(r.set_code)) continue;
    total += r.set_code == 0 ? r.weight * r.own_values[r.current_steps] : r.weight * constant_fit(r.current_steps);
  }
  for (int s = discrete_slot_count; s < packed_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    if (!r.min_steps || member_code(r.set_code)) continue;
    if (constant_code(r.set_code)) {
      if (r.current_steps > 0) total += r.weight * r.current_steps * constant_step_cost;
    } else {
      const double unit = r.set_code > 0 ? r.set_code : 1;
      total += r.weight * own_curve(r, r.current_steps / unit);
    }
  }
  for (int i = 0; i < cont_informative_count; ++i) {
    const ContRecord& r = cont_records[i];
    if (member_code(r.set_code)) continue;
    const double h = 0.001 * r.current_steps;
    if (constant_code(r.set_code)) {
      if (h > 0) total += r.weight * h * constant_step_cost;
    } else {
      total += r.weight * own_curve(r, h);
    }
  }
  for (int a = 0; a < active_set_count; ++a) {
    WeightingSet& w = weighting_sets[a];
    w.fit = set_fit_of(w, w.homoplasy);
    total += w.fit;
  }
  return total;
}

void extended_join_cost() { extended_packed_join(join_clade_words, join_branch_words, join_branch_words); }

void extended_join_cost_union(const uint32_t* clade, const uint32_t* a, const uint32_t* b) {
  extended_packed_join(clade, a, b);
}

void extended_wide_join_cost(int clade, int target, int mode) {
  extended_wide_join<false>(clade, target, target, mode);
}

void extended_wide_join_cost_union(int clade, int a, int b) { extended_wide_join<true>(clade, a, b, 0); }

double extended_join_fit(int clade, int target) {
  if (active_set_count) next_evaluation();
  const bool swapping = swapping_flag != 0;
  const NodeSetRecord& c = node_sets[clade];
  const uint32_t* words = swapping ? c.branch : c.down;
  const uint32_t* branch = node_sets[target].branch;
  double total = packed_join_fits<kind_2bit>(words, branch, 0, end_2bit_words) +
                 packed_join_fits<kind_4bit>(words, branch, end_2bit_words, end_4bit_words) +
                 packed_join_fits<kind_8bit>(words, branch, end_4bit_words, end_8bit_words);
  if (wide_char_count) {
    total += wide_fits_now();
    for_wide_join_steps(
        clade_sets(clade, swapping), target, [&](const PackedCharRecord& r) { total += wide_step_increase(r); },
        [&](const PackedCharRecord& r, int32_t o) { total += sankoff_increase(r, o); },
        [&](const ContRecord& r, int64_t d) { total += cont_increase(r, static_cast<double>(d)); });
  }
  // The sets' fits on the clipped tree; the join's changes are in total.
  return total + committed_set_fits();
}

std::vector<double> sets_outside_sector(const std::vector<char>& entered) {
  std::vector<double> outside(static_cast<size_t>(active_set_count), 0.0);
  if (!(kimp_on && xkimp_on) || !active_set_count) return outside;
  refresh_set_homoplasy();
  for (int a = 0; a < active_set_count; ++a) outside[static_cast<size_t>(a)] = weighting_sets[a].homoplasy;
  // The sector's own fields start from their steps on the whole tree: they
  // leave the outside part.
  for (int s = 0; s < packed_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    if (!r.min_steps || !member_code(r.set_code) || !entered[static_cast<size_t>(s)]) continue;
    outside[static_cast<size_t>(r.set_code & set_code_number_mask)] -= member_homoplasy(r, s);
  }
  for (int i = 0; i < cont_informative_count; ++i) {
    const ContRecord& r = cont_records[i];
    if (member_code(r.set_code))
      outside[static_cast<size_t>(r.set_code & set_code_number_mask)] -= member_homoplasy(r);
  }
  return outside;
}

void enter_sector_sets(const std::vector<double>& outside) {
  if (!(kimp_on && xkimp_on) || !active_set_count) return;
  SavedSectorSets saved;
  saved.use_reduced = sets_use_reduced_base;
  for (int a = 0; a < active_set_count; ++a) saved.reduced.push_back(weighting_sets[a].base_homoplasy_reduced);
  sector_set_stack.push_back(saved);
  for (int a = 0; a < active_set_count; ++a)
    weighting_sets[a].base_homoplasy_reduced = outside[static_cast<size_t>(a)];
  sets_use_reduced_base = 1;
}

void leave_sector_sets() {
  if (sector_set_stack.empty()) return;
  const SavedSectorSets& saved = sector_set_stack.back();
  for (int a = 0; a < active_set_count && static_cast<size_t>(a) < saved.reduced.size(); ++a)
    weighting_sets[a].base_homoplasy_reduced = saved.reduced[static_cast<size_t>(a)];
  sets_use_reduced_base = saved.use_reduced;
  sector_set_stack.pop_back();
}
