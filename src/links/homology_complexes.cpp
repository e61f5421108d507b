// Recoding complexes that hold a set of ambiguous homology: one block of
// combinations per allowed alignment of the set, each realized as `hambaln =`
// realizes it, with costs that keep every most parsimonious reconstruction
// inside one alignment.
#include "links/homology_complexes.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "data/outgroup.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "links/complexes.h"
#include "links/homology_alignments.h"
#include "links/complex_scoring.h"
#include "links/homology_sources.h"
#include "weights/minmax_steps.h"

namespace {

// Where c lies among the later part-types of a set: its part-type (0 when
// it lies in none), its part and its position within the part.
struct LaterPlace {
  int type = 0, part = 0, position = 0;
};
LaterPlace later_place(const HomologySet& set, int c) {
  for (int t = 1; t < set.ntypes; ++t) {
    const auto& chars = set.part_chars[static_cast<size_t>(t)];
    const auto at = std::find(chars.begin(), chars.end(), c);
    if (at == chars.end()) continue;
    const int index = static_cast<int>(at - chars.begin());
    return {t, index / set.part_size, index % set.part_size};
  }
  return {};
}

// The reference character at the same position as the later place under
// the set's alignment (part-type by part-type, the later part each
// reference part is aligned with); -1 when no reference part is.
int aligned_reference(const HomologySet& set, const std::vector<std::vector<int>>& alignment, LaterPlace at) {
  for (int r = 0; r < set.nparts[0]; ++r)
    if (alignment[static_cast<size_t>(at.type)][static_cast<size_t>(r)] == at.part)
      return set.part_chars[0][static_cast<size_t>(r * set.part_size + at.position)];
  return -1;
}

// Whether c lies in a later part-type of the set and is not the first
// character of its part (the alignments leave it out).
bool left_out(const HomologySet& set, int c) {
  const LaterPlace at = later_place(set, c);
  return at.type && at.position != 0;
}

bool in_later_type(const HomologySet& set, int c) { return later_place(set, c).type != 0; }

// Whether c lies in a later part-type of any of the sets, or is left out by
// their alignments.
bool left_out(const std::vector<int>& sets, int c) {
  for (int s : sets)
    if (left_out(homology_sets[static_cast<size_t>(s)], c)) return true;
  return false;
}

bool in_later_type(const std::vector<int>& sets, int c) {
  for (int s : sets)
    if (in_later_type(homology_sets[static_cast<size_t>(s)], c)) return true;
  return false;
}

// The sets of complex k, in the order of their characters; stops with a
// refusal when the complex cannot be scored with them.
std::vector<int> covered_set(int k) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  std::vector<int> sets;
  for (int c : rec.members) {
    const int s = homology_set_of(c);
    if (s < 0) continue;  // members outside the sets come with rules
    if (std::find(sets.begin(), sets.end(), s) == sets.end()) sets.push_back(s);
  }
  if (sets.empty()) err_printf("Sorry, complex %i holds no set of ambiguous homology that could be scored", k);
  if (unobserved_applicables_mode || new_state_pass || lik_setup_running)
    err_printf("Sorry, complex %i holds a set of ambiguous homology, which cannot be scored with new states\nfor unobserved applicables or under likelihood", k);
  return sets;
}

bool fits(uint32_t cell, int value);

// The later characters, other than their parts' first, that a rule or an
// individual cost of a member names (as the rule's owner, a condition or a
// subordinate).
std::vector<int> named_left_out(const ComplexRecord& rec, const std::vector<int>& sets) {
  std::vector<int> named;
  auto note = [&](int c) {
    if (left_out(sets, c) && std::find(named.begin(), named.end(), c) == named.end()) named.push_back(c);
  };
  for (int c : rec.members) {
    for (int q = 0; char_ncosts && char_costs && q < char_ncosts[c]; ++q)
      for (int p = 0; p < char_costs[c][q].npairs; ++p) note(char_costs[c][q].pairs[p].character);
    if (!char_links) continue;
    for (int q = 0; q < char_links[c].count; ++q) {
      const LinkRule& rule = char_links[c].rules[q];
      note(c);
      for (int i = 0; i < rule.ncond; ++i) note(rule.cond_chars[i]);
      for (int i = 0; i < rule.nsubs; ++i) note(rule.subordinate_chars[i]);
    }
  }
  return named;
}

// The reference character c is aligned with (same position) under the
// alignments.
DerivedMember derived_member(int c, const std::vector<int>& sets, const std::vector<std::vector<std::vector<int>>>& alignments) {
  for (size_t s = 0; s < sets.size(); ++s) {
    const HomologySet& set = homology_sets[static_cast<size_t>(sets[s])];
    const LaterPlace at = later_place(set, c);
    if (at.type) return {aligned_reference(set, alignments[s], at)};
  }
  return {};
}

