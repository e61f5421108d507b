#include "search/search_state.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/resampling_marks.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "data/weighting_state.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "search/start_tree_checks.h"
#include "search/tree_buffer_commands.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_search.h"
#include "links/complexes.h"
#include "engine/child_arrays.h"
#include "search/command_handlers.h"
#include "search/duplicate_trees.h"
#include "search/keep_trees.h"
#include "search/search_progress.h"
#include "search/search_progress_view.h"
#include "search/sector_levels.h"
#include "trees/command_handlers.h"
#include "weights/implied_weights.h"
#include "search/sectors.h"
#include "search/working_tree.h"
#include "data/tree_buffer.h"
#include "trees/constraints.h"
#include "trees/resampling.h"
#include "data/weighting_state.h"

namespace {

// maxtrees and the constraint counts were saved by the prelude of the
// running search (and are given back by the reset only then, so that a reset
// after an ordinary command never undoes a `hold` or a new packing).
int capacity_saved = 0;
// Kept copies of the constraint state of autoconstrained cycles.
int kept_constraints_on = 0;
int kept_constraint_tree_on = 0;
int* kept_constraint_tree = nullptr;

bool is_one_of(CommandHandler h, std::initializer_list<CommandHandler> list) {
  for (CommandHandler x : list)
    if (x == h) return true;
  return false;
}

// Commands that run the prelude.
bool is_search_command(CommandHandler h) {
  if (is_one_of(h, {cmd_mult, cmd_bbreak, cmd_ratchet, cmd_rebuild, cmd_ienum, cmd_qnelsen, cmd_drift, cmd_sectsch,
                    cmd_pfijo, cmd_xmult, cmd_tfuse, cmd_resample}))
    return true;
  // randtrees builds constrained trees in the search numbering while
  // constraints are in force.
  return h == cmd_randtrees && constraint_lock != 0 && constraints_on != 0;
}

int active_taxon_count() {
  int n = 0;
  for (int t = 0; t < ntax; ++t)
    if (taxon_active[t]) ++n;
  return n;
}

}  // namespace

// ---- Prelude --------------------------------------------------------------------

SearchPreludeKeep search_prelude_keep() {
  return SearchPreludeKeep{capacity_saved, kept_constraints_on, kept_constraint_tree_on, kept_constraint_tree};
}

void set_search_prelude_keep(const SearchPreludeKeep& keep) {
  capacity_saved = keep.capacity_saved;
  kept_constraints_on = keep.constraints_on;
  kept_constraint_tree_on = keep.constraint_tree_on;
  kept_constraint_tree = keep.constraint_tree;
}

namespace {

// A search command whose options are read first: its prelude waits until
// they are all accepted, so that a refused option changes no tree and
// prints nothing but the refusal.
CommandHandler deferred_handler = nullptr;
int deferred_char = 0;

bool defers_prelude(CommandHandler h) {
  return is_one_of(h, {cmd_mult, cmd_bbreak, cmd_ratchet, cmd_rebuild, cmd_ienum, cmd_drift, cmd_sectsch, cmd_pfijo,
                       cmd_xmult, cmd_tfuse});
}

}  // namespace

void prepare_search_command(CommandHandler handler, int c) {
  deferred_handler = nullptr;
  if (!defers_prelude(handler)) {
    prepare_search(handler, c);
    return;
  }
  if (seclevel) check_sector_command(handler);
  deferred_handler = handler;
  deferred_char = c;
}

void run_deferred_search_prelude() {
  if (!deferred_handler) return;
  const CommandHandler handler = deferred_handler;
  deferred_handler = nullptr;
  prepare_search(handler, deferred_char);
}

