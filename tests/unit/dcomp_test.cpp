// dcomp on a published matrix: with itself it finds nothing; with a copy
// whose taxa, characters and states are permuted and renamed it finds the
// map back (the combined data set is the original matrix); with planted
// cell differences it reports exactly those cells; the combined data set
// it writes reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/dcomp_state.h"
#include "trees/dcomp_landmarks.h"
#include "trees/dcomp_synapomorphies.h"
#include "data/landmark_tables.h"
#include "platform/platform.h"
#include "test_fixtures.h"
#include "xml_check.h"

namespace {

struct Matrix {
  std::vector<std::string> taxa;
  std::vector<std::string> rows;  // one symbol per cell
  std::vector<std::string> char_names;
  std::vector<std::vector<std::string>> state_names;
};

Matrix published_matrix() {
  std::istringstream in(read_data_file("vinther2008.qor"));
  std::string line;
  Matrix m;
  for (int skipped = 0; std::getline(in, line);) {
    if (skipped < 3) {
      ++skipped;
      continue;
    }
    if (line == ";") break;
    std::istringstream words(line);
    std::string name, cells;
    if (words >> name >> cells) m.taxa.push_back(name), m.rows.push_back(cells);
  }
  // Distinct names far from each other: characters "k<c>" spelt as letters,
  // states named after the character.
  const size_t nchar = m.rows[0].size();
  uint32_t x = 12345;
  auto letter = [&] {
    x = x * 1103515245 + 12345;
    return static_cast<char>('a' + (x >> 16) % 26);
  };
  for (size_t c = 0; c < nchar; ++c) {
    std::string name;
    for (int i = 0; i < 9; ++i) name += letter();
    m.char_names.push_back(name);
    int highest = 0;
    for (const std::string& row : m.rows)
      if (row[c] >= '0' && row[c] <= '9') highest = std::max(highest, row[c] - '0');
    std::vector<std::string> states;
    for (int s = 0; s <= highest; ++s) states.push_back(name.substr(0, 4) + "_state" + std::to_string(s));
    m.state_names.push_back(states);
  }
  return m;
}

std::string matrix_text(const Matrix& m) {
  std::ostringstream text;
  text << "xread\n'copy'\n" << m.rows[0].size() << ' ' << m.rows.size() << '\n';
  for (size_t t = 0; t < m.rows.size(); ++t) text << m.taxa[t] << ' ' << m.rows[t] << '\n';
  text << ";\ncnames\n";
  for (size_t c = 0; c < m.char_names.size(); ++c) {
    text << '{' << c << ' ' << m.char_names[c];
    for (const std::string& s : m.state_names[c]) text << ' ' << s;
    text << ";\n";
  }
  text << ";\nproc/;\n";
  return text.str();
}

// The cells of the loaded data set as symbols (missing as "?").
std::string loaded_row(int t) {
  std::string row;
  for (int c = 0; c < nchar; ++c) {
    const uint32_t cell = get_cell(t, c);
    row += cell_is_missing(cell) ? '?' : static_cast<char>('0' + std::countr_zero(cell));
  }
  return row;
}

std::string missing_as_question(std::string row) {
  std::replace(row.begin(), row.end(), '-', '?');
  return row;
}

// One letter in the middle of a name changed.
std::string renamed(std::string name) {
  name[3] = name[3] == 'z' ? 'y' : 'z';
  return name;
}

class DcompTest : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    clear_box_record();
    dir = fresh_temp_dir("qor_dcomp", true);
    original = published_matrix();
    ASSERT_EQ(original.taxa.size(), 23u);
    a = file("newer.qor", matrix_text(original));
  }
  // dcomp leaves the name length raised for good; later tests read data
  // with the length the program starts with.
  void TearDown() override {
    discard_data();
    name_length = 32;
  }
  std::string file(const std::string& name, const std::string& text) {
    write_file(dir / name, text);
    return (dir / name).string();
  }
  std::string dcomp(const std::string& options, const std::string& second) {
    return run_without_echo("dcomp " + options + " " + (dir / "out.qor").string() + " " + a + " " + second + ";\n");
  }
  std::filesystem::path dir;
  Matrix original;
  std::string a;
};

