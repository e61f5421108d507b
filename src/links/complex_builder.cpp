// Building complexes: the enumeration of the legal combinations of the
// members' states (the recoded states), the penalties of broken penalized
// rules, and the automatic rules of compact recoding.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "data/link_tables.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "links/complexes.h"
#include "links/homology_complexes.h"
#include "links/link_conditions.h"
#include "links/serial_homologs.h"
#include "weights/user_minima.h"

namespace {

// The state of the complex being built.
struct Builder {
  int index = 0;
  ComplexRecord* record = nullptr;
  std::vector<int> members;
  std::vector<unsigned char> assigned;  // per character: has a value in the partial combination
  int depth = 0;
  bool storing = false;
  bool tables = true;
  int count = 0;
  std::vector<std::pair<int, int>> penalized;  // (character, rule) of each penalty bit
  std::vector<uint32_t> bits;                  // penalty bits of the combination under test
  std::vector<std::vector<int>> domains;       // per member position: the values tried, in order
  // With unique states left to the pass over observed combinations: the
  // combinations found, so that none is stored twice.
  bool dedupe = false;
  std::set<std::vector<int>> found;
};

Builder* builder = nullptr;

int penalty_bit_of(int c, int r) {
  for (size_t i = 0; i < builder->penalized.size(); ++i)
    if (builder->penalized[i].first == c && builder->penalized[i].second == r) return static_cast<int>(i);
  return -1;
}

// 1 when the (partial) combination in trial_values may still be legal.
int eval_rule_conditions(bool complete) {
  Builder& b = *builder;
  char truth[1024];
  std::fill(b.bits.begin(), b.bits.end(), 0u);
  for (int m : b.members) {
    if (!b.assigned[static_cast<size_t>(m)]) continue;
    // A later character read from its reference is inapplicable with it,
    // under the reference's own rules.
    const bool derived = block_derived(m);
    const CharLinks& links = char_links[m];
    if (links.count == 0) continue;
    const bool inapplicable = trial_values[m] == 0;
    int decided_inapplicability = 0, all_inapplicability = 0;
    for (int r = 0; r < links.count; ++r) {
      const LinkRule& rule = links.rules[r];
      if (rule.kind != rule_static || rule.dependent_states != 0 || rule.nsubs) continue;
      ++all_inapplicability;
      bool ready = true;
      for (int i = 0; i < rule.ncond; ++i)
        if (!b.assigned[static_cast<size_t>(rule.cond_chars[i])]) ready = false;
      if (ready) ++decided_inapplicability;
    }
    // A failed inapplicability condition bans only once every such rule of
    // the member is decided (a later one may still hold).
    int chances = decided_inapplicability - 1;
    const bool chances_final = decided_inapplicability == all_inapplicability;
    bool examined = false;
    for (int r = 0; r < links.count; ++r) {
      const LinkRule& rule = links.rules[r];
      if ((rule.kind & rule_serial) && rule.homolog_mode && complete && !streaks_unbroken(rule)) return 0;
      if (rule.kind != rule_static) continue;
      const TermOutcome outcome = build_truth_text(rule, false, b.assigned.data(), truth, sizeof truth);
      if (outcome == TermOutcome::undecided) continue;
      examined = true;
      if (outcome == TermOutcome::passed_over) continue;
      const bool holds = eval_condition_text(truth) != 0;
      if (!holds) {
        if (inapplicable && rule.dependent_states == 0 && rule.nsubs == 0) {
          if (chances <= 0 && chances_final) return 0;
          --chances;
        }
        continue;
      }
      bool met;
      if (rule.nsubs > 0) {
        const TermOutcome sub = build_truth_text(rule, true, b.assigned.data(), truth, sizeof truth);
        if (sub == TermOutcome::undecided) continue;
        met = sub == TermOutcome::decided && eval_condition_text(truth) != 0;
      } else if (rule.dependent_states == 0) {
        met = inapplicable;
      } else {
        const int s = value_state(trial_values[m]);
        met = s >= 0 && s < 32 && ((rule.dependent_states >> s) & 1u);
      }
      if (met) continue;
      if (rule.penalty != 0 && rule.dependent_states != 0 && !inapplicable && penalty_mode != 0) {
        const int bit = penalty_bit_of(m, r);
        if (bit >= 0) b.bits[static_cast<size_t>(bit / 32)] |= 1u << (bit % 32);
        continue;
      }
      return 0;
    }
    if (complete && inapplicable && !examined && !derived) return 0;
  }
  return 1;
}

void store_combination() {
  Builder& b = *builder;
  if (b.dedupe) {
    std::vector<int> key;
    for (int m : b.members) key.push_back(trial_values[m]);
    if (!b.found.insert(key).second) return;
  }
  if (!stop_after_building && b.count >= max_combinations)
    err_printf("Too many combinations in complex %i (can't do more than 32767!)", b.index);
  if (b.storing && b.tables) {
    ComplexRecord& rec = *b.record;
    for (int m : b.members) {
      const int v = trial_values[m];
      int value;
      if (v == 0) value = -1;
      else if (std::popcount(static_cast<unsigned>(v)) > 1) value = (v >> 2) | new_state_bit;
      else value = std::countr_zero(static_cast<unsigned>(v));
      rec.combinations.push_back(value);
    }
    rec.penalty_bits.insert(rec.penalty_bits.end(), b.bits.begin(), b.bits.end());
  }
  ++b.count;
}

void enumerate_combinations() {
  Builder& b = *builder;
  const int n = static_cast<int>(b.members.size());
  if (b.depth == n) {
    if (eval_rule_conditions(true)) store_combination();
    return;
  }
  if (b.depth > 0 && !eval_rule_conditions(false)) return;
  const int m = b.members[static_cast<size_t>(b.depth)];
  b.assigned[static_cast<size_t>(m)] = 1;
  ++b.depth;
  if (block_derived(m)) {
    // The state of the reference character it is aligned with, which
    // comes earlier.
    trial_values[m] = trial_values[block_derived_members[static_cast<size_t>(m)].reference];
    enumerate_combinations();
  } else {
    for (int v : b.domains[static_cast<size_t>(b.depth - 1)]) {
      trial_values[m] = v;
      enumerate_combinations();
    }
  }
  --b.depth;
  b.assigned[static_cast<size_t>(m)] = 0;
}

bool counted_taxon(int t) { return !complexes_for_search || taxon_active[t]; }

// The states of member m seen in fewer than two taxa.
uint32_t unique_states_of(int m) {
  uint32_t seen = 0, twice = 0;
  for (int t = 0; t < ntax; ++t) {
    if (!counted_taxon(t)) continue;
    const uint32_t cell = get_cell(t, m);
    if (cell_is_missing(cell)) continue;
    twice |= seen & cell;
    seen |= cell;
  }
  return seen & ~twice;
}

bool restricted_to_shared(int m, bool with_sets) {
  const CharRecord& r = char_records[m];
  return htu_states_mode != 0 && !with_sets && !r.additive && !is_sankoff_char(r);
}

// The values the main enumeration tries for member m: inapplicable when
// some rule allows it, then the states from the lowest observed one up.
std::vector<int> main_domain(int m, bool with_sets) {
  const CharRecord& r = char_records[m];
  std::vector<int> values;
  if (char_may_be_inapplicable(m)) values.push_back(0);
  const uint32_t observed = r.observed_states & ~(1u << (8 * cell_width - 1));
  // Likelihood counts every state below the highest observed one, and below
  // the user maximum while user maxima are in force.
  const int lowest = observed && !lik_setup_running ? std::countr_zero(observed) : 0;
  int count = static_cast<int>(r.nstates);
  if (lik_setup_running && user_max_applied && r.user_max_state > 0)
    count = std::max(count, static_cast<int>(r.user_max_state));
  const int limit = std::min(std::max(count, lowest + 1), 8 * cell_width - 1);
  const uint32_t skipped = restricted_to_shared(m, with_sets) ? unique_states_of(m) : 0;
  for (int s = lowest; s < limit; ++s)
    if (!((skipped >> s) & 1u)) values.push_back(1 << s);
  return values;
}

// The new states of unobserved applicable entries: per taxon with one, the
// members it gives a new state take it, the others every value.
void add_new_state_combinations() {
  Builder& b = *builder;
  const size_t n = b.members.size();
  for (int t = 0; t < ntax; ++t) {
    if (!counted_taxon(t)) continue;
    bool qualifies = false;
    for (int m : b.members)
      if (new_state_of(t, m)) qualifies = true;
    if (!qualifies) continue;
    for (size_t i = 0; i < n; ++i) {
      const int m = b.members[i];
      const int fresh = new_state_of(t, m);
      std::vector<int> values;
      if (fresh) {
        values.push_back((fresh << 2) | 3);
      } else {
        if (char_may_be_inapplicable(m)) values.push_back(0);
        const int limit = std::min(std::max(static_cast<int>(char_records[m].nstates), 1), 8 * cell_width - 1);
        for (int s = 0; s < limit; ++s) values.push_back(1 << s);
      }
      b.domains[i] = values;
    }
    b.depth = 0;
    enumerate_combinations();
  }
}

// Unique states left out of the main enumeration come back here, only in
// the combinations that the taxa showing them have.
void add_observed_combinations(bool with_sets) {
  Builder& b = *builder;
  const size_t n = b.members.size();
  for (int t = 0; t < ntax; ++t) {
    if (!counted_taxon(t)) continue;
    bool qualifies = false;
    for (int m : b.members) {
      const uint32_t cell = get_cell(t, m);
      if (restricted_to_shared(m, with_sets) && !cell_is_missing(cell) && (cell & ~unique_states_of(m)) == 0)
        qualifies = true;
    }
    if (!qualifies) continue;
    for (size_t i = 0; i < n; ++i) {
      const int m = b.members[i];
      const uint32_t cell = get_cell(t, m);
      std::vector<int> values;
      if (char_may_be_inapplicable(m)) values.push_back(0);
      if (cell_is_missing(cell)) {
        for (int v : main_domain(m, true))
          if (v) values.push_back(v);
      } else {
        for (int s = 0; s < 8 * cell_width - 1; ++s)
          if ((cell >> s) & 1u) values.push_back(1 << s);
      }
      b.domains[i] = values;
    }
    b.depth = 0;
    enumerate_combinations();
  }
}

void collect_penalties(Builder& b) {
  b.penalized.clear();
  b.record->penalty_values.clear();
  for (int m : b.members)
    for (int r = 0; r < char_links[m].count; ++r) {
      const LinkRule& rule = char_links[m].rules[r];
      if (rule.kind == rule_static && rule.penalty != 0 && rule.dependent_states != 0) {
        if (lik_setup_running)
          err_abort("Sorry, penalties defined with \"<+P ... >\" cannot\nbe handled with likelihood. Define alternative\npenalties with other options and retry...");
        b.penalized.emplace_back(m, r);
        b.record->penalty_values.push_back(rule.penalty);
      }
    }
  b.record->penalty_words = static_cast<int>(b.penalized.size() / 32 + 1);
  b.bits.assign(static_cast<size_t>(b.record->penalty_words), 0u);
}

bool has_dynamic_rules(const Builder& b) {
  for (int m : b.members) {
    if (char_ncosts[m] > 0) return true;
    for (int r = 0; r < char_links[m].count; ++r)
      if (char_links[m].rules[r].kind & (rule_cost_change | rule_cost_change_doubled | rule_after_change)) return true;
  }
  return false;
}

// Compact recoding: two binary members that become applicable under the
// same conditions and whose observed pairs of states leave one or two of the
// four combinations out get rules banning the unobserved ones.
uint32_t all_states_of(int c) {
  const uint32_t n = char_records[c].nstates;
  return n >= 32 ? 0xffffffffu : (1u << n) - 1u;
}

bool compactable(int c, int other, const ComplexRecord& record) {
  for (int r = 0; r < char_links[c].count; ++r) {
    const LinkRule& rule = char_links[c].rules[r];
    if (rule.kind != rule_static || rule.start_exclusions) return false;
    const uint32_t all = all_states_of(c);
    if (rule.nsubs == 0 && rule.dependent_states != 0 && (rule.dependent_states & all) != all) return false;
  }
  // c may decide the applicability of other members, nothing more.
  for (int m : record.members) {
    for (int r = 0; r < char_links[m].count; ++r) {
      const LinkRule& rule = char_links[m].rules[r];
      bool names_c = false;
      for (int i = 0; i < rule.ncond; ++i)
        if (rule.cond_chars[i] == c) names_c = true;
      if (!names_c) continue;
      const uint32_t all = all_states_of(m);
      if (rule.nsubs || (rule.dependent_states != 0 && (rule.dependent_states & all) != all)) return false;
    }
  }
  if (other < 0) return true;
  // Every inapplicability rule of c has a twin among other's.
  for (int r = 0; r < char_links[c].count; ++r) {
    const LinkRule& rule = char_links[c].rules[r];
    if (rule.dependent_states != 0 || rule.nsubs) continue;
    bool twin = false;
    for (int q = 0; q < char_links[other].count && !twin; ++q) {
      const LinkRule& o = char_links[other].rules[q];
      if (o.dependent_states != 0 || o.nsubs || o.start_exclusions || o.ncond != rule.ncond) continue;
      if (std::string(o.cond_text) != rule.cond_text) continue;
      bool same = true;
      for (int i = 0; i < rule.ncond; ++i)
        if (o.cond_chars[i] != rule.cond_chars[i] || o.cond_states[i] != rule.cond_states[i]) same = false;
      twin = same;
    }
    if (!twin) return false;
  }
  return true;
}

void add_auto_rule(int condition_char, uint32_t state_set, int dependent, uint32_t allowed) {
  if (char_links[dependent].count >= max_links) return;
  LinkRule* rule = append_rule(dependent);
  // Automatic rules must not survive the build: saved_count stays.
  --char_links[dependent].saved_count;
  rule->kind = rule_static;
  rule->ncond = 1;
  rule->cond_chars[0] = condition_char;
  rule->cond_text[0] = '0';
  rule->cond_text[1] = 0;
  rule->cond_states[0] = 1u << lowest_state(state_set);
  rule->dependent_states = allowed;
}

void compact_complex(const ComplexRecord& record) {
  bool any_static = false;
  for (int m : record.members)
    for (int r = 0; r < char_links[m].count; ++r)
      if (char_links[m].rules[r].kind == rule_static) any_static = true;
  if (!any_static) return;
  std::vector<unsigned char> has_costs(static_cast<size_t>(nchar), 0);
  for (int c = 0; c < nchar; ++c)
    for (int k = 0; k < (char_ncosts ? char_ncosts[c] : 0); ++k)
      for (int p = 0; p < char_costs[c][k].npairs; ++p) has_costs[static_cast<size_t>(char_costs[c][k].pairs[p].character)] = 1;
  auto observed_of = [](int c) {
    return (complexes_for_search ? char_active_observed[c] : char_records[c].observed_states) & ~(1u << (8 * cell_width - 1));
  };
  std::vector<int> candidates;
  for (int m : record.members) {
    const CharRecord& r = char_records[m];
    if (std::popcount(observed_of(m)) != 2 || has_costs[static_cast<size_t>(m)]) continue;
    if (is_sankoff_char(r) && r.costs_asymmetric) continue;
    candidates.push_back(m);
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    for (size_t j = i + 1; j < candidates.size(); ++j) {
      const int a = candidates[i], b = candidates[j];
      if (unobserved_applicables_mode &&
          ((char_link_flags[static_cast<size_t>(a)] ^ char_link_flags[static_cast<size_t>(b)]) & 1))
        continue;
      if (!compactable(a, b, record) || !compactable(b, a, record)) continue;
      const uint32_t oa = observed_of(a), ob = observed_of(b);
      const int a1 = std::countr_zero(oa), a2 = 31 - std::countl_zero(oa);
      const int b1 = std::countr_zero(ob), b2 = 31 - std::countl_zero(ob);
      bool seen[2][2] = {{false, false}, {false, false}};
      int kinds = 0;
      for (int t = 0; t < ntax && kinds < 4; ++t) {
        if (complexes_for_search && !taxon_active[t]) continue;
        const uint32_t ca = get_cell(t, a), cb = get_cell(t, b);
        if (cell_is_missing(ca) || cell_is_missing(cb)) continue;
        for (int x = 0; x < 2; ++x)
          for (int y = 0; y < 2; ++y) {
            const int sa = x ? a2 : a1, sb = y ? b2 : b1;
            if (((ca >> sa) & 1u) && ((cb >> sb) & 1u) && !seen[x][y]) {
              seen[x][y] = true;
              ++kinds;
            }
          }
      }
      if (kinds == 3) {
        for (int x = 0; x < 2; ++x)
          for (int y = 0; y < 2; ++y) {
            if (seen[x][y]) continue;
            const int sa = x ? a2 : a1, sb = y ? b2 : b1;
            const int other_a = x ? a1 : a2, other_b = y ? b1 : b2;
            add_auto_rule(a, 1u << sa, b, 1u << other_b);
            add_auto_rule(b, 1u << sb, a, 1u << other_a);
          }
      } else if (kinds == 2 && ((seen[0][0] && seen[1][1]) || (seen[0][1] && seen[1][0]))) {
        const bool straight = seen[0][0];
        add_auto_rule(a, 1u << a1, b, 1u << (straight ? b1 : b2));
        add_auto_rule(a, 1u << a2, b, 1u << (straight ? b2 : b1));
      }
    }
  }
  // A binary member against a multistate one: a state of the binary that
  // every taxon showing it pairs with one state of the other allows only
  // that state.
  for (size_t i = 0; i < record.members.size(); ++i) {
    for (size_t j = 0; j < record.members.size(); ++j) {
      const int binary = record.members[i], multi = record.members[j];
      if (i == j || std::popcount(observed_of(binary)) != 2 || std::popcount(observed_of(multi)) < 3) continue;
      if (has_costs[static_cast<size_t>(binary)] || has_costs[static_cast<size_t>(multi)]) continue;
      if (unobserved_applicables_mode &&
          ((char_link_flags[static_cast<size_t>(binary)] ^ char_link_flags[static_cast<size_t>(multi)]) & 1))
        continue;
      if (!compactable(binary, multi, record) || !compactable(multi, binary, record)) continue;
      const uint32_t ob = observed_of(binary), om = observed_of(multi);
      for (int s1 = 0; s1 < 32; ++s1) {
        if (!((ob >> s1) & 1u)) continue;
        for (int s2 = 0; s2 < 32; ++s2) {
          if (!((om >> s2) & 1u)) continue;
          bool prevented = false;
          for (int t = 0; t < ntax && !prevented; ++t) {
            if (complexes_for_search && !taxon_active[t]) continue;
            const uint32_t cb = get_cell(t, binary), cm = get_cell(t, multi);
            if (cell_is_missing(cb) && cell_is_missing(cm)) continue;
            if (cb == (1u << s1) && cell_is_missing(cm)) prevented = true;
            else if (((cb >> s1) & 1u) && cm != (1u << s2)) prevented = true;
          }
          if (!prevented) add_auto_rule(binary, 1u << s1, multi, 1u << s2);
        }
      }
    }
  }
}

// Banning unique states: a member with a single state seen in one taxon
// only gets a rule that, with that state, the other members take the
// states of that taxon.
void tie_unique_states(const ComplexRecord& record) {
  for (int m : record.members) {
    const CharRecord& r = char_records[m];
    if (is_sankoff_char(r) && r.costs_asymmetric) continue;
    const uint32_t observed = r.observed_states & missing_test_mask;
    if ((r.additive || is_sankoff_char(r)) && std::popcount(observed) > 2) continue;
    uint32_t unique = 0;
    for (int s = 0; s < 32; ++s) {
      if (!((observed >> s) & 1u)) continue;
      int seen = 0;
      for (int t = 0; t < ntax; ++t) {
        if (complexes_for_search && !taxon_active[t]) continue;
        const uint32_t cell = get_cell(t, m);
        if (!cell_is_missing(cell) && ((cell >> s) & 1u)) ++seen;
      }
      if (seen < 2) unique |= 1u << s;
    }
    if (std::popcount(unique) != 1) continue;
    const int s = std::countr_zero(unique);
    int taxon = -1;
    for (int t = 0; t < ntax && taxon < 0; ++t) {
      if (complexes_for_search && !taxon_active[t]) continue;
      const uint32_t cell = get_cell(t, m);
      if (!cell_is_missing(cell) && ((cell >> s) & 1u)) taxon = t;
    }
    if (taxon < 0 || record.nmembers < 2) continue;
    // The rule goes to the member with the fewest rules.
    int holder = -1;
    for (int x : record.members)
      if (x != m && !cell_is_missing(get_cell(taxon, x)) && (holder < 0 || char_links[x].count < char_links[holder].count))
        holder = x;
    if (holder < 0 || char_links[holder].count >= max_links) continue;
    LinkRule* rule = append_rule(holder);
    --char_links[holder].saved_count;
    rule->kind = rule_static;
    rule->ncond = 1;
    rule->cond_chars[0] = m;
    rule->cond_states[0] = 1u << s;
    std::snprintf(rule->cond_text, static_cast<size_t>(4 * max_links), "0");
    // Members the taxon leaves missing stay free (the taxon must keep fitting).
    char text[4 * 32 + 1] = "0";
    int length = 1, n = 0;
    rule->subordinate_chars[n] = holder;
    rule->subordinate_states[n++] = get_cell(taxon, holder);
    bool fits = true;
    for (int x : record.members) {
      if (x == m || x == holder || cell_is_missing(get_cell(taxon, x))) continue;
      const int added = std::snprintf(text + length, sizeof text - static_cast<size_t>(length), "&%i", n);
      if (n >= max_links || length + added + 3 >= 4 * max_links) {
        fits = false;
        break;
      }
      length += added;
      rule->subordinate_chars[n] = x;
      rule->subordinate_states[n++] = get_cell(taxon, x);
    }
    if (!fits) {
      --char_links[holder].count;  // too long for the stored text, or nothing to tie: no rule
      continue;
    }
    std::snprintf(rule->subordinate_text, static_cast<size_t>(4 * max_links), "%s", text);
    rule->nsubs = n;
    rule->dependent_states = 1u << s;
  }
}

}  // namespace

