// The wtlinks command: the settings of individual implied weights of
// character complexes, and their summary.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/command_table.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "links/complexes.h"
#include "links/iiw_settings.h"
#include "links/individual_weights.h"

namespace {

// The option words in matching order: the first of which the typed word is
// a prefix wins (so "m" is maxpaths, "map" maprecs, "no" nopaths).
enum Option {
  opt_types, opt_status, opt_errfactor, opt_paths, opt_nopaths, opt_recsave, opt_maxpaths, opt_maxloss,
  opt_maxors, opt_medianchk, opt_nomedianchk, opt_dupechk, opt_nodupechk, opt_verbose, opt_noverbose,
  opt_limenum, opt_enum, opt_successive, opt_iterate, opt_varysons, opt_novarysons, opt_skipmatches,
  opt_noskipmatches, opt_crawl, opt_maprecs, opt_combrecs, opt_polypaths, opt_nopolypaths, opt_choosepaths,
  opt_nochoosepaths, opt_savemiss, opt_rseed, opt_xbounds, opt_noxbounds, option_count
};
const char* const option_words[option_count] = {
    "types", "status", "errfactor", "paths", "nopaths", "recsave", "maxpaths", "maxloss", "maxors",
    "medianchk", "nomedianchk", "dupechk", "nodupechk", "verbose", "noverbose", "limenum", "enum",
    "successive", "iterate", "varysons", "novarysons", "skipmatches", "noskipmatches", "crawl", "maprecs",
    "combrecs", "polypaths", "nopolypaths", "choosepaths", "nochoosepaths", "savemiss", "rseed", "xbounds",
    "noxbounds"};

bool digit_follows() { return is_digit(peek_nonblank()); }

// A number typed for a setting: it must fit an int.
int checked_int(long long n) {
  if (n > INT_MAX) err_printf("Number out of range for \"wtlinks\": %lld", n);
  return static_cast<int>(n);
}

// "N" or "NxM": the second number only after an "x".
bool read_times_second(long long& second) {
  if (peek_nonblank() != 'x') return false;
  next_nonblank();
  second = read_int();
  return true;
}

// What the options tell, and the groups that "savemiss" fills: both wait
// until every option of the command is read and accepted.
std::string told;
std::vector<int> groups_to_fill;

void tell(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  told += line;
}

void savemiss_group(IiwSettings&) {
  const long long g = read_int();
  if (g < 0 || g > 31) err_abort("Option \"savemiss\" requires a group number, 0-31");
  if (!data_loaded()) err_abort("Option \"savemiss\" requires data");
  groups_to_fill.push_back(static_cast<int>(g));
}

void fill_savemiss_group(IiwSettings& s, int g) {
  s.savemiss = g;
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  const int count = save_missing_primaries(g);
  s.savemiss = -1;
  out_printf("Placed %i characters in group %i (primaries missing in outgroup)\n", count, g);
}

// One option; returns its mask bits.
int read_option(IiwSettings& s, Option o) {
  const char first = option_words[o][0];
  switch (o) {
    case opt_types:
      show_wtlinks_settings(wtlinks_types_table);
      return 0;
    case opt_status:
      return wtlinks_all_sections;
    case opt_errfactor: {
      const double r = read_real();
      if (r >= 0) s.errfactor = r;
      tell("Error factor for searches with individual character weights: %.8f\n", s.errfactor);
      return 0;
    }
    case opt_paths:
    case opt_nopaths:
      s.paths = first == 'p';
      if (s.paths) s.enumerate = 0;
      return 0x1;
    case opt_recsave:
      if (digit_follows()) {
        const int n = checked_int(read_int());
        if (n == 0) err_abort("Number of implied weight reconstructions must be 1 or more!");
        s.recsave = n;
      }
      return 0x800;
    case opt_maxpaths: {
      const long long n = read_int();
      if (n < 1) err_abort("Maximum paths must be 1 or more");
      long long m = 0;
      const bool second = read_times_second(m);
      if (second && m < 1) err_abort("Maximum regions must be 1 or more");
      s.maxpaths = checked_int(n);
      if (second) s.maxregions = checked_int(m);
      return 0x2;
    }
    case opt_maxloss: {
      const long long n = read_int();
      if (n > 0) s.maxloss = checked_int(n);
      tell("Max. loss of primary character(s) is %i\n", s.maxloss);
      return 0;
    }
    case opt_maxors: {
      const long long n = read_int();
      if (n < 1) err_abort("Maximum ORs must be 1 or more");
      long long m = 0;
      const bool second = read_times_second(m);
      if (second && m < 1) err_abort("Maximum clashes must be 1 or more");
      s.maxors = checked_int(n);
      if (second) s.maxclashes = checked_int(m);
      tell("For \"crawling\", using up to %i ORs and %i clashes\n", s.maxors, s.maxclashes);
      return 0x100000;
    }
    case opt_medianchk:
    case opt_nomedianchk:
      s.medianchk = first == 'm';
      return 0x100;
    case opt_dupechk:
    case opt_nodupechk:
      s.dupechk = first == 'd';
      return 0x40;
    case opt_verbose:
    case opt_noverbose: {
      int level = o == opt_verbose ? 1 : 0;
      if (o == opt_verbose && digit_follows()) level = checked_int(read_int());
      if (level > 1) level = 2;
      s.verbose = level;
      s.verbose_detail = level == 2;
      tell("Setting verbose level to %i\n", level);
      return 0;
    }
    case opt_limenum:
      s.paths = s.crawl = s.successive = s.enumerate = 0;
      return 0x4;
    case opt_enum:
      s.enumerate = 1;
      s.paths = s.crawl = s.successive = 0;
      return 0x4;
    case opt_successive:
      s.successive = 1;
      s.paths = s.enumerate = s.crawl = 0;
      return 0x4;
    case opt_iterate: {
      const long long n = read_int();
      if (n < 1) err_abort("Number of iterations must be 1 or more");
      s.iterate = checked_int(n);
      return 0x20;
    }
    case opt_varysons:
    case opt_novarysons:
      s.varysons = first == 'v';
      return 0x10;
    case opt_skipmatches:
    case opt_noskipmatches:
      s.skipmatches = first == 's';
      return 0x8;
    case opt_crawl: {
      int mask = 0x4;
      if (digit_follows()) {
        const long long lo = read_int();
        long long hi = lo;
        double weak = 0.0;
        if (digit_follows()) {
          hi = read_int();
          if (digit_follows()) weak = read_real();
        }
        if (lo < 2) err_abort("Factors (min/max) must be 2 or more");
        if (hi < lo) err_abort("Give factors min/max (second number\nmust be greater than or equal to the first)");
        if (weak < 0 || weak >= 1) err_abort("Factor for weak weighting must be 0 < F < 1");
        s.crawl_min = checked_int(lo);
        s.crawl_max = checked_int(hi);
        s.crawl_weak = weak;
        mask |= 0x8;
      }
      s.crawl = 1;
      s.enumerate = s.successive = 0;
      return mask;
    }
    case opt_maprecs:
    case opt_combrecs:
      s.combrecs = first == 'c';
      tell("Reconstructing each possible ");
      tell(s.combrecs ? "combination of paths\n" : "combination and character mapping\n");
      return 0;
    case opt_polypaths:
    case opt_nopolypaths:
      s.nopolypaths = first == 'n';
      return 0x1000;
    case opt_choosepaths:
    case opt_nochoosepaths:
      s.choosepaths = first == 'c';
      return 0x80;
    case opt_savemiss:
      savemiss_group(s);
      return 0;
    case opt_rseed: {
      const long long n = read_int();
      if (n >= 0) s.rseed = n == 0 ? 1 : checked_int(n);
      tell("Random seed for crawling individual implied weights is %i\n", s.rseed);
      return 0;
    }
    case opt_xbounds:
    case opt_noxbounds:
      if (o == opt_noxbounds) {
        s.xbounds = 0;
      } else {
        int level = 1;
        if (digit_follows()) {
          const long long n = read_int();
          if (n > 2) err_abort("Valid options for \"xbound\" are 0-2");
          level = static_cast<int>(n);
        }
        s.xbounds = level;
      }
      return 0x2000;
    case option_count:
      break;
  }
  return 0;
}

// Section 3: the method used outside the "paths" method.
void show_method(int mask) {
  const IiwSettings& s = iiw_settings;
  if (s.successive) {
    out_string("Approximating individual implied weights in character complexes\nwith ");
    out_string("successive reoptimization (a.k.a. successive weighting).\n");
    return;
  }
  out_string("Calculating individual implied weights in character complexes\nwith ");
  if (s.crawl) {
    out_printf("up/down weighting (factor %i-%i) of alternatives in dependences", s.crawl_min, s.crawl_max);
    if (mask != wtlinks_all_sections) {
      if (!s.skipmatches) out_string(",\nonly evaluating cases where weighting schemes might produce score variation.");
      out_string("\n");
      out_printf("Using up to %i reconstructions per set of weight differences", s.iterate);
      if (s.verbose) out_string(".\nN.B. also showing parameters for dependence analysis");
    }
    out_string(".\n");
    return;
  }
  out_string("enumeration of reconstructions");
  out_string(s.enumerate ? " (using full enumeration)" : " (limited by repeats/unique states)");
  out_string(".\n");
}

// Section 4: the switches of the "paths" method.
void show_paths_switches(int mask) {
  const IiwSettings& s = iiw_settings;
  if (!(mask & (0x2 | 0x40 | 0x80 | 0x100 | 0x2000))) return;
  out_string("For the \"paths\" method, ");
  bool printed = false;
  auto part = [&](const char* separator) {
    if (printed) out_string(separator);
    printed = true;
  };
  if (mask & 0x2) {
    part(", ");
    out_printf("considering cases of up to %i paths (using\nalternative method otherwise)", s.maxpaths);
  }
  if (mask & 0x40) {
    part(", ");
    out_string("identical combinations of paths ");
    out_string(s.dupechk ? "removed\nat the end (=slower)" : "avoided\nat generation time");
  }
  if (mask & 0x80) {
    part(", ");
    out_string("paths between tips not sharing states\n");
    out_string(s.choosepaths ? "ignored when in isolation" : "always considered (=slower)");
  }
  if (mask & 0x100) {
    part(", ");
    if (!s.medianchk) out_string("not ");
    out_string("enforcing median condition at generation time");
  }
  if (mask & 0x2000) {
    part(",\n");
    out_string(s.xbounds == 0 ? "not u" : "u");
    out_string("sing score-based bounding");
    if (s.xbounds) {
      out_string(" (checking score bounds for\nevery ");
      out_string(s.xbounds == 1 ? "primary character)" : "region of primary characters)");
    }
  }
  out_string(".\n");
}

void show_paths_table() {
  // Without data there are no complexes, and nothing to prepare.
  if (!data_loaded()) return;
  prepare_optimization();
  if (ncomplexes <= 0) return;
  std::vector<int> marks(static_cast<size_t>(ncomplexes), table_blank);
  for (int k = 0; k < ncomplexes; ++k)
    if (complex_has_paths_mark(k)) marks[static_cast<size_t>(k)] = table_cross;
  std::snprintf(table_title, sizeof table_title, "Complexes where path method can be applied:");
  print_int_table(0, ncomplexes, marks.data());
}

}  // namespace