TEST_F(DcompTest, AMatrixComparedWithItselfHasNoDifferences) {
  const std::string out = dcomp("", a);
  ASSERT_TRUE(data_loaded()) << out;
  EXPECT_TRUE(contains(out, "No differences between the two matrices!")) << out;
  EXPECT_TRUE(contains(out, "Final combined matrix contains 57 characters, 23 taxa")) << out;
  const DcompCounters& k = dcomp_counts;
  EXPECT_EQ(k.taxa_shared, 23);
  EXPECT_EQ(k.chars_shared, 57);
  EXPECT_EQ(k.taxa + k.chars + k.missing + k.data + k.states + k.weights + k.add + k.scoradd + k.scordel, 0);
  EXPECT_TRUE(shown_boxes().empty());
  for (int t = 0; t < ntax; ++t) {
    EXPECT_EQ(taxon_names[t], original.taxa[static_cast<size_t>(t)]);
    EXPECT_EQ(loaded_row(t), missing_as_question(original.rows[static_cast<size_t>(t)])) << t;
  }
  EXPECT_STREQ(char_names[5], original.char_names[5].c_str());
  // The expression function reads the counts.
  const std::string values = run_without_echo(
      "macro=;\nvar: shared unmatched;\nset shared dcomp[taxa=] ;\nset unmatched dcomp[ chars ] ;\nquote 'shared' "
      "'unmatched';\nmacro-;\n");
  EXPECT_TRUE(contains(values, "23 0")) << values;
}

// The copy's taxa (but the first) and characters are permuted, its taxa
// renamed with one letter changed, its characters in capitals, and the states
// of every character numbered in reverse.
TEST_F(DcompTest, APermutedRenamedCopyIsMatchedBackByItsMap) {
  const size_t ntaxa = original.taxa.size(), nchars = original.char_names.size();
  std::vector<size_t> taxon_order(ntaxa), char_order(nchars);
  for (size_t i = 0; i < ntaxa; ++i) taxon_order[i] = i == 0 ? 0 : 1 + (i * 7) % (ntaxa - 1);
  for (size_t c = 0; c < nchars; ++c) char_order[c] = (c * 11 + 3) % nchars;
  ASSERT_EQ(std::set<size_t>(taxon_order.begin(), taxon_order.end()).size(), ntaxa);
  ASSERT_EQ(std::set<size_t>(char_order.begin(), char_order.end()).size(), nchars);
  Matrix copy;
  for (size_t i = 0; i < ntaxa; ++i) {
    const size_t t = taxon_order[i];
    copy.taxa.push_back(i == 0 ? original.taxa[t] : renamed(original.taxa[t]));
    std::string row;
    for (size_t p = 0; p < nchars; ++p) {
      const size_t c = char_order[p];
      const char cell = original.rows[t][c];
      const int top = static_cast<int>(original.state_names[c].size()) - 1;
      row += cell >= '0' && cell <= '9' ? static_cast<char>('0' + top - (cell - '0')) : cell;
    }
    copy.rows.push_back(row);
  }
  for (size_t p = 0; p < nchars; ++p) {
    const size_t c = char_order[p];
    std::string name = original.char_names[c];
    for (char& ch : name) ch = static_cast<char>(std::toupper(ch));
    copy.char_names.push_back(name);
    copy.state_names.emplace_back(original.state_names[c].rbegin(), original.state_names[c].rend());
  }
  const std::string out = dcomp("", file("older.qor", matrix_text(copy)));
  ASSERT_TRUE(data_loaded()) << out;
  const DcompCounters& k = dcomp_counts;
  EXPECT_EQ(k.taxa, 0) << out;
  EXPECT_EQ(k.chars, 0) << out;
  EXPECT_EQ(k.data + k.missing + k.states, 0) << out;
  // The preset answer accepts the similar names without a question; each
  // pair is printed.
  EXPECT_TRUE(shown_boxes().empty());
  for (size_t i = 1; i < ntaxa; ++i) {
    const std::string& name = original.taxa[taxon_order[i]];
    EXPECT_TRUE(contains(out, name + "  =  " + renamed(name))) << name;
  }
  ASSERT_EQ(ntax, 23);
  ASSERT_EQ(nchar, 57);
  for (int t = 0; t < ntax; ++t)
    EXPECT_EQ(loaded_row(t), missing_as_question(original.rows[static_cast<size_t>(t)])) << t;
  // The state names follow the first file's numbering.
  EXPECT_STREQ(state_names[0][0], original.state_names[0][0].c_str());
}

struct PlantedCell {
  size_t taxon, character;
};

std::set<std::pair<int, int>> reported_cells(const std::string& out, const Matrix& m) {
  std::set<std::pair<int, int>> cells;
  std::istringstream in(out);
  std::string line;
  int character = -1;
  while (std::getline(in, line)) {
    if (line.rfind("  Char. ", 0) == 0) {
      const std::string name = line.substr(8, line.find(',') - 8);
      character = static_cast<int>(std::find(m.char_names.begin(), m.char_names.end(), name) - m.char_names.begin());
    } else if (line.rfind("     Taxon ", 0) == 0) {
      cells.insert({std::stoi(line.substr(11)), character});
    }
  }
  return cells;
}

