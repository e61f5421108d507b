// The per-node passes: the word masks of every packed kind against a
// field-by-field Fitch rule, the step counters of each weighting routine,
// the small cases of the rules, and the branch sets, Sankoff branch vectors
// and branch ranges pricing a join exactly.
#include <bit>
#include <string>

#include <gtest/gtest.h>

#include "packed_fixture.h"

using namespace packed_fixture;

namespace {

// One field of a word.
uint32_t field(uint32_t word, int kind, int f) { return (word >> (f * kind_field_bits[kind])) & kind_field_masks[kind]; }

// A three-node packing: taxa 0 and 1 under the root 2, one word per packed
// kind, every field of weight `weight`.
struct ThreeNodes {
  HandPacking hp;
  std::vector<int> tree;
  // The characters number 16 + 8 + 4 = 28, just enough to fill one word of 2-bit, one of 4-bit and
  // one of 8-bit fields, so word k holds kind k in the tests below. Changing the count of
  // characters would break that match.
  explicit ThreeNodes(int weight = 1) {
    hp.ntaxa = 2;
    for (int k = 0; k <= 2; ++k)
      for (int f = 0; f < kind_fields_per_word[k]; ++f) {
        TestChar ch;
        ch.nstates = kind_field_bits[k];
        ch.field_kind = k;
        ch.weight = weight;
        // These cells only give the matrix something to pack; the tests write their own words
        // through set() before each pass.
        ch.cells = {1, 1};
        hp.chars.push_back(ch);
      }
    hp.build(weight == 1 ? 0 : 1);
    tree = hp.tree_vector();
    // The root is node 2, and its own entry is 3, one past the last node.
    tree[0] = 2, tree[1] = 2, tree[2] = 3;
    // The per-node passes are called here without score_tree, so the working tree and the child
    // arrays have to be set up by hand. work_tree points into this object's vector, which must
    // therefore outlive the passes and keep its storage.
    work_tree = tree.data();
    build_child_arrays(tree.data());
  }
  // Overwrites a whole word of a terminal's down-pass set, that is, every field of that kind at
  // once.
  void set(int taxon, int word, uint32_t value) { node_sets[taxon].down[word] = value; }
};

TEST(PackedPasses, WordMasksFollowTheFieldRule) {
  ThreeNodes three;
  Rng rng(1);
  for (int trial = 0; trial < 3000; ++trial) {
    uint32_t a[3], b[3];
    for (int k = 0; k < 3; ++k) {
      // Random non-empty fields, often sharing states.
      a[k] = b[k] = 0;
      for (int f = 0; f < kind_fields_per_word[k]; ++f) {
        const uint32_t mask = kind_field_masks[k];
        uint32_t x = (rng.next() & mask), y = (rng.next() & mask);
        // A field with no state at all is not a valid cell, so an empty draw gets one random
        // state.
        if (!x) x = 1u << rng.below(kind_field_bits[k]);
        if (!y) y = 1u << rng.below(kind_field_bits[k]);
        // Two's complement leaves the lowest set bit alone: x = 1100 gives y = 0100. This makes
        // sure that the case of a shared state turns up often in the narrow fields too.
        if (rng.below(3) == 0) y = x & (0u - x);  // shares x's lowest state
        a[k] |= x << (f * kind_field_bits[k]);
        b[k] |= y << (f * kind_field_bits[k]);
      }
      three.set(0, k, a[k]);
      three.set(1, k, b[k]);
    }
    int expected_steps = 0;
    const int steps = downpass_node_packed(2);
    for (int k = 0; k < 3; ++k)
      for (int f = 0; f < kind_fields_per_word[k]; ++f) {
        const uint32_t x = field(a[k], k, f), y = field(b[k], k, f);
        // Where the children share states, the node keeps the shared ones and adds no step;
        // otherwise it takes both sets and adds one step. In the disjoint case uni is the full
        // mask and not just x | y: 0001 and 0010 give down 0011 but uni 1111, so that the final
        // rule p & uni later lets through every parent state.
        const uint32_t d = x & y ? x & y : x | y;
        const uint32_t u = x & y ? x | y : kind_field_masks[k];
        expected_steps += (x & y) == 0;
        ASSERT_EQ(field(node_sets[2].down[k], k, f), d) << k << " " << f;
        ASSERT_EQ(field(node_sets[2].uni[k], k, f), u) << k << " " << f;
      }
    ASSERT_EQ(steps, expected_steps);
    // Up-pass of a terminal and of an internal node under a random parent
    // final set: the branch and final rules field by field.
    uint32_t pf[3];
    for (int k = 0; k < 3; ++k) {
      pf[k] = 0;
      for (int f = 0; f < kind_fields_per_word[k]; ++f) {
        uint32_t x = rng.next() & kind_field_masks[k];
        if (!x) x = 1;
        pf[k] |= x << (f * kind_field_bits[k]);
      }
      node_sets[2].final[k] = pf[k];
    }
    // The parent's final set was written by hand above, so the up-pass of taxon 0 is tested apart
    // from any rule for the root.
    uppass_node_packed(0);
    for (int k = 0; k < 3; ++k)
      for (int f = 0; f < kind_fields_per_word[k]; ++f) {
        const uint32_t x = field(a[k], k, f), p = field(pf[k], k, f);
        // If the terminal holds every state of the parent, the branch set is the parent's set
        // alone; otherwise it is the union. With x = 0110, p = 0100 gives 0100, while p = 1100
        // gives 1110.
        ASSERT_EQ(field(node_sets[0].branch[k], k, f), (p & ~x) == 0 ? p : (x | p));
      }
  }
}

TEST(PackedPasses, InternalFinalSetFollowsTheFinalPassOfStateSets) {
  // (0, (1, 2)) on one 4-bit word: node 4 under the root 3.
  HandPacking hp;
  hp.ntaxa = 3;
  Rng rng(4);
  // Eight characters of four states fill exactly one 4-bit word, so word 0 is the whole matrix.
  for (int f = 0; f < 8; ++f) hp.chars.push_back(random_set_char(rng, 3, 4, 1, 1));
  hp.build(0);
  std::vector<int> tree = hp.tree_vector();
  tree[0] = 3, tree[4] = 3, tree[1] = 4, tree[2] = 4, tree[3] = 5;
  for (int trial = 0; trial < 500; ++trial) {
    for (int t = 0; t < 3; ++t)
      for (int f = 0; f < 8; ++f) {
        uint32_t& w = node_sets[t].down[0];
        uint32_t x = rng.next() & 15;
        if (!x) x = 2;
        // Only field f is replaced; the other seven fields of the word stay as they are.
        w = (w & ~(15u << (4 * f))) | (x << (4 * f));
      }
    score_tree(tree.data(), 3);
    for (int f = 0; f < 8; ++f) {
      const uint32_t d = field(node_sets[4].down[0], 1, f), u = field(node_sets[4].uni[0], 1, f);
      const uint32_t p = field(node_sets[3].final[0], 1, f);
      // With children 0011 and 0110, down is 0010 and uni is 0111. A parent set 1100 is not within
      // down, so the final set is (1100 & 0111) | 0010 = 0110, and the branch set is 0110 | 1100 =
      // 1110. A parent set 0010 would be taken over unchanged.
      const uint32_t fin = (p & ~d) == 0 ? p : ((p & u) | d);
      ASSERT_EQ(field(node_sets[4].final[0], 1, f), fin);
      ASSERT_EQ(field(node_sets[4].branch[0], 1, f), fin | p);
    }
  }
}

TEST(PackedPasses, SmallCasesOfTheRules) {
  ThreeNodes three;
  struct Case {
    int kind;
    uint32_t a, b, down, uni;
    int steps;
  };
  const Case cases[] = {
      {0, 0b01, 0b10, 0b11, 0b11, 1},       {0, 0b11, 0b10, 0b10, 0b11, 0},
      {1, 0b0011, 0b1100, 0b1111, 0b1111, 1}, {1, 0b0011, 0b0110, 0b0010, 0b0111, 0},
      {2, 0x81, 0x02, 0x83, 0xff, 1},          {2, 0x81, 0x80, 0x80, 0x81, 0},
  };
  for (const Case& c : cases) {
    // All other fields hold every state in both taxa, so they intersect and add no steps. The
    // count returned then comes from field 0 of the word under test alone.
    for (int k = 0; k < 3; ++k) three.set(0, k, 0xffffffffu), three.set(1, k, 0xffffffffu);
    three.set(0, c.kind, (0xffffffffu & ~kind_field_masks[c.kind]) | c.a);
    three.set(1, c.kind, (0xffffffffu & ~kind_field_masks[c.kind]) | c.b);
    EXPECT_EQ(downpass_node_packed(2), c.steps) << c.kind << " " << c.a << " " << c.b;
    EXPECT_EQ(field(node_sets[2].down[c.kind], c.kind, 0), c.down);
    EXPECT_EQ(field(node_sets[2].uni[c.kind], c.kind, 0), c.uni);
  }
  // A terminal {0} under a parent final {0, 1} gets {0, 1}; a terminal
  // {0, 1} under {1} gets {1}.
  three.set(0, 0, 0xfffffffdu);  // field 0 = {0}
  node_sets[2].final[0] = 0xffffffffu;
  uppass_node_packed(0);
  EXPECT_EQ(field(node_sets[0].branch[0], 0, 0), 3u);
  three.set(0, 0, 0xffffffffu);
  node_sets[2].final[0] = 0xfffffffeu;  // field 0 = {1}
  uppass_node_packed(0);
  EXPECT_EQ(field(node_sets[0].branch[0], 0, 0), 2u);
}

TEST(PackedPasses, WeightingRoutinesCountTheSameFields) {
  ThreeNodes three(3);
  Rng rng(9);
  // Unequal weights per slot and per word make a routine that reads the wrong weight give a wrong
  // sum. A step in slot 7 counts 1 + 7 % 5 = 3 by field, 2 by word (word 0) and 1 in the plain
  // count.
  for (int s = 0; s < packed_slot_count; ++s) packed_char_records[s].weight = 1 + s % 5;
  for (int w = 0; w < 3; ++w) word_weights[w] = 2 + w;
  std::vector<int> table(static_cast<size_t>(packed_slot_count), 0);
  // The rows are indexed by node. Only node 2 is passed, so the two terminals have no row.
  std::vector<int*> rows(3, nullptr);
  rows[2] = table.data();
  for (int trial = 0; trial < 200; ++trial) {
    for (int k = 0; k < 3; ++k) {
      // The forced bits keep each 4-bit and 8-bit field non-empty; they differ between the taxa,
      // so fields without a shared state still occur.
      three.set(0, k, rng.next() | 0x11111111u);
      three.set(1, k, rng.next() | 0x22222222u);
    }
    // The slot counters are cleared for each trial, but the table is not: the check for 0 or 1
    // below also requires the subtree routine to overwrite its row instead of adding to it.
    for (int s = 0; s < packed_slot_count; ++s) packed_char_records[s].current_steps = 0;
    const int fields = downpass_node_field_weights(2);
    const int words = downpass_node_word_weights(2);
    const int plain = downpass_node_packed(2);
    // This routine reports through current_steps and returns 0. The counters must end at 0 or 1,
    // so none of the other routines called in this trial may add to them.
    EXPECT_EQ(downpass_node_char_steps(2), 0);
    // The global points at a local vector, so it is set for this one call and cleared again before
    // the vector can go away.
    subtree_field_steps = rows.data();
    EXPECT_EQ(downpass_node_subtree_steps(2), 0);
    subtree_field_steps = nullptr;
    int by_field = 0, by_word = 0, count = 0;
    for (int k = 0; k < 3; ++k) {
      // Slots run through the words in order: 0 to 15 for the 2-bit word, 16 to 23 for the 4-bit
      // word, 24 to 27 for the 8-bit word.
      const int first = k == 0 ? 0 : k == 1 ? 16 : 24;
      for (int f = 0; f < kind_fields_per_word[k]; ++f) {
        const bool empty = (field(node_sets[0].down[k], k, f) & field(node_sets[1].down[k], k, f)) == 0;
        const PackedCharRecord& r = packed_char_records[first + f];
        ASSERT_EQ(r.current_steps, empty ? 1 : 0);
        ASSERT_EQ(table[static_cast<size_t>(first + f)], empty ? 1 : 0);
        by_field += empty ? r.weight : 0;
        by_word += empty ? word_weights[k] : 0;
        count += empty;
      }
    }
    EXPECT_EQ(fields, by_field);
    EXPECT_EQ(words, by_word);
    EXPECT_EQ(plain, count);
  }
}

TEST(WidePasses, SankoffStatesBothChildrenHoldCostNothing) {
  HandPacking hp;
  hp.ntaxa = 2;
  TestChar ch;
  ch.kind = CharKind::sankoff;
  ch.nstates = 3;
  // A symmetric matrix, row by row: 7 between states 0 and 1, 9 between 0 and 2, 4 between 1 and
  // 2.
  ch.costs = {0, 7, 9, 7, 0, 4, 9, 4, 0};
  ch.cells = {0b011, 0b110};
  hp.chars.push_back(ch);
  hp.build(0);
  std::vector<int> tree = hp.tree_vector();
  tree[0] = 2, tree[1] = 2, tree[2] = 3;
  EXPECT_EQ(score_tree(tree.data(), 2), 0.0);
  const int32_t* v = search_sankoff_costs[2].down[0];
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[0], 7);  // taxon 1 needs 0 -> 1 (7)
  EXPECT_EQ(v[2], 4);  // taxon 0 needs 2 -> 1 (4)
  // The costs 7, 0, 4 have their minimum at state 1 only, so the state set kept beside them has
  // just bit 1.
  EXPECT_EQ(field_of(node_sets[2].down, sankoff_field(0)), 0b010u);
}

