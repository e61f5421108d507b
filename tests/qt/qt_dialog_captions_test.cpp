// The dialogs of the menus say in their frames what they are: each opened
// from its menu item shows its caption, whole, at the default font and at
// 1.5 times it (a frame titled with the program's name alone tells a
// person nothing).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "person.h"
#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

class QtDialogCaptions : public ScaledFontTest {};

// What the frame of a dialog shows: its caption, and whether the frame is
// wide enough for the whole of it beside the frame's icon and buttons.
struct Shown {
  std::string caption;
  bool whole = false;
};

QMessageBox* shown_question() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  return nullptr;
}

Shown shown_caption(QWidget* d) {
  const QFontMetrics title_font(QApplication::font("QMdiSubWindowTitleBar"));
  return {d->windowTitle().toStdString(), d->width() >= title_font.horizontalAdvance(d->windowTitle()) + 100};
}

// The data each dialog needs open.
enum class Needs { trees, weighting_and_log, landmarks };

struct CaptionRow {
  int menu;            // the menu item
  const char* dialog;  // the template it shows (or leads to)
  const char* caption;
  Needs needs = Needs::trees;
};

TEST_F(QtDialogCaptions, EachMenuDialogShowsItsCaptionWhole) {
  static const std::vector<CaptionRow> table = {
      {282, "RandomSeedDB", "Random Seed"},
      {345, "WeightingDB", "Implied weighting"},
      {970, "XWeightingDB", "Extended implied weighting", Needs::weighting_and_log},
      {967, "LANDSEARCHSETTINGSDB", "Landmark branch swapping", Needs::landmarks},
      {977, "One_Landmark_Number_DB", "Export landmarks (TPS)", Needs::landmarks},
      {731, "TransDB", "Count changes ... "},
      {903, "DefineReferenceDB", "Define reference"},
      {697, "OutgroupDB", "Outgroup taxon"},
      {799, "CharGroupDb", "Character groups"},
      {415, "NumDigitsDB", "Significant digits"},
      {906, "NewBlocksdb", "Blocks of data..."},
      {832, "SaveDisplayDB", "Save display buffer ... ", Needs::weighting_and_log},
      {917, "TaxDataEditDB", "Taxon edit"},
  };
  auto seen = std::make_shared<std::map<std::string, Shown>>();
  auto record = [seen](QWidget* d, const std::string& name, double scale) {
    keep_screenshot(d, "caption-" + name + (scale > 1 ? "-1.5" : ""));
    (*seen)[name + (scale > 1 ? " at 1.5" : "")] = shown_caption(d);
  };
  auto look_at = [&](Needs needs) {
    std::vector<int> rows;
    for (const CaptionRow& row : table)
      if (row.needs == needs && row.menu != 977) rows.push_back(row.menu);
    for (double scale : {1.0, 1.5}) {
      scale_font(scale);
      person.open_every_menu_dialog(
          [record, scale](QWidget* d, const std::string& name) { record(d, name, scale); }, rows, true);
    }
  };
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.type_command("mult");
  person.wait_for_display("Best score");
  look_at(Needs::trees);
  person.type_command("kimp=3;");
  person.type_command("log " + (dir / "out.txt").string() + ";");
  person.wait_for_display("Log file:");
  look_at(Needs::weighting_and_log);
  person.type_command("log/;");
  // Two configurations, so that the export asks which to save.
  person.type_command("p " + qt_test_data("mixed_landmarks.qor"));
  person.then("let the landmarks replace the matrix", [] { return shown_question() != nullptr; },
              [] { QTest::mouseClick(shown_question()->button(QMessageBox::Yes), Qt::LeftButton); });
  person.wait_for_display("Matrix (3x6");
  look_at(Needs::landmarks);
  const std::string tps = (dir / "asked.tps").string();
  for (double scale : {1.0, 1.5}) {
    scale_font(scale);
    person.choose_menu(977);
    person.name_in_file_dialog(tps);
    person.then("see which configuration is asked for",
                [] { return shown_window("One_Landmark_Number_DB") != nullptr; },
                [record, scale] { record(shown_window("One_Landmark_Number_DB"), "One_Landmark_Number_DB", scale); });
    person.click_in_dialog("One_Landmark_Number_DB", id_cancel);
    person.then("see it closed", [] { return shown_window("One_Landmark_Number_DB") == nullptr; }, [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  for (const CaptionRow& row : table)
    for (const std::string& key : {std::string(row.dialog), std::string(row.dialog) + " at 1.5"}) {
      const auto it = seen->find(key);
      if (it == seen->end()) {
        ADD_FAILURE() << key << " not shown";
        continue;
      }
      EXPECT_EQ(it->second.caption, row.caption) << key;
      EXPECT_TRUE(it->second.whole) << key << ": the frame is narrower than its caption";
    }
}

}  // namespace
