// What runs around the building of complexes: the checks of the settings
// that complexes depend on, the test of the terminals against the rules and
// their repair, the outgroup's lower bound, and the preparations of
// complexes for analyses of given trees and for searches.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/weighting_state.h"
#include "engine/search_data.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "links/complex_scoring.h"
#include "links/complexes.h"
#include "links/homology_complexes.h"
#include "links/iiw_settings.h"
#include "links/individual_weights.h"
#include "weights/minmax_steps.h"
#include "weights/implied_weights.h"

namespace {

// Set by check_complex_outgroup once it has warned of a primary left open in the outgroup. Nothing
// in this file clears it, so later complexes and later preparations skip the search that leads to
// the warning.
bool outgroup_warned = false;
// Becomes true only after a pass that did warn. A pass that finds nothing leaves it false, so the
// next preparation, perhaps with other rules or taxa, looks again.
bool superfluous_inapplicables_noted = false;
// The heading of the list of offending terminals is printed once per
// preparation.
bool terminal_heading_shown = false;

// A cell fits a member value: inapplicable (and a new state) needs a
// missing or inapplicable cell, a state needs the state in the cell.
bool cell_fits(uint32_t cell, int value) {
  // This test has to come before the shift below, because inapplicable is stored as -1 and
  // shifting by a negative count is undefined. For a plain state the shift reads one bit: a cell
  // of 6 (states 1 and 2) fits the values 1 and 2 but not 0.
  if (value < 0 || (value & new_state_bit)) return cell_is_missing(cell);
  return (cell >> value) & 1u;
}

// The number of members whose cell would have to be rewritten for the taxon to show this
// combination. fix_terminal_combinations ranks candidates by it and then rewrites those same
// cells, so the two must go on using cell_fits alike.
int changes_needed(const ComplexRecord& rec, int combination, int taxon) {
  int changes = 0;
  for (int m = 0; m < rec.nmembers; ++m)
    if (!cell_fits(get_cell(taxon, rec.members[static_cast<size_t>(m)]), rec.value(combination, m))) ++changes;
  return changes;
}

// A taxon offends when no combination fits it. One fitting combination settles the matter, while
// an empty list of combinations makes the taxon an offender.
bool taxon_offends(const ComplexRecord& rec, int taxon) {
  for (int i = 0; i < rec.ncombinations; ++i)
    if (combination_fits(rec, i, taxon)) return false;
  return true;
}

// Complexes under implied weighting: not with a user weighting function,
// nor with auto-weighted optimisation.
void refuse_unweighable_complexes() {
  // Both preparations call this before mark_iiw_complexes, which is why the test below goes by the
  // flags of the characters and not by rec.iiw.
  if (!kimp_on) return;
  // A user weighting function serves complexes only through the members'
  // own fits (individual implied weights).
  bool collective = false;
  // One member without a fit of its own is enough to make the complexes collective. A character
  // beyond the end of char_individual_iiw counts as having none, so an empty vector refuses a user
  // function as soon as there is a complex with members.
  for (const auto& rec : complexes)
    for (int c : rec.members)
      if (c >= static_cast<int>(char_individual_iiw.size()) || !char_individual_iiw[static_cast<size_t>(c)]) collective = true;
  if (user_wt_function && collective)
    err_abort("\nCannot do implied weights for linked characters\nwith a user-defined weighting function.\nUnlink characters, or use standard weighting function\n");
  if (aw_on) refuse_with_links("auto-weighted optimization is");
}

// The concavity of each complex: the common one, or with concavities of
// their own the one all its members share.
void set_complex_concavities() {
  // The concavities of the characters are used only when implied weighting, extended weighting and
  // individual concavities are in force together and the array exists. Otherwise the complexes
  // handled here get kval and a ratio of 1.
  const bool own = kimp_on && xkimp_on && individual_concavities && char_concavity;
  double previous = kval;
  for (auto& rec : complexes) {
    // Members weighted individually keep their own concavities.
    if (rec.iiw) continue;
    rec.complex_concavity = kval;
    if (own) {
      const int first = rec.members[0];
      // A first member inside a weighting set gives the complex the concavity of the complex
      // handled just before it, or kval if there was none. Complexes skipped for individual
      // weights do not change that remembered value.
      if (char_wt_set && char_wt_set[first] >= 0) {
        rec.complex_concavity = previous;
      } else {
        for (int m : rec.members)
          if (char_concavity[m] != char_concavity[first])
            err_abort("\nWith user-specified concavities, all the characters\nin a complex must have the same concavity.\n\nN.B. the concavities can be equalized running the \n\"xkimp(=\" option for current settings...\n");
        rec.complex_concavity = char_concavity[first];
      }
      previous = rec.complex_concavity;
    }
    // The ratio rescales from the common concavity to that of the complex. With kval 3 and a
    // complex concavity of 7 it is (1 + 7) / (1 + 3) = 2. The exact comparison works because an
    // unchanged concavity is a plain copy of kval.
    rec.concavity_ratio = rec.complex_concavity == kval ? 1.0 : (1.0 + rec.complex_concavity) / (1.0 + kval);
  }
}

}  // namespace

