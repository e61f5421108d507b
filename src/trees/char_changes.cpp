/*
 * Counts, for chosen trees and characters, how many branches go from one set of states to another,
 * as the fewest and the most possible among the best reconstructions. The command reads trees,
 * characters and the two state sets in that order, and reading the states can itself drop
 * characters from the selection. Each pair of tree and character then goes to a counter that
 * shifts the cost of the wanted change by one unit, builds one cheapest reconstruction and counts
 * the matching branches. Results are printed as tables by tree, by character or as totals, or
 * returned as one sum.
 */
#include "trees/char_changes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/dataset.h"
#include "data/outgroup.h"
#include "data/tree_buffer.h"
#include "data/weighting_state.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tables.h"
#include "interp/tree_vectors.h"
#include "trees/mapping_common.h"
#include "weights/auto_weighting.h"
#include "weights/implied_weights.h"
#include "weights/user_minima.h"

namespace {

// The shift holds for states 0 to 31 only, so callers keep their state numbers below 32.
uint32_t bit_of(int s) { return uint32_t{1} << s; }

// A cost no reconstruction can reach: a terminal state outside the cell.
constexpr int64_t forbidden = int64_t{1} << 50;

// Mask of states 0 to n - 1: 3 gives binary 111 and 0 gives the empty set. From 32 up the full
// mask is returned directly, as shifting a 32-bit value by 32 is undefined.
uint32_t states_below(int n) { return n >= 32 ? 0xFFFFFFFFu : bit_of(n) - 1; }

// The states a set of "any" stands for: the character's observed states (a
// Sankoff character: every state up to its highest observed one, or up to
// its user maximum) without the other set's.
uint32_t any_states(int c, uint32_t other) {
  const CharRecord& r = char_records[c];
  // The value 1000000 in observed_states is taken as an empty set, not as a mask.
  uint32_t states = r.observed_states == 1000000 ? 0 : r.observed_states;
  // With observed states 0 and 2 (mask 5) a Sankoff character gets the mask 7, so that the
  // unobserved state 1 between them is included. An applied user maximum takes the place of the
  // observed states.
  if (is_sankoff_char(r)) {
    if (user_max_applied && r.user_max_state > 0)
      states = states_below(static_cast<int>(r.user_max_state));
    else if (states)
      states = states_below(32 - std::countl_zero(states));
  }
  return states & ~other;
}

// One side of the change, from or to. When any is set the masks are not final: count_changes fills
// them per character once both sides have been read.
struct StateSets {
  std::vector<uint32_t> sets;  // per character
  bool any = false;
};

void echo(bool print, const char* text) {
  if (!print) return;
  out_string(text);
  out_string(" ");
}

// Adds to every selected character the states whose names the word begins;
// characters without such a state are deselected.
void add_named_states(std::vector<signed char>& chars, StateSets& s, const char* word) {
  if (!state_names) err_abort("Character states undefined");
  bool matched = false;
  for (int c = 0; c < nchar; ++c) {
    // Characters dropped by an earlier word are skipped, so a character has to match each name
    // given to stay selected.
    if (chars[static_cast<size_t>(c)] <= 0) continue;
    bool here = false;
    const int n = static_cast<int>(char_records[c].nstates);
    // The mask has 32 bits, so names of states past 31 are not looked at. There is no early exit
    // on a match: a word that begins several names adds all those states.
    for (int st = 0; st < n && st < 32 && state_names[c]; ++st) {
      const char* name = state_names[c][st];
      if (name && name[0] && prefix_match_nocase(word, name) == 0) {
        s.sets[static_cast<size_t>(c)] |= bit_of(st);
        here = true;
      }
    }
    if (here)
      matched = true;
    else
      chars[static_cast<size_t>(c)] = -1;
  }
  if (!matched) err_abort(word, "doesn't match any state name");
}

// Unlike names, symbols mean the same state in each character, so they go to every mask and
// deselect nothing.
void add_symbols_to_all(StateSets& s, uint32_t states) {
  for (uint32_t& x : s.sets) x |= states;
}

bool no_state_names() { return state_names == nullptr; }

// Reads one side of the change: "?" for any state, a run of symbols, a state name, or a bracketed
// list mixing symbols and names. Names are matched per character and may set entries of chars to
// -1, so the selection must be counted after this has run for both sides.
StateSets read_state_set(std::vector<signed char>& chars, bool print) {
  StateSets s;
  s.sets.assign(static_cast<size_t>(nchar), 0);
  int c = peek_nonblank();
  if (c == '?') {
    next_nonblank();
    echo(print, "any");
    s.any = true;
    return s;
  }
  if (c == ';' || c == EOF) err_abort("Must give from/to");
  // A word starting with a digit is read as symbols even when state names exist; other words are
  // symbols only if there are no names.
  if (is_digit(c) || (c != '[' && no_state_names())) {
    next_nonblank();
    uint32_t states = 0;
    while (c > ' ' && c != ';') {
      const uint32_t x = symbol_table[static_cast<unsigned char>(c)];
      if (!x) err_abort("Unrecognized state symbol", std::string(1, static_cast<char>(c)).c_str());
      states |= x;
      if (print) out_char(c);
      c = input_getc();
    }
    // The character that ended the run is put back, so that a closing semicolon is still there for
    // the next reader.
    input_ungetc();
    if (print) out_string(" ");
    add_symbols_to_all(s, states);
    return s;
  }
  if (c == '[') {
    next_nonblank();
    echo(print, "[");
    for (;;) {
      c = peek_nonblank();
      if (c == ']') {
        next_nonblank();
        break;
      }
      if (c == ';' || c == EOF) err_abort("Expected closing bracket");
      // A "?" inside the brackets settles the whole side as any state; what follows it up to the
      // closing bracket is skipped.
      if (c == '?') {
        next_nonblank();
        echo(print, "any ]");
        skip_to_char(']');
        next_nonblank();
        s.any = true;
        return s;
      }
      std::string word;
      next_nonblank();
      while (c > ' ' && c != ']' && c != ';') {
        word += static_cast<char>(c);
        c = input_getc();
      }
      input_ungetc();
      // Only one-character words can be symbols. Where names exist, a single letter is taken as
      // the start of a name and only a digit stays a symbol.
      const uint32_t x = word.size() == 1 ? symbol_table[static_cast<unsigned char>(word[0])] : 0;
      if (x && (no_state_names() || is_digit(word[0])))
        add_symbols_to_all(s, x);
      else
        add_named_states(chars, s, word.c_str());
      echo(print, word.c_str());
    }
    echo(print, "]");
    return s;
  }
  read_word();
  const std::string word = token;
  add_named_states(chars, s, word.c_str());
  echo(print, word.c_str());
  return s;
}

void require_slash() {
  if (peek_nonblank() != '/') err_abort("Use change trees / chars. / from to");
  next_nonblank();
}

// Both sets lie within the character's states.
bool sets_in_range(int c, uint32_t from, uint32_t to) {
  const uint32_t both = from | to;
  // Two empty sets make no change possible, and stopping here keeps the subtraction below from
  // giving -1, which would pass the test.
  if (!both) return false;
  // The highest state named must exist: from 0 to 3 gives the mask 9, whose top bit is 3, so the
  // character needs at least 4 states.
  return 31 - std::countl_zero(both) < static_cast<int>(char_records[c].nstates);
}

// Names of 26 or more characters are cut to 25 to keep table titles short.
std::string cut_name(const char* name) {
  std::string text = name;
  if (text.size() >= 26) text.resize(25);
  return text;
}

}  // namespace

