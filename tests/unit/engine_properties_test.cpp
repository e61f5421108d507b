// Properties of the search engine on data read through the command loop:
// for every clade of random binary trees and every branch of the tree
// without it, the cost the join slots give equals the length of the joined
// tree less the lengths of its two parts (under implied weighting, the fit
// of the joined tree less the fit of the two parts' steps), the bound rules
// hold at the cost, and the full score of a tree equals the one of the
// character-by-character scorer. The references come from
// score_tree_by_chars, which shares no code with the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "complex_matrices.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/weighting_state.h"
#include "random_trees.h"
#include "data/dataset.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/arena.h"
#include "interp/settings.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "weights/implied_weights.h"

namespace {

using Tree = std::vector<int>;

// ---------------------------------------------------------------------------
// Random matrices. Every state of every discrete character is held alone by
// at least two taxa, so that the packing leaves every character whole (no
// single-taxon state is taken out, none is constant) and the lengths of
// partial trees add up as the joins count them.

enum class Kind { nonadditive, additive, sankoff_random, sankoff_uniform, sankoff_unit_tree, continuous };

struct CharSpec {
  Kind kind;
  int states;
  int weight;
};

struct Matrix {
  std::string commands;  // xread and character settings
  int ntax = 0;
};

std::string state_symbol(int s) { return std::string(1, "0123456789ABCDEFGHIJKLMNOPQRSTUV"[s]); }

Matrix random_matrix(std::mt19937& rng, int ntax, const std::vector<CharSpec>& specs) {
  std::vector<std::string> rows(static_cast<size_t>(ntax)), cont_rows(static_cast<size_t>(ntax));
  std::string settings;
  int discrete = 0, continuous = 0;
  for (const CharSpec& c : specs) (c.kind == Kind::continuous ? continuous : discrete)++;
  int index = 0;
  // Continuous characters first (their block must come first), then the
  // discrete ones.
  for (int pass = 0; pass < 2; ++pass) {
    for (const CharSpec& c : specs) {
      if ((c.kind == Kind::continuous) != (pass == 0)) continue;
      std::vector<int> order(static_cast<size_t>(ntax));
      for (int t = 0; t < ntax; ++t) order[static_cast<size_t>(t)] = t;
      std::shuffle(order.begin(), order.end(), rng);
      if (c.kind == Kind::continuous) {
        for (int i = 0; i < ntax; ++i) {
          const int t = order[static_cast<size_t>(i)];
          std::string cell;
          const int r = static_cast<int>(rng() % 10);
          const int lo = static_cast<int>(rng() % 9000);
          auto value = [](int v) {
            char text[16];
            std::snprintf(text, sizeof text, "%d.%03d", v / 1000, v % 1000);
            return std::string(text);
          };
          if (i >= 2 && r == 0)
            cell = "?";
          else if (r <= 2)
            cell = value(lo) + "-" + value(lo + static_cast<int>(rng() % 900));
          else
            cell = value(lo);
          cont_rows[static_cast<size_t>(t)] += " " + cell;
        }
      } else {
        for (int i = 0; i < ntax; ++i) {
          const int t = order[static_cast<size_t>(i)];
          std::string cell;
          if (i < 2 * c.states) {
            cell = state_symbol(i / 2);
          } else {
            const int r = static_cast<int>(rng() % 10);
            const int a = static_cast<int>(rng() % static_cast<unsigned>(c.states));
            const int b = static_cast<int>(rng() % static_cast<unsigned>(c.states));
            if (r == 0)
              cell = "?";
            else if (r == 1 && a != b)
              cell = "[" + state_symbol(std::min(a, b)) + state_symbol(std::max(a, b)) + "]";
            else
              cell = state_symbol(a);
          }
          rows[static_cast<size_t>(t)] += cell;
        }
      }
      const std::string n = std::to_string(index);
      if (c.weight != 1) settings += "ccode /" + std::to_string(c.weight) + " " + n + ";\n";
      if (c.kind == Kind::additive) settings += "ccode + " + n + ";\n";
      if (c.kind == Kind::sankoff_random || c.kind == Kind::sankoff_uniform || c.kind == Kind::sankoff_unit_tree) {
        settings += "ccode ( " + n + ";\n";
        std::string costs = "costs " + n + " = ";
        if (c.kind == Kind::sankoff_uniform) {
          costs += "?>? 2";
        } else {
          costs += "?>? 9";
          for (int i = 0; i < c.states; ++i)
            for (int j = 0; j < c.states; ++j) {
              if (i == j) continue;
              const int cost = c.kind == Kind::sankoff_unit_tree ? std::abs(i - j) : 1 + static_cast<int>(rng() % 5);
              costs.append(" ").append(state_symbol(i)).append(">").append(state_symbol(j));
              costs.append(" ").append(std::to_string(cost));
            }
        }
        settings += costs + ";\n";
      }
      ++index;
    }
  }
  Matrix m;
  m.ntax = ntax;
  m.commands = "xread " + std::to_string(discrete + continuous) + " " + std::to_string(ntax) + "\n";
  if (continuous) {
    m.commands += "&[cont]\n";
    for (int t = 0; t < ntax; ++t) m.commands += "t" + std::to_string(t) + cont_rows[static_cast<size_t>(t)] + "\n";
    m.commands += "&[num]\n";
  }
  for (int t = 0; t < ntax; ++t) m.commands += "t" + std::to_string(t) + " " + rows[static_cast<size_t>(t)] + "\n";
  m.commands += ";\n" + settings;
  return m;
}

// ---------------------------------------------------------------------------
// Trees. With every taxon active and taxon 0 as the outgroup, the packed
// numbering is the full one, so one vector serves the engine and the
// reference scorer.

int root_node() { return ntax; }
int all_nodes() { return 2 * ntax - 1; }

Tree random_tree(std::mt19937& rng) { return random_binary_tree(rng, ntax, node_slots); }

// Nodes of the tree that hang from the root through present taxa.
std::vector<bool> present_nodes(const Tree& t) {
  std::vector<bool> in(static_cast<size_t>(all_nodes()), false);
  for (int x = 0; x < ntax; ++x) {
    if (t[static_cast<size_t>(x)] == 0) continue;
    for (int n = x; !in[static_cast<size_t>(n)]; n = t[static_cast<size_t>(n)]) {
      in[static_cast<size_t>(n)] = true;
      if (n == root_node()) break;
    }
  }
  return in;
}

bool in_clade(const Tree& t, int node, int top) {
  for (int n = node; n != root_node(); n = t[static_cast<size_t>(n)])
    if (n == top) return true;
  return node == top;
}

int sister_of(const Tree& t, int node) {
  for (int n = 0; n < all_nodes(); ++n)
    if (n != node && n != root_node() && t[static_cast<size_t>(n)] == t[static_cast<size_t>(node)] &&
        (n >= ntax || t[static_cast<size_t>(n)] != 0))
      return n;
  return -1;
}

// The tree without the clade: its taxa absent, its stem gone.
Tree without_clade(const Tree& t, int clade) {
  Tree w = t;
  const int stem = t[static_cast<size_t>(clade)];
  for (int x = 0; x < ntax; ++x)
    if (in_clade(t, x, clade)) w[static_cast<size_t>(x)] = 0;
  w[static_cast<size_t>(sister_of(t, clade))] = t[static_cast<size_t>(stem)];
  return w;
}

// The clade alone, its top replaced by the root.
Tree clade_alone(const Tree& t, int clade) {
  Tree w(t.size(), 0);
  w[static_cast<size_t>(root_node())] = all_nodes();
  for (int n = 0; n < all_nodes(); ++n) {
    if (n == clade || n == root_node() || !in_clade(t, n, clade)) continue;
    w[static_cast<size_t>(n)] = t[static_cast<size_t>(n)] == clade ? root_node() : t[static_cast<size_t>(n)];
  }
  return w;
}

// The clade joined again, with its stem, on the branch above target.
Tree joined_tree(const Tree& t, const Tree& without, int clade, int target) {
  Tree w = without;
  const int stem = t[static_cast<size_t>(clade)];
  for (int n = 0; n < all_nodes(); ++n)
    if (n != root_node() && in_clade(t, n, clade)) w[static_cast<size_t>(n)] = t[static_cast<size_t>(n)];
  w[static_cast<size_t>(stem)] = w[static_cast<size_t>(target)];
  w[static_cast<size_t>(target)] = stem;
  return w;
}

// A partial tree with its internal nodes numbered from the root on, as the
// scorer of given trees reads trees.
Tree compacted(const Tree& w) {
  const std::vector<bool> in = present_nodes(w);
  std::vector<int> number(static_cast<size_t>(all_nodes()), -1);
  int next = root_node();
  number[static_cast<size_t>(root_node())] = next++;
  for (int n = root_node() + 1; n < all_nodes(); ++n)
    if (in[static_cast<size_t>(n)]) number[static_cast<size_t>(n)] = next++;
  Tree c(w.size(), 0);
  for (int n = 0; n < all_nodes(); ++n) {
    if (!in[static_cast<size_t>(n)] || n == root_node()) continue;
    c[static_cast<size_t>(n < ntax ? n : number[static_cast<size_t>(n)])] =
        number[static_cast<size_t>(w[static_cast<size_t>(n)])];
  }
  c[static_cast<size_t>(root_node())] = next;
  return c;
}

int taxa_in(const Tree& w) {
  int n = 0;
  for (int x = 0; x < ntax; ++x) n += w[static_cast<size_t>(x)] != 0;
  return n;
}

// ---------------------------------------------------------------------------
// The engine's side: every join of the sampled clades, with the trees that
// the reference must score.

struct Probe {
  Tree joined;
  double cost = 0.0;        // join_result with the unbounded join
  double joined_fit = 0.0;  // iw_join_fit under implied weighting
  double added_fit = 0.0;   // the fit once iw_add_packed_steps added the join's steps
};

struct CladeProbes {
  Tree without, alone;     // the two parts (compacted); alone empty for a terminal
  double parts_fit = 0.0;  // under implied weighting: the fit of the parts' steps
  std::vector<Probe> probes;
};

struct TreeProbes {
  Tree tree;
  double engine_score = 0.0;
  std::vector<CladeProbes> clades;
};

// The join of clade to the branch above target through the slots; returns
// whether it stayed within the bound.
bool run_join(int clade, int target, double bound) {
  join_bound = bound;
  join_clade_words = node_sets[clade].down;
  join_branch_words = node_sets[target].branch;
  join_fn();
  if (join_within_bound && wide_char_count) wide_join_fn(clade, target, 0);
  return join_within_bound != 0;
}

// The list joins over the targets in a random order (and over pairs of
// them, joined as their union), at bounds below, at and above the cheapest
// join: the first target (pair) within the bound, its cost and words, as
// join_fn (join_union_fn) finds them one join after the other, also when
// the list is started again after a target found.
void expect_list_join_as_in_turn(std::mt19937& rng, int clade, std::vector<int> targets) {
  if (targets.empty()) return;
  std::shuffle(targets.begin(), targets.end(), rng);
  std::vector<int> partners = targets;
  std::shuffle(partners.begin(), partners.end(), rng);
  const int count = static_cast<int>(targets.size());
  const uint32_t* clade_words = node_sets[clade].down;
  auto single = [&](int k, double bound, bool pairs) {
    join_bound = bound;
    const int t = targets[static_cast<size_t>(k)];
    if (pairs) {
      join_union_fn(clade_words, node_sets[t].branch, node_sets[partners[static_cast<size_t>(k)]].branch);
    } else {
      join_clade_words = clade_words;
      join_branch_words = node_sets[t].branch;
      join_fn();
    }
    return join_within_bound != 0;
  };
  for (const bool pairs : {false, true}) {
    std::vector<double> costs;
    for (int k = 0; k < count; ++k) {
      single(k, unbounded_join, pairs);
      costs.push_back(join_result);
    }
    std::sort(costs.begin(), costs.end());
    for (const double bound : {costs[0] - 1.0, costs[0], costs[static_cast<size_t>(count / 2)], unbounded_join}) {
      for (int from = 0; from < count;) {
        int want = -1;
        double want_cost = 0.0;
        for (int k = from; k < count && want < 0; ++k)
          if (single(k, bound, pairs)) {
            want = k - from;
            want_cost = join_result;
          }
        join_bound = bound;
        join_clade_words = clade_words;
        const int got = pairs ? join_union_list_fn(branch_word_table(), targets.data() + from,
                                                   partners.data() + from, count - from)
                              : join_list_fn(branch_word_table(), targets.data() + from, count - from);
        ASSERT_EQ(got, want) << "clade " << clade << " bound " << bound << " from " << from << (pairs ? " pairs" : "");
        EXPECT_EQ(join_within_bound, want >= 0 ? 1 : 0);
        if (want < 0) break;
        EXPECT_EQ(join_result, want_cost);
        if (!pairs) {
          EXPECT_EQ(join_branch_words, node_sets[targets[static_cast<size_t>(from + want)]].branch);
        }
        from += want + 1;
      }
    }
  }
  // A screen of the list (unit weights) gives the places the list joins
  // give, while the bound falls to each cost found and once rises again
  // (where it finds the list's joins anew).
  if (!joins_within_fn) return;
  std::vector<double> costs;
  for (int k = 0; k < count; ++k) {
    single(k, unbounded_join, false);
    costs.push_back(join_result);
  }
  const double highest = *std::max_element(costs.begin(), costs.end());
  for (const double start : {highest, highest / 2, 0.0}) {
    JoinScreen screen;
    double bound = start;
    bool risen = false;
    for (int from = 0; from < count;) {
      int want = -1;
      double want_cost = 0.0;
      for (int k = from; k < count && want < 0; ++k)
        if (single(k, bound, false)) {
          want = k;
          want_cost = join_result;
        }
      join_bound = bound;
      join_clade_words = clade_words;
      const int got = screen.next_within(branch_word_table(), targets.data(), from, count);
      ASSERT_EQ(got, want) << "clade " << clade << " bound " << bound << " from " << from << " screened";
      if (want < 0) break;
      EXPECT_EQ(join_result, want_cost);
      bound = risen ? want_cost : want_cost + 1;
      risen = true;
      from = want + 1;
    }
  }
}

// Current steps of every slot and continuous record.
std::vector<int> current_steps() {
  std::vector<int> v;
  for (int s = 0; s < packed_slot_count; ++s) v.push_back(packed_char_records[s].current_steps);
  for (int i = 0; i < cont_informative_count; ++i) v.push_back(cont_records[i].current_steps);
  return v;
}
void set_current_steps(const std::vector<int>& v) {
  for (int s = 0; s < packed_slot_count; ++s) packed_char_records[s].current_steps = v[static_cast<size_t>(s)];
  for (int i = 0; i < cont_informative_count; ++i)
    cont_records[i].current_steps = v[static_cast<size_t>(packed_slot_count + i)];
  refresh_set_homoplasy();
}
// What a tree without steps leaves in the counters.
std::vector<int> base_steps() {
  std::vector<int> v;
  for (int s = 0; s < packed_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    v.push_back((s < discrete_slot_count ? fit_table_offset : 0) + r.internal_steps - r.min_steps);
  }
  for (int i = 0; i < cont_informative_count; ++i)
    v.push_back(cont_records[i].internal_steps - cont_records[i].min_steps);
  return v;
}

// Set for data that only trees rooted on the outgroup can be scored with:
// the branch of taxon 0 is then no target (the searches join there only
// when taxon 0 is alone).
bool rooted_targets_only = false;

// Runs the engine over `trees` random trees and up to `clades_per_tree`
// clades of each (all when 0); checks the bound rules on the way.
std::vector<TreeProbes> engine_probes(std::mt19937& rng, int trees, int clades_per_tree) {
  std::vector<TreeProbes> all;
  outgroup = 0;
  ensure_packed_data();
  EXPECT_EQ(packed_ntax, ntax);
  for (int n = 0; n < packed_nodes; ++n)
    if (packed_to_full[n] != n) {
      ADD_FAILURE() << "packed numbering differs from the full one at " << n;
      return all;
    }
  const bool implied = kimp_on != 0;
  const bool fractional = cont_informative_count != 0;
  for (int k = 0; k < trees; ++k) {
    TreeProbes tp;
    tp.tree = random_tree(rng);
    Tree scratch = tp.tree;
    // The score alone (in scratch rows where the data allow) first, so that
    // the joins below read the sets score_tree makes.
    const double alone = score_tree_alone(scratch.data());
    tp.engine_score = score_tree(scratch.data(), 0);
    EXPECT_EQ(alone, tp.engine_score) << "the score alone of a random tree";
    std::vector<int> candidates;
    for (int c = 1; c < all_nodes(); ++c)
      if (c != root_node() && tp.tree[static_cast<size_t>(tp.tree[static_cast<size_t>(c)])] != all_nodes() &&
          tp.tree[static_cast<size_t>(c)] != root_node())
        candidates.push_back(c);
    std::shuffle(candidates.begin(), candidates.end(), rng);
    if (clades_per_tree && static_cast<int>(candidates.size()) > clades_per_tree)
      candidates.resize(static_cast<size_t>(clades_per_tree));
    for (int clade : candidates) {
      CladeProbes cp;
      const Tree without = without_clade(tp.tree, clade);
      const Tree alone = clade_alone(tp.tree, clade);
      cp.without = compacted(without);
      if (clade >= ntax) cp.alone = compacted(alone);
      std::vector<int> state;
      if (implied) {
        // The steps of the two parts, each scored on its own.
        Tree w = without;
        score_tree(w.data(), 0);
        state = current_steps();
        if (clade >= ntax) {
          Tree a = alone;
          score_tree(a.data(), 0);
          const std::vector<int> part = current_steps(), base = base_steps();
          for (size_t i = 0; i < state.size(); ++i) state[i] += part[i] - base[i];
        }
      }
      // The whole tree with its sets, then the clade clipped and the sets
      // of the rest repaired.
      Tree work = tp.tree;
      score_tree(work.data(), 3);
      const int sister = sister_of(tp.tree, clade);
      clip_subtree(clade);
      update_path_sets(sister, 0);
      if (implied) {
        set_current_steps(state);
        cp.parts_fit = sum_implied_fits();
      }
      const std::vector<bool> rest = present_nodes(without);
      std::vector<int> targets;
      for (int target = 0; target < all_nodes(); ++target) {
        if (!rest[static_cast<size_t>(target)] || target == root_node()) continue;
        if (rooted_targets_only && target == 0) continue;
        targets.push_back(target);
        Probe p;
        p.joined = joined_tree(tp.tree, without, clade, target);
        EXPECT_TRUE(run_join(clade, target, unbounded_join)) << "clade " << clade << " target " << target;
        p.cost = join_result;
        if (implied) {
          p.joined_fit = xkimp_on ? extended_join_fit(clade, target) : iw_join_fit(clade, target);
          iw_add_packed_steps(clade, target);
          p.added_fit = sum_implied_fits();
          set_current_steps(state);
        }
        // The bound rules at the cost.
        const double sentinel = -12345.0;
        if (!implied) {
          const double slack = fractional ? 0.999 : 0.0;
          EXPECT_TRUE(run_join(clade, target, p.cost + slack));
          EXPECT_NEAR(join_result, p.cost, 1e-9);
          if (p.cost >= 1) {
            join_result = sentinel;
            join_bound = p.cost - 1 + slack;
            join_clade_words = node_sets[clade].down;
            join_branch_words = node_sets[target].branch;
            join_fn();
            if (!join_within_bound) {
              EXPECT_EQ(join_result, sentinel);
            } else if (wide_char_count) {
              const double packed = join_result;
              wide_join_fn(clade, target, 0);
              EXPECT_EQ(join_within_bound, 0) << "clade " << clade << " target " << target;
              EXPECT_EQ(join_result, packed);
            } else {
              ADD_FAILURE() << "a bound one below the cost " << p.cost << " let the join through";
            }
          }
        } else {
          EXPECT_TRUE(run_join(clade, target, p.cost + 1e-9));
          if (p.cost > 1e-6) {
            EXPECT_FALSE(run_join(clade, target, p.cost - 1e-9));
          }
        }
        cp.probes.push_back(std::move(p));
      }
      expect_list_join_as_in_turn(rng, clade, targets);
      tp.clades.push_back(std::move(cp));
    }
    all.push_back(std::move(tp));
  }
  return all;
}

double reference(const Tree& t) { return score_tree_by_chars(t.data()); }

// The reference side. Integer modes: cost = L(joined) - L(without) -
// L(clade) when `parts` (clean matrices), and in any case the differences
// between branches equal those between joined trees. Implied weighting:
// the fit of the joined tree less the fit of the parts' steps.
void check_against_reference(const std::vector<TreeProbes>& all, bool parts) {
  prepare_optimization();
  const bool implied = kimp_on != 0;
  const double tolerance = 1e-6;
  for (const TreeProbes& tp : all) {
    EXPECT_NEAR(tp.engine_score, reference(tp.tree), tolerance) << "full score of a random tree";
    for (const CladeProbes& cp : tp.clades) {
      double split = 0.0;
      if (!implied && parts) {
        split = reference(cp.without);
        if (!cp.alone.empty() && taxa_in(cp.alone) > 1) split += reference(cp.alone);
      }
      const Probe& first = cp.probes.front();
      const double first_length = reference(first.joined);
      int failures = 0;
      for (const Probe& p : cp.probes) {
        const double length = reference(p.joined);
        if (implied) {
          EXPECT_NEAR(p.cost, length - cp.parts_fit, tolerance) << ++failures;
          EXPECT_NEAR(p.joined_fit, length, tolerance);
          EXPECT_NEAR(p.added_fit, length, tolerance);
        } else {
          if (parts) {
            EXPECT_NEAR(p.cost, length - split, tolerance) << ++failures;
          }
          EXPECT_NEAR(p.cost - first.cost, length - first_length, tolerance) << ++failures;
        }
        if (failures > 5) return;
      }
    }
  }
}

struct Settings {
  std::string before;  // commands before the matrix (implied weighting)
  std::string after;   // commands after it
};

void run_random_case(uint32_t seed, int ntax, const std::vector<CharSpec>& specs, const Settings& s, int trees) {
  std::mt19937 rng(seed);
  sankoff_allowed = 1;
  const Matrix m = random_matrix(rng, ntax, specs);
  run_without_echo(s.before + m.commands + s.after);
  ASSERT_EQ(ntax, m.ntax) << "the matrix was not read";
  const auto probes = engine_probes(rng, trees, 0);
  check_against_reference(probes, true);
}

std::vector<CharSpec> specs_of(std::mt19937& rng, int count, std::vector<Kind> kinds, int max_states, int max_weight) {
  std::vector<CharSpec> v;
  for (int i = 0; i < count; ++i) {
    const Kind k = kinds[rng() % kinds.size()];
    int states = 2 + static_cast<int>(rng() % static_cast<unsigned>(max_states - 1));
    if (k == Kind::sankoff_uniform || k == Kind::sankoff_random) states = std::max(states, 3);
    v.push_back({k, states, 1 + static_cast<int>(rng() % static_cast<unsigned>(max_weight))});
  }
  return v;
}

class EngineProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    run_without_echo("kimp-; nstates 16;");
  }
  void TearDown() override {
    run_without_echo("kimp-; nstates 16;");
    sankoff_allowed = 1;
  }
};

