// The search packing: field kinds and layouts on small matrices read by
// xread, the weight layouts, the single-taxon states, Sankoff characters,
// continuous ranges, the node arrays, refusals and the state left after a
// failed packing; and, as the strongest check, the score of random trees on
// the packing against the character-by-character scorer on random and real
// matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/weighting_state.h"
#include "landmarks/landmark_data.h"
#include "engine/char_scoring.h"
#include "engine/engine_interface.h"
#include "engine/optimisation.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "weights/minmax_steps.h"
#include "weights/implied_weights.h"

namespace {

class SearchPacking : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    kept_sankoff_allowed = sankoff_allowed;
    kimp_on = 0;
    sankoff_allowed = 1;
    bbreak_inters = 0;
    mxram_extra_search = 0;
    collapse_in_consensus = 0;
    auto_collapse_searches = 0;
    trees_packed = 0;
    outgroup = 0;
  }
  void TearDown() override {
    if (trees_packed && search_lock) unpack_tree_numbering();
    trees_packed = 0;
    ram_unlock_if_held(&search_lock);
    run_without_echo("xwipe;");
    kimp_on = 0;
    kval = 3.0;
    bbreak_inters = 0;
    mxram_extra_search = 0;
    collapse_in_consensus = 0;
    auto_collapse_searches = 0;
    outgroup = 0;
    default_cell_width();
    sankoff_allowed = kept_sankoff_allowed;
  }
  unsigned char kept_sankoff_allowed = 0;

  // Reads the matrix text (xread and settings) and packs it.
  static void read_and_pack(const std::string& text) {
    std::string out = run_without_echo(text);
    ASSERT_TRUE(data_loaded()) << out;
    ASSERT_NO_THROW(ensure_packed_data()) << out;
    ASSERT_NE(search_lock, 0);
  }

  // The field of the slot in the node's down-pass words.
  static uint32_t field(int node, int slot) {
    const uint32_t* w = node_sets[node].down;
    const int s4 = 16 * words_2bit, s8 = s4 + 8 * words_4bit;
    if (slot < s4) return (w[slot / 16] >> (2 * (slot % 16))) & 3u;
    if (slot < s8) return (w[end_2bit_words + (slot - s4) / 8] >> (4 * ((slot - s4) % 8))) & 15u;
    if (slot < first_16bit_slot) return (w[end_4bit_words + (slot - s8) / 4] >> (8 * ((slot - s8) % 4))) & 255u;
    return w[end_16bit_words + (slot - first_16bit_slot - ((count_16bit + 1) / 2) * 2)];
  }

  // The packed taxon of a full taxon.
  static int packed(int full) { return full_to_packed[full]; }

  // The first slot of character c (-1 when none holds it).
  static int slot_of(int c) {
    for (int s = 0; s < packed_slot_count; ++s)
      if (packed_char_records[s].character == c) return s;
    return -1;
  }
};

// A row of n copies of the text.
std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// --- layouts ------------------------------------------------------------------

// The fields of 33 characters take three words; each kind's words are
// padded to whole blocks of eight (the block loops of the kernels then
// never work a block that two kinds share), the padding all ones.
TEST_F(SearchPacking, ThirtyThreeBinaryCharactersFillThreeWordsPaddedToABlock) {
  read_and_pack("xread 33 4\na " + repeat("0", 33) + "\nb " + repeat("0", 33) + "\nc " + repeat("1", 33) + "\nd " +
                repeat("1", 33) + "\n;");
  EXPECT_EQ(unit_weights, 1);
  EXPECT_EQ(end_2bit_words, 8);
  EXPECT_EQ(set_words, 8);
  EXPECT_EQ(packed_slot_count, 128);
  EXPECT_EQ(wide_char_count, 0);
  EXPECT_EQ(constant_steps, 0);
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(node_sets[t].down[2] >> 2, 0x3fffffffu) << "padding of terminal " << t;
    for (int w = 3; w < 8; ++w) EXPECT_EQ(node_sets[t].down[w], 0xffffffffu) << "padding of terminal " << t;
    EXPECT_EQ(field(t, 32), t < 2 ? 1u : 2u);
    EXPECT_EQ(node_sets[t].down[0], t < 2 ? 0x55555555u : 0xaaaaaaaau);
  }
  EXPECT_EQ(packed_char_records[32].character, 32);
  for (int s = 33; s < 128; ++s) EXPECT_EQ(packed_char_records[s].character, -1);
  // No window arrays without wide characters.
  EXPECT_EQ(wide32_sets, nullptr);
  EXPECT_EQ(sank32_sets, nullptr);
}