// For a complex with sets of ambiguous homology the index is recovered from the position of rec
// inside the complexes vector. Pass a reference to the element itself: with a copied record the
// pointer difference would be meaningless.
bool combination_fits(const ComplexRecord& rec, int combination, int taxon) {
  if (homology_complex_of(rec)) return homology_combination_fits(static_cast<int>(&rec - complexes.data()), combination, taxon);
  for (int m = 0; m < rec.nmembers; ++m)
    if (!cell_fits(get_cell(taxon, rec.members[static_cast<size_t>(m)]), rec.value(combination, m))) return false;
  return true;
}

// Returns 1 when the active taxa all fit complex k and 0 otherwise. The loop goes on after the
// first offender, so that each one is marked and listed. A nonzero group is a bit mask to be set
// in taxon_groups, and 0 asks for no marking.
int check_terminal_combinations(int k, int group) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  int result = 1;
  for (int t = 0; t < ntax; ++t) {
    if (!taxon_active[t] || !taxon_offends(rec, t)) continue;
    result = 0;
    // The mask is added with OR, so groups the taxon already belongs to are kept.
    if (group && taxon_groups) taxon_groups[t] |= static_cast<uint32_t>(group);
    // When a repair will follow, the list of offenders is left out, but the result and the group
    // marks above are still set.
    if (fix_terminals) continue;
    if (!terminal_heading_shown) {
      terminal_heading_shown = true;
      out_string("\nIllegal state combinations found in some terminals:\n\n");
      out_string(report_on ? "   Complex     Taxon               Changes needed (minimal)\n  ---------------------------------------------------------\n"
                           : "   Complex     Taxon \n  -----------------------------------------\n");
    }
    const char* name = taxon_names && taxon_names[t] ? taxon_names[t] : "";
    if (report_on) out_printf("  %4i    %4i %-20.20s", k, t, name);
    else out_printf("  %4i    %4i %s", k, t, name);
    if (report_on) {
      // Two passes are needed: the first finds the smallest number of changes over the
      // combinations, the second prints the alternatives that reach it.
      int fewest = 1000000;
      for (int i = 0; i < rec.ncombinations; ++i) fewest = std::min(fewest, changes_needed(rec, i, t));
      bool first = true;
      std::vector<std::vector<int>> shown;
      for (int i = 0; i < rec.ncombinations; ++i) {
        if (changes_needed(rec, i, t) != fewest) continue;
        std::vector<int> changed;
        for (int m = 0; m < rec.nmembers; ++m)
          if (!cell_fits(get_cell(t, rec.members[static_cast<size_t>(m)]), rec.value(i, m))) changed.push_back(m);
        // Alternatives are compared by the positions of the changed members, not by the new
        // values. If the same member could become either 1 or 2, only the first of the two is
        // printed, which keeps the line short.
        if (std::find(shown.begin(), shown.end(), changed) != shown.end()) continue;
        shown.push_back(changed);
        if (!first) out_string("; or ");
        first = false;
        for (size_t j = 0; j < changed.size(); ++j) {
          const int m = changed[j];
          const int v = rec.value(i, m);
          if (j) out_string(";");
          if (v < 0) out_printf("%i:-", rec.members[static_cast<size_t>(m)]);
          else out_printf("%i:%i", rec.members[static_cast<size_t>(m)], v & ~new_state_bit);
        }
      }
    }
    out_newline();
  }
  return result;
}

void refuse_violating_terminals(int count) {
  if (report_on) {
    out_string("  -----------------------------------------");
    out_string("----------------");
    out_newline();
  }
  err_printf("\nCannot optimize trees if some terminals violate rules; the\ncurrent rules are violated for %i complex(es). To fix this,\nyou can (a) change the entries for the offending terminals\nso that they obey the rules you created; (b) change the rules\nso that all terminals fulfill them; or (c) deactivate the\ncharacters with the offending combinations.\n\nAlternatively, you can fix the matrix using \"vlinks|;\" --but\nthis will randomly select some character combination that \nfulfills the current rules, for each offending terminal.\n",
             count);
}

