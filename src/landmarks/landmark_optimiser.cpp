/*
 * Finds positions for a landmark at the internal nodes of a tree so that the distances along the
 * branches add up to little, and builds the records this needs. A prepare function lays out the
 * work arrays first and then fills the records. optimize_landmark computes grid costs from the
 * tips to the root, chooses positions from the root outwards, refines them on nested grids or by
 * moving single nodes, and returns the scaled length. The passes share the thread's work arrays
 * and cell sizes, and rely on node_list, first_child and next_sister already describing the tree.
 */
#include "landmarks/landmark_optimiser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "landmarks/fermat.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_scores.h"

namespace {

// Cost of a candidate that may not be chosen. It is finite on purpose: subtract_least may have to
// take it from itself, which with infinities would give NaN instead of 0.
constexpr double no_cost = 2100000000.0;
// Frames start at plus and minus 100000000 in fill_record, beyond this bound, so a frame still
// outside it has met no observed point.
constexpr double far_away = 10000000.0;

// The optimiser's work arrays, laid out by prepare_landmarks.
struct OptimiserWork {
  // The struct holds bare pointers into arena memory, so copying it copies no array: two copies
  // work on the same rows. The capacity is that of a full 3-D grid plus, if used, the terminals.
  int capacity = 0;                      // candidates per row
  double** costs = nullptr;              // per internal node (v - ntax)
  int* chosen = nullptr;                 // per internal node
  int* ties = nullptr;                   // capacity
  int* flags = nullptr;                  // per node slot (iterative pass)
  double* temp = nullptr;                // capacity
  LandmarkPoint* saved = nullptr;        // per internal node (best shaken grid)
  LandmarkPoint** nested_positions = nullptr;
  double** nested_costs = nullptr;
  unsigned char (*boxes)[6] = nullptr;   // per node slot, skipping pass
  unsigned char* box_used = nullptr;
  double* shared_distances = nullptr;    // under low memory
};
// Every thread that optimises has its own work arrays, cell sizes and frame:
// the main thread's come from prepare_landmarks, a worker's from
// prepare_worker_work (adopted at the start of every job).
thread_local OptimiserWork work;
std::vector<OptimiserWork> worker_work;

// The lookahead passes keep, per internal node, its candidates sorted by
// rising cost (one entry past the last holds an infinite cost, which ends
// every scan). They exist only for the main thread of a search: workers
// and the scoring of single trees use the plain passes.
struct LookaheadEntry {
  double cost;
  int index;
  int unused;
};
struct LookaheadLists {
  int capacity = 0;                   // candidates per node
  LookaheadEntry** rows = nullptr;    // per internal node (v - ntax)
};
LookaheadLists search_lookahead;
// Stays false on worker threads, since only enter_search_work can turn it on; the sorted lists are
// a single set and could not be shared by threads.
thread_local bool lookahead_in_use = false;

// The cell sizes of the grid in use.
thread_local double cell_x = 0, cell_y = 0, cell_z = 0;
// The frame that the polytomy placement reads.
thread_local double frame[6] = {0, 0, 0, 0, 0, 0};

bool frame_empty(const LandmarkRecord& r) { return r.min_x > far_away && r.max_x < -far_away; }

// Candidates are numbered with the grid cells first and then one per taxon, also for missing taxa,
// so that candidate g beyond the grid is taxon g - grid_points. The count is also the row length
// of the distance matrix and must be the same when it is filled and when it is read.
int candidate_count(const LandmarkRecord& r) { return r.grid_points + (lmark_termpoints ? ntax : 0); }

// x runs fastest, then y, then z. With 4 cells per axis, index 27 in three dimensions is x step 3
// (27 % 4), y step 2 (11 / 4) and z step 1 (27 / 16); in two dimensions index 6 is x step 2, y
// step 1.
LandmarkPoint grid_point(const LandmarkRecord& r, int i) {
  const int c = lmark_cells;
  LandmarkPoint p;
  p.x = r.min_x + (i % c) * cell_x;
  if (r.dims == 2) {
    p.y = r.min_y + (i / c) * cell_y;
    p.z = 0.0;
  } else {
    p.y = r.min_y + ((i % (c * c)) / c) * cell_y;
    p.z = r.min_z + (i / (c * c)) * cell_z;
  }
  return p;
}

LandmarkPoint candidate_point(const LandmarkRecord& r, int i) {
  return i < r.grid_points ? grid_point(r, i) : r.node_points[i - r.grid_points];
}

// The grid index of candidate i along an axis (0 x, 1 y, 2 z).
int grid_index(const LandmarkRecord& r, int i, int axis) {
  const int c = lmark_cells;
  if (axis == 0) return i % c;
  if (axis == 1) return r.dims == 2 ? i / c : (i % (c * c)) / c;
  return i / (c * c);
}

double axis_value(const LandmarkPoint& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// An axis along which the frame has no extent gets size 0, so all its grid steps fall on the same
// coordinate. The sizes belong to the calling thread, which is why optimize_landmark sets them
// again instead of relying on those from the preparation.
void set_cell_sizes(const LandmarkRecord& r) {
  cell_x = (r.max_x - r.min_x) / lmark_intervals;
  cell_y = (r.max_y - r.min_y) / lmark_intervals;
  cell_z = (r.max_z - r.min_z) / lmark_intervals;
}

// Keeps, letter by letter of the character's ambiguity choice, the listed
// candidates with the smallest (x y z) or largest (X Y Z) coordinate while
// more than one remains. coordinate(i, axis) gives the compared value.
template <class Coordinate>
int filter_ties(const LandmarkRecord& r, int* list, int n, Coordinate coordinate) {
  if (n <= 1 || !landmark_ambiguity) return n;
  // Up to three letters are packed one per byte, the first in the lowest byte. 0x7958 reads as "X"
  // and then "y": keep the candidates with the largest x, and among those the ones with the
  // smallest y.
  const uint32_t letters = landmark_ambiguity[r.char_number];
  for (int k = 0; k < 3 && n > 1; ++k) {
    const int letter = static_cast<int>((letters >> (8 * k)) & 0xff);
    if (letter == 0) break;
    const int lower = letter | 0x20;
    const int axis = lower - 'x';
    if (axis < 0 || axis > 2 || (axis == 2 && r.dims == 2)) continue;
    // Setting bit 0x20 turns a capital into its small letter, so a difference between the two
    // means a capital and asks for the largest coordinate.
    const bool largest = letter != lower;
    double best = coordinate(list[0], axis);
    for (int i = 1; i < n; ++i) {
      const double v = coordinate(list[i], axis);
      if (largest ? v > best : v < best) best = v;
    }
    // The list is compacted in place, which works because kept never runs ahead of i. The best
    // value was copied from one of the entries, so the exact comparison keeps at least one.
    int kept = 0;
    for (int i = 0; i < n; ++i)
      if (coordinate(list[i], axis) == best) list[kept++] = list[i];
    n = kept;
  }
  return n;
}

// n must be at least 1, or the remainder divides by zero; the callers put candidate 0 on the list
// when no tie was found.
int pick(const int* list, int n) { return list[landmark_random(-1) % n]; }

int internal_count(const int* tree) { return tree_node_count(tree) - ntax; }

// Brings the best candidate to exactly 0, which the root's choice tests for, and leaves no cost
// negative, which the early stops of the nested and lookahead passes need. The amount taken off is
// not kept, because the length is later measured from the placed points.
void subtract_least(double* cost, int n) {
  double least = cost[0];
  for (int g = 1; g < n; ++g)
    if (cost[g] < least) least = cost[g];
  for (int g = 0; g < n; ++g) cost[g] -= least;
}

// The box of grid cells around a node's observed terminals (skipping pass);
// false for a node without any.
void fill_skip_boxes(const int* tree, const LandmarkRecord& r, int nint) {
  const int axes = r.dims == 2 ? 2 : 3;
  const double cells[3] = {cell_x, cell_y, cell_z};
  const double mins[3] = {r.min_x, r.min_y, r.min_z};
  for (int t = 0; t < ntax; ++t) {
    // Taxa outside the tree, whose entry in tree is 0, and missing ones get no box and so do not
    // widen those of their ancestors.
    work.box_used[t] = 0;
    if (!tree[t] || !point_observed(r.node_points[t])) continue;
    work.box_used[t] = 1;
    for (int a = 0; a < 3; ++a) {
      double index = 0;
      if (a < axes && cells[a] > 0) index = std::trunc((axis_value(r.node_points[t], a) - mins[a]) / cells[a]);
      // The negated test also catches NaN. With the upper limit of 250, the box edge i + 1 still
      // fits an unsigned char. A terminal in cell 7 gets the box 6 to 8, one in cell 0 the box 0
      // to 1.
      if (!(index >= 0)) index = 0;
      if (index > 250) index = 250;
      const int i = static_cast<int>(index);
      work.boxes[t][a] = static_cast<unsigned char>(i > 0 ? i - 1 : 0);
      work.boxes[t][3 + a] = static_cast<unsigned char>(i + 1);
    }
  }
  // Running node_list backwards finishes the children before their parent, whose box becomes the
  // union of theirs. The first usable child is copied whole, since a box not yet in use holds no
  // valid limits to compare with.
  for (int i = nint - 1; i >= 0; --i) {
    const int v = node_list[i];
    work.box_used[v] = 0;
    for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) {
      if (!work.box_used[ch]) continue;
      if (!work.box_used[v]) {
        std::memcpy(work.boxes[v], work.boxes[ch], 6);
        work.box_used[v] = 1;
        continue;
      }
      for (int a = 0; a < 3; ++a) {
        if (work.boxes[ch][a] < work.boxes[v][a]) work.boxes[v][a] = work.boxes[ch][a];
        if (work.boxes[ch][3 + a] > work.boxes[v][3 + a]) work.boxes[v][3 + a] = work.boxes[ch][3 + a];
      }
    }
  }
}

// g must be a grid cell, not a terminal's candidate. That holds because the skipping pass is not
// used when terminals are candidates.
bool in_box(const LandmarkRecord& r, int v, int g) {
  for (int a = 0; a < (r.dims == 2 ? 2 : 3); ++a) {
    const int i = grid_index(r, g, a);
    if (i < work.boxes[v][a] || i > work.boxes[v][3 + a]) return false;
  }
  return true;
}

enum class GridPass { full, skipping, terminals };

// The down pass: per internal node the least cost of its subtree with the
// node at each candidate, less the node's least.
void grid_down_pass(const int* tree, const LandmarkRecord& r, GridPass pass) {
  // Each row of costs is complete, with its least taken off, before the parent reads it. For an
  // internal child the least of distance plus child cost is taken over all the child's candidates,
  // so one child takes about n times n steps.
  const int n = candidate_count(r), G = r.grid_points, nint = internal_count(tree);
  const double* D = r.distances;
  if (pass == GridPass::skipping) fill_skip_boxes(tree, r, nint);
  for (int i = nint - 1; i >= 0; --i) {
    const int v = node_list[i];
    double* cost = work.costs[v - ntax];
    if (pass == GridPass::skipping && !work.box_used[v]) {
      // No observed terminal lies below this node, so no position costs anything. Its parent can
      // then match it at the same cell for a distance of 0, and the whole branch adds nothing.
      for (int g = 0; g < n; ++g) cost[g] = 0;
      continue;
    }
    for (int g = n - 1; g >= 0; --g) {
      if (pass == GridPass::terminals && g >= G && !point_observed(r.node_points[g - G])) {
        cost[g] = no_cost;
        continue;
      }
      if (pass == GridPass::skipping && !in_box(r, v, g)) {
        cost[g] = no_cost;
        continue;
      }
      const double* row = D + static_cast<size_t>(g) * static_cast<size_t>(n);
      double sum = 0;
      for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) {
        if (ch < ntax) {
          if (!point_observed(r.node_points[ch])) continue;
          // The matrix has columns for terminals only when they are candidates; in the other
          // passes the distance from the cell to the terminal is worked out directly.
          sum += pass == GridPass::terminals ? row[G + ch] : point_distance(grid_point(r, g), r.node_points[ch], r.dims);
          continue;
        }
        const double* child = work.costs[ch - ntax];
        double best = HUGE_VAL;
        for (int h = n - 1; h >= 0; --h) {
          const double d = row[h];
          // Negative entries mark pairs that involve a missing terminal and are no distances.
          if (d < 0) continue;
          const double value = d + child[h];
          if (value < best) best = value;
        }
        sum += best;
      }
      cost[g] = sum;
    }
    subtract_least(cost, n);
  }
}