TEST_F(SearchPacking, LastTwoStateCharacterMovesIntoTheFourBitWord) {
  // 17 two-state characters, then 5 four-state ones, on 8 taxa.
  const char* two = "00001111";
  const char* four = "00112233";
  std::string text = "xread 22 8\n";
  for (int t = 0; t < 8; ++t) {
    text += std::string(1, static_cast<char>('a' + t)) + " " + repeat(std::string(1, two[t]), 17) +
            repeat(std::string(1, four[t]), 5) + "\n";
  }
  read_and_pack(text + ";");
  // One word of fields of each kind, each padded to a block of eight.
  EXPECT_EQ(end_2bit_words, 8);
  EXPECT_EQ(end_4bit_words - end_2bit_words, 8);
  EXPECT_EQ(set_words, 16);
  EXPECT_EQ(packed_char_records[15].character, 15);
  // The 4-bit slots start after the 2-bit words' 128. The four-state
  // characters vary more than the moved one and come first.
  const int s4 = 16 * end_2bit_words;
  for (int s = 0; s < 5; ++s) EXPECT_EQ(packed_char_records[s4 + s].character, 17 + s);
  EXPECT_EQ(packed_char_records[s4 + 5].character, 16);
  EXPECT_EQ(packed_char_records[s4 + 6].character, -1);
  // The moved character holds its two states as bits 1 and 2 of its field.
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(field(packed(t), s4 + 5), t < 4 ? 1u : 2u);
    EXPECT_EQ(field(packed(t), s4), 1u << (four[t] - '0'));
  }
  // Padding of the 4-bit word: two fields of all ones.
  EXPECT_EQ(field(0, s4 + 6), 15u);
  EXPECT_EQ(field(0, s4 + 7), 15u);
}

TEST_F(SearchPacking, CharactersThatVaryMostComeFirstInTheirGroup) {
  // Five columns four times over; terminals off the commonest state (missing
  // cells left out): 2, 4, 3, 2 and 3.
  const char* columns[5] = {"00000011", "00001111", "00000111", "0000??11", "00011111"};
  std::string text = "xread 20 8\n";
  for (int t = 0; t < 8; ++t) {
    text += std::string(1, static_cast<char>('a' + t)) + " ";
    for (int ch = 0; ch < 20; ++ch) text += columns[ch % 5][t];
    text += "\n";
  }
  struct Case {
    const char* weights;
    int slots[20];  // the slot of each character
  };
  const Case cases[] = {
      // Unit weights: one run, ties in character order.
      {"", {12, 0, 4, 13, 5, 14, 1, 6, 15, 7, 16, 2, 8, 17, 9, 18, 3, 10, 19, 11}},
      // Weights 3 and 2: a word per weight, each weight's run in that order.
      {"ccode /3 0.9 /2 10.19;", {6, 0, 2, 7, 3, 8, 1, 4, 9, 5, 22, 16, 18, 23, 19, 24, 17, 20, 25, 21}},
  };
  for (const Case& c : cases) {
    read_and_pack(text + ";\n" + c.weights);
    EXPECT_EQ(field_weights, 0) << c.weights;
    for (int ch = 0; ch < 20; ++ch) {
      EXPECT_EQ(slot_of(ch), c.slots[ch]) << c.weights << " character " << ch;
      for (int t = 0; t < 8; ++t) {
        if (columns[ch % 5][t] == '?') continue;
        EXPECT_EQ(field(packed(t), c.slots[ch]), 1u << (columns[ch % 5][t] - '0')) << c.weights << " " << t;
      }
    }
  }
}

TEST_F(SearchPacking, MovedFieldsNeverOpenAWiderWord) {
  // 14 two-state characters and an additive one of three binary fields
  // (17 two-bit fields), then 5 four-state ones: the additive character
  // takes the three free 4-bit fields and nothing else moves.
  const char* two = "00001111";
  const char* four = "00112233";
  std::string text = "xread 20 8\n";
  for (int t = 0; t < 8; ++t)
    text += std::string(1, static_cast<char>('a' + t)) + " " + repeat(std::string(1, two[t]), 14) +
            std::string(1, four[t]) + repeat(std::string(1, four[t]), 5) + "\n";
  read_and_pack(text + ";\nccode + 14;");
  EXPECT_EQ(end_2bit_words, 8);
  EXPECT_EQ(end_4bit_words, 16);
  EXPECT_EQ(set_words, 16);
  for (int s = 0; s < 14; ++s) EXPECT_EQ(packed_char_records[s].character, s);
  EXPECT_EQ(packed_char_records[14].character, -1);
  const int s4 = 16 * end_2bit_words;
  const int chars[8] = {14, 14, 14, 15, 16, 17, 18, 19};
  for (int s = 0; s < 8; ++s) EXPECT_EQ(packed_char_records[s4 + s].character, chars[s]) << s;
  // State 2 of the additive character: binary 0 in its first field only.
  EXPECT_EQ(field(packed(4), s4), 1u);
  EXPECT_EQ(field(packed(4), s4 + 1), 2u);
  EXPECT_EQ(field(packed(4), s4 + 2), 2u);
}

