// Dialogs laid out as a person reads them, driven on the real widgets
// (offscreen): the colours of mapped states with each label beside its own
// field and the samples in view, the step matrix as a labelled grid of the
// states that fits on the screen, and the character-state tree typed in a
// multi-line editor of fixed-pitch characters.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>
#include <string>

#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "person.h"
#include "weights/costs.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

class QtDialogLayout : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    kept_font = QApplication::font();
  }
  void TearDown() override {
    QApplication::setFont(kept_font);
    WindowTest::TearDown();
  }
  // The font scaled, as a person with larger texts has it.
  void scale_font(double scale) {
    person.then("set the font", [] { return true; }, [this, scale] {
      QFont font = kept_font;
      font.setPointSizeF(kept_font.pointSizeF() * scale);
      QApplication::setFont(font);
    });
  }
  QFont kept_font;
  void type_command(const std::string& text) { person.type_command(text); }
};

QWidget* item(QWidget* dialog, int id) { return dialog->findChild<QWidget*>(QString("item_%1").arg(id)); }

QRect place_in(QWidget* w, QWidget* dialog) { return QRect(w->mapTo(dialog, QPoint(0, 0)), w->size()); }

// The label of the dialog showing the text.
QLabel* label_of(QWidget* dialog, const QString& text) {
  for (QLabel* l : dialog->findChildren<QLabel*>())
    if (l->isVisible() && l->text() == text) return l;
  return nullptr;
}

// The field a person takes a label to name: the edit on the label's line
// that stands nearest to it.
QLineEdit* field_beside(QWidget* dialog, QLabel* label) {
  const QRect at = place_in(label, dialog);
  QLineEdit* nearest = nullptr;
  int best = 1 << 30;
  for (QLineEdit* e : dialog->findChildren<QLineEdit*>()) {
    if (!e->isVisible()) continue;
    const QRect r = place_in(e, dialog);
    if (r.bottom() < at.top() || r.top() > at.bottom()) continue;
    const int gap = r.left() >= at.right() ? r.left() - at.right() : at.left() - r.right();
    if (gap < best) best = gap, nearest = e;
  }
  return nearest;
}

void type_into(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, text);
}

// Whether the whole frame of the dialog lies on its screen.
bool on_the_screen(QWidget* dialog) {
  const QScreen* screen = dialog->screen();
  return screen && screen->availableGeometry().contains(dialog->frameGeometry());
}

