// Mouse edits of the main window's tree view and the dialogs they open.
#include "win/tree_view_edits.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/alphabets.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "engine/optimisation.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "data/continuous.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_scores.h"
#include "platform/platform.h"
#include "trees/mapping_common.h"
#include "trees/tree_tags.h"
#include "win/data_view_resets.h"
#include "win/display_engine.h"
#include "win/list_selection.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"
#include "win/tree_viewer.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

// Null when there is no buffer or shown_tree is outside 0 to ntrees - 1. Otherwise it points into
// the buffer itself, not at a copy.
int* shown() {
  if (!tree_buffer || shown_tree < 0 || shown_tree >= ntrees) return nullptr;
  return tree_buffer[shown_tree];
}

void refuse(const char* text, const char* title = "ERROR") {
  beep_if_enabled();
  message_box(text, title, BoxButtons::ok, BoxIcon::error);
}

// A taxon's entry holds its parent, which is an internal node numbered ntax or more, so 0 is free
// to mean "not in the tree".
bool taxon_in_tree(const int* tree, int t) { return tree[t] != 0; }

// Scans the whole parent array and returns the children in ascending order. Absent terminals hold
// 0 and would pass for children of node 0, so they are skipped, as is the root, which has no
// parent.
std::vector<int> children(const int* tree, int v) {
  std::vector<int> kids;
  const int n = tree_node_count(tree);
  for (int c = 0; c < n; ++c)
    if (c != ntax && (c > ntax || tree[c] != 0) && tree[c] == v) kids.push_back(c);
  return kids;
}

// The terminals below v (v itself for a terminal).
std::vector<int> terminals_below(const int* tree, int v) {
  // Climbs from each terminal towards the root and keeps those that meet v on the way, so the
  // result is in ascending order.
  std::vector<int> found;
  for (int t = 0; t < ntax; ++t) {
    if (!taxon_in_tree(tree, t)) continue;
    for (int a = t;; a = tree[a]) {
      if (a == v) {
        found.push_back(t);
        break;
      }
      // Tested after the match, so that v == ntax still collects all the terminals of the tree.
      if (a == ntax) break;
    }
  }
  return found;
}

// Each edit runs with the run-time report off.
void run_edit(const char* format, int a, int b, int c = 0, int d = 0) {
  const unsigned char kept = action_watch_on;
  action_watch_on = 0;
  DOQOR(format, a, b, c, d);
  action_watch_on = kept;
}

// Marks are kept by node number, and an edit can give those numbers to other nodes, so they are
// dropped first. A null tree skips the layout but the window is still redrawn.
void edit_done(int* tree) {
  clear_node_marks();
  if (tree) layout_tree_view(tree, ntax, 1);
  if (main_window) invalidate_window(main_window);
}

// A taxon from a combo box: the typed text when it begins with a digit, else
// the selected item, else the first taxon whose name begins with the text.
// -1 when none matches; allowed tells which taxa may be chosen.
int chosen_taxon(Handle dialog, const std::vector<int>& allowed) {
  const std::string text = item_text(dialog, taxon_combo_id);
  // A typed number is returned unchecked, neither against ntax nor against allowed, so callers
  // must test the range themselves. "12abc" gives 12.
  if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) return std::atoi(text.c_str());
  const Handle combo = dialog_item(dialog, taxon_combo_id);
  // The item's data is the taxon number; its position in the list differs from that as soon as the
  // list leaves taxa out.
  for (int i = 0; i < list_count(combo); ++i)
    if (list_selected(combo, i)) return static_cast<int>(list_data(combo, i));
  for (int t : allowed)
    if (taxon_names && taxon_names[t] && !text.empty() && starts_with_nocase(text.c_str(), taxon_names[t])) return t;
  return -1;
}

std::string taxon_label(int t) { return taxon_names && taxon_names[t] ? taxon_names[t] : std::to_string(t); }

// The tree AddTaxonDB_proc works on. It is set only while add_taxon_to_tree has the dialog open;
// when null the procedure ignores its messages.
const int* add_tree = nullptr;