// Realizes the alignment on the matrix, reads the members' records and
// cells and builds the alignment's block while it stands; everything the
// realization touches is put back, also on an error.
HomologyAlignmentView read_view(int k, const std::vector<int>& sets, const std::vector<std::vector<std::vector<int>>>& alignments) {
  ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  std::vector<int> chars;
  for (int s : sets)
    for (const auto& part : homology_sets[static_cast<size_t>(s)].part_chars) chars.insert(chars.end(), part.begin(), part.end());
  struct Restore {
    const std::vector<int>& sets;
    std::vector<int>& chars;
    std::vector<std::vector<std::vector<int>>> realizations;
    std::vector<CharRecord> records;
    std::vector<unsigned char> dirty;
    int minmax = minmax_valid;
    int activity = activity_changed;
    // The minima of other characters stay as they were: the realization
    // only changes the sets' own characters, whose records come back whole.
    void keep_minima() {
      for (int c = 0; c < nchar; ++c) char_records[c].minmax_dirty = dirty[static_cast<size_t>(c)];
      minmax_valid = minmax;
    }
    ~Restore() {
      for (size_t i = sets.size(); i-- > 0;) {
        HomologySet& set = homology_sets[static_cast<size_t>(sets[i])];
        if (set.realized) unrealize_homology_set(set);
        if (i < realizations.size()) set.realization = realizations[i];
      }
      keep_minima();
      for (size_t i = 0; i < chars.size(); ++i) char_records[chars[i]] = records[i];
      activity_changed = activity;
    }
  } restore{sets, chars, {}, {}, {}};
  for (int c : chars) restore.records.push_back(char_records[c]);
  for (int c = 0; c < nchar; ++c) restore.dirty.push_back(char_records[c].minmax_dirty);
  for (int s : sets) restore.realizations.push_back(homology_sets[static_cast<size_t>(s)].realization);
  // Each set is realized on its own characters; the sets share none.
  for (size_t i = 0; i < sets.size(); ++i) {
    HomologySet& set = homology_sets[static_cast<size_t>(sets[i])];
    set.realization = alignments[i];
    realize_homology_set(set);
  }
  restore.keep_minima();
  // Later characters that rules or individual costs name stay in the block,
  // read from their reference characters (the builder fills them in).
  struct Derived {
    ~Derived() { block_derived_members.clear(); }
  } derived_scope;
  block_derived_members.assign(static_cast<size_t>(nchar), {});
  for (int c : named_left_out(rec, sets)) {
    const DerivedMember d = derived_member(c, sets, alignments);
    if (d.reference < 0) continue;
    block_derived_members[static_cast<size_t>(c)] = d;
    char_records[c].active = 1;
  }
  HomologyAlignmentView view;
  view.alignments = alignments;
  for (int c : rec.members) view.derived.push_back(block_derived(c) ? 1 : 0);
  for (int c : rec.members) {
    if (char_records[c].active) char_minmax_expr(c);
    view.records.push_back(char_records[c]);
  }
  const int nm = rec.nmembers;
  view.cells.resize(static_cast<size_t>(ntax) * static_cast<size_t>(nm));
  // A later character read from its reference has no cells of its own:
  // where its part is scored its cells are the reference's, and elsewhere
  // the realization leaves them aside.
  for (int t = 0; t < ntax; ++t)
    for (int m = 0; m < nm; ++m)
      view.cells[static_cast<size_t>(t) * static_cast<size_t>(nm) + static_cast<size_t>(m)] =
          view.derived[static_cast<size_t>(m)] ? missing_mask : get_cell(t, rec.members[static_cast<size_t>(m)]);
  // The block: the members the realization keeps, as an ordinary complex.
  struct Members {
    ComplexRecord& rec;
    std::vector<int> all;
    std::vector<int> index;
    int triangle = triangle_check;
    ~Members() {
      rec.members = all;
      rec.nmembers = static_cast<int>(all.size());
      for (size_t i = 0; i < all.size(); ++i) char_member_index[all[i]] = index[i];
      triangle_check = triangle;
    }
  } kept{rec, rec.members, {}};
  std::vector<int> active, position;
  for (int m = 0; m < nm; ++m) {
    const int c = kept.all[static_cast<size_t>(m)];
    kept.index.push_back(char_member_index[c]);
    char_member_index[c] = -1;
    if (!char_records[c].active) continue;
    char_member_index[c] = static_cast<int>(active.size());
    active.push_back(c);
    position.push_back(m);
  }
  rec.asymmetric = 0;
  const int count = active.empty() ? 0 : build_realized_block(k, active);
  view.ncombinations = count;
  if (!stop_after_building && count > 0) {
    // Arising from inapplicable into states a rule excludes costs the
    // realized character's weight, as in an ordinary complex.
    add_complex_origin_costs(k);
    view.combinations.assign(static_cast<size_t>(count) * static_cast<size_t>(nm), -2);
    for (int i = 0; i < count; ++i)
      for (size_t j = 0; j < active.size(); ++j)
        // A later character read from its reference served the rules and
        // costs of the block; beyond it, it is left out as before (its
        // states and changes are the reference's).
        view.combinations[static_cast<size_t>(i) * static_cast<size_t>(nm) + static_cast<size_t>(position[j])] =
            view.derived[static_cast<size_t>(position[j])] ? -2 : rec.value(i, static_cast<int>(j));
    view.costs = rec.costs;
    view.outgroup_steps = rec.outgroup_steps;
    view.min_cost = rec.outgroup_result;
    view.min_extra_cost = rec.min_extra_cost;
    view.asymmetric = rec.asymmetric;
    // The penalized rules of the block, in the order of its penalty bits.
    for (int c : active)
      for (int q = 0; q < char_links[c].count; ++q) {
        const LinkRule& rule = char_links[c].rules[q];
        if (rule.kind == rule_static && rule.penalty != 0 && rule.dependent_states != 0) view.penalized.emplace_back(c, q);
      }
    view.penalty_words = rec.penalty_words;
    view.penalty_bits = rec.penalty_bits;
    // The block scores a tree only when every active taxon fits it.
    view.feasible = true;
    for (int t = 0; t < ntax && view.feasible; ++t) {
      if (taxon_active && !taxon_active[t]) continue;
      bool any = false;
      for (int i = 0; i < count && !any; ++i) {
        bool all = true;
        for (int m = 0; m < nm && all; ++m)
          all = fits(view.cell(t, m, nm), view.combinations[static_cast<size_t>(i) * static_cast<size_t>(nm) + static_cast<size_t>(m)]);
        any = all;
      }
      view.feasible = any;
    }
  }
  return view;
}

