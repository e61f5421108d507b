// The combined search driver (`xmult`). Every step prices its moves through
// the engine's bounded joins: the replications run the Wagner builds, the
// SPR and TBR swappers, the sector choosers, rebuilding, the ratchet and
// drifting of the search commands, and the passes run the fusing and
// hybridization engines. The driver only decides what runs when and which
// trees stay; its arrays are taken once per command.
#include "search/xmult.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/resampling_marks.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"
#include "links/complex_search.h"
#include "search/drift.h"
#include "search/duplicate_trees.h"
#include "search/mult.h"
#include "search/ratchet.h"
#include "search/rebuild.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/sectors.h"
#include "search/perturbation_drivers.h"
#include "search/tree_fusing.h"
#include "search/tree_hybridization.h"
#include "search/wagner.h"
#include "search/working_tree.h"
#include "trees/group_table.h"
#include "weights/implied_weights.h"

void note_tree_buffer_full() {
  // The user must see why the search stopped, even under "silent".
  const unsigned char kept_silence = silent_flags;
  silent_flags = 0;
  out_printf("\n\nNo space to store more trees! Increase max.trees and retry.\n\n");
  silent_flags = kept_silence;
  stop_state = 2;
  // A resampling replicate cannot go on with a full buffer: its command ends.
  if (resampling_active) err_abort("");
}

namespace {

constexpr double unset_score = 2100000000.0;
size_t at(int i) { return static_cast<size_t>(i); }

// Scores are compared with a little room where they are not whole numbers.
double score_room() { return kimp_on || landmark_chars_used ? 1e-9 : 0.0; }

// The consensus-stability test: the strict consensus of the trees found
// is compared with the previous one every few hits; it is stable when the
// new trees removed none of its groups, or when no new tree came (on small
// data every pass finds trees already kept, and the consensus cannot change).
struct StabilityState {
  int first_check = 1;
  int since_check = 0;
  int check_interval = 10;
  int since_stable = 0;
  int stable_count = 0;
  int consensus_made = 0;
  int trees_at_check = 0;
  // previous_consensus holds a consensus of trees since the last restart.
  bool consensus_built = false;
  std::vector<int> stable_nodes;
  std::vector<int> previous_consensus, new_consensus, combined_consensus, stable_consensus;

  void restart(int conbase) {
    first_check = 1;
    since_check = since_stable = stable_count = consensus_made = trees_at_check = 0;
    consensus_built = false;
    check_interval = conbase;
  }
};

// The internal nodes of a consensus vector other than its root.
int consensus_nodes(const std::vector<int>& tree) {
  return (tree[at(packed_ntax)] & entry_mask) - packed_ntax - 1;
}

// A setting of another search that a step of the driver changes for its
// own call; it comes back however the call ends.
class SettingFor {
 public:
  SettingFor(int& setting, int value) : setting_(setting), kept_(setting) { setting_ = value; }
  ~SettingFor() { setting_ = kept_; }
  SettingFor(const SettingFor&) = delete;
  SettingFor& operator=(const SettingFor&) = delete;

 private:
  int& setting_;
  int kept_;
};

using TaxonSet = std::vector<uint64_t>;

// The terminals below each internal node of a consensus vector (search
// numbering), the excluded taxa left out; the root and terminals get none.
std::vector<TaxonSet> node_groups(const std::vector<int>& tree, const std::vector<signed char>& excluded) {
  const int T = packed_ntax;
  const int n = tree[at(T)] & entry_mask;
  const size_t words = at(T + 63) / 64;
  std::vector<TaxonSet> groups(at(std::max(n, T + 1)));
  for (int t = 0; t < T; ++t) {
    if (!excluded.empty() && excluded[at(t)]) continue;
    int x = tree[at(t)] & entry_mask;
    for (int steps = 0; x > T && x < n && steps < n; ++steps) {
      TaxonSet& g = groups[at(x)];
      if (g.empty()) g.assign(words, 0);
      g[at(t / 64)] |= uint64_t{1} << (t % 64);
      x = tree[at(x)] & entry_mask;
    }
  }
  return groups;
}

// out := the groups of a that b also has (the strict consensus of two
// consensus trees whose groups are compatible); returns their number.
int keep_shared_groups(const std::vector<int>& a, const std::vector<int>& b, const std::vector<signed char>& excluded,
                       std::vector<int>& out) {
  const std::vector<TaxonSet> in_a = node_groups(a, excluded), in_b = node_groups(b, excluded);
  std::set<TaxonSet> present;
  for (const TaxonSet& g : in_b)
    if (!g.empty()) present.insert(g);
  out = a;
  std::vector<int> marks(out.size(), 0);
  int kept = 0;
  for (size_t v = at(packed_ntax) + 1; v < in_a.size(); ++v) {
    if (in_a[v].empty() || !present.count(in_a[v])) marks[v] = 1;
    else ++kept;
  }
  const int kept_ntax = ntax;
  ntax = packed_ntax;
  struct Back {
    int v;
    ~Back() { ntax = v; }
  } back{kept_ntax};
  collapse_marked_nodes(out.data(), marks.data());
  return kept;
}

class CombinedSearch {
 public:
  explicit CombinedSearch(std::vector<signed char> excluded_full);
  void run();