// Number of branches from from_set to to_set in one cheapest reconstruction of character c on the
// tree; direction '+' seeks the most, other values the fewest. An upward pass finds the cost of
// each state at each node, and a downward pass then fixes one state per node. The sets may overlap
// only when both are the same single state. Inactive characters give 0.
int count_char_changes(int direction, int c, uint32_t from_set, uint32_t to_set, const int* tree) {
  CharRecord& r = char_records[c];
  if (!r.active) return 0;
  const bool same_single = from_set == to_set && std::popcount(from_set) == 1;
  if ((from_set & to_set) && !same_single) err_abort("from/to cannot share states");
  prepare_optimization();
  if (aw_on && kimp_on) return aw_count_transformations(direction, c, from_set, to_set, tree);
  const int nint = build_node_lists(node_list, tree);
  {
    // The character's own passes give its final sets, against which the
    // chosen reconstruction is checked.
    const unsigned char xkimp = xkimp_on;
    // The character is scored with xkimp_on cleared; the destructor puts the old value back when
    // the block is left.
    xkimp_on = 0;
    struct Restore {
      unsigned char value;
      ~Restore() { xkimp_on = value; }
    } restore{xkimp};
    if (!score_char_slot) select_width_routines();
    score_char_slot(tree, c);
    reconstruct_char_slot(tree, c);
  }
  std::vector<int> order(node_list, node_list + nint);
  const int n = std::max(1, static_cast<int>(r.nstates));
  const int nodes = tree_node_count(tree);
  // One ordinary step costs one more than the number of branches, so that
  // the perturbation of one unit per transformation never outweighs a step.
  const int64_t unit = nodes + 1;
  std::vector<int64_t> cost(static_cast<size_t>(n) * static_cast<size_t>(n), 0);
  // C(i, j) is the cost of going from state i in the ancestor to state j in the descendant, so the
  // order of the arguments matters for asymmetric costs.
  auto C = [&](int i, int j) -> int64_t& { return cost[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j)]; };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i == j) continue;
      if (r.additive && !is_sankoff_char(r))
        C(i, j) = unit * (i > j ? i - j : j - i);
      else if (is_sankoff_char(r))
        C(i, j) = unit * r.cost_matrix[i][j];
      else
        C(i, j) = unit;
    }
  // Making the wanted change one unit cheaper draws ties towards it, and one unit dearer away from
  // it. With 7 nodes the unit is 8: the change costs 7 or 9, and the shifts over all branches
  // together stay below one step.
  const int64_t d = direction == '+' ? -1 : 1;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i == j) continue;
      if (same_single) {
        if ((from_set & bit_of(j)) || (from_set & bit_of(i))) C(i, j) += d;
      } else if ((from_set & bit_of(i)) && (to_set & bit_of(j))) {
        C(i, j) += d;
      }
    }
  std::vector<int64_t> below(static_cast<size_t>(node_slots) * static_cast<size_t>(n), 0);
  // B(v, s) is the cost of the subtree above v when v has state s; after settle it is the excess
  // over the node's best state.
  auto B = [&](int v, int s) -> int64_t& { return below[static_cast<size_t>(v) * static_cast<size_t>(n) + static_cast<size_t>(s)]; };
  std::vector<uint32_t> minimal(static_cast<size_t>(node_slots), 0), chosen(static_cast<size_t>(node_slots), 0);
  for (int t = 0; t < ntax; ++t) {
    if (tree[t] == 0) continue;
    const uint32_t cell = get_cell(t, c);
    uint32_t in = 0;
    for (int s = 0; s < n; ++s) {
      const bool allowed = (cell & bit_of(s)) != 0;
      // States of the cell at or above n are not considered.
      B(t, s) = allowed ? 0 : forbidden;
      if (allowed) in |= bit_of(s);
    }
    minimal[static_cast<size_t>(t)] = in;
  }
  // Rescales a node so that its best state costs 0 and records all states at 0 as minimal. Costs
  // 9, 8 and 17 become 1, 0 and 9, with only state 1 minimal. Taking the same amount from each
  // state alters no choice nearer the root.
  auto settle = [&](int v) {
    int64_t least = forbidden * 4;
    for (int s = 0; s < n; ++s) least = std::min(least, B(v, s));
    uint32_t set = 0;
    for (int s = 0; s < n; ++s) {
      B(v, s) -= least;
      if (B(v, s) == 0) set |= bit_of(s);
    }
    minimal[static_cast<size_t>(v)] = set;
  };
  // Going backwards through the list settles children before their parent; this relies on order
  // starting at the root.
  for (int i = nint - 1; i >= 0; --i) {
    const int v = order[static_cast<size_t>(i)];
    for (int s = 0; s < n; ++s) {
      int64_t sum = 0;
      // Given the parent's state, each child picks its cheapest state independently, so nodes with
      // more than two children need no special case.
      for (int ch = first_child[v]; ch >= 0; ch = next_sister[ch]) {
        int64_t best = forbidden * 4;
        for (int t = 0; t < n; ++t) best = std::min(best, C(s, t) + B(ch, t));
        sum += best;
      }
      B(v, s) = sum;
    }
    settle(v);
  }
  const int root = ntax;
  if (is_sankoff_char(r) && r.outgroup_ancestral) {
    const uint32_t out = get_cell(outgroup, c);
    // With an ancestral outgroup the root must take a state of the outgroup. If some minimal state
    // lies outside it, the other states are forbidden and the root is settled again, which may
    // leave a costlier state as the best.
    if (minimal[static_cast<size_t>(root)] & ~out) {
      for (int s = 0; s < n; ++s)
        if (!(out & bit_of(s))) B(root, s) = forbidden;
      settle(root);
    }
  }
  chosen[static_cast<size_t>(root)] = bit_of(std::countr_zero(minimal[static_cast<size_t>(root)]));
  // Parents must come before their descendants, as each node reads its parent's chosen state. The
  // root is left out, being already fixed, and terminals go last.
  std::vector<int> downward(order.begin() + 1, order.end());
  for (int t = 0; t < ntax; ++t)
    if (tree[t] != 0) downward.push_back(t);
  for (int v : downward) {
    const int p = std::countr_zero(chosen[static_cast<size_t>(tree[v])]);
    // Keeping the parent's state when it is minimal here adds no change on this branch.
    if (minimal[static_cast<size_t>(v)] & bit_of(p)) {
      chosen[static_cast<size_t>(v)] = bit_of(p);
      continue;
    }
    int64_t best = forbidden * 4;
    int pick = 0;
    for (int t = 0; t < n; ++t) {
      const int64_t total = C(p, t) + B(v, t);
      // Here the shifted costs decide. From state 0, with states 1 and 2 equally good above and a
      // unit of 8, seeking the most changes 0 to 1 compares 7 with 8 and picks 1; seeking the
      // fewest compares 9 with 8 and picks 2. Exact ties go to the highest state.
      if (total <= best) {
        best = total;
        pick = t;
      }
    }
    chosen[static_cast<size_t>(v)] = bit_of(pick);
  }
  for (int i = 0; i < nint; ++i) {
    const int v = order[static_cast<size_t>(i)];
    // The state chosen at each internal node must belong to the final set left by the character's
    // own passes, or the two optimisations disagree.
    if (!(chosen[static_cast<size_t>(v)] & get_cell(v, c)))
      err_abort("Internal error counting transformations, node", std::to_string(v).c_str(), "char.",
                std::to_string(c).c_str());
  }
  int count = 0;
  // When both sets are the same single state, this counts the branches that begin and end in it.
  for (int v : downward)
    if ((chosen[static_cast<size_t>(tree[v])] & from_set) && (chosen[static_cast<size_t>(v)] & to_set)) ++count;
  return count;
}

