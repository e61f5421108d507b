#include "lik/complex_likelihood.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "data/link_tables.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/readers.h"
#include "lik/dense_matrices.h"
#include "lik/eigen_system.h"
#include "lik/matrix_exp.h"
#include "lik/mk_model.h"
#include "links/complexes.h"
#include "links/link_conditions.h"
#include "links/serial_homologs.h"

namespace {

const LikSettings& S() { return lik_settings; }

// Once-per-run warnings.
int warned_unusual_rates = 0;
int warned_prior_fix = 0;
std::string last_repeated_signature;
std::string last_equality_signature;

// The most combinations whose transition matrices come from an eigen table
// (n^3 doubles); larger complexes use the Pade approximant.
constexpr int eigen_limit = 128;
// The most combinations a complex may have for likelihood: its rate and
// transition matrices hold n x n doubles each, and larger ones would take
// minutes per matrix exponential.
constexpr int likelihood_combination_limit = 512;
// Buffered matrices are kept only while they take at most this many doubles.
constexpr size_t buffer_cell_limit = size_t{1} << 25;

inline uint32_t inapplicable_cell_bit() { return 1u << (8 * cell_width - 1); }

int covary_of(int c) { return link_covary_value(c); }
// The character's own dependence bit (set for all by "lset dependence
// directional", per character by the "=" form).
bool directional(int c) { return (char_link_flags[usize(c)] & link_directional_bit) != 0; }
// Dependences treated as mutual for this character.
bool mutual_for(int c) { return S().dependence_mode == 1 || !directional(c); }
bool may_covary(int c) { return S().covary_mode == 1 || (S().covary_mode == 2 && covary_of(c) > 0); }

// The states of a member: as for the characters outside complexes, every
// state below the highest observed one (or below the user maximum while
// user maxima are in force), observed or not.
uint32_t member_states(int c) {
  const CharRecord& r = char_records[c];
  uint32_t s = r.observed_states & ~inapplicable_cell_bit();
  const int count = lik_state_count(c);
  if (r.nstates > 0 || count > 1) s = count < 31 ? (1u << count) - 1 : ~0u;
  return s & ~reachable_inapplicable;
}

// The prior weight of state s of character c (empirical, individual or
// user); 1 under equal priors.
double state_weight(int c, int s) {
  if (S().sprior == sprior_equal) return 1.0;
  if (S().sprior == sprior_empirical)
    return usize(s) < mk_model.state_priors.size() ? mk_model.state_priors[usize(s)] : 0.0;
  if (usize(c) >= mk_model.char_priors.size()) return 0.0;
  const std::vector<double>& p = mk_model.char_priors[usize(c)];
  return usize(s) < p.size() ? p[usize(s)] : 0.0;
}

double frequency_in_set(int c, uint32_t set, int s) {
  double sum = 0;
  for (int x = 0; x < 31; ++x)
    if ((set >> x) & 1u) sum += state_weight(c, x);
  const int k = std::popcount(set & ~reachable_inapplicable);
  if (sum <= 0) return k > 0 ? 1.0 / k : 0.0;
  return state_weight(c, s) / sum;
}

// trial_values of the members from combination i.
void load_combination(const ComplexLikTables& t, int i) {
  for (int mi = 0; mi < t.m; ++mi) {
    const int v = t.value(i, mi);
    trial_values[t.members[usize(mi)]] = v < 0 ? 0 : 1 << v;
  }
}

}  // namespace

double state_set_probability(int c, uint32_t set, int s, bool adjust) {
  set &= ~reachable_inapplicable;
  const int k = std::popcount(set);
  double p;
  if (S().sprior == sprior_equal) {
    const int n = std::max(1, std::popcount(member_states(c)));
    p = covary_of(c) > 1 && mutual_for(c) ? 1.0 / n : 1.0 / std::max(1, k);
  } else {
    p = frequency_in_set(c, set, s);
  }
  if (!adjust) return p;
  if (k <= 1) return 1.0;
  return p * k / (k - 1);
}

double state_prob_in_set(int c, uint32_t set, int s) {
  set &= ~reachable_inapplicable;
  if (S().sprior == sprior_equal) return 1.0 / std::max(1, std::popcount(set));
  return frequency_in_set(c, set, s);
}

void clear_complex_likelihood() { complex_lik.clear(); }

// ---- Refusals and warnings ------------------------------------------------

void refuse_global_state_space() {
  if (S().gstatespace != 0)
    err_abort(
        "Sorry, calculations with character dependences cannot\nbe done with \"lset gstate;\" --use of \"lset "
        "nogstate\"\nis mandatory. Please change \"lset\" and try again.");
}

void check_ml_equal_weights() {
  for (int k = 0; k < ncomplexes; ++k) {
    const ComplexRecord& rec = complexes[usize(k)];
    const int first = rec.members[0];
    for (int c : rec.members)
      if (char_records[c].weight != char_records[first].weight)
        err_printf(
            "Sorry, for ML calculations all the characters in a complex\nmust have the same weight. In complex %i, "
            "characters %i \nand %i have different weights. Please fix and try again.",
            k, first, c);
  }
}

namespace {

// Some dependence rule of x (or one listing x among its subordinates)
// names c among its condition characters or subordinates.
bool depends_on(int x, int c) {
  for (int d = 0; d < nchar; ++d) {
    if (!linkable_char(d)) continue;
    for (int r = 0; r < char_links[d].count; ++r) {
      const LinkRule& rule = char_links[d].rules[r];
      if (rule.kind != rule_static) continue;
      bool of_x = d == x;
      for (int i = 0; i < rule.nsubs; ++i) of_x = of_x || rule.subordinate_chars[i] == x;
      if (!of_x) continue;
      for (int i = 0; i < rule.ncond; ++i)
        if (rule.cond_chars[i] == c) return true;
      for (int i = 0; i < rule.nsubs; ++i)
        if (rule.subordinate_chars[i] == c && d != c) return true;
    }
  }
  return false;
}

[[noreturn]] void refuse_loop(int first, int other) {
  err_printf(
      "\nTo calculate likelihoods with character dependences and\ncovariation, you cannot have loops in the "
      "dependences; \nthe dependences must be all unidirectional.\nChar. %i now depends on %i, and %i on %i.",
      first, other, other, first);
}

}  // namespace

