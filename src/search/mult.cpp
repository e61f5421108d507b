#include "search/mult.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "data/weighting_state.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/option_words.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_search.h"
#include "links/complexes.h"
#include "search/duplicate_trees.h"
#include "search/ratchet.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/perturbation_drivers.h"
#include "search/wagner.h"
#include "weights/implied_weights.h"

namespace {

// The swapper named last by `spr` or `tbr`; the settings report names it
// even when `wagner` switched swapping off.
int named_swapper = mult_tbr;

struct KeptMultSettings {
  int mult_swapper, ratchet_iterations, drift, hold, selected_lookahead, reps;
};
KeptMultSettings kept_settings{mult_tbr, 0, 0, 10, 0, 10};

// A number read for an option: none given stops with `missing`; values
// outside lo..hi stop with the range in the message.
int read_option_number(const char* prompt, const char* missing, long long lo, long long hi, const char* what) {
  set_prompt(prompt);
  const long long n = read_int();
  set_prompt("mult");
  if (n < 0) err_abort(missing);
  if (n < lo || n > hi) err_printf("Can't set %s to %lld (must be %lld-%lld)", what, n, lo, hi);
  return static_cast<int>(n);
}

// An optional look-ahead: none given means all active taxa.
int read_lookahead() {
  set_prompt("number of taxa");
  const long long n = read_int();
  set_prompt("mult");
  if (n < 0) return lookahead_all;
  if (n > lookahead_all)
    err_printf("Can't look ahead %lld taxa (max=%i)", n, lookahead_all);
  return static_cast<int>(n);
}

// As many as the combined search keeps per replication; far below the
// largest int, so that counts of trees plus this stay sums of ints.
constexpr int max_trees_per_replication = 1000000000;

void check_reps(long long n) {
  if (n > max_mult_reps) err_printf("Can't do %lld random addition sequences (max=%i)", n, max_mult_reps);
}

// Puts the user's settings back when the command stops with an error.
struct SettingsGuard {
  MultSettings settings = mult_settings;
  int swapper = named_swapper;
  bool done = false;
  ~SettingsGuard() {
    if (done) return;
    mult_settings = settings;
    named_swapper = swapper;
  }
};

// What the run changes for itself, put back however it ends.
struct RunGuard {
  int seed = random_seed;
  int raised_subopt = 0;
  int* kept_work_tree = work_tree;
  ~RunGuard() {
    random_seed = seed;
    work_tree = kept_work_tree;
    if (raised_subopt) subopt -= 1e-8;
    maxtrees = search_capacity > 0 ? search_capacity : maxtrees;
    wagner_percent = -1;
  }
};

bool same_score(double a, double b) {
  if (kimp_on || landmark_chars_used) return std::fabs(a - b) < 1e-8;
  return a == b;
}

}  // namespace

int parse_mult_options() {
  int count = 0;
  while (next_option_word("mult")) {
    ++count;
    MultSettings& m = mult_settings;
    if (option_is("replications")) {
      set_prompt("reps");
      const long long n = read_int();
      set_prompt("mult");
      if (n < 0) err_abort("Give number of mult replications");
      check_reps(n);
      m.reps = static_cast<int>(n);
    } else if (option_is("spr")) {
      m.mult_swapper = named_swapper = mult_spr;
    } else if (option_is("tbr")) {
      m.mult_swapper = named_swapper = mult_tbr;
    } else if (option_is("wagner")) {
      m.mult_swapper = mult_no_swapper;
    } else if (option_is("noratchet")) {
      m.ratchet_iterations = 0;
    } else if (option_is("ratchet")) {
      m.ratchet_iterations = ratchet_iteration_setting;
    } else if (option_is("nodrift")) {
      m.drift = 0;
    } else if (option_is("ias")) {
      m.informative_lookahead = read_lookahead();
      m.selected_lookahead = 0;
      m.selected_kind = selected_max_difference;
    } else if (option_is("sas")) {
      m.selected_lookahead = read_lookahead();
      m.selected_kind = selected_max_difference;
      m.informative_lookahead = 0;
    } else if (option_is("ras")) {
      m.informative_lookahead = m.selected_lookahead = 0;
      m.selected_kind = selected_max_difference;
    } else if (option_is("cas")) {
      m.selected_lookahead = read_lookahead();
      m.selected_kind = selected_closest;
      m.informative_lookahead = 0;
    } else if (option_is("fas")) {
      m.selected_lookahead = read_lookahead();
      m.selected_kind = selected_furthest;
      m.informative_lookahead = 0;
    } else if (option_is("outfreq")) {
      m.outfreq = read_option_number("mult", "Give frequency for outfreq", 0, INT_MAX, "outfreq");
    } else if (option_is("nowcluster")) {
      m.wcluster = 0;
    } else if (option_is("wcluster")) {
      m.wcluster = read_option_number("number of taxa",
                                      "Expected number of taxa above which wagner trees use node-clusters", 0,
                                      INT_MAX, "wcluster");
    } else if (option_is("drift")) {
      m.drift = 1;
    } else if (option_is("hold")) {
      m.hold = read_option_number("hold", "Give number of trees per replication", 1, max_trees_per_replication,
                                  "hold");
    } else if (option_is("keepall")) {
      m.keepall = 1;
    } else if (option_is("nokeepall")) {
      m.keepall = 0;
    } else {
      err_printf("Unidentified string in mult options: %s", token);
    }
  }
  return count;
}

