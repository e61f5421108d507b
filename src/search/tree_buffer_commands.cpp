// The commands on the tree buffer: hold, tchoose, sort, tsize, tnodes,
// pruntax, outgroup, reroot and tvault.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/data_status.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/resampling_marks.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "engine/engine_interface.h"
#include "engine/search_data.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_table.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tables.h"
#include "interp/tree_vectors.h"
#include "links/complexes.h"
#include "data/link_tables.h"
#include "interp/macro_results.h"
#include "search/search_state.h"
#include "search/sectors.h"
#include "data/tree_buffer.h"
#include "search/tree_buffer_commands.h"
#include "trees/constraints.h"
#include "trees/taxonomy.h"

namespace {


// The trees named by a list, or all of them when the list names none.
std::vector<signed char> tree_list_or_all(int count, const char* kind) {
  // The spare byte keeps the vector non-empty when count is 0, as it is for an empty vault, so
  // data() still gives parse_list a real address.
  std::vector<signed char> flags(usize(count) + 1, 0);
  if (parse_list(flags.data(), count, kind, nullptr) == 0)
    for (int i = 0; i < count; ++i) flags[usize(i)] = 1;
  return flags;
}

// A title longer than the buffer is cut by snprintf, so table_title stays terminated whatever
// length comes in.
void set_table_title(const char* title) { std::snprintf(table_title, sizeof table_title, "%s", title); }

// Counts the terminals present. A parent is an internal node numbered ntax or higher, so 0 in a
// terminal's slot cannot be a real parent and means that the taxon is not in the tree.
int taxa_in_tree(const int* tree) {
  int n = 0;
  for (int t = 0; t < ntax; ++t) n += tree[t] != 0;
  return n;
}

// ---------------------------------------------------------------------------
// hold

// A capacity or vault size written as N, +N or -N (relative to ntrees), or
// ++ / --. Returns -1 when none is written; sets *relative for the signed
// forms.
long long read_capacity(bool* relative, bool* sign_only, const char* missing) {
  *relative = false;
  *sign_only = false;
  // With 40 trees in memory, "+10" gives 50, "-10" gives 30, "++" gives 41, "--" gives 39, and a
  // plain "10" gives 10. A signed result may come out as zero or below, so the caller has to check
  // it; relative tells it that the number came from ntrees.
  int c = peek_nonblank();
  if (c == '+' || c == '-') {
    next_nonblank();
    *relative = true;
    long long amount;
    int d = input_getc();
    if (d == c) {
      amount = 1;
    } else {
      // The character after the sign was not the same sign again, so it goes back to the input
      // before the number is read.
      input_ungetc();
      if (!is_digit(peek_nonblank())) {
        *sign_only = true;
        if (missing) err_abort(missing);
        // Reached when missing is null: the caller gets -1 with sign_only set and words the error
        // itself, as cmd_hold does for the first number.
        return -1;
      }
      amount = read_int();
      refuse_number_run_on();
    }
    return c == '+' ? ntrees + amount : ntrees - amount;
  }
  if (!is_digit(c)) return -1;
  const long long amount = read_int();
  refuse_number_run_on();
  return amount;
}

[[noreturn]] void capacity_too_large(long long n) {
  err_abort("Cannot make tree space for", int_text(n), "trees");
}

void report_hold() {
  out_words("Space for", int_text(maxtrees), "trees in memory");
  if (vault_set()) out_printf("Tree-vault set for %i trees\n", tree_vault.vault_size);
}

}  // namespace

// Reads "N", "/V" or "N/V", checks everything that can be refused, and only then touches the
// buffer. N is the room for trees and V the room for the vault; both are rows of one tree buffer,
// which is why their sum is what gets allocated and checked.
void cmd_hold() {
  need_data("re-setting maxtrees");
  bool relative = false, sign_only = false;
  long long capacity = read_capacity(&relative, &sign_only, nullptr);
  if (sign_only) err_abort("Give the number of trees after", relative ? "the sign" : "");
  // A signed form that falls to zero or below still leaves room for one tree: with 5 trees, "-8"
  // gives -3 and so 1. A plain 0 is not raised and ends in the report below.
  if (relative && capacity < 1) capacity = 1;
  bool vault = false;
  long long vault_trees = 0;
  if (peek_nonblank() == '/') {
    next_nonblank();
    vault = true;
    if (seclevel > 0) err_abort("Cannot reset tree-vault size under recursive sectorial searches");
    // Nothing was written before the slash, as in "/50": the present maxtrees stays as the room
    // for trees and only the vault size is new.
    if (capacity < 0) capacity = maxtrees;
    bool vault_relative = false, vault_sign_only = false;
    vault_trees = read_capacity(&vault_relative, &vault_sign_only, "Give size of vault");
    if (vault_relative && vault_trees <= 0) err_abort("Size of vault must be > 0 ");
    // Catches a zero in either place as well as a missing vault size, which read_capacity returns
    // as -1.
    if (vault_trees <= 0 || capacity <= 0) err_abort("Vault for trees must have two numbers > 0 ");
  } else if (capacity <= 0) {
    report_hold();
    return;
  }
  // The sum is taken in long long, so two numbers that each fit an int but overflow it together
  // are refused here, before the narrowing casts below.
  if (capacity > INT_MAX || vault_trees > INT_MAX || capacity + vault_trees > INT_MAX)
    capacity_too_large(capacity + vault_trees);
  forbid_in_resampling();
  // While actions are being replayed the room for trees may shrink or stay, but it cannot go
  // beyond batch_max_trees.
  if (replaying_actions && capacity > batch_max_trees)
    err_abort("Cannot re-set max.trees to more than", int_text(batch_max_trees));
  const int n = static_cast<int>(capacity);
  const int v = static_cast<int>(vault_trees);
  // Asked before anything changes, so that No leaves the vault and the
  // trees as they are.
  if (n < ntrees)
    warn_user("There are", int_text(ntrees), "trees in memory.", "\nResetting maxtrees to", int_text(n),
              "will discard", int_text(ntrees - n), "trees");
  // The old vault is dropped on both paths, so a plain "hold N" also ends the vault.
  clear_tree_vault();
  if (!vault) {
    resize_tree_buffer(n, 1);
    return;
  }
  // The buffer gets n + v rows, which may be enough for all the present trees, so the resize alone
  // would not cut them to n. With 120 trees and "100/50" there are 150 rows; cutting ntrees to 100
  // leaves the last 50 free for the vault.
  if (n < ntrees) ntrees = n;
  // The vault is also set when the resize returns 0 but maxtrees already equals n + v, so asking
  // for the same total with another division still takes effect.
  if (resize_tree_buffer(n + v, 2) || maxtrees == n + v) set_tree_vault(n, v);
}

