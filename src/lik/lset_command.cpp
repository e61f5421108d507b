// The `lset` command: every setting of the likelihood calculations.
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "interp/run_state.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tables.h"
#include "lik/lset_command.h"

// Reads the options of `lset` and stores them in the shared lik_settings, which the scoring
// functions read. The command handler matches each word against a table of names and loops until
// ";"; covary, dependence and sprior go to helpers that return 1 to go on or 0 to end the whole
// command. Choices made per character are kept outside lik_settings: as bits in char_link_flags,
// and as user priors in row 0 of the kept cost matrices. Options that change what the prepared
// tables were built from release those tables, so that the next analysis rebuilds them.
void cmd_lset();

namespace {

// An alias, not a copy: an assignment through ls takes effect at once in the settings that the
// scores read.
LikSettings& ls = lik_settings;

// The prepared data and likelihood tables are rebuilt before the next
// analysis.
void release_prepared_data() {
  // Not every option comes here: passes, perturb, display, speed, ldelta and bdelta change their
  // setting and leave the prepared tables in place.
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
}

// Only looks ahead, past blanks, and consumes nothing. This is how an optional number is told from
// the next option or the closing ";".
bool next_is_digit() { return is_digit(peek_nonblank()); }

// Counts are read in 64 bits; a setting keeps at most INT_MAX.
int clamp_count(long long v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// One byte per character holds both its covarying count and its directional bit. The reference
// lets the setters change one part in place; c must be below nchar, for which cmd_lset sizes the
// table first.
unsigned char& link_flags(int c) { return char_link_flags[static_cast<size_t>(c)]; }

// Replaces the count and keeps the other bits of the byte. For v = 3 the count goes in as 3 << 2 =
// 12; the mask keeps a larger v from spilling into the neighbouring bits.
void set_covary_bits(int c, int v) {
  link_flags(c) = static_cast<unsigned char>((link_flags(c) & ~link_covary_bits) | ((v << 2) & link_covary_bits));
}

// Touches the one bit only, so the covarying count stored in the same byte survives a change of
// dependence model.
void set_directional(int c, bool directional) {
  if (directional) link_flags(c) |= link_directional_bit;
  else link_flags(c) &= static_cast<unsigned char>(~link_directional_bit);
}

// Expects one value per character, nchar in all. The title and char_value_table are globals that
// have to be set before the table is printed, and the flag goes back to 0 so that later tables are
// not taken for character tables.
void show_char_table(const char* title, const std::vector<int>& values) {
  std::snprintf(table_title, sizeof table_title, "%s", title);
  char_value_table = 1;
  print_int_table(0, nchar, values.data());
  char_value_table = 0;
}

// The characters named by a list that follows.
std::vector<signed char> read_char_list(std::vector<signed char> flags) {
  // Comes first because the list is checked against nchar and the character names, which mean
  // something only with data loaded.
  need_data("setting likelihood options of characters");
  // Edits the copy received by value. The caller chooses the starting marks: all zero for a fresh
  // list, or the present members to extend them. Callers then act on entries above 0.
  parse_list(flags.data(), nchar, "character", char_names);
  return flags;
}

// Returns 0 when a per-character form ended the command.
int covary_option(char first_letter) {
  // Set when a count follows, so that the number is read in one place below. A bare "=" leaves the
  // value as it was, and the list that follows receives the current covary_value.
  bool numeric = false;
  if (next_is_digit()) {
    numeric = true;
  } else if (peek_nonblank() == '=') {
  } else if (first_letter == 'n') {
    ls.covary_value = 0;
    ls.covary_mode = 0;
  } else {
    const std::string word = read_name() ? std::string(token) : std::string();
    // No word follows, so this is only a question: the jump skips the loop that would overwrite
    // the settings of single characters with the common value.
    if (word.empty()) goto report;
    if (prefix_match(word.c_str(), "yes") == 0) {
      ls.covary_value = 1;
      ls.covary_mode = 1;
    } else if (prefix_match(word.c_str(), "no") == 0) {
      ls.covary_value = 0;
      ls.covary_mode = 0;
    } else if (next_is_digit()) {
      numeric = true;
    } else {
      err_printf("Options for \"covary\" are \"yes\" or \"no\" --%s?\n", word.c_str());
    }
  }
  if (numeric) {
    const long long n = read_int();
    // The largest count, 32, is stored as 31, and 31 << 2 = 124 still fits in the flag byte.
    if (n > 32) err_abort("Cannot have more than 32 co-varying characters");
    ls.covary_value = static_cast<int>(n);
    if (n != 0) {
      ls.covary_mode = 1;
      // The count is stored less one, leaving 0 to mean no covariation: "covary 4" stores 3, and
      // "yes" stores 1, the same as "covary 2".
      ls.covary_value = static_cast<int>(n) - 1;
    }
  }
  if (expect_char('=')) {
    if (peek_nonblank() == ';') {
      std::vector<int> values(usize(nchar));
      for (int c = 0; c < nchar; ++c) {
        const int v = link_covary_value(c);
        // Undoes the storage less one: a stored 3 is shown as 4, and a stored 0 as an empty entry.
        values[usize(c)] = v ? v + 1 : table_none;
      }
      show_char_table("Number of covarying characters", values);
      return 0;
    }
    // Released before the list is read: if the list has an error, the flags are still the old ones
    // and the tables are merely rebuilt.
    release_prepared_data();
    const auto listed = read_char_list(std::vector<signed char>(usize(nchar), 0));
    for (int c = 0; c < nchar; ++c)
      if (listed[usize(c)] > 0) set_covary_bits(c, ls.covary_value);
    // Mode 2 says that characters may differ, so the report no longer claims one setting for all
    // of them.
    ls.covary_mode = 2;
    return 0;
  }
  // The form without a list gives every character the same value, replacing any choice made
  // earlier for single characters.
  for (int c = 0; c < nchar; ++c) set_covary_bits(c, ls.covary_value);
report:
  release_prepared_data();
  out_printf("In Mk-type models, characters with dependences\n");
  out_printf("%s", ls.covary_mode == 2   ? "can covary or not (depending on the complex)"
                   : ls.covary_mode == 1 ? "can covary "
                                         : "cannot covary ");
  if (ls.covary_mode != 2) out_printf("(for all characters)");
  out_newline();
  return 1;
}

// Modes are 0 for directional, 1 for mutual and 2 when set by a list, in which case the bit of
// each character decides. Without a word after the option the current mode is just reported.
int dependence_option() {
  const int old_mode = ls.dependence_mode;
  if (read_name()) {
    const std::string word = token;
    // Gets no value in the error branch, so the code below relies on err_printf not returning.
    bool directional;
    if (prefix_match(word.c_str(), "directional") == 0) directional = true;
    else if (prefix_match(word.c_str(), "mutual") == 0) directional = false;
    else err_printf("Dependence models are \"directional\" or \"mutual\" --%s?\n", word.c_str());
    ls.dependence_mode = directional ? 0 : 1;
    // Compares the character's bit with the kind just named, so one test serves both the display
    // and the list for either kind.
    const auto of_kind = [&](int c) { return ((link_flags(c) & link_directional_bit) != 0) == directional; };
    if (expect_char('=')) {
      if (peek_nonblank() == ';') {
        // Showing which characters are of a kind leaves the model as it was.
        ls.dependence_mode = old_mode;
        std::vector<int> values(usize(nchar), table_blank);
        for (int c = 0; c < nchar; ++c)
          if (of_kind(c)) values[usize(c)] = table_cross;
        show_char_table(directional ? "Characters with Directional Dependences" : "Characters with Mutual Dependences",
                        values);
        return 0;
      }
      release_prepared_data();
      std::vector<signed char> flags(usize(nchar), 0);
      // The list starts from the characters already of this kind, so naming a few more adds to
      // them.
      for (int c = 0; c < nchar; ++c) flags[usize(c)] = of_kind(c) ? 1 : 0;
      flags = read_char_list(flags);
      for (int c = 0; c < nchar; ++c)
        if (flags[usize(c)] > 0) set_directional(c, directional);
      ls.dependence_mode = 2;
      return 0;
    }
    for (int c = 0; c < nchar; ++c) set_directional(c, directional);
  }
  // Compared with the mode on entry, so a plain question or repeating the current model does not
  // cost a rebuild.
  if (ls.dependence_mode != old_mode) release_prepared_data();
  out_printf("In Mk-type models, dependences treated as ");
  out_printf("%s", ls.dependence_mode == 2   ? "\ndirectional or mutual (depending on the complex)"
                   : ls.dependence_mode == 1 ? "mutual"
                                             : "directional");
  if (ls.dependence_mode != 2) out_printf(" (for all chars.)");
  out_newline();
  return 1;
}

// Back to unit costs between different states in the kept records (this
// also clears the user priors of row 0).
void reset_kept_costs() {
  // Reached from sprior_option, which does not itself require data, hence the check of both record
  // arrays before either is indexed.
  if (!data_loaded() || !kept_char_records || !char_records) return;
  for (int c = 0; c < nchar; ++c) {
    int32_t** m = kept_char_records[c].cost_matrix;
    // A character without a cost matrix has no priors to clear.
    if (!m) continue;
    // Capped at max_states so that the loops stay inside the matrix.
    const int k = static_cast<int>(char_records[c].nstates) < max_states ? static_cast<int>(char_records[c].nstates)
                                                                         : max_states;
    for (int i = 0; i < k; ++i) {
      // For three states this leaves rows 0 1 1, 1 0 1 and 1 1 0. The zero in m[0][0] is also what
      // marks a character as having no user priors.
      m[i][i] = 0;
      for (int j = i + 1; j < k; ++j) m[i][j] = m[j][i] = 1;
    }
  }
}

int sprior_option() {
  const int old = ls.sprior;
  if (read_name()) {
    const std::string word = token;
    if (prefix_match(word.c_str(), "equal") == 0) ls.sprior = sprior_equal;
    else if (prefix_match(word.c_str(), "empirical") == 0) ls.sprior = sprior_empirical;
    else if (prefix_match(word.c_str(), "individual") == 0) ls.sprior = sprior_individual;
    else if (prefix_match(word.c_str(), "user") == 0) {
      const int r = read_user_priors();
      // A negative result means the priors were only listed, which ends the command with the
      // setting unchanged.
      if (r < 0) return 0;
      // When no character was given the result is 0 and the previous kind of priors stays in
      // force.
      if (r == 1) ls.sprior = sprior_user;
    } else {
      err_printf("Wrong option for \"sprior\": %s\n", word.c_str());
    }
  }
  if (ls.sprior != old) {
    release_prepared_data();
    // User priors occupy row 0 of the kept matrices, where costs belong. Once they are given up,
    // that row must hold costs again, or the old priors would be taken for costs.
    if (old == sprior_user) reset_kept_costs();
  }
  out_printf("In Mk-type models, using %sprior state prob. ", ls.sprior == sprior_equal ? "equal " : "empirical ");
  if (ls.sprior == sprior_empirical) out_printf("(same for all chars.!)");
  else if (ls.sprior == sprior_individual) out_printf("(individual for each char.)");
  else if (ls.sprior == sprior_user) out_printf("(user-defined, individual otherwise)");
  out_newline();
  return 1;
}

constexpr const char* no_step_matrices =
    "To enable user state priors, you must read the data again\nwithout disabling step-matrix characters (e.g. "
    "\"cost>;\")";

void list_user_priors() {
  // Relies on sprior_user being the highest of the sprior values.
  if (ls.sprior < sprior_user) {
    out_printf("No user state priors in effect\n");
    return;
  }
  // The listing is written as a command that can be read back: a character with priors 2500 and
  // 7500 gives its number, then 0.2500 , 0.7500.
  out_printf("lset sprior user\n");
  for (int c = 0; data_loaded() && kept_char_records && c < nchar; ++c) {
    int32_t** m = kept_char_records[c].cost_matrix;
    // The diagonal of a cost matrix is 0 while a stored prior is at least 1, so the first cell
    // tells whether row 0 holds priors.
    if (!m || m[0][0] == 0) continue;
    out_printf(" %i ", c);
    const int k = static_cast<int>(char_records[c].nstates);
    for (int s = 0; s < k && s < max_states; ++s) out_printf("%s %.4f", s ? " ," : "", m[0][s] * 0.0001);
    out_printf("\n");
  }
  out_printf("\n;\n");
}

// Makes the stored priors of one character sum to 10000.
void normalise_priors(int c, int32_t* row, int k, long long sum) {
  // Bit 2 of prior_warnings records that this notice was given, so a long list of priors does not
  // repeat it for each character.
  if (!(ls.prior_warnings & 2)) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Priors for characters not summing up to 1 (e.g. char. %i)\nwill be normalized to do so...", c);
    warn_user(text);
    ls.prior_warnings |= 2;
  }
  // The largest prior absorbs the rounding remainder, since there the correction is smallest in
  // proportion. On ties the first one is taken.
  int largest = 0;
  for (int s = 1; s < k; ++s)
    if (row[s] > row[largest]) largest = s;
  long long total = 0;
  for (int s = 0; s < k; ++s) {
    // Scales by the sum and truncates: 5000, 2000, 1000 with sum 8000 become 6250, 2500, 1250.
    row[s] = static_cast<int32_t>(static_cast<double>(row[s]) / static_cast<double>(sum) * 10000.0);
    // A prior stored as 0 would read as "no user priors" and give a zero
    // likelihood: the smallest storable prior stands in for it.
    if (row[s] < 1) row[s] = 1;
    total += row[s];
  }
  // Truncation can leave the total short, and raising zeros to 1 can push it over. Three priors of
  // 3333 (sum 9999) scale to 3333 each, total 9999, and the first becomes 3334. The correction is
  // skipped if it would take that prior out of the range 1 to 9999.
  if (total != 10000 && row[largest] + (10000 - total) < 10000 && row[largest] + (10000 - total) > 0)
    row[largest] += static_cast<int32_t>(10000 - total);
}

}  // namespace

