// The agreement subtree is found on the strict consensus of the trees: every
// consensus group is a clade of every tree, so the trees agree on a set of
// taxa exactly when they agree inside each consensus child it meets and on
// how those children are arranged. From the terminals to the root, each
// node keeps a heaviest set of its children on which every tree induces the
// same arrangement (a branch and bound over the children, largest first;
// a set that disagrees has no agreeing superset), each child weighing the
// taxa of its own best solution.
#include "trees/agreement_subtrees.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "trees/consensus.h"
#include "trees/group_table.h"
#include "trees/pruning_shared.h"
#include "trees/taxon_sets.h"

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

// Alternatives beyond this many at one node are not collected.
constexpr size_t max_alternatives = 10000;

struct NodeChoice {
  std::vector<int> kept;                    // the first best set of children
  std::vector<std::vector<int>> alternatives;  // every best set (collecting all)
  int size = 0;
  TaxonSet taxa;  // the taxa kept below the node by the first best set
};

struct Search {
  const ConsensusNodes* nodes = nullptr;
  const TreeGroupCache* cache = nullptr;
  std::vector<int> order;      // children, largest first
  std::vector<int> sizes;
  std::vector<int> suffix;     // sizes of order[i..] summed
  std::vector<int> current;
  std::vector<std::vector<int>> best;
  int current_size = 0, best_size = -1;
  long long evaluated = 0;
  bool collect_all = false;
  bool overflow = false;
  TaxonSet reps;

  bool agrees() {
    ++evaluated;
    if (evaluated % 1500 == 0) progress_update(static_cast<int>(evaluated % 1000000), 1000000, "Computing");
    return current.size() <= 2 || cache->same_groups(reps);
  }

  // Decides the children from position i on; every leaf of the search is
  // a distinct set of kept children.
  void explore(size_t i) {
    if (i >= order.size()) {
      if (current_size > best_size) {
        best_size = current_size;
        best.assign(1, current);
      } else if (current_size == best_size && collect_all) {
        if (best.size() < max_alternatives)
          best.push_back(current);
        else
          overflow = true;
      }
      return;
    }
    if (current_size + suffix[i] < best_size || (!collect_all && current_size + suffix[i] == best_size)) return;
    const int c = order[i];
    const int rep = nodes->first_taxon[at(c)];
    current.push_back(c);
    set_add(reps, rep);
    current_size += sizes[i];
    if (agrees()) explore(i + 1);
    current_size -= sizes[i];
    set_remove(reps, rep);
    current.pop_back();
    explore(i + 1);
  }
};

// The taxa absent from every tree (left out of the subtrees); a taxon in
// some trees only stops the command.
std::vector<signed char> excluded_taxa(const std::vector<const int*>& trees) {
  std::vector<signed char> excluded(at(node_slots) + 1, 0);
  for (int t = 0; t < ntax; ++t) {
    int present = 0;
    for (const int* tree : trees) present += tree[t] > 0 ? 1 : 0;
    if (present == 0) excluded[at(t)] = 1;
    else if (present < static_cast<int>(trees.size()))
      err_abort("Taxon", taxon_names && taxon_names[t] ? taxon_names[t] : std::to_string(t),
                "is present in some trees but absent in others\nAgreement subtrees require identical taxon sets for "
                "all trees!");
  }
  return excluded;
}

// For every node of the consensus, the children kept in its largest
// agreement (every optimal combination when collect_all), terminals first
// and then internal nodes by increasing number of taxa; memory_short is set
// when a node had more combinations than could be kept.
std::vector<NodeChoice> choose_kept_children(const ConsensusNodes& nodes, const TreeGroupCache& cache,
                                             const TaxonSet& included, bool collect_all, bool& memory_short) {
  const size_t words = included.size();
  const int n = nodes.node_count;
  std::vector<NodeChoice> choice(at(n));
  std::vector<int> order;
  for (int v = 0; v < n; ++v)
    if (v >= ntax || set_has(included, v)) order.push_back(v);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return nodes.taxa_count[at(a)] < nodes.taxa_count[at(b)]; });
  for (int v : order) {
    NodeChoice& ch = choice[at(v)];
    if (v < ntax) {
      ch.size = 1;
      ch.taxa.assign(words, 0);
      set_add(ch.taxa, v);
      continue;
    }
    Search s;
    s.nodes = &nodes;
    s.cache = &cache;
    s.order = nodes.children[at(v)];
    std::stable_sort(s.order.begin(), s.order.end(),
                     [&](int a, int b) { return choice[at(a)].size > choice[at(b)].size; });
    for (int c : s.order) s.sizes.push_back(choice[at(c)].size);
    s.suffix.assign(s.order.size() + 1, 0);
    for (size_t i = s.order.size(); i-- > 0;) s.suffix[i] = s.suffix[i + 1] + s.sizes[i];
    s.reps.assign(words, 0);
    s.collect_all = collect_all;
    if (s.order.size() <= 2 || [&] {
          TaxonSet all_reps(words, 0);
          for (int c : s.order) set_add(all_reps, nodes.first_taxon[at(c)]);
          return cache.same_groups(all_reps);
        }()) {
      s.best.assign(1, s.order);
      s.best_size = s.suffix[0];
    } else {
      s.explore(0);
    }
    memory_short |= s.overflow;
    for (auto& kept : s.best) std::sort(kept.begin(), kept.end());
    ch.alternatives = s.best;
    ch.kept = s.best.front();
    ch.size = s.best_size;
    ch.taxa.assign(words, 0);
    for (int c : ch.kept)
      for (size_t w = 0; w < words; ++w) ch.taxa[w] |= choice[at(c)].taxa[w];
  }
  return choice;
}