// The node's candidates, sorted by their cost (rising; equal costs by
// index), behind them the end entry.
void sort_candidates(const double* cost, int n, LookaheadEntry* list) {
  for (int g = 0; g < n; ++g) list[g] = {cost[g], g, 0};
  std::sort(list, list + n, [](const LookaheadEntry& a, const LookaheadEntry& b) {
    return a.cost < b.cost || (a.cost == b.cost && a.index < b.index);
  });
  list[n] = {HUGE_VAL, -1, 0};
}

// The down pass of the full grid (with the terminals' points as candidates
// when the pass is that of terminal points) by lookahead: the least over an
// internal child's candidates scans them by rising cost and stops at the
// first whose cost alone reaches the least found, since no distance is
// negative. The costs are those of the plain pass, bit for bit.
void lookahead_full_pass(const int* tree, const LandmarkRecord& r, bool terminals) {
  // Example of the early stop: with sorted child costs 0, 2, 5 and distances 4, 1, 0, the first
  // candidate gives 4, the second 3, and the third is not looked at because its cost of 5 alone is
  // already above 3.
  const int n = candidate_count(r), G = r.grid_points, nint = internal_count(tree);
  const double* D = r.distances;
  for (int i = nint - 1; i >= 0; --i) {
    const int v = node_list[i];
    double* cost = work.costs[v - ntax];
    for (int g = n - 1; g >= 0; --g) {
      if (terminals && g >= G && !point_observed(r.node_points[g - G])) {
        cost[g] = no_cost;
        continue;
      }
      const double* row = D + static_cast<size_t>(g) * static_cast<size_t>(n);
      double sum = 0;
      for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) {
        if (ch < ntax) {
          if (!point_observed(r.node_points[ch])) continue;
          sum += terminals ? row[G + ch] : point_distance(grid_point(r, g), r.node_points[ch], r.dims);
          continue;
        }
        double best = HUGE_VAL;
        for (const LookaheadEntry* e = search_lookahead.rows[ch - ntax]; e->cost < best; ++e) {
          const double d = row[e->index];
          if (d < 0) continue;
          const double value = d + e->cost;
          if (value < best) best = value;
        }
        sum += best;
      }
      cost[g] = sum;
    }
    subtract_least(cost, n);
    // The sorting has to follow subtract_least and come before the parent is reached, as the
    // parent's scan reads this row and not work.costs.
    sort_candidates(cost, n, search_lookahead.rows[v - ntax]);
  }
}

