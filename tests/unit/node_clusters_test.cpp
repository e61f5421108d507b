// Node clusters: the partition of the working tree, the member lists of one
// clip, and the records kept across clips (every record covers its members'
// branch words while a clip is open, and is exact again after a put-back).
#include <algorithm>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "data/search_settings.h"
#include "engine/search_engine.h"
#include "packed_fixture.h"
#include "search/keep_trees.h"
#include "engine/node_clusters.h"
#include "test_support.h"

using namespace packed_fixture;

namespace {

class Clusters : public ::testing::Test {
 protected:
  HandPacking hp;
  int kept_size = clustersize;
  void make(int taxa, uint64_t seed, bool wide = false) {
    Rng rng(seed);
    hp.ntaxa = taxa;
    hp.chars.clear();  // a new matrix for every call
    add_mixed_chars(hp, rng, false, false);
    if (wide) {
      for (int i = 0; i < 3; ++i) hp.chars.push_back(random_set_char(rng, taxa, 9 + rng.below(7), 3, 1));
      for (int i = 0; i < 2; ++i) hp.chars.push_back(random_set_char(rng, taxa, 9 + rng.below(20), 4, 1));
    }
    hp.build(0);
    select_engine_callbacks();
  }
  void TearDown() override {
    clustersize = kept_size;
    set_swapping_flag(0);
    release_node_clusters();
  }
  // Every cluster's members form one connected piece of the tree.
  void expect_partition() {
    const int T = packed_ntax;
    ASSERT_GE(cluster_count, 2);
    EXPECT_EQ(node_cluster[T], cluster_count);
    EXPECT_EQ(node_cluster[0], cluster_count - 1);
    std::vector<int> count(static_cast<size_t>(cluster_count), 0);
    for (int x = 0; x < packed_nodes; ++x) {
      if (x == T) continue;
      ASSERT_GE(node_cluster[x], 0);
      ASSERT_LT(node_cluster[x], cluster_count);
      ++count[static_cast<size_t>(node_cluster[x])];
    }
    EXPECT_EQ(count[static_cast<size_t>(cluster_count - 1)], 1) << "node 0 forms a cluster of its own";
    for (int k = 0; k < cluster_count; ++k) {
      EXPECT_EQ(cluster_sizes[k], count[static_cast<size_t>(k)]) << "cluster " << k;
      // Connected: exactly one member whose parent lies outside.
      int heads = 0;
      for (int x = 0; x < packed_nodes; ++x)
        if (x != T && node_cluster[x] == k && (work_tree[x] == T || node_cluster[work_tree[x]] != k)) ++heads;
      EXPECT_EQ(heads, count[static_cast<size_t>(k)] ? 1 : 0) << "cluster " << k;
    }
  }
};

TEST_F(Clusters, PartitionCoversTheTreeInConnectedPieces) {
  for (int size : {3, 8, 15, 40}) {
    for (int trial = 0; trial < 5; ++trial) {
      make(30 + trial * 7, static_cast<uint64_t>(size * 10 + trial));
      clustersize = size;
      Rng rng(static_cast<uint64_t>(trial + 5));
      std::vector<int> tree = hp.random_tree(rng);
      score_tree(tree.data(), 3);
      setup_node_clusters(0);
      expect_partition();
      hp.release();
    }
  }
}

// A sector's search keeps the cluster globals of its level and puts them
// back; when a nested search has made the store anew meanwhile they name
// freed arrays. The next set-up points every one of them at the store
// again (a swap wrote through a stale map: a heap overflow).
TEST_F(Clusters, SetUpPointsGlobalsPutBackAtTheStore) {
  make(30, 3);
  clustersize = 8;
  Rng rng(5);
  std::vector<int> tree = hp.random_tree(rng);
  score_tree(tree.data(), 3);
  setup_node_clusters(0);
  const int* map = node_cluster;
  const int* sizes = cluster_sizes;
  std::vector<int> stale(static_cast<size_t>(packed_nodes) + 1, -1);
  node_cluster = node_cluster_copy = cluster_sizes = stale.data();
  setup_node_clusters(0);
  EXPECT_EQ(node_cluster, map);
  EXPECT_EQ(cluster_sizes, sizes);
  EXPECT_NE(node_cluster_copy, stale.data());
  expect_partition();
}

TEST_F(Clusters, RightSizedCladeAtTheStartIsOneCluster) {
  // 8 taxa: node 0 and a caterpillar of the other 7 (a clade of 13 nodes,
  // above lo = 8 and within clustersize 15).
  make(8, 1);
  clustersize = 15;
  std::vector<int> tree = hp.tree_vector();
  tree[0] = 8;
  tree[8] = -1;
  tree[9] = 8;
  // 9 -> (1, 10), 10 -> (2, 11), ..., 14 -> (6, 7)
  for (int i = 1; i <= 6; ++i) {
    tree[static_cast<size_t>(i)] = 8 + i;
    if (i < 6) tree[static_cast<size_t>(9 + i)] = 8 + i;
  }
  tree[7] = 14;
  score_tree(tree.data(), 3);
  setup_node_clusters(0);
  EXPECT_EQ(cluster_count, 2);
  for (int x = 1; x < packed_nodes; ++x) {
    if (x != 8) {
      EXPECT_EQ(node_cluster[x], 0) << "node " << x;
    }
  }
  EXPECT_EQ(cluster_sizes[0], 13);
}

TEST_F(Clusters, ClipListsEveryTargetAndRootingOnce) {
  make(25, 9);
  clustersize = 5;
  Rng rng(4);
  std::vector<int> tree = hp.random_tree(rng);
  set_swapping_flag(1);
  score_tree(tree.data(), 3);
  setup_node_clusters(0);
  // Clip an internal node that is not a child of the root.
  int v = -1;
  for (int x = packed_ntax + 1; x < packed_nodes; ++x)
    if (work_tree[x] != packed_ntax && terminal_counts[x] >= 4) v = x;
  ASSERT_GE(v, 0);
  const int s = next_sister[v];
  const int parent = work_tree[v];
  clip_subtree(v);
  update_path_sets(s, v);
  list_clusters(v, s);
  std::set<int> clade;
  std::vector<int> q{v};
  for (size_t i = 0; i < q.size(); ++i) {
    clade.insert(q[i]);
    if (q[i] > packed_ntax) {
      q.push_back(first_child[q[i]]);
      q.push_back(second_child[q[i]]);
    }
  }
  std::multiset<int> targets, rootings;
  for (int i = 0; i < target_cluster_total; ++i) {
    ensure_cluster_targets(target_cluster_list[i]);
    const ClusterRecord& r = node_clusters[target_cluster_list[i]];
    for (int m = 0; m < r.target_count; ++m) {
      targets.insert(r.target_members[m]);
      EXPECT_EQ(node_cluster[r.target_members[m]], target_cluster_list[i]);
    }
  }
  for (int i = 0; i < clip_cluster_total; ++i) {
    const ClusterRecord& r = node_clusters[clip_cluster_list[i]];
    for (int m = 0; m < r.clip_count; ++m) {
      rootings.insert(r.clip_members[m]);
      EXPECT_EQ(node_cluster[r.clip_members[m]], clip_cluster_list[i]);
    }
  }
  for (int x = 0; x < packed_nodes; ++x) {
    const bool in_clade = clade.count(x) != 0;
    const bool target = !in_clade && x != 0 && x != packed_ntax && x != parent;
    EXPECT_EQ(static_cast<int>(targets.count(x)), target ? 1 : 0) << "target " << x;
    const bool rooting = in_clade && x != v && x != first_child[v];
    EXPECT_EQ(static_cast<int>(rootings.count(x)), rooting ? 1 : 0) << "rooting " << x;
  }
  join_subtree(v, s);
  update_path_sets(s, -1);
  set_swapping_flag(0);
}

// Per cluster, the union and intersection of its members' branch words
// (the words the records keep), made from scratch.
struct MemberSets {
  std::vector<std::vector<uint32_t>> uni, inter;
};

MemberSets member_sets() {
  MemberSets m;
  const size_t words = static_cast<size_t>(end_32bit_words);
  m.uni.assign(static_cast<size_t>(cluster_count), std::vector<uint32_t>(words, 0u));
  m.inter.assign(static_cast<size_t>(cluster_count), std::vector<uint32_t>(words, ~0u));
  for (int x = 0; x < packed_nodes; ++x) {
    if (x == packed_ntax) continue;
    const size_t k = static_cast<size_t>(node_cluster[x]);
    for (size_t w = 0; w < words; ++w) {
      m.uni[k][w] |= node_sets[x].branch[w];
      m.inter[k][w] &= node_sets[x].branch[w];
    }
  }
  return m;
}

TEST_F(Clusters, RecordsCoverTheirMembersDuringAClipAndComeBackExactAfterIt) {
  for (int trial = 0; trial < 6; ++trial) {
    make(22 + 3 * trial, static_cast<uint64_t>(trial + 60), trial % 2 == 1);
    clustersize = trial < 3 ? 5 : 15;
    Rng rng(static_cast<uint64_t>(trial + 30));
    std::vector<int> tree = hp.random_tree(rng);
    set_swapping_flag(1);
    score_tree(tree.data(), 3);
    setup_node_clusters(0);
    keep_cluster_intersections(trial % 3 != 0);
    const std::vector<int> original = tree;
    auto expect_exact = [&](const char* when, int v) {
      const MemberSets m = member_sets();
      ASSERT_EQ(changed_cluster_total, 0) << when;
      for (int k = 0; k < cluster_count; ++k) {
        const ClusterRecord& r = node_clusters[k];
        EXPECT_EQ(r.changed, 0);
        for (int w = 0; w < end_32bit_words; ++w) {
          const size_t kk = static_cast<size_t>(k), ww = static_cast<size_t>(w);
          ASSERT_EQ(r.uni[w], m.uni[kk][ww]) << when << " clip " << v << " cluster " << k << " word " << w;
          ASSERT_EQ(r.saved_uni[w], m.uni[kk][ww]) << when << " clip " << v << " cluster " << k << " word " << w;
          if (cluster_intersections) {
            ASSERT_EQ(r.inter[w], m.inter[kk][ww]) << when << " clip " << v << " cluster " << k << " word " << w;
          }
        }
      }
    };
    expect_exact("after the partition", -1);
    for (int v = 1; v < packed_nodes; ++v) {
      if (v == packed_ntax || work_tree[v] == packed_ntax) continue;
      const int s = next_sister[v];
      clip_subtree(v);
      update_path_sets(s, v < packed_ntax ? -1 : v);
      list_clusters(v, s);
      // Open clip: each record holds (union) and lies within (intersection)
      // the current branch words of every listed member.
      for (int side = 0; side < 2; ++side) {
        const int total = side ? clip_cluster_total : target_cluster_total;
        for (int i = 0; i < total; ++i) {
          if (!side) ensure_cluster_targets(target_cluster_list[i]);
          const ClusterRecord& r = node_clusters[side ? clip_cluster_list[i] : target_cluster_list[i]];
          const int count = side ? r.clip_count : r.target_count;
          for (int j = 0; j < count; ++j) {
            const int x = side ? r.clip_members[j] : r.target_members[j];
            for (int w = 0; w < end_32bit_words; ++w) {
              const uint32_t b = node_sets[x].branch[w];
              ASSERT_EQ(r.uni[w] & b, b) << "clip " << v << " member " << x << " word " << w;
              if (cluster_intersections) {
                ASSERT_EQ(r.inter[w] & b, r.inter[w]) << "clip " << v << " member " << x << " word " << w;
              }
            }
          }
        }
      }
      join_subtree(v, s);
      // As the swapper puts a clade back: the repair merges nothing.
      cluster_records_live = 0;
      update_path_sets(s, -1);
      cluster_records_live = 1;
      restore_cluster_sets();
      ASSERT_EQ(tree, original);
      expect_exact("after the put-back", v);
    }
    stop_cluster_records();
    set_swapping_flag(0);
    hp.release();
  }
}

// The clip's target clusters, in their order, with their members in
// theirs, against the walk over the whole rest of the tree
// (list_target_clusters) for every clip of random trees and cluster sizes,
// one clip after the other as a swap makes them (each put-back reorders
// children; between clips children are exchanged elsewhere too, and now
// and then a clade moves without a new partition); and the same when a
// cluster has two heads (the partition changed by hand), where the clip
// lists every member at once.
TEST_F(Clusters, ClipTargetListsEqualTheWholeWalk) {
  using Lists = std::vector<std::vector<int>>;
  auto listed = [](bool ask) {
    Lists all;
    for (int i = 0; i < target_cluster_total; ++i) {
      const int k = target_cluster_list[i];
      if (ask) ensure_cluster_targets(k);
      std::vector<int> members{k};
      const ClusterRecord& r = node_clusters[k];
      members.insert(members.end(), r.target_members, r.target_members + r.target_count);
      all.push_back(members);
    }
    return all;
  };
  int made_at_once = 0;
  for (const uint64_t seed : {5u, 6u, 7u}) {
    make(30, seed);
    for (const int size : {3, 5, 12}) {
      clustersize = size;
      Rng rng(seed * 10 + static_cast<uint64_t>(size));
      std::vector<int> tree = hp.random_tree(rng);
      set_swapping_flag(1);
      for (const bool split : {false, true}) {
        // The tree afresh (the moves of the pass before are gone).
        score_tree(tree.data(), 3);
        setup_node_clusters(0);
        if (split) {
          // Two nodes of the largest cluster below its head, far apart,
          // make a cluster of their own: it has two heads.
          int big = 0;
          for (int k = 0; k < cluster_count - 1; ++k)
            if (cluster_sizes[k] > cluster_sizes[big]) big = k;
          std::vector<int> below;
          for (int x = 1; x < packed_nodes; ++x)
            if (x != packed_ntax && node_cluster[x] == big && node_cluster[work_tree[x]] == big) below.push_back(x);
          if (below.size() < 2) continue;
          const int other = node_cluster[0];  // taxon 0's cluster, reached by no walk
          node_cluster[below.front()] = node_cluster[below.back()] = other;
        }
        bool moved = false;
        for (int v = 1; v < packed_nodes; ++v) {
          if (v == packed_ntax || work_tree[v] == packed_ntax) continue;
          if (v % 5 == 0) {
            // Children exchanged anywhere between clips (the lists follow
            // the child arrays as they are).
            const int x = packed_ntax + 1 + static_cast<int>(rng.below(packed_ntax - 1));
            std::swap(first_child[x], second_child[x]);
          }
          if (v % 11 == 0 && work_tree[work_tree[v]] != packed_ntax) {
            // A move without a new partition: v goes to its aunt's branch.
            const int aunt = next_sister[work_tree[v]];
            clip_subtree(v);
            join_subtree(v, aunt);
            moved = true;
          }
          const int s = next_sister[v];
          clip_subtree(v);
          list_clusters(v, s);
          int left_to_list = 0;
          for (int i = 0; i < target_cluster_total; ++i)
            left_to_list += cluster_targets_listed(target_cluster_list[i]) ? 0 : 1;
          // With two heads (unless the clip took one away) every list is
          // made at once; a move can leave a cluster in two pieces.
          if (split) {
            made_at_once += left_to_list == 0 ? 1 : 0;
          } else if (!moved) {
            EXPECT_EQ(left_to_list, target_cluster_total);
          }
          const Lists clip = listed(true);
          list_target_clusters();
          ASSERT_EQ(clip, listed(false)) << "seed " << seed << " size " << size << " clip " << v
                                         << (split ? " with two heads" : "");
          join_subtree(v, s);
        }
      }
      stop_cluster_records();
      set_swapping_flag(0);
    }
    hp.release();
  }
  EXPECT_GT(made_at_once, 0);
}

TEST_F(Clusters, DepthsCountBranchesFromTheRoot) {
  make(9, 3);
  Rng rng(2);
  std::vector<int> tree = hp.random_tree(rng);
  score_tree(tree.data(), 3);
  node_depths();
  EXPECT_EQ(node_depth[packed_ntax], 0);
  for (int x = 0; x < packed_nodes; ++x) {
    if (x == packed_ntax) continue;
    int d = 0;
    for (int a = x; a != packed_ntax; a = work_tree[a]) ++d;
    EXPECT_EQ(node_depth[x], d) << "node " << x;
  }
}

}  // namespace
