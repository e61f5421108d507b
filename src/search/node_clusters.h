// Node clusters of the TBR swapper: the working tree is cut into connected
// groups of about `clustersize` nodes, and for every clip each group keeps
// the union of the branch words of its members on the target side and on
// the clipped side. One bounded join between two unions proves that no pair
// of members can give a move within the bound, so most rooting-target pairs
// are never looked at.
#pragma once
#include <cstdint>

// One record per cluster.
struct ClusterRecord {
  uint32_t* uni = nullptr;        // union of the members' branch words (set_words words)
  uint32_t* saved_uni = nullptr;  // the union as it was when the last clip started
  uint32_t* inter = nullptr;      // intersection of the members' branch words
  uint32_t* saved_inter = nullptr;
  unsigned char* uni_exact = nullptr;    // per word: the union is known to be exact
  unsigned char* inter_exact = nullptr;  // per word: the intersection is known to be exact
  int first_changed_inter = 2000000000;
  int last_changed_inter = 0;
  int target_count = 0;  // target members of the current clip
  int clip_count = 0;    // rooting members of the current clip
  int* target_members = nullptr;
  int* clip_members = nullptr;  // stored right after the target members
  // Unions of this clip's members: target side and clipped side apart, so
  // that each side's test sees only its own members.
  uint32_t* target_uni = nullptr;
  uint32_t* clip_uni = nullptr;
  int changed = 0;
  int first_changed = 2000000000;
  int last_changed = 0;
};

inline ClusterRecord* node_clusters = nullptr;
// Records in use, and the records there is room for.
inline int cluster_count = 0;
inline int cluster_capacity = 0;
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

// The number of records a packing of packed_nodes nodes needs with a
// cluster size of size (at least 15).
int cluster_records_needed(int size);
// Partitions the working tree (child arrays and terminal_counts current).
// rebuild 0 resets every record; 1 keeps them and marks new ones changed.
// Stops the command when more clusters are needed than there are records.
void setup_node_clusters(int rebuild);
// Lists the clusters of the clip of v whose sister was s (v already
// clipped), with their members, and the unions of each side.
void list_clusters(int v, int s);
// With the lists of a clip made: each target cluster's union and
// intersection words (every word up to the 32-bit characters) from its
// target members only, marked exact, for the bounded counting.
void exact_target_sets();
// After a put-back clip and after an applied move.
void restore_cluster_sets();
void recluster_after_move();
// node_depth of every node of the working tree.
void node_depths();
// Drops the cluster storage (the packing changed).
void release_node_clusters();
