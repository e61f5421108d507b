// The data dialogs and the data reading of the window program, on real
// widgets offscreen, as a person uses them: File > Open of a file the reader
// refuses, and the dialogs that save, rename and edit the data set.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>
#include <string>
#include <utility>

#include "data/alphabets.h"
#include "data/data_status.h"
#include "data/dataset.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/display_buffer.h"
#include "person.h"
#include "platform/qt/qt_backend.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace fs = std::filesystem;

namespace {

// The message box shown, if any.
// Answers a box as a person who wants the file read: Yes, else OK.
class QtDataDialogs : public WindowTest {
 protected:
  // File > Open, the FASTA files listed, the file named.
  void choose_fasta_file(const std::string& file) {
    person.choose_menu(100);
    person.then("choose the FASTA files",
                [] {
                  auto* d = qobject_cast<QFileDialog*>(shown_window("qor_file_dialog"));
                  return d && d->findChild<QComboBox*>("fileTypeCombo");
                },
                [] {
                  auto* kinds = shown_window("qor_file_dialog")->findChild<QComboBox*>("fileTypeCombo");
                  kinds->setFocus();
                  while (!kinds->currentText().startsWith("FASTA") && kinds->currentIndex() + 1 < kinds->count())
                    QTest::keyClick(kinds, Qt::Key_Down);
                });
    person.name_in_file_dialog(file, "Open Input File");
  }
  void open_refused_fasta(const char* file, const std::string& message);
};

// A FASTA file of nucleotide letters opened from File > Open over a numeric
// matrix, which the reader then refuses: the matrix, its title and the
// reading settings stay as they were. The person answers every question as
// one who wants the file read.
void QtDataDialogs::open_refused_fasta(const char* file, const std::string& message) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  fs::copy_file(qt_test_data(file), dir / file);
  person.type_command("p eight_steps.qor");
  person.then("see the matrix read", [] { return ntax == 6 && nchar == 7; }, [] {});
  static std::string title;
  static int width;
  static unsigned char type;
  person.then("note the data set", [] { return true; }, [] {
    title = data_title;
    width = cell_width;
    type = data_type;
  });
  choose_fasta_file(file);
  person.then("see the reader's message, answering each question to go on",
              [message] {
                if (QMessageBox* box = shown_box()) {
                  if (box->text().toStdString().find(message) != std::string::npos) return true;
                  go_on(box);
                  return false;
                }
                return display_has(message);
              },
              [] {});
  person.then("close the reader's message",
              [] {
                if (QMessageBox* box = shown_box()) go_on(box);
                return !shown_box() && queued_message_count() == 0;
              },
              [] {});
  // Once the command that read the file has returned to the command loop.
  person.type_command("quote back at the command loop");
  person.wait_for_display("back at the command loop");
  person.then("see the data set as it was", [] { return true; }, [] {
                EXPECT_EQ(ntax, 6);
                EXPECT_EQ(nchar, 7);
                EXPECT_EQ(title, data_title);
                EXPECT_EQ(width, cell_width);
                EXPECT_EQ(type, data_type);
              });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

TEST_F(QtDataDialogs, FastaOfUnequalSequencesFromFileOpenKeepsTheDataLoadedBefore) {
  open_refused_fasta("unaligned_dna.fas", "Sequences in FASTA file seem not to be aligned!");
}

TEST_F(QtDataDialogs, FastaWithASymbolOfNoStateFromFileOpenKeepsTheDataLoadedBefore) {
  open_refused_fasta("bad_symbol_dna.fas", "Found alien symbol for taxon 1 (beta), char. 6: '!'");
}

// The same file read whole: the DNA setting comes with it, once the person
// has let the matrix loaded before go.
TEST_F(QtDataDialogs, FastaFromFileOpenOverANumericMatrixIsReadAsDna) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  fs::copy_file(qt_test_data("four_dna.fas"), dir / "four_dna.fas");
  person.type_command("p eight_steps.qor");
  person.then("see the matrix read", [] { return ntax == 6 && nchar == 7; }, [] {});
  choose_fasta_file("four_dna.fas");
  person.then("see the DNA read, answering each question to go on",
              [] {
                if (QMessageBox* box = shown_box()) go_on(box);
                return ntax == 4 && nchar == 10;
              },
              [] {
                EXPECT_EQ(data_type, type_dna);
                EXPECT_EQ(cell_width, 1);
                EXPECT_NE(std::string(data_title).find("four_dna.fas"), std::string::npos);
              });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// The comparison dialog's seven rows of answers: each question stands in the
// line of its own "y", "n" and "?" buttons, left of them, and the rows do
// not share a line.
TEST_F(QtDataDialogs, ComparisonAnswersStandInTheLineOfTheirQuestion) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor");
  person.then("see the matrix read", [] { return ntax == 6 && nchar == 7; }, [] {});
  person.choose_menu(985);
  person.then("read the questions and their answers", [] { return shown_window("DATACOMPAREDB") != nullptr; }, [] {
    QWidget* d = shown_window("DATACOMPAREDB");
    const char* questions[7] = {"match taxa by similar names",
                                "match characters by similar names",
                                "match states by similar names",
                                "treat differences in missing entries like others",
                                "use the most recent entry in cells with different states",
                                "use character settings of the most recent file",
                                "use the state sequence of additive characters of the most recent file"};
    int last_line = -1;
    for (int r = 0; r < 7; ++r) {
      QLabel* question = nullptr;
      for (QLabel* l : d->findChildren<QLabel*>())
        if (l->isVisible() && l->text() == questions[r]) question = l;
      ASSERT_NE(question, nullptr) << questions[r];
      const QRect q(question->mapTo(d, QPoint(0, 0)), question->size());
      EXPECT_GT(q.center().y(), last_line) << questions[r];
      last_line = q.bottom();
      for (int c = 0; c < (r == 4 ? 4 : 3); ++c) {
        auto* answer = d->findChild<QRadioButton*>(QString("item_%1").arg(120 + 10 * r + c));
        ASSERT_NE(answer, nullptr);
        const QRect a(answer->mapTo(d, QPoint(0, 0)), answer->size());
        EXPECT_TRUE(a.top() <= q.center().y() && q.center().y() <= a.bottom()) << questions[r] << " " << c;
        EXPECT_GT(a.left(), q.right()) << questions[r] << " " << c;
      }
    }
    keep_screenshot(d, "comparison-answers");
    QTest::mouseClick(d->findChild<QWidget*>(QString("item_%1").arg(id_cancel)), Qt::LeftButton);
  });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// Character names: the person types the character's name and its states'
// names one a line, as the numbers beside the field show, and presses OK.
TEST_F(QtDataDialogs, StateNamesAreTypedOneALine) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor");
  person.then("see the matrix read", [] { return ntax == 6 && nchar == 7; }, [] {});
  person.choose_menu(919);
  person.then("type the names", [] { return shown_window("RenameCharactersDB") != nullptr; }, [] {
    QWidget* d = shown_window("RenameCharactersDB");
    QWidget* name = d->findChild<QWidget*>("item_105");
    name->setFocus();
    QTest::keyClicks(name, "colour");
    QWidget* states = d->findChild<QWidget*>("item_108");
    states->setFocus();
    QTest::keyClicks(states, "absent");
    QTest::keyClick(states, Qt::Key_Return);
    QTest::keyClicks(states, "present");
    keep_screenshot(d, "state-names");
  });
  person.click_in_dialog("RenameCharactersDB", id_ok);
  person.then("see the names given", [] { return !shown_window("RenameCharactersDB") && char_names && char_names[0]; },
              [] {
                EXPECT_STREQ(char_names[0], "colour");
                ASSERT_TRUE(state_names && state_names[0]);
                ASSERT_TRUE(state_names[0][0] && state_names[0][1]);
                EXPECT_STREQ(state_names[0][0], "absent");
                EXPECT_STREQ(state_names[0][1], "present");
              });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// Tree groups: the length field stands in the line of the length tests, not
// behind a label "constraints" that belongs to the monophyly tests; a length
// typed there after "are shorter than" is the length of the test.
TEST_F(QtDataDialogs, TreeGroupLengthFieldStandsWithTheLengthTests) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor; mult;");
  person.wait_for_display("Best score (TBR): 8.");
  person.choose_menu(792);
  person.click_in_dialog("Tgroup", 123);
  // The click handled: the length test chosen enables its field.
  person.then("see the length field",
              [] {
                QWidget* d = shown_window("Tgroup");
                QWidget* field = d ? d->findChild<QWidget*>("item_125") : nullptr;
                return field && field->isEnabled();
              },
              [] {
    QWidget* d = shown_window("Tgroup");
    auto place = [d](QWidget* w) { return QRect(w->mapTo(d, QPoint(0, 0)), w->size()); };
    QWidget* field = d->findChild<QWidget*>("item_125");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isEnabled());
    const QRect f = place(field);
    QLabel* constraints = nullptr;
    for (QLabel* l : d->findChildren<QLabel*>())
      if (l->text() == "constraints") constraints = l;
    ASSERT_NE(constraints, nullptr);
    const QRect c = place(constraints);
    EXPECT_FALSE(c.top() <= f.center().y() && f.center().y() <= c.bottom()) << "the length field beside \"constraints\"";
    const QRect longer = place(d->findChild<QWidget*>("item_124"));
    EXPECT_TRUE(longer.top() <= f.center().y() && f.center().y() <= longer.bottom());
  });
  person.click_in_dialog("Tgroup", id_cancel);
  person.then("see the dialog closed", [] { return !shown_window("Tgroup"); }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// The character editor's columns of taxa: each label above its list, "Move"
// below it, no two columns on top of each other or of the controls below,
// all inside the dialog; also after "more" adds a column.
TEST_F(QtDataDialogs, CharacterEditorColumnsStandSideBySide) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor");
  person.then("see the matrix read", [] { return ntax == 6 && nchar == 7; }, [] {});
  person.choose_menu(916);
  static auto check_columns = [](int states) {
    QWidget* d = shown_window("CharDataEditDB");
    auto place = [d](int id) {
      QWidget* w = d->findChild<QWidget*>(QString("item_%1").arg(id));
      EXPECT_TRUE(w && w->isVisible()) << id;
      return w ? QRect(w->mapTo(d, QPoint(0, 0)), w->size()) : QRect();
    };
    std::vector<QRect> columns;
    for (int s = -1; s < states; ++s) {
      const int list = s < 0 ? 232 : 200 + s;
      const QRect label = place(list + 100), box = place(list), move = place(list + 200);
      EXPECT_LE(label.bottom(), box.top()) << s;
      EXPECT_GE(move.top(), box.bottom()) << s;
      EXPECT_TRUE(d->rect().contains(label) && d->rect().contains(box) && d->rect().contains(move)) << s;
      columns.push_back(label.united(box).united(move));
    }
    for (size_t a = 0; a < columns.size(); ++a) {
      for (size_t b = a + 1; b < columns.size(); ++b) EXPECT_FALSE(columns[a].intersects(columns[b])) << a << " " << b;
      for (int other : {100, 101, 114, 115, 116, 118, 119, 120, 122, 123, 125})
        EXPECT_FALSE(columns[a].intersects(place(other))) << a << " and " << other;
    }
  };
  person.then("look at the columns", [] { return shown_window("CharDataEditDB") != nullptr; },
              [] { check_columns(2); });
  person.click_in_dialog("CharDataEditDB", 118);
  person.then("look at the columns after more",
              [] {
                QWidget* d = shown_window("CharDataEditDB");
                QWidget* third = d ? d->findChild<QWidget*>("item_202") : nullptr;
                return third && third->isVisible();
              },
              [] {
                QApplication::processEvents();
                check_columns(3);
                keep_screenshot(shown_window("CharDataEditDB"), "character-editor");
              });
  person.click_in_dialog("CharDataEditDB", id_cancel);
  person.then("see the editor closed", [] { return !shown_window("CharDataEditDB"); }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// The taxon editor: each list of states has its title above it, the two
// lists stand side by side, and the taxon box shows the taxon being edited,
// also after ">>" (the character editor's box likewise shows its character).
TEST_F(QtDataDialogs, DataEditorsShowWhatTheyEdit) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor");
  person.then("see the matrix read", [] { return ntax == 6 && nchar == 7; }, [] {});
  person.choose_menu(917);
  person.then("read the taxon editor", [] { return shown_window("TaxDataEditDB") != nullptr; }, [] {
    QWidget* d = shown_window("TaxDataEditDB");
    auto place = [d](QWidget* w) { return QRect(w->mapTo(d, QPoint(0, 0)), w->size()); };
    for (auto [title, list] : {std::pair{"with state(s)", 106}, std::pair{"w/out state(s)", 112}}) {
      QLabel* label = nullptr;
      for (QLabel* l : d->findChildren<QLabel*>())
        if (l->isVisible() && l->text() == title) label = l;
      ASSERT_NE(label, nullptr) << title;
      const QRect t = place(label), box = place(d->findChild<QWidget*>(QString("item_%1").arg(list)));
      EXPECT_LE(t.bottom(), box.top()) << title;
      EXPECT_GE(t.top(), box.top() - 3 * t.height()) << title;
    }
    EXPECT_EQ(d->findChild<QComboBox*>("item_100")->currentText().toStdString(), "A");
    // Side by side, ">>" and "<<" between them, so that the dialog stays
    // short enough for the screen.
    const QRect with = place(d->findChild<QWidget*>("item_106")), without = place(d->findChild<QWidget*>("item_112"));
    EXPECT_EQ(with.top(), without.top());
    for (int arrow : {115, 116}) {
      const QRect a = place(d->findChild<QWidget*>(QString("item_%1").arg(arrow)));
      EXPECT_TRUE(a.left() > with.right() && a.right() < without.left()) << arrow;
    }
  });
  person.click_in_dialog("TaxDataEditDB", 102);
  person.then("see the next taxon in the box",
              [] { return shown_window("TaxDataEditDB")->findChild<QComboBox*>("item_100")->currentText() == "B"; },
              [] {});
  person.click_in_dialog("TaxDataEditDB", id_cancel);
  person.choose_menu(916);
  person.then("read the character editor", [] { return shown_window("CharDataEditDB") != nullptr; }, [] {
    EXPECT_EQ(shown_window("CharDataEditDB")->findChild<QComboBox*>("item_114")->currentText().toStdString(), "0");
  });
  person.click_in_dialog("CharDataEditDB", 116);
  person.then("see the next character in the box",
              [] { return shown_window("CharDataEditDB")->findChild<QComboBox*>("item_114")->currentText() == "1"; },
              [] {});
  person.click_in_dialog("CharDataEditDB", id_cancel);
  person.then("see the editor closed", [] { return !shown_window("CharDataEditDB"); }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// File > New over a matrix of 16 states, with "8 states" chosen: the person
// answers No when asked whether the matrix loaded may be replaced. The matrix
// stays as it was, read with the cell width it was stored in.
TEST_F(QtDataDialogs, NewMatrixRefusedKeepsTheMatrixLoaded) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor");
  person.then("see the matrix read", [] { return ntax == 6 && nchar == 7; }, [] {});
  static int width;
  static unsigned char type;
  static std::vector<uint32_t> cells;
  person.then("note the matrix", [] { return true; }, [] {
    width = cell_width;
    type = data_type;
    cells.clear();
    for (int t = 0; t < ntax; ++t)
      for (int c = 0; c < nchar; ++c) cells.push_back(get_cell(t, c));
  });
  person.choose_menu(150);
  person.click_in_dialog("CreateNewMatrixDB", 106);
  person.click_in_dialog("CreateNewMatrixDB", id_ok);
  person.then("answer No to replacing the matrix",
              [] {
                QMessageBox* box = shown_box();
                if (box && box->text().contains("will be replaced")) {
                  decline(box);
                  return true;
                }
                return false;
              },
              [] {});
  person.type_command("quote back at the command loop");
  person.wait_for_display("back at the command loop");
  person.then("see the matrix as it was", [] { return !shown_box(); }, [] {
    EXPECT_EQ(width, cell_width);
    EXPECT_EQ(8 * width, max_states);
    EXPECT_EQ(type, data_type);
    ASSERT_EQ(ntax * nchar, static_cast<int>(cells.size()));
    for (int t = 0; t < ntax; ++t)
      for (int c = 0; c < nchar; ++c) EXPECT_EQ(cells[static_cast<size_t>(t * nchar + c)], get_cell(t, c)) << t << " " << c;
  });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// Saving data: each count of blank characters and taxa to add has its label
// in its line, "Save an extra" before the field and what it counts after.
TEST_F(QtDataDialogs, SaveDataCountsSayWhatTheyCount) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor");
  person.then("see the matrix read", [] { return ntax == 6 && nchar == 7; }, [] {});
  person.choose_menu(910);
  person.then("read the counts", [] { return shown_window("SaveDataDB") != nullptr; }, [] {
    QWidget* d = shown_window("SaveDataDB");
    auto place = [d](QWidget* w) { return QRect(w->mapTo(d, QPoint(0, 0)), w->size()); };
    for (auto [field, counted] : {std::pair{122, "characters"}, std::pair{126, "taxa"}}) {
      const QRect f = place(d->findChild<QWidget*>(QString("item_%1").arg(field)));
      bool before = false, after = false;
      for (QLabel* l : d->findChildren<QLabel*>()) {
        const QRect r = place(l);
        if (!l->isVisible() || r.top() > f.center().y() || r.bottom() < f.center().y()) continue;
        before = before || (l->text() == "Save an extra" && r.right() < f.left());
        after = after || (l->text() == counted && r.left() > f.right());
      }
      EXPECT_TRUE(before && after) << counted;
    }
  });
  person.click_in_dialog("SaveDataDB", id_cancel);
  person.then("see the dialog closed", [] { return !shown_window("SaveDataDB"); }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// The group dialogs: each "(select)" button stands in a box whose title says
// what it chooses (the items, or the items by their groups), the number
// field has its label, and the tree groups' length tests stay together.
TEST_F(QtDataDialogs, GroupDialogsSayWhatEachSelectChooses) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor; mult;");
  person.wait_for_display("Best score (TBR): 8.");
  struct Case {
    int menu;
    const char* dialog;
    int items, groups, number;
    const char* items_title;
  };
  for (const Case& c : {Case{799, "CharGroupDb", 113, 114, 107, "Choose chars."},
                        Case{795, "TaxGroupDb", 113, 114, 107, "Choose taxa"},
                        Case{792, "Tgroup", 116, 117, 108, "Choose trees"}}) {
    person.choose_menu(c.menu);
    person.then(std::string("read ") + c.dialog, [c] { return shown_window(c.dialog) != nullptr; }, [c] {
      QWidget* d = shown_window(c.dialog);
      auto box_of = [d](int id) -> std::string {
        for (QWidget* w = d->findChild<QWidget*>(QString("item_%1").arg(id)); w && w != d; w = w->parentWidget())
          if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title().toStdString();
        return "";
      };
      EXPECT_EQ(box_of(c.items), c.items_title) << c.dialog;
      EXPECT_EQ(box_of(c.groups), "Choose by groups") << c.dialog;
      QWidget* number = d->findChild<QWidget*>(QString("item_%1").arg(c.number));
      const QRect n(number->mapTo(d, QPoint(0, 0)), number->size());
      bool labelled = false;
      for (QLabel* l : d->findChildren<QLabel*>()) {
        const QRect r(l->mapTo(d, QPoint(0, 0)), l->size());
        labelled = labelled || (l->text() == "Group" && r.right() < n.left() && r.top() <= n.center().y() &&
                                n.center().y() <= r.bottom());
      }
      EXPECT_TRUE(labelled) << c.dialog;
      if (std::string(c.dialog) == "Tgroup") {
        for (int id : {122, 123, 124}) EXPECT_EQ(box_of(id), "Length");
      }
    });
    person.click_in_dialog(c.dialog, id_cancel);
    person.then(std::string("see ") + c.dialog + " closed", [c] { return !shown_window(c.dialog); }, [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// Saving data when a command of the save fails: the save says so, and the
// data set still counts as unsaved, so that the warning before it is
// replaced (or the program left) still offers to save it.
TEST_F(QtDataDialogs, AFailedSaveLeavesTheDataUnsaved) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor");
  person.then("see the matrix read and change it", [] { return ntax == 6 && nchar == 7; }, [] {
    data_changed = 1;
    // The second command of the save fails (a command refused on the way).
    menu_action_runner = [](const char* text) {
      if (std::string(text).rfind(" ancs", 0) == 0) ++abandoned_commands;
      else run_menu_action(text);
    };
  });
  person.choose_menu(910);
  person.click_in_dialog("SaveDataDB", id_ok);
  person.name_in_file_dialog("saved.qor", "Save data to...");
  person.wait_for_display("Data not saved to file");
  person.then("see the data set still unsaved", [] { return !shown_window("SaveDataDB"); }, [] {
    menu_action_runner = nullptr;
    EXPECT_EQ(data_changed, 1);
  });
  const std::string failure = person.run_shell({start});
  menu_action_runner = nullptr;
  EXPECT_EQ(failure, "") << display_text();
}

// File > Open of a NEXUS file over a data set changed since it was read:
// the person is asked whether to save it first, as before any other matrix
// replaces it; No reads the file.
TEST_F(QtDataDialogs, NexusFileOverUnsavedDataOffersToSaveIt) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  fs::copy_file(qt_test_data("four_taxa.nex"), dir / "four_taxa.nex");
  person.type_command("p eight_steps.qor");
  person.then("see the matrix read and change it", [] { return ntax == 6 && nchar == 7; }, [] { data_changed = 1; });
  person.choose_menu(100);
  person.then("choose the NEXUS files",
              [] {
                auto* d = qobject_cast<QFileDialog*>(shown_window("qor_file_dialog"));
                return d && d->findChild<QComboBox*>("fileTypeCombo");
              },
              [] {
                auto* kinds = shown_window("qor_file_dialog")->findChild<QComboBox*>("fileTypeCombo");
                kinds->setFocus();
                while (!kinds->currentText().startsWith("NEXUS") && kinds->currentIndex() + 1 < kinds->count())
                  QTest::keyClick(kinds, Qt::Key_Down);
              });
  person.name_in_file_dialog("four_taxa.nex", "Open Input File");
  static bool offered;
  offered = false;
  person.then("answer the questions, No to saving",
              [] {
                if (QMessageBox* box = shown_box()) {
                  if (box->text().contains("You have an unsaved data set!")) {
                    offered = true;
                    decline(box);
                  } else {
                    go_on(box);
                  }
                }
                return ntax == 4 && nchar == 3;
              },
              [] { EXPECT_TRUE(offered); });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// File > Open of a FASTA file whose name holds a blank: it is known by its
// content as any other, and read as DNA.
TEST_F(QtDataDialogs, FastaWithABlankInItsNameIsReadByItsContent) {
  fs::copy_file(qt_test_data("four_dna.fas"), dir / "four dna.fas");
  choose_fasta_file("four dna.fas");
  person.then("see the DNA read, answering each question to go on",
              [] {
                if (QMessageBox* box = shown_box()) go_on(box);
                return ntax == 4 && nchar == 10;
              },
              [] { EXPECT_EQ(data_type, type_dna); });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// While a batch of menu actions is recorded nothing is read: the text
// recorded for a FASTA file of nucleotide codes keeps the DNA setting, so
// that the replay reads it as DNA.
TEST_F(QtDataDialogs, RecordedFastaOpenKeepsItsDnaSetting) {
  fs::copy_file(qt_test_data("four_dna.fas"), dir / "four_dna.fas");
  static std::vector<std::string> texts;
  texts.clear();
  // Once the start-up file has run (it is not one of the actions).
  person.then("record menu actions", [] { return display_has("Macros:"); }, [] {
    recording_actions = 1;
    menu_action_runner = [](const char* text) { texts.push_back(text); };
  });
  choose_fasta_file("four_dna.fas");
  person.then("see the text recorded", [] { return !texts.empty(); }, [] {
    recording_actions = 0;
    menu_action_runner = nullptr;
    EXPECT_EQ(texts.front().rfind("nstates dna; p & ", 0), 0u) << texts.front();
    EXPECT_NE(texts.front().find("four_dna.fas;"), std::string::npos) << texts.front();
  });
  const std::string failure = person.run_shell({start});
  recording_actions = 0;
  menu_action_runner = nullptr;
  EXPECT_EQ(failure, "") << display_text();
}

// A dialog opens with the keys in its first control, as on any desktop: the
// person presses Esc at once, without clicking into it first, and the
// dialog is gone.
TEST_F(QtDataDialogs, EscAtOnceCancelsADialogJustOpened) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor; mult;");
  // The search ended (a menu clicked while it runs would stop it).
  person.wait_for_display("Best score (TBR): 8.");
  const std::pair<int, const char*> dialogs[] = {
      {150, "CreateNewMatrixDB"}, {910, "SaveDataDB"},     {919, "RenameCharactersDB"}, {799, "CharGroupDb"},
      {795, "TaxGroupDb"},        {792, "Tgroup"},         {654, "CcodeDB"},            {916, "CharDataEditDB"},
      {917, "TaxDataEditDB"},     {311, "RenameTaxaDB"},   {985, "DATACOMPAREDB"}};
  for (auto [menu, name] : dialogs) {
    const std::string dialog = name;
    person.choose_menu(menu);
    // Pressed as soon as the dialog shows with its keys in one of its
    // controls (a dialog shown and not yet given them is not ready).
    person.then("press Esc in " + dialog,
                [dialog] { return window_with_keys(dialog) != nullptr; },
                [dialog] {
      QWidget* d = shown_window(dialog);
      QWidget* focus = QApplication::focusWidget();
      EXPECT_TRUE(focus && d->isAncestorOf(focus) && focus->objectName().startsWith("item_"))
          << dialog << ": the keys go to " << (focus ? focus->objectName().toStdString() : "nothing");
      QTest::keyClick(focus ? focus : d, Qt::Key_Escape);
    });
    auto since = std::make_shared<QElapsedTimer>();
    person.then("see " + dialog + " gone",
                [dialog, since] {
                  if (!since->isValid()) since->start();
                  // Closed by hand when the key did nothing, so that the
                  // next dialog can be tried.
                  if (shown_window(dialog) && since->elapsed() > 3000) {
                    ADD_FAILURE() << dialog << " stayed open after Esc";
                    QTest::mouseClick(shown_window(dialog)->findChild<QWidget*>(QString("item_%1").arg(id_cancel)),
                                      Qt::LeftButton);
                  }
                  return !shown_window(dialog);
                },
                [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// A menu's dialog whose preparation is abandoned (an error, or Esc pressed
// while the group dialogs count each character's least and most steps)
// returns to the window: the dialog goes, and the program waits for the
// next action (the abandon ended the whole program before).
TEST_F(QtDataDialogs, ADialogAbandonedAsItPreparesReturnsToTheWindow) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor; mult;");
  person.wait_for_display("Best score (TBR): 8.");
  person.then("choose Data > Character groups, abandoned as it prepares", [] { return true; }, [] {
    queue_dialog_script("CharGroupDb", [](Handle) { err_abort("Abandoned while the dialog prepares"); });
    post_message(main_window, msg_command, 799);
  });
  person.then("see the error, answering its box if one shows",
              [] {
                if (QMessageBox* box = shown_box()) go_on(box);
                return display_has("Abandoned while the dialog prepares");
              },
              [] {});
  person.type_command("len;");
  person.then("see the next command run", [] { return display_has("Tree lengths"); }, [] {
    EXPECT_EQ(shown_window("CharGroupDb"), nullptr);
  });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(ntrees, 2);
}

}  // namespace
