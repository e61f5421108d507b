// Individual implied weights of complexes on given trees, checked against
// an exhaustive computation: every assignment of combinations to the
// internal nodes is tried, each member's homoplasy counted from the member
// states along the branches, and the best sum of weighted fits kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/tree_vectors.h"
#include "links/complex_scoring.h"
#include "links/complexes.h"
#include "links/iiw_settings.h"
#include "links/individual_weights.h"
#include "iiw_test_support.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "weights/implied_weights.h"

namespace {

class IndividualWeights : public ::testing::Test {
 protected:
  void SetUp() override { init_interpreter(); }
  void TearDown() override {
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    reset_individual_weighting();
  }
};

// The member's state set in a cell, the inapplicable bit kept apart.
struct CellStates {
  bool missing, inapplicable;
  uint32_t states;
};
CellStates cell_states(int taxon, int c) {
  const uint32_t cell = get_cell(taxon, c);
  const uint32_t top = 1u << (8 * cell_width - 1);
  return {cell_is_missing(cell), (cell & top) != 0, cell & missing_test_mask & ~top};
}

int lowest_fitting(const ComplexRecord& rec, int taxon) {
  for (int i = 0; i < rec.ncombinations; ++i)
    if (combination_fits(rec, i, taxon)) return i;
  return -1;
}

// Sum of fits of one reconstruction of non-additive members (equal
// weights): every arrival of a state past the first of that state is one
// extra step; the root's state arrives once; a dependent appearing from
// inapplicable arrives in its state.
double reconstruction_score(const int* tree, const ComplexRecord& rec, const std::vector<int>& comb) {
  const int nodes = tree_node_count(tree);
  double total = 0.0;
  for (int m = 0; m < rec.nmembers; ++m) {
    const int c = rec.members[static_cast<size_t>(m)];
    std::vector<int> arrivals(32, 0);
    const int root_value = rec.value(comb[static_cast<size_t>(ntax)], m);
    if (root_value >= 0) ++arrivals[static_cast<size_t>(root_value)];
    for (int v = 0; v < nodes; ++v) {
      if (v == ntax || (v < ntax && tree[v] == 0)) continue;
      const int p = rec.value(comb[static_cast<size_t>(tree[v])], m);
      int x = -1;
      if (v >= ntax) {
        x = rec.value(comb[static_cast<size_t>(v)], m);
      } else {
        const CellStates s = cell_states(v, c);
        if (s.missing) {
          // A missing cell below an inapplicable parent: the member appears
          // when the taxon's combination makes it applicable.
          if (p >= 0 || rec.value(lowest_fitting(rec, v), m) < 0) continue;
          uint32_t pool = char_records[c].shared_states & missing_test_mask;
          if (!pool) pool = char_records[c].observed_states & missing_test_mask;
          x = std::countr_zero(pool);
        } else {
          const bool parent_in_cell = p < 0 ? s.inapplicable : ((s.states >> p) & 1u) != 0;
          if (parent_in_cell || s.states == 0) continue;
          x = std::countr_zero(s.states);
        }
      }
      if (x < 0 || x == p) continue;
      ++arrivals[static_cast<size_t>(x)];
    }
    int extra = 0;
    for (int a : arrivals) extra += std::max(0, a - 1);
    if (extra > 0) total += static_cast<double>(extra) / (kval + extra);
  }
  return total;
}

double exhaustive_score(const int* tree, const ComplexRecord& rec) {
  const int nodes = tree_node_count(tree);
  std::vector<int> comb(static_cast<size_t>(nodes), 0);
  for (int t = 0; t < ntax; ++t)
    if (tree[t] != 0) comb[static_cast<size_t>(t)] = lowest_fitting(rec, t);
  double best = 1e30;
  std::function<void(int)> assign = [&](int v) {
    if (v == nodes) {
      best = std::min(best, reconstruction_score(tree, rec, comb));
      return;
    }
    for (int i = 0; i < rec.ncombinations; ++i) {
      comb[static_cast<size_t>(v)] = i;
      assign(v + 1);
    }
  };
  assign(ntax);
  return best;
}

const char* const method_commands[] = {"wtlinks paths crawl;", "wtlinks enum;", "wtlinks nopaths crawl;", "wtlinks successive;", "wtlinks limenum;"};

TEST_F(IndividualWeights, EnumerationEqualsTheExhaustiveSumOfFitsAndHeuristicsNeverBeatIt) {
  const struct {
    const char* data;
    const char* links;
    const char* trees;
  } cases[] = {
      {"xread 3 6 a 000 b 011 c 1-- d 1-- e 011 f 010;", "xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;",
       "tread (a (c (d (b (e f)))))*(a (b (c (e (d f)))))*(a ((b c) (d (e f))))*(a (c (e (d (b f)))));"},
      {"xread 3 7 a 000 b 011 c 1-- d 001 e 1-- f 010 g 011;", "xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;",
       "tread (a (b (c (d (e (f g))))))*(a ((b e) (c (d (f g)))))*(a (c (e (b (d (f g))))));"},
      {"xread 4 6 a 0000 b 0110 c 1--1 d 1--0 e 0011 f 1--1;", "xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;",
       "tread (a (b (c (d (e f)))))*(a ((b e) (c (d f))))*(a (c (b (d (e f)))));"},
      {"xread 3 6 a 00- b 011 c 1-- d 1-- e 011 f 00-;", "xlinks 0:1 < 1 - > ; xlinks 1:0 < 2 - > ;",
       "tread (a (c (d (b (e f)))))*(a (b (c (e (d f)))))*(a (f (c (b (d e)))));"},
  };
  for (const auto& c : cases) {
    for (const char* method : method_commands) {
      discard_data();
      max_links = 0;
      const std::string out =
          run_without_echo(std::string("xlinks=5; ") + c.data + c.links + "kimp=3; kimp / 0 1 2; " + method + c.trees);
      ASSERT_GT(ntrees, 0) << out;
      ASSERT_TRUE(guarded_call([] { prepare_optimization(); })) << c.data;
      ASSERT_GT(ncomplexes, 0);
      for (int t = 0; t < ntrees; ++t) {
        const int* tree = tree_buffer[t];
        for (int k = 0; k < ncomplexes; ++k) {
          ComplexRecord& rec = complexes[static_cast<size_t>(k)];
          ASSERT_TRUE(rec.iiw) << c.data;
          const double expected = exhaustive_score(tree, rec);
          double score = -1.0;
          static const int* scored_tree;
          static int scored_complex;
          static double* result;
          scored_tree = tree;
          scored_complex = k;
          result = &score;
          ASSERT_TRUE(guarded_call([] { *result = score_complex_on_tree(scored_tree, scored_complex); })) << method;
          if (std::string(method) == "wtlinks enum;" || std::string(method) == "wtlinks paths crawl;") EXPECT_NEAR(score, expected, 1e-9) << c.data << " tree " << t;
          else EXPECT_GE(score, expected - 1e-9) << method << c.data << " tree " << t;
          // The members' fits add up to the score.
          double sum = 0.0;
          for (int m : rec.members) sum += char_records[m].weight * char_records[m].fit;
          EXPECT_NEAR(sum, score, 1e-9) << method << c.data << " tree " << t;
          // Scoring again gives the same score (the crawl reseeds).
          double again = -1.0;
          result = &again;
          ASSERT_TRUE(guarded_call([] { *result = score_complex_on_tree(scored_tree, scored_complex); }));
          EXPECT_EQ(again, score) << method;
        }
      }
    }
  }
}

TEST_F(IndividualWeights, CrawlingFindsTheBestSumWhereParsimonyHidesIt) {
  // On this tree the most parsimonious reconstructions of the complex
  // differ in how the homoplasy falls between the primary and its
  // dependents; crawling must reach the exhaustive optimum.
  discard_data();
  max_links = 0;
  run_without_echo(
      "xlinks=5; xread 3 8 a 000 b 011 c 1-- d 011 e 1-- f 011 g 000 h 1--; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;"
      "kimp=3; kimp / 0 1 2; wtlinks nopaths crawl; tread (a (b (c (d (e (f (g h)))))));");
  ASSERT_TRUE(guarded_call([] { prepare_optimization(); }));
  const double expected = exhaustive_score(tree_buffer[0], complexes[0]);
  static double score;
  ASSERT_TRUE(guarded_call([] { score = score_complex_on_tree(tree_buffer[0], 0); }));
  EXPECT_NEAR(score, expected, 1e-9);
}

TEST_F(IndividualWeights, LimitedEnumerationTriesTheCombinationsOfPolymorphicTerminals) {
  discard_data();
  max_links = 0;
  run_without_echo(
      "xlinks=5; xread 3 7 a 000 b 011 c 1-- d 0?? e 011 f 1-- g 0?0; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;"
      "kimp=3; kimp / 0 1 2; wtlinks limenum; tread (a (d (c (b (e (f g)))))) * (a (b (d (c (g (e f))))));");
  ASSERT_TRUE(guarded_call([] { prepare_optimization(); }));
  for (int t = 0; t < ntrees; ++t) {
    static int tree;
    static double score;
    tree = t;
    ASSERT_TRUE(guarded_call([] { score = score_complex_on_tree(tree_buffer[tree], 0); }));
    // Every reconstruction tried is a real one: never below the best.
    EXPECT_GE(score, exhaustive_score(tree_buffer[t], complexes[0]) - 1e-9) << t;
    EXPECT_LT(score, 1e10);
  }
}

TEST_F(IndividualWeights, RefusalsOfTheSetUp) {
  const struct {
    const char* commands;
    const char* message;
  } cases[] = {
      {"kimp / 0 1; tread (a (b (c (d e))));",
       "In nucleus 0, only 2 out of the 3\ncharacters are set for individual implied weighting"},
      {"kimp / 0 1 2; wtlinks enum; tread (a (b (c (d e))));", "the exhaustive enumeration can't deal with polymorphisms"},
      {"kimp / 0 1 2; wtlinks limenum; tread (a (b c d e));", "Only binary trees!!"},
  };
  for (const auto& c : cases) {
    discard_data();
    max_links = 0;
    const std::string out = run_without_echo(std::string("xlinks=5; xread 3 5 a 000 b 011 c 1-- d 0?? e 011;") +
                                             "xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ; kimp=3; " + c.commands + " score;");
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(ntrees, 1);
  }
}

// The swapper of individual weights keeps the trees it reaches instead of
// reporting its moves: the TBR collapse rule collapses as rule 3 does, the
// move counts and the Bremer supports by TBR are refused, and the trees in
// memory stay (temporary collapsing by TBR once left one of three).
TEST_F(IndividualWeights, SwapCollapsingAndMoveCountsLeaveTheBufferAlone) {
  const std::string data =
      "xlinks=4; xread 4 8 a 0111 b 0110 c 1--- d 1--- e 1--- f 1--- g 1--- h 1---; xlinks 0:1 < 1 - > ; "
      "xlinks 0:1 < 2 - > ; xlinks 0:1 < 3 - > ; kimp=3; kimp / 0 1 2 3; tread (a ((e d) (g (f (c (b h)))))) * "
      "(a (b (c (d (e (f (g h))))))) * (a (h (g (f (e (d (c b)))))));";
  discard_data();
  max_links = 0;
  const std::string rule3 = run_without_echo(data + "collapse 3; nelsen;");
  ASSERT_EQ(ntrees, 3) << rule3;
  const std::vector<std::vector<int>> read = stored_trees();
  const std::string tbr = run_without_echo("collapse tbr; nelsen;");
  EXPECT_TRUE(contains(tbr, rule3.substr(rule3.find("Strict consensus")))) << tbr;
  EXPECT_EQ(stored_trees(), read);
  EXPECT_TRUE(contains(run_without_echo("chkmoves;"),
                       "Sorry, TBR moves can't be counted under individual implied weights for characters in complexes"));
  EXPECT_TRUE(contains(run_without_echo("subopt 1; bsupport !0;"),
                       "TBR-checking for Bremer supports cannot be done under individual implied weights"));
  EXPECT_EQ(stored_trees(), read);
  run_without_echo("collapse 3; subopt 0;");
}

}  // namespace

