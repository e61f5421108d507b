// Pieces shared by the commands that prune or resolve consensus polytomies
// (prunnelsen, pruncom, resols, pcrprune): the node option, the tree list,
// the taxon-group target, the per-node data of a consensus tree and the
// private name table that labels reduced diagrams.
#pragma once
#include <string>
#include <vector>

#include "trees/taxon_sets.h"

// "=N" sets *count (a missing number leaves it) and returns -1; "[N]"
// returns N (ntax <= N < node_slots); anything else reads nothing, -1.
int read_node_option(int* count);
// The tree list (all trees when none is named): one byte per tree, 1 chosen.
std::vector<signed char> read_tree_selection();
// One byte per node slot, 1 for each taxon of a list (none read: all 0).
std::vector<signed char> read_taxon_flags();
// Optional ">G" (sign +1) or "<G" (sign -1); G 0-31, defined afterwards.
void read_group_target(int* group, int* sign);
// Adds (sign +1) or removes (sign -1) the taxa of the set to/from group.
void change_taxon_group(const TaxonSet& taxa, int group, int sign);
// The stored trees chosen by the selection.
std::vector<const int*> selected_trees(const std::vector<signed char>& selection);

// Per node of a consensus tree: children (in the order of the shared child
// lists), taxa (bit set), terminals below, the leftmost terminal (reached by
// always following the first child), the internal nodes strictly below and
// the tshrink group whose taxa are exactly the node's (-1 when none).
struct ConsensusNodes {
  int node_count = 0;
  std::vector<std::vector<int>> children;
  std::vector<TaxonSet> taxa;
  std::vector<int> taxa_count;
  std::vector<int> first_taxon;
  std::vector<int> internal_below;
  std::vector<int> shrink_group;
  void build(const int* tree, const TaxonSet& included);
};

// The name a reduced diagram shows for a consensus child: the taxon's own
// name, "(Node %i)", or ">>> name" of the node's tshrink group.
std::string child_display_name(const ConsensusNodes& nodes, int child);

// Points taxon_names at a private copy while it lives, so that diagrams can
// show other names without touching the data set's names.
class DisplayNames {
 public:
  DisplayNames();
  ~DisplayNames();
  DisplayNames(const DisplayNames&) = delete;
  DisplayNames& operator=(const DisplayNames&) = delete;
  void set(int taxon, const std::string& name);
  void reset();

 private:
  char** saved_;
  std::vector<std::vector<char>> rows_;
  std::vector<char*> pointers_;
};

// Prints the tree with the title; shrinking is off during the print.
void print_reduced_diagram(const int* tree, const std::string& title);

// Node drawn resolved by the groups (over any taxa of its descendants): its
// unpruned descendants as leaves (their leftmost taxa under the names of
// child_display_name), the pruned ones hanging from the root with "??".
void print_polytomy_diagram(const ConsensusNodes& nodes, int node, const std::vector<TaxonSet>& groups,
                            const std::vector<int>& pruned, const std::string& title);

// The majority-rule and frequency-difference trees of pruned states leave
// taxa out, which the low-memory builders do not do: while this lives the
// group-table builders are used, and the setting is put back afterwards.
struct GroupTableConsensus {
  int saved;
  GroupTableConsensus();
  ~GroupTableConsensus();
  GroupTableConsensus(const GroupTableConsensus&) = delete;
  GroupTableConsensus& operator=(const GroupTableConsensus&) = delete;
};
