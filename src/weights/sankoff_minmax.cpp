/*
 * Works out the fewest steps a character can need under its cost matrix, and prepares matrices and
 * cells for that. For general costs, sankoff_min_steps grows one StateTree per root state and
 * keeps the cheapest; with asymmetric costs and unrestricted roots it hands that result to
 * outgroup_rooted_minimum, which may replace it. For costs that form a tree of unit steps,
 * unit_tree_min_steps counts differences over the codes from unit_step_codes instead. StateTree
 * reads observed_states through a reference to the record, so the two callers that alter that
 * field do so before growing trees and put the old value back afterwards.
 */
#include "weights/sankoff_minmax.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>

#include "data/dataset.h"
#include "data/minmax_cache.h"
#include "data/outgroup.h"
#include "data/weighting_state.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/output.h"

namespace {

int record_number(const CharRecord& record) {
  // A record that does not lie inside the char_records array, such as a copy, has no number;
  // callers must then do without the matrix cells, which are found by number.
  if (char_records && &record >= char_records && &record < char_records + nchar)
    return static_cast<int>(&record - char_records);
  return -1;
}

// The states whose costs are in use: those of the character's cells, and
// whatever the last census counted.
int states_in_use(int c) {
  // A cell may hold a state above the last census count. With nstates_all 3 and a cell holding
  // state 4, the highest bit gives 5 states in use. Missing cells are skipped.
  int n = static_cast<int>(char_records[c].nstates_all);
  uint32_t all = 0;
  for (int t = 0; t < ntax; ++t) {
    uint32_t cell = get_cell(t, c);
    if (!cell_is_missing(cell)) all |= cell & missing_test_mask;
  }
  if (all) n = std::max(n, highest_bit(all) + 1);
  return std::min(n, max_states);
}

// One cheap tree of state changes, grown from a root and improved in
// place. States are 0 to count - 1 (at most 32).
class StateTree {
 public:
  // The links and tree_set_ are not ready until grow_and_improve has run. It resets them itself,
  // so one object can serve many roots in turn.
  StateTree(const CharRecord& record, int count, uint32_t attachable, uint32_t mono_union, uint32_t poly_union,
            int left_out_taxon = -1)
      : r_(record), cost_(record.cost_matrix), count_(count), attachable_(attachable), mono_(mono_union),
        poly_(poly_union), c_(record_number(record)), left_out_(left_out_taxon) {}

  // Greedy growth: each step joins the one outside state whose cheapest way in costs least, then
  // improve reworks the result. The outcome is the cost of a tree actually built, not a proven
  // minimum.
  int64_t grow_and_improve(int root) {
    for (int s = 0; s < 34; ++s) {
      parent_[s] = -1;
      in_tree_[s] = 0;
    }
    in_tree_[root] = 1;
    tree_set_ = state_bit(root);
    int64_t total = 0;
    for (int step = 0; step < count_ - 1; ++step) {
      int best_l = -1, best_m = -1, best_kind = 0;
      // Ways are compared strictly against sankoff_infinity, so a state that can only join at
      // 32700 or more is never picked. When no state has a cheaper way, growth ends with the tree
      // as it stands.
      int64_t best_way = sankoff_infinity;
      for (int l = 0; l < count_; ++l) {
        if (in_tree_[l]) continue;
        int64_t way = sankoff_infinity;
        int way_m = -1, way_kind = 0;
        const bool attach = (attachable_ & state_bit(l)) != 0;
        for (int m = 0; m < count_; ++m) {
          if (!in_tree_[m]) continue;
          int pm = parent_[m];
          if (pm >= 0) {
            // Placing l on the link from pm to m adds two changes and removes one. With costs pm
            // to l 1, l to m 2 and pm to m 3, the extra cost is 1 + 2 - 3 = 0. This way is open to
            // every state, attachable or not.
            int64_t between = cost(pm, l) + cost(l, m) - cost(pm, m);
            if (between < way) {
              way = between;
              way_m = m;
              way_kind = kind_insert;
            }
          }
          // Only attachable states may become a leaf, either as a sister of m or as its child. The
          // others must earn their place between two states already joined.
          if (attach) {
            if (pm >= 0 && cost(pm, l) < way) {
              way = cost(pm, l);
              way_m = m;
              way_kind = kind_beside;
            }
            // The comparisons are strict, so on equal cost for the same m an insertion wins over a
            // place beside it, and that over a place below it.
            if (cost(m, l) < way) {
              way = cost(m, l);
              way_m = m;
              way_kind = kind_below;
            }
          }
        }
        if (way_m >= 0 && way < best_way) {
          best_way = way;
          best_l = l;
          best_m = way_m;
          best_kind = way_kind;
        }
      }
      if (best_l < 0) break;
      switch (best_kind) {
        case kind_below: parent_[best_l] = best_m; break;
        case kind_beside: parent_[best_l] = parent_[best_m]; break;
        default:
          // The parent of best_m has to be read before the next line overwrites it, or best_l
          // would end up as its own ancestor.
          parent_[best_l] = parent_[best_m];
          parent_[best_m] = best_l;
          break;
      }
      in_tree_[best_l] = 1;
      tree_set_ |= state_bit(best_l);
      total += best_way;
    }
    return improve(total);
  }

