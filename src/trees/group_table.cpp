/*
 * Gathers the groups of many trees as rows of bits, counts the trees that hold each, and turns the
 * groups frequent enough back into a consensus tree. alloc_group_table comes first, then
 * init_terminal_bitsets, then scan_tree_groups once per tree with scanned_tree set; groups_to_tree
 * or its real-valued twin reads the result. A scan fills the row of each node, looks the row up by
 * hash and counts or appends it. These steps share group_table, whose blocks are taken from the
 * arena, so a caller keeps an ArenaScope open around them, as make_strict_consensus does.
 */
#include "trees/group_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/resampling_marks.h"
#include "data/tree_buffer.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/progress.h"
#include "interp/tree_vectors.h"
#include "engine/search_data.h"
#include "engine/child_arrays.h"
#include "trees/consensus.h"
#include "trees/resampling.h"

namespace {

std::vector<int> keep_mark_store;

// Groups are found through a hash of their rows: each chain holds the
// groups of one hash bucket from the newest to the oldest, so that the
// first group met in a chain is the one a scan from the last group down
// would meet first.
std::vector<int> hash_heads;
// Runs parallel to the group records: the next older group of the same bucket, or -1 at the end of
// a chain.
std::vector<int> hash_next;
std::vector<uint64_t> group_hashes;
uint64_t hash_mask = 0;
// Number of the current scan. A record whose counted equals it has already been dealt with for
// this tree.
unsigned scan_serial = 0;

// Children lists of the scanned tree and its internal nodes in breadth-
// first order, reused from tree to tree.
std::vector<int> scan_first_child;
std::vector<int> scan_next_sister;
std::vector<int> scan_order;
// 1 for the internal nodes that hang from the root of the current tree. Rows of other nodes may
// still hold bits of an earlier tree, so scan_tree_groups passes over them.
std::vector<unsigned char> scan_reached;

uint64_t row_hash(const uint32_t* row, int words) {
  uint64_t h = 0x9e3779b97f4a7c15ull;
  for (int w = 0; w < words; ++w) {
    h ^= row[w] + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 0xbf58476d1ce4e5b9ull;
  }
  return h ^ (h >> 31);
}

void rebuild_hash_index() {
  GroupTable& g = group_table;
  // The bucket count is a power of two, so that a mask can pick the bucket, and at least twice the
  // capacity: 100 groups give 256 buckets.
  size_t buckets = 64;
  while (buckets < 2 * usize(g.group_capacity)) buckets <<= 1;
  hash_next.resize(usize(g.group_capacity));
  group_hashes.resize(usize(g.group_capacity));
  // A table that grows keeps its chains until the buckets double, so that
  // growing costs time in proportion to the groups, not to their square.
  if (g.group_count > 0 && hash_heads.size() >= buckets) return;
  hash_mask = buckets - 1;
  hash_heads.assign(buckets, -1);
  for (int i = 0; i < g.group_count; ++i) {
    size_t b = group_hashes[usize(i)] & hash_mask;
    hash_next[usize(i)] = hash_heads[b];
    hash_heads[b] = i;
  }
}

// The rows grow in place at the low end, but every growth moves them all,
// so the table grows by an eighth of its size at a time (at least a tree's
// worth of groups): the moves add up to a few times the final table, not to
// the square of the number of groups. The records are the newest block at
// the high end as a rule, and then grow in place too (downwards, moved by
// memmove); when something was taken above them since, a new block is
// taken and the old one stays until the arena is released, so the table
// then grows by half its size at a time, to keep the blocks left behind
// to a few times the final records.
void grow_group_table() {
  GroupTable& g = group_table;
  GroupRecord* old = g.group_records;
  unsigned char* old_end = reinterpret_cast<unsigned char*>(old) + usize(g.group_capacity) * sizeof(GroupRecord);
  const bool topmost = reinterpret_cast<unsigned char*>(old) == ram_high_mark();
  // With 199 slots a topmost table of 800 groups grows by 199, since an eighth is only 100; one of
  // 4000 grows by 500.
  const int step = std::max(node_slots, g.group_capacity / (topmost ? 8 : 2));
  const int grown = g.group_count + step;
  g.group_bitsets = reinterpret_cast<uint32_t**>(
      ram_resize_rows(reinterpret_cast<unsigned char**>(g.group_bitsets), usize(g.group_capacity), usize(grown),
                      usize(g.words + 1), sizeof(uint32_t)));
  GroupRecord* records;
  if (topmost && reinterpret_cast<unsigned char*>(old) == ram_high_mark()) {
    ram_release_top(old_end);
    records = static_cast<GroupRecord*>(ram_alloc_top(usize(grown) * sizeof(GroupRecord)));
    std::memmove(static_cast<void*>(records), old, usize(g.group_count) * sizeof(GroupRecord));
  } else {
    records = static_cast<GroupRecord*>(ram_alloc_top(usize(grown) * sizeof(GroupRecord)));
    std::memcpy(static_cast<void*>(records), old, usize(g.group_count) * sizeof(GroupRecord));
  }
  g.group_records = records;
  g.group_capacity = grown;
  // Needs the new capacity in place: it lengthens hash_next and group_hashes, which append_group
  // writes right after.
  rebuild_hash_index();
}

int find_group(const uint32_t* row, uint64_t hash, int size, int limit) {
  const GroupTable& g = group_table;
  const int W = g.words;
  for (int k = hash_heads[hash & hash_mask]; k >= 0; k = hash_next[usize(k)]) {
    if (k >= limit) continue;
    const GroupRecord& r = g.group_records[k];
    // During a strict consensus this drops groups that already missed a tree, whose count has
    // fallen behind min_count.
    if (r.size != size || r.count < g.min_count) continue;
    const uint32_t* grow = g.group_bitsets[k];
    // The word at W is the xor of the others, so one comparison can rule out a different row
    // before the full one.
    if (grow[W] != row[W]) continue;
    bool same = true;
    for (int w = W - 1; w >= 0; --w)
      if (grow[w] != row[w]) {
        same = false;
        break;
      }
    if (same) return k;
  }
  return -1;
}

void append_group(const uint32_t* row, uint64_t hash, int size, int mark) {
  GroupTable& g = group_table;
  // Growing comes first because it can move both the rows and the records.
  if (g.group_count == g.group_capacity) grow_group_table();
  const int k = g.group_count++;
  const int W = g.words;
  std::memcpy(g.group_bitsets[k], row, usize(W + 1) * sizeof(uint32_t));
  GroupRecord& r = g.group_records[k];
  r.size = size;
  // mark is 0 when the node is not kept in this tree; the group then has a record but no tree to
  // its credit.
  r.count = mark;
  r.counted = scan_serial;
  r.first_word = W;
  r.last_word = 0;
  for (int w = 0; w < W; ++w)
    if (row[w]) {
      if (r.first_word == W) r.first_word = w;
      r.last_word = w;
    }
  group_hashes[usize(k)] = hash;
  size_t b = hash & hash_mask;
  hash_next[usize(k)] = hash_heads[b];
  hash_heads[b] = k;
}

// A tree without the root entry's node count in range would send the walks
// out of the vectors.
int checked_node_count(const int* tree) {
  int n = tree_node_count(tree);
  return n > node_slots ? node_slots : n;
}

// The lowest-size-first insertion of groups_to_tree would climb through
// long chains; inserting larger groups first hangs every member directly
// on the smallest node already holding it. The tree is the same.
struct Insertion {
  int group;
  int size;
};

void insert_groups(int* out, const std::vector<Insertion>& chosen, const uint32_t* const* rows, int words,
                   int* counts, const int* values_of) {
  std::vector<int> member;
  int next = ntax + 1;
  for (const Insertion& in : chosen) {
    member.clear();
    const uint32_t* row = rows[in.group];
    for (int w = 0; w < words; ++w)
      for (uint32_t bitsleft = row[w]; bitsleft; bitsleft &= bitsleft - 1)
        member.push_back(32 * w + std::countr_zero(bitsleft));
    if (member.empty()) continue;
    const int node = next++;
    // The chosen groups have to be nested or disjoint; then all members still share one parent and
    // any of them can supply it. With 5 taxa and groups {0,1,2} and {0,1}, node 6 goes on root 5
    // and takes 0, 1, 2; node 7 goes on 6 and takes 0, 1; out[5] ends as 8.
    out[node] = out[member[0]];
    for (int m : member) out[m] = node;
    if (counts) counts[node] = values_of ? values_of[in.group] : 0;
  }
  out[ntax] = next;
}

}  // namespace