// Rewrites the matrix itself: each offending active taxon is given one legal combination, and the
// cells that disagree with it are overwritten for good. The combinations must already be built,
// since they are what the choice is made from.
void fix_terminal_combinations() {
  int fixed = 0;
  for (int k = 0; k < ncomplexes; ++k) {
    const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
    bool complex_fixed = false;
    for (int t = 0; t < ntax; ++t) {
      if (!taxon_active[t] || !taxon_offends(rec, t)) continue;
      int chosen;
      // The random option draws from the whole list, however many cells that changes. Otherwise
      // the draw is among the combinations needing the fewest changes.
      if (fix_terminals_random) {
        chosen = random_below(rec.ncombinations);
      } else {
        // A new minimum resets ties to 0 and the next test counts it at once. With needs of 2, 1,
        // 1, 3 this ends at fewest 1 and ties 2, and a pick of 1 then passes over combination 1
        // and chooses combination 2.
        int fewest = 1000000, ties = 0;
        for (int i = 0; i < rec.ncombinations; ++i) {
          const int n = changes_needed(rec, i, t);
          if (n < fewest) {
            fewest = n;
            ties = 0;
          }
          if (n == fewest) ++ties;
        }
        int pick = random_below(ties);
        chosen = 0;
        for (int i = 0; i < rec.ncombinations; ++i)
          if (changes_needed(rec, i, t) == fewest && pick-- == 0) {
            chosen = i;
            break;
          }
      }
      if (report_on && !complex_fixed) out_printf("\nComplex %i:\n   ", k);
      if (report_on) out_printf("  %20s ", taxon_names && taxon_names[t] ? taxon_names[t] : "");
      bool first = true;
      for (int m = 0; m < rec.nmembers; ++m) {
        const int c = rec.members[static_cast<size_t>(m)];
        const int v = rec.value(chosen, m);
        // Cells that already allow the chosen value stay as they are, so a cell with several
        // states keeps them if one of them fits.
        if (cell_fits(get_cell(t, c), v)) continue;
        // Inapplicable is written as a missing entry. A state becomes a single bit, so value 2 is
        // stored as 4.
        if (v < 0) set_cell(t, c, missing_mask);
        else set_cell(t, c, 1u << (v & ~new_state_bit));
        if (report_on) {
          if (!first) out_string(", ");
          if (v < 0) out_printf("%i:?", c);
          else out_printf("%i:%i", c, v & ~new_state_bit);
        }
        first = false;
      }
      if (report_on) out_string("\n   ");
      complex_fixed = true;
    }
    // Counts complexes and not taxa: a complex with five repaired terminals adds one.
    if (complex_fixed) ++fixed;
  }
  if (fixed == 0) out_printf("All %i complexes are fine (i.e. legitimate combinations only)\n", ncomplexes);
  else if (!report_on) out_printf("Fixed %i of %i complexes (arbitrarily chose legitimate combinations)\n", fixed, ncomplexes);
  else out_newline();
}

// Answers 1 at once for a character that no rule can make inapplicable, without looking at the
// taxon. For the others it looks for a combination fitting the cells as they are now, which is why
// callers write a trial state into the matrix before asking and put the old cell back afterwards.
int taxon_fits_complex(int k, int taxon, int c) {
  if (!char_may_be_inapplicable(c)) return 1;
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  for (int i = 0; i < rec.ncombinations; ++i)
    if (combination_fits(rec, i, taxon)) return 1;
  return 0;
}

int taxon_has_combination(int k, int taxon, int s) {
  return combination_fits(complexes[static_cast<size_t>(k)], s, taxon) ? 1 : 0;
}

