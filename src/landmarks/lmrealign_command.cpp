// `lmrealign`: moves (and optionally rescales) the configurations of the
// chosen landmark characters so that they line up with one another, by one
// of five methods, and reports what it changed.
#include <climits>
#include <vector>

#include "data/data_status.h"
#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "data/outgroup.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/timers.h"
#include "landmarks/fermat.h"
#include "landmarks/lmark_command.h"
#include "landmarks/realignment.h"

namespace {

// Powers of two, so that the reader can combine whatever methods the options name and
// check_methods can tell one from several.
enum MethodBits { by_twopoint = 1, by_tree = 2, by_pairlin = 4, by_rftra = 8, by_random = 16 };

// What one command asks for. A first_landmark of -1 means that no pair was given, and a selected
// entry above 0 that the character is to be aligned.
struct RealignRun {
  int methods = 0;
  int reference_taxon = 0;
  int reference_tree = 0;
  int first_landmark = -1, second_landmark = -1;
  int random_cycles = 0;
  bool has_list = false;
  std::vector<signed char> selected;
};

int to_int(long long v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// Reads one word and records its method and numbers. The word is tried against the table in order
// and the first match wins, so a word that fits both twopoint and tree means twopoint. The case
// numbers are positions in the table, so reordering it means renumbering the cases.
void read_realign_word(RealignRun& run) {
  static const char* const keywords[] = {"cycles", "level", "rftra", "twopoint", "tree", "pairlin", "random"};
  read_name();
  int which = -1;
  for (int i = 0; i < 7 && which < 0; ++i)
    if (prefix_match(token, keywords[i]) == 0) which = i;
  switch (which) {
    case 0: {
      run.methods |= by_tree;
      const long long n = read_int();
      if (n < 0) err_abort("Must give number of cycles of improvement/perturbation for tree-alignment");
      realign_cycles = to_int(n);
      break;
    }
    case 1: {
      run.methods |= by_tree;
      const long long n = read_int();
      if (n < 0 || n > 4) err_abort("Must give level of throughness for tree-alignment (0-4)");
      realign_level = static_cast<int>(n);
      break;
    }
    case 2: run.methods |= by_rftra; break;
    case 3: run.methods |= by_twopoint; break;
    case 4: {
      run.methods |= by_tree;
      const long long t = read_int();
      // The number is checked at full width, before the cast could cut a large one down to a
      // number that looks valid.
      check_tree_number(t);
      run.reference_tree = static_cast<int>(t);
      break;
    }
    case 5: run.methods |= by_pairlin; break;
    case 6: {
      run.methods |= by_random;
      const long long n = read_int();
      if (n < 0) err_abort("Must give number of cycles of random moves!");
      run.random_cycles = to_int(n);
      break;
    }
    default: break;  // an unknown word is skipped
  }
}

// Takes options until a semicolon, the end of the input or a list after a slash; nothing behind
// the list is read as an option. It only peeks at first, because a letter has to stay in the input
// for read_name.
void read_realign_options(RealignRun& run) {
  for (;;) {
    const int c = peek_nonblank();
    if (c == ';' || c < 0 || input_at_end()) return;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      read_realign_word(run);
      continue;
    }
    input_getc();
    switch (c) {
      case '/':
        parse_list(run.selected.data(), nchar, "character", char_names);
        run.has_list = true;
        return;
      case '!': realign_scaling = 1; break;
      case '=': skip_rotations = 1; break;
      case '[': {
        if (peek_nonblank() == ']') err_abort("Reference taxon expected within brackets");
        next_nonblank();
        run.reference_taxon = read_taxon_ref();
        if (next_nonblank() != ']') err_abort("Closing brackets expected");
        break;
      }
      // Parentheses choose two-point registration by themselves, while the word twopoint alone
      // leaves first_landmark at -1 and is refused later. The upper bound of both numbers depends
      // on the configuration, so run_method tests it.
      case '(': {
        run.methods |= by_twopoint;
        const long long a = read_int();
        if (a < 0) err_abort("Expected first landmark for 2-point registration ...");
        const long long b = read_int();
        if (b < 0) err_abort("Expected second landmark for 2-point registration ...");
        if (next_nonblank() != ')') err_abort("Expected closing parenthesis...");
        run.first_landmark = to_int(a);
        run.second_landmark = to_int(b);
        break;
      }
      default: err_printf("Uknown option for realigning: %c", c);
    }
  }
}

// Runs before any coordinate changes. Once it has passed, methods holds a single bit, which the
// comparisons with == and the final else of run_method count on.
void check_methods(const RealignRun& run) {
  if (run.methods == 0) {
    if (realign_scaling) err_abort("Must specify some type of alignment: rftra or pairmin");
    err_abort("Must specify some type of alignment: rftra, twopoint, pairlin, tree, or random");
  }
  // Clearing the lowest set bit leaves something only when two or more were set: twopoint with
  // tree gives 3 & 2 = 2, pairlin alone gives 4 & 3 = 0. Zero would pass too, so it is handled
  // above.
  if (run.methods & (run.methods - 1)) err_abort("You cannot specify several types of alignment together!");
  if (realign_scaling && (run.methods & (by_twopoint | by_tree | by_random)))
    err_abort("You can change the size of configurations only in pairlin and rftra superimposition ");
  if (skip_rotations && run.methods != by_pairlin) err_abort("Rotations can be skipped only with \"pairlin\" option");
  // `cycles` and `level` alone align on tree 0, which must exist.
  if (run.methods == by_tree) check_tree_number(run.reference_tree);
  // Two-point registration needs both landmarks of its pair.
  if (run.methods == by_twopoint && run.first_landmark < 0)
    err_abort("Expected first landmark for 2-point registration ...");
}

// Without a list it starts from the characters that have a configuration; either way the filter
// below clears those that have none or fewer than 3 landmarks. Each kind of problem is reported
// once, with the first character that shows it.
void select_characters(RealignRun& run) {
  if (!run.has_list)
    for (int c = 0; c < nchar; ++c) run.selected[static_cast<size_t>(c)] = char_config[c] >= 0;
  bool warned_not_config = false, warned_few = false;
  for (int c = 0; c < nchar; ++c) {
    signed char& s = run.selected[static_cast<size_t>(c)];
    if (s <= 0) {
      s = 0;
      continue;
    }
    const int k = landmark_config_of(c);
    if (k < 0) {
      if (!warned_not_config)
        warn_printf("Some characters (e.g. %i) are not landmark configurations; they will be skipped", c);
      warned_not_config = true;
      s = 0;
    } else if (config_npoints[k] < 3) {
      if (!warned_few)
        warn_printf("Some characters (e.g. %i) are configurations with only %i landmarks; they will be skipped", c,
                    config_npoints[k]);
      warned_few = true;
      s = 0;
    }
  }
}

// run_method asks for this count before the work and print_report after it, so the two differ when
// tree alignment drops a configuration: 5 chosen and 2 dropped are reported as 3.
int selected_count(const RealignRun& run) {
  int n = 0;
  for (int c = 0; c < nchar; ++c) n += run.selected[static_cast<size_t>(c)] > 0;
  return n;
}

void warn_size_change(bool& warned) {
  if (realign_scaling != 1 || warned) return;
  warned = true;
  warn_printf(
      "The size of the configurations will be modified (resulting\nscores will not be comparable to those from the "
      "original matrix)");
}

void run_method(RealignRun& run, int& skipped) {
  const int count = selected_count(run);
  realign_progress_done = 0;
  bool size_warned = false;
  // Passes the character and its configuration index. A body may clear its own entry of selected,
  // since the loop has already tested it.
  auto each_selected = [&](auto body) {
    for (int c = 0; c < nchar; ++c)
      if (run.selected[static_cast<size_t>(c)] > 0) body(c, char_config[c]);
  };
  if (run.methods == by_tree) {
    realign_progress_total = realign_cycles * count;
    each_selected([&](int c, int k) {
      seed_random();
      if (!config_has_weight(k)) return;
      data_changed = 1;
      if (!align_by_tree(run.reference_tree, k)) {
        run.selected[static_cast<size_t>(c)] = 0;
        ++skipped;
      }
    });
    progress_end();
    const int* tree = tree_buffer[run.reference_tree];
    bool absent = false;
    // A 0 in a terminal's entry marks a taxon outside the tree.
    for (int t = 0; t < ntax; ++t) absent = absent || tree[t] == 0;
    if (absent) out_printf("Note: only taxa included in tree %i were aligned\n", run.reference_tree);
  } else if (run.methods == by_random) {
    seed_random();
    realign_progress_total = run.random_cycles * count;
    each_selected([&](int, int k) {
      data_changed = 1;
      randomize_configs(k, run.random_cycles);
    });
    progress_end();
  } else if (run.methods == by_pairlin) {
    realign_progress_total = count;
    each_selected([&](int, int k) {
      warn_size_change(size_warned);
      // The step is counted before the weight test, so the meter also advances for a configuration
      // that is skipped.
      progress_update(realign_progress_done++, realign_progress_total, "Aligning");
      if (!config_has_weight(k)) return;
      data_changed = 1;
      align_config_to_reference(run.reference_taxon, k);
    });
    progress_end();
  } else if (run.methods == by_twopoint) {
    each_selected([&](int c, int k) {
      if (config_dims[k] == 3)
        err_printf("Sorry, 2-point registration can only handle 2D landmark data; character %i is 3D", c);
      // Landmarks are numbered from 0: a configuration with 5 landmarks accepts 0 to 4.
      if (run.first_landmark >= config_npoints[k]) err_printf("No landmark  %i in character %i", run.first_landmark, c);
      if (run.second_landmark >= config_npoints[k])
        err_printf("No landmark  %i in character %i", run.second_landmark, c);
      data_changed = 1;
      twopoint_align_config(run.reference_taxon, k, run.first_landmark, run.second_landmark);
    });
  } else {
    realign_progress_total = count;
    warn_size_change(size_warned);
    each_selected([&](int c, int k) {
      // Tested inside the loop, so 2D configurations earlier in the order are already aligned when
      // a 3D one is met.
      if (config_dims[k] == 3) err_printf("RFTRA can only handle 2D landmark data; character %i is 3D", c);
      progress_update(realign_progress_done++, realign_progress_total, "Aligning");
      data_changed = 1;
      rftra_align_config(run.reference_taxon, k);
    });
    progress_end();
  }
}

void print_report(const RealignRun& run, int skipped) {
  out_printf("Landmark matrix modified for %i configuration(s) ", selected_count(run));
  switch (run.methods) {
    case by_tree:
      out_printf("by reference to tree %i\n", run.reference_tree);
      if (skipped) out_printf("Note: %i configs. were skipped due to missing entries in some landmarks\n", skipped);
      break;
    case by_random: out_printf("by %i cycles of random moves\n", run.random_cycles); break;
    case by_pairlin:
      out_printf("\nminimizing linear distances against taxon %s\n", taxon_names[run.reference_taxon]);
      break;
    case by_twopoint:
      out_printf("by two point registration on landmarks %i and %i\n", run.first_landmark, run.second_landmark);
      break;
    default: out_printf("with RFTRA against a reference taxon\n"); break;
  }
}

}  // namespace

