// Keeping trees during searches: the default keep hook on a clipped working
// tree, the keep bound after a better score, the swap margin, the rerooting
// of clipped clades and the settings a hook changes for itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "data/search_settings.h"
#include "engine/search_prechecks.h"
#include "interp/settings.h"
#include "engine/child_arrays.h"
#include "search/duplicate_trees.h"
#include "search_trees_fixture.h"

namespace {

class KeepTrees : public search_trees::PackedSearch {
 protected:
  std::vector<HeldTreeRecord> records;
  std::vector<int> clipped;
  std::vector<int> working;
  std::vector<uint32_t> clipped_down;
  int clade = 5;   // taxon f
  int origin = 4;  // its sister e

  void TearDown() override {
    held_trees = nullptr;
    fit_difference_fn = nullptr;
    maxtrees = search_capacity;
    PackedSearch::TearDown();
  }

  // The pectinate tree stored in slot 0 and taken as the working tree with
  // its sets, f clipped off and the sets on the path repaired.
  void clip_f(bool store = true) {
    if (store) {
      ASSERT_EQ(store_tree_slot(read[0].data(), 0), 1);
    }
    take_working_tree(0);
    origin = next_sister[clade];
    clip_subtree(clade);
    update_path_sets(origin, 0);
    clipped.assign(work_tree, work_tree + packed_nodes);
    clipped_down.clear();
    for (int n = packed_ntax; n < packed_nodes; ++n)
      clipped_down.insert(clipped_down.end(), node_sets[n].down, node_sets[n].down + set_words);
  }
  // The swapper's working tree: its own vector, with the sets of the tree.
  void take_working_tree(int t) {
    working.assign(static_cast<size_t>(packed_nodes) + 1, 0);
    work_tree = working.data();
    schgettree(tree_buffer[t]);
    score_tree(work_tree, 2);
  }
  // One held move per target, with the given scores.
  void hold(const std::vector<std::pair<int, double>>& moves) {
    records.clear();
    for (auto [target, score] : moves) {
      HeldTreeRecord r;
      r.target = target;
      r.score = score;
      records.push_back(r);
    }
    held_trees = records.data();
  }
  int keep(HeldTreeRecord* best = nullptr) {
    return keep_trees_default(records.data() + records.size(), best, clade, -1, origin);
  }
  // The clipped tree and its down-pass sets as before; the detached stem
  // keeps whatever parent it had last.
  void expect_tree_as_clipped() {
    const int stem = work_tree[clade];
    std::vector<int> now(work_tree, work_tree + packed_nodes);
    now[static_cast<size_t>(stem)] = clipped[static_cast<size_t>(stem)];
    EXPECT_EQ(now, clipped);
    for (int n = packed_ntax; n < packed_nodes; ++n) {
      if (n == stem) continue;
      std::vector<uint32_t> down(node_sets[n].down, node_sets[n].down + set_words);
      std::vector<uint32_t> before(clipped_down.begin() + (n - packed_ntax) * set_words,
                                   clipped_down.begin() + (n - packed_ntax + 1) * set_words);
      EXPECT_EQ(down, before) << n;
    }
  }
};

// Nodes of the clipped tree (0 (1 (2 (3 4)))) after the prelude's numbering:
// found from the taxa, whatever their numbers.
int parent_of(int node) { return work_tree[node]; }

}  // namespace

// f clipped from (0 (1 (2 (3 (4 5))))): joined below (d e) it gives
// (0 (1 (2 (5 (3 4))))), the same tree as the stored one once collapsed.
// Moves to the origin or to a branch beside it are skipped.
TEST_F(KeepTrees, MovesWithinOneCollapsedPolytomyStoreNothingNew) {
  clip_f();
  const int de = parent_of(3);   // (d e)
  const int cde = parent_of(2);  // (c (d e))
  ASSERT_EQ(parent_of(origin), de);
  hold({{origin, 6.0}, {3, 6.0}, {de, 6.0}});
  uint64_t accepted = accepted_moves;
  EXPECT_EQ(keep(), 0);
  EXPECT_EQ(ntrees, 1);
  EXPECT_EQ(accepted_moves - accepted, 1u);
  expect_tree_as_clipped();
  // Without collapsing it is a tree of its own, as are the others.
  set_collapse_rule(0);
  set_search_collapse();
  ntrees = 0;
  clear_tree_hash();
  clip_f();  // storing scores the slot, which becomes the working tree
  hold({{origin, 6.0}, {3, 6.0}, {de, 6.0}, {2, 7.0}, {cde, 7.0}});
  accepted = accepted_moves;
  keep();
  EXPECT_EQ(ntrees, 4);
  EXPECT_EQ(accepted_moves - accepted, 3u);
  EXPECT_EQ(tree_slot_records[1].score, 6.0);
  EXPECT_EQ(tree_slot_records[3].score, 7.0);
  expect_tree_as_clipped();
}

