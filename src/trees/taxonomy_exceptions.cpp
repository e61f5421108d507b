// "taxonomy !": for one tree, why each chosen category is not a clade, in
// words. Misplaced taxa are grouped into units (a taxon, a clade, or a
// paraphyletic group found by a small parsimony assignment of membership),
// and places are named by the categories whose best-matching nodes are
// there.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tree_vectors.h"
#include "trees/taxonomy.h"

namespace {

// The first two are bits and "either" is both of them. The last is a separate flag, so a state
// carrying it must be masked with 3 before it is compared.
constexpr int non_member = 1, member = 2, either = 3, close_costs = 4;

// Holds the tree's structure for the whole report plus working arrays that are refilled per
// category. The public tables must be filled for all categories before anything is described,
// because neighbours and places are named through them. The tree is borrowed and has to outlive
// the report.
class ExceptionReport {
 public:
  explicit ExceptionReport(const int* tree) : tree_(tree), n_(tree_node_count(tree)) {
    const size_t S = usize(node_slots);
    list_.assign(S + 1, 0);
    listed_ = build_node_lists(list_.data(), tree);
    children_.assign(S, {});
    for (int h = 0; h < listed_; ++h) {
      const int v = list_[usize(h)];
      // The children are copied out of the shared arrays, so the report keeps its own view of the
      // tree whatever those arrays hold later.
      for (int c = first_child[v]; c >= 0; c = next_sister[c]) children_[usize(v)].push_back(c);
    }
    depth_.assign(S, 0);
    // Works in one sweep because parents precede children in the list. The root keeps depth 0.
    for (int h = 1; h < listed_; ++h) depth_[usize(list_[usize(h)])] = depth_[usize(tree[list_[usize(h)]])] + 1;
    for (int t = 0; t < ntax; ++t)
      if (tree[t] != 0) depth_[usize(t)] = depth_[usize(tree[t])] + 1;
    category_node.assign(S, 0);
    category_added.assign(S, 0);
    category_missing.assign(S, 0);
    node_last_category.assign(S, 0);
    node_first_category.assign(S, 0);
  }

  // Per taxonomy node its best node, per tree node its categories.
  std::vector<int> category_node, category_added, category_missing;
  // Zero means that no category has its best match at the node. When several share one, the first
  // and last in taxonomy_order are kept; places are mostly named by the last, and
  // print_removed_place uses the first for the group being left.
  std::vector<int> node_last_category, node_first_category;

  void describe_group_exceptions(int category, int best, int added, int missing);
  void describe_missing_group(int category);

 private:
  const int* tree_;
  int n_;
  std::vector<int> list_;
  int listed_ = 0;
  std::vector<std::vector<int>> children_;
  // state_ holds membership and where_ the marking flags, both per tree node. described_ is per
  // taxon and stops a unit from being reported again when the loop reaches its other taxa.
  std::vector<int> depth_, state_, where_;
  std::vector<char> described_;
  int category_ = 0, best_ = 0;
  bool wrap_ = true;
  int items_ = 0;

  // Parent 0 marks a node that is not in the tree. The root is exempt from that test, as its slot
  // is not a parent link.
  bool present(int v) const { return v >= 0 && v < n_ && (v >= ntax ? v == ntax || tree_[v] != 0 : tree_[v] != 0); }
  bool is_best(int v) const { return v >= ntax && node_last_category[usize(v)] != 0; }
  const char* category_text(int v) const { return category_names[node_last_category[usize(v)]]; }

  // A node counts as containing itself. The comparison comes before the root test, so asking about
  // the root itself works.
  bool taxonomy_contains(int outer, int inner) const {
    for (int v = inner;; v = taxonomy_tree[v]) {
      if (v == outer) return true;
      if (v == ntax || taxonomy_tree[v] == 0) return false;
    }
  }

