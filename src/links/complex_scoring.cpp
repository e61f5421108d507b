// Complexes on given trees. Each complex is optimised as one character whose
// states are its legal combinations: every node holds, per combination, the
// least cost of its subtree (a Sankoff down-pass over the combinations'
// cost matrix), the up-pass gives the final sets, and a reconstruction
// drawn at random turns back into states and steps of the members.
#include "links/complex_scoring.h"

#include <algorithm>
#include <cstdlib>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/outgroup.h"
#include "data/weighting_state.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "links/complexes.h"
#include "links/homology_complexes.h"
#include "links/individual_weights.h"
#include "weights/implied_weights.h"
#include "weights/weighting_sets.h"

namespace {

// Keeps one cost table and one table of bit sets per complex, shared by the functions below.
// Terminals' rows are filled when the tables are made; scoring a tree rewrites the internal nodes'
// costs, and the final sets or a random draw then read those costs and rewrite the internal sets.
// So a tree must be scored before either is asked for, and asked for with that same tree. A draw
// leaves its result in chosen_combination, from which the mapping step derives the members' states
// and step counts. The scored mark of a complex (0 unscored, 1 scored, 2 final sets made) keeps
// this order when work arrives member by member.
struct ComplexTables {
  int n = 0, words = 0;
  std::vector<int32_t> costs;  // node_slots x n
  std::vector<uint32_t> sets;  // node_slots x words
};
std::vector<ComplexTables> tables;
// Scratch rows sized for the complex with most combinations. edge_costs is overwritten at each
// node of the up-pass and of the random draw, so nothing in it outlives one node.
std::vector<int32_t> edge_costs, saved_root_costs;
// cost_ties lists tied combinations, member_states holds one member's state per node while it is
// mapped, and state_origins counts how often each state arises for that member.
std::vector<int> cost_ties, member_states, state_origins;

// Sums of costs saturate at the impossible cost instead of wrapping.
inline int32_t add_costs(int32_t a, int32_t b) {
  // Tested before adding, so that an impossible cost stays impossible whatever is added to it.
  if (a >= infinite_cost || b >= infinite_cost) return infinite_cost;
  const int64_t s = static_cast<int64_t>(a) + b;
  return s >= infinite_cost ? infinite_cost : static_cast<int32_t>(s);
}

// Combination i is bit i & 31 of word i >> 5: combination 37 is bit 5 of word 1.
inline bool has_bit(const uint32_t* set, int i) { return (set[i >> 5] >> (i & 31)) & 1u; }
inline void put_bit(uint32_t* set, int i) { set[i >> 5] |= 1u << (i & 31); }

// Tables made for other complexes (a rebuild since) are made again.
ComplexTables& tables_of(int k) {
  // Making the tables again covers every complex and resets chosen_combination, so pointers into
  // the old tables and any reconstruction held are lost. An empty complex still gets one column,
  // hence the same max with 1 on both sides.
  if (k < 0 || static_cast<size_t>(k) >= tables.size() ||
      tables[static_cast<size_t>(k)].n != std::max(complexes[static_cast<size_t>(k)].ncombinations, 1))
    prepare_complex_tables();
  return tables[static_cast<size_t>(k)];
}

// e[j] = cost from combination `from` to j plus the node's cost of j.
void costs_from(const ComplexRecord& rec, const int32_t* node_costs, int from, int32_t* e) {
  const int n = rec.ncombinations;
  // Rows are the parent's combination and columns the child's; the order matters when the cost
  // matrix is asymmetric.
  const int32_t* row = &rec.costs[static_cast<size_t>(from) * static_cast<size_t>(n)];
  for (int j = 0; j < n; ++j) e[j] = add_costs(row[j], node_costs[j]);
}

// The member's state code in combination i: a reference to another member
// is followed; -2 (an absent part) stays -2.
int member_value(const ComplexRecord& rec, int i, int m) {
  int v = rec.value(i, m);
  // References are stored as -3 minus the character number, so -3 points to character 0 and -8 to
  // character 5. The guard ends the loop after nmembers hops even if references form a circle.
  for (int guard = 0; v < -2 && guard < rec.nmembers; ++guard) {
    const int c = -v - 3;
    if (!char_member_index || c < 0 || c >= nchar) break;
    v = rec.value(i, char_member_index[c]);
  }
  return v;
}

uint32_t cell_of_value(int v) {
  // The sign test is needed because a negative number can also have new_state_bit set.
  if (v & new_state_bit && v >= 0) return missing_mask;
  // Inapplicable takes the highest bit of the cell. -2 would end up here too, so callers turn it
  // into missing_mask before calling.
  if (v < 0) return 1u << (8 * cell_width - 1);
  return 1u << v;
}

}  // namespace

