#include "search/keep_trees.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <exception>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "data/weighting_state.h"
#include "engine/collapse.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/errors.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"
#include "engine/child_arrays.h"
#include "search/duplicate_trees.h"
#include "search/swapping.h"
#include "trees/bremer_support.h"
#include "weights/implied_weights.h"

namespace {

std::vector<int> reference_buffer;
std::vector<int> scratch_vector;
std::vector<int> path_work;

int* reference_memory() {
  size_t n = static_cast<size_t>(packed_nodes) + 2;
  if (reference_buffer.size() < n) reference_buffer.resize(n);
  return reference_buffer.data();
}

// What a hook changes for itself and gives back however it ends: implied
// weighting off, the negative constraint groups not tested, the hook flag.
struct HookScope {
  unsigned char kimp = kimp_on;
  int neg_words = neg_constraint_words;
  int running = keep_hook_running;
  HookScope() {
    kimp_on = 0;
    neg_constraint_words = 0;
    keep_hook_running = 1;
  }
  ~HookScope() {
    kimp_on = kimp;
    neg_constraint_words = neg_words;
    keep_hook_running = running;
    held_record_index = -1;
    collapsed_reference = nullptr;
  }
  HookScope(const HookScope&) = delete;
  HookScope& operator=(const HookScope&) = delete;
};

bool collapsing() { return search_collapse_rule >= 1; }

int keep_mark(int node) { return node <= packed_ntax || swap_tree_keep_marks[node] != 0; }

// The child of the clade's root that is not on the path up from node.
int child_off_path(int node, int clade) {
  int x = node;
  for (int steps = 0; work_tree[x] != clade && steps < packed_nodes; ++steps) x = work_tree[x];
  return first_child[clade] == x ? second_child[clade] : first_child[clade];
}

// The clade's rerooting for the held moves of a TBR clip, undone when the
// hook ends (also on an error, so that the swapper's tree is whole again).
struct CladeRerooting {
  int clade = -1;
  int node = -1;
  int off_path = -1;
  int exceptions = std::uncaught_exceptions();
  void apply(int at, int root) {
    int x = at, steps = 0;
    while (x != root && x != packed_ntax && x >= 0 && x < packed_nodes && steps++ < packed_nodes) x = work_tree[x];
    if (x != root) return;  // not a node of the clade
    clade = root;
    node = at;
    off_path = child_off_path(at, root);
    reroot_clipped_clade(at, root);
    if (collapsing()) {
      // The nodes on the path now stand for other groups: their down-pass
      // sets, then the final and branch sets of the whole clade, afresh.
      refresh_path_sets(off_path, root);
      refresh_clade_sets(root);
    }
  }
  void undo() {
    if (clade < 0) return;
    reroot_clipped_clade(off_path, clade);
    if (collapsing()) {
      // The swapper goes on pricing the clade from its own rooting.
      refresh_path_sets(node, clade);
      refresh_clade_sets(clade);
    }
    clade = -1;
  }
  ~CladeRerooting() {
    if (std::uncaught_exceptions() > exceptions) undo();
  }
};

// Pushes slot i in front of the chain of its hash.
void link_slot(int i) {
  TreeSlotRecord& r = tree_slot_records[i];
  TreeSlotRecord& head = tree_hash_table[r.hash];
  r.next = head.next;
  r.previous = &head;
  if (head.next) head.next->previous = &r;
  head.next = &r;
}

void unlink_slot(int i) {
  TreeSlotRecord& r = tree_slot_records[i];
  if (r.previous) r.previous->next = r.next;
  if (r.next) r.next->previous = r.previous;
  r.next = r.previous = nullptr;
}

// Joins the clade at the target, with the sets on the path brought up to
// date when a collapse rule reads them.
void join_for_keeping(int clade, int target) {
  join_subtree(clade, target);
  if (collapsing()) update_path_sets(target, -1);
}

void clip_after_keeping(int clade, int target) {
  clip_subtree(clade);
  ++accepted_moves;
  if (collapsing()) update_path_sets(target, clade > packed_ntax ? clade : 0);
}

// Copies the working tree into tree, marks and renumbers it; returns the hash.
int canonical_copy(int* tree, int record_index) {
  copy_tree_vector(work_tree, tree);
  held_record_index = record_index;
  search_collapse_test(tree, node_keep_marks);
  held_record_index = -1;
  int hash = canonical_renumber(tree, node_keep_marks);
  if (collapsing() && ntrees > 1000) {
    int* reference = reference_memory();
    build_collapsed_reference(tree, reference);
    collapsed_reference = reference;
  }
  return hash;
}

}  // namespace

