/*
 * Condenses, filters and de-duplicates the trees held in the shared tree buffer, and carries out
 * the commands that ask for it. A command reads its options from the input, fills flag arrays
 * indexed by buffer position, and then rewrites trees in place or compacts the buffer by those
 * flags. Compaction shifts positions, so flags and scores gathered before it no longer match
 * afterwards. Equality is judged entry by entry, which is why duplicates are looked for after any
 * condensing. The buffer, its count ntrees and the parallel group rows are global and have to
 * change together; a snapshot puts them back when an error unwinds.
 */
#include "search/tree_compare.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "search/swap_collapse.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"
#include "trees/constraints.h"
#include "weights/implied_weights.h"

namespace {

size_t group_bytes() { return usize(tree_group_words) * sizeof(uint32_t); }

// A copy of the stored trees and their group rows, put back when the command
// is abandoned before it has finished rewriting them, so that an error (a
// full buffer under rule 4, a pruning that leaves too few taxa) never leaves
// a half-rewritten buffer.
class BufferSnapshot {
 public:
  // Remembers how many exceptions are already in flight, so that the destructor can tell an
  // unwinding that began after this point from a normal exit.
  BufferSnapshot() : count_(ntrees), exceptions_(std::uncaught_exceptions()) {
    const size_t S = usize(node_slots);
    trees_.resize(usize(count_) * S);
    for (int i = 0; i < count_; ++i) std::memcpy(&trees_[usize(i) * S], tree_buffer[i], S * sizeof(int));
    if (tree_groups) {
      groups_.resize(usize(count_) * usize(tree_group_words));
      for (int i = 0; i < count_; ++i)
        if (tree_group_words) std::memcpy(&groups_[usize(i) * usize(tree_group_words)], tree_groups[i], group_bytes());
    }
  }
  BufferSnapshot(const BufferSnapshot&) = delete;
  BufferSnapshot& operator=(const BufferSnapshot&) = delete;
  ~BufferSnapshot() {
    // On a normal exit the count has not risen, and the rewritten buffer stands.
    if (std::uncaught_exceptions() <= exceptions_) return;
    const size_t S = usize(node_slots);
    // Rows of trees added since the snapshot are zeroed, as delete_tree_slot also does, so that a
    // tree stored there later does not inherit old groups. This needs the current ntrees, so the
    // count is reset last.
    if (tree_groups)
      for (int i = count_; i < ntrees && i < maxtrees; ++i) std::memset(tree_groups[i], 0, group_bytes());
    for (int i = 0; i < count_; ++i) {
      std::memcpy(tree_buffer[i], &trees_[usize(i) * S], S * sizeof(int));
      if (tree_groups && tree_group_words)
        std::memcpy(tree_groups[i], &groups_[usize(i) * usize(tree_group_words)], group_bytes());
    }
    ntrees = count_;
  }

 private:
  int count_;
  int exceptions_;
  std::vector<int> trees_;
  std::vector<uint32_t> groups_;
};

// Clears a pointer to command-local memory however the command ends.
struct ExcludedReset {
  // Runs during unwinding too; otherwise the global would keep pointing into a vector of the
  // caller that has been freed.
  ~ExcludedReset() { collapse_excluded_taxa = nullptr; }
};

void put_score(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  out_string(text);
}

bool constraints_defined() { return constraint_lock != 0; }

// check_tree_constraints against a mode: 1 keeps trees that fulfil every
// constraint, -1 those that do not.
bool disagrees_with_mode(const int* tree, int mode) {
  // Callers test for mode 0 first, because here it would act like -1 and reject the trees that
  // fulfil the constraints.
  int violations = count_constraint_violations(tree);
  return mode > 0 ? violations != 0 : violations == 0;
}

// A hash of a stored tree's entries: trees same_tree calls equal hash alike.
uint64_t entries_hash(const int* tree) {
  const int c = tree_node_count(tree);
  // The hash only narrows the search: earlier_copy confirms each candidate with same_tree, so a
  // collision costs time but cannot merge different trees.
  uint64_t h = 1469598103934665603ull ^ static_cast<uint32_t>(c);
  for (int n = 0; n < c; ++n) h = (h ^ static_cast<uint32_t>(tree[n])) * 1099511628211ull;
  return h;
}

// The first occurrences of the trees met so far, by the hash of their
// entries: each tree is compared only with the earlier ones of its hash
// (comparing every pair took a minute for 130,000 trees).
class FirstOccurrences {
 public:
  // The first earlier tree equal to tree j, or -1 (j then becomes the
  // first of its kind).
  int earlier_copy(int j) {
    // Buffer positions are stored, not copies of the trees, so the buffer must not be reordered or
    // rewritten while this object is in use.
    std::vector<int>& same_hash = by_hash_[entries_hash(tree_buffer[j])];
    for (const int i : same_hash)
      if (same_tree(tree_buffer[i], tree_buffer[j])) return i;
    // Only a first occurrence is recorded, so later copies all name the same tree: if trees 0, 2
    // and 5 are equal, both 2 and 5 return 0.
    same_hash.push_back(j);
    return -1;
  }

