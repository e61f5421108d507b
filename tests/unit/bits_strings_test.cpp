/*
 * Checks bit-scanning, string, random-number and weight-table routines against hand-worked values
 * and slower independent calculations. The bit tests share a fixture that fills the lookup tables,
 * and then compare word-level results with helpers that assemble the same answers from 8-bit and
 * 16-bit table entries. The random tests depend on global generator state, so the seed and the
 * exact number of draws before an expectation decide its value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "interp/bits_strings.h"

namespace {

// The table-driven forms that other code uses directly.
int table_count(uint32_t w) { return bit_count_table[w & 0xffff] + bit_count_table[w >> 16]; }

int table_lowest(uint32_t w) {
  for (int b = 0; b < 4; ++b) {
    const uint32_t byte = (w >> (8 * b)) & 0xff;
    // Zero bytes must be skipped because their entry is 8, not a real position. For 0x00010000,
    // accepting the low byte would give 8; skipping two bytes gives 16 + 0 = 16.
    if (byte != 0) return 8 * b + lowest_bit_table[byte];
  }
  return 32;
}

// Scans from the top byte down, so the first nonzero byte decides. For 0x12345678 that byte is
// 0x12, whose highest bit is 4, giving 24 + 4 = 28.
int table_highest(uint32_t w) {
  for (int b = 3; b >= 0; --b) {
    const uint32_t byte = (w >> (8 * b)) & 0xff;
    if (byte != 0) return 8 * b + highest_bit_table[byte];
  }
  return -1;
}

class BitTables : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so initialisation has to tolerate being repeated in one
  // process.
  void SetUp() override { init_bit_tables(); }
};

}  // namespace

TEST_F(BitTables, TablesHoldTheirDefinitions) {
  for (uint32_t v = 0; v < 65536; ++v) {
    int n = 0;
    for (uint32_t x = v; x != 0; x >>= 1) n += x & 1;
    ASSERT_EQ(bit_count_table[v], n) << v;
  }
  EXPECT_EQ(lowest_bit_table[0], 8);
  EXPECT_EQ(highest_bit_table[0], -1);
  // Starts at 1 because the two scans below stop only at a set bit.
  for (int v = 1; v < 256; ++v) {
    int lo = 0;
    while (!((v >> lo) & 1)) ++lo;
    int hi = 7;
    while (!((v >> hi) & 1)) --hi;
    EXPECT_EQ(lowest_bit_table[v], lo) << v;
    EXPECT_EQ(highest_bit_table[v], hi) << v;
  }
}

TEST_F(BitTables, WordRoutinesAgreeWithTables) {
  struct Case {
    uint32_t w;
    int count, lowest, highest;
  };
  const Case cases[] = {
      {0u, 0, 32, -1},          {1u, 1, 0, 0},
      {0xFFFFFFFFu, 32, 0, 31}, {0x80000000u, 1, 31, 31},
      {0x00010000u, 1, 16, 16}, {0x00FF0000u, 8, 16, 23},
      {0x00000100u, 1, 8, 8},   {0x80000001u, 2, 0, 31},
      {0x0000FFFFu, 16, 0, 15}, {0x12345678u, 13, 3, 28},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bit_count(c.w), c.count) << std::hex << c.w;
    EXPECT_EQ(lowest_bit(c.w), c.lowest) << std::hex << c.w;
    EXPECT_EQ(highest_bit(c.w), c.highest) << std::hex << c.w;
  }
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 2654435761u + 97u;
    // Shifting by 0 to 28 varies the number of leading zeros, so the highest set bit falls in
    // different bytes.
    const uint32_t w = x >> (i % 29);
    ASSERT_EQ(bit_count(w), table_count(w)) << w;
    ASSERT_EQ(lowest_bit(w), table_lowest(w)) << w;
    ASSERT_EQ(highest_bit(w), table_highest(w)) << w;
  }
}

TEST(Strings, PrefixMatch) {
  // This flag is global, so it is set here instead of relying on what ran earlier.
  fuzzy_matching = 0;
  struct Case {
    const char* word;
    const char* keyword;
    int result;
  };
  // A word that is a prefix of the keyword, even an empty one, gives 0. Otherwise the result is
  // the word's character minus the keyword's at the first difference: "lex" against "length" gives
  // 'x' - 'n' = 10.
  const Case cases[] = {
      {"len", "length", 0},
      {"length", "length", 0},
      {"", "length", 0},
      {"", "", 0},
      {"length", "len", 'g'},  // the word runs past the keyword
      {"lex", "length", 'x' - 'n'},
      {"lea", "length", 'a' - 'n'},
      {"A", "a", 'A' - 'a'},  // case-sensitive
      {"\xe9", "a", -23 - 'a'},  // signed characters
  };
  for (const Case& c : cases) EXPECT_EQ(prefix_match(c.word, c.keyword), c.result) << c.word;
}

TEST(Strings, CompareNocaseAndLengths) {
  EXPECT_EQ(compare_nocase("ABC", "abc"), 0);
  EXPECT_EQ(compare_nocase("Taxa", "tAXA"), 0);
  EXPECT_EQ(compare_nocase("abc", "ABD"), 'c' - 'd');
  // The shorter string's terminator takes part in the comparison, giving 0 - 'c'.
  EXPECT_EQ(compare_nocase("ab", "abc"), -'c');
  EXPECT_GT(compare_nocase("b", "A"), 0);

  char buffer[32];
  char* end = copy_string_end("abc", buffer);
  EXPECT_EQ(end, buffer + 3);
  // The returned pointer addresses the terminator, so passing it back as the destination appends
  // without rescanning.
  end = copy_string_end("de", end);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(*end, '\0');
  EXPECT_EQ(string_end(buffer), buffer + 5);
  EXPECT_EQ(string_length(buffer), 5);
  EXPECT_EQ(string_length(""), 0);
}

TEST(Strings, BytesAndJustification) {
  unsigned char bytes[8];
  std::memset(bytes, 7, sizeof bytes);
  EXPECT_EQ(set_bytes(3, 0xAB, bytes), bytes + 3);
  EXPECT_EQ(bytes[2], 0xAB);
  EXPECT_EQ(bytes[3], 7);
  EXPECT_EQ(set_bytes(0, 0, bytes), bytes);
  EXPECT_EQ(set_bytes(-4, 0, bytes), bytes);
  // Still the earlier fill value, which shows that the zero and negative counts wrote nothing.
  EXPECT_EQ(bytes[0], 0xAB);

  // Values wrap at the byte size, so 254 is followed by 255, 0 and 1.
  fill_ascending(4, 254, bytes);
  EXPECT_EQ(bytes[0], 254);
  EXPECT_EQ(bytes[1], 255);
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[3], 1);
  fill_ascending(-1, 9, bytes);
  EXPECT_EQ(bytes[0], 254);

  // Padding is done in place, so the array needs room for the full width plus a terminator: five
  // letters gain six spaces and occupy 12 bytes. Text at or beyond the width is left whole.
  char text[16] = "tsave";
  EXPECT_EQ(right_justify(11, text), text);
  EXPECT_STREQ(text, "      tsave");
  char longer[16] = "iternucrecs";
  EXPECT_STREQ(right_justify(11, longer), "iternucrecs");
  char longest[16] = "abcdefghijkl";
  EXPECT_STREQ(right_justify(11, longest), "abcdefghijkl");
}

TEST(Strings, StreamIsConsole) {
  EXPECT_EQ(stream_is_console(nullptr), 0);
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(stream_is_console(f), 0);
  std::fclose(f);
}

TEST(Random, GeneratorSequenceFromSeedOne) {
  // x = x * 1103515245 + 12345 (mod 2^32), value (x >> 16) & 0x7fff:
  // from x = 1, x becomes 1103527590 and the first value is 16838.
  seed_generator(1);
  const int expected[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
  for (int v : expected) EXPECT_EQ(next_random(), v);
  seed_generator(1);
  EXPECT_EQ(next_random(), 16838);
}

TEST(Random, SmallRanges) {
  seed_generator(1);
  // Even a range of one value takes a draw, so sequences stay aligned.
  EXPECT_EQ(random_below(1), 0);
  // 5758 is the second value from seed 1, so the call above consumed 16838.
  EXPECT_EQ(next_random(), 5758);
  EXPECT_EQ(random_below(0), 0);
  EXPECT_EQ(random_below(-5), 0);
  seed_generator(1);
  EXPECT_EQ(random_below(1000), 16838 % 1000);
  EXPECT_EQ(random_below(32766), 5758);
  for (int i = 0; i < 1000; ++i) {
    const int v = random_below(7);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 7);
  }
}

TEST(Random, BlockDrawArithmetic) {
  // 100000: 7 blocks of 14285 values, the last widened by 5 (14290 values).
  seed_generator(1);  // draws 16838, 5758: block 3, offset 5758
  // The first draw picks the block, 16838 % 7 = 3, and the second the offset within it, giving
  // 48613.
  EXPECT_EQ(random_below(100000), 3 * 14285 + 5758);
  seed_generator(18760);  // draws 3107 (block 6, the last), 28575
  // The offset is 14285, which exists only in the widened last block; the result is 99995.
  EXPECT_EQ(random_below(100000), 6 * 14285 + 28575 % 14290);
  // 200000000: 12208 blocks of 16382 and one short block of 8544 values.
  seed_generator(12541);  // draws 12208 (the short block), 11138
  // The short block starts at 199991456 and the offset is 2594, so the result stays below the
  // limit at 199994050.
  EXPECT_EQ(random_below(200000000), 16382 * 12208 + 11138 % 8544);
  seed_generator(1);
  EXPECT_EQ(random_below(200000000), 16382 * (16838 % 12209) + 5758 % 16382);
}

TEST(Random, WideRangesCoverTheirEnds) {
  seed_generator(7);
  int lowest = 100000, highest = -1;
  // Averages four draws per possible value, and the fixed seed makes hitting both ends repeatable.
  for (int i = 0; i < 400000; ++i) {
    const int v = random_below(100000);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 100000);
    if (v < lowest) lowest = v;
    if (v > highest) highest = v;
  }
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, 99999);

  // Above 32768 blocks a single draw cannot pick every block; the whole
  // range must still be reached and never left.
  seed_generator(3);
  const int n = 2147483647;
  int top_decile = 0;
  for (int i = 0; i < 5000; ++i) {
    const int v = random_below(n);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, n);
    // The threshold is nine tenths of n, so about 500 of the 5000 draws should pass it. If only
    // 32768 blocks of 16382 values were reachable, results would end near 537 million and the
    // count would be 0.
    if (v >= 1932735282) ++top_decile;
  }
  EXPECT_GT(top_decile, 300);
  EXPECT_LT(top_decile, 700);
}

TEST(Random, CumulativePowerTable) {
  double one[1];
  cumulative_power_table(one, 0.05, 1);
  EXPECT_DOUBLE_EQ(one[0], 30000.0);

  double t[5];
  cumulative_power_table(t, 0.5, 5);
  double sum = 0;
  for (int i = 0; i < 5; ++i) sum += std::exp(-0.5 * i);
  // Entry i is the sum of weights exp(-0.5 * j) for j up to i, scaled so that the total becomes
  // 30000. Here t[0] is about 12860 and t[1] about 20659.
  EXPECT_NEAR(t[0], 30000.0 / sum, 1e-9);
  EXPECT_NEAR(t[1], 30000.0 * (1 + std::exp(-0.5)) / sum, 1e-9);
  for (int i = 1; i < 5; ++i) EXPECT_GT(t[i], t[i - 1]);
  EXPECT_DOUBLE_EQ(t[4], 30000.0);

  // No fall-off: every count equally likely rather than a table of NaN.
  double flat[4];
  cumulative_power_table(flat, 0.0, 4);
  // Four equal weights of 1 make steps of 30000 / 4 = 7500.
  EXPECT_DOUBLE_EQ(flat[0], 7500.0);
  EXPECT_DOUBLE_EQ(flat[1], 15000.0);
  EXPECT_DOUBLE_EQ(flat[3], 30000.0);
}
