// SPR distances: trees one move apart are 1 apart, equal trees 0, a taxon
// missing from one tree changes nothing, weighted moves with K = 0 count
// as plain moves, polytomies counted by each rule, and the shown moves add
// up to the total and repeat under the same seed.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "data/outgroup.h"
#include "data/tree_buffer.h"
#include "search/spr_distance_swap.h"
#include "search/spr_distances.h"
#include "test_fixtures.h"
#include "tree_distance_fixture.h"
#include "tree_text.h"

namespace {

// One SPR move on a binary tree: a node other than the root and its
// children (and not taxon 0) goes to a branch outside its own clade.
template <class Rng>
std::vector<int> random_spr_move(Rng& rng, std::vector<int> tree) {
  const int n = tree[static_cast<size_t>(ntax)];
  for (;;) {
    const int v = 1 + static_cast<int>(rng() % static_cast<unsigned>(n - 1));
    if (v == ntax || tree[static_cast<size_t>(v)] == ntax) continue;
    const int p = tree[static_cast<size_t>(v)];
    if (tree[static_cast<size_t>(p)] == ntax) continue;  // keep taxon 0 as the root's child
    int s = -1;
    for (int c = 0; c < n; ++c)
      if (c != v && c != ntax && tree[static_cast<size_t>(c)] == p) s = c;
    const int x = 1 + static_cast<int>(rng() % static_cast<unsigned>(n - 1));
    if (x == ntax || x == v || x == p || x == s) continue;
    bool inside = false;
    for (int y = x; y != ntax; y = tree[static_cast<size_t>(y)]) inside = inside || y == v || y == p;
    if (inside) continue;
    tree[static_cast<size_t>(s)] = tree[static_cast<size_t>(p)];
    tree[static_cast<size_t>(p)] = tree[static_cast<size_t>(x)];
    tree[static_cast<size_t>(x)] = p;
    return tree;
  }
}

std::vector<uint64_t> sorted_clades(const std::vector<int>& tree) {
  auto c = clade_bits(tree);
  std::vector<uint64_t> out(c.begin() + ntax + 1, c.end());
  std::sort(out.begin(), out.end());
  return out;
}

class SprDistances : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    spr_weighted = spr_noviolations = spr_polymode = 0;
    spr_constant = 0.1;
    spr_alternate = 1;
    outgroup = 0;
  }
  void TearDown() override {
    run_without_echo("xwipe;");
    spr_weighted = spr_polymode = 0;
    spr_constant = 0.1;
  }
  static void load_taxa(int taxa) {
    std::string text = "xwipe; xread 1 " + std::to_string(taxa);
    for (int t = 0; t < taxa; ++t) text += " t" + std::to_string(t) + " " + std::to_string(t % 2);
    run_without_echo(text + "; tread (t0 t1 t2);");
  }
  static void store(int slot, const std::vector<int>& tree) {
    while (ntrees <= slot) append_tree(nullptr, 0);
    std::memcpy(tree_buffer[slot], tree.data(), tree.size() * sizeof(int));
  }
};

TEST_F(SprDistances, TreesOneMoveApartAreOneApart) {
  std::mt19937 rng(17);
  for (int round = 0; round < 40; ++round) {
    const int taxa = 6 + round % 10;
    load_taxa(taxa);
    const auto a = random_binary_tree(rng, taxa, node_slots);
    const auto b = random_spr_move(rng, a);
    store(0, a);
    store(1, b);
    const double expected = sorted_clades(a) == sorted_clades(b) ? 0.0 : 1.0;
    EXPECT_DOUBLE_EQ(spr_distance(false, 0, 1, 10, 0), expected) << round << " " << tree_shape(a) << " " << tree_shape(b);
    EXPECT_DOUBLE_EQ(spr_distance(false, 1, 0, 10, 0), expected) << round;
    // Stratified replications find the same.
    EXPECT_DOUBLE_EQ(spr_distance(false, 0, 1, 4, 3), expected) << round;
    // Weighted with K = 0 every move costs 1.
    spr_weighted = 1;
    spr_constant = 0.0;
    EXPECT_DOUBLE_EQ(spr_distance(false, 0, 1, 10, 0), expected) << round;
    spr_weighted = 0;
    spr_constant = 0.1;
  }
}

