// Landmark characters: Fermat points against a brute-force minimisation,
// tree scores against lengths worked out by hand, blocks written and read
// back, refused input, and the files that lmbox and TPS export write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "engine/optimisation.h"
#include "engine/char_scoring.h"
#include "interp/settings.h"
#include "landmarks/fermat.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_optimiser.h"
#include "landmarks/landmark_queries.h"
#include "landmarks/landmark_scores.h"
#include "landmarks/svg_view_3d.h"
#include "test_support.h"
#include "xml_check.h"

namespace {

// Four 2-D taxa and a numeric character before the landmarks, so that
// configuration numbers and character numbers differ.
constexpr const char* mixed_data =
    "xread 3 4 &[num] a 0\nb 1\nc 0\nd 1\n&[landmark 2d] a 0,0 1,1 | 0,0\nb 4,0 2,1 | 1,0\nc 2,3 1,5 | 2,0\n"
    "d 2,3 1,4 | 3,0\n; tread (a (b (c d)));";

bool has(const std::string& out, const char* text) { return out.find(text) != std::string::npos; }


// Reads exactly three points from p. This sum is what the Fermat point minimises, so the tests
// compare results by it even where the position itself is not checked.
double summed(const LandmarkPoint& q, const LandmarkPoint* p) {
  double s = 0;
  for (int i = 0; i < 3; ++i) s += distance_3d(q.x, q.y, q.z, p[i].x, p[i].y, p[i].z);
  return s;
}

// The least summed distance over a fine grid around the points, refined
// around the best node a few times (3 axes; a flat axis stays flat).
LandmarkPoint brute_force_fermat(const LandmarkPoint* p) {
  // The search starts from the bounding box of the three points, which is certain to contain their
  // Fermat point.
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    auto v = [&](int i) { return a == 0 ? p[i].x : a == 1 ? p[i].y : p[i].z; };
    lo[a] = std::fmin(v(0), std::fmin(v(1), v(2)));
    hi[a] = std::fmax(v(0), std::fmax(v(1), v(2)));
  }
  LandmarkPoint best{lo[0], lo[1], lo[2]};
  double best_sum = summed(best, p);
  // Each round narrows an axis to four cells of the previous 60, a factor of 15. A box 4 wide is 4
  // / 15^7, about 2.3e-8, wide in the eighth round, so its grid step is near 4e-10, far below the
  // tolerances used by the tests.
  for (int round = 0; round < 8; ++round) {
    const int n = 60;
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= n; ++j)
        for (int k = 0; k <= (hi[2] > lo[2] ? n : 0); ++k) {
          LandmarkPoint q{lo[0] + (hi[0] - lo[0]) * i / n, lo[1] + (hi[1] - lo[1]) * j / n,
                          hi[2] > lo[2] ? lo[2] + (hi[2] - lo[2]) * k / n : lo[2]};
          const double s = summed(q, p);
          // The strict comparison keeps the first of equal candidates, and best survives from
          // round to round, so a later grid that misses the old best node cannot make the result
          // worse.
          if (s < best_sum) {
            best_sum = s;
            best = q;
          }
        }
    for (int a = 0; a < 3; ++a) {
      // Two cells on either side of the best node leave room for a minimum lying between nodes. On
      // a flat axis w is 0, so lo and hi stay equal and the z loop keeps running once.
      const double w = (hi[a] - lo[a]) / n * 2;
      const double c = a == 0 ? best.x : a == 1 ? best.y : best.z;
      lo[a] = c - w;
      hi[a] = c + w;
      if (w == 0) lo[a] = hi[a] = c;
    }
  }
  return best;
}

// The label goes into the failure message, since the loops over the table would otherwise not tell
// which shape failed.
struct Triangle {
  const char* what;
  LandmarkPoint p[3];
};

// The shapes cover both forms of the solution. With all angles under 120 degrees the point lies
// inside; otherwise it is the wide vertex. An apex at height 1.3397 over a half base of 5 has base
// angles of 15 degrees, hence 150 at the top; height 0.5770 over a half base of 1 is just under 1
// / sqrt 3, hence about 120.03.
const Triangle triangles[] = {
    {"equilateral", {{0, 0, 0}, {2, 0, 0}, {1, std::sqrt(3.0), 0}}},
    {"scalene acute", {{0, 0, 0}, {4, 0, 0}, {1.5, 3, 0}}},
    {"right angle", {{0, 0, 0}, {3, 0, 0}, {0, 2, 0}}},
    {"angle of 150 degrees", {{0, 0, 0}, {10, 0, 0}, {5, 1.3397, 0}}},
    {"angle just over 120", {{0, 0, 0}, {2, 0, 0}, {1, 0.5770, 0}}},
    {"collinear", {{0, 0, 0}, {1, 1, 0}, {3, 3, 0}}},
    {"two equal points", {{1, 1, 0}, {1, 1, 0}, {4, 2, 0}}},
    {"three equal points", {{2, 2, 0}, {2, 2, 0}, {2, 2, 0}}},
    {"leftmost pair on one vertical", {{0, 0, 0}, {0, 3, 0}, {2, 1, 0}}},
    {"apex below base", {{0, 5, 0}, {4, 5, 0}, {2, 1, 0}}},
};