// The user cost from part (a, i) to part (b, j) of a set, -1 when none is
// given.
int user_part_cost(const HomologySet& set, int a, int i, int b, int j) {
  const auto at = set.user_part_costs.find({a, i, b, j});
  return at == set.user_part_costs.end() || at->second < 0 ? -1 : at->second;
}

bool has_user_part_costs(const std::vector<int>& sets) {
  for (int s : sets)
    for (const auto& [key, cost] : homology_sets[static_cast<size_t>(s)].user_part_costs)
      if (cost >= 0) return true;
  return false;
}

// The markers' cost of changing from a to b (0 or 1), as the block's own
// costs count a member's change.
int64_t marker_change(const CharRecord& r, int a, int b) {
  if (is_sankoff_char(r)) return static_cast<int64_t>(r.cost_matrix[a][b]) * r.weight;
  return r.weight;
}

// Costs between later parts in one block. Under the block's alignment the
// parts of different later part-types aligned with one reference part are
// its possible homologs there, each present or absent by its marker, and
// the block's costs count each marker's gain and loss at the marker's own
// cost. Part j arising where part i is present (the markers allow both at
// once, a taxon scored in one later part-type leaving the others' markers
// unknown) is part i changing into part j: it costs the user cost from i to
// j instead of j's own cost (the cheapest such i when several are present).
// A change between two combinations costs, for these markers, the cheapest
// series of such gains and losses; without user costs that is each changed
// marker's own cost, as before. Parts of one part-type never share a
// reference part under one alignment: costs between them do not act.
void apply_part_costs(int k, HomologyAlignmentView& view, const std::vector<int>& sets) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const int n = view.ncombinations, nm = rec.nmembers;
  if (n == 0 || view.costs.size() != static_cast<size_t>(n) * static_cast<size_t>(n)) return;
  int64_t lowered = 0;  // how much the least cost may fall
  for (size_t s = 0; s < sets.size(); ++s) {
    const HomologySet& set = homology_sets[static_cast<size_t>(sets[s])];
    const auto& alignment = view.alignments[s];
    for (int r = 0; r < set.nparts[0]; ++r) {
      struct Part {
        int type, part, m;
      };
      std::vector<Part> parts;
      for (int t = 1; t < set.ntypes; ++t) {
        const int p = alignment[static_cast<size_t>(t)][static_cast<size_t>(r)];
        if (p < 0) continue;
        const int marker = set.part_chars[static_cast<size_t>(t)][static_cast<size_t>(p * set.part_size)];
        const auto at = std::find(rec.members.begin(), rec.members.end(), marker);
        if (at == rec.members.end()) continue;
        const int m = static_cast<int>(at - rec.members.begin());
        if (!view.records[static_cast<size_t>(m)].active) continue;
        parts.push_back({t, p, m});
      }
      const size_t np = parts.size();
      if (np < 2 || np > 8) continue;
      std::vector<int64_t> replace(np * np, -1);
      bool any = false;
      for (size_t a = 0; a < np; ++a)
        for (size_t b = 0; b < np; ++b) {
          if (a == b) continue;
          const int u = user_part_cost(set, parts[a].type, parts[a].part, parts[b].type, parts[b].part);
          replace[a * np + b] = u;
          any |= u >= 0;
        }
      if (!any) continue;
      auto record = [&](size_t a) -> const CharRecord& { return view.records[static_cast<size_t>(parts[a].m)]; };
      // Presence vectors of the markers (bit a: part a present): the single
      // gains and losses between them, then the cheapest series.
      const size_t states = size_t{1} << np;
      constexpr int64_t far = std::numeric_limits<int64_t>::max() / 4;
      std::vector<int64_t> dist(states * states, far), direct(states * states, 0);
      for (size_t x = 0; x < states; ++x) {
        dist[x * states + x] = 0;
        for (size_t b = 0; b < np; ++b) {
          const size_t bit = size_t{1} << b;
          if (x & bit) {
            dist[x * states + (x ^ bit)] = marker_change(record(b), 1, 0);
            continue;
          }
          const int64_t own = marker_change(record(b), 0, 1);
          int64_t gain = x ? far : own;
          for (size_t a = 0; a < np; ++a)
            if (x & (size_t{1} << a)) gain = std::min(gain, replace[a * np + b] >= 0 ? replace[a * np + b] : own);
          dist[x * states + (x | bit)] = gain;
        }
        for (size_t y = 0; y < states; ++y)
          for (size_t b = 0; b < np; ++b) {
            const size_t bit = size_t{1} << b;
            if ((x & bit) != (y & bit)) direct[x * states + y] += marker_change(record(b), (x & bit) ? 1 : 0, (y & bit) ? 1 : 0);
          }
      }
      for (size_t via = 0; via < states; ++via)
        for (size_t x = 0; x < states; ++x)
          for (size_t y = 0; y < states; ++y)
            dist[x * states + y] = std::min(dist[x * states + y], dist[x * states + via] + dist[via * states + y]);
      auto presence = [&](int i, size_t& x) {
        x = 0;
        for (size_t a = 0; a < np; ++a) {
          const int v = view.combinations[static_cast<size_t>(i) * static_cast<size_t>(nm) + static_cast<size_t>(parts[a].m)];
          // An inapplicable marker: its gain and loss are as they stand.
          if (v != 0 && v != 1) return false;
          if (v == 1) x |= size_t{1} << a;
        }
        return true;
      };
      for (int i = 0; i < n; ++i) {
        size_t x = 0;
        if (!presence(i, x)) continue;
        for (int j = 0; j < n; ++j) {
          size_t y = 0;
          if (i == j || !presence(j, y)) continue;
          int32_t& cost = view.costs[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j)];
          const int64_t changed = static_cast<int64_t>(cost) - direct[x * states + y] + dist[x * states + y];
          cost = static_cast<int32_t>(std::max<int64_t>(changed, std::numeric_limits<int32_t>::min() / 2));
        }
      }
      view.part_costs = true;
      // The least cost counted each marker's least changes at its own cost;
      // a gain where another part is present may cost less.
      for (size_t b = 0; b < np; ++b) {
        const int64_t own = record(b).weight;
        int64_t cheapest = own;
        for (size_t a = 0; a < np; ++a)
          if (a != b && replace[a * np + b] >= 0) cheapest = std::min(cheapest, replace[a * np + b]);
        lowered += static_cast<int64_t>(record(b).min_steps) * (own - cheapest);
      }
    }
  }
  view.min_cost = static_cast<int>(std::max<int64_t>(0, view.min_cost - lowered));
}

