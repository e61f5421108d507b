// The matrix reader and the state alphabets: symbol tables of every width and
// type, cell texts, plain and block matrices, the refusals of malformed
// matrices and what they leave, the memory estimate, and the four real data
// files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "data/alphabets.h"
#include "data/continuous.h"
#include "data/tree_files.h"
#include "data/dataset.h"
#include "data/matrix_reader.h"
#include "interp/arena.h"
#include "interp/command_loop.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

// Width and type settings that a test may change, put back after it.
class MatrixReaderTest : public ::testing::Test {
 protected:
  // With the user's scale off, continuous cells print in the internal 0-65 scale, which is what
  // the expected row texts of these tests are written in.
  void SetUp() override {
    init_interpreter();
    kept_user_scale = show_user_scale;
    show_user_scale = 0;
  }
  // Many tests change the width, the type or the memory settings and leave them so. The symbol
  // table depends on width and type, so it is rebuilt last, after both have their usual values
  // again.
  void TearDown() override {
    show_user_scale = kept_user_scale;
    set_width(2);
    data_type = type_numeric;
    gaps_as_missing = 0;
    mxram_proportion = 0.0;
    max_links = 0;
    sankoff_allowed = 0;
    build_symbol_table();
  }
  unsigned char kept_user_scale = 1;
  // A cell has one bit for each state, so the two globals must change together: 1, 2 and 4 bytes
  // hold 8, 16 and 32 states. Tests that look into symbol_table themselves rebuild it afterwards;
  // those that only run xread do not need to.
  static void set_width(int w) {
    cell_width = w;
    max_states = 8 * w;
  }
};

// The argument orders differ: get_cell takes the taxon first, states_to_text the character, whose
// type decides how the bits are printed.
std::string cell_text(int t, int c) {
  char text[states_text_size];
  states_to_text(c, get_cell(t, c), text);
  return text;
}

// The cells of a taxon's row, separated by "|".
std::string row_text(int t) {
  std::string s;
  for (int c = 0; c < nchar; ++c) {
    if (c) s += '|';
    s += cell_text(t, c);
  }
  return s;
}

// Runs the text and returns what it printed.
std::string run(const std::string& text) { return run_commands(text.c_str()); }

// ---- Symbol tables ---------------------------------------------------------

TEST_F(MatrixReaderTest, NumericTablesFollowTheCellWidth) {
  data_type = type_numeric;
  set_width(1);
  build_symbol_table();
  EXPECT_EQ(missing_mask, 0xFFu);
  EXPECT_EQ(missing_test_mask, 0x7Fu);
  // State s is bit s, so 7 is the last symbol that fits in 8 bits. The symbols that do not fit
  // have the entry 0, which no valid symbol can have because a cell needs at least one bit.
  EXPECT_EQ(symbol_table['7'], 1u << 7);
  for (int c : {'8', '9', 'A', 'a', 'F', 'f'}) EXPECT_EQ(symbol_table[c], 0u) << char(c);
  EXPECT_EQ(symbol_table['?'], 0xFFu);
  EXPECT_EQ(symbol_table['-'], 0xFFu);
  // The star means any state but the highest: 0x7F is 0xFF without bit 7. It therefore stays
  // distinct from missing, at the cost of the top state.
  EXPECT_EQ(symbol_table['*'], 0x7Fu);

  set_width(2);
  build_symbol_table();
  // Letters continue the digits from A = 10, in either case, so F = 15 is the top bit of a 2-byte
  // cell and G = 16 is already outside it.
  EXPECT_EQ(symbol_table['9'], 1u << 9);
  EXPECT_EQ(symbol_table['F'], 1u << 15);
  EXPECT_EQ(symbol_table['f'], 1u << 15);
  EXPECT_EQ(symbol_table['G'], 0u);
  EXPECT_EQ(symbol_table['-'], 0xFFFFu);
  EXPECT_EQ(symbol_table['*'], 0x7FFFu);
  EXPECT_EQ(state_symbol_code[3], '3');

  set_width(4);
  build_symbol_table();
  // V is 10 + 21 = 31, the last bit of a 4-byte cell; W would need bit 32.
  EXPECT_EQ(symbol_table['V'], 1u << 31);
  EXPECT_EQ(symbol_table['v'], 1u << 31);
  EXPECT_EQ(symbol_table['W'], 0u);
  EXPECT_EQ(symbol_table['*'], 0x7FFFFFFFu);
  EXPECT_EQ(symbol_table['?'], 0xFFFFFFFFu);
}

TEST_F(MatrixReaderTest, DnaSymbolsAreTheSameAtEveryWidth) {
  data_type = type_dna;
  for (int w : {1, 2, 4}) {
    set_width(w);
    build_symbol_table();
    EXPECT_EQ(symbol_table['A'], 1u);
    EXPECT_EQ(symbol_table['g'], 2u);
    EXPECT_EQ(symbol_table['C'], 4u);
    EXPECT_EQ(symbol_table['T'], 8u);
    EXPECT_EQ(symbol_table['u'], 8u);
    // Ambiguity codes are unions of the four base bits: R is A or G (1 + 2 = 3), Y is C or T (4 +
    // 8 = 12), B is all but A (2 + 4 + 8 = 14).
    EXPECT_EQ(symbol_table['R'], 3u);
    EXPECT_EQ(symbol_table['Y'], 12u);
    EXPECT_EQ(symbol_table['B'], 14u);
    EXPECT_EQ(symbol_table['n'], 15u);
    EXPECT_EQ(symbol_table['-'], dna_gap_state);
    EXPECT_EQ(symbol_table['*'], 0x7Fu);
    // Missing is the one entry here that grows with the cell: 0xFF, 0xFFFF, then 0xFFFFFFFF, while
    // the star stays at 0x7F.
    EXPECT_EQ(symbol_table['?'], missing_mask);
    EXPECT_EQ(symbol_table['X'], 0u) << "width " << w;
  }
  // The last code whose entry is the single state wins.
  EXPECT_EQ(state_symbol_code[0], 'a');
}