TEST_F(SprDistances, EstimatesOfTreesSeveralMovesApartStayInBounds) {
  std::mt19937 rng(23);
  for (int round = 0; round < 20; ++round) {
    const int taxa = 8 + round % 8;
    load_taxa(taxa);
    auto a = random_binary_tree(rng, taxa, node_slots);
    auto b = a;
    for (int k = 0; k < 3; ++k) b = random_spr_move(rng, b);
    store(0, a);
    store(1, b);
    // Three moves made b. The estimate is a heuristic that holds the
    // shared groups fixed, so it may take a longer way, but never more than
    // the largest distance of ntax - 3, and more replications never do
    // worse than fewer.
    const double one = spr_distance(false, 0, 1, 1, 0);
    EXPECT_LE(one, taxa - 3.0) << round;
    const double d = spr_distance(false, 0, 1, 30, 2);
    EXPECT_LE(d, one) << round;
    if (sorted_clades(a) != sorted_clades(b)) {
      EXPECT_GE(d, 1.0) << round;
    }
    // With the weighting on, the unweighted count of the best result is
    // a count of moves and the weighted total costs no more.
    spr_weighted = 1;
    const double w = spr_distance(false, 0, 1, 10, 0);
    EXPECT_LE(w, spr_report.unweighted_moves + 1e-9);
    spr_weighted = 0;
  }
}

TEST_F(SprDistances, EqualTreesMissingTaxaAndPolytomies) {
  run_without_echo("xwipe; xread 1 7 a 0 b 0 c 0 d 0 e 1 f 1 g 1;");
  run_without_echo(
      "tread (a (b (c (d (e (f g))))))*(a (b (c (d (e (f g))))))*(a (c (b (d (e (f g))))))*(a (b c d e f g))"
      "*(a (c (b (d (e f)))))*(a (b (c (d (e f)))));");
  std::string out = run_without_echo("sprdiff 0 1;");
  EXPECT_EQ(out, "From tree 0 to tree 1: 0 SPR moves (similarity: 1.0000)\n");
  out = run_without_echo("sprdiff 0 2;");
  EXPECT_EQ(out, "From tree 0 to tree 2: 1 SPR moves (similarity: 0.7500)\n");
  // Without g: the estimate of the reduced trees.
  EXPECT_EQ(run_without_echo("sprdiff 0 4;"), "From tree 0 to tree 4: 1 SPR moves (similarity: 0.7500)\n");
  EXPECT_EQ(run_without_echo("sprdiff 0 5;"), "From tree 0 to tree 5: 0 SPR moves (similarity: 1.0000)\n");
  EXPECT_EQ(run_without_echo("sprdiff 3 0;"), "From tree 3 (best resolution) to tree 0: 0 SPR moves (similarity: 1.0000)\n");
  run_without_echo("sprdiff : polycount;");
  EXPECT_EQ(run_without_echo("sprdiff 3 0;"), "From tree 3 to tree 0: 4 SPR moves (similarity: 0.0000)\n");
  // A binary tree against a bush: every group of J collapses.
  EXPECT_EQ(run_without_echo("sprdiff 0 3;"), "From tree 0 to tree 3: 4 SPR moves (similarity: 0.0000)\n");
  run_without_echo("sprdiff : halvepoly;");
  EXPECT_EQ(run_without_echo("sprdiff 3 0;"), "From tree 3 to tree 0: 2.0 SPR moves (similarity: 0.5000)\n");
  out = run_without_echo("sprdiff [; sprdiff 3 0;");
  EXPECT_TRUE(contains(out, "Cannot use both weighted moves and halve resolutions!")) << out;
  spr_polymode = 0;
  EXPECT_EQ(outgroup, 0);
}

