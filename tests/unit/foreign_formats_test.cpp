// FASTA and Newick files and `mrp`: the readers give the same data set and
// trees as the program's own formats, the FASTA writer reads back to the
// same matrix, Newick labels become tree tags, and mrp builds its matrix.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "data/char_names.h"
#include "data/dataset.h"
#include "data/fasta.h"
#include "data/tree_tag_store.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The rows of a plain xread matrix text: name and sequence per taxon.
std::vector<std::pair<std::string, std::string>> xread_rows(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, seq;
    if (!(words >> name >> seq) || name.rfind("No", 0) != 0) continue;
    rows.emplace_back(name, seq);
  }
  return rows;
}

class ForeignFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    dir = fresh_temp_dir("qor_foreign_", true);
  }
  void TearDown() override {
    run_without_echo("nstates 16;\nnstates gaps;\n");
    fs::remove_all(dir);
  }
  std::string path(const std::string& name) { return (dir / name).string(); }
  fs::path dir;
};

// The real DNA data set written as other programs write FASTA (Windows line
// ends, lower case in some sequences, one long line or lines of 70, blank
// lines between records, blanks in the name line) reads to the same cells.
TEST_F(ForeignFormats, FastaOfRealDataMatchesTheXreadMatrix) {
  const std::string text = read_data_file("woodmouse.qor");
  ASSERT_FALSE(text.empty());
  const auto rows = xread_rows(text);
  ASSERT_EQ(rows.size(), 15u);
  std::string fasta;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string seq = rows[i].second;
    if (i % 2)
      for (char& ch : seq) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    fasta += ">  " + rows[i].first + "\r\n";
    if (i % 3 == 0) fasta += seq + "\r\n";
    else
      for (size_t k = 0; k < seq.size(); k += 70) fasta += seq.substr(k, 70) + "\r\n";
    fasta += "\r\n";
  }
  write_file(path("woodmouse.fas"), fasta);
  write_file(path("woodmouse.qor"), text);

  run_without_echo("nstates dna;\nnstates nogaps;\nprocedure " + path("woodmouse.qor") + ";\n");
  ASSERT_EQ(ntax, 15);
  const MatrixImage from_xread = matrix_image();
  const int chars = nchar;
  run_without_echo("procedure & " + path("woodmouse.fas") + ";\n");
  ASSERT_EQ(ntax, 15);
  EXPECT_EQ(nchar, chars);
  EXPECT_TRUE(matrix_image() == from_xread);
  EXPECT_EQ(char_records[0].char_type, type_dna);
  EXPECT_EQ(ntrees, 0);
  EXPECT_EQ(maxtrees, 100);
}

