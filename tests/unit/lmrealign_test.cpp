// Realignment of landmark configurations: configurations moved by a known
// transform come back onto their reference, two-point registration puts the
// baseline where it belongs, the tree alignment never raises the score it
// minimises, the moves of the working copies, and the command's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"
#include "landmarks/realignment.h"
#include "platform/platform.h"
#include "test_support.h"
#include "win/data_view_resets.h"

namespace {

// Matches a substring, so an expected message may be just the stable start of what is printed,
// such as "Tree" among the refusals below.
bool has(const std::string& out, const char* text) { return out.find(text) != std::string::npos; }

// Planar similarity: a turn by angle radians about the origin, then scaling, then the shift. The
// identity is {0, 1, 0, 0}; a scale of 0 would collapse the configuration onto one point.
struct Transform {
  double angle, scale, dx, dy;
};

// The shift is added after turning and scaling and is not scaled itself. With a quarter turn,
// scale 2 and shift (1, 0), the point (3, 0.5) goes to (2 * -0.5 + 1, 2 * 3) = (0, 6). The result
// has z = 0 whatever p.z was.
LandmarkPoint moved(const LandmarkPoint& p, const Transform& m) {
  const double c = std::cos(m.angle), s = std::sin(m.angle);
  return {m.scale * (c * p.x - s * p.y) + m.dx, m.scale * (s * p.x + c * p.y) + m.dy, 0.0};
}

// Ten decimals keep the rounding of the printed data below the tightest tolerance used on data
// read this way, 1e-9. Writes x and y alone, so it suits 2-D blocks.
std::string point_text(const LandmarkPoint& p) {
  if (!point_observed(p)) return "?";
  char text[80];
  std::snprintf(text, sizeof text, "%.10f,%.10f", p.x, p.y);
  return text;
}

// The data and the trees of random_tree both take their names from here, so the labels in a tread
// command match those of the matrix.
std::string taxon_label(int t) {
  char text[16];
  std::snprintf(text, sizeof text, "t%i", t);
  return text;
}

// One 2-D configuration: taxon 0 the reference, every other taxon the
// reference moved by its transform (unmoved copies fill up to four taxa).
std::string moved_copies(const std::vector<LandmarkPoint>& ref, std::vector<Transform> moves) {
  while (moves.size() < 3) moves.push_back({0, 1, 0, 0});
  // The count includes the reference. A single move is padded to three, giving "xread 1 4": t1 is
  // moved while t2 and t3 repeat the reference, so loops over all taxa also check that unmoved
  // copies stay in place.
  std::string data = "xread 1 " + std::to_string(moves.size() + 1) + " &[landmark 2d]\n";
  for (size_t t = 0; t <= moves.size(); ++t) {
    data += taxon_label(static_cast<int>(t));
    for (const LandmarkPoint& p : ref) {
      data += ' ';
      data += point_text(t == 0 ? p : moved(p, moves[t - 1]));
    }
    data += "\n";
  }
  return data + ";";
}

// Uses all three coordinates; 2-D points carry z = 0 and add nothing there. It does not look for
// missing points, so callers have to skip them first.
double distance(const LandmarkPoint& a, const LandmarkPoint& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// The largest distance of taxon t's observed landmarks from the reference's.
double largest_offset(int t, int cfg, int ref = 0) {
  // Starting from 0 means that a taxon sharing no observed landmark with the reference gives 0,
  // the same as a perfect fit.
  double worst = 0;
  for (int p = 0; p < config_npoints[cfg]; ++p) {
    const LandmarkPoint &a = config_points[t][cfg].points[p], &b = config_points[ref][cfg].points[p];
    if (point_observed(a) && point_observed(b)) worst = std::fmax(worst, distance(a, b));
  }
  return worst;
}

// Returns a copy, not a view: the realignment writes into config_points, so a "before" state has
// to be held apart from it.
std::vector<LandmarkPoint> points_of(int t, int cfg) {
  const ConfigPoints& e = config_points[t][cfg];
  return std::vector<LandmarkPoint>(e.points, e.points + e.count);
}

// Five landmarks without symmetry, so that no turn other than the right one lays a copy onto the
// reference.
const std::vector<LandmarkPoint> kite = {{0, 0, 0}, {3, 0.5, 0}, {4, 2, 0}, {1, 3, 0}, {-1, 1.5, 0}};
// Every scale is 1. The angles are about 40, -143 and 172 degrees, so the fit has to find large
// turns in both directions. Three moves make four taxa without padding.
const std::vector<Transform> rigid_moves = {{0.7, 1.0, 5, -2}, {-2.5, 1.0, -3, 4}, {3.0, 1.0, 0.25, 0.5}};

TEST(Registration, RigidCopiesComeBackOntoTheReference) {
  for (const char* method : {"rftra", "pairlin"}) {
    // Read again for each method, because lmrealign overwrites the coordinates; otherwise the
    // second method would start from configurations that the first had already aligned.
    run_commands(moved_copies(kite, rigid_moves).c_str());
    const std::string out = run_commands((std::string("lmrealign ") + method + ";").c_str());
    ASSERT_TRUE(has(out, "Landmark matrix modified for 1 configuration(s) ")) << out;
    for (int t = 1; t < ntax; ++t) EXPECT_LT(largest_offset(t, 0), 1e-4) << method << " taxon " << t;
  }
  // The data set lives in globals shared by the tests, so it is wiped before the next one runs.
  run_commands("xwipe;");
}

TEST(Registration, ScaledCopiesComeBackOnlyWhenScalingIsAllowed) {
  // Two moves, so taxon 3 is an unmoved padding copy with no entry here. The size check below
  // takes its scale as 1.
  const std::vector<Transform> scaled = {{0.4, 2.5, 1, 1}, {-1.0, 0.5, -2, 3}};
  for (const char* method : {"rftra", "pairlin"}) {
    run_commands(moved_copies(kite, scaled).c_str());
    run_commands((std::string("lmrealign ") + method + " !;").c_str());
    for (int t = 1; t < ntax; ++t) EXPECT_LT(largest_offset(t, 0), 1e-3) << method << " taxon " << t;
    // Without "!" every configuration keeps its size.
    run_commands(moved_copies(kite, scaled).c_str());
    run_commands((std::string("lmrealign ") + method + ";").c_str());
    for (int t = 1; t < ntax; ++t) {
      const size_t m = static_cast<size_t>(t - 1);
      // Landmarks 0 and 2 of the reference are sqrt(20) = 4.472 apart, so the expected distances
      // are 11.180 for taxon 1, 2.236 for taxon 2 and 4.472 for the padding copy. Turns and shifts
      // leave a distance unchanged, so a difference here means that the size was changed.
      const double expected = distance(kite[0], kite[2]) * (m < scaled.size() ? scaled[m].scale : 1.0);
      const LandmarkPoint *p = config_points[t][0].points;
      EXPECT_NEAR(distance(p[0], p[2]), expected, 1e-9) << method << " taxon " << t;
    }
  }
  run_commands("xwipe;");
}

TEST(Registration, ResistantFitIgnoresOneWildLandmark) {
  run_commands(moved_copies(kite, {{1.1, 1.0, 2, -1}}).c_str());
  // Landmark 3 of taxon 1 moved far away.
  config_points[1][0].points[3] = {40, -25, 0};
  run_commands("lmrealign rftra;");
  for (int p = 0; p < 5; ++p)
    if (p != 3) {
      EXPECT_LT(distance(config_points[1][0].points[p], kite[static_cast<size_t>(p)]), 1e-6) << p;
    }
  // Without "!" the fit is rigid, so the wild landmark is carried along and keeps its distance of
  // about 48 from the place where the unspoilt one would land. A small value would mean that it
  // had been pulled towards the reference.
  EXPECT_GT(distance(config_points[1][0].points[3], kite[3]), 10.0);
  run_commands("xwipe;");
}

TEST(Registration, TwoPointPutsTheBaselineOnTheReferences) {
  // Reference baseline from landmark 1 (3, 0.5) to landmark 3 (1, 3).
  run_commands(
      "xread 1 4 &[landmark 2d]\nr 0,0 3,0.5 4,2 1,3\ns 10,10 12,10 12,13 9,9\nu 5,5 ? 1,1 2,2\nv 1,1 2,2 3,3 2,2\n;");
  // Of the three taxa to align, u lacks landmark 1 and v has landmarks 1 and 3 both at (2, 2),
  // which gives no direction or length for a baseline. That leaves s as the one taxon that can be
  // moved.
  const std::vector<LandmarkPoint> before_u = points_of(2, 0);
  const std::string out = run_commands("lmrealign (1 3);");
  EXPECT_TRUE(has(out, "Taxon 2 (u) has a missing entry for a registration point --can't align it")) << out;
  EXPECT_TRUE(has(out, "Taxon 3 (v) has its two registration points on one spot --can't align it")) << out;
  EXPECT_TRUE(has(out, "by two point registration on landmarks 1 and 3\n")) << out;
  const LandmarkPoint* s = config_points[1][0].points;
  // Landmark 1 falls on the reference's exactly; the far end of the
  // baseline within the turn that the full-turn constant 6.283185 misses.
  EXPECT_NEAR(s[1].x, 3.0, 1e-9);
  EXPECT_NEAR(s[1].y, 0.5, 1e-9);
  EXPECT_NEAR(s[3].x, 1.0, 1e-5);
  EXPECT_NEAR(s[3].y, 3.0, 1e-5);
  // The rest of s follows the similarity that maps its baseline: scale
  // |r1 r3| / |s1 s3| = sqrt(10.25) / sqrt(10), distances between
  // landmarks scaled alike.
  const double k = std::sqrt(10.25) / std::sqrt(10.0);
  // Landmarks 1 and 2 of s start at (12, 10) and (12, 13), 3 apart, and end 1.01242 * 3 = 3.0373
  // apart. Two-point registration changes the size even though no "!" was given.
  EXPECT_NEAR(distance(s[1], s[2]), k * std::sqrt(9.0), 1e-9);
  EXPECT_NEAR(distance(s[0], s[3]), k * std::sqrt(1.0 + 1.0), 1e-9);
  const std::vector<LandmarkPoint> after_u = points_of(2, 0);
  for (size_t p = 0; p < 4; ++p) {
    // Compared exactly, because a refused taxon must not be written at all. The placeholder
    // coordinates of the missing landmark 1 are compared as well.
    EXPECT_EQ(after_u[p].x, before_u[p].x);
    EXPECT_EQ(after_u[p].y, before_u[p].y);
  }
  run_commands("xwipe;");
}

TEST(Registration, MissingLandmarksStayMissingAndAbsentRowsStay) {
  run_commands(
      "xread 1 4 &[landmark 2d]\nr 0,0 3,0.5 4,2 1,3\ns 10,10 ? 12,13 9,9\nu ? ? ? ?\nw 1,1 3,1 1,3 0,0\n;");
  // The commands follow each other on the same data without a new xread, so the missing landmark
  // has to survive repeated alignments too.
  for (const char* command : {"lmrealign r;", "lmrealign pairlin;", "lmrealign pairlin =;"}) {
    run_commands(command);
    EXPECT_FALSE(point_observed(config_points[1][0].points[1])) << command;
    // Turning or shifting the placeholder would alter its value, so exact equality shows that the
    // missing landmark was left out of the arithmetic.
    EXPECT_EQ(config_points[1][0].points[1].x, missing_coord) << command;
    EXPECT_EQ(config_points[1][0].points[1].z, missing_coord) << command;
    // An observed 2-D landmark keeps z at exactly 0, so the alignment stays within the plane.
    EXPECT_EQ(config_points[1][0].points[0].z, 0.0) << command;
  }
  run_commands("xwipe;");
}

TEST(Registration, DegenerateTaxaAreLeftAsTheyAre) {
  // s shares one landmark with r; w has all its landmarks on one spot, so
  // every distance ratio of the scale estimate is 0 or undefined.
  const char* data = "xread 1 4 &[landmark 2d]\nr 0,0 3,0.5 4,2 1,3\ns ? ? 7,7 ?\nw 2,2 2,2 2,2 2,2\nx 1,1 3,1 1,3 0,0\n;";
  for (const char* command : {"lmrealign r !;", "lmrealign pairlin !;"}) {
    // Read afresh for each command, since the expected position of s depends on it starting at (7,
    // 7).
    run_commands(data);
    const std::string out = run_commands(command);
    EXPECT_TRUE(has(out, "Landmark matrix modified for 1 configuration(s) ")) << out;
    // The robust fit leaves s alone; the summed distance of its one shared
    // landmark is least on the reference's point (4, 2).
    const bool robust = command[10] == 'r';
    EXPECT_NEAR(config_points[1][0].points[2].x, robust ? 7.0 : 4.0, 1e-5) << command;
    EXPECT_NEAR(config_points[1][0].points[2].y, robust ? 7.0 : 2.0, 1e-5) << command;
    for (int p = 0; p < 4; ++p) {
      const LandmarkPoint& q = config_points[2][0].points[p];
      // No position is prescribed for w, since coinciding landmarks determine neither turn nor
      // scale. What must hold is that no division by a zero distance leaves an infinity or NaN in
      // the data.
      EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y)) << command;
    }
    // x is an ordinary configuration and has to stay finite in the company of the degenerate ones.
    const LandmarkPoint* x = config_points[3][0].points;
    for (int p = 0; p < 4; ++p) EXPECT_TRUE(std::isfinite(x[p].x) && std::isfinite(x[p].y)) << command;
  }
  run_commands("xwipe;");
}

