// Searches under implied weighting: the swappers price moves from the steps
// of the two parts of a clipped tree, and the trees they keep must have the
// fit that the per-character scorer gives them, equal to the reported best.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "search/mult.h"
#include "test_fixtures.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ImpliedSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    default_search_settings();
    status_every_secs = status_every_reps = status_every_trees = 0;
  }
  void TearDown() override {
    run_without_echo("kimp ]; kimp-; hold 100;");
    kimp_on = 0;
    mult_settings = MultSettings{};
    report_on = 1;
    timeout = 0;
    stop_state = 0;
  }
};

// The last "Best score" figure of a report, or -1.
double reported_best(const std::string& out) {
  const size_t at = out.rfind("Best score");
  if (at == std::string::npos) return -1.0;
  const size_t colon = out.find(": ", at);
  if (colon == std::string::npos) return -1.0;
  try {
    return std::stod(out.substr(colon + 2));
  } catch (...) {
    return -1.0;
  }
}

struct SearchCase {
  const char* file;
  const char* weighting;
  const char* search;
};

// Every run keeps a tree, stops on no internal check, and keeps only trees
// whose by-character fit is the reported best (printed to five decimals);
// with no suboptimal trees asked for, all kept fits agree to the last bits.
void check_search(const SearchCase& c) {
  SCOPED_TRACE(std::string(c.file) + " / " + c.weighting + " / " + c.search);
  run_without_echo("kimp ]; kimp-;");
  const std::string out = run_without_echo(std::string("report-; ") + c.weighting + " proc " + data_path(c.file) +
                                           "; hold 100; " + c.search);
  EXPECT_FALSE(contains(out, "Internal error")) << out;
  EXPECT_FALSE(contains(out, "OOpps")) << out;
  EXPECT_FALSE(contains(out, " 0 trees retained")) << out;
  ASSERT_GE(ntrees, 1) << out;
  const double best = reported_best(out);
  ASSERT_GT(best, 0.0) << out;
  prepare_optimization();
  const double first = score_tree_by_chars(tree_buffer[0]);
  for (int t = 0; t < ntrees; ++t) {
    const double fit = score_tree_by_chars(tree_buffer[t]);
    EXPECT_NEAR(fit, best, 5e-6) << "tree " << t;
    EXPECT_NEAR(fit, first, 1e-8) << "tree " << t;
  }
}

}  // namespace

// Before the parts' steps were kept, SPR took the join fits of the whole
// tree for exact ones (zanol2014 stopped on an internal error), and TBR kept
// trading trees of the same fit whose sums differed in the last bits.
TEST_F(ImpliedSearch, MultKeepsTreesOfTheBestFit) {
  const std::vector<SearchCase> cases = {
      {"zanol2014.qor", "kimp=;", "mult 10=tbr hold 10;"},
      {"zanol2014.qor", "kimp=;", "mult 4=spr hold 10;"},
      {"zanol2014.qor", "kimp=;", "mult 4=wagner hold 10;"},
      {"zanol2014.qor", "kimp=10;", "mult 3=tbr hold 5;"},
      {"vinther2008.qor", "kimp=;", "mult 10=tbr hold 10;"},
      {"vinther2008.qor", "kimp=;", "mult 10=spr hold 10;"},
      {"vinther2008.qor", "kimp=;", "mult 10=wagner hold 10;"},
      {"vinther2008.qor", "kimp=10;", "mult 10=tbr hold 10;"},
      {"woodmouse.qor", "kimp=;", "mult 5=tbr hold 10;"},
      {"woodmouse.qor", "kimp=;", "mult 5=spr hold 10;"},
      {"laurasiatherian.qor", "kimp=;", "mult 2=tbr hold 5;"},
      {"laurasiatherian.qor", "kimp=10;", "mult 2=spr hold 5;"},
  };
  for (const SearchCase& c : cases) check_search(c);
}

TEST_F(ImpliedSearch, BranchSwappingKeepsTreesOfTheBestFit) {
  const std::vector<SearchCase> cases = {
      {"zanol2014.qor", "kimp=;", "mult 2=wagner hold 4; bbreak=tbr;"},
      {"zanol2014.qor", "kimp=;", "mult 2=wagner hold 4; bbreak=spr;"},
      {"vinther2008.qor", "kimp=;", "mult 3=wagner hold 5; bbreak=tbr;"},
      {"vinther2008.qor", "kimp=10;", "mult 3=wagner hold 5; bbreak=spr;"},
      {"woodmouse.qor", "kimp=;", "mult 2=wagner hold 5; bbreak=tbr;"},
      {"laurasiatherian.qor", "kimp=;", "mult 1=wagner hold 3; bbreak=spr;"},
  };
  for (const SearchCase& c : cases) check_search(c);
}

// A user weighting curve (given once the data are read) reads its own
// table of fits by extra steps.
TEST_F(ImpliedSearch, UserWeightingFunctionKeepsTreesOfTheBestFit) {
  const std::vector<SearchCase> cases = {
      {"vinther2008.qor", "kimp=;", "kimp [ 1 0.8 0.5 0.3 0.2; mult 5=tbr hold 10;"},
      {"vinther2008.qor", "kimp=;", "kimp [ 1 0.8 0.5 0.3 0.2; mult 5=spr hold 10; bbreak=tbr;"},
      {"zanol2014.qor", "kimp=;", "kimp [ 1 0.8 0.5 0.3 0.2; mult 3=tbr hold 5;"},
  };
  for (const SearchCase& c : cases) check_search(c);
}

// Wagner trees built with node clusters, and rebuilding (clades put back
// with the fit joins, then TBR), keep trees whose by-character fit is the
// best one; rebuilding never ends worse than the tree it started from.
TEST_F(ImpliedSearch, ClusteredWagnerAndRebuildingKeepTreesOfTheBestFit) {
  const std::vector<SearchCase> cases = {
      {"zanol2014.qor", "kimp=;", "mult 4=wagner hold 10 wcluster 5;"},
      {"vinther2008.qor", "kimp=10;", "mult 4=tbr hold 10 wcluster 3;"},
  };
  for (const SearchCase& c : cases) check_search(c);
  run_without_echo("mult: nowcluster;");
  for (const char* file : {"vinther2008.qor", "zanol2014.qor"}) {
    SCOPED_TRACE(file);
    run_without_echo("kimp ]; kimp-;");
    run_without_echo(std::string("report-; kimp=; proc ") + data_path(file) + "; hold 100; rseed 2; mult 1=wagner hold 1;");
    ASSERT_EQ(ntrees, 1);
    prepare_optimization();
    const double start = score_tree_by_chars(tree_buffer[0]);
    const std::string out = run_without_echo("rebuild=nohybrid cycles 6 size 3;");
    EXPECT_EQ(out.find("Internal error"), std::string::npos) << out;
    EXPECT_EQ(out.find("OOpps"), std::string::npos) << out;
    ASSERT_GE(ntrees, 1) << out;
    prepare_optimization();
    const double first = score_tree_by_chars(tree_buffer[0]);
    EXPECT_LE(first, start + 1e-8);
    for (int t = 0; t < ntrees; ++t) EXPECT_NEAR(score_tree_by_chars(tree_buffer[t]), first, 1e-8) << "tree " << t;
  }
}