std::vector<int> absent_taxa(const int* tree) {
  std::vector<int> absent;
  for (int t = 0; t < ntax; ++t)
    if (!taxon_in_tree(tree, t)) absent.push_back(t);
  return absent;
}

std::vector<int> all_taxa() {
  std::vector<int> all(static_cast<size_t>(ntax));
  for (int t = 0; t < ntax; ++t) all[static_cast<size_t>(t)] = t;
  return all;
}

// Each item carries its taxon number as data, which chosen_taxon reads back. A selected value that
// is not in the list, such as -1, selects nothing.
void fill_taxon_combo(Handle dialog, const std::vector<int>& taxa, int selected) {
  const Handle combo = dialog_item(dialog, taxon_combo_id);
  list_clear(combo);
  for (int t : taxa) list_add(combo, taxon_label(t), t);
  for (int i = 0; i < list_count(combo); ++i)
    if (list_data(combo, i) == selected) list_select(combo, i, true);
}

// The code part of a coloured node text: up to its first "/".
std::string code_part(const std::string& text) { return text.substr(0, text.find('/')); }

void set_label(int node, const std::string& text) {
  if (!node_labels || !node_labels[node]) return;
  // At least 1, so that room - 1 below cannot wrap round to a huge size. With name_length 12, a
  // text of 20 characters keeps its first 11 and the closing zero.
  const size_t room = std::max<size_t>(1, static_cast<size_t>(name_length));
  const size_t length = std::min(text.size(), room - 1);
  std::memcpy(node_labels[node], text.data(), length);
  node_labels[node][length] = 0;
}

// Counts afresh from the flags, so it must follow each change of shrunk: toggle_all_shrunk_groups
// picks its direction from this count.
void recount_shrunk() {
  shrunk_group_count = 0;
  for (int g = 0; g < ntax; ++g) shrunk_group_count += shrink_groups[g].active && shrink_groups[g].shrunk;
}

// The taxa are a bit set with 32 to a word: taxon 37 is bit 5 of word 1. A group without a set
// holds no taxon.
bool group_has(const ShrinkGroup& g, int t) { return g.taxa && (g.taxa[t / 32] >> (t % 32) & 1u); }

}  // namespace

// ---- Clicks ---------------------------------------------------------------------

void tree_view_left_click(int x, int y) {
  // Set by tree_view_double_click, so that the next left click is swallowed instead of marking a
  // node.
  if (click_consumed) {
    click_consumed = 0;
    return;
  }
  int* tree = shown();
  if (!tree) return;
  const int node = node_under_cursor(tree, x, y);
  if (node < 0) return;
  // Clicks cycle a node's mark through 0, 1, 2 and back to 0. A node beyond the end of the marks
  // counts as unmarked.
  const int mark = tree_view_marks.size() > static_cast<size_t>(node) ? tree_view_marks[static_cast<size_t>(node)] : 0;
  set_node_mark(node, (mark + 1) % 3);
  // Only the mark changed: its place is drawn again, with room for its pen.
  if (main_window && static_cast<size_t>(node) < node_x.size()) {
    // These x and y are the node's position and hide the click's. A node at 100, 50 redraws 92 to
    // 111 across and 42 to 58 down, clipped to the view.
    const int x = node_x[static_cast<size_t>(node)], y = node_y[static_cast<size_t>(node)];
    const Rect part{std::max(0, x - 8), std::max(0, y - 8), std::min(view_width, x + 11), std::min(view_height, y + 8)};
    // A mark out of view needs no drawing.
    if (part.width() > 0 && part.height() > 0) invalidate_rect(main_window, part);
  }
}