TEST(Registration, PairlinWithoutRotationsOnlyShifts) {
  run_commands(moved_copies(kite, {{0.5, 1.0, 3, 3}}).c_str());
  const std::vector<LandmarkPoint> before = points_of(1, 0);
  run_commands("lmrealign pairlin =;");
  const std::vector<LandmarkPoint> after = points_of(1, 0);
  // The displacement of landmark 0 stands for the whole shift. Any turn would displace the other
  // landmarks by different amounts and fail the comparisons below.
  const double dx = after[0].x - before[0].x, dy = after[0].y - before[0].y;
  for (size_t p = 1; p < before.size(); ++p) {
    EXPECT_NEAR(after[p].x - before[p].x, dx, 1e-12);
    EXPECT_NEAR(after[p].y - before[p].y, dy, 1e-12);
  }
  run_commands("xwipe;");
}

TEST(Registration, ThreeDimensionalCopiesComeBackOntoTheReference) {
  // A tetrahedron-like configuration turned about x, then z, and shifted.
  const std::vector<LandmarkPoint> ref = {{0, 0, 0}, {2, 0, 0.5}, {1, 2, 0}, {0.5, 1, 2}, {1.5, 1.5, 1}};
  auto turned = [](LandmarkPoint p) {
    const double a = 0.3, b = -0.2;
    LandmarkPoint q{p.x, std::cos(a) * p.y - std::sin(a) * p.z, std::sin(a) * p.y + std::cos(a) * p.z};
    return LandmarkPoint{std::cos(b) * q.x - std::sin(b) * q.y + 1.0, std::sin(b) * q.x + std::cos(b) * q.y - 0.5,
                         q.z + 0.75};
  };
  std::string data = "xread 1 4 &[landmark 3d]\nr";
  char text[120];
  for (const LandmarkPoint& p : ref) {
    std::snprintf(text, sizeof text, " %.10f,%.10f,%.10f", p.x, p.y, p.z);
    data += text;
  }
  data += "\nm";
  for (const LandmarkPoint& p : ref) {
    const LandmarkPoint q = turned(p);
    std::snprintf(text, sizeof text, " %.10f,%.10f,%.10f", q.x, q.y, q.z);
    data += text;
  }
  // x and y fill the matrix up to four taxa; the checks below look at taxon 1 alone.
  data += "\nx 0,0,0 1,0,0 0,1,0 0,0,1 1,1,1\ny 0,0,0 1,0,0 0,1,0 0,0,1 1,1,1\n;";
  run_commands(data.c_str());
  const double before = largest_offset(1, 0);
  run_commands("lmrealign pairlin;");
  // The bound is relative, unlike the fixed tolerances of the 2-D tests: at most 1% of the initial
  // offset may remain.
  EXPECT_LT(largest_offset(1, 0), 0.01 * before);
  run_commands("xwipe;");
}

