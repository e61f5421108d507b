// The main window as a person meets it: the start-up (the arguments, the
// start-up file, the window on the screen first), the command line, the
// files opened last in the File menu, the status bar, the display's scroll
// bar, a paused search's progress window, and the menus that Alt+letter
// opens, also right after a dialog closed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.h"
#include "interp/display_buffer.h"
#include "interp/run_state.h"
#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "person.h"
#include "win/progress_windows.h"
#include "win/shell_state.h"
#include "win/two_lists.h"
#include "win/window_shell.h"

namespace {

class QtMainWindowKeys : public WindowTest {};
class QtStartUp : public WindowTest {};

// The box of an error whose text holds the words, shown.
QMessageBox* shown_error(const std::string& words) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->text().toStdString().find(words) != std::string::npos)
      return box;
  return nullptr;
}

// A command file named among the arguments that cannot be read stops the
// start-up there: the files named after it are not read, and the program
// waits for the person with the data as they were.
TEST_F(QtStartUp, AFailingFileArgumentStopsTheArgumentsAfterIt) {
  std::filesystem::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  auto taxa = std::make_shared<int>(-1);
  person.then("answer the error box", [] { return shown_error("missing.qor") != nullptr; },
              [] { shown_error("missing.qor")->button(QMessageBox::Ok)->click(); });
  person.type_command("quote start-up over");
  person.then("see the command line's command run", [] { return display_has("start-up over"); },
              [taxa] { *taxa = ntax; });
  person.time_out_ms = 30000;
  const std::string failure = person.run_shell({"missing.qor", "eight_steps.qor"});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*taxa, 0) << display_text();
  EXPECT_FALSE(display_has("eight_steps.qor")) << display_text();
}

constexpr int settings_popup = 717;

// The start-up files run in the window as it is on the screen, maximised:
// the box of an error among them opens in the middle of that window, with
// the status bar laid out along its bottom.
TEST_F(QtStartUp, AnErrorBoxAtStartUpOpensOnTheMaximisedWindow) {
  auto seen = std::make_shared<std::string>();
  person.then("look at the error box", [] { return shown_error("missing.qor") != nullptr; },
              [seen] {
                QMessageBox* box = shown_error("missing.qor");
                QWidget* frame = qt_frame(main_window);
                const QRect room = frame->screen()->availableGeometry();
                const QRect outer = frame->frameGeometry();
                const QPoint off = box->frameGeometry().center() - outer.center();
                if (outer.width() < room.width() - 2 || outer.height() < room.height() - 2)
                  *seen += "the window is " + std::to_string(outer.width()) + "x" + std::to_string(outer.height()) +
                           " on a screen of " + std::to_string(room.width()) + "x" + std::to_string(room.height()) + "; ";
                if (off.manhattanLength() > 40)
                  *seen += "the box is " + std::to_string(off.x()) + "," + std::to_string(off.y()) + " off the middle; ";
                QWidget* status = qt_control(main_window, 101);
                if (!status || status->width() < outer.width() - 40)
                  *seen += "the status bar is not along the bottom; ";
                box->button(QMessageBox::Ok)->click();
              });
  person.time_out_ms = 30000;
  const std::string failure = person.run_shell({"missing.qor"});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*seen, "");
}

class QtCommandLine : public WindowTest {};

// A command typed longer than the command line takes (195 characters) is
// refused whole, with the line kept for the person to shorten, rather than
// run cut short.
TEST_F(QtCommandLine, ACommandTooLongForTheLineIsRefusedNotRunCut) {
  const std::string words = "quote " + std::string(200, 'w') + " END";
  auto kept = std::make_shared<std::string>();
  person.type_command(words);
  person.then("answer the box", [] { return shown_error("too long") != nullptr; },
              [kept] {
                shown_error("too long")->button(QMessageBox::Ok)->click();
                if (auto* line = qobject_cast<QLineEdit*>(qt_control(command_window, command_edit_id)))
                  *kept = line->text().toStdString();
              });
  person.time_out_ms = 20000;
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_FALSE(display_has("wwwwwwwwww")) << display_text();
  EXPECT_EQ(*kept, words);
}

class QtOldFiles : public WindowTest {};

// The text a menu item shows: its mnemonic mark gone, "&&" as "&".
std::string shown_text(const QAction* action) {
  QString text = action->text();
  text.replace("&&", QString(QChar(1)));
  text.remove('&');
  text.replace(QChar(1), '&');
  return text.toStdString();
}

