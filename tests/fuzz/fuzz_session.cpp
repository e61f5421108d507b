#include "fuzz_session.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>

#include "data/command_handlers.h"
#include "data/dataset.h"
#include "data/landmark_use.h"
#include "data/lik_settings.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "engine/char_scoring.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "engine/optimisation.h"
#include "interp/command_handlers.h"
#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/command_table.h"
#include "interp/display_buffer.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"
#include "links/iiw_settings.h"
#include "platform/windows.h"
#include "search/bbreak.h"
#include "search/drift.h"
#include "search/mult.h"
#include "search/pinon_fijo.h"
#include "search/ratchet.h"
#include "search/rebuild.h"
#include "search/sectors.h"
#include "search/tree_fusing.h"
#include "search/xmult.h"
#include "trees/resampling.h"
#include "weights/auto_weighting.h"
#include "weights/implied_weights.h"
#include "win/shell.h"

namespace fuzz {
namespace {

std::string work_dir;
std::vector<CommandHandler> own_handlers;
int file_reads_left = 0;
bool started = false;

void remove_work_dir() {
  if (work_dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(work_dir, ec);
}

// The landmark settings outlive data sets: each input starts from their
// values at the session's start.
auto landmark_settings() {
  return std::tie(lmark_maxpoints, lmark_cells, lmark_intervals, lmark_shake, lmark_nest, lmark_nest_window,
                  lmark_iterate, lmark_maxiters, lmark_itercut, lmark_maxprec, lmark_termpoints, lmark_termpoints_only,
                  lmark_skip, lmark_shrink, lmark_inscale, lmark_lowmem, lmark_confsample, lmark_lookahead,
                  lmark_refine_depth, lmark_refine_iters, lmark_slow_wagner, error_margin, error_stage_count,
                  error_stage_stdd, lmark_report_errors, lmark_threads, xthreads, lmark_showhtus, lmark_showhtu_node,
                  lmark_volume);
}
using LandmarkValues =
    decltype(std::apply([](auto&... v) { return std::make_tuple(v...); }, landmark_settings()));
LandmarkValues landmark_values_at_start;
std::array<int, max_error_stages + 1> error_starts_at_start;
std::array<double, max_error_stages + 1> error_margins_at_start;

bool show_output = false;
int started_commands = 0;
void (*search_prepare_command)(CommandHandler, int) = nullptr;
// Set while the input holds a word of the program's fault reports: the
// program echoes its input (an error shows where it stopped), so that input
// is not checked for them.
bool input_names_a_fault = false;

// The words of the fault reports, in lower case.
bool reports_a_fault(const std::string& lower) {
  return lower.find("internal error") != std::string::npos || lower.find("oopps") != std::string::npos;
}

// The input is looked at through its letters alone: the echo shows its
// line ends, tabs and other bytes as blanks.
bool names_a_fault(const std::string& text) {
  std::string letters;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) letters += static_cast<char>(std::tolower(u));
  }
  return letters.find("internalerror") != std::string::npos || letters.find("oopps") != std::string::npos;
}

// What the program prints only when one of its own checks fails (a move
// whose exact score differs from the price it was taken at, an internal
// error) is a finding, though the command goes on or ends as an error.
void check_printed(const char* text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!input_names_a_fault && reports_a_fault(lower)) {
    std::fprintf(stderr, "qor fuzz: the program reported a fault of its own: %s\n", text);
    std::abort();
  }
  if (show_output) std::fputs(text, stdout);
}

// The children of every node of a stored tree (parents out of range are
// not counted).
std::vector<int> child_counts(const int* tree) {
  const int nodes = tree_node_count(tree);
  std::vector<int> children(static_cast<size_t>(nodes), 0);
  for (int v = 0; v < nodes; ++v)
    if (v != ntax && tree[v] >= ntax && tree[v] < nodes) ++children[static_cast<size_t>(tree[v])];
  return children;
}

bool binary(const int* tree) {
  const std::vector<int> children = child_counts(tree);
  for (size_t v = static_cast<size_t>(ntax); v < children.size(); ++v)
    if (children[v] != 2) return false;
  return true;
}

void refused_command() { err_abort("Sorry, \"", current_command, "\" cannot run here"); }

void take_file_read() {
  if (file_reads_left <= 0) err_abort("Sorry, \"", current_command, "\" cannot open files here");
  --file_reads_left;
}