// ---------------------------------------------------------------------------

TEST_F(EngineProperties, UnitWeightsAllWidthsWithMissingAndPolymorphicCells) {
  std::mt19937 rng(11);
  // 2 to 10 states: 2-, 4-, 8-bit and 32-bit fields.
  run_random_case(1, 20, specs_of(rng, 40, {Kind::nonadditive}, 10, 1), {}, 2);
  EXPECT_EQ(unit_weights, 1);
}

TEST_F(EngineProperties, AdditiveCharactersPackAsBinaryFields) {
  std::mt19937 rng(12);
  run_random_case(2, 16, specs_of(rng, 25, {Kind::additive, Kind::nonadditive}, 6, 1), {}, 2);
}

TEST_F(EngineProperties, WordWeightsAndFieldWeights) {
  std::mt19937 rng(13);
  // Two weights over many characters group into words of one weight.
  run_random_case(3, 18, specs_of(rng, 60, {Kind::nonadditive, Kind::additive}, 8, 2), {}, 2);
  EXPECT_EQ(unit_weights, 0);
  EXPECT_EQ(field_weights, 0);
  EXPECT_EQ(join_fn, ww_join_cost);
  // Many weights take weights field by field.
  run_random_case(4, 18, specs_of(rng, 30, {Kind::nonadditive}, 8, 9), {}, 2);
  EXPECT_EQ(field_weights, 1);
  // One weight other than 1 for all.
  run_random_case(5, 14, specs_of(rng, 20, {Kind::nonadditive}, 5, 1), {"", "ccode /3 .;\n"}, 2);
  EXPECT_EQ(unit_weights, 0);
  EXPECT_EQ(field_weights, 1);
  EXPECT_EQ(join_fn, fw_join_cost);
}

