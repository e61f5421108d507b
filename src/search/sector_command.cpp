// The `sectsch` command: its options, its settings report and the run over
// the trees of the buffer.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data/kept_data_set.h"
#include "data/constraint_records.h"
#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/search_settings.h"
#include "data/state_permutation.h"
#include "data/tree_buffer.h"
#include "engine/search_data.h"
#include "engine/search_engine.h"
#include "engine/search_prechecks.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/macro_reading.h"
#include "interp/option_words.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "landmarks/landmark_data.h"
#include "links/complex_search.h"
#include "search/duplicate_trees.h"
#include "search/search_progress.h"
#include "search/search_state.h"
#include "search/sector_data.h"
#include "search/sectors.h"
#include "search/working_tree.h"
#include "weights/implied_weights.h"

namespace {

// Instructions for each sector, one text per level (a stored text ends with
// ";", a byte 1 and a zero byte); rows are sized for the longest text the
// reader accepts with its ending.
constexpr int instruction_limit = 1024;
// Row i holds the text for recursion level i, so seclevel indexes it directly.
// read_user_instructions writes a row, sector_instruction_text reads it, and alloc_sector_levels
// lays the rows out.
std::vector<std::string> instruction_texts;
// Laid out again with every data set: a failed read puts the old ones back.
[[maybe_unused]] const bool instructions_kept = keep_with_data_set(instruction_texts);

// Rounds down, so 11 active taxa give 5. Without an activity table the count stays 0. The result
// caps the size options of sectors.
int half_active_taxa() {
  int n = 0;
  for (int t = 0; t < ntax; ++t)
    if (taxon_active && taxon_active[t]) ++n;
  return n / 2;
}

// A number for an option; refused (with `message`) below `least`.
long long read_option(const char* message, long long least) {
  // Both bounds are refused with the same message, so callers can cast the result to int without
  // losing anything.
  const long long n = read_int();
  if (n < least) err_abort(message);
  if (n > INT32_MAX) err_abort(message);
  return n;
}

// Being noreturn, this relies on err_printf leaving by the error path; a version of it that came
// back would make this undefined behaviour.
[[noreturn]] void refuse_deeper_recursion() {
  err_printf("Can't recurse sectorial searches more than %i levels\nMaximum level of recursion must be set BEFORE "
             "reading data",
             sector_settings.levels);
}

// Entered with the opening "[" already consumed. Reads up to the matching "]", dropping comments
// and squeezing blanks, and stores the result in the row of the current level. The features that
// cannot run user routines are refused before anything is read.
void read_user_instructions() {
  if (aw_on) err_abort("Sorry, user instructions for sectors can't\nbe used under auto-weighted optimization");
  if (landmark_chars_used) err_abort("Sorry, user instructions for sectors can't be used for landmark data");
  if (max_links) err_abort("user-instructions for sectorial searches are", " not possible with character links");
  // Rows exist for levels 0 to levels - 1, so this check also keeps the row index below in range.
  // With 2 levels, seclevel 0 and 1 pass; with 0 levels user instructions are refused even at the
  // outermost level.
  if (seclevel >= sector_settings.levels) refuse_deeper_recursion();
  // Set before the text is read; the guard in cmd_sectsch clears it however the command ends.
  sector_user_instructions = 1;
  if (instruction_texts.size() < static_cast<size_t>(sector_settings.levels))
    instruction_texts.resize(static_cast<size_t>(sector_settings.levels));
  std::string text;
  // Starts at 1 for the bracket that the caller has consumed.
  int depth = 1;
  // The text is stored as typed: quotes and "%" are expanded when it runs.
  FlagRaise verbatim(subst_suspended);
  int c = input_getc();
  // "[=]" turns user instructions on but leaves the row of this level as it is, so the text stored
  // earlier runs again. If anything else follows the "=", the loop starts with c still holding
  // "=", which becomes the first character of the text.
  if (c == '=') {
    if (peek_nonblank() == ']') {
      input_getc();
      return;
    }
  }
  // -2 means that nothing is waiting. It has to differ from what input_getc returns at the end of
  // input, or an end read right after "/" would be lost instead of reaching the c < 0 test.
  int pending = -2;  // a character read ahead after "/"
  // The step expression also runs on "continue", so a skipped blank still moves on to the next
  // character. The waiting character is taken there and the marker is cleared at the top of the
  // body. In "a/b" the "/" is stored first and "b" comes in on the next pass.
  for (;; c = pending != -2 ? pending : input_getc()) {
    pending = -2;
    if (c < 0) err_abort("Unfinished comment in instructions for sectorial searches");
    // At the end of a file the reader only repeats the ";" that ends it.
    if (input_at_eof()) err_abort("Unfinished instructions for sectorial searches (\"]\" missing at end of file)");
    if (c == '/') {
      const int d = input_getc();
      if (d == '*') {
        int last = 0;
        for (;;) {
          const int e = input_getc();
          if (e < 0) err_abort("Unfinished comment in instructions for sectorial searches");
          if (last == '*' && e == '/') break;
          last = e;
        }
        c = ' ';
      } else {
        pending = d;
      }
    }
    // Inner brackets are counted and kept in the text, so instructions can hold a nested sectsch
    // with its own "[...]". The bracket that brings the depth to 0 ends the loop before it is
    // stored. Brackets inside comments are gone by now, but those inside quotes do count.
    if (c == '[') ++depth;
    if (c == ']' && --depth == 0) break;
    // Leading blanks are dropped and each run of blanks, tabs and line ends becomes one space,
    // also inside quotes. This keeps the layout of long instructions from using up the length
    // limit.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (text.empty() || text.back() == ' ') continue;
      c = ' ';
    }
    // The length is tested after each stored character: with a limit of 1024 the longest accepted
    // text has 1021 characters, and the next one is refused.
    text.push_back(static_cast<char>(c));
    // Room for the three-byte ending in a row of the longest text.
    if (text.size() + 3 > static_cast<size_t>(instruction_limit))
      err_printf("Sorry, string for sectors can't exceed %i bytes\n(place instructions in a file)",
                 instruction_limit);
  }
  std::string& row = instruction_texts[static_cast<size_t>(seclevel)];
  // A text that begins with "..." takes over the instructions of the level above; whatever follows
  // the dots is ignored. The copied row already has its ending, so none is added here, and level 0
  // has no row above it to copy.
  if (text.rfind("...", 0) == 0) {
    if (seclevel == 0) err_abort("Cannot repeat instructions for sectorial search from level 0");
    row = instruction_texts[static_cast<size_t>(seclevel - 1)];
    return;
  }
  // The added ";" closes the last command even when the user left it out. An empty "[]" is stored
  // as just this ending.
  row = text + ";\1";
}

