// Implicit enumeration: on random matrices its score and its set of trees
// equal those of all binary trees (`alltrees`) filtered to the shortest,
// scored by the character scorer; the trees of "!" (no two-branch check)
// are the same; bad options and an Esc leave the trees in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "platform/platform.h"
#include "search/mult.h"
#include "search/ienum.h"
#include "test_fixtures.h"
#include "trees/constraints.h"

namespace {

// A tree as the set of its groups that leave out taxon 0 (the rooting of the
// stored trees does not matter then).
using CladeSet = std::set<uint32_t>;

CladeSet clades_of(const int* tree) {
  std::vector<uint32_t> clade(static_cast<size_t>(tree[ntax]), 0);
  for (int t = 0; t < ntax; ++t)
    for (int v = t; v != ntax; v = tree[v]) clade[static_cast<size_t>(tree[v])] |= 1u << t;
  CladeSet set;
  const uint32_t all = (1u << ntax) - 1;
  for (uint32_t c : clade) {
    if (c & 1u) c = all & ~c;
    if (c != 0 && (c & (c - 1)) != 0) set.insert(c);
  }
  return set;
}

struct Found {
  double score = -1.0;
  std::set<CladeSet> trees;
};

// The buffer's shortest trees by the character scorer, and with a margin
// every tree within it of the shortest.
Found shortest_in_buffer(double margin = 0.0) {
  prepare_optimization();
  Found f;
  std::vector<double> scores;
  for (int t = 0; t < ntrees; ++t) {
    scores.push_back(score_tree_by_chars(tree_buffer[t]));
    if (f.score < 0 || scores.back() < f.score) f.score = scores.back();
  }
  for (int t = 0; t < ntrees; ++t)
    if (scores[static_cast<size_t>(t)] <= f.score + margin) f.trees.insert(clades_of(tree_buffer[t]));
  return f;
}

std::string random_matrix(std::mt19937& rng, int n, int chars, int states) {
  std::string text = "xread " + std::to_string(chars) + " " + std::to_string(n) + "\n";
  for (int t = 0; t < n; ++t) {
    text += 't';
    text += std::to_string(t);
    text += ' ';
    for (int k = 0; k < chars; ++k) text += static_cast<char>('0' + rng() % states);
    text += "\n";
  }
  return text + ";\n";
}

class ImplicitEnumeration : public ::testing::Test {
 protected:
  void SetUp() override {
    default_search_settings();
    kimp_on = 0;
  }
  void TearDown() override {
    run_without_echo("constrain -; force ]; kimp -; collapse 3; hold 100;");
    report_on = 1;
    stop_state = 0;
  }
};

TEST_F(ImplicitEnumeration, FindsExactlyTheShortestOfAllTrees) {
  for (int seed = 1; seed <= 13; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    const int n = seed == 13 ? 10 : 6 + seed % 4;
    const int states = seed % 3 == 0 ? 4 : 2;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(n) + " taxa");
    run_without_echo("mxram 300; report-; " + random_matrix(rng, n, 10, states) +
                     "collapse none; hold " + std::to_string(n == 10 ? 2100000 : 140000) + "; alltrees;");
    ASSERT_GT(ntrees, 0);
    const Found all = shortest_in_buffer();
    for (const char* options : {"", "!", "-"}) {
      const std::string out = run_without_echo(std::string("ienum ") + options + ";");
      const Found enumerated = shortest_in_buffer();
      EXPECT_EQ(enumerated.score, all.score) << options << out;
      EXPECT_EQ(static_cast<size_t>(ntrees), enumerated.trees.size()) << options << out;
      EXPECT_EQ(enumerated.trees, all.trees) << options << out;
      const std::string report = "Implicit enumeration, " + std::to_string(all.trees.size()) +
                                 " trees found, score " + std::to_string(static_cast<int>(all.score)) + ".";
      EXPECT_NE(out.find(report), std::string::npos) << out;
    }
  }
}

