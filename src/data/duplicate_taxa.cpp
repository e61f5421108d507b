/*
 * Finds taxa with equal rows by hashing them and then comparing cells, and uses the resulting
 * classes to prune duplicates from the stored trees or to put them back. cmd_riddup reads the
 * options and chooses the way; both ways first have find_duplicate_taxa fill duplicate_of, which
 * the other steps read. Pruning works out its marks and checks every stored tree before it changes
 * taxon_active or a tree. Putting back goes tree by tree through insert_duplicates, which also
 * reactivates the taxa it adds and relies on riddup_kept_pairs as the last pruning left it.
 */
#include "data/duplicate_taxa.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "data/outgroup.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/tree_vectors.h"

namespace {

// One bucket for each value of the 16-bit hash, so that the hash can index the buckets directly.
constexpr int bucket_count = 65536;

// Shift unit and the two position counts of the row hashes, by the number
// of states of the character: wider states take wider shifts and fewer
// positions, so that the bits of neighbouring characters overlap less.
struct HashShape {
  int unit, positions64, positions16;
};
HashShape hash_shape(uint32_t states) {
  // The largest shift, unit times (positions - 1), must stay below 64, or it would be undefined: 2
  // * 31 = 62 here, then 60, 24 and 20.
  if (states <= 2) return {2, 32, 2};
  if (states <= 7) return {4, 16, 4};
  if (states <= 12) return {8, 4, 2};
  return {10, 3, 2};
}

// Settles what equal hashes only suggest. Inactive characters are skipped here as in the hashing,
// so taxa that differ only in those count as duplicates.
bool same_rows(int a, int b) {
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].active && get_cell(a, c) != get_cell(b, c)) return false;
  return true;
}

// Parent vectors hold 0 for an absent terminal.
bool in_tree(const int* tree, int t) { return tree[t] != 0; }

// Puts the absent duplicates of the taxa the tree holds back into it, beside
// the first taxon of their class, and renumbers the tree. With texts (one
// per node), the texts follow the nodes.
void insert_duplicates(int* tree, std::vector<std::string>* texts) {
  // The root's own slot holds the number of nodes, not a parent; new nodes are numbered from there
  // on.
  int count = tree[ntax];
  std::vector<int> origin;  // the number each node had before the renumbering
  for (int i = 0; i + 1 < ntax; ++i) {
    if (!in_tree(tree, i) || duplicate_of[static_cast<size_t>(i)] <= i) continue;
    bool new_node_allowed = !riddup_kept_pairs;
    for (int j = i + 1; j < ntax; ++j) {
      if (in_tree(tree, j) || duplicate_of[static_cast<size_t>(j)] != i) continue;
      const int parent = tree[i];
      // The first absent duplicate gets a new node shared with i, and later ones join it through
      // tree[i]. With 2, 5 and 9 alike and only 2 present, 2 and 5 go under the new node and 9
      // becomes its third child. If pairs were kept, i hangs from the root or no slot is left, the
      // duplicate goes straight under the parent of i.
      if (new_node_allowed && parent != ntax && count < node_slots) {
        const int node = count++;
        tree[node] = parent;
        tree[i] = node;
        tree[j] = node;
        new_node_allowed = false;
      } else {
        tree[j] = tree[i];
      }
      taxon_active[j] = 1;
    }
  }
  tree[ntax] = count;
  origin.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) origin[static_cast<size_t>(i)] = i;
  renumber_internal_nodes(tree, origin.data());
  if (!texts) return;
  std::vector<std::string> moved(static_cast<size_t>(node_slots));
  for (int i = 0; i < tree[ntax]; ++i) {
    const size_t from = static_cast<size_t>(origin[static_cast<size_t>(i)]);
    if (from < texts->size()) moved[static_cast<size_t>(i)] = (*texts)[from];
  }
  *texts = std::move(moved);
}

