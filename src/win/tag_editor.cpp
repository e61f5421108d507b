// The tree preview window and its tag editor.
#include "win/tag_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

#include "data/dataset.h"
#include "data/tree_tag_store.h"
#include "interp/housekeeping.h"
#include "interp/written_files.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "platform/platform.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"
#include "win/tree_preview.h"
#include "trees/tree_tags.h"
#include "win/tree_view_edits.h"
#include "win/tree_viewer.h"
#include "win/window_shell.h"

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
  // Node picking: the levels below each picked node that are marked too.
  bool picking = false;
  std::vector<int> depth;
};

Preview preview;

void lay_out(int mode) {
  layout_tree_view(preview.tree, preview.anchor, mode);
  layout_box_tree(preview.tree, preview.anchor, 0, 0);
}

void fit_anchor();

// A fitted preview keeps its anchor at the left margin.
void anchor_to_margin() {
  if (!fit_to_height) return;
  const int dx = tree_view_home_x - node_x[static_cast<size_t>(preview.anchor)];
  for (int v : subtree_preorder(preview.anchor)) node_x[static_cast<size_t>(v)] += dx;
}

void leave(int result) {
  preview.done = true;
  preview.result = result;
}

void note(const char* text) { message_box(text, "Note...", BoxButtons::ok); }

// False when the file could not be opened, with the reason in
// *open_error; a failed write is told, naming the file.
bool write_text_file(const std::string& name, const std::string& text, int* open_error) {
  int error = 0;
  bool opened = false;
  if (write_whole_file(name, text, &error, &opened)) return true;
  if (opened) message_box(write_failure_text(name, error), "Error", BoxButtons::ok, BoxIcon::error);
  *open_error = opened ? 0 : error;
  return opened;
}

// Command 389: the picture in a file the user names (written as SVG). The
// save dialog asks before a file is replaced.
void save_preview_metafile(Handle window) {
  FileDialogRequest request;
  request.save = true;
  request.title = "Save tree to metafile...";
  request.filter = {"Metafiles (*.emf)", "*.emf"};
  request.extension = "emf";
  request.overwrite_prompt = true;
  const std::optional<std::string> name = file_dialog(request);
  if (!name || name->empty()) return;
  DeviceContext dc;
  dc.select_font(display_face, display_font_height);
  paint_tree_view(dc, preview.tree, preview.anchor);
  draw_colour_key(dc, 0);
  int error = 0;
  if (!write_text_file(*name, dc.to_svg(max_node_x + 300, max_node_y + 2 * line_height + 80), &error)) {
    message_box(open_failure_text("Sorry, couldn't open metafile!", *name, error), "Error", BoxButtons::ok, BoxIcon::error);
    invalidate_window(window);
  }
}

// Key T: the node texts and the title become the tree tags.
void store_tags_of_preview() {
  if (view_locked) {
    message_box("Pressing 'T' stores tree-tags\nwhen tree is unlocked.\nIf you wish to store tags, unlock\ntree first and run "
                "this command again.",
                "Wrong key", BoxButtons::ok);
    return;
  }
  clear_tree_tags();
  const int kept = tags_connected;
  tags_connected = 1;
  copy_legends_to_tags(preview.tree, preview_title.c_str());
  tags_connected = kept;
  message_box("Current tree tags were stored...  ", "Tags...", BoxButtons::ok);
}

// The node drawn at (x, y): only nodes of the anchor's clade are drawn.
int node_at(int x, int y) {
  const int node = node_under_cursor(preview.tree, x, y);
  if (node < 0) return -1;
  for (int v = node, guard = 0; guard <= node_slots; ++guard) {
    if (v == preview.anchor) return node;
    if (v == ntax || v < 0) return -1;
    v = preview.tree[v];
  }
  return -1;
}

void drop_source() {
  if (preview.source >= 0) set_node_mark(preview.source, 0);
  preview.source = -1;
}

