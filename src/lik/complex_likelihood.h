// Likelihood of character complexes: a complex of linked characters is one
// character whose states are its legal combinations. Its rate matrix comes
// from the rules (one spontaneous change of one member per transition, the
// changes the rules force weighted by the probability of their condition),
// its root priors from the members' state priors, and its transition
// probabilities from the exponential of the rate matrix, optionally
// interpolated between matrices computed in advance for a grid of lengths.
//
// The tables are rebuilt by every likelihood set-up from the complexes as
// built with likelihood in use (no compact recoding); they live here, in
// plain vectors, until the next set-up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One member of one combination.
struct CombMemberInfo {
  // The member's state plus every state it can take by changing alone
  // (another combination equal in every other member applicable in both);
  // 0 when inapplicable, bit 31 for "inapplicable" among the reachable.
  uint32_t reachable = 0;
  double reach_prior = 0;  // prior of the member's own state within reachable
  // Bit 0: reachable misses some of the member's states; bit 1: a condition
  // forces the member's state (mandatory); bit 3: some dependent's state
  // forbids the condition this member takes part in (its parents must
  // change when it changes); bit 2: met by the prior correction.
  unsigned char flags = 0;
  // Probability of satisfying the associated condition (or, for a parent
  // that must change, of breaking it) through this member, taking the
  // condition's characters one at a time; read in the approximate mode.
  double cond_prob = 1.0;
  // The member the associated condition compares this parent with ("=",
  // "!"): the two do not leave the comparison together. -1 when none.
  int partner = -1;
};

inline constexpr unsigned char comb_restricted = 0x01;
inline constexpr unsigned char comb_mandatory = 0x02;
inline constexpr unsigned char comb_prior_tested = 0x04;
inline constexpr unsigned char comb_parents_change = 0x08;
inline constexpr uint32_t reachable_inapplicable = 1u << 31;

// The kinds of symbolic terms met in a rate table (bits of symbols_used),
// in the order of the table's legend.
enum RateSymbol : unsigned {
  symbol_condition_weight = 1u << 0,  // "*P": a weight of conditions changing
  symbol_exit = 1u << 1,              // a change that could leave the rules
  symbol_prior_relative = 1u << 3,    // "F(i/N)"
  symbol_prior_origin = 1u << 4,      // "Fi@N"
  symbol_prior_q = 1u << 5,           // "Q(i/N)"
  symbol_mandatory = 1u << 6,         // "M(i/N)"
  symbol_parents = 1u << 7,           // "B(i/N)"
  symbol_dynamic = 1u << 8,           // "f(N)"
  symbol_user_rate = 1u << 9,         // "U(N)"
  symbol_serial = 1u << 10,           // "S(N)"
};

struct ComplexLikTables {
  int n = 0;       // combinations
  int m = 0;       // members
  double weight = 1;  // weight of the first member
  std::vector<int> members;
  std::vector<int> values;            // n x m member values: -1 inapplicable, else the state
  std::vector<CombMemberInfo> info;   // n x m
  std::vector<uint32_t> observed;     // per member: its observed states
  std::vector<uint32_t> start_states; // per member: the states it may arise in from inapplicable
  std::vector<double> priors;         // comb_priors
  std::vector<double> rates;          // rate_matrix, n x n
  std::vector<std::string> rate_terms;  // n x n symbolic terms (printed by vlinks &)
  unsigned symbols_used = 0;            // the kinds of terms met (legend of the table)
  int eigen = 0;                      // 1: transition matrices from the eigen table
  std::vector<double> eigen_table, eigenvalues;
  std::vector<std::vector<double>> buffer;  // P(t_i), i = 0 .. xbuffer, each n x n
  std::vector<double> trans;          // trans_matrix, n x n
  // Scratch of the exact transition matrices: the result and the row
  // pointers of it and of the rates.
  std::vector<double> exact_result;
  std::vector<double*> exact_rows, rate_rows;
  // The truth-value texts of every condition of every combination (the
  // static rules of the members, in member and rule order).
  std::vector<std::vector<std::string>> condition_texts;
  std::vector<int> condition_member;  // the member each condition belongs to
  std::vector<unsigned char> condition_subordinate;  // 1: the subordinate text of a "{ }" rule
  std::vector<std::vector<unsigned char>> condition_holds;
  const CombMemberInfo& at(int combination, int member) const {
    return info[static_cast<size_t>(combination) * static_cast<size_t>(m) + static_cast<size_t>(member)];
  }
  CombMemberInfo& at(int combination, int member) {
    return info[static_cast<size_t>(combination) * static_cast<size_t>(m) + static_cast<size_t>(member)];
  }
  int value(int combination, int member) const {
    return values[static_cast<size_t>(combination) * static_cast<size_t>(m) + static_cast<size_t>(member)];
  }
  double& rate(int i, int j) { return rates[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j)]; }
  double rate(int i, int j) const {
    return rates[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j)];
  }
};

inline std::vector<ComplexLikTables> complex_lik;

// Builds the complexes for likelihood and their tables: refusals (global
// state spaces, unequal weights within a complex, loops of dependences,
// rules likelihood cannot model), reachable states, rate matrices, priors,
// eigen decompositions and the buffered matrices. Clears the tables when no
// complex is in effect. Called by the set-up of every likelihood score.
void setup_complex_likelihood();
// Drops the tables (and with them the complexes' part in the passes).
void clear_complex_likelihood();

// The checks of likelihood with dependences (each stops the command).
void refuse_global_state_space();
void check_ml_equal_weights();
void check_dependence_loops();
// Every member of a complex has the first member's type of dependence
// (directional or mutual) and covary value.
void check_complex_dependence_types();
// Complexes of directional dependences whose rules compare characters
// ("=", "!") have only approximate rates: warned once per change of links.
void warn_directional_equalities();
void warn_repeated_conditions();

// Prior of state s of character c within the state set S (bits); with
// adjust the result is scaled for a change into one of the other states.
double state_set_probability(int c, uint32_t S, int s, bool adjust);
// The same without the covariation rule and without adjustment.
double state_prob_in_set(int c, uint32_t S, int s);

// The steps of building one complex's tables (k indexes complex_lik).
void map_combination_states(int k);
void set_condition_probabilities(int k);
void set_complex_priors(int k);

// P(t) of complex k into out (n x n, row-major), or into its trans table
// when out is null. Entries are probabilities: the exact ones have their
// roundoff clamped at 0, interpolated zeros become 1e-99.
void fill_complex_transitions(int k, double t, double* out);
// The grid of buffered branch lengths: t_i for i = 0 .. N.
double buffered_length(int i, int N, double M);

// Weights of conditions changing (truth-value texts of "1"/"0" terms with
// "&", "|" and parentheses; "*" before a term marks it). D limits the
// switched sets (0: no limit).
double weigh_true_condition(const std::string& text, int D = 0);
double weigh_false_condition(const std::string& text, int D = 0);
double weigh_condition_gain(const std::string& from, const std::string& to, int D = 0);
double weigh_condition_loss(const std::string& from, const std::string& to, int D = 0);

// The vlinks option "&": rate tables, priors or transition probabilities
// of complexes and the root test.
void show_complex_probabilities();