// On a locked view this lists the changes on the target's branch. Otherwise the target's own mark
// picks the edit: 2 adds a taxon there, 1 prunes the target, and an unmarked target receives the
// single marked node.
void tree_view_right_click(int x, int y) {
  int* tree = shown();
  if (!tree) return;
  const int target = node_under_cursor(tree, x, y);
  if (target < 0) return;
  if (view_locked) {
    show_synapomorphy_list(tree, target);
    return;
  }
  if (marked_node_count == 0) {
    refuse("No nodes selected for moving\n\nSelect source node with left button,\ntarget with right button");
    return;
  }
  const int n = tree_node_count(tree);
  const int mark = tree_view_marks[static_cast<size_t>(target)];
  if (mark == 2) {
    // Asked before push_undo, so that cancelling the dialog leaves no undo entry behind.
    const int taxon = add_taxon_to_tree(tree);
    if (taxon < 0) return;
    push_undo();
    run_edit("edit ] %i %i %i %i ;", shown_tree, ntax, taxon, target);
  } else if (mark == 1 && target < ntax) {
    push_undo();
    run_edit("pruntax %i / %i ; ", shown_tree, target);
  } else if (mark == 1) {
    push_undo();
    // The command run below names neither trees nor taxa; its selection is put into the scope
    // arrays, and menu_scope is on only while it runs.
    for (int t = 0; t < ntrees; ++t) scope_trees[t] = t == shown_tree;
    for (int t = 0; t < ntax; ++t) {
      scope_taxa[t] = 0;
      // Terminals marked 2 are exempt from pruning, and the climb below also exempts those under
      // an inner node marked 2. If target 20 has mark 1 and node 23 below it has mark 2, the
      // terminals of 23 stay and the others under 20 go.
      if (!taxon_in_tree(tree, t) || tree_view_marks[static_cast<size_t>(t)] == 2) continue;
      // Up the parents to the target, not through a node marked 2.
      for (int a = tree[t];; a = tree[a]) {
        if (tree_view_marks[static_cast<size_t>(a)] == 2) break;
        if (a == target) {
          scope_taxa[t] = 1;
          break;
        }
        // The root was reached without meeting the target, so the terminal lies outside the clade
        // and its scope entry stays 0. The target test comes first, so the root itself can be the
        // target.
        if (a == ntax) break;
      }
    }
    menu_scope = 1;
    // This command does not go through run_edit, so the run-time report is switched off and put
    // back here.
    const unsigned char kept = action_watch_on;
    action_watch_on = 0;
    run_shell_action("pruntax ;");
    action_watch_on = kept;
    menu_scope = 0;
  } else {
    if (marked_node_count > 1) {
      refuse("Can't move several nodes together!");
      return;
    }
    int source = -1;
    // The count test above leaves one marked node to find. Either mark, 1 or 2, makes it the
    // source.
    for (int v = n - 1; v >= 0 && source < 0; --v)
      if (tree_view_marks[static_cast<size_t>(v)]) source = v;
    if (source < 0) return;
    push_undo();
    // An internal node that already hangs from the target takes the "/" form of the command, which
    // names the node but no target.
    if (source > ntax && tree[source] == target) {
      run_edit("edit ] %i %i /%i ; ", shown_tree, ntax, source);
    } else if (tree[source] == target && children(tree, target).size() == 2) {
      return;
    } else {
      run_edit("edit ] %i %i %i %i ; ", shown_tree, ntax, source, target);
    }
  }
  // The tree is looked up again instead of reusing the pointer from before the command, which may
  // have changed the tree buffer.
  edit_done(shown());
}

void tree_view_double_click(int x, int y) {
  int* tree = shown();
  if (!tree) return;
  if (view_locked) {
    message_box("Double-clicking shrinks nodes, when tree is UNLOCKED", "WARNING", BoxButtons::ok, BoxIcon::warning);
    return;
  }
  if (!shrink_on || !shrink_groups) return;
  const int node = node_under_cursor(tree, x, y);
  // Besides terminals this catches the negative result for a click on no node.
  if (node < ntax) return;
  if (node == ntax) {
    toggle_all_shrunk_groups();
  } else if (!toggle_shrunk_group_of(tree, node)) {
    shrink_node = node;
    dialog_box("TREESHRINKDB", main_window, TreeShrinkDB_proc);
  }
  recount_shrunk();
  // Takes off the mark that a single click just before the double click may have set.
  set_node_mark(node, 0);
  view_layout_stale = 1;
  tree_changed = 1;
  click_consumed = 1;
  if (main_window) invalidate_window(main_window);
}

