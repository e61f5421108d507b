// Simulated data for the benchmarks: characters evolved on a random tree
// (2% missing cells), as the command text that reads them.
#pragma once
#include <random>
#include <string>
#include <vector>

namespace bench_data {

inline std::vector<int> random_tree(std::mt19937& rng, int n) {
  std::vector<int> tree(static_cast<size_t>(2 * n), 0);
  tree[0] = n;
  tree[1] = n;
  tree[static_cast<size_t>(n)] = -1;
  std::vector<int> branches = {0, 1};
  int next = n + 1;
  for (int t = 2; t < n; ++t) {
    const int b = branches[rng() % branches.size()];
    const int node = next++;
    tree[static_cast<size_t>(node)] = tree[static_cast<size_t>(b)];
    tree[static_cast<size_t>(b)] = node;
    tree[static_cast<size_t>(t)] = node;
    branches.push_back(node);
    branches.push_back(t);
  }
  return tree;
}

// The nodes of a tree of n terminals, root first, every node before its
// children (the order in which states evolve down the tree).
inline std::vector<int> root_first_order(const std::vector<int>& tree, int n) {
  const int nodes = 2 * n - 1;
  std::vector<std::vector<int>> kids(static_cast<size_t>(nodes));
  for (int v = 0; v < nodes; ++v)
    if (v != n) kids[static_cast<size_t>(tree[static_cast<size_t>(v)])].push_back(v);
  std::vector<int> order = {n};
  for (size_t i = 0; i < order.size(); ++i)
    for (int k : kids[static_cast<size_t>(order[i])]) order.push_back(k);
  return order;
}

// A matrix evolved on a random tree: character c has states_of(c) states
// and changes along a branch with a probability drawn from
// [rate_low, rate_low + rate_span); 2 % of the cells are missing.
template <class StatesOf>
std::string simulated_matrix_of(int n, int characters, unsigned seed, StatesOf states_of, double rate_low,
                                double rate_span) {
  std::mt19937 rng(seed);
  const std::vector<int> tree = random_tree(rng, n);
  const int nodes = 2 * n - 1;
  const std::vector<int> order = root_first_order(tree, n);
  std::vector<std::string> rows(static_cast<size_t>(n));
  std::vector<int> state(static_cast<size_t>(nodes));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int c = 0; c < characters; ++c) {
    const int states = states_of(c);
    const double rate = rate_low + rate_span * unit(rng);
    for (int v : order) {
      if (v == n) {
        state[static_cast<size_t>(v)] = static_cast<int>(rng() % static_cast<unsigned>(states));
        continue;
      }
      int s = state[static_cast<size_t>(tree[static_cast<size_t>(v)])];
      if (unit(rng) < rate) s = (s + 1 + static_cast<int>(rng() % static_cast<unsigned>(states - 1))) % states;
      state[static_cast<size_t>(v)] = s;
    }
    for (int t = 0; t < n; ++t) rows[static_cast<size_t>(t)] += unit(rng) < 0.02 ? '?' : "0123456789ABCDEFGHIJKLMNOPQRSTUV"[state[static_cast<size_t>(t)]];
  }
  std::string text = "mxram 1500;\nxread " + std::to_string(characters) + " " + std::to_string(n) + "\n";
  for (int t = 0; t < n; ++t) text.append("t").append(std::to_string(t)).append(" ").append(rows[static_cast<size_t>(t)]).append("\n");
  return text + ";\nreport-;\n";
}

// Mostly four-state characters (a fifth binary), slowly changing.
inline std::string simulated_matrix(int n, int characters, unsigned seed) {
  return simulated_matrix_of(
      n, characters, seed, [](int c) { return c % 10 < 2 ? 2 : 4; }, 0.01, 0.08);
}

// Complexes of 3 characters evolved on a random tree of n taxa: a binary
// primary whose state 0 makes its two dependents (of 3 states)
// inapplicable. The matrix and, separately, the rules of the complexes.
struct ComplexData {
  std::string matrix;
  std::string rules;
};

inline ComplexData simulated_complexes(int n, int complex_count, int mxram, unsigned seed) {
  std::mt19937 rng(seed);
  const std::vector<int> tree = random_tree(rng, n);
  const int nodes = 2 * n - 1;
  const std::vector<int> order = root_first_order(tree, n);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::string> rows(static_cast<size_t>(n));
  std::vector<int> primary(static_cast<size_t>(nodes)), dependent(static_cast<size_t>(nodes));
  ComplexData d;
  for (int k = 0; k < complex_count; ++k) {
    const double rate = 0.02 + 0.06 * unit(rng);
    for (int v : order) {
      int p = v == n ? 1 : primary[static_cast<size_t>(tree[static_cast<size_t>(v)])];
      if (v != n && unit(rng) < rate) p = 1 - p;
      primary[static_cast<size_t>(v)] = p;
    }
    for (int t = 0; t < n; ++t) rows[static_cast<size_t>(t)] += static_cast<char>('0' + primary[static_cast<size_t>(t)]);
    for (int m = 0; m < 2; ++m) {
      for (int v : order) {
        int s = v == n ? 0 : dependent[static_cast<size_t>(tree[static_cast<size_t>(v)])];
        if (v != n && unit(rng) < rate) s = (s + 1 + static_cast<int>(rng() % 2)) % 3;
        dependent[static_cast<size_t>(v)] = s;
      }
      for (int t = 0; t < n; ++t) {
        char cell = static_cast<char>('0' + dependent[static_cast<size_t>(t)]);
        if (primary[static_cast<size_t>(t)] == 0) cell = '-';
        else if (unit(rng) < 0.02) cell = '?';
        rows[static_cast<size_t>(t)] += cell;
      }
      d.rules += "xlinks " + std::to_string(3 * k) + ":0 < " + std::to_string(3 * k + 1 + m) + " - > ;\n";
    }
  }
  d.matrix = "mxram " + std::to_string(mxram) + ";\nxread " + std::to_string(3 * complex_count) + " " + std::to_string(n) + "\n";
  for (int t = 0; t < n; ++t)
    d.matrix.append("t").append(std::to_string(t)).append(" ").append(rows[static_cast<size_t>(t)]).append("\n");
  d.matrix += ";\nreport-;\n";
  return d;
}

}  // namespace bench_data
