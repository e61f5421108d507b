/*
 * Scores a binary tree under the Mk model by passing vectors of partial likelihoods along its
 * branches. prepare_mk_model turns the data matrix into columns, priors and leaf vectors in
 * mk_model. bind_mk_tree then lays out one tree in mk_tree, sizes its vectors from those columns
 * and zeroes the branch lengths, which must be filled in before evaluation. mk_evaluate_tree
 * combines children into down vectors, builds up vectors for the rest of the tree, and sums the
 * root over the characters. Members of complexes get no part in these columns; the complex_
 * routines supply their share.
 */
#include "lik/mk_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/tree_vectors.h"
#include "lik/complex_likelihood.h"
#include "lik/complex_passes.h"
#include "weights/user_minima.h"

namespace {

MkModel& M = mk_model;
MkTreeState& T = mk_tree;

// A zero likelihood enters the logarithm as this.
constexpr double log_of_zero = -1e21;
// Partial vectors whose largest entry falls below this are rescaled.
constexpr double rescale_below = 1e-100;

int warned_char_types = 0;  // bit 0 continuous/landmark, bit 1 additive/Sankoff

void warn_lik_char_types() {
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active) continue;
    if (!lik_discrete(r) && !(warned_char_types & 1)) {
      warned_char_types |= 1;
      warn_user("Likelihood calculations apply ony to discrete characters.\nContinuous/landmark characters will be ignored.");
    }
    if (lik_discrete(r) && (r.additive || is_sankoff_char(r)) && !(warned_char_types & 2)) {
      warned_char_types |= 2;
      warn_user(
          "Likelihood calculations apply ony to nonadditive characters.\nAdditive/Sankoff characters will be "
          "considered as non-additive.");
    }
  }
}

int nstates_of(int c) { return lik_state_count(c); }

void setup_state_priors() {
  const int sprior = lik_settings.sprior;
  const int K = M.slots;
  // M.slots must be set before this runs. Under equal priors the vectors stay zero and unread,
  // since column_priors returns null.
  M.state_priors.assign(usize(K), 0.0);
  M.char_priors.assign(usize(nchar), std::vector<double>(usize(K), 0.0));
  if (sprior == sprior_equal) return;
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active && !lik_discrete(char_records[c]))
      err_abort("Likelihood (Mk model) can't be done on continuous/landmark chars.");
  long long all_cells = 0;
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active) continue;
    std::vector<double>& mine = M.char_priors[usize(c)];
    if (sprior == sprior_user) {
      int32_t** m = kept_char_records ? kept_char_records[c].cost_matrix : nullptr;
      const int k = nstates_of(c);
      // User priors sit in row 0 of the kept cost matrix in units of 1/10000, so 2500 means 0.25.
      // With no matrix, or a zero first entry, each state gets 1/k.
      for (int s = 0; s < k && s < K; ++s) mine[usize(s)] = m && m[0][0] != 0 ? m[0][s] * 0.0001 : 1.0 / k;
      continue;
    }
    std::vector<double> count(usize(K), 0.0);
    long long cells = 0;
    for (int t = 0; t < ntax; ++t) {
      if (taxon_active && !taxon_active[t]) continue;
      const uint32_t cell = get_cell(t, c);
      if (cell_is_missing(cell)) continue;
      ++cells;
      // A user-defined state space may be wider than a cell's 32 states.
      for (int s = 0; s < K; ++s)
        if (s < 32 && ((cell >> s) & 1)) count[usize(s)] += 1.0;
    }
    all_cells += cells;
    for (int s = 0; s < K; ++s) M.state_priors[usize(s)] += count[usize(s)];
    if (cells > 0)
      for (int s = 0; s < K; ++s) mine[usize(s)] = count[usize(s)] / static_cast<double>(cells);
  }
  // The common vector need not sum to 1 when cells are polymorphic.
  if (all_cells > 0)
    for (double& p : M.state_priors) p /= static_cast<double>(all_cells);
}

// The prior weights of column col (null: equal priors, 1/k each).
const double* column_priors(int col) {
  if (lik_settings.sprior == sprior_equal) return nullptr;
  if (lik_settings.sprior == sprior_empirical) return M.state_priors.data();
  const int c = M.column_owner[usize(col)];
  return M.char_priors[usize(c < nchar ? c : 0)].data();
}