// The files opened last stand in the File menu by their whole names, an
// "&" in a name included, with no check box beside a file of commands.
TEST_F(QtOldFiles, TheFileMenuNamesTheFilesOpenedWhole) {
  for (const char* name : {"R&D.qor", "my data.qor"})
    std::filesystem::copy_file(qt_test_data("eight_steps.qor"), dir / name);
  person.type_command("p R&D.qor");
  person.wait_for_display("R&D.qor");
  person.type_command("p my^data.qor");
  auto seen = std::make_shared<std::vector<std::string>>();
  auto boxes = std::make_shared<int>(0);
  person.then("look at the File menu", [] { return display_has("my data.qor") && qt_menu_action(main_window, 5001); },
              [seen, boxes] {
                for (int id : {5000, 5001}) {
                  QAction* item = qt_menu_action(main_window, id);
                  seen->push_back(shown_text(item));
                  if (item->isCheckable()) ++*boxes;
                }
              });
  person.time_out_ms = 20000;
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  const std::string folder = std::filesystem::canonical(dir).string();
  EXPECT_EQ(*seen, (std::vector<std::string>{"1 " + folder + "/my data.qor", "2 " + folder + "/R&D.qor"}));
  EXPECT_EQ(*boxes, 0);
}

class QtStatusBar : public WindowTest {};

// The mouse moved over a widget as the system moves it: through the
// widget's window, with the enter and leave events that go with it.
void move_mouse_to(QWidget* widget, QPoint at) {
  QWindow* window = widget->window()->windowHandle();
  QTest::mouseMove(window, widget->mapTo(widget->window(), at));
}

// The tool button under the mouse says what it does in the status bar; once
// the mouse has left it, for a menu of the bar or for the display, the
// status bar names the output files again.
TEST_F(QtStatusBar, AToolsHelpLeavesTheStatusBarWithTheMouse) {
  auto seen = std::make_shared<std::vector<std::string>>();
  const auto tool_place = [](QMenuBar* bar) {
    QAction* tool = qt_menu_action(main_window, 837);
    return tool ? bar->actionGeometry(tool).center() : QPoint(-1, -1);
  };
  const auto file_menu_place = [](QMenuBar* bar) {
    for (QAction* a : bar->actions())
      if (a->menu() && a->menu()->objectName() == "popup_716") return bar->actionGeometry(a).center();
    return QPoint(-1, -1);
  };
  for (const std::string& then_to : {std::string("the display"), std::string("the File menu")}) {
    person.then("rest the mouse on a tool", [] { return qt_menu_action(main_window, 837) != nullptr; },
                [tool_place] {
                  QMenuBar* bar = qt_menu_bar(main_window);
                  move_mouse_to(bar, tool_place(bar));
                });
    person.then("see its help", [] { return status_part_text(3) == tool_description(837); },
                [then_to, file_menu_place] {
                  QMenuBar* bar = qt_menu_bar(main_window);
                  if (then_to == "the display") move_mouse_to(qt_canvas(main_window), QPoint(300, 300));
                  else move_mouse_to(bar, file_menu_place(bar));
                });
    person.then("see the status bar after the mouse went to " + then_to,
                [] { return status_part_text(3) != tool_description(837); },
                [seen] { seen->push_back(status_part_text(3)); });
  }
  person.time_out_ms = 20000;
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "");
  EXPECT_EQ(*seen, (std::vector<std::string>{"No log file open", "No log file open"}));
}

class QtTextView : public WindowTest {};

// A display longer than the window has its scroll bar, as any text view:
// above the command line, and a click above its thumb pages back.
TEST_F(QtTextView, ALongDisplayHasAScrollBarThatPagesIt) {
  auto seen = std::make_shared<std::string>();
  auto top_before = std::make_shared<int>(-1);
  person.type_command("help*");
  person.then("find the display's scroll bar", [] { return display_line_count() > 500 && qt_canvas(main_window); },
              [seen, top_before] {
                QWidget* display = qt_canvas(main_window);
                auto* bar = display->findChild<QScrollBar*>("qor_vertical_scroll");
                if (!bar || !bar->isVisible()) {
                  *seen = "no scroll bar";
                  return;
                }
                QWidget* line = qt_canvas(command_window);
                if (line && line->isVisible() && bar->geometry().bottom() >= line->geometry().top())
                  *seen = "the scroll bar runs over the command line";
                *top_before = display_top_line();
                const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, nullptr, QStyle::SC_ScrollBarSlider, bar);
                QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, std::max(2, thumb.top() / 2)));
              });
  person.then("see the display paged back", [top_before] { return *top_before >= 0 && display_top_line() < *top_before; },
              [] {});
  person.time_out_ms = 20000;
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(*seen, "");
  EXPECT_EQ(failure, "");
}

