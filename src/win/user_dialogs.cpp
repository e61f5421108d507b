// The dialogs of macros: `opendlg` reads a definition and runs "UserDlgDB",
// whose procedure shows the controls bound to user variables, opens the
// derived dialogs, selection lists and settings dialogs, and writes the
// values back on OK. Also `getfname`, a file dialog whose answer goes into a
// variable.
#include "win/user_dialogs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "interp/arena.h"
#include "interp/command_loop.h"
#include "interp/command_table.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "macro/macro_language.h"
#include "platform/platform.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"
#include "trees/taxonomy.h"
#include "win/dialog_registration.h"
#include "win/list_selection.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/tag_editor.h"
#include "win/tree_layout.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

// Work storage of the main dialog, shared by its derived dialogs.
struct UserDialogWork {
  // Goes to 1 once the implied weights, land or character settings dialog has run;
  // release_main_dialog_storage then leaves the selection arrays allocated.
  int settings_dialog_used = 0;
  // Keeps a scope array's contents while a group or character settings dialog runs, so that the
  // selection can be put back afterwards.
  std::vector<int> selection_copy;
  std::vector<std::string> clade_name_texts;
  // These pointers lead into clade_name_texts, so that vector must not grow or change while they
  // are in use.
  std::vector<char*> clade_names;
  std::vector<int> clade_nodes;   // the named taxonomy node of each packed entry
  // Entry k belongs to the node clade_nodes[k], whereas node_choice below is indexed by the node
  // number itself.
  std::vector<int> clade_choice;  // packed over the named nodes
  std::vector<int> node_choice;
};
UserDialogWork work;

// Index 0 is the main dialog and the others are derived ones; `current` must be a valid index
// before this is called.
UserDialog& current_dialog() { return user_dialogs.dialogs[static_cast<size_t>(user_dialogs.current)]; }

int cell_int(int cell) { return static_cast<int>(cell_value(cell)); }

// Room for a text in a variable, its ending zero included: a declared array
// holds what its cells hold; a plain variable's text runs on through the
// cells after it, as the texts that `set` stores do.
size_t text_room(int variable, size_t wanted) {
  // An array of 10 integer cells has 40 bytes: a text that wants 12 gets 12, one that wants 50
  // gets 40. A dimension of zero or less makes the room 0.
  const int dims = var_dim_count(variable);
  if (dims < 1) return wanted;
  size_t cells = 1;
  for (int k = 0; k < dims; ++k) cells *= static_cast<size_t>(std::max(var_dim_sizes(variable)[k], 0));
  return std::min(wanted, cells * (cells_are_integers() ? 4 : 8));
}

// The text, cut to the room of the variable, into its cells.
void store_text(int variable, std::string text) {
  const size_t room = text_room(variable, text.size() + 1);
  if (room == 0) return;
  // One byte is kept for the ending zero, so a room of 8 takes 7 characters of a longer text.
  if (text.size() + 1 > room) text.resize(room - 1);
  store_bytes_in_cells(variable, text);
}

bool clades_offered() { return taxonomy_available() && data_loaded() && category_names; }

// The named nodes of the taxonomy tree, in node order, that a clade
// variable of 2 x ntax - 2 cells can hold.
void collect_clades() {
  work.clade_name_texts.clear();
  work.clade_names.clear();
  work.clade_nodes.clear();
  work.clade_choice.clear();
  // The lists are emptied before this return, so without a taxonomy clade_choice stays empty and
  // the clade button opens no list.
  if (!clades_offered()) return;
  // With 10 taxa the room is 18, so nodes 10 to 17 are looked at, or fewer when node_slots ends
  // sooner.
  const int room = 2 * ntax - 2;
  for (int v = ntax; v < node_slots && v < room; ++v) {
    if (!category_names[v] || !*category_names[v]) continue;
    work.clade_nodes.push_back(v);
    work.clade_name_texts.emplace_back(category_names[v]);
    work.clade_choice.push_back(cell_value(user_dialogs.clade_variable + v) > 0 ? 1 : 0);
  }
  // The pointers are taken in a second pass because a growing vector moves its strings, which
  // would leave earlier pointers dangling.
  for (std::string& name : work.clade_name_texts) work.clade_names.push_back(name.data());
}

