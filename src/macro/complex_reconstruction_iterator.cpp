// `iternucrecs`: runs a body once for each most parsimonious reconstruction
// of a complex of linked characters on one tree. The reconstructions come
// from the complexes' own enumerator; each one is written into a
// two-dimensional user array, one row per member of the complex and one
// column per node.
#include <functional>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/tree_buffer.h"
#include "engine/optimisation.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tree_vectors.h"
#include "links/complex_reconstructions.h"
#include "links/complex_scoring.h"
#include "macro/array_interface.h"
#include "macro/expressions.h"
#include "macro/iterator_state.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/reconstruction_iterator.h"
#include "macro/user_vars.h"
#include "weights/implied_weights.h"

namespace {

// Writes the reconstruction in chosen_combination into the target: row j
// (from the cell that the target's cell j holds) gets member j's state at
// each node of the tree, in the column of the node's number.
void store_complex_reconstruction(const int* tree, int k, int target) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const int nodes = tree_node_count(tree);
  for (int j = 0; j < rec.nmembers; ++j) {
    const int row = static_cast<int>(cell_value(target + j));
    for (int v = nodes - 1; v >= 0; --v) {
      if (v < ntax && tree[v] == 0) continue;
      const int i = chosen_combination[static_cast<size_t>(v)];
      if (i < 0) continue;
      store_cell(row + v, complex_member_state(k, i, j));
    }
  }
}

}  // namespace

void cmd_iternucrecs() {
  check_macro_command("iternucrecs");
  if (aw_on) err_abort("Sorry, can't iterate reconstructions under auto-weighted optimization");
  if (iter_complex >= 0) err_abort("Cannot nest iternurecs");
  need_data("iterating reconstructions");
  prepare_optimization();
  const int t = read_int_expr();
  check_tree_number(t);
  const int k = read_int_expr();
  if (k < 0 || k >= ncomplexes)
    err_printf("No complex %i --dataset contains only %i complexes of linked characters", k, ncomplexes);
  int draws = 0;
  if (peek_nonblank() == '\\') {
    next_nonblank();
    draws = read_int_expr();
    if (draws < 1) err_abort("Must specify sample size...");
  }
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const int members = rec.nmembers;
  // The level limit is shared with iterrecs, which sets it.
  IteratorScope scope(1, "iterrecs");
  const int* tree = get_tree(t);
  const int n = tree_node_count(tree);
  int var = 0, cell = 0;
  read_var_ref(var, cell);
  result_target_var = var;
  result_target_cell = cell;
  check_result_2d(members, n,
                  "Command \"iternucrecs\" (to iterate complex reconstructions) can't\nuse specified variable; iternucrecs ");
  const int target = result_target_cell;
  char* body = copy_iterator_body(reconstruction_body);
  const char* name = var_name(var);
  if (name && *name) out_printf("Doing tree %i, complex %i (%i chars.), and var. %s", t, k, members, name);
  else out_printf("Doing tree %i, complex %i (%i chars.), and var. %i (unnamed)", t, k, members, var);
  if (draws) out_printf(" (up to %i reconsts. randomly chosen)", draws);
  out_newline();

  struct Restore {
    ReconState state = recon_state;
    int complex = iter_complex;
    ~Restore() {
      recon_state = state;
      iter_complex = complex;
    }
  } restore;
  iter_complex = k;
  const DataShape data;
  // The tree as it was when the iteration began: the body may change the
  // tree buffer.
  const std::vector<int> tree_copy(tree, tree + node_slots);
  bool started = false;
  note_iiw_reconstruction_limit(t, k, draws, [&](int number) {
    data.require_same();
    if (!started) {
      // The complex's length is known once the enumeration has scored it.
      const int length = static_cast<int>(rec.score);
      recon_state = ReconState{1, 0, length, length, 0};
      started = true;
    }
    store_complex_reconstruction(tree_copy.data(), k, target);
    recon_state.count = number;
    if (macro_reports) out_printf("Reconstruction %i (complex %i)\n", number, k);
    return run_iterator_body(body, 2);
  });
}
