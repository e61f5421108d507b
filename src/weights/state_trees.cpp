// Character-state trees: `cstree` reads a tree of states drawn with text
// characters, turns it into the path lengths between the states and gives
// them as transformation costs to the listed characters, which become
// Sankoff characters. It also switches the recoding of unit-step cost trees
// (`cstree +` / `cstree -`) and lists the characters whose costs form one.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/dataset.h"
#include "data/resampling_marks.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tables.h"
#include "weights/costs.h"
#include "weights/weighting_command_hooks.h"

void cmd_cstree();

namespace {

constexpr int max_drawing_lines = 63;
// Accepted lines are at most 94 characters long, so scanning this many columns reaches every drawn
// symbol, and also the cell two columns to the right of the last one.
constexpr int grid_width = 96;
constexpr int first_line_room = 94;
constexpr int later_line_room = 93;
constexpr int state_room = 32;

// The next character of the drawing: "!" stands for a line break and "*"
// for a blank, so that a drawing can be typed on one command line.
int cstree_getc() {
  // Reading the skipped rest of the command line goes through here too, so a "!" can end that line
  // just as a real line break does.
  const int c = input_getc();
  if (c == '!') return '\n';
  if (c == '*') return ' ';
  return c;
}

bool is_connector(int c) { return c == '-' || c == '|' || c == '/' || c == '\\' || c == 'X'; }

// The state of a symbol that stands for exactly one state, else -1.
int single_state(int c) {
  // Connectors are ruled out before the symbol table is asked, so a symbol such as "-" or "X"
  // cannot name a state in a drawing, whatever the table holds for it.
  if (c <= ' ' || c > 255 || is_connector(c)) return -1;
  const uint32_t set = symbol_table[static_cast<unsigned char>(c)];
  // Symbols for no state or for several states are refused, because a place in the drawing must
  // stand for one state.
  if (std::popcount(set) != 1) return -1;
  const int s = std::countr_zero(set);
  return s < state_room ? s : -1;
}

using Grid = std::vector<std::string>;

// Reads the drawing up to ";" (left for the command loop) or an empty line.
Grid read_drawing() {
  Grid lines;
  std::string line;
  bool any_on_line = false;
  auto finish_line = [&] {
    // The test comes before the line is stored, so 63 lines are accepted and a 64th aborts.
    if (static_cast<int>(lines.size()) >= max_drawing_lines)
      err_abort("Can't read character state tree: too many lines");
    lines.push_back(line);
    line.clear();
    any_on_line = false;
  };
  for (;;) {
    int c = cstree_getc();
    // A lower-case x is read as the connector X, so it cannot name a state either.
    if (c == 'x') c = 'X';
    if (c <= 0 || c == ';') {
      if (c == ';') input_ungetc();
      // Keeps a last line that has no line break. If nothing was read at all, one empty line is
      // stored, and the check after the loop then rejects the drawing.
      if (!line.empty() || lines.empty()) finish_line();
      break;
    }
    if (c == '\r') continue;  // part of the line break that follows
    if (c == '\n') {
      // Two breaks in a row end the drawing, but a line of typed blanks does not: "!!" stops here,
      // while "!*!" stores a line with one blank. An empty line at the very start does not end the
      // reading.
      if (!any_on_line && line.empty() && !lines.empty()) break;  // an empty line ends it
      finish_line();
      continue;
    }
    if (c == '\t') c = ' ';
    if (c != ' ' && !is_connector(c) && single_state(c) < 0) {
      const char text[2] = {static_cast<char>(c), 0};
      err_abort("Illegal character (", text, ") reading character state tree");
    }
    const bool first = lines.empty();
    // These connectors need a state on the line above, which the first line does not have.
    if (first && (c == '/' || c == '\\' || c == '|' || c == 'X')) {
      const char text[2] = {static_cast<char>(c), 0};
      err_abort("Can't read character state tree:", text, "in first line doesn't connect to any state");
    }
    // Of the connectors only "-" can still arrive here, so this catches a dash drawn before the
    // first state.
    if (first && line.find_first_not_of(' ') == std::string::npos && c != ' ' && single_state(c) < 0)
      err_abort("Character state tree must start with a state");
    line += static_cast<char>(c);
    any_on_line = true;
    if (first && static_cast<int>(line.size()) > first_line_room) err_abort("First line too wide");
    if (!first && static_cast<int>(line.size()) > later_line_room)
      err_abort("Can't read character state tree: line", std::to_string(lines.size() + 1), "too wide");
  }
  if (lines.empty() || lines[0].find_first_not_of(' ') == std::string::npos)
    err_abort("Character state tree must start with a state");
  return lines;
}

// Path lengths between the drawn states; 0 means no cost known yet.
struct StateTable {
  int cost[state_room][state_room] = {};
  int highest = -1;
};

void connect_states(StateTable& t, int near, int far) {
  if (t.cost[near][far] == 1) return;  // met already from the other end
  t.cost[near][far] = t.cost[far][near] = 1;
  // Every state that already has a path to far gets one to near that is one step longer. A
  // different length already on record means the drawing holds a ring: with 0-1 and 1-2 known,
  // joining 0 to 2 gives state 1 a path of 2 to state 0, against the 1 already there.
  for (int l = 0; l <= t.highest; ++l) {
    if (l == near || l == far || t.cost[l][far] == 0) continue;
    const int via = t.cost[l][far] + 1;
    if (t.cost[l][near] != 0 && t.cost[l][near] != via)
      err_abort("Can't read character state tree:\n   inconsistent tree...\n");
    t.cost[l][near] = t.cost[near][l] = via;
  }
}

StateTable costs_of_drawing(const Grid& lines) {
  out_string("\nRead:");
  for (const std::string& l : lines) out_printf("    %s\n", l.c_str());

  const int rows = static_cast<int>(lines.size());
  // Anything outside the drawing reads as a blank, so the neighbour tests below need no bounds
  // checks of their own, even for short lines.
  auto at = [&](int r, int c) -> int {
    if (r < 0 || r >= rows || c < 0 || c >= grid_width) return ' ';
    const std::string& l = lines[static_cast<size_t>(r)];
    return c < static_cast<int>(l.size()) ? static_cast<unsigned char>(l[static_cast<size_t>(c)]) : ' ';
  };

  StateTable t;
  bool seen[state_room] = {};
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < grid_width; ++c) {
      const int s = single_state(at(r, c));
      if (s < 0) continue;
      if (seen[s]) err_printf("Can't read character state tree: state %i repeated", s);
      seen[s] = true;
      t.highest = std::max(t.highest, s);
    }
  // The numbers must run without gaps from 0 to the highest drawn state. A drawing of 0, 1 and 3
  // is reported for state 2.
  for (int s = 0; s <= t.highest; ++s)
    if (!seen[s])
      err_printf(
          "Can't read character state tree:\n   state %i not included (must include \n   all states between 0 and "
          "%i)...\n",
          s, t.highest);

