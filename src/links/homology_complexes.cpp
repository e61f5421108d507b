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
#include "interp/arena.h"
#include "interp/errors.h"
#include "links/complexes.h"
#include "links/homology_alignments.h"
#include "links/link_tables.h"
#include "links/complex_scoring.h"
#include "trees/mapping_common.h"
#include "trees/minmax_steps.h"

namespace {

[[noreturn]] void refuse(int k) {
  err_printf("Sorry, complex %i holds characters of ambiguous homology, which cannot be recoded yet", k);
}

// The set of complex k when this recoding covers the complex, else -1
// (the complex is refused).
int covered_set(int k) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  int set = -1;
  for (int c : rec.members) {
    const int s = homology_set_of(c);
    if (s < 0) return -1;  // members outside the set come only with rules
    if (set >= 0 && s != set) return -1;
    set = s;
    if (char_links && char_links[c].count > 0) return -1;
    if (char_ncosts && char_ncosts[c] > 0) return -1;
    const CharRecord& r = char_records[c];
    if (is_sankoff_char(r) && r.costs_asymmetric) return -1;
  }
  if (set < 0 || unobserved_applicables_mode || new_state_pass || lik_setup_running) return -1;
  // The realization does not use costs between later parts.
  for (const auto& [key, cost] : homology_sets[static_cast<size_t>(set)].user_part_costs)
    if (cost >= 0 && cost != 1) return -1;
  return set;
}

// The cost of member m's change from state a to state b, scored by the
// realized record r.
int64_t state_cost(const CharRecord& r, int a, int b) {
  const int64_t w = r.weight;
  if (is_sankoff_char(r)) return static_cast<int64_t>(r.cost_matrix[a][b]) * w;
  if (r.additive) return std::abs(b - a) * w;
  return w;
}

// The states the enumeration tries for a realized member: from its lowest
// observed state up to its number of states (as for ordinary complexes).
std::vector<int> realized_domain(const CharRecord& r) {
  std::vector<int> values;
  if (!r.active) {
    values.push_back(-2);
    return values;
  }
  const uint32_t observed = r.observed_states & ~(1u << (8 * cell_width - 1));
  const int lowest = observed ? std::countr_zero(observed) : 0;
  const int limit = std::min(std::max(static_cast<int>(r.nstates), lowest + 1), 8 * cell_width - 1);
  for (int s = lowest; s < limit; ++s) values.push_back(s);
  return values;
}

