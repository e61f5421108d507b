// Complexes that hold a set of ambiguous homology, against a brute force
// written here from the rules of realization: for every alignment the set
// allows, the matrix is realized as `hambaln =` realizes it (later parts'
// cells moved into their reference parts, binary markers weighted by the
// part costs), every realized character is optimised by trying every
// assignment of states to the internal nodes, and the least total over the
// alignments is the complex's length. With no rules the characters of a
// realization are independent, so the least over joint assignments of
// combinations is the sum of these per-character minima.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/tree_vectors.h"
#include "links/complex_scoring.h"
#include "links/complexes.h"
#include "links/homology_complexes.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

class HomologyComplexes : public ::testing::Test {
 protected:
  void SetUp() override { init_interpreter(); }
  void TearDown() override {
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    discard_data();
    max_links = 0;
    allow_homology_sets = 0;
  }
};

constexpr uint32_t all_states = 0xffffu;

// A set as the test writes it: parts of characters per part-type, costs.
struct SetShape {
  int size = 1;
  std::vector<int> nparts;  // per part-type
  std::vector<int> arising;                        // per reference part, -1 none
  std::vector<std::vector<int>> homologizing;      // [type][part] cost to reference part 0, -1 none
  int chr(int t, int p, int i) const {
    int c = 0;
    for (int u = 0; u < t; ++u) c += nparts[static_cast<size_t>(u)] * size;
    return c + p * size + i;
  }
  int nchars() const { return chr(static_cast<int>(nparts.size()), 0, 0); }
};

struct Case {
  SetShape shape;
  int ntaxa = 0;
  std::vector<std::vector<uint32_t>> cells;  // [taxon][char]
};

std::string cell_text(uint32_t cell) {
  if (cell == all_states) return "?";
  std::string states;
  for (int s = 0; s < 16; ++s)
    if ((cell >> s) & 1u) states += static_cast<char>('0' + s);
  return states.size() == 1 ? states : "[" + states + "]";
}

// The set statement of a shape whose characters begin at `first`.
std::string set_text(const SetShape& s, int first) {
  std::string text = "xlinks == ";
  for (size_t t = 0; t < s.nparts.size(); ++t) {
    if (t) text += "= ";
    for (int p = 0; p < s.nparts[t]; ++p) {
      if (p) text += "/ ";
      text.append("{").push_back(static_cast<char>('A' + first + s.chr(static_cast<int>(t), p, 0)));
      text.append("} ");
      if (t == 0 && s.arising[static_cast<size_t>(p)] >= 0) text.append("[").append(std::to_string(s.arising[static_cast<size_t>(p)])).append("] ");
      if (t > 0 && s.homologizing[t][static_cast<size_t>(p)] >= 0)
        text.append("[").append(std::to_string(s.homologizing[t][static_cast<size_t>(p)])).append(":0] ");
      for (int i = 0; i < s.size; ++i) text += std::to_string(first + s.chr(static_cast<int>(t), p, i)) + " ";
    }
  }
  return text + ";";
}

std::string commands(const Case& c) {
  std::string text = "xlinks=5+; xread " + std::to_string(c.shape.nchars()) + " " + std::to_string(c.ntaxa);
  for (int t = 0; t < c.ntaxa; ++t) {
    text += " t" + std::to_string(t) + " ";
    for (uint32_t cell : c.cells[static_cast<size_t>(t)]) text += cell_text(cell);
  }
  text += "; xlinks == ";
  const SetShape& s = c.shape;
  for (size_t t = 0; t < s.nparts.size(); ++t) {
    if (t) text += "= ";
    for (int p = 0; p < s.nparts[t]; ++p) {
      if (p) text += "/ ";
      text.append("{").push_back(static_cast<char>('A' + s.chr(static_cast<int>(t), p, 0)));
      text.append("} ");
      if (t == 0 && s.arising[static_cast<size_t>(p)] >= 0) text.append("[").append(std::to_string(s.arising[static_cast<size_t>(p)])).append("] ");
      if (t > 0 && s.homologizing[t][static_cast<size_t>(p)] >= 0)
        text.append("[").append(std::to_string(s.homologizing[t][static_cast<size_t>(p)])).append(":0] ");
      for (int i = 0; i < s.size; ++i) text += std::to_string(s.chr(static_cast<int>(t), p, i)) + " ";
    }
  }
  return text + ";";
}

// Every alignment: each later part to a distinct reference part.
std::vector<std::vector<std::vector<int>>> alignments(const SetShape& s) {
  std::vector<std::vector<std::vector<int>>> out;
  const int refs = s.nparts[0];
  std::vector<std::vector<int>> a(s.nparts.size(), std::vector<int>(static_cast<size_t>(refs), -1));
  std::function<void(size_t, int)> go = [&](size_t t, int p) {
    if (t == s.nparts.size()) {
      out.push_back(a);
      return;
    }
    if (p == s.nparts[t]) {
      go(t + 1, 0);
      return;
    }
    for (int r = 0; r < refs; ++r)
      if (a[t][static_cast<size_t>(r)] < 0) {
        a[t][static_cast<size_t>(r)] = p;
        go(t, p + 1);
        a[t][static_cast<size_t>(r)] = -1;
      }
  };
  go(1, 0);
  return out;
}

struct Realized {
  std::vector<std::vector<uint32_t>> cells;
  std::vector<int> weight;  // 0: left out
};

// Realizes the set of the given shape whose characters begin at `first`
// (the cells of the other characters stay).
void realize_set(Realized& out, const std::vector<std::vector<uint32_t>>& cells, const SetShape& shape, int first,
                 const std::vector<std::vector<int>>& a) {
  struct Shifted {
    const SetShape& shape;
    int first;
    int chr(int t, int p, int i) const { return first + shape.chr(t, p, i); }
  } s{shape, first};
  for (size_t t = 0; t < cells.size(); ++t) {
    int scored = -1;
    for (size_t u = 0; u < shape.nparts.size() && scored < 0; ++u)
      for (int p = 0; p < shape.nparts[u]; ++p)
        for (int i = 0; i < shape.size; ++i)
          if (cells[t][static_cast<size_t>(s.chr(static_cast<int>(u), p, i))] != all_states) scored = static_cast<int>(u);
    auto& row = out.cells[t];
    for (size_t u = 1; u < shape.nparts.size(); ++u)
      for (int r = 0; r < shape.nparts[0]; ++r) {
        const int p = a[u][static_cast<size_t>(r)];
        if (p < 0) continue;
        const int marker = s.chr(static_cast<int>(u), p, 0);
        if (scored == static_cast<int>(u)) {
          for (int i = 0; i < shape.size; ++i) row[static_cast<size_t>(s.chr(0, r, i))] = cells[t][static_cast<size_t>(s.chr(static_cast<int>(u), p, i))];
          row[static_cast<size_t>(marker)] = 2;
        } else if (scored == 0) {
          row[static_cast<size_t>(marker)] = 1;
        }
      }
  }
  for (size_t u = 1; u < shape.nparts.size(); ++u)
    for (int p = 0; p < shape.nparts[u]; ++p) {
      for (int i = 1; i < shape.size; ++i) out.weight[static_cast<size_t>(s.chr(static_cast<int>(u), p, i))] = 0;
      int r = 0;
      while (a[u][static_cast<size_t>(r)] != p) ++r;
      int w = 1;
      if (shape.arising[static_cast<size_t>(r)] >= 0) w = shape.arising[static_cast<size_t>(r)];
      // Homologizing costs are given for reference part 0 only.
      if (r == 0 && shape.homologizing[u][static_cast<size_t>(p)] >= 0) w = shape.homologizing[u][static_cast<size_t>(p)];
      out.weight[static_cast<size_t>(s.chr(static_cast<int>(u), p, 0))] = w;
    }
}

Realized realize(const Case& c, const std::vector<std::vector<int>>& a) {
  Realized out{c.cells, std::vector<int>(static_cast<size_t>(c.shape.nchars()), 1)};
  realize_set(out, c.cells, c.shape, 0, a);
  return out;
}

// The least steps of a nonadditive character: every assignment of states to
// the internal nodes, terminals taking their cheapest state.
int64_t char_length(const int* tree, int nt, const std::vector<std::vector<uint32_t>>& cells, int ch) {
  uint32_t seen = 0;
  for (int t = 0; t < nt; ++t)
    if (cells[static_cast<size_t>(t)][static_cast<size_t>(ch)] != all_states) seen |= cells[static_cast<size_t>(t)][static_cast<size_t>(ch)];
  if (!seen) return 0;
  const int nstates = 32 - std::countl_zero(seen);
  const int nodes = tree_node_count(tree);
  std::vector<int> state(static_cast<size_t>(nodes), 0);
  int64_t best = INT64_MAX;
  std::function<void(int)> assign = [&](int v) {
    if (v == nodes) {
      int64_t total = 0;
      for (int n = 0; n < nodes; ++n) {
        if (n == nt) continue;
        const int p = state[static_cast<size_t>(tree[n])];
        if (n < nt) total += ((cells[static_cast<size_t>(n)][static_cast<size_t>(ch)] >> p) & 1u) ? 0 : 1;
        else total += state[static_cast<size_t>(n)] != p;
      }
      best = std::min(best, total);
      return;
    }
    for (int s = 0; s < nstates; ++s) {
      state[static_cast<size_t>(v)] = s;
      assign(v + 1);
    }
  };
  assign(nt);
  return best;
}

