// Progress meter and the shared preconditions of commands.
#pragma once

inline int progress_shown = 0;
void progress_update(int done, int total, const char* text);
void progress_end();
void progress_end_forced();
void progress_reset();
int need_trees();
int need_data(const char* action);
void warn_slow_algorithm();
