// Fusing inside the ratchet and tree drifting: every so many iterations the
// trees the run stored are fused, and what fusing finds better (or, with
// dumpfuse, the best of the trees) stays in the buffer.
#pragma once

#include <vector>

class AutoFusing {
 public:
  // first_slot: the run's first buffer slot (< 0: the run keeps no trees,
  // and nothing is fused); frequency 0: no fusing.
  AutoFusing(int first_slot, int frequency, int rounds, int dumpfuse);
  bool active() const { return frequency_ > 0; }
  // Whether the run may store one more tree: fusing needs its rounds of
  // free slots after the stored trees.
  bool may_store() const;
  // Called once per iteration after the tree was kept. advance: the
  // iteration counts towards the frequency; last: the run's last iteration.
  // When fusing finds a score below cur, cur gets it, tree a fused tree of
  // that score, and the result is true. algorithm: the search_algorithm
  // the run shows after fusing (negative: left as fusing set it).
  bool after_iteration(int* tree, double& cur, bool advance, bool last, int algorithm);

 private:
  int first_slot_, frequency_, rounds_, dumpfuse_;
  int counter_ = 0;
  int base_;  // ntrees after the last fusing (or the last skipped one)
  std::vector<int*> list_;
  std::vector<double> scores_;
  std::vector<int> kept_;  // the trees stored again, one after another
};
