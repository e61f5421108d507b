/*
 * Supplies landmark scores during tree searches. An exact score of a whole tree leaves a length in
 * each record and a point for each node; from these, the cost of inserting a clade on a branch is
 * estimated geometrically, without optimising the tree again. The preparation must run first, and
 * the points, clip scores and child arrays must match the current tree before moves are priced.
 * Estimates may be discounted by an error margin, and the differences between estimated and exact
 * costs feed histograms from which later margins can be derived.
 */
#include "landmarks/landmark_search.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "data/weighting_state.h"
#include "engine/search_data.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "landmarks/fermat.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_optimiser.h"
#include "landmarks/landmark_scores.h"
#include "landmarks/landmark_threads.h"
#include "engine/child_arrays.h"
#include "weights/implied_weights.h"

namespace {

// The search's own landmark records (the single-tree preparation may build
// others while the search data live).
LandmarkRecord* search_records = nullptr;
// Kept together with search_records: landmark_tree_score() swaps both into the shared globals, and
// every loop over node_points_packed uses this count.
int search_records_count = 0;

// Per record, the points of every packed node on the current tree (the last
// exact score), and the nodes placed since during a Wagner build.
std::vector<std::vector<LandmarkPoint>> node_points_packed;

// Scratch of the exact scoring: the tree in the full numbering and its own
// child lists, so that the search's child arrays are left alone.
GivenTreeStore given_tree_store;

// Records that fail this test add nothing to estimated costs and are not refined.
bool takes_part(const LandmarkRecord& r) { return r.node_points && r.weight > 0 && r.factor != 0 && r.maxdist != 0; }

// The multiplier of a raw length without implied weighting.
double length_scale(const LandmarkRecord& r) {
  double s = static_cast<double>(char_records[r.char_number].weight) * r.factor;
  // A negative landmark weight means that none is set. With character weight 2, factor 0.5 and
  // landmark weight 3 the multiplier is 3; with landmark weight -1 it is 1.
  const double w = landmark_weights[config_first_landmark[r.config] + r.point];
  if (w >= 0) s *= w;
  return s;
}

// What a landmark adds to the tree's score for a length as score_landmark_char
// gives it (weighted without implied weighting, raw under it).
double landmark_value(const LandmarkRecord& r, double length) {
  if (!kimp_on) return length;
  // An estimated length can fall below the minimum. Unlike exact scoring, this leaves the minimum
  // as it is and counts the excess as 0, which also keeps the divisor from reaching zero through a
  // negative e.
  double e = length - r.minimum;
  if (e < 0) e = 0;
  return e / (e + kval) * r.eff_weight;
}

// The terminals' points in the packed numbering, taken once the numbering
// exists (the packing builds it after the landmark set-up).
bool terminal_points_set = false;
void set_terminal_points() {
  // Until packed_to_full exists the call does nothing and leaves the flag unset, so a later call
  // still does the copying.
  if (terminal_points_set || !packed_to_full) return;
  for (int l = 0; l < search_records_count; ++l) {
    const LandmarkRecord& r = search_records[l];
    if (!r.node_points) continue;
    auto& points = node_points_packed[static_cast<size_t>(l)];
    for (int t = 0; t < packed_ntax; ++t) points[static_cast<size_t>(t)] = r.node_points[packed_to_full[t]];
  }
  terminal_points_set = true;
}

}  // namespace

void prepare_landmark_search() {
  search_records = nullptr;
  search_records_count = 0;
  if (config_count == 0) {
    landmark_chars_used = 0;
    return;
  }
  // Using terminal points only implies using terminal points, so the wider switch is set before
  // the records are prepared.
  if (lmark_termpoints_only) lmark_termpoints = 1;
  prepare_landmarks();
  // The pointer is taken after prepare_landmarks() has built the records. From here on the search
  // refers to them through its own pointer, even if landmark_records changes.
  search_records = landmark_records;
  search_records_count = search_landmark_count;
  keep_search_work();
  // The checks below depend on the thread count, so it is settled before them, and the workers
  // start only after their work areas and the point tables exist.
  set_thread_count();
  if (thread_count > 0 && lmark_termpoints_only) err_abort("Multithreading can't be used with terminal points only");
  if (thread_count > 0 && lmark_lookahead) err_abort("Multithreading can't be used with \"lookahead\"");
  prepare_lookahead_work();
  if (thread_count > 0 && landmark_ambiguity) {
    bool warned = false;
    for (int c = 0; c < nchar; ++c) {
      if (!char_records[c].active || landmark_config_of(c) < 0 || !landmark_ambiguity[c]) continue;
      if (!warned)
        warn_user(
            "Multithread landmark searches are not\ncompatible with lmark \"ambig\" option. \"Ambig\"\noption will be "
            "turned off for all characters");
      warned = true;
      // The option is cleared for each active landmark character that has it, but the user is
      // warned just once.
      landmark_ambiguity[c] = 0;
    }
  }
  prepare_worker_work(thread_count);
  node_points_packed.assign(static_cast<size_t>(search_records_count), {});
  // Every slot starts as missing, so a node that has not been placed counts as unobserved in the
  // distance code instead of lying at the origin.
  for (auto& points : node_points_packed) points.assign(static_cast<size_t>(node_slots) + 2, missing_point);
  terminal_points_set = false;
  reset_landmark_error_stats();
  start_search_threads();
}