void check_dependence_loops() {
  if (S().covary_mode == 0) return;
  for (int c = 0; c < nchar; ++c) {
    if (complex_of(c) < 0 || covary_of(c) == 0 || !linkable_char(c)) continue;
    for (int r = 0; r < char_links[c].count; ++r) {
      const LinkRule& rule = char_links[c].rules[r];
      for (int i = 0; i < rule.ncond; ++i) {
        const int x = rule.cond_chars[i];
        if (x != c && depends_on(x, c)) refuse_loop(c, x);
        for (int j = 0; j < rule.nsubs; ++j) {
          const int s = rule.subordinate_chars[j];
          if (x != s && depends_on(x, s)) refuse_loop(s, x);
        }
      }
    }
  }
}

void warn_repeated_conditions() {
  if (S().covary_mode == 0) return;
  std::string signature;
  std::vector<std::string> warnings;
  for (int k = 0; k < ncomplexes; ++k) {
    const ComplexRecord& rec = complexes[usize(k)];
    std::vector<int> as_condition(usize(nchar), 0), as_subordinate(usize(nchar), 0);
    for (int c : rec.members) {
      if (covary_of(c) == 0) continue;
      for (int r = 0; r < char_links[c].count; ++r) {
        const LinkRule& rule = char_links[c].rules[r];
        signature += std::to_string(c) + ":" + std::to_string(r) + (rule.cond_text ? rule.cond_text : "") + ";";
        std::vector<int> seen;
        for (int i = 0; i < rule.ncond; ++i) {
          const int x = rule.cond_chars[i];
          // A term written twice for one character ("-" with states) is one use.
          if (std::find(seen.begin(), seen.end(), x) != seen.end()) continue;
          seen.push_back(x);
          ++as_condition[usize(x)];
        }
        for (int i = 0; i < rule.nsubs; ++i) ++as_subordinate[usize(rule.subordinate_chars[i])];
      }
    }
    std::vector<int> repeated;
    for (int c = 0; c < nchar; ++c)
      if (as_condition[usize(c)] > 1 || as_subordinate[usize(c)] > 1) repeated.push_back(c);
    if (repeated.empty()) continue;
    char line[160];
    std::string text;
    if (repeated.size() == 1) {
      std::snprintf(line, sizeof line, "In complex %i, character %i is repeated in logical expressions", k,
                    repeated[0]);
      text = line;
    } else {
      std::snprintf(line, sizeof line, "In complex %i, some characters are repeated in logical expressions: \n    ", k);
      text = line;
      for (size_t i = 0; i < repeated.size(); ++i) text += (i ? ", " : "") + std::to_string(repeated[i]);
    }
    warnings.push_back(text + "\nThis can cause likelihood calculations to be only approximate");
  }
  // Given again only after the links have changed.
  if (signature == last_repeated_signature) return;
  last_repeated_signature = signature;
  for (const std::string& w : warnings) warn_user(w);
}

void check_complex_dependence_types() {
  for (int k = 0; k < ncomplexes; ++k) {
    const ComplexRecord& rec = complexes[usize(k)];
    const int first = rec.members[0];
    for (int c : rec.members) {
      if (directional(c) != directional(first))
        err_printf(
            "All the characters in a complex must use the same type\nof dependence (\"directional\" or "
            "\"mutual\").\nComplex %i mixes characters of two types; please fix and try again.",
            k);
      if (covary_of(c) != covary_of(first))
        err_printf(
            "All the characters in a complex must use the same type of dependence \n(\"covary no\", or \"yes\" "
            "with same number of covarying characters).\nComplex %i mixes characters of two types; please fix and "
            "try again.",
            k);
    }
  }
}

void warn_directional_equalities() {
  std::string signature;
  bool found = false;
  for (int k = 0; k < ncomplexes; ++k) {
    const ComplexRecord& rec = complexes[usize(k)];
    // A complex is directional when its first member is (all members are
    // of one type by now).
    if (mutual_for(rec.members[0])) continue;
    for (int c : rec.members)
      for (int r = 0; r < char_links[c].count; ++r) {
        const char* text = char_links[c].rules[r].cond_text;
        if (!text || !std::strpbrk(text, "=!")) continue;
        found = true;
        signature += std::to_string(c) + ":" + std::to_string(r) + text + ";";
      }
  }
  // Given again only after the links or the dependence model have changed.
  if (!found || signature == last_equality_signature) return;
  last_equality_signature = signature;
  warn_user(
      "Some complexes are defined on the basis of\ncharacter equalities/inequalities, and are to be\nconsidered as "
      "\"directional\" dependences. The\nrates for those complexes may be only approximate\n(use the \"mutual\" "
      "model for exact calculations)");
}