TEST(FermatPoint, TwoDimensionsMatchBruteForce) {
  for (const Triangle& t : triangles) {
    // fermat_scale is a global, so each test sets it before calling and does not depend on what an
    // earlier test left there.
    fermat_scale = 4.0;
    LandmarkPoint out{0, 0, 0};
    fermat_point_2d(t.p[0], t.p[1], t.p[2], &out);
    const LandmarkPoint ref = brute_force_fermat(t.p);
    // Near an interior minimum the sum grows with the square of the displacement, so it can be
    // held to 1e-6 while the coordinates are allowed 2e-3.
    EXPECT_NEAR(summed(out, t.p), summed(ref, t.p), 1e-6) << t.what;
    EXPECT_NEAR(out.x, ref.x, 2e-3) << t.what;
    EXPECT_NEAR(out.y, ref.y, 2e-3) << t.what;
  }
  LandmarkPoint out{0, 0, 7};
  fermat_point_2d(triangles[0].p[0], triangles[0].p[1], triangles[0].p[2], &out);
  EXPECT_EQ(out.z, 7) << "z is never written in 2-D";
}

TEST(FermatPoint, ThreeDimensionsMatchBruteForceInATiltedPlane) {
  // The same triangles turned out of the xy plane.
  for (const Triangle& t : triangles) {
    LandmarkPoint p[3];
    // The map takes (1, 1) to (1, 0.6, 1.3). The 0.5 x term stretches the triangle as well as
    // tilting it, so the angles no longer match the labels and the reference has to be searched
    // for on the mapped points.
    for (int i = 0; i < 3; ++i) p[i] = {t.p[i].x, 0.6 * t.p[i].y, 0.8 * t.p[i].y + 0.5 * t.p[i].x};
    fermat_scale = 4.0;
    LandmarkPoint out = p[0];
    fermat_point_3d(p[0], p[1], p[2], &out);
    const LandmarkPoint ref = brute_force_fermat(p);
    EXPECT_NEAR(summed(out, p), summed(ref, p), 1e-5) << t.what;
  }
  // A fixed case with the right angle at the third argument. From (2.52137, 0.53283) the three
  // points lie in directions of about 192, 72 and -48 degrees, 120 apart, which is the condition
  // for an interior Fermat point.
  LandmarkPoint out{0, 0, 0};
  fermat_point_3d({0, 0, 0}, {3, 2, 0}, {3, 0, 0}, &out);
  EXPECT_NEAR(out.x, 2.52137, 1e-4);
  EXPECT_NEAR(out.y, 0.53283, 1e-4);
  EXPECT_NEAR(out.z, 0.0, 1e-9);
}

TEST(FermatPoint, ThreeDimensionalRightAnglesInEveryOrderMatchBruteForce) {
  // A right angle at the first point reads as just under 90 degrees; taking
  // that point as the origin of the plane put the third one behind it.
  const LandmarkPoint shapes[][3] = {{{7, 4, 2}, {7, 4, 9}, {2, 3, 2}},
                                     {{0, 0, 0}, {0, 2, 0}, {3, 0, 0}},
                                     {{1, 1, 1}, {1, 1, 5}, {1, 4, 1}},
                                     {{0, 0, 0}, {3, 0, 0}, {3, 2, 0}}};
  // All six argument orders, so the right angle falls on the first, second and third parameter in
  // turn: 4 shapes x 6 orders = 24 calls. The minimum does not depend on the order, so each call
  // must reach the same sum.
  const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& shape : shapes)
    for (const auto& o : orders) {
      const LandmarkPoint p[3] = {shape[o[0]], shape[o[1]], shape[o[2]]};
      fermat_scale = 8.0;
      LandmarkPoint out = p[0];
      fermat_point_3d(p[0], p[1], p[2], &out);
      const LandmarkPoint ref = brute_force_fermat(p);
      EXPECT_NEAR(summed(out, p), summed(ref, p), 1e-5)
          << p[0].x << "," << p[0].y << "," << p[0].z << " " << p[1].x << "," << p[1].y << "," << p[1].z << " "
          << p[2].x << "," << p[2].y << "," << p[2].z;
    }
}