// ---- Working copies ---------------------------------------------------------

TEST(ConfigCopies, RotationsShiftsAndMissingPoints) {
  run_commands(
      "xread 1 4 &[landmark 3d]\na 1,2,3 -1,0.5,2 ? 4,4,-1\nb 0,0,0 1,1,1 2,2,2 3,3,3\nc 0,0,0 1,1,1 2,2,2 3,3,3\n"
      "d 0,0,0 1,1,1 2,2,2 3,3,3\n;");
  ArenaScope scope;
  // The rotation and translation calls below receive no pointers to the copies, so they work on
  // these globals. Both are kept here and put back at the end, so that later code does not go on
  // using this test's arrays.
  ConfigCopy* const kept = config_copies;
  LandmarkPoint* const kept_centres = centerpts;
  config_copies = make_config_copies(ntax, 0, false);
  centerpts = ram_new_zero<LandmarkPoint>(static_cast<size_t>(ntax));
  compute_copy_centres(ntax, 4);
  // The centre is the mean of the observed landmarks: the missing one is left out of both the sum
  // and the count, giving 4 / 3 and not 4 / 4.
  EXPECT_NEAR(centerpts[0].x, (1 - 1 + 4) / 3.0, 1e-12);
  const std::vector<LandmarkPoint> start(config_copies[0].points, config_copies[0].points + 4);
  for (int k : {1, 7, 19}) {
    rotate_copy_step_x(k, 0);
    rotate_copy_step_y(k, 0);
    rotate_copy_step_z(k, 0);
    // Undone in reverse order, z, y, x. Turns about different axes do not commute, so undoing them
    // in the order of application would not lead back to the start.
    rotate_copy_step_z(-k, 0);
    rotate_copy_step_y(-k, 0);
    rotate_copy_step_x(-k, 0);
  }
  for (int p = 0; p < 4; ++p) {
    if (p == 2) continue;
    EXPECT_NEAR(distance(config_copies[0].points[p], start[static_cast<size_t>(p)]), 0.0, 1e-12) << p;
  }
  // Step 1 turns by 0.25 radians about the centre.
  rotate_copy_step_z(1, 0);
  const LandmarkPoint c = centerpts[0], q = config_copies[0].points[0], s = start[0];
  // Landmark 0 lies at about -2.678 radians from the centre and moves to -2.428. Both are clear of
  // the jump of atan2 at pi, so the plain difference is the turn.
  EXPECT_NEAR(std::atan2(q.y - c.y, q.x - c.x) - std::atan2(s.y - c.y, s.x - c.x), 0.25, 1e-12);
  EXPECT_NEAR(distance(q, c), distance(s, c), 1e-12);
  // Landmark 2 is the missing one, and it has been through all the rotations above.
  for (const LandmarkPoint& m : {config_copies[0].points[2]}) {
    EXPECT_EQ(m.x, missing_coord);
    EXPECT_EQ(m.y, missing_coord);
    EXPECT_EQ(m.z, missing_coord);
  }
  const LandmarkPoint before = config_copies[0].points[3], centre_before = centerpts[0];
  translate_copy(0, 0, 0, 2.5);
  EXPECT_EQ(config_copies[0].points[3].x, before.x);
  EXPECT_EQ(config_copies[0].points[3].y, before.y);
  EXPECT_EQ(config_copies[0].points[3].z, before.z + 2.5);
  // The centre has to move with its points; otherwise the next rotation would turn the copy about
  // the old place and shift it as well.
  EXPECT_EQ(centerpts[0].z, centre_before.z + 2.5);
  EXPECT_EQ(config_copies[0].points[2].z, missing_coord);
  const LandmarkPoint b1 = config_copies[1].points[1];
  // With these arguments the move comes down to a shift by (0.5, -1) in x and y, and z stays
  // untouched.
  transform_copy_planar(1, 0, 0.5, -1.0, 0.0);
  EXPECT_EQ(config_copies[1].points[1].x, b1.x + 0.5);
  EXPECT_EQ(config_copies[1].points[1].y, b1.y - 1.0);
  EXPECT_EQ(config_copies[1].points[1].z, b1.z);
  config_copies = kept;
  centerpts = kept_centres;
  run_commands("xwipe;");
}

