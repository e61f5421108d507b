// Node clusters: the partition of the working tree, the records made from
// the members' branch words and given back after a put-back clip, and the
// member lists of a clip.
#include "search/node_clusters.h"

#include <algorithm>
#include <vector>

#include "engine/optimisation.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "search/child_arrays.h"
#include "search/keep_trees.h"
#include "search/search_state.h"
#include "data/dataset.h"

namespace {

// The storage of the records. It follows the packing: its sizes are checked
// against the packed node count and the node words before every partition.
struct ClusterStore {
  std::vector<ClusterRecord> records;
  std::vector<uint32_t> words;
  std::vector<unsigned char> bytes;
  std::vector<int> members;
  std::vector<int> map, map_copy, sizes, target_list, clip_list, changed_list;
  std::vector<int> walk;  // the breadth-first walks of a clip
  // The walk of a clip's target side: per place the cluster of the node's
  // parent, then the clusters met at their heads and those heads.
  std::vector<int> walk_parents, walk_clusters, walk_heads;
  // Per cluster, the head of its target members still to be listed.
  std::vector<int> target_heads;
  std::vector<int> depth;
  std::vector<unsigned char> bytes_in_tree;  // the nodes of a growing tree
  int nodes = -1, node_words = -1, capacity = -1;
};
ClusterStore store;

// Work lists of the partition.
std::vector<int> pending, queue, weights;

void ensure_storage() {
  const int capacity = std::max(node_cluster_count, cluster_records_needed(clustersize));
  if (store.nodes == packed_nodes && store.node_words == set_words && store.capacity == capacity &&
      node_clusters == store.records.data())
    return;
  store.nodes = packed_nodes;
  store.node_words = set_words;
  store.capacity = capacity;
  const size_t w = static_cast<size_t>(std::max(set_words, 1));
  const size_t n = static_cast<size_t>(capacity) + 1;
  store.records.assign(n, ClusterRecord{});
  store.words.assign(n * w * 4, 0u);
  store.bytes.assign(n * w * 2, 1);
  // Each cluster has room for all its nodes as targets and as rootings.
  store.members.assign(2 * (static_cast<size_t>(packed_nodes) + 1), 0);
  // Two more than the nodes: the walks write a terminal's two children
  // without counting them.
  store.walk.assign(static_cast<size_t>(packed_nodes) + 3, 0);
  store.walk_parents.assign(static_cast<size_t>(packed_nodes) + 3, 0);
  store.walk_clusters.assign(static_cast<size_t>(packed_nodes) + 3, 0);
  store.walk_heads.assign(static_cast<size_t>(packed_nodes) + 3, 0);
  store.target_heads.assign(n, 0);
  store.map.assign(static_cast<size_t>(packed_nodes) + 1, 0);
  store.map_copy.assign(static_cast<size_t>(packed_nodes) + 1, 0);
  store.sizes.assign(n, 0);
  store.target_list.assign(n, 0);
  store.clip_list.assign(n, 0);
  store.changed_list.assign(n, 0);
  store.depth.assign(static_cast<size_t>(packed_nodes) + 1, 0);
  for (size_t c = 0; c < n; ++c) {
    ClusterRecord& r = store.records[c];
    uint32_t* base = store.words.data() + c * w * 4;
    r.uni = base;
    r.saved_uni = base + w;
    r.inter = base + 2 * w;
    r.saved_inter = base + 3 * w;
    r.uni_exact = store.bytes.data() + c * w * 2;
    r.inter_exact = r.uni_exact + w;
  }
  node_clusters = store.records.data();
  cluster_capacity = capacity;
  node_cluster = store.map.data();
  node_cluster_copy = store.map_copy.data();
  cluster_sizes = store.sizes.data();
  target_cluster_list = store.target_list.data();
  clip_cluster_list = store.clip_list.data();
  changed_cluster_list = store.changed_list.data();
  changed_cluster_total = 0;
  node_depth = store.depth.data();
}

// The nodes of the clade of x into cluster k.
void assign_clade(int x, int k) {
  queue.clear();
  queue.push_back(x);
  for (size_t i = 0; i < queue.size(); ++i) {
    const int y = queue[i];
    node_cluster[y] = k;
    if (y > packed_ntax) {
      queue.push_back(first_child[y]);
      queue.push_back(second_child[y]);
    }
  }
}

void reset_record(ClusterRecord& r) {
  r.changed = 0;
  r.first_changed = 2000000000;
  r.last_changed = 0;
  std::fill(r.uni, r.uni + set_words, 0u);
  std::fill(r.saved_uni, r.saved_uni + set_words, 0u);
  std::fill(r.inter, r.inter + set_words, ~0u);
  std::fill(r.saved_inter, r.saved_inter + set_words, ~0u);
  std::fill(r.uni_exact, r.uni_exact + set_words, 1);
  std::fill(r.inter_exact, r.inter_exact + set_words, 1);
  r.target_count = r.clip_count = 0;
}

// Every record from its members' branch words (terminals their down-pass
// words where no branch words exist yet); the saved copies equal them and
// nothing is marked changed.
void fill_unions() {
  for (int c = 0; c < cluster_count; ++c) {
    ClusterRecord& r = node_clusters[c];
    std::fill(r.uni, r.uni + set_words, 0u);
    std::fill(r.inter, r.inter + set_words, ~0u);
  }
  for (int x = 0; x < packed_nodes; ++x) {
    if (x == packed_ntax) continue;
    const int c = node_cluster[x];
    if (c < 0 || c >= cluster_count) continue;
    const uint32_t* b = node_sets[x].branch ? node_sets[x].branch : node_sets[x].down;
    if (!b) continue;
    ClusterRecord& r = node_clusters[c];
    for (int i = 0; i < set_words; ++i) {
      r.uni[i] |= b[i];
      r.inter[i] &= b[i];
    }
  }
  for (int c = 0; c < cluster_count; ++c) {
    ClusterRecord& r = node_clusters[c];
    std::copy(r.uni, r.uni + set_words, r.saved_uni);
    std::copy(r.inter, r.inter + set_words, r.saved_inter);
    r.changed = 0;
    r.first_changed = 2000000000;
    r.last_changed = 0;
  }
  changed_cluster_total = 0;
}

// Each cluster's room for its members: as many targets and as many rootings
// as it has nodes.
void place_member_lists() {
  int* members = store.members.data();
  for (int k = 0; k < cluster_count; ++k) {
    ClusterRecord& r = node_clusters[k];
    r.target_members = members;
    r.clip_members = members + cluster_sizes[k];
    members += 2 * cluster_sizes[k];
    r.target_count = r.clip_count = 0;
  }
  target_cluster_total = 0;
  clip_cluster_total = 0;
}

}  // namespace