// The tag tree with its duplicates put back; its texts follow their nodes
// and the new nodes have none.
void insert_duplicates_into_tags() {
  std::vector<int> tree(tag_tree, tag_tree + node_slots);
  std::vector<std::string> texts(static_cast<size_t>(node_slots));
  const int n = tree_node_count(tag_tree);
  for (int v = 0; v < n; ++v) texts[static_cast<size_t>(v)] = tag_texts[v];
  insert_duplicates(tree.data(), &texts);
  // Copied out before the tag tree is replaced and written back afterwards, so the title survives
  // the replacement.
  const std::string title = tag_title;
  replace_tag_tree(tree.data(), texts, "");
  std::snprintf(tag_title, sizeof tag_title, "%s", title.c_str());
}

int count_inactive() {
  int n = 0;
  for (int t = 0; t < ntax; ++t) n += !taxon_active[t];
  return n;
}

void deactivate_duplicates(int keep_pairs) {
  find_duplicate_taxa(1);
  std::vector<signed char> marks(static_cast<size_t>(node_slots), 0);
  std::vector<unsigned char> active(taxon_active, taxon_active + ntax);
  int count = 0;
  for (int i = 0; i < ntax; ++i) {
    // With 2, 5 and 9 alike, their entries are 5, 2 and 2: taxon 2 stays, and 5 and 9 are marked.
    // With keep_pairs, 5 stays too, because the entry of 2 names it.
    const int first = duplicate_of[static_cast<size_t>(i)];
    if (!active[static_cast<size_t>(i)] || first >= i) continue;
    if (keep_pairs && duplicate_of[static_cast<size_t>(first)] == i) continue;
    // The outgroup roots every tree: it stays, as taxcode keeps it.
    if (i == outgroup) continue;
    marks[static_cast<size_t>(i)] = 1;
    active[static_cast<size_t>(i)] = 0;
    ++count;
  }
  int active_count = 0;
  for (unsigned char a : active) active_count += a;
  const bool too_few = active_count < 4;
  if (too_few) {
    // Fewer than four active taxa would remain, so the outgroup and the first four taxa are made
    // active and unmarked, whatever they were before. The duplicate count in the message still
    // includes those restored.
    for (int t : {outgroup, 0, 1, 2, 3}) {
      if (t < 0 || t >= ntax) continue;
      active[static_cast<size_t>(t)] = 1;
      marks[static_cast<size_t>(t)] = 0;
    }
    active_count = 0;
    for (unsigned char a : active) active_count += a;
  }
  // Every tree must keep two taxa; checked before anything changes.
  for (int k = 0; k < ntrees; ++k) {
    int kept = 0;
    for (int t = 0; t < ntax; ++t) kept += in_tree(tree_buffer[k], t) && !marks[static_cast<size_t>(t)];
    if (kept < 2) err_abort("Can't prun tree", int_text(k), " - tree must have two or more taxa");
  }
  for (int t = 0; t < ntax; ++t) taxon_active[t] = active[static_cast<size_t>(t)];
  if (!too_few) out_printf("%i duplicate taxa deactivated", count);
  else out_printf("%i duplicate taxa; %i left as active", count, active_count);
  for (int k = 0; k < ntrees; ++k) reduce_tree(tree_buffer[k], marks.data());
  if (ntrees > 0) tree_changed = 1;
  out_newline();
}

}  // namespace