namespace {

// A user cost applies to complex k when it names two or more characters,
// all of them members of k.
bool applies_to(const IndividualCost& cost, int k) {
  if (cost.npairs < 2 || cost.cost < 0) return false;
  for (int p = 0; p < cost.npairs; ++p)
    if (complex_of(cost.pairs[p].character) != k) return false;
  return true;
}

// The user costs set outright for every member of complex k.
std::vector<const IndividualCost*> user_rates_of(int k) {
  std::vector<const IndividualCost*> out;
  if (!char_ncosts) return out;
  const ComplexRecord& rec = complexes[usize(k)];
  for (int c : rec.members)
    for (int q = 0; q < char_ncosts[c]; ++q) {
      const IndividualCost& cost = char_costs[c][q];
      if (cost.sign == 0 && cost.npairs == rec.nmembers && applies_to(cost, k)) out.push_back(&cost);
    }
  return out;
}

// The user cost of the change a -> b of complex k (0 when none).
int user_cost_of(const ComplexLikTables& t, const std::vector<const IndividualCost*>& costs, int a, int b) {
  for (const IndividualCost* cost : costs) {
    bool matches = true;
    for (int p = 0; p < cost->npairs && matches; ++p) {
      const int mi = char_member_index[cost->pairs[p].character];
      const LinkedChange& change = cost->pairs[p];
      if (change.from != cost_any_state && change.from != t.value(a, mi)) matches = false;
      if (change.to != cost_any_state && change.to != t.value(b, mi)) matches = false;
    }
    if (matches) return cost->cost;
  }
  return 0;
}

// A stored condition text compares three or more characters in one chain
// ("0=1=2", "0=1!2").
bool long_comparison_chain(const char* text) {
  int links = 0;
  for (const char* p = text; p && *p; ++p) {
    if (*p == '=' || *p == '!') {
      if (++links > 1) return true;
    } else if (!is_digit(*p)) {
      links = 0;
    }
  }
  return false;
}

// Rules whose rates this model does not derive stop the calculation rather
// than give a likelihood that ignores them.
void refuse_unmodelled_rules() {
  for (int k = 0; k < ncomplexes; ++k)
    for (int c : complexes[usize(k)].members) {
      // A signed user cost changes a cost, which has no rate to go with it;
      // costs set outright for all members become user rates.
      if (char_ncosts)
        for (int q = 0; q < char_ncosts[c]; ++q)
          if (char_costs[c][q].sign != 0 && applies_to(char_costs[c][q], k))
            err_printf(
                "Sorry, likelihood with dependences cannot handle user-defined\ncosts added to transformations "
                "(\"xlinks :\" with \"+\" or \"-\"; complex %i)",
                k);
      for (int r = 0; r < char_links[c].count; ++r) {
        const LinkRule& rule = char_links[c].rules[r];
        if (long_comparison_chain(rule.cond_text))
          err_abort("Sorry, equalities/inequalities of more than one\ncharacter are not allowed for maximum likelihood");
      }
    }
}

// ---- Tables of one complex -------------------------------------------------

void load_tables(int k) {
  const ComplexRecord& rec = complexes[usize(k)];
  ComplexLikTables& t = complex_lik[usize(k)];
  if (rec.ncombinations > likelihood_combination_limit)
    err_printf("Sorry, complex %i has too many combinations (%i) for likelihood\ncalculations (at most %i)", k,
               rec.ncombinations, likelihood_combination_limit);
  t.n = rec.ncombinations;
  t.m = rec.nmembers;
  t.members = rec.members;
  t.weight = char_records[rec.members[0]].weight;
  t.values.assign(usize(t.n) * usize(t.m), -1);
  t.observed.assign(usize(t.m), 0);
  for (int mi = 0; mi < t.m; ++mi) t.observed[usize(mi)] = member_states(t.members[usize(mi)]);
  for (int i = 0; i < t.n; ++i)
    for (int mi = 0; mi < t.m; ++mi) {
      int v = rec.value(i, mi);
      if (v >= 0 && (v & new_state_bit)) v &= 0xffff;
      if (v > 30) err_printf("Sorry, complex %i has states too high for likelihood calculations", k);
      t.values[usize(i) * usize(t.m) + usize(mi)] = v;
      if (v >= 0) t.observed[usize(mi)] |= 1u << v;
    }
  t.info.assign(usize(t.n) * usize(t.m), CombMemberInfo{});
  // The states a member cannot start as when it arises from inapplicable
  // ("!" in a group of the comparison form).
  t.start_states = t.observed;
  for (int mi = 0; mi < t.m; ++mi) {
    const int c = t.members[usize(mi)];
    uint32_t excluded = 0;
    for (int r = 0; r < char_links[c].count; ++r)
      if (char_links[c].rules[r].kind == rule_static) excluded |= char_links[c].rules[r].start_exclusions;
    t.start_states[usize(mi)] &= ~excluded;
    if (excluded && t.start_states[usize(mi)] == 0)
      err_printf(
          "Specification of initial states when character %i\nchanges from inapplicable to applicable allows\nno "
          "possible states!\nPlease revise your dependence definitions and try again...",
          c);
  }
}

// The truth-value text of a stored condition whose every term (a character,
// or a chain of compared characters) takes the value `truth` gives it.
template <class Truth>
bool holds_with(const char* text, const int* chars, Truth truth) {
  std::string out = "(";
  std::vector<int> term;
  for (const char* p = text; p && *p;) {
    if (!is_digit(*p)) {
      out += *p++;
      continue;
    }
    term.clear();
    condition_cursor = p;
    term.push_back(chars[read_condition_number()]);
    p = condition_cursor;
    while (*p == '=' || *p == '!') {
      condition_cursor = ++p;
      term.push_back(chars[read_condition_number()]);
      p = condition_cursor;
    }
    out += truth(term) ? '1' : '0';
  }
  out += ')';
  return eval_condition_text(out.c_str()) != 0;
}

bool counts_as_condition(int c) { return char_records[c].active && char_records[c].weight != 0; }

// The approximate weight of a condition changing, taking its characters
// one at a time: a condition that n of its characters could each make true
// by themselves (gaining), or false by themselves (losing), changed through
// any one of them with probability 1/n; a condition that no single
// character decides (an "and" gained, an "or" lost) weighs 1.
double one_at_a_time_weight(const char* text, const int* chars, int nchars, bool gaining) {
  std::vector<int> seen;
  int ways = 0;
  for (int i = 0; i < nchars; ++i) {
    const int c = chars[i];
    if (!counts_as_condition(c) || std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
    seen.push_back(c);
    const auto has_c = [&](const std::vector<int>& term) {
      return std::find(term.begin(), term.end(), c) != term.end();
    };
    const bool decides = gaining ? holds_with(text, chars, [&](const std::vector<int>& term) { return has_c(term); })
                                 : !holds_with(text, chars, [&](const std::vector<int>& term) { return !has_c(term); });
    if (decides) ++ways;
  }
  return ways > 0 ? 1.0 / ways : 1.0;
}

// The truth-value text of every static rule of every member at every
// combination (and of the subordinate text of every "{ }" rule), whether it
// holds, and what the conditions set in the records: the mandatory and
// parents-change flags, the partner of a compared parent, and the weights of
// conditions for the approximate mode.
void evaluate_conditions(int k) {
  ComplexLikTables& t = complex_lik[usize(k)];
  t.condition_member.clear();
  t.condition_subordinate.clear();
  for (int mi = 0; mi < t.m; ++mi) {
    const int c = t.members[usize(mi)];
    for (int r = 0; r < char_links[c].count; ++r) {
      const LinkRule& rule = char_links[c].rules[r];
      if (rule.kind != rule_static) continue;
      t.condition_member.push_back(mi);
      t.condition_subordinate.push_back(0);
      // The subordinate text of a "{ }" rule is a condition of its own:
      // when the rule's condition starts to hold, the subordinates may meet
      // it in several ways.
      if (rule.nsubs > 0) {
        t.condition_member.push_back(mi);
        t.condition_subordinate.push_back(1);
      }
    }
  }
  const size_t nconds = t.condition_member.size();
  if (S().xcovary && nconds > 32)
    err_printf("Sorry, complex %i has more than 32 logical conditions\nCan't handle the exact probabilities of conditions", k);
  t.condition_texts.assign(usize(t.n), std::vector<std::string>(nconds));
  t.condition_holds.assign(usize(t.n), std::vector<unsigned char>(nconds, 0));
  // Sized from the stored texts: comparisons grow 3 characters to 5.
  std::vector<char> buffer(usize(8 * max_links + 16));
  const auto balanced = [&](int complex) {
    const auto end = std::find(buffer.begin(), buffer.end(), '\0');
    if (S().xcovary && std::count(buffer.begin(), end, '(') != std::count(buffer.begin(), end, ')'))
      err_printf("Sorry, unexpected error handling conditions for complex %i (badly formed?)", complex);
  };
  const auto member_of = [&](int c) { return complex_of(c) == k ? char_member_index[c] : -1; };
  for (int i = 0; i < t.n; ++i) {
    load_combination(t, i);
    size_t q = 0;
    for (int mi = 0; mi < t.m; ++mi) {
      const int c = t.members[usize(mi)];
      for (int r = 0; r < char_links[c].count; ++r) {
        const LinkRule& rule = char_links[c].rules[r];
        if (rule.kind != rule_static) continue;
        const TermOutcome outcome = build_truth_text(rule, false, nullptr, buffer.data(), static_cast<int>(buffer.size()));
        const bool holds = outcome == TermOutcome::decided && eval_condition_text(buffer.data()) != 0;
        balanced(k);
        t.condition_texts[usize(i)][q] = buffer.data();
        t.condition_holds[usize(i)][q] = holds ? 1 : 0;
        ++q;
        const int v = t.value(i, mi);
        const uint32_t all = t.observed[usize(mi)];
        // Whether the rule's dependent side is met at this combination, and
        // which members the condition forces.
        bool met = true;
        if (rule.nsubs > 0) {
          const TermOutcome sub = build_truth_text(rule, true, nullptr, buffer.data(), static_cast<int>(buffer.size()));
          const bool sub_holds = sub == TermOutcome::decided && eval_condition_text(buffer.data()) != 0;
          balanced(k);
          t.condition_texts[usize(i)][q] = buffer.data();
          t.condition_holds[usize(i)][q] = holds && sub_holds ? 1 : 0;
          ++q;
          met = sub_holds;
          if (holds && sub_holds) {
            // A subordinate is forced when some other state of it, the
            // others as they are, breaks the subordinate text.
            const double weight = one_at_a_time_weight(rule.cond_text, rule.cond_chars, rule.ncond, true) *
                                  one_at_a_time_weight(rule.subordinate_text, rule.subordinate_chars, rule.nsubs, true);
            for (int j = 0; j < rule.nsubs; ++j) {
              const int s = rule.subordinate_chars[j];
              const int sm = member_of(s);
              if (sm < 0 || t.value(i, sm) < 0) continue;
              const int kept = trial_values[s];
              bool forced = false;
              for (int y = 0; y < 31 && !forced; ++y) {
                if (!((t.observed[usize(sm)] >> y) & 1u) || y == t.value(i, sm)) continue;
                trial_values[s] = 1 << y;
                forced = build_truth_text(rule, true, nullptr, buffer.data(), static_cast<int>(buffer.size())) ==
                             TermOutcome::decided &&
                         eval_condition_text(buffer.data()) == 0;
              }
              trial_values[s] = kept;
              if (!forced) continue;
              CombMemberInfo& rec = t.at(i, sm);
              rec.flags |= comb_mandatory;
              rec.cond_prob *= weight;
            }
          }
        } else {
          const uint32_t allowed = rule.dependent_states & all;
          if (holds && rule.dependent_states != 0 && allowed != all) {
            CombMemberInfo& rec = t.at(i, mi);
            rec.flags |= comb_mandatory;
            rec.cond_prob *= one_at_a_time_weight(rule.cond_text, rule.cond_chars, rule.ncond, true);
          }
          met = v < 0 ? rule.dependent_states == 0 : ((rule.dependent_states >> v) & 1u) != 0;
        }
        // A dependent outside its allowed states (or subordinates that break
        // their text) hold the parents out of the condition. A parent
        // compared with another ("=", "!") leaves it by a change of either,
        // not of both: the other is its partner.
        if (!holds && outcome == TermOutcome::decided && !met && (rule.nsubs > 0 || (rule.dependent_states != 0 && v >= 0))) {
          const double weight = one_at_a_time_weight(rule.cond_text, rule.cond_chars, rule.ncond, false);
          for (int j = 0; j < rule.ncond; ++j) {
            const int p = member_of(rule.cond_chars[j]);
            if (p < 0) continue;
            CombMemberInfo& rec = t.at(i, p);
            rec.cond_prob *= weight;
            rec.flags |= comb_parents_change;
          }
          for (const char* p = rule.cond_text; *p; ++p) {
            if ((*p != '=' && *p != '!') || p == rule.cond_text || !is_digit(p[-1])) continue;
            const char* left = p;
            while (left > rule.cond_text && is_digit(left[-1])) --left;
            condition_cursor = left;
            const int a = member_of(rule.cond_chars[read_condition_number()]);
            condition_cursor = p + 1;
            const int b = member_of(rule.cond_chars[read_condition_number()]);
            if (a < 0 || b < 0) continue;
            if (t.at(i, a).partner < 0) t.at(i, a).partner = b;
            if (t.at(i, b).partner < 0) t.at(i, b).partner = a;
          }
        }
      }
    }
  }
}

}  // namespace

void map_combination_states(int k) {
  ComplexLikTables& t = complex_lik[usize(k)];
  for (int i = 0; i < t.n; ++i)
    for (int mi = 0; mi < t.m; ++mi) {
      const int v = t.value(i, mi);
      uint32_t reach = v < 0 ? 0 : 1u << v;
      for (int j = 0; j < t.n; ++j) {
        if (j == i) continue;
        const int w = t.value(j, mi);
        if (w == v) continue;
        bool agrees = true;
        for (int o = 0; o < t.m && agrees; ++o) {
          if (o == mi) continue;
          const int a = t.value(i, o), b = t.value(j, o);
          if (a >= 0 && b >= 0 && a != b) agrees = false;
        }
        if (agrees) reach |= w < 0 ? reachable_inapplicable : 1u << w;
      }
      CombMemberInfo& rec = t.at(i, mi);
      rec.reachable = reach;
      rec.reach_prior = v >= 0 ? state_prob_in_set(t.members[usize(mi)], reach, v) : 0.0;
    }
}

namespace {

bool is_dynamic(const LinkRule& rule) { return rule.kind != rule_static && !(rule.kind & rule_serial); }

// The summed penalty of the dynamic links that apply to the change a -> b,
// as the builder of costs adds them to the cost of that change.
int dynamic_penalty(const ComplexLikTables& t, int a, int b) {
  for (int mi = 0; mi < t.m; ++mi) {
    const int c = t.members[usize(mi)];
    const int x = t.value(a, mi), z = t.value(b, mi);
    ancestor_values[c] = x < 0 ? 0 : 1 << x;
    trial_values[c] = z < 0 ? 0 : 1 << z;
  }
  int penalty = 0;
  for (int mi = 0; mi < t.m; ++mi) {
    const int x = t.value(a, mi), z = t.value(b, mi);
    if (x == z) continue;
    const int c = t.members[usize(mi)];
    for (int r = 0; r < char_links[c].count; ++r) {
      const LinkRule& rule = char_links[c].rules[r];
      if (!is_dynamic(rule)) continue;
      const bool from_side = x < 0 || ((rule.from_states >> x) & 1u);
      const bool to_side = z < 0 || ((rule.to_states >> z) & 1u);
      if (from_side && to_side && eval_transition_condition(rule)) penalty += rule.penalty;
    }
  }
  return penalty;
}

// The rate of a joint change a -> b of serial homologs: a change that the
// cost builder discounts as a joint change under one serial rule (and that
// changes nothing but that rule's homologs, all applicable) is one event.
// Its rate is the least rate among the homologs' own changes, divided by
// the rule's limit V (1 when automatic or 0): additive homologs must all
// increase or all decrease, nonadditive ones reach one state, two or more
// of them. 0 for any other change.
double serial_joint_rate(int k, const ComplexLikTables& t, const std::vector<const LinkRule*>& rules, int a, int b) {
  const ComplexRecord& rec = complexes[usize(k)];
  for (const LinkRule* rule : rules) {
    std::vector<int> homolog_member(usize(t.m), 0);
    for (int i = 0; i < rule->ncond; ++i) {
      const int c = rule->cond_chars[i];
      if (char_records[c].active && char_records[c].weight != 0 && complex_of(c) == k)
        homolog_member[usize(char_member_index[c])] = 1;
    }
    bool joint = true;
    int moved = 0, up = 0, down = 0, reached = -1;
    double least = -1;
    for (int mi = 0; mi < t.m && joint; ++mi) {
      const int x = t.value(a, mi), z = t.value(b, mi);
      if (x == z) continue;
      if (!homolog_member[usize(mi)] || x < 0 || z < 0) {
        joint = false;
        break;
      }
      const int c = t.members[usize(mi)];
      ++moved;
      if (char_records[c].additive) {
        (z > x ? up : down)++;
      } else {
        if (reached >= 0 && z != reached) joint = false;
        reached = z;
      }
      const double rate = state_set_probability(c, t.observed[usize(mi)], z, true);
      if (least < 0 || rate < least) least = rate;
    }
    if (!joint || moved < 2 || (up > 0 && down > 0)) continue;
    int count = 0;
    if (serial_discount(rec, a, b, *rule, count) >= 0) continue;
    return least / std::max(1, rule->penalty);
  }
  return 0.0;
}

// How each member changes in the transition at hand.
enum ChangeKind { change_none, change_plain, change_entry, change_parent, change_arise };

// The changes of a transition counted: two or more need more than one
// event; leaves, forced changes and entries of covarying members.
struct MemberChanges {
  int changes = 0, leaves = 0, forced = 0, entries = 0;
};

// Reachable sets limited to the member's states; restricted records.
void restrict_reachable_sets(ComplexLikTables& t) {
  const int n = t.n;
  for (int i = 0; i < n; ++i)
    for (int mi = 0; mi < t.m; ++mi) {
      CombMemberInfo& r = t.at(i, mi);
      const uint32_t all = t.observed[usize(mi)];
      r.reachable &= all;
      if (t.value(i, mi) >= 0 && r.reachable != all) r.flags |= comb_restricted;
      else r.flags &= comb_mandatory;
    }
}

// The kind of change of every member from combination a to b, and their
// counts (stopping once two changes are needed).
MemberChanges classify_member_changes(const ComplexLikTables& t, int a, int b, std::vector<ChangeKind>& kind) {
  MemberChanges m;
  std::fill(kind.begin(), kind.end(), change_none);
  for (int mi = 0; mi < t.m && m.changes < 2; ++mi) {
    const int c = t.members[usize(mi)];
    const int x = t.value(a, mi), z = t.value(b, mi);
    if (x == z || z < 0) continue;
    const CombMemberInfo& ra = t.at(a, mi);
    const CombMemberInfo& rb = t.at(b, mi);
    const int D = covary_of(c);
    if (x < 0) {
      // Arising in a state it cannot start as costs parsimony a step
      // more: two events.
      if (!((t.start_states[usize(mi)] >> z) & 1u)) {
        m.changes = 2;
        break;
      }
      kind[usize(mi)] = change_arise;
      continue;
    }
    bool is_plain = true;
    if (may_covary(c)) {
      if (rb.partner >= 0 && t.value(a, rb.partner) != t.value(b, rb.partner)) {
        m.changes = 2;
        break;
      }
      const bool x_in_b = (rb.reachable >> x) & 1u, z_in_a = (ra.reachable >> z) & 1u;
      if ((rb.flags & comb_mandatory) && !(ra.flags & comb_mandatory) && !x_in_b) {
        is_plain = false;
        kind[usize(mi)] = change_entry;
        if (++m.entries > D) m.changes = 2;
      } else if (S().dependence_mode == 1 || directional(c)) {
        if ((ra.flags & comb_mandatory) && !(rb.flags & comb_mandatory) && !z_in_a) {
          if (++m.leaves > D) m.changes = 2;
          if (ra.partner >= 0) is_plain = false;
        }
        if (is_plain && (rb.flags & comb_parents_change) && !(ra.flags & comb_parents_change) && !x_in_b &&
            ((rb.reachable >> z) & 1u)) {
          is_plain = false;
          kind[usize(mi)] = change_parent;
          if (++m.forced > D) m.changes = 2;
        }
      }
    }
    if (!is_plain) continue;
    kind[usize(mi)] = change_plain;
    if (m.leaves > 0 || m.forced == 0) {
      ++m.changes;
      if (m.leaves > 0 && m.entries > 0 && m.forced == 0) m.changes = 2;
    } else {
      m.changes += 2;
    }
  }
  return m;
}

// The factor of the conditions that covarying members gain or lose in the
// transition, written into terms.
double condition_weight_factor(ComplexLikTables& t, int a, int b, const MemberChanges& changes, std::string& terms) {
  char cell[64];
  double K = 1.0;
  if (S().xcovary && (changes.entries > 0 || changes.forced > 0)) {
    for (size_t q = 0; q < t.condition_member.size(); ++q) {
      const bool in_a = t.condition_holds[usize(a)][q], in_b = t.condition_holds[usize(b)][q];
      const int D = covary_of(t.members[usize(t.condition_member[q])]);
      double w = 1.0;
      // A subordinate text is weighed when the subordinates come to meet
      // it; its breaking is the spontaneous change itself, whose
      // consequences the rule's own condition weighs.
      const bool subordinate = t.condition_subordinate[q] != 0;
      if (subordinate && t.condition_texts[usize(a)][q] == t.condition_texts[usize(b)][q]) continue;
      if (changes.entries > 0 && in_b && !in_a)
        w = weigh_condition_gain(t.condition_texts[usize(a)][q], t.condition_texts[usize(b)][q], D);
      else if (changes.forced > 0 && in_a && !in_b && !subordinate)
        w = weigh_condition_loss(t.condition_texts[usize(a)][q], t.condition_texts[usize(b)][q], D);
      // No minimal set leads there: the condition is not weighed.
      if (w < 0) w = 1.0;
      if (w != 1.0) {
        std::snprintf(cell, sizeof cell, "*%.3f", w);
        terms += cell;
        t.symbols_used |= symbol_condition_weight;
      }
      K *= w;
    }
  }
  return K;
}

// The sum of the plain changes' rates of a single-event transition, with
// the factors of the other changes taken into K and each member's part
// written into terms.
double sum_member_rates(ComplexLikTables& t, int a, int b, const std::vector<ChangeKind>& kind, double& K,
                        std::string& terms) {
  char cell[64];
  double sigma = 0.0;
  for (int mi = 0; mi < t.m; ++mi) {
    if (kind[usize(mi)] == change_none) continue;
    const int c = t.members[usize(mi)];
    const int z = t.value(b, mi);
    const CombMemberInfo& ra = t.at(a, mi);
    const CombMemberInfo& rb = t.at(b, mi);
    const uint32_t all = t.observed[usize(mi)];
    switch (kind[usize(mi)]) {
      case change_arise: {
        const uint32_t start = t.start_states[usize(mi)];
        const uint32_t set = rb.reachable != all ? start & rb.reachable : start;
        K *= state_prob_in_set(c, set, z);
        std::snprintf(cell, sizeof cell, set != all ? "F%i@%i" : "F(%i/%i)", z, std::popcount(set));
        terms += cell;
        t.symbols_used |= set != all ? symbol_prior_origin : symbol_prior_relative;
        break;
      }
      case change_entry:
      case change_parent: {
        K *= state_prob_in_set(c, rb.reachable, z) * (S().xcovary ? 1.0 : rb.cond_prob);
        std::snprintf(cell, sizeof cell, kind[usize(mi)] == change_entry ? "M(%i/%i)" : "B(%i/%i)", z,
                      std::popcount(rb.reachable));
        terms += cell;
        if (!S().xcovary && rb.cond_prob != 1.0) {
          std::snprintf(cell, sizeof cell, "*%.4f", rb.cond_prob);
          terms += cell;
          t.symbols_used |= symbol_condition_weight;
        }
        t.symbols_used |= kind[usize(mi)] == change_entry ? symbol_mandatory : symbol_parents;
        break;
      }
      case change_plain: {
        const bool free = !S().xlimits && may_covary(c) && ((ra.reachable >> z) & 1u) &&
                          (ra.flags & comb_mandatory) == (rb.flags & comb_mandatory) && mutual_for(c);
        const uint32_t set = free ? all : rb.reachable;
        sigma += state_set_probability(c, set, z, true);
        std::snprintf(cell, sizeof cell, " Q(%i/%i)", z, std::popcount(set));
        terms += cell;
        t.symbols_used |= symbol_prior_q;
        if ((rb.flags & comb_parents_change) || (ra.flags & comb_mandatory)) t.symbols_used |= symbol_exit;
        break;
      }
      case change_none:
        break;
    }
  }
  return sigma;
}

// The diagonal of the rate matrix: minus the sum of each row.
void set_diagonal_rates(ComplexLikTables& t) {
  const int n = t.n;
  for (int a = 0; a < n; ++a) {
    double sum = 0;
    for (int b = 0; b < n; ++b)
      if (b != a) sum += t.rate(a, b);
    t.rate(a, a) = sum > 0 ? -sum : 0.0;
    if (n > 1 && !(t.rate(a, a) < 0) && !warned_unusual_rates) {
      warned_unusual_rates = 1;
      warn_user("The dependences as defined produce VERY unusual rates.\nThis may produce likelihoods that are not representable numbers");
    }
  }
}

}  // namespace

void set_condition_probabilities(int k) {
  ComplexLikTables& t = complex_lik[usize(k)];
  const int n = t.n;
  restrict_reachable_sets(t);
  t.rates.assign(usize(n) * usize(n), 0.0);
  t.exact_result.clear();  // its row pointers are made again
  t.rate_terms.assign(usize(n) * usize(n), std::string());
  t.symbols_used = 0;
  char cell[64];
  std::vector<ChangeKind> kind(usize(t.m), change_none);
  const std::vector<const IndividualCost*> user_costs = user_rates_of(k);
  bool dynamic = false;
  std::vector<const LinkRule*> serial_rules;
  for (int c : t.members)
    for (int r = 0; r < char_links[c].count; ++r) {
      const LinkRule& rule = char_links[c].rules[r];
      if (is_dynamic(rule)) dynamic = true;
      if (rule.kind & rule_serial) serial_rules.push_back(&rule);
    }
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      if (a == b) continue;
      // A change the user gave a cost: its rate is the weight over the cost.
      if (const int cost = user_costs.empty() ? 0 : user_cost_of(t, user_costs, a, b); cost != 0) {
        t.rate(a, b) = t.weight / cost;
        std::snprintf(cell, sizeof cell, "+U(%.2f)", static_cast<double>(cost));
        t.rate_terms[usize(a) * usize(n) + usize(b)] = cell;
        t.symbols_used |= symbol_user_rate;
        continue;
      }
      // Dynamic links change the rate of a change by the equivalent of the
      // penalty in binary characters (penalty / weight, a binary change
      // having rate 1): a penalty of a whole weighted step brings a single
      // change to 0, like the double change it now costs as much as; a
      // negative one gives a change that needs two events the rate of one.
      // Rates never go below 0.
      const int penalty = dynamic ? dynamic_penalty(t, a, b) : 0;
      const double shift = -penalty / t.weight;
      const auto add_dynamic_term = [&](std::string& terms) {
        std::snprintf(cell, sizeof cell, penalty < 0 ? "+f(%.2f)" : "-f(%.2f)", std::fabs(shift));
        terms += cell;
        t.symbols_used |= symbol_dynamic;
      };
      const MemberChanges changes = classify_member_changes(t, a, b, kind);
      if (changes.changes >= 2) {
        std::string& terms = t.rate_terms[usize(a) * usize(n) + usize(b)];
        const double joint = serial_rules.empty() ? 0.0 : serial_joint_rate(k, t, serial_rules, a, b);
        if (joint > 0) {
          t.rate(a, b) = joint;
          std::snprintf(cell, sizeof cell, "+S(%.2f)", joint);
          terms = cell;
          t.symbols_used |= symbol_serial;
        }
        if (penalty < 0) {
          t.rate(a, b) += shift;
          add_dynamic_term(terms);
        }
        continue;
      }
      std::string& terms = t.rate_terms[usize(a) * usize(n) + usize(b)];
      // The rate: K x the sum of the plain changes' rates.
      double K = condition_weight_factor(t, a, b, changes, terms);
      const double sigma = sum_member_rates(t, a, b, kind, K, terms);
      t.rate(a, b) = K * sigma;
      if (sigma == 0) terms.clear();
      if (penalty != 0) {
        t.rate(a, b) = std::max(0.0, t.rate(a, b) + shift);
        add_dynamic_term(terms);
      }
    }
  }
  set_diagonal_rates(t);
}