void note_swap_tree_collapse(const int* stored) {
  static std::vector<int> marks;
  marks.assign(static_cast<size_t>(packed_nodes) + 1, 1);
  for (int n = packed_ntax + 1; n < packed_nodes; ++n) marks[static_cast<size_t>(n)] = (stored[n] & collapse_mark) ? 0 : 1;
  swap_tree_keep_marks = marks.data();
}

void reset_keep_tree_hook() { keep_tree_hook = keep_trees_default; }

double score_tie() {
  if (kimp_on || landmark_chars_used) return fit_noise;
  return cont_informative_count ? continuous_tie : 0.0;
}

int keep_trees_default(HeldTreeRecord* end, HeldTreeRecord* best, int clade, int reroot, int origin) {
  // Before the scope turns implied weighting off.
  const double tie = score_tie();
  HookScope scope;
  const int T = packed_ntax;
  const bool clade_internal = clade > T;
  const bool reroot_wanted = tbr_reroot_pending && clade_internal && reroot >= 0 && work_tree[reroot] != clade;
  bool quick = collapsing() && quick_collapse && swap_tree_keep_marks && node_depth;
  if (quick && reroot_wanted) {
    int x = work_tree[reroot];
    while (x != clade && !keep_mark(x)) x = work_tree[x];
    if (x != clade) quick = false;
  }
  if (best && !landmark_chars_used) {
    if (best != held_trees) {
      std::swap(best->score, held_trees[0].score);
      std::swap(best->target, held_trees[0].target);
      best = held_trees;
    }
    quick = false;
  }
  CladeRerooting rerooting;
  int result = 0;
  for (HeldTreeRecord* r = held_trees; r < end; ++r) {
    if (ntrees >= maxtrees) break;
    if (r->target < 0) continue;
    // A move as good as the best one (its score summed in another order)
    // is kept with it.
    if (best && best->score + subopt + tie < r->score) continue;
    const bool is_best = r == best;
    if (!is_best) {
      // Back where it was, the clade gives the tree swapped, unless it
      // comes back in another rooting.
      if (!reroot_wanted && work_tree[r->target] == work_tree[origin]) continue;
      if (quick) {
        int a = work_tree[origin], b = work_tree[r->target];
        if (b == origin) {
          if (!keep_mark(origin)) continue;
        } else {
          while (node_depth[a] > node_depth[b] && !keep_mark(a)) a = work_tree[a];
          while (node_depth[b] > node_depth[a] && !keep_mark(b)) b = work_tree[b];
          if (a == b) continue;
        }
      }
    }
    if (rsubopt > 0 && fit_difference_fn) {
      if (batch_fit_difference(r->target) > rsubopt) continue;
    }
    if (reroot_wanted && rerooting.clade < 0) rerooting.apply(reroot, clade);
    join_for_keeping(clade, r->target);
    int* slot = tree_buffer[ntrees];
    const int hash = canonical_copy(slot, static_cast<int>(r - held_trees));
    bool duplicate = false;
    if (!keep_every_tree) {
      for (TreeSlotRecord* s = tree_hash_table[hash].next; s && !duplicate; s = s->next) {
        if (s->checksum != tree_checksum) continue;
        // The same tree priced in another order may be a last bit cheaper.
        const bool score_ok = r->score + tie >= s->score;
        if (score_ok && same_tree_collapsed(slot, s->tree)) duplicate = true;
      }
    }
    collapsed_reference = nullptr;
    if (!duplicate) {
      TreeSlotRecord& rec = tree_slot_records[ntrees];
      rec.score = r->score;
      rec.hash = static_cast<uint32_t>(hash);
      rec.checksum = tree_checksum;
      link_slot(ntrees);
      ++ntrees;
    }
    clip_after_keeping(clade, r->target);
    if (duplicate && is_best && subopt == 0) result = 1;
    if (ntrees >= maxtrees) {
      set_swap_margin(0, 0, r->score);
      break;
    }
  }
  rerooting.undo();
  return result;
}

