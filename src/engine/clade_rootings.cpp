// Every rooting of a clipped clade for Sankoff characters with asymmetric
// costs (step matrices, and complexes with inapplicable members). With such
// costs the length of a clade depends on where it is rooted: the branches
// between the old root and the new one change direction. For each node q of
// the clade the rooting on the branch above q is priced by a vector over the
// states of the new root, R_q[x] = the least length of the clade rooted
// there in state x, less the clade's length in its own rooting. Its least
// entry is the rooting's change of length (its shift); the vector less the
// shift goes to the node's asym slots, which the joins read while a swapper
// runs, and the weighted shifts of all characters to rooting_shifts.
//
// With g_n[x] = min_z cost(x, z) + down_n[z] (the subtree of n hanging from
// a node in state x; down vectors normalised) and m_p the least entry of
// g_a + g_b over p's children a, b (what p adds in the down-pass):
//   R_q[x] = g_q[x] + O_q[x],
// where O_q is what the rest of the clade adds when it hangs from the new
// root: for a child a of the old root v (whose sister is b) O_a = g_b - m_v,
// so that R_a is v's own down vector; for a child a of p != v (sister b)
// O_a[x] = min_y cost(x, y) + g_b[y] + O_p[y] - m_p. The old root, a node of
// two branches, drops out (its children are joined directly), as the
// rerooting of the tree vector does.
//
// Under implied weighting each character's fit depends on its own steps, so
// a rooting is priced through the records' current steps: with the clip's
// steps those of the two parts, the rooting on q gives every asymmetric
// character its change of length (rooting_char_steps), the fit of the parts
// changes by the rooting's shift, and the joins of that rooting read the
// steps it gives (use_clade_rooting).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "data/dataset.h"
#include "engine/implied_fields.h"
#include "engine/search_engine.h"
#include "weights/implied_weights.h"

namespace {

constexpr int rooting_max_states = 255;
constexpr int32_t rooting_unreached = INT32_MAX / 4;

// g[x] = min_z rows[x][z] + v[z].
inline void hang(int32_t** rows, int n, const int32_t* v, int32_t* g) {
  for (int x = 0; x < n; ++x) {
    const int32_t* r = rows[x];
    int32_t best = rooting_unreached;
    for (int z = 0; z < n; ++z) best = std::min(best, r[z] + v[z]);
    g[x] = best;
  }
}

// The clade's nodes, parents before children, and per node the O vector
// of one character (kept between clips).
std::vector<int> clade_order;
int clade_count = 0;
std::vector<int32_t> rooting_outside;
// Per node and Sankoff character, the change of the character's length in
// the rooting on the branch above the node (0 for symmetric costs).
std::vector<int32_t> char_steps;
int char_steps_width = 0;

// Implied weighting: the asymmetric characters (Sankoff index and slot),
// their steps on the parts of the clipped tree, and the rooting whose steps
// the records hold (-1: the parts' own).
std::vector<int> asym_index, asym_slot;
std::vector<int> asym_base;
int asym_count = 0;
bool base_taken = false;
int applied_rooting = -1;
// Per weighting set, the homoplasy a rooting adds (scratch of one rooting).
std::vector<double> set_change;
std::vector<int> sets_touched;

// The fit of a Sankoff character weighted by itself at t steps, as the
// joins count it.
inline double own_sankoff_fit(const PackedCharRecord& r, double t) {
  if (!xkimp_on) return r.weight * implied_curve(t / sankoff_unit(r));
  if (constant_code(r.set_code)) return r.weight * t * constant_step_cost;
  const double unit = r.set_code > 0 ? r.set_code : 1;
  return r.weight * own_curve(r, t / unit);
}

inline bool set_member(const PackedCharRecord& r) {
  return xkimp_on && active_set_count && weighting_sets && member_code(r.set_code);
}

}  // namespace

std::vector<double> rooting_shifts;
double least_rooting_shift = 0.0;
const int32_t* rooting_steps_now = nullptr;

const int32_t* rooting_char_steps(int q) {
  return char_steps.data() + static_cast<size_t>(q) * static_cast<size_t>(char_steps_width);
}

void forget_clade_rootings() {
  base_taken = false;
  applied_rooting = -1;
  rooting_steps_now = nullptr;
}