// The root takes the point of one of its two children.
void place_root(LandmarkRecord& r) {
  // Terminals have lower numbers than internal nodes, so a terminal child is preferred, or the
  // lower-numbered of two internal ones. If that terminal is missing, the higher-numbered child is
  // used. With 10 taxa and children 12 and 4 the root takes the point of 4, or that of 12 when 4
  // is missing.
  const int root = ntax;
  const int a = first_child[root];
  if (a < 0) return;
  const int b = next_sister[a];
  int take = a;
  if (b >= 0 && a >= ntax && b < a) take = b;
  if (take < ntax && !point_observed(r.node_points[take]) && b >= 0) take = a > b ? a : b;
  r.node_points[root] = r.node_points[take];
}

// The choice of positions after a grid pass, and their writing.
void choose_grid_positions(const int* tree, LandmarkRecord& r, bool terminals) {
  const int n = candidate_count(r), nint = internal_count(tree);
  const double* D = r.distances;
  // On a plain grid the tie filter compares whole cell numbers, which are exact. Once terminals
  // are candidates there is no cell number for them, so real coordinates are compared.
  auto coordinate = [&](int i, int axis) {
    return terminals ? axis_value(candidate_point(r, i), axis) : static_cast<double>(grid_index(r, i, axis));
  };
  const int root = node_list[0];
  {
    // An exact comparison with 0 is enough here, because subtract_least made the smallest cost
    // exactly 0 and nothing has been added since.
    const double* cost = work.costs[root - ntax];
    int count = 0;
    for (int g = n - 1; g >= 0; --g)
      if (cost[g] == 0.0) work.ties[count++] = g;
    if (count == 0) work.ties[count++] = 0;
    count = filter_ties(r, work.ties, count, coordinate);
    work.chosen[root - ntax] = pick(work.ties, count);
  }
  // From the root outwards, so the parent's choice is always known. A node's cost now includes the
  // distance to that choice, and candidates within a tiny margin of the least count as ties in
  // spite of rounding.
  for (int i = 1; i < nint; ++i) {
    const int v = node_list[i];
    double* cost = work.costs[v - ntax];
    const double* row = D + static_cast<size_t>(work.chosen[tree[v] - ntax]) * static_cast<size_t>(n);
    for (int g = 0; g < n; ++g) {
      const double d = row[g];
      work.temp[g] = terminals && d < 0 ? no_cost : d + cost[g];
    }
    subtract_least(work.temp, n);
    int count = 0;
    for (int g = n - 1; g >= 0; --g)
      if (work.temp[g] < 0.00000000000001) work.ties[count++] = g;
    if (count == 0) work.ties[count++] = 0;
    count = filter_ties(r, work.ties, count, coordinate);
    const int chosen = pick(work.ties, count);
    work.chosen[v - ntax] = chosen;
    // The down-pass costs of this node are overwritten, with 0 left at the chosen candidate alone.
    // They cannot be used again afterwards; the next down pass computes every entry anew.
    for (int g = 0; g < n; ++g) cost[g] = 100000.0;
    cost[chosen] = 0;
  }
  for (int i = 0; i < nint; ++i) {
    const int v = node_list[i];
    r.node_points[v] = candidate_point(r, work.chosen[v - ntax]);
  }
  place_root(r);
}

// Only internal nodes are saved, since the optimiser does not move the terminals.
void save_best_points(const int* tree, const LandmarkRecord& r) {
  const int nodes = tree_node_count(tree);
  for (int v = ntax; v < nodes; ++v) work.saved[v - ntax] = r.node_points[v];
}
void restore_best_points(const int* tree, LandmarkRecord& r) {
  const int nodes = tree_node_count(tree);
  for (int v = ntax; v < nodes; ++v) r.node_points[v] = work.saved[v - ntax];
}

void set_all_internal(const int* tree, LandmarkRecord& r, const LandmarkPoint& p) {
  const int nodes = tree_node_count(tree);
  for (int v = ntax; v < nodes; ++v) r.node_points[v] = p;
}

// The nested passes: a grid of k points per axis around each node's point.
int nested_side() { return lmark_cells % 2 ? lmark_cells - 1 : lmark_cells; }

// With an even k the node's present point stays among the positions, up to rounding. For k = 4 and
// a cell size of 1 the offsets along an axis are -2, -1, 0 and 1, the third being the old point.
// That is why nested_side rounds odd numbers down.
void build_nested_positions(const int* tree, const LandmarkRecord& r, int k, int per_node) {
  const int nint = internal_count(tree);
  for (int i = 0; i < nint; ++i) {
    const int v = node_list[i];
    const LandmarkPoint c = r.node_points[v];
    LandmarkPoint* positions = work.nested_positions[v - ntax];
    for (int g = 0; g < per_node; ++g) {
      const int ix = g % k, iy = r.dims == 2 ? g / k : (g % (k * k)) / k, iz = r.dims == 2 ? 0 : g / (k * k);
      positions[g].x = c.x - 0.5 * cell_x * k + ix * cell_x;
      positions[g].y = c.y - 0.5 * cell_y * k + iy * cell_y;
      positions[g].z = r.dims == 2 ? 0.0 : c.z - 0.5 * cell_z * k + iz * cell_z;
    }
  }
}

double squared_distance(const LandmarkPoint& a, const LandmarkPoint& b, int dims) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = dims == 2 ? 0.0 : a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// The cost of a nested position from the node's children; least_over(ch, p)
// gives the least over an internal child's positions.
template <class LeastOver>
void nested_costs(const int* tree, const LandmarkRecord& r, int per_node, LeastOver least_over,
                  LookaheadEntry** sorted) {
  // A null sorted skips the sorting. The lookahead version passes its rows, because least_over
  // scans the child's sorted list as soon as the parent is computed.
  const int nint = internal_count(tree);
  for (int i = nint - 1; i >= 0; --i) {
    const int v = node_list[i];
    const LandmarkPoint* positions = work.nested_positions[v - ntax];
    double* cost = work.nested_costs[v - ntax];
    for (int g = per_node - 1; g >= 0; --g) {
      double sum = 0;
      for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) {
        if (ch < ntax) {
          if (point_observed(r.node_points[ch])) sum += point_distance(positions[g], r.node_points[ch], r.dims);
          continue;
        }
        sum += least_over(ch, positions[g]);
      }
      cost[g] = sum;
    }
    subtract_least(cost, per_node);
    if (sorted) sort_candidates(cost, per_node, sorted[v - ntax]);
  }
}