TEST_F(EngineProperties, SankoffCharactersOfEveryPacking) {
  std::mt19937 rng(14);
  // Random asymmetric costs (kind 6), uniform costs (nonadditive with the
  // weight multiplied), unit steps along a line (binary fields), with
  // ordinary characters beside them.
  run_random_case(
      6, 14,
      specs_of(rng, 20, {Kind::sankoff_random, Kind::sankoff_uniform, Kind::sankoff_unit_tree, Kind::nonadditive}, 5,
               3),
      {}, 2);
  EXPECT_NE(sankoff_char_count, 0);
}

TEST_F(EngineProperties, ContinuousCharacters) {
  std::mt19937 rng(15);
  run_random_case(7, 14, specs_of(rng, 16, {Kind::continuous, Kind::nonadditive, Kind::sankoff_random}, 4, 2),
                  {"nstates 32; ", ""}, 2);
  EXPECT_NE(cont_informative_count, 0);
}

TEST_F(EngineProperties, ImpliedWeighting) {
  std::mt19937 rng(16);
  run_random_case(
      8, 16,
      specs_of(rng, 30,
               {Kind::nonadditive, Kind::additive, Kind::sankoff_random, Kind::sankoff_unit_tree, Kind::continuous}, 10,
               3),
      {"kimp=; nstates 32; ", "kimp :2.5;\n"}, 2);
  EXPECT_EQ(kimp_on, 1);
  EXPECT_EQ(kval, 2.5);
}

