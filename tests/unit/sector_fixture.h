// Random data sets and sectors for the tests of sectorial searches: a
// matrix of characters of chosen kinds with missing and polymorphic cells,
// and a random sector of a tree.
#pragma once
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/search_data.h"
#include "search/sector_data.h"

namespace sector_fixture {

using Tree = std::vector<int>;

enum class Kind { nonadditive, additive, sankoff, continuous };

// A random matrix: `chars` characters of random kinds with 2 to `max_states`
// states, about one cell in eight missing and one in ten polymorphic.
inline std::string random_matrix(std::mt19937& rng, int taxa, int chars, int max_states, const std::vector<Kind>& kinds) {
  std::vector<std::string> rows(static_cast<size_t>(taxa)), cont_rows(static_cast<size_t>(taxa));
  std::string settings;
  std::vector<Kind> chosen;
  for (int c = 0; c < chars; ++c) chosen.push_back(kinds[rng() % kinds.size()]);
  int continuous = 0;
  for (Kind k : chosen) continuous += k == Kind::continuous;
  const char* symbols = "0123456789ABCDEFGHIJ";
  int index = continuous;  // continuous characters come first
  int cont_index = 0;
  for (Kind k : chosen) {
    if (k == Kind::continuous) {
      for (int t = 0; t < taxa; ++t) {
        const int lo = static_cast<int>(rng() % 5000);
        char text[40];
        if (rng() % 8 == 0) std::snprintf(text, sizeof text, " ?");
        else if (rng() % 4 == 0) std::snprintf(text, sizeof text, " %d.%03d-%d.%03d", lo / 1000, lo % 1000, (lo + 700) / 1000, (lo + 700) % 1000);
        else std::snprintf(text, sizeof text, " %d.%03d", lo / 1000, lo % 1000);
        cont_rows[static_cast<size_t>(t)] += text;
      }
      ++cont_index;
      continue;
    }
    const int states = 2 + static_cast<int>(rng() % static_cast<unsigned>(max_states - 1));
    for (int t = 0; t < taxa; ++t) {
      const int r = static_cast<int>(rng() % 10);
      const int a = static_cast<int>(rng() % static_cast<unsigned>(states));
      const int b = static_cast<int>(rng() % static_cast<unsigned>(states));
      std::string cell(1, symbols[a]);
      if (r == 0 || (r == 1 && t % 3 == 0)) cell = "?";
      else if (r == 2 && a != b) cell = std::string("[") + symbols[std::min(a, b)] + symbols[std::max(a, b)] + "]";
      rows[static_cast<size_t>(t)] += cell;
    }
    const std::string n = std::to_string(index);
    if (rng() % 3 == 0) settings += "ccode /" + std::to_string(1 + rng() % 4) + " " + n + ";\n";
    if (k == Kind::additive) settings += "ccode + " + n + ";\n";
    if (k == Kind::sankoff) {
      settings += "ccode ( " + n + ";\ncosts " + n + " = ?>? 9";
      for (int i = 0; i < states; ++i)
        for (int j = i + 1; j < states; ++j)
          settings += std::string(" ") + symbols[i] + "/" + symbols[j] + " " + std::to_string(1 + rng() % 4);
      settings += ";\n";
    }
    ++index;
  }
  std::string text = "xread " + std::to_string(chars) + " " + std::to_string(taxa) + "\n";
  if (continuous) {
    text += "&[cont]\n";
    for (int t = 0; t < taxa; ++t) text += "t" + std::to_string(t) + cont_rows[static_cast<size_t>(t)] + "\n";
    text += "&[num]\n";
  }
  for (int t = 0; t < taxa; ++t) text += "t" + std::to_string(t) + " " + rows[static_cast<size_t>(t)] + "\n";
  return text + ";\n" + settings;
}

// A random sector of `tree` (child arrays built): a random internal base,
// and below it each internal node cut off as a terminal with chance 1/4.
inline bool random_sector(std::mt19937& rng, const Tree& tree, SectorProblem& sector) {
  const int root = packed_ntax;
  const int base = root + 1 + static_cast<int>(rng() % static_cast<unsigned>(packed_ntax - 2));
  std::vector<char> cut(static_cast<size_t>(packed_nodes) + 1, 0);
  for (int v = root + 1; v < packed_nodes; ++v) cut[static_cast<size_t>(v)] = rng() % 4 == 0;
  return list_sector(tree.data(), base, [&](int v) { return !cut[static_cast<size_t>(v)]; }, sector);
}

}  // namespace sector_fixture
