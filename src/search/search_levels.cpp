// The options and the settings report of the combined search, and the
// search levels: one number from 0 to 10 that, with the number of taxa,
// sets the replications, the sizes of the random sectors, the drifting and
// the fusing. The level is set after every data read, by the option
// `level`, and changes itself during a search when `chklevel` asks for it.
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "engine/search_data.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/option_words.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/timers.h"
#include "search/drift.h"
#include "search/mult.h"
#include "search/ratchet.h"
#include "search/search_state.h"
#include "search/sectors.h"
#include "search/tree_fusing.h"
#include "search/xmult.h"

namespace {

// trunc: the conversion toward zero of the level arithmetic.
int trunc_int(double x) { return static_cast<int>(x); }

// A whole number for an option: none given reads as -1.
long long option_number() { return read_int(); }

// Checks the range on the long long before narrowing, so nothing is cut off by the cast: the
// largest hi used here, 1000000000, still fits an int. A missing number arrives as -1, so with a
// lo of 0 or more it draws the same message as a number out of range.
int checked_int(long long n, long long lo, long long hi, const char* message) {
  if (n < lo || n > hi) err_printf("%s", message);
  return static_cast<int>(n);
}

// The taxa of the search when its data are prepared, else the data set's.
int search_taxa() {
  // The lock alone is not enough: until packed_ntax is positive the count of the data set is used.
  if (search_lock && packed_ntax > 0) return packed_ntax;
  return ntax;
}

// Reads a level, which may have decimals, and then an optional number of taxa. The first character
// must be a digit, so a sign or a bare decimal point is refused before the number is read.
void parse_level_option() {
  if (!is_digit(peek_nonblank())) err_printf("Give search level");
  const double level = read_real();
  if (level > 10) err_printf("Can't set search level to %.2f (level must be 0-10)", level);
  long long taxa = read_int();
  if (taxa < 0) {
    // Data are needed only when the number of taxa is left out; with it given, a level can be set
    // before a data set is read.
    need_data("setting level without specifying taxon number");
    taxa = search_taxa();
  }
  // Fewer than four taxa leave no sector to size (and divide by zero).
  if (taxa < 4) err_printf("Give number of taxa for search level (4 or more)");
  // This overwrites the replications, drift, fuse, ratchet, xmix and autoconst settings, so the
  // order of options matters: "drift 10 level 5" ends with a drift of 4, "level 5 drift 10" with
  // 10.
  search_level_params(level, static_cast<double>(taxa));
}

// Takes "+step hits", "-hits" or plain "hits". With "+", adjust_search_level moves the level by
// the step and derives the parameters again; in the other two forms it scales the current
// parameters by a ratio.
void read_chklevel(bool negated) {
  XmultSettings& x = xmult_settings;
  if (negated) {
    x.chklevel = 0;
    return;
  }
  const int c = peek_nonblank();
  if (c == '+') {
    input_getc();
    const double step = read_real();
    // Both ends are excluded: a step of 0 would never move the level, and 2 is already too much.
    if (!(step > 0) || !(step < 2)) err_printf("Change of level (%.2f) must 0 < C < 2 ", step);
    x.level_step_additive = 1;
    x.level_step = step;
  } else if (c == '-') {
    input_getc();
    x.level_step_additive = 0;
  } else {
    x.level_step_additive = 0;
  }
  // The count comes last in all three forms. A 0 is accepted and has the same effect as the
  // negated option.
  x.chklevel = checked_int(option_number(), 0, 10, "Give number of hits to re-check search level");
}

// The argument of `pcoord` is read and ignored: there are no worker
// processes to coordinate.
void read_pcoord() {
  out_printf("\nN.B.: option \"pcoord\" is invalid in this context; it will be ignored\n\n");
  const long long n = option_number();
  if (n < 0 || n > 4)
    err_abort(
        "Value for pccord must be either: \n      0     none\n      1     share scores among slaves; they all\n"
        "            will wait for each other to finish\n      2:N   one independent fuser (optional, :N\n"
        "            indicates a fuser every N-1 builders,\n            and an asterisk that a RAS Wagner tree\n"
        "            is built before first replication (to\n            allow for autoconstraints from start)\n"
        "      4     centralize consensus stabilization\nNote 4 uses 1 as well; use 3 to indicate both\n"
        "1 and 2 (and then, a subsequent \"&\" indicates\nbuilders sleep once their work done)\n");
  // Only the values 2 and 3 can carry a ":N" and a run of "*" or "&". These are consumed here, or
  // the option loop would meet them where it expects the next option word.
  if (n == 2 || n == 3) {
    if (peek_nonblank() == ':') {
      input_getc();
      read_int();
    }
    for (int c = peek_nonblank(); c == '*' || c == '&'; c = peek_nonblank()) input_getc();
  }
}

// The addition sequences mean what they mean for `mult`.
void read_addition_sequence(const char* word) {
  // Writes to mult_settings and not to the settings of the combined search, so the choice stays in
  // force for `mult` too. Each branch sets the kind and clears the lookahead it does not use, so
  // that nothing is left over from an earlier sequence.
  MultSettings& m = mult_settings;
  auto count = [] {
    const long long n = read_int();
    // A missing number (-1) and one beyond the limit both become lookahead_all, but 0 is kept:
    // "ias 0" therefore leaves the same settings as "ras".
    return n < 0 || n > lookahead_all ? lookahead_all : static_cast<int>(n);
  };
  if (std::strcmp(word, "ias") == 0) {
    m.informative_lookahead = count();
    m.selected_lookahead = 0;
    m.selected_kind = selected_max_difference;
  } else if (std::strcmp(word, "sas") == 0) {
    m.selected_lookahead = count();
    m.selected_kind = selected_max_difference;
    m.informative_lookahead = 0;
  } else if (std::strcmp(word, "ras") == 0) {
    m.informative_lookahead = m.selected_lookahead = 0;
    m.selected_kind = selected_max_difference;
  } else if (std::strcmp(word, "cas") == 0) {
    m.selected_lookahead = count();
    m.selected_kind = selected_closest;
    m.informative_lookahead = 0;
  } else {
    m.selected_lookahead = count();
    m.selected_kind = selected_furthest;
    m.informative_lookahead = 0;
  }
}

// The keywords in the order in which an abbreviation is matched.
const char* const keywords[] = {"pcoord",   "rss",        "css",      "xss",         "xmix",     "prvmix",
                                "keepall",  "level",      "chklevel", "autoconst",   "dumpfuse", "multiply",
                                "fuse",     "filter",     "gfuse",    "hfuse",       "hybrid",   "verbose",
                                "consense", "conmax",     "confactor", "conbase",    "hits",     "hold",
                                "targetscore", "giveupscore", "picktype", "update",  "rebuild",  "ratchet",
                                "drift",    "replications", "retouch"};
// These are tried before the keywords and take no "no" prefix. An abbreviation that fits both a
// sequence and a keyword is taken as the sequence.
const char* const sequence_words[] = {"ias", "sas", "ras", "cas", "fas"};

// "x" and a number after `hybrid` (not the start of the next word, such as
// "xss").
bool factor_follows() {
  if (peek_nonblank() != 'x') return false;
  const char* cursor = input_cursor();
  if (!cursor || cursor[0] != 'x') return false;
  // The cast matters: isalpha is undefined for a negative char, which a byte above 127 can be.
  const unsigned char after = static_cast<unsigned char>(cursor[1]);
  return !std::isalpha(after);
}

// Stores one option, reading its argument from the input when it has one. keyword is the full name
// from the table, which the comparisons rely on; word is what was typed and serves only for the
// error message.
void apply_option(const char* keyword, bool negated, const std::string& word) {
  XmultSettings& x = xmult_settings;
  auto is = [keyword](const char* k) { return std::strcmp(keyword, k) == 0; };
  auto number = [&](long long lo, long long hi, const char* message) {
    return checked_int(option_number(), lo, hi, message);
  };
  constexpr long long big = 1000000000;
  if (is("pcoord")) read_pcoord();
  else if (is("rss")) x.rss = !negated;
  else if (is("css")) x.css = !negated;
  else if (is("xss")) x.xss = !negated;
  else if (is("xmix")) x.xmix = !negated;
  else if (is("prvmix")) x.prvmix = !negated;
  else if (is("keepall")) x.keepall = !negated;
  else if (is("level")) parse_level_option();
  else if (is("chklevel")) read_chklevel(negated);
  else if (is("autoconst")) x.autoconst = negated ? 0 : number(0, 4, "Give mix level (1=after wagner, 2=spr, 3=tbr)");
  else if (is("dumpfuse")) x.dumpfuse = !negated;
  else if (is("multiply")) x.multiply = !negated;
  else if (is("fuse")) x.fuse = negated ? 0 : number(0, 100, "Give number of fuses to do (1-100)");
  else if (is("filter")) x.filter = negated ? 0 : number(0, big, "Give number of unsuccessful fuses to do filters");
  else if (is("gfuse")) x.gfuse = negated ? 0 : number(2, 100, "Give number of hits to do global fusing (2-100)");
  else if (is("hfuse"))
    x.hfuse = negated ? 0 : number(5, 100, "Give number of hits to do global hybridization (5-100)");
  else if (is("hybrid")) {
    x.hybrid = !negated;
    // The "x" is consumed only once a factor is known to follow; otherwise it is left to begin the
    // next option. Without a factor, hybrid_factor keeps its earlier value.
    if (!negated && factor_follows()) {
      input_getc();
      const double f = read_real();
      if (f < 1) err_abort("Factor for extra initial builds under hybridization must be 1 or more");
      x.hybrid_factor = f;
    }
  } else if (is("verbose")) x.verbose = !negated;
  else if (is("consense")) x.consense = negated ? 0 : number(1, big, "Give number of times to stabilize consensus");
  else if (is("conmax")) x.conmax = negated ? 0 : number(5, 100, "Give max. consensus hits (5-100)");
  else if (is("confactor")) x.confactor = number(10, 100, "Give consensus factor (10-100)");
  else if (is("conbase")) x.conbase = number(1, 100, "Give base for consensus calculations (1-100)");
  else if (is("hits") || is("hold")) {
    // These two need at least 1 and so have no value for "off"; their negated forms are refused as
    // unknown words.
    if (negated) refuse_unknown_option("search", word.c_str());
    if (is("hits")) x.hits = number(1, big, "Give number of hits to do");
    else x.hold = number(1, big, "Give number of trees to save per replication");
  } else if (is("targetscore") || is("giveupscore")) {
    double& score = is("targetscore") ? x.targetscore : x.giveupscore;
    if (negated) {
      // A negative score stands for none: the report prints these scores only when they are 0 or
      // more.
      score = -1.0;
    } else {
      const double s = read_real();
      if (s < 0)
        err_printf("%s", is("targetscore") ? "Give target score (0 = no initial target)"
                                            : "Give score to give up (0 = no give up score)");
      score = s;
    }
  } else if (is("picktype")) {
    x.picktype = !negated;
    if (!negated) {
      // The proportion is optional. Peeking first leaves a following option word unread, and
      // pickfactor then keeps its value.
      const int c = peek_nonblank();
      if (is_digit(c) || c == '.') {
        const double f = read_real();
        if (f > 100) err_abort("Give proportion of exchanges (0-100)");
        if (f >= 0) x.pickfactor = f;
      }
    }
  } else if (is("update")) x.update = !negated;
  else if (is("rebuild")) x.rebuild = negated ? 0 : number(0, big, "Give number of rebuild cycles to do");
  else if (is("ratchet")) x.ratchet = negated ? 0 : number(0, big, "Give number of ratchet iterations to do");
  else if (is("drift")) x.drift = negated ? 0 : number(0, big, "Give number of drift iterations to do");
  else if (is("replications")) x.replications = number(0, big, "Give initial number of replications");
  else if (is("retouch"))
    x.retouch = negated ? 0 : number(0, big, "Give number of times to retouch trees before new search");
}

// The names of the sector kinds in force, joined as the report joins them.
std::string sector_kinds_text() {
  const XmultSettings& x = xmult_settings;
  std::vector<const char*> on;
  if (x.css) on.push_back("constraint");
  if (x.rss) on.push_back("random");
  if (x.xss) on.push_back("exclusive");
  if (on.empty()) return "no sectorial searches";
  std::string text = on[0];
  // The joining depends on the count: two kinds give "constraint and random", three give
  // "constraint, random and exclusive", and a single one is used as it is.
  if (on.size() == 2) text += std::string(" and ") + on[1];
  if (on.size() == 3) text += std::string(", ") + on[1] + " and " + on[2];
  return text + " sectorial searches";
}

}  // namespace

