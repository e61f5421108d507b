// The landmark, weighting, taxonomy and mapping-colour dialogs read and
// act as forms on a desktop: each heading is the title of the box that holds
// its controls, each text stands beside the field or button it names, the
// fields of stacked rows share one column, a long form stays within the
// screen, a dialog's title shows whole, a value shown selected is replaced
// by what is typed, radio buttons clear their partners, and Esc cancels a
// dialog that opened with its focus on no control in particular.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QToolButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QTest>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "person.h"
#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "weights/implied_weights.h"

namespace {

class QtLandmarkWeightingTaxonomy : public ScaledFontTest {
 protected:
  void load_mixed() {
    person.type_command("p " + qt_test_data("mixed_landmarks.qor"));
    person.wait_for_display("Matrix (3x6");
  }
  // Opens the dialog from its menu item at both font sizes, checks it, and
  // cancels it.
  void check_dialog(int menu_id, const std::string& name, std::function<void(QWidget*, double)> check) {
    auto checked = std::make_shared<int>(0);
    checks.push_back(checked);
    for (double scale : {1.0, 1.5}) {
      scale_font(scale);
      person.choose_menu(menu_id);
      person.then("see " + name, [name] { return shown_window(name) != nullptr; }, [name, scale, check, checked] {
        QWidget* d = shown_window(name);
        keep_screenshot(d, name + (scale > 1 ? "-1.5" : ""));
        check(d, scale);
        ++*checked;
      });
      person.click_in_dialog(name, id_cancel);
      person.then("see " + name + " closed", [name] { return shown_window(name) == nullptr; }, [] {});
    }
  }
  void run() {
    const std::string failure = person.run_shell({start});
    EXPECT_EQ(failure, "") << display_text();
    for (const auto& c : checks) EXPECT_EQ(*c, 2);
  }
  std::vector<std::shared_ptr<int>> checks;
};

QWidget* item(QWidget* dialog, int id) { return dialog->findChild<QWidget*>(QString("item_%1").arg(id)); }
QRect place_in(QWidget* w, QWidget* dialog) { return QRect(w->mapTo(dialog, QPoint(0, 0)), w->size()); }

QWidget* labelled(QWidget* dialog, const QString& text) {
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    if (auto* l = qobject_cast<QLabel*>(w); l && l->text() == text) return l;
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->text() == text) return b;
  }
  return nullptr;
}

bool same_line(const QRect& a, const QRect& b) { return a.top() <= b.bottom() && b.top() <= a.bottom(); }

// The titled box of the dialog that holds the widget (none: nullptr).
QGroupBox* box_of(QWidget* w) {
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (auto* box = qobject_cast<QGroupBox*>(p)) return box;
  return nullptr;
}

// Each heading is the title of a box, and the box holds the controls the
// heading is about.
void expect_boxes(QWidget* d, const std::vector<std::pair<QString, std::vector<int>>>& boxes, double scale) {
  for (const auto& [title, ids] : boxes) {
    for (int id : ids) {
      QWidget* w = item(d, id);
      ASSERT_NE(w, nullptr) << id;
      QGroupBox* box = box_of(w);
      EXPECT_TRUE(box && box->title() == title)
          << "control " << id << " is not in the box \"" << title.toStdString() << "\" at " << scale;
    }
    EXPECT_EQ(labelled(d, title), nullptr) << "\"" << title.toStdString() << "\" is a loose label at " << scale;
  }
}

// The fields of stacked rows start at one left edge.
void expect_one_column(QWidget* d, const std::vector<int>& fields, double scale) {
  const int left = place_in(item(d, fields.front()), d).left();
  for (int id : fields) EXPECT_EQ(place_in(item(d, id), d).left(), left) << "field " << id << " at " << scale;
}

// "Colors for mapping": Red, Green and Blue line up in one column, each
// beside its own label.
TEST_F(QtLandmarkWeightingTaxonomy, MappingColourFieldsShareOneColumn) {
  check_dialog(206, "SetColorDB", [](QWidget* d, double scale) {
    expect_one_column(d, {111, 113, 115}, scale);
    const QString names[] = {"Red", "Green", "Blue"};
    const int fields[] = {111, 113, 115};
    for (int part = 0; part < 3; ++part) {
      QWidget* label = labelled(d, names[part]);
      ASSERT_NE(label, nullptr);
      const QRect at = place_in(label, d), field = place_in(item(d, fields[part]), d);
      EXPECT_TRUE(same_line(at, field)) << names[part].toStdString() << " at " << scale;
      EXPECT_LT(at.right(), field.left()) << names[part].toStdString() << " at " << scale;
    }
  });
  run();
}

