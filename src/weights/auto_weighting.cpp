// The settings of auto-weighted optimisation (`slfwt`), the checks of the
// data before scoring and the cost table of repeated transformations.
#include "weights/auto_weighting.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/run_state.h"
#include "interp/timers.h"
#include "weights/implied_weights.h"

namespace {

// The cumulative costs T[0..nodes] of n occurrences of a transformation.
std::vector<double> cost_table = {0.0, 1.0, 2.0};
// The concavity and the user function setting under which cost_table was last built;
// aw_ensure_cost_table compares them with kval and user_wt_function to decide on a rebuild.
double built_k = -1.0;
int built_user = -1;

// The table for trees of `terminals` terminals under the concavity or the
// user weighting function in force.
void build_cost_table(int terminals) {
  // A binary tree of n terminals has 2n - 1 nodes, so 10 terminals give 19 nodes and 20 entries,
  // counting the one for zero occurrences. The minimum of 3 keeps t[1] and t[2] inside the vector
  // for tiny trees.
  const int nodes = std::max(2 * terminals - 1, 3);
  std::vector<double> t(static_cast<size_t>(nodes) + 1, 0.0);
  t[1] = 1.0;
  t[2] = 2.0;
  if (!user_wt_function) {
    const double k = kval;
    // The first two occurrences cost 1 each and the extra ones follow the concave curve. With k =
    // 3, t[3] = 2 + 3/4 = 2.75 and t[4] = 2 + 6/5 = 3.2: the steps shrink (0.75, then 0.45) and
    // the total stays below 2 + k.
    for (int m = 3; m <= nodes; ++m) t[static_cast<size_t>(m)] = 2.0 + (m - 2) * k / (k + m - 2);
  } else {
    // User costs are scaled by their own first step, so that an extra occurrence is measured
    // against the unit cost of the first two. User costs 0, 2, 3 give first = 2 and d = 0.5 for m
    // = 3, hence t[3] = 2.5. When the first step is zero or negative, d is 1 throughout and the
    // table is linear.
    const double first = user_cost(1) - user_cost(0);
    for (int m = 3; m <= nodes; ++m) {
      const int j = m - 2;
      const double d = first > 0 ? (user_cost(j + 1) - user_cost(j)) / first : 1.0;
      t[static_cast<size_t>(m)] = t[static_cast<size_t>(m) - 1] + d;
    }
    // No step may exceed the one before it; equal steps pass, and 1e-12 absorbs rounding. The
    // first comparison, at i = 2, sets the third occurrence against the unit cost of the second.
    for (int i = 2; i < nodes; ++i) {
      const double now = t[static_cast<size_t>(i) + 1] - t[static_cast<size_t>(i)];
      const double before = t[static_cast<size_t>(i)] - t[static_cast<size_t>(i) - 1];
      if (now > before + 1e-12)
        err_printf(
            "Auto-weighted optimization requires convex or lineal user\ndefined weighting functions, but implied weight "
            "for %i\nextra transformations (%.5f) has been defined as greater\nthan implied weight for %i (%.5f)",
            i - 1, now, i - 2, before);
    }
  }
  // The table is built in t and replaces cost_table after the check above, together with the
  // settings it belongs to. Storing one without the other would mislead aw_ensure_cost_table.
  cost_table = std::move(t);
  built_k = kval;
  built_user = user_wt_function;
}

// Appends formatted text to the messages of a command.
void say(std::string& text, const char* format, ...) {
  // Longer messages are cut at 511 characters; vsnprintf keeps the terminating zero within the
  // buffer.
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  text += line;
}

// Ends its own line, which is why the two autotune cases of apply_option return instead of
// breaking to the shared newline.
void print_autotune(const AwSettings& s, std::string& text) {
  if (s.autotune == 0)
    say(text, "Not auto-tuning during searches (error margin set to %.5f", s.errmargin);
  else
    say(text, "Auto-tuning (level %i) during searches (initial error margin %.5f)", s.autotune, s.errmargin);
  text += '\n';
}

void release_both_locks() {
  ram_unlock_if_held(&opt_lock);
  ram_unlock_if_held(&search_lock);
}

// A number typed after an option, or -1 when none follows; numbers that do
// not fit an int are refused rather than wrapped.
int read_setting(const char* what) {
  // Callers store the result only when it is 0 or more, so an option typed without a number keeps
  // its setting and just reports it.
  const long long v = read_int();
  if (v > 0x7fffffffLL) err_printf("%s too large", what);
  return static_cast<int>(v);
}

// The values index option_names, and cmd_slfwt passes the index of the matched keyword to
// apply_option as the option. A new entry needs the same position in both lists, with option_count
// kept last.
enum Option {
  opt_exops,
  opt_setlim,
  opt_verbose,
  opt_noverbose,
  opt_quickrat,
  opt_noquickrat,
  opt_maxdist,
  opt_maxrepeat,
  opt_maxtbr,
  opt_backbuf,
  opt_timeout,
  opt_errmargin,
  opt_tolerance,
  opt_useminset,
  opt_nouseminset,
  opt_polymorphisms,
  opt_nopolymorphisms,
  opt_autotune,
  opt_noautotune,
  option_count
};

// In the order in which a typed word is matched: the first keyword that it
// begins wins (so "no" is "noverbose").
const char* const option_names[option_count] = {
    "exops",     "setlim",    "verbose",   "noverbose", "quickrat",      "noquickrat",      "maxdist",
    "maxrepeat", "maxtbr",    "backbuf",   "timeout",   "errmargin",     "tolerance",       "useminset",
    "nouseminset", "polymorphisms", "nopolymorphisms", "autotune", "noautotune"};

// Sets one option in s (a copy of the settings) and appends its message to
// text; nothing else changes until every option is read.
void apply_option(int option, AwSettings& s, std::string& text) {
  switch (option) {
    case opt_exops: {
      const int n = read_setting("exops");
      if (n >= 0) s.exops = n;
      say(text, "Allowing all transformations for characters below %i states", s.exops);
      break;
    }
    case opt_setlim: {
      const int n = read_setting("setlim");
      if (n >= 0) s.setlim = n;
      say(text, "Pre-delimiting possible state-sets for characters with %i states or more", s.setlim);
      break;
    }
    // These four switches return at once: they add no message, and breaking would print an empty
    // line.
    case opt_verbose: s.verbose = 1; return;
    case opt_noverbose: s.verbose = 0; return;
    case opt_quickrat: s.quickrat = 1; return;
    case opt_noquickrat: s.quickrat = 0; return;
    case opt_maxdist: {
      const int above = read_setting("maxdist");
      // The second number is looked for only after a first one. "maxdist 7 5" sets 7 above and 5
      // below, "maxdist 7" sets 7 and 3 (half, rounded down), and a bare "maxdist" leaves both
      // limits alone.
      if (above >= 0) {
        const int below = read_setting("maxdist");
        s.maxdist_above = above;
        s.maxdist_below = below >= 0 ? below : above / 2;
      }
      say(text, "Distance limit between states is %i above, %i below", s.maxdist_above, s.maxdist_below);
      break;
    }
    case opt_maxrepeat: {
      const int n = read_setting("maxrepeat");
      if (n >= 0) s.maxrepeat = n;
      say(text, "Maximum repeat is %i ", s.maxrepeat);
      break;
    }
    case opt_maxtbr: {
      const int n = read_setting("maxtbr");
      if (n >= 0) s.maxtbr = n;
      say(text, "Maximum reroot distance under TBR is %i ", s.maxtbr);
      break;
    }
    case opt_backbuf: {
      const int n = read_setting("backbuf");
      if (n >= 0) s.backbuf = static_cast<unsigned int>(n);
      say(text, "Maximum tree-buffering when swapping is %u", s.backbuf);
      break;
    }
    case opt_timeout:
      s.timeout = set_timeout(s.timeout);
      say(text, "Using no more than %u secs. to optimize each character", s.timeout);
      break;
    case opt_errmargin: {
      const double r = read_real();
      if (r >= 0) s.errmargin = r;
      say(text, "Error margin during searches is %.5f", s.errmargin);
      break;
    }
    case opt_tolerance: {
      const double r = read_real();
      if (r >= 0) s.tolerance = r;
      say(text, "Tolerance for auto-weighted optimization is %.5f", s.tolerance);
      break;
    }
    case opt_useminset:
      s.useminset = 1;
      say(text, "Selecting optimization based on lineal optimization");
      break;
    case opt_nouseminset:
      s.useminset = 0;
      say(text, "Selecting optimization based on score improvement");
      break;
    case opt_polymorphisms:
      // The field runs opposite to the keyword: 0 keeps polymorphic taxa as such, 1 turns them
      // into missing entries.
      s.polymorphisms = 0;
      say(text, "Polymorphic taxa considered as such in auto-weighted optimization");
      break;
    case opt_nopolymorphisms:
      s.polymorphisms = 1;
      say(text, "Polymorphic taxa considered as missing entries in auto-weighted optimization");
      break;
    case opt_autotune: {
      const int n = read_setting("autotune");
      if (n > 2) err_abort("Autotune level must be 0, 1 or 2");
      // Without a number the option switches tuning on at level 1 if it was off, and leaves a
      // level of 1 or 2 as it is.
      if (n >= 0) s.autotune = n;
      else if (s.autotune == 0) s.autotune = 1;
      print_autotune(s, text);
      return;
    }
    case opt_noautotune:
      s.autotune = 0;
      print_autotune(s, text);
      return;
    default: return;
  }
  // Closes the message of the cases that break; cmd_slfwt splits the text at these newlines.
  text += '\n';
}

}  // namespace