// The states of member c at a terminal over the combinations of its final
// set that are cheapest from the parent's set (all of them when the
// terminal allows one or every combination).
std::vector<int> kept_combinations(int k, int terminal, int parent) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const int n = rec.ncombinations;
  const uint32_t* own = complex_node_set(k, terminal);
  const uint32_t* above = complex_node_set(k, parent);
  auto in = [](const uint32_t* set, int i) { return ((set[i >> 5] >> (i & 31)) & 1u) != 0; };
  std::vector<int> allowed;
  for (int i = 0; i < n; ++i)
    if (in(own, i)) allowed.push_back(i);
  std::vector<int> kept = allowed;
  if (allowed.size() > 1 && static_cast<int>(allowed.size()) < n) {
    std::vector<int64_t> reach(allowed.size(), std::numeric_limits<int64_t>::max());
    for (size_t a = 0; a < allowed.size(); ++a)
      for (int j = 0; j < n; ++j)
        if (in(above, j)) reach[a] = std::min<int64_t>(reach[a], rec.cost(j, allowed[a]));
    const int64_t least = *std::min_element(reach.begin(), reach.end());
    kept.clear();
    for (size_t a = 0; a < allowed.size(); ++a)
      if (reach[a] == least) kept.push_back(allowed[a]);
  }
  return kept;
}

// The complex of c when it holds a set recoded here, else -1.
int recoded_complex_of(int c) {
  if (!char_complex || c < 0 || c >= nchar || char_complex[c] < 0) return -1;
  const int k = complex_of(c);
  return homology_complex(k) ? k : -1;
}

int64_t terminal_states(int c, int terminal, int parent) {
  const int k = recoded_complex_of(c);
  if (k < 0) return -1;
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const int m = char_member_index[c];
  uint32_t states = 0;
  for (int i : kept_combinations(k, terminal, parent)) {
    const int v = rec.value(i, m);
    if (v < 0) return missing_mask;
    states |= 1u << v;
  }
  return states ? states : missing_mask;
}

// The combinations of complex k that the reconstruction keeps at the node.
std::vector<int> node_combinations(int k, int node, int parent) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  std::vector<int> combinations;
  if (node < ntax) {
    combinations = kept_combinations(k, node, parent);
  } else {
    const uint32_t* set = complex_node_set(k, node);
    for (int i = 0; i < rec.ncombinations; ++i)
      if ((set[i >> 5] >> (i & 31)) & 1u) combinations.push_back(i);
  }
  return combinations;
}

std::vector<std::pair<int, int>> assignment_pairs(int c, int node, int parent) {
  const int k = recoded_complex_of(c);
  if (k < 0) return {};
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const bool reference = homology_reference_member(k, char_member_index[c]);
  std::vector<std::pair<int, int>> pairs;
  auto collect = [&pairs](int later, int ref) {
    const std::pair<int, int> pair{later, ref};
    if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
  };
  for (int i : node_combinations(k, node, parent)) {
    if (!reference) {
      const int aligned = homology_aligned_char(k, i, c);
      if (aligned >= 0) collect(c, aligned);
      continue;
    }
    for (int x : rec.members)
      if (homology_aligned_char(k, i, x) == c) collect(x, c);
  }
  return pairs;
}

