// nelsen N/L/P: the strict consensus without the taxa L and the items P,
// with letters showing where, in each tree, every item of P sits: a letter
// on a branch when the item is the sister of exactly that group in some
// tree, after ">" in a node's text when it joins a group the consensus
// lacks. Items are taxa or internal nodes of the unpruned consensus.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "trees/group_table.h"
#include "trees/pruned_locations.h"
#include "trees/taxon_sets.h"

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

// This limit matches item_letter, which has letters for the numbers 1 to 50 and no more.
constexpr int max_located = 50;

// Numbers start at 1: 1 gives 'a', 25 gives 'y', 26 gives 'A' and 50 gives 'Y', so 'z' is not
// used. Callers holding a zero-based index must add one.
char item_letter(int k) { return k <= 25 ? static_cast<char>('a' + k - 1) : static_cast<char>('A' + k - 26); }

// Lower-case letters first, then capitals.
int letter_rank(char c) { return c >= 'a' && c <= 'z' ? c - 'a' : 26 + (c - 'A'); }

// An item that sits in the same place in many trees adds its letter once. The cap of 64 lies above
// the 50 letters that can occur, so it does not drop a letter.
void add_letter(std::string& s, char c) {
  if (s.find(c) == std::string::npos && s.size() < 64) s += c;
}

// Points node_labels at a private table while it lives.
class PrivateLabels {
 public:
  explicit PrivateLabels(size_t width) : saved_(node_labels) {
    // The rows must have their final size before their addresses are taken, because resizing one
    // later would leave a dangling pointer in pointers_.
    rows_.assign(at(node_slots) + 1, std::vector<char>(width, 0));
    for (auto& r : rows_) pointers_.push_back(r.data());
    node_labels = pointers_.data();
  }
  ~PrivateLabels() { node_labels = saved_; }
  PrivateLabels(const PrivateLabels&) = delete;
  PrivateLabels& operator=(const PrivateLabels&) = delete;
  void set(int node, const std::string& text) {
    // Text longer than the row is cut, and the terminating zero always fits.
    std::snprintf(rows_[at(node)].data(), rows_[at(node)].size(), "%s", text.c_str());
  }
  void clear() {
    for (auto& r : rows_) r[0] = 0;
  }

 private:
  char** saved_;
  std::vector<std::vector<char>> rows_;
  std::vector<char*> pointers_;
};

// Gives -1 for an empty set, which callers must test before using the result as an index.
int lowest_taxon(const TaxonSet& s) {
  for (int t = 0; t < ntax; ++t)
    if (set_has(s, t)) return t;
  return -1;
}

}  // namespace