namespace {

// The enumeration, costs and checks of complex k over the given members,
// as the complex stands (for a set of ambiguous homology: one realized
// alignment, whose combinations form one block of the complex). A block
// leaves out the automatic rules, whose tests read the matrix as it is
// outside the realization, and the warnings, which speak of the whole
// complex.
int build_plain_complex(int k, const std::vector<int>& members, bool block) {
  ComplexRecord& record = complexes[static_cast<size_t>(k)];
  Builder b;
  b.index = k;
  b.record = &record;
  b.tables = !stop_after_building;
  b.members = members;
  record.members = b.members;
  record.nmembers = static_cast<int>(b.members.size());
  b.assigned.assign(static_cast<size_t>(nchar), 0);
  builder = &b;
  struct Clear {
    ~Clear() { builder = nullptr; }
  } clear;
  if (!block && compact_recoding && !lik_setup_running) compact_complex(record);
  if (!block && ban_unique_states && !lik_setup_running) tie_unique_states(record);
  collect_penalties(b);
  // The terminal check is skipped for this build only, also when it fails.
  struct RestoreSkip {
    int saved = skip_terminal_check;
    ~RestoreSkip() { skip_terminal_check = saved; }
  } restore_skip;
  if (b.penalized.empty() && !has_dynamic_rules(b)) skip_terminal_check = 1;
  record.combinations.clear();
  record.penalty_bits.clear();
  const bool with_sets = complex_has_sets[static_cast<size_t>(k)] != 0;
  for (int m : b.members) b.domains.push_back(main_domain(m, with_sets));
  b.dedupe = htu_states_mode != 0 || new_state_pass;
  b.storing = true;
  b.count = 0;
  b.depth = 0;
  enumerate_combinations();
  record.nplain_combinations = b.count;
  if (htu_states_mode != 0) add_observed_combinations(with_sets);
  if (new_state_pass) add_new_state_combinations();
  record.ncombinations = b.count;
  record.ncombination_words = (b.count + 31) / 32;
  // In the unobserved-applicables mode only the build with the new states
  // gets its costs.
  if (b.tables && b.count > 0 && (!unobserved_applicables_mode || new_state_pass)) {
    build_complex_costs(k);
    for (int repairs = 0; triangle_check; ++repairs) {
      if (repairs >= max_triangle_repairs)
        err_printf("\nFor complex %i the penalties of dynamic links could not be repaired\nto satisfy the triangle inequality. Please revise the penalties...\n", k);
      build_complex_costs(k);
    }
  }
  if (block) return b.count;
  if (b.count == 1)
    warn_user("\nWith a single valid combination, the set of characters\ndoes not influence tree-choice. Are you sure of your rules?\n");
  if (b.count == 0)
    err_abort("\nThe set of characters cannot possibly satisfy the rules given.\nPlease change your rules...");
  return b.count;
}

}  // namespace