int64_t brute_length(const Case& c, const int* tree, const std::vector<std::vector<std::vector<int>>>& allowed) {
  int64_t best = INT64_MAX;
  for (const auto& a : allowed) {
    const Realized r = realize(c, a);
    int64_t total = 0;
    for (int ch = 0; ch < c.shape.nchars(); ++ch)
      if (r.weight[static_cast<size_t>(ch)]) total += r.weight[static_cast<size_t>(ch)] * char_length(tree, c.ntaxa, r.cells, ch);
    best = std::min(best, total);
  }
  return best;
}

int64_t brute_length(const Case& c, const int* tree) { return brute_length(c, tree, alignments(c.shape)); }

// Every rooted binary tree with t0 as sister of the rest, in Newick.
std::vector<std::string> all_trees(int nt) {
  std::vector<std::string> trees{"t1"};
  for (int x = 2; x < nt; ++x) {
    std::vector<std::string> grown;
    const std::string name = std::string("t").append(std::to_string(x));
    for (const std::string& tree : trees) {
      // Each subtree of the Newick text gets the new taxon as its sister.
      std::vector<std::pair<size_t, size_t>> spans;
      std::vector<size_t> open;
      for (size_t i = 0; i < tree.size(); ++i) {
        if (tree[i] == '(') open.push_back(i);
        else if (tree[i] == ')') {
          spans.emplace_back(open.back(), i + 1);
          open.pop_back();
        } else if (tree[i] == 't') {
          size_t j = i + 1;
          while (j < tree.size() && std::isdigit(static_cast<unsigned char>(tree[j]))) ++j;
          spans.emplace_back(i, j);
        }
      }
      for (const auto& [b, e] : spans)
        grown.push_back(tree.substr(0, b) + "(" + tree.substr(b, e - b) + " " + name + ")" + tree.substr(e));
    }
    trees = grown;
  }
  for (std::string& t : trees) t = "(t0 " + t + ")";
  return trees;
}

// The least length over every tree of `every` (each read into the buffer in
// turn), by a length worked out in the test.
using TreeLength = std::function<int64_t(const int*)>;
int64_t least_over(const std::vector<std::string>& every, const TreeLength& length) {
  int64_t least = INT64_MAX;
  for (const std::string& newick : every) {
    run_without_echo("keep 0; tread " + newick + ";");
    least = std::min(least, length(tree_buffer[0]));
  }
  return least;
}

// A search reports the least length; with kept_length, every tree it keeps
// has that length by it.
void expect_search_finds(int64_t least, const std::string& text, const TreeLength& kept_length = nullptr) {
  const std::string result = run_without_echo("keep 0; hold 100; mult; bbreak;");
  ASSERT_GT(ntrees, 0) << text << result;
  EXPECT_TRUE(contains(result, "Best score (TBR): " + std::to_string(least) + ".")) << text << result;
  if (!kept_length) return;
  for (int t = 0; t < ntrees; ++t) EXPECT_EQ(kept_length(tree_buffer[t]), least) << text << result;
}

Case random_case(std::mt19937& rng, const SetShape& shape, int nt) {
  Case c{shape, nt, {}};
  std::uniform_int_distribution<int> pick(0, 99);
  const int types = static_cast<int>(shape.nparts.size());
  for (int t = 0; t < nt; ++t) {
    std::vector<uint32_t> row(static_cast<size_t>(shape.nchars()), all_states);
    // Most taxa are scored in one part-type; a few in none, a few in two.
    const int roll = pick(rng);
    std::vector<int> scored;
    if (roll < 45 || t < 2) scored.push_back(0);
    else if (roll < 90) scored.push_back(1 + pick(rng) % (types - 1));
    else if (roll < 95) scored = {1, types - 1};
    for (int u : scored)
      for (int p = 0; p < shape.nparts[static_cast<size_t>(u)]; ++p)
        for (int i = 0; i < shape.size; ++i) {
          const int r = pick(rng);
          uint32_t cell = 1u << (r % 3 == 2 && r < 40 ? 2 : r % 2);
          if (r >= 93) cell = 3;  // polymorphic
          if (r >= 97) cell = all_states;
          row[static_cast<size_t>(shape.chr(u, p, i))] = cell;
        }
    c.cells.push_back(row);
  }
  return c;
}

std::vector<SetShape> shapes(std::mt19937& rng) {
  std::uniform_int_distribution<int> cost(-1, 3);
  std::vector<SetShape> out;
  const std::vector<std::vector<int>> forms = {{2, 1}, {2, 2}, {2, 1, 1}};
  for (int size = 1; size <= 2; ++size)
    for (const auto& form : forms) {
      SetShape s;
      s.size = size;
      s.nparts = form;
      s.arising = {cost(rng), cost(rng)};
      for (int& a : s.arising)
        if (a == 0) a = 2;
      int lowest = 1000;
      for (int a : s.arising) lowest = std::min(lowest, a < 0 ? 1 : a);
      s.homologizing.assign(form.size(), {});
      for (size_t t = 1; t < form.size(); ++t)
        for (int p = 0; p < form[t]; ++p) {
          const int h = cost(rng);
          s.homologizing[t].push_back(h <= 0 ? -1 : std::min(h, lowest));
        }
      out.push_back(s);
    }
  return out;
}

// The score of the complex, the tree length of the analysis and the
// searches all equal the least over the realized alignments.
TEST_F(HomologyComplexes, ScoresEqualTheLeastOverRealizedAlignments) {
  std::mt19937 rng(20270101);
  int cases = 0, searched_cases = 0;
  for (const SetShape& shape : shapes(rng))
    for (int nt = 5; nt <= 7; ++nt)
      for (int rep = 0; rep < 2; ++rep) {
        const Case c = random_case(rng, shape, nt);
        const std::vector<std::string> every = all_trees(nt);
        std::string trees = "tread";
        for (size_t i = 0; i < every.size(); i += every.size() / 6 + 1) trees += (i ? "*" : " ") + every[i];
        discard_data();
        max_links = 0;
        const std::string text = commands(c);
        const std::string out = run_without_echo(text + trees + ";");
        ASSERT_GT(ntrees, 0) << text << out;
        ASSERT_TRUE(guarded_call([] { prepare_optimization(); })) << text;
        ASSERT_EQ(ncomplexes, 1) << text;
        for (int t = 0; t < ntrees; ++t) {
          const int64_t expected = brute_length(c, tree_buffer[t]);
          EXPECT_EQ(score_complex_on_tree(tree_buffer[t], 0), static_cast<double>(expected)) << text << " tree " << t;
          EXPECT_EQ(score_tree_by_chars(tree_buffer[t]), static_cast<double>(expected)) << text << " tree " << t;
          // The members' steps on a mapped reconstruction: the realized
          // characters' own lengths under the reconstruction's alignment,
          // which is an optimal one.
          map_complex_members = 1;
          score_tree_by_chars(tree_buffer[t]);
          map_complex_members = 0;
          const int a = combination_alignment_of(0, chosen_combination[static_cast<size_t>(ntax)]);
          ASSERT_GE(a, 0);
          const Realized r = realize(c, homology_complex(0)->views[static_cast<size_t>(a)].alignments[0]);
          int64_t weighted = 0;
          for (int ch = 0; ch < c.shape.nchars(); ++ch) {
            const int64_t own = r.weight[static_cast<size_t>(ch)] ? char_length(tree_buffer[t], c.ntaxa, r.cells, ch) : 0;
            EXPECT_EQ(char_records[ch].steps, own) << text << " tree " << t << " char " << ch;
            weighted += r.weight[static_cast<size_t>(ch)] * own;
          }
          EXPECT_EQ(weighted, expected) << text << " tree " << t;
        }
        ++cases;
        // Searches take complexes of up to 255 combinations.
        if (nt != 6 || complexes[0].ncombinations > 255) continue;
        ++searched_cases;
        // A search finds the least length over every tree.
        const TreeLength length = [&](const int* tree) { return brute_length(c, tree); };
        expect_search_finds(least_over(every, length), text, length);
      }
  EXPECT_EQ(cases, 36);
  EXPECT_GE(searched_cases, 4);
}

