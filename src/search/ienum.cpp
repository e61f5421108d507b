// Implicit enumeration: a depth-first branch and bound that adds the search
// taxa one at a time, in a fixed order, to every branch of the partial tree
// whose bounded join cost keeps the partial score within the best known.
// Partial trees are edited in place; only complete trees are copied, by the
// keep hook, in the batch form the swappers use.
#include "search/ienum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "data/landmark_use.h"
#include "data/link_tables.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "engine/collapse.h"
#include "interp/command_table.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/input_stack.h"
#include "interp/progress.h"
#include "interp/run_state.h"
#include "interp/timers.h"
#include "interp/bits_strings.h"
#include "search/duplicate_trees.h"
#include "search/keep_trees.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/swapping.h"
#include "search/wagner.h"
#include "search/working_tree.h"

namespace {

// Thrown at a progress point when a stop was asked; caught by the handler.
struct EnumStopped {};

struct EnumState {
  int taxa = 0;
  std::vector<int> addition_sequence;
  std::vector<std::vector<HeldTreeRecord>> level_places;
  std::vector<std::vector<int>> level_queues;
  double enum_bound = 0.0;
  double partial_bound = 0.0;
  double move_slack = 0.0;
  int enum_level = 3;
  int enum_progress = 0;
  int union_check = 1;
  int min_steps_bound = 1;
  int sample_trees = 0;
  // Optimal trees offered to the sampling hook since the buffer was last
  // empty.
  uint32_t optimal_seen = 0;
  // Partial trees entered since the last look at the clock and the user.
  int entered_since_poll = 0;
  // Constraint groups take part: every join is tested against them.
  bool constrained = false;
  // Under implied weighting, per level the current steps of every packed
  // slot and continuous record before the taxon of that level was joined.
  std::vector<std::vector<int>> level_steps;
  // With min_steps_bound: entry L (3 to T) the least number of steps that
  // the taxa after the first L + 1 of the order still add to any tree.
  std::vector<double> lower_bounds;
};
EnumState st;

// Under implied weighting the steps the joins add to each character are
// kept in its record; a level saves them before its join and puts them back
// after the clip.
void save_level_steps(int L) {
  int* saved = st.level_steps[L].data();
  for (int s = 0; s < packed_slot_count; ++s) *saved++ = packed_char_records[s].current_steps;
  for (int c = 0; c < cont_informative_count; ++c) *saved++ = cont_records[c].current_steps;
}

void restore_level_steps(int L) {
  const int* saved = st.level_steps[L].data();
  for (int s = 0; s < packed_slot_count; ++s) packed_char_records[s].current_steps = *saved++;
  for (int c = 0; c < cont_informative_count; ++c) cont_records[c].current_steps = *saved++;
  refresh_set_homoplasy();
}

const char* searching_text() {
  static char text[80];
  std::snprintf(text, sizeof text, "Searching (score %s)", score_text(st.enum_bound));
  return text;
}

// The cost of joining x on the branch above node s within join_bound.
inline int price_place(int x, int s) {
  join_clade_words = node_sets[x].down;
  join_branch_words = node_sets[s].branch;
  join_fn();
  if (join_within_bound && wide_char_count) wide_join_fn(x, s, 0);
  return join_within_bound;
}

// Largest summed insertion distance to the taxa already placed first; ties
// go to the highest-numbered taxon.
void ienum_order_taxa() {
  const int T = st.taxa;
  // Distances are plain (weighted) steps, also under implied weighting.
  struct PlainSteps {
    unsigned char kimp = kimp_on;
    PlainSteps() {
      if (kimp) {
        kimp_on = 0;
        select_engine_callbacks();
      }
    }
    ~PlainSteps() {
      if (kimp) {
        kimp_on = kimp;
        select_engine_callbacks();
      }
    }
    PlainSteps(const PlainSteps&) = delete;
    PlainSteps& operator=(const PlainSteps&) = delete;
  } plain;
  // A lone terminal's branch carries its own data.
  const size_t bytes = static_cast<size_t>(set_words) * sizeof(uint32_t);
  for (int t = 0; t < T; ++t) std::memcpy(node_sets[t].branch, node_sets[t].down, bytes);
  std::vector<char> placed(T, 0);
  st.addition_sequence.assign(T, 0);
  placed[0] = 1;
  for (int p = 1; p < T; ++p) {
    int choice = -1;
    double choice_sum = 0.0;
    for (int c = T - 1; c >= 1; --c) {
      if (placed[c]) continue;
      double sum = 0.0;
      join_bound = unbounded_join;
      for (int q = 0; q < p; ++q)
        if (price_place(c, st.addition_sequence[q])) sum += join_result;
      if (choice < 0 || sum > choice_sum) {
        choice = c;
        choice_sum = sum;
      }
    }
    st.addition_sequence[p] = choice;
    placed[choice] = 1;
  }
}

// The weighted minimum steps, as the search packing codes the characters,
// of the first `taxa` positions of the order, for every prefix at once:
// adding taxa adds at least the states they bring that the tree lacks (the
// range they widen, for additive characters). Only characters whose cells
// are single states (or missing) count; the others add nothing to the
// bound, which stays a lower bound.
void ienum_lower_bounds() {
  const int T = st.taxa;
  st.lower_bounds.assign(static_cast<size_t>(T) + 1, 0.0);
  if (!st.min_steps_bound) return;
  std::vector<double> prefix(static_cast<size_t>(T) + 1, 0.0);  // prefix[n]: min steps of the first n taxa
  std::vector<uint32_t> cells(static_cast<size_t>(T));
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active || r.weight == 0 || r.is_continuous || r.char_type == type_landmark || is_sankoff_char(r)) continue;
    if (r.min_steps == r.max_steps || r.user_min_steps) continue;
    const uint32_t removed = single_state_masks ? single_state_masks[c] : 0;
    const uint32_t observed = r.observed_states & ~removed;  // what the packing kept
    const int lowest = observed ? std::countr_zero(observed) : 0;
    const int highest = observed ? 31 - std::countl_zero(observed) : 0;
    bool usable = true;
    for (int t = 0; t < T && usable; ++t) {
      uint32_t cell = get_cell(packed_to_full[st.addition_sequence[t]], c);
      if (cell_is_missing(cell)) {
        cells[t] = 0;
        continue;
      }
      if (cell & removed) {
        const uint32_t kept = cell & ~removed;
        if (!r.additive) {
          cell = kept;
        } else {
          uint32_t replaced = kept;
          for (uint32_t m = cell & removed; m; m &= m - 1) {
            const int q = std::countr_zero(m);
            replaced |= uint32_t{1} << (q < lowest ? lowest : highest);
          }
          cell = replaced;
        }
      }
      if (std::popcount(cell) > 1) usable = false;
      cells[t] = cell;
    }
    if (!usable) continue;
    uint32_t seen = 0;
    for (int n = 1; n <= T; ++n) {
      seen |= cells[static_cast<size_t>(n - 1)];
      int steps = 0;
      if (seen) {
        if (r.additive) steps = (31 - std::countl_zero(seen)) - std::countr_zero(seen);
        else steps = std::popcount(seen) - 1;
      }
      prefix[static_cast<size_t>(n)] += static_cast<double>(r.weight) * steps;
    }
  }
  for (int k = 2; k < T; ++k) st.lower_bounds[k] = prefix[T] - prefix[k + 1];
}