int cluster_records_needed(int size) {
  int c = size;
  if (c > packed_ntax) c = packed_ntax;
  int d = std::clamp(c - 7, 1, 20);
  long long count = packed_nodes / d + (packed_nodes / d) * 20 / 100;
  if (c > 15 && packed_ntax > 0 && packed_ntax / c < 20) count += (c * 100LL / packed_ntax) * count / 100 + 3;
  // The partition can leave small clusters behind where large clades split;
  // a margin of one record per 4 nodes covers every shape.
  count += packed_nodes / 4 + 2;
  if (count < 15) count = 15;
  return static_cast<int>(count);
}

void setup_node_clusters(int rebuild) {
  ensure_storage();
  const int T = packed_ntax;
  const int root = T;
  const int S = clustersize;
  const int lo = std::max(3, S - 7);
  weights.assign(static_cast<size_t>(packed_nodes), 1);
  for (int x = T + 1; x < packed_nodes; ++x) weights[x] = 2 * terminal_counts[x] - 1;
  std::fill(cluster_sizes, cluster_sizes + cluster_capacity + 1, 0);
  const int old_count = cluster_count;
  const int top = cluster_capacity + 1;  // sizes beyond the records are not kept
  auto grow = [&](int k, int by) {
    if (k < top) cluster_sizes[k] += by;
  };
  auto size_of = [&](int k) { return k < top ? cluster_sizes[k] : 0; };
  auto mark_clade = [&](int x, int k) {
    if (k < top)
      assign_clade(x, k);
    else
      assign_clade(x, top - 1);
  };

  pending.clear();
  const int first = first_child[root] == 0 ? second_child[root] : first_child[root];
  pending.push_back(first);
  int c = 0;
  for (size_t p = 0; p < pending.size(); ++p) {
    const int start = pending[p];
    std::vector<int> q{start};
    int f = 0;
    int e = 1;
    for (size_t i = 0; i < q.size(); ++i) {
      const int x = q[i];
      const int w = weights[x];
      if (x == start && p > 0 && w > lo) {
        const int parent = work_tree[x];
        const int pc = parent >= 0 && parent < packed_nodes ? node_cluster[parent] : top;
        if (size_of(pc) + w <= S + 7) {
          mark_clade(x, c);
          grow(c, w);
          break;
        }
      }
      if (w > lo && w <= S) {
        if (f == 0) {
          mark_clade(x, c);
          grow(c, w);
          break;
        }
        mark_clade(x, c + e);
        grow(c + e, w);
        ++e;
      } else if (f + w > S + 7) {
        if (f > S) {
          pending.push_back(x);
        } else {
          node_cluster[x] = c < top ? c : top - 1;
          ++f;
          grow(c, 1);
          if (x > T) {
            if (f > S) {
              pending.push_back(first_child[x]);
              pending.push_back(second_child[x]);
            } else {
              q.push_back(first_child[x]);
              q.push_back(second_child[x]);
            }
          }
        }
      } else {
        mark_clade(x, c);
        f += w;
        grow(c, w);
      }
    }
    c += e;
  }
  node_cluster[0] = c < top ? c : top - 1;
  grow(c, 1);
  cluster_count = c + 1;
  node_cluster[root] = cluster_count;
  if (cluster_count > cluster_capacity) {
    const int have = cluster_count;
    cluster_count = 0;
    ram_unlock_if_held(&search_lock);
    err_printf("Ooops! sorry internal error setting clusters\n--->> Too many clusters! (expected %i, have %i)\n",
               cluster_capacity, have);
  }
  std::copy(node_cluster, node_cluster + packed_nodes, node_cluster_copy);
  // rebuild 1 keeps the records already in use; either way every record is
  // then made afresh from its members.
  for (int k = rebuild == 0 ? 0 : old_count; k < cluster_count; ++k) reset_record(node_clusters[k]);
  place_member_lists();
  fill_unions();
  cluster_records_live = 1;
}