void prepare_search(CommandHandler handler, int c) {
  if (seclevel) check_sector_command(handler);
  if (!data_loaded()) return;
  if (c == ':') return;
  if (c == '/' && handler == cmd_tfuse) return;
  const bool ienum = handler == cmd_ienum;
  if (ienum) ram_unlock_if_held(&search_lock);
  if (!is_search_command(handler)) return;
  // Shuffling and resolving work on the stored trees: hiding them would
  // lose them.
  if (handler == cmd_randtrees && (c == '/' || c == '*')) return;
  const bool resample = handler == cmd_resample;

  if (handler == cmd_randtrees && !search_lock) {
    characters_hidden = 1;
    hidden_nchar = nchar;
    hidden_config_count = config_count;
    nchar = 0;
    config_count = 0;
  }
  fixed_wagner_count = 0;
  if (landmark_chars_used) {
    if (random_seed == 0) {
      warn_user(
          "With landmarks, reproducible results require a random seed different\nfrom 0 (=time).  Random seed will "
          "be set to a random number");
      seed_random();
      int r = 0;
      while ((r = next_random()) == 0) {
      }
      random_seed = r;
    }
    check_landmark_wtsets();
    if (ienum) err_abort("Sorry, exact searches can't be done for landmark data");
  }
  // Commands that make their own trees hide the stored ones; an error
  // before they store a tree of their own gives them back (reset_search_state).
  hidden_tree_count = -1;
  if (ienum || handler == cmd_qnelsen || handler == cmd_randtrees) {
    if (ienum) {
      if (aw_on) err_abort("Sorry, exact searches can't be done under auto-weighted optimization");
      if (xkimp_on && kimp_on) err_abort("Sorry, exact searches can't be done under extended implied weights");
      if (kimp_on) refuse_with_links("exact searches under implied weights are");
    }
    hidden_tree_count = ntrees;
    ntrees = 0;
  }
  if (ienum) drop_search_packing = 1;
  driver_last_tree = -1;
  xmult_running = handler == cmd_xmult;
  search_start_clock = clock_ms();
  if (!seclevel) {
    accepted_moves = 0;
    rearrangement_counter = 0;
  }
  reset_progress_report();
  constraint_state_kept = 0;
  search_capacity = maxtrees;
  capacity_saved = 1;
  saved_pos_constraint_count = pos_constraint_count;
  saved_neg_constraint_count = neg_constraint_count;
  set_search_collapse();
  best_score = -1.0;
  keep_bound = no_score;
  current_replication = -1;
  current_tree_slot = -1;
  search_algorithm = 0;
  swap_result_score = -1.0;
  swapped_slot = -1;
  next_swap_tree = 0;
  if (!resample) {
    if (active_taxon_count() < 4) err_abort("Cannot have less than 4 active taxa");
    check_search_constraints();
  }
  // Every search started by the user says once that it ignores the
  // constraints defined (not the searches of resampling replicates or of
  // sector instructions).
  if (constraint_lock && !constraints_on && !resampling_active && !seclevel) {
    out_string("Note: constraints defined but not enforced (\"constrain =;\" enforces them)");
    out_newline();
  }
  if (!resample) {
    check_start_trees();
    ensure_packed_data();
    saved_pos_constraint_count = pos_constraint_count;
    saved_neg_constraint_count = neg_constraint_count;
  }
  if (!kimp_on && cont_informative_count == 0 && !landmark_chars_used && subopt != std::trunc(subopt)) {
    double truncated = std::trunc(subopt);
    warn_printf("Suboptimal (%.4f) reset to %i (implied weights off, no continuous chars.)", subopt,
                static_cast<int>(truncated));
    subopt = truncated;
  }
  if (resample || is_one_of(handler, {cmd_pfijo, cmd_randtrees, cmd_sectsch, cmd_tfuse})) {
    int shown = ntrees;
    ntrees = 0;
    best_score = -1.0;
    clear_tree_hash();
    ntrees = shown;
  } else if (ntrees > 0) {
    best_score = filter_found_trees("existing");
  } else {
    best_score = -1.0;
    clear_tree_hash();
  }
  search_running = 1;
}

// ---- Reset ----------------------------------------------------------------------

void reset_search_state(bool after_error) {
  deferred_handler = nullptr;
  // A search abandoned by an error leaves no progress window behind.
  if (after_error && search_window_open) {
    search_window_open = 0;
    search_progress_view.destroy();
  }
  search_running = 0;
  search_progress_meter = 0;
  keep_hook_running = 0;
  held_record_index = -1;
  if (search_lock) {
    swapping_flag = 0;
    unpack_stored_trees();
    // Only a search's own prelude saved the counts (a packing made by another
    // command keeps the counts it made).
    if (capacity_saved) {
      pos_constraint_count = saved_pos_constraint_count;
      neg_constraint_count = saved_neg_constraint_count;
    }
    reset_keep_tree_hook();
    packed_ntax = 0;
    for (int t = 0; t < ntax; ++t)
      if (taxon_active && taxon_active[t]) ++packed_ntax;
    swap_collapse_mode = 0;
  }
  if (capacity_saved) {
    maxtrees = search_capacity;
    capacity_saved = 0;
  }
  // The hidden trees are in the full numbering: they come back only after
  // the unpacking above, and only when the command stored none of its own.
  if (hidden_tree_count >= 0) {
    if (after_error && ntrees == 0) ntrees = hidden_tree_count;
    hidden_tree_count = -1;
  }
  keep_every_tree = 0;
  tbr_reroot_pending = 0;
  swapped_slot = -1;
  if (drop_search_packing) {
    ram_unlock_if_held(&search_lock);
    drop_search_packing = 0;
  }
  // The hidden counts come back even when no packing was made (an error in
  // the prelude), and only once.
  if (characters_hidden) {
    ram_unlock_if_held(&search_lock);
    nchar = hidden_nchar;
    config_count = hidden_config_count;
    characters_hidden = 0;
  }
}