// The plain nested down pass: every position of the child, a square root
// only when the squared distance can still give a smaller value.
void nested_down_pass(const int* tree, const LandmarkRecord& r, int per_node) {
  nested_costs(
      tree, r, per_node,
      [&](int ch, const LandmarkPoint& at) {
        const LandmarkPoint* theirs = work.nested_positions[ch - ntax];
        const double* child = work.nested_costs[ch - ntax];
        double best = HUGE_VAL;
        for (int h = per_node - 1; h >= 0; --h) {
          const double sq = squared_distance(at, theirs[h], r.dims);
          // Child costs are not negative, so a distance already above the best cannot lead to a
          // smaller value. While best is still infinite its square is too, and nothing is skipped.
          if (sq > best * best) continue;
          const double value = std::sqrt(sq) + child[h];
          if (value < best) best = value;
        }
        return best;
      },
      nullptr);
}

// The nested down pass by lookahead over the child's sorted positions; the
// same costs as the plain pass.
void lookahead_nested_pass(const int* tree, const LandmarkRecord& r, int per_node) {
  nested_costs(
      tree, r, per_node,
      [&](int ch, const LandmarkPoint& at) {
        const LandmarkPoint* theirs = work.nested_positions[ch - ntax];
        double best = HUGE_VAL;
        for (const LookaheadEntry* e = search_lookahead.rows[ch - ntax]; e->cost < best; ++e) {
          const double value = std::sqrt(squared_distance(at, theirs[e->index], r.dims)) + e->cost;
          if (value < best) best = value;
        }
        return best;
      },
      search_lookahead.rows);
}

// Uses the current cell sizes, which the caller must have reduced before the call. All positions
// are chosen before any is written to node_points. Distances are computed as needed, since every
// node has a grid of its own and the distance matrix does not apply.
void nested_pass(const int* tree, LandmarkRecord& r) {
  const int k = nested_side();
  const int per_node = r.dims == 2 ? k * k : k * k * k;
  const int nint = internal_count(tree);
  build_nested_positions(tree, r, k, per_node);
  if (lookahead_in_use) lookahead_nested_pass(tree, r, per_node);
  else nested_down_pass(tree, r, per_node);
  const int root = node_list[0];
  auto choose = [&](int v, const double* t) {
    const LandmarkPoint* positions = work.nested_positions[v - ntax];
    int count = 0;
    for (int g = per_node - 1; g >= 0; --g)
      if (t[g] < 0.00000000000001) work.ties[count++] = g;
    if (count == 0) work.ties[count++] = 0;
    count = filter_ties(r, work.ties, count, [&](int g, int axis) { return axis_value(positions[g], axis); });
    work.chosen[v - ntax] = pick(work.ties, count);
  };
  choose(root, work.nested_costs[root - ntax]);
  for (int i = 1; i < nint; ++i) {
    const int v = node_list[i];
    const int p = tree[v];
    const LandmarkPoint& above = work.nested_positions[p - ntax][work.chosen[p - ntax]];
    const LandmarkPoint* positions = work.nested_positions[v - ntax];
    const double* cost = work.nested_costs[v - ntax];
    for (int g = 0; g < per_node; ++g) work.temp[g] = point_distance(above, positions[g], r.dims) + cost[g];
    subtract_least(work.temp, per_node);
    choose(v, work.temp);
  }
  for (int i = 0; i < nint; ++i) {
    const int v = node_list[i];
    r.node_points[v] = work.nested_positions[v - ntax][work.chosen[v - ntax]];
  }
  place_root(r);
}

// Not a plain measurement: with iteration on, the internal nodes' points are moved before the
// length is taken.
double tree_length(const int* tree, LandmarkRecord& r) {
  return lmark_iterate ? iterate_fermat_points(tree, r) : score_node_points(tree, r);
}

// The result is the factor times both weights unless a special mode applies. With a factor of
// 0.25, a character weight of 2 and a landmark weight of 0.5 it is 0.25. A negative landmark
// weight means none was given and changes nothing.
double landmark_scale(const LandmarkRecord& r) {
  if (factor_only_scores) return r.factor;
  if (kimp_on || raw_landmark_scores) return 1.0;
  double s = static_cast<double>(char_records[r.char_number].weight) * r.factor;
  const double w = landmark_weights[config_first_landmark[r.config] + r.point];
  if (w >= 0) s *= w;
  return s;
}

// Tells whether the stored distances belong to the grid now in use. Exact comparison works because
// the same frame and settings give the same quotients, while a shaken grid or a changed number of
// intervals normally gives others.
bool same_cells(const LandmarkRecord& r) {
  return r.filled_cells[0] == cell_x && r.filled_cells[1] == cell_y && r.filled_cells[2] == cell_z;
}

void run_grid(const int* tree, LandmarkRecord& r, GridPass pass) {
  // Lookahead replaces the passes over the whole grid, not the skipping
  // pass, which looks at fewer cells.
  if (lookahead_in_use && pass != GridPass::skipping) lookahead_full_pass(tree, r, pass == GridPass::terminals);
  else grid_down_pass(tree, r, pass);
  choose_grid_positions(tree, r, pass == GridPass::terminals);
}

}  // namespace

double point_distance(const LandmarkPoint& a, const LandmarkPoint& b, int dims) {
  return dims == 2 ? distance_2d(a.x, a.y, b.x, b.y) : distance_3d(a.x, a.y, a.z, b.x, b.y, b.z);
}

// Returns -1 if either candidate is a missing terminal; no real distance is negative, so the
// passes can tell the two apart. Grid cells always have a position.
double candidate_distance(const LandmarkRecord& r, int a, int b) {
  const LandmarkPoint pa = candidate_point(r, a), pb = candidate_point(r, b);
  if ((a >= r.grid_points && !point_observed(pa)) || (b >= r.grid_points && !point_observed(pb))) return -1.0;
  return point_distance(pa, pb, r.dims);
}

// Needs the thread's cell sizes set for this record and notes them in filled_cells for same_cells.
// A record of a landmark observed nowhere has no matrix and is left alone.
void fill_distance_matrix(LandmarkRecord& r) {
  const int n = candidate_count(r);
  double* D = r.distances;
  if (!D) return;
  for (int a = 0; a < n; ++a) {
    D[static_cast<size_t>(a) * n + a] = 0.0;
    for (int b = a + 1; b < n; ++b) {
      const double d = candidate_distance(r, a, b);
      D[static_cast<size_t>(a) * n + b] = d;
      D[static_cast<size_t>(b) * n + a] = d;
    }
  }
  r.filled_cells[0] = cell_x;
  r.filled_cells[1] = cell_y;
  r.filled_cells[2] = cell_z;
}

double score_node_points(const int* tree, const LandmarkRecord& r) {
  const int root = ntax, nodes = tree_node_count(tree);
  const int a = first_child[root], b = a >= 0 ? next_sister[a] : -1;
  double total = 0;
  for (int v = nodes - 1; v >= 0; --v) {
    if (v == root || !point_observed(r.node_points[v])) continue;
    // A terminal with parent 0 is not in the tree; 0 cannot be a real parent, since internal nodes
    // are numbered from ntax.
    if (v < ntax && !tree[v]) continue;
    const int p = tree[v];
    if (p != root) {
      total += point_distance(r.node_points[v], r.node_points[p], r.dims);
      continue;
    }
    // The two branches at the root count as one, added once.
    if (b < 0) continue;
    // Picks which of the root's two children adds the shared branch. With 10 taxa and children 4
    // and 12 it is 12, the only internal one; with 12 and 15, or with two terminals, it is the
    // first child. The distance runs between the children, so the root's own point does not affect
    // the length.
    const bool counts = v >= ntax ? (a < ntax || b < ntax || v == a) : (a < ntax && b < ntax && v == a);
    if (counts && point_observed(r.node_points[a]) && point_observed(r.node_points[b]))
      total += point_distance(r.node_points[a], r.node_points[b], r.dims);
  }
  return total;
}

