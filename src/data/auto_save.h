// Timed auto-save of the trees during long runs.
#pragma once

// Non-zero while the timed auto-save of trees is on.
inline int auto_save_on = 0;
// Saves the trees when the auto-save interval has passed.
void auto_save_trees();
