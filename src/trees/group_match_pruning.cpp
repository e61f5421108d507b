// prunmajor: ranks taxa by how often their removal would let a tree match
// the groups of a reference tree exactly, as a quick guide before pruning a
// majority-rule or frequency-difference consensus; also sets the three
// group-matching settings.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "trees/pruning_settings.h"
#include "trees/pruning_shared.h"
#include "trees/taxon_sets.h"

void cmd_prunmajor();

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

// Lies above 1000000000, the start value of smallest in group_scores, so a rejected node stays
// dearer than the best cost even in a tree without a single admissible node.
constexpr int not_admissible = 1000000001;

struct MatchRun {
  int best_values = 1;
  bool per_node = false;
  bool differences = false;
  TaxonSet included;
  TaxonSet untouchable;
  int reference_taxa = 0;
  std::vector<const int*> trees;
};

// Credits, for one group of the reference tree, every taxon whose removal
// the cheapest matches of each tree need.
std::vector<int> group_scores(const MatchRun& run, const TaxonSet& group) {
  std::vector<int> scores(at(ntax), 0);
  const int m = set_count(group);
  // The 0.25 lets a limit just below a whole number round up: a proportion of 0.25 on a group of 7
  // gives 1.75 + 0.25 = 2 removable members, while a group of 6 gives 1.75, cut to 1.
  const int r_in = static_cast<int>(std::trunc(group_proportion * m + 0.25));
  const int r_out = static_cast<int>(std::trunc(group_proportion * (run.reference_taxa - m) + 0.25));
  for (const int* tree : run.trees) {
    const std::vector<TaxonSet> sets = node_taxon_sets(tree, run.included);
    const int n = tree_node_count(tree);
    std::vector<int> cost(at(n), not_admissible);
    std::vector<TaxonSet> missing(at(n)), extra(at(n));
    int smallest = 1000000000;
    // An exact match (cost 0) ends the search, since such a tree needs no pruning for this group
    // and credits no taxon.
    for (int v = ntax + 1; v < n && smallest > 0; ++v) {
      const TaxonSet& s = sets[at(v)];
      const int a = set_count(s);
      // The difference in size is a lower bound on the taxa to remove: with m = 10 and a = 15 at
      // least 5 are extra. This saves building the sets; the exact limits are tested again below
      // in both modes.
      if (!run.differences && ((a > m && a - m > r_out) || (a < m && m - a > r_in))) continue;
      TaxonSet miss(group.size()), more(group.size());
      bool shared = false, blocked = false;
      for (size_t w = 0; w < group.size(); ++w) {
        miss[w] = group[w] & ~s[w];
        more[w] = s[w] & ~group[w];
        shared |= (group[w] & s[w]) != 0;
        blocked |= ((miss[w] | more[w]) & run.untouchable[w]) != 0;
      }
      const int nm = set_count(miss), ne = set_count(more);
      if (blocked || !shared || nm > r_in || ne > r_out) continue;
      cost[at(v)] = nm * missing_taxon_cost + ne * extra_taxon_cost;
      // smallest takes the real cost before the node's own cost may be set to 0, so a conflicting
      // node is credited without passing for an exact match.
      smallest = std::min(smallest, cost[at(v)]);
      // A group conflicting with the reference group credits its taxa too.
      if (run.differences && nm > 0 && ne > 0) cost[at(v)] = 0;
      missing[at(v)] = std::move(miss);
      extra[at(v)] = std::move(more);
    }
    if (smallest == 0) continue;
    std::vector<char> credited(at(ntax), 0);
    for (int v = ntax + 1; v < n; ++v) {
      // Every node tied at the lowest cost counts, not just the first: with costs 2, 2 and 3 the
      // taxa of the first two are credited. The credited flags hold a taxon to one point per tree,
      // however many of those nodes name it.
      if (cost[at(v)] == not_admissible || cost[at(v)] > smallest) continue;
      for (int t = 0; t < ntax; ++t)
        if (!credited[at(t)] && (set_has(missing[at(v)], t) || set_has(extra[at(v)], t))) {
          credited[at(t)] = 1;
          ++scores[at(t)];
        }
    }
  }
  return scores;
}

