// The menus, the tool dialogs and the batch dialogs as a person meets them:
// every submenu heading opens its items (none of them a dead copy of the
// heading), and the dialogs of the tools, the about box and the batch take
// Esc and Enter from where the keyboard is when they open.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "person.h"
#include "win/shell_state.h"

namespace {

class QtMenuTools : public WindowTest {};

std::string plain(QString text) { return text.remove('&').toStdString(); }

// A submenu whose heading has an id of its own (the batch items, the
// character dependences, the monophyly checks) opens under that id, and no
// item in it repeats the heading: such an item runs nothing a person asked
// for.
TEST_F(QtMenuTools, SubmenuHeadingsHoldOnlyTheirItems) {
  const std::pair<int, int> headings[] = {{819, 809}, {995, 988}, {672, 140}};
  for (const auto& [heading, first_item] : headings) {
    person.then("see the submenu " + std::to_string(heading) + " in the menus",
                [] { return main_menu && qt_menu_bar(main_window) != nullptr; },
                [heading = heading, first_item = first_item, this] {
                  QMenu* popup = qt_menu_bar(main_window)->findChild<QMenu*>(QString("popup_%1").arg(heading));
                  if (!popup) {
                    person.fail("no submenu " + std::to_string(heading));
                    return;
                  }
                  const std::string title = plain(popup->title());
                  bool first_seen = false;
                  for (QAction* a : popup->actions()) {
                    if (a->isSeparator()) continue;
                    if (!first_seen) {
                      EXPECT_EQ(a->objectName().toStdString(), "menu_" + std::to_string(first_item)) << title;
                      first_seen = true;
                    }
                    EXPECT_NE(plain(a->text()), title) << "an item repeats the heading " << title;
                  }
                });
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "");
}

}  // namespace
