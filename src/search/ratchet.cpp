/*
 * Improves one tree by repeated cycles: character weights are altered, the data packed again and
 * the tree swapped, then the real weights return and the tree is swapped once more. The command
 * parses options into the global settings, runs the search prelude and hands a run function to a
 * driver that prepares the search, calls it and reports. Weights, seed, algorithm and constraints
 * are globals that a run overwrites, so a guard object saves them first and puts them back when
 * the run ends. A change of weights reaches the swappers after the next packing, which fixes the
 * order of steps in the loop. The option readers and the driver take messages, targets and
 * callbacks as arguments, so they are not tied to the ratchet.
 */
#include "search/ratchet.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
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
#include "search/auto_fusing.h"
#include "search/aw_swapping.h"
#include "search/duplicate_trees.h"
#include "search/keep_trees.h"
#include "search/mult.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "trees/min_branch_lengths.h"
#include "search/perturbation_drivers.h"
#include "search/working_tree.h"
#include "weights/implied_weights.h"

namespace {

// The packings of a run live above ratchet_base_lock (taken by the first
// run of a search); ratchet_packing_lock keeps the packing of the real
// weights that a run leaves behind, so that the engine and the numbering
// maps of the stored trees stay valid until the search ends. The next run
// gives that packing back by unlocking it, which brings the arena back to
// the base mark; the search's end drops both with the search's own packing.
int ratchet_base_lock = 0;
int ratchet_packing_lock = 0;

// Options are written straight into the global settings as they are read, so an error half-way
// leaves the earlier ones changed until the guard in cmd_ratchet undoes them. The count returned
// matters to read_perturbation_options, which takes zero as a request to print the settings.
int parse_ratchet_options() {
  RatchetSettings& r = ratchet_settings;
  // In the order they are tried: an abbreviation means the first it fits.
  static constexpr const char* kOptions[] = {
      "giveup", "nogiveup", "iterations", "nofusefreq", "fusefreq", "notradrat", "tradrat", "nodumpfuse",
      "dumpfuse", "findscore", "nofindscore", "equals", "noequals", "numsubs", "upfactor", "downfactor",
      "noautoconst", "autoconst"};
  // The shared reader assigns through this object into the live settings. The initialisers are
  // positional and several have the same type, so two swapped entries would still compile.
  const SharedPerturbationOptions shared{ratchet_iteration_setting,
                                         r.numsubs,
                                         r.autoconst,
                                         r.findscore,
                                         r.giveup,
                                         r.fusefreq,
                                         r.fuse_rounds,
                                         r.dumpfuse,
                                         r.equals,
                                         "Give number of rat iterations",
                                         "Can't do %i ratchet iterations (max=100000)",
                                         "Give number of ratchet substitutions",
                                         "Can't do %i ratchet substitutions (max=1000000)",
                                         "Give number of constrained ratchet cycles"};
  int count = 0;
  while (next_option_word("ratchet")) {
    ++count;
    const char* option = matched_option(kOptions);
    if (option == nullptr) err_printf("Unidentified string in ratchet options: %s", token);
    const std::string_view o = option;
    // What the shared reader declines is one of the ratchet's own four words, handled below.
    if (read_shared_perturbation_option(o, shared)) continue;
    if (o == "notradrat") {
      r.tradrat = 0;
    } else if (o == "tradrat") {
      r.tradrat = 1;
      // Options apply in the order typed: "tradrat" clears equals, but an "equals" after it sets
      // it again.
      r.equals = 0;
    } else if (o == "upfactor") {
      r.upfactor = read_percentage("Give ratchet up factor");
    } else if (o == "downfactor") {
      r.downfactor = read_percentage("Give ratchet down factor");
    }
  }
  return count;
}

void print_ratchet_settings() {
  const RatchetSettings& r = ratchet_settings;
  out_endline();
  out_string("Ratchet settings:\n     * ");
  if (r.tradrat) {
    out_string("Doing traditional ratchet\n     * ");
  } else {
    out_printf("%i iterations\n     * ", ratchet_iteration_setting);
    out_printf(
        "%i substitutions (no more than %i tree-rearrangements\n       accepted in perturbation phase)\n     * ",
        r.numsubs, r.numsubs);
  }
  out_string("equally weighted cycle:");
  out_string(r.equals ? " yes\n     * " : " no\n     * ");
  out_printf("Probability of up-weighting: %i\n     * ", r.upfactor);
  out_printf("Probability of down-weighting: %i\n     * ", r.downfactor);
  out_printf("Autoconstrained cycles: %i", r.autoconst);
  if (r.findscore != 0) out_printf("\n     * Stopping when score %s found", score_text(r.findscore));
  // The giveup percentage goes to swap_perturb, which the traditional ratchet does not call, hence
  // the second test.
  if (r.giveup && !r.tradrat) out_printf("\n     * Stopping when %i%% of perturbation phase completed", r.giveup);
  if (r.fusefreq) out_printf("\n     * Doing %i rounds of fusing, every %i iterations", r.fuse_rounds, r.fusefreq);
  out_newline();
  out_newline();
  mark_setting_command();
}

// What a run changes for itself, put back however it ends: the weights
// (after every perturbation, and after an error or a stop half-way), the
// seed, the progress flags, and after an error the working tree as it was
// when last accepted.
struct RatchetRun {
  std::vector<uint32_t> weights;
  std::vector<int> accepted;  // the last accepted tree
  int* tree = nullptr;
  // These members copy the globals at construction, so the object must exist before run_ratchet
  // reseeds or changes search_algorithm.
  int seed = random_seed;
  int algorithm = search_algorithm;
  int report_setting = report_on;
  // A higher count in the destructor means the run is being unwound by an error rather than
  // returning, normally or after a stop.
  int exceptions = std::uncaught_exceptions();
  // Set after save_constraint_state has run, so that the destructor does not restore a state that
  // was not saved.
  bool constraints_saved = false;