// `procedure` closes files freely (tree files end in "proc-;") but opens
// only the file the target hands it: a name in the input could be a device
// that never ends or a file outside the working folder.
void guarded_procedure() {
  int c = peek_nonblank();
  bool closing = c == ';' || c == '-';
  if (c == '/') {
    input_getc();
    int next = input_getc();
    input_ungetc();
    input_ungetc();
    closing = next <= 32 || next == ';';
  }
  if (!closing) take_file_read();
  cmd_procedure();
}

// `cnames |` converts a NEXUS file into another file: neither is the
// target's.
void guarded_cnames() {
  if (peek_nonblank() == '|') err_abort("Sorry, \"", current_command, "\" cannot open files here");
  cmd_cnames();
}

void guarded_shortread() {
  take_file_read();
  cmd_shortread();
}

}  // namespace

void start_session(const std::vector<std::string>& allowed) {
  if (started) return;
  started = true;
  char pattern[] = "/tmp/qor_fuzz_XXXXXX";
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = tmp && *tmp ? std::string(tmp) + "/qor_fuzz_XXXXXX" : std::string(pattern);
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back(0);
  if (!mkdtemp(name.data()) || chdir(name.data()) != 0) {
    std::perror("qor fuzz: temporary folder");
    std::abort();
  }
  work_dir = name.data();
  std::atexit(remove_work_dir);
  if (!std::freopen("/dev/null", "r", stdin)) std::abort();
  // QOR_FUZZ_SHOW=1 shows what the program prints (to look at one input).
  const char* show = std::getenv("QOR_FUZZ_SHOW");
  show_output = show && *show == '1';
  display_capture = check_printed;
  // Message boxes and questions of the console write standard output.
  if (!show_output && !std::freopen("/dev/null", "w", stdout)) std::abort();

  std::set<std::string> keep(allowed.begin(), allowed.end());
  for (int i = 0; command_table[i].keyword; ++i) own_handlers.push_back(command_table[i].handler);
  for (int i = 0; command_table[i].keyword; ++i) {
    CommandEntry& entry = command_table[i];
    std::string word = entry.keyword;
    if (word == "procedure") entry.handler = guarded_procedure;
    else if (word == "shortread" && keep.count(word)) entry.handler = guarded_shortread;
    else if (word == "cnames" && keep.count(word)) entry.handler = guarded_cnames;
    else if (word[0] != '\n' && !keep.count(word)) entry.handler = refused_command;
  }
  // No program is ever started (the help page's viewer).
  set_spawn_hook([](const std::vector<std::string>&) { return -1; });
  interpreter_loop(";\n");
  landmark_values_at_start = landmark_settings();
  std::copy(std::begin(error_stage_start), std::end(error_stage_start), error_starts_at_start.begin());
  std::copy(std::begin(error_stage_margin), std::end(error_stage_margin), error_margins_at_start.begin());
  // Every command passes the search layer's preparation before its handler
  // runs: counted there.
  search_prepare_command = search_hooks.prepare_command;
  search_hooks.prepare_command = [](CommandHandler handler, int c) {
    ++started_commands;
    search_prepare_command(handler, c);
  };
}

int commands_started() { return started_commands; }

void reset_session() {
  // What the last input left unprinted goes out while its words still
  // excuse it.
  out_flush();
  input_names_a_fault = false;
  quit_requested = 0;
  discard_data();
  // The settings that reading data and the commands depend on, as at start.
  cell_width = 2;
  missing_mask = 0xffff;
  missing_test_mask = 0x7fff;
  max_states = 16;
  max_links = 0;
  maxtrees = 100;
  taxname_on = 0;
  name_length = 32;
  name_output_length = 0;
  absincl_on = 0;
  kimp_on = 0;
  kval = 3.0;
  naked = 1;
  narrow_trees = 0;
  report_on = 1;
  warn_dialogs = 0;
  pause_on = 0;
  silent_flags = 0;
  output_mode = 0;
  echo_on = 0;
  watch_on = 0;
  break_on = 1;
  from_gui = 0;
  menu_scope = 0;
  random_seed = 1;
  seed_random();
  // The settings of the searches and of the weighting modes.
  mult_settings = MultSettings{};
  swap_settings = SwapSettings{};
  ratchet_settings = RatchetSettings{};
  drift_settings = DriftSettings{};
  fuse_settings = FuseSettings{};
  pinon_settings = PinonSettings{};
  sector_settings = SectorSettings{};
  xmult_settings = XmultSettings{};
  rebuild_settings = RebuildSettings{};
  resample_settings = ResampleSettings{};
  qnelsen_settings = QnelsenSettings{};
  sibyl_settings = SibylSettings{};
  lik_settings = LikSettings{};
  aw_settings = AwSettings{};
  iiw_settings = IiwSettings{};
  aw_on = 0;
  subopt = rsubopt = 0.0;
  landmark_settings() = landmark_values_at_start;
  std::copy(error_starts_at_start.begin(), error_starts_at_start.end(), std::begin(error_stage_start));
  std::copy(error_margins_at_start.begin(), error_margins_at_start.end(), std::begin(error_stage_margin));
  randomize_insertion = outgroup_randomized = 0;
  set_collapse_rule(3);
  temp_collapse = 1;
  screen_lines = 24;
  screen_columns = 80;
  stop_state = 0;
  timeout = 0;
}

