// Dialogs that macros define (`opendlg`): the records of their controls, the
// reader of their definitions, the rules that enable dependent controls, and
// the dialog procedure that shows the controls bound to user variables.
#pragma once
#include <string>
#include <vector>

#include "platform/windows.h"

enum UserControlKind {
  user_end = 0,
  user_check,
  user_choice,
  user_spin,
  user_show_text,
  user_get_text,
  user_frame,
  user_subdialog,
  user_taxa,
  user_chars,
  user_trees,
  user_nodes,
  user_trad_search,
  user_vorntek_search,
  user_char_settings,
  user_land_settings,
  user_implied_weights,
  user_tree_groups,
  user_taxon_groups,
  user_char_groups,
  user_clades,
};

// One control, in the order of definition (a choice group has one record
// per choice). Links to other records are indices in the same dialog's list.
struct UserControl {
  int kind = user_end;
  int starts_disabled = 0;  // "[0]", or the data it needs are missing
  int enabled = 1;
  int negative = 0;         // depends on its parent being off / not chosen
  int id = 0;               // control number in "UserDlgDB"
  int variable = 0;
  int dialog = 0;           // subdlg: the derived dialog it opens
  int first_choice = -1;    // later choices: the group's first choice
  int parent = -1;          // the check or choice it depends on
  int next_choice = -1;
  double value = 0;         // check 0/1; first choice: the chosen index
  int x = 0, y = 0, width = 0, height = 0;
  std::string text;
  int minimum = 0, maximum = 0;  // spin
};

struct UserDialog {
  std::vector<UserControl> controls;
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;
  // Controls of each kind so far (the limits are per dialog); choice groups.
  int counts[user_clades + 1] = {};
  int choice_groups = 0;
};

struct UserDialogSet {
  std::vector<UserDialog> dialogs;  // 0 the main dialog, then the derived ones
  int current = 0;
  bool clade_used = false, nodes_used = false;
  int clade_variable = 0, node_variable = 0;
};
inline UserDialogSet user_dialogs;

inline constexpr int user_dialog_max_controls = 60;
inline constexpr int user_dialog_max_derived = 10;

// Reads one dialog (parent -1) into a new entry of user_dialogs, or the
// block of controls that depend on record parent of dialog.
void parse_user_dialog(int parent, int dialog, int negative);
// Re-applies the dependences of the current dialog to its window.
void update_user_enables(Handle window);
// The back end of `opendlg`: reads the definition and runs the dialog; 1
// for OK, 0 for Cancel.
int open_user_dialog();
long long UserDlgDB_proc(Handle window, unsigned message, long long wparam, long long lparam);
void register_user_dialog_template();
