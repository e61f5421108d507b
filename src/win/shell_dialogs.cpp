// The dialog templates of the window shell, in our own table form, and the
// reset of the shell's state between runs.
#include "interp/command_loop.h"
#include "interp/settings.h"
#include "platform/windows.h"
#include "win/two_list_layout.h"
#include "win/data_view_resets.h"
#include "win/list_selection.h"
#include "win/progress_windows.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

// Built on the first call and kept to the end of the program, so the returned reference stays
// good. A row gives a dialog's name, title, controls and, where needed, its rectangle. Control ids
// count only within their own dialog: 105 is an edit field in GOTOLINEDB but a list in
// BATCHEDITDB.
const std::vector<DialogTemplate>& shell_templates() {
  static const std::vector<DialogTemplate> templates = {
      {"CommandDadaDB", "", {{121, K::label, "Enter command:", {0, 0, 90, 16}}, {command_edit_id, K::edit, ""}},
       {0, 0, 600, 26}},
      {"SEARCHTEXTDB", "Search display buffer for . . . ",
       {{100, K::edit, ""}, {id_ok, K::button, "SEARCH"}, {id_cancel, K::button, "Cancel"}}},
      {"GOTOLINEDB", "Go to line ...", {{105, K::edit, ""}, {id_ok, K::button, "OK"}, {id_cancel, K::button, "cancel"}}},
      {"STARTBATCHDB", "Define sequence of actions . . . ",
       {{100, K::edit, ""}, {101, K::updown, ""}, {102, K::label, "Max. taxon number"},
        {103, K::edit, ""}, {104, K::updown, ""}, {105, K::label, "Max. character number"},
        {106, K::edit, ""}, {107, K::updown, ""}, {108, K::label, "Max. number of trees"},
        {109, K::edit, ""}, {110, K::updown, ""}, {111, K::label, "Max. number of actions requiring scopes"},
        {112, K::check, "Use currently defined names for taxa and chars."},
        {id_ok, K::button, "OK"}, {id_cancel, K::button, "cancel"}}},
      {"BATCHEDITDB", "Select ... ",
       {{105, K::list, ""}, {106, K::list, ""}, {107, K::label, ""}, {108, K::label, ""}, {111, K::edit, ""},
        {212, K::label, "Type name/number:"}, {109, K::button, "> > >"}, {110, K::button, "< < <"},
        {112, K::button, "invert"}, {113, K::button, ""}, {114, K::button, ""}, {115, K::label, "move"},
        {116, K::label, "move"}, {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}},
      {"ToolEditdb", "Select ... ",
       {{105, K::list, ""}, {106, K::list, ""}, {107, K::label, ""}, {108, K::label, ""}, {111, K::edit, ""},
        {212, K::label, "Type name/number:"}, {109, K::button, "> > >"}, {110, K::button, "< < <"},
        {112, K::button, "invert"}, {113, K::button, ""}, {114, K::button, ""}, {115, K::label, "move"},
        {116, K::label, "move"}, {117, K::picture, ""}, {118, K::picture, ""}, {id_ok, K::button, "OK"},
        {id_cancel, K::button, "Cancel"}}},
      {"ABOUTDB", "About QOR",
       {{100, K::picture, ""}, {102, K::label, ""}, {109, K::label, ""}, {110, K::label, ""},
        {106, K::button, "Credits"}, {108, K::button, "Citation"}, {id_ok, K::button, "OK"}}},
      {"CitationDB", "Citation",
       {{200, K::label, "Cite this program by its name and version when you publish results obtained with it."},
        {id_ok, K::button, "OK"}}},
      {"CreditsDB", "Credits",
       {{200, K::label, "Written by its developers for parsimony analysis of phylogenetic data."},
        {id_ok, K::button, "OK"}}},
  };
  return templates;
}

}  // namespace

void register_shell_dialogs() {
  // The loop variable is a copy: the table is const, and lay_out_two_lists works on the dialog it
  // is handed.
  for (DialogTemplate dialog : shell_templates()) {
    // These two rows carry the paired lists 105 and 106 without rectangles. The match is by exact
    // name, so a row renamed in the table must be renamed here too.
    if (dialog.name == "BATCHEDITDB" || dialog.name == "ToolEditdb") lay_out_two_lists(dialog);
    register_dialog_template(dialog);
  }
  register_progress_dialogs();
  register_intro_dialog();
  register_dialogs();
}

void reset_shell_state() {
  // warn_dialogs is 0 only while clear_batch_actions runs and then gets its value back, so
  // dropping a batch does not change the setting.
  unsigned char kept = warn_dialogs;
  warn_dialogs = 0;
  if (batch_defined) clear_batch_actions(1);
  warn_dialogs = kept;
  recording_actions = replaying_actions = 0;
  clear_command_history();
  clear_old_files();
  init_tool_table();
  // From here hooks such as add_old_file and scroll_display_to_end return at once, until
  // shell_running is set again.
  shell_running = 0;
  exit_sequence_done = false;
  main_window = status_bar = command_window = main_menu = 0;
  // Settings such as tools_shown and view_locked repeat their initial values from shell_state.h;
  // change a default in both places, or a run after a reset starts unlike the first.
  tools_shown = store_new_files = auto_shift = keep_tree_view = view_locked = command_window_wanted = 1;
  // preview_trees is a reference to graphic_tree_window, so this turns off the graphic output of
  // tplot as well.
  colour_mapping = preview_trees = tag_storing = tree_view_mode = 0;
  new_line_every_tag = 1;
  shown_tree = 0;
  goto_node = -1;
  text_column = 0;
  forget_last_hit();
  // A kind left over here would be stamped on the first file that add_old_file_entry takes in
  // afterwards.
  kept_kind = 0;
  tree_view_command_name.clear();
  display_face = "Tred";
  display_font_height = 18;
  batch_max_scoped = 20;
  batch_use_names = 0;
  reset_dialog_settings();
}