 private:
  static constexpr int kind_insert = 1, kind_beside = 2, kind_below = 3;

  int64_t cost(int from, int to) const { return cost_[from][to]; }

  bool descends_from(int j, int i) const {
    // The walk starts at j itself, so a state counts as its own descendant. The guard bounds the
    // climb by the number of states.
    for (int guard = 0; j >= 0 && guard <= count_; ++guard, j = parent_[j])
      if (j == i) return true;
    return false;
  }

  // Alternates pruning with local moves until a whole round brings no gain. Each accepted move
  // lowers the total, which is kept up to date by differences, so every change of a link must be
  // matched by a change of total.
  int64_t improve(int64_t total) {
    for (;;) {
      bool changed = false;
      int64_t pruned = prune(total);
      if (pruned < total) {
        total = pruned;
        changed = true;
      }
      for (int i = 0; i < count_; ++i) {
        // The root has no parent and is never moved, so the tree keeps the root it was grown from.
        if (!in_tree_[i] || parent_[i] < 0) continue;
        int pi = parent_[i];
        // Hanging from the grandparent.
        int g = parent_[pi];
        if (g >= 0 && cost(g, i) < cost(pi, i)) {
          total -= cost(pi, i) - cost(g, i);
          parent_[i] = g;
          // pi has to follow each move, because the tests below compare against the current parent
          // link of i.
          pi = g;
          changed = true;
        }
        // A child taking the state's place.
        for (int j = 0; j < count_; ++j) {
          if (!in_tree_[j] || parent_[j] != i) continue;
          int64_t now = cost(pi, i) + cost(i, j);
          // Only the link above i and the one between i and j change; the other children of both
          // stay where they are. With costs pi to i 4, i to j 1, pi to j 2 and j to i 1, the swap
          // turns 5 into 3.
          int64_t swapped = cost(pi, j) + cost(j, i);
          if (swapped < now) {
            parent_[j] = pi;
            parent_[i] = j;
            total -= now - swapped;
            pi = j;
            changed = true;
          }
        }
        // Re-hanging from the highest-numbered cheaper state.
        int target = -1;
        for (int j = 0; j < count_; ++j) {
          // Hanging i from one of its own descendants would cut that subtree off from the root and
          // close a loop, hence the descends_from test.
          if (!in_tree_[j] || j == i || j == pi || descends_from(j, i)) continue;
          if (cost(j, i) < cost(pi, i)) target = j;
        }
        if (target >= 0) {
          total -= cost(pi, i) - cost(target, i);
          parent_[i] = target;
          changed = true;
        }
      }
      if (!changed) return total;
    }
  }

