// Relative fit differences of moves: for a clade clipped as the swappers
// clip it, the value the engine's slots give for every rooting and target
// must equal the one found from the definition by rescoring both trees
// character by character: B the sum of what characters gain on the moved
// tree, W the sum of what they lose; (W - B) / W, -(B - W) / B or 0. Under
// equal weights a character's cost is its weighted length, under implied
// weighting its weighted fit. Also the bound a relative limit puts on the
// joins, and the entry tests of the slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "data/weighting_state.h"
#include "engine/char_scoring.h"
#include "engine/collapse.h"
#include "engine/optimisation.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "packed_fixture.h"
#include "random_matrices.h"
#include "engine/child_arrays.h"
#include "search/swapping.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "weights/costs.h"

namespace {

using namespace random_matrices;

struct Move {
  int v, q, r;
  double engine;       // the slot's relative fit difference
  double join;         // the candidate's join cost (fit increase)
  double reference;    // the reference join's cost
  double bound;        // the bound the reference join left on the joins
  Tree moved;
};

// TBR moves whose rooting changed the clade's length (asymmetric costs).
int shifted_moves = 0;

// Under implied weighting the joins read each character's steps as those of
// the clipped tree and the clade: the steps of the join that held the clade
// are taken off, as the swappers do after a clip.
void take_off_join_steps(int clade, int target, bool from_branch) {
  std::vector<int> full(static_cast<size_t>(packed_slot_count));
  std::vector<int> full_cont(static_cast<size_t>(cont_informative_count));
  for (int s = 0; s < packed_slot_count; ++s) full[static_cast<size_t>(s)] = packed_char_records[s].current_steps;
  for (int c = 0; c < cont_informative_count; ++c) full_cont[static_cast<size_t>(c)] = cont_records[c].current_steps;
  for (int s = 0; s < packed_slot_count; ++s) packed_char_records[s].current_steps = 0;
  for (int c = 0; c < cont_informative_count; ++c) cont_records[c].current_steps = 0;
  add_steps_from_branch = from_branch ? 1 : 0;
  iw_add_packed_steps(clade, target);
  add_steps_from_branch = 0;
  for (int s = 0; s < packed_slot_count; ++s)
    packed_char_records[s].current_steps = full[static_cast<size_t>(s)] - packed_char_records[s].current_steps;
  for (int c = 0; c < cont_informative_count; ++c)
    cont_records[c].current_steps = full_cont[static_cast<size_t>(c)] - cont_records[c].current_steps;
  refresh_set_homoplasy();
}

// How the swappers see a clade rooted on the branch above q: a terminal,
// or a clade that keeps its rooting, through its own down-pass sets (the
// wide parts then read with the swapping flag off); any other clade from
// that branch.
struct View {
  const uint32_t* words;
  int node;
  bool own;
};
View view_of(int v, int q, bool tbr, bool reroots) {
  if (!tbr || v < packed_ntax || !reroots) return {node_sets[v].down, v, true};
  return {node_sets[q].branch, q, false};
}

// Runs f with the clade seen through the view, as the joins see it.
template <class F>
auto through(const View& view, bool tbr, F&& f) {
  join_clade_words = view.words;
  set_swapping_flag(tbr && !view.own ? 1 : 0);
  auto result = f();
  set_swapping_flag(tbr ? 1 : 0);
  return result;
}

double join_price(const View& view, bool tbr, int r) {
  return through(view, tbr, [&] {
    join_bound = unbounded_join;
    join_branch_words = node_sets[r].branch;
    join_fn();
    if (wide_char_count) wide_join_fn(view.node, r, 0);
    return join_result;
  });
}

// Every clip of the tree with every rooting (TBR) and target, or `clades`
// clips and `pairs` moves of each drawn at random (0: all). Checks on the
// way the bound that the relative limit leaves in join_bound.
std::vector<Move> fit_differences(const Tree& tree, std::mt19937& rng, bool tbr, int clades, int pairs) {
  std::vector<Move> moves;
  std::vector<int> clips;
  for (int v = 1; v < all_nodes(); ++v)
    if (v != root_node() && tree[static_cast<size_t>(v)] != root_node()) clips.push_back(v);
  std::shuffle(clips.begin(), clips.end(), rng);
  if (clades && static_cast<int>(clips.size()) > clades) clips.resize(static_cast<size_t>(clades));
  const bool reroots = tbr_reroots_clades();
  set_swapping_flag(tbr ? 1 : 0);
  Tree work = tree;
  work_tree = work.data();
  score_tree(work.data(), 3);
  for (const int v : clips) {
    const int s = next_sister[v];
    const bool terminal = v < packed_ntax;
    clip_subtree(v);
    update_path_sets(s, terminal || !tbr ? -1 : v);
    if (tbr && reroots && asymmetric_sankoff && !terminal) {
      // Asymmetric costs: each rooting changes the clade's length, and the
      // swapper's own pricing of the clip gives the values (its joins are
      // not bounded by the reference: a rooting can save more than it).
      for (int q = 0; q < all_nodes(); ++q) {
        if (!in_clade(tree, q, v) || q == v) continue;
        for (int r = 1; r < all_nodes(); ++r) {
          if (r == root_node() || in_clade(tree, r, v) || r == tree[static_cast<size_t>(v)]) continue;
          if (pairs && rng() % 3 != 0) continue;
          const TbrMovePrice p = tbr_move_price(v, s, q, r);
          moves.push_back({v, q, r, p.fit_difference, p.cost, p.initial, 1e300, moved_tree(tree, v, q, r)});
          const int32_t* d = rooting_char_steps(q);
          if (std::any_of(d, d + wide_sankoff_count(), [](int32_t x) { return x != 0; })) ++shifted_moves;
        }
      }
      join_subtree(v, s);
      update_path_sets(s, -1);
      score_tree(work.data(), 3);
      continue;
    }
    const View origin = view_of(v, terminal ? v : first_child[v], tbr, reroots);
    if (kimp_on) take_off_join_steps(origin.node, s, tbr && !origin.own);
    const double initial = join_price(origin, tbr, s);
    join_bound = unbounded_join;
    through(origin, tbr, [&] {
      reference_join_fn(origin.node, s);
      return 0;
    });
    EXPECT_NEAR(reference_cost, initial, 1e-9) << "the reference join of clip " << v;
    const double limit = kimp_on ? reference_cost / (1.0 - rsubopt) + 0.001
                         : cont_informative_count ? reference_cost / (1.0 - rsubopt) + 0.999
                                                  : std::trunc(reference_cost / (1.0 - rsubopt));
    // Weighting sets share their fit out again at every move: their bound
    // allows for that (checked against the values below).
    if (!active_set_count) {
      EXPECT_NEAR(join_bound, limit, 1e-9) << "the bound of clip " << v;
    }
    const double bound = join_bound;
    std::vector<std::pair<int, int>> all;
    for (int q = 0; q < all_nodes(); ++q) {
      if (q != v && !in_clade(tree, q, v)) continue;
      if (!terminal && q == v) continue;
      if ((!tbr || !reroots) && !terminal && tree[static_cast<size_t>(q)] != v) continue;
      for (int r = 1; r < all_nodes(); ++r)
        if (r != root_node() && !in_clade(tree, r, v) && r != tree[static_cast<size_t>(v)]) all.push_back({q, r});
    }
    std::shuffle(all.begin(), all.end(), rng);
    if (pairs && static_cast<int>(all.size()) > pairs) all.resize(static_cast<size_t>(pairs));
    for (const auto& [q, r] : all) {
      const View view = view_of(v, q, tbr, reroots);
      const double cost = join_price(view, tbr, r);
      const double rfd = through(view, tbr, [&] { return fit_difference_fn(view.node, r); });
      moves.push_back({v, q, r, rfd, cost, reference_cost, bound, moved_tree(tree, v, q, r)});
    }
    join_subtree(v, s);
    update_path_sets(s, -1);
    score_tree(work.data(), 3);
  }
  set_swapping_flag(0);
  return moves;
}

// Per character, its weighted length (fit under implied weighting) on a
// tree, by the character-by-character scorer.
std::vector<double> char_costs(const Tree& tree) {
  const double total = score_tree_by_chars(tree.data());
  std::vector<double> costs(static_cast<size_t>(nchar), 0.0);
  double sum = 0.0;
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active) continue;
    double x = kimp_on ? r.fit : r.is_continuous ? r.continuous_score : r.steps;
    x *= r.weight;
    costs[static_cast<size_t>(c)] = x;
    sum += x;
  }
  EXPECT_NEAR(sum, total, 1e-6) << "the characters' costs do not make the tree's";
  return costs;
}

