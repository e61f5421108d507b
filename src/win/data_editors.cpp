// The data editors: the character editor shows one character with one list
// of taxa per state, the taxon editor one cell with the states it has and
// has not (or its range, for continuous characters). Both edit a private
// copy of the matrix, the edit grid, written back only on Apply or OK.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "interp/arena.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "platform/platform.h"
#include "weights/minmax_steps.h"
#include "win/data_view_resets.h"
#include "win/dialog_registration.h"
#include "win/list_selection.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

// Two modal editors work on one shared grid of cells, and run_editor prepares it before either
// opens: it marks the kinds of characters, copies the matrix, counts the states, then runs the
// dialog and clears the grid. A command in a dialog changes grid cells and sets edit_changed,
// after which the lists are filled again from the grid rather than patched. Apply and OK go
// through write_back, the step from grid to matrix, where the empty cells and full ranges of the
// taxon editor become missing data again. The character and taxon shown last are kept between
// openings, so both dialogs check them against the present matrix when they start.
constexpr uint32_t range_missing = 0xFFFF0000u;  // minimum 0, maximum 0xFFFF
// A continuous cell packs its minimum in the low 16 bits and its maximum in the high 16, both in
// thousandths. This value stands for missing inside the taxon editor, where the maximum then reads
// 65.000, the highest that typed_range can produce.
constexpr uint32_t range_unknown = 65000u << 16;  // minimum 0, maximum 65.000
// The Missing column takes number 32, clear of the state columns 0 to 20, so its control ids (232,
// 332, 432) cannot meet theirs.
constexpr int max_columns_shown = 7, missing_column = 32;

// Kept after a dialog closes, so the next opening returns to the same place; they can be out of
// range by then if the matrix has shrunk.
int edit_char = 0, edit_taxon = 0;
// edit_grid[c][t]: the cell of taxon t for character c.
std::vector<std::vector<uint32_t>> edit_grid;
// One more than the highest state seen or named for each character, not the number of different
// states: a character with states 0 and 4 counts 5.
std::vector<int> edit_state_count;
// Continuous and landmark characters, marked here only: the data set's own
// records keep their types.
std::vector<unsigned char> edit_continuous, edit_landmark;
// Apply and Refresh are enabled for 1 alone, while closing tests for any value but 0, so that
// cells already written back by Apply still count after a Cancel.
int edit_changed = 0;  // 0 unchanged, 1 grid differs, 2 written back
// The visible window of columns, both ends included; -1 is the Missing column. state_columns is
// the limit for characters that are neither DNA nor protein.
int first_state_column = -1, last_state_column = 0, state_columns = 0;
// Where a double click in a list of taxa sends the selected ones; with -2 a double click does
// nothing.
int default_destination = -2;  // a state, -1 Missing, -2 none

// The full width is handled apart because shifting a 32-bit value by 32 is undefined. With 8
// states the mask is 0xFF.
uint32_t all_states_mask() { return max_states >= 32 ? 0xFFFFFFFFu : (1u << max_states) - 1; }

// Position of the top set bit: for cell 20 (binary 10100) there are 27 leading zeros, and 31 - 27
// gives state 4. Zero must be caught first, since __builtin_clz is undefined for it.
int highest_state(uint32_t cell) { return cell ? 31 - __builtin_clz(cell) : -1; }

std::string state_name(int c, int s) {
  // The levels are tested from the outside in, as names may be absent for the whole matrix, for
  // the character or for the one state. An empty result tells the callers to fall back on the
  // symbol.
  if (show_char_names && state_names && state_names[c] && s < max_states && state_names[c][s] && *state_names[c][s])
    return state_names[c][s];
  return "";
}

std::string state_symbol(int c, int s) {
  char text[states_text_size];
  // states_to_text takes a set of states, so the one state is passed as a single bit.
  states_to_text(c, 1u << s, text);
  return text;
}

std::string state_label(int c, int s) {
  std::string name = state_name(c, s);
  return name.empty() ? state_symbol(c, s) : name;
}

