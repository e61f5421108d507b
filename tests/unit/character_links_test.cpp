// Character links: the evaluator of condition texts, the rules the links
// statements store, the partition into complexes, and the legal
// combinations and costs of complexes checked against brute-force
// references written out in the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <queue>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "links/complexes.h"
#include "links/link_conditions.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "weights/implied_weights.h"

namespace {

class CharacterLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    default_settings();
  }
  void TearDown() override {
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    default_settings();
    // Links are fixed while data are loaded: the next data set starts
    // without them.
    max_links = 0;
    allow_homology_sets = 0;
    kimp_on = 0;
  }
  static void default_settings() {
    links_inactive = 0;
    compact_recoding = 1;
    penalty_mode = 1;
    htu_states_mode = ban_unique_states = 0;
    ignore_invariant_inapplicables = 0;
    unobserved_applicables_mode = 0;
    triangle_fix_warned = 0;
  }
  // Reads the data with links enabled, then runs the statements.
  static std::string read_with_links(const std::string& data, const std::string& statements, int links = 5) {
    discard_data();
    max_links = 0;
    return run_without_echo("xlinks=" + std::to_string(links) + "; " + data + statements);
  }
  // Builds every complex; false (with the message in `out`) when it stops.
  static bool build(std::string* out = nullptr) {
    OutputCapture capture;
    const bool ok = guarded_call([] {
      triangle_check = 1;
      check_complex_settings();
    }) != 0;
    if (out) *out = capture.str();
    return ok;
  }
  static const LinkRule& rule(int c, int r) { return char_links[c].rules[r]; }
  static std::vector<std::vector<int>> combinations(int k) {
    const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
    std::vector<std::vector<int>> rows;
    for (int i = 0; i < rec.ncombinations; ++i) {
      std::vector<int> row;
      for (int m = 0; m < rec.nmembers; ++m) row.push_back(rec.value(i, m));
      rows.push_back(row);
    }
    return rows;
  }
};

// Every vector of member values, first member slowest, inapplicable (-1)
// before the states, kept when the hand-written predicate holds.
std::vector<std::vector<int>> enumerate_all(const std::vector<int>& nstates,
                                            const std::function<bool(const std::vector<int>&)>& legal) {
  std::vector<std::vector<int>> out;
  std::vector<int> v(nstates.size(), -1);
  std::function<void(size_t)> step = [&](size_t i) {
    if (i == v.size()) {
      if (legal(v)) out.push_back(v);
      return;
    }
    for (int s = -1; s < nstates[i]; ++s) {
      v[i] = s;
      step(i + 1);
    }
  };
  step(0);
  return out;
}

