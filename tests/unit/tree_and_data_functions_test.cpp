// The expression functions of tree shapes, groups, scores and the data set
// against references worked out in the test itself from the parent vectors
// and the matrix (ancestors, clade sizes, node distances, common nodes,
// group relations and frequencies, Fitch steps), and their refusals, which
// leave the target cell as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <set>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/weighting_state.h"
#include "macro/expression_functions.h"
#include "macro/user_vars.h"
#include "test_fixtures.h"

namespace {

class TreeAndDataFunctions : public ::testing::Test {
 protected:
  void TearDown() override { run_without_echo("report-; macro-; macfloat =; kimp-; report=;"); }

  // Loads the text, then macros with cell 0 for values and a list L.
  void load(const std::string& text) {
    run_without_echo("report-; macro-; macfloat =; report=;");
    run_without_echo(text);
    run_without_echo("macro=;");
    ASSERT_EQ(run_without_echo("var = 0 x 1, " + std::to_string(node_slots + 2) + " L;"), "");
  }
  double value_of(const std::string& expression, std::string* printed = nullptr) {
    store_cell(0, -12345.0);
    std::string text = run_without_echo("set 0 " + expression + ";");
    if (printed) *printed = text;
    return cell_value(0);
  }
  // The list the expression stores into L (the cells from 1 on).
  std::vector<int> list_of(const std::string& expression, int n) {
    for (int i = 0; i < n; ++i) store_cell(1 + i, -1);
    EXPECT_EQ(run_without_echo("set L " + expression + ";"), "") << expression;
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<int>(cell_value(1 + i)));
    return out;
  }
};

// References on a tree vector: the path of a node to the root and the
// terminals below it.
std::vector<int> path_up(const std::vector<int>& tree, int node) {
  std::vector<int> path{node};
  while (node != ntax) path.push_back(node = tree[static_cast<size_t>(node)]);
  return path;
}

std::set<int> terminals_under(const std::vector<int>& tree, int node) {
  std::set<int> out;
  for (int t = 0; t < ntax; ++t) {
    if (tree[static_cast<size_t>(t)] == 0) continue;
    const std::vector<int> up = path_up(tree, t);
    if (std::find(up.begin(), up.end(), node) != up.end()) out.insert(t);
  }
  return out;
}

int lowest_common(const std::vector<int>& tree, int a, int b) {
  const std::vector<int> up = path_up(tree, a);
  for (int v : path_up(tree, b))
    if (std::find(up.begin(), up.end(), v) != up.end()) return v;
  return ntax;
}

std::string node_args(int t, int a) {
  std::string text = "[";
  text += std::to_string(t);
  text += ' ';
  text += std::to_string(a);
  return text;
}

TEST_F(TreeAndDataFunctions, NodeFunctionsAgreeWithWalksOfTheParentVector) {
  load(read_data_file("zanol2014.qor") + "rseed 3; randtrees 3;");
  ASSERT_EQ(ntrees, 3);
  ASSERT_GT(ntax, 20);
  for (int t = 0; t < ntrees; ++t) {
    const std::vector<int> tree(tree_buffer[t], tree_buffer[t] + node_slots);
    const int n = tree[static_cast<size_t>(ntax)];
    for (int a = 0; a < n; ++a) {
      const std::string ta = node_args(t, a);
      ASSERT_EQ(value_of("anc" + ta + "]"), tree[static_cast<size_t>(a)]);
      const std::set<int> below = terminals_under(tree, a);
      ASSERT_EQ(value_of("numdes" + ta + "]"), a < ntax ? 0 : static_cast<double>(below.size())) << ta;
      int children = 0;
      for (int v = 0; v < n; ++v) children += v != ntax && tree[static_cast<size_t>(v)] == a;
      ASSERT_EQ(value_of("nodfork" + ta + "]"), children) << ta;
      if (a >= ntax) {
        std::vector<int> listed = list_of("grouplist" + ta + "]", static_cast<int>(below.size()));
        ASSERT_EQ(std::set<int>(listed.begin(), listed.end()), below) << ta;
      }
      // A sample of second nodes keeps the test quick.
      for (int b = a % 7; b < n; b += 7) {
        const std::string tab = ta + " " + std::to_string(b) + "]";
        const std::vector<int> up_b = path_up(tree, b);
        const bool ancestor = std::find(up_b.begin(), up_b.end(), a) != up_b.end();
        ASSERT_EQ(value_of("isanc" + tab), ancestor ? 1 : 0) << tab;
        const int common = lowest_common(tree, a, b);
        const int depth_a = static_cast<int>(path_up(tree, a).size()), depth_b = static_cast<int>(up_b.size());
        const int depth_c = static_cast<int>(path_up(tree, common).size());
        ASSERT_EQ(value_of("distnode" + tab), depth_a + depth_b - 2 * depth_c) << tab;
        if (a < ntax && b < ntax) {
          ASSERT_EQ(value_of("comnod" + tab), common) << tab;
          const bool clade = terminals_under(tree, common).size() == (a == b ? 1u : 2u);
          ASSERT_EQ(value_of("ismono" + tab), clade ? common : 0) << tab;
        }
      }
    }
  }
}

