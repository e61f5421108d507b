// `xinact` switches uninformative characters off, or removes the states only
// one taxon has; `xcomp` stores every character's length and fit on a
// reference tree and compares other trees with it character by character.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "data/dataset.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/resampling_marks.h"
#include "data/tree_buffer.h"
#include "interp/tree_report_settings.h"
#include "data/weighting_state.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "interp/tree_report_settings.h"
#include "landmarks/landmark_data.h"
#include "links/complexes.h"
#include "data/tree_buffer.h"
#include "weights/minmax_steps.h"
#include "weights/implied_weights.h"
#include "trees/tree_scores.h"

namespace {

void release_scoring_memory() {
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
}

// The reference of `xcomp`: per character its length and its implied-weighting
// fit on the tree, and the concavity of those fits (fits under another one
// cannot be compared).
struct Reference {
  std::vector<double> length;
  std::vector<double> fit;
  int nchar = -1;
  double concavity = 0.0;
};
Reference reference;

bool reference_usable(bool fits) {
  return xcomp_reference && reference.nchar == nchar && (!fits || reference.concavity == kval);
}

// Scores a tree for its lengths or its fits whatever the weighting in force:
// fits are the implied-weighting ones, which an unweighted scoring leaves as
// steps. Landmark characters and auto-weighted optimisation keep the
// weighting as it is.
void score_for_comparison(const int* tree, bool fits) {
  const bool keep = landmark_chars_used || aw_on;
  if (keep || (kimp_on != 0) == fits) {
    MemberStepsMapping member_steps;
    score_tree_by_chars(tree);
    return;
  }
  WeightingSwitches switches;
  kimp_on = fits ? 1 : 0;
  xkimp_on = 0;
  prepare_optimization();
  MemberStepsMapping member_steps;
  score_tree_by_chars(tree);
}

bool uses_continuous_values(const CharRecord& r) { return r.is_continuous || r.char_type == type_landmark; }

double char_length(const CharRecord& r) { return uses_continuous_values(r) ? r.continuous_score : r.steps; }

bool set_weighting_in_force() { return kimp_on && xkimp_on && wt_set_count > 0; }

void define_reference() {
  const long long t = read_int();
  check_tree_number(t);
  if (set_weighting_in_force()) err_abort("Cannot automate character-by-character comparisons with set weighting");
  prepare_optimization();
  reference.length.assign(usize(nchar), 0.0);
  reference.fit.assign(usize(nchar), 0.0);
  score_for_comparison(tree_buffer[t], false);
  for (int c = 0; c < nchar; ++c) reference.length[usize(c)] = char_length(char_records[c]);
  score_for_comparison(tree_buffer[t], true);
  for (int c = 0; c < nchar; ++c) reference.fit[usize(c)] = char_records[c].fit;
  reference.nchar = nchar;
  reference.concavity = kval;
  xcomp_reference = 1;
  out_words("Tree", int_text(t), "defined as reference");
}

void mark_char_group(int c, int group, bool add) {
  if (add)
    char_groups[c] |= 1u << group;
  else
    char_groups[c] &= ~(1u << group);
}

void compare_trees() {
  bool fits = aw_on != 0;
  if (peek_nonblank() == '*') {
    next_nonblank();
    fits = true;
  }
  if (fits && set_weighting_in_force())
    err_abort("Cannot automate character-by-character comparisons with set weighting");
  if (!reference_usable(fits)) err_abort("Cannot compare trees without having defined a reference tree");
  std::vector<signed char> trees(usize(ntrees) + 1, 0);
  if (parse_list(trees.data(), ntrees, "tree", nullptr) == 0)
    for (int t = 0; t < ntrees; ++t) trees[usize(t)] = 1;
  int group_mode = 0, worse_group = -1, better_group = -1;
  const int c0 = peek_nonblank();
  if (c0 == '>' || c0 == '<') {
    next_nonblank();
    group_mode = c0;
    const long long a = read_int();
    const long long b = read_int();
    if (a < 0 || a > 31 || b < 0 || b > 31) err_abort("Only character groups 0-31 can be defined");
    worse_group = static_cast<int>(a);
    better_group = static_cast<int>(b);
    char_groups_defined |= (1u << worse_group) | (1u << better_group);
    std::snprintf(char_group_names[worse_group], usize(name_length), "%s", "Worse_fit_on_ref");
    std::snprintf(char_group_names[better_group], usize(name_length), "%s", "Better_fit_on_ref");
  }
  prepare_optimization();
  bool continuous = landmark_chars_used != 0;
  for (int c = 0; c < nchar && !continuous; ++c)
    continuous = char_records[c].active && uses_continuous_values(char_records[c]);
  // Per character the value compared and the reference.
  auto value = [&](int c) { return fits ? char_records[c].fit : char_length(char_records[c]); };
  auto ref = [&](int c) { return fits ? reference.fit[usize(c)] : reference.length[usize(c)]; };
  double ref_total = 0.0;
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active) ref_total += char_records[c].weight * ref(c);
  const char* measure = fits ? "fit" : "length";
  std::vector<double> reals(usize(nchar));
  std::vector<int> ints(usize(nchar));
  for (int t = 0; t < ntrees; ++t) {
    if (trees[usize(t)] <= 0) continue;
    progress_update(t, ntrees, "Comparing");
    score_for_comparison(tree_buffer[t], fits);
    double total = 0.0;
    for (int c = 0; c < nchar; ++c)
      if (char_records[c].active) total += char_records[c].weight * value(c);
    const double diff = total - ref_total;
    const double noise = 1e-9 * (1.0 + std::abs(ref_total));
    const char* verdict = diff > noise ? "worse" : diff < -noise ? "better" : "same";
    out_newline();
    if (fits || landmark_chars_used)
      out_printf("Tree %i, %s %s (diff.=%.5f)", t, verdict, measure, diff);
    else if (continuous)
      out_printf("Tree %i, %s %s (diff.=%.3f)", t, verdict, measure, diff);
    else
      out_printf("Tree %i, %s %s (diff.=%i)", t, verdict, measure, static_cast<int>(diff));
    out_newline();
    // Characters better on the tree, then worse.
    for (const bool better : {true, false}) {
      int found = 0;
      for (int c = 0; c < nchar; ++c) {
        const CharRecord& r = char_records[c];
        const double d = better ? ref(c) - value(c) : value(c) - ref(c);
        const bool listed = r.active && r.informative && d > 1e-9;
        reals[usize(c)] = listed ? d : -1.0;
        ints[usize(c)] = listed ? static_cast<int>(d + 0.5) : -1;
        if (!listed) continue;
        ++found;
        if (group_mode) mark_char_group(c, better ? worse_group : better_group, group_mode == '>');
      }
      if (!found) {
        out_words(better ? "No character has better fit on tree" : "No character has worse fit on tree", int_text(t));
        continue;
      }
      if (better)
        std::snprintf(table_title, sizeof table_title, "Characters with better fit on tree %i, fit difference", t);
      else
        std::snprintf(table_title, sizeof table_title, "Characters with worse fit on tree %i, %s difference", t,
                      measure);
      char_value_table = 1;
      if (fits || continuous)
        print_real_table(0, nchar, reals.data());
      else
        print_int_table(0, nchar, ints.data());
      char_value_table = 0;
    }
  }
  progress_end();
}

}  // namespace