TEST(ConfigCopies, MedianAndAngleTables) {
  double odd[] = {5, 1, 4, 2, 3};
  EXPECT_EQ(median_sorted(odd, 5), 3.0);
  // The function sorts the caller's array in place, so the smallest value is now first. With an
  // even count the two middle values are averaged: -1, 2, 4, 9 gives (2 + 4) / 2 = 3.
  EXPECT_EQ(odd[0], 1.0);
  double even[] = {9, -1, 4, 2};
  EXPECT_EQ(median_sorted(even, 4), 3.0);
  EXPECT_EQ(rotation_step_angle(1), 0.25);
  // The sign of the step gives the direction of the turn. Both values fit 2^-(k+1): step 1 is 2^-2
  // = 0.25 and step 19 is 2^-20, so higher steps are finer.
  EXPECT_EQ(rotation_step_angle(-19), -std::ldexp(1.0, -20));
}

// ---- Tree alignment ----------------------------------------------------------

// The score the tree alignment minimises: configuration cfg on tree t, from
// the data set's coordinates.
double realign_score(int t, int cfg) {
  ArenaScope scope;
  // The preparation and the node lists come before the scoring, and the lists are built from the
  // same tree that is scored. The copies are made anew at each call, so a call after lmrealign
  // sees the realigned coordinates.
  prepare_optimization();
  build_node_lists(node_list, tree_buffer[t]);
  ConfigCopy* copies = make_config_copies(ntax, cfg, false);
  return score_aligned_config(tree_buffer[t], cfg, copies);
}

