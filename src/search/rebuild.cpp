#include "search/rebuild.h"

#include <algorithm>
#include <vector>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/option_words.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "engine/child_arrays.h"
#include "search/duplicate_trees.h"
#include "search/keep_trees.h"
#include "search/ratchet.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/swapping.h"
#include "search/tree_fusing.h"
#include "search/tree_hybridization.h"
#include "search/wagner.h"
#include "search/working_tree.h"

namespace {

// Work arrays of a cycle, kept between cycles.
std::vector<int> candidates, clips, positions, walk;
std::vector<unsigned char> taken, detached;

// The clip list entry of a node dropped from it.
constexpr int dropped = -1;

// The largest clade a cycle clips, in terminals.
int largest_clade() {
  const RebuildSettings& rs = rebuild_settings;
  if (rs.size) return rs.size;
  return std::max(packed_ntax * rs.psize / 100, 1);
}

bool in_list(int node) { return node >= 0 && node < static_cast<int>(taken.size()) && taken[node]; }

// The nodes of the clade of v (v first), breadth first, into walk.
void list_clade(int v) {
  walk.assign(1, v);
  for (size_t k = 0; k < walk.size(); ++k) {
    const int x = walk[k];
    if (x < packed_ntax) continue;
    walk.push_back(first_child[x]);
    walk.push_back(second_child[x]);
  }
}

// Moves every listed clade forward to the earliest place held by a listed
// clade inside it, so that clipped ancestors come back before their
// clipped members; at most five passes, fewer when a pass moves less than
// one entry in twenty.
void ancestors_first() {
  const int n = static_cast<int>(clips.size());
  for (int i = 0; i < n; ++i) positions[clips[i]] = i;
  for (int pass = 0; pass < 5; ++pass) {
    int moved = 0;
    for (int i = 0; i < n; ++i) {
      const int v = clips[i];
      if (v < packed_ntax) continue;
      int earliest = i;
      list_clade(v);
      for (int x : walk)
        if (x != v && in_list(x)) earliest = std::min(earliest, positions[x]);
      if (earliest == i) continue;
      for (int k = i; k > earliest; --k) {
        clips[k] = clips[k - 1];
        positions[clips[k]] = k;
      }
      clips[earliest] = v;
      positions[v] = earliest;
      ++moved;
    }
    if (moved == 0 || moved * 20 < n) break;
  }
}

// Drops node from the clip list.
void drop_clip(int node) {
  taken[node] = 0;
  clips[positions[node]] = dropped;
}

// Whether v still hangs from the root (not from a clade clipped already).
bool hangs_from_root(const int* tree, int v) {
  for (int x = tree[v];; x = tree[x]) {
    if (x == packed_ntax) return true;
    if (tree[x] == 0) return false;
  }
}

// Chooses the clades of a cycle into clips, in the order they will be
// clipped and added back.
void choose_clades(const int* tree) {
  const RebuildSettings& rs = rebuild_settings;
  const int T = packed_ntax, root = T;
  const int largest = largest_clade();
  const int wanted = clades_to_clip(T);

  candidates.clear();
  for (int t = 1; t < T; ++t) candidates.push_back(t);
  for (int v = root + 1; v < packed_nodes; ++v)
    if (tree[v] != root && terminal_counts[v] <= largest) candidates.push_back(v);
  shuffle_positions(candidates.data(), static_cast<int>(candidates.size()));

  int chosen = 0;
  for (int v : candidates) {
    if (chosen >= wanted) break;
    if (largest < 2 || !taken[tree[v]]) {
      taken[v] = 1;
      ++chosen;
    }
  }
  // A clade clipped with its parent's clade is left in it; its sister is
  // clipped instead when nothing inside the sister is.
  if (largest > 1) {
    for (int v : candidates) {
      const int p = tree[v];
      if (!taken[v] || !taken[p]) continue;
      taken[p] = 0;
      const int s = next_sister[v];
      if (!taken[s] && (s < T || (!taken[first_child[s]] && !taken[second_child[s]]))) taken[s] = 1;
    }
  }
  clips.clear();
  for (int v : candidates)
    if (taken[v]) clips.push_back(v);
  for (size_t i = 0; i < clips.size(); ++i) positions[clips[i]] = static_cast<int>(i);
  if (rs.ancfirst && largest > 3) ancestors_first();
  // A node clipped together with its parent and both its children: one
  // of the three stays.
  if (largest > 2) {
    for (int v = root + 1; v < packed_nodes; ++v) {
      const int p = tree[v];
      if (p == root || !taken[v] || !taken[p] || !taken[first_child[v]] || !taken[second_child[v]]) continue;
      switch (next_random() % 3) {
        case 1: drop_clip(first_child[v]); break;
        case 2: drop_clip(second_child[v]); break;
        default: drop_clip(p); break;
      }
    }
  }
}

// Clips the listed clades in order; each leaves its stem detached (entry
// 0) beside it.
void clip_clades(int* tree) {
  const int T = packed_ntax, root = T;
  const int largest = largest_clade();
  int remaining = T;
  for (int& v : clips) {
    if (v == dropped) continue;
    const int p = tree[v];
    // A clade whose parent heads a clipped clade stays in it (clipping it
    // would take the clade's top apart).
    if (detached[p]) {
      taken[v] = 0;
      v = dropped;
      continue;
    }
    const bool connected = hangs_from_root(tree, v);
    if (connected && remaining - terminal_counts[v] < 4) {
      taken[v] = 0;
      v = dropped;
      continue;
    }
    if (largest > 2 && p != root) {
      const int s = next_sister[v], g = tree[p];
      if (g != root && in_list(s) && in_list(g)) {
        if (random_coin()) {
          taken[v] = 0;
          v = dropped;
          continue;
        }
        drop_clip(s);
      }
    }
    const int below = tree[p];
    clip_subtree(v);
    tree[p] = 0;
    detached[v] = 1;
    if (connected) {
      remaining -= terminal_counts[v];
      for (int x = below;; x = tree[x]) {
        terminal_counts[x] -= terminal_counts[v];
        if (x == root) break;
      }
    }
  }
  clips.erase(std::remove(clips.begin(), clips.end(), dropped), clips.end());
}

// The inner nodes below the root of the tree being rebuilt.
int inner_nodes_below_root() {
  int n = 0;
  walk.assign(1, packed_ntax);
  for (size_t k = 0; k < walk.size(); ++k) {
    const int x = walk[k];
    if (x < packed_ntax) continue;
    if (x != packed_ntax) ++n;
    walk.push_back(first_child[x]);
    walk.push_back(second_child[x]);
  }
  return n;
}

// Adds the clipped clades back in list order, each at its cheapest
// branch; false when a stop was asked part of the way.
bool reinsert_clades(int* tree) {
  score_partial_tree(tree, clips.data(), static_cast<int>(clips.size()));
  int order_length = randomize_insertion ? start_insertion_order(inner_nodes_below_root()) : 1;
  for (size_t k = 0; k < clips.size(); ++k) {
    if (k >= 150 && k % 25 == 0) {
      report_search_progress(-1.0, 0);
      if (stop_state) return false;
    }
    const int c = clips[k];
    const int target = best_insertion_branch(c, nullptr, order_length);
    join_subtree(c, target);
    if (kimp_on) iw_add_packed_steps(c, target);
    update_path_sets(c, -1);
    // A clade brings its own inner nodes: the reading order is drawn
    // again for the tree as it is now.
    if (randomize_insertion && k + 1 < clips.size()) order_length = start_insertion_order(inner_nodes_below_root());
  }
  return true;
}

}  // namespace

