// Which categories of the taxonomy a command means (numbers, ranges, names,
// parts of names, subdivisions of named categories), and the node of a tree
// that best corresponds to a category, tolerating a few missing and foreign
// taxa as the group-matching settings of prunmajor allow.
#include <cstring>
#include <queue>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/tree_vectors.h"
#include "trees/rough_recovery.h"
#include "trees/taxonomy.h"
#include "trees/tree_routines.h"

namespace {

// Folds only the ASCII letters A to Z; any other character compares as itself.
int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

int nodes_in_use() { return taxonomy_tree[ntax]; }

// A character after "N." that makes the range run to the last node.
bool ends_category_range(int c) { return c <= ' ' || std::strchr("&|+@-*/()!=><;[].{}", c) != nullptr; }

// The range test is made on the wide value, before the narrowing to int, so a huge number is
// rejected rather than wrapped into a valid node.
int read_category_number() {
  const long long x = read_int();
  if (x < 0 || x >= nodes_in_use()) err_abort("No category number", int_text(x));
  return static_cast<int>(x);
}

bool has_text(int v) { return category_names[v][0] != 0; }

// The match of one reference tree against one tree, kept between the calls
// for the same pair.
struct MatchWork {
  // Per taxon, 1 when either tree lacks it; such taxa count neither as missing nor as added.
  std::vector<signed char> excluded;
  // How many taxa both trees hold.
  int common = 0;
  // Copies of the reference's child lists, needed because first_child and next_sister are refilled
  // for the searched tree on every call.
  std::vector<int> ref_first, ref_sister;
  std::vector<int> members, totals, list;
};
// A call with init 0 reads excluded, common and the reference lists left by the last initialising
// call, so another pair of trees must start with init set.
MatchWork work;

}  // namespace

CategorySelection empty_category_selection() { return CategorySelection(usize(node_slots) + 1, 0); }

CategorySelection read_selection_or_all(int first) {
  CategorySelection selection = empty_category_selection();
  if (selection_follows()) select_categories(selection);
  else
    for (int v = first; v < taxonomy_tree[ntax]; ++v) selection[usize(v)] = 1;
  return selection;
}

bool selection_follows() {
  const int c = peek_nonblank();
  return c == '/' || c == '\\' || c == '=';
}

// Compares word with the start of each name and jumps past the next comma on a mismatch: "carn"
// fails on "Mammalia" in "Mammalia,Carnivora", then matches and gives 0. An empty word also gives
// 0.
int name_list_has_prefix(const char* word, const char* text) {
  const char* name = text;
  for (;;) {
    const char* w = word;
    const char* t = name;
    while (*w && *t && *t != ',' && lower(*w) == lower(*t)) ++w, ++t;
    if (!*w) return 0;
    const char* comma = std::strchr(name, ',');
    if (!comma) return 1;
    name = comma + 1;
  }
}

int name_list_contains(const char* word, const char* text) {
  if (!*word || !*text) return 1;
  size_t i = 0;
  while (text[i]) {
    if (lower(text[i]) != lower(word[0])) {
      ++i;
      continue;
    }
    size_t j = 0, k = i;
    for (;;) {
      if (!word[j]) return 0;
      if (!text[k] || text[k] == ',') {
        // The end of a name satisfies an underscore in word: "idae_" matches "Canidae,Felis" but
        // not "Canidaea".
        if (word[j] == '_') return 0;
        break;
      }
      if (lower(text[k]) != lower(word[j])) break;
      ++j, ++k;
    }
    // Resume at the character that failed (at least one further on).
    i = k > i ? k : i + 1;
  }
  return 1;
}

