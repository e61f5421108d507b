// The tree preview window and its tag editor.
#include "win/tag_editor.h"

#include <cstring>

#include "data/dataset.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/tree_diagram.h"
#include "platform/platform.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"
#include "win/tree_preview.h"
#include "win/tree_viewer.h"

namespace {

struct Preview {
  int* tree = nullptr;
  int anchor = 0;
  bool tag_editing = false;
  bool rotation_mode = false;
  bool group_mode = false;
  bool ctrl_held = false;
  int source = -1;
  bool tags_changed = false;
  bool done = false;
  int result = 0;
};

Preview preview;

void lay_out(int mode) {
  layout_tree_view(preview.tree, preview.anchor, mode);
  layout_box_tree(preview.tree, preview.anchor, 0, 0);
}

void leave(int result) {
  preview.done = true;
  preview.result = result;
}

void note(const char* text) { message_box(text, "Note...", BoxButtons::ok); }

void drop_source() {
  if (preview.source >= 0) set_node_mark(preview.source, 0);
  preview.source = -1;
}

void left_click(int node, bool ctrl) {
  if (node < 0) return;
  // Picking groups: a left click marks the node, a right click unmarks it.
  if (preview_picking) {
    set_node_mark(node, 1);
    return;
  }
  if (preview.rotation_mode) {
    layout_tree_view(preview.tree, preview.anchor, -(node + 1));
    layout_box_tree(preview.tree, preview.anchor, 0, 0);
    return;
  }
  if (names_hidden) {
    // A terminal toggles its own flag; an internal node toggles its flag and
    // hands it to every terminal below it.
    if (taxon_named.size() < static_cast<size_t>(node_slots)) taxon_named.resize(static_cast<size_t>(node_slots), 0);
    const unsigned char flag = taxon_named[static_cast<size_t>(node)] ^= 1;
    if (node >= ntax)
      for (int v : subtree_preorder(node))
        if (v < ntax) taxon_named[static_cast<size_t>(v)] = flag;
    return;
  }
  if (!preview.tag_editing || ctrl) return;
  drop_source();
  preview.source = node;
  set_node_mark(node, 1);
}

void right_click(int node, bool ctrl) {
  if (preview_picking) {
    if (node >= 0) set_node_mark(node, 0);
    return;
  }
  if (!preview.tag_editing) return;
  if (preview.source < 0) {
    if (beep_on) platform_beep();
    message_box("No node selected for moving\n\nSelect source node with left button,\ntarget with right button", "ERROR",
                BoxButtons::ok, BoxIcon::error);
    return;
  }
  if (node < 0) return;
  if (node == preview.source) {
    drop_source();
    return;
  }
  if (!ctrl) {
    // Moving a node within the tree is not built: the source is dropped.
    drop_source();
    return;
  }
  std::string target = node_label_text(node);
  if (!target.empty()) {
    BoxAnswer answer = message_box("Destination node is labelled already.  Overwrite label instead of appending?",
                                   "Warning", BoxButtons::yes_no_cancel, BoxIcon::warning);
    if (answer == BoxAnswer::cancel) {
      drop_source();
      return;
    }
    if (answer == BoxAnswer::yes) target.clear();
  }
  set_node_text(node, target + node_label_text(preview.source));
  set_node_text(preview.source, "");
  preview.tags_changed = true;
  drop_source();
  lay_out(0);
}

void preview_key(Handle window, int key) {
  switch (key) {
    case key_ctrl: preview.ctrl_held = true; return;
    case key_down:
    case key_page_down: shift_tree_view(0, -100); return;
    case key_up:
    case key_page_up:
      if (view_offset_y < 40) shift_tree_view(0, 100);
      return;
    case key_left: shift_tree_view(100, 0); return;
    case key_right: shift_tree_view(-100, 0); return;
    case key_pad0: legend_at_node = !legend_at_node; return;
    case key_pad_add: ++name_offset; return;
    case key_pad_subtract: name_offset = std::max(0, name_offset - 1); return;
    case key_pad_multiply: ++legend_shift; return;
    case key_pad_divide: legend_shift = std::max(0, legend_shift - 1); return;
    case 'N':
      names_hidden = !names_hidden;
      if (names_hidden) taxon_named.assign(static_cast<size_t>(node_slots), 0);
      return;
    case 'H': show_viewer_keys(window); return;
    case 'G':
      if (preview.tag_editing) return;
      preview.group_mode = !preview.group_mode;
      preview.rotation_mode = false;
      if (preview.group_mode)
        note("You've entered \"group selection mode\"\nClicking on a node, fits that group to screen.\nPress \"G\" again to exit this mode...");
      return;
    case 'R':
      if (preview.tag_editing) return;
      preview.rotation_mode = !preview.rotation_mode;
      preview.group_mode = false;
      if (preview.rotation_mode)
        note("You've entered \"rotation mode\"\nClicking on a node, rotates it.\nPress \"R\" again to exit this mode...");
      return;
    case key_home:
      view_offset_x = 20;
      view_offset_y = line_height + 40;
      lay_out(2);
      return;
    case key_f1: case key_f2: case key_f3: case key_f4: case key_f5: case key_f6: case key_f11: case key_f12:
    case 'K':
      tree_view_key(key, preview.tree);
      return;
    case key_backspace:
    case key_f7: leave(-1); return;
    case key_enter:
    case key_f8: leave(1); return;
    case key_esc:
      if (!preview.tag_editing) leave(0);
      return;
    case 'S': leave(2); return;
    default: return;
  }
}

}  // namespace