// Realizes the alignment on the matrix for as long as the view is read;
// everything the realization touches is put back, also on an error.
HomologyAlignmentView read_view(HomologySet& set, const std::vector<std::vector<int>>& alignment, const ComplexRecord& rec) {
  std::vector<int> chars;
  for (const auto& part : set.part_chars) chars.insert(chars.end(), part.begin(), part.end());
  struct Restore {
    HomologySet& set;
    std::vector<int>& chars;
    std::vector<std::vector<int>> realization;
    std::vector<CharRecord> records;
    std::vector<unsigned char> dirty;
    int minmax = minmax_valid;
    int activity = activity_changed;
    // The minima of other characters stay as they were: the realization
    // only changes the set's own characters, whose records come back whole.
    void keep_minima() {
      for (int c = 0; c < nchar; ++c) char_records[c].minmax_dirty = dirty[static_cast<size_t>(c)];
      minmax_valid = minmax;
    }
    ~Restore() {
      if (set.realized) unrealize_homology_set(set);
      set.realization = realization;
      keep_minima();
      for (size_t i = 0; i < chars.size(); ++i) char_records[chars[i]] = records[i];
      activity_changed = activity;
    }
  } restore{set, chars, set.realization, {}, {}};
  for (int c : chars) restore.records.push_back(char_records[c]);
  for (int c = 0; c < nchar; ++c) restore.dirty.push_back(char_records[c].minmax_dirty);
  set.realization = alignment;
  realize_homology_set(set);
  restore.keep_minima();
  HomologyAlignmentView view;
  view.alignment = alignment;
  for (int c : rec.members) {
    if (char_records[c].active) char_minmax_expr(c);
    view.records.push_back(char_records[c]);
  }
  view.cells.resize(static_cast<size_t>(ntax) * static_cast<size_t>(rec.nmembers));
  for (int t = 0; t < ntax; ++t)
    for (int m = 0; m < rec.nmembers; ++m)
      view.cells[static_cast<size_t>(t) * static_cast<size_t>(rec.nmembers) + static_cast<size_t>(m)] =
          get_cell(t, rec.members[static_cast<size_t>(m)]);
  int64_t least = 0;
  for (const CharRecord& r : view.records)
    if (r.active) least += static_cast<int64_t>(r.min_steps) * r.weight;
  view.min_cost = static_cast<int>(std::min<int64_t>(least, infinite_cost - 1));
  return view;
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

std::string assignment_text(int c, int node, int parent) {
  const int k = recoded_complex_of(c);
  if (k < 0) return {};
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  std::vector<int> combinations;
  if (node < ntax) {
    combinations = kept_combinations(k, node, parent);
  } else {
    const uint32_t* set = complex_node_set(k, node);
    for (int i = 0; i < rec.ncombinations; ++i)
      if ((set[i >> 5] >> (i & 31)) & 1u) combinations.push_back(i);
  }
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
  const int s = covered_set(k);
  if (s < 0) refuse(k);
  if (homology_complexes.size() != complexes.size()) homology_complexes.assign(complexes.size(), {});
  HomologyComplex& h = homology_complexes[static_cast<size_t>(k)];
  h = HomologyComplex{};
  HomologySet& set = homology_sets[static_cast<size_t>(s)];
  homology_terminal_states_source = &terminal_states;
  homology_assignment_source = &assignment_text;
  homology_char_source = [](int c) { return recoded_complex_of(c) >= 0; };
  for (const auto& alignment : allowed_alignments(set)) h.views.push_back(read_view(set, alignment, rec));
  if (h.views.empty()) refuse(k);
  rec.combinations.clear();
  rec.penalty_bits.clear();
  rec.penalty_values.clear();
  rec.penalty_words = 1;
  const int n = rec.nmembers;
  int count = 0;
  std::vector<int> values(static_cast<size_t>(n), 0);
  for (size_t a = 0; a < h.views.size(); ++a) {
    std::vector<std::vector<int>> domains;
    for (const CharRecord& r : h.views[a].records) domains.push_back(realized_domain(r));
    // Member 0 varies slowest, as in the enumeration of other complexes.
    std::function<void(int)> assign = [&](int m) {
      if (m == n) {
        if (!stop_after_building && count >= max_combinations)
          err_printf("Too many combinations in complex %i (can't do more than 32767!)", k);
        if (!stop_after_building) {
          rec.combinations.insert(rec.combinations.end(), values.begin(), values.end());
          rec.penalty_bits.push_back(0u);
          h.combination_alignment.push_back(static_cast<int>(a));
        }
        ++count;
        return;
      }
      for (int v : domains[static_cast<size_t>(m)]) {
        values[static_cast<size_t>(m)] = v;
        assign(m + 1);
      }
    };
    assign(0);
  }
  h.set = s;
  rec.nplain_combinations = count;
  rec.ncombinations = count;
  rec.ncombination_words = (count + 31) / 32;
  if (!stop_after_building && count > 0) build_homology_complex_costs(k);
}

int build_homology_complex_costs(int k) {
  ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  HomologyComplex& h = homology_complexes[static_cast<size_t>(k)];
  const int n = rec.ncombinations, nm = rec.nmembers;
  const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
  if (cells > arena_size) ram_exhausted();
  rec.costs.assign(cells, 0);
  rec.min_extra_cost = 0;
  rec.outgroup_steps = 0;
  // The complex weighs what its reference parts weigh.
  rec.member_weight = 0;
  const HomologySet& set = homology_sets[static_cast<size_t>(h.set)];
  for (int c : set.part_chars[0]) rec.member_weight += static_cast<int>(char_records[c].weight);
  // A change between alignments costs more than every terminal hanging
  // from one combination of any single alignment, which bounds the length
  // of every tree under one alignment.
  int64_t largest = 0;
  for (const HomologyAlignmentView& view : h.views) {
    int64_t pair = 0;
    for (const CharRecord& r : view.records) {
      if (!r.active) continue;
      int64_t most = r.weight;
      const auto domain = realized_domain(r);
      for (int a : domain)
        for (int b : domain)
          if (a != b) most = std::max(most, state_cost(r, a, b));
      pair += most;
    }
    largest = std::max(largest, pair);
  }
  const int64_t cross = largest * std::max(ntax, 1) + 1;
  h.cross_cost = static_cast<int32_t>(std::min<int64_t>(cross, infinite_cost / 4));
  for (int from = 0; from < n; ++from) {
    const int a = h.combination_alignment[static_cast<size_t>(from)];
    const std::vector<CharRecord>& records = h.views[static_cast<size_t>(a)].records;
    for (int to = 0; to < n; ++to) {
      if (from == to) continue;
      int64_t total = 0;
      if (h.combination_alignment[static_cast<size_t>(to)] != a) {
        total = h.cross_cost;
      } else {
        for (int m = 0; m < nm; ++m) {
          const int x = rec.value(from, m), y = rec.value(to, m);
          if (x == y || x < 0 || y < 0) continue;
          const CharRecord& r = records[static_cast<size_t>(m)];
          if (ignore_invariant_inapplicables && std::popcount(r.observed_states & missing_test_mask) < 2) continue;
          total += state_cost(r, x, y);
        }
      }
      rec.costs[static_cast<size_t>(from) * static_cast<size_t>(n) + static_cast<size_t>(to)] =
          static_cast<int32_t>(std::min<int64_t>(total, infinite_cost - 1));
    }
  }
  triangle_check = 0;
  rec.asymmetric &= static_cast<unsigned char>(~1u);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (rec.cost(i, j) != rec.cost(j, i)) rec.asymmetric |= 1;
  rec.outgroup_result = min_cost_homology_sets(k);
  return 0;
}

bool homology_combination_fits(int k, int combination, int taxon) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const HomologyComplex& h = homology_complexes[static_cast<size_t>(k)];
  const HomologyAlignmentView& view = h.views[static_cast<size_t>(h.combination_alignment[static_cast<size_t>(combination)])];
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
    if (least < 0 || view.min_cost < least) least = view.min_cost;
  return std::max(least, 0);
}