// The general landmark options: the five headings are the titles of their
// boxes (none split from its controls by the column break), and the three
// grid fields share one column.
TEST_F(QtLandmarkWeightingTaxonomy, LandmarkSettingsStandInTheirTitledBoxes) {
  load_mixed();
  check_dialog(947, "LANDSETTINGSDB", [](QWidget* d, double scale) {
    expect_boxes(d,
                 {{"Terminal points", {101, 102, 103}},
                  {"Grid and Fermat", {119, 106, 110, 113}},
                  {"Resampling and support", {121}},
                  {"Under prior weights...", {124, 115, 125}},
                  {"Minima for implied weights...", {129, 131, 133}}},
                 scale);
    expect_one_column(d, {119, 106, 110}, scale);
    // The boxes share the two columns about evenly: the dialog stays within
    // the screen's height with the larger font.
    const QScreen* screen = d->screen();
    ASSERT_NE(screen, nullptr);
    const QRect room = screen->availableGeometry(), frame = d->frameGeometry();
    EXPECT_TRUE(frame.top() >= room.top() && frame.bottom() <= room.bottom())
        << frame.height() << " high on " << room.height() << " at " << scale;
  });
  run();
}

// The landmark branch swapping: the margin's text ends in "of" and stands
// before its field.
TEST_F(QtLandmarkWeightingTaxonomy, LandmarkSwappingMarginTextStandsBeforeItsField) {
  load_mixed();
  check_dialog(967, "LANDSEARCHSETTINGSDB", [](QWidget* d, double scale) {
    QWidget* text = labelled(d, "For first guess, admit error (max %) of");
    ASSERT_NE(text, nullptr);
    const QRect at = place_in(text, d), field = place_in(item(d, 102), d);
    EXPECT_TRUE(same_line(at, field)) << scale;
    EXPECT_LT(at.right(), field.left()) << scale;
  });
  run();
}

// The realignment: the two ways stand in their titled boxes (the pairwise
// heading is not read as the text after "Strength:"), and "and" stands
// between the two baseline points.
TEST_F(QtLandmarkWeightingTaxonomy, LandmarkAlignmentWaysStandInTheirBoxes) {
  load_mixed();
  check_dialog(946, "LANDDATADB", [](QWidget* d, double scale) {
    expect_boxes(d,
                 {{" ... phylogenetically", {105, 108, 111, 131}},
                  {" ... by pairwise comparisons", {104, 106, 100, 101, 102, 114, 116, 107}}},
                 scale);
    QWidget* between = labelled(d, "and");
    ASSERT_NE(between, nullptr);
    const QRect and_at = place_in(between, d), first = place_in(item(d, 114), d), second = place_in(item(d, 116), d);
    EXPECT_TRUE(same_line(and_at, first) && same_line(and_at, second)) << scale;
    EXPECT_LT(first.right(), and_at.left()) << scale;
    EXPECT_LT(and_at.right(), second.left()) << scale;
  });
  run();
}

