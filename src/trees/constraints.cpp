// Topological constraints: `force` defines and lists them, `constrain`
// switches their enforcement, `mono` reports which trees fulfil them; the
// tree-buffer commands test trees through check_tree_constraints and
// count_constraint_violations, `condense` keeps what mark_constrained_nodes
// says.
#include "trees/constraints.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/tree_buffer.h"
#include "data/tree_reader.h"
#include "engine/engine_interface.h"
#include "interp/command_loop.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "trees/group_table.h"
#include "trees/resampling.h"

namespace {

constexpr uint32_t low_bits = 0x55555555u;

size_t usize(int n) { return static_cast<size_t>(n); }

// Words per row for a count of constraints: there is always room for one more.
int words_for(int count) { return count / 16 + 1; }

uint32_t field_of(uint32_t word, int f) { return (word >> (2 * f)) & 3u; }

// One bit (the low one) per empty field of a word.
uint32_t empty_fields(uint32_t w) { return ~(w | (w >> 1)) & low_bits; }

// The fields of word w that hold constraints (count constraints in all).
uint32_t fields_in_use(int w, int count) {
  int used = count - 16 * w;
  if (used >= 16) return 0xFFFFFFFFu;
  if (used <= 0) return 0;
  return (1u << (2 * used)) - 1;
}

// Children of the internal nodes of a tree, and its internal nodes with
// every node after its children.
struct TreeShape {
  std::vector<std::vector<int>> children;
  std::vector<int> postorder;  // internal nodes, children first
  int nodes = 0;
};

TreeShape shape_of(const int* tree) {
  TreeShape s;
  s.nodes = tree_node_count(tree);
  s.children.assign(usize(s.nodes), {});
  for (int v = 0; v < s.nodes; ++v) {
    if (v == ntax) continue;
    if (v < ntax && tree[v] == 0) continue;
    int p = tree[v];
    if (p < ntax || p >= s.nodes) continue;
    s.children[usize(p)].push_back(v);
  }
  std::vector<int> stack{ntax};
  while (!stack.empty()) {
    int v = stack.back();
    stack.pop_back();
    s.postorder.push_back(v);
    for (int c : s.children[usize(v)])
      if (c >= ntax) stack.push_back(c);
  }
  std::reverse(s.postorder.begin(), s.postorder.end());
  return s;
}

uint32_t* row_of(uint32_t* rows, int words, int v) { return rows + usize(v) * usize(words); }

// The constraints being read by one `force` command, kept aside until the
// command has read all its options, so that an error leaves the constraints
// already defined in force.
struct ConstraintDraft {
  std::vector<std::vector<unsigned char>> positive;  // codes per taxon
  std::vector<std::vector<unsigned char>> negative;
  std::vector<int> tree;  // empty when none
  bool tree_floating = false;
  std::vector<unsigned char> global_floaters;
};

[[noreturn]] void positives_first() { err_abort("Must define all positive constraints before the negative ones"); }

// Reads the items of one bracketed group after its "[" up to the "]".
std::vector<unsigned char> read_group() {
  std::vector<unsigned char> codes(usize(ntax), code_outside);
  unsigned char code = code_inside;
  for (;;) {
    int c = next_nonblank();
    if (c == ']') return codes;
    if (c == ';') err_abort("Unexpected semicolon within brackets");
    if (c == '(') {
      code = code_floating;
      continue;
    }
    if (c == ')') {
      code = code_inside;
      continue;
    }
    if (!(c == '{' || c == '@' || is_digit(c) || taxon_name_char(c)))
      err_abort("Found allien character within brackets");
    int t = read_taxon_ref();
    if (taxon_ref_count != 0) {
      for (int x = 0; x < ntax; ++x)
        if (taxon_marks && taxon_marks[x]) codes[usize(x)] = code;
      continue;
    }
    if (t < 0) err_abort("Expected taxon name");
    codes[usize(t)] = code;
  }
}

void check_negative_group(const std::vector<unsigned char>& codes) {
  int in = 0, out = 0;
  for (unsigned char c : codes) {
    in += c == code_inside;
    out += c == code_outside;
  }
  if (in < 2 || out < 2)
    err_abort("Group defined cannot be non-monophyletic!\n(must have at least two taxa in, two out)");
}

// A group of one taxon (or none) is a group of every tree: nothing to
// enforce, and most likely a mistyped group.
void check_positive_group(const std::vector<unsigned char>& codes) {
  int in = 0;
  for (unsigned char c : codes) in += c == code_inside;
  if (in < 2) err_abort("Group defined has fewer than two taxa inside (a group must hold at least two)");
}

// A run of bracketed groups: "[..] [..] ...".
void read_group_run(ConstraintDraft& d, bool negative) {
  if (!negative && !d.negative.empty()) positives_first();
  while (peek_nonblank() == '[') {
    input_getc();
    std::vector<unsigned char> codes = read_group();
    if (negative) {
      check_negative_group(codes);
      d.negative.push_back(std::move(codes));
    } else {
      check_positive_group(codes);
      d.positive.push_back(std::move(codes));
    }
  }
}

// A tree given as "&/", "&N" or "(" parenthetical ")"; empty when no tree
// follows. Omitted taxa of a parenthetical tree go to its base outside all
// groups when `include_omitted`, otherwise they stay absent.
std::vector<int> read_constraint_source_tree(bool include_omitted) {
  int c = next_nonblank();
  std::vector<int> tree(usize(node_slots) + usize(ntax) + 2, 0);
  if (c == '&') {
    if (ntrees == 0) err_abort("No trees in memory (& refers to a specific tree, none available)");
    int t;
    if (peek_nonblank() == '/') {
      input_getc();
      t = ntrees - 1;
    } else {
      long long n = read_int();
      if (n < 0 || n >= ntrees) err_abort("& must be followed by a tree number ( 0 -", int_text(ntrees - 1), ")");
      t = static_cast<int>(n);
    }
    std::copy(tree_buffer[t], tree_buffer[t] + node_slots, tree.begin());
    tree.resize(usize(node_slots));
    return tree;
  }
  if (c == '(') {
    unsigned char kept = absincl_on;
    absincl_on = include_omitted ? 1 : 0;
    struct Restore {
      unsigned char value;
      ~Restore() { absincl_on = value; }
    } restore{kept};
    // The tree text runs to the end of the command: its ";" is left for the
    // command loop.
    if (parse_parenthetical_tree(tree.data()) == ';') input_ungetc();
    tree.resize(usize(node_slots));
    return tree;
  }
  input_ungetc();
  return {};
}

// Every internal node but the root of the tree as one group, in increasing
// node number; a root of two children, one of them a terminal, gives no
// group for the other child.
void append_skeleton_groups(const std::vector<int>& tree, std::vector<std::vector<unsigned char>>& groups) {
  const int n = tree_node_count(tree.data());
  TreeShape s = shape_of(tree.data());
  int skipped = -1;
  const std::vector<int>& root_children = s.children[usize(ntax)];
  if (root_children.size() == 2) {
    if (root_children[0] < ntax) skipped = root_children[1];
    else if (root_children[1] < ntax) skipped = root_children[0];
  }
  for (int v = ntax + 1; v < n; ++v) {
    if (v == skipped) continue;
    std::vector<unsigned char> codes(usize(ntax), code_floating);
    for (int x = 0; x < ntax; ++x) {
      if (tree[usize(x)] == 0) continue;
      int a = x;
      while (a != ntax && a != v) a = tree[usize(a)];
      codes[usize(x)] = a == v ? code_inside : code_outside;
    }
    groups.push_back(std::move(codes));
  }
}

// Taxa for the global floaters, up to the next option character.
void read_global_floaters(ConstraintDraft& d, unsigned char bit) {
  static const char* stops = "*+-/:;<=>";
  for (;;) {
    int c = peek_nonblank();
    if (c == EOF || std::strchr(stops, c)) break;
    input_getc();
    int t = read_taxon_ref();
    if (taxon_ref_count != 0) {
      for (int x = 0; x < ntax; ++x)
        if (taxon_marks && taxon_marks[x]) d.global_floaters[usize(x)] |= bit;
      continue;
    }
    if (t < 0) err_abort("Expected taxon name");
    d.global_floaters[usize(t)] |= bit;
  }
  if (menu_scope && scope_taxa)
    for (int x = 0; x < ntax; ++x)
      if (scope_taxa[x] > 0) d.global_floaters[usize(x)] |= bit;
}

// Packs groups of codes into rows of two-bit fields (node_slots rows);
// unused fields of the last word hold 3.
uint32_t* pack_groups(const std::vector<std::vector<unsigned char>>& groups, int words, unsigned char floater_bit,
                      const std::vector<unsigned char>& floaters) {
  auto* rows = ram_new_zero<uint32_t>(usize(node_slots) * usize(words));
  const int count = static_cast<int>(groups.size());
  for (int x = 0; x < ntax; ++x) {
    uint32_t* row = row_of(rows, words, x);
    for (int w = 0; w < words; ++w) row[w] = ~fields_in_use(w, count);
    for (int g = 0; g < count; ++g) {
      uint32_t code = (floaters[usize(x)] & floater_bit) ? code_floating : groups[usize(g)][usize(x)];
      row[g / 16] |= code << (2 * (g % 16));
    }
  }
  return rows;
}

void release_search_layers() {
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
}

int tree_group_count_of(const ConstraintSet& s) {
  return s.constraint_tree_nodes ? s.constraint_tree_nodes - ntax - 1 : 0;
}

// A copy of the tree rooted on the outgroup, as every search roots its
// trees: the groups of the constraint tree (whose root holds the outgroup)
// are then judged as the searches judge them, whatever root the tree had.
std::vector<int> rooted_on_outgroup(const int* tree) {
  std::vector<int> copy(tree, tree + node_slots);
  if (outgroup >= 0 && outgroup < ntax && tree[outgroup] != 0 && tree[outgroup] != ntax)
    reroot_tree(copy.data(), outgroup, ntax);
  return copy;
}

// Installs the draft as the constraints of the data set.
void install_constraints(const ConstraintDraft& d) {
  ram_unlock_if_held(&constraint_lock);
  constraint_set = ConstraintSet{};
  ConstraintSet& s = constraint_set;
  s.positive_count = static_cast<int>(d.positive.size());
  s.negative_count = static_cast<int>(d.negative.size());
  s.global_floaters = ram_new<unsigned char>(usize(ntax));
  std::copy(d.global_floaters.begin(), d.global_floaters.end(), s.global_floaters);
  if (s.positive_count) {
    s.positive_words = words_for(s.positive_count);
    s.positive_rows = pack_groups(d.positive, s.positive_words, 1, d.global_floaters);
    s.positive_steps = ram_new_zero<int>(16 * usize(s.positive_words));
    s.last_word_mask = fields_in_use(s.positive_words - 1, s.positive_count);
    if (s.last_word_mask == 0) s.last_word_mask = 0xFFFFFFFFu;
  }
  if (s.negative_count) {
    s.negative_words = words_for(s.negative_count);
    s.negative_rows = pack_groups(d.negative, s.negative_words, 2, d.global_floaters);
    s.negative_steps = ram_new_zero<int>(16 * usize(s.negative_words));
  }
  if (!d.tree.empty()) {
    s.constraint_tree = ram_new<int>(usize(node_slots));
    std::copy(d.tree.begin(), d.tree.end(), s.constraint_tree);
    s.constraint_tree_nodes = s.constraint_tree[ntax];
    for (int x = 0; x < ntax; ++x)
      if (s.constraint_tree[x] == 0) s.tree_floaters = 1;
  }
  if (s.positive_count + s.negative_count + s.constraint_tree_nodes) {
    ram_lock(&constraint_lock);
  } else {
    constraint_set = ConstraintSet{};
    constraints_on = 0;
  }
}

void report_read(const ConstraintSet& s) {
  out_string("Read ");
  append_printf("%i negative constraints, %i positive constraints", s.negative_count, s.positive_count);
  if (s.constraint_tree_nodes) {
    append_printf(", %i tree-constraints", tree_group_count_of(s));
    if (s.tree_floaters) {
      int absent = 0;
      for (int x = 0; x < ntax; ++x) absent += s.constraint_tree[x] == 0;
      append_printf(" (with %i taxa as global floaters)", absent);
    }
  }
  out_endline();
}

// `force [ N`: keeps the first N positive groups.
void truncate_positive(long long n) {
  if (n == 0) err_abort("To erase constraints, use \"force];\"");
  ConstraintSet& s = constraint_set;
  if (!constraint_lock || n < 0 || n >= s.positive_count) return;
  s.positive_count = static_cast<int>(n);
  for (int x = 0; x < ntax; ++x) {
    uint32_t* row = row_of(s.positive_rows, s.positive_words, x);
    for (int w = 0; w < s.positive_words; ++w) row[w] |= ~fields_in_use(w, s.positive_count);
  }
  int last = words_for(s.positive_count) - 1;
  s.last_word_mask = fields_in_use(last, s.positive_count);
  if (s.last_word_mask == 0) s.last_word_mask = 0xFFFFFFFFu;
}

// ---- Counting on trees ----

bool positive_fulfilled(int c) { return constraint_set.positive_steps[c] <= 1; }

// Per negative constraint: 1 when the tree holds taxa both inside and outside it.
std::vector<char> find_applicable_negatives(const int* tree) {
  const ConstraintSet& s = constraint_set;
  std::vector<uint32_t> seen(usize(s.negative_words), 0);
  for (int x = 0; x < ntax; ++x) {
    if (tree[x] == 0) continue;
    const uint32_t* row = row_of(s.negative_rows, s.negative_words, x);
    for (int w = 0; w < s.negative_words; ++w) {
      // A floating taxon counts neither inside nor outside.
      uint32_t both = row[w] & (row[w] >> 1) & low_bits;
      uint32_t plain = row[w] & ~(both | (both << 1));
      seen[usize(w)] |= plain;
    }
  }
  std::vector<char> applies(usize(s.negative_count), 0);
  for (int c = 0; c < s.negative_count; ++c) applies[usize(c)] = field_of(seen[usize(c / 16)], c % 16) == 3;
  return applies;
}

bool negative_fulfilled(int c, const std::vector<char>& applies) {
  return !applies[usize(c)] || constraint_set.negative_steps[c] >= 2;
}

void positive_pass(const int* tree, bool record) {
  const ConstraintSet& s = constraint_set;
  constraint_down_pass(tree, s.positive_rows, s.positive_steps, s.positive_words, record);
}

void negative_pass(const int* tree) {
  const ConstraintSet& s = constraint_set;
  constraint_down_pass(tree, s.negative_rows, s.negative_steps, s.negative_words, false);
}

struct SwitchesOff {
  unsigned char report = report_on, brk = break_on, collapse = temp_collapse;
  SwitchesOff() { report_on = break_on = temp_collapse = 0; }
  ~SwitchesOff() {
    report_on = report;
    break_on = brk;
    temp_collapse = collapse;
  }
};


// The constraint tree rooted on the outgroup, without the group of all its
// taxa but the outgroup: a tree so rooted holds that group, or holds it as a
// polytomy at its root, so it constrains nothing.
std::vector<int> judged_on_outgroup(const int* given) {
  std::vector<int> tree = rooted_on_outgroup(given);
  if (outgroup < 0 || outgroup >= ntax || tree[usize(outgroup)] != ntax) return tree;
  int children = 0, other = -1;
  for (int v = 0; v < tree[usize(ntax)]; ++v)
    if (v != ntax && tree[usize(v)] == ntax) {
      ++children;
      if (v != outgroup) other = v;
    }
  if (children == 2 && other > ntax) {
    std::vector<int> marks(usize(node_slots) + 1, 0);
    marks[usize(other)] = 1;
    collapse_marked_nodes(tree.data(), marks.data());
  }
  return tree;
}

// The constraint tree and the strict consensus of it and the tree, both
// judged rooted on the outgroup: a constraint tree read with another root
// has groups holding the outgroup, which no tree so rooted has (not even
// the tree the constraint was taken from).
struct ConstraintComparison {
  std::vector<int> constraint;
  std::vector<int> consensus;
};

ConstraintComparison consensus_with_constraint_tree(const int* given) {
  SwitchesOff off;
  ConstraintComparison c;
  c.constraint = judged_on_outgroup(constraint_set.constraint_tree);
  std::vector<int> tree = rooted_on_outgroup(given);
  c.consensus.assign(usize(node_slots) + 1, 0);
  int* pair[2] = {c.constraint.data(), tree.data()};
  std::vector<signed char> excluded(usize(node_slots) + 1, 0);
  make_strict_consensus(pair, c.consensus.data(), 2, nullptr, excluded.data(), 0);
  return c;
}

bool tree_constraint_fulfilled(const int* tree) {
  const ConstraintSet& s = constraint_set;
  unsigned char kept_unshared = ignore_unshared;
  ignore_unshared = 1;
  struct Restore {
    unsigned char value;
    ~Restore() { ignore_unshared = value; }
  } restore{kept_unshared};
  ConstraintComparison c = consensus_with_constraint_tree(tree);
  // Taxa that are inactive, missing from the tree and in the constraint tree
  // are judged by the constraint tree without them.
  std::vector<signed char> pruned(usize(node_slots) + 1, 0);
  bool any = false;
  for (int x = 0; x < ntax; ++x)
    if (!taxon_active[x] && tree[x] == 0 && s.constraint_tree[x] != 0) {
      pruned[usize(x)] = 1;
      any = true;
    }
  if (any) {
    reduce_tree(c.constraint.data(), pruned.data());
    reduce_tree(c.consensus.data(), pruned.data());
  }
  return c.consensus[usize(ntax)] == c.constraint[usize(ntax)];
}

// Terminals of each node of the tree that the constraint tree holds (all
// present terminals when no taxon floats for the tree constraint).
std::vector<int> counts_in_constraint(const int* tree, const TreeShape& shape) {
  const ConstraintSet& s = constraint_set;
  std::vector<int> counts(usize(shape.nodes), 0);
  for (int x = 0; x < ntax && x < shape.nodes; ++x)
    counts[usize(x)] = tree[x] != 0 && (!s.tree_floaters || s.constraint_tree[x] != 0) ? 1 : 0;
  for (int v : shape.postorder)
    for (int c : shape.children[usize(v)]) counts[usize(v)] += counts[usize(c)];
  return counts;
}

// For every group of the constraint tree (node ntax + 1 ..), the node of
// the tree whose clade holds exactly its terminals (floaters, taxa absent
// from the constraint tree, may lie inside); 0 when the tree lacks it. A
// terminal of the group absent from the tree counts against the match
// unless the taxon is inactive.
std::vector<int> match_constraint_groups(const int* tree) {
  const ConstraintSet& s = constraint_set;
  const int* ct = s.constraint_tree;
  const int cn = s.constraint_tree_nodes;
  std::vector<int> match(usize(std::max(cn, ntax + 1)), 0);
  TreeShape shape = shape_of(tree);
  std::vector<int> counts = counts_in_constraint(tree, shape);
  TreeShape cshape = shape_of(ct);
  for (int e : cshape.postorder) {
    if (e == ntax) continue;
    std::vector<int> members;
    bool lost = false;
    for (int x = 0; x < ntax; ++x) {
      if (ct[x] == 0) continue;
      int a = x;
      while (a != ntax && a != e) a = ct[a];
      if (a != e) continue;
      if (tree[x] != 0) members.push_back(x);
      else if (taxon_active[x]) lost = true;
    }
    if (lost || members.empty()) continue;
    const int size = static_cast<int>(members.size());
    int v = members[0];
    while (v != ntax && counts[usize(v)] < size) v = tree[v];
    if (counts[usize(v)] != size) continue;
    // Every member must lie below v (the counts could be reached by others).
    bool all_below = true;
    for (int x : members) {
      int a = x;
      while (a != ntax && a != v) a = tree[a];
      if (a != v) all_below = false;
    }
    if (all_below) match[usize(e)] = v;
  }
  return match;
}

// The highest internal node (root excluded) whose final set of the field
// lacks "outside" while its parent's final set holds it; 0 when none.
int node_realising(const int* tree, const TreeShape& shape, int c) {
  const ConstraintSet& s = constraint_set;
  int best = 0;
  const int w = c / 16, f = c % 16;
  for (int v : shape.postorder) {
    if (v == ntax) continue;
    uint32_t mine = field_of(row_of(s.final_rows, s.positive_words, v)[w], f);
    uint32_t parent = field_of(row_of(s.final_rows, s.positive_words, tree[v])[w], f);
    if (!(mine & code_outside) && (parent & code_outside)) best = std::max(best, v);
  }
  return best;
}

// The node of the tree whose branch splits the taxa as node v of other (the
// same tree rooted elsewhere) does: its clade is v's clade or the rest.
int node_of_split(const int* tree, const int* other, int v) {
  const int n = tree_node_count(tree);
  std::vector<int> members(usize(n), 0), all(usize(n), 0);
  int size = 0, present = 0;
  for (int x = 0; x < ntax; ++x) {
    if (tree[x] == 0) continue;
    int a = x;
    while (a != ntax && a != v) a = other[a];
    const bool inside = a == v;
    size += inside;
    ++present;
    for (int u = x;; u = tree[u]) {
      members[usize(u)] += inside;
      ++all[usize(u)];
      if (u == ntax) break;
    }
  }
  for (int u = 0; u < n; ++u) {
    if (u == ntax || all[usize(u)] == 0) continue;
    if ((members[usize(u)] == size && all[usize(u)] == size) ||
        (members[usize(u)] == 0 && all[usize(u)] == present - size))
      return u;
  }
  return 0;
}

void check_monophyly_memory() {
  if (ram_free_bytes() < 4 * usize(node_slots)) err_abort("Not enough memory to check monophyly");
}

// `mono *` (mode 0), `mono **` (1), `mono !` (2).
void report_constraints_by_group(int mode, bool violated, const std::vector<signed char>& selected) {
  const ConstraintSet& s = constraint_set;
  const int P = s.positive_count, N = s.negative_count, G = tree_group_count_of(s);
  if (!constraint_lock || P + N + G == 0) {
    out_words("No constraints defined");
    return;
  }
  if (mode == 2) clear_node_labels();
  if (P && mode >= 1) alloc_constraint_arrays();
  check_monophyly_memory();
  std::vector<int> values(usize(P + N + G));
  for (int t = 0; t < ntrees; ++t) {
    if (selected[usize(t)] <= 0) continue;
    const int* tree = tree_buffer[t];
    TreeShape shape = shape_of(tree);
    int crosses = 0, nodes_shown = 0;
    auto mark = [&](bool fulfilled) {
      bool cross = mode == 0 && violated ? !fulfilled : fulfilled;
      crosses += cross;
      return cross ? table_cross : table_none;
    };
    if (P) {
      positive_pass(tree, mode >= 1);
      if (mode >= 1) constraint_up_pass(tree);
      for (int c = 0; c < P; ++c) {
        if (mode == 0 || !positive_fulfilled(c)) {
          values[usize(c)] = mode == 0 ? mark(positive_fulfilled(c)) : table_none;
          continue;
        }
        int v = node_realising(tree, shape, c);
        values[usize(c)] = v ? v : table_none;
        nodes_shown += v != 0;
      }
    }
    if (N) {
      std::vector<char> applies = find_applicable_negatives(tree);
      negative_pass(tree);
      for (int c = 0; c < N; ++c) {
        if (!applies[usize(c)]) {
          values[usize(P + c)] = table_blank;
          continue;
        }
        bool fulfilled = negative_fulfilled(c, applies);
        bool cross = mode == 0 && violated ? !fulfilled : fulfilled;
        crosses += cross;
        values[usize(P + c)] = cross ? table_cross : table_none;
      }
    }
    if (G) {
      // Judged on the tree rooted on the outgroup, as mono judges it; node
      // numbers name the branch of the tree as it is.
      const std::vector<int> rooted = rooted_on_outgroup(tree);
      const bool moved = !std::equal(rooted.begin(), rooted.end(), tree);
      std::vector<int> match = match_constraint_groups(rooted.data());
      for (int g = 0; g < G; ++g) {
        int v = match[usize(ntax + 1 + g)];
        if (v && moved && mode >= 1) v = node_of_split(tree, rooted.data(), v);
        if (mode == 0) {
          values[usize(P + N + g)] = mark(v != 0);
        } else {
          values[usize(P + N + g)] = v ? v : table_none;
          nodes_shown += v != 0;
        }
      }
    }
    if (mode == 2) {
      clear_node_labels();
      for (int c = 0; c < P + N + G; ++c) {
        int v = values[usize(c)];
        const bool negative = c >= P && c < P + N;  // negative groups are never realised at a node
        if (negative || v < 0) continue;
        if (!node_labels || v >= node_slots || !node_labels[v]) continue;
        std::string label = node_labels[v];
        if (!label.empty()) label += ",";
        label += std::to_string(c);
        std::snprintf(node_labels[v], usize(2 * name_length), "%s", label.c_str());
      }
      if (nodes_shown) {
        std::snprintf(message_buffer, message_buffer_size, "Tree %i, %i constraints (of %i) fulfilled", t,
                      nodes_shown, P + N + G);
        print_tree_diagram(tree, ntax);
      } else {
        out_printf("\nTree %i, fails all constraints...\n", t);
      }
      continue;
    }
    std::snprintf(table_title, table_title_size, "Tree %i, %i constraints %s%s", t, crosses,
                  violated && mode == 0 ? "violated" : "fulfilled",
                  mode == 1 && (P || G) ? " (with node numbers)" : "");
    print_int_table(0, P + N + G, values.data());
  }
}

std::vector<signed char> read_mono_tree_list() {
  std::vector<signed char> flags(usize(ntrees) + 1, 0);
  if (parse_list(flags.data(), ntrees, "tree", nullptr) == 0)
    for (int i = 0; i < ntrees; ++i) flags[usize(i)] = 1;
  return flags;
}

// ---- Listing ----

void print_group(const uint32_t* rows, int words, int c) {
  out_string("[");
  std::vector<int> floating;
  for (int x = 0; x < ntax; ++x) {
    uint32_t code = field_of(row_of(const_cast<uint32_t*>(rows), words, x)[c / 16], c % 16);
    if (code == code_inside) print_taxon(x);
    else if (code == code_floating) floating.push_back(x);
  }
  if (!floating.empty()) {
    out_string("(");
    for (int x : floating) print_taxon(x);
    out_string(")");
  }
  out_string("]");
}

void print_constraint_subtree(const int* tree, const TreeShape& shape, int v) {
  out_string("(");
  std::vector<int> kids = shape.children[usize(v)];
  std::sort(kids.rbegin(), kids.rend());
  for (int c : kids) {
    if (c >= ntax) print_constraint_subtree(tree, shape, c);
    else print_taxon(c);
  }
  out_string(")");
}

}  // namespace

