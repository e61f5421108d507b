// The NEXUS reader: a matrix in NEXUS form, sequential or interleaved, with
// match symbols, sets of states and gaps, gives the same cells as the same
// matrix read by xread; NEXUS trees with tags follow the tag mode of tread.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/dataset.h"
#include "data/landmark_block_readers.h"
#include "interp/errors.h"
#include "data/tree_tag_store.h"
#include "test_fixtures.h"

namespace {

namespace fs = std::filesystem;

// One row: a name and its cells, each cell one symbol or a set of symbols.
struct Row {
  std::string name;
  std::vector<std::string> cells;
};

// The woodmouse sequences with a few gaps and sets of states put in.
std::vector<Row> dna_rows() {
  std::istringstream in(read_data_file("woodmouse.qor"));
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, seq;
    if (!(words >> name >> seq) || name.rfind("No", 0) != 0) continue;
    Row row{name, {}};
    for (char c : seq) row.cells.emplace_back(1, c);
    rows.push_back(row);
  }
  for (size_t t = 1; t < rows.size(); t += 3) {
    rows[t].cells[7 * t] = "-";
    rows[t].cells[11 * t + 1] = "AG";
    rows[t].cells[13 * t + 2] = "CT-";
  }
  return rows;
}

std::string xread_text(const std::vector<Row>& rows, const char* nstates) {
  std::string text = std::string(nstates) + "\nxread\n" + std::to_string(rows[0].cells.size()) + " " +
                     std::to_string(rows.size()) + "\n";
  for (const Row& row : rows) {
    text += row.name + " ";
    for (const std::string& cell : row.cells) text += cell.size() == 1 ? cell : "[" + cell + "]";
    text += "\n";
  }
  return text + ";\n";
}

// A cell in NEXUS form: "." where it equals the first taxon's, when asked.
std::string nexus_cell(const std::vector<Row>& rows, size_t t, size_t c, bool match, bool braces) {
  const std::string& cell = rows[t].cells[c];
  if (match && t > 0 && cell.size() == 1 && cell == rows[0].cells[c]) return ".";
  if (cell.size() == 1) return cell;
  return braces ? "{" + cell + "}" : "(" + cell + ")";
}

std::string nexus_head(const std::vector<Row>& rows, const char* type, bool interleaved) {
  return "#NEXUS\n[a data block]\nbegin data;\n  dimensions ntax=" + std::to_string(rows.size()) +
         " nchar=" + std::to_string(rows[0].cells.size()) + ";\n  format datatype=" + type +
         (interleaved ? " interleave" : "") + " missing=? gap=-;\n  matrix\n";
}

std::string sequential_nexus(const std::vector<Row>& rows, const char* type, bool match) {
  std::string text = nexus_head(rows, type, false);
  for (size_t t = 0; t < rows.size(); ++t) {
    // Rows may run over several lines.
    text += "'" + rows[t].name + "'\n";
    for (size_t c = 0; c < rows[t].cells.size(); ++c) {
      text += nexus_cell(rows, t, c, match, true);
      if (c % 50 == 49) text += "\n";
    }
    text += "\n";
  }
  return text + ";\nend;\n";
}

// Blocks of `width` characters; from the second block on the taxa come in
// reverse order.
std::string interleaved_nexus(const std::vector<Row>& rows, const char* type, size_t width, bool match) {
  std::string text = nexus_head(rows, type, true);
  const size_t nchar_total = rows[0].cells.size();
  for (size_t start = 0; start < nchar_total; start += width) {
    for (size_t k = 0; k < rows.size(); ++k) {
      const size_t t = start == 0 ? k : rows.size() - 1 - k;
      text += rows[t].name + "  ";
      for (size_t c = start; c < std::min(start + width, nchar_total); ++c) text += nexus_cell(rows, t, c, match, false);
      text += "\n";
    }
    text += "\n";
  }
  return text + ";\nend;\n";
}

class NexusReader : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    dir = fresh_temp_dir("qor_nexus_", true);
  }
  void TearDown() override {
    run_without_echo("nstates 16;\nnstates gaps;\n");
    fs::remove_all(dir);
  }
  std::string path(const std::string& name) { return (dir / name).string(); }
  // Reads the text as a file and returns what was printed.
  std::string read_file(const std::string& name, const std::string& text, const std::string& before = "") {
    write_file(path(name), text);
    return run_without_echo(before + "procedure " + path(name) + ";\n");
  }
  fs::path dir;
};

