// `nstates`: the reading settings it sets, the "/" form that changes only
// the symbol table, the conversions of loaded data and the compression of
// states, on small matrices built here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/continuous.h"
#include "data/dataset.h"
#include "data/minmax_cache.h"
#include "interp/errors.h"
#include "test_fixtures.h"
#include "test_support.h"

// The helper below hands this handler straight to guarded_call, so the fed text holds only the
// arguments, such as "num 3;", without the command's own name.
void cmd_nstates();

namespace {

// Puts the reading settings of a fresh program back after each test.
class ReadingSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    reset();
  }
  void TearDown() override { reset(); }
  // Static and cheap to repeat, so that loops over cases can start each one from the same
  // settings. The table is built after the width and the type are set, because codes such as that
  // of "?" follow the width.
  static void reset() {
    cell_width = 2;
    max_states = 16;
    data_type = type_numeric;
    build_symbol_table();
    gaps_as_missing = 0;
    exact_minima = 0;
    show_user_scale = 1;
  }
};

// A discrete matrix of the given width; cells are set by symbols of the
// numeric alphabet ("[01]" for a polymorphic cell).
class DiscreteData {
 public:
  // Points the global data set at storage this object owns, so the object must outlive every
  // command run on the matrix. Rows exist for the internal nodes too: 6 taxa give 11 node slots.
  // The loaded mark comes last, once the pointers are in place.
  DiscreteData(int taxa, int chars, int width) {
    ntax = taxa;
    nchar = chars;
    node_slots = 2 * taxa - 1;
    node_slots_less_one = node_slots - 1;
    cell_width = width;
    max_states = 8 * width;
    build_symbol_table();
    cells_.assign(static_cast<size_t>(node_slots) * chars, 0);
    // Rows start `chars` 32-bit elements apart: with 3 characters row 2 starts at element 6. The
    // stride does not depend on the width, so narrower cells leave part of a row unused.
    for (int t = 0; t < node_slots; ++t) rows_.push_back(reinterpret_cast<unsigned char*>(&cells_[t * chars]));
    matrix_rows = rows_.data();
    records_.assign(chars, CharRecord{});
    for (auto& r : records_) r.char_type = type_numeric;
    char_records = records_.data();
    kept_char_records = nullptr;
    active_.assign(node_slots, 1);
    taxon_active = active_.data();
    char_names = nullptr;
    state_names = nullptr;
    mark_data_loaded();
  }
  // state_names is cleared here as well because a test may have pointed it at its own local
  // arrays.
  ~DiscreteData() {
    release_hand_data();
    state_names = nullptr;
  }
  // One row of cells per character, one symbol (or bracket) per taxon.
  void column(int c, const char* symbols) {
    // The taxon index moves once per symbol or bracket, since the inner loop stops on the "]" and
    // the outer step passes it. In numeric symbols "3" gives 8 and "[03]" gives 1 | 8 = 9. A
    // bracket must be closed, or the scan runs past the end of the text.
    int t = 0;
    for (const char* p = symbols; *p; ++p, ++t) {
      uint32_t cell = 0;
      if (*p == '[') {
        while (*++p != ']') cell |= symbol_table[static_cast<unsigned char>(*p)];
      } else {
        cell = symbol_table[static_cast<unsigned char>(*p)];
      }
      set_cell(t, c, cell);
    }
  }
  std::vector<uint32_t> cells(int c) const {
    std::vector<uint32_t> v;
    for (int t = 0; t < ntax; ++t) v.push_back(get_cell(t, c));
    return v;
  }

 private:
  std::vector<uint32_t> cells_;  // room for 4-byte cells whatever the width
  std::vector<unsigned char*> rows_;
  std::vector<CharRecord> records_;
  std::vector<unsigned char> active_;
};

