// The expression functions of tree scores (length, score, fit and
// homoplasy of a tree or of one character on it, with polytomies hard or
// soft), of the implied-weighting settings and tables, and of the state of
// the last search.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <cstring>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/search_settings.h"
#include "data/weighting_state.h"
#include "engine/char_scoring.h"
#include "engine/collapse.h"
#include "engine/optimisation.h"
#include "engine/search_engine.h"
#include "engine/soft_polytomies.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"
#include "links/complex_reconstructions.h"
#include "links/complex_scoring.h"
#include "links/complexes.h"
#include "macro/array_interface.h"
#include "macro/expression_functions.h"
#include "macro/expressions.h"
#include "macro/function_args.h"
#include "macro/iterator_state.h"
#include "macro/macro_language.h"
#include "macro/user_vars.h"
#include "search/bbreak.h"
#include "search/search_state.h"
#include "search/sector_levels.h"
#include "search/sectors.h"
#include "trees/char_changes.h"
#include "trees/constraints.h"
#include "trees/tree_scores.h"
#include "weights/auto_weighting.h"
#include "weights/implied_weights.h"

namespace {

enum class ScoreMode { length, score, fit, homoplasy };

// The value of one character on the tree just scored: weighted steps (or
// the weighted fit under implied weighting), or its homoplasy.
double char_value(int c, ScoreMode mode) {
  CharRecord& r = char_records[c];
  const bool real = r.is_continuous || r.char_type == type_landmark;
  if (mode == ScoreMode::homoplasy) return real ? r.continuous_score - r.cont_min_steps : r.steps - r.min_steps;
  if (kimp_on) {
    // A member of a complex keeps the fit that its complex's scoring gave
    // it (the complex's homoplasy shared out, or its own individual fit).
    if (scored_as_complex_member(c)) return r.weight * r.fit;
    return char_weighted_score(r);
  }
  if (r.char_type == type_landmark) return r.continuous_score;
  return r.weight * (real ? r.continuous_score : r.steps);
}

// The unweighted homoplasy of the active characters on the tree just
// scored.
double tree_homoplasy() {
  double total = 0;
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active) total += char_value(c, ScoreMode::homoplasy);
  return total;
}

// length, score, fit and homo [T (C)], and their soft forms.
double tree_score_function(ScoreMode mode, bool soft) {
  const int t = read_tree_arg();
  const int* tree = tree_buffer[t];
  int c = -1;
  if (peek_nonblank() != ']') {
    prepare_optimization();
    c = checked_int(std::trunc(read_value()));
    if (c < 0 || c >= nchar) err_char_number_required();
  }
  expect_close_bracket();
  // Length and homoplasy count steps, fit counts fits: the weighting
  // switch is set for the call and the set-up rebuilt for it.
  const bool kimp_wanted = mode == ScoreMode::fit || (mode == ScoreMode::score && kimp_on);
  const bool switch_weighting = kimp_wanted != static_cast<bool>(kimp_on);
  std::optional<WeightingSwitches> switches;
  if (switch_weighting) {
    switches.emplace();
    kimp_on = kimp_wanted;
    if (!kimp_wanted) xkimp_on = 0;
  }
  prepare_optimization();
  if (c >= 0 && (mode == ScoreMode::fit || landmark_chars_used)) require_trees_match_taxa(tree);
  MemberStepsMapping member_steps;
  if (c < 0) {
    const double total = soft ? score_soft_polytomies(tree) : score_tree_by_chars(tree);
    return mode == ScoreMode::homoplasy ? tree_homoplasy() : total;
  }
  // A member of a weighting set has no fit of its own: it shares its set's.
  if (mode != ScoreMode::homoplasy && kimp_on && xkimp_on && char_wt_set && char_wt_set[c] >= 0)
    err_abort("Cannot calculate score for character", int_text(c), "individually --it's part of a weight-set",
              int_text(char_wt_set[c]));
  if (soft) {
    const double value = score_soft_one_char(tree, c);
    return mode == ScoreMode::homoplasy ? char_value(c, mode) : value;
  }
  // Every character through its own routine, so that the steps of the
  // packed ones reach their records too.
  score_chars(tree);
  return char_value(c, mode);
}

// whomo ([N]): the weight of the N-th extra step under implied weighting.
double whomo_function() {
  int n = 1;
  if (peek_nonblank() == '[') {
    n = read_bracketed_int();
    expect_close_bracket();
  }
  if (!data_loaded()) err_abort("Must read data before", "calculating weights");
  int size = weighting_table_size;
  if ((!opt_lock && !search_lock) || !weighting_table) size = build_weighting_table(1);
  if (n < 0 || n >= size) err_abort("Maximum expected homoplasy is", int_text(size));
  if (n == 0) return 0;
  return weighting_table[n] - weighting_table[n - 1];
}