  explicit RatchetRun(int* t) : tree(t) {
    weights.resize(static_cast<size_t>(nchar));
    for (int c = 0; c < nchar; ++c) weights[static_cast<size_t>(c)] = char_records[c].weight;
    accepted.assign(tree, tree + packed_nodes);
  }
  // Changes the character records alone; the packed data keep the perturbed weights until
  // repack_at is called.
  void restore_weights() const {
    for (int c = 0; c < nchar; ++c) char_records[c].weight = weights[static_cast<size_t>(c)];
  }
  void accept() { accepted.assign(tree, tree + packed_nodes); }
  void back_to_accepted() const { std::copy(accepted.begin(), accepted.end(), tree); }
  ~RatchetRun() {
    restore_weights();
    random_seed = seed;
    report_on = static_cast<unsigned char>(report_setting);
    traditional_ratchet_phase = 0;
    if (std::uncaught_exceptions() > exceptions) {
      back_to_accepted();
      if (constraints_saved) restore_constraint_state();
    }
    search_algorithm = algorithm;
  }
  // A copy would restore the globals a second time when it is destroyed.
  RatchetRun(const RatchetRun&) = delete;
  RatchetRun& operator=(const RatchetRun&) = delete;
};

// Packs the data with the character weights as they are now, above mark
// (the previous packing of the run is given back first).
void repack_at(unsigned char* mark) {
  // Releasing first lets successive packings reuse the same space; a run makes two per iteration.
  ram_release(mark);
  const unsigned char kept = report_on;
  // Silences the report of the repeated packings. If the setup throws, the destructor of
  // RatchetRun puts report_on back.
  report_on = 0;
  setup_search_data(1, 1);
  report_on = kept;
  // Whatever ends the search drops this packing with the search's own.
  drop_search_packing = 1;
}

}  // namespace