  // A polymorphic-only state may leave the tree when every terminal that
  // holds it holds another state of the tree.
  bool removable(int i) const {
    const uint32_t bit = state_bit(i);
    // A state that no terminal shows is in the tree only as a stepping stone, so it may go
    // whenever that does not raise the cost.
    if (!(r_.observed_states & bit)) return true;
    // A state found alone in some terminal has to stay, since that terminal offers no other state
    // to stand for it.
    if (!(poly_ & bit) || (mono_ & bit)) return false;
    const uint32_t others = tree_set_ & ~bit;
    // The census's co-occurrences count every terminal, the one left out too.
    if (left_out_ < 0 && poly_cooccur_sets && (poly_cooccur_sets[i] & others)) return true;
    // Without a character number the cells cannot be read, so the state is kept.
    if (c_ < 0) return false;
    for (int t = ntax - 1; t >= 0; --t) {
      if (!minmax_considered(t) || t == left_out_) continue;
      uint32_t cell = get_cell(t, c_);
      if ((cell & bit) && !(cell & others)) return false;
    }
    return true;
  }

  // Drops one state per round, the one whose loss leaves the cheapest tree, and recomputes that
  // cost from the links rather than by differences. Each round takes a state out, so the loop
  // ends.
  int64_t prune(int64_t total) {
    for (;;) {
      int best_i = -1;
      int64_t best_cost = 0;
      for (int i = 0; i < count_; ++i) {
        if (!in_tree_[i] || parent_[i] < 0 || !removable(i)) continue;
        int64_t without = 0;
        for (int j = 0; j < count_; ++j) {
          if (j == i || !in_tree_[j] || parent_[j] < 0) continue;
          // Children of the dropped state are costed as if they hung from its parent, which is
          // where they are moved if it goes.
          int from = parent_[j] == i ? parent_[i] : parent_[j];
          without += cost(from, j);
        }
        if (best_i < 0 || without < best_cost) {
          best_i = i;
          best_cost = without;
        }
      }
      // A removal that costs the same is taken too. With links 0 to 1 and 1 to 2 of cost 1 each
      // and a direct cost 0 to 2 of 2, a removable state 1 is dropped and the total stays 2.
      if (best_i < 0 || best_cost > total) return total;
      for (int j = 0; j < count_; ++j)
        if (in_tree_[j] && parent_[j] == best_i) parent_[j] = parent_[best_i];
      in_tree_[best_i] = 0;
      parent_[best_i] = -1;
      tree_set_ &= ~state_bit(best_i);
      total = best_cost;
    }
  }

  const CharRecord& r_;
  int32_t** cost_;
  int count_;
  uint32_t attachable_, mono_, poly_;
  int c_;
  int left_out_;  // a terminal the tree of states need not hold, or -1
  int parent_[34];
  unsigned char in_tree_[34];
  uint32_t tree_set_ = 0;
};

// Trees are rooted at the outgroup: it hangs from the root, and the other
// terminals form the root's other subtree. With asymmetric costs a tree of
// states rooted anywhere can cost less than any such tree (the change
// towards the outgroup's state may be cheap only deep in the tree), so the
// minimum is grown for the others alone from each root state r, plus the
// change from r to the outgroup's state: the cost of a real tree rooted at
// the outgroup. free_best, the estimate without that rule, stands when the
// outgroup or the others show no state.
int64_t outgroup_rooted_minimum(CharRecord& record, int count, uint32_t attachable, int64_t free_best) {
  const int c = record_number(record);
  if (c < 0 || outgroup < 0 || outgroup >= ntax || !minmax_considered(outgroup)) return free_best;
  // A full count of 32 is handled apart, because a 32-bit value cannot be shifted by its own
  // width. A count of 5 gives the mask 31, states 0 to 4.
  const uint32_t states_in_use = count >= 32 ? 0xFFFFFFFFu : state_bit(count) - 1;
  const uint32_t outgroup_cell = get_cell(outgroup, c);
  if (cell_is_missing(outgroup_cell) || !(outgroup_cell & states_in_use)) return free_best;
  uint32_t mono = 0, poly = 0;
  for (int t = 0; t < ntax; ++t) {
    if (t == outgroup || !minmax_considered(t)) continue;
    const uint32_t cell = get_cell(t, c);
    if (cell_is_missing(cell)) continue;
    (std::popcount(cell) == 1 ? mono : poly) |= cell;
  }
  if (!((mono | poly) & states_in_use)) return free_best;
  // The states a user maximum added count for the others as they did for all.
  const uint32_t kept_observed = record.observed_states;
  const uint32_t added = kept_observed & ~(mono | poly | outgroup_cell) & states_in_use;
  // A state shown only by the outgroup is no longer observed here, so removable lets it leave the
  // tree of the others.
  record.observed_states = ((mono | poly) & states_in_use) | added;
  // Passing the outgroup as the terminal left out makes removable skip it, and also skip the
  // co-occurrence shortcut that would count it.
  StateTree rest(record, count, attachable, mono, poly, outgroup);
  int64_t best = std::numeric_limits<int64_t>::max();
  int32_t** cost = record.cost_matrix;
  for (int root = 0; root < count; ++root) {
    int64_t to_outgroup = sankoff_infinity;
    // Each round clears the lowest set bit, so a polymorphic outgroup is charged its cheapest
    // state. For states 1 and 3 the loop runs twice.
    for (uint32_t q = outgroup_cell & states_in_use; q; q &= q - 1)
      to_outgroup = std::min<int64_t>(to_outgroup, cost[root][lowest_bit(q)]);
    // The change to the outgroup alone already costs as much as the best sum so far, so growing
    // this tree could not improve it.
    if (to_outgroup >= best) continue;
    best = std::min(best, to_outgroup + rest.grow_and_improve(root));
  }
  // Callers go on using the record, so the observed states must be those of all terminals again.
  record.observed_states = kept_observed;
  return best;
}

}  // namespace