namespace {

class IndividualWeightLayout : public IndividualWeights {
 protected:
  // Reads the data and weights every member of the complexes individually.
  std::string prepare(const std::string& data_and_links, const std::string& settings) {
    discard_data();
    max_links = 0;
    iiw_settings = IiwSettings{};
    const std::string out = run_without_echo("xlinks=5; " + data_and_links + " kimp=3; kimp / 0 1 2; " + settings);
    prepared = guarded_call([] { prepare_optimization(); });
    return out;
  }
  bool prepared = false;
};

TEST_F(IndividualWeightLayout, PathsMarkNeedsTwoAdjacentStatesOfTheRootPrimary) {
  prepare("xread 3 5 a 000 b 011 c 1-- d 1-- e 010; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;", "");
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(complex_has_paths_mark(0));
  EXPECT_EQ(iiw_layouts[0].paths_mark & 0xffff, 0);
  const DependenceRecord& root = iiw_layouts[0].scheme[0];
  EXPECT_EQ(root.dependents, (std::vector<int>{1, 2}));
  EXPECT_EQ(root.state_mask, 1u);  // the dependents apply in state 0

  // States 0 and 2: no mark, the complex is crawled.
  prepare("xread 3 5 a 000 b 011 c 2-- d 2-- e 010; xlinks 0:2 < 1 - > ; xlinks 0:2 < 2 - > ;", "");
  ASSERT_TRUE(prepared);
  EXPECT_FALSE(complex_has_paths_mark(0));
  // With "paths" off there is never a mark.
  prepare("xread 3 5 a 000 b 011 c 1-- d 1-- e 010; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;", "wtlinks nopaths;");
  ASSERT_TRUE(prepared);
  EXPECT_FALSE(complex_has_paths_mark(0));
  // A primary depending on another one, or an additive member: no mark.
  prepare("xread 3 5 a 000 b 01- c 1-- d 1-- e 001; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ; xlinks 1:1 < 2 - > ;", "");
  ASSERT_TRUE(prepared);
  EXPECT_FALSE(complex_has_paths_mark(0));
  prepare("xread 3 5 a 000 b 012 c 1-- d 1-- e 010; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ; ccode + 2;", "");
  ASSERT_TRUE(prepared);
  EXPECT_FALSE(complex_has_paths_mark(0));
}

TEST_F(IndividualWeightLayout, ClashesOfAPrimaryAndTheAlternativesOfItsDependents) {
  prepare("xread 3 5 a 000 b 011 c 1-- d 1-- e 010; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;", "wtlinks nopaths;");
  ASSERT_TRUE(prepared);
  const IiwLayout& lay = iiw_layouts[0];
  // The primary against its dependents, then each dependent against its
  // primary and its sister (varysons); three sections.
  const std::vector<std::array<uint32_t, 2>> expected{{1u, 6u}, {2u, 5u}, {4u, 3u}};
  EXPECT_EQ(lay.clashes, expected);
  EXPECT_EQ(lay.section_roots, (std::vector<int>{0, 1, 2}));
  // Without varysons only the primary's clash is left.
  prepare("xread 3 5 a 000 b 011 c 1-- d 1-- e 010; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;", "wtlinks nopaths novarysons;");
  ASSERT_TRUE(prepared);
  EXPECT_EQ(iiw_layouts[0].clashes.size(), 1u);
}

TEST_F(IndividualWeightLayout, TwoSuperordinatesOfOneDependentShareOneClash) {
  prepare("xread 3 5 a 000 b 11- c 101 d 011 e 11-; xlinks 0:1 & 1:1 < 2 - > ;", "wtlinks nopaths;");
  ASSERT_TRUE(prepared);
  const std::vector<std::array<uint32_t, 2>> expected{{3u, 4u}};
  EXPECT_EQ(iiw_layouts[0].clashes, expected);
}

TEST_F(IndividualWeightLayout, TooManyClashesStopTheAnalysis) {
  const std::string out =
      prepare("xread 3 5 a 000 b 011 c 1-- d 1-- e 010; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;", "wtlinks nopaths maxors 25x3;");
  EXPECT_FALSE(prepared);
  EXPECT_EQ(iiw_settings.maxclashes, 3);
  prepare("xread 3 5 a 000 b 011 c 1-- d 1-- e 010; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;", "wtlinks nopaths maxors 25x4;");
  EXPECT_TRUE(prepared);
  // Too few ORs for the alternatives of the dependents.
  prepare("xread 3 5 a 000 b 011 c 1-- d 1-- e 010; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;", "wtlinks nopaths maxors 1;");
  EXPECT_FALSE(prepared);
}

}  // namespace