void place_polytomy_point(const LandmarkRecord& r, int node, int parent, LandmarkPoint* point) {
  auto sum = [&](const LandmarkPoint& p) {
    double s = point_distance(p, r.node_points[parent], r.dims);
    for (int ch = first_child[node]; ch >= 0; ch = next_sister[ch]) {
      if (ch < ntax && !point_observed(r.node_points[ch])) continue;
      s += point_distance(p, r.node_points[ch], r.dims);
    }
    return s;
  };
  const LandmarkPoint start = *point;
  const double s0 = sum(start);
  // The first sweep starts with steps of a twentieth of the frame, the next with a twenty-first,
  // so that later sweeps probe other places.
  int count = 20;
  const double tol = lmark_itercut * 0.0001;
  double s_end = s0;
  for (int sweep = 0; sweep < 100000; ++sweep) {
    const double s_start = sum(*point);
    for (int axis = 0; axis < 3; ++axis) {
      double LandmarkPoint::*v = axis == 0 ? &LandmarkPoint::x : axis == 1 ? &LandmarkPoint::y : &LandmarkPoint::z;
      double step = (frame[2 * axis + 1] - frame[2 * axis]) / count;
      double direction = 1.0;
      for (int round = 0; round < 4000; ++round) {
        double s_old, s_new;
        // Steps on while the sum falls, so it ends one step too far. Then the step is halved, the
        // point goes back by half the old step and the direction turns. Starting at 0 with a step
        // of 1, a worse value at 1 moves the point to 0.5, and the next probe is at 0.
        do {
          s_old = sum(*point);
          point->*v += direction * step;
          s_new = sum(*point);
        } while (s_new < s_old);
        if (!(s_new - s_old >= tol)) break;
        step *= 0.5;
        point->*v -= direction * step;
        direction = -direction;
      }
    }
    ++count;
    s_end = sum(*point);
    if (!(s_end - s_start >= lmark_itercut * 0.001)) break;
  }
  // If the search ended worse than it began, the incoming point is put back, so the node's sum
  // does not rise.
  if (s0 < s_end) *point = start;
}

double iterate_fermat_points(const int* tree, LandmarkRecord& r) {
  const int nodes = tree_node_count(tree), nint = nodes - ntax, root = ntax;
  // A set flag means that the node has to be looked at. All start set; later a node is visited
  // again only after it or one of its neighbours has moved.
  for (int v = 0; v < nodes; ++v) work.flags[v] = 1;
  frame[0] = r.min_x;
  frame[1] = r.max_x;
  frame[2] = r.min_y;
  frame[3] = r.max_y;
  frame[4] = r.min_z;
  frame[5] = r.max_z;
  fermat_scale = r.maxdist;
  const FermatRoutine fermat = fermat_for_dims(r.dims);
  int passes = 0;
  bool moved = true;
  while (moved) {
    // The limit is tested before the pass runs, so a setting of 10 allows at most 9 passes.
    if (++passes >= lmark_maxiters) break;
    moved = false;
    // From the tips towards the root, so that a parent already sees its children's new points in
    // the same pass. Index 0, the root, is left out: its point stays as place_root set it.
    for (int i = nint - 1; i >= 1; --i) {
      const int v = node_list[i];
      if (!work.flags[v]) continue;
      const int p = tree[v];
      int children = 0;
      for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) ++children;
      const LandmarkPoint before = r.node_points[v];
      if (children > 2) {
        place_polytomy_point(r, v, p, &r.node_points[v]);
      } else if (children == 2) {
        const int c1 = first_child[v], c2 = next_sister[c1];
        int third = p;
        // Below the root, the third neighbour is the sister, because the root is only a point on
        // the branch between the two.
        if (p == root) third = first_child[root] == v ? next_sister[v] : first_child[root];
        if (third < 0) continue;
        fermat(r.node_points[c1], r.node_points[c2], r.node_points[third], &r.node_points[v]);
      } else {
        continue;
      }
      const LandmarkPoint& after = r.node_points[v];
      if (std::fabs(after.x - before.x) >= lmark_itercut || std::fabs(after.y - before.y) >= lmark_itercut ||
          std::fabs(after.z - before.z) >= lmark_itercut) {
        // A node that moved changes the best place of its parent and children, so all of them are
        // marked again. One that moved less than the cutoff on every axis rests until a neighbour
        // marks it.
        work.flags[v] = work.flags[p] = 1;
        for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) work.flags[ch] = 1;
        // The two branches at the root are one: a child of the root is its
        // sister's third neighbour, so the sister must be looked at again.
        if (p == root)
          for (int ch = first_child[root]; ch >= 0; ch = next_sister[ch]) work.flags[ch] = 1;
        moved = true;
      } else {
        work.flags[v] = 0;
      }
    }
  }
  return score_node_points(tree, r);
}

