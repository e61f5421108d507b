// The window program on real widgets (offscreen): a person opens a matrix
// from the File menu, runs a search from its dialog and from the command
// line, edits a tree in the tree viewer, opens the dialogs of each family,
// and stops a long search from its progress window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QProgressBar>
#include <QPushButton>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QMessageBox>
#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QToolTip>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "data/auto_save.h"
#include "data/dataset.h"
#include "data/resampling_marks.h"
#include "data/search_settings.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "person.h"
#include "search/drift.h"
#include "search/xmult.h"
#include "win/display_engine.h"
#include "win/list_selection.h"
#include "win/progress_windows.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"
#include "win/tree_viewer.h"
#include "win/window_shell.h"

namespace fs = std::filesystem;

namespace {

class QtShell : public WindowTest {
 protected:
  void type_command(const std::string& text) { person.type_command(text); }
  // Presses the accept button of the file dialog shown (of the title, when
  // one is given) until the dialog takes what was typed.
};

// The matrix's fewest steps, worked out by hand: five characters fit
// ((A B) C) ((D E) F) with one step each, (A C) conflicts with (A B) and
// takes two on any tree, and F's own state one more: eight.
const char* const eight_steps = "Best score (TBR): 8.";

TEST_F(QtShell, MatrixFromTheFileMenuThenASearchFromItsDialog) {
  // The matrix in the folder the dialog opens in: the person types its name.
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  const std::string matrix = "eight_steps.qor";
  person.choose_menu(100);
  person.name_in_file_dialog(matrix);
  person.then("see the matrix read", [] { return ntax == 6 && nchar == 7; }, [] {});
  person.choose_menu(763);
  person.then("set 9 replications in the search dialog",
              [] { return shown_window("TraditionalSearchDB") != nullptr; },
              [] {
                QWidget* d = shown_window("TraditionalSearchDB");
                keep_screenshot(d, "search-dialog");
                // The replications' edit (649): its text replaced by typing.
                auto* edit = d->findChild<QLineEdit*>("item_649");
                edit->setFocus();
                edit->selectAll();
                QTest::keyClicks(edit, "9");
              });
  person.click_in_dialog("TraditionalSearchDB", id_ok);
  person.wait_for_display(eight_steps);
  // The command texts the shell runs are seen on their way.
  static std::vector<std::string> texts;
  texts.clear();
  menu_action_runner = [](const char* text) {
    texts.push_back(text);
    run_menu_action(text);
  };
  const std::string failure = person.run_shell({start});
  menu_action_runner = nullptr;
  EXPECT_EQ(failure, "") << display_text();
  bool search_text = false;
  for (const std::string& t : texts) search_text = search_text || t.find("mult 9 = norat tbr hold 10") != std::string::npos;
  EXPECT_TRUE(search_text) << ::testing::PrintToString(texts);
  EXPECT_TRUE(display_has(eight_steps)) << display_text();
}

TEST_F(QtShell, TypedCommandsRunAndTheirOutputShows) {
  type_command("p " + qt_test_data("eight_steps.qor"));
  person.then("see the matrix read", [] { return ntax == 6; }, [] {});
  type_command("mult");
  person.wait_for_display(eight_steps);
  bool painted = false;
  person.then("see the display painted", [] { return true; }, [&painted] {
    // The lines drawn in the main window are the display's.
    for (const DrawOp& op : window_dc(main_window).ops())
      if (op.kind == DrawOp::text && op.str.find("Best score") != std::string::npos) painted = true;
  });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_TRUE(painted);
  ASSERT_FALSE(command_history().empty());
  EXPECT_EQ(command_history().back(), "mult");
}

TEST_F(QtShell, TreeViewerClicksMoveAClade) {
  // Read from the test's own folder: its picture shows no path of the source tree.
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  type_command("p eight_steps.qor");
  type_command("mult");
  person.wait_for_display(eight_steps);
  // Unlocked, a right click moves the marked clade.
  person.choose_menu(174);
  person.then("see the tree unlocked", [] { return view_locked == 0; }, [] {});
  person.choose_menu(612);
  person.then("see the tree drawn",
              [] { return tree_view_mode && node_x.size() > 6 && node_point(2).x() >= 0 && node_point(5).x() >= 0; },
              [] { keep_screenshot(qt_frame(main_window), "tree-viewer"); });
  int kept_parent_of_f = -1;
  person.then("click taxon C", [] { return true; }, [] {
    QTest::mouseClick(qt_canvas(main_window), Qt::LeftButton, {}, node_point(2));
  });
  person.then("see C marked", [] { return marked_node_count == 1; }, [&kept_parent_of_f] {
    kept_parent_of_f = tree_buffer[shown_tree][5];
    QTest::mouseClick(qt_canvas(main_window), Qt::RightButton, {}, node_point(5));
  });
  person.then("see C moved beside F", [] { return ntrees > 0 && tree_buffer[shown_tree][2] == tree_buffer[shown_tree][5]; },
              [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  ASSERT_GT(ntrees, 0);
  const int* tree = tree_buffer[shown_tree];
  // C and F are sisters; every other taxon still hangs from the tree.
  EXPECT_EQ(tree[2], tree[5]);
  for (int t = 0; t < 6; ++t) EXPECT_GE(tree[t], 6) << "taxon " << t;
}

// The move the canvas queued for the window, taken off the queue and put
// back for the shell (nothing when none is queued).
std::optional<QueuedMessage> queued_move(Handle window) {
  std::vector<QueuedMessage> taken;
  std::optional<QueuedMessage> move;
  QueuedMessage m;
  while (take_window_message(window, &m)) {
    if (m.message == msg_mouse_move) move = m;
    taken.push_back(m);
  }
  for (const QueuedMessage& back : taken) post_message(back.window, back.message, back.wparam, back.lparam);
  return move;
}

long long point_of(QPoint p) { return p.x() | static_cast<long long>(p.y()) << 16; }

// Moves over the tree view reach the main window with the buttons held and
// the point; a drag from C to F edits nothing (edits come with releases:
// the release on F marks F), and the tree stays as it was. Moving over a
// tool button of the menu bar puts its help in the status bar.
TEST_F(QtShell, MouseMovesReachTheMainWindowWithTheButtonsHeld) {
  type_command("p " + qt_test_data("eight_steps.qor"));
  type_command("mult");
  person.wait_for_display(eight_steps);
  person.choose_menu(174);
  person.then("see the tree unlocked", [] { return view_locked == 0; }, [] {});
  person.choose_menu(612);
  std::vector<int> kept_tree;
  person.then("see the tree drawn",
              [] { return tree_view_mode && node_x.size() > 6 && node_point(2).x() >= 0 && node_point(5).x() >= 0; },
              [&kept_tree] {
                kept_tree.assign(tree_buffer[shown_tree], tree_buffer[shown_tree] + 11);
                QWidget* canvas = qt_canvas(main_window);
                // No button held: the canvas tracks the mouse all the same.
                QTest::mouseMove(canvas, node_point(2) + QPoint(0, 3));
                const auto plain = queued_move(main_window);
                ASSERT_TRUE(plain.has_value());
                EXPECT_EQ(plain->wparam, 0);
                EXPECT_EQ(plain->lparam, point_of(node_point(2) + QPoint(0, 3)));
                QTest::mousePress(canvas, Qt::LeftButton, {}, node_point(2));
              });
  person.then("drag C onto F", [] { return true; }, [] {
    QWidget* canvas = qt_canvas(main_window);
    QTest::mouseMove(canvas, (node_point(2) + node_point(5)) / 2);
    QTest::mouseMove(canvas, node_point(5));
    const auto drag = queued_move(main_window);
    ASSERT_TRUE(drag.has_value());
    EXPECT_EQ(drag->wparam, mouse_left_held);
    EXPECT_EQ(drag->lparam, point_of(node_point(5)));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, node_point(5));
  });
  person.then("see F marked, nothing else", [] { return marked_node_count == 1; }, [&kept_tree] {
    EXPECT_EQ(tree_view_marks.at(5), 1);
    EXPECT_EQ(tree_view_marks.at(2), 0);
    EXPECT_EQ(std::vector<int>(tree_buffer[shown_tree], tree_buffer[shown_tree] + 11), kept_tree);
    QMenuBar* bar = qt_menu_bar(main_window);
    QAction* tool = qt_menu_action(main_window, first_tool_id);
    ASSERT_TRUE(bar && tool);
    const QRect place = bar->actionGeometry(tool);
    // A tool shows a face of its own, large enough to aim at.
    EXPECT_GE(place.width(), 16);
    EXPECT_FALSE(tool->icon().isNull());
    // The bar sees the move itself: QTest's moves land on the window under
    // the offscreen cursor, which the bar's edge need not be.
    QMouseEvent move(QEvent::MouseMove, QPointF(place.center()), QPointF(bar->mapToGlobal(place.center())),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
  });
  // The status bar shows its parts side by side: the help stands in the fourth.
  person.then("see the tool's help in the status bar",
              [] {
                QWidget* bar = qt_control(main_window, 101);
                auto* part = bar ? bar->findChild<QLabel*>("part_3") : nullptr;
                return part && part->isVisible() && part->text().toStdString() == tool_description(first_tool_id);
              },
              [] {
                auto* data = qt_control(main_window, 101)->findChild<QLabel*>("part_0");
                ASSERT_NE(data, nullptr);
                EXPECT_EQ(data->text().toStdString(), status_part_text(0));
              });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

struct DialogCase {
  const char* family;
  int menu_id;
  const char* dialog;
};

const DialogCase dialog_cases[] = {
    {"selection", 655, "TaxSelectDB"},
    {"character settings", 654, "CcodeDB"},
    {"search", 763, "TraditionalSearchDB"},
    {"consensus", 281, "ConsensusDB"},
    {"comparison", 693, "CompareGroupsDB"},
    {"support", 618, "BremerSupDB"},
    {"memory", 817, "MemoryDB"},
    {"group frequencies", 737, "GroupFreqsDB"},
    {"data editor", 917, "TaxDataEditDB"},
    {"pruning", 695, "PrunTreeDB"},
    {"settings", 701, "TreeCollapsingDB"},
    {"landmarks", 947, "LANDSETTINGSDB"},
    {"resampling", 364, "ResampleDB"},
    {"taxonomy", 954, "ReportFitToTaxonomyDB"},
    {"mapping colours", 206, "SetColorDB"},
};

// Merging data files: the output named in the save dialog, then two input
// files chosen at once in the open dialog (quoted names, as the dialog takes
// several); the merged matrix holds the taxa of both (A B C D and C D E a F)
// and their characters side by side (2 + 3).
TEST_F(QtShell, MergingTwoFilesChosenTogetherInTheFileDialog) {
  for (const char* name : {"merge_a.qor", "merge_b.qor"}) fs::copy_file(qt_test_data(name), dir / name);
  person.choose_menu(912);
  person.name_in_file_dialog("merged.qor", "Write Data to...");
  person.name_in_file_dialog("\"merge_a.qor\" \"merge_b.qor\"", "Select Input Files (ctrl for multiple files)");
  person.then("see the merged matrix read", [] { return ntax == 7 && nchar == 5; }, [] {});
  static std::vector<std::string> texts;
  texts.clear();
  menu_action_runner = [](const char* text) {
    texts.push_back(text);
    run_menu_action(text);
  };
  const std::string failure = person.run_shell({start});
  menu_action_runner = nullptr;
  EXPECT_EQ(failure, "") << display_text() << ::testing::PrintToString(texts);
  const std::string folder = fs::canonical(dir).string();
  const std::string expected = "dmer  " + folder + "/merged.qor =" + folder + " merge_a.qor merge_b.qor;";
  EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end())
      << expected << "\n" << ::testing::PrintToString(texts);
  EXPECT_TRUE(fs::exists(dir / "merged.qor"));
}

// The accept button of a dialog's button box, clicked from the program (a
// completer's popup would take a mouse click for itself).
void accept_dialog(QWidget* dialog) {
  auto* box = dialog->findChild<QDialogButtonBox*>();
  for (QAbstractButton* b : box->buttons())
    if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) QTimer::singleShot(0, b, &QAbstractButton::click);
}

// Format/Font: the system's font dialog (fixed faces only, as the displays
// lay texts out so); the face and size chosen become the display's, and a
// cancelled dialog keeps them.
TEST_F(QtShell, FontFromTheSystemsFontDialogBecomesTheDisplays) {
  QString family;
  for (const QString& f : QFontDatabase::families())
    if (QFontDatabase::isFixedPitch(f) && !QFontDatabase::isPrivateFamily(f)) family = f;
  if (family.isEmpty()) GTEST_SKIP() << "no fixed-pitch face on this system";
  type_command("p " + qt_test_data("eight_steps.qor"));
  person.then("see the matrix read", [] { return ntax == 6; }, [] {});
  std::string kept_face;
  int kept_height = 0;
  for (bool accept : {false, true}) {
    person.choose_menu(106);
    person.then("choose a face in the font dialog", [] { return shown_window("qor_font_dialog") != nullptr; },
                [&, accept, family] {
                  auto* d = qobject_cast<QFontDialog*>(shown_window("qor_font_dialog"));
                  ASSERT_NE(d, nullptr);
                  kept_face = display_face;
                  kept_height = display_font_height;
                  QFont font(family);
                  font.setPointSize(15);
                  d->setCurrentFont(font);
                });
    // The dialog may fill its lists after it shows (slowly under the
    // sanitizers): it is closed only once it holds the face chosen.
    person.then("see the face chosen in the font dialog",
                [family] {
                  auto* d = qobject_cast<QFontDialog*>(shown_window("qor_font_dialog"));
                  if (!d) return false;
                  if (d->currentFont().family() != family || d->currentFont().pointSize() != 15) {
                    QFont font(family);
                    font.setPointSize(15);
                    d->setCurrentFont(font);
                    return false;
                  }
                  return true;
                },
                [accept] {
                  auto* d = qobject_cast<QFontDialog*>(shown_window("qor_font_dialog"));
                  if (accept) accept_dialog(d);
                  else d->reject();
                });
    person.then("see the dialog closed", [] { return shown_window("qor_font_dialog") == nullptr; }, [&, accept, family] {
      if (!accept) {
        EXPECT_EQ(display_face, kept_face);
        EXPECT_EQ(display_font_height, kept_height);
        return;
      }
      const int pixels = static_cast<int>(15 * qt_frame(main_window)->logicalDpiY() / 72.0 + 0.5);
      EXPECT_EQ(display_face, family.toStdString());
      EXPECT_EQ(display_font_height, pixels);
      EXPECT_EQ(window_dc(main_window).face(), family.toStdString());
    });
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// File/Print: the system's print dialog; with no printer on the system it
// prints to a PDF file, page by page as the display was laid out.
TEST_F(QtShell, PrintingTheDisplayGoesToThePrinterChosen) {
  type_command("p " + qt_test_data("eight_steps.qor"));
  type_command("mult");
  person.wait_for_display(eight_steps);
  for (int i = 0; i < 4; ++i) type_command("tplot");
  person.then("see the trees drawn four times", [] { return display_line_count() > 80; }, [] {});
  const std::string pdf = (dir / "display.pdf").string();
  person.choose_menu(267);
  person.then("print to a file in the print dialog", [] { return shown_window("qor_print_dialog") != nullptr; },
              [pdf] {
                QWidget* d = shown_window("qor_print_dialog");
                auto* edit = d->findChild<QLineEdit*>("filename");
                ASSERT_NE(edit, nullptr);
                // The name set whole: typing it would open the completer's
                // popup, which may take the click on OK for itself.
                edit->setText(QString::fromStdString(pdf));
              });
  person.then("press OK in the print dialog once it holds the file name",
              [pdf] {
                QWidget* d = shown_window("qor_print_dialog");
                auto* edit = d ? d->findChild<QLineEdit*>("filename") : nullptr;
                return edit && edit->text() == QString::fromStdString(pdf);
              },
              [] { accept_dialog(shown_window("qor_print_dialog")); });
  person.then("see the document printed", [] { return !printed_documents().empty(); }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  ASSERT_EQ(printed_documents().size(), 1u);
  const PrintedDocument& document = printed_documents().back();
  EXPECT_EQ(document.name, "Printing QOR text buffer");
  // The trees drawn four times fill more than an A4 page of 16-pixel lines.
  EXPECT_GE(document.pages.size(), 2u);
  std::ifstream in(pdf, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
  size_t pages = 0;
  for (size_t at = bytes.find("/Type /Page"); at != std::string::npos; at = bytes.find("/Type /Page", at + 1))
    pages += bytes.compare(at, 12, "/Type /Pages") != 0;
  EXPECT_EQ(pages, document.pages.size());
}

TEST_F(QtShell, DialogsOfEachFamilyTakeCancelAndOk) {
  type_command("p " + qt_test_data("eight_steps.qor"));
  type_command("mult");
  person.wait_for_display(eight_steps);
  std::vector<std::string> seen;
  for (const DialogCase& c : dialog_cases) {
    const std::string name = c.dialog;
    for (int button : {id_cancel, id_ok}) {
      person.choose_menu(c.menu_id);
      person.then(std::string("see the ") + c.family + " dialog", [name] { return shown_window(name) != nullptr; },
                  [&seen, name] { seen.push_back(name); });
      if (button == id_ok && name == "CcodeDB") {
        // The settings apply to characters chosen first: non-additive, then
        // CHARS. (118), where the characters that are so come chosen.
        person.then("choose non-additive", [] { return shown_window("CcodeDB") != nullptr; }, [] {
          for (QRadioButton* r : shown_window("CcodeDB")->findChildren<QRadioButton*>())
            if (r->text() == "non-additive") QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(5, r->height() / 2));
        });
        person.click_in_dialog("CcodeDB", 118);
        // Every character is non-additive already: the list holds them all.
        person.click_in_dialog("Selectdb", id_ok);
      }
      if (button == id_ok)
        person.then(std::string("make OK available in the ") + c.family + " dialog", [] { return true; }, [name] {
          // A dialog whose OK waits for a choice gets one: its first radio
          // button, else its first list's first item.
          QWidget* d = shown_window(name);
          QWidget* ok = d->findChild<QWidget*>(QString("item_%1").arg(id_ok));
          if (!ok || ok->isEnabled()) return;
          for (QRadioButton* r : d->findChildren<QRadioButton*>())
            if (r->isEnabled() && r->isVisible()) {
              QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(5, r->height() / 2));
              return;
            }
          for (QListWidget* l : d->findChildren<QListWidget*>())
            if (l->count() > 0) {
              QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualItemRect(l->item(0)).center());
              return;
            }
        });
      person.click_in_dialog(name, button);
      // What the OK button leads to (a question, a file dialog, another
      // dialog) is answered by cancelling it.
      person.then(std::string("see the ") + c.family + " dialog closed",
                  [name] {
                    for (QWidget* w : QApplication::topLevelWidgets()) {
                      if (!w->isVisible()) continue;
                      if (auto* box = qobject_cast<QMessageBox*>(w)) {
                        decline(box);
                        return false;
                      }
                      if (auto* files = qobject_cast<QFileDialog*>(w)) {
                        files->reject();
                        return false;
                      }
                      const Handle h = qt_handle_of(w);
                      if (h && h != main_window && w->isWindow() && !shown_window("SearchProgressDB")) {
                        if (QWidget* cancel = w->findChild<QWidget*>(QString("item_%1").arg(id_cancel)))
                          if (w->objectName().toStdString() != name) QTest::mouseClick(cancel, Qt::LeftButton);
                      }
                    }
                    return shown_window(name) == nullptr;
                  },
                  [] {});
    }
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(seen.size(), 2 * std::size(dialog_cases));
}

TEST_F(QtShell, UserDialogsFromOpendlgAreWidgets) {
  std::string script = (dir / "dialog.qor").string();
  std::ofstream(script) << "macro=;\nset 0 0;\nopendlg 10 20 300 200 Settings\ncheck 0 10 10 100 20 five\n"
                           "gettxt 1 10 40 100 20 ;\nclosedlg\nvar 0;\n";
  person.then("check five", [] { return shown_window("UserDlgDB") != nullptr; }, [] {
    QWidget* d = shown_window("UserDlgDB");
    QWidget* check = d->findChild<QWidget*>("item_100");
    ASSERT_NE(check, nullptr);
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, check->height() / 2));
  });
  person.click_in_dialog("UserDlgDB", id_ok);
  person.wait_for_display("Var. 0: 1");
  const std::string failure = person.run_shell({script});
  EXPECT_EQ(failure, "") << display_text();
}

// The landmark viewer draws the landmarks mapped on the tree; Enter closes it.
TEST_F(QtShell, LandmarkViewerDrawsTheMapAndClosesOnEnter) {
  fs::copy_file(qt_test_data("landmarks.qor"), dir / "landmarks.qor");
  // The white ground of the picture: as wide as the window's client area
  // once the window has taken its size.
  const auto ground_fills_window = [] {
    QWidget* w = shown_window("BoxTreeDB");
    const Handle h = qt_handle_of(w);
    if (!w || !h) return false;
    const QWidget* canvas = qt_canvas(h);
    for (const DrawOp& op : window_dc(h).ops())
      if (op.kind == DrawOp::rectangle && op.x == 0 && op.y == 0)
        return op.x2 == canvas->width() && op.y2 == canvas->height();
    return false;
  };
  person.then("see the landmark viewer drawn", ground_fills_window, [] {
    QWidget* w = shown_window("BoxTreeDB");
    w->resize(900, 650);
  });
  person.then("see the map drawn again at the window's new size", ground_fills_window, [] {
    QWidget* w = shown_window("BoxTreeDB");
    keep_screenshot(w, "landmark-viewer");
    int lines = 0;
    for (const DrawOp& op : window_dc(qt_handle_of(w)).ops()) lines += op.kind == DrawOp::line;
    EXPECT_GT(lines, 5);
    // The viewer itself takes the Enter, as after a click in it (its
    // window's hidden OK must not swallow it).
    QWidget* canvas = qt_canvas(qt_handle_of(w));
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_Return);
  });
  person.then("see the viewer closed", [] { return shown_window("BoxTreeDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({(dir / "landmarks.qor").string()});
  EXPECT_EQ(failure, "") << display_text();
}

// The progress window's Stop ends a long combined search softly: the trees
// found so far stay, and the stop comes soon after the click.
TEST_F(QtShell, StopInTheProgressWindowEndsALongSearchSoftly) {
  type_command("rseed 1; xread / 200 500; hold 1000; xmult = rep 1000");
  QElapsedTimer clicked;
  long long stop_ms = -1;
  person.then("see the search running in its progress window",
              [] {
                // Once the window shows a best score, a tree has been found.
                QWidget* w = shown_window("SearchProgressDB");
                auto* best = w ? w->findChild<QLabel*>("item_214") : nullptr;
                return best && search_running && !best->text().isEmpty() && best->text()[0].isDigit();
              },
              [&clicked] {
                QWidget* w = shown_window("SearchProgressDB");
                keep_screenshot(w, "search-progress");
                clicked.start();
                QTest::mouseClick(w->findChild<QWidget*>(QString("item_%1").arg(id_cancel)), Qt::LeftButton);
              });
  person.then("see the search stopped", [] { return !search_running; },
              [&clicked, &stop_ms] { stop_ms = clicked.elapsed(); });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  std::printf("Stop to the end of the search: %lli ms (xmult on 500 random taxa)\n", stop_ms);
  EXPECT_GE(stop_ms, 0);
  // Half a second on an idle machine; the bound leaves room for a loaded one.
  EXPECT_LT(stop_ms, 5000);
  EXPECT_GT(ntrees, 0);
}


// Whether the widget shows whole inside its top-level window: visible, as
// tall as it asks to be, and not under a sibling drawn over it.
std::string covered_or_cut(QWidget* w) {
  if (!w || !w->isVisible()) return "not shown";
  if (w->height() < w->sizeHint().height() - 2)
    return "cut to " + std::to_string(w->height()) + " of " + std::to_string(w->sizeHint().height()) + " pixels";
  const QRect own(w->mapTo(w->window(), QPoint(0, 0)), w->size());
  if (!w->window()->rect().contains(own))
    return "outside its window: " + std::to_string(own.x()) + "," + std::to_string(own.y()) + " " +
           std::to_string(own.width()) + "x" + std::to_string(own.height()) + " in " +
           std::to_string(w->window()->width()) + "x" + std::to_string(w->window()->height());
  for (QWidget* p = w; p->parentWidget() && !p->isWindow(); p = p->parentWidget()) {
    bool above = false;
    for (QObject* o : p->parentWidget()->children()) {
      auto* sibling = qobject_cast<QWidget*>(o);
      if (sibling == p) {
        above = true;
        continue;
      }
      if (!above || !sibling || !sibling->isVisible() || sibling->isWindow()) continue;
      const QRect other(sibling->mapTo(w->window(), QPoint(0, 0)), sibling->size());
      if (other.intersects(own)) return "under " + sibling->objectName().toStdString();
    }
  }
  return "";
}

// A label whose text is wider than the label shows it cut.
bool label_whole(const QLabel* label) {
  if (label->wordWrap()) return true;
  const QSize text = label->fontMetrics().size(0, label->text());
  return text.width() <= label->contentsRect().width() && text.height() <= label->contentsRect().height() + 2;
}

// Right after start, at the window's default size, the command line shows
// whole above the status bar, its label uncut, and takes a typed command.
TEST_F(QtShell, CommandLineShowsAndTakesATypedCommandRightAfterStart) {
  // Without a mend the line stays hidden until the window is resized: the
  // person waits, and the time-out fails the test.
  person.then("see the command line whole",
              [] { return command_window && covered_or_cut(qt_control(command_window, command_edit_id)).empty(); },
              [] {
                QWidget* edit = qt_control(command_window, command_edit_id);
                auto* label = qobject_cast<QLabel*>(qt_control(command_window, 121));
                ASSERT_NE(label, nullptr);
                EXPECT_TRUE(label_whole(label)) << label->text().toStdString() << " in " << label->width();
                EXPECT_EQ(covered_or_cut(label), "");
                // Typed as a person types: into the widget that has the focus
                // after a click on the edit.
                QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(10, edit->height() / 2));
                QTest::keyClicks(QApplication::focusWidget(), "p " + QString::fromStdString(qt_test_data("eight_steps.qor")));
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
              });
  person.then("see the matrix read", [] { return ntax == 6; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// Whether a line of the display begins with the text (a command's own
// output, not the echo of the command that holds it).
bool display_line_begins(const std::string& text) {
  for (int i = 0; i < display_line_count(); ++i)
    if (const char* line = display_line(i); line && std::string(line).rfind(text, 0) == 0) return true;
  return false;
}

struct EarlyTypingCase {
  const char* moment;
  // The start-up file's text; none: the program starts bare and shows its
  // start-up picture.
  const char* start_file;
  std::function<bool()> reached;
  // Typed one after the other, each ended by Enter, and what each shows.
  std::vector<std::pair<std::string, std::string>> commands;
};

// A person who starts the program and types at once, without a click, into
// whatever has the keys at that moment, has each command run in turn: as
// soon as the window shows, while the start-up file still runs, while the
// start-up picture shows, before the command line exists, and two lines in
// one burst once the program waits.
TEST_F(QtShell, CommandsTypedAtOnceAfterStartRun) {
  const auto main_shown = [] {
    QWidget* frame = main_window ? qt_frame(main_window) : nullptr;
    return frame && frame->isVisible() && command_window;
  };
  const std::pair<std::string, std::string> first{"quote typed at once", "typed at once"};
  const std::pair<std::string, std::string> second{"quote and one more", "and one more"};
  const std::vector<EarlyTypingCase> cases = {
      {"as the window shows", "macro=;\n", main_shown, {first}},
      {"while the start-up file runs", "macro=;\npause 3;\n",
       [main_shown] { return main_shown() && startup_args_running; }, {first, second}},
      {"while the start-up picture shows", nullptr,
       [] { return shown_window("IntroDB") != nullptr && !command_window; }, {first, second}},
      // Two lines in one burst once the program waits: the keys after the
      // first Enter come before the program has read its line.
      {"in one burst once the program waits", "macro=;\nquote ready;\n",
       [main_shown] { return main_shown() && !startup_args_running && display_line_begins("ready"); },
       {first, second}},
  };
  for (const EarlyTypingCase& c : cases) {
    SCOPED_TRACE(c.moment);
    TearDown();
    SetUp();
    person.then(std::string("type ") + c.moment, [&c] { return c.reached() && QApplication::focusWidget(); },
                [&c] {
                  for (const auto& [command, output] : c.commands) {
                    QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(command));
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                  }
                });
    for (const auto& [command, output] : c.commands)
      person.then("see \"" + output + "\" shown", [output] { return display_line_begins(output); }, [] {});
    std::vector<std::string> args;
    if (c.start_file) {
      std::ofstream(start) << c.start_file;
      args.push_back(start);
    }
    const std::string failure = person.run_shell(args);
    EXPECT_EQ(failure, "") << display_text();
    std::vector<std::string> typed;
    for (const auto& [command, output] : c.commands) typed.push_back(command);
    EXPECT_EQ(command_history(), typed);
  }
}


// Back from the tree view (by Esc or by its menu entry again), the command
// line shows again and takes what a person types, without a click.
TEST_F(QtShell, TheCommandLineTakesTheKeysAgainAfterTheTreeView) {
  type_command("p " + qt_test_data("eight_steps.qor"));
  type_command("mult");
  person.wait_for_display(eight_steps);
  for (const bool by_menu : {false, true}) {
    const std::string output = by_menu ? "back by the menu" : "back by Esc";
    person.choose_menu(612);
    person.then("see the tree view", [] { return tree_view_mode != 0; }, [by_menu] {
      if (!by_menu) QTest::keyClick(qt_canvas(main_window), Qt::Key_Escape);
    });
    if (by_menu) person.choose_menu(612);
    person.then("type into what has the keys: " + output,
                [] { return !tree_view_mode && command_window && qt_control(command_window, command_edit_id)->isVisible(); },
                [output] {
                  QWidget* keys = QApplication::focusWidget();
                  ASSERT_NE(keys, nullptr);
                  QTest::keyClicks(keys, QString::fromStdString("quote " + output));
                  QTest::keyClick(keys, Qt::Key_Return);
                });
    person.then("see \"" + output + "\" shown", [output] { return display_line_begins(output); }, [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// The window of a running command's progress that shows, or null.
QWidget* shown_progress() {
  for (const char* name : {"SearchProgressDB", "RunningStatusDB", "ProgressDB"})
    if (QWidget* w = shown_window(name)) return w;
  return nullptr;
}

void set_edit(QWidget* dialog, int id, const QString& text) {
  auto* edit = dialog->findChild<QLineEdit*>(QString("item_%1").arg(id));
  ASSERT_NE(edit, nullptr) << id;
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, text);
}

void set_box(QWidget* dialog, int id, bool on) {
  auto* box = dialog->findChild<QAbstractButton*>(QString("item_%1").arg(id));
  ASSERT_NE(box, nullptr) << id;
  if (box->isChecked() != on && box->isEnabled()) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
}

struct SearchDialogCase {
  const char* name;
  int menu_id;
  const char* dialog;
  std::function<void(QWidget*)> fill;
};

// A long search started from each search dialog of the menus stops soon
// after a click on Stop in its progress window, keeping the trees found;
// the dialog that started it is gone by then.
TEST_F(QtShell, StopInTheProgressWindowEndsASearchStartedFromEachDialog) {
  const auto combined = [](bool sectors, bool ratchet, bool drift, bool fuse) {
    return [=](QWidget* d) {
      set_box(d, 619, sectors);
      set_box(d, 120, ratchet);
      set_box(d, 639, drift);
      set_box(d, 640, fuse);
      // Random addition sequences, many of them.
      set_box(d, 648, true);
      set_edit(d, 649, "200");
    };
  };
  const std::vector<SearchDialogCase> cases = {
      {"traditional", 763, "TraditionalSearchDB",
       [](QWidget* d) {
         set_edit(d, 649, "200");
         set_edit(d, 115, "1");
       }},
      {"combined", 647, "CustomSearchDB", combined(true, true, true, true)},
      {"sectorial", 647, "CustomSearchDB", combined(true, false, false, false)},
      {"ratchet", 647, "CustomSearchDB", combined(false, true, false, false)},
      // What the replications done found is reported: the supports.
      {"resampling", 364, "ResampleDB", [](QWidget* d) { set_edit(d, 124, "1000"); }},
  };
  // Random characters on many taxa: each replication finds its tree soon,
  // and two hundred of them take long.
  type_command("rseed 1; nstates 8; xread / 100 150; hold 1000");
  person.then("see the matrix made", [] { return ntax == 150; }, [] {});
  auto clicked = std::make_shared<QElapsedTimer>();
  auto stops = std::make_shared<std::vector<long long>>();
  auto trees = std::make_shared<std::vector<int>>();
  for (const SearchDialogCase& c : cases) {
    const std::string name = c.dialog;
    person.choose_menu(c.menu_id);
    person.then(std::string("fill the ") + c.name + " dialog", [name] { return shown_window(name) != nullptr; },
                [name, fill = c.fill] { fill(shown_window(name)); });
    person.click_in_dialog(name, id_ok);
    // Resampling keeps no tree in the buffer while it runs: only the others
    // are seen running by their trees.
    const bool keeps_trees = std::string(c.name) != "resampling";
    person.then(std::string("see the ") + c.name + " search running, its dialog gone",
                [keeps_trees] {
                  QWidget* w = shown_progress();
                  return w && search_running && (ntrees > 0 || !keeps_trees);
                },
                [clicked, name] {
                  EXPECT_EQ(shown_window(name), nullptr) << name << " stays open over its search";
                  QWidget* w = shown_progress();
                  // No tree number below the first shows as the tree worked on.
                  if (auto* tree = w->findChild<QLabel*>(QString("item_%1").arg(search_field_first_id + 2))) {
                    EXPECT_FALSE(tree->text().startsWith('-')) << tree->text().toStdString();
                  }
                  QWidget* stop = w->findChild<QWidget*>(QString("item_%1").arg(id_cancel));
                  if (!stop) stop = w->findChild<QWidget*>(QString("item_%1").arg(progress_stop_id));
                  ASSERT_NE(stop, nullptr) << w->objectName().toStdString();
                  clicked->start();
                  // Through the window system, as a person's click comes: a
                  // window that a modal one blocks drops it.
                  QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {},
                                    stop->mapTo(w, stop->rect().center()));
                });
    person.then(std::string("see the ") + c.name + " search stopped",
                [] { return !search_running && !shown_progress(); },
                [clicked, stops, trees] {
                  stops->push_back(clicked->elapsed());
                  // Each search replaces the trees it found before.
                  trees->push_back(ntrees);
                });
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  ASSERT_EQ(stops->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    std::printf("Stop to the end of the %s search: %lli ms\n", cases[i].name, (*stops)[i]);
    // Half a second on an idle machine; the bound leaves room for a loaded one.
    EXPECT_LT((*stops)[i], 2000) << cases[i].name;
    if (i + 1 < cases.size()) {
      EXPECT_GT((*trees)[i], 0) << cases[i].name;
    }
  }
  EXPECT_TRUE(display_has("Average group support")) << display_text();
}


// The search dialogs of the Analyze menu are titled by the entry that opens
// them, not by the program's name.
TEST_F(QtShell, SearchDialogsAreTitledByTheirMenuEntries) {
  type_command("p " + qt_test_data("eight_steps.qor"));
  person.then("see the matrix read", [] { return ntax == 6; }, [] {});
  const std::vector<std::tuple<int, std::string, std::string>> dialogs = {
      {763, "TraditionalSearchDB", "Traditional search"}, {647, "CustomSearchDB", "Vorntek search"}};
  for (const auto& [menu, name, title] : dialogs) {
    person.choose_menu(menu);
    person.then("see the " + title + " dialog", [name] { return shown_window(name) != nullptr; },
                [name, title] { EXPECT_EQ(shown_window(name)->windowTitle().toStdString(), title); });
    person.click_in_dialog(name, id_cancel);
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// "200" typed into the traditional search's replications field, in each way
// a person types over a number, is the number of replications the search
// runs.
TEST_F(QtShell, TypedReplicationsReachTheTraditionalSearch) {
  type_command("p " + qt_test_data("eight_steps.qor"));
  type_command("hold 10000");
  person.then("see the matrix read", [] { return ntax == 6; }, [] {});
  const auto field = [] {
    return shown_window("TraditionalSearchDB")->findChild<QLineEdit*>(QString("item_%1").arg(649));
  };
  const std::vector<std::pair<std::string, std::function<void(QLineEdit*)>>> ways = {
      {"select all, type", [](QLineEdit* e) {
         QTest::mouseClick(e, Qt::LeftButton, {}, QPoint(5, e->height() / 2));
         QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
         QTest::keyClicks(e, "200");
       }},
      {"double click, type", [](QLineEdit* e) {
         QTest::mouseDClick(e, Qt::LeftButton, {}, QPoint(5, e->height() / 2));
         QTest::keyClicks(e, "200");
       }},
      {"click at the end, erase, type", [](QLineEdit* e) {
         QTest::mouseClick(e, Qt::LeftButton, {}, QPoint(e->width() - 3, e->height() / 2));
         QTest::keyClick(e, Qt::Key_End);
         for (int i = 0; i < 6; ++i) QTest::keyClick(e, Qt::Key_Backspace);
         QTest::keyClicks(e, "200");
       }},
      {"tab into the field, type", [](QLineEdit* e) {
         e->setFocus(Qt::TabFocusReason);
         QTest::keyClick(e, Qt::Key_Home, Qt::ShiftModifier);
         QTest::keyClick(e, Qt::Key_End, Qt::ShiftModifier);
         QTest::keyClicks(e, "200");
       }},
  };
  auto issued = std::make_shared<std::vector<std::string>>();
  for (const auto& [how, type] : ways) {
    person.choose_menu(763);
    person.then("type 200 replications: " + how, [] { return shown_window("TraditionalSearchDB") != nullptr; },
                [field, type, how] {
                  QLineEdit* e = field();
                  ASSERT_NE(e, nullptr);
                  type(e);
                  EXPECT_EQ(e->text().toStdString(), "200") << how;
                });
    // Each key has had its turn in the shell before the search starts.
    person.then("wait for the field to be taken: " + how, [] { return true; }, [] {});
    person.click_in_dialog("TraditionalSearchDB", id_ok);
    person.then("see the search done: " + how,
                [] { return !search_running && !shown_window("TraditionalSearchDB") && !shown_progress(); },
                [issued] { issued->push_back(dialog_text_result); });
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  ASSERT_EQ(issued->size(), ways.size());
  for (size_t i = 0; i < ways.size(); ++i)
    EXPECT_NE((*issued)[i].find("mult 200 "), std::string::npos) << ways[i].first << ": " << (*issued)[i];
}

// The drift's settings come back from its dialog as they went in when the
// person only presses OK: a relative fit difference of 0.29 (whose hundredths
// a binary fraction holds as 28.999...) and a fractional fit difference.
TEST_F(QtShell, DriftSettingsPassThroughTheirDialogUnchanged) {
  type_command("rseed 1; xread / 20 12; dri: rfi 0.29 fit 2.5 xfa 2.3;");
  person.then("see the matrix made", [] { return ntax == 12; }, [] {});
  person.choose_menu(647);
  person.click_in_dialog("CustomSearchDB", 760);
  person.click_in_dialog("DriftParamsDB", id_ok);
  person.click_in_dialog("CustomSearchDB", id_ok);
  person.then("see the search done", [] { return !search_running && !shown_window("CustomSearchDB") && !shown_progress(); },
              [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_DOUBLE_EQ(drift_settings.rfitdiff, 0.29);
  EXPECT_DOUBLE_EQ(drift_settings.fitdiff, 2.5);
  EXPECT_NEAR(drift_settings.xfactor, 2.3, 1e-9);
  EXPECT_NE(dialog_text_result.find("fit2.50rfi0.29"), std::string::npos) << dialog_text_result;
}

// "tplot [" typed at the command line, with or without its closing ";",
// turns the tree preview on and shows the trees in memory in it (with the
// macro language on as well as off); Esc closes it, and the next tree drawn
// opens in it again.
TEST_F(QtShell, TreePreviewOpensFromTypedCommands) {
  type_command("p " + qt_test_data("eight_steps.qor"));
  type_command("mult");
  person.wait_for_display(eight_steps);
  const std::pair<const char*, const char*> steps[] = {
      {"macro-", "tplot ["}, {"macro=", "tplot [;"}, {"tplot ]", "tplot [ ;"}, {"", "tplot 0"}};
  for (const auto& [macros, typed] : steps) {
    type_command(macros);
    type_command(typed);
    person.then(std::string("see the tree preview with ") + macros + " after " + typed,
                [] {
                  QWidget* w = shown_window("BoxTreeDB");
                  return w && !window_dc(qt_handle_of(w)).ops().empty();
                },
                [] {});
    // Esc leaves each tree's preview in turn.
    person.then("see the preview closed",
                [] {
                  QWidget* w = shown_window("BoxTreeDB");
                  if (w) QTest::keyClick(qt_canvas(qt_handle_of(w)), Qt::Key_Escape);
                  return w == nullptr;
                },
                [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}


// What is wrong with a dialog as shown: a text wider than its control, two
// controls over each other, a frame off the screen, or a place off its
// owner's middle.
std::string dialog_faults(QWidget* dialog) {
  std::string faults;
  QWidget* client = dialog->findChild<QWidget*>("client");
  if (!client) return "no client area";
  std::vector<QWidget*> shown;
  // Controls stand on the client area or in its titled boxes.
  for (QWidget* w : client->findChildren<QWidget*>())
    if (w->isVisible() && w->objectName().startsWith("item_") &&
        (w->parentWidget() == client || w->parentWidget()->objectName() == "group"))
      shown.push_back(w);
  auto place = [client](QWidget* w) { return QRect(w->mapTo(client, QPoint(0, 0)), w->size()); };
  for (QWidget* w : shown) {
    const std::string name = w->objectName().toStdString();
    for (QLabel* label : w->findChildren<QLabel*>())
      if (label->isVisible() && !label_whole(label)) faults += name + " cuts \"" + label->text().toStdString() + "\"; ";
    if (auto* label = qobject_cast<QLabel*>(w); label && !label_whole(label))
      faults += name + " cuts \"" + label->text().toStdString() + "\"; ";
    if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->width() < button->sizeHint().width())
      faults += name + " cuts \"" + button->text().toStdString() + "\"; ";
  }
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t j = i + 1; j < shown.size(); ++j)
      if (place(shown[i]).intersects(place(shown[j])))
        faults += shown[i]->objectName().toStdString() + " overlaps " + shown[j]->objectName().toStdString() + "; ";
  // On the screen: on a desktop of 1600 x 1000 at least, and within the
  // screen when it fits.
  const QRect frame = dialog->frameGeometry();
  if (frame.width() > 1600 || frame.height() > 1000) faults += "larger than the screen; ";
  if (const QScreen* screen = dialog->screen(); screen && frame.width() <= screen->availableGeometry().width() &&
                                              frame.height() <= screen->availableGeometry().height() &&
                                              !screen->availableGeometry().contains(frame))
    faults += "off the screen; ";
  QWidget* main = qt_frame(main_window);
  const QPoint off = dialog->frameGeometry().center() - main->frameGeometry().center();
  const bool fits = dialog->width() <= main->width() && dialog->height() <= main->height();
  if (fits && (std::abs(off.x()) > 4 || std::abs(off.y()) > 4 || !main->frameGeometry().contains(dialog->frameGeometry())))
    faults += "opens " + std::to_string(off.x()) + "," + std::to_string(off.y()) + " off the main window's middle; ";
  return faults;
}

// Every dialog of the menus opens on the main window's middle and on the
// screen with each of its texts whole and no control over another, at the
// default font and at one and a half times its size. (That each label
// stands beside the field it names the dialog layout tests check.)
TEST_F(QtShell, EveryMenuDialogOpensOnTheMainWindowWithItsTextsWhole) {
  type_command("p " + qt_test_data("eight_steps.qor"));
  type_command("mult");
  person.wait_for_display(eight_steps);
  auto faults = std::make_shared<std::map<std::string, std::string>>();
  auto opened = std::make_shared<std::set<std::string>>();
  const QFont kept = QApplication::font();
  for (double scale : {1.0, 1.5}) {
    person.then("set the font", [] { return true; }, [kept, scale] {
      QFont font = kept;
      font.setPointSizeF(kept.pointSizeF() * scale);
      QApplication::setFont(font);
    });
    person.open_every_menu_dialog([faults, opened, scale](QWidget* d, const std::string& name) {
      const std::string key = name + (scale > 1 ? " at 1.5" : "");
      opened->insert(key);
      if (key == "MemoryDB") keep_screenshot(d, "dialog-labels");
      keep_screenshot(d, "dialog-" + key);
      if (const std::string f = dialog_faults(d); !f.empty()) (*faults)[key] = f;
    });
  }
  const std::string failure = person.run_shell({start});
  QApplication::setFont(kept);
  EXPECT_EQ(failure, "") << display_text();
  for (const auto& [name, f] : *faults) ADD_FAILURE() << name << ": " << f;
  // Most of the dialogs open with a matrix and trees in memory.
  EXPECT_GT(opened->size(), menu_dialog_rows().size());
}


// Two files opened from the File menu: the title names the last, the File
// menu lists both (the latest first), the file dialog offers each pattern
// once with NEXUS and FASTA among them, and the standard keys open, save and
// quit.
TEST_F(QtShell, TheFileMenuKnowsTheFilesOpenedAndTheStandardKeys) {
  for (const char* name : {"merge_a.qor", "eight_steps.qor"}) fs::copy_file(qt_test_data(name), dir / name);
  auto filters = std::make_shared<QStringList>();
  for (const char* name : {"merge_a.qor", "eight_steps.qor"}) {
    const std::string file = name;
    person.choose_menu(100);
    person.then("read the file dialog's filters",
                [] { return qobject_cast<QFileDialog*>(shown_window("qor_file_dialog")) != nullptr; },
                [filters] { *filters = qobject_cast<QFileDialog*>(shown_window("qor_file_dialog"))->nameFilters(); });
    person.name_in_file_dialog(file);
    person.then("see " + file + " read", [file] { return display_has(file); }, [] {});
  }
  person.then("see the title name the file read last",
              [] {
                // The warning that the data read before go is answered.
                for (QWidget* w : QApplication::topLevelWidgets())
                  if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    QAbstractButton* yes = box->button(QMessageBox::Yes);
                    (yes ? yes : box->button(QMessageBox::Ok))->click();
                  }
                return qt_frame(main_window)->windowTitle().toStdString() == "QOR - eight_steps.qor";
              },
              [] {});
  person.then("see the recent files", [] { return true; }, [filters] {
    QMenuBar* bar = qt_menu_bar(main_window);
    QMenu* file_menu = nullptr;
    for (QAction* a : bar->actions())
      if (a->menu() && a->text().remove('&') == "File") file_menu = a->menu();
    ASSERT_NE(file_menu, nullptr);
    std::vector<std::string> recent;
    for (QAction* a : file_menu->actions())
      if (a->text().contains(".qor")) recent.push_back(a->text().toStdString());
    ASSERT_GE(recent.size(), 2u) << ::testing::PrintToString(recent);
    EXPECT_NE(recent[0].find("eight_steps.qor"), std::string::npos);
    EXPECT_NE(recent[1].find("merge_a.qor"), std::string::npos);
    std::set<QString> patterns;
    bool nexus = false, fasta = false;
    for (const QString& f : *filters) {
      const QString inside = f.section('(', -1).section(')', 0, 0);
      for (const QString& pattern : inside.split(' ', Qt::SkipEmptyParts))
        EXPECT_TRUE(patterns.insert(pattern).second || pattern == "*") << f.toStdString();
      EXPECT_EQ(f.count('('), 1) << f.toStdString();
      nexus = nexus || inside.contains("*.nex");
      fasta = fasta || inside.contains("*.fas");
    }
    EXPECT_TRUE(nexus && fasta) << filters->join(" | ").toStdString();
    EXPECT_EQ(qt_menu_action(main_window, 100)->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(qt_menu_action(main_window, 910)->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(qt_menu_action(main_window, 102)->shortcut(), QKeySequence("Ctrl+Q"));
  });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  // Started again, the program lists them from its state file.
  reset_window_system();
  Person again;
  again.then("see the recent files after a new start", [] { return qt_menu_bar(main_window) != nullptr; }, [] {
    std::vector<std::string> recent;
    for (int id = 5000; id < 5005; ++id)
      if (QAction* a = qt_menu_action(main_window, id)) recent.push_back(a->text().toStdString());
    ASSERT_GE(recent.size(), 3u);
    // The start file read again comes first.
    EXPECT_NE(recent[1].find("eight_steps.qor"), std::string::npos) << ::testing::PrintToString(recent);
    EXPECT_NE(recent[2].find("merge_a.qor"), std::string::npos) << ::testing::PrintToString(recent);
  });
  EXPECT_EQ(again.run_shell({start}), "") << display_text();
}


// The menus come in groups: separators in every long menu, submenus named
// for the groups whose items mean nothing alone, no menu so long that it
// spills into a second column; the menu bar's items have mnemonics; each
// tool button has a drawn picture and says what it does as its tooltip.
TEST_F(QtShell, MenusAreGroupedAndToolsHavePicturesAndTooltips) {
  person.then("look at the menus", [] { return qt_menu_bar(main_window) != nullptr; }, [] {
    QMenuBar* bar = qt_menu_bar(main_window);
    std::set<std::string> submenus;
    int tools = 0;
    std::set<qint64> faces;
    for (QAction* a : bar->actions()) {
      if (QMenu* menu = a->menu()) {
        EXPECT_TRUE(a->text().contains('&')) << a->text().toStdString();
        int items = 0, separators = 0;
        for (QAction* item : menu->actions()) {
          if (item->isSeparator()) ++separators;
          else ++items;
          if (item->menu()) submenus.insert(item->text().remove('&').toStdString());
        }
        EXPECT_LE(items, 30) << a->text().toStdString();
        if (items > 5) {
          EXPECT_GT(separators, 0) << a->text().toStdString();
        }
        continue;
      }
      if (a->isSeparator() || a->icon().isNull()) continue;
      ++tools;
      EXPECT_FALSE(a->toolTip().isEmpty());
      // A picture of its own, not a tile shared with the others.
      const QImage face = a->icon().pixmap(20, 20).toImage();
      faces.insert(static_cast<qint64>(qHashBits(face.constBits(), static_cast<size_t>(face.sizeInBytes()))));
    }
    for (const char* group : {"Tree groups", "Taxonomy", "Monophyly", "Batch", "Tree files"})
      EXPECT_TRUE(submenus.count(group)) << group << " in " << ::testing::PrintToString(submenus);
    EXPECT_GT(tools, 10);
    EXPECT_GT(faces.size(), 10u);
    // Each tool's tooltip is its help text of the status bar.
    for (int id = first_tool_id; id < first_tool_id + tool_count; ++id) {
      if (QAction* tool = qt_menu_action(main_window, id)) {
        EXPECT_EQ(tool->toolTip().toStdString(), tool_description(id)) << id;
      }
    }
  });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}


// Alt+letter reaches every menu of the menu bar, and within each menu every
// item: each has a mnemonic, and no two of one menu share a letter.
void expect_mnemonics_unique(const QList<QAction*>& actions, const std::string& where) {
  std::map<QChar, std::string> taken;
  for (QAction* a : actions) {
    if (a->isSeparator() || a->text().isEmpty()) continue;
    const QString text = a->text();
    QChar mnemonic;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != '&') continue;
      if (text[i + 1] == '&') {
        ++i;
        continue;
      }
      mnemonic = text[i + 1].toLower();
      break;
    }
    EXPECT_FALSE(mnemonic.isNull()) << where << ": \"" << text.toStdString() << "\" has no mnemonic";
    if (mnemonic.isNull()) continue;
    const auto [at, fresh] = taken.emplace(mnemonic, text.toStdString());
    EXPECT_TRUE(fresh) << where << ": \"" << text.toStdString() << "\" and \"" << at->second << "\" share Alt+"
                       << QString(mnemonic).toStdString();
    if (QMenu* menu = a->menu()) expect_mnemonics_unique(menu->actions(), where + " > " + text.toStdString());
  }
}

TEST_F(QtShell, EveryMenuAndItemHasAMnemonicOfItsOwnAndToolsShowTooltips) {
  person.then("look at the menus", [] { return qt_menu_bar(main_window) != nullptr; }, [] {
    QMenuBar* bar = qt_menu_bar(main_window);
    expect_mnemonics_unique(bar->actions(), "menu bar");
    // The mouse resting on a tool button shows its tooltip.
    int shown = 0;
    for (QAction* a : bar->actions()) {
      if (a->menu() || a->isSeparator() || a->icon().isNull() || !a->isVisible()) continue;
      const QRect place = bar->actionGeometry(a);
      if (place.isEmpty()) continue;
      QHelpEvent rest(QEvent::ToolTip, place.center(), bar->mapToGlobal(place.center()));
      QCoreApplication::sendEvent(bar, &rest);
      EXPECT_EQ(QToolTip::text().toStdString(), a->toolTip().toStdString());
      ++shown;
    }
    EXPECT_GT(shown, 10);
    QToolTip::hideText();
  });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// Tab typed in the text display gives the keys to the command line, where
// a command typed then runs.
TEST_F(QtShell, TabInTheDisplayGivesTheKeysToTheCommandLine) {
  person.then("press Tab in the display", [] { return command_window && qt_canvas(main_window); }, [] {
    QWidget* display = qt_canvas(main_window);
    display->setFocus();
    QTest::keyClick(display, Qt::Key_Tab);
  });
  person.then("type where the keys went",
              [] { return QApplication::focusWidget() == qt_control(command_window, command_edit_id); },
              [] {
                QWidget* keys = QApplication::focusWidget();
                QTest::keyClicks(keys, "quote after a tab");
                QTest::keyClick(keys, Qt::Key_Return);
              });
  person.then("see the command run", [] { return display_line_begins("after a tab"); }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// The control a person reaches first that is no edit: a radio button or a
// check box, else a button other than OK and Cancel (null: none).
QWidget* first_control_but_an_edit(QWidget* dialog) {
  for (auto* b : dialog->findChildren<QAbstractButton*>()) {
    const QString name = b->objectName();
    if (!b->isVisible() || !b->isEnabled() || !name.startsWith("item_")) continue;
    if (qobject_cast<QRadioButton*>(b) || qobject_cast<QCheckBox*>(b)) return b;
  }
  for (auto* b : dialog->findChildren<QPushButton*>()) {
    const QString name = b->objectName();
    if (b->isVisible() && b->isEnabled() && name.startsWith("item_") && name != QString("item_%1").arg(id_ok) &&
        name != QString("item_%1").arg(id_cancel))
      return b;
  }
  return nullptr;
}

// Closes what a dialog's OK or Cancel left open: questions and notes
// declined, file dialogs cancelled, other windows of the program closed.
bool only_the_main_window_left() {
  bool left = true;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w->objectName().toStdString() == "MyWin") continue;
    if (auto* box = qobject_cast<QMessageBox*>(w)) decline(box);
    else if (auto* files = qobject_cast<QFileDialog*>(w)) files->reject();
    else if (qt_handle_of(w) && w->isWindow() && !qobject_cast<QMenu*>(w)) {
      if (QWidget* cancel = w->findChild<QWidget*>(QString("item_%1").arg(id_cancel)))
        QTest::mouseClick(cancel, Qt::LeftButton);
      else w->close();
    }
    if (qt_handle_of(w) && w->isWindow() && !qobject_cast<QMenu*>(w)) left = false;
  }
  return left;
}

// In every dialog of the menus, Esc cancels with the focus on a radio
// button, a check box or another button as well as in an edit; in the
// dialogs where Enter did nothing, Enter there presses OK, which shows as
// the default button.
TEST_F(QtShell, EnterAndEscFinishEveryDialogWhereverTheFocusIs) {
  type_command("p " + qt_test_data("eight_steps.qor"));
  type_command("mult");
  person.wait_for_display(eight_steps);
  auto not_closed = std::make_shared<std::vector<std::string>>();
  // Consensus, Memory, Bremer supports, Resampling, Save data (the
  // character settings' OK waits for characters chosen: Esc only there).
  const std::set<int> by_enter = {281, 817, 618, 364, 910};
  for (const MenuDialogRow& row : menu_dialog_rows()) {
    for (const bool enter : {false, true}) {
      if (enter && !by_enter.count(row.id)) continue;
      const std::string name = row.dialog;
      const std::string key = name + (enter ? " by Enter" : " by Esc");
      auto since = std::make_shared<QElapsedTimer>();
      auto pressed = std::make_shared<bool>(false);
      person.choose_menu(row.id);
      person.then("press " + key,
                  [since, name] {
                    if (!since->isValid()) since->start();
                    if (shown_window(name)) return true;
                    for (QWidget* w : QApplication::topLevelWidgets()) {
                      if (!w->isVisible()) continue;
                      if (auto* box = qobject_cast<QMessageBox*>(w)) decline(box);
                      else if (auto* files = qobject_cast<QFileDialog*>(w)) files->reject();
                    }
                    return since->elapsed() > 1000;
                  },
                  [name, enter, pressed] {
                    QWidget* d = shown_window(name);
                    if (!d) return;
                    if (enter) {
                      auto* ok = d->findChild<QPushButton*>(QString("item_%1").arg(id_ok));
                      ASSERT_NE(ok, nullptr) << name;
                      EXPECT_TRUE(ok->isDefault()) << name;
                    }
                    QWidget* focus = first_control_but_an_edit(d);
                    if (focus) focus->setFocus();
                    else d->setFocus();
                    QTest::keyClick(focus ? focus : d, enter ? Qt::Key_Return : Qt::Key_Escape);
                    *pressed = true;
                  });
      auto waited = std::make_shared<QElapsedTimer>();
      // Closed, or (Enter) what its OK opens next shows over it: a file
      // dialog, the choice of characters.
      const auto answered = [name, enter] {
        if (!shown_window(name)) return true;
        if (!enter) return false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (!w->isVisible() || qobject_cast<QMenu*>(w)) continue;
          const std::string other = w->objectName().toStdString();
          if (other != "MyWin" && other != name && (qt_handle_of(w) || qobject_cast<QDialog*>(w))) return true;
        }
        return false;
      };
      person.then("see " + key + " answered",
                  [answered, waited] {
                    if (!waited->isValid()) waited->start();
                    // Ten seconds for the key to act, room for a loaded
                    // machine; what it left open is closed as a person
                    // closes it.
                    return answered() || waited->elapsed() > 10000;
                  },
                  [answered, key, pressed, not_closed] {
                    if (*pressed && !answered()) not_closed->push_back(key);
                  });
      person.then("close what is left", [] { return only_the_main_window_left(); }, [] {});
    }
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_TRUE(not_closed->empty()) << ::testing::PrintToString(*not_closed);
}


// A wrong command typed at the command line: the error box says why, and
// says it came from the command line; SIGTERM ends the program while the
// box is open.
// The width a window needs to show its whole title in its frame: the
// title in the title bar's font, and room for the frame's icon and buttons.
int box_title_width(const QWidget* box) {
  const QFontMetrics title(QApplication::font("QMdiSubWindowTitleBar"));
  return title.horizontalAdvance(box->windowTitle()) + 160;
}

TEST_F(QtShell, ErrorBoxesGiveTheReasonAndSigtermEndsTheProgramWithOneOpen) {
  install_termination_handler();
  type_command("bogus");
  person.then("see the error box",
              [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                  if (qobject_cast<QMessageBox*>(w) && w->isVisible()) return true;
                return false;
              },
              [] {
                QMessageBox* box = nullptr;
                for (QWidget* w : QApplication::topLevelWidgets())
                  if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
                EXPECT_TRUE(box->text().contains("Unknown command: bogus")) << box->text().toStdString();
                EXPECT_EQ(box->windowTitle().toStdString(), "ERROR (from command line)");
                // Wide enough for its whole title beside the frame's buttons.
                EXPECT_GE(box->width(), box_title_width(box)) << box->width();
                std::raise(SIGTERM);
              });
  QElapsedTimer ending;
  ending.start();
  const std::string failure = person.run_shell({start});
  clear_termination_request();
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_FALSE(window_exists(main_window));
  EXPECT_LT(ending.elapsed(), 10000);
}


// The combined search's progress window counts the replications it builds
// (the line of the console counts its passes, which stay at 0 until the
// score is hit).
TEST_F(QtShell, CombinedSearchProgressShowsTheReplicationRunning) {
  type_command("rseed 1; xread / 100 150; hold 1000; xmult = rep 1000 hits 1000");
  auto seen = std::make_shared<std::set<int>>();
  person.then("see the replications counted in the progress window",
              [seen] {
                QWidget* w = shown_window("SearchProgressDB");
                auto* field = w ? w->findChild<QLabel*>(QString("item_%1").arg(search_field_first_id)) : nullptr;
                if (!field || !search_running) return false;
                bool number = false;
                const int shown = field->text().toInt(&number);
                if (number) seen->insert(shown);
                return seen->size() >= 3;
              },
              [] {
                QWidget* w = shown_window("SearchProgressDB");
                QTest::mouseClick(w->findChild<QWidget*>(QString("item_%1").arg(id_cancel)), Qt::LeftButton);
              });
  person.then("see the search stopped", [] { return !search_running; }, [] {});
  person.time_out_ms = 60000;
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  // Counted from 0, as the traditional search counts.
  EXPECT_TRUE(seen->count(0) || seen->count(1)) << *seen->begin();
}

// The trees in the auto-save file, or -1 when it is missing or not a tree
// file.
int auto_saved_trees(const fs::path& file) {
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.rfind("tread", 0) != 0) return -1;
  int trees = 1;
  for (char c : text) trees += c == '*';
  return trees;
}

// Ends the program while a combined search runs (by SIGTERM or by closing
// the main window): the search stops softly, its trees go to the auto-save
// file at once (an hour before the next timed save) and the program ends.
void end_program_during_a_search(Person& person, const fs::path& start, const fs::path& saved, bool by_signal) {
  install_termination_handler();
  // The first save of the run writes the "-1" file.
  auto_save_count = 0;
  const std::string commands = "rseed 1; xread / 100 150; hold 1000; tsave !3600 " + saved.string() +
                               "; xmult = rep 1000 hits 1000";
  person.then("type the search", [] { return command_window && qt_control(command_window, command_edit_id); },
              [commands] {
                QWidget* edit = qt_control(command_window, command_edit_id);
                edit->setFocus();
                QTest::keyClicks(edit, QString::fromStdString(commands));
                QTest::keyClick(edit, Qt::Key_Return);
              });
  person.then("end the program during the search", [] { return search_running && ntrees >= 2; },
              [by_signal] {
                if (by_signal) std::raise(SIGTERM);
                else qt_frame(main_window)->close();
              });
  // The program ends by itself: the person waits for it.
  person.then("see the program ended", [] { return false; }, [] {});
  person.time_out_ms = 60000;
  QElapsedTimer ending;
  ending.start();
  const std::string failure = person.run_shell({start.string()});
  clear_termination_request();
  auto_save_on = 0;
  EXPECT_EQ(failure, "the shell ended before the step: see the program ended") << display_text();
  EXPECT_FALSE(window_exists(main_window));
  EXPECT_LT(ending.elapsed(), 30000);
  EXPECT_GT(ntrees, 0);
  EXPECT_EQ(auto_saved_trees(saved.string() + "-1"), ntrees) << saved;
}

TEST_F(QtShell, SigtermDuringASearchKeepsItsTreesInTheAutoSaveFile) {
  end_program_during_a_search(person, start, dir / "saved", true);
}

TEST_F(QtShell, ClosingTheWindowDuringASearchEndsItAndKeepsItsTreesInTheAutoSaveFile) {
  end_program_during_a_search(person, start, dir / "saved", false);
}

// The time a question box stands open is not the command's: a matrix read
// over another waits two seconds for the person's answer, and its run time
// stays well under that.
TEST_F(QtShell, RunTimesLeaveOutTheTimeAQuestionIsOpen) {
  type_command("p " + qt_test_data("eight_steps.qor"));
  person.then("see the matrix read", [] { return ntax == 6; }, [] {});
  type_command("p " + qt_test_data("eight_steps.qor"));
  auto shown = std::make_shared<QElapsedTimer>();
  person.then("answer the question after two seconds",
              [shown] {
                QMessageBox* box = nullptr;
                for (QWidget* w : QApplication::topLevelWidgets())
                  if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
                if (!box) return false;
                if (!shown->isValid()) shown->start();
                if (shown->elapsed() < 2000) return false;
                QAbstractButton* yes = box->button(QMessageBox::Yes);
                (yes ? yes : box->button(QMessageBox::Ok))->click();
                return true;
              },
              [] {});
  person.then("see the run time", [] { return display_line_count() > 0 && display_has("secs."); }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  // The last run time shown.
  double seconds = -1;
  for (int i = 0; i < display_line_count(); ++i)
    if (const char* line = display_line(i)) std::sscanf(line, "Time %lf secs.", &seconds);
  EXPECT_GE(seconds, 0) << display_text();
  EXPECT_LT(seconds, 1.0) << display_text();
}


// The tree viewer keeps the order of the branches across clicks: a click
// on empty space and a click that marks a node redraw the tree as it was.
TEST_F(QtShell, TreeViewerKeepsTheOrderOfTheBranchesAcrossClicks) {
  type_command("rseed 1; nstates 8; xread / 30 40; hold 10; mult = rep 1 wag");
  person.then("see the tree found", [] { return ntrees > 0 && !search_running; }, [] {});
  person.choose_menu(612);
  auto kept = std::make_shared<std::vector<int>>();
  person.then("see the tree drawn", [] { return tree_view_mode && node_x.size() > 40 && node_point(3).x() >= 0; },
              [kept] {
                *kept = terminal_order();
                // Far right of every node: empty space.
                QWidget* canvas = qt_canvas(main_window);
                QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(canvas->width() - 5, canvas->height() / 2));
              });
  for (int round = 0; round < 2; ++round) {
    person.then("see the tree drawn again in the same order", [] { return invalidated_count(main_window) == 0; },
                [kept, round] {
                  // Drawn now, as the window system asks it to be.
                  qt_canvas(main_window)->repaint();
                  EXPECT_EQ(terminal_order(), *kept) << "after click " << round;
                  QTest::mouseClick(qt_canvas(main_window), Qt::LeftButton, {}, node_point(3));
                });
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}


// The tree viewer fits the tree to the window as it opens: a tree of 23
// taxa spreads over most of the window's height, within it, and no two
// terminals come closer than a line.
TEST_F(QtShell, TreeViewerFitsASmallTreeToTheWindow) {
  type_command("rseed 1; nstates 8; xread / 30 23; hold 10; mult = rep 1 wag");
  person.then("see the tree found", [] { return ntrees > 0 && !search_running; }, [] {});
  person.choose_menu(612);
  person.then("see the tree drawn", [] { return tree_view_mode && node_x.size() > 23 && node_point(3).x() >= 0; }, [] {
    qt_canvas(main_window)->repaint();
    const std::vector<int> order = terminal_order();
    const int top = node_y[static_cast<size_t>(order.front())], bottom = node_y[static_cast<size_t>(order.back())];
    const int height = qt_canvas(main_window)->height();
    EXPECT_GE(bottom - top, height * 6 / 10) << top << ".." << bottom << " in " << height;
    EXPECT_LT(bottom, height);
    for (size_t i = 1; i < order.size(); ++i)
      EXPECT_GE(node_y[static_cast<size_t>(order[i])] - node_y[static_cast<size_t>(order[i - 1])], line_height);
  });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  install_qt_backend();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// A resampling run shows its progress window from its first replicate, the
// same window all through, with the bar at the share of the replicates done
// that its text names.
TEST_F(QtShell, TheResamplingProgressBarMovesWithTheReplicates) {
  type_command("rseed 1; xread / 60 100; resample rep 200");
  struct Seen {
    int first_handle = 0, first_rep = -1;
    std::set<int> handles;
  };
  auto seen = std::make_shared<Seen>();
  // The replicate a text names, or -1.
  auto rep_of = [](const QString& text) {
    const int at = text.indexOf("rep. ");
    return at < 0 ? -1 : text.mid(at + 5).section(' ', 0, 0).toInt();
  };
  person.then("see the bar move",
              [seen, rep_of] {
                QWidget* w = shown_window("ProgressDB");
                auto* bar = w ? w->findChild<QProgressBar*>() : nullptr;
                auto* label = w ? w->findChild<QLabel*>(QString("item_%1").arg(progress_message_id)) : nullptr;
                if (!bar || !label) return false;
                seen->handles.insert(progress_window_model().handle);
                if (seen->first_rep < 0) seen->first_rep = rep_of(label->text());
                return bar->value() > 0;
              },
              [rep_of] {
                QWidget* w = shown_window("ProgressDB");
                const int value = w->findChild<QProgressBar*>()->value();
                const int rep = rep_of(w->findChild<QLabel*>(QString("item_%1").arg(progress_message_id))->text());
                // The replicates before the one running, of 200.
                EXPECT_EQ(value, (rep - 1) * 100 / 200) << "rep. " << rep;
                QTest::mouseClick(w->findChild<QWidget*>(QString("item_%1").arg(progress_stop_id)), Qt::LeftButton);
              });
  person.then("see the run stopped", [] { return progress_window_model().handle == 0; }, [] {});
  person.time_out_ms = 60000;
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(seen->handles.size(), 1u) << "the window was made again " << seen->handles.size() - 1 << " times";
  EXPECT_GE(seen->first_rep, 1);
  EXPECT_LE(seen->first_rep, 2) << "the window showed first at that replicate";
}

// The display line holding the text (buffer line, 0 = the oldest kept), or -1.
int display_line_with(const std::string& text) {
  for (int i = display_line_count(); i >= 0; --i)
    if (const char* line = display_line(i); line && std::string(line).find(text) != std::string::npos) return i;
  return -1;
}

// The point of the display at a column of a buffer line shown.
QPoint display_point(int line, int column) {
  return {10 + column * char_width, (line - display_top_line()) * line_height + line_height / 2};
}

// Text dragged over with the mouse in the display copies with Ctrl+C, as it
// shows; Ctrl+A then Ctrl+C copies every line; in the tree viewer Ctrl+C
// copies the tree shown as Newick.
TEST_F(QtShell, CopyFromTheDisplayAndTheViewerGoesToTheClipboard) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  type_command("p eight_steps.qor; quote first words here; quote second line; hold 5; tread (A (B (C (D (E F)))));");
  person.then("drag over two lines of the display",
              [] { return display_line_with("second line") >= 0 && queued_message_count() == 0; }, [] {
                QApplication::clipboard()->clear();
                QWidget* canvas = qt_canvas(main_window);
                const int first = display_line_with("first words here");
                const int second = display_line_with("second line");
                ASSERT_GE(first, 0);
                const std::string text = display_line(first);
                const int from = static_cast<int>(text.find("words"));
                QTest::mousePress(canvas, Qt::LeftButton, {}, display_point(first, from));
                QMouseEvent move(QEvent::MouseMove, QPointF(display_point(second, 6)), QPointF(canvas->mapToGlobal(display_point(second, 6))),
                                 Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(canvas, &move);
                QTest::mouseRelease(canvas, Qt::LeftButton, {}, display_point(second, 6));
              });
  person.then("press Ctrl+C", [] { return queued_message_count() == 0 && invalidated_count(main_window) == 0; }, [] {
    keep_screenshot(qt_frame(main_window), "display-selection");
    QTest::keyClick(qt_canvas(main_window), Qt::Key_C, Qt::ControlModifier);
  });
  person.then("see the selection copied", [] { return !QApplication::clipboard()->text().isEmpty(); }, [] {
    const std::string second = display_line(display_line_with("second line"));
    const std::string first = display_line(display_line_with("first words here"));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              first.substr(first.find("words")) + "\n" + second.substr(0, 6));
    QApplication::clipboard()->clear();
    QTest::keyClick(qt_canvas(main_window), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(qt_canvas(main_window), Qt::Key_C, Qt::ControlModifier);
  });
  person.then("see every line copied", [] { return !QApplication::clipboard()->text().isEmpty(); }, [] {
    const std::string copied = QApplication::clipboard()->text().toStdString();
    EXPECT_NE(copied.find("first words here"), std::string::npos);
    EXPECT_NE(copied.find("Six taxa"), std::string::npos) << copied;
    QApplication::clipboard()->clear();
  });
  person.choose_menu(612);
  person.then("copy the tree in the viewer", [] { return tree_view_mode && queued_message_count() == 0; }, [] {
    QTest::keyClick(qt_canvas(main_window), Qt::Key_C, Qt::ControlModifier);
  });
  person.then("see the tree copied as Newick", [] { return !QApplication::clipboard()->text().isEmpty(); }, [] {
    std::string copied = QApplication::clipboard()->text().toStdString();
    copied.erase(std::remove_if(copied.begin(), copied.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
                 copied.end());
    EXPECT_EQ(copied, "(A,(B,(C,(D,(E,F)))));");
  });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// File > Open reads a file by what it is: a FASTA file of proteins with the
// data type unset gets the reader's message saying what to set, a FASTA file
// of DNA is read as DNA, and a Newick file gives its trees.
TEST_F(QtShell, FileOpenReadsAFileByWhatItIs) {
  for (const char* file : {"four_dna.fas", "four_protein.fas", "four_trees.tre"})
    fs::copy_file(qt_test_data(file), dir / file);
  auto open_file = [this](const std::string& file) {
    person.choose_menu(100);
    // The kind of files the dialog lists, chosen with the keyboard.
    const std::string kind = file.find(".fas") != std::string::npos ? "FASTA" : "Tree";
    person.then("choose the " + kind + " files",
                [] {
                  auto* d = qobject_cast<QFileDialog*>(shown_window("qor_file_dialog"));
                  return d && d->findChild<QComboBox*>("fileTypeCombo");
                },
                [kind] {
                  auto* kinds = shown_window("qor_file_dialog")->findChild<QComboBox*>("fileTypeCombo");
                  kinds->setFocus();
                  while (!kinds->currentText().startsWith(QString::fromStdString(kind)) &&
                         kinds->currentIndex() + 1 < kinds->count())
                    QTest::keyClick(kinds, Qt::Key_Down);
                });
    person.name_in_file_dialog(file, "Open Input File");
  };
  open_file("four_protein.fas");
  person.then("see the message naming the setting",
              [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                  if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return true;
                return false;
              },
              [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                  if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    EXPECT_NE(box->text().toStdString().find("\"nstates prot;\""), std::string::npos)
                        << box->text().toStdString();
                    EXPECT_EQ(box->text().toStdString().find("No command"), std::string::npos);
                    box->accept();
                  }
              });
  person.then("see the box closed", [] { return queued_message_count() == 0 && !shown_window("qor_file_dialog"); }, [] {});
  open_file("four_dna.fas");
  person.then("see the DNA read", [] { return ntax == 4 && nchar == 10; }, [] { EXPECT_EQ(data_type, type_dna); });
  open_file("four_trees.tre");
  person.then("see the trees read", [] { return ntrees == 2; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}