// With two points left, every position on the segment between them has the same summed distance;
// the test pins the choice to the middle, here (2, 1, 3) for (0, 0, 0) and (4, 2, 6). With one
// point left the result is that point.
TEST(FermatPoint, MissingPointsGiveMidpointsOrTheRemainingPoint) {
  const LandmarkPoint a{0, 0, 0}, b{4, 2, 6}, gone = missing_point;
  struct Case {
    LandmarkPoint p1, p2, p3, expected;
  } cases[] = {{gone, a, b, {2, 1, 3}}, {a, gone, b, {2, 1, 3}}, {a, b, gone, {2, 1, 3}},
               {gone, gone, b, b},       {gone, a, gone, a},       {a, gone, gone, a}};
  for (const Case& c : cases) {
    LandmarkPoint out2{0, 0, 0}, out3{0, 0, 0};
    fermat_point_2d(c.p1, c.p2, c.p3, &out2);
    fermat_point_3d(c.p1, c.p2, c.p3, &out3);
    // Exact comparison works because the midpoints are whole numbers. The 2-D result is checked in
    // x and y alone, as that function leaves z untouched.
    EXPECT_EQ(out2.x, c.expected.x);
    EXPECT_EQ(out2.y, c.expected.y);
    EXPECT_EQ(out3.x, c.expected.x);
    EXPECT_EQ(out3.z, c.expected.z);
  }
}

// The triangle has sides of 4 and sqrt 13 but sits 2e7 from the origin, so squared coordinates
// near 4e14 swamp the squared sides.
TEST(FermatPoint, HugeCoordinatesGoThroughTheDescentAndStayFinite) {
  fermat_scale = 1.0;
  const LandmarkPoint p[3] = {{2e7, 0, 0}, {2e7 + 4, 0, 0}, {2e7 + 2, 3, 0}};
  LandmarkPoint out = p[0];
  fermat_point_3d(p[0], p[1], p[2], &out);
  EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y));
  // The bound is the sum at the starting point p[0], 4 + sqrt 13 or about 7.61. The test asks that
  // the result be no worse than that, not that it be the optimum.
  EXPECT_LE(summed(out, p), summed(p[0], p));
}

// The order matters: the tree refers to taxa of the matrix, and prepare_optimization must see both
// before scoring. The score is for tree 0, and the data stay loaded so that callers can inspect
// them; the callers wipe them.
double tree_score(const char* data, const char* tree) {
  run_commands(data);
  run_commands(tree);
  prepare_optimization();
  return score_tree_by_chars(tree_buffer[0]);
}

TEST(LandmarkScores, SmallTreesScoreAsWorkedOutByHand) {
  // Three points (d on c): the Fermat tree of a triangle with sides 4,
  // sqrt 13, sqrt 13 and area 6 has length sqrt(21 + 12 sqrt 3); one
  // landmark, factor 1/4.
  const double three = std::sqrt(21 + 12 * std::sqrt(3.0)) / 4;
  // The squared length is half the sum of the squared sides plus 2 sqrt 3 times the area: (16 + 13
  // + 13) / 2 + 12 sqrt 3. Taxon d coincides with c and adds nothing. The longest distance, a to
  // b, is 4, so the score is about 6.464 / 4 = 1.616.
  EXPECT_NEAR(tree_score("xread 1 4 &[landmark 2d] a 0,0\nb 4,0\nc 2,3\nd 2,3\n;", "tread (a (b (c d)));"), three,
              1e-6);
  // Four taxa at the corners of a 6 x 2 rectangle, the short sides paired:
  // the Steiner tree is 6 + 2 sqrt 3 long; maxdist sqrt 40.
  const double four = (6 + 2 * std::sqrt(3.0)) / std::sqrt(40.0);
  // For a rectangle paired across its short sides the length is the long side plus sqrt 3 times
  // the short one: 6 + 2 sqrt 3, about 9.464. Divided by the diagonal sqrt 40 this gives about
  // 1.496.
  EXPECT_NEAR(tree_score("xread 1 4 &[landmark 2d] a 0,0\nb 0,2\nc 6,0\nd 6,2\n;", "tread ((a b) (c d));"), four, 1e-5);
  // Collinear points on a caterpillar: the length is the span, 3 / maxdist 3.
  EXPECT_NEAR(tree_score("xread 1 4 &[landmark 3d] a 0,0,0\nb 1,1,1\nc 2,2,2\nd 3,3,3\n;", "tread (a (b (c d)));"),
              1.0, 1e-6);
  // Two landmarks weighted by the character's weight and a landmark weight.
  const double two =
      tree_score("xread 1 4 &[landmark 2d] a 0,0 0,0\nb 1,0 0,0\nc 2,0 0,0\nd 3,0 0,1\n; ccode /2 0;", "tread (a (b (c d)));");
  // Landmark 0: length 3; landmark 1: length 1; factor 1 / (3 + 1); weight 2.
  EXPECT_NEAR(two, 2 * (3 + 1) / 4.0, 1e-6);
  run_commands("xwipe;");
}

