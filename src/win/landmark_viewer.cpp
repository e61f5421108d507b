// The landmark tree viewer window, its keys, point editing and metafiles.
#include "win/landmark_viewer.h"

#include <algorithm>
#include <cstdio>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/written_files.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "win/box_painter.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_optimiser.h"
#include "landmarks/landmark_scores.h"
#include "landmarks/lmark_command.h"
#include "landmarks/view_projection.h"
#include "landmarks/svg_view_3d.h"
#include "platform/platform.h"
#include "win/data_view_resets.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/tag_editor.h"
#include "win/tree_layout.h"
#include "win/tree_view_edits.h"
#include "win/tree_viewer.h"

namespace {

// The window procedure, the message loop and the editing functions all work on this one global
// state, so a viewing has to be finished before another one starts.
LandmarkViewer& V = landmark_viewer;

// Indices below ntax are terminals, ntax is the root and larger ones are internal nodes. A
// terminal whose parent entry is 0 is not in this tree, while an internal node belongs to it as
// long as its index is below the node count.
bool in_tree(int v) {
  if (v == ntax) return true;
  return v < ntax ? V.tree[v] != 0 : v < tree_node_count(V.tree);
}

// The state vector may be shorter than the tree. A node beyond its end counts as not hidden.
bool hidden_by_shrinking(int v) {
  return static_cast<size_t>(v) < node_shrink_state.size() && node_shrink_state[static_cast<size_t>(v)] == -2;
}

int node_count() { return tree_node_count(V.tree); }

// The tree view's layout: rows from the child lists, x by depth, both
// spacings and the offsets applied.
void lay_out(int mode) {
  // The layout runs with preview_active at 0 and then gets the caller's value back, whereas
  // draw_picture raises the flag to 1 for painting.
  const int kept = preview_active;
  preview_active = 0;
  layout_tree_view(V.tree, ntax, mode);
  preview_active = kept;
}

void repaint() {
  if (V.window) send_message(V.window, msg_paint);
}

void close_viewer(int result) {
  V.result = result;
  V.open = false;
}

// Node positions and offsets move by the same amount, so a pan needs no new layout and a later
// layout starts from the panned offsets.
void pan_box_tree(int dx, int dy) {
  for (size_t v = 0; v < node_x.size() && v < node_y.size(); ++v) {
    node_x[v] += dx;
    node_y[v] += dy;
  }
  view_offset_x += dx;
  view_offset_y += dy;
}

void set_box_sizes(int size) { box_width = box_height = size; }

// The step is a tenth of a grid cell, at least one pixel, times the number of cells, so each cell
// grows or shrinks by whole pixels. With lmark_cells 11 and a box of 250, a cell is 25 pixels, a
// tenth is 2 and the step is 20; with a box of 60 the tenth rounds to 0, is raised to 1, and the
// step is 10. Taking at least 2 cells avoids a division by zero.
int box_size_step() {
  const int cells = std::max(2, lmark_cells);
  const int g = box_height / (cells - 1);
  return std::max(1, g * 10 / 100) * (cells - 1);
}

// Terminals with a box move right by half a box for the tree drawing.
void move_boxed_terminals(int dx) {
  for (int t = 0; t < ntax; ++t)
    if (in_tree(t) && V.box_shown[static_cast<size_t>(t)]) node_x[static_cast<size_t>(t)] += dx;
}

// The shift of wide pictures: the smallest positive x among the parents of
// the internal nodes that are in sight or just below it, less 20.
int auto_paint_shift() {
  if (!auto_shift) return 0;
  int smallest = -1;
  for (int v = ntax + 1; v < node_count(); ++v) {
    const int y = node_y[static_cast<size_t>(v)], parent = V.tree[v];
    // A node below the bottom edge still counts when its parent lies above that edge, since the
    // branch between them crosses the window.
    const bool in_sight = (y >= 0 && y < V.height) || (y >= V.height && node_y[static_cast<size_t>(parent)] < V.height);
    const int px = node_x[static_cast<size_t>(parent)];
    if (in_sight && px > 0 && (smallest < 0 || px < smallest)) smallest = px;
  }
  // A smallest parent x of 300 gives a shift of 280, which draws that parent at x 20. A value of 5
  // gives -15, which moves the picture right instead. With no candidate the picture stays where it
  // is.
  return smallest < 0 ? 0 : smallest - 20;
}

// The tree (branches, names, title) and every shown box, into dc.
void draw_picture(DeviceContext& dc, int shift, bool screen) {
  // The shift is applied to the shared node_x only while the tree is painted and is taken back
  // below. The boxes get it as an argument instead, so leaving it in node_x would count it twice.
  for (int& x : node_x) x -= shift;
  move_boxed_terminals(box_width / 2);
  const int kept_active = preview_active;
  preview_active = 1;
  if (screen) {
    dc.set_pen(8, 0xffffff);
    dc.rectangle(0, 0, V.width, V.height, 0xffffff);
  }
  select_pen(dc, branch_pen);
  paint_tree_view(dc, V.tree, ntax);
  preview_active = kept_active;
  if (screen) {
    dc.set_pen(1, 0);
    const int x = V.width - 360;
    const std::vector<std::string> lines = viewer_status_lines();
    // Lines are 30 pixels apart. In 3D the tilt line comes first at 40, which puts the editing
    // lines at 70 and below in both views.
    int y = view_is_3d ? 40 : 70;
    for (const std::string& text : lines) {
      dc.text_out(x, y, text);
      y = y == 40 ? 70 : y + 30;
    }
  }
  // This undoes the half-box move before any box is painted, because boxes are placed from the
  // true node positions. box_width must not change between the two calls, or the terminals would
  // drift with each paint.
  move_boxed_terminals(-(box_width / 2));
  for (int& x : node_x) x += shift;
  // Counting down paints the terminals after the internal nodes, so where boxes overlap the
  // terminal's lies on top.
  for (int v = node_count() - 1; v >= 0; --v) {
    if (!V.box_shown[static_cast<size_t>(v)] || !in_tree(v)) continue;
    // Boxes of shrunken nodes are left out on the screen only; the file gets them too.
    if (screen && hidden_by_shrinking(v)) continue;
    paint_landmark_viewer(V.tree, v, dc, -shift);
  }
}

void paint(Handle window) {
  DeviceContext& dc = window_dc(window);
  dc.clear();
  // The shift is stored, not just passed on, because drawn_position needs the same value to match
  // a later click with the picture on the screen.
  V.paint_shift = auto_paint_shift();
  draw_picture(dc, V.paint_shift, true);
  V.last_picture = dc.ops();
  set_focus(window);
}

// False when the file could not be opened; a failed write is told, naming
// the file.
bool write_file(const std::string& name, const std::string& text, int* open_error) {
  // On success open_error is left as the caller set it, and after a failed write it becomes 0, so
  // a nonzero value comes from a failed opening.
  int error = 0;
  bool opened = false;
  if (write_whole_file(name, text, &error, &opened)) return true;
  if (opened) message_box(write_failure_text(name, error), "Error", BoxButtons::ok, BoxIcon::error);
  *open_error = opened ? 0 : error;
  return opened;
}

// Command 389: the tree and its boxes, without status lines or background,
// as a picture in the file the user names (written as SVG).
void save_metafile(Handle window) {
  FileDialogRequest request;
  request.save = true;
  request.title = "Save tree to metafile...";
  request.filter = {"Metafiles (*.emf)", "*.emf"};
  request.extension = "emf";
  request.path_must_exist = true;
  request.overwrite_prompt = true;
  const std::optional<std::string> name = file_dialog(request);
  // A cancelled dialog, an empty name and a name longer than 260 characters all end the command
  // silently.
  if (!name || name->empty() || name->size() > 260) return;
  // The file holds every box: a picture that starts above or left of the
  // window's corner is moved into it while it is drawn.
  int left = 0, top = std::min(0, view_offset_y - line_height - 30);
  for (int v = 0; v < node_count(); ++v) {
    if (!in_tree(v)) continue;
    // left and top never rise above 0, so the picture is moved only when something sticks out. In
    // 2D a node at x 10 with a box 55 wide gives 10 - 27 - 20 = -37, and everything is drawn 37
    // pixels further right. A 3D box reaches further left of its node, hence the larger allowance.
    left = std::min(left, node_x[static_cast<size_t>(v)] - (view_is_3d ? 2 * box_width + 15 : box_width / 2) - 20);
    top = std::min(top, node_y[static_cast<size_t>(v)] - box_height - 10);
  }
  pan_box_tree(-left, -top);
  DeviceContext dc;
  dc.select_font(display_face, display_font_height);
  draw_picture(dc, 0, false);
  // The size is measured while the picture is still moved, so that it fits the coordinates just
  // drawn. The opposite pan afterwards puts node positions and offsets back.
  int width = 0, height = 0;
  for (int v = 0; v < node_count(); ++v) {
    if (!in_tree(v)) continue;
    width = std::max(width, node_x[static_cast<size_t>(v)] + 2 * box_width + 200);
    height = std::max(height, node_y[static_cast<size_t>(v)] + 2 * box_height + 40);
  }
  pan_box_tree(left, top);
  if (int error = 0; !write_file(*name, dc.to_svg(width, height), &error)) {
    message_box(open_failure_text("Sorry, couldn't open metafile!", *name, error), "Error", BoxButtons::ok, BoxIcon::error);
    invalidate_window(window);
  }
}

// The drawn position of landmark r at node v, as the box painter places it.
void drawn_position(int r, int v, const LandmarkPoint& p, int* sx, int* sy) {
  // Subtracting the last paint's shift turns layout coordinates into window coordinates.
  // view_scale must be current, which is why pick_edit_point computes it before calling here.
  const int x = node_x[static_cast<size_t>(v)] - V.paint_shift, y = node_y[static_cast<size_t>(v)];
  const double s = view_scale;
  // In 2D the box is centred on the node and y grows upwards from its lower edge. With the node at
  // x 200, a box 60 wide and a point 20 scaled pixels from the minimum, the result is 200 - 30 +
  // 20 = 190.
  if (!view_is_3d) {
    *sx = x - box_width / 2 + scaled_pixels((p.x - view_extent.min[0]) * s);
    *sy = y + box_height / 2 - scaled_pixels((p.y - view_extent.min[1]) * s);
    return;
  }
  (void)r;
  // In 3D the box stands to the left of the node, and x is measured back from the box's far side.
  // The anchor is global and stays changed after the call.
  box_anchor_x = x - (box_width / 2 + 15);
  box_anchor_y = y + box_height / 2;
  box_screen_point(box_width - scaled_pixels((p.x - view_extent.min[0]) * s),
                   scaled_pixels((p.y - view_extent.min[1]) * s), scaled_pixels((p.z - view_extent.min[2]) * s), sx, sy);
}

// box_content keeps a bare pointer into the edit_marks vector, so this has to run again whenever
// that vector is reassigned.
void refresh_box_content() {
  box_content.records = V.records;
  box_content.count = V.count;
  box_content.is_3d = view_is_3d;
  box_content.edit_marks = V.edit_marks.data();
}

void space_key(int key) {
  tree_view_key(key, V.tree);
  // Both spacings are made equal again after the key changed them. F4 and F6 take the larger, so
  // 70 and 80 become 80; the other keys take the smaller, so 70 and 60 become 60, but not less
  // than 18.
  if (key == key_f4 || key == key_f6) {
    level_step = row_step = std::max(level_step, row_step);
  } else {
    level_step = std::max(level_step, 18);
    row_step = std::max(row_step, 18);
    level_step = row_step = std::min(level_step, row_step);
  }
  // A spacing of 160 gives a 3D box of 64, and one of 70 gives a 2D box of 55. At the minimum of
  // 18 the 2D box is still 3 pixels.
  set_box_sizes(view_is_3d ? row_step * 2 / 5 : row_step - 15);
  lay_out(2);
}

void metafile_at_triple_size(Handle window) {
  const int kept_box = box_width;
  view_offset_x = 20;
  view_offset_y = 40;
  level_step *= 3;
  row_step *= 3;
  set_box_sizes(3 * kept_box);
  lay_out(2);
  // The save has to be complete when this call returns, because the lines below reduce the
  // spacings and the box size again. Dividing by 3 is exact, as both spacings were just multiplied
  // by 3.
  send_message(window, msg_command, viewer_save_metafile);
  invalidate_window(window);
  level_step /= 3;
  row_step /= 3;
  set_box_sizes(kept_box);
}

int largest_terminal(const std::vector<int>& coordinate) {
  int largest = 0;
  for (int t = 0; t < ntax; ++t)
    if (in_tree(t)) largest = std::max(largest, coordinate[static_cast<size_t>(t)]);
  return largest;
}

// Boxes are only switched on here, so the T and A keys add to what is shown. The root at ntax
// belongs to neither group.
void show_boxes(bool terminals) {
  for (int v = 0; v < node_count(); ++v)
    if (terminals ? v < ntax : v > ntax) V.box_shown[static_cast<size_t>(v)] = 1;
}

// Returns false for keys after which the window is not repainted here.
bool viewer_key(Handle window, int key, bool shift_held) {
  const bool editing = box_content.edit_mode != 0;
  const bool arrow = key == key_left || key == key_right || key == key_up || key == key_down || key == key_page_up ||
                     key == key_page_down;
  LandmarkLines& lines = lmark_lines;
  // F has two meanings: with a landmark selected in edit mode it recomputes that landmark's
  // points, otherwise it falls through to the frame toggle. The extent is saved around the call so
  // that the scale of the picture stays the same.
  if (key == 'F' && editing && box_content.edit_landmark >= 0) {
    const ViewExtent kept = view_extent;
    V.edit_score = iterate_fermat_points(V.tree, V.records[box_content.edit_landmark]);
    view_extent = kept;
    return true;
  }
  // In edit mode the arrows do not pan, even when no landmark is selected; move_edit_points then
  // returns without doing anything.
  if (arrow && editing) {
    move_edit_points(key);
    return true;
  }
  switch (key) {
    // The picture moves against the key, so Down pans it up and brings lower parts into sight.
    // These cases return false because the command handler repaints by itself.
    case key_down: case key_page_down: send_message(window, msg_command, viewer_pan_up); return false;
    case key_up: case key_page_up: send_message(window, msg_command, viewer_pan_down); return false;
    case key_left: send_message(window, msg_command, viewer_pan_left); return false;
    case key_right: send_message(window, msg_command, viewer_pan_right); return false;
    case key_pad_add: set_box_sizes(box_height + box_size_step()); return true;
    case key_pad_subtract: {
      int size = box_height - box_size_step();
      // The box stops at one pixel per grid cell. With lmark_cells 11 and a box of 12 the step is
      // 10, the size would be 2, and it becomes 10.
      if (size < lmark_cells) size = lmark_cells - 1;
      set_box_sizes(size);
      return true;
    }
    case '9': remake_box_pens(1); return true;
    case '0': remake_box_pens(0); return true;
    case 'E':
      box_content.edit_mode = !box_content.edit_mode;
      // Switching the mode either way drops the selection. Old marks may remain, but the next pick
      // finds another landmark number than -1 and clears them.
      box_content.edit_landmark = V.edit_node = -1;
      return true;
    case 'U': lines.show_numbers = !lines.show_numbers; return true;
    case 'O': lines.overlap_ancestor = !lines.overlap_ancestor; return true;
    case 'G': lines.show_grid = !lines.show_grid; return true;
    case 'F': lines.show_frame = !lines.show_frame; return true;
    case 'A': show_boxes(false); return true;
    case 'C': lines.show_connectors = !lines.show_connectors; return true;
    case 'T': show_boxes(true); return true;
    case 'N': std::fill(V.box_shown.begin(), V.box_shown.end(), 0); return true;
    case 'L':
      if (!factor_only_scores) lines.default_lines = !lines.default_lines;
      return true;
    case 'P': lines.apomorphy_paths = !lines.apomorphy_paths; return true;
    case 'D': lines.descendant_paths = !lines.descendant_paths; return true;
    case 'S': lines.user_lines = !lines.user_lines; return true;
    case key_home:
      view_offset_x = 20;
      view_offset_y = line_height + 40;
      lay_out(2);
      return true;
    // The first layout, at fixed offsets, measures how far the terminals reach; the second uses
    // offsets derived from that to bring the far end into the window. A largest y of 2000 gives a
    // vertical offset of -1900.
    case key_end:
      view_offset_y = 40;
      view_offset_x = 20;
      lay_out(2);
      view_offset_y = 100 - largest_terminal(node_y);
      view_offset_x = 100 - largest_terminal(node_x);
      lay_out(2);
      return true;
    case key_f1: case key_f2: case key_f11: case key_f12: build_view_rotation(key); return true;
    case key_f3: case key_f4: case key_f5: case key_f6: space_key(key); return true;
    // The result tells the caller how the viewing ended: -1 for Backspace or F7, 1 for Enter or
    // F8, 0 for Esc. No repaint is asked for, since the loop ends.
    case key_backspace: case key_f7: close_viewer(-1); return false;
    case key_enter: case key_f8: close_viewer(1); return false;
    case key_esc: close_viewer(0); return false;
    case 'M': metafile_at_triple_size(window); return true;
    default:
      // H has no case of its own and arrives here like any unassigned key. With Shift held no help
      // appears.
      if (!shift_held) show_viewer_keys(window, key);
      return false;
  }
}

void ensure_template() {
  if (find_dialog_template("BoxTreeDB")) return;
  register_dialog_template({"BoxTreeDB", "", {{id_ok, ControlKind::button, "OK"}, {id_cancel, ControlKind::button, "CANCEL"}},
                            {0, 0, 1000, 700}});
}

// What a viewing leaves behind when it ends, however it ends.
struct ViewingScope {
  // These values are captured on construction, so the scope object must exist before run_viewing
  // sets its own offsets. Spacings and box sizes are not among them and carry over to the next
  // viewing.
  int kept_offset_x = view_offset_x, kept_offset_y = view_offset_y;
  int kept_active = preview_active;
  std::string kept_title = preview_title;
  ~ViewingScope() {
    // The window may already be gone, for instance when waiting for its messages failed, so its
    // existence is checked first.
    if (V.window && window_exists(V.window)) destroy_window(V.window);
    V.window = 0;
    V.open = false;
    view_layout_stale = 1;
    view_offset_x = kept_offset_x;
    view_offset_y = kept_offset_y;
    preview_active = kept_active;
    tree_view_mode = 0;
    preview_title = kept_title;
    box_content.edit_mode = 0;
    // The records belong to the caller and the marks to the viewer, so no pointer to either is
    // kept once the viewing is over.
    box_content.records = nullptr;
    box_content.count = 0;
    box_content.edit_marks = nullptr;
    if (V.points_edited) {
      // The data set changed under the prepared records: they are released
      // by the command that opened the viewer, the minima must be found again.
      data_changed = 1;
      invalidate_landmark_minima(1);
      landmark_preparation_stale = 1;
    }
  }
};

}  // namespace

