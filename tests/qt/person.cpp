/*
 * Drives the window program through its real Qt widgets from a queue of steps, and holds the
 * helpers that look at its windows and display. A test queues its steps first and then calls
 * run_shell, which hands control to shell_main while a timer calls tick. Each tick runs at most
 * the front step, once that step's ready test holds. Ready tests are polled repeatedly, and some
 * act themselves, such as answering a box or opening a menu again. The first failure is kept,
 * drops the steps still queued and is returned as text. The fixtures reset the global state that
 * the shell, data and trees share between tests.
 */
#include "person.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "data/dataset.h"
#include "win/display_engine.h"
#include "win/tree_viewer.h"

#include "interp/display_buffer.h"
#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"
#include "win/window_shell.h"

// Returns the first match, or null when no window of that name is visible, so a ready test can
// poll it before the window exists. A hidden window of the same name does not count.
QWidget* shown_window(const std::string& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->objectName().toStdString() == name) return w;
  return nullptr;
}

QWidget* window_with_keys(const std::string& name) {
  QWidget* w = shown_window(name);
  // Being active is not enough: the widget with the focus must also belong to this window, or keys
  // sent to it would go elsewhere.
  const QWidget* keys = QApplication::focusWidget();
  return w && w->isActiveWindow() && keys && keys->window() == w ? w : nullptr;
}

QMenu* shown_popup(int popup_id) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible() && m->objectName() == QString("popup_%1").arg(popup_id))
      return m;
  return nullptr;
}

// Looks within one line at a time, so a text broken over two display lines is not found.
bool display_has(const std::string& text) {
  for (int i = 0; i < display_line_count(); ++i)
    if (const char* line = display_line(i); line && std::string(line).find(text) != std::string::npos) return true;
  return false;
}

std::string display_text() {
  std::string out;
  for (int i = 0; i < display_line_count(); ++i)
    if (const char* line = display_line(i)) out += std::string(line) + "\n";
  return out;
}

// Where a person clicks to hit a node of the tree shown: near its place.
QPoint node_point(int node) {
  const int* tree = tree_buffer[shown_tree];
  const int x0 = node_x[static_cast<size_t>(node)], y0 = node_y[static_cast<size_t>(node)];
  // Tries squares of growing half-width around the node's place: r = 0 tests the place itself, r =
  // 1 the nine points around it, up to 29 pixels away. The hit test itself decides, so the point
  // returned is one that selects this node and not a neighbour.
  for (int r = 0; r < 30; ++r)
    for (int dx = -r; dx <= r; ++dx)
      for (int dy = -r; dy <= r; ++dy)
        if (node_under_cursor(tree, x0 + dx, y0 + dy) == node) return {x0 + dx, y0 + dy};
  return {-1, -1};
}

// The terminals of the tree shown, top to bottom.
std::vector<int> terminal_order() {
  std::vector<int> order;
  // Starting from taxon number order makes the stable sort leave terminals of equal height in that
  // order.
  for (int t = 0; t < ntax; ++t) order.push_back(t);
  std::stable_sort(order.begin(), order.end(), [](int a, int b) { return node_y[static_cast<size_t>(a)] < node_y[static_cast<size_t>(b)]; });
  return order;
}

std::string qt_test_data(const std::string& name) { return std::string(QOR_QT_TEST_DATA) + "/" + name; }

void keep_screenshot(QWidget* widget, const std::string& name) {
  const char* dir = std::getenv("QOR_SCREENSHOT_DIR");
  // An unset or empty folder name, or a null widget, makes this a no-op, so tests can call it
  // unconditionally.
  if (!dir || !*dir || !widget) return;
  QDir().mkpath(dir);
  widget->grab().save(QString::fromStdString(std::string(dir) + "/qorw-" + name + ".png"));
}

void keep_menu_screenshot(const char* menu_title, const std::string& name) {
  if (!std::getenv("QOR_SCREENSHOT_DIR")) return;
  QMenuBar* bar = qt_menu_bar(main_window);
  if (!bar) return;
  for (QAction* a : bar->actions()) {
    QMenu* menu = a->menu();
    if (!menu || a->text().remove('&') != menu_title) continue;
    menu->popup(bar->mapToGlobal(bar->actionGeometry(a).bottomLeft()));
    // Lets Qt handle the pending events of the menu just opened before its picture is taken.
    QApplication::processEvents();
    keep_screenshot(menu, name);
    menu->hide();
  }
}