double optimize_landmark(const int* tree, LandmarkRecord& r) {
  // The settings are read into locals, never written: workers optimise at
  // the same time.
  int shake = lmark_shake, nest = lmark_nest;
  if (!r.node_points) return 0.0;
  if (frame_empty(r)) {
    set_all_internal(tree, r, missing_point);
    return 0.0;
  }
  // A largest distance of 0 means that the observed points coincide or that drop_invariant_spreads
  // ruled the landmark out. All internal nodes take the point of the highest-numbered active
  // observed taxon, and the score is 0.
  if (r.maxdist == 0.0) {
    int last = -1;
    for (int t = ntax - 1; t >= 0 && last < 0; --t)
      if ((!taxon_active || taxon_active[t]) && point_observed(r.node_points[t])) last = t;
    set_all_internal(tree, r, last < 0 ? missing_point : r.node_points[last]);
    return 0.0;
  }
  const double s = landmark_scale(r);
  // A landmark without any weight needs no search, but its nodes still receive an observed point
  // so that nothing is left over from another tree.
  if (s == 0.0) {
    for (int t = 0; t < ntax; ++t)
      if (point_observed(r.node_points[t])) {
        set_all_internal(tree, r, r.node_points[t]);
        break;
      }
    return 0.0;
  }
  GridPass pass = lmark_skip ? GridPass::skipping : GridPass::full;
  if (lmark_termpoints) {
    pass = GridPass::terminals;
    // With the terminals as the only candidates there is no grid to shake, and nesting would move
    // nodes away from the terminals' points.
    if (lmark_termpoints_only) shake = nest = 0;
  }
  // Under low memory the matrix belongs to the thread and holds whatever landmark was done last.
  // It is therefore attached here and always filled again below, whatever same_cells would say.
  if (lmark_lowmem) r.distances = work.shared_distances;
  fermat_scale = r.maxdist;
  set_cell_sizes(r);
  if (lmark_maxprec > 0) {
    double extent = r.max_x - r.min_x;
    extent = std::fmax(extent, r.max_y - r.min_y);
    extent = std::fmax(extent, r.max_z - r.min_z);
    // When the whole frame is smaller than half the wanted precision a search is pointless. With
    // an extent of 0.004 and a precision of 0.01 the ratio is 0.4, and all internal nodes take the
    // first observed terminal's point.
    if (extent / lmark_maxprec < 0.5) {
      for (int t = 0; t < ntax; ++t)
        if (tree[t] && point_observed(r.node_points[t])) {
          set_all_internal(tree, r, r.node_points[t]);
          return tree_length(tree, r) * s;
        }
      return 0.0;
    }
  }
  if (shake == 0) {
    if (lmark_lowmem || !same_cells(r)) fill_distance_matrix(r);
    run_grid(tree, r, pass);
  } else {
    double best = no_cost, kept[3] = {cell_x, cell_y, cell_z};
    for (int round = 0; round < shake; ++round) {
      // Starts from the plain sizes in each round, so the random enlargements do not pile up. Each
      // axis grows by at most 99 / 450, about 22 percent, which shifts the grid points relative to
      // the landmarks.
      set_cell_sizes(r);
      cell_x *= 1 + (landmark_random(-1) % 100) / 450.0;
      cell_y *= 1 + (landmark_random(-1) % 100) / 450.0;
      cell_z *= 1 + (landmark_random(-1) % 100) / 450.0;
      fill_distance_matrix(r);
      run_grid(tree, r, pass);
      const double score = tree_length(tree, r);
      if (score < best) {
        save_best_points(tree, r);
        best = score;
        kept[0] = cell_x;
        kept[1] = cell_y;
        kept[2] = cell_z;
      }
    }
    // The nested rounds below shrink the cell sizes step by step, so they must start from those of
    // the best round, together with its points.
    cell_x = kept[0];
    cell_y = kept[1];
    cell_z = kept[2];
    restore_best_points(tree, r);
    // The distances then match the grid kept, not the last one shaken.
    fill_distance_matrix(r);
  }
  for (int round = 0; round < nest; ++round) {
    // Each round narrows the cells by window / intervals: with a window of 2, 10 intervals and a
    // cell of 1 the sizes are 0.2, then 0.04. The loop stops before a pass whose cells would be
    // finer than the wanted precision.
    cell_x = lmark_nest_window * cell_x / lmark_intervals;
    cell_y = lmark_nest_window * cell_y / lmark_intervals;
    cell_z = lmark_nest_window * cell_z / lmark_intervals;
    if (lmark_maxprec > 0 &&
        (cell_x < lmark_maxprec || cell_y < lmark_maxprec || (r.dims == 3 && cell_z < lmark_maxprec)))
      break;
    nested_pass(tree, r);
  }
  return tree_length(tree, r) * s;
}

// Any tree that joins all the points also joins each three of them, so the longest of the shortest
// three-point trees is a lower bound for the length. Each triple is taken once, with i > j > k;
// with fewer than three points taking part the result is 0.
double largest_triple_tree(const LandmarkPoint* p, const unsigned char* takes_part, int n, int dims) {
  const FermatRoutine fermat = fermat_for_dims(dims);
  double best = 0;
  for (int i = n - 1; i >= 2; --i) {
    if (!takes_part[i]) continue;
    for (int j = i - 1; j >= 1; --j) {
      if (!takes_part[j]) continue;
      const double dij = point_distance(p[i], p[j], dims);
      for (int k = j - 1; k >= 0; --k) {
        if (!takes_part[k]) continue;
        const double perimeter = dij + point_distance(p[i], p[k], dims) + point_distance(p[j], p[k], dims);
        // The three-point length never exceeds the perimeter.
        if (perimeter < best) continue;
        // The fallback of the 3-D routine starts from a real point.
        LandmarkPoint f = p[i];
        fermat(p[i], p[j], p[k], &f);
        const double L = point_distance(f, p[i], dims) + point_distance(f, p[j], dims) + point_distance(f, p[k], dims);
        if (L > best) best = L;
      }
    }
  }
  return best;
}

// Inactive and missing taxa are left out, as they would raise the bound for trees that do not
// contain them. The result is a plain distance, not yet multiplied by any factor.
double compute_landmark_minimum(LandmarkRecord& r) {
  if (!r.node_points) return 0.0;
  fermat_scale = r.maxdist;
  std::vector<unsigned char> takes_part(static_cast<size_t>(ntax) + 1, 0);
  for (int t = 0; t < ntax; ++t)
    takes_part[static_cast<size_t>(t)] = point_observed(r.node_points[t]) && (!taxon_active || taxon_active[t]);
  return largest_triple_tree(r.node_points, takes_part.data(), ntax, r.dims);
}