namespace {

// Row pointers into a row-major n x n vector.
std::vector<double*> rows_of(std::vector<double>& m, int n) {
  std::vector<double*> r(usize(n));
  for (int i = 0; i < n; ++i) r[usize(i)] = m.data() + usize(i) * usize(n);
  return r;
}

// exp(time Q) into out, through the complex's own scratch matrix (sized
// once, so that the passes allocate nothing per branch).
void exact_transitions(ComplexLikTables& t, double time, double* out) {
  const int n = t.n;
  const size_t cells = usize(n) * usize(n);
  if (t.exact_result.size() != cells) {
    t.exact_result.assign(cells, 0.0);
    t.exact_rows = rows_of(t.exact_result, n);
    t.rate_rows = rows_of(t.rates, n);
  }
  const ArenaScope scope;
  if (t.eigen) {
    eigen_transition_matrix(n, t.eigen_table.data(), t.eigenvalues.data(), time, t.exact_rows.data());
  } else {
    matrix_exp_pade(n, t.rate_rows.data(), time, t.exact_rows.data());
    for (double& v : t.exact_result)
      if (!(v > 0)) v = 0;  // roundoff (and a failed approximant) are no probability
  }
  std::copy(t.exact_result.begin(), t.exact_result.end(), out);
}

bool eigen_table_reproduces(const ComplexLikTables& t) {
  const int n = t.n;
  double scale = 1;
  for (double q : t.rates) scale = std::max(scale, std::fabs(q));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double* c = t.eigen_table.data() + (usize(i) * usize(n) + usize(j)) * usize(n);
      double at_zero = 0, slope = 0;
      for (int k = 0; k < n; ++k) {
        at_zero += c[k];
        slope += c[k] * t.eigenvalues[usize(k)];
      }
      if (std::fabs(at_zero - (i == j ? 1.0 : 0.0)) > 1e-10 || std::fabs(slope - t.rate(i, j)) > 1e-10 * scale)
        return false;
    }
  return true;
}

