// The menus, the tool dialogs and the batch dialogs as a person meets them:
// every submenu heading opens its items (none of them a dead copy of the
// heading), and the dialogs of the tools, the about box and the batch take
// Esc and Enter from where the keyboard is when they open.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "person.h"
#include "win/shell_state.h"
#include "win/tree_metafile.h"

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

// Whether the main window's display draws a line holding the text.
bool display_draws(const std::string& text) {
  for (const DrawOp& op : window_dc(main_window).ops())
    if (op.kind == DrawOp::text && op.str.find(text) != std::string::npos) return true;
  return false;
}

// While the menus record, each action chosen shows its number and name in
// the display at once, not only when something else is printed later.
TEST_F(QtMenuTools, EachRecordedActionShowsAsItIsStored) {
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.wait_for_display("Matrix (7x6");
  person.choose_menu(809);
  person.click_in_dialog("STARTBATCHDB", id_ok);
  const std::pair<int, const char*> actions[] = {
      {937, "0 Data/ShowSatus/ShowActive"}, {938, "1 Data/ShowSatus/ShowAdditive"}, {941, "2 Data/ShowSatus/ShowIntSteps"}};
  for (const auto& [id, line] : actions) {
    person.choose_menu(id);
    auto since = std::make_shared<QElapsedTimer>();
    person.then(std::string("see \"") + line + "\" drawn",
                [line = line, since] {
                  if (!since->isValid()) since->start();
                  return display_draws(line) || since->elapsed() > 5000;
                },
                [line = line, this] {
                  if (!display_draws(line)) person.fail(std::string("the display does not show ") + line);
                });
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// The box of a question showing the text, if one shows.
QMessageBox* shown_box(const std::string& text) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text().toStdString().find(text) != std::string::npos)
      return box;
  return nullptr;
}

// With a tree metafile open, File > Metafile > Close metafile closes it, and
// switching the preview off first asks, since only previewed trees reach
// the metafile; No keeps the preview on.
TEST_F(QtMenuTools, OpenMetafileCanBeClosedAndKeepsItsPreview) {
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.wait_for_display("Matrix (7x6");
  person.choose_menu(711);
  person.then("see the preview on", [] { return preview_trees != 0; }, [] {});
  person.type_command("log &trees.emf");
  person.then("see the metafile open", [] { return tree_metafile_open(); }, [] {});
  person.choose_menu(711);
  auto asked = std::make_shared<QElapsedTimer>();
  person.then("answer No to the question on the preview",
              [asked] {
                if (!asked->isValid()) asked->start();
                return shown_box("A metafile is open") != nullptr || asked->elapsed() > 5000;
              },
              [this] {
                if (QMessageBox* box = shown_box("A metafile is open")) decline(box);
                else person.fail("the preview went off with no question");
              });
  person.then("see the preview still on", [] { return shown_box("A metafile is open") == nullptr; },
              [this] {
                if (!preview_trees) person.fail("No switched the preview off");
              });
  person.choose_menu(593);
  auto since = std::make_shared<QElapsedTimer>();
  person.then("see the metafile closed",
              [since] {
                if (!since->isValid()) since->start();
                return !tree_metafile_open() || since->elapsed() > 5000;
              },
              [this] {
                if (tree_metafile_open()) person.fail("Close metafile left the metafile open");
              });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// Each dialog opens with the keyboard on a control of its own, so Esc closes
// it and Enter presses its default button, as on any desktop.
struct KeyCase {
  int menu;
  const char* dialog;
  Qt::Key key;
};

class QtDialogKeys : public WindowTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(QtDialogKeys, KeyFinishesTheDialog) {
  const KeyCase c = GetParam();
  const std::string name = c.dialog;
  if (name == "CreditsDB" || name == "CitationDB") {
    person.choose_menu(522);
    person.click_in_dialog("ABOUTDB", name == "CreditsDB" ? 106 : 108);
  } else {
    person.choose_menu(c.menu);
  }
  person.then("press the key in " + name,
              [name] {
                QWidget* d = shown_window(name);
                return d && d->isActiveWindow() && QApplication::focusWidget();
              },
              [name, c, this] {
                QWidget* d = shown_window(name);
                QWidget* focus = QApplication::focusWidget();
                if (!d->isAncestorOf(focus) || focus == qt_canvas(qt_handle_of(d)))
                  person.fail(name + " opened with the keyboard on no control of its own");
                QTest::keyClick(focus, c.key);
              });
  auto since = std::make_shared<QElapsedTimer>();
  person.then("see " + name + " closed",
              [name, since] {
                if (!since->isValid()) since->start();
                return !shown_window(name) || since->elapsed() > 5000;
              },
              [name, this] {
                if (shown_window(name)) person.fail(name + " stayed open after the key");
              });
  // What the about box leaves open over the credits is closed as well.
  person.then("close what is left", [] { return true; },
              [] {
                if (QWidget* about = shown_window("ABOUTDB"))
                  QTest::mouseClick(about->findChild<QWidget*>(QString("item_%1").arg(id_ok)), Qt::LeftButton);
              });
  person.then("see the about box closed", [] { return !shown_window("ABOUTDB"); }, [] {});
  // OK of the batch's start begins the recording.
  if (name == "STARTBATCHDB" && c.key == Qt::Key_Return) person.wait_for_display("Storing menu actions:");
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "");
}

INSTANTIATE_TEST_SUITE_P(Dialogs, QtDialogKeys,
                         ::testing::Values(KeyCase{522, "ABOUTDB", Qt::Key_Escape},
                                           KeyCase{522, "ABOUTDB", Qt::Key_Return},
                                           KeyCase{522, "CreditsDB", Qt::Key_Escape},
                                           KeyCase{522, "CitationDB", Qt::Key_Return},
                                           KeyCase{880, "ToolEditdb", Qt::Key_Escape},
                                           KeyCase{880, "ToolEditdb", Qt::Key_Return},
                                           KeyCase{809, "STARTBATCHDB", Qt::Key_Escape},
                                           KeyCase{809, "STARTBATCHDB", Qt::Key_Return}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) {
                           return std::string(info.param.dialog) +
                                  (info.param.key == Qt::Key_Escape ? "_Esc" : "_Enter");
                         });

}  // namespace
