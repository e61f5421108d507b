// Picking nodes for a dialog in the tree preview from a test: where the
// preview draws the nodes of a stored tree while it picks (bare: naked on,
// no node texts, view offset 20 and line height + 40), and the clicks and
// keys posted to it. Post them before the dialog opens the preview.
#pragma once
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/settings.h"
#include "interp/tree_diagram.h"
#include "platform/windows.h"
#include "win/display_engine.h"
#include "win/tag_editor.h"
#include "win/tree_layout.h"
#include "win/tree_preview.h"

struct PickingPositions {
  std::vector<int> x, y;
};

// Lays the tree out as pick_nodes_on_tree will and puts the settings and
// node texts back.
inline PickingPositions picking_positions(int tree_number) {
  int* tree = tree_buffer[tree_number];
  const unsigned char kept_naked = naked;
  const int kept_active = preview_active, kept_x = view_offset_x, kept_y = view_offset_y;
  std::vector<std::string> kept_texts;
  for (int v = 0; v < node_slots; ++v) kept_texts.emplace_back(node_label_text(v));
  for (int v = 0; v < node_slots; ++v) set_node_text(v, "");
  naked = 1;
  preview_active = 1;
  view_offset_x = 20;
  view_offset_y = line_height + 40;
  layout_tree_view(tree, ntax, 0);
  layout_box_tree(tree, ntax, 0, 0);
  PickingPositions at{{node_x.begin(), node_x.begin() + node_slots}, {node_y.begin(), node_y.begin() + node_slots}};
  naked = kept_naked;
  preview_active = kept_active;
  view_offset_x = kept_x;
  view_offset_y = kept_y;
  for (int v = 0; v < node_slots; ++v) set_node_text(v, kept_texts[static_cast<size_t>(v)]);
  return at;
}

// A left (pick) or right (one level back) click on a node of the preview.
inline void post_pick_click(const PickingPositions& at, int node, bool right = false) {
  const size_t v = static_cast<size_t>(node);
  post_class_message("BoxTreeDB", right ? msg_right_up : msg_left_up, 0, click_point(at.x[v] + 2, at.y[v] - 1));
}

// Enter confirms the picked nodes.
inline void post_pick_confirm() { post_class_message("BoxTreeDB", msg_key_down, key_enter); }
