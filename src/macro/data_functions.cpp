// The expression functions of the data set in memory: counts and blocks,
// the settings of each character and taxon, costs and states, minimum and
// maximum possible steps, continuous values, the states of a character at
// the nodes of a tree, and membership in taxon, character and tree groups.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "data/continuous.h"
#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "data/minmax_cache.h"
#include "data/outgroup.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/step_bounds.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_scores.h"
#include "macro/array_interface.h"
#include "macro/expression_functions.h"
#include "macro/expressions.h"
#include "macro/function_args.h"
#include "macro/macro_language.h"
#include "macro/user_vars.h"
#include "trees/mapping_common.h"
#include "weights/minmax_steps.h"
#include "trees/taxonomy.h"

namespace {

size_t usize(int v) { return static_cast<size_t>(v); }

// This only peeks, so the bracket stays in the input and the caller must still take it with
// expect_close_bracket. It is how the functions below detect that an optional argument was left
// out.
bool close_follows() { return peek_nonblank() == ']'; }

// Whether taxon t has no entry in character c: a continuous cell holding
// the missing word, any other cell reading as missing.
bool entry_missing(int t, int c) {
  const uint32_t cell = get_cell(t, c);
  if (char_records[c].is_continuous) return cell == cont_missing_cell;
  return cell_is_missing(cell);
}

// "[" T and the shared taxon range check.
int read_checked_taxon() {
  // The closing bracket is left to the caller, because taxinblock reads a block after the taxon.
  const int t = read_bracketed_int();
  check_taxon_number(t);
  return t;
}

// Used where the taxon must be one of 0 to ntax - 1. Like read_checked_taxon it leaves the closing
// bracket to the caller.
int read_taxon_in_range() {
  const int t = read_bracketed_int();
  if (t < 0 || t >= ntax) err_taxon_number_required();
  return t;
}

// Finds the first character whose block number is B or higher, so a block without characters gives
// the start of the next one, or nchar when none follows. With block numbers 1 1 3 3, B = 2 gives
// character 2. A value of B below 2 gives 0 without a scan.
double blockstart_function() {
  if (next_nonblank() != '[') need_open_bracket();
  const int b = read_block_arg();
  expect_close_bracket();
  if (b < 2) return 0;
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].block_number >= b) return c;
  return nchar;
}

// Keeps the last character whose block number is at most B, and goes through all characters to
// find it. With block numbers 1 1 3 3 and a block_count above 2, B = 2 gives 1, one less than the
// 2 of blockstart, so a loop over the empty block from start to end runs zero times.
double blockend_function() {
  if (next_nonblank() != '[') need_open_bracket();
  const int b = read_block_arg();
  expect_close_bracket();
  if (b >= block_count) return nchar - 1;
  int last = 0;
  for (int c = 0; c < nchar; ++c)
    if (char_records[c].block_number <= b) last = c;
  return last;
}

// Whether character c lies in block b (every character does while the data
// set is one block).
bool char_in_block(int c, int b) { return block_count == 0 || char_records[c].block_number == b; }

// Stops at the first character of the block with an entry. The active setting is not tested, so
// data in an inactive character count as well.
double taxinblock_function() {
  const int t = read_checked_taxon();
  const int b = read_block_arg();
  expect_close_bracket();
  for (int c = 0; c < nchar; ++c)
    if (char_in_block(c, b) && !entry_missing(t, c)) return 1;
  return 0;
}

// Compares each block with the last one stored and not with the whole list, so a block is listed
// once as long as its characters with data are not interrupted by those of another block. Data in
// blocks 1, 1 and 3 store 1 and 3 and leave listsize at 1.
double blocklist_function() {
  const int t = read_checked_taxon();
  expect_close_bracket();
  // block_count is 0 for a single block, but one entry can still be stored then, hence the minimum
  // of one cell.
  check_result_1d(std::max(block_count, 1), "Blocklist possibly");
  // listsize doubles as the index of the last stored cell. It starts at -1 and is raised before
  // each store, so a taxon without data leaves -1.
  listsize = -1;
  int last_listed = -1;
  for (int c = 0; c < nchar; ++c) {
    if (entry_missing(t, c)) continue;
    const int b = char_records[c].block_number;
    if (b == last_listed) continue;
    last_listed = b;
    ++listsize;
    store_cell(result_target_cell + listsize, b);
  }
  return list_result_value();
}