void toggle_all_shrunk_groups() {
  if (!shrink_groups) return;
  // One shrunk group is enough to make this an expansion. With 3 active groups of which 1 is
  // shrunk, the first call expands all of them and the next shrinks all 3.
  const bool expand = shrunk_group_count > 0;
  for (int g = 0; g < ntax; ++g)
    if (shrink_groups[g].active) shrink_groups[g].shrunk = !expand;
  recount_shrunk();
  view_layout_stale = 1;
}

// Switches the first active group whose taxa are exactly the terminals below node; false when no
// group matches, which the double click takes as a request for a new one.
bool toggle_shrunk_group_of(const int* tree, int node) {
  if (!shrink_groups) return false;
  const std::vector<int> below = terminals_below(tree, node);
  for (int g = 0; g < ntax; ++g) {
    ShrinkGroup& group = shrink_groups[g];
    // Equal size here and full membership in the next test together mean equal sets. A group of
    // taxa 2, 5 and 7 does not match a node that holds only 2 and 5.
    if (!group.active || group.count != static_cast<int>(below.size())) continue;
    if (!std::all_of(below.begin(), below.end(), [&](int t) { return group_has(group, t); })) continue;
    group.shrunk = !group.shrunk;
    recount_shrunk();
    view_layout_stale = 1;
    return true;
  }
  return false;
}

// ---- GrapolistDB ----------------------------------------------------------------