TEST_F(MatrixReaderTest, ProteinTable) {
  data_type = type_protein;
  // The single states reach bit 20, which a 2-byte cell could not hold.
  set_width(4);
  build_symbol_table();
  EXPECT_EQ(symbol_table['A'], 1u);
  EXPECT_EQ(symbol_table['c'], 2u);
  EXPECT_EQ(symbol_table['Y'], 1u << 19);
  EXPECT_EQ(symbol_table['U'], 1u << 20);
  // The twenty amino acids take bits 0 to 19 in the order of their letters, so B (D or N) joins
  // bits 2 and 11, and Z (E or Q) bits 3 and 13.
  EXPECT_EQ(symbol_table['B'], (1u << 2) | (1u << 11));
  EXPECT_EQ(symbol_table['Z'], (1u << 3) | (1u << 13));
  EXPECT_EQ(symbol_table['*'], 0x1FFFFFu);
  EXPECT_EQ(symbol_table['x'], 0xFFFFFFFFu);
  EXPECT_EQ(symbol_table['-'], protein_gap_state);
  EXPECT_EQ(symbol_table['J'], 0u);
}

// ---- Plain matrices and cells ----------------------------------------------

TEST_F(MatrixReaderTest, PlainNumericMatrixWithPolymorphismAndMissing) {
  // Blanks and line ends inside a row are skipped, even within brackets, so the row of b still
  // gives four cells: 0, 1, the set 01 and a gap. In numeric data the gap is read as missing.
  std::string out = run("xread 'four cells' 4 4\n a 01[01]?\n b 0 1 [ 0\n1 ] -\n c 1111\n d\n0000\n;");
  EXPECT_TRUE(contains(out, "'four cells'\n"));
  EXPECT_TRUE(contains(out, "Matrix (4x4, 16 states). Memory required for data:"));
  ASSERT_TRUE(data_loaded());
  EXPECT_EQ(ntax, 4);
  EXPECT_EQ(nchar, 4);
  // Space is kept for the nodes of a binary tree as well as for the taxa: 2 x 4 - 1 = 7.
  EXPECT_EQ(node_slots, 7);
  EXPECT_EQ(get_cell(0, 0), 1u);
  EXPECT_EQ(get_cell(0, 1), 2u);
  EXPECT_EQ(get_cell(0, 2), 3u);
  EXPECT_EQ(get_cell(0, 3), missing_mask);
  EXPECT_EQ(row_text(1), "0|1|01|?");
  EXPECT_STREQ(taxon_names[3], "d");
  EXPECT_EQ(taxon_names[4], nullptr);
  EXPECT_EQ(char_records[0].char_type, type_numeric);
  // Block numbers start at 1; 0 marks characters of a plain matrix, which also leaves block_count
  // at 0.
  EXPECT_EQ(char_records[0].block_number, 0);
  EXPECT_EQ(block_count, 0);
  EXPECT_EQ(maxtrees, 100);
  EXPECT_EQ(ntrees, 0);
  EXPECT_STREQ(taxon_group_names[31], "Group_31");
  // The quoted title of the matrix is printed while reading but does not become data_title.
  EXPECT_STREQ(data_title, "Menu");
}

TEST_F(MatrixReaderTest, ZeroCharactersAndTooFewTaxa) {
  // A matrix without characters is valid, unlike one with fewer than 4 taxa, so data_loaded() must
  // not be judged from nchar.
  run("xread 0 4 a b c d ;");
  EXPECT_TRUE(data_loaded());
  EXPECT_EQ(nchar, 0);
  std::string out = run("xread 3 3 a 000 b 000 c 000;");
  EXPECT_TRUE(contains(out, "Must specify number of taxa (4 or more)"));
  // The matrix read before stays.
  EXPECT_TRUE(data_loaded());
  EXPECT_EQ(ntax, 4);
  EXPECT_EQ(nchar, 0);
  out = run("xread ;");
  EXPECT_TRUE(contains(out, "Must specify number of characters"));
}

TEST_F(MatrixReaderTest, StatesBeyondTheCellWidthAreAlien) {
  // With 8 states the 7 of taxon a is the last that fits and the 8 of taxon b is refused. Taxa and
  // characters are counted from 0 in the message, so b is taxon 1 and its second cell char. 1.
  set_width(1);
  std::string out = run("xread 2 4\na 07\nb 08\nc 00\nd 00\n;");
  EXPECT_TRUE(contains(out, "Found alien symbol for taxon 1 (b), char. 1 (block 0): '8'"));
  EXPECT_FALSE(data_loaded());
  set_width(2);
  out = run("xread 2 4\na 0F\nb 0G\nc 00\nd 00\n;");
  EXPECT_TRUE(contains(out, "Found alien symbol for taxon 1 (b), char. 1 (block 0): 'G'"));
  // With 2-byte cells the letters of brackets are not checked for type.
  run("xread 1 4\na [0A]\nb 1\nc 0\nd 0\n;");
  EXPECT_EQ(get_cell(0, 0), 1u | (1u << 10));
}

TEST_F(MatrixReaderTest, PolymorphicCellsRefuseUnknownSymbolsAndEmptySets) {
  std::string out = run("xread 2 4\na 0[0x]\nb 00\nc 00\nd 00\n;");
  EXPECT_TRUE(contains(out, "Unexpected state reading char. 1 for taxon a: x\n"));
  // An empty set would give a cell without any bit, which stands for no state at all, so it is
  // refused rather than taken as missing.
  out = run("xread 2 4\na 0[]\nb 00\nc 00\nd 00\n;");
  EXPECT_TRUE(contains(out, "Empty polymorphic cell for taxon 0 (a), char. 1 (block 0)"));
  EXPECT_FALSE(data_loaded());
}

