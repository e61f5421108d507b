// Layout of tree diagrams in screen coordinates, and their drawing.
#include "win/tree_layout.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <string>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/outgroup.h"
#include "interp/tree_report_settings.h"
#include "data/tree_tag_store.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/housekeeping.h"
#include "interp/settings.h"
#include "interp/tree_diagram.h"
#include "interp/tree_report_settings.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"
#include "data/link_tables.h"
#include "search/search_state.h"
#include "trees/tree_tags.h"
#include "weights/implied_weights.h"
#include "win/display_engine.h"
#include "win/shell_state.h"

namespace {

// Throws away what v held: each entry becomes value. The vector gets at least one entry, even
// while node_slots is 0, so callers that must keep old contents compare sizes first.
template <typename T>
void size_per_node(std::vector<T>& v, T value) {
  v.assign(static_cast<size_t>(std::max(node_slots, 1)), value);
}

// Gives an empty string for a null table, a node out of range or a null entry, so callers can
// count lines without testing.
std::string text_of(char** texts, int node) {
  if (!texts || node < 0 || node >= node_slots || !texts[node]) return "";
  return texts[node];
}

// Walks the shared first_child and next_sister lists until a negative entry ends them. Nodes below
// ntax are terminals and have no entry to follow, so the test comes before first_child is read.
std::vector<int> children_of(int node) {
  std::vector<int> kids;
  if (node < ntax) return kids;
  for (int c = first_child[node]; c >= 0; c = next_sister[c]) kids.push_back(c);
  return kids;
}

int first_of(int node) { return node < ntax ? -1 : first_child[node]; }

int last_of(int node) {
  int last = -1;
  if (node < ntax) return last;
  for (int c = first_child[node]; c >= 0; c = next_sister[c]) last = c;
  return last;
}

// The terminal reached by following first children.
int first_terminal(int node) {
  while (node >= ntax && first_child[node] >= 0) node = first_child[node];
  return node;
}

// Rotation of node n among its sisters: the first child goes to the end,
// any other changes places with the sister before it.
void rotate_node(const int* tree, int node) {
  // Works only on the shared child lists; the parent array stays as it is, so the topology and
  // clade sizes do not change. The root, a terminal with parent 0 (not in the tree) and an only
  // child are left alone.
  const int n = tree_node_count(tree);
  if (node < 0 || node >= n || node == ntax || (node < ntax && tree[node] == 0)) return;
  const int parent = tree[node];
  if (parent < ntax || parent >= n) return;
  std::vector<int> kids = children_of(parent);
  auto it = std::find(kids.begin(), kids.end(), node);
  if (it == kids.end() || kids.size() < 2) return;
  // With sisters 5, 6, 7, rotating 7 gives 5, 7, 6, then 7, 5, 6, and a third call wraps round to
  // 5, 6, 7. Repeated calls on one node thus bring it through every position and back to the
  // start.
  if (it == kids.begin()) {
    kids.erase(it);
    kids.push_back(node);
  } else {
    std::iter_swap(it, it - 1);
  }
  // The whole chain is written again from kids, because either move can change the first child,
  // the last child and the links between. The closing -1 is what stops every walk along the
  // sisters.
  first_child[parent] = kids[0];
  for (size_t i = 0; i + 1 < kids.size(); ++i) next_sister[kids[i]] = kids[i + 1];
  next_sister[kids.back()] = -1;
}

bool any_group_defined() {
  if (!shrink_on || !shrink_groups) return false;
  for (int j = 0; j < ntax; ++j)
    if (shrink_groups[j].active) return true;
  return false;
}

// Tests set equality in two steps: the sizes must agree, and each terminal of the clade must be in
// the group. This relies on group.count being the number of bits set in taxa. Membership is one
// bit per taxon in 32-bit words, so taxon 37 is bit 5 of word 1.
bool group_fits(const ShrinkGroup& group, int node) {
  if (!group.active || !group.taxa || group.count != clade_size[static_cast<size_t>(node)]) return false;
  for (int v : subtree_preorder(node))
    if (v < ntax && !(group.taxa[v / 32] >> (v % 32) & 1u)) return false;
  return true;
}

// Every node starts ordinary; a node whose clade equals a shrunk group is
// drawn as that group and everything below it is hidden.
void find_shrunk_groups(int anchor) {
  // Both vectors are reset before the early return, so states from an earlier layout never outlive
  // the groups that caused them. clade_size and the child lists must already belong to this tree.
  size_per_node(node_shrink_state, -1);
  size_per_node(group_marked, static_cast<unsigned char>(0));
  if (!any_group_defined()) return;
  // Preorder reaches an outer clade before those inside it. Once the outer one is shrunk, its
  // inner nodes are at -2 and are skipped, so shrunk groups never nest. Terminals are not tested,
  // so a group of one taxon has no effect.
  for (int v : subtree_preorder(anchor)) {
    if (v < ntax || node_shrink_state[static_cast<size_t>(v)] == -2) continue;
    for (int j = 0; j < ntax; ++j) {
      const ShrinkGroup& group = shrink_groups[j];
      if (!group_fits(group, v)) continue;
      if (!group.shrunk) {
        group_marked[static_cast<size_t>(v)] = 1;
      } else {
        // The subtree includes v itself, so v is hidden here too and must get its group number
        // afterwards. With the two statements swapped the group would vanish from the drawing.
        for (int below : subtree_preorder(v)) node_shrink_state[static_cast<size_t>(below)] = -2;
        node_shrink_state[static_cast<size_t>(v)] = j;
      }
      // The lowest-numbered group that fits wins when several hold the same taxa.
      break;
    }
  }
}

// Internal nodes, from the deepest up, get the mean of their first and last
// child; a shrunk group the value of its first terminal; hidden nodes keep
// theirs.
void centre_parents(std::vector<int>& values, const std::vector<int>& order, bool round_up) {
  // Preorder read backwards meets all children before their parent, so both values averaged below
  // are final. For children at 1 and 4, round_up gives 3 and otherwise the result is 2.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const int v = *it;
    if (v < ntax) continue;
    const int state = node_shrink_state[static_cast<size_t>(v)];
    if (state == -2) continue;
    if (state >= 0) {
      values[static_cast<size_t>(v)] = values[static_cast<size_t>(first_terminal(v))];
      continue;
    }
    const int a = values[static_cast<size_t>(first_of(v))], b = values[static_cast<size_t>(last_of(v))];
    values[static_cast<size_t>(v)] = round_up ? (a + b + 1) / 2 : (a + b) / 2;
  }
}

