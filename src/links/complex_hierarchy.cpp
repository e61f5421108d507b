// The hierarchy of dependences inside a complex ("cstree !"): each member
// hangs below the character it depends on, drawn as a tree lying on its
// side with the box characters of the other tree diagrams.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/tree_diagram.h"
#include "links/complexes.h"
#include "links/link_listing.h"

namespace {

// Working data of one picture, indexed by node except for next_row. The three references are
// borrowed from the caller and must outlive the struct. number_rows has to run before print_from,
// and both walk the leaves in the same order, so the leaf on row r is also the r-th line printed.
struct Drawing {
  const std::vector<int>& parent;
  const std::vector<int>& first_child;
  const std::vector<int>& next_sister;
  std::vector<int> last_child, leaves, row;
  std::vector<std::string> labels;
  int next_row = 1;

  // Leaves take rows 1, 2, 3 in walking order. An inner node takes the middle of its first and
  // last child, rounded up: children on rows 1 and 3 give (1+1+3)/2 = 2, an only child gives its
  // own row. Children are numbered first because the formula reads their rows.
  void number_rows(int v) {
    if (first_child[static_cast<size_t>(v)] < 0) {
      row[static_cast<size_t>(v)] = next_row++;
      return;
    }
    for (int c = first_child[static_cast<size_t>(v)]; c >= 0; c = next_sister[static_cast<size_t>(c)]) number_rows(c);
    row[static_cast<size_t>(v)] =
        (row[static_cast<size_t>(first_child[static_cast<size_t>(v)])] + 1 + row[static_cast<size_t>(last_child[static_cast<size_t>(v)])]) / 2;
  }

  void print_terminal(int v) {
    const int r = row[static_cast<size_t>(v)];
    std::vector<int> path;
    // The path is collected from the leaf up to the root, whose parent is -1, then turned round
    // because the line is built from the left.
    for (int a = parent[static_cast<size_t>(v)]; a >= 0; a = parent[static_cast<size_t>(a)]) path.push_back(a);
    std::reverse(path.begin(), path.end());
    std::string line;
    for (int a : path) {
      const size_t ai = static_cast<size_t>(a);
      if (r == row[ai]) {
        line += box_horizontal;
        line += box_horizontal;
        line += labels[ai];
      } else {
        // Off its own row a node leaves blanks as wide as its two bars and label, which keeps the
        // columns aligned.
        line += "  ";
        line += std::string(labels[ai].size(), ' ');
      }
      char connector = ' ';
      // Nodes on the path have at least one child, so first and last are valid indexes. Later
      // tests override earlier ones: the span of the children, then the node's own row, then a
      // child lying on this row.
      const int first = first_child[ai], last = last_child[ai];
      if (r >= row[static_cast<size_t>(first)] && r <= row[static_cast<size_t>(last)]) connector = box_vertical;
      if (r == row[ai]) connector = box_left_joint;
      for (int c = first; c >= 0; c = next_sister[static_cast<size_t>(c)]) {
        if (row[static_cast<size_t>(c)] != r) continue;
        if (c == first) connector = c == last ? box_horizontal : box_first;
        else if (c == last) connector = leaves[ai] == 2 ? box_up_joint : box_last;
        else connector = r == row[ai] ? box_cross : box_branch;
      }
      line += connector;
    }
    line += box_horizontal;
    line += ' ';
    line += labels[static_cast<size_t>(v)];
    line += '\n';
    out_string(line.c_str());
  }

  void print_from(int v) {
    if (first_child[static_cast<size_t>(v)] < 0) {
      print_terminal(v);
      return;
    }
    for (int c = first_child[static_cast<size_t>(v)]; c >= 0; c = next_sister[static_cast<size_t>(c)]) print_from(c);
  }
};

}  // namespace

void print_complex_hierarchy(const std::vector<int>& parent, const std::vector<int>& first_child,
                             const std::vector<int>& next_sister, int root, const std::vector<int>& node_char,
                             int width) {
  const size_t n = parent.size();
  Drawing d{parent, first_child, next_sister, {}, {}, {}, {}};
  // The 7 added to the longest name covers the colon and a number of up to six digits.
  size_t label_width = 7;
  if (char_names)
    for (int c : node_char)
      if (char_names[c]) label_width = std::max(label_width, std::strlen(char_names[c]) + 7);
  for (size_t i = 0; i < n; ++i) {
    const int c = node_char[i];
    std::string label = char_names && char_names[c] ? std::to_string(c) + ":" + char_names[c] : std::to_string(c);
    // A width of 0 means no limit, and one not below label_width cuts nothing. The number and
    // colon count as part of the label: at width 5, "12:length" becomes "12:le".
    if (width > 0 && static_cast<size_t>(width) < label_width && label.size() > static_cast<size_t>(width))
      label.resize(static_cast<size_t>(width));
    d.labels.push_back(label);
  }
  d.last_child.assign(n, -1);
  for (size_t v = 0; v < n; ++v)
    for (int c = first_child[v]; c >= 0; c = next_sister[static_cast<size_t>(c)]) d.last_child[v] = c;
  d.leaves.assign(n, 0);
  d.row.assign(n, 0);
  // The list grows while it is walked by index and holds parents before their children. Read
  // backwards, the children's leaf counts are ready when the parent adds them: a leaf and a pair
  // give 1 + 2 = 3.
  std::vector<int> order{root};
  for (size_t i = 0; i < order.size(); ++i)
    for (int c = first_child[static_cast<size_t>(order[i])]; c >= 0; c = next_sister[static_cast<size_t>(c)]) order.push_back(c);
  for (size_t i = order.size(); i-- > 0;) {
    const int v = order[i];
    if (first_child[static_cast<size_t>(v)] < 0) d.leaves[static_cast<size_t>(v)] = 1;
    else
      for (int c = first_child[static_cast<size_t>(v)]; c >= 0; c = next_sister[static_cast<size_t>(c)])
        d.leaves[static_cast<size_t>(v)] += d.leaves[static_cast<size_t>(c)];
  }
  // All rows must be known before the first line is printed, since a line compares its row with
  // those of nodes whose leaves come later.
  d.number_rows(root);
  d.print_from(root);
}

