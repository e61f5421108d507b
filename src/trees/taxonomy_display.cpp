// The taxonomy shown on a tree: categories coloured and the colours spread
// over the tree as tree tags ("taxonomy :"), or each category labelled at
// its best-matching node and the chosen ones shrunk to single branches
// through the shrink records of tshrink ("taxonomy <").
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_tag_store.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "trees/mapping_common.h"
#include "trees/taxonomy.h"
#include "trees/tree_tags.h"

namespace {

// Each colour is a single bit, so a set of colours fits in one int. This is bit 10, just past the
// ten real colours, and it competes as a state of its own when the colours are optimised over the
// tree.
constexpr int no_color = 1024;
constexpr int color_values = 11;  // the ten colours and "none"

// Colours handed out in a cycle: after 512 (colour 9) comes 1 (colour 0).
int next_color(int color) { return color >= 512 ? 1 : color * 2; }

// The taxonomy's child lists ordered by clade size, and its internal nodes
// root first along them.
struct TaxonomyLists {
  // Kept as copies because first_child and next_sister are shared arrays, which map_colors_to_tags
  // later reads for the displayed tree instead of the taxonomy.
  std::vector<int> first, sister, internal, terminals;
  TaxonomyLists() {
    // The root's slot in taxonomy_tree holds the number of nodes in use rather than a parent, so
    // it bounds loops over the taxonomy.
    const int n = taxonomy_tree[ntax];
    build_child_lists(taxonomy_tree);
    order_children_by_size(taxonomy_tree);
    first.assign(first_child, first_child + n);
    sister.assign(next_sister, next_sister + n);
    terminals.assign(usize(node_slots), 0);
    count_terminals_below(taxonomy_tree, terminals.data());
    internal.push_back(ntax);
    // The vector grows while it is scanned, hence the index instead of an iterator. The result is
    // breadth-first: the root sits at index 0, where callers skip it by starting at 1, and a
    // category comes before those nested in it.
    for (size_t h = 0; h < internal.size(); ++h)
      for (int c = first[usize(internal[h])]; c >= 0; c = sister[usize(c)])
        if (c > ntax) internal.push_back(c);
  }
  // Calls f for the taxa below node, using an explicit stack instead of recursion. A node that is
  // itself a taxon gets exactly one call.
  template <class F>
  void for_taxa_below(int node, F f) const {
    std::vector<int> stack{node};
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      if (v < ntax) f(v);
      else
        for (int c = first[usize(v)]; c >= 0; c = sister[usize(c)]) stack.push_back(c);
    }
  }
};

// Colour assignment in progress. A later paint overwrites an earlier one, so painting outer
// categories before inner ones leaves each taxon with its innermost colour. The starting colour
// 512 makes the first next_color return 1.
struct Coloring {
  TaxonomyLists lists;
  std::vector<int> colors = std::vector<int>(usize(node_slots), no_color);
  int color = 512;
  void paint(int node, int c) {
    colors[usize(node)] = c;
    add_color_legend(c, node);
    lists.for_taxa_below(node, [&](int t) { colors[usize(t)] = c; });
  }
  // Files the node under its colour's index, for example colour 8 under list 3. Unnamed nodes and
  // the "none" bit get no entry. start_legend must have run first, because the ten lists are
  // indexed directly.
  static void add_color_legend(int c, int node) {
    if (!category_names[node][0]) return;
    const int k = lowest_bit(static_cast<uint32_t>(c));
    if (k >= 10) return;
    color_legend[usize(k)].push_back(node);
    if (k > color_legend_top) color_legend_top = k;
  }
};

// A null scope means everything is coloured, and then tree is not read, so both may be null
// together. With a scope, tree must be valid, and taxa absent from it (parent 0) are skipped.
void color_all_categories(Coloring& paint, const signed char* scope, const int* tree) {
  for (size_t h = 1; h < paint.lists.internal.size(); ++h) {
    const int v = paint.lists.internal[h];
    if (scope && scope[v] != 1) continue;
    paint.color = next_color(paint.color);
    paint.paint(v, paint.color);
  }
  // Taxa with a category name of their own come after the internal categories, so their colour
  // replaces the one inherited from the group around them.
  for (int t = 0; t < ntax; ++t) {
    if (!category_names[t][0] || (scope && (scope[t] != 1 || tree[t] == 0))) continue;
    paint.color = next_color(paint.color);
    paint.paint(t, paint.color);
  }
}

