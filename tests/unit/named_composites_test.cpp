// Composite characters built from character names: the combined states and
// their cells, names and costs (gains, losses and changes between present
// states, worked out by hand), two levels, the refusals, and the way back.
#include <gtest/gtest.h>

#include <string>

#include "data/char_names.h"
#include "data/dataset.h"
#include "test_fixtures.h"

namespace {

class NamedComposites : public ::testing::Test {
 protected:
  void TearDown() override { run_without_echo("report-; xwipe; report=;"); }
  static int cost(int c, int i, int j) { return char_records[c].cost_matrix[i][j]; }
  static std::string state(int c, int s) { return state_names[c][s] ? state_names[c][s] : ""; }
};

constexpr const char* legs_data =
    "xread 4 5\n"
    "a 0???\n"
    "b 1010\n"
    "c 1110\n"
    "d 1011\n"
    "e 1100\n"
    ";\n"
    "cnames {0 sup_legs absent present; {1 sub_legs_colour red blue; {2 sub_legs_length short long;"
    " {3 other_char x y;;\n";

TEST_F(NamedComposites, OneLevelCombinesTheSubordinates) {
  run_without_echo(legs_data);
  const std::string out = run_without_echo("smatrix &;");
  EXPECT_NE(out.find("Converted 1 character complexes"), std::string::npos) << out;
  EXPECT_NE(out.find("Combining:\n  legs (char. 0)\n    absent\n    present\n    legs_colour (char. 1)\n      red\n"),
            std::string::npos)
      << out;
  const CharRecord& r = char_records[0];
  EXPECT_TRUE(r.sankoff);
  EXPECT_EQ(r.nstates, 5u);
  EXPECT_FALSE(char_records[1].active);
  EXPECT_FALSE(char_records[2].active);
  EXPECT_TRUE(char_records[3].active);
  // Taxon b is red and long: state 2; "absent" stays state 0.
  EXPECT_EQ(get_cell(1, 0), 1u << 2);
  EXPECT_EQ(get_cell(2, 0), 1u << 4);
  EXPECT_EQ(get_cell(0, 0), 1u);
  EXPECT_EQ(state(0, 0), "absent");
  EXPECT_EQ(state(0, 2), "red/long");
  EXPECT_EQ(state(0, 4), "blue/long");
  for (int s = 1; s < 5; ++s) {
    EXPECT_EQ(cost(0, 0, s), 3) << s;  // gaining legs brings a colour and a length
    EXPECT_EQ(cost(0, s, 0), 1) << s;
  }
  EXPECT_EQ(cost(0, 1, 4), 2);  // red/short to blue/long
  EXPECT_EQ(cost(0, 1, 2), 1);

  // A second conversion finds nothing new; the way back gives two states.
  EXPECT_NE(run_without_echo("smatrix &;").find("No conversions done\n (some characters were already converted)"),
            std::string::npos);
  EXPECT_NE(run_without_echo("smatrix |;").find("1 character complexes set back to original form"), std::string::npos);
  EXPECT_FALSE(char_records[0].sankoff);
  EXPECT_EQ(char_records[0].nstates, 2u);
  EXPECT_EQ(state(0, 0), "absent");
  EXPECT_EQ(state(0, 1), "present");
  EXPECT_EQ(cost(0, 0, 1), 1);
  EXPECT_EQ(cost(0, 1, 0), 1);
  EXPECT_EQ(get_cell(1, 0), 2u);
  EXPECT_TRUE(char_records[1].active);
}

TEST_F(NamedComposites, LowerLevelsAreConvertedFirst) {
  run_without_echo(
      "xread 4 5\na 0???\nb 1010\nc 110?\nd 1111\ne 100?\n;\n"
      "cnames {0 sup_legs absent present; {1 sub_legs_colour red blue; {2 sub_legs_sup_spines absent present;"
      " {3 sub_spines_shape round flat;;\n");
  const std::string out = run_without_echo("smatrix &;");
  EXPECT_NE(out.find("Converted 2 character complexes"), std::string::npos) << out;
  // The spine composite has 3 states and is the last member of legs: 2 x 3
  // + 1 states.
  EXPECT_EQ(char_records[0].nstates, 7u);
  EXPECT_EQ(state(2, 0), "spines_absent");
  EXPECT_EQ(state(2, 1), "spines_round");
  EXPECT_EQ(state(0, 1), "red/spines_absent");
  EXPECT_EQ(state(0, 2), "red/spines_round");
  // Gaining legs with spines costs one more than gaining them without.
  EXPECT_EQ(cost(0, 0, 2), cost(0, 0, 1) + 1);
  EXPECT_FALSE(char_records[2].active);
  EXPECT_FALSE(char_records[3].active);
}

TEST_F(NamedComposites, Refusals) {
  struct Case {
    const char* names;
    const char* message;
  };
  const Case cases[] = {
      {"cnames {0 sup_legs absent present; {1 sub_legs_a r b; {2 sub_legs_b r b; {3 sub_legs_c r b;"
       " {4 sub_legs_d r b; {5 sub_legs_e r b; {6 sub_legs_f r b;;",
       "Maximum is 5 subordinations (chars. sup_legs with sub_legs_f)"},
      {"cnames {0 sup_legs_sup_x absent present; {1 sub_legs_a r b;;", "Character 0 is named sup_legs_sup_x"},
      {"cnames {0 sup_legs absent present; {1 sub_legs_a r;;", "has some unnamed states"},
      {"cnames {0 sup_legs absent present; {1 sub_legs_a re/d b;;", "can't contain slahes"},
  };
  for (const Case& c : cases) {
    run_without_echo("xread 7 4\na 0000000\nb 1101010\nc 1010101\nd 1111111\n;\n");
    run_without_echo(c.names);
    const std::string out = run_without_echo("smatrix &;");
    EXPECT_NE(out.find(c.message), std::string::npos) << c.names << "\n" << out;
  }
  // Names reach compound state names: a ";" (possible from other file
  // formats) is refused like a "/".
  run_without_echo("xread 2 4\na 00\nb 11\nc 11\nd 00\n;\ncnames {0 sup_legs absent present; {1 sub_legs_a r b;;\n");
  rename_char_and_states(1, {"sub_legs_a", "re;d", "b"});
  EXPECT_NE(run_without_echo("smatrix &;").find("can't contain \";\". Please change names for char. sub_legs_a (1)"),
            std::string::npos);
  EXPECT_TRUE(char_records[1].active);
  // A subordinate scored where the structure is absent names the taxon.
  run_without_echo("xread 2 4\na 01\nb 10\nc 11\nd 00\n;\ncnames {0 sup_legs absent present; {1 sub_legs_a r b;;\n");
  const std::string out = run_without_echo("smatrix &;");
  EXPECT_NE(out.find("Taxon 0 (a):\n  Character 1 (sub_legs_a) is scored as 1"), std::string::npos) << out;
  run_without_echo("xread 2 4\na 01\nb 10\nc 11\nd 00\n;\ncnames {0 legs absent present; {1 other r b;;\n");
  EXPECT_NE(run_without_echo("smatrix &;").find("No conversions done"), std::string::npos);
  // Two characters whose "_sup_" names make each the superordinate of the
  // other would wait for each other for ever.
  run_without_echo(
      "xread 2 4\na 11\nb 11\nc 11\nd ??\n;\n"
      "cnames {0 sub_aaaa_sup_bbbb absent present; {1 sub_bbbb_sup_aaaa absent present;;\n");
  EXPECT_NE(run_without_echo("smatrix &;").find("is, through its \"_sup_\" names, its own superordinate"),
            std::string::npos);
  // Too many combined states.
  run_without_echo(
      "xread 4 4\na 0???\nb 1333\nc 1012\nd 1000\n;\n"
      "cnames {0 sup_legs absent present; {1 sub_legs_a a b c d; {2 sub_legs_b a b c d; {3 sub_legs_c a b c d;;\n");
  EXPECT_NE(run_without_echo("smatrix &;").find("results in too many states (65, current max. is 16)"),
            std::string::npos);
}

}  // namespace
