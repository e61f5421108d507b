#include "trees/dcomp_synapomorphies.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "data/dataset.h"
#include "data/input_file_passes.h"
#include "data/tree_tag_store.h"
#include "engine/char_scoring.h"
#include "interp/written_files.h"
#include "interp/errors.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "trees/consensus.h"
#include "trees/mapping_common.h"
#include "trees/tag_svg.h"
#include "trees/tree_tags.h"

namespace {

using TaxonSet = std::vector<uint64_t>;

// The terminals below every node of a tree, the flagged taxa left out.
std::vector<TaxonSet> node_sets(const int* tree, const std::vector<signed char>& excluded) {
  const int n = tree_node_count(tree);
  const size_t words = static_cast<size_t>(ntax + 63) / 64;
  std::vector<TaxonSet> sets(static_cast<size_t>(std::max(n, ntax + 1)), TaxonSet(words, 0));
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0 || excluded[static_cast<size_t>(t)]) continue;
    for (int v = t, steps = 0; v >= 0 && v < n && steps <= n; v = tree[v], ++steps) {
      sets[static_cast<size_t>(v)][static_cast<size_t>(t) / 64] |= uint64_t{1} << (t % 64);
      if (v == ntax) break;
    }
  }
  return sets;
}

int set_size(const TaxonSet& s) {
  int n = 0;
  for (uint64_t w : s) n += std::popcount(w);
  return n;
}

// The groups of a consensus (internal nodes but the root) by their taxa.
std::map<TaxonSet, int> consensus_groups(const std::vector<int>& consensus, const std::vector<signed char>& excluded) {
  std::map<TaxonSet, int> groups;
  const std::vector<TaxonSet> sets = node_sets(consensus.data(), excluded);
  const int n = tree_node_count(consensus.data());
  for (int v = ntax + 1; v < n; ++v)
    if (set_size(sets[static_cast<size_t>(v)]) >= 2) groups.emplace(sets[static_cast<size_t>(v)], v);
  return groups;
}

// A node of a tree matched to a consensus group, and the ancestor at the
// other end of its branch (the nearest one holding more of the taxa kept).
struct MatchedNode {
  int node, ancestor, group;
};

std::vector<MatchedNode> match_to_consensus(const int* tree, const std::map<TaxonSet, int>& groups,
                                            const std::vector<signed char>& excluded) {
  const std::vector<TaxonSet> sets = node_sets(tree, excluded);
  const int n = tree_node_count(tree);
  // With taxa left out, a chain of nodes may hold the same taxa: the
  // lowest of them stands for the group.
  std::vector<unsigned char> equal_child(static_cast<size_t>(n), 0);
  for (int u = 0; u < n; ++u) {
    if (u == ntax || (u < ntax && tree[u] == 0)) continue;
    const int p = tree[u];
    if (p >= ntax && p < n && sets[static_cast<size_t>(p)] == sets[static_cast<size_t>(u)]) equal_child[static_cast<size_t>(p)] = 1;
  }
  std::vector<MatchedNode> matched;
  for (int v = ntax + 1; v < n; ++v) {
    if (equal_child[static_cast<size_t>(v)]) continue;
    const auto it = groups.find(sets[static_cast<size_t>(v)]);
    if (it == groups.end()) continue;
    int a = tree[v];
    for (int steps = 0; a != ntax && a >= 0 && a < n && sets[static_cast<size_t>(a)] == sets[static_cast<size_t>(v)] && steps <= n; ++steps)
      a = tree[a];
    matched.push_back({v, a, it->second});
  }
  return matched;
}

bool branch_changes(int c, int node, int ancestor) {
  const CharRecord& r = char_records[c];
  return r.active && r.weight && r.char_type != type_landmark && changes_on_branch(c, node, ancestor);
}

bool cells_equal(uint32_t a, uint32_t b) {
  if (cell_is_missing(a) || cell_is_missing(b)) return cell_is_missing(a) && cell_is_missing(b);
  return a == b;
}