// With rules: a character S after the set's characters, in state 0 making
// every character of the set inapplicable, and optionally reference
// character 1 inapplicable when reference character 0 is in state 0. Under
// each alignment the realized characters and S form an ordinary complex:
// its combinations are every assignment of states (inapplicable for the
// dependents) that obeys the rules; a change costs the weight of each
// member that changes state or arises from inapplicable (becoming
// inapplicable is free); a gain from inapplicable that the outgroup (t0)
// forces is not counted, and then the root takes a combination the
// outgroup fits. The complex's length is the least over the alignments.
struct RuleModel {
  struct Member {
    int ch = 0;
    int weight = 1;
    bool stepped = false;  // the step-matrix: 0 to 1 costs 2, every other change 1
    std::vector<std::pair<int, int>> conditions;  // (member, state): inapplicable when one holds
    std::vector<std::pair<int, int>> equal;       // (member, member): inapplicable when their values are equal
    std::vector<int> domain;                      // -1 inapplicable
  };
  std::vector<Member> members;
  std::vector<std::vector<int>> combos;
  std::vector<std::vector<int64_t>> cost;
  std::vector<std::vector<int>> fitting;  // per taxon
  int64_t forced = 0;
  bool rooted = false;
};

bool value_fits(uint32_t cell, int v) { return v < 0 ? cell == all_states : ((cell >> v) & 1u) != 0; }

// Rules beyond those of dependence, read as an ordinary complex reads them.
// penalty: with S in state 1, reference character 1 should be in state 0;
// a combination breaking that is legal, and a change between a combination
// that breaks it and one that does not costs the penalty. dynamic: a change
// of reference character 0 from 0 (or inapplicable) to 1 (or inapplicable)
// costs that much more where the descendant has S in state 1; every change
// then costs at least 1. exclude: reference characters arising from
// inapplicable into state 1 cost 1 more. compare: a character E after S is
// inapplicable exactly where reference characters 0 and 1 have equal values
// (both inapplicable included).
// A reference character takes the exclusion when the matrix shows it in a
// state other than 1 (else no state would be left to arise in).
bool excludable(const Case& c, int ch) {
  uint32_t seen = 0;
  for (const auto& row : c.cells)
    if (row[static_cast<size_t>(ch)] != all_states) seen |= row[static_cast<size_t>(ch)];
  return (seen & ~2u) != 0;
}

struct RuleOptions {
  bool inner = false;
  int joint = 0;
  bool stepped = false;
  int penalty = 0;
  int dynamic = 0;
  bool exclude = false;
  bool compare = false;
  int serial = 0;  // reference characters 0 and 1 serial homologs, joint steps beyond this discounted
  bool ancestral = false;  // the step-matrix character's ancestral state is the outgroup's
  // Rules and costs naming X1, the second character of the first part of
  // part-type 1, which holds the state of the reference character it is
  // aligned with (aligned_ref, set per alignment): later_condition makes
  // reference character B0 inapplicable also where X1 is in state 1;
  // later_joint is an individual cost on A0 and X1 changing together
  // from 0 to 1.
  bool later_condition = false;
  int later_joint = 0;
  int aligned_ref = -1;
};

// The model of the realized matrix r whose set characters are those below
// sup (the rules name the characters of c's set).
RuleModel rule_model(const Case& c, const Realized& r, int sup, const RuleOptions& o) {
  const bool inner = o.inner, stepped = o.stepped;
  const int joint = o.joint;
  RuleModel model;
  std::vector<int> member_of(static_cast<size_t>(sup + 1), -1);
  const int last = o.compare ? sup + 1 : sup;
  member_of.push_back(-1);
  for (int ch = 0; ch <= last; ++ch) {
    if (ch < sup && !r.weight[static_cast<size_t>(ch)]) continue;
    RuleModel::Member m;
    m.ch = ch;
    m.weight = ch < sup ? r.weight[static_cast<size_t>(ch)] : 1;
    member_of[static_cast<size_t>(ch)] = static_cast<int>(model.members.size());
    model.members.push_back(m);
  }
  const int s_member = member_of[static_cast<size_t>(sup)];
  const int r0 = member_of[static_cast<size_t>(c.shape.chr(0, 0, 0))], r1 = member_of[static_cast<size_t>(c.shape.chr(0, 1, 0))];
  for (RuleModel::Member& m : model.members) {
    if (m.ch == sup) continue;
    if (m.ch == sup + 1) {
      m.equal.emplace_back(r0, r1);
      continue;
    }
    m.conditions.emplace_back(s_member, 0);
    if (inner && m.ch == c.shape.chr(0, 1, 0)) m.conditions.emplace_back(member_of[static_cast<size_t>(c.shape.chr(0, 0, 0))], 0);
    if (o.later_condition && m.ch == c.shape.chr(0, 1, 0)) m.conditions.emplace_back(member_of[static_cast<size_t>(o.aligned_ref)], 1);
  }
  for (RuleModel::Member& m : model.members) {
    uint32_t seen = 0;
    for (int t = 0; t < c.ntaxa; ++t) {
      const uint32_t cell = r.cells[static_cast<size_t>(t)][static_cast<size_t>(m.ch)];
      if (cell != all_states) seen |= cell;
    }
    if (!m.conditions.empty() || !m.equal.empty()) m.domain.push_back(-1);
    m.stepped = stepped && m.ch == c.shape.chr(0, 0, 0);
    const int low = seen ? std::countr_zero(seen) : 0, high = seen ? 31 - std::countl_zero(seen) : 0;
    for (int v = low; v <= high; ++v) m.domain.push_back(v);
  }
  const size_t n = model.members.size();
  std::vector<int> values(n);
  std::function<void(size_t)> enumerate = [&](size_t i) {
    if (i == n) {
      for (const RuleModel::Member& m : model.members) {
        bool holds = false;
        for (const auto& [x, st] : m.conditions) holds |= values[static_cast<size_t>(x)] == st;
        for (const auto& [x, y] : m.equal) holds |= values[static_cast<size_t>(x)] == values[static_cast<size_t>(y)];
        if (holds != (values[static_cast<size_t>(&m - model.members.data())] < 0)) return;
      }
      // The penalized rule asks for a state: its dependent cannot be inapplicable under it.
      if (o.penalty && values[static_cast<size_t>(s_member)] == 1 && values[static_cast<size_t>(r1)] < 0) return;
      model.combos.push_back(values);
      return;
    }
    for (int v : model.members[i].domain) {
      values[i] = v;
      enumerate(i + 1);
    }
  };
  enumerate(0);
  const size_t nc = model.combos.size();
  model.cost.assign(nc, std::vector<int64_t>(nc, 0));
  for (size_t x = 0; x < nc; ++x)
    for (size_t y = 0; y < nc; ++y)
      for (size_t m = 0; m < n; ++m) {
        const int from = model.combos[x][m], to = model.combos[y][m];
        if (from == to || to < 0) continue;
        // A step-matrix character arises from inapplicable at its largest cost.
        const int steps = !model.members[m].stepped ? 1 : from < 0 || (from == 0 && to == 1) ? 2 : 1;
        model.cost[x][y] += model.members[m].weight * steps;
      }
  // Reference character 0 needs a step when no state is in all its cells.
  uint32_t common = all_states;
  for (int t = 0; t < c.ntaxa; ++t)
    if (r.cells[static_cast<size_t>(t)][static_cast<size_t>(c.shape.chr(0, 0, 0))] != all_states)
      common &= r.cells[static_cast<size_t>(t)][static_cast<size_t>(c.shape.chr(0, 0, 0))];
  for (size_t x = 0; x < nc; ++x)
    for (size_t y = 0; y < nc; ++y) {
      if (x == y) continue;
      const auto& from = model.combos[x];
      const auto& to = model.combos[y];
      auto broken = [&](const std::vector<int>& v) { return v[static_cast<size_t>(s_member)] == 1 && v[static_cast<size_t>(r1)] > 0; };
      if (o.penalty && broken(from) != broken(to)) model.cost[x][y] += o.penalty;
      if (o.dynamic && from[static_cast<size_t>(r0)] != to[static_cast<size_t>(r0)] && from[static_cast<size_t>(r0)] <= 0 &&
          (to[static_cast<size_t>(r0)] < 0 || to[static_cast<size_t>(r0)] == 1) && to[static_cast<size_t>(s_member)] == 1)
        model.cost[x][y] += o.dynamic;
      if (o.dynamic) model.cost[x][y] = std::max<int64_t>(model.cost[x][y], 1);
      const int f0 = from[static_cast<size_t>(r0)], t0 = to[static_cast<size_t>(r0)];
      const int f1 = from[static_cast<size_t>(r1)], t1 = to[static_cast<size_t>(r1)];
      if (o.serial == 1 && common == 0 && f0 >= 0 && t0 >= 0 && f0 != t0 && f1 >= 0 && t1 >= 0 && f1 != t1 && t0 == t1)
        model.cost[x][y] -= 1;
      for (size_t m = 0; o.exclude && m < n; ++m) {
        const int ch = model.members[m].ch;
        if (ch < c.shape.nparts[0] * c.shape.size && excludable(c, ch) && from[m] < 0 && to[m] == 1) model.cost[x][y] += 1;
      }
    }
  // The individual cost: reference characters 0 and 1 changing together
  // from 0 to 1 cost `joint` more (less, when negative).
  const int a0 = r0, a1 = r1;
  for (size_t x = 0; joint && x < nc; ++x)
    for (size_t y = 0; y < nc; ++y)
      if (model.combos[x][static_cast<size_t>(a0)] == 0 && model.combos[y][static_cast<size_t>(a0)] == 1 &&
          model.combos[x][static_cast<size_t>(a1)] == 0 && model.combos[y][static_cast<size_t>(a1)] == 1)
        model.cost[x][y] += joint;
  if (o.later_joint) {
    const size_t x1 = static_cast<size_t>(member_of[static_cast<size_t>(o.aligned_ref)]);
    for (size_t x = 0; x < nc; ++x)
      for (size_t y = 0; y < nc; ++y)
        if (model.combos[x][static_cast<size_t>(a0)] == 0 && model.combos[y][static_cast<size_t>(a0)] == 1 && model.combos[x][x1] == 0 &&
            model.combos[y][x1] == 1)
          model.cost[x][y] += o.later_joint;
  }
  model.fitting.assign(static_cast<size_t>(c.ntaxa), {});
  for (int t = 0; t < c.ntaxa; ++t)
    for (size_t x = 0; x < nc; ++x) {
      bool all = true;
      for (size_t m = 0; m < n; ++m)
        all = all && value_fits(r.cells[static_cast<size_t>(t)][static_cast<size_t>(model.members[m].ch)], model.combos[x][m]);
      if (all) model.fitting[static_cast<size_t>(t)].push_back(static_cast<int>(x));
    }
  for (size_t m = 0; m < n; ++m) {
    bool always = !model.fitting[0].empty();
    for (int x : model.fitting[0]) always = always && model.combos[static_cast<size_t>(x)][m] < 0;
    bool elsewhere = false;
    for (int t = 1; t < c.ntaxa; ++t) elsewhere |= r.cells[static_cast<size_t>(t)][static_cast<size_t>(model.members[m].ch)] != all_states;
    if (always && elsewhere) {
      model.forced += model.members[m].weight * (model.members[m].stepped ? 2 : 1);
      model.rooted = true;
    }
  }
  if (o.ancestral) model.rooted = true;
  return model;
}