int build_realized_block(int k, const std::vector<int>& members) { return build_plain_complex(k, members, true); }

void build_complex(int k) {
  ComplexRecord& record = complexes[static_cast<size_t>(k)];
  std::vector<int> members;
  for (int c = 0; c < nchar; ++c)
    if (char_complex[c] >= 0 && complex_of(c) == k) members.push_back(c);
  if (members.empty()) err_abort("Unexpected error: A composite of a single character?");
  if (complex_has_sets[static_cast<size_t>(k)]) {
    // The partition keeps the set's characters first, part-type after part-type.
    build_homology_complex(k);
    if (record.ncombinations == 1)
      warn_user("\nWith a single valid combination, the set of characters\ndoes not influence tree-choice. Are you sure of your rules?\n");
    if (record.ncombinations == 0)
      err_abort("\nThe set of characters cannot possibly satisfy the rules given.\nPlease change your rules...");
    return;
  }
  if (static_cast<size_t>(k) < homology_complexes.size()) homology_complexes[static_cast<size_t>(k)] = HomologyComplex{};
  build_plain_complex(k, members, false);
}

void build_all_complexes() {
  const bool compacting = (compact_recoding || ban_unique_states) && !lik_setup_running;
  // The rules the builder adds for itself are dropped again afterwards.
  // append_rule moves saved_count along with count, so the counts of
  // the user's rules are kept here.
  std::vector<signed char> user_counts;
  if (compacting && char_links && max_links > 0)
    for (int c = 0; c < nchar; ++c) user_counts.push_back(char_links[c].count);
  struct Restore {
    std::vector<signed char>& counts;
    ~Restore() {
      for (size_t c = 0; c < counts.size(); ++c) {
        char_links[c].count = counts[c];
        char_links[c].saved_count = counts[c];
      }
    }
  } restore{user_counts};
  const int kept_triangle = triangle_check;
  for (int k = 0; k < ncomplexes; ++k) {
    triangle_check = kept_triangle;
    build_complex(k);
  }
}

int get_combination_count(int k) {
  if (k < 0 || k >= ncomplexes) return 0;
  return complexes[static_cast<size_t>(k)].ncombinations;
}

int rules_have_comparisons(int k) {
  for (int c = 0; c < nchar; ++c) {
    if (!linkable_char(c) || (k >= 0 && (char_complex[c] < 0 || complex_of(c) != k))) continue;
    for (int r = 0; r < char_links[c].count; ++r) {
      const LinkRule& rule = char_links[c].rules[r];
      for (const char* t : {rule.cond_text, rule.subordinate_text})
        for (const char* p = t; *p; ++p)
          if (*p == '!' || *p == '=' || *p == '@') return 1;
    }
  }
  return 0;
}