// Cells of up to four states with missing entries and polymorphisms, half
// of the characters additive, states seen once among them: the
// minimum-steps bound must not lose a tree, and it must prune.
TEST_F(ImplicitEnumeration, MinimumStepsBoundKeepsEveryShortestTree) {
  uint64_t priced_with = 0, priced_without = 0;
  for (int seed = 81; seed <= 90; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    const int n = 7 + seed % 3, chars = 12;
    std::string text = "xread " + std::to_string(chars) + " " + std::to_string(n) + "\n";
    for (int t = 0; t < n; ++t) {
      text += 't';
      text += std::to_string(t);
      text += ' ';
      for (int k = 0; k < chars; ++k) {
        const unsigned roll = rng() % 20;
        if (roll == 0) text += "?";
        else if (roll == 1 && seed % 2) {
          const char low = static_cast<char>('0' + rng() % 2), high = static_cast<char>('2' + rng() % 2);
          text += '[';
          text += low;
          text += high;
          text += ']';
        }
        else text += static_cast<char>('0' + (roll < 12 ? rng() % 2 : rng() % 4));
      }
      text += "\n";
    }
    text += ";\nccode + 0 2 4 6 8 10;\n";
    SCOPED_TRACE("seed " + std::to_string(seed));
    run_without_echo("mxram 300; report-; " + text + "collapse none; hold 140000; alltrees;");
    ASSERT_GT(ntrees, 0);
    const Found all = shortest_in_buffer();
    for (const char* options : {"", "-"}) {
      const std::string out = run_without_echo(std::string("ienum ") + options + ";");
      (*options ? priced_without : priced_with) += ienum_places_priced;
      const Found enumerated = shortest_in_buffer();
      EXPECT_EQ(enumerated.score, all.score) << options << out;
      EXPECT_EQ(static_cast<size_t>(ntrees), enumerated.trees.size()) << options << out;
      EXPECT_EQ(enumerated.trees, all.trees) << options << out;
    }
  }
  EXPECT_LT(priced_with, priced_without);
}

TEST_F(ImplicitEnumeration, KeepsEveryTreeWithinTheSuboptimalMargin) {
  for (int seed = 21; seed <= 24; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));
    run_without_echo("report-; " + random_matrix(rng, 7, 8, 2) + "collapse none; hold 20000; alltrees;");
    const Found all = shortest_in_buffer(1.0);
    const std::string out = run_without_echo("subopt 1; ienum; subopt 0;");
    const Found enumerated = shortest_in_buffer(1.0);
    EXPECT_EQ(enumerated.score, all.score) << out;
    EXPECT_EQ(enumerated.trees, all.trees) << out;
    EXPECT_EQ(static_cast<size_t>(ntrees), all.trees.size()) << out;
    const std::string score = std::to_string(static_cast<int>(all.score));
    EXPECT_NE(out.find(" trees found, score " + score + "-" + std::to_string(static_cast<int>(all.score) + 1) + "."),
              std::string::npos)
        << out;
  }
}

// Under implied weights the margin takes in the trees whose fit is the
// best plus the margin, whichever order their fractions were summed in:
// of the eight trees of fit 1.8 (the best 1.4, the margin 0.4) two are a
// last bit above the sum, and a better tree found later lowered the bound
// under them.
TEST_F(ImplicitEnumeration, UnderImpliedWeightsKeepsTheTreesAtTheMargin) {
  run_without_echo(
      "mxram 200; report-; kimp = 3; xread 10 8\n"
      "t0 110?0?1000\nt1 ?100?1?001\nt2 000?1011?0\nt3 ??0?100110\nt4 0010110001\n"
      "t5 101?101001\nt6 000000100?\nt7 1000100111\n;\n"
      "ccode + 0 2 4 5 7 8 9; ccode /3 5 6; collapse none; hold 20000; alltrees;");
  ASSERT_GT(ntrees, 0);
  const Found all = shortest_in_buffer(0.4 + 1e-6);
  ASSERT_EQ(all.trees.size(), 21u);
  const std::string out = run_without_echo("subopt 0.4; ienum; subopt 0;");
  const Found enumerated = shortest_in_buffer(0.4 + 1e-6);
  EXPECT_EQ(enumerated.trees, all.trees) << out;
  EXPECT_EQ(ntrees, 21) << out;
}