void list_target_clusters() {
  const int T = packed_ntax;
  const int root = T;
  for (int i = 0; i < target_cluster_total; ++i) node_clusters[target_cluster_list[i]].target_count = 0;
  // Breadth first over the tree; every cluster has room for all its nodes
  // on each side (placed by the partition). The counts and lists are read
  // through local pointers: the walk stores nothing they could alias.
  int* __restrict q = store.walk.data();
  const int* __restrict cluster_of = node_cluster;
  const int* __restrict first = first_child;
  const int* __restrict second = second_child;
  ClusterRecord* __restrict records = node_clusters;
  int* __restrict listed = target_cluster_list;
  int listed_total = 0;
  int n = 0;
  q[n++] = first[root] == 0 ? second[root] : first[root];
  for (int i = 0; i < n; ++i) {
    const int x = q[i];
    // Both children written, counted only for an inner node (no branch to
    // mispredict); read before the member is stored.
    q[n] = first[x];
    q[n + 1] = second[x];
    n += x > T ? 2 : 0;
    const int k = cluster_of[x];
    ClusterRecord& r = records[k];
    // A cluster met for the first time is listed (written always, counted
    // only then; the list has room for one more than the clusters).
    listed[listed_total] = k;
    listed_total += r.target_count == 0 ? 1 : 0;
    r.target_members[r.target_count++] = x;
  }
  target_cluster_total = listed_total;
}

namespace {

// The target clusters of a clip in the order list_target_clusters lists
// them, each with its head (its first node in the walk), their members not
// listed yet (target_count -1): the TBR swapper reads the members of the
// few clusters whose unions pass their joins only. A node is a head where
// its parent lies in another cluster. A cluster with one head holds just
// the nodes below it through nodes of the cluster, and a walk from its head
// through those nodes meets them in the order of the whole walk; where some
// cluster has two heads, every list is made at once instead.
void list_target_heads() {
  const int T = packed_ntax;
  const int root = T;
  for (int i = 0; i < target_cluster_total; ++i) node_clusters[target_cluster_list[i]].target_count = 0;
  int* __restrict q = store.walk.data();
  int* __restrict parent_cluster = store.walk_parents.data();
  int* __restrict met = store.walk_clusters.data();
  int* __restrict heads = store.walk_heads.data();
  const int* __restrict cluster_of = node_cluster;
  const int* __restrict first = first_child;
  const int* __restrict second = second_child;
  int n = 0, listed = 0;
  q[n] = first[root] == 0 ? second[root] : first[root];
  parent_cluster[n++] = -1;
  for (int i = 0; i < n; ++i) {
    const int x = q[i];
    const int k = cluster_of[x];
    // Both children written, counted only for an inner node; the cluster
    // and the head written always, counted only at a head (no branch to
    // mispredict).
    q[n] = first[x];
    q[n + 1] = second[x];
    parent_cluster[n] = parent_cluster[n + 1] = k;
    n += x > T ? 2 : 0;
    met[listed] = k;
    heads[listed] = x;
    listed += parent_cluster[i] != k ? 1 : 0;
  }
  // A cluster met twice has two heads.
  bool single_heads = listed <= cluster_count;
  for (int j = 0; j < listed && single_heads; ++j) {
    ClusterRecord& r = node_clusters[met[j]];
    if (r.target_count < 0) single_heads = false;
    r.target_count = -1;
  }
  if (!single_heads) {
    for (int j = 0; j < listed; ++j) node_clusters[met[j]].target_count = 0;
    target_cluster_total = 0;
    list_target_clusters();
    return;
  }
  for (int j = 0; j < listed; ++j) {
    target_cluster_list[j] = met[j];
    store.target_heads[static_cast<size_t>(met[j])] = heads[j];
  }
  target_cluster_total = listed;
}

}  // namespace

