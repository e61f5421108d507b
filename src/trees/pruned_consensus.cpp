// prunnelsen and pruncom: at every polytomy of the strict (combinable
// component) consensus, the combinations of up to P immediate descendants
// whose removal lets the consensus of the remaining taxa gain groups. Each
// evaluation works only on the taxa of the polytomy: the taxa outside it are
// left out, and the groups common to the trees are counted on bit sets.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "interp/arena.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "trees/agreement_subtrees.h"
#include "trees/consensus.h"
#include "trees/group_table.h"
#include "trees/pruning_shared.h"
#include "trees/taxon_sets.h"

// Searches each chosen polytomy for sets of descendants worth removing, trying smaller sets before
// larger ones. try_prunings builds a combination on the run's stack, and evaluate_combination
// compares its group count with what the same taxa already had and with the best recorded subset.
// An improvement is kept in the solutions for its size and then drawn, stored as a tree or left
// for a listing. PruneRun carries all shared state, and its trees, cache, node sets and solution
// lists must be filled before the search starts. Both commands use the same path and differ in the
// consensus they ask for.
void cmd_prunnelsen();
void cmd_pruncom();

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

// Kept between commands until changed by ">N".
int min_prune_gain = 0;

// The modes exclude each other: diagrams and stored trees are produced as improvements are found,
// while the list is printed after a whole size is done.
enum ReportMode { store_trees = 0, show_diagrams = 1, list_prunings = 2 };

// items holds node numbers in the order of the node's children, and gain is measured against the
// unpruned node, not against a smaller pruning.
struct Solution {
  std::vector<int> items;
  int gain = 0;
};

// One command's options, data and search state. only_node is 0 when no node was given, which
// cannot clash with a real choice because internal nodes start at ntax. The destructor clears the
// global pointer into excluded.
struct PruneRun {
  bool combinable = false;
  int mode = show_diagrams;
  int max_pruned = -1;
  int only_node = 0;
  int group = -1, sign = 0;
  std::vector<signed char> selection;
  std::vector<signed char> excluded;
  std::vector<const int*> trees;
  std::unique_ptr<TreeGroupCache> cache;
  std::vector<int> consensus;
  TaxonSet included;
  ConsensusNodes nodes;
  // Stays empty when no taxa were forced, so it must be checked for emptiness before it is
  // indexed.
  std::vector<char> forced;
  std::vector<TaxonSet> base_groups;  // the groups of the unpruned consensus
  // State of the search at one node.
  int node = 0;
  int target_size = 0;
  std::vector<int> stack;
  std::vector<std::vector<Solution>> solutions;  // per size
  bool nothing_improved = true;
  std::string title_head;
  int first_stored = -1, stored = 0;
  long long done = 0, total = 0;

  ~PruneRun() { collapse_excluded_taxa = nullptr; }
};

// The groups of the consensus of the trees over the included taxa; for the
// strict consensus, an empty list as soon as fewer than at_least remain.
std::vector<TaxonSet> consensus_groups(const PruneRun& run, const TaxonSet& included, int at_least) {
  if (!run.combinable) return run.cache->common_groups(included, at_least);
  // at_least is not used for combinable components, so the caller must still check the count it
  // gets back.
  return run.cache->combinable_groups(included);
}

TaxonSet taxa_of_items(const PruneRun& run, const std::vector<int>& items) {
  TaxonSet taxa(run.included.size(), 0);
  for (int c : items)
    for (size_t w = 0; w < taxa.size(); ++w) taxa[w] |= run.nodes.taxa[at(c)][w];
  return taxa;
}

// Clades appear by number. Names are cut at the first "@" and then to 25 characters, which leaves
// room for several in one title.
std::string item_title_name(int item) {
  if (item >= ntax) return std::to_string(item);
  std::string name = taxon_names && taxon_names[item] ? taxon_names[item] : std::to_string(item);
  const size_t cut = name.find('@');
  if (cut != std::string::npos) name.resize(cut);
  if (name.size() > 25) name.resize(25);
  return name;
}

void show_pruning(PruneRun& run, const std::vector<TaxonSet>& groups, int gain) {
  std::string title = run.title_head;
  title += std::to_string(gain);
  title += " node(s) gained pruning ";
  for (size_t i = 0; i < run.stack.size(); ++i) {
    if (i) title += ", ";
    title += item_title_name(run.stack[i]);
  }
  if (title.size() > 254) title.resize(254);
  print_polytomy_diagram(run.nodes, run.node, groups, run.stack, title);
  // After the first diagram the heading becomes a single space, so the node and its size are
  // announced once per polytomy until the next node sets it again.
  run.title_head.assign(1, ' ');
}