int keep_swapped_tree(HeldTreeRecord* record, int clade, int reroot) {
  const double tie = score_tie();
  HookScope scope;
  const bool reroot_wanted =
      tbr_reroot_pending && clade > packed_ntax && reroot >= 0 && work_tree[reroot] != clade;
  CladeRerooting rerooting;
  if (reroot_wanted) rerooting.apply(reroot, clade);
  join_for_keeping(clade, record->target);
  size_t n = static_cast<size_t>(packed_nodes) + 1;
  if (scratch_vector.size() < n) scratch_vector.resize(n);
  int* copy = scratch_vector.data();
  const int hash = canonical_copy(copy, static_cast<int>(record - held_trees));
  bool duplicate = false;
  if (!keep_every_tree) {
    for (TreeSlotRecord* s = tree_hash_table[hash].next; s && !duplicate; s = s->next) {
      if (s->checksum != tree_checksum) continue;
      const bool score_ok = cont_informative_count > 0 ? record->score + tie >= s->score
                                                       : std::fabs(record->score - s->score) <= tie;
      if (score_ok && same_tree_collapsed(copy, s->tree)) duplicate = true;
    }
  }
  collapsed_reference = nullptr;
  if (!duplicate) {
    // The tree being swapped is replaced; without one (or when the bound
    // has just dropped it) the tree goes into a new slot.
    int slot = swapped_slot;
    if (slot < 0 || slot >= ntrees) {
      if (ntrees >= maxtrees) slot = -1;
      else {
        slot = ntrees++;
        swapped_slot = slot;
      }
    } else {
      unlink_slot(slot);
    }
    if (slot >= 0) {
      copy_tree_vector(copy, tree_buffer[slot]);
      TreeSlotRecord& rec = tree_slot_records[slot];
      rec.score = record->score;
      rec.hash = static_cast<uint32_t>(hash);
      rec.checksum = tree_checksum;
      link_slot(slot);
    }
  }
  clip_after_keeping(clade, record->target);
  rerooting.undo();
  return duplicate ? 1 : 0;
}

void update_keep_bound(double best, int first) {
  if (first < 0) first = 0;
  if (best + subopt < keep_bound) keep_bound = best + subopt;
  if (subopt != 0) {
    // A tree just at the margin whose fit sums its fractions in another
    // order stays.
    const double tie = score_tie();
    int kept = first;
    int new_swapped = swapped_slot, new_next = next_swap_tree;
    for (int i = first; i < ntrees; ++i) {
      TreeSlotRecord& r = tree_slot_records[i];
      if (i != swapped_slot && r.score > keep_bound + tie) {
        if (i < next_swap_tree) --new_next;
        continue;
      }
      if (kept != i) move_tree_slot(i, kept);
      if (i == swapped_slot) new_swapped = kept;
      ++kept;
    }
    drop_stored_trees_from(kept);
    swapped_slot = new_swapped;
    next_swap_tree = std::max(first, new_next);
  } else {
    drop_stored_trees_from(first);
    next_swap_tree = first;
  }
  rebuild_tree_hash();
}