// What the writer gives reads back to the same matrix; the gapless form
// drops the gap cells, so that the rows differ in length.
TEST_F(ForeignFormats, FastaWriterReadsBack) {
  std::string four;
  for (int i = 0; i < 12; ++i) four += "ACGT";
  const std::string a = "ACGTRYKMSWBDHVN-?" + four;           // 65
  const std::string b = four + "ACGTACGTACGTACGT" + "A";        // 65
  const std::string c = "--GT" + four + "ACGTACGTACGT" + "A";   // 65
  const std::string d = four + "ACGTACGTACGTACGT" + "[AC]";     // 65
  run_without_echo("nstates dna;\nxread 65 4 a " + a + " b " + b + " c " + c + " d " + d + ";\n");
  ASSERT_EQ(ntax, 4);
  const MatrixImage before = matrix_image();
  FILE* f = std::fopen(path("out.fas").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  write_fasta_file(f, 1);
  std::fclose(f);
  const std::string written = file_bytes(path("out.fas"));
  EXPECT_TRUE(starts_with(written, ">a\nACGTRYKMSWBDHVN-?ACG")) << written;
  // 60 symbols to a line, then the rest.
  EXPECT_TRUE(contains(written, ">b\n" + b.substr(0, 60) + "\nACGTA\n")) << written;
  EXPECT_TRUE(contains(written, "ACGTM\n")) << written;  // the set of A and C
  run_without_echo("procedure & " + path("out.fas") + ";\n");
  EXPECT_TRUE(matrix_image() == before);

  f = std::fopen(path("gapless.fas").c_str(), "wb");
  write_fasta_file(f, 2);
  std::fclose(f);
  const std::string gapless = file_bytes(path("gapless.fas"));
  EXPECT_TRUE(contains(gapless, ">c\nGTACGT"));
  EXPECT_TRUE(contains(gapless, "ACGTRYKMSWBDHVN?ACG"));
}

// The labels after nodes become the texts of the tag tree, carried along
// when the nodes are renumbered; numbers count the taxa from 1.
TEST_F(ForeignFormats, NewickLabelsBecomeTreeTags) {
  write_file(path("tags.tre"), "[&R] (Alpha:0.1,Beta:.2,(Gamma,Delta)95);\r\n");
  write_file(path("plain.tre"), "(1,2,(3,4));\n((Alpha,Gamma),(Beta,Delta));\n");
  std::string out = run_without_echo(
      "xread 1 4 Alpha 0 Beta 0 Gamma 1 Delta 1;\n"
      "procedure [ " + path("tags.tre") + ";\n");
  ASSERT_EQ(ntrees, 1) << out;
  EXPECT_TRUE(contains(out, "Read 1 tree from Newick tree-file (tree 0) (stored tree-tags as well) \n")) << out;
  ASSERT_EQ(tree_tags_present, 1);
  EXPECT_STREQ(tag_texts[0], "0.1");
  EXPECT_STREQ(tag_texts[1], "0.2");
  EXPECT_STREQ(tag_texts[2], "");
  // The node that holds Gamma and Delta.
  const int node = tree_buffer[0][2];
  EXPECT_EQ(tree_buffer[0][3], node);
  EXPECT_STREQ(tag_texts[node], "95");
  EXPECT_STREQ(tag_title, "Tree-tags from tags.tre");
  EXPECT_EQ(tag_tree[2], node);

  out = run_without_echo("procedure [ " + path("plain.tre") + ";\n");
  ASSERT_EQ(ntrees, 3) << out;
  EXPECT_TRUE(contains(out, "Read 2 trees from Newick tree-file (trees 1-2) \n")) << out;
  run_without_echo("tread (0 1 (2 3)) * ((0 2)(1 3));\n");
  ASSERT_EQ(ntrees, 5);
  EXPECT_EQ(stored(1), stored(3));
  EXPECT_EQ(stored(2), stored(4));
}

// A file with a bad tree stores none of its trees.
TEST_F(ForeignFormats, NewickFileWithABadTreeStoresNothing) {
  write_file(path("bad.tre"), "((Alpha,Beta),(Gamma,Delta));\n(Alpha,(Beta,Gamma)));\n");
  run_without_echo("xread 1 4 Alpha 0 Beta 0 Gamma 1 Delta 1;\ntread (0 1 (2 3));\n");
  ASSERT_EQ(ntrees, 1);
  const std::vector<int> kept = stored(0);
  const std::string out = run_without_echo("procedure [ " + path("bad.tre") + ";\n");
  EXPECT_TRUE(contains(out, "Sorry, couldn't read tree (unbalanced parents.)")) << out;
  EXPECT_EQ(ntrees, 1);
  EXPECT_EQ(stored(0), kept);
}

// mrp: one character per group, maximum steps from the group sizes, the
// names "t%ig%i", and an empty tree buffer afterwards.
TEST_F(ForeignFormats, MrpRecordsAndNames) {
  run_without_echo(
      "xread 1 5 A 0 B 0 C 1 D 1 E 1;\n"
      "tread ((0 1)(2 3 4)) * (0 1 (2 (3 4)));\n"
      "mrp;\n");
  ASSERT_EQ(ntax, 6);
  ASSERT_EQ(nchar, 4);
  EXPECT_STREQ(taxon_names[0], "ROOT");
  EXPECT_EQ(ntrees, 0);
  ASSERT_NE(char_names, nullptr);
  EXPECT_STREQ(char_names[0], "t0g6");
  EXPECT_STREQ(char_names[1], "t0g7");
  EXPECT_STREQ(char_names[2], "t1g6");
  EXPECT_STREQ(char_names[3], "t1g7");
  // (A B) of 5 terminals: min(2, 3 + 1); (C D E): min(3, 2 + 1).
  EXPECT_EQ(char_records[0].max_steps, 2);
  EXPECT_EQ(char_records[1].max_steps, 3);
  EXPECT_EQ(char_records[3].max_steps, 2);
  EXPECT_EQ(char_records[0].min_steps, 1);
  EXPECT_EQ(get_cell(0, 0), 1u);  // ROOT state 0
  EXPECT_EQ(get_cell(1, 0), 2u);  // A state 1
  EXPECT_EQ(get_cell(3, 0), 1u);  // C state 0
  EXPECT_STREQ(data_title, "Matrix from 2 trees");
}

}  // namespace