void list_cluster_targets(int cluster) {
  ClusterRecord& r = node_clusters[cluster];
  const int T = packed_ntax;
  // The members are their own walk: breadth first from the head through
  // the nodes of the cluster.
  int* __restrict out = r.target_members;
  int n = 0;
  out[n++] = store.target_heads[static_cast<size_t>(cluster)];
  for (int i = 0; i < n; ++i) {
    const int x = out[i];
    if (x <= T) continue;
    const int a = first_child[x], b = second_child[x];
    if (node_cluster[a] == cluster) out[n++] = a;
    if (node_cluster[b] == cluster) out[n++] = b;
  }
  r.target_count = n;
}

void list_clusters(int v, int s) {
  (void)s;
  const int T = packed_ntax;
  for (int i = 0; i < clip_cluster_total; ++i) node_clusters[clip_cluster_list[i]].clip_count = 0;
  clip_cluster_total = 0;
  list_target_heads();
  // Clip side.
  int* q = store.walk.data();
  int n = 0;
  if (v < T) {
    q[n++] = v;
  } else {
    q[n++] = second_child[v];
    const int a = first_child[v];
    if (a > T) {
      q[n++] = first_child[a];
      q[n++] = second_child[a];
    }
  }
  for (int i = 0; i < n; ++i) {
    const int x = q[i];
    const int k = node_cluster[x];
    ClusterRecord& r = node_clusters[k];
    if (r.clip_count == 0) clip_cluster_list[clip_cluster_total++] = k;
    r.clip_members[r.clip_count++] = x;
    q[n] = first_child[x];
    q[n + 1] = second_child[x];
    n += x > T ? 2 : 0;
  }
}

void restore_cluster_sets() {
  for (int i = 0; i < changed_cluster_total; ++i) {
    ClusterRecord& r = node_clusters[changed_cluster_list[i]];
    r.changed = 0;
    if (r.last_changed >= r.first_changed) {
      const int a = r.first_changed, b = r.last_changed + 1;
      std::copy(r.saved_uni + a, r.saved_uni + b, r.uni + a);
      if (cluster_intersections) std::copy(r.saved_inter + a, r.saved_inter + b, r.inter + a);
    }
    r.first_changed = 2000000000;
    r.last_changed = 0;
  }
  changed_cluster_total = 0;
}

void stop_cluster_records() {
  cluster_records_live = 0;
  cluster_intersections = 0;
}

void recluster_after_move() {
  build_child_arrays(work_tree);
  list_internal_nodes(work_tree, node_list);
  setup_node_clusters(1);
}

void node_depths() {
  ensure_storage();
  const int root = packed_ntax;
  node_depth[root] = 0;
  std::vector<int>& q = queue;
  q.clear();
  q.push_back(first_child[root]);
  q.push_back(second_child[root]);
  for (size_t i = 0; i < q.size(); ++i) {
    const int x = q[i];
    node_depth[x] = node_depth[work_tree[x]] + 1;
    if (x > packed_ntax) {
      q.push_back(first_child[x]);
      q.push_back(second_child[x]);
    }
  }
}

void release_node_clusters() {
  store = ClusterStore{};
  stop_cluster_records();
  changed_cluster_list = nullptr;
  changed_cluster_total = 0;
  node_clusters = nullptr;
  cluster_count = 0;
  cluster_capacity = 0;
  node_cluster = node_cluster_copy = cluster_sizes = nullptr;
  target_cluster_list = clip_cluster_list = nullptr;
}

void place_cluster_member_lists() { place_member_lists(); }

int count_full_clusters() {
  int full = 0;
  for (int k = 0; k < cluster_count; ++k)
    if (cluster_sizes[k] >= clustersize + 7) ++full;
  return full;
}

void setup_growing_tree_clusters() {
  setup_node_clusters(0);
  // Nodes not yet in the tree belong to no cluster; the records are made
  // again from the nodes in it only.
  std::vector<unsigned char>& in_tree = store.bytes_in_tree;
  in_tree.assign(static_cast<size_t>(packed_nodes) + 1, 0);
  in_tree[packed_ntax] = 1;
  queue.assign(1, packed_ntax);
  for (size_t i = 0; i < queue.size(); ++i) {
    const int x = queue[i];
    if (x < packed_ntax) continue;
    for (int child : {first_child[x], second_child[x]}) {
      in_tree[child] = 1;
      queue.push_back(child);
    }
  }
  for (int x = 0; x < packed_nodes; ++x)
    if (!in_tree[x]) node_cluster[x] = cluster_count;
  fill_unions();
}