TEST_F(NexusReader, MatricesReadAsTheSameMatrixInXread) {
  const std::vector<Row> dna = dna_rows();
  ASSERT_EQ(dna.size(), 15u);
  // Numbers (16 states) and proteins: a small fixture with sets and missing
  // cells.
  const std::vector<Row> numbers = {{"Alpha", {"0", "1", "2", "?", "01", "9"}},
                                    {"Beta", {"1", "1", "2", "0", "3", "8"}},
                                    {"Gamma", {"0", "0", "25", "1", "?", "9"}},
                                    {"Delta", {"1", "0", "2", "1", "1", "7"}}};
  const std::vector<Row> proteins = {{"Alpha", {"A", "R", "N", "D", "-", "W"}},
                                     {"Beta", {"A", "K", "ND", "D", "C", "W"}},
                                     {"Gamma", {"V", "R", "N", "?", "C", "Y"}},
                                     {"Delta", {"V", "K", "N", "E", "-", "Y"}}};
  struct Case {
    const char* label;
    const std::vector<Row>& rows;
    const char* nstates;
    std::string nexus;
  } cases[] = {
      {"DNA, sequential", dna, "nstates dna;", sequential_nexus(dna, "dna", false)},
      {"DNA, sequential with match symbols", dna, "nstates dna;", sequential_nexus(dna, "dna", true)},
      {"DNA, interleaved in blocks of 250", dna, "nstates dna;", interleaved_nexus(dna, "dna", 250, true)},
      {"numbers, interleaved in blocks of 4", numbers, "nstates 16;", interleaved_nexus(numbers, "standard", 4, false)},
      {"proteins, sequential", proteins, "nstates prot;", sequential_nexus(proteins, "protein", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string out = run_without_echo(xread_text(c.rows, c.nstates));
    ASSERT_TRUE(data_loaded()) << out;
    const MatrixImage expected = matrix_image();
    const int width = cell_width;
    out = read_file("m.nex", c.nexus);
    ASSERT_TRUE(data_loaded()) << out;
    EXPECT_TRUE(contains(out, "Closing NEXUS file")) << out;
    EXPECT_EQ(cell_width, width);
    EXPECT_EQ(ntax, static_cast<int>(c.rows.size()));
    EXPECT_EQ(nchar, static_cast<int>(c.rows[0].cells.size()));
    EXPECT_TRUE(matrix_image() == expected);
  }
  // The blocks of the interleaved DNA matrix number its characters.
  read_file("m.nex", interleaved_nexus(dna, "dna", 250, false));
  ASSERT_EQ(nchar, 965);
  EXPECT_EQ(block_count, 4);
  EXPECT_EQ(char_records[0].block_number, 1);
  EXPECT_EQ(char_records[249].block_number, 1);
  EXPECT_EQ(char_records[250].block_number, 2);
  EXPECT_EQ(char_records[964].block_number, 4);
}

// Tags of NEXUS trees replace the tags in effect, or, after `tread [`, are
// joined onto them (with the separator given) node by node.
TEST_F(NexusReader, TreeTagsFollowTheTagModeOfTread) {
  const std::string data = "xread 1 5 A 0 B 0 C 1 D 1 E 1;\n";
  const std::string first = "#NEXUS\nbegin trees;\ntree one = ((1,2)x,(3,(4,5)y)z);\nend;\n";
  const std::string second = "#NEXUS\nbegin trees;\ntree two = ((A,B)p,(C,(D,E)q)r);\nend;\n";
  // The node holding taxa 3 and 4 (D and E), in the tag tree.
  auto tag_of_de = [] {
    const int node = tag_tree[3];
    EXPECT_EQ(tag_tree[4], node);
    return std::string(tag_texts[node]);
  };
  auto tag_of_ab = [] { return std::string(tag_texts[tag_tree[0]]); };

  std::string out = read_file("first.nex", first, data);
  ASSERT_EQ(tree_tags_present, 1) << out;
  EXPECT_EQ(tag_of_ab(), "x");
  EXPECT_EQ(tag_of_de(), "y");
  out = read_file("second.nex", second, "tread ];\n");
  EXPECT_TRUE(contains(out, "When reading tags from parenthetical trees, don't add them to existing tags")) << out;
  EXPECT_EQ(tag_of_ab(), "p");
  EXPECT_EQ(tag_of_de(), "q");

  out = read_file("first.nex", first, "tread [/;\n");
  EXPECT_TRUE(contains(out, "When reading tags from parenthetical trees, add them to existing tags")) << out;
  EXPECT_EQ(tag_of_ab(), "p/x");
  EXPECT_EQ(tag_of_de(), "q/y");
  // A tree of another shape: its clades that the tag tree has get their
  // texts, the others only the separator.
  out = read_file("third.nex", "#NEXUS\nbegin trees;\ntree three = ((1,3)s,(2,(4,5)t)u);\nend;\n", "tread [+;\n");
  ASSERT_EQ(tree_tags_present, 1) << out;
  EXPECT_EQ(tag_of_ab(), "p/x+");
  EXPECT_EQ(tag_of_de(), "q/y+t");
}

// The "end" of a qor block goes back to NEXUS reading when another block
// follows and is an "end" of the commands otherwise, wherever the word after
// it falls against the blocks in which the file is read.
TEST_F(NexusReader, EndOfQorBlockLooksAtTheWordAfterIt) {
  const std::string head =
      "#NEXUS\nbegin data; dimensions ntax=4 nchar=2; format datatype=standard; matrix A 00 B 01 C 11 D 10; end;\n"
      "begin qor;\nend;";
  struct Case {
    const char* label;
    const char* after;
    const char* report;
  } cases[] = {
      {"a trees block", "begin trees; tree t = ((1,2),(3,4)); end;\n", "Read 1 trees (0-0) from NEXUS file"},
      {"a command", "tread (0 1 (2 3));\nend;\n", "1 trees read (trees 0-0)"},
  };
  for (const Case& c : cases)
    for (size_t at = 4088; at <= 4100; ++at) {
      SCOPED_TRACE(std::string(c.label) + " at byte " + std::to_string(at));
      std::string text = head;
      while (text.size() < at) text += text.size() % 40 ? ' ' : '\n';
      const std::string out = read_file("qor.nex", text + c.after);
      EXPECT_TRUE(contains(out, c.report)) << out;
      EXPECT_TRUE(contains(out, "Closing NEXUS file")) << out;
      EXPECT_EQ(ntrees, 1);
    }
}

// The numbers of the last row of the table that "length" prints.
std::vector<int> printed_lengths(const std::string& out) {
  std::istringstream lines(out);
  std::string line, last;
  while (std::getline(lines, line))
    if (line.find_first_of("0123456789") != std::string::npos) last = line;
  std::vector<int> numbers;
  for (size_t i = 0; i < last.size();) {
    if (last[i] >= '0' && last[i] <= '9') {
      size_t end = i;
      numbers.push_back(std::stoi(last.substr(i), &end));
      i += end;
    } else {
      ++i;
    }
  }
  return numbers;
}

// A NEXUS matrix that fails once it was read whole, as its data set is laid
// out (here the end of the matrix refuses it), over a DNA data set: the DNA
// data come back with their own cell width and type, and their trees keep
// their lengths.
TEST_F(NexusReader, FailureAfterTheMatrixKeepsTheLayoutOfTheDataBefore) {
  // (a b)(c d): 1 + 1 + 1 + 2 steps; (a c)(b d): 2 + 2 + 2 + 1.
  run_without_echo("nstates dna;\nxread 4 4 a AAGT b AAGA c CCTT d CCTA;\ntread (0 1 (2 3)) * (0 2 (1 3));\n");
  ASSERT_EQ(ntrees, 2);
  ASSERT_EQ(printed_lengths(run_without_echo("length;\n")), (std::vector<int>{0, 5, 7}));
  const int width = cell_width, states = max_states;
  const unsigned char type = data_type;
  ASSERT_EQ(type, type_dna);
  void (*finish)() = landmark_block_readers.finish_data;
  landmark_block_readers.finish_data = [] { err_abort("Refused at the end of the matrix"); };
  const std::string out = read_file("numbers.nex",
                                    "#NEXUS\nbegin data;\ndimensions ntax=4 nchar=3;\nformat symbols=\"0123456789\";\n"
                                    "matrix\na 019\nb 108\nc 117\nd 006\n;\nend;\n");
  landmark_block_readers.finish_data = finish;
  EXPECT_TRUE(contains(out, "Refused at the end of the matrix")) << out;
  ASSERT_TRUE(data_loaded());
  EXPECT_EQ(ntax, 4);
  EXPECT_EQ(nchar, 4);
  EXPECT_EQ(cell_width, width);
  EXPECT_EQ(max_states, states);
  EXPECT_EQ(data_type, type);
  EXPECT_EQ(ntrees, 2);
  EXPECT_EQ(printed_lengths(run_without_echo("length;\n")), (std::vector<int>{0, 5, 7})) << out;
}

}  // namespace