double defined_fit_difference(const std::vector<double>& before, const std::vector<double>& after) {
  double better = 0.0, worse = 0.0;
  for (size_t c = 0; c < before.size(); ++c) {
    const double d = after[c] - before[c];
    if (std::fabs(d) < 1e-12) continue;
    (d > 0 ? worse : better) += std::fabs(d);
  }
  if (std::fabs(worse - better) < 1e-12) return 0.0;
  return worse > better ? (worse - better) / worse : -(better - worse) / better;
}

template <class Costs>
void check_moves(const Tree& tree, const std::vector<Move>& moves, const std::string& what, Costs&& char_costs) {
  const std::vector<double> before = char_costs(tree);
  int failures = 0, better = 0, worse = 0;
  for (const Move& m : moves) {
    const double expected = defined_fit_difference(before, char_costs(m.moved));
    better += expected < 0;
    worse += expected > 0;
    bool ok = std::fabs(m.engine - expected) < 1e-9;
    // A join above the bound cannot pass the relative limit.
    if (m.join > m.bound + 1e-9 && !(m.engine > rsubopt)) ok = false;
    if (!ok) {
      ADD_FAILURE() << what << ": clip " << m.v << " rooted at " << m.q << " on " << m.r << ": engine "
                    << m.engine << ", by characters " << expected << " (join " << m.join << ", reference "
                    << m.reference << ")";
      if (++failures > 5) return;
    }
  }
  if (moves.size() > 20) {
    EXPECT_GT(better, 0) << what << ": no move improves a character's fit on balance";
    EXPECT_GT(worse, 0) << what;
  }
}

