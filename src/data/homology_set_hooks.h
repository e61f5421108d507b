// What the group selectors ask of the character links about alignment sets,
// filled by the links at start-up. Called per command.
#pragma once

struct HomologySetHooks {
  // How many alignment sets are defined.
  int (*count_align_sets)() = [] { return 0; };
  // The number of a set named (by number or name) after context; with
  // allow_part a ":" and a part marks the part inapplicable.
  int (*read_set_name)(const char* context, bool allow_part) = [](const char*, bool) { return 0; };
};
constinit inline HomologySetHooks homology_set_hooks;
