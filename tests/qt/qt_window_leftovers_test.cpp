// Faults a person met in the window program, on the real widgets
// (offscreen): the display buffer saved from the menu, the picture of the
// about box and the title of the selection dialog of recorded actions.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "interp/progress.h"
#include "interp/run_state.h"
#include "platform/qt/qt_backend.h"
#include "person.h"
#include "win/progress_windows.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

class QtWindowLeftovers : public WindowTest {};

QWidget* item(QWidget* dialog, int id) { return dialog->findChild<QWidget*>(QString("item_%1").arg(id)); }

// Esc on the list of two, once it shows, again now and then until it has
// closed: an Esc typed before the list took the keys (a slow build) is lost.
void cancel_list(Person& person) {
  person.then("see the list", [] { return shown_window("Selectdb") != nullptr; }, [] {});
  auto pressed = std::make_shared<QElapsedTimer>();
  person.then("cancel the list",
              [pressed] {
                QWidget* list = shown_window("Selectdb");
                if (!list) return true;
                if (!pressed->isValid() || pressed->elapsed() > 300) {
                  pressed->start();
                  QTest::keyClick(list->windowHandle(), Qt::Key_Escape);
                }
                return false;
              },
              [] {});
}

// With the output going to a file, File > Save display buffer opens its
// dialog, which names that file.
TEST_F(QtWindowLeftovers, SaveDisplayBufferOpensWhileOutputGoesToAFile) {
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.type_command("log " + (dir / "saved.out").string());
  person.wait_for_display("Log file:");
  person.choose_menu(832);
  person.then("see the dialog SaveDisplayDB", [] { return shown_window("SaveDisplayDB") != nullptr; }, [this] {
    QWidget* dialog = shown_window("SaveDisplayDB");
    auto* file = qobject_cast<QLabel*>(item(dialog, 106));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->text().toStdString(), "(File: " + (dir / "saved.out").string() + ")");
  });
  person.click_in_dialog("SaveDisplayDB", id_cancel);
  person.then("see the dialog closed", [] { return shown_window("SaveDisplayDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// The about box's picture square shows a picture (as the start-up
// picture does), not an empty frame.
TEST_F(QtWindowLeftovers, AboutBoxShowsItsPicture) {
  person.choose_menu(522);
  person.then("see the about box", [] { return shown_window("ABOUTDB") != nullptr; }, [] {
    auto* picture = qobject_cast<QLabel*>(item(shown_window("ABOUTDB"), 100));
    ASSERT_NE(picture, nullptr);
    const bool framed = picture->isVisible() && picture->frameShape() != QFrame::NoFrame;
    const bool drawn = !picture->pixmap().isNull() || !picture->text().isEmpty();
    EXPECT_TRUE(!framed || drawn) << "an empty frame";
  });
  person.click_in_dialog("ABOUTDB", id_ok);
  person.then("see the about box closed", [] { return shown_window("ABOUTDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// While menu actions are recorded, the trees a scoped action runs on are
// chosen in a dialog titled by what it chooses, not by the program's name.
TEST_F(QtWindowLeftovers, ScopeOfARecordedActionIsChosenUnderItsTitle) {
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.type_command("mult");
  person.wait_for_display("trees retained");
  person.choose_menu(809);
  person.then("see the batch's start", [] { return window_with_keys("STARTBATCHDB") != nullptr; },
              [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); });
  person.wait_for_display("Storing menu actions:");
  person.choose_menu(670);
  person.then("see the selection dialog", [] { return shown_window("TreeSelectDB") != nullptr; },
              [] { EXPECT_EQ(shown_window("TreeSelectDB")->windowTitle().toStdString(), "Select trees"); });
  person.click_in_dialog("TreeSelectDB", id_cancel);
  person.then("see the selection dialog closed", [] { return shown_window("TreeSelectDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// A list of trees, taxa or groups cancelled in the dialogs that choose the
// trees and taxa of a consensus (or the trees and characters of a
// change of states) leaves the choice made before it checked,
// alone: "all trees" and "all taxa". Before, the button clicked stayed
// checked beside the one chosen before, two choices at once.
TEST_F(QtWindowLeftovers, ConsensusDialogsKeepTheChoiceMadeWhenAListIsCancelled) {
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.type_command("mult; agroup =0 (first) 0 1 2");
  person.wait_for_display("Best score");
  auto checked = std::make_shared<std::map<std::pair<std::string, int>, std::vector<bool>>>();
  // With fewer than three trees the super-tree takes them all: only its
  // taxa are chosen.
  // The lists tried and the radio buttons read: the first of each three
  // ("all trees", "all taxa" or "all characters") is the choice made before.
  const std::vector<int> trees_taxa = {738, 739, 740, 741, 742, 747};
  const std::vector<std::tuple<int, std::string, std::vector<int>, std::vector<int>>> dialogs = {
      {281, "ConsensusDB", {739, 740, 742, 747}, trees_taxa},
      {737, "GroupFreqsDB", {739, 740, 742, 747}, trees_taxa},
      {829, "MixTreesDB", {742, 747}, trees_taxa},
      {731, "TransDB", {739, 740, 807, 798}, {738, 739, 740, 808, 807, 798}},
  };
  for (const auto& [menu, name, lists, radios] : dialogs) {
    for (int id : lists) {
      person.choose_menu(menu);
      person.then("choose in " + name, [name] { return shown_window(name) != nullptr; }, [name, id] {
        auto* button = static_cast<QAbstractButton*>(item(shown_window(name), id));
        QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, button->height() / 2)); });
      });
      cancel_list(person);
      person.then("read the choices", [name] { return !shown_window("Selectdb") && shown_window(name); },
                  [checked, name, id, radios] {
                    QWidget* d = shown_window(name);
                    for (int radio : radios)
                      (*checked)[std::make_pair(name, id)].push_back(static_cast<QAbstractButton*>(item(d, radio))->isChecked());
                  });
      person.click_in_dialog(name, id_cancel);
      person.then("see " + name + " closed", [name] { return shown_window(name) == nullptr; }, [] {});
    }
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  const std::vector<bool> before = {true, false, false, true, false, false};
  for (const auto& [menu, name, lists, radios] : dialogs)
    for (int id : lists) EXPECT_EQ((*checked)[std::make_pair(name, id)], before) << name << " list of " << id;
}

// The other dialogs whose radio buttons open a list of trees, taxa,
// characters or groups: the pruning dialogs, the fit to a taxonomy and the
// dialogs that choose what a menu command applies to. A list cancelled
// leaves the choice made before it checked, alone: the one the dialog opens
// with, or the list a person took with OK before.
TEST_F(QtWindowLeftovers, ListDialogsKeepTheChoiceMadeWhenAListIsCancelled) {
  struct Case {
    int menu;
    std::string name;
    std::vector<int> radios;      // the choices shown, in order
    std::vector<int> lists;       // the radio buttons that open a list
    std::vector<bool> at_start;   // the choices checked as the dialog opens
  };
  const std::vector<Case> cases = {
      {695, "PrunTreeDB", {738, 739, 740, 741, 742, 747}, {739, 740, 742, 747}, {true, false, false, true, false, false}},
      {971, "ChkMovesDB", {109, 110, 111}, {110, 111}, {true, false, false}},
      {954, "ReportFitToTaxonomyDB", {738, 739, 740}, {739, 740}, {true, false, false}},
      {655, "TaxSelectDB", {741, 742, 747}, {742, 747}, {true, false, false}},
      {730, "TaxTreeSelectDB", {738, 739, 740, 741, 742, 747}, {739, 740, 742, 747}, {true, false, false, true, false, false}},
      {754, "CharTreeSelectDB", {738, 739, 740, 808, 807, 798}, {739, 740, 807, 798}, {true, false, false, true, false, false}},
      {729, "TreeSelectDB", {738, 739, 740}, {739, 740}, {true, false, false}},
  };
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.type_command("mult; agroup =0 (first) 0 1 2");
  person.wait_for_display("Best score");
  using Seen = std::map<std::tuple<std::string, int, bool>, std::vector<bool>>;
  auto checked = std::make_shared<Seen>();
  const auto click = [](const std::string& name, int id) {
    auto* button = static_cast<QAbstractButton*>(item(shown_window(name), id));
    QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, button->height() / 2)); });
  };
  for (const Case& c : cases) {
    for (const bool after_ok : {false, true}) {
      for (int id : c.lists) {
        // After a list of trees taken with OK, the one of tree groups is
        // cancelled: "select trees" stays the choice.
        if (after_ok && id != c.lists[1]) continue;
        const std::string name = c.name;
        person.choose_menu(c.menu);
        if (after_ok) {
          person.then("take a list in " + name, [name] { return shown_window(name) != nullptr; },
                      [click, name, c] { click(name, c.lists[0]); });
          person.click_in_dialog("Selectdb", id_ok);
          person.then("see the list closed", [name] { return !shown_window("Selectdb") && shown_window(name); }, [] {});
        }
        person.then("choose in " + name, [name] { return shown_window(name) != nullptr; },
                    [click, name, id] { click(name, id); });
        cancel_list(person);
        person.then("read the choices", [name] { return !shown_window("Selectdb") && shown_window(name); },
                    [checked, c, id, after_ok] {
                      QWidget* d = shown_window(c.name);
                      for (int radio : c.radios)
                        (*checked)[{c.name, id, after_ok}].push_back(static_cast<QAbstractButton*>(item(d, radio))->isChecked());
                    });
        person.click_in_dialog(name, id_cancel);
        person.then("see " + name + " closed", [name] { return shown_window(name) == nullptr; }, [] {});
      }
    }
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  for (const Case& c : cases) {
    for (int id : c.lists) EXPECT_EQ((*checked)[std::make_tuple(c.name, id, false)], c.at_start) << c.name << " list of " << id;
    std::vector<bool> taken = c.at_start;
    taken[0] = false;
    taken[1] = true;
    EXPECT_EQ((*checked)[std::make_tuple(c.name, c.lists[1], true)], taken) << c.name << " list of " << c.lists[1] << " after a list taken";
  }
}

// Bremer supports by TBR look for Stop inside the swap of each tree, not
// only between trees: with one tree of 500 taxa to swap, Stop in the
// progress window abandons the run soon after the click. Before, the swap
// ran to its end and the supports were reported all the same.
TEST_F(QtWindowLeftovers, StopEndsBremerSupportsByTbrInsideTheSwapOfATree) {
  person.type_command("rseed 1; xread / 80 500; hold 1; mult = rep 1 hold 1;");
  person.wait_for_display("Best score");
  person.type_command("sub 30; bsup =0 ! 0 ;");
  auto clicked = std::make_shared<QElapsedTimer>();
  auto stop_ms = std::make_shared<long long>(-1);
  person.then("see the progress window of the swap",
              [] { return shown_window("ProgressDB") != nullptr; },
              [clicked] {
                QWidget* w = shown_window("ProgressDB");
                QWidget* stop = w->findChild<QWidget*>(QString("item_%1").arg(progress_stop_id));
                if (!stop) stop = w->findChild<QWidget*>(QString("item_%1").arg(id_cancel));
                ASSERT_NE(stop, nullptr);
                clicked->start();
                QTest::mouseClick(stop, Qt::LeftButton);
              });
  person.then("see the run ended", [] { return !progress_shown && !typed_command_running; },
              [clicked, stop_ms] { *stop_ms = clicked->elapsed(); });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  std::printf("Stop to the end of the Bremer supports: %lli ms (TBR on 500 taxa)\n", *stop_ms);
  EXPECT_GE(*stop_ms, 0);
  EXPECT_LT(*stop_ms, 5000);
  EXPECT_FALSE(display_has("Bremer supports (from")) << display_text();
}

}  // namespace
