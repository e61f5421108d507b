// The prices of TBR moves: for a clade clipped as the swapper clips it,
// every rooting q of the clade and every branch r of the rest, the cost the
// join slots give (through tbr_join_price, the swapper's own pricing) must
// make the score the swapper expects, the score before the clip less the
// cost of putting the clade back plus the cost of the move, equal the full
// score of the moved tree: by score_tree, and by the character-by-character
// scorer on the same tree. Under implied weighting (plain and extended) the
// same with fits, and the exact fit the swapper's rescoring gives each move
// as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "complex_matrices.h"
#include "data/link_tables.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "random_matrices.h"
#include "random_trees.h"
#include "data/dataset.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/settings.h"
#include "engine/child_arrays.h"
#include "search/sector_data.h"
#include "search/swapping.h"
#include "packed_fixture.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

using namespace random_matrices;

struct Move {
  int v, q, r;
  double expected;
  Tree moved;
  double exact = 0.0;  // implied weighting: the rescoring's fit
};

// Moves priced whose rooting changes the clade's length (asymmetric costs).
int shifted_rootings = 0;

// Every clade of the tree, or `clades` of them drawn at random, with every
// rooting and target, or `pairs` of them drawn at random (0: all).
std::vector<Move> priced_moves(const Tree& tree, std::mt19937& rng, int clades, int pairs, bool by_hand = false) {
  if (!by_hand) ensure_packed_data();
  std::vector<Move> moves;
  std::vector<int> clips;
  for (int v = 1; v < all_nodes(); ++v)
    if (v != root_node() && tree[static_cast<size_t>(v)] != root_node()) clips.push_back(v);
  std::shuffle(clips.begin(), clips.end(), rng);
  if (clades && static_cast<int>(clips.size()) > clades) clips.resize(static_cast<size_t>(clades));
  const bool reroots = tbr_reroots_clades();
  set_swapping_flag(1);
  // One working tree for all the clips, each put back as the swapper puts
  // it back: the prices of a clip read what the earlier ones left.
  Tree work = tree;
  const double base = score_tree(work.data(), 3);
  for (const int v : clips) {
    const int s = next_sister[v];
    const bool terminal = v < packed_ntax;
    clip_subtree(v);
    update_path_sets(s, terminal ? -1 : v);
    const double initial = tbr_join_price(v, terminal ? v : first_child[v], s);
    std::vector<std::pair<int, int>> all;
    for (int q = 0; q < all_nodes(); ++q) {
      if (q != v && !in_clade(tree, q, v)) continue;
      if (!terminal && q == v) continue;
      // Asymmetric costs, or costs without the triangle inequality: the
      // clade keeps its rooting.
      if (!reroots && !terminal && tree[static_cast<size_t>(q)] != v) continue;
      for (int r = 1; r < all_nodes(); ++r)
        if (r != root_node() && !in_clade(tree, r, v) && r != tree[static_cast<size_t>(v)]) all.push_back({q, r});
    }
    std::shuffle(all.begin(), all.end(), rng);
    if (pairs && static_cast<int>(all.size()) > pairs) all.resize(static_cast<size_t>(pairs));
    for (const auto& [q, r] : all) {
      if (kimp_on) {
        // The steps of the parts are taken off and put back for each move.
        const TbrMovePrice p = tbr_move_price(v, s, q, r);
        moves.push_back({v, q, r, base - p.initial + p.cost, moved_tree(tree, v, q, r), p.exact});
      } else {
        moves.push_back({v, q, r, base - initial + tbr_join_price(v, q, r), moved_tree(tree, v, q, r)});
      }
      if (asymmetric_sankoff && !terminal && rooting_shifts[static_cast<size_t>(q)] != 0.0) ++shifted_rootings;
    }
    join_subtree(v, s);
    update_path_sets(s, -1);
  }
  set_swapping_flag(0);
  return moves;
}

