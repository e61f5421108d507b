// Speed of the search engine, on simulated data (500 taxa x 2,000
// characters evolved along a random tree: mostly four-state DNA-like
// characters, some binary, some of 5 to 8 and of 9 to 12 states) and on a
// shipped DNA matrix (laurasiatherian, 47 taxa x 3,179 sites), each read
// through the command loop and packed as a search packs them.
//  1. Full scoring of random binary trees, the score alone
//     (score_tree_alone) and keeping every node's down-pass sets
//     (score_tree): nanoseconds per node-word (internal nodes x words per
//     node), character-node updates per second (packed characters x
//     internal nodes) and trees per second.
//  2. Move pricing on a good tree (the tree the simulated data evolved on;
//     for the shipped matrix the tree of a short search): every clade
//     clipped and every branch of the rest priced with the best cost so far
//     as the bound, once per clip (the words mostly out of the cache on the
//     large data) and repeatedly: joins per second, and the packed words a
//     join reads on average before it stops (counted apart from the timed
//     loop). The targets are taken in the order of their numbers, priced as
//     the swapper prices a list of targets (one call up to the first within
//     the bound) and one join a call, as it priced them before.
//  3. The joins of each clip as TBR makes them, in its order (node clusters
//     first, each cluster's targets after): priced in lists as the swapper
//     does, and one join a call asking for the words ahead as it did before.
//  4. The re-optimisation of the state sets after each clip and move, as
//     the swapper makes it, apart from pricing: on the good tree every
//     clade clipped and the path repaired with the put-back log (as TBR
//     does), the moves priced (untimed), joined back and the log undone;
//     then moved to a few places
//     (the path repaired after the join and again after the clip that
//     takes it back). Microseconds per clip (repair and undo) and per move.
// With the argument "portable" the portable word loops are used instead of
// the fastest ones the processor runs, with "sse" the SSE4.2 ones (as on a
// processor without AVX2), with "avx2" the AVX2 ones (as on a processor
// without AVX-512). With the argument "reopt" (after the path, if
// any) only section 4 runs.
#include "engine/search_engine.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/search_data.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "engine/join_prefetch.h"
#include "engine/packed_kernels.h"
#include "engine/node_clusters.h"
#include "bench_size.h"

namespace {

constexpr int taxa = 500;
constexpr int characters = 2000;

using Clock = std::chrono::steady_clock;
using Tree = std::vector<int>;

// A random rooted binary tree in the packed numbering: taxon 0 beside the
// root's other child, internal nodes after the root.
Tree random_tree(std::mt19937& rng, int n, int slots) {
  Tree t(static_cast<size_t>(slots) + 1, 0);
  const int root = n;
  t[static_cast<size_t>(root)] = 2 * n - 1;
  std::vector<int> order;
  for (int i = 1; i < n; ++i) order.push_back(i);
  std::shuffle(order.begin(), order.end(), rng);
  t[0] = root;
  t[static_cast<size_t>(order[0])] = root;
  std::vector<int> placed = {order[0]};
  int next = root + 1;
  for (size_t i = 1; i < order.size(); ++i) {
    const int target = placed[rng() % placed.size()];
    const int stem = next++;
    t[static_cast<size_t>(stem)] = t[static_cast<size_t>(target)];
    t[static_cast<size_t>(target)] = stem;
    t[static_cast<size_t>(order[i])] = stem;
    placed.push_back(order[i]);
    placed.push_back(stem);
  }
  return t;
}

// Characters evolved along the tree: a random root state, and on every
// branch a change to another state with a probability of its own.
std::string simulated_matrix(std::mt19937& rng, const Tree& tree) {
  const int n = taxa;
  const int nodes = 2 * n - 1;
  // Parents before children: the root, then by depth.
  std::vector<int> order = {n};
  std::vector<std::vector<int>> kids(static_cast<size_t>(nodes));
  for (int v = 0; v < nodes; ++v)
    if (v != n) kids[static_cast<size_t>(tree[static_cast<size_t>(v)])].push_back(v);
  for (size_t i = 0; i < order.size(); ++i)
    for (int k : kids[static_cast<size_t>(order[i])]) order.push_back(k);
  std::vector<std::string> rows(static_cast<size_t>(n));
  std::vector<int> state(static_cast<size_t>(nodes));
  const char* symbols = "0123456789ABCDEF";
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int c = 0; c < characters; ++c) {
    int states = 4;
    const int r = c % 20;
    if (r < 3)
      states = 2;
    else if (r == 3)
      states = 5 + static_cast<int>(rng() % 4);
    else if (r == 4 && c % 40 == 4)
      states = 9 + static_cast<int>(rng() % 4);
    const double rate = 0.01 + 0.1 * unit(rng);
    for (int v : order) {
      if (v == n) {
        state[static_cast<size_t>(v)] = static_cast<int>(rng() % static_cast<unsigned>(states));
        continue;
      }
      int s = state[static_cast<size_t>(tree[static_cast<size_t>(v)])];
      if (unit(rng) < rate) s = (s + 1 + static_cast<int>(rng() % static_cast<unsigned>(states - 1))) % states;
      state[static_cast<size_t>(v)] = s;
    }
    for (int t = 0; t < n; ++t) {
      const bool missing = unit(rng) < 0.02;
      rows[static_cast<size_t>(t)] += missing ? '?' : symbols[state[static_cast<size_t>(t)]];
    }
  }
  std::string text = "mxram 1000;\nxread " + std::to_string(characters) + " " + std::to_string(n) + "\n";
  for (int t = 0; t < n; ++t) text.append("t").append(std::to_string(t)).append(" ").append(rows[static_cast<size_t>(t)]).append("\n");
  return text + ";\n";
}

