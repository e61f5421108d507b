// The main window's tree viewer opened from the Trees menu right after a
// search on a small matrix. On a real X display (the test runs there too,
// under xvfb-run) the viewer's first paint scored the tree, the scoring
// polled for input, and the poll pumped the window system from inside
// Qt's paint: the program fell over.
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <string>

#include "data/tree_buffer.h"
#include "interp/data_sizes.h"
#include "interp/run_state.h"
#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "person.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace fs = std::filesystem;

namespace {

class QtSmallTreeViewer : public WindowTest {};

TEST_F(QtSmallTreeViewer, TheViewerOpensOnASmallTreeRightAfterASearch) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.then("type the search", [] { return command_window && qt_control(command_window, command_edit_id); }, [] {
    QWidget* edit = qt_control(command_window, command_edit_id);
    edit->setFocus();
    QTest::keyClicks(edit, "p eight_steps.qor; mult");
    QTest::keyClick(edit, Qt::Key_Return);
  });
  person.then("see the trees found", [] { return ntrees > 0 && !search_running; }, [] {});
  person.choose_menu(612);
  person.then("see the tree drawn", [] { return tree_view_mode && queued_message_count() == 0; }, [] {
    QWidget* canvas = qt_canvas(main_window);
    canvas->repaint();
    EXPECT_TRUE(canvas->isVisible());
  });
  // Esc leaves the viewer; the text comes back.
  person.then("press Esc", [] { return true; }, [] { QTest::keyClick(qt_canvas(main_window), Qt::Key_Escape); });
  person.then("see the display again", [] { return !tree_view_mode && queued_message_count() == 0; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// A right click on a branch of the locked tree lists its changes in a
// window named by the branch (it was named after the program): F is the
// one taxon with the last character's state 1.
TEST_F(QtSmallTreeViewer, TheChangesOfABranchShowInAWindowNamedByTheBranch) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.then("type the tree", [] { return command_window && qt_control(command_window, command_edit_id); }, [] {
    QWidget* edit = qt_control(command_window, command_edit_id);
    edit->setFocus();
    QTest::keyClicks(edit, "p eight_steps.qor; tread ((A B) C (D E F))");
    QTest::keyClick(edit, Qt::Key_Return);
  });
  person.then("see the tree read", [] { return ntrees > 0 && !search_running; }, [] {});
  person.choose_menu(612);
  person.then("see the tree drawn and right-click F", [] { return tree_view_mode && node_point(5).x() >= 0; }, [] {
    QTest::mouseClick(qt_canvas(main_window), Qt::RightButton, Qt::NoModifier, node_point(5));
  });
  person.then("see the list", [] { return shown_window("GRAPOLISTDB") != nullptr; }, [] {
    QWidget* list = shown_window("GRAPOLISTDB");
    EXPECT_EQ(list->windowTitle().toStdString(), "Autapomorphies of F");
    QTest::keyClick(list, Qt::Key_Escape);
  });
  person.then("see the list closed", [] { return shown_window("GRAPOLISTDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

}  // namespace