void alloc_constraint_arrays() {
  ConstraintSet& s = constraint_set;
  if (!s.positive_words) return;
  static std::vector<uint32_t> storage;
  storage.assign(usize(node_slots) * usize(s.positive_words), 0);
  s.final_rows = storage.data();
}

void constraint_down_pass(const int* tree, uint32_t* rows, int* steps, int words, bool record) {
  ConstraintSet& s = constraint_set;
  TreeShape shape = shape_of(tree);
  std::fill(steps, steps + 16 * usize(words), 0);
  auto count_empty = [&](int w, uint32_t empty) {
    for (int f = 0; empty; ++f, empty >>= 2)
      if (empty & 1u) ++steps[16 * w + f];
  };
  for (int v : shape.postorder) {
    const std::vector<int>& kids = shape.children[usize(v)];
    uint32_t* out = row_of(rows, words, v);
    uint32_t* fin = record && s.final_rows ? row_of(s.final_rows, words, v) : nullptr;
    if (kids.empty()) {
      std::fill(out, out + words, 0xFFFFFFFFu);
      continue;
    }
    if (kids.size() == 1) {
      std::copy(row_of(rows, words, kids[0]), row_of(rows, words, kids[0]) + words, out);
      if (fin) std::copy(out, out + words, fin);
      continue;
    }
    if (kids.size() == 2) {
      const uint32_t* a = row_of(rows, words, kids[0]);
      const uint32_t* b = row_of(rows, words, kids[1]);
      for (int w = 0; w < words; ++w) {
        uint32_t c = a[w] & b[w];
        uint32_t e = empty_fields(c);
        count_empty(w, e);
        out[w] = c | e | (e << 1);
        if (fin) fin[w] = a[w] | b[w];
      }
      continue;
    }
    if (kids.size() == 3) {
      const uint32_t* a = row_of(rows, words, kids[0]);
      const uint32_t* b = row_of(rows, words, kids[1]);
      const uint32_t* c3 = row_of(rows, words, kids[2]);
      for (int w = 0; w < words; ++w) {
        uint32_t all = a[w] & b[w] & c3[w];
        uint32_t majority = (b[w] & c3[w]) | (a[w] & (b[w] | c3[w]));
        uint32_t e = empty_fields(all);
        uint32_t wide = e | (e << 1);
        count_empty(w, e);
        out[w] = (all & ~wide) | (majority & wide);
        if (fin) fin[w] = majority | ((a[w] | b[w] | c3[w]) & wide);
      }
      continue;
    }
    // Larger polytomies: field by field where the intersection is empty.
    for (int w = 0; w < words; ++w) {
      uint32_t h = 0xFFFFFFFFu;
      for (int k : kids) h &= row_of(rows, words, k)[w];
      uint32_t d = h;
      uint32_t e = empty_fields(h);
      for (int f = 0; f < 16; ++f) {
        const bool empty = (e >> (2 * f)) & 1u;
        if (!empty && !fin) continue;
        int lacking_out = 0, lacking_in = 0;
        for (int k : kids) {
          uint32_t code = field_of(row_of(rows, words, k)[w], f);
          lacking_out += !(code & code_outside);
          lacking_in += !(code & code_inside);
        }
        uint32_t states = lacking_out < lacking_in ? code_outside : lacking_out == lacking_in ? 3u : code_inside;
        h |= states << (2 * f);
        steps[16 * w + f] += std::min(lacking_out, lacking_in);
        if (lacking_out == lacking_in - 1) d |= code_inside << (2 * f);
        if (lacking_in == lacking_out - 1) d |= code_outside << (2 * f);
      }
      out[w] = h;
      if (fin) fin[w] = h | d | out[w];
    }
  }
}