// The relation of two groups from their terminal sets: 0 incompatible, 1
// the first includes the second, 2 the reverse, 3 equal, 4 disjoint.
int relation(const std::set<int>& a, const std::set<int>& b) {
  std::vector<int> shared;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(shared));
  if (shared.empty()) return 4;
  if (a == b) return 3;
  if (shared.size() == b.size()) return 1;
  if (shared.size() == a.size()) return 2;
  return 0;
}

TEST_F(TreeAndDataFunctions, GroupComparisonsAgreeWithTheTerminalSets) {
  // Trees of a search share many groups: relations of every kind occur.
  // No temporary collapsing: gfreq counts the groups of the trees as stored.
  load(read_data_file("zanol2014.qor") + "collapse none; rseed 5; randtrees 2; mult = rep 2 hold 3; ");
  ASSERT_GE(ntrees, 3);
  std::vector<std::vector<int>> trees;
  for (int t = 0; t < ntrees; ++t) trees.emplace_back(tree_buffer[t], tree_buffer[t] + node_slots);
  std::set<int> kinds;
  for (int t1 = 0; t1 < ntrees; ++t1)
    for (int n1 = ntax + 1; n1 < trees[static_cast<size_t>(t1)][static_cast<size_t>(ntax)]; ++n1) {
      const std::set<int> group = terminals_under(trees[static_cast<size_t>(t1)], n1);
      int containing = 0;
      for (int t2 = 0; t2 < ntrees; ++t2) {
        const std::vector<int>& other = trees[static_cast<size_t>(t2)];
        int equal = -1;
        for (int n2 = ntax; n2 < other[static_cast<size_t>(ntax)]; ++n2) {
          const std::set<int> group2 = terminals_under(other, n2);
          if (group2 == group) equal = n2;
          if ((n1 + n2) % 5) continue;  // a sample of the pairs
          const int expected = relation(group, group2);
          kinds.insert(expected);
          const std::string args = node_args(t1, n1) + " " + std::to_string(t2) + " " + std::to_string(n2) + "]";
          ASSERT_EQ(value_of("gcomp" + args), expected) << args;
        }
        containing += equal >= 0;
        const std::string args = node_args(t1, n1) + " " + std::to_string(t2) + "]";
        ASSERT_EQ(value_of("eqgroup" + args), equal) << args;
      }
      ASSERT_EQ(value_of("gfreq" + node_args(t1, n1) + "]"), 100 * containing / ntrees);  // a whole percentage
    }
  EXPECT_EQ(kinds, (std::set<int>{0, 1, 2, 3, 4}));
}

// Non-additive steps of character c on a tree vector (missing entries hold every
// state), counted over the children lists of the vector.
int nonadditive_steps(const std::vector<int>& tree, int c) {
  const int n = tree[static_cast<size_t>(ntax)];
  std::vector<uint32_t> sets(static_cast<size_t>(n), 0);
  std::vector<std::vector<int>> children(static_cast<size_t>(n));
  for (int v = 0; v < n; ++v)
    if (v != ntax && tree[static_cast<size_t>(v)] != 0) children[static_cast<size_t>(tree[static_cast<size_t>(v)])].push_back(v);
  int steps = 0;
  // Parents are numbered above their children apart from the root: visit
  // by decreasing depth.
  std::vector<int> order;
  for (int v = ntax; v < n; ++v) order.push_back(v);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return path_up(tree, a).size() > path_up(tree, b).size(); });
  for (int t = 0; t < ntax; ++t) {
    uint32_t cell = get_cell(t, c);
    sets[static_cast<size_t>(t)] = cell_is_missing(cell) ? ~0u : cell;
  }
  for (int v : order) {
    const std::vector<int>& kids = children[static_cast<size_t>(v)];
    uint32_t both = sets[static_cast<size_t>(kids[0])], either = both;
    for (size_t i = 1; i < kids.size(); ++i) {
      both &= sets[static_cast<size_t>(kids[i])];
      either |= sets[static_cast<size_t>(kids[i])];
    }
    if (both) {
      sets[static_cast<size_t>(v)] = both;
    } else {
      sets[static_cast<size_t>(v)] = either;
      ++steps;
    }
  }
  return steps;
}

