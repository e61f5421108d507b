// How well the trees agree with the taxonomy: each category labelled at its
// best-matching node on tree diagrams ("taxonomy *"), listed tree by tree
// with its misplaced taxa ("taxonomy &"), or summarised with its best and
// worst tree ("taxonomy |"); the misplaced taxa can go into two taxon groups.
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "platform/platform.h"
#include "trees/mapping_common.h"
#include "trees/taxonomy.h"

namespace {

// The internal nodes of the taxonomy, root first.
std::vector<int> taxonomy_internal_nodes() {
  // One slot more than node_slots is reserved because build_node_lists writes through a raw
  // pointer; the list is then cut to the number of nodes it reported.
  std::vector<int> list(usize(node_slots) + 1, 0);
  const int count = build_node_lists(list.data(), taxonomy_tree);
  list.resize(usize(count));
  return list;
}

void print_indent(int depth) {
  for (int d = 0; d < depth; ++d) out_printf("   ");
}

// Per category, what the trees examined so far showed.
struct FitStats {
  // The starting values sit at the far end of each range, so the first inexact match replaces
  // them: best from 0, worst from 100, least_* from ntax, most_* from 0. Exact matches leave the
  // four counts untouched, which is why the counts may be printed only when the mono_* flags and
  // not_found do not already settle the case.
  int examined = 0, not_found = 0;
  double best = 0.0, worst = 100.0;
  int least_added, most_added = 0, least_missing, most_missing = 0;
  bool matched = false, mono_some = false, mono_all = true, inexact_some = false;
  FitStats() : least_added(ntax), least_missing(ntax) {}
};

// The category's members missing from node and the foreign taxa inside it.
void list_misplaced_taxa(const int* tree, int category, int node, uint32_t intruder_bits, uint32_t outsider_bits,
                         int option, std::vector<uint32_t>* marks) {
  // Each taxon collects two bits: 1 when the category holds it, 2 when it lies under node. A value
  // of 3 is a taxon in its right place, 1 alone is a member left outside, and 2 alone is a foreign
  // taxon.
  std::vector<int> mark(usize(ntax), 0);
  build_child_lists(taxonomy_tree);
  std::vector<int> stack{category};
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    if (v < ntax) {
      // A member that the tree leaves out altogether is not counted as misplaced.
      if (tree[v] != 0) mark[usize(v)] = 1;
      continue;
    }
    for (int c = first_child[v]; c >= 0; c = next_sister[c]) stack.push_back(c);
  }
  // Both walks use the same first_child and next_sister arrays, so the walk over the taxonomy must
  // be finished before the lists are rebuilt for the tree.
  build_child_lists(tree);
  stack.assign(1, node);
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    if (v < ntax) {
      mark[usize(v)] |= 2;
      continue;
    }
    for (int c = first_child[v]; c >= 0; c = next_sister[c]) stack.push_back(c);
  }
  // Prints only for "&", but stores the group bits for either option, so "|" can fill the taxon
  // groups without listing taxa.
  auto list = [&](int wanted, const char* heading, uint32_t bits) {
    bool any = false;
    for (int t = 0; t < ntax; ++t) {
      if (mark[usize(t)] != wanted) continue;
      if (option == '&') {
        out_printf("%s\n         %s", any ? ", " : heading, taxon_print_name(t));
      }
      any = true;
      if (bits && marks) (*marks)[usize(t)] |= bits;
    }
    if (option == '&' && any) out_printf("\n");
  };
  list(1, "      subtracted: ", outsider_bits);
  list(2, "      added: ", intruder_bits);
  if (intruder_bits) taxon_groups_defined |= intruder_bits | outsider_bits;
}

// The best and worst cases of one category over the trees, for "|".
void print_fit_summary(const FitStats& s, int size, int selected_trees) {
  out_printf(" ");
  // Best case: one exact match in some tree outranks the numbers. With no match at all, a category
  // of a single taxon is called irrelevant rather than none.
  if (s.mono_some) out_printf("(MONO)");
  else if (!s.matched) out_printf(size > 1 ? "(none)" : "(irrelevant)");
  else out_printf("(+%i-%i,%.4f)", s.least_added, s.least_missing, s.best);
  if (selected_trees <= 1) return;
  if (size > 1) out_printf(" - ");
  // Worst case: a tree without a match counts as worse than an inexact one, so not_found is tested
  // before the numbers are used.
  if (s.mono_all) out_printf("(MONO)");
  else if (s.not_found) out_printf(size > 1 ? "(none)" : "");
  else out_printf("(+%i-%i,%.4f)", s.most_added, s.most_missing, s.worst);
}

}  // namespace

