// resols: how the trees resolve each polytomy of their strict consensus.
// Every tree is reduced to the part of one consensus node, each descendant
// clade standing as one leaf; trees with the same reduced part form one
// resolution, which can be drawn, counted, or put into tree groups.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "interp/macro_results.h"
#include "data/tree_buffer.h"
#include "trees/consensus.h"
#include "trees/group_table.h"
#include "trees/pruning_shared.h"
#include "trees/taxon_sets.h"

// Builds the strict consensus of the selected trees, then visits its polytomies from the highest
// node number down to the root. At each one the trees are cut down to one leaf per descendant and
// sorted into classes with equal group lists. A class is drawn or counted, and on request its
// trees are put into or taken out of the next tree group. Options, selection, exclusions and the
// group target are read first, in that order, and the exclusions must stay in place while the
// consensus is made.
void cmd_resols();

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

// Clears the global pointer on leaving the command. It is declared after the exclusion vector
// there, so it is destroyed first and the pointer never outlives its data.
struct ExclusionPointer {
  ~ExclusionPointer() { collapse_excluded_taxa = nullptr; }
};

// Membership is one bit per group in 32-bit words: group 37 is bit 5 of word 1. The caller must
// keep group below tree_group_count.
void set_tree_group(int tree, int group, bool add) {
  const uint32_t bit = 1u << (group % 32);
  if (add)
    tree_groups[tree][group / 32] |= bit;
  else
    tree_groups[tree][group / 32] &= ~bit;
}

}  // namespace

