// Statistics and pictures of user arrays: regression, Pearson and Spearman
// values against their formulas worked out here, the permutation test, the
// scaling of points of the plane back into coordinates with their distances,
// and the SVG files of graphs, 3-D plots, bar plots and heat maps, each read
// by a small XML well-formedness checker, with the user's text escaped and
// failed writes reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "macro/macro_settings.h"
#include "macro/regression.h"
#include "macro/svg_plot.h"
#include "macro/user_vars.h"
#include "test_fixtures.h"
#include "xml_check.h"

namespace {

// xml_problem returns an empty string for well-formed text and something else otherwise, so
// EXPECT_EQ with "" means accepted and EXPECT_NE means refused. The plot tests below rely on that
// convention, which is why the checker is itself tested first.
TEST(XmlChecker, EscapedTextPassesAndRefusalsAreFound) {
  // Quotes cannot be typed into a macro text (they substitute), so the
  // escaping of every special character is checked here.
  EXPECT_EQ(svg_escape("a<b & \"c\" 'd' >"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;");
  // The escaped text is placed once inside an attribute value and once as element content. The
  // attribute is the stricter place, because a raw double quote there would end the value early.
  EXPECT_EQ(xml_problem("<?xml version=\"1.0\"?>\n<svg><text a=\"" + svg_escape("\"<&'") + "\">" +
                        svg_escape("<&'\"") + "</text></svg>"),
            "");
  EXPECT_EQ(xml_problem("<?xml version=\"1.0\"?>\n<svg a=\"1\"><g><text>a &amp; b</text></g></svg>\n"), "");
  // The five refusals differ in kind: an element closed by the wrong tag, a bare <, a bare &, an
  // attribute value without quotes, and a second root element after the first.
  EXPECT_NE(xml_problem("<?xml version=\"1.0\"?>\n<svg><g></svg>"), "");
  EXPECT_NE(xml_problem("<?xml version=\"1.0\"?>\n<svg><text>a < b</text></svg>"), "");
  EXPECT_NE(xml_problem("<?xml version=\"1.0\"?>\n<svg><text>a & b</text></svg>"), "");
  EXPECT_NE(xml_problem("<?xml version=\"1.0\"?>\n<svg x=1></svg>"), "");
  EXPECT_NE(xml_problem("<?xml version=\"1.0\"?>\n<svg></svg><svg></svg>"), "");
}

// Counts matches by restarting the search one character after the start of the last match, so
// overlapping matches count too: "aa" is found twice in "aaa". An empty part would match at each
// position, giving length + 1.
int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The commands act on interpreter state that outlives a single test: user arrays,
// regression_result, the layout and the open plot files. The fixture therefore starts from cleared
// macros and a fresh directory, and puts the globals back afterwards.
class ArrayStatistics : public ::testing::Test {
 protected:
  void SetUp() override {
    run_without_echo("report-; macro-; macfloat =; macro=; report=;");
    dir_ = fresh_temp_dir("qor_svg_plots_", true);
  }
  void TearDown() override {
    // One text each: an error (no graph file to close) abandons the rest of
    // its text, and the macros must go off whatever happened.
    run_without_echo("var !;");
    run_without_echo("barplot close;");
    run_without_echo("report-; macro-; macfloat =; report=;");
    graph_layout = GraphLayout{};
    plot_style = PlotStyle{};
    view_tilt = 60;
    view_rotation = 30;
    // The directory goes last, after the two close commands above have had their chance to finish
    // files that a failed assertion left open.
    std::filesystem::remove_all(dir_);
  }
  // The full path is pasted straight into command text, so plots land in the test's own directory.
  // svg() reads the same names back, and should be called after the file is closed, when the final
  // tags have been written.
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::string svg(const char* name) const { return file_bytes(dir_ / name); }
  std::filesystem::path dir_;
};

// The regression line and Pearson r from their textbook formulas.
struct Line {
  // The line is Y = alfa + beta * X, and r is the Pearson correlation of the same weighted data.
  double alfa, beta, r;
};
// The reference for the program's results. An empty w means equal weights of 1; it is taken by
// value because it is filled and scaled here. x must not be empty, y (and w if given) must be at
// least as long, and x must vary, or the slope divides by zero.
Line least_squares(const std::vector<double>& x, const std::vector<double>& y, std::vector<double> w) {
  const size_t n = x.size();
  if (w.empty()) w.assign(n, 1.0);
  const double top = *std::max_element(w.begin(), w.end());
  // Dividing by the largest weight cancels out of the results, since they are ratios of weighted
  // sums. For example 1, 3, 0.5, 2, 4, 1 becomes 0.25, 0.75, 0.125, 0.5, 1, 0.25 and gives the
  // same line apart from rounding.
  if (top > 1)
    for (double& v : w) v /= top;
  double s = 0, mx = 0, my = 0;
  for (size_t i = 0; i < n; ++i) {
    s += w[i];
    mx += w[i] * x[i];
    my += w[i] * y[i];
  }
  mx /= s;
  my /= s;
  // The deviations need the finished weighted means, hence a second pass over the data.
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < n; ++i) {
    sxy += w[i] * (x[i] - mx) * (y[i] - my);
    sxx += w[i] * (x[i] - mx) * (x[i] - mx);
    syy += w[i] * (y[i] - my) * (y[i] - my);
  }
  // Taking alfa as my - beta * mx makes the line pass through the point of the weighted means.
  return {my - sxy / sxx * mx, sxy / sxx, sxy / std::sqrt(sxx * syy)};
}

TEST_F(ArrayStatistics, RegressionAndPearsonEqualTheirFormulas) {
  const std::vector<double> x = {1, 2, 3.5, 4, 6, 7.25}, y = {2.1, 3.9, 7.2, 7.7, 12.9, 13.1};
  const std::vector<double> w = {1, 3, 0.5, 2, 4, 1};
  // The number before a group of names is its first cell: x occupies cells 0 to 5, y starts at 10,
  // w at 20 and short at 30. Later tests use the same layout rule to read results with cell_value.
  ASSERT_EQ(run_without_echo("var = 0, 6 x 10, 6 y 20, 6 w 30, 3 short;"
                             "setarray 6 x 1 2 3.5 4 6 7.25; setarray 6 y 2.1 3.9 7.2 7.7 12.9 13.1;"
                             "setarray 6 w 1 3 0.5 2 4 1; setarray 3 short 1 1 1;"),
            "");
  // n is the count of leading values that the command should use. It has to agree with the limit
  // written in the command, or with the full length 6 where no limit is given.
  struct Case {
    const char* command;
    int n;
    bool weighted;
  };
  // The limit follows the weights when there are any. A limit of 6 equals the array length and is
  // the largest one accepted; 7 is among the refusals below.
  const Case cases[] = {{"var & x y;", 6, false}, {"var & x y 4;", 4, false}, {"var & x y 6;", 6, false},
                        {"var & x y * w;", 6, true}, {"var & x y * w 5;", 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<double> xs(x.begin(), x.begin() + c.n), ys(y.begin(), y.begin() + c.n);
    std::vector<double> ws;
    if (c.weighted) ws.assign(w.begin(), w.begin() + c.n);
    const Line expected = least_squares(xs, ys, ws);
    std::string printed = run_without_echo(c.command);
    // The command leaves its result in the global regression_result as well as printing it. The
    // tolerance allows for a different order of rounding in the two calculations.
    EXPECT_NEAR(regression_result.alfa, expected.alfa, 1e-12);
    EXPECT_NEAR(regression_result.beta, expected.beta, 1e-12);
    EXPECT_NEAR(regression_result.r, expected.r, 1e-12);
    char line[128];
    // The %+ format supplies the sign between the two terms, so a slope of -2 after 1.5 prints as
    // 1.500000-2.000000*X without a separate minus case.
    std::snprintf(line, sizeof line, "    Y=%.6f%+.6f*X (r=%.6f)\n", expected.alfa, expected.beta, expected.r);
    EXPECT_TRUE(contains(printed, line)) << printed;
    EXPECT_TRUE(starts_with(printed, c.weighted ? "Correlation of x (X) and y (Y) (weighted by w): \n"
                                                : "Correlation of x (X) and y (Y): \n"))
        << printed;
  }
  // The expressions read the last result.
  run_without_echo("var & x y;");
  // Cells 40 to 42 lie beyond the last array, which ends at cell 32, so storing the results there
  // leaves the input data intact for the refusals that follow.
  run_without_echo("set 40 regbeta; set 41 regalfa; set 42 regr;");
  const Line plain = least_squares(x, y, {});
  EXPECT_NEAR(cell_value(40), plain.beta, 1e-12);
  EXPECT_NEAR(cell_value(41), plain.alfa, 1e-12);
  EXPECT_NEAR(cell_value(42), plain.r, 1e-12);

  // Refusals leave the last result as it was.
  const RegressionResult kept = regression_result;
  struct Refusal {
    const char* command;
    const char* message;
  };
  // The limits are probed just outside their range: 7 values of 6, a count of -1, and 3 weights
  // for 6 values. The array short holds 1 1 1, so it has no variance, and it is tried as X and as
  // Y because the two sides have separate messages.
  const Refusal refusals[] = {
      {"var & x;", "Must give two variables to regress"},
      {"var & x y 7;", "Cannot regress 7 values (only 6 available in the arrays)"},
      {"var & x y (0 - 1);", "Cannot regress a negative number of values"},
      {"var & x y * short;", "At least 6 values expected, vector has 3"},
      {"var & short x 3;", "Cannot regress: the X values do not vary"},
      {"var & x short 3;", "Cannot correlate: the Y values do not vary"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.command);
    std::string printed = run_without_echo(r.command);
    EXPECT_TRUE(contains(printed, r.message)) << printed;
    // Exact comparison is right here: a refused command must not write the result at all, not even
    // a value that is nearly the same.
    EXPECT_EQ(regression_result.r, kept.r);
    EXPECT_EQ(regression_result.beta, kept.beta);
  }
  // The negative weight is the third value, reported as cell 2 because the message counts from 0.
  // This overwrites w, so the check stands after the weighted cases.
  run_without_echo("setarray 6 w 1 1 -1 1 1 1;");
  EXPECT_TRUE(contains(run_without_echo("var & x y * w;"), "Can't regress with negative weights (check cell 2)"));
}

// Spearman's rho: the Pearson correlation of dense ranks.
double spearman_by_formula(const std::vector<double>& x, const std::vector<double>& y) {
  // A rank is the number of distinct smaller values, found as the position in the sorted list
  // without duplicates. So 3 8 1 7 2 gets the ranks 2 4 0 3 1.
  auto ranks = [](const std::vector<double>& v) {
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    // Dropping duplicates is what makes the ranks dense: 4 4 9 gives 0 0 1. With the duplicates
    // kept, 9 would land at position 2 and the correlation would change.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<double> r;
    for (double a : v) r.push_back(std::lower_bound(sorted.begin(), sorted.end(), a) - sorted.begin());
    return r;
  };
  return least_squares(ranks(x), ranks(y), {}).r;
}

TEST_F(ArrayStatistics, SpearmanUsesSharedRanksAndItsPermutationTestCounts) {
  ASSERT_EQ(run_without_echo("var = 0, 4 tied 10, 4 other 20, 8 a 30, 8 b 40, 8 c 50 out;"
                             "setarray 4 tied 5 3 5 1; setarray 4 other 1 2 3 4;"
                             "setarray 8 a 1 2 3 4 5 6 7 8; setarray 8 b 2 4 5 9 11 12 30 31;"
                             "setarray 8 c 3 8 1 7 2 6 5 4;"),
            "");
  // The ties of (5, 3, 5, 1) take the ranks (2, 1, 2, 0).
  run_without_echo("set out spearman [ tied other ];");
  // Passing the ranks in directly works because ranking dense ranks again gives them back
  // unchanged. Here the sums are sxy = -2.5, sxx = 2.75 and syy = 5, so rho is -2.5 / sqrt(13.75),
  // about -0.674.
  const double tied = spearman_by_formula({2, 1, 2, 0}, {0, 1, 2, 3});
  EXPECT_NEAR(cell_value(50), tied, 1e-12);
  EXPECT_NEAR(regression_result.r, tied, 1e-12);
  EXPECT_NEAR(tied, spearman_by_formula({5, 3, 5, 1}, {1, 2, 3, 4}), 1e-12);

  run_without_echo("set out spearman [ a c ];");
  EXPECT_NEAR(cell_value(50), spearman_by_formula({1, 2, 3, 4, 5, 6, 7, 8}, {3, 8, 1, 7, 2, 6, 5, 4}), 1e-12);
  // The limit cuts the arrays before ranking, so the first five values of c are ranked among
  // themselves, as 2 4 0 3 1.
  run_without_echo("set out spearman [ a c 5 ];");
  EXPECT_NEAR(cell_value(50), spearman_by_formula({1, 2, 3, 4, 5}, {3, 8, 1, 7, 2}), 1e-12);

  // No permutation: the probability is 1. A perfect rank order is never
  // beaten from above by a permutation other than itself, and always from
  // below.
  run_without_echo("set out spearman [ a b * 0 ];");
  // b rises throughout, like a, so both have the ranks 0 to 7 and rho is 1. The cell receives the
  // probability when a permutation test is requested, while rho itself is read from
  // regression_result.r.
  EXPECT_EQ(cell_value(50), 1.0);
  EXPECT_EQ(regression_result.r, 1.0);
  run_without_echo("set out spearman [ a b < 200 ];");
  EXPECT_EQ(cell_value(50), 1.0);
  run_without_echo("set out spearman [ a b > 200 ];");
  // Of the 8! = 40320 orders of eight distinct values only one reaches rho = 1, so a random draw
  // hardly ever matches it. The bound of 3 / 201, about 0.015, still leaves room for a stray hit.
  EXPECT_LE(cell_value(50), 3.0 / 201);
  // A weak correlation is matched by many permutations but not by all:
  // every permutation is a new draw (one seeding for the whole test).
  run_without_echo("set out spearman [ a c * 400 ];");
  // The squared rank differences of a and c add up to 82, so rho is 1 - 6 * 82 / 504, about 0.024.
  // Such a small value is easily matched by chance, hence the wide bounds instead of an exact
  // probability.
  EXPECT_GT(cell_value(50), 0.2);
  EXPECT_LT(cell_value(50), 0.99);
  // The first probability has to be saved before the command runs again, because the second run
  // writes to the same cell 50.
  const double first = cell_value(50);
  run_without_echo("set out spearman [ a c * 400 ];");
  EXPECT_EQ(cell_value(50), first) << "the same seed gives the same test";

  struct Refusal {
    const char* command;
    const char* message;
  };
  const Refusal refusals[] = {
      {"set out spearman a c;", "Expected variables to correlate, in brackets"},
      {"set out spearman [ a ];", "Must give two variables to regress"},
      {"set out spearman [ a c 1 ];", "Spearman correlation must be done for 2 or more values!"},
      {"set out spearman [ a c * 10 ;", "Expected closing bracket"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.command);
    EXPECT_TRUE(contains(run_without_echo(r.command), r.message));
  }
}

TEST_F(ArrayStatistics, ScalingPointsOfThePlaneGivesBackTheirDistances) {
  // The points span 5 in each direction, from -1 to 4 and from 0 to 5. Their distances fit exactly
  // in two dimensions, so a correct scaling can reproduce them without loss.
  const double points[6][2] = {{0, 0}, {3, 0}, {0, 4}, {2, 5}, {-1, 2}, {4, 3}};
  std::string text = "var = 0, 6, 6 dist 100, 2, 6 xy 200, 1, 6 line 300, 2, 2 small 320, 2, 2 two 340, 3, 3 three;";
  text += "setarray 6,6 dist";
  for (auto& p : points)
    for (auto& q : points) {
      text += ' ';
      // The 36 distances are written row by row with six decimals. Swapping two points gives the
      // same text, and a point's distance to itself prints as 0.000000, so the input meets the
      // symmetry and zero-diagonal rules tested at the end.
      text += std::to_string(std::hypot(p[0] - q[0], p[1] - q[1]));
    }
  text += ";";
  ASSERT_EQ(run_without_echo(text), "");
  ASSERT_EQ(run_without_echo("set : xy dist;"), "");
  // The cells at the start of a two-dimensional array hold the first cell of its rows, so a read
  // takes two steps. coord(1, 3) takes the row start from cell 101 and reads three cells further
  // on.
  auto coord = [](int k, int j) { return cell_value(static_cast<int>(cell_value(100 + k)) + j); };
  // The scaling stops refining at a relative change of 1e-3 per sweep.
  const double tolerance = 1e-3 * std::hypot(5, 5);
  // Distances are compared, not coordinates, because scaling fixes the points only up to a shift,
  // a turn or a mirror image. The tolerance is about 0.007, a thousandth of the diagonal of the 5
  // by 5 box around the points.
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      const double d = std::hypot(coord(0, i) - coord(0, j), coord(1, i) - coord(1, j));
      EXPECT_NEAR(d, std::hypot(points[i][0] - points[j][0], points[i][1] - points[j][1]), tolerance) << i << " " << j;
    }
  EXPECT_NEAR(regression_result.r, 1.0, 1e-6);

  // With weights the distances come back too (they are exact in the plane).
  ASSERT_EQ(run_without_echo("var = 400, 6 wv; setarray 6 wv 1 2 1 2 1 2; set : xy dist / wv;"), "");
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      EXPECT_NEAR(std::hypot(coord(0, i) - coord(0, j), coord(1, i) - coord(1, j)),
                  std::hypot(points[i][0] - points[j][0], points[i][1] - points[j][1]), tolerance);

  struct Refusal {
    const char* setup;
    const char* command;
    const char* message;
  };
  // The order of the rows matters, since each setup stays in force for the rows after it.
  // dist[2,2] is set to 1 for the diagonal check and must go back to 0 before the symmetry check,
  // or the diagonal message would come first again.
  const Refusal refusals[] = {
      {"", "set : two small;", "Requested projection is no reduction in dimensionality!"},
      {"", "set : xy three;", "Dimensions for input and output array do not match\nInput has distances between 3 objects, output is for 6"},
      {"", "set : xy line;", "Input array must be squared (array given is 1x6)"},
      {"", "set : xy dist / small;", "Weight array must have 6x6 values (i.e. same as number of elements)"},
      {"setarray 6 wv 1 2 1 -2 1 2;", "set : xy dist / wv;", "User weights can't be negative!"},
      {"set dist[2,2] 1;", "set : xy dist;", "Diagonals for input distances must be 0"},
      {"set dist[2,2] 0; set dist[1,3] 9;", "set : xy dist;", "Input distances must be symmetric"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.command);
    run_without_echo(r.setup);
    // The command runs a second time only if the check fails, to show its output in the failure
    // message.
    EXPECT_TRUE(contains(run_without_echo(r.command), r.message)) << run_without_echo(r.command);
  }
}

TEST_F(ArrayStatistics, GraphFilesAreWellFormedAndEscapeTheUsersText) {
  ASSERT_EQ(run_without_echo("var = 0, 5 x 10, 5 y 20, 5 col;"
                             "setarray 5 x -2 -1 0 1 2; setarray 5 y 4 1 0 1 4;"
                             "setarray 5 col 16711680 33619712 50331903 16711680 65280;"
                             "var \\ 300 200/30x2x2;"),
            "");
  // The title carries characters that are special in XML, as do the text insert and the legend
  // further down, so escaping is tested at three separate places where user text enters the file.
  const std::string open = "var ! " + path("g.svg") + " A<b & c>;";
  EXPECT_EQ(run_without_echo(open), "Saving plots as SVG to file " + path("g.svg") + "\n");
  run_without_echo("var !> 10 4 -2;");
  // A panel of every marker, joined lines, a dashed and a coloured user line
  // and a turned text insert.
  run_without_echo("var + + /-2 0 2 4 (255 0 0 -2) \\ 0 2 (0 0 255 1 -45) x<y & z>; 20 [!-3 3 /1 2] 10 x y 4 (0 128 0);");
  // Panels are filled by moving the position first: !+1 goes one column on, and != 0,1 goes to
  // column 0 of row 1. Without these moves the plots would not be spread over the 2 by 2 grid.
  run_without_echo("var !+1; var + * (10 20 30) 20 10 x y 3 [255 0 0];");
  run_without_echo("var != 0,1; var + 20 10 x y 3 {0 0 255};");
  run_without_echo("var !+1; var + 20 10 x y 2 /<col>/;");
  run_without_echo("var !! legend & <more>;");
  // Closing must come before the file is read, as it completes the document; the test on the last
  // two closing tags depends on it.
  run_without_echo("var !;");
  const std::string g = svg("g.svg");
  EXPECT_EQ(xml_problem(g), "") << g;
  EXPECT_TRUE(contains(g, "<svg width=\"780\" height=\"550\" xmlns=\"http://www.w3.org/2000/svg\">")) << g;
  EXPECT_TRUE(contains(g, ">A&lt;b &amp; c&gt;</text>"));
  // The panel background lies under the axes, which cross it at zero.
  EXPECT_LT(g.find("<rect"), g.find("<line"));
  EXPECT_TRUE(contains(g, ">x&lt;y &amp; z&gt;</text>"));
  EXPECT_TRUE(contains(g, ">legend &amp; &lt;more&gt;</text>"));
  // The dashed line: dashes 6, gaps 2, width 2; the text turned by -45.
  EXPECT_TRUE(contains(g, "stroke-dasharray=\"6.00,2.00\" stroke-width=\"2.00\" stroke=\"rgb(255,0,0)\""));
  EXPECT_TRUE(contains(g, "transform=\"rotate(-45.0,"));
  EXPECT_TRUE(contains(g, "<circle cx=")) << g;
  EXPECT_TRUE(contains(g, "style=\"fill:rgb(10,20,30);stroke:black;stroke-width:1\""));
  EXPECT_TRUE(contains(g, "transform=\"rotate(45 "));
  // Colour values of the colour array: red, then the shapes its top byte gives.
  EXPECT_TRUE(contains(g, "stroke-width=\"2\" stroke=\"rgb(255,0,0)\""));
  // Labels switch the group and the file stays balanced.
  EXPECT_EQ(count_of(g, "font-size=\"10.0\"><text"), 5 + 5 + 5 + 4);
  // The ending is 12 characters long, 5 for the group and 7 for the svg tag, each with its
  // newline. The size test comes first because size() - 12 would wrap around for a shorter text.
  EXPECT_TRUE(g.size() > 12 && g.compare(g.size() - 12, 12, "</g>\n</svg>\n") == 0);
  // The x ticks of the first panel: -3 to 3 by 1 with every second long.
  EXPECT_GE(count_of(g, "stroke-width=\"1.00\""), 4 + 7);

  // Without lines: thickness 0 writes no axis, tick, joining or user line.
  run_without_echo("var ! " + path("thin.svg") + ";");
  run_without_echo("var !* 0;");
  run_without_echo("var + /0 0 1 1 20 [-3 3 /1] 10 [0 5 /1] x y 2 /0 0 0/;");
  run_without_echo("var + 20 10 x y 2 (0 0 0);");
  run_without_echo("var !;");
  const std::string thin = svg("thin.svg");
  EXPECT_EQ(xml_problem(thin), "");
  EXPECT_EQ(count_of(thin, "<line"), 0) << thin;
  // Both plots draw the same five pairs, yet five circles are expected: one of the two bracket
  // styles around the colour gives circles and the other a different marker. It also shows that
  // thickness 0 leaves the markers in place.
  EXPECT_EQ(count_of(thin, "<circle"), 5);
}

TEST_F(ArrayStatistics, GraphSettingsAndRefusals) {
  ASSERT_EQ(run_without_echo("var = 0, 5 x 10, 5 y 20, 3 s;"
                             "setarray 5 x 1 2 3 4 5; setarray 5 y 5 4 3 2 1; setarray 3 s 1 2 3;"),
            "");
  struct Refusal {
    const char* command;
    const char* message;
  };
  // This group must run while no SVG file is open, since several messages depend on that. The row
  // with s is a notice about unequal lengths, 3 and 5. The limits are tested at the edge: +5 skips
  // all five values, and /6 asks for one too many.
  const Refusal refusals[] = {
      {"var !! text;", "Use \"!!\" to add legends to open SVG files (none open)"},
      {"var + - \\ 1 1 t; 20 [0 1] 10 [0 1];", "Plotting just user lines is allowed only with an SVG file open"},
      {"var + 1 10 x y;", "Expected width (X)..."},
      {"var + 20 100000 x y;", "Expected height (Y)..."},
      {"var + 20 [0 1 /0.000001] 10 x y;", "Tick step too small for the range"},
      {"var + 20 [0 1 10 x y;", "Expected closing bracket"},
      {"var + 20 10 s y;", "3 values will be used (X-Y have dimensions 3-5)"},
      {"var + 20 10 x +5;", "No values to use in array X as limited"},
      {"var + 20 10 x /6;", "As limited, array X does not have 6 values"},
      {"var + 20 10 x -1 /2;", "Can't indicate X limit with - and /"},
      {"var + 20 10 x y 5 (1 2 3];", "Expected closing parenthesis for RGB color"},
      {"var + 20 10 x y <s>;", "At least 5 values expected, vector has 3"},
      {"var + *(1 2 3 20 10 x y;", "Color of background must end with with ')'"},
      {"var | 0 0 0 x y x;", "3D plots can only be done when SVG files open"},
      {"var !>-1;", "Give font size (0-n)"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.command);
    std::string printed = run_without_echo(r.command);
    EXPECT_TRUE(contains(printed, r.message)) << printed;
  }
  // The layout has two columns and one row, so the valid positions are columns 0 and 1 and row 0.
  // Column 2 and row 1 in the next group are the first positions outside.
  run_without_echo("var \\ 100 100/10x2x1; var ! " + path("p.svg") + ";");
  // The shift messages report the column as 0 after earlier moves were refused, so a refused move
  // has to leave the position where it was.
  const Refusal open_refusals[] = {
      {"var \\ 50 50;", "Cannot change dimensions with an open SVG file"},
      {"var != 2;", "Can't position at column 2 (max. set to 2)"},
      {"var != 0,1;", "Can't position at row 1 (max. set to 1)"},
      {"var !+ 3;", "Can't shift 3 columns (max. set to 2, now at 0)"},
      {"var !+ -1;", "Can't shift 1 columns left (now at 0)"},
      {"var + - 20 [0 1] 10 [0 1];", "but no user lines or text were defined!"},
      {"var + - \\ 0 0 t; 20 10;", "For plotting lines only, you need to indicate graph min/max explicitly (with [])"},
  };
  for (const Refusal& r : open_refusals) {
    SCOPED_TRACE(r.command);
    std::string printed = run_without_echo(r.command);
    EXPECT_TRUE(contains(printed, r.message)) << printed;
  }
  // `var !;` closes it, and another does nothing.
  EXPECT_EQ(run_without_echo("var !; var !;"), "");
  // No plot succeeded in this file, and it must still be a complete document.
  EXPECT_EQ(xml_problem(svg("p.svg")), "");
}

TEST_F(ArrayStatistics, TextPlotMarksPointsAndTheAxes) {
  ASSERT_EQ(run_without_echo("var = 0, 3 x 10, 3 y; setarray 3 x 0 5 10; setarray 3 y 0 5 10;"), "");
  // No zero mark: 40 - 12 - 15 = 13 blanks before the x maximum.
  std::string plot = run_without_echo("var + 40 5 x y;");
  EXPECT_TRUE(contains(plot, "Y=0.000000, X=0.000000" + std::string(13, ' ') + " 10.000000\n")) << plot;
  // The points are marked with a lower-case x, so the capital X of the range label is not counted.
  EXPECT_EQ(count_of(plot, "x"), 3);
  // A range around zero draws the axes through the middle.
  run_without_echo("setarray 3 x -4 4 4; setarray 3 y -4 4 -4;");
  // The values -4 to 4 include nine whole numbers, one for each of the nine columns and rows, so
  // zero falls on the fifth.
  plot = run_without_echo("var + 9 9 x y;");
  // The box characters are code-page-437 bytes inside the program.
  EXPECT_TRUE(contains(plot, "0\xc3")) << plot;  // the row start on the x axis
  EXPECT_TRUE(contains(plot, "\xc5")) << plot;   // the crossing of the axes
  EXPECT_TRUE(contains(plot, "\xc2")) << plot;   // the y axis on the top border
}

TEST_F(ArrayStatistics, ThreeDimensionalPlotsAndRotations) {
  ASSERT_EQ(run_without_echo("var = 0, 4 x 10, 4 y 20, 4 z 30, 3, 4 p;"
                             "setarray 4 x 0 1 2 3; setarray 4 y 3 1 2 0; setarray 4 z 5 5 5 5;"
                             "var \\ 200 200/20x4x2;"),
            "");
  run_without_echo("var ! " + path("d.svg") + ";");
  // A rotation series over the four free columns: 0, 31, 62 and 90; with
  // one tilt the second free row is drawn one degree lower.
  std::string printed = run_without_echo("var |(60,0-90) + 0 [0 3 /1 2] 0 0 x y z 6 (255 0 0) :2 4 /0 0 255/;");
  EXPECT_EQ(printed, "");
  // The view keeps the angles of the last panel drawn: the end of the rotation range, and the tilt
  // of 60 lowered by one for the second row.
  EXPECT_EQ(get_view_rotation(), 90);
  EXPECT_EQ(get_view_tilt(), 59);
  EXPECT_EQ(graph_layout.graph_column, 0);
  // One angle pair: one panel.
  run_without_echo("var |(40,10) * (200 100 50) /0 0 5 3 3 5 \\ 1 1 5 a&b; 0 0 0 x y z;");
  EXPECT_EQ(get_view_tilt(), 40);
  // The tilt before the comma may be left empty, giving a rotation alone. With - the command draws
  // user lines and no points, so it needs its three ranges spelled out.
  run_without_echo("var |(,20) - /0 0 0 1 1 1 [0 1] [0 1] [!0 1];");
  EXPECT_EQ(get_view_rotation(), 20);
  run_without_echo("var !;");
  const std::string d = svg("d.svg");
  EXPECT_EQ(xml_problem(d), "") << d;
  // The zero-width z range became 5 to 6.
  EXPECT_TRUE(contains(d, "3.0000,0.0000,5.0000</text>")) << d;
  // The corner labels read x,y,z with four decimals: this one is the smallest x, the largest y and
  // the upper end of the z range.
  EXPECT_TRUE(contains(d, "0.0000,3.0000,6.0000</text>")) << d;
  // Four rotations in two rows make 8 panels with three polygons apiece, and the later commands
  // add 3. The fills checked next are the given colour 200,100,50 and the same colour with 20 and
  // with 30 added to each channel.
  EXPECT_EQ(count_of(d, "<polygon"), 3 * 8 + 3);
  EXPECT_TRUE(contains(d, "fill=\"rgb(200,100,50)\""));
  EXPECT_TRUE(contains(d, "fill=\"rgb(220,120,70)\""));
  EXPECT_TRUE(contains(d, "fill=\"rgb(230,130,80)\""));
  EXPECT_TRUE(contains(d, ">a&amp;b</text>"));

  // These run with no file open and still get their own messages, so the angles are checked before
  // the test for an open file. The next two refusals come later in the command and need e.svg
  // open.
  const char* refusals[][2] = {
      {"var |(91) 0 0 0 x y z;", "Give tilt, 0-90"},
      {"var |(10,5 0 0 0 x y z;", "Values for tilt,rot must end with closing parenthesis"},
  };
  for (auto& r : refusals) EXPECT_TRUE(contains(run_without_echo(r[0]), r[1])) << r[0];
  run_without_echo("var ! " + path("e.svg") + ";");
  EXPECT_TRUE(contains(run_without_echo("var | 0 0 x y z;"), "Must indicate either a width (can be 0)\nor user limits"));
  EXPECT_TRUE(contains(run_without_echo("var | 0 0 0 x y z 5 :9;"), "Give number of cells (0<n<4) to apply size/color/shape"));
  run_without_echo("var !;");

  // `set )` turns the points and moves each coordinate's minimum to 0.
  run_without_echo("setarray 3,4 p 0 1 0 1  0 0 1 1  0 0 0 2;");
  // The rows of p are x, y and z, and its columns are the four points listed in pts below. The
  // turned values replace the originals in p.
  run_without_echo("set ) p 30 20;");
  const double t = 30 * 3.141592654 / 180, r = 20 * 3.141592654 / 180;
  const double pts[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 2}};
  double turned[4][3], low[3] = {1e31, 1e31, 1e31};
  for (int j = 0; j < 4; ++j) {
    // The rotation about z comes first, then the tilt about x, and the last coordinate changes
    // sign. The point 1,0,0 becomes 0.940, 0.342, 0 after the rotation and 0.940, 0.296, 0.171
    // after the tilt.
    const double v0 = std::cos(r) * pts[j][0] - std::sin(r) * pts[j][1], v1 = std::sin(r) * pts[j][0] + std::cos(r) * pts[j][1];
    const double v2 = pts[j][2];
    turned[j][0] = v0;
    turned[j][1] = std::cos(t) * v1 - std::sin(t) * v2;
    turned[j][2] = -(-std::sin(t) * v1 + std::cos(t) * v2);
    // The minimum is kept per coordinate over the four points, so it is known only after the loop.
    // For x it is -0.342, from the point 0,1,0, which moves the 0.940 of the point 1,0,0 to 1.282.
    for (int a = 0; a < 3; ++a) low[a] = std::min(low[a], turned[j][a]);
  }
  for (int a = 0; a < 3; ++a)
    for (int j = 0; j < 4; ++j)
      EXPECT_NEAR(cell_value(static_cast<int>(cell_value(30 + a)) + j), turned[j][a] - low[a], 1e-9) << a << j;
  EXPECT_TRUE(contains(run_without_echo("set ) x 1 1;"), "Only x,y,z arrays can be rotated"));
  EXPECT_TRUE(contains(run_without_echo("set ) p -1 1;"), "Change in tilt must be >= 0"));
}

TEST_F(ArrayStatistics, BarPlotsAndHeatMaps) {
  ASSERT_EQ(run_without_echo("var = 0, 2 two 10, 4 four 20, 2, 2 h;"
                             "setarray 2 two 5 10; setarray 4 four 1 2 3 4;"
                             "setarray 2,2 h 16711680 65280 255 0;"),
            "");
  // The message shows the bare file name, although the command was given the full path. The column
  // count of 2 applies because no numcols was given.
  EXPECT_EQ(run_without_echo("barplot open " + path("b.svg") + " size 500 300;"),
            "Opened file b.svg for plotting 2 columns\n");
  run_without_echo("barplot title A<b & c>;");
  // Two columns in 500: CW 25 and S 225; the bars at 75 + 112.5 and + 250;
  // the larger bar (the top value) is H + 1 high.
  run_without_echo("barplot plot two color 255 0 0;");
  run_without_echo("barplot legend all /1; barplot legend Bar & <one>;");
  run_without_echo("barplot divide 4;");
  run_without_echo("barplot close;");
  std::string b = svg("b.svg");
  EXPECT_EQ(xml_problem(b), "") << b;
  // The value 5 is half of the largest, 10, so its bar is 150 + 1 high in a plot of 300. Top plus
  // height gives 350 for both bars, which is the common base line: 199 + 151 and 49 + 301.
  EXPECT_TRUE(contains(b, "<rect x=\"187.5\" y=\"199.0\" width=\"25.0\" height=\"151.0\"")) << b;
  EXPECT_TRUE(contains(b, "<rect x=\"437.5\" y=\"49.0\" width=\"25.0\" height=\"301.0\"")) << b;
  EXPECT_TRUE(contains(b, ">A&lt;b &amp; c&gt;</text>"));
  EXPECT_TRUE(contains(b, ">Bar &amp; &lt;one&gt;</text>"));
  // Four divisions need five lines, as both ends of the scale are drawn.
  EXPECT_EQ(count_of(b, "stroke=\"grey\""), 5);
  EXPECT_EQ(count_of(b, "</text>"), 1 + 3 + 1);  // no scale labels without usmax

  // Thirty slots in 500: the width shrinks to 500 / 30 and nothing separates.
  run_without_echo("barplot open " + path("c.svg") + " numcols 30;");
  // The empty plots reserve 1 + 3 slots without drawing, and the four bars then take slots 5 to 8.
  run_without_echo("barplot plot empty; barplot plot empty 3; barplot plot four;");
  run_without_echo("barplot legend all /2; barplot legend range 0 1;");
  // usmax arrives after the bars are drawn, so their heights still follow the largest value 4: the
  // first is 1 / 4 of 300 plus 1, or 76. The division lines use usmax.
  run_without_echo("barplot usmax 8; barplot divide / 2;");
  run_without_echo("barplot close;");
  std::string c = svg("c.svg");
  EXPECT_EQ(xml_problem(c), "") << c;
  // The fifth slot (after four empty ones): 75 + 4 x 16.667; the top value
  // is the largest, 4.
  EXPECT_TRUE(contains(c, "<rect x=\"141.7\" y=\"274.0\" width=\"16.7\" height=\"76.0\"")) << c;
  // The range from 0 to 1 in tenths has eleven labels, ten beginning with 0. and one with 1., so
  // the two counts are added.
  EXPECT_EQ(count_of(c, "y=\"400.0\" font-style=\"normal\" stroke-width=\"1\">0.")
                + count_of(c, "y=\"400.0\" font-style=\"normal\" stroke-width=\"1\">1."),
            11);
  EXPECT_TRUE(contains(c, ">30</text>"));
  EXPECT_FALSE(contains(c, ">31</text>"));
  EXPECT_EQ(count_of(c, "stroke=\"grey\""), 5);  // 0, 2, 4, 6, 8

  run_without_echo("barplot open " + path("h.svg") + " color 255 255 255;");
  // The cells of h hold colours as one number, red * 65536 + green * 256 + blue: 16711680 is 255 *
  // 65536, plain red. Two rows and two columns divide the 500 by 300 area into cells of 250 by
  // 150.
  run_without_echo("barplot heatmap h; barplot close;");
  std::string h = svg("h.svg");
  EXPECT_EQ(xml_problem(h), "") << h;
  EXPECT_TRUE(contains(h, "fill:rgb(255,0,0);stroke:rgb(255,0,0)")) << h;
  EXPECT_TRUE(contains(h, "<rect x=\"75.000\" y=\"200.000\" width=\"250.000\" height=\"150.000\""));
  EXPECT_TRUE(contains(h, "(255,255,255);stroke:black;stroke-width:3\" />"));

  struct Refusal {
    const char* command;
    const char* message;
  };
  // The previous file was closed just above, so these rows see no open bar plot file, which the
  // third one needs.
  const Refusal before_open[] = {
      {"barplot;", "Option expected for \"barplot\""},
      {"barplot xyz;", "Unrecognized option for \"barplot\": xyz"},
      {"barplot plot two;", "Must open barplot file first (with \"barplot open filename\")"},
      {"barplot open;", "Give name of SVG file to open, and options"},
  };
  for (const Refusal& r : before_open) EXPECT_TRUE(contains(run_without_echo(r.command), r.message)) << r.command;
  run_without_echo("barplot open " + path("r.svg") + " numcols 2;");
  // Rows with two commands set up their own state first, and that state carries over: usmax is 0
  // for one row, then 5 for the rows after it. A step of 0.00001 on that scale would mean 500000
  // divisions.
  const Refusal refusals[] = {
      {"barplot plot four;", "Cannot plot requested bar --it's to the right of graph"},
      {"barplot reset plot; barplot plot h2;", "Unrecognized variable name: h2"},
      {"barplot heatmap four;", "Option \"barplot heat\" uses 2-dim arrays; four is 1-dim"},
      {"barplot legend range 1 0;", "End of range must be larger than beginning"},
      {"barplot graph 1 0;", "Tiled graph has 1 columns"},
      {"barplot usmax 0; barplot divide = 1;", "you need to first define \"usmax\""},
      {"barplot usmax 5; barplot divide = 6;", "Position of division can't be greater than \"usmax\" (5)"},
      {"barplot divide / 0;", "Syntax error: value needed for division"},
      {"barplot legend all /0;", "Syntax error: value needed for division"},
      {"barplot legend at 1 1 all;", "Either use \"columns\" or \"at\" --not both"},
      {"barplot divide 0;", "Must give number of divisions"},
      {"barplot divide / 0.00001;", "Step too small for the range"},
      {"barplot legend range 0 1 = 0.0000001;", "Step too small for the range"},
      {"barplot open " "x.svg tiled 0 1;", "Syntax error: value needed for number of graph columns"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.command);
    std::string printed = run_without_echo(r.command);
    EXPECT_TRUE(contains(printed, r.message)) << printed;
  }
  // With usmax 0 and nothing but zeros in the array there is no positive top to scale the bars by,
  // so the plot is refused. The file must still close as a well-formed document.
  run_without_echo("barplot open " + path("z.svg") + "; barplot usmax 0; setarray 4 four 0 0 0 0;");
  EXPECT_TRUE(contains(run_without_echo("barplot plot four;"), "Cannot plot bars: the top of the scale is 0"));
  run_without_echo("barplot close;");
  EXPECT_EQ(xml_problem(svg("z.svg")), "");
}

TEST_F(ArrayStatistics, FailedWritesAreReportedAndTheFilesClosed) {
  // /dev/full is a Linux device that can be opened but fails on writing with a full-disk error.
  // That reaches the write checks, which a path that cannot be opened would not.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(run_without_echo("var = 0, 3 x; setarray 3 x 1 2 3;"), "");
  std::string printed = run_without_echo("var ! /dev/full;");
  EXPECT_TRUE(contains(printed, "Error writing file \"/dev/full\"")) << printed;
  EXPECT_FALSE(contains(printed, "Saving plots"));
  // After the failure no graph file may count as open, or later plots would be sent to it. The bar
  // plot side is checked through its close command, which must answer that nothing is open.
  EXPECT_EQ(graph_file_open, 0);
  printed = run_without_echo("barplot open /dev/full;");
  EXPECT_TRUE(contains(printed, "Error writing file \"/dev/full\"")) << printed;
  EXPECT_FALSE(contains(printed, "Opened file"));
  EXPECT_TRUE(contains(run_without_echo("barplot close;"), "Must open barplot file first"));
}

}  // namespace