 private:
  std::unordered_map<uint64_t, std::vector<int>> by_hash_;
};

// Flags every tree equal to an earlier tree not flagged; the earlier tree
// takes its tree groups.
void flag_duplicates(signed char* removed) {
  FirstOccurrences first;
  for (int j = 0; j < ntrees; ++j) {
    // A tree already flagged is not recorded either, so it cannot stand as the first occurrence
    // and take the groups of a tree that is to stay.
    if (removed[j]) continue;
    progress_update(j, ntrees, "Comparing");
    const int i = first.earlier_copy(j);
    if (i < 0) continue;
    removed[j] = 1;
    // The union keeps membership that only the copy had: rows 01 and 10 leave 11 on the earlier
    // tree. It has to happen before compaction discards the copy's row.
    if (tree_groups)
      for (int w = 0; w < tree_group_words; ++w) tree_groups[i][w] |= tree_groups[j][w];
  }
  progress_end();
}

// Keeps the trees not flagged for removal, in order.
void compact_trees(const std::vector<signed char>& removed) {
  std::vector<signed char> keep(usize(ntrees) + 1, 0);
  for (int i = 0; i < ntrees; ++i) keep[usize(i)] = removed[usize(i)] ? 0 : 1;
  keep_chosen_trees(keep.data());
  tree_changed = 1;
}

const char* constraint_suffix(int mode) {
  if (mode > 0) return " (all fulfill constraints)";
  if (mode < 0) return " (none fulfills constraints)";
  return "";
}

}  // namespace

int* mark_unsupported_nodes(int* tree, int* marks) { return mark_unsupported_nodes_with(tree, marks, nullptr); }

int* mark_unsupported_nodes_with(int* tree, int* marks, const signed char* excluded) {
  collapse_rule_fn(tree, marks, excluded);
  const int c = tree_node_count(tree);
  // The rule function's marks are inverted, so that 1 now means the node is to be collapsed, as
  // collapse_marked_nodes takes it.
  for (int n = ntax; n < c; ++n) marks[n] = 1 - marks[n];
  // The returned pointer is offset: its element 0 is the mark of node ntax, while marks itself
  // stays indexed by node number.
  return marks + ntax;
}

// Compares numbering as well as shape: two trees with the same groups but differently numbered
// internal nodes count as different. The loop length comes from a alone, after entry ntax has been
// found equal in both.
int same_tree(const int* a, const int* b) {
  if (a[ntax] != b[ntax]) return 0;
  const int c = tree_node_count(a);
  for (int n = 0; n < c; ++n)
    if (a[n] != b[n]) return 0;
  return 1;
}

