#include "lik/likelihood_scores.h"

#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "data/link_tables.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "interp/timers.h"
#include "lik/branch_lengths.h"
#include "lik/complex_likelihood.h"
#include "lik/implied_likelihood.h"
#include "lik/mk_model.h"
#include "interp/macro_results.h"
#include "data/link_tables.h"

namespace {

// " (individual morphospaces)", " (global morphospace)" or
// " (global morphospace, N)".
std::string morphospace_suffix() {
  const int g = lik_settings.gstatespace;
  if (g == 0) return " (individual morphospaces)";
  if (g == 1) return " (global morphospace)";
  return " (global morphospace, " + std::to_string(g) + ")";
}

void print_char_fits() {
  std::vector<double> values(usize(nchar), -1.0);
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active && lik_discrete(char_records[c])) values[usize(c)] = char_records[c].fit;
  char_value_table = 1;
  print_real_table(0, nchar, values.data());
  char_value_table = 0;
}

void print_node_lengths() {
  std::vector<double> values(usize(mk_tree.node_count), -1.0);
  for (int v = 0; v < mk_tree.node_count; ++v)
    if (mk_tree.in_use[usize(v)]) values[usize(v)] = mk_tree.branch_lengths[usize(v)];
  print_real_table(0, mk_tree.node_count, values.data());
}

// The report of the two Mk scores: the characters' likelihoods, or the
// branch lengths, under the title of the display chosen by `lset`.
void report_mk(int tree_number, double score, const char* liks_model, const char* lengths_model) {
  if (!report_on) return;
  const std::string suffix = morphospace_suffix();
  if (lik_settings.display == 0) {
    std::snprintf(table_title, table_title_size, "LogLik Values (tree %i), total %.6f, %s%s", tree_number, score,
                  liks_model, suffix.c_str());
    print_char_fits();
  } else {
    std::snprintf(table_title, table_title_size, "Branch lengths (tree %i), %s%s", tree_number, lengths_model,
                  suffix.c_str());
    print_node_lengths();
  }
}

void report_implik(int tree_number, double score, const char* model) {
  if (!report_on) return;
  const std::string suffix = morphospace_suffix();
  if (lik_settings.display == 0)
    std::snprintf(table_title, table_title_size, "LogLik Values (tree %i), total %.6f, %s%s", tree_number, score,
                  model, suffix.c_str());
  else
    std::snprintf(table_title, table_title_size, "Branch lengths (tree %i), %s%s", tree_number, model, suffix.c_str());
  print_char_fits();
}

void report_common(const char* format, int tree_number, double score) {
  if (!report_on) return;
  std::snprintf(table_title, table_title_size, format, tree_number, score);
  print_char_fits();
}

bool scored(const CharRecord& r) { return r.active && r.weight > 0 && lik_discrete(r); }

void zero_discrete_fits() {
  for (int c = 0; c < nchar; ++c)
    if (lik_discrete(char_records[c])) char_records[c].fit = 0;
}

// The single-path and common-probability scores have no form for complexes
// or for unequal priors.
void refuse_dependences_and_priors(const char* name) {
  if (ncomplexes > 0)
    err_printf("Sorry, \"%s\" option cannot be used together with\ncharacter dependences (\"xlinks\" command)", name);
  if (lik_settings.sprior != sprior_equal)
    err_printf("Sorry, \"%s\" option cannot be used together with\nempirical character state frequencies", name);
}

// Additive characters of more than one state and, for the common
// probability, continuous and landmark characters are refused.
void refuse_char_types(const char* what, bool refuse_continuous) {
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active) continue;
    if (!lik_discrete(r)) {
      if (refuse_continuous) err_abort("Can't do mplik for continuous/landmark chars.");
      continue;
    }
    if (r.additive && r.nstates > 1) err_printf("Can't do %s for additive characters (char. %i)", what, c);
  }
}

// One likelihood score: the model made ready and the branch-length range
// reset; when the score ends (or fails) that range is what the expressions
// regalfa and regbeta read, until a regression or another score replaces it.
struct LikelihoodScore {
  LikelihoodScore() {
    prepare_mk_model();
    branch_min = 1e51;
    branch_max = 0;
  }
  ~LikelihoodScore() {
    regression_result.alfa = branch_min;
    regression_result.beta = branch_max;
  }
};

