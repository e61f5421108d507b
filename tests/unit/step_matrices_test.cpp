// Step matrices and character-state trees: costs that encode additive or
// nonadditive characters give the lengths of those character types on
// random trees and data, a drawn state tree gives the same costs as the
// matching step matrix, and the refusals leave the costs as they were.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "macro/user_vars.h"
#include "test_fixtures.h"
#include "weights/costs.h"

namespace {

std::string symbol(int s) { return std::string(1, "0123456789ABCDEFGHIJKLMNOPQRSTUV"[s]); }

// A random matrix of `chars` characters of up to `states` states, with some
// missing and polymorphic cells.
std::string random_data(std::mt19937& rng, int taxa, int chars, int states) {
  std::string text = "xread " + std::to_string(chars) + " " + std::to_string(taxa) + "\n";
  for (int t = 0; t < taxa; ++t) {
    text.append("t").append(std::to_string(t)).append(" ");
    for (int c = 0; c < chars; ++c) {
      const int r = static_cast<int>(rng() % 12);
      const int a = static_cast<int>(rng() % states), b = static_cast<int>(rng() % states);
      if (r == 0)
        text += "?";
      else if (r == 1 && a != b)
        text.append("[").append(symbol(a)).append(symbol(b)).append("]");
      else
        text += symbol(a);
    }
    text += "\n";
  }
  return text + ";\n";
}

// A random rooted binary tree of the taxa in parenthetical notation.
std::string random_tree(std::mt19937& rng, int taxa) {
  std::vector<std::string> parts;
  for (int t = 0; t < taxa; ++t) parts.push_back(std::to_string(t));
  while (parts.size() > 1) {
    const size_t i = rng() % parts.size();
    std::string a = parts[i];
    parts.erase(parts.begin() + static_cast<long>(i));
    const size_t j = rng() % parts.size();
    std::string joined = "(";
    joined.append(a).append(" ").append(parts[j]).append(")");
    parts[j] = joined;
  }
  return parts[0];
}

class StepMatrices : public ::testing::Test {
 protected:
  void TearDown() override { run_without_echo("report-; macro-; cstree +; xwipe; report=;"); }

