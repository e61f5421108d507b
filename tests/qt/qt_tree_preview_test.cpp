// The tree preview (tplot's graphic tree output, or the menu's "Preview
// trees") on real widgets (offscreen), as a person meets it: the window is
// named by the tree it shows, a tree taller than the window scrolls with a
// scroll bar and the mouse wheel, and a consensus is shown there too.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/housekeeping.h"
#include "interp/run_state.h"
#include "interp/tree_report_settings.h"
#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "person.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace fs = std::filesystem;

namespace {

class QtTreePreview : public WindowTest {
 protected:
  void type(const std::string& what, const std::string& text) {
    person.then(what, [] { return command_window && qt_control(command_window, command_edit_id) && !search_running; },
                [text] {
                  QWidget* edit = qt_control(command_window, command_edit_id);
                  edit->setFocus();
                  QTest::keyClicks(edit, QString::fromStdString(text));
                  QTest::keyClick(edit, Qt::Key_Return);
                });
  }
  // Esc on the preview until none is left.
  void close_previews() {
    person.then("see the previews closed", [] {
      QWidget* w = shown_window("BoxTreeDB");
      if (w) QTest::keyClick(qt_canvas(qt_handle_of(w)), Qt::Key_Escape);
      return w == nullptr && !search_running;
    }, [] {});
  }
};

QWidget* preview_canvas() {
  QWidget* w = shown_window("BoxTreeDB");
  return w ? qt_canvas(qt_handle_of(w)) : nullptr;
}

QScrollBar* preview_bar() {
  QWidget* canvas = preview_canvas();
  return canvas ? canvas->findChild<QScrollBar*>("qor_vertical_scroll") : nullptr;
}

// The y of the first and the last terminal, top to bottom.
int top_terminal_y() {
  int y = 1 << 30;
  for (int t = 0; t < ntax; ++t) y = std::min(y, node_y[static_cast<size_t>(t)]);
  return y;
}
int bottom_terminal_y() {
  int y = -(1 << 30);
  for (int t = 0; t < ntax; ++t) y = std::max(y, node_y[static_cast<size_t>(t)]);
  return y;
}

void wheel_on(QWidget* canvas, int delta) {
  const QPoint at(canvas->width() / 2, canvas->height() / 2);
  QWheelEvent event(QPointF(at), QPointF(canvas->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(canvas, &event);
}

// A tree of 200 taxa is far taller than the window: the preview is named by
// the tree it shows, has a vertical scroll bar, the wheel moves the tree
// up and back to its top (not beyond), and the bar's thumb taken to the end
// brings the last terminal into view.
TEST_F(QtTreePreview, ATallTreeScrollsWithTheBarAndTheWheelInAWindowNamedByTheTree) {
  fs::copy_file(qt_test_data("random_200.qor"), dir / "random_200.qor");
  type("type the commands", "p random_200.qor; tplot [; tplot 0");
  auto top_at_open = std::make_shared<int>();
  person.then("see the preview", [] { return preview_canvas() && invalidated_count(qt_handle_of(shown_window("BoxTreeDB"))) == 0; },
              [top_at_open] {
                QWidget* frame = shown_window("BoxTreeDB");
                EXPECT_EQ(frame->windowTitle().toStdString(), "Tree preview - Tree 0");
                QScrollBar* bar = preview_bar();
                ASSERT_TRUE(bar && bar->isVisible()) << "no vertical scroll bar on a tree of 200 taxa";
                EXPECT_EQ(bar->value(), 0);
                *top_at_open = top_terminal_y();
                wheel_on(preview_canvas(), -120);
              });
  person.then("see the tree moved up by the wheel",
              [top_at_open] { return queued_message_count() == 0 && top_terminal_y() < *top_at_open; },
              [top_at_open] {
                EXPECT_GT(preview_bar()->value(), 0);
                for (int i = 0; i < 5; ++i) wheel_on(preview_canvas(), 120);
              });
  person.then("see it back at its top", [top_at_open] { return queued_message_count() == 0 && top_terminal_y() == *top_at_open; },
              [] {
                QScrollBar* bar = preview_bar();
                bar->triggerAction(QAbstractSlider::SliderToMaximum);
              });
  person.then("see the last terminal in view", [] {
    QWidget* canvas = preview_canvas();
    return queued_message_count() == 0 && canvas && bottom_terminal_y() < canvas->height() && bottom_terminal_y() > 0;
  }, [] {
    keep_screenshot(shown_window("BoxTreeDB"), "preview-200-scrolled");
  });
  close_previews();
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// Previews turned on from the menu ("Preview trees") are tplot's graphic
// tree output: a consensus from Trees > Consensus is shown in the preview,
// named as the consensus, and so is one typed as nelsen.
TEST_F(QtTreePreview, PreviewsTurnedOnInTheMenuShowTheConsensus) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  type("type the search", "p eight_steps.qor; mult");
  person.then("see the trees found", [] { return ntrees > 0 && !search_running; }, [] {});
  person.choose_menu(711);
  person.then("see previews on", [] { return preview_trees == 1; }, [] { EXPECT_EQ(graphic_tree_window, 1); });
  person.choose_menu(281);
  person.click_in_dialog("ConsensusDB", id_ok);
  auto named_consensus = [](const std::string& what) {
    return [what] {
      QWidget* frame = shown_window("BoxTreeDB");
      ASSERT_TRUE(frame);
      const std::string title = frame->windowTitle().toStdString();
      EXPECT_NE(title.find("Tree preview - Strict consensus"), std::string::npos) << what << ": " << title;
      QTest::keyClick(qt_canvas(qt_handle_of(frame)), Qt::Key_Escape);
    };
  };
  person.then("see the consensus of the menu in the preview", [] { return preview_canvas() != nullptr; },
              named_consensus("the menu's"));
  close_previews();
  type("type nelsen", "nelsen");
  person.then("see the typed consensus in the preview", [] { return preview_canvas() != nullptr; },
              named_consensus("nelsen's"));
  close_previews();
  person.choose_menu(711);
  person.then("see previews off", [] { return graphic_tree_window == 0; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// Ctrl+S in the preview saves the tree as an SVG file of tagged trees under
// the name typed, and goes on to the next tree (the export was refused
// before: it took the shortened options it is given for unknown ones).
TEST_F(QtTreePreview, CtrlSSavesThePreviewedTreeAsSvg) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  type("type the commands", "p eight_steps.qor; tread (A (B (C (D (E F)))))*(A (C (B (D (E F))))); tplot [; tplot");
  person.then("see the first tree's preview and press Ctrl+S",
              [] { return preview_canvas() && shown_window("BoxTreeDB")->windowTitle() == "Tree preview - Tree 0"; },
              [] { QTest::keyClick(preview_canvas(), Qt::Key_S, Qt::ControlModifier); });
  person.then("type the name",
              [] {
                auto* d = qobject_cast<QFileDialog*>(shown_window("qor_file_dialog"));
                return d && d->findChild<QLineEdit*>("fileNameEdit");
              },
              [] {
                auto* d = qobject_cast<QFileDialog*>(shown_window("qor_file_dialog"));
                EXPECT_EQ(d->windowTitle().toStdString(), "Open SVG File");
                QLineEdit* edit = d->findChild<QLineEdit*>("fileNameEdit");
                edit->setFocus();
                QTest::keyClicks(edit, "tagged");
                auto* box = d->findChild<QDialogButtonBox*>();
                for (QAbstractButton* b : box->buttons())
                  if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) QTimer::singleShot(0, b, &QAbstractButton::click);
              });
  person.then("see the next tree's preview", [] {
    QWidget* w = shown_window("BoxTreeDB");
    return shown_window("qor_file_dialog") == nullptr && w && w->windowTitle() == "Tree preview - Tree 1";
  }, [] {});
  close_previews();
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  std::ifstream in(dir / "tagged.svg", std::ios::binary);
  const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(svg.empty()) << "tagged.svg was not written";
  for (const char* name : {">A</text>", ">F</text>"}) EXPECT_NE(svg.find(name), std::string::npos) << name << "\n" << svg;
  EXPECT_EQ(svg.substr(svg.size() - 12), "</g>\n</svg>\n");
}

// F fits the tree to the window the preview fills (not to the size it was
// made with before the desktop maximised it): every terminal lies inside
// the window, the last one in its lowest fifth, every name ends inside it
// too, and no scroll bar shows.
TEST_F(QtTreePreview, FTheFittedTreeFillsTheWholeWindowAndShowsWhole) {
  fs::copy_file(qt_test_data("random_200.qor"), dir / "random_200.qor");
  type("type the commands", "p random_200.qor; tplot [; tplot 0");
  person.then("see the preview and press F", [] { return preview_canvas() != nullptr; },
              [] { QTest::keyClick(preview_canvas(), Qt::Key_F); });
  // The scroll bars follow the fitted size once its layout has run: the
  // step waits for them to go (it times out, and fails, if they stay).
  auto bar_shown = [] {
    for (const char* name : {"qor_vertical_scroll", "qor_horizontal_scroll"}) {
      QScrollBar* bar = preview_canvas()->findChild<QScrollBar*>(name);
      if (bar && bar->isVisible()) return true;
    }
    return false;
  };
  person.then("see the tree fitted", [bar_shown] {
    return fit_to_height == 1 && queued_message_count() == 0 &&
           invalidated_count(qt_handle_of(shown_window("BoxTreeDB"))) == 0 && !bar_shown();
  }, [] {
    QWidget* canvas = preview_canvas();
    const int height = canvas->height(), width = canvas->width();
    EXPECT_GE(top_terminal_y(), 0);
    EXPECT_LT(bottom_terminal_y() + line_height / 2, height);
    EXPECT_GT(bottom_terminal_y(), height * 4 / 5) << "fitted to " << bottom_terminal_y() << " of " << height;
    const DeviceContext& dc = window_dc(qt_handle_of(shown_window("BoxTreeDB")));
    int right = 0;
    for (int t = 0; t < ntax; ++t)
      right = std::max(right, node_x[static_cast<size_t>(t)] + 10 +
                                  static_cast<int>(std::strlen(taxon_print_name(t))) * dc.char_width());
    EXPECT_LE(right, width);
    for (const char* name : {"qor_vertical_scroll", "qor_horizontal_scroll"}) {
      QScrollBar* bar = canvas->findChild<QScrollBar*>(name);
      EXPECT_FALSE(bar && bar->isVisible()) << name;
    }
    keep_screenshot(shown_window("BoxTreeDB"), "preview-200-fitted-whole");
    QTest::keyClick(canvas, Qt::Key_F);
  });
  person.then("see the fit off", [] { return fit_to_height == 0; }, [] {});
  close_previews();
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// Trees > Tags > Edit tags opens the tag editor on the tag tree, and the
// editor shows the tags it edits (they were laid out but not written).
TEST_F(QtTreePreview, TheTagEditorShowsTheTags) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  type("type the tags", "p eight_steps.qor; tread ((A B) C (D E F)); ttag -; ttag *0; ttag +7 hello; ttag +8 (255,0,0)/red");
  person.then("see the tags stored", [] { return ntrees > 0 && !search_running && display_has("Copied legends"); }, [] {});
  person.choose_menu(962);
  person.then("see the tag editor", [] {
    QWidget* w = shown_window("BoxTreeDB");
    return w && invalidated_count(qt_handle_of(w)) == 0;
  }, [] {
    QWidget* frame = shown_window("BoxTreeDB");
    EXPECT_NE(frame->windowTitle().toStdString().find("Edit Tree-Tags"), std::string::npos);
    std::set<std::string> texts;
    for (const DrawOp& op : window_dc(qt_handle_of(frame)).ops())
      if (op.kind == DrawOp::text) texts.insert(op.str);
    EXPECT_TRUE(texts.count("hello")) << "the tag of node 7 is not shown";
    EXPECT_TRUE(texts.count("red")) << "the legend of node 8 is not shown";
    keep_screenshot(frame, "tag-editor");
    QTest::keyClick(qt_canvas(qt_handle_of(frame)), Qt::Key_Return);
  });
  person.then("see the editor closed", [] { return shown_window("BoxTreeDB") == nullptr && !search_running; },
              [] { EXPECT_TRUE(display_has("No tree-tags were changed")); });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

}  // namespace