// ---------------------------------------------------------------------------
// tchoose

void cmd_tchoose() {
  // Guards the branches below, which index slot ntrees - 1.
  if (ntrees == 0) err_abort("No trees to choose from");
  std::vector<signed char> flags(usize(ntrees) + 1, 0);
  int c = peek_nonblank();
  // A backslash selects every tree but the last, a slash the last one alone; anything else is read
  // as a tree list.
  if (c == '\\') {
    next_nonblank();
    for (int i = 0; i + 1 < ntrees; ++i) flags[usize(i)] = 1;
  } else if (c == '/') {
    next_nonblank();
    flags[usize(ntrees - 1)] = 1;
  } else {
    parse_list(flags.data(), ntrees, "tree", nullptr);
    bool any = false;
    for (int i = 0; i < ntrees && !any; ++i) any = flags[usize(i)] > 0;
    // A list that selects nothing leaves the buffer as it is instead of emptying it.
    if (!any) return;
  }
  // The chosen trees are announced by their present numbers, so this has to come before
  // keep_chosen_trees changes the buffer and ntrees.
  out_string("Selecting tree(s) ");
  for (int i = 0; i < ntrees; ++i) {
    if (flags[usize(i)] <= 0) continue;
    // Flushes while 64 characters are still free, which is ample for one number with its comma, so
    // a long selection runs over several lines without overfilling the output line.
    if (output_length > output_line_size - 64) out_flush();
    out_string(int_text(i));
    out_string(", ");
  }
  out_endline();
  keep_chosen_trees(flags.data());
  out_words(int_text(ntrees), "trees selected");
}

// ---------------------------------------------------------------------------
// sort

namespace {

// The position in this table is the sort key: it indexes sort_same and sort_basis and selects the
// case in cmd_sort, where mono falls under default. A new key needs an entry at the same place in
// all three tables, a case, and a higher bound in read_sort_key.
const char* const sort_keys[] = {"score", "nodes", "size", "mono"};
const char* const sort_same[] = {"trees have the same score", "trees have the same number of nodes",
                                 "trees have the same number of taxa",
                                 "trees violate the same number of constraints"};
const char* const sort_basis[] = {"score", "number of nodes", "number of taxa", "number of violated constraints"};

// Returns an index into sort_keys. The equals sign is optional, but once it is written a key must
// follow; with neither sign nor word the key is 0, the score.
int read_sort_key() {
  const bool equals = peek_nonblank() == '=';
  if (equals) next_nonblank();
  int c = peek_nonblank();
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (!letter) {
    if (equals) err_abort("Please, specify \"score\", \"nodes\", \"size\", or \"mono\"");
    return 0;
  }
  read_word();
  std::string word = token;
  // The keys are tried in table order and the first match wins, so an abbreviation that fits both
  // "score" and "size", such as "s", means score.
  for (int k = 0; k < 4; ++k)
    if (prefix_match_nocase(word.c_str(), sort_keys[k]) == 0) return k;
  err_abort("Wrong argument for \"sort = \":", word.c_str());
}

int constraint_violations(const int* tree) { return count_constraint_violations(tree); }

// Puts the trees (vectors and group rows) in the order given: slot k gets
// the tree of slot order[k]. Each cycle of the permutation is followed with
// one spare row, so every tree is copied once.
void apply_tree_order(const std::vector<int>& order) {
  // order must be a permutation of 0 to n - 1, or a cycle would not come back to its start. With
  // order {2, 0, 1}, tree 0 goes to the spare row, slot 0 takes tree 2, slot 2 takes tree 1, and
  // slot 1, whose source is the start, takes the spare row.
  const int n = static_cast<int>(order.size());
  const size_t S = usize(node_slots);
  const size_t G = usize(tree_group_words);
  std::vector<int> spare(S);
  std::vector<uint32_t> spare_groups(G);
  std::vector<char> done(usize(n), 0);
  int copied = 0;
  progress_reset();
  for (int start = 0; start < n; ++start) {
    // A slot settled by an earlier cycle, or one that already holds its own tree, needs no
    // copying.
    if (done[usize(start)] || order[usize(start)] == start) {
      done[usize(start)] = 1;
      continue;
    }
    std::memcpy(spare.data(), tree_buffer[start], S * sizeof(int));
    // The group rows travel with their trees through the same cycle. They are skipped when there
    // is no group table or when its rows have no words.
    if (tree_groups && G) std::memcpy(spare_groups.data(), tree_groups[start], G * sizeof(uint32_t));
    int k = start;
    for (;;) {
      const int from = order[usize(k)];
      done[usize(k)] = 1;
      progress_update(++copied, 2 * n, "Copying");
      // The start slot was overwritten at the first step of the cycle, so its tree now exists only
      // in the spare row; copying from the buffer here would duplicate another tree.
      if (from == start) {
        std::memcpy(tree_buffer[k], spare.data(), S * sizeof(int));
        if (tree_groups && G) std::memcpy(tree_groups[k], spare_groups.data(), G * sizeof(uint32_t));
        break;
      }
      std::memcpy(tree_buffer[k], tree_buffer[from], S * sizeof(int));
      if (tree_groups && G) std::memcpy(tree_groups[k], tree_groups[from], G * sizeof(uint32_t));
      k = from;
    }
  }
  progress_end();
}

}  // namespace