TEST_F(SearchPacking, KindsFollowTheNumberOfObservedStates) {
  // 2, 3, 5 and 9 states, each seen in two taxa at least.
  const char* names = "abcdefghijklmnopqrst";
  std::string text = "xread 4 20\n";
  for (int t = 0; t < 20; ++t) {
    const int s = t / 2;
    text += std::string(1, names[t]) + " " + std::to_string(s % 2) + std::to_string(s % 3) + std::to_string(s % 5) +
            std::to_string(s % 9) + "\n";
  }
  read_and_pack(text + ";");
  // The lone 2-bit character moves into the 4-bit word beside the
  // 3-state one.
  // A kind without fields takes no words; the 4-bit and 8-bit words are
  // padded to blocks of eight.
  EXPECT_EQ(end_2bit_words, 0);
  EXPECT_EQ(end_4bit_words, 8);
  EXPECT_EQ(end_8bit_words, 16);
  EXPECT_EQ(count_32bit, 1);
  EXPECT_EQ(end_32bit_words, 17);
  EXPECT_EQ(set_words, 17);
  EXPECT_EQ(first_16bit_slot, 8 * 8 + 8 * 4);
  EXPECT_EQ(packed_slot_count, first_16bit_slot + 1);
  // In the 4-bit word the 3-state character (12 taxa off its commonest
  // state) comes before the moved 2-state one (10).
  const int s8 = 8 * end_4bit_words;
  EXPECT_EQ(packed_char_records[0].character, 1);
  EXPECT_EQ(packed_char_records[1].character, 0);
  EXPECT_EQ(packed_char_records[s8].character, 2);
  EXPECT_EQ(packed_char_records[first_16bit_slot].character, 3);
  EXPECT_EQ(packed_char_records[first_16bit_slot].nstates, 9);
  EXPECT_EQ(wide_char_count, 1);
  ASSERT_NE(wide32_sets, nullptr);
  EXPECT_EQ(wide16_sets, nullptr);
  EXPECT_EQ(wide32_sets[0].down, node_sets[0].down + end_16bit_words);
  EXPECT_EQ(wide32_sets[packed_ntax].final, node_sets[packed_ntax].final + end_16bit_words);
  for (int t = 0; t < 20; ++t) {
    const int s = t / 2;
    EXPECT_EQ(field(packed(t), slot_of(0)), 1u << (s % 2));
    EXPECT_EQ(field(packed(t), slot_of(1)), 1u << (s % 3));
    EXPECT_EQ(field(packed(t), s8), 1u << (s % 5));
    EXPECT_EQ(field(packed(t), first_16bit_slot), 1u << (s % 9));
  }
}

TEST_F(SearchPacking, AdditiveStatesBecomeBinaryFields) {
  // States 0, 1 and 3, each in two taxa, and a cell holding 1 and 3.
  read_and_pack("xread 1 7\na 0\nb 0\nc 1\nd 1\ne 3\nf 3\ng [13]\n;\nccode + 0;");
  ASSERT_EQ(packed_char_count, 1);
  const uint32_t expected[4][3] = {{1, 1, 1}, {1, 1, 2}, {2, 2, 2}, {3, 3, 2}};
  const int taxon_of[4] = {0, 2, 4, 6};
  for (int k = 0; k < 4; ++k)
    for (int f = 0; f < 3; ++f) EXPECT_EQ(field(packed(taxon_of[k]), f), expected[k][f]) << k << " " << f;
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(packed_char_records[f].character, 0);
    EXPECT_EQ(packed_char_records[f].min_steps, 1);
  }
  EXPECT_EQ(packed_char_records[3].character, -1);
}

TEST_F(SearchPacking, SingleTaxonStatesLeaveThePacking) {
  // Character 0: additive, 0 to 4, state 4 in one taxon only.
  // Character 1: nonadditive, 0 to 3, state 3 in one taxon only.
  read_and_pack("xread 2 9\na 00\nb 00\nc 11\nd 11\ne 22\nf 22\ng 30\nh 31\ni 43\n;\nccode + 0;");
  EXPECT_EQ(single_state_masks[0], bits({4}));
  EXPECT_EQ(single_state_masks[1], bits({3}));
  // One step of each removed state.
  EXPECT_EQ(constant_steps, 2);
  // The three binary fields of character 0 fit beside character 1 in one
  // 4-bit word (padded to a block).
  EXPECT_EQ(set_words, 8);
  EXPECT_EQ(end_4bit_words, 8);
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(packed_char_records[f].character, 0);
    EXPECT_EQ(packed_char_records[f].min_steps, 1);
    // Taxon i takes state 3 (binary state 1 in every field).
    EXPECT_EQ(field(packed(8), f), 2u);
    EXPECT_EQ(field(packed(6), f), 2u);
    EXPECT_EQ(field(packed(0), f), 1u);
  }
  // Character 1: a field of states 0, 1 and 2; taxon i is missing and the
  // minimum drops from 3 to 2.
  EXPECT_EQ(packed_char_records[3].character, 1);
  EXPECT_EQ(packed_char_records[3].min_steps, 2);
  EXPECT_EQ(field(packed(8), 3), 15u);
  EXPECT_EQ(field(packed(4), 3), 4u);
  // The next census gives the states back.
  ram_unlock_if_held(&search_lock);
  compute_minmax_steps();
  EXPECT_EQ(char_records[0].observed_states, bits({0, 1, 2, 3, 4}));
  EXPECT_EQ(char_records[1].observed_states, bits({0, 1, 2, 3}));
}

TEST_F(SearchPacking, UninformativeDataPackNoWords) {
  read_and_pack("xread 3 4\na 012\nb 000\nc 000\nd 000\n;\nccode /3 1;");
  EXPECT_EQ(set_words, 0);
  EXPECT_EQ(packed_char_count, 0);
  EXPECT_EQ(constant_steps, 1 + 3 * 1);
}