// Σ_j P(i, j) v_j = a x (Σ_j w_j v_j) + b x v_i for the branch of length t
// in column col, with w the priors (1 under equal priors).
struct BranchFactors {
  double a = 0, b = 1;
};

BranchFactors branch_factors(int col, double t) {
  // At length zero P would be the identity, and two sister leaves with different states would get
  // likelihood 0; a tiny length leaves a small chance of change.
  if (t <= 0) t = 1e-9;
  const int k = M.char_states[usize(col)];
  BranchFactors f;
  if (k <= 1) return f;  // the identity
  if (lik_settings.sprior == sprior_equal) {
    // P has same on its diagonal and change elsewhere, so the product is change x Σ_j v_j + (same
    // - change) x v_i. For k = 2 and t = 0.5, e^-1 = 0.368 gives same = 0.684 and change = 0.316,
    // hence a = 0.316 and b = 0.368.
    double same, change;
    mk_equal_probs(t, k, &same, &change);
    f.a = change;
    f.b = same - change;
    return f;
  }
  // With unequal priors P(i, j) is (1 - e) w_j, plus e when i = j. The rate comes from
  // global_states, not k, so all columns with k > 1 share these factors.
  const double G = M.global_states;
  const double e = std::exp(-(G > 1 ? t * G / (G - 1) : t));
  f.a = 1.0 - e;
  f.b = e;
  return f;
}

// The factors of one branch for every state count met, each computed once.
class FactorsOfBranch {
 public:
  explicit FactorsOfBranch(double t) : t_(t) {}
  const BranchFactors& operator()(int col) {
    const int k = M.char_states[usize(col)];
    // The state count is a sufficient key because branch_factors depends on the column only
    // through k; a dependence on anything else in the column would make this cache return wrong
    // factors.
    const size_t key = usize(std::min(k, 64));
    if (!known_[key]) {
      factors_[key] = branch_factors(col, t_);
      known_[key] = true;
    }
    return factors_[key];
  }

 private:
  double t_;
  BranchFactors factors_[65];
  bool known_[65] = {};
};

double weighted_sum(const double* v, const double* w, int k) {
  double s = 0;
  if (w)
    for (int j = 0; j < k; ++j) s += w[j] * v[j];
  else
    for (int j = 0; j < k; ++j) s += v[j];
  return s;
}

// State runs fastest, then column, then node, so one node's values form a contiguous row that can
// be copied whole.
size_t at(int node, int col) {
  return (static_cast<size_t>(node) * usize(M.columns) + usize(col)) * usize(M.slots);
}
size_t scale_at(int node, int col) { return static_cast<size_t>(node) * usize(M.columns) + usize(col); }

// out_i = (P_x x) _i (P_y y)_i over the included columns, with scales.
void combine(double* out_base, double* out_scale, int x, const double* xv, const double* xs, double tx, int y,
             const double* yv, const double* ys, double ty, int node) {
  // x and y may index different arrays: an up vector joins the sister's down vector with the
  // parent's up vector. The output may share an array with an input as long as node is neither x
  // nor y.
  FactorsOfBranch factors_x(tx), factors_y(ty);
  for (int col = 0; col < M.columns; ++col) {
    if (!M.included[usize(col)]) continue;
    const int k = M.char_states[usize(col)];
    const double* w = column_priors(col);
    const double* vx = xv + at(x, col);
    const double* vy = yv + at(y, col);
    const BranchFactors& fx = factors_x(col);
    const BranchFactors& fy = factors_y(col);
    const double sx = fx.a * weighted_sum(vx, w, k), sy = fy.a * weighted_sum(vy, w, k);
    double* out = out_base + at(node, col);
    double largest = 0;
    for (int i = 0; i < k; ++i) {
      out[i] = (sx + fx.b * vx[i]) * (sy + fy.b * vy[i]);
      largest = std::max(largest, out[i]);
    }
    double scale = xs[scale_at(x, col)] + ys[scale_at(y, col)];
    // Moving the largest entry into the log scale leaves the likelihood unchanged: with largest =
    // 1e-120 the entries become at most 1 and the scale drops by 276.3. A vector of zeros has no
    // logarithm to move; it stays as it is and total_loglik counts it as a zero likelihood.
    if (largest > 0 && largest < rescale_below) {
      for (int i = 0; i < k; ++i) out[i] /= largest;
      scale += std::log(largest);
    }
    out_scale[scale_at(node, col)] = scale;
  }
}

