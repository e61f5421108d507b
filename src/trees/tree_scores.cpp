/*
 * Scores the selected trees and hands the results to the table printers, one value per tree or one
 * per character of each tree. Length and fit run the same path as scores, only with implied
 * weighting switched for the duration of a guard object. That path reads option characters, then
 * the tree selection, and goes either to the likelihood models or to step and fit scoring, which
 * needs prepare_optimization first. The per-character command scores a tree and then reads that
 * tree's values from char_records, so scoring and reading must stay paired. Result arrays start at
 * -1, which stays wherever no value was computed.
 */
#include "trees/tree_scores.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "data/weighting_state.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/soft_polytomies.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "landmarks/landmark_data.h"
#include "lik/likelihood_scores.h"
#include "lik/mk_model.h"
#include "links/complexes.h"
#include "trees/mapping_common.h"
#include "weights/implied_weights.h"

namespace {


// The flags may be given in any order, so cmd_scores rejects clashing combinations only after
// reading them all. The likelihood path ignores fits, and score_trees acts on it only while
// kimp_on is set.
struct ScoreOptions {
  bool fits = false;      // "*"
  bool soft = false;      // "!"
  bool mk = false;        // "&"
  bool implik = false;    // "|"
};

// A null chars makes every character count, which suits cmd_scores, where no characters are
// selected. With a selection, a landmark character left out of it does not matter.
void check_soft_landmarks(const signed char* chars) {
  if (!landmark_chars_used) return;
  for (int j = 0; j < nchar; ++j)
    if ((!chars || chars[j] > 0) && char_records[j].char_type == type_landmark)
      err_printf("Polytomies for landmark characters (e.g. char. %i) cannot be optimized as \"soft\"", j);
}

bool continuous_active() { return active_continuous_end > 0; }

void score_trees(const ScoreOptions& o, const std::vector<signed char>& selected) {
  // Decides which array is printed: both are filled, but the integer one is used only when no
  // score can have a fractional part.
  const bool reals = kimp_on || continuous_active() || landmark_chars_used;
  std::vector<double> real_values(usize(ntrees), -1.0);
  std::vector<int> int_values(usize(ntrees), -1);
  for (int i = 0; i < ntrees; ++i) {
    if (selected[usize(i)] <= 0) continue;
    progress_update(i, ntrees, "Optimizing");
    double v = o.soft ? score_soft_polytomies(tree_buffer[i]) : score_tree_by_chars(tree_buffer[i]);
    // prepare_fit_scores takes no tree, so it must come after the scoring call for this same tree,
    // whose value it then replaces.
    if (kimp_on && o.fits) v = prepare_fit_scores();
    real_values[usize(i)] = v;
    // Lengths are whole numbers; a value just below one from rounding in the
    // sums must not lose a step when truncated.
    int_values[usize(i)] = static_cast<int>(std::trunc(v + 1e-9));
  }
  progress_end();
  const char* soft = o.soft ? " (soft polytomies)" : "";
  if (!kimp_on) {
    std::snprintf(table_title, sizeof table_title, "Tree lengths%s", soft);
    if (continuous_active() && !landmark_chars_used) {
      // The guard's scope holds both the change of float_precision and the print call, so the
      // three decimals apply to this table.
      PrecisionGuard precision;
      float_precision = 3;
      print_real_table(0, ntrees, real_values.data());
    } else if (reals) {
      print_real_table(0, ntrees, real_values.data());
    } else {
      print_int_table(0, ntrees, int_values.data());
    }
    return;
  }
  // Fits take precedence over auto-weighting in the title, but the two do not meet here because
  // cmd_scores refuses "*" while aw_on is set.
  const char* what = o.fits ? "Total fit" : aw_on ? "Auto-weighted scores" : "Adjusted homoplasy";
  std::snprintf(table_title, sizeof table_title, "%s%s", what, soft);
  print_real_table(0, ntrees, real_values.data());
}

// "&" and "|": the likelihood of every selected tree under the Mk or the
// implied-likelihood model, with the scores' own reports switched off.
void score_likelihoods(const ScoreOptions& o, const std::vector<signed char>& selected) {
  // The member initializer saves report_on before the constructor body clears it. The destructor
  // puts it back however the scope is left.
  struct ReportOff {
    unsigned char kept = report_on;
    ReportOff() { report_on = 0; }
    ~ReportOff() { report_on = kept; }
  };
  std::vector<double> values(usize(ntrees), -1.0);
  bool corrected = false;
  {
    // This scope closes before the title is built, so the table itself is printed with report_on
    // back at its former value.
    ReportOff quiet;
    for (int i = 0; i < ntrees; ++i) {
      if (selected[usize(i)] <= 0) continue;
      progress_update(i, ntrees, "Optimizing");
      values[usize(i)] = o.mk ? score_mk(i) : score_implik(i);
      // mkv_mode is read after each Mk score, and one tree with it set is enough to mark the whole
      // table as corrected.
      corrected = corrected || (o.mk && mk_model.mkv_mode != 0);
    }
    progress_end();
  }
  // The parenthesis opened here is closed only after the optional parts. With complexes, no
  // correction and xcovary at 0, the Mk title reads "Likelihoods (negLogs, Mk model with
  // dependences," and then the line on products of Pij.
  std::string title = o.mk ? "Likelihoods (negLogs, Mk model" : "Likelihoods (negLogs, Implik model";
  if (ncomplexes > 0) title += " with dependences";
  if (corrected) title += ", ascertainment\n             bias corrected in independent characters";
  if (ncomplexes > 0 && !lik_settings.xcovary) title += ",\n             values approximated with products of Pij";
  title += ")";
  std::snprintf(table_title, sizeof table_title, "%s", title.c_str());
  print_real_table(0, ntrees, values.data());
}

// The three flags belong to the caller and last for the whole command, so each note appears at
// most once however many trees are printed.
void cscores_notes(double total, const std::vector<double>& sum_parts, bool& steps_note, bool& average_note,
                   bool& penalty_note) {
  if (ncomplexes <= 0) return;
  if (!steps_note) {
    steps_note = true;
    out_string(
        "\nN.B. For characters with dependences, the overall homoplasy of the\n     complex is minimized. This can be "
        "achievable with different\n     numbers of steps in the member characters (i.e. steps may \n     not be "
        "unique). View reconstructions to resolve ambiguity.\n\n");
  }
  if (kimp_on && !average_note) {
    bool collective = false;
    // One complex with iiw unset is enough to call for the note, so the search stops there.
    for (int k = 0; k < ncomplexes && !collective; ++k) collective = !complexes[static_cast<size_t>(k)].iiw;
    if (collective) {
      average_note = true;
      out_string(
          "\nN.B. For characters with dependences and implied weights calculated with\n     average homoplasy, the "
          "\"score\" reported is the total amount of \n     homoplasy evenly distributed among all the characters in "
          "the complex.\n\n");
    }
  }
  double sum = 0;
  for (double v : sum_parts) sum += v;
  // The tolerance keeps rounding from triggering the note. Parts of 2.0 and 3.0 against a total of
  // 4.5 differ by 0.5 and print it, while a difference of 1e-7 does not.
  if (!penalty_note && std::fabs(sum - total) > 1e-6) {
    penalty_note = true;
    out_string(
        "\nN.B. For characters with dependences, the individual scores are shown\n     (i.e. not including "
        "penalties/discounts). Penalties/discounts\n     are included in the total scores.\n\n");
  }
}

}  // namespace

