// pcrprune: removes, step by step, the items of lowest positional
// congruence (PCR) and reports the states in which the consensus gained.
// Strict mode works polytomy by polytomy on the strict consensus, its items
// being the descendants of the node (each standing as its leftmost taxon);
// majority mode works on the whole majority-rule tree and scores each state
// with the value of prupdn.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "interp/arena.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "trees/consensus.h"
#include "trees/group_table.h"
#include "trees/pruning_settings.h"
#include "trees/pruning_shared.h"
#include "trees/taxon_sets.h"
#include "trees/triplets.h"

// Reads the command's options and lists in a fixed order, shuts out taxa absent from some stored
// tree, and hands a PcrRun to one of two greedy searches. Both rank the remaining items with
// TripletData, drop the tied lowest ones in a round, test the reduced state, and go on from there
// even when it brought nothing. The strict search counts groups common to the trees, while the
// majority search rebuilds and scores a consensus. Global state shared with the consensus code
// (keep marks, taxa_excluded, collapse_excluded_taxa) is set before either search starts, and the
// exclusion pointer is cleared when the run ends.
void cmd_pcrprune();

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

// Changed only by a number after the mode word in parentheses, and used only for the triplet table
// of majority mode; strict mode passes a fixed 100.
int target_frequency = 50;  // kept between commands

// Negative max_removals and only_node mean "not given"; the command turns the first into ntax
// before any search. The destructor resets collapse_excluded_taxa, which during a run points into
// vectors that do not outlive it.
struct PcrRun {
  bool majority = false;
  int max_removals = -1;
  int min_gain = 1;
  int only_node = -1;
  int group = -1, sign = 0;
  // "&" only saves time (the values are the same): accepted in strict mode.
  bool inference = false;
  std::vector<signed char> selection;
  std::vector<signed char> excluded;
  std::vector<signed char> untouchable;
  std::vector<const int*> trees;
  ~PcrRun() { collapse_excluded_taxa = nullptr; }
};

// Takes options in any order until a character that starts none of them, which is left unread for
// the tree selection and the lists that follow. A repeated option overwrites the earlier value.
// Large counts are clamped before they are narrowed to int.
void read_options(PcrRun& run) {
  for (;;) {
    const int c = peek_nonblank();
    if (c == '=') {
      next_nonblank();
      const long long n = read_int();
      if (n < 1) err_abort("Cannot prune taxa ZERO at a time");
      run.max_removals = n > 1000000 ? 1000000 : static_cast<int>(n);
    } else if (c == '>') {
      next_nonblank();
      const long long n = read_int();
      if (n < 1) err_abort("Minimum gain must be greater than ZERO");
      run.min_gain = n > 1000000 ? 1000000 : static_cast<int>(n);
    } else if (c == '[') {
      next_nonblank();
      const long long n = read_int();
      // Numbers below ntax are terminals, so only values from ntax up can name a polytomy.
      if (n < ntax) err_abort("Cannot improve terminals nodes!");
      if (next_nonblank() != ']') err_abort("Expected closing bracket");
      run.only_node = n > 1000000000 ? 1000000000 : static_cast<int>(n);
    } else if (c == ':') {
      next_nonblank();
      const double k = read_real();
      if (k < 0 || k > 100) err_abort("Taxon exclusion weight must be 0-100");
      removal_factor = k;
    } else if (c == '&') {
      next_nonblank();
      run.inference = true;
    } else if (c == '(') {
      next_nonblank();
      read_token();
      const std::string word = token;
      if (!word.empty() && prefix_match_nocase(word.c_str(), "majority") == 0)
        run.majority = true;
      else if (!word.empty() && prefix_match_nocase(word.c_str(), "nelsen") == 0)
        run.majority = false;
      else
        err_abort("Unidentified string in pcrprune options:", word);
      // The frequency is optional: without a digit here the value from an earlier command stays in
      // force.
      if (is_digit(peek_nonblank())) {
        const long long f = read_int();
        if (f < 50 || f > 100) err_abort("Expected target frequency, 50 <= F <= 100");
        target_frequency = static_cast<int>(f);
      }
      if (next_nonblank() != ')') err_abort("Expected closing parentheses");
    } else {
      break;
    }
  }
  // Tested after the loop so that the result does not depend on whether "&" or the mode word was
  // typed first.
  if (run.inference && run.majority)
    err_abort("Triplet inference in advance available only for strict consensus pruning");
}