 private:
  XmultSettings& x = xmult_settings;
  WorkingTreeScope working_scope;
  int* W;
  std::vector<int> autoconst_tree;
  bool reference_ready = false;
  std::vector<unsigned int> pass_seeds, replication_seeds;
  std::vector<int*> pass_list;
  std::vector<signed char> excluded;  // per search taxon; empty = none
  StabilityState stab;
  double xmult_best = unset_score;
  double command_subopt = 0.0;
  int pass_count = 0, pass_first = 0, keep_from = 0;
  int pass_replications = 0;
  int hybrid_space = 0;
  int capacity = 0;
  int level_passes = 0, extra_cycles = 0;
  int gfuse_count = 0, hfuse_count = 0;
  unsigned int pass_seed = 0;
  int pass_seeds_recorded = 0;
  // The trees of a consensus check (kept from check to check).
  std::vector<std::vector<int>> check_trees;
  std::vector<int*> check_list;

  bool stopping() const { return stop_state != 0; }
  void load(int slot) {
    work_tree = W;
    schgettree(tree_buffer[slot]);
  }
  void store_working(int slot, double score);
  bool give_up(double score);
  void autoconstraint_step(int k, int stored_in_call);
  double run_replications(int n, unsigned int seed);
  double perturb(double score, int first_slot, int h);
  double fuse_pass_trees(int first, double score, bool equal_scores);
  double hybridize_pass_trees(int first, double score);
  double pick_fuse_or_hybrid(int first);
  double retouch_pass_trees(int first, double score);
  void filter_pass_trees(double score);
  void keep_pass_trees(double score);
  void check_consensus();
  bool run_pass();
  void improvement_cycles(bool hybrid, double& S, bool& level_changed, int& retouched);
  void finish();
};

CombinedSearch::CombinedSearch(std::vector<signed char> excluded_full) : W(working_scope.data()) {
  capacity = maxtrees;
  pass_seeds.assign(251, 0);
  replication_seeds.assign(100, 0);
  pass_list.assign(at(capacity) + 1, nullptr);
  if (x.autoconst) autoconst_tree.assign(at(packed_nodes) + 1, 0);
  if (!excluded_full.empty()) {
    excluded.assign(at(packed_ntax), 0);
    for (int t = 0; t < ntax; ++t) {
      const int p = full_to_packed[t];
      if (p >= 0 && p < packed_ntax) excluded[at(p)] = excluded_full[at(t)] > 0 ? 1 : 0;
    }
  }
  if (x.consense) {
    const size_t size = at(std::max(packed_nodes, node_slots)) + 2;
    stab.stable_nodes.assign(at(x.consense) + 1, 0);
    stab.previous_consensus.assign(size, 0);
    stab.new_consensus.assign(size, 0);
    stab.combined_consensus.assign(size, 0);
    stab.stable_consensus.assign(size, 0);
  }
  if (x.hybrid || x.picktype) {
    const FuseSettings& fs = fuse_settings;
    const long long base = 20LL * x.replications;
    long long space = base + 2LL * fs.hybrid_count + 1;
    if (base < fs.hybrid_keep) space += (fs.hybrid_keep - base) * fs.hybrid_rounds;
    hybrid_space = static_cast<int>(std::min<long long>(space, 1000000000));
  }
}

// Copies the working tree into a slot with its score and collapse marks;
// a new slot becomes the last tree whether or not it equals a stored one
// (the trees of a pass are sorted out when the pass ends).
void CombinedSearch::store_working(int slot, double score) {
  const int before = ntrees;
  swap_result_score = score;
  if (slot < before) {
    check_tree_slot(W, slot);
  } else {
    // Trees dropped since the last store may still hang in the chains.
    rebuild_tree_hash();
    if (!store_tree_slot(W, slot)) ntrees = slot + 1;
  }
  ntrees = std::max(before, slot + 1);
  work_tree = W;
}

bool CombinedSearch::give_up(double score) {
  if (x.giveupscore >= 0 && score <= x.giveupscore + score_room() && !stopping()) stop_state = 5;
  return stopping();
}

void CombinedSearch::autoconstraint_step(int k, int stored_in_call) {
  if (x.autoconst != k || !reference_ready) return;
  if (!stored_in_call && !(x.xmix && (pass_replications >= 2 || (x.prvmix && ntrees > 0)))) return;
  set_autoconstraint(W, autoconst_tree.data());
}

// Ratchet and drift of one replication; with h above 1 the trees they find
// are kept from first_slot on.
double CombinedSearch::perturb(double score, int first_slot, int h) {
  const int keep_slot = h > 1 ? first_slot : -1;
  if (x.ratchet && !stopping()) {
    SettingFor iterations(ratchet_iteration_setting, x.ratchet);
    if (h > 1) maxtrees = first_slot + h;
    const unsigned int s = static_cast<unsigned int>(next_random());
    random_seed = static_cast<int>(s);
    score = run_ratchet(W, s, keep_slot, nullptr, 0);
    random_seed = -1;
    work_tree = W;
    if (give_up(score)) return score;
  }
  if (x.drift && !stopping()) {
    SettingFor iterations(drift_settings.iterations, x.drift);
    if (h > 1) maxtrees = first_slot + h;
    const unsigned int s = static_cast<unsigned int>(next_random());
    random_seed = static_cast<int>(s);
    score = run_drift(W, s, keep_slot, nullptr, 0);
    random_seed = -1;
    work_tree = W;
    give_up(score);
  }
  return score;
}

double CombinedSearch::run_replications(int n, unsigned int seed) {
  if (n < 1) n = 1;
  const int kept_seed = random_seed;
  const int kept_maxtrees = maxtrees;
  struct Back {
    int seed, trees;
    ~Back() {
      random_seed = seed;
      maxtrees = trees;
    }
  } back{kept_seed, kept_maxtrees};
  random_seed = static_cast<int>(seed);
  seed_random();
  unsigned int s = static_cast<unsigned int>(next_random());
  replication_seeds[0] = s;
  int h = std::max(x.hold, 1);
  while (h > 0 && static_cast<long long>(n) * h > maxtrees - ntrees) --h;
  if (h == 0) {
    note_tree_buffer_full();
    return unset_score;
  }
  if (x.autoconst == 1 && x.xmix && ntrees > 0 && (pass_replications > 0 || x.prvmix)) {
    const int* last = tree_buffer[ntrees - 1];
    for (int v = 0; v < packed_nodes; ++v) autoconst_tree[at(v)] = last[v] & entry_mask;
    reference_ready = true;
  }
  double best = unset_score;
  int stored_in_call = 0;
  const bool spr_first = !swap_settings.skipspr && !landmark_chars_used;
  for (int r = 0; r < n && !stopping(); ++r) {
    ++pass_replications;
    ++xmult_replication;
    const int first_slot = ntrees;
    random_seed = static_cast<int>(s);
    seed_generator(s);
    search_algorithm = algo_wagner;
    if (constraint_state_kept && x.autoconst) restore_constraint_state();
    work_tree = W;
    build_wagner_tree(W, static_cast<int>(s));
    random_seed = -1;
    if (stopping()) break;  // a build cut short leaves no whole tree
    bool stored = false;
    double S = unset_score;
    auto finish_stopped = [&] {
      if (!stored) {
        work_tree = W;
        S = score_tree(W, 1);
        store_working(ntrees, S);
        ++stored_in_call;
      }
      best = std::min(best, S);
    };
    autoconstraint_step(1, stored_in_call);
    s = static_cast<unsigned int>(next_random());
    if (r + 1 < 100) next_replication_seed(replication_seeds.data(), r + 1, &s);
    maxtrees = ntrees;
    int tbr_limit = 0;
    if (spr_first) {
      search_algorithm = algo_spr;
      S = swap_spr(W, 0, 0);
      tbr_limit = -1;
      if (stopping()) {
        finish_stopped();
        break;
      }
      autoconstraint_step(2, stored_in_call);
    }
    search_algorithm = algo_tbr;
    work_tree = W;
    S = swap_tbr(W, 0, tbr_limit);
    if (stopping()) {
      finish_stopped();
      break;
    }
    autoconstraint_step(3, stored_in_call);
    // Constraint-based sectors are the groups of the user's constraint tree.
    if (x.css && constraints_on && constraint_set.constraint_tree &&
        (stored_in_call > 0 || (x.xmix && pass_replications > 1) || !x.autoconst)) {
      S = search_constraint_sectors(W);
      work_tree = W;
    }
    if (x.autoconst && constraint_state_kept) restore_constraint_state();
    if (give_up(S)) {
      finish_stopped();
      break;
    }
    if (x.rss) {
      S = search_random_sectors(W);
      work_tree = W;
      if (give_up(S)) {
        finish_stopped();
        break;
      }
    }
    if (x.xss) {
      S = search_exclusive_sectors(W);
      work_tree = W;
      if (give_up(S)) {
        finish_stopped();
        break;
      }
    }
    if (x.rebuild) {
      // Rebuilding keeps its trees from ntrees on; the replication keeps its
      // best tree only.
      maxtrees = kept_maxtrees;
      const int before = ntrees;
      search_algorithm = algo_rebuild;
      int cycles_done = 0;
      // The replication runs the cycles asked for and no more: the rounds of
      // hybridization of the rebuild command (each round repeating the cycles
      // and crossing its trees a thousand times over) are not cycles, and
      // crossing the trees of a pass is this command's own step.
      SettingFor single_round(rebuild_settings.hybrid, 0);
      S = hybridize_rebuilt_trees(W, x.rebuild, x.giveupscore > 0 ? x.giveupscore : 0.0, &cycles_done);
      drop_stored_trees_from(before);
      ntrees = before;
      maxtrees = ntrees;
      work_tree = W;
      S = score_tree(W, 1);
      if (give_up(S)) {
        finish_stopped();
        break;
      }
    }
    if (x.ratchet || x.drift) {
      if (h > 1) {
        store_working(ntrees, S);
        stored = true;
      }
      S = perturb(S, first_slot, h);
      maxtrees = ntrees;
      // The best tree the runs found is the replication's first.
      if (h > 1) store_working(first_slot, S);
    }
    if (!stored) store_working(ntrees, S);
    stored = true;
    ++stored_in_call;
    if (x.autoconst) {
      for (int v = 0; v < packed_nodes; ++v) autoconst_tree[at(v)] = W[v] & entry_mask;
      reference_ready = true;
    }
    best = std::min(best, S);
    if (best_score < 0 || best < best_score) best_score = best;
    if (stopping()) break;
    if (report_active && status_every_reps && pass_replications % status_every_reps == 0)
      report_search_progress(S, 1);
  }
  if (constraint_state_kept && x.autoconst) restore_constraint_state();
  if (stop_state == 5) stop_state = 0;
  if (best_score < 0 || (best < unset_score && best < best_score)) best_score = best;
  return best;
}

double CombinedSearch::fuse_pass_trees(int first, double S, bool equal_scores) {
  const int count = ntrees - first;
  if (count <= 1) return S;
  if (ntrees + x.fuse >= capacity) {
    note_tree_buffer_full();
    return S;
  }
  for (int i = first; i < ntrees + x.fuse; ++i) pass_list[at(i - first)] = tree_buffer[i];
  const int before = ntrees;
  SettingFor equals(fuse_settings.equals, equal_scores ? 1 : fuse_settings.equals);
  SettingFor slot_base(fuse_slot_base, first);
  int n = count;
  search_algorithm = algo_fuse;
  const double target = equal_scores ? 0.0 : (x.giveupscore > 0 ? x.giveupscore : 0.0);
  const double score = fuse_trees(&n, pass_list.data(), target, x.fuse);
  work_tree = W;
  ntrees = before + std::max(n - count, 0);
  if (!equal_scores && x.dumpfuse && score > x.targetscore + score_room()) ntrees = before;
  return std::min(S, score);
}

double CombinedSearch::hybridize_pass_trees(int first, double S) {
  int count = ntrees - first;
  if (count <= 1) return S;
  if (first + hybrid_space >= capacity) {
    note_tree_buffer_full();
    return S;
  }
  count = std::min(count, hybrid_space);
  for (int i = 0; i < hybrid_space; ++i) {
    pass_list[at(i)] = tree_buffer[first + i];
    if (i < count) clear_collapse_marks(pass_list[at(i)]);
  }
  search_algorithm = algo_hybrid;
  const int before = ntrees;
  const double score = hybridize_trees(&count, pass_list.data(), x.giveupscore, fuse_settings.hybrid_count,
                                       hybrid_space, fuse_settings.swap);
  work_tree = W;
  ntrees = first + count;
  for (int i = first; i < ntrees; ++i) tree_slot_records[i].score = score_tree_alone(tree_buffer[i]);
  work_tree = W;
  if (x.dumpfuse && score > x.targetscore + score_room()) ntrees = std::min(before, ntrees);
  return std::min(S, score);
}

double CombinedSearch::pick_fuse_or_hybrid(int first) {
  const int count = std::min(ntrees - first, std::max(hybrid_space, 2));
  if (count <= 1) return -1.0;
  for (int i = 0; i < count; ++i) {
    pass_list[at(i)] = tree_buffer[first + i];
    clear_collapse_marks(pass_list[at(i)]);
  }
  const double f = fusability_score(pass_list.data(), count);
  work_tree = W;
  return f;
}

double CombinedSearch::retouch_pass_trees(int first, double S) {
  if (!x.rss && !x.ratchet && !x.drift) return S;
  const int end = ntrees;
  double best = unset_score;
  for (int i = first; i < end; ++i) {
    const unsigned int s = static_cast<unsigned int>(next_random());
    load(i);
    double score = score_tree(W, 1);
    random_seed = -1;
    if (x.rss) {
      score = search_random_sectors(W);
      work_tree = W;
    }
    if (!stopping() && x.xss) {
      score = search_exclusive_sectors(W);
      work_tree = W;
    }
    if (!give_up(score)) {
      seed_generator(s);
      score = perturb(score, -1, 1);
    }
    if (stopping()) {
      work_tree = W;
      score = score_tree(W, 1);
    }
    store_working(i, score);
    ntrees = end;
    best = std::min(best, score);
    if (best_score < 0 || best < best_score) best_score = best;
    if (stopping()) break;
  }
  if (stop_state == 5) stop_state = 0;
  return best;
}

// Drops the pass's trees worse than S (used after `filter` cycles of fusing
// without success).
void CombinedSearch::filter_pass_trees(double S) {
  int next = pass_first;
  for (int i = pass_first; i < ntrees; ++i) {
    load(i);
    const double score = score_tree(W, 1);
    if (score > S + score_room()) continue;
    if (i != next) move_tree_slot(i, next);
    tree_slot_records[next].score = score;
    ++next;
  }
  ntrees = next;
}

// The pass's trees at the target score (all with keepall) are kept from
// keep_from on, each only when it differs from every tree below it.
void CombinedSearch::keep_pass_trees(double S) {
  const bool filtered = !x.keepall || (x.hits > 1 && !x.update);
  if (!filtered) return;
  const double bound = x.keepall ? S + 1e-12 : x.targetscore + score_room();
  const int end = ntrees;
  // The duplicate test sees the trees kept before this pass.
  ntrees = keep_from;
  clear_tree_hash();
  rebuild_tree_hash();
  int next = keep_from;
  for (int i = pass_first; i < end; ++i) {
    load(i);
    const double score = score_tree(W, 1);
    if (score > bound) continue;
    swap_result_score = score;
    if (store_tree_slot(W, next)) {
      tree_slot_records[next].score = score;
      ++next;
    }
    ntrees = next;
  }
  ntrees = next;
  work_tree = W;
}

void CombinedSearch::check_consensus() {
  stab.consensus_made = 1;
  const double bound = x.targetscore + command_subopt + score_room();
  size_t count = 0;
  for (int i = stab.trees_at_check; i < ntrees; ++i) {
    load(i);
    if (score_tree_alone(W) > bound) continue;
    if (check_trees.size() <= count) check_trees.emplace_back();
    check_trees[count++].assign(W, W + packed_nodes);
  }
  check_list.clear();
  for (size_t k = 0; k < count; ++k) check_list.push_back(check_trees[k].data());
  std::vector<int*>& list = check_list;
  work_tree = W;
  const int kept_report = report_active;
  const int kept_quiet = consensus_quiet;
  const uint64_t kept_rearrangements = rearrangement_counter;
  report_active = 0;
  consensus_quiet = 1;
  signed char* exclusions = excluded.empty() ? nullptr : excluded.data();
  bool stable = false;
  if (!list.empty()) {
    make_strict_consensus(list.data(), stab.new_consensus.data(), static_cast<int>(list.size()), nullptr,
                          exclusions, 1);
    if (stab.first_check) {
      stab.previous_consensus = stab.new_consensus;
    } else {
      // Stable when the new trees removed no group of the previous consensus.
      keep_shared_groups(stab.previous_consensus, stab.new_consensus, excluded, stab.combined_consensus);
      stable = consensus_nodes(stab.combined_consensus) == consensus_nodes(stab.previous_consensus);
      if (!stable) stab.previous_consensus = stab.combined_consensus;
    }
    stab.consensus_built = true;
  } else if (stab.consensus_built && !stab.first_check) {
    stable = true;  // no tree since the last check: no group can have been lost
  }
  report_active = kept_report;
  consensus_quiet = kept_quiet;
  rearrangement_counter = kept_rearrangements;
  work_tree = W;
  stab.trees_at_check = ntrees;
  int interval = stab.since_stable * x.confactor / 100;
  interval = std::max(interval, x.conbase);
  if (x.conmax) interval = std::min(interval, x.conmax);
  stab.check_interval = interval;
  stab.since_check = 0;
  // Until some tree has been taken in, the next check starts the comparison.
  stab.first_check = stab.consensus_built ? 0 : 1;
  if (stable) {
    if (stab.stable_count < static_cast<int>(stab.stable_nodes.size()))
      stab.stable_nodes[at(stab.stable_count)] = consensus_nodes(stab.previous_consensus);
    stab.since_stable = 0;
    if (stab.stable_count == 0) {
      stab.stable_consensus = stab.previous_consensus;
    } else {
      std::vector<int> both;
      keep_shared_groups(stab.previous_consensus, stab.stable_consensus, excluded, both);
      stab.stable_consensus = both;
    }
    ++stab.stable_count;
    ++pass_count;
    stab.check_interval = x.conbase;
    stab.first_check = 1;
  }
  if (x.verbose) {
    out_printf("\n\n   Calculated consensus (%i nodes) (%s)\n", consensus_nodes(stab.previous_consensus),
               elapsed_hms());
    if (stab.stable_count == 0) {
      out_printf("   Consensus not yet stabilized");
    } else {
      out_printf("   Consensus stabilized %i times", stab.stable_count);
      if (!stable) out_printf(" (current is not yet stable)");
    }
    if (stab.stable_count < x.consense)
      out_printf("\n   Next consensus calculation: %i more hits", stab.check_interval - stab.since_check);
    else
      out_printf("\n   No need to continue searching...");
    out_printf("\n\n");
  }
}

// The cycles that improve the trees of a pass until it reaches the target:
// more replications (or retouching) and fusing or hybridization.
void CombinedSearch::improvement_cycles(bool hybrid, double& S, bool& level_changed, int& retouched) {
  auto improve = [&] { S = hybrid ? hybridize_pass_trees(pass_first, S) : fuse_pass_trees(pass_first, S, false); };
  auto above = [&](double bound) { return S > bound + score_room(); };
  if (x.giveupscore >= 0 && !above(x.giveupscore)) return;
  if (stopping()) return;
  improve();
  int cycle = 0, unsuccessful = 0;
  while (above(x.targetscore) && !(x.giveupscore >= 0 && !above(x.giveupscore)) && !stopping()) {
    ++cycle;
    if (x.chklevel) {
      if (cycle > 2) {
        ++extra_cycles;
        if (cycle % x.chklevel == 0) {
          level_changed = true;
          adjust_search_level(3, 1, 0);
        }
      }
    }
    random_seed = static_cast<int>(static_cast<unsigned int>(pass_seed) * 100u / 7u);
    seed_random();
    pass_seed = static_cast<unsigned int>(next_random());
    int n = hybrid ? (x.picktype ? static_cast<int>(x.replications * x.hybrid_factor) : x.replications)
                   : x.replications / 2;
    if (hybrid && ntrees > pass_first + n) {
      drop_stored_trees_from(pass_first + n);
      ntrees = pass_first + n;
    }
    double next;
    if (retouched < x.retouch) {
      ++retouched;
      next = retouch_pass_trees(pass_first, S);
    } else {
      next = run_replications(n, pass_seed);
    }
    if (next > S && stopping()) next = S;
    S = std::min(S, next);
    if (!(x.giveupscore >= 0 && !above(x.giveupscore)) && !stopping()) improve();
    if (!hybrid && above(x.targetscore) && x.filter) {
      if (++unsuccessful >= x.filter) {
        unsuccessful = 0;
        filter_pass_trees(S);
      }
    }
  }
}

// One pass; false when the search must end at once.
bool CombinedSearch::run_pass() {
  for (;;) {
    ntrees = pass_first;
    pass_replications = 0;
    keep_from = pass_first;
    best_score = -1.0;
    current_replication = pass_count;
    double S = run_replications(x.replications, pass_seed);
    if (stop_state == 2 && pass_count == 0) return false;
    pass_seed = static_cast<unsigned int>(next_random());
    if (!x.consense && pass_seeds_recorded < 250) {
      next_replication_seed(pass_seeds.data(), pass_seeds_recorded, &pass_seed);
      ++pass_seeds_recorded;
    }
    if (x.chklevel) {
      if (++level_passes > x.chklevel) {
        adjust_search_level(extra_cycles, x.chklevel, 1);
        extra_cycles = level_passes = 0;
      }
    }
    bool fusing = x.fuse != 0, hybridizing = x.hybrid != 0;
    if (x.picktype) {
      const double f = pick_fuse_or_hybrid(pass_first);
      if (f >= 0) {
        hybridizing = f < x.pickfactor;
        fusing = !hybridizing;
        if (x.verbose) {
          out_printf("\n\n  NOTE: Picking ");
          out_printf(hybridizing ? "tree hybridization " : "tree fusing ");
          out_printf("to improve the trees found (score %.3f)", f);
          if (fusing) out_newline();
          out_newline();
        }
        if (hybridizing && !stopping()) {
          seed_random();
          const unsigned int s = static_cast<unsigned int>(next_random());
          const int total = static_cast<int>(x.replications * x.hybrid_factor);
          if (x.verbose)
            out_printf("  Will complete %i builds to input to hybridization (%i more needed) \n\n", total,
                       total - x.replications);
          run_replications(static_cast<int>(x.replications * x.hybrid_factor - x.replications), s);
        }
      }
    }
    bool level_changed = false;
    int retouched = 0;
    if (hybridizing) improvement_cycles(true, S, level_changed, retouched);
    if (fusing) improvement_cycles(false, S, level_changed, retouched);
    if (!fusing && !hybridizing && x.targetscore >= 0 && x.targetscore < unset_score &&
        S > x.targetscore + score_room() && !stopping())
      continue;  // the pass starts again, its trees dropped
    if (level_changed) extra_cycles = level_passes = 0;
    if (x.multiply && !stopping()) S = fuse_pass_trees(pass_first, S, true);
    if (x.hfuse && ++hfuse_count >= x.hfuse && !stopping()) {
      hfuse_count = 0;
      S = hybridize_pass_trees(0, S);
    }
    if (x.gfuse && ++gfuse_count >= x.gfuse && !stopping()) {
      gfuse_count = 0;
      S = fuse_pass_trees(0, S, false);
    }
    if (S < xmult_best - score_room()) {
      xmult_best = S;
      if (!x.consense && x.hits > 1) pass_count = 0;
      if (x.update) {
        x.targetscore = S;
        x.hit_count = 0;
        stab.restart(x.conbase);
        gfuse_count = 0;
        keep_from = 0;
      }
    } else if (S < xmult_best) {
      xmult_best = S;
    }
    // A pass cut short (by the user, the time-out or a full tree buffer) is
    // still a hit when its trees reached the score the closing lines name:
    // the target, or the best score when there is none.
    const double hit_bound = x.targetscore < unset_score ? x.targetscore : xmult_best;
    if (!stopping() || (S < unset_score && S <= hit_bound + score_room())) ++x.hit_count;
    if (!x.consense) {
      std::snprintf(xmult_status_1, sizeof xmult_status_1, "Best score (%s)", score_text(xmult_best));
      std::snprintf(xmult_status_2, sizeof xmult_status_2, "hit %i times", x.hit_count);
      ++pass_count;
    }
    current_replication = pass_count;
    if (report_active && status_every_reps && pass_count % status_every_reps == 0 && !stopping())
      report_search_progress(S, 1);
    keep_pass_trees(S);
    if (x.consense) {
      ++stab.since_check;
      ++stab.since_stable;
      if (stab.since_check >= stab.check_interval) check_consensus();
      if (stab.first_check && !stab.consensus_made)
        std::snprintf(xmult_status_1, sizeof xmult_status_1, "Consensus: ----- ");
      else
        std::snprintf(xmult_status_1, sizeof xmult_status_1, "Consensus: %i nodes",
                      consensus_nodes(stab.previous_consensus));
      std::snprintf(xmult_status_2, sizeof xmult_status_2, "Next: %i hits. Stab. %i",
                    stab.check_interval - stab.since_check, stab.stable_count);
    }
    pass_first = ntrees;
    return !stopping();
  }
}

void CombinedSearch::run() {
  command_subopt = subopt;
  x.hit_count = 0;
  if (x.targetscore == unset_score) x.targetscore = -1.0;
  if (x.targetscore >= 0 && !x.fuse && !x.hybrid && !x.picktype)
    err_abort("To search for a target score, must use fusing or hybridization");
  search_algorithm = algo_wagner;
  pass_count = 0;
  current_replication = 0;
  xmult_replication = -1;
  report_active = search_report_wanted();
  report_search_progress(-1.0, 0);
  if (x.giveupscore >= 0) set_stop_scores(x.giveupscore);
  subopt = 0;
  if (x.giveupscore >= 0 && x.targetscore < 0) x.targetscore = x.giveupscore;
  if (x.targetscore < 0) x.targetscore = unset_score;
  stab.restart(x.conbase);
  sector_buffer_terms = packing_sector_buffer_terms();
  seed_random();
  pass_seed = static_cast<unsigned int>(next_random());
  pass_seeds[0] = pass_seed;
  pass_seeds_recorded = 1;
  pass_first = ntrees;
  while (!stopping()) {
    if (x.hit_count >= x.hits && stab.stable_count >= x.consense) break;
    if (!run_pass()) break;
  }
  finish();
}

void CombinedSearch::finish() {
  report_search_progress(-1.0, 1);
  close_progress_window();
  xmult_status_1[0] = xmult_status_2[0] = '\0';
  search_running = 0;
  // The trees of an unfinished pass are the replications' own: they stay.
  if (stop_state == 5) stop_state = 0;
  if (stop_state && stop_state != 2) {
    out_endline();
    out_printf("Search was interrupted...\n");
  } else {
    out_printf("Completed search.\n");
  }
  print_rearrangements();
  note_constraints_enforced();
  note_fixed_wagner_trees();
  subopt = command_subopt;
  if (x.keepall) subopt = unset_score;
  if (constraint_state_kept) restore_constraint_state();
  work_tree = W;
  const double filtered_best = filter_found_trees("resulting");
  if (filtered_best < xmult_best) xmult_best = filtered_best;
  int consensus_slot = -1;
  if (x.consense && stab.consensus_built) {
    consensus_slot = ntrees < capacity ? ntrees : ntrees - 1;
    const std::vector<int>& c = stab.stable_count > 0 ? stab.stable_consensus : stab.previous_consensus;
    std::copy(c.begin(), c.begin() + packed_nodes, tree_buffer[consensus_slot]);
    // The consensus has no score of its own (the slot may hold the record of
    // the tree it replaces).
    tree_slot_records[consensus_slot].score = 0.0;
    ntrees = consensus_slot + 1;
  }
  fill_auto_tree_group("vorntek_sch", 0, ntrees);
  subopt = command_subopt;
  note_collapse_duplicates();
  numhits = x.hit_count;
  if (x.targetscore != unset_score && x.targetscore >= 0) {
    out_printf("Target score %s hit %i times", score_text(x.targetscore), x.hit_count);
    out_printf(".\n");
  } else {
    out_printf("No target score defined.  Best score hit %i times.\n", x.hit_count);
  }
  out_printf("Best score:");
  out_printf(" %s.  %i trees retained.", score_text(xmult_best), ntrees);
  if (consensus_slot >= 0) {
    const std::vector<int>& c = stab.stable_count > 0 ? stab.stable_consensus : stab.previous_consensus;
    out_printf("\nConsensus (%i nodes, stabilized %i times) saved as tree %i", consensus_nodes(c),
               stab.stable_count, ntrees - 1);
    if (stab.stable_count > 1) {
      out_newline();
      out_printf("Number of nodes in each stabilization: ");
      for (int i = 0; i < stab.stable_count && i < static_cast<int>(stab.stable_nodes.size()); ++i)
        out_printf(i ? ", %i" : "%i", stab.stable_nodes[at(i)]);
    }
  }
  out_newline();
  search_running = 1;
}

// The refusals that the settings alone decide: made before the search's
// prelude changes anything.
void refuse_settings() {
  const XmultSettings& x = xmult_settings;
  const SectorSettings& ss = sector_settings;
  const bool sectors = x.rss || x.css || x.xss;
  if (x.ratchet && ss.xbuffer && sectors && kimp_on && max_links)
    err_abort(
        "Sorry, the use of ratchet with implied weighting, character\ndependences, sectorial searches, and "
        "independent matrix buffers\nis not allowed; either turn matrix buffer off (with \"sect:noxbu;\"),\nor one "
        "of the other options.");
  if (x.retouch && ss.fuse_rounds && sectors)
    err_abort(
        "Cannot retouch trees with sectorial searches that do fusing;\neither turn off retouch (\"xmult:noretouch\", "
        "or fusing (\"sectsch:nofuse\").");
  if (x.keepall && x.filter) err_abort("Options \"filter\" and \"keep\" are not valid together; use one or the other");
  if (x.filter && x.retouch && x.filter <= x.retouch) err_abort("Number for \"filter\" must be larger than for \"retouch\"");
}

// The refusals that depend on the data packed for the search (after the
// prelude).
void refuse_unsupported() {
  const XmultSettings& x = xmult_settings;
  if (kimp_on && iw_fuse_disabled) err_abort("Sorry, not enough RAM allocated for tree-fusing under implied weights");
  // Complexes are packed as Sankoff slots: their asymmetric costs are named
  // as what they are.
  if (x.xss && max_links && any_asymmetric_complex())
    err_abort("Can't run the XSS option with character links that imply asymmetric costs");
  if (x.xss && asymmetric_sankoff) err_abort("Some characters are Sankoff and asymmetric: can't run exclusive sectors");
}

}  // namespace

