// The macro language's part in the interpreter: its place in the input
// levels, its error context, the digits of printed reals, the pictures it
// finishes at `exit`, and what it undoes when a command is abandoned.
#include "interp/command_hooks.h"
#include "macro/array_interface.h"
#include "macro/barplot.h"
#include "macro/expression_functions.h"
#include "macro/graphs.h"
#include "macro/macro_language.h"

namespace {

[[maybe_unused]] const bool registered = [] {
  macro_hooks.print_loop_position = print_loop_position;
  macro_hooks.print_context = print_macro_context;
  macro_hooks.loop_level = get_loop_level;
  macro_hooks.cursor = get_macro_cursor;
  macro_hooks.set_cursor = set_macro_cursor;
  macro_hooks.pool_mark = get_pool_mark;
  macro_hooks.release_pool_to_mark = release_pool_to_mark;
  macro_hooks.private_var_top = private_var_top;
  macro_hooks.var_shift = get_var_shift;
  macro_hooks.set_level_base = set_level_base;
  macro_hooks.restore_private_top = restore_private_top;
  macro_hooks.set_raw_reading = set_raw_reading;
  macro_hooks.peek_nonblank = peek_nonblank_macro;
  macro_hooks.set_float_digits = set_float_digits;
  macro_hooks.finish_open_pictures = [] {
    finish_graph_file();
    finish_barplot_file();
  };
  macro_hooks.print_barplot_help = print_barplot_help;
  macro_hooks.help_expressions = help_expressions;
  macro_hooks.copy_int_table = copy_int_table_to_array;
  macro_hooks.copy_real_table = copy_real_table_to_array;
  macro_hooks.read_var_ref = read_var_ref;
  macro_hooks.prepare_result_array = prepare_result_array;
  macro_hooks.result_cell = [] { return result_target_cell; };
  macro_hooks.store_int_cell = store_int_cell;
  register_set_up_step(SetUpStep::float_digits, [] { set_float_digits(-1); });
  register_abandon_step(AbandonStep::macro_errors, clear_macro_error_flags);
  register_abandon_step(AbandonStep::macro_iterations, [] { select_iter_level(0); });
  return true;
}();

}  // namespace