void constraint_up_pass(const int* tree) {
  ConstraintSet& s = constraint_set;
  const int words = s.positive_words;
  if (!words || !s.final_rows) return;
  TreeShape shape = shape_of(tree);
  std::copy(row_of(s.positive_rows, words, ntax), row_of(s.positive_rows, words, ntax) + words,
            row_of(s.final_rows, words, ntax));
  for (auto it = shape.postorder.rbegin(); it != shape.postorder.rend(); ++it) {
    int v = *it;
    if (v == ntax) continue;
    const uint32_t* down = row_of(s.positive_rows, words, v);
    const uint32_t* parent = row_of(s.final_rows, words, tree[v]);
    uint32_t* fin = row_of(s.final_rows, words, v);
    for (int w = 0; w < words; ++w) {
      uint32_t x = parent[w] & ~down[w];
      uint32_t low = (x | (x >> 1)) & low_bits;
      uint32_t outside_n = low | (low << 1);  // fields where p is not within n
      fin[w] = (parent[w] & ~outside_n) | (((parent[w] & fin[w]) | down[w]) & outside_n);
    }
  }
}

int check_tree_constraints(const int* tree) {
  const ConstraintSet& s = constraint_set;
  if (!constraint_lock) return 1;
  if (s.positive_count) {
    positive_pass(tree, false);
    for (int c = 0; c < s.positive_count; ++c)
      if (!positive_fulfilled(c)) return 0;
  }
  if (s.negative_count) {
    std::vector<char> applies = find_applicable_negatives(tree);
    negative_pass(tree);
    for (int c = 0; c < s.negative_count; ++c)
      if (!negative_fulfilled(c, applies)) return 0;
  }
  if (!s.constraint_tree_nodes) return 1;
  return tree_constraint_fulfilled(tree) ? 1 : 0;
}