int root() { return ntax; }

// ln L summed over the characters from the likelihood of each column,
// given as (sum, log scale): L = sum x e^scale.
template <class ColumnValue>
double total_loglik(ColumnValue value, bool write_fits) {
  double total = 0;
  double p_var = 1.0;
  if (M.mkv_mode == 1) {
    // One column with every leaf in state 0 serves all characters. Null weights give Σ_i v_i,
    // which is k times the chance of that pattern; under equal priors the k constant patterns are
    // equally likely, so this is the chance of all of them together.
    const auto [s, scale] = value(nchar, nullptr);
    p_var = 1.0 - s * std::exp(scale);
  }
  for (int c = 0; c < nchar; ++c) {
    if (!M.included[usize(c)]) continue;
    CharRecord& r = char_records[c];
    const int k = M.char_states[usize(c)];
    const double* w = column_priors(c);
    if (!w) w = M.equal_weights[usize(k)].data();
    if (M.mkv_mode == 2) {
      double invariant = 0;
      // Here the constant patterns may differ in probability, so each state has its own column,
      // weighted by the same priors as the character.
      for (int s = 0; s < k; ++s) {
        const auto [v, scale] = value(M.extra_first[usize(c)] + s, w);
        invariant += v * std::exp(scale);
      }
      p_var = 1.0 - invariant;
      if (p_var < 0) {
        warn_printf("P(invariant)for ch. %i is %g --changed to ZERO \n", c, p_var);
        p_var = 0;
      }
    }
    const auto [s, scale] = value(c, w);
    // A pattern that cannot be variable has no likelihood under the
    // correction: it counts as a zero likelihood.
    if (s <= 0 || (M.mkv_mode != 0 && p_var <= 0)) {
      if (write_fits) r.fit = 0;
      // Added flat, without the character's weight; mk_evaluate_tree recognizes a total this low
      // and replaces it.
      total += log_of_zero;
      continue;
    }
    double ln_l = std::log(s) + scale;
    // Conditions on the character being variable: a likelihood of 0.02 with p_var = 0.8 counts as
    // 0.025.
    if (M.mkv_mode != 0) ln_l -= std::log(p_var);
    if (write_fits) r.fit = -ln_l;
    total += r.weight * ln_l;
  }
  return total;
}

// The likelihood of column col from a root vector: Σ_i w_i v_i.
double root_total(const std::vector<double>& vectors, const std::vector<double>& scales, bool write_fits) {
  return total_loglik(
      [&](int col, const double* w) {
        const double* v = vectors.data() + at(root(), col);
        return std::pair<double, double>(weighted_sum(v, w, M.char_states[usize(col)]), scales[scale_at(root(), col)]);
      },
      write_fits);
}

}  // namespace

bool lik_discrete(const CharRecord& r) { return !r.is_continuous && r.char_type != type_landmark; }

namespace {

// The user maximum state of a discrete character while user maxima are in
// force (0 when none): the character then counts that many states.
int user_state_count(int c) {
  const CharRecord& r = char_records[c];
  if (!user_max_applied || r.user_max_state <= 0 || !lik_discrete(r)) return 0;
  return std::min(64, static_cast<int>(r.user_max_state));
}

}  // namespace

int lik_state_count(int c) {
  return std::max({1, static_cast<int>(char_records[c].nstates), user_state_count(c)});
}

uint64_t lik_observed_states(int c) {
  uint64_t u = 0;
  for (int t = 0; t < ntax; ++t) {
    const uint32_t cell = get_cell(t, c);
    if (!cell_is_missing(cell)) u |= cell;
  }
  if (u == 0) return 0;  // all missing: left out whatever the user maximum
  const int m = user_state_count(c);
  // For m = 3 this adds 0b111, states 0 to 2. Shifting by 64 is undefined, hence the separate
  // all-ones case.
  if (m > 0) u |= m >= 64 ? ~uint64_t{0} : (uint64_t{1} << m) - 1;
  return u;
}

