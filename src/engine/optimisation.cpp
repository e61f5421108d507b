/*
 * Turns the data matrix and the current weighting settings into the tables from which given trees
 * are scored. One entry point runs the stages in a fixed order: step bounds, complexes, internal
 * matrix rows and Sankoff costs, the report packing, then weighting and landmarks, with opt_lock
 * taken at the end. The packing rests on helpers that must agree: the classifier marks and counts
 * characters, and the field helpers read those marks to lay the same characters out in words sized
 * from the counts.
 */
#include "engine/optimisation.h"

#include <bit>
#include <cstdint>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "engine/char_scoring.h"
#include "engine/character_kinds.h"
#include "engine/step_bounds.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "weights/weighting_sets.h"
#include "weights/auto_weighting.h"
#include "weights/implied_weights.h"

namespace {

// For an empty set this gives 32 and top_state gives -1, so their difference has a meaning only
// when at least one state is present.
int low_state(uint32_t set) { return std::countr_zero(set); }
int top_state(uint32_t set) { return 31 - std::countl_zero(set); }
bool in_complex(int c) { return ncomplexes > 0 && char_complex && char_complex[c] >= 0; }

// Fields of each kind that a character takes in the report packing.
int fields2_of(int c) {
  const CharRecord& r = char_records[c];
  if (!char_packed[c]) return 0;
  const int n = std::popcount(r.observed_states);
  // One field per step over the whole range, gaps included: observed states 1, 3 and 4 give 4 - 1
  // = 3 fields. classify_characters adds the same difference to count2, so the two must change
  // together or the slots would not fit the words allocated.
  if (r.additive || (is_sankoff_char(r) && r.costs_form_tree))
    return top_state(r.observed_states) - low_state(r.observed_states);
  return n == 2 ? 1 : 0;
}
bool takes_field4(int c) {
  const CharRecord& r = char_records[c];
  if (!char_packed[c] || r.additive || (is_sankoff_char(r) && r.costs_form_tree)) return false;
  const int n = std::popcount(r.observed_states);
  return n == 3 || n == 4;
}

void classify_characters(int& count2, int& count4) {
  count2 = count4 = 0;
  for (int c = nchar - 1; c >= 0; --c) {
    CharRecord& r = char_records[c];
    char_packed[c] = 0;
    char_constant[c] = 0;
    if (r.char_type == type_landmark) continue;
    const int n = std::popcount(r.observed_states);
    // Members of a complex leave before the constant test, so they are neither packed nor marked
    // constant, however few states they show.
    if (in_complex(c)) continue;
    if (n < 2 && !r.is_continuous) {
      char_constant[c] = 1;
      continue;
    }
    if (r.is_continuous) continue;
    if (is_sankoff_char(r) && r.min_steps > r.max_steps) r.min_steps = r.max_steps;
    // Equal minimum and maximum steps mean the same length on every tree, so such a character has
    // nothing to tell through the packing.
    if ((is_sankoff_char(r) && !r.costs_form_tree) || !r.active || r.min_steps == r.max_steps || r.weight == 0)
      continue;
    if (kimp_on && aw_on) continue;
    // Members of weighting sets and constant-weight characters are scored
    // one by one, so that their steps are at hand for their sets.
    if (kimp_on && xkimp_on && (is_constant_weight(c) || in_weighting_set(c))) continue;
    if (r.additive || (is_sankoff_char(r) && r.costs_form_tree)) {
      char_packed[c] = 1;
      count2 += top_state(r.observed_states) - low_state(r.observed_states);
    } else if (n == 2) {
      char_packed[c] = 1;
      ++count2;
    } else if (n <= 4) {
      // A non-additive character with five or more observed states matches no branch and stays
      // unpacked, since a 4-bit field has one bit per state.
      char_packed[c] = 1;
      ++count4;
    }
  }
}

// The 2-bit value of every threshold field of one terminal's cell.
void fill_two_bit_fields(int c, int& slot) {
  const CharRecord& r = char_records[c];
  const int lo = low_state(r.observed_states);
  const int fields = fields2_of(c);
  const bool recodable = is_sankoff_char(r) && r.costs_form_tree;
  const uint32_t* codes = recodable ? sankoff_unit_step_codes(c) : nullptr;
  // The slot runs on across calls, so the fields of one character may straddle two words: slot 17
  // is word 1, shift 2.
  for (int f = 0; f < fields; ++f, ++slot) {
    const int word = slot / 16, shift = 2 * (slot % 16);
    rp_field_char[slot] = c;
    for (int t = 0; t < ntax; ++t) {
      const uint32_t d = get_cell(t, c);
      uint32_t value = 0;
      if (recodable) {
        if (d == missing_mask) {
          value = 3;
        } else {
          // Each state in the cell adds the side that its code takes at bit f, 1 for a clear bit
          // and 2 for a set one; states that differ there leave 3.
          for (int l = lo; l < 32 && l < max_states; ++l)
            if (d & (uint32_t{1} << l)) value |= (codes[l] & (uint32_t{1} << f)) ? 2 : 1;
        }
      } else if (r.additive) {
        // Field f splits the range between states l and l + 1. With lo 1 and f 1, l is 2 and limit
        // is 8: cell {1,2} is 6 and gives 1, {3} is 8 and gives 2, {2,4} is 20 and gives 3.
        const int l = lo + f;
        const uint64_t limit = uint64_t{1} << (l + 1);
        if (d < limit) {
          value = 1;
        } else {
          value = 2;
          if (low_state(d) <= l) value |= 1;
        }
      } else {
        const uint32_t m = uint32_t{1} << lo;
        if (d & m) value |= 1;
        if (d & r.observed_states & ~m) value |= 2;
        // A cell with none of the observed states is treated as holding both sides.
        if (!value) value = 3;
      }
      rp_rows[t][word] |= value << shift;
    }
  }
}

}  // namespace