// A random binary tree of n taxa t0 .. t(n-1) in parenthetical form.
std::string random_tree(int n, std::mt19937& rng) {
  std::vector<std::string> parts;
  for (int i = 0; i < n; ++i) parts.push_back(taxon_label(i));
  // Each pass joins two parts into one, so n taxa are down to two parts after n - 2 passes and the
  // return line joins those. Every group therefore has exactly two members, as the tree alignment
  // requires.
  while (parts.size() > 2) {
    const size_t a = rng() % parts.size();
    std::string first = parts[a];
    parts.erase(parts.begin() + static_cast<long>(a));
    // Drawn after the erase, so b indexes the shortened list and a part cannot be paired with
    // itself.
    const size_t b = rng() % parts.size();
    parts[b] = "(" + first + " " + parts[b] + ")";
  }
  return "tread (" + parts[0] + " " + parts[1] + ");";
}

TEST(TreeAlignment, NeverRaisesTheScoreItMinimises) {
  // The fixed seed makes a failing round repeatable with the same standard library; the
  // distributions may give other numbers under another one.
  std::mt19937 rng(20261231);
  std::uniform_real_distribution<double> coord(-3.0, 3.0), angle(-3.0, 3.0);
  for (int round = 0; round < 6; ++round) {
    // Rounds 0 to 5 use 5, 6, 7, 5, 6, 7 taxa with 3, 4, 3, 4, 3, 4 landmarks. Rounds 2 and 5 are
    // 3-D, and since the level is also round % 3, they are the ones run at level 2.
    const int n = 5 + round % 3, points = 3 + round % 2;
    const bool three_d = round % 3 == 2;
    std::string data = "xread 1 " + std::to_string(n) + (three_d ? " &[landmark 3d]\n" : " &[landmark 2d]\n");
    std::vector<LandmarkPoint> base;
    for (int p = 0; p < points; ++p) base.push_back({coord(rng), coord(rng), three_d ? coord(rng) : 0.0});
    char text[120];
    for (int t = 0; t < n; ++t) {
      data += taxon_label(t);
      // The braces fix the order of the random draws from left to right, which function arguments
      // would not do.
      const Transform m{angle(rng), 1.0, coord(rng), coord(rng)};
      for (const LandmarkPoint& b : base) {
        // Each landmark gets noise of up to 0.9 per axis before the rigid move, so the
        // configurations differ in shape and no alignment brings the score down to zero.
        LandmarkPoint q = moved({b.x + 0.3 * coord(rng), b.y + 0.3 * coord(rng), 0}, m);
        if (three_d) std::snprintf(text, sizeof text, " %.6f,%.6f,%.6f", q.x, q.y, b.z + 0.2 * coord(rng));
        else std::snprintf(text, sizeof text, " %.6f,%.6f", q.x, q.y);
        data += text;
      }
      data += "\n";
    }
    run_commands((data + ";").c_str());
    run_commands(random_tree(n, rng).c_str());
    const double before = realign_score(0, 0);
    const std::string command = "lmrealign tree 0 level " + std::to_string(round % 3) + " cycles 2;";
    const std::string out = run_commands(command.c_str());
    ASSERT_TRUE(has(out, "Landmark matrix modified for 1 configuration(s) by reference to tree 0\n")) << out;
    const double after = realign_score(0, 0);
    // An equal score is allowed, as the search may find nothing better; the 1e-9 absorbs rounding.
    EXPECT_LE(after, before + 1e-9) << "round " << round;
    // Random starts are rigid moves: scores of a rotated data set shrink.
    if (round == 0) {
      EXPECT_LT(after, before);
    }
  }
  run_commands("xwipe;");
}

