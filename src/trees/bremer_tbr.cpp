// Bremer supports by TBR swapping: every tree of a list is swapped once
// within the suboptimal limit; the cheapest loss of each of its groups
// (recorded by the Bremer keep hook) is carried over to the equal group of
// the reference tree. Also the two routines that collapse and renumber a
// tree whose nodes carry values.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/packed_reports.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/float_format.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/progress_row.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "trees/bremer_support.h"
#include "weights/costs.h"

namespace {

using TaxonSet = std::vector<uint64_t>;

// The included taxa below every node of a tree (rooted groups).
std::vector<TaxonSet> included_below(const int* tree, const signed char* excluded) {
  const int n = tree_node_count(tree);
  const size_t words = (static_cast<size_t>(ntax) + 63) / 64;
  std::vector<TaxonSet> sets(static_cast<size_t>(n), TaxonSet(words, 0));
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0 || (excluded && excluded[t] > 0)) continue;
    const uint64_t bit = uint64_t{1} << (t % 64);
    for (int a = tree[t], steps = 0; a >= ntax && a < n && steps <= n; a = tree[a], ++steps) {
      sets[static_cast<size_t>(a)][static_cast<size_t>(t) / 64] |= bit;
      if (a == ntax) break;
    }
  }
  return sets;
}

int taxa_in(const TaxonSet& s) {
  int k = 0;
  for (uint64_t w : s) k += __builtin_popcountll(w);
  return k;
}

bool asymmetric_sankoff_present() {
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active && is_sankoff_char(char_records[c]) && char_records[c].costs_asymmetric) return true;
  return false;
}

// Folds one swapped tree into the running minima of the reference's groups.
// A group of the swapped tree stands, once the excluded taxa are pruned,
// for its included taxa; nodes that pruning merges (one included child)
// keep the largest of their values. A reference group that the tree holds
// costs the tree's value for it plus the penalty; one it lacks costs the
// penalty alone.
void transfer_tree_supports(const int* tree, const double* tree_values, double penalty, double* scratch,
                            const int* reference, const signed char* excluded) {
  const std::vector<TaxonSet> sets = included_below(tree, excluded);
  const int included = taxa_in(sets[static_cast<size_t>(ntax)]);
  std::map<TaxonSet, double> values;
  for (int v = ntax + 1; v < tree_node_count(tree); ++v) {
    const TaxonSet& s = sets[static_cast<size_t>(v)];
    const int k = taxa_in(s);
    if (k < 2 || k >= included) continue;
    auto [at, fresh] = values.emplace(s, tree_values[v]);
    if (!fresh) at->second = std::max(at->second, tree_values[v]);
  }
  const std::vector<TaxonSet> groups = included_below(reference, excluded);
  for (int r = ntax + 1; r < tree_node_count(reference); ++r) {
    const auto at = values.find(groups[static_cast<size_t>(r)]);
    const double cost = at == values.end() ? penalty : at->second + penalty;
    scratch[r] = std::min(scratch[r], cost);
  }
}

// The tree in the search numbering, for scoring on the packed data.
std::vector<int> packed_copy(const int* tree) {
  std::vector<int> copy(tree, tree + node_slots);
  copy.resize(static_cast<size_t>(std::max(node_slots, packed_nodes)) + 1, 0);
  pack_tree(copy.data());
  return copy;
}

}  // namespace

