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
#include "data/link_tables.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "links/complex_scoring.h"
#include "links/complexes.h"
#include "links/homology_complexes.h"
#include "links/individual_weights.h"
#include "links/report_texts.h"

namespace {

struct Enumeration {
  const int* tree = nullptr;
  int k = 0, tree_number = 0, nint = 0;
  int64_t count = 0;
  bool print = false;
  bool random = false;                           // one tied combination drawn per node
  const std::function<bool(int)>* visit = nullptr;  // the macro iterator's body
  std::vector<int> current;                      // the reconstruction the body sees
  std::vector<int> internal;                // node_list order, root first
  std::vector<std::vector<int32_t>> costs;  // per depth: the node's costs given its parent's choice
};

// A name cut to the report's width (0: the whole name).
std::string cut_to(const char* name, int width) {
  std::string text(name);
  if (width > 0 && static_cast<int>(text.size()) > width) text.resize(static_cast<size_t>(width));
  return text;
}

// A member's state at a node: "?" for a terminal's missing entry (also
// where the rules make the member inapplicable: the terminal's data say
// nothing) or a new state of an unobserved applicable, "*" ("***" with
// names) inapplicable, else the state's name (names shown and the state
// has one) or its symbol.
std::string state_text(int c, int node, int value, uint32_t cell) {
  if (value == -2 || (value >= 0 && (value & new_state_bit))) return "?";
  if (node < ntax && cell == missing_mask) return "?";
  if (value < 0) return show_char_names ? "***" : "*";
  if (show_char_names && state_names && state_names[c] && value < max_states && state_names[c][value] &&
      state_names[c][value][0])
    return cut_to(state_names[c][value], recon_state_name_width);
  if (value < 32 && state_symbol_code[value]) return std::string(1, static_cast<char>(state_symbol_code[value]));
  return std::to_string(value);
}

// The prefix of a member in a node label: its name, "Char. N" for an
// unnamed character while names are shown, else its number.
std::string member_prefix(int c) {
  if (!show_char_names) return std::to_string(c) + ":";
  if (char_names && char_names[c] && char_names[c][0]) return cut_to(char_names[c], recon_char_name_width) + ":";
  return "Char. " + std::to_string(c) + ":";
}

// The member's value at node v on the mapped reconstruction.
int member_value_at(const ComplexRecord& rec, int v, int m) {
  const int i = chosen_combination[static_cast<size_t>(v)];
  return i < 0 ? -2 : rec.value(i, m);
}

// A terminal's cell of member m as the reconstruction reads it: with a set
// of ambiguous homology, as the alignment of the chosen combination
// realizes it.
uint32_t member_cell_at(int k, int v, int m) {
  if (v >= ntax) return 0;
  return homology_realized_cell(k, chosen_combination[static_cast<size_t>(v)], v, m);
}

// Draws the tree with the labels set, multi-line, and clears the labels.
void draw_labelled_tree(const int* tree) {
  const int kept = multiline_labels;
  multiline_labels = 1;
  struct Restore {
    int value;
    ~Restore() { multiline_labels = value; }
  } restore{kept};
  print_tree_diagram_texts(tree, ntax);
}

void print_reconstruction(Enumeration& e) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(e.k)];
  if (e.random)
    set_diagram_title(format_text("Tree %i, Complex %i (a randomly chosen reconstruction)", e.tree_number, e.k));
  else
    set_diagram_title(format_text("Tree %i, Complex %i, reconstruction %i:", e.tree_number, e.k, static_cast<int>(e.count)));
  map_complex_reconstruction(e.tree, e.k);
  const int nodes = tree_node_count(e.tree);
  NodeLabelTable labels;
  for (int v = 0; v < nodes; ++v) {
    if (v < ntax && e.tree[v] == 0) continue;
    // With a set of ambiguous homology the label begins with the later
    // parts present at the node and the reference parts they are aligned
    // with; the characters the alignment leaves out are not shown.
    const bool sets = homology_complex(e.k) != nullptr;
    std::string text;
    if (sets && v < ntax) {
      // A terminal shows every part label its tied combinations give.
      std::vector<std::string> shown;
      for (int x = 0, n = tied_combinations(e.k, v, e.tree[v]); x < n; ++x) {
        const std::string part = homology_part_labels(e.k, recon_ties[static_cast<size_t>(x)]);
        if (std::find(shown.begin(), shown.end(), part) != shown.end()) continue;
        shown.push_back(part);
        text += part;
      }
    } else if (sets) {
      text = homology_part_labels(e.k, chosen_combination[static_cast<size_t>(v)]);
    }
    bool first = text.empty();
    for (int m = 0; m < rec.nmembers; ++m) {
      const int c = rec.members[static_cast<size_t>(m)];
      const int value = member_value_at(rec, v, m);
      if (!recon_show_inapplicables && value == -1) continue;
      if (sets && value == -2) continue;
      if (!first) text += "\\";
      first = false;
      text += member_prefix(c) + state_text(c, v, value, member_cell_at(e.k, v, m));
    }
    labels.set(v, text);
  }
  draw_labelled_tree(e.tree);
}