TEST(LandmarkScores, BasalPolytomyIsRefusedAndActivityComesBack) {
  run_commands("xread 2 4 &[landmark 2d] a 0,0 | 0,0\nb 4,0 | 1,1\nc 2,3 | 2,2\nd 1,1 | 3,3\n; tread (a b c d);");
  std::string out = run_commands("lmbox /tmp/qor_lmbox_polytomy.svg 0 0;");
  EXPECT_NE(out.find("To optimize landmarks, trees must have a basal dichotomy"), std::string::npos) << out;
  EXPECT_EQ(char_records[0].active, 1);
  EXPECT_EQ(char_records[1].active, 1);
  // Character 1 is switched off and character 0 gets weight 3, so the checks after the refused
  // command tell a restored state from one merely reset to defaults.
  run_commands("ccode ] 1 /3 0;");
  out = run_commands("lmark usmin =(0) .;");
  EXPECT_NE(out.find("basal dichotomy"), std::string::npos) << out;
  EXPECT_EQ(char_records[1].active, 0);
  EXPECT_EQ(char_records[0].weight, 3u);
  EXPECT_EQ(kimp_on, 0);
  run_commands("xwipe;");
}

TEST(LandmarkBlocks, WrittenBlockReadsBackWithTheSameCoordinatesAndScore) {
  const int kept_precision = float_precision;
  // Coordinates such as 0.125 have to survive being written as text; rounding them would show up
  // in the score comparison at the end, which allows 1e-9.
  float_precision = 6;
  const char* data =
      "xread 3 5 &[landmark 2d] a 0.5,-1.25 3,4 | 1,1\nb 2,2 ? | 2,-3\nc -1,0.125 4,4 | 5,1\nd 1,3 2,2 | 0,0\n"
      "e 3,3 1,1 | 2,2\n&[landmark 3d] a 1,2,3\nb 2,2,2\nc 0,0,1\nd 3,1,2\ne 1,1,1\n;";
  const double before = tree_score(data, "tread (a (b (c (d e))));");
  // The output is itself a complete xread command, so it can be handed back to the interpreter
  // unchanged.
  std::string written = run_commands("xread *;");
  ASSERT_NE(written.find("&[ landmark 3D ]"), std::string::npos) << written;
  // A copy by value, because reading the written block replaces the tables that config_points
  // leads to.
  const LandmarkPoint kept = config_points[0][0].points[0];
  run_commands(written.c_str());
  ASSERT_EQ(config_count, 3);
  EXPECT_EQ(config_points[0][0].points[0].x, kept.x);
  EXPECT_EQ(config_points[0][0].points[0].y, kept.y);
  // The indices are taxon, configuration, then point: this is the question mark typed as b's
  // second point in the first configuration. The next line reads c's z in the 3-D block.
  EXPECT_FALSE(point_observed(config_points[1][0].points[1]));
  EXPECT_EQ(config_points[2][2].points[0].z, 1.0);
  run_commands("tread (a (b (c (d e))));");
  prepare_optimization();
  EXPECT_NEAR(score_tree_by_chars(tree_buffer[0]), before, 1e-9);
  float_precision = kept_precision;
  run_commands("xwipe;");
}

TEST(LandmarkBlocks, SelectionsWriteChosenPointsAndInternalNodes) {
  run_commands(mixed_data);
  // The request picks tree 0, taxon 0 and node 5, then character 1 with its point 1. Taxon a's row
  // therefore shows 1,1 and not its first point 0,0, b has no row, and node 5 appears as HTU_5.
  std::string out = run_commands("xread ! (0) 0 5 / 1 < 1 >;");
  EXPECT_NE(out.find("&[ landmark 2D ] "), std::string::npos) << out;
  EXPECT_NE(out.find("a                  +1.00,+1.00 | "), std::string::npos) << out;
  EXPECT_EQ(out.find("b         "), std::string::npos) << out;
  EXPECT_NE(out.find("HTU_5              +"), std::string::npos) << out;
  // "-" leaves out characters whose points all weigh 0.
  run_commands("lmark wts =0 2;");
  out = run_commands("xread -;");
  // Character 2 has a single point, now weighing 0, so the header falls from 3 characters to 2
  // while the 4 taxa stay. The absent +3.00,+0.00 is d's point in that character.
  EXPECT_NE(out.find("\n2 4 \n"), std::string::npos) << out;
  EXPECT_EQ(out.find("+3.00,+0.00"), std::string::npos) << out;
  run_commands("xread 1 4 &[landmark 2d] a 0,0\nb 4,0\nc 2,3\nd 2,3\n;");
  out = run_commands("xread [;");
  EXPECT_NE(out.find("Sorry, cannot mangle landmark characters"), std::string::npos) << out;
  run_commands("xwipe;");
}