void ensure_keep_marks() {
  const size_t want = usize(node_slots) + 1;
  // Also true when node_keep_marks was pointed elsewhere; both cases set all marks to 1, while
  // otherwise the marks stay as they are.
  if (keep_mark_store.size() < want || node_keep_marks != keep_mark_store.data()) {
    keep_mark_store.assign(std::max(want, keep_mark_store.size()), 1);
    node_keep_marks = keep_mark_store.data();
  }
}

PackedCountGuard::PackedCountGuard() : ntax_(ntax), slots_(node_slots), slots_less_one_(node_slots_less_one) {}
PackedCountGuard::~PackedCountGuard() {
  ntax = ntax_;
  node_slots = slots_;
  node_slots_less_one = slots_less_one_;
}
void PackedCountGuard::use_packed_count(int packed) {
  if (!packed || !trees_packed || packed_ntax <= 1 || packed_ntax == ntax || get_collapse_rule() <= 4) return;
  ntax = packed_ntax;
  node_slots = 2 * packed_ntax - 1;
  node_slots_less_one = node_slots - 1;
}

int count_ones(const signed char* bytes, int n) {
  int c = 0;
  for (int i = 0; i < n; ++i) c += bytes[i] == 1;
  return c;
}

void fill_ints(int* values, int n, int value) {
  for (int i = 0; i < n; ++i) values[i] = value;
}