RuleModel rule_model(const Case& c, const std::vector<std::vector<int>>& a, const RuleOptions& o) {
  return rule_model(c, realize(c, a), c.shape.nchars(), o);
}

RuleModel rule_model(const Case& c, const std::vector<std::vector<int>>& a, bool inner, int joint, bool stepped) {
  RuleOptions o;
  o.inner = inner;
  o.joint = joint;
  o.stepped = stepped;
  return rule_model(c, a, o);
}

constexpr int64_t no_length = INT64_MAX / 4;

// Every assignment of combinations to the internal nodes; each terminal
// takes its cheapest fitting combination.
int64_t rule_model_length(const RuleModel& model, const int* tree, int nt) {
  const int nodes = tree_node_count(tree);
  const size_t nc = model.combos.size();
  for (int t = 0; t < nt; ++t)
    if (model.fitting[static_cast<size_t>(t)].empty()) return no_length;
  std::vector<std::vector<int64_t>> best(static_cast<size_t>(nt), std::vector<int64_t>(nc, no_length));
  for (int t = 0; t < nt; ++t)
    for (size_t x = 0; x < nc; ++x)
      for (int y : model.fitting[static_cast<size_t>(t)]) best[static_cast<size_t>(t)][x] = std::min(best[static_cast<size_t>(t)][x], model.cost[x][static_cast<size_t>(y)]);
  // Internal nodes from the root down; each adds the branch from its parent
  // and its terminals' branches, and a partial sum above the best is cut.
  std::vector<int> order{nt};
  for (size_t i = 0; i < order.size(); ++i)
    for (int x = nt + 1; x < nodes; ++x)
      if (tree[x] == order[i]) order.push_back(x);
  std::vector<size_t> state(static_cast<size_t>(nodes), 0);
  int64_t least = no_length;
  std::function<void(size_t, int64_t)> assign = [&](size_t i, int64_t partial) {
    if (partial >= least) return;
    if (i == order.size()) {
      least = partial;
      return;
    }
    const int v = order[i];
    for (size_t x = 0; x < nc; ++x) {
      if (v == nt && model.rooted &&
          std::find(model.fitting[0].begin(), model.fitting[0].end(), static_cast<int>(x)) == model.fitting[0].end())
        continue;
      int64_t added = v == nt ? 0 : model.cost[state[static_cast<size_t>(tree[v])]][x];
      for (int t = 0; t < nt; ++t)
        if (tree[t] == v) added += best[static_cast<size_t>(t)][x];
      state[static_cast<size_t>(v)] = x;
      assign(i + 1, partial + added);
    }
  };
  assign(0, 0);
  return least >= no_length ? no_length : least - model.forced;
}

int64_t rule_length(const std::vector<RuleModel>& models, const int* tree, int nt) {
  int64_t least = no_length;
  for (const RuleModel& m : models) least = std::min(least, rule_model_length(m, tree, nt));
  return least;
}

// Taxa scored for S: in state 0 with the set unscored, else as in
// random_case (reference character 1 unscored where the inner rule makes it
// inapplicable, and mostly equal to reference character 0 when they carry
// an individual cost).
Case random_rule_case(std::mt19937& rng, const SetShape& shape, int nt, bool inner, bool outgroup_off, bool correlated) {
  Case c = random_case(rng, shape, nt);
  std::uniform_int_distribution<int> pick(0, 99);
  for (int t = 0; t < nt; ++t) {
    auto& row = c.cells[static_cast<size_t>(t)];
    const bool off = t == 0 ? outgroup_off : pick(rng) < 20;
    if (off) std::fill(row.begin(), row.end(), all_states);
    // Reference characters that change together meet the individual cost.
    if (correlated && row[static_cast<size_t>(shape.chr(0, 0, 0))] != all_states && pick(rng) < 70)
      row[static_cast<size_t>(shape.chr(0, 1, 0))] = row[static_cast<size_t>(shape.chr(0, 0, 0))];
    if (inner && row[static_cast<size_t>(shape.chr(0, 0, 0))] == 1u) row[static_cast<size_t>(shape.chr(0, 1, 0))] = all_states;
    row.push_back(off ? 1u : 2u);
  }
  return c;
}

std::string rule_commands(const Case& c, bool inner, int joint, bool stepped) {
  std::string text = commands(c);
  // The rows already hold S, one more character.
  const std::string head = "xread " + std::to_string(c.shape.nchars()) + " ";
  text.replace(text.find(head), head.size(), "xread " + std::to_string(c.shape.nchars() + 1) + " ");
  text += " xlinks " + std::to_string(c.shape.nchars()) + ":0";
  for (int ch = 0; ch < c.shape.nchars(); ++ch) text += " < " + std::to_string(ch) + " >";
  text += " ;";
  if (inner) text += " xlinks " + std::to_string(c.shape.chr(0, 0, 0)) + ":0 < " + std::to_string(c.shape.chr(0, 1, 0)) + " > ;";
  if (stepped) text += " ccode ( " + std::to_string(c.shape.chr(0, 0, 0)) + "; costs " + std::to_string(c.shape.chr(0, 0, 0)) + " = 0>1 2;";
  if (joint)
    text += " xlinks: " + std::to_string(c.shape.chr(0, 0, 0)) + " 0>1 " + std::to_string(c.shape.chr(0, 1, 0)) + " 0>1 = " +
            std::to_string(joint) + ";";
  return text;
}

// The commands of random_rule_case's data with the further rules; E (for
// the comparison) is the character after S.
std::string further_rule_commands(const Case& c, const RuleOptions& o) {
  std::string text = rule_commands(c, o.inner, o.joint, o.stepped);
  const int sup = c.shape.nchars();
  const std::string r0 = std::to_string(c.shape.chr(0, 0, 0)), r1 = std::to_string(c.shape.chr(0, 1, 0));
  if (o.compare) {
    const std::string head = "xread " + std::to_string(sup + 1) + " ";
    text.replace(text.find(head), head.size(), "xread " + std::to_string(sup + 2) + " ");
  }
  const std::string s = std::to_string(sup);
  if (o.penalty) text += " xlinks " + s + ":1 <+" + std::to_string(o.penalty) + " " + r1 + " 0 > ;";
  if (o.dynamic) text += " xlinks " + s + ":1 [+" + std::to_string(o.dynamic) + " " + r0 + " 0>1] ;";
  if (o.ancestral) text += " ancstates " + r0 + " ;";
  if (o.serial) text += " xlinks * " + r0 + " " + r1 + " / " + std::to_string(o.serial) + " ;";
  if (o.compare) text += " xlinks = " + r0 + "=" + r1 + " < " + std::to_string(sup + 1) + " > ;";
  const std::string x1 = std::to_string(c.shape.chr(1, 0, 1));
  if (o.later_condition) text += " xlinks " + x1 + ":1 < " + r1 + " > ;";
  if (o.later_joint) text += " xlinks: " + r0 + " 0>1 " + x1 + " 0>1 = " + std::to_string(o.later_joint) + ";";
  if (o.exclude)
    for (int r = 0; r < c.shape.nparts[0]; ++r)
      for (int i = 0; i < c.shape.size; ++i)
        if (excludable(c, c.shape.chr(0, r, i))) text += " xlinks = " + s + ":0 < " + std::to_string(c.shape.chr(0, r, i)) + " !1 > ;";
  return text;
}