// Scores one character on the tree and leaves its final sets in the
// internal rows; returns its length (steps, or the continuous score).
double optimise_char(const int* tree, int c) {
  build_node_lists(node_list, tree);
  score_char_slot(tree, c);
  reconstruct_char_slot(tree, c);
  const CharRecord& r = char_records[c];
  return r.is_continuous ? r.continuous_score : static_cast<double>(r.steps);
}

struct Trials {
  DcompData& d;
  int progress = 0;

  void count_combination(int size) {
    ++d.trees.combinations;
    d.trees.largest_combination = std::max(d.trees.largest_combination, size);
    if (++progress % 3737 == 0) progress_update(progress, 0, "Trying cell combinations");
  }

  const CombinedChar& first_of(int a, int b) const {
    return d.chars[static_cast<size_t>(d.chars[static_cast<size_t>(a)].file == 1 ? a : b)];
  }
  int first_number(int a, int b) const { return d.chars[static_cast<size_t>(a)].file == 1 ? a : b; }

  // The cell of character from, in the numbering of character to.
  uint32_t cell_for(int to, int from, int t) const {
    const uint32_t cell = get_cell(t, from);
    if (cell_is_missing(cell) || char_records[to].is_continuous) return cell;
    return dcomp_cell_in_other(first_of(to, from), cell, d.chars[static_cast<size_t>(to)].file == 1);
  }

  void mark(int t, int a, int b, unsigned char bit) {
    d.trees.critical[static_cast<size_t>(t)][static_cast<size_t>(first_number(a, b))] |= bit;
  }

  // No combination of cells explains the difference: a setting difference
  // of the pair is critical instead.
  void mark_setting(int a, int b) {
    const DcompChar &x = d.chars[static_cast<size_t>(a)].info, &y = d.chars[static_cast<size_t>(b)].info;
    if (x.additive != y.additive || x.sankoff != y.sankoff || (x.sankoff && x.ancestral != y.ancestral))
      d.chars[static_cast<size_t>(std::min(a, b))].flags |= 0x20;
  }

  // Raises the number of states of c for a trial that gives it the cells
  // in rows; returns the value to put back.
  uint32_t raise_states(int c, int other, const std::vector<uint32_t>& cells) {
    CharRecord& r = char_records[c];
    const uint32_t kept = r.nstates;
    uint32_t n = std::max(r.nstates, char_records[other].nstates);
    if (!r.is_continuous)
      for (uint32_t cell : cells)
        if (!cell_is_missing(cell) && cell) n = std::max(n, static_cast<uint32_t>(32 - std::countl_zero(cell)));
    r.nstates = n;
    return kept;
  }

