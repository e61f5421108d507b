// Dialogs laid out as a person reads them, driven on the real widgets
// (offscreen): the colours of mapped states with each label beside its own
// field and the samples in view, the step matrix as a labelled grid of the
// states that fits on the screen, and the character-state tree typed in a
// multi-line editor of fixed-pitch characters; in every dialog of the menus
// each label beside the field it names.
#include <gtest/gtest.h>

#include <QAbstractButton>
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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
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

class QtDialogLayout : public ScaledFontTest {
 protected:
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
    // The samples show once the dialog has painted, which comes after it
    // shows.
    person.then("see the colours with their samples", [] {
      QWidget* d = shown_window("SetColorDB");
      return d && !window_dc(qt_handle_of(d)).ops().empty();
    }, [scale, checked] {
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
    // Looked at while the picture waits (its wait handles the events), until
    // it shows its text whole: on a loaded machine it is laid out a moment
    // after its wait begins.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [shown, &look] {
      QWidget* d = shown_window("IntroDB");
      if (!d) return;
      for (QLabel* l : d->findChildren<QLabel*>())
        if (l->isVisible() && !l->text().isEmpty() && whole(l)) *shown = l->text().toStdString();
      if (shown->empty()) return;
      keep_screenshot(d, "start-up");
      look.stop();
    });
    look.start(20);
    show_intro();
  });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*shown, "QOR 1.0");
}

// ---- Every label beside its own field ------------------------------------

// A text that names a field, as a person reads the dialog's template: a
// label before a field names it, a label after a field names it (or gives
// its unit) unless the field was named already and another field follows
// (a note the dialog writes after a field names nothing, nor does a joining
// word between two fields);
// an up-down's text names or gives the unit of its edit; a check or radio
// button runs into the edit after it when the edit has no label of its own.
// The label and its field stand in one titled box.
struct FieldName {
  int text;   // the label, check or radio button, or the up-down showing the text
  int field;  // the edit, combo or list it names
};

bool is_field(ControlKind kind) {
  return kind == ControlKind::edit || kind == ControlKind::combo || kind == ControlKind::list;
}

std::vector<FieldName> field_names(const DialogTemplate& t) {
  std::vector<const ControlTemplate*> seq;
  for (const ControlTemplate& c : t.controls)
    if (c.cell_row < 0) seq.push_back(&c);
  auto at = [&](size_t i) { return i < seq.size() ? seq[i] : nullptr; };
  // The field just before i (past its up-down), in i's box.
  auto field_before = [&](size_t i) -> const ControlTemplate* {
    if (i == 0) return nullptr;
    size_t j = i - 1;
    if (seq[j]->kind == ControlKind::updown && j > 0) --j;
    return is_field(seq[j]->kind) && seq[j]->group == seq[i]->group ? seq[j] : nullptr;
  };
  auto field_after = [&](size_t i) -> const ControlTemplate* {
    const ControlTemplate* next = at(i + 1);
    return next && is_field(next->kind) && next->group == seq[i]->group ? next : nullptr;
  };
  // A label follows the field (past its up-down) in the field's box.
  auto label_follows = [&](size_t i) {
    size_t next = i + 1;
    if (at(next) && at(next)->kind == ControlKind::updown) {
      if (!at(next)->text.empty()) return true;
      ++next;
    }
    return at(next) && at(next)->kind == ControlKind::label && at(next)->group == seq[i]->group;
  };
  std::vector<FieldName> names;
  std::set<int> named;
  for (size_t i = 0; i < seq.size(); ++i) {
    const ControlTemplate& c = *seq[i];
    const ControlTemplate* before = field_before(i);
    const ControlTemplate* after = field_after(i);
    if (c.kind == ControlKind::updown && !c.text.empty() && i > 0 && seq[i - 1]->kind == ControlKind::edit) {
      names.push_back({c.id, seq[i - 1]->id});
      named.insert(seq[i - 1]->id);
    } else if (c.kind == ControlKind::label) {
      // A label the dialog writes (no text in the template) after a field
      // is a note, not the field's name.
      if (c.text.empty() && before) continue;
      // A joining word between two fields ("[from] and [to]") names neither.
      if (before && after && (c.text == "and" || c.text == "or" || c.text == "to" || c.text == "-")) continue;
      if (after && (!before || named.count(before->id))) {
        names.push_back({c.id, after->id});
        named.insert(after->id);
      } else if (before) {
        names.push_back({c.id, before->id});
        named.insert(before->id);
      }
    } else if ((c.kind == ControlKind::check || c.kind == ControlKind::radio) && after &&
               after->kind == ControlKind::edit && !label_follows(i + 1)) {
      names.push_back({c.id, after->id});
      named.insert(after->id);
    }
  }
  return names;
}

