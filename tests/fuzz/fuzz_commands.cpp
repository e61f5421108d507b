// Random command sequences on a small data set with trees: each line of the
// input is one command, its first byte choosing the keyword from the list
// of command_session.h and the rest of the line its options. Searches stop
// at the time-out of one second. An error ends only its own command.
#include <set>
#include <string>
#include <vector>

#include "command_session.h"
#include "fuzz_session.h"
#include "data/search_settings.h"
#include "interp/errors.h"
#include "interp/timers.h"

namespace {

// Commands that read the stored trees and never change them, whatever
// their options: the trees must be the same after each.
const std::set<std::string> reading_trees = {
    "apo", "ancstates", "blength", "chomo", "cscores", "fit", "info",
    "length", "map", "minmax", "recons", "rfreqs", "scores", "sprdiff", "xcomp",
};

// Commands that may change the taxa, their names or the cells of the
// matrix; every other command must leave them as they were. After a
// permutation of states (undone by the next command), the removal of
// uninformative states or a line that ran other commands too the data are
// not compared again in that input.
const std::set<std::string> changing_data = {
    "xread", "change", "xwipe", "taxname", "taxlabels", "lmrealign", "rcompl", "cnames", "nstates", "mrp", "vlinks",
};
const std::set<std::string> changing_data_later = {"xperm", "ckeep", "xinact"};

// Searches: the scores they keep with their trees must be the trees' own.
const std::set<std::string> searching = {
    "bbreak", "drift", "ienum", "mult", "pfijo", "ratchet", "rebuild", "sectsch", "tfuse", "xmult",
};

constexpr size_t max_commands = 10;
constexpr size_t max_options = 80;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::start_session(fuzz::command_keywords);
  fuzz::reset_session();
  fuzz::run_own(fuzz::command_data);
  static const bool compact_written = [] {
    fuzz::run_own(std::string("tsave ") + fuzz::compact_file + "; save; tsave /;");
    return true;
  }();
  (void)compact_written;
  timeout = 1;
  size_t at = 0, count = 0;
  bool data_may_change = false;
  while (at < size && count < max_commands) {
    const std::string& keyword = fuzz::command_keywords[bytes[at++] % fuzz::command_keywords.size()];
    std::string options;
    while (at < size && bytes[at] != '\n') {
      char c = static_cast<char>(bytes[at++]);
      // One command per line: the options end at the line's end.
      if (c != ';' && c != 0 && options.size() < max_options) options.push_back(c);
    }
    ++at;
    if (keyword == "lmdata") {
      fuzz::run_own(fuzz::landmark_data);
      fuzz::check_session();
      ++count;
      continue;
    }
    // Each command on its own, as typed: an error ends only that command.
    const bool only_reads = reading_trees.count(keyword) > 0;
    const int errors_before = abandoned_commands, started = fuzz::commands_started();
    // Every search starts by setting best_score to -1: a value no search
    // leaves tells whether one ran (a command may only show its settings).
    constexpr double no_search = -2.0;
    best_score = no_search;
    if (changing_data_later.count(keyword)) data_may_change = true;
    const bool keeps_data = !data_may_change && changing_data.count(keyword) == 0;
    const std::string data_before = keeps_data ? fuzz::data_image() : std::string();
    const std::vector<std::vector<int>> before = only_reads ? fuzz::stored_trees() : std::vector<std::vector<int>>{};
    fuzz::run(keyword + " " + options + ";\n", keyword == "shortread" ? 1 : 0);
    fuzz::check_session();
    // A command may leave the rest of its line to the next command (options
    // it does not know end it): only a line that ran this command alone is
    // checked.
    const bool alone = fuzz::commands_started() == started + 1;
    if (!alone) data_may_change = true;
    if (only_reads && alone) fuzz::check_trees_unchanged(before, keyword);
    if (keeps_data && alone) fuzz::check_data(data_before, keyword.c_str());
    if (searching.count(keyword) && alone && abandoned_commands == errors_before && best_score != no_search)
      fuzz::check_tree_scores(keyword);
    ++count;
  }
  fuzz::check_trees_round_trip("the input");
  return 0;
}
