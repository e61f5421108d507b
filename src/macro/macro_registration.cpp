// The macro language's part in the interpreter: its place in the input
// levels, its error context, the digits of printed reals, the pictures it
// finishes at `exit`, what it undoes when a command is abandoned, and the
// user arrays that take the results of the commands below it.
#include "interp/command_hooks.h"
#include "interp/macro_results.h"
#include "macro/array_interface.h"
#include "macro/barplot.h"
#include "macro/expression_functions.h"
#include "macro/graphs.h"
#include "macro/macro_language.h"
#include "macro/tag_variables.h"
#include "macro/user_vars.h"
#include "trees/tree_scores.h"
#include "interp/command_table.h"
#include "macro/command_handlers.h"

namespace {

// A namespace-scope constant has to be initialized, so the lambda runs as part of program start-up
// and fills the tables with no explicit call. The language fixes no order between such
// initializers in different source files, so nothing here may count on another file's having run.
// Within this file they run from top to bottom, hooks before commands.
[[maybe_unused]] const bool registered = [] {
  // `scores :` sits below the macro language and reads its array through this.
  table_input_array_reader = read_table_input_array;
  // These assignments store functions and call none of them. They are made whether or not macros
  // are on, while enable_macros sets up the pool, variables and loops much later. A hook that is
  // set therefore says nothing about macros_on.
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
  // One hook closes both kinds of picture, the graph file first and then the barplot file. A
  // further kind of picture that must be finished at `exit` belongs in this lambda, since the hook
  // holds a single function.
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
  // The variable is read inside the lambda, so each call gets the cell that is current at that
  // moment. Storing its value here would freeze it as it stood at start-up.
  macro_hooks.result_cell = [] { return result_target_cell; };
  macro_hooks.store_int_cell = store_int_cell;
  // A second table starts here, macro_results, kept apart from macro_hooks. It carries the checks,
  // reads and stores on user variables that commands need when they deliver results, and the
  // copies between variables and tags.
  macro_results.check_result_1d = check_result_1d;
  macro_results.check_result_2d = check_result_2d;
  macro_results.read_var_target = read_var_target;
  macro_results.read_1d_var = read_1d_var;
  macro_results.read_1d_values = read_1d_values;
  macro_results.read_align_groups_var = read_align_groups_var;
  macro_results.cell_value = cell_value;
  macro_results.store_cell = store_cell;
  macro_results.cells_are_integers = cells_are_integers;
  macro_results.var_name = var_name;
  macro_results.read_int_expr = read_int_expr;
  macro_results.copy_var_to_tags = copy_var_to_tags;
  macro_results.copy_tags_to_var = copy_tags_to_var;
  macro_results.swap_trees_and_vars = swap_trees_and_vars;
  // The argument -1 takes the negative branch of set_float_digits, which restores the plain "%f"
  // format and 6 digits. The work is only registered here and happens when the set-up steps are
  // run.
  register_set_up_step(SetUpStep::float_digits, [] { set_float_digits(-1); });
  register_abandon_step(AbandonStep::macro_errors, clear_macro_error_flags);
  // select_iter_level needs an argument, so a lambda wraps it and passes level 0, whereas
  // clear_macro_error_flags can be registered directly.
  register_abandon_step(AbandonStep::macro_iterations, [] { select_iter_level(0); });
  return true;
}();

// This folder's commands: keyword, handler, whether the command is timed,
// and its help topics.
[[maybe_unused]] const bool commands_registered = [] {
  // Two handlers serve two keywords each: cmd_sprit takes "sprit" and "tbrit", and cmd_end takes
  // "end" and "xend", so a change to either affects both spellings. Such a handler cannot simply
  // pass one fixed keyword to check_full_word, which would refuse the other. The timed rows,
  // marked 1, are "iternucrecs", "iterrecs" and "travtree". The first row is a heading for the
  // help listing, and its handler only raises an error.
  register_commands({
      {"\nMACROS:", cmd_macros_heading, 0, 0},
      {"bandb", cmd_bandb, 0, topic_scripts},
      {"barplot", cmd_barplot, 0, topic_scripts},
      {"combine", cmd_combine, 0, topic_scripts},
      {"continue", cmd_continue, 0, topic_scripts},
      {"copytree", cmd_copytree, 0, topic_scripts},
      {"chkbreak", cmd_chkbreak, 0, topic_scripts},
      {"cutbranch", cmd_cutbranch, 0, topic_scripts},
      {"else", cmd_else, 0, topic_scripts},
      {"end", cmd_end, 0, topic_scripts},
      {"endbranch", cmd_endbranch, 0, topic_scripts},
      {"endloop", cmd_endloop, 0, topic_scripts},
      {"endswap", cmd_endswap, 0, topic_scripts},
      {"errmsg", cmd_errmsg, 0, topic_scripts},
      {"forfiles", cmd_forfiles, 0, topic_scripts},
      {"hifile", cmd_hifile, 0, topic_scripts},
      {"if", cmd_if, 0, topic_scripts},
      {"iternucrecs", cmd_iternucrecs, 1, topic_scripts},
      {"iterrecs", cmd_iterrecs, 1, topic_scripts},
      {"killfiles", cmd_killfiles, 0, topic_scripts},
      {"loop", cmd_loop, 0, topic_scripts},
      {"macfloat", cmd_macfloat, 0, topic_scripts},
      {"macro", cmd_macro, 0, topic_scripts},
      {"macreport", cmd_macreport, 0, topic_scripts},
      {"macseed", cmd_macseed, 0, topic_scripts},
      {"maketable", cmd_maketable, 0, topic_scripts},
      {"private", cmd_private, 0, topic_scripts},
      {"progress", cmd_progress, 0, topic_scripts},
      {"resetswap", cmd_resetswap, 0, topic_scripts},
      {"resettime", cmd_resettime, 0, topic_scripts},
      {"return", cmd_return, 0, topic_scripts},
      {"safe", cmd_safe, 0, topic_scripts},
      {"set", cmd_set, 0, topic_scripts},
      {"setarray", cmd_setarray, 0, topic_scripts},
      {"setloop", cmd_setloop, 0, topic_scripts},
      {"sprit", cmd_sprit, 0, topic_scripts},
      {"tbrit", cmd_sprit, 0, topic_scripts},
      {"travtree", cmd_travtree, 1, topic_scripts},
      {"var", cmd_var, 0, topic_scripts},
      {"xend", cmd_end, 0, topic_scripts},
  });
  return true;
}();

}  // namespace