  // a changes on the branch of node in every tree of its file, b does
  // not: the smallest combinations of the cells in which they differ that,
  // given b's states in a, take the change away.
  void synapomorphy_cells(int a, int b, const int* tree, int node, int ancestor, unsigned char bit) {
    std::vector<uint32_t> given(static_cast<size_t>(ntax)), saved(static_cast<size_t>(ntax));
    std::vector<unsigned char> differs(static_cast<size_t>(ntax), 0);
    std::vector<uint32_t> all_given;
    int differing = 0, only = -1;
    for (int t = 0; t < ntax; ++t) {
      if (tree[t] == 0) continue;
      const uint32_t mine = get_cell(t, a), other = cell_for(a, b, t);
      if (cells_equal(mine, other)) continue;
      differs[static_cast<size_t>(t)] = 1;
      given[static_cast<size_t>(t)] = other;
      saved[static_cast<size_t>(t)] = mine;
      all_given.push_back(other);
      ++differing;
      only = t;
    }
    if (!differing) {
      mark_setting(a, b);
      return;
    }
    // The final sets of a and b on this tree are in the internal rows.
    if (differing >= 2 && branch_changes(b, node, ancestor)) return;
    const std::vector<std::vector<int>> candidates =
        differing == 1 ? std::vector<std::vector<int>>{{only}} : narrowed_candidates(a, b, tree, node, differs);
    if (candidates.empty()) {
      mark_setting(a, b);
      return;
    }
    const uint32_t kept_states = raise_states(a, b, all_given);
    bool hit = false;
    for_each_combination(static_cast<int>(candidates.size()), [&](const std::vector<int>& combo) {
      for (int i : combo)
        for (int t : candidates[static_cast<size_t>(i)]) set_cell(t, a, given[static_cast<size_t>(t)]);
      count_combination(static_cast<int>(combo.size()));
      optimise_char(tree, a);
      if (!changes_on_branch(a, node, ancestor)) {
        for (int i : combo)
          for (int t : candidates[static_cast<size_t>(i)]) mark(t, a, b, bit);
        hit = true;
      }
      for (int i : combo)
        for (int t : candidates[static_cast<size_t>(i)]) set_cell(t, a, saved[static_cast<size_t>(t)]);
      return hit;
    });
    char_records[a].nstates = kept_states;
    optimise_char(tree, a);
    progress_end();
    if (!hit) mark_setting(a, b);
  }