// Returns a lower bound on the steps of complex k, and as side effects refills rec.outgroup_steps
// and adds bit 2 to rec.asymmetric. The array largest_costs is indexed by the position of the
// member in the complex, not by character number.
int check_complex_outgroup(int k, const int* largest_costs) {
  ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  int64_t bound = 0;
  // The steps are added up member by member below, so they must start from zero or a second call
  // would count them twice.
  rec.outgroup_steps = 0;
  // An outgroup number outside the matrix falls back to taxon 0, so the cell reads below stay in
  // range.
  const int root = outgroup >= 0 && outgroup < ntax ? outgroup : 0;
  std::vector<int> fitting;
  for (int i = 0; i < rec.ncombinations; ++i)
    if (combination_fits(rec, i, root)) fitting.push_back(i);
  static bool mixed_ancestral_warned = false;
  bool ancestral = false, outgroup_rooted = false;
  for (int c : rec.members) {
    const CharRecord& r = char_records[c];
    if (!is_sankoff_char(r) || !r.costs_asymmetric) continue;
    if (r.outgroup_ancestral) {
      ancestral = true;
      // prepare_complex_search treats a nonzero asymmetric field as a rooted complex.
      rec.asymmetric |= 2;
    } else {
      outgroup_rooted = true;
    }
  }
  if (ancestral && outgroup_rooted && !mixed_ancestral_warned) {
    mixed_ancestral_warned = true;
    warn_user("Some complexes of dependent characters conformed by Sankof\nasymmetric characters include some characters defined as ancestral,\nand some defined as outgroup. This can produce inconsistent results\nin some cases. For consistency in calculations, it is advisable\nto include only ancestral asymmetric characters, or only outgroup,\nin any given group of dependent characters.");
  }
  for (int m = 0; m < rec.nmembers; ++m) {
    const int c = rec.members[static_cast<size_t>(m)];
    // A later character read from its reference takes no steps of its own.
    if (block_derived(c)) continue;
    const CharRecord& r = char_records[c];
    bound += static_cast<int64_t>(r.weight) * r.min_steps;
    // A primary missing in the outgroup leaves the root's applicability
    // of its dependent open.
    // New states of unobserved applicables are each one more step.
    if (unobserved_applicables_mode && c < static_cast<int>(highest_new_state.size()) && highest_new_state[static_cast<size_t>(c)]) {
      // New states are numbered from nstates upwards, so this is how many were given out. With
      // nstates 3 and new states 3 and 4 the highest is 4, and 4 - 3 + 1 = 2.
      const int extra = highest_new_state[static_cast<size_t>(c)] - static_cast<int>(r.nstates) + 1;
      const int per_state = is_sankoff_char(r) ? largest_costs[m] : r.additive ? r.min_steps : 1;
      const int steps = extra * static_cast<int>(r.weight) * per_state;
      rec.outgroup_steps += steps;
      bound += steps;
    }
    // One fitting combination with the member inapplicable is enough for the warning. The forced
    // gain further down asks for more: each fitting combination must have it so.
    bool inapplicable_at_root = false;
    for (int i : fitting)
      if (rec.value(i, m) < 0) inapplicable_at_root = true;
    if (inapplicable_at_root && !outgroup_warned) {
      for (int q = 0; q < char_links[c].count && !outgroup_warned; ++q) {
        const LinkRule& rule = char_links[c].rules[q];
        if (rule.kind != rule_static || rule.dependent_states != 0 || rule.nsubs) continue;
        for (int i = 0; i < rule.ncond && !outgroup_warned; ++i) {
          const int primary = rule.cond_chars[i];
          if (!char_records[primary].active) continue;
          const uint32_t observed = char_records[primary].observed_states & missing_test_mask;
          const uint32_t cell = get_cell(root, primary);
          // Only an open primary matters here: its cell is missing or holds every observed state.
          // With observed states 0 and 1 (mask 3) a cell of 3 goes on to the trial, while a cell
          // of 1 is settled and skipped.
          if (!observed || !(cell_is_missing(cell) || (cell & observed) == observed)) continue;
          // The trial scores the primary with its lowest observed state and asks whether the
          // outgroup still fits. The test for an empty observed set just above is needed, since
          // the lowest bit of zero would give a shift by 32.
          set_cell(root, primary, 1u << std::countr_zero(observed));
          const bool still_fits = taxon_fits_complex(k, root, c) != 0;
          // The outgroup's cell is always put back.
          set_cell(root, primary, cell);
          if (!still_fits) continue;
          outgroup_warned = true;
          char text[600];
          std::snprintf(text, sizeof text,
                        "Some characters (e.g. %i, determining applicability of %i)\nare missing or ambiguous in outgroup taxon (%i). This can make\nevaluations of homoplasy imprecise! If possible, score outgroup \nunambiguously. N.B.: If you have not defined any asymmetric\ntransformation costs, you can select a different taxon as outgroup\nwithout changing costs.",
                        primary, c, root);
          warn_user(text);
        }
      }
    }
    // A gain forced by the outgroup: every combination it allows has the
    // member inapplicable while some other taxon has it applicable.
    bool always_inapplicable = !fitting.empty();
    for (int i : fitting)
      if (rec.value(i, m) >= 0) always_inapplicable = false;
    if (!always_inapplicable) continue;
    bool applicable_elsewhere = false;
    for (int t = 0; t < ntax && !applicable_elsewhere; ++t)
      if (t != root && taxon_active[t] && !cell_is_missing(get_cell(t, c))) applicable_elsewhere = true;
    if (!applicable_elsewhere) continue;
    // The gain is charged at the largest cost for a Sankoff member, at least one step for an
    // additive one and one step for the rest, times the weight. A nonadditive member of weight 2
    // adds 2 to both outgroup_steps and the bound.
    const int step = is_sankoff_char(r) ? largest_costs[m] : r.additive ? std::max(r.min_steps, 1) : 1;
    rec.outgroup_steps += static_cast<int>(r.weight) * step;
    bound += static_cast<int64_t>(r.weight) * step;
    rec.asymmetric |= 2;
  }
  bound += rec.min_extra_cost;
  if (bound < 0) bound = 0;
  // The bound never falls below the steps already charged to the outgroup. It is summed in 64 bits
  // and cut to infinite_cost - 1 on return, so a large sum neither overflows the int nor passes
  // for an infinite cost.
  if (bound < rec.outgroup_steps) bound = rec.outgroup_steps;
  return static_cast<int>(std::min<int64_t>(bound, infinite_cost - 1));
}

// Joins the states found in the scored cells of each character, so cells of 1 and 6 give 7. During
// a search inactive taxa are left out. It must run before the complexes are built, because compact
// recoding reads these masks then; landmark characters keep their old entry.
void set_observed_ranges() {
  for (int c = 0; c < nchar; ++c) {
    if (char_records[c].char_type == type_landmark) continue;
    uint32_t seen = 0;
    for (int t = 0; t < ntax; ++t) {
      if (complexes_for_search && !taxon_active[t]) continue;
      const uint32_t cell = get_cell(t, c);
      if (!cell_is_missing(cell)) seen |= cell;
    }
    char_active_observed[c] = seen;
  }
}

namespace {

// The missing entry of member c of complex k in taxon t is applicable:
// every condition of its rules is scored there, and with a state in the
// cell the taxon still fits the complex. The cell is always put back.
bool unobserved_applicable(int k, int t, int c) {
  const uint32_t cell = get_cell(t, c);
  // A character with no observed state is turned away below, as there would be no state to try and
  // the shift by its lowest bit would be undefined.
  const uint32_t observed = char_records[c].observed_states & missing_test_mask;
  if (!cell_is_missing(cell) || !observed) return false;
  for (int r = 0; r < char_links[c].count; ++r)
    for (int i = 0; i < char_links[c].rules[r].ncond; ++i)
      if (cell_is_missing(get_cell(t, char_links[c].rules[r].cond_chars[i]))) return false;
  set_cell(t, c, 1u << std::countr_zero(observed));
  const bool applicable = taxon_fits_complex(k, t, c) != 0;
  set_cell(t, c, cell);
  return applicable;
}

}  // namespace