namespace {

// collect_branch_changes is handed to guarded_call without arguments, so its tree and node travel
// through these two; show_synapomorphy_list sets them just before the call.
const int* list_tree = nullptr;
int list_node = -1;

std::string char_heading(int c) {
  char text[300];
  if (char_names && char_names[c] && *char_names[c]) std::snprintf(text, sizeof text, "%s (%i): ", char_names[c], c);
  else std::snprintf(text, sizeof text, "Char. %i: ", c);
  return text;
}

// The states of one character at one node as the list shows them.
std::string branch_state_text(int c, uint32_t cell) {
  char text[states_text_size];
  const CharRecord& record = char_records[c];
  if (record.is_continuous) {
    // Cell values are thousandths.
    const uint32_t low = cont_low(cell), high = cont_high(cell);
    if (high == cont_missing_high) return " ? ";
    // A range from 1250 to 1500 prints as "1.250-1.500"; equal ends print as the one number.
    if (low == high) std::snprintf(text, sizeof text, "%.3f", low * 0.001);
    else std::snprintf(text, sizeof text, "%.3f-%.3f", low * 0.001, high * 0.001);
    return text;
  }
  // With all states possible, the cell says nothing about the character, so it shows as a question
  // mark instead of a long list.
  if (cell == missing_mask) return " ? ";
  if (show_char_names && state_names && state_names[c]) {
    std::string joined;
    // Bounded by the 32 bits of the mask and by the width of a cell, whichever is smaller. States
    // are tested one bit at a time, so named and unnamed ones can mix in one text.
    for (int s = 0; s < 32 && s < static_cast<int>(8 * cell_width); ++s) {
      if (!(cell & (1u << s))) continue;
      if (!joined.empty()) joined += ", or ";
      if (state_names[c][s] && *state_names[c][s]) {
        joined += state_names[c][s];
      } else {
        states_to_text(c, 1u << s, text);
        joined += text;
      }
    }
    return joined;
  }
  states_to_text(c, cell, text);
  return text;
}

// A landmark character changes on the branch when any point of its
// configuration is placed differently at the node and at its parent.
bool landmark_changes(const int* tree, int c, int node, int parent) {
  const int k = landmark_config_of(c);
  if (k < 0 || !landmark_records) return false;
  // Scores the character on this tree before its node points are read below.
  score_landmark_char(tree, c);
  const LandmarkRecord* records = landmark_records + config_first_landmark[k];
  for (int p = 0; p < config_npoints[k]; ++p) {
    const LandmarkPoint* points = records[p].node_points;
    if (!points) continue;
    const LandmarkPoint &a = points[node], &b = points[parent];
    // The comparison is exact, with no tolerance, and a single differing coordinate of one point
    // is enough.
    if (a.x != b.x || a.y != b.y || a.z != b.z) return true;
  }
  return false;
}

std::string landmark_heading(int c) {
  char text[300];
  if (char_names && char_names[c] && *char_names[c]) std::snprintf(text, sizeof text, "%s (%i, landmark)", char_names[c], c);
  else std::snprintf(text, sizeof text, "Char. %i (landmark)", c);
  return text;
}

// Runs under guarded_call: a refused optimisation returns to the window.
void collect_branch_changes() {
  // The node is never the root, because show_synapomorphy_list returns early for it; tree[node]
  // below is therefore a real parent.
  const int* tree = list_tree;
  const int node = list_node;
  prepare_optimization();
  // Implied weights and landmarks both need the tree to hold exactly the active taxa, so a
  // mismatch in either direction stops the list. Without an activity table, all taxa count as
  // active.
  if (kimp_on || config_count > 0)
    for (int t = 0; t < ntax; ++t)
      if ((tree[t] != 0) != (!taxon_active || taxon_active[t])) {
        message_box(kimp_on ? "Under implied weights, trees must match active taxon set"
                            : "To optimize landmarks, trees must match active taxon set",
                    "ERROR", BoxButtons::ok, BoxIcon::error);
        // An empty list is the sign to the caller to open no window. A scan that runs to its end
        // leaves at least one line.
        synapomorphy_lines.clear();
        return;
      }
  // Must come before the loop, which reads the states of the node and its parent from this
  // reconstruction.
  reconstruct_tree_sets(tree);
  const int parent = tree[node];
  for (int c = 0; c < nchar; ++c) {
    if (!char_records[c].active) continue;
    // Landmarks are compared by point positions, not by state cells, so they get a heading without
    // states.
    if (char_records[c].char_type == type_landmark) {
      if (landmark_changes(tree, c, node, parent)) synapomorphy_lines.push_back(landmark_heading(c));
      continue;
    }
    if (!changes_on_branch(c, node, parent)) continue;
    // The parent's state comes first, so the line reads in the direction of change: "Char. 0:
    // 1.250 --> 1.500" for a continuous character.
    synapomorphy_lines.push_back(char_heading(c) + branch_state_text(c, get_cell(parent, c)) + " --> " +
                                 branch_state_text(c, get_cell(node, c)));
  }
  if (synapomorphy_lines.empty()) synapomorphy_lines.emplace_back(node < ntax ? "No autapomorphies" : "No synapomorphies");
}

}  // namespace

void close_synapomorphy_list() {
  // The window may have been destroyed already, hence the existence test; the handle is cleared in
  // both cases.
  if (synapomorphy_list_window && window_exists(synapomorphy_list_window)) destroy_window(synapomorphy_list_window);
  synapomorphy_list_window = 0;
}

