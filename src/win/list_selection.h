// The two-list selection shared by the dialogs (template "Selectdb"), the
// options callers set around one list, group choices, and the helpers of
// the dialog pattern: refusals, numbers read from edit fields with their
// up-down ranges, and running a command text with the scope arrays in use.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows.h"

// One selection at a time: the lists are modal.
struct ListSelection {
  int count = 0;
  char** names = nullptr;  // item names, or none (items shown by number)
  std::string title_selected, title_unselected;
  // Per item: 0 unselected list, 1 selected list, 2 not shown.
  std::vector<signed char> flags;
  std::vector<int> marks;
  std::string item_name;
  int invert_marks = 0;
};
inline ListSelection selection;

// Options that callers set around one list and clear afterwards.
inline int frame_block = 0;
inline int frame_block_on = 0;
inline int frame_block_first = -1;
inline int list_skip_first = 0;
inline int list_dna_blocks_only = 0;
inline int list_discrete_only = 0;
inline int list_landmarks_only = 0;
inline int shared_taxa_option = 0;
inline int list_nodes = 0;
inline int offer_char_names = 0;
// Set while a dialog is opened from a user-defined dialog: the group and
// character-settings dialogs then leave the selection arrays alone.
inline int user_dialog_open = 0;

// Sized for the largest list the data set can ask for; false (with the
// memory box shown) when it cannot be had.
bool alloc_selection_arrays();
void free_selection_arrays();
void set_selection_lists(const std::string& title_selected, const std::string& title_unselected, char** names,
                         int count);
const std::string& selection_item_name(int i);
std::string cut_name_for_list(const char* name);
// Runs Selectdb; 1 for OK (flags rewritten), 0 for Cancel (flags kept).
int open_selection_dialog(Handle owner);
long long Selectdb_proc(Handle dialog, unsigned message, long long wparam, long long lparam);
// One list for a scope array: the items start as the scope's entries say
// (low byte), and the flags go back into it after OK or Cancel alike; 1 for
// OK. A framed list of characters sets frame_block_on first.
int choose_into_scope(Handle owner, const std::string& title_selected, const std::string& title_unselected,
                      char** names, int* scope, int n);
// The caller has set the lists to the groups; groups not in use are hidden.
// On OK the scope's first n entries become 0.
int choose_groups(Handle owner, int* scope, int n);
// The members of the chosen groups join the scope (a union).
void add_group_members(const uint32_t* memberships, const signed char* chosen, int* scope, int n);

// ---- The dialog pattern ----------------------------------------------------------------

// Beep and the "ERROR" box; the dialog stays open.
void refuse_in_dialog(Handle owner, const std::string& text);
// The number typed in an edit field, checked against its up-down control's
// range: nothing (after the refusal) when it is not a number or outside the
// range.
bool read_spin_value(Handle dialog, int edit_id, int updown_id, int* value);
// Edit field and up-down control: range, accelerations and the value.
void set_spin(Handle dialog, int edit_id, int updown_id, int low, int high, int value);
void set_spin_accel(Handle updown, int second_step, int third_step);
// Runs the text with the scope arrays in use; menu_scope is cleared after
// it, also when the command fails.
void run_scoped_action(const std::string& text);

// The dialog templates and procedures of the dialogs, registered for their
// menu rows.
void register_dialogs();
// The menu rows that run a command on chosen taxa, characters or trees.
enum class ChosenKind { trees, chars, taxa };
void run_on_chosen_items(const std::string& text, ChosenKind kind);
// Runs TreeSelectDB and then the text on the chosen trees; 0 when cancelled.
int run_on_chosen_trees(const std::string& text);

// Options of the command selection dialogs, set by the menu around a call.
inline std::string dialog_command;
inline int offer_soft_polytomies = 0;
inline int soft_polytomies = 0;
inline int branch_graph_mode = 0;
inline int color_map_state = 0;

// The search dialog defines the search of each resampling replicate (no
// seed, no text run); search_from_user_dialog when a user dialog asks.
inline int defining_replicate_search = 0;
inline int search_from_user_dialog = 0;
// The command text a dialog composed for its caller to run.
inline std::string dialog_text_result;
long long traditional_search_dialog(Handle owner);

// The settings the dialogs keep between openings back to their start
// values (a fresh start).
void reset_dialog_settings();
void reset_search_dialogs();
void reset_group_dialogs();
void reset_data_dialogs();
void reset_char_settings_dialogs();
void reset_compare_dialogs();
void reset_memory_dialogs();
// The menu rows whose action is not a dialog of its own (choosing the
// active blocks); false for other names.
bool run_dialog_action(const std::string& dialog);
// Dialogs that end with 1 after "Apply" and are opened again by the menu.
bool reopens_after_apply(const std::string& dialog);

// The blocks chosen for one option letter ("t" to "x") of the extended
// weighting: a block in the left list gets the byte 1 << (letter - "t"); no
// block chosen changes nothing.
void choose_weighting_blocks(unsigned char* block_options, char option);

// Registration of each topic's templates and procedures.
void register_selection_dialogs();
void register_search_dialogs();
void register_group_dialogs();
void register_data_dialogs();
void register_char_settings_dialogs();
void register_compare_dialogs();
void register_memory_dialogs();
void register_tree_view_dialogs();
