// prupdn G1 G2: refines the candidate taxa of taxon group G1 into the set
// whose removal gives the best-supported majority-rule (or frequency-
// difference) tree, and writes it into group G2. Down mode starts with
// nothing removed and removes the best combination of up to M candidates
// per replication; up mode starts with every candidate removed and puts the
// best combination back.
#include <algorithm>
#include <cmath>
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
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "trees/consensus.h"
#include "trees/group_table.h"
#include "trees/pruning_settings.h"
#include "trees/pruning_shared.h"

void cmd_prupdn();

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

// The options and trees of one command. The destructor puts the global consensus settings back on
// every return from cmd_prupdn, so the object must be created before the threshold is changed.
struct StepwiseRun {
  bool down = true;
  bool differences = false;
  int reference = -1;
  int max_tries = 3;
  int max_replications = 20;
  // -1 stands for not given, here and for the cut-off; cmd_prupdn fills in defaults that depend on
  // the mode.
  int separator = -1;
  int cutoff = -1;
  std::vector<int*> trees;  // [T] first when given
  // Taxa left out of every consensus: those the user lists and those absent from some tree. They
  // count neither as removed nor as present.
  std::vector<signed char> ignored;
  int total_taxa = 0;
  int saved_threshold = consensus_threshold;

  ~StepwiseRun() {
    collapse_excluded_taxa = nullptr;
    consensus_ref_tree = -1;
    consensus_threshold = saved_threshold;
  }
};

// The value of a pruning state (pruned: one byte per taxon); support
// receives the truncated percentage of every node of the consensus.
double score_pruning_state(StepwiseRun& run, const std::vector<signed char>& pruned, std::vector<int>* tree,
                           std::vector<int>* support) {
  // Builds the consensus without the ignored and pruned taxa, then adds up the support of its
  // groups. Nothing in the state is changed, so trial states can be scored freely.
  std::vector<signed char> excluded(at(node_slots) + 1, 0);
  int present = 0;
  for (int t = 0; t < ntax; ++t) {
    excluded[at(t)] = run.ignored[at(t)] || pruned[at(t)] ? 1 : 0;
    present += excluded[at(t)] ? 0 : 1;
  }
  std::vector<int> out(at(node_slots) + 1, 0), counts(at(node_slots) + 1, 0);
  const int k = static_cast<int>(run.trees.size());
  const bool has_reference = run.reference >= 0;
  if (present < 2) {
    // Fewer than two taxa left form no group: the consensus builders would
    // refuse the state and end the whole search.
    for (int t = 0; t < ntax; ++t) out[at(t)] = excluded[at(t)] ? 0 : ntax;
    // A root slot of ntax + 1 means no internal node besides the root, so the support loop below
    // finds nothing to add.
    out[at(ntax)] = ntax + 1;
  } else {
    const GroupTableConsensus build;
    // Silences reports while the consensus is built, as this runs once per combination; the old
    // setting returns when the block ends.
    struct Quiet {
      unsigned char saved = report_on;
      Quiet() { report_on = 0; }
      ~Quiet() { report_on = saved; }
    } quiet;
    // The caller puts the reference first in the list, hence index 0.
    consensus_ref_tree = has_reference ? 0 : -1;
    consensus_threshold = run.cutoff;
    // Points into a vector local to this call, so it must be set again for every consensus; the
    // destructor of the run clears it at the end.
    collapse_excluded_taxa = excluded.data();
    if (run.differences) {
      make_freqdif_consensus(run.trees.data(), out.data(), k, nullptr, excluded.data(), counts.data());
    } else if (run.cutoff < 100) {
      // At a cut-off of 100 only groups found in all trees qualify, which the strict consensus
      // gives directly.
      make_majority_consensus(run.trees.data(), out.data(), k, nullptr, excluded.data(), counts.data());
    } else {
      make_strict_consensus(run.trees.data(), out.data(), k, nullptr, excluded.data(), 0);
      // Strict groups are in every tree other than the reference.
      fill_ints(counts.data(), node_slots, has_reference ? k - 1 : k);
    }
    consensus_ref_tree = -1;
    progress_end();
  }
  // The reference has no vote, so it is left out of the divisor; the minimum of 1 prevents a
  // division by zero.
  const int d = std::max(1, has_reference ? k - 1 : k);
  const int n = tree_node_count(out.data());
  double sum = 0.0;
  if (support) support->assign(at(node_slots) + 1, 0);
  for (int v = ntax + 1; v < n; ++v) {
    // The cut-off is tested on the truncated percentage but the full one is added: 2 trees of 3
    // give 66.67, which passes a cut-off of 66, fails 67, and adds 66.67 when it passes.
    const double percent = counts[at(v)] * 100.0 / d;
    const int truncated = static_cast<int>(percent);
    if (support) (*support)[at(v)] = truncated;
    if (truncated >= run.cutoff) sum += percent;
  }
  if (tree) *tree = out;
  // Two taxa or fewer can form no group, and the divisor below would be zero or negative.
  if (run.total_taxa <= 2) return 0.0;
  const double f = removal_factor;
  // Each removed taxon earns (1 - f * f) * 100 in place of the group lost with it: 75 at the
  // default factor of 0.5, so a removal pays when the summed support falls by less than 75. With
  // 12 taxa, one pruned and a sum of 800, the score is (75 + 800) / 10 = 87.5. A factor above 1
  // turns the term into a charge.
  return ((1 - f * f) * 100.0 * (run.total_taxa - present) + sum) / (run.total_taxa - 2);
}

