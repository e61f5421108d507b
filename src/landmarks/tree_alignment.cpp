// Alignment of one configuration so that its landmark score on a binary
// reference tree becomes small: each configuration is moved as a rigid body
// toward its neighbours on the tree, guided by the Fermat length of each
// node's three neighbours and checked by the real score; and the random
// moves of `lmrealign random`.
#include <cmath>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "landmarks/copy_moves.h"
#include "landmarks/fermat.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_optimiser.h"
#include "landmarks/landmark_scores.h"
#include "landmarks/realignment.h"
#include "engine/child_arrays.h"

namespace {

// A bit of realign_warned; once it is set, the warning about missing landmarks is not printed
// again.
constexpr int warned_missing_landmarks = 2;

struct LevelSettings {
  int restarts, passes, sweeps, improvement_limit;
};
// Indexed by the clamped realign_level. Restarts come on top of the first attempt, so level 3
// tries each sister pair four times per visit, in 5 sweeps within each of 5 passes.
constexpr LevelSettings level_table[5] = {{0, 1, 1, 1}, {0, 2, 2, 2}, {0, 4, 4, 4}, {3, 5, 5, 5}, {5, 7, 7, 7}};

// The state of one tree alignment.
struct TreeAlignment {
  const int* tree = nullptr;
  int cfg = 0, n = 0, dims = 2;
  LevelSettings level{};
  std::vector<int> nodes;               // nodes present in the tree
  ConfigCopy *current = nullptr, *saved = nullptr;
  LandmarkPoint* node_points = nullptr;  // optimised points, node x n
  double xs = 0, ys = 0;
};

// Set by align_by_tree for the length of one alignment. The helpers below dereference it without a
// test, so they may run only while it is set.
TreeAlignment* alignment = nullptr;

void copy_set(ConfigCopy* to, const ConfigCopy* from) {
  for (int v = 0; v < node_slots; ++v) copy_config_copy(to[v], from[v]);
}

// Internal nodes take the points of the last scoring.
void take_node_points(ConfigCopy* set) {
  // The loop starts above the root, node ntax, because score_aligned_config does not store points
  // for the root either.
  TreeAlignment& a = *alignment;
  for (int v = ntax + 1; v < tree_node_count(a.tree); ++v)
    for (int p = 0; p < a.n; ++p) set[v].points[p] = a.node_points[static_cast<size_t>(v) * a.n + p];
}

double score_current() {
  TreeAlignment& a = *alignment;
  return score_aligned_config(a.tree, a.cfg, a.current, a.node_points);
}

// Sums over the landmarks the weighted length of the star joining x, y and p at their Fermat
// point; smaller is better. A landmark missing in one of the three adds nothing. It reads
// config_copies, so it sees trial moves at once, without a scoring of the whole tree.
double triplet_length(int x, int y, int p, int cfg) {
  TreeAlignment& a = *alignment;
  fermat_scale = 1.0;
  const FermatRoutine fermat = fermat_for_dims(a.dims);
  double sum = 0;
  const LandmarkPoint *X = config_copies[x].points, *Y = config_copies[y].points, *P = config_copies[p].points;
  for (int i = 0; i < a.n; ++i) {
    if (!point_observed(X[i]) || !point_observed(Y[i]) || !point_observed(P[i])) continue;
    LandmarkPoint f = P[i];
    fermat(X[i], Y[i], P[i], &f);
    sum += realign_weight(cfg, i) * (point_distance(f, X[i], a.dims) + point_distance(f, Y[i], a.dims) +
                                point_distance(f, P[i], a.dims));
  }
  return sum;
}

// Rotations about z, shifts along x and y; in 3-D also the other two axes.
int move_round(MovedCopies& mc, int parent, bool joint) {
  // Counts what the line searches report as improved; the caller stops once a whole round returns
  // nothing. The joint flag only swaps the order in which the two extra 3-D axes are tried.
  int improved = 0;
  const bool three_d = alignment->dims == 3;
  improved += line_search_copy_rotation(mc, 2);
  improved += line_search_copy_shift(mc, 0, mean_shift_step(mc.t, parent, mc.n, mc.cfg, 0), 0.001);
  improved += line_search_copy_shift(mc, 1, mean_shift_step(mc.t, parent, mc.n, mc.cfg, 1), 0.001);
  if (three_d) {
    improved += line_search_copy_rotation(mc, joint ? 1 : 0);
    improved += line_search_copy_rotation(mc, joint ? 0 : 1);
    improved += line_search_copy_shift(mc, 2, mean_shift_step(mc.t, parent, mc.n, mc.cfg, 2), 0.001);
  }
  return improved;
}

// Applies four small random moves in a row. Each component is negative, positive or zero with
// nearly equal chance: with size 2.0 a shift is -0.2, 0.2 or 0 and an angle -0.2, 0.2 or 0. The
// draws stand in separate statements, which fixes their order and keeps a random sequence
// repeatable.
void perturb_node_config(int node, int cfg, double size) {
  static const double signs[3] = {-1.0, 1.0, 0.0};
  for (int i = 0; i < 4; ++i) {
    const double angle = 0.2 * signs[next_random() % 3];
    const double dy = 0.1 * size * signs[next_random() % 3];
    const double dx = 0.1 * size * signs[next_random() % 3];
    transform_copy_planar(node, cfg, dx, dy, angle);
  }
}

// Moves the sisters x and y, first together and then one at a time, to shorten their star with p,
// the ancestor of their parent v. The best placement so far is held in keep, along with the
// centres, since points and centres must be restored as a pair.
void align_sister_pair(int x, int y, int p, int v, int cfg) {
  TreeAlignment& a = *alignment;
  std::vector<LandmarkPoint> keep[3];
  LandmarkPoint keep_centre[3];
  const int kept_nodes[3] = {x, y, v};
  auto save = [&] {
    for (int i = 0; i < 3; ++i) {
      const ConfigCopy& c = config_copies[kept_nodes[i]];
      keep[i].assign(c.points, c.points + c.count);
      keep_centre[i] = centerpts[kept_nodes[i]];
    }
  };
  auto restore = [&](int which) {
    ConfigCopy& c = config_copies[kept_nodes[which]];
    for (int q = 0; q < c.count; ++q) c.points[q] = keep[which][static_cast<size_t>(q)];
    centerpts[kept_nodes[which]] = keep_centre[which];
  };
  save();
  double best = triplet_length(x, y, p, cfg);
  int loops = 0;
  for (int attempt = 0; attempt <= a.level.restarts; ++attempt) {
    // Each attempt ends with keep equal to the live copies, by saving or by restoring, so a
    // restart perturbs the best placement found so far and not the last failure.
    if (attempt > 0) {
      perturb_node_config(x, cfg, best);
      perturb_node_config(y, cfg, best);
      update_copy_centre(x, a.n);
      update_copy_centre(y, a.n);
    }
    double s = triplet_length(x, y, p, cfg);
    restore(2);
    // The searches call this to judge a trial move, and receive s by address so that the running
    // score carries over from the joint moves to the single ones.
    auto measure = [=] { return triplet_length(x, y, p, cfg); };
    for (;;) {
      const double previous = s;
      int improved = 0;
      {
        MovedCopies joint(x, y, a.n, cfg, measure, &s);
        improved += move_round(joint, p, true);
      }
      update_copy_centre(x, a.n);
      update_copy_centre(y, a.n);
      for (int moved : {y, x}) {
        MovedCopies single(moved, -1, a.n, cfg, measure, &s);
        improved += move_round(single, p, false);
      }
      // Stops when a round gains under 0.05 percent: from 2.0 to 1.9995 is 0.00025, so it ends.
      // The test on previous avoids dividing by zero. The counter loops is not reset between
      // attempts, so the restarts share one allowance; once it is used up, each further attempt
      // gets a single round.
      const double gain = previous > 0 ? (previous - s) / previous : 0.0;
      if (gain < 0.0005 || !improved || loops > a.level.improvement_limit) break;
      ++loops;
    }
    if (s < best) {
      best = s;
      save();
    } else {
      for (int i = 0; i < 3; ++i) restore(i);
    }
  }
  for (int i = 0; i < 3; ++i) restore(i);
}

// Visits the internal nodes in node_list order and aligns the two children of each against its
// ancestor. The root is left out because the triplet needs an ancestor. Only the first child and
// its sister are used, which is why the tree must be binary.
void tree_alignment_pass(const int* tree, int cfg) {
  TreeAlignment& a = *alignment;
  const int internal = tree_node_count(tree) - ntax;
  for (int sweep = 0; sweep < a.level.sweeps; ++sweep)
    for (int i = 0; i < internal; ++i) {
      const int v = node_list[i];
      if (v == ntax) continue;
      const int x = first_child[v], y = next_sister[x];
      align_sister_pair(x, y, tree[v], v, cfg);
    }
}

// Climbs from each taxon in the tree until it meets the node or the root, and lists it if it met
// the node; the root itself therefore yields all taxa of the tree. The list needs room for ntax
// entries.
int list_clade_taxa(int node, int* list) {
  const int* tree = alignment->tree;
  int count = 0;
  for (int t = 0; t < ntax; ++t) {
    if (!tree[t]) continue;
    int u = t;
    while (u != node && u != ntax) u = tree[u];
    if (u == node) list[count++] = t;
  }
  return count;
}

double signed_by_draw(double magnitude) {
  const int sign = next_random() % 3;
  return sign == 0 ? -magnitude : sign == 1 ? magnitude : 0.0;
}

// Picks zero to three nodes, possibly the same one twice, and moves the taxa below each. Every
// taxon draws its own move, so a clade does not shift as one body. The largest angle is 99 * 20 /
// 10000 = 0.198, and the largest shift is nine times the spread on that axis.
void perturb_tree_configs(int cfg, const int* tree) {
  TreeAlignment& a = *alignment;
  std::vector<int> taxa(static_cast<size_t>(ntax) + 1);
  const int count = next_random() % 4;
  for (int i = 0; i < count; ++i) {
    const int node = a.nodes[static_cast<size_t>(next_random() % static_cast<int>(a.nodes.size()))];
    int listed = 0;
    if (node < ntax) {
      if (tree[node]) taxa[static_cast<size_t>(listed++)] = node;
    } else {
      listed = list_clade_taxa(node, taxa.data());
    }
    for (int j = 0; j < listed; ++j) {
      const double angle = signed_by_draw((next_random() % 100) * 20 / 10000.0);
      const double dx = signed_by_draw((next_random() % 10) * a.xs * 20 * 0.05);
      const double dy = signed_by_draw((next_random() % 10) * a.ys * 20 * 0.05);
      transform_copy_planar(taxa[static_cast<size_t>(j)], cfg, dx, dy, angle);
    }
  }
}

// Spreads: over the taxa not skipped, the mean of each taxon's mean
// absolute difference from the first of them, landmark by landmark.
void compute_spreads(const unsigned char* skipped) {
  // The reference taxon counts too, with difference 0: three taxa with mean x differences 0, 2 and
  // 4 give xs = 2. With no usable taxon both spreads are 0, and the random shifts vanish with
  // them.
  TreeAlignment& a = *alignment;
  int first = -1;
  for (int t = 0; t < ntax && first < 0; ++t)
    if (!skipped[t] && a.tree[t]) first = t;
  double sx = 0, sy = 0;
  int taxa = 0;
  for (int t = 0; t < ntax && first >= 0; ++t) {
    if (skipped[t] || !a.tree[t]) continue;
    const LandmarkPoint *P = a.current[t].points, *F = a.current[first].points;
    double mx = 0, my = 0;
    int seen = 0;
    for (int i = 0; i < a.n; ++i) {
      if (!point_observed(P[i]) || !point_observed(F[i])) continue;
      mx += std::fabs(P[i].x - F[i].x);
      my += std::fabs(P[i].y - F[i].y);
      ++seen;
    }
    if (seen) {
      sx += mx / seen;
      sy += my / seen;
    }
    ++taxa;
  }
  a.xs = taxa ? sx / taxa : 0.0;
  a.ys = taxa ? sy / taxa : 0.0;
}

}  // namespace