  // Fixes the membership of the terminals only; internal nodes stay 0 until optimize_membership
  // runs. It also clears the described marks for the new category.
  void set_states(int category) {
    state_.assign(usize(node_slots), 0);
    for (int t = 0; t < ntax; ++t)
      if (tree_[t] != 0) state_[usize(t)] = taxonomy_contains(category, t) ? member : non_member;
    described_.assign(usize(ntax), 0);
  }

  // where-flags of the terminals (bit 1 from wanted_member, bit 2 below the
  // best node); internal nodes take the AND of their children.
  void set_where_flags(bool members_marked) {
    where_.assign(usize(node_slots), 0);
    for (int t = 0; t < ntax; ++t) {
      if (tree_[t] == 0) continue;
      const bool is_member = state_[usize(t)] == member;
      // With members marked, a final value of 1 is a member outside the best node, that is, a
      // removed taxon. With non-members marked, 3 is a non-member inside it, an added taxon.
      int flags = is_member == members_marked ? 1 : 0;
      // With no best node (best_ is 0) this bit stays clear for all terminals.
      if (best_ > 0 && below(t, best_)) flags |= 2;
      where_[usize(t)] = flags;
    }
    for (int h = listed_ - 1; h >= 0; --h) {
      const int v = list_[usize(h)];
      // Starting from both bits, a node keeps a bit only when all terminals below it have it.
      // find_unit uses this to recognise fully marked clades.
      int flags = 3;
      for (int c : children_[usize(v)]) flags &= where_[usize(c)];
      where_[usize(v)] = flags;
    }
  }

  bool below(int v, int ancestor) const {
    for (int x = v; present(x); x = tree_[x]) {
      if (x == ancestor) return true;
      if (x == ntax) break;
    }
    return false;
  }

  // Assigns member or non-member to the internal nodes with few changes: costs are gathered from
  // the tips to the root, then states are fixed from the root outwards. The mode can fix the state
  // of the parent of the special node: 1 makes it a non-member, 2 a member, 0 leaves it free.
  void optimize_membership(int special, int mode) {
    for (int h = listed_ - 1; h >= 0; --h) {
      const int v = list_[usize(h)];
      int a = 0, b = 0;
      bool forced = false;
      for (int c : children_[usize(v)])
        if (c == special && mode != 0) forced = true;
      if (forced) {
        // A difference of 2 settles the state and also keeps close_costs from being set, so the
        // second pass cannot flip it.
        a = mode == 1 ? 0 : 2;
        b = mode == 1 ? 2 : 0;
      } else {
        for (int c : children_[usize(v)]) {
          // a is the cost of making the node a non-member, b that of making it a member. The
          // larger cost rules its state out.
          a += (state_[usize(c)] & non_member) == 0;
          b += (state_[usize(c)] & member) == 0;
        }
      }
      int s = a > b ? member : a < b ? non_member : either;
      // A change on the branch above costs 1, so with a difference of at most 1 the node may
      // follow its parent without making the total worse.
      if (a - b <= 1 && b - a <= 1) s |= close_costs;
      state_[usize(v)] = s;
    }
    // A tie at the root is resolved as member.
    state_[usize(ntax)] = (state_[usize(ntax)] & member) ? member : non_member;
    for (int h = 1; h < listed_; ++h) {
      const int v = list_[usize(h)];
      const int s = state_[usize(v)];
      const bool parent_member = state_[usize(tree_[v])] == member;
      // Ties and near ties go to member only under a member parent. Costs a = 1 and b = 2 give
      // non-member with the flag, which turns into member there. The reverse flip is not made: a
      // node that prefers member keeps it. Afterwards plain 1 or 2 remains, so find_unit can
      // compare states directly.
      state_[usize(v)] = (s & 3) == member || (parent_member && (s & (member | close_costs))) ? member : non_member;
    }
  }

  void wrap_list_line() {
    ++items_;
    // Breaks before the sixth, twelfth and so on, so the first line has five items and later ones
    // six. Callers reset items_ to 0 at the start of a list.
    if (wrap_ && items_ % 6 == 0) out_printf("\n         ");
  }
  void item(const char* format, const char* text) {
    wrap_list_line();
    out_printf(format, text);
  }

