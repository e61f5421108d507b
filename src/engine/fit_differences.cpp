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

#include "data/search_settings.h"
#include "engine/collapse.h"
#include "engine/implied_fields.h"
#include "engine/search_engine.h"
#include "interp/errors.h"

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

// The first slot of a packed kind.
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
    // A candidate that costs nothing keeps r as the improvement. A rooting
    // that changes the clade's length adds that change to c.
    const int sankoffs = wide_sankoff_count();
    for (int u = 0; u < sankoffs; ++u) {
      int slot;
      int64_t c = sankoff_join_cost<false>(u, from, target, target, &slot);
      if (rooting_steps_now) c += rooting_steps_now[u];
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
    // A rooting that changes the clade's length by d holds the steps of the
    // parts plus d in the records: the candidate's steps are those plus c,
    // the reference's the steps without d plus r.
    const int sankoffs = wide_sankoff_count();
    for (int u = 0; u < sankoffs; ++u) {
      int slot;
      const int32_t c = sankoff_join_cost<false>(u, from, target, target, &slot);
      const int32_t r = reference_char_costs[slot];
      const int32_t d = rooting_steps_now ? rooting_steps_now[u] : 0;
      // A candidate that costs nothing keeps the reference increase as the
      // improvement.
      if (c + d == 0 && r >= 0) continue;
      better -= reference_char_fits[slot];
      if (c == r && d == 0) continue;
      const PackedCharRecord& rec = packed_char_records[slot];
      const double unit = sankoff_unit(rec);
      const double s = rec.current_steps - d;
      const double f0 = implied_curve((s + r) / unit), f1 = implied_curve((s + d + c) / unit);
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

// ---- Extended implied weighting ------------------------------------------------

namespace {

// The reference join under extended implied weighting: its fit increase
// from the characters weighted by themselves or of constant weight, and, per
// member of a weighting set, its share of its set's fit on the reference
// tree. A candidate's members are counted in the per-slot scratch, which it
// clears again.
double reference_own_part = 0.0;
std::vector<int> member_slots;
std::vector<int> member_conts;
std::vector<double> member_shares;       // per field slot
std::vector<double> member_cont_shares;  // per continuous character
std::vector<int> candidate_steps;        // per field slot
std::vector<int> candidate_dists;        // per continuous character
std::vector<double> candidate_homoplasy;  // per set

inline double share_of(double h, double fit, double total) { return total > 0 ? h * fit / total : 0.0; }

// Each set's homoplasy with the steps of one join (per slot and continuous
// character), its fit, and each member's share of it. Calls
// share(slot or -1 - continuous index, share).
template <class S>
void member_shares_for(const int* steps, const int* dists, S&& share) {
  const size_t sets = static_cast<size_t>(active_set_count);
  candidate_homoplasy.assign(sets, 0.0);
  for (size_t a = 0; a < sets; ++a) candidate_homoplasy[a] = weighting_sets[a].homoplasy;
  for (int slot : member_slots) {
    const PackedCharRecord& r = packed_char_records[slot];
    candidate_homoplasy[static_cast<size_t>(r.set_code & set_code_number_mask)] +=
        static_cast<double>(steps[slot]) * r.weight;
  }
  for (int i : member_conts) {
    const ContRecord& r = cont_records[i];
    candidate_homoplasy[static_cast<size_t>(r.set_code & set_code_number_mask)] += 0.001 * dists[i] * r.weight;
  }
  std::vector<double> fits(sets);
  for (size_t a = 0; a < sets; ++a) fits[a] = set_fit_of(weighting_sets[a], candidate_homoplasy[a]);
  for (int slot : member_slots) {
    const PackedCharRecord& r = packed_char_records[slot];
    const size_t a = static_cast<size_t>(r.set_code & set_code_number_mask);
    const double h = member_homoplasy(r, slot) + static_cast<double>(steps[slot]) * r.weight;
    share(slot, share_of(h, fits[a], candidate_homoplasy[a]));
  }
  for (int i : member_conts) {
    const ContRecord& r = cont_records[i];
    const size_t a = static_cast<size_t>(r.set_code & set_code_number_mask);
    const double h = member_homoplasy(r) + 0.001 * dists[i] * r.weight;
    share(-1 - i, share_of(h, fits[a], candidate_homoplasy[a]));
  }
}

}  // namespace

void extended_set_reference_move(int clade, int target) {
  if (!relative_fits_wanted()) return;
  join_within_bound = 0;
  size_reference_data();
  const uint32_t* words = join_clade_words;
  const uint32_t* branch = node_sets[target].branch;
  std::fill(char_costs_store.begin(), char_costs_store.end(), 0);
  std::fill(char_fits_store.begin(), char_fits_store.end(), 0.0);
  std::fill(cont_dists_store.begin(), cont_dists_store.end(), 0);
  std::fill(cont_fits_store.begin(), cont_fits_store.end(), 0.0);
  double own = 0.0;
  auto step = [&](int slot) {
    const PackedCharRecord& r = packed_char_records[slot];
    reference_char_costs[slot] = 1;
    if (member_code(r.set_code)) return;
    const double fit = own_step_increase(r);
    reference_char_fits[slot] = fit;
    own += fit;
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
      if (!c || member_code(r.set_code)) continue;
      const double fit = own_sankoff_increase(r, c);
      reference_char_fits[slot] = fit;
      own += fit;
      if (r.asymmetric) reference_rooted_cost += fit;
    }
    const int32_t* ranges = cont_ranges ? cont_ranges[target].branch : nullptr;
    for (int i = 0; i < cont_informative_count; ++i) {
      const int64_t d = cont_distance(from.ranges[i], ranges[i]);
      reference_cont_dists[i] = static_cast<int>(d);
      if (!d || member_code(cont_records[i].set_code)) continue;
      const double fit = own_cont_increase(cont_records[i], static_cast<double>(d));
      reference_cont_fits[i] = fit;
      own += fit;
    }
  }
  reference_own_part = own;
  reference_cost = own;
  // The members' shares of their sets on the reference tree, and the sets'
  // part of the reference join.
  member_slots.clear();
  member_conts.clear();
  if (active_set_count) {
    for (int s = 0; s < packed_slot_count; ++s)
      if (packed_char_records[s].min_steps && member_code(packed_char_records[s].set_code)) member_slots.push_back(s);
    for (int i = 0; i < cont_informative_count; ++i)
      if (member_code(cont_records[i].set_code)) member_conts.push_back(i);
    member_shares.assign(static_cast<size_t>(packed_slot_count), 0.0);
    member_cont_shares.assign(static_cast<size_t>(cont_informative_count), 0.0);
    candidate_steps.assign(static_cast<size_t>(packed_slot_count), 0);
    candidate_dists.assign(static_cast<size_t>(cont_informative_count), 0);
    member_shares_for(reference_char_costs, reference_cont_dists, [](int slot, double share) {
      if (slot >= 0) member_shares[static_cast<size_t>(slot)] = share;
      else member_cont_shares[static_cast<size_t>(-1 - slot)] = share;
    });
    double shares = 0.0;
    for (int a = 0; a < active_set_count; ++a) {
      const double fit = set_fit_of(weighting_sets[a], candidate_homoplasy[static_cast<size_t>(a)]);
      reference_cost += fit - set_fit_of(weighting_sets[a], weighting_sets[a].homoplasy);
      shares += fit;
    }
    // A candidate's better amount is no longer bounded by the reference
    // join: the members' shares of the reference tree may all fall. With W
    // - B the candidate's join less the reference's and B at most the own
    // part plus every share, a join beyond this bound has a relative fit
    // difference above rsubopt.
    if (rsubopt > 0.0 && rsubopt < 1.0)
      lower_join_bound(reference_cost + rsubopt / (1.0 - rsubopt) * (reference_own_part + shares) + 0.001);
    return;
  }
  lower_join_bound(reference_cost / (1.0 - rsubopt) + 0.001);
}

double extended_relative_fit_difference(int clade, int target) {
  if (!relative_fits_wanted()) return 0.0;
  join_within_bound = 0;
  if (subopt == 0.0) return 0.0;
  require_reference();
  const uint32_t* words = join_clade_words;
  const uint32_t* branch = node_sets[target].branch;
  double better = reference_own_part, worse = 0.0;
  const bool sets = active_set_count != 0;
  // Steps of set members are counted for their sets; a step of any other
  // character that both joins take leaves the better amount, one that the
  // candidate alone takes is worse.
  auto step = [&](int slot, bool shared) {
    const PackedCharRecord& r = packed_char_records[slot];
    if (member_code(r.set_code)) candidate_steps[static_cast<size_t>(slot)] = 1;
    else if (shared) better -= reference_char_fits[slot];
    else worse += own_step_increase(r);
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
    const int sankoffs = wide_sankoff_count();
    for (int u = 0; u < sankoffs; ++u) {
      int slot;
      const int32_t c = sankoff_join_cost<false>(u, from, target, target, &slot);
      const PackedCharRecord& rec = packed_char_records[slot];
      if (member_code(rec.set_code)) {
        candidate_steps[static_cast<size_t>(slot)] = c;
        continue;
      }
      const int32_t r = reference_char_costs[slot];
      const int32_t d = rooting_steps_now ? rooting_steps_now[u] : 0;
      // A candidate that costs nothing keeps the reference increase as the
      // improvement.
      if (c + d == 0) continue;
      better -= reference_char_fits[slot];
      if (c == r && d == 0) continue;
      // A rooting that changes the clade's length by d: the records hold the
      // steps of the parts plus d (set members see it in their sets).
      const double change = own_sankoff_increase(rec, c) - own_sankoff_increase(rec, r - d);
      if (change > 0) worse += change;
      else better -= change;
    }
    const int32_t* ranges = cont_ranges ? cont_ranges[target].branch : nullptr;
    for (int i = 0; i < cont_informative_count; ++i) {
      const int64_t d = cont_distance(from.ranges[i], ranges[i]);
      const ContRecord& rec = cont_records[i];
      if (member_code(rec.set_code)) {
        candidate_dists[static_cast<size_t>(i)] = static_cast<int>(d);
        continue;
      }
      if (!d) continue;
      const int64_t r = reference_cont_dists[i];
      if (r) better -= reference_cont_fits[i];
      const double change =
          own_cont_increase(rec, static_cast<double>(d)) - own_cont_increase(rec, static_cast<double>(r));
      if (change > 0) worse += change;
      else better -= change;
    }
  }
  // Each member's share of its set on the candidate tree against its share
  // on the reference tree.
  if (sets) {
    member_shares_for(candidate_steps.data(), candidate_dists.data(), [&](int slot, double share) {
      const double old = slot >= 0 ? member_shares[static_cast<size_t>(slot)]
                                   : member_cont_shares[static_cast<size_t>(-1 - slot)];
      if (std::fabs(share - old) <= 1e-12) return;
      if (share > old) worse += share - old;
      else better += old - share;
    });
    for (int slot : member_slots) candidate_steps[static_cast<size_t>(slot)] = 0;
    for (int i : member_conts) candidate_dists[static_cast<size_t>(i)] = 0;
  }
  const double noise = 1e-11 * std::max(1.0, reference_cost + worse);
  return fit_difference_result(better, worse, noise);
}