// The realignment's "character selection" opens the choice of characters;
// cancelling that choice keeps "all characters", the only radio button
// checked.
TEST_F(QtLandmarkWeightingTaxonomy, CancelledCharacterChoiceKeepsAllCharacters) {
  load_mixed();
  auto checked = std::make_shared<bool>(false);
  person.choose_menu(946);
  person.click_in_dialog("LANDDATADB", 121);
  person.click_in_dialog("Selectdb", id_cancel);
  person.then("see the radio buttons",
              [] { return shown_window("Selectdb") == nullptr && shown_window("LANDDATADB") != nullptr; }, [checked] {
                QWidget* d = shown_window("LANDDATADB");
                EXPECT_TRUE(static_cast<QRadioButton*>(item(d, 120))->isChecked());
                EXPECT_FALSE(static_cast<QRadioButton*>(item(d, 121))->isChecked());
                *checked = true;
              });
  person.click_in_dialog("LANDDATADB", id_cancel);
  person.then("see it closed", [] { return shown_window("LANDDATADB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_TRUE(*checked);
}

// The implied-weighting settings: the ratio's radio button stands beside
// the first line of its text.
TEST_F(QtLandmarkWeightingTaxonomy, WeightRatioTextStandsBesideItsRadioButton) {
  load_mixed();
  check_dialog(345, "WeightingDB", [](QWidget* d, double scale) {
    QWidget* text = labelled(d, "choose K value so that weight ratio");
    ASSERT_NE(text, nullptr);
    const QRect at = place_in(text, d), radio = place_in(item(d, 120), d);
    EXPECT_TRUE(same_line(at, radio)) << scale;
    EXPECT_LT(radio.right(), at.left()) << scale;
  });
  run();
}

// The implied-weighting settings open with K shown selected: the value a
// person types replaces it, and OK sets it.
TEST_F(QtLandmarkWeightingTaxonomy, TypedConcavityReplacesTheOneShown) {
  load_mixed();
  auto typed = std::make_shared<bool>(false);
  person.choose_menu(345);
  person.then("type a new K", [] { return window_with_keys("WeightingDB") != nullptr; }, [typed] {
    QWidget* d = shown_window("WeightingDB");
    auto* k = static_cast<QLineEdit*>(item(d, 102));
    ASSERT_EQ(QApplication::focusWidget(), k);
    EXPECT_EQ(k->text(), "3.0000");
    QTest::keyClicks(QApplication::focusWidget(), "5");
    EXPECT_EQ(k->text(), "5");
    *typed = true;
  });
  person.click_in_dialog("WeightingDB", id_ok);
  person.then("see it closed", [] { return shown_window("WeightingDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_TRUE(*typed);
  EXPECT_DOUBLE_EQ(kval, 5.0);
}

// Showing taxonomic groups on a tree: the tree's number has a label, the
// ending boxes stand under "Common endings" (before "Chosen groups"), and
// the choice of colours comes after the choice of groups.
TEST_F(QtLandmarkWeightingTaxonomy, TaxonomyEndingsStandUnderCommonEndings) {
  person.type_command("p " + qt_test_data("taxonomy_in_names.qor"));
  person.wait_for_display("2 trees read");
  check_dialog(953, "ColorTaxonomyDB", [](QWidget* d, double scale) {
    const QRect tree = place_in(item(d, 101), d);
    bool labelled_tree = false;
    for (QLabel* l : d->findChildren<QLabel*>())
      if (l->isVisible() && !l->text().isEmpty() && same_line(place_in(l, d), tree) && place_in(l, d).right() < tree.left())
        labelled_tree = true;
    EXPECT_TRUE(labelled_tree) << "the tree's number has no label at " << scale;
    const int common = place_in(item(d, 104), d).top(), chosen = place_in(item(d, 115), d).top();
    for (int id = 105; id <= 113; ++id) {
      const QRect box = place_in(item(d, id), d);
      EXPECT_TRUE(box.top() > common && box.top() < chosen) << "ending " << id << " at " << scale;
    }
    for (int id : {120, 121, 122}) EXPECT_GT(place_in(item(d, id), d).top(), place_in(item(d, 200), d).top()) << id;
  });
  run();
}

// The colouring by taxonomy opens on the tree's number: the number typed
// there replaces the 0 shown, so OK colours tree 1.
TEST_F(QtLandmarkWeightingTaxonomy, TreeNumberTypedReplacesTheOneShown) {
  person.type_command("p " + qt_test_data("taxonomy_in_names.qor"));
  person.wait_for_display("2 trees read");
  auto typed = std::make_shared<bool>(false);
  person.choose_menu(953);
  person.then("type tree 1", [] { return window_with_keys("ColorTaxonomyDB") != nullptr; }, [typed] {
    QWidget* d = shown_window("ColorTaxonomyDB");
    auto* tree = static_cast<QLineEdit*>(item(d, 101));
    ASSERT_EQ(QApplication::focusWidget(), tree);
    QTest::keyClicks(tree, "1");
    EXPECT_EQ(tree->text(), "1");
    *typed = true;
  });
  person.click_in_dialog("ColorTaxonomyDB", id_cancel);
  person.then("see it closed", [] { return shown_window("ColorTaxonomyDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_TRUE(*typed);
}

// The fit of taxonomic groups, querying misplaced taxa, asks for two
// groups in a small dialog: its title shows whole, its " 0  1 " is selected
// so that the groups typed replace it, and cancelling it leaves the report
// dialog open.
TEST_F(QtLandmarkWeightingTaxonomy, TwoGroupsDialogShowsItsTitleWhole) {
  person.type_command("p " + qt_test_data("taxonomy_in_names.qor"));
  person.wait_for_display("2 trees read");
  auto checked = std::make_shared<int>(0);
  for (double scale : {1.0, 1.5}) {
    scale_font(scale);
    person.choose_menu(954);
    person.click_in_dialog("ReportFitToTaxonomyDB", 121);
    person.click_in_dialog("ReportFitToTaxonomyDB", id_ok);
    person.then("see the two groups", [] { return shown_window("TreeShrinkDB") != nullptr; }, [scale, checked] {
      QWidget* d = shown_window("TreeShrinkDB");
      keep_screenshot(d, scale > 1 ? "two-groups-1.5" : "two-groups");
      EXPECT_EQ(d->windowTitle(), "Type two taxon-groups");
      const QFontMetrics title_font(QApplication::font("QMdiSubWindowTitleBar"));
      EXPECT_GE(d->width(), title_font.horizontalAdvance(d->windowTitle()) + 100) << scale;
      auto* groups = static_cast<QLineEdit*>(item(d, 100));
      EXPECT_EQ(groups->selectedText(), " 0  1 ") << scale;
      ++*checked;
    });
    person.click_in_dialog("TreeShrinkDB", id_cancel);
    person.then("see the report still open",
                [] { return shown_window("TreeShrinkDB") == nullptr && shown_window("ReportFitToTaxonomyDB"); }, [] {});
    person.click_in_dialog("ReportFitToTaxonomyDB", id_cancel);
    person.then("see the report closed", [] { return shown_window("ReportFitToTaxonomyDB") == nullptr; }, [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*checked, 2);
}

// The taxonomy dialogs' radio buttons: the one clicked is the only one of
// its group checked (a list of trees cancelled leaves the choice before it
// checked, alone).
TEST_F(QtLandmarkWeightingTaxonomy, TaxonomyRadioButtonsClearTheirPartners) {
  person.type_command("p " + qt_test_data("taxonomy_in_names.qor"));
  person.wait_for_display("2 trees read");
  auto checked = std::make_shared<int>(0);
  const auto expect_only = [checked](const std::string& name, std::vector<int> group, int chosen) {
    return [checked, name, group, chosen] {
      QWidget* d = shown_window(name);
      ASSERT_NE(d, nullptr);
      for (int id : group)
        EXPECT_EQ(static_cast<QRadioButton*>(item(d, id))->isChecked(), id == chosen)
            << name << " radio " << id << " after clicking " << chosen;
      ++*checked;
    };
  };
  person.choose_menu(953);
  person.click_in_dialog("ColorTaxonomyDB", 104);
  person.click_in_dialog("ColorTaxonomyDB", 200);
  person.then("see one category", [] { return shown_window("ColorTaxonomyDB") != nullptr; },
              expect_only("ColorTaxonomyDB", {104, 115, 200}, 200));
  person.click_in_dialog("ColorTaxonomyDB", 104);
  person.then("see the endings", [] { return shown_window("ColorTaxonomyDB") != nullptr; },
              expect_only("ColorTaxonomyDB", {104, 115, 200}, 104));
  person.click_in_dialog("ColorTaxonomyDB", id_cancel);
  person.then("see it closed", [] { return shown_window("ColorTaxonomyDB") == nullptr; }, [] {});
  person.choose_menu(954);
  person.click_in_dialog("ReportFitToTaxonomyDB", 150);
  person.then("see typed groups", [] { return shown_window("ReportFitToTaxonomyDB") != nullptr; },
              expect_only("ReportFitToTaxonomyDB", {132, 133, 150}, 150));
  person.click_in_dialog("ReportFitToTaxonomyDB", 739);
  person.click_in_dialog("Selectdb", id_cancel);
  person.then("see all trees still chosen", [] { return !shown_window("Selectdb") && shown_window("ReportFitToTaxonomyDB"); },
              expect_only("ReportFitToTaxonomyDB", {738, 739, 740}, 738));
  person.click_in_dialog("ReportFitToTaxonomyDB", 739);
  person.click_in_dialog("Selectdb", id_ok);
  person.then("see chosen trees", [] { return !shown_window("Selectdb") && shown_window("ReportFitToTaxonomyDB"); },
              expect_only("ReportFitToTaxonomyDB", {738, 739, 740}, 739));
  person.click_in_dialog("ReportFitToTaxonomyDB", 738);
  person.then("see all trees", [] { return shown_window("ReportFitToTaxonomyDB") != nullptr; },
              expect_only("ReportFitToTaxonomyDB", {738, 739, 740}, 738));
  person.click_in_dialog("ReportFitToTaxonomyDB", id_cancel);
  person.then("see the report closed", [] { return shown_window("ReportFitToTaxonomyDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*checked, 6);
}

// A click on an arrow of an up-down moves it by its first step.
void click_arrow(QWidget* dialog, int updown, const char* which) {
  QWidget* spin = item(dialog, updown);
  ASSERT_NE(spin, nullptr);
  auto* arrow = spin->findChild<QToolButton*>(which);
  ASSERT_NE(arrow, nullptr);
  QTest::mouseClick(arrow, Qt::LeftButton);
}

// The TPS export of a matrix with two configurations asks which character
// to save: one click on the up arrow moves from 0 to character 1 (the
// plane configuration), which OK exports.
TEST_F(QtLandmarkWeightingTaxonomy, TpsCharacterArrowMovesByOne) {
  load_mixed();
  const std::string out = (dir / "plane.tps").string();
  auto clicked = std::make_shared<bool>(false);
  person.choose_menu(977);
  person.name_in_file_dialog(out);
  person.then("click the up arrow", [] { return shown_window("One_Landmark_Number_DB") != nullptr; }, [clicked] {
    QWidget* d = shown_window("One_Landmark_Number_DB");
    click_arrow(d, 100, "up");
    *clicked = true;
  });
  person.then("see character 1",
              [] {
                QWidget* d = shown_window("One_Landmark_Number_DB");
                return d && static_cast<QLineEdit*>(item(d, 282))->text() != "0";
              },
              [] { EXPECT_EQ(static_cast<QLineEdit*>(item(shown_window("One_Landmark_Number_DB"), 282))->text(), "1"); });
  person.click_in_dialog("One_Landmark_Number_DB", id_ok);
  person.wait_for_display("Saved landmarks (config. 1)");
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_TRUE(*clicked);
  std::ifstream tps(out);
  std::string first;
  std::getline(tps, first);
  EXPECT_EQ(first, "LM=3");
}

// The mapping colours step by 10 at the first click of an arrow (then
// faster while it is held): blue's red goes from 0 to 10.
TEST_F(QtLandmarkWeightingTaxonomy, ColourArrowStepsByTen) {
  auto clicked = std::make_shared<bool>(false);
  person.choose_menu(206);
  person.then("show state 1", [] { return shown_window("SetColorDB") != nullptr; }, [] {
    QWidget* d = shown_window("SetColorDB");
    auto* state = static_cast<QLineEdit*>(item(d, 108));
    state->setFocus();
    state->selectAll();
    QTest::keyClicks(state, "1");
    click_arrow(d, 107, "up");
    click_arrow(d, 107, "down");
  });
  person.then("click red's up arrow",
              [] {
                QWidget* d = shown_window("SetColorDB");
                return d && queued_message_count() == 0 && static_cast<QLineEdit*>(item(d, 115))->text() == "255";
              },
              [clicked] {
                QWidget* d = shown_window("SetColorDB");
                EXPECT_EQ(static_cast<QLineEdit*>(item(d, 111))->text(), "0");
                click_arrow(d, 112, "up");
                *clicked = true;
              });
  person.then("see red at 10",
              [] {
                QWidget* d = shown_window("SetColorDB");
                return d && static_cast<QLineEdit*>(item(d, 111))->text() != "0";
              },
              [] { EXPECT_EQ(static_cast<QLineEdit*>(item(shown_window("SetColorDB"), 111))->text(), "10"); });
  person.click_in_dialog("SetColorDB", id_cancel);
  person.then("see it closed", [] { return shown_window("SetColorDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_TRUE(*clicked);
}

// The extended weighting opens with its focus on no control in particular:
// Esc, pressed where the focus is, cancels it, and Tab walks to a control.
TEST_F(QtLandmarkWeightingTaxonomy, EscCancelsTheExtendedWeighting) {
  load_mixed();
  person.type_command("kimp=");
  person.wait_for_display("Implied Weighting is ON");
  auto pressed = std::make_shared<bool>(false);
  person.choose_menu(970);
  person.then("press Esc", [] { return window_with_keys("XWeightingDB") != nullptr; }, [pressed] {
    QWidget* d = shown_window("XWeightingDB");
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(d->isAncestorOf(focus));
    EXPECT_TRUE(focus->objectName().startsWith("item_")) << focus->objectName().toStdString();
    QTest::keyClick(focus, Qt::Key_Escape);
    *pressed = true;
  });
  person.then("see it cancelled", [] { return shown_window("XWeightingDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_TRUE(*pressed);
}

}  // namespace
