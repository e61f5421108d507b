#include "lik/implied_likelihood.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "data/link_tables.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/tree_vectors.h"
#include "links/complexes.h"
#include "lik/complex_likelihood.h"
#include "lik/mk_model.h"

namespace {

ImpLikState& S = implik_state;

// A zero likelihood enters the logarithm as this (its -ln L is 1e21).
constexpr double log_of_zero = -1e21;
// Vectors whose largest entry falls below this are rescaled, the logarithm
// of the factor kept per node.
constexpr double rescale_below = 1e-100;

// The bound tree: the two children of each internal node, the internal
// nodes children first, and per node a state set and a vector of K slots.
struct ImpLikTree {
  const int* tree = nullptr;
  std::vector<int> first, second;
  std::vector<int> bottom_up;
  std::vector<uint64_t> sets;
  std::vector<double> vectors;
  std::vector<double> log_scale;
  size_t stride = 0;
};
ImpLikTree B;

int common_states() { return std::max(1, static_cast<int>(mk_model.global_states)); }
int branch_count() { return 2 * ntax - 3; }

uint64_t cell_set(int t, int c) {
  const uint32_t cell = get_cell(t, c);
  return cell_is_missing(cell) ? ~uint64_t{0} : cell;
}

double* vector_of(int node) { return B.vectors.data() + usize(node) * B.stride; }

// The prior weights of the current character (null: equal, 1/k each).
const double* current_priors() {
  switch (lik_settings.sprior) {
    case sprior_equal:
      return nullptr;
    case sprior_empirical:
      return mk_model.state_priors.data();
    default:
      return mk_model.char_priors[usize(S.character)].data();
  }
}

// Σ_j P(i, j) v_j = a Σ_j w_j v_j + b v_i on one branch, w the priors.
struct Factors {
  double a = 0, b = 1;
};

// The factors of a whole branch and of half a branch for the current p.
void branch_factors(Factors& whole, Factors& half) {
  implik_half_probs();
  if (lik_settings.sprior == sprior_equal) {
    whole = {S.change, S.p - S.change};
    half = {S.half_change, S.half_p - S.half_change};
    return;
  }
  // With priors: the frequency-weighted matrix of the branch length of p.
  const double t = implik_branch_length();
  const double G = mk_model.global_states;
  const double scale = G > 1 ? G / (G - 1) : 1.0;
  const double e = std::exp(-t * scale), e_half = std::exp(-0.5 * t * scale);
  whole = {1.0 - e, e};
  half = {1.0 - e_half, e_half};
}

double weighted_sum(const double* v, const double* w, int k) {
  double s = 0;
  for (int j = 0; j < k; ++j) s += (w ? w[j] : 1.0) * v[j];
  return s;
}

void fill_leaves() {
  const int k = S.k;
  for (int t = 0; t < ntax; ++t) {
    const uint64_t cell = cell_set(t, S.character);
    double* v = vector_of(t);
    std::fill_n(v, k, 0.0);
    for (int s = 0; s < 64 && s < common_states(); ++s)
      if ((cell >> s) & 1 && S.map[s] < k) v[S.map[s]] = 1.0;
    B.log_scale[usize(t)] = 0;
  }
}

// -ln (p^(B - s) change^s): the single most parsimonious reconstruction.
double single_path_negloglik(double p, double change, int steps) {
  const int same = branch_count() - steps;
  double ln_l = 0;
  for (auto [prob, count] : {std::pair{p, same}, std::pair{change, steps}}) {
    if (count <= 0) continue;
    if (prob <= 0) return -log_of_zero;
    ln_l += count * std::log(prob);
  }
  return -ln_l;
}

// The line search of p on a score: relative steps from 0.175 down to
// 1e-5, each tried up then down; p stays above 1/k and below 1.
template <class Score>
double search_p(double best, Score score) {
  const int k = S.k;
  for (double step = 0.175; step > 1e-5;) {
    int dir = 1;
    for (;;) {
      const double kept_p = S.p, kept_change = S.change;
      double p = S.p + dir * S.p * step;
      if (p >= 1) p = 0.9999;
      if (p * k <= 1) p = 1.0 / k + 0.0001;
      S.p = p;
      S.change = (1 - p) / (k - 1);
      const double v = score();
      if (v < best) {
        best = v;
        continue;
      }
      S.p = kept_p;
      S.change = kept_change;
      if (dir == -1) {
        step *= 0.5;
        break;
      }
      dir = -1;
    }
  }
  return best;
}

// A starting p of 1/k or less would make the branch length undefined.
void keep_p_above_chance() {
  if (S.p * S.k <= 1) {
    S.p = 1.0 / S.k + 0.0001;
    S.change = (1 - S.p) / (S.k - 1);
  }
}

void note_branch_length(double t) {
  branch_min = std::min(branch_min, t);
  branch_max = std::max(branch_max, t);
}

// What a character that cannot be scored or shows no change scores: ln K
// for a constant character in a global state space of K states, else 0.
double unscored_value() {
  if (S.change == -2 && lik_settings.gstatespace != 0) return std::log(static_cast<double>(common_states()));
  return 0;
}

}  // namespace