void prepare_complex_tables() {
  tables.assign(static_cast<size_t>(ncomplexes), {});
  int largest = 1;
  for (int k = 0; k < ncomplexes; ++k) {
    const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
    ComplexTables& t = tables[static_cast<size_t>(k)];
    // The count has to be in place before complex_node_costs is called below: tables_of compares
    // it and would otherwise start this function again without end.
    t.n = std::max(rec.ncombinations, 1);
    // Rounded up to whole words: 32 combinations take one word, 33 take two.
    t.words = (t.n + 31) / 32;
    largest = std::max(largest, t.n);
    // A terminal keeps the impossible cost for combinations that do not fit its data and gets 0
    // for those that do. This does not depend on the tree, so scoring never has to refill
    // terminals.
    t.costs.assign(static_cast<size_t>(node_slots) * static_cast<size_t>(t.n), infinite_cost);
    t.sets.assign(static_cast<size_t>(node_slots) * static_cast<size_t>(t.words), 0u);
    for (int taxon = 0; taxon < ntax; ++taxon) {
      int32_t* costs = complex_node_costs(k, taxon);
      uint32_t* set = complex_node_set(k, taxon);
      for (int i = 0; i < rec.ncombinations; ++i)
        if (combination_fits(rec, i, taxon)) {
          costs[i] = 0;
          put_bit(set, i);
        }
    }
  }
  edge_costs.assign(static_cast<size_t>(largest), 0);
  saved_root_costs.assign(static_cast<size_t>(largest), 0);
  cost_ties.assign(static_cast<size_t>(largest), 0);
  // -1 means that no combination is chosen at the node.
  chosen_combination.assign(static_cast<size_t>(node_slots), -1);
  member_states.assign(static_cast<size_t>(node_slots), 0);
  state_origins.assign(static_cast<size_t>(8 * cell_width), 0);
}

int32_t* complex_node_costs(int k, int node) {
  ComplexTables& t = tables_of(k);
  return &t.costs[static_cast<size_t>(node) * static_cast<size_t>(t.n)];
}

uint32_t* complex_node_set(int k, int node) {
  ComplexTables& t = tables_of(k);
  return &t.sets[static_cast<size_t>(node) * static_cast<size_t>(t.words)];
}

// Changes the row it is given: the tied minima become impossible and the chosen one becomes 0,
// while dearer entries stay. From {4, 2, 7, 2} with index 3 drawn, the row is left as {4,
// infinite, 7, 0}. If no entry is possible, it returns 0 and leaves the row alone.
int pick_random_minimum(int32_t* costs, int n) {
  int32_t best = infinite_cost;
  for (int i = 0; i < n; ++i) best = std::min(best, costs[i]);
  if (best >= infinite_cost) return 0;
  if (cost_ties.size() < static_cast<size_t>(n)) cost_ties.resize(static_cast<size_t>(n));
  int ties = 0;
  for (int i = 0; i < n; ++i)
    if (costs[i] == best) cost_ties[static_cast<size_t>(ties++)] = i;
  // A random number is drawn only when there is a real tie.
  const int chosen = cost_ties[static_cast<size_t>(ties > 1 ? random_below(ties) : 0)];
  for (int i = 0; i < ties; ++i) costs[cost_ties[static_cast<size_t>(i)]] = infinite_cost;
  costs[chosen] = 0;
  return chosen;
}

// Lets later code recognise a minimum by testing for 0: {4, 2, 7, 2} becomes {4, 0, 7, 0}. The
// true minimum is gone from the row afterwards, and a row without a possible entry is left
// unchanged.
void mark_cost_minima(int32_t* costs, int n) {
  int32_t best = infinite_cost;
  for (int i = 0; i < n; ++i) best = std::min(best, costs[i]);
  if (best >= infinite_cost) return;
  for (int i = 0; i < n; ++i)
    if (costs[i] == best) costs[i] = 0;
}