void cmd_xinact() {
  need_data("deactivating uninformative characters/states");
  forbid_in_resampling();
  compute_minmax_steps();
  const bool states = peek_nonblank() == '*';
  if (states) next_nonblank();
  if (!states) {
    int count = 0;
    for (int c = 0; c < nchar; ++c) {
      CharRecord& r = char_records[c];
      if (static_cast<uint32_t>(r.min_steps) < static_cast<uint32_t>(r.max_steps)) continue;
      ++count;
      if (r.active) {
        release_scoring_memory();
        r.active = 0;
      }
    }
    out_words(int_text(count), "uninformative characters are inactive");
  } else {
    int chars = 0, removed = 0;
    for (int c = 0; c < nchar; ++c) {
      CharRecord& r = char_records[c];
      if (r.sankoff || r.additive || r.is_continuous || r.char_type == type_landmark) continue;
      const uint32_t unique = r.observed_states & ~r.shared_states;
      if (!unique) continue;
      if (r.active) release_scoring_memory();
      ++chars;
      removed += std::popcount(unique);
      for (int t = 0; t < ntax; ++t) {
        const uint32_t cell = get_cell(t, c);
        if (cell_is_missing(cell)) continue;
        const uint32_t left = cell & ~unique;
        set_cell(t, c, left ? left : missing_mask);
      }
      r.minmax_dirty = 1;
    }
    if (chars) {
      minmax_valid = 0;
      weighting_ready = 0;
      xcomp_reference = 0;
    }
    out_printf("Removed %i uninformative states (from %i chars.)\n", removed, chars);
  }
  compute_minmax_steps();
}

void cmd_xcomp() {
  need_trees();
  if (peek_nonblank() == '=') {
    next_nonblank();
    define_reference();
    return;
  }
  compare_trees();
}
