// shpcomp: how alike the shapes of two trees are. Taxon labels are
// exchanged within the trees (which keeps their shapes) to make each tree's
// groups, as binary characters, fit the other tree with as few extra steps
// as possible; the cost reached measures the difference of the shapes.
// Also two ways to scramble the labels of one tree.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "data/tree_buffer.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "trees/relabelling_search.h"

void cmd_shpcomp();

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

// A terminal whose entry is 0 or less has no parent and so is not in the tree.
void require_complete(const int* tree, const char* message) {
  for (int t = 0; t < ntax; ++t)
    if (tree[t] <= 0) err_abort(message);
}

// Only the parents of terminals are permuted. Internal nodes keep theirs, so the shape stays the
// same while the taxa change places.
void scramble_tree(int x, bool keep_outgroup) {
  require_complete(tree_buffer[x], "Only complete trees can be randomized");
  std::vector<int> order(at(ntax));
  random_addition_sequence(ntax, order.data(), keep_outgroup ? outgroup : -1, nullptr);
  // Swaps entries so that the outgroup maps to itself and keeps its own parent. With outgroup 0,
  // the order 2, 0, 1 becomes 0, 2, 1.
  if (keep_outgroup) std::swap(order[at(outgroup)], *std::find(order.begin(), order.end(), outgroup));
  // The old parents are copied first because the row is overwritten in place while they are still
  // being read.
  std::vector<int> old(tree_buffer[x], tree_buffer[x] + ntax);
  for (int t = 0; t < ntax; ++t) tree_buffer[x][t] = old[at(order[at(t)])];
  renumber_internal_nodes(tree_buffer[x], nullptr);
}

// Works on slot 1 of the search, which is both loaded and read back here. The count is clamped
// before it is narrowed to int, so 0 becomes 1 and 5000000 becomes 1000000.
void switch_labels(int x, long long count) {
  RelabellingSearch search;
  search.load(1, tree_buffer[x]);
  search.perturb(static_cast<int>(std::clamp<long long>(count, 1, 1000000)));
  std::copy(search.tree[1].parent.begin(), search.tree[1].parent.end(), tree_buffer[x]);
  renumber_internal_nodes(tree_buffer[x], nullptr);
}

}  // namespace

void cmd_shpcomp() {
  need_trees();
  seed_random();
  bool rf_mode = false, write_back = false;
  for (;;) {
    const int c = peek_nonblank();
    if (c == '+')
      rf_mode = true;
    else if (c == '=')
      write_back = true;
    else
      break;
    next_nonblank();
  }
  // y stays at -1 until a second tree is known. In the brace form x gets the lower tree number,
  // whatever the order typed.
  int x = -1, y = -1;
  if (peek_nonblank() == '{') {
    std::vector<signed char> list(at(ntrees) + 1, 0);
    parse_list(list.data(), ntrees, "tree", nullptr);
    for (int i = 0; i < ntrees; ++i) {
      if (list[at(i)] <= 0) continue;
      if (x < 0)
        x = i;
      else if (y < 0)
        y = i;
      else
        err_abort("Group must contain only two trees");
    }
    if (y < 0) err_abort("Group contains less than two trees");
  } else {
    const long long n = read_int();
    check_tree_number(n);
    x = static_cast<int>(n);
  }
  // The "!" and "*" forms change x alone and return, so they are tested before a second tree
  // number is asked for.
  if (peek_nonblank() == '!') {
    next_nonblank();
    const bool keep_outgroup = peek_nonblank() == '!';
    if (keep_outgroup) next_nonblank();
    scramble_tree(x, keep_outgroup);
    return;
  }
  if (peek_nonblank() == '*') {
    next_nonblank();
    const long long n = read_int();
    require_complete(tree_buffer[x], "Only complete trees can be randomized");
    switch_labels(x, n);
    return;
  }
  if (y < 0) {
    const long long n = read_int();
    check_tree_number(n);
    y = static_cast<int>(n);
  }
  if (peek_nonblank() == 'x' || peek_nonblank() == 'X') {
    next_nonblank();
    read_relabelling_sizes();
  }
  for (int t = 0; t < ntax; ++t)
    if (tree_buffer[x][t] <= 0 || tree_buffer[y][t] <= 0)
      err_printf("To compare tree-shapes, trees must have the\nfull taxon sets. %s is absent from (one of) the tree(s).",
                 taxon_names && taxon_names[t] ? taxon_names[t] : "");
  out_printf("Relabeling trees %i and %i (%i starting points, %i cycles, %i rounds).\n", x, y,
             relabelling_sizes.starting_points, relabelling_sizes.cycles, relabelling_sizes.rounds);
  // The order matters: both trees must be loaded before characters are built from their groups,
  // and the characters must exist before the search runs.
  RelabellingSearch search;
  search.rf_mode = rf_mode;
  const int ids[2] = {x, y};
  for (int k = 0; k < 2; ++k) search.load(k, tree_buffer[ids[k]]);
  search.build_characters();
  search.run();
  // Without "=" the comparison leaves the tree buffer untouched.
  if (!write_back) return;
  for (int k = 0; k < 2; ++k) {
    // Slot k was loaded from ids[k], so its best labelling goes back to that same tree.
    std::copy(search.best_parent[k].begin(), search.best_parent[k].end(), tree_buffer[ids[k]]);
    renumber_internal_nodes(tree_buffer[ids[k]], nullptr);
  }
}
