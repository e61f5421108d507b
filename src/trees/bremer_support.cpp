// The bsupport command: Bremer supports of the groups of the best trees,
// from the trees in memory (each group's support is the smallest extra
// length of a selected tree that lacks it) or by TBR swapping of a
// reference tree, printed on a tree diagram or stored as a tree.
#include "trees/bremer_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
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
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"
#include "links/complexes.h"
#include "data/link_tables.h"
#include "interp/macro_results.h"
#include "data/tree_buffer.h"
#include "trees/consensus.h"
#include "trees/group_table.h"
#include "trees/min_branch_lengths.h"
#include "trees/tree_routines.h"
#include "weights/implied_weights.h"

void cmd_bsupport();

namespace {

// The options of one command.
struct BremerRequest {
  bool relative = false;  // "[", "]", "&" or "|"
  bool combined = false;  // "&" or "|"
  bool store = false;     // "*"
  int slot = -1;          // where "*" stores the result
  bool tbr = false;       // "!"
  bool keep_all = false;  // "!!": no group of the reference tree collapses
  bool add_costs = false; // "!+"
  int reference = -1;     // tree N of "!"
  bool expression = false;      // bremlist
  bool threshold_given = false; // "="
};

// Puts back the settings a failed command may have changed on its way.
struct SettingsGuard {
  float threshold = bremer_threshold;
  double delprob = bremer_delprob;
  double factor = bremer_factor;
  int alt = bremer_alt_formula;
  int mode = bremer_mode;
  char format[sizeof float_format];
  const signed char* collapse_excluded = collapse_excluded_taxa;
  int exceptions = std::uncaught_exceptions();
  SettingsGuard() { std::memcpy(format, float_format, sizeof format); }
  ~SettingsGuard() {
    std::memcpy(float_format, format, sizeof format);
    collapse_excluded_taxa = collapse_excluded;
    if (std::uncaught_exceptions() == exceptions) return;
    bremer_threshold = threshold;
    bremer_delprob = delprob;
    bremer_factor = factor;
    bremer_alt_formula = alt;
    bremer_mode = mode;
  }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;
};

// "X" and "*F" after "&" or "|".
void read_combined_constants(const char* factor_error) {
  int c = peek_nonblank();
  if (is_digit(c) || c == '.') {
    const double x = read_real();
    if (x >= 1.0) err_abort("Deletion probability must be less than 1");
    if (x > 0) bremer_delprob = x;
  }
  if (peek_nonblank() != '*') return;
  next_nonblank();
  c = peek_nonblank();
  if (!is_digit(c) && c != '.') err_abort("Symbol '*' must be followed by factor for absolute bremer supports");
  const double f = read_real();
  if (!(f > 0)) err_abort(factor_error);
  bremer_factor = f;
}

// Reads the options up to the first character that is not one.
BremerRequest read_options(bool expression) {
  BremerRequest rq;
  rq.expression = expression;
  for (;;) {
    const int c = peek_nonblank();
    if (c == '=') {
      next_nonblank();
      rq.threshold_given = true;
      if (peek_nonblank() == '-') {
        next_nonblank();
        bremer_threshold = static_cast<float>(-read_real());
      } else {
        bremer_threshold = static_cast<float>(read_real());
      }
    } else if (c == '[') {
      next_nonblank();
      rq.relative = true;
    } else if (c == ']') {
      next_nonblank();
      rq.relative = true;
      bremer_mode = 1;
    } else if (c == '&' || c == '|') {
      next_nonblank();
      rq.relative = rq.combined = true;
      bremer_mode = 2;
      bremer_alt_formula = c == '|' ? 1 : 0;
      read_combined_constants(expression ? "Factor for absoloute bremer supports must be greater than 0"
                                         : "Factor for absolute bremer supports must be greater than 0");
    } else if (c == '*') {
      next_nonblank();
      rq.store = true;
      ensure_tree_room();
      rq.slot = ntrees;
    } else if (c == ':') {
      next_nonblank();
      suboptimal_for_proportion();
    } else if (c == '!') {
      next_nonblank();
      if (aw_on)
        err_abort(
            "TBR-checking for Bremer supports cannot be done with auto-weighted optimization.\nBremer values can be "
            "calculated only by searching suboptimal trees. Sorry.");
      if (rq.tbr) err_abort("TBR-checking for bremer supports cannot be specified twice");
      if (rq.relative && max_links > 0) {
        ram_unlock_if_held(&opt_lock);
        partition_complexes();
        if (ncomplexes > 0 && !expression)
          warn_user(
              "Calculation of relative Bremer supports via TBR can produce\nincorrect values for complexes of linked "
              "characters (with relative\nsupports *overestimated* for complexes).\nIf you have numerous complexes, or "
              "complexes with many characters,\nplease consider calculating supports by searching suboptimal trees.");
      }
      rq.tbr = true;
      if (peek_nonblank() == '!') {
        next_nonblank();
        rq.keep_all = true;
      }
      if (peek_nonblank() == '+') {
        next_nonblank();
        rq.add_costs = true;
      }
      const long long n = read_int();
      check_tree_number(n);
      rq.reference = static_cast<int>(n);
      ram_unlock_if_held(&opt_lock);
    } else {
      break;
    }
  }
  return rq;
}

// The tree list (all stored trees when none is named) and, after "/", the
// taxa set aside.
void read_lists(std::vector<signed char>& selection, std::vector<signed char>& excluded) {
  selection.assign(usize(ntrees) + 1, 0);
  parse_list(selection.data(), ntrees, "tree", nullptr);
  bool any = false;
  for (int i = 0; i < ntrees; ++i) any |= selection[usize(i)] > 0;
  for (int i = 0; i < ntrees; ++i) selection[usize(i)] = (!any || selection[usize(i)] > 0) ? 1 : 0;
  excluded.assign(usize(node_slots) + 1, 0);
  if (peek_nonblank() == '/') {
    next_nonblank();
    if (peek_nonblank() != ';') parse_list(excluded.data(), ntax, "taxon", taxon_names);
  }
  for (int t = 0; t < ntax; ++t) excluded[usize(t)] = excluded[usize(t)] > 0 ? 1 : 0;
}

bool continuous_present() {
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active && char_records[c].is_continuous) return true;
  return false;
}

