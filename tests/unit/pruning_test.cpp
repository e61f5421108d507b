// The pruning commands checked against brute force on small random trees
// with wandering taxa: every combination of descendants of every polytomy
// is pruned by hand (by taking the consensus of the trees without those
// taxa, counted from clade sets), and the prunings the command lists must
// be exactly those whose gain beats every listed smaller combination inside
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "random_trees.h"
#include "test_fixtures.h"
#include "tree_text.h"
#include "interp/tree_vectors.h"

namespace {

using Clade = std::set<int>;

// Clades of a tree over the included taxa: at least 2 and not all of them.
std::set<Clade> clades_of(const int* tree, const std::set<int>& included) {
  // A tree is an array of parents: slot v holds the node above v. The root is node ntax, which has
  // no parent, so its slot holds the end of the node numbers in use instead. Loops over nodes stop
  // before n, and loops over children must skip slot ntax.
  const int n = tree[ntax];
  std::vector<Clade> below(static_cast<size_t>(n));
  for (int t = 0; t < ntax; ++t) {
    // A parent of 0 marks a taxon the tree does not hold. Without this check the climb would start
    // from slot 0, which belongs to a terminal.
    if (tree[t] == 0 || !included.count(t)) continue;
    // The climb adds t to each internal node on its way up and stops before the root, whose set
    // stays empty.
    for (int v = tree[t]; v != ntax; v = tree[v]) below[static_cast<size_t>(v)].insert(t);
  }
  std::set<Clade> out;
  for (int v = ntax + 1; v < n; ++v) {
    const Clade& s = below[static_cast<size_t>(v)];
    // Leaving taxa out can give two nested nodes the same remaining taxa. The set merges them, so
    // a branching that no longer separates anything is not counted twice.
    if (s.size() > 1 && s.size() < included.size()) out.insert(s);
  }
  return out;
}

// Two clades conflict when they overlap and neither holds the other. {1,2} and {2,3} share 1
// taxon, fewer than either size, so they conflict; {1,2} and {1,2,3} share 2, the whole of the
// first, so they fit on one tree.
bool conflict(const Clade& a, const Clade& b) {
  int shared = 0;
  for (int t : a) shared += b.count(t) ? 1 : 0;
  return shared > 0 && shared < static_cast<int>(a.size()) && shared < static_cast<int>(b.size());
}

// Counts in how many trees each clade occurs. The strict consensus keeps the clades found in all
// trees; the combinable one keeps each clade that conflicts with no clade of any tree, even if a
// single tree shows it.
std::set<Clade> reference_consensus(const std::vector<std::vector<int>>& trees, const std::set<int>& included,
                                    bool combinable) {
  std::map<Clade, int> counts;
  // clades_of returns a set, so one tree adds at most 1 to a clade and the count is a number of
  // trees.
  for (const auto& t : trees)
    for (const Clade& c : clades_of(t.data(), included)) ++counts[c];
  std::set<Clade> out;
  for (const auto& [c, k] : counts) {
    if (!combinable) {
      if (k == static_cast<int>(trees.size())) out.insert(c);
      continue;
    }
    bool clash = false;
    // The clade also meets itself here, which is harmless: it shares all its taxa with itself, and
    // conflict needs fewer.
    for (const auto& [d, j] : counts) clash |= conflict(c, d);
    if (!clash) out.insert(c);
  }
  return out;
}

std::string tree_text(const std::vector<int>& tree) { return tree_shape(tree); }

// A random binary tree with some taxa moved to random places, so that the
// consensus of several of them has polytomies.
std::vector<int> wandered_tree(std::mt19937& rng, const std::vector<int>& base, int taxa) {
  // The base must be binary, so that the parent of a wanderer has exactly one other child. Each
  // move keeps this true, because p ends with two children again, x and the target.
  std::vector<int> t = base;
  // Regraft two random taxa on random branches: rebuild from text pieces by
  // drawing a new random tree on those taxa only would break the backbone,
  // so each wanderer is cut off and reattached under a new node.
  for (int k = 0; k < 2; ++k) {
    const int x = static_cast<int>(rng() % static_cast<unsigned>(taxa));
    const int p = t[static_cast<size_t>(x)];
    // A taxon attached directly to the root stays where it is, since the root cannot be cut out. A
    // tree may therefore get fewer than two moves.
    if (p == ntax) continue;
    // Remove x and its parent node p: p's other child takes p's place.
    int other = -1;
    // Slot ntax is skipped because it holds the node count, which is not a parent.
    for (int v = 0; v < t[static_cast<size_t>(ntax)]; ++v)
      if (v != x && v != ntax && t[static_cast<size_t>(v)] == p) other = v;
    t[static_cast<size_t>(other)] = t[static_cast<size_t>(p)];
    // Reattach under p on the branch above a random node other than x.
    int target;
    // The root has no branch above it, and x or p as target would make a loop. The target may be
    // the former sister of x, in which case the tree comes out as it was.
    do target = static_cast<int>(rng() % static_cast<unsigned>(t[static_cast<size_t>(ntax)]));
    while (target == x || target == p || target == ntax);
    bool inside_x = false;  // x is a terminal, nothing lies inside it
    (void)inside_x;
    // p must take over the target's parent before the target is hung under p; in the other order p
    // would become its own parent.
    t[static_cast<size_t>(p)] = t[static_cast<size_t>(target)];
    t[static_cast<size_t>(target)] = p;
    t[static_cast<size_t>(x)] = p;
  }
  return t;
}

// One pruning: the polytomy, the children removed from it together, and the number of groups
// gained. The stream operator makes a failed comparison readable, and the ordering lets lists be
// compared whatever the order they were built in.
struct Listed {
  int node;
  friend std::ostream& operator<<(std::ostream& o, const Listed& l) {
    o << "node " << l.node << " {";
    for (int x : l.items) o << x << " ";
    return o << "} gain " << l.gain;
  }
  std::set<int> items;
  int gain;
  bool operator<(const Listed& o) const { return std::tie(node, items, gain) < std::tie(o.node, o.items, o.gain); }
  bool operator==(const Listed& o) const { return node == o.node && items == o.items && gain == o.gain; }
};

// Reads the prunings back from the printed report. Under a line starting "Node 15", the line "
// 3 12 (2 nodes gained)" becomes node 15, items {3, 12}, gain 2. The number of the last "Node"
// line applies until the next one.
std::vector<Listed> parse_listing(const std::string& text) {
  std::vector<Listed> out;
  std::istringstream in(text);
  std::string line;
  int node = -1;
  while (std::getline(in, line)) {
    if (line.rfind("Node ", 0) == 0) node = std::stoi(line.substr(5));
    const size_t open = line.find('(');
    if (line.rfind("    ", 0) != 0 || line.find("nodes gained)") == std::string::npos) continue;
    // The text between the indent of four blanks and the parenthesis holds just the item numbers,
    // so reading integers until it runs out collects them all.
    std::istringstream items(line.substr(4, open - 4));
    Listed l{node, {}, std::stoi(line.substr(open + 1))};
    for (int x; items >> x;) l.items.insert(x);
    out.push_back(l);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Tries each set of up to max_pruned children of each polytomy in cons. The gain is the number of
// groups in the consensus of the reduced trees, less the groups cons already shows among the taxa
// that stay. cons must hold all taxa, as the climb below does not check for absent ones.
std::vector<Listed> brute_force_prunings(const std::vector<std::vector<int>>& trees, const std::vector<int>& cons,
                                         int max_pruned, bool combinable) {
  const int n = cons[static_cast<size_t>(ntax)];
  std::vector<Clade> below(static_cast<size_t>(n));
  for (int t = 0; t < ntax; ++t)
    for (int v = t; v != ntax; v = cons[static_cast<size_t>(v)]) below[static_cast<size_t>(v)].insert(t);
  // The climb stops before the root, so the root gets its taxa here; it can be a polytomy too.
  for (int t = 0; t < ntax; ++t) below[static_cast<size_t>(ntax)].insert(t);
  std::vector<Listed> out;
  for (int l = ntax; l < n; ++l) {
    std::vector<int> kids;
    for (int v = 0; v < n; ++v)
      if (v != ntax && cons[static_cast<size_t>(v)] == l) kids.push_back(v);
    const int d = static_cast<int>(kids.size());
    // At least three children must remain after a pruning, since two leave nothing to resolve. A
    // node with three children has none to spare.
    if (d < 4) continue;
    std::map<std::set<int>, int> listed;  // item set -> gain
    // Sizes go upwards so that the smaller prunings are already listed when a larger one is judged
    // against them. With d = 5 and a limit of 3, sizes 1 and 2 are tried.
    for (int m = 1; m <= max_pruned && d - m >= 3; ++m) {
      std::vector<int> pick(static_cast<size_t>(d), 0);
      std::fill(pick.begin(), pick.begin() + m, 1);
      // next_permutation reaches every arrangement only when it starts from the sorted one, with
      // the zeros first.
      std::sort(pick.begin(), pick.end());
      do {
        std::set<int> items;
        std::set<int> included = below[static_cast<size_t>(l)];
        // inner counts the groups of cons inside l, without l itself. This matches clades_of,
        // which leaves out the clade of all included taxa.
        int inner = 0;
        for (int v = ntax + 1; v < n; ++v)
          if (v != l && std::includes(below[static_cast<size_t>(l)].begin(), below[static_cast<size_t>(l)].end(),
                                      below[static_cast<size_t>(v)].begin(), below[static_cast<size_t>(v)].end()))
            ++inner;
        for (int i = 0; i < d; ++i)
          if (pick[static_cast<size_t>(i)]) {
            const int c = kids[static_cast<size_t>(i)];
            items.insert(c);
            for (int t : below[static_cast<size_t>(c)]) included.erase(t);
            // Groups lying inside a pruned child, and the child itself if it is a group, go away
            // with it and must not count against the gain. If l holds two groups and one is
            // pruned, inner is 1, and a new consensus with 3 clades gains 2.
            for (int v = ntax + 1; v < n; ++v)
              if (std::includes(below[static_cast<size_t>(c)].begin(), below[static_cast<size_t>(c)].end(),
                                below[static_cast<size_t>(v)].begin(), below[static_cast<size_t>(v)].end()))
                --inner;
          }
        const int gain = static_cast<int>(reference_consensus(trees, included, combinable).size()) - inner;
        int best_subset = 0;
        for (const auto& [s, g] : listed)
          if (s.size() < items.size() && std::includes(items.begin(), items.end(), s.begin(), s.end()))
            best_subset = std::max(best_subset, g);
        // A larger pruning must beat the best listed one inside it. If {3} gains 1, then {3, 7} is
        // listed with a gain of 2 but not with 1, as the extra removal would bring nothing.
        if (gain > best_subset && gain > 0) {
          listed[items] = gain;
          out.push_back({l, items, gain});
        }
      } while (std::next_permutation(pick.begin(), pick.end()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

class PruningTest : public ::testing::Test {
 protected:
  void SetUp() override { default_tree_settings(); }
  void load(int taxa) {
    std::string text = "xread 1 " + std::to_string(taxa);
    // The single character alternates between states 0 and 1. The tests take their trees from
    // text, so the matrix is needed mainly to set the number of taxa.
    for (int t = 0; t < taxa; ++t) text += " t" + std::to_string(t) + " " + std::to_string(t % 2);
    text += "; collapse notemp; report-;";
    run_without_echo(text);
    ASSERT_EQ(ntax, taxa);
  }
};

TEST_F(PruningTest, ListedPruningsMatchBruteForceOverEveryCombination) {
  std::mt19937 rng(11);
  int found = 0;
  for (int round = 0; round < 24; ++round) {
    const int taxa = 7 + round % 4;
    load(taxa);
    const std::vector<int> base = random_binary_tree(rng, taxa, node_slots);
    std::vector<std::vector<int>> trees;
    std::string tread = "tread ";
    const int count = 2 + round % 3;
    for (int k = 0; k < count; ++k) {
      trees.push_back(wandered_tree(rng, base, taxa));
      if (k) tread += " * ";
      tread += tree_text(trees.back());
    }
    // The consensus is stored behind the trees just read, so it is tree number count and the input
    // trees are 0 to count - 1.
    run_without_echo(tread + "; nelsen *;");
    ASSERT_EQ(ntrees, count + 1);
    const std::vector<int> cons(tree_buffer[count], tree_buffer[count] + node_slots);
    const std::string range = "0." + std::to_string(count - 1);
    for (bool combinable : {false, true}) {
      if (combinable) {
        // Dropping the strict consensus first puts the combinable one at the same index, so the
        // lines below can read either from tree_buffer[count].
        run_without_echo("keep " + std::to_string(count) + "; comcomp * " + range + ";");
        ASSERT_EQ(ntrees, count + 1);
      }
      const std::vector<int> shown(tree_buffer[count], tree_buffer[count] + node_slots);
      std::string command = combinable ? "pruncom" : "prunnelsen";
      // The limit of 3 given here must equal the max_pruned passed to brute_force_prunings, or the
      // two lists would cover different combinations.
      command += " & =3 ";
      command += range;
      command += ";";
      const std::string out = run_without_echo(command);
      const std::vector<Listed> expected = brute_force_prunings(trees, shown, 3, combinable);
      found += static_cast<int>(expected.size());
      EXPECT_EQ(parse_listing(out), expected)
          << "round " << round << (combinable ? " combinable" : " strict") << "\n" << tread << "\n" << out;
    }
  }
  // The random trees must give improving prunings to compare.
  EXPECT_GT(found, 20);
}

}  // namespace

#include "trees/triplets.h"

namespace {

// The resolution of a triplet from the clades of the tree: the pair that a
// clade holds without the third taxon joins first.
int resolution_by_clades(const int* tree, int i, int j, int m) {
  // With three taxa included, the clades that can come back are pairs, and a tree holds at most
  // one of them. The loop thus returns at its first clade: 1 if i is outside, 2 if j, 3 if m. No
  // clade means an unresolved triplet, 0.
  std::set<int> all = {i, j, m};
  for (const Clade& c : clades_of(tree, all)) {
    if (!c.count(i)) return 1;
    if (!c.count(j)) return 2;
    if (!c.count(m)) return 3;
  }
  return 0;
}

TEST_F(PruningTest, TripletIndicesMatchTheirDefinitions) {
  std::mt19937 rng(5);
  for (int round = 0; round < 12; ++round) {
    const int taxa = 6 + round % 5;
    load(taxa);
    const std::vector<int> base = random_binary_tree(rng, taxa, node_slots);
    std::vector<std::vector<int>> trees;
    std::vector<const int*> pointers;
    for (int k = 0; k < 3 + round % 3; ++k) trees.push_back(wandered_tree(rng, base, taxa));
    // Some polytomies: collapse one random internal node of each tree.
    for (auto& t : trees) {
      // Picks among the internal nodes other than the root. With 6 taxa and 11 in the root slot, v
      // lies between 7 and 10.
      const int v = ntax + 1 + static_cast<int>(rng() % static_cast<unsigned>(t[static_cast<size_t>(ntax)] - ntax - 1));
      std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
      marks[static_cast<size_t>(v)] = 1;
      collapse_marked_nodes(t.data(), marks.data());
      // The pointers are taken when trees has stopped growing, and the arrays must outlive the
      // TripletData built from them.
      pointers.push_back(t.data());
    }
    std::vector<int> items;
    // Leaving taxon 1 out makes positions in items differ from taxon numbers (position 1 is taxon
    // 2), so mixing up the two would show.
    for (int t = 0; t < taxa; ++t)
      if (t != 1) items.push_back(t);
    TripletData data(items, pointers);
    const int c = static_cast<int>(items.size());
    const int e = static_cast<int>(trees.size());
    std::vector<double> pcr(static_cast<size_t>(c), 0), lsi(static_cast<size_t>(c), 0);
    for (int i = 0; i < c; ++i)
      for (int j = i + 1; j < c; ++j)
        for (int m = j + 1; m < c; ++m) {
          int per[4] = {0, 0, 0, 0};
          for (const auto& t : trees) {
            const int r = resolution_by_clades(t.data(), items[static_cast<size_t>(i)],
                                               items[static_cast<size_t>(j)], items[static_cast<size_t>(m)]);
            ++per[r];
          }
          for (int k = 0; k < e; ++k)
            ASSERT_EQ(static_cast<int>(data.resolve(k, i, j, m)),
                      resolution_by_clades(trees[static_cast<size_t>(k)].data(), items[static_cast<size_t>(i)],
                                           items[static_cast<size_t>(j)], items[static_cast<size_t>(m)]));
          // Agreement needs a shared resolution: a triplet unresolved in every tree does not count
          // as the same.
          const bool same = per[1] == e || per[2] == e || per[3] == e;
          std::vector<int> counts = {per[1], per[2], per[3]};
          std::sort(counts.rbegin(), counts.rend());
          // The lead of the commonest resolution over the second, as a share of all trees. Counts
          // of 3, 1 and 0 in four trees give (3 - 1) / 4 = 0.5. Unresolved trees are not among the
          // counts but still enlarge e.
          const double stability = same ? 1.0 : static_cast<double>(counts[0] - counts[1]) / e;
          for (int x : {i, j, m}) {
            pcr[static_cast<size_t>(x)] += same ? 1 : 0;
            lsi[static_cast<size_t>(x)] += stability;
          }
        }
    // The number of triplets each item takes part in: the pairs of the other c - 1 items. For c =
    // 5 that is 4 * 3 / 2 = 6.
    const double divisor = (c - 1) * (c - 2) / 2.0;
    const std::vector<double> got_pcr = data.pcr(), got_lsi = data.lsi();
    for (int i = 0; i < c; ++i) {
      EXPECT_DOUBLE_EQ(got_pcr[static_cast<size_t>(i)], pcr[static_cast<size_t>(i)] / divisor);
      EXPECT_DOUBLE_EQ(got_lsi[static_cast<size_t>(i)], lsi[static_cast<size_t>(i)] / divisor);
    }
    // The table at 100% with nothing pruned gives the PCR again.
    data.fill_table(required_trees(100, e));
    const std::vector<double> remaining = data.pcr_of_remaining(std::vector<char>(static_cast<size_t>(c), 0), {});
    for (int i = 0; i < c; ++i) EXPECT_DOUBLE_EQ(remaining[static_cast<size_t>(i)], got_pcr[static_cast<size_t>(i)]);
  }
}

TEST_F(PruningTest, TripletIndicesOfThreeTaxa) {
  load(4);
  // Six trees put 0 outside, three put 1 outside, one leaves the three
  // unresolved: LSI (6 - 3) / 10 = 0.3 for each, PCR 0.
  std::vector<std::vector<int>> trees;
  for (int k = 0; k < 6; ++k) trees.push_back(tree_from_text("(3 (0 (1 2)))"));
  for (int k = 0; k < 3; ++k) trees.push_back(tree_from_text("(3 (1 (0 2)))"));
  trees.push_back(tree_from_text("(3 (0 1 2))"));
  std::vector<const int*> pointers;
  for (const auto& t : trees) pointers.push_back(t.data());
  TripletData mixed({0, 1, 2}, pointers);
  for (double v : mixed.lsi()) EXPECT_DOUBLE_EQ(v, 0.3);
  for (double v : mixed.pcr()) EXPECT_DOUBLE_EQ(v, 0.0);
  TripletData same({0, 1, 2}, {pointers[0], pointers[1]});
  for (double v : same.pcr()) EXPECT_DOUBLE_EQ(v, 1.0);
  // Tree 9 is the unresolved one. A single tree cannot disagree with itself, yet both indices are
  // 0 because there is no resolution to agree on.
  TripletData flat({0, 1, 2}, {pointers[9]});
  for (double v : flat.pcr()) EXPECT_DOUBLE_EQ(v, 0.0);
  for (double v : flat.lsi()) EXPECT_DOUBLE_EQ(v, 0.0);
}

TEST(WorstValues, KeepsEveryItemTiedAtTheLowestValues) {
  struct Case {
    std::vector<double> in;
    int worst;
    std::vector<double> out;
  };
  // The first case keeps both items at 0.2 and turns the rest into -1. In the last case the -1
  // already present is not taken for the lowest value, so 0.1 is the one kept.
  const std::vector<Case> cases = {
      {{0.5, 0.2, 0.2, 0.9, 1.0}, 1, {-1, 0.2, 0.2, -1, -1}},
      {{0.5, 0.2, 0.2, 0.9, 1.0}, 2, {0.5, 0.2, 0.2, -1, -1}},
      {{0.5, 0.2, 0.9, 1.0}, 3, {0.5, 0.2, 0.9, 1.0}},
      {{-1, 0.3, 0.1}, 1, {-1, -1, 0.1}},
  };
  for (const Case& c : cases) {
    std::vector<double> v = c.in;
    hide_above_worst(v, c.worst);
    EXPECT_EQ(v, c.out);
  }
}

}  // namespace

namespace {

// The value of prupdn for a pruning, from clade counts: the majority-rule
// groups' percentages plus the discounted credit of the removed taxa.
double reference_prupdn_value(const std::vector<std::vector<int>>& trees, const std::set<int>& included, int total) {
  std::map<Clade, int> counts;
  for (const auto& t : trees)
    for (const Clade& c : clades_of(t.data(), included)) ++counts[c];
  double sum = 0;
  const double k = static_cast<double>(trees.size());
  for (const auto& [c, n] : counts)
    if (2 * n > static_cast<int>(trees.size())) sum += n * 100.0 / k;
  const double f = 0.5;
  // Each removed taxon earns 75, and the divisor is the largest number of groups a tree of all the
  // taxa can have, whatever was pruned. With 8 taxa, one removed and a sum of 420, the value is
  // (75 + 420) / 6 = 82.5.
  return ((1 - f * f) * 100.0 * (total - static_cast<int>(included.size())) + sum) / (total - 2);
}

TEST_F(PruningTest, StepwisePruningFindsTheBestCombinationOfEveryCandidateSubset) {
  std::mt19937 rng(23);
  int improved = 0;
  for (int round = 0; round < 10; ++round) {
    const int taxa = 8 + round % 3;
    load(taxa);
    const std::vector<int> base = random_binary_tree(rng, taxa, node_slots);
    std::vector<std::vector<int>> trees;
    std::string tread = "tread ";
    for (int k = 0; k < 5; ++k) {
      trees.push_back(wandered_tree(rng, base, taxa));
      if (k) tread += " * ";
      tread += tree_text(trees.back());
    }
    // Candidates: four random taxa.
    std::vector<int> all(static_cast<size_t>(taxa));
    for (int t = 0; t < taxa; ++t) all[static_cast<size_t>(t)] = t;
    // The standard does not fix how shuffle uses the generator, so the candidates can differ
    // between standard libraries even with the same seed.
    std::shuffle(all.begin(), all.end(), rng);
    std::vector<int> candidates(all.begin(), all.begin() + 4);
    std::string group = "agroup =1";
    for (int t : candidates) {
      group += ' ';
      group += std::to_string(t);
    }
    std::string commands = tread;
    commands += "; ";
    commands += group;
    commands += "; report=; prupdn 1 2 =3 !1 |0;";
    const std::string out = run_without_echo(commands);
    std::set<int> everyone(all.begin(), all.end());
    const double start = reference_prupdn_value(trees, everyone, taxa);
    double best = start;
    for (int mask = 1; mask < 16; ++mask) {
      // The command is limited to three prunings, so of the 15 masks only the one removing all
      // four candidates is left out. Mask 5, for example, removes candidates 0 and 2.
      if (__builtin_popcount(static_cast<unsigned>(mask)) > 3) continue;
      std::set<int> kept = everyone;
      for (int i = 0; i < 4; ++i)
        if (mask & (1 << i)) kept.erase(candidates[static_cast<size_t>(i)]);
      best = std::max(best, reference_prupdn_value(trees, kept, taxa));
    }
    char initial[64];
    std::snprintf(initial, sizeof initial, "Initial set, no prunes, score %.3f", start);
    EXPECT_TRUE(contains(out, initial)) << out;
    // The margin keeps rounding noise from passing as an improvement. Without a real one the
    // command must not report a best set at all.
    if (best > start + 1e-9) {
      char line[64];
      std::snprintf(line, sizeof line, "(score %.3f)", best);
      EXPECT_TRUE(contains(out, line)) << "round " << round << " expected " << line << "\n" << out;
      ++improved;
    } else {
      EXPECT_FALSE(contains(out, "Best set")) << out;
    }
  }
  EXPECT_GT(improved, 3);
}

}  // namespace

namespace {

TEST_F(PruningTest, AgreementSubtreeIsTheLargestAgreeingSetOfTaxa) {
  std::mt19937 rng(31);
  int smaller = 0, several = 0;
  for (int round = 0; round < 16; ++round) {
    const int taxa = 6 + round % 4;
    load(taxa);
    const std::vector<int> base = random_binary_tree(rng, taxa, node_slots);
    std::vector<std::vector<int>> trees;
    std::string tread = "tread ";
    for (int k = 0; k < 3; ++k) {
      std::vector<int> t = wandered_tree(rng, base, taxa);
      if (round % 2) {  // polytomies as well
        std::vector<int> marks(static_cast<size_t>(node_slots) + 1, 0);
        // A binary tree has taxa - 2 internal nodes besides the root, numbered from ntax + 1. The
        // node is collapsed before the tree is stored and written as text, so the reference and
        // the command see the same polytomy.
        marks[static_cast<size_t>(ntax + 1 + static_cast<int>(rng() % static_cast<unsigned>(taxa - 2)))] = 1;
        collapse_marked_nodes(t.data(), marks.data());
      }
      trees.push_back(t);
      if (k) tread += " * ";
      tread += tree_text(t);
    }
    tread += "; prunnelsen + * 0.2;";
    const std::string out = run_without_echo(tread);
    int best = 0, best_count = 0;
    for (int mask = 1; mask < (1 << taxa); ++mask) {
      std::set<int> kept;
      for (int t = 0; t < taxa; ++t)
        if (mask & (1 << t)) kept.insert(t);
      // Sets smaller than the best are skipped, but equal ones go on, because the number of
      // optimal sets is checked as well.
      if (static_cast<int>(kept.size()) < best) continue;
      const std::set<Clade> first = clades_of(trees[0].data(), kept);
      bool same = true;
      // Trees agree on a set of taxa when their clades on it are identical, so a polytomy matches
      // only the same polytomy. One or two taxa have no clades to compare and always agree.
      for (size_t k = 1; k < trees.size() && same; ++k) same = clades_of(trees[k].data(), kept) == first;
      if (!same) continue;
      // A larger set makes the earlier count worthless, so it restarts before this set is counted.
      if (static_cast<int>(kept.size()) > best) best_count = 0;
      best = static_cast<int>(kept.size());
      ++best_count;
    }
    EXPECT_TRUE(contains(out, "Agreement subtree has " + std::to_string(best) + " taxa")) << out << tread;
    smaller += best < taxa ? 1 : 0;
    // Every stored subtree (all the optimal ones) is what each tree shows
    // on its taxa, and no two are the same set of taxa.
    ASSERT_GE(ntrees, 4);
    std::set<std::set<int>> seen;
    // Trees 0 to 2 are the input, so the agreement subtrees start at 3. Their taxa are those with
    // a parent, as pruned ones have 0.
    for (int stored = 3; stored < ntrees; ++stored) {
      std::set<int> kept;
      for (int t = 0; t < taxa; ++t)
        if (tree_buffer[stored][t] != 0) kept.insert(t);
      EXPECT_EQ(static_cast<int>(kept.size()), best);
      EXPECT_TRUE(seen.insert(kept).second);
      for (const auto& t : trees) EXPECT_EQ(clades_of(t.data(), kept), clades_of(tree_buffer[stored], kept));
    }
    // Every largest agreeing set is stored (one tree when the trees agree).
    EXPECT_EQ(ntrees - 3, best == taxa ? 1 : best_count);
    several += ntrees > 4 ? 1 : 0;
  }
  // Guards against a test that passes on easy trees: more than 8 of the 16 rounds must need
  // pruning, and more than 2 must have several optimal subtrees.
  EXPECT_GT(smaller, 8);
  EXPECT_GT(several, 2);
}

}  // namespace