  // The places where giving a the cells of b can take a's change on the
  // branch of node away: walking up from node while a and b are
  // reconstructed differently at the ancestor, the other children where
  // they differ; a clade whose terminals share a state of a is tried as one
  // candidate (all its differing terminals at once), other clades are
  // split into their children. Each candidate lists its differing taxa.
  std::vector<std::vector<int>> narrowed_candidates(int a, int b, const int* tree, int node,
                                                    const std::vector<unsigned char>& differs) {
    const int n = tree_node_count(tree);
    std::vector<std::vector<int>> children(static_cast<size_t>(n));
    for (int u = 0; u < n; ++u) {
      if (u == ntax || (u < ntax && tree[u] == 0)) continue;
      const int p = tree[u];
      if (p >= ntax && p < n) children[static_cast<size_t>(p)].push_back(u);
    }
    const CharRecord& r = char_records[a];
    // Continuous characters are not narrowed: every differing taxon is a
    // candidate of its own.
    std::vector<std::vector<int>> candidates;
    if (r.is_continuous) {
      for (int t = 0; t < ntax; ++t)
        if (differs[static_cast<size_t>(t)]) candidates.push_back({t});
      return candidates;
    }
    // The states of a that every terminal below a node shares (for
    // additive characters the common range), and the differing taxa below.
    struct Below {
      uint32_t common = ~0u;
      int lo = 0, hi = 31;
      std::vector<int> taxa;
    };
    std::vector<Below> below(static_cast<size_t>(n));
    std::vector<int> order, stack{ntax};
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      order.push_back(v);
      for (int c : children[static_cast<size_t>(v)]) stack.push_back(c);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const int v = *it;
      Below& here = below[static_cast<size_t>(v)];
      if (v < ntax) {
        const uint32_t cell = get_cell(v, a);
        if (!cell_is_missing(cell) && cell) {
          here.common = cell;
          here.lo = std::countr_zero(cell);
          here.hi = 31 - std::countl_zero(cell);
        }
        if (differs[static_cast<size_t>(v)]) here.taxa.push_back(v);
      } else {
        for (int c : children[static_cast<size_t>(v)]) {
          const Below& sub = below[static_cast<size_t>(c)];
          here.common &= sub.common;
          here.lo = std::max(here.lo, sub.lo);
          here.hi = std::min(here.hi, sub.hi);
          here.taxa.insert(here.taxa.end(), sub.taxa.begin(), sub.taxa.end());
        }
      }
    }
    auto shared_state = [&](int v) {
      const Below& here = below[static_cast<size_t>(v)];
      return r.additive ? here.lo <= here.hi : here.common != 0;
    };
    // b's states in a's numbering.
    auto same_states = [&](int v) { return get_cell(v, a) == cell_for(a, b, v); };
    auto take = [&](const std::vector<int>& taxa) {
      if (!taxa.empty()) candidates.push_back(taxa);
    };
    // A clade where a and b happen to be reconstructed alike is split into
    // its children too: its differing terminals may still matter.
    auto examine = [&](int v, auto& self) -> void {
      if (v < ntax) {
        if (differs[static_cast<size_t>(v)]) take({v});
        return;
      }
      if (!same_states(v) && shared_state(v)) {
        take(below[static_cast<size_t>(v)].taxa);
        return;
      }
      for (int c : children[static_cast<size_t>(v)]) self(c, self);
    };
    if (node != ntax && tree[node] >= ntax) {
      const uint32_t b_here = cell_for(a, b, node), a_here = get_cell(node, a), b_parent = cell_for(a, b, tree[node]);
      if (b_here != a_here && (b_here & b_parent & ~a_here)) examine(node, examine);
    }
    for (int from = node, steps = 0; from != ntax && from >= 0 && from < n && steps <= n; ++steps) {
      const int up = tree[from];
      if (up < ntax || up >= n || same_states(up)) break;
      for (int c : children[static_cast<size_t>(up)])
        if (c != from && !same_states(c)) examine(c, examine);
      from = up;
    }
    return candidates;
  }

  // On tree (of file own, 1 or 2), b changes on the branches of the
  // candidate nodes while a does not: the smallest combinations of those
  // nodes whose cells of a, given to b, shorten b on this file's trees
  // more than on any tree of the other file.
  void length_cells(int a, int b, int tree_index, const std::vector<int>& nodes, double length_b,
                    const std::vector<double>& stored_b, int own, int first_trees, unsigned char bit) {
    const int* tree = tree_buffer[tree_index];
    // Each candidate: the terminals below it whose cells differ.
    std::vector<std::vector<int>> below;
    std::vector<uint32_t> given(static_cast<size_t>(ntax)), saved(static_cast<size_t>(ntax));
    std::vector<uint32_t> all_given;
    for (int v : nodes) {
      std::vector<int> taxa;
      for (int t = 0; t < ntax; ++t) {
        if (tree[t] == 0) continue;
        bool under = false;
        for (int u = t, steps = 0; u != ntax && u >= 0 && steps <= node_slots; u = tree[u], ++steps)
          if (u == v) {
            under = true;
            break;
          }
        if (!under) continue;
        const uint32_t mine = get_cell(t, b), other = cell_for(b, a, t);
        if (cells_equal(mine, other)) continue;
        taxa.push_back(t);
        given[static_cast<size_t>(t)] = other;
        saved[static_cast<size_t>(t)] = mine;
        all_given.push_back(other);
      }
      if (!taxa.empty()) below.push_back(taxa);
    }
    if (below.empty()) return;
    const uint32_t kept_states = raise_states(b, a, all_given);
    bool hit = false;
    std::vector<unsigned char> changed(static_cast<size_t>(ntax), 0);
    for_each_combination(static_cast<int>(below.size()), [&](const std::vector<int>& combo) {
      std::fill(changed.begin(), changed.end(), 0);
      for (int i : combo)
        for (int t : below[static_cast<size_t>(i)]) {
          changed[static_cast<size_t>(t)] = 1;
          set_cell(t, b, given[static_cast<size_t>(t)]);
        }
      count_combination(static_cast<int>(combo.size()));
      double own_gain = length_b - optimise_char(tree, b);
      double other_gain = -1e8;
      if (own_gain > 0)
        for (int i = 0; i < ntrees; ++i) {
          if (i == tree_index) continue;
          const double gain = stored_b[static_cast<size_t>(i)] - optimise_char(tree_buffer[i], b);
          const int file = i < first_trees ? 1 : 2;
          if (file == own) own_gain = std::min(own_gain, gain);
          else other_gain = std::max(other_gain, gain);
        }
      for (int t = 0; t < ntax; ++t)
        if (changed[static_cast<size_t>(t)]) set_cell(t, b, saved[static_cast<size_t>(t)]);
      if (own_gain > 0 && own_gain > other_gain) {
        for (int t = 0; t < ntax; ++t)
          if (changed[static_cast<size_t>(t)]) mark(t, a, b, bit);
        hit = true;
      }
      return hit;
    });
    char_records[b].nstates = kept_states;
    progress_end();
  }
};