TEST_F(SearchPacking, WithoutDataNothingIsPacked) {
  run_without_echo("xwipe;");
  ASSERT_NO_THROW(ensure_packed_data());
  EXPECT_EQ(search_lock, 0);
}

TEST_F(SearchPacking, BoundsAreTakenOnTheActiveTaxa) {
  // Character 0 varies only through taxon f: with f inactive it is constant
  // and adds no steps. Character 1 loses its single-taxon state 2 only
  // among the active taxa (f shows it too), and its minimum is theirs.
  read_and_pack("xread 2 6\na 00\nb 00\nc 01\nd 01\ne 02\nf 12\n;\ntaxcode - 5;");
  EXPECT_EQ(packed_ntax, 5);
  EXPECT_EQ(packed_char_count, 1);
  EXPECT_EQ(packed_char_records[0].character, 1);
  EXPECT_EQ(single_state_masks[1], bits({2}));
  EXPECT_EQ(constant_steps, 1);
  EXPECT_EQ(field(packed(4), 0), 3u);
}

// --- weights --------------------------------------------------------------------

TEST_F(SearchPacking, TenAndTenCharactersGroupIntoWordsOfOneWeight) {
  read_and_pack("xread 20 4\na " + repeat("0", 20) + "\nb " + repeat("0", 20) + "\nc " + repeat("1", 20) + "\nd " +
                repeat("1", 20) + "\n;\nccode /2 10.19;");
  EXPECT_EQ(unit_weights, 0);
  EXPECT_EQ(field_weights, 0);
  // A word a weight, padded to a block.
  EXPECT_EQ(set_words, 8);
  EXPECT_EQ(word_weights[0], 1);
  EXPECT_EQ(word_weights[1], 2);
  const int chars[23] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 11, 11, 12, 12, 13, 14, 15, 16, 17, 18, 19};
  for (int s = 0; s < 23; ++s) {
    EXPECT_EQ(packed_char_records[s].character, chars[s]) << s;
    EXPECT_EQ(packed_char_records[s].weight, s < 16 ? 1 : 2) << s;
  }
  EXPECT_EQ(packed_char_records[23].character, -1);
  // Weights are back as the user set them.
  EXPECT_EQ(char_records[10].weight, 2u);
}

// Grouped by weight, the 4-bit words start at their own block after the
// 2-bit words' padding, their slots after the 2-bit words' 128.
TEST_F(SearchPacking, WeightGroupsOfTheNextKindStartAtItsBlock) {
  const char* two = "00001111";
  const char* four = "00112233";
  std::string text = "xread 23 8\n";
  for (int t = 0; t < 8; ++t)
    text += std::string(1, static_cast<char>('a' + t)) + " " + repeat(std::string(1, two[t]), 20) +
            repeat(std::string(1, four[t]), 3) + "\n";
  read_and_pack(text + ";\nccode /2 10.19;");
  EXPECT_EQ(field_weights, 0);
  EXPECT_EQ(end_2bit_words, 8);
  EXPECT_EQ(end_4bit_words, 16);
  EXPECT_EQ(set_words, 16);
  EXPECT_EQ(word_weights[1], 2);
  EXPECT_EQ(word_weights[8], 1);
  for (int c = 20; c < 23; ++c) {
    const int slot = slot_of(c);
    EXPECT_GE(slot, 128) << c;
    EXPECT_LT(slot, 136) << c;
    for (int t = 0; t < 8; ++t) EXPECT_EQ(field(packed(t), slot), 1u << (four[t] - '0')) << c << " " << t;
  }
  EXPECT_EQ(first_16bit_slot, 16 * 8 + 8 * 8);
}

TEST_F(SearchPacking, SixteenWeightsShareOneWordWithFieldWeights) {
  std::string text = "xread 16 4\na " + repeat("0", 16) + "\nb " + repeat("0", 16) + "\nc " + repeat("1", 16) + "\nd " +
                     repeat("1", 16) + "\n;\nccode";
  for (int c = 0; c < 16; ++c) text += " /" + std::to_string(c + 1) + " " + std::to_string(c);
  read_and_pack(text + ";");
  EXPECT_EQ(field_weights, 1);
  EXPECT_EQ(unit_weights, 0);
  EXPECT_EQ(set_words, 8);
  for (int s = 0; s < 16; ++s) {
    EXPECT_EQ(packed_char_records[s].character, s);
    EXPECT_EQ(packed_char_records[s].weight, s + 1);
  }
}

TEST_F(SearchPacking, RepackingWithNewWeightsKeepsTheRest) {
  // As the ratchet does: weights changed, the packing redone with prepared
  // data, the trees left in the packed numbering.
  read_and_pack("xread 2 7\na 00\nb 00\nc 11\nd 11\ne 22\nf 22\ng 13\n;\ntread (0 (1 (2 (3 (4 (5 6))))));");
  ASSERT_EQ(trees_packed, 1);
  const std::vector<int> packed_tree(tree_buffer[0], tree_buffer[0] + packed_nodes);
  EXPECT_EQ(constant_steps, 1);  // state 3 of taxon g
  char_records[0].weight = 4;
  ASSERT_NO_THROW(setup_search_data(1, 1));
  EXPECT_EQ(std::vector<int>(tree_buffer[0], tree_buffer[0] + packed_nodes), packed_tree);
  // Weight 4 becomes four fields of weight 1 beside the other character.
  EXPECT_EQ(unit_weights, 0);
  EXPECT_EQ(field_weights, 0);
  EXPECT_EQ(word_weights[0], 1);
  // Character 1 (five taxa off its commonest state) comes before
  // character 0 (four).
  EXPECT_EQ(packed_char_records[0].character, 1);
  for (int f = 1; f <= 4; ++f) {
    EXPECT_EQ(packed_char_records[f].character, 0);
    EXPECT_EQ(packed_char_records[f].weight, 1);
    EXPECT_EQ(field(packed(2), f), 2u);
  }
  EXPECT_EQ(constant_steps, 1);
  EXPECT_EQ(field(packed(6), 0), 15u);
  char_records[0].weight = 1;
}

