// Wagner trees: the taxa are added one at a time, each at the branch where it
// costs least, on the engine's working tree in the search numbering. Every
// insertion is priced through the engine's join slots, and the node sets are
// kept current with join_subtree and update_path_sets.
#pragma once
#include "data/search_settings.h"

// The taxon order of the build (search numbering): entries 0 to 2 make the
// start tree, entry i is added at step i. Sized for every node of the
// search and for every taxon of the data set.
inline int* addition_order = nullptr;
// Internal nodes whose child branches are the insertion points of a step,
// and the reading order of their positions when insertions are randomized.
inline int* candidate_list = nullptr;
inline int* candidate_order = nullptr;

// Makes the three arrays above big enough for the current search and data.
void ensure_wagner_arrays();

// Builds a tree on all active taxa into tree, which becomes the working
// tree. A context other than -1 lets the addition sequence reseed the
// generator for the replication first. A stop asked during a long build
// leaves a partial tree: callers test stop_state before using it.
void build_wagner_tree(int* tree, int context);

// The test a join must pass under constraints (1 allowed, 0 refused, -1
// allowed as a second choice), or null when none apply.
using InsertionVerdict = int (*)(int clade, int target);
// The reading order of the insertion points of a tree with `positions`
// inner nodes below the root, for builds that insert at random positions
// (the randomized insertion switch): shuffled; returns its length.
int start_insertion_order(int positions);
// The branch of the working tree where clade b (detached from it, the node
// its stem) costs least, as a Wagner step finds it: every pair of sibling
// branches screened with one union join, then each branch priced under a
// bound that tightens with every better one; the sister of taxon 0 first,
// the rest read forwards or backwards at random (or in the random reading
// order, which grows by one position). by_clusters: the node clusters of
// the tree are screened instead, each with one join against its union, and
// read forwards. Node sets and child arrays current.
int best_insertion_branch(int b, InsertionVerdict verdict, int& order_length, bool by_clusters = false);
// The same with landmark characters: every branch of the working tree is
// priced, the engine's join cost plus the approximate landmark cost of
// clade b there (the points refined by the caller); the first cheapest
// wins, or with ties_replace the last one. Under constraints only allowed
// branches, else the cheapest second choice.
int best_landmark_insertion_branch(int b, InsertionVerdict verdict, bool ties_replace = false);

// The node clusters of a Wagner build of many taxa: made once the tree
// holds the threshold's taxa (partition), kept up to date with every
// insertion and made again when a quarter of them have grown full or after
// 4 x clustersize insertions. The swapping flag is set by the builder for
// each join (the path update then merges the branch words that change into
// the records) and put back by joined().
struct WagnerClusters {
  bool on = false;
  int insertions = 0;  // since the last partition
  int full = 0;        // clusters of clustersize + 7 nodes or more
  int flag = swapping_flag;

  void partition(const int* tree);
  // The cluster the new nodes of a join on the branch above target go to:
  // the target's parent's when that is no larger than the target's.
  int cluster_for_join(int target) const;
  // After the join of terminal b, its new nodes going to cluster k.
  void joined(const int* tree, int b, int k);
  ~WagnerClusters();
  WagnerClusters() = default;
  WagnerClusters(const WagnerClusters&) = delete;
  WagnerClusters& operator=(const WagnerClusters&) = delete;
};

// Writes the active taxa in increasing order from the front of
// addition_order and the inactive ones from its end backwards; returns ntax.
int order_taxa_active_first();

// The taxon exchanged with taxon 0 for the build now running (0 = none).
inline int wagner_exchanged_taxon = 0;

// One coin of the run-time generator (its low bit).
int random_coin();
// Fisher-Yates from the end over order[0 .. n-1] with random_below.
void shuffle_positions(int* order, int n);

// The note that follows "Sorry, cannot build a tree with specified
// constraints": what settings may be behind the failure (empty when none).
const char* wagner_constraint_note();
// Stops the command: no tree holds the constraints (with the note).
[[noreturn]] void constraint_failure();
// Moves clades of the complete working tree until no negative group is
// monophyletic, keeping every positive group; 0 when it cannot.
bool repair_negative_groups();