TEST_F(TreeAndDataFunctions, CharacterLengthsAreStateSetStepsAndAddUpToTheTreeLength) {
  load(read_data_file("woodmouse.qor") + "rseed 9; randtrees 2;");
  ASSERT_EQ(ntrees, 2);
  for (int t = 0; t < ntrees; ++t) {
    const std::vector<int> tree(tree_buffer[t], tree_buffer[t] + node_slots);
    long long total = 0;
    int compared = 0;
    for (int c = 0; c < nchar; ++c) {
      const int steps = nonadditive_steps(tree, c);
      total += steps;
      if (c % 37 == 0 || (steps > 1 && compared < 40)) {
        ++compared;
        ASSERT_EQ(value_of("length[" + std::to_string(t) + " " + std::to_string(c) + "]"), steps) << c;
      }
    }
    EXPECT_GE(compared, 40);
    EXPECT_EQ(value_of("length[" + std::to_string(t) + "]"), static_cast<double>(total));
    EXPECT_EQ(value_of("score[" + std::to_string(t) + "]"), static_cast<double>(total));
  }
}

TEST_F(TreeAndDataFunctions, ScoresUnderImpliedWeightsAreFits) {
  load("xread 5 5 A 00000 B 00110 C 10100 D 11110 E 11021; kimp=; tread (A B (C (D E)));");
  // Characters 2 and 3 have one extra step each: 2 x 1 / (3 + 1).
  EXPECT_DOUBLE_EQ(value_of("score[0]"), 0.5);
  EXPECT_DOUBLE_EQ(value_of("fit[0]"), 0.5);
  EXPECT_DOUBLE_EQ(value_of("length[0]"), 8);
  EXPECT_DOUBLE_EQ(value_of("score[0 3]"), 0.25);
  EXPECT_DOUBLE_EQ(value_of("length[0 3]"), 3);
  EXPECT_DOUBLE_EQ(value_of("kimp"), 1);
  EXPECT_EQ(kimp_on, 1);
}

// The weighting mode: 3 under extended implied weighting without sets, 4
// once sets are defined, 0 with implied weighting off.
TEST_F(TreeAndDataFunctions, KimpTellsTheExtendedModes) {
  load("kimp=; xread 5 5 A 00000 B 00110 C 10100 D 11110 E 11021; xkimp=;");
  EXPECT_DOUBLE_EQ(value_of("kimp"), 3);
  load("xkimp [ 0 1; tread (A B (C (D E)));");
  EXPECT_DOUBLE_EQ(value_of("kimp"), 4);
  // A member of a set has no score of its own; the others have.
  std::string printed;
  value_of("score[0 1]", &printed);
  EXPECT_NE(printed.find("Cannot calculate score for character 1 individually --it's part of a weight-set 0"),
            std::string::npos)
      << printed;
  EXPECT_DOUBLE_EQ(value_of("score[0 3]"), 0.25);
  EXPECT_EQ(xkimp_on, 1);
  load("xkimp -;");
  EXPECT_DOUBLE_EQ(value_of("kimp"), 1);
  load("kimp -;");
  EXPECT_DOUBLE_EQ(value_of("kimp"), 0);
}

