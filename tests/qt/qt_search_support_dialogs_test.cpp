// The search and support dialogs as a person meets them on the real widgets
// (offscreen): their captions whole in the title bar, the Bremer supports'
// choices in the boxes that name them, and searches started from them that
// stop soon after Stop in the progress window, keeping the trees found.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "platform/platform.h"
#include "person.h"
#include "win/progress_windows.h"
#include "win/shell_state.h"

namespace {

class QtSearchSupportDialogs : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    kept_title_font = QApplication::font("QMdiSubWindowTitleBar");
  }
  void TearDown() override {
    QApplication::setFont(kept_title_font, "QMdiSubWindowTitleBar");
    WindowTest::TearDown();
  }
  QFont kept_title_font;
};

QWidget* item(QWidget* dialog, int id) { return dialog->findChild<QWidget*>(QString("item_%1").arg(id)); }

// The titles of the boxes holding the control, innermost first.
std::vector<std::string> boxes_of(QWidget* dialog, int id) {
  std::vector<std::string> titles;
  for (QWidget* w = item(dialog, id); w && w != dialog; w = w->parentWidget())
    if (auto* box = qobject_cast<QGroupBox*>(w)) titles.push_back(box->title().toStdString());
  return titles;
}

// On a desktop whose title bars use a large font, the search dialog (and
// any other) is wide enough for its whole caption beside the frame's icon
// and its three buttons.
TEST_F(QtSearchSupportDialogs, CaptionsShowWholeInALargeTitleFont) {
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.type_command("mult");
  person.wait_for_display("Best score");
  person.then("take a large title font", [] { return true; }, [] {
    QFont large = QApplication::font("QMdiSubWindowTitleBar");
    large.setPointSize(26);
    large.setBold(true);
    QApplication::setFont(large, "QMdiSubWindowTitleBar");
  });
  struct Case {
    int menu;
    const char* dialog;
  };
  static const Case cases[] = {{763, "TraditionalSearchDB"}, {903, "DefineReferenceDB"}, {942, "TimeoutDB"}};
  auto seen = std::make_shared<int>(0);
  for (const Case& c : cases) {
    const std::string name = c.dialog;
    person.choose_menu(c.menu);
    person.then("see " + name, [name] { return shown_window(name) != nullptr; }, [name, seen] {
      QWidget* d = shown_window(name);
      const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
      // Room for the frame's icon and its three buttons: about a hundred pixels.
      EXPECT_GE(d->width(), title.horizontalAdvance(d->windowTitle()) + 100)
          << name << " titled \"" << d->windowTitle().toStdString() << "\" is " << d->width() << " wide";
      ++*seen;
    });
    person.click_in_dialog(name, id_cancel);
    person.then("see " + name + " closed", [name] { return shown_window(name) == nullptr; }, [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*seen, 3);
}

// Each choice stands in the titled box that names it: the traditional
// search's starting trees and swapping algorithm in theirs; Bremer
// supports' "existing suboptimal trees" and "TBR from existing trees" in the
// box "With . . . " inside "Calculate supports . . . ", apart from the
// choices of trees and taxa, which offer groups of trees and of taxa as
// every other dialog of supports and consensus does (they were missing).
TEST_F(QtSearchSupportDialogs, ChoicesStandInTheBoxesThatNameThem) {
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.type_command("mult");
  person.wait_for_display("Best score");
  using Boxes = std::vector<std::string>;
  struct Case {
    int menu;
    const char* dialog;
    std::vector<std::pair<int, Boxes>> boxes;  // control, its boxes innermost first
  };
  const Boxes with = {"With . . . ", "Calculate supports . . . "}, calculate = {"Calculate supports . . . "};
  const Boxes starting = {"Starting trees . . . "}, swapping = {"Swapping algorithm . . . "};
  const std::vector<Case> cases = {
      {763, "TraditionalSearchDB", {{774, starting}, {110, starting}, {111, swapping}, {775, swapping}, {776, swapping}, {649, {}}}},
      {618, "BremerSupDB", {{200, with}, {201, with}, {738, calculate}, {740, calculate}, {742, calculate}, {747, calculate}}},
  };
  auto seen = std::make_shared<int>(0);
  for (const Case& c : cases) {
    const std::string name = c.dialog;
    person.choose_menu(c.menu);
    person.then("see " + name, [name] { return shown_window(name) != nullptr; }, [name, boxes = c.boxes, seen] {
      QWidget* d = shown_window(name);
      for (const auto& [id, titles] : boxes) EXPECT_EQ(boxes_of(d, id), titles) << name << " " << id;
      ++*seen;
    });
    person.click_in_dialog(name, id_cancel);
    person.then("see " + name + " closed", [name] { return shown_window(name) == nullptr; }, [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*seen, 2);
}

}  // namespace

namespace {

QWidget* shown_progress() {
  for (const char* name : {"SearchProgressDB", "RunningStatusDB", "ProgressDB"})
    if (QWidget* w = shown_window(name)) return w;
  return nullptr;
}

// An implicit enumeration and an estimate of SPR distances started from
// their dialogs show the progress meter with Stop (neither has a search
// window of its own), and a click on Stop ends them soon, with their own
// report. Before, nothing showed and the window took no click or key until
// they were done, hours on these taxa.
struct StopCase {
  const char* name;
  int menu;
  const char* dialog;
  std::function<void(QWidget*)> fill;
  const char* report;  // shown in the display or in a box when stopped
};

TEST_F(QtSearchSupportDialogs, StopEndsAnEnumerationOrDistanceStartedFromItsDialog) {
  const std::vector<StopCase> cases = {
      {"enumeration", 270, "IenumDB", [](QWidget*) {}, "implicit enumeration completed only"},
      {"SPR distance", 943, "SprDistanceDB",
       [](QWidget* d) {
         auto* edit = d->findChild<QLineEdit*>("item_203");
         ASSERT_NE(edit, nullptr);
         edit->setFocus();
         edit->selectAll();
         QTest::keyClicks(edit, "30000");
       },
       "SPR-diff was interrupted"},
  };
  // Two random trees on many taxa: far apart, many replications take long.
  person.type_command("rseed 1; nstates 8; xread / 100 150; hold 1000; rand 2");
  person.then("see the trees made", [] { return ntrees == 2; }, [] {});
  auto clicked = std::make_shared<QElapsedTimer>();
  auto stops = std::make_shared<std::vector<long long>>();
  auto reports = std::make_shared<std::string>();
  for (const StopCase& c : cases) {
    const std::string name = c.dialog;
    person.choose_menu(c.menu);
    person.then(std::string("fill the ") + c.name + " dialog", [name] { return shown_window(name) != nullptr; },
                [name, fill = c.fill] { fill(shown_window(name)); });
    person.click_in_dialog(name, id_ok);
    person.then(std::string("see the ") + c.name + " running in its meter",
                [] { return shown_progress() && search_running; },
                [clicked] {
                  QWidget* w = shown_progress();
                  QWidget* stop = w->findChild<QWidget*>(QString("item_%1").arg(id_cancel));
                  if (!stop) stop = w->findChild<QWidget*>(QString("item_%1").arg(progress_stop_id));
                  ASSERT_NE(stop, nullptr) << w->objectName().toStdString();
                  clicked->start();
                  QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, stop->mapTo(w, stop->rect().center()));
                });
    // A stop reported in a box ends the run there: the box is read and closed.
    person.then(std::string("see the ") + c.name + " stopped",
                [clicked, stops, reports, index = &c - cases.data()] {
                  for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                      if (stops->size() == static_cast<size_t>(index)) stops->push_back(clicked->elapsed());
                      *reports += box->text().toStdString();
                      decline(box);
                      return false;
                    }
                  return !search_running && !shown_progress();
                },
                [clicked, stops, index = &c - cases.data()] {
                  if (stops->size() == static_cast<size_t>(index)) stops->push_back(clicked->elapsed());
                });
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  ASSERT_EQ(stops->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    std::printf("Stop to the end of the %s: %lli ms\n", cases[i].name, (*stops)[i]);
    // A tenth of a second on an idle machine; the bound leaves room for a loaded one.
    EXPECT_LT((*stops)[i], 2000) << cases[i].name;
    EXPECT_TRUE(display_has(cases[i].report) || reports->find(cases[i].report) != std::string::npos)
        << cases[i].name << ": " << *reports << display_text();
  }
}

// Keys as the window system gives them, right as a dialog opens and before
// any click in it: Esc cancels and Enter presses the default button. Before,
// the focus given while the dialog was hidden did not hold, and the keys
// went to its client area, where neither reached a button.
TEST_F(QtSearchSupportDialogs, EscAndEnterWorkAsADialogOpens) {
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.type_command("mult");
  person.wait_for_display("Best score");
  struct Case {
    int menu;
    const char* dialog;
    Qt::Key key;
  };
  static const Case cases[] = {{282, "RandomSeedDB", Qt::Key_Escape}, {270, "IenumDB", Qt::Key_Escape},
                               {271, "QuickNelsenDb", Qt::Key_Escape}, {903, "DefineReferenceDB", Qt::Key_Escape},
                               {282, "RandomSeedDB", Qt::Key_Return}};
  for (const Case& c : cases) {
    const std::string name = c.dialog;
    person.choose_menu(c.menu);
    person.then("press a key in " + name, [name] { return shown_window(name) != nullptr; },
                [name, key = c.key] { QTest::keyClick(shown_window(name)->windowHandle(), key); });
    person.then("see " + name + " closed by the key", [name] { return shown_window(name) == nullptr; }, [] {});
  }
  // Enter in the seed's dialog set the seed it shows.
  person.wait_for_display("Random seed is");
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// The field on the label's line that stands nearest to it.
QLineEdit* field_beside(QWidget* dialog, QLabel* label) {
  const QRect at(label->mapTo(dialog, QPoint(0, 0)), label->size());
  QLineEdit* nearest = nullptr;
  int best = 1 << 30;
  for (QLineEdit* e : dialog->findChildren<QLineEdit*>()) {
    if (!e->isVisible()) continue;
    const QRect r(e->mapTo(dialog, QPoint(0, 0)), e->size());
    if (r.bottom() < at.top() || r.top() > at.bottom()) continue;
    const int gap = r.left() >= at.right() ? r.left() - at.right() : at.left() - r.right();
    if (gap < best) best = gap, nearest = e;
  }
  return nearest;
}

// The small number dialogs of searches say what their number is, beside
// it, and are titled by their menu entries: before, the seed's and the
// random trees' first field had no label, the reference tree's and the
// links' label stood in the title bar, and two showed only "qorw" there;
// the time-out's hours and minutes and the three counts of progress reports
// ("record status every" each) did not say what they count.
TEST_F(QtSearchSupportDialogs, NumberDialogsLabelTheirFieldsAndAreTitledByTheirMenuEntries) {
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.type_command("mult");
  person.wait_for_display("Best score");
  struct Case {
    int menu;
    const char* dialog;
    const char* title;
    const char* label;
    int field;
  };
  static const Case cases[] = {{282, "RandomSeedDB", "Random Seed", "Set random seed to", 282},
                               {613, "RandomTreesDB", "Random tree(s)", "Number of trees", 100},
                               {903, "DefineReferenceDB", "Define reference", "Use as reference tree", 100},
                               {942, "TimeoutDB", "Search time-out", "hours", 101},
                               {942, "TimeoutDB", "Search time-out", "minutes", 102},
                               {751, "SetReportDb", "Progress reports", "seconds", 104},
                               {751, "SetReportDb", "Progress reports", "replications", 105},
                               {751, "SetReportDb", "Progress reports", "trees swapped", 106}};
  auto seen = std::make_shared<int>(0);
  for (const Case& c : cases) {
    const std::string name = c.dialog;
    person.choose_menu(c.menu);
    person.then("read " + name, [name] { return shown_window(name) != nullptr; }, [&c, name, seen] {
      QWidget* d = shown_window(name);
      EXPECT_EQ(d->windowTitle().toStdString(), c.title);
      QLabel* label = nullptr;
      for (QLabel* l : d->findChildren<QLabel*>())
        if (l->isVisible() && l->text() == c.label) label = l;
      ASSERT_NE(label, nullptr) << name << " has no label \"" << c.label << "\"";
      EXPECT_EQ(field_beside(d, label), item(d, c.field)) << name;
      ++*seen;
    });
    person.click_in_dialog(name, id_cancel);
    person.then("see " + name + " closed", [name] { return shown_window(name) == nullptr; }, [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*seen, 8);
}

// The consensus, comparison and change-counting dialogs: each set of
// choices in the titled box that names it and each field with its label
// beside it. Before, the radio buttons of trees, taxa and output stood loose
// in one column, the tree numbers of the group and SPR comparisons had no
// labels at all, and the count of changes showed two unlabelled state
// fields over two sets of "all", "selection" and "group".
TEST_F(QtSearchSupportDialogs, ComparisonDialogsNameTheirChoicesAndFields) {
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.type_command("rand 5");
  person.then("see the trees made", [] { return ntrees == 5; }, [] {});
  using Boxes = std::vector<std::string>;
  struct Case {
    int menu;
    const char* dialog;
    std::vector<std::pair<int, Boxes>> boxes;
    std::vector<std::pair<const char*, int>> labels;
  };
  const Boxes using_trees = {"Using..."}, include = {"Include..."}, show = {"Show/Save..."};
  const Boxes discard = {"Discard duplicate trees which are  . . ."}, collapsing = {"Collapsing . . . "},
              constraints = {"Constraints . . .  "};
  const std::vector<Case> cases = {
      {281, "ConsensusDB", {{738, using_trees}, {740, using_trees}, {741, include}, {747, include}, {743, show}, {744, show}}, {}},
      {737, "GroupFreqsDB", {{743, {"Format..."}}, {744, {"Format..."}}}, {}},
      {693, "CompareGroupsDB", {}, {{"Show groups of tree", 734}, {"absent from tree", 735}}},
      {943, "SprDistanceDB", {}, {{"Calculate SPR distance from tree", 734}, {"to tree", 735}, {"Use", 203}, {"Stratify calculations in", 208}}},
      {482, "TreeFilterDB", {{101, discard}, {106, discard}, {110, collapsing}, {112, constraints}}, {}},
      {829, "MixTreesDB", {{738, {"Using . . . "}}, {741, {"Including . . . "}}, {127, {"if trees are incompatible ..."}}}, {{"re-calculate every", 122}}},
      {702, "ConsOptsDB", {{101, {"When consensing..."}}, {100, {"When consensing..."}}}, {}},
      {731, "TransDB", {{738, {"Trees"}}, {807, {"Characters"}}, {110, {"Display results as "}}},
       {{"from state(s)", 101}, {"to state(s)", 103}}},
  };
  auto seen = std::make_shared<int>(0);
  for (const Case& c : cases) {
    const std::string name = c.dialog;
    person.choose_menu(c.menu);
    person.then("read " + name, [name] { return shown_window(name) != nullptr; }, [&c, name, seen] {
      QWidget* d = shown_window(name);
      keep_screenshot(d, name);
      for (const auto& [id, titles] : c.boxes) EXPECT_EQ(boxes_of(d, id), titles) << name << " " << id;
      for (const auto& [text, field] : c.labels) {
        QLabel* label = nullptr;
        for (QLabel* l : d->findChildren<QLabel*>())
          if (l->isVisible() && l->text() == text) label = l;
        ASSERT_NE(label, nullptr) << name << " has no label \"" << text << "\"";
        EXPECT_EQ(field_beside(d, label), item(d, field)) << name << " " << text;
      }
      ++*seen;
    });
    person.click_in_dialog(name, id_cancel);
    person.then("see " + name + " closed", [name] { return shown_window(name) == nullptr; }, [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*seen, static_cast<int>(cases.size()));
}

// The pruning and agreement dialogs are titled by their menu entries (the
// title bar showed only the program's name) and show their trees, taxa,
// output and consensus nodes each in a box (the radio buttons of all of them
// stood in one column, "... up to" on the line of the node).
TEST_F(QtSearchSupportDialogs, PruningDialogsAreTitledAndBoxTheirChoices) {
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.type_command("rand 5");
  person.then("see the trees made", [] { return ntrees == 5; }, [] {});
  using Boxes = std::vector<std::string>;
  struct Case {
    int menu;
    const char* dialog;
    const char* title;
    std::vector<std::pair<int, Boxes>> boxes;
  };
  const Boxes trees = {"Using..."}, taxa = {"Include..."}, output = {"Show/Save..."}, nodes = {"Consensus nodes..."};
  const std::vector<Case> cases = {
      {695, "PrunTreeDB", "Pruned Trees", {{738, trees}, {747, taxa}, {108, output}, {114, nodes}, {110, {}}}},
      {966, "PCRPruneDB", "Iter PCR", {{739, trees}, {742, taxa}, {113, nodes}, {110, {}}}},
      {696, "ResolsDB", "Show Resolutions", {{740, trees}, {743, output}, {115, nodes}}},
      {983, "PrupdnDB", "Optimize prunsets", {{738, trees}, {741, taxa}}},
      {984, "PrunMajDB", "Quick pruning heuristic", {{738, trees}, {115, {}}}},
      {365, "AgreeSubtreeDB", "Agreement subtree(s)", {{738, trees}, {744, output}}},
      {971, "ChkMovesDB", "Swap and report moves", {{109, trees}, {113, {}}}},
  };
  auto seen = std::make_shared<int>(0);
  for (const Case& c : cases) {
    const std::string name = c.dialog;
    person.choose_menu(c.menu);
    person.then("read " + name, [name] { return shown_window(name) != nullptr; }, [&c, name, seen] {
      QWidget* d = shown_window(name);
      EXPECT_EQ(d->windowTitle().toStdString(), c.title);
      for (const auto& [id, titles] : c.boxes) EXPECT_EQ(boxes_of(d, id), titles) << name << " " << id;
      ++*seen;
    });
    person.click_in_dialog(name, id_cancel);
    person.then("see " + name + " closed", [name] { return shown_window(name) == nullptr; }, [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*seen, static_cast<int>(cases.size()));
}

// A list of groups (or of trees or taxa) cancelled in Bremer supports leaves
// the choice made before it: "all taxa" stays the one checked. Before, the
// button clicked stayed checked beside "all taxa", two choices at once.
TEST_F(QtSearchSupportDialogs, BremerSupportsKeepTheChoiceMadeWhenAListIsCancelled) {
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.type_command("mult; agroup =0 (first) 0 1 2");
  person.wait_for_display("Best score");
  auto checked = std::make_shared<std::vector<bool>>();
  for (int id : {747, 742, 740}) {
    person.choose_menu(618);
    person.then("choose in the Bremer supports", [] { return shown_window("BremerSupDB") != nullptr; }, [id] {
      QWidget* d = shown_window("BremerSupDB");
      auto* button = static_cast<QAbstractButton*>(item(d, id));
      QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, button->height() / 2)); });
    });
    // Esc once the list has the keys: it shows a moment before the window
    // system moves them to it from the dialog below.
    person.then("cancel the list", [] { return window_with_keys("Selectdb") != nullptr; },
                [] { QTest::keyClick(shown_window("Selectdb")->windowHandle(), Qt::Key_Escape); });
    person.then("read the choices", [] { return !shown_window("Selectdb") && shown_window("BremerSupDB"); },
                [checked] {
                  QWidget* d = shown_window("BremerSupDB");
                  for (int id : {738, 739, 740, 741, 742, 747})
                    checked->push_back(static_cast<QAbstractButton*>(item(d, id))->isChecked());
                });
    person.click_in_dialog("BremerSupDB", id_cancel);
    person.then("see the Bremer supports closed", [] { return shown_window("BremerSupDB") == nullptr; }, [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  // Each time: all trees and all taxa, nothing else.
  const std::vector<bool> once = {true, false, false, true, false, false};
  std::vector<bool> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), once.begin(), once.end());
  EXPECT_EQ(*checked, expected);
}

}  // namespace