// Reads an optional mode sign, the trees and the categories, in that order, then draws one diagram
// per chosen tree. Without a sign a label carries all its counts, with "*" only those that are not
// zero, and with "-" just the name. For match_size 10, 2 added and 1 missing, the text after the
// name is "(10+2-1)", "+2-1" or nothing.
void label_taxonomy_on_trees() {
  int mode = 0;
  if (peek_nonblank() == '*') next_nonblank(), mode = 1;
  else if (peek_nonblank() == '-') next_nonblank(), mode = 2;
  const std::vector<signed char> trees = read_tree_selection();
  const CategorySelection selection = read_selection_or_all(0);
  const std::vector<int> categories = taxonomy_internal_nodes();
  NodeLabelTable labels;
  for (int i = 0; i < ntrees; ++i) {
    if (trees[usize(i)] <= 0) continue;
    const int* tree = tree_buffer[i];
    // Indexed by the nodes of the tree, not of the taxonomy. Several categories can match the same
    // node, and their names are then joined with commas.
    std::vector<std::string> text(usize(node_slots) + 1);
    char progress[32];
    std::snprintf(progress, sizeof progress, "Tree %i", i);
    int first = 1, found = 0;
    // Starts at 1 to leave out the root of the taxonomy, which comes first in the list.
    for (size_t h = 1; h < categories.size(); ++h) {
      const int c = categories[h];
      progress_update(static_cast<int>(h), static_cast<int>(categories.size()), progress);
      if (selection[usize(c)] <= 0) continue;
      // The last argument is 1 for the first category handled on each tree and 0 for the rest, so
      // it has to be reset whenever the tree changes.
      const int y = best_matching_node(taxonomy_tree, c, tree, first);
      first = 0;
      if (y <= 0) continue;
      std::string& label = text[usize(y)];
      if (!label.empty()) label += ',';
      ++found;
      char part[64];
      label += category_names[c];
      if (mode == 0) {
        std::snprintf(part, sizeof part, "(%i+%i-%i)", match_size, match_added, match_missing);
        label += part;
      } else if (mode == 1) {
        if (match_added) std::snprintf(part, sizeof part, "+%i", match_added), label += part;
        if (match_missing) std::snprintf(part, sizeof part, "-%i", match_missing), label += part;
      }
    }
    for (int t = 0; t < ntax; ++t)
      if (category_names[t][0] && selection[usize(t)] > 0) text[usize(t)] += category_names[t];
    progress_end();
    // Writes every slot, also the empty ones, so that no label of the previous tree stays in the
    // table.
    for (int v = 0; v < node_slots; ++v) labels.set(v, text[usize(v)]);
    std::snprintf(message_buffer, message_buffer_size, "Taxonomy on tree %i (with %i of %i groups recovered)", i,
                  found, taxonomy_category_count());
    print_tree_diagram(tree, ntax);
  }
}