// Closes the gap by moving each later tree down one slot, so order is kept but positions above i
// change. With 5 trees, deleting slot 2 moves 3 to 2 and 4 to 3, and clears group row 4. A
// position outside the buffer is ignored.
void delete_tree_slot(int i) {
  if (i < 0 || i >= ntrees) return;
  const size_t S = usize(node_slots);
  for (int j = i + 1; j < ntrees; ++j) {
    std::memcpy(tree_buffer[j - 1], tree_buffer[j], S * sizeof(int));
    if (tree_groups) std::memcpy(tree_groups[j - 1], tree_groups[j], group_bytes());
  }
  --ntrees;
  if (tree_groups) std::memset(tree_groups[ntrees], 0, group_bytes());
}

// Condenses the trees with chosen > 0, or every tree when chosen is null. Most rules rewrite a
// tree in its own slot, so positions hold; rule 4 without aw_on can also append trees. The
// refusals come before the snapshot and before any tree is altered.
void condense_chosen_trees(int mode, const signed char* chosen, const signed char* excluded) {
  const int rule = get_collapse_rule();
  const bool expansive = rule == 4 && !aw_on;
  if (excluded && expansive)
    err_abort("Cannot condense excluding taxa under rule 4\n(But condensing first and then pruning is equivalent!)");
  if (expansive && mode != 0) err_abort("Sorry, cannot use expansive rule 4 together with constraints");
  if (mode != 0) alloc_constraint_arrays();
  // Swap-collapsing swaps the trees on the search packing.
  if (rule == 5 || rule == 6) begin_swap_collapsing();
  if (rule >= 1 && rule <= 4) prepare_optimization();
  int total = 0;
  for (int i = 0; i < ntrees; ++i)
    if (!chosen || chosen[i] > 0) ++total;
  progress_reset();

  BufferSnapshot snapshot;
  ExcludedReset excluded_reset;
  std::vector<int> marks(usize(node_slots) + 1, 0);
  long long produced = 0;
  int done = 0;
  const int last = ntrees - 1;
  // The start is fixed before rule 4 can append anything and the loop runs downwards, so trees
  // produced on the way are not condensed again and chosen is not read past its original entries.
  for (int f = last; f >= 0; --f) {
    if (chosen && chosen[f] <= 0) continue;
    progress_update(done++, total, "Condensing");
    if (expansive) {
      // Marks where the produced trees begin. With 10 trees and three appended, slot 12 is copied
      // over slot f and ntrees drops to 12, leaving slots 10 and 11 to be checked against slots 0
      // to 9.
      const int h = ntrees;
      collapse_rule4(tree_buffer[f], marks.data(), nullptr);
      if (ntrees > h) {
        // The last tree produced takes the place of the original.
        std::memcpy(tree_buffer[f], tree_buffer[ntrees - 1], usize(node_slots) * sizeof(int));
        if (tree_groups) {
          std::memcpy(tree_groups[f], tree_groups[ntrees - 1], group_bytes());
          std::memset(tree_groups[ntrees - 1], 0, group_bytes());
        }
        --ntrees;
      }
      // Trees produced that repeat a tree already in the buffer are dropped
      // (those produced are not compared with each other).
      for (int j = ntrees - 1; j >= h; --j)
        for (int k = h - 1; k >= 0; --k)
          if (same_tree(tree_buffer[j], tree_buffer[k])) {
            delete_tree_slot(j);
            break;
          }
      // The 1 counts the tree now in slot f: if one of the two leftovers above was dropped, ntrees
      // is 11 and 11 - 10 + 1 = 2 trees are added. A tree that yields nothing extra counts as 1.
      produced += ntrees - h + 1;
      continue;
    }
    int* tree = tree_buffer[f];
    collapse_excluded_taxa = excluded;
    mark_unsupported_nodes_with(tree, marks.data(), excluded);
    // Has to come between marking and collapsing, since it is what lets constrained groups survive
    // although the rule found them unsupported.
    if (mode != 0) mark_constrained_nodes(tree, marks.data());
    collapse_marked_nodes(tree, marks.data());
    // The excluded taxa are taken out only after the collapse, as the marks refer to the node
    // numbers of the unreduced tree.
    if (excluded) reduce_tree(tree, excluded);
    renumber_internal_nodes(tree, nullptr);
  }
  progress_end();
  tree_changed = 1;
  append_printf("%i trees condensed ", total);
  if (expansive) append_printf("- producing %lli trees ", produced);
  print_collapse_rule();
  out_endline();
  if (mode != 0) {
    out_string("Note: retained all constrained groups (even if unsupported)");
    out_endline();
  }
}