// A terminal is untouchable when listed after "\"; a clade when all of its
// immediate descendants are.
std::vector<char> untouchable_nodes(const PcrRun& run, const ConsensusNodes& nodes) {
  std::vector<int> order;
  for (int v = 0; v < nodes.node_count; ++v) order.push_back(v);
  // Ascending taxon counts put a clade after its descendants, so the marks read for the children
  // below are already final.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return nodes.taxa_count[at(a)] < nodes.taxa_count[at(b)]; });
  std::vector<char> marks(at(nodes.node_count), 0);
  for (int v : order) {
    if (v < ntax) {
      marks[at(v)] = run.untouchable[at(v)] > 0 ? 1 : 0;
      continue;
    }
    // Starting from false for an empty child list keeps a childless internal number from passing
    // the "all children" test by default.
    bool all = !nodes.children[at(v)].empty();
    for (int c : nodes.children[at(v)]) all &= marks[at(c)] != 0;
    marks[at(v)] = all ? 1 : 0;
  }
  return marks;
}

std::string taxon_name(int t) { return taxon_names && taxon_names[t] ? taxon_names[t] : std::to_string(t); }

// Strict mode at one consensus node: its descendants are the items, each
// standing as its leftmost taxon; the lowest-PCR items go, all tied ones at
// once, until fewer than 3 remain or more than the allowed number went.
void prune_node(PcrRun& run, const ConsensusNodes& nodes, const std::vector<char>& untouchable_node,
                const TreeGroupCache& cache, int node) {
  const std::vector<int>& kids = nodes.children[at(node)];
  const int d = static_cast<int>(kids.size());
  char text[64];
  std::snprintf(text, sizeof text, "Checking node %i", node);
  progress_update(node - ntax, nodes.node_count - ntax, text);
  // Items in increasing number of their taxa, as the triplet data wants.
  std::vector<int> items = kids;
  std::sort(items.begin(), items.end(),
            [&](int a, int b) { return nodes.first_taxon[at(a)] < nodes.first_taxon[at(b)]; });
  // items, reps, pruned, untouchable and the PCR values all share one index k, so the order fixed
  // by the sort must not change from here on.
  std::vector<int> reps;
  for (int c : items) reps.push_back(nodes.first_taxon[at(c)]);
  TripletData triplets(reps, run.trees);
  // 100 asks for the frequency that fits a strict consensus, whatever target_frequency holds.
  triplets.fill_table(required_trees(100, triplets.tree_count()));
  std::vector<char> pruned(at(d), 0), untouchable(at(d), 0);
  for (int k = 0; k < d; ++k) untouchable[at(k)] = untouchable_node[at(items[at(k)])];
  const size_t words = at(taxon_set_words(ntax));
  int best_gain = 0, pruned_count = 0;
  for (;;) {
    std::vector<double> values = triplets.pcr_of_remaining(pruned, untouchable);
    // 2.0 is a marker above the PCR values expected; if it survives the loop, no removable item
    // was left. The test against 1.5 avoids comparing doubles for equality.
    double lowest = 2.0;
    for (int k = 0; k < d; ++k)
      if (!pruned[at(k)] && !untouchable[at(k)]) lowest = std::min(lowest, values[at(k)]);
    if (lowest > 1.5) break;  // only untouchable items remain
    // Exact equality works because lowest is a copy of one of these values, so a round removes at
    // least one item and the loop must end. With values 0.2, 0.5, 0.2, 0.9 the first and third
    // items go together.
    for (int k = 0; k < d; ++k)
      if (!pruned[at(k)] && !untouchable[at(k)] && values[at(k)] == lowest) {
        pruned[at(k)] = 1;
        ++pruned_count;
      }
    const int left = d - pruned_count;
    // Ties can overshoot the limit, and then the round is dropped unreported: with a limit of 2,
    // one item removed and then two tied ones make 3, which ends the search before the groups are
    // counted.
    if (left < 3 || pruned_count > run.max_removals) break;
    TaxonSet included(words, 0);
    for (int k = 0; k < d; ++k)
      if (!pruned[at(k)]) set_add(included, reps[at(k)]);
    // One leaf per descendant is enough here, since the descendants are clades of the strict
    // consensus. The unresolved node has no groups of its own to subtract, so the plain count is
    // the gain.
    const std::vector<TaxonSet> groups = cache.common_groups(included, 0);
    const int gain = static_cast<int>(groups.size());
    // A rejected state still keeps its removals, and the next round builds on them. With min_gain
    // 2 and successive counts 1, 3, 3, 5, only the first 3 and the 5 are reported; the 1 does not
    // move best_gain.
    if (gain <= best_gain || gain < run.min_gain) continue;
    best_gain = gain;
    std::vector<int> gone;
    TaxonSet gone_taxa(words, 0);
    for (int k = 0; k < d; ++k)
      if (pruned[at(k)]) {
        gone.push_back(items[at(k)]);
        // The whole clade goes into the taxon group, not just the taxon standing for it. The set
        // holds all removals so far, including those of rounds that were not reported.
        for (size_t w = 0; w < words; ++w) gone_taxa[w] |= nodes.taxa[at(items[at(k)])][w];
      }
    change_taxon_group(gone_taxa, run.group, run.sign);
    out_printf("\n");
    out_printf("Node %i, %i additional nodes\n", node, gain);
    // The number counts items, so a pruned clade adds one however many taxa it holds.
    std::snprintf(text, sizeof text, "   %i taxa pruned: ", pruned_count);
    std::string line = text;
    for (int c : gone) {
      if (c >= ntax) {
        std::snprintf(text, sizeof text, "Node %i, ", c);
        line += text;
      } else {
        line += taxon_name(c);
        line += ", ";
      }
    }
    out_printf("%s\n", line.c_str());
    print_polytomy_diagram(nodes, node, groups, gone, "Tree:");
    out_printf("\n");
  }
  out_printf("Node %i of consensus - no further improvement seems possible\n", node);
}

