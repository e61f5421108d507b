// A person at the window program: steps that wait for what they need on
// the screen (a menu shown, a dialog open, a line in the display) and then
// click or type on the real widgets. A timer runs them while the shell's
// loops wait for input, so nothing sleeps: each step waits as long as it
// must, up to a generous time-out for the whole script.
#pragma once
#include <QApplication>
#include <QFont>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPoint>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/windows.h"

class QMenu;
class QWidget;

struct PersonStep {
  std::string what;
  std::function<bool()> ready;
  std::function<void()> act;
};

class Person {
 public:
  // Runs the shell on the arguments while the steps run; the main window is
  // closed after the last step. The failure, if any (empty when all ran).
  std::string run_shell(const std::vector<std::string>& args);

  void then(const std::string& what, std::function<bool()> ready, std::function<void()> act);
  // The menu item reached through its popups with mouse clicks.
  void choose_menu(int id);
  // A click on the button of the dialog (found by its template name) once
  // it shows.
  void click_in_dialog(const std::string& dialog, int id);
  // Waits for a line of the display holding the text.
  void wait_for_display(const std::string& text);
  // Types a command into the command-line window and presses Enter, once
  // the shell has taken the command before (it empties the line then).
  void type_command(const std::string& text);
  // Types the names into the file name edit of the file dialog (of the
  // title, when given) and presses its accept button until the dialog takes
  // them: the folder view reads the folder first, and the name completer's
  // popup would take a Return or a mouse click for itself.
  void name_in_file_dialog(const std::string& names, const std::string& title = "");
  void fail(const std::string& why);
  // Opens the dialog of every menu row that has one of its own (of the
  // rows only, when given), one after the other: whatever comes first (a
  // question, a file dialog) is answered by cancelling, a row that opens
  // nothing in a second (or stands disabled) is passed; the row's dialog
  // shown (or, led_to, the dialog it leads to) is handed to look_at with
  // its template's name, and then cancelled.
  void open_every_menu_dialog(std::function<void(QWidget* dialog, const std::string& name)> look_at,
                              const std::vector<int>& only = {}, bool led_to = false);

  int time_out_ms = std::getenv("QOR_QT_TIMEOUT_MS") ? std::atoi(std::getenv("QOR_QT_TIMEOUT_MS")) : 120000;

 private:
  void tick();
  void insert_menu_steps(int id);
  std::deque<PersonStep> steps_;
  QTimer timer_;
  QElapsedTimer clock_;
  std::string failure_;
  bool closing_ = false;
  bool connected_ = false;
};

// Answers a question or a note as a person who wants nothing changed: No,
// else Cancel, else OK (a box with none of them is closed).
// The message box shown, if any.
QMessageBox* shown_box();
// Answers a box so that the action goes on: Yes, else its accept button.
void go_on(QMessageBox* box);
void decline(QMessageBox* box);

// The visible top-level widget of a window whose class (template) is name.
QWidget* shown_window(const std::string& name);
// The same once it has the keyboard (the window system activates a window
// a moment after it shows): what a person who looks at its keys waits for.
QWidget* window_with_keys(const std::string& name);
// The visible popup menu of a popup id.
QMenu* shown_popup(int popup_id);
// Whether a display line holds the text.
bool display_has(const std::string& text);
// The display's lines, for failure messages.
std::string display_text();
// The path of a file of the tests' data.
std::string qt_test_data(const std::string& name);
// Saves a picture of the widget as qorw-NAME.png into the screenshot folder
// when one is asked for (QOR_SCREENSHOT_DIR).
void keep_screenshot(QWidget* widget, const std::string& name);
// The same for the menu of the menu bar titled menu_title, opened.
void keep_menu_screenshot(const char* menu_title, const std::string& name);

// Where a person clicks to hit a node of the tree shown: near its place
// ((-1, -1) when no point near it finds it).
QPoint node_point(int node);
// The terminals of the tree shown, top to bottom.
std::vector<int> terminal_order();

// Each window test runs in a folder of its own (the system directory and
// the working folder), with a start-up file of its own so that the shell
// shows no start-up picture, and with the window system, the shell, the
// events, the data set, the trees and the viewer's marks as a fresh
// process has them, whatever ran before.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path dir;
  std::string start;
  Person person;
};

// A window test that also looks at the windows with a larger font, as a
// person with larger texts has them; the font is put back at the end.
class ScaledFontTest : public WindowTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A step that sets the font to the scale times the one at the start.
  void scale_font(double scale);
  QFont kept_font;
};