TEST_F(DcompTest, PlantedCellDifferencesAreReportedExactly) {
  Matrix copy = original;
  const PlantedCell planted[] = {{3, 0}, {3, 7}, {10, 20}, {22, 16}, {15, 33}};
  std::set<std::pair<int, int>> expected;
  for (const PlantedCell& p : planted) {
    char& cell = copy.rows[p.taxon][p.character];
    ASSERT_TRUE(cell == '0' || cell == '1') << p.taxon << " " << p.character;
    cell = cell == '0' ? '1' : '0';
    expected.insert({static_cast<int>(p.taxon), static_cast<int>(p.character)});
  }
  // A cell the older file lacks: shown, kept, counted as resolved.
  char& resolved = copy.rows[5][2];
  ASSERT_NE(resolved, '?');
  resolved = '?';
  const std::string second = file("older.qor", matrix_text(copy));

  std::string out = dcomp("", second);
  ASSERT_TRUE(data_loaded()) << out;
  expected.insert({5, 2});
  EXPECT_EQ(reported_cells(out, original), expected) << out;
  EXPECT_EQ(dcomp_counts.data, 5);
  EXPECT_EQ(dcomp_counts.missing, 1);
  EXPECT_EQ(dcomp_counts.missing_plus, 1);
  for (int t = 0; t < ntax; ++t)
    EXPECT_EQ(loaded_row(t), missing_as_question(original.rows[static_cast<size_t>(t)])) << t;

  // Answering n for different cells takes the older file's states.
  out = dcomp("(dn)", second);
  ASSERT_TRUE(data_loaded()) << out;
  for (const PlantedCell& p : planted)
    EXPECT_EQ(loaded_row(static_cast<int>(p.taxon))[p.character], copy.rows[p.taxon][p.character]);

  // Both: the union of the two state sets.
  out = dcomp("(db)", second);
  ASSERT_TRUE(data_loaded()) << out;
  EXPECT_EQ(get_cell(3, 0), 3u);
}

// The combined data set is a command file of its own: read again, it gives
// the same data set, with the unique characters of each file in groups.
TEST_F(DcompTest, TheCombinedDataSetReadsBack) {
  Matrix copy = original;
  copy.taxa.push_back("Extra_taxon");
  copy.rows.push_back(original.rows[1]);
  copy.char_names[4] = "renamed_far_away";
  const std::string out = dcomp("", file("older.qor", matrix_text(copy)));
  ASSERT_TRUE(data_loaded()) << out;
  EXPECT_EQ(ntax, 24);
  EXPECT_EQ(nchar, 58);
  EXPECT_EQ(dcomp_counts.taxa_deleted, 1);
  EXPECT_EQ(dcomp_counts.chars_added, 1);
  EXPECT_EQ(dcomp_counts.chars_deleted, 1);
  EXPECT_TRUE(contains(out, "Extra_taxon (23 -> 23)")) << out;
  std::vector<std::string> rows;
  for (int t = 0; t < ntax; ++t) rows.push_back(loaded_row(t));
  const std::string again = run_without_echo("p " + (dir / "out.qor").string() + ";\n");
  ASSERT_TRUE(data_loaded()) << again;
  ASSERT_EQ(ntax, 24);
  for (int t = 0; t < ntax; ++t) EXPECT_EQ(loaded_row(t), rows[static_cast<size_t>(t)]);
  EXPECT_EQ(char_groups[4] & 1u, 1u);
  EXPECT_EQ(char_groups[57] & 2u, 2u);
}

// Answers to the questions come from the message box; a store file keeps
// them and repeats them as the responses of a later run.
TEST_F(DcompTest, StoredDecisionsAreRepeated) {
  Matrix copy = original;
  for (size_t t = 1; t < copy.taxa.size(); ++t) copy.taxa[t] = renamed(copy.taxa[t]);
  const std::string second = file("older.qor", matrix_text(copy));
  const std::string store = (dir / "store.dat").string();
  // The first renamed taxon is refused, the others accepted.
  queue_box_answer(BoxAnswer::no);
  std::string out = dcomp("(t?>" + store + ")", second);
  ASSERT_TRUE(data_loaded()) << out;
  EXPECT_EQ(dcomp_counts.taxa, 2) << out;
  EXPECT_EQ(file_bytes(store).substr(file_bytes(store).find('@') + 1), "n" + std::string(21, 'y'));
  clear_box_record();
  queue_box_answer(BoxAnswer::yes);  // not used: the responses decide
  out = dcomp("(t?<" + store + ")", second);
  ASSERT_TRUE(data_loaded()) << out;
  EXPECT_EQ(dcomp_counts.taxa, 2) << out;
  EXPECT_EQ(dcomp_counts.taxa_shared, 22);
  // Responses made with other options are refused before any question.
  out = dcomp("(t?d?<" + store + ")", second);
  EXPECT_TRUE(contains(out, "created with a different option for\ndifferent observed entries")) << out;
}

