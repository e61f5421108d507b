// The dispatch slots of the search engine: which join routines price a move
// under the weighting in force. Chosen once per packing, so that the
// swappers and Wagner builds never test the weighting mode themselves.
#include "data/weighting_state.h"
#include "engine/search_engine.h"
#include "interp/settings.h"

void select_engine_callbacks() {
  if (unit_weights) {
    join_fn = ew_join_cost;
    join_union_fn = ew_join_cost_union;
    join_list_fn = ew_join_list;
    join_union_list_fn = ew_join_union_list;
  } else if (kimp_on && xkimp_on) {
    join_fn = extended_join_cost;
    join_union_fn = extended_join_cost_union;
    join_list_fn = join_list_in_turn;
    join_union_list_fn = join_union_list_in_turn;
  } else if (kimp_on) {
    join_fn = iw_join_cost;
    join_union_fn = iw_join_cost_union;
    join_list_fn = join_list_in_turn;
    join_union_list_fn = join_union_list_in_turn;
  } else if (!field_weights) {
    join_fn = ww_join_cost;
    join_union_fn = ww_join_cost_union;
    join_list_fn = ww_join_list;
    join_union_list_fn = ww_join_union_list;
  } else {
    join_fn = fw_join_cost;
    join_union_fn = fw_join_cost_union;
    join_list_fn = join_list_in_turn;
    join_union_list_fn = join_union_list_in_turn;
  }
  // Only unit weights find all the joins of a list at once (breadth first
  // in the vector loops); the swappers take the other weightings' lists
  // from join_list_fn, one item within the bound at a time.
  joins_within_fn = unit_weights ? ew_joins_within : nullptr;
  if (!kimp_on) {
    wide_join_fn = wide_join_cost;
    wide_join_union_fn = wide_join_cost_union;
    reference_join_fn = set_reference_move;
    fit_difference_fn = relative_fit_difference;
  } else if (!xkimp_on) {
    wide_join_fn = iw_wide_join_cost;
    wide_join_union_fn = iw_wide_join_cost_union;
    reference_join_fn = iw_set_reference_move;
    fit_difference_fn = iw_relative_fit_difference;
  } else {
    wide_join_fn = extended_wide_join_cost;
    wide_join_union_fn = extended_wide_join_cost_union;
    reference_join_fn = extended_set_reference_move;
    fit_difference_fn = extended_relative_fit_difference;
  }
  forget_reference_move();
  // Node-cluster intersections need the bbreak option "inters", which the
  // swapping command does not offer yet: they are never in effect, and
  // cluster_join_fn keeps what it held.
  inters_in_effect = 0;
}