// Continuous steps count in thousandths: a tolerance well below them.
void check_moves(const std::vector<Move>& moves, const std::string& what) {
  std::vector<double> engine;
  ensure_packed_data();
  for (const Move& m : moves) {
    Tree a = m.moved;
    engine.push_back(score_tree(a.data(), 0));
  }
  // The reference scorer has optimisation settings of its own (after the
  // packed scores: they replace the packing's work arrays).
  prepare_optimization();
  int failures = 0;
  for (size_t i = 0; i < moves.size(); ++i) {
    const Move& m = moves[i];
    const double reference = score_tree_by_chars(m.moved.data());
    if (std::fabs(engine[i] - reference) > 1e-6 || std::fabs(m.expected - engine[i]) > 1e-6 ||
        (kimp_on && std::fabs(m.exact - engine[i]) > 1e-6)) {
      ADD_FAILURE() << what << ": clip " << m.v << " rooted at " << m.q << " on " << m.r << " priced "
                    << m.expected << " (rescored " << m.exact << "), scores " << engine[i] << " (by characters "
                    << reference << ")";
      if (++failures > 5) return;
    }
  }
}

class TbrPricing : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    run_without_echo("kimp-; nstates 32;");
    outgroup = 0;
  }
  void TearDown() override {
    set_swapping_flag(0);
    run_without_echo("kimp-; nstates 16;");
    sankoff_allowed = 1;
  }
  void random_case(uint32_t seed, int ntaxa, const std::vector<CharSpec>& specs, int trees,
                   const std::string& after = "") {
    std::mt19937 rng(seed);
    sankoff_allowed = 1;
    run_without_echo(random_matrix(rng, ntaxa, specs) + after);
    ASSERT_EQ(ntax, ntaxa) << "the matrix was not read";
    outgroup = 0;
    ensure_packed_data();
    for (int k = 0; k < trees; ++k) check_moves(priced_moves(random_tree(rng), rng, 0, 0), "seed " + std::to_string(seed));
  }
  void data_case(const char* file, int trees, int clades, int pairs) {
    const std::string text = read_data_file(file);
    ASSERT_FALSE(text.empty()) << file;
    run_without_echo("nstates 16;" + text);
    outgroup = 0;
    ensure_packed_data();
    ASSERT_EQ(packed_ntax, ntax) << file;
    std::mt19937 rng(31);
    for (int k = 0; k < trees; ++k) check_moves(priced_moves(random_tree(rng), rng, clades, pairs), file);
  }
};

TEST_F(TbrPricing, ShippedMatrices) {
  data_case("zanol2014.qor", 2, 30, 60);
  data_case("vinther2008.qor", 2, 20, 60);
  data_case("woodmouse.qor", 2, 12, 40);
  data_case("laurasiatherian.qor", 1, 12, 40);
}

TEST_F(TbrPricing, PolymorphicCellsOfEveryWidth) {
  std::mt19937 rng(41);
  // 2 to 12 states: 2-, 4-, 8- and 32-bit fields.
  random_case(1, 11, specs_of(rng, 40, {Kind::nonadditive}, 12, 1), 2);
  random_case(2, 10, specs_of(rng, 30, {Kind::nonadditive, Kind::additive}, 6, 1), 2);
}

TEST_F(TbrPricing, Weights) {
  std::mt19937 rng(42);
  random_case(3, 10, specs_of(rng, 40, {Kind::nonadditive, Kind::additive}, 8, 2), 2);
  random_case(4, 10, specs_of(rng, 25, {Kind::nonadditive}, 10, 9), 2);
}

TEST_F(TbrPricing, SankoffCharacters) {
  std::mt19937 rng(43);
  // Symmetric costs, metric or not: every rooting is priced.
  random_case(5, 10, specs_of(rng, 12, {Kind::sankoff_symmetric, Kind::nonadditive}, 5, 3), 2);
  EXPECT_GT(sankoff_char_count, 0);
  EXPECT_EQ(asymmetric_sankoff, 0);
  ensure_packed_data();
  EXPECT_TRUE(tbr_reroots_clades());
  random_case(6, 10, specs_of(rng, 12, {Kind::sankoff_nonmetric, Kind::nonadditive}, 5, 2), 2);
  EXPECT_EQ(asymmetric_sankoff, 0);
  // Asymmetric costs: every rooting is priced with the clade's change of
  // length, beside symmetric step matrices and plain characters.
  shifted_rootings = 0;
  random_case(7, 10, specs_of(rng, 12, {Kind::sankoff_asymmetric, Kind::nonadditive}, 4, 2), 2);
  EXPECT_GT(shifted_rootings, 0) << "no rooting changed a clade's length: the case shows nothing";
  EXPECT_EQ(asymmetric_sankoff, 1);
  // The reference scorer of the moves gave the packing's memory back.
  ensure_packed_data();
  EXPECT_TRUE(tbr_reroots_clades());
  random_case(10, 11, specs_of(rng, 10, {Kind::sankoff_asymmetric, Kind::sankoff_symmetric, Kind::additive}, 6, 3),
              3);
  ensure_packed_data();
  EXPECT_TRUE(tbr_reroots_clades());
}

