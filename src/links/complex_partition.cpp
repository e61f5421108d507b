// The partition of the characters into complexes, the link status flags,
// the guards of commands that cannot handle links, and the removal of the
// rules of complexes.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "data/weighting_state.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "links/complexes.h"
#include "links/homology_complexes.h"
#include "links/homology_sets.h"

namespace {

// Decides whether a character named by a rule or a cost may be brought into a candidate. Seeds and
// members of homology sets are not held to it, so inactive characters can still get a complex
// number, which partition_complexes takes away at the end.
bool takes_part(int c) { return linkable_char(c) && char_records[c].active; }

const LinkRule* rules(int c) { return char_links[c].rules; }
// Gives 0 for a character that cannot be linked, so loops bounded by it never reach rules(), which
// makes no such check.
int rule_count(int c) { return linkable_char(c) ? char_links[c].count : 0; }

// The candidate of one seed: its member list (grows while it is walked).
struct Candidate {
  // The list keeps the order of joining and the flags answer has() without a search; add() changes
  // both together. Its result is true only for a newcomer, which is how the loops below notice
  // that another round is needed.
  std::vector<int> list;
  std::vector<unsigned char> in;
  explicit Candidate(int n) : in(static_cast<size_t>(n), 0) {}
  bool add(int c) {
    if (in[static_cast<size_t>(c)]) return false;
    in[static_cast<size_t>(c)] = 1;
    list.push_back(c);
    return true;
  }
  bool has(int c) const { return in[static_cast<size_t>(c)] != 0; }
};

// Brings in the characters of all parts of the set without testing whether they are active. It
// reports nothing back; grow picks up the newcomers because it walks the list up to its current
// size.
void add_set_of(Candidate& cand, int c) {
  const int s = homology_set_of(c);
  if (s < 0) return;
  for (const auto& chars : homology_sets[static_cast<size_t>(s)].part_chars)
    for (int x : chars) cand.add(x);
}

// Individual costs: characters whose costs name a member join, with every
// taking-part character the cost names; the scan starts again after a join.
bool add_cost_partners(Candidate& cand, int seed) {
  bool added_any = false;
  for (bool again = true; again;) {
    again = false;
    for (int m = seed; m < nchar && !again; ++m) {
      if (!linkable_char(m) || char_complex[m] >= 0) continue;
      for (int k = 0; k < char_ncosts[m] && !again; ++k) {
        const IndividualCost& cost = char_costs[m][k];
        bool names_member = cand.has(m);
        // The cost counts if its own character is a member or if one of its pairs names a member
        // that takes part.
        for (int p = 0; p < cost.npairs; ++p)
          if (takes_part(cost.pairs[p].character) && cand.has(cost.pairs[p].character)) names_member = true;
        if (!names_member) continue;
        // The add calls must all run, which "|=" ensures; a short-circuit "||" would stop at the
        // first newcomer.
        bool grew = cand.add(m);
        for (int p = 0; p < cost.npairs; ++p)
          if (takes_part(cost.pairs[p].character)) grew |= cand.add(cost.pairs[p].character);
        // A newcomer may make a cost seen earlier relevant. With seed 2, a cost of 5 naming 2 and
        // 8 brings in both, and only a new scan finds a cost of 3 naming 8. Restarts end because
        // each needs a new member.
        if (grew) {
          added_any = true;
          again = true;
        }
      }
    }
  }
  return added_any;
}

bool rule_names(const LinkRule& rule, const Candidate& cand) {
  for (int i = 0; i < rule.ncond; ++i)
    if (cand.has(rule.cond_chars[i])) return true;
  for (int i = 0; i < rule.nsubs; ++i)
    if (cand.has(rule.subordinate_chars[i])) return true;
  return false;
}

// The seed has both a superordinate and a dependent side.
bool seed_accepted(int l, Candidate& cand, bool sets_or_costs) {
  if (sets_or_costs) return true;
  for (int r = 0; r < rule_count(l); ++r) {
    const LinkRule& rule = rules(l)[r];
    bool superordinate = false;
    for (int i = 0; i < rule.ncond; ++i)
      if (takes_part(rule.cond_chars[i])) superordinate = true;
    if (!superordinate) continue;
    if (rule.nsubs == 0 && takes_part(l)) return true;
    for (int i = 0; i < rule.nsubs; ++i)
      if (takes_part(rule.subordinate_chars[i])) return true;
  }
  // The seed may own no rule and still be a subordinate in someone else's. The owner is then added
  // to the candidate, since grow reaches the rule through its owner.
  if (!takes_part(l)) return false;
  for (int m = 0; m < nchar; ++m) {
    for (int r = 0; r < rule_count(m); ++r) {
      const LinkRule& rule = rules(m)[r];
      for (int i = 0; i < rule.nsubs; ++i)
        if (rule.subordinate_chars[i] == l && m != l) {
          cand.add(m);
          return true;
        }
    }
  }
  return false;
}

// Works in two directions until nobody joins: from members to the characters their rules name, and
// from outside characters whose conditions name a member. If 5 has a rule on 3 and 8 has one on 5,
// seed 5 first takes in 3, then the scan finds 8, and a further round walks the rules of 8.
void grow(Candidate& cand, int k) {
  for (bool again = true; again;) {
    again = false;
    for (size_t i = 0; i < cand.list.size(); ++i) {
      // The number is copied and the list walked by index because add() can move the list's
      // storage during the loop.
      const int m = cand.list[i];
      char_complex[m] = k;
      for (int r = 0; r < rule_count(m); ++r) {
        const LinkRule& rule = rules(m)[r];
        // Along this direction a character that already has a complex number is left where it is.
        for (int j = 0; j < rule.nsubs; ++j)
          if (takes_part(rule.subordinate_chars[j]) && char_complex[rule.subordinate_chars[j]] < 0)
            again |= cand.add(rule.subordinate_chars[j]);
        for (int j = 0; j < rule.ncond; ++j)
          if (takes_part(rule.cond_chars[j]) && char_complex[rule.cond_chars[j]] < 0)
            again |= cand.add(rule.cond_chars[j]);
      }
      add_set_of(cand, m);
    }
    for (int x = 0; x < nchar; ++x) {
      if (cand.has(x) || !takes_part(x) || rule_count(x) == 0) continue;
      for (int r = 0; r < rule_count(x); ++r) {
        const LinkRule& rule = rules(x)[r];
        bool named = false;
        for (int j = 0; j < rule.ncond; ++j)
          if (cand.has(rule.cond_chars[j])) named = true;
        if (named) {
          again |= cand.add(x);
          break;
        }
      }
    }
    for (int m : cand.list) char_complex[m] = k;
  }
}

void clear_effect_flags() {
  homology_sets_in_effect = penalty_free_rules = links_in_effect = 0;
  dependent_inapplicables = any_rooted_complex = 0;
  ncomplexes = 0;
  complexes.clear();
  homology_complexes.clear();
}

// Picks the character that stands at the head of the complex. The first member with both rules and
// a homology set settles it, through the first character of that set's first part. Otherwise the
// end of the longest chain of conditions wins. The record must have at least one member, as the
// last fallback reads members[0].
void find_primary(ComplexRecord& record) {
  record.primary = -1;
  std::vector<int> depth_of(static_cast<size_t>(nchar), 0);
  for (int m : record.members) {
    if (rule_count(m) == 0) continue;
    const int s = homology_set_of(m);
    if (s >= 0 && record.primary < 0) record.primary = homology_sets[static_cast<size_t>(s)].part_chars[0][0];
    for (int r = 0; r < rule_count(m); ++r) {
      const LinkRule& rule = rules(m)[r];
      if (rule.ncond == 0) continue;
      int current = rule.cond_chars[0];
      int depth = 1;
      std::vector<int> seen{current};
      // Climbs through the first condition of each first rule. If 8 depends on 5 and 5 on 3,
      // starting from 8 ends at 3 with depth 2. The seen list stops the climb when characters
      // depend on each other in a circle.
      while (rule_count(current) > 0 && rules(current)[0].ncond > 0) {
        const int next = rules(current)[0].cond_chars[0];
        if (std::find(seen.begin(), seen.end(), next) != seen.end()) break;
        seen.push_back(next);
        current = next;
        ++depth;
      }
      depth_of[static_cast<size_t>(current)] = std::max(depth_of[static_cast<size_t>(current)], depth);
    }
  }
  if (record.primary >= 0) return;
  int best = 0;
  for (int m : record.members)
    if (depth_of[static_cast<size_t>(m)] > best) {
      best = depth_of[static_cast<size_t>(m)];
      record.primary = m;
    }
  if (record.primary < 0) record.primary = record.members[0];
}

}  // namespace