// The stored form of a pruning: the pruned taxa at the base, every other
// taxon in one group below the root, resolved by the pruned consensus and
// by the groups of the complete consensus that agree with it.
void store_pruning(PruneRun& run) {
  const TaxonSet pruned = taxa_of_items(run, run.stack);
  TaxonSet kept = run.included;
  for (size_t w = 0; w < kept.size(); ++w) kept[w] &= ~pruned[w];
  std::vector<TaxonSet> first = consensus_groups(run, kept, 0);
  // The group of all kept taxa is what pushes the pruned ones down to the base. A consensus group
  // mixing kept and pruned taxa, such as {1, 2} with 1 pruned, conflicts with it.
  first.push_back(kept);
  const std::vector<TaxonSet> second = combinable_groups({run.base_groups, first});
  // The first combination can lose groups of the pruned consensus, and the kept group itself,
  // where the complete consensus contradicts them. Combining again with first brings them back,
  // since the complete groups that conflicted are gone by then.
  const std::vector<TaxonSet> third = combinable_groups({second, first});
  std::vector<int> tree(at(node_slots) + 1, 0);
  tree_from_groups(third, run.included, tree.data());
  const int slot = append_tree(nullptr, 0);
  std::memcpy(tree_buffer[slot], tree.data(), at(node_slots) * sizeof(int));
  // The final report assumes that the slots of one run follow each other, and gives the range from
  // this first slot and the count.
  if (run.first_stored < 0) run.first_stored = slot;
  ++run.stored;
}

void evaluate_combination(PruneRun& run) {
  // The counters are long long and are capped at 2000000000 to fit the int arguments.
  progress_update(static_cast<int>(std::min<long long>(run.done++, 2000000000)),
                  static_cast<int>(std::min<long long>(run.total, 2000000000)), "Pruning");
  // Tested before the groups are computed, so a full buffer stops the search even if this
  // combination would not have been stored.
  if (run.mode == store_trees && ntrees >= maxtrees) err_abort("Cannot store more prunings (tree buffer full)");
  const int m = run.target_size;
  // binary_search needs sorted input; the copy leaves the stack in the order that backtracking and
  // the output rely on.
  std::vector<int> current = run.stack;
  std::sort(current.begin(), current.end());
  // Finds the largest gain among recorded smaller prunings wholly contained in this one. If
  // removing 4 alone gained 2, then removing 4 and 9 must gain at least 3 to count.
  int best_subset = 0;
  for (int size = 1; size < m; ++size)
    for (const Solution& s : run.solutions[at(size)]) {
      bool inside = true;
      for (int item : s.items) inside &= std::binary_search(current.begin(), current.end(), item);
      if (inside) best_subset = std::max(best_subset, s.gain);
    }
  const ConsensusNodes& nodes = run.nodes;
  TaxonSet included = nodes.taxa[at(run.node)];
  // inner becomes the number of consensus groups that survive below the node. Pruning a clade
  // takes away the clade itself and the groups inside it: from 5, a clade with 2 inside leaves 5 -
  // 3 = 2.
  int inner = nodes.internal_below[at(run.node)];
  for (int c : run.stack) {
    for (size_t w = 0; w < included.size(); ++w) included[w] &= ~nodes.taxa[at(c)][w];
    if (c >= ntax) inner -= nodes.internal_below[at(c)] + 1;
  }
  // A pruning counts only when its groups beat those of the best subset.
  const std::vector<TaxonSet> groups = consensus_groups(run, included, best_subset + inner + 1);
  // With 4 groups found and 2 already there, the gain is 2. A list cut short as empty gives zero
  // or less and is turned away below.
  int gain = static_cast<int>(groups.size()) - inner;
  // Both limits are strict, so a minimum of 2 needs a gain of 3.
  if (gain <= best_subset || gain <= min_prune_gain) gain = 0;
  if (gain <= 0) return;
  run.nothing_improved = false;
  change_taxon_group(taxa_of_items(run, run.stack), run.group, run.sign);
  std::vector<Solution>& list = run.solutions[at(m)];
  // A size can hold 999 solutions per node; the next one aborts the command.
  if (list.size() + 1 >= 1000) err_abort("Too many solutions for prun =", std::to_string(m), "!");
  list.push_back({run.stack, gain});
  if (run.mode == show_diagrams) show_pruning(run, groups, gain);
  if (run.mode == store_trees) store_pruning(run);
}

// Combinations of target_size descendants, in lexicographic order of their
// positions among the node's children; forced ones are never taken.
void try_prunings(PruneRun& run, size_t from) {
  const std::vector<int>& kids = run.nodes.children[at(run.node)];
  for (size_t i = from; i < kids.size(); ++i) {
    const int c = kids[i];
    // Skipping here removes every combination containing the item, since it never reaches the
    // stack.
    if (!run.forced.empty() && run.forced[at(c)]) continue;
    run.stack.push_back(c);
    // Recursing from i + 1 keeps positions increasing, so a set is tried once: children 10, 11, 12
    // at size 2 give 10 11, 10 12 and 11 12.
    if (static_cast<int>(run.stack.size()) < run.target_size)
      try_prunings(run, i + 1);
    else
      evaluate_combination(run);
    run.stack.pop_back();
  }
}

