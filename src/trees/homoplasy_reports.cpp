// Four small reports through the table printers: `chomo` (steps above the
// minimum of every character on each selected tree), `info` (informative or
// uninformative characters), `incltax` (taxa in or out of each tree) and
// `minmax` (minimum and maximum possible steps, for all taxa or the active
// ones).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "data/weighting_state.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/soft_polytomies.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "landmarks/landmark_data.h"
#include "links/complexes.h"
#include "trees/mapping_common.h"
#include "weights/minmax_steps.h"

namespace {

// Prints a character table; real values with 3 decimals when asked.
int print_char_values(bool reals, bool three_decimals, const std::vector<double>& values) {
  // The flag must be up for the whole print, and both branches below return directly from the
  // print call, so a local destructor lowers it on every way out.
  char_value_table = 1;
  struct Off {
    ~Off() { char_value_table = 0; }
  } off;
  if (reals) {
    PrecisionGuard precision;
    if (three_decimals) float_precision = 3;
    return print_real_table(0, nchar, values.data());
  }
  // Ints are made by truncation. The small addition lifts a value that fell just short of a whole
  // number, so 2.9999999995 becomes 3 and not 2; negative values are cast as they are, so the -1
  // mark stays -1.
  std::vector<int> ints(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    ints[i] = values[i] < 0 ? static_cast<int>(values[i]) : static_cast<int>(values[i] + 1e-9);
  return print_int_table(0, nchar, ints.data());
}

// The homoplasy of every character from the steps the last scoring left.
std::vector<double> homoplasy_values() {
  // A -1 stays in the entry of every inactive or landmark character, which keeps it apart from a
  // true homoplasy of 0. The extra element keeps the vector non-empty even when nchar is 0.
  std::vector<double> values(static_cast<size_t>(nchar) + 1, -1.0);
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active || r.char_type == type_landmark) continue;
    // Continuous characters keep score and minimum in fields of their own. With 7 steps and a
    // minimum of 3 the result is 4; a difference below zero is stored as 0, so it cannot be taken
    // for the -1 mark.
    const double h = r.is_continuous ? r.continuous_score - r.cont_min_steps : r.steps - r.min_steps;
    values[static_cast<size_t>(c)] = h > 0 ? h : 0.0;
  }
  return values;
}

// Marks every character for the next min-max computation.
void mark_all_minmax() {
  // The flag of each character and the global one are changed together, so that neither still
  // declares the old values current. The step values themselves are left as they are.
  for (int c = 0; c < nchar; ++c) char_records[c].minmax_dirty = 1;
  minmax_valid = 0;
}

// A null taxon_active means that no taxon is switched off, so the result is then ntax. With flags
// 1, 1, 0, 1, 0 it is 3.
int count_active_taxa() {
  int k = 0;
  for (int t = 0; t < ntax; ++t) k += !taxon_active || taxon_active[t];
  return k;
}

}  // namespace

// Scores each selected tree anew, then reads the steps from char_records, so scoring and reading
// must alternate tree by tree. An optional '!' before the tree selection picks the scoring for
// soft polytomies.
void cmd_chomo() {
  need_trees();
  prepare_optimization();
  bool soft = false;
  if (peek_nonblank() == '!') {
    next_nonblank();
    soft = true;
  }
  const std::vector<signed char> trees = read_tree_selection();
  const bool reals = active_continuous_end > 0 || landmark_chars_used;
  bool note_given = false;
  // The table printer decides where to go next: its return value is added to t. From tree 4, a 1
  // leads to tree 5 and a -1 to tree 3; a 0 ends the report, and so does a step below tree 0.
  for (int t = 0; t >= 0 && t < ntrees;) {
    if (trees[static_cast<size_t>(t)] <= 0) {
      ++t;
      continue;
    }
    {
      // Steps are counted with implied weighting off; what the set-up keeps
      // for one mode is rebuilt for the other.
      const bool switched = kimp_on != 0;
      ReportSwitches switches;
      kimp_on = 0;
      if (switched) ram_unlock_if_held(&opt_lock);
      // Locals are destroyed in reverse order, so this release runs after member_steps is gone and
      // before switches is destroyed. It also runs if the scoring is left early.
      struct Unlock {
        bool on;
        ~Unlock() {
          if (on) ram_unlock_if_held(&opt_lock);
        }
      } unlock{switched};
      prepare_optimization();
      MemberStepsMapping member_steps;
      if (soft)
        score_soft_polytomies(get_tree(t));
      else
        score_tree_by_chars(get_tree(t));
    }
    const std::vector<double> values = homoplasy_values();
    // The note is printed at most once per command, ahead of the first table, however many trees
    // follow.
    if (ncomplexes > 0 && !note_given) {
      note_given = true;
      out_string(
          "\nN.B. For characters in a complex, the overall homoplasy of the\n     complex is minimized. This can be "
          "achievable with different\n     numbers of steps in the member characters (i.e. steps may \n     not be "
          "unique). View reconstructions to resolve ambiguity.\n\n");
      out_flush();
    }
    // The total is weighted but the table entries are not: a homoplasy of 2 in a character of
    // weight 3 shows as 2 and adds 6. The test above zero also keeps the -1 marks out of the sum.
    double total = 0.0;
    for (int c = 0; c < nchar; ++c)
      if (values[static_cast<size_t>(c)] > 0) total += values[static_cast<size_t>(c)] * char_records[c].weight;
    const char* format = landmark_chars_used       ? "Tree %i, homoplasy (total %.5f)"
                         : active_continuous_end > 0 ? "Tree %i, homoplasy (total %.3f)"
                                                     : "Tree %i, homoplasy (total %.0f)";
    std::snprintf(table_title, sizeof table_title, format, t, total);
    const int step = print_char_values(reals, active_continuous_end > 0 && !landmark_chars_used, values);
    t += step;
    if (step == 0) break;
  }
}