TEST_F(KeepTrees, BestRecordFirstAndDuplicateOfTheBestIsReported) {
  clip_f();
  const int cde = parent_of(2);
  hold({{2, 7.0}, {cde, 7.0}, {3, 6.0}});
  // The best move gives the stored tree again: with subopt 0 the hook says so.
  EXPECT_EQ(keep(&records[2]), 1);
  EXPECT_EQ(records[0].target, 3);  // exchanged to the front
  // Records above best + subopt are skipped.
  EXPECT_EQ(ntrees, 1);
  subopt = 1.0;
  hold({{2, 7.0}, {cde, 8.5}, {3, 6.0}});
  EXPECT_EQ(keep(&records[2]), 0);  // subopt 1: no report
  EXPECT_EQ(ntrees, 2);
}

// A better tree that equals a stored one is stored again; an equal or worse
// one is not.
TEST_F(KeepTrees, StrictlyBetterCopyIsStored) {
  clip_f();
  const int de = parent_of(3);
  hold({{de, 6.0}});
  keep();
  EXPECT_EQ(ntrees, 1);
  hold({{de, 6.5}});
  keep();
  EXPECT_EQ(ntrees, 1);
  hold({{de, 5.0}});
  keep();
  EXPECT_EQ(ntrees, 2);
}

TEST_F(KeepTrees, FullBufferDropsTheRestAndResetsTheMargin) {
  clip_f();
  const int cde = parent_of(2);
  maxtrees = 2;
  swap_margin = 5.0;
  hold({{2, 7.0}, {cde, 7.0}, {1, 7.0}});
  keep();
  EXPECT_EQ(ntrees, 2);
  EXPECT_EQ(swap_margin, -1.0);  // not collecting, equal weights
  expect_tree_as_clipped();
}

TEST_F(KeepTrees, EnumerationKeepsEveryTree) {
  clip_f();
  keep_every_tree = 1;
  const int de = parent_of(3);
  hold({{de, 6.0}, {de, 6.0}});
  keep();
  EXPECT_EQ(ntrees, 3);
}

// An error inside a hook gives back what the hook switched off for itself.
TEST_F(KeepTrees, ErrorInsideAHookRestoresItsSwitches) {
  clip_f();
  hold({{parent_of(3), 6.0}});
  const SearchCollapseTest kept_test = search_collapse_test;
  search_collapse_test = [](int*, int*) { err_abort("stop in the middle"); };
  const unsigned char kept_kimp = kimp_on;
  kimp_on = 1;
  neg_constraint_words = 3;
  feed_input(";");
  OutputCapture capture;
  EXPECT_EQ(guarded_call([] {
              HeldTreeRecord* end = held_trees + 1;
              keep_trees_default(end, nullptr, 5, -1, 4);
            }),
            0);
  EXPECT_EQ(kimp_on, 1);
  EXPECT_EQ(neg_constraint_words, 3);
  EXPECT_EQ(keep_hook_running, 0);
  EXPECT_EQ(trees_packed, 0);  // the abandonment unpacked the trees
  search_collapse_test = kept_test;
  kimp_on = kept_kimp;
  neg_constraint_words = 0;
}

TEST_F(KeepTrees, SwappedTreeIsReplacedByTheBetterOne) {
  ASSERT_EQ(store_tree_slot(read[0].data(), 0), 1);
  ASSERT_EQ(store_tree_slot(read[3].data(), 1), 1);
  clip_f(false);
  swapped_slot = 0;
  const int cde = parent_of(2);
  HeldTreeRecord better;
  better.target = cde;
  better.score = 5.0;
  records = {better};
  held_trees = records.data();
  EXPECT_EQ(keep_swapped_tree(&records[0], clade, -1), 0);
  EXPECT_EQ(ntrees, 2);
  EXPECT_EQ(tree_slot_records[0].score, 5.0);
  expect_tree_as_clipped();
  // Once more: now a duplicate of slot 0.
  EXPECT_EQ(keep_swapped_tree(&records[0], clade, -1), 1);
  EXPECT_EQ(ntrees, 2);
  // The chains hold each slot once.
  int linked = 0;
  for (int h = 0; h < tree_hash_size; ++h)
    for (TreeSlotRecord* r = tree_hash_table[h].next; r; r = r->next) ++linked;
  EXPECT_EQ(linked, 2);
}

// ---- Keep bound and margin ---------------------------------------------------------

