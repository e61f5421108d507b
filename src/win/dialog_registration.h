// Registration and resets of the dialogs of the data editors, file merging,
// comparison, new matrices and renaming, pruning, settings and constraints,
// and the user-defined dialogs of macros.
#pragma once
#include <string>

void register_settings_dialogs();
void reset_settings_dialogs();
void register_pruning_dialogs();
void reset_pruning_dialogs();
void register_matrix_dialogs();
void reset_matrix_dialogs();
void register_data_compare_dialog();
void reset_data_compare_dialog();
void register_data_editors();
void register_user_dialogs();
// The menu rows whose action is a file dialog rather than a template of its
// own (merging files and tags, comparing data files, the data editors);
// false for other names.
bool run_file_dialog_action(const std::string& dialog);
// CreateNewMatrixDB and RenameTaxaDB owned by the main window; their results.
int open_new_matrix();
int open_rename_taxa();
// The menu actions of file merging and comparison.
void merge_data_files(int tps);
void merge_tag_files();
void compare_data_files();
// The menu items "Character edit..." and "Taxon edit...".
void edit_character_data();
void edit_taxon_data();
