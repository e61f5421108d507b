// mixtrees: a supertree of trees with different taxa. The groups of every
// tree are pooled, each known only for its own tree's taxa (the others are
// undetermined); pairwise comparisons settle undetermined taxa or eliminate
// contradicting groups until nothing changes, and the groups left settled
// make the supertree. The result depends on the order of the comparisons,
// so several random orders (sequences) can be combined by strict consensus.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/engine_interface.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "trees/group_table.h"
#include "trees/pruning_shared.h"

// Builds supertrees by pooling the groups of the selected trees and settling them pair by pair.
// cmd_mixtrees draws one seed per sequence in advance, and mix_trees_once turns each into a
// supertree appended to the tree buffer: it fills a Pool, sweeps it until nothing changes, fixes
// the final statuses and passes the groups to groups_to_tree through the global group_table. The
// appended trees are then reduced by strict consensus, all together or in batches until the result
// stops changing. Slots above the input trees serve as working space, so ntrees rises and is
// rolled back during the command. Guard objects restore ntrees, random_seed and temp_collapse on
// leaving their scope.
void cmd_mixtrees();

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

int stabilisation_batch = 10;  // k of "=[J k]", kept between commands
// With 200 sequences per stabilisation this limits the seed list to 10000 x 200 = 2,000,000
// entries, and keeps that product well inside an int.
constexpr int max_stabilisations = 10000;

using Row = std::vector<uint32_t>;

// Taxon 35 is bit 3 of word 1.
bool has(const Row& r, int t) { return (r[at(t / 32)] >> (t % 32)) & 1u; }
void put(Row& r, int t) { r[at(t / 32)] |= 1u << (t % 32); }
int ones(const Row& r) {
  int n = 0;
  for (uint32_t w : r) n += std::popcount(w);
  return n;
}

// Only accepted is positive, so a test for status > 0 excludes the other three at once.
enum Status { eliminated = 0, accepted = 1, undetermined_left = -1, duplicate = -2 };

// Each taxon has one of three states: in members, in undetermined, or in neither, which means
// known to be outside the group. The two sets must stay disjoint, so a taxon that joins members
// has to leave undetermined in the same step.
struct MixedGroup {
  Row members, undetermined;
  int source = 0;
  int changed = 0;  // last sweep in which the group changed
  int status = accepted;
};

struct Pool {
  std::vector<MixedGroup> groups;
  int sweep = 1;
};

// Two groups with the same members: 1 when a third group keeps them from
// merging their undetermined sets.
bool third_group_conflicts(const Pool& pool, size_t i, size_t j) {
  const MixedGroup& a = pool.groups[i];
  const size_t words = a.members.size();
  for (size_t g = 0; g < pool.groups.size(); ++g) {
    if (g == i || g == j) continue;
    const MixedGroup& o = pool.groups[g];
    // Example: both groups are {1, 2}, with 5 undetermined only in the first, and the third group
    // is {2, 5} with 1 known outside it. Merging would settle 5 as outside the first group, and
    // the two would then contradict each other. All three flags are set and the merge is refused.
    bool shares = false, outside_not_common = false, i_outside_g = false;
    for (size_t w = 0; w < words; ++w) {
      const uint32_t common = a.undetermined[w] & pool.groups[j].undetermined[w];
      shares |= (o.members[w] & a.members[w]) != 0;
      outside_not_common |= (o.members[w] & ~a.members[w] & ~common) != 0;
      i_outside_g |= (a.members[w] & ~o.members[w] & ~o.undetermined[w]) != 0;
    }
    if (shares && outside_not_common && i_outside_g) return true;
  }
  return false;
}