// The eigen table of complex k's rates. Returns 0 when the decomposition
// was tried and failed (the Pade method is then used), else 1.
int prepare_eigen(int k) {
  ComplexLikTables& t = complex_lik[usize(k)];
  const int n = t.n;
  t.trans.assign(usize(n) * usize(n), 0.0);
  t.eigen = 0;
  bool tried = false;
  if (!S().use_pade && n <= eigen_limit) {
    tried = true;
    t.eigen_table.assign(eigen_table_length(n), 0.0);
    t.eigenvalues.assign(usize(n), 0.0);
    std::vector<double*> q_rows = rows_of(t.rates, n);
    const ArenaScope scope;
    t.eigen = eigen_decompose(n, q_rows.data(), t.eigen_table.data(), t.eigenvalues.data());
    // Rates whose eigenvectors are (nearly) dependent, as rules that force
    // changes in one direction often give, make a table that no longer
    // gives P(0) = I and P'(0) = Q: the Pade approximant is used instead.
    if (t.eigen && !eigen_table_reproduces(t)) {
      t.eigen = 0;
      tried = false;
    }
  }
  if (!t.eigen) {
    t.eigen_table.clear();
    t.eigenvalues.clear();
  }
  return tried && !t.eigen ? 0 : 1;
}

void prepare_buffer(int k) {
  ComplexLikTables& t = complex_lik[usize(k)];
  const int n = t.n;
  t.buffer.clear();
  const int N = S().xbuffer;
  // Too large a buffer for this complex: its matrices are computed exactly.
  const bool fits = static_cast<size_t>(N + 1) * usize(n) * usize(n) <= buffer_cell_limit;
  if (N > 0 && fits)
    for (int i = 0; i <= N; ++i) {
      t.buffer.emplace_back(usize(n) * usize(n), 0.0);
      exact_transitions(t, buffered_length(i, N, S().xbuffer_max), t.buffer.back().data());
    }
}

}  // namespace