// ---- Search support routines ------------------------------------------------------

int* schgettree(const int* tree) {
  if (tree == work_tree) err_abort("Internal error (schsup): called schgettree to get anx!");
  for (int i = 0; i < packed_nodes; ++i) work_tree[i] = tree[i] & entry_mask;
  return work_tree;
}

// The step by which each replication of a search advances the seed
// (next_replication_seed reads it).
void report_seed_step() {
  expect_char(':');
  long long step = read_int();
  if (step > 4294967295LL) err_printf("Seed step of %lld is too large (max.: 4294967295)", step);
  if (step >= 0) seed_step = static_cast<unsigned int>(step);
  if (seed_step == 0) out_string("Checking random seed for each randomization");
  else out_printf("In multiple randomizations, seed increases %u per replication", seed_step);
  out_newline();
}

const char* score_text(double score) {
  static char text[64];
  if (score < 0) std::snprintf(text, sizeof text, "------  ");
  else if (score == no_score) std::snprintf(text, sizeof text, "(none)");
  else if (kimp_on || landmark_chars_used) std::snprintf(text, sizeof text, "%.5f", score);
  // Continuous characters that every tree scores alike still add their
  // fractional steps to the score: any continuous character decides.
  else if (search_lock && cont_char_count > 0) std::snprintf(text, sizeof text, "%.3f", score);
  else std::snprintf(text, sizeof text, "%lli", static_cast<long long>(score));
  return text;
}

double rearrangements_examined() { return static_cast<double>(rearrangement_counter); }

void print_rearrangements() {
  out_printf("Total rearrangements examined: %s.", rearrangements_text());
  out_newline();
}

void print_period() { out_string("."); }

void note_fixed_wagner_trees() {
  fixwags = fixed_wagner_count;
  if (fixed_wagner_count)
    out_printf(
        "N.B. due to negative and positive constraints combined,\n     needed to fix the Wagner tree for %u "
        "replicates\n",
        fixed_wagner_count);
}

void note_collapse_duplicates() {
  if (!auto_collapse_searches && search_collapse_rule >= 3 && subopt > 0)
    out_printf("Note: some trees of different length may become identical if collapsed.\n");
}

void note_constraints_enforced() {
  if (!search_constraints_on) return;
  out_string("Constraints enforced during search.");
  out_newline();
}

void save_constraint_state() {
  if (constraint_state_kept) return;
  kept_constraints_on = search_constraints_on;
  kept_constraint_tree_on = constraint_tree_on;
  kept_constraint_tree = constraint_tree;
  autoconstraint_tree = static_cast<int*>(ram_alloc(static_cast<size_t>(packed_nodes + 1) * sizeof(int)));
  constraint_tree = autoconstraint_tree;
  constraint_state_kept = 1;
}

void restore_constraint_state() {
  if (!constraint_state_kept) return;
  search_constraints_on = kept_constraints_on;
  constraint_tree_on = kept_constraint_tree_on;
  constraint_tree = kept_constraint_tree;
}

void set_autoconstraint(const int* tree_a, const int* tree_b) {
  if (!constraint_state_kept) save_constraint_state();
  strict_consensus_of_two(tree_a, tree_b, autoconstraint_tree);
  constraint_tree = autoconstraint_tree;
  search_constraints_on = 1;
  constraint_tree_on = 1;
}

