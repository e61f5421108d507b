// Stored binary trees seen as unrooted trees, for brute-force references
// of branch swapping: their edges, the taxa on one side of an edge, the two
// parts of a cut edge, every way to join them again, and the neighbours one
// SPR or TBR rearrangement away, built back as stored trees rooted on
// taxon 0.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "data/dataset.h"

using Edge = std::pair<int, int>;
using Split = uint64_t;  // the taxa on the side without taxon 0

// The unrooted edges of a stored binary tree (the root's two branches
// become one edge).
inline std::vector<Edge> unrooted_edges(const int* tree) {
  std::vector<Edge> edges;
  std::vector<int> root_children;
  for (int v = 0; v < tree[ntax]; ++v) {
    if (v == ntax || (v < ntax && tree[v] == 0)) continue;
    if (tree[v] == ntax)
      root_children.push_back(v);
    else
      edges.emplace_back(v, tree[v]);
  }
  edges.emplace_back(root_children.at(0), root_children.at(1));
  return edges;
}

inline std::vector<std::vector<int>> adjacency(const std::vector<Edge>& edges, int nodes) {
  std::vector<std::vector<int>> adj(static_cast<size_t>(nodes));
  for (auto [a, b] : edges) {
    adj[static_cast<size_t>(a)].push_back(b);
    adj[static_cast<size_t>(b)].push_back(a);
  }
  return adj;
}

// Taxa reachable from `from` without passing `block`.
inline Split side(const std::vector<std::vector<int>>& adj, int from, int block) {
  Split s = 0;
  std::vector<std::pair<int, int>> stack{{from, block}};
  while (!stack.empty()) {
    auto [v, came] = stack.back();
    stack.pop_back();
    if (v < ntax) s |= Split{1} << v;
    for (int w : adj[static_cast<size_t>(v)])
      if (w != came) stack.emplace_back(w, v);
  }
  return s;
}

// Binary unrooted tree as a stored tree rooted on taxon 0.
inline std::vector<int> rooted_on_zero(const std::vector<Edge>& edges) {
  const auto adj = adjacency(edges, node_slots);
  std::vector<int> tree(static_cast<size_t>(node_slots) + 1, 0);
  int next = ntax + 1;
  const int top = adj[0].at(0);
  tree[0] = ntax;
  // Internal nodes get fresh numbers as they are met.
  std::vector<std::pair<int, int>> stack{{top, 0}};
  std::vector<int> number(static_cast<size_t>(node_slots), -1);
  number[static_cast<size_t>(top)] = top < ntax ? top : next++;
  tree[static_cast<size_t>(number[static_cast<size_t>(top)])] = ntax;
  while (!stack.empty()) {
    auto [v, came] = stack.back();
    stack.pop_back();
    for (int w : adj[static_cast<size_t>(v)]) {
      if (w == came) continue;
      number[static_cast<size_t>(w)] = w < ntax ? w : next++;
      tree[static_cast<size_t>(number[static_cast<size_t>(w)])] = number[static_cast<size_t>(v)];
      stack.emplace_back(w, v);
    }
  }
  tree[static_cast<size_t>(ntax)] = next;
  return tree;
}

// The edges of one side of a cut edge, with the cut node's degree-two join
// dissolved (unless keep_node): the node number becomes free.
inline std::vector<Edge> part(const std::vector<Edge>& edges, size_t cut, int node, bool keep_node) {
  std::vector<Edge> rest;
  for (size_t i = 0; i < edges.size(); ++i)
    if (i != cut) rest.push_back(edges[i]);
  // Keep only the component of node.
  const auto adj = adjacency(rest, node_slots);
  std::vector<char> in(static_cast<size_t>(node_slots), 0);
  std::vector<int> stack{node};
  in[static_cast<size_t>(node)] = 1;
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    for (int w : adj[static_cast<size_t>(v)])
      if (!in[static_cast<size_t>(w)]) {
        in[static_cast<size_t>(w)] = 1;
        stack.push_back(w);
      }
  }
  std::vector<Edge> mine;
  for (auto e : rest)
    if (in[static_cast<size_t>(e.first)]) mine.push_back(e);
  if (node < ntax || keep_node) return mine;
  std::vector<int> ends;
  std::vector<Edge> out;
  for (auto e : mine) {
    if (e.first == node)
      ends.push_back(e.second);
    else if (e.second == node)
      ends.push_back(e.first);
    else
      out.push_back(e);
  }
  out.emplace_back(ends.at(0), ends.at(1));
  return out;
}

// Ways to join a part at node id `free`: a lone terminal joins itself;
// otherwise each edge is split by the node `free`. Returns (edges, join node).
inline std::vector<std::pair<std::vector<Edge>, int>> joins(const std::vector<Edge>& edges, int node, int free) {
  std::vector<std::pair<std::vector<Edge>, int>> out;
  if (edges.empty()) {
    out.push_back({{}, node});
    return out;
  }
  for (size_t i = 0; i < edges.size(); ++i) {
    std::vector<Edge> e = edges;
    const auto [a, b] = e[i];
    e[i] = {a, free};
    e.emplace_back(free, b);
    out.push_back({e, free});
  }
  return out;
}

// Every tree one rearrangement away: TBR joins any branch of one part to any
// branch of the other; SPR moves the part without taxon 0 keeping its
// attachment point.
inline std::vector<std::vector<Edge>> neighbours(const std::vector<Edge>& edges, bool tbr) {
  std::vector<std::vector<Edge>> out;
  const auto adj = adjacency(edges, node_slots);
  for (size_t k = 0; k < edges.size(); ++k) {
    auto [a, b] = edges[k];
    if (side(adj, b, a) & 1) std::swap(a, b);  // b's side lacks taxon 0
    const auto left = part(edges, k, a, false);
    const auto right = part(edges, k, b, !tbr && b >= ntax);
    const auto right_joins = tbr ? joins(right, b, b) : std::vector<std::pair<std::vector<Edge>, int>>{{right, b}};
    for (const auto& [le, ln] : joins(left, a, a))
      for (const auto& [re, rn] : right_joins) {
        std::vector<Edge> t = le;
        t.insert(t.end(), re.begin(), re.end());
        t.emplace_back(ln, rn);
        out.push_back(std::move(t));
      }
  }
  return out;
}