TEST_F(SearchPacking, CommonWeightOtherThanOneUsesFieldWeights) {
  read_and_pack("xread 2 4\na 00\nb 00\nc 11\nd 11\n;\nccode /5 .;");
  EXPECT_EQ(common_weight, 5);
  EXPECT_EQ(unit_weights, 0);
  EXPECT_EQ(field_weights, 1);
  EXPECT_EQ(packed_char_records[0].weight, 5);
}

TEST_F(SearchPacking, ImpliedWeightingTakesWeightsFieldByField) {
  kimp_on = 1;
  read_and_pack("xread 2 4\na 00\nb 00\nc 11\nd 11\n;\nccode =2 1;");
  EXPECT_EQ(unit_weights, 0);
  EXPECT_EQ(field_weights, 1);
  EXPECT_EQ(constant_steps, 0);
  EXPECT_EQ(packed_char_records[1].internal_steps, 2);
  EXPECT_EQ(iw_fuse_disabled, 0);
  ASSERT_NE(fuse_field_steps[0], nullptr);
  ASSERT_NE(fuse_field_steps[1], nullptr);
}

// --- Sankoff characters ---------------------------------------------------------

TEST_F(SearchPacking, UniformSankoffCostPacksAsNonadditiveWithItsWeightMultiplied) {
  read_and_pack("xread 1 6\na 0\nb 0\nc 1\nd 1\ne 2\nf 2\n;\nccode ( 0;\ncosts 0 = ?>? 2;");
  EXPECT_EQ(count_sank32, 0);
  EXPECT_EQ(end_2bit_words, 0);
  EXPECT_EQ(end_4bit_words, 8);
  EXPECT_EQ(packed_char_records[0].weight, 2);
  EXPECT_EQ(field(packed(4), 0), 4u);
  // Restored once the packing is done, and not multiplied again by a second
  // packing.
  EXPECT_EQ(char_records[0].weight, 1u);
  EXPECT_EQ(packing_weights_multiplied, 0);
  EXPECT_EQ(char_records[0].sankoff, 1);
  ram_unlock_if_held(&search_lock);
  ASSERT_NO_THROW(ensure_packed_data());
  EXPECT_EQ(packed_char_records[0].weight, 2);
  EXPECT_EQ(char_records[0].weight, 1u);
}

TEST_F(SearchPacking, UniformCostUnderImpliedWeightingKeepsTheWeight) {
  kimp_on = 1;
  read_and_pack("xread 1 6\na 0\nb 0\nc 1\nd 1\ne 2\nf 2\n;\nccode ( 0;\ncosts 0 = ?>? 2;");
  EXPECT_EQ(end_4bit_words, 8);
  EXPECT_EQ(packed_char_records[0].weight, 1);
  // Minimum 2 x 2 steps, divided by the cost.
  EXPECT_EQ(packed_char_records[0].min_steps, 2);
}

TEST_F(SearchPacking, CheaperUnobservedStateKeepsTheCharacterSankoff) {
  read_and_pack("xread 1 6\na 0\nb 0\nc 1\nd 1\ne 2\nf 2\n;\nccode ( 0;\ncosts 0 = ?>? 2 0/3 1;");
  EXPECT_EQ(count_sank32, 1);
  EXPECT_EQ(set_words, 1);
  EXPECT_EQ(sankoff_char_count, 1);
  EXPECT_EQ(first_sank16_slot, 0);
  EXPECT_EQ(packed_slot_count, 1);
  const PackedCharRecord& r = packed_char_records[0];
  EXPECT_EQ(r.character, 0);
  EXPECT_EQ(r.nstates, 3);
  EXPECT_EQ(r.set_code, 2);  // the smallest cost among the observed states
  EXPECT_EQ(sankoff_slots[0], 0);
  ASSERT_NE(search_sankoff_costs, nullptr);
  const int32_t* v = search_sankoff_costs[packed(2)].down[0];
  EXPECT_EQ(v[0], impossible_cost);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], impossible_cost);
  EXPECT_EQ(field(packed(2), 0), 2u);  // the raw state bits
  ASSERT_NE(sank32_sets, nullptr);
  EXPECT_EQ(sank32_sets[0].down, node_sets[0].down);
  EXPECT_NE(search_sankoff_costs[packed_ntax].final, nullptr);
  EXPECT_EQ(wide_char_count, 1);
}

