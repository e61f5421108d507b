// Weighting's part in the interpreter: the concavity it starts with, the
// note after a command whose auto-weighted scores the time limit cut, its
// tables in the data set's life, the costs and concavity the model's
// readers and settings ask for, and the min-max computation the model
// brings its cache up to date with.
#include <cstddef>
#include <new>

#include "data/kept_data_set.h"
#include "data/char_settings_hooks.h"
#include "data/cost_hooks.h"
#include "data/data_change_hooks.h"
#include "data/dataset.h"
#include "data/minmax_cache.h"
#include "data/weighting_state.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_hooks.h"
#include "interp/settings.h"
#include "weights/auto_weighting.h"
#include "weights/costs.h"
#include "weights/implied_weights.h"
#include "weights/minmax_steps.h"
#include "weights/user_minima.h"
#include "weights/weighting_sets.h"
#include "interp/command_table.h"
#include "weights/command_handlers.h"

namespace {

template <class T>
T* ram_construct(size_t count) {
  T* p = ram_new<T>(count);
  for (size_t i = 0; i < count; ++i) new (p + i) T{};
  return p;
}

// The tables of implied weighting, laid out with the data set (or none).
void lay_out_weighting() {
  const size_t N = usize(nchar), T = usize(ntax);
  if (kimp_on) {
    size_t w = 3 * T / 4 + 1;
    if (max_links != 0 && w < 2 * T) w = 2 * T;
    // Storage of a user weighting function; the weighting table itself is
    // built by the scoring set-up.
    user_wt_values = ram_new_zero<double>(w);
    user_wt_capacity = static_cast<int>(w);
    weighting_table = nullptr;
    char_concavity = ram_new<double>(N);
    char_wt_set = ram_new<int>(N);
    char_iw_flags = static_cast<unsigned char*>(ram_alloc_zero(N));
    iw_char_records = ram_construct<CharRecord>(N);
    // Weighting sets and the constant-weight set of extended implied
    // weighting: the flags are char_iw_flags.
    char_constant_weight = char_iw_flags;
    weighting_sets = ram_construct<WeightingSet>(N);
    char_active_set = ram_new<int>(N);
    active_set_map = ram_new<int>(N);
    active_set_count = 0;
    for (size_t c = 0; c < N; ++c) {
      char_active_set[c] = -1;
      active_set_map[c] = -1;
    }
    for (size_t c = 0; c < N; ++c) {
      char_concavity[c] = -1.0;
      char_wt_set[c] = -1;
      iw_char_records[c].fit = 0.0;
    }
    wt_set_count = 0;
  } else {
    user_wt_values = nullptr;
    user_wt_capacity = 0;
    weighting_table = nullptr;
    char_concavity = nullptr;
    char_wt_set = nullptr;
    char_iw_flags = nullptr;
    iw_char_records = nullptr;
    char_constant_weight = nullptr;
    weighting_sets = nullptr;
    char_active_set = nullptr;
    active_set_map = nullptr;
    active_set_count = 0;
    xkimp_on = 0;
  }

}

void forget_weighting_tables() {
  char_active_set = nullptr;
  active_set_map = nullptr;
  user_wt_values = nullptr;
  weighting_sets = nullptr;
  user_wt_capacity = 0;
  active_set_count = 0;
}

// Laid out with the data set: a failed read puts them back.
[[maybe_unused]] const bool tables_kept =
    keep_with_data_set(user_wt_values, user_wt_capacity, char_individual_iiw, weighting_sets, char_active_set,
                       active_set_map, active_set_count);

[[maybe_unused]] const bool registered = [] {
  register_set_up_step(SetUpStep::concavity, [] { kval = 3.0; });
  weights_hooks.after_command = aw_note_time_limits;
  data_set_hooks.lay_out_weighting = lay_out_weighting;
  data_set_hooks.reset_weighting_function = reset_weighting_function;
  data_set_hooks.forget_individual_concavities = [] { char_individual_iiw.clear(); };
  data_set_hooks.forget_weighting_tables = forget_weighting_tables;
  char_settings_hooks.concavity = [] { return kval; };
  cost_hooks.test_tree_costs = test_tree_costs;
  cost_hooks.write_char_costs = write_char_costs;
  cost_hooks.cmd_costs = cmd_costs;
  cost_hooks.cmd_ancstates = cmd_ancstates;
  minmax_cache_update = compute_minmax_steps;
  return true;
}();

// This folder's commands: keyword, handler, whether the command is timed,
// and its help topics.
[[maybe_unused]] const bool commands_registered = [] {
  register_commands({
      {"ancstates", cmd_ancstates, 0, topic_settings | topic_characters},
      {"costs", cmd_costs, 1, topic_input | topic_searching | topic_settings | topic_memory | topic_characters | topic_weights},
      {"cstree", cmd_cstree, 0, topic_input | topic_settings | topic_characters},
      {"fillsank", cmd_fillsank, 0, topic_input | topic_settings},
      {"kimp", cmd_kimp, 0, topic_settings | topic_weights},
      {"slfwt", cmd_slfwt, 0, topic_searching | topic_settings | topic_various | topic_weights},
      {"smatrix", cmd_smatrix, 0, topic_input | topic_settings | topic_characters | topic_weights},
      {"xkimp", cmd_xkimp, 0, topic_settings | topic_weights},
      {"usminmax", cmd_usminmax, 0, topic_settings},
  });
  return true;
}();

}  // namespace
