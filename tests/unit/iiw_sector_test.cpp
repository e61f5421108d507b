// Sectorial searches with complexes weighted by individual implied weights:
// each sector is searched on the whole tree, every move scored exactly. A
// sector's search never changes the tree outside the sector, never makes
// it worse, finds a better resolution one move away, and every command
// that searches sectors keeps trees carrying their given-tree scores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "data/link_tables.h"
#include "data/outgroup.h"
#include "data/tree_buffer.h"
#include "random_trees.h"
#include "data/dataset.h"
#include "engine/char_scoring.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "links/iiw_settings.h"
#include "search/drift.h"
#include "search/iiw_sectors.h"
#include "search/sector_data.h"
#include "search/sectors.h"
#include "search/whole_tree_moves.h"
#include "iiw_test_support.h"
#include "buffer_scores.h"
#include "test_fixtures.h"
#include "weights/implied_weights.h"

namespace {

class IiwSectors : public ::testing::Test {
 protected:
  void SetUp() override {
    default_search_settings();
    sector_settings = SectorSettings{};
    drift_settings = DriftSettings{};
    stop_state = 0;
  }
  void TearDown() override {
    run_without_echo("hold 100; kimp-; force-; constrain-;");
    sector_settings = SectorSettings{};
    drift_settings = DriftSettings{};
    reset_individual_weighting();
  }
};

// `taxa` taxa: character 0 decides whether 1 and 2 apply (state 0) or not
// (state 1, always in taxon 2), and the three are weighted individually; `plain` characters
// more are not linked.
// With `every_combination`, taxa 3 to 6 show the four combinations where
// 1 and 2 apply.
std::string iiw_matrix(std::mt19937& rng, int taxa, int plain, bool every_combination = false) {
  std::string m = "xlinks=5; xread " + std::to_string(3 + plain) + " " + std::to_string(taxa) + " ";
  for (int t = 0; t < taxa; ++t) {
    const bool on = t < 2 || (t != 2 && rng() % 3 != 0);
    std::string row = "t";
    row += std::to_string(t);
    row += ' ';
    row += on ? '0' : '1';
    for (int c = 1; c <= 2; ++c) row += on ? static_cast<char>('0' + rng() % 2) : '-';
    if (every_combination && t >= 3 && t <= 6) {
      row[row.size() - 3] = '0';
      row[row.size() - 2] = static_cast<char>('0' + (t - 3) / 2);
      row[row.size() - 1] = static_cast<char>('0' + (t - 3) % 2);
    }
    for (int c = 0; c < plain; ++c) row += static_cast<char>('0' + rng() % 2);
    m += row + " ";
  }
  m += "; xlinks 0:1 < 1 - > ; xlinks 0:1 < 2 - > ; kimp=3; kimp / 0 1 2; ";
  return m;
}

// The number after the last `label` in the output.
double number_after(const std::string& out, const std::string& label) {
  const size_t at = out.rfind(label);
  if (at == std::string::npos) return NAN;
  return std::strtod(out.c_str() + at + label.size(), nullptr);
}

// Runs `search` on the trees that `start` leaves (kept one for one, so
// that tree t after is tree t before searched): no tree gets worse, every
// tree carries its given-tree score, and the reported best is theirs.
// Returns how many trees the search made better.
int check_sector_command(const std::string& data, const std::string& start, const std::string& search) {
  SCOPED_TRACE(search);
  std::string out = run_without_echo(data + start);
  EXPECT_FALSE(contains(out, "Sorry")) << out;
  const std::vector<double> before = given_scores();
  out = run_without_echo(search);
  EXPECT_FALSE(contains(out, "Sorry")) << out;
  EXPECT_FALSE(contains(out, "rror")) << out;
  EXPECT_EQ(static_cast<size_t>(ntrees), before.size()) << out;
  if (static_cast<size_t>(ntrees) != before.size()) return 0;
  const std::vector<double> after = given_scores();
  const double reported = number_after(out, "best score: ");
  EXPECT_NEAR(reported, *std::min_element(after.begin(), after.end()), 1e-5) << out;
  int better = 0;
  for (size_t t = 0; t < after.size(); ++t) {
    EXPECT_LE(after[t], before[t] + 1e-9) << "tree " << t << "\n" << out;
    if (after[t] < before[t] - 1e-9) ++better;
  }
  return better;
}

// Random sectors on eight taxa (sectors of three subtrees and the rest of
// the tree), in every form of their search: from Wagner trees (which do
// not see the complex), without the global TBR, so that what improves
// the trees is the sectors.
TEST_F(IiwSectors, RandomSectorsNeverWorsenAndKeepGivenScores) {
  const char* searches[] = {
      "sectsch=rss noglobal;",
      "sectsch=rss noglobal starts 4 fuse 3 equals;",
      "sectsch=rss noglobal godrift 3 drift 3;",
      "sectsch=rss noglobal gocomb 3 combstarts 3;",
      "sectsch=rss noglobal nokeepall;",
  };
  int better = 0;
  for (int seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(static_cast<uint32_t>(seed));
    const std::string data = "mxram 200; report-; " + iiw_matrix(rng, 8, 3) + "hold 100; ";
    for (const char* search : searches) {
      sector_settings = SectorSettings{};
      if (std::string(search).find("nokeepall") != std::string::npos) {
        // Trees may be merged: only the scores are checked.
        std::string out = run_without_echo(data + "mult=wagner replic 6 keepall; " + search);
        EXPECT_FALSE(contains(out, "Sorry")) << out;
        ASSERT_GT(ntrees, 0) << out;
        const double reported = number_after(out, "best score: ");
        for (double s : given_scores()) EXPECT_NEAR(s, reported, 1e-5) << out;
        continue;
      }
      better += check_sector_command(data, "mult=wagner replic 6 keepall;", search);
    }
  }
  EXPECT_GT(better, 0) << "no sector ever improved a tree";
}

// Sectors with the global TBR, and the combined search with its sector
// phases: on eight taxa, against all 10395 trees, the reported score is
// that of the kept trees (of each one when only the best are kept), and
// none is below the best of all trees.
TEST_F(IiwSectors, SectorPhasesAgreeWithAllTrees) {
  for (int seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(static_cast<uint32_t>(seed));
    const std::string data = "mxram 200; report-; " + iiw_matrix(rng, 8, 3);
    std::string out = run_without_echo(data + "hold 20000; alltrees;");
    ASSERT_EQ(ntrees, 10395) << out;
    const std::vector<double> all = given_scores();
    const double best = *std::min_element(all.begin(), all.end());
    const std::pair<const char*, const char*> searches[] = {
        {"mult=wagner replic 8; sectsch=rss global 1;", "best score: "},
        {"xmult=hits 3 level 2 rss;", "Best score: "},
        {"xmult=hits 2 rss fuse 2 drift 3;", "Best score: "},
    };
    for (const auto& [search, label] : searches) {
      SCOPED_TRACE(search);
      sector_settings = SectorSettings{};
      out = run_without_echo(data + "hold 100; " + search);
      ASSERT_FALSE(contains(out, "Sorry")) << out;
      ASSERT_GT(ntrees, 0) << out;
      const double reported = number_after(out, label);
      const std::vector<double> found = given_scores();
      // `sectsch` keeps every tree it searched: the best of them is reported.
      EXPECT_NEAR(*std::min_element(found.begin(), found.end()), reported, 1e-5) << out;
      if (label[0] == 'B') {
        for (double s : found) EXPECT_NEAR(s, reported, 1e-5) << out;
      }
      EXPECT_GE(reported, best - 1e-5) << out;
    }
  }
}

// Exclusive and constraint-based sectors need larger trees: 20 taxa.
TEST_F(IiwSectors, ExclusiveAndConstraintSectors) {
  std::string groups = "force == (0 (";
  for (int t = 1; t <= 7; ++t) groups += std::to_string(t) + " ";
  groups += ") (";
  for (int t = 8; t <= 14; ++t) groups += std::to_string(t) + " ";
  groups += ") 15 16 17 18 19); constrain =; ";
  int exclusive = 0, constrained = 0;
  for (int seed = 21; seed <= 22; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(static_cast<uint32_t>(seed));
    const std::string data = "mxram 200; report-; " + iiw_matrix(rng, 20, 6) + "hold 100; ";
    sector_settings = SectorSettings{};
    exclusive += check_sector_command(data, "mult=wagner replic 2 keepall;", "sectsch=xss noglobal;");
    sector_settings = SectorSettings{};
    exclusive += check_sector_command(data, "mult=wagner replic 2 keepall;", "sectsch=xss 2-3+2 chkroot noglobal fuse 2;");
    sector_settings = SectorSettings{};
    constrained += check_sector_command(data + groups, "mult=wagner replic 2 keepall;", "sectsch=css minfork 2 noglobal;");
    sector_settings = SectorSettings{};
    const std::string out = run_without_echo(data + "xmult=hits 1 level 0 xss rss;");
    EXPECT_FALSE(contains(out, "Sorry")) << out;
    ASSERT_GT(ntrees, 0) << out;
    const double reported = number_after(out, "Best score: ");
    for (double s : given_scores()) EXPECT_NEAR(s, reported, 1e-5) << out;
  }
  EXPECT_GT(exclusive, 0) << "no exclusive sector ever improved a tree";
  EXPECT_GT(constrained, 0) << "no constraint sector ever improved a tree";
}

// Settings and trees after a refusal and after a stop.
TEST_F(IiwSectors, RefusalsAndStopsKeepTreesAndSettings) {
  std::mt19937 rng(7);
  const std::string data = "mxram 200; report-; " + iiw_matrix(rng, 8, 3) + "hold 100; mult=wagner replic 3 keepall; ";
  std::string out = run_without_echo(data);
  const std::vector<double> before = given_scores();
  ASSERT_EQ(before.size(), 3u) << out;
  // Links refuse centred sectors and user instructions.
  out = run_without_echo("sectsch=dss 9 2 tree 0;");
  EXPECT_TRUE(contains(out, "can't run the DSS option")) << out;
  EXPECT_EQ(given_scores(), before);
  // A score to stop at that the first better sector reaches: the trees are
  // those the sectors made, never worse.
  out = run_without_echo("sectsch=rss noglobal findscore 1000;");
  EXPECT_FALSE(contains(out, "Sorry")) << out;
  ASSERT_EQ(static_cast<size_t>(ntrees), before.size()) << out;
  const std::vector<double> after = given_scores();
  for (size_t t = 0; t < after.size(); ++t) EXPECT_LE(after[t], before[t] + 1e-9) << out;
  EXPECT_EQ(sector_settings.findscore, 1000.0);
  EXPECT_EQ(sector_settings.global, 0);
}

// Given trees scored on one data set, then a search on another with a
// complex of the same combinations: the search scores the new data's
// terminals (it read the tables of the old ones, past their end).
TEST_F(IiwSectors, SearchAfterScoringAnotherDataSet) {
  std::mt19937 rng(3);
  const std::string small = "mxram 200; report-; " + iiw_matrix(rng, 8, 3, true) + "hold 100; mult=wagner replic 2; ";
  const std::string large = "mxram 200; report-; " + iiw_matrix(rng, 20, 6, true) + "hold 100; ";
  run_without_echo(small);
  ASSERT_FALSE(given_scores().empty());
  const std::string out = run_without_echo(large + "mult=wagner replic 2; sectsch=rss noglobal;");
  EXPECT_FALSE(contains(out, "rror")) << out;
  ASSERT_GT(ntrees, 0) << out;
  const std::vector<double> found = given_scores();
  EXPECT_NEAR(*std::min_element(found.begin(), found.end()), number_after(out, "best score: "), 1e-5) << out;
}

// ---- One sector, searched directly ---------------------------------------

using Tree = std::vector<int>;

// Every node outside the sector has the parent it had, and the sector's
// nodes hang from one another or (one of them) from the base's parent.
void expect_outside_kept(const Tree& before, const Tree& after, const SectorProblem& sector) {
  std::vector<unsigned char> member(before.size(), 0);
  for (size_t i = 1; i < sector.from_sector.size(); ++i)
    if (static_cast<int>(i) != sector.terminals) member[static_cast<size_t>(sector.from_sector[i])] = 1;
  std::vector<unsigned char> internal(member);
  for (int i = 1; i < sector.terminals; ++i) internal[static_cast<size_t>(sector.from_sector[static_cast<size_t>(i)])] = 0;
  const int nodes = 2 * packed_ntax - 1;
  int hanging = 0;
  for (int v = 0; v < nodes; ++v) {
    if (v == packed_ntax) continue;
    const size_t i = static_cast<size_t>(v);
    if (!member[i]) {
      EXPECT_EQ(after[i], before[i]) << "node " << v << " outside the sector moved";
    } else if (after[i] == sector.base_parent) {
      ++hanging;
    } else {
      EXPECT_TRUE(internal[static_cast<size_t>(after[i])]) << "node " << v << " left the sector";
    }
  }
  EXPECT_EQ(hanging, 1);
}

// On random trees of 8 and 12 taxa, sectors of 3 to 6 subtrees (some of
// them clades kept whole): a tree one move inside the sector away from a
// better one gets at least as good as that one (sectors of three subtrees:
// the best of their three resolutions); the result's score is its exact
// score and the outside is untouched.
TEST_F(IiwSectors, OneSectorFindsTheBetterTreeAndKeepsTheOutside) {
  int cases = 0, strict = 0;
  for (int seed = 31; seed <= 36; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(static_cast<uint32_t>(seed));
    const int taxa = seed % 2 ? 8 : 12;
    const std::string loaded = run_without_echo("mxram 200; report-; " + iiw_matrix(rng, taxa, 3));
    outgroup = 0;
    ensure_packed_data();
    ASSERT_TRUE(iiw_in_effect) << loaded;
    for (int round = 0; round < 12; ++round) {
      Tree tree = random_binary_tree(rng, packed_ntax, node_slots);
      work_tree = tree.data();
      score_tree(tree.data(), 0);
      build_child_arrays(tree.data());
      // A base whose clade holds 3 to 6 subtrees once one internal node
      // below it (sometimes) is kept whole.
      const int base = packed_ntax + 1 + static_cast<int>(rng() % static_cast<unsigned>(packed_ntax - 2));
      if (tree[base] == 0) continue;
      std::vector<int> below;
      OwnChildren kids;
      kids.build(tree.data());
      kids.list_clade(base, below);
      int whole = -1;
      for (int v : below)
        if (v != base && v > packed_ntax && rng() % 2) whole = v;
      SectorProblem sector;
      if (!list_sector(tree.data(), base, [&](int v) { return v != whole; }, sector)) continue;
      if (sector.terminals > 7) continue;
      // The best of some resolutions of the sector, and a tree one move
      // away from it that is worse.
      const int n = sector.terminals;
      Tree best_tree = tree;
      double best = score_tree(best_tree.data(), 0);
      for (int k = 0; k < 30; ++k) {
        Tree r = random_binary_tree(rng, n, 2 * n - 2);
        // The sector's root holds the outside and an internal node.
        bool internal_top = true;
        for (int v = 1; v < n; ++v)
          if (r[static_cast<size_t>(v)] == n) internal_top = false;
        if (!internal_top) continue;
        Tree joined = tree;
        put_sector_back(joined.data(), sector, r.data());
        const double s = score_tree(joined.data(), 0);
        if (s < best) best = s, best_tree = joined;
      }
      // The base keeps its number when a sector is put back.
      build_child_arrays(best_tree.data());
      SectorProblem at_best;
      const int top = sector.base_parent;
      const int top_child = base;
      ASSERT_EQ(best_tree[static_cast<size_t>(base)], top);
      ASSERT_TRUE(list_sector(best_tree.data(), top_child, [&](int v) { return v != whole; }, at_best));
      ASSERT_EQ(at_best.terminals, n);
      // Clips and targets among the sector's nodes.
      std::vector<int> members;
      for (size_t i = 1; i < at_best.from_sector.size(); ++i)
        if (static_cast<int>(i) != n && at_best.from_sector[i] != top_child) members.push_back(at_best.from_sector[i]);
      Tree worse = best_tree, moved = best_tree, path;
      double worse_score = best;
      kids.build(best_tree.data());
      for (int x : members) {
        std::vector<int> clade;
        kids.list_clade(x, clade);
        for (int t : members) {
          if (std::find(clade.begin(), clade.end(), t) != clade.end() || t == best_tree[static_cast<size_t>(x)]) continue;
          move_clade_on_copy(kids, best_tree.data(), moved.data(), x, x, t, path);
          const double s = score_tree(moved.data(), 0);
          if (s > worse_score + 1e-6) worse_score = s, worse = moved;
        }
      }
      if (worse_score <= best + 1e-6) continue;
      // The sector of the worse tree, and its search.
      build_child_arrays(worse.data());
      int worse_top = -1;
      for (int v : members)
        if (worse[static_cast<size_t>(v)] == top) worse_top = v;
      if (worse_top < 0 && worse[static_cast<size_t>(top_child)] == top) worse_top = top_child;
      ASSERT_GE(worse_top, 0);
      SectorProblem searched;
      ASSERT_TRUE(list_sector(worse.data(), worse_top, [&](int v) { return v != whole; }, searched));
      ASSERT_EQ(searched.terminals, n);
      Tree result = worse;
      double found = -1;
      sector_settings = SectorSettings{};
      ASSERT_TRUE(search_iiw_sector(result.data(), searched, worse_score, &found));
      ++cases;
      EXPECT_NEAR(found, score_tree(result.data(), 0), 1e-9);
      EXPECT_LT(found, worse_score - 1e-9);
      EXPECT_LE(found, best + 1e-9) << "the better tree is one move away";
      if (n == 4) {
        ++strict;
        EXPECT_NEAR(found, best, 1e-9) << "a sector of three subtrees has three resolutions";
      }
      expect_outside_kept(worse, result, searched);
      // A stop before the search leaves the tree as it was.
      Tree stopped = worse;
      stop_state = 1;
      EXPECT_FALSE(search_iiw_sector(stopped.data(), searched, worse_score, &found));
      stop_state = 0;
      EXPECT_EQ(stopped, worse);
      // Nothing better than its start: the sector stays as it is.
      Tree again = result;
      double unchanged = -1;
      sector_settings.starts = 1;
      if (!search_iiw_sector(again.data(), searched, found, &unchanged)) {
        EXPECT_EQ(again, result);
      } else {
        EXPECT_LT(unchanged, found);
      }
    }
  }
  EXPECT_GT(cases, 10);
  EXPECT_GT(strict, 2);
}

}  // namespace