double buffered_length(int i, int N, double M) {
  return M * (1.0 - (static_cast<double>(N + 10) / N) * (static_cast<double>(N - i) / (N - i + 10)));
}

void fill_complex_transitions(int k, double time, double* out) {
  ComplexLikTables& t = complex_lik[usize(k)];
  double* target = out ? out : t.trans.data();
  const size_t cells = usize(t.n) * usize(t.n);
  const int N = S().xbuffer;
  const double M = S().xbuffer_max;
  if (N > 0 && time <= M && static_cast<int>(t.buffer.size()) == N + 1) {
    if (time >= M - 1e-7) {
      std::copy_n(t.buffer[usize(N)].begin(), cells, target);
      return;
    }
    if (time < 0) time = 0;
    const double l = time / M;
    const double o = N * (1 - l) / (N + 10);
    int a = static_cast<int>(N - 10 * o / (1 - o));
    a = std::clamp(a, 0, N - 1);  // rounding at the ends of the grid
    const double B = static_cast<double>(N + 10) / N;
    const auto grid = [&](int i) { return 1 - B * (N - i) / (N - i + 10.0); };
    const double C = grid(a), E = grid(a + 1);
    const double G = (l - C) / (E - C);
    const std::vector<double>& Pa = t.buffer[usize(a)];
    const std::vector<double>& Pb = t.buffer[usize(a + 1)];
    if (S().xprecision && a > 0 && a <= N - 2) {
      const bool upper = G >= 0.45;
      const int i1 = upper ? a + 1 : a - 1, i2 = upper ? a + 2 : a;
      const double x1 = grid(i1), x2 = grid(i2);
      const std::vector<double>& P1 = t.buffer[usize(i1)];
      const std::vector<double>& P2 = t.buffer[usize(i2)];
      for (size_t e = 0; e < cells; ++e) {
        const double linear = Pa[e] + G * (Pb[e] - Pa[e]);
        const double line = P1[e] + (l - x1) * (P2[e] - P1[e]) / (x2 - x1);
        const double v = (5 * linear + line) / 6;
        target[e] = v > 0 ? v : 1e-99;
      }
      return;
    }
    for (size_t e = 0; e < cells; ++e) {
      const double v = Pa[e] + G * (Pb[e] - Pa[e]);
      target[e] = v == 0 ? 1e-99 : v;
    }
    return;
  }
  exact_transitions(t, time, t.trans.data());
  if (out) std::copy(t.trans.begin(), t.trans.end(), out);
}

