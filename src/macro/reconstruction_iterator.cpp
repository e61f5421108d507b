#include "macro/reconstruction_iterator.h"

#include <bit>
#include <string>

#include "data/dataset.h"
#include "engine/optimisation.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "links/links_hooks.h"
#include "macro/array_interface.h"
#include "macro/iterator_state.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"
#include "search/tree_buffer.h"
#include "trees/mapping_common.h"
#include "trees/reconstructions.h"
#include "trees/state_labels.h"
#include "weights/implied_weights.h"

int state_change_cost(int c, int a, int b) {
  const CharRecord& r = char_records[c];
  if (is_sankoff_char(r)) return r.cost_matrix[a][b];
  if (r.additive) return a > b ? a - b : b - a;
  return a != b;
}

int for_each_full_reconstruction(const int* tree, int c, const std::function<bool(const std::vector<int>&)>& visit) {
  const int n = tree_node_count(tree);
  std::vector<int> terminals;
  for (int t = 0; t < ntax; ++t)
    if (tree[t] != 0) terminals.push_back(t);
  std::vector<int> states(static_cast<size_t>(n), -1);
  int cost = -1;
  // The choices of each terminal given the internal states.
  std::vector<std::vector<int>> choices(terminals.size());
  std::function<bool(size_t)> place_terminal = [&](size_t i) -> bool {
    if (i == terminals.size()) {
      if (cost < 0) {
        cost = 0;
        for (int v = 0; v < n; ++v)
          if (v != ntax && states[static_cast<size_t>(v)] >= 0)
            cost += state_change_cost(c, states[static_cast<size_t>(tree[v])], states[static_cast<size_t>(v)]);
      }
      return visit(states);
    }
    for (int s : choices[i]) {
      states[static_cast<size_t>(terminals[i])] = s;
      if (!place_terminal(i + 1)) return false;
    }
    return true;
  };
  enumerate_reconstructions(tree, c, [&](const std::vector<uint32_t>& fixed) {
    for (int v = ntax; v < n; ++v) states[static_cast<size_t>(v)] = fixed[static_cast<size_t>(v)] ? std::countr_zero(fixed[static_cast<size_t>(v)]) : -1;
    for (size_t i = 0; i < terminals.size(); ++i) {
      const int t = terminals[i];
      const int parent_state = states[static_cast<size_t>(tree[t])];
      const uint32_t observed = get_cell(t, c);
      choices[i].clear();
      if (cell_is_missing(observed) || observed == 0) {
        choices[i].push_back(parent_state);
        continue;
      }
      int best = 1 << 30;
      for (int s = 0; s < 32; ++s) {
        if (!(observed & (uint32_t{1} << s))) continue;
        const int d = state_change_cost(c, parent_state, s);
        if (d < best) {
          best = d;
          choices[i].clear();
        }
        if (d == best) choices[i].push_back(s);
      }
    }
    return place_terminal(0) ? 1 : 0;
  });
  return cost < 0 ? 0 : cost;
}

namespace {

const BodySyntax iterrecs_body{"endrecs", {"iterrecs", "iternucrecs"}, "expecting \"endrecs\"", false, true, false,
                               "Cannot nest iterrecs (change mxproc)", 0};

// Reservoir sampling of up to size reconstructions: each one seen is kept
// with probability size / (k + 1).
class ReconSample {
 public:
  explicit ReconSample(int size) : size_(size) {}
  void offer(const std::vector<int>& states) {
    const long long k = seen_++;
    if (k < size_) {
      rows_.push_back(states);
      return;
    }
    if (k < 999) {
      if (next_random() % 1000 > 1000LL * size_ / (k + 1)) return;
    } else {
      const long long r1 = next_random(), r2 = next_random();
      if (((r1 % 10000) * 10000 + r2 % 10000) % 1000000 > 1000000LL * size_ / (k + 1)) return;
    }
    const size_t row = static_cast<size_t>(random_below(static_cast<int>(rows_.size())));
    rows_[row] = states;
  }
  const std::vector<std::vector<int>>& rows() const { return rows_; }

 private:
  int size_;
  long long seen_ = 0;
  std::vector<std::vector<int>> rows_;
};

}  // namespace