// The input is fed before the call and the output is caught around it. Refusals come back through
// the same string, which is why the tests can match their messages; they use starts_with there, so
// text after the message is left open.
std::string nstates(const char* args) {
  feed_input(args);
  OutputCapture capture;
  guarded_call(cmd_nstates);
  return capture.str();
}

using NstatesSettings = ReadingSettings;
using NstatesData = ReadingSettings;

}  // namespace

// The width is the smallest of 1, 2 or 4 bytes with one bit per state: 8 states fit in 1 byte, 9
// need 2, 17 need 4. The cases sit on both sides of these steps.
TEST_F(NstatesSettings, TheNumberOfStatesSetsTheWidthAndTheType) {
  const struct {
    const char* args;
    int width;
    unsigned char type;
    const char* printed;
  } cases[] = {
      {"9;", 2, type_numeric, "alpha-numeric data \nMatrix space: allocate for up to 16 states \n"},
      {"8;", 1, type_numeric, "alpha-numeric data \nMatrix space: allocate for up to 8 states \n"},
      {"17;", 4, type_numeric, "alpha-numeric data \nMatrix space: allocate for up to 32 states \n"},
      {"num 3;", 1, type_numeric, "alpha-numeric data \nMatrix space: allocate for up to 8 states \n"},
      {"dna;", 1, type_dna, "DNA data \nMatrix space: allocate for up to 8 states \n"},
      {"DNA;", 1, type_dna, "DNA data \nMatrix space: allocate for up to 8 states \n"},
      {"prot;", 4, type_protein, "amino-acid data \nMatrix space: allocate for up to 32 states \n"},
      {"cont;", 4, type_continuous, "continuous data \nMatrix space: allocate for up to 32 states \n"},
      // No number: the type only, the width stays.
      {";", 2, type_numeric, "alpha-numeric data \nMatrix space: allocate for up to 16 states \n"},
      {"num;", 2, type_numeric, "alpha-numeric data \nMatrix space: allocate for up to 16 states \n"},
  };
  for (const auto& k : cases) {
    reset();
    // Starting from DNA makes it visible that a bare number, and even an empty argument, turns the
    // type to numeric.
    data_type = type_dna;
    EXPECT_EQ(nstates(k.args), std::string("Matrices will be read as ") + k.printed) << k.args;
    EXPECT_EQ(cell_width, k.width) << k.args;
    EXPECT_EQ(max_states, 8 * k.width) << k.args;
    EXPECT_EQ(data_type, k.type) << k.args;
  }
  // The masks follow the new width.
  nstates("32;");
  // At width 4 the missing mask has all 32 bits, while the test mask leaves out the highest one.
  // The slash test below meets the same pair at width 2, as 0xFFFF and 0x7FFF.
  EXPECT_EQ(missing_mask, 0xFFFFFFFFu);
  EXPECT_EQ(missing_test_mask, 0x7FFFFFFFu);
}

TEST_F(NstatesSettings, RefusedNumbersAndWordsChangeNothing) {
  // 0 and 33 lie just outside the accepted range. The forms with "num" also show that the word
  // does not change the type before its number has been checked.
  for (const char* args : {"0;", "33;", "num 40;", "num 0;"}) {
    reset();
    data_type = type_dna;
    EXPECT_TRUE(starts_with(nstates(args), "Number of states must be 1-32 \n")) << args;
    EXPECT_EQ(cell_width, 2) << args;
    EXPECT_EQ(data_type, type_dna) << args;
  }
  // A word must match whole, so a known word with a letter added is refused. The second message
  // shows the word in lower case although it was typed with a capital.
  EXPECT_TRUE(starts_with(nstates("dnax;"), "Found dnax when expecting number or strings dna/prot/num/cont \n"));
  EXPECT_TRUE(starts_with(nstates("Proteins;"), "Found proteins when expecting number or strings dna/prot/num/cont \n"));
  // No reset follows the loop, so the type is still the DNA set in its last round.
  EXPECT_EQ(data_type, type_dna);
}

