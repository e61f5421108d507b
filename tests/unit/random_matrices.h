// Random matrices for the tests of the engine on data read through the
// commands (nonadditive, additive, Sankoff of three kinds, continuous
// characters; polymorphic and missing cells), random trees in the full
// numbering when every taxon is active, and TBR moves written on a parent
// vector.
#pragma once
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "random_trees.h"
#include "data/dataset.h"
#include "engine/child_arrays.h"

namespace random_matrices {

using Tree = std::vector<int>;

// ---------------------------------------------------------------------------
// Random matrices with polymorphic and missing cells.

enum class Kind { nonadditive, additive, sankoff_symmetric, sankoff_nonmetric, sankoff_asymmetric, continuous };

struct CharSpec {
  Kind kind;
  int states;
  int weight;
};

inline std::string symbol(int s) { return std::string(1, "0123456789ABCDEFGHIJKLMNOPQRSTUV"[s]); }

inline std::string random_matrix(std::mt19937& rng, int ntaxa, const std::vector<CharSpec>& specs) {
  std::vector<std::string> rows(static_cast<size_t>(ntaxa)), cont_rows(static_cast<size_t>(ntaxa));
  std::string settings;
  int discrete = 0, continuous = 0;
  for (const CharSpec& c : specs) (c.kind == Kind::continuous ? continuous : discrete)++;
  int index = 0;
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int pass = 0; pass < 2; ++pass) {
    for (const CharSpec& c : specs) {
      if ((c.kind == Kind::continuous) != (pass == 0)) continue;
      for (int t = 0; t < ntaxa; ++t) {
        std::string cell;
        const int r = pick(10);
        if (c.kind == Kind::continuous) {
          auto value = [](int v) {
            char text[16];
            std::snprintf(text, sizeof text, "%d.%03d", v / 1000, v % 1000);
            return std::string(text);
          };
          const int lo = pick(9000);
          cell = r == 0 ? "?" : r <= 2 ? value(lo) + "-" + value(lo + pick(900)) : value(lo);
          cont_rows[static_cast<size_t>(t)] += " " + cell;
          continue;
        }
        const int a = pick(c.states), b = pick(c.states), d = pick(c.states);
        if (r == 0) {
          cell = "?";
        } else if (r <= 2 && a != b) {
          // Two or three states.
          std::vector<int> set = {a, b};
          if (r == 2 && d != a && d != b) set.push_back(d);
          std::sort(set.begin(), set.end());
          cell = "[";
          for (int x : set) cell += symbol(x);
          cell += "]";
        } else {
          cell = symbol(a);
        }
        rows[static_cast<size_t>(t)] += cell;
      }
      const std::string n = std::to_string(index);
      if (c.weight != 1) settings += "ccode /" + std::to_string(c.weight) + " " + n + ";\n";
      if (c.kind == Kind::additive) settings += "ccode + " + n + ";\n";
      if (c.kind == Kind::sankoff_symmetric || c.kind == Kind::sankoff_nonmetric ||
          c.kind == Kind::sankoff_asymmetric) {
        settings += "ccode ( " + n + ";\n";
        std::string costs = "costs " + n + " = ?>? 9";
        std::vector<int> m(static_cast<size_t>(c.states * c.states), 0);
        for (int i = 0; i < c.states; ++i)
          for (int j = i + 1; j < c.states; ++j) {
            int cost = 1 + pick(4);
            // Non-metric: some detours through a third state are cheaper
            // than the direct change.
            if (c.kind == Kind::sankoff_nonmetric) cost = (i + j) % 3 == 0 ? 9 : 1 + pick(2);
            m[static_cast<size_t>(i * c.states + j)] = cost;
            m[static_cast<size_t>(j * c.states + i)] =
                c.kind == Kind::sankoff_asymmetric ? 1 + pick(5) : cost;
          }
        for (int i = 0; i < c.states; ++i)
          for (int j = 0; j < c.states; ++j)
            if (i != j)
              costs += " " + symbol(i) + ">" + symbol(j) + " " + std::to_string(m[static_cast<size_t>(i * c.states + j)]);
        settings += costs + ";\n";
      }
      ++index;
    }
  }
  std::string text = "xread " + std::to_string(discrete + continuous) + " " + std::to_string(ntaxa) + "\n";
  if (continuous) {
    text += "&[cont]\n";
    for (int t = 0; t < ntaxa; ++t) text += "t" + std::to_string(t) + cont_rows[static_cast<size_t>(t)] + "\n";
    text += "&[num]\n";
  }
  for (int t = 0; t < ntaxa; ++t) text += "t" + std::to_string(t) + " " + rows[static_cast<size_t>(t)] + "\n";
  return text + ";\n" + settings;
}

inline std::vector<CharSpec> specs_of(std::mt19937& rng, int count, const std::vector<Kind>& kinds, int max_states,
                               int max_weight) {
  std::vector<CharSpec> v;
  for (int i = 0; i < count; ++i) {
    const Kind k = kinds[rng() % kinds.size()];
    int states = 2 + static_cast<int>(rng() % static_cast<unsigned>(max_states - 1));
    if (k == Kind::sankoff_symmetric || k == Kind::sankoff_nonmetric || k == Kind::sankoff_asymmetric)
      states = std::max(states, 3);
    v.push_back({k, states, 1 + static_cast<int>(rng() % static_cast<unsigned>(max_weight))});
  }
  return v;
}

// ---------------------------------------------------------------------------
// Trees. Every taxon active and taxon 0 the outgroup: the packed numbering
// is the full one, so one vector serves the engine and the reference.

inline int root_node() { return packed_ntax; }
inline int all_nodes() { return packed_nodes; }

inline Tree random_tree(std::mt19937& rng) { return random_binary_tree(rng, packed_ntax, node_slots); }

inline bool in_clade(const Tree& t, int node, int top) {
  for (int n = node, steps = 0; n != root_node() && steps <= all_nodes(); n = t[static_cast<size_t>(n)], ++steps)
    if (n == top) return true;
  return false;
}

inline int sister_in(const Tree& t, int node) {
  for (int n = 0; n < all_nodes(); ++n)
    if (n != node && n != root_node() && t[static_cast<size_t>(n)] == t[static_cast<size_t>(node)]) return n;
  return -1;
}

// The TBR move written on the parent vector: the clade of v off, its stem
// on the branch above r, the clade rooted on the branch above q.
inline Tree moved_tree(const Tree& t, int v, int q, int r) {
  Tree w = t;
  const int stem = w[static_cast<size_t>(v)];
  w[static_cast<size_t>(sister_in(t, v))] = w[static_cast<size_t>(stem)];
  w[static_cast<size_t>(stem)] = w[static_cast<size_t>(r)];
  w[static_cast<size_t>(r)] = stem;
  if (q == v || w[static_cast<size_t>(q)] == v) return w;
  std::vector<int> path;  // q up to the child of v
  for (int x = q; x != v; x = w[static_cast<size_t>(x)]) path.push_back(x);
  const int pk = path.back();
  int other = -1;
  for (int x = 0; x < all_nodes(); ++x)
    if (x != pk && x != root_node() && w[static_cast<size_t>(x)] == v) other = x;
  w[static_cast<size_t>(path[0])] = v;
  w[static_cast<size_t>(path[1])] = v;
  for (size_t i = 1; i + 1 < path.size(); ++i) w[static_cast<size_t>(path[i + 1])] = path[i];
  w[static_cast<size_t>(other)] = pk;
  return w;
}

}  // namespace random_matrices
