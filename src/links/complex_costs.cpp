// Transformation costs between the combinations of a complex: the members'
// own costs plus the user costs, penalties and dynamic links; and the check
// of the triangle inequality with the repair of dynamic-link penalties.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "links/complexes.h"
#include "links/homology_complexes.h"
#include "links/link_conditions.h"
#include "links/serial_homologs.h"

namespace {

// Serial rules are left out because build_complex_costs collects them separately and prices them
// through serial_discount.
bool is_dynamic(const LinkRule& rule) { return rule.kind != rule_static && !(rule.kind & rule_serial); }

// Puts the member values of combination i into a value table (0
// inapplicable, else 1 << state).
void load_values(const ComplexRecord& rec, int i, int* table) {
  // The table is indexed by character number, not by position in the complex, and only the
  // members' entries are written. State 3 is stored as 8; the mask keeps the shift count below 32.
  for (int m = 0; m < rec.nmembers; ++m) {
    const int v = rec.value(i, m);
    table[rec.members[static_cast<size_t>(m)]] = v < 0 ? 0 : 1 << (v & 31);
  }
}

// Strips the new-state flag, so two values that differ only in that flag compare equal in the
// user-cost and dynamic-link tests. Every inapplicable value becomes -1, which callers must test
// before using the result as a shift count.
int member_state(int v) { return v < 0 ? -1 : (v & ~new_state_bit); }

// The members' own cost of one member's change from a to b.
int64_t member_cost(int c, int a, int b, const std::vector<int>& largest) {
  const CharRecord& r = char_records[c];
  const int64_t w = r.weight;
  // Becoming inapplicable is free. This test comes first, so b is a real state in all the branches
  // below.
  if (b < 0) return 0;
  const bool sankoff = is_sankoff_char(r);
  if (a < 0) {
    // A gain has no starting state to look up in the matrix, so the dearest entry stands in for
    // it: a largest entry of 3 at weight 2 costs 6.
    if (sankoff) return largest[static_cast<size_t>(c)] * w;
    if (r.additive) return (r.min_steps > 0 ? r.min_steps : 1) * w;
    return w;
  }
  // A flagged value is not a plain state number, so it must not reach the matrix index or the
  // subtraction. Without a flag, an additive change from 1 to 4 at weight 2 costs 6.
  const bool fresh = (a & new_state_bit) || (b & new_state_bit);
  if (sankoff) return fresh ? largest[static_cast<size_t>(c)] * w : static_cast<int64_t>(r.cost_matrix[a][b]) * w;
  if (r.additive) return fresh ? r.min_steps * w : std::abs(b - a) * w;
  return w;
}

// The first dynamic rule that applies to the change between combinations
// i and j (ancestor i): its penalty, 0 when none.
const LinkRule* rule_for_change(const ComplexRecord& rec, int i, int j) {
  // Both shared value tables are overwritten here, before any rule condition is evaluated. The
  // result points into char_links itself, so a caller can change the penalty through it; nullptr
  // means that no rule applies.
  load_values(rec, i, ancestor_values);
  load_values(rec, j, trial_values);
  for (int m = 0; m < rec.nmembers; ++m) {
    const int a = member_state(rec.value(i, m)), b = member_state(rec.value(j, m));
    if (a == b) continue;
    const int c = rec.members[static_cast<size_t>(m)];
    for (int r = 0; r < char_links[c].count; ++r) {
      const LinkRule& rule = char_links[c].rules[r];
      // A member that is inapplicable on either side is passed over, which also keeps -1 from
      // becoming a shift count below.
      if (!is_dynamic(rule) || a < 0 || b < 0) continue;
      if (((rule.from_states >> a) & 1u) && ((rule.to_states >> b) & 1u) && eval_transition_condition(rule)) return &rule;
    }
  }
  return nullptr;
}

}  // namespace