namespace {

// Random trees on the taxa of a data block, with taxon a first; now and
// then a polytomy above the root's children.
struct RandomCases {
  uint32_t seed = 12345;
  int next(int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
  }
  std::string tree(int nt) {
    std::vector<std::string> parts;
    for (int i = 1; i < nt; ++i) parts.push_back(std::string(1, static_cast<char>('a' + i)));
    while (parts.size() > 1) {
      const size_t x = static_cast<size_t>(next(static_cast<int>(parts.size())));
      std::string first = parts[x];
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(x));
      const size_t y = static_cast<size_t>(next(static_cast<int>(parts.size())));
      parts[y] = "(" + first + " " + parts[y] + ")";
      if (parts.size() > 1 && parts[y].size() > 3 && next(5) == 0) {
        const size_t z = (y + 1) % parts.size();
        parts[y] = parts[y].substr(0, parts[y].size() - 1) + " " + parts[z] + ")";
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(z));
      }
    }
    return "(a " + parts[0] + ")";
  }
};

// Scores complex 0 of the commands (by the "paths" method, or the method
// given) and compares it with the exhaustive optimum: equal when exact,
// never below it otherwise. Counts the cases compared and those with
// regions of ambiguity.
void compare_with_exhaustive(const std::string& commands, int nt, int& compared, int& with_paths, const char* method = "",
                             bool exact = true) {
  discard_data();
  max_links = 0;
  iiw_settings = IiwSettings{};
  run_without_echo(commands);
  run_without_echo(method);
  if (ntrees != 1 || !guarded_call([] { prepare_optimization(); }) || ncomplexes != 1 || !complexes[0].iiw) return;
  if (!*method && !complex_has_paths_mark(0)) return;
  // The exhaustive reference tries every combination at every internal node.
  if (std::pow(complexes[0].ncombinations, nt - 1) > 2e6) return;
  const std::string shown = run_without_echo("wtlinks verbose; score; wtlinks noverbose;");
  if (shown.find(" IN COMPLEX ") != std::string::npos) ++with_paths;
  ASSERT_TRUE(guarded_call([] { prepare_optimization(); }));
  static double score;
  ASSERT_TRUE(guarded_call([] { score = score_complex_on_tree(tree_buffer[0], 0); }));
  const double expected = exhaustive_score(tree_buffer[0], complexes[0]);
  if (exact) EXPECT_NEAR(score, expected, 1e-9) << method << commands;
  else EXPECT_GE(score, expected - 1e-9) << method << commands;
  ++compared;
}