// A number that is not positive keeps the present value, so "0 5" changes the outer passes only.
// The pair in force is then printed.
void set_in_out_passes() {
  const long long inner = read_int();
  const long long outer = read_int();
  if (inner > 0) ls.inner_passes = clamp_count(inner);
  if (outer > 0) ls.outer_passes = clamp_count(outer);
  const std::string a = std::to_string(ls.inner_passes), b = std::to_string(ls.outer_passes);
  out_words("In-Out passes = ", a.c_str(), "/", b.c_str());
}

// Returns -1 after listing the priors, 1 when at least one character was read and 0 when no number
// follows. Each entry is a character number and one prior per state: for two-state characters, "0
// 0.25,0.75 1 0.5,0.5" stores 2500 7500 and then 5000 5000.
int read_user_priors() {
  if (peek_nonblank() == ';') {
    list_user_priors();
    return -1;
  }
  // The priors are kept with the characters of the data set.
  need_data("defining user state priors");
  // Priors are stored in the step matrices, so without them there is nowhere to put the values.
  // The same message serves below for a character that lacks a matrix.
  if (!sankoff_allowed) err_abort(no_step_matrices);
  if (!(ls.prior_warnings & 1)) {
    warn_user(
        "Enabling user state priors invalidates previously stored costs\n(e.g. with \"ckeep;\"). If you will need to "
        "retrieve step-matrix\ncosts, you may want to store them in a file (e.g. with \"log\"\nand \"cost*;\")");
    ls.prior_warnings |= 1;
  }
  int read_any = 0;
  while (next_is_digit()) {
    const long long number = read_int();
    // Must come before the narrowing and the indexing of the records by c.
    check_char_number(number);
    const int c = static_cast<int>(number);
    // A "." directly after the number would be a range of characters, while the priors that follow
    // belong to one. Any other character is put back for the next reader.
    if (input_getc() == '.') err_abort("Must specify characters for priors, one at a time...");
    input_ungetc();
    int32_t** m = kept_char_records ? kept_char_records[c].cost_matrix : nullptr;
    if (!m) err_abort(no_step_matrices);
    const int k = static_cast<int>(char_records[c].nstates) < max_states ? static_cast<int>(char_records[c].nstates)
                                                                         : max_states;
    // The priors are stored only once the whole row has been read, so that
    // an error leaves the character's previous priors in place.
    int32_t row[64] = {};
    long long sum = 0;
    for (int s = 0; s < k && s < 64; ++s) {
      if (s > 0 && !expect_char(','))
        err_printf(
            "For defining user state priors, you must list the prior \nfor each of the %i states, separated by commas",
            k);
      const double p = read_real();
      if (!(p > 0.0 && p < 1.0)) err_abort("Priors for each state must be 0 < P < 1");
      // trunc(p x 10000) is 0 below 0.0001, which would read as "no priors".
      if (p < 0.0001) err_abort("Priors below 0.0001 cannot be stored");
      // Held as whole ten-thousandths, truncated: 0.33333 becomes 3333, so three such states sum
      // to 9999 and go through the normalising step.
      row[s] = static_cast<int32_t>(p * 10000.0);
      sum += row[s];
    }
    if (sum != 10000) normalise_priors(c, row, k, sum);
    for (int s = 0; s < k && s < 64; ++s) m[0][s] = row[s];
    read_any = 1;
  }
  return read_any;
}