// A whole number for an option: none given stops with missing; above hi
// with the too_many message (which takes the number).
int read_option_int(const char* missing, long long hi, const char* too_many) {
  const long long n = read_int();
  if (n < 0) err_abort(missing);
  // The limit is tested before the value is narrowed to int, and a number too big for the message
  // is shown as INT_MAX.
  if (n > hi) err_printf(too_many, n > INT_MAX ? INT_MAX : static_cast<int>(n));
  return static_cast<int>(n);
}

// A percentage: none given stops with missing.
int read_percentage(const char* missing) {
  return read_option_int(missing, 100, "Percentage can't be %i (must be 0-100)");
}

// Reads a frequency with optional rounds, as in "10x3": every 10 iterations, 3 rounds. Frequencies
// 1 and 2 are refused, 0 turns fusing off, and without the "x" the rounds stay as they were. Both
// results are written at the end, so a refused value leaves both settings untouched.
void read_fusing_option(int& frequency, int& rounds) {
  const long long n = read_int();
  if (n < 0 || (n != 0 && (n < 3 || n > 100))) err_abort("Give frequency for auto-fusing (3-100, no fusing = 0 )");
  int r = rounds;
  const int x = input_getc();
  if (x == 'x' || x == 'X') {
    const long long m = read_int();
    if (m < 1 || m > 100) err_abort("Give number of rounds for auto-fusing (1-100)");
    r = static_cast<int>(m);
  } else {
    input_ungetc();
  }
  frequency = static_cast<int>(n);
  rounds = r;
}

// Returns the full keyword from the list and not the typed abbreviation, so callers can compare
// whole words. With several fits the first in the list wins; with none the result is null.
const char* matched_option(std::span<const char* const> keywords) {
  for (const char* keyword : keywords)
    if (option_is(keyword)) return keyword;
  return nullptr;
}

// False means the keyword is not a shared one and nothing was read or changed, so the caller can
// try its own options.
bool read_shared_perturbation_option(std::string_view keyword, const SharedPerturbationOptions& options) {
  if (keyword == "giveup") {
    options.giveup = read_percentage("Give percentage of full swap to complete");
  } else if (keyword == "nogiveup") {
    options.giveup = 0;
  } else if (keyword == "iterations") {
    options.iterations = read_option_int(options.iterations_missing, 100000, options.iterations_too_many);
  } else if (keyword == "nofusefreq") {
    options.fusefreq = 0;
  } else if (keyword == "fusefreq") {
    read_fusing_option(options.fusefreq, options.fuse_rounds);
  } else if (keyword == "nodumpfuse") {
    options.dumpfuse = 0;
  } else if (keyword == "dumpfuse") {
    options.dumpfuse = 1;
  } else if (keyword == "findscore") {
    const double s = read_real();
    if (s < 0) err_abort("Give stopping score (0 = no stop)");
    options.findscore = s;
  } else if (keyword == "nofindscore") {
    options.findscore = 0;
  } else if (keyword == "equals") {
    options.equals = 1;
  } else if (keyword == "noequals") {
    options.equals = 0;
  } else if (keyword == "numsubs") {
    options.numsubs = read_option_int(options.numsubs_missing, 1000000, options.numsubs_too_many);
  } else if (keyword == "noautoconst") {
    options.autoconst = 0;
  } else if (keyword == "autoconst") {
    options.autoconst = read_option_int(options.autoconst_missing, INT_MAX, options.autoconst_missing);
  } else {
    return false;
  }
  return true;
}

// With score 100 and subopt 2 the bound is 102, or 102.001 when kimp_on is set.
void set_keep_bound(double score) { keep_bound = score + subopt + (kimp_on ? 0.001 : 0.0); }