// Each choice starts on a fresh colour, and its first character decides how the colour is spread:
// one per matching name, one shared by the whole selection, or one per subdivision.
void read_colour_choices(Coloring& paint) {
  while (selection_follows()) {
    const int kind = next_nonblank();
    paint.color = next_color(paint.color);
    if (kind == '=') {
      read_word();
      bool first = true;
      for (int v = 0; v < taxonomy_tree[ntax]; ++v) {
        if (name_list_contains(token, category_names[v]) != 0) continue;
        // The first match uses the colour already advanced for this choice; advancing again would
        // leave a colour unused.
        if (!first) paint.color = next_color(paint.color);
        first = false;
        paint.paint(v, paint.color);
      }
      continue;
    }
    CategorySelection list = empty_category_selection();
    if (kind == '/') {
      // Both start at -1 so that any value given by the user can be noticed. The values themselves
      // have no effect on this form beyond the warning.
      int level = -1, size = -1;
      read_subdivision(level, size, 0);
      if (level >= 0 || size >= 0)
        warn_printf(
            "Subdivision level (S) and min. group size (M)\nare ignored for group-coloring.\nIf you REALLY want "
            "divisions, use \"\\M>S\" instead of \"/M>S\"");
      // The whole selection shares one colour here, since paint.color does not change inside the
      // loop.
      read_category(list.data());
      for (int v = ntax; v < taxonomy_tree[ntax]; ++v)
        if (list[usize(v)] > 0) paint.paint(v, paint.color);
      continue;
    }
    int level = 1, size = 0;
    read_subdivision(level, size, 1);
    read_category(list.data());
    std::vector<std::pair<int, int>> painted;
    for (int k = ntax; k < taxonomy_tree[ntax]; ++k) {
      if (list[usize(k)] <= 0) continue;
      int c = paint.color;
      bool first = true;
      const TaxonomyLists& lists = paint.lists;
      for (int s : category_subdivisions(k, level, size, lists.first, lists.sister, lists.terminals)) {
        // Unnamed subdivisions keep the colour of the one before them. They get no legend entry
        // either, so a colour of their own could not be looked up.
        if (!first && category_names[s][0]) c = next_color(c);
        first = false;
        painted.push_back({s, c});
        Coloring::add_color_legend(c, s);
      }
      // Storing the last colour back lets the next choice advance from there instead of repeating
      // the colours just handed out.
      paint.color = c;
    }
    for (const auto& entry : painted) {
      // Named copies: lambdas cannot capture structured bindings in every compiler.
      const auto s = entry.first;
      const auto c = entry.second;
      paint.colors[usize(s)] = c;
      paint.lists.for_taxa_below(s, [&](int t) { paint.colors[usize(t)] = c; });
    }
  }
}

// The cost of giving the parent colour x: the number of children whose set does not contain it,
// each of which needs one change on its branch.
int lacking(const std::vector<int>& kids, const std::vector<int>& sets, int x) {
  int n = 0;
  for (int k : kids) n += (sets[usize(k)] & x) == 0;
  return n;
}

