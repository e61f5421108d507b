/*
 * Turns serial-homolog statements into rules, finds the step limit where the user gave none, and
 * computes the discount on joint changes between two recoded combinations. A given limit is stored
 * as zero or more and a missing one as -1. The preparation replaces a negative limit by the one it
 * finds, kept negative, and stores each homolog's position in the complex. The discount reads
 * those positions and the limit's absolute value, so the preparation has to come first. The streak
 * test needs neither and works on trial_values.
 */
#include "links/serial_homologs.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/readers.h"
#include "links/links_parser.h"

namespace {

bool counts(int c) { return char_records[c].active && char_records[c].weight != 0; }

// Position of the lowest bit left by the mask: states 1 and 3 (binary 1010) give 1 here and 3 from
// high_observed. With no bit left both return 0, so the character has no range.
int low_observed(int c) {
  const uint32_t s = char_records[c].observed_states & missing_test_mask;
  return s ? std::countr_zero(s) : 0;
}
int high_observed(int c) {
  const uint32_t s = char_records[c].observed_states & missing_test_mask;
  return s ? 31 - std::countl_zero(s) : 0;
}

// The homologs of the rule that take part (active, weighted).
std::vector<int> taking_part(const LinkRule& rule) {
  std::vector<int> list;
  for (int i = 0; i < rule.ncond; ++i)
    if (counts(rule.cond_chars[i])) list.push_back(rule.cond_chars[i]);
  return list;
}

// Looks at every homolog of the rule, inactive ones included, unlike taking_part.
int largest_weight(const LinkRule& rule) {
  int c = 0;
  for (int i = 0; i < rule.ncond; ++i) c = std::max(c, static_cast<int>(char_records[rule.cond_chars[i]].weight));
  return c;
}

// Discount of an additive change between two state vectors.
int64_t additive_discount(const std::vector<int>& from, const std::vector<int>& to, int c, int64_t d) {
  // Gains and losses are summed apart, so a rise in one homolog is never merged with a fall in
  // another. Positions that are negative (inapplicable) on either side add nothing.
  int64_t inc = 0, dec = 0, max_inc = 0, max_dec = 0;
  for (size_t i = 0; i < from.size(); ++i) {
    if (from[i] < 0 || to[i] < 0 || from[i] == to[i]) continue;
    const int64_t step = static_cast<int64_t>(c) * std::abs(to[i] - from[i]);
    if (to[i] > from[i]) {
      inc += step;
      max_inc = std::max(max_inc, step);
    } else {
      dec += step;
      max_dec = std::max(max_dec, step);
    }
  }
  // What remains of each direction is the limit or the largest single change, whichever is
  // greater. With c = 10, d = 12 and changes 0 to 1 and 0 to 2, inc is 30 and max_inc 20, so the
  // discount is 10 and 20 remains.
  int64_t discount = 0;
  if (dec > d) discount += dec - std::max(d, max_dec);
  if (inc > d) discount += inc - std::max(d, max_inc);
  return discount;
}

// Discount of a nonadditive change; `chars` gives each position's
// character (for its minimum steps and observed range), or -1 when every
// later position counts.
int64_t nonadditive_discount(const std::vector<int>& from, const std::vector<int>& to, const std::vector<int>& chars,
                             int c, int64_t d, int& joint, const LinkRule* rule) {
  // Changes are grouped by the state they lead to, and `met` keeps a state from being handled
  // twice. With c = 10, d = 12 and three homologs changing to the same state, f is 30 and the
  // discount 18, which leaves 12.
  int64_t discount = 0;
  std::vector<int> met;
  for (size_t i = 0; i < from.size(); ++i) {
    if (from[i] < 0 || to[i] < 0 || from[i] == to[i]) continue;
    const int s = to[i];
    if (std::find(met.begin(), met.end(), s) != met.end()) continue;
    met.push_back(s);
    int64_t f = c;
    if (chars[i] < 0 || char_records[chars[i]].min_steps != 0) {
      for (size_t j = i + 1; j < from.size(); ++j)
        if (from[j] >= 0 && to[j] >= 0 && from[j] != to[j] && to[j] == s) f += c;
    }
    if (f > d) {
      discount += f - d;
      if (rule) {
        // Counts the homologs whose observed range includes the state, less one. `joint` is only
        // ever raised here, so the caller has to give it a starting value.
        int in_range = 0;
        for (int k = 0; k < rule->ncond; ++k)
          if (s >= low_observed(rule->cond_chars[k]) && s <= high_observed(rule->cond_chars[k])) ++in_range;
        joint = std::max(joint, in_range - 1);
      }
    }
  }
  return discount;
}

int64_t plain_cost(const std::vector<int>& a, const std::vector<int>& b, int c, bool additive) {
  int64_t total = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) total += additive ? static_cast<int64_t>(c) * std::abs(a[i] - b[i]) : c;
  return total;
}