void fix_triangle_inequality() {
  bool warned = false;
  bool example_kept = false;
  int example[4] = {0, 0, 0, 0};
  for (int c = 0; c < nchar; ++c) {
    CharRecord& r = char_records[c];
    if (!r.minmax_dirty || !r.sankoff || !r.active || !r.cost_matrix || r.is_continuous) continue;
    const int n = states_in_use(c);
    int32_t** m = r.cost_matrix;
    // A lowered cost can open a shorter detour for a triple already visited, so after a change the
    // scan starts over, and the matrix is done only when a full pass changes nothing.
    for (;;) {
      bool changed = false;
      for (int i = 0; i <= n - 3 && !changed; ++i) {
        for (int j = i + 1; j <= n - 2 && !changed; ++j) {
          for (int k = j + 1; k <= n - 1; ++k) {
            auto relax = [&](int a, int b, int via) {
              // The sum is formed in 64 bits so that two large costs cannot overflow. With costs 0
              // to 2 of 5, 0 to 1 of 1 and 1 to 2 of 1, the direct cost drops to 2.
              int64_t detour = static_cast<int64_t>(m[a][via]) + m[via][b];
              if (detour < m[a][b]) {
                m[a][b] = static_cast<int32_t>(detour);
                changed = true;
              }
            };
            // All six ordered pairs of the triple are tested, because a cost may differ from that
            // of the reverse change.
            relax(i, j, k);
            relax(i, k, j);
            relax(j, k, i);
            relax(j, i, k);
            relax(k, j, i);
            relax(k, i, j);
            if (changed && !example_kept) {
              example_kept = true;
              example[0] = c;
              example[1] = i;
              example[2] = j;
              example[3] = k;
            }
          }
        }
      }
      if (!changed) break;
      if (!warned) {
        warned = true;
        out_printf("WARNING - triangle inequality violated in some characters\n");
        out_printf("e.g. character %i, states %i, %i and %i. Fixed.\n", example[0], example[1], example[2],
                   example[3]);
      }
    }
  }
}

