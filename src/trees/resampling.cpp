// The resample command (support by symmetric resampling, jackknifing and
// bootstrapping), its reweighting routines, the guard of commands inside a
// replicate, and the replicate machinery that consensus estimation and the
// stability indices share.
#include "trees/resampling.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "data/auto_save.h"
#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "data/resampling_marks.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/progress_row.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "landmarks/landmark_data.h"
#include "links/complexes.h"
#include "data/link_tables.h"
#include "interp/command_hooks.h"
#include "interp/run_state.h"
#include "trees/consensus.h"
#include "trees/group_table.h"
#include "trees/replication_seeds.h"
#include "trees/tree_search_hooks.h"
#include "weights/implied_weights.h"

// Measures group support by repeating a search on randomly reweighted characters and summarising
// the trees found. A run reads its options into a private copy, checks them, and takes a snapshot
// of the user's trees, weights and settings. Each replicate then seeds the generator, changes the
// weights in the character records in place, runs the search text as nested commands, stores the
// strict consensus of its trees, and puts the weights back. The stored trees feed the summaries
// once the loop ends. The steps share global state (character weights, tree buffer, seed,
// resampling_active), so their order matters, and the snapshot's destructor undoes the changes on
// every way out.
void cmd_resample();

namespace {


// The longest search text the user may give.
constexpr int search_text_limit = 600;

// Under implied weighting with links in effect, a character with link rules
// in use never loses its whole weight.
bool keeps_weight(int c) { return kimp_on && char_links && char_has_link_rules(c); }

// Inactive characters are passed over by the callers, so they count neither as changed nor as
// unchanged.
bool reweighted(int c) { return char_records[c].active != 0; }

// Cumulative Poisson probabilities (in thousandths) at 0 to 4 events, for
// means 1 to 6.
constexpr int poisson_thresholds[6][5] = {
    {368, 736, 920, 982, 997}, {136, 407, 677, 858, 948}, {50, 200, 424, 648, 816},
    {19, 92, 238, 433, 629},   {7, 41, 125, 266, 441},    {3, 18, 62, 152, 286},
};
// Softening 0 to 9 gives row 0 (mean 1), 10 to 29 row 1 (mean 2), and so on in steps of 20; 90 to
// 100 give row 5 (mean 6).
int poisson_row() { return std::min((resample_settings.softboot + 10) / 20, 5); }

}  // namespace

// ---- Error recovery ----------------------------------------------------------

void restore_resampled_weights() {
  // The smaller of the two counts keeps the loop inside both arrays should the saved weights not
  // match the current number of characters.
  const int n = std::min(nchar, static_cast<int>(saved_char_weights.size()));
  for (int c = 0; c < n; ++c) char_records[c].weight = saved_char_weights[usize(c)];
}

void end_resampling() {
  // With no replicate active this does nothing, so saved weights from a finished run are not
  // written over the current ones.
  if (resampling_active != 1) return;
  restore_resampled_weights();
  resampling_active = 0;
  stop_landmark_threads();
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
}

double average_group_support(int reference, const signed char* excluded, double sum) {
  int included = 0;
  // A taxon counts when it is active and not marked; a null excluded list excludes nobody.
  for (int t = 0; t < ntax; ++t) included += taxon_active[t] && !(excluded && excluded[t] > 0);
  // A fully resolved rooted tree of n taxa has n - 2 groups besides the whole set, so this
  // averages over the possible groups: 10 taxa with a sum of 400 give 50.0. Unresolved groups
  // therefore pull the average down, and two taxa or fewer give 0 instead of a division by zero or
  // less.
  const double support = included > 2 ? sum / (included - 2) : 0.0;
  if (reference == -1) {
    out_printf("Average group support: %.1f", support);
    out_newline();
  }
  return support;
}

// ---- Reweighting ----------------------------------------------------------------

void reweight_sym(int probability) {
  // With nozerowt every reweighted character is doubled first, so that the later halving stays
  // exact in integers. A weight of 1 becomes 2 when unchanged, 4 when raised and 1 when lowered,
  // which keeps the ratios 1, 2 and 1/2. The doubling must come before the draw because unchanged
  // characters need it as well.
  const bool halve = resample_settings.nozerowt != 0;
  resampled_chars = unchanged_chars = 0;
  for (int c = 0; c < nchar; ++c) {
    if (!reweighted(c)) continue;
    CharRecord& r = char_records[c];
    if (halve) r.weight *= 2;
    if (next_random() % 100 <= 100 - 2 * probability) {
      ++unchanged_chars;
      continue;
    }
    ++resampled_chars;
    // A second draw picks the direction, up or down with equal chance. A character that
    // keeps_weight protects still counts as changed, though its weight then stays as it was.
    if (next_random() % 100 < 50)
      r.weight *= 2;
    else if (halve)
      r.weight /= 2;
    else if (!keeps_weight(c))
      r.weight = 0;
  }
}