TEST_F(MatrixReaderTest, InputEndingInsideATitleOrABracketStops) {
  // The open quote takes in the counts 2 4 and everything after them, so the reader has to notice
  // the end of the input itself instead of waiting for a closing quote.
  std::string out = run("xread 'no end 2 4\n");
  EXPECT_TRUE(contains(out, "Input ended inside the title of the matrix"));
  EXPECT_FALSE(data_loaded());
  out = run("xread 2 4\na 0[01");
  EXPECT_TRUE(contains(out, "Input ended inside a polymorphic cell (taxon 0 (a), char. 1)"));
  EXPECT_FALSE(data_loaded());
}

TEST_F(MatrixReaderTest, TaxonNamesAreCutAndCleaned) {
  std::string long_name(40, 'x');
  std::string out = run("xread 1 4\n" + long_name + " 0\nb-c/d 1\ne+f 0\ng 1\n;");
  EXPECT_TRUE(contains(out, "Taxon names over 32 letters will be truncated"));
  EXPECT_TRUE(contains(out, "Symbol '/' in taxon names will be changed to '_' (=underscore)."));
  // name_length is 32 with the closing zero, so 31 of the 40 letters are kept.
  EXPECT_EQ(std::string(taxon_names[0]), std::string(31, 'x'));
  // The minus, slash and plus signs are turned into underscores, and the word stays one name; the
  // signs do not split it.
  EXPECT_STREQ(taxon_names[1], "b_c_d");
  EXPECT_STREQ(taxon_names[2], "e_f");
}

TEST_F(MatrixReaderTest, NameCompareLength) {
  // The return value is the full length of the word, 7, while the part to compare is left in
  // globals: 4 letters and the mark of an abbreviation. The next call overwrites both, so they
  // must be read straight after each call.
  EXPECT_EQ(name_compare_length("Homo..."), 7);
  EXPECT_EQ(name_abbreviated, 1);
  EXPECT_EQ(name_significant_length, 4);
  // Four underscores in a row end the significant part without marking an abbreviation. Three do
  // not, so the third name counts in full: 4 + 3 + 7 = 14.
  name_compare_length("Homo____sapiens");
  EXPECT_EQ(name_abbreviated, 0);
  EXPECT_EQ(name_significant_length, 4);
  name_compare_length("Homo___sapiens");
  EXPECT_EQ(name_significant_length, 14);
}

// ---- Blocks -----------------------------------------------------------------

TEST_F(MatrixReaderTest, DnaBlockGapsAndMatchSymbol) {
  run("xread 4 4\n&[dna]\na AC-G\nb .G-R\nc ACGT\nd ----\n;");
  ASSERT_TRUE(data_loaded());
  // A gap is a state of its own in DNA and prints as such, not as missing.
  EXPECT_EQ(row_text(0), "A|C|-|G");
  EXPECT_EQ(row_text(1), "A|G|-|AG");
  EXPECT_EQ(get_cell(0, 2), dna_gap_state);
  EXPECT_EQ(char_records[0].char_type, type_dna);
  EXPECT_EQ(char_records[0].block_number, 1);
  EXPECT_EQ(block_count, 1);
  // Warned at most once in a run: a second read says nothing.
  std::string out = run("xread 2 4\n&[dna]\na A-\nb AC\nc AC\nd AC\n;");
  EXPECT_FALSE(contains(out, "Gaps will be read as an additional state"));
  run("xread 2 4\n&[dna nogaps]\na A-\nb AC\nc AC\nd AC\n;");
  // With nogaps the gap becomes the union of the four bases, 1 + 2 + 4 + 8 = 15, not missing_mask.
  EXPECT_EQ(get_cell(0, 1), 15u);
}

TEST_F(MatrixReaderTest, TrimTailAndHeadMakeEndGapsMissing) {
  run("xread 5 4\n&[dna gaps trimtail trimhead]\na --A--\nb A-C-G\nc AAAAA\nd A---A\n;");
  // Only the runs of gaps that touch either end of a row become missing. Row b keeps its inner
  // gaps, and so does row d, whose ends are both A.
  EXPECT_EQ(row_text(0), "?|?|A|?|?");
  EXPECT_EQ(row_text(1), "A|-|C|-|G");
  EXPECT_EQ(row_text(3), "A|-|-|-|A");
}

TEST_F(MatrixReaderTest, BlocksOfMixedTypesWithNamesAndAbbreviations) {
  // Both the continuous and the protein block are refused with cells narrower than 4 bytes.
  set_width(4);
  std::string out = run(
      "xread 'mixed' 7 6\n"
      "&[cont /sizes]\nHomo____sapiens 1.5 2-3\nPan 0.2/0.5 3-1\nGorilla ? *\n"
      "&[dna / seq]\nHomo____x AC\nPan GT\nPongo AC\nHylobates GT\n"
      "&[num]\nPan 01\nHo... 1[01]\nGorilla 00\nPongo 11\nHylobates ??\nMacaca 10\n"
      "&[prot] Macaca W\nPan Y\n;");
  ASSERT_TRUE(data_loaded());
  EXPECT_TRUE(contains(out, "Data were read as mixed types: numeric, DNA, proteins, and continuous"));
  EXPECT_EQ(ntax, 6);
  EXPECT_EQ(nchar, 7);
  EXPECT_STREQ(taxon_names[0], "Homo____sapiens");
  EXPECT_STREQ(taxon_names[5], "Macaca");
  // All three spellings of Homo reach this row: Homo____x agrees in the 4 significant letters and
  // Ho... is an abbreviation. The protein block leaves the taxon out, so its last cell is missing.
  EXPECT_EQ(row_text(0), "1.500|2.000-3.000|A|C|1|01|?");
  // 0.2/0.5 is a value and a deviation, so it spans 0.2 - 0.5, cut off at 0, to 0.2 + 0.5 = 0.7.
  // The range 3-1 is put in ascending order.
  EXPECT_EQ(row_text(1), "0.000-0.700|1.000-3.000|G|T|0|1|Y");
  EXPECT_EQ(row_text(2), "?|0.000-65.534|?|?|0|0|?");
  // Macaca first appears in the third block. A taxon added that late gets missing cells for the
  // four characters already read.
  EXPECT_EQ(row_text(5), "?|?|?|?|1|0|W");
  EXPECT_EQ(block_count, 4);
  for (int c = 0; c < 7; ++c) EXPECT_EQ(char_records[c].block_number, c < 2 ? 1 : c < 4 ? 2 : c < 6 ? 3 : 4);
  EXPECT_EQ(char_records[0].is_continuous, 1);
  EXPECT_EQ(char_records[0].additive, 1);
  ASSERT_NE(block_names, nullptr);
  // Entry 0 is taken by a general name, so a block's own number is its index; blocks without a
  // name keep a null pointer.
  EXPECT_STREQ(block_names[0], "all");
  EXPECT_STREQ(block_names[1], "sizes");
  EXPECT_STREQ(block_names[2], "seq");
  EXPECT_EQ(block_names[3], nullptr);
  EXPECT_EQ(block_names_given, 1);
  ASSERT_NE(scale_records, nullptr);
  EXPECT_EQ(scale_records[0].factor, 1.0);
}