double rescore_held_trees(HeldTreeRecord* end, HeldTreeRecord** best_record, int clade, int* best_target,
                          double current_best) {
  struct IndexBack {
    ~IndexBack() { held_record_index = -1; }
  } back;
  double best = subopt == 0 ? current_best : no_score;
  for (HeldTreeRecord* r = held_trees; r < end; ++r) {
    if (r->target < 0) continue;
    held_record_index = static_cast<int>(r - held_trees);
    r->score = xkimp_on ? extended_join_fit(clade, r->target) : iw_join_fit(clade, r->target);
    if (subopt != 0) {
      if (r->score + subopt < keep_bound) keep_bound = r->score + subopt;
    }
    if (r->score < best) {
      best = r->score;
      if (best_record) *best_record = r;
      if (best_target) *best_target = r->target;
    }
  }
  // Fits are sums of fractions: a record that differs from the bound only
  // in the last bits of its sum is a tree of the same fit, not a worse one.
  const double bound = (subopt == 0 ? best : keep_bound) + fit_noise;
  for (HeldTreeRecord* r = held_trees; r < end; ++r)
    if (r->target >= 0 && r->score > bound) r->target = -1;
  return best;
}

void set_swap_margin(int mulpars, int buffer_full, double best) {
  const bool collecting = swap_collapse_mode != 0 || (mulpars && !buffer_full);
  if (collecting) {
    if (subopt != 0) {
      if (best + subopt < keep_bound) keep_bound = best + subopt;
      swap_margin = std::max(keep_bound - best, 0.0);
      if (kimp_on || landmark_chars_used) swap_margin += 0.001;
    } else if (kimp_on) {
      swap_margin = 0.001;
    } else if (landmark_chars_used) {
      swap_margin = 1.0;
    } else {
      swap_margin = 0.0;
    }
    return;
  }
  if (kimp_on) swap_margin = 0.001;
  else if (landmark_chars_used) swap_margin = 1.0;
  else if (cont_informative_count > 0) swap_margin = 0.0;
  else swap_margin = -1.0;
}

// ---- Swap-collapsing ------------------------------------------------------------

namespace {

// While swap-collapsing runs the exclusion flags are its own copy in the
// search numbering.
bool excluded_terminal(int t) { return collapse_excluded_taxa && collapse_excluded_taxa[t] > 0; }

// Calls f on every node from node up to (not including) top.
template <class F>
void visit_path(int node, int top, F&& f) {
  for (int x = node; x != top && x != packed_ntax; x = work_tree[x]) f(x);
}

int depth_of(int node) {
  int d = 0;
  for (int x = node; x != packed_ntax; x = work_tree[x]) ++d;
  return d;
}

// With taxa excluded a group is judged as the tree will be once they are
// pruned: a move breaks a group when no group of the moved tree holds the
// same included taxa (either side of its branch). The groups of each moved
// tree follow from the taxa below every node of the tree being swapped.
class PrunedGroups {
 public:
  using Set = std::vector<uint64_t>;

  // The taxa below every node of the whole working tree, and the included
  // taxa.
  void take_tree() {
    words_ = (static_cast<size_t>(packed_ntax) + 63) / 64;
    below_.assign(static_cast<size_t>(packed_nodes) * words_, 0);
    included_.assign(words_, 0);
    first_included_ = -1;
    for (int t = 0; t < packed_ntax; ++t) {
      const uint64_t bit = uint64_t{1} << (t % 64);
      if (!excluded_terminal(t)) {
        included_[static_cast<size_t>(t) / 64] |= bit;
        if (first_included_ < 0) first_included_ = t;
      }
      for (int a = t;; a = work_tree[a]) {
        below_[static_cast<size_t>(a) * words_ + static_cast<size_t>(t) / 64] |= bit;
        if (a == packed_ntax) break;
      }
    }
  }

