// Relative fit differences of moves: how much better and how much worse the
// characters fit when a clipped clade is joined to a candidate branch
// instead of the branch it was clipped from. Both trees share everything but
// that join, so each character's difference is the difference of its two
// join costs (fit increases under implied weighting). The reference join is
// recorded once per clip; each candidate then visits only the packed words
// where its own join adds steps, and a step that the reference join also
// took cancels out.
//
// With B the amount by which characters fit better on the candidate tree and
// W the amount by which they fit worse, the result is (W - B) / W when W > B,
// -(B - W) / B when B > W, and 0 when they are equal.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/collapse.h"
#include "engine/search_engine.h"
#include "interp/errors.h"
#include "search/search_state.h"

namespace {

// Storage of the reference data; sized on the first clip of a packing and
// reused after that.
std::vector<int> char_costs_store;
std::vector<int> cont_dists_store;
std::vector<double> char_fits_store;
std::vector<double> cont_fits_store;
// Per packed word, the marks of the fields where the reference join adds a
// step (the same test as the joins), so that a candidate's steps are split
// into shared and new ones a word at a time.
std::vector<uint32_t> reference_marks;
// Equal weights: the reference cost exactly, the discrete part and the
// continuous part (weight x thousandths) apart.
int64_t reference_discrete = 0;
int64_t reference_thousandths = 0;
// A reference join was recorded for the current packing.
bool reference_recorded = false;

// Nothing is recorded or compared unless a relative limit may be in force
// or relative Bremer supports are being found.
inline bool relative_fits_wanted() { return rsubopt < 1.0 || swap_collapse_mode >= 2; }

void size_reference_data() {
  const size_t slots = static_cast<size_t>(packed_slot_count);
  const size_t conts = static_cast<size_t>(cont_informative_count);
  if (char_costs_store.size() != slots) {
    char_costs_store.assign(slots, 0);
    char_fits_store.assign(slots, 0.0);
  }
  if (cont_dists_store.size() != conts) {
    cont_dists_store.assign(conts, 0);
    cont_fits_store.assign(conts, 0.0);
  }
  reference_marks.assign(static_cast<size_t>(end_8bit_words), 0u);
  reference_char_costs = char_costs_store.data();
  reference_char_fits = char_fits_store.data();
  reference_cont_dists = cont_dists_store.data();
  reference_cont_fits = cont_fits_store.data();
  reference_recorded = true;
}

// A candidate compared with no reference join of this packing would give a
// meaningless value: the caller must record the reference first.
void require_reference() {
  if (!reference_recorded) err_printf("Ooops! sorry internal error: relative fit difference without a reference join");
}

// log2 of the field width of a packed kind, and its first slot.
template <int Kind>
constexpr int field_shift = Kind == kind_2bit ? 1 : (Kind == kind_4bit ? 2 : 3);
template <int Kind>
inline int first_slot() {
  if constexpr (Kind == kind_2bit) return 0;
  else if constexpr (Kind == kind_4bit) return 16 * end_2bit_words;
  else return 16 * end_2bit_words + 8 * (end_4bit_words - end_2bit_words);
}
template <int Kind>
inline int first_word() {
  if constexpr (Kind == kind_2bit) return 0;
  else if constexpr (Kind == kind_4bit) return end_2bit_words;
  else return end_4bit_words;
}
template <int Kind>
inline int end_word() {
  if constexpr (Kind == kind_2bit) return end_2bit_words;
  else if constexpr (Kind == kind_4bit) return end_4bit_words;
  else return end_8bit_words;
}

// Calls f(word, marks, slot of the word's first field) for every packed
// word of one kind in which the clade's words and the branch words share
// no state in some field.
template <int Kind, class F>
inline void for_packed_steps(const uint32_t* clade, const uint32_t* branch, F&& f) {
  constexpr int per_word = 32 >> field_shift<Kind>;
  const int begin = first_word<Kind>(), base = first_slot<Kind>();
  for_words_with_empty_fields(clade, branch, nullptr, Kind, begin, end_word<Kind>(), [&](int i, uint32_t e) {
    f(i, e, base + per_word * (i - begin));
    return true;
  });
}

// Calls g(slot) for every field marked in e, the word's first field at base.
template <int Kind, class G>
inline void for_marked_fields(uint32_t e, int base, G&& g) {
  while (e) {
    g(base + (std::countr_zero(e) >> field_shift<Kind>));
    e &= e - 1;
  }
}

// Calls f(slot) for every 16- and 32-bit character whose clade and target
// sets share no state.
template <class F>
inline void for_wide_steps(const CladeSets& from, const uint32_t* target, F&& f) {
  const int discrete = count_16bit + count_32bit;
  for (int i = 0; i < discrete; ++i) {
    const WideField w = i < count_16bit ? wide16_field(i) : wide32_field(i - count_16bit);
    if (!(field_of(from.words, w) & field_of(target, w))) f(w.slot);
  }
}

// The weight a packed word's fields carry when every field of the word
// weighs the same (unit or word weights); 0 when the fields' own weights
// must be read.
inline int common_word_weight(int word) {
  if (unit_weights) return 1;
  return field_weights ? 0 : word_weights[word];
}

// The result from the two amounts. Amounts summed from fits of different
// orders carry rounding noise: within `noise` of zero, or of each other,
// they count as zero or as equal, so that a candidate that changes nothing
// gives 0 and not a sign of the noise.
double fit_difference_result(double better, double worse, double noise) {
  if (std::fabs(better) <= noise) better = 0.0;
  if (std::fabs(worse) <= noise) worse = 0.0;
  if (std::fabs(worse - better) <= noise) return 0.0;
  if (worse > better) return (worse - better) / worse;
  return -(better - worse) / better;
}

// The bound that a relative limit puts on the candidates' joins: one whose
// join adds more than reference / (1 - rsubopt) has a relative fit
// difference above rsubopt (its worse amount is at most its join, its
// better amount at most the reference).
void lower_join_bound(double limit) {
  if (!(rsubopt > 0.0 && rsubopt < 1.0)) return;
  if (limit < join_bound) join_bound = limit;
}

}  // namespace