  void load(const std::string& text) {
    run_without_echo("report-; macro-; macfloat =; report=;");
    run_without_echo(text);
    run_without_echo("macro=;");
    ASSERT_EQ(run_without_echo("var = 0 x;"), "");
  }
  double value_of(const std::string& expression) {
    store_cell(0, -12345.0);
    run_without_echo("set 0 " + expression + ";");
    return cell_value(0);
  }
  std::vector<double> lengths(int trees, int chars) {
    std::vector<double> out;
    for (int t = 0; t < trees; ++t)
      for (int c = 0; c < chars; ++c) out.push_back(value_of("length[" + std::to_string(t) + " " + std::to_string(c) + "]"));
    return out;
  }
};

// Costs |i - j| (additive) and 1 between different states (nonadditive),
// written as step matrices, and the chain and the star drawn as trees.
TEST_F(StepMatrices, CostsOfCharacterTypesGiveTheirLengths) {
  std::mt19937 rng(31);
  const int taxa = 9, chars = 8, trees = 6, states = 5;
  std::string additive = "smatrix =0 (additive)";
  std::string unit = "smatrix =1 (unit) ?/? 1;";
  for (int i = 0; i < states; ++i)
    for (int j = i + 1; j < states; ++j)
      additive.append(" ").append(symbol(i)).append("/").append(symbol(j)).append(" ").append(std::to_string(j - i));
  additive += ";";
  for (int round = 0; round < 3; ++round) {
    std::string trees_text = "tread ";
    for (int t = 0; t < trees; ++t) {
      if (t) trees_text += "*";
      trees_text += random_tree(rng, taxa);
    }
    load(random_data(rng, taxa, chars, states) + trees_text + ";\n" + additive + "\n" + unit + "\n");

    run_without_echo("ccode - .; ccode + .;");
    const std::vector<double> additive_lengths = lengths(trees, chars);
    run_without_echo("smatrix +additive .; ccode ( .;");
    EXPECT_EQ(lengths(trees, chars), additive_lengths) << "round " << round;
    run_without_echo("cstree . =\n0-1-2-3-4\n;\n");
    EXPECT_EQ(lengths(trees, chars), additive_lengths) << "chain drawing, round " << round;

    run_without_echo("ccode ) .; ccode - .;");
    const std::vector<double> nonadditive_lengths = lengths(trees, chars);
    ASSERT_NE(nonadditive_lengths, additive_lengths);
    for (double v : nonadditive_lengths) ASSERT_GE(v, 0.0);
    run_without_echo("smatrix +unit .; ccode ( .;");
    EXPECT_EQ(lengths(trees, chars), nonadditive_lengths) << "round " << round;
  }
}

// A drawn tree gives the path lengths of a step matrix written by hand,
// whether typed on several lines or on one with "!" and "*".
TEST_F(StepMatrices, DrawnTreesEqualTheMatchingStepMatrices) {
  load("xread 4 4\na 0123\nb 1230\nc 2301\nd 3012\n;\n");
  // 0 joined to 1, 1 to 2 and to 3 (a star around 1).
  run_without_echo("smatrix =4 (star) 0/1 1 1/2 1 1/3 1 0/2 2 0/3 2 2/3 2; smatrix +star 0;");
  run_without_echo("cstree 1 =\n0-1-2\n  |\n  3\n;\n");
  run_without_echo("cstree 2 = !0-1-2!**|!**3;");
  for (int c : {1, 2})
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        EXPECT_EQ(char_records[c].cost_matrix[i][j], char_records[0].cost_matrix[i][j]) << c << ": " << i << j;
  EXPECT_TRUE(char_records[1].sankoff);
  EXPECT_TRUE(char_records[1].costs_form_tree);
  // Applying a step matrix leaves the Sankoff flag alone.
  EXPECT_FALSE(char_records[0].sankoff);

  // Refused drawings leave the costs as they were.
  const int before = char_records[3].cost_matrix[0][3];
  const std::pair<const char*, const char*> cases[] = {
      {"cstree 3 = !0*2;", "state 1 not included"},
      {"cstree 3 = !0-1-0;", "state 0 repeated"},
      {"cstree 3 = !0-1*2;", "no cost defined between states 0-2"},
      {"cstree 3 = !-0;", "Character state tree must start with a state"},
      {"cstree 3 = !0+1;", "Illegal character ( + ) reading character state tree"},
      {"cstree 3 = !0-1!|;", "connects to ' ' ?"},
      {"cstree 3 = !0-1-2;", "Character 3 has 4 states"},
      {"cstree 3 < 0 !0-1;", "Give maximum transformation cost (1 or more)"},
      {"cstree 3 > !0-1;", "Expected symbols '=' or '<' to finish list of characters"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_NE(run_without_echo(text).find(message), std::string::npos) << text;
    EXPECT_EQ(char_records[3].cost_matrix[0][3], before) << text;
  }
}

TEST_F(StepMatrices, DefinitionsApplicationsAndRefusals) {
  load("xread 3 4\na 012\nb 120\nc 201\nd 0?2\n;\n");
  run_without_echo("smatrix =3 (ordered_costs) 0/1 1 1/2 1 0/2 2; smatrix =5 (order) ?/? 7;");
  run_without_echo("smatrix +ord 1;");
  EXPECT_EQ(char_records[1].cost_matrix[0][2], 2);  // the lower slot of an ambiguous prefix
  run_without_echo("smatrix +5 2;");
  EXPECT_EQ(char_records[2].cost_matrix[0][2], 7);
  run_without_echo("smatrix =1 ();");
  EXPECT_STREQ(step_matrices[1].name, "StepMatrix_1");
  // A name longer than its field is cut to 31 characters.
  run_without_echo("smatrix =2 (abcdefghijklmnopqrstuvwxyz0123456789);");
  EXPECT_STREQ(step_matrices[2].name, "abcdefghijklmnopqrstuvwxyz01234");

  // Saved matrices read back: symmetric pairs once, asymmetric ones twice.
  run_without_echo("smatrix =6 (asym) 0>1 3 1>0 1 2/A 9;");
  const std::string saved = run_without_echo("smatrix *;");
  EXPECT_NE(saved.find("0>1  3"), std::string::npos) << saved;
  EXPECT_NE(saved.find("1>0  1"), std::string::npos) << saved;
  const StepMatrix kept = step_matrices[6];
  step_matrices[6] = StepMatrix{};
  const size_t from = saved.find("smatrix =6"), to = saved.find(';', from);
  run_without_echo(saved.substr(from, to - from + 1));
  // The listing covers the states that the characters have (0 to 2 here).
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(step_matrices[6].costs[i][j], kept.costs[i][j]) << i << ">" << j;

  const std::pair<const char*, const char*> cases[] = {
      {"smatrix +7 0;", "No step-matrix number 7 has been defined"},
      {"smatrix =32;", "Can't have more than 32 step-matrices defined"},
      {"smatrix +zz 0;", "zz doesn't match any step-matrix name"},
      {"smatrix +3;", "Must specify character(s) to apply step-matrix"},
      {"smatrix 3;", "Must use \"=N (name) costs;\" or \"+name chars.;\""},
      {"smatrix =4 (x) 0 >1 3;", "Error: found symbol   when reading transformation costs"},
  };
  for (const auto& [text, message] : cases) EXPECT_NE(run_without_echo(text).find(message), std::string::npos) << text;
  // A refused definition leaves the slot undefined.
  EXPECT_FALSE(step_matrices[4].defined);
}

// Banning an unobserved state makes every change to or from it cost 1000
// and marks the character so that its minimum steps follow.
TEST_F(StepMatrices, BanningUnobservedStatesMarksTheCharacters) {
  load("xread 2 4\na 02\nb 21\nc 00\nd 2?\n;\nccode ( 0;\n");
  char_records[0].minmax_dirty = 0;
  const std::string out = run_without_echo("smatrix <;");
  EXPECT_NE(out.find("Char. 0 forbidding changes to/from state(s):\n    1"), std::string::npos) << out;
  EXPECT_EQ(char_records[0].cost_matrix[0][1], 1000);
  EXPECT_EQ(char_records[0].cost_matrix[1][2], 1000);
  EXPECT_EQ(char_records[0].cost_matrix[0][2], 1);
  EXPECT_TRUE(char_records[0].minmax_dirty);
  EXPECT_EQ(char_records[1].cost_matrix[0][1], 1);  // not a Sankoff character
}

}  // namespace
