// Sectorial searches on data with asymmetric costs: step matrices whose
// costs differ by direction (some with ancestral states) and complexes of
// linked characters with inapplicable members. The sectors are searched
// (rearrangements are examined), no tree ever gets worse, every kept tree
// carries the score that the scorer of given trees gives it, the reported
// best is theirs, and some sector makes a tree better.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "complex_matrices.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "interp/arena.h"
#include "interp/settings.h"
#include "search/mult.h"
#include "search/sectors.h"
#include "search/xmult.h"
#include "buffer_scores.h"
#include "test_fixtures.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class AsymmetricSectors : public ::testing::Test {
 protected:
  void SetUp() override {
    default_search_settings();
    sector_settings = SectorSettings{};
    stop_state = 0;
    fresh_data();
  }
  void TearDown() override {
    run_without_echo("hold 100; force-; constrain-;");
    sector_settings = SectorSettings{};
    xmult_settings = XmultSettings{};
    mult_settings = MultSettings{};
    report_on = 1;
    stop_state = 0;
    fresh_data();
    compact_recoding = 1;
  }
  static void fresh_data() {
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    discard_data();
    max_links = 0;
  }
};

// `taxa` taxa and `chars` characters of 2 or 3 states (some cells missing):
// every second character has costs that differ by direction (none below 1,
// so that the triangle inequality may fail), the others are plain. With
// `ancestral`, the asymmetric ones take the outgroup's states as ancestral.
std::string asymmetric_matrix(std::mt19937& rng, int taxa, int chars, bool ancestral) {
  std::vector<int> states(static_cast<size_t>(chars));
  for (int& s : states) s = 2 + static_cast<int>(rng() % 2);
  std::string m = "xread " + std::to_string(chars) + " " + std::to_string(taxa) + "\n";
  for (int t = 0; t < taxa; ++t) {
    m += 't';
    m += std::to_string(t);
    m += ' ';
    for (int c = 0; c < chars; ++c)
      m += rng() % 12 == 0 ? '?' : static_cast<char>('0' + rng() % static_cast<unsigned>(states[static_cast<size_t>(c)]));
    m += "\n";
  }
  m += ";\n";
  std::string list;
  for (int c = 0; c < chars; c += 2) {
    const std::string n = std::to_string(c);
    list += " " + n;
    m += "ccode ( " + n + ";\ncosts " + n + " =";
    const int k = states[static_cast<size_t>(c)];
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < k; ++j)
        if (i != j) {
          const char cost[] = {' ', static_cast<char>('0' + i), '>', static_cast<char>('0' + j), ' ',
                               static_cast<char>('1' + rng() % 4), '\0'};
          m += cost;
        }
    m += ";\n";
  }
  if (ancestral) m += "ancstates" + list + ";\n";
  return m;
}

std::string complexes_matrix(std::mt19937& rng, int taxa) {
  return complex_matrix(rng, taxa, {{2, 2, false, 1}, {3, 2, true, 2}, {2, 1, false, 1}, {2, 3, false, 1}}, 6,
                        rng() % 2 == 0);
}

// The number after the last `label` (thousands separated by commas).
double number_after(const std::string& out, const std::string& label) {
  const size_t at = out.rfind(label);
  if (at == std::string::npos) return NAN;
  std::string digits;
  for (size_t i = at + label.size(); i < out.size() && (std::isdigit(static_cast<unsigned char>(out[i])) || out[i] == ',' || out[i] == '.'); ++i)
    if (out[i] != ',') digits += out[i];
  return digits.empty() ? NAN : std::strtod(digits.c_str(), nullptr);
}

// Every kept tree at its given-tree score, the reported best among them.
void expect_exact_trees(const std::string& out, const char* label) {
  ASSERT_GT(ntrees, 0) << out;
  const std::vector<double> scores = given_scores();
  for (int t = 0; t < ntrees; ++t)
    EXPECT_NEAR(tree_slot_records[t].score, scores[static_cast<size_t>(t)], 1e-9) << "tree " << t << "\n" << out;
  EXPECT_NEAR(number_after(out, label), *std::min_element(scores.begin(), scores.end()), 1e-9) << out;
}