// The image of differences is well-formed XML whatever the names hold, and
// shows a cell that differs between the files in both colours.
TEST_F(DcompTest, TheImageOfDifferencesIsWellFormed) {
  Matrix small;
  small.taxa = {"A<b", "Tom&Jerry", "C\"d", "Dee"};
  small.rows = {"01", "10", "11", "00"};
  small.char_names = {"size>x", "hue"};
  small.state_names = {{"small<", "big&"}, {"red", "blue"}};
  a = file("newer.qor", matrix_text(small));
  Matrix older = small;
  older.rows[1] = "[01]0";
  const std::string out = dcomp("", file("older.qor", matrix_text(older)));
  ASSERT_TRUE(data_loaded()) << out;
  const std::string svg = file_bytes(dir / "matrix_differences.svg");
  EXPECT_EQ(xml_problem(svg), "");
  EXPECT_TRUE(contains(svg, "size_greater_than_x 0 small_smaller_than_, 1 big_n_")) << svg;
  EXPECT_TRUE(contains(svg, ">1<tspan style=\"stroke:rgb(0,0,255)\">01</tspan>")) << svg;
  EXPECT_TRUE(contains(svg, ">Tom_n_Jerry</text>")) << svg;
}

// Blanks and quotes in file names reach no command: the names typed with
// "^" are opened with blanks, the title of the combined matrix holds "_" for
// the quote, and the combined file (its name with a blank and a quote) is
// read back.
TEST_F(DcompTest, OddFileNamesStayNames) {
  const std::string odd = file("it's new.qor", matrix_text(original));
  auto carets = [](std::string name) {
    for (char& c : name)
      if (c == ' ') c = '^';
    return name;
  };
  const std::string out_name = (dir / "out put's.qor").string();
  const std::string out = run_without_echo("dcomp " + carets(out_name) + " " + carets(odd) + " " + a + ";\n");
  ASSERT_TRUE(data_loaded()) << out;
  EXPECT_TRUE(contains(out, "Combining datasets it's new and newer into out put's")) << out;
  EXPECT_EQ(ntax, 23);
  const std::string combined = file_bytes(out_name);
  EXPECT_TRUE(contains(combined, "it_s new.qor")) << combined;
  EXPECT_FALSE(contains(combined, "it's")) << combined;
}

// An output file that is one of the inputs is refused before anything is
// written, so the input stays whole.
TEST_F(DcompTest, AnInputIsNeverTheOutput) {
  const std::string before = file_bytes(a);
  const std::string out = run_without_echo("dcomp " + a + " " + a + " " + a + ";\n");
  EXPECT_TRUE(contains(out, "is also an input file")) << out;
  EXPECT_EQ(file_bytes(a), before);
}

TEST(DcompNames, CommandWordsKeepNamesOneWord) {
  init_interpreter();
  EXPECT_EQ(dcomp_command_word("my file.qor"), "my^file.qor");
  EXPECT_THROW(dcomp_command_word("x;quit"), CommandAbort);
  EXPECT_EQ(short_file_name("dir/sub\\set1.dat"), "set1");
  EXPECT_EQ(short_file_name("a.tn"), "a.tn");
  EXPECT_EQ(short_file_name("matrix.data"), "matrix.data");
  EXPECT_EQ(file_directory("out/images/x.qor"), "out/images/");
  EXPECT_EQ(file_directory("x.qor"), "");
}

}  // namespace