// Replaces the list on display with that of another node. The lines are collected before a window
// is made, so a refused or empty result opens none. The tree must already be laid out, as the
// window is placed by node_x and node_y.
void show_synapomorphy_list(const int* tree, int node) {
  close_synapomorphy_list();
  synapomorphy_lines.clear();
  // The root has no branch leading to it, so there are no changes to list.
  if (node == ntax) return;
  list_tree = tree;
  list_node = node;
  // A refusal can come halfway through the characters, so the lines gathered until then are thrown
  // away below.
  const bool refused = guarded_call(collect_branch_changes) == 0;
  if (refused || synapomorphy_lines.empty()) {
    synapomorphy_lines.clear();
    return;
  }
  synapomorphy_list_window = create_dialog("GRAPOLISTDB", main_window, GrapolistDB_proc);
  // Named by the branch it lists, not the program's name.
  set_window_text(synapomorphy_list_window, node < ntax ? std::string("Autapomorphies of ") + taxon_print_name(node)
                                                        : "Synapomorphies of node " + std::to_string(node));
  const int x = node_x[static_cast<size_t>(node)] - shift_amount - 4, y = node_y[static_cast<size_t>(node)] - 4;
  size_t widest = 0;
  for (const std::string& line : synapomorphy_lines) widest = std::max(widest, line.size());
  DeviceContext& dc = window_dc(synapomorphy_list_window);
  // The font is chosen before the line height and character width are read, as the window's size
  // is computed from them.
  dc.select_font(display_face, display_font_height);
  const int line = dc.line_height();
  // As wide as the longest line plus 20, and one line taller than the text, since painting starts
  // half a line down: 3 lines of height 16 need 64, with the first drawn at 8.
  move_window(synapomorphy_list_window,
              {x, y, x + static_cast<int>(widest) * dc.char_width() + 20, y + static_cast<int>(synapomorphy_lines.size() + 1) * line});
  // Opens beside the node clicked (the point is in the main window's
  // client area), not in the middle of the window.
  anchor_window(synapomorphy_list_window, x, y);
  send_message(synapomorphy_list_window, msg_paint);
  // Gives the focus back to the main window, so that the list does not keep the keyboard.
  if (main_window) set_focus(main_window);
}

// Draws from synapomorphy_lines at each paint, so those lines have to stay unchanged for as long
// as the window is open.
long long GrapolistDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  switch (message) {
    case msg_paint: {
      DeviceContext& dc = window_dc(dialog);
      dc.clear();
      const int line = dc.line_height();
      for (size_t i = 0; i < synapomorphy_lines.size(); ++i)
        dc.text_out(10, line / 2 + static_cast<int>(i) * line, synapomorphy_lines[i]);
      return 0;
    }
    case msg_command:
      if (wparam == id_cancel) {
        destroy_window(dialog);
        // Cleared only if it is this window's handle, so that closing one list cannot lose track
        // of another.
        if (synapomorphy_list_window == dialog) synapomorphy_list_window = 0;
      }
      return 0;
    default: return 0;
  }
}

// ---- Tags as colours -------------------------------------------------------------

namespace {

// Carries the argument of show_tag_colors to the function it gives guarded_call, which takes no
// arguments.
int colours_character = 0;

void print_colours_of_chosen_character() { print_tags_as_colours(colours_character); }

}  // namespace

void print_tags_as_colours(int character) {
  // Both checks come before any setting is changed, so a refusal here has nothing to put back.
  if (!tree_tags_present) err_abort("No tags to show");
  check_char_number(character);
  // Saves the settings when it is constructed and puts them back on leaving the scope, so it must
  // be declared before the assignments below. Character 0's continuous flag is among them, as it
  // is switched off for the printing.
  struct Restore {
    int mode = colour_mode, character = mapped_character;
    unsigned char names = show_char_names;
    unsigned char continuous = nchar > 0 && char_records ? char_records[0].is_continuous : 0;
    ~Restore() {
      colour_mode = mode;
      mapped_character = character;
      show_char_names = names;
      if (nchar > 0 && char_records) char_records[0].is_continuous = continuous;
    }
  } restore;
  colour_mode = 2;
  mapped_character = character;
  show_char_names = 0;
  if (nchar > 0 && char_records) char_records[0].is_continuous = 0;
  show_tag_messages();
}

// The form for window code: a refusal, such as a tree without tags, ends in guarded_call and not
// in the caller.
void show_tag_colors(int character) {
  colours_character = character;
  guarded_call(print_colours_of_chosen_character);
}

// ---- AddTaxonDB ------------------------------------------------------------------

