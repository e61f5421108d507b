// What the tree routines ask of the searches above them (filled by search/
// at start-up). Called once per command.
#pragma once

struct TreeSearchHooks {
  // The swappers keep their trees the default way again (a collapse by
  // swapping inside a consensus may leave another keep hook set).
  void (*reset_keep_tree_hook)() = [] {};
};
constinit inline TreeSearchHooks tree_search_hooks;