void implik_bind_tree(const int* tree, const char* what) {
  const int n = tree_node_count(tree);
  bool complete = n == 2 * ntax - 1;
  for (int t = 0; t < ntax && complete; ++t) complete = tree[t] >= ntax && tree[t] < n;
  const size_t slots = usize(std::max(n, node_slots));
  B.tree = tree;
  B.first.assign(slots, -1);
  B.second.assign(slots, -1);
  for (int v = 0; v < n && complete; ++v) {
    if (v == ntax) continue;
    const int p = tree[v];
    if (p < ntax || p >= n || B.second[usize(p)] >= 0) {
      complete = false;
      break;
    }
    (B.first[usize(p)] < 0 ? B.first[usize(p)] : B.second[usize(p)]) = v;
  }
  if (!complete) err_abort((std::string("Only binary, complete trees can be processed with ") + what).c_str());
  B.bottom_up.clear();
  B.bottom_up.push_back(ntax);
  for (size_t i = 0; i < B.bottom_up.size(); ++i)
    for (int child : {B.first[usize(B.bottom_up[i])], B.second[usize(B.bottom_up[i])]})
      if (child > ntax) B.bottom_up.push_back(child);
  std::reverse(B.bottom_up.begin(), B.bottom_up.end());
  B.stride = usize(common_states());
  B.sets.assign(slots, 0);
  B.vectors.assign(slots * B.stride, 0.0);
  B.log_scale.assign(slots, 0.0);
}

void implik_set_char(int c, bool common) {
  S.character = c;
  const int K = common_states();
  for (int s = 0; s < 64; ++s) S.map[s] = s;
  if (common || lik_settings.gstatespace != 0 || lik_settings.sprior != sprior_equal) {
    S.k = K;
    return;
  }
  const uint64_t observed = lik_observed_states(c);
  compact_state_map(observed, std::min(K, 64), S.map);
  S.k = std::popcount(observed);
}

double implik_branch_length() {
  const double k = S.k;
  if (k < 2 || S.change < 0) return 0;
  const double p = std::max(S.p, 1.0 / k + 1e-12);
  return std::max(0.0, std::log((k - 1) / k) - std::log(p - 1 / k));
}

void implik_half_probs() {
  const double k = S.k;
  if (k < 2) {
    S.half_p = 1;
    S.half_change = 0;
    return;
  }
  const double t = implik_branch_length();
  S.half_p = 1 / k + (k - 1) / k * std::exp(-t / 2);
  S.half_change = (1 - S.half_p) / (k - 1);
}

void implik_count_steps(bool set_leaves) {
  const int c = S.character;
  S.steps = 0;
  bool all_missing = true;
  for (int t = 0; t < ntax && all_missing; ++t) all_missing = cell_is_missing(get_cell(t, c));
  if (all_missing || S.k < 2) {
    S.change = -1;
    return;
  }
  if (set_leaves) fill_leaves();
  for (int t = 0; t < ntax; ++t) B.sets[usize(t)] = cell_set(t, c);
  int steps = 0;
  for (int n : B.bottom_up) {
    const uint64_t a = B.sets[usize(B.first[usize(n)])], b = B.sets[usize(B.second[usize(n)])];
    if (a & b) {
      B.sets[usize(n)] = a & b;
    } else {
      B.sets[usize(n)] = a | b;
      ++steps;
    }
  }
  S.steps = steps;
  char_records[c].steps = steps;
  if (steps == 0) {
    S.change = -2;
    return;
  }
  const double total = branch_count();
  S.p = (total - steps) / total;
  S.change = (1 - S.p) / (S.k - 1);
}