int build_complex_costs(int k) {
  if (homology_complex(k)) return build_homology_complex_costs(k);
  ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const int n = rec.ncombinations;
  const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
  if (cells > arena_size) ram_exhausted();
  // The zero fill also supplies the diagonal, which the cost loop skips.
  rec.costs.assign(cells, 0);
  // Reset on each call, because both fields are accumulated below and the costs can be rebuilt
  // after a penalty repair.
  rec.min_extra_cost = 0;
  rec.member_weight = 0;
  // Indexed by character number, as member_cost expects; entries of characters without a cost
  // matrix stay 0.
  std::vector<int> largest(static_cast<size_t>(nchar), 0);
  bool dynamic = false;
  std::vector<const LinkRule*> serial_rules;
  for (int m : rec.members) {
    rec.member_weight += static_cast<int>(char_records[m].weight);
    const CharRecord& r = char_records[m];
    if (is_sankoff_char(r))
      for (int a = 0; a < static_cast<int>(r.nstates); ++a)
        for (int b = 0; b < static_cast<int>(r.nstates); ++b)
          largest[static_cast<size_t>(m)] = std::max(largest[static_cast<size_t>(m)], r.cost_matrix[a][b]);
    for (int q = 0; q < char_links[m].count; ++q) {
      if (is_dynamic(char_links[m].rules[q])) dynamic = true;
      if (char_links[m].rules[q].kind & rule_serial) serial_rules.push_back(&char_links[m].rules[q]);
    }
  }
  // Must run before the first serial_discount call in the cost loop.
  if (!serial_rules.empty()) prepare_serial_homologs(k);
  // User costs that apply: all their characters are members, two or more.
  std::vector<const IndividualCost*> user_costs;
  for (int m : rec.members)
    for (int q = 0; q < char_ncosts[m]; ++q) {
      const IndividualCost& cost = char_costs[m][q];
      if (cost.npairs < 2 || cost.cost < 0) continue;
      // One pair outside this complex rules the whole cost out. The pairs that remain can index
      // rec through char_member_index without a further check.
      bool inside = true;
      for (int p = 0; p < cost.npairs; ++p)
        if (char_member_index[cost.pairs[p].character] < 0 || complex_of(cost.pairs[p].character) != k) inside = false;
      if (inside) user_costs.push_back(&cost);
    }
  const int words = rec.penalty_words;
  for (int from = 0; from < n; ++from) {
    // The ancestor side is fixed for a whole row, so it is loaded once here; the descendant side
    // is loaded for each cell in step e.
    if (dynamic) load_values(rec, from, ancestor_values);
    for (int to = 0; to < n; ++to) {
      if (from == to) continue;
      int64_t extra = 0, members = 0;
      // a. User costs.
      const IndividualCost* match = nullptr;
      // The scan goes on after a match, so that a second cost fitting the same pair of
      // combinations is caught instead of the first silently winning.
      for (const IndividualCost* cost : user_costs) {
        bool matches = true;
        for (int p = 0; p < cost->npairs && matches; ++p) {
          const int m = char_member_index[cost->pairs[p].character];
          const int a = member_state(rec.value(from, m)), b = member_state(rec.value(to, m));
          if (cost->pairs[p].from != cost_any_state && cost->pairs[p].from != a) matches = false;
          if (cost->pairs[p].to != cost_any_state && cost->pairs[p].to != b) matches = false;
        }
        if (!matches) continue;
        if (match) err_abort("Cannot specify multiple sets of costs for the same transformation!");
        match = cost;
      }
      // A cost with sign 0 that names every member replaces the whole transformation cost. The
      // cell is finished at once: penalties, member costs, links, the floor of 1 and
      // min_extra_cost are all bypassed.
      if (match && match->sign == 0 && match->npairs == rec.nmembers) {
        rec.costs[static_cast<size_t>(from) * static_cast<size_t>(n) + static_cast<size_t>(to)] = match->cost;
        continue;
      }
      if (match) extra += match->sign > 0 ? match->cost : match->sign < 0 ? -match->cost : 0;
      // b. Penalized rules broken by exactly one of the two combinations.
      if (!rec.penalty_values.empty()) {
        int64_t largest_penalty = 0;
        for (int w = 0; w < words; ++w) {
          // The exclusive or keeps just the rules whose status differs between the two
          // combinations. Each set bit is taken from the low end and cleared; bit 5 of word 1
          // selects penalty 37.
          uint32_t diff = rec.penalty_bits[static_cast<size_t>(from * words + w)] ^ rec.penalty_bits[static_cast<size_t>(to * words + w)];
          while (diff) {
            const int bit = std::countr_zero(diff);
            diff &= diff - 1;
            const int penalty = rec.penalty_values[static_cast<size_t>(w * 32 + bit)];
            // With differing penalties of 4 and 7, mode 2 charges 7 and the other modes charge 11.
            if (penalty_mode == 2) largest_penalty = std::max<int64_t>(largest_penalty, penalty);
            else extra += penalty;
          }
        }
        extra += largest_penalty;
      }
      // c. The members' own changes.
      for (int m = 0; m < rec.nmembers; ++m) {
        const int a = rec.value(from, m), b = rec.value(to, m);
        // Raw values are compared here, so a difference in the new-state flag alone counts as a
        // change, unlike in the link tests.
        if (a == b) continue;
        const int c = rec.members[static_cast<size_t>(m)];
        // A later character read from its reference changes with it, at no cost of its own.
        if (block_derived(c)) continue;
        if (ignore_invariant_inapplicables && std::popcount(char_records[c].observed_states & missing_test_mask) < 2) continue;
        // Negative values are normalised to -1, but the new-state flag is passed on because
        // member_cost tests it.
        members += member_cost(c, a < 0 ? -1 : a, b < 0 ? -1 : b, largest);
      }
      // d. Joint changes of serial homologs.
      for (const LinkRule* rule : serial_rules) {
        int joint = 0;
        // joint is filled in by the call. At this point extra holds the running sum, so a joint of
        // 3 with an extra of -2 lowers the minimum to -4 if it was higher.
        const int discount = serial_discount(rec, from, to, *rule, joint);
        extra += discount;
        rec.min_extra_cost = static_cast<int>(std::min<int64_t>(rec.min_extra_cost, static_cast<int64_t>(joint - 1) * extra));
      }
      // e. Dynamic links.
      if (dynamic) {
        load_values(rec, to, trial_values);
        for (int m = 0; m < rec.nmembers; ++m) {
          const int a = member_state(rec.value(from, m)), b = member_state(rec.value(to, m));
          if (a == b) continue;
          const int c = rec.members[static_cast<size_t>(m)];
          for (int q = 0; q < char_links[c].count; ++q) {
            const LinkRule& rule = char_links[c].rules[q];
            if (!is_dynamic(rule)) continue;
            // An inapplicable side counts as matching, so gains and losses can trigger a rule too.
            // Penalties of all the rules that apply add up, whereas rule_for_change stops at the
            // first.
            const bool from_side = a < 0 || ((rule.from_states >> a) & 1u);
            const bool to_side = b < 0 || ((rule.to_states >> b) & 1u);
            if (from_side && to_side && eval_transition_condition(rule)) extra += rule.penalty;
          }
        }
      }
      // f. Totals below 1 are raised to 1.
      int64_t total = members + extra;
      if (dynamic && total < 1) {
        if (!low_cost_warned) {
          low_cost_warned = true;
          char text[600];
          std::snprintf(text, sizeof text,
                        "Total transformation costs below 1 are not allowed.\nSome dynamic links (with negative penalty) produce a cost of %i (e.g. from recoded state %i -> %i)\nin character complex number %i. This wil be changed \nto 1 (if you up-weight all other costs, you may \nachieve the effect of lowering %i -> %i).",
                        static_cast<int>(total), from, to, k, from, to);
          warn_user(text);
        }
        // extra is rewritten so that members + extra still equals the stored total. With members 5
        // and extra -7 the total of -2 becomes 1 and extra becomes -4, which is what
        // min_extra_cost then sees.
        extra = 1 - members;
        total = 1;
      }
      // Starting from 0, the minimum never rises above 0.
      rec.min_extra_cost = static_cast<int>(std::min<int64_t>(rec.min_extra_cost, extra));
      // Costs stay well below the impossible cost: the sums are bounded.
      total = std::min<int64_t>(total, infinite_cost - 1);
      total = std::max<int64_t>(total, std::numeric_limits<int32_t>::min() / 2);
      rec.costs[static_cast<size_t>(from) * static_cast<size_t>(n) + static_cast<size_t>(to)] = static_cast<int32_t>(total);
    }
  }
  if (skip_terminal_check) triangle_check = 0;
  if (triangle_check) {
    check_complex_triangle(k);
  } else {
    // Without the triangle check, the asymmetry bit has to be set here; the other bits are kept.
    rec.asymmetric &= static_cast<unsigned char>(~1u);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        if (rec.cost(i, j) != rec.cost(j, i)) rec.asymmetric |= 1;
  }
  // Repacked from character order into member order for the outgroup check, which runs once the
  // costs are in place.
  std::vector<int> largest_members;
  for (int m : rec.members) largest_members.push_back(largest[static_cast<size_t>(m)]);
  rec.outgroup_result = check_complex_outgroup(k, largest_members.data());
  return 0;
}