// impwtlist ([C]): the weights of the extra steps relative to the first.
double impwtlist_function() {
  const bool one_char = peek_nonblank() == '[';
  int c = -1;
  if (one_char) {
    if (data_loaded()) {
      build_weighting_table(1);
      prepare_optimization();
    }
    c = read_bracketed_int();
    expect_close_bracket();
  }
  if (!data_loaded()) {
    listsize = 0;
    return 1;
  }
  if (one_char) check_char_number(c);
  const int n = build_weighting_table(1);
  listsize = n;
  check_result_1d(n, "Weight list");
  const double* table = weighting_table;
  const double first = table[1] - table[0];
  for (int i = 0; i + 1 < n; ++i) {
    double difference = table[i + 1] - table[i];
    if (cells_are_integers()) difference = std::trunc(difference);
    store_cell(result_target_cell + i, difference / first);
  }
  return 1;
}

double mono_function() {
  const int t = read_tree_arg();
  expect_close_bracket();
  return check_tree_constraints(tree_buffer[t]);
}

double maxcfork_function() {
  const int* tree = constraint_set.constraint_tree;
  if (!constraint_lock || !tree || constraint_set.constraint_tree_nodes <= 0) return 0;
  std::vector<int> counts(static_cast<size_t>(node_slots), 0);
  count_children(tree, counts.data());
  int widest = 0;
  for (int v = ntax; v < tree_node_count(tree); ++v) widest = std::max(widest, counts[static_cast<size_t>(v)]);
  return widest;
}

[[noreturn]] void refuse_outside_sectors(const char* name) {
  err_abort("Expression", std::string("\"") + name + "\"",
            "recognized only from first-level tracked sectorial searches");
}

struct FunctionEntry {
  const char* name;
  double (*evaluate)();
  const char* help;
};
// thismove[N]: the clipped node, the root of the clipped part or the
// destination of the rearrangement a sprit or tbrit body sees.
double thismove_function() {
  const int part = read_bracketed_int();
  expect_close_bracket();
  if (part < 0 || part > 2) err_abort("Options are 0-2");
  if (!swap_state.iterating) return -1.0;
  return part == 0 ? swap_state.clip_node : part == 1 ? swap_state.reroot_node : swap_state.dest_node;
}

// recsteps: the cost of the reconstruction an iterrecs body sees (kept in
// thousandths for continuous characters); "[N]" asks for a member of a
// complex, which only iternucrecs iterates.
double recsteps_function() {
  if (peek_nonblank() == '[') {
    if (iter_complex < 0) err_abort("Not iterating any nucleus now...");
    const int m = read_bracketed_int();
    expect_close_bracket();
    return get_member_recon_value(m);
  }
  return recon_state.continuous ? recon_state.cost / 1000.0 : recon_state.cost;
}