  // Calls f on every node whose group joining the clade (rooted on the
  // branch above reroot when rerooted) below target breaks; with
  // only_marked, only on the nodes still marked in swap_collapse_marks.
  template <class F>
  void for_broken(int clade, int reroot, bool rerooted, int target, bool only_marked, F&& f) {
    moved_.clear();
    const uint64_t* clade_taxa = below(clade);
    const int stem = work_tree[clade];
    // The nodes above the target gain the clade; the stem disappears.
    ancestor_.assign(static_cast<size_t>(packed_nodes), 0);
    for (int a = work_tree[target];; a = work_tree[a]) {
      if (a != stem) ancestor_[static_cast<size_t>(a)] = 1;
      if (a == packed_ntax) break;
    }
    // On the path of a rerooting a node holds the rest of the clade.
    toward_.assign(static_cast<size_t>(packed_nodes), -1);
    if (rerooted)
      for (int c = reroot, x = work_tree[reroot]; x != clade; c = x, x = work_tree[x]) toward_[static_cast<size_t>(x)] = c;
    Set g(words_);
    for (int y = packed_ntax + 1; y < packed_nodes; ++y) {
      if (y == stem || y == clade) continue;
      const uint64_t* taxa = below(y);
      const int c = toward_[static_cast<size_t>(y)];
      if (inside(taxa, clade_taxa))
        for (size_t w = 0; w < words_; ++w) g[w] = c >= 0 ? clade_taxa[w] & ~below(c)[w] : taxa[w];
      else if (ancestor_[static_cast<size_t>(y)])
        for (size_t w = 0; w < words_; ++w) g[w] = taxa[w] | clade_taxa[w];
      else
        for (size_t w = 0; w < words_; ++w) g[w] = taxa[w] & ~clade_taxa[w];
      add(g.data());
    }
    add(clade_taxa);
    // The new node joining the clade and the target.
    const uint64_t* target_taxa = below(target);
    for (size_t w = 0; w < words_; ++w) g[w] = target_taxa[w] | clade_taxa[w];
    add(g.data());
    std::sort(moved_.begin(), moved_.end());
    for (int n = packed_ntax + 1; n < packed_nodes; ++n) {
      if (only_marked && !swap_collapse_marks[n]) continue;
      const Set key = pruned(below(n));
      int size = 0;
      for (uint64_t w : key) size += std::popcount(w);
      if (size >= 2 && !std::binary_search(moved_.begin(), moved_.end(), key)) f(n);
    }
  }

 private:
  const uint64_t* below(int node) const { return below_.data() + static_cast<size_t>(node) * words_; }
  bool inside(const uint64_t* a, const uint64_t* b) const {
    for (size_t w = 0; w < words_; ++w)
      if (a[w] & ~b[w]) return false;
    return true;
  }
  // The included taxa of a group, as the side of its branch without the
  // first included taxon.
  Set pruned(const uint64_t* g) const {
    Set p(words_);
    for (size_t w = 0; w < words_; ++w) p[w] = g[w] & included_[w];
    if (first_included_ >= 0 && (p[static_cast<size_t>(first_included_) / 64] >> (first_included_ % 64) & 1))
      for (size_t w = 0; w < words_; ++w) p[w] = included_[w] & ~p[w];
    return p;
  }
  void add(const uint64_t* g) { moved_.push_back(pruned(g)); }

  size_t words_ = 0;
  int first_included_ = -1;
  std::vector<uint64_t> below_;
  Set included_;
  std::vector<Set> moved_;
  std::vector<char> ancestor_;
  std::vector<int> toward_;
};

PrunedGroups pruned_groups;

}  // namespace

void mark_swap_nodes() {
  static std::vector<int> marks;
  marks.assign(static_cast<size_t>(packed_nodes) + 1, 0);
  for (int t = 0; t < packed_ntax; ++t) marks[static_cast<size_t>(t)] = excluded_terminal(t) ? 2 : 0;
  // Children before parents: the internal nodes bottom-up in the node list.
  static std::vector<int> order;
  order.assign(static_cast<size_t>(packed_nodes), 0);
  int count = list_internal_nodes(work_tree, order.data());
  for (int i = count; i-- > 0;) {
    int n = order[static_cast<size_t>(i)];
    int m = 0;
    if (marks[static_cast<size_t>(first_child[n])] == 2) ++m;
    if (marks[static_cast<size_t>(second_child[n])] == 2) ++m;
    marks[static_cast<size_t>(n)] = m;
  }
  swap_exclusion_marks = marks.data();
}