std::vector<std::string> viewer_status_lines() {
  std::vector<std::string> lines;
  char text[160];
  if (view_is_3d) {
    std::snprintf(text, sizeof text, "Tilt %i, rot %i", view_tilt, view_rotation);
    lines.emplace_back(text);
  }
  if (!box_content.edit_mode) return lines;
  const int r = box_content.edit_landmark;
  // The number is the score at the last pick minus the present one: it starts at zero, and a lower
  // score shows with a plus sign.
  if (r >= 0) std::snprintf(text, sizeof text, "Editing Point %i (score %+.5f)", r, V.edit_start_score - V.edit_score);
  else std::snprintf(text, sizeof text, "Editing (no point selected)");
  lines.emplace_back(text);
  if (r >= 0 && V.edit_node >= 0) {
    const LandmarkPoint& p = V.records[r].node_points[V.edit_node];
    if (view_is_3d) std::snprintf(text, sizeof text, "%.5f,%.5f,%.5f", p.x, p.y, p.z);
    else std::snprintf(text, sizeof text, "%.5f,%.5f", p.x, p.y);
    lines.emplace_back(text);
  } else {
    lines.emplace_back(view_is_3d ? "(move with arrows and pg up/dn)" : "(move with arrows)");
  }
  return lines;
}

bool pick_edit_point(int x, int y) {
  view_scale = compute_view_scale();
  for (int r = 0; r < V.count; ++r) {
    for (int v = 0; v < node_count(); ++v) {
      if (!in_tree(v) || !V.box_shown[static_cast<size_t>(v)] || hidden_by_shrinking(v)) continue;
      const LandmarkPoint& p = V.records[r].node_points[v];
      if (v < ntax && !point_observed(p)) continue;
      int sx = 0, sy = 0;
      drawn_position(r, v, p, &sx, &sy);
      // A hit must lie within 2 pixels on both axes. The first match wins, so of overlapping
      // points the one in the lowest record, then at the lowest node, is taken.
      if (std::abs(sx - x) >= 3 || std::abs(sy - y) >= 3) continue;
      // Clicking a point of the selected landmark toggles its node's mark. Clicking a point of
      // another landmark clears all marks and selects that landmark without marking the node, so a
      // second click is needed before the arrows move it.
      if (r == box_content.edit_landmark) {
        V.edit_marks[static_cast<size_t>(v)] ^= 1;
      } else {
        std::fill(V.edit_marks.begin(), V.edit_marks.end(), 0);
        box_content.edit_landmark = r;
      }
      V.edit_node = v;
      // Every pick restarts the comparison, so the displayed change covers only the moves made
      // since then.
      V.edit_start_score = V.edit_score = score_node_points(V.tree, V.records[r]);
      repaint();
      return true;
    }
  }
  return false;
}