void print_mult_settings() {
  const MultSettings& m = mult_settings;
  out_newline();
  out_printf("Settings for multiple random addition sequences:\n     * ");
  int look = 0;
  if (m.informative_lookahead) {
    out_printf("%i taxon sequences chosen for informativeness\n       (look ahead ", m.reps);
    look = m.informative_lookahead;
  } else if (m.selected_lookahead) {
    if (m.selected_kind == selected_closest)
      out_printf("%i taxon sequences - closest taxa added first\n       (look ahead ", m.reps);
    else if (m.selected_kind == selected_furthest)
      out_printf("%i taxon sequences - furthest taxa added first\n       (look ahead ", m.reps);
    else
      out_printf("%i taxon sequences chosen for max. difference best/worst locations\n       (look ahead ", m.reps);
    look = m.selected_lookahead;
  } else {
    out_printf("%i random sequences", m.reps);
  }
  if (look) {
    if (look == lookahead_all) out_printf("all active taxa)");
    else out_printf("%i active taxa)", look);
  }
  out_printf("\n     * ");
  if (m.wcluster) out_printf("Using node-clusters for wagner trees of %i taxa or more\n     * ", m.wcluster);
  out_printf("saving up to %i trees per replication\n     * ", m.hold);
  if (m.mult_swapper == mult_no_swapper) out_printf("not ");
  out_printf("swapping trees ");
  const int shown = m.mult_swapper == mult_no_swapper ? named_swapper : m.mult_swapper;
  out_printf(shown == mult_spr ? "with SPR" : "with TBR");
  out_printf("\n     * ");
  if (m.ratchet_iterations && m.mult_swapper != mult_no_swapper)
    out_printf("doing %i ratchet iterations per replication\n     * ", m.ratchet_iterations);
  out_printf(m.keepall ? "keeping the trees from all replications" : "keeping only the best trees found");
  out_newline();
  out_newline();
  mark_setting_command();
}

void keep_mult_settings(int save) {
  MultSettings& m = mult_settings;
  if (save) {
    kept_settings = {m.mult_swapper, m.ratchet_iterations, m.drift, m.hold, m.selected_lookahead, m.reps};
    return;
  }
  m.mult_swapper = kept_settings.mult_swapper;
  m.ratchet_iterations = kept_settings.ratchet_iterations;
  m.drift = kept_settings.drift;
  m.hold = kept_settings.hold;
  m.selected_lookahead = kept_settings.selected_lookahead;
  m.reps = kept_settings.reps;
}

// The settings a mult run was started with.
struct MultPlan {
  int reps, hold, swapper, ratchet, drift;
  bool swapping;
};

// Scoring points work_tree at the tree it scores: every copy into the
// working tree points it back first.
int* load_working(int* working, const int* tree) {
  work_tree = working;
  return schgettree(tree);
}