// Inside a sector the clipped clades are rerooted under asymmetric costs as
// in the whole tree: every clip, rooting and target of the sector tree,
// priced in the sector's packing, against the full score of the moved
// sector tree there.
TEST_F(TbrPricing, AsymmetricCostsInsideSectors) {
  std::mt19937 rng(61);
  sankoff_allowed = 1;
  run_without_echo(random_matrix(rng, 18, specs_of(rng, 14, {Kind::sankoff_asymmetric, Kind::nonadditive}, 4, 2)));
  ASSERT_EQ(ntax, 18) << "the matrix was not read";
  outgroup = 0;
  ensure_packed_data();
  shifted_rootings = 0;
  int sectors = 0;
  for (int round = 0; round < 12; ++round) {
    Tree tree = random_tree(rng);
    work_tree = tree.data();
    score_tree(tree.data(), 0);
    build_child_arrays(tree.data());
    SectorProblem sector;
    bool listed = false;
    for (int base = packed_ntax + 1; base < packed_nodes && !listed; ++base) {
      listed = list_sector(tree.data(), base, [](int) { return true; }, sector) && sector.terminals >= 5 &&
               sector.terminals <= 9;
    }
    if (!listed || !enter_sector_packing(tree.data(), sector)) continue;
    ++sectors;
    if (asymmetric_sankoff) {
      EXPECT_TRUE(tbr_reroots_clades());
    }
    const std::vector<Move> moves = priced_moves(sector.tree, rng, 0, 0, true);
    int failures = 0;
    for (const Move& m : moves) {
      Tree moved = m.moved;
      const double score = score_tree(moved.data(), 0);
      if (std::fabs(score - m.expected) > 1e-6 && ++failures <= 5)
        ADD_FAILURE() << "round " << round << ": clip " << m.v << " rooted at " << m.q << " on " << m.r << " priced "
                      << m.expected << ", scores " << score;
    }
    leave_sector_packing();
  }
  EXPECT_GT(sectors, 3);
  EXPECT_GT(shifted_rootings, 0) << "no rooting changed a clade's length inside a sector: the case shows nothing";
}

// Complexes with inapplicable members have asymmetric costs (and some bind
// the root to the outgroup's combinations): every clip, rooting and target
// against the full score of the moved tree.
void complex_cases(uint32_t from, uint32_t to, const std::string& weighting) {
  shifted_rootings = 0;
  for (uint32_t seed = from; seed < to; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    discard_data();
    max_links = 0;
    const ComplexSpec first{2 + static_cast<int>(seed % 2), 2, seed % 2 == 0, 1 + static_cast<int>(seed % 3)};
    run_without_echo(complex_matrix(rng, 10, {first, {2, 1, false, 1}, {3, 2, true, 2}}, 2, seed % 2 == 1) +
                     weighting);
    ASSERT_EQ(ntax, 10) << "the matrix was not read";
    outgroup = 0;
    ensure_packed_data();
    ASSERT_EQ(asymmetric_sankoff, 1);
    ASSERT_TRUE(tbr_reroots_clades());
    for (int k = 0; k < 2; ++k)
      check_moves(priced_moves(random_tree(rng), rng, 0, 0), "seed " + std::to_string(seed) + weighting);
  }
  EXPECT_GT(shifted_rootings, 0) << "no rooting changed a clade's length: the case shows nothing";
  discard_data();
  max_links = 0;
}

TEST_F(TbrPricing, ComplexesOfLinkedCharacters) { complex_cases(50, 54, ""); }

// Under implied weighting each rooting changes each character's steps, and
// with them its fit and the fit of every join: the swapper's prices and its
// exact rescoring against the full fit of the moved tree.
TEST_F(TbrPricing, ImpliedWeighting) {
  std::mt19937 rng(45);
  shifted_rootings = 0;
  random_case(11, 10, specs_of(rng, 12, {Kind::sankoff_asymmetric, Kind::nonadditive}, 4, 2), 2, "kimp=3;");
  random_case(12, 11, specs_of(rng, 12, {Kind::sankoff_asymmetric, Kind::sankoff_symmetric, Kind::additive}, 6, 3),
              2, "kimp=2;");
  EXPECT_GT(shifted_rootings, 0) << "no rooting changed a clade's length: the case shows nothing";
  ensure_packed_data();
  EXPECT_TRUE(tbr_reroots_clades());
  complex_cases(55, 58, "kimp=3;");
}

