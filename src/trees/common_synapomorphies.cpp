#include "trees/common_synapomorphies.h"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/char_change_lines.h"
#include "data/continuous.h"
#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "engine/collapse.h"
#include "engine/optimisation.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "trees/group_table.h"
#include "trees/mapping_common.h"
#include "trees/state_labels.h"
#include "weights/costs.h"

namespace {

// The strict consensus of the selected trees and, per tree, the node that
// matches each consensus node.
struct ConsensusMatch {
  std::vector<signed char> trees;     // selected trees
  std::vector<signed char> excluded;  // taxa left out of the consensus
  std::vector<int> consensus;
  std::vector<int> below;                 // terminals below each consensus node
  std::vector<std::vector<int>> members;  // the terminals below each consensus node
  int tree_count = 0, excluded_count = 0, nodes = 0;
  // Of the tree being matched.
  std::vector<int> tree_below;
  const int* tree = nullptr;

  bool node_used(int v) const {
    if (v == ntax || v >= nodes) return false;
    if (v < ntax) return consensus[static_cast<size_t>(v)] != 0 && excluded[static_cast<size_t>(v)] <= 0;
    return true;
  }

  void build() {
    tree_count = count_selected(trees);
    consensus.assign(static_cast<size_t>(node_slots) + 1, 0);
    make_strict_consensus(tree_buffer, consensus.data(), ntrees, trees.data(), excluded.data(), 0);
    // The consensus may leave out more taxa (those missing from some tree).
    excluded_count = 0;
    for (int t = 0; t < ntax; ++t) excluded_count += excluded[static_cast<size_t>(t)] > 0;
    nodes = tree_node_count(consensus.data());
    below.assign(static_cast<size_t>(node_slots) + 1, 0);
    members.assign(static_cast<size_t>(nodes), {});
    for (int t = 0; t < ntax; ++t) {
      if (consensus[static_cast<size_t>(t)] == 0) continue;
      for (int v = t, steps = 0; steps <= nodes; v = consensus[static_cast<size_t>(v)], ++steps) {
        members[static_cast<size_t>(v)].push_back(t);
        ++below[static_cast<size_t>(v)];
        if (v == ntax) break;
      }
    }
  }

  // Makes the tree the one matched: its counts of non-excluded terminals.
  void use_tree(const int* t) {
    tree = t;
    build_node_lists(node_list, t);
    tree_below.assign(static_cast<size_t>(node_slots) + 1, 0);
    count_unflagged_below(t, excluded.data(), tree_below.data());
  }

