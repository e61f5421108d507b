#include "data/auto_save.h"

#include <cstdio>
#include <vector>

#include "data/char_settings.h"
#include "data/dataset.h"
#include "data/resampling_marks.h"
#include "data/search_settings.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/timers.h"
#include "interp/written_files.h"

void write_plain_tree(std::string& out, const int* tree, int node) {
  int n = tree[ntax] & 0x7fffffff;
  if (n > node_slots) n = node_slots;
  if (n <= ntax) n = ntax + 1;
  // Children in increasing node number, then an explicit walk.
  std::vector<int> first(static_cast<size_t>(n), -1), next(static_cast<size_t>(n), -1);
  for (int v = n - 1; v >= 0; --v) {
    if (v == ntax || (v < ntax && tree[v] == 0)) continue;
    int p = tree[v] & 0x7fffffff;
    if (p < ntax || p >= n) continue;
    next[static_cast<size_t>(v)] = first[static_cast<size_t>(p)];
    first[static_cast<size_t>(p)] = v;
  }
  if (node < ntax) {
    out += std::to_string(node);
    out += ' ';
    return;
  }
  std::vector<int> stack{node};
  std::vector<int> at(static_cast<size_t>(n), -2);
  while (!stack.empty()) {
    int v = stack.back();
    if (v < ntax) {
      out += std::to_string(v);
      out += ' ';
      stack.pop_back();
      continue;
    }
    int& c = at[static_cast<size_t>(v)];
    if (c == -2) {
      out += '(';
      c = first[static_cast<size_t>(v)];
    } else {
      c = next[static_cast<size_t>(c)];
    }
    if (c < 0) {
      out += ')';
      stack.pop_back();
    } else {
      stack.push_back(c);
    }
  }
}

namespace {

// The innermost run that fixed the trees to write, if any.
const AutoSaveWholeTrees* whole_trees = nullptr;

}  // namespace

AutoSaveWholeTrees::AutoSaveWholeTrees()
    : outer_(whole_trees), ntax_(ntax), node_slots_(node_slots), trees_(ntrees) {
  whole_trees = this;
}

AutoSaveWholeTrees::~AutoSaveWholeTrees() { whole_trees = outer_; }

// The counts a save writes with, put back when it ends.
struct AutoSaveCounts {
  int ntax = ::ntax, node_slots = ::node_slots;
  int stored = 0;
  AutoSaveCounts() {
    stored = tree_buffer ? ntrees : 0;
    if (whole_trees) {
      ::ntax = whole_trees->ntax_;
      ::node_slots = whole_trees->node_slots_;
      stored = tree_buffer ? whole_trees->trees_ : 0;
    }
    // No row beyond the buffer.
    if (stored > maxtrees) stored = maxtrees;
  }
  ~AutoSaveCounts() {
    ::ntax = ntax;
    ::node_slots = node_slots;
  }
  AutoSaveCounts(const AutoSaveCounts&) = delete;
  AutoSaveCounts& operator=(const AutoSaveCounts&) = delete;
};

namespace {

// Partial results of resampling: one tree per replicate done.
void write_replicate_trees(std::string& text) {
  char header[96];
  std::snprintf(header, sizeof header, "tread\n'partial results for resampling (%i reps.)'\n", replicates_done);
  text += header;
  for (int r = 0; replicate_trees && r < replicates_done; ++r) {
    if (r > 0) text += "*\n";
    write_plain_tree(text, replicate_trees[r], ntax);
  }
}

// The stored trees and, while a swap works on one, the search's current
// tree. During a search they are in the search numbering, which leaves the
// inactive taxa out: each is written by full taxon numbers, as the tree
// reads back on the whole data set.
void write_stored_trees(std::string& text, int stored) {
  const AutoSaveSearchTrees& search = auto_save_search_trees;
  const bool packed = search.packed();
  const int* current = packed ? search.current() : nullptr;
  if (stored <= 0 && !current) return;
  char header[96];
  std::snprintf(header, sizeof header, "tread\n'trees saved at %.0f secs.'\n", seconds_since(0));
  text += header;
  std::vector<int> full(packed ? static_cast<size_t>(node_slots) + 1 : 0, 0);
  const int count = stored + (current ? 1 : 0);
  for (int t = 0; t < count; ++t) {
    const int* tree = t < stored ? tree_buffer[t] : current;
    if (packed) {
      search.unpack(tree, full.data());
      tree = full.data();
    }
    if (t > 0) text += "*\n";
    write_plain_tree(text, tree, ntax);
  }
}

}  // namespace

void auto_save_trees() {
  if (!auto_save_on) return;
  if (seconds_since(auto_save_stamp) < static_cast<double>(auto_save_on)) return;
  auto_save_trees_now();
}

void auto_save_trees_now() {
  if (!auto_save_on) return;
  // Inside the levels of sectorial searches the trees in memory are those of
  // a sector: the last save of the whole data set's trees stays.
  if (seclevel > 0) return;
  ++auto_save_count;
  stamp_clock(&auto_save_stamp);
  std::string name = auto_save_name + (auto_save_count % 2 ? "-1" : "-2");
  // The save before stays until this one is whole. A save that fails is
  // told, counts as an error of the run, and auto-saving stops.
  WrittenFile file(name, "w");
  if (!file) {
    print_char_rule(25, '-');
    const std::string why = file.open_failure("cannot open file " + name + " for auto-saving");
    out_printf("NOTE: %s; \n      auto-saving turned off!\n", why.c_str());
    print_char_rule(25, '-');
    auto_save_on = 0;
    ++abandoned_commands;
    return;
  }
  std::string text;
  {
    const AutoSaveCounts counts;
    if (resampling_active)
      write_replicate_trees(text);
    else
      write_stored_trees(text, counts.stored);
  }
  text += ";\n";
  std::fwrite(text.data(), 1, text.size(), file.get());
  // Runs inside a search, which goes on.
  int error = 0;
  if (!file.finish(&error)) {
    print_char_rule(25, '-');
    out_printf("NOTE: %s; \n      auto-saving turned off!\n", write_failure_text(name, error).c_str());
    print_char_rule(25, '-');
    auto_save_on = 0;
    ++abandoned_commands;
  }
}
