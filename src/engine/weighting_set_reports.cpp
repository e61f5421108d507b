/*
 * Reads report names and then a tree list from the command input, and prints a table over the
 * weighting sets for each report chosen. Names become flags in `chosen` and trees become marks in
 * `listed`. Scoring a tree comes before each table, because `value_of` reads the shared
 * `weighting_sets` as they stand when `print_report` calls it.
 */
#include "engine/weighting_set_reports.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tables.h"
#include "weights/implied_weights.h"
#include "weights/weighting_sets.h"

void report_weighting_sets() {
  // These values index `words`, `chosen` and `headings`, so all three follow this order; it is
  // also the order in which reports print, whatever order they were typed in.
  enum { kvalue, cost, size, homoplasy, scores, steps, report_count };
  static const char* const words[report_count] = {"kvalue", "cost", "size", "homoplasy", "scores", "steps"};
  bool chosen[report_count] = {};
  bool any = false;
  for (;;) {
    const int c = peek_nonblank();
    // A digit or `{` ends the names and stays unread for `parse_list`.
    if (c <= 0 || c == ';' || c == '{' || is_digit(c)) break;
    if (!read_name()) break;
    const std::string word = token;
    int found = -1;
    // Matched in the order of the option list.
    static const int order[report_count] = {steps, scores, homoplasy, size, cost, kvalue};
    // A typed word matches as a prefix and the first hit wins: "s" gives steps, "sc" scores and
    // "si" size.
    for (int i : order)
      if (std::strncmp(words[i], word.c_str(), word.size()) == 0) {
        found = i;
        break;
      }
    if (found < 0) err_abort("Unidentified string in \"xkimp\" options:", word);
    chosen[found] = true;
    any = true;
  }
  if (!any) chosen[size] = true;
  std::vector<signed char> listed(usize(ntrees) + 1, 0);
  // When no tree is listed, all are taken.
  if (parse_list(listed.data(), ntrees, "tree", nullptr) == 0)
    for (int t = 0; t < ntrees; ++t) listed[usize(t)] = 1;
  prepare_optimization();
  number_weighting_sets();
  if (wt_set_count == 0) {
    out_string("No weighting sets defined...");
    out_newline();
    return;
  }
  // The sets' values are those of trees.
  need_trees();
  int first = -1;
  for (int t = 0; t < ntrees && first < 0; ++t)
    if (listed[usize(t)] > 0) first = t;
  if (first < 0) return;
  auto value_of = [&](int report, int s, double* out) {
    // A negative entry means the set has no values; `out` is then left unset and the caller fills
    // in its own marker.
    const int a = active_set_map[s];
    if (a < 0) return false;
    const WeightingSet& w = weighting_sets[a];
    // Mean homoplasy per character, with 0 for an empty set to avoid dividing by zero.
    const double d = w.count ? w.homoplasy / w.count : 0.0;
    switch (report) {
      case steps: *out = w.homoplasy; break;
      case scores: *out = w.fit; break;
      case homoplasy: *out = d; break;
      case size: *out = w.count; break;
      case kvalue: *out = w.concavity; break;
      default:
        // Cost is the rise in d / (d + k) when d grows by one: with d = 2 and k = 3, 3/6 - 2/5 =
        // 0.1. Individual concavities use the set's own k and scale by its factor.
        if (individual_concavities)
          *out = ((d + 1) / (d + 1 + w.concavity) - d / (d + w.concavity)) * w.factor;
        else
          *out = (d + 1) / (d + 1 + kval) - d / (d + kval);
    }
    return true;
  };
  auto print_report = [&](int report, const char* title) {
    std::snprintf(table_title, sizeof table_title, "%s", title);
    if (report == size) {
      std::vector<int> v(usize(wt_set_count));
      for (int s = 0; s < wt_set_count; ++s) {
        double x;
        v[usize(s)] = value_of(report, s, &x) ? static_cast<int>(x) : table_none;
      }
      print_int_table(0, wt_set_count, v.data());
    } else {
      std::vector<double> v(usize(wt_set_count));
      for (int s = 0; s < wt_set_count; ++s) {
        double x;
        // Here -1 marks a set without values, where the integer table uses `table_none`.
        v[usize(s)] = value_of(report, s, &x) ? x : -1.0;
      }
      print_real_table(0, wt_set_count, v.data());
    }
  };
  static const char* const headings[report_count] = {
      nullptr, "Cost of adding a step to an average character in the set", nullptr,
      "Average homoplasy for weighting sets", "Sums of scores for weighting sets", "Sums of steps for weighting sets"};
  for (int report = 0; report < report_count; ++report) {
    if (!chosen[report]) continue;
    // These two print once, from the first listed tree; their null headings are never reached.
    if (report == size || report == kvalue) {
      score_tree_by_chars(tree_buffer[first]);
      print_report(report, report == size ? "Number of active characters in weighting sets"
                                          : "Concavity for weighting sets");
      continue;
    }
    out_string(headings[report]);
    out_newline();
    out_newline();
    for (int t = 0; t < ntrees; ++t) {
      if (listed[usize(t)] <= 0) continue;
      score_tree_by_chars(tree_buffer[t]);
      char title[64];
      std::snprintf(title, sizeof title, "For tree %i", t);
      print_report(report, title);
    }
  }
}