// Writes a state of its own into each missing cell that the rules show to be applicable. An
// optional "=" with a list limits the characters, and without it, or when the list yields nothing,
// the whole matrix is considered. The complexes are built first only to judge the cells, and the
// prepared data are released again once the matrix has changed.
void substitute_unobserved_applicables() {
  std::vector<signed char> listed(static_cast<size_t>(nchar), 1);
  if (peek_nonblank() == '=') {
    input_getc();
    std::fill(listed.begin(), listed.end(), 0);
    if (!parse_list(listed.data(), nchar, "character", char_names)) std::fill(listed.begin(), listed.end(), 1);
  }
  release_prepared_data();
  prepare_complexes();
  if (ncomplexes == 0) {
    out_string("No rules for character dependences established!\n");
    out_flush();
    return;
  }
  // The new cells are found first and written once every complex is seen.
  struct NewCell {
    int taxon, character;
    uint32_t cell;
  };
  // Writing at once would disturb the search: a filled cell no longer counts as missing, so
  // members whose conditions name that character would be judged on an invented state.
  std::vector<NewCell> found;
  for (int k = 0; k < ncomplexes; ++k) {
    for (int c : complexes[static_cast<size_t>(k)].members) {
      const CharRecord& r = char_records[c];
      if (listed[static_cast<size_t>(c)] <= 0 || r.additive || is_sankoff_char(r)) continue;
      if (!char_may_be_inapplicable(c)) continue;
      // Each such taxon gets a different state, so no two of them share one. With nstates 2 the
      // first three cells found become states 2, 3 and 4, stored as 4, 8 and 16.
      int next = static_cast<int>(r.nstates);
      for (int t = 0; t < ntax; ++t) {
        if (!unobserved_applicable(k, t, c)) continue;
        // The top bit of a cell is not available as a state: with cells of 4 bytes the last usable
        // state is 30, and a need for state 31 stops here.
        if (next >= 8 * cell_width - 1) err_printf("Cannot add more states to matrix (current max.=%i)", 8 * cell_width - 1);
        found.push_back({t, c, 1u << next});
        ++next;
      }
    }
  }
  for (const NewCell& n : found) {
    set_cell(n.taxon, n.character, n.cell);
    char_records[n.character].minmax_dirty = 1;
  }
  release_prepared_data();
  minmax_valid = 0;
  compute_minmax_steps();
}

// Warns, once per run, when a rule that makes a character inapplicable is
// conditioned on states that fewer than two taxa have (or that fewer than
// two taxa lack): such a dependence cannot change the results.
void note_superfluous_inapplicables() {
  if (superfluous_inapplicables_noted) return;
  std::vector<unsigned char> reported(static_cast<size_t>(nchar), 0);
  bool warned = false;
  for (int c = 0; c < nchar; ++c) {
    if (!linkable_char(c) || char_complex[c] < 0) continue;
    for (int r = 0; r < char_links[c].count; ++r) {
      const LinkRule& rule = char_links[c].rules[r];
      if (rule.nsubs || rule.start_exclusions || rule.dependent_states) continue;
      for (int i = 0; i < rule.ncond; ++i) {
        const int x = rule.cond_chars[i];
        if (x < 0 || x >= nchar || reported[static_cast<size_t>(x)]) continue;
        uint32_t states = 0;
        // Conditions of one rule that name the same character are pooled, so the count below is of
        // taxa having any of the states the rule mentions.
        for (int j = 0; j < rule.ncond; ++j)
          if (rule.cond_chars[j] == x && rule.cond_states) states |= rule.cond_states[j];
        int n = 0, t = 0;
        for (int taxon = 0; taxon < ntax; ++taxon) {
          if (complexes_for_search && !taxon_active[taxon]) continue;
          ++n;
          const uint32_t cell = get_cell(taxon, x);
          if (!cell_is_missing(cell) && (cell & states)) ++t;
        }
        // At least two taxa must have the states and at least two must not. With 10 taxa, 5 having
        // them passes, while 1 or 9 leads to the warning. A missing cell counts among those
        // without.
        if (t >= 2 && n - t >= 2) continue;
        warn_printf("Nucleus %i, char. %i is inapplicable in %i taxa...\ndefining dependent characters as inapplicable is superfluous;\nslows down program, but should not change the results",
                    complex_of(c), x, t > 2 ? n - t : t);
        reported[static_cast<size_t>(x)] = 1;
        warned = true;
      }
    }
  }
  if (warned) superfluous_inapplicables_noted = true;
}