void compact_state_map(uint64_t observed, int K, int* map) {
  // Builds a permutation of 0..K-1: observed states fill slots from the bottom, the others from
  // the top. With states 2 and 4 observed and K = 5, states 0 to 4 go to slots 4, 3, 0, 2, 1.
  int low = 0, high = K - 1;
  for (int s = 0; s < K; ++s) map[s] = s < 64 && ((observed >> s) & 1) ? low++ : high--;
}

void mk_equal_probs(double t, int k, double* same, double* change) {
  if (t <= 0) t = 1e-9;
  if (k <= 1) {
    *same = 1.0;
    *change = 0.0;
    return;
  }
  // Starting from the double -t keeps the division out of int, where k / (k - 1) would be 1 for k
  // = 3.
  const double e = std::exp(-t * k / (k - 1));
  *same = 1.0 / k + (k - 1.0) / k * e;
  *change = (1.0 - e) / k;
}

void prepare_mk_model() {
  if (!data_loaded()) err_abort("Must read data first");
  warn_lik_char_types();
  const LikSettings& ls = lik_settings;
  // The largest state count among the characters that take part.
  int largest = 1;
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (r.active && r.weight > 0 && lik_discrete(r)) largest = std::max(largest, nstates_of(c));
  }
  if (ls.gstatespace >= 2) {
    if (ls.gstatespace < largest)
      err_printf("Sorry, user-defined morphospace must be greater\nthan or equal to maximum matrix state (%.0f)",
                 static_cast<double>(largest));
    largest = ls.gstatespace;
  }
  M.global_states = largest;
  M.slots = largest;
  const int K = M.slots;
  setup_state_priors();
  // Complexes are one column of combinations each: their members leave the
  // columns of independent characters.
  setup_complex_likelihood();
  std::vector<unsigned char> in_complex(usize(nchar), 0);
  for (const ComplexLikTables& t : complex_lik)
    for (int c : t.members) in_complex[usize(c)] = 1;

  // Columns: the characters, then room for the extra columns.
  const bool per_char_extras = ls.gstatespace == 0 || ls.sprior != sprior_equal;
  M.mkv_mode = ls.mkv ? 1 : 0;
  M.weight_total = 0;
  M.included.assign(usize(nchar), 0);
  M.char_states.assign(usize(nchar), 1);
  M.extra_first.assign(usize(nchar), -1);
  std::vector<uint64_t> observed(usize(nchar), 0);
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active || !lik_discrete(r) || in_complex[usize(c)]) continue;
    observed[usize(c)] = lik_observed_states(c);
    // Capped at K because a character of weight 0 is left out of the search for the largest count
    // yet can still get a column; a higher k would run past its slots.
    M.char_states[usize(c)] = ls.gstatespace ? K : std::min(nstates_of(c), K);
    // All cells missing: left out of this evaluation only.
    if (observed[usize(c)] == 0) continue;
    M.included[usize(c)] = 1;
    M.weight_total += static_cast<int>(r.weight);
    // One included character with a single observed state conflicts with the condition that all
    // vary, so the correction goes off for the whole evaluation.
    if (std::popcount(observed[usize(c)]) == 1) M.mkv_mode = 0;
  }
  int columns = nchar;
  // Mode 2 gives each included character k extra columns after the ordinary ones: with nchar = 2
  // and state counts 2 and 3 they are columns 2-3 and 4-6, 7 columns in all. Mode 1 remains for a
  // set state space with equal priors, where one extra column fits every character.
  if (M.mkv_mode == 1 && per_char_extras) {
    M.mkv_mode = 2;
    for (int c = 0; c < nchar; ++c) {
      if (!M.included[usize(c)]) continue;
      M.extra_first[usize(c)] = columns;
      columns += M.char_states[usize(c)];
    }
  } else if (M.mkv_mode == 1) {
    columns = nchar + 1;
  }
  M.columns = columns;
  M.char_states.resize(usize(columns), 1);
  M.included.resize(usize(columns), 1);
  M.column_owner.assign(usize(columns), nchar);
  for (int c = 0; c < nchar; ++c) {
    M.column_owner[usize(c)] = c;
    for (int s = 0; M.extra_first[usize(c)] >= 0 && s < M.char_states[usize(c)]; ++s) {
      M.char_states[usize(M.extra_first[usize(c)] + s)] = M.char_states[usize(c)];
      M.column_owner[usize(M.extra_first[usize(c)] + s)] = c;
    }
  }
  if (M.mkv_mode == 1) M.char_states[usize(nchar)] = K;
  M.equal_weights.assign(usize(K + 1), {});
  for (int k = 1; k <= K; ++k) M.equal_weights[usize(k)].assign(usize(k), 1.0 / k);

  // Leaf vectors.
  M.leaves.assign(static_cast<size_t>(ntax) * usize(columns) * usize(K), 0.0);
  int map[64];
  for (int c = 0; c < nchar; ++c) {
    if (!M.included[usize(c)]) continue;
    for (int s = 0; s < K; ++s) map[s] = s;
    // Only the first k slots of a column are read, so observed states are moved down into them.
    // Equal priors make states interchangeable, so the likelihood does not change. With unequal
    // priors slot s must stay state s to match its weight, and with a set state space k is already
    // K.
    if (ls.gstatespace == 0 && ls.sprior == sprior_equal) compact_state_map(observed[usize(c)], K, map);
    for (int t = 0; t < ntax; ++t) {
      const uint32_t cell = get_cell(t, c);
      const bool missing = cell_is_missing(cell);
      // An entry is 1 for each state the cell allows: {0, 2} gives 1, 0, 1, and a missing cell
      // gives 1 everywhere, ruling nothing out.
      double* v = M.leaves.data() + (static_cast<size_t>(t) * usize(columns) + usize(c)) * usize(K);
      for (int s = 0; s < K; ++s)
        if (missing || (s < 32 && ((cell >> s) & 1))) v[map[s]] = 1.0;
    }
  }
  for (int col = nchar; col < columns; ++col) {
    const int owner = M.column_owner[usize(col)];
    const int state = owner < nchar ? col - M.extra_first[usize(owner)] : 0;
    for (int t = 0; t < ntax; ++t)
      M.leaves[(static_cast<size_t>(t) * usize(columns) + usize(col)) * usize(K) + usize(state)] = 1.0;
  }
}

