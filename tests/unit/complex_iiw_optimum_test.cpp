// Individual implied weights of complexes where the best sum of the
// members' fits needs a reconstruction that is not most parsimonious. For
// each case every assignment of combinations to the internal nodes is
// scored both by the complex's costs and by the sum of fits; the test first
// makes sure that the best sum lies below that of every most parsimonious
// assignment. Each method is then checked against that optimum: full
// enumeration and the paths method reach it; the heuristics never go below
// it and never end worse than the most parsimonious reconstructions they
// start from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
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

class IiwOptimum : public ::testing::Test {
 protected:
  void SetUp() override { init_interpreter(); }
  void TearDown() override {
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    reset_individual_weighting();
  }
};

// Sum of fits of one full assignment (every terminal has one combination):
// a member's extra steps are, over its states, the arrivals of the state
// past the first; the root's applicable state arrives once, and a state
// arrives on every branch into it from another state or from inapplicable.
double fit_sum(const int* tree, const ComplexRecord& rec, const std::vector<int>& comb) {
  const int nodes = tree_node_count(tree);
  double total = 0.0;
  for (int m = 0; m < rec.nmembers; ++m) {
    int arrivals[32] = {};
    const int root = rec.value(comb[static_cast<size_t>(ntax)], m);
    if (root >= 0) ++arrivals[root];
    for (int v = 0; v < nodes; ++v) {
      if (v == ntax || (v < ntax && tree[v] == 0)) continue;
      const int x = rec.value(comb[static_cast<size_t>(v)], m);
      const int p = rec.value(comb[static_cast<size_t>(tree[v])], m);
      if (x >= 0 && x != p) ++arrivals[x];
    }
    int extra = 0;
    for (int a : arrivals) extra += std::max(0, a - 1);
    total += static_cast<double>(extra) / (kval + extra);
  }
  return total;
}

struct Exhaustive {
  double best_fit = 1e30;        // over every assignment
  double best_mp_fit = 1e30;     // over the most parsimonious ones
  double worst_mp_fit = -1.0;
  int64_t length = INT64_MAX;
};

Exhaustive exhaustive(const int* tree, const ComplexRecord& rec) {
  const int nodes = tree_node_count(tree);
  std::vector<int> comb(static_cast<size_t>(nodes), -1);
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0) continue;
    for (int i = 0; i < rec.ncombinations && comb[static_cast<size_t>(t)] < 0; ++i)
      if (combination_fits(rec, i, t)) comb[static_cast<size_t>(t)] = i;
  }
  Exhaustive out;
  std::function<void(int)> assign = [&](int v) {
    if (v == nodes) {
      int64_t length = 0;
      for (int n = 0; n < nodes; ++n)
        if (n != ntax && !(n < ntax && tree[n] == 0))
          length += rec.cost(comb[static_cast<size_t>(tree[n])], comb[static_cast<size_t>(n)]);
      const double fit = fit_sum(tree, rec, comb);
      out.best_fit = std::min(out.best_fit, fit);
      if (length < out.length) {
        out.length = length;
        out.best_mp_fit = fit;
        out.worst_mp_fit = fit;
      } else if (length == out.length) {
        out.best_mp_fit = std::min(out.best_mp_fit, fit);
        out.worst_mp_fit = std::max(out.worst_mp_fit, fit);
      }
      return;
    }
    for (int i = 0; i < rec.ncombinations; ++i) {
      // A root bound to the outgroup takes only the outgroup's combinations.
      if (v == ntax && (rec.asymmetric & 2) && !combination_fits(rec, i, outgroup)) continue;
      comb[static_cast<size_t>(v)] = i;
      assign(v + 1);
    }
  };
  assign(ntax);
  return out;
}

// The fits of the assignments that keep every internal node within the
// combination set the scoring left for it: true when one of them has the
// given sum.
bool sets_hold_fit(const int* tree, const ComplexRecord& rec, double fit) {
  const int nodes = tree_node_count(tree);
  std::vector<int> comb(static_cast<size_t>(nodes), -1);
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0) continue;
    for (int i = 0; i < rec.ncombinations && comb[static_cast<size_t>(t)] < 0; ++i)
      if (combination_fits(rec, i, t)) comb[static_cast<size_t>(t)] = i;
  }
  int words = 0, rows = 0;
  const uint32_t* sets = iiw_result_sets(&words, &rows);
  if (rows < nodes) return false;
  bool found = false;
  std::function<void(int)> assign = [&](int v) {
    if (found) return;
    if (v == nodes) {
      found = std::fabs(fit_sum(tree, rec, comb) - fit) < 1e-9;
      return;
    }
    const uint32_t* set = sets + static_cast<size_t>(v) * static_cast<size_t>(words);
    for (int i = 0; i < rec.ncombinations; ++i)
      if ((set[i >> 5] >> (i & 31)) & 1u) {
        comb[static_cast<size_t>(v)] = i;
        assign(v + 1);
      }
  };
  assign(ntax);
  return found;
}