// Later items override earlier ones, and a "-" or "+" holds until the next sign. Deselected nodes
// are stored as -1, so callers must test for values above 0, not for nonzero.
int read_category(signed char* selection) {
  const int n = nodes_in_use();
  if (menu_scope && scope_taxa) {
    for (int v = 0; v < n; ++v) selection[v] = static_cast<signed char>(scope_taxa[v]);
    return 1;
  }
  for (int v = 0; v < n; ++v) selection[v] = 0;
  signed char mode = 1;
  int count = 0;
  int range_seen = 0;
  for (;;) {
    const int c = peek_nonblank();
    // The ending character is only peeked at, which lets select_categories find the "/", "\" or
    // "=" of a following selection. A list whose ranges cancel out, such as "3 -3", still returns
    // 1 through range_seen.
    if (c <= 0 || std::strchr(";/=][}<>\\", c)) return count ? count : range_seen;
    if (c == '-' || c == '+') {
      next_nonblank();
      mode = c == '-' ? -1 : 1;
      continue;
    }
    if (is_digit(c) || c == '.') {
      // A leading dot is not consumed here, so the test below sees it and ".8" becomes 0 to 8.
      int first = c == '.' ? 0 : read_category_number();
      int last = first;
      if (peek_nonblank() == '.') {
        next_nonblank();
        // Looks at the character directly after the dot, blanks included: "5.8" is a closed range,
        // while "5. 8" runs from 5 to the last node and then reads 8 as a separate item.
        const int after = input_getc();
        input_ungetc();
        last = ends_category_range(after) ? n - 1 : read_category_number();
      }
      order_pair(first, last);
      for (int k = first; k <= last; ++k) {
        if (mode > 0 && selection[k] == 0) ++count;
        if (mode < 0 && selection[k] != 0) --count;
        selection[k] = mode;
      }
      range_seen = 1;
      continue;
    }
    if (read_token() == 0) err_abort("Expected a category name");
    bool found = false;
    // One name may hit several nodes, terminals included, and all of them take the current mode.
    for (int v = 0; v < n; ++v) {
      const bool hit = token[0] == ':' ? contains_nocase(category_names[v], token + 1) != 0
                                       : name_list_has_prefix(token, category_names[v]) == 0;
      if (hit) selection[v] = mode, found = true;
    }
    if (!found) err_abort("No category named", token);
    count = 1;
  }
}

void read_subdivision(int& level, int& size, int lowest_level) {
  // Read without skipping blanks: "/2" sets the level, while in "/ 2" the level keeps the caller's
  // default and the 2 is left for the category list.
  const int c = input_getc();
  input_ungetc();
  if (is_digit(c)) {
    const long long l = read_int();
    if (l < lowest_level || l > ntax) err_printf("Sub-division level must be 1-%i", ntax);
    level = static_cast<int>(l);
  }
  if (peek_nonblank() == '>') {
    next_nonblank();
    const long long n = read_int();
    if (n < 1 || n > ntax) err_printf("Sub-division size must be 1-%i", ntax);
    size = static_cast<int>(n);
  }
}

// Successive selections add up in selection, because each list is read into scratch, which
// read_category clears first.
void select_categories(CategorySelection& selection) {
  const int n = nodes_in_use();
  build_child_lists(taxonomy_tree);
  std::vector<int> first(first_child, first_child + n), sister(next_sister, next_sister + n);
  std::vector<int> terminals(usize(node_slots), 0);
  count_terminals_below(taxonomy_tree, terminals.data());
  for (int v = 0; v < n; ++v) selection[usize(v)] = 0;
  CategorySelection scratch = empty_category_selection();
  while (selection_follows()) {
    const int kind = next_nonblank();
    if (kind == '=') {
      read_word();
      for (int v = 0; v < n; ++v)
        if (name_list_contains(token, category_names[v]) == 0) selection[usize(v)] = 1;
      continue;
    }
    int level = kind == '/' ? 0 : 1, size = 0;
    read_subdivision(level, size, kind == '/' ? 0 : 1);
    read_category(scratch.data());
    // Starts at the root, so terminals named in the list are ignored here.
    for (int k = ntax; k < n; ++k) {
      if (scratch[usize(k)] <= 0) continue;
      if (kind == '\\') {
        for (int y : category_subdivisions(k, level, size, first, sister, terminals)) selection[usize(y)] = 1;
        continue;
      }
      // Breadth first from k: named children down to the level asked.
      selection[usize(k)] = 1;
      std::queue<std::pair<int, int>> visit;
      visit.push({k, 0});
      while (!visit.empty()) {
        const auto [x, depth] = visit.front();
        visit.pop();
        for (int y = first[usize(x)]; y >= 0; y = sister[usize(y)]) {
          // A child that is unnamed or too small also ends the descent, so named nodes below it
          // are not reached. The category k itself is selected whatever its size.
          if (depth + 1 > level || terminals[usize(y)] < size || !has_text(y)) continue;
          selection[usize(y)] = 1;
          if (y > ntax) visit.push({y, depth + 1});
        }
      }
    }
  }
}