TEST_F(EngineProperties, ImpliedWeightingWithAUserFunction) {
  std::mt19937 rng(17);
  run_random_case(9, 16, specs_of(rng, 25, {Kind::nonadditive, Kind::additive}, 6, 2),
                  {"kimp=; ", "kimp [ 1 0.8 0.6 0.5 0.4 0.3;\n"}, 2);
  EXPECT_EQ(user_wt_function, 1);
}

// Extended implied weighting: characters of constant weight and weighting
// sets whose members share one fit, with concavities of their own or a
// user function; the joins price the sets' change from their summed steps.
TEST_F(EngineProperties, ExtendedImpliedWeighting) {
  std::mt19937 rng(18);
  const auto kinds = {Kind::nonadditive, Kind::additive, Kind::sankoff_random, Kind::continuous};
  run_random_case(10, 16, specs_of(rng, 30, kinds, 10, 3),
                  {"kimp=; nstates 32; ", "xkimp=; xkimp ] = 4; xkimp / 2 1 6 11 17;\n"}, 2);
  EXPECT_EQ(join_fn, extended_join_cost);
  EXPECT_GT(active_set_count, 1);
  SCOPED_TRACE("second");
  run_random_case(11, 14, specs_of(rng, 24, kinds, 8, 2),
                  {"kimp=; nstates 32; ", "xkimp (* 0.5; xkimp [ 0.6; xkimp [ 7.12;\n"}, 2);
  SCOPED_TRACE("third");
  run_random_case(12, 14, specs_of(rng, 24, {Kind::nonadditive, Kind::additive}, 6, 2),
                  {"kimp=; ", "kimp [ 1 0.8 0.6 0.5 0.4 0.3; xkimp=; xkimp [ 0.5; xkimp / 1 9 10;\n"}, 2);
}