TEST(ConditionTexts, EvaluateStrictlyLeftToRight) {
  const struct {
    const char* text;
    int value;
  } cases[] = {{"(1&0|1)", 1}, {"(1|1&0)", 0}, {"(1|(1&0))", 1}, {"( 1 & 1 )", 1}, {"(0)", 0}, {"(12)", 1},
               {"1&0|1", 1},   {"(0|0|1)", 1}, {"((0|1)&(1&1))", 1}, {"(1&(0|0))", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(eval_condition_text(c.text), c.value) << c.text;
    EXPECT_EQ(*condition_cursor, 0) << c.text;
  }
  condition_cursor = "123&";
  EXPECT_EQ(read_condition_number(), 123);
  EXPECT_EQ(*condition_cursor, '&');
  condition_cursor = "x";
  EXPECT_EQ(read_condition_number(), 0);
  EXPECT_EQ(*condition_cursor, 'x');
}

const char* const four_binary = "xread 4 4 a 0000 b 0101 c 1010 d 1111;";

TEST_F(CharacterLinks, StatementsStoreTheirRules) {
  read_with_links(four_binary,
                  "xlinks 0:1 < 2 0 1 > ; xlinks 0:1 & 1:0 < 3 - > ; xlinks 0: - 1 < 2 0 > ;"
                  " xlinks 0:1 { 2 0 & 3 1 } ; xlinks 0:1 [+2 3 0 > 1] ;");
  ASSERT_TRUE(char_links);
  ASSERT_EQ(char_links[2].count, 3);
  const LinkRule& a = rule(2, 0);
  EXPECT_EQ(a.kind, rule_static);
  EXPECT_EQ(a.ncond, 1);
  EXPECT_EQ(a.cond_chars[0], 0);
  EXPECT_EQ(a.cond_states[0], 2u);
  EXPECT_STREQ(a.cond_text, "0");
  EXPECT_EQ(a.dependent_states, 3u);

  ASSERT_EQ(char_links[3].count, 2);
  const LinkRule& b = rule(3, 0);
  EXPECT_STREQ(b.cond_text, "0&1");
  EXPECT_EQ(b.ncond, 2);
  EXPECT_EQ(b.cond_chars[1], 1);
  EXPECT_EQ(b.cond_states[1], 1u);
  EXPECT_EQ(b.dependent_states, 0u);

  const LinkRule& c = rule(2, 1);
  EXPECT_STREQ(c.cond_text, "(0|1)");
  EXPECT_EQ(c.ncond, 2);
  EXPECT_EQ(c.cond_chars[0], 0);
  EXPECT_EQ(c.cond_chars[1], 0);
  EXPECT_EQ(c.cond_states[0], 2u);
  EXPECT_EQ(c.cond_states[1], 0u);

  const LinkRule& d = rule(2, 2);
  EXPECT_EQ(d.nsubs, 2);
  EXPECT_STREQ(d.subordinate_text, "0&1");
  EXPECT_EQ(d.subordinate_chars[1], 3);
  EXPECT_EQ(d.subordinate_states[0], 1u);
  EXPECT_EQ(d.subordinate_states[1], 2u);

  const LinkRule& e = rule(3, 1);
  EXPECT_EQ(e.kind, rule_cost_change);
  EXPECT_EQ(e.penalty, 2);
  EXPECT_EQ(e.from_states, 1u);
  EXPECT_EQ(e.to_states, 2u);
}

TEST_F(CharacterLinks, BadStatementsKeepTheEarlierLinks) {
  read_with_links(four_binary, "xlinks 0:1 < 2 - > ;");
  const struct {
    const char* statement;
    const char* message;
  } cases[] = {
      {"xlinks 0:1 < 0 1 > ;", "A character can't be subordinate to itself!"},
      {"xlinks 0:1 { 2 0 } ;", "Use \"{ }\" to specify a condition for two or more subordinates"},
      {"xlinks 0 1 < 2 > ;", "You cannot specify states to be taken by a character with"},
      {"xlinks 9:1 < 2 - > ;", "9"},
      {"xlinks 0:7 < 2 - > ;", "No state 7 in char. 0"},
      {"xlinks 0:1 ;", "Specified a superordinate character but not subordinates!"},
      {"xlinks 0:1 < 3 - > 1:1 < 2 - > 0:1 < 9 > ;", "9"},
      {"xlinks 0:1 < 2 - > & 1:1 < 3 - > ;", "Cannot start a condition with \"&\"!"},
      {"xlinks 0:1 < 2 0 3 0 > ;", ""},
      {"xlinks 0:1 < 2 0 & 2 1 > ;", "Cannot specify allowable states for the same character twice"},
      {"xlinks 0:1 [+0 3 0 > 1] ;", "Penalty can be positive or negative, but it can't be zero!"},
      {"xlinks 0:1 [+1 3 0 > 0] ;", "For changes in transformation costs, must indicate a change in states"},
      {"xlinks 0:1 ) < 3 - > ;", "Error --too many closing parentheses in condition"},
  };
  for (const auto& c : cases) {
    const std::string out = run_without_echo(c.statement);
    if (*c.message) {
      EXPECT_TRUE(contains(out, c.message)) << c.statement << "\n" << out;
    }
    EXPECT_EQ(char_links[2].count, 1) << c.statement;
    EXPECT_EQ(char_links[3].count, 0) << c.statement;
    EXPECT_EQ(char_links[0].count, 0) << c.statement;
  }
  EXPECT_EQ(rule(2, 0).dependent_states, 0u);
}

TEST_F(CharacterLinks, PartitionGroupsDependentsWithTheirPrimaries) {
  read_with_links("xread 10 4 a 0000000000 b 1111111111 c 0101010101 d 1010101010;",
                  "xlinks 1:1 < 3 - > ; xlinks 2:1 < 5 - > 2:0 < 8 - > ; xlinks 6:1 < 4 - > 9:1 < 6 - > ;");
  ASSERT_TRUE(guarded_call(partition_complexes));
  ASSERT_EQ(ncomplexes, 3);
  EXPECT_EQ(complexes[0].members, (std::vector<int>{1, 3}));
  EXPECT_EQ(complexes[0].primary, 1);
  // Complexes are numbered by their seeds: 2 has no rule, 4 seeds before 5.
  EXPECT_EQ(complexes[1].members, (std::vector<int>{4, 6, 9}));
  EXPECT_EQ(complexes[1].primary, 9);
  EXPECT_EQ(complexes[2].members, (std::vector<int>{2, 5, 8}));
  EXPECT_EQ(complexes[2].primary, 2);
  EXPECT_EQ(char_complex[0], -1);
  EXPECT_EQ(char_complex[7], -1);
  EXPECT_EQ(char_member_index[8], 2);

  // An inactive primary leaves its dependent alone.
  run_without_echo("ccode ] 1;");
  ASSERT_TRUE(guarded_call(partition_complexes));
  EXPECT_EQ(char_complex[1], -1);
  EXPECT_EQ(char_complex[3], -1);
  EXPECT_EQ(char_complex[2], 1);
  EXPECT_EQ(ncomplexes, 2);

  // Held search data keep the partition as it was.
  run_without_echo("ccode [ 1;");
  int* kept = char_complex;
  const std::vector<int> before(kept, kept + nchar);
  search_lock = 1;
  partition_complexes();
  search_lock = 0;
  EXPECT_EQ(std::vector<int>(char_complex, char_complex + nchar), before);

  run_without_echo("xlinks];");
  partition_complexes();
  EXPECT_EQ(ncomplexes, 0);
}

// Legal combinations against the enumeration of all value vectors filtered
// by the rules written out by hand. Compact recoding is off, so that only
// the user's rules decide.
TEST_F(CharacterLinks, LegalCombinationsMatchTheRulesWrittenOut) {
  using V = std::vector<int>;
  const struct {
    const char* statements;
    std::vector<int> members;
    std::vector<int> nstates;
    std::function<bool(const V&)> legal;
  } cases[] = {
      {"xlinks 0:1 < 1 - > ;", {0, 1}, {3, 2},
       [](const V& v) { return v[0] >= 0 && (v[1] < 0) == (v[0] == 1); }},
      {"xlinks 0:0 < 1 - > 0:1 < 2 - > ;", {0, 1, 2}, {3, 2, 2},
       [](const V& v) { return v[0] >= 0 && (v[1] < 0) == (v[0] == 0) && (v[2] < 0) == (v[0] == 1); }},
      {"xlinks 0:1 | 1:1 < 2 - > ;", {0, 1, 2}, {3, 2, 2},
       [](const V& v) { return v[0] >= 0 && v[1] >= 0 && (v[2] < 0) == (v[0] == 1 || v[1] == 1); }},
      {"xlinks 0:1 2 & 1:0 < 2 0 > ;", {0, 1, 2}, {3, 2, 2},
       [](const V& v) { return v[0] >= 0 && v[1] >= 0 && v[2] >= 0 && !((v[0] >= 1 && v[1] == 0) && v[2] != 0); }},
      {"xlinks 0:1 { 1 0 & 2 1 } ;", {0, 1, 2}, {3, 2, 2},
       [](const V& v) { return v[0] >= 0 && v[1] >= 0 && v[2] >= 0 && (v[0] != 1 || (v[1] == 0 && v[2] == 1)); }},
      {"xlinks 0:1 { 1 0 | 2 1 } ;", {0, 1, 2}, {3, 2, 2},
       [](const V& v) { return v[0] >= 0 && v[1] >= 0 && v[2] >= 0 && (v[0] != 1 || v[1] == 0 || v[2] == 1); }},
      // A chain: 1 depends on 0, 2 on 1 (inapplicable when 1 is).
      {"xlinks 0:0 < 1 - > ; xlinks 1:1 - < 2 - > ;", {0, 1, 2}, {3, 2, 2},
       [](const V& v) {
         return v[0] >= 0 && (v[1] < 0) == (v[0] == 0) && (v[2] < 0) == (v[1] < 0 || v[1] == 1);
       }},
      // Two inapplicability rules: one that holds is enough.
      {"xlinks 0:1 < 2 - > 1:1 < 2 - > ;", {0, 1, 2}, {3, 2, 2},
       [](const V& v) { return v[0] >= 0 && v[1] >= 0 && (v[2] < 0) == (v[0] == 1 || v[1] == 1); }},
      // Comparison form: equal and different states.
      {"xlinks= 0=1 < 2 - > ;", {0, 1, 2}, {3, 2, 2},
       [](const V& v) { return v[0] >= 0 && v[1] >= 0 && (v[2] < 0) == (v[0] == v[1]); }},
      {"xlinks= 0!1 < 2 - > ;", {0, 1, 2}, {3, 2, 2},
       [](const V& v) { return v[0] >= 0 && v[1] >= 0 && (v[2] < 0) == (v[0] != v[1]); }},
      {"xlinks= 0=1 < 2 0 > ;", {0, 1, 2}, {3, 2, 2},
       [](const V& v) { return v[0] >= 0 && v[1] >= 0 && v[2] >= 0 && (v[0] != v[1] || v[2] == 0); }},
      // Two inapplicability rules whose conditions come after the
      // dependent: a failed first one must not ban before the second is known.
      {"xlinks 1:1 < 0 - > 2:1 < 0 - > ;", {0, 1, 2}, {3, 2, 2},
       [](const V& v) { return v[1] >= 0 && v[2] >= 0 && (v[0] < 0) == (v[1] == 1 || v[2] == 1); }},
      // A condition character that comes after its dependent.
      {"xlinks 2:1 < 0 - > ;", {0, 2}, {3, 2},
       [](const V& v) { return v[1] >= 0 && (v[0] < 0) == (v[1] == 1); }},
  };
  for (const auto& c : cases) {
    read_with_links("xread 3 6 a 000 b 111 c 200 d 011 e 101 f 210;", std::string("xlinks&0; ") + c.statements);
    std::string out;
    ASSERT_TRUE(build(&out)) << c.statements << "\n" << out;
    ASSERT_EQ(ncomplexes, 1) << c.statements;
    EXPECT_EQ(complexes[0].members, c.members) << c.statements;
    EXPECT_EQ(combinations(0), enumerate_all(c.nstates, c.legal)) << c.statements;
  }
}

TEST_F(CharacterLinks, PenalizedRulesKeepBrokenCombinationsUnlessSkipped) {
  read_with_links("xread 2 4 a 00 b 01 c 10 d 11;", "xlinks&0; xlinks 0:1 <+3 1 0 > ;");
  ASSERT_TRUE(build());
  EXPECT_EQ(combinations(0), (std::vector<std::vector<int>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
  // (1,1) breaks the rule: changes into or out of it pay the penalty.
  EXPECT_EQ(complexes[0].cost(0, 3), 2 + 3);
  EXPECT_EQ(complexes[0].cost(2, 3), 1 + 3);
  EXPECT_EQ(complexes[0].cost(0, 2), 1);
  run_without_echo("xlinks<;");
  ASSERT_TRUE(build());
  EXPECT_EQ(combinations(0), (std::vector<std::vector<int>>{{0, 0}, {0, 1}, {1, 0}}));
}

TEST_F(CharacterLinks, RulesThatCannotBeMetAreRefused) {
  read_with_links("xread 2 4 a 00 b 01 c 00 d 01;", "xlinks&0; xlinks 0:0 < 1 1 > 0:0 < 1 0 > ;");
  std::string out;
  EXPECT_FALSE(build(&out));
  EXPECT_TRUE(contains(out, "The set of characters cannot possibly satisfy the rules given.")) << out;
  EXPECT_EQ(char_links[1].count, 2);
}

TEST_F(CharacterLinks, CombinationsBeyondTheLimitAreRefused) {
  // Sixteen binary characters under one rule: 1 + 2^15 x ... combinations.
  std::string data = "xread 16 4 a 0000000000000000 b 1111111111111111 c 0101010101010101 d 1010101010101010;";
  read_with_links(data, "xlinks&0; xlinks 0:1 < 1 0 1 & 2 0 1 & 3 0 1 & 4 0 1 & 5 0 1 & 6 0 1 & 7 0 1 & 8 0 1 & 9 0 1"
                        " & 10 0 1 & 11 0 1 & 12 0 1 & 13 0 1 & 14 0 1 & 15 0 1 > ;",
                  32);
  std::string out;
  EXPECT_FALSE(build(&out));
  EXPECT_TRUE(contains(out, "Too many combinations in complex 0 (can't do more than 32767!)")) << out;
  // Fifteen characters give exactly 32768 combinations, which are accepted;
  // their cost matrix is then too large for the memory.
  read_with_links("xread 15 4 a 000000000000000 b 111111111111111 c 010101010101010 d 101010101010101;",
                  "xlinks&0; xlinks 0:1 < 1 0 1 & 2 0 1 & 3 0 1 & 4 0 1 & 5 0 1 & 6 0 1 & 7 0 1 & 8 0 1 & 9 0 1"
                  " & 10 0 1 & 11 0 1 & 12 0 1 & 13 0 1 & 14 0 1 > ;",
                  32);
  EXPECT_FALSE(build(&out));
  EXPECT_FALSE(contains(out, "Too many combinations")) << out;
  EXPECT_TRUE(contains(out, "out of ram")) << out;
}

// The cost between two combinations against the cheapest path of single
// changes (one member at a time; an additive member one step at a time)
// over all value vectors, with the penalties of penalized rules paid when a
// step changes whether the rule is broken.
TEST_F(CharacterLinks, CostsEqualTheCheapestPathOfSingleChanges) {
  using V = std::vector<int>;
  const struct {
    const char* settings;
    const char* statements;
    std::vector<int> nstates;
    std::vector<int> weights;
    std::vector<bool> additive;
    std::function<int(const V&)> penalty;  // penalties of the rules the vector breaks
  } cases[] = {
      {"", "xlinks 0:1 < 1 - > ;", {2, 3}, {1, 1}, {false, false}, [](const V&) { return 0; }},
      {"ccode /3 1;", "xlinks 0:1 < 1 - > 0:0 < 2 - > ;", {2, 3, 3}, {1, 3, 1}, {false, false, false},
       [](const V&) { return 0; }},
      {"ccode + 1 2;", "xlinks 0:1 < 1 - > ;", {2, 3, 3}, {1, 1, 1}, {false, true, true}, [](const V&) { return 0; }},
      {"", "xlinks 0:1 <+2 1 0 > ;", {2, 3}, {1, 1}, {false, false},
       [](const V& v) { return v[0] == 1 && v[1] > 0 ? 2 : 0; }},
  };
  for (const auto& c : cases) {
    read_with_links("xread 3 6 a 000 b 111 c 022 d 120 e 012 f 101;", std::string("xlinks&0; ") + c.settings + c.statements);
    std::string out;
    ASSERT_TRUE(build(&out)) << c.statements << out;
    const ComplexRecord& rec = complexes[0];
    const int n = rec.nmembers;
    // The graph of all value vectors.
    std::map<V, int> index;
    std::vector<V> nodes;
    std::function<void(V&, int)> gather = [&](V& v, int i) {
      if (i == n) {
        index[v] = static_cast<int>(nodes.size());
        nodes.push_back(v);
        return;
      }
      for (int s = -1; s < c.nstates[static_cast<size_t>(i)]; ++s) {
        v[static_cast<size_t>(i)] = s;
        gather(v, i + 1);
      }
    };
    V start(static_cast<size_t>(n), -1);
    gather(start, 0);
    auto step_cost = [&](const V& a, const V& b, int m) {
      const int w = c.weights[static_cast<size_t>(m)];
      int cost;
      if (b[static_cast<size_t>(m)] < 0) cost = 0;
      else if (a[static_cast<size_t>(m)] < 0) cost = c.additive[static_cast<size_t>(m)] ? 2 * w : w;  // minimum steps 2
      else cost = w * (c.additive[static_cast<size_t>(m)] ? std::abs(b[static_cast<size_t>(m)] - a[static_cast<size_t>(m)]) : 1);
      return cost + std::abs(c.penalty(b) - c.penalty(a));
    };
    for (int i = 0; i < rec.ncombinations; ++i) {
      V from;
      for (int m = 0; m < n; ++m) from.push_back(rec.value(i, m));
      // Dijkstra from `from`.
      std::vector<long long> dist(nodes.size(), std::numeric_limits<long long>::max());
      using Item = std::pair<long long, int>;
      std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
      dist[static_cast<size_t>(index[from])] = 0;
      queue.push({0, index[from]});
      while (!queue.empty()) {
        auto [d, u] = queue.top();
        queue.pop();
        if (d > dist[static_cast<size_t>(u)]) continue;
        const V& a = nodes[static_cast<size_t>(u)];
        for (int m = 0; m < n; ++m)
          for (int s = -1; s < c.nstates[static_cast<size_t>(m)]; ++s) {
            if (s == a[static_cast<size_t>(m)]) continue;
            // An additive member moves one state at a time between states.
            if (c.additive[static_cast<size_t>(m)] && s >= 0 && a[static_cast<size_t>(m)] >= 0 &&
                std::abs(s - a[static_cast<size_t>(m)]) != 1)
              continue;
            V b = a;
            b[static_cast<size_t>(m)] = s;
            const int v = index[b];
            const long long nd = d + step_cost(a, b, m);
            if (nd < dist[static_cast<size_t>(v)]) {
              dist[static_cast<size_t>(v)] = nd;
              queue.push({nd, v});
            }
          }
      }
      for (int j = 0; j < rec.ncombinations; ++j) {
        V to;
        for (int m = 0; m < n; ++m) to.push_back(rec.value(j, m));
        EXPECT_EQ(rec.cost(i, j), dist[static_cast<size_t>(index[to])]) << c.statements << " " << i << "->" << j;
      }
    }
  }
}

// Sankoff length of one character on a fixed tree of six taxa
// ((a,b),(c,(d,(e,f)))), from the terminals' allowed states.
long long sankoff_length(int nstates, const std::function<bool(int taxon, int state)>& allowed,
                         const std::function<long long(int, int)>& cost) {
  constexpr long long inf = 1LL << 40;
  auto leaf = [&](int t) {
    std::vector<long long> v(static_cast<size_t>(nstates), inf);
    for (int s = 0; s < nstates; ++s)
      if (allowed(t, s)) v[static_cast<size_t>(s)] = 0;
    return v;
  };
  auto join = [&](const std::vector<long long>& x, const std::vector<long long>& y) {
    std::vector<long long> v(static_cast<size_t>(nstates), 0);
    for (int s = 0; s < nstates; ++s) {
      long long bx = inf, by = inf;
      for (int u = 0; u < nstates; ++u) {
        bx = std::min(bx, x[static_cast<size_t>(u)] + cost(s, u));
        by = std::min(by, y[static_cast<size_t>(u)] + cost(s, u));
      }
      v[static_cast<size_t>(s)] = bx + by;
    }
    return v;
  };
  const auto root = join(join(leaf(0), leaf(1)), join(leaf(2), join(leaf(3), join(leaf(4), leaf(5)))));
  return *std::min_element(root.begin(), root.end());
}

// A complex whose rule allows every state scores, as one Sankoff character
// of its combinations, what its members score apart.
TEST_F(CharacterLinks, RulesThatSayNothingScoreAsTheMembersApart) {
  read_with_links("xread 3 6 a 000 b 121 c 012 d 100 e 221 f 102;", "xlinks&0; xlinks 0:1 < 1 0 1 2 > ;");
  ASSERT_TRUE(build());
  const ComplexRecord& rec = complexes[0];
  EXPECT_EQ(rec.ncombinations, 9);
  const long long together = sankoff_length(
      rec.ncombinations,
      [&](int t, int k) {
        for (int m = 0; m < rec.nmembers; ++m)
          if (!((get_cell(t, rec.members[static_cast<size_t>(m)]) >> rec.value(k, m)) & 1u)) return false;
        return true;
      },
      [&](int a, int b) { return static_cast<long long>(rec.cost(a, b)); });
  long long apart = 0;
  for (int c : rec.members)
    apart += sankoff_length(
        3, [&](int t, int s) { return ((get_cell(t, c) >> s) & 1u) != 0; }, [](int a, int b) { return a == b ? 0LL : 1LL; });
  EXPECT_EQ(together, apart);
  EXPECT_EQ(apart, 6);
}

TEST_F(CharacterLinks, UserCostsAndDynamicLinks) {
  // A signed cost lowers every pair that makes its changes; an absolute
  // cost naming all members replaces the pair's cost.
  read_with_links("xread 3 4 a 000 b 111 c 011 d 100;",
                  "xlinks&0; xlinks 0:1 < 1 0 1 > ; xlinks: 1 0>1 2 0>1 = -1 ; xlinks: 0 0>1 1 1>0 2 1>0 = 2 ;");
  std::string out;
  ASSERT_TRUE(build(&out)) << out;
  const ComplexRecord& rec = complexes[0];
  ASSERT_EQ(rec.ncombinations, 8);
  auto at = [&](int a, int b, int c) { return a * 4 + b * 2 + c; };
  EXPECT_EQ(rec.cost(at(0, 0, 0), at(0, 1, 1)), 2 - 1);
  EXPECT_EQ(rec.cost(at(1, 0, 0), at(1, 1, 1)), 2 - 1);
  EXPECT_EQ(rec.cost(at(0, 1, 1), at(1, 0, 0)), 2);
  EXPECT_EQ(rec.cost(at(1, 0, 0), at(0, 1, 1)), 3 - 1);
  EXPECT_EQ(rec.cost(at(0, 0, 0), at(0, 1, 0)), 1);
  EXPECT_EQ(rec.cost(at(0, 1, 1), at(0, 0, 0)), 2);

  // A raised cost that a path of two changes undercuts is refused.
  read_with_links("xread 3 4 a 000 b 111 c 011 d 100;", "xlinks&0; xlinks 0:1 < 1 0 1 > ; xlinks: 1 0>1 2 0>1 = +2 ;");
  EXPECT_FALSE(build(&out));
  EXPECT_TRUE(contains(out, "violates the triangle inequality with")) << out;

  // A dynamic link with penalty -1 on a nonadditive change of weight 1
  // gives 0, raised to 1.
  read_with_links("xread 2 4 a 00 b 11 c 01 d 10;", "xlinks&0; xlinks 0:1 [-1 1 0 > 1] ;");
  ASSERT_TRUE(build(&out));
  EXPECT_EQ(complexes[0].cost(2, 3), 1);
  EXPECT_EQ(complexes[0].cost(0, 1), 1);
  EXPECT_EQ(complexes[0].cost(0, 3), 1);
  EXPECT_EQ(complexes[0].cost(3, 0), 2);
}

TEST_F(CharacterLinks, StatesThatCannotStartFromInapplicableCostMore) {
  read_with_links("xread 2 4 a 00 b 01 c 1- d 01;", "xlinks&0; xlinks= 0:1 < 1 ! 0 > ;");
  std::string out;
  ASSERT_TRUE(build(&out)) << out;
  EXPECT_EQ(combinations(0), (std::vector<std::vector<int>>{{0, 0}, {0, 1}, {1, -1}}));
  EXPECT_EQ(complexes[0].cost(2, 0), 3);
  EXPECT_EQ(complexes[0].cost(2, 1), 2);
  EXPECT_EQ(complexes[0].cost(0, 2), 1);
}

TEST_F(CharacterLinks, TriangleRepairLowersPenaltiesAndEnds) {
  // Changing 1 from 0 to 1 while 0 is 1 costs 3 more: the direct change
  // (0,0) -> (1,1) then costs more than going through (0,1).
  read_with_links("xread 2 4 a 00 b 11 c 01 d 10;", "xlinks&0; xlinks 0:1 [+3 1 0 > 1] ;");
  std::string out;
  ASSERT_TRUE(build(&out)) << out;
  const ComplexRecord& rec = complexes[0];
  for (int i = 0; i < rec.ncombinations; ++i)
    for (int j = 0; j < rec.ncombinations; ++j)
      for (int k = 0; k < rec.ncombinations; ++k)
        EXPECT_LE(rec.cost(i, k), rec.cost(i, j) + rec.cost(j, k)) << i << j << k;
  EXPECT_TRUE(contains(out, "dynamic links result in penalty")) << out;
  EXPECT_EQ(rule(1, 0).penalty, 0);
}

TEST_F(CharacterLinks, SerialHomologsDiscountJointChanges) {
  read_with_links("xread 2 4 a 00 b 22 c 11 d 02;", "xlinks&0; ccode + 0 1 /2 0 1; xlinks * 0 1 / 7 ;");
  std::string out;
  ASSERT_TRUE(build(&out)) << out;
  const ComplexRecord& rec = complexes[0];
  ASSERT_EQ(rec.ncombinations, 9);
  auto at = [](int a, int b) { return a * 3 + b; };
  EXPECT_EQ(rec.cost(at(0, 0), at(2, 2)), 7);
  EXPECT_EQ(rec.cost(at(0, 0), at(2, 1)), 6);
  run_without_echo("xlinks \\0; xlinks * 0 1 / 0 ;");
  ASSERT_TRUE(build(&out)) << out;
  EXPECT_EQ(complexes[0].cost(at(0, 0), at(2, 2)), 4);
  EXPECT_EQ(complexes[0].cost(at(0, 0), at(2, 1)), 4);

  const struct {
    const char* statement;
    const char* message;
  } refused[] = {{"xlinks * 1 ;", "No linked character(s) specified!"},
                 {"xlinks * 0 1 0 ;", "Cannot repeat serial homologs"}};
  for (const auto& r : refused) EXPECT_TRUE(contains(run_without_echo(r.statement), r.message)) << r.statement;

  // An automatic limit needs weights of 2 or more.
  read_with_links("xread 2 4 a 00 b 22 c 11 d 02;", "xlinks&0; ccode + 0 1; xlinks * 0 1 ;");
  EXPECT_FALSE(build(&out));
  EXPECT_TRUE(contains(out, "Down-weighting joint changes of serial homologs")) << out;
}

TEST_F(CharacterLinks, CompactRecodingBansUnobservedPairs) {
  // 1 and 2 are applicable under the same state of 0; the taxa show
  // (0,0), (0,1) and (1,1) only.
  const std::string data = "xread 3 5 a 0-- b 100 c 101 d 111 e 0--;";
  const std::string rules = "xlinks 0:0 < 1 - & 2 - > ;";
  read_with_links(data, rules);
  ASSERT_TRUE(build());
  for (const auto& row : combinations(0)) EXPECT_FALSE(row[1] == 1 && row[2] == 0);
  EXPECT_EQ(complexes[0].ncombinations, 4);
  EXPECT_EQ(char_links[1].count, 1);  // the automatic rules are gone again
  // All four pairs observed: nothing is banned.
  read_with_links("xread 3 6 a 0-- b 100 c 101 d 111 e 110 f 0--;", rules);
  ASSERT_TRUE(build());
  EXPECT_EQ(complexes[0].ncombinations, 5);
}

TEST_F(CharacterLinks, CompactRecodingTiesABinaryToAMultistateState) {
  // Every taxon with 1 in state 0 has 2 in state 0.
  read_with_links("xread 3 5 a 0-- b 100 c 100 d 111 e 112;", "xlinks 0:0 < 1 - & 2 - > ;");
  ASSERT_TRUE(build());
  for (const auto& row : combinations(0)) EXPECT_FALSE(row[1] == 0 && row[2] > 0);
  EXPECT_EQ(complexes[0].ncombinations, 5);
  run_without_echo("xlinks&0;");
  ASSERT_TRUE(build());
  EXPECT_EQ(complexes[0].ncombinations, 7);
}

TEST_F(CharacterLinks, BannedUniqueStatesKeepTheirTaxonsCombination) {
  // State 2 of character 1 is seen in taxon f only, with 0 and 2 in state 1.
  const std::string data = "xread 3 6 a 0-- b 100 c 101 d 110 e 111 f 121;";
  read_with_links(data, "xlinks&0; xlinks 0:0 < 1 - & 2 - > ;");
  ASSERT_TRUE(build());
  EXPECT_EQ(complexes[0].ncombinations, 7);
  run_without_echo("xlinks@3;");
  ASSERT_TRUE(build());
  EXPECT_EQ(complexes[0].ncombinations, 6);
  for (const auto& row : combinations(0)) EXPECT_FALSE(row[1] == 2 && row[2] != 1);
  EXPECT_EQ(char_links[0].count, 0);
}

TEST_F(CharacterLinks, UniqueStatesAtInternalNodesOnlyAsObserved) {
  // State 2 of character 2 is seen in taxon f only, with 0 and 1 in state 1.
  read_with_links("xread 3 7 a 0-- b 100 c 101 d 110 e 111 f 112 g 0--;", "xlinks&0; xlinks 0:0 < 1 - & 2 - > ;");
  ASSERT_TRUE(build());
  EXPECT_EQ(complexes[0].ncombinations, 7);
  run_without_echo("xlinks@1;");
  ASSERT_TRUE(build());
  EXPECT_EQ(combinations(0), (std::vector<std::vector<int>>{
                                 {0, -1, -1}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}, {1, 1, 2}}));
  EXPECT_EQ(complexes[0].nplain_combinations, 5);
}

TEST_F(CharacterLinks, MissingEntriesOfComplexesLowerTheirConcavity) {
  discard_data();
  max_links = 0;
  run_without_echo("kimp=; xlinks=5; xread 2 6 a 00 b 01 c 1- d ?0 e 1- f ??; xlinks&0; xlinks 0:1 < 1 - > ;");
  ASSERT_TRUE(char_concavity);
  ASSERT_TRUE(build());
  const double kept_factor = missing_factor;
  missing_factor = 0.5;
  set_complex_missing_factors();
  // Twelve entries: taxon f may leave character 1 inapplicable or in any
  // state (missing); every other entry is decided by the taxon's cells.
  const double ratio = 11.0 / (11.0 + 0.5 * 1.0);
  EXPECT_DOUBLE_EQ(complexes[0].missing_ratio, ratio);
  EXPECT_DOUBLE_EQ(complexes[0].complex_concavity, equivalent_concavity(kval, 1 / ratio));
  EXPECT_DOUBLE_EQ(char_concavity[1], complexes[0].complex_concavity);
  missing_factor = kept_factor;
}

TEST_F(CharacterLinks, UnobservedApplicablesCanBeNewStates) {
  // Taxon d has 0 in state 1, so its missing entry of 1 is applicable.
  const std::string data = "xread 2 5 a 0- b 10 c 11 d 1? e 0-;";
  read_with_links(data, "xlinks&0; xlinks 0:0 < 1 - > ; xlinks|1;");
  std::string out;
  ASSERT_TRUE(build(&out)) << out;
  EXPECT_EQ(combinations(0), (std::vector<std::vector<int>>{{0, -1}, {1, 0}, {1, 1}, {1, 2 | new_state_bit}}));
  EXPECT_EQ(complexes[0].cost(1, 3), 1);
  EXPECT_EQ(complexes[0].cost(0, 3), 2);
  // One step for the new state, one for the gain of 1 that the outgroup
  // (with 1 inapplicable) forces.
  EXPECT_EQ(complexes[0].outgroup_steps, 2);
  // Written into the matrix instead.
  read_with_links(data, "xlinks&0; xlinks 0:0 < 1 - > ; xlinks|2;");
  EXPECT_EQ(get_cell(3, 1), 1u << 2);
  EXPECT_TRUE(cell_is_missing(get_cell(0, 1)));
  EXPECT_EQ(unobserved_applicables_mode, 0);
}

TEST_F(CharacterLinks, TerminalsThatBreakTheRulesStopTheAnalysis) {
  read_with_links("xread 2 4 a 00 b 11 c 0- d 1-;", "xlinks&0; xlinks 0:1 < 1 - > ;");
  OutputCapture capture;
  const bool ok = guarded_call([] { prepare_complexes(); }) != 0;
  EXPECT_FALSE(ok);
  EXPECT_TRUE(contains(capture.str(), "Illegal state combinations found in some terminals:")) << capture.str();
  EXPECT_TRUE(contains(capture.str(), "Cannot optimize trees if some terminals violate rules")) << capture.str();
}

}  // namespace