int count_selected(const signed char* selection, int n) {
  int c = 0;
  for (int i = 0; i < n; ++i) c += tree_selected(selection, i);
  return c;
}

int fast_consensus_fits() {
  const size_t t = usize(ntax);
  const size_t W = (t + 31) / 32;
  // An estimate in bytes: 100 taxa need 4 words a row, so 16 * 100 * 5 + 104 * 100 = 18400.
  size_t need = 16 * t * (W + 1) + 104 * t;
  if (ntax > 10000) need += 16 * t;
  return ram_free_bytes() > need ? 1 : 0;
}

void ensure_tree_room() {
  if (ntrees < maxtrees) return;
  // Rounds up to the next ten and gains at least one place: 95 becomes 100, 100 becomes 110.
  const int grown = (maxtrees + 10) / 10 * 10;
  if (!resize_tree_buffer(grown, 0) || ntrees >= maxtrees) err_abort("No space to store new trees");
}

void mark_kept_nodes(int* tree, const signed char* excluded) {
  ensure_keep_marks();
  if (temp_collapse && get_collapse_rule() != 0)
    collapse_rule_fn(tree, node_keep_marks, excluded);
  else
    collapse_rule_none(tree, node_keep_marks, excluded);
}

void alloc_group_table(int capacity) {
  GroupTable& g = group_table;
  g.words = (ntax + 31) / 32;
  const int W = g.words;
  g.node_sizes = ram_new_zero<int>(usize(node_slots) + 1);
  g.node_bitsets = reinterpret_cast<uint32_t**>(ram_rows_zero(usize(node_slots) + 1, usize(W + 1), sizeof(uint32_t)));
  g.group_records = static_cast<GroupRecord*>(ram_alloc_top(usize(capacity) * sizeof(GroupRecord)));
  // The group rows come last at the low end, so that they can grow in place.
  g.group_bitsets = reinterpret_cast<uint32_t**>(ram_rows(usize(capacity), usize(W + 1), sizeof(uint32_t)));
  g.group_capacity = capacity;
  // Has to be 0 before rebuild_hash_index runs, which otherwise may keep the chains of the former
  // table.
  g.group_count = 0;
  g.min_count = 0;
  g.no_new_groups = 0;
  g.group_conflict_max = nullptr;
  g.fd_reference_mode = 0;
  rebuild_hash_index();
}