double score_complex_on_tree(const int* tree, int k) {
  ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  if (rec.asymmetric && outgroup >= 0 && outgroup < ntax && tree[outgroup] != ntax)
    err_printf("To optimize inapplicable characters, trees must \nbe rooted on current outgroup (%s)\n",
               taxon_names && taxon_names[outgroup] ? taxon_names[outgroup] : "");
  if (iterating_reconstructions) err_abort("Cannot score trees while reconstructions of complexes are iterated");
  // Individual weighting has its own scoring, so the down-pass tables here are not filled for such
  // a complex.
  if (rec.iiw) return score_iiw_complex_tree(tree, k);
  const int n = rec.ncombinations;
  const int nint = build_node_lists(node_list, tree);
  // The list runs from the root outwards, so going backwards finishes the children before their
  // parent.
  for (int x = nint - 1; x >= 0; --x) {
    const int v = node_list[x];
    int32_t* node = complex_node_costs(k, v);
    std::fill(node, node + n, 0);
    for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) {
      if (ch < ntax && taxon_active && !taxon_active[ch]) err_abort("You cannot optimize trees that include inactive taxa");
      const int32_t* child = complex_node_costs(k, ch);
      for (int i = 0; i < n; ++i) {
        if (node[i] >= infinite_cost) continue;
        const int32_t* row = &rec.costs[static_cast<size_t>(i) * static_cast<size_t>(n)];
        int32_t best = infinite_cost;
        // With a row of {0, 3} and child costs of {5, 1}, the child adds min(5, 4) = 4. Stopping
        // at 0 relies on costs never being negative.
        for (int j = 0; j < n && best > 0; ++j) best = std::min(best, add_costs(row[j], child[j]));
        node[i] = add_costs(node[i], best);
      }
    }
  }
  int32_t* root = complex_node_costs(k, ntax);
  // Bit 2 ties the root to the outgroup: only combinations that fit the outgroup's data, those
  // with cost 0 there, remain possible at the root.
  if ((rec.asymmetric & 2) && outgroup >= 0 && outgroup < ntax) {
    const int32_t* out = complex_node_costs(k, outgroup);
    for (int i = 0; i < n; ++i)
      if (out[i] != 0) root[i] = infinite_cost;
  }
  int32_t length = infinite_cost;
  for (int i = 0; i < n; ++i) length = std::min(length, root[i]);
  // When no combination is possible at the root, the length counts as 0, so the impossible cost
  // does not enter any sum.
  if (length >= infinite_cost) length = 0;
  rec.score = length;
  double result;
  if (!kimp_on) {
    result = static_cast<double>(length) - rec.outgroup_steps;
  } else {
    // Under implied weighting the stored score includes the base extra steps; complex_branch_cost
    // later starts from this same value.
    rec.score = static_cast<double>(length) + rec.base_extra_steps;
    int h = static_cast<int>(rec.score - rec.outgroup_result);
    if (h < 0) {
      h = 0;
      negative_homoplasy_seen = 1;
    }
    const int first = rec.members[0];
    const double weight = rec.member_weight > 0 ? rec.member_weight : 1;
    if (xkimp_on && wt_set_count > 0 && rec.weight_set >= 0) {
      // The set's fit counts the complex's homoplasy through its first
      // member's steps.
      for (int m : rec.members) char_records[m].steps = 0;
      char_records[first].steps = h;
      result = length;
    } else if (xkimp_on && is_constant_weight(first)) {
      const double fit = (length - rec.outgroup_result) / weight * constant_step_cost;
      for (int m : rec.members) char_records[m].fit = fit;
      result = weight * fit;
    } else {
      // Homoplasy is taken per unit of weight and the fit multiplied back by it: h = 6 with weight
      // 2 gives d = 3, and with kval 3 a fit of 3 / (3 + 3) = 0.5 and a result of 1.
      const double d = h / weight;
      const bool own = xkimp_on && individual_concavities && rec.complex_concavity != kval;
      const double fit = own ? rec.concavity_ratio * d / (d + rec.complex_concavity) : d / (d + kval);
      for (int m : rec.members) char_records[m].fit = fit;
      result = weight * fit;
    }
  }
  if (map_complex_members) {
    // The draw overwrites the root's costs, so they are put back afterwards. The mapping needs
    // only the chosen combinations and the terminals' sets.
    std::copy(root, root + n, saved_root_costs.begin());
    seed_random();
    pick_random_reconstruction(tree, k);
    std::copy(saved_root_costs.begin(), saved_root_costs.begin() + n, root);
    map_complex_reconstruction(tree, k);
  }
  rec.fit = result;
  return result;
}