void forget_reference_move() { reference_recorded = false; }

// ---- Equal weights -------------------------------------------------------------

void set_reference_move(int clade, int target) {
  if (!relative_fits_wanted()) return;
  join_within_bound = 0;
  size_reference_data();
  const uint32_t* words = join_clade_words;
  const uint32_t* branch = node_sets[target].branch;
  std::fill(char_costs_store.begin(), char_costs_store.end(), 0);
  int64_t total = 0;
  auto packed = [&](auto kind) {
    constexpr int Kind = decltype(kind)::value;
    for_packed_steps<Kind>(words, branch, [&](int i, uint32_t e, int base) {
      reference_marks[static_cast<size_t>(i)] = e;
      const int weight = common_word_weight(i);
      if (weight) total += static_cast<int64_t>(weight) * std::popcount(e);
      for_marked_fields<Kind>(e, base, [&](int slot) {
        reference_char_costs[slot] = 1;
        if (!weight) total += packed_char_records[slot].weight;
      });
    });
  };
  packed(std::integral_constant<int, kind_2bit>{});
  packed(std::integral_constant<int, kind_4bit>{});
  packed(std::integral_constant<int, kind_8bit>{});
  reference_rooted_cost = 0.0;
  int64_t thousandths = 0;
  if (wide_char_count) {
    const CladeSets from = clade_sets(clade, swapping_flag != 0);
    for_wide_steps(from, branch, [&](int slot) {
      reference_char_costs[slot] = 1;
      total += packed_char_records[slot].weight;
    });
    const int sankoffs = wide_sankoff_count();
    for (int u = 0; u < sankoffs; ++u) {
      int slot;
      const int32_t c = sankoff_join_cost<false>(u, from, target, target, &slot);
      const PackedCharRecord& r = packed_char_records[slot];
      reference_char_costs[slot] = c;
      const int64_t cost = static_cast<int64_t>(c) * r.weight;
      total += cost;
      if (r.asymmetric) reference_rooted_cost += static_cast<double>(cost);
    }
    const int32_t* ranges = cont_ranges ? cont_ranges[target].branch : nullptr;
    for (int i = 0; i < cont_informative_count; ++i) {
      const int64_t d = cont_distance(from.ranges[i], ranges[i]);
      reference_cont_dists[i] = static_cast<int>(d);
      thousandths += d * cont_records[i].weight;
    }
  }
  reference_discrete = total;
  reference_thousandths = thousandths;
  reference_cost = static_cast<double>(total) + 0.001 * static_cast<double>(thousandths);
  // Integer costs are compared with the truncated bound; continuous steps
  // get the allowance the swappers give them.
  const double limit = reference_cost / (1.0 - rsubopt);
  lower_join_bound(cont_informative_count ? limit + 0.999 : std::trunc(limit));
}