// The support comparison on a planted example worked out by hand. Tree
// (T0 (T1 (T2 (T3 T4)))); the newer file holds pairchar 00011, triplechar
// 00111 and solo 00011, the older pairchar 00001 and triplechar 00111.
// Supports of (T3 T4) and (T2 T3 T4): newer alone 2 and 1, older alone 0
// and 1. pairchar in its newer version among the older characters gives
// (T3 T4) 1 (change +1), in its older version among the newer ones 1
// (change 2 - 1 = +1); solo likewise +1 and +1; (T2 T3 T4) never changes.
TEST_F(DcompTest, BremerChangesOfPlantedCharacters) {
  const std::string tree = "tread (T0 (T1 (T2 (T3 T4))));\nproc/;\n";
  a = file("newer.qor",
           "xread\n3 5\nT0 000\nT1 000\nT2 010\nT3 111\nT4 111\n;\ncnames {0 pairchar no yes; {1 triplechar no yes; "
           "{2 solo<x no yes;;\n" + tree);
  const std::string b = file("older.qor",
                             "xread\n2 5\nT0 00\nT1 00\nT2 01\nT3 01\nT4 11\n;\ncnames {0 pairchar no yes; "
                             "{1 triplechar no yes;;\n" + tree);
  std::filesystem::remove(dir / "bremer_differences.svg");
  const std::string out = dcomp("&1 |", b);
  ASSERT_TRUE(data_loaded()) << out;
  EXPECT_TRUE(contains(out, "Comparing bremer supports (suboptimal 3x1)")) << out;
  EXPECT_TRUE(contains(out, "Ch0                                pairchar(first)   --   +0   +1 \n"
                            "Ch0                                pairchar(last)    --   +0   +1 \n")) << out;
  EXPECT_TRUE(contains(out, "Ch2                                  solo<x(first)   --   +0   +1 \n"
                            "Ch2                                  solo<x(last)    --   +0   +1 ")) << out;
  EXPECT_TRUE(contains(out, "0=0:pairchar/+1,+1")) << out;
  EXPECT_TRUE(contains(out, "<2:solo<x/+1,+1")) << out;
  EXPECT_TRUE(contains(out, "    bremer_differences.svg\n")) << out;
  // The image goes to the output file's folder and is well-formed.
  const std::string svg = file_bytes(dir / "bremer_differences.svg");
  EXPECT_EQ(xml_problem(svg), "") << svg;
  EXPECT_TRUE(contains(svg, "solo&lt;x/+1,+1")) << svg;
  // Without "&" the table only: no tag tree, no image.
  std::filesystem::remove(dir / "bremer_differences.svg");
  const std::string table_only = dcomp("|", b);
  EXPECT_TRUE(contains(table_only, "Ch0  ")) << table_only;
  EXPECT_FALSE(contains(table_only, "Bremer Support Differences")) << table_only;
  EXPECT_FALSE(std::filesystem::exists(dir / "bremer_differences.svg"));
  // A threshold above every change tags nothing; without "|" there is no table.
  const std::string high = dcomp("&5", b);
  EXPECT_FALSE(contains(high, "pairchar/")) << high;
  EXPECT_FALSE(contains(high, "Table with Changes")) << high;
}

// The warning on tree lengths, worked out by hand. Matrix Alpha 01[01],
// Beta 1?0, Gamma 110, Delta 001 (third character additive): the tree
// (Alpha (Beta (Gamma Delta))) costs 2 + 1 + 1 = 4 steps, the tree
// (Alpha (Delta (Beta Gamma))) 1 + 1 + 1 = 3. Both files with the first
// tree are equally long: no warning. With the second tree in the other file,
// this file's own trees are longer than those of the other: the warning.
TEST_F(DcompTest, TreesWarnedAboutOnlyWhenLonger) {
  const std::string matrix =
      "xread\n3 4\nAlpha 01[01]\nBeta 1?0\nGamma 110\nDelta 001\n;\nccode + 2;\n"
      "cnames {0 size small large; {1 colour red blue; {2 legs two four;;\n";
  a = file("newer.qor", matrix + "tread (0 (1 (2 3)));\nproc/;\n");
  const std::string same = file("same.qor", matrix + "tread (0 (1 (2 3)));\nproc/;\n");
  const std::string shorter = file("shorter.qor", matrix + "tread (0 (3 (1 2)));\nproc/;\n");
  const std::string warning = "the trees provided for one of the matrices are\nlonger than the trees for the other";
  // Warnings as dialogs: each one shown is a box asking to continue.
  auto warned = [&](const std::string& text) {
    for (const MessageBoxRecord& box : shown_boxes())
      if (contains(box.text, text)) return true;
    return false;
  };
  run_without_echo("warn=;\n");
  clear_box_record();
  const std::string out = dcomp("", same);
  ASSERT_TRUE(data_loaded()) << out;
  EXPECT_TRUE(contains(out, "No differences between the two matrices!")) << out;
  EXPECT_FALSE(warned(warning));
  EXPECT_FALSE(warned("different lengths for its own matrix"));
  clear_box_record();
  dcomp("", shorter);
  EXPECT_TRUE(warned(warning));
  run_without_echo("warn-;\n");
}

