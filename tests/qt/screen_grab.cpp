// Grabs the screen of the X display until the picture shows a drawn tree (or
// the time runs out), saves it as a PNG and says what it found. Exit status
// 0 when the picture holds the window and the tree's lines.
//
//   qor_screen_grab OUT.png [SECONDS] [beside]
//
// With "beside", the topmost of the program's two large windows (a window it
// opened over the main one, as the maximised tree preview) is first put
// beside the other, as a person would arrange them on a desktop; the picture
// is taken once that is done.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#ifdef QOR_GRAB_XCB
#include <xcb/xcb.h>
#endif

namespace {

bool dark(QRgb p) { return qRed(p) < 90 && qGreen(p) < 90 && qBlue(p) < 90; }

struct Findings {
  int colours = 0;
  // The tree's branches: horizontal dark runs of 20 pixels or more, and
  // vertical ones of 15 or more (longer than any letter's stroke).
  int long_rows = 0;
  int long_columns = 0;
  bool window = false;   // a large non-white area (the window's frame, menu bar and panes)
};

Findings look_at(const QImage& image) {
  Findings f;
  std::set<QRgb> colours;
  long long non_white = 0;
  for (int y = 0; y < image.height(); ++y) {
    int run = 0;
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (colours.size() < 64) colours.insert(p & 0xffffff);
      if ((p & 0xffffff) != 0xffffff) ++non_white;
      run = dark(p) ? run + 1 : 0;
      if (run == 20) ++f.long_rows;
    }
  }
  for (int x = 0; x < image.width(); ++x) {
    int run = 0;
    for (int y = 0; y < image.height(); ++y) {
      run = dark(image.pixel(x, y)) ? run + 1 : 0;
      if (run == 15) ++f.long_columns;
    }
  }
  f.colours = static_cast<int>(colours.size());
  f.window = non_white > static_cast<long long>(image.width()) * 20;
  return f;
}

#ifdef QOR_GRAB_XCB
// The root's children come bottom to top: the last two large viewable ones
// are the main window and the window over it.
bool place_beside() {
  static xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (!connection || xcb_connection_has_error(connection)) return false;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
  if (!tree) return false;
  std::vector<std::pair<xcb_window_t, QRect>> large, small;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect;
    std::free(a);
    if (!viewable) continue;
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr);
    if (g && g->width >= 300 && g->height >= 300) large.push_back({children[i], QRect(g->x, g->y, g->width, g->height)});
    else if (g) small.push_back({children[i], QRect(g->x, g->y, g->width, g->height)});
    std::free(g);
  }
  std::free(tree);
  if (large.size() < 2) return false;
  auto atom = [&](const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
  };
  // Under a window manager the large windows are its frames: the program's
  // window inside each is asked, as a pager asks, to leave its maximised
  // state and to take its place; without one the window itself is moved.
  auto place = [&](xcb_window_t frame, const uint32_t (&rect)[4]) {
    xcb_configure_window(connection, frame,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         rect);
    xcb_window_t client = frame;
    if (xcb_query_tree_reply_t* inner = xcb_query_tree_reply(connection, xcb_query_tree(connection, frame), nullptr)) {
      if (xcb_query_tree_children_length(inner) > 0) client = xcb_query_tree_children(inner)[0];
      std::free(inner);
    }
    auto send = [&](xcb_atom_t type, std::initializer_list<uint32_t> data) {
      xcb_client_message_event_t event = {};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = client;
      event.type = type;
      int i = 0;
      for (uint32_t d : data) event.data.data32[i++] = d;
      xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&event));
    };
    send(atom("_NET_WM_STATE"), {0, atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 1});
    xcb_flush(connection);
    QThread::msleep(300);
    // x, y, width and height given, static gravity, from a pager.
    send(atom("_NET_MOVERESIZE_WINDOW"),
         {(1u << 8) | (1u << 9) | (1u << 10) | (1u << 11) | (2u << 12) | 10u, rect[0], rect[1], rect[2], rect[3]});
  };
  QRect under = large[large.size() - 2].second;
  // A main window maximised by the window manager gives up the right part.
  if (under.width() > screen->width_in_pixels * 2 / 3) {
    const uint32_t left[] = {0, 0, static_cast<uint32_t>(screen->width_in_pixels * 11 / 20),
                             static_cast<uint32_t>(screen->height_in_pixels - 140)};
    place(large[large.size() - 2].first, left);
    under = QRect(0, 0, static_cast<int>(left[2]), static_cast<int>(left[3]));
  }
  const int x = under.x() + under.width() + 10;
  if (x + 300 > screen->width_in_pixels) return false;
  const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(under.y()),
                             static_cast<uint32_t>(screen->width_in_pixels - x), static_cast<uint32_t>(under.height())};
  place(large.back().first, values);
  // Small windows (a progress window) sit over the main window, centred, as
  // the program opens them.
  for (const auto& [window, rect] : small) {
    const uint32_t place[] = {static_cast<uint32_t>(std::max(0, under.center().x() - rect.width() / 2)),
                              static_cast<uint32_t>(std::max(0, under.center().y() - rect.height() / 2))};
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
  }
  xcb_flush(connection);
  return true;
}
#else
// Without the X library the windows stay as the program put them.
bool place_beside() { return true; }
#endif

bool good(const Findings& f) { return f.colours >= 3 && f.window && f.long_rows >= 4 && f.long_columns >= 3; }

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 120;
  const bool beside = argc > 3 && std::strcmp(argv[3], "beside") == 0;
  QElapsedTimer timer;
  timer.start();
  QImage image;
  Findings f;
  bool placed = !beside;
  // The window program draws when it gets to it: look until it has.
  while (timer.elapsed() < seconds * 1000LL) {
    if (!placed && place_beside()) {
      placed = true;
      // Time for the window to take its new size and draw again.
      QThread::msleep(1500);
    }
    image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    f = look_at(image);
    if (placed && good(f)) break;
    QThread::msleep(250);
  }
  image.save(argv[1]);
  std::printf("colours %i, horizontal lines %i, vertical lines %i, window %s\n", f.colours, f.long_rows,
              f.long_columns, f.window ? "yes" : "no");
  if (!placed) std::printf("the window over the main one was not put beside it\n");
  return placed && good(f) ? 0 : 1;
}
