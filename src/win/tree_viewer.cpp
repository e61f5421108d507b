// Keys, undo ring and painting of the graphic tree views.
#include "win/tree_viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/dataset.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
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
