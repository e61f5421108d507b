// `map`: how the selected characters are optimised on the selected trees,
// as a diagram per tree and character whose node texts are the sets at the
// nodes, or as a list of the branches on which each character's set
// changes. Final sets by default, down-pass sets with ":", down-pass sets
// with soft polytomies with "!".
#include <bit>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/tree_report_settings.h"
#include "data/tree_tag_store.h"
#include "data/weighting_state.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/soft_polytomies.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_report_settings.h"
#include "interp/tree_vectors.h"
#include "links/complexes.h"
#include "trees/common_synapomorphies.h"
#include "trees/mapping_common.h"
#include "trees/state_labels.h"
#include "weights/implied_weights.h"

namespace {

struct MapOptions {
  bool list_form = false;  // "-"
  bool downpass = false;   // ":"
  bool soft = false;       // "!"
};

bool names_shown(int c) { return show_char_names && state_names && state_names[c]; }

void append_text(const std::string& text) {
  if (!text.empty()) out_string(std::string(" ").append(text).c_str());
}

// The states of a cell that is not the node's own row (a terminal of a
// character of ambiguous homology, as realized).
void write_cell_states(int c, int v, uint32_t cell) {
  struct Restore {
    int v, c;
    uint32_t cell;
    ~Restore() { set_cell(v, c, cell); }
  } restore{v, c, get_cell(v, c)};
  set_cell(v, c, cell);
  writestates(c, v);
}

std::string steps_text(int c) {
  const CharRecord& r = char_records[c];
  if (r.is_continuous) return format_text("%.3f", r.continuous_score);
  return std::to_string(r.steps);
}

void reconstruct_for_map(const MapOptions& o, const int* tree, const std::vector<signed char>& chars) {
  ReportSwitches switches;
  switches.activate_only(chars);
  xkimp_on = 0;
  MemberStepsMapping member_steps;
  if (o.soft) {
    kimp_on = 0;
    score_soft_polytomies(tree);
  } else if (o.downpass) {
    score_chars(tree);
  } else {
    if (!aw_on) kimp_on = 0;
    reconstruct_tree_sets(tree);
  }
}

void list_map(int t, const int* tree, const std::vector<signed char>& chars) {
  out_newline();
  out_words("Tree", std::to_string(t).c_str(), ":");
  std::vector<int> order(static_cast<size_t>(node_slots) + 1);
  const int count = list_descendants(order.data(), tree, 0, ntax);
  for (int c = 0; c < nchar; ++c) {
    if (chars[static_cast<size_t>(c)] <= 0) continue;
    out_string("   ");
    print_char_label(c);
    if (char_records[c].char_type == type_landmark) {
      out_string(" is a landmark");
      out_endline();
      continue;
    }
    if (char_records[c].is_continuous)
      append_printf(" (%.3f steps)", char_records[c].continuous_score);
    else
      append_printf(" (%i steps)", char_records[c].steps);
    out_endline();
    // A character of ambiguous homology reads its terminals as the
    // alignment of its complex's reconstruction realizes them, and shows the
    // characters whose data it holds.
    const bool homology = is_homology_char(c);
    out_string("     Root: ");
    writestates(c, ntax);
    if (homology) append_text(homology_assignment_text(c, ntax, ntax));
    out_endline();
    for (int i = 1; i < count; ++i) {
      const int v = order[static_cast<size_t>(i)];
      const int parent = tree[v];
      const uint32_t cell = report_cell(c, v, parent);
      const std::string text = homology ? homology_assignment_text(c, v, parent) : std::string();
      const std::string above = homology ? homology_assignment_text(c, parent, parent) : std::string();
      const bool same_cell = cell == get_cell(parent, c);
      if (same_cell && text == above) continue;
      if (v < ntax && cell_is_missing(cell)) continue;
      if (v < ntax) {
        out_string("     ");
        out_string(taxon_names[v]);
      } else {
        out_string("     Node ");
        out_string(std::to_string(v).c_str());
      }
      out_string(": ");
      if (!homology) {
        writestates(c, parent);
        out_string(" -> ");
        writestates(c, v);
        out_endline();
        continue;
      }
      // A side whose cell equals the other's shows only its homology text.
      if (!same_cell) writestates(c, parent);
      append_text(above);
      out_string(" -> ");
      if (!same_cell) write_cell_states(c, v, cell);
      append_text(text);
      out_endline();
    }
  }
}

// Node texts of one character when state names are not shown.
void label_sets(int c, const int* tree, NodeLabelTable& labels) {
  const int n = tree_node_count(tree);
  for (int v = 0; v < n; ++v) {
    if (!node_in_tree(tree, v)) continue;
    const bool homology = is_homology_char(c);
    const uint32_t cell = homology ? report_cell(c, v, v == ntax ? ntax : tree[v]) : get_cell(v, c);
    if (homology) {
      const std::string text = v < ntax && cell_is_missing(cell) ? std::string("?") : state_set_text(c, cell);
      labels.set(v, text + homology_assignment_text(c, v, v == ntax ? ntax : tree[v]));
    } else if (v >= ntax) {
      labels.set(v, state_set_text(c, cell));
    } else if (!cell_is_missing(cell)) {
      labels.set(v, state_set_text(c, cell));
    } else if (char_in_complex(c)) {
      labels.set(v, "?");
    } else {
      labels.set(v, "?=" + state_set_text(c, get_cell(tree[v], c)));
    }
  }
}

// Draws character c on the tree; returns the diagram's step.
int draw_map(const MapOptions& o, int t, const int* tree, int c) {
  const CharRecord& r = char_records[c];
  if (r.char_type == type_landmark) {
    out_printf("Tree %i, char. %i is a landmark", t, c);
    out_newline();
    return 1;
  }
  NodeLabelTable labels;
  bool chosen = false, had_choice = false;
  if (names_shown(c) && !r.is_continuous) {
    if (is_sankoff_char(r) && is_composite_char(c)) {
      seed_random();
      had_choice = choose_named_states(c, tree, labels) != 0;
      chosen = true;
    } else {
      const int n = tree_node_count(tree);
      for (int v = 0; v < n; ++v) {
        if (!node_in_tree(tree, v)) continue;
        if (v != ntax && get_cell(v, c) == get_cell(tree[v], c)) continue;
        labels.set(v, node_state_label(v, c));
      }
    }
  } else {
    label_sets(c, tree, labels);
  }
  std::string title = format_text("Tree %i, char. %i (%s steps)", t, c, steps_text(c).c_str());
  if (o.soft)
    title += " [down-pass, soft polytomies]";
  else if (o.downpass)
    title += " [down-pass states]";
  if (char_names && char_names[c] && char_names[c][0]) title += std::string(" - ") + char_names[c];
  if (is_homology_char(c)) title += " / ( Homologized to )";
  set_diagram_title(title);
  if (!chosen) return print_tree_diagram(tree, ntax);
  ReportSwitches switches;
  multiline_labels = 1;
  const int step = print_tree_diagram_texts(tree, ntax);
  if (had_choice)
    out_string(
        "Note: nodes marked (*) can have multiple assignments; one selected randomly\n   (with current seed). Map "
        "alphanumeric codes to see all states, or enumerate\n   most parsimonious reconstructions one by one.\n");
  out_flush();
  return step;
}

}  // namespace