// Minus the smallest limit V that keeps a test triple of combinations from
// breaking the triangle inequality.
int auto_serial_limit(const LinkRule& rule) {
  const std::vector<int> homologs = taking_part(rule);
  if (homologs.empty()) return -static_cast<int>(char_records[rule.cond_chars[0]].weight);
  const int c = largest_weight(rule);
  const bool additive = char_records[homologs[0]].additive;
  if (additive) {
    std::vector<int> r0, r1, r2;
    // The test triple is r0 with every homolog at its lowest state, r2 with every one at its
    // highest, and r1 equal to r2 but one step lower in the homolog of narrowest range.
    int narrow = -1, narrow_range = 1 << 30;
    for (size_t i = 0; i < homologs.size(); ++i) {
      const int lo = low_observed(homologs[i]), hi = high_observed(homologs[i]);
      r0.push_back(lo);
      r2.push_back(hi);
      if (hi > lo && hi - lo < narrow_range) {
        narrow_range = hi - lo;
        narrow = static_cast<int>(i);
      }
    }
    r1 = r2;
    if (narrow >= 0) r1[static_cast<size_t>(narrow)] -= 1;
    // No homolog varies, or one binary homolog alone does, and then r1 coincides with r0; there is
    // no triple to test and the weight serves as limit.
    if (narrow < 0 || r0 == r1 || r1 == r2) return -static_cast<int>(char_records[homologs[0]].weight);
    const int64_t c01 = plain_cost(r0, r1, c, true), c12 = plain_cost(r1, r2, c, true);
    const int64_t c02 = plain_cost(r0, r2, c, true);
    // Two homologs with range 0-1 and weight 10 give r0 = {0,0}, r1 = {0,1}, r2 = {1,1}. Up to v =
    // 10 both sides are 20; at 11 the right side becomes 10 + 20 - 9 = 21, so -11 is returned.
    for (int v = 3; v < 1000000; ++v) {
      const int64_t left = c01 + c12 - additive_discount(r0, r1, c, v);
      const int64_t right = c02 + c12 - additive_discount(r0, r2, c, v);
      if (left < right) return -v;
    }
    return -1000000;
  }
  // Nonadditive: chunks of homologs sharing a state, built greedily.
  std::vector<int> informative;
  for (int h : homologs)
    if (low_observed(h) < high_observed(h)) informative.push_back(h);
  if (informative.empty()) return static_cast<int>(char_records[rule.cond_chars[0]].weight);
  std::vector<unsigned char> covered(informative.size(), 0);
  std::vector<int> chunk_states;
  std::vector<std::vector<size_t>> chunks;
  // Each round takes the state that lies within the range of the most homologs not yet covered,
  // the lowest one on a tie. Every round covers at least one homolog, and the loop ends when none
  // is left.
  for (;;) {
    int best = -1, best_count = 0;
    for (int s = 0; s < 32; ++s) {
      if (std::find(chunk_states.begin(), chunk_states.end(), s) != chunk_states.end()) continue;
      int n = 0;
      for (size_t i = 0; i < informative.size(); ++i)
        if (!covered[i] && s >= low_observed(informative[i]) && s <= high_observed(informative[i])) ++n;
      if (n > best_count) {
        best_count = n;
        best = s;
      }
    }
    if (best < 0) break;
    // With at most 16 chunks, the chunk states and the equally many fresh states chosen below stay
    // within 0 to 31.
    if (chunks.size() >= 16) err_abort("Too many chunks of nonadditive chars.... can't handle");
    chunk_states.push_back(best);
    chunks.emplace_back();
    for (size_t i = 0; i < informative.size(); ++i)
      if (!covered[i] && best >= low_observed(informative[i]) && best <= high_observed(informative[i])) {
        covered[i] = 1;
        chunks.back().push_back(i);
      }
  }
  std::vector<int> r0, r1, r2;
  std::vector<int> used = chunk_states;
  for (size_t k = 0; k < chunks.size(); ++k) {
    int fresh = 0;
    while (std::find(used.begin(), used.end(), fresh) != used.end()) ++fresh;
    used.push_back(fresh);
    // Positions follow the order of the chunks, not of the homologs. That does no harm because the
    // discount is called with -1 for every character.
    for (size_t n = 0; n < chunks[k].size(); ++n) {
      r0.push_back(chunk_states[k]);
      r1.push_back(fresh);
    }
  }
  // r2 lies between the two: it differs from r1 in the first position alone, where it keeps the
  // state of r0.
  r2 = r1;
  if (!r2.empty()) r2[0] = r0[0];
  const int w = static_cast<int>(char_records[rule.cond_chars[0]].weight);
  const std::vector<int> every(r0.size(), -1);
  int unused = 0;
  const int64_t c01 = plain_cost(r0, r1, w, false), c12 = plain_cost(r1, r2, w, false);
  const int64_t c02 = plain_cost(r0, r2, w, false);
  // Two homologs of weight 10 in one chunk give r0 = {0,0}, r1 = {1,1}, r2 = {0,1}. At v = 10 both
  // sums are 20; at 11 the one through r2 stays 20 and the other is 21, so the result is -11.
  for (int v = 3; v < 1000000; ++v) {
    const int64_t via_r2 = c02 + c12 - nonadditive_discount(r0, r2, every, c, v, unused, nullptr);
    const int64_t via_r1 = c01 + c12 - nonadditive_discount(r0, r1, every, c, v, unused, nullptr);
    if (via_r2 < via_r1) return -v;
  }
  return -1000000;
}

}  // namespace