// Partitions the characters, checks the limits, refreshes the step counts and observed states, and
// only then builds the complexes, which depend on those. Both preparations set triangle_check and
// complexes_for_search before calling it, since both are read along the way.
void check_complex_settings() {
  const int kept_triangle = triangle_check;
  // Reporting is switched off for the recount of steps further down. The guard puts it back on the
  // early return too.
  const unsigned char kept_report = report_on;
  struct Restore {
    unsigned char report;
    ~Restore() { report_on = report; }
  } restore{kept_report};
  partition_complexes();
  if (ncomplexes == 0) return;
  for (int c = 0; c < nchar; ++c) {
    if (!linkable_char(c)) continue;
    for (int r = 0; r < char_links[c].count; ++r) {
      const LinkRule& rule = char_links[c].rules[r];
      std::vector<int> involved{c};
      for (int i = 0; i < rule.ncond; ++i) involved.push_back(rule.cond_chars[i]);
      for (int i = 0; i < rule.nsubs; ++i) involved.push_back(rule.subordinate_chars[i]);
      // The dependent character, the conditions and the subordinates are all held to the limit.
      // With cells of 4 bytes a character with 32 states is refused and one with 31 passes, as the
      // top bit of the cell is kept out of the states.
      for (int x : involved)
        if (static_cast<int>(char_records[x].nstates) >= 8 * cell_width) {
          const int w = cell_width;
          err_printf("\nWith a matrix cell size of %i bytes (i.e. \"nstates %i\"),\ncharacters with links can't have more than %i states\nCharacter %i has too many states for links. Change \nscoring for char. %i, or use a larger \"nstates\" (if possible).\n",
                     w, 8 * w, 8 * w - 1, x, x);
        }
    }
  }
  // Under implied weighting with weighting sets, a complex is weighted as
  // one: all its members alike.
  if (kimp_on && wt_set_count > 0) {
    for (int k = 0; k < ncomplexes; ++k) {
      const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
      // Comparing each member with the first is enough to show that they are all alike.
      const int first = rec.members[0];
      for (int m : rec.members) {
        if (char_constant_weight && char_constant_weight[m] != char_constant_weight[first])
          err_printf("\nIf you use inapplicables and implied weighting with some characters of\nconstant weights, a complex must comprise only characters with fixed\nweights, or only with implied weights (i.e. can't mix weighting methods).\nComplex %i needs to be fixed...\n", k);
        if (char_wt_set && char_wt_set[m] != char_wt_set[first])
          err_printf("\nIf you use inapplicables and sets of uniform weights, all the\nlinked characters in a complex must go to the same weighting set\n(i.e. can't put some characters in a set, others in another set).\nComplex %i needs to be fixed...\n", k);
      }
    }
  }
  note_superfluous_inapplicables();
  report_on = 0;
  triangle_check = kept_triangle;
  compute_minmax_steps();
  set_observed_ranges();
  report_on = kept_report;
  bool start_exclusions = false;
  for (int c = 0; c < nchar; ++c)
    if (linkable_char(c))
      for (int r = 0; r < char_links[c].count; ++r)
        if (char_links[c].rules[r].start_exclusions) start_exclusions = true;
  if (unobserved_applicables_mode) {
    // One entry per taxon and character, found at taxon * nchar + character, where 0 means no new
    // state. Both tables start from zero at each preparation, and outside this mode they are
    // emptied so that nothing from an earlier run is used.
    new_state_cells.assign(static_cast<size_t>(ntax) * static_cast<size_t>(nchar), 0);
    highest_new_state.assign(static_cast<size_t>(nchar), 0);
  } else {
    new_state_cells.clear();
    highest_new_state.clear();
  }
  {
    // Unique states and new states are not combined across taxa while new
    // states are sought.
    struct RestoreMode {
      int kept = htu_states_mode;
      ~RestoreMode() {
        htu_states_mode = kept;
        new_state_pass = 0;
      }
    } restore_mode;
    if (unobserved_applicables_mode && htu_states_mode == 2) htu_states_mode = 1;
    build_all_complexes();
    if (unobserved_applicables_mode) {
      // The first build supplies the legal combinations by which missing cells are judged
      // applicable. The second build, with new_state_pass set, adds the combinations holding the
      // new states, and in this mode it is the one that gets costs.
      assign_new_states();
      new_state_pass = 1;
      build_all_complexes();
    }
  }
  // Has to follow the last build, because it adds to cost tables that each build makes afresh.
  if (start_exclusions && !stop_after_building) add_origin_costs();
}

// Gives numbers to the same kind of cell as substitute_unobserved_applicables, but keeps them in
// new_state_cells and leaves the matrix alone. Only members with the lowest bit of char_link_flags
// set take part. Numbering starts at nstates for each character, and the last number given is its
// highest.
void assign_new_states() {
  for (int k = 0; k < ncomplexes; ++k) {
    const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
    for (int c : rec.members) {
      if (!(char_link_flags[static_cast<size_t>(c)] & 1) || !char_may_be_inapplicable(c)) continue;
      int next = static_cast<int>(char_records[c].nstates);
      for (int t = 0; t < ntax; ++t) {
        if (complexes_for_search && !taxon_active[t]) continue;
        if (!unobserved_applicable(k, t, c)) continue;
        if (next >= 8 * cell_width - 1) break;  // no room for more states in a cell
        if (next > 32766)
          err_abort("Cannot assume new states for unobserved applicables\n(too many missing entries in applicable characters)\n");
        new_state_cells[static_cast<size_t>(t) * static_cast<size_t>(nchar) + static_cast<size_t>(c)] = static_cast<uint16_t>(next);
        highest_new_state[static_cast<size_t>(c)] = static_cast<uint16_t>(next);
        ++next;
      }
    }
  }
}