// ---- Relative fit differences of the trees in memory ----------------------

// The percent of one comparison: W the weight of the characters that fit
// the tree worse, B of those that fit it better.
int fit_difference_percent(double worse, double better) {
  if (!(worse > 0)) return 0;
  long long v = static_cast<long long>(std::trunc(1000.0 * (worse - better) / worse));
  v = (v + 5) / 10;
  return v == 0 ? 1 : static_cast<int>(v);
}

// The per-character fits left by the last scoring (active characters; the
// others 0).
void take_fits(double* row) {
  for (int c = 0; c < nchar; ++c) row[c] = char_records[c].active ? char_records[c].fit : 0.0;
}

void score_with_fits(int tree, double* row) {
  score_tree_by_chars(tree_buffer[tree]);
  take_fits(row);
}

// Weighted sums of how much worse the characters fit a than b, and b than a.
void compare_fits(const double* a, const double* b, double* a_worse, double* b_worse) {
  double wa = 0.0, wb = 0.0;
  for (int c = 0; c < nchar; ++c) {
    const double d = a[c] - b[c];
    const double w = char_records[c].weight;
    if (d > 0) wa += w * d;
    else if (d < 0) wb -= w * d;
  }
  *a_worse = wa;
  *b_worse = wb;
}

enum class RfdVariant { fastest, normal, slow };
const char* variant_name(RfdVariant v) {
  return v == RfdVariant::fastest ? "fastest" : v == RfdVariant::normal ? "normal" : "slow";
}

