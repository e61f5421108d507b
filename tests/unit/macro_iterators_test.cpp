// The iterating macro commands against enumerations made apart: the SPR and
// TBR cycles against every subtree pruned and regrafted in terms of clades,
// the counts and orders of combine, and the reconstructions of iterrecs
// against every assignment of states scored by brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "data/continuous.h"
#include "data/dataset.h"
#include "data/outgroup.h"
#include "engine/optimisation.h"
#include "macro/combinations.h"
#include "macro/rearrangement_iterators.h"
#include "macro/reconstruction_iterator.h"
#include "macro/user_vars.h"
#include "test_fixtures.h"
#include "trees/mapping_common.h"

namespace {

using Clades = std::set<uint64_t>;

// The clades (terminal sets) of every node of a tree vector.
std::vector<uint64_t> node_clades(const int* tree) {
  const int n = tree[ntax];
  std::vector<uint64_t> clade(static_cast<size_t>(n), 0);
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0) continue;
    for (int v = t;; v = tree[v]) {
      clade[static_cast<size_t>(v)] |= uint64_t{1} << t;
      if (v == ntax) break;
    }
  }
  return clade;
}

// A tree's shape: its clades of two or more terminals.
Clades shape_of(const Clades& all) {
  Clades shape;
  for (uint64_t c : all)
    if (std::popcount(c) >= 2) shape.insert(c);
  return shape;
}

Clades shape_of_vector(const int* tree) {
  std::vector<uint64_t> clades = node_clades(tree);
  return shape_of(Clades(clades.begin(), clades.end()));
}

// The clades of the clipped subtree (terminal set a) rerooted on the branch
// above its clade x: the clades on the path from x to the old root turn
// into their complements.
Clades reroot_clades(const Clades& inside, uint64_t a, uint64_t x) {
  Clades out;
  for (uint64_t d : inside) {
    if (d == a) continue;
    out.insert((d & x) == x && d != x ? a & ~d : d);
  }
  out.insert(x);
  out.insert(a & ~x);
  out.insert(a);
  return out;
}

// Every tree one SPR (or TBR) move away, made from the clades alone: clip a
// clade, regraft it (rerooted, for TBR) above any clade of the rest.
std::set<Clades> brute_neighbours(const int* tree, bool tbr, bool move_outgroup) {
  std::vector<uint64_t> clades = node_clades(tree);
  const Clades all(clades.begin(), clades.end());
  const uint64_t everything = clades[static_cast<size_t>(ntax)];
  const uint64_t out_bit = uint64_t{1} << outgroup;
  std::set<Clades> result;
  for (uint64_t a : all) {
    if (a == everything || (!move_outgroup && a == out_bit)) continue;
    Clades rest, inside;
    for (uint64_t c : all) {
      if ((c & ~a) != 0) rest.insert(c & ~a);
      if ((c & a) == c) inside.insert(c);
    }
    std::vector<Clades> rootings{inside};
    if (tbr)
      for (uint64_t x : inside)
        if (x != a) rootings.push_back(reroot_clades(inside, a, x));
    for (uint64_t b : rest) {
      // The branch above the rest is one only when the rest is a clade of
      // its own (the clipped clade's sister below the root).
      if ((b == (everything & ~a) && !all.count(b)) || (!move_outgroup && b == out_bit)) continue;
      for (const Clades& own : rootings) {
        Clades made(own);
        for (uint64_t c : rest) made.insert((c & b) == b && c != b ? c | a : c);
        made.insert(a | b);
        result.insert(shape_of(made));
      }
    }
  }
  result.erase(shape_of(all));
  return result;
}

class MacroIterators : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    run_without_echo("report-; macro-; macro=; report=;");
  }
  void TearDown() override { run_without_echo("report-; macro-; report=;"); }
};

struct SwapCase {
  const char* tree;
  bool tbr, plus;
};