// The cell trials combine candidates smallest combinations first, in
// lexicographic order, and stop after the size at which one succeeded;
// with 20 or more candidates only the first 12 are combined.
TEST(DcompTrials, CombinationsComeSmallestFirstAndStopAfterTheSizeOfAHit) {
  std::vector<std::vector<int>> seen;
  for_each_combination(3, [&](const std::vector<int>& c) {
    seen.push_back(c);
    return false;
  });
  const std::vector<std::vector<int>> all = {{0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
  EXPECT_EQ(seen, all);
  seen.clear();
  // A hit at {1, 2} ends the trial once the pairs are done.
  for_each_combination(4, [&](const std::vector<int>& c) {
    seen.push_back(c);
    return c == std::vector<int>{1, 2};
  });
  EXPECT_EQ(seen.size(), 4u + 6u);
  EXPECT_EQ(seen.back(), (std::vector<int>{2, 3}));
  long long count = 0;
  int highest = 0;
  for_each_combination(25, [&](const std::vector<int>& c) {
    ++count;
    highest = std::max(highest, c.back());
    return false;
  });
  EXPECT_EQ(count, 4095);
  EXPECT_EQ(highest, 11);
  count = 0;
  for_each_combination(19, [&](const std::vector<int>&) { return ++count, false; });
  EXPECT_EQ(count, (1 << 19) - 1);
}

// A cell given to the other version of a character goes through the state
// map; a state the other version lacks always gets the same new number.
TEST(DcompTrials, CellsCrossTheStateMap) {
  CombinedChar first;
  first.state_map = {{0, 1}, {1, 0}, {2, -1}, {-1, 2}, {-1, 3}};
  EXPECT_EQ(dcomp_cell_in_other(first, 0b0001, true), 0b0010u);     // second's 0 is first's 1
  EXPECT_EQ(dcomp_cell_in_other(first, 0b0100, true), 0b1000u);     // second's 2: first lacks it, new 3
  EXPECT_EQ(dcomp_cell_in_other(first, 0b1000, true), 0b10000u);    // second's 3: new 4
  EXPECT_EQ(dcomp_cell_in_other(first, 0b1101, true), 0b11010u);
  EXPECT_EQ(dcomp_cell_in_other(first, 0b0100, false), 0b10000u);   // first's 2: second lacks it, new 4
  EXPECT_EQ(dcomp_cell_in_other(first, 0b0011, false), 0b0011u);    // 0 and 1 swap
  CombinedChar same;
  EXPECT_EQ(dcomp_cell_in_other(same, 0b101, true), 0b101u);
}

TEST(DcompTrials, CombinationCountsPrintHundredsOfMillionsFirst) {
  EXPECT_EQ(combination_count_text(0), "0");
  EXPECT_EQ(combination_count_text(99999999), "99999999");
  EXPECT_EQ(combination_count_text(100000000), "100000000");
  EXPECT_EQ(combination_count_text(300000042), "300000042");
  EXPECT_EQ(combination_count_text(1234567890), "1234567890");
}

// Two trees that disagree and a character whose versions differ in two
// cells: each file's tag tree carries the synapomorphies of its own groups
// (written into images named after both files, blanks and quotes in the
// names included), and the two cells critical for the disagreement get
// ellipses in the image of differences.
TEST_F(DcompTest, TagTreesAndCriticalCellsOfDisagreeingTrees) {
  auto text = [](const std::string& zrow, const std::string& tree) {
    std::string rows[5] = {"T0 00", "T1 0", "T2 1", "T3 11", "T4 11"};
    rows[1] += zrow[1];
    rows[2] += zrow[2];
    rows[0] = "T0 0" + std::string(1, zrow[0]);
    rows[3] = "T3 1" + std::string(1, zrow[3]);
    rows[4] = "T4 1" + std::string(1, zrow[4]);
    std::string t = "xread\n2 5\n";
    for (const std::string& r : rows) t += r + "\n";
    return t + ";\ncnames {0 xchar no yes; {1 z&<char no yes;;\ntread " + tree + ";\nproc/;\n";
  };
  // xchar: 0 0 1 1 1 in both; z&<char: A 0 0 1 1 1 (the group T2-T4 of A),
  // B 0 1 0 1 1 (the group T1 T3 T4 of B).
  a = file("new one.qor", text("00111", "(T0 (T1 (T2 (T3 T4))))"));
  const std::string b = file("old'one.qor", text("01011", "(T0 (T2 (T1 (T3 T4))))"));
  auto carets = [](std::string name) {
    for (char& c : name)
      if (c == ' ') c = '^';
    return name;
  };
  const std::string out =
      run_without_echo("dcomp " + (dir / "out.qor").string() + " " + carets(a) + " " + b + ";\n");
  ASSERT_TRUE(data_loaded()) << out;
  EXPECT_TRUE(contains(out, "0=0:xchar\\<1:zn-char")) << out;
  EXPECT_TRUE(contains(out, ">1:zn-char")) << out;
  EXPECT_TRUE(contains(out, "        2 differences critical for tree differences\n"
                            "        (evaluated by trying 4 combinations of 1-1 cells)\n"))
      << out;
  EXPECT_TRUE(contains(out, "    new one-not-old'one.svg (synapomorphies for groups exclusive of trees in new one)\n"))
      << out;
  const std::string first = file_bytes(dir / "new one-not-old'one.svg");
  const std::string second = file_bytes(dir / "old'one-not-new one.svg");
  EXPECT_EQ(xml_problem(first), "");
  EXPECT_EQ(xml_problem(second), "");
  EXPECT_TRUE(contains(first, "style=\"stroke:rgb(255,0,0)\" stroke-width=\"1\">1:zn-char</text>")) << first;
  EXPECT_TRUE(contains(second, "style=\"stroke:rgb(0,0,255)\" stroke-width=\"1\">1:zn-char</text>")) << second;
  const std::string svg = file_bytes(dir / "matrix_differences.svg");
  // Column 1 at 12 x 12 + 25 + 24; rows T1 and T2 at 236 + 16 r, less 4.
  for (const char* cy : {"248", "264"}) {
    EXPECT_TRUE(contains(svg, std::string("<ellipse cx=\"193\" cy=\"") + cy +
                                  "\" rx=\"12\" ry=\"8\" fill=\"none\" style=\"stroke:rgb(255,0,0)\""))
        << svg;
    EXPECT_TRUE(contains(svg, std::string("<ellipse cx=\"193\" cy=\"") + cy +
                                  "\" rx=\"10\" ry=\"6\" fill=\"none\" style=\"stroke:rgb(0,0,255)\" "
                                  "stroke-dasharray=\"2,1\""))
        << svg;
  }
  // No other cell is critical.
  int ellipses = 0;
  for (size_t at = svg.find("<ellipse"); at != std::string::npos; at = svg.find("<ellipse", at + 1)) ++ellipses;
  EXPECT_EQ(ellipses, 4) << svg;
}

// A clade whose terminals share a state of the synapomorphy is tried as one
// candidate. zchar of a (0 0 0 0 0 1 1 1) is the synapomorphy of T5-T7, a
// group only a's tree has; b's zchar (0 0 1 1 1 1 1 1) differs in T2, T3
// and T4, the clade beside T5-T7 on a's tree, whose terminals all have 0 in
// a. Walking up from T5-T7, the parent (a 0, b 1) offers that clade as one
// candidate and the next ancestor (0 in both) ends the walk: 1 combination,
// a hit, all three cells critical. Taken one taxon at a time the trial
// costs 6 (three singles, then the pairs that hit). b's own group trial and
// the length trial on a's tree try 1 combination each.
TEST_F(DcompTest, AClumpOfDifferingTerminalsIsOneCandidate) {
  auto text = [](const char* zcol, const std::string& tree) {
    std::string t = "xread\n2 8\n";
    for (int i = 0; i < 8; ++i) {
      t += 'T';
      t += std::to_string(i);
      t += ' ';
      t += i < 2 ? '0' : '1';
      t += zcol[i];
      t += "\n";
    }
    return t + ";\ncnames {0 xchar no yes; {1 zchar no yes;;\ntread " + tree + ";\nproc/;\n";
  };
  a = file("a.qor", text("00000111", "(T0 (T1 ((T2 (T3 T4)) (T5 (T6 T7)))))"));
  const std::string b = file("b.qor", text("00111111", "(T0 (T1 (T5 ((T2 (T3 T4)) (T6 T7)))))"));
  const std::string out = run_without_echo("dcomp " + (dir / "out.qor").string() + " " + a + " " + b + ";\n");
  ASSERT_TRUE(data_loaded()) << out;
  EXPECT_TRUE(contains(out, "        3 differences critical for tree differences\n"
                            "        (evaluated by trying 3 combinations of 1-1 cells)\n"))
      << out;
}

// Configurations: equal point by point, equal once moved and turned, or
// different whatever the motion; the motion found carries a turned and
// moved copy back onto the original, in two and in three dimensions.
TEST(DcompLandmarks, ConfigurationsEqualAfterAlignmentAreTold) {
  auto moved = [](const std::vector<LandmarkPoint>& a, double angle, double dx, double dy, double dz, bool tilt) {
    std::vector<LandmarkPoint> b = a;
    for (LandmarkPoint& p : b) {
      const double x = std::cos(angle) * p.x - std::sin(angle) * p.y, y = std::sin(angle) * p.x + std::cos(angle) * p.y;
      p.x = x, p.y = y;
      if (tilt) {  // and about the x axis
        const double y2 = std::cos(0.7) * p.y - std::sin(0.7) * p.z, z2 = std::sin(0.7) * p.y + std::cos(0.7) * p.z;
        p.y = y2, p.z = z2;
      }
      p.x += dx, p.y += dy, p.z += dz;
    }
    return b;
  };
  const std::vector<LandmarkPoint> flat = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 3, 0}};
  EXPECT_EQ(compare_configurations(flat, flat, 2), 0);
  std::vector<LandmarkPoint> aligned;
  EXPECT_EQ(compare_configurations(flat, moved(flat, 2.0, 5, -3, 0, false), 2, &aligned), 2);
  for (size_t p = 0; p < flat.size(); ++p) {
    EXPECT_NEAR(aligned[p].x, flat[p].x, 1e-9);
    EXPECT_NEAR(aligned[p].y, flat[p].y, 1e-9);
  }
  // Twice the size is a difference while the realignment keeps sizes.
  std::vector<LandmarkPoint> big = flat;
  for (LandmarkPoint& p : big) p.x *= 2, p.y *= 2;
  EXPECT_EQ(compare_configurations(flat, big, 2), 1);
  const std::vector<LandmarkPoint> solid = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 3}};
  EXPECT_EQ(compare_configurations(solid, moved(solid, 1.1, 1, 2, 3, true), 3, &aligned), 2);
  for (size_t p = 0; p < solid.size(); ++p) {
    EXPECT_NEAR(aligned[p].x, solid[p].x, 1e-9);
    EXPECT_NEAR(aligned[p].y, solid[p].y, 1e-9);
    EXPECT_NEAR(aligned[p].z, solid[p].z, 1e-9);
  }
  // A missing point of one configuration takes no part in the alignment.
  std::vector<LandmarkPoint> gap = moved(flat, -0.5, 1, 1, 0, false);
  gap[3] = missing_point;
  std::vector<LandmarkPoint> part = flat;
  part[3] = missing_point;
  EXPECT_EQ(compare_configurations(part, gap, 2), 2);
}

