// Faults a person met in the window program, on the real widgets
// (offscreen): the tree view opened a while after a typed search, the
// dialog of the tools shown and the titles of the list dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QStyle>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "data/dataset.h"
#include "interp/progress.h"
#include "interp/timers.h"
#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "person.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

class QtWindowFaults : public WindowTest {};

// Watches the paints of the main window's client area: Qt walks the
// widgets of the window while it paints, so the paint must handle no
// events of the window system (one of them may delete a widget under the
// walk). An event posted as the paint begins must come after its end.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* canvas) : canvas_(canvas) { canvas_->installEventFilter(this); }
  int paints = 0;
  int handled_inside = 0;

 protected:
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) return QObject::event(event);
    if (inside_) ++handled_inside;
    return true;
  }
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object != canvas_ || event->type() != QEvent::Paint || inside_) return false;
    // The paint itself, run from here so that its end is seen.
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    inside_ = true;
    static_cast<QObject*>(canvas_)->event(event);
    inside_ = false;
    ++paints;
    return true;
  }

 private:
  QWidget* canvas_;
  bool inside_ = false;
};

// The tree view scores its tree when it first paints, and the scoring
// looks for the person's keys. Opened more than a second after a typed
// search (as a person does), the scoring opened its progress window and
// handled the window system's events inside the paint: the windows closed
// before (the start-up picture, the progress windows) were deleted under
// Qt's walk over the widgets it painted, and qorw crashed.
TEST_F(QtWindowFaults, TreeViewOpensASecondAfterATypedSearch) {
  auto watch = std::make_shared<std::unique_ptr<PaintWatch>>();
  person.then("see the start-up picture", [] { return main_window != 0; }, [] { show_intro(); });
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.type_command("mult");
  person.wait_for_display("trees retained");
  person.then("let more than a second pass, as a person reading the result does",
              [] { return clock_ms() - progress_last_clock > 1200 && seconds_since(poll_clock) > 1.2; },
              [watch] { *watch = std::make_unique<PaintWatch>(qt_canvas(main_window)); });
  person.choose_menu(612);
  person.then("see the tree drawn", [watch] { return tree_view_mode && node_point(0).x() >= 0 && (*watch)->paints > 0; },
              [watch] {
                EXPECT_EQ((*watch)->handled_inside, 0);
                watch->reset();
              });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

QWidget* item(QWidget* dialog, int id) { return dialog->findChild<QWidget*>(QString("item_%1").arg(id)); }

// A picture square a person sees: framed or holding a picture.
bool square_drawn(QLabel* square) {
  return square->isVisible() && (square->frameShape() != QFrame::NoFrame || !square->pixmap().isNull());
}
bool picture_shown(QLabel* square) { return square->isVisible() && !square->pixmap().isNull(); }

// Choose tools opens with the keys on OK, so that Esc closes it at once,
// under its own title; its picture squares show the tool chosen in the
// list below each, and no empty square before one is chosen.
TEST_F(QtWindowFaults, ChooseToolsTakesTheKeysAndShowsThePicturesOfTheTools) {
  person.choose_menu(880);
  person.then("see the tools dialog", [] { return window_with_keys("ToolEditdb") != nullptr; }, [] {
    QWidget* dialog = shown_window("ToolEditdb");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Select ... ");
    QWidget* keys = QApplication::focusWidget();
    EXPECT_TRUE(keys && keys->window() == dialog) << (keys ? keys->objectName().toStdString() : "no focus");
    EXPECT_EQ(keys, item(dialog, 1));
    for (int id : {117, 118}) {
      auto* square = qobject_cast<QLabel*>(item(dialog, id));
      ASSERT_NE(square, nullptr) << id;
      EXPECT_FALSE(square_drawn(square)) << id;
    }
    for (int id : {105, 106}) {
      auto* list = qobject_cast<QListWidget*>(item(dialog, id));
      ASSERT_TRUE(list && list->count() > 0) << id;
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    }
  });
  person.then("see the pictures of the tools chosen",
              [] {
                QWidget* dialog = shown_window("ToolEditdb");
                return dialog && picture_shown(qobject_cast<QLabel*>(item(dialog, 117))) &&
                       picture_shown(qobject_cast<QLabel*>(item(dialog, 118)));
              },
              [] {
                // Esc, where the keys are after the clicks, as right after opening.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
              });
  person.then("see the dialog closed", [] { return shown_window("ToolEditdb") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// The dialogs that choose the taxa, characters and trees a command of the
// menus runs on are titled by what they choose, and each is wide enough for
// its title to show whole beside the icon and the three buttons of the
// title bar.
TEST_F(QtWindowFaults, SelectionDialogsShowTheirTitlesWhole) {
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.type_command("mult");
  person.wait_for_display("trees retained");
  const std::vector<std::tuple<int, std::string, std::string>> dialogs = {
      {655, "TaxSelectDB", "Select active taxa"},
      {729, "TreeSelectDB", "Select trees"},
      {828, "TaxTreeSelectDB", "Select taxa and trees"},
      {754, "CharTreeSelectDB", "Select characters and trees"},
  };
  for (const auto& [menu, name, title] : dialogs) {
    person.choose_menu(menu);
    person.then("see the dialog " + name, [name] { return shown_window(name) != nullptr; }, [name, title] {
      QWidget* dialog = shown_window(name);
      EXPECT_EQ(dialog->windowTitle().toStdString(), title);
      QFont bold = dialog->font();
      bold.setBold(true);
      const int bar = std::max(18, dialog->style()->pixelMetric(QStyle::PM_TitleBarHeight));
      // The icon and three buttons take a bar's height each, with room on
      // both sides of the title.
      EXPECT_GE(dialog->frameGeometry().width(), QFontMetrics(bold).horizontalAdvance(dialog->windowTitle()) + 5 * bar)
          << name;
    });
    person.click_in_dialog(name, id_cancel);
    person.then("see the dialog " + name + " closed", [name] { return shown_window(name) == nullptr; }, [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

}  // namespace