class JoinPricing : public ::testing::TestWithParam<int> {};

// For each branch of a tree without the clade, the price from the branch set and the clade's
// down-pass set must equal the added length found by costing the joined tree in full.
TEST_P(JoinPricing, BranchSetsPriceEveryJoinExactly) {
  const int seed = GetParam();
  Rng rng(static_cast<uint64_t>(seed * 101));
  HandPacking hp;
  hp.ntaxa = 8 + seed;
  add_mixed_chars(hp, rng, true, true);
  hp.build(1);
  for (int trial = 0; trial < 6; ++trial) {
    std::vector<int> tree = hp.random_tree(rng);
    // A clade whose stem is not the root.
    int clade;
    do clade = 1 + rng.below(packed_nodes - 1);
    while (clade == packed_ntax || tree[static_cast<size_t>(clade)] == packed_ntax);
    const int stem = tree[static_cast<size_t>(clade)];
    const auto in_clade = clade_nodes(tree, clade);
    const auto kids = hp.children(tree);
    std::vector<double> clade_cost(hp.chars.size());
    for (size_t c = 0; c < hp.chars.size(); ++c) clade_cost[c] = hp.char_cost(c, kids, clade);
    // The clade's nodes are not part of the main tree scored next, so their down-pass sets have to
    // survive that second scoring; the prices below read them.
    score_tree(tree.data(), 3);  // the clade's down-pass sets
    // The main tree without the clade: the stem's other child takes its place.
    std::vector<int> main = tree;
    {
      int sister = -1;
      for (int n = 0; n < packed_nodes; ++n)
        if (n != clade && n != packed_ntax && tree[static_cast<size_t>(n)] == stem) sister = n;
      // The sister moves up to the stem's parent, and the clade's terminals get parent 0. The stem
      // and the clade's internal nodes keep their old entries, but nothing joins them to the main
      // tree.
      main[static_cast<size_t>(sister)] = tree[static_cast<size_t>(stem)];
      for (int t = 0; t < packed_ntax; ++t)
        if (in_clade[static_cast<size_t>(t)]) main[static_cast<size_t>(t)] = 0;
    }
    const auto main_kids = hp.children(main);
    score_tree(main.data(), 3);
    const auto in_main = nodes_in_tree(main);
    for (int target = 1; target < packed_nodes; ++target) {
      if (target == packed_ntax || !in_main[static_cast<size_t>(target)]) continue;
      std::vector<int> joined = main;
      // The clade gets back its own links, including the one from its top node to the stem; the
      // stem is then put into the branch above the target.
      for (int n = 0; n < packed_nodes; ++n)
        if (in_clade[static_cast<size_t>(n)]) joined[static_cast<size_t>(n)] = tree[static_cast<size_t>(n)];
      joined[static_cast<size_t>(stem)] = main[static_cast<size_t>(target)];
      joined[static_cast<size_t>(target)] = stem;
      const auto joined_kids = hp.children(joined);
      for (size_t c = 0; c < hp.chars.size(); ++c) {
        const TestChar& ch = hp.chars[c];
        // The cost within the main tree and within the clade is taken off, which leaves the cost
        // of the join itself.
        const double expected =
            hp.char_cost(c, joined_kids, packed_ntax) - hp.char_cost(c, main_kids, packed_ntax) - clade_cost[c];
        double priced = 0.0;
        if (ch.kind == CharKind::state_sets) {
          int slot = -1;
          // Packing need not keep the order of the characters, so the slot is found by the
          // character it records.
          for (int s = 0; s < packed_slot_count; ++s)
            if (packed_char_records[s].character == static_cast<int>(c)) slot = s;
          // Find the field of the slot.
          uint32_t a, b;
          if (slot < first_16bit_slot) {
            int word, f, kind;
            if (slot < 16 * end_2bit_words) kind = 0, word = slot / 16, f = slot % 16;
            else if (slot < 16 * end_2bit_words + 8 * words_4bit)
              kind = 1, word = end_2bit_words + (slot - 16 * end_2bit_words) / 8, f = (slot - 16 * end_2bit_words) % 8;
            else {
              // With two 2-bit words and one 4-bit word the base is 32 + 8 = 40, so slot 45 lies
              // one word past end_4bit_words, in field 1.
              const int base = 16 * end_2bit_words + 8 * words_4bit;
              kind = 2, word = end_4bit_words + (slot - base) / 4, f = (slot - base) % 4;
            }
            a = field(node_sets[clade].down[word], kind, f);
            b = field(node_sets[target].branch[word], kind, f);
          } else {
            // The 16-bit slots are rounded up to an even number, a whole count of words, before
            // the 32-bit slots start: with three of them, (3 + 1) & ~1 = 4 slots are skipped.
            const WideField wf = ch.field_kind == 3 ? wide16_field(slot - first_16bit_slot)
                                                    : wide32_field(slot - first_16bit_slot - ((count_16bit + 1) & ~1));
            a = field_of(node_sets[clade].down, wf);
            b = field_of(node_sets[target].branch, wf);
          }
          priced = (a & b) ? 0 : ch.weight;
        } else if (ch.kind == CharKind::sankoff) {
          const int u = hp.sankoff_index(static_cast<int>(c));
          const int32_t* br = search_sankoff_costs[target].branch[u];
          const int32_t* dn = search_sankoff_costs[clade].down[u];
          int64_t best = INT64_MAX;
          // State j is the one at the new node on the branch and k the one at the top of the
          // clade. Since the expected value excludes the lengths of both parts, the vectors must
          // hold extra costs and not totals.
          for (int j = 0; j < ch.nstates; ++j)
            for (int k = 0; k < ch.nstates; ++k) best = std::min<int64_t>(best, br[j] + ch.cost(j, k) + dn[k]);
          priced = static_cast<double>(best * ch.weight);
        } else {
          const int i = hp.cont_index(static_cast<int>(c));
          const int32_t cr = cont_ranges[clade].down[i], br = cont_ranges[target].branch[i];
          int64_t d = 0;
          // Overlapping ranges cost nothing; otherwise the price is the gap between them. A clade
          // range of 5 to 8 against a branch range of 2 to 3 gives 2, which at weight 3 becomes
          // 0.006.
          if (cont_lo(cr) > cont_hi(br)) d = cont_lo(cr) - cont_hi(br);
          else if (cont_hi(cr) < cont_lo(br)) d = cont_lo(br) - cont_hi(cr);
          priced = 0.001 * static_cast<double>(d * ch.weight);
        }
        ASSERT_NEAR(priced, expected, 1e-9) << "char " << c << " kind " << static_cast<int>(ch.kind) << " target " << target
                                            << " trial " << trial;
      }
    }
  }
}

// The upper end is excluded, so the seeds are 1 to 5 and the trees have 9 to 13 taxa.
INSTANTIATE_TEST_SUITE_P(Seeds, JoinPricing, ::testing::Range(1, 6));

}  // namespace