TEST_F(MatrixReaderTest, AbbreviatedNameFillsEveryTaxonItFits) {
  run("xread 3 5\n&\nabc 0\nabd 1\nxyz 0\nabe 1\nq 0\n&\nab... 11\nxyz 00\nq 01\n;");
  // The word ab... fits abc, abd and abe, so its row 11 is copied to all three, while xyz and q
  // take their own rows.
  EXPECT_EQ(row_text(0), "0|1|1");
  EXPECT_EQ(row_text(1), "1|1|1");
  EXPECT_EQ(row_text(3), "1|1|1");
  EXPECT_EQ(row_text(2), "0|0|0");
}

TEST_F(MatrixReaderTest, ExactNamesDoNotMatchTheirPrefixes) {
  // The second block lists the names in another order, and ab is a prefix of abc and abcd. Taking
  // the first name that begins alike would put rows on the wrong taxa.
  run("xread 2 4\n&\nab 0\nabc 1\nabcd 0\nb 1\n&\nabc 1\nab 0\nb 1\nabcd 1\n;");
  EXPECT_EQ(row_text(0), "0|0");
  EXPECT_EQ(row_text(1), "1|1");
  EXPECT_EQ(row_text(2), "0|1");
}

TEST_F(MatrixReaderTest, MatchOptionTakesNamesDifferingInCaseAsOne) {
  run("xread 2 4\n&\nAlpha 0\nBeta 1\nGamma 0\nDelta 1\n&[match]\nalpha 1\nBETA 0\ngamma 1\ndelta 0\n;");
  ASSERT_TRUE(data_loaded());
  // The similarity work table of the option does not switch closest-name
  // matching on, whether the read ends well or fails.
  EXPECT_EQ(name_match_table, nullptr);
  EXPECT_EQ(ntax, 4);
  EXPECT_EQ(row_text(0), "0|1");
  EXPECT_EQ(row_text(1), "1|0");
  // The x fails in the middle of the second block, after the option has set up its work table, so
  // this covers the clean-up on the error path too.
  run("xread 2 4\n&\nAlpha 0\nBeta 1\nGamma 0\nDelta 1\n&[match]\nalpha 1\nBETA x\n;");
  EXPECT_TRUE(data_loaded());
  EXPECT_EQ(row_text(0), "0|1");
  EXPECT_EQ(name_match_table, nullptr);
}

TEST_F(MatrixReaderTest, FewerNamesAndCharactersThanDeclared) {
  std::string out = run("xread 6 8\n&[num]\na 00\nb 01\nc 10\nd 11\ne 00\n;");
  EXPECT_TRUE(contains(out, "Number of taxa set to 8, but only 5 taxon names defined.\n"
                            "Number of taxa will be re-set to 5"));
  EXPECT_TRUE(contains(out, "Number of characters set to 6, but characters 2-5 undefined\n"
                            "Number of chars. will be re-set to 2"));
  ASSERT_TRUE(data_loaded());
  EXPECT_EQ(ntax, 5);
  // The node slots follow the corrected count, 2 x 5 - 1 = 9, not the 15 that the declared 8 taxa
  // would give.
  EXPECT_EQ(node_slots, 9);
  EXPECT_EQ(nchar, 2);
  for (int i = 5; i < node_slots; ++i) EXPECT_EQ(taxon_names[i], nullptr);
  out = run("xread 3 4\n&\na 00\nb 01\nc 10\nd 11\n;");
  EXPECT_TRUE(contains(out, "Number of characters set to 3, but character 2 undefined"));
  // Fewer than four taxa can make no tree.
  out = run("xread 2 8\n&\na 00\nb 01\nc 10\n;");
  EXPECT_TRUE(contains(out, "Only 3 taxon names defined: a data set needs 4 or more taxa"));
  EXPECT_TRUE(data_loaded());
  // These are the counts of the second matrix, which was declared with 3 characters and cut to the
  // 2 it had.
  EXPECT_EQ(ntax, 4);
  EXPECT_EQ(nchar, 2);
}

TEST_F(MatrixReaderTest, BlockRowWidths) {
  // The first row of a block sets its width, and the later rows must have the same number of
  // characters. Here it is 3, so the two cells of b are too few.
  std::string out = run("xread 6 4\n&\na 000\nb 00\nc 000\nd 000\n&\na 111\nb 111\nc 111\nd 111\n;");
  EXPECT_TRUE(contains(out, "Error reading block 1: too  few chars. for b"));
  // The declared 6 characters leave room for four more, yet the third cell of b is refused,
  // because the first row of this block gave it a width of 2.
  out = run("xread 6 4\n&\na 00\nb 00\nc 00\nd 00\n&\na 00\nb 000\n;");
  EXPECT_TRUE(contains(out, "Error reading block 2: too  many chars. for b"));
  // Here the declared total is the limit: block 1 used characters 0 and 1, so a third cell in
  // block 2 would be character 4 of a matrix that ends at 3.
  out = run("xread 4 4\n&\na 00\nb 00\nc 00\nd 00\n&\na 001\n;");
  EXPECT_TRUE(contains(out, "Error reading block 2, taxon a: too many characters \n   char. 3 (last char.) "
                            "should be followed by newline"));
  EXPECT_FALSE(data_loaded());
}

