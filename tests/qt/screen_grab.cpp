// Grabs the screen of the X display until the picture shows a drawn tree (or
// the time runs out), saves it as a PNG and says what it found. Exit status
// 0 when the picture holds the window and the tree's lines.
//
//   qor_screen_grab OUT.png [SECONDS]
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <set>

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

bool good(const Findings& f) { return f.colours >= 3 && f.window && f.long_rows >= 4 && f.long_columns >= 3; }

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 120;
  QElapsedTimer timer;
  timer.start();
  QImage image;
  Findings f;
  // The window program draws when it gets to it: look until it has.
  while (timer.elapsed() < seconds * 1000LL) {
    image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    f = look_at(image);
    if (good(f)) break;
    QThread::msleep(250);
  }
  image.save(argv[1]);
  std::printf("colours %i, horizontal lines %i, vertical lines %i, window %s\n", f.colours, f.long_rows,
              f.long_columns, f.window ? "yes" : "no");
  return good(f) ? 0 : 1;
}
