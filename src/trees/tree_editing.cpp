// `edit`: one stored tree changed step by step from the command line: a
// clade moved to another branch, a clade rerooted, internal nodes collapsed,
// an absent taxon added, the last step undone, copies stored. After every
// step the internal nodes are numbered canonically, so that the numbers of
// the drawing are the numbers the next step uses.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/search_data.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"

namespace {

using Tree = std::vector<int>;

struct EditSession {
  int number = 0;      // the tree's slot
  int shown = 0;       // the node whose clade is drawn and edited
  bool quiet = false;  // "]": no drawing
  bool scored = false; // "*": the score under every drawing
  Tree tree, undo;
  bool finish_after_step = false;
};

int count_of(const Tree& t) { return t[usize(ntax)]; }

bool present(const Tree& t, int v) { return v >= 0 && v < count_of(t) && (v == ntax || t[usize(v)] != 0); }

// v lies in the clade of a (a itself included).
bool inside(const Tree& t, int v, int a) {
  if (!present(t, v)) return false;
  for (int x = v, guard = 0; guard <= node_slots; ++guard) {
    if (x == a) return true;
    if (x == ntax) return false;
    x = t[usize(x)];
  }
  return false;
}

std::vector<int> children_of(const Tree& t, int v) {
  std::vector<int> out;
  for (int x = 0; x < count_of(t); ++x)
    if (x != ntax && present(t, x) && t[usize(x)] == v) out.push_back(x);
  return out;
}

// Canonical numbering; the shown node follows its node.
void renumber(EditSession& s) {
  std::vector<int> origin(usize(node_slots) + 1);
  for (int i = 0; i < node_slots; ++i) origin[usize(i)] = i;
  renumber_internal_nodes(s.tree.data(), origin.data());
  for (int i = 0; i < count_of(s.tree); ++i)
    if (origin[usize(i)] == s.shown) {
      s.shown = i;
      break;
    }
}

void show(EditSession& s) {
  if (s.quiet) return;
  double score = 0.0;
  if (s.scored) score = score_tree_by_chars(s.tree.data());
  clear_node_labels();
  for (int v = 0; v < count_of(s.tree); ++v)
    if (node_labels && node_labels[v]) std::snprintf(node_labels[v], usize(2 * name_length), "%i", v);
  std::snprintf(message_buffer, message_buffer_size, "Tree %i", s.number);
  print_tree_diagram(s.tree.data(), s.shown);
  clear_node_labels();
  if (!s.scored) return;
  bool continuous = false;
  for (int c = 0; c < nchar && !continuous; ++c) continuous = char_records[c].active && char_records[c].is_continuous;
  if (kimp_on || landmark_chars_used)
    out_printf("Score: %.5f\n", score);
  else if (continuous)
    out_printf("Score: %.3f\n", score);
  else
    out_printf("Score: %.0f\n", score);
}

[[noreturn]] void not_in_clade(int v, int shown) { err_abort("Node", int_text(v), "does not belong to", int_text(shown)); }

void report_line(const EditSession& s, const std::string& text) {
  if (!s.quiet || !report_on) return;
  out_printf("Tree %i: %s", s.number, text.c_str());
  out_newline();
}

std::string node_text(int v) { return v < ntax ? taxon_names[v] : std::to_string(v); }

// A node number or a taxon name; -1 when neither follows.
int read_node_ref() {
  const int c = peek_nonblank();
  if (is_digit(c)) return static_cast<int>(std::min<long long>(read_int(), 1LL << 30));
  if (c == EOF || c <= 0 || !taxon_name_char(c)) return -1;
  next_nonblank();
  const int t = read_taxon_ref();
  if (taxon_ref_count > 1) err_abort("Taxon reference matches several taxa");
  return t;
}

// The clade of f rooted on the branch above q (q inside it, not f).
void reroot_clade(Tree& t, int f, int q) {
  std::vector<int> path;  // q, a1, ..., up to the child of f
  for (int x = q; x != f; x = t[usize(x)]) path.push_back(x);
  if (path.size() < 2) return;  // already next to the clade's root
  const int top = path.back();
  for (int o : children_of(t, f))
    if (o != top) t[usize(o)] = top;
  for (size_t j = path.size() - 1; j >= 2; --j) t[usize(path[j])] = path[j - 1];
  t[usize(path[1])] = f;
  t[usize(q)] = f;
}

// Node f (detached) onto the branch below `to` through the node `join`; onto
// the root, join takes all the root's descendants and f becomes their sister.
void attach_below(Tree& t, int f, int to, int join) {
  if (to == ntax) {
    for (int x : children_of(t, ntax)) t[usize(x)] = join;
    t[usize(join)] = ntax;
    t[usize(f)] = ntax;
  } else {
    t[usize(join)] = t[usize(to)];
    t[usize(to)] = join;
    t[usize(f)] = join;
  }
}

// The clade of f onto the branch below `to`: its old node goes when it is
// left with one descendant (and is the node used for the join).
void move_clade(EditSession& s, int f, int to) {
  Tree& t = s.tree;
  const int p = t[usize(f)];
  t[usize(f)] = 0;
  int freed = -1;
  std::vector<int> rest = children_of(t, p);
  if (p == ntax && rest.size() == 1 && rest[0] < ntax) {
    // Beside the root's only other branch, a terminal: every place left is
    // the place the clade had.
    t[usize(f)] = p;
    return;
  }
  if (p != ntax && rest.size() == 1) {
    t[usize(rest[0])] = t[usize(p)];
    freed = p;
    if (s.shown == p) s.shown = rest[0];
  } else if (p == ntax && rest.size() == 1 && rest[0] >= ntax) {
    // The root keeps two branches: its only child's descendants move up.
    const int c = rest[0];
    for (int x : children_of(t, c)) t[usize(x)] = ntax;
    freed = c;
    if (to == c) to = ntax;
    if (s.shown == c) s.shown = ntax;
  }
  const int join = freed >= 0 ? freed : count_of(t);
  if (freed < 0) t[usize(ntax)] = join + 1;
  attach_below(t, f, to, join);
}

void add_taxon(EditSession& s, int f, int to) {
  Tree& t = s.tree;
  if (to != ntax && !present(t, to)) err_printf("No node %i in tree", to);
  const int join = count_of(t);
  if (join >= node_slots) err_abort("No room for another node in tree", int_text(s.number));
  t[usize(ntax)] = join + 1;
  attach_below(t, f, to, join);
}

void collapse_nodes(EditSession& s) {
  Tree& t = s.tree;
  std::vector<int> marks(usize(node_slots) + 1, 0);
  std::vector<int> listed;
  for (;;) {
    const long long v = read_int();
    if (v < 0) err_abort("Give number/node of tree to edit");
    if (v < ntax) err_abort("Cannot \"collapse\" a terminal taxon -", int_text(v));
    if (v >= count_of(t)) err_abort("No node", int_text(v), "in tree", int_text(s.number));
    if (v != ntax) marks[usize(v)] = 1;
    listed.push_back(static_cast<int>(v));
    if (peek_nonblank() != '+') break;
    next_nonblank();
  }
  if (peek_nonblank() == ';') s.finish_after_step = true;
  std::string text = "deleting node(s) " + std::to_string(listed[0]);
  for (size_t i = 1; i < listed.size(); ++i) text += ", " + std::to_string(listed[i]);
  report_line(s, text);
  // The shown node's terminals find the lowest surviving node of its path.
  std::vector<int> below;
  for (int x = 0; x < ntax; ++x)
    if (inside(t, x, s.shown)) below.push_back(x);
  collapse_marked_nodes(t.data(), marks.data());
  if (s.shown >= ntax && !below.empty()) {
    int a = below[0];
    auto covers = [&](int node) {
      for (int x : below)
        if (!inside(t, x, node)) return false;
      return true;
    };
    while (a != ntax && !covers(a)) a = t[usize(a)];
    s.shown = a;
  }
}

// One step; false when the editing ends.
bool edit_step(EditSession& s) {
  const int c = peek_nonblank();
  if (c == ';' || c == EOF || c <= 0) return false;
  if (c == '>') {
    next_nonblank();
    if (ntrees >= maxtrees) err_abort("Cannot store more trees");
    Tree copy = s.tree;
    renumber_internal_nodes(copy.data(), nullptr);
    append_tree_raw(copy.data());
    tree_changed = 1;
    return true;
  }
  if (c == '<') {
    next_nonblank();
    s.tree = s.undo;
    return true;
  }
  s.undo = s.tree;
  if (c == '/') {
    next_nonblank();
    collapse_nodes(s);
    return true;
  }
  const int f = read_node_ref();
  if (f < 0) return false;
  const bool adding = f < ntax && s.tree[usize(f)] == 0;
  if (!adding && !inside(s.tree, f, s.shown)) not_in_clade(f, s.shown);
  const int to = read_node_ref();
  if (to < 0) return false;
  if (!adding && f != ntax && s.tree[usize(f)] == to) {
    if (f >= ntax && to >= ntax)
      err_printf("Cannot move %i to %i\n(if you meant to collapse the node,\nuse the \"/\" option of the edit command)", f,
                 to);
    err_printf("Cannot move %i to %i", f, to);
  }
  if (adding) {
    add_taxon(s, f, to);
    return true;
  }
  if (to == f) return true;
  if (!inside(s.tree, to, s.shown)) not_in_clade(to, s.shown);
  if (inside(s.tree, to, f)) {
    report_line(s, "rerooting clade " + std::to_string(f) + " on " + node_text(to));
    if (f == ntax)
      reroot_tree(s.tree.data(), to, ntax);
    else
      reroot_clade(s.tree, f, to);
    return true;
  }
  report_line(s, "moving " + node_text(f) + " to " + node_text(to));
  move_clade(s, f, to);
  return true;
}

}  // namespace