// Queues at the end and runs nothing yet. Both functions run later from tick, so what they capture
// must still be alive then; locals of the calling test are best captured by value.
void Person::then(const std::string& what, std::function<bool()> ready, std::function<void()> act) {
  steps_.push_back({what, std::move(ready), std::move(act)});
}

void Person::choose_menu(int id) {
  // A person opens a menu once the program waits (a click while a command
  // ends would stop it).
  then("find menu item " + std::to_string(id),
       [] { return main_menu && qt_menu_bar(main_window) != nullptr && qt_waiting_for_input(); },
       [this, id] { insert_menu_steps(id); });
}

// The clicks through the popups from the bar down to the item, run next.
void Person::insert_menu_steps(int id) {
  // The popups that lead to the item, outermost first. If item 50 is in popup 7 and popup 7 is in
  // popup 3, the walk up the parents puts 7 in, then 3 before it, giving {3, 7}. It ends at an
  // item whose parent is 0 or that is not found.
  std::vector<int> chain;
  for (const MenuItem* item = find_menu_item(main_menu, id); item && item->parent;
       item = find_menu_item(main_menu, item->parent))
    chain.insert(chain.begin(), item->parent);
  if (chain.empty()) {
    fail("menu item " + std::to_string(id) + " is in no popup");
    return;
  }
  std::vector<PersonStep> clicks;
  const int top = chain.front();
  auto open_top = [top] {
    QMenuBar* bar = qt_menu_bar(main_window);
    for (QAction* a : bar->actions())
      if (a->menu() && a->menu()->objectName() == QString("popup_%1").arg(top))
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(a).center());
  };
  // Needs no wait of its own, as choose_menu has already waited for the menu bar and for the
  // program to be idle.
  clicks.push_back({"open the popup " + std::to_string(top), [] { return true; }, open_top});
  for (size_t k = 0; k < chain.size(); ++k) {
    const int popup = chain[k];
    // What to click in this popup: the next popup's heading, or the item itself in the last one.
    // With the chain {3, 7} and item 50, the first round clicks 7 in popup 3 (parent 0, the bar)
    // and the second clicks 50 in popup 7 (parent 3).
    const int next = k + 1 == chain.size() ? id : chain[k + 1];
    const int parent = k == 0 ? 0 : chain[k - 1];
    // A click that came while the menu was still opening (a slow machine,
    // a sanitizer build) opens nothing: as a person would, the popup is
    // opened again when it has not shown for a second.
    auto waited = std::make_shared<QElapsedTimer>();
    // Called on each poll that finds the popup missing. The first call just starts the clock, so
    // the click already made has a full second to work; after that the heading is clicked again at
    // most once a second.
    auto open_again = [open_top, popup, parent, waited] {
      if (!waited->isValid()) waited->start();
      if (waited->elapsed() < 1000) return;
      waited->restart();
      if (parent == 0) {
        open_top();
        return;
      }
      if (QMenu* m = shown_popup(parent))
        for (QAction* a : m->actions())
          if (a->menu() && a->menu()->objectName() == QString("popup_%1").arg(popup)) {
            // A popup below the top one is opened again from its parent popup, which must still be
            // showing; otherwise nothing is clicked and a later poll tries again.
            const QPoint at = m->actionGeometry(a).center();
            QTest::mouseMove(m, at);
            QTest::mouseClick(m, Qt::LeftButton, {}, at);
          }
    };
    // Doubles as the ready test and as the lookup for the click. It returns null while the popup
    // is missing, and also while the entry has an empty rectangle, since a click at its centre
    // would then miss it.
    auto find = [popup, next, open_again]() -> QAction* {
      QMenu* m = shown_popup(popup);
      if (!m) {
        open_again();
        return nullptr;
      }
      for (QAction* a : m->actions())
        if (a->objectName() == QString("menu_%1").arg(next) ||
            (a->menu() && a->menu()->objectName() == QString("popup_%1").arg(next)))
          return m->actionGeometry(a).isEmpty() ? nullptr : a;
      return nullptr;
    };
    // A greyed submenu heading opens nothing: the person stops there, as
    // at a greyed item.
    auto greyed = [popup, parent] {
      // The popup under the bar is not tested for this; just the submenus below it are.
      if (parent == 0) return false;
      QMenuBar* bar = qt_menu_bar(main_window);
      QMenu* m = bar ? bar->findChild<QMenu*>(QString("popup_%1").arg(popup)) : nullptr;
      return m && !m->menuAction()->isEnabled();
    };
    clicks.push_back({"choose " + std::to_string(next) + " in the popup " + std::to_string(popup),
                      [find, greyed] { return greyed() || find() != nullptr; },
                      [find, greyed, popup] {
                        // Closes the menus that lead to the greyed heading, so that they do not
                        // stay open over the steps that follow.
                        if (greyed()) {
                          for (QWidget* w : QApplication::topLevelWidgets())
                            if (auto* open = qobject_cast<QMenu*>(w); open && open->isVisible()) open->close();
                          return;
                        }
                        QMenu* m = shown_popup(popup);
                        const QPoint at = m->actionGeometry(find()).center();
                        QTest::mouseMove(m, at);
                        QTest::mouseClick(m, Qt::LeftButton, {}, at);
                      }});
  }
  // Pushing to the front in reverse keeps the clicks in order: for a, b, c it pushes c, b, a, and
  // a ends up first. They must go before the steps the test queued after choose_menu, which rely
  // on the item having been chosen.
  for (auto it = clicks.rbegin(); it != clicks.rend(); ++it) steps_.push_front(*it);
}

