#include "search/tree_hybridization.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdint>
#include <vector>

#include "data/auto_save.h"
#include "data/constraint_records.h"
#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "data/weighting_state.h"
#include "engine/fuse_exchange.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "interp/input_stack.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/output.h"
#include "interp/housekeeping.h"
#include "engine/search_prechecks.h"
#include "interp/arena.h"
#include "landmarks/landmark_data.h"
#include "search/command_handlers.h"
#include "weights/implied_weights.h"
#include "interp/command_table.h"
#include "search/duplicate_trees.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/swapping.h"
#include "search/tree_completion.h"
#include "search/tree_fusing.h"

namespace {

inline size_t at(int i) { return static_cast<size_t>(i); }

// Per node of one tree: the taxa below it as a bit set, and their number.
struct PieceSets {
  int words = 0;
  std::vector<uint32_t> bits;
  std::vector<int> count;
  const uint32_t* of(int v) const { return bits.data() + at(v) * at(words); }
};

void describe(const int* tree, PieceSets& p) {
  const int T = packed_ntax, N = packed_nodes, root = T;
  p.words = (T + 31) / 32;
  p.bits.assign(at(N) * at(p.words), 0u);
  p.count.assign(at(N), 0);
  for (int t = 0; t < T; ++t) {
    if ((tree[t] & entry_mask) == 0) continue;
    for (int v = tree[t] & entry_mask;; v = tree[v] & entry_mask) {
      p.bits[at(v) * at(p.words) + at(t / 32)] |= 1u << (t % 32);
      ++p.count[at(v)];
      if (v == root) break;
    }
  }
}

struct Piece {
  int x = -1, y = -1, shared = 0, only_x = 0, only_y = 0;
};

// The pair of nodes, x in A and y in B, whose taxa are nearly the same and
// about half of all: the window of sizes widens, then the tolerance k of
// unshared taxa grows, until a pair qualifies. A tolerance beyond the number
// of taxa finds nothing more: the search gives up. On large trees that can
// take long: each candidate looks at Ctrl-C and the time-out, through the
// search's report in a search and through the meter of the hybrid command
// (which shows the tolerance) outside one.
Piece choose_piece(const PieceSets& A, const PieceSets& B, int k, bool in_search) {
  const int T = packed_ntax, N = packed_nodes;
  int e1 = 5, e2 = 5;
  std::vector<int> candidates;
  char meter_text[40] = "selecting node";
  auto stopping = [&]() {
    if (in_search) report_search_progress(-1.0, 0);
    else progress_update(0, 0, meter_text);
    return stop_state != 0;
  };
  for (;;) {
    const int lo = (50 - e1) * T / 100, hi = (50 + e2) * T / 100;
    candidates.clear();
    for (int v = T + 1; v < N; ++v)
      if (A.count[at(v)] >= lo - k && A.count[at(v)] <= hi + k) candidates.push_back(v);
    for (int i = static_cast<int>(candidates.size()) - 1; i > 0; --i)
      std::swap(candidates[at(i)], candidates[at(random_below(i + 1))]);
    Piece best;
    for (int x : candidates) {
      if (stopping()) return {};
      Piece here;
      for (int y = N - 1; y > T; --y) {
        if (B.count[at(y)] < lo - k || B.count[at(y)] > hi + k) continue;
        int shared = 0, only_x = 0, only_y = 0;
        const uint32_t* a = A.of(x);
        const uint32_t* b = B.of(y);
        for (int w = 0; w < A.words; ++w) {
          shared += std::popcount(a[w] & b[w]);
          only_x += std::popcount(a[w] & ~b[w]);
          only_y += std::popcount(b[w] & ~a[w]);
        }
        if (shared < lo || shared > hi || only_x > k || only_y > k) continue;
        if (shared > here.shared) here = {x, y, shared, only_x, only_y};
      }
      if (here.x >= 0 && here.shared > best.shared) best = here;
    }
    if (best.x >= 0) return best;
    e1 += 3;
    e2 += 3;
    if (e2 >= 35) {
      k += 2;
      e1 = e2 = 10;
      if (k > T) return {};
      if (!in_search) std::snprintf(meter_text, sizeof meter_text, "selecting node (%i)", k);
    }
    if (stopping()) return {};
  }
}

// Into out: A with its piece x replaced by B's piece y; the taxa of either
// piece that the other lacks are left out of the hybrid.
void build_hybrid(const int* A, const PieceSets& pa, int x, const int* B, const PieceSets& pb, int y, int* out) {
  const int T = packed_ntax;
  std::vector<signed char> leave_a(at(T), 0), leave_b(at(T), 0);
  int remembered = -1;
  const uint32_t* a = pa.of(x);
  const uint32_t* b = pb.of(y);
  int shared = 0;
  for (int t = 0; t < T; ++t) {
    const bool in_a = (a[t / 32] >> (t % 32)) & 1u, in_b = (b[t / 32] >> (t % 32)) & 1u;
    if (in_a && !in_b) leave_a[at(t)] = 1;
    if (in_b && !in_a) leave_b[at(t)] = 1;
    if (in_a && in_b) {
      ++shared;
      if (remembered < 0) remembered = t;
    }
  }
  std::vector<int> ra(A, A + packed_nodes), rb(B, B + packed_nodes);
  for (int& e : ra) e &= entry_mask;
  for (int& e : rb) e &= entry_mask;
  reduce_tree(ra.data(), leave_a.data());
  reduce_tree(rb.data(), leave_b.data());
  // The piece in each reduced tree: the lowest ancestor of the remembered
  // taxon holding all the shared taxa.
  // A piece of one shared taxon is that terminal itself: its parent holds
  // other taxa too, and grafting it would leave a node of one child.
  auto piece_node = [&](const std::vector<int>& tree) {
    if (shared == 1) return remembered;
    PieceSets p;
    describe(tree.data(), p);
    int v = tree[at(remembered)];
    while (v != T && p.count[at(v)] < shared) v = tree[at(v)];
    return v;
  };
  const int xa = piece_node(ra), yb = piece_node(rb);
  graft_clade(xa, yb, rb.data(), ra.data(), out);
  // Completion wants the first taxon beside the root.
  reroot_tree(out, 0, T);
  renumber_internal_nodes(out, nullptr);
}

// Completes and scores a hybrid (TBR with swap); canonical numbering.
double complete_hybrid(int* tree, int swap) {
  if (constraints_on && constraint_lock) err_abort("Cannot complete trees under constraints");
  bool missing = false;
  for (int t = 1; t < packed_ntax; ++t)
    if ((tree[t] & entry_mask) == 0) missing = true;
  if (missing && !complete_trees(tree)) return no_score;
  search_algorithm = algo_hybrid;
  double score;
  if (swap) {
    if (stop_state) return no_score;
    score = swap_tbr(tree, 0, 0);
  } else {
    score = score_tree(tree, 1);
  }
  std::vector<int> keep(at(packed_nodes) + 1, 1);
  canonical_renumber(tree, keep.data());
  return score;
}

bool hybrid_is_duplicate(int n, int** list) {
  for (int i = 0; i < n; ++i)
    if (same_tree_collapsed(list[i], list[n])) return true;
  return false;
}

// Shuffles the list, then orders it by increasing score (exchanging the
// vectors' contents).
void sort_tree_list(int m, int** list, std::vector<double>& scores) {
  for (int j = 0; j < m; ++j) {
    const int r = random_below(m);
    std::swap_ranges(list[j], list[j] + packed_nodes, list[r]);
    std::swap(scores[at(j)], scores[at(r)]);
  }
  for (int j = 0; j < m; ++j) scores[at(j)] = score_tree_alone(list[j]);
  std::vector<int> order(at(m));
  for (int j = 0; j < m; ++j) order[at(j)] = j;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return scores[at(a)] < scores[at(b)]; });
  std::vector<std::vector<int>> copies;
  std::vector<double> sorted;
  for (int j : order) {
    copies.emplace_back(list[j], list[j] + packed_nodes);
    sorted.push_back(scores[at(j)]);
  }
  for (int j = 0; j < m; ++j) {
    std::copy(copies[at(j)].begin(), copies[at(j)].end(), list[j]);
    scores[at(j)] = sorted[at(j)];
  }
}

}  // namespace