TEST_F(MacroIterators, RearrangementCyclesVisitEveryNeighbourOnce) {
  run_without_echo("xread 1 7 a 0 b 0 c 0 d 1 e 1 f 1 g 1;");
  const SwapCase cases[] = {
      {"(a (b (c (d (e (f g))))))", false, false}, {"(a (b (c (d (e (f g))))))", true, false},
      {"(a ((b c) ((d e) (f g))))", false, false}, {"(a ((b c) ((d e) (f g))))", true, false},
      {"(a ((b c) ((d e) (f g))))", false, true},  {"(a ((b c) ((d e) (f g))))", true, true},
      {"(a (b (c (d (e (f g))))))", true, true},
  };
  for (const SwapCase& k : cases) {
    SCOPED_TRACE(std::string(k.tree) + (k.tbr ? " TBR" : " SPR") + (k.plus ? " +" : ""));
    run_without_echo(std::string("keep 0; tread ") + k.tree + ";");
    std::vector<int> given(tree_buffer[0], tree_buffer[0] + node_slots);
    SwapCycle cycle(given.data(), k.tbr, k.plus);
    std::vector<int> out(static_cast<size_t>(node_slots), 0);
    std::vector<Clades> seen;
    const std::set<Clades> expected = brute_neighbours(given.data(), k.tbr, k.plus);
    cycle.run(out.data(), [&](const SwapMove&) {
      seen.push_back(shape_of_vector(out.data()));
      return SwapAnswer{};
    });
    EXPECT_EQ(std::set<Clades>(seen.begin(), seen.end()), expected);
    EXPECT_EQ(seen.size(), expected.size());  // each one once
    // Nothing accepted: the base tree is the given tree.
    EXPECT_EQ(std::vector<int>(cycle.base().begin(), cycle.base().begin() + given[static_cast<size_t>(ntax)]),
              std::vector<int>(given.begin(), given.begin() + given[static_cast<size_t>(ntax)]));
  }
}

TEST_F(MacroIterators, AcceptingEveryMoveEndsAfterAQuietCycle) {
  run_without_echo("xread 1 6 a 0 b 0 c 0 d 1 e 1 f 1; tread (a (b (c (d (e f)))));");
  std::vector<int> given(tree_buffer[0], tree_buffer[0] + node_slots);
  SwapCycle cycle(given.data(), false, false);
  std::vector<int> out(static_cast<size_t>(node_slots), 0);
  int accepted = 0, visits = 0;
  // Accept the first three moves only: the cycle then ends after a full
  // pass without acceptance, with the last accepted tree as its base.
  Clades last_accepted;
  cycle.run(out.data(), [&](const SwapMove&) {
    ++visits;
    SwapAnswer answer;
    if (accepted < 3) {
      answer.accept = true;
      ++accepted;
      last_accepted = shape_of_vector(out.data());
    }
    return answer;
  });
  EXPECT_EQ(accepted, 3);
  EXPECT_GT(visits, 3);
  std::vector<int> base = cycle.base();
  EXPECT_EQ(shape_of_vector(base.data()), last_accepted);
}

TEST_F(MacroIterators, PolytomyMoveKeepsThePolytomyAndAddsANode) {
  run_without_echo("xread 1 5 a 0 b 0 c 0 d 1 e 1; tread (a (b c d e));");
  std::vector<int> given(tree_buffer[0], tree_buffer[0] + node_slots);
  SwapCycle cycle(given.data(), false, false);
  std::vector<int> out(static_cast<size_t>(node_slots), 0);
  // b (node 1) onto the branch of c (node 2).
  cycle.apply(out.data(), SwapMove{1, 1, 2});
  const Clades expected{0b11110, 0b00110, 0b11111};
  EXPECT_EQ(shape_of_vector(out.data()), expected);
  EXPECT_EQ(out[static_cast<size_t>(ntax)], given[static_cast<size_t>(ntax)] + 1);
}

// The cells of an array after a command text.
double cell(int c) { return cell_value(c); }

TEST_F(MacroIterators, CombineCountsAndOrders) {
  struct Case {
    const char* form;
    int count;
  } cases[] = {
      {"5 2", 10}, {"5 3", 10}, {"6 1/3", 6 + 15 + 20}, {"6 3/1", 41}, {"4 4", 1},
      {"4 *", 24}, {"1 *", 1},  {"2^(3, 2)", 6},        {"2^(4, 4)", 24},
  };
  run_without_echo("var = 0 n 1 v[10] 20 m[3 4];");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.form);
    run_without_echo("set n 0;");
    run_without_echo(std::string("combine ") + k.form + (std::string(k.form).find('^') != std::string::npos ? " m" : " v") +
                     " set n 'n' + 1; endcomb");
    EXPECT_EQ(cell(0), k.count);
  }
  // The order of sets: each list before its extensions; listsize is the
  // number of elements minus one.
  run_without_echo("var -; var = 0 n 1 v[3] 5 first[10] 16 second[10] 27 third[10] 38 size[10]; set n 0;");
  run_without_echo(
      "combine 4 2/3 v set first['n'] 'v[0]'; set second['n'] 'v[1]'; set third['n'] 'v[2]'; "
      "set size['n'] listsize; set n 'n' + 1; endcomb");
  const std::vector<std::vector<int>> expected = {{0, 1}, {0, 1, 2}, {0, 1, 3}, {0, 2}, {0, 2, 3},
                                                  {0, 3}, {1, 2},    {1, 2, 3}, {1, 3}, {2, 3}};
  ASSERT_EQ(cell(0), 10);
  for (int i = 0; i < 10; ++i) {
    const std::vector<int>& set = expected[static_cast<size_t>(i)];
    EXPECT_EQ(cell(38 + i), static_cast<double>(set.size() - 1)) << i;
    EXPECT_EQ(cell(5 + i), set[0]) << i;
    EXPECT_EQ(cell(16 + i), set[1]) << i;
    if (set.size() == 3) {
      EXPECT_EQ(cell(27 + i), set[2]) << i;
    }
  }
}

