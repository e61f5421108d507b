// What the data set needs of the window shell and the dialogs: the resets of
// the tree view and the data editor when data are replaced, the unsaved-data
// warning, and the dimensions of batch menus.
#pragma once

// Set when the data set changed since it was read or saved.
inline int data_changed = 0;
// Limits of a batch of menu actions (while no batch exists they follow the
// data: batch_take_dimensions).
inline int batch_max_taxa = 100;
inline int batch_max_chars = 300;
inline int batch_max_trees = 1000;
// Scope slots of a batch ("Max. number of actions requiring scopes").
inline int batch_max_scoped = 20;
// Set while the selection dialogs of a batch show the data set's names.
inline int batch_use_names = 0;
// Set while a batch of menu actions is defined.
inline int batch_defined = 0;

// No marked node, margins 20/20, first tree, tree-viewing mode off.
void reset_view_state();
// The data editor shows character 0 of taxon 0 again.
void reset_data_editor();
// "You have an unsaved data set!" before the data are replaced or erased.
void warn_unsaved_data(const char* action);
// Records ntax, nchar and maxtrees as the batch dimensions when no batch
// exists.
void batch_take_dimensions();