// Builds temporary records from the copies and adds up the optimised score of each landmark, with
// kimp_on off. If node_points is given, it receives the internal points above the root, at v * n +
// p; the root's entries are left as they were.
double score_aligned_config(const int* tree, int cfg, const ConfigCopy* copies, LandmarkPoint* node_points) {
  // The records live only for this scoring; what they held before, the
  // weighting and the Fermat unit come back however the scoring ends.
  struct Restore {
    LandmarkRecord* records = landmark_records;
    int count = search_landmark_count;
    unsigned char kimp = kimp_on;
    ~Restore() {
      landmark_records = records;
      search_landmark_count = count;
      kimp_on = kimp;
      fermat_scale = 1.0;
    }
  } restore;
  ArenaScope scope;
  kimp_on = 0;
  std::vector<ConfigPoints> rows(static_cast<size_t>(ntax) + 1);
  for (int t = 0; t < ntax; ++t) rows[static_cast<size_t>(t)] = ConfigPoints{copies[t].points, copies[t].count};
  prepare_landmark_char(cfg, rows.data());
  const int n = config_npoints[cfg];
  seed_landmark_random(-1);
  double total = 0;
  for (int p = 0; p < n; ++p) {
    LandmarkRecord& r = landmark_records[p];
    total += optimize_landmark(tree, r);
    if (node_points)
      for (int v = ntax + 1; v < tree_node_count(tree); ++v) node_points[static_cast<size_t>(v) * n + p] = r.node_points[v];
  }
  return total;
}