// Works in three steps: the unpruned consensus fixes the node numbers the user may list, a second
// consensus without the listed items is written to out, and then each selected tree is searched
// for the place of each item. Both out and excluded are used up to node_slots entries, and
// excluded is read at node_slots as well.
void locate_pruned_taxa(int* out, const signed char* selection, signed char* excluded) {
  if (temp_collapse && get_collapse_rule() > 3)
    err_abort("For locating pruned taxa, trees can be collapsed with rule 1 or less;\nrules 4, SPR, or TBR cannot be "
              "used for locating pruned taxa...");
  const size_t words = at(taxon_set_words(ntax));
  std::vector<int> unpruned(at(node_slots) + 1, 0);
  make_strict_consensus(tree_buffer, unpruned.data(), ntrees, selection, excluded, 0);
  progress_end();
  const int n = tree_node_count(unpruned.data());
  TaxonSet all(words, 0);
  for (int t = 0; t < ntax; ++t)
    if (excluded[t] <= 0) set_add(all, t);
  const std::vector<TaxonSet> groups = node_taxon_sets(unpruned.data(), all);

  std::vector<signed char> listed(at(node_slots) + 1, 0);
  parse_list(listed.data(), node_slots, "taxon", taxon_names);
  // Drops negative marks, the root and node numbers the unpruned consensus does not have, so the
  // root can never become an item.
  for (int v = 0; v < node_slots; ++v)
    if (listed[at(v)] < 0 || v == ntax || (v > ntax && v >= n)) listed[at(v)] = 0;
  // Listed nodes bring their taxa; a node all of whose taxa are listed
  // becomes an item of its own.
  for (int v = ntax + 1; v < n; ++v)
    if (listed[at(v)])
      for (int t = 0; t < ntax; ++t)
        if (set_has(groups[at(v)], t)) listed[at(t)] = 1;
  // If node 12 holds taxa 3 and 4 and both were listed singly, node 12 becomes listed too, and the
  // three end up as one item with one letter. A node with an empty set must start as false, since
  // the loop would find nothing to refute it.
  for (int v = ntax + 1; v < n; ++v) {
    bool every = !set_empty(groups[at(v)]);
    for (int t = 0; t < ntax && every; ++t)
      if (set_has(groups[at(v)], t)) every = listed[at(t)] > 0;
    if (every) listed[at(v)] = 1;
  }
  // Only the outermost listed nodes and the taxa outside them remain.
  std::vector<int> items;
  for (int v = 0; v < n; ++v) {
    if (!listed[at(v)] || v == ntax) continue;
    bool inside = false;
    // A taxon whose ancestor entry is 0 is not in the consensus; the walk then starts at the root
    // and ends at once, so such a taxon stays an item of its own.
    for (int a = v < ntax && unpruned[at(v)] == 0 ? ntax : unpruned[at(v)]; a != ntax && a > ntax && a < n && !inside;
         a = unpruned[at(a)])
      inside = listed[at(a)] > 0;
    if (!inside) items.push_back(v);
  }
  if (items.empty()) err_abort("Must specify taxa to locate on pruned consensus");
  if (static_cast<int>(items.size()) > max_located)
    err_printf("Cannot show location for more than %i taxa/nodes", max_located);

  TaxonSet located(words, 0);
  std::vector<TaxonSet> item_taxa;
  for (int v : items) {
    TaxonSet s(words, 0);
    if (v < ntax)
      set_add(s, v);
    else
      s = groups[at(v)];
    // The union of the items' taxa is what gets pruned, while item_taxa keeps each item's own set
    // for finding it in the trees.
    for (size_t w = 0; w < words; ++w) located[w] |= s[w];
    item_taxa.push_back(s);
  }
  // The items are added to a copy, so that the trees can still be examined below with the caller's
  // exclusions alone.
  std::vector<signed char> enlarged(excluded, excluded + node_slots + 1);
  bool changed = false;
  for (int t = 0; t < ntax; ++t)
    if (set_has(located, t) && enlarged[at(t)] <= 0) {
      enlarged[at(t)] = 1;
      changed = true;
    }
  if (changed) {
    make_strict_consensus(tree_buffer, out, ntrees, selection, enlarged.data(), 0);
    progress_end();
  } else {
    // Items that were all excluded already change nothing, so the consensus just built serves as
    // the pruned one.
    std::memcpy(out, unpruned.data(), at(node_slots) * sizeof(int));
  }
  const int pn = tree_node_count(out);
  TaxonSet pruned_all(words, 0);
  for (int t = 0; t < ntax; ++t)
    if (enlarged[at(t)] <= 0) set_add(pruned_all, t);
  const std::vector<TaxonSet> pruned_sets = node_taxon_sets(out, pruned_all);
  // Taxon counts per node of the pruned consensus, compared below with the counts of free taxa in
  // each tree.
  std::vector<int> pruned_below(at(pn), 0);
  for (int v = 0; v < pn; ++v) pruned_below[at(v)] = set_count(pruned_sets[at(v)]);

  std::vector<std::string> branch_letters(at(pn)), text_letters(at(pn));
  const int total = count_selected(selection, ntrees);
  int done = 0;
  for (int i = 0; i < ntrees; ++i) {
    if (!tree_selected(selection, i)) continue;
    progress_update(done++, total, "Checking groups");
    // Collapsing rewrites the ancestor array, so it is done on a copy and the stored tree keeps
    // its branches.
    std::vector<int> tree(tree_buffer[i], tree_buffer[i] + node_slots);
    tree.resize(at(node_slots) + 1, 0);
    if (temp_collapse && get_collapse_rule() > 0) {
      mark_kept_nodes(tree.data(), excluded);
      std::vector<int> remove(at(node_slots) + 1, 0);
      const int tn = tree_node_count(tree.data());
      // node_keep_marks is filled by the call above; an internal node whose mark is not 1 is
      // collapsed.
      for (int v = ntax + 1; v < tn; ++v) remove[at(v)] = node_keep_marks[v] == 1 ? 0 : 1;
      collapse_marked_nodes(tree.data(), remove.data());
    }
    const int tn = tree_node_count(tree.data());
    const std::vector<TaxonSet> sets = node_taxon_sets(tree.data(), all);
    std::vector<int> free_below(at(tn), 0);
    std::vector<TaxonSet> free_sets(at(tn));
    for (int v = 0; v < tn; ++v) {
      free_sets[at(v)] = sets[at(v)];
      // Free taxa are those that are no part of an item: a node with taxa 2, 5 and 7 has two free
      // taxa when 5 is listed. Counting them makes nodes of this tree comparable with the pruned
      // consensus.
      for (size_t w = 0; w < words; ++w) free_sets[at(v)][w] &= ~located[w];
      free_below[at(v)] = set_count(free_sets[at(v)]);
    }
    // The root answers -1, which ends the upward walks instead of following its own ancestor
    // entry.
    auto parent = [&](int v) { return v == ntax ? -1 : tree[at(v)]; };
    for (size_t k = 0; k < items.size(); ++k) {
      const int item = items[k];
      int start;
      if (item < ntax) {
        if (tree[at(item)] == 0) continue;
        start = item;
      } else {
        // The tree node holding exactly the item's group; none (possible
        // only when collapsing removed it) leaves the item unmarked here.
        const int low = lowest_taxon(item_taxa[k]);
        start = -1;
        for (int v = low >= 0 && tree[at(low)] > 0 ? tree[at(low)] : -1; v >= ntax && v < tn; v = parent(v)) {
          if (sets[at(v)] == item_taxa[k]) {
            start = v;
            break;
          }
          // Sets only grow towards the root, so once a node is larger than the item no ancestor
          // can equal it.
          if (!set_contains(sets[at(v)], item_taxa[k]) && set_count(sets[at(v)]) > set_count(item_taxa[k])) break;
          if (v == ntax) break;
        }
        if (start < 0) continue;
      }
      // Nodes made up entirely of items have no counterpart in the pruned consensus and are passed
      // over. With sisters x and y both listed, each is placed by the first ancestor that has a
      // free taxon.
      int f = parent(start);
      while (f >= ntax && f < tn && free_below[at(f)] == 0) f = parent(f);
      if (f < ntax || f >= tn) continue;
      const int V = free_below[at(f)];
      // The anchor: the lowest free taxon of f in its highest non-empty
      // 32-taxon block.
      int anchor = -1;
      // With 40 taxa and free taxa 3, 35 and 37, the search starts at the block 32-39 and picks
      // 35.
      for (int block = (ntax - 1) / 32; block >= 0 && anchor < 0; --block)
        for (int t = block * 32; t < std::min(ntax, block * 32 + 32); ++t)
          if (set_has(free_sets[at(f)], t)) {
            anchor = t;
            break;
          }
      if (anchor < 0) continue;
      int U = ntax;
      bool a = false;
      if (f != ntax) {
        U = ntax;
        // Climbs the pruned consensus from the anchor to the smallest group with at least V taxa;
        // the root stands if no smaller one is found.
        for (int v = anchor; v >= 0 && v < pn; v = v == ntax ? -1 : out[at(v)]) {
          if (pruned_below[at(v)] >= V) {
            U = v;
            break;
          }
        }
        int first = -1;
        for (int v = tree[at(anchor)]; v >= ntax && v < tn; v = parent(v))
          if (free_below[at(v)] >= V) {
            first = v;
            break;
          }
        // True when no node below f on the anchor's path already holds all the free taxa, so the
        // item joins f's group itself instead of being its sister.
        a = first == f;
      }
      const char letter = item_letter(static_cast<int>(k) + 1);
      // Suppose x is listed and the consensus has the group (c d). In (x (c d)) V is 2, U is that
      // group and a is false, so the letter goes on its branch. In (x c d) a is true, so it goes
      // in the text. Without (c d) in the consensus U is larger than V, and the text is used
      // again.
      if (U < ntax || (!a && V == pruned_below[at(U)]))
        add_letter(branch_letters[at(U)], letter);
      else
        add_letter(text_letters[at(U)], letter);
    }
  }
  progress_end();

  // Fifty branch letters, the '>' and fifty text letters take 102 bytes with the terminator, so
  // 105 is enough.
  PrivateLabels labels(105);
  auto by_rank = [](char x, char y) { return letter_rank(x) < letter_rank(y); };
  for (int v = 0; v < pn; ++v) {
    std::string b = branch_letters[at(v)], t = text_letters[at(v)];
    std::sort(b.begin(), b.end(), by_rank);
    std::sort(t.begin(), t.end(), by_rank);
    // A node with a and c on its branch and B in its text is shown as "ac>B".
    if (!t.empty()) b += ">" + t;
    labels.set(v, b);
  }
  std::snprintf(message_buffer, message_buffer_size, "Strict consensus of %i trees", total);
  print_tree_diagram(out, ntax);
  out_printf("Legends:\n");
  for (size_t k = 0; k < items.size(); ++k) {
    const int item = items[k];
    const char letter = item_letter(static_cast<int>(k) + 1);
    if (item < ntax) {
      out_printf("%c: %s (%i)\n", letter, taxon_names && taxon_names[item] ? taxon_names[item] : "", item);
      continue;
    }
    // The labels belong to node numbers of the pruned consensus, and the same numbers mean other
    // nodes in the unpruned tree drawn here, so they must be emptied first.
    labels.clear();
    std::snprintf(message_buffer, message_buffer_size, "%c: node %i of consensus", letter, item);
    print_tree_diagram(unpruned.data(), item);
  }
  out_printf("\n");
}
