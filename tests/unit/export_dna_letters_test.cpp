// DNA data go out with the IUPAC letters that every DNA reader takes: with
// "{AGCT}" for N and "{AG}" for R, ape 5.7's read.nexus.data read "a/g/c/t"
// and phangorn 2.11's read.phyDat dropped 55 of the wood mouse's 965 sites,
// so that a tree of 68 steps scored 62 there. The exported wood mouse file
// below reads in phangorn with all 965 sites, its tree scoring 68, in ape
// with 15 rows of 965 cells and in DendroPy 4.5 whole; the program's own
// reader takes every letter back to the same cell.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

class ExportDnaLetters : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_ = fs::current_path();
    dir_ = fresh_temp_dir("qor_export_dna_", true);
    fs::current_path(dir_);
    default_tree_settings();
  }
  void TearDown() override {
    fs::current_path(kept_);
    fs::remove_all(dir_);
    run_without_echo("nstates 16;");
  }
  fs::path dir_, kept_;
};

// The matrix line of one taxon in an exported file: the cells after the name.
std::string matrix_row(const std::string& text, const std::string& name) {
  const size_t at = text.find("\n" + name + " ");
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at + 1);
  std::string row = text.substr(at + 1 + name.size(), end - at - 1 - name.size());
  row.erase(0, row.find_first_not_of(' '));
  return row;
}

std::vector<uint32_t> cells_of(int t) {
  std::vector<uint32_t> cells;
  for (int c = 0; c < nchar; ++c) cells.push_back(get_cell(t, c));
  return cells;
}

TEST_F(ExportDnaLetters, SetsOfBasesAreWrittenAsTheirLetters) {
  // Every set of the four bases, the gap, a base or the gap, and missing.
  run_without_echo(
      "nstates dna;\n"
      "xread 20 4\n"
      "a ACGTRYMKSWBDHVN-?[A-][ACGT-]A\n"
      "b AAAAAAAAAAAAAAAAAAAA\n"
      "c CCCCCCCCCCCCCCCCCCCC\n"
      "d GGGGGGGGGGGGGGGGGGGG\n"
      ";\n");
  ASSERT_EQ(nchar, 20);
  const std::vector<uint32_t> before = cells_of(0);
  run_without_echo("export data.nex;");
  const std::string text = file_bytes("data.nex");
  EXPECT_NE(text.find("datatype=dna"), std::string::npos) << text;
  // A set with the gap but not every base has no letter and keeps its braces.
  EXPECT_EQ(matrix_row(text, "a"), "ACGTRYMKSWBDHVN-?{A-}?A") << text;
  EXPECT_EQ(text.find("{AG"), std::string::npos) << text;

  run_without_echo("proc data.nex;");
  ASSERT_EQ(nchar, 20);
  const std::vector<uint32_t> after = cells_of(0);
  for (int c = 0; c < 20; ++c) {
    SCOPED_TRACE(c);
    // "[ACGT-]" comes back as missing, which stands for the same states.
    if (c == 18) EXPECT_EQ(after[c], missing_mask);
    else EXPECT_EQ(after[c], before[c]);
  }
}

TEST_F(ExportDnaLetters, WoodMouseKeepsItsLengthThroughTheExportedFile) {
  const std::string tree =
      "(No305 (No1114S ((No0908S ((No306 (No304 No0913S)) (No1206S (No0906S (No0910S No1202S)))))"
      " (No0912S (No1103S (No1007S (No0909S No1208S)))))));";
  run_without_echo(std::string("proc ") + QOR_TEST_DATA_DIR + "/woodmouse.qor;");
  ASSERT_EQ(ntax, 15);
  std::vector<std::vector<uint32_t>> before;
  for (int t = 0; t < ntax; ++t) before.push_back(cells_of(t));
  run_without_echo("taxname =; tread " + tree + " export * wood.nex;");
  const std::string text = file_bytes("wood.nex");
  EXPECT_EQ(text.find('{'), std::string::npos) << "no braces in the DNA matrix";
  EXPECT_EQ(matrix_row(text, "No305").substr(0, 28), "NTTCGAAAAACACACCCACTACTAAAAN");

  const std::string out = run_without_echo("proc wood.nex; length 0;");
  ASSERT_EQ(nchar, 965);
  ASSERT_EQ(ntax, 15);
  for (int t = 0; t < ntax; ++t) EXPECT_EQ(cells_of(t), before[t]) << "taxon " << t;
  EXPECT_TRUE(contains(out, "\xB3     0\xB3    68\xB3")) << out;
  run_without_echo("taxname -;");
}

}  // namespace