// A step matrix with asymmetric costs where the two observed states are 4
// apart both ways, but an unobserved state reaches each of them for 1: the
// search data took the character for one of uniform cost 4 and scored every
// tree 8 (the best is 4, an ancestor in the unobserved state).
TEST_F(ImplicitEnumeration, AsymmetricCostsThroughAnUnobservedState) {
  run_without_echo(
      "mxram 100; report-; xread 1 4\nt0 ?\nt1 2\nt2 2\nt3 1\n;\n"
      "smatrix =0 (m) 0>1 1 1>0 3 0>2 1 2>0 4 1>2 4 2>1 4; smatrix +m 0; ccode ( 0; ccode /2 0;"
      "collapse none; hold 100; alltrees;");
  const Found all = shortest_in_buffer();
  ASSERT_EQ(all.score, 4.0);
  ASSERT_EQ(all.trees.size(), 1u);
  const std::string out = run_without_echo("ienum;");
  EXPECT_NE(out.find("Implicit enumeration, 1 trees found, score 4."), std::string::npos) << out;
  EXPECT_EQ(shortest_in_buffer().trees, all.trees) << out;
  const std::string searched = run_without_echo("mult 2;");
  EXPECT_NE(searched.find("Best score (TBR): 4."), std::string::npos) << searched;
}

