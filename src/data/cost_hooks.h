// What the readers and the merging of files ask of the weighting's costs,
// filled by the weighting at start-up. Called per command or per character.
#pragma once

struct CharRecord;

struct CostHooks {
  // 1 when the character's costs are path lengths on a tree of unit steps
  // (records costs_asymmetric and smallest_cost on the way), else 0.
  int (*test_tree_costs)(CharRecord& record) = [](CharRecord&) { return 0; };
  // The cost line of character c, printing `number` as its number.
  void (*write_char_costs)(int c, int number) = [](int, int) {};
  // The handlers of `costs` and `ancstates`.
  void (*cmd_costs)() = [] {};
  void (*cmd_ancstates)() = [] {};
};
constinit inline CostHooks cost_hooks;