void reweight_jak(int probability) {
  resampled_chars = unchanged_chars = 0;
  for (int c = 0; c < nchar; ++c) {
    if (!reweighted(c)) continue;
    if (next_random() % 100 < probability) {
      ++resampled_chars;
      // A protected character is counted as resampled even though its weight stays.
      if (!keeps_weight(c)) char_records[c].weight = 0;
    } else {
      ++unchanged_chars;
    }
  }
}

// Draws characters with replacement from the active ones and multiplies each weight by the number
// of times it was drawn. The probability argument is unused, and the changed and unchanged counts
// are not set; only the slopes need those, and check_resample_options drops slopes for this
// method.
void reweight_boot(int) {
  std::vector<int> listed;
  for (int c = 0; c < nchar; ++c)
    if (reweighted(c)) listed.push_back(c);
  const int C = static_cast<int>(listed.size());
  std::vector<int> draws(usize(C), 0);
  // Softening adds softboot / 10 draws per character: 20 characters at softboot 5 get 20 + 10 = 30
  // draws. The arithmetic is in long long so that the product cannot overflow an int. With no
  // active characters the total is 0 and nothing is drawn.
  const long long total = C + static_cast<long long>(C) * resample_settings.softboot / 10;
  for (long long i = 0; i < total; ++i) ++draws[usize(random_below(C))];
  for (int i = 0; i < C; ++i) {
    const int c = listed[usize(i)];
    // An undrawn character that must keep weight stays at its current weight, as if it had been
    // drawn once.
    if (draws[usize(i)] == 0 && keeps_weight(c)) continue;
    char_records[c].weight *= static_cast<uint32_t>(draws[usize(i)]);
  }
}

// Gives each character an independent Poisson count, so the total number sampled varies between
// replicates, unlike in reweight_boot. The changed and unchanged counts are not set here either.
void reweight_poisson(int) {
  const int* row = poisson_thresholds[poisson_row()];
  for (int c = 0; c < nchar; ++c) {
    const int draw = next_random() % 1000;
    // The count is the number of thresholds at or below the draw. In the first row a draw of 367
    // gives 0, 368 gives 1, and 997 or more gives 5, the highest count possible.
    int k = 0;
    while (k < 5 && row[k] <= draw) ++k;
    if (k == 0 && keeps_weight(c)) k = 1;
    char_records[c].weight *= static_cast<uint32_t>(k);
  }
}

// ---- Options shared by the replicate commands -----------------------------------

std::string read_replicate_search_text() {
  // Characters are taken raw up to the closing bracket, so semicolons and blanks inside the text
  // are kept. The end of input before the bracket is an error.
  std::string text;
  for (;;) {
    if (input_at_end()) err_abort("Search commands must end with \"]\"");
    const int c = input_getc();
    if (c == ']') break;
    if (c < 0) err_abort("Search commands must end with \"]\"");
    text.push_back(static_cast<char>(c));
  }
  if (text.size() > static_cast<size_t>(search_text_limit))
    err_printf("Sorry, instructions are too long (%i bytes; max. is %i)",
               static_cast<int>(std::min<size_t>(text.size(), INT_MAX)), search_text_limit);
  // The limit applies to the user's text alone; the closing semicolon is added after the test and
  // ends the last command.
  return text + ";";
}

std::string stored_search_text(const std::string& text) {
  std::string stored = text;
  // The 1 byte is part of the string, while the 0 byte is the terminator that c_str() supplies in
  // run_replicate_search.
  stored.push_back('\1');
  return stored;
}

void read_replicate_exclusions(std::vector<signed char>& excluded) {
  // Sized by nodes and not by taxa, with one entry to spare; the entries beyond the taxa stay 0.
  excluded.assign(usize(node_slots) + 1, 0);
  parse_list(excluded.data(), ntax, "taxon", taxon_names);
  // Reduces whatever marks the list reader left to plain 0 and 1.
  for (int t = 0; t < ntax; ++t) excluded[usize(t)] = excluded[usize(t)] > 0 ? 1 : 0;
}