// The children of v that a combination leaves out, in order.
std::vector<int> eliminated_children(const ConsensusNodes& nodes, int v, const std::vector<int>& kept) {
  std::vector<int> gone;
  for (int c : nodes.children[at(v)])
    if (!std::binary_search(kept.begin(), kept.end(), c)) gone.push_back(c);
  std::sort(gone.begin(), gone.end());
  return gone;
}

// The kept taxa of every combination below v (at most limit of them; only
// the first combination of each node unless all).
std::vector<TaxonSet> agreement_solutions(const std::vector<NodeChoice>& choice, int v, size_t limit, size_t words,
                                          bool all) {
  if (v < ntax) {
    TaxonSet one(words, 0);
    set_add(one, v);
    return {one};
  }
  std::vector<TaxonSet> out;
  for (const std::vector<int>& kept : choice[at(v)].alternatives) {
    std::vector<TaxonSet> partial(1, TaxonSet(words, 0));
    for (int c : kept) {
      const std::vector<TaxonSet> below = agreement_solutions(choice, c, limit, words, all);
      std::vector<TaxonSet> grown;
      for (const TaxonSet& p : partial)
        for (const TaxonSet& b : below) {
          if (grown.size() >= limit) break;
          TaxonSet u = p;
          for (size_t w = 0; w < words; ++w) u[w] |= b[w];
          grown.push_back(std::move(u));
        }
      partial = std::move(grown);
    }
    for (TaxonSet& p : partial)
      if (out.size() < limit) out.push_back(std::move(p));
    if (!all) break;
  }
  return out;
}

// Every agreement subtree found (as many as the buffer holds), stored as
// trees pruned from the first one.
void store_agreement_subtrees(const std::vector<NodeChoice>& choice, const std::vector<const int*>& trees,
                              size_t words) {
  const size_t room = at(std::max(maxtrees - ntrees, 0));
  const std::vector<TaxonSet> sets = agreement_solutions(choice, ntax, room + 1, words, true);
  const int first = ntrees;
  std::vector<int> tree(at(node_slots) + 1, 0);
  const std::vector<int> pattern(trees.front(), trees.front() + node_slots);
  for (const TaxonSet& kept : sets) {
    if (ntrees >= maxtrees) break;
    if ((ntrees - first) % 10 == 0) progress_update(ntrees - first, static_cast<int>(sets.size()), "Copying trees");
    tree_from_groups(tree_groups_within(pattern.data(), kept), kept, tree.data());
    append_tree_raw(tree.data());
  }
  progress_end();
  if (sets.size() > room) out_printf("\nNote: tree buffer is full.  Saved only %i trees.\n", ntrees - first);
  out_printf("Saved agreement subtrees as trees %i-%i\n", first, ntrees - 1);
  fill_auto_tree_group("Agreement_Subtree(s)", first, ntrees);
}

// The list of the children each node of the consensus eliminates (every
// combination when all); only the nodes that the kept taxa reach are
// decided, the others lie inside an eliminated clade.
void list_eliminated_children(const ConsensusNodes& nodes, const std::vector<NodeChoice>& choice, bool all) {
  const int n = nodes.node_count;
  std::vector<char> reached(at(n), 0);
  std::vector<int> queue = {ntax};
  reached[at(ntax)] = 1;
  for (size_t q = 0; q < queue.size(); ++q) {
    const int v = queue[q];
    if (v < ntax) continue;
    for (const std::vector<int>& kept : choice[at(v)].alternatives) {
      for (int c : kept)
        if (!reached[at(c)]) {
          reached[at(c)] = 1;
          queue.push_back(c);
        }
      if (!all) break;
    }
  }
  std::string text = "\nFrom complete consensus, eliminate: ";
  char piece[48];
  for (int v = ntax; v < n; ++v) {
    if (!reached[at(v)]) continue;
    const NodeChoice& ch = choice[at(v)];
    if (nodes.children[at(v)].size() < 3 || ch.alternatives.empty()) continue;
    if (all && ch.alternatives.size() > 1) {
      std::snprintf(piece, sizeof piece, "\n   node %3i, %i combinations: ", v, static_cast<int>(ch.alternatives.size()));
      text += piece;
      for (size_t a = 0; a < ch.alternatives.size(); ++a) {
        std::snprintf(piece, sizeof piece, "\n       %3i) ", static_cast<int>(a + 1));
        text += piece;
        const std::vector<int> gone = eliminated_children(nodes, v, ch.alternatives[a]);
        for (size_t i = 0; i < gone.size(); ++i) {
          if (i) text += ", ";
          if (i && i % 11 == 0) text += "\n            ";
          text += std::to_string(gone[i]);
        }
      }
      continue;
    }
    const std::vector<int> gone = eliminated_children(nodes, v, ch.kept);
    if (gone.empty()) continue;
    std::snprintf(piece, sizeof piece, "\n   node %3i: ", v);
    text += piece;
    for (size_t i = 0; i < gone.size(); ++i) {
      if (i) text += ", ";
      text += std::to_string(gone[i]);
    }
  }
  out_printf("%s\n", text.c_str());
}

}  // namespace