void Person::click_in_dialog(const std::string& dialog, int id) {
  then("click " + std::to_string(id) + " in " + dialog,
       [dialog, id] {
         // A window, button or enabled state that is not there yet just means waiting. The action
         // looks the button up again without testing it, as it runs directly after this test has
         // held.
         QWidget* w = shown_window(dialog);
         QWidget* button = w ? w->findChild<QWidget*>(QString("item_%1").arg(id)) : nullptr;
         return button && button->isVisible() && button->isEnabled();
       },
       [dialog, id] {
         QWidget* button = shown_window(dialog)->findChild<QWidget*>(QString("item_%1").arg(id));
         QTest::mouseClick(button, Qt::LeftButton);
       });
}

void Person::wait_for_display(const std::string& text) {
  then("see \"" + text + "\" in the display", [text] { return display_has(text); }, [] {});
}

void Person::type_command(const std::string& text) {
  then("type " + text,
       [] {
         // An edit that still holds text means the command before has not been taken, and typing
         // now would run the two together. For a widget of another kind, its existence is enough.
         if (!command_window) return false;
         QWidget* edit = qt_control(command_window, command_edit_id);
         if (auto* line = qobject_cast<QLineEdit*>(edit)) return line->text().isEmpty();
         if (auto* lines = qobject_cast<QPlainTextEdit*>(edit)) return lines->toPlainText().isEmpty();
         return edit != nullptr;
       },
       [text] {
         QWidget* edit = qt_control(command_window, command_edit_id);
         edit->setFocus();
         QTest::keyClicks(edit, QString::fromStdString(text));
         QTest::keyClick(edit, Qt::Key_Return);
       });
}

void Person::name_in_file_dialog(const std::string& names, const std::string& title) {
  // Looked up afresh on each use, because the dialog can close between two polls. An empty title
  // accepts whichever file dialog is showing.
  auto of_title = [title] {
    auto* d = qobject_cast<QFileDialog*>(shown_window("qor_file_dialog"));
    return d && (title.empty() || d->windowTitle().toStdString() == title) ? d : nullptr;
  };
  then("name " + names + " in the file dialog " + title,
       [of_title] { return of_title() && of_title()->findChild<QLineEdit*>("fileNameEdit"); },
       [of_title, names] {
         QLineEdit* edit = of_title()->findChild<QLineEdit*>("fileNameEdit");
         edit->setFocus();
         QTest::keyClicks(edit, QString::fromStdString(names));
       });
  // Shared by the copies of the ready function, so that they measure the same time since the last
  // press.
  auto pressed = std::make_shared<QElapsedTimer>();
  then("press the accept button until the dialog takes the name",
       [pressed, of_title] {
         QFileDialog* d = of_title();
         // The dialog having gone is the sign that the name was taken; the press itself proves
         // nothing, since it may be refused.
         if (!d) return true;
         // A name pressed before the folder was read is refused in a box
         // of the dialog's own.
         for (QWidget* w : QApplication::topLevelWidgets())
           if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->parent() == d) box->accept();
         if (!pressed->isValid() || pressed->elapsed() > 300) {
           // At most one press every 300 ms or so, which leaves the dialog time to close or to
           // show its refusal. The click is queued to run from the event loop, so that this check
           // returns first and is not held up by a box the click may open.
           pressed->start();
           auto* box = d->findChild<QDialogButtonBox*>();
           for (QAbstractButton* b : box->buttons())
             if (box->buttonRole(b) == QDialogButtonBox::AcceptRole && b->isEnabled())
               QTimer::singleShot(0, b, &QAbstractButton::click);
         }
         return false;
       },
       [] {});
}