void check_remaining_taxa(const std::vector<signed char>& excluded) {
  int remain = 0;
  // Inactive taxa never count as remaining, whether or not they are marked; the size test lets a
  // short or empty list mean that nothing is excluded.
  for (int t = 0; t < ntax; ++t) remain += taxon_active[t] && !(usize(t) < excluded.size() && excluded[usize(t)] > 0);
  if (remain < 4) err_printf("Cannot exclude so many taxa from consensus calculation (only %i remain)", remain);
}

// ---- Seeds ----------------------------------------------------------------------

ReplicateSeeds::ReplicateSeeds() {
  seed_random();
  next_ = static_cast<unsigned int>(next_random());
}

void ReplicateSeeds::start_replicate(int r) {
  // The array has room for the seeds up to replicate r + 1, the one prepared at the end of this
  // call. Calls must come with r = 0, 1, 2 and so on, since each uses the seed left by the one
  // before.
  if (seeds_.size() < usize(r) + 2) seeds_.resize(usize(r) + 2, 0);
  if (r == 0) seeds_[0] = next_;
  // A seed of 0 would make the replicate's searches seed from the clock.
  const unsigned int seed = next_ == 0 ? 1 : next_;
  random_seed = static_cast<int>(seed);
  seed_generator(seed);
  // The next seed is drawn before the replicate uses any random numbers. The series of seeds
  // therefore does not depend on how many numbers the reweighting and the search consume.
  next_ = static_cast<unsigned int>(next_random());
  next_replication_seed(seeds_.data(), r + 1, &next_);
}

// ---- The state of a run ----------------------------------------------------------

ReplicateRunState::ReplicateRunState()
    : ntrees_(ntrees),
      ntax_(ntax),
      node_slots_(node_slots),
      group_next_(tree_group_next),
      subopt_(subopt),
      rsubopt_(rsubopt),
      seed_(random_seed),
      warn_dialogs_(warn_dialogs),
      temp_collapse_(temp_collapse),
      report_on_(report_on),
      active_(resampling_active),
      lowmem_(lowmem_consensus),
      macro_cursor_(macros_on ? macro_hooks.cursor() : nullptr),
      exceptions_(std::uncaught_exceptions()) {
  // The trees are copied whole, since the replicates' searches overwrite the buffer. The object
  // must be made before the run sets ntrees to 0, or there would be nothing to put back.
  for (int i = 0; i < ntrees; ++i) {
    trees_.emplace_back(tree_buffer[i], tree_buffer[i] + node_slots);
    if (tree_groups) groups_.emplace_back(tree_groups[i], tree_groups[i] + tree_group_words);
  }
  for (int g = 0; tree_group_names && g < tree_group_count; ++g)
    group_names_.emplace_back(tree_group_names[g] ? tree_group_names[g] : "");
  if (tree_groups_defined) groups_defined_.assign(tree_groups_defined, tree_groups_defined + tree_group_words);
  // A run inside another run's replicate keeps the outer run's saved
  // weights for it.
  outer_saved_weights_ = saved_char_weights;
  for (int c = 0; c < nchar; ++c) weights_.push_back(char_records[c].weight);
  // From here on restore_resampled_weights brings back the weights in force at the start of this
  // run.
  saved_char_weights = weights_;
}

void ReplicateRunState::restore_user_trees() {
  // The replicates cannot wipe or replace the data set; were it another one
  // all the same, the user's trees would not fit its rows.
  if (!data_loaded() || !tree_buffer || ntax != ntax_ || node_slots != node_slots_) return;
  restore_tree_order();
  // maxtrees may have become smaller during the run; trees beyond it are dropped.
  const int n = std::min(ntrees_, maxtrees);
  for (int i = 0; i < n; ++i) {
    std::memcpy(tree_buffer[i], trees_[usize(i)].data(), usize(node_slots) * sizeof(int));
    if (tree_groups && usize(i) < groups_.size())
      std::memcpy(tree_groups[i], groups_[usize(i)].data(), usize(tree_group_words) * sizeof(uint32_t));
  }
  for (int g = 0; tree_group_names && g < tree_group_count && usize(g) < group_names_.size(); ++g)
    if (tree_group_names[g]) std::snprintf(tree_group_names[g], usize(name_length), "%s", group_names_[usize(g)].c_str());
  if (tree_groups_defined && !groups_defined_.empty())
    std::memcpy(tree_groups_defined, groups_defined_.data(), groups_defined_.size() * sizeof(uint32_t));
  tree_group_next = group_next_;
  ntrees = n;
  tree_changed = 1;
}

