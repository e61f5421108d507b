// Fusing every so many iterations of the ratchet and of tree drifting.
#include "search/auto_fusing.h"

#include <algorithm>
#include <cmath>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "search/duplicate_trees.h"
#include "search/keep_trees.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/tree_fusing.h"

namespace {

constexpr double score_tolerance = 1e-9;

bool same_score(double a, double b) { return std::fabs(a - b) <= score_tolerance; }

}  // namespace

AutoFusing::AutoFusing(int first_slot, int frequency, int rounds, int dumpfuse)
    : first_slot_(first_slot),
      frequency_(first_slot >= 0 ? frequency : 0),
      rounds_(rounds),
      dumpfuse_(dumpfuse),
      base_(first_slot >= 0 ? std::max(ntrees, first_slot) : 0) {}

bool AutoFusing::may_store() const { return ntrees < maxtrees - (active() ? rounds_ : 0); }

bool AutoFusing::after_iteration(int* tree, double& cur, bool advance, bool last, int algorithm) {
  if (!active()) return false;
  if (advance) ++counter_;
  if (counter_ != frequency_ && !last) return false;
  // The fused trees go to the free slots right after the stored ones.
  const int room = std::min(rounds_, maxtrees - ntrees);
  if (ntrees - base_ < 3 || room < 1) {
    base_ = ntrees;
    return false;
  }
  counter_ = 0;
  const int stored_end = ntrees;
  list_.clear();
  for (int i = first_slot_; i < stored_end + room; ++i) list_.push_back(tree_buffer[i]);
  int count = stored_end - first_slot_;
  const int given = count;
  double f;
  {
    // The run's own random stream goes on through fusing, so that the same
    // seed gives the same run.
    const int kept_seed_flag = fuse_keep_seed;
    const int kept_base = fuse_slot_base;
    fuse_keep_seed = 1;
    fuse_slot_base = -1;
    struct Back {
      int seed_flag, base;
      ~Back() {
        fuse_keep_seed = seed_flag;
        fuse_slot_base = base;
      }
    } back{kept_seed_flag, kept_base};
    f = fuse_trees(&count, list_.data(), 0.0, room);
  }
  if (algorithm >= 0) search_algorithm = algorithm;
  // Fusing renumbered the stored trees and dropped their collapse marks, and
  // fused trees were added after them: every tree is scored again, and the
  // ones that stay are stored again (which gives them their marks, scores
  // and hashes back).
  const int end = first_slot_ + count;
  scores_.clear();
  for (int i = first_slot_; i < end; ++i) scores_.push_back(score_tree_alone(tree_buffer[i]));
  auto score_of = [&](int slot) { return scores_[static_cast<size_t>(slot - first_slot_)]; };
  bool better = false;
  if (f < cur - score_tolerance)
    for (int i = first_slot_ + given; i < end && !better; ++i) better = same_score(score_of(i), f);
  if (better) {
    cur = f;
    if (!seclevel && !xmult_running && (best_score < 0 || cur < best_score)) best_score = cur;
    report_search_progress(cur, 0);
  }
  // The trees to keep, copied out before the buffer is rearranged: with a
  // better score the fused trees of that score, else (with dumpfuse) every
  // tree of the best score; without dumpfuse the stored trees as they were.
  const bool rearrange = better || dumpfuse_;
  const int from = better ? first_slot_ + given : first_slot_;
  const int to = rearrange ? end : stored_end;
  kept_.clear();
  for (int i = from; i < to; ++i)
    if (!rearrange || same_score(score_of(i), cur))
      kept_.insert(kept_.end(), tree_buffer[i], tree_buffer[i] + packed_nodes);
  drop_stored_trees_from(first_slot_);
  rebuild_tree_hash();
  if (rearrange) {
    // The stored trees within subopt of cur come back first (none with
    // subopt 0); a slot is only ever copied into one at or before it.
    for (int i = first_slot_; i < stored_end; ++i) {
      const double s = score_of(i);
      if (s <= cur + subopt + score_tolerance && !same_score(s, cur) && ntrees < maxtrees)
        store_tree_slot(tree_buffer[i], ntrees);
    }
    update_keep_bound(cur, first_slot_);
  }
  const size_t nodes = static_cast<size_t>(packed_nodes);
  for (size_t k = 0; k < kept_.size(); k += nodes)
    if (ntrees < maxtrees) store_tree_slot(kept_.data() + k, ntrees);
  // After a better score the run goes on from a fused tree of that score.
  if (better) std::copy(kept_.begin(), kept_.begin() + static_cast<long>(nodes), tree);
  score_tree(tree, 1);
  base_ = ntrees;
  return better;
}