// Works from the rules alone, without the partition, and also counts rules of inactive characters.
// The scan may stop once both a penalty-free and a serial rule are found, because links_in_effect
// is already 1 by then.
void update_link_status() {
  homology_sets_in_effect = 0;
  links_in_effect = 0;
  int free_rules = 0, serial = 0;
  if (data_loaded() && max_links != 0 && char_links) {
    if (allow_homology_sets)
      for (int c = 0; c < nchar; ++c)
        if (homology_set_of(c) >= 0) links_in_effect = 1;
    for (int c = 0; c < nchar && !(free_rules && serial); ++c) {
      if (!linkable_char(c) || char_links[c].count == 0) continue;
      links_in_effect = 1;
      for (int r = 0; r < char_links[c].count; ++r) {
        const LinkRule& rule = char_links[c].rules[r];
        if (rule.penalty == 0) free_rules = 1;
        if ((rule.kind & rule_serial) && rule.penalty && rule.ncond >= 2) serial = 1;
      }
    }
  }
  penalty_free_rules = free_rules;
  serial_homologs_in_effect = serial;
}

void partition_complexes() {
  if (max_links == 0 || links_inactive || !char_links || !data_loaded()) {
    clear_effect_flags();
    // The flags just cleared are worked out again from the rules, so links_in_effect can be 1 here
    // although ncomplexes is 0.
    if (max_links != 0) update_link_status();
    return;
  }
  // Under either lock the existing partition stays as it is. The case above comes first, so a lock
  // does not keep complexes alive once links are switched off.
  if (opt_lock || search_lock) return;
  for (int c = 0; c < nchar; ++c) char_links[c].saved_count = char_links[c].count;
  bool sets_take_part = false;
  homology_sets_in_complexes = homology_sets_in_effect = 0;
  if (allow_homology_sets) {
    attach_active_homology_sets();
    for (int c = 0; c < nchar; ++c)
      if (homology_set_of(c) >= 0) sets_take_part = true;
  }
  if (sets_take_part) {
    // Homology sets override user options here. Each changed option is also reset, so the warning
    // is not repeated until the option is set again.
    if (unobserved_applicables_mode == 1) {
      warn_user("The option to ignore unobserved applicables (\"xlinks|1\")\nis not compatible with ambiguous homologies.\nThe option will be disconnected.");
      unobserved_applicables_mode = 0;
    }
    if (htu_states_mode != 0) {
      warn_user("The \"xlinks@1\" and \"xlinks@2\" options\nare not compatible with ambiguous homologies.\nThe setting will be changed to \"xlinks@3\"");
      ban_unique_states = 1;
      htu_states_mode = 0;
    }
    if (lik_setup_running)
      err_abort("Sorry, characters of ambiguous homology cannot be handled\nunder maximum likelihood (at least, not in this version)");
    homology_sets_in_complexes = homology_sets_in_effect = 1;
  }
  any_rooted_complex = 0;
  ncomplexes = 0;
  complexes.clear();
  dependent_inapplicables = 0;
  for (int c = 0; c < nchar; ++c)
    for (int r = 0; r < rule_count(c); ++r)
      if (rules(c)[r].dependent_states == 0) dependent_inapplicables = 1;
  // A negative number means not yet grouped, the state the seed loop and grow both test, so the
  // old numbers have to go first.
  for (int c = 0; c < nchar; ++c) char_complex[c] = -1;

  for (int l = 0; l < nchar; ++l) {
    if (!linkable_char(l) || char_complex[l] >= 0) continue;
    // A rule naming a character already grouped joins its complex.
    int joined = -1;
    for (int r = 0; r < rule_count(l) && joined < 0; ++r) {
      const LinkRule& rule = rules(l)[r];
      for (int i = 0; i < rule.ncond && joined < 0; ++i)
        if (char_complex[rule.cond_chars[i]] >= 0) joined = char_complex[rule.cond_chars[i]];
      for (int i = 0; i < rule.nsubs && joined < 0; ++i)
        if (char_complex[rule.subordinate_chars[i]] >= 0) joined = char_complex[rule.subordinate_chars[i]];
      if (joined >= 0) {
        // The first rule that touches a grouped character decides, and the other characters it
        // names follow. Inactive ones among them lose the number again after the seed loop.
        char_complex[l] = joined;
        for (int i = 0; i < rule.ncond; ++i) char_complex[rule.cond_chars[i]] = joined;
        for (int i = 0; i < rule.nsubs; ++i) char_complex[rule.subordinate_chars[i]] = joined;
      }
    }
    if (joined >= 0) continue;
    Candidate cand(nchar);
    cand.add(l);
    const size_t before = cand.list.size();
    add_set_of(cand, l);
    // A set that holds only the seed itself adds nobody and does not count.
    const bool by_sets = cand.list.size() > before;
    const bool by_costs = add_cost_partners(cand, l);
    // Unlike the scan in grow, which looks only at conditions, this also finds rules that name a
    // candidate member as a subordinate.
    if (by_sets || by_costs)
      for (int x = l + 1; x < nchar; ++x)
        for (int r = 0; r < rule_count(x); ++r)
          if (rule_names(rules(x)[r], cand)) {
            cand.add(x);
            break;
          }
    // A refused seed keeps -1 and can still be drawn in by a later one.
    if (!seed_accepted(l, cand, by_sets || by_costs)) continue;
    grow(cand, ncomplexes);
    if (char_complex[l] >= 0) ++ncomplexes;
  }
  for (int c = 0; c < nchar; ++c)
    if (!char_records[c].active) char_complex[c] = -1;
  // Complexes left without members (all inactive) are dropped; the others
  // keep their order.
  std::vector<int> renumbered(static_cast<size_t>(ncomplexes), -1);
  // The value 0 first marks a number as in use and is then replaced by the new number. If complex
  // 1 of 0, 1, 2 has only inactive characters, the table becomes 0, -1, 1 and kept ends at 2.
  int kept = 0;
  for (int c = 0; c < nchar; ++c)
    if (char_complex[c] >= 0) renumbered[static_cast<size_t>(char_complex[c])] = 0;
  for (int k = 0; k < ncomplexes; ++k)
    if (renumbered[static_cast<size_t>(k)] == 0) renumbered[static_cast<size_t>(k)] = kept++;
  for (int c = 0; c < nchar; ++c)
    if (char_complex[c] >= 0) char_complex[c] = renumbered[static_cast<size_t>(char_complex[c])];
  ncomplexes = kept;

  complexes.assign(static_cast<size_t>(ncomplexes), ComplexRecord{});
  // The records of sets recoded in complexes belong to the old numbering.
  homology_complexes.assign(static_cast<size_t>(ncomplexes), HomologyComplex{});
  for (int c = 0; c < nchar; ++c) char_member_index[c] = -1;
  complex_has_sets.assign(static_cast<size_t>(ncomplexes), 0);
  for (int k = 0; k < ncomplexes; ++k) {
    ComplexRecord& record = complexes[static_cast<size_t>(k)];
    std::vector<unsigned char> listed(static_cast<size_t>(nchar), 0);
    // Characters of homology sets are listed first, in the order of the set's parts, and the
    // remaining members follow in ascending order. The listed flags keep a character from
    // appearing twice when several members belong to one set.
    if (sets_take_part) {
      for (int c = 0; c < nchar; ++c) {
        if (char_complex[c] != k) continue;
        const int s = homology_set_of(c);
        if (s < 0) continue;
        complex_has_sets[static_cast<size_t>(k)] = 1;
        for (const auto& chars : homology_sets[static_cast<size_t>(s)].part_chars)
          for (int x : chars)
            if (!listed[static_cast<size_t>(x)]) {
              listed[static_cast<size_t>(x)] = 1;
              record.members.push_back(x);
            }
      }
    }
    for (int c = 0; c < nchar; ++c)
      if (char_complex[c] == k && !listed[static_cast<size_t>(c)]) record.members.push_back(c);
    record.nmembers = static_cast<int>(record.members.size());
    // char_member_index is the inverse of the member list, which show_complex_hierarchy relies on.
    // The weight is converted to int before the product, so 3 internal steps at weight 2 add 6.
    for (int i = 0; i < record.nmembers; ++i) {
      const int m = record.members[static_cast<size_t>(i)];
      char_member_index[m] = i;
      record.base_extra_steps += char_records[m].internal_steps * static_cast<int>(char_records[m].weight);
    }
    find_primary(record);
  }
  set_complex_weight_sets();
  // Rules can exist without forming a complex, for instance when all their characters are
  // inactive; the two flags are then switched off.
  if (ncomplexes == 0) links_in_effect = penalty_free_rules = 0;
}

