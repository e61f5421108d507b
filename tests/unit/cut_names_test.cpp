// Names cut to 31 letters stay apart: two sequences "..._isolate_A" and
// "..._isolate_B" were both "Apodemus_sylvaticus_cytochrome_" in every file
// written, which ape reads as duplicated labels and its read.nexus.data
// refuses. Nor do two names cleaned alike for a NEXUS matrix ("x(1)" and
// "x_1_") become one there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

class CutNames : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_ = fs::current_path();
    dir_ = fresh_temp_dir("qor_cut_names_", true);
    fs::current_path(dir_);
    default_tree_settings();
  }
  void TearDown() override {
    fs::current_path(kept_);
    fs::remove_all(dir_);
    run_without_echo("taxname -; nstates 16;");
  }
  fs::path dir_, kept_;
};

std::vector<std::string> stored_names() {
  std::vector<std::string> names;
  for (int t = 0; t < ntax; ++t) names.push_back(taxon_names[t]);
  return names;
}

bool all_distinct(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) == names.end();
}

// The first word of every matrix row of an exported NEXUS file.
std::vector<std::string> nexus_matrix_names(const std::string& text) {
  std::vector<std::string> names;
  const size_t begin = text.find("matrix\n") + 7, end = text.find("\n;", begin);
  std::istringstream rows(text.substr(begin, end - begin));
  for (std::string row; std::getline(rows, row);) names.push_back(row.substr(0, row.find(' ')));
  return names;
}

// The leaves of a Newick tree.
std::vector<std::string> newick_leaves(const std::string& text) {
  std::vector<std::string> leaves;
  const std::regex leaf(R"([(,]\s*([^\s,():;]+))");
  for (std::sregex_iterator it(text.begin(), text.end(), leaf), end; it != end; ++it) leaves.push_back((*it)[1]);
  return leaves;
}

const char* const kLong = "Apodemus_sylvaticus_cytochrome_b_isolate_";  // 41 letters

TEST_F(CutNames, CutNamesAreMadeUniqueInEveryReaderAndFile) {
  struct Reader {
    const char* what;
    std::string file, commands;
  } readers[] = {
      {"FASTA",
       std::string(">") + kLong + "A\nACGTA\n>" + kLong + "B\nACGTT\n>" + kLong + "C\nACGAA\n>short\nACTTA\n",
       "nstates dna; proc &seqs.fas;"},
      {"xread", std::string("xread 5 4\n") + kLong + "A 01100\n" + kLong + "B 01101\n" + kLong + "C 00101\nshort 11101\n;",
       "proc seqs.fas;"},
      {"NEXUS",
       std::string("#NEXUS\nbegin data; dimensions ntax=4 nchar=5; format symbols=\"01\"; matrix\n") + kLong +
           "A 01100\n" + kLong + "B 01101\n" + kLong + "C 00101\nshort 11101\n;\nend;\n",
       "proc seqs.fas;"},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.what);
    std::ofstream(dir_ / "seqs.fas") << r.file;
    const std::string out = run_without_echo(r.commands);
    ASSERT_EQ(ntax, 4) << out;
    const std::vector<std::string> names = stored_names();
    EXPECT_TRUE(all_distinct(names)) << out;
    // The first keeps the cut name; the others give their last letters to
    // a number, and the message names them.
    EXPECT_EQ(names[0], "Apodemus_sylvaticus_cytochrome_");
    EXPECT_EQ(names[1], "Apodemus_sylvaticus_cytochrom_2");
    EXPECT_EQ(names[2], "Apodemus_sylvaticus_cytochrom_3");
    EXPECT_EQ(names[3], "short");
    EXPECT_TRUE(contains(out, "Taxon names cut to 31 letters were alike; renamed:")) << out;
    EXPECT_TRUE(contains(out, "taxon 1: Apodemus_sylvaticus_cytochrom_2")) << out;
    EXPECT_TRUE(contains(out, "taxon 2: Apodemus_sylvaticus_cytochrom_3")) << out;

    run_without_echo("taxname =; tread (0 (1 (2 3))); export * both.nex; export = tree.nwk; export ! seqs_out.fas;");
    EXPECT_TRUE(all_distinct(nexus_matrix_names(file_bytes("both.nex")))) << file_bytes("both.nex");
    const std::vector<std::string> leaves = newick_leaves(file_bytes("tree.nwk"));
    EXPECT_EQ(leaves.size(), 4u);
    EXPECT_TRUE(all_distinct(leaves)) << file_bytes("tree.nwk");
    std::vector<std::string> fasta_names;
    std::istringstream fasta(file_bytes("seqs_out.fas"));
    for (std::string line; std::getline(fasta, line);)
      if (!line.empty() && line[0] == '>') fasta_names.push_back(line.substr(1));
    EXPECT_EQ(fasta_names.size(), 4u);
    EXPECT_TRUE(all_distinct(fasta_names));
    run_without_echo("taxname -;");
  }
}