// Runs once per opendlg, for the main dialog, before the layout fills these arrays from the
// variables. A false return makes the dialog end at once with 0.
bool open_main_dialog_storage() {
  work = UserDialogWork{};
  if (!alloc_selection_arrays()) return false;
  // One buffer serves characters, taxa and trees in turn, so it takes the largest of the counts,
  // and at least one entry.
  work.selection_copy.assign(static_cast<size_t>(std::max({nchar, ntax, ntrees, 1})), 0);
  if (user_dialogs.clade_used) collect_clades();
  if (user_dialogs.nodes_used) {
    work.node_choice.assign(static_cast<size_t>(node_slots), 0);
    for (int i = 0; i < node_slots; ++i) work.node_choice[static_cast<size_t>(i)] = cell_value(user_dialogs.node_variable + i) > 0;
  }
  return true;
}

// A derived dialog runs this too on OK and Cancel, but its index is not 0, so the arrays survive
// for the main dialog that is still open.
void release_main_dialog_storage() {
  if (user_dialogs.current == 0 && !work.settings_dialog_used) free_selection_arrays();
}

// ---- The template ------------------------------------------------------------------

constexpr int choice_buttons = 8;  // per group: the definition allows eight choices

// Builds one form with the controls a definition can draw on. The layout hides them and shows
// again the ones in use, so the id scheme here must agree with the id arithmetic in the layout,
// press_control and write_back.
DialogTemplate user_dialog_template() {
  DialogTemplate t{"UserDlgDB", "UserDlg", {}, {0, 0, 360, 386}};
  auto add = [&t](int id, K kind, const char* text = "") { t.controls.push_back({id, kind, text, {0, 0, 80, 20}}); };
  for (int i = 0; i < 10; ++i) {
    add(100 + 10 * i, K::check);
    add(200 + 10 * i, K::label);
    add(600 + 10 * i, K::edit);
    add(700 + 10 * i, K::button);
    add(800 + 10 * i, K::group_box);
  }
  // The last digit of a radio id is its number within the group and the tens give the group: 323
  // is choice 3 of group 2. Later code relies on `id % 10` for this.
  for (int g = 0; g < 8; ++g)
    for (int b = 0; b < choice_buttons; ++b) add(300 + 10 * g + b, K::radio);
  // A spin takes three ids in a row: edit, arrows, label. The control's own id is that of the
  // arrows, which is why other code reaches the edit at id - 1 and the label at id + 1.
  for (int s = 0; s < 5; ++s) {
    add(400 + 10 * s, K::edit);
    add(401 + 10 * s, K::updown);
    add(402 + 10 * s, K::label);
  }
  const char* buttons[] = {"Select taxa", "Select chars.", "Select trees", "Select nodes", "Trad Search",
                           "Vorntek Search", "Char Settings", "Land Settings", "Implied Wts", "Tree-groups",
                           "Char-groups", "Tax-groups", "Clades"};
  // The ids follow the order of the texts, from 500 for "Select taxa" to 512 for "Clades", so a
  // new text belongs at the end.
  for (int b = 0; b < 13; ++b) add(500 + b, K::button, buttons[b]);
  // OK and Cancel at the size the layout gives them: with places of its
  // own the template is no form for the window system to lay out, and the
  // dialog takes the size and the controls the places its definition gives.
  t.controls.push_back({id_ok, K::button, "OK", {0, 0, 60, 25}});
  t.controls.push_back({id_cancel, K::button, "Cancel", {0, 0, 60, 25}});
  return t;
}

// ---- Layout -----------------------------------------------------------------------

void hide_template_controls(Handle window) {
  for (int id = 100; id < 900; ++id)
    if (dialog_item(window, id)) show_item(window, id, false);
}

// Takes a width and height and passes on right and bottom edges; an id with no control in the
// window is passed over.
void place(Handle window, int id, int x, int y, int w, int h) {
  if (Handle item = dialog_item(window, id)) move_window(item, {x, y, x + w, y + h});
}

