/*
 * Turns the groups of the stored trees into a new 0/1 matrix that takes the place of the loaded
 * data set. The command first gathers one column per group in ordinary vectors, reading only the
 * trees and the old taxon names, and raises its own refusals there. It then clears the old data,
 * sets the global sizes, allocates and fills the records and cells, and completes the set.
 * Character names go into the arena last, once the data set is complete.
 */
#include "data/kept_data_set.h"
#include "data/landmark_block_readers.h"
#include "data/mrp.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/char_names.h"
#include "data/continuous.h"
#include "data/data_change_hooks.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/resampling_marks.h"
#include "interp/arena.h"
#include "interp/command_hooks.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "data/link_tables.h"

namespace {

// One character of the matrix: its tree, its node, and the cells (0, 1 or
// missing) of the old taxa.
struct MrpChar {
  int tree = 0;
  int node = 0;
  // Upper bound on steps, copied to the character record; the column counts as informative only
  // when this exceeds 1.
  int max_steps = 0;
  std::vector<signed char> state;  // per old taxon: -1 absent, 0, 1
};

// Lays the names "t%ig%i" out in 15-byte slots under their own lock, when
// the arena has room for them.
void name_mrp_chars(const std::vector<MrpChar>& chars) {
  const size_t n = chars.size();
  const size_t slots = static_cast<size_t>(max_states) + 1;
  // Worst-case bytes for both pointer arrays, the names and the state-name tables. When they do
  // not fit, the function returns before allocating and the matrix simply goes without names.
  const size_t needed = (n + 1) * sizeof(char*) * 2 + n * 16 + n * slots * sizeof(char*) + 64;
  if (needed > ram_free_bytes()) return;
  char_names = ram_new_zero<char*>(n + 1);
  state_names = ram_new_zero<char**>(n + 1);
  for (size_t c = 0; c < n; ++c) {
    char_names[c] = static_cast<char*>(ram_alloc(15));
    // Tree 3, node 57 gives "t3g57"; text beyond 14 characters is cut.
    std::snprintf(char_names[c], 15, "t%ig%i", chars[c].tree, chars[c].node);
    state_names[c] = ram_new_zero<char*>(slots);
  }
  // Rounds the low mark up to a multiple of 16 before locking: at offset 37 the remainder is 5, so
  // 11 bytes are added to reach 48.
  const size_t pad = static_cast<size_t>(ram_low_mark() - ram_arena.start) & 15;
  if (pad) ram_alloc(16 - pad);
  ram_lock(&char_names_lock);
  names_end_mark = ram_low_mark();
}

}  // namespace