namespace {

// Keeps the two lowest and two highest values. After 3, 9, 5 they are 3 and 5, and 9 and 5. A
// value equal to the highest becomes the second highest, so a shared extreme is not pulled in by
// shrink_axis.
void update_frame(double v, double& lo, double& lo2, double& hi, double& hi2) {
  if (v > hi) {
    hi2 = hi;
    hi = v;
  } else if (v > hi2) {
    hi2 = v;
  }
  if (v < lo) {
    lo2 = lo;
    lo = v;
  } else if (v < lo2) {
    lo2 = v;
  }
}

// Moves each end halfway to the second value: 0, 4, 5, 9 give 2 to 7. With a single point, or
// three different ones, lo2 is not below hi2 and the axis stays as it is.
void shrink_axis(double& lo, double lo2, double& hi, double hi2) {
  if (lo2 < hi2) {
    hi = (hi + hi2) * 0.5;
    lo = (lo + lo2) * 0.5;
  }
}

// m must cover the largest candidate number of any landmark, since one set of rows serves them
// all. The shared matrix is left null; under low memory the caller has to add it.
OptimiserWork make_work(int m) {
  OptimiserWork work;
  const size_t M = static_cast<size_t>(m), nint = static_cast<size_t>(node_slots - ntax) + 1;
  work.capacity = m;
  work.ties = ram_new_zero<int>(M);
  work.flags = ram_new_zero<int>(static_cast<size_t>(node_slots) + 1);
  work.temp = ram_new_zero<double>(M);
  work.chosen = ram_new_zero<int>(nint);
  work.saved = ram_new_zero<LandmarkPoint>(nint);
  work.costs = ram_new<double*>(nint);
  work.nested_costs = ram_new<double*>(nint);
  work.nested_positions = ram_new<LandmarkPoint*>(nint);
  for (size_t i = 0; i < nint; ++i) {
    work.costs[i] = ram_new_zero<double>(M);
    work.nested_costs[i] = ram_new_zero<double>(M);
    work.nested_positions[i] = ram_new_zero<LandmarkPoint>(M);
  }
  work.boxes = reinterpret_cast<unsigned char(*)[6]>(ram_new_zero<unsigned char>(6 * (static_cast<size_t>(node_slots) + 1)));
  work.box_used = ram_new_zero<unsigned char>(static_cast<size_t>(node_slots) + 1);
  work.shared_distances = nullptr;
  return work;
}

void allocate_work(int m) { work = make_work(m); }

// Fills one record: the terminals' points from rows(t) (a taxon whose
// data-set entry has no points is missing), the frame
// from the observed points (of active taxa only when active_only is set),
// shrinking, maxdist, the grid and the distances. Every field is defined,
// also for a landmark observed nowhere.
template <class Rows>
void fill_record(LandmarkRecord& r, int config, int point, Rows rows, bool active_only) {
  r = LandmarkRecord{};
  r.min_x = r.min_y = r.min_z = r.min2_x = r.min2_y = r.min2_z = 100000000.0;
  r.max_x = r.max_y = r.max_z = r.max2_x = r.max2_y = r.max2_z = -100000000.0;
  r.dims = config_dims[config];
  r.config = config;
  r.point = point;
  r.node_points = ram_new_zero<LandmarkPoint>(static_cast<size_t>(node_slots) + 1);
  // Every slot starts as missing, so internal nodes have a defined point before the first
  // optimisation, and taxa passed over below simply stay missing.
  for (int v = 0; v <= node_slots; ++v) r.node_points[v] = missing_point;
  // Taxa that do not count keep their points but affect neither the frame nor the largest
  // distance.
  auto counts = [&](int t) { return !active_only || !taxon_active || taxon_active[t]; };
  for (int t = 0; t < ntax; ++t) {
    const ConfigPoints& e = rows(t);
    if (!config_points[t][config].points || !e.points) continue;
    LandmarkPoint p = e.points[point];
    if (r.dims == 2) p.z = 0.0;
    r.node_points[t] = p;
    if (!counts(t) || !point_observed(p)) continue;
    update_frame(p.x, r.min_x, r.min2_x, r.max_x, r.max2_x);
    update_frame(p.y, r.min_y, r.min2_y, r.max_y, r.max2_y);
    update_frame(p.z, r.min_z, r.min2_z, r.max_z, r.max2_z);
  }
  // Leaves the record with an empty frame, which optimize_landmark tests first, so the grid and
  // distances are not needed.
  if (frame_empty(r)) return;
  if (lmark_shrink) {
    shrink_axis(r.min_x, r.min2_x, r.max_x, r.max2_x);
    shrink_axis(r.min_y, r.min2_y, r.max_y, r.max2_y);
    shrink_axis(r.min_z, r.min2_z, r.max_z, r.max2_z);
  }
  for (int a = 0; a < ntax; ++a) {
    if (!counts(a) || !point_observed(r.node_points[a])) continue;
    for (int b = a + 1; b < ntax; ++b) {
      if (!counts(b) || !point_observed(r.node_points[b])) continue;
      const double d = point_distance(r.node_points[a], r.node_points[b], r.dims);
      if (d > r.maxdist) r.maxdist = d;
    }
  }
  // The order matters from here on: cell sizes need the shrunken frame, the candidate count needs
  // grid_points, and the matrix needs both.
  set_cell_sizes(r);
  r.grid_points = r.dims == 2 ? lmark_cells * lmark_cells : lmark_cells * lmark_cells * lmark_cells;
  if (lmark_termpoints_only) r.grid_points = 0;
  if (lmark_lowmem) {
    r.distances = work.shared_distances;
  } else {
    const size_t n = static_cast<size_t>(candidate_count(r));
    r.distances = ram_new<double>(n * n);
    fill_distance_matrix(r);
  }
}

// The memory of the per-landmark distance matrices: need + need / 4 must
// fit the free arena, else the optimiser shares one matrix (64-bit sums).
uint64_t distance_memory(int config, uint64_t landmarks) {
  // g is the number of candidates per landmark. With 10 cells per axis in two dimensions and no
  // terminals it is 100, which gives 80400 bytes for each landmark.
  const uint64_t g = static_cast<uint64_t>(config_dims[config] == 2 ? lmark_cells * lmark_cells
                                                                     : lmark_cells * lmark_cells * lmark_cells) +
                     static_cast<uint64_t>(lmark_termpoints ? ntax : 0);
  return (g * g * 8 + g * 4) * landmarks;
}

// A landmark whose points spread over less than this share of their
// configuration's extent does not vary: what is left of it is the rounding
// of a superimposition, which the factor would otherwise blow up to the
// scale of a real difference.
constexpr double invariant_spread = 1e-5;

// Sets the largest distance of each of the n landmarks of one configuration
// that does not vary to 0, so that it scores 0 and stays out of searches.
// The extent is the diagonal of the box around all their frames.
void drop_invariant_spreads(LandmarkRecord* rs, int n) {
  // An axis that no frame widens keeps its upper limit below its lower one and adds nothing to the
  // diagonal.
  double lo[3] = {far_away, far_away, far_away}, hi[3] = {-far_away, -far_away, -far_away};
  auto widen = [&](int axis, double min, double max) {
    lo[axis] = std::fmin(lo[axis], min);
    hi[axis] = std::fmax(hi[axis], max);
  };
  for (int p = 0; p < n; ++p) {
    const LandmarkRecord& r = rs[p];
    if (frame_empty(r)) continue;
    widen(0, r.min_x, r.max_x);
    widen(1, r.min_y, r.max_y);
    if (r.dims == 3) widen(2, r.min_z, r.max_z);
  }
  double extent = 0;
  for (int axis = 0; axis < 3; ++axis)
    if (hi[axis] >= lo[axis]) extent += (hi[axis] - lo[axis]) * (hi[axis] - lo[axis]);
  extent = std::sqrt(extent);
  // With an extent of 200 the limit is 0.002. This has to run before the factors are computed,
  // because they divide by these distances.
  for (int p = 0; p < n; ++p)
    if (rs[p].maxdist <= invariant_spread * extent) rs[p].maxdist = 0.0;
}

void switch_to_low_memory() {
  warn_printf("Landmark optimization will use low-mem algorithms");
  lmark_lowmem = 1;
}

}  // namespace