void set_complex_priors(int k) {
  ComplexLikTables& t = complex_lik[usize(k)];
  const int n = t.n;
  t.priors.assign(usize(n), 0.0);
  if (n == 0) return;
  bool from_rates = false;
  for (int i = 0; i < n && !from_rates; ++i)
    for (int mi = 0; mi < t.m; ++mi)
      if (t.value(i, mi) >= 0 && (t.at(i, mi).reachable & ~reachable_inapplicable) != t.observed[usize(mi)])
        from_rates = true;
  if (from_rates) {
    // The combinations' frequencies after a long branch.
    struct HoldPadeWarning {
      int kept = pade_warning;
      HoldPadeWarning() { pade_warning = 1; }
      ~HoldPadeWarning() { pade_warning = kept; }
    };
    std::vector<double> p(usize(n) * usize(n));
    {
      const HoldPadeWarning held;
      fill_complex_transitions(k, t.eigen ? 100.0 : 6.0, p.data());
    }
    double sum = 0;
    for (int j = 0; j < n; ++j) sum += p[usize(j)];
    for (int j = 0; j < n; ++j) t.priors[usize(j)] = sum > 0 ? p[usize(j)] / sum : 1.0 / n;
    return;
  }
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    double p = 1;
    for (int mi = 0; mi < t.m; ++mi) {
      const int v = t.value(i, mi);
      if (v >= 0) p *= state_set_probability(t.members[usize(mi)], t.observed[usize(mi)], v, false);
    }
    t.priors[usize(i)] = p;
    sum += p;
  }
  if (std::fabs(sum - 1) <= 1e-7) return;
  int step = 0;
  if (S().dependence_mode == 0 || directional(t.members[0])) {
    double T = 0, L = 0;
    std::vector<unsigned char> restricted(usize(n), 0);
    for (int i = 0; i < n; ++i) {
      for (int mi = 0; mi < t.m; ++mi) {
        CombMemberInfo& r = t.at(i, mi);
        if ((r.flags & comb_restricted) && !(r.flags & comb_prior_tested)) restricted[usize(i)] = 1;
        r.flags |= comb_prior_tested;
      }
      (restricted[usize(i)] ? L : T) += t.priors[usize(i)];
    }
    if (L > 0) {
      for (int i = 0; i < n; ++i)
        if (restricted[usize(i)]) t.priors[usize(i)] *= (1 - T) / L;
      step = 1;
    }
    sum = 0;
    for (double p : t.priors) sum += p;
  }
  if (std::fabs(sum - 1) > 1e-7) {
    for (double& p : t.priors) p /= sum;
    if (step == 0) step = 2;
  }
  if (step == 1 && !warned_prior_fix) {
    warned_prior_fix = 1;
    char text[400];
    std::snprintf(text, sizeof text,
                  "Prior probabilities for complex %i are difficult to calculate;\nthey did not sum up to 1, and were "
                  "fixed (at step %i of routine),\nbut they can't be guaranteed to represent the rules "
                  "exactly.\nSetting \"lset sprob ind;\" might avoid this problem.",
                  k, step);
    warn_user(text);
  }
}

