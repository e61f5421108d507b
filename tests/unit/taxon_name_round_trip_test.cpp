// Taxon names that the tree readers treat specially (brackets, quotes,
// commas, "*", a leading digit, letters beyond ASCII, names alike but for
// case) go out in every tree and matrix file the program writes and come
// back as the same taxa.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "data/tree_reader.h"
#include "interp/settings.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Names as xread takes them ("^" is a blank), and as they are stored.
struct Name {
  const char* typed;
  const char* stored;
};
const Name kNames[] = {
    {"Genus_(Sub)_sp", "Genus_(Sub)_sp"}, {"hash#tag", "hash#tag"},     {"O'Hara", "O'Hara"},
    {"comma,name", "comma,name"},         {"star*", "star*"},           {"bang!", "bang!"},
    {"per%cent", "per%cent"},             {"br[ack]et", "br[ack]et"},   {"M\xc3\xbcller", "M\xc3\xbcller"},
    {"two^words", "two words"},           {"7digits", "7digits"},       {"dots...", "dots..."},
    {"Homo", "Homo"},                     {"homo", "homo"},             {":colon", ":colon"},
    {"@at", "@at"},                       {"semi=eq", "semi=eq"},       {"curly{x}", "curly{x}"},
    {"quote''twice", "quote''twice"},     {"plain_name", "plain_name"},
};
constexpr int kTaxa = sizeof kNames / sizeof kNames[0];

class TaxonNameRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    kept_ = fs::current_path();
    dir_ = fresh_temp_dir("qor_name_round_trip_", true);
    fs::current_path(dir_);
    run_commands(matrix_text().c_str());
    ASSERT_EQ(ntax, kTaxa);
    for (int t = 0; t < kTaxa; ++t) ASSERT_STREQ(taxon_names[t], kNames[t].stored);
    // A caterpillar in taxon order and one in another order.
    std::string trees = "tread ";
    for (int k = 0; k < 2; ++k) {
      trees += k ? " * (" : "(";
      for (int i = 0; i < kTaxa; ++i) trees += std::to_string(k ? (7 * i + 3) % kTaxa : i) + " (";
      trees += std::string(static_cast<size_t>(kTaxa) + 1, ')');
    }
    run_commands((trees + ";\n").c_str());
    ASSERT_EQ(ntrees, 2);
    saved_ = {stored(0), stored(1)};
    taxname_on = 1;
  }
  void TearDown() override {
    run_commands("tsave /;\n");
    taxname_on = 0;
    fs::current_path(kept_);
    fs::remove_all(dir_);
  }
  static std::string matrix_text() {
    std::string text = "xread 2 " + std::to_string(kTaxa) + "\n";
    for (int t = 0; t < kTaxa; ++t) text += std::string(kNames[t].typed) + (t % 2 ? " 01\n" : " 10\n");
    return text + ";\n";
  }
  // The trees read back from the file are the trees written.
  void expect_trees_back(const std::string& read_command, const std::string& written) {
    run_commands("keep 0;\n");
    const std::string out = run_commands(read_command.c_str());
    ASSERT_EQ(ntrees, 2) << out << "\n" << written;
    EXPECT_EQ(stored(0), saved_[0]) << written;
    EXPECT_EQ(stored(1), saved_[1]) << written;
  }
  fs::path dir_, kept_;
  std::vector<std::vector<int>> saved_;
};

TEST_F(TaxonNameRoundTrip, TreeFilesNewickAndNexusTreesReadBack) {
  struct Case {
    const char* write;
    const char* file;
    const char* read;
  };
  const Case cases[] = {
      {"tsave *n.tre;\nsave;\ntsave /;\n", "n.tre", "p n.tre;\n"},
      {"export = n.nwk;\n", "n.nwk", "p [n.nwk;\n"},
      {"export - t.nex;\n", "t.nex", "p t.nex;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write);
    run_commands(c.write);
    expect_trees_back(c.read, file_bytes(c.file));
  }
  // The tag tree saved with the trees reads back too.
  run_commands("keep 0;\ntread (0 1 (2 3 )=x 4=y ) ;\n");
  std::vector<int> tagged = stored(0);
  run_commands("tsave *g.tre;\nsave *;\ntsave /;\nkeep 0;\n");
  const std::string out = run_commands("p g.tre;\n");
  ASSERT_EQ(ntrees, 1) << out << file_bytes("g.tre");
  EXPECT_EQ(stored(0), tagged);
}

// The NEXUS matrix writes each name as one NEXUS word; its trees name the
// taxa as that matrix does, so the file reads back whole.
TEST_F(TaxonNameRoundTrip, ANexusFileWithDataReadsBackWithItsTrees) {
  run_commands("export * d.nex;\n");
  const std::string text = file_bytes("d.nex");
  const std::string out = run_commands("p d.nex;\n");
  ASSERT_EQ(ntax, kTaxa) << out << text;
  EXPECT_STREQ(taxon_names[0], "Genus__Sub__sp");
  EXPECT_STREQ(taxon_names[3], "comma_name");
  EXPECT_STREQ(taxon_names[9], "two_words");
  EXPECT_STREQ(taxon_names[8], "M\xc3\xbcller");
  ASSERT_EQ(ntrees, 2) << out << text;
  EXPECT_EQ(stored(0), saved_[0]) << text;
  EXPECT_EQ(stored(1), saved_[1]) << text;
}

// Names cut to the output length that become alike are kept apart in the
// matrix (one name for two taxa is refused by other programs), and the
// trees written with them read back as the same trees.
TEST_F(TaxonNameRoundTrip, NamesAlikeOnceCutStayApartAndTheTreesReadBack) {
  run_commands("taxname [1;\n");
  run_commands("export * cut.nex;\n");
  run_commands("taxname ];\n");
  const std::string text = file_bytes("cut.nex");
  std::vector<std::string> names;
  std::istringstream rows(text.substr(text.find("matrix\n") + 7));
  for (std::string row; std::getline(rows, row) && row != ";";) names.push_back(row.substr(0, row.find(' ')));
  ASSERT_EQ(names.size(), static_cast<size_t>(kTaxa)) << text;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << text;
  run_commands("p cut.nex;\n");
  ASSERT_EQ(ntrees, 2) << text;
  EXPECT_EQ(stored(0), saved_[0]) << text;
}

// The xread matrix the program prints reads back with the same names.
TEST_F(TaxonNameRoundTrip, TheXreadMatrixReadsBackWithTheSameNames) {
  const std::string matrix = run_commands("xread *;\n");
  run_commands("xread 2 4 a 00 b 01 c 10 d 11;\n");
  const std::string out = run_commands(matrix.c_str());
  ASSERT_EQ(ntax, kTaxa) << out << matrix;
  for (int t = 0; t < kTaxa; ++t) EXPECT_STREQ(taxon_names[t], kNames[t].stored) << matrix;
}

// A quote left open in a tree is refused at the end of its line; the trees
// already stored stay.
TEST(QuotedTaxonNames, AnOpenQuoteIsRefusedAndTheTreesStay) {
  default_tree_settings();
  run_commands("xread 2 4 a 01 b 10 c 11 d 00;\ntread (0 1 (2 3));\n");
  const std::string out = run_commands("tread ('a b (c d));\n");
  EXPECT_NE(out.find("Taxon name a b (c d)); lacks its closing quote"), std::string::npos) << out;
  EXPECT_EQ(ntrees, 1);
  EXPECT_EQ(ntax, 4);
}

}  // namespace