int add_taxon_to_tree(const int* tree) {
  // Stays -1 unless the dialog ends with OK, so a cancelled dialog and a complete tree look the
  // same to the caller.
  added_taxon = -1;
  if (absent_taxa(tree).empty()) {
    message_box("Cannot add taxa to the tree:\n    tree is already complete!", "ERROR", BoxButtons::ok, BoxIcon::error);
    return -1;
  }
  add_tree = tree;
  dialog_box("ADDTAXONDB", main_window, AddTaxonDB_proc);
  add_tree = nullptr;
  return added_taxon;
}

long long AddTaxonDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (!add_tree) return 0;
  const std::vector<int> absent = absent_taxa(add_tree);
  switch (message) {
    case msg_init_dialog:
      fill_taxon_combo(dialog, absent, absent.empty() ? -1 : absent[0]);
      return 1;
    case msg_command:
      if (wparam == id_ok) {
        const int t = chosen_taxon(dialog, absent);
        // chosen_taxon lets typed numbers through unchecked, so the range and the absence from the
        // tree are tested here. A refusal leaves the dialog open for another try.
        if (t < 0 || t >= ntax || taxon_in_tree(add_tree, t)) {
          refuse("No taxon selected!");
          return 1;
        }
        added_taxon = t;
        end_dialog(dialog, 1);
      } else if (wparam == id_cancel) {
        end_dialog(dialog, 0);
      }
      return 1;
    default: return 0;
  }
}

// ---- TreeShrinkDB ----------------------------------------------------------------

long long TreeShrinkDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  // One dialog serves two jobs, told apart by the sign of shrink_node. A value of 0 or more names
  // a new shrunken group at that node; a negative one changes a label and stands for node -(value
  // + 1), so -8 means node 7 and node 0 can be coded too.
  const bool naming = shrink_node >= 0;
  const int node = naming ? shrink_node : -(shrink_node + 1);
  switch (message) {
    case msg_init_dialog: {
      if (!naming) set_window_text(dialog, colour_mode == 2 ? "Change color" : "Change node label");
      const std::string text = naming ? "(UNNAMED)" : node_label_text(node);
      set_item_text(dialog, tree_edit_id, text);
      // The whole text is selected, so that typing replaces it.
      select_edit_text(dialog, tree_edit_id, 0, static_cast<int>(text.size()));
      return 1;
    }
    case msg_command:
      if (wparam == id_cancel) {
        end_dialog(dialog, 0);
        return 1;
      }
      if (wparam != id_ok) return 1;
      if (naming) {
        std::string name = item_text(dialog, tree_edit_id, 63);
        // Leading blanks stay; later blanks join the words.
        const size_t first = name.find_first_not_of(' ');
        // "  big clade" becomes "  big_clade". A name of blanks alone has no first letter and is
        // left as it is.
        if (first != std::string::npos) std::replace(name.begin() + static_cast<long>(first), name.end(), ' ', '_');
        // The name goes into a command text: one that would end it stays out.
        if (name.find_first_of(";\"'") != std::string::npos) {
          refuse("Names with \";\" or quotes cannot be used in commands");
          return 1;
        }
        DOQOR("tshrin =+ %s @%i %i ; ", name.c_str(), shown_tree, node);
      } else {
        const std::string text = item_text(dialog, tree_edit_id);
        set_label(node, text);
        int* tree = shown();
        // With tags shown as colours, a new code spreads to all nodes below while each keeps what
        // follows its own slash: code "3" turns "1/0.95" into "3/0.95" and a plain "1" into "3".
        if (colour_mode == 2 && tree) {
          const std::string code = code_part(text);
          for (int v : subtree_preorder(node)) {
            // The node itself already received the full typed text, which may hold more than the
            // code.
            if (v == node) continue;
            const std::string old = node_label_text(v);
            const size_t slash = old.find('/');
            set_label(v, slash != std::string::npos ? code + "/" + old.substr(slash + 1) : code);
          }
        }
      }
      end_dialog(dialog, 1);
      return 1;
    default: return 0;
  }
}

// ---- GotoNodeDB ------------------------------------------------------------------

