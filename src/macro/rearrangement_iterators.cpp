/*
 * Works through the rearrangements of one tree held as a parent vector: entry v is the parent of
 * node v, a terminal with entry 0 is not in the tree, and the entry of the root, ntax, holds the
 * number of nodes. SwapCycle::run picks a clip node, lists rerootings and destinations, and has
 * apply build each tree from base_ before visit judges it. cmd_sprit supplies a visit that copies
 * the tree into the buffer slot, runs the macro body and reads the flags that cmd_resetswap and
 * cmd_endswap leave in swap_state. cmd_copytree stands apart from the cycle.
 */
#include "macro/rearrangement_iterators.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/outgroup.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "macro/iterator_state.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "trees/taxonomy.h"

SwapCycle::SwapCycle(const int* tree, bool tbr, bool move_outgroup)
    : ntax_(ntax), tbr_(tbr), move_outgroup_(move_outgroup) {
  base_.assign(tree, tree + node_slots);
  last_ = base_;
  // The given tree is compared with the rearrangements in the numbering
  // they get.
  renumber_internal_nodes(last_.data(), nullptr);
  rebuild_lists();
}

// Must run after each change of base_, since subtree_bfs, destinations and run read these lists.
// They are copied out of the globals, so commands run by visit cannot change them in the middle of
// a cycle.
void SwapCycle::rebuild_lists() {
  build_child_lists(base_.data());
  const int n = node_count();
  first_.assign(first_child, first_child + n);
  sister_.assign(next_sister, next_sister + n);
  child_count_.assign(static_cast<size_t>(n), 0);
  for (int v = 0; v < n; ++v)
    if (v != ntax_ && (v >= ntax_ || base_[static_cast<size_t>(v)] != 0))
      ++child_count_[static_cast<size_t>(base_[static_cast<size_t>(v)])];
}

std::vector<int> SwapCycle::children_of(const int* tree, int v) const {
  std::vector<int> kids;
  const int n = tree[ntax_];
  for (int i = 0; i < n; ++i)
    if (i != ntax_ && (i >= ntax_ || tree[i] != 0) && tree[i] == v) kids.push_back(i);
  return kids;
}

// Reroots the subtree of c on the branch above x (x inside it).
void SwapCycle::reroot_clipped(int* tree, int x, int c) const {
  const int p = tree[x];
  // x already hangs from c. With two children the subtree is already rooted there; with more, the
  // others are gathered under a new node m, so that c is left with x and m.
  if (p == c) {
    std::vector<int> kids = children_of(tree, c);
    if (kids.size() <= 2) return;
    const int m = tree[ntax_];
    for (int k : kids)
      if (k != x) tree[k] = m;
    tree[m] = c;
    tree[ntax_] = m + 1;
    return;
  }
  // Turns round the parents between x and c. With c holding A and node 12, and 12 holding x and B,
  // the path is {12}: A moves to 12, and c keeps x and 12, giving x against (B, A).
  std::vector<int> path{p};
  while (tree[path.back()] != c) {
    const int up = tree[path.back()];
    if (up == ntax_ || up == 0 || up < ntax_ || path.size() > static_cast<size_t>(tree[ntax_]))
      err_abort("Unexpected error rearranging tree");
    path.push_back(up);
  }
  const int top = path.back();
  std::vector<int> others;
  for (int k : children_of(tree, c))
    if (k != top) others.push_back(k);
  for (size_t i = path.size() - 1; i > 0; --i) tree[path[i]] = path[i - 1];
  for (int o : others) tree[o] = top;
  tree[x] = c;
  tree[p] = c;
}

