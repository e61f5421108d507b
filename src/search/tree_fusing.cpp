/*
 * Improves dichotomous trees by giving one tree the arrangement that another has inside a group of
 * terminals both share. cmd_tfuse reads the command and either hands one named group to user_fuse
 * or lets run_tfuse build a list of buffer slots, selected trees first and free slots after.
 * fuse_trees then works a copy of a starting tree against the others as donors; exchange_groups
 * finds the shared groups, prices each candidate and grafts the accepted ones. The passes share
 * the static `groups`, which find_shared_groups must refill for a pair before its consensus is
 * read. Afterwards run_tfuse brings the tree count, groups, scores and hash into line with the
 * list.
 */
#include "search/tree_fusing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "data/dataset.h"
#include "data/resampling_marks.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/fuse_exchange.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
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
#include "data/tree_reader.h"
#include "search/addition_sequences.h"
#include "engine/child_arrays.h"
#include "search/duplicate_trees.h"
#include "search/keep_trees.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/swapping.h"
#include "search/tree_hybridization.h"
#include "search/working_tree.h"

namespace {

inline size_t at(int i) { return static_cast<size_t>(i); }

// Scores within this are equal (sums of fits differ in their last bits).
constexpr double score_tolerance = 1e-9;

// The shared groups of two trees and the strict consensus they form, seen
// from the receiving tree W: a node of W is "shared" when D has a node with
// the same terminals. The consensus parent of a shared node is its nearest
// shared ancestor in W, and its consensus children are the terminals and
// shared nodes that have it as nearest shared ancestor.
struct SharedGroups {
  // Two nodes count as the same group when both hash and terminal count agree; the terminal sets
  // themselves are not compared.
  std::vector<uint64_t> key_w, key_d;      // per node, a hash of its terminals
  std::vector<int> count_w, count_d;       // terminals below each node
  // A terminal matches itself, so only internal nodes can hold -1.
  std::vector<int> match;                  // per node of W: D's node with its terminals, or -1
  // parent_k is -1 for the root and for nodes of W that are not shared. children_k counts
  // terminals as well as shared groups, and close_ancestors later zeroes it as a "do not examine"
  // mark, so it is a true count only until the first group is accepted.
  std::vector<int> parent_k, children_k;   // consensus parent and number of children
  std::vector<int> order;                  // consensus nodes breadth first from the root
  std::vector<int> member;                 // per consensus node: one terminal below it
  // The one_ and two_ lists hold a node's two children, -1 where there is none; walk is scratch
  // that describe_tree fills and find_shared_groups then refills for W.
  std::vector<int> one_w, two_w, one_d, two_d, walk;
  std::vector<int> table;                  // open-addressing table of D's internal nodes
  std::vector<int> nearest, first_child_k, next_k, last_k;
  // Work of the exchange pass.
  std::vector<int> donor_counts, receiver_counts, before;
};
// One instance serves every pair so that its vectors keep their storage. Its contents belong to
// the last pair described: a second find_shared_groups overwrites what a caller was still reading.
SharedGroups groups;

// The key depends on the taxon number alone, so the same taxon gets the same key in both trees and
// group hashes can be compared across them.
uint64_t taxon_key(int t) {
  uint64_t z = static_cast<uint64_t>(t) * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Child lists, and per node the hash of its terminals and their number,
// from the terminals up (walk: root first, each node before its children).
void describe_tree(const int* tree, std::vector<int>& one, std::vector<int>& two, std::vector<uint64_t>& key,
                   std::vector<int>& count) {
  const int N = packed_nodes, T = packed_ntax, root = T;
  one.assign(at(N), -1);
  two.assign(at(N), -1);
  key.assign(at(N), 0);
  count.assign(at(N), 0);
  for (int i = 0; i < N; ++i) {
    // The root's entry is the node count, not a parent, so it must not be read as a link.
    if (i == root) continue;
    const int p = tree[i] & entry_mask;
    // Children are met in rising node number, so `one` gets the lower-numbered child and `two` the
    // higher.
    if (one[at(p)] < 0) one[at(p)] = i;
    else two[at(p)] = i;
  }
  std::vector<int>& walk = groups.walk;
  walk.assign(1, root);
  for (size_t k = 0; k < walk.size(); ++k) {
    const int q = walk[k];
    for (int c : {one[at(q)], two[at(q)]})
      if (c > root) walk.push_back(c);
  }
  for (int t = 0; t < T; ++t) {
    key[at(t)] = taxon_key(t);
    count[at(t)] = 1;
  }
  // Backwards over walk, every child is finished before its parent adds it in. XOR makes the hash
  // independent of how the group is resolved: ((2,5),7) and (2,(5,7)) both give key2 ^ key5 ^ key7
  // with count 3.
  for (size_t k = walk.size(); k-- > 0;) {
    const int q = walk[k];
    for (int c : {one[at(q)], two[at(q)]}) {
      if (c < 0) continue;
      key[at(q)] ^= key[at(c)];
      count[at(q)] += count[at(c)];
    }
  }
}

// The shared groups of W and D and the consensus they form.
void find_shared_groups(const int* W, const int* D) {
  SharedGroups& g = groups;
  const int N = packed_nodes, T = packed_ntax, root = T;
  // D goes first because both calls use the same walk.
  describe_tree(D, g.one_d, g.two_d, g.key_d, g.count_d);
  describe_tree(W, g.one_w, g.two_w, g.key_w, g.count_w);
  // A power of two, so that `& mask` can wrap the index, and at least twice the node count, so
  // that free slots remain and every probe ends. With 39 nodes the size goes 16, 32, 64, 128.
  size_t size = 16;
  while (size < 2 * at(N)) size <<= 1;
  g.table.assign(size, -1);
  const size_t mask = size - 1;
  for (int v = T; v < N; ++v) {
    size_t h = static_cast<size_t>(g.key_d[at(v)]) & mask;
    while (g.table[h] >= 0) h = (h + 1) & mask;
    g.table[h] = v;
  }
  g.match.assign(at(N), -1);
  for (int v = T; v < N; ++v) {
    // Probing starts and steps as in the insertion above, so reaching a free slot proves that D
    // has no node with this key.
    for (size_t h = static_cast<size_t>(g.key_w[at(v)]) & mask; g.table[h] >= 0; h = (h + 1) & mask) {
      const int d = g.table[h];
      if (g.key_d[at(d)] == g.key_w[at(v)] && g.count_d[at(d)] == g.count_w[at(v)]) {
        g.match[at(v)] = d;
        break;
      }
    }
  }
  for (int t = 0; t < T; ++t) g.match[at(t)] = t;
  // Nearest shared ancestors, top down over W.
  g.parent_k.assign(at(N), -1);
  g.children_k.assign(at(N), 0);
  std::vector<int>& walk = g.walk;
  walk.assign(1, root);
  std::vector<int>& nearest = g.nearest;
  nearest.assign(at(N), -1);
  for (size_t k = 0; k < walk.size(); ++k) {
    const int q = walk[k];
    // An unshared node passes its own nearest shared ancestor down, which skips it in the
    // consensus. The root stands for itself whatever its match, so `above` is a real node at every
    // step.
    const int above = (q == root || g.match[at(q)] >= 0) ? q : nearest[at(q)];
    for (int c : {g.one_w[at(q)], g.two_w[at(q)]}) {
      if (c < 0) continue;
      nearest[at(c)] = above;
      if (c < T || g.match[at(c)] >= 0) {
        g.parent_k[at(c)] = above;
        ++g.children_k[at(above)];
      }
      if (c > root) walk.push_back(c);
    }
  }
  // The consensus breadth first, with one member terminal per group.
  std::vector<int>&first_child_k = g.first_child_k, &next_k = g.next_k, &last_k = g.last_k;
  first_child_k.assign(at(N), -1);
  next_k.assign(at(N), -1);
  last_k.assign(at(N), -1);
  // Sibling lists are chained in walk order through last_k. Since walk has no terminals, neither
  // will g.order, although children_k did count them.
  for (int q : walk) {
    if (q == root || g.match[at(q)] < 0) continue;
    const int p = g.parent_k[at(q)];
    if (last_k[at(p)] < 0) first_child_k[at(p)] = q;
    else next_k[at(last_k[at(p)])] = q;
    last_k[at(p)] = q;
  }
  g.order.assign(1, root);
  for (size_t k = 0; k < g.order.size(); ++k)
    for (int c = first_child_k[at(g.order[k])]; c >= 0; c = next_k[at(c)]) g.order.push_back(c);
  g.member.assign(at(N), -1);
  for (int q : g.order) {
    // Any path down W reaches a terminal of the group; the first child is followed.
    int x = q;
    while (x >= T) x = g.one_w[at(x)];
    g.member[at(q)] = x;
  }
}

// Whether a consensus group is examined: enough children, not a child of
// the root.
bool group_examined(int q) {
  const FuseSettings& fs = fuse_settings;
  // With both trees dichotomous, a group with three or more consensus children is resolved
  // differently in the two, while one with two children splits alike in both. A minfork of 3
  // therefore skips groups with nothing to exchange at their base. The root has parent -1 and is
  // not refused here; callers leave it out by stopping before order[0].
  return groups.children_k[at(q)] >= fs.minfork && groups.parent_k[at(q)] != packed_ntax;
}

// Zeroes the children of every consensus ancestor of q, so that no group
// holding q is examined afterwards.
void close_ancestors(int q) {
  for (int p = groups.parent_k[at(q)]; p >= 0; p = groups.parent_k[at(p)]) {
    // Zero is below the least minfork the options accept, so group_examined refuses the ancestor
    // from now on.
    groups.children_k[at(p)] = 0;
    if (p == packed_ntax) break;
  }
}

void count_rearrangements(int n) { rearrangement_counter += static_cast<uint64_t>(n); }

// Every node kept (no collapsing) for the canonical numbering of fusing.
std::vector<int> all_kept;
const int* keep_every_node() {
  // The array only grows, with one entry more than there are nodes. A later call with a larger
  // packed_nodes may move it, so the pointer is for immediate use.
  if (all_kept.size() < at(packed_nodes) + 1) all_kept.assign(at(packed_nodes) + 1, 1);
  return all_kept.data();
}

// Gives a list tree its canonical numbering (no node collapsed); with slot
// records, stores its hash and checksum in the slot of list position n.
void number_canonically(int* tree, int n) {
  const int hash = canonical_renumber(tree, keep_every_node());
  // A negative fuse_slot_base means that list positions have no matching slot records; run_tfuse
  // works that way and rebuilds scores and hash at its end.
  if (fuse_slot_base >= 0) {
    TreeSlotRecord& r = tree_slot_records[fuse_slot_base + n];
    r.hash = static_cast<uint32_t>(hash);
    r.checksum = tree_checksum;
  }
}

int tree_slot_of(const int* tree) {
  // Compares addresses, not contents, and looks through the free slots too, since trees added
  // during a run lie beyond ntrees. A copy held outside the buffer gives -1.
  for (int i = 0; i < maxtrees; ++i)
    if (tree_buffer[i] == tree) return i;
  return -1;
}

}  // namespace

// While such an object lives, the packed counts are those of the full matrix, so that routines
// written for the search numbering can work on buffer trees. The destructor puts the earlier
// counts back.
FullNumberingCounts::FullNumberingCounts() : taxa(packed_ntax), nodes(packed_nodes) {
  packed_ntax = ntax;
  packed_nodes = node_slots;
}
FullNumberingCounts::~FullNumberingCounts() {
  packed_ntax = taxa;
  packed_nodes = nodes;
}

[[noreturn]] void refuse_unknown_option(const char* set_name, const char* word) {
  err_printf("Unidentified string in %s options: %s", set_name, word);
}

// Returns the number of groups grafted into W; with 0 no graft was made. D supplies the
// arrangements, and both trees must hold the same taxa for the groups to match.
int exchange_groups(int* W, int* D) {
  const FuseSettings& fs = fuse_settings;
  WorkTreeBack back;
  // The pass's work arrays live with the groups (no allocation per pass
  // once they have grown).
  std::vector<int>&donor_counts = groups.donor_counts, &receiver_counts = groups.receiver_counts;
  donor_counts.resize(at(packed_nodes));
  receiver_counts.resize(at(packed_nodes));
  // s0 is the score of W before any exchange, the standard for accepting a group and for the check
  // after several grafts.
  const double s0 = score_fuse_pair(D, W, donor_counts.data(), receiver_counts.data());
  find_shared_groups(W, D);
  double s = s0;
  struct Accepted {
    int donor_node, member;
    double score;
  };
  std::vector<Accepted> accepted;
  int examined = 0;
  // Breadth-first order read backwards takes inner groups before those that contain them, and the
  // loop ends at index 1 so that the root is left out.
  for (size_t k = groups.order.size(); k-- > 1;) {
    const int q = groups.order[k];
    if (!group_examined(q)) continue;
    ++examined;
    const int b = groups.match[at(q)];
    // The score W would have if its group q were arranged as D arranges b; W is not rebuilt to
    // find it.
    const double e = fuse_exchange_score(q, W, b, D);
    const bool better = e < s - score_tolerance;
    const bool equal = !better && std::fabs(e - s) <= score_tolerance;
    if (!better && !(fs.equals && equal)) continue;
    // Lowering s makes each later group beat the best so far, or equal it when equals is on, so
    // the last one accepted is the choice. From 100, prices of 98, 99 and 97 accept 98, refuse 99
    // and accept 97. Without choose, s stays at s0 and all three are accepted.
    if (fs.choose) s = e;
    // A group around q was to be priced with W's old arrangement of q inside it. Closing it,
    // together with the inner-first order, keeps the accepted groups disjoint, so no graft
    // overwrites another.
    close_ancestors(q);
    // The place in W is kept as a terminal and not as node q, because node numbers need not
    // survive the grafts made before this one.
    accepted.push_back({b, groups.member[at(q)], e});
  }
  count_rearrangements(examined);
  if (accepted.empty()) return 0;
  if (fs.choose) {
    graft_subtree(accepted.back().donor_node, D, W, donor_counts.data(), accepted.back().member);
    return 1;
  }
  // Each exchange was priced against W as it was; made together their
  // effects on the shared ancestors need not add up. When the whole set
  // leaves W worse than before, only the best single exchange is made.
  std::vector<int>& before = groups.before;
  before.assign(W, W + packed_nodes);
  for (const Accepted& x : accepted) graft_subtree(x.donor_node, D, W, donor_counts.data(), x.member);
  // A lone exchange needs no such check, since its price already describes the whole result.
  if (accepted.size() > 1 && score_tree(W, 1) > s0 + score_tolerance) {
    // W must be back in its former state before the best exchange is made, as that is the state
    // its price refers to.
    std::copy(before.begin(), before.end(), W);
    const auto best = std::min_element(accepted.begin(), accepted.end(),
                                       [](const Accepted& a, const Accepted& b) { return a.score < b.score; });
    graft_subtree(best->donor_node, D, W, donor_counts.data(), best->member);
    return 1;
  }
  return static_cast<int>(accepted.size());
}

// Returns 1 when none of the n trees before list[n] equals it. It also leaves list[n] in canonical
// numbering, the numbering fuse_trees gives the trees already listed.
int fused_tree_is_new(int** list, int n) {
  number_canonically(list[n], n);
  int* kept_reference = collapsed_reference;
  // The comparisons run without a collapsed reference; the caller's is put back before returning.
  collapsed_reference = nullptr;
  int is_new = 1;
  for (int i = 0; i < n && is_new; ++i)
    if (same_tree_collapsed(list[i], list[n])) is_new = 0;
  collapsed_reference = kept_reference;
  return is_new;
}

void mark_fuse_source(const int* tree) {
  if (!fuse_mark_state || resampling_active || !tree_group_auto || !tree_groups) return;
  const int slot = tree_slot_of(tree);
  if (slot < 0) return;
  // Must choose the same group as name_source_group, which names it after the run; hence the same
  // fall back to 0 for a number out of range.
  int g = tree_group_next;
  if (g < 0 || g >= tree_group_count) g = 0;
  // Flags are packed 32 to a word: group 37 is bit 5 of word 1.
  tree_groups[slot][g / 32] |= 1u << (g % 32);
  if (tree_groups_defined) tree_groups_defined[g / 32] |= 1u << (g % 32);
  // Goes from 1, marking wanted, to 2, something marked, which is how run_tfuse learns that the
  // group needs a name.
  fuse_mark_state = 2;
}

int count_fusable_groups(int* t1, int* t2) {
  find_shared_groups(t1, t2);
  int n = 0;
  for (size_t k = groups.order.size(); k-- > 1;) {
    const int q = groups.order[k];
    if (!group_examined(q)) continue;
    ++n;
    // Each group found is treated as if it were exchanged, so the result is the number of disjoint
    // groups open to exchange, nested ones counting once. This uses up children_k for the pair.
    close_ancestors(q);
  }
  return n;
}

double fusability_score(int** list, int n) {
  // With a single tree the draw of a different y below would never end.
  if (n < 2) return 0.0;
  // Sets the number of samples for small lists: 2 trees give 2 samples and 4 give 8, while 6 would
  // give 18 and are held to 15. Pairs are drawn at random and may repeat.
  const int pairs = n * n / 2;
  double sum = 0.0;
  int samples = 0;
  while (samples < 15 && samples < pairs) {
    const int x = random_below(n);
    int y = random_below(n);
    while (y == x) y = random_below(n);
    // Each sample is a percentage of the taxa: 4 exchangeable groups among 50 taxa add 8.
    sum += 100.0 * count_fusable_groups(list[x], list[y]) / packed_ntax;
    ++samples;
  }
  return sum / samples;
}

// The list must have room for *count + rounds trees, because a round builds its tree in the slot
// after the last one and adds at most that one. *count is raised for trees kept; the return value
// is the best score met, including those of the input trees.
double fuse_trees(int* count, int** list, double target, int rounds) {
  const FuseSettings& fs = fuse_settings;
  WorkTreeBack back;
  // False inside a sector, whose scores are not those of the whole tree; best_score and the
  // progress line are then left alone.
  const bool whole = seclevel == 0;
  const int n0 = *count;
  // Start: every tree unmarked, in canonical numbering, scored.
  double best = no_score;
  int start = 0;
  for (int i = 0; i < n0; ++i) {
    // Clears mark bits from the entries, since the copies and comparisons below take the entries
    // as they are.
    for (int v = 0; v < packed_nodes; ++v) list[i][v] &= entry_mask;
    list[i][packed_ntax] = packed_nodes;
    number_canonically(list[i], i);
    const double s = score_tree(list[i], 1);
    // Equal scores leave `start` at the earliest tree.
    if (s < best - score_tolerance) {
      best = s;
      start = i;
    }
  }
  if (whole && n0 > 0 && (best_score < 0 || best < best_score)) best_score = best;
  if (!fuse_keep_seed) seed_random();
  // Taken after the seeding above, so the seed put back is the one this run began with. ntrees
  // must return to its value as well: the rounds set it to the list's length, and run_tfuse then
  // adds the new trees to it.
  struct Restore {
    int seed = random_seed;
    int trees = ntrees;
    int replication = current_replication;
    ~Restore() {
      random_seed = seed;
      ntrees = trees;
      current_replication = replication;
    }
  } restore;
  if (!fs.beststart && n0 > 0) start = random_below(n0);
  std::vector<int> donors(at(n0 + rounds) + 1);
  std::vector<int> before_pass(at(packed_nodes)), after_pass(at(packed_nodes));
  if (rounds > 0 && whole) search_algorithm = algo_fuse;
  fuse_round = 0;
  for (int r = 0; r < rounds && *count > 0; ++r) {
    const int n = *count;
    current_replication = r;
    ntrees = n;
    random_seed = next_random();
    random_permutation(n, donors.data(), 0, -1);
    // W lies just past the list and joins it only when *count is raised; otherwise the next round
    // overwrites it.
    int* W = list[n];
    std::copy(list[start], list[start] + packed_nodes, W);
    double cur = score_tree(W, 1);
    int improvements = 0;
    bool ended = false;
    for (int k = 0; k < n; ++k) {
      const int d = donors[at(k)];
      // `start` is the tree W was copied from, so as a donor it has nothing different to offer at
      // first and is passed over.
      if (d == start) continue;
      int* D = list[d];
      int m = 0;
      // The rerooting tries and the repeated passes may run as long as
      // the user asks: the once-a-second round looks at the time-out and
      // Ctrl-C between passes (scores inside sectors are not the tree's).
      auto stopping = [&]() {
        report_search_progress(whole ? cur : -1.0, 0);
        return stop_state != 0;
      };
      auto rerooted_tries = [&]() {
        int made = 0;
        for (int x = 0; x < fs.xroot && !stopping(); ++x) {
          // One taxon serves both trees, since shared groups can be matched only under the same
          // rooting. Another root changes which groups hang directly from it, and those are the
          // ones group_examined refuses.
          const int t = random_below(packed_ntax);
          try_fuse_rerootings(t, W);
          try_fuse_rerootings(t, D);
          made += exchange_groups(W, D);
          // With t = 0 the trees were tried on the first taxon already and need no way back.
          if (t) {
            // Back on the first taxon; the donor gets its canonical
            // numbering again for the duplicate tests.
            reroot_on_first_taxon(W);
            reroot_on_first_taxon(D);
            number_canonically(D, d);
          }
        }
        return made;
      };
      // A repeated pass counts only when it changed the tree: with equals,
      // a group already resolved as in the donor is exchanged for itself
      // on every pass, and the repetition never ended.
      auto changed_by = [&](auto pass) {
        std::copy(W, W + packed_nodes, before_pass.begin());
        // Grafts can number the same tree differently, so both copies are renumbered before they
        // are compared; W itself keeps its numbering.
        canonical_renumber(before_pass.data(), keep_every_node());
        const int made = pass();
        if (made == 0) return 0;
        std::copy(W, W + packed_nodes, after_pass.begin());
        canonical_renumber(after_pass.data(), keep_every_node());
        return after_pass == before_pass ? 0 : made;
      };
      auto one_pass = [&]() { return exchange_groups(W, D); };
      // Four cases: a single pass, a single set of rerooted tries, plain passes until nothing
      // changes, or a plain pass followed by sets of rerooted tries until nothing changes. In the
      // repeating cases m counts passes rather than groups; below, only m > 0 matters.
      if (!fs.repeat && !fs.xroot) {
        m = exchange_groups(W, D);
      } else if (!fs.repeat) {
        m = rerooted_tries();
      } else if (!fs.xroot) {
        while (changed_by(one_pass) > 0) {
          ++m;
          if (stopping()) break;
        }
      } else {
        m = exchange_groups(W, D);
        while (changed_by(rerooted_tries) > 0) {
          ++m;
          if (stopping()) break;
        }
      }
      if (m > 0) {
        mark_fuse_source(D);
        mark_fuse_source(list[start]);
        ++improvements;
        // Scored afresh, since an exchange reports how many groups it moved and not the resulting
        // score.
        cur = score_tree(W, 1);
        if (cur < best) {
          best = cur;
          if (whole && (best_score < 0 || best < best_score)) best_score = best;
          // A target of 0 or less never ends the run, and run_tfuse passes 0.
          if (target > 0 && cur <= target) ended = true;
        }
      }
      if (whole) report_search_progress(cur, 0);
      if (stop_state) ended = true;
      if (ended) break;
    }
    // On a stop or a reached target the changed tree is kept at once, without swapping or the
    // duplicate test.
    if (ended) {
      if (improvements > 0) {
        number_canonically(W, n);
        *count = n + 1;
      }
      break;
    }
    if (improvements > 0) {
      cur = fs.swap ? swap_tbr(W, 0, 0) : score_tree(W, 1);
      if (fuse_slot_base >= 0) tree_slot_records[fuse_slot_base + n].score = cur;
      // Only swapping can beat best here, because the donor loop has already lowered best to W's
      // score where it could. A tree that set the record there arrives with cur equal to best and
      // takes the duplicate test instead.
      if (cur < best - score_tolerance) {
        best = cur;
        if (whole && (best_score < 0 || best < best_score)) best_score = best;
        number_canonically(W, n);
        *count = n + 1;
      } else if (fused_tree_is_new(list, n)) {
        *count = n + 1;
      }
      if (whole) report_search_progress(cur, 0);
    }
    if (whole && report_active && status_every_trees && (r + 1) % status_every_trees == 0)
      report_search_progress(cur, 1);
    const int previous = start;
    // The next round may start from a tree just added. A different start is insisted on only with
    // more than two trees; with one there would be no other to draw.
    start = random_below(*count);
    while (start == previous && *count > 2) start = random_below(*count);
    // Counts rounds that ran to their end; a round cut short by `ended` has left the loop before
    // this. run_tfuse prints the number.
    fuse_round = r + 1;
    if (stop_state) break;
  }
  return best;
}

// ---- The command ---------------------------------------------------------------------

namespace {

void print_fuse_settings();

// Reads the options after the "=" or ":"; returns the number read (0: the
// settings were printed).
int parse_fuse_options(FuseSettings& fs) {
  input_getc();  // the "=" or ":"
  // Nothing but ";" after the sign asks for the settings to be shown; the 0 tells cmd_tfuse to
  // stop there.
  if (peek_nonblank() == ';') {
    print_fuse_settings();
    return 0;
  }
  int count = 0;
  for (;;) {
    const int c = peek_nonblank();
    if (c == ';' || c < 0 || input_at_end()) break;
    if (!read_name()) {
      read_word();
      refuse_unknown_option("tree-fusing", token);
    }
    ++count;
    // Own copy of the word, as token is shared with the reading routines and the messages below
    // still need it.
    char typed[token_size + 1];
    std::snprintf(typed, sizeof typed, "%s", token);
    // "noswap" becomes swap turned off, while a bare "no" is left as a word of its own and
    // refused. No option name itself starts with "no".
    const bool off = typed[0] == 'n' && typed[1] == 'o' && typed[2] != '\0';
    const char* word = off ? typed + 2 : typed;
    // The names are tried in the order of the chain below and the first that matches wins, so
    // reordering the tests can change what a word fitting two names means.
    auto is = [word](const char* name) { return prefix_match(word, name) == 0; };
    const int on = off ? 0 : 1;
    if (is("equals")) {
      fs.equals = on;
    } else if (is("picktype")) {
      fs.picktype = on;
      if (on) {
        const double f = read_real();
        if (f > 100.0) err_abort("Give proportion of exchanges (0-100)");
        // A negative value leaves the threshold as it was but picktype still turned on.
        if (f >= 0) fs.picktype_threshold = f;
      }
    } else if (is("replace")) {
      fs.replace = on;
    } else if (is("clog")) {
      if (off) {
        fs.clog = 0;
      } else {
        const long long n = read_int();
        if (n < 0) err_abort("Give increase of tree set to consider as a clog");
        // Numbers are read as long long and held to 1000000000, so that the cast to int cannot go
        // out of range; the other counts are treated likewise.
        fs.clog = static_cast<int>(std::min<long long>(n, 1000000000));
      }
    } else if (is("autostop")) {
      if (off) {
        fs.autostop = 0;
      } else {
        const long long n = read_int();
        if (n >= 0) fs.autostop = static_cast<int>(std::min<long long>(n, 1000000000));
      }
    } else if (is("hybridize")) {
      fs.hybridize = on;
      // Each number is optional: "hybridize 50*4/20" sets 50 hybridizations, 4 rounds and 20 trees
      // kept between rounds, while "hybridize*4" changes only the rounds.
      if (on && is_digit(peek_nonblank())) {
        const long long n = read_int();
        if (n == 0) err_abort("Give number of hybridizations to do (1 or more)");
        fs.hybrid_count = static_cast<int>(std::min<long long>(n, 1000000000));
      }
      if (peek_nonblank() == '*') {
        input_getc();
        const long long r = read_int();
        if (r == 0) err_abort("Number of rounds for tree-hybridization must be 1 or more");
        if (r >= 1) fs.hybrid_rounds = static_cast<int>(std::min<long long>(r, 1000000000));
        if (peek_nonblank() == '/') {
          input_getc();
          const long long k = read_int();
          if (k >= 0) fs.hybrid_keep = static_cast<int>(std::min<long long>(k, 1000000000));
        }
      }
    } else if (is("beststart")) {
      fs.beststart = on;
    } else if (is("choose")) {
      fs.choose = on;
    } else if (is("repeat")) {
      fs.repeat = on;
    } else if (is("swap")) {
      fs.swap = on;
    } else if (is("minfork")) {
      // A fork size has no off state, so the "no" form is refused; the same holds for rounds.
      if (off) err_printf("Wrong option for tree fusing: %s", typed);
      const long long n = read_int();
      if (n < 2) err_abort("Minimum fork must be 2 or more");
      fs.minfork = static_cast<int>(std::min<long long>(n, 1000000000));
    } else if (is("xroot")) {
      const long long n = read_int();
      if (n < 0) err_abort("Indicate number of rerootings");
      fs.xroot = static_cast<int>(std::min<long long>(n, 1000000000));
    } else if (is("rounds")) {
      if (off) err_printf("Wrong option for tree fusing: %s", typed);
      const long long n = read_int();
      if (n < 1) err_abort("Give number of fusing rounds to do");
      fs.rounds = static_cast<int>(std::min<long long>(n, 1000000000));
    } else if (is("keepall")) {
      fs.keepall = on;
    } else {
      refuse_unknown_option("tree-fusing", typed);
    }
  }
  return count;
}

void print_fuse_settings() {
  const FuseSettings& fs = fuse_settings;
  out_string("\nTree-fusing settings:\n     * ");
  // The sentences are printed in two pieces, so the first must end with the letter that the second
  // lacks.
  out_string(fs.equals ? "A" : "Not a");
  out_string("ccepting exchanges of equal score\n     * ");
  out_printf("Using %i rounds of fusing\n     * ", fs.rounds);
  out_string(fs.beststart ? "S" : "Not s");
  out_string("tarting from best tree");
  out_string(fs.keepall ? "\n     * Keeping all the trees" : "\n     * Keeping only the best trees found");
  out_string(fs.choose ? "\n     * Choosing exchanges that improve current score"
                       : "\n     * Accepting all exchanges that improve initial score");
  out_string(" (");
  if (!fs.repeat) out_string("not ");
  out_string("repeating)");
  if (fs.xroot) out_printf("\n     * Attempting exchanges with %i random rootings", fs.xroot);
  out_string(fs.swap ? "\n     * S" : "\n     * Not s");
  out_string("wapping trees with TBR after fusion");
  out_newline();
  out_printf("\nTree-hybridization settings:\n     * %i rounds of %i hybridizations each\n", fs.hybrid_rounds,
             fs.hybrid_count);
  // Mentioned only when it could end the rounds early: 3 of 10 rounds is shown, 10 of 10 is not.
  if (fs.autostop && fs.autostop < fs.hybrid_rounds)
    out_printf("       (stopping after %i rounds without improvement)\n", fs.autostop);
  if (fs.hybrid_rounds > 1) {
    if (fs.hybrid_keep > 0) out_printf("     * Each round uses the best %i trees from previous\n", fs.hybrid_keep);
    else out_string("     * Each round uses as many trees as input to previous\n");
  }
  out_string(fs.replace ? "     * Replacing original tree(s) if hybrids are better\n"
                        : "     * Retaining original tree(s) even if worse than hybrids\n");
  if (fs.clog)
    out_printf("     * If initial tree set increased to contain %i times more \n       trees than input, retain best "
               "1/%i trees\n",
               fs.clog, fs.clog);
  out_newline();
  if (fs.picktype) {
    out_string("Picking genetic algorithm based on score F\n");
    out_printf("   if F < %.3f: hybrid\n   if F >= %.3f: fusing\n", fs.picktype_threshold, fs.picktype_threshold);
  } else {
    out_string("Genetic algorithm in effect: ");
    out_string(fs.hybridize ? "tree-hybridization\n" : "tree-fusing \n");
  }
  out_newline();
}

// A tree of the manual fuse: every taxon present, dichotomous.
void check_fusable_tree(int t) {
  const int* tree = tree_buffer[t];
  for (int x = 0; x < ntax; ++x)
    if (tree[x] == 0 && x != 0) err_printf("Tree %i is not complete (taxon %i missing)", t, x);
  // The root's entry is the tree's node count, and it reaches node_slots only when every internal
  // node is used; a polytomy leaves it lower.
  if (tree[ntax] != node_slots) err_printf("Tree %i has polytomies -- trees to fuse must be dichotomous", t);
}

// Reads tree t1, a node of it, and tree t2, and puts t1's arrangement of that group into a copy of
// t2. Both trees stay unchanged; the result goes to a new slot, so a free one is required before
// anything is read.
void user_fuse() {
  require_tree_slot();
  const long long t1 = read_int();
  check_tree_number(t1);
  check_fusable_tree(static_cast<int>(t1));
  const long long node = read_int();
  check_node_number(node, t1);
  if (node < ntax) err_abort("Only internal nodes can be switched");
  // The root's group is the whole tree: there is nothing around it to keep.
  if (node == ntax)
    err_printf("Node %i is the root of tree %i -- only groups inside the tree can be switched", static_cast<int>(node),
               static_cast<int>(t1));
  const long long t2 = read_int();
  check_tree_number(t2);
  check_fusable_tree(static_cast<int>(t2));
  if (t2 == t1) err_printf("Cannot fuse tree %i with itself", static_cast<int>(t1));
  const int* a = tree_buffer[t1];
  const int* b = tree_buffer[t2];
  // The group must exist in t2 too, since its arrangement is replaced and its contents are not. A
  // result below ntax means that no internal node there corresponds to it.
  const int m = map_node(a, static_cast<int>(node), b);
  if (m < ntax)
    err_printf("Node %i of tree %i does not exist in tree %i", static_cast<int>(node), static_cast<int>(t1),
               static_cast<int>(t2));
  // From here to the end of the function the packed counts are the full ones, matching the
  // numbering of the buffer trees.
  FullNumberingCounts full_numbering;
  std::vector<int> donor(a, a + node_slots), fused(b, b + node_slots);
  std::vector<int> donor_counts(at(node_slots), 0);
  // Climbs from each taxon to the root, adding one to every node passed, so an internal node ends
  // with the number of terminals below it. The climb starts at the parent, so the terminals get
  // their own count of 1 afterwards.
  for (int t = 0; t < ntax; ++t)
    for (int v = donor[at(t)];; v = donor[at(v)]) {
      ++donor_counts[at(v)];
      if (v == ntax) break;
    }
  for (int t = 0; t < ntax; ++t) donor_counts[at(t)] = 1;
  int member = static_cast<int>(node);
  // Goes down by the lowest-numbered child until a terminal is reached; the root is skipped
  // because its entry is a count and not a parent.
  while (member >= ntax) {
    int first = -1;
    for (int v = 0; v < node_slots && first < 0; ++v)
      if (v != ntax && donor[at(v)] == member) first = v;
    member = first;
  }
  graft_subtree(static_cast<int>(node), donor.data(), fused.data(), donor_counts.data(), member);
  renumber_internal_nodes(fused.data(), nullptr);
  std::copy(fused.begin(), fused.end(), tree_buffer[ntrees]);
  // Noted before append_tree, since the message must name the slot just filled.
  const int saved = ntrees;
  out_printf("Fused node %i of tree %i into tree %i (saved as tree %i)", static_cast<int>(node),
             static_cast<int>(t1), static_cast<int>(t2), saved);
  out_newline();
  append_tree("User-fuse", 0);
}

void name_source_group() {
  if (!tree_group_auto || !tree_group_names || tree_group_count <= 0) return;
  int g = tree_group_next;
  if (g < 0 || g >= tree_group_count) g = 0;
  std::snprintf(tree_group_names[g], usize(name_length), "%s", "source_trees");
  // Moves on to the next group, back to 0 after the last. This may happen only when the marking is
  // over, because mark_fuse_source reads the same number.
  tree_group_next = g + 1 >= tree_group_count ? 0 : g + 1;
}

// Runs the chosen algorithm over the selected trees, or over all when `listed` is false, and
// settles the buffer afterwards. The engine works on the slots themselves through their pointers,
// not on copies.
void run_tfuse(const std::vector<signed char>& flags, bool listed) {
  FuseSettings& fs = fuse_settings;
  if (kimp_on && iw_fuse_disabled) err_abort("Sorry, not enough RAM allocated for tree-fusing under implied weights");
  std::vector<int*> list;
  for (int i = 0; i < ntrees; ++i)
    if (!listed || flags[at(i)] > 0) list.push_back(tree_buffer[i]);
  int n = static_cast<int>(list.size());
  if (n == 1) {
    out_string("Fusing a tree with itself produces nothing!");
    out_newline();
    return;
  }
  bool hybridize = fs.hybridize != 0;
  if (fs.picktype) {
    const double f = fusability_score(list.data(), n);
    // A low score means that few groups are open to exchange between the trees, and hybridization
    // is chosen; a score equal to the threshold goes to fusing.
    hybridize = f < fs.picktype_threshold;
    out_string(hybridize ? "NOTE: picking hybridization algorithm" : "NOTE: Picking tree-fusing algorithm");
    out_printf(" (score %.3f)\n", f);
  }
  if (hybridize) {
    if (maxtrees - ntrees < 2)
      err_printf("Can't run hybridization on %i trees with max.trees=%i.\nIncrease max. trees and retry...", ntrees,
                 maxtrees);
    // For example, 50 hybridizations, 10 trees all selected, 20 kept and 4 rounds need 2 * 50 +
    // 10, plus 10 * 4 for the larger sets kept, plus 1, which is 151.
    long long need = 2LL * fs.hybrid_count + ntrees;
    if (fs.hybrid_keep > n) need += static_cast<long long>(fs.hybrid_keep - n) * fs.hybrid_rounds;
    need += 1;
    if (need > maxtrees) {
      // With autostop the rounds may end early, so a small buffer brings a warning and the use of
      // what there is instead of an error.
      if (fs.autostop) {
        warn_printf("%i rounds of %i hybridizations with %i trees (max. %i) may overflow tree-buffer",
                    fs.hybrid_rounds, fs.hybrid_count, ntrees, maxtrees);
        need = maxtrees;
      } else {
        err_printf("%i rounds of %i hybridizations with %i trees in memory requires max.trees %lli or more",
                   fs.hybrid_rounds, fs.hybrid_count, ntrees, need);
      }
    }
    for (int i = ntrees; i < maxtrees && i < ntrees + need; ++i) list.push_back(tree_buffer[i]);
  } else {
    // Fusing can add one tree a round, so the free slots must number at least the rounds; the list
    // gets exactly that many.
    if (static_cast<long long>(ntrees) + fs.rounds > maxtrees)
      err_printf("%i fusing rounds with %i trees in memory require max.trees %i or more", fs.rounds, ntrees,
                 ntrees + fs.rounds);
    for (int i = ntrees; i < ntrees + fs.rounds; ++i) list.push_back(tree_buffer[i]);
  }
  search_algorithm = hybridize ? algo_hybrid : algo_fuse;
  report_active = search_report_wanted();
  report_search_progress(-1.0, 0);
  best_score = no_score;
  // Sources are marked only when all trees are kept.
  fuse_mark_state = fs.keepall ? 1 : 0;
  fuse_slot_base = -1;
  // Turns marking off again on any way out of this scope, so that later fusing inside a search
  // does not mark trees.
  struct MarkBack {
    ~MarkBack() { fuse_mark_state = 0; }
  } mark_back;
  const int first_new = ntrees;
  // The trees the engine adds stand in the free slots from ntrees on; the
  // engine's list holds them after the selected ones.
  for (int i = ntrees; i < static_cast<int>(list.size()) - n + ntrees; ++i)
    std::memset(tree_groups[i], 0, usize(tree_group_words) * sizeof(uint32_t));
  int count = n;
  double score;
  if (hybridize) {
    score = hybridize_trees(&count, list.data(), -1.0, fs.hybrid_count, static_cast<int>(list.size()), fs.swap);
  } else {
    score = fuse_trees(&count, list.data(), 0.0, fs.rounds);
  }
  if (fuse_mark_state == 2 && !fs.hybridize) name_source_group();
  fuse_mark_state = 0;
  // The engine's list is the selected trees' slots followed by the free
  // ones, and the trees in use are its first `count` (hybridization sorts by
  // exchanging the vectors' contents and may end with fewer than it began).
  std::vector<signed char> in_list(at(maxtrees), 0);
  // Slots are found by address, which still works after the engine has exchanged the contents of
  // the trees.
  for (int k = 0; k < count; ++k) in_list[at(tree_slot_of(list[at(k)]))] = 1;
  for (int i = first_new; i < first_new + std::max(count - n, 0); ++i)
    std::memset(tree_groups[i], 0, usize(tree_group_words) * sizeof(uint32_t));
  if (hybridize && tree_group_auto && tree_groups && tree_group_names && tree_group_count > 0 && !resampling_active) {
    // The group "hybrid": exactly the trees of the final list.
    int g = tree_group_next;
    if (g < 0 || g >= tree_group_count) g = 0;
    std::snprintf(tree_group_names[g], usize(name_length), "%s", "hybrid");
    // The flag is cleared for trees outside the list as well as set for those in it, since the
    // group number may be reused and still carry old members.
    for (int i = 0; i < first_new + std::max(count - n, 0); ++i) {
      if (in_list[at(i)]) tree_groups[i][g / 32] |= 1u << (g % 32);
      else tree_groups[i][g / 32] &= ~(1u << (g % 32));
    }
    if (tree_groups_defined) tree_groups_defined[g / 32] |= 1u << (g % 32);
    tree_group_next = g + 1 >= tree_group_count ? 0 : g + 1;
  }
  // New trees fill the free slots in order from the old ntrees on, so raising the count is enough
  // to take them in.
  if (count >= n) {
    ntrees += count - n;
  } else {
    // Selected slots left out of the final list are dropped.
    std::vector<signed char> keep(at(ntrees), 1);
    for (int k = count; k < n; ++k) keep[at(tree_slot_of(list[at(k)]))] = 0;
    keep_chosen_trees(keep.data());
  }
  // The engine ran without slot records, so scores are computed anew here; the hash is rebuilt
  // once the slots have their final contents.
  for (int i = 0; i < ntrees; ++i) tree_slot_records[i].score = score_tree_alone(tree_buffer[i]);
  rebuild_tree_hash();
  report_search_progress(-1.0, 1);
  close_progress_window();
  if (stop_state) {
    out_endline();
    out_string("Search was interrupted...\n");
  }
  // With keepall the group holds just the trees added by this run; otherwise the whole buffer is
  // filtered first and what remains forms the group.
  if (!hybridize && fs.keepall) {
    fill_auto_tree_group("tree_fusing", first_new, ntrees);
  } else if (!hybridize) {
    filter_found_trees("resulting");
    fill_auto_tree_group("tree_fusing", 0, ntrees);
  }
  out_printf(hybridize ? "%i rounds of hybridization completed." : "%i rounds of fusing completed.", fuse_round);
  out_newline();
  print_rearrangements();
  note_constraints_enforced();
  out_printf("%i trees retained, best score %s.", ntrees, score_text(score));
  out_newline();
}

}  // namespace

// "/" starts a manual fuse, ":" only sets options, "=" sets them and then runs, and ";" runs with
// the settings in force. A list of trees may come before "=" or ":".
void cmd_tfuse() {
  int c = peek_nonblank();
  // Setting options with ":" is the one form that works with no trees in memory.
  if (c != ':') need_trees();
  if (c == '/') {
    input_getc();
    user_fuse();
    return;
  }
  if (!(is_digit(c) || c == '.' || c == '{' || c == ';' || c == '=' || c == ':'))
    err_printf("Wrong argument for tree fusing: %c", c);
  std::vector<signed char> flags(at(std::max(ntrees, 1)), 0);
  bool listed = false;
  if (c != '=' && c != ':' && c != ';') {
    // The list names trees as the prelude leaves them.
    run_deferred_search_prelude();
    parse_list(flags.data(), ntrees, "tree", nullptr);
    listed = true;
    c = peek_nonblank();
  }
  if (c == '=' || c == ':') {
    // The options take effect only when all of them are right.
    FuseSettings read = fuse_settings;
    const int words = parse_fuse_options(read);
    // Reached only when parsing raised no error, so a bad word or number leaves the former
    // settings whole.
    fuse_settings = read;
    if (words == 0) {
      mark_setting_command();
      return;
    }
    if (c == ':') {
      mark_setting_command();
      return;
    }
  }
  run_deferred_search_prelude();
  run_tfuse(flags, listed);
}