void root_clipped_clade(int v) {
  forget_clade_rootings();
  if (rooting_shifts.size() < static_cast<size_t>(packed_nodes)) rooting_shifts.assign(static_cast<size_t>(packed_nodes), 0.0);
  if (clade_order.size() < static_cast<size_t>(packed_nodes)) clade_order.resize(static_cast<size_t>(packed_nodes));
  const size_t outside_size = static_cast<size_t>(packed_nodes) * rooting_max_states;
  if (rooting_outside.size() < outside_size) rooting_outside.resize(outside_size);
  least_rooting_shift = 0.0;
  int count = 0;
  clade_order[static_cast<size_t>(count++)] = v;
  for (int i = 0; i < count; ++i) {
    const int n = clade_order[static_cast<size_t>(i)];
    rooting_shifts[static_cast<size_t>(n)] = 0.0;
    if (n < packed_ntax) continue;
    clade_order[static_cast<size_t>(count++)] = first_child[n];
    clade_order[static_cast<size_t>(count++)] = second_child[n];
  }
  clade_count = count;
  if (v < packed_ntax) return;
  const int sankoffs = wide_sankoff_count();
  char_steps_width = sankoffs;
  const size_t steps_size = static_cast<size_t>(packed_nodes) * static_cast<size_t>(sankoffs);
  if (char_steps.size() < steps_size) char_steps.resize(steps_size);
  auto steps_of = [&](int n) { return char_steps.data() + static_cast<size_t>(n) * static_cast<size_t>(sankoffs); };
  for (int i = 0; i < count; ++i) std::fill(steps_of(clade_order[static_cast<size_t>(i)]), steps_of(clade_order[static_cast<size_t>(i)]) + sankoffs, 0);
  int32_t ga[rooting_max_states], gb[rooting_max_states], t[rooting_max_states];
  for (int u = 0; u < sankoffs; ++u) {
    const WideField f = sankoff_field(u);
    const PackedCharRecord& rec = packed_char_records[f.slot];
    const int ns = std::min<int>(rec.nstates, rooting_max_states);
    if (!rec.asymmetric) {
      // Symmetric costs: the branch vectors of the clade already price
      // every rooting, at no change of length.
      for (int i = 1; i < count; ++i) {
        const int n = clade_order[static_cast<size_t>(i)];
        std::copy(search_sankoff_costs[n].branch[u], search_sankoff_costs[n].branch[u] + ns,
                  search_sankoff_costs[n].asym[u]);
        set_field(node_sets[n].asym, f, field_of(node_sets[n].branch, f));
      }
      std::copy(search_sankoff_costs[v].down[u], search_sankoff_costs[v].down[u] + ns, search_sankoff_costs[v].asym[u]);
      set_field(node_sets[v].asym, f, field_of(node_sets[v].down, f));
      continue;
    }
    int32_t** rows = rec.cost_rows;
    const double weight = rec.weight;
    const size_t width = static_cast<size_t>(ns);
    auto outside_of = [&](int n) { return rooting_outside.data() + static_cast<size_t>(n) * width; };
    // R of node n from g_n and O_n: normalised into its asym slot, its
    // least entry the rooting's shift.
    auto finish = [&](int n, const int32_t* g, const int32_t* o) {
      int32_t* out = search_sankoff_costs[n].asym[u];
      int32_t least = rooting_unreached;
      for (int x = 0; x < ns; ++x) {
        out[x] = std::min(rooting_unreached, g[x] + o[x]);
        least = std::min(least, out[x]);
      }
      uint32_t zero = 0;
      for (int x = 0; x < ns; ++x) {
        out[x] -= least;
        if (out[x] == 0 && x < 32) zero |= uint32_t{1} << x;
      }
      set_field(node_sets[n].asym, f, zero);
      rooting_shifts[static_cast<size_t>(n)] += weight * static_cast<double>(least);
      steps_of(n)[u] = least;
    };
    // O of child c from its sister's g (gs), the parent's O (null for the
    // old root, which drops out) and the parent's least m.
    auto outside = [&](int c, const int32_t* gs, const int32_t* op, int32_t m) {
      int32_t* oc = outside_of(c);
      if (!op) {
        for (int x = 0; x < ns; ++x) oc[x] = gs[x] - m;
        return;
      }
      for (int y = 0; y < ns; ++y) t[y] = std::min(rooting_unreached, gs[y] + op[y]);
      for (int x = 0; x < ns; ++x) {
        const int32_t* r = rows[x];
        int32_t best = rooting_unreached;
        for (int y = 0; y < ns; ++y) best = std::min(best, r[y] + t[y]);
        oc[x] = best - m;
      }
    };
    std::copy(search_sankoff_costs[v].down[u], search_sankoff_costs[v].down[u] + ns, search_sankoff_costs[v].asym[u]);
    set_field(node_sets[v].asym, f, field_of(node_sets[v].down, f));
    // Parents before children: each internal node gives its two children
    // their O and R (every child's g is made once).
    for (int i = 0; i < count; ++i) {
      const int n = clade_order[static_cast<size_t>(i)];
      if (n < packed_ntax) continue;
      const int a = first_child[n], b = second_child[n];
      hang(rows, ns, search_sankoff_costs[a].down[u], ga);
      hang(rows, ns, search_sankoff_costs[b].down[u], gb);
      int32_t m = rooting_unreached;
      for (int x = 0; x < ns; ++x) m = std::min(m, ga[x] + gb[x]);
      const int32_t* on = n == v ? nullptr : outside_of(n);
      outside(a, gb, on, m);
      outside(b, ga, on, m);
      finish(a, ga, outside_of(a));
      finish(b, gb, outside_of(b));
    }
  }
  for (int i = 1; i < count; ++i)
    least_rooting_shift = std::min(least_rooting_shift, rooting_shifts[static_cast<size_t>(clade_order[static_cast<size_t>(i)])]);
}

