// Complexes of linked characters: the partition of the characters into
// complexes, the guards other commands check, and the building, checking and
// preparation of complexes (their legal combinations and costs) before
// analyses and searches.
#pragma once
#include "interp/run_state.h"

// What error recovery needs of the scoring of character complexes.
inline double complex_score_bound = -1.0;
inline int complex_lock = 0;
// Set around character-by-character scoring so that complexes give each
// member character its own steps.
inline int map_complex_members = 0;
// Reports of each character's steps hold this around their scorings: the
// complexes then draw their reconstruction and count every member's steps.
struct MemberStepsMapping {
  int kept = map_complex_members;
  MemberStepsMapping() { map_complex_members = 1; }
  ~MemberStepsMapping() { map_complex_members = kept; }
  MemberStepsMapping(const MemberStepsMapping&) = delete;
  MemberStepsMapping& operator=(const MemberStepsMapping&) = delete;
};

// Build settings.
inline int triangle_check = 0;
inline int skip_terminal_check = 0;
inline int stop_after_building = 0;
inline int complexes_for_search = 0;
inline int fix_terminals = 0;
inline int fix_terminals_random = 0;
inline int search_complexes_ready = 0;
inline int total_outgroup_steps = 0;
// The most rebuilds of one complex's costs while the triangle check
// repairs penalties.
inline constexpr int max_triangle_repairs = 64;

// Gives back the prepared optimisation and search data, so that the next
// analysis partitions and builds the complexes again.
void release_prepared_data();
// Marks every character's settings as changed (minimum and maximum steps
// are recomputed).
void mark_all_chars_changed();
// Recomputes links_in_effect, penalty_free_rules, serial_homologs_in_effect.
void update_link_status();
// Groups the characters into complexes from the rules, the individual costs
// and the sets of ambiguous homology. Does nothing while prepared
// optimisation or search data are held.
void partition_complexes();
// Stops the command when links are in effect ("what" names the operation).
void refuse_with_links(const char* what);
// Warns that step-by-step comparisons are approximate with complexes.
void note_links_homoplasy();
// Removes the rules of complexes: ask 1 reads a list of complexes, ask 0
// removes every rule silently (before a data set is discarded).
void unlink_complexes(int ask);
// Character dep gets one rule: inapplicable when sup is in state 0 or is
// itself inapplicable (the dependences read from character names).
void set_default_link(int sup, int dep);
// Clears the scoring flag of every complex record, and the cached score.
void clear_complex_scored_flags();
void clear_complex_cache();
void set_complex_weight_sets();
// Under implied weighting with extrapolation of missing entries: the
// concavity of every complex from its observed and missing entries.
void set_complex_missing_factors();

// Builds every complex (legal combinations, recoded states, costs).
void build_all_complexes();
void build_complex(int k);
// The cost matrix of complex k from its combinations.
int build_complex_costs(int k);
// The triangle-inequality check of complex k's costs; repairs penalties of
// dynamic links (setting triangle_check again) or stops the command.
void check_complex_triangle(int k);
// Validates the settings, partitions and builds all complexes.
void check_complex_settings();
// The once-per-run warning that a rule making characters inapplicable is
// conditioned on states that fewer than two taxa have (or lack).
void note_superfluous_inapplicables();
// 1 when every active taxon fits some combination of complex k.
int check_terminal_combinations(int k, int group);
[[noreturn]] void refuse_violating_terminals(int count);
void fix_terminal_combinations();
int taxon_fits_complex(int k, int taxon, int c);
// 1 when the cells of the taxon allow combination s of complex k.
int taxon_has_combination(int k, int taxon, int s);
// 1 when combination i of the complex fits the cells of the taxon (or node).
bool combination_fits(const struct ComplexRecord& rec, int combination, int taxon);
int check_complex_outgroup(int k, const int* largest_costs);
void set_observed_ranges();
// "xlinks|2": the unobserved applicable entries become new states in the
// matrix (of the listed characters, after "=").
void substitute_unobserved_applicables();
// Gives each unobserved applicable entry of the flagged characters its new
// state (new_state_cells).
void assign_new_states();
// Adds the cost of arising from inapplicable into the states a rule's
// dependent cannot start as.
void add_origin_costs();
// The same for complex k alone, as its members and costs stand.
void add_complex_origin_costs(int k);
// The preparations of analyses of given trees and of searches.
void prepare_complexes();
void prepare_complex_search();
// 1 when some rule of complex k (of any character when k < 0) compares
// characters ("!", "=" or "@").
int rules_have_comparisons(int k);
int get_combination_count(int k);
