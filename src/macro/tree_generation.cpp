// `bandb`: runs a body for every tree, partial or complete, of a
// branch-and-bound generation over the active taxa; `cutbranch` skips the
// trees that would grow from the current one, `endbranch` also its sisters.
#include <vector>

#include "data/dataset.h"
#include "data/outgroup.h"
#include "data/tree_buffer.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "macro/iterator_state.h"
#include "macro/macro_settings.h"

namespace {

// Grows trees by recursion: each level of place adds one taxon to each ingroup branch in turn,
// runs the body on the result, descends to the next taxon and then undoes its own change. The
// working tree is held as parents in tree_ and as the two children of internal nodes in first_ and
// second_; the three must change together. Entry ntax of tree_, the root, has no parent and holds
// the number of the next free internal node instead.
class TreeGeneration {
 public:
  TreeGeneration(std::vector<int> order, const char* body, int slot)
      : order_(std::move(order)), body_(body), slot_(slot) {
    tree_.assign(static_cast<size_t>(node_slots), 0);
    first_.assign(static_cast<size_t>(node_slots), -1);
    second_.assign(static_cast<size_t>(node_slots), -1);
    // The start is the only tree of three taxa: order_[0] hangs from the root beside one inner
    // node that joins order_[1] and order_[2]. With ntax 10 the root is 10, the inner node 11, and
    // 12 is the next free number.
    const int root = ntax, inner = ntax + 1;
    tree_[static_cast<size_t>(order_[0])] = root;
    tree_[static_cast<size_t>(inner)] = root;
    tree_[static_cast<size_t>(order_[1])] = inner;
    tree_[static_cast<size_t>(order_[2])] = inner;
    tree_[static_cast<size_t>(root)] = ntax + 2;
    first_[static_cast<size_t>(root)] = order_[0];
    second_[static_cast<size_t>(root)] = inner;
    first_[static_cast<size_t>(inner)] = order_[1];
    second_[static_cast<size_t>(inner)] = order_[2];
  }

  // Places taxon order[k] on every branch of the ingroup; false when a stop
  // request ends the generation.
  bool place(size_t k) {
    const int taxon = order_[k];
    // The list is complete before the tree is altered, starting from the root's second child, so
    // the branch of order_[0] is not offered. It grows while it is scanned, which is why the scan
    // goes by index. Three branches are found for the fourth taxon, five for the fifth.
    std::vector<int> branches{second_[static_cast<size_t>(ntax)]};
    for (size_t i = 0; i < branches.size(); ++i) {
      const int v = branches[i];
      if (v < ntax) continue;
      branches.push_back(first_[static_cast<size_t>(v)]);
      branches.push_back(second_[static_cast<size_t>(v)]);
    }
    for (int h : branches) {
      const int l = tree_[static_cast<size_t>(h)];
      const int m = tree_[static_cast<size_t>(ntax)];
      // A reference to the parent's entry for h, kept for the undoing below. It stays valid
      // through the recursion because first_ and second_ are never resized after construction.
      int& slot_of_h = first_[static_cast<size_t>(l)] == h ? first_[static_cast<size_t>(l)] : second_[static_cast<size_t>(l)];
      slot_of_h = m;
      tree_[static_cast<size_t>(m)] = l;
      tree_[static_cast<size_t>(h)] = m;
      tree_[static_cast<size_t>(taxon)] = m;
      first_[static_cast<size_t>(m)] = h;
      second_[static_cast<size_t>(m)] = taxon;
      tree_[static_cast<size_t>(ntax)] = m + 1;
      bandb_state.placed = static_cast<int>(k) + 1;

      data_.require_same();
      // The slot gets a copy, and only that copy is passed for renumbering, so tree_ keeps the
      // numbers that first_, second_ and m rely on. Whatever the body does to the slot does not
      // reach the working tree.
      int* row = get_tree(slot_);
      std::copy(tree_.begin(), tree_.end(), row);
      renumber_internal_nodes(row, nullptr);
      // As for sprit: the interface's mark only for an iteration from it.
      if (from_gui) from_gui = 1;
      swap_state.iterating = 1;
      bandb_state.prune = 0;
      run_search_commands(body_);
      swap_state.iterating = 0;
      // The body may have wiped or replaced the data set: the tree being
      // generated is laid out for the old counts.
      data_.require_same();
      if (stop_requested()) return false;
      // Kept in a local because the recursive call resets bandb_state.prune for its own bodies.
      const int prune = bandb_state.prune;
      // Progress is counted in trees of five taxa, 3 x 5 = 15 in all. Cutting a tree of four taxa
      // counts the five that would have come from it.
      if (k == 4) bandb_state.done += 1;
      if (k == 3 && prune) bandb_state.done += 5;
      if (k + 1 < order_.size() && prune == 0 && !place(k + 1)) return false;

      // Undoes the insertion in full, so that the next branch starts from the same tree and m is
      // free again.
      tree_[static_cast<size_t>(h)] = l;
      tree_[static_cast<size_t>(taxon)] = 0;
      tree_[static_cast<size_t>(m)] = 0;
      slot_of_h = h;
      first_[static_cast<size_t>(m)] = second_[static_cast<size_t>(m)] = -1;
      tree_[static_cast<size_t>(ntax)] = m;
      // Leaves only this level; the caller goes on with its own next branch.
      if (prune == 2) break;
    }
    return true;
  }