void set_node_text(int node, const std::string& text) {
  if (!node_labels || node < 0 || node >= node_slots || !node_labels[node]) return;
  const size_t room = 2 * static_cast<size_t>(name_length);
  if (room == 0) return;
  const size_t length = std::min(text.size(), room - 1);
  std::memcpy(node_labels[node], text.data(), length);
  node_labels[node][length] = 0;
}

void show_viewer_keys(Handle) {
  static const char* const lines[] = {
      "        H\t     help (i.e. display this message)",
      "    F1-F2\t     make tree branches thinner/thicker",
      "    F3-F4\t     make tree narrower/wider",
      "    F5-F6\t     make tree shorter/longer",
      "F11-F12\t     move branch legends up/dn",
      "      / *\t     move branch legends left/right",
      "      - +\t     move taxon names left/right",
      "        C\t     set colors for mapping characters      ",
      "       F7\t     go to previous tree (also <backspace>)",
      "       F8\t     move to next tree (also <enter>)",
      "      ESC\t     exit (without saving)",
      "        S\t     save tree diagram to text buffer",
      " CTL+S\t     save tree diagram as an SVG file",
      "        M\t     save current screen to a metafile",
      "        N\t     display taxon names / don't (toggle)",
      "        T\t     store tags for this tree (must be unlocked)   ",
      "        F\t     fit tree to screen height / don't ",
      "        L\t     legends above/center/below, in multitag trees",
      "        R\t     rotation mode (toggle)",
      "        G\t     followed by left-click on a group, zooms-in",
      "         \t     on group (only under screen-fitting mode)",
  };
  std::string text = "Legal keys for tree-viewer are:\n\n";
  for (const char* line : lines) {
    text += line;
    text += '\n';
  }
  text += '\n';
  message_box(text, "Pre-view screen", BoxButtons::ok);
}

long long BoxTreeDB_proc(Handle window, unsigned message, long long wparam, long long lparam) {
  if (!preview.tree) return 0;
  switch (message) {
    case msg_paint: {
      DeviceContext& dc = window_dc(window);
      dc.clear();
      paint_tree_view(dc, preview.tree, preview.anchor);
      return 0;
    }
    case msg_key_down:
      preview_key(window, static_cast<int>(wparam));
      invalidate_window(window);
      return 0;
    case msg_left_up:
    case msg_right_up: {
      const int x = static_cast<int>(lparam & 0xffff), y = static_cast<int>(lparam >> 16 & 0xffff);
      const int node = node_under_cursor(preview.tree, x, y);
      const bool ctrl = preview.ctrl_held || (wparam & click_with_ctrl) != 0;
      if (message == msg_left_up) left_click(node, ctrl);
      else right_click(node, ctrl);
      invalidate_window(window);
      return 0;
    }
    case msg_command:
      if (wparam == id_ok) leave(1);
      if (wparam == id_cancel) leave(0);
      return 0;
    default: return 0;
  }
}

int edit_tags_interactively(int* tree, int anchor, bool tag_editing) {
  const int kept_x = view_offset_x, kept_y = view_offset_y;
  preview = Preview{};
  preview.tree = tree;
  preview.anchor = anchor;
  preview.tag_editing = tag_editing;
  preview_active = 1;
  preview_tag_editing = tag_editing;
  view_offset_x = 20;
  view_offset_y = line_height + 40;
  lay_out(0);
  preview_title = tag_editing ? tag_editing_title : "";
  if (tag_editing) clear_node_marks();
  Handle window = create_window("BoxTreeDB", "", BoxTreeDB_proc, main_window, 0, {0, 0, 1000, 700});
  show_window(window, ShowState::maximized);
  window_dc(window).select_font(display_face, display_font_height);
  send_message(window, msg_paint);
  // The preview's own loop; on the stand-in a queue run dry leaves it.
  QueuedMessage message;
  while (!preview.done) {
    if (!get_message(&message)) {
      leave(0);
      break;
    }
    dispatch_message(message);
  }
  destroy_window(window);
  view_layout_stale = 1;
  view_offset_x = kept_x;
  view_offset_y = kept_y;
  preview_active = 0;
  preview_tag_editing = 0;
  preview_title.clear();
  tree_view_mode = 0;
  if (main_window) invalidate_window(main_window);
  if (tag_editing)
    out_printf("%s\n", preview.tags_changed ? "Changed tree-tags with graphic interface" : "No tree-tags were changed");
  const int result = preview.result;
  preview = Preview{};
  return result;
}