namespace {

// The frame both swap-collapsing hooks share. For every held record that is
// not rejected, accept(record) decides whether the move counts (false
// skips it); then broken(node) is called for every node whose group the
// move breaks (with excluded taxa, judged on the pruned trees). The clade is
// joined back at its origin while the moves are judged and clipped again
// afterwards. only_marked skips the nodes already cleared.
template <class Accept, class Broken>
void for_broken_groups(HeldTreeRecord* end, int clade, int reroot, int origin, bool only_marked, Accept&& accept,
                       Broken&& broken) {
  join_subtree(clade, origin);
  struct Reclip {
    int clade;
    ~Reclip() { clip_subtree(clade); }
  } reclip{clade};
  const bool rerooted = tbr_reroot_pending && clade > packed_ntax && reroot >= 0 && work_tree[reroot] != clade;
  const bool pruning = collapse_excluded_taxa && swap_exclusion_marks;
  if (pruning) pruned_groups.take_tree();
  for (HeldTreeRecord* r = held_trees; r < end; ++r) {
    if (r->target < 0) continue;
    if (pruning && r->target == origin && !rerooted) continue;
    if (!accept(*r)) continue;
    if (pruning) {
      if (r->target != origin) ++accepted_moves;
      pruned_groups.for_broken(clade, reroot, rerooted, r->target, only_marked, broken);
      continue;
    }
    // A rerooting breaks the groups on the path inside the clade.
    if (rerooted) visit_path(work_tree[reroot], clade, broken);
    if (r->target == origin) continue;
    ++accepted_moves;
    // The two paths from the target and from the clade's attachment up to
    // their lowest common ancestor.
    int a = r->target, b = work_tree[clade];
    int da = depth_of(a), db = depth_of(b);
    while (da > db) {
      a = work_tree[a];
      --da;
    }
    while (db > da) {
      b = work_tree[b];
      --db;
    }
    while (a != b) {
      a = work_tree[a];
      b = work_tree[b];
    }
    // The target's own group stays (the clade joins above it); its
    // ancestors below the common one gain the clade, and the nodes from the
    // clade's attachment up lose it.
    if (r->target != a) visit_path(work_tree[r->target], a, broken);
    visit_path(work_tree[clade], a, broken);
  }
}

// The relative fit difference of a held move, when a relative limit is in
// force (0 otherwise).
double move_fit_difference(const HeldTreeRecord& r) {
  return rsubopt > 0 && fit_difference_fn ? batch_fit_difference(r.target) : 0.0;
}

}  // namespace

int keep_for_swap_collapse(HeldTreeRecord* end, HeldTreeRecord* best, int clade, int reroot, int origin) {
  (void)best;
  HookScope scope;
  // Under a relative limit (not with auto-weighted optimisation) a move
  // counts only within it.
  auto accept = [](const HeldTreeRecord& r) { return aw_on || !(rsubopt > 0) || move_fit_difference(r) <= rsubopt; };
  auto clear = [](int n) {
    if (swap_collapse_marks) swap_collapse_marks[n] = 0;
  };
  for_broken_groups(end, clade, reroot, origin, swap_collapse_marks != nullptr, accept, clear);
  return 0;
}

