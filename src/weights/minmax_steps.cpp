#include "weights/minmax_steps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "data/continuous.h"
#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "data/landmark_use.h"
#include "data/minmax_cache.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "data/weighting_state.h"
#include "interp/bits_strings.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "weights/sankoff_minmax.h"

namespace {

// States lo to hi inclusive (0 <= lo <= hi <= 31).
uint32_t state_range(int lo, int hi) {
  uint32_t upto_hi = hi >= 31 ? 0xFFFFFFFFu : (state_bit(hi + 1) - 1);
  return upto_hi & ~(state_bit(lo) - 1);
}


uint32_t continuous_cell(int t, int c) { return reinterpret_cast<const uint32_t*>(matrix_rows[t])[c]; }

bool continuous_missing(uint32_t cell) { return cont_low(cell) == 0 && cont_high(cell) == 0xFFFF; }

// While a sectorial search works on a sector, the values are derived from
// the minimum alone, except for members of weighting sets under extended
// implied weighting, whose set tables need the real values.
bool sector_short_cut(int c) {
  if (seclevel <= 0) return false;
  bool in_set = char_wt_set && char_wt_set[c] >= 0;
  return !(kimp_on && xkimp_on && in_set);
}

// Clamps a 64-bit count into a step field.
int32_t step_value(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Smallest number of states that meets every set (all non-empty), by
// branching on the smallest set not yet met.
int min_hitting_set(std::vector<uint32_t> sets) {
  // A set that contains another is met whenever the other is.
  std::sort(sets.begin(), sets.end(), [](uint32_t a, uint32_t b) {
    int pa = std::popcount(a), pb = std::popcount(b);
    return pa != pb ? pa < pb : a < b;
  });
  std::vector<uint32_t> minimal;
  for (uint32_t s : sets) {
    bool covered = false;
    for (uint32_t m : minimal)
      if ((m & s) == m) {
        covered = true;
        break;
      }
    if (!covered) minimal.push_back(s);
  }
  int best = static_cast<int>(minimal.size());  // one state of each set always works
  struct Search {
    const std::vector<uint32_t>& sets;
    int& best;
    void run(uint32_t chosen, int size) {
      if (size >= best) return;
      const uint32_t* pick = nullptr;
      int fewest = 33;
      for (const uint32_t& s : sets)
        if (!(s & chosen) && std::popcount(s) < fewest) {
          fewest = std::popcount(s);
          pick = &s;
        }
      if (!pick) {
        best = size;
        return;
      }
      if (size + 1 >= best) return;
      for (uint32_t rest = *pick; rest; rest &= rest - 1) run(chosen | (rest & (~rest + 1)), size + 1);
    }
  };
  Search search{minimal, best};
  search.run(0, 0);
  return best;
}

// The considered taxa as the children of one bush, in increasing order.
std::vector<int> bush_children() {
  std::vector<int> children;
  for (int t = 0; t < ntax; ++t)
    if (minmax_considered(t)) children.push_back(t);
  return children;
}

// Writes the bush of the considered taxa into the shared work arrays: the
// root is node ntax, its children linked by next_sister.
void build_bush() {
  if (!first_child || !next_sister || !child_counts || !node_list || ntax + 1 > node_slots) return;
  std::vector<int> children = bush_children();
  child_counts[ntax] = static_cast<int>(children.size());
  first_child[ntax] = children.empty() ? -1 : children[0];
  for (size_t i = 0; i < children.size(); ++i)
    next_sister[children[i]] = i + 1 < children.size() ? children[i + 1] : -1;
  node_list[0] = ntax;
}

// A non-additive character scored on the bush with its polytomy read as
// soft: the least number of steps of any resolution, which is the exact
// minimum on any tree. In soft_minmax_mode the maximum (the fewest
// terminals with data that lack some state) goes into the record.
double score_bush_soft(int c) {
  CharRecord& r = char_records[c];
  uint32_t singles = 0;
  std::vector<uint32_t> polys;
  std::array<int, 32> lacking{};
  int with_data = 0;
  for (int t : bush_children()) {
    uint32_t cell = get_cell(t, c);
    if (cell_is_missing(cell)) continue;
    ++with_data;
    for (int s = 0; s < 32; ++s)
      if (!(cell & state_bit(s))) ++lacking[s];
    if (std::popcount(cell) == 1)
      singles |= cell;
    else if (std::find(polys.begin(), polys.end(), cell) == polys.end())
      polys.push_back(cell);
  }
  if (soft_minmax_mode) {
    int least = with_data;
    for (int s = 0; s < max_states && s < 32; ++s) least = std::min(least, lacking[s]);
    r.max_steps = least;
  }
  if (with_data == 0) return 0.0;
  std::vector<uint32_t> missed;
  for (uint32_t p : polys)
    if (!(p & singles)) missed.push_back(p);
  int steps = std::popcount(singles) - 1;
  if (!missed.empty()) steps += min_hitting_set(missed);
  return static_cast<double>(steps);
}

// Gives the approximate-minimum note as a plain line even when warnings
// are shown as dialogs.
void note_approximate_sankoff_minimum() {
  struct DialogsOff {
    unsigned char kept = warn_dialogs;
    DialogsOff() { warn_dialogs = 0; }
    ~DialogsOff() { warn_dialogs = kept; }
  } off;
  warn_user("Minimum steps for sankoff polymorphic characters are approximate\n");
}

// Keeps poly_cooccur_sets pointing at storage for the duration of one
// routine, and forgets it when the routine ends (normally or not).
class CooccurSets {
 public:
  CooccurSets() {
    if (poly_cooccur_sets) return;
    owner_ = true;
    base_ = ram_low_mark();
    poly_cooccur_sets = ram_new<uint32_t>(static_cast<size_t>(std::max(max_states, 32)));
  }
  ~CooccurSets() {
    if (owner_) poly_cooccur_sets = nullptr;
  }
  // Gives the sets back to the arena (normal end only: after an error the
  // command's temporary memory is dropped with everything else).
  void release() {
    if (!owner_) return;
    poly_cooccur_sets = nullptr;
    ram_release(base_);
    owner_ = false;
  }

 private:
  bool owner_ = false;
  unsigned char* base_ = nullptr;
};

void set_uninformative_zero(CharRecord& r) {
  r.max_steps = 0;
  r.min_steps = 0;
  r.informative = 0;
}

// Additive characters with polymorphic terminals: the smallest interval of
// states that holds every monomorphic state and meets every polymorphic
// range. Without monomorphic terminals the interval starts at the lowest
// highest state of the polymorphic ranges, which keeps the result exact.
int additive_polymorphic_minimum(int c, uint32_t mono_union, int poly_total) {
  int lo, hi;
  if (mono_union) {
    lo = lowest_bit(mono_union);
    hi = highest_bit(mono_union);
  } else {
    lo = 31;
    for (int t = ntax - 1; t >= 0; --t) {
      if (!minmax_considered(t)) continue;
      uint32_t cell = get_cell(t, c);
      if (cell_is_missing(cell) || std::popcount(cell) < 2) continue;
      lo = std::min(lo, highest_bit(cell));
    }
    hi = lo;
  }
  int64_t steps = hi - lo;
  uint32_t covered = mono_union;
  int done = 0;
  for (int t = ntax - 1; t >= 0 && done < poly_total; --t) {
    if (!minmax_considered(t)) continue;
    uint32_t cell = get_cell(t, c);
    if (cell_is_missing(cell) || std::popcount(cell) < 2 || (cell & covered)) continue;
    ++done;
    int s = lowest_bit(cell);
    if (s > hi) {
      steps += s - hi;
      hi = s;
      covered |= state_bit(s);
      continue;
    }
    int h = highest_bit(cell);
    if (h < lo) {
      steps += lo - h;
      lo = h;
    }
    covered |= state_bit(h);
  }
  return step_value(steps);
}

void discrete_minmax_steps(int c) {
  CharRecord& r = char_records[c];
  if (sector_short_cut(c)) {
    if (r.min_steps == 0) {
      r.informative = 0;
      r.max_steps = 0;
    } else {
      r.informative = 1;
      r.has_polymorphism = 0;
      bool keeps_max = xkimp_on && individual_concavities && !(char_wt_set && char_wt_set[c] >= 0) &&
                       !(char_constant_weight && char_constant_weight[c]);
      if (!keeps_max) r.max_steps = r.min_steps + 1;
    }
    return;
  }
  if (std::popcount(r.observed_states) == 1) {
    set_uninformative_zero(r);
    r.has_polymorphism = 0;
    r.nstates = static_cast<uint32_t>(lowest_bit(r.observed_states) + 1);
    return;
  }
  const bool sankoff = is_sankoff_char(r);
  const int n = std::min<int>(static_cast<int>(r.nstates), 32);
  std::array<int64_t, 32> mono_count{};
  for (int s = 0; s < max_states && s < 32; ++s) poly_cooccur_sets[s] = missing_mask;

  if (exact_minima && !r.additive && !sankoff) {
    double steps;
    {
      struct SoftMode {
        SoftMode() { soft_minmax_mode = 1; }
        ~SoftMode() { soft_minmax_mode = 0; }
      } soft;
      steps = score_bush_soft(c);
    }
    r.min_steps = static_cast<int32_t>(steps);
    r.informative = r.max_steps > r.min_steps ? 1 : 0;
    // The tally below is skipped, so the polymorphism flag is set here.
    r.has_polymorphism = 0;
    for (int t = 0; t < ntax; ++t) {
      if (!minmax_considered(t)) continue;
      uint32_t cell = get_cell(t, c);
      if (!cell_is_missing(cell) && std::popcount(cell) > 1) r.has_polymorphism = 1;
    }
    return;
  }

  // Tally of the considered terminals.
  int terminals = 0, poly_total = 0;
  int64_t mono_total = 0;
  uint32_t mono_union = 0, poly_union = 0;
  for (int t = ntax - 1; t >= 0; --t) {
    if (!minmax_considered(t)) continue;
    uint32_t cell = get_cell(t, c);
    if (cell_is_missing(cell)) continue;
    ++terminals;
    if (std::popcount(cell) == 1) {
      ++mono_count[lowest_bit(cell)];
      ++mono_total;
      mono_union |= cell;
      continue;
    }
    if (sankoff) {
      cell = add_intermediate_states(t, c);
      if (cell_is_missing(cell)) continue;
      r.observed_states |= cell;
    }
    for (uint32_t rest = cell; rest; rest &= rest - 1) {
      int s = lowest_bit(rest);
      if (s < max_states) poly_cooccur_sets[s] &= cell & ~state_bit(s);
    }
    poly_union |= cell;
    ++poly_total;
  }

  if (terminals < 2) {
    set_uninformative_zero(r);
    r.has_polymorphism = poly_total > 0 ? 1 : 0;
    return;
  }
  if (sankoff && poly_union)
    for (int s = 0; s < max_states && s < 32; ++s)
      if (poly_cooccur_sets[s] == missing_mask) poly_cooccur_sets[s] = 0;

  // Root states tried for Sankoff maxima: those of the outgroup when the
  // character's ancestral states are the outgroup's (all of them when the
  // outgroup shows none of the states in use).
  uint32_t roots = n > 0 ? state_range(0, n - 1) : 0;
  if (sankoff && r.outgroup_ancestral && outgroup >= 0 && outgroup < ntax) {
    uint32_t allowed = get_cell(outgroup, c) & roots;
    if (allowed) roots = allowed;
  }
  int32_t** cost = r.cost_matrix;
  const int64_t none = std::numeric_limits<int64_t>::max();

  if (poly_total == 0) {
    r.has_polymorphism = 0;
    if (sankoff) {
      int64_t best = none;
      for (int root = 0; root < n; ++root) {
        if (!(roots & state_bit(root))) continue;
        int64_t sum = 0;
        for (int j = 0; j < 32 && sum < best; ++j)
          if (mono_count[j]) sum += static_cast<int64_t>(cost[root][j]) * mono_count[j];
        best = std::min(best, sum);
      }
      r.max_steps = step_value(best == none ? 0 : best);
      if (r.costs_form_tree)
        unit_tree_min_steps(c);
      else
        r.min_steps = sankoff_min_steps(mono_union, 0, r);
    } else if (r.additive) {
      r.min_steps = highest_bit(r.observed_states) - lowest_bit(r.observed_states);
      int64_t best = none;
      for (int root = 0; root < n; ++root) {
        int64_t sum = 0;
        for (int j = 0; j < 32 && sum < best; ++j) sum += static_cast<int64_t>(std::abs(root - j)) * mono_count[j];
        best = std::min(best, sum);
      }
      r.max_steps = step_value(best == none ? 0 : best);
    } else {
      r.min_steps = std::popcount(r.observed_states) - 1;
      r.max_steps = step_value(mono_total - *std::max_element(mono_count.begin(), mono_count.end()));
    }
  } else {
    r.has_polymorphism = 1;
    if (sankoff) {
      int64_t best = none;
      for (int root = 0; root < n; ++root) {
        if (!(roots & state_bit(root))) continue;
        int64_t sum = 0;
        for (int t = ntax - 1; t >= 0 && sum < best; --t) {
          if (!minmax_considered(t)) continue;
          uint32_t cell = get_cell(t, c);
          if (cell & state_bit(root)) continue;
          int64_t cheapest = sankoff_infinity;
          for (uint32_t rest = cell; rest; rest &= rest - 1) {
            int j = lowest_bit(rest);
            if (j < max_states) cheapest = std::min<int64_t>(cheapest, cost[root][j]);
          }
          sum += cheapest;
        }
        best = std::min(best, sum);
      }
      r.max_steps = step_value(best == none ? 0 : best);
      if (r.costs_form_tree) {
        unit_tree_min_steps(c);
      } else {
        if (warn_dialogs && !sankoff_approx_warned && r.user_min_steps <= 0) note_approximate_sankoff_minimum();
        sankoff_approx_warned = 1;
        r.min_steps = sankoff_min_steps(mono_union, poly_union, r);
      }
    } else if (r.additive) {
      r.min_steps = additive_polymorphic_minimum(c, mono_union, poly_total);
      int64_t best = none;
      for (int root = 0; root < n; ++root) {
        int64_t sum = 0;
        for (int j = 0; j < 32; ++j) sum += static_cast<int64_t>(std::abs(j - root)) * mono_count[j];
        if (sum >= best) continue;
        for (int t = ntax - 1; t >= 0 && sum < best; --t) {
          if (!minmax_considered(t)) continue;
          uint32_t cell = get_cell(t, c);
          if (cell_is_missing(cell) || std::popcount(cell) < 2 || (cell & state_bit(root))) continue;
          int low = lowest_bit(cell), high = highest_bit(cell);
          sum += high < root ? root - high : low - root;
        }
        best = std::min(best, sum);
      }
      r.max_steps = step_value(best == none ? 0 : best);
    } else {
      int64_t steps = std::popcount(mono_union) - 1;
      uint32_t covered = mono_union;
      for (int t = ntax - 1; t >= 0; --t) {
        if (!minmax_considered(t)) continue;
        uint32_t cell = get_cell(t, c);
        if (cell_is_missing(cell) || std::popcount(cell) < 2 || (cell & covered)) continue;
        ++steps;
        covered |= cell;
      }
      r.min_steps = step_value(steps);
      int64_t best = none;
      for (int root = 0; root < n; ++root) {
        int64_t sum = mono_total - mono_count[root];
        if (sum >= best) continue;
        for (int t = ntax - 1; t >= 0 && sum < best; --t) {
          if (!minmax_considered(t)) continue;
          uint32_t cell = get_cell(t, c);
          if (cell_is_missing(cell) || std::popcount(cell) < 2 || (cell & state_bit(root))) continue;
          ++sum;
        }
        best = std::min(best, sum);
      }
      r.max_steps = step_value(best == none ? 0 : best);
    }
  }
  // An estimated Sankoff minimum never exceeds the maximum.
  if (sankoff && r.min_steps > r.max_steps) r.min_steps = r.max_steps;
  r.informative = r.max_steps != r.min_steps ? 1 : 0;
}

}  // namespace

void char_state_census(int c) {
  CharRecord& r = char_records[c];
  if (r.is_continuous) {
    r.at_most_two_states = 0;
    uint32_t top = 0;
    for (int t = 0; t < ntax; ++t) {
      uint32_t high = cont_high(continuous_cell(t, c));
      if (high != 0xFFFF) top = std::max(top, high);
    }
    r.nstates = top;
    r.nstates_all = top;
    return;
  }
  r.observed_states = 0;
  r.shared_states = 0;
  uint32_t all_union = 0;
  const bool widen = r.additive && !is_sankoff_char(r);
  for (int t = ntax - 1; t >= 0; --t) {
    uint32_t cell = get_cell(t, c);
    if (cell_is_missing(cell)) continue;
    const bool counted = minmax_considered(t);
    if (widen && counted && std::popcount(cell) > 1) {
      uint32_t range = state_range(lowest_bit(cell), highest_bit(cell));
      if (range != cell) {
        cell = range;
        set_cell(t, c, cell);
        out_words("Warning: char. ", int_text(c), ", taxon", int_text(t), ", converted to range       ");
      }
    }
    all_union |= cell;
    if (counted) {
      r.shared_states |= r.observed_states & cell;
      r.observed_states |= cell;
    }
  }
  r.nstates_all = all_union ? static_cast<uint32_t>(highest_bit(all_union) + 1) : 0;
  if (!r.observed_states) {
    r.at_most_two_states = 0;
    r.nstates = 0;
    return;
  }
  r.nstates = static_cast<uint32_t>(highest_bit(r.observed_states) + 1);
  if (is_sankoff_char(r)) apply_user_max_state(r);
  r.at_most_two_states = std::popcount(r.observed_states) <= 2 ? 1 : 0;
}

void continuous_minmax_steps(int c) {
  CharRecord& r = char_records[c];
  r.max_steps = 2;
  r.min_steps = 1;
  if (sector_short_cut(c)) {
    r.informative = 1;
    return;
  }
  int64_t top_low = 0, bottom_high = 65537;
  bool any = false;
  for (int t = 0; t < ntax; ++t) {
    if (!minmax_considered(t)) continue;
    uint32_t cell = continuous_cell(t, c);
    if (continuous_missing(cell)) continue;
    any = true;
    top_low = std::max<int64_t>(top_low, cont_low(cell));
    bottom_high = std::min<int64_t>(bottom_high, cont_high(cell));
  }
  if (!any || top_low < bottom_high) {
    r.informative = 0;
    r.observed_states = 0;
    r.cont_min_steps = 0.0;
    r.cont_max_steps = 0.0;
    r.max_steps = 0;
    r.min_steps = 0;
    return;
  }
  const int64_t minimum = top_low - bottom_high;
  r.cont_min_steps = static_cast<double>(minimum) * 0.001;
  // The steps of a bush rooted at x, the sum over the taxa of x's distance
  // to their ranges, are convex and piecewise linear in x, so the best root
  // is an end of some range: each end is priced from the sorted ends and
  // their running sums (n log n, where trying each end against every taxon
  // took n squared: seconds on thousands of taxa).
  std::vector<int64_t> lows, highs;
  for (int u = 0; u < ntax; ++u) {
    if (!minmax_considered(u)) continue;
    const uint32_t cell = continuous_cell(u, c);
    lows.push_back(cont_low(cell));
    highs.push_back(cont_high(cell));
  }
  std::sort(lows.begin(), lows.end());
  std::sort(highs.begin(), highs.end());
  const size_t n = lows.size();
  std::vector<int64_t> low_sums(n + 1, 0), high_sums(n + 1, 0);
  for (size_t k = 0; k < n; ++k) {
    low_sums[k + 1] = low_sums[k] + lows[k];
    high_sums[k + 1] = high_sums[k] + highs[k];
  }
  auto steps_at = [&](int64_t x) {
    // Ranges below x (their high end under it) and above x (their low end
    // over it).
    const size_t below = static_cast<size_t>(std::lower_bound(highs.begin(), highs.end(), x) - highs.begin());
    const size_t not_above = static_cast<size_t>(std::upper_bound(lows.begin(), lows.end(), x) - lows.begin());
    return (x * static_cast<int64_t>(below) - high_sums[below]) +
           (low_sums[n] - low_sums[not_above] - x * static_cast<int64_t>(n - not_above));
  };
  int64_t best = std::numeric_limits<int64_t>::max();
  for (int t = 0; t < ntax; ++t) {
    if (!minmax_considered(t)) continue;
    const uint32_t cell = continuous_cell(t, c);
    if (continuous_missing(cell)) continue;
    best = std::min({best, steps_at(cont_low(cell)), steps_at(cont_high(cell))});
  }
  r.cont_max_steps = static_cast<double>(best) * 0.001;
  if (best > minimum) {
    r.informative = 1;
    r.min_steps = 1;
    r.max_steps = 2;
  } else {
    r.informative = 0;
    r.min_steps = 0;
    r.max_steps = 0;
  }
}

void char_minmax_steps(int c) {
  if (char_records[c].is_continuous) {
    continuous_minmax_steps(c);
    return;
  }
  // Callers outside compute_minmax_steps get the co-occurrence sets here.
  CooccurSets sets;
  discrete_minmax_steps(c);
  sets.release();
}

void compute_minmax_steps() {
  // The count of leading continuous characters, which scoring and the
  // reports read, follows every change of data or types.
  continuous_count = leading_continuous_count();
  if (minmax_valid) return;
  landmark_chars_used = 0;
  active_continuous_end = 0;
  any_sankoff = 0;
  fix_triangle_inequality();
  CooccurSets sets;
  if (exact_minima) build_bush();
  for (int c = 0; c < nchar; ++c) {
    progress_update(c, nchar, "Checking min-max steps");
    CharRecord& r = char_records[c];
    if (is_sankoff_char(r)) any_sankoff = 1;
    if (r.is_continuous && r.active) active_continuous_end = c + 1;
    if (r.char_type == type_landmark) {
      if (r.active) landmark_chars_used = 1;
      r.landmark_bytes[0] = 0;
      r.landmark_bytes[1] = 0;
      int points = 0;
      if (char_config && config_npoints && char_config[c] >= 0) points = config_npoints[char_config[c]];
      r.nstates = static_cast<uint32_t>(points);
      r.informative = 1;
      r.max_steps = 2;
      r.min_steps = 1;
      continue;
    }
    if (!r.minmax_dirty) continue;
    char_state_census(c);
    if (r.observed_states || r.is_continuous)
      char_minmax_steps(c);
    else
      set_uninformative_zero(r);
    r.minmax_dirty = 0;
  }
  sets.release();
  minmax_valid = 1;
  progress_end();
}

void char_minmax_expr(int c) {
  CooccurSets sets;
  if (exact_minima) build_bush();
  CharRecord& r = char_records[c];
  char_state_census(c);
  if (r.observed_states || r.is_continuous) {
    char_minmax_steps(c);
  } else {
    r.max_steps = 0;
    r.min_steps = 0;
  }
  r.minmax_dirty = 0;
  sets.release();
}