  // Lists a part: a terminal by name, a category's best node by its
  // category, other internal nodes by their children.
  void list_parts(int v) {
    if (v < ntax) item("%s, ", taxon_print_name(v));
    else if (is_best(v)) item("%s, ", category_text(v));
    else
      for (int c : children_[usize(v)]) list_parts(c);
  }

  // Marks the terminals alone, because the reporting loops start from taxa.
  void mark_described(int v) {
    if (v < ntax) {
      described_[usize(v)] = 1;
      return;
    }
    for (int c : children_[usize(v)]) mark_described(c);
  }

  int terminals_below(int v) const {
    if (v < ntax) return 1;
    int k = 0;
    for (int c : children_[usize(v)]) k += terminals_below(c);
    return k;
  }

  // The unit that holds taxon t: up while the whole clade is marked, then
  // while the membership state stays the same (a paraphyletic unit).
  int find_unit(int t, int same_state, bool stop_at_best, bool& paraphyletic) const {
    // Both climbs stop below the root, so the unit returned has a real parent, which
    // print_neighbours needs to find its sisters.
    int u = t;
    while (tree_[u] != ntax && (where_[usize(tree_[u])] & 1)) u = tree_[u];
    const int clade = u;
    while (tree_[u] != ntax && state_[usize(tree_[u])] == same_state && !(stop_at_best && tree_[u] == best_))
      u = tree_[u];
    // Past the first climb the parent is no longer fully marked, so any further step takes in taxa
    // of the other kind and the unit is not a clade.
    paraphyletic = u != clade;
    return u;
  }

  // Does not consider u itself or the root; ntax as the result means that no named group surrounds
  // u below the root.
  int nearest_best_ancestor(int u) const {
    for (int v = tree_[u]; v != ntax; v = tree_[v])
      if (is_best(v)) return v;
    return ntax;
  }

  // Once the depths are equal, both sides climb in step and meet at the root at the latest, so the
  // root's own slot is not followed. Both nodes must be in the tree.
  int common_ancestor_of(int a, int b) const {
    while (depth_[usize(a)] > depth_[usize(b)]) a = tree_[a];
    while (depth_[usize(b)] > depth_[usize(a)]) b = tree_[b];
    while (a != b) a = tree_[a], b = tree_[b];
    return a;
  }

  // Includes the starting node but not the end, and does not count the root.
  int best_nodes_on_path(int from, int to) const {
    int k = 0;
    for (int v = from; v != to && v != ntax; v = tree_[v]) k += is_best(v);
    return k;
  }