TEST_F(TreeAndDataFunctions, EqualTreesAreFoundWhateverTheNumberingOfTheirNodes) {
  load("xread 5 5 A 00000 B 00110 C 10100 D 11110 E 11021; tread (A (B (C (D E))))*(A (B (C (D E))))*(A (C (B (D E))));");
  // Tree 1 with its internal nodes 7 and 8 numbered the other way round.
  int* tree = tree_buffer[1];
  ASSERT_EQ(tree[2], 7);
  ASSERT_EQ(tree[8], 7);
  for (int v = 0; v < tree[ntax]; ++v)
    if (tree[v] == 7 || tree[v] == 8) tree[v] = 15 - tree[v];
  std::swap(tree[7], tree[8]);
  const std::vector<int> renumbered = stored(1);
  EXPECT_EQ(value_of("eqtrees[0 1]"), 1);
  EXPECT_EQ(value_of("eqtrees[1 2]"), 0);
  EXPECT_EQ(value_of("isdup[1]"), 1);
  EXPECT_EQ(value_of("isdup[2]"), 0);
  EXPECT_EQ(stored(1), renumbered);
}

TEST_F(TreeAndDataFunctions, ATaxonAbsentFromTheTreeHasNoCommonNode) {
  load("xread 5 5 A 00000 B 00110 C 10100 D 11110 E 11021; tread (A B (C D));");
  ASSERT_EQ(tree_buffer[0][4], 0);
  std::string printed;
  EXPECT_EQ(value_of("comnod[0 2 4]", &printed), -12345.0);
  EXPECT_TRUE(contains(printed, "Tree doesn't have such node")) << printed;
  EXPECT_EQ(value_of("ismono[0 4]", &printed), -12345.0);
  EXPECT_TRUE(contains(printed, "Tree doesn't have such node")) << printed;
  EXPECT_EQ(value_of("ismono[0 2 3]"), 6);  // the root is 5, CD node 6
  EXPECT_EQ(value_of("tsize[0]"), 4);
}

TEST_F(TreeAndDataFunctions, MissingContinuousEntriesAreNoData) {
  // Taxon c has no continuous values: block 1 holds nothing of it.
  load("nstates 32; xread 4 4\n&[cont]\na 1.0 2.0\nb 1.5 0.5\nc ? ?\nd 3 3\n&[num]\na 01\nb 10\nc 11\nd 00\n;");
  ASSERT_EQ(block_count, 2);
  EXPECT_EQ(value_of("taxinblock[2 1]"), 0);
  EXPECT_EQ(value_of("nummissing[2]"), 2);
  EXPECT_EQ(list_of("blocklist[2]", 2), (std::vector<int>{2, -1}));
  EXPECT_EQ(value_of("listsize"), 0);
  EXPECT_EQ(list_of("blocklist[0]", 2), (std::vector<int>{1, 2}));
  EXPECT_EQ(value_of("listsize"), 1);
}

TEST_F(TreeAndDataFunctions, WrongArgumentsAreRefusedAndTheCellKeepsItsValue) {
  load("xread 5 5 A 00000 B 00110 C 10100 D 11110 E 11021; tread (A B (C (D E)))*(A (B (C (D E))));"
       "tgroup =0 (one) 0;");
  struct Case {
    const char* expression;
    const char* message;
  };
  const Case cases[] = {
      {"anc[2 0]", "Only 2 trees in memory"},
      {"anc[-1 0]", "Only 2 trees in memory"},
      {"anc[0 9]", "Tree doesn't have such node"},
      {"anc 0 1", "Need opening brackets"},
      {"anc[0 1", "Need closing brackets"},
      {"isanc[0 5 -1]", "Tree doesn't have such node"},
      {"gfreq[0 3]", "Cannot calculate freqs. for terminals"},
      {"eqgroup[-1 7 0]", "Give number"},
      {"eqgroup[0 7 2]", "Tree number 2 ?"},
      {"downlist[-1]", "Give number"},
      {"comnod[0 9]", "No taxon 9"},
      {"isintgroup[0 2]", "No tree number 2"},
      {"isinagroup[0 5]", "No taxon number 5"},
      {"isinxgroup[0 -1]", "No character number -1"},
      {"taxingp[nosuch]", "Expected number or name for a taxon-group"},
      {"treesingp 0", "Expected opening brackets"},
      {"havetgp[aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa]", "Name for tree group too long"},
      {"states[2 7]", "Expected tree number"},
      {"states[2 3 5]", "Only 2 trees in memory"},
      {"states 2 3", "Expected opening brackets"},
      {"cost[2 0 5]", "Max. state for character 2 is 1"},
      {"isact[5]", "Character number required ( 0 - 4 )"},
      {"seqstart[5]", "Taxon number required ( 0 - 4 )"},
      {"nummissing[5]", "Taxon number 5 ?"},
      {"length[0 5]", "Character number required ( 0 - 4 )"},
      {"homo[3]", "Only 2 trees in memory"},
      {"whomo[3]", "Maximum expected homoplasy is 3"},
      {"lastsibyl[10]", "\"lastsibyl\" can take 10 values (0-9)"},
      {"bigntax", "Expression \"bigntax\" invalid in present context"},
      {"nodtosect[0 0]", "Expression \"nodtosect\" recognized only from first-level tracked sectorial searches"},
  };
  for (const Case& c : cases) {
    std::string printed;
    EXPECT_DOUBLE_EQ(value_of(c.expression, &printed), -12345.0) << c.expression;
    EXPECT_TRUE(contains(printed, c.message)) << c.expression << "\n" << printed;
  }
  // A list refused by its target leaves the target as it was.
  std::string printed;
  EXPECT_DOUBLE_EQ(value_of("withonly[0 0 1]", &printed), -12345.0);
  EXPECT_TRUE(contains(printed, "Withonly")) << printed;
  // Under collapsing rule 4 supplist stores nothing.
  run_without_echo("collapse 4;");
  for (int i = 1; i <= 9; ++i) store_cell(i, -7);
  EXPECT_TRUE(contains(run_without_echo("set L supplist[0];"), "Sorry, this option is not available\nfor collapsing rules 4"));
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(cell_value(i), -7) << i;
}

}  // namespace