int count_constraint_violations(const int* tree) {
  const ConstraintSet& s = constraint_set;
  if (!constraint_lock) return 0;
  int violations = 0;
  if (s.positive_count) {
    positive_pass(tree, false);
    for (int c = 0; c < s.positive_count; ++c) violations += !positive_fulfilled(c);
  }
  if (s.negative_count) {
    std::vector<char> applies = find_applicable_negatives(tree);
    negative_pass(tree);
    for (int c = 0; c < s.negative_count; ++c) violations += !negative_fulfilled(c, applies);
  }
  if (s.constraint_tree_nodes) {
    ConstraintComparison c = consensus_with_constraint_tree(tree);
    std::vector<int>& consensus = c.consensus;
    std::vector<signed char> inactive(usize(node_slots) + 1, 0);
    bool any = false;
    for (int x = 0; x < ntax; ++x)
      if (!taxon_active[x] && consensus[usize(x)] != 0) {
        inactive[usize(x)] = 1;
        any = true;
      }
    if (any) reduce_tree(consensus.data(), inactive.data());
    violations += std::max(0, c.constraint[usize(ntax)] - consensus[usize(ntax)]);
  }
  return violations;
}

void mark_constrained_nodes(const int* tree, int* marks) {
  const ConstraintSet& s = constraint_set;
  if (!constraint_lock) return;
  if (s.positive_count && s.final_rows) {
    positive_pass(tree, true);
    constraint_up_pass(tree);
    TreeShape shape = shape_of(tree);
    // A group is held by the branches below which its members lie while the
    // parent holds non-members. A group that holds the side of the root
    // (one with the first taxon inside) has no such branch: it is held by
    // the branch that leads to its non-members.
    std::vector<int> keep;
    for (int c = 0; c < s.positive_count; ++c) {
      if (!positive_fulfilled(c)) continue;
      for (uint32_t side : {code_outside, code_inside}) {
        keep.clear();
        for (int v : shape.postorder) {
          if (v == ntax) continue;
          uint32_t m = field_of(row_of(s.final_rows, s.positive_words, v)[c / 16], c % 16);
          uint32_t p = field_of(row_of(s.final_rows, s.positive_words, tree[v])[c / 16], c % 16);
          if (!(m & side) && (p & side)) keep.push_back(v);
        }
        if (!keep.empty()) break;
      }
      for (int v : keep) marks[v] = 0;
    }
  }
  if (s.constraint_tree_nodes) {
    const std::vector<int> rooted = rooted_on_outgroup(tree);
    const bool moved = !std::equal(rooted.begin(), rooted.end(), tree);
    std::vector<int> match = match_constraint_groups(rooted.data());
    for (int e = ntax + 1; e < s.constraint_tree_nodes; ++e) {
      int v = match[usize(e)];
      if (v > 0 && moved) v = node_of_split(tree, rooted.data(), v);
      if (v > 0) marks[v] = 0;
    }
  }
}