// Makes one sweep over the pairs and tells whether anything changed. Undetermined sets only shrink
// and eliminated groups are never revived here, so repeated sweeps must come to an end. Changes
// take effect at once, so later pairs of the same sweep see them; this is why the order of the
// groups influences the result.
bool resolve_group_pairs(Pool& pool) {
  bool any = false;
  std::vector<MixedGroup>& gs = pool.groups;
  const int sweep = pool.sweep;
  // A group that changed late in the previous sweep may have met some partners before its change,
  // so that sweep counts as recent too: in sweep 5, a change in 4 or 5 qualifies.
  const auto recent = [&](const MixedGroup& g) { return sweep == 1 || g.changed >= sweep - 1; };
  for (size_t i = 0; i < gs.size(); ++i)
    for (size_t j = i + 1; j < gs.size(); ++j) {
      MixedGroup& a = gs[i];
      MixedGroup& b = gs[j];
      // Groups of one tree start out nested or disjoint and share the same undetermined taxa, so
      // they have nothing to teach each other.
      if (a.source == b.source) continue;
      // Two fully settled groups cannot change; a contradiction between them is left to
      // finish_mixed_groups.
      if (ones(a.undetermined) == 0 && ones(b.undetermined) == 0) continue;
      if (!recent(a) && !recent(b)) continue;
      // The "out" flags mean a member known to be outside the other group, while the "in_und"
      // flags mean a member still undetermined there.
      bool shared = false, i_out = false, j_out = false, i_in_und = false, j_in_und = false;
      // The "not_in" flags cover both of those cases. cross is set when a taxon undetermined in
      // one group is known to be outside the other.
      bool i_not_in_j = false, j_not_in_i = false, cross = false, shared_und = false;
      for (size_t w = 0; w < a.members.size(); ++w) {
        const uint32_t mi = a.members[w], mj = b.members[w], ui = a.undetermined[w], uj = b.undetermined[w];
        shared |= (mi & mj) != 0;
        i_out |= (mi & ~mj & ~uj) != 0;
        j_out |= (mj & ~mi & ~ui) != 0;
        i_in_und |= (mi & uj) != 0;
        j_in_und |= (mj & ui) != 0;
        i_not_in_j |= (mi & ~mj) != 0;
        j_not_in_i |= (mj & ~mi) != 0;
        cross |= (ui & ~uj & ~mj) != 0 || (uj & ~ui & ~mi) != 0;
        shared_und |= (ui & uj) != 0;
      }
      bool changed_i = false, changed_j = false;
      // No choice for the undetermined taxa can save this pair: {1, 2} and {2, 3} with 1 known
      // outside the second and 3 known outside the first.
      if (shared && i_out && j_out) {
        // Counts as a change only the first time; a pair already eliminated would otherwise ask
        // for needless further sweeps.
        if (a.status != eliminated || b.status != eliminated) any = true;
        a.status = b.status = eliminated;
        continue;
      }
      if (shared && i_not_in_j && j_not_in_i) {
        // Both rules read the sets as they were before either moved taxa.
        const Row ai = a.members, bj = b.members, ui = a.undetermined, uj = b.undetermined;
        // The first group can lie wholly inside the second, so its members join it. For {1, 2} and
        // {2, 3}, with 1 undetermined in the second and 3 known outside the first, the second
        // becomes {1, 2, 3}. If neither group has a member known outside the other, both rules
        // apply and the members become equal, but only when cross is false; otherwise the pair
        // waits.
        if (i_in_und && !i_out && (j_out || !cross))
          for (size_t w = 0; w < ai.size(); ++w) {
            const uint32_t moved = ai[w] & uj[w];
            if (!moved) continue;
            b.members[w] |= moved;
            b.undetermined[w] &= ~moved;
            changed_j = true;
          }
        // The mirror case. Its flags were computed before the first rule moved anything, so the
        // two rules do not influence each other.
        if (j_in_und && !j_out && (i_out || !cross))
          for (size_t w = 0; w < bj.size(); ++w) {
            const uint32_t moved = bj[w] & ui[w];
            if (!moved) continue;
            a.members[w] |= moved;
            a.undetermined[w] &= ~moved;
            changed_i = true;
          }
      } else if (shared && (i_not_in_j != j_not_in_i)) {
        // The smaller group lies inside the larger: taxa known to be
        // outside the larger are outside the smaller too.
        MixedGroup& small = i_not_in_j ? b : a;
        MixedGroup& large = i_not_in_j ? a : b;
        for (size_t w = 0; w < small.members.size(); ++w) {
          // With {1, 2} inside {1, 2, 3}, a taxon 7 undetermined in the smaller and known outside
          // the larger becomes known outside the smaller. Taxon 3 stays undetermined there if it
          // was, since the larger group contains it.
          const uint32_t out = small.undetermined[w] & ~large.members[w] & ~large.undetermined[w];
          if (!out) continue;
          small.undetermined[w] &= ~out;
          (i_not_in_j ? changed_j : changed_i) = true;
        }
      } else if (shared && !i_not_in_j && !j_not_in_i) {
        if (!third_group_conflicts(pool, i, j))
          for (size_t w = 0; w < a.members.size(); ++w) {
            // A taxon known outside one of two equal groups is outside the other as well:
            // undetermined sets {5, 6} and {6, 7} both become {6}.
            const uint32_t both = a.undetermined[w] & b.undetermined[w];
            if (a.undetermined[w] != both) changed_i = true;
            if (b.undetermined[w] != both) changed_j = true;
            a.undetermined[w] = b.undetermined[w] = both;
          }
      } else if (!shared && i_out && j_out && (i_in_und || j_in_und) && !shared_und) {
        // The groups are taken as separate, so members of one become known outsiders of the other:
        // with {1, 2} and {3, 4}, a taxon 1 undetermined in the second is settled as outside it.
        for (size_t w = 0; w < a.members.size(); ++w) {
          const uint32_t i_in_b = a.members[w] & b.undetermined[w], j_in_a = b.members[w] & a.undetermined[w];
          if (i_in_b) changed_j = true;
          if (j_in_a) changed_i = true;
          b.undetermined[w] &= ~i_in_b;
          a.undetermined[w] &= ~j_in_a;
        }
      }
      if (changed_i) a.changed = sweep;
      if (changed_j) b.changed = sweep;
      any |= changed_i || changed_j;
    }
  ++pool.sweep;
  return any;
}