// Drops the character at the cursor, then reads options until a "/" or until no option word is
// left. Returns 1 when an option or a taxon list was read, and 0 when there was none or only the
// report was asked for.
int parse_xmult_options(std::vector<signed char>& excluded) {
  input_getc();
  if (peek_nonblank() == ';') {
    input_getc();
    print_xmult_settings();
    return 0;
  }
  int read = 0;
  while (peek_nonblank() != '/' && next_option_word("search")) {
    read = 1;
    // A copy, so that the word as typed survives whatever the readers of the option's argument do
    // to token.
    const std::string word = token;
    const char* found = nullptr;
    for (const char* s : sequence_words)
      if (prefix_match(word.c_str(), s) == 0) found = s;
    if (found) {
      read_addition_sequence(found);
      continue;
    }
    // The length test keeps a bare "no" from becoming a negated empty word. No keyword in the
    // table begins with "no"; one that did would lose its first two letters here.
    const bool negated = word.size() > 2 && word.compare(0, 2, "no") == 0;
    const char* rest = negated ? word.c_str() + 2 : word.c_str();
    // The first match wins, so the place of a keyword in the table decides what a short form
    // means: "con" finds consense before conmax, confactor and conbase. Inserting a keyword can
    // change existing abbreviations.
    for (const char* k : keywords) {
      if (prefix_match(rest, k) == 0) {
        found = k;
        break;
      }
    }
    if (!found) refuse_unknown_option("search", word.c_str());
    apply_option(found, negated, word);
  }
  if (peek_nonblank() == '/') {
    input_getc();
    need_data("listing taxa");
    // excluded is sized and cleared only when a "/" list is given; otherwise the caller's vector
    // is left untouched. The data check comes first because the size is ntax.
    excluded.assign(static_cast<size_t>(ntax), 0);
    parse_list(excluded.data(), ntax, "taxon", taxon_names);
    read = 1;
  }
  return read;
}