// Reads the rules directly and so needs no partition beforehand. A homology set counts unless it
// is realized, and a rule only if its character is active. The text passed in must bring its own
// verb, as "this command is" does.
void refuse_with_links(const char* what) {
  // Without data no link can be in effect.
  if (!data_loaded() || max_links == 0 || links_inactive || !char_links) return;
  bool in_effect = false;
  if (allow_homology_sets)
    for (int c = 0; c < nchar; ++c)
      if (homology_set_of(c) >= 0 && !homology_sets[static_cast<size_t>(homology_set_of(c))].realized) in_effect = true;
  for (int c = 0; c < nchar && !in_effect; ++c)
    if (char_records[c].active && linkable_char(c) && char_links[c].count > 0) in_effect = true;
  if (in_effect) err_printf("\nWhen character links or inapplicable characters are in effect,\n%s not available", what);
}

void note_links_homoplasy() {
  if (max_links == 0 || ncomplexes == 0 || links_inactive) return;
  warn_printf("When character links are defined, the minimum homoplasy for a complex\nmay be achievable with different combinations of steps in the characters\nin the complex (i.e. character steps for the members of the complex are\nNOT unique for a given tree). Thus, step-by-step comparisons (e.g. RFD's)\nare only approximate when character links are in effect.");
}

