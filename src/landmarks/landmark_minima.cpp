// `lmark usmin`: the minima of landmarks under implied weighting, listed,
// set, made unknown or taken from the scores on a tree.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "engine/optimisation.h"
#include "engine/search_data.h"
#include "interp/arena.h"
#include "interp/command_hooks.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/run_state.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_command_hooks.h"
#include "landmarks/landmark_optimiser.h"
#include "landmarks/landmark_scores.h"
#include "landmarks/lmark_command.h"

namespace {

// Every character's activity and weight and the implied-weighting switch,
// put back however the command ends; the optimisation data built under the
// changed settings go with them.
struct MinimaGuard {
  std::vector<unsigned char> active;
  std::vector<uint32_t> weights;
  unsigned char kimp = kimp_on;
  // While the guard lives, every character weighs 1 and activity depends only on having a landmark
  // configuration. prepare_optimization therefore sees all landmark characters, also those the
  // user had switched off, and no others.
  MinimaGuard() {
    active.resize(static_cast<size_t>(nchar));
    weights.resize(static_cast<size_t>(nchar));
    for (int c = 0; c < nchar; ++c) {
      active[static_cast<size_t>(c)] = char_records[c].active;
      weights[static_cast<size_t>(c)] = char_records[c].weight;
      char_records[c].weight = 1;
      char_records[c].active = landmark_config_of(c) >= 0 ? 1 : 0;
    }
  }
  ~MinimaGuard() {
    for (int c = 0; c < nchar; ++c) {
      char_records[c].active = active[static_cast<size_t>(c)];
      char_records[c].weight = weights[static_cast<size_t>(c)];
    }
    // The switch was saved by the member's initialiser, before the constructor body or any later
    // code could change it. The preparation goes last because it was built under the temporary
    // weights and activities.
    kimp_on = kimp;
    release_landmark_preparation();
  }
};

// Implied weighting is switched on first because prepare_landmarks fills in the minimum of a
// record only under it; with the switch off it returns before that step and there would be nothing
// to print.
void list_minima() {
  kimp_on = 1;
  prepare_optimization();
  out_printf("lmark usmin ");
  out_newline();
  for (int c = 0; c < nchar; ++c) {
    const int k = landmark_config_of(c);
    if (k < 0) continue;
    const int n = config_npoints[k];
    for (int p = 0; p < n; ++p) {
      const LandmarkRecord& r = landmark_records[config_first_landmark[k] + p];
      out_printf("  =%-2.3f %3i/%-3i  ", r.minimum, c, p);
      // Four entries go on a line. The second test avoids an empty line when the count is a
      // multiple of four: with 8 points the break comes after point 3, and the one after point 7
      // is left to the newline below the loop.
      if ((p + 1) % 4 == 0 && p + 1 < n) out_newline();
    }
    out_newline();
  }
  out_printf(";");
  out_newline();
}

void set_minima_from_tree(int t, const LandmarkSelection& s) {
  const int* tree = tree_buffer[t];
  require_trees_match_taxa(tree);
  build_node_lists(node_list, tree);
  check_basal_dichotomy();
  // The raw flag makes landmark_scale return 1, so the length stored as a minimum is free of
  // factors and weights. The destructor clears it on leaving the function.
  struct RawScores {
    RawScores() { raw_landmark_scores = 1; }
    ~RawScores() { raw_landmark_scores = 0; }
  } raw;
  for (int c = 0; c < nchar; ++c) {
    const int k = landmark_config_of(c);
    if (k < 0 || s.chars[static_cast<size_t>(c)] <= 0) continue;
    seed_landmark_random(-1);
    for (int p = 0; p < config_npoints[k]; ++p) {
      const int l = config_first_landmark[k] + p;
      LandmarkRecord& r = landmark_records[l];
      if (!s.chosen(c, p) || !r.node_points) continue;
      seed_landmark_random(-1);
      landmark_minima[l] = optimize_landmark(tree, r);
    }
  }
}

}  // namespace

// With nothing before the semicolon the minima are listed. Otherwise each "=" names a source, *
// for unknown, ! for a search, (t) for tree t or a plain number, and the selection after it says
// which landmarks receive it. The two flags outlive one round of the loop, so search and tree are
// refused together anywhere in one command.
void set_landmark_minima() {
  release_landmark_preparation();
  MinimaGuard guard;
  if (peek_nonblank() == ';') {
    list_minima();
    return;
  }
  // With implied weighting off, prepare_landmarks skips computing minima, which are about to be
  // replaced here. The guard puts the switch back.
  kimp_on = 0;
  bool used_tree = false, used_search = false, warned = false;
  while (peek_nonblank() == '=') {
    input_getc();
    enum { unknown, search, tree, value } kind;
    double x = -1.0;
    long long t = -1;
    const int c = peek_nonblank();
    if (c == '*') {
      input_getc();
      kind = unknown;
    } else if (c == '!') {
      input_getc();
      if (used_tree) {
        search_hooks.reset_state(false);
        err_abort("Cannot use search and tree scores together\n(use separate \"lmark usmin\" commands)");
      }
      kind = search;
    } else if (c == '(') {
      input_getc();
      t = read_int();
      check_tree_number(t);
      if (next_nonblank() != ')') err_abort("Expected closing parenthesis");
      if (used_search) {
        search_hooks.reset_state(false);
        err_abort("Cannot use search and tree scores together\n(use separate \"lmark usmin\" commands)");
      }
      kind = tree;
    } else {
      x = read_real();
      // Negative values are refused because a stored negative means that the minimum is not given;
      // 0 is a valid minimum.
      if (x < 0) err_abort("Expected a minimum value after \"=\"");
      kind = value;
    }
    const LandmarkSelection s = read_landmark_selection(warned);
    if (kind == search) {
      used_search = true;
      if (ntrees >= maxtrees) {
        search_hooks.reset_state(false);
        err_abort("To calculate minimum, there must be space in memory for at least one tree");
      }
      landmark_command_hooks.find_minima(s);
      if (stop_state) break;
      continue;
    }
    if (kind == tree) {
      used_tree = true;
      ram_unlock_if_held(&search_lock);
      prepare_optimization();
      set_minima_from_tree(static_cast<int>(t), s);
      continue;
    }
    landmark_minima_set = 0;
    // Just plain values and "*" get this far. The -1 stored for "*" makes the next preparation
    // under implied weighting compute that minimum with compute_landmark_minimum.
    for (int ch = 0; ch < nchar; ++ch) {
      const int k = landmark_config_of(ch);
      if (k < 0 || s.chars[static_cast<size_t>(ch)] <= 0) continue;
      for (int p = 0; p < config_npoints[k]; ++p)
        if (s.chosen(ch, p)) landmark_minima[config_first_landmark[k] + p] = kind == value ? x : -1.0;
    }
  }
  search_hooks.reset_state(false);
}
