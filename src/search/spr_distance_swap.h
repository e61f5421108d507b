// The SPR swapper that measures how far one tree is from another: a copy of
// the first tree is rearranged by SPR moves that each shorten the length of
// the other tree's groups coded as two-state characters, never breaking the
// groups the two trees share, until every group of the other tree is in it.
// Moves are counted per shared group (the node of the two trees' strict
// consensus inside which they fall).
//
// Trees are parent vectors in the full taxon numbering, binary, rooted with
// the outgroup a child of the root; absent taxa stay absent.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

// Two-state characters over the taxa: character g is 1 for the taxa of
// group g and 0 for the others.
struct GroupCharacters {
  int words = 0;                  // 64-bit words per taxon row
  int count = 0;                  // characters
  std::vector<uint64_t> inside;   // ntax rows: bit g set when the taxon is in group g
  void add_group(const std::vector<int>& taxa);
  void clear(int characters);
};

// The Fitch length of a binary tree on the characters (a polytomy is joined
// child by child, which no caller here relies on).
int group_character_length(const int* tree, const GroupCharacters& characters);

// The same with work rows kept between calls, so that scoring a tree after
// every trial move allocates nothing once the rows have grown.
class GroupLengthScorer {
 public:
  int length(const int* tree, const GroupCharacters& characters);

 private:
  std::vector<int> first_, next_, preorder_;
  std::vector<uint64_t> zero_, one_, valid_;
};

// A group that the moves must keep: its taxa as one bit per taxon, and the
// consensus node it stands for.
struct KeptGroup {
  int node = 0;
  int size = 0;
  int representative = 0;  // the highest-numbered taxon of the group
  std::vector<uint64_t> taxa;
};

// One move as the swapper shows it: the clipped node, the node above which
// it goes, its number within its consensus node, its distance in nodes.
struct SprMove {
  int clipped = 0;
  int target = 0;
  int number = 0;
  int distance = 0;
  double cost = 0.0;
};

struct SprSwapRequest {
  int print_node = 0;                 // consensus node whose moves are shown (0: none)
  int* tree = nullptr;                // the working tree, changed in place
  int seed = 1;
  int target_length = 0;
  const GroupCharacters* characters = nullptr;
  const std::vector<KeptGroup>* kept = nullptr;
  int root_node = 0;                  // the consensus node of moves outside every kept group
  int outgroup = 0;                   // stays a child of the root
  std::vector<int>* move_counts = nullptr;        // per consensus node
  std::vector<double>* weighted_costs = nullptr;  // per consensus node, or null for plain counts
  double weight_constant = 0.1;       // K of the weighted cost
  bool no_violations = false;         // no move onto an ancestor of the former place
  int level = 0;                      // only moves shortening by more than this
  int* feedback = nullptr;
  std::function<void(const int* tree, const SprMove&)> show_move;  // the shown moves, drawn on the tree
};

// The cost of a move that goes `distance` nodes away: 1 for the farthest
// possible move of a tree of ntax taxa.
double spr_move_cost(int distance, double constant);
// Rearranges the tree; returns the number of moves (with weighted costs,
// their summed cost). 0 at once when the tree has the target length. The
// feedback word is 1 at start, raised to the largest shortening passed over
// because of the level, and -1 when the target length was reached.
double swap_spr_distance(const SprSwapRequest& request);