// Starts from a copy of base_, so one trial never builds on the last. Applied in place, it leaves
// the numbering alone, and run can go on counting clip nodes through it.
void SwapCycle::apply(int* out, const SwapMove& move) const {
  if (out != base_.data()) std::copy(base_.begin(), base_.end(), out);
  const int c = move.clip, y = move.dest;
  if (tbr_ && c >= ntax_ && move.reroot != c) reroot_clipped(out, move.reroot, c);
  const int P = out[c];
  std::vector<int> kids = children_of(out, P);
  if (kids.size() == 2) {
    const int S = kids[0] == c ? kids[1] : kids[0];
    // The parent P travels with c: the sister S takes P's place under G, and P is put on the
    // branch between y and Y. When y is S, c is already there and only a rerooting can have
    // changed the tree.
    if (y != S && P != ntax_) {
      const int G = out[P], Y = out[y];
      out[S] = G;
      out[P] = Y;
      out[y] = P;
    } else if (y != S && S >= ntax_) {
      // The root keeps c's sister's children; the sister becomes the node
      // that takes c to its destination.
      const int R = S, Y = out[y];
      for (int k : children_of(out, R)) out[k] = ntax_;
      out[R] = Y == R ? ntax_ : Y;
      out[y] = R;
      out[c] = R;
    }
  } else {
    // P does not lose its place when c leaves, so no node comes free: m, the next unused number,
    // goes on the branch above y and holds y and c. The old parent of y is copied before it is
    // overwritten.
    const int m = out[ntax_];
    out[m] = out[y];
    out[y] = m;
    out[c] = m;
    out[ntax_] = m + 1;
  }
  if (out != base_.data()) renumber_internal_nodes(out, nullptr);
}

std::vector<int> SwapCycle::subtree_bfs(int c) const {
  std::vector<int> list{c};
  for (size_t i = 0; i < list.size(); ++i)
    for (int k = first_[static_cast<size_t>(list[i])]; k >= 0; k = sister_[static_cast<size_t>(k)]) list.push_back(k);
  return list;
}

// c never enters the list, so nothing below it is reached either. An outgroup that may not move is
// not offered as a destination.
std::vector<int> SwapCycle::destinations(int c) const {
  std::vector<int> list{ntax_};
  for (size_t i = 0; i < list.size(); ++i)
    for (int k = first_[static_cast<size_t>(list[i])]; k >= 0; k = sister_[static_cast<size_t>(k)]) {
      if (k == c || (!move_outgroup_ && k == outgroup)) continue;
      list.push_back(k);
    }
  return list;
}

namespace {

// Two 64-bit hashes of a tree's canonical vector: the trees a swap has
// seen are kept as these 16 bytes, not as copies (those of a tree of 2,000
// taxa, 16 kB each for millions of rearrangements, filled the machine's
// memory). Two different trees share both with a chance of about 2^-128.
struct TreeDigest {
  uint64_t first, second;
  bool operator==(const TreeDigest&) const = default;
};
struct DigestHash {
  size_t operator()(const TreeDigest& d) const { return static_cast<size_t>(d.first); }
};
// Every step can be undone (a shift xored in, a multiplication by an odd number), so two different
// inputs never give the same result.
uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}
TreeDigest digest_of(const int* tree, int n) {
  TreeDigest d{0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full};
  for (int i = 0; i < n; ++i) {
    const uint64_t entry = (static_cast<uint64_t>(static_cast<uint32_t>(tree[i])) << 32) | static_cast<uint32_t>(i);
    d.first = mix64(d.first ^ entry);
    d.second = mix64(d.second + entry * 0x9fb21c651e98df25ull);
  }
  return d;
}

}  // namespace

// Tries each clip node with its rerootings and destinations. An acceptance does not break off the
// loops: the remaining moves of that clip node are still made from the old base, and the last one
// accepted is applied after them.
bool SwapCycle::run(int* out, const std::function<SwapAnswer(const SwapMove&)>& visit) {
  int clip = -1;
  bool ended = false;
  // The trees seen since the base tree last changed.
  std::unordered_set<TreeDigest, DigestHash> seen;
  while (!ended) {
    // Counts the clip nodes taken since the last acceptance, skipped ones included. With 9 nodes,
    // counts 0 to 8 are worked through and 9 ends the cycle; an acceptance sets -1, so a full pass
    // follows it.
    if (++swap_count_ >= node_count()) break;
    max_swap_count_ = std::max(max_swap_count_, swap_count_);
    clip = clip + 1 >= node_count() ? 0 : clip + 1;
    const int c = clip;
    if (c == ntax_ || (c < ntax_ && base_[static_cast<size_t>(c)] == 0) || (!move_outgroup_ && c == outgroup)) continue;
    bool remembered = false;
    SwapMove kept;
    std::vector<int> roots = tbr_ ? subtree_bfs(c) : std::vector<int>{c};
    const std::vector<int> dests = destinations(c);
    const int parent = base_[static_cast<size_t>(c)];
    for (int x : roots) {
      // With two children under c, rerooting on either of their branches gives back the same
      // subtree.
      if (x != c && base_[static_cast<size_t>(x)] == c && child_count_[static_cast<size_t>(c)] < 3) continue;
      for (int y : dests) {
        if (y == c || y == ntax_ || y == parent) continue;
        const SwapMove move{c, x, y};
        apply(out, move);
        const int n = out[ntax_];
        if (n == last_[static_cast<size_t>(ntax_)] && std::equal(out, out + n, last_.begin())) continue;
        // Different moves can give the same tree (a move to a neighbouring
        // branch and the move of that branch back): each tree is seen once.
        if (!seen.insert(digest_of(out, n)).second) continue;
        const SwapAnswer answer = visit(move);
        if (answer.interrupted) return false;
        if (answer.end) {
          ended = true;
          break;
        }
        if (answer.accept) {
          remembered = true;
          kept = move;
          swap_count_ = -1;
        }
      }
      if (ended) break;
    }
    if (remembered) {
      // The digests, last_ and the child lists all belong to the old base, so they are renewed
      // together before the next clip node.
      seen.clear();
      apply(base_.data(), kept);
      last_ = base_;
      renumber_internal_nodes(last_.data(), nullptr);
      rebuild_lists();
    }
  }
  return true;
}