void check_moves(const Tree& tree, const std::vector<Move>& moves, const std::string& what) {
  // The character scorer replaces the packing's work arrays: after the
  // engine's values.
  prepare_optimization();
  check_moves(tree, moves, what, char_costs);
  ensure_packed_data();
}

class FitDifferences : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    run_without_echo("kimp-; nstates 32;");
    outgroup = 0;
    // Costs that form a tree would be recoded into several binary fields;
    // the definition counts by character.
    cstree_recoding = 0;
    subopt = 10.0;
    rsubopt = 0.5;
  }
  void TearDown() override {
    set_swapping_flag(0);
    subopt = rsubopt = 0.0;
    cstree_recoding = 1;
    run_without_echo("kimp-; nstates 16;");
    sankoff_allowed = 1;
  }
  void random_case(uint32_t seed, int ntaxa, const std::vector<CharSpec>& specs, const std::string& after,
                   int trees) {
    std::mt19937 rng(seed);
    sankoff_allowed = 1;
    run_without_echo(random_matrix(rng, ntaxa, specs) + after);
    ASSERT_EQ(ntax, ntaxa) << "the matrix was not read";
    outgroup = 0;
    ensure_packed_data();
    for (int k = 0; k < trees; ++k) {
      const Tree tree = random_tree(rng);
      for (const bool tbr : {false, true}) {
        const auto moves = fit_differences(tree, rng, tbr, 0, 0);
        check_moves(tree, moves, "seed " + std::to_string(seed) + (tbr ? " TBR" : " SPR") + after);
      }
    }
  }
  void data_case(const char* file, const std::string& after, int clades, int pairs) {
    const std::string text = read_data_file(file);
    ASSERT_FALSE(text.empty()) << file;
    run_without_echo("nstates 16;" + text + after);
    outgroup = 0;
    ensure_packed_data();
    ASSERT_EQ(packed_ntax, ntax) << file;
    std::mt19937 rng(53);
    const Tree tree = random_tree(rng);
    check_moves(tree, fit_differences(tree, rng, true, clades, pairs), std::string(file) + after);
  }
};

const std::vector<Kind> per_character_kinds = {Kind::nonadditive, Kind::sankoff_symmetric,
                                               Kind::sankoff_asymmetric, Kind::continuous};

TEST_F(FitDifferences, EqualWeights) {
  std::mt19937 rng(61);
  // Packed fields of every width, unit weights.
  random_case(1, 10, specs_of(rng, 40, {Kind::nonadditive}, 12, 1), "", 2);
  // Word and field weights.
  random_case(2, 10, specs_of(rng, 40, {Kind::nonadditive}, 6, 2), "", 2);
  random_case(3, 9, specs_of(rng, 30, {Kind::nonadditive}, 10, 7), "", 1);
}