TEST_F(MatrixReaderTest, BlockNameRefusals) {
  std::string out = run("xread 2 4\n&\na 00\nb 00\na 11\nc 00\nd 00\n;");
  EXPECT_TRUE(contains(out, "Error reading block 1: each taxon can appear only once - a appears twice"));
  // A later block may bring in new names only while fewer than the declared number are defined.
  // All four are taken, so e can only be unknown.
  out = run("xread 4 4\n&\na 00\nb 00\nc 00\nd 00\n&\na 11\ne 11\n;");
  EXPECT_TRUE(contains(out, "Error reading block 2: e ?"));
  EXPECT_TRUE(contains(out, "All taxon names already defined"));
  // The abbreviation already fills all four taxa, so tb would be a fifth row in the block.
  out = run("xread 4 4\n&\nta 00\ntb 00\ntc 00\ntd 00\n&\nt... 11\ntb 11\n;");
  EXPECT_TRUE(contains(out, "Error reading block 2 : can't have more than 4 taxa in a block"));
  EXPECT_FALSE(data_loaded());
}

TEST_F(MatrixReaderTest, HeaderWords) {
  // "n" is numeric, not nogaps; "t" is trimtail.
  run("xread 1 4\n&[n t]\na 1\nb 0\nc 1\nd 0\n;");
  EXPECT_EQ(char_records[0].char_type, type_numeric);
  std::string out = run("xread 1 4\n&[dna xyz]\na A\nb A\nc A\nd A\n;");
  EXPECT_TRUE(contains(out, "Unrecognized string in format command: xyz"));
  out = run("xread 1 4\n&[ 5 ]\na A\n;");
  EXPECT_TRUE(contains(out, "Expected format (dna, prot, contin, num) or closing bracket"));
  out = run("xread 1 4\n&[dna / ]\na A\n;");
  EXPECT_TRUE(contains(out, "Expected block name after slash"));
  out = run("xread 1 4\n&[landmark 4d]\na 1,2\n;");
  EXPECT_TRUE(contains(out, "Landmark data must be 2D or 3D"));
  out = run("xread 1 4\n&[cont]\na 1\n;");
  EXPECT_TRUE(contains(out, "To read data as continuous, must set nstates to 32 before reading matrix"));
  out = run("xread 1 4\n&[prot]\na A\n;");
  EXPECT_TRUE(contains(out, "To read data as protein, must set nstates to 32 before reading matrix"));
  // Cells now have 4 bytes, so the next refusal can only come from the order of the blocks and not
  // from the width.
  set_width(4);
  out = run("xread 2 4\n&[num]\na 1\nb 1\nc 1\nd 1\n&[cont]\na 1\n;");
  EXPECT_TRUE(contains(out, "Continuous characters must precede all other ones!"));
  // The matrix of the first header test stays.
  EXPECT_TRUE(data_loaded());
  EXPECT_EQ(nchar, 1);
  EXPECT_EQ(char_records[0].char_type, type_numeric);
}

TEST_F(MatrixReaderTest, TypeOfACharacterIsFixedByItsFirstSymbols) {
  // The first taxon makes character 0 a digit character, and the letter of b then contradicts it,
  // although the header says DNA. The second matrix has the same conflict the other way round.
  std::string out = run("xread 2 4\n&[dna]\na 0A\nb AA\nc AA\nd AA\n;");
  EXPECT_TRUE(contains(out, "Taxon b - ch. 0 was alphanumeric for previous taxa!"));
  out = run("xread 2 4\n&[dna]\na AA\nb A1\nc AA\nd AA\n;");
  EXPECT_TRUE(contains(out, "Taxon b - ch. 1 was non-alphanumeric for previous taxa!"));
  // A character seen only as missing takes the type of the one before.
  run("xread 2 4\n&[dna]\na A?\nb A?\nc A?\nd A?\n;");
  EXPECT_EQ(char_records[1].char_type, type_dna);
}

TEST_F(MatrixReaderTest, MatchSymbolInPlainDnaNeedsATaxonBefore) {
  run("xread 1 4\n&[dna]\na A\nb A\nc A\nd A\n;");  // leaves the type DNA
  std::string out = run("xread 2 4\na .A\nb AC\nc AC\nd AC\n;");
  EXPECT_TRUE(contains(out, "The match symbol ('.') cannot be used for taxon 0"));
  run("xread 2 4\na GA\nb .C\nc A.\nd AC\n;");
  EXPECT_EQ(row_text(1), "G|C");
  // The match symbol refers to the first taxon, not to the row just above: in the second column a
  // has A and b has C, and the result is A.
  EXPECT_EQ(row_text(2), "A|A");
}

// ---- Continuous characters ----------------------------------------------------

TEST_F(MatrixReaderTest, ContinuousValuesBeyond65AreRescaled) {
  set_width(4);
  std::string out = run("xread 2 4\n&[cont]\na 100 1\nb 0 2\nc 50-75 3\nd ? 2.3\n;");
  EXPECT_TRUE(contains(out, "Taxon 0 (a), char. 0 (block 1): continuous characters with\n"
                            "maximum beyond 65.000 will be rescaled to fit the 0-65 range"));
  ASSERT_NE(scale_records, nullptr);
  // The largest value, 100, has to land on 65, so the factor is 65 / 100. The range 50-75 becomes
  // 32.5-48.75, stored in thousandths as 32500 and 48750.
  EXPECT_DOUBLE_EQ(scale_records[0].factor, 0.65);
  EXPECT_DOUBLE_EQ(scale_records[0].offset, 0.0);
  EXPECT_EQ(get_cell(0, 0), cont_cell(65000, 65000));
  EXPECT_EQ(get_cell(1, 0), cont_cell(0, 0));
  EXPECT_EQ(get_cell(2, 0), cont_cell(32500, 48750));
  EXPECT_EQ(get_cell(3, 0), cont_missing_cell);
  // Scaling is decided for each character separately; the second one stays within 65 and keeps its
  // values.
  EXPECT_EQ(scale_records[1].factor, 1.0);
  // 2.3 is kept as 2300 thousandths, not 2299.
  EXPECT_EQ(get_cell(3, 1), cont_cell(2300, 2300));
  EXPECT_NEAR(unscale_continuous(0, 65000), 100.0, 1e-9);
}