// Computes one number per tree, sorts an index by these numbers and then moves the trees to match.
// The lowest and highest values are tracked on the way to recognise the case where there is
// nothing to sort.
void cmd_sort() {
  need_trees();
  prepare_optimization();
  const int key = read_sort_key();
  std::vector<double> keys(usize(ntrees));
  double low = 2100000000.0, high = 0.0;
  progress_reset();
  for (int i = ntrees - 1; i >= 0; --i) {
    const int* tree = tree_buffer[i];
    double k = 0.0;
    switch (key) {
      case 0:
        progress_update(ntrees - i, ntrees, "Optimizing");
        k = score_tree_by_chars(tree);
        break;
      case 1:
        progress_update(ntrees - i, ntrees, "Counting");
        // The root has no parent, so its slot holds the node count. The count includes the ntax
        // terminal slots and the root, the same amount for every tree, which leaves the order
        // unaffected.
        k = tree[ntax];
        break;
      case 2:
        progress_update(ntrees - i, ntrees, "Counting");
        k = taxa_in_tree(tree);
        break;
      default:
        progress_update(ntrees - i, ntrees, "Counting");
        k = constraint_violations(tree);
        break;
    }
    keys[usize(i)] = k;
    if (k < low) low = k;
    if (k > high) high = k;
  }
  progress_end();
  // With equal keys the trees stay where they are and tree_changed is not set.
  if (high == low) {
    out_words("All", int_text(ntrees), sort_same[key]);
    return;
  }
  std::vector<int> order(usize(ntrees));
  sort_index_by_double(keys.data(), order.data(), ntrees);
  apply_tree_order(order);
  tree_changed = 1;
  out_printf("Sorted %i trees, based on %s\n", ntrees, sort_basis[key]);
}

// ---------------------------------------------------------------------------
// tsize, tnodes

void cmd_tsize() {
  need_trees();
  std::vector<signed char> flags = tree_list_or_all(ntrees, "tree");
  // The -1 put into values below stays for trees outside the list and sets them apart from counted
  // ones in the table.
  std::vector<int> values(usize(ntrees), -1);
  std::vector<int> counts(usize(node_slots));
  progress_reset();
  for (int i = 0; i < ntrees; ++i) {
    if (flags[usize(i)] <= 0) continue;
    progress_update(i, ntrees, "Counting taxa");
    count_terminals_below(tree_buffer[i], counts.data());
    // The count below the root, node ntax, is the number of taxa in the whole tree.
    values[usize(i)] = counts[usize(ntax)];
  }
  progress_end();
  set_table_title("Number of taxa included in tree(s)");
  print_int_table(0, ntrees, values.data());
}

// Prints the number of internal nodes per tree or, after "*", one table per tree with the number
// of children of each internal node.
void cmd_tnodes() {
  need_trees();
  const bool forks = peek_nonblank() == '*';
  if (forks) next_nonblank();
  std::vector<signed char> flags(usize(ntrees) + 1, 0);
  // A slash is looked for only when no list was read: it then stands for the last tree, and its
  // absence for all trees.
  if (parse_list(flags.data(), ntrees, "tree", nullptr) == 0) {
    if (peek_nonblank() == '/') {
      next_nonblank();
      flags[usize(ntrees - 1)] = 1;
    } else {
      for (int i = 0; i < ntrees; ++i) flags[usize(i)] = 1;
    }
  }
  if (!forks) {
    std::vector<int> values(usize(ntrees), -1);
    // The slots of the terminals and the root are taken off. A fully resolved tree of 5 taxa has 9
    // nodes, and 9 - 5 - 1 gives 3 nodes besides the root.
    for (int i = 0; i < ntrees; ++i)
      if (flags[usize(i)] > 0) values[usize(i)] = tree_node_count(tree_buffer[i]) - ntax - 1;
    set_table_title("Nodes in trees");
    print_int_table(0, ntrees, values.data());
    return;
  }
  std::vector<int> counts(usize(node_slots), 0);
  for (int i = 0; i < ntrees; ++i) {
    if (flags[usize(i)] <= 0) continue;
    const int* tree = tree_buffer[i];
    count_children(tree, counts.data());
    std::snprintf(table_title, sizeof table_title, "Forks in tree %i", i);
    // The table starts at ntax, the root, and ends at the tree's own node count, so terminals and
    // slots beyond the tree are not shown.
    print_int_table(ntax, tree_node_count(tree), counts.data());
    out_newline();
  }
}

// ---------------------------------------------------------------------------
// pruntax

void cmd_pruntax() {
  // Two choices are read in turn: what to prune (the tag-tree after "*", otherwise a tree list)
  // and which taxa go. The taxa come from "!", from a label after "=", or from a taxon list, and
  // all three fill the same marks, indexed by terminal number.
  need_trees();
  const bool tag = peek_nonblank() == '*';
  std::vector<signed char> trees;
  if (tag) {
    next_nonblank();
    if (!tree_tags_present || !tag_tree) err_abort("No tag-tree to prune...");
  } else {
    trees = tree_list_or_all(ntrees, "tree");
  }
  // The slash separates the tree list from the taxon list, which could otherwise run together, as
  // both may be plain numbers.
  if (peek_nonblank() == '/') next_nonblank();
  std::vector<signed char> marks(usize(node_slots), 0);
  int c = peek_nonblank();
  if (c == '!') {
    next_nonblank();
    // "!" prunes the taxa that are inactive at present.
    for (int t = 0; t < ntax; ++t) marks[usize(t)] = taxon_active[t] ? 0 : 1;
  } else if (c == '=') {
    next_nonblank();
    if (!tag) err_abort("Pruning by labels applies only to the tag-tree (\"pruntax *\")");
    std::string text;
    // Blanks before the label are skipped, but from there on input_getc keeps those inside it, so
    // a label may have several words. It runs to the semicolon or the end of the input.
    int d = next_nonblank();
    for (; d > 0 && d != ';'; d = input_getc()) text.push_back(static_cast<char>(d));
    // The semicolon goes back to the input, as it ends the command and is not part of the label.
    if (d == ';') input_ungetc();
    out_string("Prunning all terminals labeled \"");
    out_string(text.c_str());
    out_string("\"");
    out_endline();
    // The whole label must be equal, not just a part of it, and a terminal outside the tag-tree is
    // not marked even if its text matches.
    for (int t = 0; t < ntax; ++t) marks[usize(t)] = tag_tree[t] != 0 && text == tag_texts[t];
  } else {
    std::vector<signed char> taxa(usize(ntax) + 1, 0);
    if (parse_list(taxa.data(), ntax, "taxon", taxon_names) == 0) return;
    bool any = false;
    for (int t = 0; t < ntax; ++t) {
      marks[usize(t)] = taxa[usize(t)] > 0;
      any |= taxa[usize(t)] > 0;
    }
    if (!any) return;
  }
  if (tag) {
    prune_marked_nodes(marks.data());
    tree_changed = 1;
    return;
  }
  progress_reset();
  for (int i = 0; i < ntrees; ++i) {
    if (trees[usize(i)] <= 0) continue;
    int* tree = tree_buffer[i];
    int kept = 0;
    // Counts the terminals that are in this tree and would stay. The test precedes reduce_tree, so
    // a tree that would be left with fewer than two taxa is refused before it is altered. Marked
    // taxa that the tree lacks make no difference.
    for (int t = 0; t < ntax; ++t) kept += tree[t] != 0 && marks[usize(t)] <= 0;
    if (kept < 2) err_abort("Can't prun tree", int_text(i), " - tree must have two or more taxa");
    progress_update(i, ntrees, "Pruning");
    reduce_tree(tree, marks.data());
    tree_changed = 1;
  }
  progress_end();
}