// The steps of each member on the reconstruction, one diagram per member
// with its states at the nodes.
void print_reconstruction_steps(Enumeration& e) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(e.k)];
  map_complex_reconstruction(e.tree, e.k);
  const int nodes = tree_node_count(e.tree);
  const bool sets = homology_complex(e.k) != nullptr;
  for (int m = 0; m < rec.nmembers; ++m) {
    const int c = rec.members[static_cast<size_t>(m)];
    // Of a set of ambiguous homology only the reference characters are shown.
    if (sets && !homology_reference_member(e.k, m)) continue;
    std::string label = std::to_string(c);
    if (show_char_names && char_names && char_names[c] && char_names[c][0]) label += std::string(": ") + char_names[c];
    // Steps are counted change by change, without the weight, so the
    // homoplasy is their excess over the minimum.
    const CharRecord& r = char_records[c];
    if (sets)
      set_diagram_title(format_text("Rec. %i, Tree %i, Complex %i (char. %s, steps=%i)", static_cast<int>(e.count),
                                    e.tree_number, e.k, label.c_str(), r.steps));
    else
      set_diagram_title(format_text("Rec. %i, Tree %i, Complex %i (char. %s, homoplasy=%i)", static_cast<int>(e.count),
                                    e.tree_number, e.k, label.c_str(), r.steps - r.min_steps));
    NodeLabelTable labels;
    for (int v = 0; v < nodes; ++v)
      if (v >= ntax || e.tree[v] != 0) labels.set(v, state_text(c, v, member_value_at(rec, v, m), member_cell_at(e.k, v, m)));
    draw_labelled_tree(e.tree);
  }
}

// Returns false when the user asked to stop.
bool enumerate(Enumeration& e, int depth) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(e.k)];
  const int n = rec.ncombinations;
  if (depth == e.nint) {
    if (e.print || e.visit)
      for (int t = 0; t < ntax; ++t)
        if (e.tree[t] != 0) chosen_combination[static_cast<size_t>(t)] = best_combination(e.k, t, e.tree[t]);
    if (e.visit) {
      // The body may map other reconstructions; the choices the
      // enumeration goes on from are kept.
      e.current = chosen_combination;
      const bool go_on = (*e.visit)(static_cast<int>(e.count++));
      chosen_combination = e.current;
      return go_on;
    }
    if (e.print) {
      if (print_recon_trees) print_reconstruction(e);
      else print_reconstruction_steps(e);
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
  if (e.random) {
    if (least >= infinite_cost) return true;
    chosen_combination[static_cast<size_t>(v)] = pick_random_minimum(here.data(), n);
    return enumerate(e, depth + 1);
  }
  for (int i = 0; i < n; ++i) {
    if (here[static_cast<size_t>(i)] != least || least >= infinite_cost) continue;
    chosen_combination[static_cast<size_t>(v)] = i;
    if (!enumerate(e, depth + 1)) return false;
  }
  return true;
}

// Scores complex k on the tree (implied weighting off) and sets up the
// enumeration from its down-pass costs.
void start_enumeration(Enumeration& e, int tree_number, const int* tree, int k) {
  const unsigned char kept_kimp = kimp_on;
  kimp_on = 0;
  struct Restore {
    unsigned char kimp;
    ~Restore() { kimp_on = kimp; }
  } restore{kept_kimp};
  score_complex_on_tree(tree, k);
  e.tree = tree;
  e.k = k;
  e.tree_number = tree_number;
  e.nint = build_node_lists(node_list, tree);
  e.internal.assign(node_list, node_list + e.nint);
  e.costs.assign(static_cast<size_t>(e.nint), std::vector<int32_t>(static_cast<size_t>(complexes[static_cast<size_t>(k)].ncombinations)));
}

int64_t run_enumeration(int tree_number, const int* tree, int k, bool print) {
  Enumeration e;
  start_enumeration(e, tree_number, tree, k);
  e.print = print;
  e.random = print && random_reconstruction;
  enumerate(e, 0);
  return e.count;
}

// The enumeration whose reconstructions the macro iterator's body sees.
const Enumeration* iterated = nullptr;

}  // namespace