// The work of the path over the trees in memory.
struct MemoryRun {
  std::vector<int> trees;       // the selected trees
  std::vector<double> score;    // per selected tree
  std::vector<double> extra;    // score minus the best
  std::vector<int> rfd;         // per selected tree, percent
  std::vector<double> fits;     // fastest variant: a row per selected tree
  double maximum = 0.0;         // the largest extra length
  int optimal = 0;
  RfdVariant variant = RfdVariant::fastest;
};

// Pairs of one optimal and one suboptimal tree, the percent going to the
// tree the larger sum counts against (the lower number on a tie).
void pair_differences(MemoryRun& run) {
  const size_t n = run.trees.size();
  std::vector<double> a(usize(nchar)), b(usize(nchar));
  const int total = run.optimal * static_cast<int>(n - usize(run.optimal));
  int done = 0;
  for (size_t i = 0; i < n; ++i) {
    if (run.extra[i] != 0.0) continue;
    for (size_t j = 0; j < n; ++j) {
      if (run.extra[j] == 0.0) continue;
      if (done % 10 == 0) progress_update(done, total, "Calculating RFD's");
      ++done;
      const double *fi, *fj;
      if (run.variant == RfdVariant::fastest) {
        fi = run.fits.data() + i * usize(nchar);
        fj = run.fits.data() + j * usize(nchar);
      } else {
        // The tree with the higher number is scored first, its partner after.
        const size_t hi = std::max(i, j), lo = std::min(i, j);
        score_with_fits(run.trees[hi], a.data());
        score_with_fits(run.trees[lo], b.data());
        fi = i == hi ? a.data() : b.data();
        fj = j == hi ? a.data() : b.data();
      }
      double wi, wj;
      compare_fits(fi, fj, &wi, &wj);
      const size_t to = wj > wi ? j : wi > wj ? i : std::min(i, j);
      const double worse = std::max(wi, wj), better = std::min(wi, wj);
      run.rfd[to] = std::max(run.rfd[to], fit_difference_percent(worse, better));
    }
  }
}

// Rows of the optimal trees, then every suboptimal tree rescored once; the
// percent always goes to the suboptimal tree.
void suboptimal_differences(MemoryRun& run) {
  const size_t n = run.trees.size();
  std::vector<double> rows(usize(run.optimal) * usize(nchar)), row(usize(nchar));
  size_t k = 0;
  for (size_t i = 0; i < n; ++i)
    if (run.extra[i] == 0.0) score_with_fits(run.trees[i], rows.data() + usize(nchar) * k++);
  int done = 0;
  for (size_t j = 0; j < n; ++j) {
    if (run.extra[j] == 0.0) continue;
    progress_update(done++, static_cast<int>(n) - run.optimal, "Calculating RFD's");
    score_with_fits(run.trees[j], row.data());
    for (size_t o = 0; o < k; ++o) {
      double worse, better;
      compare_fits(row.data(), rows.data() + usize(nchar) * o, &worse, &better);
      run.rfd[j] = std::max(run.rfd[j], fit_difference_percent(worse, better));
    }
  }
}

// ---- The group table ---------------------------------------------------------

// Scans a stored tree against the table without adding groups; present[g]
// is then 1 for every group the tree holds (kept by its collapsing).
void groups_held(const int* tree, const signed char* excluded, std::vector<unsigned char>& present) {
  GroupTable& g = group_table;
  for (int k = 0; k < g.group_count; ++k) g.group_records[k].count = 0;
  g.scanned_tree = const_cast<int*>(tree);
  scan_tree_groups(excluded);
  present.assign(usize(g.group_count), 0);
  for (int k = 0; k < g.group_count; ++k) present[usize(k)] = g.group_records[k].count > 0;
}