// The grid from the matrix. The taxon editor shows missing cells as empty
// (discrete) or as the whole range (continuous).
void load_grid(bool for_taxon_editor) {
  // Sized afresh for the present matrix, one row for each character, so that column_cells can hand
  // out a whole character by reference.
  edit_grid.assign(static_cast<size_t>(nchar), std::vector<uint32_t>(static_cast<size_t>(ntax), 0));
  for (int c = 0; c < nchar; ++c)
    for (int t = 0; t < ntax; ++t) {
      uint32_t cell = get_cell(t, c);
      if (for_taxon_editor) {
        // edit_continuous must be filled before this runs: the same bits mean a range in one kind
        // of character and a set of states in the other.
        if (edit_continuous[static_cast<size_t>(c)]) {
          if (cell == range_missing) cell = range_unknown;
        } else if (cell == missing_mask) {
          // With no bits set, a missing cell puts all its states in the "without" list, and adding
          // one state then gives just that state. Had the mask stayed, its own bits would show as
          // states present.
          cell = 0;
        }
      }
      edit_grid[static_cast<size_t>(c)][static_cast<size_t>(t)] = cell;
    }
  edit_changed = 0;
}

void count_states() {
  // Two is the starting count, and it stays for continuous characters and for those with neither a
  // scored nor a named state.
  edit_state_count.assign(static_cast<size_t>(nchar), 2);
  for (int c = 0; c < nchar; ++c) {
    if (edit_continuous[static_cast<size_t>(c)]) continue;
    int high = -1;
    for (int t = 0; t < ntax; ++t) {
      // Read from the matrix and not from the grid, so the test for missing holds for both
      // editors, although the taxon editor's grid has 0 in those cells.
      uint32_t cell = get_cell(t, c);
      if (cell != missing_mask) high = std::max(high, highest_state(cell));
    }
    // A named state counts even if no taxon has it, so it gets a column and can receive taxa.
    if (show_char_names && state_names && state_names[c])
      for (int s = 0; s < max_states; ++s)
        if (state_names[c][s] && *state_names[c][s]) high = std::max(high, s);
    edit_state_count[static_cast<size_t>(c)] = high >= 0 ? high + 1 : 2;
  }
}

// The grid into the matrix; the characters whose cells changed have their
// minimum and maximum steps computed again.
void write_back() {
  for (int c = 0; c < nchar; ++c) {
    // Landmark characters are shown in neither editor as editable cells, so their data are left
    // alone.
    if (edit_landmark[static_cast<size_t>(c)]) continue;
    bool changed = false;
    for (int t = 0; t < ntax; ++t) {
      uint32_t cell = edit_grid[static_cast<size_t>(c)][static_cast<size_t>(t)];
      if (edit_continuous[static_cast<size_t>(c)]) {
        // The taxon editor's form of missing turns back into the matrix's form. A range typed as 0
        // to 65 has the same bits and is stored as missing too.
        if (cell == range_unknown) cell = range_missing;
      } else if (cell == 0) {
        // A discrete cell from which all states were removed is stored as missing, the reverse of
        // the step in load_grid.
        cell = missing_mask;
      } else {
        cell &= all_states_mask();
        int& count = edit_state_count[static_cast<size_t>(c)];
        count = std::max(count, highest_state(cell) + 1);
      }
      // Comparing first keeps the work small: an unchanged character is not marked, and its step
      // bounds need not be computed again.
      if (get_cell(t, c) != cell) {
        set_cell(t, c, cell);
        changed = true;
      }
    }
    if (changed) char_records[c].minmax_dirty = 1;
  }
  // Set even when no cell differed, which turns Apply and Refresh off at the next redraw.
  edit_changed = 2;
  data_changed = 1;
}

void finish_editing() {
  // Uses the minmax_dirty marks left by write_back and move_selected, so it has to come after
  // them.
  compute_minmax_steps();
  invalidate_window(main_window);
}

// OK (result 1) writes the edited copy back; either way an edit made
// earlier (by Apply) brings the step bounds up to date.
void close_editor(Handle dialog, int result) {
  // The test is for nonzero and not for 2: after an Apply followed by a further edit the value is
  // 1 again, and Cancel must still deal with the cells that were applied. The later edit is
  // dropped with the grid.
  if (edit_changed) {
    if (result == 1) write_back();
    finish_editing();
  }
  end_dialog(dialog, result);
}

bool enough_memory() {
  // Four bytes for each cell and four more for each character: 100 taxa and 500 characters need
  // 404 * 500 = 202000 bytes. The factors are widened before multiplying so that a large matrix
  // cannot overflow an int.
  const unsigned long long needed = (static_cast<unsigned long long>(ntax) * 4 + 4) * static_cast<unsigned long long>(nchar);
  if (needed <= ram_free_bytes()) return true;
  beep_if_enabled();
  message_box("Sorry, not enough memory to continue...", "Error", BoxButtons::ok, BoxIcon::error);
  return false;
}