int clades_to_clip(int taxa) {
  const RebuildSettings& rs = rebuild_settings;
  int g;
  if (rs.clip_max) {
    g = rs.clip_min >= rs.clip_max ? rs.clip_max : rs.clip_min + next_random() % (rs.clip_max - rs.clip_min + 1);
  } else {
    const int share = std::max(2, taxa * rs.pclip / 100);
    const int shift = std::max(3, 2 * taxa / 100);
    g = share;
    if (random_coin()) g = random_coin() ? share + shift : share - shift;
    g = std::max(g, 2);
  }
  if (2 * g > taxa) g = taxa / 2;
  return g;
}

double rebuild_tree(int* tree) {
  if (constraint_groups_on || constraint_tree_on) err_abort("Sorry, cannot rebuild trees with constraints");
  work_tree = tree;
  ensure_wagner_arrays();
  build_child_arrays(tree);
  list_internal_nodes(tree, node_list);
  const size_t nodes = static_cast<size_t>(packed_nodes) + 2;
  taken.assign(nodes, 0);
  detached.assign(nodes, 0);
  positions.assign(nodes, 0);
  choose_clades(tree);
  clip_clades(tree);
  if (!reinsert_clades(tree)) return no_score;
  return swap_tbr(tree, 0, 0);
}

