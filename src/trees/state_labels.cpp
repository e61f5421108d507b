/*
 * Turns the state set of one character at one node into text, with state names where the character
 * has them and numbers or the plain set text elsewhere. Cells are bit sets, one bit per state,
 * read through get_cell. choose_named_states goes further: it narrows each ambiguous cell to one
 * state, writes that back for internal nodes, and so lets a node's choice guide those of its
 * descendants. It therefore changes the rows it labels, and depends on parents being handled
 * before their children.
 */
#include "trees/state_labels.h"

#include <bit>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/tree_tag_store.h"
#include "interp/bits_strings.h"
#include "interp/tree_vectors.h"
#include "trees/mapping_common.h"

namespace {

// Gives null for a state out of range and for an empty name alike, so callers fall back on the
// number.
const char* state_name(int c, int s) {
  if (!state_names || !state_names[c] || s < 0 || s >= 32) return nullptr;
  const char* name = state_names[c][s];
  return name && name[0] ? name : nullptr;
}

bool has_state_names(int c) { return state_names && state_names[c]; }

}  // namespace

// The top bit of a cell of cell_width bytes: bit 7 for one byte, bit 31 for four.
uint32_t inapplicable_bit() { return 1u << (8 * cell_width - 1); }

bool char_in_complex(int c) { return ncomplexes > 0 && char_complex && char_complex[c] >= 0; }

std::string node_state_label(int node, int c) {
  const uint32_t cell = get_cell(node, c);
  if (!has_state_names(c)) {
    if (node < ntax && cell_is_missing(cell)) return "";
    return state_set_text(c, cell);
  }
  if (cell_is_missing(cell)) return multiline_labels ? "?" : "[?]";
  const char* separator = multiline_labels ? "\\" : " or ";
  std::string text = multiline_labels ? "" : "[";
  uint32_t states = cell;
  if (char_in_complex(c) && (cell & inapplicable_bit())) {
    text += multiline_labels ? "***" : "[-]";
    states &= ~inapplicable_bit();
    if (states) text += separator;
  }
  // rest & (rest - 1) clears the lowest bit, so states come out in rising order: 0110 gives 1,
  // then 2.
  for (uint32_t rest = states; rest; rest &= rest - 1) {
    const int s = std::countr_zero(rest);
    const bool more = (rest & (rest - 1)) != 0;
    if (const char* name = state_name(c, s)) {
      text += name;
      if (more) text += separator;
    } else {
      text += static_cast<char>('0' + s);
      if (more) text += " or ";
    }
  }
  if (!multiline_labels) text += "]";
  return text;
}

std::string node_state_name_label(int node, int c, bool star) {
  const uint32_t cell = get_cell(node, c);
  if (!has_state_names(c)) {
    if (node < ntax && cell_is_missing(cell)) return "";
    return state_set_text(c, cell);
  }
  if (cell_is_missing(cell)) return "[?]";
  const int s = std::countr_zero(cell);
  std::string text = star ? "*" : "";
  if (const char* name = state_name(c, s)) {
    // Copied character by character to turn slashes into backslashes; the stored name is
    // untouched.
    for (const char* p = name; *p; ++p) text += *p == '/' ? '\\' : *p;
  } else {
    text += std::to_string(s);
  }
  return text;
}

bool is_composite_char(int c) { return char_records[c].composite_costs > 0; }

int choose_named_states(int c, const int* tree, NodeLabelTable& labels) {
  const int n = tree_node_count(tree);
  if (!has_state_names(c)) {
    for (int v = 0; v < n; ++v)
      if (node_in_tree(tree, v)) labels.set(v, node_state_name_label(v, c, false));
    return 0;
  }
  const CharRecord& r = char_records[c];
  const int nint = build_node_lists(node_list, tree);
  std::vector<int> order(node_list, node_list + nint);
  for (int t = 0; t < ntax; ++t)
    if (tree[t] != 0) order.push_back(t);
  int had_choice = 0;
  for (int v : order) {
    uint32_t cell = get_cell(v, c);
    // Nothing to choose, so the label carries no star and the cell stays as it is.
    if (std::popcount(cell) == 1 || (v < ntax && cell_is_missing(cell))) {
      labels.set(v, node_state_name_label(v, c, false));
      continue;
    }
    had_choice = 1;
    if (v != ntax && r.cost_matrix) {
      // Only the states that cost least from the parent's chosen state.
      const int from = std::countr_zero(get_cell(tree[v], c));
      int least = 100000000;
      uint32_t cheapest = 0;
      for (uint32_t rest = cell; rest; rest &= rest - 1) {
        const int s = std::countr_zero(rest);
        // States rise, so once one lies beyond the matrix the later ones do too.
        if (s >= max_states || from >= max_states) break;
        const int cost = r.cost_matrix[from][s];
        if (cost < least) {
          least = cost;
          cheapest = 1u << s;
        } else if (cost == least) {
          cheapest |= 1u << s;
        }
      }
      if (cheapest) cell = cheapest;
    }
    if (std::popcount(cell) > 1) {
      // Clearing a random number of lowest bits makes each state equally reachable: from 1011, a
      // drop of 1 leaves 1010, and the next step keeps 0010.
      int drop = next_random() % std::popcount(cell);
      while (drop-- > 0) cell &= cell - 1;
    }
    cell &= ~(cell - 1);
    // Terminals keep their data; only their label shows the choice.
    const uint32_t kept = get_cell(v, c);
    // Must be stored before the children are visited, since they read their parent's state from
    // this cell.
    set_cell(v, c, cell);
    labels.set(v, node_state_name_label(v, c, true));
    if (v < ntax) set_cell(v, c, kept);
  }
  return had_choice;
}