void mark_kinds() {
  edit_continuous.assign(static_cast<size_t>(nchar), 0);
  edit_landmark.assign(static_cast<size_t>(nchar), 0);
  for (int c = 0; c < nchar; ++c) {
    // Either sign is enough to make a landmark: a landmark configuration that holds the character,
    // or the bit in its type.
    edit_landmark[static_cast<size_t>(c)] = landmark_config_of(c) >= 0 || (char_records[c].char_type & type_landmark);
    // Landmarks are marked continuous as well, so one test of edit_continuous keeps both kinds out
    // of the character editor. Code that treats them differently must ask for landmark first, as
    // show_cell does.
    edit_continuous[static_cast<size_t>(c)] = char_records[c].is_continuous || edit_landmark[static_cast<size_t>(c)];
  }
}

// A typed number, or the first name that begins with the text (letter case
// ignored); -1 when nothing matches.
int match_typed(const std::string& typed, const std::vector<std::string>& names) {
  // Leading blanks are skipped, and a text of nothing but blanks matches nothing.
  size_t first = typed.find_first_not_of(' ');
  if (first == std::string::npos) return -1;
  // A leading digit settles that the text is a number, and names are not tried. With 10 names "7"
  // gives 7 and "12" gives -1; a number too long for strtol saturates and fails the same bound.
  if (is_digit(typed[first])) {
    long n = std::strtol(typed.c_str() + first, nullptr, 10);
    return n >= 0 && n < static_cast<long>(names.size()) ? static_cast<int>(n) : -1;
  }
  // Empty names are passed over, and on several matches the lowest index wins.
  for (size_t i = 0; i < names.size(); ++i)
    if (!names[i].empty() && prefix_match_nocase(typed.c_str() + first, names[i].c_str()) == 0) return static_cast<int>(i);
  return -1;
}

// The combo box shows the item of the value (the character or taxon shown).
void show_in_combo(Handle dialog, int id, int value) {
  Handle combo = dialog_item(dialog, id);
  // Items are found by their data, not their position: the character combo leaves out continuous
  // characters, so position and character number can differ. The other items are deselected in the
  // same pass.
  for (int i = 0; i < list_count(combo); ++i) list_select(combo, i, list_data(combo, i) == value);
}

// ---- Character editor ---------------------------------------------------------------

constexpr int prev_columns = 100, next_columns = 101, char_combo = 114, prev_char = 115, next_char = 116;
// The ids of a column follow from its list: the label is at +100, "Move" at +200 and "Add" at
// +300. Column 4 has 204, 304, 404 and 504.
constexpr int more_columns = 118, fewer_columns = 119, destination_combo = 120, apply_button = 122,
              refresh_button = 123, char_label = 125;

int list_of(int column) { return column < 0 ? 200 + missing_column : 200 + column; }
// Upper bound of the states that can be targets; at most 21, the number of state columns the
// dialog template holds.
int state_limit(int c) {
  const unsigned char type = char_records[c].char_type;
  if (type & type_dna) return 5;
  if (type & type_protein) return 21;
  return state_columns;
}

// A reference into the grid, so a write through it is the edit itself; edit_char must be a valid
// character.
std::vector<uint32_t>& column_cells() { return edit_grid[static_cast<size_t>(edit_char)]; }

bool in_column(uint32_t cell, int column) {
  // Missing is compared as a whole value before any bit is looked at, so a missing taxon stands in
  // the Missing column and in no state column. A cell of 5 (binary 101) stands in two, 0 and 2.
  if (column < 0) return cell == missing_mask;
  return cell != missing_mask && (cell >> column & 1u);
}

void fill_column(Handle dialog, int column) {
  Handle list = dialog_item(dialog, list_of(column));
  list_clear(list);
  int count = 0;
  for (int t = 0; t < ntax; ++t)
    if (in_column(column_cells()[static_cast<size_t>(t)], column)) {
      // The taxon number travels as the item's data, because a list holds a selection of the taxa
      // and positions say nothing about them.
      list_add(list, taxon_names[t], t);
      ++count;
    }
  char text[160];
  if (column < 0) {
    std::snprintf(text, sizeof text, "Missing (%i)", count);
  } else {
    std::string name = state_name(edit_char, column);
    if (name.empty()) std::snprintf(text, sizeof text, "State %s (%i)", state_symbol(edit_char, column).c_str(), count);
    else std::snprintf(text, sizeof text, "%s (%i)", name.c_str(), count);
  }
  // The heading shows the count of taxa, so it is rewritten along with the list.
  set_item_text(dialog, list_of(column) + 100, text);
}