double relative_fit_difference(int clade, int target) {
  if (!relative_fits_wanted()) return 0.0;
  join_within_bound = 0;
  if (subopt == 0.0) return 0.0;
  require_reference();
  const uint32_t* words = join_clade_words;
  const uint32_t* branch = node_sets[target].branch;
  // Steps the reference join took and the candidate takes too are common to
  // both trees: they leave the better amount, which starts as the whole
  // reference. Steps the candidate alone takes are worse.
  int64_t better = reference_discrete, worse = 0;
  auto packed = [&](auto kind) {
    constexpr int Kind = decltype(kind)::value;
    for_packed_steps<Kind>(words, branch, [&](int i, uint32_t e, int base) {
      const uint32_t shared = e & reference_marks[static_cast<size_t>(i)];
      const uint32_t fresh = e ^ shared;
      if (const int weight = common_word_weight(i)) {
        better -= static_cast<int64_t>(weight) * std::popcount(shared);
        worse += static_cast<int64_t>(weight) * std::popcount(fresh);
        return;
      }
      for_marked_fields<Kind>(shared, base, [&](int slot) { better -= packed_char_records[slot].weight; });
      for_marked_fields<Kind>(fresh, base, [&](int slot) { worse += packed_char_records[slot].weight; });
    });
  };
  packed(std::integral_constant<int, kind_2bit>{});
  packed(std::integral_constant<int, kind_4bit>{});
  packed(std::integral_constant<int, kind_8bit>{});
  int64_t better_thousandths = reference_thousandths, worse_thousandths = 0;
  if (wide_char_count) {
    const CladeSets from = clade_sets(clade, swapping_flag != 0);
    for_wide_steps(from, branch, [&](int slot) {
      const int weight = packed_char_records[slot].weight;
      if (reference_char_costs[slot]) better -= weight;
      else worse += weight;
    });
    // A Sankoff character's reference cost r leaves the better amount and
    // the difference to the candidate's cost c goes to the side it falls on.
    // A candidate that costs nothing keeps r as the improvement.
    const int sankoffs = wide_sankoff_count();
    for (int u = 0; u < sankoffs; ++u) {
      int slot;
      const int64_t c = sankoff_join_cost<false>(u, from, target, target, &slot);
      const int64_t r = reference_char_costs[slot];
      if (c == 0 && r >= 0) continue;
      const int64_t weight = packed_char_records[slot].weight;
      better -= weight * r;
      if (c > r) worse += weight * (c - r);
      else better += weight * (r - c);
    }
    const int32_t* ranges = cont_ranges ? cont_ranges[target].branch : nullptr;
    for (int i = 0; i < cont_informative_count; ++i) {
      const int64_t d = cont_distance(from.ranges[i], ranges[i]);
      const int64_t r = reference_cont_dists[i];
      const int64_t weight = cont_records[i].weight;
      better_thousandths -= weight * r;
      if (d > r) worse_thousandths += weight * (d - r);
      else better_thousandths += weight * (r - d);
    }
  }
  // Exact amounts: in thousandths when continuous characters take part.
  if (cont_informative_count) {
    better = better * 1000 + better_thousandths;
    worse = worse * 1000 + worse_thousandths;
  }
  return fit_difference_result(static_cast<double>(better), static_cast<double>(worse), 0.0);
}

// ---- Implied weighting ---------------------------------------------------------

// A character's fit changes by its fit increase at its current steps, the
// steps of the clipped tree and the clade (the swappers leave those while a
// clade is clipped).
void iw_set_reference_move(int clade, int target) {
  if (!relative_fits_wanted()) return;
  join_within_bound = 0;
  size_reference_data();
  const uint32_t* words = join_clade_words;
  const uint32_t* branch = node_sets[target].branch;
  std::fill(char_costs_store.begin(), char_costs_store.end(), 0);
  const double* increments = fit_increments;
  double total = 0.0;
  auto step = [&](int slot) {
    const PackedCharRecord& r = packed_char_records[slot];
    reference_char_costs[slot] = 1;
    const double fit = r.weight * increments[r.current_steps];
    reference_char_fits[slot] = fit;
    total += fit;
  };
  auto packed = [&](auto kind) {
    constexpr int Kind = decltype(kind)::value;
    for_packed_steps<Kind>(words, branch, [&](int i, uint32_t e, int base) {
      reference_marks[static_cast<size_t>(i)] = e;
      for_marked_fields<Kind>(e, base, step);
    });
  };
  packed(std::integral_constant<int, kind_2bit>{});
  packed(std::integral_constant<int, kind_4bit>{});
  packed(std::integral_constant<int, kind_8bit>{});
  reference_rooted_cost = 0.0;
  if (wide_char_count) {
    const CladeSets from = clade_sets(clade, swapping_flag != 0);
    for_wide_steps(from, branch, step);
    const int sankoffs = wide_sankoff_count();
    for (int u = 0; u < sankoffs; ++u) {
      int slot;
      const int32_t c = sankoff_join_cost<false>(u, from, target, target, &slot);
      const PackedCharRecord& r = packed_char_records[slot];
      reference_char_costs[slot] = c;
      double fit = 0.0;
      if (c) {
        const double unit = sankoff_unit(r);
        const double s = r.current_steps;
        fit = r.weight * (implied_curve((s + c) / unit) - implied_curve(s / unit));
      }
      reference_char_fits[slot] = fit;
      total += fit;
      if (r.asymmetric) reference_rooted_cost += fit;
    }
    const int32_t* ranges = cont_ranges ? cont_ranges[target].branch : nullptr;
    for (int i = 0; i < cont_informative_count; ++i) {
      const int64_t d = cont_distance(from.ranges[i], ranges[i]);
      reference_cont_dists[i] = static_cast<int>(d);
      double fit = 0.0;
      if (d) {
        const ContRecord& r = cont_records[i];
        const double t = r.current_steps;
        fit = r.weight * (implied_curve(0.001 * (t + d)) - implied_curve(0.001 * t));
      }
      reference_cont_fits[i] = fit;
      total += fit;
    }
  }
  reference_cost = total;
  lower_join_bound(reference_cost / (1.0 - rsubopt) + 0.001);
}