void require_trees_match_taxa(const int* tree) {
  if (aw_on) return;
  // A terminal is in the tree when its parent entry is nonzero; a null taxon_active means that all
  // taxa are active.
  for (int t = ntax - 1; t >= 0; --t) {
    const bool present = tree[t] != 0;
    const bool active = !taxon_active || taxon_active[t];
    if (present != active) {
      if (kimp_on) err_printf("To optimize trees under implied weighting, trees must match active taxa");
      err_printf("To optimize trees for landmark data, trees must match active taxa");
    }
  }
}

void check_user_weighting() {
  // This is only an early exit: the loop still decides per character, and inactive ones or Sankoff
  // characters whose costs form a tree are let through.
  if (!((continuous_count > 0 || any_sankoff || config_count > 0) && user_wt_function && kimp_on)) return;
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active) continue;
    if ((is_sankoff_char(r) && !r.costs_form_tree) || r.is_continuous || r.char_type == type_landmark)
      err_abort(
          "Sorry: user weighting functions are invalid\nfor sankoff/continuous/landmark characters.\nEither set "
          "weighting function to default, or\ndeactivate sankoff/continuous/landmark characters");
  }
}

void build_report_packing() {
  char_packed = static_cast<unsigned char*>(ram_alloc_zero(static_cast<size_t>(nchar) + 1));
  char_constant = static_cast<unsigned char*>(ram_alloc_zero(static_cast<size_t>(nchar) + 1));
  int count2 = 0, count4 = 0;
  classify_characters(count2, count4);
  // Rounded up to whole words: 17 two-bit fields need (17 + 15) / 16 = 2 words, which leaves 15
  // slots of padding.
  rp_words2 = (count2 + 15) / 16;
  const int words4 = (count4 + 7) / 8;
  rp_words = rp_words2 + words4;
  rp_nfields = 16 * rp_words2 + 8 * words4;
  const size_t words = rp_words > 0 ? static_cast<size_t>(rp_words) : 1;
  rp_rows = reinterpret_cast<uint32_t**>(ram_rows_zero(static_cast<size_t>(2 * ntax), words, sizeof(uint32_t)));
  rp_near_sets = reinterpret_cast<uint32_t**>(ram_rows_zero(static_cast<size_t>(2 * ntax), words, sizeof(uint32_t)));
  rp_field_char = ram_new_zero<int>(static_cast<size_t>(rp_nfields) + 1);
  rp_field_steps = ram_new_zero<int32_t>(static_cast<size_t>(rp_nfields) + 1);

  // 2-bit fields, from the last character to the first.
  int slot = 0;
  for (int c = nchar - 1; c >= 0; --c)
    if (fields2_of(c) > 0) fill_two_bit_fields(c, slot);
  rp_nfields2 = slot;
  // Padding holds both states in every terminal, so it shares a state with any nonempty set and
  // cannot tell terminals apart.
  for (; slot < 16 * rp_words2; ++slot)
    for (int t = 0; t < ntax; ++t) rp_rows[t][slot / 16] |= uint32_t{3} << (2 * (slot % 16));

  // 4-bit fields after them.
  int field = 0;
  for (int c = nchar - 1; c >= 0; --c) {
    if (!takes_field4(c)) continue;
    const CharRecord& r = char_records[c];
    const int word = rp_words2 + field / 8, shift = 4 * (field % 8);
    rp_field_char[16 * rp_words2 + field] = c;
    for (int t = 0; t < ntax; ++t) {
      const uint32_t d = get_cell(t, c);
      uint32_t value = 0, rank = 0;
      // Observed states are renumbered by rank to fit four bits: with {0,2,5} observed, a cell
      // {2,5} sets ranks 1 and 2, giving 6.
      for (uint32_t m = r.observed_states; m; m &= m - 1, ++rank)
        if (d & (uint32_t{1} << std::countr_zero(m))) value |= uint32_t{1} << rank;
      rp_rows[t][word] |= value << shift;
    }
    ++field;
  }
  // Counted from the end of the 2-bit words, so the padding slots among them fall below this bound
  // too.
  rp_nfields_used = 16 * rp_words2 + field;
  for (; field < 8 * words4; ++field)
    for (int t = 0; t < ntax; ++t) rp_rows[t][rp_words2 + field / 8] |= uint32_t{15} << (4 * (field % 8));
}

