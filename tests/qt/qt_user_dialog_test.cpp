// The dialogs that macros define with `opendlg`, as a person meets them:
// the dialog as large as its definition says, every control at its place
// and in view, OK and Cancel within reach, and the values the person gave
// written back into the variables.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "person.h"
#include "platform/platform.h"

namespace {

class QtUserDialog : public WindowTest {};

QWidget* item(QWidget* dialog, int id) { return dialog->findChild<QWidget*>(QString("item_%1").arg(id)); }

// Where the control stands in the dialog's client area, and whether all of
// it shows there.
std::string misplaced(QWidget* dialog, int id, QRect wanted) {
  QWidget* w = item(dialog, id);
  QWidget* client = dialog->findChild<QWidget*>("client");
  if (!w || !client) return "control " + std::to_string(id) + " missing; ";
  if (!w->isVisible()) return "control " + std::to_string(id) + " hidden; ";
  const QRect at(w->mapTo(client, QPoint(0, 0)), w->size());
  std::string faults;
  if (!wanted.isNull() && at.topLeft() != wanted.topLeft())
    faults += "control " + std::to_string(id) + " at " + std::to_string(at.x()) + "," + std::to_string(at.y()) + "; ";
  if (!client->rect().contains(at))
    faults += "control " + std::to_string(id) + " cut by the dialog's edge; ";
  return faults;
}

// A dialog of 400 by 320 pixels whose controls reach down to its foot: it
// shows at that size with everything in view, and OK writes back what the
// person changed (the check cleared, the second choice, a typed text); a
// frame is a titled box around its controls, and a derived dialog shows at
// its own size.
TEST_F(QtUserDialog, ShowsAtItsDefinedSizeWithEveryControlAndWritesBackOnOk) {
  const std::string script = (dir / "dialog.qor").string();
  std::ofstream(script) << "macro=;\nvar : box choice words[40] other ;\nset box 5; set choice 9; set words $hello;\n"
                           "opendlg 100 100 400 320 My options\n"
                           "check box 10 10 150 20 a box holding five\n"
                           "choose choice\n10 40 120 20 first\n10 65 120 20 second\n10 90 120 20 third;\n"
                           "gettxt words 200 40 150 22 ;\n"
                           "subdlg 200 80 120 25 More...\n"
                           "50 50 300 200 Derived\ncheck other 10 150 150 20 low in the derived one\nclosedlg\n;\n"
                           "frame 190 70 200 110 A frame;\n"
                           "check other 10 240 150 20 near the foot\n"
                           "closedlg\nset other exstatus;\nquote written;\nvar box; var choice; var $ words; var other;\n";
  auto seen = std::make_shared<int>(0);
  person.then("see the dialog", [] { return shown_window("UserDlgDB") != nullptr; }, [seen] {
    QWidget* d = shown_window("UserDlgDB");
    keep_screenshot(d, "user-dialog");
    EXPECT_EQ(d->size(), QSize(400, 320));
    std::string faults;
    for (auto [id, at] : std::vector<std::pair<int, QRect>>{{100, QRect(10, 10, 150, 20)},
                                                           {300, QRect(10, 40, 120, 20)},
                                                           {301, QRect(10, 65, 120, 20)},
                                                           {302, QRect(10, 90, 120, 20)},
                                                           {600, QRect(200, 40, 150, 22)},
                                                           {700, QRect(200, 80, 120, 25)},
                                                           {110, QRect(10, 240, 150, 20)},
                                                           {id_ok, QRect()},
                                                           {id_cancel, QRect()}})
      faults += misplaced(d, id, at);
    EXPECT_EQ(faults, "");
    // The frame stands as a titled box behind the button it frames.
    auto* frame = qobject_cast<QGroupBox*>(item(d, 800));
    ASSERT_NE(frame, nullptr) << "the frame is no box";
    EXPECT_EQ(frame->title().toStdString(), "A frame");
    EXPECT_EQ(frame->geometry(), QRect(190, 70, 200, 110));
    QWidget* client = d->findChild<QWidget*>("client");
    QWidget* hit = client->childAt(item(d, 700)->geometry().center());
    EXPECT_TRUE(hit == item(d, 700) || item(d, 700)->isAncestorOf(hit)) << "the frame covers the button";
    auto* box = qobject_cast<QAbstractButton*>(item(d, 100));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked()) << "a variable holding 5 shows checked";
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    auto* second = qobject_cast<QAbstractButton*>(item(d, 301));
    ASSERT_NE(second, nullptr);
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(5, second->height() / 2));
    auto* words = qobject_cast<QLineEdit*>(item(d, 600));
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->text().toStdString(), "hello");
    words->selectAll();
    QTest::keyClicks(words, "good bye");
    ++*seen;
  });
  person.click_in_dialog("UserDlgDB", 700);
  person.then("see the derived dialog",
              [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                  if (w->isVisible() && w->objectName() == "UserDlgDB" && w->windowTitle() == "Derived") return true;
                return false;
              },
              [seen] {
                QWidget* derived = nullptr;
                for (QWidget* w : QApplication::topLevelWidgets())
                  if (w->isVisible() && w->objectName() == "UserDlgDB" && w->windowTitle() == "Derived") derived = w;
                EXPECT_EQ(derived->size(), QSize(300, 200));
                EXPECT_EQ(misplaced(derived, 100, QRect(10, 150, 150, 20)) + misplaced(derived, id_ok, QRect()), "");
                QWidget* cancel = item(derived, id_cancel);
                ASSERT_NE(cancel, nullptr);
                QTest::mouseClick(cancel, Qt::LeftButton);
                ++*seen;
              });
  person.then("see the derived dialog closed", [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "Derived") return false;
    return true;
  }, [] {});
  person.click_in_dialog("UserDlgDB", id_ok);
  person.wait_for_display("written");
  person.then("read the variables", [] { return display_has("other:"); }, [] {
    EXPECT_TRUE(display_has("box: 0")) << display_text();
    EXPECT_TRUE(display_has("choice: 1")) << display_text();
    EXPECT_TRUE(display_has("good bye")) << display_text();
    EXPECT_TRUE(display_has("other: 1")) << display_text();
  });
  const std::string failure = person.run_shell({script});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*seen, 2);
}

}  // namespace
