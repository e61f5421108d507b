/*
 * Turns the step counters left by the engine into one implied-weighting total, in a single pass
 * over the packed, Sankoff and continuous records. With xkimp_on unset, each record adds its
 * weighted fit directly. Otherwise set members add only homoplasy to their set, and the sets' fits
 * join the total after the last record, so the reset, the pass and the final sum must keep that
 * order.
 */
#include "search/implied_totals.h"

#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "weights/implied_weights.h"
#include "weights/weights_hooks.h"

namespace {

// Rises from 0 towards 1 with diminishing cost per step: with k = 3, h = 3 gives 0.5 and h = 9
// gives 0.75.
inline double curve(double h, double k) { return h / (h + k); }

inline bool set_member(int code) { return code >= set_code_member_flag; }

inline void add_to_set(int code, double amount) {
  // The mask strips the flag bits: 0x30000002 gives set 2.
  const int s = code & set_code_number_mask;
  if (set_working_homoplasy && s < active_weighting_sets) set_working_homoplasy[s] += amount;
}

// Plain implied weighting: the fit table for packed characters, h / (h + k)
// for the others.
double plain_total() {
  double total = 0.0;
  for (int s = 0; s < discrete_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    // The table is indexed by the raw counter, offset included, so nothing is subtracted here.
    if (r.min_steps != 0 && r.current_steps > 0) total += r.weight * fit_values[r.current_steps];
  }
  for (int s = discrete_slot_count; s < packed_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    if (r.min_steps == 0) continue;
    // A cost of 0 would divide by zero, so it counts as 1. With a smallest cost of 2, an extra
    // cost of 6 gives h = 3.
    const double unit = r.set_code > 0 ? r.set_code : 1;
    const double h = r.current_steps / unit;
    if (h > 0) total += r.weight * curve(h, kval);
  }
  for (int i = 0; i < cont_informative_count; ++i) {
    const ContRecord& r = cont_records[i];
    const double h = r.current_steps * 0.001;
    if (h > 0) total += r.weight * curve(h, kval);
  }
  return total;
}

// The fit of an ordinary character of h extra steps, under its own
// concavity when characters carry their own.
template <class Record>
inline double own_fit(const Record& r, double h) {
  if (individual_concavities) return r.weight * curve(h, r.concavity) * r.concavity_ratio;
  return r.weight * curve(h, kval);
}

double extended_total() {
  const bool sets = wt_set_count != 0;
  // Without this, homoplasy from the previously scored tree would carry over into this one.
  if (sets && reset_set_homoplasy) reset_set_homoplasy();
  double total = 0.0;
  for (int s = 0; s < discrete_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    if (r.min_steps == 0) continue;
    const int c = r.current_steps;
    // The curve, the sets and the constant cost need real extra steps, so the offset comes off;
    // only the table lookup takes c itself.
    const int extra = c - fit_table_offset;
    if (r.set_code == 0) {
      if (c <= 0) continue;
      total += individual_concavities ? (extra > 0 ? own_fit(r, extra) : 0.0) : r.weight * fit_values[c];
    } else if (set_member(r.set_code)) {
      add_to_set(r.set_code, static_cast<double>(extra) * r.weight);
    } else if (extra > 0) {
      total += r.weight * constant_step_cost * extra;
    }
  }
  for (int s = discrete_slot_count; s < packed_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    if (r.min_steps == 0) continue;
    const int c = r.current_steps;
    // Must be tested first: codes this low are costs here, not set numbers. The constant code,
    // 0x10000001, lies just above the limit and below the member flag, so it reaches the last
    // branch.
    if (r.set_code <= sankoff_unit_limit) {
      const double unit = r.set_code > 0 ? r.set_code : 1;
      const double h = c / unit;
      if (h > 0) total += own_fit(r, h);
    } else if (set_member(r.set_code)) {
      add_to_set(r.set_code, static_cast<double>(c) * r.weight);
    } else if (c > 0) {
      // Constant weight counts the extra cost itself, not in units.
      total += c * constant_step_cost * r.weight;
    }
  }
  for (int i = 0; i < cont_informative_count; ++i) {
    const ContRecord& r = cont_records[i];
    const double h = r.current_steps * 0.001;
    if (r.set_code == 0) {
      if (h > 0) total += own_fit(r, h);
    } else if (set_member(r.set_code)) {
      add_to_set(r.set_code, r.weight * h);
    } else if (h > 0) {
      total += h * constant_step_cost * r.weight;
    }
  }
  // Character complexes are not built (ncomplexes stays 0): they add nothing.
  if (sets && total_implied_fit) total += total_implied_fit();
  return total;
}

}  // namespace

double implied_total_from_steps() {
  if (!xkimp_on) return plain_total();
  return extended_total();
}
