// Implicit enumeration: a depth-first branch and bound that adds the search
// taxa one at a time, in a fixed order, to every branch of the partial tree
// whose bounded join cost keeps the partial score within the best known.
// Partial trees are edited in place; only complete trees are copied, by the
// keep hook, in the batch form the swappers use.
#include "search/ienum.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "data/dataset.h"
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
#include "interp/timers.h"
#include "search/duplicate_trees.h"
#include "search/keep_trees.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/swapping.h"
#include "search/tree_buffer.h"
#include "search/wagner.h"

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
};
EnumState st;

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

// The join bound that keeps a place within the best score known; with
// continuous characters the engine counts whole steps against it.
double place_bound() {
  const double bound = st.enum_bound + st.move_slack - st.partial_bound;
  return cont_char_count ? bound + 0.999 : bound;
}

void ienum_recurse() {
  const int L = st.enum_level, T = st.taxa;
  const int x = st.addition_sequence[L];
  const int root = T;
  const double entry_bound = st.partial_bound;
  join_bound = place_bound();
  if (L == 5 || T - L == 9) {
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
    const double score = st.partial_bound + join_result;
    if (last && score < st.enum_bound) {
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
      if (r.score == st.enum_bound && ntrees >= maxtrees) continue;
      join_subtree(x, r.target);
      ++work_tree[root];
      update_path_sets(x, -1);
      st.partial_bound = r.score;
      if (st.partial_bound <= st.enum_bound + st.move_slack) ienum_recurse();
      clip_subtree(x);
      update_path_sets(r.target, -1);
      --work_tree[root];
    }
  } else if (made > 0) {
    if (improved) update_keep_bound(st.enum_bound, 0);
    // The moves of one level all differ: the quick-collapse skip of the
    // swappers must not drop any.
    const unsigned char kept_quick = quick_collapse;
    quick_collapse = 0;
    keep_tree_hook(held_trees + made, improved ? held_trees : nullptr, x, x, T);
    quick_collapse = kept_quick;
    st.move_slack = subopt;
    if (ntrees >= maxtrees) st.move_slack = -1.0;
  }
  st.partial_bound = entry_bound;
  st.enum_level = L;
}

}  // namespace

void cmd_ienum() {
  need_data("implicit enumeration");
  // The working vector of the enumeration lives only for the command: the
  // engine's tree pointer goes back to what it was, however the command ends.
  struct WorkTreeBack {
    int* kept = work_tree;
    ~WorkTreeBack() { work_tree = kept; }
  } work_tree_back;
  refuse_floating_constraints("exact solutions");
  st = EnumState{};
  ienum_places_priced = 0;
  for (;;) {
    const int c = peek_nonblank();
    if (c < 0 || c == ';' || input_at_end()) break;
    input_getc();
    // "-" turns off a lower bound that only saves time; it is not used here.
    if (c == '!') st.union_check = 0;
    else if (c == '&') err_printf("Sorry, sampling optimal trees with ienum is not built yet");
    else if (c == '-') continue;
    else err_printf("Wrong argument: %c", c);
  }
  if (search_constraints_on) err_abort("Sorry, implicit enumeration under constraints is not built yet");
  if (kimp_on) err_abort("Sorry, implicit enumeration under implied weights is not built yet");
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
  st.move_slack = subopt;
  reset_keep_tree_hook();
  ienum_order_taxa();
  work_tree = working.data();
  const int* order = st.addition_sequence.data();
  st.enum_level = 3;
  st.partial_bound = build_wagner_start(order[0], order[1], order[2]);
  if (cont_char_count) st.partial_bound -= 1e-9;
  keep_bound = st.enum_bound + subopt;
  progress_reset();
  progress_update(0, 15, searching_text());
  keep_every_tree = get_collapse_rule() == 0;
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
    out_endline();
    abandon_command();
  }
  progress_end();
  keep_every_tree = 0;
  fill_auto_tree_group("exact_solution", 0, ntrees);
  note_constraints_enforced();
  out_printf("Implicit enumeration, %i trees found, score %s", ntrees, score_text(st.enum_bound));
  if (subopt != 0.0) out_printf("-%s", score_text(st.enum_bound + subopt));
  if (ntrees == maxtrees) out_string(" (overflow)");
  out_string(".");
  out_endline();
  note_collapse_duplicates();
}
