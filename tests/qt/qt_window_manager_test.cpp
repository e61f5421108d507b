// Windows on a real X display with a window manager that frames them
// (tests/qt/with_window_manager.sh runs these). The two-list dialogs open
// centred on their owner while the person has left them where they opened,
// and once the person has moved and resized one through the window manager,
// each of them reopens at that very size and place, not off by the frame's
// title bar. A viewer that a command opens while its progress shows has the
// keyboard. Skipped on other platforms.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QRect>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#ifdef QOR_QT_XCB
#include <xcb/xcb.h>
#endif

#include "person.h"
#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

#ifdef QOR_QT_XCB
xcb_connection_t* x_connection() {
  static xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  return connection && !xcb_connection_has_error(connection) ? connection : nullptr;
}

xcb_atom_t atom(const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      x_connection(), xcb_intern_atom(x_connection(), 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

xcb_window_t root_window() { return xcb_setup_roots_iterator(xcb_get_setup(x_connection())).data->root; }

// A window manager says so on the root window.
bool window_manager_runs() {
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      x_connection(),
      xcb_get_property(x_connection(), 0, root_window(), atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
      nullptr);
  const bool runs = r && xcb_get_property_value_length(r) > 0;
  std::free(r);
  return runs;
}

// The person drags the window's frame: the window manager moves and sizes
// the window so that its client area takes the rectangle (static gravity).
void move_by_window_manager(QWidget* window, const QRect& client) {
  xcb_client_message_event_t event = {};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window->winId());
  event.type = atom("_NET_MOVERESIZE_WINDOW");
  // x, y, width and height given (bits 8-11), from a pager (source 2),
  // static gravity (10).
  const uint32_t data[] = {(1u << 8) | (1u << 9) | (1u << 10) | (1u << 11) | (2u << 12) | 10u,
                           static_cast<uint32_t>(client.x()), static_cast<uint32_t>(client.y()),
                           static_cast<uint32_t>(client.width()), static_cast<uint32_t>(client.height())};
  for (int i = 0; i < 5; ++i) event.data.data32[i] = data[i];
  xcb_send_event(x_connection(), 0, root_window(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(x_connection());
}

// The client area's rectangle on the screen as the X server has it (what
// the person sees), whatever Qt believes.
QRect x_client_rect(QWidget* window) {
  const auto id = static_cast<xcb_window_t>(window->winId());
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x_connection(), xcb_get_geometry(x_connection(), id), nullptr);
  xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
      x_connection(), xcb_translate_coordinates(x_connection(), id, root_window(), 0, 0), nullptr);
  QRect r;
  if (g && t) r = QRect(t->dst_x, t->dst_y, g->width, g->height);
  std::free(g);
  std::free(t);
  return r;
}
#endif

std::string active_window_name() {
  const QWidget* w = QApplication::activeWindow();
  return w ? w->objectName().toStdString() : "no window";
}

std::string text_of(const QRect& r) {
  std::ostringstream s;
  s << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  return s.str();
}

// Framed by the window manager (its frame stands around the client area),
// and Qt knows where the window is.
bool framed(QWidget* w) {
#ifdef QOR_QT_XCB
  return w && w->isVisible() && w->frameGeometry() != w->geometry() && x_client_rect(w) == w->geometry();
#else
  (void)w;
  return false;
#endif
}

class UnderWindowManager : public WindowTest {
 protected:
  void SetUp() override {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string(platform) != "xcb" || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
#ifdef QOR_QT_XCB
    // The window manager may still be starting.
    QElapsedTimer waited;
    waited.start();
    while (x_connection() && !window_manager_runs() && waited.elapsed() < 10000) QThread::msleep(50);
    if (!x_connection() || !window_manager_runs()) GTEST_SKIP() << "needs a window manager";
#else
    GTEST_SKIP() << "built without the X library";
#endif
    WindowTest::SetUp();
  }
};

#ifdef QOR_QT_XCB
TEST_F(UnderWindowManager, ReopensWhereThePersonLeftItThroughTheWindowManager) {
  person.time_out_ms = 60000;
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.wait_for_display("Matrix (7x6");
  auto target = std::make_shared<QRect>();
  auto seen = std::make_shared<std::string>();
  // Settings > Choose tools opens over the middle of the main window.
  person.choose_menu(880);
  person.then("see the tools framed", [] { return framed(shown_window("ToolEditdb")); }, [target] {
    QWidget* d = shown_window("ToolEditdb");
    QWidget* main = qt_frame(main_window);
    const QPoint off = d->frameGeometry().center() - main->frameGeometry().center();
    EXPECT_LE(std::abs(off.x()), 3) << "tools at " << text_of(d->frameGeometry()) << " over "
                                    << text_of(main->frameGeometry());
    EXPECT_LE(std::abs(off.y()), 3) << "tools at " << text_of(d->frameGeometry()) << " over "
                                    << text_of(main->frameGeometry());
  });
  person.click_in_dialog("ToolEditdb", id_cancel);
  person.then("see the tools closed unmoved", [] { return shown_window("ToolEditdb") == nullptr; }, [] {});
  // Left where they opened, the tools keep no place of the person's: the
  // characters' list opens over its own owner, at its own size.
  person.choose_menu(654);
  person.click_in_dialog("CcodeDB", 118);
  person.then("see the characters framed", [] { return framed(shown_window("Selectdb")); }, [] {
    QWidget* d = shown_window("Selectdb");
    QWidget* owner = shown_window("CcodeDB");
    ASSERT_NE(owner, nullptr);
    const QPoint off = d->frameGeometry().center() - owner->frameGeometry().center();
    EXPECT_LE(std::abs(off.x()) + std::abs(off.y()), 6)
        << "characters at " << text_of(d->frameGeometry()) << " over " << text_of(owner->frameGeometry());
    // OK has the focus, as the list gave it while it was not yet shown:
    // Enter and Esc finish it.
    EXPECT_EQ(QApplication::focusWidget(), d->findChild<QWidget*>(QString("item_%1").arg(id_ok)));
  });
  person.click_in_dialog("Selectdb", id_cancel);
  person.then("see the characters closed unmoved", [] { return shown_window("Selectdb") == nullptr; }, [] {});
  person.click_in_dialog("CcodeDB", id_cancel);
  person.then("see the settings closed first", [] { return shown_window("CcodeDB") == nullptr; }, [] {});
  person.choose_menu(880);
  person.then("see the tools framed again", [] { return framed(shown_window("ToolEditdb")); }, [target] {
    QWidget* d = shown_window("ToolEditdb");
    // Dragged up and left, and made larger.
    *target = QRect(d->geometry().topLeft() - QPoint(90, 70), d->size() + QSize(80, 60));
    move_by_window_manager(d, *target);
  });
  person.then("see the tools moved", [target] {
    QWidget* d = shown_window("ToolEditdb");
    return d && x_client_rect(d) == *target && d->geometry() == *target;
  }, [] {});
  person.click_in_dialog("ToolEditdb", id_cancel);
  person.then("see the tools closed", [] { return shown_window("ToolEditdb") == nullptr; }, [] {});
  // Each two-list dialog reopens where the tools were left.
  auto check_reopened = [this, target, seen](const std::string& name) {
    person.then("see " + name + " framed", [name] { return framed(shown_window(name)); }, [name, target, seen] {
      QWidget* d = shown_window(name);
      *seen += name + " ";
      EXPECT_EQ(text_of(x_client_rect(d)), text_of(*target)) << name << " reopened elsewhere";
    });
  };
  person.choose_menu(880);
  check_reopened("ToolEditdb");
  person.click_in_dialog("ToolEditdb", id_cancel);
  person.then("see the tools closed again", [] { return shown_window("ToolEditdb") == nullptr; }, [] {});
  // Data > Character settings, its list of characters.
  person.choose_menu(654);
  person.click_in_dialog("CcodeDB", 118);
  check_reopened("Selectdb");
  person.click_in_dialog("Selectdb", id_cancel);
  person.then("see the characters closed", [] { return shown_window("Selectdb") == nullptr; }, [] {});
  person.click_in_dialog("CcodeDB", id_cancel);
  person.then("see the settings closed", [] { return shown_window("CcodeDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*seen, "ToolEditdb Selectdb ");
}

// The landmark map opens its viewer while the map's progress window shows:
// the viewer, opened last, has the keyboard, and the person's Enter closes
// it (the progress window, placed after it, took the keys from it).
TEST_F(UnderWindowManager, TheLandmarkViewerHasTheKeyboardOverItsProgressWindow) {
  person.time_out_ms = 60000;
  person.type_command("p " + qt_test_data("landmarks.qor"));
  auto since = std::make_shared<QElapsedTimer>();
  person.then("see the viewer and the progress framed and the viewer active",
              [] {
                QWidget* viewer = shown_window("BoxTreeDB");
                return framed(viewer) && framed(shown_window("ProgressDB")) && viewer->isActiveWindow();
              },
              [since] { since->start(); });
  // Still so a moment later: not taken by a window shown after it.
  person.then("wait a moment", [since] { return since->elapsed() > 300; }, [] {
    QWidget* viewer = shown_window("BoxTreeDB");
    ASSERT_TRUE(viewer && viewer->isActiveWindow()) << "the keyboard went to " << active_window_name();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no widget of the viewer has the keyboard";
    QTest::keyClick(focus, Qt::Key_Return);
  });
  person.then("see the viewer closed", [] { return shown_window("BoxTreeDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}
#endif

}  // namespace