TEST(LandmarkBlocks, MalformedRowsAreRefusedAndLeaveNoTable) {
  struct Case {
    const char* rows;
    const char* message;
  } cases[] = {
      {"a 1,2,3\nb 1,2\nc 1,2\nd 1,2\n", "Format for 2-dim landmark data"},
      {"a 1,2 x\nb 1,2\nc 1,2\nd 1,2\n", "Found \"x\" when expecting number or separator"},
      {"a 1,2 3,4\nb 1,2\nc 1,2\nd 1,2\n", "has 1 points for char. 0 (previous taxa have 2 points)"},
      {"a 1,2 | 3,4 | 5,6\nb 1,2\nc 1,2\nd 1,2\n", "Too many landmark configurations"},
      {"a 1,2;\nb 1,2\nc 1,2\nd 1,2\n", "Found \";\""},
  };
  for (const Case& c : cases) {
    // Two characters are declared, which makes the third configuration in the fourth case one too
    // many.
    const std::string text = std::string("xread 2 4 &[landmark 2d] ") + c.rows + ";";
    const std::string out = run_commands(text.c_str());
    EXPECT_NE(out.find(c.message), std::string::npos) << c.rows << out;
    // A refused block must leave neither a count nor a pointer behind, or later commands would
    // take the partly read rows for data.
    EXPECT_EQ(config_count, 0) << c.rows;
    EXPECT_EQ(config_points, nullptr) << c.rows;
  }
  // The message names the character that holds the configuration.
  std::string mixed = run_commands(
      "xread 2 4 &[num] a 0\nb 1\nc 0\nd 1\n&[landmark 2d] a 1,2 3,4\nb 1,2\nc ?\nd ?\n;");
  EXPECT_NE(mixed.find("taxon 1 (b) has 1 points for char. 1 (previous taxa have 2 points)"), std::string::npos)
      << mixed;
  // A 3-D configuration typed in a 2-D block, and the reverse.
  std::string out = run_commands("xread 1 4 &[landmark 3d] a 1,2\nb 1,2,3\nc 1,2,3\nd 1,2,3\n;");
  EXPECT_NE(out.find("Format for 3-dim landmark data"), std::string::npos) << out;
  out = run_commands("xread 1 4 &[landmark 4d] a 1,2\n;");
  EXPECT_NE(out.find("Landmark data must be 2D or 3D"), std::string::npos) << out;
  // Exactly the most points per configuration are accepted, one more is not.
  run_commands("lmark maxpoints 2;");
  // The limit is 2 here. It can be changed because the refused blocks above left no landmark data
  // in memory.
  out = run_commands("xread 1 4 &[landmark 2d] a 1,2 3,4 5,6\nb ?\nc ?\nd ?\n;");
  EXPECT_NE(out.find("Too many points for configuration 0 (maximum=2)"), std::string::npos) << out;
  out = run_commands("xread 1 4 &[landmark 2d] a 1,2 3,4\nb ? ?\nc ? ?\nd ? ?\n;");
  EXPECT_EQ(config_count, 1) << out;
  // The wipe has to come first: while landmark data are loaded, maxpoints is rejected as an
  // unrecognized option, and the limit of 2 would stay in force for later tests.
  run_commands("xwipe; lmark maxpoints 500;");
}

TEST(LandmarkFiles, SvgIsWellFormedAndTpsFailuresPrintNoSaved) {
  // The character name contains an ampersand and angle brackets, which would break the XML of the
  // picture if they were written unescaped.
  run_commands(
      "xread 2 4 &[landmark 2d] a 0,0 1,1\nb 4,0 2,1\nc 2,3 1,5\nd 1,1 0,2\n&[landmark 3d] a 0,0,0\nb 1,1,1\n"
      "c 2,0,1\nd 3,3,0\n; cnames {0 A&B <x> ; tread (a (b (c d)));");
  for (const char* command : {"lmbox /tmp/qor_lmbox_2d.svg 0 0 lines +ngsdpo bigframe;",
                              "lmbox /tmp/qor_lmbox_3d.svg 0 1 tilt 0-90/4 rot 30 lines +c bw;"}) {
    const std::string out = run_commands(command);
    EXPECT_NE(out.find("Saved landmark boxes to"), std::string::npos) << out;
    // The name starts at index 6, just after "lmbox ", and runs to the next space, so the commands
    // in this list must keep that layout.
    const std::string name = std::string(command).substr(6, std::string(command).find(' ', 6) - 6);
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(xml_problem(text.str()), "") << name;
    EXPECT_NE(text.str().find("<circle"), std::string::npos) << name;
  }
  std::string out = run_commands("lmbox /tmp/qor_lmbox_2d.svg 0 0 size -1;");
  EXPECT_NE(out.find("Box size must be > 0 "), std::string::npos) << out;
  out = run_commands("export | /nonexistent_dir_qor/x.tps 0;");
  EXPECT_EQ(out.find("Saved landmarks"), std::string::npos) << out;
  // On Linux this device opens normally but refuses writes as if the disk were full. It exercises
  // the write error, where the previous path fails already on opening.
  out = run_commands("export | /dev/full 0;");
  EXPECT_EQ(out.find("Saved landmarks"), std::string::npos) << out;
  EXPECT_NE(out.find("Error writing file"), std::string::npos) << out;
  out = run_commands("export | /tmp/qor_lm.tps 1 0;");
  EXPECT_NE(out.find("Saved landmarks (config. 1) in TPS format to file /tmp/qor_lm.tps,\nincluding ancestral configs. for tree 0"),
            std::string::npos)
      << out;
  std::ifstream in("/tmp/qor_lm.tps");
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  // Configuration 1 is the 3-D one with a single point, hence LM3=1, and the next line holds taxon
  // a's 0,0,0.
  EXPECT_EQ(first, "LM3=1");
  EXPECT_EQ(second, " 0.000000 0.000000 0.000000");
  run_commands("xwipe;");
}

}  // namespace