void run(const std::string& text, int file_reads) {
  if (names_a_fault(text)) input_names_a_fault = true;
  file_reads_left = file_reads;
  interpreter_loop(text.c_str());
  file_reads_left = 0;
  quit_requested = 0;
}

void run_own(const std::string& text) {
  std::vector<CommandHandler> guarded;
  for (size_t i = 0; i < own_handlers.size(); ++i) {
    guarded.push_back(command_table[i].handler);
    command_table[i].handler = own_handlers[i];
  }
  run(text);
  for (size_t i = 0; i < guarded.size(); ++i) command_table[i].handler = guarded[i];
}

std::string data_image() {
  if (!data_loaded()) return "no data";
  std::string image = std::to_string(ntax) + " " + std::to_string(nchar) + "\n";
  for (int t = 0; t < ntax; ++t) {
    image += taxon_names && taxon_names[t] ? taxon_names[t] : "?";
    for (int c = 0; c < nchar; ++c) {
      image += ' ';
      image += std::to_string(get_cell(t, c));
    }
    image += "\n";
  }
  return image;
}

void check_data(const std::string& image, const char* what) {
  if (data_image() == image) return;
  std::fprintf(stderr, "qor fuzz: %s changed the data set\n", what);
  std::abort();
}

std::vector<std::vector<int>> stored_trees() {
  std::vector<std::vector<int>> trees;
  for (int i = 0; i < ntrees; ++i) {
    const int* t = tree_buffer[i];
    trees.emplace_back(t, t + tree_node_count(t));
  }
  return trees;
}

void check_trees_unchanged(const std::vector<std::vector<int>>& before, const std::string& what) {
  if (stored_trees() == before) return;
  std::fprintf(stderr, "qor fuzz: \"%s\" changed the stored trees\n", what.c_str());
  std::abort();
}

void check_tree_scores(const std::string& what) {
  if (!data_loaded() || aw_on || landmark_chars_used || ntrees == 0) return;
  static std::vector<double> scores;
  scores.assign(static_cast<size_t>(ntrees), 0.0);
  const bool scored = guarded_call([] {
    prepare_optimization();
    for (int i = 0; i < ntrees; ++i) scores[static_cast<size_t>(i)] = score_tree_by_chars(tree_buffer[i]);
  });
  if (!scored) return;
  for (int i = 0; i < ntrees; ++i) {
    const double kept = tree_slot_records[i].score, counted = scores[static_cast<size_t>(i)];
    // Trees read and never searched keep 0; a collapsed tree keeps the score
    // of the binary tree it was found as.
    if (kept == 0.0 || !binary(tree_buffer[i])) continue;
    if (std::fabs(kept - counted) <= 1e-3 * std::max(1.0, std::fabs(counted))) continue;
    std::fprintf(stderr, "qor fuzz: after \"%s\" tree %d is kept with score %.6f, counted %.6f\n", what.c_str(), i,
                 kept, counted);
    std::abort();
  }
}