// The dialog of our own templates shown over the main window, if any.
QWidget* shown_template_dialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->objectName().toStdString() != "MyWin" && qt_handle_of(w) &&
        find_dialog_template(w->objectName().toStdString()))
      return w;
  return nullptr;
}

void Person::open_every_menu_dialog(std::function<void(QWidget*, const std::string&)> look_at,
                                    const std::vector<int>& only, bool led_to) {
  for (const MenuDialogRow& row : menu_dialog_rows()) {
    // An empty list of ids means no restriction, not that no rows are wanted.
    if (!only.empty() && std::find(only.begin(), only.end(), row.id) == only.end()) continue;
    const std::string name = row.dialog;
    choose_menu(row.id);
    auto since = std::make_shared<QElapsedTimer>();
    // With led_to, whichever template dialog is showing is accepted, since its name can differ
    // from the row's.
    auto shown = [name, led_to] { return led_to ? shown_template_dialog() : shown_window(name); };
    then("see " + name,
         [since, shown] {
           // The second is counted from the first poll of this step, not from when the script was
           // written, as many other steps may run in between.
           if (!since->isValid()) since->start();
           if (shown()) return true;
           for (QWidget* w : QApplication::topLevelWidgets()) {
             if (!w->isVisible()) continue;
             if (auto* box = qobject_cast<QMessageBox*>(w)) decline(box);
             else if (auto* files = qobject_cast<QFileDialog*>(w)) files->reject();
           }
           // Gives up quietly: the step then counts as ready with no dialog, and the action below
           // returns without calling look_at.
           return since->elapsed() > 1000;
         },
         [look_at, shown] {
           QWidget* d = shown();
           if (!d) return;
           // Passes the name of the dialog really shown, which with led_to need not be the row's.
           look_at(d, d->objectName().toStdString());
           if (QWidget* cancel = d->findChild<QWidget*>(QString("item_%1").arg(id_cancel)))
             QTest::mouseClick(cancel, Qt::LeftButton);
           else d->close();
         });
    then("see " + name + " closed",
         [shown] {
           // Clears whatever is still open before the next row's menu is clicked. This runs on
           // each poll, so a box that appears in answer to a cancel is dealt with on the next one.
           for (QWidget* w : QApplication::topLevelWidgets()) {
             if (!w->isVisible() || w->objectName().toStdString() == "MyWin") continue;
             if (auto* box = qobject_cast<QMessageBox*>(w)) {
               decline(box);
             } else if (auto* files = qobject_cast<QFileDialog*>(w)) {
               files->reject();
             } else if (auto* menu = qobject_cast<QMenu*>(w)) {
               // The item stood disabled: its menu stays open.
               menu->close();
             } else if (qt_handle_of(w) && w->isWindow()) {
               if (QWidget* cancel = w->findChild<QWidget*>(QString("item_%1").arg(id_cancel)))
                 QTest::mouseClick(cancel, Qt::LeftButton);
               else w->close();
             }
           }
           return shown() == nullptr;
         },
         [] {});
  }
}

void Person::fail(const std::string& why) {
  // Keeps the first reason, as later ones are often just its consequences.
  if (failure_.empty()) failure_ = why;
}

QMessageBox* shown_box() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  return nullptr;
}

void go_on(QMessageBox* box) {
  // Each loop returns at its first match, so a single button is pressed and the box is not touched
  // after its click.
  for (QAbstractButton* b : box->buttons())
    if (box->buttonRole(b) == QMessageBox::YesRole) return b->click();
  for (QAbstractButton* b : box->buttons())
    if (box->buttonRole(b) == QMessageBox::AcceptRole) return b->click();
  box->close();
}

void ScaledFontTest::SetUp() {
  // The fixture below is set up first and, in TearDown, taken down last, so the font is put back
  // before the test's folder is removed.
  WindowTest::SetUp();
  kept_font = QApplication::font();
}

void ScaledFontTest::TearDown() {
  QApplication::setFont(kept_font);
  WindowTest::TearDown();
}

void ScaledFontTest::scale_font(double scale) {
  person.then("set the font", [] { return true; }, [this, scale] {
    QFont font = kept_font;
    // Scales from the font kept at the start, not the current one, so calls do not add up: from 10
    // points, 1.5 gives 15 and a later 2 gives 20.
    font.setPointSizeF(kept_font.pointSizeF() * scale);
    QApplication::setFont(font);
  });
}

void decline(QMessageBox* box) {
  if (QAbstractButton* no = box->button(QMessageBox::No)) no->click();
  else if (QAbstractButton* cancel = box->button(QMessageBox::Cancel)) cancel->click();
  else if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
  else box->reject();
}