double hybridize_trees(int* count, int** list, double target, int per_round, int listlen, int swap) {
  const FuseSettings& fs = fuse_settings;
  const int n = *count;
  struct Restore {
    int taxa = ntax, slots = node_slots, trees = ntrees, seed = random_seed, replication = current_replication;
    int* tree = work_tree;
    ~Restore() {
      ntax = taxa;
      node_slots = slots;
      ntrees = trees;
      random_seed = seed;
      current_replication = replication;
      work_tree = tree;
    }
  } restore;
  // The rounds count their hybrids in ntrees, made in slots after the stored
  // trees: an auto-save meanwhile writes the trees stored before the run.
  const AutoSaveWholeTrees whole_trees;
  // The tree routines work in the numbering of the search for the run.
  ntax = packed_ntax;
  node_slots = packed_nodes;
  std::vector<int> keep(at(packed_nodes) + 1, 1);
  std::vector<double> scores(at(std::max(listlen, n)) + 1, no_score);
  double best = no_score;
  for (int i = 0; i < n; ++i) {
    for (int v = 0; v < packed_nodes; ++v) list[i][v] &= entry_mask;
    canonical_renumber(list[i], keep.data());
    scores[at(i)] = score_tree_alone(list[i]);
    best = std::min(best, scores[at(i)]);
  }
  if (!fuse_keep_seed) seed_random();
  if (n > 0 && (best_score < 0 || best < best_score)) best_score = best;
  random_seed = -1;
  ntrees = per_round;
  int* kept_reference = collapsed_reference;
  collapsed_reference = nullptr;
  int w = n, last_improving = 0;
  PieceSets p1, p2;
  std::vector<int> scratch(at(packed_nodes) + 2);
  fuse_round = 0;
  for (int r = 0; r < fs.hybrid_rounds && w >= 2; ++r) {
    fuse_round = r;
    current_replication = r;
    if (r > 0 && fs.hybrid_keep >= 0) {
      sort_tree_list(w, list, scores);
      w = (fs.hybrid_keep > 0 && fs.hybrid_keep <= n) ? fs.hybrid_keep : n;
    }
    bool ended = false;
    for (int j = 0; j < per_round && !ended; ++j) {
      if (w + 2 > listlen) break;
      current_tree_slot = j;
      const int P1 = random_below(w);
      int P2 = random_below(w);
      while (P2 == P1) P2 = random_below(w);
      const double s1 = scores[at(P1)], s2 = scores[at(P2)];
      describe(list[P1], p1);
      describe(list[P2], p2);
      const Piece piece = choose_piece(p1, p2, fs.hybrid_sample, true);
      if (piece.x < 0) {
        if (stop_state) break;
        continue;
      }
      // Both hybrids are built from the parents as they are now.
      std::vector<int> parent1(list[P1], list[P1] + packed_nodes), parent2(list[P2], list[P2] + packed_nodes);
      auto make = [&](const std::vector<int>& a, const PieceSets& pa, int x, const std::vector<int>& b,
                      const PieceSets& pb, int y, int* c, double* h) {
        build_hybrid(a.data(), pa, x, b.data(), pb, y, list[w]);
        *h = complete_hybrid(list[w], swap);
        if (*h < best) {
          best = *h;
          if (best_score < 0 || best < best_score) best_score = best;
          last_improving = r;
        }
        if (stop_state || *h >= no_score || hybrid_is_duplicate(w, list)) {
          *c = 0;
          return false;
        }
        *c = *h < s1 ? 1 : (*h < s2 && (s2 > s1 || *h >= s1)) ? 2 : 0;
        scores[at(w)] = *h;
        ++w;
        return true;
      };
      int c1 = 0, c2 = 0;
      double h1 = no_score, h2 = no_score;
      make(parent1, p1, piece.x, parent2, p2, piece.y, &c1, &h1);
      if (stop_state) break;
      const bool kept2 = make(parent2, p2, piece.y, parent1, p1, piece.x, &c2, &h2);
      if (fs.replace) {
        const int idx2 = w - 1;
        if (c1) {
          const int target_slot = c1 == 1 ? P1 : P2;
          const int idx1 = kept2 ? w - 2 : w - 1;
          std::copy(list[idx1], list[idx1] + packed_nodes, list[target_slot]);
          scores[at(target_slot)] = scores[at(idx1)];
          if (kept2) {
            std::copy(list[idx2], list[idx2] + packed_nodes, list[idx1]);
            scores[at(idx1)] = scores[at(idx2)];
          }
          --w;
        }
        if (c2 && c2 != c1) {
          const int target_slot = c2 == 1 ? P1 : P2;
          std::copy(list[w - 1], list[w - 1] + packed_nodes, list[target_slot]);
          scores[at(target_slot)] = scores[at(w - 1)];
          --w;
        }
      }
      if (w >= listlen - 2 || (fs.replace && fs.clog > 0 && w > n * (fs.clog + 1))) {
        sort_tree_list(w, list, scores);
        if (fs.hybrid_keep < n) w = n;
        else if (fs.hybrid_keep < w) w = fs.hybrid_keep;
      }
      if (status_every_trees && j % status_every_trees == 0) report_search_progress(std::min(h1, h2), 1);
      if ((target >= 0 && best <= target) || stop_state) ended = true;
      else report_search_progress(best, 0);
    }
    if (status_every_reps > 0 && r % status_every_reps == 0) report_search_progress(best, 1);
    fuse_round = r + 1;
    if ((target >= 0 && best <= target) || stop_state) break;
    if (fs.autostop && r - last_improving > fs.autostop) break;
  }
  collapsed_reference = kept_reference;
  *count = w;
  return best;
}