// Accepts a number or the beginning of a group name in either case; when several names match, the
// lowest group wins. There are 32 groups because each is one bit of a taxon's word.
int read_group_argument(const char* missing) {
  if (peek_nonblank() == ';') err_abort(missing);
  if (is_digit(peek_nonblank())) {
    const long long g = read_int();
    if (g > 31) err_abort("Must specify a taxon group, 0-31");
    return static_cast<int>(g);
  }
  if (!read_token()) err_abort(missing);
  for (int g = 0; g < 32; ++g)
    if (taxon_group_names && taxon_group_names[g] && prefix_match_nocase(token, taxon_group_names[g]) == 0) return g;
  err_abort("Must specify a taxon group, 0-31");
}

// Options may come in any order. The first character that is none of them is only peeked at, so it
// stays in the input for the tree selection that cmd_prupdn reads next.
void read_options(StepwiseRun& run, bool* separator_given, bool* cutoff_given) {
  for (;;) {
    const int c = peek_nonblank();
    if (c == '[') {
      next_nonblank();
      const long long t = read_int();
      check_tree_number(t);
      if (next_nonblank() != ']') err_abort("Expected closing brackets");
      run.reference = static_cast<int>(t);
    } else if (c == '>' || c == '<') {
      next_nonblank();
      run.down = c == '>';
    } else if (c == ':') {
      next_nonblank();
      const double f = read_real();
      if (f < 0 || f > 100) err_abort("Taxon removal cost must be 0-100");
      removal_factor = f;
    } else if (c == '*') {
      next_nonblank();
      run.differences = true;
    } else if (c == '=') {
      next_nonblank();
      const long long m = read_int();
      if (m < 0) err_abort("Give number of max. simultaneous tries");
      // 0 is accepted and raised to 1, since a replication must try at least single taxa.
      run.max_tries = m < 1 ? 1 : (m > 1000 ? 1000 : static_cast<int>(m));
    } else if (c == '&') {
      next_nonblank();
      const long long n = read_int();
      if (n < 0 || n > 100) err_abort("Cut-off must be 0-100");
      run.cutoff = static_cast<int>(n);
      *cutoff_given = true;
    } else if (c == '!') {
      next_nonblank();
      const long long n = read_int();
      if (n < 1) err_abort("Give max. number of replications (1 or more)");
      run.max_replications = n > 1000000 ? 1000000 : static_cast<int>(n);
    } else if (c == '|') {
      next_nonblank();
      const long long s = read_int();
      if (s < 0 || s > 100) err_abort("Separator must be 0-100");
      run.separator = static_cast<int>(s);
      *separator_given = true;
    } else {
      break;
    }
  }
}