// With ask at 0 everything is removed; otherwise a list of complexes is read. The partition comes
// first because the numbers in that list and the member lists used for the removal depend on it.
void unlink_complexes(int ask) {
  partition_complexes();
  if (max_links == 0 && ask == 0) return;
  if (ncomplexes == 0 && ask == 1) {
    out_string("No complex of linked characters is active");
    if (links_inactive) out_string(" (only active links can be removed)");
    out_newline();
    skip_to_char(';');
    return;
  }
  // At least one element is kept so that the buffer is not empty without complexes. Without
  // asking, each entry starts as selected.
  std::vector<signed char> selected(static_cast<size_t>(std::max(ncomplexes, 1)), ask ? 0 : 1);
  if (ask) {
    parse_list(selected.data(), ncomplexes, "complex", nullptr);
    bool any = false;
    for (int k = 0; k < ncomplexes; ++k)
      if (selected[static_cast<size_t>(k)] > 0) any = true;
    if (!any) {
      out_string("No complex specified for un-linking\n");
      out_flush();
      return;
    }
  }
  if (max_links == 0 || !char_links) return;
  links_in_effect = penalty_free_rules = 0;
  for (int k = 0; k < ncomplexes; ++k) {
    const ComplexRecord& record = complexes[static_cast<size_t>(k)];
    // Both flags were cleared before the loop, so the complexes that stay have to set them again.
    if (selected[static_cast<size_t>(k)] <= 0) {
      links_in_effect = 1;
      for (int m : record.members)
        for (int r = 0; r < rule_count(m); ++r)
          if (rules(m)[r].penalty == 0) penalty_free_rules = 1;
      continue;
    }
    for (int m : record.members) {
      char_ncosts[m] = 0;
      const int s = homology_set_of(m);
      if (s >= 0) {
        homology_sets[static_cast<size_t>(s)].state = 0;
        discard_homology_set(s);
      }
      // count and saved_count go to zero together, as they do in set_default_link.
      CharLinks& links = char_links[m];
      for (int r = 0; r < links.count; ++r) links.rules[r].ncond = links.rules[r].nsubs = 0;
      links.count = links.saved_count = 0;
    }
  }
  if (ask == 0) {
    // Everything goes, also rules of characters outside complexes.
    for (int c = 0; c < nchar; ++c)
      if (linkable_char(c)) char_links[c].count = char_links[c].saved_count = char_ncosts[c] = 0;
  }
  release_prepared_data();
  // The remaining complexes are numbered afresh without gaps: after unlinking 0 of three, the
  // other two become 0 and 1.
  if (ask) partition_complexes();
}