// After a click in the display, the keys that page it and copy from it stay
// its own, and what a person types goes to the command line: the first character
// takes the focus there and is typed, neither lost nor twice, and the line
// runs with its Enter.
TEST_F(QtTextView, TypingInTheDisplayGoesToTheCommandLine) {
  const std::string typed = "quote Typed in the display, 1+2=3 (done)";
  auto top_before = std::make_shared<int>(-1);
  auto line_text = std::make_shared<std::string>();
  person.type_command("help*");
  person.then("click the display", [] { return display_line_count() > 500 && qt_canvas(main_window); },
              [] { QTest::mouseClick(qt_canvas(main_window), Qt::LeftButton, {}, QPoint(200, 60)); });
  person.then("page the display back", [] { return QApplication::focusWidget() == qt_canvas(main_window); },
              [top_before] {
                *top_before = display_top_line();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
              });
  person.then("page it down again",
              [top_before] { return display_top_line() < *top_before; },
              [top_before] {
                *top_before = display_top_line();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
              });
  person.then("select the whole display and copy it", [top_before] { return display_top_line() > *top_before; },
              [] {
                set_clipboard_text("");
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
              });
  // Each key goes where the keys are at that moment, as a person's do.
  person.then("type into the display", [] { return clipboard_text().find("quote") != std::string::npos; },
              [typed] {
                ASSERT_EQ(QApplication::focusWidget(), qt_canvas(main_window));
                for (const QChar c : QString::fromStdString(typed)) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
              });
  person.then("press Enter on the command line",
              [] {
                auto* line = qobject_cast<QLineEdit*>(qt_control(command_window, command_edit_id));
                return line && !line->text().isEmpty();
              },
              [line_text] {
                auto* line = qobject_cast<QLineEdit*>(qt_control(command_window, command_edit_id));
                *line_text = line->text().toStdString();
                EXPECT_EQ(QApplication::focusWidget(), line);
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
              });
  person.then("see the line run", [] {
    for (int i = 0; i < display_line_count(); ++i)
      if (const char* l = display_line(i); l && std::string(l).rfind("Typed in the display, 1+2=3 (done)", 0) == 0) return true;
    return false;
  }, [] {});
  person.time_out_ms = 20000;
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*line_text, typed);
  ASSERT_FALSE(command_history().empty());
  EXPECT_EQ(command_history().back(), typed);
}

// Keys typed in the display right after an Enter, before the program has
// read its line, are kept as the command line's are, and go to the command
// line once the command has run.
TEST_F(QtTextView, TypingInTheDisplayBeforeALineIsReadRunsAfterIt) {
  person.then("type a line, click the display and type another",
              [] { return command_window && qt_control(command_window, command_edit_id) && qt_canvas(main_window); },
              [] {
                QWidget* edit = qt_control(command_window, command_edit_id);
                edit->setFocus();
                QTest::keyClicks(edit, "quote first line");
                QTest::keyClick(edit, Qt::Key_Return);
                QTest::mouseClick(qt_canvas(main_window), Qt::LeftButton, {}, QPoint(200, 60));
                for (const char c : std::string("quote typed in the display")) QTest::keyClick(QApplication::focusWidget(), c);
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
              });
  person.then("see the second line run", [] {
    for (int i = 0; i < display_line_count(); ++i)
      if (const char* l = display_line(i); l && std::string(l).rfind("typed in the display", 0) == 0) return true;
    return false;
  }, [] {});
  person.time_out_ms = 20000;
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(command_history(), (std::vector<std::string>{"quote first line", "quote typed in the display"}));
}