// Counts the steps up the parent array to the root, which itself has depth 0. The limit on depth
// ends the loop even if the parents form a cycle.
int depth_of(const int* tree, int node) {
  int depth = 0;
  const int n = tree_node_count(tree);
  while (node != ntax && node >= 0 && node < n && depth <= n) {
    node = tree[node];
    ++depth;
  }
  return depth;
}

}  // namespace

// Uses its own stack instead of recursion, so a very deep tree does not use up the call stack. The
// anchor comes first, and a terminal as anchor gives just itself.
std::vector<int> subtree_preorder(int anchor) {
  std::vector<int> order, stack{anchor};
  while (!stack.empty()) {
    int v = stack.back();
    stack.pop_back();
    order.push_back(v);
    std::vector<int> kids = children_of(v);
    // Pushed last to first, so that the first child is popped first. If 10 has children 3 and 11,
    // and 11 has 1 and 2, the order is 10, 3, 11, 1, 2.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return order;
}

int terminals_shown(int anchor) {
  int shown = clade_size.empty() ? 0 : clade_size[static_cast<size_t>(anchor)];
  // Before a layout has sized the states there is nothing to subtract, and the plain clade size is
  // returned.
  if (node_shrink_state.size() < static_cast<size_t>(node_slots)) return shown;
  for (int v : subtree_preorder(anchor)) {
    const int state = node_shrink_state[static_cast<size_t>(v)];
    // A shrunk group of 5 terminals takes 4 off the count and so still fills one row. Nodes inside
    // it are at -2 and are not subtracted again.
    if (state >= 0) shown -= clade_size[static_cast<size_t>(v)] - 1;
  }
  return std::max(shown, 1);
}

void set_node_mark(int node, int mark) {
  // Growing the vector also clears all marks, since size_per_node overwrites everything.
  if (tree_view_marks.size() < static_cast<size_t>(node_slots)) size_per_node(tree_view_marks, static_cast<unsigned char>(0));
  if (node < 0 || node >= node_slots) return;
  tree_view_marks[static_cast<size_t>(node)] = static_cast<unsigned char>(mark);
  // Counted anew instead of adjusted by one, so marking a node twice or clearing an unmarked one
  // cannot upset the total. paint_tree_view skips its pass over the marks when this is 0.
  marked_node_count = static_cast<int>(std::count_if(tree_view_marks.begin(), tree_view_marks.end(), [](unsigned char m) { return m != 0; }));
}

void clear_node_marks() {
  size_per_node(tree_view_marks, static_cast<unsigned char>(0));
  marked_node_count = 0;
}

// Compares each count with the one before it, which is enough to find any difference. Labels that
// all have two lines give 0, so the plain row layout is used for them. Terminals absent from the
// tree are ignored.
int labels_differ_in_lines(const int* tree) {
  const int n = tree_node_count(tree);
  int lines = -1;
  for (int v = 0; v < n; ++v) {
    if (v < ntax && tree[v] == 0) continue;
    const int count = count_label_lines(node_label_text(v));
    if (lines >= 0 && count != lines) return 1;
    lines = count;
  }
  return 0;
}

void layout_tagged_tree(const int* tree, int anchor, int minimum_height, int line_height_px, char** texts) {
  (void)tree;
  (void)minimum_height;
  const std::vector<int> order = subtree_preorder(anchor);
  size_per_node(node_above, -1);
  size_per_node(node_line_count, 1);
  // The last terminal of every subtree, by last children.
  auto last_terminal = [](int v) {
    while (v >= ntax && first_child[v] >= 0) v = last_of(v);
    return v;
  };
  // Parents come before children here, since a first child takes over its parent's node_above.
  // Each later child gets the last terminal of the sister before it.
  for (int v : order) {
    int previous = -1;
    for (int c : children_of(v)) {
      node_above[static_cast<size_t>(c)] = previous < 0 ? node_above[static_cast<size_t>(v)] : last_terminal(previous);
      previous = c;
    }
  }
  node_above[static_cast<size_t>(anchor)] = -1;
  for (int v : order) node_line_count[static_cast<size_t>(v)] = std::max(1, count_label_lines(text_of(texts, v).c_str()));
  // The y from which the next text may start; y grows downwards.
  int bottom = 0;
  // Children first; a subtree moves down as a whole when its parent would
  // start above the running bottom.
  auto shift_subtree_down = [](int node, int by) {
    for (int v : subtree_preorder(node)) node_y[static_cast<size_t>(v)] += by;
  };
  // Each entry keeps the running bottom met when its subtree began: an
  // internal node's own text may not start above what lies over its
  // subtree (comparing with the bottom after its children would push every
  // parent below its last child).
  struct Visit {
    int node;
    bool children_done;
    int bottom_before;
  };
  std::vector<Visit> stack{{anchor, false, 0}};
  while (!stack.empty()) {
    // Copied out of the stack, not referenced, because the entry is popped at once and more are
    // pushed.
    auto [v, children_done, bottom_before] = stack.back();
    stack.pop_back();
    if (v >= ntax && !children_done) {
      // Pushed before the children, so it comes up again only after all of them have a y. It
      // carries the bottom as it stood before the subtree.
      stack.push_back({v, true, bottom});
      std::vector<int> kids = children_of(v);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, false, 0});
      continue;
    }
    // Splits the height of the text round the node: all above it for placement 1, all below for 2,
    // else half each way. Three lines of 16 pixels make a block of 48, or 24 and 24 when split.
    const int block = node_line_count[static_cast<size_t>(v)] * line_height_px;
    int above = 0, below = 0;
    if (tag_text_placement == 1) above = block;
    else if (tag_text_placement == 2) below = block;
    else above = below = block / 2;
    const int over = node_above[static_cast<size_t>(v)];
    if (tag_text_placement == 1 && over >= 0) bottom = std::max(bottom, node_y[static_cast<size_t>(over)] + line_height_px);
    int y;
    if (v < ntax) {
      // With placement 1, lines of 16 and bottom at 0, a terminal with three lines gets y 48 and
      // moves bottom to 64. A following terminal with one line then gets 64 + 16 = 80.
      y = bottom + above;
      node_y[static_cast<size_t>(v)] = y;
    } else {
      const int a = node_y[static_cast<size_t>(first_of(v))], b = node_y[static_cast<size_t>(last_of(v))];
      y = a + (b - a) / 2;
      // If children at 48 and 80 put the parent at 64, but its five lines of 16 need 80 above it,
      // the subtree moves down by 16. The children end at 64 and 96, and the parent at 80 is still
      // midway.
      if (y < bottom_before + above) {
        shift_subtree_down(v, bottom_before + above - y);
        y = bottom_before + above;
      }
      node_y[static_cast<size_t>(v)] = y;
    }
    bottom = std::max(bottom, y + below + line_height_px);
  }
}