double implik_char_negloglik() {
  const int k = S.k;
  Factors whole, half;
  branch_factors(whole, half);
  const double* w = current_priors();
  for (int n : B.bottom_up) {
    const Factors& f = n == ntax ? half : whole;
    const int a = B.first[usize(n)], b = B.second[usize(n)];
    const double* va = vector_of(a);
    const double* vb = vector_of(b);
    const double sa = f.a * weighted_sum(va, w, k), sb = f.a * weighted_sum(vb, w, k);
    double* out = vector_of(n);
    double largest = 0;
    for (int i = 0; i < k; ++i) {
      out[i] = (sa + f.b * va[i]) * (sb + f.b * vb[i]);
      largest = std::max(largest, out[i]);
    }
    double scale = B.log_scale[usize(a)] + B.log_scale[usize(b)];
    if (largest > 0 && largest < rescale_below) {
      for (int i = 0; i < k; ++i) out[i] /= largest;
      scale += std::log(largest);
    }
    B.log_scale[usize(n)] = scale;
  }
  const double l = weighted_sum(vector_of(ntax), w, k) / (w ? 1.0 : k);
  if (l <= 0) return -log_of_zero;
  return -(std::log(l) + B.log_scale[usize(ntax)]);
}

double implik_optimize_char(int c) {
  if (!lik_discrete(char_records[c])) return 0;
  implik_count_steps(true);
  if (S.change < 0) return unscored_value();
  keep_p_above_chance();
  const double best = search_p(implik_char_negloglik(), [] { return implik_char_negloglik(); });
  note_branch_length(implik_branch_length());
  return best;
}

namespace {

// A member of a complex is scored with its complex.
bool in_complex_tables(int c) {
  for (const ComplexLikTables& t : complex_lik)
    for (int m : t.members)
      if (m == c) return true;
  return false;
}

}  // namespace

double implik_complex_negloglik(int x, double t) {
  const ComplexLikTables& tab = complex_lik[usize(x)];
  const int n = tab.n;
  if (n < 2) return 0;
  const size_t slots = B.first.size();
  std::vector<double> vectors(slots * usize(n), 0.0), scale(slots, 0.0);
  const auto vec = [&](int node) { return vectors.data() + usize(node) * usize(n); };
  for (int taxon = 0; taxon < ntax; ++taxon)
    for (int i = 0; i < n; ++i) vec(taxon)[i] = combination_fits(complexes[usize(x)], i, taxon) ? 1.0 : 0.0;
  std::vector<double> whole(usize(n) * usize(n)), half(usize(n) * usize(n)), fa(usize(n)), fb(usize(n));
  fill_complex_transitions(x, t, whole.data());
  fill_complex_transitions(x, t / 2, half.data());
  for (int node : B.bottom_up) {
    const std::vector<double>& P = node == ntax ? half : whole;
    const int a = B.first[usize(node)], b = B.second[usize(node)];
    double* out = vec(node);
    double largest = 0;
    for (int i = 0; i < n; ++i) {
      double sa = 0, sb = 0;
      for (int j = 0; j < n; ++j) {
        sa += P[usize(i) * usize(n) + usize(j)] * vec(a)[j];
        sb += P[usize(i) * usize(n) + usize(j)] * vec(b)[j];
      }
      out[i] = sa * sb;
      largest = std::max(largest, out[i]);
    }
    double s = scale[usize(a)] + scale[usize(b)];
    if (largest > 0 && largest < rescale_below) {
      for (int i = 0; i < n; ++i) out[i] /= largest;
      s += std::log(largest);
    }
    scale[usize(node)] = s;
  }
  double l = 0;
  for (int i = 0; i < n; ++i) l += tab.priors[usize(i)] * vec(ntax)[i];
  if (l <= 0) return -log_of_zero;
  return -(std::log(l) + scale[usize(ntax)]);
}