void setup_complex_likelihood() {
  complex_lik.clear();
  if (max_links == 0 || !char_links || !data_loaded()) return;
  // The complexes are built again for likelihood: no compact recoding, and
  // the rules that building adds are dropped afterwards.
  release_prepared_data();
  {
    struct Running {
      Running() { lik_setup_running = 1; }
      ~Running() { lik_setup_running = 0; }
    } running;
    prepare_optimization();
  }
  if (ncomplexes == 0) return;
  refuse_global_state_space();
  warn_directional_equalities();
  check_dependence_loops();
  check_complex_dependence_types();
  check_ml_equal_weights();
  refuse_unmodelled_rules();
  warn_repeated_conditions();
  complex_lik.assign(usize(ncomplexes), ComplexLikTables{});
  for (int k = 0; k < ncomplexes; ++k) {
    load_tables(k);
    evaluate_conditions(k);
    map_combination_states(k);
    set_condition_probabilities(k);
  }
  int without_eigen = 0;
  for (int k = 0; k < ncomplexes; ++k)
    if (!prepare_eigen(k)) ++without_eigen;
  if (without_eigen) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "The eigenvectors/values for %i complexes are complex numbers\nCalculation of transition "
                  "probabilities must be done with\nPade's Approximation, which can be VERY slow (and "
                  "inaccurate\nfor very long branches, above 1.0 - 2.0)",
                  without_eigen);
    warn_user(text);
  }
  for (int k = 0; k < ncomplexes; ++k) {
    prepare_buffer(k);
    set_complex_priors(k);
  }
}