void cmd_slfwt() {
  // Every option is read and checked before any takes effect or is told.
  AwSettings s = aw_settings;
  std::string text;
  for (;;) {
    const int c = peek_nonblank();
    // The semicolon is only peeked at and stays in the input.
    if (c == ';' || c <= 0 || input_at_end()) break;
    if (!read_name()) {
      read_word();
      err_printf("Unrecognized string in slfwt options: %s", token);
    }
    int option = -1;
    // The search stops at the first match, so the order of option_names settles abbreviations:
    // "max" is taken as "maxdist", not "maxrepeat" or "maxtbr".
    for (int k = 0; k < option_count && option < 0; ++k)
      if (prefix_match_nocase(token, option_names[k]) == 0) option = k;
    if (option == opt_noautotune && (token[0] == 'a' || token[0] == 'A')) option = opt_autotune;
    if (option < 0) err_printf("Unrecognized string in slfwt options: %s", token);
    apply_option(option, s, text);
  }
  // A changed treatment of polymorphisms changes the data scored; a changed
  // buffering the search packing.
  if (s.polymorphisms != aw_settings.polymorphisms) release_both_locks();
  else if (s.backbuf != aw_settings.backbuf) ram_unlock_if_held(&search_lock);
  // Must follow the two comparisons above, which need the old settings to tell what changed.
  aw_settings = s;
  // Prints the collected messages one line at a time through the output routines. The break on
  // npos matters: npos + 1 wraps to 0 and would start the text over.
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    out_string(text.substr(at, end - at).c_str());
    out_newline();
    if (end == std::string::npos) break;
    at = end + 1;
  }
}