// The selection cells of a variable into a scope array, and back.
void cells_to_scope(int variable, int* scope, int n) {
  // A cell that is not zero counts as selected. On the way back it becomes 1, so a cell of 5
  // returns as 1 after OK.
  for (int i = 0; i < n; ++i) scope[i] = cell_value(variable + i) != 0;
}
void scope_to_cells(int variable, const int* scope, int n) {
  for (int i = 0; i < n; ++i) store_cell(variable + i, scope[i] ? 1 : 0);
}

// Loads the variables into the controls and the shared arrays as well as placing things, so it
// needs `current` set and the main dialog's storage open.
void layout_user_dialog(Handle window) {
  UserDialog& d = current_dialog();
  // The window gets its size first, because OK and Cancel are placed from the client area's lower
  // right corner. In a client area of 300 by 200, OK stands at 220, 160 and Cancel at 140, 160.
  move_window(window, {d.x, d.y, d.x + d.width, d.y + d.height});
  Rect r = client_rect(window);
  place(window, id_ok, r.right - 80, r.bottom - 40, 60, 25);
  place(window, id_cancel, r.right - 160, r.bottom - 40, 60, 25);
  set_window_text(window, d.title);
  hide_template_controls(window);
  for (UserControl& c : d.controls) {
    show_item(window, c.id, true);
    const int v = cell_int(c.variable);
    // A variable outside 0 to 1 counts as ticked: both 5 and -3 become 1.
    if (c.kind == user_check) c.value = v < 0 || v > 1 ? 1 : v;
    // The first choice of a group holds the value for the whole group. A variable outside 0 to 7
    // falls back to choice 0.
    if (c.kind == user_choice && c.first_choice < 0) c.value = v < 0 || v >= choice_buttons ? 0 : v;
    if (c.kind != user_spin) place(window, c.id, c.x, c.y, c.width, c.height);
    switch (c.kind) {
      case user_check:
        set_item_text(window, c.id, c.text);
        set_check(window, c.id, c.value != 0);
        break;
      case user_choice: {
        set_item_text(window, c.id, c.text);
        // A later choice reads the value its group's first choice received in its own turn of this
        // loop, so the first choice must stand earlier in the list.
        const UserControl& first = c.first_choice < 0 ? c : d.controls[static_cast<size_t>(c.first_choice)];
        set_check(window, c.id, c.id % 10 == static_cast<int>(first.value));
        break;
      }
      case user_get_text:
        // The limit of 255 characters is the same one write_back uses when it reads the field.
        c.text = cell_string(c.variable).substr(0, 255);
        set_item_text(window, c.id, c.text);
        break;
      case user_show_text:
      case user_frame:
      case user_subdialog: set_item_text(window, c.id, c.text); break;
      case user_spin:
        // The general placement above skips spins because their three parts are set side by side
        // here, and the edit and label have to be shown separately.
        set_item_text(window, c.id + 1, c.text);
        place(window, c.id - 1, c.x, c.y, 55, c.height);
        place(window, c.id, c.x + 56, c.y, 15, c.height);
        place(window, c.id + 1, c.x + 80, c.y, c.width, c.height);
        show_item(window, c.id - 1, true);
        show_item(window, c.id + 1, true);
        set_item_int(window, c.id - 1, v);
        set_control_range(dialog_item(window, c.id), c.minimum, c.maximum);
        set_control_position(dialog_item(window, c.id), v);
        break;
      case user_taxa: cells_to_scope(c.variable, scope_taxa, ntax); break;
      case user_chars: cells_to_scope(c.variable, scope_chars, nchar); break;
      case user_trees: cells_to_scope(c.variable, scope_trees, ntrees); break;
      case user_nodes:
        // Needs node_choice at its full size, which open_main_dialog_storage gives it when
        // nodes_used is set.
        for (int i = 0; i < node_slots; ++i) work.node_choice[static_cast<size_t>(i)] = cell_value(c.variable + i) != 0;
        break;
      case user_clades:
        // Goes from packed entry to node cell: if clade_nodes[0] is 12, entry 0 reads the cell 12
        // places after the variable's first.
        for (size_t k = 0; k < work.clade_nodes.size(); ++k)
          work.clade_choice[k] = cell_value(c.variable + work.clade_nodes[k]) != 0;
        break;
      default: break;
    }
  }
}

