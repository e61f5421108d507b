// Searches under extended implied weighting: every tree a search keeps must
// have the reported best fit, and that fit is worked out here from each
// character's length alone (scored under equal weights): characters by
// themselves h / (h + k) (under their own concavity when they carry one),
// constant-weight characters h x the constant step cost, and each weighting
// set n x d / (d + k) of the average homoplasy d of its n members. With
// every character in a set of its own the searches find what plain implied
// weighting finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "search/mult.h"
#include "test_fixtures.h"
#include "weights/implied_weights.h"
#include "weights/weighting_sets.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The last "Best score" figure of a report, or -1.
double reported_best(const std::string& out) {
  const size_t upper = out.rfind("Best score"), lower = out.rfind("best score");
  size_t at = upper;
  if (lower != std::string::npos && (upper == std::string::npos || lower > upper)) at = lower;
  if (at == std::string::npos) return -1.0;
  const size_t colon = out.find(": ", at);
  if (colon == std::string::npos) return -1.0;
  try {
    return std::stod(out.substr(colon + 2));
  } catch (...) {
    return -1.0;
  }
}

// Each character's extra steps on a tree, from the equal-weights scorer.
std::vector<double> extra_steps(const int* tree) {
  const unsigned char kimp = kimp_on;
  ram_unlock_if_held(&opt_lock);
  kimp_on = 0;
  prepare_optimization();
  score_tree_by_chars(tree);
  std::vector<double> h(static_cast<size_t>(nchar), 0.0);
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (r.active && r.min_steps != r.max_steps) h[static_cast<size_t>(c)] = std::max(0, r.steps - r.min_steps);
  }
  ram_unlock_if_held(&opt_lock);
  kimp_on = kimp;
  return h;
}

// The fit of a tree worked out from the definitions.
double fit_by_definition(const int* tree) {
  const std::vector<double> h = extra_steps(tree);
  const double k = kval;
  const double s0 = constant_step_number, f = constant_step_factor;
  const double step_cost = ((s0 + 1) / (s0 + k + 1) - s0 / (s0 + k)) * f;
  std::vector<double> set_h(static_cast<size_t>(wt_set_count), 0.0), set_n(set_h.size(), 0.0);
  std::vector<double> set_k(set_h.size(), k);
  double total = 0.0;
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active) continue;
    const double x = h[static_cast<size_t>(c)];
    if (char_constant_weight[c]) {
      total += r.weight * x * step_cost;
    } else if (char_wt_set[c] >= 0) {
      set_h[static_cast<size_t>(char_wt_set[c])] += r.weight * x;
      set_n[static_cast<size_t>(char_wt_set[c])] += r.weight;
      if (individual_concavities && char_concavity[c] > 0) set_k[static_cast<size_t>(char_wt_set[c])] = char_concavity[c];
    } else if (x > 0) {
      const double kc = individual_concavities && char_concavity[c] > 0 ? char_concavity[c] : k;
      total += r.weight * (1 + kc) / (1 + k) * x / (x + kc);
    }
  }
  for (size_t s = 0; s < set_h.size(); ++s)
    if (set_h[s] > 0) {
      // A set of its own concavity: its first step costs as under k.
      const double d = set_h[s] / set_n[s], ks = set_k[s];
      total += set_n[s] * (1 + ks) / (1 + k) * d / (d + ks);
    }
  return total;
}

class ExtendedSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    default_search_settings();
    status_every_secs = status_every_reps = status_every_trees = 0;
  }
  void TearDown() override {
    run_without_echo("xkimp ); kimp-; hold 100;");
    kimp_on = 0;
    xkimp_on = 0;
    individual_concavities = 0;
    mult_settings = MultSettings{};
    report_on = 1;
    timeout = 0;
    stop_state = 0;
  }
  // Reads the data with implied weighting on, then the weighting.
  std::string read(const char* file, const std::string& weighting) {
    return run_without_echo(std::string("report-; kimp=; proc ") + data_path(file) + "; " + weighting +
                            " hold 100;");
  }
};

struct SearchCase {
  const char* file;
  const char* weighting;
  const char* search;
};

void check_search(const SearchCase& c, const std::string& out) {
  EXPECT_FALSE(contains(out, "Internal error")) << out;
  EXPECT_FALSE(contains(out, "OOpps")) << out;
  ASSERT_GE(ntrees, 1) << out;
  const double best = reported_best(out);
  ASSERT_GT(best, 0.0) << out;
  // Sectorial searches improve each stored tree by itself: the best of them
  // is reported. The other searches keep only trees of the best fit.
  const bool each_tree = contains(c.search, "sectsch");
  prepare_optimization();
  std::vector<double> fits;
  for (int t = 0; t < ntrees; ++t) fits.push_back(score_tree_by_chars(tree_buffer[t]));
  const double least = *std::min_element(fits.begin(), fits.end());
  EXPECT_NEAR(least, best, 5e-6);
  for (int t = 0; t < ntrees; ++t) {
    if (!each_tree) {
      EXPECT_NEAR(fits[static_cast<size_t>(t)], least, 1e-8) << "tree " << t;
    }
    EXPECT_NEAR(fit_by_definition(tree_buffer[t]), fits[static_cast<size_t>(t)], 1e-8) << "tree " << t;
  }
}

