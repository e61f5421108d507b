// Node clusters: the partition of the working tree, the records made from
// the members' branch words and given back after a put-back clip, and the
// member lists of a clip.
#include "engine/node_clusters.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "interp/run_state.h"
#include "data/search_settings.h"
#include "engine/packed_kernels.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "engine/child_arrays.h"
#include "data/dataset.h"

namespace {

// The target clusters of a clip are those of its heads (a head: a node
// whose parent lies in another cluster), in the order the breadth-first
// walk of list_target_clusters meets the heads. That order is the order of
// (depth, place in a depth-first walk that takes the first child first),
// so it follows from a numbering of the whole tree without walking it:
// the clip takes the clade's old parent p out from between its parent g
// and the sister s, s's clade moves up a level into g's first place and
// the aunt's into the second, and every other node keeps its depth and
// place. The numbering is made once per partition; a put-back reorders the
// children of p and g, and any other edit may reorder children anywhere,
// so every clip first compares the child arrays with those the numbering
// was made from and swaps the two child blocks where they are exchanged
// (anything else makes the numbering afresh).
struct TreeNumbering {
  bool valid = false;
  int nodes = -1;
  const int* clusters = nullptr;  // the node_cluster map the heads were taken from
  int cluster_total = -1;         // and its cluster_count
  std::vector<int> first, second;  // the child arrays the numbering follows
  std::vector<int> place, depth, size;  // per node; place -1 off the tree
  std::vector<int> order;  // per place its node
  std::vector<int> moved;  // a block of the order being moved
  // The keys (depth, then place) of the heads of the whole tree, in order
  // while heads_in_order; the heads as the numbering found them.
  std::vector<uint64_t> head_keys;
  std::vector<int> heads;
  bool heads_in_order = false;
  bool distinct_heads = false;  // no cluster has two heads
  // Per cluster its head in the whole tree, and the cluster whose head the
  // last clip made s (-1: none).
  std::vector<int> cluster_heads;
  int moved_head = -1;
  // A clip's heads: those that keep their level and those of s's clade.
  std::vector<uint64_t> kept_keys, sister_keys;
};

// A head's key: its depth, its place and its cluster, 21 bits each (trees
// of fewer nodes than key_limit), so that keys sort as the walk meets them.
constexpr int key_bits = 21;
constexpr int key_limit = 1 << key_bits;
constexpr uint64_t key_mask = key_limit - 1;
constexpr uint64_t key_place_unit = uint64_t{1} << key_bits;
constexpr uint64_t key_depth_unit = uint64_t{1} << (2 * key_bits);
inline uint64_t head_key(int depth, int place, int cluster) {
  return static_cast<uint64_t>(depth) * key_depth_unit + static_cast<uint64_t>(place) * key_place_unit +
         static_cast<uint64_t>(cluster);
}
inline int key_place(uint64_t key) { return static_cast<int>((key >> key_bits) & key_mask); }
inline int key_cluster(uint64_t key) { return static_cast<int>(key & key_mask); }

// The storage of the records. It follows the packing: its sizes are checked
// against the packed node count and the node words before every partition.
struct ClusterStore {
  std::vector<ClusterRecord> records;
  std::vector<uint32_t> words;
  std::vector<unsigned char> bytes;
  std::vector<int> members;
  std::vector<int> map, map_copy, sizes, target_list, clip_list, changed_list;
  std::vector<int> walk;  // the walks of a clip, and the numbering's stack
  // Per cluster, the head of its target members still to be listed.
  std::vector<int> target_heads;
  std::vector<int> targets_made;       // cluster_targets_made
  std::vector<uint32_t*> union_words;  // cluster_union_column
  std::vector<int> depth;
  std::vector<unsigned char> bytes_in_tree;  // the nodes of a growing tree
  TreeNumbering numbering;
  int nodes = -1, node_words = -1, capacity = -1;
};
ClusterStore store;

// Work lists of the partition.
std::vector<int> pending, queue, weights;

// The globals that reach the store point into it. They are pointed again at
// every set-up, whether or not the store was made anew: a sector's search
// keeps and puts back the outer level's values, which may name arrays that
// a nested run has since made anew.
void point_at_store() {
  node_clusters = store.records.data();
  cluster_union_column = store.union_words.data();
  cluster_targets_made = store.targets_made.data();
  cluster_capacity = store.capacity;
  node_cluster = store.map.data();
  node_cluster_copy = store.map_copy.data();
  cluster_sizes = store.sizes.data();
  target_cluster_list = store.target_list.data();
  clip_cluster_list = store.clip_list.data();
  changed_cluster_list = store.changed_list.data();
  node_depth = store.depth.data();
}

void ensure_storage() {
  const int capacity = std::max(node_cluster_count, cluster_records_needed(clustersize));
  if (store.nodes == packed_nodes && store.node_words == set_words && store.capacity == capacity &&
      node_clusters == store.records.data()) {
    point_at_store();
    return;
  }
  store.nodes = packed_nodes;
  store.node_words = set_words;
  store.capacity = capacity;
  // Each record's word arrays start cache lines of their own, as the node
  // words do: the joins and the merging descent work them in blocks of
  // eight words, and a block across two lines costs two loads or stores
  // (sixteen words of slack let the first start a line).
  const size_t w = (static_cast<size_t>(std::max(set_words, 1)) + 15) & ~size_t{15};
  const size_t n = static_cast<size_t>(capacity) + 1;
  store.records.assign(n, ClusterRecord{});
  store.words.assign(n * w * 4 + 16, 0u);
  const size_t line_offset = (64 - reinterpret_cast<uintptr_t>(store.words.data()) % 64) % 64 / sizeof(uint32_t);
  store.bytes.assign(n * w * 2, 1);
  // Each cluster has room for all its nodes as targets and as rootings.
  store.members.assign(2 * (static_cast<size_t>(packed_nodes) + 1), 0);
  // Two more than the nodes: the walks write a terminal's two children
  // without counting them.
  store.walk.assign(static_cast<size_t>(packed_nodes) + 3, 0);
  store.target_heads.assign(n, 0);
  store.targets_made.assign(n, -1);
  store.union_words.assign(n, nullptr);
  store.map.assign(static_cast<size_t>(packed_nodes) + 1, 0);
  store.map_copy.assign(static_cast<size_t>(packed_nodes) + 1, 0);
  store.sizes.assign(n, 0);
  store.target_list.assign(n, 0);
  store.clip_list.assign(n, 0);
  store.changed_list.assign(n, 0);
  store.depth.assign(static_cast<size_t>(packed_nodes) + 1, 0);
  for (size_t c = 0; c < n; ++c) {
    ClusterRecord& r = store.records[c];
    uint32_t* base = store.words.data() + line_offset + c * w * 4;
    r.uni = base;
    r.saved_uni = base + w;
    r.inter = base + 2 * w;
    r.saved_inter = base + 3 * w;
    r.uni_exact = store.bytes.data() + c * w * 2;
    r.inter_exact = r.uni_exact + w;
    store.union_words[c] = r.uni;
  }
  point_at_store();
  changed_cluster_total = 0;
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
// words where no branch words exist yet): the unions, and the
// intersections while they are kept; the saved copies equal them and
// nothing is marked changed.
void fill_records(bool unions, bool intersections) {
  const int words = set_words;
  for (int c = 0; c < cluster_count; ++c) {
    ClusterRecord& r = node_clusters[c];
    if (unions) std::fill(r.uni, r.uni + words, 0u);
    if (intersections) std::fill(r.inter, r.inter + words, ~0u);
  }
  for (int x = 0; x < packed_nodes; ++x) {
    if (x == packed_ntax) continue;
    const int c = node_cluster[x];
    if (c < 0 || c >= cluster_count) continue;
    const uint32_t* __restrict b = node_sets[x].branch ? node_sets[x].branch : node_sets[x].down;
    if (!b) continue;
    // Local pointers and count: the loops vectorise.
    uint32_t* __restrict uni = node_clusters[c].uni;
    uint32_t* __restrict inter = node_clusters[c].inter;
    if (unions)
      for (int i = 0; i < words; ++i) uni[i] |= b[i];
    if (intersections)
      for (int i = 0; i < words; ++i) inter[i] &= b[i];
  }
  for (int c = 0; c < cluster_count; ++c) {
    ClusterRecord& r = node_clusters[c];
    if (unions) std::copy(r.uni, r.uni + words, r.saved_uni);
    if (intersections) std::copy(r.inter, r.inter + words, r.saved_inter);
    r.changed = 0;
    r.first_changed = 2000000000;
    r.last_changed = 0;
  }
  changed_cluster_total = 0;
}

void fill_unions() { fill_records(true, cluster_intersections != 0); }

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
  store.numbering.valid = false;
  place_member_lists();
  fill_unions();
  cluster_records_live = 1;
}

namespace {

// A new listing of target members: no cluster's members are of it yet.
void start_target_listing() {
  if (cluster_target_listing == std::numeric_limits<int>::max()) {
    std::fill(store.targets_made.begin(), store.targets_made.end(), -1);
    cluster_target_listing = 0;
  }
  ++cluster_target_listing;
}

}  // namespace

void list_target_clusters() {
  const int T = packed_ntax;
  const int root = T;
  // A listing that left members to list leaves counts of earlier clips.
  for (int k = 0; k < cluster_count; ++k) node_clusters[k].target_count = 0;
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
  start_target_listing();
  for (int i = 0; i < listed_total; ++i) cluster_targets_made[listed[i]] = cluster_target_listing;
}

namespace {

// Numbers the tree the clip came from (p back between g and its children
// s and aunt). False where the child arrays do not form a tree.
bool number_whole_tree(int g, int p, int aunt) {
  const int T = packed_ntax;
  const int root = T;
  const int N = packed_nodes;
  TreeNumbering& t = store.numbering;
  t.valid = false;
  const size_t n = static_cast<size_t>(N) + 1;
  t.first.assign(first_child, first_child + N);
  t.second.assign(second_child, second_child + N);
  if (g != root) {
    t.first[static_cast<size_t>(g)] = p;
    t.second[static_cast<size_t>(g)] = aunt;
  }
  t.place.assign(n, -1);
  t.depth.assign(n, 0);
  t.size.assign(n, 1);
  t.order.assign(n, 0);
  t.moved.assign(n, 0);
  t.heads.clear();
  const int top = g == root ? p : (first_child[root] == 0 ? second_child[root] : first_child[root]);
  const int* __restrict first = t.first.data();
  const int* __restrict second = t.second.data();
  int* __restrict place = t.place.data();
  int* __restrict depth = t.depth.data();
  int* __restrict size = t.size.data();
  int* __restrict order = t.order.data();
  // Depth first, the first child first; a node met twice or out of range
  // means the arrays hold no tree. The stack never holds more than every
  // node once (store.walk has room for two more).
  int* __restrict stack = store.walk.data();
  int pushed = 0;
  stack[pushed++] = top;
  int placed = 0;
  while (pushed > 0) {
    const int x = stack[--pushed];
    if (x < 0 || x >= N || x == root || place[x] >= 0 || placed >= N) return false;
    place[x] = placed;
    order[placed++] = x;
    if (x > T) {
      const int a = first[x], b = second[x];
      if (a < 0 || a >= N || b < 0 || b >= N || pushed + 2 > N) return false;
      depth[a] = depth[b] = depth[x] + 1;
      stack[pushed++] = b;
      stack[pushed++] = a;
    }
  }
  // Clade sizes, children before parents; the heads, parents first.
  for (int i = placed - 1; i >= 0; --i) {
    const int x = order[i];
    if (x > T) size[x] = 1 + size[first[x]] + size[second[x]];
  }
  t.heads.push_back(top);
  for (int i = 0; i < placed; ++i) {
    const int x = order[i];
    if (x <= T) continue;
    const int k = node_cluster[x];
    if (node_cluster[first[x]] != k) t.heads.push_back(first[x]);
    if (node_cluster[second[x]] != k) t.heads.push_back(second[x]);
  }
  // A clip takes heads away and makes s a head only where p was the head
  // of s's cluster: distinct heads stay distinct, and each cluster is
  // listed by its head's key.
  t.cluster_heads.assign(static_cast<size_t>(cluster_count) + 1, -1);
  t.moved_head = -1;
  t.distinct_heads = true;
  for (const int h : t.heads) {
    const int k = node_cluster[h];
    if (k < 0 || k >= cluster_count) return false;
    if (t.cluster_heads[static_cast<size_t>(k)] >= 0) t.distinct_heads = false;
    t.cluster_heads[static_cast<size_t>(k)] = h;
  }
  std::copy(t.cluster_heads.begin(), t.cluster_heads.end() - 1, store.target_heads.begin());
  t.head_keys.clear();
  for (const int h : t.heads)
    t.head_keys.push_back(
        head_key(t.depth[static_cast<size_t>(h)], t.place[static_cast<size_t>(h)], node_cluster[h]));
  std::sort(t.head_keys.begin(), t.head_keys.end());
  t.kept_keys.resize(t.heads.size() + 1);
  t.sister_keys.resize(t.heads.size() + 1);
  t.heads_in_order = true;
  t.nodes = N;
  t.clusters = node_cluster;
  t.cluster_total = cluster_count;
  t.valid = true;
  return true;
}

// The children a and b of x exchange places (b first now): their blocks
// of the walk change places, and so do the keys of the heads in them.
void exchange_child_blocks(int x, int a, int b) {
  TreeNumbering& t = store.numbering;
  int* __restrict order = t.order.data();
  int* __restrict place = t.place.data();
  const int at = place[x];
  const int a_size = t.size[static_cast<size_t>(a)], b_size = t.size[static_cast<size_t>(b)];
  // b's block moves to the front and a's after it (through a copy).
  int* __restrict moved = t.moved.data();
  int* __restrict block = order + at + 1;
  std::copy(block, block + a_size, moved);
  std::copy(block + a_size, block + a_size + b_size, block);
  std::copy(moved, moved + a_size, block + b_size);
  for (int i = 0; i < a_size + b_size; ++i) place[block[i]] = at + 1 + i;
  // Without branches: a head of a's block moves b_size places on, one of
  // b's a_size places back.
  const uint64_t a_move = static_cast<uint64_t>(b_size) * key_place_unit;
  const uint64_t b_move = static_cast<uint64_t>(a_size) * key_place_unit;
  for (uint64_t& k : t.head_keys) {
    const unsigned in_block = static_cast<unsigned>(key_place(k) - (at + 1));
    const bool in_a = in_block < static_cast<unsigned>(a_size);
    const bool in_b = in_block - static_cast<unsigned>(a_size) < static_cast<unsigned>(b_size);
    k = k + (in_a ? a_move : 0) - (in_b ? b_move : 0);
  }
  t.heads_in_order = false;
}

// The heads in the order of their keys again (after blocks exchanged
// places the list is nearly in order: sorted by insertion).
void order_heads() {
  TreeNumbering& t = store.numbering;
  uint64_t* keys = t.head_keys.data();
  const size_t n = t.head_keys.size();
  for (size_t i = 1; i < n; ++i) {
    const uint64_t k = keys[i];
    size_t j = i;
    for (; j > 0 && keys[j - 1] > k; --j) keys[j] = keys[j - 1];
    keys[j] = k;
  }
  t.heads_in_order = true;
}

// Brings the numbering to the child arrays of the clipped tree (v clipped
// from p, below g; aunt the other child of g). False where it cannot be
// made.
bool update_numbering(int v, int g, int p, int aunt) {
  const int T = packed_ntax;
  const int root = T;
  const int N = packed_nodes;
  TreeNumbering& t = store.numbering;
  if (!t.valid || t.nodes != N || t.clusters != node_cluster || t.cluster_total != cluster_count)
    return number_whole_tree(g, p, aunt);
  const int* place = t.place.data();
  int* __restrict first = t.first.data();
  int* __restrict second = t.second.data();
  const int* __restrict size = t.size.data();
  // g held p and the aunt, and the clip came from the tree numbered.
  const bool g_held = g == root ? place[p] == 0
                                : (first[g] == p && second[g] == aunt) || (first[g] == aunt && second[g] == p);
  if (!g_held || place[p] < 0) return number_whole_tree(g, p, aunt);
  const int v_from = place[v], v_to = place[v] + size[v];
  // g's children are s and the aunt now: compared as they are, the
  // numbering keeps p and the aunt.
  const int g_first = first[g], g_second = second[g];
  first[g] = first_child[g];
  second[g] = second_child[g];
  bool whole = false;
  // The nodes whose children changed (most hold none).
  const auto changed_after = [&](int x) {
    return packed_kernels.first_changed_pair(first_child, second_child, first, second, x, N);
  };
  for (int x = changed_after(T + 1); x < N; x = changed_after(x + 1)) {
    const int a = first[x], b = second[x];
    const int at = place[x];
    // The clipped clade is not part of the tree now (a rooting may
    // rearrange it): compared again at the next clip.
    if (at >= v_from && at < v_to) continue;
    if (first_child[x] != b || second_child[x] != a) {
      whole = true;
      break;
    }
    first[x] = b;
    second[x] = a;
    if (at >= 0) exchange_child_blocks(x, a, b);
  }
  first[g] = g_first;
  second[g] = g_second;
  return whole ? number_whole_tree(g, p, aunt) : true;
}

// The clip's target clusters with their heads, members left to list;
// false where some cluster has two heads (or the tree has no numbering).
bool list_target_heads(int v, int s) {
  const int T = packed_ntax;
  const int root = T;
  if (packed_nodes >= key_limit || v < 0 || v >= packed_nodes) return false;
  // The clip took p from below g, and g holds s now (anything else: the
  // whole walk).
  const int p = work_tree[v];
  if (p <= T || p >= packed_nodes) return false;
  const int g = work_tree[p];
  if (g < T || g >= packed_nodes || (first_child[g] != s && second_child[g] != s)) return false;
  const int aunt = g == root ? -1 : (first_child[g] == s ? second_child[g] : first_child[g]);
  if (!update_numbering(v, g, p, aunt)) return false;
  TreeNumbering& t = store.numbering;
  if (!t.distinct_heads) return false;
  if (!t.heads_in_order) order_heads();
  const int* place = t.place.data();
  const int* depth = t.depth.data();
  const int* size = t.size.data();
  // The places of s's clade and the aunt's in the clipped tree.
  const int g_at = g == root ? -1 : place[g];
  const int p_from = place[p], p_to = p_from + size[p];
  const int s_from = place[s], s_size = size[s];
  const int a_from = g == root ? 0 : place[aunt];
  const int a_size = g == root ? 0 : size[aunt];
  const int s_shift = g_at + 1 - s_from;
  const int a_shift = g_at + 1 + s_size - a_from;
  // The heads outside p's clade keep their depth and order (the aunt's
  // clade moves as a block within g's); those of s's clade move up a level
  // as a block, s first. Both lists stay in order. (Each list has room for
  // every head and s.)
  uint64_t* __restrict kept = t.kept_keys.data();
  uint64_t* __restrict sister = t.sister_keys.data();
  int kept_count = 0, sister_count = 0;
  // The head the last clip moved is its cluster's own again; s is the head
  // of its cluster where it was (p lies in another) or where p was.
  int* __restrict head_of = store.target_heads.data();
  if (t.moved_head >= 0) head_of[t.moved_head] = t.cluster_heads[static_cast<size_t>(t.moved_head)];
  t.moved_head = -1;
  const int s_cluster = node_cluster[s];
  if (g == root || node_cluster[g] != s_cluster) {
    sister[sister_count++] = head_key(depth[s] - 1, g_at + 1, s_cluster);
    if (head_of[s_cluster] != s) {
      head_of[s_cluster] = s;
      t.moved_head = s_cluster;
    }
  }
  // A key one level up and moved to another place, or only moved.
  const uint64_t s_move = static_cast<uint64_t>(static_cast<int64_t>(s_shift)) * key_place_unit - key_depth_unit;
  const uint64_t a_move = static_cast<uint64_t>(static_cast<int64_t>(a_shift)) * key_place_unit;
  const uint64_t* __restrict head_keys = t.head_keys.data();
  const int heads = static_cast<int>(t.head_keys.size());
  // Without branches (where a head goes is hard to foresee): each key is
  // written to both lists and counted in the one it belongs to. p, the
  // clipped clade and s (its parent changed) drop out.
  const auto within = [](int at, int from, int count) {
    return static_cast<unsigned>(at - from) < static_cast<unsigned>(count);
  };
  for (int i = 0; i < heads; ++i) {
    const uint64_t k = head_keys[i];
    const int at = key_place(k);
    kept[kept_count] = within(at, a_from, a_size) ? k + a_move : k;
    kept_count += within(at, p_from, p_to - p_from) ? 0 : 1;
    sister[sister_count] = k + s_move;
    sister_count += within(at, s_from + 1, s_size - 1) ? 1 : 0;
  }
  // A new listing: every cluster's members are left to list.
  start_target_listing();
  target_cluster_total = 0;
  const int listed = kept_count + sister_count;
  if (listed > cluster_count) return false;
  // The two lists merged into the clusters' list: runs of kept heads
  // between the few of s's clade.
  int* __restrict list = target_cluster_list;
  int j = 0, i = 0;
  for (int m = 0; m < sister_count; ++m) {
    const uint64_t k = sister[m];
    for (; i < kept_count && kept[i] < k; ++i) list[j++] = key_cluster(kept[i]);
    list[j++] = key_cluster(k);
  }
  for (; i < kept_count; ++i) list[j++] = key_cluster(kept[i]);
  target_cluster_total = listed;
  return true;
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
  cluster_targets_made[cluster] = cluster_target_listing;
}

void list_clusters(int v, int s) {
  const int T = packed_ntax;
  for (int i = 0; i < clip_cluster_total; ++i) node_clusters[clip_cluster_list[i]].clip_count = 0;
  clip_cluster_total = 0;
  if (!list_target_heads(v, s)) list_target_clusters();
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

void keep_cluster_intersections(bool on) {
  if (on && !cluster_intersections && cluster_count > 0) fill_records(false, true);
  cluster_intersections = on ? 1 : 0;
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
  cluster_union_column = nullptr;
  cluster_targets_made = nullptr;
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