// Sets in complexes with penalized rules, rules that change costs, that
// exclude states at origin, that compare characters or join serial homologs,
// and with an asymmetric step-matrix character whose ancestral state is fixed: the complex's score,
// the analysis' length and a search equal the least over the alignments of
// the ordinary complex each alignment's realized characters form with S
// (and E) under the same rules.
TEST_F(HomologyComplexes, SetsWithFurtherRulesScoreTheLeastOverRealizedComplexes) {
  std::mt19937 rng(20270103);
  std::vector<RuleOptions> variants(10);
  variants[7].serial = 1;
  variants[8].stepped = variants[8].ancestral = true;
  variants[9].stepped = variants[9].ancestral = variants[9].inner = true;
  variants[0].penalty = 2;
  variants[1].penalty = 1;
  variants[1].joint = -1;
  variants[2].dynamic = 2;
  variants[3].dynamic = 1;
  variants[3].inner = true;
  variants[4].exclude = true;
  variants[4].inner = true;
  variants[5].compare = true;
  variants[6].penalty = 2;
  variants[6].dynamic = 1;
  variants[6].exclude = true;
  variants[6].compare = true;
  std::uniform_int_distribution<int> cost(1, 3), pick(0, 99);
  const std::vector<std::vector<int>> forms = {{2, 1}, {2, 2}, {2, 1, 1}};
  int cases = 0, searched = 0;
  for (size_t v = 0; v < variants.size(); ++v) {
    const RuleOptions& o = variants[v];
    int scored = 0;
    for (const auto& form : forms)
      for (int nt = 5; nt <= 6; ++nt)
        for (int rep = 0; rep < 2; ++rep) {
          SetShape shape;
          shape.size = 1;
          shape.nparts = form;
          shape.arising = {cost(rng), cost(rng)};
          shape.homologizing.assign(form.size(), {});
          for (size_t t = 1; t < form.size(); ++t) shape.homologizing[t].assign(static_cast<size_t>(form[t]), -1);
          Case c = random_rule_case(rng, shape, nt, o.inner, rep == 1, o.joint != 0);
          const int sup = shape.nchars();
          for (auto& row : c.cells) {
            // Binary characters keep a rule that changes costs within the
            // triangle inequality.
            if (o.dynamic)
              for (int ch = 0; ch < sup; ++ch)
                if (row[static_cast<size_t>(ch)] == 4u) row[static_cast<size_t>(ch)] = 2u;
            // The outgroup in state 0 and most of the rest in 1 make the
            // fixed ancestral state cost more than a free root.
            uint32_t& first = row[static_cast<size_t>(shape.chr(0, 0, 0))];
            if (o.ancestral && first != all_states) first = &row == &c.cells[0] ? 1u : pick(rng) < 70 ? 2u : first;
            if (!o.compare) continue;
            const uint32_t a = row[static_cast<size_t>(shape.chr(0, 0, 0))], b = row[static_cast<size_t>(shape.chr(0, 1, 0))];
            const bool differ = a != all_states && b != all_states && std::popcount(a) == 1 && std::popcount(b) == 1 && a != b;
            row.push_back(differ ? (pick(rng) < 50 ? 1u : 2u) : all_states);
          }
          std::vector<RuleModel> models;
          size_t largest = 0;
          for (const auto& a : alignments(shape)) {
            models.push_back(rule_model(c, a, o));
            largest = std::max(largest, models.back().combos.size());
          }
          // The brute force tries every assignment to the internal nodes.
          if (nt == 6 && largest > 48) continue;
          const std::vector<std::string> every = all_trees(nt);
          std::string trees = "tread";
          for (size_t i = 0; i < every.size(); i += every.size() / 4 + 1) trees += (i ? "*" : " ") + every[i];
          discard_data();
          max_links = 0;
          const std::string text = further_rule_commands(c, o);
          const std::string out = run_without_echo(text + trees + ";");
          ASSERT_GT(ntrees, 0) << text << out;
          bool some_fits = false;
          for (int t = 0; t < ntrees; ++t) some_fits |= rule_length(models, tree_buffer[t], nt) < no_length;
          if (!some_fits) {
            EXPECT_FALSE(guarded_call([] { prepare_optimization(); })) << text;
            continue;
          }
          ASSERT_TRUE(guarded_call([] { prepare_optimization(); })) << text << out;
          ASSERT_EQ(ncomplexes, 1) << text;
          for (int t = 0; t < ntrees; ++t) {
            const int64_t expected = rule_length(models, tree_buffer[t], nt);
            EXPECT_EQ(score_complex_on_tree(tree_buffer[t], 0), static_cast<double>(expected)) << text << " tree " << t;
            EXPECT_EQ(score_tree_by_chars(tree_buffer[t]), static_cast<double>(expected)) << text << " tree " << t;
          }
          ++scored;
          if (nt != 6 || rep != 0 || complexes[0].ncombinations > 255) continue;
          ++searched;
          expect_search_finds(least_over(every, [&](const int* tree) { return rule_length(models, tree, nt); }), text);
        }
    EXPECT_GE(scored, 4) << "variant " << v;
    cases += scored;
  }
  EXPECT_GE(searched, 5);
}

// Two sets tied by S, whose state 0 makes every character of both
// inapplicable: every pair of alignments (one per set) is realized, and the
// complex scores the least over the pairs of the ordinary complex each
// pair's realized characters form with S.
TEST_F(HomologyComplexes, SeveralSetsScoreTheLeastOverEveryPairOfAlignments) {
  std::mt19937 rng(20270104);
  std::uniform_int_distribution<int> cost(1, 3), pick(0, 99);
  const std::vector<std::pair<std::vector<int>, std::vector<int>>> forms = {{{2, 1}, {2, 1}}, {{2, 1}, {2, 2}}, {{2, 2}, {2, 1}}};
  int cases = 0, searched = 0;
  for (const auto& [form_a, form_b] : forms)
    for (int nt = 5; nt <= 6; ++nt)
      for (int rep = 0; rep < 4; ++rep) {
        SetShape sets[2];
        for (int i = 0; i < 2; ++i) {
          SetShape& shape = sets[i];
          shape.size = 1;
          shape.nparts = i ? form_b : form_a;
          shape.arising = {cost(rng), cost(rng)};
          shape.homologizing.assign(shape.nparts.size(), {});
          for (size_t t = 1; t < shape.nparts.size(); ++t) shape.homologizing[t].assign(static_cast<size_t>(shape.nparts[t]), -1);
        }
        const int first_b = sets[0].nchars(), sup = first_b + sets[1].nchars();
        const Case a = random_case(rng, sets[0], nt), b = random_case(rng, sets[1], nt);
        Case c{sets[0], nt, {}};
        for (int t = 0; t < nt; ++t) {
          std::vector<uint32_t> row = a.cells[static_cast<size_t>(t)];
          row.insert(row.end(), b.cells[static_cast<size_t>(t)].begin(), b.cells[static_cast<size_t>(t)].end());
          const bool off = t == 0 ? rep % 2 == 1 : pick(rng) < 20;
          if (off) std::fill(row.begin(), row.end(), all_states);
          // Binary characters keep the complexes small.
          for (uint32_t& cell : row)
            if (cell == 4u) cell = 2u;
          row.push_back(off ? 1u : 2u);
          c.cells.push_back(row);
        }
        std::vector<RuleModel> models;
        size_t largest = 0;
        for (const auto& x : alignments(sets[0]))
          for (const auto& y : alignments(sets[1])) {
            Realized r{c.cells, std::vector<int>(static_cast<size_t>(sup), 1)};
            realize_set(r, c.cells, sets[0], 0, x);
            realize_set(r, c.cells, sets[1], first_b, y);
            models.push_back(rule_model(c, r, sup, RuleOptions{}));
            largest = std::max(largest, models.back().combos.size());
          }
        // The brute force tries every assignment to the internal nodes.
        if (largest > (nt == 6 ? 40u : 80u)) continue;
        std::string text = "xlinks=5+; xread " + std::to_string(sup + 1) + " " + std::to_string(nt);
        for (int t = 0; t < nt; ++t) {
          text += " t" + std::to_string(t) + " ";
          for (uint32_t cell : c.cells[static_cast<size_t>(t)]) text += cell_text(cell);
        }
        text += "; " + set_text(sets[0], 0) + " " + set_text(sets[1], first_b) + " xlinks " + std::to_string(sup) + ":0";
        for (int ch = 0; ch < sup; ++ch) text += " < " + std::to_string(ch) + " >";
        text += " ;";
        const std::vector<std::string> every = all_trees(nt);
        std::string trees = "tread";
        for (size_t i = 0; i < every.size(); i += every.size() / 4 + 1) trees += (i ? "*" : " ") + every[i];
        discard_data();
        max_links = 0;
        const std::string out = run_without_echo(text + trees + ";");
        ASSERT_GT(ntrees, 0) << text << out;
        bool some_fits = false;
        for (int t = 0; t < ntrees; ++t) some_fits |= rule_length(models, tree_buffer[t], nt) < no_length;
        if (!some_fits) {
          EXPECT_FALSE(guarded_call([] { prepare_optimization(); })) << text;
          continue;
        }
        ASSERT_TRUE(guarded_call([] { prepare_optimization(); })) << text << out;
        ASSERT_EQ(ncomplexes, 1) << text;
        ASSERT_NE(homology_complex(0), nullptr) << text;
        EXPECT_EQ(homology_complex(0)->views.size(), models.size()) << text;
        for (int t = 0; t < ntrees; ++t) {
          const int64_t expected = rule_length(models, tree_buffer[t], nt);
          EXPECT_EQ(score_complex_on_tree(tree_buffer[t], 0), static_cast<double>(expected)) << text << " tree " << t;
          EXPECT_EQ(score_tree_by_chars(tree_buffer[t]), static_cast<double>(expected)) << text << " tree " << t;
        }
        ++cases;
        if (nt != 6 || complexes[0].ncombinations > 255) continue;
        ++searched;
        expect_search_finds(least_over(every, [&](const int* tree) { return rule_length(models, tree, nt); }), text);
      }
  EXPECT_GE(cases, 8);
  EXPECT_GE(searched, 2);
}