TEST_F(SearchPacking, UnitStepCostTreeBecomesBinaryFields) {
  // Costs of a path 0 - 1 - 2 of unit steps: two binary fields.
  read_and_pack("xread 1 6\na 0\nb 0\nc 1\nd 1\ne 2\nf 2\n;\nccode ( 0;\ncosts 0 = 0/1 1 1/2 1 0/2 2;");
  EXPECT_EQ(count_sank32, 0);
  EXPECT_EQ(end_2bit_words, 8);
  EXPECT_EQ(packed_char_records[0].character, 0);
  EXPECT_EQ(packed_char_records[1].character, 0);
  // Codes 0, 1 and 3.
  const uint32_t expected[3][2] = {{1, 1}, {2, 1}, {2, 2}};
  for (int s = 0; s < 3; ++s)
    for (int f = 0; f < 2; ++f) EXPECT_EQ(field(packed(2 * s), f), expected[s][f]) << s << " " << f;
}

// --- continuous characters ------------------------------------------------------

TEST_F(SearchPacking, ContinuousCharactersBecomeRanges) {
  use_cell_width(4);
  read_and_pack("xread 3 5\n&[cont]\na 1 5\nb 1 5\nc 3.5 5\nd ? 5\ne 3.5 5\n&[num]\na 0 \nb 0\nc 1\nd 1\ne 1\n;");
  EXPECT_EQ(cont_char_count, 2);
  EXPECT_EQ(cont_informative_count, 1);
  EXPECT_EQ(wide_char_count, 1);
  ASSERT_NE(cont_records, nullptr);
  EXPECT_EQ(cont_records[0].character, 0);
  EXPECT_EQ(cont_records[0].min_steps, static_cast<int>((char_records[0].cont_min_steps + 0.00001) * 1000));
  EXPECT_GT(cont_records[0].min_steps, 0);
  EXPECT_EQ(cont_records[0].weight, 1);
  for (int t = 0; t < 5; ++t) EXPECT_EQ(static_cast<uint32_t>(cont_ranges[packed(t)].down[0]), get_cell(t, 0));
  EXPECT_EQ(cont_hi(cont_ranges[packed(3)].down[0]), 0xffffu);
  EXPECT_EQ(cont_ranges[packed_ntax].final != nullptr, true);
  EXPECT_DOUBLE_EQ(constant_cont_steps, 0.0);
  EXPECT_EQ(packed_char_count, 1);
}

// --- refusals and failures ------------------------------------------------------

// One character packed with a multiplied weight, one kept as a Sankoff
// character.
const char* sankoff_pair =
    "xread 2 6\na 00\nb 00\nc 11\nd 11\ne 22\nf 22\n;\nccode ( 0 1;\ncosts 0 = ?>? 2;\ncosts 1 = ?>? 2 0/3 1;";

void pack_in_command() { ensure_packed_data(); }

TEST_F(SearchPacking, IntersectionsRefuseSankoffCharactersAndPutWeightsBack) {
  run_without_echo(sankoff_pair);
  ASSERT_TRUE(data_loaded());
  const int loaded = data_loaded_lock;
  bbreak_inters = 1;
  OutputCapture out;
  EXPECT_EQ(guarded_call(pack_in_command), 0);
  EXPECT_TRUE(contains(out.str(), "Sorry, \"bbreak:inters\" is invalid for Sankoff/continuous characters"))
      << out.str();
  EXPECT_EQ(char_records[0].weight, 1u);
  EXPECT_EQ(char_records[1].weight, 1u);
  EXPECT_EQ(packing_weights_multiplied, 0);
  EXPECT_EQ(search_lock, 0);
  EXPECT_EQ(data_loaded_lock, loaded);
  EXPECT_EQ(trees_packed, 0);
  // The next packing works once the option is off.
  bbreak_inters = 0;
  ASSERT_NO_THROW(ensure_packed_data());
  EXPECT_EQ(packed_char_records[0].weight, 2);
}

TEST_F(SearchPacking, IntersectionsRefuseContinuousCharacters) {
  use_cell_width(4);
  run_without_echo(
      "xread 2 10\n&[cont]\na 1\nb 2\nc 3\nd 4\ne 1\nf 1\ng 1\nh 1\ni 1\nj 1\n&[num]\na 0\nb 0\nc 1\nd 1\ne 2\nf 2\ng "
      "3\nh 3\ni 4\nj 4\n;");
  ASSERT_TRUE(data_loaded());
  bbreak_inters = 1;
  OutputCapture out;
  EXPECT_EQ(guarded_call(pack_in_command), 0);
  EXPECT_TRUE(contains(out.str(), "Cannot use intersections/unions with sankoff/continuous characters")) << out.str();
  EXPECT_EQ(search_lock, 0);
}

TEST_F(SearchPacking, LandmarkCharactersAreNotPacked) {
  run_without_echo("xread 2 4\na 00\nb 00\nc 11\nd 11\n;");
  ASSERT_TRUE(data_loaded());
  char_records[1].char_type = type_landmark;
  // Without a configuration it scores nothing and takes no packed slot.
  EXPECT_EQ(guarded_call(pack_in_command), 1);
  EXPECT_EQ(packed_char_count, 1);
  EXPECT_EQ(landmark_chars_used, 0);
  ram_unlock_if_held(&search_lock);
  // An inactive landmark character takes no part either.
  char_records[1].active = 0;
  EXPECT_EQ(guarded_call(pack_in_command), 1);
  EXPECT_EQ(packed_char_count, 1);
  char_records[1].char_type = type_numeric;
}