// Shows the columns of the window of columns: the dialog's grid (one column
// of the grid for each state's column, the Missing column first) spreads
// them evenly over its width and grows the dialog when they need more room.
void layout_columns(Handle dialog) {
  // Everything is hidden first and the window then shown, so no column is left over from the
  // window before. Lists keep their items while hidden, and scrolling needs no refill.
  for (int s = 0; s < 21; ++s)
    for (int id : {200 + s, 300 + s, 400 + s, 500 + s}) show_item(dialog, id, false);
  for (int id : {200 + missing_column, 300 + missing_column, 400 + missing_column}) show_item(dialog, id, false);
  for (int column = first_state_column; column <= last_state_column; ++column) {
    const int list = list_of(column);
    for (int id : {list, list + 100, list + 200}) show_item(dialog, id, true);
    // The Missing column has no "Add": missing cannot be combined with a state.
    if (column >= 0) show_item(dialog, list + 300, true);
  }
  enable_item(dialog, prev_columns, first_state_column > -1);
  // Scrolling ends at the last state counted for the character, or at the limit of its type if
  // that is lower.
  enable_item(dialog, next_columns, last_state_column + 1 < std::min(edit_state_count[static_cast<size_t>(edit_char)], state_limit(edit_char)));
}

void fill_destinations(Handle dialog) {
  Handle combo = dialog_item(dialog, destination_combo);
  list_clear(combo);
  for (int s = 0; s < state_limit(edit_char); ++s) list_add(combo, state_label(edit_char, s), s);
  list_add(combo, "Missing (?)", -1);
  list_add(combo, "(none)", -2);
  // "(none)" has to stay the last item, as it is selected by position; default_destination is set
  // to match it.
  list_select(combo, list_count(combo) - 1, true);
  default_destination = -2;
}

void update_buttons(Handle dialog) {
  enable_item(dialog, apply_button, edit_changed == 1);
  enable_item(dialog, refresh_button, edit_changed == 1);
  set_item_text(dialog, char_label, "Character " + std::to_string(edit_char));
  show_in_combo(dialog, char_combo, edit_char);
}

void show_character(Handle dialog) {
  const int count = std::min(edit_state_count[static_cast<size_t>(edit_char)], state_limit(edit_char));
  // The window starts at Missing. With 2 states it runs from -1 to 1, three columns; with 10 it
  // runs from -1 to 6, eight columns, and the rest are reached by scrolling.
  first_state_column = -1;
  last_state_column = std::min(count, max_columns_shown) - 1;
  // All 22 columns are filled, also those outside the window, since layout_columns merely shows
  // and hides them.
  for (int column = -1; column < 21; ++column) fill_column(dialog, column);
  fill_destinations(dialog);
  layout_columns(dialog);
  update_buttons(dialog);
}

// Moves (or adds) the taxa selected in the other lists to column t.
void move_selected(Handle dialog, int target, bool add) {
  // All lists but the target's are searched, including hidden ones, so a selection scrolled out of
  // view moves too. A taxon with several states may be selected in more than one list; it then
  // gets the same result twice.
  std::vector<uint32_t>& cells = column_cells();
  bool changed = false;
  for (int column = -1; column < 21; ++column) {
    if (column == target) continue;
    Handle list = dialog_item(dialog, list_of(column));
    for (int i = 0; i < list_count(list); ++i) {
      if (!list_selected(list, i)) continue;
      uint32_t& cell = cells[static_cast<size_t>(list_data(list, i))];
      const uint32_t single = target < 0 ? missing_mask : 1u << target;
      // A move replaces the whole cell, an add keeps its other states: cell 5 (states 0 and 2)
      // sent to state 1 becomes 2 by a move and 7 by an add. A missing cell takes the single state
      // even on an add, as joining a bit to the missing mask would not make it a scored cell.
      const uint32_t now = add && target >= 0 && cell != missing_mask ? cell | single : single;
      changed = changed || now != cell;
      cell = now;
    }
  }
  if (changed) {
    edit_changed = 1;
    char_records[edit_char].minmax_dirty = 1;
  }
  // The lists are refilled after the loop and not within it, because the loop reads their items
  // and selections by position.
  for (int column = -1; column < 21; ++column) fill_column(dialog, column);
  update_buttons(dialog);
}

void switch_character(Handle dialog, int c) {
  // Out-of-range numbers are ignored here, so "next" may pass nchar when no discrete character
  // follows.
  if (c < 0 || c >= nchar || edit_continuous[static_cast<size_t>(c)]) return;
  edit_char = c;
  show_character(dialog);
}

