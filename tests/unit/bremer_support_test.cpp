// Bremer supports against a brute-force reference: on small random
// matrices every binary tree is scored (`alltrees` and the character
// scorer), and the support of a group is the best score of a tree that
// lacks it minus the best score. The supports from the suboptimal trees in
// memory (`ienum` within a suboptimal limit) and by TBR swapping of every
// stored tree with each tree's own distance added ("!+") must equal it; the
// best tree admitted by the negative constraint of the group (`force -`)
// gives the same best score lacking it. Errors and an Esc inside the command
// leave the trees and the settings as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "engine/collapse.h"
#include "engine/optimisation.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "platform/platform.h"
#include "test_fixtures.h"
#include "trees/bremer_support.h"
#include "trees/constraints.h"

namespace {

using Split = uint32_t;  // the taxa of a group, on the side without taxon 0

std::string random_matrix(std::mt19937& rng, int n, int chars, int states) {
  std::string text = "xread " + std::to_string(chars) + " " + std::to_string(n) + "\n";
  for (int t = 0; t < n; ++t) {
    text += 't';
    text += std::to_string(t);
    text += ' ';
    for (int k = 0; k < chars; ++k) text += static_cast<char>('0' + rng() % states);
    text += "\n";
  }
  return text + ";\n";
}

// The group of every internal node of a tree rooted on taxon 0, restricted
// to the included taxa; 0 for a node that is no group of them (fewer than
// two taxa, or all but taxon 0, which every tree holds).
std::map<int, Split> node_splits(const int* tree, Split included = ~Split{0}) {
  std::vector<Split> below(static_cast<size_t>(tree[ntax]), 0);
  for (int t = 0; t < ntax; ++t)
    for (int v = tree[t]; v != ntax && v != 0; v = tree[v]) below[static_cast<size_t>(v)] |= Split{1} << t;
  included &= (Split{1} << ntax) - 1;
  std::map<int, Split> out;
  for (int v = ntax + 1; v < tree[ntax]; ++v) {
    Split s = below[static_cast<size_t>(v)] & included;
    if (s & 1) s = included & ~s;
    out[v] = (s == (included & ~Split{1}) || __builtin_popcount(s) < 2) ? 0 : s;
  }
  return out;
}

bool has_split(const int* tree, Split s, Split included = ~Split{0}) {
  for (const auto& [v, g] : node_splits(tree, included))
    if (g == s) return true;
  return false;
}

// Every binary tree with its score.
struct AllTrees {
  std::vector<std::vector<int>> trees;
  std::vector<double> scores;
  double best = 1e30;
  // Best score of a tree lacking the group (once the taxa outside included
  // are pruned), minus the best score.
  double support(Split s, Split included = ~Split{0}) const {
    double lacking = 1e30;
    for (size_t i = 0; i < trees.size(); ++i)
      if (!has_split(trees[i].data(), s, included)) lacking = std::min(lacking, scores[i]);
    return lacking - best;
  }
};

AllTrees all_trees() {
  run_without_echo("hold 20000; alltrees;");
  prepare_optimization();
  AllTrees a;
  for (int t = 0; t < ntrees; ++t) {
    a.trees.emplace_back(tree_buffer[t], tree_buffer[t] + node_slots);
    a.scores.push_back(score_tree_by_chars(tree_buffer[t]));
    a.best = std::min(a.best, a.scores.back());
  }
  return a;
}

std::string taxa_list(Split s) {
  std::string text;
  for (int t = 0; t < ntax; ++t)
    if (s >> t & 1) text += " t" + std::to_string(t);
  return text;
}

// The label of a node as the diagram shows it: a number, "[n]" for a
// negative one, and a trailing "?" for a group no tree lacks.
struct Label {
  double value = 0.0;
  bool unset = false;
};
Label read_label(int v) {
  std::string text = node_labels[v];
  Label l;
  if (!text.empty() && text.back() == '?') {
    l.unset = true;
    text.pop_back();
  }
  if (!text.empty() && text.front() == '[') l.value = -std::stod(text.substr(1));
  else l.value = std::stod(text);
  return l;
}

class BremerSupport : public ::testing::Test {
 protected:
  void SetUp() override {
    default_search_settings();
    kimp_on = 0;
    bremer_threshold = 0.0f;
    bremer_delprob = 0.36;
    bremer_factor = 1.0;
    bremer_alt_formula = 0;
    stop_state = 0;
  }
  void TearDown() override {
    run_without_echo("collapse 3; hold 100; subopt 0x0; constrain -;");
    bremer_threshold = 0.0f;
    report_on = 1;
    stop_state = 0;
  }
};

TEST_F(BremerSupport, EqualsTheBestTreeLackingEachGroup) {
  const double limit = 3.0;
  for (int seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    const int n = 6 + seed % 2;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(n) + " taxa");
    const std::string matrix = random_matrix(rng, n, 9, seed % 3 == 0 ? 3 : 2);
    run_without_echo("mxram 200; report-; " + matrix + "collapse none;");
    const AllTrees all = all_trees();

    // The trees within the limit, the supports from them, and the same
    // supports stored as a tree (same groups, same node numbers).
    run_without_echo("hold 20000; subopt " + std::to_string(limit) + "; ienum;");
    const int kept = ntrees;
    ASSERT_GE(kept, 2);
    std::string out = run_without_echo("bsupport;");
    ASSERT_TRUE(contains(out, "Bremer supports (from " + std::to_string(kept) + " trees, cut 0)")) << out;
    run_without_echo("bsupport *;");
    ASSERT_EQ(ntrees, kept + 1);
    const std::vector<int> result(tree_buffer[kept], tree_buffer[kept] + node_slots);
    double largest_extra = 0.0;
    for (int t = 0; t < kept; ++t) largest_extra = std::max(largest_extra, score_tree_by_chars(tree_buffer[t]) - all.best);
    int checked = 0;
    for (const auto& [v, s] : node_splits(result.data())) {
      if (s == 0) continue;
      const double exact = all.support(s);
      const Label l = read_label(v);
      SCOPED_TRACE("group" + taxa_list(s));
      if (exact > limit) {
        EXPECT_TRUE(l.unset);
        EXPECT_EQ(l.value, largest_extra);
      } else {
        EXPECT_FALSE(l.unset);
        EXPECT_EQ(l.value, exact);
      }
      ++checked;
    }
    // Every group of the strict consensus of the best trees is labelled.
    int consensus_groups = 0;
    std::map<Split, int> count;
    int optimal = 0;
    for (size_t i = 0; i < all.trees.size(); ++i) {
      if (all.scores[i] != all.best) continue;
      ++optimal;
      for (const auto& [v, s] : node_splits(all.trees[i].data()))
        if (s) ++count[s];
    }
    for (const auto& [s, c] : count) consensus_groups += c == optimal;
    EXPECT_EQ(checked, consensus_groups);

    // With a taxon set aside the groups are those of the pruned trees.
    {
      const int aside = 3;
      const Split included = ((Split{1} << ntax) - 1) & ~(Split{1} << aside);
      const std::string list = " 0." + std::to_string(kept - 1) + " / t" + std::to_string(aside) + ";";
      out = run_without_echo("bsupport" + list);
      ASSERT_TRUE(contains(out, "Bremer supports (from")) << out;
      run_without_echo("bsupport *" + list);
      ASSERT_EQ(ntrees, kept + 2);
      const std::vector<int> pruned(tree_buffer[kept + 1], tree_buffer[kept + 1] + node_slots);
      EXPECT_EQ(pruned[aside], 0);
      std::map<Split, int> count;
      int optimal = 0;
      for (size_t i = 0; i < all.trees.size(); ++i) {
        if (all.scores[i] != all.best) continue;
        ++optimal;
        std::set<Split> groups;
        for (const auto& [v, s] : node_splits(all.trees[i].data(), included))
          if (s) groups.insert(s);
        for (Split s : groups) ++count[s];
      }
      int labelled = 0, shared = 0;
      for (const auto& [s, c] : count) shared += c == optimal;
      for (const auto& [v, s] : node_splits(pruned.data(), included)) {
        if (s == 0) continue;
        ++labelled;
        const double exact = all.support(s, included);
        const Label l = read_label(v);
        SCOPED_TRACE("without t3, group" + taxa_list(s));
        if (exact > limit) EXPECT_TRUE(l.unset);
        else EXPECT_EQ(l.value, exact);
      }
      EXPECT_EQ(labelled, shared);
    }

    // By TBR: every stored tree swapped, each tree's distance from the best
    // added; the groups of a best tree, none collapsed.
    run_without_echo("tchoose 0." + std::to_string(kept - 1) + ";");
    int reference = -1;
    for (int t = 0; t < ntrees && reference < 0; ++t)
      if (score_tree_by_chars(tree_buffer[t]) == all.best) reference = t;
    ASSERT_GE(reference, 0);
    out = run_without_echo("bsupport !!+" + std::to_string(reference) + ";");
    ASSERT_TRUE(contains(out, "Bremer supports (from ")) << out;
    std::vector<int> drawn(tree_buffer[reference], tree_buffer[reference] + node_slots);
    std::vector<signed char> none(static_cast<size_t>(node_slots) + 1, 0);
    std::vector<double> values(static_cast<size_t>(node_slots) + 1, 0.0);
    collapse_nodes_with_values(drawn.data(), none.data(), values.data(), 0);
    for (const auto& [v, s] : node_splits(drawn.data())) {
      if (s == 0) continue;
      const double exact = all.support(s);
      const Label l = read_label(v);
      SCOPED_TRACE("TBR, group" + taxa_list(s));
      if (exact <= limit) {
        EXPECT_FALSE(l.unset);
        EXPECT_EQ(l.value, exact);
      } else {
        EXPECT_TRUE(l.unset || l.value > limit);
      }
    }

    // The best tree that the negative constraint of the group admits (the
    // constraint test of `force -`) is the best tree lacking it.
    for (const auto& [v, s] : node_splits(result.data())) {
      if (s == 0) continue;
      run_without_echo("force - [" + taxa_list(s) + "]; constrain =;");
      double lacking = 1e30;
      for (size_t i = 0; i < all.trees.size(); ++i)
        if (check_tree_constraints(all.trees[i].data())) lacking = std::min(lacking, all.scores[i]);
      run_without_echo("constrain -; force;");
      EXPECT_EQ(lacking - all.best, all.support(s)) << "group" << taxa_list(s);
    }
  }
}