void add_origin_costs() {
  // Complexes holding a set of ambiguous homology got theirs per alignment,
  // with the realized characters' weights.
  for (int k = 0; k < ncomplexes; ++k)
    if (!homology_complex(k)) add_complex_origin_costs(k);
}

// Charges the weight of a member for passing from inapplicable to a state its rule excludes as a
// starting state. The charge is added in place, so a second call on the same table would double
// it. Two rules excluding the same state both charge.
void add_complex_origin_costs(int k) {
  ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  if (rec.costs.empty()) return;
  const int n = rec.ncombinations;
  for (int m = 0; m < rec.nmembers; ++m) {
    const int c = rec.members[static_cast<size_t>(m)];
    if (!linkable_char(c)) continue;
    for (int r = 0; r < char_links[c].count; ++r) {
      const uint32_t excluded = char_links[c].rules[r].start_exclusions;
      if (!excluded) continue;
      for (int from = 0; from < n; ++from) {
        if (rec.value(from, m) >= 0) continue;
        for (int to = 0; to < n; ++to) {
          const int v = rec.value(to, m);
          if (v < 0 || !((excluded >> (v & 31)) & 1u)) continue;
          // The table is stored row by row, the row being the combination left. With 4
          // combinations the step from 1 to 3 is entry 1 * 4 + 3 = 7.
          int32_t& cost = rec.costs[static_cast<size_t>(from) * static_cast<size_t>(n) + static_cast<size_t>(to)];
          // The sum is made in 64 bits and held just under infinite_cost, so a dear but legal
          // change does not turn into a forbidden one.
          cost = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(cost) + char_records[c].weight, infinite_cost - 1));
        }
      }
    }
  }
}

// A terminal's cell may allow states that none of its legal combinations
// gives (a primary missing where a dependent is observed). With the repair
// asked for ("vlinks|") such cells are narrowed to the states the
// combinations allow; under individual implied weights by paths the user
// is told, since the other methods read the cells as they stand.
void trim_superfluous_missing() {
  static bool warned = false;
  for (int k = 0; k < ncomplexes; ++k) {
    const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
    const int first = rec.members.empty() ? -1 : rec.members[0];
    const bool weighted = kimp_on && iiw_settings.paths && first >= 0 &&
                          static_cast<size_t>(first) < char_individual_iiw.size() && char_individual_iiw[static_cast<size_t>(first)];
    if (!fix_terminals && !weighted) continue;
    if (rec.ncombinations == 0 || homology_complex_of(rec)) continue;
    for (int t = 0; t < ntax; ++t) {
      if (!taxon_active[t]) continue;
      const uint32_t* set = complex_node_set(k, t);
      for (int m = 0; m < rec.nmembers; ++m) {
        const int c = rec.members[static_cast<size_t>(m)];
        const uint32_t cell = get_cell(t, c);
        // A cell with a single state has nothing to narrow.
        if (std::popcount(cell & missing_test_mask) < 2) continue;
        // A combination where the member is inapplicable, or holds the new
        // state given to an unobserved applicable, leaves the cell as it is:
        // neither is a state the cell could be narrowed to.
        uint32_t u = 0;
        bool other = false;
        for (int i = 0; i < rec.ncombinations && !other; ++i) {
          // The set holds one bit per combination in words of 32, so combination 37 is bit 5 of
          // word 1.
          if (!((set[i >> 5] >> (i & 31)) & 1u)) continue;
          const int v = rec.value(i, m);
          if (v < 0 || (v & new_state_bit) || (v & 31) >= static_cast<int>(char_records[c].nstates)) other = true;
          else u |= 1u << (v & 31);
        }
        // Nothing is done when the combinations still allow every observed state. If a cell of 7
        // has combinations giving only states 0 and 1, u is 3 and the cell loses state 2.
        if (other || u == 0 || u == (char_records[c].observed_states & missing_test_mask)) continue;
        if (fix_terminals) {
          set_cell(t, c, u);
          continue;
        }
        if (!warned)
          warn_printf("To calculate implied weights with methods other than path\nit is advisable to make sure that the matrix contains no\nsuperfluous missing entries (e.g. a primary missing, one\ndependent character with an observed state). This can be\nfixed by running the \"vlinks|\" option.\n");
        warned = true;
      }
    }
  }
}

