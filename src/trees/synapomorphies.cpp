// `apo`: the characters that change on each branch of the selected trees,
// as labels of a tree diagram or as a list node by node. A change is counted
// only where the final sets of a node and its ancestor share no state, so
// ambiguous changes are left out.
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/dataset.h"
#include "engine/optimisation.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "search/tree_buffer.h"
#include "trees/common_synapomorphies.h"
#include "trees/mapping_common.h"
#include "trees/tree_report_settings.h"

namespace {

void list_tree_changes(int t, const int* tree) {
  out_newline();
  out_words("Tree", std::to_string(t).c_str(), ":");
  const int n = tree_node_count(tree);
  for (int v = 0; v < n; ++v) {
    if (v == ntax || !node_in_tree(tree, v)) continue;
    const int parent = tree[v];
    if (v < ntax)
      out_words("  ", taxon_names[v], ":");
    else
      out_words("   Node", std::to_string(v).c_str(), ":");
    bool any = false;
    for (int c = 0; c < nchar; ++c) {
      if (!char_records[c].active || char_records[c].char_type == type_landmark) continue;
      if (!changes_on_branch(c, v, parent)) continue;
      any = true;
      out_string("      ");
      print_char_label(c);
      out_string(": ");
      writestates(c, parent);
      out_string(" --> ");
      writestates(c, v);
      out_endline();
    }
    if (!any) {
      out_string(v < ntax ? "      No autapomorphies" : "      No synapomorphies");
      out_endline();
    }
  }
}

void draw_tree_changes(int t, const int* tree) {
  NodeLabelTable labels;
  const int n = tree_node_count(tree);
  for (int v = 0; v < n; ++v) {
    if (v == ntax || !node_in_tree(tree, v)) continue;
    std::string text;
    for (int c = 0; c < nchar; ++c) {
      if (!char_records[c].active || char_records[c].char_type == type_landmark) continue;
      if (!changes_on_branch(c, v, tree[v])) continue;
      if (!text.empty()) text += ',';
      text += std::to_string(c);
    }
    labels.set(v, text);
  }
  set_diagram_title(format_text("Synapomorphies for tree %i", t));
  print_tree_diagram(tree, ntax);
}

}  // namespace

void cmd_apo() {
  need_trees();
  int mode = 0;
  bool list_form = false, landmarks = false;
  for (;;) {
    const int c = peek_nonblank();
    if (c == '[') {
      mode = 1;
    } else if (c == ']') {
      mode = 2;
      list_form = false;
    } else if (c == '>') {
      mode = 3;
      list_form = false;
    } else if (c == '-') {
      list_form = true;
    } else if (c == '!') {
      landmarks = true;
    } else {
      break;
    }
    next_nonblank();
  }
  if (mode && landmarks) err_abort("Cannot use multiple trees for individual landmarks");
  if (mode) {
    if (list_form)
      list_common_synapomorphies();
    else
      draw_common_synapomorphies(mode);
    return;
  }
  prepare_optimization();
  if (landmarks) {
    const long long c = read_int();
    check_char_number(c);
    if (char_records[c].char_type != type_landmark)
      err_abort("Option \"apo!\" is applicable only to landmark characters");
    err_abort("Sorry, landmark characters are not available yet");
  }
  const std::vector<signed char> trees = read_tree_selection();
  for (int t = 0; t < ntrees; ++t) {
    if (trees[static_cast<size_t>(t)] <= 0) continue;
    if (!graphic_tree_window) progress_update(t, ntrees, "Optimizing");
    const int* tree = get_tree(t);
    reconstruct_tree_sets(tree);
    if (list_form)
      list_tree_changes(t, tree);
    else
      draw_tree_changes(t, tree);
  }
  progress_end();
}
