// Trees written as text for the tests: "(0 (1 2) 3)" with terminals by
// number, the shape of a vector as text with children ordered by their
// lowest terminal, and trees stored in the buffer from their text.
#pragma once
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"

// Internal nodes are numbered in the order their parentheses open, the outer
// pair being the root.
inline std::vector<int> tree_from_text(const std::string& text) {
  std::vector<int> tree(static_cast<size_t>(node_slots), 0);
  int next = ntax + 1;
  std::vector<int> stack;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '(') {
      int node = stack.empty() ? ntax : next++;
      if (!stack.empty()) tree[static_cast<size_t>(node)] = stack.back();
      stack.push_back(node);
      ++i;
    } else if (c == ')') {
      stack.pop_back();
      ++i;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      int t = 0;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) t = 10 * t + (text[i++] - '0');
      tree[static_cast<size_t>(t)] = stack.back();
    } else {
      ++i;
    }
  }
  tree[static_cast<size_t>(ntax)] = next;
  return tree;
}

inline std::string tree_shape(const int* tree) {
  const int n = tree[ntax];
  std::function<std::pair<int, std::string>(int)> walk = [&](int v) -> std::pair<int, std::string> {
    if (v < ntax) return {v, std::to_string(v)};
    std::vector<std::pair<int, std::string>> parts;
    for (int i = 0; i < n; ++i)
      if (i != ntax && tree[i] == v && (i > ntax || tree[i] != 0)) parts.push_back(walk(i));
    std::sort(parts.begin(), parts.end());
    std::string s = "(";
    for (size_t k = 0; k < parts.size(); ++k) s += (k ? " " : "") + parts[k].second;
    return {parts.empty() ? 1 << 30 : parts[0].first, s + ")"};
  };
  return walk(ntax).second;
}
inline std::string tree_shape(const std::vector<int>& tree) { return tree_shape(tree.data()); }

// Appends the tree written as text (no growth) in the given tree groups;
// returns its slot.
inline int store_tree_text(const std::string& text, uint32_t groups = 0) {
  const int t = append_tree(nullptr, 0);
  std::vector<int> v = tree_from_text(text);
  std::memcpy(tree_buffer[t], v.data(), v.size() * sizeof(int));
  tree_groups[t][0] = groups;
  return t;
}