// A two-state primary and up to three dependents made inapplicable by its
// state 1.
TEST_F(IndividualWeights, PathsMethodEqualsTheExhaustiveSumOfFits) {
  RandomCases r;
  int with_paths = 0, compared = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int nt = 5 + r.next(3), nd = 1 + r.next(3);
    std::string data = "xread ";
    data += std::to_string(nd + 1);
    data += ' ';
    data += std::to_string(nt);
    for (int i = 0; i < nt; ++i) {
      data += ' ';
      data += static_cast<char>('a' + i);
      data += ' ';
      if (r.next(2)) {
        data += '1';
        data.append(static_cast<size_t>(nd), '-');
      } else {
        for (int j = 0; j <= nd; ++j) data += j == 0 ? '0' : static_cast<char>('0' + r.next(3));
      }
    }
    data += ";";
    std::string links, members = "0";
    for (int j = 1; j <= nd; ++j) {
      links += " xlinks 0:1 < ";
      links += std::to_string(j);
      links += " - > ;";
      members += ' ';
      members += std::to_string(j);
    }
    const std::string tree = r.tree(nt);
    compare_with_exhaustive("xlinks=5; " + data + links + " kimp=3; kimp / " + members + "; tread " + tree + ";", nt, compared,
                                  with_paths);
  }
  EXPECT_GT(compared, 40);
  EXPECT_GT(with_paths, 10);
}

