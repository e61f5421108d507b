/*
 * Sends tree diagrams to an SVG metafile and checks the text on disk and the closing message with
 * its diagram count. One test closes the metafile by command, the other by destroying the main
 * window. Both save graphic_tree_window at the start and put it back at the end, because it is
 * global and would carry over into later tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "data/dataset.h"
#include "interp/tree_report_settings.h"
#include "interp/output.h"
#include "interp/tree_report_settings.h"
#include "platform/windows.h"
#include "test_fixtures.h"
#include "win/shell_state.h"
#include "win/tree_metafile.h"
#include "win/window_shell.h"
#include "xml_check.h"

namespace fs = std::filesystem;

namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(TreeMetafile, EveryPrintedDiagramIsDrawnBelowTheLastAndTheFileParses) {
  const fs::path dir = fresh_temp_dir("qor_metafile", true);
  const std::string file = (dir / "trees.svg").string();
  const int kept_graphic = graphic_tree_window;
  // The last name contains a raw ampersand, which would break the XML unless it is escaped on
  // writing.
  run_without_echo("xread 1 4 alpha 0 beta 1 gamma 1 d&lt 0; tread (0 (1 (2 3))) * ((0 1) (2 3));");
  ASSERT_EQ(ntrees, 2);
  std::string out = run_without_echo("log &" + file + "; tplot;");
  EXPECT_TRUE(tree_metafile_open());
  EXPECT_EQ(graphic_tree_window, 1);
  // The text diagrams are printed as well.
  EXPECT_TRUE(contains(out, "Tree 0:")) << out;
  EXPECT_TRUE(contains(out, "Tree 1:")) << out;
  // The picture is complete while the metafile is still open.
  std::string svg = file_bytes(file);
  EXPECT_EQ(xml_problem(svg), "") << svg;
  EXPECT_EQ(occurrences(svg, ">alpha</text>"), 2u);
  EXPECT_EQ(occurrences(svg, ">d&amp;lt</text>"), 2u);
  out = run_without_echo("log /&;");
  EXPECT_EQ(out, "Closing tree metafile (2 tree diagrams saved)\n");
  EXPECT_FALSE(tree_metafile_open());
  // The second diagram lies wholly below the first: the y of every name of
  // the second is larger than every y of the first.
  svg = file_bytes(file);
  std::vector<int> alpha_y;
  for (size_t at = svg.find(">alpha</text>"); at != std::string::npos; at = svg.find(">alpha</text>", at + 1)) {
    // Searching backwards from the name finds the nearest y attribute before it. The pattern is
    // four characters long, so y + 4 is the first digit, and stoi stops at the closing quote.
    size_t y = svg.rfind(" y=\"", at);
    alpha_y.push_back(std::stoi(svg.substr(y + 4)));
  }
  ASSERT_EQ(alpha_y.size(), 2u);
  // Four names 14 apart span 3 x 14 = 42, so the second alpha must lie more than that below the
  // first.
  EXPECT_GT(alpha_y[1], alpha_y[0] + 3 * 14);
  // Closing again says nothing; a file that cannot be created is refused
  // and leaves no metafile open.
  EXPECT_EQ(run_without_echo("log /&;"), "");
  // The directories "no/such" were never made, so creating the file fails.
  out = run_without_echo("log &" + (dir / "no" / "such" / "x.svg").string() + ";");
  EXPECT_TRUE(contains(out, "Sorry, couldn't open metafile!")) << out;
  EXPECT_FALSE(tree_metafile_open());
  run_without_echo("xwipe;");
  graphic_tree_window = kept_graphic;
  fs::remove_all(dir);
}

TEST(TreeMetafile, ClosingTheMainWindowClosesItAndReports) {
  const fs::path dir = fresh_temp_dir("qor_metafile_close", true);
  const int kept_graphic = graphic_tree_window;
  set_system_directory(dir.string());
  reset_window_system();
  int error = 0;
  // Opened directly and with nothing plotted, hence the count of 0 expected below.
  ASSERT_TRUE(open_tree_metafile((dir / "trees.svg").string(), &error));
  exit_sequence_done = false;
  main_window = create_window("MyWin", "QOR", main_window_proc, 0, 0, {0, 0, 1000, 700});
  testing::internal::CaptureStdout();
  destroy_window(main_window);
  // Buffered output has to be flushed before the capture ends, or the message could be missing
  // from it.
  out_flush();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(contains(printed, "Closing tree metafile (0 tree diagrams saved)")) << printed;
  EXPECT_FALSE(tree_metafile_open());
  EXPECT_EQ(xml_problem(file_bytes((dir / "trees.svg").string())), "");
  main_window = 0;
  exit_sequence_done = false;
  clear_message_queue();
  reset_window_system();
  set_system_directory("");
  graphic_tree_window = kept_graphic;
  fs::remove_all(dir);
}
