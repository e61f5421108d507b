// `apo`: the characters that change on each branch of the selected trees,
// as labels of a tree diagram or as a list node by node. A change is counted
// only where the final sets of a node and its ancestor share no state, so
// ambiguous changes are left out.
#include <algorithm>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "data/solo_character.h"
#include "data/tree_buffer.h"
#include "interp/tree_report_settings.h"
#include "engine/optimisation.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_report_settings.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_queries.h"
#include "trees/common_synapomorphies.h"
#include "trees/mapping_common.h"

namespace {

// The landmarks of landmark character c that move on the branch from
// parent to v.
std::vector<int> moving_landmarks(int c, int v, int parent) {
  std::vector<int> moved;
  const int cfg = landmark_config_of(c);
  if (cfg < 0) return moved;
  for (int p = 0; p < config_npoints[cfg]; ++p)
    if (test_landmark_change(v, parent, cfg, p)) moved.push_back(p);
  return moved;
}

// "point(s) " and the moved landmarks, by name where state names are shown.
void write_moving_landmarks(int c, const std::vector<int>& moved) {
  out_string("point(s) ");
  for (size_t i = 0; i < moved.size(); ++i) {
    if (i > 0) out_string(", ");
    const int p = moved[i];
    const char* name = show_char_names && state_names && state_names[c] ? state_names[c][p] : nullptr;
    if (name && name[0])
      out_printf("%s", name);
    else
      out_printf("%i", p);
  }
}

// A terminal's cell of a character of ambiguous homology is written as the
// reconstruction of its complex reads it.
void write_node_states(int c, int v, int parent) {
  const int64_t states = homology_terminal_states(c, v, parent);
  if (states < 0) {
    writestates(c, v);
    return;
  }
  struct Restore {
    int v, c;
    uint32_t cell;
    ~Restore() { set_cell(v, c, cell); }
  } restore{v, c, get_cell(v, c)};
  set_cell(v, c, static_cast<uint32_t>(states));
  writestates(c, v);
}

std::string number_list(const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers) {
    if (!text.empty()) text += ',';
    text += std::to_string(n);
  }
  return text;
}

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
      if (!char_records[c].active) continue;
      if (char_records[c].char_type == type_landmark) {
        const std::vector<int> moved = moving_landmarks(c, v, parent);
        if (moved.empty()) continue;
        any = true;
        out_string("      ");
        print_char_label(c);
        out_string(": ");
        write_moving_landmarks(c, moved);
        out_newline();
        continue;
      }
      if (!changes_on_branch(c, v, parent)) continue;
      any = true;
      out_string("      ");
      print_char_label(c);
      out_string(": ");
      // A character of ambiguous homology shows, on each side, the
      // characters whose data it holds there.
      writestates(c, parent);
      const std::string above = homology_assignment_text(c, parent, parent);
      if (!above.empty()) out_string(std::string(" ").append(above, 1, std::string::npos).c_str());
      out_string(" --> ");
      write_node_states(c, v, parent);
      const std::string here = homology_assignment_text(c, v, parent);
      if (!here.empty()) out_string(std::string(" ").append(here, 1, std::string::npos).c_str());
      out_endline();
    }
    if (!any) {
      out_string(v < ntax ? "      No autapomorphies" : "      No synapomorphies");
      out_endline();
    }
  }
}

// Labels every branch with the characters changing on it, or, for a
// landmark character (landmark_char >= 0), with its moving landmarks.
void draw_tree_changes(int t, const int* tree, int landmark_char) {
  NodeLabelTable labels;
  const int n = tree_node_count(tree);
  for (int v = 0; v < n; ++v) {
    if (v == ntax || !node_in_tree(tree, v)) continue;
    if (landmark_char >= 0) {
      labels.set(v, number_list(moving_landmarks(landmark_char, v, tree[v])));
      continue;
    }
    std::vector<int> changed;
    std::vector<std::pair<int, int>> homologized;
    for (int c = 0; c < nchar; ++c) {
      if (!char_records[c].active) continue;
      const bool change = char_records[c].char_type == type_landmark ? !moving_landmarks(c, v, tree[v]).empty()
                                                                      : changes_on_branch(c, v, tree[v]);
      if (!change) continue;
      changed.push_back(c);
      if (!is_homology_char(c)) continue;
      for (const auto& pair : homology_pairs(c, v, tree[v]))
        if (std::find(homologized.begin(), homologized.end(), pair) == homologized.end()) homologized.push_back(pair);
    }
    // A changing member of a set of ambiguous homology is followed by
    // "|k@c" for each later part's character k aligned with reference
    // character c at the node (several where the alignment there is open).
    std::string label = number_list(changed);
    for (const auto& [later, reference] : homologized)
      label.append("|").append(std::to_string(later)).append("@").append(std::to_string(reference));
    labels.set(v, label);
  }
  set_diagram_title(landmark_char >= 0 ? format_text("Landmarks (in char. %i) moving in tree %i", landmark_char, t)
                                       : format_text("Synapomorphies for tree %i", t));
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
  int landmark_char = -1;
  if (landmarks) {
    const long long c = read_int();
    check_char_number(c);
    if (char_records[c].char_type != type_landmark)
      err_abort("Option \"apo!\" is applicable only to landmark characters");
    landmark_char = static_cast<int>(c);
  }
  const std::vector<signed char> trees = read_tree_selection();
  // With "!", the chosen landmark character alone is optimised.
  struct SoloBack {
    ~SoloBack() { solo_character_off(); }
  } solo_back;
  for (int t = 0; t < ntrees; ++t) {
    if (trees[static_cast<size_t>(t)] <= 0) continue;
    if (!graphic_tree_window) progress_update(t, ntrees, "Optimizing");
    if (landmark_char >= 0) {
      solo_character_on(landmark_char);
      char_singled_out = 1;
    }
    const int* tree = get_tree(t);
    reconstruct_tree_sets(tree);
    if (list_form)
      list_tree_changes(t, tree);
    else
      draw_tree_changes(t, tree, landmark_char);
    solo_character_off();
  }
  progress_end();
}
