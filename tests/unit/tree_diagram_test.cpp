// Text tree diagrams drawn exactly as the examples of the drawing rules:
// wide and narrow forms, labels that indent their clades, polytomies, a
// start node inside the tree, zooms, and the drawing modes.
#include "interp/tree_diagram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/tree_report_settings.h"
#include "data/tree_tag_store.h"
#include "interp/command_hooks.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/command_loop.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "interp/tree_report_settings.h"
#include "data/tree_buffer.h"
#include "trees/tree_tags.h"

namespace {

// The expected diagram written with the UTF-8 box characters, turned into the
// code-page-437 bytes that the program prints.
std::string cp437(const std::string& utf8) {
  // Each box character is three bytes in UTF-8 and one byte in the output, so "├──┤" shrinks from
  // twelve bytes to four and the columns of an expected diagram match the printed ones.
  static const struct {
    const char* utf8;
    char byte;
  } boxes[] = {{"│", '\xb3'}, {"┤", '\xb4'}, {"└", '\xc0'}, {"┴", '\xc1'},
               {"├", '\xc3'}, {"─", '\xc4'}, {"┼", '\xc5'}, {"┌", '\xda'}};
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    bool done = false;
    for (const auto& b : boxes) {
      size_t n = std::strlen(b.utf8);
      // Near the end of the text compare sees only the bytes that remain, so a short tail never
      // matches and is not overrun.
      if (utf8.compare(i, n, b.utf8) == 0) {
        out.push_back(b.byte);
        i += n;
        done = true;
        break;
      }
    }
    // A byte that starts no box character, such as a letter, space or newline, passes through
    // unchanged.
    if (!done) out.push_back(utf8[i++]);
  }
  return out;
}

// The copy has no length check: node_labels[node] must already point to storage that holds the
// text.
void set_label(int node, const char* text) { std::strcpy(node_labels[node], text); }

// Draws tree t from start with the title empty; returns what was printed.
std::string draw(int t, int start) {
  // With no title the drawing opens with just the line " "; a title would add a line of its own
  // after it.
  message_buffer[0] = 0;
  OutputCapture capture;
  print_tree_diagram(tree_buffer[t], start);
  return capture.str();
}

class Diagram : public ::testing::Test {
 protected:
  // The drawing modes are globals that print_tree_diagram takes no argument for, so every test
  // starts from the plain wide form.
  void SetUp() override {
    default_tree_settings();
    narrow_trees = 0;
    draw_symmetric = 0;
    draw_second_largest_first = 0;
    initial_zoom_label[0] = 0;
    name_output_length = 0;
  }
  // This also runs after a failed ASSERT has left a test early, so no mode, zoom or label reaches
  // the next test.
  void TearDown() override {
    narrow_trees = 0;
    draw_symmetric = 0;
    draw_second_largest_first = 0;
    initial_zoom_label[0] = 0;
    multiline_labels = 0;
    name_output_length = 0;
    clear_node_labels();
  }
  // The tree is (((A B) C) D) at index 0: terminals 0 to 3, the root at ntax = 4, then 5 = (A B)
  // and 6 = ((A B) C). A later tread adds its tree at index 1.
  void four() {
    run_commands("xread 2 4 A 01 B 10 C 11 D 00;\ntread (((0 1) 2) 3);\n");
    clear_node_labels();
  }
};

// Each level moves the branches three columns right: D's corner is in column 3, C's in 6 and B's
// in 9.
TEST_F(Diagram, WideFormat) {
  four();
  EXPECT_EQ(draw(0, ntax), cp437(" \n"
                                 "   ┌── D\n"
                                 "├──┤  ┌── C\n"
                                 "   └──┤  ┌── B\n"
                                 "      └──┴── A\n"));
}

// The narrow form spends one column per level, so the same corners fall in columns 1, 2 and 3.
TEST_F(Diagram, NarrowFormat) {
  four();
  narrow_trees = 1;
  EXPECT_EQ(draw(0, ntax), cp437(" \n"
                                 " ┌─ D\n"
                                 "├┤┌─ C\n"
                                 " └┤┌─ B\n"
                                 "  └┴─ A\n"));
}

