// Node clusters of the TBR swapper: the working tree is cut into connected
// groups of about `clustersize` nodes, and each group keeps the union (and,
// for the `inters` counting, the intersection) of its members' branch
// words. One bounded join between two unions proves that no pair of members
// can give a move within the bound, so most rooting-target pairs are never
// looked at.
//
// The records are kept, not recomputed per clip: while a swap runs, every
// branch word that a path update changes is merged into its cluster's
// record (ORed into the union, ANDed into the intersection), so a record
// stays a valid bound for every member on either side of the clip, and the
// clusters touched remember the range of words they changed. Putting the
// clade back copies the saved words over that range only.
#pragma once
#include <cstdint>

#include "engine/packed_kernels.h"
#include "engine/search_data.h"

// One record per cluster.
struct ClusterRecord {
  uint32_t* uni = nullptr;        // holds every member's branch words (and maybe more states)
  uint32_t* saved_uni = nullptr;  // the union as it was when the last clip started
  uint32_t* inter = nullptr;      // within every member's branch words
  uint32_t* saved_inter = nullptr;
  unsigned char* uni_exact = nullptr;    // per word: the union is known to be exact
  unsigned char* inter_exact = nullptr;  // per word: the intersection is known to be exact
  int target_count = 0;  // target members of the current clip
  int clip_count = 0;    // rooting members of the current clip
  int* target_members = nullptr;
  int* clip_members = nullptr;  // each list has room for every node of the cluster
  int changed = 0;
  int first_changed = 2000000000;  // words changed since the clip started
  int last_changed = 0;
};

inline ClusterRecord* node_clusters = nullptr;
// Per cluster its record's union words, side by side: the list joins read
// them without touching the records.
inline const uint32_t* const* cluster_union_column = nullptr;
// Records in use, and the records there is room for.
inline int cluster_count = 0;
inline int cluster_capacity = 0;
inline WordTable cluster_union_table() { return {cluster_union_column, 1, words_beyond_cache(cluster_count)}; }
// Per node its cluster (node 0 the last cluster alone, the root
// cluster_count), and the map before the last re-partition.
inline int* node_cluster = nullptr;
inline int* node_cluster_copy = nullptr;
// Per cluster its number of nodes.
inline int* cluster_sizes = nullptr;
// Clusters with target members and with clip members, in the order met.
inline int* target_cluster_list = nullptr;
inline int target_cluster_total = 0;
inline int* clip_cluster_list = nullptr;
inline int clip_cluster_total = 0;
// The clusters whose words changed since the last clip started.
inline int* changed_cluster_list = nullptr;
inline int changed_cluster_total = 0;
// Set from a partition to the end of the swap: while it is set (and
// swapping_flag), path updates merge the branch words they change into the
// records (the swapper clears it while it puts a clade back, which gives
// every word its old value). Intersections are kept only while
// cluster_intersections is set.
inline int cluster_records_live = 0;
inline int cluster_intersections = 0;

// A branch word changed to value: merged into the record of cluster k. A
// record that already covers the value is left as it is.
inline void merge_branch_word_into(int k, int word, uint32_t value) {
  ClusterRecord& r = node_clusters[k];
  const uint32_t uni = r.uni[word] | value;
  const uint32_t inter = cluster_intersections ? r.inter[word] & value : r.inter[word];
  if (uni == r.uni[word] && inter == r.inter[word]) return;
  r.uni[word] = uni;
  r.inter[word] = inter;
  if (!r.changed) {
    r.changed = 1;
    changed_cluster_list[changed_cluster_total++] = k;
  }
  if (word < r.first_changed) r.first_changed = word;
  if (word > r.last_changed) r.last_changed = word;
}

// The same for a branch word of node (nothing for the root).
inline void merge_branch_word(int node, int word, uint32_t value) {
  const int k = node_cluster[node];
  if (k < cluster_count) merge_branch_word_into(k, word, value);
}

// The number of records a packing of packed_nodes nodes needs with a
// cluster size of size (at least 15).
int cluster_records_needed(int size);
// Partitions the working tree (child arrays and terminal_counts current)
// and makes every record afresh from its members' branch words (rebuild 0
// first resets every record, 1 only the records not in use before). Stops
// the command when more clusters are needed than there are records.
void setup_node_clusters(int rebuild);
// Lists the clusters of the working tree (all of it, or what remains of it
// after a clip) with their target members.
void list_target_clusters();
// Gives every cluster room for as many members as its size (after sizes
// grew).
void place_cluster_member_lists();
// The clusters of at least clustersize + 7 nodes.
int count_full_clusters();
// Partitions a tree being built (child arrays and terminal_counts current):
// nodes not yet in it get cluster_count, and the records hold the branch
// words of the nodes in it only.
void setup_growing_tree_clusters();
// Lists the clusters of the clip of v whose sister was s (v already
// clipped) with their rooting members, and the target clusters; a target
// cluster's members may be left to list until ensure_cluster_targets asks
// for them.
void list_clusters(int v, int s);
// Per cluster the listing its target members were made for, and the
// number of the last listing (target_count holds for a cluster of it).
inline int* cluster_targets_made = nullptr;
inline int cluster_target_listing = 0;
inline bool cluster_targets_listed(int cluster) { return cluster_targets_made[cluster] == cluster_target_listing; }
// The target members of a cluster that list_clusters left to list.
void list_cluster_targets(int cluster);
inline void ensure_cluster_targets(int cluster) {
  if (!cluster_targets_listed(cluster)) list_cluster_targets(cluster);
}
// After a put-back clip: every changed record gets its saved words back.
void restore_cluster_sets();
// After an applied move.
void recluster_after_move();
// Path updates no longer merge into the records (the swap ended).
void stop_cluster_records();
// Sets cluster_intersections; turned on, every record's intersection is
// made afresh from its members (a partition makes them only while they are
// kept).
void keep_cluster_intersections(bool on);
// Per-node depths of the working tree (filled by the swappers; null = the
// quick-collapse skip is not used).
inline int* node_depth = nullptr;
// node_depth of every node of the working tree.
void node_depths();
// Drops the cluster storage (the packing changed).
void release_node_clusters();