// ---------------------------------------------------------------------------
// outgroup

namespace {

// An entry without a category name is a plain taxon, so it is shown by number and taxon name.
void print_taxonomic_outgroup(int category) {
  if (category_names[category][0]) out_words("Taxonomic outgroup is", category_names[category]);
  else out_words("Taxonomic outgroup is taxon", int_text(category), taxon_print_name(category));
}

void print_outgroup_settings() {
  out_printf("Outgroup is taxon %i - %s\n", outgroup, taxon_print_name(outgroup));
  // The stored category is used only while a taxonomy exists and still has a node of that number;
  // taxonomy_tree[ntax] is its node count.
  if (taxonomic_outgroup >= 0 && taxonomy_available() && taxonomic_outgroup < taxonomy_tree[ntax])
    print_taxonomic_outgroup(taxonomic_outgroup);
}

// Whether taxon t lies below node of the taxonomy.
bool in_category(int t, int node) {
  // Climbs from t towards the root. Equality is tested first, so a taxon counts as lying in
  // itself, and any taxon linked into the taxonomy lies in the root. A parent of 0 marks a taxon
  // outside the taxonomy, which ends the climb.
  for (int v = t;; v = taxonomy_tree[v]) {
    if (v == node) return true;
    if (v == ntax || taxonomy_tree[v] == 0) return false;
  }
}

// The named child of the taxonomy's root (a category, or an active taxon)
// with the fewest taxa; the outgroup taxon when none qualifies.
int default_taxonomic_outgroup() {
  std::vector<int> terminals(usize(node_slots), 0);
  count_terminals_below(taxonomy_tree, terminals.data());
  int best = -1;
  for (int v = 0; v < taxonomy_tree[ntax]; ++v) {
    // Only direct children of the root that carry a name compete; the root's own slot holds the
    // node count and must be passed over.
    if (v == ntax || taxonomy_tree[v] != ntax || !category_names[v][0]) continue;
    if (v < ntax && !taxon_active[v]) continue;
    // The strict comparison leaves a tie with the lower node number.
    if (best < 0 || terminals[usize(v)] < terminals[usize(best)]) best = v;
  }
  return best < 0 ? outgroup : best;
}

// The locks are released only when the taxon really changes, and while outgroup still has its old
// value; opt_lock matters only with links. The complexes are partitioned again after the
// assignment, even for the same taxon.
void set_outgroup(int t) {
  if (t != outgroup) {
    ram_unlock_if_held(&search_lock);
    if (max_links > 0) ram_unlock_if_held(&opt_lock);
  }
  outgroup = t;
  if (max_links > 0) partition_complexes();
}

// "outgroup [ [!] [category]": the outgroup taxon becomes the first active
// taxon of the category.
void set_taxonomic_outgroup() {
  // Sets two things that belong together: taxonomic_outgroup, the category used when trees are
  // rerooted, and outgroup, a single taxon that represents it. The category may be left out, and
  // is then chosen by default_taxonomic_outgroup.
  bool any_named = false;
  for (int v = 0; taxonomy_available() && v < taxonomy_tree[ntax]; ++v) any_named |= category_names[v][0] != 0;
  if (!any_named) err_abort("The \"[\" option is valid only when taxonomic categories have been defined");
  int approximate = 0;
  // "!" accepts an approximate fit: reroot_taxonomic_outgroup then also roots on a best match that
  // has added or missing taxa.
  if (peek_nonblank() == '!') {
    next_nonblank();
    approximate = 1;
  }
  int category;
  const int c = peek_nonblank();
  if (c == ';' || c <= 0) {
    category = default_taxonomic_outgroup();
  } else {
    CategorySelection selection = empty_category_selection();
    read_category(selection.data());
    category = -1;
    int named = 0;
    for (int v = 0; v < taxonomy_tree[ntax]; ++v)
      if (selection[usize(v)] > 0) ++named, category = v;
    if (named != 1) err_abort("The \"[\" option requires a single taxonomic category as outgroup");
  }
  print_taxonomic_outgroup(category);
  int taxon = -1;
  // Numbers below ntax are terminals. A single taxon needs no group to be found in the trees, so
  // it becomes an ordinary outgroup and the taxonomic setting is cleared.
  if (category < ntax) {
    if (!taxon_active[category]) err_abort("Cannot use an inactive taxon as outgroup -", taxon_print_name(category));
    taxon = category;
    taxonomic_outgroup = -1;
    taxonomic_outgroup_approx = 0;
  } else {
    // The lowest-numbered active member represents the category.
    for (int t = 0; t < ntax && taxon < 0; ++t)
      if (taxon_active[t] && in_category(t, category)) taxon = t;
    if (taxon < 0) {
      // err_abort leaves the function, so the category setting has to be cleared before it. The
      // outgroup taxon keeps its former value.
      taxonomic_outgroup = -1;
      taxonomic_outgroup_approx = 0;
      err_abort("No currently active taxa belong to taxonomic outgroup!");
    }
    taxonomic_outgroup = category;
    taxonomic_outgroup_approx = approximate;
  }
  set_outgroup(taxon);
  out_printf("Outgroup (%s) established from taxonomic outgroup\n", taxon_print_name(taxon));
}

}  // namespace

