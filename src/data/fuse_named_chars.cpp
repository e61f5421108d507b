/*
 * Finds active characters that share a name and folds one of each pair into the other, so that the
 * kept character holds the scores of both and the other is switched off. Continuous pairs are
 * compared cell by cell and then merged. Discrete pairs go through three steps in fixed order: a
 * plan that maps both sets of states onto one numbering, a printout of that plan, and the
 * rewriting of cells and state names. The printout must come before the rewriting, because it
 * looks up names that the rewriting detaches. All steps work directly on the global matrix,
 * character records and name tables.
 */
#include "data/fuse_named_chars.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/cell_edits.h"
#include "data/char_names.h"
#include "data/continuous.h"
#include "data/dataset.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/weighting_state.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/settings.h"

namespace {

// Null covers every kind of absence: no table, no row for c, s out of range or a state without a
// name. Callers test only the result; c itself is not range-checked.
const char* state_name(int c, int s) {
  if (!state_names || !state_names[c] || s < 0 || s >= max_states) return nullptr;
  return state_names[c][s];
}

bool has_state_names(int c) {
  for (int s = 0; s < max_states; ++s)
    if (state_name(c, s)) return true;
  return false;
}

// Two missing names do not count as equal, so unnamed states never match each other.
bool same_text(const char* x, const char* y) { return x && y && std::strcmp(x, y) == 0; }

void report_cannot_fuse(int a, int b, const char* reason) {
  out_printf("   Can't fuse %i-%i %s\n", a, b, reason);
}

// The later character loses its names and takes no further part.
void retire(int a, int b) {
  // b is whichever character was folded in, which is the lower-numbered one when the caller swaps
  // the pair. Without a name and inactive, it is passed over by the rest of the scan. Only the
  // pointers are cleared; the name strings themselves may by now be in use in a's row.
  if (char_names) char_names[b] = nullptr;
  if (state_names) state_names[b] = nullptr;
  char_records[a].minmax_dirty = 1;
  char_records[b].active = 0;
}

bool cont_missing(uint32_t cell) { return cont_high(cell) == cont_missing_high; }

// Works in two passes, so that a refused pair leaves the matrix untouched. A missing cell on
// either side agrees with anything; two scores that are present must be identical.
int fuse_continuous_pair(int a, int b) {
  if (char_records[a].weight != char_records[b].weight) {
    report_cannot_fuse(a, b, "(different settings)");
    return 0;
  }
  bool clash = false;
  for (int t = 0; t < ntax; ++t) {
    const uint32_t x = get_cell(t, a), y = get_cell(t, b);
    if (x != y && !cont_missing(x) && !cont_missing(y)) {
      out_printf("   Can't fuse %i-%i: states for taxon %i (%s) don't match\n", b, a, t, taxon_print_name(t));
      clash = true;
    }
  }
  // Tested only after the full pass, so that every clashing taxon is listed.
  if (clash) return 0;
  for (int t = 0; t < ntax; ++t)
    if (cont_missing(get_cell(t, a))) set_cell(t, a, get_cell(t, b));
  if (report_on) out_printf("   Fuse %i-%i (%s) into %i [continuous]\n", b, a, char_names[a], a);
  retire(a, b);
  return 1;
}

// How the states of b go onto the fused character a: the fused state of
// every state of b, a's states renumbered by a shift (additive characters),
// the source states of each fused state, and the names the fused states get.
struct FusionPlan {
  std::vector<int> b_to_fused;       // per state of b (-1: none)
  int a_shift = 0;                   // a's state j becomes j + a_shift
  std::vector<int> source_a, source_b;  // per fused state (-1: none)
  std::vector<const char*> names;    // per fused state
  uint32_t observed = 0;             // a's observed states after the fusion
};

bool settings_agree(const CharRecord& x, const CharRecord& y) {
  return x.additive == y.additive && x.sankoff == y.sankoff && x.weight == y.weight &&
         x.outgroup_ancestral == y.outgroup_ancestral;
}

bool costs_agree(int a, int b) {
  const CharRecord &x = char_records[a], &y = char_records[b];
  // Equal nstates, checked first, makes the loop bounds below fit both matrices. If only one
  // character has a matrix the pair disagrees; if neither has one it agrees.
  if (x.nstates != y.nstates) return false;
  if (!x.cost_matrix || !y.cost_matrix) return x.cost_matrix == y.cost_matrix;
  for (uint32_t i = 0; i < x.nstates; ++i)
    for (uint32_t j = 0; j < x.nstates; ++j)
      if (x.cost_matrix[i][j] != y.cost_matrix[i][j]) return false;
  return true;
}

// Fills the plan; on a refusal reports it and returns false.
bool plan_fusion(int a, int b, FusionPlan& plan) {
  const CharRecord &ra = char_records[a], &rb = char_records[b];
  const int na = static_cast<int>(ra.nstates), nb = static_cast<int>(rb.nstates);
  if (!settings_agree(ra, rb)) {
    report_cannot_fuse(a, b, "(different settings)");
    return false;
  }
  const bool sankoff = is_sankoff_char(ra);
  if (sankoff && !costs_agree(a, b)) {
    report_cannot_fuse(a, b, "(different step-matrices)");
    return false;
  }
  plan.b_to_fused.assign(static_cast<size_t>(max_states), -1);
  plan.source_a.assign(static_cast<size_t>(max_states), -1);
  plan.source_b.assign(static_cast<size_t>(max_states), -1);
  plan.names.assign(static_cast<size_t>(max_states), nullptr);
  // Names guide the mapping only when both characters have some; otherwise states are matched by
  // number.
  const bool named = has_state_names(a) && has_state_names(b);

  if (sankoff || !named) {
    // States keep their numbers here. For step-matrix characters this is required, since a state's
    // number is its row and column in the cost matrix; differing names are refused below only for
    // states that both characters show.
    for (int j = 0; j < nb; ++j) plan.b_to_fused[static_cast<size_t>(j)] = j;
    if (sankoff && named)
      for (int j = 0; j < na && j < nb; ++j)
        if ((ra.observed_states >> j & 1u) && (rb.observed_states >> j & 1u) && state_name(a, j) && state_name(b, j) &&
            !same_text(state_name(a, j), state_name(b, j))) {
          report_cannot_fuse(a, b, "sankoff characters with different state names");
          return false;
        }
  } else if (!ra.additive) {
    // New states take numbers that a neither shows nor has named.
    uint32_t taken = ra.observed_states;
    for (int s = 0; s < max_states; ++s)
      if (state_name(a, s)) taken |= state_bit(s);
    // Each state of b takes the number of a's state with the same name, or else the lowest free
    // one. If a has 0 red and 1 blue, and b has 0 blue and 1 green, then b's 0 becomes 1 and b's 1
    // becomes 2. An unnamed state of b always gets a new number, even if a has a state with the
    // same number.
    for (int j = 0; j < nb; ++j) {
      int fused = -1;
      for (int s = 0; s < max_states && fused < 0; ++s)
        if (same_text(state_name(a, s), state_name(b, j))) fused = s;
      if (fused < 0) {
        for (int s = 0; s < max_states && fused < 0; ++s)
          if (!(taken >> s & 1u)) fused = s;
        if (fused < 0) {
          out_words("Cannot fuse chars.", int_text(b), "and", int_text(a), "- too many states result");
          return false;
        }
        // Marks the number as used so that the next new state of b cannot receive it too.
        taken |= state_bit(fused);
      }
      plan.b_to_fused[static_cast<size_t>(j)] = fused;
    }
  } else {
    // Additive: equally named states must lie one shift apart.
    int shift = 0, first_a = -1, first_b = -1;
    for (int j = 0; j < na; ++j)
      for (int l = 0; l < nb; ++l) {
        if (!same_text(state_name(a, j), state_name(b, l))) continue;
        if (first_a < 0) {
          first_a = j;
          first_b = l;
          // The first shared name fixes the shift, and every later one must repeat it, because the
          // distance between additive states is their cost.
          shift = l - j;
        } else if (l - j != shift) {
          char reason[512];
          std::snprintf(reason, sizeof reason, "(%s to %s is %i steps in %i, %i in %i)", state_name(a, j),
                        state_name(a, first_a), j - first_a, a, l - first_b, b);
          report_cannot_fuse(a, b, reason);
          return false;
        }
      }
    if (first_a < 0) {
      report_cannot_fuse(a, b, "(no state names match)");
      return false;
    }
    const int magnitude = shift < 0 ? -shift : shift;
    // Keeps the highest renumbered state inside the cell. With max_states 8 and at most 5 states,
    // a shift of 2 gives 7 and passes, while a shift of 3 gives 8 and is refused.
    if (magnitude + (na > nb ? na : nb) >= max_states) {
      report_cannot_fuse(a, b, "(fusion results in too many states)");
      return false;
    }
    // Only one side moves, always upwards, so no state becomes negative. If "small" is 0 in a and
    // 2 in b, the shift is 2 and a's states rise by 2; if it is 2 in a and 0 in b, the shift is -2
    // and b's states rise by 2.
    plan.a_shift = shift > 0 ? shift : 0;
    for (int l = 0; l < nb; ++l) plan.b_to_fused[static_cast<size_t>(l)] = shift < 0 ? l - shift : l;
  }

  // Sources, names and observed states of the fused character.
  for (int j = 0; j < na; ++j) {
    const int f = j + plan.a_shift;
    if (f >= max_states) continue;
    if (ra.observed_states >> j & 1u) plan.observed |= state_bit(f);
    plan.source_a[static_cast<size_t>(f)] = j;
    // a is entered first, so its name wins; b's names fill only the states still unnamed.
    if (!plan.names[static_cast<size_t>(f)]) plan.names[static_cast<size_t>(f)] = state_name(a, j);
  }
  for (int l = 0; l < nb; ++l) {
    const int f = plan.b_to_fused[static_cast<size_t>(l)];
    if (f < 0 || f >= max_states) continue;
    if (rb.observed_states >> l & 1u) plan.observed |= state_bit(f);
    plan.source_b[static_cast<size_t>(f)] = l;
    if (!plan.names[static_cast<size_t>(f)]) plan.names[static_cast<size_t>(f)] = state_name(b, l);
  }
  return true;
}

void print_plan(int a, int b, const FusionPlan& plan) {
  append_printf("   Fuse %i-%i (%s) into %i: ", b, a, char_names[a], a);
  const int top = highest_bit(plan.observed);
  const bool additive = char_records[a].additive;
  for (int f = 0; f <= top; ++f) {
    out_flush();
    out_newline();
    append_printf("       %i", f);
    const char* name = plan.names[static_cast<size_t>(f)];
    append_printf(" (%s)", name ? name : "unnamed");
    const int sa = plan.source_a[static_cast<size_t>(f)], sb = plan.source_b[static_cast<size_t>(f)];
    if (additive) {
      out_string(" = ");
      if (sa >= 0) append_printf("%i of %i ", sa, a);
      if (sa >= 0 && sb >= 0) out_string("and ");
      if (sb >= 0) append_printf("%i of %i ", sb, b);
      const char* source = sb >= 0 && state_name(b, sb) ? state_name(b, sb) : sa >= 0 ? state_name(a, sa) : nullptr;
      append_printf("(%s)", source ? source : "unnamed");
    } else if (sb < 0) {
      // Non-additive states of a keep their numbers, so only the contribution of b is printed;
      // "none" marks a state that b does not supply.
      out_string(" = none");
    } else {
      const char* source = state_name(b, sb);
      append_printf(" = %i of %i (%s)", sb, b, source ? source : "unnamed");
    }
  }
  out_flush();
  out_newline();
}

// Moves each state bit to its fused number. A shift_only of 0 or more is added to every state and
// map is ignored; -1 selects map. States 0 and 1 (binary 11) with shift 2 become states 2 and 3
// (binary 1100). Missing cells pass unchanged, since shifting their bits would turn them into
// something else.
uint32_t translate(uint32_t cell, const std::vector<int>& map, int shift_only) {
  if (cell_is_missing(cell)) return cell;
  uint32_t out = 0;
  for (int s = 0; s < 32; ++s) {
    if (!(cell >> s & 1u)) continue;
    const int f = shift_only >= 0 ? s + shift_only : map[static_cast<size_t>(s)];
    if (f >= 0 && f < 32) out |= state_bit(f);
  }
  return out;
}

// Fuses b into a by the plan; 1 when no cells were in conflict.
int apply_fusion(int a, int b, const FusionPlan& plan) {
  bool conflict = false;
  for (int t = ntax - 1; t >= 0; --t) {
    // Both cells must be in the fused numbering before they can be compared.
    const uint32_t from_b = translate(get_cell(t, b), plan.b_to_fused, -1);
    uint32_t own = get_cell(t, a);
    if (plan.a_shift > 0) own = translate(own, plan.b_to_fused, plan.a_shift);
    if (cell_is_missing(own)) {
      set_cell(t, a, from_b);
      continue;
    }
    // Whole state sets are compared: states 0 and 1 in one character against 0 alone in the other
    // is a mismatch.
    if (!cell_is_missing(from_b) && from_b != own) {
      if (!conflict) append_printf("   Can't fuse %i-%i (%s) - ", b, a, char_names[b]);
      else out_blanks(12);
      append_printf("%s (%i), state mismatch", taxon_print_name(t), t);
      out_flush();
      out_newline();
      conflict = true;
    }
    set_cell(t, a, own);
  }
  // Only pointers are stored, so a's row can now share strings that were entered for b. States
  // without a name get null.
  if (state_names && state_names[a])
    for (int f = 0; f < max_states; ++f) state_names[a][f] = const_cast<char*>(plan.names[static_cast<size_t>(f)]);
  retire(a, b);
  return conflict ? 0 : 1;
}

int fuse_discrete_pair(int a, int b) {
  FusionPlan plan;
  if (!plan_fusion(a, b, plan)) return 0;
  print_plan(a, b, plan);
  return apply_fusion(a, b, plan);
}

}  // namespace