void list_constraints(int numbered) {
  const ConstraintSet& s = constraint_set;
  const int P = s.positive_count, N = s.negative_count;
  if (!constraint_lock || P + N + s.constraint_tree_nodes == 0) {
    out_words("const - ;");
    return;
  }
  if (!numbered) {
    out_string("force ");
    if (P) {
      out_string("+");
      for (int c = 0; c < P; ++c) print_group(s.positive_rows, s.positive_words, c);
    }
    if (N) {
      out_string("-");
      for (int c = 0; c < N; ++c) print_group(s.negative_rows, s.negative_words, c);
    }
    if (s.constraint_tree_nodes) {
      out_string(s.tree_floaters ? "== " : "= ");
      print_constraint_subtree(s.constraint_tree, shape_of(s.constraint_tree), ntax);
    }
    out_string(";");
    out_endline();
    return;
  }
  out_words("List of constraints:");
  if (P) {
    out_words("  Positive constraints:");
    for (int c = 0; c < P; ++c) {
      append_printf("    Group %i: ", c);
      print_group(s.positive_rows, s.positive_words, c);
      out_endline();
    }
  }
  if (N) {
    out_words("  Negative constraints:");
    for (int c = 0; c < N; ++c) {
      append_printf("    Group %i: ", P + c);
      print_group(s.negative_rows, s.negative_words, c);
      out_endline();
    }
  }
  if (s.constraint_tree_nodes) {
    clear_node_labels();
    for (int v = ntax + 1; v < s.constraint_tree_nodes; ++v)
      if (node_labels && node_labels[v])
        std::snprintf(node_labels[v], usize(2 * name_length), "(%i)", P + N + (v - ntax - 1));
    std::snprintf(message_buffer, message_buffer_size, "Tree constraints");
    print_tree_diagram(s.constraint_tree, ntax);
    clear_node_labels();
    if (s.tree_floaters) {
      int absent = 0;
      for (int x = 0; x < ntax; ++x) absent += s.constraint_tree[x] == 0;
      out_printf("With %i taxa floating:\n     ", absent);
      int listed = 0;
      for (int x = 0; x < ntax; ++x) {
        if (s.constraint_tree[x] != 0) continue;
        if (listed && listed % 10 == 0) {
          out_endline();
          out_string("     ");
        }
        print_taxon(x);
        ++listed;
      }
      out_endline();
    }
  }
}