std::string assignment_text(int c, int node, int parent) {
  const int k = recoded_complex_of(c);
  if (k < 0) return {};
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const std::vector<int> combinations = node_combinations(k, node, parent);
  const bool reference = homology_reference_member(k, char_member_index[c]);
  constexpr int itself = -1;
  std::vector<int> values;
  auto collect = [&values](int v) {
    if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
  };
  for (int i : combinations) {
    if (!reference) {
      const int aligned = homology_aligned_char(k, i, c);
      if (aligned >= 0) collect(aligned);
      continue;
    }
    bool any = false;
    for (int x : rec.members)
      if (homology_aligned_char(k, i, x) == c) {
        collect(x);
        any = true;
      }
    if (!any && rec.value(i, char_member_index[c]) >= 0) collect(itself);
  }
  if (values.empty() || (values.size() == 1 && values[0] == itself)) return {};
  std::string text = "/(";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += ",";
    text += values[i] == itself ? std::string("=") : std::to_string(values[i]);
  }
  return text + ")";
}

bool fits(uint32_t cell, int value) {
  if (value == -2) return true;  // a character the alignment leaves out
  if (value < 0) return cell_is_missing(cell);
  return (cell >> value) & 1u;
}

}  // namespace

const HomologyComplex* homology_complex(int k) {
  if (k < 0 || static_cast<size_t>(k) >= homology_complexes.size() || static_cast<size_t>(k) >= complexes.size()) return nullptr;
  const HomologyComplex& h = homology_complexes[static_cast<size_t>(k)];
  if (h.set < 0 || h.combination_alignment.size() != static_cast<size_t>(complexes[static_cast<size_t>(k)].ncombinations))
    return nullptr;
  return &h;
}

const HomologyComplex* homology_complex_of(const ComplexRecord& rec) {
  if (complexes.empty() || &rec < complexes.data() || &rec >= complexes.data() + complexes.size()) return nullptr;
  return homology_complex(static_cast<int>(&rec - complexes.data()));
}

int combination_alignment_of(int k, int i) {
  const HomologyComplex* h = homology_complex(k);
  if (!h || i < 0 || static_cast<size_t>(i) >= h->combination_alignment.size()) return -1;
  return h->combination_alignment[static_cast<size_t>(i)];
}

std::vector<std::vector<std::vector<int>>> allowed_alignments(const HomologySet& set) {
  std::vector<std::vector<std::vector<int>>> found;
  const int references = set.nparts[0];
  std::vector<std::vector<int>> alignment(static_cast<size_t>(set.ntypes), std::vector<int>(static_cast<size_t>(references), -1));
  for (int r = 0; r < references; ++r) alignment[0][static_cast<size_t>(r)] = r;
  std::function<void(int, int)> match = [&](int t, int p) {
    if (t == set.ntypes) {
      // The order and adjacency constraints are those of `hambaln =`.
      if (alignment_allowed(set, alignment, set.name.c_str())) found.push_back(alignment);
      return;
    }
    if (p == set.nparts[static_cast<size_t>(t)]) {
      match(t + 1, 0);
      return;
    }
    std::vector<int>& row = alignment[static_cast<size_t>(t)];
    const int allowed = set.allowed_refs[static_cast<size_t>(t)][static_cast<size_t>(p)];
    for (int r = 0; r < references; ++r) {
      if (!(allowed & (1 << r)) || row[static_cast<size_t>(r)] >= 0) continue;
      row[static_cast<size_t>(r)] = p;
      match(t, p + 1);
      row[static_cast<size_t>(r)] = -1;
    }
  };
  match(1, 0);
  return found;
}