// Builds the strict consensus once, then treats each wide enough node on its own: removals at one
// node do not carry over to the next. The tree cache is shared by all nodes.
void strict_mode(PcrRun& run) {
  std::vector<int> consensus(at(node_slots) + 1, 0);
  make_strict_consensus(tree_buffer, consensus.data(), ntrees, run.selection.data(), run.excluded.data(), 0);
  progress_end();
  const int n = tree_node_count(consensus.data());
  if (run.only_node >= 0 && run.only_node >= n) err_printf("No node %i in consensus!", run.only_node);
  TaxonSet included(at(taxon_set_words(ntax)), 0);
  // A zero entry in the consensus marks a taxon that is not in the tree, so it must stay out of
  // the node sets.
  for (int t = 0; t < ntax; ++t)
    if (consensus[at(t)] > 0 && run.excluded[at(t)] <= 0) set_add(included, t);
  ConsensusNodes nodes;
  nodes.build(consensus.data(), included);
  const std::vector<char> untouchable = untouchable_nodes(run, nodes);
  const TreeGroupCache cache(run.trees);
  for (int v = ntax; v < n; ++v) {
    if (run.only_node >= 0 && v != run.only_node) continue;
    // With three descendants the first removal leaves two, and two leaves cannot form a group
    // inside the node; four is the smallest useful size.
    if (nodes.children[at(v)].size() < 4) continue;
    prune_node(run, nodes, untouchable, cache, v);
  }
  progress_end();
}

