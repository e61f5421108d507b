/*
 * Improves one packed tree in place by repeated rounds: a perturbation moves it, TBR swapping
 * repairs it, and the result counts as the new best when its score is no worse. cmd_drift reads
 * the options into the shared drift_settings and hands run_drift to the common perturbation
 * command. run_drift borrows several globals (the subopt limits, the random seed, the algorithm
 * shown), and a DriftRun object puts them back on every way out. The tree being walked and the
 * last accepted tree are kept apart, so the walk may pass through worse trees and still end on the
 * best.
 */
#include "search/drift.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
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
#include "search/auto_fusing.h"
#include "search/aw_swapping.h"
#include "search/duplicate_trees.h"
#include "search/keep_trees.h"
#include "search/ratchet.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/perturbation_drivers.h"

namespace {

// Returns how many options were read. Values go straight into drift_settings, so an error at the
// third option leaves the first two changed; cmd_drift's guard is what undoes them.
int parse_drift_options() {
  DriftSettings& d = drift_settings;
  // In the order they are tried: an abbreviation means the first it fits.
  static constexpr const char* kOptions[] = {
      "giveup", "xfactor", "nofusefreq", "fusefreq", "nodumpfuse", "dumpfuse", "pert", "nopert", "fitdiff",
      "rfitdiff", "flat", "flatnumsubs", "rflat", "nogiveup", "equals", "noequals", "iterations", "findscore",
      "nofindscore", "numsubs", "noautoconst", "autoconst"};
  const SharedPerturbationOptions shared{d.iterations,
                                         d.numsubs,
                                         d.autoconst,
                                         d.findscore,
                                         d.giveup,
                                         d.fusefreq,
                                         d.fuse_rounds,
                                         d.dumpfuse,
                                         d.equals,
                                         "Give number of drift iterations",
                                         "Can't do %i drift cycles (max=100000)",
                                         "Give number of drift substitutions",
                                         "Can't do %i drift substitutions (max=1000000)",
                                         "Give number of constrained drift cycles"};
  int count = 0;
  while (next_option_word("drift")) {
    ++count;
    const char* option = matched_option(kOptions);
    if (option == nullptr) err_printf("Unidentified string in drift options: %s", token);
    const std::string_view o = option;
    // The options shared with the other perturbation commands are taken here; only those special
    // to drifting reach the chain below.
    if (read_shared_perturbation_option(o, shared)) continue;
    if (o == "xfactor") {
      const double x = read_real();
      if (x < 0) err_abort("Give maximum factor");
      d.xfactor = x;
    } else if (o == "pert") {
      d.nopert = 0;
    } else if (o == "nopert") {
      d.nopert = 1;
    } else if (o == "fitdiff") {
      const double f = read_real();
      // Zero is refused here, though xfactor accepts it. Written this way the test also refuses a
      // NaN, which `f <= 0` would let through.
      if (!(f > 0)) err_abort("Give maximum fit difference");
      d.fitdiff = f;
    } else if (o == "rfitdiff") {
      const double r = read_real();
      if (!(r > 0)) err_abort("Give maximum relative fit difference");
      d.rfitdiff = r;
    } else if (o == "flat") {
      d.flat = read_option_int("Give number of \"flat\" iterations", INT_MAX, "Give number of \"flat\" iterations");
    } else if (o == "flatnumsubs") {
      d.flatnumsubs = read_option_int(shared.numsubs_missing, 1000000, shared.numsubs_too_many);
    } else if (o == "rflat") {
      const double r = read_real();
      if (r < 0) err_abort("Give relative fit difference for \"flat\" iterations");
      d.rflat = r;
    }
  }
  return count;
}

// Most items end with the line break and bullet of the next one, so an item added in the middle
// must do the same.
void print_drift_settings() {
  const DriftSettings& d = drift_settings;
  out_endline();
  out_string("Settings for tree-drifting:\n     * ");
  out_printf("%i iterations\n     * ", d.iterations);
  out_printf("%i substitutions (no more than %i tree-rearrangements\n       accepted in perturbation phase)\n     * ",
             d.numsubs, d.numsubs);
  if (d.nopert) {
    // Its own line, like every other item.
    out_string("Accepting only optimal trees in perturbation phase (=wander around)\n     * ");
  } else {
    out_printf("Max. absolute fit diff.: %s\n     * ", score_text(d.fitdiff));
    out_printf("Max. relative fit diff.: %.2f\n     * ", d.rfitdiff);
    if (d.flat > 0) {
      out_printf("First %i iterations only accept trees within RFD %.2f\n       ", d.flat, d.rflat);
      out_printf("and realize %i substitutions (instead of %i)\n     * ", d.flatnumsubs, d.numsubs);
    }
    out_printf("Rejection factor for suboptimal trees: %.2f\n     * ", d.xfactor);
  }
  out_printf("Autoconstrained cycles: %i", d.autoconst);
  // The optional items from here on bring their own line break and bullet, because the line before
  // them ends without one.
  if (d.findscore != 0) out_printf("\n     * Stopping when score %s found", score_text(d.findscore));
  if (d.giveup) out_printf("\n     * Stopping when %i%% of perturbation phase completed\n", d.giveup);
  if (d.fusefreq) {
    // On a line of its own also when no give-up line ended the one before.
    if (!d.giveup) out_string("\n");
    out_printf("     * Doing %i dounds of fusing, every %i iterations\n", d.fuse_rounds, d.fusefreq);
  }
  out_newline();
  mark_setting_command();
}

// What a run changes for itself, put back however it ends: the limits of
// the drift moves (after every perturbation, and after an error or a stop
// half-way), the seed and the algorithm shown, and after an error the
// working tree as it was when last accepted.
struct DriftRun {
  std::vector<int> accepted;  // the last accepted tree
  int* tree = nullptr;
  double kept_subopt = subopt;
  double kept_rsubopt = rsubopt;
  int seed = random_seed;
  int algorithm = search_algorithm;
  // Exceptions already in flight at the start. The destructor compares against this count, so it
  // recognises an error of this run even when the run itself began during another unwinding.
  int exceptions = std::uncaught_exceptions();
  bool constraints_saved = false;