void move_edit_points(int key) {
  const int r = box_content.edit_landmark;
  if (r < 0 || r >= V.count) return;
  LandmarkRecord& record = V.records[r];
  const double* lo = view_extent.min;
  const double* hi = view_extent.max;
  double step = 0;
  int axis = 0;
  // A step is one hundredth of the extent on the axis: x values from 50 to 150 give 1. The extent
  // is not updated here, so the steps keep their size as points move outwards.
  if (key == key_left || key == key_right) step = 0.01 * (hi[0] - lo[0]);
  else if (key == key_up || key == key_down) step = 0.01 * (hi[1] - lo[1]), axis = 1;
  else if (key == key_page_up || key == key_page_down) {
    axis = 2;
    // With no depth in the data a hundredth of it would be 0 and the point could not leave the
    // plane, so the step is taken from the width instead: a width of 33 gives about 1.
    step = hi[2] - lo[2] == 0 ? (hi[0] - lo[0]) * 0.030303030303030304 : 0.01 * (hi[2] - lo[2]);
  } else {
    return;
  }
  if (key == key_left || key == key_down || key == key_page_down) step = -step;
  for (int v = 0; v < node_count(); ++v) {
    if (!V.edit_marks[static_cast<size_t>(v)]) continue;
    LandmarkPoint& p = record.node_points[v];
    (axis == 0 ? p.x : axis == 1 ? p.y : p.z) += step;
    V.points_edited = true;
    // A terminal's point is data: its configuration takes the move too.
    if (v < ntax && config_points && config_points[v]) {
      ConfigPoints& stored = config_points[v][record.config];
      if (record.point < stored.count) stored.points[record.point] = p;
    }
  }
  V.edit_score = score_node_points(V.tree, record);
}