void final_complex_sets(const int* tree, int k) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  if (rec.iiw) return;
  const int n = rec.ncombinations, words = tables_of(k).words;
  const int nodes = tree_node_count(tree);
  const int nint = build_node_lists(node_list, tree);
  int32_t* root = complex_node_costs(k, ntax);
  uint32_t* root_set = complex_node_set(k, ntax);
  std::fill(root_set, root_set + words, 0u);
  // From here on the root's row no longer holds the tree's length; that has to be read from the
  // score.
  mark_cost_minima(root, n);
  for (int i = 0; i < n; ++i)
    if (root[i] == 0) put_bit(root_set, i);
  int32_t* e = edge_costs.data();
  // Parents come before children, so the parent's set is final when the node reads it. The node's
  // set is the union of the cheapest combinations over each combination its parent may have.
  for (int x = 1; x < nint; ++x) {
    const int v = node_list[x];
    uint32_t* set = complex_node_set(k, v);
    std::fill(set, set + words, 0u);
    const uint32_t* parent_set = complex_node_set(k, tree[v]);
    const int32_t* node = complex_node_costs(k, v);
    for (int j = 0; j < n; ++j) {
      if (!has_bit(parent_set, j)) continue;
      costs_from(rec, node, j, e);
      const int32_t best = *std::min_element(e, e + n);
      for (int i = 0; i < n; ++i)
        if (e[i] == best && best < infinite_cost) put_bit(set, i);
    }
  }
  // The sets are turned back into characters: an internal node's cell is the union of the member's
  // states over the node's combinations. Terminals keep their observed cells.
  for (int m = 0; m < rec.nmembers; ++m) {
    const int c = rec.members[static_cast<size_t>(m)];
    for (int v = ntax; v < nodes; ++v) {
      const uint32_t* set = complex_node_set(k, v);
      uint32_t cell = 0;
      for (int i = 0; i < n; ++i)
        if (has_bit(set, i)) {
          const int value = member_value(rec, i, m);
          cell |= value == -2 ? missing_mask : cell_of_value(value);
        }
      set_cell(v, c, cell);
    }
  }
}

void pick_random_reconstruction(const int* tree, int k) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const int n = rec.ncombinations, words = tables_of(k).words;
  const int nint = build_node_lists(node_list, tree);
  // This works directly on the root's stored costs and alters them, whereas the other nodes use
  // the scratch row and keep their down-pass costs.
  chosen_combination[static_cast<size_t>(ntax)] = pick_random_minimum(complex_node_costs(k, ntax), n);
  uint32_t* root_set = complex_node_set(k, ntax);
  std::fill(root_set, root_set + words, 0u);
  put_bit(root_set, chosen_combination[static_cast<size_t>(ntax)]);
  int32_t* e = edge_costs.data();
  for (int x = 1; x < nint; ++x) {
    const int v = node_list[x];
    uint32_t* set = complex_node_set(k, v);
    std::fill(set, set + words, 0u);
    // Only the combination drawn for the parent counts here, so the choices together form a single
    // reconstruction of least cost. The node's set shrinks to that one choice.
    costs_from(rec, complex_node_costs(k, v), chosen_combination[static_cast<size_t>(tree[v])], e);
    const int chosen = pick_random_minimum(e, n);
    chosen_combination[static_cast<size_t>(v)] = chosen;
    put_bit(set, chosen);
  }
}