TEST_F(FitDifferences, EqualWeightsWithWideSankoffAndContinuousCharacters) {
  std::mt19937 rng(62);
  random_case(4, 10, specs_of(rng, 20, {Kind::nonadditive, Kind::sankoff_symmetric, Kind::continuous}, 20, 3), "", 2);
  // Asymmetric costs: every rooting, with the change of the clade's length.
  shifted_moves = 0;
  random_case(5, 9, specs_of(rng, 16, per_character_kinds, 5, 2), "", 2);
  EXPECT_EQ(asymmetric_sankoff, 1);
  EXPECT_GT(shifted_moves, 0) << "no rooting changed a clade's length: the case shows nothing";
}

TEST_F(FitDifferences, ImpliedWeighting) {
  std::mt19937 rng(63);
  random_case(6, 10, specs_of(rng, 40, {Kind::nonadditive}, 8, 3), "kimp=3;", 2);
  random_case(7, 10, specs_of(rng, 20, {Kind::nonadditive, Kind::sankoff_symmetric, Kind::continuous}, 20, 2),
              "kimp=5;", 2);
  shifted_moves = 0;
  random_case(8, 9, specs_of(rng, 16, per_character_kinds, 5, 2), "kimp=2;", 1);
  random_case(14, 9, specs_of(rng, 12, {Kind::sankoff_asymmetric, Kind::nonadditive}, 5, 3), "kimp=3;", 2);
  EXPECT_GT(shifted_moves, 0) << "no rooting changed a clade's length: the case shows nothing";
}

// Extended implied weighting: characters of constant weight, weighting sets
// whose members share one fit, and concavities of their own; each member's
// difference is its share of its set's fit on the two trees.
TEST_F(FitDifferences, ExtendedImpliedWeighting) {
  std::mt19937 rng(65);
  // The sets need the data read with implied weighting on.
  run_without_echo("kimp=;");
  const std::string sets = "kimp=3; xkimp=; xkimp ] = 3; xkimp / 1 0 5 9;";
  random_case(9, 10, specs_of(rng, 40, {Kind::nonadditive}, 8, 1), sets, 2);
  run_without_echo("kimp=;");
  random_case(10, 10, specs_of(rng, 40, {Kind::nonadditive}, 8, 3), sets, 2);
  run_without_echo("kimp=;");
  random_case(11, 10, specs_of(rng, 20, {Kind::nonadditive, Kind::sankoff_symmetric, Kind::continuous}, 20, 2),
              "kimp=4; xkimp=; xkimp [ 0.7; xkimp [ 8.19 = 4; xkimp / 2 x 1.5 1 3;", 2);
  // Concavities of their own, from the missing entries.
  run_without_echo("kimp=;");
  random_case(12, 10, specs_of(rng, 30, {Kind::nonadditive, Kind::continuous}, 8, 2),
              "kimp=3; xkimp (* 0.5; xkimp [ 0.5;", 2);
  // Without sets the values are those of the characters by themselves.
  run_without_echo("kimp=;");
  shifted_moves = 0;
  random_case(13, 9, specs_of(rng, 16, per_character_kinds, 5, 2), "kimp=2; xkimp=;", 1);
  // Asymmetric characters in weighting sets (their rootings move their
  // sets' homoplasy), and with concavities of their own.
  run_without_echo("kimp=;");
  std::vector<CharSpec> members = specs_of(rng, 14, {Kind::sankoff_asymmetric, Kind::nonadditive}, 5, 2);
  for (const int c : {0, 5, 9}) members[static_cast<size_t>(c)] = {Kind::sankoff_asymmetric, 4, 1};
  random_case(15, 9, members, sets, 2);
  run_without_echo("kimp=;");
  random_case(16, 9, specs_of(rng, 14, {Kind::sankoff_asymmetric, Kind::nonadditive}, 5, 2),
              "kimp=3; xkimp (* 0.5; xkimp [ 0.5;", 1);
  EXPECT_GT(shifted_moves, 0) << "no rooting changed a clade's length: the case shows nothing";
}

TEST_F(FitDifferences, ShippedMatrices) {
  for (const char* weighting : {"", "kimp=3;", "kimp=3; xkimp=; xkimp ] = 4;"}) {
    if (std::string(weighting).find("xkimp") != std::string::npos) run_without_echo("kimp=;");
    data_case("zanol2014.qor", weighting, 20, 40);
    data_case("vinther2008.qor", weighting, 20, 40);
    data_case("woodmouse.qor", weighting, 10, 30);
    data_case("laurasiatherian.qor", weighting, 6, 20);
  }
}

