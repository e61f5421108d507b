// A search command refused half-way through its options (after the prelude
// has packed the data and the stored trees) leaves everything as it was: the
// trees, their scores, the swap and mult settings, the cluster size, maxtrees,
// and an engine that scores and searches as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/search_data.h"
#include "search/bbreak.h"
#include "search/mult.h"
#include "test_fixtures.h"

namespace {

// What a refusal must not change.
struct UserState {
  int trees = 0;
  std::vector<std::vector<int>> stored_trees;
  std::string lengths;  // the output of `length`
  SwapSettings swap;
  MultSettings mult;
  int clusters = 0;
  int inters = 0;
  int capacity = 0;

  static UserState now() {
    UserState s;
    s.trees = ntrees;
    for (int t = 0; t < ntrees; ++t) s.stored_trees.push_back(stored(t));
    s.lengths = run_without_echo("length;");
    s.swap = swap_settings;
    s.mult = mult_settings;
    s.clusters = clustersize;
    s.inters = bbreak_inters;
    s.capacity = maxtrees;
    return s;
  }
};

void expect_same(const UserState& before, const UserState& after) {
  EXPECT_EQ(after.trees, before.trees);
  EXPECT_EQ(after.stored_trees, before.stored_trees);
  EXPECT_EQ(after.lengths, before.lengths);
  EXPECT_TRUE(after.swap == before.swap);
  EXPECT_TRUE(after.mult == before.mult);
  EXPECT_EQ(after.clusters, before.clusters);
  EXPECT_EQ(after.inters, before.inters);
  EXPECT_EQ(after.capacity, before.capacity);
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A set-up run before the search, and the score of the trees it finds (0 when
// not checked).
struct Start {
  const char* setup;
  int optimum;
};

class SearchRefusals : public ::testing::TestWithParam<Start> {
 protected:
  void SetUp() override {
    default_tree_settings();
    swap_settings = SwapSettings{};
    mult_settings = MultSettings{};
    random_seed = 1;
    subopt = 0.0;
    maxtrees = 100;
  }
  void TearDown() override {
    run_without_echo("taxcode +2;");
    swap_settings = SwapSettings{};
    mult_settings = MultSettings{};
    report_on = 1;
  }
};

}  // namespace

// Each refused command runs on the TBR trees of one replication on
// vinther2008 (ten trees of 74 steps, the optimum, with every taxon active);
// with a taxon left out the packed numbering differs from the full one.
TEST_P(SearchRefusals, EveryOptionErrorLeavesDataTreesAndSettingsAsTheyWere) {
  const Start start = GetParam();
  run_without_echo("report-; proc " + data_path("vinther2008.qor") + "; " + start.setup + " mult 1=tbr;");
  ASSERT_GT(ntrees, 1);
  const UserState before = UserState::now();
  const std::string optimum = std::string(" ").append(std::to_string(start.optimum));
  if (start.optimum) {
    ASSERT_EQ(occurrences(before.lengths, optimum), ntrees) << before.lengths;
  }

  struct Case {
    const char* command;
    const char* message;
  };
  const Case cases[] = {
      // bbreak: every option error, in the "=", blank and ":" forms, with
      // settings changed by the words before the refused one.
      {"bbreak =clusters 10;", "Clustersize can be changed only with the \":\" option"},
      {"bbreak= spr nomulpars fillonly clustersize 12;", "Clustersize can be changed only with the \":\" option"},
      {"bbreak safe clustersize 12;", "Clustersize can be changed only with the \":\" option"},
      {"bbreak= randclip clustersize 2;", "Cannot set clustersize to 2 (must be 3-1000)"},
      {"bbreak= nomulpars clustersize 1001;", "Cannot set clustersize to 1001 (must be 3-1000)"},
      {"bbreak= limit 4 safe limit;", "TBR move limit must be 0 (no limit) or greater"},
      {"bbreak= preproc inters;", "Node cluster usage can be changed only with the \":\" option"},
      {"bbreak= stratswap bogus;", "Unidentified string in bbreak options: bogus"},
      {"bbreak= 5;", "Unidentified string in bbreak options: 5"},
      {"bbreak: spr inters clustersize 20 bogus;", "Unidentified string in bbreak options: bogus"},
      // mult: option errors after the prelude ("=" and a leading number).
      {"mult=hold 0;", "Can't set hold to 0 (must be 1-1000000000)"},
      {"mult= spr hold 3 bogus;", "Unidentified string in mult options: bogus"},
      {"mult= wagner rep;", "Give number of mult replications"},
      {"mult 3=wcluster;", "Expected number of taxa above which wagner trees use node-clusters"},
      {"mult= ias 1000000001;", "Can't look ahead 1000000001 taxa (max=1000000000)"},
      {"mult 100001=tbr;", "Can't do 100001 random addition sequences (max=100000)"},
      {"mult 4x;", "Wrong argument for mult: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = run_without_echo(c.command);
    EXPECT_TRUE(contains(out, c.message)) << out;
    EXPECT_EQ(trees_packed, 0);
    EXPECT_EQ(search_running, 0);
    expect_same(before, UserState::now());
  }

  // The engine still searches: swapping the trees again finds no better
  // score than the replication's.
  if (!start.optimum) return;
  const std::string out = run_without_echo("bbreak;");
  EXPECT_TRUE(contains(out, "Best score (TBR):" + optimum + ".")) << out;
  EXPECT_EQ(occurrences(run_without_echo("length;"), optimum), ntrees);
}

INSTANTIATE_TEST_SUITE_P(Numberings, SearchRefusals, ::testing::Values(Start{"", 74}, Start{"taxcode -2;", 0}));