void prepare_landmarks() {
  if (config_count == 0) return;
  landmark_chars_used = 0;
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active && landmark_config_of(c) >= 0) landmark_chars_used = 1;
  // Has to be settled before the sizes below are computed, as the terminals add ntax candidates to
  // every row.
  if (lmark_termpoints_only) lmark_termpoints = 1;
  search_landmark_count = landmark_count;
  landmark_records = ram_new<LandmarkRecord>(static_cast<size_t>(landmark_count) + 1);
  // The 3-D count is used even if all configurations are flat, so the same rows fit every
  // landmark.
  const int cube = lmark_cells * lmark_cells * lmark_cells;
  const int m = cube + (lmark_termpoints ? ntax : 0);
  allocate_work(m);
  // The choice between separate matrices and a shared one must be made before the first record is
  // filled, because fill_record allocates or attaches the matrix accordingly. The need is summed
  // over the configurations, and the loop ends once it no longer fits.
  if (!lmark_lowmem) {
    uint64_t need = static_cast<uint64_t>(landmark_count) * static_cast<uint64_t>(node_slots) * 24u;
    for (int k = 0; k < config_count && !lmark_lowmem; ++k) {
      need += distance_memory(k, static_cast<uint64_t>(config_npoints[k]));
      if (ram_free_bytes() < need + need / 4) switch_to_low_memory();
    }
  }
  if (lmark_lowmem) work.shared_distances = ram_new<double>(static_cast<size_t>(m) * static_cast<size_t>(m));
  int l = 0;
  for (int k = 0; k < config_count; ++k)
    for (int p = 0; p < config_npoints[k]; ++p, ++l) {
      progress_update(l, landmark_count, "Preparing data");
      fill_record(landmark_records[l], k, p, [k](int t) -> const ConfigPoints& { return config_points[t][k]; }, true);
    }
  progress_end();
  // Factors.
  for (int k = 0; k < config_count; ++k) {
    LandmarkRecord* rs = landmark_records + config_first_landmark[k];
    const double* user = landmark_factors + config_first_landmark[k];
    const int n = config_npoints[k];
    drop_invariant_spreads(rs, n);
    if (!lmark_inscale) {
      // All varying points of the configuration share one factor. Largest distances of 2, 3 and 5
      // give 0.1 for each, so together they can contribute about as much as one unit. A factor
      // given by the user replaces it, and a point that does not vary gets 0.
      double sum = 0;
      for (int p = 0; p < n; ++p) sum += rs[p].maxdist;
      for (int p = 0; p < n; ++p)
        rs[p].factor = user[p] >= 0 ? user[p] : rs[p].maxdist <= 0 ? 0.0 : 1.0 / sum;
    } else {
      // Here each varying point is scaled by its own spread. Distances of 2, 0 and 5 leave c = 2
      // and give 1/4, 0 and 1/10, so each of the two has a largest scaled distance of 0.5.
      int c = n;
      for (int p = 0; p < n; ++p)
        if (rs[p].maxdist == 0.0) --c;
      for (int p = 0; p < n; ++p)
        rs[p].factor = c == 0 ? 0.0 : user[p] >= 0 ? user[p] : rs[p].maxdist <= 0 ? 0.0 : 1.0 / (c * rs[p].maxdist);
    }
  }
  // Weights.
  for (int c = 0; c < nchar; ++c) {
    const int k = landmark_config_of(c);
    if (k < 0) continue;
    const int n = config_npoints[k];
    for (int p = 0; p < n; ++p) {
      const int index = config_first_landmark[k] + p;
      LandmarkRecord& r = landmark_records[index];
      r.char_number = c;
      const double w = landmark_weights[index];
      const double char_weight = static_cast<double>(char_records[c].weight);
      r.weight = w < 0 ? 1.0 : w;
      // Dividing by the number of points keeps a character's influence independent of how many
      // landmarks it has: weight 4, landmark weight 0.5 and 10 points give 0.2.
      r.eff_weight = char_weight * r.weight / n;
    }
  }
  if (!kimp_on) return;
  for (int c = 0; c < nchar; ++c) {
    const int k = landmark_config_of(c);
    if (k < 0) continue;
    CharRecord& record = char_records[c];
    record.cont_min_steps = 0.0;
    for (int p = 0; p < config_npoints[k]; ++p) {
      const int index = config_first_landmark[k] + p;
      if (ntax > 15) progress_update(0, 0, "Checking min/max");
      if (landmark_minima[index] <= -2.0) check_invalid_minimum(index);
      LandmarkRecord& r = landmark_records[index];
      // A stored minimum of 0 or more is used as given; otherwise the lower bound from three
      // points stands in. The character's minimum is the sum over its points.
      r.minimum = landmark_minima[index] >= 0 ? landmark_minima[index] : compute_landmark_minimum(r);
      record.cont_min_steps += r.minimum;
    }
  }
  if (ntax > 15) progress_end();
}

// Lays out one set of arrays per worker from the calling thread; each worker picks up its own
// through adopt_worker_work. Low memory must have been decided before, since each worker then
// needs a matrix that no other thread overwrites.
void prepare_worker_work(int threads) {
  worker_work.clear();
  const int m = lmark_cells * lmark_cells * lmark_cells + (lmark_termpoints ? ntax : 0);
  for (int t = 0; t < threads; ++t) {
    worker_work.push_back(make_work(m));
    if (lmark_lowmem) worker_work.back().shared_distances = ram_new<double>(static_cast<size_t>(m) * static_cast<size_t>(m));
  }
}

namespace {
OptimiserWork search_main_work, kept_main_work;
}  // namespace

void keep_search_work() { search_main_work = work; }
// Puts the kept search arrays in place of the current ones, which leave_search_work brings back.
// The calls must come in pairs, as there is room for only one displaced set. Lookahead also needs
// its rows laid out, so the setting alone does not turn it on.
void enter_search_work() {
  kept_main_work = work;
  work = search_main_work;
  lookahead_in_use = lmark_lookahead && search_lookahead.rows;
}
void leave_search_work() {
  work = kept_main_work;
  lookahead_in_use = false;
}

void prepare_lookahead_work() {
  // Cleared first, so that with lookahead off no rows from an earlier search remain for
  // enter_search_work to find.
  search_lookahead = LookaheadLists{};
  if (!lmark_lookahead) return;
  const int m = lmark_cells * lmark_cells * lmark_cells + (lmark_termpoints ? ntax : 0);
  const size_t nint = static_cast<size_t>(node_slots - ntax) + 1;
  search_lookahead.capacity = m;
  search_lookahead.rows = ram_new<LookaheadEntry*>(nint);
  for (size_t i = 0; i < nint; ++i) search_lookahead.rows[i] = ram_new_zero<LookaheadEntry>(static_cast<size_t>(m) + 1);
}

// An unknown worker number leaves the thread's present arrays in place.
void adopt_worker_work(int t) {
  if (t >= 0 && t < static_cast<int>(worker_work.size())) work = worker_work[static_cast<size_t>(t)];
}

// Drops just the pointers; the arrays themselves are arena memory and are not freed here.
void forget_worker_work() { worker_work.clear(); }

int worker_work_count() { return static_cast<int>(worker_work.size()); }

// Prepares a single configuration from the caller's copies of the points, so record p is simply
// point p and not offset by config_first_landmark. All taxa shape the frame, active or not, and
// the factor of 1 gives unscaled lengths where no weights apply.
void prepare_landmark_char(int config, const ConfigPoints* copies) {
  if (lmark_termpoints_only) lmark_termpoints = 1;
  const int n = config_npoints[config];
  search_landmark_count = n;
  landmark_records = ram_new<LandmarkRecord>(static_cast<size_t>(n) + 1);
  const int m = lmark_cells * lmark_cells * lmark_cells + (lmark_termpoints ? ntax : 0);
  allocate_work(m);
  if (!lmark_lowmem) {
    const uint64_t need = static_cast<uint64_t>(n) * static_cast<uint64_t>(node_slots) * 24u +
                          distance_memory(config, static_cast<uint64_t>(n));
    if (need + need / 4 > ram_free_bytes()) switch_to_low_memory();
  }
  if (lmark_lowmem) work.shared_distances = ram_new<double>(static_cast<size_t>(m) * static_cast<size_t>(m));
  // Finds the first character with this configuration. The record needs it because the tie filter
  // and the scale look up settings by character number.
  int holder = 0;
  while (holder < nchar && char_config[holder] != config) ++holder;
  for (int p = 0; p < n; ++p) {
    LandmarkRecord& r = landmark_records[p];
    fill_record(r, config, p, [copies](int t) -> const ConfigPoints& { return copies[t]; }, false);
    r.factor = 1.0;
    r.char_number = holder;
  }
}