int best_combination(int k, int node, int parent) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const uint32_t* set = complex_node_set(k, node);
  const int n = rec.ncombinations;
  const int j = chosen_combination[static_cast<size_t>(parent)];
  // Without a choice at the parent, a node that admits every combination stays undecided (-1);
  // otherwise its lowest-numbered combination is taken.
  if (j < 0) {
    int first = -1;
    bool all = true;
    for (int i = 0; i < n; ++i) {
      if (has_bit(set, i)) {
        if (first < 0) first = i;
      } else {
        all = false;
      }
    }
    return all ? -1 : first;
  }
  int best = -1;
  int32_t least = infinite_cost;
  for (int i = 0; i < n; ++i)
    if (has_bit(set, i) && (best < 0 || rec.cost(j, i) < least)) {
      best = i;
      least = rec.cost(j, i);
    }
  return best;
}

void map_complex_reconstruction(const int* tree, int k) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const int nodes = tree_node_count(tree);
  // Terminals are settled here from their parents' choices, so the internal nodes must already
  // have theirs.
  for (int t = 0; t < ntax; ++t)
    if (tree[t] != 0) chosen_combination[static_cast<size_t>(t)] = best_combination(k, t, tree[t]);
  for (int m = 0; m < rec.nmembers; ++m) {
    const int c = rec.members[static_cast<size_t>(m)];
    CharRecord& r = char_records[c];
    const bool in_set = homology_sets_in_effect && homology_set_of(c) >= 0;
    // State of the member at each node: -1 inapplicable, -2 unknown.
    for (int v = 0; v < nodes; ++v) {
      if (v < ntax && tree[v] == 0) continue;
      const int i = chosen_combination[static_cast<size_t>(v)];
      int value = i < 0 ? -2 : member_value(rec, i, m);
      if (value >= 0 && (value & new_state_bit)) value &= 0xffff;
      member_states[static_cast<size_t>(v)] = value;
      if (v >= ntax) set_cell(v, c, value == -2 ? missing_mask : cell_of_value(value));
    }
    // A member of a set of ambiguous homology counts its changes as the
    // alignment of the reconstruction realizes it (unweighted); a character
    // the alignment leaves out takes no steps.
    if (const CharRecord* realized = homology_member_record(k, chosen_combination[static_cast<size_t>(ntax)], m)) {
      int64_t changes = 0;
      for (int v = 0; v < nodes; ++v) {
        if (v == ntax || (v < ntax && tree[v] == 0)) continue;
        const int s = member_states[static_cast<size_t>(v)], p = member_states[static_cast<size_t>(tree[v])];
        // Gains, losses and unknown states add nothing here; only changes between two applicable
        // states count.
        if (s < 0 || p < 0 || s == p) continue;
        if (is_sankoff_char(*realized)) changes += realized->cost_matrix[p][s];
        else if (realized->additive) changes += std::abs(s - p);
        else ++changes;
      }
      r.steps = static_cast<int32_t>(changes);
      continue;
    }
    const bool sankoff = is_sankoff_char(r);
    int largest_cost = 0;
    if (sankoff)
      for (int a = 0; a < static_cast<int>(r.nstates); ++a)
        for (int b = 0; b < static_cast<int>(r.nstates); ++b)
          if (a != b) largest_cost = std::max(largest_cost, r.cost_matrix[a][b]);
    std::fill(state_origins.begin(), state_origins.end(), 0);
    int64_t total = 0;
    const int root_state = member_states[static_cast<size_t>(ntax)];
    // The minimum steps pay for the member's first appearance only where
    // the root leaves it inapplicable; below an applicable root every
    // appearance is a further origin.
    bool first_appearance = root_state < 0;
    // The root's state is counted as an origin, so that its later reappearances are extra.
    if (root_state >= 0 && root_state < static_cast<int>(state_origins.size())) ++state_origins[static_cast<size_t>(root_state)];
    for (int v = 0; v < nodes; ++v) {
      if (v == ntax || (v < ntax && tree[v] == 0)) continue;
      const int s = member_states[static_cast<size_t>(v)];
      const int p = member_states[static_cast<size_t>(tree[v])];
      if (s == -2 || p == -2 || s == p) continue;
      if (s >= 0 && p == -1) {
        // The first appearance of the member below an inapplicable parent is
        // free; every later one is a further origin.
        if (!r.additive && !sankoff) ++state_origins[static_cast<size_t>(s)];
        else if (!first_appearance) total += r.additive ? r.min_steps : largest_cost;
        first_appearance = false;
        continue;
      }
      // Losing the member, from applicable to inapplicable, costs no steps.
      if (s < 0 || p < 0) continue;
      if (in_set) total += 1;
      else if (sankoff) total += r.cost_matrix[p][s];
      else if (r.additive) total += std::abs(s - p);
      else ++state_origins[static_cast<size_t>(s)];
    }
    int extra = 0;
    if (!in_set && !sankoff && !r.additive) {
      // The first origin of each state is covered by the minimum steps. Origins of {2, 1, 3} give
      // 1 + 0 + 2 = 3 extra steps.
      for (int n : state_origins)
        if (n > 0) extra += n - 1;
    } else if (!in_set) {
      extra = static_cast<int>(total) - r.min_steps;
    } else {
      extra = static_cast<int>(total);
    }
    // For additive and cost-matrix members the minimum subtracted above is added back, so their
    // steps equal the total.
    r.steps = (in_set ? 0 : r.min_steps) + extra;
  }
}