// Unnamed nodes still use up a level. With level 2, the children of k are queued at depth 1 and
// their named children are returned; a queued internal node that has no named child or at most
// size taxa is returned itself.
std::vector<int> category_subdivisions(int k, int level, int size, const std::vector<int>& first,
                                       const std::vector<int>& sister, const std::vector<int>& terminals) {
  std::vector<int> found;
  std::vector<std::pair<int, int>> visit{{k, 0}};
  for (size_t h = 0; h < visit.size(); ++h) {
    // Copied rather than referenced, since the push_back below may reallocate visit.
    const auto [x, depth] = visit[h];
    if (x < ntax) continue;
    bool named_child = false;
    for (int y = first[usize(x)]; y >= 0; y = sister[usize(y)]) named_child |= has_text(y);
    if (!named_child || terminals[usize(x)] <= size) {
      found.push_back(x);
      continue;
    }
    for (int y = first[usize(x)]; y >= 0; y = sister[usize(y)]) {
      if (depth + 1 < level) visit.push_back({y, depth + 1});
      else if (has_text(y)) found.push_back(y);
    }
  }
  return found;
}

// Scores each internal node below the root by the taxa it shares with the category, less a cost
// for missing and added ones. The first of equally good nodes wins, and a perfect score ends the
// search. The match_ results change only when a node qualifies, so after a return of 0 they still
// hold older values.
int best_matching_node(const int* reference, int category, const int* tree, int init) {
  const int n_ref = tree_node_count(reference);
  if (init) {
    work.excluded.assign(usize(ntax) + 1, 0);
    work.common = 0;
    for (int t = 0; t < ntax; ++t) {
      work.excluded[usize(t)] = reference[t] == 0 || tree[t] == 0;
      work.common += !work.excluded[usize(t)];
    }
    category_sizes.assign(usize(node_slots), 0);
    std::vector<int> representatives(usize(node_slots), -1);
    count_clade_taxa(reference, category_sizes.data(), representatives.data(), work.excluded.data());
    // Must directly follow the count over the reference, while the global child lists still
    // describe that tree.
    work.ref_first.assign(first_child, first_child + n_ref);
    work.ref_sister.assign(next_sister, next_sister + n_ref);
  }
  if (category < 0 || category >= n_ref || category >= static_cast<int>(category_sizes.size())) return 0;
  const int S = category_sizes[usize(category)];
  const double f = group_proportion;
  // Allowances, rounded down: with a proportion of 0.25, 20 category taxa and 60 common ones, A is
  // 5 and B is 10. Missing and added taxa must each stay within both, so here within 5.
  const int A = static_cast<int>(f * S), B = static_cast<int>(f * (work.common - S));
  work.members.assign(usize(node_slots), 0);
  work.totals.assign(usize(node_slots), 0);
  for (int t = 0; t < ntax; ++t) work.totals[usize(t)] = !work.excluded[usize(t)];
  // The category's members, along the kept child lists of the reference.
  std::vector<int> stack{category};
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    if (v < ntax) {
      work.members[usize(v)] = !work.excluded[usize(v)];
      continue;
    }
    for (int c = work.ref_first[usize(v)]; c >= 0; c = work.ref_sister[usize(c)]) stack.push_back(c);
  }
  work.list.assign(usize(node_slots) + 1, 0);
  const int listed = build_node_lists(work.list.data(), tree);
  // Going backwards through the list completes the children before their sums are added to the
  // parent.
  for (int h = listed - 1; h >= 0; --h) {
    const int v = work.list[usize(h)];
    for (int c = first_child[v]; c >= 0; c = next_sister[c]) {
      work.members[usize(v)] += work.members[usize(c)];
      work.totals[usize(v)] += work.totals[usize(c)];
    }
  }
  const int n = tree_node_count(tree);
  double best = 0.0;
  int result = 0;
  for (int y = ntax + 1; y < n && best < 1.0; ++y) {
    if (tree[y] == 0) continue;
    // Example with S 20 and 60 common taxa: a node with 22 taxa, 18 of them in the category, has 2
    // missing, 4 added and 36 outside both. With both costs at 1 its score is 18 / (18 + 6) =
    // 0.75.
    const int in = work.members[usize(y)], tot = work.totals[usize(y)];
    const int missing = S - in, added = tot - in, outside = work.common - (tot + S - in);
    if (tot > S && tot - S > B) continue;
    if (tot < S && S - tot > A) continue;
    if (in == 0 || missing > A || missing > B || added > B || added > A) continue;
    // Taking the smaller side keeps a node that covers nearly all common taxa from scoring well
    // merely by its size.
    const int m = in < outside ? in : outside;
    const double cost =
        missing_taxon_cost * static_cast<double>(missing) + extra_taxon_cost * static_cast<double>(added);
    // With costs of 0 and nothing shared outside, only an exact node counts.
    const double score = m + cost > 0 ? m / (m + cost) : (missing == 0 && added == 0 ? 1.0 : 0.0);
    if (score > best) {
      best = score;
      result = y;
      match_added = added;
      match_missing = missing;
      // Equals S, the category's size counted over the common taxa.
      match_size = in + missing;
    }
  }
  return result;
}
