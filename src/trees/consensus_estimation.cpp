// qnelsen: an estimate of the strict consensus of the optimal trees from
// many quick searches, each with its own seed on the real weights. The
// strict consensus of the best runs is intersected with a majority-rule
// consensus of all the runs at a high cut.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/resampling_marks.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/progress_row.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_diagram.h"
#include "landmarks/landmark_data.h"
#include "trees/group_table.h"
#include "trees/resampling.h"

void cmd_qnelsen();

namespace {


constexpr double unset_score = 2100000000.0;

int read_percentage_option(const char* message, int low) {
  const long long n = read_int();
  if (n < low || n > 100) err_abort(message);
  return static_cast<int>(n);
}

struct QnelsenOptions {
  QnelsenSettings settings = qnelsen_settings;
  std::vector<signed char> excluded;
  bool exclusions_given = false;
};

void read_qnelsen_options(QnelsenOptions& o) {
  QnelsenSettings& s = o.settings;
  for (;;) {
    const int c = peek_nonblank();
    if (c == ';' || c < 0 || input_at_end()) break;
    if (c == '/') {
      next_nonblank();
      read_replicate_exclusions(o.excluded);
      o.exclusions_given = true;
    } else if (c == '[') {
      next_nonblank();
      s.search_text = read_replicate_search_text();
    } else if (std::isalpha(c)) {
      read_name();
      // The first of these options whose name the word begins, then the cut
      // of the majority part; a word that matches none is passed over.
      if (prefix_match(token, "replications") == 0) {
        const long long n = read_int();
        if (n < 1 || n > INT_MAX) err_abort("Must specify a number of repls. greater than zero");
        s.reps = static_cast<int>(n);
      } else if (prefix_match(token, "allow") == 0) {
        resampling_allow = 1;
      } else if (prefix_match(token, "select") == 0) {
        s.select = read_percentage_option("Must specify a percentage 0-100", 0);
      } else if (prefix_match(token, "strictperc") == 0) {
        s.strictperc = read_percentage_option("Must specify a percentage 0-100", 0);
      }
      if (prefix_match(token, "majorcut") == 0)
        s.majorcut = read_percentage_option("Must specify a cutoff percentage 0-100", 50);
    } else {
      next_nonblank();
      err_printf("Unexpected symbol found on resampling options: %c", c);
    }
  }
}

// The tree without groups, of the taxa not excluded.
void make_bush(std::vector<int>& tree, const std::vector<signed char>& excluded) {
  for (int t = 0; t < ntax; ++t) tree[usize(t)] = excluded[usize(t)] > 0 ? 0 : ntax;
  tree[usize(ntax)] = ntax + 1;
}

// The lowest score of the trees in the buffer on the real weights.
double best_score_in_buffer() {
  double best = unset_score;
  prepare_optimization();
  for (int i = 0; i < ntrees; ++i) best = std::min(best, score_tree_by_chars(tree_buffer[i]));
  return best;
}

}  // namespace

std::vector<int> runs_kept_by_selection(const std::vector<double>& scores, int select) {
  const int M = static_cast<int>(scores.size());
  std::vector<int> kept;
  for (int i = 0; i < M; ++i) {
    int worse = 0, better = 0;
    for (int j = 0; j < M; ++j) {
      worse += j != i && scores[usize(j)] >= scores[usize(i)];
      better += scores[usize(j)] < scores[usize(i)];
    }
    // A run that no run beats always stays: with few runs the share of the
    // others would otherwise drop every run, the best ones too.
    if (better == 0 || worse * 100 / M >= select) kept.push_back(i);
  }
  return kept;
}

std::vector<int> runs_for_strict_part(const std::vector<double>& scores, int strictperc) {
  const int M = static_cast<int>(scores.size());
  std::vector<int> chosen;
  for (int i = 0; i < M; ++i) {
    int better = 0;
    for (int j = 0; j < M; ++j) better += j != i && scores[usize(j)] < scores[usize(i)];
    if (better * 100 / M < strictperc) chosen.push_back(i);
  }
  return chosen;
}