// A series may start below 0: tilt -10-100/3 runs from 0 to 90 (both
// clamped) in 3 boxes, 0 45 90, beside rotations 30 35 40. Three boxes make
// a 3-D picture (3 + 1) x (2 x 120 + 30 + 60) + 10 = 1330 pixels wide.
TEST(LandmarkFiles, BoxSeriesMayStartAtANegativeAngle) {
  run_commands("xread 1 4 &[landmark 3d] a 0,0,0 1,0,0\nb 1,0,0 2,1,0\nc 0,1,1 1,1,1\nd 1,1,1 2,2,2\n;"
               "tread ((a b) (c d));");
  const std::string out = run_commands("lmbox /tmp/qor_lmbox_tilt.svg 0 0 tilt -10-100/3 rot 30-40/3;");
  EXPECT_NE(out.find("Saved landmark boxes to"), std::string::npos) << out;
  std::ifstream in("/tmp/qor_lmbox_tilt.svg");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("<svg width=\"1330\""), std::string::npos) << text.str().substr(0, 200);
  // The view angles are left at those of the last box in each series: the tilt end of 100 is
  // clamped to 90, and the rotation ends at 40.
  EXPECT_EQ(view_tilt, 90);
  EXPECT_EQ(view_rotation, 40);
  run_commands("xwipe;");
}

TEST(LandmarkBounds, LowerBoundIsTheLargestFermatTreeOfThreeTaxa) {
  run_commands(mixed_data);
  prepare_optimization();
  // Landmark 0: d sits on c, so the bound is the Fermat tree of a, b, c.
  const double fermat_tree = std::sqrt(21 + 12 * std::sqrt(3.0));
  // The bound is a raw length, about 6.464, not divided by the largest distance. The triples a, b,
  // c and a, b, d reach it, while a triple holding both c and d measures no more than sqrt 13.
  EXPECT_NEAR(compute_landmark_minimum(landmark_records[0]), fermat_tree, 1e-9);
  // Never above the length of a tree of the same taxa.
  raw_landmark_scores = 1;
  // With raw_landmark_scores set, optimize_landmark returns lengths comparable with the bound.
  // Records are numbered across configurations: 0 and 1 belong to character 1, and 2 to character
  // 2.
  build_node_lists(node_list, tree_buffer[0]);
  for (int l = 0; l < 3; ++l) {
    LandmarkRecord& r = landmark_records[l];
    EXPECT_LE(compute_landmark_minimum(r), optimize_landmark(tree_buffer[0], r) + 1e-9) << l;
  }
  raw_landmark_scores = 0;
  // Collinear points: the span of the outermost triple.
  EXPECT_NEAR(compute_landmark_minimum(landmark_records[2]), 3.0, 1e-12);
  // Inactive taxa take no part: with two taxa left there is no triple.
  taxon_active[2] = taxon_active[3] = 0;
  EXPECT_EQ(compute_landmark_minimum(landmark_records[0]), 0.0);
  taxon_active[2] = taxon_active[3] = 1;
  run_commands("xwipe;");
}

TEST(LandmarkBounds, RecordsOfOneConfigurationAreDefinedWhenAPointIsObservedNowhere) {
  run_commands("xread 1 4 &[landmark 2d] a 0,0 ?\nb 4,0 ?\nc 2,3 ?\nd 2,3 ?\n;");
  // config_points is indexed by taxon first, while prepare_landmark_char takes one configuration
  // as an array over taxa, so that column is gathered here.
  std::vector<ConfigPoints> copies(static_cast<size_t>(ntax));
  for (int t = 0; t < ntax; ++t) copies[static_cast<size_t>(t)] = config_points[t][0];
  const int kept_only = lmark_termpoints_only, kept_terms = lmark_termpoints;
  lmark_termpoints_only = 1;
  lmark_termpoints = 0;
  prepare_landmark_char(0, copies.data());
  // lmark_termpoints_only forces lmark_termpoints on, even though it was cleared just before the
  // call, and no grid points are made for the records.
  EXPECT_EQ(lmark_termpoints, 1);
  EXPECT_EQ(landmark_records[0].grid_points, 0);
  EXPECT_NEAR(landmark_records[0].maxdist, 4.0, 1e-12);
  const LandmarkRecord& empty = landmark_records[1];
  EXPECT_EQ(empty.maxdist, 0.0);
  EXPECT_EQ(empty.distances, nullptr);
  EXPECT_EQ(empty.grid_points, 0);
  // With no observed point the largest distance is 0, whose reciprocal would be infinite; the
  // record carries a factor of 1 instead.
  EXPECT_EQ(empty.factor, 1.0);
  EXPECT_EQ(empty.min_x, 100000000.0);
  lmark_termpoints_only = kept_only;
  lmark_termpoints = kept_terms;
  run_commands("xwipe;");
}