// Nested primaries: 1, 2 and 3 are inapplicable when 0 is in state 1, and
// 2 also when 1 is in state 1. Full enumeration finds the optimum; such
// complexes are not scored by the "paths" method (one level of dependence
// only) and the method they fall back to never beats the optimum.
TEST_F(IndividualWeights, NestedPrimariesAreEnumeratedExactlyAndLeftOutOfThePathsMethod) {
  RandomCases r;
  r.seed = 777;
  int with_paths = 0, compared = 0, crawled = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int nt = 5 + r.next(3);
    std::string data = "xread 4 ";
    data += std::to_string(nt);
    for (int i = 0; i < nt; ++i) {
      data += ' ';
      data += static_cast<char>('a' + i);
      data += ' ';
      const char c3 = static_cast<char>('0' + r.next(2));
      if (r.next(3) == 0) data += "1---";
      else if (r.next(2)) data += std::string("01-") + c3;
      else data += std::string("00") + static_cast<char>('0' + r.next(3)) + c3;
    }
    data += ";";
    const std::string commands = "xlinks=5; " + data + " xlinks 0:1 < 1 - > ; xlinks 0:1 < 3 - > ; xlinks 1:1 < 2 - > ; xlinks 0:1 < 2 - > ;" +
                                 " kimp=3; kimp / 0 1 2 3; tread " + r.tree(nt) + ";";
    compare_with_exhaustive(commands, nt, compared, with_paths, "wtlinks enum;");
    compare_with_exhaustive(commands, nt, crawled, with_paths, "wtlinks paths crawl;", false);
  }
  EXPECT_GT(compared, 40);
  EXPECT_EQ(crawled, compared);
  EXPECT_EQ(with_paths, 0);
}

}  // namespace