// The second file's configurations: one the first file lacks is taken,
// one that only turning tells apart is no difference to decide, and one
// that stays different is kept or replaced (aligned) as answered. The
// image shows the four outcomes, and the combined data set reads back.
TEST_F(DcompTest, LandmarkConfigurationsAreComparedAfterAlignment) {
  auto text = [](const std::string& t1, const std::string& t2, const std::string& t3) {
    return "xread\n2 4\n&[num]\nT0 0\nT1 1\nT2 1\nT3 0\n&[landmark 2D]\nT0 0,0 1,0 0,1\nT1 " + t1 + "\nT2 " + t2 +
           "\nT3 " + t3 + "\n;\ncnames {0 size small large; {1 shape;;\nproc/;\n";
  };
  a = file("new.qor", text("0,0 2,0 0,2", "1,1 2,1 1,2", "? ? ?"));
  const std::string b = file("old.qor", text("0,0 0,2 -2,0", "1,1 3,1 1,2", "5,5 6,5 5,6"));
  std::string out = dcomp("", b);
  ASSERT_TRUE(data_loaded()) << out;
  EXPECT_EQ(config_count, 1);
  EXPECT_TRUE(contains(out, "    2 different landmark configurations (1 solvable by realigning)\n"
                            "    1 missing landmark configs. in new replaced by config. in old\n"))
      << out;
  EXPECT_TRUE(contains(out, "    Left as in new\n")) << out;
  // T3 is the second file's.
  EXPECT_DOUBLE_EQ(config_points[3][0].points[0].x, 5.0);
  EXPECT_DOUBLE_EQ(config_points[2][0].points[1].x, 2.0);
  const std::string svg = file_bytes(dir / "matrix_differences.svg");
  EXPECT_EQ(xml_problem(svg), "");
  // Rows T0-T3 at 252 + 16 r (a row of landmark codes above), column 1 at 193.
  for (auto [y, colour] : std::vector<std::pair<int, const char*>>{
           {244, "0,0,0"}, {260, "80,80,80"}, {276, "180,0,180"}, {292, "0,0,255"}}) {
    const std::string rect = "<rect x=\"189\" y=\"" + std::to_string(y) + "\" width=\"10\" height=\"8\" stroke=\"rgb(" +
                             colour + ")\" style=\"fill:rgb(" + colour + ")\"";
    EXPECT_TRUE(contains(svg, rect)) << rect << "\n" << svg;
  }
  out = dcomp("(ln)", b);
  ASSERT_TRUE(data_loaded()) << out;
  EXPECT_TRUE(contains(out, "    Left as in old\n")) << out;
  // T2 now holds the second file's shape moved onto the first's: the same
  // distances between its points, the first's centre.
  const LandmarkPoint* p = config_points[2][0].points;
  auto dist = [](const LandmarkPoint& u, const LandmarkPoint& v) { return std::hypot(u.x - v.x, u.y - v.y); };
  EXPECT_NEAR(dist(p[0], p[1]), 2.0, 1e-6);
  EXPECT_NEAR(dist(p[0], p[2]), 1.0, 1e-6);
  EXPECT_NEAR(dist(p[1], p[2]), std::sqrt(5.0), 1e-6);
  EXPECT_NEAR((p[0].x + p[1].x + p[2].x) / 3, 4.0 / 3, 1e-6);
  EXPECT_NEAR((p[0].y + p[1].y + p[2].y) / 3, 4.0 / 3, 1e-6);
}