// The slots do nothing unless a relative limit may be in force (rsubopt
// below 1) or relative Bremer supports are being found, and a candidate
// gives 0 when no suboptimal tree is kept; without a reference join for
// the packing the command stops instead of giving a value.
TEST_F(FitDifferences, EntryTests) {
  std::mt19937 rng(64);
  run_without_echo(random_matrix(rng, 9, specs_of(rng, 30, {Kind::nonadditive, Kind::continuous}, 4, 1)));
  outgroup = 0;
  ensure_packed_data();
  select_engine_callbacks();
  {
    OutputCapture capture;
    EXPECT_THROW(fit_difference_fn(0, 1), CommandAbort);
    EXPECT_NE(capture.str().find("relative fit difference without a reference join"), std::string::npos);
  }
  const Tree original = random_tree(rng);
  Tree tree = original;
  work_tree = tree.data();
  score_tree(tree.data(), 3);
  const int v = 1, s = next_sister[v];
  clip_subtree(v);
  update_path_sets(s, -1);
  join_clade_words = node_sets[v].down;
  struct Case {
    double subopt, rsubopt;
    int collapse_mode;
    bool records;
  } cases[] = {{10, 1.0, 0, false}, {10, 1.0, 1, false}, {10, 1.0, 2, true}, {10, 0.0, 0, true}, {0, 0.5, 0, true}};
  for (const Case& c : cases) {
    subopt = c.subopt;
    rsubopt = c.rsubopt;
    swap_collapse_mode = c.collapse_mode;
    reference_cost = -7.0;
    join_bound = unbounded_join;
    reference_join_fn(v, s);
    EXPECT_EQ(reference_cost != -7.0, c.records) << c.rsubopt << " " << c.collapse_mode;
    // Only a relative limit between 0 and 1 bounds the joins.
    EXPECT_EQ(join_bound < unbounded_join, c.rsubopt > 0.0 && c.rsubopt < 1.0) << c.rsubopt;
    double largest = 0.0;
    for (int r = 1; r < packed_nodes; ++r)
      if (r != packed_ntax && !in_clade(original, r, v) && r != original[static_cast<size_t>(v)])
        largest = std::max(largest, std::fabs(fit_difference_fn(v, r)));
    EXPECT_EQ(largest > 0.0, c.records && c.subopt != 0.0) << c.subopt << " " << c.rsubopt;
  }
  swap_collapse_mode = 0;
  join_subtree(v, s);
}

// Costs that break the triangle inequality (the commands repair such
// matrices, a packing by hand keeps them): joins may cost less than
// nothing, and where the least states meet the cost is their sum. Each
// character's difference still comes out exact.
TEST(FitDifferencesByHand, SankoffCostsWithoutTheTriangleInequality) {
  using namespace packed_fixture;
  Rng r(77);
  HandPacking hp;
  hp.ntaxa = 10;
  for (int i = 0; i < 5; ++i) {
    TestChar ch = random_sankoff(r, hp.ntaxa, 3 + r.below(3), true, 1 + r.below(3));
    const int direct = ch.cost(0, 1) + ch.cost(1, 2) + 2;
    ch.costs[static_cast<size_t>(2)] = ch.costs[static_cast<size_t>(2 * ch.nstates)] = direct;
    hp.chars.push_back(ch);
  }
  for (int i = 0; i < 4; ++i) hp.chars.push_back(random_set_char(r, hp.ntaxa, 2 + r.below(4), 1, 1));
  hp.build(0);
  select_engine_callbacks();
  subopt = 10.0;
  rsubopt = 0.5;
  auto costs = [&](const Tree& t) {
    const auto kids = hp.children(t);
    std::vector<double> v;
    for (size_t c = 0; c < hp.chars.size(); ++c) v.push_back(hp.char_cost(c, kids, hp.ntaxa));
    return v;
  };
  std::mt19937 rng(79);
  for (int k = 0; k < 3; ++k) {
    const Tree tree = hp.random_tree(r);
    for (const bool tbr : {false, true})
      check_moves(tree, fit_differences(tree, rng, tbr, 0, 0), tbr ? "TBR" : "SPR", costs);
  }
  subopt = rsubopt = 0.0;
  set_swapping_flag(0);
}

}  // namespace
