// Exchange evaluation of tree fusing. The donor D is scored first: its
// down-pass sets are copied into the branch words of its nodes (nothing
// else reads branch words until the next full scoring), its partial lengths
// go to the donor store. The receiver W is scored next into the receiver
// store. An exchange of W's subtree at a for D's subtree at b then costs one
// Fitch step per node of the path from a to the root: the donor's sets at b
// meet the down-pass sets of a's sister, the result meets the sister of the
// parent, and so on; the steps of the sisters' subtrees come from the store.
#include "engine/fuse_exchange.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_use.h"
#include "data/weighting_state.h"
#include "engine/packed_kernels.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/tree_entry_bits.h"
#include "interp/settings.h"
#include "weights/implied_weights.h"

namespace {

// Work memory, grown when a packing needs more and kept between runs.
std::vector<uint32_t> path_sets[2];
std::vector<uint32_t> union_scratch;
std::vector<uint32_t> mark_scratch;
std::vector<int> char_counters;
std::vector<int> graft_scratch, child_one, child_two, renumbered, walk_queue;

inline PackedRanges packed_ranges() { return {end_2bit_words, end_4bit_words, end_8bit_words}; }

// First slot of a packed word.
inline int word_first_slot(int word) {
  if (word < end_2bit_words) return 16 * word;
  if (word < end_4bit_words) return 16 * end_2bit_words + 8 * (word - end_2bit_words);
  return 16 * end_2bit_words + 8 * (end_4bit_words - end_2bit_words) + 4 * (word - end_4bit_words);
}
inline int word_field_bits(int word) { return word < end_2bit_words ? 2 : word < end_4bit_words ? 4 : 8; }

void size_work() {
  const size_t words = static_cast<size_t>(std::max(set_words, 1));
  for (auto& v : path_sets)
    if (v.size() < words) v.resize(words);
  if (union_scratch.size() < words) union_scratch.resize(words);
  if (mark_scratch.size() < words) mark_scratch.resize(words);
  if (char_counters.size() < static_cast<size_t>(packed_slot_count) + 1)
    char_counters.resize(static_cast<size_t>(packed_slot_count) + 1);
}

// One Fitch step of the path: the parent's working sets from the working
// sets x of a node and the down-pass sets s of its sister. Returns the
// weighted steps; under implied weighting adds 1 to the counter of every
// character with a step instead and returns 0.
int path_step(const uint32_t* x, const uint32_t* s, uint32_t* out) {
  int steps = 0;
  if (end_8bit_words) {
    if (unit_weights && !kimp_on) {
      steps = packed_kernels.down_unit(x, s, out, union_scratch.data(), packed_ranges());
    } else {
      uint32_t* marks = mark_scratch.data();
      packed_kernels.down_marks(x, s, out, union_scratch.data(), marks, packed_ranges());
      for (int w = 0; w < end_8bit_words; ++w) {
        uint32_t e = marks[w];
        if (!e) continue;
        if (!kimp_on && !field_weights) {
          steps += std::popcount(e) * word_weights[w];
          continue;
        }
        const int first = word_first_slot(w), bits = word_field_bits(w);
        do {
          const int slot = first + std::countr_zero(e) / bits;
          if (kimp_on) ++char_counters[static_cast<size_t>(slot)];
          else steps += packed_char_records[slot].weight;
          e &= e - 1;
        } while (e);
      }
    }
  }
  // 16- and 32-bit nonadditive fields, one character each.
  auto wide_field = [&](const WideField& f) {
    const uint32_t a = field_of(x, f), b = field_of(s, f);
    const uint32_t c = a & b;
    set_field(out, f, c ? c : (a | b));
    if (c) return;
    if (kimp_on) ++char_counters[static_cast<size_t>(f.slot)];
    else steps += packed_char_records[f.slot].weight;
  };
  for (int j = 0; j < count_16bit; ++j) wide_field(wide16_field(j));
  for (int j = 0; j < count_32bit; ++j) wide_field(wide32_field(j));
  return steps;
}

// Child lists of a binary tree (packed numbering; absent taxa skipped) into the two
// arrays, children in increasing node order.
void list_children(const int* tree, std::vector<int>& one, std::vector<int>& two) {
  const int N = packed_nodes, root = packed_ntax;
  one.assign(static_cast<size_t>(N), -1);
  two.assign(static_cast<size_t>(N), -1);
  // Entries past the node count are stale (a reduced tree uses fewer).
  const int used = std::min(N, tree[root] & entry_mask);
  for (int i = 0; i < used; ++i) {
    if (i == root) continue;
    const int p = tree[i] & entry_mask;
    if (p < root || p >= N) continue;
    if (one[static_cast<size_t>(p)] < 0) one[static_cast<size_t>(p)] = i;
    else two[static_cast<size_t>(p)] = i;
  }
}

}  // namespace