  // The member (or non-member) part of a paraphyletic unit, top-down, and
  // the parts of the other state hanging from it.
  void walk_part(int u, int part_state, std::vector<int>& part, std::vector<int>& foreign) {
    // Nodes are stored before their descendants, which print_part relies on. Children are pushed
    // in reverse so that they are visited in their listed order. Parts of the other state are
    // recorded but not entered.
    std::vector<int> stack{u};
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      part.push_back(v);
      if (v < ntax) {
        described_[usize(v)] = 1;
        continue;
      }
      const std::vector<int>& kids = children_[usize(v)];
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        if ((state_[usize(*it)] & 3) == part_state) stack.push_back(*it);
        else foreign.push_back(*it);
      }
    }
  }

  void print_part(const std::vector<int>& part, bool added_section) {
    std::vector<char> printed(usize(node_slots), 0);
    for (int v : part) {
      // The mark is handed down, so anything inside an already named category stays silent. The
      // first node is exempt because its parent is outside the part.
      if (v != part.front() && printed[usize(tree_[v])]) {
        printed[usize(v)] = 1;
        continue;
      }
      if (v < ntax) {
        out_printf("\n       %s", taxon_print_name(v));
        printed[usize(v)] = 1;
        continue;
      }
      if (!is_best(v)) continue;
      const int k = node_last_category[usize(v)];
      printed[usize(v)] = 1;
      // This test must come before taxonomy_contains, which is also true for a category and
      // itself.
      if (k == category_) out_printf("\n       most %s", category_names[k]);
      else if (added_section) out_printf("\n     %s", category_names[k]);
      else if (taxonomy_contains(k, category_)) out_printf("\n       various %s", category_names[category_]);
      else out_printf("\n       %s", category_names[k]);
    }
  }

  // The content of a clade from a breadth-first walk, printed in reverse.
  void print_clade_content(int u, bool with_counts, bool with_origin) {
    // Stops at taxa and at best nodes, so a nested group is reported by its name instead of taxon
    // by taxon.
    std::vector<int> collected;
    std::vector<int> queue{u};
    for (size_t h = 0; h < queue.size(); ++h) {
      // Taken by value, since the push_back below can move the queue's storage.
      const int v = queue[h];
      if (v < ntax || is_best(v)) {
        collected.push_back(v);
        continue;
      }
      for (int c : children_[usize(v)]) queue.push_back(c);
    }
    for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
      const int v = *it;
      if (v >= ntax) {
        const int k = node_last_category[usize(v)];
        out_printf("\n       %s", category_names[k]);
        // The counts appear only when the nested group is itself not an exact match.
        if (with_counts && (category_added[usize(k)] || category_missing[usize(k)]))
          out_printf(" (+%i-%i)", category_added[usize(k)], category_missing[usize(k)]);
        continue;
      }
      const int p = taxonomy_tree[v];
      if (with_origin && p != ntax) out_printf("\n       %s (from %s)", taxon_print_name(v), category_names[p]);
      else out_printf("\n       %s", taxon_print_name(v));
    }
  }

  // "with " and what the sisters of u are.
  void print_neighbours(int u, int a) {
    out_printf("with ");
    items_ = 0;
    const int a_category = a == ntax ? ntax : node_last_category[usize(a)];
    // Flags per taxonomy node make each category appear once however often it is met, and full
    // takes precedence over partial in the output.
    std::vector<char> full(usize(node_slots), 0), partial(usize(node_slots), 0);
    std::vector<int> held;
    std::vector<int> sisters;
    for (int s : children_[usize(tree_[u])])
      if (s != u) sisters.push_back(s);
    std::vector<int> stack(sisters.rbegin(), sisters.rend());
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      if (is_best(v)) {
        full[usize(node_last_category[usize(v)])] = 1;
      } else if (v < ntax) {
        const int p = taxonomy_tree[v];
        // A taxon directly in the surrounding group, or in an unnamed one, says little about the
        // place. It is held back and printed only when no category could be named.
        if (category_names[v][0]) full[usize(v)] = 1;
        else if (p == a_category || !category_names[p][0]) held.push_back(v);
        else partial[usize(p)] = 1;
      } else {
        const std::vector<int>& kids = children_[usize(v)];
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
      }
    }
    bool any = false;
    for (int k = 0; k < taxonomy_tree[ntax]; ++k) {
      if (full[usize(k)]) item("%s, ", category_names[k]), any = true;
      else if (partial[usize(k)]) item("some %s, ", category_names[k]), any = true;
    }
    if (!any)
      for (int t : held) item("%s, ", taxon_print_name(t)), any = true;
    if (!any)
      for (int s : sisters) list_parts(s);
  }

  void print_removed_place(int u) {
    const int x = common_ancestor_of(u, best_);
    out_printf("\n       * Goes ");
    items_ = 0;
    int highest = 0;
    // The last hit is the outermost named group around the best node that does not also hold u, so
    // it is the group that u has left.
    for (int v = best_; v != x && v != ntax; v = tree_[v])
      if (is_best(v)) highest = v;
    if (highest) {
      const int g = node_first_category[usize(highest)];
      if (g != category_) out_printf("out of %s, ", category_names[g]);
    }
    const int a = nearest_best_ancestor(u);
    if (a != ntax) {
      const int a_text = node_last_category[usize(a)];
      // If the group around u also holds the common ancestor, both places lie in it. Otherwise u
      // has entered a group that the best node is not in.
      if (below(x, a)) {
        // "Base" is claimed when u is at most a third as deeply nested as the best node, counted
        // in named groups: 1 against 3 qualifies, 1 against 2 does not.
        if (3 * best_nodes_on_path(u, a) <= best_nodes_on_path(best_, a))
          out_printf("to base of %s, ", category_names[a_text]);
      } else {
        out_printf("within %s, ", category_names[a_text]);
      }
    }
    print_neighbours(u, a);
  }
};