void set_realign_scaling(int v) { realign_scaling = v; }

// Unset weights count as 1.0 and none is negative, so the sum is 0 only when each weight is 0 or
// there are no landmarks. Four landmarks with nothing set sum to 4 and pass.
int config_has_weight(int cfg) {
  double sum = 0;
  for (int p = 0; p < config_npoints[cfg]; ++p) sum += realign_weight(cfg, p);
  if (sum != 0) return 1;
  out_printf("\nConfiguration %i skipped. Weight for every landmark equal to zero\n", cfg);
  return 0;
}

// The order matters: the per-run flags are cleared before the options are read, since ! and = set
// them, and the options are checked and the characters filtered before run_method touches
// coordinates.
void cmd_lmrealign() {
  need_data("realigning landmarks");
  if (config_count == 0) err_abort("No landmark characters in matrix");
  // The prepared records hold the old coordinates: the next scoring
  // prepares again.
  release_landmark_preparation();
  seed_random();
  // realign_warned is cleared too, so that choose_reference_taxon may warn again in this run. The
  // cycles and level settings are left alone.
  realign_warned = realign_scaling = skip_rotations = 0;
  centerpts = nullptr;
  RealignRun run;
  run.reference_taxon = outgroup;
  // Must be sized before the options are read, as a list is parsed straight into this storage.
  run.selected.assign(static_cast<size_t>(nchar) + 1, 0);
  read_realign_options(run);
  check_methods(run);
  select_characters(run);
  fermat_scale = 1.0;
  int skipped = 0;
  run_method(run, skipped);
  print_report(run, skipped);
}