void init_terminal_bitsets(const signed char* excluded) {
  GroupTable& g = group_table;
  for (int t = 0; t < ntax; ++t) {
    std::memset(g.node_bitsets[t], 0, usize(g.words + 1) * sizeof(uint32_t));
    g.node_sizes[t] = 0;
    // An excluded taxon keeps an empty row and size 0, so it adds nothing to the nodes above it
    // and the scans need no test of their own.
    if (excluded && excluded[t] > 0) continue;
    g.node_bitsets[t][t / 32] = uint32_t{1} << (t % 32);
    g.node_bitsets[t][g.words] = g.node_bitsets[t][t / 32];
    g.node_sizes[t] = 1;
  }
}

// Sets up row and size of each internal node under root. Needs scanned_tree and scanned_nodes, and
// the terminal rows from init_terminal_bitsets.
void compute_node_bitsets(int root) {
  GroupTable& g = group_table;
  const int* tree = g.scanned_tree;
  const int n = g.scanned_nodes;
  const int W = g.words;
  scan_first_child.assign(usize(n), -1);
  scan_next_sister.resize(usize(n));
  for (int v = n - 1; v > ntax; --v) {
    int p = tree[v];
    if (p < ntax || p >= n) continue;
    scan_next_sister[usize(v)] = scan_first_child[usize(p)];
    scan_first_child[usize(p)] = v;
  }
  scan_order.clear();
  scan_order.push_back(root);
  for (size_t i = 0; i < scan_order.size(); ++i)
    for (int c = scan_first_child[usize(scan_order[i])]; c >= 0; c = scan_next_sister[usize(c)])
      scan_order.push_back(c);
  scan_reached.assign(usize(n), 0);
  for (int v : scan_order) {
    scan_reached[usize(v)] = 1;
    std::memset(g.node_bitsets[v], 0, usize(W + 1) * sizeof(uint32_t));
    g.node_sizes[v] = 0;
  }
  for (int t = 0; t < ntax; ++t) {
    int p = tree[t];
    if (p < ntax || p >= n || !scan_reached[usize(p)]) continue;
    uint32_t* to = g.node_bitsets[p];
    const uint32_t* from = g.node_bitsets[t];
    to[t / 32] |= from[t / 32];
    g.node_sizes[p] += g.node_sizes[t];
  }
  // Going backwards, each node is complete before it is added to its parent. The root at position
  // 0 has no parent and is left out. Sizes can be summed because sister nodes share no taxa.
  for (size_t i = scan_order.size(); i-- > 1;) {
    const int v = scan_order[i];
    uint32_t* to = g.node_bitsets[tree[v]];
    const uint32_t* from = g.node_bitsets[v];
    for (int w = 0; w < W; ++w) to[w] |= from[w];
    g.node_sizes[tree[v]] += g.node_sizes[v];
  }
  for (int v : scan_order) {
    uint32_t* row = g.node_bitsets[v];
    uint32_t check = 0;
    for (int w = 0; w < W; ++w) check ^= row[w];
    row[W] = check;
  }
}