// The combined support of a group of absolute support a from a tree of
// relative fit difference percent.
double combined_support(double a, int percent) {
  const double r = percent / 100.0;
  double wo = 1.0;
  if (weighting_table && weighting_table_size >= 1) {
    wo = weighting_table[1] - weighting_table[0];
    if (wo > 1.0) wo = 1.0 / wo;
  }
  const double u = kimp_on ? wo : 1.0;
  const double q = 1.0 - bremer_delprob;
  if (bremer_alt_formula) return 100.0 * (1.0 - std::pow(1.0 - q * r, a / (bremer_factor * u)));
  double e = bremer_factor / a;
  if (kimp_on && !user_wt_function) e *= u;
  return 100.0 * std::pow(q * r, e);
}

struct MemoryResult {
  std::vector<int> tree;
  std::vector<double> values;
  int selected = 0;
  double maximum = 0.0;
  RfdVariant variant = RfdVariant::fastest;
};

MemoryResult supports_from_memory(const BremerRequest& rq, const std::vector<signed char>& selection,
                                  std::vector<signed char>& excluded) {
  ArenaScope arena;
  // Relative supports compare the characters' fits one by one: the members
  // of complexes get their own steps in every scoring.
  MemberStepsMapping member_steps;
  MemoryRun run;
  for (int i = 0; i < ntrees; ++i)
    if (selection[usize(i)] > 0) run.trees.push_back(i);
  const size_t n = run.trees.size();
  if (n < 2 && !rq.expression)
    err_printf("Cannot calculate Bremer supports with %i trees (select 2 or more)", static_cast<int>(n));
  GroupTable& g = group_table;
  g.taxa_excluded = 0;
  read_consensus_exclusions(selection.data(), excluded.data(), tree_buffer, ntrees);

  // Scores, and the fits of every tree when they all fit in memory.
  const size_t free_bytes = ram_free_bytes();
  const bool forced = bremer_rfd_variant >= 0 && bremer_rfd_variant <= 2;
  if (forced)
    run.variant = bremer_rfd_variant == 0 ? RfdVariant::fastest : RfdVariant::normal;
  else
    run.variant = free_bytes > n * (8 * usize(nchar) + 4) ? RfdVariant::fastest : RfdVariant::normal;
  if (rq.relative && run.variant == RfdVariant::fastest) run.fits.assign(n * usize(nchar), 0.0);
  run.score.assign(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    progress_update(static_cast<int>(i), static_cast<int>(n), "Optimizing");
    run.score[i] = score_tree_by_chars(tree_buffer[run.trees[i]]);
    if (!run.fits.empty()) take_fits(run.fits.data() + i * usize(nchar));
  }
  progress_end();
  const double best = *std::min_element(run.score.begin(), run.score.end());
  run.extra.assign(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    run.extra[i] = run.score[i] - best;
    if (run.extra[i] == 0.0) ++run.optimal;
    run.maximum = std::max(run.maximum, run.extra[i]);
  }
  if (rq.relative && run.variant == RfdVariant::normal) {
    const size_t need = 4 * usize(run.optimal) + 4 * usize(run.optimal) * usize(nchar);
    if (free_bytes <= need) run.variant = RfdVariant::slow;
  }
  if (forced) run.variant = static_cast<RfdVariant>(bremer_rfd_variant);
  if (rq.relative && run.variant == RfdVariant::slow) warn_slow_algorithm();
  // The relative fit differences of the trees (they need the character
  // scoring, before swap-collapsing takes the search packing).
  if (rq.relative) {
    run.rfd.assign(n, 0);
    if (run.variant == RfdVariant::normal)
      suboptimal_differences(run);
    else
      pair_differences(run);
    progress_end();
  }
  if (stop_state) abandon_command();
  if (temp_collapse && get_collapse_rule() >= 5) swap_collapsing.begin();

  // The strict consensus of the optimal trees.
  alloc_group_table(2 * node_slots);
  ensure_keep_marks();
  fill_ints(node_keep_marks, node_slots + 1, 1);
  init_terminal_bitsets(excluded.data());
  int done = 0;
  for (size_t i = 0; i < n; ++i) {
    if (run.extra[i] != 0.0) continue;
    progress_update(done++, run.optimal, "Consensing");
    g.scanned_tree = tree_buffer[run.trees[i]];
    scan_tree_groups(excluded.data());
    g.no_new_groups = 1;
  }
  g.min_count = run.optimal;
  std::vector<int> consensus(usize(node_slots) + 1, 0);
  groups_to_tree(consensus.data(), nullptr, excluded.data());
  progress_end();
  // The consensus groups anew (not collapsed), numbered in the order of its
  // nodes.
  alloc_group_table(2 * node_slots);
  init_terminal_bitsets(excluded.data());
  {
    struct Back {
      unsigned char v = temp_collapse;
      ~Back() { temp_collapse = v; }
    } back;
    temp_collapse = 0;
    g.scanned_tree = consensus.data();
    scan_tree_groups(excluded.data());
  }
  g.no_new_groups = 1;
  const int groups = g.group_count;
  std::vector<double> absolute(usize(groups), bremer_unset);
  std::vector<unsigned char> present;
  done = 0;
  for (size_t i = 0; i < n; ++i) {
    if (run.extra[i] == 0.0) continue;
    progress_update(done++, static_cast<int>(n) - run.optimal, "Absolute supports");
    if (stop_state) abandon_command();
    groups_held(tree_buffer[run.trees[i]], excluded.data(), present);
    for (int k = 0; k < groups; ++k)
      if (!present[usize(k)]) absolute[usize(k)] = std::min(absolute[usize(k)], run.extra[i]);
  }
  progress_end();

  std::vector<double> shown = absolute;
  if (rq.relative) {
    const bool raise_small = continuous_present() && !kimp_on;
    std::vector<double> relative(usize(groups), bremer_unset);
    done = 0;
    for (size_t i = n; i-- > 0;) {
      if (run.extra[i] == 0.0) continue;
      progress_update(done++, static_cast<int>(n) - run.optimal, "Doing relative supports");
      if (stop_state) abandon_command();
      groups_held(tree_buffer[run.trees[i]], excluded.data(), present);
      for (int k = 0; k < groups; ++k) {
        if (present[usize(k)]) continue;
        double& a = absolute[usize(k)];
        if (bremer_mode == 2 && raise_small && a < 1.0) a = 1.0;
        if (bremer_mode != 0 && run.extra[i] > a) continue;
        const double candidate =
            bremer_mode == 2 ? combined_support(a, run.rfd[i]) : static_cast<double>(run.rfd[i]);
        relative[usize(k)] = std::min(relative[usize(k)], candidate);
      }
    }
    progress_end();
    shown = relative;
  }
  // The groups at or above the cutoff, each with its value.
  g.min_count = 0;
  MemoryResult result;
  result.tree.assign(usize(node_slots) + 1, 0);
  result.values.assign(usize(node_slots) + 1, 0.0);
  groups_to_tree_real(result.tree.data(), shown.data(), bremer_threshold, result.values.data(), excluded.data());
  result.selected = static_cast<int>(n);
  result.maximum = run.maximum;
  result.variant = run.variant;
  return result;
}