void find_duplicate_taxa(int active_only) {
  duplicate_of.resize(static_cast<size_t>(ntax));
  std::vector<uint64_t> hash64(static_cast<size_t>(ntax), 0);
  std::vector<uint16_t> hash16(static_cast<size_t>(ntax), 0);
  auto takes_part = [&](int t) { return !active_only || taxon_active[t]; };
  for (int t = 0; t < ntax; ++t) duplicate_of[static_cast<size_t>(t)] = t;

  for (int c = 0; c < nchar; ++c) {
    progress_update(c, nchar, "Hashing");
    const CharRecord& record = char_records[c];
    if (!record.active) continue;
    const HashShape shape = hash_shape(record.nstates);
    // Positions repeat along the row: for 4 states, character 17 is shifted by 4 * (17 % 16) = 4
    // bits in the wide hash.
    const int shift64 = shape.unit * (c % shape.positions64);
    const int shift16 = shape.unit * (c % shape.positions16);
    for (int t = 0; t < ntax; ++t) {
      if (!takes_part(t)) continue;
      const uint64_t v = get_cell(t, c);
      hash64[static_cast<size_t>(t)] ^= v << shift64;
      // Bits beyond the sixteenth are lost, which can only cause more collisions; equal rows still
      // get equal hashes.
      hash16[static_cast<size_t>(t)] ^= static_cast<uint16_t>(record.nstates <= 16 ? v << shift16 : v);
    }
  }
  progress_end();

  // Buckets by the 16-bit hash, each listing its taxa in increasing order.
  std::vector<int> starts(bucket_count + 1, 0);
  // Counts are kept one place up, so that the running sum turns them into start positions: buckets
  // of 2 and 3 taxa give starts 0, 2, 5.
  for (int t = 0; t < ntax; ++t)
    if (takes_part(t)) ++starts[static_cast<size_t>(hash16[static_cast<size_t>(t)]) + 1];
  for (int b = 0; b < bucket_count; ++b) starts[static_cast<size_t>(b) + 1] += starts[static_cast<size_t>(b)];
  std::vector<int> members(static_cast<size_t>(starts[bucket_count]));
  std::vector<int> fill(starts.begin(), starts.end() - 1);
  for (int t = 0; t < ntax; ++t)
    if (takes_part(t)) members[static_cast<size_t>(fill[hash16[static_cast<size_t>(t)]]++)] = t;

  for (int b = 0; b < bucket_count; ++b) {
    if ((b & 1023) == 0) progress_update(b, bucket_count - 1, "Finding dupes");
    const int begin = starts[static_cast<size_t>(b)], end = starts[static_cast<size_t>(b) + 1];
    for (int x = begin; x < end; ++x) {
      const int t = members[static_cast<size_t>(x)];
      // Already a duplicate of a lower taxon. Increasing order within the bucket makes the lowest
      // number the first of its class.
      if (duplicate_of[static_cast<size_t>(t)] != t) continue;
      for (int y = x + 1; y < end; ++y) {
        const int u = members[static_cast<size_t>(y)];
        if (duplicate_of[static_cast<size_t>(u)] < u) continue;
        if (hash64[static_cast<size_t>(t)] != hash64[static_cast<size_t>(u)] || !same_rows(t, u)) continue;
        duplicate_of[static_cast<size_t>(u)] = t;
        // Set by the first match only; later duplicates leave it alone.
        if (duplicate_of[static_cast<size_t>(t)] == t) duplicate_of[static_cast<size_t>(t)] = u;
      }
    }
  }
  progress_end();
}

void cmd_riddup() {
  peek_nonblank();
  need_data("checking duplicate taxa");
  if (config_count > 0) err_abort("Sorry, checking of duplicates not implemented for landmark data");
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  bool reactivate = false, into_tags = false, keep_pairs = false;
  for (;;) {
    const int c = peek_nonblank();
    if (c == '-') reactivate = true;
    else if (c == '/') into_tags = true;
    else if (c == '*') keep_pairs = true;
    else break;
    next_nonblank();
  }
  if (!reactivate && !into_tags) {
    // Recorded only when deactivating, so a "*" given with "-" or "/" has no effect.
    riddup_kept_pairs = keep_pairs;
    deactivate_duplicates(keep_pairs);
    return;
  }
  // Taken before either insertion, so the number reported also covers taxa reactivated through the
  // tag tree.
  const int inactive_before = count_inactive();
  // Inactive taxa must take part, since they are the ones to put back. The classes are worked out
  // anew from the characters active now, not remembered from the pruning.
  find_duplicate_taxa(0);
  if (into_tags) {
    if (tree_tags_present && tag_tree && tag_texts) {
      insert_duplicates_into_tags();
      tree_changed = 1;
      out_printf("Inserting duplicates into tag-tree");
    } else {
      out_printf("Note: no tags have been written to tag-tree; request to insert duplicates ignored");
    }
    out_newline();
  }
  if (reactivate) {
    // Insertion tests presence in each tree, not taxon_active, so a taxon reactivated by one tree
    // still goes into the others.
    for (int k = ntrees - 1; k >= 0; --k) insert_duplicates(tree_buffer[k], nullptr);
    if (ntrees > 0) tree_changed = 1;
    out_printf("%i inactive taxa activated and re-inserted", inactive_before - count_inactive());
  }
  out_newline();
}