void graft_clade(int a, int b, const int* D, const int* W, int* out) {
  const int T = packed_ntax, root = T, N = packed_nodes;
  std::fill(out, out + N, 0);
  renumbered.assign(static_cast<size_t>(N), -1);
  list_children(W, child_one, child_two);
  int next = root;
  renumbered[static_cast<size_t>(root)] = next++;
  int graft_parent = root;
  // Replacing the root's clade leaves nothing of W: the result is D's clade,
  // its top node becoming the root.
  walk_queue.assign(a == root ? 0 : 1, root);
  for (size_t k = 0; k < walk_queue.size(); ++k) {
    const int q = walk_queue[k];
    const int nq = renumbered[static_cast<size_t>(q)];
    for (int c : {child_one[static_cast<size_t>(q)], child_two[static_cast<size_t>(q)]}) {
      if (c < 0) continue;
      if (c == a) {
        graft_parent = nq;
        continue;
      }
      if (c < T) {
        out[c] = nq;
        continue;
      }
      renumbered[static_cast<size_t>(c)] = next;
      out[next++] = nq;
      walk_queue.push_back(c);
    }
  }
  // A terminal grafted alone hangs from the graft's parent itself.
  if (b < T) {
    out[b] = graft_parent;
    out[root] = next;
    return;
  }
  list_children(D, child_one, child_two);
  renumbered.assign(static_cast<size_t>(N), -1);
  if (a == root) {
    renumbered[static_cast<size_t>(b)] = root;
  } else {
    renumbered[static_cast<size_t>(b)] = next;
    out[next++] = graft_parent;
  }
  walk_queue.assign(1, b);
  for (size_t k = 0; k < walk_queue.size(); ++k) {
    const int q = walk_queue[k];
    const int nq = renumbered[static_cast<size_t>(q)];
    for (int c : {child_one[static_cast<size_t>(q)], child_two[static_cast<size_t>(q)]}) {
      if (c < 0) continue;
      if (c < T) {
        out[c] = nq;
        continue;
      }
      renumbered[static_cast<size_t>(c)] = next;
      out[next++] = nq;
      walk_queue.push_back(c);
    }
  }
  out[root] = next;
}

namespace {

// Points the engine's per-node stores at one of the two sets of fusing,
// and back.
struct StoreChoice {
  int* steps = node_steps;
  int** tables = subtree_field_steps;
  explicit StoreChoice(int set) {
    node_steps = fuse_node_steps[set];
    subtree_field_steps = kimp_on ? fuse_field_steps[set] : nullptr;
  }
  ~StoreChoice() {
    node_steps = steps;
    subtree_field_steps = tables;
  }
};

void copy_counts(int* counts) {
  for (int t = 0; t < packed_ntax; ++t) counts[t] = 1;
  for (int i = packed_ntax; i < packed_nodes; ++i) counts[i] = terminal_counts[i];
}

}  // namespace

bool fuse_exchange_incremental() {
  if (wide_sankoff_count() != 0 || cont_char_count != 0 || iiw_in_effect || landmark_chars_used || aw_on)
    return false;
  if (kimp_on && (xkimp_on || fuse_field_steps[0] == nullptr || fuse_field_steps[1] == nullptr)) return false;
  return true;
}

double score_fuse_pair(int* donor, int* receiver, int* donor_counts, int* receiver_counts) {
  size_work();
  if (!fuse_exchange_incremental()) {
    score_tree(donor, 1);
    copy_counts(donor_counts);
    const double s = score_tree(receiver, 1);
    copy_counts(receiver_counts);
    return s;
  }
  {
    StoreChoice donor_store(0);
    score_tree_with_counts(donor, 1, donor_counts);
  }
  StoreChoice receiver_store(1);
  const double s = score_tree_with_counts(receiver, 0, receiver_counts);
  for (int t = 0; t < packed_ntax; ++t) donor_counts[t] = receiver_counts[t] = 1;
  return s;
}

double fuse_exchange_score(int a, const int* W, int b, const int* D) {
  if (!fuse_exchange_incremental()) {
    // Scored whole; the caller's terminal counts are its own arrays.
    graft_scratch.resize(static_cast<size_t>(std::max(packed_nodes, node_slots + 1)) + 2);
    graft_clade(a, b, D, W, graft_scratch.data());
    return score_tree(graft_scratch.data(), 1);
  }
  size_work();
  const int T = packed_ntax, root = T;
  const int* donor_steps = fuse_node_steps[0];
  const int* receiver_steps = fuse_node_steps[1];
  int** receiver_rows = fuse_field_steps[1];
  const int slots = packed_slot_count;
  int64_t sum = 0;
  if (kimp_on) std::copy(fuse_field_steps[0][b], fuse_field_steps[0][b] + slots, char_counters.begin());
  else sum = static_cast<int64_t>(donor_steps[b]) + constant_steps;
  const uint32_t* in = node_sets[b].branch;
  int turn = 0;
  for (int x = a; x != root; x = W[x] & entry_mask) {
    const int s = next_sister[x];
    uint32_t* out = path_sets[turn].data();
    sum += path_step(in, node_sets[s].down, out);
    if (s >= T) {
      if (kimp_on) {
        const int* row = receiver_rows[s];
        for (int k = 0; k < slots; ++k) char_counters[static_cast<size_t>(k)] += row[k];
      } else {
        sum += receiver_steps[s];
      }
    }
    in = out;
    turn ^= 1;
  }
  if (kimp_on) return iw_fit_of_steps(char_counters.data(), nullptr);
  return static_cast<double>(sum);
}

void graft_subtree(int b, const int* D, int* W, const int* donor_counts, int x) {
  const int root = packed_ntax;
  // W's terminal counts, from the terminals up.
  std::vector<int>& counts = renumbered;
  counts.assign(static_cast<size_t>(packed_nodes), 0);
  for (int t = 0; t < packed_ntax; ++t)
    for (int v = W[t] & entry_mask;; v = W[v] & entry_mask) {
      ++counts[static_cast<size_t>(v)];
      if (v == root) break;
    }
  int a = x;
  while (a != root && (a < packed_ntax ? 1 : counts[static_cast<size_t>(a)]) < donor_counts[b]) a = W[a] & entry_mask;
  graft_scratch.resize(static_cast<size_t>(std::max(packed_nodes, node_slots + 1)) + 2);
  graft_clade(a, b, D, W, graft_scratch.data());
  std::copy(graft_scratch.begin(), graft_scratch.begin() + packed_nodes, W);
}