double landmark_tree_score(const int* packed_tree) {
  if (!search_records) return 0.0;
  // Needed before any estimate: the copy at the end of this function covers internal nodes only.
  set_terminal_points();
  // The optimiser reads the shared child lists: they point at our own for
  // the call, and the landmark records at the search's.
  GivenTreeLists lists(given_tree_store, packed_tree);
  struct RecordsScope {
    // The member initialisers save the shared values before the constructor body replaces them;
    // the destructor puts them back after leaving the search's work area.
    LandmarkRecord* records = landmark_records;
    int count = search_landmark_count;
    RecordsScope() {
      landmark_records = search_records;
      search_landmark_count = search_records_count;
      enter_search_work();
    }
    ~RecordsScope() {
      leave_search_work();
      landmark_records = records;
      search_landmark_count = count;
    }
  } scope;
  build_node_lists(node_list, lists.tree());
  double total = 0.0;
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active || r.weight == 0 || landmark_config_of(c) < 0) continue;
    total += score_landmark_char(lists.tree(), c);
  }
  // The root's slot holds the next free node number. With 5 terminals and internal nodes 5 to 8 it
  // is 9, so nodes 5 to 8 are copied. The estimates read these points until the next exact score.
  const int n = std::min(packed_tree[packed_ntax], node_slots);
  for (int l = 0; l < search_records_count; ++l) {
    const LandmarkRecord& r = search_records[l];
    if (!r.node_points) continue;
    auto& points = node_points_packed[static_cast<size_t>(l)];
    for (int v = packed_ntax; v < n; ++v) points[static_cast<size_t>(v)] = r.node_points[packed_to_full[v]];
  }
  return total;
}

// ---- Approximate insertion costs -------------------------------------------