// Sets with rules of dependence, some with an individual cost or an
// asymmetric step-matrix character: the complex's
// score, the analysis' length and a search equal the least over the
// alignments of the ordinary complex each alignment's realized characters
// form with S.
TEST_F(HomologyComplexes, SetsWithRulesScoreTheLeastOverRealizedComplexes) {
  std::mt19937 rng(20270102);
  int cases = 0, offsets = 0, searched = 0;
  std::uniform_int_distribution<int> cost(1, 3);
  const std::vector<std::vector<int>> forms = {{2, 1}, {2, 2}, {2, 1, 1}};
  for (const auto& form : forms)
    for (int nt = 5; nt <= 7; ++nt)
      for (int rep = 0; rep < 4; ++rep) {
        SetShape shape;
        shape.size = 1;
        shape.nparts = form;
        // Arising costs differ, so that the outgroup forces different steps
        // under different alignments.
        shape.arising = {cost(rng), cost(rng)};
        shape.homologizing.assign(form.size(), {});
        for (size_t t = 1; t < form.size(); ++t) shape.homologizing[t].assign(static_cast<size_t>(form[t]), -1);
        const bool inner = rep % 2 == 1;
        const int joint = rep == 1 || rep == 2 ? -1 : 0;
        // Reference character 0 with an asymmetric step-matrix.
        const bool stepped = (rep + nt) % 3 == 0;
        const Case c = random_rule_case(rng, shape, nt, inner, rep >= 2, joint != 0);
        std::vector<RuleModel> models;
        for (const auto& a : alignments(shape)) models.push_back(rule_model(c, a, inner, joint, stepped));
        const std::vector<std::string> every = all_trees(nt);
        std::string trees = "tread";
        for (size_t i = 0; i < every.size(); i += every.size() / 4 + 1) trees += (i ? "*" : " ") + every[i];
        discard_data();
        max_links = 0;
        const std::string text = rule_commands(c, inner, joint, stepped);
        const std::string out = run_without_echo(text + trees + ";");
        ASSERT_GT(ntrees, 0) << text << out;
        bool some_fits = false;
        for (int t = 0; t < ntrees; ++t) some_fits |= rule_length(models, tree_buffer[t], nt) < no_length;
        if (!some_fits) {
          EXPECT_FALSE(guarded_call([] { prepare_optimization(); })) << text;
          continue;
        }
        ASSERT_TRUE(guarded_call([] { prepare_optimization(); })) << text << out;
        ASSERT_EQ(ncomplexes, 1) << text;
        for (int t = 0; t < ntrees; ++t) {
          const int64_t expected = rule_length(models, tree_buffer[t], nt);
          EXPECT_EQ(score_complex_on_tree(tree_buffer[t], 0), static_cast<double>(expected)) << text << " tree " << t;
          EXPECT_EQ(score_tree_by_chars(tree_buffer[t]), static_cast<double>(expected)) << text << " tree " << t;
        }
        ++cases;
        int64_t low = no_length, high = 0;
        for (const RuleModel& m : models) {
          low = std::min(low, m.forced);
          high = std::max(high, m.forced);
        }
        if (low != high) ++offsets;
        if (nt != 6 || complexes[0].ncombinations > 255) continue;
        ++searched;
        const TreeLength length = [&](const int* tree) { return rule_length(models, tree, nt); };
        expect_search_finds(least_over(every, length), text, length);
      }
  EXPECT_GE(cases, 20);
  EXPECT_GE(offsets, 3);
  EXPECT_GE(searched, 2);
}

// The records of recoded sets follow the complexes' numbering: partitioning
// the complexes anew (here after a rule puts an ordinary complex first)
// leaves no record of the old numbering behind.
TEST_F(HomologyComplexes, PartitionResetsTheRecordsOfRecodedSets) {
  const std::string out = run_without_echo(
      "xlinks=5+; xread 5 5 t0 0?00? t1 1001? t2 1110? t3 11??1 t4 10??1; xlinks == {A} 2 / {B} 3 = {X} 4 ; "
      "tread (t0 (t1 (t2 (t3 t4))));");
  ASSERT_EQ(ntrees, 1) << out;
  ASSERT_TRUE(guarded_call([] { prepare_optimization(); })) << out;
  ASSERT_EQ(ncomplexes, 1);
  ASSERT_NE(homology_complex(0), nullptr);
  run_without_echo("xlinks 0:0 < 1 > ;");
  release_prepared_data();
  ASSERT_TRUE(guarded_call(partition_complexes));
  ASSERT_EQ(ncomplexes, 2);
  ASSERT_EQ(homology_complexes.size(), 2u);
  for (const HomologyComplex& h : homology_complexes) {
    EXPECT_EQ(h.set, -1);
    EXPECT_TRUE(h.views.empty());
  }
  ASSERT_TRUE(guarded_call([] { prepare_optimization(); }));
  EXPECT_EQ(homology_complex(0), nullptr);
  EXPECT_NE(homology_complex(1), nullptr);
}

// Only the alignments that `hambaln =` would realize are scored: the order
// of non-invertible sets, the adjacency of ">>" sets and the reference
// parts a later part may not be homologized with.
TEST_F(HomologyComplexes, OnlyAlignmentsKeepingTheSetsConstraintsAreScored) {
  using Rows = std::vector<std::vector<int>>;
  const struct {
    const char* set;
    std::vector<Rows> expected;  // row 1 of each alignment, in order
  } cases[] = {
      {"xlinks == 0 / 1 / 2 = 3 / 4 ;",
       {{{0, 1, -1}}, {{0, -1, 1}}, {{1, 0, -1}}, {{-1, 0, 1}}, {{1, -1, 0}}, {{-1, 1, 0}}}},
      {"xlinks ==> 0 / 1 / 2 = 3 / 4 ;", {{{0, 1, -1}}, {{0, -1, 1}}, {{-1, 0, 1}}}},
      {"xlinks ==>> 0 / 1 / 2 = 3 / 4 ;", {{{0, 1, -1}}, {{-1, 0, 1}}}},
      {"xlinks == 0 / 1 / 2 = 3 ! 1 / 4 ;", {{{0, 1, -1}}, {{0, -1, 1}}, {{1, -1, 0}}, {{-1, 1, 0}}}},
  };
  Case data;
  data.shape.size = 1;
  data.shape.nparts = {3, 2};
  data.shape.arising = {-1, -1, -1};
  data.shape.homologizing = {{}, {-1, -1}};
  data.ntaxa = 6;
  const uint32_t q = all_states;
  data.cells = {{1, 1, 1, q, q}, {1, 2, 2, q, q}, {2, 2, 1, q, q}, {q, q, q, 2, 1}, {q, q, q, 1, 2}, {q, q, q, 2, 2}};
  const char* matrix = "xlinks=5+; xread 5 6 t0 000?? t1 011?? t2 110?? t3 ???10 t4 ???01 t5 ???11;";
  const char* trees = "tread (t0 (t1 (t2 (t3 (t4 t5)))))*(t0 (t3 (t1 (t4 (t2 t5)))))*(t0 ((t1 t4) (t2 (t3 t5))));";
  for (const auto& c : cases) {
    discard_data();
    max_links = 0;
    const std::string out = run_without_echo(std::string(matrix) + c.set + trees);
    ASSERT_EQ(ntrees, 3) << c.set << out;
    ASSERT_TRUE(guarded_call([] { prepare_optimization(); })) << c.set;
    ASSERT_NE(homology_complex(0), nullptr) << c.set;
    std::vector<std::vector<std::vector<int>>> allowed;
    for (const HomologyAlignmentView& view : homology_complex(0)->views) {
      allowed.push_back({{0, 1, 2}, view.alignments[0][1]});
    }
    std::vector<Rows> rows;
    for (const auto& a : allowed) rows.push_back({a[1]});
    EXPECT_EQ(rows, c.expected) << c.set;
    for (int t = 0; t < ntrees; ++t)
      EXPECT_EQ(score_complex_on_tree(tree_buffer[t], 0), static_cast<double>(brute_length(data, tree_buffer[t], allowed)))
          << c.set << " tree " << t;
  }
}

}  // namespace

