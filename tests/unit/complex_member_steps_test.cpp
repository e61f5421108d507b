// The steps that reports give each member of a complex, checked against an
// exhaustive optimisation of random complexes on random trees: every
// assignment of combinations to the internal nodes (and to terminals that
// fit several) is tried, and the members' steps reported must be those of
// one of the most parsimonious assignments, counted along the branches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/tree_vectors.h"
#include "links/complexes.h"
#include "complex_matrices.h"
#include "random_trees.h"
#include "tree_text.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

class ComplexMemberSteps : public ::testing::Test {
 protected:
  void SetUp() override { init_interpreter(); }
  void TearDown() override {
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    map_complex_members = 0;
    max_links = 0;
    links_inactive = 0;
  }
};

// Steps of a member on one full assignment: a change between two
// applicable states costs one step (non-additive), the distance between
// the states (additive) or the step-matrix cost; every appearance below an
// inapplicable ancestor costs one step, the member's minimum steps
// (additive) or its largest step-matrix cost, except the first one when
// the root is inapplicable.
int member_steps(const ComplexRecord& rec, const int* tree, const std::vector<int>& comb, int m) {
  const CharRecord& r = char_records[rec.members[static_cast<size_t>(m)]];
  const bool sankoff = is_sankoff_char(r);
  int largest = 0;
  if (sankoff)
    for (int a = 0; a < static_cast<int>(r.nstates); ++a)
      for (int b = 0; b < static_cast<int>(r.nstates); ++b) largest = std::max(largest, r.cost_matrix[a][b]);
  const int nodes = tree_node_count(tree);
  int changes = 0, appearances = 0;
  for (int v = 0; v < nodes; ++v) {
    if (v == ntax || (v < ntax && tree[v] == 0)) continue;
    const int s = rec.value(comb[static_cast<size_t>(v)], m);
    const int p = rec.value(comb[static_cast<size_t>(tree[v])], m);
    if (s < 0) continue;
    if (p < 0) ++appearances;
    else if (s != p) changes += sankoff ? r.cost_matrix[p][s] : r.additive ? std::abs(s - p) : 1;
  }
  const bool root_inapplicable = rec.value(comb[static_cast<size_t>(ntax)], m) < 0;
  const int paid = appearances - (root_inapplicable && appearances > 0 ? 1 : 0);
  return changes + paid * (sankoff ? largest : r.additive ? r.min_steps : 1);
}

struct Optimum {
  int64_t length = INT64_MAX;
  std::set<std::vector<int>> member_steps;  // over the optimal assignments
};

Optimum exhaustive(const int* tree, const ComplexRecord& rec) {
  const int nodes = tree_node_count(tree);
  std::vector<std::vector<int>> choices(static_cast<size_t>(nodes));
  for (int v = 0; v < nodes; ++v) {
    if (v < ntax && tree[v] == 0) continue;
    for (int i = 0; i < rec.ncombinations; ++i)
      if (v >= ntax || combination_fits(rec, i, v)) choices[static_cast<size_t>(v)].push_back(i);
  }
  // A root bound to the outgroup takes only the outgroup's combinations.
  if (rec.asymmetric & 2) {
    std::vector<int> allowed;
    for (int i : choices[static_cast<size_t>(ntax)])
      if (combination_fits(rec, i, outgroup)) allowed.push_back(i);
    choices[static_cast<size_t>(ntax)] = allowed;
  }
  Optimum out;
  std::vector<int> comb(static_cast<size_t>(nodes), 0);
  std::function<void(int)> assign = [&](int v) {
    if (v == nodes) {
      int64_t total = 0;
      for (int n = 0; n < nodes; ++n)
        if (n != ntax && !(n < ntax && tree[n] == 0))
          total += rec.cost(comb[static_cast<size_t>(tree[n])], comb[static_cast<size_t>(n)]);
      if (total > out.length) return;
      if (total < out.length) {
        out.length = total;
        out.member_steps.clear();
      }
      std::vector<int> steps;
      for (int m = 0; m < rec.nmembers; ++m) steps.push_back(member_steps(rec, tree, comb, m));
      out.member_steps.insert(steps);
      return;
    }
    if (v < ntax && tree[v] == 0) return assign(v + 1);
    for (int i : choices[static_cast<size_t>(v)]) {
      comb[static_cast<size_t>(v)] = i;
      assign(v + 1);
    }
  };
  assign(0);
  return out;
}

TEST_F(ComplexMemberSteps, MembersGetTheStepsOfAMostParsimoniousReconstruction) {
  std::mt19937 rng(20270101);
  const std::vector<std::vector<ComplexSpec>> shapes = {
      {{2, 2, false, 1}},
      {{2, 1, true, 1}},
      {{3, 1, false, 1}},
  };
  int checked = 0, ambiguous = 0, exact = 0;
  for (int round = 0; round < 24; ++round) {
    discard_data();
    max_links = 0;
    const std::vector<ComplexSpec>& shape = shapes[static_cast<size_t>(round) % shapes.size()];
    const int taxa = 6 + round % 3;
    // Every other round the dependents are additive; every third, the
    // first dependent follows a step matrix.
    std::string commands = complex_matrix(rng, taxa, shape, 1, round % 4 == 3);
    if (round % 2) commands += "ccode + 1 2;";
    if (round % 3 == 1) commands += "ccode ( 1; costs 1 = 0/1 1 1/2 2 0/2 3;";
    const std::string out = run_without_echo(commands);
    ASSERT_TRUE(guarded_call([] { prepare_optimization(); })) << out;
    ASSERT_EQ(ncomplexes, 1) << out;
    const ComplexRecord& rec = complexes[0];
    for (int t = 0; t < 3; ++t) {
      std::vector<int> tree = random_binary_tree(rng, ntax, node_slots);
      const Optimum expected = exhaustive(tree.data(), rec);
      static const int* scored;
      scored = tree.data();
      {
        MemberStepsMapping member_steps;
        ASSERT_TRUE(guarded_call([] { score_tree_by_chars(scored); })) << out;
      }
      EXPECT_EQ(map_complex_members, 0);
      EXPECT_EQ(rec.score, static_cast<double>(expected.length)) << out;
      std::vector<int> reported;
      for (int m : rec.members) reported.push_back(char_records[m].steps);
      std::string sets, got;
      for (const auto& v : expected.member_steps) {
        sets.append(" {");
        for (int x : v) sets.append(" ").append(std::to_string(x));
        sets.append(" }");
      }
      for (int x : reported) got.append(" ").append(std::to_string(x));
      EXPECT_TRUE(expected.member_steps.count(reported))
          << commands << " tree " << tree_shape(tree) << "\nreported" << got << ", optimal" << sets;
      ++checked;
      ambiguous += expected.member_steps.size() > 1;
      if (expected.member_steps.size() == 1) exact += *expected.member_steps.begin() == reported;
    }
  }
  EXPECT_EQ(checked, 72);
  // Some trees let the reconstructions share the steps out differently;
  // on the others the steps are the one answer.
  EXPECT_GT(ambiguous, 0);
  EXPECT_GT(exact, 0);
}

}  // namespace