// One replication's search from its Wagner tree in slot: swapping (after
// an SPR pass unless that is skipped), the ratchet or drifting, or only the
// score; the trees found go to the buffer from slot u. False when a stop
// came before the replication counted.
bool search_replication(const MultPlan& plan, int* slot, int* working, int u, unsigned int s,
                        long long& swapped_trees, double& score) {
  const int hold = plan.hold, swapper = plan.swapper, ratchet = plan.ratchet, drift = plan.drift;
  const int swapping = plan.swapping;
  if (swapping || ratchet || drift) {
    const int spr_prepass =
        !landmark_chars_used && (!(hold <= 1 && swap_settings.skipspr) || (swapper == mult_spr && hold == 1));
    if (spr_prepass) {
      search_algorithm = algo_spr;
      score = swap_spr(load_working(working, slot), 0, 0);
    } else {
      score = no_score;
      load_working(working, slot);
    }
    if (ratchet || drift) {
      search_algorithm = algo_tbr;
      score = swap_tbr(working, 0, 0);
      swap_result_score = score;
      store_tree_slot(working, u);
      if (stop_state) return false;
      if (ratchet) score = run_ratchet(working, s, u, nullptr, 0);
      if (drift) score = run_drift(working, s, u, nullptr, 0);
    } else {
      const int stored = hold > 1 || swapper == mult_spr ? store_tree_slot(working, u)
                                                         : check_tree_slot(working, u);
      if (!stored) {
        score = score_tree(working, 1);
      } else if (hold > 1) {
        search_algorithm = swapper == mult_spr ? algo_spr : algo_tbr;
        for (int i = u; i < ntrees && !stop_state;) {
          current_tree_slot = i;
          if (kimp_on && subopt != 0.0) keep_bound = 1e10;
          const int kept_seed = random_seed;
          random_seed = -1;
          int* t_tree = load_working(working, tree_buffer[i]);
          const double t = swapper == mult_spr ? swap_spr(t_tree, u, maxtrees) : swap_tbr(t_tree, u, maxtrees);
          random_seed = kept_seed;
          ++i;
          if (t < score) {
            score = t;
            set_keep_bound(score);
            i = u;
          }
          ++swapped_trees;
          if (!stop_state && report_on && status_every_trees && swapped_trees % status_every_trees == 0)
            report_search_progress(t, 1);
        }
      } else if (swapper == mult_tbr) {
        search_algorithm = algo_tbr;
        if (swap_settings.skipspr || landmark_chars_used) {
          if (swap_settings.preproc) swap_settings.preproc = 2;
          score = swap_tbr(working, 0, 0);
        } else {
          score = swap_tbr(working, 0, -1);
        }
        swap_result_score = score;
        store_tree_slot(working, u);
      }
    }
  } else {
    score = score_tree(load_working(working, slot), 1);
    swap_result_score = score;
    report_search_progress(score, 0);
    store_tree_slot(working, u);
  }
  return true;
}

// What a mult run found.
struct MultTally {
  double best = no_score;
  int hits = 0, done = 0, overflow = 0, full = 0;
};

// The run's closing report, and the trees kept: with the trees given at
// the start better than every replication's, those are the best.
void report_mult_results(const MultPlan& plan, const MultTally& tally, double kept_best, int u0) {
  const MultSettings& m = mult_settings;
  const int swapper = plan.swapper;
  double best = tally.best;
  int hits = tally.hits, overflow = tally.overflow;
  const int done = tally.done, full = tally.full;
  if (stop_state) {
    out_endline();
    out_printf("Search was interrupted...\n");
  } else if (!full) {
    out_printf("Completed %i random addition sequences.\n", done);
  }
  if (plan.swapping) print_rearrangements();
  note_constraints_enforced();
  note_fixed_wagner_trees();
  if (swapper == mult_tbr && swap_settings.tbr_move_limit)
    out_printf("Note: TBR limited to moves within %i nodes of original position.\n", swap_settings.tbr_move_limit);

  if (kept_best < best && !same_score(kept_best, best)) {
    // No replication reached the trees given at the start.
    best = kept_best;
    best_score = best;
    hits = 0;
    overflow = 0;
  }
  if (m.keepall) {
    fill_auto_tree_group("random_addseqs", u0, ntrees);
  } else {
    if (plan.ratchet || aw_on || ncomplexes) best = std::min(best, filter_found_trees("resulting"));
    else discard_trees_beyond_bound(best);
    fill_auto_tree_group("random_addseqs", 0, ntrees);
  }
  note_collapse_duplicates();

  numhits = hits;
  out_printf("Best score hit %i times out of %i", hits, done);
  if (overflow) out_printf(" (some replications overflowed)");
  out_printf(".\nBest score");
  out_printf(swapper == mult_spr ? " (SPR):" : swapper == mult_tbr ? " (TBR):" : ":");
  out_printf(" %s.  %i trees retained.", score_text(best), ntrees);
  out_newline();
  if (full) note_full_tree_buffer();
  if (landmark_chars_used) report_landmark_error(1, 0);
}

// The reps and options after the keyword. True when the command ends there
// (settings printed or only set).
bool read_mult_arguments(SettingsGuard& settings_guard) {
  long long n = -1;
  int c = peek_nonblank();
  if (is_digit(c)) {
    n = read_int();
    check_reps(n);
    c = peek_nonblank();
  }
  if (c >= 0 && c != ';' && c != '=' && c != ':' && !input_at_end()) {
    input_getc();
    err_printf("Wrong argument for mult: %c", c);
  }
  if (n >= 0) mult_settings.reps = static_cast<int>(n);
  if (c == '=' || c == ':') {
    input_getc();
    const int count = parse_mult_options();
    if (count == 0) {
      settings_guard.done = true;
      print_mult_settings();
      return true;
    }
    if (c == ':') {
      settings_guard.done = true;
      mark_setting_command();
      return true;
    }
  }
  return false;
}