double iw_relative_fit_difference(int clade, int target) {
  if (!relative_fits_wanted()) return 0.0;
  join_within_bound = 0;
  if (subopt == 0.0) return 0.0;
  require_reference();
  const uint32_t* words = join_clade_words;
  const uint32_t* branch = node_sets[target].branch;
  const double* increments = fit_increments;
  double better = reference_cost, worse = 0.0;
  // A step both joins take leaves the better amount; one the candidate
  // alone takes adds its fit increase to the worse amount.
  auto step = [&](int slot, bool shared) {
    if (shared) {
      better -= reference_char_fits[slot];
    } else {
      const PackedCharRecord& r = packed_char_records[slot];
      worse += r.weight * increments[r.current_steps];
    }
  };
  auto packed = [&](auto kind) {
    constexpr int Kind = decltype(kind)::value;
    for_packed_steps<Kind>(words, branch, [&](int i, uint32_t e, int base) {
      const uint32_t shared = e & reference_marks[static_cast<size_t>(i)];
      for_marked_fields<Kind>(shared, base, [&](int slot) { step(slot, true); });
      for_marked_fields<Kind>(e ^ shared, base, [&](int slot) { step(slot, false); });
    });
  };
  packed(std::integral_constant<int, kind_2bit>{});
  packed(std::integral_constant<int, kind_4bit>{});
  packed(std::integral_constant<int, kind_8bit>{});
  if (wide_char_count) {
    const CladeSets from = clade_sets(clade, swapping_flag != 0);
    for_wide_steps(from, branch, [&](int slot) { step(slot, reference_char_costs[slot] != 0); });
    // The fit of a Sankoff character on the reference tree (its steps with
    // the reference join) against the candidate tree: the reference fit
    // increase leaves the better amount, the difference goes to its side.
    const int sankoffs = wide_sankoff_count();
    for (int u = 0; u < sankoffs; ++u) {
      int slot;
      const int32_t c = sankoff_join_cost<false>(u, from, target, target, &slot);
      const int32_t r = reference_char_costs[slot];
      // A candidate that costs nothing keeps the reference increase as the
      // improvement.
      if (c == 0 && r >= 0) continue;
      better -= reference_char_fits[slot];
      if (c == r) continue;
      const PackedCharRecord& rec = packed_char_records[slot];
      const double unit = sankoff_unit(rec);
      const double s = rec.current_steps;
      const double f0 = implied_curve((s + r) / unit), f1 = implied_curve((s + c) / unit);
      if (f1 > f0) worse += rec.weight * (f1 - f0);
      else better += rec.weight * (f0 - f1);
    }
    const int32_t* ranges = cont_ranges ? cont_ranges[target].branch : nullptr;
    for (int i = 0; i < cont_informative_count; ++i) {
      const int64_t d = cont_distance(from.ranges[i], ranges[i]);
      if (!d) continue;
      const int64_t r = reference_cont_dists[i];
      const ContRecord& rec = cont_records[i];
      if (r) better -= reference_cont_fits[i];
      const double t = rec.current_steps;
      const double f0 = implied_curve(0.001 * (t + r)), f1 = implied_curve(0.001 * (t + d));
      if (f1 > f0) worse += rec.weight * (f1 - f0);
      else better += rec.weight * (f0 - f1);
    }
  }
  // The reference total less its shared parts keeps the rounding of both
  // sums: noise far below the fit of any step.
  const double noise = 1e-11 * std::max(1.0, reference_cost + worse);
  return fit_difference_result(better, worse, noise);
}