// Majority mode: the value of a state, printed with its tree when it beats
// the value passed (-1 for the starting state, which is always shown).
double evaluate_majority(PcrRun& run, const std::vector<signed char>& removed, int total_taxa, int removed_count,
                         double best) {
  // Works on a copy, so that run.excluded keeps only the taxa left out from the start and the
  // removals are added afresh from the removed list.
  std::vector<signed char> excluded = run.excluded;
  int remaining = 0;
  for (int t = 0; t < ntax; ++t) {
    if (removed[at(t)]) excluded[at(t)] = 1;
    remaining += excluded[at(t)] > 0 ? 0 : 1;
  }
  std::vector<int> tree(at(node_slots) + 1, 0), counts(at(node_slots) + 1, 0);
  // The reference stays at 50 even when another target frequency was given; that frequency affects
  // which taxa are chosen, not how the tree is built.
  set_consensus_reference(-1, 50);
  collapse_excluded_taxa = excluded.data();
  const GroupTableConsensus build;
  make_majority_consensus(tree_buffer, tree.data(), ntrees, run.selection.data(), excluded.data(), counts.data());
  progress_end();
  const int e = static_cast<int>(run.trees.size());
  const int n = tree_node_count(tree.data());
  double sum = 0.0;
  // Sums the group frequencies as percentages of the selected trees. The root, ntax, is skipped,
  // and without trees the sum stays 0 instead of dividing by zero.
  for (int v = ntax + 1; v < n; ++v) sum += e > 0 ? counts[at(v)] * 100.0 / e : 0.0;
  const double k = removal_factor;
  // Each removed taxon earns (1 - k*k) * 100 and the total is averaged over the starting taxa.
  // With 10 taxa, 2 removed, k = 0.5 and five groups at 80, this gives (0.75 * 100 * 2 + 400) / 10
  // = 55. At k = 1 removals earn nothing, and above 1 they cost.
  double value = total_taxa > 0 ? ((1 - k * k) * 100.0 * (total_taxa - remaining) + sum) / total_taxa : 0.0;
  // The floor of 0 also keeps the starting state above the -1 passed for it, so that state is
  // always drawn.
  if (value < 0) value = 0;
  if (value <= best) {
    out_printf("No improvement found with %i taxa removed\n", removed_count);
    return value;
  }
  clear_node_labels();
  // Labels are whole percentages cut downwards: 2 of 3 trees gives 66, though the sum above uses
  // the full fraction. They are cleared after drawing so that they do not show up in later
  // diagrams.
  for (int v = ntax + 1; v < n; ++v)
    if (node_labels && node_labels[v])
      std::snprintf(node_labels[v], at(2 * name_length), "%i", e > 0 ? counts[at(v)] * 100 / e : 0);
  char title[160];
  if (best < 0)
    std::snprintf(title, sizeof title, "Original tree (no taxa removed, %i nodes, sum %f)", n - ntax, value);
  else
    std::snprintf(title, sizeof title, "Tree with %i taxa removed (%i nodes, sum %f)", removed_count, n - ntax, value);
  print_reduced_diagram(tree.data(), title);
  clear_node_labels();
  if (best >= 0 && report_on) {
    std::string line = "Pruned ";
    int shown = 0;
    for (int t = 0; t < ntax; ++t) {
      if (!removed[at(t)]) continue;
      // Breaks the line before the fifth, ninth and following names, giving four to a line.
      if (shown > 0 && shown % 4 == 0) line += "\n       ";
      char part[320];
      std::snprintf(part, sizeof part, "%s (%i), ", taxon_names && taxon_names[t] ? taxon_names[t] : "", t);
      line += part;
      ++shown;
    }
    out_printf("%s\n", line.c_str());
  }
  return value;
}