// Reads "xss N-M+R-G", in which each part may be left out from the right; a part left out keeps
// its earlier setting. For example "xss 3-6+2-1" asks for 3 to 6 divisions, 2 rounds and a global
// TBR frequency of 1, while "xss 4" sets both division limits to 4.
void read_xss_numbers() {
  SectorSettings& ss = sector_settings;
  ss.kind = sector_exclusive;
  int c = peek_nonblank();
  // A bare "xss" chooses the kind and keeps the numbers set before.
  if (!is_digit(c)) return;
  const long long first = read_int();
  long long last = first;
  if (peek_nonblank() == '-') {
    input_getc();
    last = read_int();
  }
  if (first < 2 || first > max_xss_chunks || last < 2 || last > max_xss_chunks)
    err_printf("Number of divisions must be 2-%i", max_xss_chunks);
  ss.xss_min_chunks = static_cast<int>(first);
  ss.xss_max_chunks = static_cast<int>(last);
  if (peek_nonblank() != '+') return;
  input_getc();
  const long long rounds = read_int();
  if (rounds < 1 || rounds > 10000) err_abort("Number of rounds for xss must be 1-10000");
  ss.xss_rounds = static_cast<int>(rounds);
  if (peek_nonblank() != '-') return;
  input_getc();
  const long long global = read_int();
  if (global < 1) err_abort("Global TBR frequency must be 1 or more");
  ss.xss_global = static_cast<int>(global);
}