void cmd_outgroup() {
  need_data("re-setting outgroup");
  forbid_in_resampling();
  int c = peek_nonblank();
  if (c == ';' || c <= 0) {
    print_outgroup_settings();
    return;
  }
  // "]" ends the use of a category for rerooting but leaves the outgroup taxon itself unchanged.
  if (c == ']') {
    next_nonblank();
    taxonomic_outgroup = -1;
    taxonomic_outgroup_approx = 0;
    return;
  }
  if (c == '[') {
    next_nonblank();
    set_taxonomic_outgroup();
    return;
  }
  int t;
  if (is_digit(c)) {
    long long x = read_int();
    // Compared as long long, before the cast, so a huge number cannot wrap round into a valid
    // taxon.
    if (x >= ntax) err_abort("Outgroup taxon must be 0 -", int_text(ntax - 1));
    t = static_cast<int>(x);
  } else {
    next_nonblank();
    t = read_taxon_ref();
    if (t < 0) err_abort("Outgroup taxon must be 0 -", int_text(ntax - 1));
  }
  if (!taxon_active[t]) err_abort("Cannot use an inactive taxon as outgroup -", taxon_print_name(t));
  // Naming a taxon directly cancels a category chosen earlier, so that later rerooting does not go
  // on following it.
  taxonomic_outgroup = -1;
  taxonomic_outgroup_approx = 0;
  set_outgroup(t);
}

// ---------------------------------------------------------------------------
// reroot

namespace {

// "!" at a polytomous root: every child of the root but node goes under
// one new node, so that node and the new node are the root's only children.
void make_sister_of_rest(int* tree, int node) {
  // In a tree of 5 taxa that all hang from root 5, n is 6. With node 2, taxa 0, 1, 3 and 4 get
  // parent 6, node 6 gets parent 5, and the count becomes 7.
  const int n = tree_node_count(tree);
  // The new node takes slot n, so there must be one slot left in the row.
  if (n >= node_slots) return;
  for (int i = 0; i < n; ++i)
    if (i != ntax && i != node && (i > ntax || tree[i] != 0) && tree[i] == ntax) tree[i] = n;
  tree[n] = ntax;
  tree[ntax] = n + 1;
  // The new node has the highest number although it sits directly below the root, so the internal
  // nodes are numbered afresh; numbers taken before the call may no longer fit.
  renumber_internal_nodes(tree, nullptr);
}

// A result above 2 is what the callers treat as a polytomous root.
int root_children(const int* tree) {
  const int n = tree_node_count(tree);
  int c = 0;
  for (int i = 0; i < n; ++i)
    if (i != ntax && (i > ntax || tree[i] != 0) && tree[i] == ntax) ++c;
  return c;
}

// Roots the tree on the branch above node; when node already hangs from a
// polytomous root, the other children go under one new node, so that the
// category lies on one side of the root and the rest on the other.
int root_on_category(int* tree, int node) {
  if (tree[node] == ntax && root_children(tree) > 2) {
    make_sister_of_rest(tree, node);
    return 1;
  }
  return reroot_tree(tree, node, ntax);
}

}  // namespace

// Tries each selected tree as it stands, then under other rootings, and puts it back unchanged if
// the category is still not found. A null flags means all trees. It does nothing without a
// taxonomy or a valid category.
void reroot_taxonomic_outgroup(const signed char* flags) {
  if (!taxonomy_available() || taxonomic_outgroup < 0 || taxonomic_outgroup >= taxonomy_tree[ntax]) return;
  const int category = taxonomic_outgroup;
  std::vector<int> kept(usize(node_slots));
  int rerooted = 0, skipped = 0;
  for (int i = 0; i < ntrees; ++i) {
    if (flags && flags[i] <= 0) continue;
    int* tree = tree_buffer[i];
    int v = best_matching_node(taxonomy_tree, category, tree, 1);
    // match_added and match_missing describe the match made by the call just above, so they must
    // be read before another one. Only an internal node is accepted here, and it must fit exactly
    // unless the approximate setting is on.
    if (v > ntax && (taxonomic_outgroup_approx || (match_added == 0 && match_missing == 0))) {
      root_on_category(tree, v);
      ++rerooted;
      continue;
    }
    // Rooted on a taxon outside the category, the category may form a group.
    std::copy(tree, tree + node_slots, kept.begin());
    // v may still hold a match that was just turned down; left in place, it would stop the loop
    // before its first trial.
    v = 0;
    // A group that spans the present root cannot appear as one clade. Rooting on a taxon outside
    // the category brings it together, so such taxa are tried in turn until a node matches; the
    // tree keeps the rooting of that last trial.
    for (int t = 0; t < ntax && v <= 0; ++t) {
      if (!taxon_active[t] || tree[t] == 0 || in_category(t, category)) continue;
      if (!reroot_tree(tree, t, ntax)) continue;
      v = best_matching_node(taxonomy_tree, category, tree, 1);
    }
    if (v > 0 && root_on_category(tree, v)) {
      ++rerooted;
    } else {
      // The trials have changed the rooting, so a tree that is given up gets its saved copy back.
      std::copy(kept.begin(), kept.end(), tree);
      ++skipped;
    }
  }
  if (rerooted) tree_changed = 1;
  out_printf("Re-rooted %i trees so as to fit taxonomic outgroup\n", rerooted);
  if (skipped) out_printf("Note: skipped %i trees where outgroup could not be identified\n", skipped);
}