void score_view_tree(const int* tree) {
  // Set first, so that every early return below leaves the tree marked as unscored instead of
  // showing the length of an earlier one.
  shown_length = -1.0;
  const int n = tree_node_count(tree);
  // Here the terminals in the tree must be exactly the active taxa: one missing or one too many
  // leaves the tree unscored. A parent of 0 means the terminal is not in the tree.
  if ((kimp_on || landmark_chars_used) && taxon_active) {
    for (int t = 0; t < ntax; ++t)
      if ((taxon_active[t] != 0) != (tree[t] != 0)) return;
  }
  if (ncomplexes > 0) {
    int root_children = 0;
    for (int v = 0; v < n; ++v)
      if (v != ntax && !(v < ntax && tree[v] == 0) && tree[v] == ntax) ++root_children;
    // With complexes defined, the outgroup must hang directly from the root, and the root must
    // have fewer than three children.
    if (tree[outgroup] != ntax || root_children >= 3) return;
  }
  if (kimp_on && aw_on) {
    std::vector<int> counts(static_cast<size_t>(node_slots), 0);
    count_children(tree, counts.data());
    // With both options on, each internal node, root included, must have exactly two children; one
    // polytomy leaves the tree unscored.
    for (int v = ntax; v < n; ++v)
      if (counts[static_cast<size_t>(v)] != 2) return;
  }
  prepare_optimization();
  shown_length = score_tree_by_chars(tree);
}