TEST_F(MatrixReaderTest, RescalingEqualValuesKeepsThem) {
  set_width(4);
  run("xread 1 4\n&[cont]\na 80\nb 80\nc ?\nd *\n;");
  ASSERT_NE(scale_records, nullptr);
  // Both known values are 80, so there is no range to stretch over 0-65. The factor stays 1, the
  // cells become 0, and unscaling still gives back 80.
  EXPECT_EQ(scale_records[0].factor, 1.0);
  EXPECT_EQ(get_cell(0, 0), cont_cell(0, 0));
  EXPECT_NEAR(unscale_continuous(0, 0), 80.0, 1e-9);
  // The lower 16 bits hold the minimum and the upper 16 the maximum, so the star runs from 0 to
  // 0xFFFE = 65534 thousandths.
  EXPECT_EQ(get_cell(3, 0), 0xFFFE0000u);
}

TEST_F(MatrixReaderTest, ContinuousRefusals) {
  set_width(4);
  std::string out = run("xread 1 4\n&[cont]\na x\n;");
  EXPECT_TRUE(contains(out, "Taxon 0 (a), char. 0 (block 1): expecting real number; found 'x'"));
  // A range has to be complete on its line: the line end after the minus is reported, and the 2 on
  // the next line is not taken as the maximum.
  out = run("xread 1 4\n&[cont]\na 1-\n2\n;");
  EXPECT_TRUE(contains(out, "expecting real number; found '\n'"));
}

// ---- Cell texts ----------------------------------------------------------------

TEST_F(MatrixReaderTest, CellTexts) {
  set_width(4);
  run("xread 3 4\n&[cont]\na 1.5\nb 2\nc 3\nd 4\n&[dna]\na R\nb A\nc C\nd T\n&[prot]\na -\nb A\nc C\nd D\n;");
  ASSERT_TRUE(data_loaded());
  char text[states_text_size];
  states_to_text(0, cont_cell(1500, 2250), text);
  EXPECT_STREQ(text, "1.500-2.250");
  states_to_text(0, cont_cell(1500, 1500), text);
  EXPECT_STREQ(text, "1.500");
  states_to_text(0, cont_cell(1200, 0xFFFE), text);
  EXPECT_STREQ(text, "1.200-65.534");
  states_to_text(0, cont_missing_cell, text);
  EXPECT_STREQ(text, "?");
  // The padded layout prints both texts below six places wide. The fixture does not put this flag
  // back, so the test has to clear it itself.
  continuous_padded_layout = 1;
  states_to_text(0, cont_missing_cell, text);
  EXPECT_STREQ(text, "   ?  ");
  states_to_text(0, cont_cell(1500, 1500), text);
  EXPECT_STREQ(text, " 1.500");
  continuous_padded_layout = 0;
  // In the user's scale: the output layer's reals at the current precision.
  show_user_scale = 1;
  states_to_text(0, cont_cell(1500, 2250), text);
  EXPECT_STREQ(text, "1.50-2.25");
  show_user_scale = 0;
  EXPECT_EQ(cell_text(0, 1), "AG");
  EXPECT_EQ(cell_text(0, 2), "-");
  states_to_text(1, missing_mask, text);
  EXPECT_STREQ(text, "?");
  states_to_text(1, missing_test_mask, text);
  EXPECT_STREQ(text, "-");

  OutputCapture capture;
  // These take the character first and the taxon second: character 1 is R in taxon 0 and A in
  // taxon 1, which gives AG and A with nothing between them.
  writestates(1, 0);
  writestates(1, 1);
  out_string("|");
  print_char_label(2);
  out_endline();
  EXPECT_EQ(capture.str(), "AGA|Char. 2\n");
}

TEST_F(MatrixReaderTest, NumericGapIsMissingAndPrintsAsQuestionMark) {
  run("xread 2 4\na -1\nb 01\nc 01\nd 01\n;");
  EXPECT_EQ(get_cell(0, 0), missing_mask);
  OutputCapture capture;
  writestates(0, 0);
  out_endline();
  EXPECT_EQ(capture.str(), " ? \n");
}

TEST_F(MatrixReaderTest, NewMatrixOfTheDataEditor) {
  set_width(4);
  run("xwipe;");
  OutputCapture capture;
  // Called directly, with the numbers of characters, taxa and continuous characters, so no matrix
  // text is needed. The continuous ones come first, and the two kinds of character have different
  // missing cells.
  read_matrix(3, 5, 1);
  ASSERT_TRUE(data_loaded());
  EXPECT_EQ(nchar, 3);
  EXPECT_EQ(ntax, 5);
  EXPECT_STREQ(data_title, "New Matrix");
  EXPECT_STREQ(taxon_names[0], "Taxon0");
  EXPECT_STREQ(taxon_names[4], "Taxon4");
  EXPECT_EQ(char_records[0].is_continuous, 1);
  EXPECT_EQ(get_cell(2, 0), cont_missing_cell);
  EXPECT_EQ(get_cell(2, 1), missing_mask);
  EXPECT_EQ(char_records[1].char_type, type_numeric);
  EXPECT_TRUE(contains(capture.str(), "Matrix (3x5, 32 states)."));
  run("xwipe;");
}

// ---- What errors leave, and the forms not built ------------------------------