void read_serial_homologs() {
  input_getc();  // "*"
  if (!data_loaded() || max_links == 0 || !char_links)
    err_abort("You cannot define links (you need to enable links before reading data)");
  uint32_t streak = 0;
  if (peek_nonblank() == '(') {
    input_getc();
    for (int ch = next_nonblank(); ch != ')'; ch = next_nonblank()) {
      if (ch < 0 || ch == ';') err_abort("Expected \")\"");
      const uint32_t set = symbol_table[static_cast<unsigned char>(ch)];
      if (!set) err_printf("Unrecognized state: %c", ch);
      streak |= set;
    }
  }
  check_link_names(0);
  const int first = read_link_character();
  if (char_links[first].count >= max_links)
    err_printf("You cannot describe more than %i conditions for a superordinate\ncharacter (change with \"xlinks=N\", prior to reading data)", max_links);
  std::vector<int> chars{first};
  while (peek_nonblank() != '/' && peek_nonblank() != ';') {
    if (peek_nonblank() < 0) err_abort("No linked character(s) specified!");
    const int c = read_link_character();
    if (static_cast<int>(chars.size()) >= max_links)
      err_printf("You cannot link more than %i serial homologs\n(change with \"xlinks=N\", prior to reading data)", max_links);
    chars.push_back(c);
  }
  if (chars.size() < 2) err_abort("No linked character(s) specified!");
  for (size_t i = 0; i < chars.size(); ++i)
    for (size_t j = i + 1; j < chars.size(); ++j)
      if (chars[i] == chars[j]) err_abort("Cannot repeat serial homologs");
  int limit = -1;
  // The loop above stops at "/" or ";" without reading it, so this call takes either one, and a
  // ";" leaves the limit at -1.
  if (next_nonblank() == '/') {
    const long long j = read_int();
    if (j < 0) err_abort("Give number of joint steps beyond which cost is reduced");
    if (j <= static_cast<long long>(char_records[first].weight))
      warn_printf("For parsimony, reducing steps to joint changes in serial homologs\nstarting from low numbers of steps is allowed only to test its effect! \nThis is not advised, as it can produce implicit violations\nof the triangle inequality in the individual characters,\neven for only two serial homologs.");
    limit = static_cast<int>(j);
    if (next_nonblank() != ';') err_abort("Expected \";\" after serial homologs");
  }
  // The rule is appended to the first character alone, after the whole statement has been read and
  // checked.
  LinkRule* rule = append_rule(first);
  rule->kind = rule_serial;
  rule->ncond = static_cast<int>(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) rule->cond_chars[i] = chars[i];
  // Serial rules keep their streak states in homolog_mode as a bit set; in cost-change rules the
  // same field holds flags.
  rule->homolog_mode = static_cast<int>(streak);
  rule->dependent_states = missing_mask;
  rule->penalty = limit;
  serial_homologs_in_effect = 1;
}