// Takes the cheapest change between any combination in the parent's set and any in the node's, so
// both sets must be current for the tree.
double complex_branch_cost(int k, int node, int parent) {
  const ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const uint32_t* a = complex_node_set(k, parent);
  const uint32_t* b = complex_node_set(k, node);
  int32_t least = infinite_cost;
  for (int i = 0; i < rec.ncombinations && least > 0; ++i) {
    if (!has_bit(a, i)) continue;
    for (int j = 0; j < rec.ncombinations && least > 0; ++j)
      if (has_bit(b, j)) least = std::min(least, rec.cost(i, j));
  }
  if (least >= infinite_cost) least = 0;
  if (!kimp_on) return least;
  const double weight = rec.member_weight > 0 ? rec.member_weight : 1;
  const double d = static_cast<int>(least + rec.score - rec.outgroup_result) / weight;
  double g;
  if (xkimp_on && is_constant_weight(rec.members[0])) g = d * constant_step_cost;
  else if (xkimp_on && individual_concavities && rec.complex_concavity != kval) g = rec.concavity_ratio * d / (d + rec.complex_concavity);
  else g = d / (d + kval);
  // The result is the rise in weighted fit, which depends on the homoplasy already present. With
  // weight 1, kval 3 and homoplasy 3 (fit 0.5), a branch of 3 steps gives 6 / 9 - 0.5, about 0.17.
  return weight * g - rec.fit;
}

double sum_complex_branch_length(int node, const int* tree) {
  double sum = 0.0;
  // The node must have a parent, so this is not for the root.
  for (int k = 0; k < ncomplexes; ++k) sum += complex_branch_cost(k, node, tree[node]);
  return sum;
}

bool scored_as_complex_member(int c) {
  // The range of c is checked before complex_of looks it up.
  return ncomplexes > 0 && char_complex && c >= 0 && c < nchar && complex_of(c) >= 0 && complex_of(c) < ncomplexes;
}

// Returns the whole complex's score for the first member asked and 0 for the rest, so a sum over
// characters counts it once. With members 4, 9 and 12 visited in order, 4 brings the score and the
// others 0.
double score_complex_member(const int* tree, int c) {
  ComplexRecord& rec = complexes[static_cast<size_t>(complex_of(c))];
  // A full pass meets the lowest member first: it always scores afresh, so
  // that callers scoring that character alone never see an older tree.
  if (c == *std::min_element(rec.members.begin(), rec.members.end())) rec.scored = 0;
  if (rec.scored) return 0.0;
  // Cleared before scoring, because scoring may itself write the members' steps and fits.
  for (int m : rec.members) {
    char_records[m].steps = 0;
    char_records[m].fit = 0.0;
  }
  rec.scored = 1;
  return score_complex_on_tree(tree, complex_of(c));
}

void reconstruct_complex_member(const int* tree, int c) {
  const int k = complex_of(c);
  ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  if (rec.scored == 2) return;
  // A complex already scored is not scored again, so the tree must be the one it was scored on.
  // The mark 2 then spares the remaining members the same up-pass.
  if (rec.scored == 0) score_complex_on_tree(tree, k);
  final_complex_sets(tree, k);
  rec.scored = 2;
}