void show_viewer_keys(Handle, int key) {
  // With warn_dialogs off a mistyped key stays silent, and only H brings up the list.
  if (!warn_dialogs && key != 'H') return;
  message_box(
      "Legal keys for tree-viewer are:\n\n     T \t        display boxes for terminal Taxa\n     A\t        display boxes for "
      "Ancestors\n     N\t        display No boxes\n     L \t        toggle default connector lines\n     S \t        toggle "
      "series of user defined lines\n     P \t        display trajectories from\n      \t           ancestors "
      "(=aPomorphies)\n     D\t        display trajectories leading\n      \t           to Descendants\n     C\t        "
      "toggle display of connectors (3D only)\n     F \t        toggle display of frame\n     G\t        toggle display of "
      "grid\n   +/-\t        increase/decrease box size\n F1-F2\t        change box tilt (3D only)\nF11-12\t        rotate "
      "box (3D only)\n     O\t        overlap ancestor with each node\n     U\t        toggle display of numbers\n",
      "Pre-view screen", BoxButtons::ok, BoxIcon::information);
}

long long BoxTreeDB_landmark_proc(Handle window, unsigned message, long long wparam, long long lparam) {
  switch (message) {
    case msg_init_dialog:
      show_item(window, id_ok, false);
      show_item(window, id_cancel, false);
      set_focus(window);
      return 1;
    case msg_size:
      V.width = static_cast<int>(wparam);
      V.height = static_cast<int>(lparam);
      return 0;
    case msg_paint:
      if (V.tree) paint(window);
      return 0;
    case msg_command:
      switch (wparam) {
        case viewer_save_metafile: save_metafile(window); return 0;
        case viewer_pan_down:
          pan_box_tree(0, 100);
          if (view_offset_y >= V.height) view_offset_y = V.height - 30;
          break;
        case viewer_pan_up: pan_box_tree(0, -100); break;
        case viewer_pan_left: pan_box_tree(-100, 0); break;
        case viewer_pan_right: pan_box_tree(100, 0); break;
        // Other commands, among them the hidden OK and Cancel, do nothing here; run_viewing's loop
        // handles those two.
        default: return 0;
      }
      repaint();
      return 0;
    default: return 0;
  }
}