TEST_F(Diagram, LabelsWidenTheirColumns) {
  four();
  // Canonical numbers: 5 = (A B), 6 = ((A B) C).
  set_label(5, "[12]");
  // A label sits between the dashes and the fork and pushes the fork right by its length: "[7]"
  // moves C's corner from column 6 to 9, and "[12]" then puts B's at 9 + 3 + 4 = 16.
  set_label(6, "[7]");
  EXPECT_EQ(draw(0, ntax), cp437(" \n"
                                 "   ┌── D\n"
                                 "├──┤     ┌── C\n"
                                 "   └──[7]┤      ┌── B\n"
                                 "         └──[12]┴── A\n"));
}

TEST_F(Diagram, EachLabelIndentsItsOwnCladeOnly) {
  run_commands("xread 2 6 A 01 B 10 C 11 D 00 E 01 F 10;\ntread ((4 5) ((2 3) (0 1)));\n");
  clear_node_labels();
  // Canonical numbers: 7 = (A B), 8 = ((C D) (A B)), 9 = (C D), 10 = (E F).
  set_label(10, "[4]");
  set_label(8, "[333]");
  set_label(9, "[22]");
  set_label(7, "[1]");
  // The sister clades (C D) and (A B) both start in column 11, yet fork in 18 and 17, because
  // "[22]" is one character longer than "[1]". A column shared by the whole level would line them
  // up.
  EXPECT_EQ(draw(ntrees - 1, ntax), cp437(" \n"
                                          "         ┌── F\n"
                                          "   ┌──[4]┴── E\n"
                                          "   │              ┌── D\n"
                                          "├──┤       ┌──[22]┴── C\n"
                                          "   └──[333]┤     ┌── B\n"
                                          "           └──[1]┴── A\n"));
}

// Node 6 is drawn as if it were the root, with the stem in column 0 and D left out.
TEST_F(Diagram, AStartNodeDrawsItsCladeOnly) {
  four();
  EXPECT_EQ(draw(0, 6), cp437(" \n"
                              "   ┌── C\n"
                              "├──┤  ┌── B\n"
                              "   └──┴── A\n"));
}

// D is not in this tree and gets no line. With three children the fork falls on the middle one,
// which takes the cross instead of a separate joint.
TEST_F(Diagram, ThreeTerminalChildrenAndTheTitle) {
  four();
  run_commands("tread (0 1 2);\n");
  // The title is passed in message_buffer, which draw() would empty, so this test does its own
  // capture.
  std::snprintf(message_buffer, message_buffer_size, "Tree %i:", ntrees - 1);
  OutputCapture capture;
  print_tree_diagram(tree_buffer[ntrees - 1], ntax);
  EXPECT_EQ(capture.str(), cp437(" \n"
                                 "Tree 1: \n"
                                 "   ┌── C\n"
                                 "├──┼── B\n"
                                 "   └── A\n"));
}

TEST_F(Diagram, ZoomToALabelOrATaxon) {
  four();
  set_label(6, "Crown");
  // The label is "Crown" and the request "crown": the match ignores case.
  std::strcpy(initial_zoom_label, "crown");
  EXPECT_EQ(draw(0, ntax), cp437(" \n"
                                 "        ┌── C\n"
                                 "├──Crown┤  ┌── B\n"
                                 "        └──┴── A\n"));
  // No label reads "5", so the text is taken as a number and selects node 5, (A B).
  std::strcpy(initial_zoom_label, "5");
  EXPECT_EQ(draw(0, ntax), cp437(" \n"
                                 "   ┌── B\n"
                                 "├──┴── A\n"));
  clear_node_labels();
  // A zoom that finds nothing is not an error: the notice comes before the diagram, and the whole
  // tree follows.
  std::strcpy(initial_zoom_label, "nothing");
  EXPECT_EQ(draw(0, ntax), cp437("N.B.: a zoom to branch labeled \"nothing\" requested, but no\n"
                                 "      such branch exists; showing whole tree\n"
                                 " \n"
                                 "   ┌── D\n"
                                 "├──┤  ┌── C\n"
                                 "   └──┤  ┌── B\n"
                                 "      └──┴── A\n"));
}