void cmd_map() {
  need_trees();
  MapOptions o;
  bool superset = false;
  for (;;) {
    const int c = peek_nonblank();
    if (c == '-') {
      o.list_form = true;
    } else if (c == ':') {
      o.downpass = true;
    } else if (c == '!') {
      o.soft = o.downpass = true;
    } else if (c == '[') {
      superset = true;
    } else {
      break;
    }
    next_nonblank();
  }
  if (superset && o.downpass) err_abort("Can't do down-pass states for multiple trees");
  if (superset) {
    if (o.list_form)
      list_superset_mapping();
    else
      draw_superset_mapping();
    return;
  }
  prepare_optimization();
  if (o.downpass) refuse_with_links("mapping/saving downpass states is");
  std::vector<signed char> trees(static_cast<size_t>(ntrees) + 1, 0);
  const int tree_count = parse_list(trees.data(), ntrees, "tree", nullptr);
  if (peek_nonblank() == '/') next_nonblank();
  std::vector<signed char> chars(static_cast<size_t>(nchar) + 1, 0);
  const int char_count = parse_list(chars.data(), nchar, "character", char_names);
  if (tree_count == 0 && ntrees > 0) trees.assign(trees.size(), 1);
  if (char_count == 0) chars.assign(chars.size(), 1);
  if (count_selected(trees) == 0) err_abort("No trees specified");
  if (count_selected(chars) == 0) err_abort("No character specified");
  if (!o.list_form && show_char_names && state_names)
    for (int c = 0; c < nchar; ++c)
      if (chars[static_cast<size_t>(c)] > 0 && is_homology_char(c))
        err_abort("Sorry, with sets of characters of ambiguous homology,\nyou cannot map characters onto trees using state names.");
  for (int t = 0; t < ntrees; ++t) {
    if (trees[static_cast<size_t>(t)] <= 0) continue;
    const int* tree = get_tree(t);
    reconstruct_for_map(o, tree, chars);
    if (o.list_form) {
      list_map(t, tree, chars);
      continue;
    }
    for (int c = 0; c < nchar; ++c) {
      if (chars[static_cast<size_t>(c)] <= 0) continue;
      if (draw_map(o, t, tree, c) == 0) return;
    }
  }
}