// Two forms: "selfactor = 5 3 2" lists the number of selections for successive sector sizes, and
// "selfactor 75" sets the factor of the formula. Each form replaces the other, because the list
// count decides which one applies.
void read_selfactor() {
  SectorSettings& ss = sector_settings;
  if (peek_nonblank() == '=') {
    input_getc();
    // An empty list leaves the count at 0, which means that the formula is in use.
    ss.user_selection_count = 0;
    bool warned = false;
    while (is_digit(peek_nonblank()) || peek_nonblank() == '-') {
      // read_int takes no sign: a minus left unread would be met again and again.
      if (peek_nonblank() == '-') err_abort("Numbers of selections must be 0 or more");
      const long long n = read_int();
      // Numbers beyond the table are still read, so that they are not taken for the next option.
      // The warning comes once, however many there are.
      if (ss.user_selection_count == max_user_selections) {
        if (!warned)
          warn_printf("Can't define more than %i numbers of selections\n(values above %i will be identical to "
                      "last one)",
                      max_user_selections, max_user_selections);
        warned = true;
        continue;
      }
      ss.user_selections[ss.user_selection_count++] = static_cast<int>(std::min<long long>(n, INT32_MAX));
    }
    return;
  }
  const long long n = read_int();
  if (n < 0 || n > 99) err_abort("Factor for number of selections must be 0 - 99");
  // Kept as 100 minus the factor, which the range check holds within 1 to 100, so it can be
  // divided by. With factor 75 the divisor is 25, and 60 active taxa with sectors of size 10 give
  // 60 * 100 / (25 * 10) = 24 selections.
  ss.selection_divisor = 100 - static_cast<int>(n);
  ss.user_selection_count = 0;
}

}  // namespace