// Looks for a combination j that makes the path i to j to m cheaper than going from i to m
// directly. At the first such case it either aborts or changes penalties in the rule tables and
// returns with triangle_check set to 1. The stored costs are not updated here, so they must be
// rebuilt before they match the new penalties.
void check_complex_triangle(int k) {
  ComplexRecord& rec = complexes[static_cast<size_t>(k)];
  const int n = rec.ncombinations;
  triangle_check = 0;
  rec.asymmetric &= static_cast<unsigned char>(~1u);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i == j) continue;
      if (rec.cost(i, j) != rec.cost(j, i)) rec.asymmetric |= 1;
      for (int m = 0; m < n; ++m) {
        if (m == i || m == j) continue;
        // Summed in 64 bits, since two large costs could overflow an int. Equality is accepted.
        const int64_t two_steps = static_cast<int64_t>(rec.cost(i, j)) + rec.cost(j, m);
        if (two_steps >= rec.cost(i, m)) continue;
        LinkRule* direct = const_cast<LinkRule*>(rule_for_change(rec, i, m));
        LinkRule* first = const_cast<LinkRule*>(rule_for_change(rec, i, j));
        LinkRule* second = const_cast<LinkRule*>(rule_for_change(rec, j, m));
        // The direct change can only be made cheaper by reducing a positive penalty, and the two
        // steps only dearer by raising a negative one. Rules with the wrong sign cannot help and
        // are dropped.
        if (direct && direct->penalty <= 0) direct = nullptr;
        if (first && first->penalty >= 0) first = nullptr;
        if (second && second->penalty >= 0) second = nullptr;
        // The signs differ, so direct is never the same rule as first or second. Those two may
        // coincide, and the rule then receives both shares.
        const int adjustable = (direct != nullptr) + (first != nullptr) + (second != nullptr);
        if (adjustable == 0) {
          std::string ck = std::to_string(k), ci = std::to_string(i), cm = std::to_string(m), cj = std::to_string(j);
          err_abort("\nFor complex", ck, "transformation cost from recoded states", ci, "to", cm,
                    "\nviolates the triangle inequality with", cj,
                    homology_sets_in_complexes && complex_has_sets[static_cast<size_t>(k)]
                        ? "as third (middle) state\nThis is probably the result of defining very different costs for gain/loss\nand transformations between parts in groups of characters of ambiguous homology\nYou need to fix these costs (e.g. make them more even) to continue...\n"
                        : "as third (middle) state\nThis is probably the result of user-defined costs\nYou need to fix these costs to continue...\n");
        }
        if (!triangle_fix_warned) {
          std::string ck = std::to_string(k), ci = std::to_string(i), cm = std::to_string(m), cj = std::to_string(j);
          warn_user("For complex", ck, " dynamic links result in penalty for cost\nof transformation from recoded states", ci,
                    "to", cm, "leading to a\nviolation of triangle inequality with", cj,
                    "as third (middle) state\nTo continue, QOR will fix these penalties to avoid this");
          triangle_fix_warned = 1;
        }
        triangle_check = 1;
        // The shortfall is shared out, rounding up, so that every repair
        // changes something and the rebuilds end.
        int64_t d = rec.cost(i, m) - two_steps;
        // A shortfall of 5 over three rules gives a share of 2: first and second rise by 2 each,
        // and direct drops by the remaining 1.
        const int64_t share = (d + adjustable - 1) / adjustable;
        for (LinkRule* rule : {first, second})
          if (rule && d > 0) {
            const int64_t q = std::min(share, d);
            rule->penalty += static_cast<int>(q);
            d -= q;
          }
        if (direct && d > 0) direct->penalty -= static_cast<int>(d);
        // Stops after one repair, because the remaining costs were computed with the old
        // penalties.
        return;
      }
    }
}
