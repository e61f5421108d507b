// dmerge of the two halves of a published matrix gives the whole matrix back:
// split by characters, the merged blocks are the matrix; split by taxa (the
// characters named), fusing the characters of one name gives it back.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/settings.h"
#include "platform/platform.h"
#include "test_fixtures.h"

namespace {

struct Row {
  std::string name, cells;
};

// The rows of a plain matrix file: the lines after the counts up to ";".
std::vector<Row> matrix_rows_of(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::vector<Row> rows;
  int skipped = 0;
  while (std::getline(in, line)) {
    if (skipped < 3) {
      ++skipped;
      continue;
    }
    if (line == ";") break;
    std::istringstream words(line);
    Row row;
    if (words >> row.name >> row.cells) rows.push_back(row);
  }
  return rows;
}

std::string matrix_file(const std::vector<Row>& rows, size_t first, size_t end, bool named) {
  std::ostringstream text;
  text << "xread\n'part'\n" << end - first << ' ' << rows.size() << '\n';
  for (const Row& row : rows) text << row.name << ' ' << row.cells.substr(first, end - first) << '\n';
  text << ";\n";
  if (named) {
    text << "cnames\n";
    for (size_t c = first; c < end; ++c) text << '{' << c - first << " char_" << c << ";\n";
    text << ";\n";
  }
  text << "proc/;\n";
  return text.str();
}

// Every cell of the taxon of that name in characters first to end - 1
// (missing cells as one value whatever the cell width).
std::vector<uint32_t> cells_of(const std::string& taxon, int first, int end) {
  std::vector<uint32_t> cells;
  for (int t = 0; t < ntax; ++t)
    if (taxon == taxon_names[t])
      for (int c = first; c < end; ++c) cells.push_back(cell_is_missing(get_cell(t, c)) ? 0xFFFFFFFFu : get_cell(t, c));
  return cells;
}

class MergeHalves : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    dir = fresh_temp_dir("qor_merge", true);
    rows = matrix_rows_of(read_data_file("vinther2008.qor"));
    ASSERT_EQ(rows.size(), 23u);
    run_without_echo("proc " + data_path("vinther2008.qor") + ";\n");
    ASSERT_EQ(nchar, 57);
    for (const Row& row : rows) whole.push_back(cells_of(row.name, 0, nchar));
  }
  std::string file(const std::string& name, const std::string& text) {
    write_file(dir / name, text);
    return (dir / name).string();
  }
  std::filesystem::path dir;
  std::vector<Row> rows;
  std::vector<std::vector<uint32_t>> whole;
};

TEST_F(MergeHalves, CharacterHalvesMergeIntoTheWholeMatrix) {
  const std::string a = file("a.qor", matrix_file(rows, 0, 28, false));
  const std::string b = file("b.qor", matrix_file(rows, 28, 57, false));
  std::string out = run_without_echo("dmerge " + (dir / "merged.qor").string() + " " + a + " " + b + ";\n");
  ASSERT_TRUE(data_loaded()) << out;
  ASSERT_EQ(nchar, 57);
  ASSERT_EQ(ntax, 23);
  EXPECT_EQ(block_count, 2);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(cells_of(rows[i].name, 0, 57), whole[i]) << rows[i].name;
}

TEST_F(MergeHalves, TaxonHalvesMergeAndFuseIntoTheWholeMatrix) {
  const std::vector<Row> first(rows.begin(), rows.begin() + 12), second(rows.begin() + 12, rows.end());
  const std::string a = file("a.qor", matrix_file(first, 0, 57, true));
  const std::string b = file("b.qor", matrix_file(second, 0, 57, true));
  std::string out = run_without_echo("dmerge " + (dir / "merged.qor").string() + " " + a + " " + b + ";\n");
  ASSERT_TRUE(data_loaded()) << out;
  ASSERT_EQ(nchar, 114);
  ASSERT_EQ(ntax, 23);
  out = run_without_echo("dmerge *;\n");
  EXPECT_FALSE(contains(out, "Can't fuse")) << out;
  for (int c = 0; c < 57; ++c) {
    EXPECT_TRUE(char_records[c].active) << c;
    EXPECT_FALSE(char_records[57 + c].active) << c;
  }
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(cells_of(rows[i].name, 0, 57), whole[i]) << rows[i].name;
}

