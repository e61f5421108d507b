// The full score of a binary tree on the search packing (down-pass of every
// internal node, optionally the up-pass of final and branch sets), the
// three-taxon start of Wagner builds, the score with terminal counts and
// subtree steps of tree fusing, and the swappers' rearrangement count.
#include <algorithm>
#include <new>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_use.h"
#include "engine/aw_packed_score.h"
#include "engine/character_kinds.h"
#include "engine/search_engine.h"
#include "interp/settings.h"
#include "weights/implied_weights.h"

namespace {

// Under implied weighting every record starts at its internal less its
// minimum steps, the discrete slots shifted by the fit tables' offset;
// otherwise the Sankoff records start at 0.
void start_current_steps() {
  if (kimp_on) {
    for (int s = 0; s < packed_slot_count; ++s) {
      PackedCharRecord& r = packed_char_records[s];
      r.current_steps = r.internal_steps - r.min_steps + (s < discrete_slot_count ? fit_table_offset : 0);
    }
    for (int c = 0; c < cont_informative_count; ++c)
      cont_records[c].current_steps = cont_records[c].internal_steps - cont_records[c].min_steps;
    return;
  }
  for (int s = first_sank16_slot; s < packed_slot_count; ++s) packed_char_records[s].current_steps = 0;
}

// Up-pass of the internal nodes below the root (node_list order) and, when
// asked, of every present terminal.
void uppass_tree(int internal, bool terminals) {
  uppass_root_sets();
  const bool packed = end_8bit_words != 0;
  const bool wide = wide_char_count != 0;
  for (int i = 1; i < internal; ++i) {
    if (packed) uppass_node_packed(node_list[i]);
    if (wide) uppass_node_wide(node_list[i]);
  }
  if (!terminals) return;
  // Taxa absent from the tree (parent 0) have no branch.
  for (int t = packed_ntax - 1; t >= 0; --t) {
    if (work_tree[t] == 0) continue;
    if (packed) uppass_node_packed(t);
    if (wide) uppass_node_wide(t);
  }
}

// Asks the processor to bring `bytes` from `words` into the cache.
inline void prefetch_words(const uint32_t* words, size_t bytes) {
  const char* p = reinterpret_cast<const char*>(words);
  for (size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(p + offset);
}

inline double clamp_extra(double h) { return h > 0.0 ? h : 0.0; }

// A node's branch parts become copies of its down-pass parts.
void copy_down_to_branch(int node) {
  const NodeSetRecord& s = node_sets[node];
  std::copy(s.down, s.down + set_words, s.branch);
  const int sankoffs = wide_sankoff_count();
  for (int u = 0; u < sankoffs; ++u) {
    const int n = packed_char_records[sankoff_field(u).slot].nstates;
    std::copy(search_sankoff_costs[node].down[u], search_sankoff_costs[node].down[u] + n,
              search_sankoff_costs[node].branch[u]);
  }
  if (cont_informative_count)
    std::copy(cont_ranges[node].down, cont_ranges[node].down + cont_informative_count, cont_ranges[node].branch);
}

// The score alone on packed words, in climbs from the terminals that the
// kernels make whole (see TreeClimb): each inner node's down-pass words go
// to a scratch row only until its parent has read them, so that the few
// rows in use stay in the cache instead of a whole tree's words going out
// to memory. No child arrays or node list are needed, and the terminals'
// words are read in the order they lie in memory.
class ScoreRows {
 public:
  ScoreRows() = default;
  ScoreRows(const ScoreRows&) = delete;
  ScoreRows& operator=(const ScoreRows&) = delete;
  ~ScoreRows() { release(); }

  // Steps of the packed words and the 32-bit characters of every inner
  // node of the tree (unit weights, between begin_wide_tally and
  // end_wide_tally).
  int climb(const int* tree) {
    prepare();
    const int nodes = packed_nodes;
    // The climbs read the tree in no order: ask for all of it at once.
    for (int i = 0; i < nodes; i += 16) __builtin_prefetch(tree + i);
    TreeClimb c{};
    c.tree = tree;
    static_assert(sizeof(NodeSetRecord) % sizeof(uint32_t*) == 0);
    c.terminals = {&node_sets[0].down, static_cast<int>(sizeof(NodeSetRecord) / sizeof(uint32_t*))};
    c.ntax = packed_ntax;
    c.nodes = nodes;
    c.rows = rows_;
    c.row_words = static_cast<long>(row_words_);
    c.free_rows = free_.data();
    c.free_count = row_count_;
    c.row_of = row_of_.data();
    c.waiting_words = waiting_words_.data();
    c.waiting = waiting_.data();
    c.round = round_;
    // Where the terminals' words are too many for the core's own cache,
    // the first lines of the next node's waiting child are asked for ahead
    // (where they fit, asking costs more than it saves).
    const size_t terminal_bytes = static_cast<size_t>(packed_ntax) * row_words_ * sizeof(uint32_t);
    c.lines_ahead = terminal_bytes > (size_t{256} << 10) ? 10 : 0;
    c.limit = set_words;
    c.r = {end_2bit_words, end_4bit_words, end_8bit_words};
    c.wide_at = end_16bit_words;
    c.wide_count = count_32bit;
    // The 32-bit characters' weights and counts in arrays of their own, so
    // that a node's are summed in one run of words; the counts go to the
    // records' current steps after the climbs.
    const size_t wide = static_cast<size_t>(count_32bit);
    const PackedCharRecord* wide_records = wide ? packed_char_records + wide32_field(0).slot : nullptr;
    // Both with eight places of slack on either side, and placed so that
    // the blocks of eight words at multiples of eight read and write them
    // at multiples of 32 bytes (a block across two cache lines costs more,
    // and the tallies are read back from the stores of the node before).
    weights_.assign(wide + 32, 0);
    tally_.assign(wide + 32, 0);
    const size_t w_at = block_aligned(weights_.data()), t_at = block_aligned(tally_.data());
    for (size_t j = 0; j < wide; ++j) weights_[w_at + j] = wide_records[j].weight;
    c.weights = weights_.data() + w_at;
    c.tally = tally_.data() + t_at;
    const int total = packed_kernels.score_climb(c);
    for (size_t j = 0; j < wide; ++j)
      packed_char_records[wide32_field(0).slot + static_cast<int>(j)].current_steps += tally_[t_at + j];
    return total;
  }

 private:
  // One row for every inner node (the pages of those a climb never takes
  // are never touched).
  uint32_t* rows_ = nullptr;
  int row_count_ = 0;
  size_t row_words_ = 0;
  // Free rows, the last given back on top, and two spare places.
  std::vector<int> free_;
  // Per node: its row (-1 for a terminal) and, while it waits for its
  // second child, the first child's words; waiting_ holds the round in
  // which the first child came (no clearing between trees).
  std::vector<int> row_of_;
  std::vector<const uint32_t*> waiting_words_;
  std::vector<unsigned> waiting_;
  unsigned round_ = 0;
  std::vector<int> weights_, tally_;

  // The first place from 8 where item j - wide_at lies at a multiple of
  // 32 bytes for every j a multiple of eight.
  static size_t block_aligned(const int* data) {
    const uintptr_t wanted = 4u * static_cast<uintptr_t>(end_16bit_words);
    size_t at = 8;
    while (((reinterpret_cast<uintptr_t>(data + at) - wanted) & 31u) != 0 && at < 15) ++at;
    return at;
  }
  void release() {
    if (rows_) ::operator delete[](rows_, std::align_val_t(64));
    rows_ = nullptr;
    row_count_ = 0;
  }
  // Every row free, rows as wide and as many as the present packing needs,
  // a new round.
  void prepare() {
    const size_t words = (static_cast<size_t>(set_words) + 15) & ~size_t{15};
    const int inner = packed_nodes - packed_ntax > 0 ? packed_nodes - packed_ntax : 0;
    if (words != row_words_ || inner + 1 > row_count_) {
      release();
      row_words_ = words;
      row_count_ = inner + 1;
      rows_ = static_cast<uint32_t*>(::operator new[](static_cast<size_t>(row_count_) * words * sizeof(uint32_t),
                                                      std::align_val_t(64)));
    }
    const size_t nodes = static_cast<size_t>(packed_nodes);
    if (row_of_.size() < nodes) row_of_.resize(nodes, -1);
    if (waiting_words_.size() < nodes) waiting_words_.resize(nodes, nullptr);
    if (waiting_.size() < nodes) {
      waiting_.assign(nodes, 0);
      round_ = 0;
    }
    if (++round_ == 0) {
      std::fill(waiting_.begin(), waiting_.end(), 0u);
      round_ = 1;
    }
    free_.resize(static_cast<size_t>(row_count_) + 2);
    for (int r = 0; r < row_count_; ++r) free_[static_cast<size_t>(r)] = row_count_ - 1 - r;
  }
};
ScoreRows score_rows;

// Data the score alone handles in scratch rows: unit weights, no implied
// weighting, only packed and 32-bit characters, nothing scored beside them.
bool scored_in_rows() {
  return unit_weights && !kimp_on && !count_16bit && !wide_sankoff_count() && !cont_char_count &&
         !landmark_chars_used && !iiw_in_effect && !(count_node_steps && node_steps);
}

}  // namespace

double score_tree_alone(int* tree) {
  if (!scored_in_rows()) return score_tree(tree, 0);
  note_set_rewrite();
  work_tree = tree;
  start_current_steps();
  const int total = constant_steps + score_rows.climb(tree);
  return static_cast<double>(total);
}

double score_tree(int* tree, int mode) {
  note_set_rewrite();
  build_child_arrays(tree);
  work_tree = tree;
  DownpassRoutine down = select_downpass_routine();
  // The score alone reads no union words: those of the packed words under
  // unit weights and of the 32-bit characters are not written (half the
  // stores of the pass), and mode 4 makes them afresh before its up-pass.
  const bool unions = mode >= 2;
  if (!unions && down == downpass_node_packed) down = downpass_node_packed_steps;
  const DownpassRoutine wide_down = unions ? downpass_node_wide_tallied : downpass_node_wide_tallied_steps;
  const int internal = list_internal_nodes(tree, node_list);
  // While a swapper runs, its node-cluster records would be set up here;
  // the TBR swapper keeps none yet.
  double score = 0.0;
  if (mode <= 3) {
    int total = constant_steps;
    start_current_steps();
    // Both parts of a node in one go, while its words are in the cache
    // (the parts share no words and no counts).
    cont_total = 0.0;
    const bool packed = end_8bit_words != 0, wide = wide_char_count != 0;
    const size_t node_bytes = static_cast<size_t>(set_words) * sizeof(uint32_t);
    // The packed words and the 32-bit characters of a node in one call
    // where nothing else is wide.
    const bool fused = packed && wide && down == downpass_node_packed_steps && count_32bit > 0 && !count_16bit &&
                       !wide_sankoff_count() && !cont_informative_count;
    if (wide) begin_wide_tally();
    for (int i = internal - 1; i >= 0; --i) {
      const int node = node_list[i];
      // The children of the next node are mostly far apart in memory: ask
      // for the first half of their words now, so they arrive while this
      // node is worked (the processor's own prefetcher follows on with the
      // rest; asking for all of them measured slower).
      if (i > 0) {
        const int next = node_list[i - 1];
        prefetch_words(node_sets[first_child[next]].down, node_bytes / 2);
        prefetch_words(node_sets[second_child[next]].down, node_bytes / 2);
      }
      if (fused) {
        total += downpass_node_unit_score(node);
        continue;
      }
      if (packed) total += down(node);
      if (wide) total += wide_down(node);
    }
    if (wide) end_wide_tally();
    if (kimp_on) {
      score = sum_implied_fits();
    } else {
      score = static_cast<double>(total);
      if (cont_char_count) score += 0.001 * cont_total + constant_cont_steps;
    }
    // Landmark characters are scored exactly, beside the packed data.
    if (landmark_chars_used && !skip_landmark_score) {
      landmark_tree_part = landmark_kind.tree_score(tree);
      score += landmark_tree_part;
    }
    // Complexes weighted individually are scored on the whole tree.
    if (iiw_in_effect && !skip_landmark_score) score += complex_kind.iiw_tree_score(tree);
  }
  if (mode > 3) refresh_unions(node_list, internal);
  if (mode >= 2) uppass_tree(internal, mode == 3);
  // The passes above keep the node sets that the joins of the searches
  // read; the score of the tree is its auto-weighted one.
  if (aw_on && kimp_on) score = aw_score_packed_tree(tree);
  return score;
}

double score_partial_tree(int* tree, const int* tops, int count) {
  build_child_arrays(tree);
  work_tree = tree;
  const DownpassRoutine down = select_downpass_routine();
  const int internal = list_internal_nodes(tree, node_list);
  // The inner nodes of every detached clade after the tree's own, each
  // clade breadth first from its top.
  int listed = internal;
  for (int k = 0; k < count; ++k) {
    if (tops[k] <= packed_ntax) continue;
    const int first = listed;
    node_list[listed++] = tops[k];
    for (int i = first; i < listed; ++i)
      for (int child : {first_child[node_list[i]], second_child[node_list[i]]})
        if (child > packed_ntax) node_list[listed++] = child;
  }
  int total = constant_steps;
  start_current_steps();
  cont_total = 0.0;
  const bool packed = end_8bit_words != 0, wide = wide_char_count != 0;
  // Children come after their parents in each part of the list.
  for (int i = listed - 1; i >= 0; --i) {
    if (packed) total += down(node_list[i]);
    if (wide) total += downpass_node_wide(node_list[i]);
  }
  double score;
  if (kimp_on) {
    score = sum_implied_fits();
  } else {
    score = static_cast<double>(total);
    if (cont_char_count) score += 0.001 * cont_total + constant_cont_steps;
  }
  uppass_tree(internal, true);
  for (int k = 0; k < count; ++k) refresh_clade_sets(tops[k]);
  return score;
}

double build_wagner_start(int a, int b, int c) {
  int* tree = work_tree;
  const int root = packed_ntax;
  const int inner = root + 1;
  for (int t = 0; t < packed_ntax; ++t) tree[t] = 0;
  tree[inner] = root;
  tree[a] = root;
  tree[b] = inner;
  tree[c] = inner;
  tree[root] = root + 2;
  first_child[root] = a;
  second_child[root] = inner;
  first_child[inner] = b;
  second_child[inner] = c;
  next_sister[a] = inner;
  next_sister[inner] = a;
  next_sister[b] = c;
  next_sister[c] = b;
  start_current_steps();
  const DownpassRoutine down = select_downpass_routine();
  int total = constant_steps;
  if (end_8bit_words) {
    total += down(inner);
    total += down(root);
  }
  if (wide_char_count) {
    cont_total = 0.0;
    total += downpass_node_wide(inner);
    total += downpass_node_wide(root);
  }
  double score = static_cast<double>(total);
  if (cont_char_count) score += 0.001 * cont_total + constant_cont_steps;
  if (kimp_on && xkimp_on) refresh_set_homoplasy();
  uppass_root_sets();
  for (int node : {inner, b, c}) {
    if (end_8bit_words) uppass_node_packed(node);
    if (wide_char_count) uppass_node_wide(node);
  }
  // Constraints during searches set up their counts of the start tree
  // themselves.
  return score;
}

double rearrangement_count() {
  const uint64_t billions = rearrangement_counter / 1000000000u;
  const uint64_t rest = rearrangement_counter % 1000000000u;
  return static_cast<double>(billions) * 1000000000.0 + static_cast<double>(rest);
}

// ---- Score with subtree counts ------------------------------------------------------

double score_tree_with_counts(int* tree, int copy_branches, int* counts) {
  note_set_rewrite();
  build_child_arrays(tree);
  work_tree = tree;
  // Without the per-node tables of fusing, implied weighting counts the
  // steps in the records as the full score does.
  const bool tables = kimp_on && subtree_field_steps != nullptr;
  DownpassRoutine down;
  if (unit_weights && !kimp_on) down = downpass_node_packed;
  else if (kimp_on) down = tables ? downpass_node_subtree_steps : downpass_node_char_steps;
  else if (field_weights) down = downpass_node_field_weights;
  else down = downpass_node_word_weights;
  const DownpassRoutine wide = kimp_on ? (tables ? downpass_node_wide_counts : downpass_node_wide)
                                       : downpass_node_wide_plain;
  const int internal = list_internal_nodes(tree, node_list);
  for (int i = 0; i < internal; ++i) counts[node_list[i]] = terminal_counts[node_list[i]];
  if (kimp_on) {
    start_current_steps();
    if (tables)
      for (int c = 0; c < cont_informative_count; ++c) cont_records[c].current_steps = 0;
  }
  count_node_steps = 1;
  cont_total = 0.0;
  int total = constant_steps;
  for (int i = internal - 1; i >= 0; --i) {
    const int node = node_list[i];
    if (node_steps) {
      const int fc = first_child[node], sc = second_child[node];
      node_steps[node] = (fc < packed_ntax ? 0 : node_steps[fc]) + (sc < packed_ntax ? 0 : node_steps[sc]);
    }
    if (end_8bit_words) total += down(node);
    if (wide_char_count) total += wide(node);
  }
  double score;
  if (!kimp_on) {
    score = static_cast<double>(total);
    if (cont_char_count) score += 0.001 * cont_total + constant_cont_steps;
  } else {
    score = tables ? iw_tree_fit_with_counts() : sum_implied_fits();
  }
  count_node_steps = 0;
  if (copy_branches) {
    for (int i = 0; i < internal; ++i) copy_down_to_branch(node_list[i]);
    for (int t = 0; t < packed_ntax; ++t)
      if (tree[t] != 0) copy_down_to_branch(t);
  }
  return score;
}

double iw_tree_fit_with_counts() {
  const int root = packed_ntax;
  return iw_fit_of_steps(subtree_field_steps[root], subtree_cont_steps ? subtree_cont_steps[root] : nullptr);
}

double iw_fit_of_steps(const int* steps, const int* cont_steps) {
  double fit = 0.0;
  const int last = fit_table_size - 1;
  for (int s = 0; s < discrete_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    if (!r.min_steps) continue;
    const int extra = steps[s] + fit_table_offset + r.internal_steps - r.min_steps;
    fit += r.weight * fit_values[std::max(0, std::min(extra, last))];
  }
  for (int s = first_sank16_slot; s < packed_slot_count; ++s) {
    const PackedCharRecord& r = packed_char_records[s];
    if (!r.min_steps) continue;
    const double unit = r.set_code > 0 ? r.set_code : 1;
    const double d = clamp_extra((steps[s] + r.internal_steps - r.min_steps) / unit);
    fit += r.weight * d / (d + kval);
  }
  for (int c = 0; c < cont_informative_count; ++c) {
    const ContRecord& r = cont_records[c];
    const int counted = cont_steps ? cont_steps[c] : r.current_steps;
    const double h = clamp_extra(0.001 * (counted + r.internal_steps - r.min_steps));
    fit += r.weight * h / (h + kval);
  }
  return fit;
}