void cmd_scores() {
  // The ":" form only sets the array for the printers and returns before need_trees, so it does
  // not ask for trees. A "-" after it stores -1, meaning no array.
  if (peek_nonblank() == ':') {
    next_nonblank();
    if (peek_nonblank() == '-') {
      next_nonblank();
      scores_input_array = -1;
      return;
    }
    scores_input_array = table_input_array_reader();
    return;
  }
  need_trees();
  ScoreOptions o;
  for (;;) {
    // Only recognised characters are consumed. The first other one stays in the input for
    // read_tree_selection.
    const int c = peek_nonblank();
    if (c == '*') {
      if (user_wt_function) err_abort("With user weighting functions, cannot do fits");
      if (aw_on) err_abort("\"Fits\" cannot be calculated with auto-weighted optimization");
      o.fits = true;
    } else if (c == '!') {
      o.soft = true;
    } else if (c == '&') {
      o.mk = true;
    } else if (c == '|') {
      o.implik = true;
    } else {
      break;
    }
    next_nonblank();
  }
  const std::vector<signed char> selected = read_tree_selection();
  if (o.mk && o.implik) err_abort("You have to choose either \"&\" or \"|\"");
  if (o.soft && (o.mk || o.implik)) err_abort("Cannot do \"soft\" polytomies with \"&\" or \"|\"");
  if (o.soft && o.fits) err_abort("Cannot do \"soft\" polytomies with \"*\"");
  if (o.soft) check_soft_landmarks(nullptr);
  // Likelihoods return before prepare_optimization, which only the step and fit scores go through.
  if (o.mk || o.implik) {
    score_likelihoods(o, selected);
    return;
  }
  prepare_optimization();
  score_trees(o, selected);
}