int agreement_subtrees(int mode, int flags) {
  need_trees();
  if (mode == 0) ensure_tree_room();
  drop_temp_collapsing("To compute agreement subtree(s),");
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  if ((flags & 2) && ntrees >= 65536) {
    warn_user("Approximmate algorithm for agreement subtree\ncannot be applied to more than 65535 trees.\nOnly the "
              "exhustive algorithm will be used.");
    flags = 1;
  }
  const std::vector<signed char> selection = read_tree_selection();
  if (peek_nonblank() == '/') next_nonblank();
  const std::vector<const int*> trees = selected_trees(selection);
  std::vector<signed char> excluded = excluded_taxa(trees);
  ensure_keep_marks();
  fill_ints(node_keep_marks, node_slots + 1, 1);
  group_table.taxa_excluded = 0;
  std::vector<int> consensus(at(node_slots) + 1, 0);
  struct ClearPointer {
    ~ClearPointer() { collapse_excluded_taxa = nullptr; }
  } clear_pointer;
  collapse_excluded_taxa = excluded.data();
  make_strict_consensus(tree_buffer, consensus.data(), ntrees, selection.data(), excluded.data(), 0);
  progress_end();
  const size_t words = at(taxon_set_words(ntax));
  TaxonSet included(words, 0);
  for (int t = 0; t < ntax; ++t)
    if (consensus[at(t)] > 0 && excluded[at(t)] <= 0) set_add(included, t);
  ConsensusNodes nodes;
  nodes.build(consensus.data(), included);
  const TreeGroupCache cache(trees);
  const int n = nodes.node_count;
  // Every optimal combination is collected for the exact algorithm when
  // storing or listing.
  const bool collect_all = (flags & 1) && mode != 1;
  bool memory_short = false;
  const std::vector<NodeChoice> choice = choose_kept_children(nodes, cache, included, collect_all, memory_short);
  progress_end();
  const NodeChoice& root = choice[at(ntax)];
  // The agreement subtree: the first tree pruned to the kept taxa.
  std::vector<int> subtree(at(node_slots) + 1, 0);
  tree_from_groups(tree_groups_within(trees.front(), root.taxa), root.taxa, subtree.data());
  const bool approximate = (flags & 1) == 0;
  if (mode == 1) {
    char title[96];
    std::snprintf(title, sizeof title,
                  approximate ? "Agreement subtree, approx. algorithm (%i taxa)" : "Agreement subtree (%i taxa)",
                  root.size);
    clear_node_labels();
    std::snprintf(message_buffer, message_buffer_size, "%s", title);
    print_tree_diagram(subtree.data(), ntax);
    return root.size;
  }
  out_printf("Agreement subtree has %i taxa%s\n", root.size, approximate ? " (approx.)" : "");
  bool trivial = true;
  for (int v = ntax; v < n; ++v)
    if (!choice[at(v)].alternatives.empty() && !eliminated_children(nodes, v, choice[at(v)].kept).empty())
      trivial = false;
  bool all = collect_all;
  if (all && trivial) {
    out_printf("\nNote: agreement subtree is trivial\n");
    out_printf("      Only one tree will be saved saved/listed\n");
    all = false;
  }
  if (all && memory_short) {
    out_printf("Note: not enough memory to store all the clippings\n");
    out_printf("Only one agreement subtree will be stored/listed\n");
    all = false;
  }
  if (mode == 0) {
    if (!all) {
      const int slot = append_tree("Agreement_Subtree(s)", 1);
      std::memcpy(tree_buffer[slot], subtree.data(), at(node_slots) * sizeof(int));
      return root.size;
    }
    store_agreement_subtrees(choice, trees, words);
    return root.size;
  }
  if (approximate) return root.size;
  list_eliminated_children(nodes, choice, all);
  return root.size;
}