// Does nothing if the trees are already unpacked. The unpacking comes first, as the rerooting
// works on plain parent vectors; inside recursive sectorial searches (seclevel above 0) the trees
// keep their rooting.
void unpack_stored_trees() {
  if (!trees_packed) return;
  unpack_tree_numbering();
  if (taxonomic_outgroup >= 0 && seclevel == 0) reroot_taxonomic_outgroup(nullptr);
}

// Rerooting changes both the numbers of internal nodes and the side of a branch they stand for, so
// labels cannot stay in their slots. Each labelled node is described by a terminal and a number of
// steps up from it, the tree is rerooted, and the same climb then finds the slot the label belongs
// to.
void reroot_tag_tree(int node) {
  int* tree = tag_tree;
  const int n = tree_node_count(tree);
  if (node == ntax || node < 0 || node >= n) return;
  // Identities that survive the rerooting: a representative terminal and a
  // depth along first children.
  std::vector<int> first(usize(n)), sister(usize(n));
  // build_child_lists writes the shared arrays first_child and next_sister, which may be in use
  // for another tree. They are saved here and restored as soon as the lists of the tag-tree have
  // been copied.
  std::vector<int> saved_first(first_child, first_child + n), saved_sister(next_sister, next_sister + n);
  build_child_lists(tree);
  for (int i = 0; i < n; ++i) {
    first[usize(i)] = first_child[i];
    sister[usize(i)] = next_sister[i];
  }
  std::copy(saved_first.begin(), saved_first.end(), first_child);
  std::copy(saved_sister.begin(), saved_sister.end(), next_sister);
  std::vector<int> rep(usize(n), -1), depth(usize(n), 0);
  std::vector<int> list(usize(n) + 1);
  // Bottom-up over a top-down list of internal nodes.
  int count = 0;
  // The list grows while it is walked: each node appends its internal children, so parents stand
  // before their children.
  list[usize(count++)] = ntax;
  for (int h = 0; h < count; ++h)
    for (int k = first[usize(list[usize(h)])]; k != -1; k = sister[usize(k)])
      if (k > ntax) list[usize(count++)] = k;
  for (int t = 0; t < ntax; ++t) rep[usize(t)] = t;
  // Read backwards, the list gives children before parents, so the values of the first child are
  // ready. If a node's first child is an internal node whose own first child is taxon 3, the node
  // gets terminal 3 and depth 2.
  for (int h = count - 1; h >= 0; --h) {
    const int v = list[usize(h)];
    const int f = first[usize(v)];
    if (f < 0) continue;
    rep[usize(v)] = rep[usize(f)];
    depth[usize(v)] = depth[usize(f)] + 1;
  }
  // The ancestors of node stand for their complements afterwards.
  std::vector<int> new_rep(rep), new_depth(depth);
  const int old_root_children = root_children(tree);
  // On the path from node to the old root, parent and child change places. The branch above v is
  // then the one above its old parent, seen from the other side, and that parent is one step above
  // v's sister; hence the sister's terminal and its depth plus one.
  for (int v = tree[node]; v != ntax && v > ntax && v < n; v = tree[v]) {
    int s = sister[usize(v)];
    // v is last in its sister list, so the search goes round to the first child of its parent.
    if (s == -1) s = first[usize(tree[v])];
    // v has no sister at all, so its first description is kept.
    if (s == v) continue;
    new_rep[usize(v)] = rep[usize(s)];
    new_depth[usize(v)] = depth[usize(s)] + 1;
  }
  // The labels are copied under their old numbers before any slot is written, as old and new slots
  // overlap.
  std::vector<std::string> texts(usize(n));
  for (int i = 0; i < n; ++i) texts[usize(i)] = tag_texts[i];
  int other_child = -1;  // the old root's other child on a polytomy
  reroot_tree(tree, node, ntax);
  const int m = tree_node_count(tree);
  // Goes up the tree as it is at the time of the call, which is after the rerooting; it stops at
  // the root if the steps go further.
  auto climb = [&](int from, int steps) {
    int v = from;
    for (int s = 0; s < steps && v != ntax; ++s) v = tree[v];
    return v;
  };
  std::vector<std::string> moved(usize(m));
  // Terminals keep their numbers, so their labels stay where they were.
  for (int t = 0; t < ntax; ++t) moved[usize(t)] = texts[usize(t)];
  for (int i = ntax; i < n; ++i) {
    if (new_rep[usize(i)] < 0 || texts[usize(i)].empty()) continue;
    const int target = climb(new_rep[usize(i)], new_depth[usize(i)]);
    if (target >= 0 && target < m) moved[usize(target)] = texts[usize(i)];
  }
  // The clade below node is not altered by the rerooting, so the description made beforehand still
  // finds it under its new number.
  const int new_node = node < ntax ? node : climb(rep[usize(node)], depth[usize(node)]);
  for (int i = 0; i < m; ++i)
    if (i != ntax && i != new_node && (i > ntax || tree[i] != 0) && tree[i] == ntax) {
      // Both children of the new root lie on the branch that was split, so the label is kept on
      // node's side alone and not shown twice.
      moved[usize(i)].clear();
      other_child = i;
    }
  if (old_root_children > 2 && other_child >= 0) moved[usize(other_child)].clear();
  for (int i = 0; i < m; ++i)
    std::snprintf(tag_texts[i], usize(tag_text_width), "%s", moved[usize(i)].c_str());
  if (node < ntax) out_printf("Re-rooted tag-tree on %s\n", taxon_print_name(node));
  else out_printf("Re-rooted tag-tree on node %i\n", node);
}