// ---- The TBR path --------------------------------------------------------------

struct TbrResult {
  std::vector<int> tree;
  std::vector<double> values;
};

TbrResult supports_by_tbr(const BremerRequest& rq, const std::vector<signed char>& selection,
                          std::vector<signed char>& excluded) {
  swap_collapsing.begin();
  TbrResult result;
  result.tree.assign(tree_buffer[rq.reference], tree_buffer[rq.reference] + node_slots);
  result.tree.push_back(0);
  bool any_excluded = false;
  for (int t = 0; t < ntax; ++t) any_excluded |= excluded[usize(t)] > 0;
  if (any_excluded) {
    group_table.taxa_excluded = 0;
    read_consensus_exclusions(selection.data(), excluded.data(), tree_buffer, ntrees);
    reduce_tree(result.tree.data(), excluded.data());
  }
  result.values.assign(usize(node_slots) + 1, bremer_unset);
  const int relative = rq.combined ? 2 : rq.relative ? 1 : 0;
  tbr_bremer_supports(result.values.data(), result.tree.data(), rq.add_costs ? 1 : 0, selection.data(),
                      any_excluded ? excluded.data() : nullptr, relative);
  // The groups at or below the cutoff collapse (unless "!!"). The
  // expression collapses only when a cutoff was given, and otherwise leaves
  // the values on the nodes of the reference tree.
  const bool collapsing = !rq.keep_all && (!rq.expression || rq.threshold_given);
  if (rq.expression && !collapsing) return result;
  std::vector<signed char> flags(usize(node_slots) + 1, 0);
  const int nodes = tree_node_count(result.tree.data());
  if (collapsing)
    for (int v = ntax + 1; v < nodes; ++v) flags[usize(v)] = result.values[usize(v)] <= bremer_threshold ? 1 : 0;
  collapse_nodes_with_values(result.tree.data(), flags.data(), result.values.data(),
                             rq.store || rq.expression ? 1 : 0);
  return result;
}

