// The main window's tree viewer opened from the Trees menu right after a
// search on a small matrix. On a real X display (the test runs there too,
// under xvfb-run) the viewer's first paint scored the tree, the scoring
// polled for input, and the poll pumped the window system from inside
// Qt's paint: the program fell over.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <filesystem>
#include <string>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/data_sizes.h"
#include "interp/run_state.h"
#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "person.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"
#include "win/tree_view_edits.h"
#include "win/window_shell.h"

namespace fs = std::filesystem;

namespace {

class QtSmallTreeViewer : public WindowTest {};

TEST_F(QtSmallTreeViewer, TheViewerOpensOnASmallTreeRightAfterASearch) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor; mult");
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
  person.type_command("p eight_steps.qor; tread ((A B) C (D E F))");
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

QLabel* shown_label(QWidget* dialog, const QString& text) {
  for (QLabel* label : dialog->findChildren<QLabel*>())
    if (label->isVisible() && label->text() == text) return label;
  return nullptr;
}

// Format > Go to line/node in the viewer: the tree number's edit has its
// label "tree" beside it and the taxon list its label "node" above it (the
// two labels shared one id and ran together over the list).
TEST_F(QtSmallTreeViewer, GoToNodeShowsEachLabelByItsOwnField) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor; tread ((A B) C (D E F))");
  person.then("see the tree read", [] { return ntrees > 0 && !search_running; }, [] {});
  person.choose_menu(612);
  person.then("see the tree drawn", [] { return tree_view_mode && queued_message_count() == 0; }, [] {});
  person.choose_menu(831);
  person.then("see the dialog", [] { return shown_window("GotoNodeDB") != nullptr; }, [] {
    QWidget* dialog = shown_window("GotoNodeDB");
    const Handle handle = qt_handle_of(dialog);
    QWidget* edit = qt_control(handle, tree_edit_id);
    QWidget* combo = qt_control(handle, taxon_combo_id);
    QLabel* tree = shown_label(dialog, "tree");
    QLabel* node = shown_label(dialog, "node");
    ASSERT_TRUE(edit && combo);
    ASSERT_TRUE(tree) << "no label \"tree\"";
    ASSERT_TRUE(node) << "no label \"node\"";
    auto in_dialog = [dialog](QWidget* w) { return QRect(w->mapTo(dialog, QPoint(0, 0)), w->size()); };
    const QRect e = in_dialog(edit), c = in_dialog(combo), t = in_dialog(tree), n = in_dialog(node);
    // Beside: on the edit's row; the node label above the list, or left of it.
    EXPECT_TRUE(t.top() < e.bottom() && e.top() < t.bottom()) << "tree label not on the edit's row";
    EXPECT_TRUE(n.bottom() <= c.top() + 2 || (n.top() < c.bottom() && c.top() < n.bottom() && n.right() <= c.left()))
        << "node label not by the list";
    EXPECT_LT(t.top(), c.top()) << "the tree label is by the list";
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  person.then("see the dialog closed", [] { return shown_window("GotoNodeDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// Unlocked, a node clicked twice and then right-clicked asks for the taxon
// to add there: the list of absent taxa has its label above it, and OK
// adds the taxon chosen.
TEST_F(QtSmallTreeViewer, AddTaxonShowsItsLabelAboveTheListAndAddsTheTaxon) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor; tread ((A B) C (D E))");
  person.then("see the tree read", [] { return ntrees > 0 && !search_running; }, [] {});
  person.choose_menu(612);
  person.then("see the tree drawn", [] { return tree_view_mode && node_point(2).x() >= 0; }, [] {});
  person.choose_menu(174);
  person.then("see the tree unlocked and mark C twice", [] { return view_locked == 0 && queued_message_count() == 0; }, [] {
    QWidget* canvas = qt_canvas(main_window);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, node_point(2));
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, node_point(2), 400);
  });
  person.then("see C marked twice and right-click it", [] {
    return queued_message_count() == 0 && tree_view_marks.size() > 2 && tree_view_marks[2] == 2;
  }, [] { QTest::mouseClick(qt_canvas(main_window), Qt::RightButton, Qt::NoModifier, node_point(2)); });
  person.then("see the dialog", [] { return shown_window("ADDTAXONDB") != nullptr; }, [] {
    QWidget* dialog = shown_window("ADDTAXONDB");
    QWidget* combo = qt_control(qt_handle_of(dialog), taxon_combo_id);
    QLabel* label = shown_label(dialog, "Add to tree:");
    ASSERT_TRUE(combo && label);
    const QRect c(combo->mapTo(dialog, QPoint(0, 0)), combo->size()), l(label->mapTo(dialog, QPoint(0, 0)), label->size());
    EXPECT_LE(l.bottom(), c.top() + 2) << "the label is not above the list";
    QTest::keyClick(dialog, Qt::Key_Return);
  });
  person.then("see F added", [] {
    return shown_window("ADDTAXONDB") == nullptr && queued_message_count() == 0 && ntrees > 0 && tree_buffer[0][5] != 0;
  }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

}  // namespace