double nummissing_function() {
  const int t = read_checked_taxon();
  expect_close_bracket();
  int missing = 0;
  // The product of the test is 0 or 1, so it can be summed directly. An inactive character adds 0
  // without its cell being read.
  for (int c = 0; c < nchar; ++c) missing += char_records[c].active && entry_missing(t, c);
  return missing;
}

// A character of sequence data: neither continuous nor landmark.
bool sequence_char(int c) {
  const CharRecord& r = char_records[c];
  return !r.is_continuous && r.char_type != type_landmark && r.active;
}

// The two results for a taxon without sequence data are chosen as an empty range: nchar for the
// first character and -1 for the last, so a loop from seqstart to seqend does nothing.
double seq_end_function(bool first) {
  const int t = read_taxon_in_range();
  expect_close_bracket();
  if (first) {
    for (int c = 0; c < nchar; ++c)
      if (sequence_char(c) && !entry_missing(t, c)) return c;
    return nchar;
  }
  // The test compares before the decrement, so the body sees nchar - 1 down to 0 and an nchar of 0
  // skips the loop.
  for (int c = nchar; c-- > 0;)
    if (sequence_char(c) && !entry_missing(t, c)) return c;
  return -1;
}

double isactax_function() {
  const int t = read_taxon_in_range();
  expect_close_bracket();
  return taxon_active[t];
}

// The byte of a character setting, for isact, iscont, isadd, issank and
// weight.
double char_setting_function(char which) {
  // read_char_arg takes the opening bracket together with the character, so only the closing one
  // is left to read here.
  const int c = read_char_arg();
  expect_close_bracket();
  const CharRecord& r = char_records[c];
  switch (which) {
    case 'a': return r.active;
    case 'c': return r.is_continuous;
    // A step-matrix character is reported as not additive whatever its additive flag holds, in
    // line with cost_function, which also looks at the matrix before that flag.
    case 'd': return is_sankoff_char(r) ? 0 : r.additive;
    case 's':
      if (!is_sankoff_char(r)) return 0;
      if (r.costs_asymmetric) return r.outgroup_ancestral ? 3 : 2;
      return 1;
    default: return r.weight;
  }
}

// Runs the min-max computation of one character, over the active taxa
// only when asked; in that case the character is marked for the next full
// computation, so that no bound of the active taxa outlives the call.
void minmax_of_char(int c, bool active_only) {
  // The results are left in the character's record, not returned. Callers read the fields they
  // need after this call.
  if (!active_only) {
    char_minmax_expr(c);
    return;
  }
  // The destructor puts the mode back on every way out of the scope, including an exception thrown
  // by the computation. Without it, later computations would go on counting active taxa only.
  struct Restore {
    int kept_mode, character;
    ~Restore() {
      minmax_active_only = kept_mode;
      char_records[character].minmax_dirty = 1;
      minmax_valid = 0;
    }
  } restore{minmax_active_only, c};
  // Set after the guard has copied the earlier mode, or the guard would put back the 1. The guard
  // changes flags and not results, so the bounds of the active taxa can still be read from the
  // record right after the call.
  minmax_active_only = 1;
  char_minmax_expr(c);
}

// The optional "-" is looked for after the character number has been read in full, and must be
// taken from the input before the closing bracket is expected.
double isinfo_function() {
  const int c = read_char_arg();
  bool active_only = false;
  if (peek_nonblank() == '-') {
    input_getc();
    active_only = true;
  }
  expect_close_bracket();
  minmax_of_char(c, active_only);
  return char_records[c].informative;
}