void condense_trees(int mode) {
  std::vector<signed char> chosen(usize(ntrees) + 1, 0);
  // An empty list is passed on as null, which means all trees. The same holds for the taxa after
  // the slash: if none is chosen, the trees are condensed without exclusion.
  int listed = parse_list(chosen.data(), ntrees, "tree", nullptr);
  std::vector<signed char> excluded;
  bool any_excluded = false;
  if (peek_nonblank() == '/') {
    next_nonblank();
    if (get_collapse_rule() == 4 && !aw_on)
      err_abort("Cannot condense excluding taxa under rule 4\n(But condensing first and then pruning is equivalent!)");
    excluded.assign(usize(node_slots) + 1, 0);
    parse_list(excluded.data(), ntax, "taxon", taxon_names);
    for (int t = 0; t < ntax; ++t) {
      // Brings the parsed flags to plain 0 or 1 before they are handed on as the exclusion array.
      excluded[usize(t)] = excluded[usize(t)] > 0 ? 1 : 0;
      any_excluded |= excluded[usize(t)] > 0;
    }
  }
  condense_chosen_trees(mode, listed > 0 ? chosen.data() : nullptr, any_excluded ? excluded.data() : nullptr);
}

// Condenses nodes named by the user instead of by a collapse rule. After an asterisk the tag tree
// is edited, with nodes picked by label, by numeric threshold or by list; otherwise a tree number
// and a node list are read.
void condense_by_nodes() {
  if (peek_nonblank() == '*') {
    next_nonblank();
    if (!tree_tags_present || !tag_tree) err_abort("No tag-tree");
    const int n = tree_node_count(tag_tree);
    std::vector<signed char> marks(usize(node_slots) + 1, 0);
    int c = peek_nonblank();
    if (c == '=') {
      next_nonblank();
      std::string text;
      int d = next_nonblank();
      // The label runs up to the semicolon or the end of input, and must match a tag exactly. The
      // semicolon is given back so that it still ends the command for whoever reads next.
      for (; d > 0 && d != ';'; d = input_getc()) text.push_back(static_cast<char>(d));
      if (d == ';') input_ungetc();
      for (int k = 0; k < n; ++k)
        if (k != ntax && (k < ntax ? tag_tree[k] != 0 : true) && text == tag_texts[k]) marks[usize(k)] = 1;
      out_string("Condensing all nodes labeled \"");
      out_string(text.c_str());
      out_string("\"");
      out_endline();
    } else if (c == '<' || c == '>') {
      next_nonblank();
      double threshold = read_real();
      if (threshold < 0) err_abort("Give value of tree-tag below which branches are condensed");
      int marked = 0, skipped = 0;
      for (int k = ntax + 1; k < n; ++k) {
        const char* tag = tag_texts[k];
        // A tag has to begin with a digit to count as numeric, so empty tags and ones such as "-5"
        // or ".5" are skipped. strtod then reads the leading number, so "75/3" is taken as 75.
        if (!(tag[0] >= '0' && tag[0] <= '9')) {
          ++skipped;
          continue;
        }
        double v = std::strtod(tag, nullptr);
        // Both comparisons are strict: with < 50, a tag of 30 is marked and a tag of 50 stays.
        if (c == '<' ? v < threshold : v > threshold) {
          marks[usize(k)] = 1;
          ++marked;
        }
      }
      if (c == '<') append_printf("Condensing %i nodes with tag less than %f", marked, threshold);
      else append_printf("Condensing %i nodes with tag larger than %f", marked, threshold);
      out_endline();
      if (skipped) {
        append_printf("Note: skipped %i groups without numerical tag", skipped);
        out_endline();
      }
    } else {
      if (parse_list(marks.data(), n, "internal node", nullptr) == 0)
        err_abort("Must specify a set of nodes to condense");
    }
    // Whichever way the nodes were picked, terminals and node ntax are unmarked here, so a label
    // or list that includes them does not affect them.
    for (int k = 0; k <= ntax && k < node_slots; ++k) marks[usize(k)] = 0;
    prune_marked_nodes(marks.data());
    tree_changed = 1;
    return;
  }
  long long t = read_int();
  // Must precede the indexing below, since the number comes straight from the input.
  check_tree_number(t);
  int* tree = tree_buffer[t];
  const int n = tree_node_count(tree);
  std::vector<signed char> flags(usize(node_slots) + 1, 0);
  if (parse_list(flags.data(), n, "internal node", nullptr) == 0) err_abort("Must specify a set of nodes to condense");
  std::vector<int> marks(usize(node_slots) + 1, 0);
  for (int k = ntax + 1; k < n; ++k) marks[usize(k)] = flags[usize(k)] >= 1 ? 1 : 0;
  collapse_marked_nodes(tree, marks.data());
  renumber_internal_nodes(tree, nullptr);
  tree_changed = 1;
}