void cmd_force() {
  need_data("defining constraints");
  int c = peek_nonblank();
  if (c == ';' || c == '*') {
    input_getc();
    list_constraints(c == '*');
    return;
  }
  if (c == '[') {
    input_getc();
    long long n = read_int();
    release_search_layers();
    truncate_positive(n);
    return;
  }
  if (c == ']') {
    input_getc();
    release_search_layers();
    ram_unlock_if_held(&constraint_lock);
    forget_constraints();
    out_words("No constraints defined");
    return;
  }

  // Everything is read aside first: an error leaves the constraints in force.
  ConstraintDraft d;
  d.global_floaters.assign(usize(ntax), 0);
  bool tree_read = false;
  for (;;) {
    c = next_nonblank();
    if (c == '+') {
      read_group_run(d, false);
    } else if (c == '-') {
      read_group_run(d, true);
    } else if (c == '=') {
      if (tree_read) err_abort("Cannot define two trees for strict constraint at the same time");
      tree_read = true;
      d.tree_floating = peek_nonblank() == '=';
      if (d.tree_floating) input_getc();
      d.tree = read_constraint_source_tree(!d.tree_floating);
    } else if (c == '/') {
      if (!d.negative.empty()) positives_first();
      std::vector<int> tree = read_constraint_source_tree(false);
      if (!tree.empty()) append_skeleton_groups(tree, d.positive);
    } else if (c == ':') {
      std::vector<int> tree = read_constraint_source_tree(false);
      if (!tree.empty()) append_skeleton_groups(tree, d.negative);
    } else if (c == '>') {
      read_global_floaters(d, 1);
    } else if (c == '<') {
      read_global_floaters(d, 2);
    } else {
      input_ungetc();
      break;
    }
  }

  release_search_layers();
  install_constraints(d);
  report_read(constraint_set);
}