bool load(const std::string& commands) {
  discard_data();
  max_links = 0;
  iiw_settings = IiwSettings{};
  run_without_echo(commands);
  return ntrees == 1 && guarded_call([] { prepare_optimization(); }) && ncomplexes == 1 && complexes[0].iiw;
}

double score_with(const std::string& commands, const char* method) {
  if (!load(commands)) return -1.0;
  run_without_echo(method);
  if (!guarded_call([] { prepare_optimization(); })) return -1.0;
  static double score;
  score = -1.0;
  if (!guarded_call([] { score = score_complex_on_tree(tree_buffer[0], 0); })) return -1.0;
  return score;
}

// Found by a search over random matrices of a primary (state 1 makes its
// dependents inapplicable; a third state in some) with one to four
// dependents, some nested, on random trees of 6 to 8 taxa (over some 14,000
// such cases every method kept within the bounds tested below). In each, the
// best sum of fits needs more changes than the most parsimonious
// reconstructions: typically the primary stays applicable along a path
// and turns inapplicable many times, where parsimony loses the dependents
// once and has them arise again.
const char* const off_parsimony[] = {
    "xread 2 8 a 00 b 1- c 1- d 1- e 01 f 1- g 01 h 1-; xlinks 0:1 < 1 - > ; kimp=3; kimp / 0 1;"
    " tread (a (((b (g c)) d) ((e h) f)));",
    "xread 4 8 a 0111 b 0110 c 1--- d 1--- e 1--- f 1--- g 1--- h 1---; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;"
    " xlinks 0:1 < 3 - > ; kimp=3; kimp / 0 1 2 3; tread (a ((e d) (g (f (c (b h))))));",
    "xread 3 8 a 011 b 1-- c 011 d 1-- e 1-- f 1-- g 1-- h 1--; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ; kimp=3; kimp / 0 1 2;"
    " tread (a (h (((e ((b c) f)) g) d)));",
    "xread 2 8 a 21 b 1- c 1- d 1- e 20 f 20 g 1- h 1-; xlinks 0:1 < 1 - > ; kimp=3; kimp / 0 1;"
    " tread (a (b (((d (g e)) h) (c f))));",
    "xread 4 7 a 000- b 1--- c 1--- d 000- e 1--- f 1--- g 1---; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;"
    " xlinks 0:1 < 3 - > ; xlinks 1:0 < 3 - > ; kimp=3; kimp / 0 1 2 3; tread (a ((b ((g (d c)) e)) f));",
    "xread 3 8 a 011 b 1-- c 00- d 1-- e 1-- f 1-- g 1-- h 010; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;"
    " xlinks 1:0 < 2 - > ; kimp=3; kimp / 0 1 2; tread (a ((b ((h d) (g (e c)))) f));",
    "xread 5 8 a 21111 b 1---- c 1---- d 1---- e 1---- f 01111 g 1---- h 1----; xlinks 0:1 < 1 - > ;"
    " xlinks 0:1 < 2 - > ; xlinks 0:1 < 3 - > ; xlinks 0:1 < 4 - > ; xlinks 1:0 < 4 - > ; kimp=3; kimp / 0 1 2 3 4;"
    " tread (a ((h (((b (c f)) d) e)) g));",
    "xread 3 8 a 00- b 1-- c 1-- d 011 e 1-- f 1-- g 1-- h 00-; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;"
    " xlinks 1:0 < 2 - > ; kimp=3; kimp / 0 1 2; tread (a (((c d) b) (((g h) f) e)));",
    "xread 4 8 a 0111 b 1--- c 2111 d 1--- e 1--- f 1--- g 1--- h 1---; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;"
    " xlinks 0:1 < 3 - > ; kimp=3; kimp / 0 1 2 3; tread (a (((d ((e (g c)) b)) h) f));",
    "xread 4 8 a 000- b 1--- c 1--- d 1--- e 1--- f 1--- g 000- h 1---; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;"
    " xlinks 0:1 < 3 - > ; xlinks 1:0 < 3 - > ; kimp=3; kimp / 0 1 2 3; tread (a (b (((f ((h g) d)) c) e)));",
    "xread 3 8 a 211 b 1-- c 1-- d 011 e 1-- f 1-- g 1-- h 00-; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ; xlinks 1:0 < 2 - > ;"
    " kimp=3; kimp / 0 1 2; tread (a ((b (h g)) ((c (e d)) f)));",
    "xread 4 8 a 2111 b 001- c 1--- d 0111 e 1--- f 1--- g 1--- h 1---; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ;"
    " xlinks 0:1 < 3 - > ; xlinks 1:0 < 3 - > ; kimp=3; kimp / 0 1 2 3; tread (a ((((e (b g)) f) c) (d h)));",
    "xread 3 8 a 010 b 20- c 1-- d 1-- e 1-- f 00- g 1-- h 20-; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ; xlinks 1:0 < 2 - > ;"
    " kimp=3; kimp / 0 1 2; tread (a (((f g) (((d h) e) c)) b));",
};