namespace {

// A stored tree as its taxa and groups: the terminals below every node,
// sorted (the root's are the taxa the tree holds).
std::set<std::vector<int>> taxa_and_groups(const int* tree) {
  const int nodes = tree_node_count(tree);
  std::vector<std::vector<int>> below(static_cast<size_t>(nodes));
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0) continue;  // absent from this tree
    for (int v = t; v != ntax; v = tree[v]) below[static_cast<size_t>(v)].push_back(t);
    below[static_cast<size_t>(ntax)].push_back(t);
  }
  std::set<std::vector<int>> groups;
  for (auto& g : below)
    if (!g.empty()) groups.insert(g);
  return groups;
}

}  // namespace

void check_trees_round_trip(const std::string& what) {
  // Inputs can fill the buffer with 100,000 random trees: writing and
  // reading them under the sanitizers would take most of an input's time.
  constexpr int most_trees = 500;
  if (!data_loaded() || ntrees == 0 || ntrees > most_trees) return;
  // A matrix may give two taxa one name (its reader takes any name); a tree
  // file that names them cannot tell them apart, and its reader refuses the
  // second ("Taxon ... repeated"). Such files are not read back.
  if (taxname_on) {
    std::set<std::string> names;
    for (int t = 0; t < ntax; ++t)
      if (taxon_names[t] && !names.insert(taxon_names[t]).second) return;
  }
  std::vector<std::set<std::vector<int>>> before;
  for (int i = 0; i < ntrees; ++i) before.push_back(taxa_and_groups(tree_buffer[i]));
  const int errors_before = abandoned_commands;
  run_own("tsave *round_trip.tre; save; tsave /;");
  // A tree file that could not be written (a refusal of the writer) is not
  // read back.
  if (abandoned_commands != errors_before) return;
  // Read as written: `absincl` would place the taxa a tree leaves out at
  // its root.
  const int absincl = absincl_on;
  absincl_on = 0;
  run_own("keep 0; proc round_trip.tre;");
  absincl_on = absincl;
  std::vector<std::set<std::vector<int>>> after;
  for (int i = 0; i < ntrees; ++i) after.push_back(taxa_and_groups(tree_buffer[i]));
  if (abandoned_commands == errors_before && after == before) return;
  std::fprintf(stderr, "qor fuzz: after \"%s\" the %zu stored trees were read back from their file as %zu %s\n",
               what.c_str(), before.size(), after.size(),
               abandoned_commands != errors_before ? "with an error" : "other trees");
  std::abort();
}

void write_file(const char* name, const std::string& bytes) {
  if (names_a_fault(bytes)) input_names_a_fault = true;
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void check_session() {
  if (input_depth() != 0) {
    std::fprintf(stderr, "qor fuzz: the command loop did not return to its bottom level\n");
    std::abort();
  }
  if (data_loaded() && data_lock == 0) {
    std::fprintf(stderr, "qor fuzz: data are loaded without their lock\n");
    std::abort();
  }
  // Every stored tree is whole: its node count in range, every terminal
  // absent (parent 0) or below an internal node, every internal node with
  // two children or more and a way to the root through internal nodes.
  for (int i = 0; i < ntrees; ++i) {
    const int* t = tree_buffer[i];
    const int nodes = t[ntax];
    if (nodes <= ntax || nodes > node_slots) {
      std::fprintf(stderr, "qor fuzz: stored tree %d has %d nodes\n", i, nodes);
      std::abort();
    }
    for (int v = 0; v < nodes; ++v)
      if (v != ntax && !(v < ntax && t[v] == 0) && (t[v] < ntax || t[v] >= nodes)) {
        std::fprintf(stderr, "qor fuzz: stored tree %d: node %d has parent %d\n", i, v, t[v]);
        std::abort();
      }
    const std::vector<int> children = child_counts(t);
    for (int v = ntax; v < nodes; ++v)
      if (children[static_cast<size_t>(v)] < 2) {
        std::fprintf(stderr, "qor fuzz: stored tree %d: node %d has %d children\n", i, v,
                     children[static_cast<size_t>(v)]);
        std::abort();
      }
    for (int v = ntax + 1; v < nodes; ++v) {
      int u = v;
      for (int steps = 0; u != ntax && steps <= nodes; ++steps) {
        u = t[u];
        if (u < ntax || u >= nodes) {
          std::fprintf(stderr, "qor fuzz: stored tree %d: node %d has no way to the root\n", i, v);
          std::abort();
        }
      }
      if (u != ntax) {
        std::fprintf(stderr, "qor fuzz: stored tree %d has a cycle\n", i);
        std::abort();
      }
    }
  }
}

}  // namespace fuzz