TEST(TreeAlignment, ScoringLeavesWeightingAndRecordsAsTheyWere) {
  run_commands(moved_copies(kite, rigid_moves).c_str());
  run_commands("tread (t0 (t1 (t2 t3)));");
  prepare_optimization();
  build_node_lists(node_list, tree_buffer[0]);
  // Taken after prepare_optimization, so the comparison at the end concerns the scoring alone.
  LandmarkRecord* const records = landmark_records;
  const unsigned char kept = kimp_on;
  // Switched on for the test so that a scoring run which turned it off and did not restore it
  // would show. The earlier value is put back afterwards because the setting is global.
  kimp_on = 1;
  {
    ArenaScope scope;
    ConfigCopy* copies = make_config_copies(ntax, 0, false);
    EXPECT_GT(score_aligned_config(tree_buffer[0], 0, copies), 0.0);
  }
  EXPECT_EQ(kimp_on, 1);
  EXPECT_EQ(landmark_records, records);
  kimp_on = kept;
  run_commands("xwipe;");
}

TEST(TreeAlignment, TaxaWithoutTheConfigurationAreLeftOutOfTheTree) {
  run_commands(
      "xread 1 5 &[landmark 2d]\na 0,0 2,0 1,2\nb 5,5 7,5 6,7\nc 0,1 2,1 1,3\nd ? ? ?\ne 1,0 0,2 -1,0\n;"
      "tread (a (b (c (d e))));");
  const std::vector<LandmarkPoint> d = points_of(3, 0);
  // d has no observed landmark at all, so the alignment has to work on the tree of the other four
  // taxa.
  const std::string out = run_commands("lmrealign tree 0 level 0;");
  EXPECT_TRUE(has(out, "by reference to tree 0\n")) << out;
  EXPECT_EQ(config_points[3][0].points[0].x, missing_coord);
  // Too small a tree buffer refuses.
  run_commands("hold 1;");
  const std::string refused = run_commands("lmrealign tree 0;");
  EXPECT_TRUE(has(refused, "To align configurations with some missing taxa,\nyou need to increase max. trees")) << refused;
  // The limit of one tree is raised again here, so that later tests have room for their trees.
  run_commands("xwipe; hold 100;");
}