void build_homology_complex(int k) {
  ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const std::vector<int> sets = covered_set(k);
  if (homology_complexes.size() != complexes.size()) homology_complexes.assign(complexes.size(), {});
  HomologyComplex& h = homology_complexes[static_cast<size_t>(k)];
  h = HomologyComplex{};
  homology_terminal_states_source = &terminal_states;
  homology_assignment_source = &assignment_text;
  homology_pairs_source = &assignment_pairs;
  homology_char_source = [](int c) { return recoded_complex_of(c) >= 0; };
  // With several sets every choice of one alignment per set is one block
  // (the first set's alignments varying slowest): the complex scores the
  // least over all of them, and a change between combinations of one
  // block costs what the realized characters of all the sets cost, each
  // set's markers weighted by that set's part costs.
  std::vector<std::vector<std::vector<std::vector<int>>>> each;
  for (int s : sets) each.push_back(allowed_alignments(homology_sets[static_cast<size_t>(s)]));
  // A block whose costs break the triangle inequality repairs the
  // penalties of its dynamic rules; the blocks are then built again, so
  // that every alignment scores the rules with the same penalties.
  std::vector<int*> dynamic_penalties;
  if (char_links)
    for (int c : rec.members)
      for (int q = 0; q < char_links[c].count; ++q) {
        LinkRule& rule = char_links[c].rules[q];
        if (rule.kind != rule_static && !(rule.kind & rule_serial)) dynamic_penalties.push_back(&rule.penalty);
      }
  int count = 0;
  for (int rebuilds = 0;; ++rebuilds) {
    std::vector<int> penalties;
    for (const int* p : dynamic_penalties) penalties.push_back(*p);
    h.views.clear();
    count = 0;
    std::vector<size_t> choice(sets.size(), 0);
    bool any = true;
    for (const auto& list : each) any = any && !list.empty();
    while (any) {
      std::vector<std::vector<std::vector<int>>> alignments;
      for (size_t i = 0; i < sets.size(); ++i) alignments.push_back(each[i][choice[i]]);
      h.views.push_back(read_view(k, sets, alignments));
      if (has_user_part_costs(sets)) apply_part_costs(k, h.views.back(), sets);
      count += h.views.back().ncombinations;
      if (h.views.size() >= static_cast<size_t>(max_combinations))
        err_printf("Too many combinations in complex %i (can't do more than 32767!)", k);
      size_t i = sets.size();
      while (i > 0 && ++choice[i - 1] == each[i - 1].size()) choice[--i] = 0;
      if (i == 0) break;
    }
    bool repaired = false;
    for (size_t i = 0; i < dynamic_penalties.size(); ++i) repaired |= *dynamic_penalties[i] != penalties[i];
    if (!repaired) break;
    if (rebuilds >= max_triangle_repairs)
      err_printf("\nFor complex %i the penalties of dynamic links could not be repaired\nto satisfy the triangle inequality. Please revise the penalties...\n", k);
  }
  if (h.views.empty())
    err_printf("Sorry, complex %i holds a set of ambiguous homology that allows no alignment; it cannot be scored", k);
  rec.combinations.clear();
  rec.penalty_bits.clear();
  rec.penalty_values.clear();
  rec.penalty_words = 1;
  rec.costs.clear();
  if (stop_after_building || count == 0) {
    rec.nplain_combinations = rec.ncombinations = count;
    rec.ncombination_words = (count + 31) / 32;
    return;
  }
  // Alignments that some terminal cannot fit score no tree; when each
  // terminal fits some alignment but none fits them all, no tree can be
  // scored under a single alignment.
  bool any_feasible = false;
  for (const HomologyAlignmentView& view : h.views) any_feasible |= view.feasible;
  if (!any_feasible) {
    bool every_taxon_fits = true;
    for (int t = 0; t < ntax && every_taxon_fits; ++t) {
      if (taxon_active && !taxon_active[t]) continue;
      bool fits_one = false;
      for (const HomologyAlignmentView& view : h.views)
        for (int i = 0; i < view.ncombinations && !fits_one; ++i) {
          bool all = true;
          for (int m = 0; m < rec.nmembers && all; ++m)
            all = fits(view.cell(t, m, rec.nmembers), view.combinations[static_cast<size_t>(i) * static_cast<size_t>(rec.nmembers) + static_cast<size_t>(m)]);
          fits_one = all;
        }
      every_taxon_fits = fits_one;
    }
    if (every_taxon_fits)
      err_printf("Sorry, complex %i holds a set of ambiguous homology none of whose alignments fits the rules\nin every terminal; it cannot be scored", k);
    // Some terminal fits no combination: the check of terminals reports it.
    for (HomologyAlignmentView& view : h.views) view.feasible = true;
  }
  // The root takes a combination the outgroup fits where the outgroup
  // forces a gain; the complex holds one such choice for all its blocks.
  int most_forced = 0, rooted = 0, free = 0;
  for (const HomologyAlignmentView& view : h.views) {
    if (!view.feasible) continue;
    most_forced = std::max(most_forced, view.outgroup_steps);
    ((view.asymmetric & 2) ? rooted : free) += 1;
  }
  if (rooted && free)
    err_printf("Sorry, complex %i holds a set of ambiguous homology under some of whose alignments the outgroup\nforces a gain from inapplicable and under others not; such a complex cannot be scored", k);
  h.outgroup_taxon = outgroup >= 0 && outgroup < ntax ? outgroup : 0;
  const int nm = rec.nmembers;
  auto block_fits_outgroup = [&](const HomologyAlignmentView& view, int i) {
    for (int m = 0; m < nm; ++m)
      if (!fits(view.cell(h.outgroup_taxon, m, nm), view.combinations[static_cast<size_t>(i) * static_cast<size_t>(nm) + static_cast<size_t>(m)]))
        return false;
    return true;
  };
  for (size_t a = 0; a < h.views.size(); ++a) {
    HomologyAlignmentView& view = h.views[a];
    if (!view.feasible) continue;
    view.offset = most_forced - view.outgroup_steps;
    const size_t first = h.combination_alignment.size();
    for (int i = 0; i < view.ncombinations; ++i) {
      rec.combinations.insert(rec.combinations.end(), view.combinations.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(i) * static_cast<size_t>(nm)),
                              view.combinations.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(i + 1) * static_cast<size_t>(nm)));
      h.combination_alignment.push_back(static_cast<int>(a));
      h.combination_local.push_back(i);
      h.outgroup_copy.push_back(0);
    }
    if (view.offset == 0) continue;
    // The outgroup takes copies, whose branches to the rest pay the offset.
    for (int i = 0; i < view.ncombinations; ++i) {
      if (!block_fits_outgroup(view, i)) continue;
      h.outgroup_copy[first + static_cast<size_t>(i)] = 2;
      rec.combinations.insert(rec.combinations.end(), view.combinations.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(i) * static_cast<size_t>(nm)),
                              view.combinations.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(i + 1) * static_cast<size_t>(nm)));
      h.combination_alignment.push_back(static_cast<int>(a));
      h.combination_local.push_back(i);
      h.outgroup_copy.push_back(1);
    }
  }
  count = static_cast<int>(h.combination_alignment.size());
  if (count >= max_combinations) err_printf("Too many combinations in complex %i (can't do more than 32767!)", k);
  // The penalized rules of every block, each once; a combination (and its
  // copy) keeps the bits its block gave it.
  std::vector<std::pair<int, int>> penalized;
  for (const HomologyAlignmentView& view : h.views)
    for (const auto& pr : view.penalized)
      if (std::find(penalized.begin(), penalized.end(), pr) == penalized.end()) penalized.push_back(pr);
  for (const auto& [c, q] : penalized) rec.penalty_values.push_back(char_links[c].rules[q].penalty);
  rec.penalty_words = static_cast<int>(penalized.size() / 32 + 1);
  const size_t words = static_cast<size_t>(rec.penalty_words);
  rec.penalty_bits.assign(static_cast<size_t>(count) * words, 0u);
  for (int i = 0; i < count; ++i) {
    const HomologyAlignmentView& view = h.views[static_cast<size_t>(h.combination_alignment[static_cast<size_t>(i)])];
    const size_t local = static_cast<size_t>(h.combination_local[static_cast<size_t>(i)]);
    for (size_t b = 0; b < view.penalized.size(); ++b) {
      const size_t word = local * static_cast<size_t>(view.penalty_words) + b / 32;
      if (word >= view.penalty_bits.size() || !((view.penalty_bits[word] >> (b % 32)) & 1u)) continue;
      const size_t to = static_cast<size_t>(std::find(penalized.begin(), penalized.end(), view.penalized[b]) - penalized.begin());
      rec.penalty_bits[static_cast<size_t>(i) * words + to / 32] |= 1u << (to % 32);
    }
  }
  rec.nplain_combinations = count;
  rec.ncombinations = count;
  rec.ncombination_words = (count + 31) / 32;
  rec.outgroup_steps = most_forced;
  h.set = sets[0];
  h.sets = sets;
  build_homology_complex_costs(k);
}