void scan_tree_groups(const signed char* excluded) {
  GroupTable& g = group_table;
  g.scanned_nodes = checked_node_count(g.scanned_tree);
  compute_node_bitsets(ntax);
  mark_kept_nodes(g.scanned_tree, excluded);
  ++scan_serial;
  // When the serial wraps to 0, old values in counted could match by chance; all are cleared and
  // counting starts at 1.
  if (scan_serial == 0) {
    for (int k = 0; k < g.group_count; ++k) g.group_records[k].counted = 0;
    scan_serial = 1;
  }
  const int g0 = g.group_count;
  for (int i = ntax; i < g.scanned_nodes; ++i) {
    // With taxa excluded the root has fewer than ntax and does get a record; groups_to_tree drops
    // it by its size.
    if (g.node_sizes[i] == ntax) continue;
    if (!scan_reached[usize(i)]) continue;
    const uint32_t* row = g.node_bitsets[i];
    const uint64_t h = row_hash(row, g.words);
    // Without exclusions the nodes of one tree hold different sets, as long as each has two or
    // more children, so only groups from earlier trees are searched. With exclusions two nodes can
    // shrink to the same set, as {0,1,2} and {0,1} do without 2, and the current tree's groups are
    // searched too.
    const int limit = g.taxa_excluded ? g.group_count : g0;
    const int mark = node_keep_marks[i] != 0 ? 1 : 0;
    const int k = find_group(row, h, g.node_sizes[i], limit);
    if (k >= 0) {
      GroupRecord& r = g.group_records[k];
      if (r.counted != scan_serial && mark) {
        r.counted = scan_serial;
        r.count += 1;
      }
      continue;
    }
    if (!g.no_new_groups) append_group(row, h, g.node_sizes[i], mark);
  }
}

namespace {

// missing[t] = 1 for every taxon absent from some selected tree, when the
// consensus ignores unshared taxa; false when no taxon is missing.
bool find_unshared_taxa(const signed char* selection, int** trees, int n, std::vector<unsigned char>& missing) {
  missing.assign(usize(ntax), 0);
  if (!ignore_unshared && resampling_active != 1) return false;
  bool any = false;
  std::vector<int> list(usize(node_slots) + 1);
  std::vector<unsigned char> present(usize(ntax));
  for (int i = 0; i < n; ++i) {
    if (!tree_selected(selection, i)) continue;
    const int* tree = trees[i];
    // A node count of 2 * ntax - 1, 19 for 10 taxa, is reached by a fully resolved tree with all
    // taxa, so none can be missing.
    if (tree[ntax] == 2 * ntax - 1) continue;
    std::fill(present.begin(), present.end(), 0);
    const int listed = list_descendants(list.data(), tree, 0, ntax);
    for (int j = 0; j < listed; ++j)
      if (list[usize(j)] >= 0 && list[usize(j)] < ntax) present[usize(list[usize(j)])] = 1;
    for (int t = 0; t < ntax; ++t)
      if (!present[usize(t)]) {
        missing[usize(t)] = 1;
        any = true;
      }
  }
  return any;
}

}  // namespace

bool unshared_taxa_excluded(const signed char* selection, int** trees, int n) {
  std::vector<unsigned char> missing;
  return find_unshared_taxa(selection, trees, n, missing);
}

void read_consensus_exclusions(const signed char* selection, signed char* excluded, int** trees, int n) {
  GroupTable& g = group_table;
  for (int t = 0; t < ntax; ++t)
    if (excluded[t] < 0) excluded[t] = 0;
  std::vector<unsigned char> missing;
  // Adds 2 to the caller's mark instead of replacing it: 1 becomes 3, 0 becomes 2, and a value
  // above 0 excludes.
  if (find_unshared_taxa(selection, trees, n, missing))
    for (int t = 0; t < ntax; ++t)
      if (missing[usize(t)]) excluded[t] = static_cast<signed char>(excluded[t] | 2);
  int out = 0;
  for (int t = 0; t < ntax; ++t) out += excluded[t] > 0;
  g.included_taxa = ntax - out;
  if (out) g.taxa_excluded = 1;
  if (g.included_taxa < 2) err_abort("consensus of", std::to_string(g.included_taxa), "taxa?");
}

