/*
 * Reads command options, lists and group targets, gathers per-node data of a consensus tree, and
 * draws reduced diagrams of it. The readers take their text from the input stream in the order the
 * command calls them, and give back neutral values when an option is absent. ConsensusNodes must
 * be built before child_display_name or print_polytomy_diagram can use it. The diagrams work by
 * swapping global settings such as taxon_names and shrink_on for a while, with destructors putting
 * the old values back.
 */
#include "trees/pruning_shared.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "data/dataset.h"
#include "data/tree_tag_store.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "trees/group_table.h"

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

}  // namespace

// The next character is only peeked at first, so that one belonging to another option stays in the
// input for the caller.
int read_node_option(int* count) {
  const int c = peek_nonblank();
  if (c == '=') {
    next_nonblank();
    const long long n = read_int();
    // A negative number leaves the caller's default in place, and values over 1000000 are cut to
    // that before narrowing to int.
    if (n >= 0 && count) *count = n > 1000000 ? 1000000 : static_cast<int>(n);
    return -1;
  }
  if (c != '[') return -1;
  next_nonblank();
  const long long n = read_int();
  if (n < ntax || n >= node_slots)
    err_printf("%s [N] requires a node number (%i-%i)", current_command, ntax, node_slots - 1);
  if (next_nonblank() != ']') err_printf("%s - expecting closing bracket", current_command);
  return static_cast<int>(n);
}

std::vector<signed char> read_tree_selection() {
  std::vector<signed char> selection(at(ntrees) + 1, 0);
  parse_list(selection.data(), ntrees, "tree", nullptr);
  bool any = false;
  for (int i = 0; i < ntrees; ++i) any |= selection[at(i)] > 0;
  // Marks 0, 1, 0 stay as they are, while 0, 0, 0 become 1, 1, 1. Negative marks count as not
  // chosen.
  for (int i = 0; i < ntrees; ++i) selection[at(i)] = !any || selection[at(i)] > 0 ? 1 : 0;
  return selection;
}

std::vector<signed char> read_taxon_flags() {
  std::vector<signed char> flags(at(node_slots) + 1, 0);
  parse_list(flags.data(), ntax, "taxon", taxon_names);
  for (int t = 0; t < ntax; ++t) flags[at(t)] = flags[at(t)] > 0 ? 1 : 0;
  return flags;
}

void read_group_target(int* group, int* sign) {
  *group = -1;
  *sign = 0;
  const int c = peek_nonblank();
  if (c != '>' && c != '<') return;
  next_nonblank();
  const long long g = read_int();
  if (g < 0 || g > 31) err_abort("Only taxon groups 0-31 can be defined");
  *group = static_cast<int>(g);
  *sign = c == '>' ? 1 : -1;
  // The range test above keeps the shift within 32 bits. The group counts as defined from here on,
  // even if no taxon is put in it later.
  taxon_groups_defined |= 1u << g;
}

void change_taxon_group(const TaxonSet& taxa, int group, int sign) {
  // The values read_group_target leaves when no target was given, -1 and 0, make this call do
  // nothing, so commands need not test for them.
  if (group < 0 || sign == 0 || !taxon_groups) return;
  const uint32_t bit = 1u << group;
  for (int t = 0; t < ntax; ++t) {
    if (!set_has(taxa, t)) continue;
    if (sign > 0)
      taxon_groups[t] |= bit;
    else
      taxon_groups[t] &= ~bit;
  }
}

std::vector<const int*> selected_trees(const std::vector<signed char>& selection) {
  std::vector<const int*> trees;
  // The pointers lead into tree_buffer and are not copies, so they hold only while those stored
  // trees stay in place.
  for (int i = 0; i < ntrees; ++i)
    if (selection[at(i)] > 0) trees.push_back(tree_buffer[i]);
  return trees;
}

void ConsensusNodes::build(const int* tree, const TaxonSet& included) {
  node_count = tree_node_count(tree);
  const size_t n = at(node_count);
  taxa = node_taxon_sets(tree, included);
  children.assign(n, {});
  taxa_count.assign(n, 0);
  first_taxon.assign(n, -1);
  internal_below.assign(n, 0);
  shrink_group.assign(n, -1);
  // Fills the shared lists first_child and next_sister, which are copied into children so that
  // later rebuilding of them does not affect this object.
  build_child_lists(tree);
  for (int v = 0; v < node_count; ++v) {
    taxa_count[at(v)] = set_count(taxa[at(v)]);
    if (v < ntax) continue;
    for (int c = first_child[v]; c >= 0; c = next_sister[c]) children[at(v)].push_back(c);
  }
  for (int v = 0; v < node_count; ++v) {
    // An internal node without children ends the descent without reaching a taxon and gets -1.
    int u = v;
    while (u >= ntax && !children[at(u)].empty()) u = children[at(u)].front();
    first_taxon[at(v)] = u < ntax ? u : -1;
  }
  // Internal nodes strictly below: every internal node counts once for each
  // proper internal ancestor.
  for (int v = ntax + 1; v < node_count; ++v)
    for (int a = tree[v]; a > ntax && a < node_count; a = tree[a]) ++internal_below[at(a)];
  // The loop above stops short of the root, so the root is counted here. With 5 taxa and nodes 6,
  // 7 and 8 nested in one line, the counts are 2, 1 and 0, and the root, node 5, gets 3.
  for (int v = ntax + 1; v < node_count; ++v) internal_below[at(ntax)] += 1;
  if (shrink_on && shrink_groups)
    for (int v = ntax + 1; v < node_count; ++v)
      for (int r = 0; r < ntax; ++r) {
        const ShrinkGroup& g = shrink_groups[r];
        // Equal counts together with the containment test below prove the two sets equal;
        // containment alone would also accept a node that holds just part of the group.
        if (!g.shrunk || !g.active || !g.taxa || g.count != taxa_count[at(v)]) continue;
        bool all = true;
        for (int t = 0; t < ntax && all; ++t)
          if (set_has(taxa[at(v)], t)) all = (g.taxa[t / 32] >> (t % 32)) & 1u;
        if (all) {
          shrink_group[at(v)] = r;
          break;
        }
      }
}

