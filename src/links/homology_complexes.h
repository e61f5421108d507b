// Complexes that hold a set of ambiguous homology. The set's score on a tree
// is the least over its allowed alignments, each realized exactly as
// `hambaln =` realizes it (the later parts' cells moved into the reference
// characters they are aligned with, each later part's first character a
// binary marker weighted by the part's cost, the other later characters left
// out) and then scored as an ordinary complex. Every combination therefore
// belongs to one alignment; changes between combinations of different
// alignments cost more than any tree can cost under one alignment, so that
// the least cost of the whole complex is the least over the alignments.
//
// Costs between later parts (`costs >>`) act within one alignment, where
// parts of several later part-types are aligned with one reference part:
// part j arising where part i is present there is part i changing into j,
// at the user cost from i to j instead of j's own cost, and a change
// between two combinations costs, for the markers of that reference part,
// the cheapest series of such gains and of losses.
//
// Characters of a later part other than its first, whose cells the
// realization moves into the reference character they are aligned with,
// take part in a block when a rule or an individual cost names them: each
// holds the state of that reference character (its rules and costs read
// where its data went, as the rules on the realized characters do); its
// changes cost nothing of their own, being the reference character's, and
// the built combinations leave it out as before.
//
// Within one alignment the realized characters and the complex's other
// members (characters outside the set tied to it by rules) form an
// ordinary complex, with the rules and individual costs applied to the
// realized characters, built by the ordinary builder into one block: its
// penalties, changed costs, serial-homolog discounts and costs of arising
// in excluded states come with it. A complex holding several sets has one
// block per choice of an alignment for each set. The
// outgroup may force a different number of steps in each block (a gain
// from inapplicable the complex does not count); the complex subtracts the
// largest of them, and a block that is forced fewer steps pays the
// difference on the branch to the outgroup: the outgroup fits only copies
// of the block's combinations, and every change between a copy and a
// combination that is not one costs that difference more.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "data/dataset.h"

struct ComplexRecord;
struct HomologySet;

// One allowed alignment of the complex's set, as its realization leaves the
// members: their records (census, minimum and maximum steps, weight,
// activity) and their cells in every taxon.
struct HomologyAlignmentView {
  // Per set of the complex, its alignment: row t holds for each reference
  // part the part of type t aligned with it, -1 none.
  std::vector<std::vector<std::vector<int>>> alignments;
  std::vector<CharRecord> records;          // per member position
  std::vector<uint32_t> cells;              // ntax x nmembers
  int min_cost = 0;                         // least possible cost under this alignment
  // The block of this alignment, as the ordinary builder left it.
  int ncombinations = 0;
  std::vector<int32_t> combinations;  // ncombinations x nmembers, -2 for characters left out
  std::vector<int32_t> costs;         // ncombinations x ncombinations
  int outgroup_steps = 0;             // steps forced by the outgroup
  int offset = 0;                     // the largest forced steps of any block less this block's
  int min_extra_cost = 0;
  unsigned char asymmetric = 0;
  bool feasible = false;              // every active taxon fits some combination of the block
  // The block's penalized rules (character, rule) and its penalty bits.
  std::vector<std::pair<int, int>> penalized;
  std::vector<uint32_t> penalty_bits;  // ncombinations x penalty_words
  int penalty_words = 1;
  std::vector<unsigned char> derived;  // per member position: 1 a later character read from its reference while the block is built
  bool part_costs = false;             // costs between later parts changed the block's costs
  uint32_t cell(int taxon, int m, int nmembers) const {
    return cells[static_cast<size_t>(taxon) * static_cast<size_t>(nmembers) + static_cast<size_t>(m)];
  }
};

struct HomologyComplex {
  int set = -1;           // the first set of the complex; -1: it holds none
  std::vector<int> sets;  // every set of the complex, in the order of their characters
  std::vector<HomologyAlignmentView> views;
  std::vector<int> combination_alignment;  // per combination, its alignment
  std::vector<int> combination_local;      // per combination, its combination in the block
  std::vector<unsigned char> outgroup_copy;  // per combination: 1 a copy only the outgroup fits, 2 copied
  int outgroup_taxon = 0;
  int32_t cross_cost = 0;                  // cost of any change between alignments
};

// While a block is built: per character, the reference character it reads
// (a later character other than its part's first that rules or individual
// costs name); empty otherwise.
struct DerivedMember {
  int reference = -1;
};
inline std::vector<DerivedMember> block_derived_members;
inline bool block_derived(int c) {
  return c >= 0 && static_cast<size_t>(c) < block_derived_members.size() && block_derived_members[static_cast<size_t>(c)].reference >= 0;
}

// The warning about total costs below 1 is given once per run, whether
// dynamic links or costs between parts caused it.
inline bool low_cost_warned = false;

// Per complex (rebuilt with the complexes).
inline std::vector<HomologyComplex> homology_complexes;

// The homology record of complex k, null when k holds no set (or is not built).
const HomologyComplex* homology_complex(int k);
const HomologyComplex* homology_complex_of(const ComplexRecord& rec);
// The alignment of combination i of complex k, -1 when k holds no set.
int combination_alignment_of(int k, int i);
// Every alignment of the set that `hambaln =` would realize, in the order
// of the depth-first matching (part-type by part-type, each part in part
// order to the reference parts in order).
std::vector<std::vector<std::vector<int>>> allowed_alignments(const HomologySet& set);
// Builds complex k, which holds one or more sets: stops with a refusal
// naming what the complex holds that cannot be scored with them (new
// states of unobserved applicables; alignments that disagree on whether
// the outgroup forces a gain).
void build_homology_complex(int k);
// The ordinary builder's enumeration, costs and outgroup check of complex
// k over the given members, as the matrix stands (one realized alignment);
// the number of combinations.
int build_realized_block(int k, const std::vector<int>& members);
int build_homology_complex_costs(int k);
// Combination i of complex k fits the taxon's cells as realized by the
// combination's alignment.
bool homology_combination_fits(int k, int combination, int taxon);
// The member record that scores member position m of complex k under the
// alignment of combination i (the realized weight and census).
const CharRecord* homology_member_record(int k, int combination, int m);
// The least cost of the sets of complex k over all allowed alignments
// (minimum possible steps of the realized characters times their weights).
int min_cost_homology_sets(int k);
// The part labels of combination i of complex k: "|%s@%s" for each later
// part present (marker in state 1) with the reference part it is aligned with.
std::string homology_part_labels(int k, int combination);
// Whether member position m of complex k lies in the set's reference part-type.
bool homology_reference_member(int k, int m);
// The cell of member position m in the taxon as the alignment of
// combination i realizes it (the matrix cell when k holds no set).
uint32_t homology_realized_cell(int k, int combination, int taxon, int m);
// The reference character that character c of a later part is aligned to in
// combination i of its complex: its part present there (marker in state 1),
// under the combination's alignment. -1 when the part is absent; -2 when
// complex k holds no set recoded here.
int homology_aligned_char(int k, int combination, int c);
