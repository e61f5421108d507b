// Where the weighting lets the layers above it act: the parts of its
// commands that group characters into complexes, list or read their costs,
// prepare the scoring of given trees, score them or run searches. Filled at
// start-up by the layer named, in its own *_registration.cpp; called once
// per command (set_default_link once per pair of characters a command
// links), never inside a search.
#pragma once

struct WeightingCommandHooks {
  // links: the complexes grouped anew from the rules, the individual costs
  // and the sets of ambiguous homology (nothing while locks are held).
  void (*partition_complexes)() = [] {};
  // links: the link flags recomputed after the rules changed.
  void (*update_link_status)() = [] {};
  // links: every rule removed (ask 0), or those of a list read (ask 1).
  void (*unlink_complexes)(int ask) = [](int) {};
  // links: character dep inapplicable when sup is in state 0.
  void (*set_default_link)(int sup, int dep) = [](int, int) {};
  // links: the concavities of the complexes from their missing entries.
  void (*set_complex_missing_factors)() = [] {};
  // links: the costs of the parts of complexes, written or read (`costs >>`).
  void (*write_part_costs)() = [] {};
  void (*read_part_costs)() = [] {};
  // links: the hierarchy of the complexes (`cstree !`).
  void (*show_complex_hierarchy)() = [] {};
  // engine: the optimisation data of the current data and settings.
  void (*prepare_optimization)() = [] {};
  // engine: the reports of the weighting sets on the given trees (`xkimp &`).
  void (*set_reports)() = [] {};
  // search: the user minima of the Sankoff characters, found by a small
  // search per character (`usminmax !`).
  void (*set_minima_by_search)() = [] {};
};
constinit inline WeightingCommandHooks weighting_command_hooks;
