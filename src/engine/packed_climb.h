// The climbs of the score alone, shared by the three versions of the word
// loops. Each kernel file includes this inside its own unnamed namespace,
// so that every version keeps a copy of its own, compiled for its
// instructions, with its node loops inlined into the climb (no call per
// node, and the loops' constants set up once per tree).
//
// The nodes are worked as climbs from the terminals, in the order of their
// numbers: a climb stops at a node whose other child is not done yet, and
// the climb that brings the second child works the node and goes on. Each
// inner node's down-pass words go to a scratch row, taken when the node is
// worked and given back once its parent has read it, last given first
// taken, so that the few rows in use stay in the cache.
#pragma once

// With Pairs, a node whose parent's first child waits already is worked
// together with the parent in one sweep, pair_steps(a, b, up_other, d):
// the node's words from a and b go straight into the parent's with
// up_other, the parent's words to d, and the node's own words are never
// stored. Without, every node is worked alone.
template <bool Pairs, class NodeSteps, class PairSteps>
inline int climb_tree_with(TreeClimb& c, NodeSteps&& node_steps, PairSteps&& pair_steps) {
  const int root = c.ntax, nodes = c.nodes;
  const int* __restrict tree = c.tree;
  int* __restrict row_of = c.row_of;
  const uint32_t** __restrict waiting_words = c.waiting_words;
  unsigned* __restrict waiting = c.waiting;
  int* __restrict free_rows = c.free_rows;
  int free_count = c.free_count;
  const unsigned round = c.round;
  const int lines_ahead = c.lines_ahead;
  int total = 0;
  for (int t = 0; t < c.ntax; ++t) {
    int node = tree[t];
    if (node == 0) continue;  // not in the tree
    const uint32_t* words = c.terminals.words[static_cast<std::ptrdiff_t>(t) * c.terminals.stride];
    int row = -1;
    // The first lines of the words that the next node worked reads beside
    // the climbing ones are asked for while `top` is worked: the waiting
    // child at its parent where one waits (the climb goes on there), else
    // the one at the next terminal's parent (a stale pointer where none
    // waits, which costs only the request).
    const int after = t + 1 < c.ntax ? tree[t + 1] : 0;
    auto ask_ahead = [&](int top) {
      const int up = top != root ? tree[top] : after;
      const int at = static_cast<unsigned>(up) < static_cast<unsigned>(nodes) && waiting[up] == round ? up : after;
      const char* next = reinterpret_cast<const char*>(waiting_words[at]);
      for (int l = 0; l < lines_ahead; ++l) __builtin_prefetch(next + 64 * l);
    };
    // A node out of range ends the climb, and a node worked waits anew:
    // a malformed tree (a cycle, a node of one child) scores short but
    // never reads outside the arrays or climbs for ever. The rows are one
    // for every inner node, which a climb never uses up.
    while (node >= root && node < nodes && free_count > 0) {
      if (waiting[node] != round) {
        waiting[node] = round;
        waiting_words[node] = words;
        row_of[node] = row;
        break;
      }
      waiting[node] = 0;
      const int mine = free_rows[--free_count];
      uint32_t* d = c.rows + static_cast<std::ptrdiff_t>(mine) * c.row_words;
      if constexpr (Pairs) {
        const int up = node != root ? tree[node] : -1;
        if (up >= root && up < nodes && waiting[up] == round) {
          waiting[up] = 0;
          if (lines_ahead) ask_ahead(up);
          total += pair_steps(waiting_words[node], words, waiting_words[up], d);
          // Three rows given back (the node's and the parent's waiting
          // children's, and the climbing child's), as below.
          free_rows[free_count] = row_of[node];
          free_count += row_of[node] >= 0;
          free_rows[free_count] = row;
          free_count += row >= 0;
          free_rows[free_count] = row_of[up];
          free_count += row_of[up] >= 0;
          words = d;
          row = mine;
          if (up == root) break;
          node = tree[up];
          continue;
        }
      }
      if (lines_ahead) ask_ahead(node);
      total += node_steps(waiting_words[node], words, d);
      // The children's rows are given back without a branch (half the
      // children are terminals, which have none: a branch on it would
      // often be mispredicted); two spare places take the writes.
      free_rows[free_count] = row_of[node];
      free_count += row_of[node] >= 0;
      free_rows[free_count] = row;
      free_count += row >= 0;
      words = d;
      row = mine;
      if (node == root) break;
      node = tree[node];
    }
  }
  c.free_count = free_count;
  return total;
}

template <class NodeSteps>
inline int climb_tree(TreeClimb& c, NodeSteps&& node_steps) {
  return climb_tree_with<false>(c, node_steps, node_steps);
}

template <class NodeSteps, class PairSteps>
inline int climb_tree(TreeClimb& c, NodeSteps&& node_steps, PairSteps&& pair_steps) {
  return climb_tree_with<true>(c, node_steps, pair_steps);
}