namespace {

// The child arrays describe the tree given to the last build. The two lookups below do not check
// this, so a changed tree needs a new build first.
void build_own_children(const int* tree) { landmark_kids.build(tree); }
int first_child_of(int x) { return landmark_kids.first(x); }
int sister_in_clade(int x, int child) { return landmark_kids.sister(x, child); }

const LandmarkPoint& point_of(int l, int v) { return node_points_packed[static_cast<size_t>(l)][static_cast<size_t>(v)]; }

double dist(const LandmarkRecord& r, const LandmarkPoint& a, const LandmarkPoint& b) {
  return point_distance(a, b, r.dims);
}

// The Fermat point of the observed ones of a, b, c into *at, and the sum of
// the distances to them.
double star(const LandmarkRecord& r, const LandmarkPoint& a, const LandmarkPoint& b, const LandmarkPoint& c,
            LandmarkPoint* at) {
  // Missing points are left out instead of being treated as positions. One observed point gives
  // length 0, two give their distance with *at on the first, and none leaves *at unchanged.
  const LandmarkPoint* seen[3];
  int n = 0;
  for (const LandmarkPoint* p : {&a, &b, &c})
    if (point_observed(*p)) seen[n++] = p;
  if (n == 0) return 0.0;
  if (n == 1) {
    *at = *seen[0];
    return 0.0;
  }
  if (n == 2) {
    *at = *seen[0];
    return dist(r, *seen[0], *seen[1]);
  }
  // The scale belongs to the landmark, so it is set before each call to the Fermat routine. The
  // starting guess is a.
  fermat_scale = r.maxdist;
  LandmarkPoint f = a;
  fermat_for_dims(r.dims)(a, b, c, &f);
  if (r.dims == 2) f.z = 0;
  *at = f;
  return dist(r, f, a) + dist(r, f, b) + dist(r, f, c);
}

// The neighbour of t across the branch above it in the tree without the
// clade whose connector is stem: the parent, the grandparent when the parent
// is the stem, the root's other child when the parent is the root.
int branch_neighbour(const int* tree, int t, int stem) {
  const int root = packed_ntax;
  int u = tree[t];
  // Skipping the stem closes the gap left by the clade: the branch is measured as it would be once
  // the clade is taken out. Callers pass -1 when there is no stem to skip.
  if (u == stem && stem > 0) u = tree[stem];
  // The root is not treated as a point of its own: the branch runs straight on to terminal 0.
  // Terminal 0 itself gets -1, which callers treat as a missing neighbour.
  if (u == root) u = t == 0 ? -1 : 0;
  return u;
}

// The raw change of the landmark's length when the clade at x (rooted at r)
// joins the branch above t.
double insertion_length_change(int l, const int* tree, int x, int r, int t) {
  const LandmarkRecord& rec = search_records[l];
  const int stem = tree[x];
  const int u = branch_neighbour(tree, t, stem);
  LandmarkPoint scratch;
  const LandmarkPoint& pt = point_of(l, t);
  const LandmarkPoint pu = u >= 0 ? point_of(l, u) : missing_point;
  if (x < packed_ntax) {
    const LandmarkPoint& px = point_of(l, x);
    if (!point_observed(px)) return 0.0;
    if (!point_observed(pt)) return point_observed(pu) ? dist(rec, px, pu) : 0.0;
    // The new star replaces the branch from t to its neighbour. On a line with t at 0, u at 4 and
    // the terminal at 6, the star measures 6 and the change is 6 - 4 = 2.
    return star(rec, px, pt, pu, &scratch) - (point_observed(pu) ? dist(rec, pt, pu) : 0.0);
  }
  // The clade's root branch is opened between r and q.
  int rr = r, q;
  // The node x disappears when the clade is rerooted, so a rooting at x or at one of its children
  // opens the single branch between the two children. Any deeper rooting opens the branch from r
  // to its parent.
  if (r == x || tree[r] == x) {
    rr = r == x ? first_child_of(x) : r;
    q = sister_in_clade(x, rr);
  } else {
    q = tree[r];
  }
  const LandmarkPoint& pr = point_of(l, rr);
  const LandmarkPoint& pq = point_of(l, q);
  // Joining two branches creates two nodes, one on each. Their five segments replace the two old
  // branches, whose lengths are therefore subtracted.
  if (point_observed(pr) && point_observed(pt) && point_observed(pq) && point_observed(pu)) {
    LandmarkPoint a = pr, b = pr;
    const double length = optimize_two_nodes(rec, pt, pu, pr, pq, &a, &b);
    return length - (dist(rec, pr, pq) + dist(rec, pt, pu));
  }
  // With no point at the clade's end of the opened branch, only q can represent the clade, and it
  // is joined to the target branch like a terminal.
  if (!point_observed(pr)) {
    if (point_observed(pt)) return star(rec, pt, pu, pq, &scratch) - (point_observed(pu) ? dist(rec, pt, pu) : 0.0);
    return point_observed(pq) && point_observed(pu) ? dist(rec, pq, pu) : 0.0;
  }
  return star(rec, pu, pr, pq, &scratch) - (point_observed(pq) ? dist(rec, pr, pq) : 0.0);
}

}  // namespace

// A negative margin in force means that none is set, and the general error margin applies.
double active_landmark_margin() {
  return landmark_margin_in_force >= 0 ? landmark_margin_in_force : error_margin;
}

namespace {

// The approximate cost, discounted by the margin in force. Reads the points
// and the tree only, so the workers may price candidates side by side.
double insertion_cost(const int* tree, int x, int r, int t) {
  const double m = active_landmark_margin();
  double cost = 0.0;
  for (int l = 0; l < search_records_count; ++l) {
    const LandmarkRecord& rec = search_records[l];
    if (!takes_part(rec)) continue;
    double d = insertion_length_change(l, tree, x, r, t);
    if (!kimp_on) d *= length_scale(rec);
    // Under implied weighting the same change in length costs less the further a landmark is above
    // its minimum, so the cost is the difference of two values and not the value of d.
    cost += landmark_value(rec, rec.clip_score + d) - landmark_value(rec, rec.clip_score);
  }
  if (m != 0) {
    // A cost of 2 with a margin of 0.25 becomes 1.5. record_approximation_error() divides by 1 - m
    // to undo this.
    cost -= cost * m;
    if (cost < 0) cost = 0;
  }
  return cost;
}

}  // namespace

double score_clade_insertion(const int* tree, int x, int r, int t) {
  // A margin of 1 or more would discount the whole estimate, so no geometry is computed.
  if (active_landmark_margin() >= 1.0 || !search_records) return 0.0;
  set_terminal_points();
  return insertion_cost(tree, x, r, t);
}