// Applies options straight to the shared settings as they are read, so a later option overrides an
// earlier one; a caller that may refuse the command has to keep its own copy. Returns the number
// of options met, and cmd_sectsch takes 0 as a request to print the settings.
int parse_sectsch_options() {
  SectorSettings& ss = sector_settings;
  int count = 0;
  // Without data the cap is INT32_MAX, so the std::min calls below leave the sizes as given.
  const int half = data_loaded() ? half_active_taxa() : INT32_MAX;
  for (;;) {
    const int c = peek_nonblank();
    if (c == ';' || c < 0 || input_at_end()) break;
    // Counted before it is recognized, so a bracketed instruction text counts as an option too.
    ++count;
    if (c == '[') {
      input_getc();
      read_user_instructions();
      continue;
    }
    if (!read_name()) {
      // Fetches the text that could not be read as a name, so that the message can quote it.
      read_word();
      err_printf("Unidentified string in sectorial search options: %s", token);
    }
    if (option_is("rss")) {
      ss.kind = sector_random;
    } else if (option_is("dss")) {
      long long centre = read_int();
      // Checked while still long long, before the cast to int. The centre is a node number from 0
      // to node_slots - 1.
      if (centre < 0 || centre >= node_slots) err_abort("Must specify center for DSS");
      long long diameter = read_int();
      if (diameter < 0) err_abort("Must specify diameter to use for DSS");
      dss_centre = static_cast<int>(centre);
      dss_diameter = static_cast<int>(std::min<long long>(diameter, INT32_MAX));
      ss.kind = sector_centred;
    } else if (option_is("recurse")) {
      const long long n = read_int();
      if (n < 0 || n > 1000) err_abort("The level of recursion for sectorial searches\ncannot be increased after reading data...");
      // With data in memory the level count can be lowered but not raised. A count of 0 switches
      // user instructions off, since read_user_instructions then refuses at any level.
      if (data_loaded() && n > ss.levels)
        err_abort("The level of recursion for sectorial searches\ncannot be increased after reading data...");
      ss.levels = static_cast<int>(n);
    } else if (std::strcmp(token, "track") == 0) {
      // Has to be the outermost command, because cmd_sectsch clears the flag only at level 0 and
      // deeper levels inherit it.
      if (seclevel) err_abort("The \"tracking\" option can only be set at the first level of recursion");
      ss.track = 1;
    } else if (option_is("css")) {
      ss.kind = sector_constraint;
    } else if (option_is("xss")) {
      read_xss_numbers();
    } else if (option_is("xeven")) {
      ss.xeven = 1;
    } else if (option_is("chkroot")) {
      ss.chkroot = 1;
    } else if (option_is("nochkroot")) {
      ss.chkroot = 0;
    } else if (option_is("noxeven")) {
      ss.xeven = 0;
    } else if (option_is("keepall")) {
      ss.keepall = 1;
    } else if (option_is("nokeepall")) {
      ss.keepall = 0;
    } else if (option_is("xbuffer")) {
      ss.xbuffer = 1;
    } else if (option_is("noxbuffer")) {
      ss.xbuffer = 0;
    } else if (option_is("nofuse")) {
      ss.fuse_rounds = 0;
    } else if (option_is("fuse")) {
      const long long n = read_int();
      if (n < 0 || n > 99) err_abort("Number of fuses for starts must be 0 - 99");
      ss.fuse_rounds = static_cast<int>(n);
    } else if (option_is("selfactor")) {
      read_selfactor();
    } else if (option_is("slack")) {
      const long long n = read_int();
      if (n < 0 || n > 1000) err_abort("Extra memory must be a number between 0 and 1000");
      ss.slack = static_cast<int>(n);
    } else if (option_is("minsize")) {
      // The lower bound is tested on the number typed and the cap comes after it: with 30 active
      // taxa "minsize 20" is stored as 15.
      ss.minsize = static_cast<int>(std::min<long long>(read_option("Give min. size of random sectors (5 or more)", 5), half));
    } else if (option_is("maxsize")) {
      ss.maxsize = static_cast<int>(std::min<long long>(read_option("Give max. size of random sectors", 1), half));
    } else if (option_is("minfork")) {
      ss.minfork = static_cast<int>(std::min<long long>(read_option("Give min. fork of constraint sectors (min.=2)", 2), half));
    } else if (option_is("maxfork")) {
      ss.maxfork = static_cast<int>(std::min<long long>(read_option("Give max. size of constraint sectors (min.=5)", 5), half));
    } else if (option_is("moveon")) {
      ss.moveon = static_cast<int>(read_option("Give max. number of failures to move on", 0));
    } else if (option_is("godrift")) {
      ss.godrift = static_cast<int>(read_option("Give size of sectors to analyze with tree-drifting", 0));
    } else if (option_is("gocomb")) {
      ss.gocomb = static_cast<int>(read_option("Give size of sectors to analyze with combined algorithms", 0));
    } else if (option_is("nogocomb")) {
      ss.gocomb = 0;
    } else if (option_is("combstarts")) {
      ss.combstarts = static_cast<int>(read_option("Give num. of starts for large sectors", 0));
    } else if (option_is("tree")) {
      const long long t = read_int();
      check_tree_number(t);
      // Replaces a tree number given before the options, so "sectsch 3 = tree 5" searches tree 5.
      sector_single_tree = static_cast<int>(t);
    } else if (option_is("starts")) {
      ss.starts = static_cast<int>(read_option("Give num. of starts for small sectors", 1));
    } else if (option_is("increase")) {
      const long long n = read_int();
      if (n < 0 || n > 100) err_abort("Give factor to increase random sector size (0-100)");
      ss.increase = static_cast<int>(n);
    } else if (option_is("rounds")) {
      ss.css_rounds = static_cast<int>(read_option("Give number of rounds to do (for constraint based selections)", 1));
    } else if (option_is("drift")) {
      ss.drift_cycles = static_cast<int>(read_option("Give number of cycles to do for drifted selections)", 1));
    } else if (option_is("nosafesank")) {
      safesank = 0;
    } else if (option_is("safesank")) {
      safesank = 1;
    } else if (option_is("noglobal")) {
      // Clears both frequencies at once, while "global" and "dglobal" each set one.
      ss.global = ss.dglobal = 0;
    } else if (option_is("global")) {
      ss.global = static_cast<int>(read_option("Give number of replacements to do global swapping", 1));
    } else if (option_is("dglobal")) {
      ss.dglobal = static_cast<int>(read_option("Give number of replacements (under drift) to do global swapping ", 1));
    } else if (option_is("findscore")) {
      const double s = read_real();
      if (s < 0) err_abort("Give stopping score (0 = no stop)");
      ss.findscore = s;
    } else if (option_is("nofindscore")) {
      ss.findscore = 0.0;
    } else if (option_is("equals")) {
      ss.equals = 1;
    } else if (option_is("noequals")) {
      ss.equals = 0;
    } else {
      err_printf("Unidentified string in sectorial search options: %s", token);
    }
  }
  return count;
}

// Half of the packed taxa, or 0 with character links. packed_ntax comes from packing the data, so
// the value is useful only once a prelude has run.
int packing_sector_buffer_terms() { return max_links ? 0 : packed_ntax / 2; }