  // The tree's node for consensus node v (-1 when none of its terminals is
  // in the tree); parent receives the node it hangs from.
  int counterpart(int v, int& parent) const {
    const int n = tree_node_count(tree);
    int start = -1;
    for (int t : members[static_cast<size_t>(v)])
      if (tree[t] != 0) {
        start = t;
        break;
      }
    if (start < 0) return -1;
    int node = start;
    if (v >= ntax) {
      for (int steps = 0; node != ntax && tree_below[static_cast<size_t>(node)] < below[static_cast<size_t>(v)] && steps <= n;
           ++steps)
        node = tree[node];
    }
    parent = node == ntax ? ntax : tree[node];
    if (excluded_count > 0)
      while (parent != ntax && tree_below[static_cast<size_t>(parent)] <= tree_below[static_cast<size_t>(node)])
        parent = tree[parent];
    return node;
  }
};

// Whether character c changes between a tree's node and its parent.
bool branch_changes(int c, int node, int parent) {
  const CharRecord& r = char_records[c];
  return r.active && r.char_type != type_landmark && changes_on_branch(c, node, parent);
}

uint32_t empty_set(int c) { return char_records[c].is_continuous ? cont_cell(0xFFFF, 0) : 0; }

uint32_t union_of(int c, uint32_t a, uint32_t b) {
  if (!char_records[c].is_continuous) return a | b;
  return cont_cell(std::min(cont_low(a), cont_low(b)), std::max(cont_high(a), cont_high(b)));
}

// Per consensus node and character, the states gathered over the trees.
struct StateRows {
  std::vector<std::vector<uint32_t>> rows;
  void start() {
    rows.assign(static_cast<size_t>(node_slots) + 1, std::vector<uint32_t>(static_cast<size_t>(nchar), 0));
    for (auto& row : rows)
      for (int c = 0; c < nchar; ++c) row[static_cast<size_t>(c)] = empty_set(c);
  }
  uint32_t& at(int v, int c) { return rows[static_cast<size_t>(v)][static_cast<size_t>(c)]; }
  void add(int v, int c, uint32_t states) { at(v, c) = union_of(c, at(v, c), states); }
};

void refuse_collapse_rule(const char* message) {
  if (get_collapse_rule() > 3) err_abort(message);
}

std::vector<signed char> read_excluded_taxa() {
  std::vector<signed char> excluded(static_cast<size_t>(ntax) + 1, 0);
  if (peek_nonblank() == '/') {
    next_nonblank();
    parse_list(excluded.data(), ntax, "taxon", taxon_names);
  }
  for (auto& x : excluded) x = x > 0 ? 1 : 0;
  return excluded;
}

// The symbols of a state set, "[-]" first for the inapplicable state of a
// character in a complex.
std::string state_symbols_text(int c, uint32_t set) {
  std::string text;
  if (char_in_complex(c) && (set & inapplicable_bit())) {
    text += "[-]";
    set &= ~inapplicable_bit();
  }
  for (uint32_t rest = set; rest; rest &= rest - 1) text += cost_state_symbol(c, std::countr_zero(rest));
  return text;
}

const char* char_name(int c) {
  return char_names && char_names[c] && char_names[c][0] ? char_names[c] : nullptr;
}

// Per consensus node and character of ambiguous homology: the
// homologizations (later part's character, reference character) that every
// tree so far has at the node's counterpart.
using HomologyPairs = std::vector<std::vector<std::pair<int, int>>>;

void keep_common_pairs(HomologyPairs& kept, int c, int node, int parent, bool first) {
  std::vector<std::pair<int, int>>& pairs = kept[static_cast<size_t>(c)];
  const std::vector<std::pair<int, int>> here = homology_pairs(c, node, parent);
  if (first) {
    pairs = here;
    return;
  }
  std::erase_if(pairs, [&here](const std::pair<int, int>& pair) { return std::find(here.begin(), here.end(), pair) == here.end(); });
}

// "|k@c" for each later part's character k aligned with reference character
// c at the node in every tree, after the characters that change there.
std::string homology_items(const std::vector<signed char>& common, const HomologyPairs& kept) {
  std::vector<std::pair<int, int>> items;
  for (int c = 0; c < nchar; ++c) {
    if (!common[static_cast<size_t>(c)] || static_cast<size_t>(c) >= kept.size()) continue;
    for (const auto& pair : kept[static_cast<size_t>(c)])
      if (std::find(items.begin(), items.end(), pair) == items.end()) items.push_back(pair);
  }
  std::string text;
  for (const auto& [later, reference] : items)
    text.append("|").append(std::to_string(later)).append("@").append(std::to_string(reference));
  return text;
}

std::string common_label(int mode, int width, int v, int parent, const std::vector<signed char>& common,
                         StateRows& rows) {
  std::string text;
  for (int c = 0; c < nchar; ++c) {
    if (!common[static_cast<size_t>(c)]) continue;
    if (mode == 1) {
      if (!text.empty()) text += ',';
      text += std::to_string(c);
      continue;
    }
    if (!text.empty()) text += '\\';
    std::string line = std::to_string(c);
    std::string states;
    const CharRecord& r = char_records[c];
    if (mode == 3 && !r.is_continuous && r.char_type != type_landmark) {
      states += ':';
      states += state_symbols_text(c, rows.at(parent, c));
      states += '>';
      states += state_symbols_text(c, rows.at(v, c));
    }
    if (const char* name = char_name(c)) {
      std::string cut = name;
      if (mode == 3 && width > 0) {
        const int room = width - static_cast<int>(line.size() + 1 + states.size());
        cut.resize(static_cast<size_t>(std::clamp(room, 0, static_cast<int>(cut.size()))));
      }
      line += ':';
      line += cut;
    }
    text += line + states;
  }
  return text;
}

}  // namespace

