// The interpreter's own commands in the command table: command files,
// output, settings, help and quitting.
#include "interp/command_handlers.h"
#include "interp/command_table.h"

namespace {

// This folder's commands: keyword, handler, whether the command is timed,
// and its help topics.
[[maybe_unused]] const bool commands_registered = [] {
  // Runs while the constant is being initialized, and the language fixes no order against dynamic
  // initializers in other source files, so no row may count on another file's commands being there
  // already. Position in the finished table matters: run_nested scans command_table from index 1
  // and stops at the first keyword prefix_match accepts, so of two keywords that accept the same
  // word the earlier one runs. The rows quit, zzz and exit share cmd_exit; run_nested sets
  // current_command to the matched row's keyword before calling the handler, which keeps them
  // distinguishable. Topics are combined with |, and 0 gives a command none.
  register_commands({
      {"run-file", cmd_run_file, 1, 0},
      {"absincl", cmd_absincl, 0, topic_input | topic_settings},
      {"beep", cmd_beep, 0, topic_settings},
      {"break", cmd_break, 0, topic_settings},
      {"cdir", cmd_cdir, 0, topic_various},
      {"cls", cmd_cls, 0, topic_output | topic_various},
      {"clbuffer", cmd_clbuffer, 0, topic_output | topic_various},
      {"echo", cmd_echo, 0, topic_output | topic_various},
      {"exit", cmd_exit, 0, topic_various},
      {"help", cmd_help, 0, 0},
      {"log", cmd_log, 0, topic_output | topic_save},
      {"lquote", cmd_lquote, 0, topic_output | topic_various},
      {"mxram", cmd_mxram, 0, topic_settings | topic_various | topic_memory},
      {"mxproc", cmd_mxproc, 0, topic_input | topic_settings | topic_various | topic_memory},
      {"naked", cmd_naked, 0, topic_output | topic_settings | topic_trees},
      {"procedure", cmd_procedure, 0, topic_input},
      {"pause", cmd_pause, 0, topic_various},
      {"quote", cmd_quote, 0, topic_output | topic_various},
      {"quit", cmd_exit, 0, topic_various},
      {"rdir", cmd_rdir, 0, topic_settings},
      {"report", cmd_report, 0, topic_settings},
      {"rseed", cmd_rseed, 0, topic_settings | topic_various},
      {"run", cmd_run, 0, topic_input | topic_scripts},
      {"screen", cmd_screen, 0, topic_output},
      {"silent", cmd_silent, 0, topic_output | topic_settings},
      {"svtxt", cmd_svtxt, 1, topic_output | topic_save},
      {"tables", cmd_tables, 0, topic_output | topic_settings},
      {"taxname", cmd_taxname, 0, topic_settings},
      {"timeout", cmd_timeout, 0, topic_settings | topic_various},
      {"txtsize", cmd_txtsize, 0, topic_output | topic_save | topic_memory},
      {"view", cmd_view, 0, topic_output},
      {"vversion", cmd_vversion, 0, topic_various},
      {"warn", cmd_warn, 0, topic_settings},
      {"watch", cmd_watch, 0, topic_settings},
      {"zzz", cmd_exit, 0, topic_various},
      {"goto", cmd_goto, 0, topic_scripts},
      {"label", cmd_label, 0, topic_scripts},
      {"recurse", cmd_recurse, 0, topic_scripts},
  });
  // The value carries no information: it gives the lambda a bool to initialize commands_registered
  // with, and that initialization is what makes the registration run.
  return true;
}();

}  // namespace