void price_clade_rootings_by_fit(int v) {
  forget_clade_rootings();
  if (v < packed_ntax) return;
  const int sankoffs = char_steps_width;
  if (static_cast<int>(asym_index.size()) < sankoffs) {
    asym_index.resize(static_cast<size_t>(sankoffs));
    asym_slot.resize(static_cast<size_t>(sankoffs));
    asym_base.resize(static_cast<size_t>(sankoffs));
  }
  const int sets = xkimp_on && weighting_sets ? active_set_count : 0;
  if (static_cast<int>(set_change.size()) < sets) {
    set_change.assign(static_cast<size_t>(sets), 0.0);
    sets_touched.reserve(static_cast<size_t>(sets));
  }
  asym_count = 0;
  bool moves_sets = false;
  for (int u = 0; u < sankoffs; ++u) {
    const int slot = sankoff_field(u).slot;
    const PackedCharRecord& r = packed_char_records[slot];
    if (!r.asymmetric) continue;
    asym_index[static_cast<size_t>(asym_count)] = u;
    asym_slot[static_cast<size_t>(asym_count)] = slot;
    asym_base[static_cast<size_t>(asym_count)] = r.current_steps;
    ++asym_count;
    if (set_member(r)) moves_sets = true;
  }
  base_taken = true;
  least_rooting_shift = 0.0;
  for (int i = 1; i < clade_count; ++i) {
    const int n = clade_order[static_cast<size_t>(i)];
    const int32_t* d = rooting_char_steps(n);
    double shift = 0.0;
    for (int k = 0; k < asym_count; ++k) {
      const int32_t change = d[asym_index[static_cast<size_t>(k)]];
      if (!change) continue;
      const PackedCharRecord& r = packed_char_records[asym_slot[static_cast<size_t>(k)]];
      const double t = asym_base[static_cast<size_t>(k)];
      if (set_member(r)) {
        const int a = r.set_code & set_code_number_mask;
        if (set_change[static_cast<size_t>(a)] == 0.0) sets_touched.push_back(a);
        set_change[static_cast<size_t>(a)] += static_cast<double>(change) * r.weight;
        continue;
      }
      shift += own_sankoff_fit(r, t + change) - own_sankoff_fit(r, t);
    }
    for (const int a : sets_touched) {
      const WeightingSet& w = weighting_sets[a];
      shift += set_fit_of(w, w.homoplasy + set_change[static_cast<size_t>(a)]) - set_fit_of(w, w.homoplasy);
      set_change[static_cast<size_t>(a)] = 0.0;
    }
    sets_touched.clear();
    rooting_shifts[static_cast<size_t>(n)] = shift;
    least_rooting_shift = std::min(least_rooting_shift, shift);
  }
  // A weighting set's homoplasy follows the rooting, and with it the fit
  // of every packed member's step: the joins of node clusters, read at the
  // parts' own steps, bound no rooting.
  if (moves_sets) least_rooting_shift = -1e300;
}

void use_clade_rooting(int q) {
  rooting_steps_now = rooting_char_steps(q);
  if (!base_taken || q == applied_rooting) return;
  applied_rooting = q;
  const int32_t* d = rooting_steps_now;
  bool sets = false;
  for (int k = 0; k < asym_count; ++k) {
    PackedCharRecord& r = packed_char_records[asym_slot[static_cast<size_t>(k)]];
    const int now = asym_base[static_cast<size_t>(k)] + d[asym_index[static_cast<size_t>(k)]];
    if (now == r.current_steps) continue;
    if (set_member(r)) {
      add_set_homoplasy(r.set_code, static_cast<double>(now - r.current_steps) * r.weight);
      sets = true;
    }
    r.current_steps = now;
  }
  if (sets)
    for (int a = 0; a < active_set_count; ++a) weighting_sets[a].stamp = 0;
}