namespace {

// The child lists of the last layouts, by tree. Every command shares
// first_child and next_sister, so a layout that keeps the order (and the
// rotations) of its tree takes them from here; a tree not laid out before
// gets its lists built afresh.
struct KeptChildLists {
  std::vector<int> tree, first, next, size;
};
std::vector<KeptChildLists> kept_child_lists;
constexpr size_t kept_child_list_count = 4;

// The key is the whole parent array, so a tree changed in a single parent is not found. The size
// is compared first, since the arrays can only be matched entry by entry when they are equally
// long.
bool restore_child_lists(const int* tree, int n) {
  for (size_t i = 0; i < kept_child_lists.size(); ++i) {
    KeptChildLists& kept = kept_child_lists[i];
    if (static_cast<int>(kept.tree.size()) != n || !std::equal(kept.tree.begin(), kept.tree.end(), tree)) continue;
    std::copy(kept.first.begin(), kept.first.end(), first_child);
    std::copy(kept.next.begin(), kept.next.end(), next_sister);
    // Clade sizes belong with the lists: find_shrunk_groups and terminals_shown read them for the
    // tree being laid out.
    clade_size = kept.size;
    // The most recent first.
    std::rotate(kept_child_lists.begin(), kept_child_lists.begin() + static_cast<long>(i),
                kept_child_lists.begin() + static_cast<long>(i) + 1);
    return true;
  }
  return false;
}

void keep_child_lists(const int* tree, int n) {
  // A copy, because the caller's array may hold another tree by the next call.
  std::vector<int> now(tree, tree + n);
  auto same = std::find_if(kept_child_lists.begin(), kept_child_lists.end(),
                           [&](const KeptChildLists& k) { return k.tree == now; });
  // The older entry of the same tree goes first, so each tree is held once and with its newest
  // rotations. When four other trees are held, the one used longest ago drops off the end.
  if (same != kept_child_lists.end()) kept_child_lists.erase(same);
  if (kept_child_lists.size() >= kept_child_list_count) kept_child_lists.pop_back();
  kept_child_lists.insert(kept_child_lists.begin(), KeptChildLists{std::move(now), std::vector<int>(first_child, first_child + n),
                                                                   std::vector<int>(next_sister, next_sister + n), clade_size});
}

}  // namespace