void print_sector_settings() {
  const SectorSettings& ss = sector_settings;
  out_newline();
  out_printf("Sectorial search settings: \n     * ");
  if (ss.xbuffer) {
    // The number of terms is shown only while search_lock is set; otherwise the line goes without
    // it.
    if (search_lock) out_printf("Using separate matrix-buffer for sectors with up to %i terms", packing_sector_buffer_terms());
    else out_printf("Using separate matrix-buffer for sectors");
  } else {
    out_printf("Not using separate matrix-buffer for sectors");
  }
  out_printf("\n     * ");
  if (ss.levels) out_printf("Allowing recursion with up to %i levels (user-defined searches)\n     * ", ss.levels);
  else out_printf("Recursion (user-defined searches) disabled\n     * ");
  if (ss.kind == sector_random) {
    out_printf("Random sector selections\n        - ");
    out_printf("Min. size %i, max. size %i\n        - ", ss.minsize, ss.maxsize);
    if (ss.user_selection_count) out_printf("Max. selections for each size determined by user\n        - ");
    else out_printf("Max. selections for size S is M = ( T/S * 100 ) / ( 100 - %i )\n        - ", 100 - ss.selection_divisor);
    out_printf("Increasing size in %i%% when M selections made", ss.increase);
    if (ss.moveon) out_printf("\n          or %i selections fail to find a better score", ss.moveon);
    // Lists the series of sizes for the data in memory, growing from minsize towards maxsize.
    if (data_loaded()) {
      out_printf("\n          That is, run ");
      int active = 0;
      for (int t = 0; t < ntax; ++t)
        if (taxon_active[t]) ++active;
      int counter = 0, index = 0;
      for (int s = ss.minsize; s <= ss.maxsize && !stop_state; ++index) {
        // Sizes beyond the end of a user list use its last number: with the list "5 3", sizes 10,
        // 17 and 29 get 5, 3 and 3 selections. std::max keeps a size of 0 from dividing by zero.
        const int m = ss.user_selection_count ? ss.user_selections[std::min(index, ss.user_selection_count - 1)]
                                               : active * 100 / (ss.selection_divisor * std::max(s, 1));
        if (index == 0) {
          out_printf("%i sectors of %i nodes", m, s);
          // The longer first entry counts as five, so the first line takes three entries and each
          // later line up to seven.
          counter = 5;
        } else {
          out_printf(", ");
          if (++counter == 8) {
            out_printf("\n          ");
            counter = 1;
          }
          out_printf("%i of %i", m, s);
        }
        // Integer arithmetic throughout. With minsize 10, maxsize 45 and increase 75 the sizes are
        // 10, 17, 29 and then 50; as 75% of 50 is 37, which is within the maximum, the last step
        // is pulled back to 45.
        int next = s + s * ss.increase / 100;
        if (next > ss.maxsize && next * 75 / 100 <= ss.maxsize) next = ss.maxsize;
        // Ends the series when the size no longer grows: an increase of 0, an increase that rounds
        // to nothing (10% of 5), or a step pulled back to the maximum already reached. Without the
        // equality test these would loop for ever.
        if (next == s || next > ss.maxsize) break;
        s = next;
      }
    }
    out_printf("\n     * ");
  } else if (ss.kind == sector_constraint) {
    out_printf("Constrained sector selections\n       - ");
    out_printf("Cycling %i times through all groups\n     * ", ss.css_rounds);
  } else {
    out_printf("Exclusive sector selections\n       - ");
    out_printf("Dividing tree in %i-%i chunks", ss.xss_min_chunks, ss.xss_max_chunks);
    out_printf(ss.xeven ? " (even sizes)" : " (approximm.)");
    out_printf("\n       - Cycling through entire tree %i times\n     * ", ss.xss_rounds);
  }
  // Sizes fall into up to three bands: plain starts below both godrift and gocomb, drifting from
  // godrift, and combined searches above gocomb. A gocomb of 0 means there is no combined band, so
  // it must not be compared as a size.
  if (ss.minsize < ss.godrift && (ss.gocomb == 0 || ss.minsize < ss.gocomb)) {
    const int limit = ss.gocomb ? std::min(ss.godrift, ss.gocomb) : ss.godrift;
    out_printf("Sectors of size below %i analyzed with %i RAS+TBR\n       ", limit, ss.starts);
    out_printf("(and extra %i starts if the first %i produce score differences).\n       ", ss.starts, ss.starts);
    if (ss.fuse_rounds) out_printf("Fusing starting trees for small sectors (%i rounds).\n       ", ss.fuse_rounds);
    else out_printf("Not fusing starting trees for small sectors.\n     * ");
  }
  if (ss.maxsize > ss.godrift || (ss.gocomb && ss.maxsize > ss.gocomb)) {
    // When gocomb is not above godrift the combined band begins first and no drifting band is
    // reported.
    if (ss.gocomb == 0 || ss.gocomb > ss.godrift) {
      out_printf("Sectors of size %i ", ss.godrift);
      if (ss.gocomb) out_printf("to %i ", ss.gocomb);
      else out_printf("or more ");
      out_printf("analyzed with tree-drifting (%i cycles)\n     * ", ss.drift_cycles);
    }
    // With fusing switched off, the combined searches are still reported with 3 rounds.
    if (ss.gocomb)
      out_printf("Sectors of size above %i analyzed with %i RAS,\n       drift (%i cycles), and fusing (%i rounds)\n     * ",
                 ss.gocomb, ss.combstarts, ss.drift_cycles, ss.fuse_rounds ? ss.fuse_rounds : 3);
  }
  if (ss.global) {
    if (ss.kind == sector_random || ss.kind == sector_constraint) {
      out_printf("Doing global TBR every %i substitutions in small sectors,\n       ", ss.global);
      out_printf("and every %i substitutions in large sectors.\n     * ", ss.dglobal);
    } else {
      out_printf("Doing global TBR every %i cycles\n     * ", ss.xss_global);
    }
  } else {
    out_printf("Not doing global TBR!\n     * ");
  }
  out_printf(ss.equals ? "A" : "Not a");
  out_printf("ccepting equally good subtrees");
  if (ss.findscore != 0.0) out_printf("\n     * Stopping when score %s or better found", score_text(ss.findscore));
  if (!ss.keepall) out_printf("\n     * Keeping only the best trees found");
  out_newline();
  out_newline();
}