void cmd_edit() {
  need_trees();
  EditSession s;
  int c = peek_nonblank();
  if (c == ']' || c == '*') {
    next_nonblank();
    s.quiet = c == ']';
    s.scored = c == '*';
  }
  const long long number = read_int();
  if (number < 0) err_abort("Give number & node of tree to edit");
  if (number >= ntrees) err_abort("Only", int_text(ntrees), "trees in memory");
  s.number = static_cast<int>(number);
  s.tree.assign(tree_buffer[s.number], tree_buffer[s.number] + node_slots);
  s.tree.resize(usize(node_slots) + 1, 0);
  c = peek_nonblank();
  if (c == '=') {
    next_nonblank();
    s.shown = ntax;
  } else {
    const long long node = read_int();
    if (node < 0) err_abort("Give number/node of tree to edit");
    if (node >= count_of(s.tree) || !present(s.tree, static_cast<int>(node)))
      err_abort("No node", int_text(node), "in tree", int_text(s.number));
    s.shown = static_cast<int>(node);
  }
  if (s.scored) prepare_optimization();
  s.undo = s.tree;
  // Every completed step is kept in the stored tree, so that an error
  // leaves the tree as the last step made it.
  auto store = [&] {
    Tree done = s.tree;
    renumber_internal_nodes(done.data(), nullptr);
    std::copy(done.begin(), done.begin() + node_slots, tree_buffer[s.number]);
    tree_changed = 1;
  };
  set_prompt("from[root]/to");
  struct Prompt {
    ~Prompt() { set_prompt("qor*"); }
  } prompt;
  for (;;) {
    show(s);
    if (s.finish_after_step) break;
    if (!edit_step(s)) break;
    renumber(s);
    store();
  }
  store();
}