TEST_F(KeepTrees, BetterScoreDropsTreesBeyondTheNewBound) {
  const double scores[] = {20.0, 10.0, 13.0, 20.0, 11.0, 12.5};
  for (int t = 0; t < 6; ++t) {
    copy_tree_vector(read[0].data(), tree_buffer[t]);
    tree_buffer[t][0] = 100 + t;  // a mark to follow the vectors
    tree_slot_records[t].score = scores[t];
    tree_slot_records[t].hash = static_cast<uint32_t>(t);
  }
  ntrees = 6;
  subopt = 2.0;
  keep_bound = 2100000000.0;
  swapped_slot = 3;
  next_swap_tree = 5;
  update_keep_bound(10.0, 1);
  EXPECT_EQ(keep_bound, 12.0);
  // Slot 0 is before the search's first slot; slot 3 is being swapped.
  ASSERT_EQ(ntrees, 4);
  const int marks[] = {100, 101, 103, 104};
  for (int t = 0; t < 4; ++t) EXPECT_EQ(tree_buffer[t][0], marks[t]) << t;
  EXPECT_EQ(swapped_slot, 2);
  EXPECT_EQ(next_swap_tree, 4);
  subopt = 0.0;
  update_keep_bound(9.0, 1);
  EXPECT_EQ(ntrees, 1);
  EXPECT_EQ(next_swap_tree, 1);
  EXPECT_EQ(keep_bound, 9.0);
}

TEST(SwapMargin, ByCase) {
  const unsigned char kept_kimp = kimp_on;
  const int kept_cont = cont_informative_count;
  struct Case {
    int mulpars, full;
    double subopt;
    unsigned char kimp;
    int cont;
    double margin;
  } cases[] = {
      {1, 0, 0.0, 0, 0, 0.0},   {1, 0, 0.0, 1, 0, 0.001}, {0, 0, 0.0, 1, 0, 0.001}, {0, 0, 0.0, 0, 1, 0.0},
      {0, 0, 0.0, 0, 0, -1.0},  {1, 1, 0.0, 0, 0, -1.0},  {1, 0, 3.0, 0, 0, 3.0},
  };
  for (const Case& c : cases) {
    kimp_on = c.kimp;
    cont_informative_count = c.cont;
    subopt = c.subopt;
    keep_bound = 2100000000.0;
    set_swap_margin(c.mulpars, c.full, 10.0);
    EXPECT_DOUBLE_EQ(swap_margin, c.margin) << c.mulpars << c.full << c.subopt << int(c.kimp) << c.cont;
  }
  EXPECT_EQ(keep_bound, 13.0);  // collecting with subopt lowers the bound
  kimp_on = kept_kimp;
  cont_informative_count = kept_cont;
  subopt = 0.0;
}

TEST_F(KeepTrees, RerootingAClippedCladeAndBack) {
  // Clip the clade (c (d (e f))) off (0 (1 (2 (3 (4 5))))) and reroot it on e.
  ASSERT_EQ(store_tree_slot(read[0].data(), 0), 1);
  take_working_tree(0);
  const int cdef = parent_of(2);
  clip_subtree(cdef);
  const std::vector<int> before(work_tree, work_tree + packed_nodes);
  std::vector<uint32_t> down_before(node_sets[cdef].down, node_sets[cdef].down + set_words);
  const int ef = parent_of(4);
  reroot_clipped_clade(4, cdef);
  EXPECT_EQ(work_tree[4], cdef);
  EXPECT_EQ(work_tree[ef], cdef);
  EXPECT_EQ(work_tree[5], ef);
  const int c1 = first_child[cdef], c2 = second_child[cdef];
  EXPECT_TRUE((c1 == 4 && c2 == ef) || (c1 == ef && c2 == 4));
  EXPECT_EQ(next_sister[4], ef);
  // Every node of the clade still reaches its root.
  for (int t = 2; t < 6; ++t) {
    int x = t, steps = 0;
    while (x != cdef && steps < 20) x = work_tree[x], ++steps;
    EXPECT_EQ(x, cdef) << t;
  }
  // Recomputing the path from c (the child off the path) leaves every
  // down-pass set of the clade as its children give it.
  refresh_path_sets(2, cdef);
  std::vector<int> inside;
  for (int t = 2; t < 6; ++t)
    for (int x = work_tree[t]; x != cdef; x = work_tree[x])
      if (std::find(inside.begin(), inside.end(), x) == inside.end()) inside.push_back(x);
  inside.push_back(cdef);
  ASSERT_EQ(inside.size(), 3u);
  std::vector<uint32_t> refreshed;
  for (int x : inside) refreshed.insert(refreshed.end(), node_sets[x].down, node_sets[x].down + set_words);
  DownpassRoutine down = select_downpass_routine();
  for (int round = 0; round < 3; ++round)
    for (int x : inside) down(x);
  std::vector<uint32_t> settled;
  for (int x : inside) settled.insert(settled.end(), node_sets[x].down, node_sets[x].down + set_words);
  EXPECT_EQ(refreshed, settled);
  (void)down_before;
  // Back: the root sits above c again.
  reroot_clipped_clade(2, cdef);
  EXPECT_EQ(work_tree[2], cdef);
  EXPECT_EQ(std::vector<int>(work_tree, work_tree + packed_nodes), before);
}