void list_solutions(const PruneRun& run, int m) {
  out_printf("\n");
  out_words(int_text(m), "taxa pruned:");
  const std::vector<Solution>& list = run.solutions[at(m)];
  if (list.empty()) {
    out_strings("    No improvements");
    out_newline();
    return;
  }
  // Walks backwards, so the solution found last is printed first.
  for (auto s = list.rbegin(); s != list.rend(); ++s) {
    out_string("    ");
    for (int item : s->items) {
      if (item < ntax)
        print_taxon(item);
      else
        out_word(int_text(item));
    }
    out_string("(");
    out_string(int_text(s->gain));
    out_string(" nodes gained)");
    out_newline();
  }
}

// Multiplies and divides in turn, keeping the running value small: for 5 over 2 it goes 4, then 4
// * 5 / 2 = 10. The cap keeps the conversion to long long in range; the result only feeds the
// progress total.
long long binomial(int n, int k) {
  if (k < 0 || k > n) return 0;
  long double r = 1;
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r > 4e18L ? 4000000000000000000LL : static_cast<long long>(r + 0.5L);
}

// Returns false when the command was handed to the agreement subtrees.
bool read_options(PruneRun& run) {
  // A bit set: "+" adds 1 and "!" adds 2, so both may be given. Any bit sends the command to the
  // agreement subtrees after the loop.
  int agreement = 0;
  for (;;) {
    const int c = peek_nonblank();
    if (c == '=' || c == '[') {
      // Handles both "=" and "[": a count goes straight into max_pruned, and a negative return
      // means that no node was named.
      const int n = read_node_option(&run.max_pruned);
      if (n >= 0) run.only_node = n;
    } else if (c == '>') {
      next_nonblank();
      const long long n = read_int();
      if (n < 0) err_abort("'>'", "must be followed by a number");
      min_prune_gain = n > 1000000000 ? 1000000000 : static_cast<int>(n);
    } else if (c == '*') {
      next_nonblank();
      run.mode = store_trees;
      ensure_tree_room();
    } else if (c == '&') {
      next_nonblank();
      if (run.mode == store_trees) err_abort("Can't use * and &");
      run.mode = list_prunings;
    } else if ((c == '+' || c == '!') && !run.combinable) {
      next_nonblank();
      agreement |= c == '+' ? 1 : 2;
    } else {
      break;
    }
  }
  if (agreement) {
    if (run.max_pruned > 0) err_abort("Can't specify number of pruns together with maximum pruns (+)");
    if (run.only_node > 0) err_abort("Can't specify a node together with maximum pruns (+)");
    agreement_subtrees(run.mode, agreement);
    return false;
  }
  return true;
}