void cmd_iterrecs() {
  check_macro_command("iterrecs");
  if (peek_nonblank() == '=') {
    next_nonblank();
    set_iter_level_limit("reconstructions");
    return;
  }
  if (aw_on) err_abort("Sorry, can't iterate reconstructions under auto-weighted optimization");
  const int t = read_int_expr();
  check_tree_number(t);
  const int c = read_int_expr();
  check_char_number(c);
  partition_complexes();
  if (char_in_complex(c))
    err_abort("For handling or accessing multiple reconstructions for linked\ncharacters, use \"iternucrecs\" instead of \"iterrecs\"");
  const CharRecord& record = char_records[c];
  if (record.char_type == type_landmark)
    err_printf("Sorry, reconstructions for a landmark character (i.e. %i) cannot be iterated", c);
  if (record.is_continuous) err_printf("Sorry, reconstructions of continuous characters (i.e. %i) cannot be iterated yet", c);
  int sample = 0;
  bool plus = false;
  for (;;) {
    const int o = peek_nonblank();
    if (o == '*') {
      next_nonblank();
      if (read_value() <= 0) err_abort("Increase for reconstructions of continuous characters must be greater than 0");
      warn_printf("Increase can be defined only for continuous characters\nCharacter %i is discrete (increase will be ignored)", c);
    } else if (o == '/') {
      next_nonblank();
      sample = read_int_expr();
      if (sample < 1) err_abort("Must specify sample size...");
    } else if (o == '\\' || o == '&') {
      err_abort("Sorry, random resolutions and forced states of reconstructions are not built yet");
    } else if (o == '+') {
      next_nonblank();
      plus = true;
    } else {
      break;
    }
  }
  IteratorScope scope(1, "iterrecs");
  const std::vector<int> tree(get_tree(t), get_tree(t) + node_slots);
  const int n = tree_node_count(tree.data());
  int var = 0, cell = 0;
  read_var_ref(var, cell);
  result_target_var = var;
  result_target_cell = cell;
  check_result_1d(n, "Command \"iterrecs\" (iterate reconstructions) can't\nuse specified variable; iterrecs");
  const int target = result_target_cell;
  char* body = copy_iterator_body(iterrecs_body);
  const char* name = var_name(var);
  if (name && *name) out_printf("Doing tree %i, char. %i, and var. %s", t, c, name);
  else out_printf("Doing tree %i, char. %i, and var. %i (unnamed)", t, c, var);
  if (sample) out_printf(" (sampling up to %i reconsts.)", sample);
  out_newline();

  // The reconstructions are listed before any body runs: a body may score
  // trees, which rewrites the rows the enumeration reads.
  std::vector<std::vector<int>> all;
  ReconSample reservoir(sample);
  if (sample && iter_levels_in_use == 1) seed_random();
  int min_cost = 0;
  {
    prepare_optimization();
    std::vector<signed char> only(static_cast<size_t>(nchar) + 1, 0);
    only[static_cast<size_t>(c)] = 1;
    {
      ReportSwitches switches;
      switches.activate_only(only);
      kimp_on = 0;
      reconstruct_tree_sets(tree.data());
    }
    constexpr size_t max_listed_states = size_t{64} << 20;
    min_cost = for_each_full_reconstruction(tree.data(), c, [&](const std::vector<int>& states) {
      if (sample) {
        reservoir.offer(states);
        return true;
      }
      if ((all.size() + 1) * states.size() > max_listed_states)
        err_abort("Too many reconstructions to iterate (sample them with \"/N\")");
      all.push_back(states);
      return true;
    });
  }
  const std::vector<std::vector<int>>& rows = sample ? reservoir.rows() : all;

  const ReconState kept_state = recon_state;
  struct StateRestore {
    ReconState state;
    ~StateRestore() { recon_state = state; }
  } restore{kept_state};
  recon_state = ReconState{1, 0, min_cost, min_cost, 0};
  for (size_t k = 0; k < rows.size(); ++k) {
    const std::vector<int>& states = rows[k];
    for (int v = 0; v < n; ++v) {
      const int s = states[static_cast<size_t>(v)];
      if (s < 0) continue;
      const int value = !plus ? s : v == ntax ? 0 : s - states[static_cast<size_t>(tree[static_cast<size_t>(v)])];
      store_cell(target + v, value);
    }
    recon_state.count = static_cast<int>(k);
    if (macro_reports) out_printf("Reconstruction %i (char. %i, %i steps)\n", static_cast<int>(k), c, recon_state.cost);
    if (!run_iterator_body(body, 2)) break;
  }
}