ReplicateRunState::~ReplicateRunState() {
  // Compares with the count taken at construction, so that an exception already in flight when the
  // object was made is not taken for a failure of this run.
  const bool failed = std::uncaught_exceptions() > exceptions_;
  // The run's own weights are set again first, because a nested run or a command may have changed
  // the saved copy. Only after they are back in the records is the outer run's copy returned.
  saved_char_weights = weights_;
  restore_resampled_weights();
  saved_char_weights = outer_saved_weights_;
  resampling_active = active_;
  resampling_allow = 0;
  replicates_done = 0;
  replicate_trees = nullptr;
  subopt = subopt_;
  rsubopt = rsubopt_;
  random_seed = seed_;
  warn_dialogs = warn_dialogs_;
  temp_collapse = temp_collapse_;
  report_on = report_on_;
  lowmem_consensus = lowmem_;
  collapse_excluded_taxa = nullptr;
  consensus_ref_tree = -1;
  // The packings were made on replicate weights.
  stop_landmark_threads();
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  // After an error the user's trees come back even if keep_results was called, since the summaries
  // may have been only partly stored.
  if (failed || !keep_results_) restore_user_trees();
  // The macro cursor is put back only when the run ended normally and was not stopped.
  if (!failed && macro_cursor_ && macros_on && !stop_state) macro_hooks.set_cursor(macro_cursor_);
}

// ---- One replicate ---------------------------------------------------------------

bool run_replicate_search(const std::string& stored_text) {
  // The nested commands may change the name of the current command, so it is kept and put back for
  // what follows.
  const char* command = current_command;
  ntrees = 0;
  subopt = rsubopt = 0.0;
  ram_unlock_if_held(&opt_lock);
  ram_unlock_if_held(&search_lock);
  // The flag is still set on return; the caller resets it after the consensus, once the replicate
  // is finished.
  resampling_active = 1;
  run_resample_commands(stored_text.c_str());
  current_command = command;
  return stop_state == 0;
}

void replicate_consensus(int* out, const signed char* excluded, int collapse) {
  if (ntrees <= 0) err_abort("The search commands must include options for tree-calculation");
  const unsigned char kept_collapse = temp_collapse;
  const unsigned char kept_report = report_on;
  // Puts the globals back on every exit, errors included. collapse_excluded_taxa must be cleared
  // because it points into a vector local to this function.
  struct Restore {
    unsigned char collapse, report;
    ~Restore() {
      temp_collapse = collapse;
      report_on = report;
      collapse_excluded_taxa = nullptr;
    }
  } restore{kept_collapse, kept_report};
  temp_collapse = collapse ? 1 : 0;
  // Quiet before the collapsing is prepared: its min-max steps would end
  // the meter of the resampling that runs this consensus.
  report_on = 0;
  if (collapse) prepare_temp_collapsing(1, "consensus");
  // A local copy with one entry per node slot, because the caller's list may be null and is read
  // only up to ntax.
  std::vector<signed char> marks(usize(node_slots) + 1, 0);
  if (excluded)
    for (int t = 0; t < ntax; ++t) marks[usize(t)] = excluded[t] > 0 ? 1 : 0;
  collapse_excluded_taxa = marks.data();
  ensure_keep_marks();
  // Marks every node as kept before the consensus is made, so no marks from an earlier use carry
  // over.
  fill_ints(node_keep_marks, node_slots + 1, 1);
  make_strict_consensus(tree_buffer, out, ntrees, nullptr, marks.data(), 0);
  progress_end();
  tree_search_hooks.reset_keep_tree_hook();
}

// ---- resample --------------------------------------------------------------------

