// Whether the data set changed since it was read or saved, and the limits
// that a batch of menu actions sets on the data it reads. The shell sets
// them; the readers of the data set check them.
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