// The colours of the tree's nodes, optimised from the taxa, become the tags.
void map_colors_to_tags(const int* tree, const std::vector<int>& taxon_colors, int tree_number, bool show) {
  // Parsimony in two passes over the internal nodes. The first collects candidate colours from the
  // tips towards the root, the second settles them from the root outwards. Both depend on the list
  // placing parents before children.
  std::vector<int> list(usize(node_slots) + 1);
  const int count = build_node_lists(list.data(), tree);
  std::vector<int> sets(usize(node_slots), 0);
  for (int t = 0; t < ntax; ++t) sets[usize(t)] = taxon_colors[usize(t)];
  std::vector<std::vector<int>> children(usize(node_slots));
  for (int h = 0; h < count; ++h)
    for (int c = first_child[list[usize(h)]]; c >= 0; c = next_sister[c]) children[usize(list[usize(h)])].push_back(c);
  for (int h = count - 1; h >= 0; --h) {
    const int v = list[usize(h)];
    const std::vector<int>& kids = children[usize(v)];
    int all = ~0, any = 0;
    for (int k : kids) all &= sets[usize(k)], any |= sets[usize(k)];
    int set = kids.empty() ? no_color : all;
    // With two children and no shared colour, either child's colours cost one change, so the union
    // is kept.
    if (!set && kids.size() == 2) set = any;
    if (!set && kids.size() == 3) {
      const int a = sets[usize(kids[0])], b = sets[usize(kids[1])], c = sets[usize(kids[2])];
      // Colours found in at least two of the three children. Sets 1, 1 and 2 give 1; sets 1, 2 and
      // 4 share nothing and fall back to the union 7.
      set = (a & (b | c)) | (b & c);
      if (!set) set = any;
    }
    if (!set) {
      // Larger polytomies keep the colours missing from the fewest children. For children 1, 1, 2
      // and 4, colour 1 is missing from two and the others from three, so the set is 1. Starting
      // at one above the child count guarantees that the first colour tried is accepted.
      int fewest = static_cast<int>(kids.size()) + 1;
      for (int b = 0; b < color_values; ++b) {
        const int n = lacking(kids, sets, 1 << b);
        if (n < fewest) fewest = n, set = 0;
        if (n == fewest) set |= 1 << b;
      }
    }
    sets[usize(v)] = set;
  }
  for (int h = 1; h < count; ++h) {
    const int v = list[usize(h)];
    const int p = sets[usize(tree[v])];
    // When the node can take every colour of its parent, no change is needed on the branch and it
    // simply adopts the parent's set.
    if ((p & sets[usize(v)]) == p) {
      sets[usize(v)] = p;
      continue;
    }
    const std::vector<int>& kids = children[usize(v)];
    int result = 0;
    for (int cb = 0; cb < color_values; ++cb) {
      if (!(p & (1 << cb))) continue;
      int best = 1 << 30, chosen = 0;
      for (int xb = 0; xb < color_values; ++xb) {
        // One change if the colour differs from the parent's, plus the changes to the children.
        // The children still hold their first-pass sets, because they come later in the list. With
        // parent 1 and children 2 and 4, colours 1, 2 and 4 each cost 2, so the result is 7.
        const int cost = (xb != cb) + lacking(kids, sets, 1 << xb);
        if (cost < best) best = cost, chosen = 0;
        if (cost == best) chosen |= 1 << xb;
      }
      result |= chosen;
    }
    sets[usize(v)] = result;
  }
  const int n = tree_node_count(tree);
  std::vector<std::string> texts(usize(n));
  for (int v = 0; v < n; ++v) {
    const int s = sets[usize(v)];
    // Ambiguous nodes are treated like uncoloured ones and get the neutral text. A single colour
    // is written as its index, so 8 becomes "3".
    if (s == 0 || s == no_color || bit_count(static_cast<uint32_t>(s)) > 1) texts[usize(v)] = "(0,0,0)";
    else texts[usize(v)] = std::to_string(lowest_bit(static_cast<uint32_t>(s)));
  }
  replace_tag_tree(tree, texts, "");
  std::snprintf(tag_title, sizeof tag_title, "Tree %i", tree_number);
  // The display is not itself recorded into the tags.
  const int connected = tags_connected;
  tags_connected = 0;
  if (show) show_tag_messages();
  tags_connected = connected;
}

void start_legend() {
  color_legend.assign(10, {});
  color_legend_top = 0;
}

// Without a list, tree 0 is taken, unless several trees exist and the caller passed a message
// demanding a choice. A null message therefore makes the list optional, though naming more than
// one tree still aborts.
int single_tree(const char* many) {
  std::vector<signed char> trees = std::vector<signed char>(usize(ntrees) + 1, 0);
  const int listed = parse_list(trees.data(), ntrees, "tree", nullptr);
  if (listed == 0) {
    if (ntrees > 1 && many) err_abort(many);
    return 0;
  }
  int chosen = -1, count = 0;
  for (int i = 0; i < ntrees; ++i)
    if (trees[usize(i)] > 0) chosen = i, ++count;
  if (count > 1) err_abort(many ? many : "Cannot shrink more than one tree at a time");
  if (count == 0) err_abort("Must specify a tree to shrink");
  // Relies on err_abort not returning: with nothing marked, chosen would still be -1, which
  // callers use as an index.
  return chosen;
}

// node must be internal, since the records are indexed from the root as 0. Any previous content of
// the record is replaced.
void shrink_tree_node(int node, const int* tree, const std::string& label) {
  ShrinkGroup& group = shrink_groups[node - ntax];
  group.shrunk = group.active = 1;
  // One bit per taxon, rounded up to whole words: 40 taxa take two words, and taxon 37 is bit 5 of
  // word 1.
  std::memset(group.taxa, 0, sizeof(uint32_t) * ((usize(ntax) + 31) / 32));
  group.count = 0;
  for (int t = 0; t < ntax; ++t) {
    bool below = false;
    // The root is compared before the climb ends, so shrinking at the root works too. An absent
    // taxon has parent 0 and skips the loop.
    for (int v = tree[t]; v != 0 && !below; v = v == ntax ? 0 : tree[v]) below = v == node;
    if (tree[t] != 0 && below) group.taxa[t / 32] |= 1u << (t % 32), ++group.count;
  }
  std::snprintf(group.name, usize(name_length), "%s", label.c_str());
}