  // Directions in the order they are tried, with their connectors.
  struct Direction {
    int dr, dc;
    char connector;
  };
  static const Direction directions[8] = {{0, -1, '-'}, {-1, -1, '\\'}, {-1, 0, '|'}, {-1, 1, '/'},
                                          {0, 1, '-'},  {1, 1, '\\'},   {1, 0, '|'},  {1, -1, '/'}};
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < grid_width; ++c) {
      const int near = single_state(at(r, c));
      if (near < 0) continue;
      for (const Direction& d : directions) {
        const int nr = r + d.dr, nc = c + d.dc;
        const int cell = at(nr, nc);
        bool joins = cell == d.connector;
        if (d.dr != 0 && d.dc != 0) joins = joins || cell == 'X';
        if (d.dr == 0) joins = joins || at(nr - 1, nc) == 'X' || at(nr + 1, nc) == 'X';
        if (d.dc == 0) joins = joins || at(nr, nc - 1) == 'X' || at(nr, nc + 1) == 'X';
        if (!joins) continue;
        // A link is always one connector long: the connector sits one cell away in the given
        // direction and the other state two cells away.
        const int far_cell = at(r + 2 * d.dr, c + 2 * d.dc);
        const int far = single_state(far_cell);
        if (far < 0)
          err_printf("Wrong character state tree: '%c' (line %i) connects to '%c' ?\n", at(r, c), r + 1, far_cell);
        connect_states(t, near, far);
      }
    }

  // connect_states extends paths only towards near, so some pairs are still unknown. In "0-1-2",
  // joining 1 to 2 leaves the pair 0 and 2 at zero; here k = 1 gives it 1 + 1 = 2. Zeros are
  // skipped because they mean unknown, not free.
  for (int pass = 0; pass < 2; ++pass)
    for (int k = 0; k <= t.highest; ++k)
      for (int i = 0; i <= t.highest; ++i)
        for (int j = 0; j <= t.highest; ++j) {
          if (i == k || j == k || i == j || !t.cost[i][k] || !t.cost[k][j]) continue;
          const int via = t.cost[i][k] + t.cost[k][j];
          if (!t.cost[i][j] || via <= t.cost[i][j]) t.cost[i][j] = t.cost[j][i] = via;
        }

  bool faulty = false;
  for (int i = 0; i <= t.highest; ++i)
    for (int j = i + 1; j <= t.highest; ++j) {
      // A pair still at zero belongs to parts of the drawing that no connector joins. All such
      // pairs are printed before the command aborts.
      if (!t.cost[i][j] || !t.cost[j][i]) {
        out_printf("\nERROR: no cost defined between states %c-%c\n", cost_state_symbol(-1, i), cost_state_symbol(-1, j));
        faulty = true;
      } else if (t.cost[i][j] != t.cost[j][i]) {
        out_printf("\nERROR: cost between states %c-%c read as asymmetrical\n", cost_state_symbol(-1, i),
                   cost_state_symbol(-1, j));
        faulty = true;
      }
    }
  if (faulty) err_abort("Can't apply costs!");
  return t;
}