TEST(LandmarkQueries, BranchChangesLengthsAndDimensions) {
  run_commands(mixed_data);
  prepare_optimization();
  const int* tree = tree_buffer[0];
  score_tree_by_chars(tree);
  // Record 2 is the one landmark of character 2, which is configuration 1. The calls below
  // therefore pass 1, 0.
  LandmarkRecord& r = landmark_records[2];
  // A move of 1e-9 is no change, one of 2e-8 is; a missing point never is.
  r.node_points[3] = r.node_points[2];
  r.node_points[3].x += 1e-9;
  EXPECT_EQ(test_landmark_change(3, 2, 1, 0), 0);
  // This is added to the earlier 1e-9, so the two nodes now differ by 2.1e-8 in x.
  r.node_points[3].x += 2e-8;
  EXPECT_EQ(test_landmark_change(3, 2, 1, 0), 1);
  r.node_points[3].x = missing_coord;
  EXPECT_EQ(test_landmark_change(3, 2, 1, 0), 0);
  // Node ntax is the root of the tree, which has no branch below it.
  EXPECT_EQ(get_landmark_branch_length(ntax, tree), 0.0);
  // lmscore gives the landmark part of the tree's score.
  score_tree_by_chars(tree);
  const double landmark_part = char_records[1].continuous_score + char_records[2].continuous_score;
  EXPECT_NEAR(eval_lmscore_tree(0), landmark_part, 1e-12);
  EXPECT_NEAR(eval_lmscore_char(0, 2, 0, 1), char_records[2].continuous_score, 1e-12);
  EXPECT_EQ(get_landmark_dims(0), 0);
  EXPECT_EQ(get_landmark_dims(1), 2);
  EXPECT_EQ(get_landmark_weight(1, 0), 1.0);
  // This argument counts configurations, while get_landmark_dims takes a character number.
  // Configuration 1 is character 2, with points from 0 to 3 along x, hence 3 and 1/3; character 1
  // would have given a largest distance of 4.
  EXPECT_NEAR(get_landmark_maxdist(1, 0), 3.0, 1e-12);
  EXPECT_NEAR(get_landmark_factor(1, 0), 1.0 / 3, 1e-12);
  run_commands("xwipe;");
}