namespace {

const char* const swap_refusal = "valid only within sprit or tbrit";

void require_in_swap(const char* keyword) {
  if (!swap_state.iterating) err_abort(keyword, swap_refusal);
}

// Puts the base tree back into the slot when an error or a stop ends the
// body (the data the base tree belongs to must still be there).
struct SlotRestore {
  int slot;
  const SwapCycle& cycle;
  int data_ntax = ntax;
  int data_slots = node_slots;
  bool done = false;
  ~SlotRestore() {
    // Rows of other data can have another length, so nothing is written when the shape, the slot
    // or the buffer has gone.
    if (done || ntax != data_ntax || node_slots != data_slots || slot >= ntrees || !tree_buffer) return;
    int* row = tree_buffer[slot];
    std::copy(cycle.base().begin(), cycle.base().end(), row);
    renumber_internal_nodes(row, nullptr);
  }
};

}  // namespace

// Serves both commands, which differ in whether the clipped subtree is rerooted. An optional "+"
// before the tree number lets the outgroup be moved too.
void cmd_sprit() {
  const bool tbr = std::strcmp(current_command, "tbrit") == 0;
  check_macro_command(tbr ? "tbrit" : "sprit");
  if (swap_state.iterating || bandb_state.running) err_abort("Can't nest \"sprit\", \"tbrit\", or \"bandb\" commands");
  bool plus = false;
  if (peek_nonblank() == '+') {
    next_nonblank();
    plus = true;
  }
  need_trees();
  const int t = read_int_expr();
  if (t < 0) err_abort("Must give tree number");
  if (t >= ntrees) err_abort("No tree number", int_text(t));
  IteratorScope scope(0, tbr ? "tbrit" : "sprit");
  const char* body = copy_iterator_body({"stop", {"loop", "forfiles"}, "expecting \"stop\"", true});
  SwapCycle cycle(get_tree(t), tbr, plus);
  out_string("Start to swap");
  out_endline();
  const unsigned char kept_from_gui = from_gui;
  const uint64_t start = clock_ms();
  // The destructor clears the flags on every way out, an error in the body included; otherwise the
  // nesting test above would refuse the next sprit.
  struct StateEnd {
    unsigned char from_gui_value;
    ~StateEnd() {
      swap_state.iterating = 0;
      swap_state.resetswap_flag = swap_state.endswap_flag = 0;
      from_gui = from_gui_value;
      progress_end();
    }
  } state_end{kept_from_gui};
  swap_state = SwapState{};
  swap_state.node_count = cycle.node_count();
  // Declared after cycle, so it is destroyed first and can still read the base tree.
  SlotRestore restore{t, cycle};
  long long swappings = 0;
  // The rearrangements are made apart and copied into the slot for each
  // body: a body may lay the tree buffer out anew.
  std::vector<int> rearranged(static_cast<size_t>(node_slots), 0);
  const DataShape data;
  const bool finished = cycle.run(rearranged.data(), [&](const SwapMove& move) {
    data.require_same();
    std::copy(rearranged.begin(), rearranged.end(), get_tree(t));
    swap_state.clip_node = move.clip;
    swap_state.reroot_node = move.reroot;
    swap_state.dest_node = move.dest;
    swap_state.swap_count = cycle.swap_count();
    swap_state.max_swap_count = cycle.max_swap_count();
    swap_state.node_count = cycle.node_count();
    if (macro_reports) {
      if (tbr && move.clip >= ntax)
        out_words("Move", int_text(move.clip), "(", int_text(move.reroot), ") to", int_text(move.dest));
      else
        out_words("Move", int_text(move.clip), "to", int_text(move.dest));
    }
    // A body marks its text as the interface's only when the iteration
    // came from it: typed commands keep the console's Esc and messages.
    from_gui = kept_from_gui ? 1 : 0;
    swap_state.iterating = 1;
    ++swappings;
    run_search_commands(body);
    SwapAnswer answer;
    answer.end = swap_state.endswap_flag != 0;
    answer.interrupted = stop_requested();
    answer.accept = swap_state.resetswap_flag != 0;
    swap_state.resetswap_flag = 0;
    swap_state.endswap_flag = 0;
    from_gui = 0;
    return answer;
  });
  restore.done = true;
  data.require_same();
  int* row = get_tree(t);
  // The slot last held a trial tree. It gets the base tree with the moves applied so far, after an
  // interruption as well.
  std::copy(cycle.base().begin(), cycle.base().end(), row);
  renumber_internal_nodes(row, nullptr);
  tree_changed = 1;
  if (!finished) {
    out_string("Interrupted swapping");
    out_endline();
    return;
  }
  out_printf("Finished swapping (%lli swappings done)\n", swappings);
  if (watch_on) out_printf("%s swapping, %.2f secs.\n", tbr ? "TBR" : "SPR", seconds_since(start));
}