void groups_to_tree(int* out, int* counts, const signed char* excluded) {
  const GroupTable& g = group_table;
  for (int t = 0; t < ntax; ++t) out[t] = ntax;
  out[ntax] = ntax + 1;
  std::vector<Insertion> chosen;
  for (int k = 0; k < g.group_count; ++k) {
    const GroupRecord& r = g.group_records[k];
    // Leaves out single taxa, empty rows and the group of all included taxa, which the root
    // already stands for.
    if (r.size > 1 && r.size != g.included_taxa && r.count >= g.min_count) chosen.push_back({k, r.size});
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const Insertion& a, const Insertion& b) { return a.size > b.size; });
  std::vector<int> values(usize(g.group_count));
  for (int k = 0; k < g.group_count; ++k) values[usize(k)] = g.group_records[k].count;
  insert_groups(out, chosen, g.group_bitsets, g.words, counts, values.data());
  // An excluded taxon is in no row, so it still hangs on the root here; 0 marks it as absent.
  if (excluded)
    for (int t = 0; t < ntax; ++t)
      if (out[t] == ntax && excluded[t] > 0) out[t] = 0;
  renumber_internal_nodes(out, counts);
}

void groups_to_tree_real(int* out, const double* values, double threshold, double* node_values,
                         const signed char* excluded) {
  const GroupTable& g = group_table;
  for (int t = 0; t < ntax; ++t) out[t] = ntax;
  out[ntax] = ntax + 1;
  std::vector<Insertion> chosen;
  for (int k = 0; k < g.group_count; ++k) {
    const GroupRecord& r = g.group_records[k];
    if (r.size > 1 && r.size != g.included_taxa && values[k] >= threshold) chosen.push_back({k, r.size});
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const Insertion& a, const Insertion& b) { return a.size > b.size; });
  // insert_groups copies ints only, so each node first gets the number of its group, which then
  // looks up the real value.
  std::vector<int> index(usize(g.group_count));
  for (int k = 0; k < g.group_count; ++k) index[usize(k)] = k;
  std::vector<int> node_group(usize(node_slots) + 1, -1);
  insert_groups(out, chosen, g.group_bitsets, g.words, node_group.data(), index.data());
  if (node_values)
    for (int v = ntax + 1; v < out[ntax]; ++v) node_values[v] = values[node_group[usize(v)]];
  if (excluded)
    for (int t = 0; t < ntax; ++t)
      if (out[t] == ntax && excluded[t] > 0) out[t] = 0;
  renumber_internal_nodes_pairs(out, node_values);
}

void make_strict_consensus(int** trees, int* out, int n, const signed char* selection, signed char* excluded,
                           int packed) {
  ArenaScope arena;
  if (!fast_consensus_fits() || lowmem_consensus) {
    lowmem_strict_consensus(trees, out, n, selection, excluded, packed ? 1 : 0);
    return;
  }
  // The counts are switched before the table is laid out, since alloc_group_table takes its sizes
  // from ntax and node_slots; the guard restores them on return.
  PackedCountGuard counts;
  counts.use_packed_count(packed);
  GroupTable& g = group_table;
  if (excluded)
    read_consensus_exclusions(selection, excluded, trees, n);
  else
    g.included_taxa = ntax;
  alloc_group_table(node_slots);
  init_terminal_bitsets(excluded);
  const int total = count_selected(selection, n);
  int done = 0;
  for (int i = 0; i < n; ++i) {
    if (!tree_selected(selection, i)) continue;
    progress_update(done++, total, "Checking groups");
    g.scanned_tree = trees[i];
    scan_tree_groups(excluded);
    // The first selected tree alone supplies groups. With min_count raised after each tree, a
    // group survives only if its count keeps pace: held by trees 1 and 2 but not 3, it has 2
    // against 3.
    g.no_new_groups = 1;
    ++g.min_count;
    bool any = false;
    for (int k = g.group_count - 1; k >= 0 && !any; --k) any = g.group_records[k].count == g.min_count;
    // No count can exceed min_count, so once none equals it the remaining trees cannot change the
    // result: groups_to_tree finds nothing to insert and the included taxa stay on the root.
    if (!any) break;
  }
  groups_to_tree(out, nullptr, excluded);
  progress_end();
}