void tbr_bremer_supports(double* values, const int* reference, int add_tree_costs, const signed char* tree_list,
                         const signed char* excluded, int relative) {
  if (relative && asymmetric_sankoff_present() && !exact_asym_rfd) {
    out_string(
        "\nNote: with asymmetric Sankoff characters, relative fit differences\nwith rearranged tree calculated only "
        "approximately during TBR");
    out_string("\nUse \"cost &;\" command to calculate exactly (more memory/time)\n");
    out_endline();
  }
  if (relative && !(rsubopt > 0))
    err_abort("To calculate relative bremer supports with TBR, you must specify a relative suboptimal value");
  if (const char* why = swapper_without_move_reports())
    err_printf(
        "TBR-checking for Bremer supports cannot be done %s.\nBremer values can be calculated only by searching "
        "suboptimal trees. Sorry.",
        why);
  if (excluded && outgroup >= 0 && outgroup < ntax && excluded[outgroup] > 0)
    err_printf("Cannot exclude outgroup taxon (%i = %s) for TBR bremer calculations", outgroup, taxon_names[outgroup]);
  // The checks are done: the rule of TBR collapsing holds for the run and
  // is put back however it ends.
  struct RuleBack {
    int rule = get_collapse_rule();
    ~RuleBack() { set_collapse_rule(rule); }
  } rule_back;
  set_collapse_rule(collapse_tbr);

  const int n_slots = node_slots;
  std::vector<double> scratch(static_cast<size_t>(n_slots) + 1, bremer_unset);
  for (int n = ntax + 1; n < n_slots; ++n) values[n] = bremer_unset;
  std::vector<int> selected;
  for (int i = 0; i < ntrees; ++i)
    if (tree_list[i] > 0) selected.push_back(i);

  // With "+" every tree's costs start from its distance to the best of them.
  // Without it the trees are taken as equally good, so that one lacking a
  // group gives it support 0; when they are not (suboptimal trees kept by a
  // search), that would be wrong, and the distances are added all the same.
  std::vector<double> penalty(static_cast<size_t>(ntrees), 0.0);
  std::vector<double> score(static_cast<size_t>(ntrees), 0.0);
  double best = bremer_unset, worst = -bremer_unset;
  for (int i : selected) {
    std::vector<int> copy = packed_copy(tree_buffer[i]);
    score[static_cast<size_t>(i)] = score_tree(copy.data(), 1);
    best = std::min(best, score[static_cast<size_t>(i)]);
    worst = std::max(worst, score[static_cast<size_t>(i)]);
  }
  if (!add_tree_costs && worst > best) {
    out_string("Note: the trees to swap differ in score (");
    out_printf(float_format, best);
    out_string(" to ");
    out_printf(float_format, worst);
    out_string("); each tree's difference from the best is added to its costs, as with \"+\"\n");
    add_tree_costs = 1;
  }
  if (add_tree_costs) {
    for (int i : selected) {
      if (!relative) {
        penalty[static_cast<size_t>(i)] = score[static_cast<size_t>(i)] - best;
        continue;
      }
      if (score[static_cast<size_t>(i)] == best) continue;
      std::vector<int> t = packed_copy(tree_buffer[i]);
      double largest = 0.0;
      for (int o : selected) {
        if (score[static_cast<size_t>(o)] > best) continue;
        std::vector<int> b = packed_copy(tree_buffer[o]);
        largest = std::max(largest, relative_step_difference(t.data(), b.data()));
      }
      penalty[static_cast<size_t>(i)] = largest;
    }
  }

  std::vector<double> abs_costs(static_cast<size_t>(n_slots) + 1), rel_costs(abs_costs.size());
  struct ArraysBack {
    double* abs = bremer_abs_costs;
    double* rel = bremer_rel_costs;
    ~ArraysBack() {
      bremer_abs_costs = abs;
      bremer_rel_costs = rel;
    }
  } arrays_back;
  bremer_abs_costs = abs_costs.data();
  bremer_rel_costs = rel_costs.data();
  int done = 0;
  std::vector<int> tree(static_cast<size_t>(n_slots) + 1);
  for (int i : selected) {
    set_outer_row("TBR-swapping", done, static_cast<long long>(selected.size()));
    progress_update(done++, static_cast<int>(selected.size()), "TBR-swapping");
    if (stop_state) {
      progress_end();
      abandon_command();
    }
    std::copy(tree_buffer[i], tree_buffer[i] + n_slots, tree.begin());
    swap_collapsing.bremer(tree.data(), excluded, relative);
    // A stop inside the swap leaves the tree's costs partial.
    if (stop_state) {
      progress_end();
      abandon_command();
    }
    const double* tree_values = relative ? rel_costs.data() : abs_costs.data();
    transfer_tree_supports(tree.data(), tree_values, penalty[static_cast<size_t>(i)], scratch.data(), reference,
                           excluded);
  }
  progress_end();
  end_outer_row();
  for (int n = ntax + 1; n < n_slots; ++n) {
    values[n] = scratch[static_cast<size_t>(n)];
    if (relative && values[n] != bremer_unset) values[n] *= 100.0;
  }
}

void collapse_nodes_with_values(int* tree, const signed char* flags, double* values, int renumber) {
  const int n = tree_node_count(tree);
  auto removed = [&](int v) { return v > ntax && v < n && flags[v] != 0; };
  auto kept_above = [&](int v) {
    int p = tree[v];
    for (int steps = 0; removed(p) && steps <= n; ++steps) p = tree[p];
    return p;
  };
  std::vector<int> number(static_cast<size_t>(n), -1);
  number[static_cast<size_t>(ntax)] = ntax;
  int next = ntax + 1;
  for (int t = ntax - 1; t >= 0; --t) {
    if (tree[t] == 0) continue;
    for (int x = t;;) {
      const int p = kept_above(x);
      if (p < ntax || p >= n || number[static_cast<size_t>(p)] >= 0) break;
      number[static_cast<size_t>(p)] = next++;
      x = p;
    }
  }
  std::vector<int> out(static_cast<size_t>(node_slots), 0);
  std::vector<double> moved(static_cast<size_t>(node_slots), 0.0);
  for (int v = 0; v < n; ++v) {
    if (v == ntax || (v < ntax && tree[v] == 0) || (v > ntax && number[static_cast<size_t>(v)] < 0)) continue;
    const int to = v < ntax ? v : number[static_cast<size_t>(v)];
    out[static_cast<size_t>(to)] = number[static_cast<size_t>(kept_above(v))];
    if (v > ntax) moved[static_cast<size_t>(to)] = values[v];
  }
  out[static_cast<size_t>(ntax)] = next;
  std::copy(out.begin(), out.end(), tree);
  for (int v = ntax + 1; v < node_slots; ++v) values[v] = moved[static_cast<size_t>(v)];
  if (renumber) renumber_with_values(tree, values);
}

void renumber_with_values(int* tree, double* values) { renumber_internal_nodes_pairs(tree, values); }