void cmd_condense() {
  need_trees();
  int mode = 0;
  if (peek_nonblank() == '[') {
    if (!constraints_defined()) err_abort("No constraints defined");
    next_nonblank();
    mode = 1;
  }
  // A slash at this point selects nodes; a slash after the tree list, read in condense_trees,
  // introduces taxa to exclude instead.
  if (peek_nonblank() == '/') {
    next_nonblank();
    condense_by_nodes();
    return;
  }
  condense_trees(mode);
}

void cmd_tequal() {
  need_trees();
  // A repeated tree names its first occurrence, which is marked.
  std::vector<int> entries(usize(ntrees) + 1, table_blank);
  FirstOccurrences first;
  for (int j = 0; j < ntrees; ++j) {
    const int i = first.earlier_copy(j);
    if (i < 0) continue;
    // If trees 0, 3 and 4 are equal, entries 3 and 4 hold 0 and entry 0 gets the cross. A first
    // occurrence is never itself a copy, so the two kinds of entry do not overwrite each other.
    entries[usize(j)] = i;
    entries[usize(i)] = table_cross;
  }
  std::snprintf(table_title, sizeof table_title, "%s", "Non-unique tree(s)");
  print_int_table(0, ntrees, entries.data());
}

void cmd_unique() {
  need_trees();
  ram_unlock_if_held(&search_lock);
  bool collapse_first = false;
  int mode = 0;
  // Options may come in any order, and the last bracket given decides the mode.
  for (;;) {
    int c = peek_nonblank();
    if (c == '*') collapse_first = true;
    else if (c == '[') mode = 1;
    else if (c == ']') mode = -1;
    else break;
    next_nonblank();
  }
  std::vector<signed char> removed(usize(ntrees) + 1, 0);
  if (mode != 0) {
    if (!constraints_defined()) err_abort("No constraints defined");
    // Constraints are checked on the trees as they stand before condensing, and trees that fail
    // are only flagged here so that positions stay valid.
    for (int i = ntrees - 1; i >= 0; --i) {
      progress_update(ntrees - 1 - i, ntrees, "Checking monophyly");
      if (disagrees_with_mode(tree_buffer[i], mode)) removed[usize(i)] = 1;
    }
    progress_end();
  }
  if (collapse_first) {
    // Rule 4 with constraints is refused before any tree changes, so the
    // trees it adds are never flagged.
    condense_chosen_trees(mode, nullptr, nullptr);
    // Rule 4 may have lengthened the buffer, so the flags grow to match, with the new trees
    // unflagged.
    removed.resize(usize(ntrees) + 1, 0);
  }
  flag_duplicates(removed.data());
  compact_trees(removed);
  append_printf("%i trees retained%s", ntrees, constraint_suffix(mode));
  out_endline();
}