namespace {

// Puts the seed back however a run ends.
struct SeedBack {
  int seed = random_seed;
  ~SeedBack() { random_seed = seed; }
};

// The stored tree of the highest score from first on, scanning from the
// front or from the back (the first strictly higher score met wins).
int worst_stored_tree(int first, bool from_front) {
  int worst = from_front ? first : ntrees - 1;
  for (int k = 0; k < ntrees - first; ++k) {
    const int i = from_front ? first + k : ntrees - 1 - k;
    if (tree_slot_records[i].score > tree_slot_records[worst].score) worst = i;
  }
  return worst;
}

// With keep: every tree while there is room; once the buffer is full a
// tree better than the worst one kept takes its place.
void keep_rebuilt_tree(const int* tree, double score, int first, int storage_end) {
  if (ntrees < storage_end) {
    store_tree_slot(tree, ntrees);
    return;
  }
  if (ntrees <= first) return;
  const int worst = worst_stored_tree(first, next_random() & 1);
  if (score >= tree_slot_records[worst].score) return;
  if (worst != ntrees - 1) move_tree_slot(ntrees - 1, worst);
  drop_stored_trees_from(ntrees - 1);
  rebuild_tree_hash();
  store_tree_slot(tree, ntrees);
}

}  // namespace

namespace {

// The hybridization of the trees kept from slot first on: the kept trees
// and the free slots after them form the list; afterwards the trees at the
// best score are kept at the front (with dump, at most a tenth of the sample
// of them, chosen at random, while rounds remain). Returns the best score.
double hybridize_kept_trees(int first, double findscore, bool rounds_remain) {
  const RebuildSettings& rs = rebuild_settings;
  std::vector<int*> list;
  for (int i = first; i < maxtrees; ++i) list.push_back(tree_buffer[i]);
  int count = ntrees - first;
  const int kept_algorithm = search_algorithm;
  const double best = hybridize_trees(&count, list.data(), findscore > 0 ? findscore : -1.0,
                                      fuse_settings.hybrid_count, static_cast<int>(list.size()), fuse_settings.swap);
  search_algorithm = kept_algorithm;
  // The trees in use are in the slots from first on; those at the best
  // score stay, in order.
  std::vector<std::vector<int>> kept;
  for (int k = 0; k < count; ++k) {
    int* t = tree_buffer[first + k];
    if (score_tree(t, 1) <= best + (kimp_on || cont_char_count ? 1e-8 : 0.0)) kept.emplace_back(t, t + packed_nodes);
  }
  // Crossing gives the same tree more than once, and trees kept before
  // the run: each is stored once.
  auto store_kept = [first, &kept]() {
    drop_stored_trees_from(first);
    rebuild_tree_hash();
    std::vector<int> tree(static_cast<size_t>(packed_nodes) + 1, 0);
    for (const std::vector<int>& t : kept) {
      for (size_t i = 0; i < t.size(); ++i) tree[i] = t[i] & entry_mask;
      store_tree_slot(tree.data(), ntrees);
    }
    kept.clear();
    for (int i = first; i < ntrees; ++i) kept.emplace_back(tree_buffer[i], tree_buffer[i] + packed_nodes);
  };
  store_kept();
  if (rs.dump && rounds_remain && rs.sample < 10 * static_cast<int>(kept.size())) {
    const size_t wanted = static_cast<size_t>((rs.sample + 9) / 10);
    while (kept.size() > wanted) kept.erase(kept.begin() + random_below(static_cast<int>(kept.size())));
    store_kept();
  }
  return best;
}

}  // namespace

