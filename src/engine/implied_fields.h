// Walks over the fields of a join that the implied-weighting families share:
// the empty fields of the packed words, and the wide characters that a join
// gives steps. Only the engine's join files include this.
#pragma once
#include <bit>
#include <cstdint>

#include "engine/search_engine.h"
#include "weights/implied_weights.h"

// log2 of the field width, and the bit of a field that carries its mark.
template <int Kind>
constexpr int field_shift = Kind == kind_2bit ? 1 : (Kind == kind_4bit ? 2 : 3);
template <int Kind>
constexpr int mark_bit = Kind == kind_2bit ? 0 : (Kind == kind_4bit ? 3 : 7);

inline int first_slot_of_kind(int kind) {
  if (kind == kind_2bit) return 0;
  if (kind == kind_4bit) return 16 * end_2bit_words;
  return 16 * end_2bit_words + 8 * (end_4bit_words - end_2bit_words);
}

// Calls f(record) for every empty field of clade AND (a OR b) (b may be
// null or equal a) over one kind range, in word and field order; stops when
// f returns false and then returns false.
template <int Kind, class F>
[[gnu::always_inline]] inline bool for_empty_fields(const uint32_t* clade, const uint32_t* a, const uint32_t* b,
                                                    int begin, int end, F&& f) {
  constexpr int shift = field_shift<Kind>;
  constexpr int per_word = 32 >> shift;
  PackedCharRecord* records = packed_char_records + first_slot_of_kind(Kind);
  return for_words_with_empty_fields(clade, a, b == a ? nullptr : b, Kind, begin, end, [&](int i, uint32_t e) {
    PackedCharRecord* word_records = records + per_word * (i - begin);
    do {
      if (!f(word_records[std::countr_zero(e) >> shift])) return false;
      e &= e - 1;
    } while (e);
    return true;
  });
}

template <class F>
[[gnu::always_inline]] inline bool for_all_empty_fields(const uint32_t* clade, const uint32_t* a, const uint32_t* b,
                                                        F&& f) {
  return for_empty_fields<kind_2bit>(clade, a, b, 0, end_2bit_words, f) &&
         for_empty_fields<kind_4bit>(clade, a, b, end_2bit_words, end_4bit_words, f) &&
         for_empty_fields<kind_8bit>(clade, a, b, end_4bit_words, end_8bit_words, f);
}

// Steps of every wide character that the join of the clade to the target
// takes (clade seen through `from`): calls wide_step(record) for the 16/32-
// bit characters, sankoff_step(record, cost) and cont_step(record,
// distance) for the characters that take any.
template <class W, class S, class C>
void for_wide_join_steps(const CladeSets& from, int target, W&& wide_step, S&& sankoff_step, C&& cont_step) {
  const uint32_t* x = node_sets[target].branch;
  const int discrete = count_16bit + count_32bit;
  for (int i = 0; i < discrete; ++i) {
    const WideField f = i < count_16bit ? wide16_field(i) : wide32_field(i - count_16bit);
    if (!(field_of(from.words, f) & field_of(x, f))) wide_step(packed_char_records[f.slot]);
  }
  const int sankoffs = wide_sankoff_count();
  for (int u = 0; u < sankoffs; ++u) {
    int slot;
    const int32_t o = sankoff_join_cost<false>(u, from, target, target, &slot);
    if (o) sankoff_step(packed_char_records[slot], o);
  }
  if (cont_informative_count) {
    const int32_t* xr = cont_ranges[target].branch;
    for (int i = 0; i < cont_informative_count; ++i) {
      const int64_t d = cont_distance(from.ranges[i], xr[i]);
      if (d) cont_step(cont_records[i], d);
    }
  }
}


// ---- Extended implied weighting: the classes of a character ----------------

inline bool member_code(int code) { return code >= set_code_member_flag; }
inline bool constant_code(int code) { return code >= set_code_constant_base && code < set_code_member_flag; }

// The fit of h extra steps of a Sankoff or continuous character weighted by
// itself: h / (h + k), under its own concavity when characters carry their
// own (scaled so that the first step costs as under kval).
template <class Record>
inline double own_curve(const Record& r, double h) {
  if (h <= 0) return 0.0;
  if (individual_concavities) return r.concavity_ratio * h / (h + r.concavity);
  return h / (h + kval);
}

// Constant weight: the fit of a discrete field at its current steps and
// the increase of one more step.
inline double constant_fit(int steps) {
  const int extra = steps - fit_table_offset;
  return extra > 0 ? extra * constant_step_cost : 0.0;
}
inline double constant_increment(int steps) { return steps >= fit_table_offset ? constant_step_cost : 0.0; }

// The fit increase of a character that is not a set member when the join
// gives it a step (discrete), a cost o (Sankoff) or d thousandths
// (continuous).
inline double own_step_increase(const PackedCharRecord& r) {
  if (r.set_code == 0) return r.weight * r.own_increments[r.current_steps];
  return r.weight * constant_increment(r.current_steps);
}
inline double own_sankoff_increase(const PackedCharRecord& r, double o) {
  if (constant_code(r.set_code)) return r.weight * o * constant_step_cost;
  const double unit = r.set_code > 0 ? r.set_code : 1;
  const double t = r.current_steps;
  return r.weight * (own_curve(r, (t + o) / unit) - own_curve(r, t / unit));
}
inline double own_cont_increase(const ContRecord& r, double d) {
  if (constant_code(r.set_code)) return 0.001 * r.weight * d * constant_step_cost;
  const double now = r.current_steps;
  return r.weight * (own_curve(r, 0.001 * (now + d)) - own_curve(r, 0.001 * now));
}
// A set member's extra steps on the records' tree, weighted.
inline double member_homoplasy(const PackedCharRecord& r, int slot) {
  const int extra = slot < discrete_slot_count ? r.current_steps - fit_table_offset : r.current_steps;
  return static_cast<double>(extra) * r.weight;
}
inline double member_homoplasy(const ContRecord& r) { return 0.001 * r.current_steps * r.weight; }

