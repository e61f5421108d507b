// Random matrices of complexes of linked characters for the tests of
// searches with complexes. Every complex has a primary character whose
// state 0 makes its dependents inapplicable, and some have a dependent of a
// dependent; plain characters stand beside them. The outgroup (taxon 0)
// shows every primary applicable unless `rooted_outgroup`, where it makes
// the dependents of the first complex inapplicable (the root is then bound
// to the outgroup's combinations). The text reads the matrix with links on
// and declares the rules.
#pragma once
#include <algorithm>
#include <random>
#include <string>
#include <vector>

struct ComplexSpec {
  int primary_states;
  int dependents;    // direct dependents of the primary
  bool nested;       // one more character depending on the first dependent
  int weight;
};

inline std::string complex_state_symbol(int s) { return std::string(1, "0123456789"[s]); }

inline std::string complex_matrix(std::mt19937& rng, int ntax, const std::vector<ComplexSpec>& complexes, int plain,
                           bool rooted_outgroup) {
  std::vector<std::string> rows(static_cast<size_t>(ntax));
  std::string rules, settings;
  int index = 0;
  auto random_state = [&](int states) { return static_cast<int>(rng() % static_cast<unsigned>(states)); };
  for (size_t k = 0; k < complexes.size(); ++k) {
    const ComplexSpec& c = complexes[k];
    const int primary = index++;
    std::vector<int> dependents;
    for (int d = 0; d < c.dependents; ++d) dependents.push_back(index++);
    const int nested = c.nested ? index++ : -1;
    for (int i = primary; i < index; ++i)
      if (c.weight != 1) settings += "ccode /" + std::to_string(c.weight) + " " + std::to_string(i) + ";\n";
    for (int d : dependents) rules += "xlinks " + std::to_string(primary) + ":0 < " + std::to_string(d) + " - > ;\n";
    if (nested >= 0)
      rules += "xlinks " + std::to_string(dependents[0]) + ":0 < " + std::to_string(nested) + " - > ;\n";
    // Every state of the primary in two taxa at least, then at random.
    std::vector<int> order(static_cast<size_t>(ntax));
    for (int t = 0; t < ntax; ++t) order[static_cast<size_t>(t)] = t;
    std::shuffle(order.begin() + 1, order.end(), rng);
    for (int i = 0; i < ntax; ++i) {
      const int t = order[static_cast<size_t>(i)];
      int p = i < 2 * c.primary_states ? (i / 2 + 1) % c.primary_states : random_state(c.primary_states);
      if (t == 0) p = rooted_outgroup && k == 0 ? 0 : 1;
      std::string cells = p == 0 ? "0" : complex_state_symbol(p);
      int first_dependent = -1;
      for (size_t d = 0; d < dependents.size(); ++d) {
        if (p == 0) {
          cells += "-";
          continue;
        }
        const int s = random_state(3);
        if (d == 0) first_dependent = s;
        cells += t != 0 && rng() % 8 == 0 ? "?" : complex_state_symbol(s);
      }
      if (nested >= 0) {
        if (p == 0 || first_dependent == 0) cells += "-";
        else cells += complex_state_symbol(random_state(2));
        if (first_dependent < 0 && p != 0) cells.back() = '?';
      }
      rows[static_cast<size_t>(t)] += cells;
    }
  }
  for (int i = 0; i < plain; ++i, ++index) {
    for (int t = 0; t < ntax; ++t) rows[static_cast<size_t>(t)] += complex_state_symbol(t < 4 ? t % 2 : random_state(3));
  }
  std::string text = "xlinks=5;\nxread ";
  text.append(std::to_string(index)).append(" ").append(std::to_string(ntax)).append("\n");
  for (int t = 0; t < ntax; ++t) {
    text.append("t").append(std::to_string(t)).append(" ");
    text.append(rows[static_cast<size_t>(t)]).append("\n");
  }
  return text.append(";\n").append(settings).append(rules);
}