void list_common_synapomorphies() {
  refuse_collapse_rule("Cannot calculate consensus for common mapping with swap-collapsing or rule 4");
  prepare_optimization();
  ConsensusMatch m;
  m.trees = read_tree_selection();
  std::vector<signed char> chosen_nodes(static_cast<size_t>(node_slots) + 1, 0);
  bool nodes_listed = false;
  if (peek_nonblank() == '/') {
    next_nonblank();
    nodes_listed = parse_list(chosen_nodes.data(), node_slots - 1, "node", nullptr) > 0;
  }
  m.excluded = read_excluded_taxa();
  m.build();
  if (report_on) {
    out_endline();
    out_words("Synapomorphies common to", std::to_string(m.tree_count).c_str(), "trees");
    if (m.excluded_count > 0)
      out_printf("(Node numbers refer to nodes in consensus, %i taxa excluded)\n", m.excluded_count);
    else
      out_string("(Node numbers refer to nodes in consensus)");
    out_endline();
  }
  StateRows rows;
  rows.start();
  auto listed = [&](int v) { return m.node_used(v) && (!nodes_listed || chosen_nodes[static_cast<size_t>(v)] > 0); };
  // Per consensus node and character: changed in every tree so far, changed
  // in some tree; per node whether its taxon is missing from some tree.
  const size_t rows_count = static_cast<size_t>(m.nodes);
  std::vector<std::vector<signed char>> all_trees(rows_count, std::vector<signed char>(static_cast<size_t>(nchar), 1));
  std::vector<std::vector<signed char>> some_tree(rows_count, std::vector<signed char>(static_cast<size_t>(nchar), 0));
  std::vector<signed char> missing(rows_count, 0);
  int done = 0;
  for (int t = 0; t < ntrees; ++t) {
    if (m.trees[static_cast<size_t>(t)] <= 0) continue;
    progress_update(done++, m.tree_count, "Optimizing");
    const int* tree = get_tree(t);
    reconstruct_tree_sets(tree);
    m.use_tree(tree);
    for (int v = 0; v < m.nodes; ++v) {
      if (!listed(v)) continue;
      std::vector<signed char>& all = all_trees[static_cast<size_t>(v)];
      if (v < ntax && tree[v] == 0) {
        std::fill(all.begin(), all.end(), 0);
        missing[static_cast<size_t>(v)] = 1;
        continue;
      }
      const int consensus_parent = m.consensus[static_cast<size_t>(v)];
      int parent = ntax;
      const int node = m.counterpart(v, parent);
      for (int c = 0; c < nchar; ++c) {
        if (node >= 0 && branch_changes(c, node, parent)) {
          some_tree[static_cast<size_t>(v)][static_cast<size_t>(c)] = 1;
          rows.add(v, c, get_cell(node, c));
          rows.add(consensus_parent, c, get_cell(parent, c));
        } else {
          all[static_cast<size_t>(c)] = 0;
        }
      }
    }
  }
  progress_end();
  for (int v = 0; v < m.nodes; ++v) {
    if (!listed(v)) continue;
    const int consensus_parent = m.consensus[static_cast<size_t>(v)];
    const std::vector<signed char>& all = all_trees[static_cast<size_t>(v)];
    const std::vector<signed char>& some = some_tree[static_cast<size_t>(v)];
    if (v < ntax)
      out_words(" ", taxon_names[v], ":");
    else
      out_words("   Node", std::to_string(v).c_str(), ":");
    bool headed = false, any = false;
    for (int c = 0; c < nchar; ++c) {
      if (!all[static_cast<size_t>(c)] || !some[static_cast<size_t>(c)]) continue;
      if (!headed) out_strings("     All trees:\n");
      headed = any = true;
      print_char_change(c, rows.at(consensus_parent, c), rows.at(v, c), char_in_complex(c));
    }
    bool some_headed = false;
    for (int c = 0; c < nchar; ++c) {
      if (all[static_cast<size_t>(c)] || !some[static_cast<size_t>(c)]) continue;
      if (!some_headed) {
        out_strings("     Some trees:\n");
        if (missing[static_cast<size_t>(v)]) out_printf("       %s is missing\n", taxon_names[v]);
      }
      some_headed = any = true;
      print_char_change(c, rows.at(consensus_parent, c), rows.at(v, c), char_in_complex(c));
    }
    if (!any) {
      out_strings("     All trees:\n");
      out_strings(v < ntax ? "       No autapomorphies:\n" : "       No synapomorphies\n");
    }
    out_endline();
  }
}