int build_homology_complex_costs(int k) {
  ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  HomologyComplex& h = homology_complexes[static_cast<size_t>(k)];
  const int n = rec.ncombinations;
  const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
  if (cells > arena_size) ram_exhausted();
  rec.costs.assign(cells, 0);
  // The complex weighs what its members outside the later part-types weigh.
  rec.member_weight = 0;
  for (int c : rec.members)
    if (!in_later_type(h.sets, c)) rec.member_weight += static_cast<int>(char_records[c].weight);
  auto within = [&](int from, int to) -> int64_t {
    const HomologyAlignmentView& view = h.views[static_cast<size_t>(h.combination_alignment[static_cast<size_t>(from)])];
    const int i = h.combination_local[static_cast<size_t>(from)], j = h.combination_local[static_cast<size_t>(to)];
    int64_t cost = view.costs[static_cast<size_t>(i) * static_cast<size_t>(view.ncombinations) + static_cast<size_t>(j)];
    if ((h.outgroup_copy[static_cast<size_t>(from)] == 1) != (h.outgroup_copy[static_cast<size_t>(to)] == 1)) cost += view.offset;
    return cost;
  };
  // A change between alignments costs more than every terminal's branch
  // changing at the largest cost under one alignment (all internal nodes
  // in the combination the outgroup takes), which bounds the length of the
  // best tree under one alignment.
  int64_t largest = 1;
  for (int from = 0; from < n; ++from)
    for (int to = 0; to < n; ++to)
      if (from != to && h.combination_alignment[static_cast<size_t>(from)] == h.combination_alignment[static_cast<size_t>(to)])
        largest = std::max(largest, within(from, to));
  const int64_t cross = largest * std::max(ntax, 1) + 1;
  h.cross_cost = static_cast<int32_t>(std::min<int64_t>(cross, infinite_cost / 4));
  rec.min_extra_cost = 0;
  rec.asymmetric = 0;
  int least = -1;
  for (const HomologyAlignmentView& view : h.views) {
    if (!view.feasible || view.ncombinations == 0) continue;
    rec.min_extra_cost = std::min(rec.min_extra_cost, view.min_extra_cost);
    rec.asymmetric |= static_cast<unsigned char>(view.asymmetric & 2);
    const int bound = view.min_cost + view.offset;
    if (least < 0 || bound < least) least = bound;
  }
  bool dynamic = false;
  for (int c : rec.members)
    for (int q = 0; char_links && q < char_links[c].count; ++q) {
      const LinkRule& rule = char_links[c].rules[q];
      dynamic |= rule.kind != rule_static && !(rule.kind & rule_serial);
    }
  for (int from = 0; from < n; ++from)
    for (int to = 0; to < n; ++to) {
      if (from == to) continue;
      const int a = h.combination_alignment[static_cast<size_t>(from)];
      int64_t total = h.combination_alignment[static_cast<size_t>(to)] != a ? h.cross_cost : within(from, to);
      // Costs between parts may leave a change costing nothing or less.
      if (total < 1 && h.views[static_cast<size_t>(a)].part_costs) {
        if (!low_cost_warned) {
          low_cost_warned = true;
          char text[700];
          std::snprintf(text, sizeof text,
                        "Total transformation costs below 1 are not allowed.\nSome %s%stransformation costs between parts of ambiguous homology\nproduce a cost of %i (e.g. from recoded state %i -> %i)\nin character complex number %i. This wil be changed \nto 1 (if you up-weight all other costs, you may \nachieve the effect of lowering %i -> %i).",
                        dynamic ? "dynamic links (with negative penalty) " : "", dynamic ? "and/or\n" : "", static_cast<int>(total), from, to, k,
                        from, to);
          warn_user(text);
        }
        total = 1;
      }
      rec.costs[static_cast<size_t>(from) * static_cast<size_t>(n) + static_cast<size_t>(to)] =
          static_cast<int32_t>(std::min<int64_t>(total, infinite_cost - 1));
    }
  triangle_check = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (rec.cost(i, j) != rec.cost(j, i)) rec.asymmetric |= 1;
  rec.outgroup_result = std::max(least, rec.outgroup_steps);
  return 0;
}