// Sankoff characters whose estimated minimum (a tree of states grown and
// improved, holding every state of the cells) came to their maximum: the
// search data counted them as constant steps on every tree, while shorter
// trees exist. One of 15 states whose polymorphic terminal [7E] holds its
// only 7 (6 steps counted, trees of 5), and a monomorphic one of 9 states
// with asymmetric costs (18 counted under weight 3, trees of 15).
TEST_F(ImplicitEnumeration, SankoffCharactersWithAnEstimatedMinimumAreScored) {
  const struct {
    const char* cells;
    const char* costs;
    const char* weight;
  } cases[] = {
      {"xread 1 6\nt0 ?\nt1 [7E]\nt2 3\nt3 C\nt4 6\nt5 8\n;\n",
       "0/1 2 0/2 4 0/3 2 0/4 3 0/5 2 0/6 3 0/7 4 0/8 4 0/9 2 0/A 4 0/B 2 0/C 3 0/D 3 0/E 4 0/F 4 1/2 3 1/3 "
       "2 1/4 1 1/5 2 1/6 4 1/7 3 1/8 4 1/9 1 1/A 2 1/B 2 1/C 1 1/D 4 1/E 1 1/F 4 2/3 1 2/4 2 2/5 2 2/6 3 "
       "2/7 2 2/8 4 2/9 3 2/A 2 2/B 4 2/C 4 2/D 4 2/E 4 2/F 4 3/4 3 3/5 3 3/6 4 3/7 2 3/8 1 3/9 1 3/A 1 3/B "
       "2 3/C 3 3/D 4 3/E 4 3/F 2 4/5 3 4/6 4 4/7 3 4/8 1 4/9 3 4/A 1 4/B 3 4/C 1 4/D 2 4/E 2 4/F 3 5/6 2 "
       "5/7 3 5/8 4 5/9 2 5/A 3 5/B 1 5/C 4 5/D 4 5/E 2 5/F 3 6/7 1 6/8 1 6/9 2 6/A 2 6/B 1 6/C 2 6/D 2 6/E "
       "2 6/F 1 7/8 3 7/9 4 7/A 1 7/B 4 7/C 3 7/D 1 7/E 1 7/F 2 8/9 3 8/A 2 8/B 1 8/C 2 8/D 4 8/E 4 8/F 4 "
       "9/A 2 9/B 4 9/C 4 9/D 1 9/E 3 9/F 4 A/B 1 A/C 3 A/D 4 A/E 2 A/F 3 B/C 2 B/D 3 B/E 3 B/F 3 C/D 2 C/E "
       "4 C/F 1 D/E 2 D/F 2 E/F 4 ",
       "1"},
      {"xread 1 5\nt0 8\nt1 8\nt2 6\nt3 4\nt4 3\n;\n",
       "0>1 4 1>0 3 0>2 3 2>0 3 0>3 1 3>0 4 0>4 2 4>0 2 0>5 2 5>0 3 0>6 3 6>0 3 0>7 4 7>0 3 0>8 2 8>0 2 0>9 "
       "4 9>0 3 0>A 4 A>0 4 0>B 1 B>0 1 0>C 2 C>0 2 1>2 2 2>1 1 1>3 2 3>1 4 1>4 3 4>1 1 1>5 1 5>1 1 1>6 1 "
       "6>1 1 1>7 4 7>1 1 1>8 4 8>1 3 1>9 1 9>1 2 1>A 3 A>1 2 1>B 4 B>1 2 1>C 2 C>1 2 2>3 4 3>2 1 2>4 1 4>2 "
       "3 2>5 3 5>2 4 2>6 1 6>2 2 2>7 3 7>2 2 2>8 3 8>2 1 2>9 1 9>2 4 2>A 3 A>2 4 2>B 4 B>2 2 2>C 2 C>2 3 "
       "3>4 2 4>3 2 3>5 3 5>3 2 3>6 3 6>3 4 3>7 2 7>3 1 3>8 2 8>3 4 3>9 3 9>3 2 3>A 1 A>3 2 3>B 1 B>3 4 3>C "
       "3 C>3 2 4>5 3 5>4 4 4>6 2 6>4 4 4>7 3 7>4 3 4>8 4 8>4 2 4>9 1 9>4 1 4>A 4 A>4 3 4>B 3 B>4 4 4>C 1 "
       "C>4 2 5>6 4 6>5 4 5>7 3 7>5 2 5>8 4 8>5 3 5>9 4 9>5 3 5>A 1 A>5 1 5>B 4 B>5 4 5>C 1 C>5 2 6>7 3 7>6 "
       "2 6>8 3 8>6 2 6>9 4 9>6 3 6>A 1 A>6 4 6>B 4 B>6 1 6>C 4 C>6 1 7>8 3 8>7 1 7>9 3 9>7 4 7>A 1 A>7 3 "
       "7>B 1 B>7 2 7>C 4 C>7 3 8>9 3 9>8 3 8>A 3 A>8 1 8>B 2 B>8 2 8>C 2 C>8 4 9>A 2 A>9 4 9>B 2 B>9 2 9>C "
       "3 C>9 2 A>B 4 B>A 1 A>C 2 C>A 4 B>C 3 C>B 2 ",
       "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cells);
    const std::string setup = run_without_echo(std::string("mxram 100; report-; ") + c.cells + "smatrix =0 (m) " +
                                               c.costs + "; smatrix +m 0; ccode ( 0; ccode /" + c.weight +
                                               " 0; collapse none; hold 200; alltrees;");
    const Found all = shortest_in_buffer();
    ASSERT_GT(all.score, 0.0) << setup;
    const std::string out = run_without_echo("ienum;");
    EXPECT_NE(out.find("trees found, score " + std::to_string(static_cast<int>(all.score)) + "."), std::string::npos)
        << out;
    EXPECT_EQ(shortest_in_buffer().trees, all.trees) << out;
  }
}

TEST_F(ImplicitEnumeration, FourTaxaAndAFullBuffer) {
  // Four taxa: only the last level; the three trees tie when nothing varies.
  std::string out = run_without_echo("report-; xread 2 4 a 00 b 00 c 00 d 00; collapse none; ienum;");
  EXPECT_NE(out.find("Implicit enumeration, 3 trees found, score 0."), std::string::npos) << out;
  // More optimal trees than the buffer holds: the first ones, and overflow.
  out = run_without_echo("hold 2; ienum;");
  EXPECT_EQ(ntrees, 2);
  EXPECT_NE(out.find("Implicit enumeration, 2 trees found, score 0 (overflow)."), std::string::npos) << out;
}

TEST_F(ImplicitEnumeration, BadOptionAndEscKeepTheTrees) {
  run_without_echo("report-; proc " + data_path("vinther2008.qor") + "; hold 20; mult=rep 2 hold 3;");
  const int before = ntrees;
  ASSERT_GE(before, 1);
  std::string out = run_without_echo("ienum x;");
  EXPECT_NE(out.find("Wrong argument: x"), std::string::npos) << out;
  EXPECT_EQ(ntrees, before);
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  out = run_without_echo("ienum;");
  EXPECT_NE(out.find("NOTE: implicit enumeration completed only 0% of total work...\n"), std::string::npos) << out;
  EXPECT_EQ(ntrees, before);
}

// With many taxa and few characters the bound keeps the enumeration below
// the levels of its progress points for hours: the time-out is still
// noticed (it once was not, for minutes on end), and the report of the
// trees found so far ends its line.
TEST_F(ImplicitEnumeration, TimeOutStopsAnEnumerationOfManyTaxa) {
  std::mt19937 rng(43);
  run_without_echo(random_matrix(rng, 43, 6, 2) + "timeout 0:00:01;");
  const std::string out = run_without_echo("ienum;");
  run_without_echo("timeout 0;");
  EXPECT_EQ(timeout, 0u);
  EXPECT_NE(out.find("Interrupting search (time is out!)"), std::string::npos) << out;
  EXPECT_NE(out.find("NOTE: implicit enumeration completed only"), std::string::npos) << out;
  // The count of the trees found so far ends its line.
  const size_t counts = out.find("Implicit enumeration, ");
  ASSERT_NE(counts, std::string::npos) << out;
  EXPECT_NE(out.find('\n', counts), std::string::npos) << out;
}

TEST_F(ImplicitEnumeration, VintherShortestTrees) {
  run_without_echo("report-; proc " + data_path("vinther2008.qor") + "; collapse none; hold 10000;");
  const std::string out = run_without_echo("ienum;");
  EXPECT_NE(out.find("trees found, score 74."), std::string::npos) << out;
  ASSERT_GT(ntrees, 0);
  const Found f = shortest_in_buffer();
  EXPECT_EQ(f.score, 74.0);
  EXPECT_EQ(f.trees.size(), static_cast<size_t>(ntrees));
}

// The shortest trees of the buffer (all binary trees) among those that
// hold the defined constraints, by the constraint check of the tree module.
Found shortest_holding_constraints() {
  prepare_optimization();
  Found f;
  std::vector<double> scores(static_cast<size_t>(ntrees), -1.0);
  for (int t = 0; t < ntrees; ++t) {
    if (!check_tree_constraints(tree_buffer[t])) continue;
    const double s = score_tree_by_chars(tree_buffer[t]);
    scores[static_cast<size_t>(t)] = s;
    if (f.score < 0 || s < f.score) f.score = s;
  }
  for (int t = 0; t < ntrees; ++t)
    if (scores[static_cast<size_t>(t)] >= 0 && scores[static_cast<size_t>(t)] == f.score)
      f.trees.insert(clades_of(tree_buffer[t]));
  return f;
}

std::string taxa_text(std::mt19937& rng, int n) {
  for (;;) {
    std::string text;
    int in = 0;
    for (int t = 1; t < n; ++t)
      if (rng() % 3 == 0) {
        text += " t" + std::to_string(t);
        ++in;
      }
    if (in >= 2 && n - in >= 3) return text;
  }
}

TEST_F(ImplicitEnumeration, UnderConstraintsFindsTheShortestTreesThatHoldThem) {
  int binding = 0;  // cases where the constraints exclude every shortest tree
  for (int seed = 31; seed <= 46; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    const int n = 6 + seed % 3;
    const int kind = seed % 4;
    std::string force;
    if (kind == 0) force = "force + [" + taxa_text(rng, n) + " ];";
    if (kind == 1) force = "force - [" + taxa_text(rng, n) + " ];";
    if (kind == 2) force = "force + [" + taxa_text(rng, n) + " ] - [" + taxa_text(rng, n) + " ];";
    if (kind == 3) {
      // A constraint tree of all taxa.
      force = "force = (t0 (t1 t2) ((t3 t4) t5";
      for (int t = 6; t < n; ++t) force += " t" + std::to_string(t);
      force += "));";
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + force);
    run_without_echo("mxram 100; report-; " + random_matrix(rng, n, 10, 2) + force +
                     "collapse none; hold 20000; alltrees;");
    ASSERT_GT(ntrees, 0);
    double shortest = -1.0;
    prepare_optimization();
    for (int t = 0; t < ntrees; ++t) {
      const double s = score_tree_by_chars(tree_buffer[t]);
      if (shortest < 0 || s < shortest) shortest = s;
    }
    const Found all = shortest_holding_constraints();
    ASSERT_GE(all.score, 0.0);
    binding += all.score > shortest;
    for (const char* options : {"", "!"}) {
      const std::string out = run_without_echo(std::string("constrain =; ienum ") + options + "; constrain -;");
      const Found enumerated = shortest_in_buffer();
      EXPECT_EQ(enumerated.score, all.score) << options << out;
      EXPECT_EQ(static_cast<size_t>(ntrees), enumerated.trees.size()) << options << out;
      EXPECT_EQ(enumerated.trees, all.trees) << options << out;
      const std::string report = "Implicit enumeration, " + std::to_string(all.trees.size()) +
                                 " trees found, score " + std::to_string(static_cast<int>(all.score)) + ".";
      EXPECT_NE(out.find(report), std::string::npos) << out;
    }
  }
  EXPECT_GE(binding, 3);
}

// Additive characters of three and four states (one distortion per
// threshold) and weights, where the best trees sum their fractions in other
// orders: two trees of fit 1.55, of which the later found must not empty
// the buffer of the earlier one as a better tree; and seven of fit
// 7.66885, of which one is a last bit above the others and must be kept
// with them.
const struct {
  const char* concavity;
  const char* matrix;
} weighted_additive_cases[] = {
    {"3",
     "xread 9 7\n"
     "t0 1?3200013\nt1 002222333\nt2 223303311\nt3 3?120??20\n"
     "t4 233113120\nt5 212013231\nt6 12000?101\n;\n"
     "ccode + 3 4 5 6 7; ccode /3 1; ccode ] 1 2 3; ccode /2 5 8;\n"},
    {"0.7",
     "xread 9 7\n"
     "t0 330311302\nt1 231?3??21\nt2 320311131\nt3 013221301\n"
     "t4 102202?31\nt5 222??0313\nt6 331202012\n;\n"
     "ccode + 0 1 3 4 5 7 8; ccode /2 3 4 7; ccode /3 6; ccode ] 6;\n"},
    {"1",
     "xread 8 8\n"
     "t0 2201021?\nt1 2020121?\nt2 001?222?\nt3 12201022\nt4 01111000\n"
     "t5 20?21101\nt6 02012111\nt7 10201002\n;\n"
     "ccode + 3 4 6; ccode /3 6;\n"},
};

TEST_F(ImplicitEnumeration, UnderImpliedWeightsFindsTheBestFittingTrees) {
  int samples = 0;
  for (int seed = 51; seed <= 63; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    const bool fixed = seed > 60;
    const int n = seed == 63 ? 8 : fixed ? 7 : 6 + seed % 4;
    const int states = seed % 3 == 0 ? 3 : 2;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(n) + " taxa");
    const std::string matrix = fixed ? weighted_additive_cases[seed - 61].matrix : random_matrix(rng, n, 12, states);
    const std::string concavity = fixed ? weighted_additive_cases[seed - 61].concavity : std::to_string(2 + seed % 3);
    run_without_echo("mxram 200; report-; kimp = " + concavity + "; " + matrix +
                     "collapse none; hold 140000; alltrees;");
    ASSERT_GT(ntrees, 0);
    ASSERT_TRUE(kimp_on);
    // Fits are fractions: trees within 1e-6 of the best tie.
    prepare_optimization();
    std::vector<double> fits;
    double best = -1.0;
    for (int t = 0; t < ntrees; ++t) {
      fits.push_back(score_tree_by_chars(tree_buffer[t]));
      if (best < 0 || fits.back() < best) best = fits.back();
    }
    std::set<CladeSet> optimal;
    for (int t = 0; t < ntrees; ++t)
      if (fits[static_cast<size_t>(t)] <= best + 1e-6) optimal.insert(clades_of(tree_buffer[t]));
    const std::string out = run_without_echo("ienum;");
    ASSERT_GT(ntrees, 0) << out;
    prepare_optimization();
    std::set<CladeSet> found;
    for (int t = 0; t < ntrees; ++t) {
      EXPECT_NEAR(score_tree_by_chars(tree_buffer[t]), best, 1e-6) << out;
      found.insert(clades_of(tree_buffer[t]));
    }
    EXPECT_EQ(found.size(), static_cast<size_t>(ntrees)) << out;
    EXPECT_EQ(found, optimal) << out;
    EXPECT_NE(out.find("Implicit enumeration, " + std::to_string(optimal.size()) + " trees found, score "),
              std::string::npos)
        << out;
    // Swapping every best tree finds no other and stores none twice (a tree
    // met again, priced a last bit cheaper, was taken for a new one).
    const std::string swapped = run_without_echo("bbreak;");
    std::set<CladeSet> after;
    for (int t = 0; t < ntrees; ++t) after.insert(clades_of(tree_buffer[t]));
    EXPECT_EQ(static_cast<size_t>(ntrees), optimal.size()) << swapped;
    EXPECT_EQ(after, optimal) << swapped;
    run_without_echo("ienum;");
    // A sample of two sees every optimal tree, and keeps only such trees.
    if (optimal.size() > 2) {
      ++samples;
      const std::string sampled = run_without_echo("hold 2; rseed 3; ienum &; hold 140000;");
      EXPECT_NE(sampled.find("(sampled from " + std::to_string(optimal.size()) + " trees)."), std::string::npos)
          << sampled;
      ASSERT_EQ(ntrees, 2) << sampled;
      for (int t = 0; t < ntrees; ++t) EXPECT_TRUE(optimal.count(clades_of(tree_buffer[t]))) << sampled;
    }
  }
  EXPECT_GE(samples, 2);
}