double cost_function() {
  const int c = read_char_arg();
  const int s1 = read_int_expr();
  const int s2 = read_int_expr();
  expect_close_bracket();
  // The state count that limits S1 and S2 comes from the record, so the records are brought up to
  // date before it is read. Valid states run from 0 to nstates - 1.
  compute_minmax_steps();
  const CharRecord& r = char_records[c];
  const int bound = static_cast<int>(r.nstates);
  if (s1 < 0 || s2 < 0 || s1 >= bound || s2 >= bound)
    err_abort("Max. state for character", int_text(c), "is", int_text(bound - 1));
  if (s1 == s2) return 0;
  // Only pairs within max_states can index the matrix. Otherwise the cost falls back on the
  // additive distance or on 1: from state 1 to state 4 an additive character costs 3 and a
  // nonadditive one 1.
  if (is_sankoff_char(r) && s1 < max_states && s2 < max_states) return r.cost_matrix[s1][s2];
  if (r.additive) return int_abs(s1 - s2);
  return 1;
}

// nstates and maxstate recompute the character first.
void recompute_char(int c) {
  // Both marks are set, the one on the character and the one for the whole data set, so that
  // compute_minmax_steps does not take the stored values as current.
  char_records[c].minmax_dirty = 1;
  minmax_valid = 0;
  compute_minmax_steps();
}

double nstates_function() {
  const int c = read_char_arg();
  expect_close_bracket();
  recompute_char(c);
  // Counts the distinct states that occur, which can be fewer than the range they span. With
  // states 0, 2 and 5 observed the set has three bits, so the result is 3, while the largest state
  // is 5.
  return std::popcount(char_records[c].observed_states);
}

double maxstate_function() {
  const int c = read_char_arg();
  expect_close_bracket();
  recompute_char(c);
  const CharRecord& r = char_records[c];
  // For a continuous character nstates holds the largest value itself in thousandths, 2500 for
  // 2.5, so nothing is subtracted. For the others it is one more than the largest state.
  if (r.is_continuous) return r.nstates * 0.001;
  return static_cast<double>(r.nstates) - 1;
}

// The bound of a landmark character is a landmark score, not a count of
// steps: of the whole configuration (point < 0) or of one landmark.
double landmark_bound(int c, int point, bool maximum) {
  return maximum ? get_landmark_max_score(c, point) : get_landmark_min_score(c, point);
}

// minsteps, maxsteps and their forms over the active taxa.
double steps_bound_function(bool maximum, bool active_only) {
  // With a bracket the result is the bound of one character, whether active or not and without its
  // weight. Without a bracket it is the sum over the active characters.
  if (peek_nonblank() == '[') {
    const int c = read_char_arg();
    // Negative for a character that is not a landmark configuration. Only a configuration may be
    // followed by a landmark number; after any other character a second argument runs into the
    // check for the closing bracket.
    const int k = landmark_config_of(c);
    int point = -1;
    if (k >= 0 && !close_follows()) {
      point = read_int_expr();
      if (point < 0 || point >= config_npoints[k])
        err_abort("No landmark", int_text(point), "in char.", int_text(c));
    }
    expect_close_bracket();
    // Must come before the fields are read, since it is what fills them. Continuous characters
    // keep their bounds in fields of their own.
    minmax_of_char(c, active_only);
    if (k >= 0) return landmark_bound(c, point, maximum);
    const CharRecord& r = char_records[c];
    if (r.is_continuous) return maximum ? r.cont_max_steps : r.cont_min_steps;
    return maximum ? r.max_steps : r.min_steps;
  }
  if (active_only) refresh_min_max_steps();
  else compute_minmax_steps();
  // Steps of discrete characters are summed as 64-bit integers, apart from the real-valued bounds,
  // so that fractions do not enter their sum. The weight is widened before it is multiplied: a
  // weight of 1000 and 3000000 steps make 3000000000, too large for a 32-bit int.
  long long whole = 0;
  double real = 0;
  bool any_real = false;
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!r.active) continue;
    if (landmark_config_of(c) >= 0) {
      // The landmark score is added as it is returned, with no factor for the weight at this
      // point, unlike the two branches below.
      real += landmark_bound(c, -1, maximum);
      any_real = true;
    } else if (r.is_continuous) {
      real += r.weight * (maximum ? r.cont_max_steps : r.cont_min_steps);
      any_real = true;
    } else {
      whole += static_cast<long long>(r.weight) * (maximum ? r.max_steps : r.min_steps);
    }
  }
  return any_real ? static_cast<double>(whole) + real : static_cast<double>(whole);
}

