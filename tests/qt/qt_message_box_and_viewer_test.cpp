// Message boxes answered from the keyboard as on any desktop (Enter presses
// the default button, Esc answers No), the list of a branch's changes
// opened at the node clicked, the display after a search of the view
// command that found nothing, and the map tool's colours.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <filesystem>
#include <memory>
#include <string>

#include "data/dataset.h"
#include "interp/display_buffer.h"
#include "interp/run_state.h"
#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "person.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace fs = std::filesystem;

namespace {

class QtMessageBoxAndViewer : public WindowTest {};

QMessageBox* shown_box() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  return nullptr;
}

QLineEdit* search_edit() {
  QWidget* w = shown_window("SEARCHTEXTDB");
  return w ? qobject_cast<QLineEdit*>(qt_control(qt_handle_of(w), 100)) : nullptr;
}

// The key goes where the desktop sends it: to the widget of the box that
// has the keyboard.
void press_in_box(QMessageBox* box, Qt::Key key) {
  QWidget* target = box->focusWidget() ? box->focusWidget() : box;
  QTest::keyClick(target, key);
}

// "view :TEXT" for a text the display does not hold says the view goes to
// the beginning of the buffer, and it does: the error's lines do not
// scroll it to the end.
TEST_F(QtMessageBoxAndViewer, AViewSearchThatFindsNothingLeavesTheViewAtTheBeginning) {
  fs::copy_file(qt_test_data("random_200.qor"), dir / "random_200.qor");
  person.type_command("p random_200.qor; tplot");
  person.then("see the tree printed, taller than the window",
              [] { return display_has("Tree 0:") && !search_running && queued_message_count() == 0; },
              [] { EXPECT_GT(display_top_line(), 0) << "the display should have scrolled to its end"; });
  person.type_command("view :nosuchtaxon");
  auto seen = std::make_shared<std::string>();
  person.then("see the error and close it", [] { return shown_box() != nullptr; }, [seen] {
    *seen = shown_box()->text().toStdString();
    decline(shown_box());
  });
  person.then("see the view", [] { return !shown_box() && queued_message_count() == 0; }, [seen] {
    EXPECT_NE(seen->find("Will position view at beggining of buffer"), std::string::npos) << *seen;
    EXPECT_EQ(display_top_line(), 0);
  });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

}  // namespace