// Continuous characters: one that every tree scores alike (its steps are
// constant, outside the search data) beside discrete ones, and informative
// ones with ranges and missing cells whose three shortest trees sum their
// thousandths in other orders. Every shortest tree is found (none and one
// were, before), and the score is told with its fraction.
TEST_F(ImplicitEnumeration, WithContinuousCharactersFindsEveryShortestTree) {
  const struct {
    const char* matrix;
    const char* score;
  } cases[] = {
      {"nstates cont; xread 3 6\n&[cont]\nt0 ?\nt1 29\nt2 36.405\nt3 ?\nt4 28.2\nt5 ?\n"
       "&[num]\nt0 02\nt1 12\nt2 11\nt3 10\nt4 02\nt5 20\n;\nccode /3 0;\n",
       "28.615"},
      {"nstates cont; xread 5 8\n&[cont]\nt0 0.051-0.221 ?\nt1 0.8 21.2\nt2 0.44 14.846\nt3 1.5 15.2\n"
       "t4 1.566-2.245 3\nt5 1.587-2.095 ?\nt6 0 15.585-25.904\nt7 3.498 26.3\n"
       "&[num]\nt0 221\nt1 221\nt2 102\nt3 210\nt4 211\nt5 200\nt6 120\nt7 010\n;\nccode ] 3;\n",
       "33.882"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.score);
    run_without_echo(std::string("mxram 200; report-; ") + c.matrix + "collapse none; hold 20000; alltrees;");
    ASSERT_GT(ntrees, 0);
    // Thousandths: trees within a millionth of the shortest tie.
    const Found all = shortest_in_buffer(1e-6);
    const std::string out = run_without_echo("ienum;");
    EXPECT_NE(out.find("Implicit enumeration, " + std::to_string(all.trees.size()) + " trees found, score " +
                       c.score + "."),
              std::string::npos)
        << out;
    const Found enumerated = shortest_in_buffer(1e-6);
    EXPECT_EQ(enumerated.trees, all.trees) << out;
    EXPECT_EQ(static_cast<size_t>(ntrees), all.trees.size()) << out;
    EXPECT_NEAR(enumerated.score, std::stod(c.score), 1e-9) << out;
    // The searches tell the same score, fraction and all.
    const std::string searched = run_without_echo("mult 2;");
    EXPECT_NE(searched.find(std::string("Best score (TBR): ") + c.score + "."), std::string::npos) << searched;
  }
  run_without_echo("nstates 32;");
}