TEST(CombineEnumerations, PermutationsAndPlacementsAreEachMadeOnce) {
  for (int x = 1; x <= 6; ++x) {
    std::set<std::vector<int>> seen;
    int visits = 0;
    for_each_permutation(x, [&](const std::vector<int>& p) {
      ++visits;
      seen.insert(p);
      return true;
    });
    int factorial = 1;
    for (int i = 2; i <= x; ++i) factorial *= i;
    EXPECT_EQ(visits, factorial);
    EXPECT_EQ(static_cast<int>(seen.size()), factorial);
  }
  // Placements of 0 and 1 in four columns: 4 * 3.
  std::set<std::vector<int>> placements;
  int visits = 0;
  for_each_placement(4, 2, [&](const std::vector<int>& row) {
    ++visits;
    placements.insert(row);
    EXPECT_EQ(std::count(row.begin(), row.end(), -1), 2);
    return true;
  });
  EXPECT_EQ(visits, 12);
  EXPECT_EQ(placements.size(), 12u);
}

// Every assignment of states to the nodes (terminals within their observed
// states, any state when missing), kept when its cost is the least.
std::set<std::vector<int>> brute_reconstructions(const int* tree, int c, int states, int& least,
                                                 const std::vector<uint32_t>& allowed = {}) {
  const int n = tree[ntax];
  std::vector<int> nodes;
  for (int v = 0; v < n; ++v)
    if (v >= ntax || tree[v] != 0) nodes.push_back(v);
  std::vector<int> s(static_cast<size_t>(n), -1);
  std::set<std::vector<int>> best;
  least = 1 << 30;
  std::function<void(size_t)> assign = [&](size_t i) {
    if (i == nodes.size()) {
      int cost = 0;
      for (int v : nodes)
        if (v != ntax) cost += state_change_cost(c, s[static_cast<size_t>(tree[v])], s[static_cast<size_t>(v)]);
      if (cost < least) {
        least = cost;
        best.clear();
      }
      if (cost == least) best.insert(s);
      return;
    }
    const int v = nodes[i];
    for (int x = 0; x < states; ++x) {
      if (v < ntax && !(get_cell(v, c) & (uint32_t{1} << x))) continue;
      if (!allowed.empty() && !(allowed[static_cast<size_t>(v)] & (uint32_t{1} << x))) continue;
      s[static_cast<size_t>(v)] = x;
      assign(i + 1);
    }
  };
  assign(0);
  return best;
}

