/*
 * Works out one value per taxon from the triplets of the compared taxa over the selected trees,
 * prints the values as a table and can change a taxon group with the result. The command is read
 * strictly in order: options, tree list, taxon list, group target. Taxa are then filtered by their
 * presence in the selected trees, and the triplet object is built from those that remain. Its
 * results come back in the order of the compared taxa and are spread over taxon numbers for the
 * table and the group.
 */
#include "trees/leaf_stability.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/tables.h"
#include "trees/pruning_shared.h"
#include "trees/taxon_sets.h"
#include "trees/triplets.h"

namespace {

size_t at(int i) { return static_cast<size_t>(i); }

struct StabilityOptions {
  bool leaf_stability = false;
  bool inference = false;
  int worst = 0;
};

StabilityOptions read_stability_options() {
  StabilityOptions options;
  for (;;) {
    // The character is only peeked at, so the first one that is not an option stays in the input
    // for the tree list.
    const int c = peek_nonblank();
    if (c == '!') {
      next_nonblank();
      options.leaf_stability = true;
    } else if (c == '&') {
      next_nonblank();
      options.inference = true;
    } else if (c == '=') {
      next_nonblank();
      const long long n = read_int();
      // The clamp to 0..ntax happens before the narrowing to int: with 50 taxa, 80 becomes 50 and
      // -3 becomes 0.
      options.worst = n < 0 ? 0 : n > ntax ? ntax : static_cast<int>(n);
    } else {
      break;
    }
  }
  if (options.inference && options.leaf_stability)
    err_abort("Triplet inference in advance can be used only for PC, not LSI");
  return options;
}

// Resets the per-table settings on every way out, an error included.
struct TaxonTable {
  TaxonTable() { taxon_value_table = 1; }
  ~TaxonTable() { taxon_value_table = 0; }
  TaxonTable(const TaxonTable&) = delete;
  TaxonTable& operator=(const TaxonTable&) = delete;
};

}  // namespace

void list_leaf_stability() {
  const StabilityOptions options = read_stability_options();
  const std::vector<signed char> selection = read_tree_selection();
  std::vector<signed char> listed(at(node_slots) + 1, 1);
  if (peek_nonblank() == '/') {
    next_nonblank();
    listed = read_taxon_flags();
    // A list that flags no taxon counts as no list at all, and every taxon is flagged again.
    bool any = false;
    for (int t = 0; t < ntax; ++t) any |= listed[at(t)] > 0;
    if (!any)
      for (int t = 0; t < ntax; ++t) listed[at(t)] = 1;
  }
  int group = -1, sign = 0;
  read_group_target(&group, &sign);

  // A listed taxon missing from a selected tree cannot be compared.
  bool absent = false;
  std::vector<int> compared;
  for (int t = 0; t < ntax; ++t) {
    if (listed[at(t)] <= 0) continue;
    bool everywhere = true;
    for (int i = 0; i < ntrees; ++i)
      if (selection[at(i)] > 0 && tree_buffer[i][t] == 0) everywhere = false;
    if (everywhere)
      compared.push_back(t);
    else
      absent = true;
  }
  if (absent) warn_user("some taxa to compare are absent from some tree(s) --they'll be ignored");
  if (compared.size() < 3) err_abort("Must specify 3 or more taxa");

  // Inference from the table only saves time: the values are those of the
  // plain pass over every triplet.
  const TripletData triplets(compared, selected_trees(selection));
  const std::vector<double> item_values = options.leaf_stability ? triplets.lsi() : triplets.pcr();
  // -1 marks a taxon that was not compared. item_values goes by position in compared, values by
  // taxon number: with compared = {2, 5, 7}, item_values[1] lands in values[5].
  std::vector<double> values(at(ntax), -1.0);
  for (size_t i = 0; i < compared.size(); ++i) values[at(compared[i])] = item_values[i];
  hide_above_worst(values, options.worst);

  std::snprintf(table_title, table_title_size, "%s", options.leaf_stability ? "Leaf Stability Indices" : "PCR values");
  if (options.worst > 0) {
    const size_t used = std::strlen(table_title);
    std::snprintf(table_title + used, table_title_size - used, " (worst %i values only)", options.worst);
  }
  {
    // The inner block ends right after the printing, so the taxon-row setting is cleared before
    // the group is changed.
    TaxonTable rows_are_taxa;
    print_real_table(0, ntax, values.data());
  }
  if (group >= 0) {
    TaxonSet taxa(at(taxon_set_words(ntax)), 0);
    for (int t = 0; t < ntax; ++t)
      if (values[at(t)] >= 0) set_add(taxa, t);
    change_taxon_group(taxa, group, sign);
  }
  out_printf("\n");
}