void note_iiw_reconstruction_limit(int t, int k, int draws, const std::function<bool(int)>& visit) {
  if (unobserved_applicables_mode == 1)
    err_abort("Sorry, when considering unobserved applicables\nas a new state, cannot iterate reconstructions\n(hint: you can set \"xlinks|0\" and try again)");
  if (complexes[static_cast<size_t>(k)].iiw)
    err_abort("Reconstructions under individual implied weights for\ncharacters in complexes can't be shown with options\n\"limenum\", or \"successive\". Set \"wtlinks\" to\n\"crawl\" or \"paths\", and try again...");
  // A copy: the body may change the trees in the buffer.
  const std::vector<int> tree(tree_buffer[t], tree_buffer[t] + node_slots);
  Enumeration e;
  start_enumeration(e, t, tree.data(), k);
  e.visit = &visit;
  struct Iterating {
    const Enumeration* kept_enumeration = iterated;
    int kept_flag = iterating_reconstructions;
    ~Iterating() {
      iterated = kept_enumeration;
      iterating_reconstructions = kept_flag;
    }
  } iterating;
  iterated = &e;
  iterating_reconstructions = 1;
  if (draws <= 0) {
    enumerate(e, 0);
    return;
  }
  e.random = true;
  seed_random();
  for (int d = 0; d < draws; ++d)
    if (!enumerate(e, 0)) break;
}

double get_member_recon_value(int m) {
  if (!iterated) err_abort("Not iterating any nucleus now...");
  const ComplexRecord& rec = complexes[static_cast<size_t>(iterated->k)];
  if (m < 0 || m >= rec.nmembers)
    err_printf("Nucleus (=complex) %i has only %i members (0-%i)", iterated->k, rec.nmembers, rec.nmembers - 1);
  chosen_combination = iterated->current;
  map_complex_reconstruction(iterated->tree, iterated->k);
  return char_records[rec.members[static_cast<size_t>(m)]].steps;
}

int complex_member_state(int k, int i, int m) {
  const int v = complexes[static_cast<size_t>(k)].value(i, m);
  return v < 0 ? v : v & ~new_state_bit;
}

int tied_combinations(int k, int node, int parent) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const uint32_t* set = complex_node_set(k, node);
  const int from = parent >= 0 ? chosen_combination[static_cast<size_t>(parent)] : -1;
  recon_ties.clear();
  int32_t least = infinite_cost;
  for (int i = 0; i < rec.ncombinations; ++i) {
    if (!((set[i >> 5] >> (i & 31)) & 1u)) continue;
    const int32_t cost = from < 0 ? 0 : rec.cost(from, i);
    if (cost < least) {
      least = cost;
      recon_ties.clear();
    }
    if (cost == least) recon_ties.push_back(i);
  }
  return static_cast<int>(recon_ties.size());
}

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