// Runs the sector command `search` on the Wagner trees that `start` leaves
// (kept one for one): it examines rearrangements, no tree gets worse, each
// keeps its given-tree score. Returns how many trees it made better.
int check_sector_command(const std::string& data, const std::string& start, const std::string& search) {
  SCOPED_TRACE(search);
  std::string out = run_without_echo(data + start);
  EXPECT_FALSE(contains(out, "rror")) << out;
  const std::vector<double> before = given_scores();
  out = run_without_echo(search);
  EXPECT_FALSE(contains(out, "rror")) << out;
  EXPECT_FALSE(contains(out, "Sorry")) << out;
  EXPECT_GT(number_after(out, "Total rearrangements examined: "), 0.0) << "no sector was searched\n" << out;
  EXPECT_EQ(static_cast<size_t>(ntrees), before.size()) << out;
  if (static_cast<size_t>(ntrees) != before.size()) return 0;
  // Each slot's score follows its tree.
  const std::vector<double> after = given_scores();
  for (size_t t = 0; t < after.size(); ++t)
    EXPECT_NEAR(tree_slot_records[t].score, after[t], 1e-9) << "stored score of tree " << t << "\n" << out;
  EXPECT_NEAR(number_after(out, "best score: "), *std::min_element(after.begin(), after.end()), 1e-9) << out;
  int better = 0;
  for (size_t t = 0; t < after.size(); ++t) {
    EXPECT_LE(after[t], before[t] + 1e-9) << "tree " << t << " got worse\n" << out;
    if (after[t] < before[t] - 1e-9) ++better;
  }
  return better;
}

struct DataCase {
  const char* name;
  std::string (*make)(std::mt19937&);
};

const DataCase data_cases[] = {
    {"step matrices", [](std::mt19937& rng) { return asymmetric_matrix(rng, 36, 30, false); }},
    {"step matrices, ancestral states", [](std::mt19937& rng) { return asymmetric_matrix(rng, 36, 30, true); }},
    {"complexes", [](std::mt19937& rng) { return complexes_matrix(rng, 36); }},
};

// The tree constraint of the constraint-based sectors: two groups of ten.
std::string constraint_tree() {
  std::string c = "force == (t0 (";
  auto add = [&](int t, const char* after) {
    c += 't';
    c += std::to_string(t);
    c += after;
  };
  for (int t = 1; t <= 10; ++t) add(t, " ");
  c += ") (";
  for (int t = 11; t <= 20; ++t) add(t, " ");
  c += ")";
  for (int t = 21; t < 36; ++t) {
    c += ' ';
    add(t, "");
  }
  return c + "); constrain =; ";
}

TEST_F(AsymmetricSectors, SectorsAreSearchedAndNeverMakeATreeWorse) {
  for (const DataCase& d : data_cases) {
    SCOPED_TRACE(d.name);
    int better = 0;
    for (uint32_t seed = 1; seed <= 2; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      const std::string data = "report-; " + d.make(rng) + "hold 100; rseed 1; ";
      const std::string start = "mult=wagner replic 3 keepall;";
      for (const char* search : {"sectsch=rss;", "sectsch=rss noglobal minsize 6 maxsize 16 drift 3 fuse 2;",
                                 "sectsch: noxbuffer; sectsch=rss;"}) {
        fresh_data();
        sector_settings = SectorSettings{};
        better += check_sector_command(data, start, search);
      }
      fresh_data();
      sector_settings = SectorSettings{};
      better += check_sector_command(data + constraint_tree(), start, "sectsch=css minfork 2 noglobal;");
    }
    EXPECT_GT(better, 0) << "no sector ever improved a tree";
  }
}

// The combined search with its sector phases (random and, under a tree
// constraint, constraint-based sectors): its trees carry their given-tree
// scores, and the reported best is theirs.
TEST_F(AsymmetricSectors, CombinedSearchWithSectorPhasesKeepsExactScores) {
  for (const DataCase& d : data_cases) {
    SCOPED_TRACE(d.name);
    std::mt19937 rng(11);
    const std::string data = "report-; " + d.make(rng) + "hold 100; rseed 2; ";
    for (const std::string& search :
         {std::string("xmult=hits 2 level 1 rss noxss fuse 2;"),
          constraint_tree() + "sectsch: minfork 4; xmult=hits 1 level 2 rss css noxss drift 2;"}) {
      SCOPED_TRACE(search);
      fresh_data();
      sector_settings = SectorSettings{};
      xmult_settings = XmultSettings{};
      const std::string out = run_without_echo(data + search);
      EXPECT_FALSE(contains(out, "rror")) << out;
      EXPECT_FALSE(contains(out, "Sorry")) << out;
      expect_exact_trees(out, "Best score: ");
    }
  }
}

}  // namespace