// Mode 0 leaves the weights alone if equals is on, mode 1 zeroes weights and mode 2 doubles them.
// When one factor is 0 the other takes its place: with upfactor 0 mode 2 also zeroes, with
// downfactor 0 mode 1 doubles. With both 0 nothing changes.
void reweight_characters(int mode) {
  const RatchetSettings& r = ratchet_settings;
  if (mode == 0 && r.equals) return;
  const bool down = r.upfactor == 0 || (mode == 1 && r.downfactor != 0);
  if (down) {
    if (!r.downfactor) return;
    // One random number is drawn per character, and a factor of 25 hits remainders 0 to 24. This
    // loop runs from the last character down and the doubling loop from the first up; reversing
    // either would change which characters a given seed picks.
    for (int c = nchar - 1; c >= 0; --c)
      if (next_random() % 100 < r.downfactor) char_records[c].weight = 0;
  } else {
    for (int c = 0; c < nchar; ++c)
      if (next_random() % 100 < r.upfactor) char_records[c].weight *= 2;
    // Serial homologs keep one weight (complexes are rebuilt with the
    // members' new weights when the data are packed again).
    if (links_in_effect) unify_linked_weights();
  }
}

// Returns the best score and leaves its tree in place. A negative first_slot means that this loop
// stores no trees in the buffer itself, and iterations_done may be null. The unnamed seed argument
// is not used; the seed chain starts from seed_random.
double run_ratchet(int* tree, unsigned int, int first_slot, int* iterations_done, int report) {
  const RatchetSettings& rs = ratchet_settings;
  if (iterations_done) *iterations_done = 0;
  // Every refusal comes before anything changes.
  if (!rs.upfactor && !rs.downfactor && !rs.equals)
    err_abort("Ratchet must do at least one of equals, up, or down --all three are off!");
  if (rs.fusefreq && first_slot >= 0 && kimp_on && iw_fuse_disabled)
    err_abort("Sorry, not enough RAM allocated for tree-fusing under implied weights");
  double cur = score_tree(tree, 1);
  const int iterations = ratchet_iteration_setting;
  // Returns before the guard exists, so with no iterations the seed, weights and packing stay as
  // they were.
  if (iterations == 0) return cur;
  RatchetRun run(tree);
  std::vector<unsigned int> seeds(static_cast<size_t>(iterations) + 1);
  std::vector<int> reference;
  seed_random();
  unsigned int s = static_cast<unsigned int>(next_random());
  seeds[0] = s;
  if (rs.autoconst) {
    save_constraint_state();
    run.constraints_saved = true;
  }
  ram_unlock_if_held(&ratchet_packing_lock);
  if (!ratchet_base_lock) ram_lock(&ratchet_base_lock);
  // Read after the unlock above, so that the mark lies below the previous run's packing and not on
  // top of it.
  unsigned char* mark = ram_low_mark();
  search_algorithm = algo_ratchet;
  if (report) {
    current_replication = 0;
    report_search_progress(-1.0, 0);
  }
  // With equals, up and down all on, iterations 0, 1, 2 use modes 0, 1, 2: unchanged, down, up.
  // With equals off, one is added, so up and down alternate as modes 1, 2. With equals and up
  // alone, modes 0, 1 give unchanged, up.
  const int period = (rs.upfactor && rs.downfactor && rs.equals) ? 3 : 2;
  AutoFusing fusing(first_slot, rs.fusefreq, rs.fuse_rounds, rs.dumpfuse);
  int done = 0;
  for (int j = 0; j < iterations; ++j) {
    if (report) current_replication = j;
    // Each iteration's stream comes from the seed chain: the same seed
    // gives the same weights and the same clip orders.
    random_seed = static_cast<int>(s);
    seed_random();
    // The next seed is drawn before the weights and swaps use the stream, so the amount of
    // randomness they consume does not shift later iterations.
    s = static_cast<unsigned int>(next_random());
    next_replication_seed(seeds.data(), j + 1, &s);
    random_seed = -1;
    reweight_characters(j % period + (rs.equals ? 0 : 1));
    repack_at(mark);
    // With autoconst 3 and 10 iterations, 1, 2, 4, 5, 7 and 8 are constrained, while 0, 3, 6 and
    // the last, 9, are free. An autoconst of 1 constrains none.
    const bool constrained = rs.autoconst && j % rs.autoconst != 0 && j != iterations - 1;
    if (rs.autoconst && !constrained) restore_constraint_state();
    // The perturbation changes the tree in place, and set_autoconstraint needs the tree from
    // before it as well as the one after.
    if (constrained) reference.assign(tree, tree + packed_nodes);
    if (rs.tradrat) {
      traditional_ratchet_phase = 1;
      swap_tbr(tree, 0, 0);
      traditional_ratchet_phase = 0;
    } else {
      swap_perturb(tree, 0, rs.numsubs, rs.giveup);
    }
    // The real weights are packed before the stop test, so an interrupted run also leaves the loop
    // with data fit for the final scoring and for the packing lock.
    run.restore_weights();
    repack_at(mark);
    if (stop_state) {
      // Stopped in the perturbation: the tree scores under other weights.
      run.back_to_accepted();
      break;
    }
    if (constrained) set_autoconstraint(tree, reference.data());
    // When the swap is skipped the score counts as a tie with cur, so the tree is accepted below.
    const double score = aw_skips_swap_of_perturbed(tree, cur) ? cur : swap_tbr(tree, 0, 0);
    if (rs.autoconst) restore_constraint_state();
    done = j + 1;
    // Ties are accepted, which lets the run drift among equally good trees. A worse tree is not
    // undone here: the next iteration goes on from it, and the accepted copy brings the best one
    // back at the end.
    if (score <= cur) {
      if (!seclevel && !xmult_running && (best_score < 0 || score < best_score)) best_score = score;
      report_search_progress(score, 0);
      run.accept();
      if (score < cur && first_slot >= 0 && !fusing.active()) update_keep_bound(score, first_slot);
      cur = score;
    }
    // cur may just have dropped to score, so an improvement always passes the score test. With cur
    // 200 and subopt 2, a tree of 202 is stored and one of 203 is not; a full buffer skips the
    // tree without an error.
    if (fusing.active() ? fusing.may_store() : first_slot >= 0 && score <= cur + subopt && ntrees < maxtrees)
      store_tree_slot(tree, ntrees);
    if (fusing.after_iteration(tree, cur, true, j == iterations - 1, algo_ratchet)) run.accept();
    if (report && status_every_reps && j % status_every_reps == 0) report_search_progress(cur, 1);
    // A stop noticed here comes after the iteration's result was weighed, so it counts as done,
    // unlike a stop in the perturbation.
    if ((rs.findscore > 0 && cur <= rs.findscore) || stop_state) break;
  }
  // The run ends on the last accepted (the best) tree, scored on the real
  // weights, whose packing stays until the search ends.
  run.back_to_accepted();
  // Every way out of the loop follows a packing with the real weights, and that is the one locked
  // here.
  ram_lock(&ratchet_packing_lock);
  score_tree(tree, 1);
  if (iterations_done) *iterations_done = done;
  return cur;
}

