#include "engine/packed_reports.h"

#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "engine/collapse.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/child_arrays.h"
#include "weights/implied_weights.h"

int* current_search_tree() {
  // The TBR swapper marks its run; swap-collapsing swaps a tree that is
  // not the search's.
  if (!swapping_flag || swap_collapse_mode) return nullptr;
  return work_tree;
}

namespace {

// Without implied weighting the score leaves no steps per packed field:
// the down-pass that counts them runs here, every slot from 0.
void count_slot_steps(int* tree) {
  build_child_arrays(tree);
  work_tree = tree;
  const int internal = list_internal_nodes(tree, node_list);
  for (int s = 0; s < packed_slot_count; ++s) packed_char_records[s].current_steps = 0;
  cont_total = 0.0;
  for (int i = internal - 1; i >= 0; --i) {
    if (end_8bit_words) downpass_node_char_steps(node_list[i]);
    if (wide_char_count) downpass_node_wide(node_list[i]);
  }
}

}  // namespace

void packed_slot_values(int* tree, double* values) {
  if (!kimp_on) {
    count_slot_steps(tree);
    for (int s = 0; s < packed_slot_count; ++s) {
      const PackedCharRecord& r = packed_char_records[s];
      values[s] = static_cast<double>(r.weight) * r.current_steps;
    }
    return;
  }
  // Under implied weighting the score leaves each slot's extra steps (the
  // discrete slots shifted by the fit tables' offset).
  score_tree(tree, 1);
  for (int s = 0; s < packed_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    if (!r.min_steps) {
      values[s] = 0.0;
    } else if (s < discrete_slot_count) {
      values[s] = r.weight * fit_values[r.current_steps];
    } else {
      const double unit = r.set_code > 0 ? r.set_code : 1;  // the smallest cost: the unit of homoplasy
      values[s] = r.weight * implied_curve(r.current_steps / unit);
    }
  }
}

double relative_step_difference(int* tree_a, int* tree_b) {
  std::vector<double> a(static_cast<size_t>(packed_slot_count)), b(a.size());
  packed_slot_values(tree_a, a.data());
  packed_slot_values(tree_b, b.data());
  double favourable = 0.0, contrary = 0.0;
  for (size_t s = 0; s < a.size(); ++s) {
    if (a[s] > b[s]) favourable += a[s] - b[s];
    if (a[s] < b[s]) contrary += b[s] - a[s];
  }
  if (favourable == 0.0) return contrary > 0.0 ? -1.0 : 0.0;
  return (favourable - contrary) / favourable;
}