namespace {

// Clip scores for a build or a clip: the lengths of the tree without the
// clade, estimated by the current lengths less the clade's cost at its place.
void set_clip_scores(const int* tree, int x, int r, int t) {
  for (int l = 0; l < search_records_count; ++l) {
    LandmarkRecord& rec = search_records[l];
    if (!takes_part(rec)) continue;
    // A negative t means that no clade is removed, and the clip score is then the full length.
    double d = t < 0 ? 0.0 : insertion_length_change(l, tree, x, r, t);
    if (!kimp_on) d *= length_scale(rec);
    rec.clip_score = rec.length - d;
  }
}

}  // namespace

void place_new_node_points(const int* tree, int a, int b, int c) {
  (void)tree;
  set_terminal_points();
  for (int l = 0; l < search_records_count; ++l) {
    LandmarkRecord& rec = search_records[l];
    if (!rec.node_points) continue;
    auto& points = node_points_packed[static_cast<size_t>(l)];
    // The root takes the point of a and the first inner node the star of all three, so the length
    // of this starting tree is just the star. It becomes the clip score to which
    // place_joined_node_points() adds.
    points[static_cast<size_t>(packed_ntax)] = points[static_cast<size_t>(a)];
    double d = star(rec, points[static_cast<size_t>(a)], points[static_cast<size_t>(b)], points[static_cast<size_t>(c)],
                    &points[static_cast<size_t>(packed_ntax) + 1]);
    if (!kimp_on) d *= length_scale(rec);
    rec.clip_score = d;
  }
}

void start_landmark_insertions() {
  // The insertions start from the lengths in the records, as they would for a complete tree with
  // nothing clipped.
  for (int l = 0; l < search_records_count; ++l) search_records[l].clip_score = search_records[l].length;
}

void place_joined_node_points(const int* tree, int b) {
  const int stem = tree[b];
  int t = -1;
  // Looks for the other node attached to the same stem. The root's slot is passed over because it
  // holds a node count, not a parent.
  for (int v = 0; v < tree[packed_ntax] && t < 0; ++v)
    if (v != b && v != packed_ntax && tree[v] == stem) t = v;
  if (t < 0) return;
  // The stem has just been inserted, so its own upper neighbour is the far end of the branch that
  // was split.
  const int u = branch_neighbour(tree, stem, -1);
  for (int l = 0; l < search_records_count; ++l) {
    const LandmarkRecord& rec = search_records[l];
    if (!rec.node_points) continue;
    auto& points = node_points_packed[static_cast<size_t>(l)];
    const LandmarkPoint& pt = points[static_cast<size_t>(t)];
    const LandmarkPoint pu = u >= 0 ? points[static_cast<size_t>(u)] : missing_point;
    // The tree's length grows by the star less the branch it opened.
    double d = star(rec, points[static_cast<size_t>(b)], pt, pu, &points[static_cast<size_t>(stem)]);
    // If either end is missing, no measured branch was replaced and nothing is subtracted.
    if (point_observed(pt) && point_observed(pu)) d -= dist(rec, pt, pu);
    if (!kimp_on) d *= length_scale(rec);
    search_records[l].clip_score += d;
  }
}

void refine_wagner_points(const int* tree) {
  const int n = std::min(tree[packed_ntax], node_slots), root = packed_ntax;
  build_own_children(tree);
  // A marked node still has to be recomputed. All start marked, and one is cleared when its point
  // has settled.
  std::vector<unsigned char> marks(static_cast<size_t>(n) + 1);
  for (int l = 0; l < search_records_count; ++l) {
    const LandmarkRecord& rec = search_records[l];
    if (!takes_part(rec)) continue;
    auto& points = node_points_packed[static_cast<size_t>(l)];
    std::fill(marks.begin(), marks.end(), 1);
    fermat_scale = rec.maxdist;
    const FermatRoutine fermat = fermat_for_dims(rec.dims);
    // The bound leaves two passes fewer than lmark_maxiters: a value of 10 allows at most 8.
    for (int pass = 1; pass + 1 < lmark_maxiters; ++pass) {
      bool moved = false;
      for (int x = n - 1; x > root; --x) {
        // A zero parent denotes a slot not used in this tree. Unmarked nodes are skipped because
        // neither they nor their neighbours have moved since they settled.
        if (tree[x] == 0 || !marks[static_cast<size_t>(x)]) continue;
        const int a = landmark_kids.a[static_cast<size_t>(x)], b = landmark_kids.b[static_cast<size_t>(x)];
        if (a < 0 || b < 0) continue;
        const int third = branch_neighbour(tree, x, -1);
        if (third < 0) continue;
        const LandmarkPoint &pa = points[static_cast<size_t>(a)], &pb = points[static_cast<size_t>(b)],
                            &pc = points[static_cast<size_t>(third)];
        if (!point_observed(pa) || !point_observed(pb) || !point_observed(pc)) continue;
        // A copy is needed, since the stored point is overwritten before the movement is measured.
        const LandmarkPoint before = points[static_cast<size_t>(x)];
        LandmarkPoint after = before;
        fermat(pa, pb, pc, &after);
        if (rec.dims == 2) after.z = 0;
        // Written back at once, so nodes handled later in the same pass already use the new
        // position.
        points[static_cast<size_t>(x)] = after;
        if (std::fabs(after.x - before.x) >= lmark_itercut || std::fabs(after.y - before.y) >= lmark_itercut ||
            std::fabs(after.z - before.z) >= lmark_itercut) {
          // A node that moved makes the points of its parent and children out of date, so they are
          // marked again even if they had settled.
          marks[static_cast<size_t>(x)] = marks[static_cast<size_t>(tree[x])] = 1;
          marks[static_cast<size_t>(a)] = marks[static_cast<size_t>(b)] = 1;
          moved = true;
        } else {
          marks[static_cast<size_t>(x)] = 0;
        }
      }
      if (!moved) break;
    }
  }
}