uint32_t add_intermediate_states(int taxon, int c) {
  CharRecord& r = char_records[c];
  uint32_t cell = get_cell(taxon, c);
  if ((!fill_sankoff && !r.costs_form_tree) || cell == missing_mask || !r.cost_matrix) return cell;
  const int n = std::min<int>(static_cast<int>(r.nstates_all), max_states);
  int32_t** cost = r.cost_matrix;
  const uint32_t original = cell;
  bool again = true;
  // An added state forms new pairs with those already in the cell, so the search starts again
  // after each addition. It ends because a cell can only gain states.
  while (again) {
    again = false;
    for (int i = std::min(n, max_states - 1); i >= 1 && !again; --i) {
      if (!(cell & state_bit(i))) continue;
      for (int j = i - 1; j >= 0 && !again; --j) {
        if (!(cell & state_bit(j))) continue;
        const uint32_t before = cell;
        int64_t best = std::min(cost[i][j], cost[j][i]);
        for (int k = n - 1; k >= 0; --k) {
          if (before & state_bit(k)) continue;
          int64_t through = static_cast<int64_t>(cost[i][k]) + cost[k][j];
          // Equal cost is enough. With costs 0 to 1 and 1 to 2 of 1 and 0 to 2 of 2, a cell
          // holding 0 and 2 has best 2; the way through 1 also costs 2, so state 1 is added.
          if (through <= best) {
            cell |= state_bit(k);
            best = through;
          }
          through = static_cast<int64_t>(cost[j][k]) + cost[k][i];
          if (through <= best) {
            cell |= state_bit(k);
            best = through;
          }
        }
        if (cell != before) again = true;
      }
    }
  }
  // An unchanged cell is neither written back nor reported.
  if (cell == original) return cell;
  std::string added;
  for (int s = 0; s < 32; ++s) {
    if (!((cell & ~original) & state_bit(s))) continue;
    if (!added.empty()) added += ", ";
    added += std::to_string(s);
  }
  out_printf("Char. %i, taxon %i: added state(s) %s", c, taxon, added.c_str());
  out_newline();
  set_cell(taxon, c, cell);
  return cell;
}

bool unit_step_codes(const CharRecord& record, uint32_t code[32]) {
  // The codes are cleared before the early return, so a caller that gets false there still finds
  // 32 zero entries.
  for (int s = 0; s < 32; ++s) code[s] = 0;
  if (!record.observed_states || !record.cost_matrix) return false;
  const int lo = lowest_bit(record.observed_states);
  const int hi = std::min(highest_bit(record.observed_states), max_states - 1);
  bool reached[32] = {};
  int queue[32];
  int head = 0, tail = 0, next_bit = 0;
  queue[tail++] = lo;
  reached[lo] = true;
  // Breadth-first walk over costs of exactly 1, starting at the lowest observed state with code 0.
  // Each newly reached state takes its parent's code plus one fresh bit. With unit steps 0-1, 0-2
  // and 1-3, the codes of 1, 2 and 3 are 1, 2 and 5.
  while (head < tail) {
    int s = queue[head++];
    for (int j = lo + 1; j <= hi; ++j) {
      if (reached[j] || record.cost_matrix[s][j] != 1) continue;
      reached[j] = true;
      queue[tail++] = j;
      code[j] = code[s] | (next_bit < 32 ? state_bit(next_bit) : 0);
      ++next_bit;
    }
  }
  return tail == hi - lo + 1;
}

int unit_tree_min_steps(int c) {
  CharRecord& r = char_records[c];
  uint32_t code[32];
  unit_step_codes(r, code);
  int steps = 0;
  if (r.observed_states) {
    const int lo = lowest_bit(r.observed_states);
    const int hi = highest_bit(r.observed_states);
    for (int v = 0; v <= hi - lo && v < 32; ++v) {
      // in_s gathers the states on the far side of unit step v, seen from the lowest state.
      uint32_t in_s = 0;
      for (int s = lo; s <= hi; ++s)
        if (code[s] & state_bit(v)) in_s |= state_bit(s);
      bool shows_one = false, shows_zero = false;
      for (int t = ntax - 1; t >= 0; --t) {
        uint32_t cell = get_cell(t, c);
        bool meets_s = (cell & in_s) != 0, meets_rest = (cell & ~in_s) != 0;
        // A terminal with states on both sides can avoid this step, so it says nothing about it.
        // On the path 0-1-2 with terminals 0 and {1,2}, the step 0-1 separates them and counts,
        // while for the step 1-2 the second terminal is skipped, giving 1 step.
        if (meets_s && meets_rest) continue;
        if (meets_s)
          shows_one = true;
        else
          shows_zero = true;
      }
      if (shows_one && shows_zero) ++steps;
    }
  }
  r.min_steps = steps;
  return steps;
}