void draw_common_synapomorphies(int mode) {
  refuse_collapse_rule("Cannot calculate consensus for common mapping with swap-collapsing or rule 4");
  int width = 0;
  if (peek_nonblank() == '(') {
    next_nonblank();
    const long long w = read_int();
    if (w > 255) err_abort("Column width cannot be more than 255");
    width = static_cast<int>(w < 0 ? 0 : w);
    if (next_nonblank() != ')') err_abort("Expected closing parenthesis");
  }
  prepare_optimization();
  clear_node_labels();
  ConsensusMatch m;
  m.trees = read_tree_selection();
  m.excluded = read_excluded_taxa();
  m.build();
  StateRows rows;
  rows.start();
  std::vector<std::vector<signed char>> common(static_cast<size_t>(m.nodes), std::vector<signed char>(static_cast<size_t>(nchar)));
  std::vector<HomologyPairs> pairs(static_cast<size_t>(m.nodes), HomologyPairs(static_cast<size_t>(nchar)));
  bool first_tree = true;
  for (int v = 0; v < m.nodes; ++v)
    for (int c = 0; c < nchar; ++c)
      common[static_cast<size_t>(v)][static_cast<size_t>(c)] = char_records[c].active && char_records[c].char_type != type_landmark;
  int done = 0;
  for (int t = ntrees - 1; t >= 0; --t) {
    if (m.trees[static_cast<size_t>(t)] <= 0) continue;
    progress_update(done++, m.tree_count, "Optimizing");
    const int* tree = get_tree(t);
    reconstruct_tree_sets(tree);
    m.use_tree(tree);
    for (int v = m.nodes - 1; v >= 0; --v) {
      if (!m.node_used(v)) continue;
      int parent = ntax;
      const int node = m.counterpart(v, parent);
      const int consensus_parent = m.consensus[static_cast<size_t>(v)];
      for (int c = 0; c < nchar; ++c) {
        signed char& flag = common[static_cast<size_t>(v)][static_cast<size_t>(c)];
        if (!flag) continue;
        if (node < 0 || !branch_changes(c, node, parent)) {
          flag = 0;
          continue;
        }
        if (mode == 3) {
          rows.add(v, c, get_cell(node, c));
          rows.add(consensus_parent, c, get_cell(parent, c));
        }
        if (is_homology_char(c)) keep_common_pairs(pairs[static_cast<size_t>(v)], c, node, parent, first_tree);
      }
    }
    first_tree = false;
  }
  progress_end();
  NodeLabelTable labels;
  for (int v = 0; v < m.nodes; ++v)
    if (m.node_used(v))
      labels.set(v, common_label(mode, width, v, m.consensus[static_cast<size_t>(v)], common[static_cast<size_t>(v)], rows) +
                        homology_items(common[static_cast<size_t>(v)], pairs[static_cast<size_t>(v)]));
  if (m.excluded_count > 0)
    set_diagram_title(format_text("Synapomorphies common to %i trees (%i taxa excluded)", m.tree_count, m.excluded_count));
  else
    set_diagram_title(format_text("Synapomorphies common to %i trees", m.tree_count));
  if (mode == 1) {
    print_tree_diagram(m.consensus.data(), ntax);
    return;
  }
  ReportSwitches switches;
  multiline_labels = 1;
  print_tree_diagram_texts(m.consensus.data(), ntax);
}

namespace {

// The super-sets of the selected characters at the internal consensus
// nodes, written into the internal rows of the matrix for the printers;
// terminal rows keep the data.
struct SuperSets {
  ConsensusMatch m;
  std::vector<signed char> chars;
  StateRows rows;