// Reads the arguments and counts. Without print it returns the sum for the given direction; with
// print it shows minima and maxima, ignores direction and returns 0. Mode '[' gives a table of
// characters per tree, ']' a table of trees per character, and other values the totals per tree.
int64_t count_changes(bool print, int direction, int mode) {
  std::vector<signed char> trees(static_cast<size_t>(ntrees) + 1, 0);
  if (parse_list(trees.data(), ntrees, "tree", nullptr) == 0)
    for (int t = 0; t < ntrees; ++t) trees[static_cast<size_t>(t)] = 1;
  require_slash();
  std::vector<signed char> chars(static_cast<size_t>(nchar) + 1, 0);
  if (parse_list(chars.data(), nchar, "character", char_names) == 0)
    for (int c = 0; c < nchar; ++c) chars[static_cast<size_t>(c)] = !char_records[c].is_continuous;
  bool dropped_kinds = false;
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    // Continuous and landmark characters are removed even if named explicitly. The flag only
    // selects the wording of the error when nothing is left.
    if (r.is_continuous || r.char_type == type_landmark) {
      dropped_kinds = true;
      chars[static_cast<size_t>(c)] = 0;
    }
  }
  require_slash();
  if (print) {
    out_endline();
    out_string("From ");
  }
  StateSets from = read_state_set(chars, print);
  if (print) out_string("to ");
  StateSets to = read_state_set(chars, print);
  if (print) out_endline();
  if (count_selected(trees) == 0) err_abort("No trees specified");
  if (count_selected(chars) == 0)
    err_abort(dropped_kinds ? "No (discrete) character specified" : "No character specified");
  // Each "any" is worked out from the other side, so one side must be definite.
  if (from.any && to.any) err_abort("Can't define both from and to as anything");
  for (int c = 0; c < nchar; ++c) {
    // With observed states 0, 1 and 2 (mask 7) and a target of state 1 (mask 2), "any" becomes
    // mask 5, states 0 and 2. Removing the other side's states keeps the sets from overlapping.
    if (from.any) from.sets[static_cast<size_t>(c)] = any_states(c, to.sets[static_cast<size_t>(c)]);
    if (to.any) to.sets[static_cast<size_t>(c)] = any_states(c, from.sets[static_cast<size_t>(c)]);
  }
  prepare_optimization();
  auto selected_char = [&](int c) { return chars[static_cast<size_t>(c)] > 0; };
  auto counts = [&](int dir, int c, int t) {
    return count_char_changes(dir, c, from.sets[static_cast<size_t>(c)], to.sets[static_cast<size_t>(c)],
                              get_tree(t));
  };
  if (!print) {
    int64_t total = 0;
    for (int t = 0; t < ntrees; ++t)
      if (trees[static_cast<size_t>(t)] > 0)
        for (int c = 0; c < nchar; ++c)
          if (selected_char(c)) total += counts(direction, c, t);
    return total;
  }
  auto in_range = [&](int c) {
    return sets_in_range(c, from.sets[static_cast<size_t>(c)], to.sets[static_cast<size_t>(c)]);
  };
  if (mode == '[') {
    for (int t = 0; t < ntrees; ++t) {
      if (trees[static_cast<size_t>(t)] <= 0) continue;
      // Characters that are not counted keep -1 in both arrays.
      std::vector<int> lows(static_cast<size_t>(nchar) + 1, -1), highs(lows.size(), -1);
      int64_t sum_low = 0, sum_high = 0;
      for (int c = 0; c < nchar; ++c) {
        if (!selected_char(c) || !in_range(c)) continue;
        progress_update(t, ntrees, "Counting");
        lows[static_cast<size_t>(c)] = counts('-', c, t);
        highs[static_cast<size_t>(c)] = counts('+', c, t);
        sum_low += lows[static_cast<size_t>(c)];
        sum_high += highs[static_cast<size_t>(c)];
      }
      progress_end();
      std::snprintf(table_title, sizeof table_title, "Tree %i, total min/max changes (%lli-%lli)", t,
                    static_cast<long long>(sum_low), static_cast<long long>(sum_high));
      table_ranges = 1;
      // The pointer leads into a vector of this pass of the loop, so the table must be printed
      // before the pass ends.
      table_range_highs = highs.data();
      char_value_table = 1;
      const int step = print_int_table(0, nchar, lows.data());
      // Set only around this table, whose entries are characters; the other tables list trees.
      char_value_table = 0;
      if (step == 0) break;
    }
    return 0;
  }
  if (mode == ']') {
    for (int c = 0; c < nchar; ++c) {
      if (!selected_char(c)) continue;
      if (!in_range(c)) {
        out_printf("Char. %i, no such change possible\n", c);
        continue;
      }
      std::vector<int> lows(static_cast<size_t>(ntrees) + 1, -1), highs(lows.size(), -1);
      // Here -1 means no tree counted yet, so the first tree sets the minimum.
      int least = -1, most = -1;
      for (int t = 0; t < ntrees; ++t) {
        if (trees[static_cast<size_t>(t)] <= 0) continue;
        progress_update(c, nchar, "Counting");
        lows[static_cast<size_t>(t)] = counts('-', c, t);
        highs[static_cast<size_t>(t)] = counts('+', c, t);
        if (least < 0 || lows[static_cast<size_t>(t)] < least) least = lows[static_cast<size_t>(t)];
        most = std::max(most, highs[static_cast<size_t>(t)]);
      }
      progress_end();
      if (char_names && char_names[c] && char_names[c][0])
        std::snprintf(table_title, sizeof table_title, "Char %i (%s), min/max changes (%i-%i)", c,
                      cut_name(char_names[c]).c_str(), least, most);
      else
        std::snprintf(table_title, sizeof table_title, "Char %i, min/max changes (%i-%i)", c, least, most);
      table_ranges = 1;
      table_range_highs = highs.data();
      const int step = print_int_table(0, ntrees, lows.data());
      out_endline();
      // A return of 0 from the table printer ends the whole listing, not just this table.
      if (step == 0) break;
    }
    return 0;
  }
  std::vector<int> lows(static_cast<size_t>(ntrees) + 1, -1), highs(lows.size(), -1);
  for (int t = 0; t < ntrees; ++t) {
    if (trees[static_cast<size_t>(t)] <= 0) continue;
    progress_update(t, ntrees, "Counting");
    int64_t low = 0, high = 0;
    for (int c = 0; c < nchar; ++c) {
      // Characters lacking the named states add nothing to a tree's totals.
      if (!selected_char(c) || !in_range(c)) continue;
      low += counts('-', c, t);
      high += counts('+', c, t);
    }
    lows[static_cast<size_t>(t)] = static_cast<int>(low);
    highs[static_cast<size_t>(t)] = static_cast<int>(high);
  }
  progress_end();
  std::snprintf(table_title, sizeof table_title, "Character change, min.");
  print_int_table(0, ntrees, lows.data());
  out_endline();
  std::snprintf(table_title, sizeof table_title, "Character change, max.");
  print_int_table(0, ntrees, highs.data());
  out_endline();
  return 0;
}

void cmd_change() {
  refuse_with_links("calculation of min/max transformations is");
  int mode = 0;
  const int c = peek_nonblank();
  if (c == '[' || c == ']') {
    next_nonblank();
    mode = c;
  }
  // The direction is passed as 0 because the printing modes ask for both '-' and '+' themselves.
  count_changes(true, 0, mode);
}