bool homology_combination_fits(int k, int combination, int taxon) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const HomologyComplex& h = homology_complexes[static_cast<size_t>(k)];
  const HomologyAlignmentView& view = h.views[static_cast<size_t>(h.combination_alignment[static_cast<size_t>(combination)])];
  // Copies fit the outgroup alone; the combinations they copy no longer do.
  const unsigned char copy = h.outgroup_copy[static_cast<size_t>(combination)];
  if (copy == 1 && taxon != h.outgroup_taxon) return false;
  if (copy == 2 && taxon == h.outgroup_taxon) return false;
  for (int m = 0; m < rec.nmembers; ++m) {
    const uint32_t cell = taxon < ntax ? view.cell(taxon, m, rec.nmembers) : get_cell(taxon, rec.members[static_cast<size_t>(m)]);
    if (!fits(cell, rec.value(combination, m))) return false;
  }
  return true;
}

const CharRecord* homology_member_record(int k, int combination, int m) {
  const HomologyComplex* h = homology_complex(k);
  if (!h || combination < 0 || combination >= complexes[static_cast<size_t>(k)].ncombinations) return nullptr;
  const HomologyAlignmentView& view = h->views[static_cast<size_t>(h->combination_alignment[static_cast<size_t>(combination)])];
  return &view.records[static_cast<size_t>(m)];
}

int min_cost_homology_sets(int k) {
  if (k < 0 || static_cast<size_t>(k) >= homology_complexes.size()) return 0;
  const HomologyComplex& h = homology_complexes[static_cast<size_t>(k)];
  int least = -1;
  for (const HomologyAlignmentView& view : h.views)
    if (view.feasible && (least < 0 || view.min_cost + view.offset < least)) least = view.min_cost + view.offset;
  return std::max(least, 0);
}

std::string homology_part_labels(int k, int combination) {
  const HomologyComplex* h = homology_complex(k);
  if (!h) return {};
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const HomologyAlignmentView& view = h->views[static_cast<size_t>(h->combination_alignment[static_cast<size_t>(combination)])];
  std::string text;
  for (size_t i = 0; i < h->sets.size(); ++i) {
    const HomologySet& set = homology_sets[static_cast<size_t>(h->sets[i])];
    const auto& alignment = view.alignments[i];
    for (int t = 1; t < set.ntypes; ++t)
      for (int r = 0; r < set.nparts[0]; ++r) {
        const int p = alignment[static_cast<size_t>(t)][static_cast<size_t>(r)];
        if (p < 0) continue;
        const int marker = set.part_chars[static_cast<size_t>(t)][static_cast<size_t>(p * set.part_size)];
        const int m = char_member_index[marker];
        if (m < 0 || rec.value(combination, m) != 1) continue;
        char label[80];
        std::snprintf(label, sizeof label, "|%s@%s", set.part_names[static_cast<size_t>(t)][static_cast<size_t>(p)].c_str(),
                      set.part_names[0][static_cast<size_t>(r)].c_str());
        text += label;
      }
  }
  return text;
}

bool homology_reference_member(int k, int m) {
  const HomologyComplex* h = homology_complex(k);
  if (!h) return false;
  const int c = complexes[static_cast<size_t>(k)].members[static_cast<size_t>(m)];
  for (int s : h->sets) {
    const auto& refs = homology_sets[static_cast<size_t>(s)].part_chars[0];
    if (std::find(refs.begin(), refs.end(), c) != refs.end()) return true;
  }
  return false;
}

uint32_t homology_realized_cell(int k, int combination, int taxon, int m) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const HomologyComplex* h = homology_complex(k);
  if (!h || combination < 0 || taxon < 0 || taxon >= ntax) return get_cell(taxon, rec.members[static_cast<size_t>(m)]);
  const HomologyAlignmentView& view = h->views[static_cast<size_t>(h->combination_alignment[static_cast<size_t>(combination)])];
  return view.cell(taxon, m, rec.nmembers);
}

int homology_aligned_char(int k, int combination, int c) {
  const HomologyComplex* h = homology_complex(k);
  if (!h) return -2;
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const HomologyAlignmentView& view = h->views[static_cast<size_t>(h->combination_alignment[static_cast<size_t>(combination)])];
  for (size_t i = 0; i < h->sets.size(); ++i) {
    const HomologySet& set = homology_sets[static_cast<size_t>(h->sets[i])];
    const LaterPlace at = later_place(set, c);
    if (!at.type) continue;
    const int marker =
        char_member_index[set.part_chars[static_cast<size_t>(at.type)][static_cast<size_t>(at.part * set.part_size)]];
    if (marker < 0 || rec.value(combination, marker) != 1) return -1;
    return aligned_reference(set, view.alignments[i], at);
  }
  return -1;
}