void majority_mode(PcrRun& run) {
  std::vector<int> compared;
  // Position i in compared is the index used by the triplet data, values, pruned and untouchable;
  // removed and pending are indexed by taxon number instead. Translate with compared[i] when
  // crossing between them.
  for (int t = 0; t < ntax; ++t)
    if (run.excluded[at(t)] <= 0) compared.push_back(t);
  const int total = static_cast<int>(compared.size());
  if (total < 4) err_abort("Must specify 3 or more taxa");
  TripletData triplets(compared, run.trees);
  triplets.fill_table(required_trees(target_frequency, triplets.tree_count()));
  // removed grows over the whole search, while pending holds only the taxa removed since the last
  // improvement.
  std::vector<signed char> removed(at(node_slots) + 1, 0), pending(at(node_slots) + 1, 0);
  std::vector<char> pruned(at(total), 0), untouchable(at(total), 0);
  for (int i = 0; i < total; ++i) untouchable[at(i)] = run.untouchable[at(compared[at(i)])] > 0 ? 1 : 0;
  double best = evaluate_majority(run, removed, total, 0, -1.0);
  int removed_count = 0;
  const size_t words = at(taxon_set_words(ntax));
  // max_removals counts rounds here, and a tie can take several taxa in one round.
  for (int step = 0; step < run.max_removals; ++step) {
    std::vector<double> values = triplets.pcr_of_remaining(pruned, untouchable);
    double lowest = 2.0;
    for (int i = 0; i < total; ++i)
      if (!pruned[at(i)] && !untouchable[at(i)]) lowest = std::min(lowest, values[at(i)]);
    if (lowest > 1.5) break;
    int marked = 0;
    for (int i = 0; i < total; ++i)
      if (!pruned[at(i)] && !untouchable[at(i)] && values[at(i)] == lowest) {
        pruned[at(i)] = 1;
        removed[at(compared[at(i)])] = 1;
        pending[at(compared[at(i)])] = 1;
        ++marked;
      }
    removed_count += marked;
    // Fewer than four taxa left ends the search before the state is evaluated.
    if (marked == 0 || total - removed_count < 4) break;
    const double value = evaluate_majority(run, removed, total, removed_count, best);
    if (value > best) {
      TaxonSet taxa(words, 0);
      // Taxa from rounds without improvement are handed over with the round that finally improves.
      // If taxon 7 brought nothing and taxon 3 then raises the value, both enter the group
      // together, and pending is emptied so that neither is sent again.
      for (int t = 0; t < ntax; ++t)
        if (pending[at(t)]) {
          set_add(taxa, t);
          pending[at(t)] = 0;
        }
      change_taxon_group(taxa, run.group, run.sign);
      best = value;
    }
  }
}

}  // namespace

// The input order is options, tree selection, "/" with excluded taxa, "\" with untouchable taxa,
// and last the group target. Each part is consumed before the next is looked for, so these reads
// cannot be reordered.
void cmd_pcrprune() {
  need_trees();
  drop_temp_collapsing("To prune trees,");
  PcrRun run;
  read_options(run);
  if (run.max_removals < 0) run.max_removals = ntax;
  run.selection = read_tree_selection();
  run.excluded.assign(at(node_slots) + 1, 0);
  if (peek_nonblank() == '/') {
    next_nonblank();
    run.excluded = read_taxon_flags();
  }
  run.untouchable.assign(at(node_slots) + 1, 0);
  if (peek_nonblank() == '\\') {
    next_nonblank();
    run.untouchable = read_taxon_flags();
  }
  read_group_target(&run.group, &run.sign);
  // Every taxon missing from some stored tree is left out.
  bool absent_from_selected = false;
  for (int t = 0; t < ntax; ++t)
    for (int i = 0; i < ntrees; ++i)
      if (tree_buffer[i][t] == 0) {
        // This test has to come before the flag is set on the next line, or it could never be
        // true. It limits the warning to selected trees and to taxa not already left out.
        if (run.selection[at(i)] > 0 && run.excluded[at(t)] <= 0) absent_from_selected = true;
        run.excluded[at(t)] = 1;
      }
  // Runs after absent taxa were added to the exclusions, so an untouchable taxon missing from a
  // stored tree is reported here as well.
  for (int t = 0; t < ntax; ++t)
    if (run.untouchable[at(t)] && run.excluded[at(t)])
      err_printf("Cannot put taxa in both exclude/include lists (%s)", taxon_names && taxon_names[t] ? taxon_names[t] : "");
  if (absent_from_selected) warn_user("some taxa to compare are absent from some tree(s) --they'll be ignored");
  run.trees = selected_trees(run.selection);
  group_table.taxa_excluded = 0;
  ensure_keep_marks();
  fill_ints(node_keep_marks, node_slots + 1, 1);
  // Points into run.excluded, so that vector must not be resized or replaced from here on.
  collapse_excluded_taxa = run.excluded.data();
  if (run.majority)
    majority_mode(run);
  else
    strict_mode(run);
}