void cmd_info() {
  need_data("displaying info/uninfo chars.");
  bool informative = true;
  const int c0 = peek_nonblank();
  if (c0 == '+' || c0 == '-') {
    next_nonblank();
    informative = c0 == '+';
  }
  compute_minmax_steps();
  std::vector<int> marks(static_cast<size_t>(nchar) + 1, table_blank);
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    // A character counts as informative when its minimum and maximum differ: 1 and 4 do, 2 and 2
    // do not.
    const bool is_informative = r.is_continuous ? r.cont_max_steps != r.cont_min_steps : r.max_steps != r.min_steps;
    // The comparison serves both requests. After '-', a character with equal limits gives false ==
    // false and gets the cross.
    marks[static_cast<size_t>(c)] = is_informative == informative ? table_cross : table_blank;
  }
  out_newline();
  std::snprintf(table_title, sizeof table_title, "%s", informative ? "Informative characters" : "Uninformative characters");
  char_value_table = 1;
  print_int_table(0, nchar, marks.data());
  char_value_table = 0;
  out_newline();
}

void cmd_incltax() {
  need_trees();
  bool included = true;
  const int c0 = peek_nonblank();
  if (c0 == '[' || c0 == ']') {
    next_nonblank();
    included = c0 == '[';
  }
  const std::vector<signed char> trees = read_tree_selection();
  for (int t = 0; t >= 0 && t < ntrees;) {
    if (trees[static_cast<size_t>(t)] <= 0) {
      ++t;
      continue;
    }
    const int* tree = get_tree(t);
    std::vector<int> marks(static_cast<size_t>(ntax) + 1, table_blank);
    int marked = 0;
    for (int x = 0; x < ntax; ++x) {
      // A zero entry for a terminal means that the taxon is not in this tree.
      const bool in_tree = tree[x] != 0;
      if (in_tree == included) {
        marks[static_cast<size_t>(x)] = table_cross;
        ++marked;
      }
    }
    // The excluded title is pieced together from "T" or "No t" before "axa", so a tree that lacks
    // no taxon reads "No taxa excluded".
    if (included)
      std::snprintf(table_title, sizeof table_title, "Taxa included in tree %i (%i taxa)", t, marked);
    else
      std::snprintf(table_title, sizeof table_title, "%saxa excluded from tree %i (%i taxa)", marked ? "T" : "No t", t,
                    marked);
    taxon_value_table = 1;
    const int step = print_int_table(0, ntax, marks.data());
    taxon_value_table = 0;
    out_newline();
    t += step;
    if (step == 0) break;
  }
}