// Marks (flag 1) or clears (0) the nodes below node down to depth levels;
// true when every node below it ends marked.
bool mark_descendants(int node, int depth, int flag) {
  std::vector<int> level{node};
  bool all = true;
  for (int d = 1; !level.empty(); ++d) {
    std::vector<int> next;
    for (int v : level)
      if (v >= ntax)
        for (int c = first_child[v]; c >= 0; c = next_sister[c]) next.push_back(c);
    for (int v : next) {
      if (d <= depth) set_node_mark(v, flag ? std::max<int>(1, tree_view_marks[static_cast<size_t>(v)]) : 0);
      else all = false;
    }
    level = next;
  }
  return all;
}

bool select_to_depth(int node, int depth, int flag, bool all_selected) {
  return mark_descendants(node, all_selected ? node_slots : depth, flag);
}

void pick_click(int node, bool ctrl, bool right) {
  if (node < 0) return;
  int& depth = preview.depth[static_cast<size_t>(node)];
  const int mark = tree_view_marks[static_cast<size_t>(node)];
  if (right) {
    if (mark == 2 && depth >= 1) {
      mark_descendants(node, depth, 0);
      --depth;
      if (depth > 0) mark_descendants(node, depth, 1);
      else set_node_mark(node, 1);
    } else if (mark == 1) {
      set_node_mark(node, 0);
      depth = 0;
    }
    return;
  }
  if (mark == 0) {
    set_node_mark(node, 1);
    depth = 0;
  } else {
    set_node_mark(node, 2);
    ++depth;
  }
  if (select_to_depth(node, depth, 1, ctrl) && node >= ntax && depth > 0) {
    char text[200];
    const std::string name = node_label_text(node);
    if (!name.empty()) std::snprintf(text, sizeof text, "All the members of \"%s\" are now selected", name.c_str());
    else std::snprintf(text, sizeof text, "All the descendants of node %i are now selected", node);
    message_box(text, "Please note...", BoxButtons::ok);
  }
}