// Fixes the final statuses from the members alone, going from the last group to the first. Taxa
// still undetermined no longer excuse an overlap, but they turn an accepted group into
// undetermined_left.
void finish_mixed_groups(Pool& pool) {
  std::vector<MixedGroup>& gs = pool.groups;
  for (size_t i = gs.size(); i-- > 0;)
    for (size_t n = i; n-- > 0;) {
      for (MixedGroup* g : {&gs[i], &gs[n]})
        if (ones(g->undetermined) > 0 && g->status > 0) g->status = undetermined_left;
      // A pair is skipped only when both are eliminated, so one eliminated group can still bring
      // down another that overlaps it.
      if (gs[i].status == eliminated && gs[n].status == eliminated) continue;
      bool equal = true, shared = false, i_not_in_n = false, n_not_in_i = false;
      for (size_t w = 0; w < gs[i].members.size(); ++w) {
        const uint32_t mi = gs[i].members[w], mn = gs[n].members[w];
        equal &= mi == mn;
        shared |= (mi & mn) != 0;
        i_not_in_n |= (mi & ~mn) != 0;
        n_not_in_i |= (mn & ~mi) != 0;
      }
      // Of equal groups, the one later in the pool stays and the earlier is marked as duplicate.
      // If the later one is not accepted, neither is marked.
      if (equal && gs[i].status > 0)
        gs[n].status = duplicate;
      else if (shared && i_not_in_n && n_not_in_i)
        gs[i].status = gs[n].status = eliminated;
    }
}

struct MixRun {
  // undefined gathers taxa over all sequences, so it must not be cleared between them.
  std::vector<signed char> selection, excluded, undefined;
  bool same_taxa = false, single_sequence = true;
  int selected = 0;
  int input_trees = 0;  // the stored trees before the command added any
};

// Restores the user's random seed however the command ends.
struct SeedGuard {
  int saved = random_seed;
  ~SeedGuard() { random_seed = saved; }
};