TEST_F(SprDistances, ShownMovesAddUpAndRepeatWithTheSeed) {
  run_without_echo("xwipe; xread 1 9 a 0 b 0 c 0 d 0 e 1 f 1 g 1 h 1 i 1;");
  run_without_echo("tread (a (b (c (d (e (f (g (h i))))))))*(a (i (c (h (e (f (b (d g))))))));");
  const std::string first = run_without_echo("rseed 5; sprdiff * 0 1;");
  const std::string second = run_without_echo("rseed 5; sprdiff * 0 1;");
  EXPECT_EQ(first, second);
  const size_t at = first.find("a total of ");
  ASSERT_NE(at, std::string::npos) << first;
  const int total = std::stoi(first.substr(at + 11));
  int sum = 0;
  for (size_t p = first.find("of strict consensus ("); p != std::string::npos;
       p = first.find("of strict consensus (", p + 1))
    sum += std::stoi(first.substr(p + 21));
  EXPECT_EQ(sum, total) << first;
  int shown = 0;
  for (size_t p = first.find("Move nr. "); p != std::string::npos; p = first.find("Move nr. ", p + 1)) ++shown;
  EXPECT_EQ(shown, total) << first;
  EXPECT_EQ(run_without_echo("sprdiff 0 1;"), "From tree 0 to tree 1: " + std::to_string(total) + " SPR moves (similarity: " +
                                                  [&] {
                                                    char b[16];
                                                    std::snprintf(b, sizeof b, "%.4f", 1.0 - total / 6.0);
                                                    return std::string(b);
                                                  }() +
                                                  ")\n");
}

TEST_F(SprDistances, OptionsAndRefusals) {
  run_without_echo("xwipe; xread 1 5 a 0 b 0 c 0 d 1 e 1;");
  run_without_echo("tread (a (b (c (d e))))*(b (a (c (d e))));");
  EXPECT_EQ(run_without_echo("sprdiff : noviol;"),
            "Not allowing moves from one node to its ancestor,\nnot counting moves to resolve/collapse nodes in polytomies\n");
  EXPECT_EQ(run_without_echo("sprdiff : v poly;"),
            "Allowing moves from one node to its ancestor,\ncounting moves to resolve/collapse nodes in polytomies\n");
  EXPECT_TRUE(starts_with(run_without_echo("sprdiff : sideways;"), "Unexpected \"sideways\"..."));
  run_without_echo("sprdiff : nopoly;");
  EXPECT_EQ(run_without_echo("sprdiff [ 0.25;"), "Constant for tree-comparisons is 0.25000\n");
  EXPECT_DOUBLE_EQ(spr_constant, 0.25);
  EXPECT_TRUE(starts_with(run_without_echo("sprdiff [ -1;"), "Value expected"));
  run_without_echo("sprdiff ];");
  EXPECT_EQ(spr_weighted, 0);
  EXPECT_TRUE(starts_with(run_without_echo("sprdiff 0 1 0;"), "Number of replications must be 1-1000000"));
  EXPECT_TRUE(starts_with(run_without_echo("sprdiff 0 1 5x0;"), "Passes must be 1-1000"));
  // With another outgroup the estimate uses taxon 0 and puts it back.
  const std::string out = run_without_echo("outgroup e; sprdiff 0 1;");
  EXPECT_TRUE(contains(out, "To calculate SPR distances, taxon 0 (=a)\nwill be made outgroup temporarily")) << out;
  EXPECT_EQ(outgroup, 4);
  outgroup = 0;
}

// Brute force: the rooted SPR distance from every tree to one target,
// breadth first over SPR neighbourhoods. A tree is its ingroup's clades of
// two or more taxa (taxon 0, the outgroup, a child of the root), sorted.
using CladeKey = std::vector<uint64_t>;