void left_click(int node, bool ctrl) {
  if (preview.picking) {
    pick_click(node, ctrl, false);
    return;
  }
  if (node < 0) return;
  if (preview.rotation_mode) {
    layout_tree_view(preview.tree, preview.anchor, -(node + 1));
    layout_box_tree(preview.tree, preview.anchor, 0, 0);
    return;
  }
  if (preview.group_mode && fit_to_height && node >= ntax) {
    // The fit zooms onto the clicked group.
    preview.anchor = node;
    fit_anchor();
    anchor_to_margin();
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
  if (!preview.tag_editing) return;
  if (ctrl) {
    shrink_node = -(node + 1);
    dialog_box("TREESHRINKDB", main_window, TreeShrinkDB_proc);
    lay_out(2);
    return;
  }
  drop_source();
  preview.source = node;
  set_node_mark(node, 1);
}

void right_click(int node, bool ctrl) {
  if (preview.picking) {
    pick_click(node, ctrl, true);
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
    // Without Ctrl the source's clade moves onto the target's branch (the
    // move may number the nodes anew: the mark goes first).
    const int source = preview.source;
    drop_source();
    if (check_node_membership(source, node, preview.tree)) preview.tags_changed = true;
    lay_out(0);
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

// The vertical and horizontal scales of a fitted view of the anchor's clade.
void fit_anchor() {
  const double scale = static_cast<double>(fit_window_height) / std::max(1, terminals_shown(preview.anchor));
  level_step = std::max(1, std::min(level_step, static_cast<int>(std::lround(12 * scale))));
  fit_x_scale = 1.0;
  lay_out(2);
  int largest = 1;
  for (int v : subtree_preorder(preview.anchor)) largest = std::max(largest, node_x[static_cast<size_t>(v)]);
  // The names keep their room to the right of the widest branch.
  int widest_name = 0;
  for (int v : subtree_preorder(preview.anchor))
    if (v < ntax) widest_name = std::max(widest_name, (static_cast<int>(std::strlen(taxon_print_name(v))) + 1) * char_width);
  const int room = std::max(fit_window_width / 2, fit_window_width - widest_name - name_offset - 10);
  fit_x_scale = std::max(0.3333, static_cast<double>(room) / largest);
  lay_out(2);
}

// The room a fitted preview fills: the window less the margin above (the
// title line, as the preview opens) and a line below, so that the last row
// shows whole.
void take_fit_room(int width, int height) {
  fit_window_width = std::max(1, width);
  fit_window_height = std::max(1, height - 40 - 2 * line_height);
}

// Key F: the tree fitted to the window's height, or back to fixed steps.
void toggle_fitting() {
  fit_to_height = !fit_to_height;
  if (!fit_to_height) {
    level_step = 10;
    fit_x_scale = 1.0;
    lay_out(2);
    return;
  }
  row_step = 15;
  fit_anchor();
}

// Key P: the picture on one page of the printer the user chooses.
void print_preview() {
  if (!print_dialog()) return;
  DeviceContext dc;
  dc.select_font(display_face, display_font_height);
  paint_tree_view(dc, preview.tree, preview.anchor);
  draw_colour_key(dc, 0);
  print_document({"Printing tree", {dc.ops()}, dc.face(), dc.line_height()});
}

// With shrinking on: the anchor shrinks every group (or expands them all
// when some are shrunk); another node toggles the group equal to its clade.
void preview_double_click(int node) {
  if (node < 0 || !shrink_on || !shrink_groups) return;
  if (node == preview.anchor) {
    toggle_all_shrunk_groups();
  } else if (!toggle_shrunk_group_of(preview.tree, node)) {
    char text[96];
    std::snprintf(text, sizeof text, "Cannot shrink node %i (must define it first, under Tree/View)", node);
    message_box(text, "ERROR", BoxButtons::ok, BoxIcon::error);
    return;
  }
  lay_out(2);
}

// A right double click on an unlocked tree edits the node's text.
void preview_right_double_click(int node) {
  if (node < 0 || view_locked || preview.picking) return;
  shrink_node = -(node + 1);
  dialog_box("TREESHRINKDB", main_window, TreeShrinkDB_proc);
  preview_title = "Tree with user-defined branch-legends";
  lay_out(2);
}

void preview_key(Handle window, int key, bool ctrl) {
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
    case 'L':
      if (tagged_layout_in_use) {
        tag_text_placement = tag_text_placement % 3 + 1;
        lay_out(2);
      }
      return;
    case 'C':
      if (!preview.picking && colour_mode >= 2) send_message(window, msg_command, 206);
      return;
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
      view_offset_x = tree_view_home_x;
      view_offset_y = line_height + 40;
      lay_out(2);
      anchor_to_margin();
      return;
    case key_f1: case key_f2: case key_f3: case key_f4: case key_f5: case key_f6: case key_f11: case key_f12:
    case 'K':
      tree_view_key(key, preview.tree, preview.anchor);
      return;
    case key_backspace:
    case key_f7:
      if (!preview.picking) leave(-1);
      return;
    case key_enter: leave(1); return;
    case key_f8:
      if (!preview.picking) leave(1);
      return;
    case key_esc:
      if (!preview.tag_editing) leave(0);
      return;
    case 'S':
      if (ctrl) {
        if (choose_svg_file(window, preview.tree)) leave(1);
        return;
      }
      if (!preview.picking) leave(2);
      return;
    case 'T':
      if (!preview.tag_editing) store_tags_of_preview();
      return;
    case 'F': toggle_fitting(); return;
    case key_end: {
      view_offset_x = 20;
      view_offset_y = 40;
      lay_out(2);
      int largest_x = 0, largest_y = 0;
      for (int v : subtree_preorder(preview.anchor)) {
        largest_x = std::max(largest_x, node_x[static_cast<size_t>(v)]);
        largest_y = std::max(largest_y, node_y[static_cast<size_t>(v)]);
      }
      shift_tree_view(100 - largest_x, 100 - largest_y);
      return;
    }
    case 'P': send_message(window, msg_command, 267); return;
    case 'M':
      view_offset_x = 20;
      view_offset_y = 40;
      lay_out(2);
      send_message(window, msg_command, 389);
      return;
    default: return;
  }
}

}  // namespace

// The colours of the mapped character's states beside the tree.
void draw_colour_key(DeviceContext& dc, int top) {
  if (colour_mode != 2 || !colour_key_shown) return;
  const int c = mapped_character;
  const bool known = c >= 0 && c < nchar && char_records;
  const int states = known ? std::min<int>(10, static_cast<int>(char_records[c].nstates)) : 10;
  const Pen kept = selected_pen;
  for (int s = 0; s < states; ++s) {
    select_pen(dc, mapping_pens[static_cast<size_t>('0' + s)]);
    dc.move_to(550, top + 28 + 18 * s);
    dc.line_to(560, top + 28 + 18 * s);
    const char* name = known && state_names && state_names[c] ? state_names[c][s] : nullptr;
    char text[64];
    if (name && *name) std::snprintf(text, sizeof text, "%s", name);
    else std::snprintf(text, sizeof text, "state %i", s);
    dc.text_out(570, top + 20 + 18 * s, text);
  }
  select_pen(dc, ambiguity_pen);
  dc.move_to(550, top + 28 + 18 * states);
  dc.line_to(560, top + 28 + 18 * states);
  dc.text_out(570, top + 20 + 18 * states, "Ambiguous");
  select_pen(dc, kept);
}

void save_tags_svg(const std::string& file_name, const int* tree, int thickness, bool in_colour) {
  if (!tag_texts || !tag_tree) return;
  // The node texts stand in for the tags while the export runs.
  const size_t width = static_cast<size_t>(tag_text_width), slots = static_cast<size_t>(node_slots);
  std::vector<char> kept_texts(width * slots);
  for (size_t v = 0; v < slots; ++v) std::memcpy(&kept_texts[v * width], tag_texts[v], width);
  const std::vector<int> kept_tree(tag_tree, tag_tree + slots);
  const int kept_present = tree_tags_present;
  const std::string kept_title = tag_title;
  std::vector<std::string> texts;
  for (int v = 0; v < tree_node_count(tree); ++v) texts.emplace_back(node_label_text(v));
  replace_tag_tree(tree, texts, "");
  std::snprintf(tag_title, sizeof tag_title, "%s", kept_title.c_str());
  char command[600];
  std::snprintf(command, sizeof command, in_colour ? "ttag & %s color thick %i;" : "ttag & %s thick %i;", file_name.c_str(),
                thickness);
  run_shell_action(command);
  if (kept_present) {
    replace_tag_tree(kept_tree.data(), {}, "");
    for (size_t v = 0; v < slots; ++v) std::memcpy(tag_texts[v], &kept_texts[v * width], width);
  } else {
    std::memcpy(tag_tree, kept_tree.data(), sizeof(int) * slots);
  }
  tree_tags_present = kept_present;
  std::snprintf(tag_title, sizeof tag_title, "%s", kept_title.c_str());
}

int choose_svg_file(Handle, const int* tree) {
  FileDialogRequest request;
  request.save = true;
  request.title = "Open SVG File";
  request.filter = {"SVG files (*.svg)", "*.svg"};
  request.extension = "svg";
  request.overwrite_prompt = true;
  std::optional<std::string> name = file_dialog(request);
  if (!name || name->empty() || name->size() > 260) return 0;
  // The name goes into a command text: one that would end it is refused.
  if (!file_name_acceptable(*name)) return 0;
  mask_blanks(*name);
  save_tags_svg(*name, tree, branch_width, colour_mode > 1);
  return 1;
}

namespace {

bool node_present(const int* tree, int v) {
  return v == ntax || (v >= 0 && v < tree_node_count(tree) && tree[v] != 0);
}

// v lies in the clade of a (a itself included).
bool in_clade(const int* tree, int v, int a) {
  for (int x = v, guard = 0; guard <= node_slots; ++guard) {
    if (x == a) return true;
    if (x == ntax) return false;
    x = tree[x];
  }
  return false;
}

std::vector<int> children_of(const int* tree, int v) {
  std::vector<int> kids;
  for (int x = 0; x < tree_node_count(tree); ++x)
    if (x != ntax && node_present(tree, x) && tree[x] == v) kids.push_back(x);
  return kids;
}

}  // namespace

int check_node_membership(int source, int target, int* tree) {
  if (!tree || source == target || source == ntax || !node_present(tree, source) || !node_present(tree, target)) return 0;
  // A clade cannot go onto a branch inside itself.
  if (in_clade(tree, target, source)) return 0;
  const int parent = tree[source];
  const std::vector<int> sisters = [&] {
    std::vector<int> kids = children_of(tree, parent);
    kids.erase(std::find(kids.begin(), kids.end(), source));
    return kids;
  }();
  // Onto its parent's branch or its only sister's: the tree stays as it is.
  if (sisters.size() == 1 && (target == parent || target == sisters[0])) return 0;
  const int count = tree_node_count(tree);
  const bool freed_parent = parent != ntax && sisters.size() == 1;
  const bool freed_root_child = parent == ntax && sisters.size() == 1 && sisters[0] > ntax;
  if (!freed_parent && !freed_root_child && count >= node_slots) return 0;
  int join = count;
  if (freed_parent) {
    // The parent is left with one descendant: it goes, and is the joining node.
    tree[sisters[0]] = tree[parent];
    join = parent;
  } else if (freed_root_child) {
    // The root keeps two branches: its only other child's descendants move up.
    for (int x : children_of(tree, sisters[0])) tree[x] = ntax;
    join = sisters[0];
    if (target == join) target = ntax;
  } else {
    tree[ntax] = count + 1;
  }
  if (target == ntax) {
    for (int x : children_of(tree, ntax))
      if (x != source && x != join) tree[x] = join;
    tree[join] = ntax;
    tree[source] = ntax;
  } else {
    tree[join] = tree[target];
    tree[target] = join;
    tree[source] = join;
  }
  // The joining node is a new group: it has no text yet.
  set_node_text(join, "");
  // Stored trees keep the canonical numbering; the texts follow their nodes.
  std::vector<int> origin(static_cast<size_t>(node_slots) + 1);
  std::iota(origin.begin(), origin.end(), 0);
  renumber_internal_nodes(tree, origin.data());
  std::vector<std::string> texts;
  const int nodes = tree_node_count(tree);
  for (int v = 0; v < nodes; ++v) texts.emplace_back(node_label_text(v));
  for (int v = ntax + 1; v < nodes; ++v) set_node_text(v, texts[static_cast<size_t>(origin[static_cast<size_t>(v)])]);
  return 1;
}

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

namespace {

// The window's name: what it shows, by the title line when there is one.
std::string preview_caption() {
  std::string title = preview_title;
  while (!title.empty() && (title.back() == ':' || title.back() == ' ' || title.back() == '\n')) title.pop_back();
  return title.empty() ? "Tree preview" : "Tree preview - " + title;
}

// Room kept for a bar along the other edge, as the tree view keeps it.
constexpr int preview_bar_room = 20;
// Wheel requests of preview_scroll beside the scroll bar's own.
enum { scroll_line_up, scroll_line_down, scroll_page_up, scroll_page_down, scroll_thumb_position, scroll_thumb_track,
       scroll_wheel_up, scroll_wheel_down };

// The diagram as drawn, in window pixels, with the margins it opens with:
// the title line above, the stub of the anchor to the left, the names to
// the right, a line below.
struct DiagramExtent {
  int top = 0, bottom = 0, left = 0, right = 0;
};
int painted_line_height = 18, painted_char_width = 8;

DiagramExtent diagram_extent() {
  DiagramExtent e{1 << 30, -(1 << 30), 1 << 30, -(1 << 30)};
  for (int v : subtree_preorder(preview.anchor)) {
    if (static_cast<size_t>(v) < node_shrink_state.size() && node_shrink_state[static_cast<size_t>(v)] == -2) continue;
    const int x = node_x[static_cast<size_t>(v)], y = node_y[static_cast<size_t>(v)];
    e.top = std::min(e.top, y);
    e.bottom = std::max(e.bottom, y);
    e.left = std::min(e.left, x);
    e.right = std::max(e.right, x);
    if (v < ntax)
      e.right = std::max(e.right, x + name_offset + 10 +
                                      (static_cast<int>(std::strlen(taxon_print_name(v))) + 1) * painted_char_width);
  }
  if (e.top > e.bottom) return {};
  e.top -= fit_to_height ? 40 : line_height + 40;
  e.bottom += painted_line_height;
  // The anchor's stub (the margin's width) may start a pixel or two out.
  e.left -= tree_view_home_x / 2;
  e.right += 10;
  return e;
}

// One bar: the part [low, high) of the diagram against the shown length.
void set_preview_bar(Handle window, bool vertical, int low, int high, int shown) {
  if (low >= 0 && high <= shown) {
    set_scroll_page(window, vertical, 100);
    return;
  }
  const int whole = high - low;
  set_scroll_page(window, vertical, std::clamp(shown * 100 / std::max({whole, shown, 1}), 1, 99));
  set_scroll_position(window, vertical, std::clamp(-low * 100 / std::max(1, whole - shown), 0, 100));
}

// The lengths shown along each edge, less the bar along the other edge.
void shown_lengths(Handle window, int* width, int* height) {
  const Rect client = client_rect(window);
  *width = std::max(1, client.width() - (scroll_page(window, true) < 100 ? preview_bar_room : 0));
  *height = std::max(1, client.height() - (scroll_page(window, false) < 100 ? preview_bar_room : 0));
}

// A diagram larger than the window (or moved partly out of it) gets bars.
void set_preview_scroll_bars(Handle window) {
  painted_line_height = line_height;
  painted_char_width = char_width;
  const DiagramExtent e = diagram_extent();
  int width = 0, height = 0;
  shown_lengths(window, &width, &height);
  set_preview_bar(window, true, e.top, e.bottom, height);
  set_preview_bar(window, false, e.left, e.right, width);
}

// The bars and the wheel move the diagram: a line is a row (or a level),
// a page the window less a row; the thumb puts that part of the diagram at
// the window's edge. The wheel never moves past either end.
void preview_scroll(Handle window, bool vertical, int request, int amount) {
  const DiagramExtent e = diagram_extent();
  int width = 0, height = 0;
  shown_lengths(window, &width, &height);
  const int low = vertical ? e.top : e.left, high = vertical ? e.bottom : e.right;
  const int shown = vertical ? height : width;
  const int line = std::max(1, vertical ? painted_line_height : painted_char_width * 4);
  int move = 0;
  switch (request) {
    case scroll_line_up: move = line; break;
    case scroll_line_down: move = -line; break;
    case scroll_page_up: move = std::max(line, shown - line); break;
    case scroll_page_down: move = -std::max(line, shown - line); break;
    case scroll_thumb_position:
    case scroll_thumb_track: move = -(amount * std::max(0, high - low - shown) / 100) - low; break;
    case scroll_wheel_up: move = std::min(100 * amount / 120, std::max(0, -low)); break;
    case scroll_wheel_down: move = -std::min(100 * amount / 120, std::max(0, high - shown)); break;
    default: return;
  }
  if (request <= scroll_page_down) {
    // The bar's arrows and track stop at the diagram's ends too.
    move = move > 0 ? std::min(move, std::max(0, -low)) : std::max(move, -std::max(0, high - shown));
  }
  if (move == 0) return;
  if (vertical) shift_tree_view(0, move);
  else shift_tree_view(move, 0);
}

}  // namespace

long long BoxTreeDB_proc(Handle window, unsigned message, long long wparam, long long lparam) {
  if (!preview.tree) return 0;
  switch (message) {
    case msg_paint: {
      DeviceContext& dc = window_dc(window);
      dc.clear();
      // Rows closer than the display's lines take a smaller font, as small
      // as still reads.
      int gap = display_font_height;
      int above = -(1 << 30);
      for (int v : subtree_preorder(preview.anchor)) {
        if (v >= ntax) continue;
        const int y = node_y[static_cast<size_t>(v)];
        if (above > -(1 << 30) && y != above) gap = std::min(gap, std::abs(y - above));
        above = y;
      }
      dc.select_font(display_face, std::clamp(gap, smallest_tree_font, display_font_height));
      const int kept_line = line_height, kept_char = char_width;
      line_height = dc.line_height();
      char_width = dc.char_width();
      paint_tree_view(dc, preview.tree, preview.anchor);
      draw_colour_key(dc, 0);
      set_preview_scroll_bars(window);
      line_height = kept_line;
      char_width = kept_char;
      return 0;
    }
    case msg_key_up:
      if (wparam == key_ctrl) preview.ctrl_held = false;
      return 0;
    case msg_key_down:
      preview_key(window, static_cast<int>(wparam), preview.ctrl_held || (lparam & key_with_ctrl) != 0);
      invalidate_window(window);
      return 0;
    case msg_left_up:
    case msg_right_up: {
      const int x = static_cast<int>(lparam & 0xffff), y = static_cast<int>(lparam >> 16 & 0xffff);
      const int node = node_at(x, y);
      const bool ctrl = preview.ctrl_held || (wparam & click_with_ctrl) != 0;
      if (message == msg_left_up) left_click(node, ctrl);
      else right_click(node, ctrl);
      invalidate_window(window);
      return 0;
    }
    case msg_size:
      // The window maximised (or resized by the user): a fitted tree is
      // fitted to it anew.
      if (wparam > 0 && lparam > 0) {
        take_fit_room(static_cast<int>(wparam), static_cast<int>(lparam));
        if (fit_to_height) {
          fit_anchor();
          anchor_to_margin();
        }
        invalidate_window(window);
      }
      return 0;
    case msg_vscroll:
    case msg_hscroll:
      preview_scroll(window, message == msg_vscroll, static_cast<int>(wparam), static_cast<int>(lparam));
      invalidate_window(window);
      return 0;
    case msg_mouse_wheel:
      // A notch (a delta of 120) moves the diagram 100 pixels, as the arrow
      // keys do, and never past either end.
      if (wparam != 0) {
        preview_scroll(window, true, wparam > 0 ? scroll_wheel_up : scroll_wheel_down,
                       static_cast<int>(std::min<long long>(std::llabs(wparam), 1200)));
        invalidate_window(window);
      }
      return 0;
    case msg_double_click: {
      const int x = static_cast<int>(lparam & 0xffff), y = static_cast<int>(lparam >> 16 & 0xffff);
      preview_double_click(node_at(x, y));
      invalidate_window(window);
      return 0;
    }
    case msg_right_double_click: {
      const int x = static_cast<int>(lparam & 0xffff), y = static_cast<int>(lparam >> 16 & 0xffff);
      preview_right_double_click(node_at(x, y));
      invalidate_window(window);
      return 0;
    }
    case msg_command:
      if (wparam == id_ok) leave(1);
      if (wparam == id_cancel) leave(0);
      if (wparam == 389) save_preview_metafile(window);
      if (wparam == 206) colour_key_shown = !colour_key_shown;
      if (wparam == 267) print_preview();
      if (wparam >= 755 && wparam <= 758) {
        const int step[4][2] = {{0, 100}, {0, -100}, {100, 0}, {-100, 0}};
        shift_tree_view(step[wparam - 755][0], step[wparam - 755][1]);
      }
      return 0;
    default: return 0;
  }
}

namespace {

int run_preview(int* tree, int anchor, bool tag_editing, bool picking, const std::string& title = "");

}  // namespace

int edit_tags_interactively(int* tree, int anchor, bool tag_editing, const std::string& title) {
  return run_preview(tree, anchor, tag_editing, false, title);
}

int pick_nodes_interactively(int* tree, int anchor) { return run_preview(tree, anchor, false, true); }

int pick_nodes_on_tree(int tree_number, int) {
  if (!tree_buffer || tree_number < 0 || tree_number >= ntrees) return 0;
  // Picking draws the bare tree: naked on (dots, no node numbers) and no
  // node texts.
  const unsigned char kept_naked = naked;
  std::vector<std::string> kept_labels;
  if (node_labels)
    for (int v = 0; v < node_slots; ++v) kept_labels.emplace_back(node_labels[v] ? node_labels[v] : "");
  naked = 1;
  for (int v = 0; v < node_slots && node_labels; ++v)
    if (node_labels[v]) node_labels[v][0] = 0;
  const int result = run_preview(tree_buffer[tree_number], ntax, false, true);
  naked = kept_naked;
  for (int v = 0; v < static_cast<int>(kept_labels.size()); ++v) set_node_text(v, kept_labels[static_cast<size_t>(v)]);
  return result;
}

namespace {

int run_preview(int* tree, int anchor, bool tag_editing, bool picking, const std::string& title) {
  const int kept_x = view_offset_x, kept_y = view_offset_y;
  preview = Preview{};
  preview.tree = tree;
  preview.anchor = anchor;
  preview.tag_editing = tag_editing;
  preview.picking = picking;
  preview.depth.assign(static_cast<size_t>(node_slots) + 1, 0);
  preview_picking = picking;
  preview_active = 1;
  preview_tag_editing = tag_editing;
  view_offset_x = tree_view_home_x;
  view_offset_y = line_height + 40;
  // A continuous character is mapped in the box view.
  const int kept_colour_mode = colour_mode;
  if (colour_mode == 2 && mapped_character >= 0 && mapped_character < nchar && char_records &&
      char_records[mapped_character].is_continuous)
    colour_mode = 4;
  lay_out(0);
  if (tag_editing) clear_node_marks();
  // The title line: the tag editor's, the picking caller's, or the printed
  // diagram's; the window is named by it.
  if (tag_editing) preview_title = tag_editing_title;
  else if (!picking) preview_title = title;
  Handle window = create_window("BoxTreeDB", preview_caption(), BoxTreeDB_proc, main_window, 0, {0, 0, 1000, 700});
  show_window(window, ShowState::maximized);
  window_dc(window).select_font(display_face, display_font_height);
  take_fit_room(client_rect(window).width(), client_rect(window).height());
  if (fit_to_height) {
    view_offset_x = tree_view_home_x;
    view_offset_y = 40;
    lay_out(2);
    anchor_to_margin();
  }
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
  preview_picking = 0;
  preview_title.clear();
  tree_view_mode = 0;
  colour_mode = kept_colour_mode;
  if (main_window) invalidate_window(main_window);
  if (tag_editing)
    out_printf("%s\n", preview.tags_changed ? "Changed tree-tags with graphic interface" : "No tree-tags were changed");
  const int result = preview.result;
  preview = Preview{};
  return result;
}

}  // namespace