void cmd_constrain() {
  const int was_on = constraints_on;
  const int was_compatible = assume_compatible;
  bool applied = false;
  for (;;) {
    int c = next_nonblank();
    if (c == ';' || c == EOF) {
      input_ungetc();
      break;
    }
    applied |= c > 0 && std::strchr("=-\\/()><[]", c) != nullptr;
    switch (c) {
      case '=':
        if (!constraint_lock) err_abort("Cannot activate constraints (constraints undefined)");
        constraints_on = 1;
        out_words("Constraints", "is ON");
        break;
      case '-':
        constraints_on = 0;
        out_words("Constraints", "is OFF");
        break;
      case '\\':
      case '/':
        two_tier_wagner = c == '\\';
        out_string(two_tier_wagner ? "U" : "Not u");
        out_string("sing two-tiered Wagner trees for negative/positive constraints\n");
        out_endline();
        break;
      case '(':
      case ')':
        skip_addseq_check = c == '(';
        out_string(skip_addseq_check ? "Not c" : "C");
        out_string("hecking addition sequences for Wagner trees\nbuilt with positive and negative constraints "
                   "together...\n");
        out_endline();
        break;
      case '>':
      case '<':
        alt_addseq_check = c == '>';
        out_words("Checking constrained Wagner addseqs with",
                  alt_addseq_check ? "alternative algorithm" : "standard algorithm");
        break;
      case '[':
      case ']':
        assume_compatible = c == '[';
        out_words(assume_compatible ? "Assuming all constraints compatible (not checking them before searches!)"
                                    : "Checking compatibility of all constraints before searches");
        break;
      default:
        break;
    }
  }
  // With no option (or none it knows) the command tells where enforcement stands.
  if (!applied) {
    out_words("Constraints", constraints_on ? "is ON" : "is OFF");
    if (!constraint_lock) out_words("No constraints defined");
  }
  if (assume_compatible != was_compatible || constraints_on != was_on) ram_unlock_if_held(&search_lock);
}

