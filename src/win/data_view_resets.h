// What the data set needs of the window shell and the dialogs: the resets of
// the tree view and the data editor when data are replaced, the unsaved-data
// warning, and the dimensions of batch menus.
#pragma once
#include "data/data_status.h"


// No marked node, margins 20/20, first tree, tree-viewing mode off.
void reset_view_state();
// The data editor shows character 0 of taxon 0 again.
void reset_data_editor();
// "You have an unsaved data set!" before the data are replaced or erased.
void warn_unsaved_data(const char* action);
// Records ntax, nchar and maxtrees as the batch dimensions when no batch
// exists.
void batch_take_dimensions();
