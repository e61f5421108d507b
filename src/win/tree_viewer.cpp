// Keys, undo ring and painting of the graphic tree views.
#include "win/tree_viewer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/housekeeping.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "interp/written_files.h"
#include "platform/platform.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"
#include "win/tree_preview.h"

namespace {

int* tree_shown() {
  if (!tree_buffer || shown_tree < 0 || shown_tree >= ntrees) return nullptr;
  return tree_buffer[shown_tree];
}

void error_box(const char* text) {
  if (beep_on) platform_beep();
  message_box(text, "Error", BoxButtons::ok, BoxIcon::error);
}

void copy_tree(int* to, const int* from) { std::memcpy(to, from, sizeof(int) * static_cast<size_t>(node_slots)); }

// The x of the leftmost node right of the window's edge, or -1.
int leftmost_positive_node(const int* tree) {
  int best = -1;
  const int n = tree_node_count(tree);
  for (int v = 0; v < n && static_cast<size_t>(v) < node_x.size(); ++v)
    if (node_x[static_cast<size_t>(v)] > 0 && (best < 0 || node_x[static_cast<size_t>(v)] < node_x[static_cast<size_t>(best)]))
      best = v;
  return best;
}

int topmost_terminal(const int* tree) {
  int best = -1;
  for (int t = 0; t < ntax && static_cast<size_t>(t) < node_y.size(); ++t)
    if (tree[t] != 0 && node_y[static_cast<size_t>(t)] >= 0 &&
        (best < 0 || node_y[static_cast<size_t>(t)] < node_y[static_cast<size_t>(best)]))
      best = t;
  return best;
}

void relayout_horizontal(const int* tree, int anchor) {
  if (preview_active) layout_box_tree(tree, anchor, 0, 0);
}

// The widest terminal name of the tree as the view writes it, with its gap.
int widest_name(const int* tree) {
  int widest = 0;
  for (int t = 0; t < ntax; ++t)
    if (tree[t] != 0) widest = std::max(widest, static_cast<int>(std::strlen(taxon_print_name(t))));
  return (widest + 1) * char_width + 10;
}

int deepest_level(const int* tree) {
  const int n = tree_node_count(tree);
  int deepest = 1;
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0) continue;
    int depth = 0;
    for (int v = t; v != ntax && v >= 0 && v < n && depth <= n; v = tree[v]) ++depth;
    deepest = std::max(deepest, depth);
  }
  return deepest;
}

int terminals_in(const int* tree) {
  int count = 0;
  for (int t = 0; t < ntax; ++t) count += tree[t] != 0;
  return count;
}

// The client area the diagram may use: the status bar covers its bottom.
int room_below_top() {
  const int status = status_bar && window_exists(status_bar) ? client_rect(status_bar).height() : 0;
  return view_height - status;
}

// A scroll bar's edge, kept free of names.
constexpr int scroll_bar_room = 20;

}  // namespace