// Three forms: ":" stores options and returns, "=" applies them and goes on to search, and a plain
// ";" searches with the settings in force. With no options both signs print the settings, after
// which "=" still runs the search. The guards declared on the way undo what must not outlive the
// command, so their order relative to the changes matters.
void cmd_sectsch() {
  SectorSettings& ss = sector_settings;
  // Taken before any option is read, to tell later whether ":" changed something that affects
  // memory and whether "=" tried to.
  const int kept_slack = ss.slack, kept_levels = ss.levels, kept_xbuffer = ss.xbuffer, kept_kind = ss.kind;
  const int kept_buffer_terms = sector_buffer_terms;
  // Done only at the outermost level, so that commands run inside a sector do not switch tracking
  // off for the search around them.
  if (seclevel == 0) ss.track = 0;
  // The instructions are for the sectors of this command only (the combined
  // search runs the same choosers without them).
  struct InstructionsOff {
    ~InstructionsOff() { sector_user_instructions = 0; }
  } instructions_off;
  // The options take effect only when the command is not refused.
  struct SettingsBack {
    // Copied before the sizes are capped below, so a refused command undoes the capping as well.
    // Each path that is to keep its settings has to set accepted before it leaves.
    SectorSettings settings = sector_settings;
    int centre = dss_centre, diameter = dss_diameter;
    bool accepted = false;
    ~SettingsBack() {
      if (accepted) return;
      sector_settings = settings;
      dss_centre = centre;
      dss_diameter = diameter;
    }
  } settings_back;
  int c = peek_nonblank();
  if (c != ';' && c != '=' && c != ':' && !is_digit(c)) {
    input_getc();
    err_printf("Wrong argument for sectorial search: %c", c);
  }
  // A tree number may come before the options.
  long long named_tree = -1;
  if (is_digit(c)) {
    named_tree = read_int();
    check_tree_number(named_tree);
    c = peek_nonblank();
    if (c != ';' && c != '=' && c != ':') {
      input_getc();
      err_printf("Wrong argument for sectorial search: %c", c);
    }
  }
  // The sizes are capped at half the active taxa of the data set in memory
  // (without data there is nothing to cap them by).
  if (data_loaded()) {
    const int half = half_active_taxa();
    ss.minsize = std::min(ss.minsize, half);
    ss.maxsize = std::min(ss.maxsize, half);
  }
  // Capping or earlier settings can leave the maximum below the minimum; the maximum is then
  // raised to meet it.
  if (ss.maxsize < ss.minsize) ss.maxsize = ss.minsize;
  // This and the next assignment must come before the options are parsed, because "tree" and "["
  // set the same variables. A value of -1 stands for all trees of the buffer.
  sector_single_tree = static_cast<int>(named_tree);
  sector_user_instructions = 0;
  if (c == '=' || c == ':') {
    input_getc();
    const int count = parse_sectsch_options();
    if (count == 0) {
      print_sector_settings();
      if (c == ':') {
        settings_back.accepted = true;
        mark_setting_command();
        return;
      }
    } else if (c == ':' && count) {
      settings_back.accepted = true;
      // Slack, levels and the private buffer affect the memory of the search, so a change to any
      // of them gives up search_lock if it is held. Other options leave it in place.
      if (ss.slack != kept_slack || ss.levels != kept_levels || ss.xbuffer != kept_xbuffer) {
        sector_slack = ss.slack;
        ram_unlock_if_held(&search_lock);
      }
      mark_setting_command();
      return;
    }
    if (c == '=') {
      // These three are refused with "=", which goes straight on to a search; ":" is the form that
      // releases the lock after changing them.
      if (ss.slack != kept_slack) {
        ss.slack = kept_slack;
        err_abort("Memory slack for sectors can't be changed with '=' --use ':' instead");
      }
      if (ss.levels != kept_levels) {
        ss.levels = kept_levels;
        err_abort("Maximum recursion level can't be changed with '=' --use ':' instead");
      }
      if (ss.xbuffer != kept_xbuffer) {
        ss.xbuffer = kept_xbuffer;
        err_abort("Usage of private buffer for sectors can't be changed with '=' --use ':' instead");
      }
    }
  }
  // The kind of a centred sector and `track` last for this command only.
  struct KindBack {
    // Only a centred kind is taken back, so "rss", "css" and "xss" stay chosen for later commands.
    // Guards are destroyed in reverse order, so on a refusal settings_back still has the last word
    // on the settings.
    int kind;
    int buffer_terms;
    ~KindBack() {
      if (sector_settings.kind == sector_centred) sector_settings.kind = kind;
      if (seclevel == 0) sector_buffer_terms = buffer_terms;
    }
  } kind_back{kept_kind, kept_buffer_terms};
  // The checks from here to the prelude come first so that a command refused by them has not yet
  // changed the data or the trees.
  need_trees();
  if (seclevel == 0 && ss.track && !sector_user_instructions)
    err_abort("The \"track\" option requires user-instructions for each sector...");
  if (ss.kind == sector_centred && sector_single_tree < 0)
    err_abort("DSS works only on a single tree: add \"tree N\".");
  if (ss.kind == sector_constraint && !constraints_on)
    err_abort("Constraint-based sectorial searches require constraints ON");
  if (max_links) {
    if (sector_user_instructions) err_abort("With character links defined, can't run user-defined routines");
    if (ss.kind == sector_centred) err_abort("With character links defined, can't run the DSS option ");
    if (ss.kind == sector_exclusive && any_asymmetric_complex())
      err_abort("Can't run the XSS option with character links that imply asymmetric costs");
  }
  if (sector_user_instructions && xperm_active) err_abort("Data are permuted: can't run user-defined routines");
  // The prelude packs the data (which tells the asymmetric Sankoff
  // characters) and may drop trees that do not match the active taxa.
  run_deferred_search_prelude();
  // Asked again because the buffer may have shrunk: a tree number that was valid above can now lie
  // past the end.
  need_trees();
  if (sector_single_tree >= 0) check_tree_number(sector_single_tree);
  if (ss.kind == sector_exclusive && asymmetric_sankoff)
    err_abort("Some characters are Sankoff and asymmetric: can't run exclusive sectors");
  settings_back.accepted = true;
  // The progress line shows SECT, or the kind of sectors while the report
  // of sectorial algorithms is on.
  search_algorithm = !report_sectorial             ? algo_sectorial
                     : ss.kind == sector_exclusive  ? algo_xss
                     : ss.kind == sector_constraint ? algo_css
                     : ss.kind == sector_random     ? algo_rss
                                                    : algo_sectorial;
  report_active = search_report_wanted();
  report_search_progress(-1.0, 0);
  seed_random();
  double local_best = 2100000000.0;
  // The range is half open: tree 4 alone gives 4 to 5, and no named tree gives 0 to ntrees.
  const int first = sector_single_tree >= 0 ? sector_single_tree : 0;
  const int last = sector_single_tree >= 0 ? sector_single_tree + 1 : ntrees;
  if (seclevel == 0 && ss.track && last - first > 1)
    err_abort("The \"track\" option works only for a single tree: \"sectsch = track tree N\".");
  // Has to follow the prelude, since it is computed from the packed number of taxa.
  sector_buffer_terms = packing_sector_buffer_terms();
  // Shared by all levels and reset only by the outermost command, so a nested search cannot wipe
  // the best score that grandscore_value reports.
  if (seclevel == 0) grand_best = 2100000000.0;
  WorkingTreeScope working_tree;
  // The seed is put back after the loop, so what random draws the searches made does not show in
  // the seed left to later commands.
  const int kept_seed = random_seed;
  for (int t = first; t < last && !stop_state; ++t) {
    current_tree_slot = t;
    // Must be set before schgettree, which copies the stored tree into the working tree and
    // returns it. The searches then change that copy, not the buffer.
    work_tree = working_tree.data();
    int* tree = schgettree(tree_buffer[t]);
    double score;
    if (ss.kind == sector_centred) score = search_centred_sector(tree);
    else if (ss.kind == sector_exclusive) score = search_exclusive_sectors(tree);
    else if (ss.kind == sector_constraint) score = search_constraint_sectors(tree);
    else score = search_random_sectors(tree);
    // Written back whatever the outcome, so an interrupted search also leaves the tree it had
    // reached in the slot.
    std::copy(tree, tree + packed_nodes, tree_buffer[t]);
    // The slot's score follows its tree (trees kept without the final filter
    // keep it as the search left it).
    tree_slot_records[t].score = score;
    // A negative best_score means that none is known yet. It outlives this command, while
    // local_best covers just the trees searched here and is the score reported at the end.
    if (best_score < 0 || score < best_score) best_score = score;
    local_best = std::min(local_best, score);
    // 5 marks a target score reached, and it ends the loop like any other stop. An interruption
    // already noted is not overwritten.
    if (ss.findscore != 0.0 && score <= ss.findscore && !stop_state) stop_state = 5;
  }
  random_seed = kept_seed;
  report_search_progress(-1.0, 1);
  close_progress_window();
  if (sector_user_instructions) out_endline();
  search_running = 0;
  clear_tree_hash();
  // The filter runs only when the whole buffer was searched, and the group is made after it
  // because ntrees may have dropped. With a single tree the others were not searched, so they are
  // left alone and the group holds that tree. With keepall over all trees neither is done.
  if (!ss.keepall && sector_single_tree < 0) {
    filter_found_trees("resulting");
    fill_auto_tree_group("sect_sch", 0, ntrees);
  } else if (sector_single_tree >= 0) {
    fill_auto_tree_group("sect_sch", sector_single_tree, sector_single_tree + 1);
  }
  if (stop_state) {
    out_endline();
    out_printf("Search was interrupted...\n");
  }
  print_rearrangements();
  note_constraints_enforced();
  const char* letter = ss.kind == sector_centred      ? "D"
                       : ss.kind == sector_exclusive  ? "X"
                       : ss.kind == sector_constraint ? "C"
                                                      : "R";
  out_printf("Sectorial search (%sSS), best score: %s.", letter, score_text(local_best));
  out_newline();
  if (ss.kind == sector_centred) {
    out_printf("Analyzed a user-selected chunk of %i nodes", sector_terminal_count);
    out_newline();
  }
  if (sector_user_instructions) {
    out_printf("Note: sectors analyzed with user-specified routine(s)");
    if (seclevel == 0 && ss.track) out_printf(",\n      making no substitutions to the tree (tracking)");
    out_newline();
  }
  // Reaching the target score is not an interruption for the commands that follow, so it is
  // cleared here; other stop values stay set.
  if (stop_state == 5) stop_state = 0;
  search_running = 1;
}

// ---- Levels ---------------------------------------------------------------------

void leave_sector_levels() {
  leave_sector_packing();
  seclevel = 0;
}

// A level without a row gives an empty text, so callers need no range check. The pointer belongs
// to the stored string and goes stale once that row is rewritten or the rows are laid out again.
const char* sector_instruction_text(int level) {
  if (level < 0 || static_cast<size_t>(level) >= instruction_texts.size()) return "";
  return instruction_texts[static_cast<size_t>(level)].c_str();
}

void alloc_sector_levels() {
  // The reduced data set of a sector, and any data read by the instructions
  // inside a level, leave the instructions of the running levels alone.
  if (building_sector_data || seclevel > 0) return;
  // Empties every row, so instructions typed for earlier data are gone. Level 0 then gets a
  // default text with the same ending that read_user_instructions adds, which is what "[=]" runs
  // there until other instructions are given.
  instruction_texts.assign(static_cast<size_t>(sector_settings.levels), std::string());
  if (!instruction_texts.empty()) instruction_texts[0] = std::string("mult5 = ho1;") + '\1';
}

// Gives -1 at the outermost level, where there is no enclosing sectorial search to compare with.
double grandscore_value() { return seclevel == 0 ? -1.0 : grand_best; }