CladeKey ingroup_key(const std::vector<int>& tree) {
  CladeKey key;
  for (uint64_t c : clade_bits(tree))
    if (std::popcount(c) >= 2 && !(c & 1u)) key.push_back(c);
  std::sort(key.begin(), key.end());
  return key;
}

// Every tree one move from `tree`: a node below the ingroup's root (a
// clade x) is clipped and joined above any node y of what remains.
std::vector<CladeKey> spr_neighbours(const CladeKey& tree, uint64_t ingroup) {
  std::vector<uint64_t> nodes(tree.begin(), tree.end());
  for (int t = 1; t < ntax; ++t) nodes.push_back(uint64_t{1} << t);
  std::vector<CladeKey> out;
  for (uint64_t x : nodes) {
    if (x == ingroup) continue;
    uint64_t parent = ingroup;
    for (uint64_t c : tree)
      if ((c & x) == x && c != x && std::popcount(c) < std::popcount(parent)) parent = c;
    std::vector<uint64_t> rest;  // the remaining tree's nodes, clipped clades left out
    for (uint64_t c : nodes) {
      if ((c & x) == c || c == parent) continue;
      rest.push_back(c & ~x);
    }
    for (uint64_t y : rest) {
      CladeKey moved;
      for (uint64_t c : tree)
        if ((c & x) == c && std::popcount(c) >= 2) moved.push_back(c);
      for (uint64_t c : rest)
        if (std::popcount(c) >= 2) moved.push_back((c & y) == y && c != y ? c | x : c);
      moved.push_back(x | y);
      std::sort(moved.begin(), moved.end());
      moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
      out.push_back(moved);
    }
  }
  return out;
}

std::map<CladeKey, int> spr_distances_to(const CladeKey& target) {
  const uint64_t ingroup = ((uint64_t{1} << ntax) - 1) & ~uint64_t{1};
  std::map<CladeKey, int> distance{{target, 0}};
  std::vector<CladeKey> frontier{target};
  while (!frontier.empty()) {
    std::vector<CladeKey> next;
    for (const CladeKey& t : frontier)
      for (CladeKey& n : spr_neighbours(t, ingroup))
        if (distance.emplace(n, distance[t] + 1).second) next.push_back(std::move(n));
    frontier = std::move(next);
  }
  return distance;
}

TEST_F(SprDistances, EstimatesMatchABreadthFirstSearchOverEveryTree) {
  std::mt19937 rng(41);
  const int taxa = 7;
  load_taxa(taxa);
  int far_apart = 0, exact = 0;
  for (int round = 0; round < 30; ++round) {
    const auto j = random_binary_tree(rng, taxa, node_slots), k = random_binary_tree(rng, taxa, node_slots);
    const auto distance = spr_distances_to(ingroup_key(k));
    ASSERT_EQ(distance.size(), 945u);  // every rooted binary tree of six taxa
    store(0, j);
    store(1, k);
    const int expected = distance.at(ingroup_key(j));
    far_apart += expected >= 2;
    // Every counted move is a real move, so the estimate never falls
    // below the distance; being a heuristic it may pass it by a move.
    const double got = spr_distance(false, 0, 1, 20, 0);
    EXPECT_GE(got, expected) << round << " " << tree_shape(j) << " " << tree_shape(k);
    EXPECT_LE(got, expected + 1) << round << " " << tree_shape(j) << " " << tree_shape(k);
    exact += got == expected;
  }
  EXPECT_GE(far_apart, 10);
  EXPECT_GE(exact, 28);
  exact = 0;
  // A source with polytomies, not counting them: the distance from its
  // closest binary resolution.
  for (int round = 0; round < 20; ++round) {
    const auto j = random_tree_with_polytomies(rng, taxa, 0.5), k = random_binary_tree(rng, taxa, node_slots);
    const auto distance = spr_distances_to(ingroup_key(k));
    const CladeKey groups = ingroup_key(j);
    int closest = taxa;
    for (const auto& [tree, d] : distance)
      if (std::includes(tree.begin(), tree.end(), groups.begin(), groups.end())) closest = std::min(closest, d);
    store(0, j);
    store(1, k);
    const double got = spr_distance(false, 0, 1, 100, 0);
    EXPECT_GE(got, closest) << round << " " << tree_shape(j) << " " << tree_shape(k);
    EXPECT_LE(got, closest + 1) << round << " " << tree_shape(j) << " " << tree_shape(k);
    exact += got == closest;
  }
  EXPECT_GE(exact, 19);
}