double aw_cumulative_cost(int n) {
  if (n < 0) return 0.0;
  if (n < static_cast<int>(cost_table.size())) return cost_table[static_cast<size_t>(n)];
  // Beyond the table (trees larger than the ones it was built for) every
  // occurrence costs as much as the last one in it.
  const size_t last = cost_table.size() - 1;
  // The table has at least three entries from the start, so last - 1 is a valid index. With k = 3
  // and a table ending at t[3] = 2.75, the step is 0.75 and n = 5 costs 2.75 + 2 x 0.75 = 4.25.
  // This straight line lies above the concave curve (3.5 there), so the table should cover the
  // trees being scored.
  const double step = cost_table[last] - cost_table[last - 1];
  return cost_table[last] + step * static_cast<double>(static_cast<size_t>(n) - last);
}

void aw_check_data(int terminals) {
  if (!aw_on) return;
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    // Inactive characters may be of a kind or size that the mode refuses.
    if (!r.active) continue;
    if (r.is_continuous || r.char_type == type_landmark)
      err_printf("Auto-weighted optimization cannot handle continuous/landmark characters");
    // Exactly 16 states are accepted, matching the 16 x 16 count and cost arrays of
    // AwReconstruction.
    if (r.nstates_all > 16)
      err_printf("Auto-weighted optimization can handle 16 states at the most.\nCharacter %i has too many states (%i)", c,
                 static_cast<int>(r.nstates_all));
  }
  // Rebuilds even when nothing changed, so a user weighting function gets its step check on each
  // pass through here.
  build_cost_table(terminals);
}

void aw_ensure_cost_table(int terminals) {
  // Has to agree with the size computed in build_cost_table; asking for more here would rebuild on
  // every call. A longer table is kept: one built for 50 terminals has 100 entries and also serves
  // 20 terminals, which need 40.
  const size_t nodes = static_cast<size_t>(std::max(2 * terminals - 1, 3));
  if (built_k != kval || built_user != user_wt_function || cost_table.size() < nodes + 1) build_cost_table(terminals);
}

void aw_note_time_limits() {
  if (aw_timed_out_chars > 0 && !aw_settings.verbose) {
    out_printf("Note: the time limit cut the optimization of %i character(s); their scores may be above the optimum",
               aw_timed_out_chars);
    out_newline();
  }
  // Cleared also when verbose suppresses the note, so that old cuts are not counted in a later
  // one.
  aw_timed_out_chars = 0;
}