const char* const sets_and_constants = "xkimp=; xkimp ] = 5; xkimp / 1 x 2 0 1 2 3; xkimp ! 4.8;";

TEST_F(ExtendedSearch, EverySearchKeepsTreesOfTheFitOfTheirCharacters) {
  const std::vector<SearchCase> cases = {
      {"zanol2014.qor", sets_and_constants, "mult 4=tbr hold 10;"},
      {"zanol2014.qor", sets_and_constants, "mult 3=spr hold 10;"},
      {"zanol2014.qor", "xkimp=; xkimp [ 0.60 / 12:3;", "mult 2=wagner hold 4; bbreak=tbr;"},
      {"vinther2008.qor", sets_and_constants, "mult 5=tbr hold 10;"},
      {"vinther2008.qor", sets_and_constants, "mult 2=wagner hold 4; bbreak=spr;"},
      {"vinther2008.qor", sets_and_constants, "mult 2=tbr hold 4; ratchet=iter 4;"},
      {"vinther2008.qor", sets_and_constants, "mult 2=tbr hold 4; drift=iter 4;"},
      {"zanol2014.qor", "xkimp=;", "mult 2=tbr hold 4; sectsch = rss;"},
      {"zanol2014.qor", sets_and_constants, "mult 2=tbr hold 4; sectsch = rss;"},
      {"zanol2014.qor", sets_and_constants, "mult 1=tbr hold 4; sectsch = css;"},
      // Concavities of their own for some characters.
      {"vinther2008.qor", "xkimp=; xkimp ] = 6; xkimp ( 12.23 / 7; xkimp ( 30.35 / 2;", "mult 4=tbr hold 10;"},
      {"woodmouse.qor", "xkimp=; xkimp ] = 50;", "mult 2=tbr hold 5;"},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + c.weighting + " / " + c.search);
    run_without_echo("xkimp ); kimp-;");
    read(c.file, c.weighting);
    ASSERT_EQ(xkimp_on, 1);
    const std::string out = run_without_echo(c.search);
    check_search(c, out);
  }
}

// Suboptimal trees under a relative limit: every kept tree is within the
// limits of the best one.
TEST_F(ExtendedSearch, RelativeSuboptimalTreesStayWithinTheLimits) {
  read("vinther2008.qor", sets_and_constants);
  run_without_echo("mult 3=tbr hold 5;");
  ASSERT_GE(ntrees, 1);
  const std::string out = run_without_echo("hold 200; subopt 0.5x0.4; bbreak=tbr;");
  EXPECT_FALSE(contains(out, "Internal error")) << out;
  prepare_optimization();
  double best = 1e300;
  for (int t = 0; t < ntrees; ++t) best = std::min(best, score_tree_by_chars(tree_buffer[t]));
  for (int t = 0; t < ntrees; ++t) EXPECT_LE(score_tree_by_chars(tree_buffer[t]), best + 0.5 + 1e-6) << t;
  EXPECT_GT(ntrees, 1);
  run_without_echo("subopt 0;");
}

// With each character in a set of its own, and with no set at all, the
// trees and fits are those of plain implied weighting.
TEST_F(ExtendedSearch, SetsOfOneCharacterGiveThePlainImpliedWeightingSearch) {
  for (const char* file : {"zanol2014.qor", "vinther2008.qor"}) {
    SCOPED_TRACE(file);
    auto search = [&](const std::string& weighting) {
      run_without_echo("xkimp ); kimp-;");
      read(file, weighting);
      const std::string out = run_without_echo("rseed 7; mult 4=tbr hold 10;");
      EXPECT_FALSE(contains(out, "Internal error")) << out;
      std::vector<std::vector<int>> trees;
      for (int t = 0; t < ntrees; ++t) trees.emplace_back(tree_buffer[t], tree_buffer[t] + node_slots);
      return std::make_pair(reported_best(out), trees);
    };
    const auto plain = search("");
    const auto ones = search("xkimp=; xkimp ] = 1;");
    EXPECT_GT(wt_set_count, 1);
    const auto none = search("xkimp=;");
    EXPECT_NEAR(ones.first, plain.first, 1e-6);
    EXPECT_NEAR(none.first, plain.first, 1e-6);
    // Extended implied weighting keeps trees within 1e-8 of the best (its
    // sums run in another order): the plain search's trees are among them.
    for (const auto& found : {ones.second, none.second}) {
      EXPECT_GE(found.size(), plain.second.size());
      for (const auto& t : plain.second)
        EXPECT_NE(std::find(found.begin(), found.end(), t), found.end()) << "a tree of the plain search is missing";
    }
    EXPECT_EQ(none.second, plain.second);
    // Any further tree is one of the same fit under plain implied weighting.
    run_without_echo("xkimp -;");
    prepare_optimization();
    for (const auto& t : ones.second) EXPECT_NEAR(score_tree_by_chars(t.data()), plain.first, 5e-6);
  }
}

}  // namespace