// The steps depend on each other: the child lists and clade sizes come first, then the rotation,
// the shrunk groups, the rows and the pixels. The lists are kept again at each exit, so a rotation
// made here is still there in the next layout with mode 2.
int layout_tree_view(const int* tree, int anchor, int mode) {
  const int n = tree_node_count(tree);
  if (mode == 1) score_view_tree(tree);
  // Lists that another command overwrote since this tree was laid out are
  // taken back; a tree never laid out is ordered afresh.
  if ((mode == 2 || mode < 0) && !restore_child_lists(tree, n)) {
    build_child_lists(tree);
    order_children_by_size(tree);
    if (draw_second_largest_first) second_largest_first(n);
  }
  view_layout_stale = 0;
  if (diagram_line.size() < static_cast<size_t>(node_slots)) diagram_line.assign(static_cast<size_t>(node_slots), 0);
  if (mode == 0 || mode == 1) {
    build_child_lists(tree);
    order_children_by_size(tree);
    if (draw_second_largest_first) second_largest_first(n);
    std::fill(diagram_line.begin(), diagram_line.end(), 0);
  } else if (clade_size.size() < static_cast<size_t>(node_slots)) {
    order_children_by_size(tree);
  }
  // Mode -1 rotates node 0 and mode -8 rotates node 7; the shift by one lets node 0 be named by a
  // negative number. It must come after the lists are restored, which would undo it, and before
  // the rows are numbered.
  if (mode < 0) rotate_node(tree, -(mode + 1));
  if (node_x.size() < static_cast<size_t>(node_slots)) size_per_node(node_x, 0);
  if (node_y.size() < static_cast<size_t>(node_slots)) size_per_node(node_y, 0);
  // Marks are cleared only when the vector is too small, so they survive a new layout of the tree.
  if (tree_view_marks.size() < static_cast<size_t>(node_slots)) clear_node_marks();
  // Must run before centre_parents and terminals_shown, which read the states set here.
  find_shrunk_groups(anchor);

  // Rows in drawing order; internal nodes between their first and last child.
  int line = 0;
  number_diagram_lines(anchor, &line);
  const std::vector<int> order = subtree_preorder(anchor);
  size_per_node(node_rows, 0);
  for (int v : order) node_rows[static_cast<size_t>(v)] = diagram_line[static_cast<size_t>(v)];
  node_row_middle = node_rows;
  centre_parents(node_row_middle, order, true);
  int smallest_row = 1 << 30;
  for (int v : order) smallest_row = std::min(smallest_row, node_rows[static_cast<size_t>(v)]);

  // Vertical positions.
  const bool fitted = fit_to_height && preview_active;
  // A fitted preview always uses even rows, because the tagged layout takes its heights from the
  // texts and not from the window.
  tagged_layout_in_use = !fitted && labels_differ_in_lines(tree) && tag_text_placement != 0;
  if (tagged_layout_in_use) {
    layout_tagged_tree(tree, anchor, row_step, line_height, node_labels);
    max_node_y = 0;
    for (int v : order) max_node_y = std::max(max_node_y, node_y[static_cast<size_t>(v)]);
  } else {
    // With row_step 15, a height of 600 and 40 terminals shown, a row is 15 * (600 / 40) / 15 = 15
    // pixels. The states were sized above, so terminals_shown gives at least 1 and the division is
    // defined.
    const double scale = fitted ? row_step * (static_cast<double>(fit_window_height) / terminals_shown(anchor)) / 15.0
                                : static_cast<double>(row_step);
    // Each y is rounded from the full product, not added up row by row, so rounding errors do not
    // build up. At a scale of 7.5, rows 1, 2 and 3 land at 8, 15 and 23. Subtracting smallest_row
    // starts the count from zero.
    for (int v : order)
      if (v < ntax) node_y[static_cast<size_t>(v)] = static_cast<int>(std::lround((node_rows[static_cast<size_t>(v)] - smallest_row) * scale));
    centre_parents(node_y, order, false);
    max_node_y = 0;
    for (int v : order) max_node_y = std::max(max_node_y, node_y[static_cast<size_t>(v)]);
  }
  // A preview takes only its rows and y from here: no x is computed, no view offset is added, and
  // tree_width and tree_height keep their values.
  if (preview_active) {
    keep_child_lists(tree, n);
    return 1;
  }

  // Horizontal positions: a level step per ancestor up to the root.
  max_node_x = 0;
  for (int v : order) {
    node_x[static_cast<size_t>(v)] = level_step * depth_of(tree, v);
    max_node_x = std::max(max_node_x, node_x[static_cast<size_t>(v)]);
  }
  // Added only after the maxima were taken, so tree_width and tree_height measure the tree without
  // the view offset.
  for (int v : order) {
    node_x[static_cast<size_t>(v)] += view_offset_x;
    node_y[static_cast<size_t>(v)] += view_offset_y;
  }
  tree_width = max_node_x;
  tree_height = max_node_y;
  keep_child_lists(tree, n);
  return 1;
}