namespace {

// The result serves as a format string that takes two integers, the replicate and the total; any
// new text must take the same two.
const char* method_progress_text(int method) {
  if (method == resample_jak) return "Jacknifing (rep. %i of %i)";
  if (method == resample_sym) return "Resampling (rep. %i of %i)";
  return "Bootstrapping (rep. %i of %i)";
}

// The options of one run: the settings they set and what lasts one run.
struct ResampleOptions {
  // A copy of the kept settings. The options change only this copy, so a command that fails its
  // checks leaves the settings of later runs as they were.
  ResampleSettings settings = resample_settings;
  // For reference, cut and probability, -1 means that the option was not given; 0 is a valid value
  // for each of them.
  int reference = -1;
  int cut = -1;
  long long probability = -1;
  bool search_given = false;
  std::vector<signed char> excluded;
  bool exclusions_given = false;
};

bool option_is(const char* keyword) { return prefix_match(token, keyword) == 0; }


// The option names in the order in which an abbreviation picks the first.
const char* const resample_option_names[] = {
    "sibyl",   "sym",       "allow",   "jak",       "boot",     "poisson",  "replications", "savetrees",
    "nosavetrees", "nozerowt", "zerowt", "slope",     "gc",       "nosoftboot", "softboot", "frequency",
    "fromtree", "noslope",  "nogc",    "nofrequency", "cut",     "probability"};

// Returns the first name the token abbreviates, so the order of the table decides between
// candidates: "p" means poisson rather than probability, and "f" means frequency rather than
// fromtree.
const char* match_resample_option() {
  for (const char* name : resample_option_names)
    if (option_is(name)) return name;
  return nullptr;
}

// Reads the options; returns true when the sibyl option took the command.
bool read_resample_options(ResampleOptions& o) {
  ResampleSettings& s = o.settings;
  bool first = true;
  for (;;) {
    const int c = peek_nonblank();
    if (c == ';' || c < 0 || input_at_end()) break;
    if (c == '*' || c == '=' || c == ':') {
      next_nonblank();
      // A symbol replaces the whole set of summaries, whereas the words slope, gc and frequency
      // add to it. Thus "= frequency" asks for GC and frequencies, but "frequency =" for GC alone.
      s.summaries = c == '*' ? summary_slope : c == '=' ? summary_gc : summary_frequency;
    } else if (c == '/') {
      next_nonblank();
      read_replicate_exclusions(o.excluded);
      o.exclusions_given = true;
    } else if (c == '[') {
      next_nonblank();
      s.search_text = read_replicate_search_text();
      o.search_given = true;
    } else if (std::isalpha(c)) {
      read_name();
      const std::string word = token;
      const char* name = match_resample_option();
      if (!name) err_abort("Unidentified string in resampling options:", word.c_str());
      const std::string option = name;
      if (option == "sibyl") {
        if (!first) err_abort("\"Sibyl\" option must be the first option to \"resample\"");
        if (ntrees <= 0) err_abort("\"Sibyl\" option requires pre-existing trees");
        // The rest of the command is left unread for run_sibyl.
        return true;
      }
      if (option == "sym") s.method = resample_sym;
      else if (option == "allow") resampling_allow = 1;
      else if (option == "jak") s.method = resample_jak;
      else if (option == "boot") s.method = resample_boot;
      else if (option == "poisson") s.method = resample_poisson;
      else if (option == "replications") {
        const long long n = read_int();
        // The number is read as a long long and tested before it is narrowed to int.
        if (n < 1 || n > INT_MAX) err_abort("Must specify a number of repls. greater than zero");
        s.reps = static_cast<int>(n);
      } else if (option == "savetrees") s.savetrees = 1;
      else if (option == "nosavetrees") s.savetrees = 0;
      else if (option == "nozerowt") s.nozerowt = 1;
      else if (option == "zerowt") s.nozerowt = 0;
      else if (option == "slope") s.summaries |= summary_slope;
      else if (option == "gc") s.summaries |= summary_gc;
      else if (option == "frequency") s.summaries |= summary_frequency;
      else if (option == "noslope") s.summaries &= ~summary_slope;
      else if (option == "nogc") s.summaries &= ~summary_gc;
      else if (option == "nofrequency") s.summaries &= ~summary_frequency;
      else if (option == "nosoftboot") s.softboot = 0;
      else if (option == "softboot") {
        const long long n = read_int();
        if (n < 0 || n > 100) err_abort("Bootstrap softening must be 0-100");
        s.softboot = static_cast<int>(n);
      } else if (option == "fromtree") {
        const long long n = read_int();
        check_tree_number(n);
        o.reference = static_cast<int>(n);
      } else if (option == "cut") {
        const long long n = read_int();
        if (n < 0 || n > 100) err_abort("Must specify a cutoff, 0 <= cut <= 100");
        o.cut = static_cast<int>(n);
      } else if (option == "probability") {
        const long long n = read_int();
        if (n < 0) err_abort("Must specify probability");
        o.probability = n;
      }
    } else {
      next_nonblank();
      err_printf("Unexpected symbol found on resampling options: %c", c);
    }
    first = false;
  }
  return false;
}

int active_char_count() {
  int n = 0;
  for (int c = 0; c < nchar; ++c) n += char_records[c].active != 0;
  return n;
}

// Checks in the order of the command; settings are committed only when all
// of them pass.
void check_resample_options(ResampleOptions& o) {
  ResampleSettings& s = o.settings;
  if ((s.summaries & summary_slope) && landmark_chars_used) err_abort("Cannot do frequency slopes for landmark data");
  // Bootstrapping records no changed and unchanged counts, so slopes are dropped without a
  // message. A run that asked for slopes alone then fails the test for a summary type unless
  // savetrees is set.
  if (s.method == resample_boot || s.method == resample_poisson) s.summaries &= ~summary_slope;
  // Settings last between runs, so a nozerowt given earlier counts here too, until zerowt turns it
  // off.
  if (s.nozerowt && s.method != resample_sym) err_abort("\"Nozerowt\" option can be used with \"sym\" only");
  if (!s.summaries && !s.savetrees) err_abort("Must specify either a summary type (freq, slope, gc) or \"savetrees\"");
  if (o.excluded.empty()) o.excluded.assign(usize(node_slots) + 1, 0);
  if (o.exclusions_given) check_remaining_taxa(o.excluded);
  const int summaries = std::popcount(static_cast<unsigned>(s.summaries));
  if (s.savetrees || (s.summaries & summary_slope)) {
    // Saving and slopes both put every replicate tree into the buffer, next to the summaries and
    // the reference: 100 replicates with one summary and a reference need 102 slots. Other runs
    // keep the replicates outside the buffer and need room for the summaries only.
    const long long needed = static_cast<long long>(s.reps) + summaries + (o.reference >= 0 ? 1 : 0);
    if (needed > maxtrees) {
      if (s.savetrees)
        err_printf("To save %i trees (and summaries), set maxtrees to %lli or more", s.reps, needed);
      else
        err_printf("To do slopes for %i trees (and summaries), set maxtrees to %lli or more", s.reps, needed);
    }
  } else if (summaries > maxtrees) {
    err_abort("No space to store new trees (increase maxtrees)");
  }
  if ((s.summaries & summary_slope) && o.reference < 0)
    err_abort("To calculate frequency slopes, must define a reference tree");
  if (o.cut >= 0) {
    // One cut serves both summaries, but frequencies have a floor of 50: "cut 30" with both gives
    // GC a threshold of 30 and frequencies 50. Groups found in more than half of the trees cannot
    // conflict with one another.
    if (s.summaries & summary_gc) s.gc_threshold = o.cut;
    if (s.summaries & summary_frequency) {
      int cut = o.cut;
      if (cut < 50) {
        out_string("Note: cutoff for frequency calculations will be re-set to 50");
        out_newline();
        cut = 50;
      }
      s.freq_threshold = cut;
    }
  }
  if (o.probability >= 0) {
    if (s.method == resample_boot || s.method == resample_poisson) {
      out_string("Note: probability specified for \"boot\" or \"poisson\" options will be ignored");
      out_newline();
    }
    if (s.method != resample_sym) {
      if (o.probability > 99) err_abort("Deletion probability must be 0-99");
      s.jak_probability = static_cast<int>(o.probability);
    } else {
      // The value is the chance of change in each direction, so twice the value must not exceed
      // 100. The deletion probability is kept in a setting of its own, and each method remembers
      // its last value.
      if (o.probability > 50) err_abort("Probability of change for symmetric resampling can't be more than 50");
      s.sym_probability = static_cast<int>(o.probability);
    }
  }
}

void reweight(int method, int probability) {
  switch (method) {
    case resample_sym: reweight_sym(probability); break;
    case resample_jak: reweight_jak(probability); break;
    case resample_poisson: reweight_poisson(probability); break;
    default: reweight_boot(probability); break;
  }
  // Serial homologs keep one weight among them.
  if (char_links) unify_linked_weights();
}

// The replicate trees with the characters each replicate changed and left.
class ReplicateStore {
 public:
  void add(const int* tree, int changed, int unchanged) {
    trees_.emplace_back(tree, tree + node_slots);
    // One extra 0 follows the tree, which gives it node_slots + 1 entries.
    trees_.back().push_back(0);
    // The row pointers are rebuilt on every call, since adding a tree may move storage. A pointer
    // obtained from rows() before the call must not be used after it.
    rows_.clear();
    for (auto& t : trees_) rows_.push_back(t.data());
    changed_.push_back(changed);
    unchanged_.push_back(unchanged);
  }
  int count() const { return static_cast<int>(trees_.size()); }
  int** rows() { return rows_.data(); }
  const int* changed() const { return changed_.data(); }
  const int* unchanged() const { return unchanged_.data(); }