// The hooks reroot a clipped clade for the trees they store and put its
// rooting back; the swapper then goes on pricing the other rootings from
// the clade's branch sets, which must be those of the clade as clipped.
TEST_F(KeepTrees, SwappedTreeFromARerootedCladeLeavesTheCladeSetsAsClipped) {
  ASSERT_EQ(store_tree_slot(read[0].data(), 0), 1);
  take_working_tree(0);
  score_tree(work_tree, 3);
  const int cdef = parent_of(2);  // (c (d (e f)))
  const int s = next_sister[cdef];
  clip_subtree(cdef);
  update_path_sets(s, cdef);
  const std::vector<int> clipped_tree(work_tree, work_tree + packed_nodes);
  // Down-pass, final and branch sets of the clade's nodes (the branch sets
  // below its root; terminals have branch sets only).
  auto clade_sets = [&] {
    std::vector<uint32_t> v;
    for (int n = 0; n < packed_nodes; ++n) {
      if (n == packed_ntax) continue;
      int x = n;
      for (int steps = 0; x != cdef && x != packed_ntax && steps < packed_nodes; ++steps) x = work_tree[x];
      if (x != cdef) continue;
      const NodeSetRecord& r = node_sets[n];
      if (n != cdef) v.insert(v.end(), r.branch, r.branch + set_words);
      if (n > packed_ntax) {
        v.insert(v.end(), r.down, r.down + set_words);
        v.insert(v.end(), r.final, r.final + set_words);
      }
    }
    return v;
  };
  const std::vector<uint32_t> before = clade_sets();
  ASSERT_FALSE(before.empty());
  // The move: the clade rooted on e's branch, joined on taxon 1's.
  swapped_slot = 0;
  HeldTreeRecord move;
  move.target = 1;
  move.score = 1.0;
  records = {move};
  held_trees = records.data();
  tbr_reroot_pending = 1;
  keep_swapped_tree(&records[0], cdef, 4);
  tbr_reroot_pending = 0;
  EXPECT_EQ(std::vector<int>(work_tree, work_tree + packed_nodes), clipped_tree);
  EXPECT_EQ(clade_sets(), before);
}

TEST(QuickCollapse, SwitchCommand) {
  quick_collapse = 1;
  std::string out = run_without_echo("qcollapse-;\n");
  EXPECT_EQ(quick_collapse, 0);
  out = run_without_echo("qcollapse=;\n");
  EXPECT_EQ(quick_collapse, 1);
}

// Swap-collapsing: a move within the bound clears the marks of the branches
// it crosses, on both paths up to the common ancestor of the clade's place
// and the target.
TEST_F(KeepTrees, SwapCollapseClearsTheCrossedBranches) {
  clip_f();
  const int de = parent_of(3);
  const int cde = parent_of(2);
  std::vector<int> marks(static_cast<size_t>(packed_nodes) + 1, 1);
  int* kept_marks = swap_collapse_marks;
  swap_collapse_marks = marks.data();
  hold({{2, 7.0}, {origin, 6.0}});
  const uint64_t accepted = accepted_moves;
  EXPECT_EQ(keep_for_swap_collapse(records.data() + records.size(), nullptr, clade, -1, origin), 0);
  EXPECT_EQ(accepted_moves - accepted, 1u);  // the move back to the origin is not one
  // f below c: (d (e f)) and (e f) are crossed; (c d e f) and above stay.
  const int ef = clipped[static_cast<size_t>(clade)];
  EXPECT_EQ(marks[static_cast<size_t>(ef)], 0);
  EXPECT_EQ(marks[static_cast<size_t>(de)], 0);
  EXPECT_EQ(marks[static_cast<size_t>(cde)], 1);
  EXPECT_EQ(marks[static_cast<size_t>(parent_of(cde))], 1);
  EXPECT_EQ(ntrees, 1);  // nothing is stored
  expect_tree_as_clipped();
  swap_collapse_marks = kept_marks;
}
