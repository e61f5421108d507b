// Most parsimonious reconstructions of complexes: every assignment of
// combinations to the internal nodes whose cost equals the complex's length,
// enumerated from the down-pass cost vectors and drawn as trees whose node
// labels show the members' states.
#include "links/complex_reconstructions.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/dataset.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "links/complex_scoring.h"
#include "links/complexes.h"
#include "links/individual_weights.h"
#include "links/link_tables.h"
#include "search/tree_buffer.h"
#include "trees/mapping_common.h"
#include "trees/tree_tags.h"

namespace {

struct Enumeration {
  const int* tree = nullptr;
  int k = 0, tree_number = 0, nint = 0;
  int64_t count = 0;
  bool print = false;
  std::vector<int> internal;                // node_list order, root first
  std::vector<std::vector<int32_t>> costs;  // per depth: the node's costs given its parent's choice
};

// A member's state at a node: "?" for a terminal's missing entry or a new
// state of an unobserved applicable, "*" inapplicable, else its symbol.
std::string state_text(int c, int node, int value) {
  if (value == -2 || (value >= 0 && (value & new_state_bit))) return "?";
  if (value < 0) return "*";
  if (node < ntax && get_cell(node, c) == missing_mask) return "?";
  if (value < 32 && state_symbol_code[value]) return std::string(1, static_cast<char>(state_symbol_code[value]));
  return std::to_string(value);
}

void print_reconstruction(Enumeration& e) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(e.k)];
  set_diagram_title(format_text("Tree %i, Complex %i, reconstruction %i:", e.tree_number, e.k, static_cast<int>(e.count)));
  map_complex_reconstruction(e.tree, e.k);
  const int nodes = tree_node_count(e.tree);
  for (int v = 0; v < nodes; ++v) {
    if ((v < ntax && e.tree[v] == 0) || !node_labels || !node_labels[v]) continue;
    const int i = chosen_combination[static_cast<size_t>(v)];
    std::string text;
    for (int m = 0; m < rec.nmembers; ++m) {
      const int c = rec.members[static_cast<size_t>(m)];
      if (m) text += "\\";
      text += std::to_string(c) + ":" + state_text(c, v, i < 0 ? -2 : rec.value(i, m));
    }
    std::snprintf(node_labels[v], static_cast<size_t>(2 * name_length), "%s", text.c_str());
  }
  const int kept = multiline_labels;
  multiline_labels = 1;
  print_tree_diagram_texts(e.tree, ntax);
  multiline_labels = kept;
  clear_node_labels();
}

// Returns false when the user asked to stop.
bool enumerate(Enumeration& e, int depth) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(e.k)];
  const int n = rec.ncombinations;
  if (depth == e.nint) {
    if (e.print) {
      for (int t = 0; t < ntax; ++t)
        if (e.tree[t] != 0) chosen_combination[static_cast<size_t>(t)] = best_combination(e.k, t, e.tree[t]);
      print_reconstruction(e);
    }
    ++e.count;
    return !e.print || poll_user(0) == 0;
  }
  const int v = e.internal[static_cast<size_t>(depth)];
  std::vector<int32_t>& here = e.costs[static_cast<size_t>(depth)];
  const int32_t* down = complex_node_costs(e.k, v);
  if (depth == 0) {
    std::copy(down, down + n, here.begin());
  } else {
    const int from = chosen_combination[static_cast<size_t>(e.tree[v])];
    for (int i = 0; i < n; ++i) {
      const int64_t sum = static_cast<int64_t>(rec.cost(from, i)) + down[i];
      here[static_cast<size_t>(i)] = down[i] >= infinite_cost || sum >= infinite_cost ? infinite_cost : static_cast<int32_t>(sum);
    }
  }
  const int32_t least = *std::min_element(here.begin(), here.end());
  for (int i = 0; i < n; ++i) {
    if (here[static_cast<size_t>(i)] != least || least >= infinite_cost) continue;
    chosen_combination[static_cast<size_t>(v)] = i;
    if (!enumerate(e, depth + 1)) return false;
  }
  return true;
}

int64_t run_enumeration(int tree_number, const int* tree, int k, bool print) {
  const unsigned char kept_kimp = kimp_on;
  kimp_on = 0;
  struct Restore {
    unsigned char kimp;
    ~Restore() { kimp_on = kimp; }
  } restore{kept_kimp};
  score_complex_on_tree(tree, k);
  Enumeration e;
  e.tree = tree;
  e.k = k;
  e.tree_number = tree_number;
  e.print = print;
  e.nint = build_node_lists(node_list, tree);
  e.internal.assign(node_list, node_list + e.nint);
  e.costs.assign(static_cast<size_t>(e.nint), std::vector<int32_t>(static_cast<size_t>(complexes[static_cast<size_t>(k)].ncombinations)));
  enumerate(e, 0);
  return e.count;
}

}  // namespace

int64_t count_complex_reconstructions(const int* tree, int k) { return run_enumeration(0, tree, k, false); }

void print_complex_reconstruction(int tree_number, const int* tree, int k, int number) {
  Enumeration e;
  e.tree = tree;
  e.k = k;
  e.tree_number = tree_number;
  e.count = number;
  for (int t = 0; t < ntax; ++t)
    if (tree[t] != 0) chosen_combination[static_cast<size_t>(t)] = best_combination(k, t, tree[t]);
  print_reconstruction(e);
}

void list_complex_reconstructions(const signed char* chars, const signed char* trees) {
  iterating_reconstructions = 0;
  for (int t = 0; t < ntrees; ++t) {
    if (trees[t] <= 0) continue;
    for (int k = 0; k < ncomplexes; ++k) {
      const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
      bool selected = false;
      for (int c : rec.members) selected = selected || chars[c] > 0;
      if (!selected) continue;
      if (rec.iiw) check_iiw_listing(k);
      out_printf("\nReconstructions for Complex %i (chars. ", k);
      for (int m = 0; m < rec.nmembers; ++m) out_printf(m ? ", %i" : "%i", rec.members[static_cast<size_t>(m)]);
      out_string("):\n");
      seed_random();
      if (rec.iiw) list_iiw_reconstructions(t, tree_buffer[t], k);
      else run_enumeration(t, tree_buffer[t], k, true);
    }
  }
}