// ---- Output ----------------------------------------------------------------------

std::string formatted(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// The label of one internal node.
std::string node_text(const BremerRequest& rq, double value, double maximum) {
  if (value == bremer_unset) return rq.relative ? "100?" : formatted(float_format, maximum).append("?");
  const bool three_decimals = !rq.relative && continuous_present() && !kimp_on && !landmark_chars_used;
  const char* format = rq.relative ? "%.0f" : three_decimals ? "%.3f" : float_format;
  if (!(value < 0)) return formatted(format, value);
  std::string text(1, '[');
  text += formatted(format, -value);
  text += ']';
  return text;
}

void label_node(int v, const std::string& text) {
  if (node_labels && v < node_slots && node_labels[v])
    std::snprintf(node_labels[v], usize(2 * name_length), "%s", text.c_str());
}

std::string heading(const BremerRequest& rq, int selected) {
  std::string text(rq.combined ? "Combined bremer supports " : rq.relative ? "Relative bremer supports " : "Bremer supports ");
  text += rq.tbr ? formatted("(from %.0f trees, cut ", static_cast<double>(accepted_moves))
                 : formatted("(from %.0f trees, cut ", selected);
  text += formatted(rq.relative ? "%.0f" : float_format, bremer_threshold);
  text += ')';
  return text;
}

// The line that says how combined supports were calculated.
std::string formula_line() {
  char text[160];
  const double q = 1.0 - bremer_delprob;
  const double step = 1.0 / (1.0 + kval);
  if (bremer_alt_formula) {
    if (kimp_on)
      std::snprintf(text, sizeof text, "Supports calculated as S = 1 - ( 1 - Rx%.5f )^(A/%.5fx%.5f)\n", q, bremer_factor,
                    step);
    else
      std::snprintf(text, sizeof text, "Supports calculated as S = 1 - ( 1 - Rx%.5f )^(A/%.5f)\n", q, bremer_factor);
  } else if (kimp_on) {
    std::snprintf(text, sizeof text, "Supports calculated as S =(%.5fxR)^(%.5fx%.5f/A)\n", q, bremer_factor, step);
  } else {
    std::snprintf(text, sizeof text, "Supports calculated as S =(%.5fxR)^(%.5f/A)\n", q, bremer_factor);
  }
  return text;
}

void print_result(const BremerRequest& rq, int* tree, const double* values, int selected, double maximum,
                  const char* variant) {
  if (rq.relative) {
    out_string("Note: ");
    if (rq.tbr) {
      out_string("TBR-swapping used to approximate supports");
    } else {
      out_string(variant);
      out_string(" algorithm used to calculate supports ");
      if (bremer_mode != 0) out_string("(only trees within absolute support)");
    }
    out_endline();
  }
  std::string title = heading(rq, selected);
  if (rq.store) {
    out_printf("%s, stored as tree %i\n", title.c_str(), rq.slot);
    std::memcpy(tree_buffer[rq.slot], tree, usize(node_slots) * sizeof(int));
    std::string name("BSupports_cut_");
    name += formatted(float_format, bremer_threshold);
    append_tree(name.c_str(), 1);
    return;
  }
  if (rq.combined) {
    title += '\n';
    title += formula_line();
  }
  clear_node_labels();
  const int n = tree_node_count(tree);
  for (int v = ntax + 1; v < n; ++v) label_node(v, node_text(rq, values[v], maximum));
  std::snprintf(message_buffer, message_buffer_size, "%s", title.c_str());
  print_tree_diagram(tree, ntax);
}

int number_decimals() {
  if (kimp_on || landmark_chars_used) return float_precision;
  return continuous_present() ? 3 : 0;
}

// One computation of bsupport or bremlist, up to the result tree and its
// values.
struct BremerResult {
  BremerRequest rq;
  std::vector<int> tree;
  std::vector<double> values;
  int selected = 0;
  double maximum = 0.0;  // shown for groups no tree lacks
  RfdVariant variant = RfdVariant::fastest;
};

BremerResult compute_supports(bool expression) {
  bremer_mode = 0;
  need_trees();
  BremerResult out;
  BremerRequest& rq = out.rq;
  rq = read_options(expression);
  std::vector<signed char> selection, excluded;
  if (rq.tbr) {
    if (rq.relative && !rq.combined) {
      if (bremer_mode == 1) bremer_mode = 0;
      else if (!expression) warn_user("Relative Bremer supports will consider only\ntrees within absolute Bremer supports");
    }
    read_lists(selection, excluded);
    make_float_format(number_decimals());
    if (subopt == 0.0)
      warn_user(
          "Bremer calculation with TBR uses swaps within specified\nvalue of suboptimal, but no suboptimal value was "
          "specified.\nCurrent settings will only identify unsupported groups");
    TbrResult result = supports_by_tbr(rq, selection, excluded);
    out.tree = std::move(result.tree);
    out.values = std::move(result.values);
    out.maximum = subopt;
    return out;
  }
  if (bremer_threshold < 0) err_abort("Cutoff for Bremer cannot be negative (unless TBR is used)");
  ram_unlock_if_held(&search_lock);
  prepare_temp_collapsing(1, "bremer supports");
  prepare_optimization();
  read_lists(selection, excluded);
  if (temp_collapse && get_collapse_rule() >= 5 && taxon_active)
    for (int t = 0; t < ntax; ++t)
      if (!taxon_active[t]) excluded[usize(t)] = 1;
  collapse_excluded_taxa = excluded.data();
  make_float_format(number_decimals());
  MemoryResult result = supports_from_memory(rq, selection, excluded);
  out.tree = std::move(result.tree);
  out.values = std::move(result.values);
  out.selected = result.selected;
  out.maximum = result.maximum;
  out.variant = result.variant;
  return out;
}

}  // namespace

void cmd_bsupport() {
  SettingsGuard guard;
  BremerResult r = compute_supports(false);
  print_result(r.rq, r.tree.data(), r.values.data(), r.selected, r.maximum, variant_name(r.variant));
}

double list_bremer_supports() {
  SettingsGuard guard;
  BremerResult r = compute_supports(true);
  macro_results.check_result_1d(node_slots, "Bremer list");
  if (r.rq.store) {
    std::memcpy(tree_buffer[r.rq.slot], r.tree.data(), usize(node_slots) * sizeof(int));
    append_tree("Bremer_support_tree", 0);
  }
  // Terminals and the root 0, every other node its value.
  const int n = tree_node_count(r.tree.data());
  for (int v = 0; v < node_slots; ++v) {
    double value = 0.0;
    if (v > ntax && v < n) {
      value = r.values[usize(v)];
      if (value == bremer_unset) value = r.rq.relative ? 100.0 : r.maximum;
    }
    macro_results.store_cell(result_target_cell + v, value);
  }
  listsize = n;
  return macro_results.cell_value(result_target_var);
}
