// Random trees and all trees: `randtrees` fills the tree buffer with random
// trees (binary or with random polytomies), resolves the polytomies of the
// stored trees at random or shuffles their order; `alltrees` makes every
// binary tree of the active taxa (with "&" every tree, polytomies
// included) or, with "*", every tree shape.
#include "search/random_trees.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/outgroup.h"
#include "data/tree_buffer.h"
#include "data/tree_reader.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "search/search_state.h"
#include "search/wagner.h"
#include "trees/tree_shapes.h"

namespace {

void check_tree_memory() {
  if (ram_free_bytes() < usize(node_slots) * sizeof(int)) err_abort("Sorry, memory is insufficient...");
}

int count_active_taxa() {
  int n = 0;
  for (int t = 0; t < ntax; ++t) n += taxon_active[t] != 0;
  return n;
}

// The tree being built (on scratch_tree) with the branches that can
// receive a new taxon and the children of every node.
struct Building {
  int* tree = nullptr;
  std::vector<int> branches;
  std::vector<int> children;  // per node

  void start(int a, int b, int c) {
    make_three_taxon_tree(a, b, c);
    tree = scratch_tree;
    branches = {b, c, ntax + 1};
    children.assign(usize(node_slots) + 1, 0);
    children[usize(ntax)] = 2;
    children[usize(ntax + 1)] = 2;
  }
  // A new node on the branch below node's parent, holding node and taxon.
  int insert_on_branch(int taxon, int node) {
    const int a = tree[ntax]++;
    tree[a] = tree[node];
    tree[node] = a;
    tree[taxon] = a;
    children[usize(a)] = 2;
    branches.push_back(taxon);
    branches.push_back(a);
    return a;
  }
  void undo_insertion(int taxon, int node, int a) {
    tree[node] = tree[a];
    tree[taxon] = 0;
    --tree[ntax];
    branches.resize(branches.size() - 2);
  }
};

// Room for n more trees; returns how many can be made.
int make_room(int n) {
  if (static_cast<long long>(ntrees) + n <= maxtrees) return n;
  // The capacity steps by 100 from the buffer's size rounded down.
  const long long base = maxtrees / 100 * 100;
  const long long needed = static_cast<long long>(ntrees) + n;
  const long long wanted = std::min(base + (needed - base + 99) / 100 * 100, static_cast<long long>(INT_MAX) / 100 * 100);
  // The largest capacity that fits, counted in hundreds: the room a
  // capacity needs grows with it, so halving the range finds the one that
  // trying every hundred downwards would find (a billion trees asked for
  // took ten million tries).
  long long capacity = 0;
  if (wanted >= ntrees && resize_tree_buffer(static_cast<int>(wanted), 0)) {
    capacity = wanted;
  } else {
    long long lo = std::max(1LL, (static_cast<long long>(ntrees) + 99) / 100), hi = wanted / 100 - 1;
    while (lo <= hi) {
      const long long mid = lo + (hi - lo) / 2;
      if (resize_tree_buffer(static_cast<int>(mid * 100), 0)) {
        capacity = mid * 100;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
  }
  if (capacity < wanted) {
    const int free_slots = maxtrees - ntrees;
    warn_printf("Not enough RAM to store %i trees; only %i will be created", n, free_slots > 0 ? free_slots : 0);
    return free_slots > 0 ? free_slots : 0;
  }
  return std::min(n, maxtrees - ntrees);
}

void make_random_trees(int count, int polytomy_percent, int max_children, const TreeGroupChoice& group) {
  count = make_room(count);
  prepare_tree_group(group);
  std::vector<int> order(usize(ntax));
  // The outgroup comes first unless the first taxon of addition sequences is random.
  random_addition_sequence(ntax, order.data(), outgroup_randomized ? -1 : outgroup,
                           reinterpret_cast<const signed char*>(taxon_active));
  Building b;
  std::vector<int> out(usize(node_slots));
  const int first = ntrees;
  for (int k = 0; k < count; ++k) {
    progress_update(k, count, "Random trees");
    b.start(order[0], order[1], order[2]);
    for (int i = 3; i < ntax; ++i) {
      const int t = order[usize(i)];
      if (!taxon_active[t]) {
        b.tree[t] = 0;
        continue;
      }
      if (next_random() % 100 < polytomy_percent) {
        const int v = b.tree[b.branches[usize(random_below(static_cast<int>(b.branches.size())))]];
        if (b.children[usize(v)] < max_children) {
          b.tree[t] = v;
          ++b.children[usize(v)];
          b.branches.push_back(t);
          continue;
        }
      }
      b.insert_on_branch(t, b.branches[usize(next_random() % static_cast<int>(b.branches.size()))]);
    }
    std::copy(b.tree, b.tree + node_slots, out.begin());
    renumber_internal_nodes(out.data(), nullptr);
    append_tree_raw(out.data());
    add_tree_to_group(ntrees - 1, group.group);
  }
  progress_end();
  if (group.group >= 0) {
    if (tree_group_names && tree_group_names[group.group])
      std::snprintf(tree_group_names[group.group], usize(name_length), "%s", "Random_trees");
    mark_tree_group_defined(group.group);
  }
  if (ntrees > first) tree_changed = 1;
  append_printf("%i random trees created", count);
  if (polytomy_percent) append_printf(", p(poly)=%i, max. poly=%i", polytomy_percent, max_children);
  out_endline();
}

// Every stored tree made binary at random.
void dichotomize_stored_trees() {
  seed_random();
  if (ntrees == 0) {
    out_string("No trees to dichotomize...");
    out_endline();
    return;
  }
  for (int t = 0; t < ntrees; ++t) {
    int* tree = tree_buffer[t];
    if (quick_randomization) {
      prepare_start_trees(tree, next_random(), 0, 1);
      continue;
    }
    check_tree_memory();
    for (;;) {
      std::vector<int> kids(usize(node_slots) + 1, 0);
      const int n = tree_node_count(tree);
      for (int v = 0; v < n; ++v)
        if (v != ntax && (v > ntax || tree[v] != 0)) ++kids[usize(tree[v])];
      std::vector<int> polytomies;
      for (int v = ntax; v < n; ++v)
        if (kids[usize(v)] > 2) polytomies.push_back(v);
      if (polytomies.empty()) break;
      if (kids[usize(ntax)] > 2) {
        // One terminal child (when some child is one) stays at the root; the
        // other children go under one new node.
        std::vector<int> terminals;
        for (int x = 0; x < ntax; ++x)
          if (tree[x] == ntax) terminals.push_back(x);
        if (!terminals.empty()) {
          const int kept = terminals[usize(random_below(static_cast<int>(terminals.size())))];
          const int u = tree[ntax]++;
          for (int v = 0; v < n; ++v)
            if (v != ntax && v != kept && tree[v] == ntax && (v > ntax || tree[v] != 0)) tree[v] = u;
          tree[u] = ntax;
          polytomies.erase(polytomies.begin());
          if (kids[usize(ntax)] - 1 > 2) polytomies.push_back(u);
        }
      }
      resolve_polytomies_at_random(tree, polytomies);
      renumber_internal_nodes(tree, nullptr);
    }
  }
  tree_changed = 1;
  out_string("Dichotomized non-binary trees");
  out_endline();
}

// `alltrees`: insertion of the taxon at position k on every branch (and,
// with polytomies, as one more child of every internal node), the trees
// stored when the last active taxon is placed.
struct Enumeration {
  Building b;
  std::vector<int> order;
  int active = 0;
  bool polytomies = false;
  std::vector<int> out;

  void store() {
    if (ntrees >= maxtrees) err_abort("Can't continue generating trees (", int_text(ntrees), "already in memory )");
    std::copy(b.tree, b.tree + node_slots, out.begin());
    renumber_internal_nodes(out.data(), nullptr);
    append_tree_raw(out.data());
  }
  void place(int k) {
    const int t = order[usize(k)];
    const int node = ntax + k - 1;
    const bool last = k == active - 1;
    for (int i = static_cast<int>(b.branches.size()) - 1; i >= 0; --i) {
      const int on = b.branches[usize(i)];
      // The new node takes the number of this depth (polytomous
      // attachments above leave theirs unused); the branch list grows by two.
      const int kept_count = b.tree[ntax];
      b.tree[ntax] = node;
      b.insert_on_branch(t, on);
      if (last) store();
      else place(k + 1);
      b.undo_insertion(t, on, node);
      b.tree[ntax] = kept_count;
    }
    if (!polytomies) return;
    for (int i = static_cast<int>(b.branches.size()) - 1; i >= 0; --i) {
      const int v = b.branches[usize(i)];
      if (v < ntax) continue;
      b.tree[t] = v;
      b.branches.push_back(t);
      if (last) store();
      else place(k + 1);
      b.branches.pop_back();
      b.tree[t] = 0;
    }
  }
};

void enumerate_all_trees(bool polytomies) {
  if (count_active_taxa() < 3) err_abort("Cannot have less than 4 active taxa");
  ntrees = 0;
  Enumeration e;
  e.polytomies = polytomies;
  order_taxa_active_first();
  e.active = count_active_taxa();
  e.order.assign(addition_order, addition_order + ntax);
  e.out.assign(usize(node_slots), 0);
  e.b.start(e.order[0], e.order[1], e.order[2]);
  for (int i = 3; i < ntax; ++i) e.b.tree[e.order[usize(i)]] = 0;
  if (e.active == 3) e.store();
  else e.place(3);
  tree_changed = 1;
  out_words("Generated", int_text(ntrees), "trees");
}

}  // namespace

void resolve_polytomies_at_random(int* tree, const std::vector<int>& polytomies) {
  auto children_of = [tree](int v) {
    std::vector<int> kids;
    const int n = tree_node_count(tree);
    for (int x = 0; x < n; ++x)
      if (x != ntax && tree[x] == v && (x > ntax || tree[x] != 0)) kids.push_back(x);
    return kids;
  };
  for (int v : polytomies) {
    std::vector<int> kids = children_of(v);
    if (kids.size() < 3) continue;
    // A random order of the children, drawn without reseeding.
    for (size_t i = kids.size() - 1; i > 0; --i) std::swap(kids[i], kids[usize(random_below(static_cast<int>(i) + 1))]);
    if (kids.size() == 3) {
      const int u = tree[ntax]++;
      tree[u] = v;
      tree[kids[1]] = u;
      tree[kids[2]] = u;
      continue;
    }
    // The subtree grows in v's place from v and its first two children; the
    // branch above it counts as one more. Every further child goes, with a
    // new node, on one of the branches so far (3, 5, 7 ... of them): every
    // binary resolution is equally likely. v itself stays the subtree's top
    // (the root cannot move, and no node is spent on a stand-in): an
    // insertion above the top gives the new node the top's two children and
    // makes it and the child the top's children, which is the same tree.
    // The children not yet placed hang on v meanwhile.
    constexpr int above = -1;
    std::vector<int> branches = {kids[0], kids[1], above};
    int top_children[2] = {kids[0], kids[1]};
    for (size_t i = 2; i < kids.size(); ++i) {
      const int child = kids[i];
      const int on = branches[usize(random_below(static_cast<int>(branches.size())))];
      const int u = tree[ntax]++;
      if (on == above) {
        tree[top_children[0]] = u;
        tree[top_children[1]] = u;
        tree[u] = v;
        top_children[0] = u;
        top_children[1] = child;
        tree[child] = v;
      } else {
        tree[u] = tree[on];
        tree[on] = u;
        tree[child] = u;
        for (int& c : top_children)
          if (c == on) c = u;
      }
      // The branches of the child and of the new node: where the new node
      // went above, its branch is the one the old top had.
      branches.push_back(child);
      branches.push_back(u);
    }
  }
}

// ---- Random trees under constraints ----

namespace {

// The nodes of the working tree whose branches can take a new clade: every
// node below the root but the outgroup.
void list_join_branches(std::vector<int>& out) {
  out.assign(1, packed_ntax);
  for (size_t k = 0; k < out.size(); ++k) {
    const int x = out[k];
    if (x < packed_ntax) continue;
    out.push_back(first_child[x]);
    out.push_back(second_child[x]);
  }
}

// One random binary tree of the search's taxa that holds the constraints,
// into tree (search numbering): the taxa in random order after the
// outgroup, each on a branch drawn among those where it keeps every group
// (failing that, every positive group); negative groups still monophyletic
// at the end are mended by moving clades.
void build_random_constrained_tree(int* tree) {
  const int T = packed_ntax, root = T;
  std::vector<int> order(usize(T));
  for (int t = 0; t < T; ++t) order[usize(t)] = t;
  for (int k = T - 1; k > 1; --k) std::swap(order[usize(k)], order[usize(1 + random_below(k))]);
  work_tree = tree;
  build_wagner_start(order[0], order[1], order[2]);
  constraint_sets_of_partial_tree();
  std::vector<int> branches, preferred, fallback;
  for (int i = 3; i < T; ++i) {
    const int o = order[usize(i)];
    tree[o] = tree[root];
    list_join_branches(branches);
    preferred.clear();
    fallback.clear();
    for (int x : branches) {
      if (x == root || x == 0) continue;
      const int verdict = join_allowed_two_tier(o, x);
      if (verdict == 1) preferred.push_back(x);
      else if (verdict < 0) fallback.push_back(x);
    }
    const std::vector<int>& pool = preferred.empty() ? fallback : preferred;
    if (pool.empty()) constraint_failure();
    const int target = pool[usize(random_below(static_cast<int>(pool.size())))];
    join_subtree(o, target);
    ++tree[root];
    constraint_sets_of_partial_tree();
  }
  if (!positive_groups_hold()) constraint_failure();
  if (violated_negative_groups() && !repair_negative_groups()) constraint_failure();
}

// Uniform random resolutions of the constraint tree (its active taxa): the
// root keeps the outgroup and one node for the rest, every polytomy is
// resolved with every binary resolution equally likely, and the taxa absent
// from the constraint tree go, from the highest number down, each on a
// branch drawn among all branches of the tree so far (the outgroup's
// excepted, which would give the same tree as the branch beside it). Each
// tree arises in exactly one way, so all trees that hold the constraint
// tree are equally likely. Made in the full numbering, stored packed.
void random_constrained_trees(int* tree) {
  const int* ct = constraint_set.constraint_tree;
  std::copy(ct, ct + node_slots, tree);
  std::vector<signed char> inactive(usize(node_slots) + 1, 0);
  for (int t = 0; t < ntax; ++t) inactive[usize(t)] = !taxon_active[t] && tree[t] != 0;
  reduce_tree(tree, inactive.data());
  const int og = packed_to_full[0];
  auto children_count = [&]() {
    std::vector<int> kids(usize(node_slots) + 1, 0);
    const int n = tree_node_count(tree);
    for (int v = 0; v < n; ++v)
      if (v != ntax && (v > ntax || tree[v] != 0)) ++kids[usize(tree[v])];
    return kids;
  };
  std::vector<int> kids = children_count();
  if (kids[usize(ntax)] > 2) {
    const int u = tree[ntax]++;
    const int n = u;
    for (int v = 0; v < n; ++v)
      if (v != ntax && v != og && tree[v] == ntax && (v > ntax || tree[v] != 0)) tree[v] = u;
    tree[u] = ntax;
    kids = children_count();
  }
  std::vector<int> polytomies;
  for (int v = ntax; v < tree_node_count(tree); ++v)
    if (kids[usize(v)] > 2) polytomies.push_back(v);
  resolve_polytomies_at_random(tree, polytomies);
  renumber_internal_nodes(tree, nullptr);
  std::vector<int> branches;
  for (int t = ntax - 1; t >= 0; --t) {
    if (!taxon_active[t] || tree[t] != 0) continue;
    branches.clear();
    const int n = tree_node_count(tree);
    for (int v = 0; v < n; ++v)
      if (v != ntax && v != og && (v > ntax || tree[v] != 0)) branches.push_back(v);
    const int at = branches[usize(random_below(static_cast<int>(branches.size())))];
    const int u = tree[ntax]++;
    tree[u] = tree[at];
    tree[at] = u;
    tree[t] = u;
  }
  renumber_internal_nodes(tree, nullptr);
  pack_tree(tree);
}

void make_random_constrained_trees(int count, int polytomy_percent, const TreeGroupChoice& group) {
  if (polytomy_percent > 0) err_abort("Constrained random trees must be binary");
  if (ntrees + count > maxtrees)
    err_printf("To create %i random constrained trees, increase maxtrees to %i or more", count, ntrees + count);
  prepare_tree_group(group);
  seed_random();
  // With a constraint tree as the only constraint the trees are drawn
  // uniformly; groups make the draw only approximately uniform.
  const bool groups = constraint_set.positive_count + constraint_set.negative_count > 0;
  const bool uniform = constraint_tree_on && !groups;
  std::vector<int> tree(usize(node_slots) + 1, 0);
  for (int k = 0; k < count; ++k) {
    progress_update(k, count, "Working");
    std::fill(tree.begin(), tree.end(), 0);
    if (uniform) random_constrained_trees(tree.data());
    else build_random_constrained_tree(tree.data());
    append_tree_raw(tree.data());
    add_tree_to_group(ntrees - 1, group.group);
  }
  progress_end();
  if (count) tree_changed = 1;
  out_printf("%i%s random trees created (with constraints enforced)\n", count, groups ? " approximmately" : "");
}

}  // namespace

void cmd_randtrees() {
  need_data("generating random trees");
  int c = next_nonblank();
  if (c == '/') {
    shuffle_tree_order(random_seed);
    tree_changed = 1;
    return;
  }
  if (c == '*') {
    dichotomize_stored_trees();
    return;
  }
  TreeGroupChoice group = read_tree_group_choice(&c);
  input_ungetc();
  long long count = read_int();
  if (count < 0) err_abort("Give number of random trees to create");
  long long percent = 0, max_children = ntax;
  if (is_digit(peek_nonblank())) {
    percent = read_int();
    if (percent > 100) err_abort("Probability of polytomy must be 0 - 100");
    if (is_digit(peek_nonblank())) {
      max_children = read_int();
      if (max_children < 0) max_children = ntax;
    }
  }
  if (max_children < 3) max_children = 3;
  if (max_children > ntax) max_children = ntax;
  if (count_active_taxa() < 3) err_abort("Cannot have less than 4 active taxa");
  if (count > 1000000000) count = 1000000000;
  // With constraints in force the search prelude has packed them (and
  // hidden the stored trees): the trees are made in the search numbering.
  if (constraint_lock && constraints_on) {
    make_random_constrained_trees(static_cast<int>(count), static_cast<int>(percent), group);
    return;
  }
  seed_random();
  make_random_trees(static_cast<int>(count), static_cast<int>(percent), static_cast<int>(max_children), group);
}

void cmd_alltrees() {
  need_data("generating trees");
  int c = next_nonblank();
  if (c == '*') {
    enumerate_tree_shapes();
    return;
  }
  const bool polytomies = c == '&';
  if (!polytomies) input_ungetc();
  enumerate_all_trees(polytomies);
}
