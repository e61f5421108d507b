/*
 * Lays out the per-character tables of link rules and costs for a new matrix, and maintains and
 * queries them. Each linkable character gets max_links rule slots at once, so adding a rule fills
 * the next slot without allocating. A character's count says how many slots are in effect, and
 * saved_count is the number it can be returned to, which drops later rules without erasing them.
 * The tables may be null, so functions that can run without links test for that first.
 */
#include "data/link_tables.h"

#include <bit>
#include <cstring>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/output.h"

bool linkable_char(int c) {
  const CharRecord& r = char_records[c];
  return !r.is_continuous && r.char_type != type_continuous && r.char_type != type_landmark;
}

namespace {

// The slot block of one rule: its lists and texts, all sized by max_links.
void lay_out_rule(LinkRule& rule) {
  // Each list has max_links entries and each text 4 * max_links bytes: with max_links 5, five
  // entries and 20 bytes. As there are also max_links slots per character, memory grows with the
  // square of that setting.
  const size_t n = static_cast<size_t>(max_links);
  rule = LinkRule{};
  rule.cond_chars = ram_new_zero<int>(n);
  rule.subordinate_chars = ram_new_zero<int>(n);
  rule.cond_states = ram_new_zero<uint32_t>(n);
  rule.change_from_states = ram_new_zero<uint32_t>(n);
  rule.subordinate_states = ram_new_zero<uint32_t>(n);
  rule.cond_text = static_cast<char*>(ram_alloc_zero(4 * n));
  rule.subordinate_text = static_cast<char*>(ram_alloc_zero(4 * n));
}

}  // namespace

// The caller has to store the returned table in char_links, which stays null here. The character
// records must already hold their types, because linkable_char reads them to decide who gets
// slots.
CharLinks* alloc_link_tables(int n) {
  reset_char_link_flags(n);
  char_links = nullptr;
  char_complex = nullptr;
  complexes.clear();
  ncomplexes = 0;
  homology_sets.clear();
  char_homology_set.clear();
  homology_set_counter = 0;
  // Flags, complexes and homology sets have been reset by this point, so nothing of them carries
  // over even when no tables are made.
  if (max_links == 0 || n == 0) return nullptr;
  if (lik_settings.dependence_mode != 1 || lik_settings.covary_mode != 1)
    out_printf("N.B. For the Mk model with dependences, model will be reset\n     to \"mutual covary 2\" for all characters.\n");
  lik_settings.dependence_mode = 1;
  lik_settings.covary_mode = 1;
  const size_t count = static_cast<size_t>(n);
  char_complex = ram_new<int>(count);
  for (size_t i = 0; i < count; ++i) char_complex[i] = -1;
  char_member_index = ram_new<int>(count);
  for (size_t i = 0; i < count; ++i) char_member_index[i] = -1;
  char_active_observed = ram_new_zero<uint32_t>(count);
  trial_values = ram_new_zero<int>(count);
  ancestor_values = ram_new_zero<int>(count);
  CharLinks* table = ram_new<CharLinks>(count);
  char_costs = ram_new_zero<IndividualCost*>(count);
  char_ncosts = ram_new_zero<signed char>(count);
  for (int i = 0; i < n; ++i) {
    table[i] = CharLinks{};
    // Continuous and landmark characters keep null rules and costs, which is how append_rule
    // recognises that they take no links.
    if (!linkable_char(i)) continue;
    char_costs[i] = ram_new<IndividualCost>(static_cast<size_t>(max_links));
    for (int k = 0; k < max_links; ++k) {
      char_costs[i][k] = IndividualCost{};
      char_costs[i][k].pairs = ram_new_zero<LinkedChange>(cost_max_pairs);
    }
    table[i].rules = ram_new<LinkRule>(static_cast<size_t>(max_links));
    for (int k = 0; k < max_links; ++k) lay_out_rule(table[i].rules[k]);
  }
  // When sets are not allowed the vector stays empty, and the size test in defined_homology_set_of
  // then answers -1.
  if (allow_homology_sets) char_homology_set.assign(count, -1);
  return table;
}

// Drops the references only; no arena memory is released here.
void forget_link_tables() {
  char_links = nullptr;
  char_costs = nullptr;
  char_ncosts = nullptr;
  char_complex = nullptr;
  char_member_index = nullptr;
  char_active_observed = nullptr;
  trial_values = nullptr;
  ancestor_values = nullptr;
  complexes.clear();
  complex_has_sets.clear();
  ncomplexes = 0;
  homology_sets.clear();
  char_homology_set.clear();
  homology_set_counter = 0;
}

int char_has_link_rules(int c) {
  if (!char_links || c < 0 || c >= nchar) return 0;
  return char_links[c].count > 0;
}