// A stored continuous value (thousandths) in the user's scale.
double user_scale(int c, double stored) {
  // Without scale records the stored value is simply divided: 2500 becomes 2.5. With them the
  // conversion is that of the character.
  return scale_records ? unscale_continuous(c, stored) : stored / 1000.0;
}

double contscale_function() {
  if (next_nonblank() != '[') need_open_bracket();
  const int c = read_int_expr();
  if (c < 0 || c >= nchar) err_char_number_required();
  // Read before the kind of character is tested, so that the input stands after the closing
  // bracket also when the answer is -1.
  const double value = read_value();
  expect_close_bracket();
  if (!char_records[c].is_continuous) return -1;
  // unscale_continuous works from thousandths, as in user_scale, so the value is multiplied first.
  // Without scale records the value is returned as given.
  return scale_records ? unscale_continuous(c, value * 1000) : value;
}

// Final sets (or with downpass only the down-pass sets) of character c on
// tree t in the internal rows of the matrix, every other character
// inactive for the call.
void reconstruct_one_char(int c, int t, bool downpass) {
  // The switches object must live until the scoring is done, because it holds the selection of the
  // one character. The results are not returned: they lie in the matrix rows of the internal
  // nodes, where callers fetch them with get_cell.
  prepare_optimization();
  ReportSwitches switches;
  std::vector<signed char> only(usize(nchar), 0);
  only[usize(c)] = 1;
  switches.activate_only(only);
  if (downpass) score_chars(tree_buffer[t]);
  else reconstruct_tree_sets(tree_buffer[t]);
}

// Serves contmins, contmaxs, contmin and contmax. The first flag picks the low or high end of the
// range in the cell, the second picks the user's scale instead of thousandths divided by 1000.
double continuous_range_function(bool maximum, bool user_units) {
  if (next_nonblank() != '[') need_open_bracket();
  const int c = read_int_expr();
  if (c < 0 || c >= nchar) err_char_number_required();
  if (!char_records[c].is_continuous) {
    // The value is known; the node and tree are read past all the same.
    while (!close_follows()) read_int_expr();
    expect_close_bracket();
    return -1;
  }
  const int node = read_int_expr();
  // Only a first limit, as the tree is not known yet. For an internal node the number is checked
  // again below against the nodes of the tree itself.
  if (node < 0 || node >= node_slots) err_no_such_node();
  // The range of a terminal is taken from the matrix as it stands, so a tree number after it is
  // optional and is read without being used. An internal node has no value until a tree is
  // reconstructed, so there the number is required.
  if (node < ntax) {
    if (!close_follows()) read_int_expr();
    expect_close_bracket();
  } else {
    const int t = read_int_expr();
    require_tree_in_memory(t);
    if (node >= tree_node_count(tree_buffer[t])) err_no_such_node();
    expect_close_bracket();
    reconstruct_one_char(c, t, false);
  }
  const uint32_t cell = get_cell(node, c);
  // Only contmax reports an unknown cell by the missing code. The other three forms go on to
  // convert whatever end of the range the cell gives.
  if (user_units && maximum && !cont_known(cell)) return missing_mask;
  const double stored = maximum ? cont_high(cell) : cont_low(cell);
  return user_units ? user_scale(c, stored) : stored * 0.001;
}

