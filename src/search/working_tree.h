// A parent vector of a search command's own for the engine's edits and
// passes, large enough for the packed and the full numbering: work_tree
// points at it while the scope lives and goes back to what it was, however
// the command ends.
#pragma once
#include <algorithm>
#include <vector>

#include "data/dataset.h"
#include "engine/search_engine.h"
#include "engine/child_arrays.h"

// Keeps the engine's working-tree pointer around calls that move it (every
// score points work_tree at the tree it scores).
struct WorkTreeBack {
  int* kept = work_tree;
  WorkTreeBack() = default;
  ~WorkTreeBack() { work_tree = kept; }
  WorkTreeBack(const WorkTreeBack&) = delete;
  WorkTreeBack& operator=(const WorkTreeBack&) = delete;
};

class WorkingTreeScope {
 public:
  WorkingTreeScope() : storage_(static_cast<size_t>(std::max(packed_nodes, node_slots + 1)) + 2, 0) {
    work_tree = storage_.data();
  }
  // The vector itself, for commands that point work_tree at it again after
  // calls that move it.
  int* data() { return storage_.data(); }
  WorkingTreeScope(const WorkingTreeScope&) = delete;
  WorkingTreeScope& operator=(const WorkingTreeScope&) = delete;

 private:
  const WorkTreeBack back_;  // declared first: it takes work_tree before the constructor moves it
  std::vector<int> storage_;
};