int sankoff_min_steps(uint32_t mono_union, uint32_t poly_union, CharRecord& record) {
  // max_steps must be set before this call, since a user minimum is accepted only below it and is
  // otherwise replaced by it.
  if (record.user_min_steps > 0) {
    if (record.user_min_steps < record.max_steps) return record.user_min_steps;
    warn_printf("Maximum possible steps for char. %i is %i; a user minimum of %i (or more) makes it \"uninformative\"",
                record_number(record), record.max_steps, record.user_min_steps);
    return record.max_steps;
  }
  if (!record.observed_states || !record.cost_matrix) return 0;
  const uint32_t observed_before = record.observed_states;
  int count = std::min(highest_bit(observed_before) + 1, max_states);
  uint32_t attachable = count >= 32 ? 0xFFFFFFFFu : state_bit(count) - 1;
  if (user_max_applied) {
    int m = static_cast<int>(record.user_max_state);
    if (m >= max_states) m = max_states - 1;
    if (m + 1 > count) {
      // States above the highest observed one, up to the user maximum, join the search but may
      // only be inserted between others. With states 0 to 2 observed and a user maximum of 5,
      // count becomes 6 while attachable stays at states 0 to 2.
      for (int s = count; s <= m; ++s) record.observed_states |= state_bit(s);
      count = m + 1;
      attachable = observed_before;
    }
  }
  // The destructor puts the observed states back on every return below, after the widening above.
  struct Restore {
    CharRecord& r;
    uint32_t kept;
    ~Restore() { r.observed_states = kept; }
  } restore{record, observed_before};

  int32_t** cost = record.cost_matrix;
  int64_t floor = sankoff_infinity;
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < count; ++j)
      if (i != j && (attachable & state_bit(i)) && (attachable & state_bit(j)))
        floor = std::min<int64_t>(floor, cost[i][j]);

  // Roots of asymmetric characters whose ancestral states are the
  // outgroup's come from the outgroup's cell (all roots when it shows none
  // of the states in use).
  const uint32_t all_roots = count >= 32 ? 0xFFFFFFFFu : state_bit(count) - 1;
  uint32_t roots = all_roots;
  const int c = record_number(record);
  if (record.costs_asymmetric && record.outgroup_ancestral && c >= 0 && outgroup >= 0 && outgroup < ntax) {
    uint32_t allowed = get_cell(outgroup, c) & all_roots;
    if (allowed) roots = allowed;
  }

  StateTree tree(record, count, attachable, mono_union, poly_union);
  int64_t best = std::numeric_limits<int64_t>::max();
  for (int root = 0; root < count; ++root) {
    if (!(roots & state_bit(root))) continue;
    best = std::min(best, tree.grow_and_improve(root));
    // No tree of two or more states costs less than the cheapest change
    // between attachable states, so no other root can do better. (A tree
    // that reaches below it through states that can only be inserted is
    // kept as found.)
    if (best <= floor) break;
    // With symmetric costs a tree costs the same from any of its states as root, so an observed
    // state with no co-occurrences ends the search once its own tree has been grown.
    if (!record.costs_asymmetric && (record.observed_states & state_bit(root)) && poly_cooccur_sets &&
        root < max_states && poly_cooccur_sets[root] == 0)
      break;
  }
  if (best == std::numeric_limits<int64_t>::max()) return 0;
  if (roots == all_roots && record.costs_asymmetric) best = outgroup_rooted_minimum(record, count, attachable, best);
  // The search sums in 64 bits, and a total beyond the int range is returned as the largest int.
  return best > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int>(best);
}

void apply_user_max_state(CharRecord& record) {
  // Characters whose costs form a tree keep their state counts, and so does a character whose user
  // maximum is 0.
  if (!user_max_applied || record.costs_form_tree) return;
  int m = static_cast<int>(record.user_max_state);
  if (m > 0) {
    record.nstates_all = static_cast<uint32_t>(m);
    record.nstates = static_cast<uint32_t>(m);
  }
}