// Each character is compared with all later ones, so three characters of one name are merged step
// by step: the second into the first, then the third into the result.
void fuse_named_chars() {
  need_data("fusing");
  if (!char_names_lock || !char_names) err_abort("Must name characters for fusing");
  ram_unlock_if_held(&opt_lock);
  ram_unlock_if_held(&search_lock);
  out_printf("Merging characters with identical names:\n");
  minmax_valid = 0;
  update_minmax_cache();
  int fused = 0;
  for (int a = 0; a < nchar; ++a) {
    if (!char_names[a] || !char_records[a].active) continue;
    for (int b = a + 1; b < nchar && char_records[a].active; ++b) {
      if (!char_names[a] || !char_names[b] || !char_records[b].active) continue;
      if (std::strcmp(char_names[a], char_names[b]) != 0) continue;
      if (char_records[a].is_continuous || char_records[b].is_continuous) {
        if (char_records[a].is_continuous != char_records[b].is_continuous) {
          report_cannot_fuse(a, b, "(different settings)");
          continue;
        }
        fused += fuse_continuous_pair(a, b);
        continue;
      }
      // The character with state names is the one kept.
      if (!has_state_names(a) && has_state_names(b)) {
        fused += fuse_discrete_pair(b, a);
        // a was the one folded in, so there is nothing left to merge into it; the kept character
        // gets its own turn when the outer loop reaches it.
        break;
      }
      fused += fuse_discrete_pair(a, b);
    }
  }
  if (fused) cells_changed(true);
  else out_printf("Matrix unmodified!\n");
}