void cmd_mult() {
  SettingsGuard settings_guard;
  if (read_mult_arguments(settings_guard)) return;
  run_deferred_search_prelude();
  settings_guard.done = true;
  need_data("doing searches");

  const MultSettings& m = mult_settings;
  const MultPlan plan{m.reps, m.hold, m.mult_swapper, m.ratchet_iterations, m.drift, m.mult_swapper != mult_no_swapper};
  const int reps = plan.reps;
  const int hold = plan.hold;
  const int swapping = plan.swapping;
  if (swapping) {
    if (static_cast<long long>(ntrees) + static_cast<long long>(reps) * hold > maxtrees)
      warn_printf("%i reps. with %i trees each exceeds available treespace (%i)\nSearch may have to be "
                  "interrupted if tree-buffer is filled",
                  reps, hold, maxtrees - ntrees);
  } else if (static_cast<long long>(ntrees) + reps > maxtrees) {
    warn_printf("Doing %i wagner trees may fill memory (available treespace is %i)", reps, maxtrees - ntrees);
  }
  if (m.wcluster && ncomplexes > 0) refuse_with_links("Wagner trees with clusters are");

  RunGuard run;
  // Heap vectors: the ratchet keeps its packing under a lock of its own,
  // which arena blocks taken here could not be given back across.
  std::vector<unsigned int> seed_store(static_cast<size_t>(reps) + 1);
  unsigned int* seeds = seed_store.data();
  // The working tree of the swaps and scores, apart from the buffer slot the
  // Wagner tree is built in (schgettree copies the slot into it).
  const size_t vector_size = static_cast<size_t>(std::max(packed_nodes, node_slots)) + 1;
  std::vector<int> working_store(vector_size, 0);
  int* working = working_store.data();
  seed_random();
  unsigned int s = static_cast<unsigned int>(next_random());
  seeds[0] = s;
  best_score = -1.0;
  current_tree_slot = 0;
  current_replication = 0;
  search_algorithm = algo_wagner;
  report_active = search_report_wanted();
  replications_planned = reps;
  report_search_progress(-1.0, 0);
  MultTally tally;
  int u = ntrees;
  const int u0 = u;
  // The trees kept from before (scored by the search's set-up) stay in the
  // buffer: the best score of the run is theirs when they are better.
  double kept_best = no_score;
  for (int i = 0; i < u0; ++i) kept_best = std::min(kept_best, tree_slot_records[i].score);
  long long swapped_trees = 0;
  if (kimp_on && xkimp_on) {
    subopt += 1e-8;
    run.raised_subopt = 1;
  }

  for (int r = 0; r < reps; ++r) {
    current_replication = r;
    if (ntrees >= search_capacity) {
      report_search_progress(-1.0, 1);
      // The replications completed, counted from 1.
      out_printf("\nNOTE: Search terminated after replication %i (tree buffer full)\n", tally.done);
      out_endline();
      tally.full = 1;
      break;
    }
    random_seed = static_cast<int>(s);
    seed_generator(s);
    search_algorithm = algo_wagner;
    current_tree_slot = u;
    int* slot = tree_buffer[u];
    build_wagner_tree(slot, static_cast<int>(s));
    s = static_cast<unsigned int>(next_random());
    next_replication_seed(seeds, r + 1, &s);
    random_seed = -1;
    if (stop_state) break;
    maxtrees = static_cast<int>(std::min<long long>(static_cast<long long>(ntrees) + hold, search_capacity));

    double score;
    if (!search_replication(plan, slot, working, u, s, swapped_trees, score)) break;

    ++tally.done;
    if (hold < 2 && swapping && !stop_state && report_on && status_every_trees &&
        tally.done % status_every_trees == 0)
      report_search_progress(score, 1);
    if (same_score(score, tally.best)) {
      ++tally.hits;
      if (ntrees == maxtrees) tally.overflow = 1;
    } else if (score < tally.best) {
      tally.best = score;
      best_score = score;
      tally.hits = 1;
      tally.overflow = ntrees == maxtrees;
    }
    u = ntrees;
    if (!stop_state && status_every_reps && tally.done % status_every_reps == 0) report_search_progress(score, 1);
    // A replication whose Wagner tree was a copy of a kept one is scored,
    // not swapped, and reports nothing: the time-out and the user's stop are
    // looked for here too (the meter's round comes once a second).
    if (!stop_state) report_search_progress(score, 0);
    if (stop_state) break;
  }

  random_seed = run.seed;
  maxtrees = search_capacity;
  if (!tally.full) report_search_progress(-1.0, 1);
  close_progress_window();
  search_running = 0;
  if (run.raised_subopt) {
    subopt -= 1e-8;
    run.raised_subopt = 0;
  }

  report_mult_results(plan, tally, kept_best, u0);
  search_running = 1;
}