namespace {

// A rule that changes costs (with S = 1, B from 0 to 1 costs 2 more) breaks
// the triangle inequality only where B has a third state: under C@B, which
// moves C's state 2 into B, the builder lowers the penalty to 1 (0 to 1
// then costs 2, as 0 to 2 to 1 does). The block of C@A, built before,
// must score the rule with that penalty too: every block charges 2 for B
// changing alone from 0 to 1.
TEST_F(HomologyComplexes, RepairedPenaltiesHoldInEveryAlignment) {
  const std::string out = run_without_echo(
      "xlinks=5+; xread 4 6 t0 00?1 t1 01?1 t2 11?1 t3 ??21 t4 ??01 t5 ??11; xlinks == {A} 0 / {B} 1 = {C} 2 ; "
      "xlinks 3:0 < 0 > < 1 > < 2 > ; xlinks 3:1 [+2 1 0>1] ; tread (t0 (t1 (t2 (t3 (t4 t5)))));");
  ASSERT_EQ(ntrees, 1) << out;
  ASSERT_TRUE(guarded_call([] { prepare_optimization(); })) << out;
  const HomologyComplex* h = homology_complex(0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->views.size(), 2u);
  const ComplexRecord& rec = complexes[0];
  const int b = char_member_index[1];
  ASSERT_GE(b, 0);
  for (const HomologyAlignmentView& view : h->views) {
    const int n = view.ncombinations, nm = rec.nmembers;
    auto value = [&](int i, int m) { return view.combinations[static_cast<size_t>(i) * static_cast<size_t>(nm) + static_cast<size_t>(m)]; };
    int pairs = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        if (value(i, b) != 0 || value(j, b) != 1) continue;
        bool alone = true;
        for (int m = 0; m < nm; ++m)
          if (m != b && value(i, m) != value(j, m)) alone = false;
        if (!alone) continue;
        ++pairs;
        EXPECT_EQ(view.costs[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j)], 2)
            << "alignment row " << view.alignments[0][1][0] << " " << view.alignments[0][1][1];
      }
    EXPECT_GT(pairs, 0);
  }
}

// The complex keeps the penalties its blocks found: one value per
// penalized rule, and the rule's bit on every combination (of every
// alignment) that breaks it, here those with S in state 1 and B not in 0.
TEST_F(HomologyComplexes, CombinationsKeepThePenaltiesOfTheirBlocks) {
  const std::string out = run_without_echo(
      "xlinks=5+; xread 4 6 t0 00?1 t1 01?1 t2 11?1 t3 ??11 t4 ??01 t5 ??11; xlinks == {A} 0 / {B} 1 = {C} 2 ; "
      "xlinks 3:0 < 0 > < 1 > < 2 > ; xlinks 3:1 <+2 1 0 > ; tread (t0 (t1 (t2 (t3 (t4 t5)))));");
  ASSERT_EQ(ntrees, 1) << out;
  ASSERT_TRUE(guarded_call([] { prepare_optimization(); })) << out;
  ASSERT_NE(homology_complex(0), nullptr);
  const ComplexRecord& rec = complexes[0];
  ASSERT_EQ(rec.penalty_values, std::vector<int>{2});
  ASSERT_EQ(rec.penalty_bits.size(), static_cast<size_t>(rec.ncombinations) * static_cast<size_t>(rec.penalty_words));
  const int b = char_member_index[1], s = char_member_index[3];
  int broken = 0;
  for (int i = 0; i < rec.ncombinations; ++i) {
    const bool breaks = rec.value(i, s) == 1 && rec.value(i, b) > 0;
    broken += breaks;
    EXPECT_EQ((rec.penalty_bits[static_cast<size_t>(i) * static_cast<size_t>(rec.penalty_words)] & 1u) != 0, breaks) << "combination " << i;
  }
  EXPECT_GT(broken, 0);
  EXPECT_EQ(score_complex_on_tree(tree_buffer[0], 0), 6.0);
}

}  // namespace

namespace {

// Costs between later parts, by their description: under one alignment the
// parts of later part-types aligned with one reference part are its
// homologs there, each present or absent by its marker. A marker's gain and
// loss cost its weight, except that part j arising where another part i is
// present is part i changing into part j, at the user cost from i to j when
// one is given (the cheapest such i); a change between two vectors of
// presence costs the cheapest series of such gains and losses.
using UserCosts = std::map<std::array<int, 4>, int>;  // (type, part, type, part) -> cost

struct Homologs {
  std::vector<int> markers;           // the marker characters aligned with the reference part
  std::vector<std::array<int, 2>> ids;  // their (type, part)
};

std::vector<std::vector<int64_t>> presence_costs(const Homologs& h, const Realized& r, const UserCosts& u) {
  const size_t k = h.markers.size(), states = size_t{1} << k;
  std::vector<std::vector<int64_t>> move(states, std::vector<int64_t>(states, no_length));
  for (size_t x = 0; x < states; ++x)
    for (size_t b = 0; b < k; ++b) {
      const int64_t w = r.weight[static_cast<size_t>(h.markers[b])];
      if ((x >> b) & 1u) {
        move[x][x & ~(size_t{1} << b)] = w;
        continue;
      }
      int64_t gain = x ? no_length : w;
      for (size_t a = 0; a < k; ++a) {
        if (!((x >> a) & 1u)) continue;
        const auto given = u.find({h.ids[a][0], h.ids[a][1], h.ids[b][0], h.ids[b][1]});
        gain = std::min(gain, given == u.end() ? w : static_cast<int64_t>(given->second));
      }
      move[x][x | (size_t{1} << b)] = gain;
    }
  // Relaxed until nothing changes: the cheapest series of single moves.
  std::vector<std::vector<int64_t>> cost(states, std::vector<int64_t>(states, no_length));
  for (size_t x = 0; x < states; ++x) cost[x][x] = 0;
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t x = 0; x < states; ++x)
      for (size_t z = 0; z < states; ++z)
        for (size_t y = 0; y < states; ++y)
          if (cost[x][z] < no_length && move[z][y] < no_length && cost[x][z] + move[z][y] < cost[x][y]) {
            cost[x][y] = cost[x][z] + move[z][y];
            changed = true;
          }
  }
  return cost;
}

// The least cost of the markers of one reference part on the tree: every
// assignment of presence vectors to the internal nodes, each terminal
// taking its cheapest vector that its marker cells allow.
int64_t homologs_length(const int* tree, int nt, const Homologs& h, const Realized& r, const UserCosts& u) {
  const auto cost = presence_costs(h, r, u);
  const size_t states = cost.size();
  auto fits = [&](int t, size_t x) {
    for (size_t a = 0; a < h.markers.size(); ++a)
      if (!((r.cells[static_cast<size_t>(t)][static_cast<size_t>(h.markers[a])] >> ((x >> a) & 1u)) & 1u)) return false;
    return true;
  };
  const int nodes = tree_node_count(tree);
  std::vector<size_t> state(static_cast<size_t>(nodes), 0);
  int64_t best = no_length;
  std::function<void(int)> assign = [&](int v) {
    if (v == nodes) {
      int64_t total = 0;
      for (int n = 0; n < nodes && total < best; ++n) {
        if (n == nt) continue;
        const size_t p = state[static_cast<size_t>(tree[n])];
        if (n >= nt) {
          total += cost[p][state[static_cast<size_t>(n)]];
          continue;
        }
        int64_t least = no_length;
        for (size_t x = 0; x < states; ++x)
          if (fits(n, x)) least = std::min(least, cost[p][x]);
        total += least;
      }
      best = std::min(best, total);
      return;
    }
    for (size_t x = 0; x < states; ++x) {
      state[static_cast<size_t>(v)] = x;
      assign(v + 1);
    }
  };
  assign(nt);
  return best;
}

// Without rules the realized characters other than the markers are
// independent, and so are the markers of different reference parts.
int64_t part_cost_length(const Case& c, const int* tree, const UserCosts& u) {
  int64_t best = INT64_MAX;
  for (const auto& a : alignments(c.shape)) {
    const Realized r = realize(c, a);
    std::vector<unsigned char> marker(static_cast<size_t>(c.shape.nchars()), 0);
    int64_t total = 0;
    for (int ref = 0; ref < c.shape.nparts[0]; ++ref) {
      Homologs h;
      for (size_t t = 1; t < c.shape.nparts.size(); ++t) {
        const int p = a[t][static_cast<size_t>(ref)];
        if (p < 0) continue;
        h.markers.push_back(c.shape.chr(static_cast<int>(t), p, 0));
        h.ids.push_back({static_cast<int>(t), p});
        marker[static_cast<size_t>(h.markers.back())] = 1;
      }
      if (!h.markers.empty()) total += homologs_length(tree, c.ntaxa, h, r, u);
    }
    for (int ch = 0; ch < c.shape.nchars(); ++ch)
      if (!marker[static_cast<size_t>(ch)] && r.weight[static_cast<size_t>(ch)])
        total += r.weight[static_cast<size_t>(ch)] * char_length(tree, c.ntaxa, r.cells, ch);
    best = std::min(best, total);
  }
  return best;
}

