// Stability indices (resample sibyl): a backwards jackknife that tests how
// well the trees in memory stand up when characters are deleted. Each
// replicate deletes characters with a fixed probability, searches, and
// compares the strict consensus of what it found with the trees in memory
// (and optionally with a reference tree among them).
#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/resampling_marks.h"
#include "data/search_settings.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "landmarks/landmark_data.h"
#include "trees/group_matrix.h"
#include "trees/resampling.h"

namespace {


using TaxonSet = std::vector<uint64_t>;

// The groups of a tree as sets of the included taxa, one per internal node
// other than the root; with taxa excluded, a node left with fewer than two
// of them, or with its parent's or all of them, is no group.
std::vector<TaxonSet> tree_groups_of(const int* tree, const std::vector<signed char>& excluded) {
  // The root's slot holds the first unused node number, so the internal nodes other than the root
  // are ntax + 1 to n - 1.
  const int n = std::min(tree[ntax], node_slots);
  const size_t words = usize((ntax + 63) / 64);
  std::vector<TaxonSet> sets(usize(n), TaxonSet(words, 0));
  for (int t = 0; t < ntax; ++t) {
    // A parent of 0 marks a taxon that is not in the tree.
    if (tree[t] == 0 || excluded[usize(t)] > 0) continue;
    // Climbs from the terminal's parent to just below the root, adding the taxon to each node
    // passed; the step count ends the walk even if the rows form a loop. Taxon 70 is bit 6 of word
    // 1.
    for (int v = tree[t], steps = 0; v > ntax && v < n && steps <= n; v = tree[v], ++steps)
      sets[usize(v)][usize(t / 64)] |= uint64_t{1} << (t % 64);
  }
  // The climb stops before the root, so the root's set is gathered here; it serves below to
  // recognise nodes that hold all the included taxa.
  for (int t = 0; t < ntax; ++t)
    if (tree[t] != 0 && excluded[usize(t)] <= 0) sets[usize(ntax)][usize(t / 64)] |= uint64_t{1} << (t % 64);
  auto size = [](const TaxonSet& set) {
    int k = 0;
    for (uint64_t w : set) k += std::popcount(w);
    return k;
  };
  const bool any_excluded = std::any_of(excluded.begin(), excluded.begin() + ntax, [](signed char e) { return e > 0; });
  std::vector<TaxonSet> groups;
  for (int v = ntax + 1; v < n; ++v) {
    const TaxonSet& set = sets[usize(v)];
    const int p = tree[v];
    // Excluding taxa can leave different nodes with equal sets, and a group must not be counted
    // twice. With A excluded, (A,B) keeps one taxon and is dropped, while ((B,C),A) repeats its
    // child (B,C), and the child is the one dropped.
    if (any_excluded && (size(set) < 2 || set == sets[usize(ntax)] || (p >= ntax && p < n && set == sets[usize(p)])))
      continue;
    groups.push_back(set);
  }
  return groups;
}

bool same_set(const TaxonSet& a, const TaxonSet& b) { return a == b; }

// a and b can both be groups of one tree: nested or disjoint.
bool compatible_sets(const TaxonSet& a, const TaxonSet& b) {
  // Each flag starts true and falls at the first word that contradicts it. For {0,1} and {1,2},
  // bit 0 is only in a, bit 2 only in b and bit 1 in both, so all three fall and the sets
  // conflict.
  bool a_in_b = true, b_in_a = true, disjoint = true;
  for (size_t w = 0; w < a.size(); ++w) {
    if (a[w] & ~b[w]) a_in_b = false;
    if (b[w] & ~a[w]) b_in_a = false;
    if (a[w] & b[w]) disjoint = false;
  }
  return a_in_b || b_in_a || disjoint;
}

bool present_in(const TaxonSet& g, const std::vector<TaxonSet>& groups) {
  for (const TaxonSet& h : groups)
    if (same_set(g, h)) return true;
  return false;
}

// True for an empty list, where present_in gives false: a tree without groups contradicts nothing
// but supports nothing either.
bool compatible_with(const TaxonSet& g, const std::vector<TaxonSet>& groups) {
  for (const TaxonSet& h : groups)
    if (!compatible_sets(g, h)) return false;
  return true;
}

// The number of groups in a fully resolved tree of the included taxa, the divisor of the
// normalised ratios. sibyl_run sets it before the first replicate and keeps it at 1 or more; 10
// taxa with 2 excluded give 6.
int sibyl_max_groups = 1;

// Adds one replicate's ratios to the accumulators.
void compare_stability(const int* consensus, const std::vector<std::vector<int>>& trees,
                       const std::vector<signed char>& excluded, int reference) {
  const std::vector<TaxonSet> C = tree_groups_of(consensus, excluded);
  std::vector<std::vector<TaxonSet>> T;
  for (const auto& tree : trees) T.push_back(tree_groups_of(tree.data(), excluded));
  long long J = 0, B = 0, A = 0, W = 0, V = 0;
  for (const TaxonSet& g : C) {
    ++J;
    bool supported = true, compatible = false;
    for (const auto& groups : T) {
      // Support needs the group in every tree, so one absence clears it; compatibility needs just
      // one tree that has the group or conflicts with it nowhere.
      const bool present = present_in(g, groups);
      supported &= present;
      compatible |= present || compatible_with(g, groups);
    }
    B += supported;
    A += compatible;
    if (reference >= 0) {
      // W and V are measured against all the trees in memory, like B and A; the reference only
      // switches them on.
      W += !supported;
      V += !supported && !compatible;
    }
  }
  // A consensus without groups adds nothing to these ratios, yet sibyl_run still counts the
  // replicate, so it lowers the averages.
  if (J > 0) {
    // Ratios are kept as whole ten-thousandths, cut off rather than rounded: 7 groups of 9 add
    // 7777.
    sibyl_sums[0] += B * 10000 / J;
    sibyl_sums[1] += A * 10000 / J;
    if (reference >= 0) {
      sibyl_sums[6] += W * 10000 / J;
      sibyl_sums[7] += V * 10000 / J;
    }
  }
  // Dividing by the largest possible number of groups instead of J makes a poorly resolved
  // consensus score low even when all its groups are supported.
  sibyl_sums[2] += B * 10000 / sibyl_max_groups;
  sibyl_sums[3] += A * 10000 / sibyl_max_groups;
  // Distortions: the existing trees on the consensus's groups, and the
  // consensus on each existing tree's groups; the largest of each.
  double largest = 0.0;
  // Scoring takes only a tree and reads the matrix built last, so the build must come first. One
  // build serves all trees here; the loop further down needs a new one per tree.
  build_group_matrix(consensus, excluded.data());
  for (const auto& tree : trees) largest = std::max(largest, score_with_group_matrix(tree.data()));
  sibyl_sums[4] += static_cast<long long>(largest * 10000);
  largest = 0.0;
  for (const auto& tree : trees) {
    build_group_matrix(tree.data(), excluded.data());
    largest = std::max(largest, score_with_group_matrix(consensus));
  }
  sibyl_sums[5] += static_cast<long long>(largest * 10000);
  if (reference >= 0) {
    long long L = 0, M = 0, K = 0;
    // The opposite direction: groups of the reference that the consensus lacks (M), and those
    // among them that it contradicts (K). The reference number is used directly as an index into
    // the trees in memory.
    for (const TaxonSet& h : T[usize(reference)]) {
      ++L;
      if (present_in(h, C)) continue;
      ++M;
      K += !compatible_with(h, C);
    }
    if (L > 0) {
      sibyl_sums[8] += M * 10000 / L;
      sibyl_sums[9] += K * 10000 / L;
    }
  }
}

// The settings start from the stored ones, so an option left out keeps its value from the previous
// run. The exclusions and the reference are not stored and must be given each time; -1 means not
// given.
struct SibylOptions {
  SibylSettings settings = sibyl_settings;
  std::vector<signed char> excluded;
  bool exclusions_given = false;
  int reference = -1;
  long long probability = -1;
};

// Takes options in any order up to ";" or the end of input. The four words differ in their first
// letter, so their order in the tests does not matter.
void read_sibyl_options(SibylOptions& o) {
  SibylSettings& s = o.settings;
  for (;;) {
    const int c = peek_nonblank();
    if (c == ';' || c < 0 || input_at_end()) break;
    if (c == '/') {
      next_nonblank();
      read_replicate_exclusions(o.excluded);
      o.exclusions_given = true;
    } else if (c == '[') {
      next_nonblank();
      s.search_text = read_replicate_search_text();
    } else if (std::isalpha(c)) {
      read_name();
      const std::string word = token;
      if (prefix_match(token, "errcount") == 0) {
        const long long n = read_int();
        check_tree_number(n);
        o.reference = static_cast<int>(n);
      } else if (prefix_match(token, "probability") == 0) {
        const long long n = read_int();
        if (n < 1 || n > 99) err_abort("Must specify probability, 1-99");
        o.probability = n;
      } else if (prefix_match(token, "replications") == 0) {
        const long long n = read_int();
        if (n < 1 || n > INT_MAX) err_abort("Must specify a number of repls. greater than zero");
        s.reps = static_cast<int>(n);
      } else if (prefix_match(token, "allow") == 0) {
        resampling_allow = 1;
      } else {
        err_abort("Unidentified string in sibyl options:", word.c_str());
      }
    } else {
      next_nonblank();
      err_printf("Unexpected symbol found on resampling options: %c", c);
    }
  }
}

void sibyl_run() {
  if (landmark_chars_used) err_abort("Sorry, cannot run \"sibyl\" option with landmark characters");
  sibyl_runs = 0;
  const uint64_t started = clock_ms();
  forbid_in_resampling();
  SibylOptions o;
  read_sibyl_options(o);
  SibylSettings& s = o.settings;
  if (o.probability >= 0) s.probability = static_cast<int>(o.probability);
  if (o.excluded.empty()) o.excluded.assign(usize(node_slots) + 1, 0);
  if (o.exclusions_given) check_remaining_taxa(o.excluded);
  // Stored before the default search is filled in, so an empty search text stays empty in the
  // settings.
  sibyl_settings = s;
  const std::string search = stored_search_text(s.search_text.empty() ? "mult5=ho5 tb nok norat;" : s.search_text);

  ReplicateRunState state;
  ReplicateSeeds seeds;
  // The trees are copied before ntrees is set to 0 below, as the comparisons need them after the
  // replicates have searched. Clearing the top bit leaves plain node numbers to follow.
  std::vector<std::vector<int>> existing;
  for (int i = 0; i < state.user_tree_count(); ++i) {
    existing.push_back(state.user_tree(i));
    for (int v = 0; v < node_slots; ++v) existing.back()[usize(v)] &= 0x7fffffff;
  }
  int excluded_count = 0;
  for (int t = 0; t < ntax; ++t) excluded_count += o.excluded[usize(t)] > 0;
  sibyl_max_groups = std::max(1, ntax - 2 - excluded_count);
  std::fill(std::begin(sibyl_sums), std::end(sibyl_sums), 0LL);
  ntrees = 0;
  warn_dialogs = 0;
  std::vector<int> consensus(usize(node_slots) + 1, 0);
  for (int k = 1; k <= s.reps; ++k) {
    char text[64];
    std::snprintf(text, sizeof text, "Running (rep. %i of %i)", k, s.reps);
    progress_update(k - 1, s.reps, text);
    seeds.start_replicate(k - 1);
    reweight_jak(s.probability);
    const bool completed = run_replicate_search(search);
    if (completed) {
      // The user's suboptimality limits are in force while the consensus is made, and go back to 0
      // before the next replicate searches.
      subopt = state.user_subopt();
      rsubopt = state.user_rsubopt();
      replicate_consensus(consensus.data(), o.excluded.data(), 1);
      subopt = rsubopt = 0.0;
      compare_stability(consensus.data(), existing, o.excluded, o.reference);
      ram_unlock_if_held(&opt_lock);
      ram_unlock_if_held(&search_lock);
      ++sibyl_runs;
    }
    // Done for an interrupted replicate too, before the loop is left, so that the reweighting does
    // not outlast the run.
    resampling_active = state.outer_active();
    restore_resampled_weights();
    random_seed = state.user_seed();
    if (!completed) break;
  }
  progress_end();
  // With no completed replicate there is nothing to average, and the divisor below would be 0.
  if (sibyl_runs == 0) return;
  // Undoes the scale of ten-thousandths and averages over the completed replicates: a sum of
  // 150000 after 20 runs gives 0.75.
  const double runs = sibyl_runs * 10000.0;
  auto value = [&](int i) { return static_cast<double>(sibyl_sums[i]) / runs; };
  out_printf("Stability indices, for p(del)=%i%%\n    Supported %.3f, compatible %.3f\n", s.probability, value(0),
             value(1));
  out_printf("    Normalized: supported %.3f, compatible %.3f\n", value(2), value(3));
  out_printf("    Average distortion coeff.: %.3f", value(4));
  out_printf("-%.3f", value(5));
  out_newline();
  if (o.reference >= 0) {
    out_printf("    Wrong groups %.3f, wrong and incompatible %.3f", value(6), value(7));
    out_newline();
    out_printf("    Missed groups %.3f, missed and incompatible %.3f", value(8), value(9));
    out_newline();
  }
  if (constraint_lock && constraints_on) {
    out_string("Note: resampling was done under currently defined constraints.");
    out_newline();
  }
  if (watch_on) out_printf("%.2f secs. to complete resampling\n", seconds_since(started));
}

}  // namespace

// Argument 0 runs the analysis; 1 to 10 return the averages of accumulators 0 to 9 left by the
// last run, and other values give 0.
double run_sibyl(int argument) {
  if (argument == 0) {
    sibyl_run();
    return 0.0;
  }
  if (argument < 1 || argument > 10) return 0.0;
  const int runs = sibyl_runs > 0 ? sibyl_runs : 1;
  return static_cast<double>(sibyl_sums[argument - 1]) / (runs * 10000.0);
}