// The shipped matrices: single-taxon states and constant characters make
// the parts' lengths differ from what the join sees, so the check is on the
// differences between branches, and under implied weighting on the fit.
void run_data_case(const char* file, const std::string& after, int trees, int clades) {
  std::string text = read_data_file(file);
  ASSERT_FALSE(text.empty()) << file;
  run_without_echo(text + after);
  ASSERT_GT(ntax, 3) << file;
  std::mt19937 rng(21);
  const auto probes = engine_probes(rng, trees, clades);
  check_against_reference(probes, false);
}

TEST_F(EngineProperties, TheScoreAloneOfABrokenTreeEnds) {
  run_data_case("woodmouse.qor", "", 1, 1);
  ensure_packed_data();
  std::mt19937 rng(5);
  const int root = packed_ntax;
  Tree t = random_tree(rng);
  const double whole = score_tree_alone(t.data());
  // An inner node hung from itself, and a terminal hung from no node: the
  // scores are short, and the next whole tree scores as before.
  Tree cycle = t;
  const int inner = root + 1;
  cycle[static_cast<size_t>(inner)] = inner;
  Tree outside = t;
  outside[3] = packed_nodes + 7;
  for (Tree* broken : {&cycle, &outside}) {
    const double s = score_tree_alone(broken->data());
    EXPECT_TRUE(std::isfinite(s));
    EXPECT_LE(s, whole);
  }
  EXPECT_EQ(score_tree_alone(t.data()), whole);
}