TEST_F(MacroIterators, ReconstructionsAreExactlyTheMostParsimonious) {
  // Nonadditive and additive characters with missing entries and
  // polymorphisms; the first is the (0,(0,(?,(?,1)))) of three
  // reconstructions.
  run_without_echo(
      "xread 4 6 a 0000 b 0?02 c ?1[01]1 d ?2?2 e 1[12]23 f 0201; ccode + 2 3;"
      "tread (a (b (c (d (e f))))) * (a ((b c) (d (e f))));");
  ASSERT_EQ(ntrees, 2);
  prepare_optimization();
  for (int t = 0; t < 2; ++t) {
    for (int c = 0; c < 4; ++c) {
      SCOPED_TRACE("tree " + std::to_string(t) + " char " + std::to_string(c));
      const int* tree = tree_buffer[t];
      {
        ReportSwitches switches;
        reconstruct_tree_sets(tree);
      }
      std::set<std::vector<int>> seen;
      int visits = 0;
      const int cost = for_each_full_reconstruction(tree, c, [&](const std::vector<int>& s) {
        ++visits;
        seen.insert(s);
        return true;
      });
      int least = 0;
      const std::set<std::vector<int>> expected =
          brute_reconstructions(tree, c, static_cast<int>(char_records[c].nstates), least);
      EXPECT_EQ(seen, expected);
      EXPECT_EQ(visits, static_cast<int>(expected.size()));
      EXPECT_EQ(cost, least);

      // The cost tables give the same reconstructions when nothing is
      // forced, and every random resolution is one of them.
      ForcedReconstructions tables(tree, c);
      EXPECT_EQ(tables.compute(), least);
      std::set<std::vector<int>> by_tables;
      tables.enumerate([&](const std::vector<int>& s) {
        EXPECT_TRUE(by_tables.insert(s).second);
        return true;
      });
      EXPECT_EQ(by_tables, expected);
      for (int draw = 0; draw < 5; ++draw) EXPECT_TRUE(expected.count(tables.random_resolution()));

      // Every internal node forced to each state, and each state forbidden:
      // the least cost under the restriction, and only its reconstructions.
      const int states = static_cast<int>(char_records[c].nstates);
      for (int v = ntax; v < tree[ntax]; ++v) {
        for (int x = 0; x < states; ++x) {
          for (bool forbid : {false, true}) {
            ForcedReconstructions restricted(tree, c);
            std::vector<uint32_t> allowed(static_cast<size_t>(tree[ntax]), restricted.all_states());
            allowed[static_cast<size_t>(v)] = forbid ? restricted.all_states() & ~(uint32_t{1} << x) : uint32_t{1} << x;
            restricted.set_mask(v, allowed[static_cast<size_t>(v)]);
            int restricted_least = 0;
            const std::set<std::vector<int>> want = brute_reconstructions(tree, c, states, restricted_least, allowed);
            EXPECT_EQ(restricted.compute(), restricted_least) << "node " << v << " state " << x << " forbid " << forbid;
            EXPECT_GE(restricted_least, least);
            std::set<std::vector<int>> got;
            restricted.enumerate([&](const std::vector<int>& s) {
              got.insert(s);
              return true;
            });
            EXPECT_EQ(got, want) << "node " << v << " state " << x << " forbid " << forbid;
          }
        }
      }
    }
  }
  // Through the command: character 0 on (a (b (c (d e)))) is the tree
  // (0,(0,(?,(?,1)))), with three reconstructions.
  run_without_echo("keep 0; tread (a (b (c (d e))));");
  run_without_echo("var = 0 n 1 v[12]; set n 0; iterrecs 0 0 v set n 'n' + 1; endrecs");
  EXPECT_EQ(cell(0), 3);
}

}  // namespace

namespace {

TEST_F(MacroIterators, FileNamesThatWouldBreakTheCommandTextAreSkipped) {
  namespace fs = std::filesystem;
  const fs::path dir = fresh_temp_dir("qor_forfiles_");
  for (const char* name : {"plain.txt", "with blank.txt", "semi;quit.txt", "quote'.txt", "dollar$.txt", "hash#.txt"})
    write_file(dir / name, "");
  const fs::path kept = fs::current_path();
  fs::current_path(dir);
  run_without_echo("var = 0 n; set n 0;");
  const std::string printed = run_without_echo("forfiles *.txt set n 'n' + 1; quote: got $curfile; stop");
  fs::current_path(kept);
  EXPECT_EQ(cell(0), 2);
  EXPECT_TRUE(contains(printed, "got plain.txt"));
  EXPECT_TRUE(contains(printed, "got with^blank.txt"));
  EXPECT_FALSE(contains(printed, "semi"));
  // One warning for all the names skipped.
  const std::string warning = "File names with # ' \" or $ will be skipped";
  EXPECT_EQ(printed.find(warning), printed.rfind(warning));
  fs::remove_all(dir);
}

TEST_F(MacroIterators, ErrorsAndRefusalsLeaveNoIterationBehind) {
  run_without_echo("xread 1 5 a 0 b 0 c 0 d 1 e 1; tread (a (b (c (d e))));");
  const std::vector<int> given = stored(0);
  run_without_echo("var = 0 n 1 v[4];");
  // Macros cannot go off under a running body (it lives in the macro pool).
  std::string printed = run_without_echo("combine 3 1 v macro-; endcomb");
  EXPECT_TRUE(contains(printed, "Can't disconnect macros from within a loop!"));
  // A failing sprit body: the given tree is back in its slot.
  printed = run_without_echo("sprit 0 set n 1; nosuchcommand; stop");
  EXPECT_TRUE(contains(printed, "Unknown command:"));
  EXPECT_EQ(stored(0), given);
  // A body may lay the tree buffer out anew; one that reads other data ends
  // the iteration.
  printed = run_without_echo("set n 0; sprit 0 set n 'n' + 1; hold 120; stop");
  EXPECT_TRUE(contains(printed, "Finished swapping (10 swappings done)")) << printed;
  EXPECT_EQ(stored(0), given);
  printed = run_without_echo("sprit 0 xread 1 6 a 0 b 0 c 0 d 1 e 1 f 1; stop");
  EXPECT_TRUE(contains(printed, "Data were read again while iterating")) << printed;
  run_without_echo("hold 100; xread 1 5 a 0 b 0 c 0 d 1 e 1; tread (a (b (c (d e))));");
  // Every level was given back: the limit can be set, a new iteration runs.
  printed = run_without_echo("combine = 5;");
  EXPECT_TRUE(contains(printed, "Maximum level of recursion for combinations is 5"));
  run_without_echo("set n 0; combine 3 2 v set n 'n' + 1; endcomb");
  EXPECT_EQ(cell(0), 3);
}

}  // namespace