void tree_view_key(int key, const int* tree, int anchor) {
  if (anchor < 0) anchor = ntax;
  const bool fitted = fit_to_height != 0;
  switch (key) {
    case key_f1:
    case key_f2:
      branch_width = std::max(0, branch_width + (key == key_f1 ? -1 : 1));
      branch_pen = Pen{branch_width, 0, true};
      if (colour_mode == 2) make_mapping_pens();
      return;
    case key_f11:
      if (legend_offset > -100000) --legend_offset;
      return;
    case key_f12:
      if (legend_offset < 100000) ++legend_offset;
      return;
    default: break;
  }
  if (key == key_f3 || key == key_f4 || key == 'K' || key == 'L') {
    if ((key == 'K' || key == 'L') && !fitted) return;
    // A fitted view keeps its leftmost node in place.
    const int kept = fitted ? leftmost_positive_node(tree) : -1;
    const int kept_x = kept >= 0 ? node_x[static_cast<size_t>(kept)] : 0;
    if (key == 'K') label_zoom = std::max(0.001, label_zoom * (1 - 0.0454545454545));
    else if (key == 'L') label_zoom *= 1.05;
    else if (!fitted) level_step = std::max(1, level_step + (key == key_f3 ? -1 : 1));
    else if (key == key_f3) fit_x_scale = std::max(0.0005, fit_x_scale * 0.75);
    else fit_x_scale *= 1 + 0.333333;
    if (!preview_active) {
      layout_tree_view(tree, anchor, 2);
      return;
    }
    relayout_horizontal(tree, anchor);
    if (kept >= 0) {
      const int dx = kept_x - node_x[static_cast<size_t>(kept)];
      for (int& x : node_x) x += dx;
    }
    return;
  }
  if (key == key_f5 || key == key_f6) {
    const int top = view_offset_y < 20 ? topmost_terminal(tree) : -1;
    const int top_y = top >= 0 ? node_y[static_cast<size_t>(top)] : 0;
    if (key == key_f5) {
      --row_step;
      if (fitted && row_step >= 30) row_step -= static_cast<int>(std::lround(row_step * 0.1));
    } else {
      ++row_step;
      if (fitted && row_step > 30) row_step += static_cast<int>(std::lround(row_step * 0.1));
    }
    layout_tree_view(tree, anchor, 2);
    relayout_horizontal(tree, anchor);
    if (top >= 0) {
      const int dy = top_y - node_y[static_cast<size_t>(top)];
      for (int& y : node_y) y += dy;
    }
  }
}

void push_undo() {
  int* tree = tree_shown();
  if (!tree || !undo_trees) return;
  if (undo_position > 0 && std::memcmp(undo_trees[undo_position - 1], tree, sizeof(int) * static_cast<size_t>(node_slots)) == 0)
    return;
  if (undo_position == 0) undo_wrapped = 0;
  if (undo_position == 10) {
    undo_wrapped = 1;
    undo_position = 0;
  }
  copy_tree(undo_trees[undo_position], tree);
  redo_count = 0;
  ++undo_position;
}

void undo_tree_edit() {
  int* tree = tree_shown();
  if (!tree_view_mode || view_locked || !tree || !undo_trees) return;
  if (undo_position == 0 && !undo_wrapped) {
    error_box("No more undos");
    return;
  }
  if (undo_position == 0) undo_position = 10;
  copy_tree(undo_trees[undo_position % 10], tree);
  --undo_position;
  ++redo_count;
  copy_tree(tree, undo_trees[undo_position]);
  layout_tree_view(tree, ntax, 1);
}

void redo_tree_edit() {
  int* tree = tree_shown();
  if (!tree_view_mode || view_locked || !tree || !undo_trees) return;
  if (redo_count == 0) {
    error_box("No more redos");
    return;
  }
  --redo_count;
  ++undo_position;
  copy_tree(tree, undo_trees[undo_position % 10]);
  // Back at the top of a full ring: the snapshots below stay reachable.
  if (undo_position == 10) {
    undo_position = 0;
    undo_wrapped = 1;
  }
  layout_tree_view(tree, ntax, 1);
}

int node_under_cursor(const int* tree, int x, int y) {
  const int n = tree_node_count(tree);
  int best = -1, best_distance = 0;
  for (int v = 0; v < n && static_cast<size_t>(v) < node_x.size(); ++v) {
    if (v < ntax && tree[v] == 0) continue;
    if (static_cast<size_t>(v) < node_shrink_state.size() && node_shrink_state[static_cast<size_t>(v)] == -2) continue;
    const int dx = std::abs(node_x[static_cast<size_t>(v)] - x), dy = std::abs(node_y[static_cast<size_t>(v)] - y);
    if (dx > std::max(level_step / 2, 5) || dy > std::max(row_step / 2, 3)) continue;
    if (best < 0 || dx + dy < best_distance) {
      best = v;
      best_distance = dx + dy;
    }
  }
  return best;
}