long long GotoNodeDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  switch (message) {
    case msg_init_dialog:
      // Offers all taxa, even those missing from the tree, because the tree number can still be
      // changed in the same dialog.
      fill_taxon_combo(dialog, all_taxa(), goto_taxon);
      set_spin(dialog, tree_edit_id, tree_spin_id, 0, std::max(0, ntrees - 1), shown_tree);
      set_spin_accel(dialog_item(dialog, tree_spin_id), 10, 100);
      set_focus(dialog_item(dialog, id_ok));
      return 1;
    case msg_command: {
      if (wparam == id_cancel) {
        end_dialog(dialog, 0);
        return 1;
      }
      if (wparam != id_ok) return 1;
      const int tree_number = std::atoi(item_text(dialog, tree_edit_id).c_str());
      // While a batch is defined, tree numbers are limited by batch_max_trees as well as by
      // ntrees.
      const int tree_total = batch_defined ? std::min(ntrees, batch_max_trees) : ntrees;
      char text[160];
      if (tree_number < 0 || tree_number >= tree_total) {
        std::snprintf(text, sizeof text, "No tree number %i", tree_number);
        refuse(text);
        return 1;
      }
      if (tree_number != shown_tree) {
        // The marks belong to the nodes of the tree shown before and mean nothing on the new one.
        clear_node_marks();
        shown_tree = tree_number;
      }
      const int* tree = shown();
      const int nodes = tree ? tree_node_count(tree) : 0;
      const std::string typed = item_text(dialog, taxon_combo_id);
      // A number is taken as a node and may be an internal one, so it is checked against the node
      // count and not against ntax. Without a tree that count is 0 and each number is refused.
      if (!typed.empty() && std::isdigit(static_cast<unsigned char>(typed[0]))) {
        const int node = std::atoi(typed.c_str());
        if (node >= nodes) {
          std::snprintf(text, sizeof text, "No node %i in tree number %i", node, tree_number);
          refuse(text);
          return 1;
        }
        goto_node = node;
        end_dialog(dialog, 1);
        return 1;
      }
      const int t = chosen_taxon(dialog, all_taxa());
      if (t < 0 || t >= ntax) {
        refuse("No taxon selected!");
        return 1;
      }
      end_dialog(dialog, 1);
      // goto_taxon is remembered even when the taxon turns out to be absent, so the next opening
      // preselects it; goto_node is then reset to -1.
      goto_node = goto_taxon = t;
      if (tree && !taxon_in_tree(tree, t)) {
        std::snprintf(text, sizeof text, "Current tree doesn't include %s", taxon_label(t).c_str());
        refuse(text);
        goto_node = -1;
      }
      return 1;
    }
    default: return 0;
  }
}

// Must run before any of these dialogs is opened by name. The control ids are the ones the
// procedures read and write, so both have to change together.
void register_tree_view_dialogs() {
  register_dialog_template({"ADDTAXONDB", "Add taxon", {{102, K::label, "Add to tree:"}, {taxon_combo_id, K::combo, ""},
                                                       {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  register_dialog_template({"TREESHRINKDB", "Name shrunken node as . . . ",
                            {{tree_edit_id, K::edit, ""}, {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  register_dialog_template({"GotoNodeDB", "Go to ... ",
                            {{tree_edit_id, K::edit, ""}, {tree_spin_id, K::updown, ""}, {102, K::label, "tree"},
                             {103, K::label, "node"}, {taxon_combo_id, K::combo, ""}, {id_ok, K::button, "OK"},
                             {id_cancel, K::button, "Cancel"}}});
  // Has no control for the text, since the procedure paints the lines itself, and no title, since
  // that is set for each node.
  register_dialog_template({"GRAPOLISTDB", "", {{id_cancel, K::button, "Cancel"}}});
  // Only this dialog is tied to its procedure here; the other three are given theirs at the call
  // that opens them.
  register_menu_dialog("GotoNodeDB", GotoNodeDB_proc);
}