// states[C N (T)]: state sets of one or every character at one or every
// node, from the matrix for terminals or reconstructed on a tree.
double states_function() {
  // Arguments are parsed completely before anything is computed. Then the sets are reconstructed
  // if a tree was given, and last the cells are read: one cell is returned as the value, while a
  // "." in either place stores a list in the result target.
  if (next_nonblank() != '[') err_abort("Expected opening brackets");
  int c = -1;
  if (peek_nonblank() == '.') {
    input_getc();
  } else {
    c = read_int_expr();
    if (c < 0 || c >= nchar) err_char_number_required();
  }
  // The ":" belongs between character and node, and so has to be looked for before the node is
  // read.
  bool downpass = false;
  if (peek_nonblank() == ':') {
    input_getc();
    refuse_with_links("mapping/saving downpass states is");
    downpass = true;
  }
  int node = -1;  // -1: every node
  if (peek_nonblank() == '.') {
    input_getc();
  } else {
    node = read_int_expr();
    if (node < 0 || node >= node_slots) err_no_such_node();
  }
  int t = -1;
  // After a terminal a tree number is recognised by a leading digit, so an expression that starts
  // otherwise is not taken for one there. After "." for all nodes the same test applies. An
  // internal node makes the tree compulsory.
  if (c >= 0 || node >= 0) {
    // A tree is given by a number, or by any value after an internal node.
    if (is_digit(peek_nonblank()) || (node >= ntax && !close_follows())) {
      t = read_int_expr();
      require_tree_in_memory(t);
    } else if (node >= ntax) {
      err_abort("Expected tree number");
    }
  } else if (!close_follows()) {
    t = read_int_expr();
    require_tree_in_memory(t);
  }
  expect_close_bracket();
  // Without a tree only the terminals have sets to show, so the node count falls back to ntax and
  // lists stop there.
  const int nodes = t >= 0 ? tree_node_count(tree_buffer[t]) : ntax;
  if (node >= nodes) err_no_such_node();
  if (t >= 0) {
    if (c >= 0) {
      reconstruct_one_char(c, t, downpass);
    } else {
      prepare_optimization();
      if (downpass) score_chars(tree_buffer[t]);
      else reconstruct_tree_sets(tree_buffer[t]);
    }
  }
  // Reading has to wait until here, as the reconstruction above rewrites the internal rows.
  if (c >= 0 && node >= 0) return get_cell(node, c);
  if (c >= 0) {
    check_result_1d(nodes, "States (all taxa)");
    for (int v = 0; v < nodes; ++v) store_cell(result_target_cell + v, get_cell(v, c));
    // In these lists listsize is the number of cells stored, whereas blocklist leaves the index of
    // its last cell.
    listsize = nodes;
  } else if (node >= 0) {
    check_result_1d(nchar, "States (all chars.)");
    for (int k = 0; k < nchar; ++k) store_cell(result_target_cell + k, get_cell(node, k));
    listsize = nchar;
  } else {
    check_result_2d(nchar, nodes, "States (all chars. and taxa)");
    for (int k = 0; k < nchar; ++k) {
      // Each first-level cell of a two-dimensional variable holds the cell where its row begins.
      // If that is 40, the set of node 3 goes to cell 43.
      const int row = static_cast<int>(cell_value(result_target_cell + k));
      for (int v = 0; v < nodes; ++v) store_cell(row + v, get_cell(v, k));
    }
    listsize = nchar;
  }
  return list_result_value();
}

double group_count_function(char kind) {
  need_data(kind == 'x' ? "referring to char. groups" : kind == 'a' ? "referring to taxon groups"
                                                                    : "referring to tree groups");
  const int g = read_group_arg(kind);
  expect_close_bracket();
  // Membership is one bit per group. Taxa and characters have a single 32-bit word each, while a
  // tree has tree_group_words of them: with at least two words, group 37 is bit 5 of word 1.
  const uint32_t bit = 1u << (g & 31);
  int count = 0;
  if (kind == 'x')
    for (int c = 0; c < nchar; ++c) count += (char_groups[c] & bit) != 0;
  else if (kind == 'a')
    for (int t = 0; t < ntax; ++t) count += (taxon_groups[t] & bit) != 0;
  else
    for (int t = 0; t < ntrees; ++t) count += tree_groups && ((tree_groups[t][(g / 32) % tree_group_words] & bit) != 0);
  // If no tree group table exists, every tree adds 0 and the count is 0.
  return count;
}

double isingroup_function(char kind) {
  const int g = read_group_arg(kind);
  const int item = read_int_expr();
  // The group comes first in the brackets and the item second. The kind of group decides which
  // count limits the item number, and the check precedes any access to the group tables.
  const int items = kind == 'a' ? ntax : kind == 'x' ? nchar : ntrees;
  if (item < 0 || item >= items)
    err_abort("No", kind == 'a' ? "taxon" : kind == 'x' ? "character" : "tree", "number", int_text(item));
  expect_close_bracket();
  const uint32_t bit = 1u << (g & 31);
  if (kind == 'a') return (taxon_groups[item] & bit) != 0;
  if (kind == 'x') return (char_groups[item] & bit) != 0;
  return (tree_groups[item][(g / 32) % tree_group_words] & bit) != 0;
}