TEST_F(NstatesSettings, SwitchesOfGapsMinimaAndTheContinuousScale) {
  // Each pair first moves its flag away from the value that reset gives and then back, so both
  // commands are seen to act.
  EXPECT_EQ(nstates("nogaps;"), "Gaps will be read as missing \n");
  EXPECT_EQ(gaps_as_missing, 1);
  EXPECT_EQ(nstates("gaps;"), "Gaps will be read as fifth state \n");
  EXPECT_EQ(gaps_as_missing, 0);
  EXPECT_EQ(nstates("exactmin;"), "Minima for non-additive polymorphic chars. calculated exactly \n");
  EXPECT_EQ(exact_minima, 1);
  EXPECT_EQ(nstates("noexactmin;"), "Minima for non-additive polymorphic characters calculated heuristically \n");
  EXPECT_EQ(exact_minima, 0);
  EXPECT_EQ(nstates("];"), "Not displaying continuous characters in original scale\n");
  EXPECT_EQ(show_user_scale, 0);
  EXPECT_EQ(nstates("[;"), "Displaying continuous characters in original scale\n");
  EXPECT_EQ(show_user_scale, 1);
  // The width is not touched.
  EXPECT_EQ(cell_width, 2);
}

TEST_F(NstatesSettings, TheSlashFormChangesTheSymbolTableOnly) {
  EXPECT_EQ(nstates("/dna;"), "Reading states as DNA\n");
  EXPECT_EQ(cell_width, 2);
  EXPECT_EQ(data_type, type_numeric);
  // States are bits: G is the second one, value 2, and R, which means A or G, is 1 | 2 = 3.
  EXPECT_EQ(symbol_table['G'], 2u);
  EXPECT_EQ(symbol_table['R'], 3u);
  // "?" is the missing mask of the current width; a DNA "-" stays the gap.
  EXPECT_EQ(symbol_table['?'], 0xFFFFu);
  EXPECT_EQ(symbol_table['-'], 0x10u);
  EXPECT_EQ(missing_mask, 0xFFFFu);

  // The table takes symbols for 32 states while cells stay 2 bytes wide. V is the 32nd symbol
  // after 0-9 and A-U, hence bit 31, but the missing code and the masks keep to the 16-bit width.
  EXPECT_EQ(nstates("/ 32;"), "Reading states as alpha-numeric\n");
  EXPECT_EQ(cell_width, 2);
  EXPECT_EQ(max_states, 16);
  EXPECT_EQ(symbol_table['V'], 1u << 31);
  EXPECT_EQ(symbol_table['-'], 0xFFFFu);
  EXPECT_EQ(symbol_table['?'], 0xFFFFu);
  EXPECT_EQ(missing_test_mask, 0x7FFFu);

  EXPECT_EQ(nstates("/prot;"), "Reading states as amino-acid\n");
  EXPECT_EQ(symbol_table['C'], 2u);
  EXPECT_EQ(symbol_table['-'], 0xFFFFu);
  EXPECT_EQ(nstates("/cont;"), "Reading states as alpha-numeric\n");
  EXPECT_TRUE(starts_with(nstates("/ 40;"), "Number of states must be 1-32 \n"));
  EXPECT_EQ(cell_width, 2);
}