void cmd_xmult() {
  XmultSettings& x = xmult_settings;
  const int c = peek_nonblank();
  if (!(c == ';' || c == '=' || c == ':' || c == '/' || c < 0 || input_at_end())) {
    input_getc();
    err_printf("Wrong search argument: %c", c);
  }
  std::vector<signed char> excluded;
  // The options (a search level sets those of the sectors, drifting and
  // the ratchet too) take effect only when the command is not refused.
  struct OptionsBack {
    XmultSettings xmult = xmult_settings;
    MultSettings mult = mult_settings;
    SectorSettings sectors = sector_settings;
    RatchetSettings ratchet = ratchet_settings;
    DriftSettings drift = drift_settings;
    bool accepted = false;
    ~OptionsBack() {
      if (accepted) return;
      xmult_settings = xmult;
      mult_settings = mult;
      sector_settings = sectors;
      ratchet_settings = ratchet;
      drift_settings = drift;
    }
  } options_back;
  if (c == '=' || c == ':' || c == '/') {
    // "/" runs like "=" (its options may end in a "/" list of taxa).
    const int read = parse_xmult_options(excluded);
    if (!read || c == ':') {
      options_back.accepted = true;
      mark_setting_command();
      return;
    }
  }
  refuse_settings();
  run_deferred_search_prelude();
  refuse_unsupported();
  need_data("doing a search");
  options_back.accepted = true;
  // What the command changes for itself comes back however it ends.
  struct Back {
    double subopt_value = subopt, target = xmult_settings.targetscore;
    double ratchet_stop = ratchet_settings.findscore, drift_stop = drift_settings.findscore;
    int seed = random_seed, buffer_terms = sector_buffer_terms;
    int* work = work_tree;
    ~Back() {
      subopt = subopt_value;
      xmult_settings.targetscore = target;
      ratchet_settings.findscore = ratchet_stop;
      drift_settings.findscore = drift_stop;
      random_seed = seed;
      sector_buffer_terms = buffer_terms;
      work_tree = work;
      xmult_status_1[0] = xmult_status_2[0] = '\0';
    }
  } back;
  if (x.consense && get_collapse_rule() < 5) {
    warn_printf("To stabilize consensus, tree collapsing will be re-set to TBR");
    set_collapse_rule(collapse_tbr);
    set_search_collapse();
  }
  if (!x.autoconst && x.css && !(constraints_on && constraint_set.constraint_tree))
    err_abort("Constraint-based sectorial searches require tree constraints");
  if (x.autoconst) save_constraint_state();
  CombinedSearch search(std::move(excluded));
  search.run();
}