// Returns 1 after writing the aligned taxa back, or 0 if a taxon in the tree has only part of its
// landmarks, in which case the configuration stays as it was. Taxa with no landmark observed are
// pruned from a working copy of the tree instead.
int align_by_tree(int tree_number, int cfg) {
  const int* given = tree_buffer[tree_number];
  if (!build_child_arrays_partial(given)) err_abort("Reference tree for tree-alignment must be binary!");
  // A taxon must be in the tree exactly when it is active; a null taxon_active counts them all as
  // active.
  for (int t = 0; t < ntax; ++t)
    if ((given[t] != 0) != (!taxon_active || taxon_active[t] != 0))
      err_abort("For tree alignment, taxa in tree must match active taxa");
  const int n = config_npoints[cfg];
  std::vector<unsigned char> skipped(static_cast<size_t>(ntax) + 1, 0);
  bool any_skipped = false;
  for (int t = 0; t < ntax; ++t) {
    const ConfigPoints& e = config_points[t][cfg];
    int observed = 0;
    for (int p = 0; p < e.count; ++p) observed += point_observed(e.points[p]);
    if (e.count == 0 || observed == 0) {
      skipped[static_cast<size_t>(t)] = 1;
      any_skipped = any_skipped || given[t] != 0;
    } else if (observed < n && given[t]) {
      if (!(realign_warned & warned_missing_landmarks)) {
        realign_warned |= warned_missing_landmarks;
        warn_printf(
            "Some terminals have missing landmarks in some configuration(s).\nThose cannot be aligned and will be "
            "skipped");
      }
      return 0;
    }
  }
  ArenaScope scope;
  TreeAlignment state;
  // Declared after scope and state, so it is destroyed before them: the globals stop pointing at
  // the local state and at arena memory before either goes away.
  struct Current {
    TreeAlignment* kept_alignment = alignment;
    ConfigCopy* kept_copies = config_copies;
    LandmarkPoint* kept_centres = centerpts;
    ~Current() {
      alignment = kept_alignment;
      config_copies = kept_copies;
      centerpts = kept_centres;
    }
  } current;
  alignment = &state;
  TreeAlignment& a = state;
  a.cfg = cfg;
  a.n = n;
  a.dims = config_dims[cfg];
  const int level = realign_level < 0 ? 0 : realign_level > 4 ? 4 : realign_level;
  a.level = level_table[level];
  std::vector<int> work(given, given + node_slots);
  if (any_skipped) {
    if (ntrees >= maxtrees) err_abort("To align configurations with some missing taxa,\nyou need to increase max. trees");
    std::vector<signed char> exclude(static_cast<size_t>(ntax) + 1, 0);
    for (int t = 0; t < ntax; ++t) exclude[static_cast<size_t>(t)] = static_cast<signed char>(skipped[static_cast<size_t>(t)]);
    reduce_tree(work.data(), exclude.data());
  }
  a.tree = work.data();
  build_node_lists(node_list, a.tree);
  check_basal_dichotomy();
  const int nodes = tree_node_count(a.tree);
  for (int t = 0; t < ntax; ++t)
    if (a.tree[t]) a.nodes.push_back(t);
  for (int v = ntax; v < nodes; ++v) a.nodes.push_back(v);
  a.current = make_config_copies(node_slots, cfg, true);
  a.saved = make_config_copies(node_slots, cfg, true);
  a.node_points = ram_new<LandmarkPoint>(static_cast<size_t>(node_slots) * n + 1);
  for (size_t i = 0; i < static_cast<size_t>(node_slots) * n; ++i) a.node_points[i] = missing_point;
  // From here the global copies and a.current are the same memory, so a move made through
  // config_copies is what score_current measures.
  config_copies = a.current;
  centerpts = ram_new_zero<LandmarkPoint>(static_cast<size_t>(node_slots) + 1);
  compute_spreads(skipped.data());
  // The first scoring supplies points for the internal nodes, which the centres need; the order of
  // these steps matters.
  score_current();
  take_node_points(a.current);
  compute_copy_centres(node_slots, n);
  score_current();
  for (int cycle = 0; cycle < realign_cycles; ++cycle) {
    progress_update(realign_progress_done++, realign_progress_total, "Aligning");
    compute_copy_centres(node_slots, n);
    copy_set(a.saved, a.current);
    const double s0 = score_current();
    // The first cycle searches from the given placement; later ones start from a random
    // disturbance. The rescoring brings the internal points into line with the moved taxa before
    // the first pass takes them.
    if (cycle > 0) {
      perturb_tree_configs(cfg, a.tree);
      score_current();
    }
    for (int pass = 0; pass < a.level.passes; ++pass) {
      take_node_points(a.current);
      compute_copy_centres(node_slots, n);
      tree_alignment_pass(a.tree, cfg);
      score_current();
      take_node_points(a.current);
    }
    const double s1 = score_current();
    // Keeps a cycle only if it lowered the score; a tie, or a score that is not a number, brings
    // back the saved set.
    if (!(s1 < s0)) copy_set(a.current, a.saved);
  }
  // After a rejected cycle node_points still belongs to the discarded placement, so it is scored
  // afresh before being copied.
  score_current();
  take_node_points(a.saved);
  take_node_points(a.current);
  score_current();
  // Taxa that were pruned or are not in the tree keep an empty entry here.
  std::vector<ConfigCopy> taxa_in_tree(static_cast<size_t>(ntax) + 1);
  for (int t = 0; t < ntax; ++t)
    if (a.tree[t] && !skipped[static_cast<size_t>(t)]) taxa_in_tree[static_cast<size_t>(t)] = a.current[t];
  write_copies_back(taxa_in_tree.data(), cfg);
  return 1;
}