namespace {

TEST_F(MacroIterators, AnEscDuringABodyEndsTheIterationWithTheTreeAsGiven) {
  run_without_echo("xread 1 5 a 0 b 0 c 0 d 1 e 1; tread (a (b (c (d e))));");
  const std::vector<int> given = stored(0);
  run_without_echo("var = 0 n;");
  // The first body accepts its rearrangement; the Esc seen after its
  // first command ends everything.
  poll_clock = clock_ms() - 2000;
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  const std::string printed = run_without_echo("sprit 0 set n 1; resetswap; set n 2; stop quote after;");
  stop_state = 0;
  // (The interruption's own message goes out while the body runs silently.)
  EXPECT_FALSE(contains(printed, "Finished swapping")) << printed;
  EXPECT_FALSE(contains(printed, "after")) << printed;
  EXPECT_EQ(stored(0), given);
  EXPECT_EQ(cell(0), 1);
  // No iteration is left: resetswap is refused again, a new cycle runs.
  EXPECT_TRUE(contains(run_without_echo("resetswap;"), "resetswap valid only within sprit or tbrit"));
  EXPECT_TRUE(contains(run_without_echo("sprit 0 set n 'n' + 1; stop"), "Finished swapping (10 swappings done)"));
}

}  // namespace

namespace {

// The least cost of a continuous character with every internal node given
// a value among the ends of the terminals' ranges (linear parsimony has an
// optimum there), optionally with one node held at one value.
int brute_continuous_least(const int* tree, int c, int held_node = -1, int held_value = 0) {
  const int n = tree[ntax];
  std::set<int> grid_set;
  for (int t = 0; t < ntax; ++t)
    if (tree[t] != 0 && cont_known(get_cell(t, c))) {
      grid_set.insert(static_cast<int>(cont_low(get_cell(t, c))));
      grid_set.insert(static_cast<int>(cont_high(get_cell(t, c))));
    }
  if (held_node >= 0) grid_set.insert(held_value);
  const std::vector<int> grid(grid_set.begin(), grid_set.end());
  std::vector<int> value(static_cast<size_t>(n), 0);
  int least = 1 << 30;
  std::function<void(int)> assign = [&](int v) {
    if (v == n) {
      // Each terminal at the point of its range nearest its parent's value
      // (a missing one at its parent's value).
      int cost = 0;
      for (int x = 0; x < n; ++x) {
        if (x == ntax || (x < ntax && tree[x] == 0)) continue;
        const int above = value[static_cast<size_t>(tree[x])];
        if (x < ntax) {
          const uint32_t cell = get_cell(x, c);
          if (!cont_known(cell)) continue;
          const int lo = static_cast<int>(cont_low(cell)), hi = static_cast<int>(cont_high(cell));
          cost += above < lo ? lo - above : above > hi ? above - hi : 0;
        } else {
          cost += std::abs(value[static_cast<size_t>(x)] - above);
        }
      }
      least = std::min(least, cost);
      return;
    }
    if (v == held_node) {
      value[static_cast<size_t>(v)] = held_value;
      assign(v + 1);
      return;
    }
    for (int g : grid) {
      value[static_cast<size_t>(v)] = g;
      assign(v + 1);
    }
  };
  assign(ntax);
  return least;
}

TEST_F(MacroIterators, ContinuousReconstructionsHaveTheLeastCost) {
  run_without_echo(
      "nstates 32; xread 2 6\n&[cont]\na 1.0 0.5\nb 1.5 ?\nc 3.0 0.5\nd 3.5-4.0 2.0\ne 2.0 1.0\nf 0.2 4.5\n;\n"
      "tread (a (b (c (d (e f))))) * (a ((b c) (d e f)));");
  ASSERT_EQ(ntrees, 2);
  for (int t = 0; t < 2; ++t) {
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE("tree " + std::to_string(t) + " char " + std::to_string(c));
      const int* tree = tree_buffer[t];
      ContinuousReconstructions recons(tree, c, 100000);
      const int least = recons.compute();
      EXPECT_EQ(least, brute_continuous_least(tree, c));
      int visits = 0;
      recons.enumerate([&](const std::vector<int>& values) {
        ++visits;
        int cost = 0;
        for (int x = 0; x < tree[ntax]; ++x) {
          if (x == ntax || (x < ntax && tree[x] == 0)) continue;
          cost += std::abs(values[static_cast<size_t>(x)] - values[static_cast<size_t>(tree[x])]);
          if (x < ntax && cont_known(get_cell(x, c))) {
            EXPECT_GE(values[static_cast<size_t>(x)], static_cast<int>(cont_low(get_cell(x, c))));
            EXPECT_LE(values[static_cast<size_t>(x)], static_cast<int>(cont_high(get_cell(x, c))));
          }
        }
        EXPECT_EQ(cost, least);
        return true;
      });
      EXPECT_GE(visits, 1);
      // The range of each internal node: the values it takes in some
      // reconstruction of the least cost, and no others.
      for (int v = ntax; v < tree[ntax]; ++v) {
        const int lo = recons.low(v), hi = recons.high(v);
        EXPECT_EQ(brute_continuous_least(tree, c, v, lo), least) << "node " << v;
        EXPECT_EQ(brute_continuous_least(tree, c, v, hi), least) << "node " << v;
        if (lo > 0) {
          EXPECT_GT(brute_continuous_least(tree, c, v, lo - 1), least) << "node " << v;
        }
        EXPECT_GT(brute_continuous_least(tree, c, v, hi + 1), least) << "node " << v;
        ContinuousReconstructions held(tree, c, 100000);
        held.force(v, hi + 700);
        EXPECT_EQ(held.compute(), brute_continuous_least(tree, c, v, hi + 700)) << "node " << v;
      }
      for (int draw = 0; draw < 4; ++draw) {
        const std::vector<int> values = recons.random_resolution();
        int cost = 0;
        for (int x = 0; x < tree[ntax]; ++x)
          if (x != ntax && (x >= ntax || tree[x] != 0))
            cost += std::abs(values[static_cast<size_t>(x)] - values[static_cast<size_t>(tree[x])]);
        EXPECT_EQ(cost, least);
      }
    }
  }
  run_without_echo("nstates 16;");
}

}  // namespace

namespace {

TEST_F(MacroIterators, BranchAndBoundMakesEveryTreeOnce) {
  run_without_echo("xread 1 5 a 0 b 0 c 0 d 1 e 1; hold 40; bandb copytree 0; stop");
  // Slot 0 ends with the bush; the copies are the 3 trees of four taxa and
  // the 15 of five, each binary and each once.
  ASSERT_EQ(ntrees, 19);
  std::set<Clades> four, five;
  for (int t = 1; t < ntrees; ++t) {
    const int* tree = tree_buffer[t];
    int present = 0;
    for (int x = 0; x < ntax; ++x) present += tree[x] != 0;
    const Clades shape = shape_of_vector(tree);
    EXPECT_EQ(static_cast<int>(shape.size()), present - 1) << t;  // binary
    EXPECT_EQ(tree[outgroup], ntax) << t;                          // the outgroup on the root
    (present == 4 ? four : five).insert(shape);
  }
  EXPECT_EQ(four.size(), 3u);
  EXPECT_EQ(five.size(), 15u);
  EXPECT_EQ(tree_buffer[0][ntax], ntax + 1);  // the bush
  run_without_echo("keep 0; hold 100;");
}

}  // namespace