void switch_recoding(int sign) {
  // The caller only peeked at the sign, so it is consumed here.
  next_nonblank();
  const unsigned char value = sign == '+' ? 1 : 0;
  // Repeating the setting in force changes nothing and leaves the characters unmarked.
  if (value == cstree_recoding) return;
  cstree_recoding = value;
  costs_changed();
  for (int c = 0; c < nchar; ++c) {
    CharRecord& r = char_records[c];
    r.minmax_dirty = 1;
    // Switching on tests every character's costs afresh; switching off clears the flag for all of
    // them, so none is treated as a state tree. Either way the minima and maxima are marked for
    // recomputation.
    r.costs_form_tree = value ? static_cast<unsigned char>(test_tree_costs(r)) : 0;
  }
}

void list_state_trees() {
  std::vector<int> marks(static_cast<size_t>(nchar));
  // Characters without a state tree get a blank mark, so the table has an entry for every
  // character.
  for (int c = 0; c < nchar; ++c) marks[static_cast<size_t>(c)] = char_records[c].costs_form_tree ? table_cross : table_blank;
  std::snprintf(table_title, sizeof table_title, "%s", "Character(s) with character state tree(s)");
  char_value_table = 1;
  print_int_table(0, nchar, marks.data());
}

void define_state_tree() {
  signed char* flags = static_cast<signed char*>(ram_alloc_zero(static_cast<size_t>(nchar)));
  parse_list(flags, nchar, "character", char_names);
  bool any = false;
  for (int c = 0; c < nchar; ++c) any = any || flags[c] > 0;
  // An empty list of characters means all of them.
  if (!any)
    for (int c = 0; c < nchar; ++c) flags[c] = 1;
  const int sign = next_nonblank();
  if (sign != '=' && sign != '<') err_abort("Expected symbols '=' or '<' to finish list of characters");
  long long cap = 0;
  if (sign == '<') {
    // Read here rather than with read_int, which would swallow the line
    // break that ends the command line.
    int c = next_nonblank();
    while (c >= '0' && c <= '9') {
      // The value is held at 2 to the power 30, so a long run of digits cannot overflow.
      cap = std::min<long long>(cap * 10 + (c - '0'), 1LL << 30);
      c = input_getc();
    }
    // The character after the digits goes back to the input, because it may be the line break that
    // the skipping loop below waits for.
    input_ungetc();
    if (cap < 1) err_abort("Give maximum transformation cost (1 or more)");
  }
  // The drawing starts on the next line.
  for (int c = cstree_getc(); c > 0 && c != '\n'; c = cstree_getc())
    if (c == ';') {
      // A ";" before the drawing is put back, so that read_drawing meets it at once and aborts for
      // want of a state.
      input_ungetc();
      break;
    }
  StateTable t = costs_of_drawing(read_drawing());
  const int top = t.highest;
  // A drawing of state 0 alone defines no change between states, so the command ends with all
  // costs as they were.
  if (top <= 0) return;
  for (int c = 0; c < nchar; ++c)
    if (flags[c] > 0 && static_cast<int>(char_records[c].nstates_all) - 1 > top)
      err_printf("Character %i has %i states", c, static_cast<int>(char_records[c].nstates_all));
  // The cap is applied before the costs are printed or stored. On the chain 0-1-2-3 with "<2", the
  // cost between 0 and 3 falls from 3 to 2.
  if (cap > 0)
    for (int i = 0; i <= top; ++i)
      for (int j = 0; j <= top; ++j) t.cost[i][j] = static_cast<int>(std::min<long long>(t.cost[i][j], cap));

  out_string("Costs");
  if (cap > 0) out_printf(" (larger costs modified to be %lli)", cap);
  out_string(":");
  for (int i = 0; i < top; ++i) {
    out_newline();
    for (int j = i + 1; j <= top; ++j) out_printf("  %c/%c %-3i ", cost_state_symbol(-1, i), cost_state_symbol(-1, j), t.cost[i][j]);
  }
  out_newline();

  std::vector<int> not_trees;
  for (int c = 0; c < nchar; ++c) {
    if (flags[c] <= 0) continue;
    CharRecord& r = char_records[c];
    // Only the part of the matrix for the character's own states is written, which may be smaller
    // than the drawn tree.
    const int n = std::min(static_cast<int>(r.nstates_all), max_states);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) r.cost_matrix[i][j] = i == j ? 0 : t.cost[i][j];
    // The test must follow the filling of the matrix, since it judges the character's final costs:
    // a cap, or a character that has only some of the drawn states, can change the answer.
    r.costs_form_tree = static_cast<unsigned char>(test_tree_costs(r));
    r.minmax_dirty = 1;
    r.sankoff = 1;
    if (!r.costs_form_tree) not_trees.push_back(c);
  }
  // The note matters only while recoding is on, because only then would these characters have been
  // expected to be handled as state trees.
  if (cstree_recoding && !not_trees.empty()) {
    out_newline();
    out_string("Note: some costs (char. ");
    for (size_t k = 0; k < not_trees.size(); ++k) out_printf(k ? ", %i" : "%i", not_trees[k]);
    out_string(")");
    out_newline();
    out_string("do not correspond to a character state tree;");
    out_newline();
    out_string("those characters considered as sankoff.");
    out_newline();
  }
  out_newline();
  // Called once, after every listed character has its new costs and flags.
  costs_changed();
}

}  // namespace

void cmd_cstree() {
  need_data("defining character state tree(s)");
  forbid_in_resampling();
  // Only looks at the next symbol, so each branch decides whether to consume it. A ";" stays in
  // the input for the command loop.
  const int c = peek_nonblank();
  if (c == '!') {
    input_getc();
    if (max_links == 0) err_abort("No character complexes are defined or in effect\n");
    weighting_command_hooks.show_complex_hierarchy();
    return;
  }
  if (c == '+' || c == '-') {
    switch_recoding(c);
    return;
  }
  if (c == ';') {
    list_state_trees();
    return;
  }
  // Checked only now, because listing and switching do not write to the matrices, while
  // define_state_tree fills them without testing for null. The first character's matrix stands for
  // those of all.
  if (!sankoff_allowed || nchar <= 0 || !char_records[0].cost_matrix)
    err_abort("Sankoff costs have been disabled (use \"cost >;\" to enable)");
  define_state_tree();
}