bool usable_pair(const DcompData& d, size_t k) {
  const CombinedChar& x = d.chars[k];
  return x.partner >= 0 && char_records[k].char_type != type_landmark &&
         char_records[static_cast<size_t>(x.partner)].char_type != type_landmark;
}

// The taxa named in the name file (exact names, one word each).
std::vector<signed char> read_name_file(const DcompData& d) {
  std::vector<signed char> named(static_cast<size_t>(ntax) + 1, 0);
  if (dcomp_namefile.empty()) return named;
  FILE* f = std::fopen(dcomp_namefile.c_str(), "rb");
  if (!f) err_abort("Cannot open file", dcomp_namefile);
  std::string word;
  int count = 0;
  auto take = [&] {
    if (word.empty()) return;
    for (int t = 0; t < ntax && t < static_cast<int>(d.taxa.size()); ++t)
      if (!named[static_cast<size_t>(t)] && d.taxa[static_cast<size_t>(t)].name == word) {
        named[static_cast<size_t>(t)] = 1;
        ++count;
      }
    word.clear();
  };
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == 0) {
      // A binary file, or a device such as /dev/zero that never ends.
      std::fclose(f);
      err_abort("Can't read", dcomp_namefile, "(binary, not a text file)");
    }
    if (c <= ' ') take();
    // A word longer than any name matches nothing; it is not kept whole.
    else if (word.size() < static_cast<size_t>(name_length) + 1) word.push_back(static_cast<char>(c));
  }
  take();
  std::fclose(f);
  out_printf("\nRead from %s %i taxa to eliminate from consensus/comparisons\n", dcomp_namefile.c_str(), count);
  return named;
}

// The taxa left out of the consensus of one file's trees: those of the
// name file and those absent from some tree of the file.
std::vector<signed char> consensus_exclusions(const std::vector<signed char>& named, int from, int to) {
  std::vector<signed char> excluded(named);
  for (int t = 0; t < ntax; ++t)
    for (int i = from; i < to; ++i)
      if (tree_buffer[i][t] == 0) excluded[static_cast<size_t>(t)] = 1;
  return excluded;
}

}  // namespace

uint32_t dcomp_cell_in_other(const CombinedChar& first, uint32_t cell, bool to_first) {
  if (first.state_map.empty()) return cell;
  // Each source state's number in the target version: its partner state,
  // or for a state the target lacks the next number after the target's
  // states, in the order of the map (so the same state always gets the same
  // number).
  int top = -1;
  for (const auto& p : first.state_map) top = std::max(top, to_first ? p.first : p.second);
  int target[32];
  for (int& t : target) t = -1;
  for (const auto& p : first.state_map) {
    const int from = to_first ? p.second : p.first, to = to_first ? p.first : p.second;
    if (from < 0 || from >= 32 || target[from] >= 0) continue;
    target[from] = to >= 0 ? to : ++top;
  }
  uint32_t out = 0;
  for (int s = 0; s < 32; ++s) {
    if (!(cell >> s & 1)) continue;
    if (target[s] < 0) target[s] = ++top;
    if (target[s] < 32) out |= uint32_t{1} << target[s];
  }
  return out ? out : cell;
}

