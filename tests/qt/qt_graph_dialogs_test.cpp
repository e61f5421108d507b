// The plot window of `var +` on a desktop: it opens over the main window
// with OK and Save, draws the points round and in their colour, keeps the
// size it was dragged to for the next plot, Enter finishes it as OK and Esc
// as cancel, and Save writes the plot as an SVG file named in the file
// dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "person.h"
#include "platform/qt/qt_backend.h"
#include "win/graph_windows.h"

namespace {

class QtGraphDialogs : public WindowTest {};

QWidget* item(QWidget* dialog, int id) { return dialog->findChild<QWidget*>(QString("item_%1").arg(id)); }

int red_pixels(const QImage& picture) {
  int count = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 80 && c.blue() < 80) ++count;
    }
  return count;
}

constexpr const char* arrays =
    "macro=; var = 0, 6 x 10, 6 y; setarray 6 x 1 2 3 4 5 6; setarray 6 y 2 4 3 8 10 13;";

// The plot shows; it is painted (its points red), then dragged larger and
// closed with Enter; the next one opens at that size and Esc closes it.
TEST_F(QtGraphDialogs, PlotWindowKeepsItsSizeAndClosesWithEnterAndEsc) {
  auto sizes = std::make_shared<std::vector<QSize>>();
  person.type_command(arrays);
  person.wait_for_display("Macro language is ON");
  person.type_command("var + 20 8 x y 6 (255 0 0);");
  person.then("see the plot painted",
              [] {
                QWidget* w = shown_window("FreqGraphDB");
                return w && QGuiApplication::focusWindow() && invalidated_count(qt_handle_of(w)) == 0 &&
                       queued_message_count() == 0;
              },
              [] {
                QWidget* w = shown_window("FreqGraphDB");
                keep_screenshot(w, "FreqGraphDB-plot");
                ASSERT_NE(item(w, id_ok), nullptr);
                EXPECT_TRUE(item(w, id_ok)->isVisible());
                auto* save = qobject_cast<QPushButton*>(item(w, id_save_plot));
                ASSERT_NE(save, nullptr);
                EXPECT_TRUE(save->isVisible());
                EXPECT_EQ(save->text(), "Save");
                EXPECT_FALSE(item(w, id_cancel) && item(w, id_cancel)->isVisible());
                QWidget* canvas = qt_canvas(qt_handle_of(w));
                // Six points of pen 6, round: each more than a line's worth.
                EXPECT_GT(red_pixels(canvas->grab().toImage()), 6 * 12);
                w->resize(560, 420);
              });
  person.then("press Enter",
              [] {
                QWidget* w = shown_window("FreqGraphDB");
                return w && w->width() == 560 && queued_message_count() == 0;
              },
              [sizes] {
                QWidget* w = shown_window("FreqGraphDB");
                sizes->push_back(qt_canvas(qt_handle_of(w))->size());
                QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
              });
  person.wait_for_display("Y=");
  person.then("see it closed", [] { return shown_window("FreqGraphDB") == nullptr; }, [] {});
  person.type_command("var + 20 8 x y 6 (255 0 0);");
  person.then("see the plot again",
              [] { return shown_window("FreqGraphDB") && QGuiApplication::focusWindow() && queued_message_count() == 0; },
              [sizes] {
                QWidget* w = shown_window("FreqGraphDB");
                sizes->push_back(qt_canvas(qt_handle_of(w))->size());
                QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
              });
  person.then("see it closed by Esc", [] { return shown_window("FreqGraphDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  ASSERT_EQ(sizes->size(), 2u);
  EXPECT_EQ((*sizes)[1], (*sizes)[0]);
}

// Save names an SVG file in the file dialog and writes the plot to it.
TEST_F(QtGraphDialogs, SaveWritesThePlotAsSvg) {
  const std::string out = (dir / "plot.svg").string();
  person.type_command(arrays);
  person.wait_for_display("Macro language is ON");
  person.type_command("var + 20 8 x y 6 (255 0 0);");
  person.then("click Save", [] { return shown_window("FreqGraphDB") && queued_message_count() == 0; }, [] {
    QTest::mouseClick(item(shown_window("FreqGraphDB"), id_save_plot), Qt::LeftButton);
  });
  person.then("see the file dialog",
              [] { return qobject_cast<QFileDialog*>(shown_window("qor_file_dialog")) != nullptr; },
              [] {
                auto* d = qobject_cast<QFileDialog*>(shown_window("qor_file_dialog"));
                EXPECT_EQ(d->windowTitle(), "Save graph to metafile...");
                EXPECT_TRUE(d->nameFilters().join(";").contains("SVG files (*.svg)"));
              });
  person.name_in_file_dialog(out);
  person.then("press OK", [out] { return std::filesystem::exists(out) && shown_window("FreqGraphDB"); },
              [] { QTest::mouseClick(item(shown_window("FreqGraphDB"), id_ok), Qt::LeftButton); });
  person.wait_for_display("Y=");
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  std::ifstream file(out);
  const std::string svg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(svg.find("Correlation between 0 and 10"), std::string::npos) << svg;
  EXPECT_NE(svg.find("stroke=\"#ff0000\" stroke-width=\"6\" stroke-linecap=\"round\""), std::string::npos) << svg;
}

}  // namespace