// ---- The command --------------------------------------------------------------------

namespace {

// Completes stored tree t (full numbering): "+" only adds the missing taxa,
// "*" adds them and swaps the whole tree with TBR, "!" adds them and swaps
// only the taxa added (TBR clips just those terminals).
void complete_tree_command(int t, int c) {
  if (aw_on || (xkimp_on && kimp_on)) err_abort("Sorry, this option is not available for current weighting method");
  if (landmark_chars_used) err_abort("Sorry, this option is not available for landmark data");
  ram_unlock_if_held(&opt_lock);
  ram_unlock_if_held(&search_lock);
  const int* stored_tree = tree_buffer[t];
  bool incomplete = false;
  for (int x = 0; x < ntax; ++x) {
    const bool present = stored_tree[x] != 0;
    if (present && !taxon_active[x]) err_abort("Tree to complete cannot have any inactive taxa");
    if (!present && taxon_active[x]) incomplete = true;
  }
  std::vector<int> tree(stored_tree, stored_tree + node_slots);
  tree.resize(at(node_slots) + 2, 0);
  prepare_start_trees(tree.data(), random_seed, 1, 0);
  // The search data as for implicit enumeration, with the stored trees
  // hidden (the prelude gives them back on an error).
  const int kept_trees = ntrees;
  prepare_search(cmd_ienum, ';');
  if (neg_constraint_words || constraint_tree_on) err_abort("Cannot complete trees under negative or tree constraints");
  out_string("Completing ");
  if (c == '*') out_string("and swapping ");
  out_printf("tree %i", t);
  if (c == '!') out_string(" and swapping newly added taxa");
  out_newline();
  // "!" swaps only the taxa it adds: a complete tree has none, so there is
  // no swap to report.
  const bool nothing_to_swap = c == '!' && !incomplete;
  report_active = search_report_wanted();
  if (!nothing_to_swap) report_search_progress(-1.0, 0);
  struct WorkBack {
    int* tree = work_tree;
    ~WorkBack() { work_tree = tree; }
  } work_back;
  pack_tree(tree.data());
  // For "!", the terminals missing before completion are the only clips.
  std::vector<unsigned char> added(tree.size(), 0);
  struct MarksBack {
    ~MarksBack() {
      marked_only = 0;
      clade_marks = nullptr;
    }
  } marks_back;
  if (c == '!')
    for (int x = 0; x < packed_ntax; ++x) added[static_cast<size_t>(x)] = tree[static_cast<size_t>(x)] == 0;
  bool completed = true;
  if (incomplete) completed = complete_trees(tree.data());
  double score = no_score, tbr = no_score;
  if (completed) score = score_tree(tree.data(), 1);
  if (nothing_to_swap) tbr = score;
  if (completed && c != '+' && !stop_state && !nothing_to_swap) {
    search_algorithm = algo_tbr;
    if (c == '!') {
      clade_marks = added.data();
      marked_only = 1;
    }
    tbr = swap_tbr(tree.data(), 0, 0);
  }
  if (!nothing_to_swap) report_search_progress(-1.0, 1);
  if (stop_state) {
    out_endline();
    out_string("Search was interrupted...\n");
  }
  close_progress_window();
  unpack_tree(tree.data(), nullptr);
  reset_search_state();
  ntrees = kept_trees;
  if (completed) {
    renumber_internal_nodes(tree.data(), nullptr);
    std::copy(tree.begin(), tree.begin() + node_slots, tree_buffer[t]);
    tree_changed = 1;
  }
  if (c == '*') print_rearrangements();
  if (!completed) return;
  if (incomplete) out_printf("Completed tree (score %s)", score_text(score));
  else out_printf("Tree %i already complete (score %s)", t, score_text(score));
  if (c != '+') out_printf(", TBR score %s", score_text(tbr));
  out_newline();
}

// Crosses stored trees first and second (full numbering) with tolerance k
// and stores the two hybrids.
void cross_stored_trees(int first, int second, int k) {
  FullNumberingCounts full_numbering;
  for (int t : {first, second}) {
    const int* tree = tree_buffer[t];
    for (int v = ntax + 1; v < tree[ntax]; ++v) {
      int children = 0;
      for (int u = 0; u < tree[ntax]; ++u)
        if (u != ntax && tree[u] == v) ++children;
      if (children != 2) err_printf("Tree %i has polytomies -- trees to hybridize must be dichotomous", t);
    }
  }
  seed_random();
  PieceSets pa, pb;
  describe(tree_buffer[first], pa);
  describe(tree_buffer[second], pb);
  const Piece piece = choose_piece(pa, pb, k, false);
  progress_end();
  if (piece.x < 0) err_printf("Trees %i and %i share no piece to exchange", first, second);
  std::vector<int> a(tree_buffer[first], tree_buffer[first] + node_slots);
  std::vector<int> b(tree_buffer[second], tree_buffer[second] + node_slots);
  std::vector<int> hybrid(at(node_slots) + 2, 0);
  build_hybrid(a.data(), pa, piece.x, b.data(), pb, piece.y, hybrid.data());
  std::copy(hybrid.begin(), hybrid.begin() + node_slots, tree_buffer[ntrees]);
  append_tree(nullptr, 0);
  build_hybrid(b.data(), pb, piece.y, a.data(), pa, piece.x, hybrid.data());
  std::copy(hybrid.begin(), hybrid.begin() + node_slots, tree_buffer[ntrees]);
  append_tree(nullptr, 0);
  out_printf("Exchanged piece of %i shared taxa (%i-%i unshared), trees %i-%i", piece.shared, piece.only_x, piece.only_y,
             first, second);
  out_newline();
}

}  // namespace

