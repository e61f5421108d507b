// Horizontal layout of the tree preview.
#include "win/tree_preview.h"

#include <cmath>

#include "data/dataset.h"
#include "interp/tree_diagram.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"

// Lays each node one label width to the right of its parent, then shifts the whole tree by the
// view offsets. y comes from the earlier layout and is only added to, so a second call without a
// new layout shifts it twice.
void layout_box_tree(const int* tree, int anchor, int dx, int dy) {
  const std::vector<int> order = subtree_preorder(anchor);
  const int root = ntax;
  const int root_width = label_width(node_label_text(root));
  // The root is at x 0 before the shift; the widened offset stays in the global afterwards.
  if (view_offset_x < root_width) view_offset_x = root_width;
  // Preorder: a parent's x is known before its children's.
  max_node_x = 0;
  for (int v : order) {
    int x = v == root ? 0 : label_width(node_label_text(v));
    if (v != root && v != anchor) x += node_x[static_cast<size_t>(tree[v])];
    node_x[static_cast<size_t>(v)] = x;
    // Taken before the offsets are added, so a caller wanting the drawn width adds view_offset_x
    // itself.
    max_node_x = std::max(max_node_x, x);
  }
  const bool fitted = fit_to_height && preview_active;
  for (int v : order) {
    int x = node_x[static_cast<size_t>(v)] + view_offset_x + dx;
    if (fitted) x = static_cast<int>(std::lround(x * fit_x_scale));
    node_x[static_cast<size_t>(v)] = x;
    node_y[static_cast<size_t>(v)] += view_offset_y + dy;
  }
}