// Reports the removed members first and the added non-members second, each as units. The two
// counts come from the category's match and decide which sections run.
void ExceptionReport::describe_group_exceptions(int category, int best, int added, int missing) {
  category_ = category;
  best_ = best;
  wrap_ = true;
  set_states(category);
  const char* name = category_names[category];
  if (missing > 0) {
    set_where_flags(true);
    // Making the best node's parent a member lets members outside the best node join into larger
    // units through it.
    optimize_membership(best, 2);
    bool first = true;
    for (int t = 0; t < ntax; ++t) {
      if (tree_[t] == 0 || where_[usize(t)] != 1 || described_[usize(t)]) continue;
      if (first) out_printf("\n  Removed from %s (%i):", name, missing);
      first = false;
      bool paraphyletic = false;
      const int u = find_unit(t, member, false, paraphyletic);
      if (u < ntax) {
        described_[usize(u)] = 1;
        out_printf("\n    %s goes outside", taxon_print_name(u));
      } else if (paraphyletic) {
        std::vector<int> part, foreign;
        walk_part(u, member, part, foreign);
        out_printf("\n    Paraphyletic group of %s:", name);
        print_part(part, false);
        out_printf("\n       * Paraphyletic in terms of ");
        items_ = 0;
        for (int f : foreign) list_parts(f);
      } else {
        mark_described(u);
        out_printf("\n    Clade of %i taxa goes outside:", terminals_below(u));
        print_clade_content(u, false, false);
      }
      print_removed_place(u);
    }
  }
  if (added > 0) {
    // The membership found for the removed taxa stays when it was made.
    set_where_flags(false);
    // Here the best node's parent is made a non-member instead.
    if (missing == 0) optimize_membership(best, 1);
    described_.assign(usize(ntax), 0);
    bool first = true;
    for (int t = 0; t < ntax; ++t) {
      if (tree_[t] == 0 || where_[usize(t)] != 3 || described_[usize(t)]) continue;
      if (first) out_printf("\n  Non-%s added to group (%i):", name, added);
      first = false;
      bool paraphyletic = false;
      // Stopping at the best node keeps the unit inside the group it is said to have entered.
      const int u = find_unit(t, non_member, true, paraphyletic);
      if (u < ntax) {
        described_[usize(u)] = 1;
        const int p = taxonomy_tree[u];
        out_printf("\n    %s gets inside", taxon_print_name(u));
        // The origin is left out when the taxon sits directly under the taxonomy's root or its
        // parent has no name.
        if (p != ntax && category_names[p][0]) out_printf(" (from %s):", category_names[p]);
        else out_printf(":");
        out_printf("\n       * Goes ");
        print_neighbours(u, nearest_best_ancestor(u));
      } else if (paraphyletic) {
        std::vector<int> part, foreign;
        walk_part(u, non_member, part, foreign);
        out_printf("\n    A paraphyletic group of non-%s inside %s:", name, name);
        print_part(part, true);
        out_printf("\n       * Paraphyletic in terms of ");
        items_ = 0;
        for (int f : foreign) list_parts(f);
      } else {
        mark_described(u);
        out_printf("\n    Clade of %i taxa gets inside", terminals_below(u));
        print_clade_content(u, true, true);
        out_printf("\n       * Goes ");
        print_neighbours(u, nearest_best_ancestor(u));
      }
    }
  }
  out_printf("\n");
}