// The name is read byte by byte from the input and not as an expression. It ends at "]" or at a
// blank, and after a blank the closing bracket may still follow.
double havetgp_function() {
  need_data("referring to tree groups");
  if (next_nonblank() != '[') need_open_bracket();
  std::string name;
  int c = next_nonblank();
  while (c > ' ' && c != ']') {
    if (static_cast<int>(name.size()) >= name_length - 1) err_abort("Name for tree group too long");
    name += static_cast<char>(c);
    c = input_getc();
  }
  if (c != ']') expect_close_bracket();
  for (int g = 0; g < tree_group_count; ++g) {
    // The defined groups are flagged in 32-bit words, one bit per group. A name counts only if its
    // group is flagged, so a name left in the table of an undefined group does not match.
    const bool defined = tree_groups_defined && ((tree_groups_defined[g / 32] >> (g & 31)) & 1u);
    if (defined && tree_group_names[g] && prefix_match_nocase(name.c_str(), tree_group_names[g]) == 0) return 1;
  }
  return 0;
}

double iscateg_function() {
  const long long n = read_bracketed_int();
  expect_close_bracket();
  // The order of the tests matters: taxonomy_tree is not touched unless a taxonomy is available,
  // and category_names is not indexed until N is known to lie below the limit in
  // taxonomy_tree[ntax]. numcategs returns that limit minus 1.
  if (!taxonomy_available() || n < 0 || n >= taxonomy_tree[ntax]) return 0;
  return category_names[n][0] != 0;
}

