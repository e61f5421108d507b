// Searching the display as a person does on a desktop: Ctrl+F, typed in
// the command line, opens the search dialog, whose frame is wide enough
// for its whole caption; Enter searches and, pressed again, finds the next
// hit; after the last hit the program offers to start from the beginning.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QWindow>

#include <filesystem>
#include <memory>
#include <string>

#include "interp/display_buffer.h"
#include "interp/run_state.h"
#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "person.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace fs = std::filesystem;

namespace {

class QtDisplaySearch : public WindowTest {};

QLineEdit* search_edit() {
  QWidget* w = shown_window("SEARCHTEXTDB");
  return w ? qobject_cast<QLineEdit*>(qt_control(qt_handle_of(w), 100)) : nullptr;
}

TEST_F(QtDisplaySearch, CtrlFOpensTheSearchWithItsCaptionWholeAndEnterFindsEachHitInTurn) {
  fs::copy_file(qt_test_data("random_200.qor"), dir / "random_200.qor");
  // The tree printed twice: every taxon name is on two lines of the display.
  person.type_command("p random_200.qor; tplot; tplot");
  person.then("see the trees printed and press Ctrl+F in the command line",
              [] { return display_has("Tree 0:") && !search_running && queued_message_count() == 0; }, [] {
                QWidget* edit = qt_control(command_window, command_edit_id);
                QWidget* frame = edit->window();
                frame->activateWindow();
                QApplication::setActiveWindow(frame);
                edit->setFocus();
                // Through the window, as the desktop delivers keys: that is
                // where shortcuts are found.
                QTest::keyClick(frame->windowHandle(), Qt::Key_F, Qt::ControlModifier);
              });
  person.then("see the search dialog and type a name", [] { return search_edit() && search_edit()->hasFocus(); }, [] {
    QWidget* frame = shown_window("SEARCHTEXTDB");
    const QString title = frame->windowTitle();
    EXPECT_EQ(title.toStdString(), "Search display buffer for . . . ");
    // Beside the title the frame has its icon and buttons.
    const QFontMetrics title_font(QApplication::font("QMdiSubWindowTitleBar"));
    EXPECT_GE(frame->width(), title_font.horizontalAdvance(title) + 100) << frame->width();
    QTest::keyClicks(search_edit(), "taxon107");
    QTest::keyClick(search_edit(), Qt::Key_Return);
  });
  auto first = std::make_shared<int>(-1);
  person.then("see the first hit and press Enter again",
              [] { return queued_message_count() == 0 && last_found_line > 0 && search_edit(); }, [first] {
                *first = last_found_line;
                EXPECT_EQ(display_top_line(), last_found_line);
                QTest::keyClick(search_edit(), Qt::Key_Return);
              });
  person.then("see the second hit and press Enter again",
              [first] { return queued_message_count() == 0 && last_found_line > *first && search_edit(); }, [] {
                EXPECT_EQ(display_top_line(), last_found_line);
                QTest::keyClick(search_edit(), Qt::Key_Return);
              });
  person.then("see the offer to start again, and decline it", [] { return shown_box() != nullptr; }, [] {
    QMessageBox* box = shown_box();
    EXPECT_EQ(box->windowTitle().toStdString(), "Ooops!");
    EXPECT_NE(box->text().toStdString().find("String \"taxon107\" not found!"), std::string::npos);
    decline(box);
  });
  person.then("see the dialog closed", [] { return shown_window("SEARCHTEXTDB") == nullptr && !shown_box(); },
              [] { EXPECT_EQ(last_found_line, 0); });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

}  // namespace