namespace {

// Random trees of many taxa (t0 first) with a two-state primary and three
// dependents, most taxa in the state that makes them inapplicable: regions
// of ambiguity of many paths. With `alike` the dependents of a taxon mostly
// share one of two states, so that some paths join ends where no dependent
// shares a state (skip paths).
struct ManyPathCase {
  std::string commands;
  int paths = 0;
};

ManyPathCase many_path_case(RandomCases& r, int nt, bool alike) {
  std::string data = "xread 4 " + std::to_string(nt);
  for (int i = 0; i < nt; ++i) {
    data += " t";
    data += std::to_string(i);
    data += ' ';
    if (i > 0 && r.next(10) < 6) {
      data += "1---";
    } else {
      data += '0';
      const int common = r.next(2);
      for (int j = 0; j < 3; ++j) data += static_cast<char>('0' + (alike ? (r.next(5) ? common : 1 - common) : r.next(3)));
    }
  }
  std::vector<std::string> parts;
  for (int i = 1; i < nt; ++i) {
    std::string name = "t";
    name += std::to_string(i);
    parts.push_back(name);
  }
  while (parts.size() > 1) {
    const size_t x = static_cast<size_t>(r.next(static_cast<int>(parts.size())));
    std::string first = parts[x];
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(x));
    const size_t y = static_cast<size_t>(r.next(static_cast<int>(parts.size())));
    std::string joined = "(";
    joined += first;
    joined += ' ';
    joined += parts[y];
    joined += ')';
    parts[y] = joined;
  }
  ManyPathCase c;
  c.commands = "xlinks=5; " + data + "; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ; xlinks 0:1 < 3 - > ; kimp=3; kimp / 0 1 2 3; tread (t0 " +
               parts[0] + ");";
  discard_data();
  max_links = 0;
  iiw_settings = IiwSettings{};
  run_without_echo(c.commands);
  if (ntrees != 1 || !guarded_call([] { prepare_optimization(); }) || ncomplexes != 1 || !complexes[0].iiw || !complex_has_paths_mark(0))
    return c;
  const std::string shown = run_without_echo("wtlinks verbose; score; wtlinks noverbose;");
  const size_t at = shown.find(" PATHS (");
  if (at == std::string::npos) return c;
  size_t from = at;
  while (from > 0 && std::isdigit(static_cast<unsigned char>(shown[from - 1]))) --from;
  c.paths = std::stoi(shown.substr(from, at - from));
  return c;
}