// Qt makes the key events of the window system on its stack, so that a key
// often comes at the address of one before it: here the Enter that ended a
// line (passed on from the command line to its window) and the Enter that
// ends the next line, typed in the display after a click. The second is a
// key of its own, kept for the next line, not the first going on to the
// display.
TEST_F(QtTextView, KeysMadeWhereTheEnterBeforeThemWasAreKeptForTheNextLine) {
  person.then("end a line, click the display and type another, each key at one address",
              [] { return command_window && qt_control(command_window, command_edit_id) && qt_canvas(main_window); },
              [] {
                alignas(QKeyEvent) unsigned char slot[sizeof(QKeyEvent)];
                const auto press = [&slot](Qt::Key key, const QString& text) {
                  auto* event = new (slot) QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text);
                  QApplication::sendEvent(QApplication::focusWidget(), event);
                  event->~QKeyEvent();
                };
                QWidget* edit = qt_control(command_window, command_edit_id);
                edit->setFocus();
                QTest::keyClicks(edit, "quote first line");
                press(Qt::Key_Return, "\r");
                QTest::mouseClick(qt_canvas(main_window), Qt::LeftButton, {}, QPoint(200, 60));
                for (const char c : std::string("quote SECOND")) QTest::keyClick(QApplication::focusWidget(), c);
                press(Qt::Key_Return, "\r");
              });
  person.then("see the second line run", [] {
    for (int i = 0; i < display_line_count(); ++i)
      if (const char* l = display_line(i); l && std::string(l).rfind("SECOND", 0) == 0) return true;
    return false;
  }, [] {});
  person.time_out_ms = 20000;
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(command_history(), (std::vector<std::string>{"quote first line", "quote SECOND"}));
}

// The start-up file of the working folder runs before the arguments: each
// of its commands, the first one too.
TEST_F(QtStartUp, TheStartUpFileRunsEveryCommandItHolds) {
  std::ofstream(dir / "autoqor.qor") << "quote first of the start-up file;\nquote second of the start-up file;\nproc/;\n";
  auto order = std::make_shared<std::vector<std::string>>();
  person.then("see the start-up file's commands run",
              [] { return display_has("second of the start-up file"); },
              [order] {
                for (const char* line : {"first of the start-up file", "second of the start-up file"})
                  if (display_has(line)) order->push_back(line);
              });
  person.time_out_ms = 20000;
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*order, (std::vector<std::string>{"first of the start-up file", "second of the start-up file"}))
      << display_text();
}

class QtProgressWindow : public WindowTest {};