double hybridize_rebuilt_trees(int* tree, int cycles, double findscore, int* cycles_done) {
  const RebuildSettings& rs = rebuild_settings;
  *cycles_done = 0;
  rebuild_hybrid_rounds = 0;
  const int first = ntrees;
  if (rs.hybrid && maxtrees - first < rs.sample + 2)
    err_printf("Can't hybridize with samplesize %i and space for only %i additional trees\n", rs.sample,
               maxtrees - first);
  // With hybridization the trees of a round are kept (as with keep) in a
  // storage of sample slots.
  const bool keeping = rs.keep || rs.hybrid;
  const int storage_end = rs.hybrid ? first + rs.sample : maxtrees;
  double cur = score_tree(tree, 1);
  const double start = cur;
  if (best_score < 0 || cur < best_score) best_score = cur;
  set_keep_bound(cur);
  search_algorithm = algo_rebuild;
  seed_random();
  SeedBack seed_back;
  random_seed = -1;
  std::vector<int> best_tree(tree, tree + packed_nodes);
  int no_match = 1;
  const int rounds = rs.hybrid ? rs.hybrid : 1;
  bool ended = false;
  for (int round = 0; round < rounds && !ended; ++round) {
    for (int c = 0; c < cycles; ++c) {
      if (!xmult_running) current_tree_slot = c;
      const double score = rebuild_tree(tree);
      // An interrupted cycle leaves nothing to keep.
      if (stop_state) {
        ended = true;
        break;
      }
      ++*cycles_done;
      no_match = score <= cur + rs.reset_excess ? 1 : no_match + 1;
      const bool within = score <= cur + subopt + (kimp_on || cont_char_count ? 1e-8 : 0.0);
      if (keeping) {
        keep_rebuilt_tree(tree, score, first, storage_end);
      } else if (within) {
        // A better score drops the trees kept beyond its suboptimal bound
        // (those given at the start too: the filter at the end would).
        if (score < cur) update_keep_bound(score, 0);
        if (ntrees < maxtrees) store_tree_slot(tree, ntrees);
      }
      if (score <= cur) best_tree.assign(tree, tree + packed_nodes);
      if (rs.reset && no_match % rs.reset == 0) {
        std::copy(best_tree.begin(), best_tree.end(), tree);
        no_match = 1;
      }
      if (score < cur) cur = score;
      if (!seclevel && !xmult_running && cur < best_score) best_score = cur;
      if (status_every_trees) {
        if ((c + 1) % status_every_trees == 0) report_search_progress(cur, 1);
      } else {
        report_search_progress(score, 0);
      }
      if ((findscore > 0 && cur <= findscore) || stop_state) {
        ended = true;
        break;
      }
    }
    if (ended || !rs.hybrid) break;
    // Fewer than two trees kept: nothing to cross this round.
    if (ntrees - first < 2) continue;
    const double hybrid_best = hybridize_kept_trees(first, findscore, round + 1 < rounds);
    search_algorithm = algo_rebuild;
    ++rebuild_hybrid_rounds;
    if (stop_state) break;
    if (hybrid_best < cur) cur = hybrid_best;
    if (!seclevel && !xmult_running && cur < best_score) best_score = cur;
    if (findscore > 0 && cur <= findscore) break;
    // A random kept tree goes on.
    const int next = first + random_below(ntrees - first);
    for (int i = 0; i < packed_nodes; ++i) tree[i] = tree_buffer[next][i] & entry_mask;
    best_tree.assign(tree, tree + packed_nodes);
    no_match = 1;
  }
  if (cur < start || stop_state) std::copy(best_tree.begin(), best_tree.end(), tree);
  score_tree(tree, 1);
  return cur;
}