// Extended implied weighting: concavities of the characters' own, constant
// weights, and weighting sets that hold asymmetric characters (a rooting
// moves its set's homoplasy, and so the fit of every member's step).
TEST_F(TbrPricing, ExtendedImpliedWeighting) {
  std::mt19937 rng(46);
  shifted_rootings = 0;
  run_without_echo("kimp=;");
  random_case(13, 10, specs_of(rng, 12, {Kind::sankoff_asymmetric, Kind::nonadditive}, 4, 2), 2,
              "kimp=3; xkimp (* 0.5; xkimp [ 0.5;");
  run_without_echo("kimp=;");
  std::vector<CharSpec> members = specs_of(rng, 14, {Kind::sankoff_asymmetric, Kind::nonadditive}, 5, 2);
  for (const int c : {0, 5, 9}) members[static_cast<size_t>(c)] = {Kind::sankoff_asymmetric, 4, 1};
  random_case(14, 10, members, 2, "kimp=3; xkimp=; xkimp ] = 3; xkimp / 1 0 5 9;");
  EXPECT_GT(shifted_rootings, 0) << "no rooting changed a clade's length: the case shows nothing";
  run_without_echo("kimp=;");
  complex_cases(58, 60, "kimp=3; xkimp=;");
}

TEST_F(TbrPricing, ContinuousCharacters) {
  std::mt19937 rng(44);
  random_case(8, 10, specs_of(rng, 14, {Kind::continuous, Kind::nonadditive}, 5, 2), 2);
  random_case(9, 10, specs_of(rng, 14, {Kind::continuous, Kind::sankoff_symmetric, Kind::nonadditive}, 5, 2), 2);
}

// Costs that break the triangle inequality (the commands repair such
// matrices before a search, a packing by hand keeps them): a node inserted
// on a branch in an intermediate state makes the tree cheaper, and the
// joins must count that saving. The reference is the packing's own
// dynamic-programming scorer.
TEST(TbrPricingByHand, SankoffCostsWithoutTheTriangleInequality) {
  using namespace packed_fixture;
  Rng r(77);
  HandPacking hp;
  hp.ntaxa = 10;
  for (int i = 0; i < 5; ++i) {
    TestChar ch = random_sankoff(r, hp.ntaxa, 3 + r.below(3), true, 1);
    const int direct = ch.cost(0, 1) + ch.cost(1, 2) + 2;
    ch.costs[static_cast<size_t>(2)] = ch.costs[static_cast<size_t>(2 * ch.nstates)] = direct;
    hp.chars.push_back(ch);
  }
  for (int i = 0; i < 4; ++i) hp.chars.push_back(random_set_char(r, hp.ntaxa, 2 + r.below(4), 1, 1));
  hp.build(0);
  select_engine_callbacks();
  ASSERT_EQ(asymmetric_sankoff, 0);
  EXPECT_FALSE(tbr_reroots_clades());
  std::mt19937 rng(78);
  int cheaper = 0;
  for (int k = 0; k < 3; ++k) {
    const Tree tree = hp.random_tree(r);
    const std::vector<Move> moves = priced_moves(tree, rng, 0, 0, true);
    int failures = 0;
    for (const Move& m : moves) {
      Tree a = m.moved;
      const double engine = score_tree(a.data(), 0);
      const double reference = hp.reference_score(m.moved);
      if (std::fabs(engine - reference) > 1e-9 || std::fabs(m.expected - reference) > 1e-9) {
        ADD_FAILURE() << "clip " << m.v << " rooted at " << m.q << " on " << m.r << " priced " << m.expected
                      << ", scores " << engine << " (reference " << reference << ")";
        if (++failures > 5) break;
      }
    }
    // Some branch vector has an entry below the tree's score.
    Tree a = tree;
    score_tree(a.data(), 3);
    for (int n = 0; n < packed_nodes; ++n)
      for (int u = 0; u < sankoff_char_count && n != packed_ntax; ++u)
        for (int j = 0; j < hp.chars[static_cast<size_t>(u)].nstates; ++j)
          cheaper += search_sankoff_costs[n].branch[u][j] < 0;
  }
  EXPECT_GT(cheaper, 0) << "no inserted node made a tree cheaper: the case shows nothing";
  set_swapping_flag(0);
}

}  // namespace