int keep_for_bremer(HeldTreeRecord* end, HeldTreeRecord* best, int clade, int reroot, int origin) {
  (void)best;
  HookScope scope;
  double d = 0.0, r = 0.0;
  auto accept = [&](const HeldTreeRecord& record) {
    r = move_fit_difference(record);
    if (rsubopt > 0 && r > rsubopt) return false;
    d = record.score - bremer_reference_score;
    // With asymmetric costs the relative value must not contradict the
    // score difference (a safeguard: the values of rerooted moves count
    // each rooting's change of length).
    if (asymmetric_sankoff) {
      if (d == 0.0) r = 0.0;
      else if (d > 0.0 && r < 0.0) r = 0.001;
      else if (d < 0.0 && r > 0.0) r = 0.0;
    }
    return true;
  };
  auto record = [&](int n) {
    double& absolute = bremer_abs_costs[n];
    double& relative = bremer_rel_costs[n];
    if (d < absolute) {
      absolute = d;
      // Combined supports count only the moves of the final smallest cost.
      if (bremer_mode != 0) relative = bremer_unset;
    }
    if (bremer_mode != 1 && d <= absolute && r < relative) relative = r;
    if (swap_collapse_marks) swap_collapse_marks[n] = 0;
  };
  for_broken_groups(end, clade, reroot, origin, false, accept, record);
  return 0;
}

// ---- Clades of TBR --------------------------------------------------------------

void reroot_clipped_clade(int node, int clade) {
  if (clade <= packed_ntax || node == clade || work_tree[node] == clade) return;
  // The path from node up to the clade's root: p[0] = node, ..., p[k] a
  // child of the clade's root. A node outside the clade changes nothing.
  path_work.clear();
  for (int x = node; x != clade; x = work_tree[x]) {
    if (x == packed_ntax || x < 0 || x >= packed_nodes || static_cast<int>(path_work.size()) >= packed_nodes) return;
    path_work.push_back(x);
  }
  const size_t k = path_work.size() - 1;
  const int v = child_off_path(node, clade);
  std::vector<int> off(path_work.size(), -1);
  // For p[i] (i >= 1) its child off the path is the sister of p[i - 1].
  for (size_t i = 1; i <= k; ++i) off[i] = next_sister[path_work[i - 1]];
  // New links: the root sits between node and p[1]; p[i] hangs from p[i-1]
  // with its off-path child and p[i+1] (v for the last) as children.
  const int q = path_work[0];
  const int p1 = path_work[1];
  work_tree[q] = clade;
  work_tree[p1] = clade;
  first_child[clade] = q;
  second_child[clade] = p1;
  next_sister[q] = p1;
  next_sister[p1] = q;
  for (size_t i = 1; i <= k; ++i) {
    int p = path_work[i];
    int up = i < k ? path_work[i + 1] : v;
    if (i >= 2) work_tree[p] = path_work[i - 1];
    work_tree[up] = p;
    first_child[p] = off[i];
    second_child[p] = up;
    next_sister[off[i]] = up;
    next_sister[up] = off[i];
  }
}

void refresh_path_sets(int node, int ancestor) {
  DownpassRoutine down = select_downpass_routine();
  int start = node > packed_ntax ? first_child[node] : node;
  for (int x = work_tree[start];; x = work_tree[x]) {
    std::fill(node_sets[x].down, node_sets[x].down + set_words, 0u);
    down(x);
    if (wide_char_count) downpass_node_wide_plain(x);
    if (x == ancestor || x == packed_ntax) break;
  }
}

void try_fuse_rerootings(int node, int* tree) {
  if (asymmetric_sankoff) err_abort("Sorry, cannot try different rerootings for fuses with Sankoff asymmetric costs");
  if (search_constraints_on) err_abort("Sorry, cannot try different rerootings for fuses with constraints");
  if (!node) return;
  work_tree = tree;
  build_child_arrays(tree);
  const int kept_ntax = ntax;
  ntax = packed_ntax;
  struct Back {
    int v;
    ~Back() { ntax = v; }
  } back{kept_ntax};
  reroot_tree(tree, node, packed_ntax);
  build_child_arrays(tree);
}

void cmd_qcollapse() { switch_setting(quick_collapse, "Quick collapse"); }