  void read_and_build() {
    refuse_collapse_rule("Cannot calculate consensus for super-sets with swap-collapsing or rule 4");
    prepare_optimization();
    m.trees = read_tree_selection();
    if (peek_nonblank() == '/') next_nonblank();
    chars = read_char_selection();
    if (count_selected(chars) == 0) err_abort("No character specified");
    m.excluded = read_excluded_taxa();
    m.build();
    rows.start();
    int done = 0;
    for (int t = 0; t < ntrees; ++t) {
      if (m.trees[static_cast<size_t>(t)] <= 0) continue;
      progress_update(done++, m.tree_count, "Optimizing");
      const int* tree = get_tree(t);
      {
        ReportSwitches switches;
        switches.activate_only(chars);
        reconstruct_tree_sets(tree);
      }
      m.use_tree(tree);
      for (int v = ntax; v < m.nodes; ++v) {
        int parent = ntax;
        const int node = m.counterpart(v, parent);
        if (node < 0) continue;
        for (int c = 0; c < nchar; ++c)
          if (chars[static_cast<size_t>(c)] > 0) rows.add(v, c, get_cell(node, c));
      }
    }
    progress_end();
    for (int v = ntax; v < m.nodes; ++v)
      for (int c = 0; c < nchar; ++c)
        if (chars[static_cast<size_t>(c)] > 0) set_cell(v, c, rows.at(v, c));
  }

  bool differs_from_parent(int v, int c) const {
    return v == ntax || get_cell(v, c) != get_cell(m.consensus[static_cast<size_t>(v)], c);
  }
};

}  // namespace

void list_superset_mapping() {
  SuperSets s;
  s.read_and_build();
  if (s.m.excluded_count > 0)
    out_printf("\nN.B. Node numbers refer to consensus, with %i taxa excluded.\n\n", s.m.excluded_count);
  std::vector<int> order(static_cast<size_t>(node_slots) + 1);
  const int count = list_descendants(order.data(), s.m.consensus.data(), 0, ntax);
  for (int c = 0; c < nchar; ++c) {
    if (s.chars[static_cast<size_t>(c)] <= 0 || !char_records[c].active) continue;
    progress_update(c, nchar, "Doing list");
    out_string("   ");
    print_char_label(c);
    if (char_records[c].char_type == type_landmark) {
      out_string("(landmark)\n");
      out_endline();
      continue;
    }
    out_string(" (super-sets from ");
    out_string(std::to_string(s.m.tree_count).c_str());
    out_string(" trees):");
    out_endline();
    out_string("     Root: ");
    writestates(c, ntax);
    out_endline();
    for (int i = 1; i < count; ++i) {
      const int v = order[static_cast<size_t>(i)];
      if (!s.m.node_used(v) || !s.differs_from_parent(v, c)) continue;
      if (v < ntax && cell_is_missing(get_cell(v, c))) continue;
      if (v < ntax) {
        out_string("     ");
        out_string(taxon_names[v]);
        out_string(": ");
      } else {
        out_string("     Node ");
        out_string(std::to_string(v).c_str());
        out_string(": ");
      }
      writestates(c, s.m.consensus[static_cast<size_t>(v)]);
      out_string(" -> ");
      writestates(c, v);
      out_endline();
    }
  }
  progress_end();
}

void draw_superset_mapping() {
  SuperSets s;
  s.read_and_build();
  const int* tree = s.m.consensus.data();
  for (int c = 0; c < nchar;) {
    if (s.chars[static_cast<size_t>(c)] <= 0 || !char_records[c].active) {
      ++c;
      continue;
    }
    progress_update(c, nchar, "Drawing trees");
    NodeLabelTable labels;
    for (int v = 0; v < s.m.nodes; ++v) {
      if (v != ntax && !s.m.node_used(v)) continue;
      const uint32_t cell = get_cell(v, c);
      if (show_char_names && state_names && state_names[c]) {
        if (s.differs_from_parent(v, c)) labels.set(v, node_state_label(v, c));
      } else if (v >= ntax || !cell_is_missing(cell)) {
        labels.set(v, state_set_text(c, cell));
      } else if (char_in_complex(c)) {
        labels.set(v, "?");
      } else {
        labels.set(v, "?=" + state_set_text(c, get_cell(tree[v], c)));
      }
    }
    std::string title = char_name(c) ? format_text("Char. %i - %s (super-sets from %i trees", c, char_name(c), s.m.tree_count)
                                     : format_text("Char. %i (super-sets from %i trees", c, s.m.tree_count);
    title += s.m.excluded_count > 0 ? format_text(", %i taxa excluded from consensus):", s.m.excluded_count) : "):";
    set_diagram_title(title);
    const int step = print_tree_diagram(tree, ntax);
    if (step == 0) break;
    c += step;
  }
  progress_end();
}