TEST_F(Diagram, NamesCutToTheOutputLength) {
  run_commands("xread 2 4 Alpha 01 Beta 10 Gamma 11 Delta 00;\ntread (0 1 (2 3));\n");
  clear_node_labels();
  // Two characters of each name are kept; the 0 set by SetUp prints names whole.
  name_output_length = 2;
  EXPECT_EQ(draw(ntrees - 1, ntax), cp437(" \n"
                                          "   ┌── Be\n"
                                          "   ├── Al\n"
                                          "├──┤  ┌── De\n"
                                          "   └──┴── Ga\n"));
}

TEST_F(Diagram, SecondLargestFirst) {
  run_commands("xread 2 6 A 01 B 10 C 11 D 00 E 01 F 10;\ntread (0 (1 2) (3 4 5));\n");
  clear_node_labels();
  std::string plain = draw(ntrees - 1, ntax);
  // Only the first branch is compared: the lone terminal A leads the plain drawing, while below
  // the clade (B C) comes before it and the largest clade stays last.
  EXPECT_EQ(plain.substr(0, plain.find("A\n") + 2), cp437(" \n   ┌── A\n"));
  draw_second_largest_first = 1;
  std::string moved = draw(ntrees - 1, ntax);
  EXPECT_EQ(moved, cp437(" \n"
                         "      ┌── C\n"
                         "   ┌──┴── B\n"
                         "   ├── A\n"
                         "├──┤  ┌── F\n"
                         "   └──┼── E\n"
                         "      └── D\n"));
}

// Four terminals give eight lines after the opening one, and each fork gets a line between its
// children instead of sharing a terminal's line.
TEST_F(Diagram, SymmetricDrawingTakesTwoLinesPerTerminal) {
  four();
  draw_symmetric = 1;
  std::string out = draw(0, ntax);
  EXPECT_EQ(out, cp437(" \n"
                       "\n"
                       "   ┌── D\n"
                       "   │\n"
                       "├──┤  ┌── C\n"
                       "   │  │\n"
                       "   └──┤  ┌── B\n"
                       "      └──┤\n"
                       "         └── A\n"));
}

TEST_F(Diagram, MultiLineLabels) {
  EXPECT_EQ(count_label_lines("one"), 1);
  EXPECT_EQ(count_label_lines("one\\two\\three"), 3);
  // A last line of blanks only is not counted.
  EXPECT_EQ(count_label_lines("one\\  "), 1);
  EXPECT_EQ(widest_label_line("ab\\abcd\\a"), 4);
  EXPECT_EQ(has_line_breaks("a\\b"), 1);
  EXPECT_EQ(has_line_breaks("ab"), 0);
  four();
  // The label is as wide as its widest line, 2, so "x" is filled out with a dash, and "yy" needs
  // an extra row, making five rows for four terminals.
  set_label(6, "x\\yy");
  multiline_labels = 1;
  EXPECT_EQ(draw(0, ntax), cp437(" \n"
                                 "   ┌── D\n"
                                 "├──┤    ┌── C\n"
                                 "   └──x─┤  ┌── B\n"
                                 "      yy│  │\n"
                                 "        └──┴── A\n"));
}


// A caterpillar of n taxa named t00000, t00001, ...: (0 (1 (2 ... (n-2 n-1)))).
// Its diagram is as wide as the tree is deep, so the writer sends each line
// in many pieces; every reserve boundary of the line buffer is met.
std::string caterpillar_commands(int n) {
  std::string text = "xread 1 " + std::to_string(n) + "\n";
  char name[16];
  for (int t = 0; t < n; ++t) {
    std::snprintf(name, sizeof name, "t%05d %d\n", t, t % 2);
    text += name;
  }
  text += ";\ntread ";
  // For n = 3 the loop writes "(0 (1 ", then come "2" and two closing brackets: (0 (1 2)).
  for (int t = 0; t < n - 1; ++t) text.append("(").append(std::to_string(t)).append(" ");
  text.append(std::to_string(n - 1)).append(static_cast<size_t>(n - 1), ')').append(";\n");
  return text;
}