 private:
  std::vector<int> order_;
  const char* body_;
  int slot_;
  std::vector<int> tree_, first_, second_;
  DataShape data_;
};

}  // namespace

void cmd_bandb() {
  check_macro_command("bandb");
  if (swap_state.iterating || bandb_state.running) err_abort("Can't nest \"sprit\", \"tbrit\", or \"bandb\" commands");
  need_data("running bandb");
  const int slot = ntrees;
  if (slot >= maxtrees) err_abort("Increase maxtrees to branch-and-bound on tree", int_text(slot));
  IteratorScope scope(0, "bandb");
  BodySyntax syntax{"stop", {"loop", "forfiles"}, "expecting \"stop\"", true};
  syntax.expand_dollars_and_loops = true;
  const char* body = copy_iterator_body(syntax);
  std::vector<int> order{outgroup};
  for (int t = 0; t < ntax; ++t)
    if (t != outgroup && (!taxon_active || taxon_active[t])) order.push_back(t);
  if (order.size() < 3) err_abort("Tree must have three or more taxa to branch-and-bound");
  const unsigned char kept_from_gui = from_gui;
  // Clears the running state on each way out of the scope after this point, and gives from_gui
  // back the value that place may have lowered to 1.
  struct StateEnd {
    unsigned char from_gui_value;
    ~StateEnd() {
      bandb_state.running = 0;
      bandb_state.prune = 0;
      swap_state.iterating = 0;
      from_gui = from_gui_value;
      progress_end();
    }
  } state_end{kept_from_gui};
  bandb_state = BandbState{1, 3, static_cast<int>(order.size()), 0, slot, 0};
  TreeGeneration generation(order, body, slot);
  const DataShape data;
  out_string("Start generating trees...");
  out_endline();
  append_tree(nullptr, 0);
  const uint64_t start = clock_ms();
  // With exactly three taxa there is nothing to place and the body is never run; place(3) needs a
  // fourth entry in order.
  const bool finished = order.size() <= 3 || generation.place(3);
  // The slot is left with the bush of the active taxa.
  data.require_same();
  int* row = get_tree(slot);
  // Done after a stop as well, since the slot then still holds the last tree generated. Inactive
  // taxa keep parent 0.
  std::fill(row, row + node_slots, 0);
  for (int t : order) row[t] = ntax;
  row[ntax] = ntax + 1;
  tree_changed = 1;
  if (!finished) return;
  out_string("Finished generating trees");
  out_endline();
  if (watch_on) out_printf("Branch-and-bound, %.2f secs.\n", seconds_since(start));
}

// Only leaves a request: place looks at it once the body has ended, and clears it before the next
// body.
void cmd_cutbranch() {
  check_macro_command("cutbranch");
  bandb_state.prune = 1;
}

void cmd_endbranch() {
  check_macro_command("endbranch");
  bandb_state.prune = 2;
}