namespace {

// Reads the options into settings; returns the number read.
int parse_rebuild_options(RebuildSettings& rs) {
  int count = 0;
  while (next_option_word("rebuild")) {
    ++count;
    const char* word = token;
    const bool off = word[0] == 'n' && word[1] == 'o' && word[2] != '\0';
    auto is = [word](const char* name) { return prefix_match(word, name) == 0; };
    auto is_switch = [&](const char* name) { return prefix_match(off ? word + 2 : word, name) == 0; };
    if (!off && is("pclip")) {
      const long long n = read_int();
      if (n < 0 || n > 50) err_abort("Give percentage of taxa to clip (0-50)");
      // A share of the taxa replaces a range given before (else it could
      // never take effect again).
      rs.pclip = static_cast<int>(n);
      rs.clip_min = rs.clip_max = 0;
    } else if (is_switch("keep")) {
      rs.keep = off ? 0 : 1;
    } else if (is_switch("dump")) {
      rs.dump = off ? 0 : 1;
    } else if (is_switch("hybrid")) {
      if (off) {
        rs.hybrid = 0;
      } else {
        const long long n = read_int();
        if (n < 0) err_abort("Give number of rounds of hybridization to do");
        rs.hybrid = static_cast<int>(std::min<long long>(n, 1000000000));
      }
    } else if (is_switch("reset")) {
      if (off) {
        rs.reset = 0;
      } else {
        rs.reset = 1;
        if (is_digit(peek_nonblank()) || peek_nonblank() == '-') {
          const long long n = read_int();
          if (n < 1) err_abort("Give number of cycles of no-match to reset rebuild");
          rs.reset = static_cast<int>(std::min<long long>(n, 1000000000));
        }
        if (peek_nonblank() == '+') {
          input_getc();
          const double excess = read_real();
          if (excess < 0) err_abort("Give score excess to count a cycle as no-match");
          rs.reset_excess = excess;
        }
      }
    } else if (is_switch("findscore")) {
      if (off) {
        rs.findscore = 0.0;
      } else {
        const double s = read_real();
        if (s < 0) err_abort("Give score to give up rebuilding");
        rs.findscore = s;
      }
    } else if (!off && is("sample")) {
      const long long n = read_int();
      if (n < 2) err_abort("Give number of trees to use for hybridizations (2 or more!)");
      rs.sample = static_cast<int>(std::min<long long>(n, 1000000000));
    } else if (!off && is("psize")) {
      const long long n = read_int();
      if (n < 0 || n > 100) err_abort("Give max. size of clades to clip (as percentage of tree size, 0-100)");
      // A percentage replaces an absolute size given before.
      rs.psize = static_cast<int>(n);
      rs.size = 0;
    } else if (!off && is("clip")) {
      const char* range = "Give absolute number of taxa to clip, as range (min-max)";
      const long long a = read_int();
      if (a < 1 || a > 50) err_abort(range);
      long long b = a;
      if (peek_nonblank() == '-') {
        input_getc();
        b = read_int();
        if (b < 1 || b > 50) err_abort(range);
      }
      rs.clip_min = static_cast<int>(std::min(a, b));
      rs.clip_max = static_cast<int>(std::max(a, b));
    } else if (!off && is("size")) {
      const long long n = read_int();
      if (n < 1 || n > 50) err_abort("Give absolute size of clade(s) to clip");
      rs.size = static_cast<int>(n);
    } else if (!off && is("cycles")) {
      const long long n = read_int();
      if (n < 1) err_abort("Give number of cycles of rebuilding");
      rs.cycles = static_cast<int>(std::min<long long>(n, 1000000000));
    } else if (is_switch("ancfirst")) {
      rs.ancfirst = off ? 0 : 1;
    } else {
      err_printf("Unidentified string in rebuild options: %s", token);
    }
  }
  return count;
}

void print_rebuild_settings() {
  const RebuildSettings& rs = rebuild_settings;
  // The taxa a search would pack.
  int T = 0;
  for (int t = 0; t < ntax; ++t)
    if (!taxon_active || taxon_active[t]) ++T;
  out_endline();
  out_string("Settings for tree-rebuilding:\n");
  out_printf("    * %i cycles, clipping ", rs.cycles);
  if (rs.clip_max) {
    out_printf("%i-%i clades", rs.clip_min, rs.clip_max);
  } else {
    const int shift = std::max(3, 2 * T / 100);
    const int share = T * rs.pclip / 100;
    const int lowest = std::max(2, share - shift);
    const int highest = 2 * (share + shift) > T ? T / 2 : share + shift;
    out_printf("%i%% of clades", rs.pclip);
    out_printf(" (i.e. %i-%i clades)", lowest, highest);
  }
  out_string(", with ");
  if (rs.size) out_printf("%i ", rs.size);
  else out_printf("%i%% of ", rs.psize);
  out_string("taxa");
  if (rs.size > 1 || (rs.size == 0 && rs.psize > 1)) out_string(" (or less)");
  out_newline();
  out_string(rs.ancfirst ? "    * Clipped ancestors re-inserted before their clipped members\n"
                         : "    * Clipped clades re-inserted in any sequence\n");
  if (rs.reset) out_printf("    * After %i cycles without matching score, resetting to best tree\n", rs.reset);
  if (rs.hybrid) out_printf("    * Hybridizing results %i times, with a sample size of %i\n", rs.hybrid, rs.sample);
  if (rs.findscore > 0) out_printf("    * Abandoning search as soon as score %s found\n", score_text(rs.findscore));
  out_string("    * Keeping ");
  out_string(rs.keep ? "all the " : "only the best ");
  out_string("trees found by rebuilding");
  out_newline();
  out_newline();
  mark_setting_command();
}

void run_rebuild_command() {
  const RebuildSettings& rs = rebuild_settings;
  need_trees();
  best_score = -1.0;
  current_tree_slot = 0;
  current_replication = 0;
  search_algorithm = algo_rebuild;
  report_active = search_report_wanted();
  report_search_progress(-1.0, 0);
  const WorkingTreeScope working_tree;
  int* tree = schgettree(tree_buffer[0]);
  int done = 0;
  double score = hybridize_rebuilt_trees(tree, rs.cycles, rs.findscore, &done);
  report_search_progress(-1.0, 1);
  close_progress_window();
  search_running = 0;
  if (stop_state) {
    out_endline();
    out_string("Search was interrupted...\n");
  }
  // The run starts from the first tree; a better one kept beside it sets
  // the best score of the trees saved.
  if (!rs.keep) score = std::min(score, filter_found_trees("resulting"));
  else
    for (int i = 0; i < ntrees; ++i) score = std::min(score, tree_slot_records[i].score);
  fill_auto_tree_group("rebuild", 0, ntrees);
  if (rs.hybrid) out_printf("Completed %i rounds of hybridization (%i rebuilding cycles)", rebuild_hybrid_rounds, done);
  else out_printf("%i rebuilding cycles completed", done);
  out_newline();
  print_rearrangements();
  out_printf("Saved %i trees, best score %s", ntrees, score_text(score));
  if (subopt != 0.0) out_printf("-%s", score_text(score + subopt));
  out_newline();
  search_running = 1;
}

}  // namespace

void cmd_rebuild() {
  const int c = peek_nonblank();
  if (c >= 0 && c != ';' && c != '=' && c != ':' && !input_at_end())
    err_abort("Give rebuild options with \":\" or \"=\";\nor use \"rebuild;\" to run with current settings");
  if (c == '=' || c == ':') {
    input_getc();
    // The options take effect only when all of them are right.
    RebuildSettings read = rebuild_settings;
    const int count = parse_rebuild_options(read);
    if (c == '=') run_deferred_search_prelude();
    rebuild_settings = read;
    if (c == ':') {
      if (count == 0) print_rebuild_settings();
      else mark_setting_command();
      return;
    }
  }
  run_deferred_search_prelude();
  run_rebuild_command();
}