// Options may come in any order and are collected until something else appears, after which the
// tree list is read. The outgroup taxon is the default node.
void cmd_reroot() {
  need_trees();
  bool tags = false, taxonomic = false, only_sister = false;
  long long node = outgroup;
  for (;;) {
    int c = peek_nonblank();
    if (c == '*') {
      next_nonblank();
      tags = true;
    } else if (c == '[') {
      next_nonblank();
      taxonomic = true;
    } else if (c == '!') {
      next_nonblank();
      only_sister = true;
    } else if (c == '=') {
      next_nonblank();
      c = peek_nonblank();
      if (is_digit(c)) {
        node = read_int();
      } else if (c > 0 && c != ';') {
        next_nonblank();
        node = read_taxon_ref();
      } else {
        // "=" with nothing after it gives -1, which is refused below and does not fall back to the
        // outgroup.
        node = -1;
      }
    } else {
      break;
    }
  }
  // Clamped so that the later cast to int cannot wrap. INT_MAX lies beyond the nodes of the trees,
  // so such a number makes them count as skipped.
  if (node > INT_MAX) node = INT_MAX;
  if (tags) {
    if (!tree_tags_present || !tag_tree) err_abort("No tags to reroot");
    const int count = tree_node_count(tag_tree);
    if (node < 0 || node >= count) err_printf("Indicate node to reroot tags (0-%i)", count - 1);
    if (node < ntax && tag_tree[node] == 0)
      err_printf("Taxon %i (%s) is not included in tag-tree --can't reroot", static_cast<int>(node),
                 taxon_print_name(static_cast<int>(node)));
    if (taxonomic)
      err_abort(
          "Sorry, cannot reroot tree-tags according to taxonomic outgroup\nNote: you may try to calculate the tags on "
          "already rooted trees.");
    reroot_tag_tree(static_cast<int>(node));
  }
  if (node < 0) err_abort("Indicate node for rerooting");
  std::vector<signed char> flags = tree_list_or_all(ntrees, "tree");
  // "[" takes effect only when the stored category is an internal node of the taxonomy. Otherwise,
  // as with -1 for none, the trees are rooted on node in the ordinary way.
  if (taxonomic && taxonomic_outgroup >= ntax) {
    reroot_taxonomic_outgroup(flags.data());
    tree_changed = 1;
    return;
  }
  const int v = static_cast<int>(node);
  int rerooted = 0, skipped = 0;
  for (int i = 0; i < ntrees; ++i) {
    if (flags[usize(i)] <= 0) continue;
    int* tree = tree_buffer[i];
    const int n = tree_node_count(tree);
    bool done = false;
    // Trees may differ in size and taxa, so the node is checked in each one: it must exist there,
    // not be the root and, if a terminal, be present. Trees that fail are counted as skipped and
    // are not an error.
    if (v < n && v != ntax && (v > ntax || tree[v] != 0)) {
      if (only_sister && tree[v] == ntax && root_children(tree) > 2) {
        make_sister_of_rest(tree, v);
        done = true;
      } else {
        done = reroot_tree(tree, v, ntax) != 0;
      }
    }
    if (done) ++rerooted;
    else ++skipped;
  }
  tree_changed = 1;
  const bool taxon = v < ntax;
  out_string(int_text(rerooted));
  if (taxon) {
    out_string(" trees re-rooted on ");
    out_string(taxon_print_name(v));
  } else {
    out_string(" trees re-rooted on node ");
    out_string(int_text(v));
  }
  if (skipped) {
    out_string(" (");
    out_string(int_text(skipped));
    out_string(taxon ? " trees skipped - couldn't reroot on " : " trees skipped - couldn't reroot on node ");
    out_string(taxon ? taxon_print_name(v) : int_text(v));
    out_string(")");
  }
  out_endline();
}

// ---------------------------------------------------------------------------
// tvault

namespace {

// Writes the clade in parenthetical form by recursion. There are no child lists for vault rows, so
// each level scans the whole vector for nodes whose parent is node, and the children come out in
// number order.
void print_vault_clade(const int* tree, int node) {
  const int n = tree_node_count(tree);
  out_string("(");
  for (int i = 0; i < n; ++i) {
    // The root's slot holds the node count and an absent taxon holds 0; neither is a parent link.
    if (i == ntax || tree[i] != node || (i < ntax && tree[i] == 0)) continue;
    if (i < ntax) print_taxon(i);
    else print_vault_clade(tree, i);
  }
  out_string(" )");
}

}  // namespace

void cmd_tvault() {
  need_data("accesing tree-vault");
  if (seclevel > 0) err_abort("Cannot access tree-vault during recursive sectorial searches");
  int c = peek_nonblank();
  if (c == ';' || c <= 0) {
    if (!vault_set()) out_printf("Tree-vault not set (set with \"hold N/V\")\n");
    else out_printf("Tree-vault with %i trees (max. storage %i)\n", tree_vault.vault_count, tree_vault.vault_size);
    return;
  }
  // Handled before the check for a vault, so the exchange works with none set.
  if (c == '!') {
    next_nonblank();
    macro_results.swap_trees_and_vars();
    return;
  }
  if (!vault_set()) err_abort("Tree-vault is not set!");
  next_nonblank();
  TreeVault& vault = tree_vault;
  switch (c) {
    case '-':
      // Resetting the count is enough to empty the vault; its rows and size remain for later
      // trees.
      vault.vault_count = 0;
      out_printf("Cleared tree-vault\n");
      return;
    case '*': {
      out_printf("Tread '%i trees from vault'\n", vault.vault_count);
      for (int v = 0; v < vault.vault_count; ++v) {
        const int* tree = vault.vault_rows[v];
        // A filled row has a node count above ntax, since the root itself is node ntax. A row that
        // does not ends the listing.
        if (tree[ntax] <= ntax) break;
        // The star stands between trees, so it is written before each one but the first.
        if (v) out_string("*\n");
        print_vault_clade(tree, ntax);
      }
      out_string(";\n");
      out_flush();
      return;
    }
    case '>': {
      int placed = 0;
      if (peek_nonblank() == '/') {
        next_nonblank();
        if (vault.vault_count >= vault.vault_size)
          err_printf("Cannot store more trees in vault (reached max., %i)\n", vault.vault_size);
        if (ntrees == 0) err_abort("No trees to store in vault");
        // The old count is the first free vault row; the increment then includes it.
        vault_store(vault.vault_count++, ntrees - 1);
        placed = 1;
      } else {
        std::vector<signed char> flags = tree_list_or_all(ntrees, "tree");
        for (int i = 0; i < ntrees; ++i) {
          if (flags[usize(i)] <= 0) continue;
          // Checked before each tree, so when the room runs out the trees already placed stay in
          // the vault and are counted.
          if (vault.vault_count >= vault.vault_size)
            err_printf("Cannot store more trees in vault (reached max., %i)\n", vault.vault_size);
          vault_store(vault.vault_count++, i);
          ++placed;
        }
      }
      out_printf("Placed %i trees in vault (vault now with %i trees)\n", placed, vault.vault_count);
      return;
    }
    case '<': {
      int retrieved = 0;
      if (peek_nonblank() == '/') {
        next_nonblank();
        if (ntrees >= maxtrees) err_printf("Cannot store more trees in memory (reached max., %i)\n", maxtrees);
        if (vault.vault_count == 0) err_abort("No trees to get from vault");
        // Fetches the last vault tree into the first free slot of the buffer. vault_count is not
        // lowered, so the tree also remains in the vault.
        vault_fetch(vault.vault_count - 1, ntrees++);
        retrieved = 1;
      } else {
        std::vector<signed char> flags = tree_list_or_all(vault.vault_count, "vault-tree");
        for (int v = 0; v < vault.vault_count; ++v) {
          if (flags[usize(v)] <= 0) continue;
          if (ntrees >= maxtrees)
            err_printf("Cannot retrieve more trees from vault (reached maxtrees, %i)\n", maxtrees);
          vault_fetch(v, ntrees++);
          ++retrieved;
        }
      }
      tree_changed = 1;
      out_printf("Retrieved %i trees from vault (%i trees now in memory)\n", retrieved, ntrees);
      return;
    }
    default:
      err_wrong_argument(c);
  }
}