TEST_F(EngineProperties, ShippedMatrices) {
  run_data_case("woodmouse.qor", "", 2, 8);
  run_data_case("vinther2008.qor", "", 2, 8);
  run_data_case("zanol2014.qor", "", 1, 5);
  run_data_case("laurasiatherian.qor", "", 1, 3);
  // Word weights on a DNA matrix.
  run_data_case("woodmouse.qor", "ccode /2 0 . 300;\n", 1, 6);
}

TEST_F(EngineProperties, ShippedMatricesUnderImpliedWeighting) {
  run_without_echo("kimp=;");
  run_data_case("vinther2008.qor", "", 2, 6);
  run_data_case("zanol2014.qor", "", 1, 4);
  // Every weight is 1, and still the implied-weighting routines price the
  // joins.
  EXPECT_EQ(unit_weights, 0);
  EXPECT_EQ(join_fn, iw_join_cost);
  EXPECT_EQ(wide_join_fn, iw_wide_join_cost);
  run_data_case("zanol2014.qor", "xkimp=; xkimp ]; xkimp [ 10.30 / 12:3;", 1, 4);
  EXPECT_EQ(wide_join_fn, extended_wide_join_cost);
}

// ---------------------------------------------------------------------------
// Complexes of linked characters (matrices of complex_matrices.h): each
// complex is priced by the engine as one character of combinations.