namespace {

void qnelsen_run() {
  const uint64_t started = clock_ms();
  forbid_in_resampling();
  need_data("Estimating consensus");
  resampling_allow = 0;
  struct AllowReset {
    ~AllowReset() { resampling_allow = 0; }
  } allow_reset;
  if (auto_collapse_searches) {
    warn_user("Auto-collapse searches will be turned off to estimate consensus");
    auto_collapse_searches = 0;
  }
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  // The prelude of the search commands hid the stored trees: they are the
  // user's trees that an error or a stop brings back.
  if (hidden_tree_count >= 0) {
    ntrees = hidden_tree_count;
    hidden_tree_count = -1;
  }
  QnelsenOptions o;
  read_qnelsen_options(o);
  if (o.excluded.empty()) o.excluded.assign(usize(node_slots) + 1, 0);
  if (o.exclusions_given) check_remaining_taxa(o.excluded);
  QnelsenSettings& s = o.settings;
  qnelsen_settings = s;
  const std::string search = stored_search_text(s.search_text.empty() ? "mult1=ho1 tb norat;" : s.search_text);

  ReplicateRunState state;
  ReplicateSeeds seeds;
  std::vector<std::vector<int>> runs;
  std::vector<double> scores;
  ntrees = 0;
  warn_dialogs = 0;
  for (int k = 1; k <= s.reps; ++k) {
    progress_update(k - 1, s.reps, "Estimating");
    set_outer_row("Estimating", k - 1, s.reps);
    seeds.start_replicate(k - 1);
    const bool completed = run_replicate_search(search);
    if (!completed) {
      resampling_active = state.outer_active();
      break;
    }
    const double score = best_score_in_buffer();
    subopt = state.user_subopt();
    rsubopt = state.user_rsubopt();
    std::vector<int> tree(usize(node_slots) + 1, 0);
    replicate_consensus(tree.data(), o.excluded.data(), 1);
    runs.push_back(std::move(tree));
    scores.push_back(score);
    resampling_active = state.outer_active();
    random_seed = state.user_seed();
  }
  subopt = state.user_subopt();
  rsubopt = state.user_rsubopt();
  ntrees = 0;
  progress_end();
  end_outer_row();
  stop_landmark_threads();
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  int M = static_cast<int>(runs.size());
  if (M == 0) return;  // stopped before a run was complete: the user's trees come back
  state.keep_results();

  if (s.select < 100) {
    std::vector<std::vector<int>> kept_runs;
    std::vector<double> kept_scores;
    for (int i : runs_kept_by_selection(scores, s.select)) {
      kept_runs.push_back(runs[usize(i)]);
      kept_scores.push_back(scores[usize(i)]);
    }
    runs = std::move(kept_runs);
    scores = std::move(kept_scores);
    M = static_cast<int>(runs.size());
  }
  temp_collapse = 0;
  int excluded_count = 0;
  for (int t = 0; t < ntax; ++t) excluded_count += o.excluded[usize(t)] > 0;
  std::vector<int> estimate(usize(node_slots) + 1, 0);
  if (M == 0) {
    // No run passed the selection: the estimate resolves nothing.
    make_bush(estimate, o.excluded);
  } else {
    std::vector<int*> chosen;
    for (int i : runs_for_strict_part(scores, s.strictperc)) chosen.push_back(runs[usize(i)].data());
    std::vector<int> strict(usize(node_slots) + 1, 0);
    std::vector<signed char> marks(o.excluded);
    ensure_keep_marks();
    fill_ints(node_keep_marks, node_slots + 1, 1);
    if (chosen.empty()) {
      make_bush(strict, marks);
    } else {
      make_strict_consensus(chosen.data(), strict.data(), static_cast<int>(chosen.size()), nullptr, marks.data(), 0);
    }
    // Majority part over every run kept.
    std::vector<int*> all;
    for (auto& r : runs) all.push_back(r.data());
    std::vector<int> majority(usize(node_slots) + 1, 0);
    marks = o.excluded;
    freq_summary(4, -1, all.data(), M, majority.data(), s.majorcut, 1, 0, marks.data());
    int* pair[2] = {strict.data(), majority.data()};
    marks = o.excluded;
    fill_ints(node_keep_marks, node_slots + 1, 1);
    make_strict_consensus(pair, estimate.data(), 2, nullptr, marks.data(), 0);
  }
  std::memcpy(tree_buffer[0], estimate.data(), usize(node_slots) * sizeof(int));
  ntrees = 1;
  if (tree_groups) std::memset(tree_groups[0], 0, usize(tree_group_words) * sizeof(uint32_t));
  const int nodes = estimate[usize(ntax)] - ntax - 1;
  std::string title = "Estimated consensus, " + std::to_string(nodes) + " nodes";
  if (excluded_count) title += " (" + std::to_string(excluded_count) + " taxa excluded)";
  if (constraint_lock) title += ", constrained";
  title += ", saved as tree 0";
  clear_node_labels();
  std::snprintf(message_buffer, message_buffer_size, "%s", title.c_str());
  print_tree_diagram(tree_buffer[0], ntax);
  if (constraint_lock) {
    out_string("Note: consensus estimated with currently defined constraints.");
    out_newline();
  }
  if (watch_on) out_printf("%.2f secs. to complete estimation\n", seconds_since(started));
}

}  // namespace

void cmd_qnelsen() { qnelsen_run(); }