double paths_score_with(const char* options) {
  iiw_settings = IiwSettings{};
  run_without_echo(options);
  EXPECT_TRUE(guarded_call([] { prepare_optimization(); }));
  static double score;
  score = -1.0;
  EXPECT_TRUE(guarded_call([] { score = score_complex_on_tree(tree_buffer[0], 0); }));
  return score;
}

// Above 18 paths the complexes are scored by combining paths, not crawled:
// every pruning option on and off gives the score of trying every on/off
// combination of the paths (up to 23 paths, where that is quick), and the
// options agree with each other on larger cases.
TEST_F(IndividualWeights, ManyPathsScoreTheSameUnderEveryPruningOption) {
  RandomCases r;
  r.seed = 2024;
  const char* const options[] = {"wtlinks nomedianchk;", "wtlinks dupechk;", "wtlinks nochoosepaths;", "wtlinks noxbounds;",
                                 "wtlinks xbounds 1;", "wtlinks dupechk nomedianchk nochoosepaths noxbounds;"};
  int exhaustive = 0, larger = 0, widest = 0, with_skips = 0;
  for (int trial = 0; trial < 600 && (exhaustive < 10 || larger < 6); ++trial) {
    const ManyPathCase c = many_path_case(r, 18 + r.next(10), trial % 2 == 1);
    if (c.paths <= 18 || c.paths > 40) continue;
    const bool small = c.paths <= 23;
    if (small ? exhaustive >= 10 : larger >= 6) continue;
    const double expected = paths_score_with("");
    const std::string shown = run_without_echo("wtlinks verbose; score 0;");
    EXPECT_EQ(shown.find("too large"), std::string::npos) << c.commands;
    if (shown.find(std::to_string(c.paths) + " PATHS (" + std::to_string(c.paths) + " effective)") == std::string::npos) ++with_skips;
    for (const char* o : options) {
      // Without the ordering rules the combinations number 2^paths.
      if (!small && std::string(o).find("dupechk") != std::string::npos) continue;
      EXPECT_NEAR(paths_score_with(o), expected, 1e-9) << o << " " << c.paths << " paths: " << c.commands;
    }
    ++(small ? exhaustive : larger);
    widest = std::max(widest, c.paths);
  }
  EXPECT_EQ(exhaustive, 10);
  EXPECT_EQ(larger, 6);
  EXPECT_GE(widest, 28);
  EXPECT_GT(with_skips, 0);
}

}  // namespace