// The three ways of finding the relative fit differences (all fits kept,
// the optimal trees' fits kept, every pair rescored) give the same relative
// and combined supports.
TEST_F(BremerSupport, RelativeSupportsAgreeAcrossTheMemoryVariants) {
  struct VariantBack {
    ~VariantBack() { bremer_rfd_variant = -1; }
  } back;
  for (int seed = 11; seed <= 14; ++seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));
    run_without_echo("mxram 200; report-; " + random_matrix(rng, 7, 10, seed % 2 ? 2 : 3) +
                     "collapse none; hold 20000; subopt 3; ienum;");
    ASSERT_GE(ntrees, 2);
    for (const char* options : {"[", "]", "&", "|0.2*2"}) {
      std::vector<std::string> shown;
      for (int variant = 0; variant <= 2; ++variant) {
        bremer_rfd_variant = variant;
        const std::string out = run_without_echo(std::string("bsupport ") + options + ";");
        const char* name = variant == 0 ? "fastest" : variant == 1 ? "normal" : "slow";
        EXPECT_TRUE(contains(out, std::string("Note: ") + name + " algorithm used to calculate supports")) << out;
        std::string labels;
        for (int v = ntax + 1; v < node_slots; ++v) labels += std::string(node_labels[v]) + " ";
        shown.push_back(labels);
        if (variant == 2) {
          EXPECT_TRUE(contains(out, "A slow algorithm will be used (no memory for faster one)")) << out;
        }
      }
      EXPECT_EQ(shown[0], shown[1]) << options;
      EXPECT_EQ(shown[0], shown[2]) << options;
    }
  }
}