TEST_F(MatrixReaderTest, ErrorsAndRefusedModesKeepTheDataSet) {
  run("xread 2 4\na 01\nb 01\nc 01\nd 01\n;");
  ASSERT_TRUE(data_loaded());
  for (const char* mode : {"*", "-", "[", "!", ":"}) {
    run(std::string("xread ") + mode + " ;");
    EXPECT_TRUE(data_loaded()) << mode;
    EXPECT_EQ(ntax, 4);
  }
  // Edits and simulations without their arguments are refused and keep the
  // data set.
  for (const char* mode : {"=", "<", ">", "&", "/", "+"}) {
    run(std::string("xread ") + mode + " ;");
    EXPECT_TRUE(data_loaded()) << mode;
    EXPECT_EQ(ntax, 4);
  }
  // Row a and half of row b are read before the error, so this shows that a failing read does not
  // write over the matrix in use.
  std::string out = run("xread 3 4\na 012\nb 0Z\n;");
  EXPECT_TRUE(contains(out, "Found alien symbol"));
  EXPECT_TRUE(data_loaded());
  EXPECT_NE(data_lock, 0);
  EXPECT_EQ(ntax, 4);
  EXPECT_EQ(nchar, 2);
  EXPECT_EQ(row_text(0), "0|1");
  // With no data set before, a failed read leaves none.
  run("xwipe;");
  out = run("xread 2 4\na 01\nb 0Z\n;");
  EXPECT_TRUE(contains(out, "Found alien symbol"));
  EXPECT_FALSE(data_loaded());
  EXPECT_EQ(data_lock, 0);
  EXPECT_EQ(ntax, 0);
  EXPECT_EQ(nchar, 0);
  // The header settings of a matrix that fails are not kept: the next plain
  // matrix is numeric again, and gaps are read as before.
  out = run("xread 2 4\n&[landmark 2d nogaps]\na 1,2 3,4 5\n;");
  EXPECT_TRUE(contains(out, "Format for 2-dim landmark data"));
  EXPECT_EQ(data_type, type_numeric);
  EXPECT_EQ(gaps_as_missing, 0);
  // A good read after the failure.
  run("xread 2 4\na 01\nb 01\nc 01\nd 01\n;");
  EXPECT_TRUE(data_loaded());
  run("xwipe;");
  EXPECT_FALSE(data_loaded());
}

// The closest-name table, while matching is on, always lies in held memory:
// inside the loaded data, or at the bottom under its own lock.
TEST_F(MatrixReaderTest, ClosestNameTableSurvivesReadsDiscardsAndFailures) {
  run("xwipe;");
  ASSERT_EQ(name_match_table, nullptr);
  alloc_name_match_table(26, 26);
  ram_lock(&name_match_lock);
  // Memory from lock_low upwards is not held and can be given out again, so a table lying there
  // could be overwritten.
  auto held = [] {
    auto p = reinterpret_cast<unsigned char*>(name_match_table);
    return p && p >= ram_arena.start && p < ram_arena.lock_low;
  };
  run("xread 2 4\na 01\nb 01\nc 01\nd 01\n;");
  EXPECT_TRUE(held());
  // After the read the table lies within the memory of the data set and is covered by its lock, so
  // it needs none of its own.
  EXPECT_EQ(name_match_lock, 0);
  run("xread 2 4\na 01\nb 01\nc 01\nd 01\n;");
  EXPECT_TRUE(held());
  // Discarding the data would take the table with it; it has to move back to the bottom and get
  // its own lock again.
  run("xwipe;");
  EXPECT_TRUE(held());
  EXPECT_NE(name_match_lock, 0);
  run("xread 2 4\na 01\nb 0Z\n;");
  EXPECT_FALSE(data_loaded());
  EXPECT_TRUE(held());
  EXPECT_NE(name_match_lock, 0);
  // The lock is given up before the pointer is cleared, which also switches closest-name matching
  // off for the tests that follow.
  ram_unlock(&name_match_lock);
  name_match_table = nullptr;
}

// Damaged matrices: characters of the format deleted, doubled or put in at
// random places. Every one must end (read or refused) with the arena sound.
TEST_F(MatrixReaderTest, RandomlyDamagedMatricesEndCleanly) {
  set_width(4);
  const std::string base =
      "xread 'damaged' 9 5\n&[cont /a]\nt1 1.5 2-3\nt2 100 ?\nt3... * 0.5/0.25\n"
      "&[dna gaps trimtail]\nt1 AC-T\nt2 [AG]CGT\nt4 .C-R\nt5 ACGT\n"
      "&[num verbose]\nt1 0[12]\nt3 1?\n&[prot]\nt2 W\nt5 -\n;\n";
  const std::string pieces = "&[]./-?*;'\n 0123456789ACGT...____";
  uint32_t x = 2024;
  // A generator with a fixed start, so a failing round can be repeated. It returns 0 to n - 1, and
  // n must not be 0: at most 4 edits remove 3 characters each, so the text cannot become empty.
  auto next = [&x](uint32_t n) {
    x = x * 1103515245u + 12345u;
    return ((x >> 16) & 0x7fff) % n;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string text = base;
    for (int edits = 1 + static_cast<int>(next(4)); edits > 0; --edits) {
      size_t at = next(static_cast<uint32_t>(text.size()));
      switch (next(3)) {
        case 0: text.erase(at, 1 + next(3)); break;
        case 1: text.insert(at, 1, pieces[next(static_cast<uint32_t>(pieces.size()))]); break;
        default: text.insert(at, text.substr(at, 1 + next(8))); break;
      }
    }
    run(text);
    // A refused matrix keeps the data of an earlier round, so this branch also checks old data
    // after failed reads. The other branch is reached only while no round has yet succeeded.
    if (data_loaded()) {
      ASSERT_GE(ntax, 4);
      ASSERT_LE(ntax, 5);
      ASSERT_LE(nchar, 9);
      for (int t = 0; t < ntax; ++t) ASSERT_NE(taxon_names[t], nullptr);
    } else {
      ASSERT_EQ(data_lock, 0);
    }
  }
  run("xwipe;");
}