// Scores with continuous characters come in thousandths, and a partial
// tree's score is summed join by join, in another order for every tree:
// two within half a thousandth are one score. (Fits have their own margin
// here, and landmark scores none.)
double enum_tie() { return cont_informative_count && !kimp_on && !landmark_chars_used ? continuous_tie : 0.0; }

// How far a place may pass the best score known: the suboptimal margin
// (with the rounding of fits under implied weighting, or of continuous
// steps); with a full buffer and no sample, only better trees are sought.
double place_slack() {
  const bool iw = kimp_on != 0;
  if (ntrees >= maxtrees && !st.sample_trees) return iw ? subopt : (enum_tie() > 0 ? -enum_tie() : -1.0);
  return iw ? subopt + 0.002 : subopt + enum_tie();
}

// The join bound that keeps a place within the best score known; with
// continuous characters in the search data the engine counts whole steps
// against it. Continuous characters that every tree scores alike are not in
// those data (only their constant steps are): without the continuous joins
// the allowance would stay in the join's result and every place would
// cost 0.999 more than it does.
double place_bound() {
  const double bound = st.enum_bound + st.move_slack - st.partial_bound;
  return cont_informative_count && !kimp_on ? bound + 0.999 : bound;
}

// Whether the join of x above n keeps the constraints: the positive groups
// at every level (a group broken on a partial tree stays broken), the
// negative ones once x is the last taxon.
inline bool place_allowed(int x, int n, bool last) {
  if (!st.constrained) return true;
  return last ? join_allowed(x, n) != 0 : join_keeps_positive_groups(x, n) != 0;
}