void cmd_minmax() {
  need_data("displaying min/max steps");
  bool both = false, active_only = false, minima_only = false, maxima_only = false;
  // Option signs may come in any order and be repeated; '+' is consumed without effect, and the
  // first other character ends the loop unread.
  for (;;) {
    const int c = peek_nonblank();
    if (c == '*')
      both = true;
    else if (c == '-')
      active_only = true;
    else if (c == '<')
      minima_only = true;
    else if (c == '>')
      maxima_only = true;
    else if (c != '+')
      break;
    next_nonblank();
  }
  const int active_taxa = count_active_taxa();
  if (active_only) {
    // The values over the active taxa are for this report only: whatever
    // happens, the next user recomputes them over all taxa.
    struct AllTaxaAfterwards {
      // Runs when this branch closes, before the tables are filled. It only resets flags, so the
      // records still hold the limits for the active taxa when they are copied below.
      ~AllTaxaAfterwards() {
        minmax_active_only = 0;
        mark_all_minmax();
      }
    } afterwards;
    // The switch, the dirty marks and the release of both locks must all come before the
    // computation, which would otherwise work from the state for all taxa.
    minmax_active_only = 1;
    mark_all_minmax();
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    compute_minmax_steps();
  } else {
    compute_minmax_steps();
  }
  const bool reals = active_continuous_end > 0 || landmark_chars_used;
  if (reals) {
    // Both vectors are filled before anything is printed, so the two tables come from the same
    // computation.
    std::vector<double> minima(static_cast<size_t>(nchar) + 1, -1.0), maxima(minima.size(), -1.0);
    double min_total = 0.0, max_total = 0.0;
    for (int c = 0; c < nchar; ++c) {
      const CharRecord& r = char_records[c];
      if (!r.active || r.char_type == type_landmark) continue;
      minima[static_cast<size_t>(c)] = r.is_continuous ? r.cont_min_steps : r.min_steps;
      maxima[static_cast<size_t>(c)] = r.is_continuous ? r.cont_max_steps : r.max_steps;
      min_total += minima[static_cast<size_t>(c)] * r.weight;
      max_total += maxima[static_cast<size_t>(c)] * r.weight;
    }
    if (active_only)
      std::snprintf(table_title, sizeof table_title, "Minimum steps for %i active taxa (total = %.3f)", active_taxa,
                    min_total);
    else
      std::snprintf(table_title, sizeof table_title, "Minimum possible steps (total = %.3f)", min_total);
    if (!maxima_only) print_char_values(true, true, minima);
    // The title buffer is shared by both tables, so it can be rewritten only after the minima are
    // printed.
    if (active_only)
      std::snprintf(table_title, sizeof table_title, "Maximum steps for %i active taxa (total = %.3f)", active_taxa,
                    max_total);
    else
      std::snprintf(table_title, sizeof table_title, "Maximum possible steps (total = %.3f)", max_total);
    if (!minima_only) print_char_values(true, true, maxima);
    return;
  }
  // Steps and totals in full ints and 64-bit sums: no packing into halves.
  std::vector<int> minima(static_cast<size_t>(nchar) + 1, -1), maxima(minima.size(), -1);
  int64_t min_total = 0, max_total = 0;
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active || r.char_type == type_landmark) continue;
    minima[static_cast<size_t>(c)] = r.min_steps;
    maxima[static_cast<size_t>(c)] = r.max_steps;
    // The cast comes before the product: 100000 steps at weight 30000 make 3000000000, more than a
    // 32-bit int can hold.
    min_total += static_cast<int64_t>(r.min_steps) * r.weight;
    max_total += static_cast<int64_t>(r.max_steps) * r.weight;
  }
  char_value_table = 1;
  struct Off {
    ~Off() { char_value_table = 0; }
  } off;
  // The format %lli needs long long, while int64_t may be a plain long on some platforms.
  const long long lo = min_total, hi = max_total;
  if (both) {
    if (active_only)
      std::snprintf(table_title, sizeof table_title,
                    "Minimum/Maximum numbers of steps, for %i active taxa (total = %lli/%lli)", active_taxa, lo, hi);
    else
      std::snprintf(table_title, sizeof table_title, "Minimum/Maximum numbers of steps (total = %lli/%lli)", lo, hi);
    // One table shows both limits, the minima as its values and the maxima through a pointer. That
    // pointer refers to a local vector, so it is good only until this function returns.
    table_ranges = 1;
    table_range_highs = maxima.data();
    print_int_table(0, nchar, minima.data());
    return;
  }
  if (active_only)
    std::snprintf(table_title, sizeof table_title, "Minimum steps for %i active taxa (total = %lli)", active_taxa, lo);
  else
    std::snprintf(table_title, sizeof table_title, "Minimum possible steps (total = %lli)", lo);
  if (!maxima_only) print_int_table(0, nchar, minima.data());
  char_value_table = 1;
  if (active_only)
    std::snprintf(table_title, sizeof table_title, "Maximum steps for %i active taxa (total = %lli)", active_taxa, hi);
  else
    std::snprintf(table_title, sizeof table_title, "Maximum possible steps (total = %lli)", hi);
  if (!minima_only) print_int_table(0, nchar, maxima.data());
}