void show_complex_hierarchy() {
  partition_complexes();
  int selected = -1, width = 0;
  if (is_digit(peek_nonblank())) {
    const long long k = read_int();
    if (k >= ncomplexes) err_printf("Only %i complexes", ncomplexes);
    selected = static_cast<int>(k);
  }
  if (peek_nonblank() == 'x' || peek_nonblank() == 'X') {
    input_getc();
    const int ch = peek_nonblank();
    if (ch == '-' || !is_digit(ch)) err_abort("Expected maximum width of character names");
    width = static_cast<int>(read_int());
  }
  for (int k = 0; k < ncomplexes; ++k) {
    if (selected >= 0 && k != selected) continue;
    const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
    const int n = rec.nmembers;
    std::vector<std::vector<int>> dependents(static_cast<size_t>(n)), superordinates(static_cast<size_t>(n));
    bool tree_like = true;
    for (int m = 0; m < n && tree_like; ++m) {
      const int c = rec.members[static_cast<size_t>(m)];
      if (!linkable_char(c) || !char_links) continue;
      for (int r = 0; r < char_links[c].count && tree_like; ++r) {
        const LinkRule& rule = char_links[c].rules[r];
        // A rule fits the tree only if it has no subordinates of its own, dependent_states is 0
        // and its conditions all name one character of the same complex. A single rule that fails
        // rules out the whole complex.
        if (rule.nsubs > 0 || rule.dependent_states != 0 || rule.ncond < 1) {
          tree_like = false;
          break;
        }
        for (int i = 1; i < rule.ncond; ++i)
          if (rule.cond_chars[i] != rule.cond_chars[0]) tree_like = false;
        const int sup = rule.cond_chars[0];
        if (!tree_like || complex_of(sup) != k) {
          tree_like = false;
          break;
        }
        // This index counts within the superordinate's own complex, so it means something here
        // only after the complex_of test. Several rules on the same character are entered once and
        // do not count as two superordinates.
        const int s = char_member_index[sup];
        auto& sups = superordinates[static_cast<size_t>(m)];
        if (std::find(sups.begin(), sups.end(), s) == sups.end()) sups.push_back(s);
        auto& deps = dependents[static_cast<size_t>(s)];
        if (std::find(deps.begin(), deps.end(), m) == deps.end()) deps.push_back(m);
      }
    }
    // If two characters depend on each other and nothing else is in the complex, no member lacks a
    // superordinate, root stays -1 and the complex is refused.
    int root = -1;
    for (int m = 0; m < n && tree_like; ++m) {
      if (superordinates[static_cast<size_t>(m)].size() > 1) tree_like = false;
      if (superordinates[static_cast<size_t>(m)].empty() && root < 0) root = m;
    }
    if (!tree_like || root < 0) {
      out_printf("Complex %i is not tree-like...\n", k);
      continue;
    }
    // Leaves first, then the root, then the members with both.
    std::vector<int> node_of(static_cast<size_t>(n), -1), node_char;
    // The root is left out even if nothing depends on it, or it would be numbered twice. With 7
    // and 9 depending on 4, the nodes are 7, 9, 4 and root_node is 2.
    for (int m = 0; m < n; ++m)
      if (dependents[static_cast<size_t>(m)].empty() && m != root) {
        node_of[static_cast<size_t>(m)] = static_cast<int>(node_char.size());
        node_char.push_back(rec.members[static_cast<size_t>(m)]);
      }
    const int root_node = static_cast<int>(node_char.size());
    node_of[static_cast<size_t>(root)] = root_node;
    node_char.push_back(rec.members[static_cast<size_t>(root)]);
    for (int m = 0; m < n; ++m)
      if (node_of[static_cast<size_t>(m)] < 0) {
        node_of[static_cast<size_t>(m)] = static_cast<int>(node_char.size());
        node_char.push_back(rec.members[static_cast<size_t>(m)]);
      }
    const size_t nodes = node_char.size();
    std::vector<int> parent(nodes, -1), first_child(nodes, -1), next_sister(nodes, -1);
    for (int m = 0; m < n; ++m)
      if (!superordinates[static_cast<size_t>(m)].empty())
        parent[static_cast<size_t>(node_of[static_cast<size_t>(m)])] = node_of[static_cast<size_t>(superordinates[static_cast<size_t>(m)][0])];
    // Each node goes to the front of its parent's list, so the backward walk leaves sisters in
    // ascending node order.
    for (size_t v = nodes; v-- > 0;) {
      const int p = parent[v];
      if (p < 0) continue;
      next_sister[v] = first_child[static_cast<size_t>(p)];
      first_child[static_cast<size_t>(p)] = static_cast<int>(v);
    }
    out_printf("\nHierarchy of dependences for complex %i (%i chars.)\n", k, n);
    print_complex_hierarchy(parent, first_child, next_sister, root_node, node_char, width);
  }
  out_flush();
}
