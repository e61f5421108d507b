/*
 * Codes the groups of one tree as bit columns and counts the steps another tree needs to explain
 * them, to score how well the two agree. build_group_matrix fills the shared group_matrix, and
 * group_matrix_tree_length then reads it in one pass from the tips to the root, so a build has to
 * come before a length. The score and the distance are ratios of maximum, observed and least
 * steps. One matrix exists at a time: each build replaces the last, and each length replaces
 * last_length.
 */
#include "trees/group_matrix.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "data/dataset.h"
#include "interp/output.h"

namespace {

using Row = std::vector<uint64_t>;

size_t index(int terminal, int word, int words) {
  return static_cast<size_t>(terminal) * static_cast<size_t>(words) + static_cast<size_t>(word);
}

// Children of every node of a tree below its node count, and the internal
// nodes in an order that puts every child before its parent.
struct TreeShape {
  std::vector<int> first_child, next_sister, postorder;
  explicit TreeShape(const int* tree) {
    const int n = std::min(tree[ntax], node_slots);
    first_child.assign(static_cast<size_t>(n), -1);
    next_sister.assign(static_cast<size_t>(n), -1);
    // Counting down while putting each node at the head of its parent's list leaves the children
    // in ascending order.
    for (int v = n - 1; v >= 0; --v) {
      if (v == ntax || (v < ntax && tree[v] == 0)) continue;
      const int p = tree[v];
      if (p < ntax || p >= n) continue;
      next_sister[static_cast<size_t>(v)] = first_child[static_cast<size_t>(p)];
      first_child[static_cast<size_t>(p)] = v;
    }
    // Depth-first from the root; reversed, children come before parents.
    std::vector<int> stack = {ntax};
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      postorder.push_back(v);
      for (int c = first_child[static_cast<size_t>(v)]; c >= 0; c = next_sister[static_cast<size_t>(c)])
        if (c >= ntax) stack.push_back(c);
    }
    std::reverse(postorder.begin(), postorder.end());
  }
};

}  // namespace

void build_group_matrix(const int* tree, const signed char* excluded) {
  GroupMatrix& m = group_matrix;
  const int n = std::min(tree[ntax], node_slots);
  auto counted = [&](int t) { return tree[t] != 0 && !(excluded && excluded[t] > 0); };
  // Included terminals below every node.
  std::vector<int> count(static_cast<size_t>(n), 0);
  for (int t = 0; t < ntax; ++t) {
    if (!counted(t)) continue;
    for (int v = tree[t], steps = 0; v >= ntax && v < n && steps <= n; v = tree[v], ++steps) {
      ++count[static_cast<size_t>(v)];
      if (v == ntax) break;
    }
  }
  // The group number of each internal node (-1: none).
  std::vector<int> group_of(static_cast<size_t>(n), -1);
  m.ngroups = 0;
  for (int k = ntax + 1; k < n; ++k) {
    const int p = tree[k];
    const int here = count[static_cast<size_t>(k)];
    // A child's taxa are part of its parent's, so equal counts mean equal groups. In a chain of
    // nodes with the same taxa, the uppermost one alone can give the group.
    if (p < ntax || p >= n || here == 0 || here == count[static_cast<size_t>(p)]) continue;
    group_of[static_cast<size_t>(k)] = m.ngroups++;
  }
  m.words = (m.ngroups + 63) / 64;
  const size_t cells = static_cast<size_t>(ntax) * static_cast<size_t>(m.words);
  // Starting from all ones means either state for a terminal the loop below skips; such a terminal
  // never forces a step.
  m.may_be_zero.assign(cells, ~uint64_t{0});
  m.may_be_one.assign(cells, ~uint64_t{0});
  std::vector<int> inside(static_cast<size_t>(m.ngroups), 0);
  int included = 0;
  for (int t = 0; t < ntax; ++t) {
    if (!counted(t)) continue;
    ++included;
    // Inside every group on the way to the root, outside the others.
    for (int w = 0; w < m.words; ++w) m.may_be_one[index(t, w, m.words)] = 0;
    for (int v = tree[t], steps = 0; v > ntax && v < n && steps <= n; v = tree[v], ++steps) {
      const int g = group_of[static_cast<size_t>(v)];
      if (g < 0) continue;
      const uint64_t bit = uint64_t{1} << (g % 64);
      m.may_be_one[index(t, g / 64, m.words)] |= bit;
      m.may_be_zero[index(t, g / 64, m.words)] &= ~bit;
      ++inside[static_cast<size_t>(g)];
    }
  }
  // The outside count starts at 1: the all-0 ancestor at the root.
  m.group_max_sum = 0.0;
  for (int g = 0; g < m.ngroups; ++g) {
    const int in = inside[static_cast<size_t>(g)];
    // A group of 3 among 8 included taxa adds min(1 + 8 - 3, 3) = 3; a group of 7 adds min(2, 7) =
    // 2.
    m.group_max_sum += std::min(1 + included - in, in);
  }
}