// The widget showing a text of the template: a label, a button, or the
// text beside an up-down's arrows.
QWidget* text_widget(QWidget* dialog, int id) {
  QWidget* w = item(dialog, id);
  if (w && !qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w))
    return w->findChild<QLabel*>("updown_text");
  return w;
}

QString shown_text(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  return {};
}

// Where a field is: the edit with its up-down's arrows.
QRect field_place(QWidget* dialog, const DialogTemplate& t, int id) {
  QRect at = place_in(item(dialog, id), dialog);
  for (size_t i = 0; i + 1 < t.controls.size(); ++i) {
    if (t.controls[i].id != id || t.controls[i + 1].kind != ControlKind::updown) continue;
    if (QWidget* arrows = item(dialog, t.controls[i + 1].id); arrows && arrows->isVisible()) {
      QRect box = place_in(arrows, dialog);
      if (QWidget* text = arrows->findChild<QLabel*>("updown_text")) box.setRight(place_in(text, dialog).left() - 1);
      at = at.united(box);
    }
  }
  return at;
}

bool on_one_row(const QRect& a, const QRect& b) {
  return (a.center().y() >= b.top() && a.center().y() <= b.bottom()) ||
         (b.center().y() >= a.top() && b.center().y() <= a.bottom());
}
int across(const QRect& a, const QRect& b) { return std::max({0, a.left() - b.right(), b.left() - a.right()}); }
// Just above, in a column: the text over the field's left part.
bool just_above(const QRect& text, const QRect& field) {
  return text.bottom() <= field.top() + 2 && field.top() - text.bottom() <= 2 * text.height() &&
         text.left() < field.right() && field.left() < text.right();
}

std::string quoted(QWidget* w) {
  std::string text(1, '"');
  text += shown_text(w).toStdString();
  text += '"';
  return text;
}

// What a person misreads: a text that stands apart from the field it
// names, or nearer another field; a label beside a field that reads as
// its name though it names another or nothing.
// The count of texts naming a field goes to *checked.
std::string label_faults(QWidget* d, const DialogTemplate& t, int* checked) {
  std::string faults;
  struct Field {
    int id;
    QRect at;
  };
  std::vector<Field> fields;
  for (const ControlTemplate& c : t.controls)
    if (is_field(c.kind))
      if (QWidget* w = item(d, c.id); w && w->isVisible()) fields.push_back({c.id, field_place(d, t, c.id)});
  auto place_of = [&](int id) {
    for (const Field& f : fields)
      if (f.id == id) return f.at;
    return QRect();
  };
  std::set<int> names;
  for (const FieldName& n : field_names(t)) names.insert(n.text);
  std::map<int, std::vector<QWidget*>> names_of;
  std::map<QWidget*, int> field_of;
  for (const FieldName& n : field_names(t)) {
    QWidget* text = text_widget(d, n.text);
    if (!text || !text->isVisible() || shown_text(text).trimmed().isEmpty() || place_of(n.field).isNull()) continue;
    names_of[n.field].push_back(text);
    field_of[text] = n.field;
    ++*checked;
    const QRect at = place_in(text, d), field = place_of(n.field);
    const std::string which = quoted(text) + " (naming " + std::to_string(n.field) + ")";
    if (on_one_row(at, field)) {
      for (const Field& other : fields)
        if (other.id != n.field && on_one_row(at, other.at) && across(at, other.at) <= across(at, field))
          faults += which + " stands nearer field " + std::to_string(other.id) + "; ";
    } else if (just_above(at, field)) {
      for (const Field& other : fields)
        if (other.id != n.field && on_one_row(at, other.at))
          faults += which + " stands on the row of field " + std::to_string(other.id) + "; ";
    } else {
      faults += which + " stands apart from it; ";
    }
  }
  // A label on a named field's row with nothing between them reads as
  // naming it: it must be one of its names or plainly another field's.
  std::vector<QRect> shown;  // what stands between a text and a field
  for (const Field& f : fields) shown.push_back(f.at);
  for (QWidget* w : d->findChildren<QWidget*>())
    if (w->isVisible() && w->window() == d && (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)))
      shown.push_back(place_in(w, d));
  for (QLabel* text : d->findChildren<QLabel*>()) {
    if (!text->isVisible() || text->text().trimmed().isEmpty() || text->window() != d) continue;
    const QRect at = place_in(text, d);
    const auto own = field_of.find(text);
    for (const auto& [id, names] : names_of) {
      const QRect field = place_of(id);
      if (own != field_of.end() && own->second == id) continue;
      // Set apart by more than a few spaces (as a column is) it reads apart.
      if (!on_one_row(at, field) || across(at, field) > 12) continue;
      bool between = false;
      for (const QRect& other : shown)
        if (other != at && !field.contains(other) && (on_one_row(at, other) || on_one_row(field, other)) &&
            across(at, other) < across(at, field) && across(field, other) < across(field, at))
          between = true;
      if (between) continue;
      if (own == field_of.end() || across(at, place_of(own->second)) >= across(at, field))
        faults += quoted(text) + " reads as naming field " + std::to_string(id) + "; ";
    }
  }
  // A heading stands over the choices it heads (or before the first).
  for (size_t i = 0; i + 1 < t.controls.size(); ++i) {
    const ControlTemplate& c = t.controls[i];
    const ControlTemplate& next = t.controls[i + 1];
    if (c.kind != ControlKind::label || c.text.empty() || c.cell_row >= 0 || next.group != c.group ||
        names.count(c.id) || (next.kind != ControlKind::check && next.kind != ControlKind::radio))
      continue;
    QWidget* heading = item(d, c.id);
    QWidget* first = item(d, next.id);
    if (!heading || !first || !heading->isVisible() || !first->isVisible()) continue;
    const QRect at = place_in(heading, d), choice = place_in(first, d);
    if (!just_above(at, choice) && !(on_one_row(at, choice) && at.right() < choice.left()))
      faults += quoted(heading) + " stands apart from the choices it heads; ";
  }
  return faults;
}