// One supertree appended to the buffer; 1 for the first sequence when more
// than two trees were combined and some group was eliminated.
int mix_trees_once(MixRun& run, int seed, int sequence) {
  // Two random sources are at work: seed fixes the order of the trees, while s fixes the order of
  // the nodes within a tree and is renewed after each tree.
  int s = next_random();
  const SeedGuard guard;
  random_seed = seed;
  std::vector<int> tree_order(at(run.input_trees) + 1);
  random_addition_sequence(run.input_trees, tree_order.data(), -1, run.selection.data());
  const int W = (ntax + 31) / 32;
  Pool pool;
  for (int k = run.input_trees; k-- > 0;) {
    const int t = tree_order[at(k)];
    if (run.selection[at(t)] <= 0) continue;
    const int* tree = tree_buffer[t];
    const int n = tree_node_count(tree);
    random_seed = s;
    std::vector<int> node_order(at(n));
    random_addition_sequence(n, node_order.data(), 0, nullptr);
    s = next_random();
    std::vector<Row> below(at(n), Row(at(W), 0));
    for (int x = 0; x < ntax; ++x) {
      // A terminal without a positive parent is absent from this tree.
      if (tree[x] <= 0 || run.excluded[at(x)] > 0) continue;
      // Adds the taxon to every ancestor below the root; the root holds all of the tree's taxa and
      // makes no useful group. The step count stops the climb if the parent links do not lead to
      // the root.
      for (int v = tree[x], guard_steps = 0; v > ntax && v < n && guard_steps < n; v = tree[v], ++guard_steps)
        put(below[at(v)], x);
    }
    for (int v : node_order) {
      // The random order also covers terminals and the root, which are not groups.
      if (v <= ntax || v >= n) continue;
      MixedGroup g;
      g.members = below[at(v)];
      g.undetermined.assign(at(W), 0);
      // In a tree holding only taxa 0 to 3 of six, taxa 4 and 5 are undetermined in each of its
      // groups.
      for (int x = 0; x < ntax; ++x)
        if (run.excluded[at(x)] <= 0 && tree[x] <= 0) put(g.undetermined, x);
      g.source = t;
      pool.groups.push_back(std::move(g));
    }
  }
  // Restored here rather than at the return, so that the remaining work no longer runs on the
  // mixing seed.
  random_seed = guard.saved;
  while (resolve_group_pairs(pool)) {
  }
  finish_mixed_groups(pool);

  int result = 0;
  if (sequence == 0) {
    const bool contradiction =
        std::any_of(pool.groups.begin(), pool.groups.end(), [](const MixedGroup& g) { return g.status == eliminated; });
    if (run.selected > 2 && contradiction) {
      // Tells cmd_mixtrees that the order of comparisons matters. With only two trees selected the
      // result stays 0, so one sequence is made whatever number was asked.
      result = 1;
      if (run.single_sequence && !run.same_taxa) {
        progress_end();
        char first[120];
        std::snprintf(first, sizeof first, "You are about to combine %i trees\nwith incompatibilities\n", run.selected);
        warn_user(first, "\nThe heuristic supertree algorithms of ", "\nQOR can create spurious groups when",
                  "\nmore than two incompatible trees are", "\ncombined with only one sequence.", "\n");
      }
    }
  }

  std::vector<int> supertree(at(node_slots) + 1, 0);
  {
    // The group table is needed only inside this block, while supertree is declared outside
    // because it is used afterwards.
    const ArenaScope scope;
    // An empty pool still asks for a table with one row.
    const int capacity = std::max(1, static_cast<int>(pool.groups.size()));
    alloc_group_table(capacity);
    GroupTable& g = group_table;
    g.group_count = static_cast<int>(pool.groups.size());
    g.min_count = 1;
    g.included_taxa = 0;
    for (int x = 0; x < ntax; ++x) g.included_taxa += run.excluded[at(x)] <= 0 ? 1 : 0;
    for (size_t k = 0; k < pool.groups.size(); ++k) {
      const MixedGroup& mg = pool.groups[k];
      uint32_t check = 0;
      // An empty group keeps the first word at W and the last at 0, so its range is empty.
      int first_word = W, last_word = 0;
      for (int w = 0; w < W; ++w) {
        g.group_bitsets[k][w] = mg.members[at(w)];
        check ^= mg.members[at(w)];
        if (mg.members[at(w)]) {
          first_word = std::min(first_word, w);
          last_word = w;
        }
      }
      // The XOR of the W member words is stored just after them: words 5 and 3 give 6.
      g.group_bitsets[k][W] = check;
      g.group_records[k] = GroupRecord{ones(mg.members), mg.status, 0, first_word, last_word};
    }
    groups_to_tree(supertree.data(), nullptr, run.excluded.data());
  }
  for (const MixedGroup& mg : pool.groups)
    if (mg.status == undetermined_left)
      for (int x = 0; x < ntax; ++x)
        if (has(mg.undetermined, x) && run.excluded[at(x)] <= 0) run.undefined[at(x)] = 1;
  // The slot is taken first and filled afterwards. The tree stays above the input trees, where
  // cmd_mixtrees collects it.
  const int slot = append_tree(nullptr, 0);
  std::copy(supertree.begin(), supertree.begin() + tree_node_count(supertree.data()), tree_buffer[slot]);
  return result;
}