void print_xmult_settings() {
  const XmultSettings& x = xmult_settings;
  out_newline();
  out_printf("Extra search settings: \n     * ");
  out_printf("Using %i replications as starting point for each hit\n     * ", x.replications);
  if (x.autoconst) {
    out_printf("Each replication initially autoconstrained (previous and ");
    if (x.autoconst == 1) out_printf("wagner)");
    else if (x.autoconst == 2) out_printf("SPR)");
    else if (x.autoconst == 3) out_printf("TBR)");
  }
  out_printf("\n     * ");
  out_printf("Each replication with %s", sector_kinds_text().c_str());
  out_printf(",\n       with ");
  if (!x.ratchet) out_printf("no ");
  out_printf("ratchet");
  if (x.ratchet) out_printf(" (%i iters.)", x.ratchet);
  out_printf(", with ");
  if (!x.drift) out_printf("no ");
  out_printf("drifting");
  if (x.drift) out_printf(" (%i iters.)", x.drift);
  if (x.rebuild) out_printf(", %i cycles of rebuilding", x.rebuild);
  if (x.hybrid) out_printf(", %i rounds of %i hybridizations\n       and ", fuse_settings.hybrid_rounds,
                           fuse_settings.hybrid_count);
  else out_printf(", no hybridization, and\n       ");
  if (!x.fuse) out_printf("no ");
  out_printf("fusing");
  if (x.fuse) {
    out_printf(" (%i rounds", x.fuse);
    if (x.dumpfuse) out_printf(";\n       dumping fused suboptimal trees to prevent clogging");
    out_printf(")");
  }
  out_newline();
  if (x.picktype)
    out_printf("     * Selecting either tree fusing or hybridization automatically (%.3f)\n", x.pickfactor);
  if (!x.consense) {
    out_printf("     * Finding best score");
    if (x.targetscore >= 0) out_printf(" (%s)", score_text(x.targetscore));
    out_printf(" %i times (=hits)\n     * ", x.hits);
    out_printf("Not consensing trees during search\n     * ");
  } else {
    out_printf("     * Consensing trees (until stabilized %i times", x.consense);
    out_printf(", safety factor %i, base %i,", x.confactor, x.conbase);
    if (x.conmax) out_printf("\n       max. %i; check at hits %i", x.conmax, x.conbase);
    else out_printf("\n       no max.; check at hits %i", x.conbase);
    // Lists the next five hit numbers after the base. With base 10, factor 75 and no maximum, the
    // first step is 7, raised to 10, and the list runs 20, 35, 61, 106, 185.
    int base = x.conbase;
    for (int i = 0; i < 5; ++i) {
      int extra = x.confactor * base / 100;
      if (extra < x.conbase) extra = x.conbase;
      // The maximum limits the step between two checks, not the hit number itself. With a maximum
      // of 30 the same example runs 20, 35, 61, 91, 121. Being applied last, it also wins over the
      // base.
      if (x.conmax && extra > x.conmax) extra = x.conmax;
      base += extra;
      out_printf(", %i", base);
    }
    out_printf(", etc.)\n     * ");
  }
  if (x.giveupscore >= 0) out_printf("Giving up a hit as soon as score %s is found\n     * ", score_text(x.giveupscore));
  if (!x.update) out_printf("Not updating score if better trees found\n     * ");
  out_printf(x.multiply ? "M" : "Not m");
  out_printf("ultiplying trees by fusing after hitting best score\n     * ");
  out_printf("Saving no more than %i trees per replication", x.hold);
  if (x.chklevel) {
    out_printf("\n     * Checking search parameters every %i hits (increasing/decreasing", x.chklevel);
    if (x.level_step_additive)
      out_printf("\n       search level in %.2f; current level is %.2f)", x.level_step, x.level);
    else
      out_printf("\n       parameters set by user)");
  }
  out_newline();
  out_newline();
}