// Every stored tree as its clade set, in slot order.
std::vector<CladeSet> buffer_trees() {
  std::vector<CladeSet> trees;
  for (int t = 0; t < ntrees; ++t) trees.push_back(clades_of(tree_buffer[t]));
  return trees;
}

TEST_F(ImplicitEnumeration, SamplingKeepsMaxtreesDistinctOptimalTrees) {
  // Nothing informative: all 105 trees of six taxa are optimal.
  const std::string data = "report-; xread 3 6 a 000 b 000 c 000 d 000 e 000 f 001; collapse none; hold 7;";
  run_without_echo(data);
  std::string out = run_without_echo("rseed 5; ienum &;");
  EXPECT_NE(out.find("Implicit enumeration, 7 trees found, score 1 (sampled from 105 trees)."), std::string::npos)
      << out;
  ASSERT_EQ(ntrees, 7);
  const std::vector<CladeSet> first = buffer_trees();
  EXPECT_EQ(std::set<CladeSet>(first.begin(), first.end()).size(), 7u);
  prepare_optimization();
  for (int t = 0; t < ntrees; ++t) EXPECT_EQ(score_tree_by_chars(tree_buffer[t]), 1.0);
  // The same seed gives the same sample; another seed another one.
  run_without_echo("rseed 5; ienum &;");
  EXPECT_EQ(buffer_trees(), first);
  run_without_echo("rseed 6; ienum &;");
  EXPECT_NE(buffer_trees(), first);
  // Fewer optimal trees than the buffer holds: all of them, no sample.
  out = run_without_echo("hold 1000; rseed 5; ienum &;");
  EXPECT_NE(out.find("Implicit enumeration, 105 trees found, score 1."), std::string::npos) << out;
  // The sample needs optimal, uncollapsed trees.
  const int before = ntrees;
  out = run_without_echo("subopt 1; ienum &;");
  run_without_echo("subopt 0;");
  EXPECT_NE(out.find("A sample can be taken only for optimal trees (set suboptimal to 0)"), std::string::npos) << out;
  out = run_without_echo("collapse 3; ienum &;");
  run_without_echo("collapse none;");
  EXPECT_NE(out.find("A sample can be taken only for uncollapsed trees (set collapse to \"none\")"),
            std::string::npos)
      << out;
  EXPECT_EQ(ntrees, before);
}

TEST_F(ImplicitEnumeration, SamplingReachesEveryOptimalTree) {
  // A matrix with many optimal trees among others: every sample holds only
  // optimal trees, and over many seeds every optimal tree turns up.
  std::mt19937 rng(71);
  run_without_echo("report-; " + random_matrix(rng, 7, 3, 2) + "collapse none; hold 20000; alltrees;");
  const Found all = shortest_in_buffer();
  ASSERT_GT(all.trees.size(), 40u);
  std::set<CladeSet> seen;
  for (int seed = 1; seed <= 150; ++seed) {
    const std::string out = run_without_echo("hold 10; rseed " + std::to_string(seed) + "; ienum &;");
    ASSERT_EQ(ntrees, 10) << out;
    const std::vector<CladeSet> trees = buffer_trees();
    ASSERT_EQ(std::set<CladeSet>(trees.begin(), trees.end()).size(), 10u) << out;
    for (const CladeSet& t : trees) {
      ASSERT_TRUE(all.trees.count(t)) << out;
      seen.insert(t);
    }
    ASSERT_NE(out.find("(sampled from " + std::to_string(all.trees.size()) + " trees)."), std::string::npos) << out;
  }
  EXPECT_EQ(seen, all.trees);
}

}  // namespace
