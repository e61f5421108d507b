// The data model of character links: the link settings, the rule tables of
// every character (rules of dependence, individual costs), the sets of
// ambiguous homology, the complex records with the complex of each character,
// and the small services on rule counts and weights.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "data/dataset.h"

// Link settings (process-wide; they survive new data sets).
inline int links_inactive = 0;                 // rules stay defined but are not used
inline int allow_homology_sets = 0;            // fixed before a data set is read
inline int keep_all_combinations = 1;          // sets: no combination is skipped
inline int ignore_invariant_inapplicables = 0;
inline int htu_states_mode = 0;                // 0, 1 or 2
inline int ban_unique_states = 0;              // 0, 1 or 2
inline int compact_recoding = 1;
inline int risky_eliminations = 0;
inline int part_compatibility_mode = 0;
inline int unobserved_applicables_mode = 0;
inline int penalty_mode = 1;                   // 0 skipped, 1 summed, 2 largest
inline int max_part_types = 5;
inline int allow_part_costs = 0;

// Derived flags (recomputed, never typed).
inline int links_in_effect = 0;
inline int penalty_free_rules = 0;
inline int serial_homologs_in_effect = 0;
inline int dependent_inapplicables = 0;
inline int homology_sets_in_effect = 0;
inline int homology_sets_in_complexes = 0;
inline int any_rooted_complex = 0;
// Set while the likelihood set-up runs (rule counts are then kept).
inline int lik_setup_running = 0;
// Flags of later stages that the links commands clear.
inline int negative_homoplasy_seen = 0;
inline int triangle_fix_warned = 0;
inline int rules_changed = 0;

// Rule kinds (tested as flags).
inline constexpr int rule_static = 0;
inline constexpr int rule_cost_change = 1;
inline constexpr int rule_cost_change_doubled = 2;
inline constexpr int rule_after_change = 4;
inline constexpr int rule_serial = 8;

// One rule of a dependent character. State sets are bit sets of states; the
// per-term sets are kept as 32-bit words (a cell is at most four bytes wide).
// The lists and texts point into the character's slot block, sized by
// max_links (texts hold 4 x max_links bytes with the terminating zero).
struct LinkRule {
  int kind = 0;
  int homolog_mode = 0;
  uint32_t start_exclusions = 0;
  uint32_t from_states = 0;
  uint32_t to_states = 0;
  int ncond = 0;
  int* cond_chars = nullptr;
  int penalty = 0;
  uint32_t dependent_states = 0;  // 0: the dependent must be inapplicable
  char* cond_text = nullptr;
  uint32_t* cond_states = nullptr;
  uint32_t* change_from_states = nullptr;
  int change_mask = 0;
  int nsubs = 0;
  int* subordinate_chars = nullptr;
  uint32_t* subordinate_states = nullptr;
  char* subordinate_text = nullptr;
  int16_t checked_depth = 0;
};

struct CharLinks {
  signed char count = 0;
  signed char saved_count = 0;
  LinkRule* rules = nullptr;  // max_links slots; none for continuous or landmark characters
};

inline constexpr int cost_max_pairs = 24;
inline constexpr int cost_any_state = 127;
// One change of one character in a user cost of a combined transformation.
struct LinkedChange {
  int character = 0;
  signed char from = 0;  // state, -1 inapplicable, 127 any
  signed char to = 0;
};
// A user cost of one combined transformation ("xlinks :").
struct IndividualCost {
  int npairs = 0;
  int cost = -1;
  signed char sign = 0;
  LinkedChange* pairs = nullptr;
};

// A set of characters of ambiguous homology. Part-types and parts are kept
// in vectors; part_chars[t] lists the characters of part-type t part after
// part (part_size each).
struct HomologySet {
  unsigned char flags = 1;  // 1 invertible, 2 non-invertible with adjacency, 8 losses merge
  std::string name;
  unsigned char all_inapplicable = 0;
  unsigned char realized = 0;
  int state = 0;  // 0 free, 1 defined, 2 marked during a walk
  int ntypes = 0;
  int part_size = 0;
  int inapplicable_parts = 0;
  std::vector<int> nparts;                        // per part-type
  std::vector<std::vector<int>> part_chars;       // per part-type
  std::vector<std::vector<int>> allowed_refs;     // per part-type and part
  std::vector<std::vector<std::string>> part_names;
  std::vector<std::vector<int>> arising_costs;    // per part-type and part (-1 unset)
  std::vector<std::vector<std::vector<int>>> homologizing_costs;  // [type][part][ref]
  // User costs between parts of later part-types ("costs >>"), keyed by
  // (first part-type, first part, second part-type, second part).
  std::map<std::array<int, 4>, int> user_part_costs;
  // The alignment made by `hambaln =`: per part-type from 1 on, for each
  // reference part the part of that type aligned with it (-1 none); row 0
  // is unused.
  std::vector<std::vector<int>> realization;
  // What a realization overwrote, so that undoing it gives the data back
  // exactly: the part-type each taxon was scored in (-1 none), the cells
  // of the first characters of later parts (the markers), and the activity
  // and weight of every character of a later part-type.
  struct RealizationUndo {
    std::vector<int> scored_type;          // per taxon
    std::vector<uint32_t> marker_cells;    // per taxon, then per marker
    std::vector<unsigned char> active;     // per later-type character
    std::vector<uint32_t> weight;
  } undo;
};