class ComplexEngineProperties : public EngineProperties {
 protected:
  void TearDown() override {
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    discard_data();
    // Links are fixed while data are loaded: the next data set starts
    // without them.
    max_links = 0;
    compact_recoding = 1;
    EngineProperties::TearDown();
  }
};

void run_complex_case(uint32_t seed, int ntax, const std::vector<ComplexSpec>& complexes, int plain,
                      bool rooted_outgroup, const std::string& before, int trees, const std::string& after = "") {
  std::mt19937 rng(seed);
  discard_data();
  max_links = 0;
  run_without_echo(before + complex_matrix(rng, ntax, complexes, plain, rooted_outgroup) + after);
  ASSERT_EQ(ntax, ::ntax) << "the matrix was not read";
  rooted_targets_only = true;
  const auto probes = engine_probes(rng, trees, 0);
  rooted_targets_only = false;
  ASSERT_GT(sankoff_char_count, 0) << "no complex was packed";
  // Complexes with inapplicable members have asymmetric costs, so the
  // scorer of given trees cannot score a clade apart from the outgroup:
  // the joins are checked against the differences between joined trees
  // (and, under implied weighting, against the fit of the engine's parts).
  check_against_reference(probes, false);
}

TEST_F(ComplexEngineProperties, JoinCostsEqualScoreDifferencesUnderEqualWeights) {
  run_complex_case(31, 14, {{2, 2, false, 1}, {3, 1, true, 1}, {2, 1, false, 1}}, 3, false, "", 2);
  EXPECT_EQ(ncomplexes, 3);
  EXPECT_EQ(asymmetric_sankoff, 1);
}