void cmd_resols() {
  need_trees();
  drop_temp_collapsing("To find resolutions,");
  bool list = false;
  int only_node = -1;
  for (;;) {
    const int c = peek_nonblank();
    if (c == '&') {
      next_nonblank();
      list = true;
    } else if (c == '=') {
      err_abort("Invalid option for resols");
    } else if (c == '[') {
      only_node = read_node_option(nullptr);
    } else {
      break;
    }
  }
  const std::vector<signed char> selection = read_tree_selection();
  std::vector<signed char> excluded(at(node_slots) + 1, 0);
  if (peek_nonblank() == '/') {
    next_nonblank();
    excluded = read_taxon_flags();
  }
  int group_sign = 0, first_group = -1;
  const int c = peek_nonblank();
  // ">" adds trees to groups and "<" removes them; the number after it is the first group used,
  // and later resolutions take the following ones.
  if (c == '>' || c == '<') {
    next_nonblank();
    if (only_node < 0) err_abort("Trees can be put in groups only when doing a single node");
    const long long g = read_int();
    if (g < 0 || g >= tree_group_count) err_abort("Only", int_text(tree_group_count), "can be defined");
    first_group = static_cast<int>(g);
    group_sign = c == '>' ? 1 : -1;
  }
  clear_node_labels();
  ExclusionPointer clear_pointer;
  ensure_keep_marks();
  fill_ints(node_keep_marks, node_slots + 1, 1);
  group_table.taxa_excluded = 0;
  collapse_excluded_taxa = excluded.data();
  std::vector<int> consensus(at(node_slots) + 1, 0);
  make_strict_consensus(tree_buffer, consensus.data(), ntrees, selection.data(), excluded.data(), 0);
  progress_end();
  const int n = tree_node_count(consensus.data());
  TaxonSet included(at(taxon_set_words(ntax)), 0);
  for (int t = 0; t < ntax; ++t)
    if (consensus[at(t)] > 0 && excluded[at(t)] <= 0) set_add(included, t);
  ConsensusNodes nodes;
  nodes.build(consensus.data(), included);
  const std::vector<int>& basal = nodes.children[at(ntax)];
  bool basal_taxon = false;
  // Accepts a root with at most two descendants, at least one of them a terminal: {0, 12} passes,
  // {10, 12} and {0, 3, 12} do not.
  for (int k : basal) basal_taxon |= k < ntax;
  if (basal.size() > 2 || !basal_taxon)
    err_abort("To display resolutions, strict consensus must have\na basal dichotomy, with a terminal as first split");
  if (only_node >= 0 && only_node >= n) err_abort("[N] must refer to an internal node in consensus");
  // Draws the consensus with node numbers as labels, so that the titles of the resolutions below
  // can be matched to their place in the tree.
  if (!list && only_node < 0) {
    for (int v = ntax; v < n; ++v)
      if (node_labels && node_labels[v]) std::snprintf(node_labels[v], at(2 * name_length), "%i", v);
    std::snprintf(message_buffer, message_buffer_size, "Consensus tree");
    print_tree_diagram(consensus.data(), ntax);
    clear_node_labels();
  }
  if (list) {
    out_printf("\n");
    out_printf("     Node        Polytomy        Resolutions\n");
    out_printf("    ------      -----------     ------------\n");
  }
  const std::vector<const int*> trees = selected_trees(selection);
  // Maps a position in trees back to its buffer number. It has to follow the same selection test
  // and order as selected_trees, or groups would be given to the wrong trees.
  std::vector<int> tree_number;
  for (int i = 0; i < ntrees; ++i)
    if (selection[at(i)] > 0) tree_number.push_back(i);
  int t = first_group, k = 0;
  for (int v = n - 1; v >= ntax; --v) {
    if (only_node >= 0 && v != only_node) continue;
    const std::vector<int>& kids = nodes.children[at(v)];
    const int d = static_cast<int>(kids.size());
    if (d < 3) continue;
    // The first taxon of each descendant stands for the whole clade, so differences inside a clade
    // do not split a resolution.
    TaxonSet leaves(included.size(), 0);
    for (int child : kids) set_add(leaves, nodes.first_taxon[at(child)]);
    // The resolution of every tree: its groups over the descendants' leaves.
    std::vector<std::vector<TaxonSet>> parts;
    for (const int* tree : trees) parts.push_back(tree_groups_within(tree, leaves));
    std::vector<char> classified(trees.size(), 0);
    int count = 0;
    bool line_open = false;
    // The first unclassified tree opens a class and the inner loop draws in its equals: with parts
    // A, B, A, C the first tree takes the third along, and three classes result.
    for (size_t i = 0; i < trees.size(); ++i) {
      if (classified[i]) continue;
      if (list && !line_open) {
        out_printf(" %8i   %8i-tomy", v, d);
        line_open = true;
      }
      const bool has_groups = !parts[i].empty();
      if (!list) {
        // When drawing, a tree that leaves the node unresolved gets no diagram, number or tree
        // group.
        if (!has_groups) continue;
        ++count;
        char title[64];
        std::snprintf(title, sizeof title, "Node %i, resolution %i:", v, count);
        print_polytomy_diagram(nodes, v, parts[i], {}, title);
      } else if (has_groups) {
        ++count;
      }
      // When the groups run out, resolutions are still drawn or counted, but no longer assigned.
      const bool grouping = group_sign != 0 && t < tree_group_count;
      classified[i] = 1;
      if (grouping) {
        set_tree_group(tree_number[i], t, group_sign > 0);
        // k starts at 0 while the diagram titles start at 1, so the group named with 0 belongs to
        // resolution 1 when diagrams are drawn.
        std::snprintf(tree_group_names[t], at(name_length), group_sign > 0 ? "Resol_%i_nd_%i" : "Not_Resol_%i_nd_%i",
                      k, v);
        tree_groups_defined[t / 32] |= 1u << (t % 32);
      }
      // Equality compares the group lists element by element, so it relies on tree_groups_within
      // listing the same groups in the same order for each tree.
      for (size_t j = i + 1; j < trees.size(); ++j)
        if (!classified[j] && parts[j] == parts[i]) {
          classified[j] = 1;
          if (grouping) set_tree_group(tree_number[j], t, group_sign > 0);
        }
      if (grouping) {
        ++t;
        ++k;
      }
    }
    if (list && line_open) out_words("      ", int_text_padded(7, count));
  }
  if (list) out_printf("\n");
  if (group_sign != 0) {
    out_printf(group_sign > 0 ? "Added trees resolving node %i to %i groups (starting at %i)\n"
                              : "Removed trees resolving node %i from %i groups (starting at %i)\n",
               only_node, t - first_group, first_group);
    // The next group to fill wraps to 0 past the last one, and listsize reports how many groups
    // were used.
    tree_group_next = t >= tree_group_count ? 0 : t;
    listsize = t - first_group;
  }
}