const FunctionEntry score_functions[] = {
    {"length", [] { return tree_score_function(ScoreMode::length, false); }, nullptr},
    {"score", [] { return tree_score_function(ScoreMode::score, false); },
     "\n   [ T (C) ]\n      score of tree T (or of character C on it)"},
    {"fit", [] { return tree_score_function(ScoreMode::fit, false); },
     "\n   [ T (C) ]\n      fit of tree T (or of character C on it)"},
    {"homo", [] { return tree_score_function(ScoreMode::homoplasy, false); },
     "\n   [ T (C) ]\n      homoplasy of tree T (or of character C on it), unweighted"},
    {"softlength", [] { return tree_score_function(ScoreMode::length, true); },
     "\n   [ T (C) ]\n      length of tree T (or of character C) with soft polytomies"},
    {"softscore", [] { return tree_score_function(ScoreMode::score, true); },
     "\n   [ T (C) ]\n      score of tree T (or of character C) with soft polytomies"},
    {"softfit", [] { return tree_score_function(ScoreMode::fit, true); },
     "\n   [ T (C) ]\n      fit of tree T (or of character C) with soft polytomies"},
    {"softhomo", [] { return tree_score_function(ScoreMode::homoplasy, true); },
     "\n   [ T (C) ]\n      homoplasy of tree T (or of character C) with soft polytomies"},
    {"kval", [] { return kval; },
     "\n      concavity of implied weighting"},
    {"kimp", [] {
       if (!kimp_on) return 0.0;
       if (xkimp_on) return wt_set_count ? 4.0 : 3.0;
       return aw_on ? 2.0 : 1.0;
     },
     "\n      0 if implied weighting is off, 1 if on, 2 auto-weighted,\n      3 extended, 4 extended with weighting sets"},
    {"slerrmarg", [] { return aw_settings.errmargin; },
     "\n      error margin of auto-weighted optimization"},
    {"whomo", whomo_function,
     "\n   ([ N ])\n      weight of the N-th step of homoplasy under implied weighting"},
    {"impwtlist", impwtlist_function,
     "\n   ([ C ])\n      stores the weights of the extra steps, relative to the first"},
    {"subopt", [] { return subopt; },
     "\n      absolute suboptimality"},
    {"rsubopt", [] { return rsubopt; },
     "\n      relative suboptimality"},
    {"collapse", [] { return static_cast<double>(get_collapse_rule()); },
     "\n      collapsing rule in effect"},
    {"mono", mono_function,
     "\n   [ T ]\n      1 if tree T satisfies the constraints, 0 otherwise"},
    {"maxcfork", maxcfork_function,
     "\n      largest number of descendants of a node of the constraint tree"},
    {"maxtrans", [] { return static_cast<double>(count_changes(false, '+', 0)); },
     "\n   (options of change)\n      maximum number of transformations"},
    {"mintrans", [] { return static_cast<double>(count_changes(false, '-', 0)); },
     "\n   (options of change)\n      minimum number of transformations"},
    {"rearrangs", rearrangement_count,
     "\n      rearrangements examined in the last search"},
    {"tcount", rearrangements_examined,
     "\n      rearrangements examined in the last search"},
    {"accepted", [] { return static_cast<double>(accepted_moves); },
     "\n      rearrangements accepted in the last search"},
    {"fixwags", [] { return fixwags; },
     "\n      Wagner trees that needed fixing in the last search"},
    {"numhits", [] { return numhits; },
     "\n      hits of the last mult or xmult"},
    {"cutswap", [] { return static_cast<double>(cutswap); },
     "\n      last tree swapped by bbreak"},
    {"seclevel", [] { return static_cast<double>(seclevel); },
     "\n      level of recursion of sectorial searches"},
    {"grandscore", grandscore_value,
     "\n      overall best score within recursive sectorial searches (-1 outside)"},
    {"bigntax", bigntax_value,
     "\n      number of taxa of the whole data set, in a sectorial search"},
    {"biginsect", []() -> double { refuse_outside_sectors("biginsect"); },
     "\n   [ T ]\n      stores the nodes of the whole tree that correspond to nodes of T"},
    {"bignotsect", []() -> double { refuse_outside_sectors("bignotsect"); },
     "\n   [ T ]\n      stores the nodes of the whole tree without a node in T"},
    {"nodtosect", []() -> double { refuse_outside_sectors("nodtosect"); },
     "\n   [ N T ]\n      node of tree T that corresponds to node N of the whole tree"},
    // What the iterating macro commands leave for their bodies.
    {"thismove", thismove_function,
     "\n   [ N ]\n      inside sprit or tbrit: N = 0 the clipped node, 1 the root of the clipped part,\n      2 the destination (-1 outside)"},
    {"percswap", [] { return std::floor(swap_percent_done()); },
     "\n      percentage of the running rearrangement or branch-and-bound iteration done"},
    {"bbtax", [] { return static_cast<double>(bandb_state.running ? bandb_state.placed : ntax); },
     "\n      inside bandb: number of taxa on the current tree (ntax outside)"},
    {"bbfull", [] { return bandb_state.running && bandb_state.placed == bandb_state.taxa ? 1.0 : 0.0; },
     "\n      inside bandb: 1 when the current tree is complete, else 0"},
    {"curisdir", [] { return file_iter_state.running && file_iter_state.cur_is_dir ? 1.0 : 0.0; },
     "\n      within forfiles, 1 when the current file is a directory"},
    {"recsteps", recsteps_function,
     "\n   ([ N ])\n      value of the current reconstruction of iterrecs; with [ N ], the steps\n      of member N of the complex iterated by iternucrecs"},
    {"usdram", [] { return static_cast<double>(std::max(ram_peak, max_ram_peak)); },
     "\n      largest number of bytes of memory used"},
};
}  // namespace

double eval_score_function(const char* name, int& found) {
  found = 1;
  for (const FunctionEntry& e : score_functions)
    if (std::strcmp(e.name, name) == 0) return e.evaluate();
  found = 0;
  return 0.0;
}

const char* score_function_help(const char* name) {
  for (const FunctionEntry& e : score_functions)
    if (std::strcmp(e.name, name) == 0) return e.help;
  return nullptr;
}