double implik_optimize_complex(int x) {
  const ComplexLikTables& tab = complex_lik[usize(x)];
  if (tab.n < 2) return 0;
  // The search starts from the parsimony steps of the first member, with
  // two states relating p and the branch length.
  implik_set_char(tab.members[0], false);
  S.k = 2;
  implik_count_steps(false);
  if (S.change == -1) return 0;
  if (S.change == -2) {
    S.p = 1.0 - 1.0 / branch_count();
    S.change = 1 - S.p;
  }
  keep_p_above_chance();
  const auto score = [x] { return implik_complex_negloglik(x, implik_branch_length()); };
  const double best = search_p(score(), score);
  note_branch_length(implik_branch_length());
  return best;
}

double simplik_char_negloglik(int c) {
  if (!lik_discrete(char_records[c])) return 0;
  implik_count_steps(false);
  if (S.change < 0) return unscored_value();
  const double v = single_path_negloglik(S.p, S.change, S.steps);
  note_branch_length(implik_branch_length());
  return v;
}

namespace {

bool takes_part(int c) { return char_records[c].active && lik_discrete(char_records[c]) && !in_complex_tables(c); }

// Σ w_c (-ln L_c) at the common p, all paths; writes the fits.
double mplik_negloglik() {
  const double p = S.p, change = S.change;
  double total = 0;
  for (int c = 0; c < nchar; ++c) {
    if (!takes_part(c)) continue;
    implik_set_char(c, true);
    S.p = p;
    S.change = change;
    fill_leaves();
    const double v = implik_char_negloglik();
    char_records[c].fit = v;
    total += char_records[c].weight * v;
  }
  // Complexes at the branch length of the common p.
  S.k = common_states();
  S.p = p;
  S.change = change;
  const double t = implik_branch_length();
  for (size_t x = 0; x < complex_lik.size(); ++x) {
    const ComplexLikTables& tab = complex_lik[x];
    const double v = tab.n < 2 ? 0.0 : implik_complex_negloglik(static_cast<int>(x), t);
    for (int c : tab.members) char_records[c].fit = v / tab.m;
    total += tab.weight * v;
  }
  return total;
}

// The common p from the mean steps, (B - trunc(S/n))/B; 0 when there is
// no character to take the mean of.
bool start_from_mean_steps(long long steps, int count) {
  if (count == 0) return false;
  const double total = branch_count();
  S.k = common_states();
  S.p = (total - static_cast<double>(steps / count)) / total;
  S.change = (1 - S.p) / (S.k - 1);
  return true;
}

}  // namespace

double mplik_optimize() {
  for (int c = 0; c < nchar; ++c)
    if (takes_part(c)) char_records[c].fit = 0;
  if (common_states() < 2) return 0;  // every character constant
  long long steps = 0;
  int count = 0;
  for (int c = 0; c < nchar; ++c) {
    if (!takes_part(c)) continue;
    implik_set_char(c, true);
    implik_count_steps(false);
    steps += S.steps;
    ++count;
  }
  if (!start_from_mean_steps(steps, count)) return 0;
  keep_p_above_chance();
  const double best = search_p(mplik_negloglik(), mplik_negloglik);
  // The fits of the best p.
  mplik_negloglik();
  branch_min = branch_max = implik_branch_length();
  return best;
}

double smplik_estimate() {
  for (int c = 0; c < nchar; ++c)
    if (takes_part(c)) char_records[c].fit = 0;
  if (common_states() < 2) return 0;
  long long steps = 0;
  int count = 0;
  for (int c = 0; c < nchar; ++c) {
    if (!takes_part(c)) continue;
    implik_set_char(c, true);
    implik_count_steps(false);
    ++count;
    if (S.change >= 0) {
      steps += S.steps;
    } else {
      char_records[c].steps = -1;
    }
  }
  if (!start_from_mean_steps(steps, count)) return 0;
  double total = 0;
  for (int c = 0; c < nchar; ++c) {
    if (!takes_part(c) || char_records[c].steps <= 0) continue;
    const double v = single_path_negloglik(S.p, S.change, char_records[c].steps);
    char_records[c].fit = v;
    total += char_records[c].weight * v;
  }
  branch_min = branch_max = implik_branch_length();
  return total;
}