void ienum_recurse() {
  const int L = st.enum_level, T = st.taxa;
  const int x = st.addition_sequence[L];
  const int root = T;
  const double entry_bound = st.partial_bound;
  const bool iw = kimp_on != 0;
  join_bound = place_bound();
  // The progress points of the levels, and every few thousand partial
  // trees besides: with many taxa the bound can keep the enumeration below
  // both points for hours, and the time-out and a stop must still come.
  constexpr int partial_trees_a_poll = 4096;
  const bool progress_point = L == 5 || T - L == 9;
  if (progress_point || ++st.entered_since_poll == partial_trees_a_poll) {
    st.entered_since_poll = 0;
    progress_update(st.enum_progress, 15, searching_text());
    if (stop_state) throw EnumStopped{};
    if (L == 5) ++st.enum_progress;
  }
  work_tree[x] = work_tree[root];
  const bool last = L + 1 == T;
  HeldTreeRecord* places = last ? held_trees : st.level_places[L].data();
  int* queue = st.level_queues[L].data();
  int made = 0;
  bool improved = false;
  auto try_place = [&](int n) {
    ++ienum_places_priced;
    if (!price_place(x, n)) return;
    if (!place_allowed(x, n, last)) return;
    const double score = st.partial_bound + join_result;
    if (last && score < st.enum_bound - enum_tie()) {
      if (iw) {
        // The exact fits of the last level decide the bound; the first
        // record below it is noted as the best so far.
        places[made].score = score;
        places[made].target = n;
        if (!improved) std::swap(places[0], places[made]);
        ++made;
        improved = true;
        return;
      }
      // The new best goes first; earlier places stay while within the
      // suboptimal margin of it (all go when there is none).
      st.enum_bound = score;
      int kept = 0;
      for (int k = 0; k < made; ++k)
        if (places[k].score <= score + st.move_slack) places[kept++] = places[k];
      places[kept].score = score;
      places[kept].target = n;
      std::swap(places[0], places[kept]);
      made = kept + 1;
      improved = true;
      join_bound = place_bound();
      return;
    }
    places[made].score = score;
    places[made].target = n;
    ++made;
  };
  const int s = next_sister[0];
  try_place(s);
  st.enum_level = L + 1;
  int head = 0, tail = 0;
  queue[tail++] = s;
  while (head < tail) {
    const int n = queue[head++];
    if (n <= root) continue;
    const int c1 = first_child[n], c2 = second_child[n];
    if (c1 > root) queue[tail++] = c1;
    if (c2 > root) queue[tail++] = c2;
    if (st.union_check) {
      join_union_fn(node_sets[x].down, node_sets[c1].branch, node_sets[c2].branch);
      if (join_within_bound && wide_char_count) wide_join_union_fn(x, c1, c2);
      if (!join_within_bound) continue;
    }
    try_place(c1);
    try_place(c2);
  }
  if (!last) {
    for (int k = 0; k < made; ++k) {
      const HeldTreeRecord r = places[k];
      if (r.score == st.enum_bound && ntrees >= maxtrees && !st.sample_trees) continue;
      if (iw) save_level_steps(L);
      join_subtree(x, r.target);
      ++work_tree[root];
      if (iw) iw_add_packed_steps(x, r.target);
      update_path_sets(x, -1);
      if (st.constrained) constraint_sets_of_partial_tree();
      st.partial_bound = r.score;
      if (st.min_steps_bound) st.partial_bound += st.lower_bounds[L + 1] - st.lower_bounds[L];
      if (st.partial_bound <= st.enum_bound + st.move_slack) ienum_recurse();
      clip_subtree(x);
      update_path_sets(r.target, -1);
      if (iw) restore_level_steps(L);
      --work_tree[root];
    }
  } else if (made > 0) {
    HeldTreeRecord* best = improved ? held_trees : nullptr;
    if (iw) {
      // Every place rescored exactly; those beyond the bound are dropped. A
      // fit below the bound only in its last bits is a tree of the same
      // fit: it must not empty the buffer of the trees found before.
      HeldTreeRecord* found = nullptr;
      int found_target = -1;
      const double fit = rescore_held_trees(held_trees + made, &found, x, &found_target, st.enum_bound);
      best = nullptr;
      if (fit < st.enum_bound - fit_noise && found) {
        st.enum_bound = fit;
        best = found;
        update_keep_bound(st.enum_bound, 0);
      }
    } else {
      if (improved) update_keep_bound(st.enum_bound, 0);
      // The joins' rounding of continuous steps lets through trees up to a
      // thousandth worse than the best: they are not kept.
      if (const double tie = enum_tie(); tie > 0) {
        for (HeldTreeRecord* r = held_trees; r < held_trees + made; ++r)
          if (r->score > st.enum_bound + subopt + tie) r->target = -1;
      }
    }
    // The moves of one level all differ: the quick-collapse skip of the
    // swappers must not drop any.
    struct QuickBack {
      unsigned char kept = quick_collapse;
      ~QuickBack() { quick_collapse = kept; }
    } quick_back;
    quick_collapse = 0;
    keep_tree_hook(held_trees + made, best, x, x, T);
    // A full buffer: only better trees are sought, unless a sample is taken
    // (which must see every optimal tree; under implied weighting that needs
    // the margin for the rounding of fits too).
    st.move_slack = place_slack();
  }
  st.partial_bound = entry_bound;
  st.enum_level = L;
}