TEST(LmarkCommand, OptionsCheckTheirArgumentsAndChangeTheData) {
  std::string out = run_commands("lmark;");
  EXPECT_TRUE(has(out, "No landmark characters in matrix")) << out;
  out = run_commands("lmark maxpoints 0;");
  EXPECT_TRUE(has(out, "Give maximum number of points per configuration")) << out;
  out = run_commands("lmark max 800;");
  EXPECT_TRUE(has(out, "Allowing up to 800 points per landmark configuration")) << out;
  // Restored before the matrix is read, since the option is no longer accepted afterwards, as the
  // first refusal below shows.
  run_commands("lmark maxpoints 500;");
  run_commands(mixed_data);
  struct Refusal {
    const char* command;
    const char* message;
  } refusals[] = {
      {"lmark maxpoints 3;", "Unrecognized landmark option: maxpoints"},
      {"lmark list 0;", "Characters can be one- to three-dimensional!"},
      {"lmark connect 1 -1;", "Connections cannot start with \"-\""},
      {"lmark connect 1 1-1;", "Cannot connect a landmark 1 with itself!"},
      {"lmark connect 0 1-2;", "Char. 0 is not a landmark configuration!"},
      {"lmark ambig xx 1;", "Cannot set x-coordinate again"},
      {"lmark swap xx;", "Can't swap X with itself"},
      {"lmark swap xw;", "Swap must be a pair of X, Y, or Z"},
      {"lmark rescale =0 1;", "Scale must be >= 0 "},
      {"lmark multimap 0 0 1 0;", "Indicate number of replications (0 < N <= 10000)"},
      {"lmark errmargin 5-10-15-20-25-30/20;", "Can't specify more than 5 stages!"},
      {"lmark errmargin 120;", "Percentage error margin must be 0-100"},
      {"lmark threads 40;", "Give number of threads for landmark\nsearches (2-32, 0 to disable multithreading)"},
  };
  // The refusals run one after another on the same matrix, and the later checks start from its
  // original coordinates, so a refused command must not change them.
  for (const Refusal& r : refusals) {
    out = run_commands(r.command);
    EXPECT_TRUE(has(out, r.message)) << r.command << "\n" << out;
  }
  EXPECT_EQ(error_stage_count, 0) << "a sixth stage leaves none";
  out = run_commands("lmark errmargin 10-20;");
  EXPECT_EQ(error_stage_count, 0);
  // Margins are typed as percentages and kept as fractions: 10 becomes 0.10.
  EXPECT_NEAR(error_margin, 0.10, 1e-12);
  run_commands("lmark errmargin 5-15/15-66;");
  EXPECT_EQ(error_stage_count, 2);
  const int cells = lmark_cells;
  out = run_commands("lmark cells 2;");
  EXPECT_EQ(lmark_cells, cells);
  EXPECT_TRUE(has(out, "with a 6x6 grid")) << out;
  const int iters = lmark_maxiters;
  // The count of 0 is refused, and the second argument of 0.5 is then not taken either: both
  // settings keep their values.
  run_commands("lmark maxiters 0 0.5;");
  EXPECT_EQ(lmark_maxiters, iters);
  EXPECT_EQ(lmark_itercut, 0.000001);
  const LandmarkLines lines = lmark_lines;
  run_commands("lmark lines +xyz;");
  // Comparing the whole struct shows that unknown letters change none of the switches.
  EXPECT_EQ(std::memcmp(&lines, &lmark_lines, sizeof lines), 0);
  run_commands("lmark lines +gn -l;");
  EXPECT_EQ(lmark_lines.show_grid, 1);
  EXPECT_EQ(lmark_lines.show_numbers, 1);
  EXPECT_EQ(lmark_lines.default_lines, 0);
  lmark_lines = lines;
  // Rescaling doubles the chosen points and sets their factors to 1.
  run_commands("lmark rescale =2 1/0;");
  // The selection 1/0 covers point 0 of character 1: b's x goes from 4 to 8, while its point 1
  // keeps x = 2.
  EXPECT_EQ(config_points[1][0].points[0].x, 8.0);
  EXPECT_EQ(config_points[1][0].points[1].x, 2.0);
  EXPECT_EQ(landmark_factors[0], 1.0);
  EXPECT_EQ(landmark_factors[1], -1.0);
  // Swapping z leaves 2-D data alone; x and y swap observed points.
  run_commands("lmark swap xz;");
  EXPECT_EQ(config_points[1][0].points[0].x, 8.0);
  out = run_commands("lmark swap yx;");
  EXPECT_TRUE(has(out, "Swapped x-y coordinates")) << out;
  // Taxon b's point was (8, 0) after the rescaling, so the swap makes it (0, 8).
  EXPECT_EQ(config_points[1][0].points[0].y, 8.0);
  // Weights set and listed back.
  run_commands("lmark wts =0.5 1/1 =* 2;");
  EXPECT_EQ(landmark_weights[1], 0.5);
  // Weights are indexed by landmark across characters, so 2/0 is entry 2. The value -1 stands for
  // no explicit weight, and the listing below shows it as 1.000.
  EXPECT_EQ(landmark_weights[2], -1.0);
  out = run_commands("lmark wts;");
  EXPECT_TRUE(has(out, "  =0.500   1/1  ")) << out;
  EXPECT_TRUE(has(out, "  =1.000   2/0  ")) << out;
  // Connections and ambiguity choices.
  run_commands("lmark connect 1 0-1 / 2 0-0;");
  out = run_commands("lmark connect 1 0-1-0;");
  EXPECT_EQ(connection_count, 2);
  run_commands("lmark ambig Xy 1;");
  // The first coordinate letter goes in the low byte and the second in the next one, with upper
  // and lower case kept apart: 88 + 121 x 256 = 31064.
  EXPECT_EQ(landmark_ambiguity[1], static_cast<uint32_t>('X' | ('y' << 8)));
  // The map warns once about characters that are not landmark ones.
  out = run_commands("lmark map 0 / 0;");
  EXPECT_TRUE(has(out, "Some characters (e.g. 0) are not landmark configs; they'll be skipped")) << out;
  EXPECT_TRUE(has(out, "Score for 0 landmark points")) << out;
  // The same command again gives no warning, so the fact that it was shown is remembered between
  // commands.
  out = run_commands("lmark map 0 / 0;");
  EXPECT_FALSE(has(out, "Some characters")) << out;
  run_commands("xwipe;");
}

TEST(LmarkCommand, MultimapRestoresShakingAndThePrecisionReportDividesByCells) {
  run_commands(mixed_data);
  const int shake = lmark_shake;
  std::string out = run_commands("lmark multimap 5 0 1 1;");
  EXPECT_TRUE(has(out, "Multiple mapping: tree 0, ch. 1, land. 1")) << out;
  EXPECT_TRUE(has(out, "5 replications: average")) << out;
  // The mapping must hand back the user's shake setting and leave factor-only scoring off, or
  // later scores would be computed under its temporary settings.
  EXPECT_EQ(lmark_shake, shake);
  EXPECT_EQ(factor_only_scores, 0);
  run_commands("lmark nest 0;");
  out = run_commands("lmark precision;");
  // Landmark 0 of character 1: x extent 4 and y extent 3 over 6 cells.
  char expected[96];
  // The points 0,0 4,0 2,3 2,3 span 4 by 3, giving 0.666667 and 0.500000 per cell. This relies on
  // the grid being 6 cells wide and on nesting being off, so tests that change either have to put
  // it back.
  std::snprintf(expected, sizeof expected, "   Char. 1 (pt. 0): %f, %f", 4.0 / 6, 3.0 / 6);
  EXPECT_TRUE(has(out, expected)) << out;
  run_commands("lmark nest 1;");
  run_commands("xwipe;");
}