// Boxes left open at the end are declined: nothing is saved.
void answer_open_boxes() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) decline(box);
}

// The timer's handler. The order matters: closing comes first, then the time-out, then a failure
// recorded by a step, which empties the queue and so leads into closing, and last the next step.
void Person::tick() {
  // Once closing has begun no steps run, but boxes that the closing itself raises, such as a
  // question about unsaved data, must still be answered or the shell would not end.
  if (closing_) {
    answer_open_boxes();
    return;
  }
  // The limit covers the whole script since run_shell began, not a single step. The message names
  // the step that was waiting and the windows showing.
  if (clock_.elapsed() > time_out_ms) {
    std::string shown;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) {
        shown += " [" + std::string(w->metaObject()->className()) + " " + w->objectName().toStdString();
        if (auto* box = qobject_cast<QMessageBox*>(w)) shown += " \"" + box->text().toStdString() + "\"";
        shown += "]";
      }
    fail("timed out waiting to " + (steps_.empty() ? std::string("close") : steps_.front().what) + "; shown:" + shown);
    steps_.clear();
  }
  if (!failure_.empty()) steps_.clear();
  if (steps_.empty()) {
    closing_ = true;
    // Dialogs and boxes left open are cancelled, then the main window closes.
    answer_open_boxes();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QDialog*>(w); box && box->isVisible()) box->reject();
      // Windows of the program left open (a viewer's own loop) are left.
      if (const Handle h = qt_handle_of(w); h && h != main_window && w->isVisible() && !failure_.empty()) {
        post_message(h, msg_key_down, key_esc);
        post_message(h, msg_command, id_cancel);
      }
    }
    // Closing is asked for by a message, so the shell ends by its usual route; without a main
    // window there is nothing to close and the loop is told to quit.
    if (main_window && window_exists(main_window)) post_message(main_window, msg_close);
    else post_quit_message(0);
    return;
  }
  PersonStep& step = steps_.front();
  // Not ready yet: the step stays at the front and is tried again at the next tick.
  if (!step.ready()) return;
  // QOR_QT_DEBUG=1 lists the steps as they run.
  if (std::getenv("QOR_QT_DEBUG")) std::fprintf(stderr, "step: %s\n", step.what.c_str());
  // Taken out of the queue before it acts, because the action may put new steps at the front, as
  // insert_menu_steps does. Popping afterwards would remove the first of those instead of this
  // one.
  PersonStep done = std::move(step);
  steps_.pop_front();
  done.act();
}

// Blocks until the shell ends. The queue is empty afterwards, so a second run needs its steps
// queued anew.
std::string Person::run_shell(const std::vector<std::string>& args) {
  failure_.clear();
  closing_ = false;
  clock_.start();
  // Connected once for the life of the object; a second connection would make each timeout call
  // tick twice.
  if (!connected_) QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { tick(); });
  connected_ = true;
  timer_.start(15);
  std::vector<std::string> kept = args;
  kept.insert(kept.begin(), "qorw");
  // The pointers lead into the strings of kept, which must not change or go away while the shell
  // runs. The program name comes first and a null pointer last, outside the count, as main
  // receives them.
  std::vector<char*> argv;
  for (std::string& a : kept) argv.push_back(a.data());
  argv.push_back(nullptr);
  shell_main(static_cast<int>(kept.size()), argv.data());
  timer_.stop();
  // The shell can end by itself, for instance when a step quits it. Steps left over then count as
  // a failure, unless an earlier one is already recorded.
  if (!steps_.empty() && failure_.empty()) failure_ = "the shell ended before the step: " + steps_.front().what;
  steps_.clear();
  return failure_;
}

void WindowTest::SetUp() {
  namespace fs = std::filesystem;
  // The process id and the test's name keep tests that run at the same time in separate processes
  // out of each other's folders.
  dir = fs::temp_directory_path() / ("qor_qt_" + std::to_string(::getpid()) + "_" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // A process id can come round again, so a folder left by an earlier run is removed first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  set_system_directory(dir.string());
  reset_window_system();
  reset_shell_state();
  clear_box_record();
  clear_events();
  data_loaded_lock = 0;
  ntrees = 0;
  clear_node_marks();
  view_locked = 1;
  start = (dir / "start.qor").string();
  std::ofstream(start) << "macro=;\n";
  fs::current_path(dir);
}

void WindowTest::TearDown() {
  namespace fs = std::filesystem;
  // Leaves the folder before removing it, so that the process is not left with a working folder
  // that no longer exists.
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
}