// ---- The command ---------------------------------------------------------------

TEST(LmrealignCommand, RefusalsAndWarnings) {
  // Character 0 is numeric, character 1 has three landmarks and character 2 has two. Tree 0 is
  // binary and tree 1 is a polytomy. The refusals below lean on this: landmark 5 does not exist in
  // character 1, there is no tree 7, and tree 1 cannot serve as reference.
  run_commands(
      "xread 3 4 &[num] a 0\nb 1\nc 0\nd 1\n&[landmark 2d] a 0,0 1,1 2,0 | 0,0 1,0\nb 4,0 2,1 1,1 | 1,0 1,1\n"
      "c 2,3 1,5 0,0 | 2,0 0,0\nd 2,3 1,4 1,1 | 3,0 0,1\n; tread (a (b (c d))); tread (a b c d);");
  // The bare "t" is read as two-point and not as tree, which is why its message asks for a first
  // landmark.
  struct Refusal {
    const char* command;
    const char* message;
  } refusals[] = {
      {"lmrealign;", "Must specify some type of alignment: rftra, twopoint, pairlin, tree, or random"},
      {"lmrealign !;", "Must specify some type of alignment: rftra or pairmin"},
      {"lmrealign rftra cycles 3;", "You cannot specify several types of alignment together!"},
      {"lmrealign tree 0 !;", "You can change the size of configurations only in pairlin and rftra superimposition"},
      {"lmrealign rftra =;", "Rotations can be skipped only with \"pairlin\" option"},
      {"lmrealign (0;", "Expected second landmark for 2-point registration ..."},
      {"lmrealign ( ;", "Expected first landmark for 2-point registration ..."},
      {"lmrealign (0 2;", "Expected closing parenthesis..."},
      {"lmrealign t;", "Expected first landmark for 2-point registration ..."},
      {"lmrealign pairlin [ ];", "Reference taxon expected within brackets"},
      {"lmrealign pairlin [ 1 ;", "Closing brackets expected"},
      {"lmrealign level 5;", "Must give level of throughness for tree-alignment (0-4)"},
      {"lmrealign cycles;", "Must give number of cycles of improvement/perturbation for tree-alignment"},
      {"lmrealign random;", "Must give number of cycles of random moves!"},
      {"lmrealign % ;", "Uknown option for realigning: %"},
      {"lmrealign tree 7;", "Tree"},
      {"lmrealign (0 5) / 1;", "No landmark  5 in character 1"},
      {"lmrealign tree 1;", "Reference tree for tree-alignment must be binary!"},
  };
  // Taken once for the whole table: the data are not read again between refusals, so one
  // comparison after the loop covers them all.
  const std::vector<LandmarkPoint> before = points_of(1, 0);
  for (const Refusal& r : refusals) {
    const std::string out = run_commands(r.command);
    EXPECT_TRUE(has(out, r.message)) << r.command << "\n" << out;
    EXPECT_FALSE(has(out, "Landmark matrix modified")) << r.command;
  }
  const std::vector<LandmarkPoint> after = points_of(1, 0);
  for (size_t p = 0; p < before.size(); ++p) EXPECT_EQ(after[p].x, before[p].x);
  // Only non-landmark characters: one warning, no configuration.
  std::string out = run_commands("lmrealign pairlin xyz / 0;");
  EXPECT_TRUE(has(out, "Some characters (e.g. 0) are not landmark configurations; they will be skipped")) << out;
  // A selection without any landmark configuration is not refused; the command runs through and
  // reports 0.
  EXPECT_TRUE(has(out, "Landmark matrix modified for 0 configuration(s) \nminimizing linear distances against taxon a"))
      << out;
  // Configurations of two landmarks are left out.
  out = run_commands("lmrealign r;");
  EXPECT_TRUE(has(out, "Some characters (e.g. 2) are configurations with only 2 landmarks; they will be skipped"))
      << out;
  // Character 2 has two landmarks and is passed over, which leaves character 1 as the one
  // configuration counted.
  EXPECT_TRUE(has(out, "Landmark matrix modified for 1 configuration(s) with RFTRA against a reference taxon")) << out;
  run_commands("xwipe;");
  // Without trees the tree method has no tree 0 to align on.
  out = run_commands(moved_copies(kite, rigid_moves).c_str());
  // The level option by itself is enough to choose the tree method.
  out = run_commands("lmrealign level 1;");
  EXPECT_FALSE(has(out, "Landmark matrix modified")) << out;
  EXPECT_TRUE(has(out, "Tree")) << out;
  out = run_commands("xread 1 4 &[num] a 0\nb 1\nc 0\nd 1\n; lmrealign r;");
  EXPECT_TRUE(has(out, "No landmark characters in matrix")) << out;
  run_commands("xwipe;");
}