// Sums the binomial coefficients for 1 to m, each from the one before: for n = 5 and m = 2, 5 + 10
// = 15. It works in doubles because the counts soon outgrow an integer, and is an upper limit,
// since combinations that do not fit are skipped.
double combinations_upto(int n, int m) {
  double total = 0, c = 1;
  for (int j = 1; j <= m; ++j) {
    c = c * (n - j + 1) / j;
    total += c;
  }
  return total;
}

}  // namespace

// The search is greedy: each replication tries combinations on top of what earlier ones fixed,
// keeps the best improvement and never takes it back. The result is thus the best found along this
// path, not necessarily the best of all subsets.
void cmd_prupdn() {
  need_trees();
  drop_temp_collapsing("To prune trees,");
  // Reset for each command, so a cost given with ":" does not carry over to the next one.
  removal_factor = 0.5;
  StepwiseRun run;
  const int source = read_group_argument("Must specify source group");
  const int destination = read_group_argument("Must specify destination group");
  bool any_in_source = false;
  // With no group table the loop does not run and the command stops below, so later code can index
  // taxon_groups freely.
  for (int t = 0; t < ntax && taxon_groups; ++t) any_in_source |= (taxon_groups[t] >> source) & 1u;
  if (!any_in_source) err_abort("Source group specified is undefined (contains no taxa)");
  if (source == destination) err_abort("Source and destination groups must be different");
  bool separator_given = false, cutoff_given = false;
  read_options(run, &separator_given, &cutoff_given);
  // The defaults turn separation on in down mode (75) and off in up mode (0).
  if (!separator_given) run.separator = run.down ? 75 : 0;
  if (run.cutoff < 0) run.cutoff = run.differences ? 0 : 50;
  const std::vector<signed char> selection = read_tree_selection();
  run.ignored.assign(at(node_slots) + 1, 0);
  if (peek_nonblank() == '/') {
    next_nonblank();
    run.ignored = read_taxon_flags();
  }
  auto in_source = [&](int t) { return ((taxon_groups[t] >> source) & 1u) != 0; };
  // The reference must go in before the selected trees, because the scoring takes it from position
  // 0.
  if (run.reference >= 0) run.trees.push_back(tree_buffer[run.reference]);
  for (int i = 0; i < ntrees; ++i)
    if (selection[at(i)] > 0) run.trees.push_back(tree_buffer[i]);
  bool warned = false;
  // A taxon absent from even one tree is ignored throughout. This must be settled before the taxa
  // are counted and the candidates gathered below.
  for (int t = 0; t < ntax; ++t)
    for (int* tree : run.trees)
      if (tree[t] == 0 && !run.ignored[at(t)]) {
        if (in_source(t) && !warned) {
          warn_user("Some taxa in source group are absent from some trees.\nThey will be pruned from all consensuses");
          warned = true;
        }
        run.ignored[at(t)] = 1;
      }
  for (int t = 0; t < ntax; ++t) run.total_taxa += run.ignored[at(t)] ? 0 : 1;

  // The separator tree: combinations of taxa that it keeps apart are not tried.
  std::vector<int> separator_tree;
  // Needed whenever a separator is in force, and in up mode also when a cut-off was given. A given
  // cut-off selects the strict consensus; otherwise the separator value serves as the threshold.
  if (run.separator > 0 || (!run.down && cutoff_given)) {
    std::vector<signed char> excluded(run.ignored);
    std::vector<int> counts(at(node_slots) + 1, 0);
    separator_tree.assign(at(node_slots) + 1, 0);
    const GroupTableConsensus build;
    collapse_excluded_taxa = excluded.data();
    const int k = static_cast<int>(run.trees.size());
    if (cutoff_given) {
      make_strict_consensus(run.trees.data(), separator_tree.data(), k, nullptr, excluded.data(), 0);
    } else {
      consensus_ref_tree = -1;
      consensus_threshold = run.separator;
      if (run.differences)
        make_freqdif_consensus(run.trees.data(), separator_tree.data(), k, nullptr, excluded.data(), counts.data());
      else
        make_majority_consensus(run.trees.data(), separator_tree.data(), k, nullptr, excluded.data(), counts.data());
    }
    progress_end();
  }

  // 1 marks a candidate that is pruned at the moment: none at the start in down mode, all of them
  // in up mode.
  std::vector<signed char> state(at(node_slots) + 1, 0);
  std::vector<int> candidates;
  for (int t = 0; t < ntax; ++t)
    if (in_source(t) && !run.ignored[at(t)]) {
      candidates.push_back(t);
      if (!run.down) state[at(t)] = 1;
    }
  const int source_count = static_cast<int>(candidates.size());
  std::vector<int> support_tree, support;
  // The score to beat. The tree and support of this starting state also supply the separation
  // values below.
  double best = score_pruning_state(run, state, &support_tree, &support);
  if (report_on) {
    if (run.down)
      out_printf("Initial set, no prunes, score %.3f\n", best);
    else
      out_printf("Initial set, %i prunes, score %.3f\n", source_count, best);
  }
  const uint32_t destination_bit = 1u << destination;
  // Happens when every taxon of the source group is ignored; the destination is emptied but still
  // marked as defined.
  if (candidates.empty()) {
    for (int t = 0; t < ntax; ++t) taxon_groups[t] &= ~destination_bit;
    taxon_groups_defined |= destination_bit;
    out_printf("Nothing to try... group %i left empty\n", destination);
    return;
  }
  // Separation of two candidates: the highest support on the path between
  // them in the starting support tree (their common ancestor excluded).
  std::vector<int> separation;
  const int C = static_cast<int>(candidates.size());
  if (run.down && run.separator > 0) {
    // A symmetric table of C by C, indexed by position in candidates and not by taxon number.
    separation.assign(at(C) * at(C), 0);
    const int n = tree_node_count(support_tree.data());
    for (int a = 0; a < C; ++a)
      for (int b = a + 1; b < C; ++b) {
        std::vector<int> path_a;
        // The nodes from the parent of a up to, but not including, the root.
        for (int v = support_tree[at(candidates[at(a)])]; v != ntax && v > ntax && v < n; v = support_tree[at(v)])
          path_a.push_back(v);
        int highest = 0;
        int v = support_tree[at(candidates[at(b)])];
        std::vector<int> path_b;
        // Climbs from b until it meets the path of a; v is then the common ancestor, or the root
        // if the paths never meet, in which case the whole of path_a counts below. With 40 and 80
        // on one side, 60 on the other and 95 at the ancestor, the separation is 80.
        while (v > ntax && v < n && std::find(path_a.begin(), path_a.end(), v) == path_a.end()) {
          path_b.push_back(v);
          v = support_tree[at(v)];
        }
        for (int u : path_b) highest = std::max(highest, support[at(u)]);
        for (int u : path_a) {
          if (u == v) break;
          highest = std::max(highest, support[at(u)]);
        }
        separation[at(a) * at(C) + at(b)] = separation[at(b) * at(C) + at(a)] = highest;
      }
  }
  // chosen is indexed by taxon, active by position in candidates; mixing the two would mark the
  // wrong taxa.
  std::vector<char> chosen(at(ntax), 0);
  std::vector<char> active(at(C), 1);
  int replications = 0;
  for (int r = 0; r < run.max_replications; ++r) {
    std::vector<int> current;
    for (int i = 0; i < C; ++i)
      if (active[at(i)]) current.push_back(i);
    if (current.empty()) break;
    const int m = std::min(run.max_tries, static_cast<int>(current.size()));
    ++replications;
    if (report_on)
      out_printf("Repl. %i - %i elements - %.0f combins.\n", r + 1, static_cast<int>(current.size()),
                 combinations_upto(static_cast<int>(current.size()), m));
    std::vector<int> best_combination, combination;
    long long done = 0;
    // Capped to fit the int that progress_update takes.
    const int total = static_cast<int>(std::min(combinations_upto(static_cast<int>(current.size()), m), 2e9));
    // A combination is skipped when two of its taxa are kept apart by the
    // separation values or by the separator tree.
    auto fits = [&](int added) {
      for (int other : combination) {
        // A separation equal to the separator is still allowed. Checking the new candidate alone
        // is enough, as the members already in the combination were checked when they joined.
        if (!separation.empty() && separation[at(added) * at(C) + at(other)] > run.separator) return false;
        if (!separator_tree.empty() &&
            separator_tree[at(candidates[at(added)])] != separator_tree[at(candidates[at(other)])])
          return false;
      }
      return true;
    };
    // Depth first, so that every combination comes before its extensions.
    auto extend = [&](auto& self, size_t from) -> void {
      // Going on only from later positions makes each set once: three candidates with m = 2 give
      // 0, 01, 02, 1, 12, 2. Skipping a candidate that does not fit also skips all its extensions,
      // which would hold the same clashing pair.
      for (size_t i = from; i < current.size(); ++i) {
        const int c = current[i];
        if (!fits(c)) continue;
        combination.push_back(c);
        std::vector<signed char> trial = state;
        for (int x : combination) trial[at(candidates[at(x)])] = run.down ? 1 : 0;
        progress_update(static_cast<int>(std::min<long long>(done++, 2000000000)), total, "Working");
        const double value = score_pruning_state(run, trial, nullptr, nullptr);
        // A tie keeps the earlier set, so a larger set must do better than the smaller one it
        // extends. best carries over between replications, so each must improve on the last.
        if (value > best) {
          best = value;
          best_combination = combination;
        }
        if (static_cast<int>(combination.size()) < m) self(self, i + 1);
        combination.pop_back();
      }
    };
    extend(extend, 0);
    progress_end();
    // Without an improvement the state is unchanged, and another replication would repeat the same
    // trials.
    if (best_combination.empty()) break;
    if (report_on)
      out_printf("  --> Best set: %i %s (score %.3f)\n", static_cast<int>(best_combination.size()),
                 run.down ? "prunes" : "un-prunes", best);
    // Fixes the winners in the state and takes them out of the candidates for later replications.
    for (int c : best_combination) {
      active[at(c)] = 0;
      chosen[at(candidates[at(c)])] = 1;
      state[at(candidates[at(c)])] = run.down ? 1 : 0;
    }
  }
  int members = 0;
  for (int t = 0; t < ntax; ++t) {
    taxon_groups[t] &= ~destination_bit;
    // In down mode the group receives the taxa that were removed; in up mode it receives the
    // candidates never put back. Ignored taxa join in neither mode.
    const bool joins = run.down ? chosen[at(t)] != 0
                                : in_source(t) && !run.ignored[at(t)] && !chosen[at(t)];
    if (joins) {
      taxon_groups[t] |= destination_bit;
      ++members;
    }
  }
  taxon_groups_defined |= destination_bit;
  if (run.down)
    out_printf("%i replications completed, %i of the %i taxa added to group %i\n", replications, members,
               source_count, destination);
  else
    out_printf("%i replications completed, %i taxa (out of %i) left in group %i\n", replications, members,
               source_count, destination);
}