namespace {

struct Legend {
  std::string code, text;
};

// A node text in colour mode 2: the code part before "/" and the legend
// after it; a text without "/" is all code when it starts with "(", else
// all legend.
Legend split_legend(const std::string& text) {
  // Only the first slash splits: "2/a/b" has the code "2" and the legend "a/b".
  size_t slash = text.find('/');
  if (slash != std::string::npos) return {text.substr(0, slash), text.substr(slash + 1)};
  if (!text.empty() && text[0] == '(') return {text, ""};
  return {"", text};
}

// A code of one character is looked up through its state colour. One starting with "(" is parsed
// into the custom_ globals, which are read straight after and packed with red highest, so 255,
// 128, 0 becomes 0xff8000. Anything else, an empty code included, gets palette entry 10.
uint32_t code_colour(const std::string& code) {
  if (code.size() == 1) return palette_colour(state_text_colour(code[0]));
  if (!code.empty() && code[0] == '(') {
    parse_colour_code(code);
    return static_cast<uint32_t>(custom_red & 255) << 16 | static_cast<uint32_t>(custom_green & 255) << 8 |
           static_cast<uint32_t>(custom_blue & 255);
  }
  return palette_colour(10);
}

bool bare_state_code(const std::string& text) { return text.size() == 1; }

void text_in_colour(DeviceContext& dc, int x, int y, const std::string& text, uint32_t colour) {
  // A copy of the pen in use, put back after the text so that later drawing does not take on its
  // colour.
  const Pen kept = selected_pen;
  dc.set_pen(kept.width, colour);
  dc.text_out(x, y, text);
  dc.set_pen(kept.width, kept.colour);
}

}  // namespace