void cmd_mono() {
  need_trees();
  int stars = 0;
  bool diagram = false, violated = false;
  for (;;) {
    int c = next_nonblank();
    if (c == '*') ++stars;
    else if (c == '!') diagram = true;
    else if (c == '-') violated = true;
    else {
      input_ungetc();
      break;
    }
  }
  if (diagram && violated) err_abort("Can't use \"!\" and \"-\" together");
  if (stars || diagram) {
    std::vector<signed char> selected = read_mono_tree_list();
    report_constraints_by_group(diagram ? 2 : stars >= 2 ? 1 : 0, violated, selected);
    return;
  }
  const ConstraintSet& s = constraint_set;
  if (!constraint_lock || s.positive_count + s.negative_count + s.constraint_tree_nodes == 0) {
    out_words("No constraints defined");
    return;
  }
  std::vector<signed char> selected = read_mono_tree_list();
  int last = -1;
  for (int t = 0; t < ntrees; ++t)
    if (selected[usize(t)] > 0) last = t;
  std::vector<int> values(usize(last + 1), table_blank);
  for (int t = 0; t <= last; ++t) {
    if (selected[usize(t)] <= 0) continue;
    progress_update(t, last + 1, "Checking monophyly");
    bool fulfils = check_tree_constraints(tree_buffer[t]) != 0;
    if (fulfils != violated) values[usize(t)] = table_cross;
  }
  progress_end();
  std::snprintf(table_title, table_title_size, "%s",
                violated ? "Tree(s) violating constraints:" : "Tree(s) fulfilling constraints:");
  if (last >= 0) print_int_table(0, last + 1, values.data());
}