void bind_mk_tree(const int* tree, int tree_number) {
  const int n = tree_node_count(tree);
  // Keeps the pointer, not a copy, so the parent array must stay alive and unchanged while this
  // binding is in use.
  T.tree = tree;
  T.tree_number = tree_number;
  T.node_count = n;
  const size_t slots = usize(std::max(n, node_slots));
  T.first.assign(slots, -1);
  T.second.assign(slots, -1);
  T.sister.assign(slots, -1);
  T.in_use.assign(slots, 0);
  std::vector<int> count(slots, 0);
  for (int v = 0; v < n; ++v) {
    // Node 0 is a leaf and cannot be a parent, so a 0 here marks a taxon absent from the tree.
    if (v < ntax && tree[v] == 0) continue;
    T.in_use[usize(v)] = 1;
    if (v == root()) continue;
    const int p = tree[v];
    if (p < ntax || p >= n) continue;
    if (++count[usize(p)] > 2)
      err_abort("Can't evaluate polytomous trees (node", std::to_string(p), "of tree", std::to_string(tree_number),
                "is a polytomy)");
    (T.first[usize(p)] < 0 ? T.first[usize(p)] : T.second[usize(p)]) = v;
  }
  // The passes read both children unchecked, so each internal node must have exactly two.
  for (int v = ntax; v < n; ++v)
    if (count[usize(v)] < 2)
      err_abort("Can't evaluate trees with nodes of a single descendant (node", std::to_string(v), "of tree",
                std::to_string(tree_number), ")");
  T.internal_top_down.clear();
  T.internal_top_down.push_back(root());
  // Indexed because push_back may move the storage during the loop. Parents come out before their
  // children; read backward, the list gives the order the down pass needs.
  for (size_t i = 0; i < T.internal_top_down.size(); ++i) {
    const int v = T.internal_top_down[i];
    for (int child : {T.first[usize(v)], T.second[usize(v)]}) {
      T.sister[usize(child)] = child == T.first[usize(v)] ? T.second[usize(v)] : T.first[usize(v)];
      if (child >= ntax) T.internal_top_down.push_back(child);
    }
  }
  T.branch_lengths.assign(slots, 0.0);
  const size_t cells = slots * usize(M.columns) * usize(M.slots);
  // Sizes come from M.columns and M.slots, so after another prepare_mk_model the tree has to be
  // bound again.
  T.down.assign(cells, 0.0);
  T.up.assign(cells, 0.0);
  T.down_log_scale.assign(slots * usize(M.columns), 0.0);
  T.up_log_scale.assign(slots * usize(M.columns), 0.0);
  const size_t row = usize(M.columns) * usize(M.slots);
  for (int t = 0; t < ntax; ++t)
    if (T.in_use[usize(t)])
      std::copy_n(M.leaves.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(t) * row), row,
                  T.down.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(t) * row));
  complex_bind_tree(static_cast<int>(slots));
}