double group_matrix_tree_length(const int* tree) {
  GroupMatrix& m = group_matrix;
  const int W = m.words;
  if (m.ngroups == 0) return m.last_length = 0.0;
  const int n = std::min(tree[ntax], node_slots);
  const TreeShape shape(tree);
  std::vector<uint64_t> zero(static_cast<size_t>(n) * static_cast<size_t>(W));
  std::vector<uint64_t> one(zero.size());
  std::vector<long long> steps(static_cast<size_t>(m.ngroups), 0);
  auto at = [&](int v, int w) { return static_cast<size_t>(v) * static_cast<size_t>(W) + static_cast<size_t>(w); };
  for (int t = 0; t < ntax && t < n; ++t)
    for (int w = 0; w < W; ++w) {
      zero[at(t, w)] = m.may_be_zero[index(t, w, W)];
      one[at(t, w)] = m.may_be_one[index(t, w, W)];
    }
  for (const int v : shape.postorder) {
    int children = 0;
    for (int c = shape.first_child[static_cast<size_t>(v)]; c >= 0; c = shape.next_sister[static_cast<size_t>(c)])
      ++children;
    const int a = shape.first_child[static_cast<size_t>(v)];
    if (children == 2) {
      const int b = shape.next_sister[static_cast<size_t>(a)];
      for (int w = 0; w < W; ++w) {
        // Fitch's rule on 64 groups at once: a state both children allow is kept; where none is
        // shared, as with {0} and {1}, the node gets both and one step is counted.
        const uint64_t z = zero[at(a, w)] & zero[at(b, w)];
        const uint64_t o = one[at(a, w)] & one[at(b, w)];
        uint64_t empty = ~(z | o);
        // The branch for polytomies writes only the bits of real groups, so the spare bits of the
        // last word can be 0 in both rows and look like a conflict. The mask keeps them out;
        // otherwise steps would be indexed past its end.
        if (w == W - 1 && m.ngroups % 64) empty &= (uint64_t{1} << (m.ngroups % 64)) - 1;
        zero[at(v, w)] = z | (empty & (zero[at(a, w)] | zero[at(b, w)]));
        one[at(v, w)] = o | (empty & (one[at(a, w)] | one[at(b, w)]));
        while (empty) {
          ++steps[static_cast<size_t>(w * 64 + std::countr_zero(empty))];
          empty &= empty - 1;
        }
      }
      continue;
    }
    // A polytomy (or a single child): per group, the states most children
    // allow, each other child costing a step.
    for (int g = 0; g < m.ngroups; ++g) {
      const int w = g / 64;
      const uint64_t bit = uint64_t{1} << (g % 64);
      int zeros = 0, ones = 0;
      for (int c = a; c >= 0; c = shape.next_sister[static_cast<size_t>(c)]) {
        zeros += (zero[at(c, w)] & bit) != 0;
        ones += (one[at(c, w)] & bit) != 0;
      }
      // Five children of which 3 allow 0 and 2 allow 1 give best = 3, 2 steps and state 0 alone; a
      // tie keeps both states.
      const int best = std::max(zeros, ones);
      steps[static_cast<size_t>(g)] += children - best;
      zero[at(v, w)] = (zero[at(v, w)] & ~bit) | (zeros == best ? bit : 0);
      one[at(v, w)] = (one[at(v, w)] & ~bit) | (ones == best ? bit : 0);
    }
  }
  double length = 0.0;
  for (int g = 0; g < m.ngroups; ++g) {
    long long s = steps[static_cast<size_t>(g)];
    if (!(zero[at(ntax, g / 64)] & (uint64_t{1} << (g % 64)))) ++s;
    // The floor of 1 keeps the length from falling below ngroups, and so the score from rising
    // above 1, when this tree lacks the members of a group.
    length += static_cast<double>(std::max(s, 1LL));
  }
  return m.last_length = length;
}

double group_matrix_length() { return group_matrix.last_length; }

double score_with_group_matrix(const int* tree) {
  const GroupMatrix& m = group_matrix;
  const double length = group_matrix_tree_length(tree);
  std::snprintf(message_buffer, message_buffer_size, "Integer conversion: %f, %f, %f\n", m.group_max_sum,
                static_cast<double>(m.ngroups), length);
  // With a maximum of 10, 4 groups and a length of 7 the score is (10 - 7) / (10 - 4) = 0.5.
  const double room = m.group_max_sum - m.ngroups;
  if (room <= 0.0) return 1.0;
  return (m.group_max_sum - length) / room;
}

// max_a and groups_a are copied and length_b is taken before the second build, because that build
// overwrites the matrix they come from. On return group_matrix holds the groups of tree_b and
// last_length the length of tree_a.
double group_matrix_distance(const int* tree_a, const int* tree_b, const signed char* excluded) {
  build_group_matrix(tree_a, excluded);
  double max_a = group_matrix.group_max_sum;
  const double groups_a = group_matrix.ngroups;
  const double length_b = group_matrix_tree_length(tree_b);
  build_group_matrix(tree_b, excluded);
  if (mrp_taxa_max) {
    int taxa = 0;
    for (int t = 0; t < ntax; ++t) taxa += tree_a[t] != 0;
    max_a = 3;
    for (int d = 2; taxa >= 2 * d; ++d) {
      max_a += d;
      if (taxa > 2 * d) max_a += d;
    }
  }
  const double length_a = group_matrix_tree_length(tree_a);
  const double max_b = group_matrix.group_max_sum;
  const double groups_b = group_matrix.ngroups;
  const double room = (max_a + max_b) - (groups_a + groups_b);
  if (room <= 0.0) return 1.0;
  return ((max_a + max_b) - (length_a + length_b)) / room;
}