void cmd_lset() {
  // The enum below must list the same names in the same order, because the index found here is
  // used directly as the case label.
  static const char* const options[] = {
      "gstatespace", "nogstatespace", "passes", "mkv",       "nomkv",  "perturb", "xprecision", "noxprecision",
      "xbuffer",     "noxbuffer",     "poorman", "nopoorman", "pade",   "eigen",   "xlimits",    "noxlimits",
      "xcovary",     "noxcovary",     "covary", "nocovary",  "dependence", "sprior", "display", "speed",
      "ldelta",      "bdelta",        "bshift", "nobshift"};
  enum {
    o_gstatespace, o_nogstatespace, o_passes, o_mkv, o_nomkv, o_perturb, o_xprecision, o_noxprecision,
    o_xbuffer, o_noxbuffer, o_poorman, o_nopoorman, o_pade, o_eigen, o_xlimits, o_noxlimits,
    o_xcovary, o_noxcovary, o_covary, o_nocovary, o_dependence, o_sprior, o_display, o_speed,
    o_ldelta, o_bdelta, o_bshift, o_nobshift, o_count
  };
  // Every reader lays the flags out afresh; a data set read otherwise gets
  // them here.
  if (char_link_flags.size() != usize(nchar)) reset_char_link_flags(nchar);
  while (peek_nonblank() != ';') {
    if (read_name() == 0) return;
    // Copied because token is shared and the readers called for an option's arguments overwrite
    // it.
    const std::string word = token;
    const char first = word[0];
    // The first matching name wins, so the order of the table decides what an ambiguous
    // abbreviation means. With no match the index ends at o_count and falls to the default case.
    int option = 0;
    while (option < o_count && prefix_match(word.c_str(), options[option]) != 0) ++option;
    switch (option) {
      case o_gstatespace:
        release_prepared_data();
        // 0 means a state space per character, 1 the maximum found in the matrix, and 2 to 64 a
        // fixed number of states. A typed 1 is refused because that value already has its own
        // meaning.
        if (next_is_digit()) {
          const long long n = read_int();
          if (n < 2) err_printf("Global morphospace must be 2 or more\n");
          if (n > 64) err_printf("Global morphospace must be 64 or less\n");
          ls.gstatespace = static_cast<int>(n);
          out_printf("Setting state space to global (=%i states)\n", ls.gstatespace);
        } else {
          ls.gstatespace = 1;
          out_printf("Setting state space to global (maximum in matrix)\n");
        }
        break;
      case o_nogstatespace:
        release_prepared_data();
        ls.gstatespace = 0;
        out_printf("Using state space for each character\n");
        break;
      case o_passes: set_in_out_passes(); break;
      case o_mkv:
      case o_nomkv:
        ls.mkv = option == o_mkv;
        out_printf(ls.mkv ? "If dataset has no invariants, calculating ascertainment bias (=Mkv model)\n"
                          : "Never calculating ascertainment bias (i.e. Mk model)\n");
        break;
      case o_perturb: {
        const long long n = read_int();
        if (n > 0) ls.perturb_percent = clamp_count(n);
        // The rounds are optional, and 0 is accepted: score_mk then runs one optimisation instead
        // of picking the best of several.
        if (next_is_digit()) ls.perturb_rounds = clamp_count(read_int());
        out_printf("Perturbating initial branch lengths in %i percent", ls.perturb_percent);
        out_printf(" with %i rounds", ls.perturb_rounds);
        out_newline();
        break;
      }
      case o_xprecision:
      case o_noxprecision: ls.xprecision = first == 'x'; break;
      case o_xbuffer: {
        const long long n = read_int();
        // A count of 0 turns the buffers off and no length is read after it; a negative count
        // changes nothing and just reports the state.
        if (n >= 0) {
          release_prepared_data();
          ls.xbuffer = clamp_count(n);
          if (n != 0) {
            const double x = read_real();
            if (x <= 0) err_abort("Expected maximum branch length to buffer matrices of transition probability");
            ls.xbuffer_max = x;
          }
        }
        out_printf("%ssing extra buffers for matrices of transition probability", ls.xbuffer ? "U" : "Not u");
        if (ls.xbuffer) out_printf("\n(buffering %i branch lengths, 0-%.3f)", ls.xbuffer, ls.xbuffer_max);
        out_newline();
        break;
      }
      case o_noxbuffer:
        if (ls.xbuffer) release_prepared_data();
        ls.xbuffer = 0;
        out_printf("Not using extra buffers for matrices of transition probability");
        out_newline();
        break;
      case o_poorman:
      case o_nopoorman:
        ls.nopoorman = first == 'n';
        out_printf("Drawing tables for rate calculation %s", ls.nopoorman ? "more nicely" : "as poor-man");
        out_newline();
        break;
      case o_pade:
      case o_eigen:
        ls.use_pade = option == o_pade;
        release_prepared_data();
        break;
      case o_xlimits:
      case o_noxlimits: {
        const int v = first == 'x';
        // The tables are released only if the value really changes, so repeating the option costs
        // nothing.
        if (v != ls.xlimits) release_prepared_data();
        ls.xlimits = v;
        out_printf(
            "In dependent characters, under covariation, %srestricting\nchanges within rules to those allowable "
            "states (this amounts\nto ignoring state changes that could drag parents/sons)\n",
            v ? "not " : "");
        break;
      }
      case o_xcovary:
      case o_noxcovary: {
        const int v = first == 'x';
        if (v != ls.xcovary) release_prepared_data();
        ls.xcovary = v;
        out_printf("Using %sprobabilities of conditions becoming true/false\n", v ? "exact " : "approximate ");
        break;
      }
      case o_covary:
      case o_nocovary:
        if (!covary_option(first)) return;
        break;
      case o_dependence:
        if (!dependence_option()) return;
        break;
      case o_sprior:
        if (!sprior_option()) return;
        break;
      case o_display: {
        const std::string what = read_name() ? std::string(token) : std::string();
        // 0 makes the score reports show likelihoods, 1 branch lengths. The implied-likelihood
        // sums read it too, to choose what they leave in each character's fit.
        if (!what.empty() && prefix_match(what.c_str(), "liks") == 0) ls.display = 0;
        else if (!what.empty() && prefix_match(what.c_str(), "brlen") == 0) ls.display = 1;
        else err_abort("Valid options are \"liks\" or \"brlen\"");
        break;
      }
      case o_speed: {
        const double x = read_real();
        if (x <= 0) err_abort("Speed for changing branch lengths must be > 0 ");
        ls.speed = x;
        break;
      }
      case o_ldelta: {
        const double x = read_real();
        if (x <= 0) err_abort("Lik Delta must be > 0 ");
        ls.ldelta = x;
        break;
      }
      case o_bdelta: {
        const double x = read_real();
        if (x <= 0) err_abort("Branch Delta must be > 0 ");
        ls.bdelta = x;
        break;
      }
      case o_bshift:
      case o_nobshift:
        ls.random_shift = first == 'n';
        out_printf("%sandomly shifting MP branch lengths for initial estimation\n", ls.random_shift ? "R" : "Not r");
        break;
      default: err_abort("Unrecognized option for \"lset\":", word.c_str());
    }
  }
}