// Prepares complexes for given trees. The order matters: the build comes before the terminal test,
// which reads the combinations, and mark_iiw_complexes before the concavities, which skip
// complexes weighted individually. Under opt_lock nothing is touched.
void prepare_complexes() {
  if (opt_lock) return;
  iiw_in_effect = 0;
  complexes_for_search = 0;
  // The partition itself recounts the complexes; while held search data
  // keep it, the complexes found before stay in force.
  if (max_links == 0) {
    ncomplexes = 0;
    return;
  }
  triangle_check = 1;
  check_complex_settings();
  if (ncomplexes == 0 || stop_after_building) return;
  refuse_unweighable_complexes();
  mark_iiw_complexes(0);
  terminal_heading_shown = false;
  // A repair that was asked for overrides the wish to skip the check. The loop visits each complex
  // even after a failure, so the user sees the whole list and the right count.
  if (!skip_terminal_check || fix_terminals) {
    int offending = 0;
    for (int k = 0; k < ncomplexes; ++k)
      if (!check_terminal_combinations(k, 0)) ++offending;
    // A repair asked for is reported even when nothing needs it.
    if (fix_terminals) fix_terminal_combinations();
    else if (offending) refuse_violating_terminals(offending);
  }
  // The repair request lasts for one preparation. It is cleared only on return because
  // trim_superfluous_missing, called below, still reads it.
  struct RepairDone {
    ~RepairDone() { fix_terminals = 0; }
  } repair_done;
  set_complex_concavities();
  prepare_complex_tables();
  trim_superfluous_missing();
  if (iiw_in_effect)
    for (int k = 0; k < ncomplexes; ++k) check_paths_missing_primaries(k);
}

// The counterpart of prepare_complexes for searches: only active taxa count, and offending
// terminals are refused and not repaired.
void prepare_complex_search() {
  iiw_in_effect = 0;
  if (max_links == 0) {
    ncomplexes = 0;
    return;
  }
  triangle_check = 1;
  complexes_for_search = 1;
  // The flag stays set until the function returns, so the terminal tables made near the end still
  // see it, and whatever runs afterwards counts the whole matrix again.
  struct Restore {
    ~Restore() { complexes_for_search = 0; }
  } restore;
  check_complex_settings();
  if (ncomplexes == 0) return;
  refuse_unweighable_complexes();
  mark_iiw_complexes(1);
  terminal_heading_shown = false;
  int offending = 0;
  for (int k = 0; k < ncomplexes; ++k)
    if (!check_terminal_combinations(k, 0)) ++offending;
  if (offending) refuse_violating_terminals(offending);
  // Both totals are rebuilt from the records here, so they must be cleared first.
  any_rooted_complex = 0;
  total_outgroup_steps = 0;
  for (const auto& rec : complexes) {
    if (rec.asymmetric) any_rooted_complex = 1;
    total_outgroup_steps += rec.outgroup_steps;
  }
  set_complex_concavities();
  // Complexes weighted individually are scored in searches by the routine
  // for given trees, which reads the terminals' tables: they are made for
  // these data (the last ones may be of another data set).
  if (iiw_in_effect) prepare_complex_tables();
  search_complexes_ready = 1;
}

// Lowers the influence of missing entries by giving each complex a concavity that depends on its
// share of observed ones. It judges an entry by the combinations the taxon can take and not by the
// cell alone, so the complexes must be built and their combinations stored.
void set_complex_missing_factors() {
  if (!char_concavity || !char_links) return;
  const double p = missing_factor;
  for (auto& rec : complexes) {
    if (rec.ncombinations == 0 || rec.combinations.empty()) continue;
    // A complex in a weighting set is counted with its set.
    if (char_wt_set && char_wt_set[rec.members[0]] >= 0) continue;
    long long observed = 0, missing = 0;
    for (int m = 0; m < rec.nmembers; ++m) {
      const int c = rec.members[static_cast<size_t>(m)];
      const uint32_t all = char_records[c].observed_states & missing_test_mask;
      for (int t = 0; t < ntax; ++t) {
        if (!taxon_active[t]) continue;
        // The states the member can take in the taxon's combinations.
        uint32_t states = 0;
        bool inapplicable = false;
        for (int i = 0; i < rec.ncombinations; ++i) {
          if (!combination_fits(rec, i, t)) continue;
          const int v = rec.value(i, m);
          if (v < 0) inapplicable = true;
          else states |= 1u << (v & 31);
        }
        // A member free to take each observed state and also to be inapplicable tells nothing and
        // counts as missing. If it cannot be inapplicable it counts as observed, except in the
        // unobserved-applicables mode, where it is missing unless just one state is possible.
        const bool every_state = (states & all) == all;
        if (every_state && inapplicable) {
          ++missing;
        } else if (every_state && unobserved_applicables_mode && std::popcount(states) != 1) {
          ++missing;
        } else {
          ++observed;
        }
      }
    }
    const double below = static_cast<double>(observed) + p * static_cast<double>(missing);
    // No entry at all: the complex keeps the plain concavity.
    rec.missing_ratio = below > 0 ? static_cast<double>(observed) / below : 1.0;
    // Without a single observed entry the ratio would be 0 and the next line would divide by it.
    if (rec.missing_ratio <= 0) rec.missing_ratio = 1.0;
    rec.complex_concavity = equivalent_concavity(kval, 1 / rec.missing_ratio);
    // The members take over the concavity of the complex, replacing their own, so that they stay
    // equal as set_complex_concavities demands.
    for (int c : rec.members) char_concavity[c] = rec.complex_concavity;
  }
}