// The keep hook of "&": once more optimal trees were found than the buffer
// holds, each new one replaces a stored tree drawn at random with a
// probability that leaves every optimal tree in the buffer with about the
// same chance, maxtrees / optimal_seen.
int keep_sampled_tree(HeldTreeRecord* end, HeldTreeRecord* best, int clade, int reroot, int origin) {
  (void)reroot;
  if (best && best != held_trees) {
    std::swap(best->score, held_trees[0].score);
    std::swap(best->target, held_trees[0].target);
    best = held_trees;
  }
  // A tree as good as the best (its score summed in another order) counts
  // with it; the tie is read before implied weighting goes off.
  const double tie = score_tie();
  // The stored trees are plain: collapsing and duplicate tests are off.
  struct PlainScope {
    unsigned char kimp = kimp_on;
    ~PlainScope() { kimp_on = kimp; }
  } plain;
  kimp_on = 0;
  for (HeldTreeRecord* r = held_trees; r < end; ++r) {
    if (r->target < 0) continue;
    if (best && r->score > best->score + subopt + tie) continue;
    if (r != best && work_tree[r->target] == work_tree[origin]) continue;
    if (ntrees == 0) st.optimal_seen = 0;
    ++st.optimal_seen;
    int slot = ntrees;
    if (ntrees >= maxtrees) {
      const double share = static_cast<double>(maxtrees) / static_cast<double>(st.optimal_seen);
      const int threshold = static_cast<int>(std::trunc(share * 200000000.0));
      if (random_below(200000000) >= threshold) continue;
      slot = random_below(ntrees);
      TreeSlotRecord& old = tree_slot_records[slot];
      if (old.previous) old.previous->next = old.next;
      if (old.next) old.next->previous = old.previous;
      old.next = old.previous = nullptr;
    }
    join_subtree(clade, r->target);
    int* tree = tree_buffer[slot];
    copy_tree_vector(work_tree, tree);
    search_collapse_test(tree, node_keep_marks);
    const int hash = canonical_renumber(tree, node_keep_marks);
    TreeSlotRecord& rec = tree_slot_records[slot];
    rec.score = r->score;
    rec.checksum = tree_checksum;
    rec.hash = static_cast<uint32_t>(hash);
    TreeSlotRecord& head = tree_hash_table[hash];
    rec.next = head.next;
    rec.previous = &head;
    if (head.next) head.next->previous = &rec;
    head.next = &rec;
    if (ntrees < maxtrees) ++ntrees;
    clip_subtree(clade);
    ++accepted_moves;
  }
  return 0;
}

}  // namespace