LinkRule* append_rule(int c) {
  CharLinks& links = char_links[c];
  // Null means the character has no slots or they are full: with max_links 5, a sixth rule is
  // refused. Callers must test for it.
  if (!links.rules || links.count >= max_links) return nullptr;
  LinkRule& rule = links.rules[links.count];
  // Keep the slot's buffers, clear everything else.
  LinkRule fresh;
  fresh.cond_chars = rule.cond_chars;
  fresh.subordinate_chars = rule.subordinate_chars;
  fresh.cond_states = rule.cond_states;
  fresh.change_from_states = rule.change_from_states;
  fresh.subordinate_states = rule.subordinate_states;
  fresh.cond_text = rule.cond_text;
  fresh.subordinate_text = rule.subordinate_text;
  const size_t n = static_cast<size_t>(max_links);
  std::memset(fresh.cond_chars, 0, n * sizeof(int));
  std::memset(fresh.subordinate_chars, 0, n * sizeof(int));
  std::memset(fresh.cond_states, 0, n * sizeof(uint32_t));
  std::memset(fresh.change_from_states, 0, n * sizeof(uint32_t));
  std::memset(fresh.subordinate_states, 0, n * sizeof(uint32_t));
  std::memset(fresh.cond_text, 0, 4 * n);
  std::memset(fresh.subordinate_text, 0, 4 * n);
  rule = fresh;
  ++links.count;
  // Moving saved_count along makes the new rule survive restore_rule_counts, together with any
  // rules already in effect before it.
  links.saved_count = links.count;
  return &rule;
}

void save_rule_counts() {
  if (max_links == 0 || !char_links) return;
  for (int c = 0; c < nchar; ++c) char_links[c].saved_count = char_links[c].count;
}

void restore_rule_counts() {
  // Automatic rules come from compact recoding and from banning unique
  // states: both are dropped again.
  if (!data_loaded() || max_links == 0 || !char_links || !(compact_recoding || ban_unique_states) || lik_setup_running)
    return;
  // With saved_count 2 and count 5, the last three slots go out of use; append_rule clears a slot
  // before using it again.
  for (int c = 0; c < nchar; ++c) char_links[c].count = char_links[c].saved_count;
}

void unify_linked_weights() {
  if (!char_links) return;
  for (int c = 0; c < nchar; ++c) {
    if (!linkable_char(c)) continue;
    const CharLinks& links = char_links[c];
    for (int k = 0; k < links.count; ++k) {
      const LinkRule& rule = links.rules[k];
      if (rule.kind != rule_serial || rule.ncond <= 0) continue;
      // One condition character is drawn at random and its weight given to all: weights 1, 3, 1
      // become 3, 3, 3 if the second is drawn. Rules that share characters see the weights left by
      // earlier rules, so the order of the loops affects the result.
      const int pick = rule.cond_chars[random_below(rule.ncond)];
      const uint32_t weight = char_records[pick].weight;
      for (int j = 0; j < rule.ncond; ++j) char_records[rule.cond_chars[j]].weight = weight;
    }
  }
}

// Clears bit 30 and keeps the rest of the number, so 1073741829 becomes 5. Negative entries are
// skipped because clearing the bit in -1 would give -1073741825, no longer the "no complex" mark.
void clear_complex_flag_bit() {
  if (!char_complex) return;
  for (int c = 0; c < nchar; ++c)
    if (char_complex[c] >= 0) char_complex[c] &= ~(1 << 30);
}

// Writes n + 1 units, so level 0 is already indented by four spaces and level 2 by twelve; -1
// writes nothing.
void indent4(int n) {
  for (int i = 0; i <= n; ++i) out_string("    ");
}
void indent2(int n) {
  for (int i = 0; i <= n; ++i) out_string("  ");
}

bool char_may_be_inapplicable(int c) {
  if (!char_links || !linkable_char(c)) return false;
  for (int r = 0; r < char_links[c].count; ++r)
    if (char_links[c].rules[r].dependent_states == 0) return true;
  return false;
}

// The empty set is handled apart because countr_zero(0) would give 32, which looks like a state.
// For the set 0x0C the result is 2.
int lowest_state(uint32_t set) { return set == 0 ? -1 : std::countr_zero(set); }

int defined_homology_set_of(int c) {
  if (!allow_homology_sets || c < 0 || static_cast<size_t>(c) >= char_homology_set.size()) return -1;
  return char_homology_set[static_cast<size_t>(c)];
}

// Unlike defined_homology_set_of, treats a realized set, or a number beyond the defined sets, as
// no set.
int homology_set_of(int c) {
  const int s = defined_homology_set_of(c);
  if (s < 0 || static_cast<size_t>(s) >= homology_sets.size() || homology_sets[static_cast<size_t>(s)].realized) return -1;
  return s;
}