// Prepares the run, then searches. A false from read_options ends the command at once, before the
// selection and taxon lists are read. Without a count, single descendants are tried.
void pruned_consensus(bool combinable) {
  need_trees();
  PruneRun run;
  run.combinable = combinable;
  if (!read_options(run)) return;
  if (run.max_pruned < 0) run.max_pruned = 1;
  drop_temp_collapsing("To prune trees,");
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  clear_node_labels();
  run.selection = read_tree_selection();
  run.excluded.assign(at(node_slots) + 1, 0);
  if (peek_nonblank() == '/') {
    next_nonblank();
    run.excluded = read_taxon_flags();
  }
  std::vector<signed char> forced_taxa;
  if (peek_nonblank() == '\\') {
    next_nonblank();
    forced_taxa = read_taxon_flags();
    // The two lists must be disjoint, since an excluded taxon is in no node set and forcing it
    // would have no effect.
    for (int t = 0; t < ntax; ++t)
      if (forced_taxa[at(t)] && run.excluded[at(t)])
        err_abort("Cannot force inclusion and exclude a taxon at the same time");
  }
  read_group_target(&run.group, &run.sign);

  group_table.taxa_excluded = 0;
  ensure_keep_marks();
  fill_ints(node_keep_marks, node_slots + 1, 1);
  collapse_excluded_taxa = run.excluded.data();
  run.consensus.assign(at(node_slots) + 1, 0);
  std::vector<int> values(at(node_slots) + 1, 0);
  if (combinable)
    make_comcomp_consensus(tree_buffer, run.consensus.data(), ntrees, run.selection.data(), run.excluded.data(),
                           values.data());
  else
    make_strict_consensus(tree_buffer, run.consensus.data(), ntrees, run.selection.data(), run.excluded.data(), 0);
  progress_end();
  run.trees = selected_trees(run.selection);
  run.cache = std::make_unique<TreeGroupCache>(run.trees);
  const int n = tree_node_count(run.consensus.data());
  if (run.only_node > 0 && run.only_node >= n) err_abort("[N] must refer to an internal node in consensus");
  run.included.assign(at(taxon_set_words(ntax)), 0);
  for (int t = 0; t < ntax; ++t)
    if (run.consensus[at(t)] > 0 && run.excluded[at(t)] <= 0) set_add(run.included, t);
  run.nodes.build(run.consensus.data(), run.included);
  // Kept for store_pruning, which adds back those groups of the complete consensus that fit the
  // pruned one.
  run.base_groups = tree_groups_within(run.consensus.data(), run.included);
  if (!forced_taxa.empty()) {
    run.forced.assign(at(n), 0);
    // A node counts as forced as soon as it holds one forced taxon, because pruning the clade
    // would remove that taxon too. The inner loop stops at the first hit.
    for (int v = 0; v < n; ++v)
      for (int t = 0; t < ntax && !run.forced[at(v)]; ++t)
        run.forced[at(v)] = forced_taxa[at(t)] && set_has(run.nodes.taxa[at(v)], t);
  }

  if (run.mode == show_diagrams && run.only_node == 0) {
    for (int v = ntax + 1; v < n; ++v)
      if (node_labels && node_labels[v]) std::snprintf(node_labels[v], at(2 * name_length), "%i", v);
    if (node_labels && node_labels[ntax]) std::snprintf(node_labels[ntax], at(2 * name_length), "%i", ntax);
    std::snprintf(message_buffer, message_buffer_size, "%s", combinable ? "Combinable components tree" : "Consensus tree");
    print_tree_diagram(run.consensus.data(), ntax);
    clear_node_labels();
  }

  int widest = 0;
  for (int v = ntax; v < n; ++v) widest = std::max(widest, static_cast<int>(run.nodes.children[at(v)].size()));
  // Lists are indexed directly by pruning size, so there is one more than max_pruned and entry 0
  // stays unused.
  run.solutions.assign(at(std::max(run.max_pruned, 0)) + 1, {});
  std::vector<int> order;
  if (run.only_node > 0)
    order.push_back(run.only_node);
  else
    for (int v = n - 1; v >= ntax; --v) order.push_back(v);
  for (int v : order) {
    const int d = static_cast<int>(run.nodes.children[at(v)].size());
    // Uses the same size limits as the search below: a node with 6 descendants and up to 2 removed
    // adds 6 + 15 = 21. Forced items are not deducted, so with them the total is an upper bound.
    for (int m = 1; m <= run.max_pruned && d - m >= 3 && d >= 4; ++m) run.total += binomial(d, m);
  }
  for (int v : order) {
    const int d = static_cast<int>(run.nodes.children[at(v)].size());
    if (d < 4) continue;
    run.node = v;
    // Solutions of another node must not take part in the subset comparison, so the lists start
    // empty at each polytomy.
    for (auto& list : run.solutions) list.clear();
    char head[64];
    std::snprintf(head, sizeof head, "Node %i (%i-tomy), ", v, d);
    run.title_head = head;
    if (run.mode == list_prunings) {
      out_printf("\n");
      out_printf("Node %i (%i-tomy)\n", v, d);
    }
    // Sizes must rise, because evaluate_combination looks up the solutions of smaller sizes. At
    // least three descendants always remain, the fewest that can still form a group.
    for (int m = 1; m <= run.max_pruned && d - m >= 3; ++m) {
      run.target_size = m;
      try_prunings(run, 0);
      if (run.mode == list_prunings) list_solutions(run, m);
    }
  }
  progress_end();
  if (run.mode == list_prunings) out_printf("\n");
  if (run.nothing_improved) out_words("Consensus can't be improved by pruning", int_text(run.max_pruned), "taxa");
  if (run.mode == store_trees) {
    if (run.stored > 0) fill_auto_tree_group("Pruned_tree(s)", run.first_stored, run.first_stored + run.stored);
    else if (tree_group_auto && tree_group_count > 0)
      tree_group_next = tree_group_next + 1 >= tree_group_count ? 0 : tree_group_next + 1;
    if (run.stored > 0)
      out_printf("%i trees saved, as tree(s) %i-%i\n", run.stored, run.first_stored, run.first_stored + run.stored - 1);
    else
      out_printf("%i trees saved\n", run.stored);
  }
}

}  // namespace

// false selects the strict consensus and also opens the "+" and "!" options, which the other
// command does not accept.
void cmd_prunnelsen() { pruned_consensus(false); }
void cmd_pruncom() { pruned_consensus(true); }