// Computes no positions: it reads the coordinates and shrink states left by the layout, which must
// have been made for the same tree and anchor.
void paint_tree_view(DeviceContext& dc, const int* tree, int anchor) {
  if (!branch_pen.made) create_mapping_pens();
  const std::vector<int> order = subtree_preorder(anchor);
  const int root = ntax;
  auto hidden = [](int v) { return node_shrink_state[static_cast<size_t>(v)] == -2; };
  auto X = [](int v) { return node_x[static_cast<size_t>(v)]; };
  auto Y = [](int v) { return node_y[static_cast<size_t>(v)]; };
  auto kids_of = [](int v) { return static_cast<int>(children_of(v).size()); };

  if (preview_active && !preview_title.empty())
    dc.text_out(preview_picking ? 400 : view_offset_x, view_offset_y - line_height - 30, preview_title);

  // Branches, from the last node to the first.
  select_pen(dc, branch_pen);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const int v = *it;
    if (hidden(v) && v != anchor) continue;
    // The root has no parent, and the anchor's parent lies outside the drawing, so either gets a
    // stub of 20 pixels to its left instead of a joint.
    if (v == root || v == anchor) {
      draw_branch_segment(dc, v, X(v) - 20, Y(v), X(v), Y(v));
      continue;
    }
    const int parent = tree[v];
    const int joint = X(parent) + node_box_gap;
    draw_branch_segment(dc, v, X(v), Y(v), joint, Y(v));
    // With two children, one vertical runs down to the parent and the other up, so each can be
    // drawn for its own child. With more, verticals on the same side overlap, and they are drawn
    // for the parent unless node_box_gap is set.
    const int pen_node = kids_of(parent) <= 2 || node_box_gap != 0 ? v : parent;
    draw_branch_segment(dc, pen_node, joint, Y(v), joint, Y(parent));
  }

  // Terminal names, top to bottom; in a preview fitted to its window, rows
  // closer than a line name only the terminals a line below the last named,
  // so that names never write over each other.
  const bool thin_names = preview_active && fit_to_height;
  // Far enough above any row that the first terminal is always named, yet not so low that the
  // subtraction below would overflow an int.
  int last_named_y = -(1 << 30);
  for (int v : order) {
    if (v >= ntax || hidden(v)) continue;
    if (names_hidden && !(static_cast<size_t>(v) < taxon_named.size() && taxon_named[static_cast<size_t>(v)])) continue;
    // With a line height of 16 and terminals at 0, 6, 12 and 18, only those at 0 and 18 are named.
    // A skipped terminal does not move last_named_y.
    if (thin_names && std::abs(Y(v) - last_named_y) < line_height) continue;
    last_named_y = Y(v);
    const std::string name = taxon_print_name(v);
    const int x = X(v) + name_offset + 10, y = Y(v) - line_height / 2;
    if (colour_mode == 2) text_in_colour(dc, x, y, name, code_colour(split_legend(node_label_text(v)).code));
    else dc.text_out(x, y, name);
  }

  // Shrunk groups and groups defined but not shrunk.
  for (int v : order) {
    const int state = node_shrink_state[static_cast<size_t>(v)];
    if (state >= 0) dc.text_out(X(v) + 10, Y(v) - line_height / 2, std::string(">>> ") + shrink_groups[state].name);
    else if (group_marked[static_cast<size_t>(v)]) dc.text_out(X(v) + 10, Y(v) - line_height / 2, "<");
  }

  // Legends of a preview in colour mode 2, and the tags being edited (the
  // tag editor shows what it moves).
  if (preview_active && (colour_mode == 2 || preview_tag_editing)) {
    for (int v : order) {
      if (hidden(v)) continue;
      const std::string text = node_label_text(v);
      // split_legend would take a lone character for a legend, so it is dropped before the split.
      if (text.empty() || bare_state_code(text)) continue;
      const Legend legend = split_legend(text);
      if (legend.text.empty()) continue;
      const int lines = count_label_lines(legend.text.c_str());
      int y = Y(v) + legend_offset - 7;
      // Follows the space layout_tagged_tree reserved: the text ends at the node, starts below the
      // branch, or is centred on it. Three lines of 16 start 48 above, just below, or 24 above,
      // before legend_offset.
      if (tagged_layout_in_use) {
        if (tag_text_placement == 1) y = Y(v) + legend_offset - line_height * lines;
        else if (tag_text_placement == 2) y = Y(v) + branch_width + legend_offset;
        else y = Y(v) + legend_offset - line_height * lines / 2;
      }
      int x;
      // With no parent position to start from, the text is set to end near the node, which takes
      // its measured width.
      if (v == root || v == anchor) x = X(v) - label_width(text) + 5;
      else if (legend_at_node && (colour_mode == 2 || colour_mode == 4)) x = X(v) - 5;
      else x = X(tree[v]) + 5;
      x += legend_shift;
      const uint32_t colour = code_colour(legend.code);
      size_t start = 0;
      for (int l = 0;; ++l) {
        // A backslash separates the lines. On the last one find gives npos, and substr cuts the
        // oversized length to what is left.
        size_t end = legend.text.find('\\', start);
        text_in_colour(dc, x, y + l * line_height, legend.text.substr(start, end - start), colour);
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
  }

  // Node numbers, or dots on unmarked internal nodes.
  if (!preview_tag_editing) {
    const int dot_width = branch_width + 2;
    for (int v : order) {
      if (hidden(v)) continue;
      if (!naked) {
        const int x = v == root || v == anchor ? X(v) - 5 : X(tree[v]) + 5;
        dc.text_out(x, Y(v) - 7, std::to_string(v));
      } else if (v >= ntax && !tree_view_marks[static_cast<size_t>(v)]) {
        select_pen(dc, Pen{dot_width, 0, true});
        dc.move_to(X(v) - dot_width / 2, Y(v));
        dc.line_to(X(v) + dot_width / 2, Y(v));
      }
    }
  }

  // Marks: red or green.
  if (marked_node_count > 0) {
    for (int v : order) {
      const int mark = tree_view_marks[static_cast<size_t>(v)];
      if (!mark) continue;
      select_pen(dc, Pen{8, mark == 1 ? 0xff0000u : 0x00ff00u, true});
      dc.move_to(X(v) - 3, Y(v));
      dc.line_to(X(v) + 6, Y(v));
    }
  }
  // The dots and marks changed the pen, so the branch pen is selected again before returning.
  select_pen(dc, branch_pen);
}