void cmd_best() {
  need_trees();
  prepare_optimization();
  bool collapse_after = false, at_or_above = false;
  int mode = 0;
  double N = 0.0;
  for (;;) {
    int c = peek_nonblank();
    if (c == '*') collapse_after = true;
    else if (c == '-') at_or_above = true;
    else if (c == '[') mode = 1;
    else if (c == ']') mode = -1;
    else if ((c >= '0' && c <= '9') || c == '.') {
      N = read_real();
      // read_real has already consumed the number, so the next_nonblank below must be skipped or
      // it would swallow the following option.
      continue;
    } else break;
    next_nonblank();
  }
  if (mode != 0 && !constraints_defined()) err_abort("No constraints defined");
  if (N < 0) err_abort("Value of suboptimal must be >= 0");

  std::vector<double> scores(usize(ntrees) + 1, 0.0);
  double L = 2100000000.0, M = 0.0;
  for (int i = ntrees - 1; i >= 0; --i) {
    progress_update(ntrees - 1 - i, ntrees, "Optimizing");
    scores[usize(i)] = score_tree_by_chars(tree_buffer[i]);
    if (scores[usize(i)] < L) L = scores[usize(i)];
    if (scores[usize(i)] > M) M = scores[usize(i)];
  }
  progress_end();
  std::vector<signed char> removed(usize(ntrees) + 1, 0);
  if (mode != 0) {
    // The least and largest scores are those of the trees that agree with
    // the constraint mode.
    L = 2100000000.0;
    M = 0.0;
    for (int i = ntrees - 1; i >= 0; --i) {
      progress_update(ntrees - 1 - i, ntrees, "Checking monophyly");
      if (disagrees_with_mode(tree_buffer[i], mode)) {
        removed[usize(i)] = 1;
        continue;
      }
      if (scores[usize(i)] < L) L = scores[usize(i)];
      if (scores[usize(i)] > M) M = scores[usize(i)];
    }
    progress_end();
  }
  double kept_max = 0.0;
  for (int i = 0; i < ntrees; ++i) {
    if (removed[usize(i)]) continue;
    double s = scores[usize(i)];
    // With a minus sign N is an absolute lower bound; otherwise it is the allowed distance from
    // the best score L. For scores 100, 102 and 105, N = 3 keeps 100 and 102, since 105 - 3
    // exceeds 100, while "-" with N = 102 keeps 102 and 105.
    bool keep = at_or_above ? s >= N : s - N <= L;
    if (!keep) removed[usize(i)] = 1;
    else if (s > kept_max) kept_max = s;
  }
  (void)kept_max;
  // Covers the compaction as well as the condensing. If condensing fails, its own snapshot first
  // brings back the compacted list, and then this one, destroyed later, brings back the full list.
  BufferSnapshot snapshot;
  compact_trees(removed);
  if (collapse_after) condense_chosen_trees(mode, nullptr, nullptr);
  // Copies of a kept tree go, whether or not the trees were collapsed.
  std::vector<signed char> copies(usize(ntrees) + 1, 0);
  // Fresh flags are needed because compaction, and perhaps rule 4, have changed both the positions
  // and the number of trees.
  flag_duplicates(copies.data());
  compact_trees(copies);
  const char* format = "%.0f";
  // The first condition that holds sets the decimals, so kimp_on takes precedence over landmarks,
  // and landmarks over continuous characters.
  if (kimp_on) format = "%f";
  else if (landmark_chars_used) format = "%.5f";
  else if (continuous_count > 0) format = "%.3f";
  append_printf("%i trees retained (score ", ntrees);
  if (at_or_above) {
    out_string("over ");
    put_score(format, N);
    out_string(")");
  } else {
    put_score(format, L);
    // The upper end is the smaller of the worst score and the limit: with scores 100 to 105, N = 3
    // prints 100-103 and N = 10 prints 100-105.
    double U = M < L + N ? M : L + N;
    if (N != 0) {
      out_string("-");
      put_score(format, U);
    }
    out_string(")");
  }
  out_string(constraint_suffix(mode));
  out_endline();
  tree_changed = 1;
}