void cmd_mrp() {
  forbid_in_resampling();
  need_trees();
  const bool rooted = !expect_char('-');
  const int old_ntax = ntax, trees = ntrees;

  // Everything is worked out from the trees before the data set goes, so
  // that a refusal leaves it as it was.
  std::vector<MrpChar> chars;
  std::vector<char> present(static_cast<size_t>(old_ntax), 0);
  for (int t = 0; t < trees; ++t) {
    progress_update(t, trees, "Creating MRP");
    const int* tree = tree_buffer[t];
    const int nodes = tree[ntax];
    std::vector<int> below(static_cast<size_t>(nodes), 0);
    std::vector<int> parent(static_cast<size_t>(nodes), 0);
    int terminals = 0;
    for (int x = 0; x < old_ntax; ++x) {
      if (tree[x] == 0) continue;
      ++terminals;
      present[static_cast<size_t>(x)] = 1;
      // Climbs from the terminal to the root, adding it to the count of each node passed. The step
      // counter bounds the climb by the number of nodes.
      for (int v = tree[x], steps = 0; v >= ntax && v < nodes && steps < nodes; ++steps) {
        ++below[static_cast<size_t>(v)];
        if (v == ntax) break;
        v = tree[v];
      }
    }
    int k = 2;
    if (!rooted) {
      k = 0;
      for (int v = ntax + 1; v < nodes; ++v)
        if (tree[v] == ntax) ++k;
    }
    std::vector<int> char_of(static_cast<size_t>(nodes), -1);
    for (int v = ntax + 1; v < nodes; ++v) {
      // A skipped node keeps -1 in char_of, which the marking loops below test before touching a
      // column.
      if (!rooted && k < 2 && tree[v] == ntax) continue;
      MrpChar ch;
      ch.tree = t;
      ch.node = v;
      const int others = terminals - below[static_cast<size_t>(v)];
      // With a root, the added ROOT taxon also holds state 0, hence the extra 1. A group of 2
      // among 5 terminals gives min(2, 3 + 1) = 2.
      ch.max_steps = std::min(below[static_cast<size_t>(v)], others + (rooted ? 1 : k));
      ch.state.assign(static_cast<size_t>(old_ntax), -1);
      char_of[static_cast<size_t>(v)] = static_cast<int>(chars.size());
      chars.push_back(std::move(ch));
    }
    for (int x = 0; x < old_ntax; ++x) {
      if (tree[x] == 0) continue;
      // Zero goes only into this tree's columns, and the climb below then raises the taxon's own
      // groups to 1. A taxon absent from this tree keeps -1 there.
      for (int v = ntax + 1; v < nodes; ++v)
        if (char_of[static_cast<size_t>(v)] >= 0) chars[static_cast<size_t>(char_of[static_cast<size_t>(v)])].state[static_cast<size_t>(x)] = 0;
      for (int v = tree[x], steps = 0; v > ntax && v < nodes && steps < nodes; ++steps) {
        if (char_of[static_cast<size_t>(v)] >= 0) chars[static_cast<size_t>(char_of[static_cast<size_t>(v)])].state[static_cast<size_t>(x)] = 1;
        v = tree[v];
      }
    }
  }
  progress_end();
  if (chars.empty()) err_abort("No resolution can be achieved from current set of trees");
  std::vector<std::string> names;
  int removed = 0;
  if (rooted) names.push_back("ROOT");
  std::vector<int> kept;
  for (int x = 0; x < old_ntax; ++x) {
    if (!present[static_cast<size_t>(x)]) {
      ++removed;
      continue;
    }
    kept.push_back(x);
    // Names are copied now because the old taxon table is gone by the time they are written back.
    names.push_back(taxon_names[x]);
  }
  // ROOT is counted here, so three taxa from the trees are enough when it is added.
  if (names.size() < 4) err_abort("Sorry, can't read less than 4 taxa");

  warn_user("Data from:\n\n      ", data_title, "\n\nwill be replaced with data from:\n\n       MRP from", int_text(trees),
            "memory trees\n");
  // As before any matrix read: a data set changed since it was saved is
  // offered for saving while it is still there.
  shell_hooks.warn_unsaved_data("reading new data set");
  // Must exist before begin_new_data_set, so that a failure further down can bring the old data
  // set back.
  KeepDataSetOnFailure old_data_set;
  PartialDataSetGuard failure_reset;
  begin_new_data_set();
  block_count = 0;
  data_type = type_numeric;
  max_states = 8;
  cell_width = 1;
  build_symbol_table();
  run_after_cell_width_set();

  ntax = static_cast<int>(names.size());
  nchar = static_cast<int>(chars.size());
  node_slots = 2 * ntax - 1;
  node_slots_less_one = 2 * ntax - 2;
  const size_t estimate = estimate_data_memory();
  old_data_set.make_room_for(estimate);
  allocate_data_set();
  reset_new_data_records();
  for (int c = 0; c < nchar; ++c) {
    CharRecord& record = char_records[c];
    record.char_type = type_numeric;
    record.nstates = 2;
    record.nstates_all = 2;
    // Bits 0 and 1 together: both states occur.
    record.observed_states = 3;
    record.min_steps = 1;
    record.max_steps = chars[static_cast<size_t>(c)].max_steps;
    record.informative = record.max_steps > 1;
  }
  // ROOT takes row 0, moving the kept taxa down by one.
  const int shift = rooted ? 1 : 0;
  for (int t = 0; t < ntax; ++t) {
    const std::string& name = names[static_cast<size_t>(t)];
    const size_t len = std::min(name.size(), static_cast<size_t>(name_length - 1));
    std::memcpy(taxon_names[t], name.data(), len);
    taxon_names[t][len] = 0;
  }
  for (int c = 0; c < nchar; ++c) {
    const MrpChar& ch = chars[static_cast<size_t>(c)];
    if (rooted) set_cell(0, c, 1u);
    for (size_t i = 0; i < kept.size(); ++i) {
      const signed char s = ch.state[static_cast<size_t>(kept[i])];
      // Cells are bit sets: state 0 is stored as 1, state 1 as 2.
      set_cell(static_cast<int>(i) + shift, c, s < 0 ? missing_mask : (1u << s));
    }
  }
  if (removed) out_words("Note:", int_text(removed), "taxa with only missing entries --excluded from matrix");
  types_read = type_numeric;
  set_state_alphabets();
  char_links = alloc_link_tables(nchar);
  finish_landmark_reading();
  std::snprintf(data_title, sizeof data_title, "Matrix from %i trees", trees);
  complete_data_set();
  name_mrp_chars(chars);
}