// ---- OK ----------------------------------------------------------------------------

void write_back(Handle window) {
  for (const UserControl& c : current_dialog().controls) {
    switch (c.kind) {
      case user_check: store_cell(c.variable, c.value); break;
      case user_choice:
        // The other choices of a group have no value of their own to store; press_control keeps
        // the group's value in the first.
        if (c.first_choice < 0) store_cell(c.variable, c.value);
        break;
      case user_get_text: store_text(c.variable, item_text(window, c.id, 255)); break;
      case user_spin:
        // The number comes from the edit field. Text that does not begin with a number gives 0,
        // and "12abc" gives 12.
        store_cell(c.variable, static_cast<double>(std::strtol(item_text(window, c.id - 1, 79).c_str(), nullptr, 10)));
        break;
      case user_taxa: scope_to_cells(c.variable, scope_taxa, ntax); break;
      case user_chars: scope_to_cells(c.variable, scope_chars, nchar); break;
      case user_trees: scope_to_cells(c.variable, scope_trees, ntrees); break;
      case user_nodes: scope_to_cells(c.variable, work.node_choice.data(), node_slots); break;
      case user_clades:
        // Cells of nodes without a name have no packed entry, so they keep what they held.
        for (size_t k = 0; k < work.clade_nodes.size(); ++k)
          store_cell(c.variable + work.clade_nodes[k], work.clade_choice[k] ? 1 : 0);
        break;
      default: break;
    }
  }
}

// ---- Buttons -----------------------------------------------------------------------

// A dialog of the program on behalf of the user dialog; -1 when it is not
// available here.
long long run_program_dialog(const char* name, Handle owner) {
  long long result = run_menu_dialog(name, owner);
  // The negative result still goes back to the caller; callers that look at the result act on
  // positive ones, so an unavailable dialog has the same effect as a cancelled one.
  if (result < 0) message_box("Sooorry, option is not implemented yet", "Ooops. . . ", BoxButtons::ok);
  return result;
}

// The search command the dialog composed, into the variable's cells (cut,
// with a warning, to the cells it has).
void store_search_text(const UserControl& c) {
  // The size comes from the first dimension, less one byte for the ending zero: 20 integer cells
  // hold 79 characters.
  const size_t capacity = static_cast<size_t>(var_dim_sizes(c.variable)[0]) * (cells_are_integers() ? 4 : 8) - 1;
  std::string text = dialog_text_result;
  if (text.size() > capacity) {
    text.resize(capacity);
    out_string("Search string is too long to fit in variable\nIt will be truncated to fit\n");
  }
  store_bytes_in_cells(c.variable, text);
}

void run_search_dialog(Handle window, const UserControl& c) {
  user_dialog_open = 1;
  defining_replicate_search = 1;
  search_from_user_dialog = 1;
  // The destructor resets the three flags on any way out of the function, an exception included,
  // so a later search dialog does not start with them set.
  struct Clear {
    ~Clear() { user_dialog_open = defining_replicate_search = search_from_user_dialog = 0; }
  } clear;
  // Emptied first so that a text left by an earlier search cannot be stored as the answer of this
  // one.
  dialog_text_result.clear();
  long long result = c.kind == user_trad_search ? traditional_search_dialog(window)
                                                : run_program_dialog("CustomSearchDB", window);
  // After a cancelled or unavailable dialog the variable keeps its former text.
  if (result > 0) store_search_text(c);
}

void run_group_dialog(Handle window, const char* name, int* scope, int n) {
  // The selection is saved here and put back after the loop, so changes a group dialog makes to
  // the scope array do not reach the user dialog's own selection. n must not exceed the size of
  // selection_copy.
  std::copy(scope, scope + n, work.selection_copy.begin());
  // The dialog opens again as long as it answers with a positive result; closing it with 0, or its
  // being unavailable, ends the loop.
  while (run_program_dialog(name, window) > 0) {
  }
  std::copy(work.selection_copy.begin(), work.selection_copy.begin() + n, scope);
}