// An open parenthetical tree file gets the end of the old data's trees and
// the header of the next ones when the data set is replaced; without data,
// discarding leaves it alone.
TEST_F(MatrixReaderTest, OpenTreeFileFollowsTheDataSet) {
  run("xwipe;");
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  tree_file = file;
  tree_file_mode = 1;
  // There is no data set here, so nothing may be written; the expected text below has only one end
  // and one header, both from the second xread.
  discard_data();
  run("xread 'first' 2 4\na 01\nb 01\nc 01\nd 01\n;");
  run("xread 'second' 2 4\na 01\nb 01\nc 01\nd 01\n;");
  EXPECT_EQ(tree_file, file);
  // A stream must be repositioned between writing and reading.
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  EXPECT_EQ(text, ";\n\ntread 'tree(s) from QOR, for data in Menu'\n");
  // The interpreter's pointer is cleared before the file is closed, so it is not left with a
  // closed stream.
  tree_file = nullptr;
  tree_file_mode = 0;
  std::fclose(file);
}

// ---- The memory estimate ------------------------------------------------------

TEST_F(MatrixReaderTest, MemoryEstimateArithmetic) {
  // The counts are set by hand below, so no real data set may be loaded that they would
  // contradict.
  run("xwipe;");
  const unsigned char kept_sankoff = sankoff_allowed;
  sankoff_allowed = 0;  // the first figures leave the cost matrices out
  nchar = 10;
  ntax = 4;
  node_slots = 7;
  ASSERT_EQ(name_length, 32);
  ASSERT_EQ(tag_length, 128);
  OutputCapture capture;
  // B = 112 x 10 + 96 x 32 + 12 x 7 + 4 x 10 x 2 + 4 x 32 + 77 x 7 + 8 x 4
  //   + 8 x 32 x 7 + 7 x 128 + 512 = 8255; E = 5 x (8255 / 4) = 10315.
  EXPECT_EQ(estimate_data_memory(), 10315u);
  EXPECT_EQ(capture.str(), "Matrix (10x4, 16 states). Memory required for data: 0.01 Mbytes\n");
  max_links = 2;  // + 8N + 8KN + 32WKN + 8W^2 KN = 80 + 160 + 1280 + 640
  // The link tables are added after the factor of 5/4: 10315 + 2160 = 12475. The cost matrices
  // below belong to the part that is multiplied.
  EXPECT_EQ(estimate_data_memory(), 12475u);
  max_links = 0;
  sankoff_allowed = 1;  // B += 4N + N x 4M x M = 40 + 10240
  EXPECT_EQ(estimate_data_memory(), 5u * ((8255u + 10280u) / 4));
  sankoff_allowed = 0;
  mxram_proportion = 0.5;
  capture.clear();
  // Half of 10315 is 5157.5, cut to a whole number.
  EXPECT_EQ(estimate_data_memory(), 5157u);
  EXPECT_TRUE(contains(capture.str(), "N.B.: allocating no less than 0.50 of expected RAM\n"));
  // Counts whose products pass 32 bits.
  mxram_proportion = 0.0;
  nchar = 200000;
  ntax = 100000;
  node_slots = 199999;
  // The cells alone take 200000 x 100000 x 2 = 4 x 10^10 bytes, and 5/4 of that is the limit
  // checked here, so the sum has to be done in more than 32 bits.
  EXPECT_GT(estimate_data_memory(), 50000000000u);
  // No memory stands behind these counts, so they must be 0 again before other code goes through
  // the taxa.
  nchar = ntax = node_slots = 0;
  sankoff_allowed = kept_sankoff;
}

// ---- The real data files ------------------------------------------------------

TEST_F(MatrixReaderTest, RealDataFiles) {
  std::string out = run(read_data_file("vinther2008.qor"));
  EXPECT_TRUE(contains(out, "'vinther2008'\nMatrix (57x23, 16 states)."));
  ASSERT_TRUE(data_loaded());
  EXPECT_EQ(ntax, 23);
  EXPECT_EQ(nchar, 57);
  EXPECT_STREQ(taxon_names[0], "Nemertean");
  EXPECT_STREQ(taxon_names[22], "Odontogriphus");
  // Ten cells of one symbol, each with its separator, make the 20 letters compared.
  EXPECT_EQ(row_text(0).substr(0, 20), "1|0|1|0|?|1|0|?|0|?|");

  out = run(read_data_file("zanol2014.qor"));
  EXPECT_TRUE(contains(out, "'zanol2014'\nMatrix (213x74, 16 states)."));
  EXPECT_EQ(ntax, 74);
  EXPECT_EQ(nchar, 213);
  EXPECT_STREQ(taxon_names[2], "Diopatra_dentata");
  // These three are polymorphic cells: 3 is states 0 and 1, 6 is states 1 and 2, and 9 is states 0
  // and 3.
  EXPECT_EQ(get_cell(2, 196), 3u);
  EXPECT_EQ(get_cell(12, 65), 6u);
  EXPECT_EQ(get_cell(31, 2), 9u);
  EXPECT_STREQ(taxon_names[73], "Paramphinome_jeffreysii");
  // The last character of the last taxon: a row read with one cell too many or too few would show
  // up here.
  EXPECT_EQ(get_cell(73, 212), 1u << 7);

  out = run(read_data_file("woodmouse.qor"));
  EXPECT_TRUE(contains(out, "'woodmouse'\nMatrix (965x15, 16 states)."));
  EXPECT_EQ(ntax, 15);
  EXPECT_EQ(nchar, 965);
  EXPECT_STREQ(taxon_names[0], "No305");
  EXPECT_EQ(get_cell(0, 0), 15u);  // N
  EXPECT_EQ(get_cell(0, 1), 8u);   // T
  EXPECT_EQ(char_records[0].char_type, type_dna);
  EXPECT_EQ(block_count, 1);

  out = run(read_data_file("laurasiatherian.qor"));
  EXPECT_TRUE(contains(out, "'laurasiatherian'\nMatrix (3179x47, 16 states)."));
  EXPECT_EQ(ntax, 47);
  EXPECT_EQ(nchar, 3179);
  EXPECT_STREQ(taxon_names[0], "Platypus");
  EXPECT_STREQ(taxon_names[46], "GraySeal");
  EXPECT_EQ(get_cell(0, 0), 8u);  // T
  EXPECT_EQ(get_cell(46, 0), 4u);  // C
}

}  // namespace