void cmd_ienum() {
  need_data("implicit enumeration");
  // The working vector of the enumeration lives only for the command: the
  // engine's tree pointer goes back to what it was, however the command ends.
  const WorkTreeBack work_tree_back;
  refuse_floating_constraints("exact solutions");
  st = EnumState{};
  ienum_places_priced = 0;
  for (;;) {
    const int c = peek_nonblank();
    if (c < 0 || c == ';' || input_at_end()) break;
    input_getc();
    if (c == '!') st.union_check = 0;
    else if (c == '&') st.sample_trees = 1;
    else if (c == '-') st.min_steps_bound = 0;
    else err_printf("Wrong argument: %c", c);
  }
  if (st.sample_trees) {
    if (subopt != 0.0) err_abort("A sample can be taken only for optimal trees (set suboptimal to 0)");
    if (get_collapse_rule() != 0) err_abort("A sample can be taken only for uncollapsed trees (set collapse to \"none\")");
  }
  run_deferred_search_prelude();
  st.constrained = constraint_groups_on != 0;
  // The minimum-steps bound reads plain steps of characters packed one by
  // one.
  if (sankoff_char_count || ncomplexes > 0 || kimp_on || config_count > 0) st.min_steps_bound = 0;
  if (ncomplexes > 0) st.union_check = 0;
  const int T = packed_ntax;
  st.taxa = T;
  if (T < 4) err_abort("Implicit enumeration needs at least 4 active taxa");
  const size_t vector_size = static_cast<size_t>(std::max(packed_nodes, node_slots)) + 1;
  std::vector<int> working(vector_size, 0);
  st.level_places.assign(T, {});
  st.level_queues.assign(T, {});
  for (int L = 3; L < T; ++L) {
    st.level_places[L].resize(2 * L - 1);
    st.level_queues[L].resize(2 * L - 1);
  }
  if (kimp_on) {
    st.level_steps.assign(T, {});
    for (int L = 3; L < T; ++L) st.level_steps[L].resize(static_cast<size_t>(packed_slot_count + cont_informative_count));
  }
  // The first bound: one Wagner tree (seed 1) swapped with SPR.
  const int kept_report = report_active;
  report_active = 0;
  build_wagner_tree(working.data(), 1);
  work_tree = working.data();
  st.enum_bound = swap_spr(working.data(), 0, 0);
  report_active = kept_report;
  // The places of the last taxon are handed over in the held records (made
  // by the swapper for every node of the tree).
  if (held_tree_capacity < 2 * T - 3) err_abort("Sorry, not enough room for the moves of implicit enumeration");
  // The bound tree is not one of the results.
  ntrees = 0;
  clear_tree_hash();
  st.move_slack = place_slack();
  reset_keep_tree_hook();
  ienum_order_taxa();
  ienum_lower_bounds();
  work_tree = working.data();
  const int* order = st.addition_sequence.data();
  st.enum_level = 3;
  st.partial_bound = build_wagner_start(order[0], order[1], order[2]);
  // Under implied weighting the start tree's fit, from the steps the
  // down-pass left in the records.
  if (kimp_on) st.partial_bound = sum_implied_fits();
  if (st.min_steps_bound) st.partial_bound += st.lower_bounds[3];
  if (cont_informative_count) st.partial_bound -= 1e-9;
  if (st.constrained) constraint_sets_of_partial_tree();
  keep_bound = st.enum_bound + subopt;
  // The enumeration shows no search window of its own: its meter shows in
  // the window program, with the Stop that ends it keeping the trees found.
  struct MeterBack {
    int kept = search_progress_meter;
    ~MeterBack() { search_progress_meter = kept; }
  } meter_back;
  search_progress_meter = 1;
  progress_reset();
  progress_update(0, 15, searching_text());
  keep_every_tree = get_collapse_rule() == 0;
  if (st.sample_trees) {
    seed_random();
    keep_tree_hook = keep_sampled_tree;
    st.optimal_seen = 0;
  }
  // The default hook goes back however the command ends.
  struct HookBack {
    ~HookBack() { reset_keep_tree_hook(); }
  } hook_back;
  try {
    ienum_recurse();
  } catch (const EnumStopped&) {
    progress_end();
    keep_every_tree = 0;
    note_constraints_enforced();
    out_printf("NOTE: implicit enumeration completed only %i%% of total work...\n", st.enum_progress * 100 / 15);
    out_printf("Implicit enumeration, %i trees found, score %s", ntrees, score_text(st.enum_bound));
    if (subopt != 0.0) out_printf("-%s", score_text(st.enum_bound + subopt));
    if (ntrees == maxtrees) out_string(" (overflow)");
    // The counts went out at once: the line is ended outright.
    out_newline();
    abandon_command();
  }
  progress_end();
  keep_every_tree = 0;
  fill_auto_tree_group("exact_solution", 0, ntrees);
  note_constraints_enforced();
  out_printf("Implicit enumeration, %i trees found, score %s", ntrees, score_text(st.enum_bound));
  if (subopt != 0.0) out_printf("-%s", score_text(st.enum_bound + subopt));
  if (ntrees == maxtrees) {
    if (st.sample_trees) out_printf(" (sampled from %u trees)", st.optimal_seen);
    else out_string(" (overflow)");
  }
  out_string(".");
  out_endline();
  note_collapse_duplicates();
}
