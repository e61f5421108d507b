// The main window as a person meets it: the menus that Alt+letter opens,
// also right after a dialog closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWindow>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "person.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

class QtMainWindowKeys : public WindowTest {};

// A key as the window system gives it: to the window that has the
// keyboard, through Qt's whole way (shortcuts first), as a person's key
// comes. With no window holding the keyboard the key is lost.
bool press_as_the_system(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QWindow* keys = QGuiApplication::focusWindow();
  if (!keys || !keys->isVisible()) return false;
  QTest::keyClick(keys, key, modifiers);
  return true;
}

// Alt+S opens the Settings menu at once after a dialog closed, whichever
// button closed it: the window it belongs to has the keyboard again.
TEST_F(QtMainWindowKeys, AltLetterOpensItsMenuRightAfterADialogCloses) {
  auto lost = std::make_shared<std::vector<std::string>>();
  for (const auto& [button, name] : {std::pair{id_cancel, "Cancel"}, std::pair{id_ok, "OK"}}) {
    const std::string closed_by = name;
    person.choose_menu(817);
    person.click_in_dialog("MemoryDB", button);
    person.then("press Alt+S once the dialog is gone", [] { return !shown_window("MemoryDB"); },
                [lost, closed_by] {
                  if (!press_as_the_system(Qt::Key_S, Qt::AltModifier)) lost->push_back(closed_by);
                });
    person.then("see the Settings menu after " + closed_by, [] { return shown_popup(settings_popup) != nullptr; },
                [] { shown_popup(settings_popup)->hide(); });
  }
  person.time_out_ms = 30000;
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(lost->empty()) << "no window had the keyboard after " << ::testing::PrintToString(*lost);
}

}  // namespace