TEST_F(CutNames, NamesOfTheFileStayWhenNothingWasCut) {
  // Alike names given in full are the file's own; no message, no renaming.
  const std::string out = run_without_echo("xread 2 4 same 01 same 11 other 10 fourth 00;");
  ASSERT_EQ(ntax, 4);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"same", "same", "other", "fourth"}));
  EXPECT_FALSE(contains(out, "renamed"));
}

TEST_F(CutNames, NamesCleanedAlikeForTheMatrixStayApart) {
  run_without_echo("xread 2 4 x(1) 01 x_1_ 11 other 10 fourth 00;");
  ASSERT_EQ(ntax, 4);
  run_without_echo("export data.nex;");
  const std::vector<std::string> names = nexus_matrix_names(file_bytes("data.nex"));
  // "x_1_" is written as it is named; the cleaned "x(1)" gives way.
  EXPECT_EQ(names, (std::vector<std::string>{"x_1__2", "x_1_", "other", "fourth"})) << file_bytes("data.nex");
}

// A row's cells as the state digits of its first characters (bit k: state k).
std::string row_states(int t, int chars) {
  std::string states;
  for (int c = 0; c < chars; ++c) {
    const uint32_t cell = get_cell(t, c);
    states += cell == 1u ? '0' : cell == 2u ? '1' : '?';
  }
  return states;
}

TEST_F(CutNames, MatricesInBlocksMatchRowsByTheWholeName) {
  // The later blocks name the taxa as the first does: a row goes to the taxon
  // of its whole name, not of the name cut alike for two taxa.
  const std::string a = std::string(kLong) + "A", b = std::string(kLong) + "B";
  struct Reader {
    const char* what;
    std::string file;
  } readers[] = {
      {"interleaved NEXUS",
       "#NEXUS\nbegin data; dimensions ntax=4 nchar=6; format symbols=\"01\" interleave; matrix\n" + a + " 000\n" + b +
           " 001\nshort 110\nfourth 111\n\n" + b + " 011\n" + a + " 100\nshort 110\nfourth 111\n;\nend;\n"},
      {"xread blocks", "xread 6 4\n& [num]\n" + a + " 000\n" + b + " 001\nshort 110\nfourth 111\n& [num]\n" + b +
                           " 011\n" + a + " 100\nshort 110\nfourth 111\n;\n"},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.what);
    std::ofstream(dir_ / "blocks.txt") << r.file;
    run_without_echo("xwipe;");
    const std::string out = run_without_echo("proc blocks.txt;");
    ASSERT_EQ(ntax, 4) << out;
    ASSERT_EQ(nchar, 6) << out;
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"Apodemus_sylvaticus_cytochrome_",
                                                        "Apodemus_sylvaticus_cytochrom_2", "short", "fourth"}))
        << out;
    EXPECT_TRUE(contains(out, "taxon 1: Apodemus_sylvaticus_cytochrom_2")) << out;
    EXPECT_EQ(row_states(0, 6), "000100");
    EXPECT_EQ(row_states(1, 6), "001011");
    EXPECT_EQ(row_states(2, 6), "110110");
  }
  // A name given twice in full is still refused.
  std::ofstream(dir_ / "twice.txt") << "xread 4 4\n& [num]\n" << a << " 00\n" << a << " 01\nshort 11\nfourth 10\n;\n";
  EXPECT_TRUE(contains(run_without_echo("proc twice.txt;"), "appears twice"));
}

}  // namespace