// "wtlinks;" alone: every section of the summary, then the settings that
// have no section, in the lines their options print.
void show_wtlinks_listing() {
  const IiwSettings& s = iiw_settings;
  show_wtlinks_settings(wtlinks_all_sections);
  out_printf("Error factor for searches with individual character weights: %.8f\n", s.errfactor);
  if (s.maxloss > 0) out_printf("Max. loss of primary character(s) is %i\n", s.maxloss);
  out_printf("For \"crawling\", using up to %i ORs and %i clashes\n", s.maxors, s.maxclashes);
  out_printf("Random seed for crawling individual implied weights is %i\n", s.rseed);
  out_flush();
}

void show_wtlinks_settings(int mask) {
  if (mask == wtlinks_types_table) {
    show_paths_table();
    return;
  }
  const IiwSettings& s = iiw_settings;
  if (mask & 0x1) {
    if (s.paths) {
      out_string("For individual implied weight in character complexes with\nonly single-parent inapplicabilities, using path methods");
      out_string((mask & 0x4) ? ".\n\nOtherwise:\n" : ".\n");
    } else {
      out_string("Never using \"path\" methods.\n");
    }
  }
  if (mask & 0x1000) {
    if (s.nopolypaths) {
      out_string("Polytomous trees never analyzed with \"paths\" (i.e. just\ndefaulting to ");
      if (s.successive) out_string("successive reweighting");
      else if (s.crawl) out_string("weight \"crawling\"");
      else {
        out_string("enumeration of reconstructions");
        if (!s.enumerate) out_string(" (limited)");
      }
      out_string(").\n");
    } else {
      out_string("Polytomous trees also analyzed with \"paths\".\n");
    }
  }
  if (mask & 0x4) show_method(mask);
  show_paths_switches(mask);
  if (mask & 0x10) {
    out_string("For the \"crawl\" method, ");
    if (!s.varysons) out_string("not ");
    out_string("adding son characters to list of clashes\n");
    out_string(s.varysons ? "(slower, more effective)." : "(faster, less effective)");
    out_string("\n");
  }
  if (mask & (0x20 | 0x8)) {
    out_string("For heuristic methods (i.e. \"crawl\" or \"successive\")");
    if (mask & 0x20) out_printf(",\nusing up to %i reconstructions per set of weight differences", s.iterate);
    if (mask & 0x8) {
      if (mask & 0x20) out_string(",");
      if (!s.skipmatches) out_string("\nonly evaluating cases where weighting schemes might produce score variation");
    }
    out_string(".\n");
  }
  if (mask & 0x800) out_printf("Displaying up to %i reconstructions (or path combinations).\n", s.recsave);
  out_flush();
}