void cmd_ratchet() {
  const RatchetSettings kept = ratchet_settings;
  const int kept_iterations = ratchet_iteration_setting;
  // Puts the old settings back on any exit, errors included, unless done is set. It refers to
  // kept, which is declared earlier and so outlives it.
  struct SettingsGuard {
    const RatchetSettings& settings;
    int iterations;
    bool done = false;
    ~SettingsGuard() {
      if (done) return;
      ratchet_settings = settings;
      ratchet_iteration_setting = iterations;
    }
  } guard{kept, kept_iterations};
  if (is_digit(peek_nonblank())) {
    ratchet_iteration_setting =
        read_option_int("Give number of rat iterations", 100000, "Can't do %i ratchet iterations (max=100000)");
  }
  // guard.done is set once the options have been read without error, so a command that just
  // changes settings keeps them.
  if (read_perturbation_options("ratchet", parse_ratchet_options, print_ratchet_settings, guard.done)) return;
  // Run: the options hold once the prelude has accepted the search too.
  guard.done = false;
  if (!ratchet_settings.upfactor && !ratchet_settings.downfactor && !ratchet_settings.equals)
    err_abort("Ratchet must do at least one of equals, up, or down --all three are off!");
  run_deferred_search_prelude();
  // From here an error in the search itself no longer undoes the options.
  guard.done = true;
  run_perturbation_command(
      {algo_ratchet, run_ratchet, "ratchet", "ratchet iterations", &ratchet_settings.autoconst, nullptr});
}