namespace {

// out_i = Σ_j P(i, j) v_j for a branch of length t in column col.
void mk_branch_product(int col, double t, const double* v, double* out) {
  const int k = M.char_states[usize(col)];
  const BranchFactors f = branch_factors(col, t);
  const double sum = f.a * weighted_sum(v, column_priors(col), k);
  for (int i = 0; i < k; ++i) out[i] = sum + f.b * v[i];
}

// The prior weight of state slot i in column col (1/k under equal priors).
double mk_column_prior(int col, int i) {
  const double* w = column_priors(col);
  return w ? w[i] : 1.0 / M.char_states[usize(col)];
}

}  // namespace

// Multiplies what reaches node n from its two children and from the rest of the tree by the prior,
// then normalizes. n must be an internal node below the root, with both passes done. Log scales
// are left out because each is common to all states of the column and cancels in the division.
// Entries follow slots, so under a compacted map they are not in state order.
std::vector<double> mk_node_marginals(int n, int c) {
  const int k = M.char_states[usize(c)];
  auto row = [&](const std::vector<double>& v, int node) { return v.data() + at(node, c); };
  std::vector<double> out(usize(k), 1.0), factor(usize(k));
  for (int child : {T.first[usize(n)], T.second[usize(n)]}) {
    mk_branch_product(c, T.branch_lengths[usize(child)], row(T.down, child), factor.data());
    for (int i = 0; i < k; ++i) out[usize(i)] *= factor[usize(i)];
  }
  // For a child of the root, the rest of the tree is its sister's subtree, reached over both root
  // branches joined into one.
  if (T.tree[n] == ntax) {
    const int s = T.sister[usize(n)];
    mk_branch_product(c, T.branch_lengths[usize(n)] + T.branch_lengths[usize(s)], row(T.down, s), factor.data());
  } else {
    mk_branch_product(c, T.branch_lengths[usize(n)], row(T.up, n), factor.data());
  }
  double total = 0;
  for (int i = 0; i < k; ++i) {
    out[usize(i)] *= factor[usize(i)] * mk_column_prior(c, i);
    total += out[usize(i)];
  }
  if (total > 0)
    for (double& v : out) v /= total;
  return out;
}

// Frees the vectors' contents but keeps the column layout; prepare_mk_model and bind_mk_tree must
// both run before another evaluation.
void release_mk_work() {
  for (std::vector<double>* v : {&T.down, &T.up, &T.down_log_scale, &T.up_log_scale, &M.leaves}) {
    v->clear();
    v->shrink_to_fit();
  }
  complex_release_work();
}

void mk_down_node(int node) {
  const int a = T.first[usize(node)], b = T.second[usize(node)];
  combine(T.down.data(), T.down_log_scale.data(), a, T.down.data(), T.down_log_scale.data(),
          T.branch_lengths[usize(a)], b, T.down.data(), T.down_log_scale.data(), T.branch_lengths[usize(b)], node);
  complex_down_step(node, false);
}

// Writes into the root's up row, which the up pass does not read, so the root's down row and
// scales stay intact.
void mk_down_root_up() {
  const int a = T.first[usize(root())], b = T.second[usize(root())];
  combine(T.up.data(), T.up_log_scale.data(), a, T.down.data(), T.down_log_scale.data(), T.branch_lengths[usize(a)],
          b, T.down.data(), T.down_log_scale.data(), T.branch_lengths[usize(b)], root());
  complex_down_step(root(), true);
}