// Labels every category at its best node on the tree and shrinks the
// selected ones.
void label_and_shrink(int tree_number, const CategorySelection& selection) {
  for (int g = 0; g < ntax; ++g) shrink_groups[g].shrunk = 0;
  shrunk_group_count = 0;
  const int* tree = tree_buffer[tree_number];
  char progress[32];
  std::snprintf(progress, sizeof progress, "Tree %i", tree_number);
  TaxonomyLists lists;
  std::vector<std::string> labels(usize(node_slots));
  int labelled = 0, first = 1;
  for (size_t h = 1; h < lists.internal.size(); ++h) {
    const int c = lists.internal[h];
    progress_update(static_cast<int>(h), static_cast<int>(lists.internal.size()), progress);
    // Also sets match_size, match_added and match_missing, which describe this call alone and must
    // be read before the next one.
    const int y = best_matching_node(taxonomy_tree, c, tree, first);
    first = 0;
    if (y <= 0) continue;
    std::string& label = labels[usize(y)];
    char part[64];
    std::snprintf(part, sizeof part, "(%i+%i-%i)", match_size, match_added, match_missing);
    // Several categories may share a best node. Their texts are joined with commas, the outer
    // category first because of the breadth-first order.
    if (!label.empty()) label += ',';
    label += category_names[c];
    label += part;
    ++labelled;
    if (selection[usize(c)] > 0) {
      shrink_tree_node(y, tree, label);
      // The shrink record now carries the text, so it is removed from the node. A category matched
      // here later starts a new label.
      label.clear();
    }
  }
  progress_end();
  shrunk_group_count = 0;
  // Counted from the records and not from the calls above, because two selected categories with
  // the same best node fill one record.
  for (int g = 0; g < ntax; ++g) shrunk_group_count += shrink_groups[g].active && shrink_groups[g].shrunk;
  NodeLabelTable table;
  for (int v = ntax; v < node_slots; ++v) table.set(v, labels[usize(v)]);
  std::snprintf(message_buffer, message_buffer_size, "Taxonomy on tree %i (with %i of %i groups)", tree_number,
                labelled, taxonomy_category_count());
  print_tree_diagram(tree, ntax);
}

}  // namespace

// The tree is read before the colour choices, as that is their order in the input. With no choices
// everything is coloured, and read_colour_choices then finds nothing to read.
void color_tree_by_categories() {
  const int tree = single_tree("On character-mode versions, you must specify a single tree for color-mapping");
  start_legend();
  Coloring paint;
  if (!selection_follows()) color_all_categories(paint, nullptr, nullptr);
  read_colour_choices(paint);
  map_colors_to_tags(tree_buffer[tree], paint.colors, tree, true);
}

// Colours without reading any input. The scope may be null, which colours all categories.
void color_tree_by_taxonomy(int tree, int no_show, const signed char* scope) {
  start_legend();
  Coloring paint;
  color_all_categories(paint, scope, tree_buffer[tree]);
  map_colors_to_tags(tree_buffer[tree], paint.colors, tree, !no_show);
}

void shrink_taxonomic_groups() {
  if (shrink_on != 1 || !shrink_groups) err_abort("Shrinkings are not allowed (they were disabled!)");
  const int tree = single_tree(nullptr);
  CategorySelection selection = empty_category_selection();
  // With no selection given, nothing is shrunk, but the categories are still matched and labelled
  // on the tree.
  if (selection_follows()) select_categories(selection);
  label_and_shrink(tree, selection);
}

void show_taxonomy_on_tree(int tree, const signed char* scope) {
  if (shrink_on != 1 || !shrink_groups) err_abort("Shrinkings are not allowed (they were disabled!)");
  CategorySelection selection = empty_category_selection();
  // Unlike in color_tree_by_taxonomy, scope must not be null here. Entries other than 1 leave a
  // category labelled but not shrunk.
  for (int v = 0; v < taxonomy_tree[ntax]; ++v) selection[usize(v)] = scope[v] == 1;
  label_and_shrink(tree, selection);
}