  // The start tree counts as accepted, so there is a tree to go back to even if the first
  // iteration fails.
  explicit DriftRun(int* t) : tree(t) { accepted.assign(tree, tree + packed_nodes); }
  void restore_limits() const {
    subopt = kept_subopt;
    rsubopt = kept_rsubopt;
  }
  void accept() { accepted.assign(tree, tree + packed_nodes); }
  void back_to_accepted() const { std::copy(accepted.begin(), accepted.end(), tree); }
  // The tree is put back here only when an exception is passing through; on a normal end run_drift
  // has already done it. The tree array must outlive this object.
  ~DriftRun() {
    restore_limits();
    random_seed = seed;
    if (std::uncaught_exceptions() > exceptions) {
      back_to_accepted();
      if (constraints_saved) restore_constraint_state();
    }
    search_algorithm = algorithm;
  }
  DriftRun(const DriftRun&) = delete;
  DriftRun& operator=(const DriftRun&) = delete;
};

}  // namespace

// A score of zero switches the stop off in run_drift, which tests for findscore > 0.
void set_stop_scores(double score) {
  drift_settings.findscore = score;
  ratchet_settings.findscore = score;
}

// Returns the best score and leaves the tree that was last accepted in `tree`. A negative
// first_slot keeps the plain storing of trees and the update of the keep bound switched off;
// iterations_done may be null.
double run_drift(int* tree, unsigned int, int first_slot, int* iterations_done, int report) {
  const DriftSettings& ds = drift_settings;
  if (iterations_done) *iterations_done = 0;
  // Every refusal comes before anything changes.
  if (ds.fusefreq && first_slot >= 0 && kimp_on && iw_fuse_disabled)
    err_abort("Sorry, not enough RAM allocated for tree-fusing under implied weights");
  double cur = score_tree(tree, 1);
  const int iterations = ds.iterations;
  if (iterations == 0) return cur;
  // Must be built before the seed, the limits and the algorithm are touched, since it copies the
  // values to put back.
  DriftRun run(tree);
  std::vector<unsigned int> seeds(static_cast<size_t>(iterations) + 1);
  std::vector<int> reference;
  seed_random();
  unsigned int s = static_cast<unsigned int>(next_random());
  seeds[0] = s;
  if (ds.autoconst) {
    save_constraint_state();
    // Set only after the save, so the destructor cannot restore a state that was never saved.
    run.constraints_saved = true;
  }
  // Inside a sector the perturbation is bounded by the sector's size.
  int numsubs = ds.numsubs;
  if (seclevel) {
    // Half the sector's terminals, but at least 25 and otherwise no more than the setting. With
    // numsubs 60, 40 terminals give 25, 80 give 40 and 200 give 60; a setting of 10 is raised to
    // 25.
    numsubs = std::max(25, std::min(numsubs, packed_ntax / 2));
  } else {
    search_algorithm = algo_drift;
  }
  if (report) {
    current_replication = 0;
    report_search_progress(-1.0, 0);
  }
  AutoFusing fusing(first_slot, ds.fusefreq, ds.fuse_rounds, ds.dumpfuse);
  int done = 0;
  for (int j = 0; j < iterations; ++j) {
    if (report) current_replication = j;
    // Each iteration's stream comes from the seed chain: the same seed
    // gives the same clip orders and the same chances.
    random_seed = static_cast<int>(s);
    seed_random();
    // The next seed is drawn before the perturbation, so the number of random draws an iteration
    // makes does not shift the seeds of later ones.
    s = static_cast<unsigned int>(next_random());
    next_replication_seed(seeds.data(), j + 1, &s);
    random_seed = -1;
    // With autoconst 3 and 8 iterations, j = 1, 2, 4 and 5 are constrained; 0, 3 and 6 are free,
    // and so is 7 because it is the last. With autoconst 1 no cycle is constrained. The first test
    // also guards the modulo against zero.
    const bool constrained = ds.autoconst && j % ds.autoconst != 0 && j != iterations - 1;
    if (ds.autoconst && !constrained) restore_constraint_state();
    // Taken now because the perturbation overwrites the tree; set_autoconstraint later needs both
    // versions.
    if (constrained) reference.assign(tree, tree + packed_nodes);
    const bool flat = j < ds.flat && !seclevel;
    const int n = flat ? ds.flatnumsubs : numsubs;
    // Wander mode uses the equal-score walk throughout. Otherwise, with `equals` on, even
    // iterations walk over equal trees and odd ones drift; landmark characters or `noequals` make
    // every iteration drift.
    if (ds.nopert) {
      swap_perturb(tree, 0, n, ds.giveup);
    } else if (j % 2 == 1 || !ds.equals || landmark_chars_used) {
      subopt = ds.fitdiff;
      rsubopt = flat ? ds.rflat : ds.rfitdiff;
      swap_perturb(tree, 1, n, ds.giveup);
      // Put back at once: the TBR swap and the storing test below must see the user's own subopt,
      // not the wider or narrower drift limit.
      run.restore_limits();
    } else {
      swap_perturb(tree, 0, n, ds.giveup);
    }
    if (stop_state) {
      // Stopped in the perturbation: the tree may be worse than the last one accepted.
      run.back_to_accepted();
      // Leaves before `done` is raised, so an iteration stopped in its perturbation is not
      // counted.
      break;
    }
    const bool single_tree_island = ds.nopert && perturb_found_none;
    if (constrained) set_autoconstraint(tree, reference.data());
    const double score = aw_skips_swap_of_perturbed(tree, cur) ? cur : swap_tbr(tree, 0, 0);
    if (ds.autoconst) restore_constraint_state();
    done = j + 1;
    // In the first iteration the finding concerns the start tree, before this run has swapped it,
    // so the loop goes on.
    if (single_tree_island && j > 0) {
      drift_island_note = 1;
      if (score <= cur) run.accept();
      break;
    }
    // Ties are accepted too, which lets the search move between equal trees. A worse tree is not
    // put back here: the next perturbation starts from it, while `cur` and the accepted copy stay
    // with the best.
    if (score <= cur) {
      if (!seclevel && !xmult_running && (best_score < 0 || score < best_score)) best_score = score;
      report_search_progress(score, 0);
      run.accept();
      // Needs the old `cur` to recognise a real improvement, so it must stay ahead of the
      // assignment below.
      if (score < cur && first_slot >= 0 && !fusing.active()) update_keep_bound(score, first_slot);
      cur = score;
    }
    // Without fusing, trees within subopt of the best are stored while there is room: with cur 100
    // and subopt 2, a tree of 102 is stored and one of 103 is not. `cur` has already been lowered
    // if this tree improved it.
    if (fusing.active() ? fusing.may_store() : first_slot >= 0 && score <= cur + subopt && ntrees < maxtrees)
      store_tree_slot(tree, ntrees);
    if (fusing.after_iteration(tree, cur, !flat, j == iterations - 1, seclevel ? -1 : algo_drift)) run.accept();
    if (report && status_every_reps && j % status_every_reps == 0) report_search_progress(cur, 1);
    // Compares the best score, not that of this iteration, which may be worse.
    if ((ds.findscore > 0 && cur <= ds.findscore) || stop_state) break;
  }
  // The run ends on the last accepted (the best) tree.
  run.back_to_accepted();
  score_tree(tree, 1);
  if (iterations_done) *iterations_done = done;
  return cur;
}

namespace {

void print_island_note() {
  if (!drift_island_note) return;
  out_endline();
  out_string("NOTE: Island has a single tree (no need to continue unperturbated drift)\n");
  out_endline();
}

}  // namespace

void cmd_drift() {
  // Declared before the guard, which refers to it, so it still exists when the guard's destructor
  // runs.
  const DriftSettings kept = drift_settings;
  struct SettingsGuard {
    const DriftSettings& settings;
    bool done = false;
    ~SettingsGuard() {
      if (!done) drift_settings = settings;
    }
  } guard{kept};
  if (read_perturbation_options("drift", parse_drift_options, print_drift_settings, guard.done)) return;
  // Run: the options hold once the prelude has accepted the search too.
  guard.done = false;
  // If this throws, the guard brings back the earlier settings; once it has returned, the new
  // options stay even if the run itself fails.
  run_deferred_search_prelude();
  guard.done = true;
  // run_drift only ever sets this flag, so without the reset the note of an earlier command would
  // be printed again.
  drift_island_note = 0;
  run_perturbation_command(
      {algo_drift, run_drift, "drifting", "drift cycles", &drift_settings.autoconst, print_island_note});
}