// File names with a blank or a quote go into the combined file's title and
// block names in forms that read back; the user's log stays open through the
// merging and goes on receiving what is printed.
TEST_F(MergeHalves, OddFileNamesReadBackAndTheLogStaysOpen) {
  const std::string a = file("it's a.qor", matrix_file(rows, 0, 28, false));
  const std::string b = file("b.qor", matrix_file(rows, 28, 57, false));
  std::string escaped = a;
  for (char& c : escaped)
    if (c == ' ') c = '^';
  const std::filesystem::path log_path = dir / "user.log";
  run_without_echo("log " + log_path.string() + ";\n");
  std::string out = run_without_echo("dmerge " + (dir / "merged.qor").string() + " " + escaped + " " + b + ";\n");
  ASSERT_TRUE(data_loaded()) << out;
  EXPECT_EQ(nchar, 57);
  ASSERT_EQ(block_count, 2);
  ASSERT_NE(block_names, nullptr);
  EXPECT_STREQ(block_names[1], a.c_str());
  const std::string merged = file_bytes(dir / "merged.qor");
  EXPECT_TRUE(contains(merged, "it_s a.qor")) << merged;
  run_without_echo("quote after the merge;\nlog /;\n");
  EXPECT_TRUE(contains(file_bytes(log_path), "after the merge"));
}

// A failure found before the inputs are read (one cannot be opened) and one
// while they are read (one holds no data) leave the data set as it was:
// nothing of the inputs read stays loaded.
TEST_F(MergeHalves, FailuresLeaveTheDataSetAsItWas) {
  const std::string a = file("a.qor", matrix_file(rows, 0, 28, false));
  const std::string empty = file("empty.qor", "ccode + 0;\nproc/;\n");
  std::string out = run_without_echo("dmerge " + (dir / "m.qor").string() + " " + a + " " + (dir / "none.qor").string() + ";\n");
  EXPECT_TRUE(contains(out, "Can't open")) << out;
  ASSERT_TRUE(data_loaded());
  EXPECT_EQ(nchar, 57);
  out = run_without_echo("dmerge " + (dir / "m.qor").string() + " " + a + " " + empty + ";\n");
  EXPECT_TRUE(contains(out, "contains no data!")) << out;
  ASSERT_TRUE(data_loaded());
  EXPECT_EQ(nchar, 57);
}

}  // namespace

namespace {

// Answering No to the warning that the data set will be replaced leaves the
// data set, its trees and its settings as they were, and writes no file.
TEST_F(MergeHalves, NoToTheWarningKeepsDataTreesAndSettings) {
  const std::string a = file("a.qor", matrix_file(rows, 0, 28, false));
  const std::string b = file("b.qor", matrix_file(rows, 28, 57, false));
  // Two combs of the 23 taxa, the second with its first two taxa swapped.
  std::string comb = "0", swapped = "1";
  for (int t = 1; t < ntax; ++t) {
    comb = "(" + comb + " " + std::to_string(t) + ")";
    swapped = "(" + swapped + " " + std::to_string(t == 1 ? 0 : t) + ")";
  }
  const std::string read = run_without_echo("ccode ] 3 /5 4; tread " + comb + " * " + swapped + ";\n");
  ASSERT_EQ(ntrees, 2) << read;
  const std::string lengths = run_without_echo("length;\n");
  const unsigned char kept_warn = warn_dialogs;
  warn_dialogs = 1;
  queue_box_answer(BoxAnswer::no);
  std::string out = run_without_echo("dmerge " + (dir / "m.qor").string() + " " + a + " " + b + ";\n");
  warn_dialogs = kept_warn;
  clear_box_record();
  ASSERT_TRUE(data_loaded()) << out;
  EXPECT_EQ(nchar, 57);
  EXPECT_EQ(ntrees, 2) << out;
  EXPECT_FALSE(char_records[3].active);
  EXPECT_EQ(char_records[4].weight, 5u);
  EXPECT_EQ(run_without_echo("length;\n"), lengths);
  EXPECT_FALSE(std::filesystem::exists(dir / "m.qor"));
  // The TPS import asks before it writes its combined file.
  const std::string tps = file("a.tps", "LM=2\n0 0\n1 1\nID=x\nLM=2\n0 1\n1 0\nID=y\n");
  warn_dialogs = 1;
  queue_box_answer(BoxAnswer::no);
  out = run_without_echo("dmerge | " + (dir / "t.qor").string() + " " + tps + ";\n");
  warn_dialogs = kept_warn;
  ASSERT_EQ(shown_boxes().size(), 1u) << out;
  clear_box_record();
  EXPECT_FALSE(std::filesystem::exists(dir / "t.qor")) << out;
  EXPECT_EQ(nchar, 57);
  EXPECT_EQ(ntrees, 2);
  EXPECT_EQ(run_without_echo("length;\n"), lengths);
}

}  // namespace