namespace {

int run_viewing(const int* tree, LandmarkRecord* records, int count) {
  ensure_template();
  ViewingScope scope;
  // One record with three dimensions is enough to show the whole set in 3D.
  const bool three_d = std::any_of(records, records + count, [](const LandmarkRecord& r) { return r.dims == 3; });
  // 1. The pens and first sizes, once per run.
  if (!viewer_pens_made) {
    make_box_pens();
    level_step = row_step = three_d ? 160 : 70;
    set_box_sizes(three_d ? 60 : 55);
    viewer_pens_made = 1;
  }
  // 2.
  view_is_3d = three_d;
  view_offset_y = line_height + 40;
  view_offset_x = 20;
  box_content = BoxContent{};
  V.tree = tree;
  V.records = records;
  V.count = count;
  V.edit_node = -1;
  V.points_edited = false;
  V.result = 1;
  ++V.viewings;
  // 3. The extent of the observed terminal points.
  view_extent = ViewExtent{};
  build_view_rotation(0);
  for (int r = 0; r < count; ++r)
    for (int t = 0; t < ntax; ++t) {
      // Only terminals of this tree with observed points count; a record without node points is
      // skipped.
      if (!in_tree(t) || !records[r].node_points) continue;
      const LandmarkPoint& p = records[r].node_points[t];
      if (!point_observed(p)) continue;
      const double c[3] = {p.x, p.y, p.z};
      for (int a = 0; a < 3; ++a) {
        view_extent.min[a] = std::min(view_extent.min[a], c[a]);
        view_extent.max[a] = std::max(view_extent.max[a], c[a]);
      }
    }
  // 4.
  V.box_shown.assign(static_cast<size_t>(node_slots) + 1, 1);
  // The root starts without a box; all other nodes start with one.
  V.box_shown[static_cast<size_t>(ntax)] = 0;
  V.edit_marks.assign(static_cast<size_t>(node_slots) + 1, 0);
  // This must follow the assignment of edit_marks above, which may move the vector's storage.
  refresh_box_content();
  lay_out(0);
  // 5.
  V.window = create_dialog("BoxTreeDB", main_window, BoxTreeDB_landmark_proc);
  show_window(V.window, ShowState::maximized);
  const Rect rect = window_rect(V.window);
  // The size is sent explicitly so that width and height are known before the first paint, which
  // uses them for the background, the status column and the shift.
  send_message(V.window, msg_size, rect.width(), rect.height());
  window_dc(V.window).select_font(display_face, display_font_height);
  V.open = true;
  repaint();
  // The loop: button releases and keys of the window, and its sizing and
  // painting; the rest is dropped.
  QueuedMessage message;
  while (V.open) {
    // When no more messages can be had for the window, the viewing ends as if Enter had been
    // pressed.
    if (!wait_window_message(V.window, &message)) {
      close_viewer(1);
      break;
    }
    bool repaint_now = false;
    if (message.message == msg_size || message.message == msg_paint) {
      // The window system's own news of the window (maximised as it opens)
      // reaches the procedure, as it would were it sent to it directly.
      dispatch_message(message);
      repaint_now = message.message == msg_size;
    } else if (message.message == msg_left_up && click_consumed) {
      click_consumed = 0;  // the release that ends a double click in the main view
    } else if (message.message == msg_left_up) {
      // The low 16 bits hold x and the next 16 hold y, so 0x00640032 means x 50 and y 100.
      const int x = static_cast<int>(message.lparam & 0xffff), y = static_cast<int>(message.lparam >> 16 & 0xffff);
      if (box_content.edit_mode) {
        pick_edit_point(x, y);
      } else {
        const int node = node_under_cursor(V.tree, x, y);
        // A click outside edit mode can only switch a box on; N is the key that clears them.
        if (node >= 0) V.box_shown[static_cast<size_t>(node)] = 1;
        repaint_now = node >= 0;
      }
    } else if (message.message == msg_key_down) {
      repaint_now = viewer_key(V.window, static_cast<int>(message.wparam), (message.lparam & key_with_shift) != 0);
    } else if (message.message == msg_command && (message.wparam == id_ok || message.wparam == id_cancel)) {
      // Enter and Esc typed while the viewer itself has the focus come as
      // its hidden OK and Cancel: they close it as the keys do.
      repaint_now = viewer_key(V.window, message.wparam == id_ok ? key_enter : key_esc, false);
    }
    // A key may just have closed the viewer, in which case nothing more is painted.
    if (repaint_now && V.open) repaint();
  }
  return V.result;
}

}  // namespace

int show_landmark_viewer(const int* tree, LandmarkRecord* records, int count) {
  // With nothing to show, the result is the same as for a viewing accepted with Enter.
  if (!tree || !records || count <= 0) return 1;
  const int result = run_viewing(tree, records, count);
  // By now the scope in run_viewing has been destroyed, so after edits the preparation is already
  // marked stale when the release below is called.
  if (result == 0) {
    // Esc stops the command that opened the viewer; the prepared data go
    // with it when points were moved.
    release_stale_landmark_preparation();
    poll_user(2);
  }
  return result;
}