void compare_synapomorphies(DcompData& d, int first_trees) {
  DcompData::TreeComparison& tc = d.trees;
  tc.consensus[0].clear();
  tc.consensus[1].clear();
  tc.syn[0].clear();
  tc.syn[1].clear();
  tc.critical.assign(static_cast<size_t>(ntax), std::vector<unsigned char>(static_cast<size_t>(nchar), 0));
  tc.combinations = 0;
  tc.largest_combination = 0;
  tc.tag_trees = false;
  if (first_trees <= 0 || first_trees >= ntrees) return;
  const std::vector<signed char> named = read_name_file(d);
  const int ranges[2][2] = {{0, first_trees}, {first_trees, ntrees}};
  std::map<TaxonSet, int> groups[2];
  std::vector<signed char> exclusions[2];
  for (int f = 0; f < 2; ++f) {
    exclusions[f] = consensus_exclusions(named, ranges[f][0], ranges[f][1]);
    const std::vector<signed char>& excluded = exclusions[f];
    std::vector<signed char> selection(static_cast<size_t>(ntrees), 0);
    for (int i = ranges[f][0]; i < ranges[f][1]; ++i) selection[static_cast<size_t>(i)] = 1;
    tc.consensus[f].assign(static_cast<size_t>(node_slots) + 1, 0);
    std::vector<signed char> kept = excluded;
    lowmem_strict_consensus(tree_buffer, tc.consensus[f].data(), ntrees, selection.data(), kept.data(), 0);
    groups[f] = consensus_groups(tc.consensus[f], excluded);
  }
  // The characters changing on each consensus group in every tree of its file.
  std::vector<unsigned char> start(static_cast<size_t>(nchar), 0);
  for (int c = 0; c < nchar; ++c)
    start[static_cast<size_t>(c)] =
        char_records[c].active && char_records[c].weight && char_records[c].char_type != type_landmark;
  for (int f = 0; f < 2; ++f) {
    tc.syn[f].assign(static_cast<size_t>(node_slots) + 1, start);
    const std::vector<signed char>& excluded = exclusions[f];
    for (int i = ranges[f][0]; i < ranges[f][1]; ++i) {
      reconstruct_tree_sets(tree_buffer[i]);
      for (const MatchedNode& m : match_to_consensus(tree_buffer[i], groups[f], excluded)) {
        std::vector<unsigned char>& row = tc.syn[f][static_cast<size_t>(m.group)];
        for (int c = 0; c < nchar; ++c)
          if (row[static_cast<size_t>(c)] && !branch_changes(c, m.node, m.ancestor)) row[static_cast<size_t>(c)] = 0;
      }
    }
  }
  tc.tag_trees = true;

  const int action = dcomp_options.crit_action;
  Trials trials{d};
  // Critical cells by synapomorphies: a character of one file that is a
  // synapomorphy of a group of that file's consensus while its partner is not.
  if (action & 1)
    for (int f = 0; f < 2; ++f)
      for (int i = ranges[f][0]; i < ranges[f][1]; ++i) {
        const int* tree = tree_buffer[i];
        reconstruct_tree_sets(tree);
        for (const MatchedNode& m : match_to_consensus(tree, groups[f], exclusions[f])) {
          const std::vector<unsigned char>& row = tc.syn[f][static_cast<size_t>(m.group)];
          for (size_t k = 0; k < d.chars.size(); ++k) {
            const CombinedChar& x = d.chars[k];
            if (x.file != f + 1 || !usable_pair(d, k)) continue;
            if (!row[k] || row[static_cast<size_t>(x.partner)]) continue;
            trials.synapomorphy_cells(static_cast<int>(k), x.partner, tree, m.node, m.ancestor,
                                      static_cast<unsigned char>(f + 1));
          }
        }
      }
  // Critical cells by lengths.
  if (action & 2) {
    std::vector<std::vector<unsigned char>> by_synapomorphies;
    if (action & 8) {
      by_synapomorphies = tc.critical;
      for (auto& row : tc.critical) std::fill(row.begin(), row.end(), 0);
    }
    for (int f = 0; f < 2; ++f)
      for (size_t k = 0; k < d.chars.size(); ++k) {
        const CombinedChar& x = d.chars[k];
        if (x.file != f + 1 || !usable_pair(d, k)) continue;
        const int c = static_cast<int>(k), p = x.partner;
        if (!char_records[c].active || !char_records[p].active) continue;
        std::vector<double> stored(static_cast<size_t>(ntrees));
        for (int i = 0; i < ntrees; ++i) stored[static_cast<size_t>(i)] = optimise_char(tree_buffer[i], p);
        for (int i = ranges[f][0]; i < ranges[f][1]; ++i) {
          const int* tree = tree_buffer[i];
          optimise_char(tree, c);
          optimise_char(tree, p);
          std::vector<int> nodes;
          const int n = tree_node_count(tree);
          for (int v = 0; v < n; ++v) {
            if (v == ntax || (v < ntax && tree[v] == 0)) continue;
            if (!branch_changes(c, v, tree[v]) && branch_changes(p, v, tree[v])) nodes.push_back(v);
          }
          if (!nodes.empty())
            trials.length_cells(c, p, i, nodes, stored[static_cast<size_t>(i)], stored, f + 1, first_trees,
                                static_cast<unsigned char>(f + 1));
        }
      }
    if (action & 8)
      for (size_t t = 0; t < tc.critical.size(); ++t)
        for (size_t k = 0; k < tc.critical[t].size(); ++k) tc.critical[t][k] &= by_synapomorphies[t][k];
  }
  // The counts of the summary.
  if (action)
    for (size_t k = 0; k < d.chars.size(); ++k) {
      const CombinedChar& x = d.chars[k];
      if (x.partner < 0) continue;
      if (x.file == 1) {
        if (x.flags & 0x20) ++dcomp_counts.crit_settings;
        for (int t = 0; t < ntax; ++t) dcomp_counts.crit += tc.critical[static_cast<size_t>(t)][k] & 1;
      } else {
        const size_t p = static_cast<size_t>(x.partner);
        for (int t = 0; t < ntax; ++t) {
          const unsigned char cell = tc.critical[static_cast<size_t>(t)][p];
          dcomp_counts.crit += (cell & 2) && !(cell & 1);
        }
      }
    }
}

