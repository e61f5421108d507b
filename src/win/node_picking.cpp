#include "win/node_picking.h"

#include <string>

#include "data/dataset.h"
#include "interp/tree_vectors.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"

namespace {

constexpr int picked_node_list = 100;
int picked_tree = 0;
int offer_terminals = 0;

long long PickNodesDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  Handle list = dialog_item(dialog, picked_node_list);
  if (message == msg_init_dialog) {
    const int* tree = tree_buffer[picked_tree];
    const int nodes = tree_node_count(tree);
    if (tree_view_marks.size() < static_cast<size_t>(node_slots)) clear_node_marks();
    for (int v = offer_terminals ? 0 : ntax; v < nodes; ++v) {
      if (v < ntax && tree[v] == 0) continue;  // terminal not in the tree
      if (v == ntax) continue;                 // the root is no group
      int item = list_add(list, v < ntax ? std::string(taxon_names[v]) : "Node " + std::to_string(v), v);
      list_select(list, item, tree_view_marks[static_cast<size_t>(v)] != 0);
    }
    set_window_text(dialog, "Tree " + std::to_string(picked_tree));
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    for (int i = 0; i < list_count(list); ++i) set_node_mark(static_cast<int>(list_data(list, i)), list_selected(list, i));
    end_dialog(dialog, 1);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

}  // namespace

int pick_nodes_on_tree(int tree, int terminals) {
  if (tree < 0 || tree >= ntrees) return 0;
  picked_tree = tree;
  offer_terminals = terminals;
  shown_tree = tree;
  return dialog_box("PickNodesDB", main_window, PickNodesDB_proc) == 1;
}

void register_node_picking_dialog() {
  register_dialog_template({"PickNodesDB",
                            "Select nodes",
                            {{picked_node_list, ControlKind::list, ""}, {id_ok, ControlKind::button, "OK"},
                             {id_cancel, ControlKind::button, "Cancel"}}});
}
