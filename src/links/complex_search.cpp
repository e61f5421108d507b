// Complexes in tree searches. A complex is optimised as one character whose
// states are its legal combinations, with the integer costs between them:
// exactly what the engine's cost-vector slots of step-matrix characters do,
// node by node, in the down and up passes, the repairs of the path after a
// clip or a join, the join costs of every weighting, the clip and move costs
// under implied weighting and the re-packing of sectors. So every complex
// gets one such slot:
//  - its states are the combinations, its cost rows the complex's costs;
//  - a terminal's cost vector is 0 for the combinations its cells fit and
//    the engine's impossible value for the others (its down set holds the
//    first 32 of the fitting ones, as the engine's sets do);
//  - the root is limited to the outgroup's combinations when the complex
//    needs it (an "ancestral" slot), which with symmetric costs changes no
//    length, so it is kept only for asymmetric costs as for other slots;
//  - under equal weights the slot weighs 1 (the costs hold the members'
//    weights) and the outgroup's forced steps are taken off every score;
//  - under implied weighting the slot's weight and step unit are the sum of
//    the members' weights and its counter starts at the complex's extra
//    steps less its least possible length, so that the engine's fit,
//    weight x h' / (h' + k) with h' = h / weight, is the complex's fit.
#include "links/complex_search.h"

#include <algorithm>
#include <string>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "links/complexes.h"
#include "weights/implied_weights.h"
#include "weights/weighting_sets.h"

namespace {

// The engine's relative cost vectors hold an impossible state as
// sankoff_impossible; the costs of a complex must stay well below it.
constexpr int32_t largest_search_cost = sankoff_impossible / 4;

int slot_weight(const ComplexRecord& rec) { return rec.member_weight > 0 ? rec.member_weight : 1; }

}  // namespace

void check_complexes_for_search() {
  for (int k = 0; k < ncomplexes; ++k) {
    const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
    // Complexes weighted with individual implied weights have no slot.
    if (rec.iiw) continue;
    if (rec.ncombinations > search_complex_max_combinations)
      err_printf("Sorry, complex %i has %i combinations of states: tree searches can use\ncomplexes of at most %i combinations.\n",
                 k, rec.ncombinations, search_complex_max_combinations);
    // Under extended implied weighting a complex weighs its homoplasy by
    // its own curve only: constant weights and weighting sets count the
    // members' steps, which searches do not keep for complexes.
    if (kimp_on && xkimp_on && (is_constant_weight(rec.members[0]) || in_weighting_set(rec.members[0])))
      err_printf("Sorry, tree searches cannot weigh complex %i with a constant weight\nor in a weighting set (extended implied weighting).\n", k);
    for (int32_t c : rec.costs)
      if (c > largest_search_cost || c < 0)
        err_printf("Sorry, costs of complex %i are too large for tree searches (at most %i).\n", k,
                   static_cast<int>(largest_search_cost));
  }
}

int searched_complex_count() {
  int n = 0;
  for (const ComplexRecord& rec : complexes)
    if (rec.ncombinations >= 2) ++n;
  return std::min(n, ncomplexes);
}

bool complex_terminal_fits(int k, int i, int taxon) {
  return combination_fits(complexes[static_cast<size_t>(k)], i, taxon);
}

void fill_complex_slot(int k, PackedCharRecord& p) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const int n = rec.ncombinations;
  p = PackedCharRecord{};
  p.character = rec.members[0];
  p.nstates = static_cast<unsigned char>(n);
  int32_t** rows = ram_new<int32_t*>(static_cast<size_t>(n));
  int32_t* cells = ram_new<int32_t>(static_cast<size_t>(n) * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    rows[i] = cells + static_cast<size_t>(i) * static_cast<size_t>(n);
    for (int j = 0; j < n; ++j) rows[i][j] = i == j ? 0 : rec.cost(i, j);
  }
  p.cost_rows = rows;
  p.asymmetric = (rec.asymmetric & 1) ? 1 : 0;
  p.ancestral = (rec.asymmetric & 2) && p.asymmetric ? 1 : 0;
  // A least length of 0 would read as "cannot change" to the fit sums: the
  // counter keeps its start (extra steps less the least length) all the same.
  const int least = std::max(rec.outgroup_result, 1);
  p.min_steps = least;
  if (kimp_on) {
    p.weight = slot_weight(rec);
    p.set_code = p.weight;
    p.internal_steps = rec.base_extra_steps + (least - rec.outgroup_result);
  } else {
    p.weight = 1;
    p.set_code = 1;
    p.internal_steps = 0;
  }
}

int complex_score_offset() {
  if (kimp_on) return 0;
  int total = 0;
  for (const ComplexRecord& rec : complexes) total += rec.outgroup_steps;
  return -total;
}

bool any_asymmetric_complex() {
  // Complexes weighted individually are scored on the whole tree, never in
  // a sector's packing: their costs do not count here.
  auto individually = [](const ComplexRecord& rec) {
    if (!kimp_on || rec.members.empty()) return false;
    for (int c : rec.members)
      if (c < 0 || static_cast<size_t>(c) >= char_individual_iiw.size() || !char_individual_iiw[static_cast<size_t>(c)])
        return false;
    return true;
  };
  for (const ComplexRecord& rec : complexes)
    if ((rec.asymmetric & 1) && rec.ncombinations >= 2 && !individually(rec)) return true;
  return false;
}