namespace {

// A character's name in a tag: no quotes, "&" "<" ">" as "n" "-" "+".
std::string tag_char_name(const std::string& name) {
  std::string out;
  for (char ch : name) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\'' || u == 145 || u == 146) continue;
    if (out.size() >= 256) break;
    out += ch == '&' ? 'n' : ch == '<' ? '-' : ch == '>' ? '+' : ch;
  }
  return out.empty() ? "_" : out;
}

std::string synapomorphy_tag(const DcompData& d, const std::vector<unsigned char>& row, bool colour) {
  std::string tag = colour ? "(0,0,0)/" : "";
  const size_t limit = static_cast<size_t>(std::max(0, name_length - 33));
  bool any = false;
  auto add = [&](const std::string& item) {
    if (tag.size() >= limit) return;
    if (any) tag += '\\';
    tag += item;
    any = true;
  };
  auto set = [&](int k) { return k >= 0 && row[static_cast<size_t>(k)] != 0; };
  // Kinds: characters of the first file set with their partner, those of
  // the first set without it, those of the second set without it.
  for (int kind = 0; kind < 3; ++kind)
    for (size_t k = 0; k < d.chars.size(); ++k) {
      const CombinedChar& x = d.chars[k];
      if (!row[k]) continue;
      const bool both = set(x.partner);
      const bool wanted = kind == 0 ? x.file == 1 && both : kind == 1 ? x.file == 1 && !both : x.file == 2 && !both;
      if (!wanted) continue;
      const std::string name = tag_char_name(x.info.name);
      char item[48];
      if (kind == 0)
        std::snprintf(item, sizeof item, colour ? "{0,0,0}%i=%i:" : "%i=%i:", x.index,
                      d.chars[static_cast<size_t>(x.partner)].index);
      else if (kind == 1)
        std::snprintf(item, sizeof item, colour ? "{255,0,0}%i:" : "<%i:", x.index);
      else
        std::snprintf(item, sizeof item, colour ? "{0,0,255}%i:" : ">%i:", x.index);
      add(item + name);
    }
  if (!any) return colour ? "(160,160,0)/NoSynaps" : "NoSynaps";
  return tag;
}