TEST_F(Diagram, DeepCaterpillarsAreDrawnWholeWithEveryTaxonOnce) {
  struct Case {
    int taxa;
    const char* command;
    int narrow, symmetric, texts;
  };
  const Case cases[] = {
      {100, "tplot;", 0, 0, 0},  {660, "tplot;", 0, 0, 0},  {660, "nelsen;", 0, 0, 0}, {661, "tplot;", 1, 0, 0},
      {1000, "tplot;", 0, 1, 0}, {1500, "tplot;", 0, 0, 1}, {5000, "tplot;", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.taxa << " taxa, " << c.command);
    run_commands(caterpillar_commands(c.taxa).c_str());
    ASSERT_EQ(ntrees, 1);
    narrow_trees = c.narrow;
    draw_symmetric = c.symmetric;
    multiline_labels = c.texts;
    const std::string out = run_commands(c.command);
    // Count the names that end the lines: t followed by five digits.
    std::vector<int> seen(static_cast<size_t>(c.taxa), 0);
    int lines = 0;
    for (size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', end + 1)) {
      ++lines;
      // In a line ending in " t00042" the space is seven bytes before the newline and the digits
      // start five before it. Testing end < 7 first keeps the unsigned subtraction from wrapping.
      if (end < 7 || out.compare(end - 7, 2, " t") != 0) continue;
      const int t = std::atoi(out.c_str() + end - 5);
      if (t < c.taxa) ++seen[static_cast<size_t>(t)];
    }
    // A count of 0 means a lost terminal and 2 a repeated one, which a line total alone could
    // miss.
    for (int t = 0; t < c.taxa; ++t) ASSERT_EQ(seen[static_cast<size_t>(t)], 1) << "taxon " << t;
    // One line per terminal (two in the symmetric drawing), below the
    // heading "Tree 0:" and the title's blank line.
    if (std::strcmp(c.command, "tplot;") == 0) {
      // For example 5000 taxa give 5002 lines, and 1000 taxa drawn symmetrically give 2002. The
      // nelsen output is checked for names only.
      EXPECT_EQ(lines, (c.symmetric ? 2 : 1) * c.taxa + 2);
    }
  }
}

// A drawing that shows a shrunken clade by its group's name and is
// abandoned half-way leaves every taxon name and node text as it was.
TEST_F(Diagram, AnAbandonedShrunkenDrawingGivesTheNamesBack) {
  const unsigned char kept_shrink = shrink_on;
  // The switch is on only while four() reads the data; shrink_groups must exist afterwards, or the
  // test stops before it changes anything else.
  shrink_on = 1;
  four();
  shrink_on = kept_shrink;
  ASSERT_NE(shrink_groups, nullptr);
  ShrinkGroup& group = shrink_groups[0];
  const ShrinkGroup kept_group = group;
  // One bit stands for each taxon, so taxa 0 and 1 give 1 | 2 = 3, and count must agree with the
  // two bits set.
  group.taxa[0] = (1u << 0) | (1u << 1);  // the clade (A B)
  group.count = 2;
  std::strcpy(group.name, "AB");
  group.shrunk = group.active = 1;
  const int kept_count = shrunk_group_count;
  shrunk_group_count = 1;
  char** const labels = node_labels;
  // These are copies of the text, so a name overwritten in place would show up too, not just a
  // changed pointer.
  const std::vector<std::string> names(taxon_names, taxon_names + ntax);
  auto kept_show = shell_hooks.show_tree;
  // Static, because the hook below captures nothing and could not reach a local variable.
  static std::string drawn_name;
  shell_hooks.show_tree = [](const int*, int, const char*, int*) -> bool {
    for (int t = 0; t < ntax; ++t)
      if (taxon_names[t] && std::strcmp(taxon_names[t], "AB") == 0) drawn_name = "AB";
    // Throwing here leaves the drawing at the moment the group's name stands in for a taxon's,
    // which drawn_name records.
    throw CommandAbort{};
  };
  drawn_name.clear();
  message_buffer[0] = 0;
  EXPECT_THROW(print_tree_diagram(tree_buffer[0], ntax), CommandAbort);
  // The hook and the group are put back before the checks, and EXPECT_THROW does not end the test
  // on failure, so later tests find them as they were.
  shell_hooks.show_tree = kept_show;
  shrunk_group_count = kept_count;
  group = kept_group;
  EXPECT_EQ(drawn_name, "AB");
  // The pointer itself is compared: the label array in use before the drawing must be in use
  // again.
  EXPECT_EQ(node_labels, labels);
  for (int t = 0; t < ntax; ++t) EXPECT_EQ(taxon_names[t], names[static_cast<size_t>(t)]) << t;
}

}  // namespace