// A search paused from its progress window goes on when the person clicks
// Resume, and a click on Stop ends it, paused or not.
TEST_F(QtProgressWindow, APausedSearchResumesAndStopsFromItsWindow) {
  for (const bool resume_first : {true, false}) {
    const std::string how = resume_first ? "resumed, then stopped" : "stopped while paused";
    person.choose_menu(949);
    person.type_command("rseed 1; xread / 200 500; hold 1000; xmult = rep 1000");
    person.then("pause the search (" + how + ")",
                [] {
                  // The data read anew replace those of the round before.
                  for (QWidget* top : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible() && box->button(QMessageBox::Yes))
                      box->button(QMessageBox::Yes)->click();
                  QWidget* w = shown_window("SearchProgressDB");
                  auto* best = w ? w->findChild<QLabel*>("item_214") : nullptr;
                  auto* pause = w ? w->findChild<QWidget*>(QString("item_%1").arg(progress_pause_id)) : nullptr;
                  return best && search_running && !best->text().isEmpty() && best->text()[0].isDigit() && pause &&
                         pause->isVisible();
                },
                [] {
                  QWidget* w = shown_window("SearchProgressDB");
                  QTest::mouseClick(w->findChild<QWidget*>(QString("item_%1").arg(progress_pause_id)), Qt::LeftButton);
                });
    person.then("see it paused (" + how + ")",
                [] {
                  QWidget* w = shown_window("SearchProgressDB");
                  return w && w->windowTitle().startsWith("QOR is paused");
                },
                [resume_first] {
                  QWidget* w = shown_window("SearchProgressDB");
                  const int button = resume_first ? progress_pause_id : id_cancel;
                  QTest::mouseClick(w->findChild<QWidget*>(QString("item_%1").arg(button)), Qt::LeftButton);
                });
    if (resume_first)
      person.then("see it running again, and stop it",
                  [] {
                    QWidget* w = shown_window("SearchProgressDB");
                    return w && w->windowTitle().startsWith("QOR running status");
                  },
                  [] {
                    QWidget* w = shown_window("SearchProgressDB");
                    QTest::mouseClick(w->findChild<QWidget*>(QString("item_%1").arg(id_cancel)), Qt::LeftButton);
                  });
    person.then("see the search stopped (" + how + ")", [] { return !search_running && ntrees > 0; }, [] {});
    // Pauses off again for the next round.
    person.choose_menu(949);
  }
  person.time_out_ms = 60000;
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// A key as the window system gives it: to the window that has the
// keyboard, through Qt's whole way (shortcuts first), as a person's key
// comes. With no window holding the keyboard the key is lost.
bool press_as_the_system(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QWindow* keys = QGuiApplication::focusWindow();
  if (!keys || !keys->isVisible()) return false;
  QTest::keyClick(keys, key, modifiers);
  return true;
}

// Whether the main window has the keyboard again, as a person sees by its
// frame once a dialog has gone: the window system hands the keys back in its
// own time after the dialog has left the screen, and does not when the
// program never asked it to.
bool main_window_has_the_keys() {
  QWidget* frame = shown_window("MyWin");
  return frame && frame->windowHandle() && QGuiApplication::focusWindow() == frame->windowHandle();
}

// Alt+S opens the Settings menu at once after a dialog closed, whichever
// button closed it: the window it belongs to has the keyboard again.
TEST_F(QtMainWindowKeys, AltLetterOpensItsMenuRightAfterADialogCloses) {
  auto lost = std::make_shared<std::vector<std::string>>();
  for (const auto& [button, name] : {std::pair{id_cancel, "Cancel"}, std::pair{id_ok, "OK"}}) {
    const std::string closed_by = name;
    person.choose_menu(817);
    person.click_in_dialog("MemoryDB", button);
    person.then("press Alt+S once the dialog is gone and the main window has the keyboard",
                [] { return !shown_window("MemoryDB") && main_window_has_the_keys(); },
                [lost, closed_by] {
                  if (!press_as_the_system(Qt::Key_S, Qt::AltModifier)) lost->push_back(closed_by);
                });
    person.then("see the Settings menu after " + closed_by, [] { return shown_popup(settings_popup) != nullptr; },
                [] { shown_popup(settings_popup)->hide(); });
  }
  person.time_out_ms = 30000;
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(lost->empty()) << "no window had the keyboard after " << ::testing::PrintToString(*lost);
}

// A dialog that changes the menu bar (the tool buttons chosen anew): the
// first Alt+S after it opens the Settings menu, the bar's keys being the
// new bar's alone.
TEST_F(QtMainWindowKeys, AltLetterOpensItsMenuAfterADialogChangedTheMenuBar) {
  person.choose_menu(880);
  person.click_in_dialog("ToolEditdb", invert_button);
  person.click_in_dialog("ToolEditdb", id_ok);
  auto lost = std::make_shared<bool>(false);
  person.then("press Alt+S once the dialog is gone and the main window has the keyboard",
              [] { return !shown_window("ToolEditdb") && main_window_has_the_keys(); },
              [lost] { *lost = !press_as_the_system(Qt::Key_S, Qt::AltModifier); });
  person.then("see the Settings menu", [] { return shown_popup(settings_popup) != nullptr; },
              [] { shown_popup(settings_popup)->hide(); });
  person.time_out_ms = 20000;
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "");
  EXPECT_FALSE(*lost) << "no window had the keyboard";
}

// A dialog just opened from the menu, its focus where the dialog put it
// (on no control in some): Esc cancels and Enter presses OK, as the keys
// come from the system.
TEST_F(QtMainWindowKeys, EnterAndEscFinishADialogJustOpened) {
  struct Case {
    int menu;
    const char* dialog;
    Qt::Key key;
  };
  auto open = std::make_shared<std::vector<std::string>>();
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.wait_for_display("Matrix (7x6");
  for (const Case& c : {Case{817, "MemoryDB", Qt::Key_Escape}, Case{817, "MemoryDB", Qt::Key_Return},
                        Case{910, "SaveDataDB", Qt::Key_Escape}}) {
    const std::string name = c.dialog;
    const std::string what = name + (c.key == Qt::Key_Escape ? " by Esc" : " by Enter");
    person.choose_menu(c.menu);
    person.then("press the key in " + what, [name] { return shown_window(name) && QGuiApplication::focusWindow(); },
                [key = c.key] { QTest::keyClick(QGuiApplication::focusWindow(), key); });
    auto waited = std::make_shared<QElapsedTimer>();
    person.then("see " + what + " closed",
                [name, waited] {
                  if (!waited->isValid()) waited->start();
                  return !shown_window(name) || waited->elapsed() > 3000;
                },
                [name, what, open] {
                  if (QWidget* d = shown_window(name)) {
                    open->push_back(what);
                    QTest::mouseClick(d->findChild<QWidget*>(QString("item_%1").arg(id_cancel)), Qt::LeftButton);
                  }
                });
  }
  person.time_out_ms = 30000;
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(open->empty()) << "left open: " << ::testing::PrintToString(*open);
}

}  // namespace