namespace {

// Dependents of a taxon mostly in one shared state: paths whose ends share
// no dependent state (skipped when on by themselves) against the
// exhaustive optimum, with and without skipping them.
TEST_F(IndividualWeights, SkipPathsKeepTheExhaustiveOptimum) {
  RandomCases r;
  r.seed = 99;
  int compared = 0, with_paths = 0, unskipped = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int nt = 6 + r.next(2);
    std::string data = "xread 4 " + std::to_string(nt);
    for (int i = 0; i < nt; ++i) {
      data += ' ';
      data += static_cast<char>('a' + i);
      data += ' ';
      if (i > 0 && r.next(2)) {
        data += "1---";
        continue;
      }
      const int common = r.next(2);
      data += '0';
      for (int j = 0; j < 3; ++j) data += static_cast<char>('0' + (r.next(5) ? common : 1 - common));
    }
    const std::string commands = "xlinks=5; " + data + "; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ; xlinks 0:1 < 3 - > ; kimp=3; kimp / 0 1 2 3; tread " +
                                 r.tree(nt) + ";";
    compare_with_exhaustive(commands, nt, compared, with_paths);
    compare_with_exhaustive(commands, nt, unskipped, with_paths, "wtlinks nochoosepaths;");
  }
  EXPECT_GT(compared, 40);
  EXPECT_GT(with_paths, 20);
}

}  // namespace

namespace {

// Two complexes of 21 paths on 16 taxa, small enough for full enumeration
// of the reconstructions (an independent route to the optimum): the paths
// score equals it, and weight crawling never goes below it.
TEST_F(IndividualWeights, ManyPathsEqualFullEnumeration) {
  const char* const cases[] = {
      "xlinks=5; xread 3 16 t0 001 t1 001 t2 1-- t3 021 t4 000 t5 1-- t6 1-- t7 002 t8 001 t9 1-- t10 1-- t11 1-- t12 1-- t13 000 "
      "t14 1-- t15 1--; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ; kimp=3; kimp / 0 1 2; "
      "tread (t0 (((((((t5 t8) t12) t1) ((t15 t11) t3)) (t6 (t9 t4))) (t10 t7)) (t2 (t13 t14))));",
      "xlinks=5; xread 3 16 t0 021 t1 021 t2 1-- t3 002 t4 1-- t5 1-- t6 1-- t7 002 t8 1-- t9 1-- t10 021 t11 1-- t12 011 t13 021 "
      "t14 1-- t15 1--; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ; kimp=3; kimp / 0 1 2; "
      "tread (t0 ((t6 ((t5 ((t8 t1) (t13 t9))) ((t4 (t2 ((t11 t7) t12))) t10))) ((t15 t14) t3)));",
  };
  for (const char* commands : cases) {
    discard_data();
    max_links = 0;
    iiw_settings = IiwSettings{};
    run_without_echo(commands);
    ASSERT_EQ(ntrees, 1);
    const std::string shown = run_without_echo("wtlinks verbose; score; wtlinks noverbose;");
    EXPECT_NE(shown.find("21 PATHS ("), std::string::npos) << shown;
    const double by_paths = paths_score_with("");
    EXPECT_NEAR(paths_score_with("wtlinks enum;"), by_paths, 1e-9) << commands;
    EXPECT_GE(paths_score_with("wtlinks maxpaths 18;"), by_paths - 1e-9) << commands;
  }
}

}  // namespace