void pick_nodes(Handle window, const UserControl& c) {
  UserDialog& d = current_dialog();
  // The spin that precedes the node button gives the tree.
  int tree = 0;
  // The button is found by its address, which works because c refers into this same list. A node
  // button that comes first in the list has nothing before it and keeps tree 0.
  for (size_t i = 0; i < d.controls.size(); ++i)
    if (&d.controls[i] == &c && i > 0)
      tree = static_cast<int>(std::strtol(item_text(window, d.controls[i - 1].id - 1, 79).c_str(), nullptr, 10));
  // Trees count from 0: with 5 trees, 0 to 4 pass and 5 is refused. With no trees every number is
  // refused.
  if (tree < 0 || tree >= ntrees) {
    refuse_in_dialog(window, "No tree " + std::to_string(tree));
    return;
  }
  // The marks of the tree view are cleared and set from node_choice, and read back only if the
  // pick is accepted; otherwise node_choice stays as it was.
  clear_node_marks();
  for (int i = 0; i < node_slots; ++i) set_node_mark(i, work.node_choice[static_cast<size_t>(i)]);
  if (pick_nodes_on_tree(tree, 1))
    for (int i = 0; i < node_slots; ++i) work.node_choice[static_cast<size_t>(i)] = tree_view_marks[static_cast<size_t>(i)];
}

void press_control(Handle window, int id) {
  UserDialog& d = current_dialog();
  UserControl* found = nullptr;
  for (UserControl& c : d.controls)
    if (c.id == id) found = &c;
  // An id that the definition does not use has no entry in the list and is ignored.
  if (!found) return;
  UserControl& c = *found;
  switch (c.kind) {
    case user_check: c.value = 1 - c.value; break;
    case user_choice: {
      UserControl& first = c.first_choice < 0 ? c : d.controls[static_cast<size_t>(c.first_choice)];
      // Pressing 325 stores 5 in the group's first choice, then goes through 320 to 327 and checks
      // 325 alone.
      first.value = id % 10;
      for (int b = 0; b < choice_buttons; ++b) set_check(window, id - id % 10 + b, b == id % 10);
      break;
    }
    case user_subdialog: {
      // The same procedure serves the derived dialog and finds its controls through `current`, so
      // the index must change before dialog_box. It must be restored afterwards, or the enables
      // and OK of this dialog would work on the derived one's list.
      const int kept = user_dialogs.current;
      user_dialogs.current = c.dialog;
      dialog_box("UserDlgDB", window, UserDlgDB_proc);
      user_dialogs.current = kept;
      break;
    }
    case user_taxa: choose_into_scope(window, "Taxa Included", "Taxa Excluded", taxon_names, scope_taxa, ntax); break;
    case user_chars:
      choose_into_scope(window, "Chars. Selected", "Chars. Unselected", char_names, scope_chars, nchar);
      break;
    case user_trees: choose_into_scope(window, "Trees Included", "Trees Excluded", nullptr, scope_trees, ntrees); break;
    case user_clades:
      // Empty when no taxonomy is available or no node within the variable's room has a name.
      if (!work.clade_choice.empty())
        choose_into_scope(window, "Clades Included", "Clades Excluded", work.clade_names.data(), work.clade_choice.data(),
                          static_cast<int>(work.clade_choice.size()));
      break;
    case user_nodes: pick_nodes(window, c); break;
    case user_char_groups:
      run_group_dialog(window, "CharGroupDb", scope_chars, nchar);
      ram_unlock_if_held(&opt_lock);
      break;
    case user_tree_groups:
      run_group_dialog(window, "Tgroup", scope_trees, ntrees);
      ram_unlock_if_held(&opt_lock);
      break;
    case user_taxon_groups: run_group_dialog(window, "TaxGroupDb", scope_taxa, ntax); break;
    case user_implied_weights:
      run_program_dialog("WeightingDB", window);
      work.settings_dialog_used = 1;
      break;
    case user_land_settings:
      user_dialog_open = 1;
      run_program_dialog("LANDSETTINGSDB", window);
      ram_unlock_if_held(&opt_lock);
      ram_unlock_if_held(&search_lock);
      work.settings_dialog_used = 1;
      user_dialog_open = 0;
      break;
    case user_char_settings:
      user_dialog_open = 1;
      // As in run_group_dialog, the character selection is saved around the call, since
      // scope_chars holds the choice that OK will write to the variable.
      std::copy(scope_chars, scope_chars + nchar, work.selection_copy.begin());
      run_program_dialog("CcodeDB", window);
      std::copy(work.selection_copy.begin(), work.selection_copy.begin() + nchar, scope_chars);
      work.settings_dialog_used = 1;
      user_dialog_open = 0;
      break;
    case user_trad_search:
    case user_vorntek_search: run_search_dialog(window, c); break;
    default: break;
  }
}