// One complex: its members and, once built, its recoded states and costs.
struct ComplexRecord {
  int nmembers = 0;
  int member_weight = 0;
  int ncombinations = 0;
  int ncombination_words = 0;
  int nplain_combinations = 0;
  int min_extra_cost = 0;
  std::vector<int> members;
  std::vector<int32_t> costs;         // ncombinations x ncombinations, [from][to]
  std::vector<int32_t> combinations;  // ncombinations x nmembers member values
  int outgroup_result = 0;
  int outgroup_steps = 0;
  double complex_concavity = 0.0;
  double concavity_ratio = 1.0;
  double score = 0.0;
  double fit = 0.0;
  double missing_ratio = 1.0;
  int weight_set = -1;
  int primary = -1;
  unsigned char asymmetric = 0;
  unsigned char iiw = 0;
  unsigned char scored = 0;
  int base_extra_steps = 0;
  // Penalties of the combinations: penalty_values in member and rule order,
  // and per combination a bit set of the penalized rules it breaks.
  std::vector<int> penalty_values;
  std::vector<uint32_t> penalty_bits;  // ncombinations x penalty_words
  int penalty_words = 0;

  int32_t cost(int from, int to) const { return costs[static_cast<size_t>(from) * static_cast<size_t>(ncombinations) + static_cast<size_t>(to)]; }
  int32_t value(int combination, int member) const {
    return combinations[static_cast<size_t>(combination) * static_cast<size_t>(nmembers) + static_cast<size_t>(member)];
  }
};

// Value of a member in a stored combination: -1 inapplicable, a state, or a
// state with this bit for a new state of an unobserved applicable entry.
inline constexpr int new_state_bit = 1 << 26;
// The impossible cost of the cost vectors.
inline constexpr int32_t infinite_cost = 2000000000;
// The most recoded states of one complex.
inline constexpr int max_combinations = 32768;

// Tables of the data set (allocated by alloc_link_tables).
inline CharLinks* char_links = nullptr;
inline IndividualCost** char_costs = nullptr;
inline signed char* char_ncosts = nullptr;
inline int* char_complex = nullptr;  // complex of each character, -1 none
inline int* char_member_index = nullptr;
inline uint32_t* char_active_observed = nullptr;  // observed states in active taxa
inline int* trial_values = nullptr;               // value of each character in the combination tested
inline int* ancestor_values = nullptr;            // the ancestor side of a transformation
inline std::vector<HomologySet> homology_sets;
inline std::vector<int> char_homology_set;  // per character, set number or -1
inline int homology_set_counter = 0;

// Complexes (rebuilt by every partition).
inline int ncomplexes = 0;
inline std::vector<ComplexRecord> complexes;
inline std::vector<int> complex_has_sets;
// Raised when characters are activated or deactivated; the complex scorers
// read and clear it.
inline int activity_changed = 0;

// The per-character rule tables of a new matrix of n characters; null when
// links are disabled (max_links 0) or n is 0. Readers store the result in
// char_links.
CharLinks* alloc_link_tables(int n);
// The tables go with the data set they were laid out for (discard_data):
// every pointer is forgotten and no complex or set is left.
void forget_link_tables();
// 1 when character c has link rules in use; such a character reads its
// cell's top state as "inapplicable".
int char_has_link_rules(int c);
// A character that links may name (discrete, not landmark).
bool linkable_char(int c);
void save_rule_counts();
void restore_rule_counts();
void unify_linked_weights();
void clear_complex_flag_bit();
void indent4(int n);
void indent2(int n);
// The next free rule slot of character c, emptied; count grows by one and
// saved_count follows. Null when the character's rules are full.
LinkRule* append_rule(int c);
// Some rule of character c allows it no state (it may be inapplicable).
bool char_may_be_inapplicable(int c);
// The lowest state of a set (-1 for the empty set).
int lowest_state(uint32_t set);
// The state of a value in trial_values: 1 << s, or (s << 2) | 3 for a new
// state s of an unobserved applicable entry; -1 for inapplicable and parts.
inline int value_state(int v) {
  if (v <= 0) return -1;
  if ((v & (v - 1)) != 0) return v >> 2;
  int s = 0;
  while (!((v >> s) & 1)) ++s;
  return s;
}
// New states of unobserved applicable entries: per taxon and character the
// new state given to the cell (0 none), per character the highest one.
inline std::vector<uint16_t> new_state_cells;
inline std::vector<uint16_t> highest_new_state;
inline int new_state_pass = 0;
inline uint16_t new_state_of(int t, int c) {
  const size_t i = static_cast<size_t>(t) * static_cast<size_t>(nchar) + static_cast<size_t>(c);
  return i < new_state_cells.size() ? new_state_cells[i] : 0;
}
// The complex of a character, the assigned mark of the builder left out.
inline int complex_of(int c) { return char_complex[c] < 0 ? -1 : char_complex[c] & ~(1 << 30); }
// Characters of the sets of ambiguous homology in use: the set number of
// character c, or -1 (also for a set whose alignment is realized, which
// takes no part in complexes).
int homology_set_of(int c);
// The set that character c was defined in, realized or not (-1 none).
int defined_homology_set_of(int c);

