// What the tree commands show in the shell's windows (filled by win/ at
// start-up; on none, nothing is shown). Called once per command.
#pragma once

struct TreeViews {
  // `ttags &`: the tags of the tree view shown as colours of a character
  // (0 for the tags themselves).
  void (*print_tags_as_colours)(int character) = [](int) {};
  // An option that only the window program carries out: the console says so.
  void (*note_needs_window_program)(const char* command) = [](const char*) {};
};
constinit inline TreeViews tree_views;