void cmd_wtlinks() {
  set_prompt("wtlinks");
  // A refused option leaves every setting as it was before the command.
  const IiwSettings before = iiw_settings;
  struct Restore {
    const IiwSettings& before;
    bool kept = false;
    ~Restore() {
      if (!kept) iiw_settings = before;
    }
  } restore{before};
  int mask = 0;
  bool any_option = false;
  told.clear();
  groups_to_fill.clear();
  while (peek_nonblank() != ';' && !input_at_end()) {
    any_option = true;
    if (!read_name()) err_abort("Expected option for \"wtlinks\"");
    int o = 0;
    while (o < option_count && prefix_match(token, option_words[o]) != 0) ++o;
    if (o == option_count) err_printf("Unrecognized option: \"%s\"", token);
    mask |= read_option(iiw_settings, static_cast<Option>(o));
    if (o != opt_status && mask != 0 && mask != wtlinks_all_sections) ram_unlock_if_held(&opt_lock);
  }
  restore.kept = true;
  if (!any_option) {
    show_wtlinks_listing();
    return;
  }
  for (size_t at = 0; at < told.size();) {
    const size_t end = told.find('\n', at);
    out_string(told.substr(at, end == std::string::npos ? std::string::npos : end - at).c_str());
    if (end == std::string::npos) {
      out_flush();
      break;
    }
    out_newline();
    at = end + 1;
  }
  for (int g : groups_to_fill) fill_savemiss_group(iiw_settings, g);
  if (report_on || mask > 0x100000) show_wtlinks_settings(mask);
}