// The strict consensus of stored trees first to end - 1 (excluded taxa out).
std::vector<int> strict_consensus_of(int first, int end, MixRun& run) {
  std::vector<signed char> chosen(at(ntrees) + 1, 0);
  for (int i = first; i < end; ++i) chosen[at(i)] = 1;
  std::vector<int> out(at(node_slots) + 1, 0);
  // The consensus routine takes a writable array, so it gets a copy and the run's own flags stay
  // as they are.
  std::vector<signed char> excluded = run.excluded;
  const ArenaScope scope;
  make_strict_consensus(tree_buffer, out.data(), ntrees, chosen.data(), excluded.data(), 0);
  return out;
}

// The root is not counted: with 10 taxa and a node count of 14, nodes 11 to 13 give 3.
int internal_nodes(const std::vector<int>& tree) { return tree_node_count(tree.data()) - ntax - 1; }

void print_name_list(const std::vector<int>& taxa, const char* indent, int per_line) {
  std::string line = indent;
  for (size_t i = 0; i < taxa.size(); ++i) {
    // With five names per line, the sixth starts a new indented line.
    if (i > 0) line += i % at(per_line) == 0 ? std::string(",\n") + indent : ", ";
    line += taxon_names && taxon_names[taxa[i]] ? taxon_names[taxa[i]] : "";
  }
  out_printf("%s\n", line.c_str());
}

// Temporary collapsing is off while the command runs.
struct TempCollapseOff {
  // The member initialiser runs before the constructor's body, so the old value is saved before it
  // is cleared.
  unsigned char saved = temp_collapse;
  TempCollapseOff() { temp_collapse = 0; }
  ~TempCollapseOff() { temp_collapse = saved; }
};

}  // namespace