void prepare_optimization() {
  if (opt_lock) return;
  if (ntax <= 0 || nchar <= 0 || !matrix_rows) {
    // Nothing to prepare (a data set of taxa only): what an earlier data set
    // prepared went with its memory, and must not pass for prepared data.
    char_packed = char_constant = nullptr;
    char_sankoff_costs = nullptr;
    rp_rows = rp_near_sets = nullptr;
    rp_field_char = nullptr;
    rp_field_steps = nullptr;
    rp_counters = nullptr;
    rp_words2 = rp_words = rp_nfields = rp_nfields2 = rp_nfields_used = 0;
    return;
  }
  ram_unlock_if_held(&search_lock);
  char_sankoff_costs = ram_new_zero<int32_t**>(static_cast<size_t>(nchar));
  // Bounds are brought up to date before classification, which compares min_steps with max_steps.
  if (kimp_on)
    refresh_min_max_steps();
  else
    update_minmax_cache();
  check_user_weighting();
  if (kimp_on && aw_on) aw_check_data(ntax);
  // The complexes are built (and the terminals checked against the rules)
  // before the characters are classified, so that their members are known.
  complex_kind.prepare();
  const size_t row_bytes = static_cast<size_t>(nchar) * static_cast<size_t>(cell_width);
  for (int v = ntax; v < node_slots; ++v) matrix_rows[v] = static_cast<unsigned char*>(ram_alloc_zero(row_bytes));
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    // Characters skipped here keep the null entry of the zeroed table.
    if (!is_sankoff_char(r) || in_complex(c)) continue;
    const int n = r.nstates > 0 ? static_cast<int>(r.nstates) : 1;
    int32_t** rows =
        reinterpret_cast<int32_t**>(ram_rows_zero(static_cast<size_t>(node_slots), static_cast<size_t>(n), sizeof(int32_t)));
    for (int t = ntax - 1; t >= 0; --t) {
      const uint32_t cell = get_cell(t, c);
      // With three states, a cell {0,2} is 5 and gives costs 0, 32700, 0. Rows from ntax up stay
      // zero.
      for (int s = n - 1; s >= 0; --s) rows[t][s] = (cell & (uint32_t{1} << s)) ? 0 : impossible_cost;
    }
    char_sankoff_costs[c] = rows;
  }
  build_report_packing();
  rp_counters = ram_new_zero<uint32_t>(static_cast<size_t>(ntax) + 1);
  cont_work_ints = ram_new_zero<int>(static_cast<size_t>(node_slots) + 1);
  cont_work_doubles = ram_new_zero<double>(static_cast<size_t>(node_slots) + 1);
  if (kimp_on) build_weighting_table(0);
  landmark_kind.prepare();
  if (kimp_on && xkimp_on) {
    prepare_weighting_sets();
    warn_before_scores();
  }
  select_width_routines();
  // Taken last, so the lock never vouches for tables that are still being filled; until then a new
  // call starts over.
  ram_lock(&opt_lock);
}

void print_packed_word(const char* prefix, uint32_t word, int n, const char* separator) {
  out_string(prefix);
  out_string("  ");
  for (int b = 31; b >= 0; --b) {
    out_string((word >> b) & 1 ? "1" : "0");
    // Groups are aligned on bit 0, so with n = 5 the first one has just bits 31 and 30. Testing n
    // first avoids a division by zero.
    if (n > 0 && b % n == 0 && b > 0) out_string(separator);
  }
  out_newline();
}