// User costs between later parts (`costs >>`), given at random between
// parts of different part-types (which may share a reference part) and of
// one part-type (which never do): the complex's score, the analysis'
// length and a search equal the least over the alignments of the lengths
// above.
TEST_F(HomologyComplexes, CostsBetweenLaterPartsScoreTheirCheapestSeries) {
  std::mt19937 rng(20270105);
  std::uniform_int_distribution<int> pick(0, 99), arising(1, 3), user(1, 4);
  const std::vector<std::vector<int>> forms = {{2, 1, 1}, {2, 2, 1}, {2, 2, 2}};
  int cases = 0, changed = 0, searched = 0;
  for (const auto& form : forms)
    for (int size = 1; size <= 2; ++size)
      for (int nt = 5; nt <= 7; ++nt)
        for (int rep = 0; rep < 2; ++rep) {
          SetShape shape;
          shape.size = size;
          shape.nparts = form;
          shape.arising = {arising(rng), arising(rng)};
          shape.homologizing.assign(form.size(), {});
          for (size_t t = 1; t < form.size(); ++t) shape.homologizing[t].assign(static_cast<size_t>(form[t]), -1);
          Case c = random_case(rng, shape, nt);
          // Taxa of the later part-types in most cases, binary cells.
          for (int t = 2; t < nt; ++t) {
            if (pick(rng) < 40) continue;
            auto& row = c.cells[static_cast<size_t>(t)];
            std::fill(row.begin(), row.end(), all_states);
            const int type = 1 + pick(rng) % 2;
            for (int p = 0; p < form[static_cast<size_t>(type)]; ++p)
              for (int i = 0; i < size; ++i) row[static_cast<size_t>(shape.chr(type, p, i))] = 1u << (pick(rng) % 2);
          }
          UserCosts u;
          std::string given;
          for (int a = 1; a < 3; ++a)
            for (int i = 0; i < form[static_cast<size_t>(a)]; ++i)
              for (int b = 1; b < 3; ++b)
                for (int j = 0; j < form[static_cast<size_t>(b)]; ++j) {
                  if ((a == b && i == j) || pick(rng) < 40) continue;
                  const int cost = user(rng);
                  u[{a, i, b, j}] = cost;
                  given += std::string(" ") + static_cast<char>('A' + shape.chr(a, i, 0)) + " " + static_cast<char>('A' + shape.chr(b, j, 0)) +
                           " " + std::to_string(cost);
                }
          if (u.empty()) continue;
          const std::vector<std::string> every = all_trees(nt);
          std::string trees = "tread";
          for (size_t i = 0; i < every.size(); i += every.size() / 6 + 1) trees += (i ? "*" : " ") + every[i];
          discard_data();
          max_links = 0;
          const std::string text = "costs >> ; " + commands(c) + " costs >> ALSET0" + given + " ;";
          const std::string out = run_without_echo(text + trees + ";");
          ASSERT_GT(ntrees, 0) << text << out;
          ASSERT_TRUE(guarded_call([] { prepare_optimization(); })) << text << out;
          ASSERT_EQ(ncomplexes, 1) << text;
          for (int t = 0; t < ntrees; ++t) {
            const int64_t expected = part_cost_length(c, tree_buffer[t], u);
            EXPECT_EQ(score_complex_on_tree(tree_buffer[t], 0), static_cast<double>(expected)) << text << " tree " << t;
            EXPECT_EQ(score_tree_by_chars(tree_buffer[t]), static_cast<double>(expected)) << text << " tree " << t;
            changed += expected != part_cost_length(c, tree_buffer[t], {});
          }
          ++cases;
          if (nt != 6 || complexes[0].ncombinations > 255) continue;
          ++searched;
          const TreeLength length = [&](const int* tree) { return part_cost_length(c, tree, u); };
          const int64_t least = least_over(every, length);
          // The complex's least possible cost stays a lower bound.
          EXPECT_LE(min_cost_homology_sets(0), least) << text;
          expect_search_finds(least, text, length);
        }
  EXPECT_GE(cases, 20);
  // The costs change the length of some trees (else nothing was tested).
  EXPECT_GE(changed, 10);
  EXPECT_GE(searched, 3);
}

// Rules and an individual cost naming X1, the second character of a later
// part, which reads the reference character it is aligned with: the
// complex's score, the analysis' length and a search equal the least over
// the alignments of the ordinary complex the realized characters form with
// S, the rules and the cost read on that reference character.
TEST_F(HomologyComplexes, LaterCharactersBeyondTheFirstReadTheirReferenceCharacters) {
  std::mt19937 rng(20270106);
  std::uniform_int_distribution<int> cost(1, 3);
  std::vector<RuleOptions> variants(3);
  variants[0].later_joint = -1;
  variants[1].later_condition = true;
  variants[2].later_joint = -1;
  variants[2].later_condition = true;
  const std::vector<std::vector<int>> forms = {{2, 1}, {2, 1, 1}};
  int searched = 0, changed = 0;
  for (size_t v = 0; v < variants.size(); ++v) {
    int scored = 0;
    for (const auto& form : forms)
      for (int nt = 5; nt <= 6; ++nt)
        for (int rep = 0; rep < 5; ++rep) {
          SetShape shape;
          shape.size = 2;
          shape.nparts = form;
          shape.arising = {cost(rng), cost(rng)};
          shape.homologizing.assign(form.size(), {});
          for (size_t t = 1; t < form.size(); ++t) shape.homologizing[t].assign(static_cast<size_t>(form[t]), -1);
          Case c = random_rule_case(rng, shape, nt, false, rep % 4 == 1, variants[v].later_joint != 0);
          for (auto& row : c.cells) {
            for (uint32_t& cell : row)
              if (cell == 4u) cell = 2u;
            // Mostly B0 unscored where a reference character X1 may read is 1.
            if (variants[v].later_condition && (row[static_cast<size_t>(shape.chr(0, 0, 1))] == 2u || row[static_cast<size_t>(shape.chr(0, 1, 1))] == 2u) &&
                rng() % 4 != 0)
              row[static_cast<size_t>(shape.chr(0, 1, 0))] = all_states;
          }
          std::vector<RuleModel> models, plain;
          size_t largest = 0;
          for (const auto& a : alignments(shape)) {
            RuleOptions o = variants[v];
            int ref = 0;
            while (a[1][static_cast<size_t>(ref)] != 0) ++ref;
            o.aligned_ref = shape.chr(0, ref, 1);
            models.push_back(rule_model(c, a, o));
            plain.push_back(rule_model(c, a, RuleOptions{}));
            largest = std::max(largest, models.back().combos.size());
          }
          if (largest > (nt == 6 ? 40u : 80u)) continue;
          const std::vector<std::string> every = all_trees(nt);
          std::string trees = "tread";
          for (size_t i = 0; i < every.size(); i += every.size() / 4 + 1) trees += (i ? "*" : " ") + every[i];
          discard_data();
          max_links = 0;
          const std::string text = further_rule_commands(c, variants[v]);
          const std::string out = run_without_echo(text + trees + ";");
          ASSERT_GT(ntrees, 0) << text << out;
          bool some_fits = false;
          for (int t = 0; t < ntrees; ++t) some_fits |= rule_length(models, tree_buffer[t], nt) < no_length;
          // Alignments that disagree on whether the outgroup forces a gain
          // are refused (a rule read through X1 can make them disagree).
          int rooted = 0, free = 0;
          for (const RuleModel& m : models) {
            bool fits_all = true;
            for (const auto& f : m.fitting) fits_all = fits_all && !f.empty();
            if (fits_all) ++(m.rooted ? rooted : free);
          }
          if (!some_fits || (rooted && free)) {
            EXPECT_FALSE(guarded_call([] { prepare_optimization(); })) << text;
            continue;
          }
          ASSERT_TRUE(guarded_call([] { prepare_optimization(); })) << text << out;
          ASSERT_EQ(ncomplexes, 1) << text;
          for (int t = 0; t < ntrees; ++t) {
            const int64_t expected = rule_length(models, tree_buffer[t], nt);
            EXPECT_EQ(score_complex_on_tree(tree_buffer[t], 0), static_cast<double>(expected)) << text << " tree " << t;
            EXPECT_EQ(score_tree_by_chars(tree_buffer[t]), static_cast<double>(expected)) << text << " tree " << t;
            changed += expected != rule_length(plain, tree_buffer[t], nt);
          }
          ++scored;
          if (nt != 6 || complexes[0].ncombinations > 255) continue;
          ++searched;
          expect_search_finds(least_over(every, [&](const int* tree) { return rule_length(models, tree, nt); }), text);
        }
    EXPECT_GE(scored, 4) << "variant " << v;
  }
  // The rule and the cost read through X1 change some lengths.
  EXPECT_GE(changed, 10);
  EXPECT_GE(searched, 2);
}

}  // namespace
