// tzert X Y: a new tree with every group of tree X and every group of tree
// Y that no group of X contradicts.
#include <cstdio>
#include <cstring>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "trees/group_table.h"
#include "trees/taxon_sets.h"

void cmd_tzert();

// The merge of insert_groups: X's groups, then Y's groups compatible with
// all of X's. The taxa of either tree stay in the result.
void insert_groups(const int* x_tree, const int* y_tree, int* result) {
  TaxonSet all(static_cast<size_t>(taxon_set_words(ntax)), 0);
  for (int t = 0; t < ntax; ++t) set_add(all, t);
  TaxonSet present = present_taxa(x_tree, all);
  const TaxonSet in_y = present_taxa(y_tree, all);
  for (size_t w = 0; w < present.size(); ++w) present[w] |= in_y[w];
  std::vector<TaxonSet> groups = tree_groups_within(x_tree, all);
  const size_t from_x = groups.size();
  for (const TaxonSet& g : tree_groups_within(y_tree, all)) {
    bool clash = false;
    for (size_t i = 0; i < from_x && !clash; ++i) clash = groups_conflict(groups[i], g);
    if (!clash) groups.push_back(g);
  }
  tree_from_groups(groups, present, result);
}

void cmd_tzert() {
  need_trees();
  ensure_tree_room();
  const long long x = read_int();
  check_tree_number(x);
  const long long y = read_int();
  check_tree_number(y);
  std::vector<int> merged(static_cast<size_t>(node_slots) + 1, 0);
  insert_groups(tree_buffer[x], tree_buffer[y], merged.data());
  char name[64];
  std::snprintf(name, sizeof name, "Tree_%i_on_%i_", static_cast<int>(x), static_cast<int>(y));
  const int slot = append_tree(name, 1);
  std::memcpy(tree_buffer[slot], merged.data(), static_cast<size_t>(node_slots) * sizeof(int));
  out_printf("Inserted tree %i onto %i (as tree %i)\n", static_cast<int>(x), static_cast<int>(y), slot);
}