void enable_control(Handle window, const UserControl& c, bool on) {
  // The id of a spin names its arrows, so the edit and label must be switched along with them.
  enable_item(window, c.id, on);
  if (c.kind == user_spin) {
    enable_item(window, c.id - 1, on);
    enable_item(window, c.id + 1, on);
  }
}

}  // namespace

// Works out afresh which controls are on, after the layout and after each press. The list is
// walked in order and a child reads its parent's `enabled`, so a parent must precede its children
// for a change to carry through in one pass.
void update_user_enables(Handle window) {
  std::vector<UserControl>& list = current_dialog().controls;
  for (size_t i = 0; i < list.size(); ++i) {
    UserControl& c = list[i];
    bool on = true;
    if (c.kind == user_clades && !clades_offered()) on = false;
    if (c.starts_disabled) on = false;
    if (on && c.parent >= 0) {
      const UserControl& p = list[static_cast<size_t>(c.parent)];
      bool parent_on;
      if (p.kind == user_check) {
        parent_on = p.value != 0 && !p.starts_disabled;
        // A negative child of a check is on while the check is not ticked; a positive one also
        // needs a check that does not start disabled.
        on = c.negative ? p.value == 0 : parent_on;
      } else {
        const UserControl& first = p.first_choice < 0 ? p : list[static_cast<size_t>(p.first_choice)];
        // The parent is a choice, whose state lies in its group's first entry: parent 323 counts
        // as chosen when that value is 3.
        const bool chosen = p.id % 10 == static_cast<int>(first.value);
        const bool available = !p.starts_disabled && p.enabled;
        on = c.negative ? !chosen || !available : chosen && available;
      }
    }
    c.enabled = on;
    enable_control(window, c, on);
    // A chosen choice that goes off hands the choice to the nearest enabled
    // earlier choice of its group, else to the next one.
    if (!on && c.kind == user_choice) {
      UserControl& first = c.first_choice < 0 ? c : list[static_cast<size_t>(c.first_choice)];
      if (c.id % 10 != static_cast<int>(first.value)) continue;
      int target = -1;
      const int first_index = c.first_choice < 0 ? static_cast<int>(i) : c.first_choice;
      // The walk follows next_choice from the group's first entry up to this one, and the last
      // enabled entry wins. If choice 2 goes off while 0 and 1 are on, 1 takes over.
      for (int k = first_index; k >= 0 && k != static_cast<int>(i); k = list[static_cast<size_t>(k)].next_choice)
        if (list[static_cast<size_t>(k)].enabled) target = k;
      if (target < 0) target = c.next_choice;
      // With no other choice to turn to, the group keeps its value although the control is
      // disabled.
      if (target < 0) continue;
      set_check(window, c.id, false);
      UserControl& t = list[static_cast<size_t>(target)];
      // When the target is a later choice this is provisional: its own turn in the loop decides
      // again, and if it goes off as well it hands the choice on in the same way.
      enable_item(window, t.id, true);
      set_check(window, t.id, true);
      first.value = t.id % 10;
    }
  }
}

long long UserDlgDB_proc(Handle window, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    // Storage comes before the layout, which writes into the scope arrays and node_choice. Derived
    // dialogs skip this, since opening it again would wipe what the main dialog holds.
    if (user_dialogs.current == 0 && !open_main_dialog_storage()) {
      end_dialog(window, 0);
      return 0;
    }
    layout_user_dialog(window);
    update_user_enables(window);
    set_focus(dialog_item(window, id_ok));
    return 0;
  }
  if (message != msg_command) return 0;
  const int id = static_cast<int>(wparam);
  if (id == id_ok) {
    // Must come before the release, because the selections are read from the arrays that the
    // release may free.
    write_back(window);
    release_main_dialog_storage();
    end_dialog(window, 1);
  } else if (id == id_cancel) {
    release_main_dialog_storage();
    end_dialog(window, 0);
  } else if (id >= 100 && id <= 900) {
    press_control(window, id);
    // A press can change the value other controls depend on, so the enables are worked out again
    // each time.
    update_user_enables(window);
  }
  return 0;
}