// ---------------------------------------------------------------------------
// The tree-view edit

namespace {

// Tells whether slot i holds a parent link: the root's slot holds the node count, and a terminal
// outside the tree holds 0. Internal nodes are numbered without gaps, so each one below the count
// is in use.
bool in_use(const int* tree, int i) { return i != ntax && (i > ntax || tree[i] != 0); }

// Removes internal node v (not the root): its children go to its parent,
// the nodes above it move down one number with their labels.
void remove_internal_node(int* tree, int v) {
  // With ntax 4, nodes 4 to 6 and v 5 under the root, the children of 5 get parent 4, those of 6
  // get parent 5, slot 6 moves down to slot 5, and the count goes from 7 to 6.
  const int n = tree_node_count(tree);
  const int up = tree[v];
  for (int i = 0; i < n; ++i)
    if (in_use(tree, i) && tree[i] == v) tree[i] = up;
  // Follows the reattachment on purpose: if the parent of v has a number above v, the links just
  // set to it are lowered along with the others. It also precedes the shift of the slots, as it
  // still goes by the old positions.
  for (int i = 0; i < n; ++i)
    if (in_use(tree, i) && tree[i] > v) --tree[i];
  for (int j = v; j + 1 < n; ++j) {
    tree[j] = tree[j + 1];
    if (node_labels) node_labels[j] = node_labels[j + 1];
  }
  // The last slot is no longer part of the tree, and its label pointer has been copied one place
  // down.
  if (node_labels) node_labels[n - 1] = nullptr;
  tree[ntax] = n - 1;
}

}  // namespace

// Moves node onto the branch above target, or dissolves node when target is its own parent.
// Returns 1 if the tree changed, with the child lists rebuilt, and 0 if the request is impossible
// or would change nothing.
int edit_tree_node(int node, int target, int* tree) {
  const int n = tree_node_count(tree);
  if (node < 0 || node >= n || target < 0 || target >= n || node == ntax) return 0;
  if (!in_use(tree, node)) return 0;
  if (target == tree[node]) {
    // A terminal has no children to hand over, so it cannot be dissolved.
    if (node < ntax) return 0;
    remove_internal_node(tree, node);
    build_child_lists(tree);
    return 1;
  }
  // The target must hang from the root, and lie outside node's clade.
  int steps = 0;
  // A climb that meets node shows that target lies inside the clade to be moved, or is node
  // itself; joining there would make a loop. The step count ends the climb if the vector already
  // contains one.
  for (int v = target; v != ntax; v = tree[v]) {
    if (v == node) return 0;
    if (!in_use(tree, v) || tree[v] < ntax || tree[v] >= n || ++steps > n)
      err_abort("Node", int_text(target), "does not belong to", int_text(ntax));
  }
  // There is no branch above the root to join.
  if (target == ntax) return 0;
  const int old_parent = tree[node];
  // Counts the sisters of node; other is meaningful only when there is exactly one.
  int children = 0, other = -1;
  for (int i = 0; i < n; ++i)
    if (in_use(tree, i) && tree[i] == old_parent && i != node) {
      ++children;
      other = i;
    }
  // Moving onto the sister's branch changes nothing.
  if (children == 1 && other == target) return 0;
  // joint is the internal node that will sit on target's branch and hold target and node. It is
  // reused where the move would leave a node with one child, and is otherwise new.
  int joint;
  if (children == 1 && old_parent != ntax) {
    // The old parent is left with one child: it leaves its place and joins
    // node and target.
    tree[other] = tree[old_parent];
    // With node and other under P, and P under G, other now hangs from G and P is free to be
    // placed above target. The node count does not change.
    joint = old_parent;
  } else if (children == 1 && other > ntax) {
    // The root would keep one child: that child gives its children to the
    // root and becomes the joint.
    for (int i = 0; i < n; ++i)
      if (in_use(tree, i) && tree[i] == other) tree[i] = ntax;
    // target lies inside other's clade here, since it is neither node's clade nor other itself. If
    // it hung directly from other, its parent is now the root, which is why this is done before
    // the parent of target is read below.
    joint = other;
  } else {
    // The old parent keeps at least two children, so no node becomes free and the tree grows by
    // one; without a spare slot the move is declined before anything is changed.
    if (n >= node_slots) return 0;
    joint = n;
    tree[ntax] = n + 1;
    if (node_labels) node_labels[joint] = nullptr;
  }
  // joint has to take over target's parent first, because the next line overwrites it.
  tree[joint] = tree[target];
  tree[target] = joint;
  tree[node] = joint;
  build_child_lists(tree);
  return 1;
}