// A bush against binary trees: every group of the target below the
// ingroup's root is one resolving move, ntax - 3 in all, whatever random
// resolution a replication starts from.
TEST_F(SprDistances, ABushNeedsOneResolvingMovePerGroup) {
  std::mt19937 rng(43);
  for (int taxa = 6; taxa <= 10; ++taxa) {
    load_taxa(taxa);
    std::vector<int> bush(static_cast<size_t>(node_slots) + 1, 0);
    for (int t = 0; t < taxa; ++t) bush[static_cast<size_t>(t)] = taxa;
    bush[static_cast<size_t>(taxa)] = taxa + 1;
    for (int round = 0; round < 4; ++round) {
      const auto k = random_binary_tree(rng, taxa, node_slots);
      store(0, bush);
      store(1, k);
      spr_polymode = 1;
      EXPECT_DOUBLE_EQ(spr_distance(false, 0, 1, 10, 0), taxa - 3.0) << taxa << " " << tree_shape(k);
      EXPECT_DOUBLE_EQ(spr_distance(false, 0, 1, 1, 0), taxa - 3.0) << taxa << " " << tree_shape(k);
      spr_polymode = 2;
      EXPECT_DOUBLE_EQ(spr_distance(false, 0, 1, 10, 0), (taxa - 3.0) / 2) << taxa << " " << tree_shape(k);
      spr_polymode = 0;
      EXPECT_DOUBLE_EQ(spr_distance(false, 0, 1, 10, 0), 0.0) << taxa << " " << tree_shape(k);
    }
  }
  run_without_echo("xwipe; xread 1 8 a 0 b 0 c 0 d 0 e 0 f 0 g 0 h 0;");
  run_without_echo("tread (0 1 2 3 4 5 6 7) * (0 (2 (1 (3 (4 (5 (6 7)))))));");
  run_without_echo("sprdiff : polycount;");
  EXPECT_EQ(run_without_echo("sprdiff 0 1;"), "From tree 0 to tree 1: 5 SPR moves (similarity: 0.0000)\n");
  run_without_echo("sprdiff : halvepoly;");
  EXPECT_EQ(run_without_echo("sprdiff 0 1;"), "From tree 0 to tree 1: 2.5 SPR moves (similarity: 0.5000)\n");
}

TEST(SprMoveCost, FarthestMoveCostsOne) {
  ntax = 10;
  EXPECT_DOUBLE_EQ(spr_move_cost(7, 0.1), 1.0);
  EXPECT_DOUBLE_EQ(spr_move_cost(1, 0.1), (1 / 1.1) / (7 / 7.1));
  EXPECT_DOUBLE_EQ(spr_move_cost(3, 0.0), 1.0);
  ntax = 0;
}

}  // namespace

namespace {

// The swapper alone: K's groups as characters, the ingroup as the one kept
// group (every move falls in it and is shown).
struct SwapperCase {
  std::vector<int> source, target;
  GroupCharacters characters;
  std::vector<KeptGroup> kept;
  int ingroup_node = 0;