// Returns true when the command is finished and false when a search should follow. ":" sets
// options without running, "=" sets them and runs, and either with no options prints the settings.
// No sign at all goes straight to the search.
bool read_perturbation_options(const char* name, int (*parse_options)(), void (*print_settings)(),
                               bool& options_read) {
  const int c = peek_nonblank();
  if (c >= 0 && c != ';' && c != '=' && c != ':' && !input_at_end()) {
    input_getc();
    err_printf("Wrong argument for %s: %c", name, c);
  }
  if (c != '=' && c != ':') return false;
  input_getc();
  const int count = parse_options();
  options_read = true;
  if (count == 0) {
    print_settings();
    return true;
  }
  if (c == ':') {
    mark_setting_command();
    return true;
  }
  return false;
}

// Starts from the first stored tree and passes slot 0, so the run may add trees to the buffer. The
// same steps serve any command that fills in the structure.
void run_perturbation_command(const PerturbationCommand& command) {
  need_trees();
  seed_random();
  search_algorithm = command.algorithm;
  current_replication = 0;
  current_tree_slot = 0;
  // Negative means no score yet, which run_ratchet tests before comparing.
  best_score = -1.0;
  report_active = search_report_wanted();
  report_search_progress(-1.0, 0);
  const WorkingTreeScope working_tree;
  int* tree = schgettree(tree_buffer[0]);
  int done = 0;
  double score = command.run(tree, static_cast<unsigned int>(next_random()), 0, &done, 1);
  if (!(status_every_reps && done % status_every_reps == 0)) report_search_progress(score, 1);
  close_progress_window();
  search_running = 0;
  if (command.notes) command.notes();
  if (stop_state) {
    out_endline();
    out_string("Search was interrupted...\n");
  }
  // The run starts from the first tree; a better one kept beside it sets
  // the score of the trees saved.
  score = std::min(score, filter_found_trees("resulting"));
  fill_auto_tree_group(command.tree_group, 0, ntrees);
  out_printf("%i %s completed", done, command.completed);
  if (*command.autoconst) out_string(" (autoconstrained)");
  out_string(".");
  out_endline();
  print_rearrangements();
  note_constraints_enforced();
  out_printf("Saved %i trees of score %s", ntrees, score_text(score));
  // Suboptimal trees make the score a range: 100 with subopt 2 is shown as 100 to 102.
  if (subopt != 0.0) out_printf("-%s", score_text(score + subopt));
  out_string(".");
  out_endline();
  search_running = 1;
}

// "5" sets the absolute limit, "x0.2" the relative one and "5x0.2" both; a part left out keeps its
// value. A relative limit above 1 becomes 1, and a negative reading is ignored. With no argument
// the current values are just printed.
void cmd_subopt() {
  int c = peek_nonblank();
  if (c == ':') {
    input_getc();
    suboptimal_for_proportion();
  } else if (is_digit(c) || c == '.' || c == 'x' || c == 'X') {
    if (c != 'x' && c != 'X') {
      const double s = read_real();
      if (s >= 0) subopt = s;
    }
    c = peek_nonblank();
    if (c == 'x' || c == 'X') {
      input_getc();
      const double r = read_real();
      if (r >= 0) rsubopt = r > 1.0 ? 1.0 : r;
    }
  }
  out_printf("Suboptimal %.3f x %.3f", subopt, rsubopt);
  out_newline();
}