TEST_F(NstatesData, CompressionKeepsOnlyStatesSharedByTwoTerminals) {
  DiscreteData data(6, 3, 1);
  // Character 0: states 0, 1 and 3, state 1 in one terminal only (and in a
  // polymorphic one with 3); character 1 is additive; character 2 has
  // states 0 and 2 twice each.
  data.column(0, "0013[03]3");
  data.column(1, "012345");
  data.column(2, "2?0022");
  // An additive character must come through unchanged, although each of its states stands in one
  // terminal only: dropping a state would alter the distances between the others.
  char_records[1].additive = 1;
  std::vector<char*> names = {const_cast<char*>("zero"), const_cast<char*>("one"), const_cast<char*>("two"),
                              const_cast<char*>("three"), nullptr, nullptr, nullptr, nullptr};
  // Only character 0 has state names, with one entry for each of the 8 states that width 1 allows.
  std::vector<char**> per_char = {names.data(), nullptr, nullptr};
  state_names = per_char.data();

  // The maximum printed leaves out the additive character, whose states still run up to 5.
  EXPECT_EQ(nstates("min;"), "Compressed data - max. state is 1 \n");
  // Old 0 and old 3 become 0 and 1; the terminal with only state 1 is
  // missing; [03] becomes [01].
  EXPECT_EQ(data.cells(0), (std::vector<uint32_t>{1, 1, 0xFF, 2, 3, 2}));
  EXPECT_EQ(data.cells(1), (std::vector<uint32_t>{1, 2, 4, 8, 16, 32}));
  EXPECT_EQ(data.cells(2), (std::vector<uint32_t>{2, 0xFF, 1, 1, 2, 2}));
  // Names move with their states: "three" follows old state 3 into place 1, and the places left
  // over become null.
  EXPECT_STREQ(names[0], "zero");
  EXPECT_STREQ(names[1], "three");
  EXPECT_EQ(names[2], nullptr);
  EXPECT_EQ(names[3], nullptr);
  // The steps were computed again: character 0 now has 2 states.
  EXPECT_EQ(char_records[0].nstates, 2u);
  EXPECT_EQ(char_records[0].minmax_dirty, 0);

  // Both recoded characters now have each state in at least two terminals, so a second run finds
  // nothing to drop.
  EXPECT_EQ(nstates("min;"), "Data cannot be compressed anymore \n");
}

TEST_F(NstatesData, ConversionsCheckEveryCharacterFirst) {
  DiscreteData data(4, 2, 1);
  data.column(0, "0123");
  // The highest state counts, not the number of different symbols: "0145" has four symbols but is
  // reported as 6 states.
  data.column(1, "0145");
  EXPECT_TRUE(starts_with(nstates("&;"), "Cannot convert data with 6 states (e.g. char. 1) into \"DNA\" \n"));
  // Character 0 would have fitted, yet it keeps its type because character 1 is refused.
  EXPECT_EQ(char_records[0].char_type, type_numeric);
  // With 4 as the highest state there are 5 states, which the conversion accepts. The cells were
  // rewritten by hand, so the cached minima and maxima are marked stale below; otherwise the old
  // count could be used.
  data.column(1, "0144");
  char_records[1].minmax_dirty = 1;
  minmax_valid = 0;
  EXPECT_EQ(nstates("&;"), "");
  EXPECT_EQ(char_records[0].char_type, type_dna);
  EXPECT_EQ(char_records[1].char_type, type_dna);
  EXPECT_EQ(data_type, type_dna);
  EXPECT_EQ(symbol_table['G'], 2u);
  EXPECT_NE(types_read & type_dna, 0);

  EXPECT_EQ(nstates("*;"), "");
  EXPECT_EQ(char_records[1].char_type, type_numeric);
  EXPECT_EQ(data_type, type_numeric);
  EXPECT_EQ(symbol_table['1'], 2u);

  // One continuous character is enough to refuse both conversions, and character 1 keeps its type.
  char_records[0].is_continuous = 1;
  char_records[0].char_type = type_continuous;
  EXPECT_TRUE(starts_with(nstates("*;"), "Cannot convert continuous/landmark characters into discrete \n"));
  EXPECT_TRUE(starts_with(nstates("&;"), "Cannot convert continuous/landmark characters into \"DNA\" \n"));
  EXPECT_EQ(char_records[1].char_type, type_numeric);
}

// No DiscreteData is built here, so the command meets a program without a matrix.
TEST_F(NstatesData, CompressionNeedsData) {
  EXPECT_TRUE(starts_with(nstates("min;"), "Must read data before compressing states \n"));
}