void paint_shown_tree(DeviceContext& dc) {
  int* tree = tree_shown();
  if (!tree) return;
  select_tree_view_font();
  line_height = dc.line_height();
  char_width = dc.char_width();
  // A new tree, or one changed since the last layout, is laid out afresh
  // (and scored); otherwise the child order (rotations) is kept.
  static std::vector<int> laid_out;
  const std::vector<int> now(tree, tree + tree_node_count(tree));
  const bool fresh = view_layout_stale || now != laid_out || node_x.size() < static_cast<size_t>(node_slots);
  laid_out = now;
  layout_tree_view(tree, ntax, fresh ? 1 : 2);
  paint_tree_view(dc, tree, ntax);
  // The node gone to is underlined.
  if (goto_node >= 0 && goto_node < tree_node_count(tree)) {
    select_pen(dc, Pen{2, 0, true});
    dc.move_to(node_x[static_cast<size_t>(goto_node)] - 5, node_y[static_cast<size_t>(goto_node)] + 4);
    dc.line_to(node_x[static_cast<size_t>(goto_node)] + 40, node_y[static_cast<size_t>(goto_node)] + 4);
    select_pen(dc, branch_pen);
  }
}

namespace {

// The display's font as it was chosen (its width too), kept while the tree
// view writes in a font of its own.
struct KeptFont {
  bool kept = false;
  std::string face;
  int height = 0, width = 0;
};
KeptFont display_font_kept;

// The row and level steps that fit the tree to a drawing of width x height
// pixels from its root to the end of its names.
void fit_steps_to_room(const int* tree, int width, int height) {
  const int terminals = std::max(2, terminals_in(tree));
  // Rows too low for the display's font take a smaller one, as small as
  // still reads; below that the tree scrolls.
  select_display_font();
  const int display_height = line_height;
  const int room_per_row = height / (terminals - 1);
  tree_font_height = room_per_row >= display_height ? 0 : std::max(smallest_tree_font, room_per_row);
  select_tree_view_font();
  row_step = std::clamp(height / (terminals - 1), line_height, 3 * line_height);
  // A tree that scrolls vertically leaves the bar's edge to it.
  const bool scrolls = row_step * (terminals - 1) > height;
  const int room_x = width - widest_name(tree) - (scrolls ? scroll_bar_room : 0);
  level_step = std::clamp(room_x / deepest_level(tree), 3, 100);
  node_box_gap = std::min(node_box_gap, level_step);
}

}  // namespace

void select_display_font() {
  if (!main_window || !window_exists(main_window)) return;
  DeviceContext& dc = window_dc(main_window);
  if (display_font_kept.kept) {
    dc.select_font(display_font_kept.face, display_font_kept.height, display_font_kept.width);
    display_font_kept.kept = false;
  }
  line_height = dc.line_height();
  char_width = dc.char_width();
}

void select_tree_view_font() {
  if (!main_window || !window_exists(main_window)) return;
  if (tree_font_height <= 0) {
    select_display_font();
    return;
  }
  DeviceContext& dc = window_dc(main_window);
  if (!display_font_kept.kept) display_font_kept = {true, dc.face(), dc.line_height(), dc.char_width()};
  if (dc.line_height() != tree_font_height) dc.select_font(display_font_kept.face, tree_font_height);
  line_height = dc.line_height();
  char_width = dc.char_width();
}

void fit_tree_view_to_window() {
  view_offset_x = tree_view_home_x;
  view_offset_y = tree_view_home_y;
  goto_node = -1;
  if (const int* tree = tree_shown())
    fit_steps_to_room(tree, view_width - tree_view_home_x, room_below_top() - 2 * tree_view_home_y - line_height);
}