TEST_F(SearchPacking, ArenaTooSmallStopsThePackingAndPutsWeightsBack) {
  run_without_echo(sankoff_pair);
  ASSERT_TRUE(data_loaded());
  run_without_echo("tread (0 (1 (2 (3 (4 5)))));");
  const std::vector<int> before = stored(0);
  // Leave a little room only: enough for the classification, not for the
  // node arrays.
  unsigned char* mark = ram_high_mark();
  const size_t free_bytes = ram_free_bytes();
  ram_alloc_top(free_bytes - 256);
  OutputCapture out;
  EXPECT_EQ(guarded_call(pack_in_command), 0);
  ram_release_top(mark);
  EXPECT_TRUE(contains(out.str(), "out of ram")) << out.str();
  EXPECT_EQ(char_records[0].weight, 1u);
  EXPECT_EQ(search_lock, 0);
  EXPECT_EQ(trees_packed, 0);
  EXPECT_EQ(stored(0), before);
  ASSERT_NO_THROW(ensure_packed_data());
  EXPECT_EQ(trees_packed, 1);
}

TEST_F(SearchPacking, LowMemoryMarginWarns) {
  run_without_echo("xread 2 4\na 00\nb 00\nc 11\nd 11\n;");
  ASSERT_TRUE(data_loaded());
  unsigned char* low = ram_low_mark();
  ASSERT_NO_THROW(ensure_packed_data());
  // Everything the packing takes, and the search memory among it.
  const size_t total = static_cast<size_t>(ram_low_mark() - low);
  const size_t used = static_cast<size_t>(ram_low_mark() - search_memory_start);
  ram_unlock_if_held(&search_lock);
  mxram_extra_search = 1;
  // Room for the packing and 2.5 percent of the search memory more.
  unsigned char* mark = ram_high_mark();
  ram_alloc_top(ram_free_bytes() - total - used / 40);
  OutputCapture out;
  EXPECT_EQ(guarded_call(pack_in_command), 1);
  // The search lock kept the high end as it was: releasing the lock gives
  // the room back.
  ram_unlock_if_held(&search_lock);
  if (ram_high_mark() < mark) ram_release_top(mark);
  EXPECT_TRUE(contains(out.str(),
                       "Free memory is low (below 5% of search memory).\nYou may run out of memory during the search."))
      << out.str();
  // With room to spare, no warning.
  out.clear();
  EXPECT_EQ(guarded_call(pack_in_command), 1);
  EXPECT_FALSE(contains(out.str(), "Free memory is low")) << out.str();
}

// --- scores on the packing ------------------------------------------------------

// A random binary tree of the active taxa in the full numbering.
std::vector<int> random_tree(std::mt19937& rng) {
  std::vector<int> active;
  for (int t = 0; t < ntax; ++t)
    if (!taxon_active || taxon_active[t]) active.push_back(t);
  std::vector<int> tree(static_cast<size_t>(node_slots), 0);
  std::vector<int> nodes;
  int next = ntax + 1;
  tree[static_cast<size_t>(active[0])] = ntax;
  tree[static_cast<size_t>(active[1])] = ntax;
  nodes.push_back(active[0]);
  nodes.push_back(active[1]);
  for (size_t i = 2; i < active.size(); ++i) {
    const int v = nodes[std::uniform_int_distribution<size_t>(0, nodes.size() - 1)(rng)];
    const int u = next++;
    tree[static_cast<size_t>(u)] = tree[static_cast<size_t>(v)];
    tree[static_cast<size_t>(v)] = u;
    tree[static_cast<size_t>(active[i])] = u;
    nodes.push_back(u);
    nodes.push_back(active[i]);
  }
  tree[static_cast<size_t>(ntax)] = next;
  return tree;
}

// Scores trees on the packing and character by character; they must agree.
void expect_scores_agree(int trees, unsigned seed, const std::string& what) {
  std::mt19937 rng(seed);
  std::vector<std::vector<int>> full;
  std::vector<double> packed_scores;
  ASSERT_NO_THROW(ensure_packed_data()) << what;
  for (int i = 0; i < trees; ++i) {
    full.push_back(random_tree(rng));
    std::vector<int> p = full.back();
    pack_tree(p.data());
    EXPECT_EQ(p[static_cast<size_t>(packed_ntax)], packed_nodes);
    packed_scores.push_back(score_tree(p.data(), 0));
  }
  ram_unlock_if_held(&search_lock);
  prepare_optimization();
  for (int i = 0; i < trees; ++i) {
    const double by_chars = score_tree_by_chars(full[static_cast<size_t>(i)].data());
    EXPECT_NEAR(packed_scores[static_cast<size_t>(i)], by_chars, 1e-6) << what << ", tree " << i;
  }
}