TEST_F(ComplexEngineProperties, RootBoundToTheOutgroupAndMemberWeights) {
  run_complex_case(32, 13, {{2, 2, true, 2}, {2, 1, false, 3}, {3, 2, false, 1}}, 2, true, "", 2);
  ASSERT_EQ(ncomplexes, 3);
  EXPECT_TRUE(complexes[0].asymmetric & 2) << "the outgroup does not bind the root";
  EXPECT_GT(complexes[0].outgroup_steps, 0);
}

// More combinations than the 32 states of the engine's sets (without the
// compact recoding, which keeps only the combinations the taxa need).
TEST_F(ComplexEngineProperties, ComplexesOfManyCombinations) {
  compact_recoding = 0;
  run_complex_case(37, 12, {{2, 4, false, 1}, {3, 4, false, 1}}, 2, true, "", 1);
  ASSERT_EQ(ncomplexes, 2);
  EXPECT_GT(complexes[1].ncombinations, 32);
  SCOPED_TRACE("implied weighting");
  run_complex_case(38, 12, {{2, 4, false, 1}, {2, 1, false, 2}}, 2, false, "kimp=; ", 1);
  EXPECT_GT(complexes[0].ncombinations, 32);
}

TEST_F(ComplexEngineProperties, JoinFitsUnderImpliedWeighting) {
  run_complex_case(33, 14, {{2, 2, false, 1}, {3, 1, true, 2}, {2, 2, false, 1}}, 3, false, "kimp=; ", 2);
  EXPECT_EQ(kimp_on, 1);
}

TEST_F(ComplexEngineProperties, JoinFitsUnderExtendedImpliedWeighting) {
  run_complex_case(34, 14, {{2, 2, false, 1}, {3, 1, true, 2}, {2, 2, false, 1}}, 3, false, "kimp=; ", 2,
                   "xkimp=;\n");
  EXPECT_EQ(join_fn, extended_join_cost);
}

// Complexes of constant weight or in weighting sets are refused by the
// search packing, and the data stay loaded.
TEST_F(ComplexEngineProperties, ConstantWeightsAndWeightingSetsOfComplexesAreRefused) {
  for (const char* weighting : {"xkimp=; xkimp / 2 0 1 2;\n", "xkimp=; xkimp [ 0 1 2 3 4 5 6;\n"}) {
    SCOPED_TRACE(weighting);
    std::mt19937 rng(35);
    discard_data();
    max_links = 0;
    std::string text = "kimp=; ";
    text.append(complex_matrix(rng, 10, {{2, 2, false, 1}, {2, 1, false, 1}}, 2, false)).append(weighting);
    run_without_echo(text);
    ASSERT_EQ(::ntax, 10);
    const std::string out = run_without_echo("mult;");
    EXPECT_NE(out.find("Sorry, tree searches cannot weigh complex 0"), std::string::npos) << out;
    EXPECT_EQ(::ntax, 10);
    EXPECT_EQ(search_lock, 0);
    ram_unlock_if_held(&opt_lock);
  }
}

}  // namespace