namespace {

// Six taxa whose two trees share DEF but not CDEF.
const char* const six_taxa =
    "xread 6 6\nA 000000\nB 001100\nC 101000\nD 111100\nE 110210\nF 110211\n;\n"
    "tread (A B (C (D (E F)))) * (A (B C) ((D E) F));";

TEST_F(TreeAndDataFunctions, EveryListFunctionGivesTheFirstValueItStored) {
  load(std::string(six_taxa) + "collapse 1;");
  ASSERT_EQ(run_without_echo("var = 40, 5 V; setarray 5 V 4 1 3 5 2;"), "");
  const auto fill_list = [] {
    for (int i = 1; i < 1 + node_slots + 2; ++i) store_cell(i, 77);
  };
  // Node 7 of tree 0 is CDEF; DEF is the only node of tree 1 made of its
  // members.
  const std::vector<int> tree1 = stored(1);
  fill_list();
  EXPECT_EQ(run_without_echo("set L splitgroup[0 7 1 1.0];"), "");
  const int def = static_cast<int>(cell_value(1));
  EXPECT_EQ(def, 9);
  EXPECT_EQ(terminals_under(tree1, def), (std::set<int>{3, 4, 5})) << def;
  EXPECT_EQ(listsize, 1);

  // The function's value, less the first cell just after the function
  // stored it (the quoted cell is read after the call): 0 when the value is
  // that cell.
  for (const char* expression :
       {"randomlist[5]", "sortlist[V 5]", "blocklist[2]", "impwtlist", "deslist[0 7]", "repspoly[0 6]",
        "uplist[0 7]", "downlist[1]", "grouplist[0 8]", "withonly[0 3 4 5]", "withsome[0 4]", "supplist[0]",
        "splitgroup[0 7 1 1.0]", "splitgroup[1 9 0 0.5]", "grptogrp 0 1", "states[2 . 0]", "states[. 7 0]",
        "states[2 .]"}) {
    fill_list();
    const std::string printed = run_without_echo("set L " + std::string(expression) + " - 'L[0]';");
    EXPECT_FALSE(contains(printed, "COMMAND")) << expression << "\n" << printed;
    EXPECT_EQ(cell_value(1), 0) << expression;
  }
  // These read their options up to the ";": the list starts with the zero
  // of terminal 0, and so does the value.
  for (const char* expression : {"freqlist", "freqdlist", "bremlist"}) {
    fill_list();
    const std::string printed = run_without_echo("set L " + std::string(expression) + ";");
    EXPECT_FALSE(contains(printed, "COMMAND")) << expression << "\n" << printed;
    EXPECT_EQ(cell_value(1), 0) << expression;
    EXPECT_EQ(cell_value(2), 0) << expression;
    EXPECT_GT(listsize, ntax) << expression;
  }
}

}  // namespace