void cmd_length() {
  if (!kimp_on) {
    cmd_scores();
    return;
  }
  // The guard must be made before the switches are cleared, because it saves the values they have
  // at that moment.
  WeightingSwitches switches;
  kimp_on = 0;
  xkimp_on = 0;
  cmd_scores();
}

void cmd_fit() {
  if (kimp_on) {
    cmd_scores();
    return;
  }
  // Only kimp_on is changed here, whereas length clears xkimp_on as well. The guard restores both
  // in either case.
  WeightingSwitches switches;
  kimp_on = 1;
  cmd_scores();
}

void cmd_cscores() {
  need_trees();
  prepare_optimization();
  bool soft = false;
  if (peek_nonblank() == '!') {
    next_nonblank();
    soft = true;
  }
  const std::vector<signed char> trees = read_tree_selection();
  if (peek_nonblank() == '/') next_nonblank();
  const std::vector<signed char> chars = read_char_selection();
  if (soft) check_soft_landmarks(chars.data());
  const bool reals = kimp_on || continuous_active() || landmark_chars_used;
  bool steps_note = false, average_note = false, penalty_note = false;
  std::vector<double> real_values(usize(nchar));
  std::vector<int> int_values(usize(nchar));
  std::vector<double> parts;
  // The loop has no increment of its own: the body moves t, by one for an unselected tree and by
  // the printer's answer otherwise.
  for (int t = 0; t < ntrees;) {
    if (trees[usize(t)] <= 0) {
      ++t;
      continue;
    }
    progress_update(t, ntrees, "Optimizing");
    double total;
    {
      // The object lives for the scoring call alone and is gone before char_records is read below.
      MemberStepsMapping member_steps;
      total = soft ? score_soft_polytomies(tree_buffer[t]) : score_tree_by_chars(tree_buffer[t]);
    }
    progress_end();
    const char* soft_text = soft ? " (soft polytomies)" : "";
    if (kimp_on)
      std::snprintf(table_title, sizeof table_title,
                    aw_on ? "Tree %i, auto-weighted score %f%s" : "Tree %i, total adjusted homoplasy %f%s", t, total,
                    soft_text);
    else if (landmark_chars_used)
      std::snprintf(table_title, sizeof table_title, "Tree %i, total length %.5f%s", t, total, soft_text);
    else if (continuous_active())
      std::snprintf(table_title, sizeof table_title, "Tree %i, total length %.3f%s", t, total, soft_text);
    else
      std::snprintf(table_title, sizeof table_title, "Tree %i, total length %i%s", t,
                    static_cast<int>(std::trunc(total + 1e-9)), soft_text);
    parts.clear();
    for (int j = 0; j < nchar; ++j) {
      const CharRecord& r = char_records[j];
      // Both entries are reset first, so each continue below leaves the character at -1 instead of
      // the previous tree's value.
      real_values[usize(j)] = -1.0;
      int_values[usize(j)] = -1;
      if (!r.active) continue;
      const bool in_complex = char_complex && char_complex[j] >= 0 && ncomplexes > 0;
      double v;
      if (kimp_on) {
        // Under implied weighting a character outside any complex counts only if it is
        // informative, unless auto-weighting is on. Skipped ones stay out of the sum too.
        if (!(r.informative || in_complex || aw_on)) continue;
        v = r.fit;
      } else {
        v = r.is_continuous || r.char_type == type_landmark ? r.continuous_score : r.steps;
      }
      // The weighted value is stored before the selection test, so the sum covers unselected
      // characters as well and can be compared with the tree's total. The table shows the
      // unweighted v.
      parts.push_back(r.weight * v);
      if (chars[usize(j)] <= 0) continue;
      real_values[usize(j)] = v;
      int_values[usize(j)] = static_cast<int>(v);
    }
    cscores_notes(total, parts, steps_note, average_note, penalty_note);
    // The flag is raised for this one print call and must be lowered again, since the printers
    // also serve tables of trees.
    char_value_table = 1;
    const int step = reals ? print_real_table(0, nchar, real_values.data())
                           : print_int_table(0, nchar, int_values.data());
    char_value_table = 0;
    // The printer's answer is how far to move: 3 at tree 4 goes on with tree 7. Zero or a negative
    // answer still advances by one, so the loop cannot stall or run backwards.
    t += step > 0 ? step : 1;
  }
}