// Puts random_seed back when the perturbed optimisations end or fail.
struct SeedGuard {
  int kept = random_seed;
  ~SeedGuard() { random_seed = kept; }
};

}  // namespace

double score_mk(int tree_number) {
  const LikelihoodScore score_scope;
  const int* tree = tree_buffer[tree_number];
  double r;
  if (lik_settings.perturb_rounds == 0) {
    r = optimize_branch_lengths(tree, tree_number);
  } else {
    SeedGuard guard;
    seed_random();
    double best = 1e21;
    std::vector<double> best_lengths;
    for (int round = 0; round < lik_settings.perturb_rounds; ++round) {
      const double v = optimize_branch_lengths(tree, tree_number);
      // The next round draws from a new seed (0 would take the clock).
      random_seed = next_random();
      if (random_seed == 0) random_seed = 1;
      if (v < best) {
        best = v;
        best_lengths = mk_tree.branch_lengths;
      }
    }
    mk_tree.branch_lengths = best_lengths;
    mk_evaluate_tree();  // the characters' fits of the kept lengths
    r = best;
  }
  report_mk(tree_number, r, "Mk model", "Mk model");
  release_mk_work();
  return r;
}

double score_fixlik(int tree_number, int var_cell, const double* lengths) {
  const LikelihoodScore score_scope;
  const double r = fixed_branch_lengths(tree_buffer[tree_number], tree_number, var_cell, lengths);
  report_mk(tree_number, r, "fixed branch lengths", "from tree-tags");
  release_mk_work();
  return r;
}

namespace {

// The weighted sum of the characters' implied-likelihood values, each left
// in its record's fit (or its branch length, as the display asks).
double sum_implied_values(double (*char_value)(int)) {
  zero_discrete_fits();
  std::vector<unsigned char> in_complex(usize(nchar), 0);
  for (const ComplexLikTables& t : complex_lik)
    for (int c : t.members) in_complex[usize(c)] = 1;
  double total = 0;
  for (int c = 0; c < nchar; ++c) {
    CharRecord& r = char_records[c];
    if (!scored(r) || in_complex[usize(c)]) continue;
    implik_set_char(c, false);
    const double v = r.weight * char_value(c);
    total += v;
    r.fit = lik_settings.display == 1 ? implik_branch_length() : v;
  }
  // Complexes (only with all paths): one value each, shared by the members.
  for (size_t x = 0; x < complex_lik.size() && char_value == implik_optimize_char; ++x) {
    const ComplexLikTables& t = complex_lik[x];
    const double v = implik_optimize_complex(static_cast<int>(x));
    total += v * t.weight;
    const double length = implik_branch_length();
    for (int c : t.members) char_records[c].fit = lik_settings.display == 1 ? length : v / t.m;
  }
  return total;
}

}  // namespace

double score_implik(int tree_number) {
  const LikelihoodScore score_scope;
  implik_bind_tree(tree_buffer[tree_number], "imp-lik");
  const double total = sum_implied_values(implik_optimize_char);
  report_implik(tree_number, total, "all paths");
  release_mk_work();
  return total;
}

double score_simplik(int tree_number) {
  refuse_dependences_and_priors("simplik");
  const LikelihoodScore score_scope;
  implik_bind_tree(tree_buffer[tree_number], "imp-lik");
  refuse_char_types("imp-lik", false);
  const double total = sum_implied_values(simplik_char_negloglik);
  report_implik(tree_number, total, "single path");
  release_mk_work();
  return total;
}

double score_mplik(int tree_number) {
  const LikelihoodScore score_scope;
  implik_bind_tree(tree_buffer[tree_number], "mplik");
  refuse_char_types("mplik", true);
  const double r = mplik_optimize();
  report_common("LogLik Values (tree %i), total %.6f (all paths, single branch length)", tree_number, r);
  release_mk_work();
  return r;
}

double score_smplik(int tree_number) {
  refuse_dependences_and_priors("smplik");
  const LikelihoodScore score_scope;
  implik_bind_tree(tree_buffer[tree_number], "mplik");
  refuse_char_types("mplik", true);
  const double r = smplik_estimate();
  report_common("LogLik Values (tree %i), total %.6f (single path, single branch length)", tree_number, r);
  release_mk_work();
  return r;
}