// The tags of one file's consensus: empty for a group that the other
// file's consensus holds, the synapomorphies for the others.
std::vector<std::string> group_tags(const DcompData& d, int f, bool colour) {
  const std::vector<int>& tree = d.trees.consensus[f];
  const std::vector<int>& other_tree = d.trees.consensus[1 - f];
  // Groups are compared on the taxa that both consensus trees hold; one
  // left with fewer than two of them is absent from the other.
  std::vector<signed char> excluded(static_cast<size_t>(ntax) + 1, 0);
  for (int t = 0; t < ntax; ++t)
    excluded[static_cast<size_t>(t)] = tree[static_cast<size_t>(t)] == 0 || other_tree[static_cast<size_t>(t)] == 0;
  const std::map<TaxonSet, int> other = consensus_groups(other_tree, excluded);
  const std::vector<TaxonSet> sets = node_sets(tree.data(), excluded);
  const int n = tree_node_count(tree.data());
  std::vector<std::string> tags(static_cast<size_t>(n));
  for (int v = ntax + 1; v < n; ++v)
    tags[static_cast<size_t>(v)] = other.count(sets[static_cast<size_t>(v)])
                                       ? (colour ? "(0,0,0)" : "")
                                       : synapomorphy_tag(d, d.trees.syn[f][static_cast<size_t>(v)], colour);
  return tags;
}

}  // namespace

void show_synapomorphy_tags(DcompData& d, const std::string& out_word) {
  if (!d.trees.tag_trees || d.trees.consensus[0].empty()) return;
  if (int error = 0; !write_whole_file(dcomp_out_name, d.trees.side_by_side, &error))
    err_abort(open_failure_text("Sorry, error creating file " + dcomp_out_name, dcomp_out_name, error));
  {
    QuietOutput quiet;
    run_dcomp_commands(("p " + out_word + ";\n").c_str());
  }
  if (!data_loaded() || nchar != static_cast<int>(d.chars.size())) {
    discard_data();
    err_abort("Sorry, error reading", dcomp_out_name);
  }
  const std::string* names[2] = {&dcomp_name1, &dcomp_name2};
  auto show = [&](int f, bool colour) {
    replace_tag_tree(d.trees.consensus[f].data(), group_tags(d, f, colour), dcomp_out_name.c_str());
    std::snprintf(tag_title, sizeof tag_title, "Groups on trees from %s\n  Synapomorphies:  >only %s  <only %s",
                  names[f]->c_str(), dcomp_name2.c_str(), dcomp_name1.c_str());
  };
  for (int f = 0; f < 2; ++f) {
    show(f, false);
    show_tag_messages();
  }
  for (int f = 0; f < 2; ++f) {
    const std::string svg = dcomp_out_dir + *names[f] + "-not-" + *names[1 - f] + ".svg";
    // An image left by an earlier run must not pass for this one's.
    std::error_code error;
    std::filesystem::remove(svg, error);
    show(f, true);
    QuietOutput quiet;
    KeepTagSvgOptions users_options;
    run_dcomp_commands(("ttag & " + dcomp_command_word(svg) + " colors thickness 4 fontsize 12;\n").c_str());
    close_tag_svg_file();
  }
  dcomp_tag_images_written = true;
  clear_tree_tags();
  discard_data();
}