// With no best node there is nothing to be inside or outside of, so the units cover all members
// present in the tree and only their neighbours are described. Item wrapping is off for these
// lists.
void ExceptionReport::describe_missing_group(int category) {
  category_ = category;
  best_ = 0;
  wrap_ = false;
  set_states(category);
  set_where_flags(true);
  optimize_membership(0, 0);
  for (int t = 0; t < ntax; ++t) {
    // Selected by state and not by where-flag, since every member in the tree is to be reported.
    if (tree_[t] == 0 || state_[usize(t)] != member || described_[usize(t)]) continue;
    bool paraphyletic = false;
    const int u = find_unit(t, member, false, paraphyletic);
    if (u < ntax) {
      described_[usize(u)] = 1;
      out_printf("\n    %s", taxon_print_name(u));
    } else if (paraphyletic) {
      std::vector<int> part, foreign;
      walk_part(u, member, part, foreign);
      out_printf("\n    Paraphyletic group:");
      print_part(part, false);
      out_printf("\n       * Paraphyletic in terms of ");
      items_ = 0;
      for (int f : foreign) list_parts(f);
    } else {
      mark_described(u);
      out_printf("\n    Clade of %i taxa:", terminals_below(u));
      print_clade_content(u, true, false);
    }
    out_printf("\n       * Goes ");
    print_neighbours(u, nearest_best_ancestor(u));
  }
  out_printf("\n");
}

}  // namespace

void describe_taxonomy_on_tree() {
  bool missing_too = false;
  if (peek_nonblank() == '!') next_nonblank(), missing_too = true;
  const long long t = read_int();
  if (t < 0) err_abort("Must give tree number");
  check_tree_number(t);
  const int tree_number = static_cast<int>(t);
  const CategorySelection selection = read_selection_or_all(ntax + 1);
  const int* tree = tree_buffer[tree_number];
  list_taxonomy_preorder();
  // A copy of the shared order, so both loops below run over the same sequence whatever the calls
  // in between do to it.
  const std::vector<int> order(taxonomy_order, taxonomy_order + taxonomy_order_count);
  int total = 0;
  // A selected category takes two progress steps, matching and describing; the others are only
  // matched.
  for (int v = ntax; v < taxonomy_tree[ntax]; ++v) total += selection[usize(v)] > 0 ? 2 : 1;
  out_printf("\nVerbose description of taxonomy on tree %i:\n\n", tree_number);
  ExceptionReport report(tree);
  int done = 0;
  for (size_t h = 1; h < order.size(); ++h) {
    const int category = order[h];
    if (category <= ntax) continue;
    progress_update(done++, total, "Working");
    // Unselected categories are matched as well, because their names describe where the misplaced
    // taxa go.
    const int best = best_matching_node(taxonomy_tree, category, tree, 1);
    // An unmatched category keeps node 0, which the second loop reads as not found.
    if (best < 1) continue;
    report.category_node[usize(category)] = best;
    // Overwritten by later categories at the same node, while the line below keeps the earliest.
    report.node_last_category[usize(best)] = category;
    if (!report.node_first_category[usize(best)]) report.node_first_category[usize(best)] = category;
    // Saved at once, because the next match replaces these globals.
    report.category_added[usize(category)] = match_added;
    report.category_missing[usize(category)] = match_missing;
  }
  progress_end();
  for (size_t h = 1; h < order.size(); ++h) {
    const int category = order[h];
    if (category <= ntax || selection[usize(category)] <= 0) continue;
    progress_update(done++, total, "Working");
    // Puts this category's own counts back; after the first loop the globals belong to the last
    // category matched.
    match_added = report.category_added[usize(category)];
    match_missing = report.category_missing[usize(category)];
    out_printf("%s (%i taxa):", category_names[category], category_sizes[usize(category)]);
    const int best = report.category_node[usize(category)];
    if (best == 0) {
      if (missing_too) report.describe_missing_group(category);
      else out_printf("\n    not found!\n");
    } else if (match_added || match_missing) {
      // Reached when the best node has extra taxa or lacks some; with both counts zero the
      // category is exactly that node's clade.
      report.describe_group_exceptions(category, best, match_added, match_missing);
    } else {
      out_printf("\n    monophyletic\n");
    }
  }
  progress_end();
}