// Leaves the stored score in place, whereas clear_complex_cache also sets it to zero.
void clear_complex_scored_flags() {
  for (auto& record : complexes) record.scored = 0;
}

void clear_complex_cache() {
  for (auto& record : complexes) {
    record.scored = 0;
    record.score = 0.0;
  }
}

// The first member's weight set stands for the whole complex, and -1 means none, so the member
// lists must be complete before this runs.
void set_complex_weight_sets() {
  const bool sets = kimp_on && xkimp_on && wt_set_count > 0 && char_wt_set;
  for (auto& record : complexes) record.weight_set = sets && !record.members.empty() ? char_wt_set[record.members[0]] : -1;
}

// Replaces whatever rules dep had by a single one that makes it depend on sup. If append_rule
// returns null, dep is left without rules.
void set_default_link(int sup, int dep) {
  CharLinks& links = char_links[dep];
  links.count = 0;
  links.saved_count = 0;
  // The rule is kept as the user's own: a rebuild that drops the rules it
  // added for itself leaves it in place.
  LinkRule* rule = append_rule(dep);
  if (!rule) return;
  rule->kind = rule_static;
  rule->ncond = 2;
  // Both conditions name the same character, so the rule passes the one-superordinate test of
  // show_complex_hierarchy.
  rule->cond_chars[0] = sup;
  rule->cond_chars[1] = sup;
  // The text needs four bytes with its terminator, which the limit allows even when max_links is
  // 1.
  std::snprintf(rule->cond_text, static_cast<size_t>(4 * max_links), "0|1");
  rule->cond_states[0] = 1u;
  rule->cond_states[1] = 0u;
  rule->dependent_states = 0;
}