// Leaves a flag that the callback in cmd_sprit turns into an acceptance. SwapCycle resets its own
// count; the one set here is the copy in swap_state.
void cmd_resetswap() {
  check_macro_command("resetswap");
  require_in_swap("resetswap");
  swap_state.resetswap_flag = 1;
  swap_state.swap_count = -1;
}

void cmd_endswap() {
  check_macro_command("endswap");
  require_in_swap("endswap");
  swap_state.endswap_flag = 1;
  endswap_requested = 1;
}

// Reads the source first, then the destination. A negative number, or ";" in its place, means a
// new tree at the end of the buffer.
void cmd_copytree() {
  check_macro_command("copytree");
  need_data("copying trees");
  const int c = peek_nonblank();
  const int* source = nullptr;
  const char* source_words = nullptr;
  int source_tree = -1;
  if (c == '[') {
    next_nonblank();
    tags_to_taxonomy();
    return;
  } else if (c == '!') {
    next_nonblank();
    if (!taxonomy_available()) err_abort("No taxonomy defined!");
    source = taxonomy_tree;
    source_words = "Taxonomy tree copied to tree";
  } else if (c == '*') {
    next_nonblank();
    source = constraint_set.constraint_tree;
    source_words = "Constraint tree copied to tree";
  } else if (c == '+') {
    next_nonblank();
    if (!tree_tags_present || !tag_tree) err_abort("No tree-tag defined!");
    source = tag_tree;
    source_words = "Tag-tree copied to tree";
  } else {
    source_tree = read_int_expr();
    check_tree_number(source_tree);
  }
  int dest = peek_nonblank() == ';' ? -1 : read_int_expr();
  if (dest < 0) dest = ntrees;
  if (ntrees >= maxtrees) err_abort("Can't store more trees (tree buffer full)");
  if (c == '*' && !source) err_printf("No constraint tree is defined; can't copy onto %i", dest);
  if (c == '+' && !source) err_printf("No tag-tree is defined; can't copy onto %i", dest);
  if (macro_reports) {
    if (source_words) out_words(source_words, int_text(dest));
    else out_words("Tree", int_text(source_tree), "copied to tree", int_text(dest));
  }
  // The new row must exist before its number can pass the check, and the source row is looked up
  // after this call, not held across it.
  if (dest == ntrees) append_tree(nullptr, 0);
  check_tree_number(dest);
  // The source row is copied first: the destination may be the same slot.
  std::vector<int> copy(static_cast<size_t>(node_slots), 0);
  const int* from = source ? source : get_tree(source_tree);
  std::copy(from, from + node_slots, copy.begin());
  int* row = get_tree(dest);
  std::copy(copy.begin(), copy.end(), row);
  renumber_internal_nodes(row, nullptr);
  for (int w = 0; w < tree_group_words && tree_groups; ++w) tree_groups[dest][w] = 0;
  tree_changed = 1;
}