// ---- Two-node point optimiser ----------------------------------------------

namespace {

double four_point_sum(int dims, const LandmarkPoint& a, const LandmarkPoint& b, const LandmarkPoint& c,
                      const LandmarkPoint& d, const LandmarkPoint& p) {
  double s = 0;
  for (const LandmarkPoint* q : {&a, &b, &c, &d}) s += point_distance(*q, p, dims);
  return s;
}

// Returns a reference, so the line search moves the point itself.
double& coordinate(LandmarkPoint& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

void four_point_line_search(int dims, const LandmarkPoint& a, const LandmarkPoint& b, const LandmarkPoint& c,
                            const LandmarkPoint& d, int axis, double low, double high, int sweep, LandmarkPoint* p) {
  // The first step is a twentieth of the range in sweep 0 and a 21st in sweep 1. A range of zero
  // gives a zero step, and the search ends at its first comparison.
  double w = (high - low) / (sweep + 20), direction = 1;
  double& v = coordinate(*p, axis);
  for (int k = 0; k < 50; ++k) {
    const double s0 = four_point_sum(dims, a, b, c, d, *p);
    v += direction * w;
    const double s1 = four_point_sum(dims, a, b, c, d, *p);
    if (s1 < s0) continue;
    if (s1 - s0 < 0.0001) break;
    // After a step that made things worse, the point goes back half of it and the direction turns.
    // From 10 a failed step of 2 reaches 12, returns to 11 with step 1, and tries 10 next.
    w *= 0.5;
    v -= direction * w;
    direction = -direction;
  }
}

void four_point_start(const LandmarkRecord& r, const LandmarkPoint& a, const LandmarkPoint& b,
                      const LandmarkPoint& c, const LandmarkPoint& d, LandmarkPoint* p) {
  const LandmarkPoint incoming = *p;
  // The search starts at the mean of the four points and then moves along one axis at a time.
  p->x = (a.x + b.x + c.x + d.x) * 0.25;
  p->y = (a.y + b.y + c.y + d.y) * 0.25;
  p->z = (a.z + b.z + c.z + d.z) * 0.25;
  double previous = 555555555.0, s = previous;
  for (int sweep = 0; sweep < 2; ++sweep) {
    four_point_line_search(r.dims, a, b, c, d, 0, r.min_x, r.max_x, sweep, p);
    four_point_line_search(r.dims, a, b, c, d, 1, r.min_y, r.max_y, sweep, p);
    four_point_line_search(r.dims, a, b, c, d, 2, r.min_z, r.max_z, sweep, p);
    s = four_point_sum(r.dims, a, b, c, d, *p);
    // Another sweep only when the first made it worse by the cut or more.
    if (!(s - previous >= lmark_itercut)) break;
    previous = s;
  }
  // The point given by the caller is restored only if the sum ends above this ceiling.
  if (s > 555555555.0) *p = incoming;
}

double refine_two_nodes(const LandmarkRecord& r, const LandmarkPoint& a, const LandmarkPoint& b,
                        const LandmarkPoint& c, const LandmarkPoint& d, LandmarkPoint* p, LandmarkPoint* q) {
  const FermatRoutine fermat = fermat_for_dims(r.dims);
  for (int k = 0; k < 2; ++k) {
    // q is placed from c, d and the current p before p is placed from a, b and the new q. The
    // incoming q therefore serves at most as a starting guess, while the incoming p affects the
    // result directly.
    fermat(c, d, *p, q);
    fermat(a, b, *q, p);
  }
  return point_distance(*p, *q, r.dims) + point_distance(*p, b, r.dims) + point_distance(*q, c, r.dims) +
         point_distance(*q, d, r.dims) + point_distance(*p, a, r.dims);
}

LandmarkPoint midpoint(const LandmarkPoint& a, const LandmarkPoint& b) {
  return {a.x == b.x ? a.x : (a.x + b.x) * 0.5, a.y == b.y ? a.y : (a.y + b.y) * 0.5,
          a.z == b.z ? a.z : (a.z + b.z) * 0.5};
}

}  // namespace

double optimize_two_nodes(const LandmarkRecord& r, const LandmarkPoint& a, const LandmarkPoint& b,
                          const LandmarkPoint& c, const LandmarkPoint& d, LandmarkPoint* p_out,
                          LandmarkPoint* q_out) {
  fermat_scale = r.maxdist;
  double best = 99999999.0;
  LandmarkPoint p = *p_out, q = *q_out;
  // Each attempt refines p and q in place, but the outputs change only when the total is shorter.
  // They therefore hold the pair that belongs to best, whatever later starts give.
  auto attempt = [&] {
    const double length = refine_two_nodes(r, a, b, c, d, &p, &q);
    if (length < best) {
      best = length;
      *p_out = p;
      *q_out = q;
    }
  };
  p = midpoint(a, b);
  q = p;
  attempt();
  p = a;
  attempt();
  p = b;
  attempt();
  q = midpoint(c, d);
  attempt();
  q = c;
  attempt();
  q = d;
  attempt();
  // The last start puts both nodes at one point near all four ends, which suits layouts where the
  // middle segment is very short.
  four_point_start(r, a, b, c, d, &p);
  q = p;
  attempt();
  return best;
}

// ---- Approximation errors --------------------------------------------------

namespace {

// Counts cases by whole percent from 0 to 100. Estimates above the exact cost go into over, those
// below it into under.
struct ErrorHistogram {
  int over[101] = {};
  int under[101] = {};
  void clear() {
    std::fill(over, over + 101, 0);
    std::fill(under, under + 101, 0);
  }
};
ErrorHistogram total_errors, stage_errors;

struct ErrorStats {
  int n = 0;
  double sum = 0, mean = 0, spread = 0;
  int min = 100, max = 0;
};

ErrorStats statistics(const ErrorHistogram& h) {
  ErrorStats s;
  for (int i = 0; i <= 100; ++i) {
    s.n += h.over[i] + h.under[i];
    // Under cases count as negative percentages. With two cases at over 10 and one at under 4, n
    // is 3, the sum 16, the mean about 5.33, the least -4, the greatest 10 and the spread about
    // 5.72.
    s.sum += static_cast<double>(i) * (h.over[i] - h.under[i]);
    if (h.over[i]) s.min = std::min(s.min, i), s.max = std::max(s.max, i);
    if (h.under[i]) s.min = std::min(s.min, -i), s.max = std::max(s.max, -i);
  }
  // One case or none gives no spread, so a fixed 100 is reported and the mean stands in for both
  // extremes.
  if (s.n < 2) {
    s.mean = std::trunc(s.sum);
    s.min = s.max = static_cast<int>(s.mean);
    s.spread = 100.0;
    return s;
  }
  s.mean = s.sum / s.n;
  double squares = 0;
  for (int i = 0; i <= 100; ++i) {
    squares += h.over[i] * (s.mean - i) * (s.mean - i);
    squares += h.under[i] * (s.mean + i) * (s.mean + i);
  }
  // The spread is the square root of the sum of squares divided by n - 1
  // (not the standard deviation, and max starts at 0): the margins that the
  // staged schedule derives, and results stored with them, rest on this
  // form, so it is kept as it is.
  s.spread = squares == 0 ? 0.0 : std::sqrt(squares) / (s.n - 1);
  return s;
}

}  // namespace

void check_landmark_wtsets() {
  if (!kimp_on || !xkimp_on || wt_set_count <= 0 || !char_wt_set) return;
  // Per set: 0 no active member seen yet, 1 ordinary members, 2 landmark ones.
  std::vector<unsigned char> kind_of_set(static_cast<size_t>(wt_set_count), 0);
  for (int c = 0; c < nchar; ++c) {
    const int set = char_wt_set[c];
    // Inactive characters and those whose set number is out of range cannot make a set mixed.
    if (!char_records[c].active || set < 0 || set >= wt_set_count) continue;
    const unsigned char kind = char_records[c].char_type == type_landmark ? 2 : 1;
    unsigned char& mark = kind_of_set[static_cast<size_t>(set)];
    if (mark == 0) mark = kind;
    else if (mark != kind) err_abort("Cannot search trees with weighting sets mixing landmark and non-landmark chars.");
  }
}

void reset_landmark_error_stats() {
  if (error_margin >= 1.0 && error_stage_count == 0 && lmark_report_errors)
    err_abort("With tolerance 100%, error margins can't be calculated");
  // Only the totals are cleared; the counts for the current stage have their own reset and may
  // span a different period.
  total_errors.clear();
}

void reset_landmark_stage_stats() { stage_errors.clear(); }

void record_approximation_error(double estimate, double exact, double base) {
  const double m = active_landmark_margin();
  if (m >= 1.0) return;
  // Dividing by 1 - m restores the estimate before its discount. With base 100, estimate 103 and
  // margin 0.25, a is 4; an exact score of 103 makes e 3, and the error is 25 percent over.
  const double a = (estimate - base) / (1 - m), e = exact - base;
  // A zero estimate cannot be the divisor below, so the case is counted as no error, in the totals
  // only.
  if (a == 0) {
    ++total_errors.over[0];
    return;
  }
  double p = 100 * (a - e) / a;
  const bool under = p < 0;
  // Over cases are rounded to the nearest percent, under cases are cut down to the whole percent,
  // and anything beyond 100 shares the last bin.
  p = under ? -p : p + 0.5;
  const int bin = p > 100 ? 100 : static_cast<int>(p);
  if (under) {
    ++total_errors.under[bin];
    ++stage_errors.under[bin];
  } else {
    ++total_errors.over[bin];
    ++stage_errors.over[bin];
  }
}

double report_landmark_error(int print, int statistic) {
  if (!landmark_chars_used || (print && !lmark_report_errors) || error_margin >= 1.0) return 0.0;
  const ErrorStats s = statistics(total_errors);
  // Printing and querying are separate uses: with print set the text is written and 0 returned,
  // otherwise statistic selects the value.
  if (print) {
    if (s.n == 0) out_printf("Landmark approximation: error not evaluated (no cases)\n");
    else if (s.n == 1) out_printf("Landmark approximation: error %.1f percent (single case)\n", s.mean);
    else
      out_printf("Landmark approximation: error %.1f%% \u00b1 %.1f (min=%i, max=%i, %i cases)\n", s.mean, s.spread,
                 s.min, s.max, s.n);
    return 0.0;
  }
  if (s.n == 0) return 0.0;
  switch (statistic) {
    case 0: return s.mean;
    case 1: return s.spread;
    case 2: return s.min;
    case 3: return s.max;
    case 4: return s.n;
    default: return -1.0;
  }
}

void update_error_margin() {
  const ErrorStats s = statistics(stage_errors);
  // Fewer than two cases say nothing about spread, so the margin stays as it was.
  if (s.n < 2 || error_stage_stdd == 0) return;
  // error_stage_stdd is a percentage of the spread. With mean 8, spread 4 and a setting of 150,
  // the candidate is (8 + 6) * 0.01 = 0.14.
  const double spread = std::fabs(error_stage_stdd * 0.01 * s.spread);
  const double candidate = std::max(0.0, (s.mean + spread) * 0.01);
  // A positive setting can only raise the margin and a negative one can only lower it.
  if (error_stage_stdd > 0 ? candidate > error_margin : candidate < error_margin) error_margin = candidate;
}

namespace {

// How many stages of the schedule begin by done of total positions.
int stages_due(int done, int total) {
  // The long long constant keeps the product from overflowing an int. For 30 of 80 positions the
  // share is 37, so with starts at 0, 25 and 50 two stages are due.
  const int share = static_cast<int>(100LL * done / total);
  int due = 0;
  for (int i = 0; i < error_stage_count && i < max_error_stages; ++i)
    if (share >= error_stage_start[i]) due = i + 1;
  return due;
}

}  // namespace

double staged_error_margin(int done, int total) {
  if (error_stage_count <= 0 || total <= 0) return error_margin;
  const int due = stages_due(done, total);
  // Before the first stage begins the margin is 0, so estimates are not discounted.
  return due == 0 ? 0.0 : error_stage_margin[due - 1];
}

bool advance_margin_stage(MarginSchedule& schedule, int done, int total) {
  if (error_stage_count <= 0 || total <= 0) {
    schedule.margin = error_margin;
    return false;
  }
  const int due = stages_due(done, total);
  // A stage is entered once and never left for an earlier one. If progress jumps past several
  // starts, the schedule goes straight to the latest.
  if (due <= schedule.stage) {
    if (schedule.stage == 0) schedule.margin = 0.0;
    return false;
  }
  schedule.stage = due;
  schedule.margin = error_stage_margin[due - 1];
  // On entering the last stage, its preset margin is first made the general one, because
  // update_error_margin() compares the observed errors with error_margin. The result is then
  // copied back to the schedule.
  if (due == std::min(error_stage_count, max_error_stages) && error_stage_stdd != 0) {
    error_margin = schedule.margin;
    update_error_margin();
    schedule.margin = error_margin;
  }
  return true;
}

// ---- What the landmark swapper reads of the landmark scoring ---------------

void LandmarkCurrentState::save() {
  // Copies the points of all nodes, so a trial tree may overwrite them. Clip scores are not saved
  // and have to be set again when needed.
  points = node_points_packed;
  lengths.resize(static_cast<size_t>(search_records_count));
  scores.resize(lengths.size());
  for (int l = 0; l < search_records_count; ++l) {
    lengths[static_cast<size_t>(l)] = search_records[l].length;
    scores[static_cast<size_t>(l)] = search_records[l].score;
  }
}

void LandmarkCurrentState::restore() {
  // The saved arrays must come from the same set of search records, as they are read by record
  // number without a size check.
  node_points_packed = points;
  for (int l = 0; l < search_records_count; ++l) {
    search_records[l].length = lengths[static_cast<size_t>(l)];
    search_records[l].score = scores[static_cast<size_t>(l)];
  }
}

namespace {

struct MoveBatch {
  const int* tree;
  int clade;
  std::vector<PricedMove>& moves;
};

void price_move(int i, void* context) {
  auto* batch = static_cast<MoveBatch*>(context);
  // Each index writes only its own move, so the order in which the moves are priced does not
  // affect the results.
  PricedMove& m = batch->moves[static_cast<size_t>(i)];
  m.landmark = insertion_cost(batch->tree, batch->clade, m.rooting, m.target);
}

}  // namespace

void price_landmark_moves(const int* tree, int x, std::vector<PricedMove>& moves) {
  // The landmark fields of the moves are left as they were in this case, so the caller must have
  // given them a value.
  if (active_landmark_margin() >= 1.0) return;
  MoveBatch batch{tree, x, moves};
  run_landmark_job(static_cast<int>(moves.size()), price_move, &batch);
}

ClipLandmarkCosts clip_landmark_costs(const int* tree, int x, int sister) {
  // A clade is measured at its present rooting, the branch between its two children. For an
  // internal x the child arrays must already describe this tree.
  const int own_rooting = x < packed_ntax ? x : first_child_of(x);
  set_terminal_points();
  // The sister names the branch where the clade now sits. These clip scores are also the baseline
  // that price_landmark_moves() uses for the same clip.
  set_clip_scores(tree, x, own_rooting, sister);
  double own_cost = 0.0;
  for (int l = 0; l < search_records_count; ++l) {
    const LandmarkRecord& rec = search_records[l];
    if (takes_part(rec)) own_cost += landmark_value(rec, rec.length) - landmark_value(rec, rec.clip_score);
  }
  // With a landmark part of 20 and an own cost of 3, the third value is 17, the estimate for the
  // tree without the clade.
  return {landmark_tree_part, own_cost, landmark_tree_part - own_cost};
}

double landmark_move_fit_difference(double packed_change, const LandmarkCurrentState& current) {
  double worse = std::max(0.0, packed_change), better = std::max(0.0, -packed_change);
  for (int l = 0; l < search_records_count; ++l) {
    const LandmarkRecord& rec = search_records[l];
    if (!takes_part(rec)) continue;
    // Under implied weighting the records hold fits already divided by the character's weight, so
    // it is multiplied back; without it the scores are used as they are.
    const double w = kimp_on ? static_cast<double>(char_records[rec.char_number].weight) : 1.0;
    // The records must hold the scores of the new tree by now, and current those saved from the
    // old one.
    const double change = w * (rec.score - current.scores[static_cast<size_t>(l)]);
    if (change > 0) worse += change;
    else better -= change;
  }
  // A packed change of 2 with landmark changes of +2 and -1 gives worse 4, better 1 and a result
  // of 0.75. The result is negative when gains outweigh losses, and 0 when nothing got worse.
  return worse > 0 ? (worse - better) / worse : 0.0;
}
