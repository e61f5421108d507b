// The tree viewer of the main window on real widgets (offscreen), as a
// person uses it: it opens fitted to the window, scrolls a tree taller than
// the window with its scroll bars, zooms with Ctrl and the wheel or the
// plus and minus keys, draws the root's stub inside the window and saves
// its picture as SVG or PDF.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "interp/command_loop.h"
#include "interp/housekeeping.h"
#include "interp/tree_vectors.h"
#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "person.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"
#include "win/tree_viewer.h"
#include "win/window_shell.h"

namespace fs = std::filesystem;

namespace {

class QtViewer : public WindowTest {
 protected:
  // Reads the data file (copied to the test's folder) and opens the viewer
  // on its tree.
  void open_viewer_on(const std::string& data, int taxa) {
    fs::copy_file(qt_test_data(data), dir / data);
    person.then("type p " + data, [] { return command_window && qt_control(command_window, command_edit_id); },
                [data] {
                  QWidget* edit = qt_control(command_window, command_edit_id);
                  edit->setFocus();
                  QTest::keyClicks(edit, QString::fromStdString("p " + data));
                  QTest::keyClick(edit, Qt::Key_Return);
                });
    person.then("see the tree read", [] { return ntrees > 0; }, [] {});
    person.choose_menu(612);
    person.then("see the tree drawn", [taxa] { return tree_view_mode && ntax == taxa && node_point(0).x() >= 0; },
                [] { qt_canvas(main_window)->repaint(); });
  }
};

QScrollBar* scroll_bar(bool vertical) {
  return qt_canvas(main_window)->findChild<QScrollBar*>(vertical ? "qor_vertical_scroll" : "qor_horizontal_scroll");
}
bool bar_shown(bool vertical) {
  QScrollBar* bar = scroll_bar(vertical);
  return bar && bar->isVisible();
}

// The bottom of the part of the window the tree may use (the status bar
// covers the rest).
int visible_bottom() {
  QWidget* canvas = qt_canvas(main_window);
  return canvas->height() - client_rect(status_bar).height();
}

// The right end of a terminal's name as drawn.
int name_end(int t) {
  return node_x[static_cast<size_t>(t)] + 10 + static_cast<int>(std::strlen(taxon_print_name(t))) * char_width;
}

// The terminals whose names show whole in the window.
std::set<int> terminals_in_view() {
  std::set<int> seen;
  const int bottom = visible_bottom();
  for (int t = 0; t < ntax; ++t) {
    const int y = node_y[static_cast<size_t>(t)];
    if (y - line_height / 2 >= 0 && y + line_height / 2 <= bottom) seen.insert(t);
  }
  return seen;
}

// A tree of 500 taxa cannot fit at a readable size: the viewer opens with a
// line a taxon, every name within the width, and a vertical scroll bar
// whose thumb, dragged from top to bottom, brings every taxon into view.
TEST_F(QtViewer, ATreeTallerThanTheWindowScrollsToEveryTaxon) {
  open_viewer_on("random_500.qor", 500);
  auto seen = std::make_shared<std::set<int>>();
  person.then("see the fitted tree and its scroll bar", [] { return bar_shown(true); }, [seen] {
    const std::vector<int> order = terminal_order();
    for (size_t i = 1; i < order.size(); ++i)
      ASSERT_GE(node_y[static_cast<size_t>(order[i])] - node_y[static_cast<size_t>(order[i - 1])], line_height);
    const int right = scroll_bar(true)->x();
    for (int t = 0; t < ntax; ++t) ASSERT_LE(name_end(t), right) << taxon_print_name(t);
    EXPECT_FALSE(bar_shown(false));
    *seen = terminals_in_view();
    EXPECT_GT(seen->size(), 10u);
    EXPECT_LT(seen->size(), 100u);
  });
  for (int place = 5; place <= 100; place += 5) {
    person.then("drag the thumb to " + std::to_string(place), [] { return true; },
                [place] { scroll_bar(true)->setSliderPosition(place); });
    person.then("see the tree scrolled", [] { return queued_message_count() == 0 && invalidated_count(main_window) == 0; },
                [seen] {
                  qt_canvas(main_window)->repaint();
                  const std::set<int> now = terminals_in_view();
                  seen->insert(now.begin(), now.end());
                });
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(seen->size(), 500u);
}

// The root's stub as drawn into the device context: the line left of the
// root at its height (nullptr when there is none).
const DrawOp* root_stub(const DeviceContext& dc) {
  const int root_x = node_x[static_cast<size_t>(ntax)], root_y = node_y[static_cast<size_t>(ntax)];
  for (const DrawOp& op : dc.ops())
    if (op.kind == DrawOp::line && op.y == root_y && op.y2 == root_y && op.x2 == root_x && op.x < root_x) return &op;
  return nullptr;
}

// A small tree fills the window: its rows spread over most of the height,
// its names reach across most of the width, no bar shows, and the root's
// stub lies whole inside the window.
TEST_F(QtViewer, ASmallTreeFillsTheWindowWithTheRootsStubInside) {
  person.type_command("rseed 1; nstates 8; xread / 30 23; hold 10; mult = rep 1 wag");
  person.then("see the tree found", [] { return ntrees > 0 && !search_running; }, [] {});
  person.choose_menu(612);
  person.then("see the tree drawn", [] { return tree_view_mode && node_x.size() > 23 && node_point(3).x() >= 0; }, [] {
    QWidget* canvas = qt_canvas(main_window);
    canvas->repaint();
    int widest = 0;
    for (int t = 0; t < ntax; ++t) widest = std::max(widest, name_end(t));
    EXPECT_GE(widest, canvas->width() * 6 / 10);
    EXPECT_LE(widest, canvas->width());
    EXPECT_FALSE(bar_shown(true));
    EXPECT_FALSE(bar_shown(false));
    const DrawOp* stub = root_stub(window_dc(main_window));
    ASSERT_TRUE(stub);
    EXPECT_GE(stub->x - (stub->pen_width + 1) / 2, 5) << "the stub starts at " << stub->x;
  });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// The tree preview of tplot draws the root's stub whole inside its window:
// as it opens, fitted to the window by F, and opened fitted (the stub began
// at the window's edge then).
TEST_F(QtViewer, TheTreePreviewDrawsTheRootsStubInsideItsWindow) {
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor; mult; tplot [; tplot 0");
  // The preview opens as it is, then F fits it; the next preview opens
  // fitted (the fit stays on).
  auto check_stub = [this](const std::string& what, int fitted, Qt::Key then) {
    person.then("see the preview's stub " + what,
                [fitted] {
                  QWidget* w = shown_window("BoxTreeDB");
                  return w && fit_to_height == fitted && invalidated_count(qt_handle_of(w)) == 0 &&
                         root_stub(window_dc(qt_handle_of(w)));
                },
                [what, then] {
                  QWidget* w = shown_window("BoxTreeDB");
                  const DrawOp* stub = root_stub(window_dc(qt_handle_of(w)));
                  EXPECT_GE(stub->x - (stub->pen_width + 1) / 2, 5) << what << ": the stub starts at " << stub->x;
                  QTest::keyClick(qt_canvas(qt_handle_of(w)), then);
                });
  };
  auto close_previews = [this] {
    person.then("see the previews closed", [] {
      QWidget* w = shown_window("BoxTreeDB");
      if (w) QTest::keyClick(qt_canvas(qt_handle_of(w)), Qt::Key_Escape);
      return w == nullptr && !search_running && qt_control(command_window, command_edit_id);
    }, [] {});
  };
  check_stub("as it opens", 0, Qt::Key_F);
  check_stub("fitted by F", 1, Qt::Key_Escape);
  close_previews();
  person.then("type tplot again", [] { return true; }, [] {
    QWidget* edit = qt_control(command_window, command_edit_id);
    edit->setFocus();
    QTest::keyClicks(edit, "tplot [; tplot 0");
    QTest::keyClick(edit, Qt::Key_Return);
  });
  check_stub("opened fitted", 1, Qt::Key_F);
  close_previews();
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

void wheel(QWidget* canvas, QPoint at, int delta) {
  QWheelEvent event(QPointF(at), QPointF(canvas->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(canvas, &event);
}

// Ctrl and the wheel zoom about the point under the mouse: the taxon there
// stays under it while the rows grow; Ctrl+minus zooms out about the
// window's middle and Ctrl+0 fits the tree to the window again.
TEST_F(QtViewer, CtrlWheelAndCtrlPlusMinusZoomAboutThePointAndCtrlZeroFits) {
  open_viewer_on("random_200.qor", 200);
  struct Kept {
    int row = 0, level = 0, taxon = 0, taxon_y = 0, taxon_x = 0;
    QPoint at;
  };
  auto kept = std::make_shared<Kept>();
  person.then("wheel up with Ctrl over a taxon", [] { return bar_shown(true); }, [kept] {
    keep_screenshot(qt_frame(main_window), "tree-viewer-200");
    keep_menu_screenshot("Trees", "menu-groups");
    kept->row = row_step;
    kept->level = level_step;
    const std::set<int> shown = terminals_in_view();
    kept->taxon = *std::next(shown.begin(), static_cast<long>(shown.size() / 2));
    kept->at = QPoint(node_x[static_cast<size_t>(kept->taxon)], node_y[static_cast<size_t>(kept->taxon)]);
    wheel(qt_canvas(main_window), kept->at, 120);
  });
  person.then("see the rows grown about the mouse", [kept] { return row_step > kept->row; }, [kept] {
    qt_canvas(main_window)->repaint();
    EXPECT_GT(level_step, kept->level);
    EXPECT_NEAR(node_y[static_cast<size_t>(kept->taxon)], kept->at.y(), 2);
    EXPECT_NEAR(node_x[static_cast<size_t>(kept->taxon)], kept->at.x(), 2);
    kept->row = row_step;
    QTest::keyClick(qt_canvas(main_window), Qt::Key_Plus, Qt::ControlModifier);
  });
  person.then("see Ctrl+plus zoom in", [kept] { return row_step > kept->row; }, [kept] {
    kept->row = row_step;
    QWidget* canvas = qt_canvas(main_window);
    canvas->repaint();
    // The diagram's point at the window's middle, in rows from the top.
    const double middle = static_cast<double>(view_height / 2 - view_offset_y) / row_step;
    kept->taxon_y = static_cast<int>(middle * 1000);
    QTest::keyClick(canvas, Qt::Key_Minus, Qt::ControlModifier);
  });
  person.then("see Ctrl+minus zoom out about the middle", [kept] { return row_step < kept->row; }, [kept] {
    qt_canvas(main_window)->repaint();
    const double middle = static_cast<double>(view_height / 2 - view_offset_y) / row_step;
    EXPECT_NEAR(middle * 1000, kept->taxon_y, 1000.0 / row_step + 1);
    QTest::keyClick(qt_canvas(main_window), Qt::Key_0, Qt::ControlModifier);
  });
  person.then("see the tree fitted again", [] { return view_offset_y == tree_view_home_y; }, [] {
    qt_canvas(main_window)->repaint();
    EXPECT_EQ(view_offset_x, tree_view_home_x);
    const std::vector<int> order = terminal_order();
    const int height = visible_bottom();
    EXPECT_GE(node_y[static_cast<size_t>(order.back())] - node_y[static_cast<size_t>(order.front())], height / 2);
    EXPECT_EQ(row_step, line_height);
  });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// Ctrl+Shift+S in the viewer asks for a file of either kind and saves the
// tree as drawn: an SVG file that is XML holding every taxon's name, and a
// PDF file when the PDF kind is chosen and the name typed without its ending.
TEST_F(QtViewer, CtrlShiftSSavesThePictureAsSvgOrPdf) {
  open_viewer_on("random_200.qor", 200);
  for (const std::string kind : {"SVG (*.svg)", "PDF (*.pdf)"}) {
    person.then("press Ctrl+Shift+S", [] { return shown_window("qor_file_dialog") == nullptr; }, [] {
      QTest::keyClick(qt_canvas(main_window), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    });
    person.then("choose " + kind + " and type the name",
                [] {
                  auto* d = qobject_cast<QFileDialog*>(shown_window("qor_file_dialog"));
                  return d && d->findChild<QLineEdit*>("fileNameEdit");
                },
                [kind] {
                  auto* d = qobject_cast<QFileDialog*>(shown_window("qor_file_dialog"));
                  EXPECT_TRUE(d->nameFilters().contains("SVG (*.svg)")) << d->nameFilters().join("; ").toStdString();
                  EXPECT_TRUE(d->nameFilters().contains("PDF (*.pdf)"));
                  // The kind chosen from the list of kinds, with the keyboard.
                  auto* kinds = d->findChild<QComboBox*>("fileTypeCombo");
                  ASSERT_TRUE(kinds);
                  kinds->setFocus();
                  while (kinds->currentText().toStdString() != kind && kinds->currentIndex() + 1 < kinds->count())
                    QTest::keyClick(kinds, Qt::Key_Down);
                  EXPECT_EQ(d->selectedNameFilter().toStdString(), kind);
                  QLineEdit* edit = d->findChild<QLineEdit*>("fileNameEdit");
                  edit->setFocus();
                  QTest::keyClicks(edit, "tree_picture");
                  auto* box = d->findChild<QDialogButtonBox*>();
                  for (QAbstractButton* b : box->buttons())
                    if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
                      QTimer::singleShot(0, b, &QAbstractButton::click);
                });
    const std::string file = kind[0] == 'S' ? "tree_picture.svg" : "tree_picture.pdf";
    person.then("see " + file + " written",
                [this, file] { return shown_window("qor_file_dialog") == nullptr && fs::exists(dir / file); }, [] {});
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  QFile svg(QString::fromStdString((dir / "tree_picture.svg").string()));
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&svg);
  std::set<std::string> names;
  while (!xml.atEnd())
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("text"))
      names.insert(xml.readElementText().toStdString());
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  for (int t = 1; t <= 200; ++t) {
    char name[16];
    std::snprintf(name, sizeof name, "taxon%03d", t);
    EXPECT_TRUE(names.count(name)) << name;
  }
  std::ifstream pdf(dir / "tree_picture.pdf", std::ios::binary);
  std::string head(5, '\0');
  pdf.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
}

// After an edit that moves a clade, clicks on empty space and on a node
// draw the edited tree of 500 taxa in the order the edit left it.
TEST_F(QtViewer, TheOrderOfTheBranchesStaysAcrossClicksAfterAMove) {
  open_viewer_on("random_500.qor", 500);
  person.choose_menu(174);
  person.then("see the tree unlocked", [] { return view_locked == 0; }, [] {});
  auto kept = std::make_shared<std::vector<int>>();
  person.then("mark taxon 7", [] { return node_point(7).x() >= 0; }, [] {
    QTest::mouseClick(qt_canvas(main_window), Qt::LeftButton, {}, node_point(7));
  });
  person.then("move it beside taxon 2", [] { return marked_node_count == 1 && node_point(2).x() >= 0; }, [] {
    QTest::mouseClick(qt_canvas(main_window), Qt::RightButton, {}, node_point(2));
  });
  person.then("see the clade moved",
              [] { return tree_buffer[shown_tree][7] == tree_buffer[shown_tree][2] && invalidated_count(main_window) == 0; },
              [kept] {
                qt_canvas(main_window)->repaint();
                *kept = terminal_order();
                QWidget* canvas = qt_canvas(main_window);
                QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(canvas->width() - 30, canvas->height() / 2));
              });
  for (int round = 0; round < 2; ++round)
    person.then("see the order kept", [] { return invalidated_count(main_window) == 0 && queued_message_count() == 0; },
                [kept, round] {
                  qt_canvas(main_window)->repaint();
                  EXPECT_EQ(terminal_order(), *kept) << "after click " << round;
                  // A click that marks a taxon in view.
                  QTest::mouseClick(qt_canvas(main_window), Qt::LeftButton, {}, node_point(*terminals_in_view().begin()));
                });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// The parts of a widget that Qt painted, as they come.
class PaintWatch : public QObject {
 public:
  std::vector<QRect> painted;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted.push_back(static_cast<QPaintEvent*>(event)->rect());
    return false;
  }
};

// A click that marks a node changes only the mark: the window draws again
// the mark's place, not the whole tree.
TEST_F(QtViewer, AClickThatMarksANodeRedrawsOnlyTheMark) {
  open_viewer_on("random_200.qor", 200);
  auto watch = std::make_shared<PaintWatch>();
  auto clicked = std::make_shared<QPoint>();
  person.then("click taxon 5", [] { return true; }, [watch, clicked] {
    QWidget* canvas = qt_canvas(main_window);
    canvas->installEventFilter(watch.get());
    *clicked = node_point(5);
    watch->painted.clear();
    QTest::mouseClick(canvas, Qt::LeftButton, {}, *clicked);
  });
  person.then("see the mark drawn", [watch] { return marked_node_count == 1 && !watch->painted.empty(); },
              [watch, clicked] {
                QWidget* canvas = qt_canvas(main_window);
                canvas->removeEventFilter(watch.get());
                const QRect whole = canvas->rect();
                for (const QRect& r : watch->painted) {
                  EXPECT_LT(r.width() * r.height(), whole.width() * whole.height() / 50)
                      << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
                  EXPECT_TRUE(r.contains(QPoint(node_x[5], node_y[5])));
                }
                // What is drawn there now holds the mark.
                bool mark = false;
                for (const DrawOp& op : window_dc(main_window).ops())
                  if (op.kind == DrawOp::line && op.colour == 0xff0000u && op.y == node_y[5]) mark = true;
                EXPECT_TRUE(mark);
              });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

}  // namespace

namespace {

// The tree shown is drawn whole: every clade's terminals lie on adjacent
// rows, each node stands left of its children, and its vertical line spans
// its children. The first fault found, or "".
std::string drawn_whole() {
  const int* tree = tree_buffer[shown_tree];
  const std::vector<int> order = terminal_order();
  std::vector<int> row(static_cast<size_t>(ntax), -1);
  int shown = 0;
  for (int t : order)
    if (tree[t] != 0) row[static_cast<size_t>(t)] = shown++;
  for (int v = ntax; v < tree_node_count(tree); ++v) {
    int low = 1 << 30, high = -1, count = 0, top = 1 << 30, bottom = -(1 << 30);
    bool has_child = false;
    for (int t = 0; t < ntax; ++t) {
      if (tree[t] == 0) continue;
      int u = t;
      for (int guard = 0; u != v && u != ntax && guard < node_slots; ++guard) u = tree[u];
      if (u != v) continue;
      low = std::min(low, row[static_cast<size_t>(t)]);
      high = std::max(high, row[static_cast<size_t>(t)]);
      ++count;
    }
    if (count > 0 && high - low + 1 != count)
      return "the clade of node " + std::to_string(v) + " is split over the rows";
    for (int c = 0; c < tree_node_count(tree); ++c) {
      if (c == v || (c < ntax && tree[c] == 0) || tree[c] != v) continue;
      has_child = true;
      if (node_x[static_cast<size_t>(c)] <= node_x[static_cast<size_t>(v)])
        return "node " + std::to_string(c) + " stands left of its parent " + std::to_string(v);
      top = std::min(top, node_y[static_cast<size_t>(c)]);
      bottom = std::max(bottom, node_y[static_cast<size_t>(c)]);
    }
    if (has_child && (node_y[static_cast<size_t>(v)] < top || node_y[static_cast<size_t>(v)] > bottom))
      return "node " + std::to_string(v) + " lies outside its children's span";
  }
  return "";
}

// Trees > Consensus run while the viewer shows a tree: the viewer goes on
// drawing a tree of the buffer whole, and its status bar names a tree that
// is there, of as many as there are.
TEST_F(QtViewer, AConsensusRunFromTheViewerLeavesTheTreeShownWhole) {
  person.then("type the search", [] { return command_window && qt_control(command_window, command_edit_id); }, [] {
    QWidget* edit = qt_control(command_window, command_edit_id);
    edit->setFocus();
    // Consensus trees go to the display, not to a preview, as a fresh program has it.
    QTest::keyClicks(edit, "tplot ]; rseed 3; nstates 2; xread / 30 40; hold 60; mult = rep 10 hold 6 tbr");
    QTest::keyClick(edit, Qt::Key_Return);
  });
  person.then("see the trees found", [] { return ntrees > 5 && !search_running; }, [] {});
  person.choose_menu(612);
  auto trees_before = std::make_shared<int>();
  person.then("see the tree drawn", [] { return tree_view_mode && node_point(0).x() >= 0; }, [trees_before] {
    qt_canvas(main_window)->repaint();
    EXPECT_EQ(drawn_whole(), "");
    *trees_before = ntrees;
  });
  person.choose_menu(281);
  person.click_in_dialog("ConsensusDB", id_ok);
  person.then("see the viewer again",
              [] {
                // A preview of the consensus (when previews are on) is closed as a person closes it.
                if (QWidget* w = shown_window("BoxTreeDB")) {
                  QTest::keyClick(qt_canvas(qt_handle_of(w)), Qt::Key_Escape);
                  return false;
                }
                return shown_window("ConsensusDB") == nullptr && queued_message_count() == 0 &&
                       invalidated_count(main_window) == 0 && !search_running;
              },
              [] {
                qt_canvas(main_window)->repaint();
                ASSERT_TRUE(tree_view_mode);
                ASSERT_GE(shown_tree, 0);
                ASSERT_LT(shown_tree, ntrees);
                EXPECT_EQ(drawn_whole(), "");
                const std::string status = status_bar_parts(status_bar).at(1).text;
                EXPECT_EQ(status, "Tree " + std::to_string(shown_tree) + " of " + std::to_string(ntrees) + " (locked)");
                keep_screenshot(qt_frame(main_window), "viewer-after-consensus");
              });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

}  // namespace

namespace {

// Two names drawn on rows less than a line apart overlap.
std::string names_apart() {
  const std::vector<int> order = terminal_order();
  for (size_t i = 1; i < order.size(); ++i)
    if (node_y[static_cast<size_t>(order[i])] - node_y[static_cast<size_t>(order[i - 1])] < line_height)
    {
      const std::string above = taxon_print_name(order[i - 1]);
      return above + " and " + taxon_print_name(order[i]) + " overlap";
    }
  return "";
}

// Whether some terminal's name lies outside the part of the window shown.
bool some_name_hidden() {
  const int bottom = visible_bottom();
  for (int t = 0; t < ntax; ++t) {
    const int y = node_y[static_cast<size_t>(t)];
    if (y - line_height / 2 < 0 || y + line_height / 2 > bottom) return true;
  }
  return false;
}

// A tree of 74 taxa opens fitted to a window 1000 pixels tall, every name
// in view and apart; zoomed out with Ctrl+minus and in with Ctrl+plus the
// names stay apart, and the vertical bar shows whenever a name is out of view.
TEST_F(QtViewer, ATreeOfSeventyFourTaxaFitsTheWindowAndNamesStayApartAtEveryZoom) {
  person.then("type the search", [] { return command_window && qt_control(command_window, command_edit_id); }, [] {
    qt_frame(main_window)->resize(1600, 1000);
    QWidget* edit = qt_control(command_window, command_edit_id);
    edit->setFocus();
    QTest::keyClicks(edit, "tplot ]; rseed 1; nstates 2; xread / 30 74; hold 5; mult = rep 1 wag");
    QTest::keyClick(edit, Qt::Key_Return);
  });
  person.then("see the tree found in a window 1000 pixels tall",
              [] {
                // The window is made that tall again should the shell have placed it since.
                if (qt_frame(main_window)->height() < 900) {
                  qt_frame(main_window)->resize(1600, 1000);
                  return false;
                }
                return ntrees > 0 && !search_running && queued_message_count() == 0;
              },
              [] {});
  person.choose_menu(612);
  person.then("see the tree fitted", [] { return tree_view_mode && node_point(0).x() >= 0 && queued_message_count() == 0; }, [] {
    qt_canvas(main_window)->repaint();
    keep_screenshot(qt_frame(main_window), "viewer-74-fitted");
    EXPECT_EQ(names_apart(), "");
    EXPECT_FALSE(some_name_hidden()) << "rows of " << row_step << " px in " << visible_bottom();
    EXPECT_FALSE(bar_shown(true));
    EXPECT_GE(line_height, smallest_tree_font);
  });
  const Qt::Key keys[] = {Qt::Key_Minus, Qt::Key_Minus, Qt::Key_Minus, Qt::Key_Plus, Qt::Key_Plus, Qt::Key_Plus, Qt::Key_Plus};
  int step = 0;
  for (Qt::Key key : keys) {
    const std::string what = std::string(key == Qt::Key_Minus ? "Ctrl+minus" : "Ctrl+plus") + " " + std::to_string(++step);
    person.then("press " + what, [] { return queued_message_count() == 0; },
                [key] { QTest::keyClick(qt_canvas(main_window), key, Qt::ControlModifier); });
    person.then("see the names after " + what,
                [] { return queued_message_count() == 0 && invalidated_count(main_window) == 0; }, [what] {
                  qt_canvas(main_window)->repaint();
                  if (what == "Ctrl+minus 3") keep_screenshot(qt_frame(main_window), "viewer-74-zoomed-out");
                  if (what == "Ctrl+plus 7") keep_screenshot(qt_frame(main_window), "viewer-74-zoomed-in");
                  EXPECT_EQ(names_apart(), "") << what;
                  if (some_name_hidden()) {
                    EXPECT_TRUE(bar_shown(true)) << what << ": a name is hidden and no bar shows";
                  }
                });
  }
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

}  // namespace

namespace {

// The first two names of the drawing that write over each other, or "":
// texts of the terminals' names closer than the font's line.
std::string names_overlap_in(const DeviceContext& dc) {
  std::set<std::string> names;
  for (int t = 0; t < ntax; ++t) names.insert(taxon_print_name(t));
  std::vector<std::pair<int, std::string>> rows;
  for (const DrawOp& op : dc.ops())
    if (op.kind == DrawOp::text && names.count(op.str)) rows.push_back({op.y, op.str});
  std::sort(rows.begin(), rows.end());
  for (size_t i = 1; i < rows.size(); ++i)
    if (rows[i].first - rows[i - 1].first < dc.line_height())
      return rows[i - 1].second + " and " + rows[i].second + " overlap";
  return rows.empty() ? "no names drawn" : "";
}

// The preview of a tree of 200 taxa, fitted to its window by F: the names
// it writes keep a line of its font apart, in a font that still reads.
TEST_F(QtViewer, TheFittedPreviewWritesItsNamesApart) {
  fs::copy_file(qt_test_data("random_200.qor"), dir / "random_200.qor");
  person.type_command("p random_200.qor; tplot [; tplot 0");
  for (int fitted : {0, 1}) {
    person.then(fitted ? "see the fitted preview" : "see the preview",
                [fitted] {
                  QWidget* w = shown_window("BoxTreeDB");
                  return w && fit_to_height == fitted && invalidated_count(qt_handle_of(w)) == 0 &&
                         !window_dc(qt_handle_of(w)).ops().empty();
                },
                [fitted] {
                  QWidget* w = shown_window("BoxTreeDB");
                  qt_canvas(qt_handle_of(w))->repaint();
                  const DeviceContext& dc = window_dc(qt_handle_of(w));
                  if (fitted) keep_screenshot(w, "preview-200-fitted");
                  EXPECT_EQ(names_overlap_in(dc), "") << (fitted ? "fitted" : "as it opens");
                  EXPECT_GE(dc.line_height(), smallest_tree_font);
                  QTest::keyClick(qt_canvas(qt_handle_of(w)), fitted ? Qt::Key_F : Qt::Key_F);
                });
  }
  person.then("close the preview", [] { return fit_to_height == 0 && shown_window("BoxTreeDB"); }, [] {
    QTest::keyClick(qt_canvas(qt_handle_of(shown_window("BoxTreeDB"))), Qt::Key_Escape);
  });
  person.then("see it closed", [] { return shown_window("BoxTreeDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

}  // namespace
