// Set-up pieces that several unit tests share: command texts run without
// echo and small text checks, the tree-text settings as at start, files read
// and written whole, a folder of a test's own, stored trees as vectors, the
// cell format and storage of a hand-built data set with cost matrices built
// by a rule, and the progress and clock state put back between tests.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "data/dataset.h"
#include "data/minmax_cache.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "interp/command_loop.h"
#include "interp/nested_texts.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "platform/platform.h"
#include "search/mult.h"
#include "test_support.h"

// Runs a whole command text from a clean state (an error makes the next
// command echo itself: no echo is left over); returns what it printed.
inline std::string run_without_echo(const std::string& text) {
  echo_on = 0;
  return run_commands(text.c_str());
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
inline bool starts_with(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }
// The first line printed (an error's message line).
inline std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The settings that the tests of trees rely on, as at start (other tests of
// the same program may have changed them).
inline void default_tree_settings() {
  absincl_on = 0;
  taxname_on = 0;
  name_output_length = 0;
  narrow_trees = 0;
  naked = 1;
  break_on = 1;
  silent_flags = 0;
  from_gui = 0;
  tag_add_mode = 0;
  tag_separator = 0;
  tree_group_auto = 1;
}

// The tree settings as at start, and the search settings as at start: mult's
// options, the seed and its step, plain addition sequences, no time-out.
inline void default_search_settings() {
  default_tree_settings();
  mult_settings = MultSettings{};
  random_seed = 1;
  seed_step = 0;
  randomize_insertion = outgroup_randomized = 0;
  timeout = 0;
}

// The whole content of a file, byte for byte (empty when it cannot be read).
inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the bytes as the whole content of the file.
inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Every cell of every taxon, with the names, of the data set in memory.
struct MatrixImage {
  std::vector<std::string> names;
  std::vector<std::vector<uint32_t>> cells;
  bool operator==(const MatrixImage&) const = default;
};

inline MatrixImage matrix_image() {
  MatrixImage m;
  for (int t = 0; t < ntax; ++t) {
    m.names.emplace_back(taxon_names[t]);
    std::vector<uint32_t> row;
    for (int c = 0; c < nchar; ++c) row.push_back(get_cell(t, c));
    m.cells.push_back(row);
  }
  return m;
}

// The path of one of the published matrices kept in tests/data/.
inline std::string data_path(const std::string& name) { return std::string(QOR_TEST_DATA_DIR) + "/" + name; }

// The text of one of the published matrices kept in tests/data/.
inline std::string read_data_file(const std::string& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An empty folder of the temporary folder named after the prefix and this
// process (and the running test when `per_test`); whatever was there goes.
inline std::filesystem::path fresh_temp_dir(const std::string& prefix, bool per_test = false) {
  namespace fs = std::filesystem;
  std::string name = prefix + std::to_string(::getpid());
  if (per_test) name += std::string("_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::path dir = fs::temp_directory_path() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A tree vector's entries below its node count.
inline std::vector<int> tree_entries(const int* tree) { return std::vector<int>(tree, tree + tree[ntax]); }

// The stored tree's entries below its node count.
inline std::vector<int> stored(int t) { return tree_entries(tree_buffer[t]); }
// Every stored tree, as stored().
inline std::vector<std::vector<int>> stored_trees() {
  std::vector<std::vector<int>> trees;
  for (int t = 0; t < ntrees; ++t) trees.push_back(stored(t));
  return trees;
}

// A state set from its state numbers.
inline uint32_t bits(std::initializer_list<int> states) {
  uint32_t s = 0;
  for (int x : states) s |= uint32_t{1} << x;
  return s;
}

// Cells of `width` bytes: the number of states and the missing masks that
// go with it.
inline void use_cell_width(int width) {
  cell_width = width;
  max_states = 8 * width;
  missing_mask = width == 4 ? 0xFFFFFFFFu : (uint32_t{1} << (8 * width)) - 1;
  missing_test_mask = missing_mask >> 1;
}

// The cell format as at start: 2-byte cells.
inline void default_cell_width() {
  cell_width = 2;
  max_states = 16;
  missing_mask = 0xFFFF;
  missing_test_mask = 0x7FFF;
}

// A hand-built data set counts as read (its step bounds still to compute).
inline void mark_data_loaded() {
  data_lock = 1;
  data_loaded_lock = 2;
  minmax_valid = 0;
}

// A hand-built data set goes: no data read, no matrix, records or activity.
inline void release_hand_data() {
  data_lock = data_loaded_lock = 0;
  matrix_rows = nullptr;
  char_records = kept_char_records = nullptr;
  taxon_active = nullptr;
  ntax = nchar = 0;
  minmax_valid = 0;
}

// Fills a max_states x max_states cost matrix from f (diagonal 0) into
// `store`, with `rows` pointing at its rows; returns the row table.
inline int32_t** fill_cost_matrix(std::vector<int32_t>& store, std::vector<int32_t*>& rows,
                                  const std::function<int(int, int)>& f) {
  store.assign(static_cast<size_t>(max_states * max_states), 0);
  rows.clear();
  for (int i = 0; i < max_states; ++i) rows.push_back(store.data() + static_cast<size_t>(i * max_states));
  for (int i = 0; i < max_states; ++i)
    for (int j = 0; j < max_states; ++j) rows[static_cast<size_t>(i)][j] = i == j ? 0 : f(i, j);
  return rows.data();
}

// A data set built in storage the test owns, four bytes per cell so that
// continuous cells fit at any width; the globals point at it from build()
// to release(). Each cost matrix lives with its character.
class HandData {
 public:
  HandData(const HandData&) = delete;
  HandData& operator=(const HandData&) = delete;

  CharRecord& rec(int c) { return records_[static_cast<size_t>(c)]; }
  void column(int c, const std::vector<uint32_t>& cells) {
    for (int t = 0; t < ntax; ++t) set_cell(t, c, cells[static_cast<size_t>(t)]);
  }
  // Gives character c a cost matrix filled by f (diagonal 0) and makes it
  // a Sankoff character.
  void costs(int c, const std::function<int(int, int)>& f) {
    rec(c).cost_matrix = fill_cost_matrix(costs_[static_cast<size_t>(c)], cost_rows_[static_cast<size_t>(c)], f);
    rec(c).sankoff = 1;
  }

 protected:
  HandData() = default;
  ~HandData() = default;
  // With `rows_for_nodes` the row table has an entry for every node (null
  // past the taxa), not only for the taxa.
  void build(int taxa, int chars, int width, bool rows_for_nodes) {
    ntax = taxa;
    nchar = chars;
    node_slots = 2 * taxa - 1;
    use_cell_width(width);
    rows_.assign(static_cast<size_t>(taxa), std::vector<unsigned char>(static_cast<size_t>(chars) * 4 + 4, 0));
    if (rows_for_nodes) {
      pointers_.assign(static_cast<size_t>(node_slots) + 1, nullptr);
      for (int t = 0; t < taxa; ++t) pointers_[static_cast<size_t>(t)] = rows_[static_cast<size_t>(t)].data();
    } else {
      for (auto& row : rows_) pointers_.push_back(row.data());
    }
    matrix_rows = pointers_.data();
    records_.assign(static_cast<size_t>(chars), CharRecord{});
    char_records = records_.data();
    active_.assign(static_cast<size_t>(node_slots + 1), 1);
    taxon_active = active_.data();
    costs_.resize(static_cast<size_t>(chars));
    cost_rows_.resize(static_cast<size_t>(chars));
  }
  void release() {
    matrix_rows = nullptr;
    char_records = nullptr;
    taxon_active = nullptr;
    ntax = nchar = node_slots = 0;
    default_cell_width();
  }

  std::vector<std::vector<unsigned char>> rows_;
  std::vector<unsigned char*> pointers_;
  std::vector<CharRecord> records_;
  std::vector<unsigned char> active_;
  std::vector<std::vector<int32_t>> costs_;
  std::vector<std::vector<int32_t*>> cost_rows_;
};

// No search, no progress window, no pending events, no dialog record and
// the default switches of the meter and the clock.
inline void reset_progress_state() {
  feed_input("");
  stop_state = 0;
  search_running = 0;
  timeout = 0;
  from_gui = 0;
  report_on = 1;
  break_on = 1;
  nested_analysis = 0;
  destroy_progress_window(progress_window);
  progress_window = 0;
  progress_shown = 0;
  progress_reset();
  clear_events();
  clear_box_record();
}