void zoom_tree_view(double factor, int x, int y) {
  const int old_row = std::max(1, row_step), old_level = std::max(1, level_step);
  // Rows keep at least a line of the names' font apart: zoomed out further,
  // fewer rows show and the rest scroll.
  row_step = std::clamp(static_cast<int>(std::lround(old_row * factor)), std::max(2, line_height), 400);
  level_step = std::clamp(static_cast<int>(std::lround(old_level * factor)), 1, 1000);
  // A step too small to change by rounding still grows.
  if (factor > 1 && row_step == old_row) ++row_step;
  if (factor > 1 && level_step == old_level) ++level_step;
  node_box_gap = std::min(node_box_gap, level_step);
  view_offset_x = x - static_cast<int>(std::lround(static_cast<double>(x - view_offset_x) * level_step / old_level));
  view_offset_y = y - static_cast<int>(std::lround(static_cast<double>(y - view_offset_y) * row_step / old_row));
  goto_node = -1;
}

void set_tree_view_scroll_bars() {
  const int* tree = tree_shown();
  if (!tree) return;
  const int shown_height = std::max(1, room_below_top());
  const int whole_height = tree_height + 2 * tree_view_home_y + line_height;
  const int whole_width = tree_width + tree_view_home_x + widest_name(tree);
  auto percent = [](int part, int whole) { return whole <= part ? 100 : std::max(1, part * 100 / whole); };
  auto place = [](int offset, int home, int extent) {
    return extent > 0 ? std::clamp((home - offset) * 100 / extent, 0, 100) : 0;
  };
  // A diagram moved so that a part of it lies outside keeps its bar, even
  // when the whole would fit.
  const int top = view_offset_y - tree_view_home_y, left = view_offset_x - tree_view_home_x;
  auto page = [&](int part, int whole, int start) {
    const int p = percent(part, whole);
    return start < 0 || start + whole > part ? std::min(p, 99) : p;
  };
  const int vertical_page = page(shown_height, whole_height, top);
  // The vertical bar takes its edge from the width.
  const int shown_width = std::max(1, view_width - (vertical_page < 100 ? scroll_bar_room : 0));
  set_scroll_page(main_window, true, vertical_page);
  set_scroll_page(main_window, false, page(shown_width, whole_width, left));
  set_scroll_position(main_window, true, place(view_offset_y, tree_view_home_y, tree_height));
  set_scroll_position(main_window, false, place(view_offset_x, tree_view_home_x, tree_width));
}

bool save_tree_view_picture() {
  int* tree = tree_shown();
  if (!tree) return false;
  FileDialogRequest request;
  request.save = true;
  request.title = "Save tree picture";
  request.filter = {"SVG (*.svg)", "*.svg", "PDF (*.pdf)", "*.pdf"};
  request.extension = "svg";
  request.overwrite_prompt = true;
  const std::optional<std::string> name = file_dialog(request);
  if (!name || name->empty()) return false;
  // The whole diagram at the view's steps, from the margin.
  const int kept_x = view_offset_x, kept_y = view_offset_y;
  view_offset_x = tree_view_home_x;
  view_offset_y = tree_view_home_y;
  DeviceContext picture;
  const DeviceContext& screen = window_dc(main_window);
  picture.select_font(screen.face(), screen.line_height());
  layout_tree_view(tree, ntax, 2);
  paint_tree_view(picture, tree, ntax);
  const int width = tree_width + tree_view_home_x + widest_name(tree) + 10;
  const int height = tree_height + 2 * tree_view_home_y + line_height;
  view_offset_x = kept_x;
  view_offset_y = kept_y;
  layout_tree_view(tree, ntax, 2);
  std::string lower = *name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool pdf = lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".pdf") == 0;
  if (pdf) {
    PrintedDocument document{"Tree " + std::to_string(shown_tree), {picture.ops()}, picture.face(), picture.line_height()};
    if (write_pdf_file(*name, document, width, height)) return true;
    message_box("Could not write " + *name, "Error", BoxButtons::ok, BoxIcon::error);
    return false;
  }
  int error = 0;
  bool opened = false;
  if (write_whole_file(*name, picture.to_svg(width, height), &error, &opened)) return true;
  message_box(opened ? write_failure_text(*name, error) : open_failure_text("Could not open " + *name, *name, error),
              "Error", BoxButtons::ok, BoxIcon::error);
  return false;
}