// The clade of i in the first tree is kept when the second tree has a node
// with exactly its terminals; the others are collapsed.
void strict_consensus_of_two(const int* a, const int* b, int* out) {
  const int T = packed_ntax;
  const int na = a[T] & entry_mask, nb = b[T] & entry_mask;
  const int n = na > nb ? na : nb;
  std::vector<int> ta(static_cast<size_t>(n) + 1), tb(static_cast<size_t>(n) + 1);
  std::vector<int> pa(static_cast<size_t>(na)), pb(static_cast<size_t>(nb));
  for (int i = 0; i < na; ++i) pa[static_cast<size_t>(i)] = a[i] & entry_mask;
  for (int i = 0; i < nb; ++i) pb[static_cast<size_t>(i)] = b[i] & entry_mask;
  pa[static_cast<size_t>(T)] = na;
  pb[static_cast<size_t>(T)] = nb;
  // Terminal counts, and the lowest terminal below each node of a.
  auto count = [T](const std::vector<int>& p, int nodes, std::vector<int>& counts) {
    for (int i = 0; i < nodes; ++i) counts[static_cast<size_t>(i)] = i < T ? 1 : 0;
    for (int t = 0; t < T; ++t) {
      if (p[static_cast<size_t>(t)] == 0 && t != 0) continue;
      for (int x = p[static_cast<size_t>(t)]; x != T; x = p[static_cast<size_t>(x)]) ++counts[static_cast<size_t>(x)];
      ++counts[static_cast<size_t>(T)];
    }
  };
  count(pa, na, ta);
  count(pb, nb, tb);
  std::vector<int> lowest(static_cast<size_t>(na), -1);
  for (int t = T - 1; t >= 0; --t)
    for (int x = pa[static_cast<size_t>(t)]; x != T && t < na; x = pa[static_cast<size_t>(x)])
      lowest[static_cast<size_t>(x)] = t;
  auto first_ancestor = [T](const std::vector<int>& p, const std::vector<int>& counts, int from, int size) {
    int x = from;
    while (x != T && counts[static_cast<size_t>(x)] < size) x = p[static_cast<size_t>(x)];
    return x;
  };
  std::vector<int> flagged(static_cast<size_t>(na), 0);
  for (int i = na - 1; i > T; --i) {
    int size = ta[static_cast<size_t>(i)];
    int low = lowest[static_cast<size_t>(i)];
    bool match = false;
    if (low >= 0) {
      int m = first_ancestor(pb, tb, pb[static_cast<size_t>(low)], size);
      if (m != T && tb[static_cast<size_t>(m)] == size) {
        match = true;
        for (int j = 0; j < T && match; ++j) {
          if (pa[static_cast<size_t>(j)] == 0 && j != 0) continue;
          bool in_a = first_ancestor(pa, ta, pa[static_cast<size_t>(j)], size) == i;
          bool in_b = first_ancestor(pb, tb, pb[static_cast<size_t>(j)], size) == m;
          if (in_a != in_b) match = false;
        }
      }
    }
    flagged[static_cast<size_t>(i)] = match ? 0 : 1;
  }
  for (int i = 0; i < na; ++i) out[i] = pa[static_cast<size_t>(i)];
  int kept_ntax = ntax;
  ntax = T;
  struct Back {
    int v;
    ~Back() { ntax = v; }
  } back{kept_ntax};
  collapse_marked_nodes(out, flagged.data());
  renumber_internal_nodes(out, nullptr);
}

// ---- Start trees ------------------------------------------------------------------

void join_under_new_node(int a, int b, int* tree) {
  int n = tree[ntax];
  tree[n] = tree[b];
  tree[a] = n;
  tree[b] = n;
  ++tree[ntax];
}