// A random matrix of a few taxa with random character settings: additive
// characters, weights, internal steps, inactive characters and taxa, Sankoff
// characters of uniform, unit-tree and general costs, another outgroup.
std::string random_matrix_text(std::mt19937& rng, bool inactive_taxa) {
  const int taxa = 5 + static_cast<int>(rng() % 12);
  const int chars = 1 + static_cast<int>(rng() % 40);
  const int states = 2 + static_cast<int>(rng() % 9);
  std::string text = "xread " + std::to_string(chars) + " " + std::to_string(taxa) + "\n";
  for (int t = 0; t < taxa; ++t) {
    text.append("t").append(std::to_string(t)).append(" ");
    for (int c = 0; c < chars; ++c) {
      const int r = static_cast<int>(rng() % 20);
      const int s = static_cast<int>(rng() % static_cast<unsigned>(states));
      if (r == 0)
        text += "?";
      else if (r == 1)
        text.append("[").append(std::to_string(s)).append(std::to_string((s + 1) % states)).append("]");
      else
        text += std::to_string(s);
    }
    text += "\n";
  }
  text += ";\n";
  for (int c = 0; c < chars; ++c) {
    const std::string n = std::to_string(c);
    switch (rng() % 14) {
      case 0:
        text += "ccode + " + n + ";\n";
        break;
      case 1:
      case 2:
        text += "ccode /" + std::to_string(1 + rng() % 5) + " " + n + ";\n";
        break;
      case 3:
        text += "ccode ( " + n + ";\ncosts " + n + " = ?>? 3;\n";
        break;
      case 4:
        text += "ccode ( " + n + ";\ncosts " + n + " = 0/1 1 1/2 1 0/2 2 2/3 1 1/3 2 0/3 3;\n";
        break;
      case 5:
        text += "ccode ( " + n + ";\ncosts " + n + " = 0>1 1 1>0 2 0/2 3;\n";
        break;
      case 6:
        text += "ccode - " + n + ";\n";
        break;
      case 7:
        text += "ccode =" + std::to_string(1 + rng() % 3) + " " + n + ";\n";
        break;
      default:
        break;
    }
  }
  if (inactive_taxa && taxa > 6 && rng() % 3 == 0) text += "taxcode - " + std::to_string(taxa - 1) + ";\n";
  if (rng() % 3 == 0) text += "outgroup 2;\n";
  return text;
}

TEST_F(SearchPacking, RandomMatricesScoreAsCharacterByCharacter) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 60; ++round) {
    const std::string text = random_matrix_text(rng, true);
    run_without_echo(text);
    ASSERT_TRUE(data_loaded());
    expect_scores_agree(6, rng(), "round " + std::to_string(round) + "\n" + text);
    if (HasFailure()) return;
    run_without_echo("xwipe;");
  }
}

TEST_F(SearchPacking, RandomMatricesUnderImpliedWeightingFitAsCharacterByCharacter) {
  // All taxa active: the character-by-character fits take the bounds of
  // every taxon, the packing those of the active ones.
  std::mt19937 rng(777);
  for (int round = 0; round < 40; ++round) {
    const std::string text = random_matrix_text(rng, false);
    const std::string k = "kimp = " + std::to_string(1 + rng() % 10) + ";\n";
    run_without_echo(k + text);
    ASSERT_EQ(kimp_on, 1);
    ASSERT_TRUE(data_loaded());
    expect_scores_agree(6, rng(), "round " + std::to_string(round) + "\n" + k + text);
    if (HasFailure()) return;
    run_without_echo("xwipe;");
  }
}

TEST_F(SearchPacking, RealMatricesPackAndScoreAsCharacterByCharacter) {
  for (const char* name : {"woodmouse.qor", "laurasiatherian.qor", "vinther2008.qor", "zanol2014.qor"}) {
    std::string out = run_without_echo(read_data_file(name));
    ASSERT_TRUE(data_loaded()) << name << out;
    expect_scores_agree(5, 7, name);
    // Additive characters and weights on the same data.
    run_without_echo("ccode + 0.10 /3 5.20;");
    expect_scores_agree(3, 8, std::string(name) + " with additive and weighted characters");
    run_without_echo("xwipe;");
  }
}

// --- node clusters --------------------------------------------------------------

TEST(NodeClusters, CountFollowsClusterSize) {
  struct Case {
    int size, taxa, in_sectors, expected;
  } cases[] = {
      {15, 40, 0, 15},    // 79 / 8 = 9, plus 9 x 20 / 100 = 1: raised to 15
      {30, 100, 0, 16},   // d = 20: 10, then 10 + (30 x 100 / 100) x 10 / 100 + 3
      {15, 400, 0, 118},  // 799 / 8 = 99, plus 19
      {20, 400, 0, 73},   // d = 13: 61 + 12; 400 / 20 is not below 20
      {20, 300, 0, 61},   // 46 + 9 = 55, then + (2000 / 300) x 55 / 100 + 3
      {40, 20, 0, 15},    // size lowered to 20: 3, then 3 + 3 + 3 = 9, raised to 15
      {15, 90, 1, 70},    // in sectors 90 / 15 = 6, raised to 10: d = 3, 179 / 3 = 59, plus 11
  };
  for (const Case& k : cases)
    EXPECT_EQ(node_cluster_records(k.size, k.taxa, 2 * k.taxa - 1, k.in_sectors), k.expected)
        << k.size << " " << k.taxa;
}

}  // namespace