// A plain function pointer suffices because the lambdas in the table capture nothing. They bind
// the arguments, so that one function can serve several names. A null help text marks a name that
// can be evaluated but has no help.
struct FunctionEntry {
  const char* name;
  double (*evaluate)();
  const char* help;
};
// Evaluation and help both search this table, so a new function needs one entry here and nothing
// else in the two lookups. Names are compared exactly and the first match wins.
const FunctionEntry data_functions[] = {
    {"nblocks", [] { return static_cast<double>(block_count); },
     "\n      number of data blocks (0 for a single block)"},
    {"blockstart", blockstart_function,
     "\n   [ B ]\n      first character of block B"},
    {"blockend", blockend_function,
     "\n   [ B ]\n      last character of block B"},
    {"taxinblock", taxinblock_function,
     "\n   [ T B ]\n      1 if taxon T has data in block B, 0 otherwise"},
    {"blocklist", blocklist_function,
     "\n   [ T ]\n      stores the blocks where taxon T has data (listsize: their number - 1)"},
    {"nummissing", nummissing_function,
     "\n   [ T ]\n      number of active characters missing in taxon T"},
    {"seqstart", [] { return seq_end_function(true); },
     "\n   [ T ]\n      first active discrete character with data for taxon T"},
    {"seqend", [] { return seq_end_function(false); },
     "\n   [ T ]\n      last active discrete character with data for taxon T (-1 if none)"},
    {"isactax", isactax_function,
     "\n   [ T ]\n      1 if taxon T is active, 0 otherwise"},
    {"isact", [] { return char_setting_function('a'); },
     "\n   [ C ]\n      1 if character C is active, 0 otherwise"},
    {"iscont", [] { return char_setting_function('c'); },
     "\n   [ C ]\n      1 if character C is continuous, 0 otherwise"},
    {"isadd", [] { return char_setting_function('d'); },
     "\n   [ C ]\n      1 if character C is additive, 0 otherwise"},
    {"issank", [] { return char_setting_function('s'); },
     "\n   [ C ]\n      0 not step-matrix, 1 symmetric, 2 asymmetric, 3 asymmetric with ancestral states"},
    {"weight", [] { return char_setting_function('w'); },
     "\n   [ C ]\n      weight of character C"},
    {"isinfo", isinfo_function,
     "\n   [ C (-) ]\n      1 if character C is informative (\"-\": active taxa only)"},
    {"cost", cost_function,
     "\n   [ C S1 S2 ]\n      cost of changing from state S1 to S2 in character C"},
    {"nstates", nstates_function,
     "\n   [ C ]\n      number of states observed in character C"},
    {"maxstate", maxstate_function,
     "\n   [ C ]\n      largest state of character C"},
    {"missing", [] { return static_cast<double>(missing_mask); },
     "\n      the code of a missing entry"},
    {"minsteps", [] { return steps_bound_function(false, false); },
     "\n   ([ C (L) ])\n      minimum possible steps of character C (for a landmark character the\n      least landmark score, of landmark L only when given), or of all\n      active characters"},
    {"maxsteps", [] { return steps_bound_function(true, false); },
     "\n   ([ C (L) ])\n      maximum possible steps of character C (for a landmark character the\n      fit of a bush, of landmark L only when given), or of all active\n      characters"},
    {"minstepsact", [] { return steps_bound_function(false, true); }, nullptr},
    {"maxstepsact", [] { return steps_bound_function(true, true); }, nullptr},
    {"contscale", contscale_function,
     "\n   [ C R ]\n      value R of continuous character C in the user's scale"},
    {"contmins", [] { return continuous_range_function(false, false); },
     "\n   [ C N (T) ]\n      minimum of continuous character C at node N (of tree T)"},
    {"contmaxs", [] { return continuous_range_function(true, false); },
     "\n   [ C N (T) ]\n      maximum of continuous character C at node N (of tree T)"},
    {"contmin", [] { return continuous_range_function(false, true); }, nullptr},
    {"contmax", [] { return continuous_range_function(true, true); }, nullptr},
    {"states", states_function,
     "\n   [ C N (T) ]\n      state set of character C at node N (of tree T); \".\" for all\n      characters or nodes stores a list, \":N\" the downpass states"},
    {"charsingp", [] { return group_count_function('x'); },
     "\n   [ G ]\n      number of characters in character group G"},
    {"taxingp", [] { return group_count_function('a'); },
     "\n   [ G ]\n      number of taxa in taxon group G"},
    {"treesingp", [] { return group_count_function('t'); },
     "\n   [ G ]\n      number of trees in tree group G"},
    {"isinagroup", [] { return isingroup_function('a'); },
     "\n   [ G T ]\n      1 if taxon T is in taxon group G, 0 otherwise"},
    {"isinxgroup", [] { return isingroup_function('x'); },
     "\n   [ G C ]\n      1 if character C is in character group G, 0 otherwise"},
    {"isintgroup", [] { return isingroup_function('t'); },
     "\n   [ G T ]\n      1 if tree T is in tree group G, 0 otherwise"},
    {"havetgp", havetgp_function,
     "\n   [ name ]\n      1 if a tree group has a name beginning with name, 0 otherwise"},
    {"maxtgroup", [] { return static_cast<double>(tree_group_count); },
     "\n      maximum number of tree groups"},
    {"outgroup", [] { return static_cast<double>(outgroup); },
     "\n      the outgroup taxon"},
    {"iscateg", iscateg_function,
     "\n   [ N ]\n      1 if node N of the taxonomy has a category name, 0 otherwise"},
    {"numcategs", [] { return taxonomy_available() ? taxonomy_tree[ntax] - 1.0 : 0.0; },
     "\n      number of the last node of the taxonomy"},
};
}  // namespace

// found separates an unknown name from a function whose value is 0. The function reads its own
// arguments, so the input must stand right after the name when this is called.
double eval_data_function(const char* name, int& found) {
  found = 1;
  for (const FunctionEntry& e : data_functions)
    if (std::strcmp(e.name, name) == 0) return e.evaluate();
  found = 0;
  return 0.0;
}

const char* data_function_help(const char* name) {
  // The help table spells it with a final "s".
  if (std::strcmp(name, "maxtgroups") == 0) name = "maxtgroup";
  for (const FunctionEntry& e : data_functions)
    if (std::strcmp(e.name, name) == 0) return e.help;
  // Null is returned both for an unknown name and for a known one without help, so it cannot be
  // used to test whether a function exists.
  return nullptr;
}