int prepare_start_trees(int* tree, int seed, int reroot, int quiet) {
  if (build_child_arrays_partial(tree)) {
    if (!reroot) return 0;
    if (!quiet && tree[outgroup] != ntax)
      warn_printf("Trees will be rerooted on %s (current outgroup)", taxon_print_name(outgroup));
    reroot_tree(tree, outgroup, ntax);
    return 1;
  }
  const int used = tree_node_count(tree);
  std::vector<int> polytomies;
  for (int node = used - 1; node >= ntax; --node) {
    int children = 0;
    for (int ch = first_child[node]; ch >= 0; ch = next_sister[ch]) ++children;
    if (children > 2) polytomies.push_back(node);
  }
  if (polytomies.empty()) return 0;
  if (!quiet) warn_user("Non-binary starting trees will be dichotomized (randomly)");
  seed_generator(static_cast<uint32_t>(seed));
  // The child lists are read before any join changes them.
  std::vector<std::vector<int>> children_of(polytomies.size());
  for (size_t p = 0; p < polytomies.size(); ++p)
    for (int ch = first_child[polytomies[p]]; ch >= 0; ch = next_sister[ch]) children_of[p].push_back(ch);
  for (size_t p = polytomies.size(); p-- > 0;) {
    std::vector<int> item = children_of[p];
    const int m = static_cast<int>(item.size());
    std::vector<int> mark(static_cast<size_t>(2 * m), 0);
    item.resize(static_cast<size_t>(2 * m), 0);
    int f = m, j = m;
    for (int step = 0; step < m - 2; ++step, --f, ++j) {
      int c = random_below(f);
      int k = random_below(j);
      int l = -1;
      for (int q = 0, seen = 0; q < m; ++q) {
        if (mark[static_cast<size_t>(q)] != 0) continue;
        if (seen++ == c) {
          l = q;
          break;
        }
      }
      int d = item[static_cast<size_t>(l)];
      const bool d_internal = d >= ntax;
      while (k == l || (d_internal && mark[static_cast<size_t>(k)] == d)) k = (k + 1) % j;
      const int n = tree[ntax];
      const int e = item[static_cast<size_t>(k)];
      const int g = mark[static_cast<size_t>(k)];
      if (g == 0) {
        item[static_cast<size_t>(j)] = d;
        item[static_cast<size_t>(l)] = n;
        for (int q = 0; q < j; ++q) {
          int& mq = mark[static_cast<size_t>(q)];
          if ((e >= ntax && mq == e) || (d_internal && mq == d)) mq = n;
        }
        mark[static_cast<size_t>(j)] = n;
        mark[static_cast<size_t>(k)] = n;
        mark[static_cast<size_t>(l)] = 0;
      } else {
        if (d_internal)
          for (int q = 0; q < j; ++q)
            if (mark[static_cast<size_t>(q)] == d) mark[static_cast<size_t>(q)] = g;
        mark[static_cast<size_t>(j)] = g;
        mark[static_cast<size_t>(l)] = g;
        item[static_cast<size_t>(j)] = n;
      }
      join_under_new_node(d, e, tree);
    }
  }
  reroot_tree(tree, outgroup, ntax);
  renumber_internal_nodes(tree, nullptr);
  return 1;
}

// ---- Tree slots ----------------------------------------------------------------------

namespace {

bool fractional_scores() { return kimp_on || landmark_chars_used; }

// Copies, scores, marks and renumbers the tree in slot i; fills the slot's
// score, hash and checksum.
void prepare_slot(const int* tree, int i, bool allow_given_score) {
  // Scoring the slot points work_tree at it: a search that stores a tree
  // goes on working on its own vector, never on the stored row.
  const WorkTreeBack work_tree_back;
  int* slot = tree_buffer[i];
  copy_tree_vector(tree, slot);
  TreeSlotRecord& r = tree_slot_records[i];
  if (allow_given_score && aw_on && swap_result_score >= 0) {
    r.score = swap_result_score;
    // The collapsing test below reads the slot's own node sets: the sets of
    // the prior costs, as the duplicate check takes them, without scoring
    // the tree again under auto-weighting.
    if (search_collapse_rule != 0) {
      struct Back {
        int v;
        ~Back() { aw_on = v; }
      } back{aw_on};
      aw_on = 0;
      score_tree(slot, 2);
    }
  } else {
    r.score = score_tree(slot, 2);
  }
  swap_result_score = -1.0;
  search_collapse_test(slot, node_keep_marks);
  if (search_constraints_on) mark_changed_branches(slot, node_keep_marks);
  r.hash = static_cast<uint32_t>(canonical_renumber(slot, node_keep_marks));
  r.checksum = tree_checksum;
}

}  // namespace

int store_tree_slot(const int* tree, int i) {
  prepare_slot(tree, i, true);
  TreeSlotRecord& r = tree_slot_records[i];
  for (TreeSlotRecord* s = tree_hash_table[r.hash].next; s; s = s->next) {
    if (s == &r || s->checksum != r.checksum) continue;
    if (!same_tree_collapsed(s->tree, r.tree)) continue;
    bool same_score = fractional_scores() ? std::fabs(s->score - r.score) < 1e-8 : s->score == r.score;
    if (search_collapse_rule < 3 || same_score) return 0;
  }
  TreeSlotRecord& head = tree_hash_table[r.hash];
  r.next = head.next;
  r.previous = &head;
  if (head.next) head.next->previous = &r;
  head.next = &r;
  ntrees = i + 1;
  return 1;
}

int check_tree_slot(const int* tree, int i) {
  int kept_aw = aw_on;
  aw_on = 0;
  struct Back {
    int v;
    ~Back() { aw_on = v; }
  } back{kept_aw};
  prepare_slot(tree, i, false);
  TreeSlotRecord& r = tree_slot_records[i];
  for (TreeSlotRecord* s = tree_hash_table[r.hash].next; s; s = s->next) {
    if (s == &r || s->checksum != r.checksum) continue;
    if (same_tree_collapsed(s->tree, r.tree)) return 0;
  }
  return 1;
}
