// Complexes weighted with individual implied weights inside tree searches:
// their exact scoring on the search's trees (packed numbering) and the
// cheap estimates by which the swappers screen rearrangements.
//
// A focus scoring of a tree keeps, per complex and node, the combination
// sets of the best resolutions found, the members' state sets drawn from
// them (a bit per state, the top bit for inapplicable), and per member the
// highest and lowest homoplasy over those resolutions. The join estimate
// prices a clade on a branch by the members whose state sets the two sides
// do not share: the fit of one more step at the member's highest
// homoplasy, plus the step its dependents then lose or gain.
#pragma once
#include <cstdint>
#include <vector>

// The summed fits of complex k (every complex weighted individually when
// k < 0) on a packed tree, by the routine that scores given trees, the
// search's records kept. With collect, the tree's sets and ranges are kept
// for the estimates.
double iiw_score_packed(const int* packed_tree, int k, bool collect);

// Complex k on the packed tree: node < 0 scores the whole tree (mode > 0
// keeps the result as the complex's search score) and returns the score;
// node >= 0 is a focus scoring after a change at node: the score goes to
// the complex's focus score, the sets, ranges and the smallest marginal cost
// are refreshed, and 0 is returned. iiw_rescore_node, when set, replaces
// node and is cleared by every call.
double score_iiw_complex(const int* tree, int k, int node, int caller_value, int mode);
inline int iiw_rescore_node = -1;
double iiw_focus_score(int k);
// A clip's focus scoring: the tree with the clade at x (its nodes listed in
// clade) and its stem removed is scored; its nodes take that tree's sets,
// the clade keeps those of the last scoring of the whole tree. Returns the
// complexes' score of the tree left.
double focus_iiw_clip(const int* tree, int x, const std::vector<int>& clade);
double iiw_search_score_of(int k);

// The clip the swapper prices moves for: the clipped node, its sister and
// its former parent (-1: none). The pair (clipped, sister) is the clade's
// own place.
void set_iiw_clip_context(int clipped, int sister, int former_parent);
void clear_iiw_clip_context();

// current + the estimated cost, over the complexes weighted individually,
// of joining the clade at a to the branch above b, times `wtlinks
// errfactor`, and at least 0; 1.0e10 for the clade's own place. Modes 0 to
// 2 name which sets are compared (all read the focus scoring's sets here);
// bound and flag are not used.
double iiw_join_cost(int a, int b, int mode, double current, double bound, int flag);
// The estimated cost alone (no errfactor, no clamp, no exclusion); with
// a_parent and b_parent the nodes whose sets widen a's and b's (-1 none).
double iiw_join_estimate(int a, int a_parent, int b, int b_parent);

// What rooting the clipped clade at node is expected to add to the
// complexes' score (dependents made applicable along the new root path):
// the swappers take it off their bound for that rooting.
double iiw_swap_delta(int node, const int* tree);

// The smallest marginal cost of the last focus scoring of complex k, and a
// member's highest and lowest homoplasy there.
double iiw_smallest_marginal(int k);
int iiw_highest_homoplasy(int k, int member);
int iiw_lowest_homoplasy(int k, int member);
// A member's state set at a packed node after the last focus scoring.
uint32_t iiw_member_states(int k, int node, int member);
constexpr uint32_t iiw_inapplicable_bit = 1u << 31;