// Collapsing a node of (a (b (c (d e)))): its children go to the node above
// it, the others keep their values, numbered as the walks up from e, d, ...
// meet them; or canonically, as the walks from a, b, ... meet them.
TEST_F(BremerSupport, CollapsedNodesTakeTheirValuesAlong) {
  run_without_echo("report-; xread 1 5 a 0 b 0 c 1 d 1 e 1;");
  ASSERT_EQ(ntax, 5);
  const std::vector<int> tree = {5, 6, 7, 8, 8, 9, 5, 6, 7};
  for (int renumber = 0; renumber <= 1; ++renumber) {
    std::vector<int> t(static_cast<size_t>(node_slots) + 1, 0);
    std::copy(tree.begin(), tree.end(), t.begin());
    std::vector<double> values(static_cast<size_t>(node_slots) + 1, 0.0);
    values[6] = 10;
    values[7] = 20;
    values[8] = 30;
    std::vector<signed char> flags(static_cast<size_t>(node_slots) + 1, 0);
    flags[7] = 1;
    collapse_nodes_with_values(t.data(), flags.data(), values.data(), renumber);
    const std::vector<int> expected =
        renumber ? std::vector<int>{5, 6, 6, 7, 7, 8, 5, 6} : std::vector<int>{5, 7, 7, 6, 6, 8, 7, 5};
    EXPECT_EQ(std::vector<int>(t.begin(), t.begin() + 8), expected) << renumber;
    EXPECT_EQ(values[6], renumber ? 10 : 30);
    EXPECT_EQ(values[7], renumber ? 30 : 10);
  }
}