// The packed words a unit-weight join reads before it stops at the bound.
int words_read(const uint32_t* clade, const uint32_t* branch, double bound) {
  int64_t left = static_cast<int64_t>(std::trunc(bound));
  // In the order the vector joins read the ranges: 4-bit, 2-bit, 8-bit.
  const int ranges[3][2] = {{end_2bit_words, end_4bit_words}, {0, end_2bit_words}, {end_4bit_words, end_8bit_words}};
  int read = 0;
  for (const auto& range : ranges) {
    for (int i = range[0]; i < range[1]; ++i) {
      const uint32_t x = clade[i] & branch[i];
      uint32_t e;
      if (i < end_2bit_words)
        e = (((x & 0xAAAAAAAAu) >> 1) | (x & 0x55555555u)) ^ 0x55555555u;
      else if (i < end_4bit_words)
        e = ~(x | ((x & 0x77777777u) + 0x77777777u)) & 0x88888888u;
      else
        e = ~(x | ((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu)) & 0x80808080u;
      left -= std::popcount(e);
      ++read;
      if (left < 0) return read;
    }
  }
  return end_8bit_words;
}

bool price(int clade, int target, double bound) {
  join_bound = bound;
  join_clade_words = node_sets[clade].down;
  join_branch_words = node_sets[target].branch;
  join_fn();
  if (join_within_bound && wide_char_count) wide_join_fn(clade, target, 0);
  return join_within_bound != 0;
}

// From place `from` of the targets, the first whose join with the clipped
// clade is within bound, as the swapper finds it: one list join for the
// packed words (or a screen's next item), the wide characters after it;
// its place, or -1.
int next_within(int clade, const uint32_t* clade_words, const int* targets, int from, int count, double bound,
                bool own_sets, JoinScreen* screen = nullptr) {
  while (from < count) {
    join_bound = bound;
    join_clade_words = clade_words;
    if (screen) {
      from = screen->next_within(branch_word_table(), targets, from, count);
      if (from < 0) return -1;
    } else {
      const int k = join_list_fn(branch_word_table(), targets + from, count - from);
      if (k < 0) return -1;
      from += k;
    }
    if (join_within_bound && wide_char_count) {
      if (own_sets) set_swapping_flag(0);
      wide_join_fn(clade, targets[from], 0);
      if (own_sets) set_swapping_flag(1);
    }
    if (join_within_bound) return from;
    ++from;
  }
  return -1;
}

int sister_of(const Tree& t, int node) {
  const int root = packed_ntax;
  for (int n = 0; n < packed_nodes; ++n)
    if (n != node && n != root && t[static_cast<size_t>(n)] == t[static_cast<size_t>(node)]) return n;
  return -1;
}

// Sections 1 and 2 on the packed data, pricing moves on `good`.
// Section 1 on the packed data.
void measure_scores(const char* name, int scored_trees, std::mt19937& rng) {
  const int n = packed_ntax;
  std::printf(
      "%s: %d taxa x %d characters (%d packed); %d words per node (%d 2-bit, %d 4-bit, %d 8-bit, %d wide "
      "characters), %d constant steps; %s word loops\n",
      name, ntax, nchar, packed_char_count, set_words, end_2bit_words, end_4bit_words - end_2bit_words,
      end_8bit_words - end_4bit_words, wide_char_count, constant_steps, kernel_path_name(current_kernel_path()));
  std::vector<Tree> trees;
  trees.reserve(static_cast<size_t>(scored_trees));
  for (int i = 0; i < scored_trees; ++i) trees.push_back(random_tree(rng, n, node_slots));
  const double node_words = static_cast<double>(scored_trees) * (n - 1) * set_words;
  const double updates = static_cast<double>(scored_trees) * (n - 1) * packed_char_count;
  auto measure = [&](const char* label, double (*score)(int*)) {
    double checksum = 0.0;
    const auto start = Clock::now();
    for (Tree& t : trees) checksum += score(t.data());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf(
        "  %s: %d random trees in %.3f s: %.3f ns per node-word, %.2f G character-node updates per "
        "second, %.0f trees per second (mean length %.1f)\n",
        label, scored_trees, seconds, seconds * 1e9 / node_words, updates / seconds * 1e-9, scored_trees / seconds,
        checksum / scored_trees);
  };
  measure("score_tree_alone", score_tree_alone);
  measure("score_tree, sets kept", [](int* t) { return score_tree(t, 0); });
}

// Section 2 on the packed data, pricing moves on `good`; the timed pricing
// of each clip's targets is repeated `rounds` times (TBR prices them once
// per rooting of the clade, mostly from the cache).
void measure_pricing(const Tree& good, int rounds) {
  const int nodes = packed_nodes, root = packed_ntax;
  Tree work = good;
  const double length = score_tree(work.data(), 3);
  long long joins = 0, priced_words = 0, bounded_joins = 0;
  double pricing_seconds[2] = {0.0, 0.0};
  for (int clade = 1; clade < nodes; ++clade) {
    if (clade == root || good[static_cast<size_t>(clade)] == root) continue;
    work = good;
    score_tree(work.data(), 3);
    const int sister = sister_of(good, clade);
    clip_subtree(clade);
    update_path_sets(sister, 0);
    // The branches of the tree without the clade.
    std::vector<int> targets;
    for (int t = 0; t < nodes; ++t) {
      if (t == root) continue;
      int x = t;
      while (x != root && x != clade) x = work[static_cast<size_t>(x)];
      if (x == root && t != good[static_cast<size_t>(clade)]) targets.push_back(t);
    }
    // Both ways in turn, first one then the other from clip to clip.
    double best = unbounded_join;
    const int count = static_cast<int>(targets.size());
    for (int pass = 0; pass < 2; ++pass) {
      const int way = (pass + clade) % 2;  // 0 lists, 1 one join a call
      const auto t0 = Clock::now();
      for (int round = 0; round < rounds; ++round) {
        best = unbounded_join;
        if (way == 0) {
          for (int i = 0; (i = next_within(clade, node_sets[clade].down, targets.data(), i, count, best, false)) >= 0;
               ++i)
            if (join_result < best) best = join_result;
        } else {
          for (int target : targets)
            if (price(clade, target, best) && join_result < best) best = join_result;
        }
      }
      pricing_seconds[way] += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    joins += static_cast<long long>(targets.size()) * rounds;
    // The same pass again, untimed, counting the words each join reads.
    best = unbounded_join;
    for (int target : targets) {
      const bool bounded = best < unbounded_join;
      if (bounded) {
        priced_words += words_read(node_sets[clade].down, node_sets[target].branch, best);
        ++bounded_joins;
      }
      if (price(clade, target, best) && join_result < best) best = join_result;
    }
  }
  std::printf(
      "  move pricing on a good tree (length %.0f), each clip's targets %d %s: %lld joins; in lists %.3f s, %.0f "
      "joins per second; one join a call %.3f s, %.0f joins per second; %.1f of %d packed words read per bounded "
      "join on average\n",
      length, rounds, rounds == 1 ? "time" : "times", joins, pricing_seconds[0], joins / pricing_seconds[0],
      pricing_seconds[1], joins / pricing_seconds[1],
      bounded_joins ? static_cast<double>(priced_words) / bounded_joins : 0.0, end_8bit_words);
}

// Section 3: the joins as TBR prices them. Each clip of the good tree is
// made as the swapper makes it (the clade's rootings' branch sets repaired,
// the node clusters listed) and its moves priced in the swapper's order:
// for each cluster of rootings and each cluster of targets the join of
// their unions, then each rooting against the target cluster's union, then
// against each of its targets; the bound is the cost of putting the clade
// back, lowered by every cheaper move. Timed two ways, interleaved clip by
// clip: as the swapper does it (the target clusters and each cluster's
// targets priced in lists, under unit weights every join of a list made in
// one call, else one call up to the first within the bound), and
// one join a call as it did before (the targets' first lines asked for
// join_prefetch_distance joins ahead, the next target cluster's union
// words one cluster join ahead). Which way goes first changes from clip to
// clip. Every join counts, those of cluster unions too.
void measure_tbr_walk(const Tree& good) {
  // The lists go through screens as the swapper's do; under unit weights
  // a screen joins every item of its list at its first call.
  const bool screens = joins_within_fn != nullptr;
  JoinScreen cluster_screen, target_screen;
  const int nodes = packed_nodes, root = packed_ntax;
  Tree work = good;
  work_tree = work.data();
  set_swapping_flag(1);
  // Ways: 0 lists, 1 one join a call.
  long long joins[2] = {0, 0};
  double seconds[2] = {0.0, 0.0};
  for (int clade = 1; clade < nodes; ++clade) {
    if (clade == root || good[static_cast<size_t>(clade)] == root) continue;
    // The pass that follows another of the same clip measured faster.
    for (int pass = 0; pass < 2; ++pass) {
      const int way = (pass + clade) % 2;
      work = good;
      score_tree(work.data(), 3);
      setup_node_clusters(0);
      const int sister = sister_of(good, clade);
      const bool terminal = clade < root;
      clip_subtree(clade);
      update_path_sets(sister, terminal ? -1 : clade);
      list_clusters(clade, sister);
      // The members of every target cluster listed before the clock starts:
      // the joins alone are timed.
      for (int bi = 0; bi < target_cluster_total; ++bi) ensure_cluster_targets(target_cluster_list[bi]);
      // The clade rooted above q: a terminal through its own sets.
      auto words_of = [&](int q) { return terminal ? node_sets[clade].down : node_sets[q].branch; };
      long long count = 0;
      auto price_at = [&](int q, int r, double bound) {
        ++count;
        join_bound = bound;
        join_clade_words = words_of(q);
        join_branch_words = node_sets[r].branch;
        join_fn();
        if (join_within_bound && wide_char_count) {
          if (terminal) set_swapping_flag(0);
          wide_join_fn(terminal ? clade : q, r, 0);
          set_swapping_flag(1);
        }
        return join_within_bound != 0;
      };
      const auto t0 = Clock::now();
      const int q0 = terminal ? clade : first_child[clade];
      price_at(q0, sister, unbounded_join);
      double bound = join_result;
      for (int ai = 0; ai < clip_cluster_total; ++ai) {
        const ClusterRecord& A = node_clusters[clip_cluster_list[ai]];
        // The rootings of A against target cluster B, then against B's
        // targets.
        auto rootings_at = [&](int b) {
          const ClusterRecord& B = node_clusters[b];
          for (int k = 0; k < A.clip_count; ++k) {
            const int q = A.clip_members[k];
            ++count;
            join_bound = bound;
            join_clade_words = words_of(q);
            join_branch_words = B.uni;
            join_fn();
            if (!join_within_bound) continue;
            if (way == 0) {
              const int skip = q == q0 ? sister : -1;
              int m = 0;
              // Screened, every target is joined at the first call.
              if (screens) count += B.target_count;
              while (m < B.target_count) {
                const int found = next_within(terminal ? clade : q, words_of(q), B.target_members, m, B.target_count,
                                              bound, terminal, &target_screen);
                if (!screens) count += (found < 0 ? B.target_count : found + 1) - m;
                if (found < 0) break;
                if (B.target_members[found] != skip && join_result < bound) bound = join_result;
                m = found + 1;
              }
            } else {
              for (int m = 0; m < B.target_count; ++m) {
                const int r = B.target_members[m];
                if (m + join_prefetch_distance < B.target_count)
                  prefetch_branch_words(B.target_members[m + join_prefetch_distance]);
                if (r == sister && q == q0) continue;
                if (price_at(q, r, bound) && join_result < bound) bound = join_result;
              }
            }
          }
        };
        if (way == 0) {
          if (screens) count += target_cluster_total;
          for (int bi = 0; bi < target_cluster_total; ++bi) {
            join_bound = bound;
            join_clade_words = A.uni;
            const int k = cluster_screen.next_within(cluster_union_table(), target_cluster_list, bi, target_cluster_total);
            if (!screens) count += (k < 0 ? target_cluster_total : k + 1) - bi;
            if (k < 0) break;
            bi = k;
            rootings_at(target_cluster_list[bi]);
          }
        } else {
          for (int bi = 0; bi < target_cluster_total; ++bi) {
            if (bi + 1 < target_cluster_total) prefetch_join_words(node_clusters[target_cluster_list[bi + 1]].uni);
            ++count;
            join_bound = bound;
            join_clade_words = A.uni;
            join_branch_words = node_clusters[target_cluster_list[bi]].uni;
            join_fn();
            if (join_within_bound) rootings_at(target_cluster_list[bi]);
          }
        }
      }
      seconds[way] += std::chrono::duration<double>(Clock::now() - t0).count();
      joins[way] += count;
      stop_cluster_records();
    }
  }
  set_swapping_flag(0);
  // The lists also price the sister of the clade's first rooting, which
  // the one-join loop leaves out: a join more for some clusters.
  std::printf(
      "  joins as TBR prices them, once per clip: in lists as the swapper does %lld joins in %.3f s, %.0f joins per "
      "second; one join a call asking for the words ahead as it did before %lld joins in %.3f s, %.0f joins per "
      "second\n",
      joins[0], seconds[0], joins[0] / seconds[0], joins[1], seconds[1], joins[1] / seconds[1]);
}

// Section 4: the re-optimisation after clips and moves, `rounds` times per
// clade (the words mostly in the cache on small data), the repairs alone
// timed. The sets after a clade is put back are those of the good tree, so
// the rounds and the clades start from the same sets.
void measure_reoptimisation(const Tree& good, int rounds) {
  const int nodes = packed_nodes, root = packed_ntax;
  Tree work = good;
  work_tree = work.data();
  set_swapping_flag(1);
  const double length = score_tree(work.data(), 3);
  setup_node_clusters(0);
  double clip_seconds = 0.0, undo_seconds = 0.0, move_seconds = 0.0;
  long long clips = 0, moves = 0, refused = 0;
  std::vector<int> targets;
  for (int clade = 1; clade < nodes; ++clade) {
    if (clade == root || good[static_cast<size_t>(clade)] == root) continue;
    const int sister = sister_of(good, clade);
    const int stem = good[static_cast<size_t>(clade)];
    const int mode = clade < root ? -1 : clade;
    // The branches of the tree without the clade.
    targets.clear();
    for (int t = 1; t < nodes; ++t) {
      if (t == root || t == stem) continue;
      int x = t;
      while (x != root && x != clade) x = good[static_cast<size_t>(x)];
      if (x == root) targets.push_back(t);
    }
    const int count = static_cast<int>(targets.size());
    for (int round = 0; round < rounds; ++round) {
      clip_subtree(clade);
      const auto t0 = Clock::now();
      update_path_sets_logged(sister, mode);
      const auto t1 = Clock::now();
      // The pricing between, untimed: it reads every target's branch words,
      // as the swapper's does, so that the repairs meet the cache as there.
      double best = unbounded_join;
      for (int i = 0; (i = next_within(clade, node_sets[clade].down, targets.data(), i, count, best, false)) >= 0; ++i)
        if (join_result < best) best = join_result;
      join_subtree(clade, sister);
      const auto t2 = Clock::now();
      const bool undone = undo_path_sets();
      if (!undone) update_path_sets(sister, -1);
      const auto t3 = Clock::now();
      restore_cluster_sets();
      clip_seconds += std::chrono::duration<double>(t1 - t0).count();
      undo_seconds += std::chrono::duration<double>(t3 - t2).count();
      refused += !undone;
      ++clips;
    }
    // Three branches spread over the rest of the tree (not the sister's).
    targets.erase(std::remove(targets.begin(), targets.end(), sister), targets.end());
    const int places = static_cast<int>(targets.size());
    if (places == 0) continue;
    cluster_records_live = 0;
    clip_subtree(clade);
    update_path_sets(sister, mode);
    for (int round = 0; round < rounds; ++round) {
      for (int k = 0; k < 3 && k < places; ++k) {
        const int t = targets[static_cast<size_t>((2 * k + 1) * places / 6)];
        join_subtree(clade, t);
        const auto t0 = Clock::now();
        update_path_sets(t, -1);
        const auto t1 = Clock::now();
        clip_subtree(clade);
        const auto t2 = Clock::now();
        update_path_sets(t, mode);
        const auto t3 = Clock::now();
        move_seconds += std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count();
        ++moves;
      }
    }
    join_subtree(clade, sister);
    update_path_sets(sister, -1);
    cluster_records_live = 1;
  }
  stop_cluster_records();
  set_swapping_flag(0);
  const double check = score_tree(work.data(), 3);
  std::printf(
      "  re-optimisation on a good tree (length %.0f%s), each clade %d %s: %lld clips, %.2f us per clip (repair "
      "%.2f, undo %.2f; %lld undos refused); %lld moves, %.2f us per move (repair after the join and after the clip "
      "back)\n",
      length, check == length ? "" : ", NOT kept", rounds, rounds == 1 ? "time" : "times", clips,
      (clip_seconds + undo_seconds) * 1e6 / static_cast<double>(clips), clip_seconds * 1e6 / static_cast<double>(clips),
      undo_seconds * 1e6 / static_cast<double>(clips), refused, moves,
      moves ? move_seconds * 1e6 / static_cast<double>(moves) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  init_interpreter();
  display_capture = [](const char*) {};
  if (argc > 1 && std::string(argv[1]) == "portable") select_kernel_path(KernelPath::portable);
  if (argc > 1 && std::string(argv[1]) == "sse" && select_kernel_path(KernelPath::sse42) != KernelPath::sse42) {
    std::printf("this processor does not run the SSE4.2 word loops\n");
    return 1;
  }
  if (argc > 1 && std::string(argv[1]) == "avx2" && select_kernel_path(KernelPath::avx2) != KernelPath::avx2) {
    std::printf("this processor does not run the AVX2 word loops\n");
    return 1;
  }
  bool only_reopt = false;
  for (int a = 1; a < argc; ++a) only_reopt = only_reopt || std::string(argv[a]) == "reopt";
  std::mt19937 rng(12345);
  const Tree truth = random_tree(rng, taxa, 2 * taxa - 1);
  interpreter_loop(simulated_matrix(rng, truth).c_str());
  if (ntax != taxa) {
    std::printf("the simulated matrix was not read\n");
    return 1;
  }
  outgroup = 0;
  ensure_packed_data();
  if (!only_reopt) {
    measure_scores("simulated", bench_size::pick(10000, 100), rng);
    measure_pricing(truth, 1);
    if (!bench_size::small()) measure_pricing(truth, 10);
    measure_tbr_walk(truth);
  }
  measure_reoptimisation(truth, 1);

  if (bench_size::small()) return 0;

  // The shipped matrix and the best tree of a short search on it.
  const std::string commands =
      std::string("keep 0; proc ") + QOR_TEST_DATA_DIR + "/laurasiatherian.qor; rseed 1; mult 2=tbr hold 1;";
  interpreter_loop(commands.c_str());
  if (ntax != 47 || ntrees < 1) {
    std::printf("the shipped matrix was not read or searched\n");
    return 1;
  }
  outgroup = 0;
  ensure_packed_data();
  Tree good(tree_buffer[0], tree_buffer[0] + node_slots);
  good.resize(static_cast<size_t>(node_slots) + 1, 0);
  if (!trees_packed) pack_tree(good.data());
  if (!only_reopt) {
    measure_scores("laurasiatherian", 100000, rng);
    measure_pricing(good, 100);
    measure_tbr_walk(good);
  }
  measure_reoptimisation(good, 20);
  return 0;
}