 private:
  std::vector<std::vector<int>> trees_;
  std::vector<int*> rows_;
  std::vector<int> changed_, unchanged_;
};

// Stores a summary tree as the next stored tree.
void store_summary(const std::vector<int>& tree) {
  const int slot = append_tree(nullptr, 0);
  std::memcpy(tree_buffer[slot], tree.data(), usize(node_slots) * sizeof(int));
}

void resample_run() {
  const uint64_t started = clock_ms();
  // Landmark configurations are always resampled whole.
  if (config_count == 1 && landmark_chars_used) {
    bool other = false;
    for (int c = 0; c < nchar; ++c) other |= char_records[c].active && char_records[c].char_type != type_landmark;
    if (!other) warn_user("You will be resampling whole configurations --but you have just one");
  }
  forbid_in_resampling();
  resampling_allow = 0;
  need_data("Resampling");
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  ResampleOptions o;
  // "allow" lasts this run only, however it ends.
  struct AllowReset {
    ~AllowReset() { resampling_allow = 0; }
  } allow_reset;
  if (read_resample_options(o)) {
    run_sibyl(0);
    return;
  }
  check_resample_options(o);
  ResampleSettings& s = o.settings;
  // Tested here and not among the options because it depends on the data set's complexes.
  if (ncomplexes > 0 && s.method == resample_jak)
    err_abort("Resampling with deletion-only not allowed for character complexes...");
  // A reference tree must hold active taxa only; an entry of 0 means that the taxon is not in the
  // tree. Without a reference, inactive taxa are simply added to the excluded ones.
  if (o.reference >= 0) {
    const int* ref = tree_buffer[o.reference];
    for (int t = 0; t < ntax; ++t)
      if (ref[t] != 0 && !taxon_active[t]) err_abort("Cannot use as reference a tree that includes some inactive taxa!");
  } else {
    for (int t = 0; t < ntax; ++t)
      if (!taxon_active[t]) o.excluded[usize(t)] = 1;
  }
  resample_settings = s;
  const std::string search = stored_search_text(s.search_text.empty() ? "mult5=ho5 tb nok norat;" : s.search_text);
  // The bootstrap methods receive the deletion probability here, but their routines ignore it.
  const int probability = s.method == resample_sym ? s.sym_probability : s.jak_probability;
  const bool slopes = (s.summaries & summary_slope) != 0;

  // The snapshot must come before the seeds, the emptying of the buffer and the zeroed suboptimal
  // values below, as all of these change what it saves.
  ReplicateRunState state;
  ReplicateSeeds seeds;
  // The replicate store grows by one tree per replicate completed: the
  // reference tree first when there is one, then the replicates. It is kept
  // outside the arena, so that no command of the search text can give it
  // back.
  ReplicateStore store;
  // The reference is copied before ntrees is set to 0. It counts as a tree with no character
  // changed and all active ones unchanged.
  if (o.reference >= 0) store.add(tree_buffer[o.reference], 0, active_char_count());
  // The index of the first replicate in the store: 1 with a reference tree, otherwise 0.
  const int first = store.count();
  ntrees = 0;
  subopt = rsubopt = 0.0;
  warn_dialogs = 0;
  update_link_status();

  int done = 0;
  for (int k = 1; k <= s.reps; ++k) {
    char text[96];
    std::snprintf(text, sizeof text, method_progress_text(s.method), k, s.reps);
    progress_update(k - 1, s.reps, text);
    // The replicate's own loops and searches run under this row.
    set_outer_row(text, k - 1, s.reps);
    seeds.start_replicate(k - 1);
    reweight(s.method, probability);
    // The counts are copied before the search, because any reweighting done by the search text
    // would overwrite these globals.
    const int changed = resampled_chars, unchanged = unchanged_chars;
    const bool completed = run_replicate_search(search);
    // The user's suboptimal values hold during the consensus; they return to 0 after it.
    subopt = state.user_subopt();
    rsubopt = state.user_rsubopt();
    if (completed) {
      std::vector<int> tree(usize(node_slots) + 1, 0);
      replicate_consensus(tree.data(), o.excluded.data(), 1);
      store.add(tree.data(), changed, unchanged);
      ++done;
    }
    subopt = rsubopt = 0.0;
    replicates_done = done;
    // Set again after each replicate because the store may have moved its rows; the offset skips
    // the reference tree.
    replicate_trees = store.rows() + first;
    if (auto_save_on) auto_save_trees();
    resampling_active = state.outer_active();
    // The reweighting routines multiply the weights in place, so without this each replicate would
    // build on the changes of the one before.
    restore_resampled_weights();
    random_seed = state.user_seed();
    // The loop is left only here, after the weights, the seed and the flag have been put back; the
    // stopped replicate adds no tree.
    if (!completed) break;
  }
  subopt = state.user_subopt();
  rsubopt = state.user_rsubopt();
  ntrees = 0;
  progress_end();
  end_outer_row();
  stop_landmark_threads();
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  if (done == 0) return;  // stopped before a replicate was complete: the user's trees come back

  // From here on the summaries replace the user's trees, unless an error follows.
  state.keep_results();
  // The summaries count the replicates completed; a stop or a time-out
  // leaves fewer than were asked for.
  if (done < s.reps) {
    out_printf("Note: resampling was stopped after %i of %i replicates", done, s.reps);
    out_newline();
  }
  const int L = store.count();
  int** rows = store.rows();
  if (s.nozerowt && s.method == resample_sym) {
    out_string("Note: symmetric resampling lowers weights, instead of deleting");
    out_newline();
  }
  // The summaries see the excluded taxa through their absence from the
  // replicate trees; the list tells them which taxa are left out.
  lowmem_consensus = 0;
  temp_collapse = 0;
  // From now on the reference is an index into the store, where it is tree 0, and no longer the
  // user's tree number.
  const int reference = o.reference >= 0 ? 0 : -1;
  std::vector<int> result(usize(node_slots) + 1, 0);
  if (slopes) {
    // ntrees was set to 0 above, so the rows land in slots 0 to L - 1 with the reference at 0, as
    // slope_summary expects. The result then overwrites slot 0, and setting ntrees to 1 drops the
    // others.
    for (int i = 0; i < L; ++i) append_tree_raw(rows[i]);
    slope_summary(s.method, L, store.changed(), store.unchanged(), probability, result.data());
    std::memcpy(tree_buffer[0], result.data(), usize(node_slots) * sizeof(int));
    ntrees = 1;
  }
  if (s.summaries & summary_frequency) {
    const double sum = freq_summary(s.method, reference, rows, L, result.data(), s.freq_threshold, ntrees,
                                    probability, o.excluded.data());
    store_summary(result);
    lastsupp = average_group_support(reference, o.excluded.data(), sum);
  }
  if (s.summaries & summary_gc) {
    const double sum = gc_summary(s.method, reference, rows, L, result.data(), s.gc_threshold, ntrees,
                                  probability, o.excluded.data());
    store_summary(result);
    // When both summaries are made, lastsupp ends with the GC average, because this one runs last.
    lastsupp = average_group_support(reference, o.excluded.data(), sum);
  }
  if (s.softboot > 0 && s.method == resample_boot)
    out_printf("Note: bootstrapping samples an extra %.1f characters per active character\n", s.softboot / 10.0);
  if (s.softboot > 0 && s.method == resample_poisson)
    out_printf("Note: Poisson bootstrapping uses a mean = %i\n", poisson_row() + 1);
  if (s.savetrees) {
    // The replicate trees follow the summaries: with one summary, no reference and 100 replicates
    // they become trees 1 to 100.
    const int from = ntrees;
    for (int i = 0; i < L; ++i) append_tree_raw(rows[i]);
    fill_auto_tree_group("resampled_trees", from, ntrees);
    out_printf("Note: saved resampled trees as trees %i-%i", from, ntrees - 1);
    if (o.reference >= 0) out_printf(" (tree %i is reference tree)", from);
    out_newline();
  }
  if (constraint_lock && constraints_on) {
    out_string("Note: resampling was done under currently defined constraints.");
    out_newline();
  }
  if (watch_on) out_printf("%.2f secs. to complete resampling\n", seconds_since(started));
}

}  // namespace

double run_resampling(int argument) {
  // A non-zero argument only reads the average left by the last run; no resampling is done.
  if (argument) return lastsupp;
  resample_run();
  return 0.0;
}

void cmd_resample() { run_resampling(0); }