int open_user_dialog() {
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  // Clears the definition and the work storage on any way out, an exception during parsing
  // included, so the next opendlg starts from nothing.
  struct Forget {
    ~Forget() {
      user_dialogs = UserDialogSet{};
      work = UserDialogWork{};
    }
  } forget;
  user_dialogs = UserDialogSet{};
  parse_user_dialog(-1, 0, 0);
  // The main dialog has to be current when the window opens, because index 0 is what makes the
  // procedure open the storage.
  user_dialogs.current = 0;
  return dialog_box("UserDlgDB", main_window, UserDlgDB_proc) == 1 ? 1 : 0;
}

void register_user_dialogs() {
  register_dialog_template(user_dialog_template());
}

void cmd_opendlg() {
  check_macro_command("opendlg");
  note_needs_window_program("opendlg");
  // The template does not depend on the definition, so it is registered once and found again by
  // later calls.
  if (!find_dialog_template("UserDlgDB")) register_user_dialogs();
  exstatus = open_user_dialog();
}

// ---- getfname ---------------------------------------------------------------------

void cmd_getfname() {
  check_macro_command("getfname");
  // The entries go in pairs, a label and then its pattern; the bracketed form below replaces the
  // whole list by a single pair.
  std::vector<std::string> filter = {"QOR files (*.qor)", "*.qor", "Tree files (*.tre)", "*.tre",
                                     "Data files (*.dat)", "*.dat", "ALL files", "*.*"};
  if (peek_nonblank() == '[') {
    next_nonblank();
    std::string pattern;
    int c = input_getc();
    // The pattern ends at the first blank, so "[*.tre *.dat]" gives "*.tre" and the rest up to the
    // bracket is passed over.
    for (; c != ']' && c != ' ' && c != '\t' && c != '\n' && c != ';' && c != EOF && c != 0; c = input_getc())
      pattern += static_cast<char>(c);
    // The pattern had room for 262 characters.
    if (pattern.size() > 262) err_abort("File pattern too long");
    if (c != ']') skip_to_char(']');
    filter = {"Expected files", pattern};
  }
  const int v = read_int_expr();
  // The number is checked before the dialog opens, so a bad one stops the command without asking
  // the user for a file.
  if (v < 0 || v >= var_count) err_printf("No variable number %i", v);
  read_name();
  const std::string option = token;
  FileDialogRequest request;
  if (option == "read") {
    request.must_exist = request.path_must_exist = true;
  } else if (option == "write") {
    request.save = true;
    request.overwrite_prompt = request.path_must_exist = true;
  } else {
    err_printf("Unidentified option in dialog syntax: %s", token);
  }
  std::string title;
  // The rest of the command up to the semicolon, blanks included, becomes the title; it may be
  // empty.
  for (int c = next_nonblank(); c != ';' && c != EOF && c != 0; c = input_getc()) title += static_cast<char>(c);
  request.title = title;
  request.filter = filter;
  request.extension = "out";
  // Set before the dialog so that a cancelled or empty answer leaves 0 and the variable untouched;
  // 1 is set once the name is stored.
  exstatus = 0;
  if (!isatty(STDIN_FILENO)) note_needs_window_program("getfname");
  std::optional<std::string> name = file_dialog(request);
  if (!name || name->empty()) return;
  std::string full = resolve_full_path(name->c_str());
  if (full.empty()) full = forward_slashes(*name);
  // Unlike store_text this refuses a long text, since a cut name would point to another file. An
  // array of 10 integer cells takes 39 characters; a plain variable is held to the limit of 259
  // alone.
  if (full.size() > 259 || text_room(v, full.size() + 1) < full.size() + 1)
    err_abort("File name too long for variable");
  store_bytes_in_cells(v, full);
  exstatus = 1;
}
