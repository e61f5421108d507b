/*
 * Fills landmark_minima by giving one landmark at a time a factor of 1, building a tree in a
 * scratch array and swapping it. The factors and the report flag are global, so a scope object
 * puts them back however the function ends. A stop leaves the loop early, but the minima already
 * written stay and are still flagged as set.
 */
#include "search/landmark_minima_search.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "data/dataset.h"
#include "engine/optimisation.h"
#include "engine/search_data.h"
#include "interp/arena.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/run_state.h"
#include "interp/timers.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_optimiser.h"
#include "search/search_progress.h"
#include "search/swapping.h"
#include "search/wagner.h"
#include "search/working_tree.h"

// Minima by searches: for every chosen landmark in turn, a Wagner tree and
// TBR swapping with that landmark alone scoring (every other factor 0), in
// a free tree slot. The score of the swap is the minimum (an upper bound of
// the true one).
void find_landmark_minima(const LandmarkSelection& s) {
  ram_unlock_if_held(&opt_lock);
  ensure_packed_data();
  if (!landmark_chars_used || !landmark_records) return;
  int total = 0;
  for (int c = 0; c < nchar; ++c) {
    const int k = landmark_config_of(c);
    if (k < 0 || s.chars[static_cast<size_t>(c)] <= 0) continue;
    // Counts by the same two tests the search loop applies, so that done reaches total unless the
    // searches are stopped.
    for (int p = 0; p < config_npoints[k]; ++p) total += s.chosen(c, p) ? 1 : 0;
  }
  WorkingTreeScope scope;
  std::vector<int> work(static_cast<size_t>(std::max(packed_nodes, node_slots + 1)) + 2, 0);
  std::vector<double> factors(static_cast<size_t>(search_landmark_count));
  for (int l = 0; l < search_landmark_count; ++l) factors[static_cast<size_t>(l)] = landmark_records[l].factor;
  struct Factors {
    std::vector<double>& kept;
    ~Factors() {
      for (int l = 0; l < search_landmark_count && landmark_records; ++l)
        landmark_records[l].factor = kept[static_cast<size_t>(l)];
      report_active = report_before;
    }
    // Read while restore is being built, so restore has to come before the statement that clears
    // report_active.
    int report_before = report_active;
  } restore{factors};
  report_active = 0;
  int done = 0, stopped_at = -1;
  for (int l = 0; l < search_landmark_count; ++l) {
    LandmarkRecord& r = landmark_records[l];
    if (!s.chosen(r.char_number, r.point) || s.chars[static_cast<size_t>(r.char_number)] <= 0) continue;
    progress_update(done, total, "Calculating");
    // With four landmarks and l = 2 the factors become 0, 0, 1, 0. All are rewritten on each pass,
    // so the previous landmark needs no reset.
    for (int m = 0; m < search_landmark_count; ++m) landmark_records[m].factor = m == l ? 1.0 : 0.0;
    build_wagner_tree(work.data(), -1);
    if (stop_state) {
      stopped_at = l;
      break;
    }
    const double found = swap_tbr(work.data(), 0, 0);
    // The score of a stopped swap is dropped, and this landmark keeps the minimum it had.
    if (stop_state) {
      stopped_at = l;
      break;
    }
    const double w = landmark_weights[config_first_landmark[r.config] + r.point];
    // The weight is divided out of the score: 6.0 found under a weight of 2 is stored as 3.0. A
    // weight of zero or less can't be divided out, so the score is stored as it is.
    landmark_minima[config_first_landmark[r.config] + r.point] = w > 0 ? found / w : found;
    ++done;
  }
  progress_end();
  out_printf("Calculated minima for %i ", done);
  if (done < total) out_printf("of %i ", total);
  out_printf("landmarks");
  landmark_minima_set = 1;
  if (stopped_at >= 0)
    out_printf("\n(search interrupted on character %i, landmark %i)", landmark_records[stopped_at].char_number,
               landmark_records[stopped_at].point);
  out_newline();
}

