// The list of a branch's changes opened at the node clicked, the display
// after a search of the view command that found nothing, and the map
// tool's colours.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "data/dataset.h"
#include "interp/display_buffer.h"
#include "interp/run_state.h"
#include "interp/tree_vectors.h"
#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "person.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/tree_viewer.h"
#include "win/window_shell.h"

namespace fs = std::filesystem;

namespace {

class QtMessageBoxAndViewer : public WindowTest {};

// "view :TEXT" for a text the display does not hold says the view goes to
// the beginning of the buffer, and it does: the error's lines do not
// scroll it to the end.
TEST_F(QtMessageBoxAndViewer, AViewSearchThatFindsNothingLeavesTheViewAtTheBeginning) {
  fs::copy_file(qt_test_data("random_200.qor"), dir / "random_200.qor");
  person.type_command("p random_200.qor; tplot");
  person.then("see the tree printed, taller than the window",
              [] { return display_has("Tree 0:") && !search_running && queued_message_count() == 0; },
              [] { EXPECT_GT(display_top_line(), 0) << "the display should have scrolled to its end"; });
  person.type_command("view :nosuchtaxon");
  auto seen = std::make_shared<std::string>();
  person.then("see the error and close it", [] { return shown_box() != nullptr; }, [seen] {
    *seen = shown_box()->text().toStdString();
    decline(shown_box());
  });
  person.then("see the view", [] { return !shown_box() && queued_message_count() == 0; }, [seen] {
    EXPECT_NE(seen->find("Will position view at beggining of buffer"), std::string::npos) << *seen;
    EXPECT_EQ(display_top_line(), 0);
  });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// A right click on a branch of the locked tree lists its changes in a
// window at the node clicked, wholly on the screen: a terminal near the top
// and the lowest one, whose list would reach below the window's bottom.
TEST_F(QtMessageBoxAndViewer, TheListOfABranchsChangesOpensAtTheNodeOnTheScreen) {
  fs::copy_file(qt_test_data("random_200.qor"), dir / "random_200.qor");
  person.type_command("p random_200.qor");
  person.then("see the tree read", [] { return ntrees > 0 && queued_message_count() == 0; }, [] {});
  person.choose_menu(612);
  person.then("see the tree drawn", [] { return tree_view_mode && node_point(0).x() >= 0; },
              [] { qt_canvas(main_window)->repaint(); });
  auto terminals = std::make_shared<std::vector<int>>();
  for (int pick = 0; pick < 2; ++pick) {
    person.then("right-click a terminal", [] { return queued_message_count() == 0 && !shown_window("GRAPOLISTDB"); },
                [terminals, pick] {
                  if (terminals->empty()) *terminals = terminal_order();
                  const int t = pick == 0 ? (*terminals)[1] : terminals->back();
                  QTest::mouseClick(qt_canvas(main_window), Qt::RightButton, {}, node_point(t));
                });
    person.then("see the list", [] { return shown_window("GRAPOLISTDB") != nullptr; }, [terminals, pick] {
      const int t = pick == 0 ? (*terminals)[1] : terminals->back();
      QWidget* list = shown_window("GRAPOLISTDB");
      QWidget* canvas = qt_canvas(main_window);
      const QPoint node = canvas->mapToGlobal(QPoint(node_x[static_cast<size_t>(t)] - shift_amount - 4,
                                                     node_y[static_cast<size_t>(t)] - 4));
      const QRect outer = list->frameGeometry();
      const QRect room = list->screen()->availableGeometry();
      EXPECT_TRUE(room.contains(outer)) << "pick " << pick;
      // At the node, or moved in only as far as the screen's edge asks.
      const int left = std::min(node.x(), room.right() - outer.width() + 1);
      const int top = std::min(node.y(), room.bottom() - outer.height() + 1);
      EXPECT_LE(std::abs(outer.left() - left), 1) << "pick " << pick << " node at " << node.x();
      EXPECT_LE(std::abs(outer.top() - top), 1) << "pick " << pick << " node at " << node.y();
      // The next click closes it.
      QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(canvas->width() - 5, canvas->height() / 2));
    });
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// The pixels of a picture in a colour (not black, white or a grey).
int coloured_pixels(const QImage& picture) {
  int count = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60) ++count;
    }
  return count;
}

// The map tool shows the states mapped on the tree in the preview, drawn
// in their colours; the colour setting is as it was after.
TEST_F(QtMessageBoxAndViewer, TheMapToolDrawsTheStatesInColourInThePreview) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor; mult");
  person.then("see the trees found and press the map tool",
              [] { return ntrees > 0 && !search_running && queued_message_count() == 0; }, [] {
                EXPECT_EQ(colour_mode, 1);
                post_message(main_window, msg_command, 860, 0);
              });
  person.then("see the map in the preview",
              [] {
                QWidget* w = shown_window("BoxTreeDB");
                return w && invalidated_count(qt_handle_of(w)) == 0;
              },
              [] {
                QWidget* canvas = qt_canvas(qt_handle_of(shown_window("BoxTreeDB")));
                EXPECT_EQ(colour_mode, 2);
                EXPECT_GT(coloured_pixels(canvas->grab().toImage()), 0) << "the map is drawn in black only";
              });
  person.then("close the previews", [] {
    QWidget* w = shown_window("BoxTreeDB");
    if (w) QTest::keyClick(qt_canvas(qt_handle_of(w)), Qt::Key_Escape);
    return w == nullptr && !search_running && queued_message_count() == 0;
  }, [] { EXPECT_EQ(colour_mode, 1); });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

}  // namespace