// Each root child receives its sister's down vector, not yet carried over any branch, so whoever
// crosses from it must use the two root branches as one.
void mk_up_root_children() {
  const int a = T.first[usize(root())], b = T.second[usize(root())];
  const size_t row = usize(M.columns) * usize(M.slots);
  for (auto [to, from] : {std::pair{a, b}, std::pair{b, a}}) {
    std::copy_n(T.down.begin() + static_cast<std::ptrdiff_t>(usize(from) * row), row,
                T.up.begin() + static_cast<std::ptrdiff_t>(usize(to) * row));
    std::copy_n(T.down_log_scale.begin() + static_cast<std::ptrdiff_t>(usize(from) * usize(M.columns)), M.columns,
                T.up_log_scale.begin() + static_cast<std::ptrdiff_t>(usize(to) * usize(M.columns)));
  }
}

// The result stands at the parent's end of the node's branch and covers everything outside the
// node's subtree. The parent's up vector must be ready first; children of the root take
// mk_up_root_children instead.
void mk_up_node(int node) {
  const int p = T.tree[node], s = T.sister[usize(node)];
  combine(T.up.data(), T.up_log_scale.data(), s, T.down.data(), T.down_log_scale.data(), T.branch_lengths[usize(s)],
          p, T.up.data(), T.up_log_scale.data(), T.branch_lengths[usize(p)], node);
}

double mk_root_loglik() { return root_total(T.down, T.down_log_scale, true) + complex_root_loglik(false, true); }
double mk_root_loglik_up() { return root_total(T.up, T.up_log_scale, false) + complex_root_loglik(true, false); }

// Joins the two parts of the tree across one branch and returns -ln L, where the root functions
// return ln L. For a child of the root, the length held at node is taken as the whole distance to
// its sister, since the up vector there is the sister's.
double mk_branch_loglik(int node) {
  FactorsOfBranch factors(T.branch_lengths[usize(node)]);
  const double ln_l = total_loglik(
      [&](int col, const double* w) {
        const int k = M.char_states[usize(col)];
        const double* d = T.down.data() + at(node, col);
        const double* u = T.up.data() + at(node, col);
        const BranchFactors& f = factors(col);
        const double su = f.a * weighted_sum(u, column_priors(col), k);
        double s = 0;
        // w weighs the states at the node and is 1/k under equal priors. The sum su takes
        // column_priors instead, null in that case, because the factor a already contains that
        // 1/k.
        for (int i = 0; i < k; ++i) s += (w ? w[i] : 1.0) * d[i] * (su + f.b * u[i]);
        return std::pair<double, double>(s, T.down_log_scale[scale_at(node, col)] + T.up_log_scale[scale_at(node, col)]);
      },
      false);
  return -(ln_l + complex_branch_loglik(node));
}

double mk_evaluate_tree() {
  for (size_t i = T.internal_top_down.size(); i-- > 0;) mk_down_node(T.internal_top_down[i]);
  complex_up_pass();
  const int a = T.first[usize(root())], b = T.second[usize(root())];
  mk_up_root_children();
  const double la = T.branch_lengths[usize(a)], lb = T.branch_lengths[usize(b)];
  // Up vectors of the root's children start at the sister, so mk_up_node must cross the joined
  // branch: lengths 0.1 and 0.2 both become 0.3 during this pass. The separate lengths are put
  // back afterwards.
  T.branch_lengths[usize(a)] = T.branch_lengths[usize(b)] = la + lb;
  for (size_t i = 1; i < T.internal_top_down.size(); ++i) {
    const int v = T.internal_top_down[i];
    if (T.tree[v] != root()) mk_up_node(v);
  }
  for (int t = 0; t < ntax; ++t)
    if (T.in_use[usize(t)] && T.tree[t] != root()) mk_up_node(t);
  T.branch_lengths[usize(a)] = la;
  T.branch_lengths[usize(b)] = lb;
  double ln_l = mk_root_loglik();
  // Turns a zero likelihood into a finite penalty, so the function returns 1e11 instead of a value
  // near 1e21.
  if (ln_l <= log_of_zero) ln_l = -1e11;
  return -ln_l;
}