// What the labels of a dialog of the menus give to check.
enum class Labels {
  named,      // texts naming fields: each checked beside its field
  unnamed,    // fields, but no text in the template names any of them (yet)
  no_fields,  // choices and buttons alone: nothing to check
  not_shown,  // needs what the test does not set up (said why)
  apart,      // not checked here (said why)
};
struct LabelledDialog {
  const char* dialog;  // the template shown (the menu's, or the one it leads to)
  Labels labels;
  const char* why = "";
};

// Every dialog of the menus, at the default font and at 1.5 times it:
// each text that names a field (read from the dialog's template) stands
// beside that field, on its row and nearer it than any other field (or just
// above it, in a column); no other label stands beside a named field as if
// it named it; a heading stands over the choices it heads. Most dialogs
// open with a matrix and trees; the rest once implied weighting is on, the
// data in blocks and an output file open, or with landmark data.
TEST_F(QtDialogLayout, EveryMenuDialogShowsEachLabelBesideItsOwnField) {
  using L = Labels;
  static const std::vector<LabelledDialog> table = {
      {"CreateNewMatrixDB", L::named}, {"DATACOMPAREDB", L::named}, {"Tgroup", L::named},
      {"ConsensusDB", L::named}, {"MixTreesDB", L::named}, {"GroupFreqsDB", L::named},
      {"CompareGroupsDB", L::unnamed}, {"SprDistanceDB", L::named}, {"PrunTreeDB", L::named},
      {"PCRPruneDB", L::named}, {"PrunMajDB", L::named}, {"PrupdnDB", L::named},
      {"AgreeSubtreeDB", L::no_fields}, {"ResolsDB", L::named}, {"BremerSupDB", L::named},
      {"ChkMovesDB", L::named}, {"TreeFilterDB", L::named}, {"ColorTaxonomyDB", L::named},
      {"ReportFitToTaxonomyDB", L::named}, {"RandomTreesDB", L::named}, {"TransDB", L::named},
      {"DefineReferenceDB", L::named}, {"TaxSelectDB", L::no_fields}, {"OutgroupDB", L::named},
      {"TaxGroupDb", L::named}, {"CcodeDB", L::named}, {"CharGroupDb", L::named},
      {"ConstraintsDB", L::named}, {"SaveDataDB", L::named},
      {"RenameCharactersDB", L::named}, {"RenameTaxaDB", L::named}, {"TaxDataEditDB", L::named},
      {"CharDataEditDB", L::apart, "its columns of states are placed by the dialog over the form's rows"},
      {"IenumDB", L::no_fields}, {"TraditionalSearchDB", L::named},
      {"CustomSearchDB", L::named}, {"SuboptimalDB", L::named}, {"AutoSetSearchDB", L::named},
      {"TimeoutDB", L::unnamed}, {"ResampleDB", L::named}, {"QuickNelsenDb", L::named},
      {"SetReportDb", L::named}, {"MemoryDB", L::named}, {"ConsOptsDB", L::no_fields},
      {"TreeCollapsingDB", L::no_fields}, {"WeightingDB", L::named}, {"XWeightingDB", L::named},
      {"LANDSETTINGSDB", L::named}, {"LANDSEARCHSETTINGSDB", L::named}, {"LANDDATADB", L::named},
      {"RandomSeedDB", L::named}, {"NumDigitsDB", L::named}, {"SetColorDB", L::named},
      {"SelectBlockDB", L::no_fields}, {"NewBlocksdb", L::named},
      {"Selectdb", L::apart, "a grid of two lists: its own test checks its label"},
      {"SaveDisplayDB", L::named},
      {"MergeFilesDB", L::not_shown, "a file dialog comes first"},
      {"ALLOWXLINKSDB", L::not_shown, "its submenu is greyed for data without character dependences"},
      {"ImportTpsDB", L::not_shown, "a file dialog comes first"},
      {"MergeTagsDB", L::not_shown, "a file dialog comes first"},
      {"SerialHomologsDB", L::not_shown, "needs links between characters"},
      {"ComplexWeightingDB", L::not_shown, "needs complexes of characters"},
  };
  auto faults = std::make_shared<std::map<std::string, std::string>>();
  auto checked = std::make_shared<std::map<std::string, int>>();
  auto look_at = [this, faults, checked](const std::vector<int>& rows) {
    for (double scale : {1.0, 1.5}) {
      scale_font(scale);
      person.open_every_menu_dialog(
          [faults, checked, scale](QWidget* d, const std::string& name) {
            const std::string key = name + (scale > 1 ? " at 1.5" : "");
            const DialogTemplate* t = find_dialog_template(name);
            keep_screenshot(d, "labels-" + key);
            int pairs = 0;
            const std::string f = label_faults(d, *t, &pairs);
            if (!f.empty() && !std::any_of(table.begin(), table.end(), [&](const LabelledDialog& r) {
                  return r.dialog == name && r.labels == Labels::apart;
                }))
              (*faults)[key] += f;
            (*checked)[key] = std::max((*checked)[key], pairs);
          },
          rows, true);
    }
  };
  type_command("p " + qt_test_data("eight_steps.qor"));
  type_command("mult");
  person.wait_for_display("Best score");
  look_at({});
  type_command("kimp=3;");
  type_command("blocks 3;");
  type_command("log " + (dir / "out.txt").string() + ";");
  person.wait_for_display("Log file:");
  look_at({970, 470, 911, 832});
  type_command("log/;");
  type_command("p " + qt_test_data("two_landmarks.qor"));
  person.then("let the landmarks replace the matrix",
              [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                  if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return true;
                return false;
              },
              [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                  if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
              });
  person.wait_for_display("Matrix (1x6");
  look_at({946});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  for (const auto& [name, f] : *faults) ADD_FAILURE() << name << ": " << f;
  // Each dialog shows as its row says, at both sizes; none is left out.
  for (const LabelledDialog& row : table)
    for (const std::string& key : {std::string(row.dialog), std::string(row.dialog) + " at 1.5"}) {
      const auto seen = checked->find(key);
      switch (row.labels) {
        case L::named:
          EXPECT_TRUE(seen != checked->end() && seen->second > 0) << key << " shows no text naming a field";
          break;
        case L::unnamed:
          // A text that names a field since is checked all the same.
          EXPECT_TRUE(seen != checked->end()) << key << " not shown";
          break;
        case L::no_fields:
          EXPECT_TRUE(seen != checked->end() && seen->second == 0)
              << key << (seen == checked->end() ? " not shown" : " checked");
          break;
        case L::not_shown: EXPECT_EQ(seen, checked->end()) << key << " shows now: check it"; break;
        case L::apart: break;
      }
    }
  for (const auto& [key, pairs] : *checked) {
    const std::string name = key.substr(0, key.find(" at 1.5"));
    EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const LabelledDialog& r) { return r.dialog == name; }))
        << name << " is not in the table";
  }
}

}  // namespace