// Moves each taxon's copy at random, without any score to accept or refuse a move. The moves add
// up over the cycles and reach the data only in the final write.
void randomize_configs(int cfg, int cycles) {
  ArenaScope scope;
  struct Current {
    ConfigCopy* kept_copies = config_copies;
    LandmarkPoint* kept_centres = centerpts;
    ~Current() {
      config_copies = kept_copies;
      centerpts = kept_centres;
    }
  } current;
  const int n = config_npoints[cfg];
  config_copies = make_config_copies(ntax, cfg, false);
  centerpts = ram_new_zero<LandmarkPoint>(static_cast<size_t>(ntax) + 1);
  compute_copy_centres(ntax, n);
  auto sign_of_draw = [](double v, bool negative) { return negative ? -v : v; };
  for (int cycle = 0; cycle < cycles; ++cycle) {
    progress_update(realign_progress_done++, realign_progress_total, "Aligning");
    for (int t = 0; t < ntax; ++t) {
      if (!config_copies[t].points) continue;
      // Planar moves are tiny: the angle is at most 99 * 3 / 10000 = 0.0297 either way, and a
      // shift is 0, 0.005 or 0.01 either way.
      if (config_dims[cfg] != 3) {
        const double angle = (next_random() % 100) * 3 / 10000.0;
        const double a = sign_of_draw(angle, next_random() % 2 == 0);
        const double dy = (next_random() % 3) * 0.1 * 0.05;
        const double y = sign_of_draw(dy, next_random() % 2 == 0);
        const double dx = (next_random() % 3) * 0.1 * 0.05;
        const double x = sign_of_draw(dx, next_random() % 2 == 0);
        transform_copy_planar(t, cfg, x, y, a);
        continue;
      }
      for (int axis = 0; axis < 3; ++axis) {
        // The sign is drawn even when k is 0, so each axis uses two random numbers whatever the
        // outcome.
        const int k = next_random() % 20;
        const int step = next_random() % 2 == 1 ? -k : k;
        if (k == 0) continue;
        if (axis == 0) rotate_copy_step_x(step, t);
        else if (axis == 1) rotate_copy_step_y(step, t);
        else rotate_copy_step_z(step, t);
      }
      const double dx = (next_random() % 50) * 0.0001, dy = (next_random() % 50) * 0.0001,
                   dz = (next_random() % 50) * 0.0001;
      translate_copy(t, dx, dy, dz);
    }
  }
  write_copies_back(config_copies, cfg);
}
