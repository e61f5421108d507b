// Individual implied weights of character complexes: which complexes are
// weighted that way, their layout (the scheme of dependences, the test for
// the "paths" method, the clashes between which weight crawling shifts
// weight), and the scoring of such a complex on a given tree (the sum over
// its members of each member's own fit in the best reconstruction found).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

// One member's place in the dependence scheme (member positions).
struct DependenceRecord {
  std::vector<int> dependents;
  std::vector<int> superordinates;
  bool dependents_get_states = false;   // some rule allows its dependents states
  int dependents_inapplicable = 0;      // some rule makes its dependents inapplicable
  // "Paths" layout: the member's states under which its dependents apply;
  // otherwise the union of the condition states.
  uint32_t state_mask = 0;
};

// The layout of one complex weighted individually.
struct IiwLayout {
  // -1 when the "paths" method cannot be used; otherwise bit 30 and the
  // character number of the root primary.
  int paths_mark = -1;
  std::vector<DependenceRecord> scheme;
  // Alternatives between which crawling shifts weight: two member bit sets.
  std::vector<std::array<uint32_t, 2>> ors;
  std::vector<std::array<uint32_t, 2>> clashes;
  // Sections: trees of clashes, one per root clash, in order; per section
  // the first child and next sister of every clash (-1 none).
  std::vector<int> section_roots;
  std::vector<std::vector<int>> first_child, next_sister;
  // Per member: the largest cost of a Sankoff member's matrix (the cost of
  // appearing), and the value taken off its changes to give extra steps.
  std::vector<int> largest_cost;
  std::vector<int> member_floor;
};

inline std::vector<IiwLayout> iiw_layouts;
// Per character: it cannot be applicable in the outgroup.
inline std::vector<unsigned char> outgroup_inapplicable;

// Marks the complexes whose members are all weighted individually (under
// implied weighting) and lays them out; refuses the complexes that cannot
// be weighted that way. for_search: the preparation of a search.
void mark_iiw_complexes(int for_search);
void plan_iiw_complexes(int for_search);
void lay_out_dependences(int k);
int build_clash_list(int k);
void set_member_floors(int k);
bool complex_has_paths_mark(int k);
// Withdraws the paths mark when primaries have unobserved applicable
// entries read as new states.
void check_paths_missing_primaries(int k);

// The best sum of member fits of complex k on tree; leaves each member's
// steps and fit in its record and the chosen combinations' member states in
// the internal rows.
double score_iiw_complex_tree(const int* tree, int k);
// While on, the scorer keeps per member the highest and lowest homoplasy
// (extra steps plus internal steps, at least 0) over the results that tie
// the best score it finds.
struct IiwHomoplasyRanges {
  bool on = false;
  std::vector<int> highest, lowest;
};
inline IiwHomoplasyRanges iiw_homoplasy_ranges;
// The combination sets of the best results of the last scoring: per node of
// the tree scored (full numbering, *nodes of them), *words words each.
const uint32_t* iiw_result_sets(int* words, int* nodes);
// Set while searches score complexes: the internal rows of the matrix are
// the search's own then, and the chosen states are not written there.
inline int iiw_internal_rows_off = 0;

// Lists up to `wtlinks recsave` reconstructions of complex k on tree with
// the best sum of fits found (weight crawling or full enumeration).
void list_iiw_reconstructions(int tree_number, const int* tree, int k);
// Stops when the method in force cannot list reconstructions (successive
// reweighting, limited enumeration).
void check_iiw_listing(int k);

// The fit of member character c with h extra steps, without its weight.
double iiw_member_fit(int c, int h);

// The characters of a complex whose primaries are missing in the outgroup
// go into character group g; returns how many are in it.
int save_missing_primaries(int g);