// Sizes and selection counts are rounded to the nearest whole number, while the divisor is cut
// toward zero: 57.14 and 57.9 both store 57. Both ways of setting the search, by level and by
// ratio, store their sector values through here.
void set_sector_level_values(double minsize, double maxsize, double global, double dglobal, double divisor) {
  SectorSettings& ss = sector_settings;
  ss.minsize = trunc_int(minsize + 0.5);
  ss.maxsize = trunc_int(maxsize + 0.5);
  ss.global = trunc_int(global + 0.5);
  ss.increase = 75;
  ss.dglobal = trunc_int(dglobal + 0.5);
  ss.selection_divisor = trunc_int(divisor);
}

// Derives the settings from the level and the taxa alone, so equal arguments give equal results
// whatever was set before. Level 3 with 200 taxa gives sectors of 45 to 63, global 3, divisor 40,
// 7 replications, 4 drift iterations and 3 fusing rounds.
void search_level_params(double level, double taxa) {
  XmultSettings& x = xmult_settings;
  const double L = level, T = taxa;
  x.level = L;
  // This equals T/2 * (L-1)/(L+1): zero at level 1, negative below it, and nearing half the taxa
  // as the level grows. For level 3 and 200 taxa it is 50, and the next line makes it 62.5.
  double S = T / 2 - (T / 2) * 2 / (L + 1);
  if (L >= 3) S = S + S * 0.25;
  if (S < 45) S = 45;
  // The cap must follow the floor of 45, or a small data set would get sectors larger than half
  // its taxa: with 60 taxa S goes up to 45 and then down to 30.
  if (S > T * 0.5) S = T * 0.5;
  // The minimum follows S down when S is under 45, so the smallest sector never exceeds the
  // largest.
  const double M = S < 45 ? S : 45;
  const double G = 0.75 * T / M;
  // The two branches meet at 500 taxa, where two percent is 10, so the value does not jump there.
  const double D = T >= 500 ? T * 2.0 * 0.01 : 10;
  // Falls as the level rises: 100 at level 0, 50 at level 2, and 16 at level 10 once cut to a
  // whole number.
  const double P = 100 - (L / (L + 2)) * 100;
  set_sector_level_values(M, S, G, D, P);
  x.xmix = 1;
  x.autoconst = 1;
  x.ratchet = 0;
  x.replications = trunc_int(L * 0.5 * 2.0 + 4.0);
  double W = 0;
  // No drifting up to level 2, a flat 4 up to 5.5, then a steep rise: 12 at level 6 and 36 at
  // level 10.
  if (L > 2 && L <= 5.5) W = 4;
  else if (L > 5.5) W = (L - 4.0) * 6.0;
  x.drift = trunc_int(W + 0.5);
  x.fuse = L > 3 ? trunc_int(L) : 3;
}