// Taxa by score, highest first (ties: the higher number first), cut to the
// best N distinct values and to scores above 0.
std::vector<int> ranked_taxa(const std::vector<int>& scores, int best_values) {
  std::vector<int> order;
  for (int t = 0; t < ntax; ++t) order.push_back(t);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    if (scores[at(a)] != scores[at(b)]) return scores[at(a)] > scores[at(b)];
    return a > b;
  });
  std::vector<int> shown;
  // With scores 5, 5, 3, 2 and best_values 2, the taxa with 5, 5 and 3 are shown: ties share one
  // value, so the list can be longer than best_values. last starts at -1, which no score above 0
  // equals.
  int distinct = 0, last = -1;
  for (int t : order) {
    const int s = scores[at(t)];
    if (s <= 0) break;
    if (s != last) {
      if (++distinct > best_values) break;
      last = s;
    }
    shown.push_back(t);
  }
  return shown;
}

std::string rule(const char* lead) { return std::string(lead) + std::string(54, '-'); }

}  // namespace

void cmd_prunmajor() {
  need_trees();
  int c = peek_nonblank();
  if (c == '&') {
    next_nonblank();
    const double p = read_real();
    if (p >= 0) group_proportion = p;
    if (report_on) out_printf("Max. proportion for removal is %.3f of group size\n", group_proportion);
    return;
  }
  if (c == '[') {
    next_nonblank();
    const long long x = read_int();
    const long long y = read_int();
    if (x == 0) err_printf("Cannot give zero weight to taxa %sside groups", "in");
    if (y == 0) err_printf("Cannot give zero weight to taxa %sside groups", "out");
    // Negative weights keep the old value and large ones are cut to 1000000. Weights above 0
    // matter to group_scores, where cost 0 has to mean an exact match.
    if (x > 0) missing_taxon_cost = x > 1000000 ? 1000000 : static_cast<int>(x);
    if (y > 0) extra_taxon_cost = y > 1000000 ? 1000000 : static_cast<int>(y);
    if (peek_nonblank() == ']') next_nonblank();
    if (report_on) out_printf("Weights for taxa inside/outside: %i - %i\n", missing_taxon_cost, extra_taxon_cost);
    return;
  }
  MatchRun run;
  for (c = peek_nonblank(); c == '=' || c == '+' || c == '*'; c = peek_nonblank()) {
    next_nonblank();
    if (c == '=') {
      const long long n = read_int();
      if (n < 1) err_abort("Must indicate max. pruning");
      run.best_values = n > 1000000 ? 1000000 : static_cast<int>(n);
    } else if (c == '+') {
      run.per_node = true;
    } else {
      run.differences = true;
    }
  }
  const long long reference = read_int();
  check_tree_number(reference);
  const int* tree = tree_buffer[reference];
  const int n = tree_node_count(tree);
  std::vector<signed char> node_flags(at(node_slots) + 1, 0);
  parse_list(node_flags.data(), node_slots, "node", nullptr);
  std::vector<int> nodes;
  for (int v = ntax + 1; v < n; ++v)
    if (node_flags[at(v)] > 0) nodes.push_back(v);
  // Looks at all slots, not just the usable internal nodes: when a list named only the root or
  // terminals, nodes stays empty instead of falling back to the whole tree.
  bool listed = false;
  for (int v = 0; v < node_slots; ++v) listed |= node_flags[at(v)] > 0;
  if (!listed)
    for (int v = ntax + 1; v < n; ++v) nodes.push_back(v);
  std::vector<signed char> selection(at(ntrees) + 1, 1), excluded(at(node_slots) + 1, 0), untouchable;
  if (peek_nonblank() == '/') {
    next_nonblank();
    selection = read_tree_selection();
    if (peek_nonblank() == '/') {
      next_nonblank();
      excluded = read_taxon_flags();
    }
  }
  if (peek_nonblank() == '\\') {
    next_nonblank();
    untouchable = read_taxon_flags();
    for (int t = 0; t < ntax; ++t)
      if (untouchable[at(t)] && excluded[at(t)])
        err_printf("Cannot both exclude/include a taxon (%s)", taxon_names && taxon_names[t] ? taxon_names[t] : "");
  }
  int group = -1, sign = 0;
  read_group_target(&group, &sign);
  const size_t words = at(taxon_set_words(ntax));
  run.included.assign(words, 0);
  run.untouchable.assign(words, 0);
  int untouchable_count = 0;
  for (int t = 0; t < ntax; ++t) {
    // Taxa absent from the reference tree or excluded stay out of included, which node_taxon_sets
    // gets for each tree compared; reference_taxa is then the base for the limit on extra taxa.
    if (tree[t] == 0 || excluded[at(t)]) continue;
    set_add(run.included, t);
    ++run.reference_taxa;
    if (!untouchable.empty() && untouchable[at(t)]) {
      set_add(run.untouchable, t);
      ++untouchable_count;
    }
  }
  if (untouchable_count > 0 && untouchable_count == run.reference_taxa)
    warn_user("All taxa have been marked for non-exclusion; this does nothing!");
  run.trees = selected_trees(selection);
  out_printf("\n");
  out_printf("%s\n", run.differences ? "Prunings to improve frequency differences:" : "Prunings to improve majority rule:");
  const std::vector<TaxonSet> sets = node_taxon_sets(tree, run.included);
  std::vector<int> total(at(ntax), 0);
  int examined = 0;
  for (int v : nodes) {
    if (nodes.size() >= 2) progress_update(examined, static_cast<int>(nodes.size()), "Checking");
    ++examined;
    const std::vector<int> scores = group_scores(run, sets[at(v)]);
    if (run.per_node) {
      const std::vector<int> shown = ranked_taxa(scores, run.best_values);
      if (shown.empty()) {
        out_printf("Node %i:  can't improve...\n", v);
      } else {
        // A score is shown relative to the best: 3 against a top of 4 prints 0.75. top is above 0
        // because ranked_taxa drops scores of 0.
        const double top = scores[at(shown.front())];
        out_printf("Node %i: \n", v);
        out_printf("%s\n", rule("   ").c_str());
        out_printf("      Score  number / taxon\n");
        out_printf("%s\n", rule("   ").c_str());
        for (int t : shown)
          out_printf("      %-5.2f   %5i  %-50s\n", scores[at(t)] / top, t,
                     taxon_names && taxon_names[t] ? taxon_names[t] : "");
        out_printf("%s\n", rule("   ").c_str());
      }
      out_printf("\n");
    }
    for (int t = 0; t < ntax; ++t) total[at(t)] += scores[at(t)];
  }
  progress_end();
  const std::vector<int> shown = ranked_taxa(total, run.best_values);
  // The target group is changed before the early return below, and also when no taxon was found,
  // in which case the set passed on is empty.
  if (group >= 0) {
    TaxonSet taxa(words, 0);
    for (int t : shown) set_add(taxa, t);
    change_taxon_group(taxa, group, sign);
  }
  // With one node examined, the global table would repeat the node's own table.
  if ((run.per_node && examined == 1) || (!run.per_node && examined == 0)) return;
  if (!run.per_node) out_printf("\n");
  out_printf("Global results:\n");
  out_printf("%s\n", rule("").c_str());
  out_printf("   Score  number / taxon\n");
  out_printf("%s\n", rule("").c_str());
  for (int t : shown) {
    out_printf("   %-5.2f   %5i  ", total[at(t)] / static_cast<double>(total[at(shown.front())]), t);
    out_printf("%s\n", taxon_print_name(t));
  }
  out_printf("%s\n", rule("").c_str());
  out_printf("\n");
}