// With a fresh configuration the colours start from the palette (state 0
// red, 1 blue, 2 green); each colour's field stands beside its label, so
// 255 typed beside "Green" turns state 0 yellow; the samples of every
// state are drawn where no field covers them.
TEST_F(QtDialogLayout, MappingColoursLabelTheirOwnFieldsAndStartFromThePalette) {
  auto checked = std::make_shared<bool>(false);
  for (double scale : {1.0, 1.5}) {
    scale_font(scale);
    person.choose_menu(206);
    person.then("see the colours", [] { return shown_window("SetColorDB") != nullptr; }, [scale, checked] {
      QWidget* d = shown_window("SetColorDB");
      keep_screenshot(d, scale > 1 ? "mapping-colours-1.5" : "mapping-colours");
      const QString names[] = {"Red", "Green", "Blue"};
      const int fields[] = {111, 113, 115};
      for (int part = 0; part < 3; ++part) {
        QLabel* label = label_of(d, names[part]);
        ASSERT_NE(label, nullptr) << names[part].toStdString();
        EXPECT_EQ(field_beside(d, label), item(d, fields[part])) << names[part].toStdString() << " at " << scale;
      }
      EXPECT_EQ(field_beside(d, label_of(d, "State to set")), item(d, 108));
      // State 0 shows red.
      EXPECT_EQ(static_cast<QLineEdit*>(item(d, 111))->text(), "255");
      EXPECT_EQ(static_cast<QLineEdit*>(item(d, 113))->text(), "0");
      EXPECT_EQ(static_cast<QLineEdit*>(item(d, 115))->text(), "0");
      // Each sample's text stands right of every field, inside the dialog.
      QWidget* client = d->findChild<QWidget*>("client");
      int fields_right = 0;
      for (QWidget* w : client->findChildren<QWidget*>())
        if (w->isVisible() && w->objectName().startsWith("item_") && w->objectName() != QString("item_%1").arg(id_ok) &&
            w->objectName() != QString("item_%1").arg(id_cancel))
          fields_right = std::max(fields_right, place_in(w, client).right());
      int samples = 0;
      for (const DrawOp& op : window_dc(qt_handle_of(d)).ops()) {
        if (op.kind != DrawOp::text || op.str.rfind("state ", 0) != 0) continue;
        ++samples;
        EXPECT_GT(op.x, fields_right) << op.str << " at " << scale;
        EXPECT_LT(op.x + 60, client->width()) << op.str << " at " << scale;
        EXPECT_LT(op.y + 16, client->height()) << op.str << " at " << scale;
      }
      EXPECT_EQ(samples, 10);
      if (scale > 1) {
        type_into(field_beside(d, label_of(d, "Green")), "255");
        *checked = true;
      }
    });
    if (scale > 1) person.click_in_dialog("SetColorDB", id_ok);
    else person.click_in_dialog("SetColorDB", id_cancel);
    person.then("see the colours closed", [] { return shown_window("SetColorDB") == nullptr; }, [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_TRUE(*checked);
  EXPECT_EQ(mapping_colours[0][0], 255);
  EXPECT_EQ(mapping_colours[0][1], 255);
  EXPECT_EQ(mapping_colours[0][2], 0);
  EXPECT_EQ(mapping_colours[1][2], 255);
  EXPECT_EQ(mapping_colours[2][1], 255);
}

// Data > Character settings > (edit) with "(none)" chosen defines a step
// matrix: a grid of the ten states, each row and column labelled by its
// state, on the screen with its OK; the cost typed in row 2, column 3 is
// the cost from state 2 to state 3.
TEST_F(QtDialogLayout, StepMatrixIsAGridOfTheStatesOnTheScreen) {
  type_command("p " + qt_test_data("eight_steps.qor"));
  person.wait_for_display("Matrix (7x6");
  auto checked = std::make_shared<int>(0);
  for (double scale : {1.0, 1.5}) {
    scale_font(scale);
    person.choose_menu(654);
    person.click_in_dialog("CcodeDB", 107);
    person.then("see the step matrix", [] { return shown_window("StepMatrixDB") != nullptr; }, [scale, checked] {
      QWidget* d = shown_window("StepMatrixDB");
      keep_screenshot(d, scale > 1 ? "step-matrix-1.5" : "step-matrix");
      const QRect f = d->frameGeometry(), room = d->screen()->availableGeometry();
      EXPECT_TRUE(on_the_screen(d)) << f.x() << "," << f.y() << " " << f.width() << "x" << f.height() << " on "
                                    << room.width() << "x" << room.height() << " at " << scale;
      QWidget* ok = item(d, id_ok);
      ASSERT_NE(ok, nullptr);
      EXPECT_TRUE(d->rect().contains(place_in(ok, d)));
      // Row labels down the left, column labels along the top.
      const QRect cell = place_in(item(d, 100 + 10 * 3 + 2), d);
      QLabel* row = nullptr;
      QLabel* column = nullptr;
      for (QLabel* l : d->findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text() != (l->text().size() == 1 ? l->text() : "")) continue;
        const QRect at = place_in(l, d);
        if (l->text() == "2" && at.right() < cell.left() && at.center().y() > cell.top() && at.center().y() < cell.bottom())
          row = l;
        if (l->text() == "3" && at.bottom() < cell.top() && at.center().x() > cell.left() && at.center().x() < cell.right())
          column = l;
      }
      EXPECT_NE(row, nullptr) << "no label 2 left of the cost from 2 to 3 at " << scale;
      EXPECT_NE(column, nullptr) << "no label 3 above the cost from 2 to 3 at " << scale;
      type_into(static_cast<QLineEdit*>(item(d, 100 + 10 * 3 + 2)), scale > 1 ? "7" : "5");
      ++*checked;
    });
    person.click_in_dialog("StepMatrixDB", id_ok);
    person.then("see the step matrix closed", [] { return shown_window("StepMatrixDB") == nullptr; }, [] {});
    person.click_in_dialog("CcodeDB", id_cancel);
    person.then("see the settings closed", [] { return shown_window("CcodeDB") == nullptr; }, [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*checked, 2);
  EXPECT_EQ(step_matrices[0].costs[2][3], 5);
  EXPECT_EQ(step_matrices[0].costs[3][2], 1);
  EXPECT_EQ(step_matrices[1].costs[2][3], 7);
}

// The character-state tree is drawn as text: its editor takes several lines
// in the display's fixed-pitch font, and its own Help example shows as the
// drawing it is.
TEST_F(QtDialogLayout, CharacterStateTreeIsTypedInAMultiLineFixedPitchEditor) {
  type_command("p " + qt_test_data("eight_steps.qor"));
  person.wait_for_display("Matrix (7x6");
  person.choose_menu(654);
  person.then("choose character-state-tree", [] { return shown_window("CcodeDB") != nullptr; }, [] {
    for (QRadioButton* r : shown_window("CcodeDB")->findChildren<QRadioButton*>())
      if (r->text() == "character-state-tree") QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(5, r->height() / 2));
  });
  person.click_in_dialog("CstreeDB", 101);
  person.then("answer yes to the example", [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return true;
    return false;
  }, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
  });
  auto checked = std::make_shared<bool>(false);
  person.then("see the example drawn",
              [] {
                QWidget* d = shown_window("CstreeDB");
                auto* e = d ? qobject_cast<QPlainTextEdit*>(item(d, 100)) : nullptr;
                return e && e->toPlainText().contains("0-1-2");
              },
              [checked] {
                QWidget* d = shown_window("CstreeDB");
                keep_screenshot(d, "character-state-tree");
                auto* e = qobject_cast<QPlainTextEdit*>(item(d, 100));
                // Fixed pitch: narrow and wide letters take the same room.
                EXPECT_EQ(e->fontMetrics().horizontalAdvance("iiiii"), e->fontMetrics().horizontalAdvance("MMMMM"));
                EXPECT_EQ(e->toPlainText(),
                          "\n      4\n     /\n  0-1-2-3-6\n     \\   \\\n    8-5   7\n      |\n      9\n\n");
                // The whole drawing shows: nine lines and more fit.
                EXPECT_GE(e->viewport()->height(), 9 * e->fontMetrics().lineSpacing());
                EXPECT_GE(e->viewport()->width(), e->fontMetrics().horizontalAdvance("  0-1-2-3-6"));
                *checked = true;
              });
  person.click_in_dialog("CstreeDB", id_cancel);
  person.click_in_dialog("CcodeDB", id_cancel);
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_TRUE(*checked);
}

// The titled box of the dialog holding the control, or "" outside one.
std::string box_of(QWidget* dialog, int id) {
  for (QWidget* w = item(dialog, id); w && w != dialog; w = w->parentWidget())
    if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title().toStdString();
  return "";
}

struct BoxedControls {
  int menu_id;
  const char* dialog;
  std::vector<std::pair<int, const char*>> boxes;  // control, title of its box
};

// Memory and Bremer supports show each setting in the titled box of what it
// sets; the replications of Resampling stand with their own label, on a
// line apart from the Vorntek search.
TEST_F(QtDialogLayout, SettingsStandInTheirTitledBoxesAndReplicationsHaveTheirLabel) {
  type_command("p " + qt_test_data("eight_steps.qor"));
  type_command("mult");
  person.wait_for_display("Best score");
  static const BoxedControls cases[] = {
      {817, "MemoryDB", {{101, "Max. trees"}, {104, "Macros"}, {106, "Macros"}, {114, "General RAM"}, {115, "Display Buffer"}}},
      {618,
       "BremerSupDB",
       {{115, "Collapse nodes ... "}, {121, "Type of support . . . "}, {208, "Type of support . . . "},
        {200, "With . . . "}, {743, "Show/Save..."}}},
  };
  auto seen = std::make_shared<int>(0);
  for (const BoxedControls& c : cases) {
    person.choose_menu(c.menu_id);
    const std::string name = c.dialog;
    person.then("see " + name, [name] { return shown_window(name) != nullptr; }, [name, &c, seen] {
      QWidget* d = shown_window(name);
      for (const auto& [id, title] : c.boxes) EXPECT_EQ(box_of(d, id), title) << name << " " << id;
      ++*seen;
    });
    person.click_in_dialog(name, id_cancel);
    person.then("see " + name + " closed", [name] { return shown_window(name) == nullptr; }, [] {});
  }
  person.choose_menu(364);
  person.then("see the resampling", [] { return shown_window("ResampleDB") != nullptr; }, [seen] {
    QWidget* d = shown_window("ResampleDB");
    auto* replications = static_cast<QLineEdit*>(item(d, 124));
    const QRect at = place_in(replications, d);
    QLabel* label = label_of(d, "replications");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(field_beside(d, label), replications);
    const QRect vorntek = place_in(item(d, 123), d);
    EXPECT_TRUE(vorntek.bottom() < at.top() || vorntek.top() > at.bottom()) << "the count stands on the Vorntek line";
    ++*seen;
  });
  person.click_in_dialog("ResampleDB", id_cancel);
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*seen, 3);
}

// A label shows its whole text.
bool whole(const QLabel* label) {
  const QSize text = label->fontMetrics().size(0, label->text());
  return text.width() <= label->contentsRect().width() && text.height() <= label->contentsRect().height() + 2;
}

// What a person misses in a two-list dialog: a title or a name cut, lists
// of a few rows, move buttons without arrows, the field without its label.
std::string two_list_faults(QWidget* d) {
  std::string faults;
  for (int id : {107, 108})
    if (auto* title = qobject_cast<QLabel*>(item(d, id)); title && !whole(title))
      faults += "title \"" + title->text().toStdString() + "\" cut; ";
  for (int id : {105, 106}) {
    auto* list = qobject_cast<QListWidget*>(item(d, id));
    if (!list) continue;
    const int row = list->fontMetrics().lineSpacing();
    if (list->viewport()->height() < 8 * row) faults += "list " + std::to_string(id) + " shows few rows; ";
    // A name wider than a third of the screen may be scrolled to.
    const bool scrolls = list->horizontalScrollBar()->isVisible();
    for (int i = 0; i < list->count() && !scrolls; ++i)
      if (list->fontMetrics().horizontalAdvance(list->item(i)->text()) > list->viewport()->width()) {
        faults += "name \"" + list->item(i)->text().toStdString() + "\" cut; ";
        break;
      }
  }
  for (int id : {113, 114})
    if (auto* button = qobject_cast<QPushButton*>(item(d, id)); button && button->text().isEmpty() && button->icon().isNull())
      faults += "move button " + std::to_string(id) + " blank; ";
  if (QLabel* label = label_of(d, "Type name/number:"); !label || !whole(label))
    faults += "no whole \"Type name/number:\"; ";
  else if (place_in(label, d).bottom() > place_in(item(d, 111), d).top() + 2)
    faults += "\"Type name/number:\" not over its field; ";
  if (!on_the_screen(d))
    faults += "off the screen: " + std::to_string(d->frameGeometry().x()) + "," + std::to_string(d->frameGeometry().y()) +
              " " + std::to_string(d->frameGeometry().width()) + "x" + std::to_string(d->frameGeometry().height()) + "; ";
  return faults;
}

// The two-list dialogs (Choose tools, the characters chosen for settings)
// show their titles and names whole, lists as tall as the dialog, move
// buttons with arrows and the field's label, at 1x and 1.5x; moved and made
// larger by the person, the selection reopens where it was left, its lists
// taller.
TEST_F(QtDialogLayout, TwoListDialogsShowTheirTextsWholeAndReopenWhereTheyWereLeft) {
  type_command("p " + qt_test_data("eight_steps.qor"));
  person.wait_for_display("Matrix (7x6");
  auto seen = std::make_shared<int>(0);
  auto left = std::make_shared<QRect>();
  auto list_height = std::make_shared<int>(0);
  for (double scale : {1.0, 1.5}) {
    scale_font(scale);
    const std::string at = scale > 1 ? " at 1.5" : "";
    person.choose_menu(880);
    person.then("see the tools", [] { return shown_window("ToolEditdb") != nullptr; }, [at, seen] {
      QWidget* d = shown_window("ToolEditdb");
      keep_screenshot(d, "tools" + at);
      EXPECT_EQ(two_list_faults(d), "") << "ToolEditdb" << at;
      ++*seen;
    });
    person.click_in_dialog("ToolEditdb", id_cancel);
    person.then("see the tools closed", [] { return shown_window("ToolEditdb") == nullptr; }, [] {});
    person.choose_menu(654);
    person.click_in_dialog("CcodeDB", 118);
    person.then("see the characters",
                [list_height, scale] {
                  QWidget* d = shown_window("Selectdb");
                  // Reopened larger, its lists grow with it.
                  return d && (scale == 1.0 || item(d, 105)->height() > *list_height);
                },
                [at, seen, left, list_height, scale] {
      QWidget* d = shown_window("Selectdb");
      keep_screenshot(d, "select" + at);
      EXPECT_EQ(two_list_faults(d), "") << "Selectdb" << at;
      if (scale > 1) {
        // Where the person left it at 1x, at that size.
        EXPECT_EQ(d->size(), left->size());
        EXPECT_LE((d->geometry().topLeft() - left->topLeft()).manhattanLength(), 4)
            << d->geometry().x() << "," << d->geometry().y() << " left at " << left->x() << "," << left->y();
      } else {
        *list_height = item(d, 105)->height();
        // Dragged up and left, and made larger.
        const QRect bigger = d->geometry().adjusted(-40, -30, 60, 120);
        d->setGeometry(bigger);
        *left = QRect(QPoint(), bigger.size());
      }
      ++*seen;
    });
    if (scale == 1.0)
      person.then("see the characters where they were left",
                  [left] { QWidget* d = shown_window("Selectdb"); return d && d->size() == left->size(); },
                  [left] { *left = QRect(shown_window("Selectdb")->geometry().topLeft(), left->size()); });
    person.click_in_dialog("Selectdb", id_cancel);
    person.then("see the characters closed", [] { return shown_window("Selectdb") == nullptr; }, [] {});
    person.click_in_dialog("CcodeDB", id_cancel);
    person.then("see the settings closed", [] { return shown_window("CcodeDB") == nullptr; }, [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*seen, 4);
}

// The start-up picture shows the program's name while it waits out its
// time: not an empty grey box.
TEST_F(QtDialogLayout, StartUpPictureShowsTheProgramsName) {
  auto shown = std::make_shared<std::string>();
  person.then("start the picture", [] { return main_window != 0; }, [shown] {
    // Looked at as soon as the picture waits (its wait handles the events).
    QTimer::singleShot(0, [shown] {
      QWidget* d = shown_window("IntroDB");
      if (!d) return;
      keep_screenshot(d, "start-up");
      for (QLabel* l : d->findChildren<QLabel*>())
        if (l->isVisible() && !l->text().isEmpty() && whole(l)) *shown = l->text().toStdString();
    });
    show_intro();
  });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*shown, "QOR 1.0");
}

}  // namespace