  SwapperCase(std::vector<int> j, std::vector<int> k) : source(std::move(j)), target(std::move(k)) {
    const auto clades = clade_bits(target);
    std::vector<std::vector<int>> groups;
    for (int v = ntax + 1; v < target[static_cast<size_t>(ntax)]; ++v) {
      const int size = std::popcount(clades[static_cast<size_t>(v)]);
      if (size < 2 || size >= ntax - 1) continue;
      std::vector<int> taxa;
      for (int t = 0; t < ntax; ++t)
        if (clades[static_cast<size_t>(v)] >> t & 1u) taxa.push_back(t);
      groups.push_back(taxa);
    }
    characters.clear(static_cast<int>(groups.size()));
    for (auto& g : groups) characters.add_group(g);
    KeptGroup in;
    ingroup_node = ntax + 1;
    in.node = ingroup_node;
    in.size = ntax - 1;
    in.representative = ntax - 1;
    in.taxa.assign(1, ((uint64_t{1} << ntax) - 1) & ~uint64_t{1});
    kept.push_back(in);
  }

  SprSwapRequest request(std::vector<int>& tree, std::vector<int>& counts, int level, int* feedback) {
    SprSwapRequest q;
    q.tree = tree.data();
    q.seed = 3;
    q.target_length = characters.count;
    q.characters = &characters;
    q.kept = &kept;
    q.root_node = ntax;
    q.outgroup = 0;
    q.move_counts = &counts;
    q.level = level;
    q.feedback = feedback;
    return q;
  }
};

TEST(SprDistanceSwapper, LevelsFeedbackAndMovesOntoAncestors) {
  ntax = 7;
  node_slots = 13;
  // One move of taxon 1 mends three groups of K at once.
  SwapperCase c(tree_from_text("(0 (1 (2 (3 (4 (5 6))))))"), tree_from_text("(0 (2 (3 (4 (1 (5 6))))))"));
  std::vector<int> counts(static_cast<size_t>(node_slots) + 1, 0);
  std::vector<int> tree = c.source;
  int feedback = 0;
  EXPECT_DOUBLE_EQ(swap_spr_distance(c.request(tree, counts, 3, &feedback)), 0.0);
  EXPECT_EQ(feedback, 3);  // the shortening that the level passed over
  EXPECT_EQ(tree, c.source);
  EXPECT_DOUBLE_EQ(swap_spr_distance(c.request(tree, counts, 2, &feedback)), 1.0);
  EXPECT_EQ(feedback, -1);
  EXPECT_EQ(group_character_length(tree.data(), c.characters), c.characters.count);
  EXPECT_EQ(counts[static_cast<size_t>(c.ingroup_node)], 1);
  // A tree at the target length is left alone.
  EXPECT_DOUBLE_EQ(swap_spr_distance(c.request(tree, counts, 0, &feedback)), 0.0);

  // Without moves onto ancestors no shown move ever goes above its former
  // place, and the moves still only shorten the length.
  std::mt19937 rng(29);
  for (int round = 0; round < 20; ++round) {
    auto j = random_binary_tree(rng, ntax, node_slots), k = random_binary_tree(rng, ntax, node_slots);
    SwapperCase r(j, k);
    std::vector<int> work = r.source, before = r.source;
    std::fill(counts.begin(), counts.end(), 0);
    SprSwapRequest q = r.request(work, counts, 0, nullptr);
    q.no_violations = true;
    q.print_node = r.ingroup_node;
    int last = group_character_length(work.data(), r.characters);
    q.show_move = [&](const int* now, const SprMove& m) {
      const int grandparent = before[static_cast<size_t>(before[static_cast<size_t>(m.clipped)])];
      for (int x = grandparent;; x = before[static_cast<size_t>(x)]) {
        EXPECT_NE(x, m.target) << round;
        if (x == ntax) break;
      }
      const int length = group_character_length(now, r.characters);
      EXPECT_LT(length, last) << round;
      last = length;
      before.assign(now, now + before.size());
    };
    swap_spr_distance(q);
  }
  ntax = 0;
}

}  // namespace