std::string homology_part_labels(int k, int combination) {
  const HomologyComplex* h = homology_complex(k);
  if (!h) return {};
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const HomologySet& set = homology_sets[static_cast<size_t>(h->set)];
  const auto& alignment = h->views[static_cast<size_t>(h->combination_alignment[static_cast<size_t>(combination)])].alignment;
  std::string text;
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
  return text;
}

bool homology_reference_member(int k, int m) {
  const HomologyComplex* h = homology_complex(k);
  if (!h) return false;
  const int c = complexes[static_cast<size_t>(k)].members[static_cast<size_t>(m)];
  const auto& refs = homology_sets[static_cast<size_t>(h->set)].part_chars[0];
  return std::find(refs.begin(), refs.end(), c) != refs.end();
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
  const HomologySet& set = homology_sets[static_cast<size_t>(h->set)];
  const auto& alignment = h->views[static_cast<size_t>(h->combination_alignment[static_cast<size_t>(combination)])].alignment;
  for (int t = 1; t < set.ntypes; ++t) {
    const auto& chars = set.part_chars[static_cast<size_t>(t)];
    const auto at = std::find(chars.begin(), chars.end(), c);
    if (at == chars.end()) continue;
    const int index = static_cast<int>(at - chars.begin());
    const int p = index / set.part_size, position = index % set.part_size;
    const int marker = char_member_index[chars[static_cast<size_t>(p * set.part_size)]];
    if (marker < 0 || rec.value(combination, marker) != 1) return -1;
    for (int r = 0; r < set.nparts[0]; ++r)
      if (alignment[static_cast<size_t>(t)][static_cast<size_t>(r)] == p)
        return set.part_chars[0][static_cast<size_t>(r * set.part_size + position)];
    return -1;
  }
  return -1;
}