// Goes through the categories in preorder and, for each, through all chosen trees.
// best_matching_node leaves its counts in match_added and match_missing, which must be used before
// the next call. FitStats gathers them for "|", while "&" prints them at once. After "?" the user
// is asked before taxa are stored in groups.
void report_taxonomy_fit(int option) {
  bool confirm = false;
  if (peek_nonblank() == '?') next_nonblank(), confirm = true;
  const std::vector<signed char> trees = read_tree_selection();
  const CategorySelection selection = read_selection_or_all(ntax + 1);
  int first_tree = -1, selected_trees = 0;
  for (int i = 0; i < ntrees; ++i) {
    if (trees[usize(i)] <= 0) continue;
    ++selected_trees;
    if (first_tree < 0) {
      first_tree = i;
      continue;
    }
    // Comparing each tree with the first chosen one is enough: if all agree with it, they agree
    // with each other.
    for (int t = 0; t < ntax; ++t)
      if ((tree_buffer[i][t] != 0) != (tree_buffer[first_tree][t] != 0))
        err_printf(
            "All the trees to use for the list must have the same taxon sets\nTrees %i and %i differ in "
            "including/excluding taxon %i",
            first_tree, i, t);
  }
  uint32_t intruder_bits = 0, outsider_bits = 0;
  std::vector<uint32_t> marks;
  int group_a = -1, group_s = -1;
  if (peek_nonblank() == '>') {
    next_nonblank();
    const long long a = read_int(), s = read_int();
    // Each group is one bit of a 32-bit word, hence the range 0-31; a larger number would make the
    // shifts below undefined.
    if (a < 0 || a > 31 || s < 0 || s > 31) err_abort("Must specify TWO numbers of taxon groups, 0-31");
    group_a = static_cast<int>(a), group_s = static_cast<int>(s);
    std::snprintf(taxon_group_names[group_a], usize(name_length), "intruders");
    std::snprintf(taxon_group_names[group_s], usize(name_length), "outsiders");
    intruder_bits = 1u << group_a, outsider_bits = 1u << group_s;
    taxon_groups_defined |= intruder_bits | outsider_bits;
    // From here on a non-empty marks vector also serves as the sign that misplaced taxa are to be
    // stored.
    marks.assign(usize(ntax), 0);
  }
  list_taxonomy_preorder();
  // A private copy, so the loop does not depend on the shared order staying unchanged through the
  // calls made inside it.
  const std::vector<int> order(taxonomy_order, taxonomy_order + taxonomy_order_count);
  for (size_t h = 1; h < order.size(); ++h) {
    const int category = order[h];
    if (category < ntax || selection[usize(category)] <= 0) continue;
    progress_update(static_cast<int>(h), static_cast<int>(order.size()), "Working");
    if (option == '|') {
      // Only ancestors with a nonzero selection add to the indent, so levels that are not listed
      // leave no gap. Two such ancestors give depth 2, which is six spaces.
      int depth = 0;
      for (int v = taxonomy_tree[category];; v = taxonomy_tree[v]) {
        depth += selection[usize(v)] != 0;
        if (v == ntax) break;
      }
      print_indent(depth);
    }
    out_printf("%s", category_names[category]);
    // Cleared per category but not per tree: the marks become the union of the taxa misplaced in
    // any of the chosen trees.
    if (!marks.empty()) marks.assign(usize(ntax), 0);
    FitStats stats;
    int size = 0;
    bool first = true;
    for (int i = 0; i < ntrees; ++i) {
      if (trees[usize(i)] <= 0) continue;
      const int* tree = tree_buffer[i];
      // The tree differs from one call to the next here, so the last argument is 1 each time,
      // unlike in label_taxonomy_on_trees.
      const int node = best_matching_node(taxonomy_tree, category, tree, 1);
      size = category_sizes[usize(category)];
      // The heading waits for the first match call, because the category's size is read only after
      // it.
      if (first) {
        out_printf(" (%i taxa):", size);
        if (option == '&') out_printf("\n");
        first = false;
      }
      if (option == '&') out_printf("   Tree %i: ", i);
      ++stats.examined;
      if (node == 0) {
        ++stats.not_found;
        stats.mono_all = false;
        stats.worst = 0.0;
        if (option == '&') out_printf("not found\n");
        continue;
      }
      stats.matched = true;
      if (match_added == 0 && match_missing == 0) {
        stats.mono_some = true;
        stats.best = 1.0;
        if (option == '&') out_printf("monophyletic\n");
        continue;
      }
      stats.mono_all = false;
      stats.inexact_some = true;
      // The share of the category left after taking off both kinds of misplaced taxa: with size
      // 10, 2 added and 1 missing it is 7/10 = 0.7. Many added taxa can make it negative. An empty
      // category gives 0 instead of a division by zero.
      const double fraction = size > 0 ? static_cast<double>(size - match_added - match_missing) / size : 0.0;
      if (fraction > stats.best) stats.best = fraction;
      if (fraction < stats.worst) stats.worst = fraction;
      // The four extremes are kept independently and may come from different trees: +3-0 in one
      // and +0-2 in another give a most_* pair of +3-2.
      if (match_added < stats.least_added) stats.least_added = match_added;
      if (match_added > stats.most_added) stats.most_added = match_added;
      if (match_missing < stats.least_missing) stats.least_missing = match_missing;
      if (match_missing > stats.most_missing) stats.most_missing = match_missing;
      if (option == '&') out_printf("%i taxa added, %i subtracted\n", match_added, match_missing);
      list_misplaced_taxa(tree, category, node, intruder_bits, outsider_bits, option, marks.empty() ? nullptr : &marks);
    }
    if (option == '|') {
      print_fit_summary(stats, size, selected_trees);
      out_printf("\n");
    }
    if (marks.empty() || !stats.matched) continue;
    bool store = !confirm;
    // When asking, store stays false unless there is something new to add, so no box appears for
    // taxa that already have their bits.
    if (confirm && stats.inexact_some) {
      int fresh = 0;
      // Within one category a taxon is either a member or foreign, so it can carry only one of the
      // two bits, and the sum of bits is a number of taxa.
      for (int t = 0; t < ntax; ++t) fresh += bit_count(marks[usize(t)] & ~taxon_groups[t]);
      if (fresh > 0) {
        char text[1024];
        const int with_node = stats.examined - stats.not_found;
        if (stats.not_found == 0)
          std::snprintf(text, sizeof text,
                        "%s, %i taxa:\n\n\r     +%i-%i to make monophyletic in all trees.\n\n\r        %i of those not "
                        "yet stored in groups\n\n\rStore cut in groups?",
                        category_names[category], size, stats.most_added, stats.most_missing, fresh);
        else
          std::snprintf(text, sizeof text,
                        "%s, %i taxa:\n\n\r     +%i-%i to make monophyletic in %i of the trees.\n\n\r        %i of "
                        "those not yet stored in groups\n\n\rStore cut in groups?",
                        category_names[category], size, stats.most_added, stats.most_missing, with_node, fresh);
        const BoxAnswer answer = message_box(text, "Please confirm", BoxButtons::yes_no_cancel);
        // Categories handled before this one have already been merged into taxon_groups by then.
        if (answer == BoxAnswer::cancel) err_abort("Calculations were interrupted...");
        store = answer == BoxAnswer::yes;
      }
    }
    // Merged with OR, so a taxon keeps the groups it was in before and those gained from earlier
    // categories.
    if (store)
      for (int t = 0; t < ntax; ++t) taxon_groups[t] |= marks[usize(t)];
  }
  progress_end();
  if (group_a >= 0)
    out_printf("\nAdded misplaced taxa to groups %i (\"intruders\") and %i (\"outsiders\")\n", group_a, group_s);
}