void prepare_serial_homologs(int k) {
  for (int m : complexes[static_cast<size_t>(k)].members) {
    for (int r = 0; r < char_links[m].count; ++r) {
      LinkRule& rule = char_links[m].rules[r];
      if (!(rule.kind & rule_serial)) continue;
      const std::vector<int> homologs = taking_part(rule);
      bool mixed = false;
      for (int h : homologs) {
        const CharRecord& a = char_records[h];
        const CharRecord& b = char_records[homologs[0]];
        if (a.weight != b.weight || is_sankoff_char(a) || a.additive != b.additive) mixed = true;
      }
      if (mixed) {
        std::string list;
        for (int i = 0; i < rule.ncond; ++i) list += (i ? ", " : "") + std::to_string(rule.cond_chars[i]);
        err_printf("Nucleus %i contains characters linked serially\n(%s), of which some are additive\nand some nonadditive, or have different weights, or are Sankoff\nThey all must be additive or nonadditive, and have the same weight.",
                   k, list.c_str());
      }
      // For serial rules subordinate_chars holds positions within the complex, which
      // serial_discount passes to rec.value.
      for (int i = 0; i < rule.ncond; ++i) rule.subordinate_chars[i] = char_member_index[rule.cond_chars[i]];
      if (rule.penalty < 0) {
        if (largest_weight(rule) < 2)
          err_abort("Down-weighting joint changes of serial homologs when letting\nQOR set the step limit to begin penalizing requires\nthat the character weights be set to 2 or more...\nN.B. this is so because preventing illogical state assignments\n     under MP requires that the step discount is less than a full\n     weighted step. E.g. giving all characters a weight=10, you\n     can set the down-weighting up to 9 (i.e. 0.90 of a weighted\n     step).");
        const int limit = auto_serial_limit(rule);
        // The limit stays negative whatever sign the search returned. The sign marks it as
        // automatic, so the next preparation searches again and a written statement leaves it out.
        rule.penalty = limit < 0 ? limit : -limit;
        if (rule.penalty == 0) rule.penalty = -1;
      }
    }
  }
}

int serial_discount(const ComplexRecord& rec, int from, int to, const LinkRule& rule, int& joint) {
  const int c = largest_weight(rule);
  const int64_t d = std::abs(rule.penalty);
  std::vector<int> a, b, chars;
  for (int i = 0; i < rule.ncond; ++i) {
    const int ch = rule.cond_chars[i];
    if (!counts(ch)) continue;
    const int m = rule.subordinate_chars[i];
    const int va = rec.value(from, m), vb = rec.value(to, m);
    // Clearing new_state_bit lets new states be compared by their plain number; each kind of
    // negative value becomes -1, which the discounts skip.
    a.push_back(va < 0 ? -1 : va & ~new_state_bit);
    b.push_back(vb < 0 ? -1 : vb & ~new_state_bit);
    chars.push_back(ch);
  }
  if (chars.empty()) return 0;
  // The first homolog speaks for all, since the preparation rejects mixed rules. Additive changes
  // leave `joint` untouched.
  const bool additive = char_records[chars[0]].additive;
  const int64_t discount = additive ? additive_discount(a, b, c, d) : nonadditive_discount(a, b, chars, c, d, joint, &rule);
  return -static_cast<int>(discount);
}

// Homologs with states 1, 1, 0, 1 fail for streak state 1: the third ends the run and the fourth
// would start a second one. A value with several state bits counts as not having the state, so it
// ends a run too.
bool streaks_unbroken(const LinkRule& rule) {
  const uint32_t streak = static_cast<uint32_t>(rule.homolog_mode);
  for (int s = 0; s < 32; ++s) {
    if (!((streak >> s) & 1u)) continue;
    bool begun = false, ended = false;
    for (int i = 0; i < rule.ncond; ++i) {
      const int v = trial_values[rule.cond_chars[i]];
      const bool has = v > 0 && std::popcount(static_cast<unsigned>(v)) == 1 && std::countr_zero(static_cast<unsigned>(v)) == s;
      if (has && ended) return false;
      if (has) begun = true;
      else if (begun) ended = true;
    }
  }
  return true;
}