void cmd_mixtrees() {
  need_trees();
  if (ntrees > 32766) err_abort("Can't mix so many trees");
  clear_node_labels();
  bool store = false, stabilise = false;
  int count = 1, batch = stabilisation_batch;
  // "*" and "=" may come in any order and be repeated; the last "=" decides the number of mixes
  // and whether they are stabilised.
  for (;;) {
    const int c = peek_nonblank();
    if (c == '*') {
      next_nonblank();
      store = true;
    } else if (c == '=') {
      next_nonblank();
      stabilise = false;
      if (peek_nonblank() == '[') {
        next_nonblank();
        stabilise = true;
      }
      const long long j = read_int();
      if (stabilise) {
        if (!is_digit(peek_nonblank())) err_abort("Use [stabs every]");
        const long long k = read_int();
        if (peek_nonblank() != ']' || k < 1) err_abort("Use [stabs every]");
        next_nonblank();
        batch = static_cast<int>(std::min<long long>(k, 1000000));
      }
      if (j < 1) err_abort("Must specify number of mixes");
      // Stabilisation draws 200 seeds per stabilisation asked.
      count = static_cast<int>(std::min<long long>(j, stabilise ? max_stabilisations : 1000000));
    } else {
      break;
    }
  }
  int target = 0, sequences = count;
  if (stabilise) {
    // Besides a batch, one slot is needed for the previous candidate, which joins the next
    // consensus.
    if (ntrees + batch + 1 >= maxtrees)
      err_abort("To do", int_text(count), " stabilizations must re-set maxtrees to", int_text(ntrees + batch + 1),
                "or more");
    stabilisation_batch = batch;
    target = count;
    sequences = count * 200;
  } else if (ntrees + count >= maxtrees) {
    err_abort("To do", int_text(count), " sequences must re-set maxtrees to", int_text(ntrees + count + 1), "or more");
  }

  MixRun run;
  // Recorded before any supertree is appended, so that later sequences draw on the input trees
  // alone.
  run.input_trees = ntrees;
  run.selection = read_tree_selection();
  run.excluded.assign(at(node_slots) + 1, 0);
  if (peek_nonblank() == '/') {
    next_nonblank();
    run.excluded = read_taxon_flags();
  }
  int included = 0;
  for (int t = 0; t < ntax; ++t) included += run.excluded[at(t)] ? 0 : 1;
  if (included < 2) err_abort("Cannot exclude ALL taxa");
  for (int i = 0; i < ntrees; ++i) run.selected += run.selection[at(i)] > 0 ? 1 : 0;

  run.same_taxa = true;
  std::vector<int> missing;
  for (int t = 0; t < ntax; ++t) {
    if (run.excluded[at(t)]) continue;
    int in = 0;
    for (int i = 0; i < ntrees; ++i) in += run.selection[at(i)] > 0 && tree_buffer[i][t] > 0 ? 1 : 0;
    // A taxon found in none of the selected trees does not count as a difference, because it is
    // excluded below.
    if (in != 0 && in != run.selected) run.same_taxa = false;
    if (in == 0) missing.push_back(t);
  }
  if (run.same_taxa) warn_user("All the trees have the same taxa", "\nConsensus and supertree produce same results");

  seed_random();
  std::vector<int> seeds(at(sequences));
  // All seeds are drawn before mixing starts, so the random numbers used by one sequence cannot
  // shift the seeds of the next.
  for (int m = sequences; m-- > 0;) seeds[at(m)] = next_random();
  // Left in, such a taxon would be undetermined in every group and no comparison could ever settle
  // it, so no group would be fully determined.
  for (int t : missing) run.excluded[at(t)] = 1;
  if (!missing.empty() && report_on) {
    out_printf("WARNING:\n");
    print_name_list(missing, "    ", 5);
    out_printf("missing from all trees (excluded)\n");
  }
  run.single_sequence = sequences < 2;
  run.undefined.assign(at(ntax), 0);
  const TempCollapseOff collapse_off;
  const SeedGuard seed_guard;

  const int first_slot = ntrees;
  // Every tree the command adds goes when it ends, unless it is the result.
  struct DropAddedTrees {
    int first;
    bool keep_one = false;
    ~DropAddedTrees() {
      // With 5 input trees and 3 added, ntrees goes from 8 back to 5, or to 6 when the result in
      // slot 5 is kept.
      if (ntrees > first) ntrees = first + (keep_one ? 1 : 0);
      progress_end();
    }
  } added{first_slot};

  bool congruent = false;
  std::vector<int> candidate;
  // reference holds the size of the previous candidate, or -1 when there is none to compare with.
  int reference = -1, stabilised = 0, made = 0;
  std::vector<std::vector<int>> stable;
  for (int m = 0; m < sequences; ++m) {
    if (stabilise) {
      char text[64];
      std::snprintf(text, sizeof text, "%i stabilizations to go", target - stabilised);
      progress_update(m, sequences, text);
    } else if (sequences > 1) {
      progress_update(m, sequences, "Working");
    }
    const int contradicted = mix_trees_once(run, seeds[at(m)], m);
    ++made;
    // Without a contradiction in the first sequence, its supertree is the result and the other
    // seeds go unused.
    if (m == 0 && contradicted == 0) {
      congruent = true;
      break;
    }
    // With a batch of 10, a candidate is formed after sequences 10, 20 and so on.
    if (!stabilise || (m + 1) % batch != 0) continue;
    // The last batch of supertrees, with the previous candidate unless it
    // was just stored as stable, gives the new candidate.
    const int batch_first = ntrees - batch;
    // The old candidate goes right after the batch, inside the range passed to the consensus.
    if (!candidate.empty() && reference >= 0) {
      const int slot = append_tree(nullptr, 0);
      std::copy(candidate.begin(), candidate.end(), tree_buffer[slot]);
    }
    candidate = strict_consensus_of(batch_first, ntrees, run);
    candidate.resize(at(tree_node_count(candidate.data())));
    // The batch has served its purpose, so its slots are released for the next one.
    ntrees = batch_first;
    const int nodes = internal_nodes(candidate) + 1;
    // The previous candidate took part in the consensus, so the new one can hold no group that it
    // lacked; equal sizes therefore mean the same groups. Sizes 7, 5, 5 make the third candidate
    // stable.
    if (reference >= 0 && nodes == reference) {
      stable.push_back(candidate);
      ++stabilised;
      // The next batch starts afresh, without the candidate just stored.
      reference = -1;
    } else {
      reference = nodes;
    }
    if (stabilised >= target) break;
  }
  // Seeds ran out before every stabilisation was reached: the ones reached
  // (or the last candidate) make the result.
  if (stabilise && !congruent && stable.empty() && !candidate.empty()) stable.push_back(candidate);

  std::vector<int> supertree;
  if (congruent) {
    supertree.assign(tree_buffer[ntrees - 1], tree_buffer[ntrees - 1] + node_slots + 1);
    if (run.selected > 2 && report_on) out_printf("Input trees are congruent (multiple sequences not needed)\n");
  } else if (stabilise) {
    // Drops leftover supertrees, so that the range from first_slot holds just the stable trees
    // added below.
    ntrees = first_slot;
    for (const std::vector<int>& t : stable) {
      const int slot = append_tree(nullptr, 0);
      std::copy(t.begin(), t.end(), tree_buffer[slot]);
    }
    if (report_on) {
      out_words("Stabilized", int_text(static_cast<long long>(stable.size())), "times (average:",
                real_text(0, 2, static_cast<double>(made) / static_cast<double>(stable.size())),
                "randomizations to stability)");
      out_string("Partial Nodes: ");
      for (size_t i = 0; i < stable.size(); ++i) {
        if (i > 0) out_string(", ");
        out_string(int_text(internal_nodes(stable[i])));
      }
    }
    supertree = strict_consensus_of(first_slot, ntrees, run);
    if (report_on) {
      out_string(". Final nodes: ");
      out_string(int_text(internal_nodes(supertree)));
      out_string(".");
      out_endline();
    }
  } else {
    supertree = strict_consensus_of(first_slot, ntrees, run);
  }
  // Must come before storing, so that the result lands in first_slot, the one slot that keep_one
  // preserves.
  ntrees = first_slot;

  if (report_on && !run.same_taxa) {
    std::vector<int> undefined;
    for (int t = 0; t < ntax; ++t)
      if (run.undefined[at(t)] && !run.excluded[at(t)]) undefined.push_back(t);
    if (!undefined.empty()) {
      out_printf("NOTE: some taxa have undefined positions:\n");
      print_name_list(undefined, "     ", 6);
      out_printf("Eliminating taxa with undefined positions may improve resolution\n");
    }
  }
  if (store) {
    const int slot = append_tree("Super_tree", 1);
    std::copy(supertree.begin(), supertree.begin() + tree_node_count(supertree.data()), tree_buffer[slot]);
    // Set only once the tree is in place; an earlier exit drops everything the command added.
    added.keep_one = true;
    out_words("Mixed trees as tree", int_text(slot));
  } else {
    std::snprintf(message_buffer, message_buffer_size, "Super-tree");
    print_tree_diagram(supertree.data(), ntax);
  }
}