void cmd_hybrid() {
  need_trees();
  int c = peek_nonblank();
  bool complete_after = true;
  if (c == '-') {
    input_getc();
    complete_after = false;
    c = peek_nonblank();
  }
  if (c == '+' || c == '*' || c == '!') {
    input_getc();
    const long long t = read_int();
    check_tree_number(t);
    if (tree_buffer[t][outgroup] == 0)
      err_printf("Tree %i can't be processed --it doesn't include current outgroup (%s)", static_cast<int>(t),
                 taxon_print_name(outgroup));
    complete_tree_command(static_cast<int>(t), c);
    return;
  }
  std::vector<signed char> flags(at(ntrees), 0);
  const int listed = parse_list(flags.data(), ntrees, "tree", nullptr);
  if (listed > 2) err_abort("You can specify only TWO trees");
  if (listed < 2) err_abort("You must specify TWO trees for hybridization");
  int k = 5;
  if (peek_nonblank() == '/') {
    input_getc();
    const long long n = read_int();
    if (n < 0) err_abort("Give number of unshared taxa to tolerate");
    k = static_cast<int>(std::min<long long>(n, ntax));
  }
  if (maxtrees - ntrees < 2) err_abort("Tree buffer is full");
  int first = -1, second = -1;
  for (int i = 0; i < ntrees; ++i)
    if (flags[at(i)] > 0) (first < 0 ? first : second) = i;
  cross_stored_trees(first, second, k);
  if (!complete_after) return;
  complete_tree_command(ntrees - 2, '*');
  if (!stop_state) complete_tree_command(ntrees - 1, '*');
}