void set_default_search_level() {
  // An eighth of the taxa, held at 200 from 1600 taxa on; under 80 taxa a fixed 20 is used. These
  // two counts depend on the taxa only and are not changed by the level.
  double n = ntax * 0.125;
  if (n < 10) n = 20;
  if (n > 200) n = 200;
  ratchet_settings.numsubs = trunc_int(n);
  drift_settings.numsubs = trunc_int(n);
  // Below four taxa no search can run; the level keeps its sizes sane.
  search_level_params(1.5, ntax < 4 ? 4 : ntax);
  xmult_settings.giveupscore = -1.0;
  xmult_settings.targetscore = -1.0;
}

// Makes the search heavier or lighter according to extra as a share of period. A share above 1
// raises the effort, and one of a half or less lowers it.
void adjust_search_level(int extra, int period, int scale_replications) {
  XmultSettings& x = xmult_settings;
  SectorSettings& ss = sector_settings;
  if (period <= 0) return;
  // The band that changes nothing: with a period of 10, values 6 to 10 return here. What remains
  // is at most half or above 1, so r is never exactly 1 below, and every decrease ends at 0.75
  // after the clamp.
  if (extra > period / 2 && extra <= period) return;
  double r = static_cast<double>(extra) / period;
  if (r < 0.75) r = 0.75;
  if (r > 1.25) r = 1.25;
  const double T = search_taxa();
  if (x.level_step_additive) {
    // Here the ratio gives only the direction; the size of the change is level_step. The level is
    // held within 0 to 10 before the parameters are derived, since they are worked out for that
    // range.
    if (r < 1) x.level -= x.level_step;
    else if (r > 1) x.level += x.level_step;
    if (x.level > 10) x.level = 10;
    if (x.level < 0) x.level = 0;
    search_level_params(x.level, T);
  } else {
    double S = ss.maxsize * r;
    if (S > T * 0.5) S = T * 0.5;
    if (S < ss.minsize) S = ss.minsize;
    // The cap is repeated because raising S to minsize can take it past half the taxa again. M is
    // then lowered to S where needed, keeping the minimum at or below the maximum.
    if (S > T * 0.5) S = T * 0.5;
    const double M = ss.minsize > S ? S : ss.minsize;
    // The divisor moves against the ratio: 40 becomes 32 at 1.25 and 53 at 0.75. The limits keep
    // it within 5 to 95 however often the adjustment is repeated.
    double P = ss.selection_divisor * (1 / r);
    if (P < 5) P = 5;
    if (P > 95) P = 95;
    const double G = 0.75 * T / M;
    const double D = T >= 500 ? T * 2.0 * 0.01 : 10;
    double R = x.replications;
    if (scale_replications) {
      // Fewer than 4 replications become 4 in either direction; otherwise they scale, up to 12.
      // Without scale_replications the number is left alone.
      R = x.replications < 4 ? 4 : x.replications * r;
      if (R > 12) R = 12;
    }
    double F = x.fuse * r;
    if (F > 10) F = 10;
    if (F < 4) F = 4;
    // The added 1 lets drifting start from nothing: 0 times any ratio stays 0, but (0 + 1) * 1.25
    // is stored as 1. On the way down, 4 becomes 3 and 1 becomes 0.
    const double W = r > 1 ? (x.drift + 1) * r : x.drift * r;
    set_sector_level_values(M, S, G, D, P);
    x.autoconst = 1;
    x.css = 1;
    x.xmix = 1;
    // Constraint sectors were just switched on; random ones join them only if neither random nor
    // exclusive sectors are in use, so a choice of exclusive sectors is respected.
    if (!x.rss && !x.xss) x.rss = 1;
    x.replications = trunc_int(R);
    x.drift = trunc_int(W);
    x.fuse = trunc_int(F);
  }
  if (x.verbose) {
    out_printf(r >= 1 ? "\n\n   In" : "\n\n   De");
    out_printf("creasing search level (%s) ", elapsed_hms());
    if (x.level_step_additive) out_printf("to %.2f", x.level);
    out_newline();
    out_printf("   Using %i initial replications\n   ", x.replications);
    out_printf("Random sectors of sizes %i-%i (with factor %i)\n   ", ss.minsize, ss.maxsize,
               100 - ss.selection_divisor);
    // The divisor above is shown as its complement to 100, so the factor printed grows as the
    // search gets heavier.
    if (x.drift) out_printf("Doing %i rounds of drifting\n   ", x.drift);
    else out_printf("No tree-drifting\n   ");
    out_printf("%i rounds of fusing\n", x.fuse);
    out_newline();
  }
}