TEST(LmrealignCommand, ZeroWeightsLeaveTheConfigurationAlone) {
  run_commands(moved_copies(kite, rigid_moves).c_str());
  run_commands("lmark wts =0 0;");
  const std::vector<LandmarkPoint> before = points_of(1, 0);
  const std::string out = run_commands("lmrealign pairlin;");
  EXPECT_TRUE(has(out, "\nConfiguration 0 skipped. Weight for every landmark equal to zero\n")) << out;
  // The skipped configuration still counts in the summary, so the message does not show whether
  // anything moved; the comparison of coordinates below does.
  EXPECT_TRUE(has(out, "Landmark matrix modified for 1 configuration(s) ")) << out;
  const std::vector<LandmarkPoint> after = points_of(1, 0);
  for (size_t p = 0; p < before.size(); ++p) EXPECT_EQ(after[p].x, before[p].x);
  run_commands("xwipe;");
}

TEST(LmrealignCommand, EscLeavesTheConfigurationInWorkAsItWas) {
  run_commands(moved_copies(kite, rigid_moves).c_str());
  run_commands("tread (t0 (t1 (t2 t3)));");
  std::vector<std::vector<LandmarkPoint>> before;
  for (int t = 0; t < ntax; ++t) before.push_back(points_of(t, 0));
  for (const char* command : {"lmrealign tree 0 cycles 3;", "lmrealign random 4;", "lmrealign pairlin;"}) {
    // Setting the clock 2000 ms back makes the next look at the event queue due at once. Without
    // it a short alignment could finish before the key is noticed.
    poll_clock = clock_ms() - 2000;
    // Posted anew for each command, as every one of the three has to be interrupted by its own key
    // press.
    post_event(EventTarget::main_display, EventKind::key_press, key_escape);
    const std::string out = run_commands(command);
    EXPECT_FALSE(has(out, "Landmark matrix modified")) << command << "\n" << out;
    for (int t = 0; t < ntax; ++t)
      for (int p = 0; p < 5; ++p) {
        // The data are not read again between the commands, so each interrupted one must restore
        // the coordinates exactly for the next to pass.
        EXPECT_EQ(config_points[t][0].points[p].x, before[static_cast<size_t>(t)][static_cast<size_t>(p)].x) << command;
        EXPECT_EQ(config_points[t][0].points[p].y, before[static_cast<size_t>(t)][static_cast<size_t>(p)].y) << command;
      }
  }
  run_commands("xwipe;");
}

TEST(LmrealignCommand, RealignedDataAreUnsavedAndPreparedAgain) {
  run_commands(moved_copies(kite, rigid_moves).c_str());
  run_commands("tread (t0 (t1 (t2 t3)));");
  // Cleared after the data and the tree are read, so that the 1 expected below can come from
  // lmrealign alone.
  data_changed = 0;
  run_commands("lmrealign pairlin;");
  EXPECT_EQ(data_changed, 1);
  // Back at 0, so that the prepare_optimization call below works from the new coordinates instead
  // of keeping records made from the old ones.
  EXPECT_EQ(opt_lock, 0);
  // The next scoring prepares the records from the new coordinates: all
  // four configurations coincide, so no landmark spreads.
  prepare_optimization();
  for (int p = 0; p < 5; ++p) EXPECT_LT(landmark_records[p].maxdist, 1e-4) << p;
  run_commands("xwipe;");
}

}  // namespace