std::string child_display_name(const ConsensusNodes& nodes, int child) {
  if (child < ntax) return taxon_names && taxon_names[child] ? taxon_names[child] : std::to_string(child);
  const int r = nodes.shrink_group[at(child)];
  char text[64];
  if (r >= 0 && shrink_groups[r].name) {
    std::string shown = ">>> ";
    shown += shrink_groups[r].name;
    return shown;
  }
  std::snprintf(text, sizeof text, "(Node %i)", child);
  return text;
}

// The old table is saved before reset() redirects taxon_names, because reset() copies the names
// from saved_.
DisplayNames::DisplayNames() : saved_(taxon_names) { reset(); }

DisplayNames::~DisplayNames() { taxon_names = saved_; }

void DisplayNames::reset() {
  const size_t width = at(name_length > 40 ? name_length : 40) + 1;
  rows_.assign(at(node_slots) + 1, std::vector<char>());
  pointers_.assign(at(node_slots) + 1, nullptr);
  for (int t = 0; t < ntax; ++t) {
    rows_[at(t)].assign(width, 0);
    if (saved_ && saved_[t]) std::snprintf(rows_[at(t)].data(), width, "%s", saved_[t]);
    pointers_[at(t)] = rows_[at(t)].data();
  }
  taxon_names = pointers_.data();
}

void DisplayNames::set(int taxon, const std::string& name) {
  std::vector<char>& row = rows_[at(taxon)];
  // Growing a row can move its storage, so its pointer must be renewed; taxon_names sees the
  // change through pointers_.
  if (row.size() < name.size() + 1) {
    row.resize(name.size() + 1);
    pointers_[at(taxon)] = row.data();
  }
  std::snprintf(row.data(), row.size(), "%s", name.c_str());
}

void print_reduced_diagram(const int* tree, const std::string& title) {
  struct ShrinkingOff {
    // The initialiser reads shrink_on before the constructor body clears it, so the destructor has
    // the old value to put back.
    unsigned char saved = shrink_on;
    ShrinkingOff() { shrink_on = 0; }
    ~ShrinkingOff() { shrink_on = saved; }
  } off;
  std::snprintf(message_buffer, message_buffer_size, "%s", title.c_str());
  print_tree_diagram(tree, ntax);
}

void print_polytomy_diagram(const ConsensusNodes& nodes, int node, const std::vector<TaxonSet>& groups,
                            const std::vector<int>& pruned, const std::string& title) {
  const std::vector<int>& kids = nodes.children[at(node)];
  const size_t words = at(taxon_set_words(ntax));
  TaxonSet present(words, 0);
  // Pruned children are included as well, since they must appear in the drawing; being left out of
  // the groups keeps them at the root.
  for (int c : kids) set_add(present, nodes.first_taxon[at(c)]);
  std::vector<TaxonSet> shown;
  for (const TaxonSet& g : groups) {
    TaxonSet leaves(words, 0);
    int parts = 0;
    for (int c : kids)
      if (std::find(pruned.begin(), pruned.end(), c) == pruned.end() && sets_meet(g, nodes.taxa[at(c)])) {
        set_add(leaves, nodes.first_taxon[at(c)]);
        ++parts;
      }
    // A group that meets fewer than two unpruned children resolves nothing. One that meets
    // children A and C of A, B, C and D gives a node joining the leaves of A and C.
    if (parts >= 2) shown.push_back(leaves);
  }
  std::vector<int> tree(at(node_slots) + 1, 0);
  tree_from_groups(shown, present, tree.data());
  // Each leaf is a real taxon standing for a whole child, so it needs the child's name until the
  // diagram has been printed.
  DisplayNames names;
  for (int c : kids) names.set(nodes.first_taxon[at(c)], child_display_name(nodes, c));
  clear_node_labels();
  for (int c : pruned)
    if (node_labels && node_labels[nodes.first_taxon[at(c)]])
      std::snprintf(node_labels[nodes.first_taxon[at(c)]], at(2 * name_length), "??");
  print_reduced_diagram(tree.data(), title);
  clear_node_labels();
}

GroupTableConsensus::GroupTableConsensus() : saved(lowmem_consensus) { lowmem_consensus = 0; }
GroupTableConsensus::~GroupTableConsensus() { lowmem_consensus = saved; }