// ":" sets the suboptimal limit from a tree and a proportion of its groups,
// as `subopt :` does, and the supports are then found as usual.
TEST_F(BremerSupport, ColonSetsTheLimitFromAProportionOfGroups) {
  run_without_echo("report-; xread 3 5 a 000 b 000 c 100 d 111 e 111; collapse none; tread (a (b (c (d e))));");
  run_without_echo("subopt :0/0.5;");
  const double expected = subopt;
  EXPECT_EQ(expected, 1.0);  // collapsing costs 1 (c d e) and 2 (d e): half the groups stand at 1
  run_without_echo("subopt 0;");
  const std::string out = run_without_echo("bsupport :0/0.5;");
  EXPECT_EQ(subopt, expected) << out;
  EXPECT_FALSE(contains(out, "not built")) << out;
}

TEST_F(BremerSupport, ErrorsAndEscLeaveTreesAndSettingsAsTheyWere) {
  run_without_echo(
      "report-; xread 6 6 a 000000 b 110000 c 111000 d 111110 e 111111 f 001111; collapse none; "
      "hold 1000; subopt 2; ienum; bsupport =1;");
  const int before = ntrees;
  ASSERT_GE(before, 2);
  std::vector<std::vector<int>> trees;
  for (int t = 0; t < ntrees; ++t) trees.emplace_back(tree_buffer[t], tree_buffer[t] + node_slots);
  const int rule = get_collapse_rule();
  auto unchanged = [&](const std::string& out) {
    EXPECT_EQ(ntrees, before) << out;
    for (int t = 0; t < std::min(ntrees, before); ++t)
      EXPECT_EQ(std::vector<int>(tree_buffer[t], tree_buffer[t] + node_slots), trees[static_cast<size_t>(t)]) << out;
    EXPECT_EQ(get_collapse_rule(), rule) << out;
    EXPECT_EQ(subopt, 2.0) << out;
    EXPECT_EQ(bremer_threshold, 1.0f) << out;
    EXPECT_EQ(bremer_delprob, 0.36) << out;
    EXPECT_EQ(bremer_factor, 1.0) << out;
    EXPECT_EQ(collapse_excluded_taxa, nullptr) << out;
  };
  const std::pair<const char*, const char*> cases[] = {
      {"bsupport 0;", "Cannot calculate Bremer supports with 1 trees (select 2 or more)"},
      {"bsupport =-1;", "Cutoff for Bremer cannot be negative (unless TBR is used)"},
      {"bsupport =3 &0.5*0;", "Factor for absolute bremer supports must be greater than 0"},
      {"bsupport =3 &1.5;", "Deletion probability must be less than 1"},
      {"bsupport =3 &*x;", "Symbol '*' must be followed by factor for absolute bremer supports"},
      {"bsupport =3 [ !0;", "To calculate relative bremer supports with TBR, you must specify a relative suboptimal value"},
      {"bsupport !0 !0;", "TBR-checking for bremer supports cannot be specified twice"},
      {"bsupport =3 !0 / a;", "Cannot exclude outgroup taxon (0 = a) for TBR bremer calculations"},
      {"bsupport *!99;", "Tree"},
  };
  for (const auto& [command, message] : cases) {
    SCOPED_TRACE(command);
    const std::string out = run_without_echo(command);
    EXPECT_TRUE(contains(out, message)) << out;
    unchanged(out);
  }
  // An Esc while the trees are swapped abandons the command.
  for (const char* command : {"bsupport !0;", "bsupport;"}) {
    SCOPED_TRACE(command);
    poll_clock = clock_ms() - 2000;
    post_event(EventTarget::main_display, EventKind::key_press, key_escape);
    const std::string out = run_without_echo(command);
    EXPECT_FALSE(contains(out, "Bremer supports (from")) << out;
    unchanged(out);
    stop_state = 0;
  }
}

}  // namespace
