// Where the weighting lets the layers above it act: the parts of its
// commands that score given trees or run searches. Filled at start-up by the layer named, in its
// own *_registration.cpp; called once per command.
#pragma once

struct WeightingCommandHooks {
  // engine: the reports of the weighting sets on the given trees (`xkimp &`).
  void (*set_reports)() = [] {};
  // search: the user minima of the Sankoff characters, found by a small
  // search per character (`usminmax !`).
  void (*set_minima_by_search)() = [] {};
};
constinit inline WeightingCommandHooks weighting_command_hooks;