struct Method {
  const char* command;
  bool exact;             // reaches the optimum by its description
  bool leaves_parsimony;  // found a better sum than parsimony in some case
};
const Method methods[] = {
    {"wtlinks paths crawl;", true, true},  // exact where the complex has the paths mark
    {"wtlinks enum;", true, true},
    {"wtlinks nopaths crawl;", false, true},
    // Successive reweighting gives members of equal homoplasy equal weights
    // and stays with the most parsimonious reconstructions here.
    {"wtlinks successive;", false, false},
    {"wtlinks limenum;", false, true},
};

// Full enumeration reaches the best sum of fits, and so does the "paths"
// method on complexes it applies to. Crawling, successive reweighting and
// limited enumeration are heuristics: never below the optimum, never worse
// than the most parsimonious reconstructions they start from; crawling and
// limited enumeration leave parsimony for a better sum in some cases. Every
// method leaves node sets that hold a reconstruction of the score it gives,
// and members' fits that add up to it.
TEST_F(IiwOptimum, EachMethodAgainstTheBestSumOfFitsOffParsimony) {
  int with_paths = 0;
  std::vector<int> below_parsimony(std::size(methods), 0);
  for (const char* data : off_parsimony) {
    const std::string commands = std::string("xlinks=5; ") + data;
    ASSERT_TRUE(load(commands)) << commands;
    const Exhaustive reference = exhaustive(tree_buffer[0], complexes[0]);
    ASSERT_LT(reference.best_fit, reference.best_mp_fit - 1e-9) << commands;
    const bool paths = complex_has_paths_mark(0);
    with_paths += paths;
    for (size_t m = 0; m < std::size(methods); ++m) {
      const double score = score_with(commands, methods[m].command);
      ASSERT_GE(score, 0.0) << methods[m].command << commands;
      const bool exact = methods[m].exact && (paths || std::string(methods[m].command) != "wtlinks paths crawl;");
      if (exact) {
        EXPECT_NEAR(score, reference.best_fit, 1e-9) << methods[m].command << commands;
      } else {
        EXPECT_GE(score, reference.best_fit - 1e-9) << methods[m].command << commands;
        EXPECT_LE(score, reference.worst_mp_fit + 1e-9) << methods[m].command << commands;
      }
      below_parsimony[m] += score < reference.best_mp_fit - 1e-9;
      double sum = 0.0;
      for (int c : complexes[0].members) {
        const CharRecord& r = char_records[c];
        sum += r.weight * r.fit;
        // Each member's fit is that of the steps it was given.
        const double h = r.steps - r.min_steps;
        EXPECT_NEAR(r.fit, h > 0 ? h / (h + kval) : 0.0, 1e-9) << methods[m].command << commands << " char " << c;
      }
      EXPECT_NEAR(sum, score, 1e-9) << methods[m].command << commands;
      EXPECT_TRUE(sets_hold_fit(tree_buffer[0], complexes[0], score)) << methods[m].command << commands;
    }
  }
  EXPECT_GT(with_paths, 2);
  EXPECT_LT(with_paths, static_cast<int>(std::size(off_parsimony)));
  for (size_t m = 0; m < std::size(methods); ++m) {
    if (!methods[m].leaves_parsimony) continue;
    EXPECT_GT(below_parsimony[m], 0) << methods[m].command;
  }
}

}  // namespace
