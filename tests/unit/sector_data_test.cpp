// The reduced data set of a sector: over random trees, sectors and data
// (missing and polymorphic cells, additive, Sankoff, continuous characters,
// implied weighting), every resolution of the sector scores on the sector's
// packing what the whole tree with that resolution scores, less one constant
// per sector.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "data/outgroup.h"
#include "data/search_settings.h"
#include "random_trees.h"
#include "sector_fixture.h"
#include "data/dataset.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/settings.h"
#include "search/sector_data.h"
#include "search/sectors.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

using namespace sector_fixture;

// Compares scores taken on two packings of the same data. check_case reads a random matrix; in a
// round it scores a random tree whole, enters the packing of a random sector, scores seven
// resolutions there, leaves the packing and scores the whole tree with each resolution put back.
// score_tree works on whichever packing is current, so the calls that enter and leave the sector
// must enclose the sector's scores. The last test leaves through leave_sector_levels instead and
// compares sizes and score with those noted before.
struct Case {
  const char* name;
  std::vector<Kind> kinds;
  int max_states;
  const char* before;
};

class SectorData : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    run_without_echo("kimp-; nstates 32;");
  }
  void TearDown() override { run_without_echo("kimp-; nstates 16;"); }
};

// Returns whether some resolution of some sector scored differently from
// the sector's own tree (so that the comparison says something).
bool check_case(const Case& c, uint32_t seed) {
  std::mt19937 rng(seed);
  const int taxa = 24 + static_cast<int>(rng() % 12);
  run_without_echo(std::string(c.before) + random_matrix(rng, taxa, 40, c.max_states, c.kinds));
  EXPECT_EQ(ntax, taxa) << c.name;
  // EXPECT_EQ lets the function go on, and ASSERT cannot be used in a function that returns a
  // value, so a failed read has to be left by hand.
  if (ntax != taxa) return false;
  outgroup = 0;
  ensure_packed_data();
  int sectors = 0;
  bool varied = false;
  for (int round = 0; round < 12; ++round) {
    Tree tree = random_binary_tree(rng, ntax, node_slots);
    work_tree = tree.data();
    const double whole = score_tree(tree.data(), 0);
    build_child_arrays(tree.data());
    SectorProblem sector;
    // Rounds without a usable sector are skipped; the check on the count after the loop keeps a
    // run of mostly skipped rounds from passing.
    if (!random_sector(rng, tree, sector)) continue;
    const int n = sector.terminals;
    if (!enter_sector_packing(tree.data(), sector)) continue;
    ++sectors;
    EXPECT_EQ(packed_ntax, n);
    // The sector's own tree is resolution 0, the reference for the six random ones.
    std::vector<Tree> resolutions{sector.tree};
    for (int k = 0; k < 6; ++k) resolutions.push_back(random_binary_tree(rng, n, 2 * n - 2));
    std::vector<double> sector_scores;
    for (Tree& r : resolutions) {
      Tree copy = r;
      sector_scores.push_back(score_tree(copy.data(), 0));
      if (std::fabs(sector_scores.back() - sector_scores[0]) > 1e-9) varied = true;
    }
    // The sector scores must be complete here, because the joined trees below need the whole
    // packing.
    leave_sector_packing();
    EXPECT_EQ(packed_ntax, ntax);
    for (size_t k = 0; k < resolutions.size(); ++k) {
      Tree joined = tree;
      put_sector_back(joined.data(), sector, resolutions[k].data());
      const double full = score_tree(joined.data(), 0);
      if (k == 0) {
        EXPECT_NEAR(full, whole, 1e-9) << c.name << ": the sector tree is the whole tree's sector";
      }
      // With a whole score of 210 and a sector score of 35 the constant is 175, so a resolution
      // that scores 38 on the sector must give 213 when joined.
      EXPECT_NEAR(full - sector_scores[k], whole - sector_scores[0], 1e-6)
          << c.name << " seed " << seed << " round " << round << " resolution " << k << " of a sector of " << n;
    }
  }
  EXPECT_GT(sectors, 3) << c.name;
  return varied;
}

TEST_F(SectorData, ResolutionsScoreAsInTheWholeTree) {
  // SetUp runs once for the whole list, so "kimp=" stays on for the cases after it; the cases
  // without implied weighting must come first.
  const std::vector<Case> cases = {
      {"nonadditive", {Kind::nonadditive}, 12, ""},
      {"additive and nonadditive", {Kind::additive, Kind::nonadditive}, 6, ""},
      {"Sankoff", {Kind::sankoff, Kind::nonadditive}, 5, ""},
      {"continuous", {Kind::continuous, Kind::nonadditive}, 4, ""},
      {"implied weighting", {Kind::nonadditive, Kind::additive, Kind::sankoff}, 6, "kimp=; "},
      {"implied weighting, continuous", {Kind::continuous, Kind::nonadditive}, 4, "kimp=; "},
  };
  for (const Case& c : cases) {
    bool varied = false;
    // The |= on a bool does not short-circuit, so all three seeds are checked even after one has
    // varied.
    for (uint32_t seed = 1; seed <= 3; ++seed) varied |= check_case(c, seed);
    EXPECT_TRUE(varied) << c.name << ": every resolution scored the same";
  }
}

// The error path leaves the sector's packing: the whole packing is back and
// scores the tree as before.
TEST_F(SectorData, LeavingTheLevelsAfterAnErrorRestoresTheWholePacking) {
  std::mt19937 rng(7);
  run_without_echo(random_matrix(rng, 30, 30, 5, {Kind::nonadditive, Kind::sankoff}));
  outgroup = 0;
  ensure_packed_data();
  const int words = set_words;
  Tree tree = random_binary_tree(rng, ntax, node_slots);
  work_tree = tree.data();
  const double whole = score_tree(tree.data(), 0);
  build_child_arrays(tree.data());
  SectorProblem sector;
  bool entered = false;
  // The && enters the packing only for a sector that random_sector has filled in, and the loop
  // stops at the first success.
  for (int k = 0; k < 20 && !entered; ++k)
    entered = random_sector(rng, tree, sector) && enter_sector_packing(tree.data(), sector);
  ASSERT_TRUE(entered);
  EXPECT_TRUE(sector_packing_active());
  EXPECT_EQ(packed_ntax, sector.terminals);
  leave_sector_levels();
  EXPECT_FALSE(sector_packing_active());
  EXPECT_EQ(seclevel, 0);
  EXPECT_EQ(packed_ntax, ntax);
  EXPECT_EQ(set_words, words);
  EXPECT_DOUBLE_EQ(score_tree(tree.data(), 0), whole);
}

}  // namespace