std::vector<std::string> character_names() {
  // Indexed by character number with continuous ones included, so an index found by match_typed is
  // a character number and has to be tested for its kind. Unnamed characters go by their number.
  std::vector<std::string> names(static_cast<size_t>(nchar));
  for (int c = 0; c < nchar; ++c)
    names[static_cast<size_t>(c)] = char_names && char_names[c] && *char_names[c] ? char_names[c] : std::to_string(c);
  return names;
}

long long CharDataEditDB_proc(Handle dialog, unsigned message, long long wparam, long long lparam) {
  if (message == msg_init_dialog) {
    // The search starts at the character shown last and, if none is discrete from there on, starts
    // over at 0. This also covers a number kept from a larger matrix.
    int c = edit_char;
    while (c < nchar && edit_continuous[static_cast<size_t>(c)]) ++c;
    if (c >= nchar)
      for (c = 0; c < nchar && edit_continuous[static_cast<size_t>(c)]; ++c) {
      }
    if (c >= nchar) {
      message_box("Matrix contains no discrete characters (can't edit 'em)", "Sorry", BoxButtons::ok);
      end_dialog(dialog, 0);
      return 1;
    }
    edit_char = c;
    Handle combo = dialog_item(dialog, char_combo);
    std::vector<std::string> names = character_names();
    // The combo is filled before show_character, which selects the current character in it.
    for (int k = 0; k < nchar; ++k)
      if (!edit_continuous[static_cast<size_t>(k)]) list_add(combo, names[static_cast<size_t>(k)], k);
    show_character(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  const int id = static_cast<int>(wparam);
  if (id >= 400 && id <= 400 + missing_column) {
    move_selected(dialog, id == 400 + missing_column ? -1 : id - 400, false);
  } else if (id >= 500 && id < 521) {
    move_selected(dialog, id - 500, true);
  } else if (((id >= 200 && id < 221) || id == 200 + missing_column) && lparam == notify_double_click) {
    // The selection in every list but the destination's is moved, not just the item that was
    // clicked.
    if (default_destination > -2) move_selected(dialog, default_destination, false);
  } else {
    switch (id) {
      case prev_columns:
        if (first_state_column > -1) {
          --first_state_column;
          --last_state_column;
          layout_columns(dialog);
        }
        break;
      case next_columns:
        if (last_state_column + 1 < std::min(edit_state_count[static_cast<size_t>(edit_char)], state_limit(edit_char))) {
          ++first_state_column;
          ++last_state_column;
          layout_columns(dialog);
        }
        break;
      case more_columns:
        // At most eight columns can be open, Missing included. The bound is the type's limit and
        // not the count of states, so a state that no taxon has yet can be opened as a target.
        if (last_state_column - first_state_column < max_columns_shown && last_state_column + 1 < state_limit(edit_char)) {
          ++last_state_column;
          layout_columns(dialog);
        }
        break;
      case fewer_columns:
        // Tested before one is taken away, so three columns always remain.
        if (last_state_column - first_state_column + 1 > 3) {
          --last_state_column;
          layout_columns(dialog);
        }
        break;
      case prev_char: {
        int c = edit_char - 1;
        if (c >= 0 && !edit_continuous[static_cast<size_t>(c)]) switch_character(dialog, c);
        break;
      }
      case next_char: {
        int c = edit_char + 1;
        while (c < nchar && edit_continuous[static_cast<size_t>(c)]) ++c;
        switch_character(dialog, c);
        break;
      }
      case char_combo: {
        int c = match_typed(item_text(dialog, char_combo, 256), character_names());
        // match_typed knows nothing of kinds, so a continuous character is refused here, with the
        // same message as no match.
        if (c < 0 || edit_continuous[static_cast<size_t>(c)]) refuse_in_dialog(dialog, "No character selected!");
        else switch_character(dialog, c);
        break;
      }
      case destination_combo: {
        std::vector<std::string> names;
        for (int s = 0; s < state_limit(edit_char); ++s) names.push_back(state_label(edit_char, s));
        std::string typed = item_text(dialog, destination_combo, 256);
        // The two fixed items are compared in full before names are tried, so they cannot be taken
        // for the beginning of a state's name.
        if (typed == "Missing (?)" || typed == "?") default_destination = -1;
        else if (typed == "(none)") default_destination = -2;
        else {
          int s = match_typed(typed, names);
          if (s < 0) refuse_in_dialog(dialog, "No state selected!");
          else default_destination = s;
        }
        break;
      }
      case apply_button:
        write_back();
        // Redrawing also puts the window of columns back to its start and the destination back to
        // "(none)".
        show_character(dialog);
        break;
      case refresh_button:
        // False keeps missing cells as the missing mask, the form in_column looks for.
        load_grid(false);
        show_character(dialog);
        break;
      case id_ok: close_editor(dialog, 1); break;
      case id_cancel: close_editor(dialog, 0); break;
      default: break;
    }
  }
  return 1;
}

// ---- Taxon editor -------------------------------------------------------------------

constexpr int taxon_combo = 100, taxon_label = 101, next_taxon = 102, prev_taxon = 103, char_list = 104,
              char_name_label = 105, with_list = 106, without_list = 112, to_without = 115, to_with = 116,
              min_edit = 117, max_edit = 118, range_note = 119, landmark_note = 120, taxon_apply = 110,
              taxon_refresh = 111;
// The titles of the two lists of states.
constexpr int with_title = 107, without_title = 113;
// The names of the two edits of a continuous cell.
constexpr int min_label = 121, max_label = 122;

int shown_state_count(int c) {
  int n = edit_state_count[static_cast<size_t>(c)];
  return n ? n : (cell_width == 1 ? 8 : 10);
}

// Gives the cell for reading and writing alike; both numbers must lie within the grid.
uint32_t& taxon_cell() { return edit_grid[static_cast<size_t>(edit_char)][static_cast<size_t>(edit_taxon)]; }

// Set while the editor writes the range edits itself.
bool showing_range = false;

void show_cell(Handle dialog) {
  const int c = edit_char;
  set_item_text(dialog, taxon_label, "Taxon " + std::to_string(edit_taxon) + ":");
  show_in_combo(dialog, taxon_combo, edit_taxon);
  set_item_text(dialog, char_name_label, "Character " + std::to_string(c) + ":");
  enable_item(dialog, prev_taxon, edit_taxon > 0);
  enable_item(dialog, next_taxon, edit_taxon < ntax - 1);
  enable_item(dialog, taxon_apply, edit_changed == 1);
  enable_item(dialog, taxon_refresh, edit_changed == 1);
  // A landmark is marked continuous too, hence the range fields need both tests and the landmark
  // case returns before the cell is read.
  const bool landmark = edit_landmark[static_cast<size_t>(c)], continuous = edit_continuous[static_cast<size_t>(c)];
  for (int id : {with_list, without_list, with_title, without_title, to_without, to_with})
    show_item(dialog, id, !continuous);
  for (int id : {min_label, min_edit, max_label, max_edit, range_note}) show_item(dialog, id, continuous && !landmark);
  show_item(dialog, landmark_note, landmark);
  if (landmark) {
    set_item_text(dialog, landmark_note, "ch. " + std::to_string(c) + ": landmark");
    return;
  }
  const uint32_t cell = taxon_cell();
  if (continuous) {
    char text[32];
    // Between the two writes the fields disagree: the minimum is already the new cell's while the
    // maximum still belongs to the old one. A change notice handled at that point would store this
    // mixture in the new cell.
    showing_range = true;
    // A cell with 1500 in its low half and 2500 in its high half shows as 1.500 and 2.500.
    std::snprintf(text, sizeof text, "%.3f", (cell & 0xFFFF) * 0.001);
    set_item_text(dialog, min_edit, text);
    std::snprintf(text, sizeof text, "%.3f", (cell >> 16) * 0.001);
    set_item_text(dialog, max_edit, text);
    showing_range = false;
    return;
  }
  Handle with = dialog_item(dialog, with_list), without = dialog_item(dialog, without_list);
  list_clear(with);
  list_clear(without);
  // Each state goes to exactly one of the two lists, by its bit, with the state number as the
  // item's data.
  for (int s = 0; s < shown_state_count(c); ++s) list_add(cell >> s & 1u ? with : without, state_label(c, s), s);
}

void change_cell(Handle dialog, uint32_t value) {
  if (value != taxon_cell()) {
    taxon_cell() = value;
    edit_changed = 1;
  }
  // Redrawn even if the value is the same, which also clears the selections in the lists.
  show_cell(dialog);
}

// The selected states of one list go to the other (their bits set or
// cleared).
void move_states(Handle dialog, bool to_with) {
  Handle from = dialog_item(dialog, to_with ? without_list : with_list);
  // The result is gathered in a copy and stored once at the end, since change_cell refills the
  // very lists being read. Taking state 2 from cell 5 leaves 1; taking the last state leaves 0,
  // which is written back as missing.
  uint32_t cell = taxon_cell();
  for (int i = 0; i < list_count(from); ++i) {
    if (!list_selected(from, i)) continue;
    const uint32_t bit = 1u << list_data(from, i);
    cell = to_with ? cell | bit : cell & ~bit;
  }
  change_cell(dialog, cell);
}

// Both ends of a typed range, in thousandths within 0 to 65000.
uint32_t typed_range(Handle dialog) {
  auto read = [dialog](int id) {
    // An empty field or one without a number reads as 0.
    double v = std::strtod(item_text(dialog, id, 80).c_str(), nullptr) * 1000.0;
    if (!(v >= 0)) v = 0;  // also NaN
    return static_cast<uint32_t>(std::min(v, 65000.0));
  };
  uint32_t low = read(min_edit), high = read(max_edit);
  // The ends may be typed in either order: 2.5 and 1.5 give a minimum of 1500 and a maximum of
  // 2500. The fields keep the text as typed.
  if (low > high) std::swap(low, high);
  return low | high << 16;
}

// Each of the ntax pointers must be non-null, as a std::string is built from it; the index in the
// result is the taxon number.
std::vector<std::string> taxon_name_list() { return std::vector<std::string>(taxon_names, taxon_names + ntax); }

long long TaxDataEditDB_proc(Handle dialog, unsigned message, long long wparam, long long lparam) {
  if (message == msg_init_dialog) {
    // Positions kept from an earlier matrix may lie beyond this one. run_editor has ruled out an
    // empty matrix, so 0 exists.
    if (edit_taxon >= ntax) edit_taxon = 0;
    if (edit_char >= nchar) edit_char = 0;
    Handle combo = dialog_item(dialog, taxon_combo);
    for (int t = 0; t < ntax; ++t) list_add(combo, taxon_names[t], t);
    std::vector<std::string> names = character_names();
    Handle chars = dialog_item(dialog, char_list);
    for (int c = 0; c < nchar; ++c) list_add(chars, names[static_cast<size_t>(c)], c);
    show_cell(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case next_taxon:
    case prev_taxon:
      edit_taxon = std::clamp(edit_taxon + (wparam == next_taxon ? 1 : -1), 0, ntax - 1);
      show_cell(dialog);
      break;
    case taxon_combo: {
      int t = match_typed(item_text(dialog, taxon_combo, 256), taxon_name_list());
      if (t < 0) refuse_in_dialog(dialog, "No taxon selected!");
      else {
        edit_taxon = t;
        show_cell(dialog);
      }
      break;
    }
    case char_list: {
      Handle chars = dialog_item(dialog, char_list);
      for (int i = 0; i < list_count(chars); ++i)
        if (list_selected(chars, i)) edit_char = static_cast<int>(list_data(chars, i));
      show_cell(dialog);
      break;
    }
    case to_without: move_states(dialog, false); break;
    case to_with: move_states(dialog, true); break;
    case with_list:
    case without_list:
      if (lparam == notify_double_click) {
        // Both moves: the states chosen on either side change sides.
        uint32_t cell = taxon_cell();
        for (int id : {with_list, without_list}) {
          Handle list = dialog_item(dialog, id);
          // Flipping serves both directions, since a state in one list has its bit set and in the
          // other has it clear. Cell 5 with state 2 selected on one side and state 1 on the other
          // gives 5 ^ 4 ^ 2 = 3.
          for (int i = 0; i < list_count(list); ++i)
            if (list_selected(list, i)) cell ^= 1u << list_data(list, i);
        }
        change_cell(dialog, cell);
      }
      break;
    case min_edit:
    case max_edit:
      if (lparam == notify_edit_change && !showing_range && edit_continuous[static_cast<size_t>(edit_char)] &&
          !edit_landmark[static_cast<size_t>(edit_char)]) {
        uint32_t value = typed_range(dialog);
        // Stored without show_cell, which would rewrite the fields in the middle of typing and
        // turn "1." into "1.000". For the same reason the two buttons are enabled directly here.
        if (value != taxon_cell()) {
          taxon_cell() = value;
          edit_changed = 1;
        }
        enable_item(dialog, taxon_apply, edit_changed == 1);
        enable_item(dialog, taxon_refresh, edit_changed == 1);
      }
      break;
    case taxon_apply:
      write_back();
      show_cell(dialog);
      break;
    case taxon_refresh:
      // True gives the taxon editor's form of missing; it must agree with the flag run_editor
      // passed for this dialog.
      load_grid(true);
      show_cell(dialog);
      break;
    case id_ok: close_editor(dialog, 1); break;
    case id_cancel: close_editor(dialog, 0); break;
    default: break;
  }
  return 1;
}

void run_editor(bool taxon_editor) {
  // The procedures index the grid with character 0 and taxon 0 at the least, so an empty matrix
  // must not get past here.
  if (!data_loaded() || nchar == 0 || ntax == 0) return;
  ram_unlock_if_held(&opt_lock);
  if (!taxon_editor) ram_unlock_if_held(&search_lock);
  if (!enough_memory()) return;
  state_columns = std::min(max_states, 21);
  // The order matters: load_grid and count_states both read the marks made here, and the dialogs
  // need all three.
  mark_kinds();
  load_grid(taxon_editor);
  count_states();
  dialog_box(taxon_editor ? "TaxDataEditDB" : "CharDataEditDB", main_window,
             taxon_editor ? TaxDataEditDB_proc : CharDataEditDB_proc);
  // Freed once the dialog has ended; no procedure of the editors may touch the grid after that.
  edit_grid.clear();
}

}  // namespace

void edit_character_data() { run_editor(false); }
void edit_taxon_data() { run_editor(true); }

// For a new data set, where the old numbers would point at unrelated characters and taxa.
void reset_data_editor() { edit_char = edit_taxon = 0; }

void register_data_editors() {
  DialogTemplate chars{"CharDataEditDB", "Character edit", {}, {0, 0, 700, 400}};
  // Controls for all 21 states are made once and for good; layout_columns later picks the ones to
  // show, whatever the matrix.
  for (int s = 0; s < 21; ++s)
    chars.controls.insert(chars.controls.end(), {{200 + s, K::list, ""}, {300 + s, K::label, ""},
                                                 {400 + s, K::button, "Move"}, {500 + s, K::button, "Add"}});
  chars.controls.insert(
      chars.controls.end(),
      {{200 + missing_column, K::list, ""}, {300 + missing_column, K::label, "Missing"},
       {400 + missing_column, K::button, "Move"}, {prev_columns, K::button, "<< move"},
       {next_columns, K::button, "move >>"}, {char_combo, K::combo, ""}, {prev_char, K::button, "<<"},
       {next_char, K::button, ">>"}, {more_columns, K::button, "more"}, {fewer_columns, K::button, "less"},
       {destination_combo, K::combo, ""}, {apply_button, K::button, "Apply"}, {refresh_button, K::button, "Refresh"},
       {char_label, K::label, ""}, {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}});
  // Each column of taxa in a column of the grid: its label, its list, and
  // "Move" and "Add" below it; the Missing column first.
  for (int s = -1; s < 21; ++s) {
    // Column -1 lands in grid column 0 and state s in s + 1, so hiding or showing does not change
    // the order.
    const int list = list_of(s), at = s + 1;
    put_in_cell(chars, list + 100, 0, at);
    put_in_cell(chars, list, 1, at);
    put_in_cell(chars, list + 200, 2, at);
    if (s >= 0) put_in_cell(chars, list + 300, 3, at);
  }
  register_dialog_template(chars);
  DialogTemplate taxa{
      "TaxDataEditDB",
      "Taxon edit",
      // "Taxon %i:" and "Character %i:" before the fields they name.
      {{taxon_label, K::label, ""}, {taxon_combo, K::combo, ""}, {next_taxon, K::button, ">>"},
       {prev_taxon, K::button, "<<"}, {char_name_label, K::label, ""}, {char_list, K::list, ""},
       {with_title, K::label, "with state(s)"}, {with_list, K::list, "with state(s)"},
       {without_title, K::label, "w/out state(s)"}, {without_list, K::list, "w/out state(s)"},
       {to_without, K::button, ">>"}, {to_with, K::button, "<<"}, {min_label, K::label, "minimum"},
       {min_edit, K::edit, ""}, {max_label, K::label, "maximum"}, {max_edit, K::edit, ""},
       {range_note, K::label, "Type range, 0-50, three decimals"}, {landmark_note, K::label, ""},
       {taxon_apply, K::button, "Apply"}, {taxon_refresh, K::button, "Refresh"}, {id_ok, K::button, "OK"},
       {id_cancel, K::button, "Cancel"}}};
  // The two lists of states side by side, ">>" and "<<" between them: one
  // above the other the dialog ran off a screen of ordinary height.
  put_in_cell(taxa, with_title, 0, 0);
  put_in_cell(taxa, without_title, 0, 2);
  // The lists take the outer columns, and the two buttons fill rows 1 and 2 of the middle one
  // beside them.
  put_in_cell(taxa, with_list, 1, 0, 2);
  put_in_cell(taxa, to_without, 1, 1);
  put_in_cell(taxa, to_with, 2, 1);
  put_in_cell(taxa, without_list, 1, 2, 2);
  register_dialog_template(taxa);
}
