// The character settings dialog: additivity, activity, ancestry, internal
// steps, weight and the kind of optimisation of the chosen characters, as
// one text of ccode, smatrix, cstree and ancst commands run with the
// characters in scope; with the character-state tree and step-matrix
// dialogs it opens.
#include <cstdio>
#include <functional>
#include <string>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "interp/command_loop.h"
#include "platform/platform.h"
#include "weights/costs.h"
#include "win/list_selection.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

// Choices made by clicking are gathered in one record and turned into command text when OK or
// Apply is pressed; the settings of the characters are not touched directly. The characters are
// picked in a selection dialog or by groups and marked in scope_chars, over which the text is then
// run. Two dialogs opened from the main one feed this text: the tree dialog hands back its drawing
// through dialog_text_result, while the step-matrix dialog writes straight into step_matrices and
// returns the slot. Both check for characters that would break the command text before they accept
// anything.
long long CstreeDB_proc(Handle dialog, unsigned message, long long wparam, long long lparam);
long long StepMatrixDB_proc(Handle dialog, unsigned message, long long wparam, long long lparam);

namespace {

using K = ControlKind;

constexpr int additive = 112, nonadditive = 100, active = 113, inactive = 101, outgroup = 114, ancestral = 102;
constexpr int normal = 115, sankoff = 103, cstree = 126, steps_box = 104, steps_edit = 106, steps_spin = 122;
constexpr int weight_box = 116, weight_edit = 108, weight_spin = 123, costs_box = 121, matrix_combo = 111;
constexpr int edit_matrix = 107, chars_button = 118, groups_button = 119, count_label = 99, apply_button = 331;
constexpr int store_button = 132, restore_button = 133;
// The combo's data value for "(none)", one past the last slot (0 to 31), so it cannot be confused
// with a matrix.
constexpr int no_matrix = 32;

// One opening's choices: 0 unchanged; 1 and 3 (and 5) the values of each pair.
struct CcodeChoice {
  int additivity = 0, activity = 0, type = 0, ancestry = 0;
  int internal_steps_on = 0, weight_on = 0, of_costs = 0;
  // How many characters are in scope, kept up to date by set_chosen_count.
  int chosen = 0;
  // Set by "Store current settings"; it acts on the next text that is run, not at the click.
  int store_after_apply = 0;
};
CcodeChoice cc;
// The last tree accepted. Unlike the choices it outlives the dialog and is offered again when the
// tree dialog opens.
std::string cstree_text;
// Hands the slot to StepMatrixDB_proc; -1 asks for a new matrix.
int edit_step_matrix = -1;

void set_chosen_count(Handle dialog) {
  cc.chosen = 0;
  // Counted afresh from scope_chars each time, as selections and groups both change it. A positive
  // entry means chosen.
  for (int c = 0; c < nchar; ++c) cc.chosen += scope_chars[c] > 0;
  char text[64];
  std::snprintf(text, sizeof text, "(%i chars. selected)", cc.chosen);
  set_item_text(dialog, count_label, text);
  bool some = cc.chosen > 0;
  for (int id : {store_button, id_ok, apply_button}) enable_item(dialog, id, some);
  // Restoring is offered while nothing is chosen, and the three buttons that act on chosen
  // characters when something is.
  enable_item(dialog, restore_button, !some);
}

// A pair (or triple) of radio buttons working as switches.
void switch_value(Handle dialog, int& property, int value, int id, std::initializer_list<int> partners) {
  // Choosing the value already set switches the property off, so a radio button can be undone:
  // from 1 a click on 1 gives 0, a click on 3 gives 3. The partners are unchecked first in either
  // case.
  for (int other : partners) set_check(dialog, other, false);
  if (property == value) {
    property = 0;
    set_check(dialog, id, false);
  } else {
    property = value;
    set_check(dialog, id, true);
  }
}

void toggle_field(Handle dialog, int& on, int edit, int spin, int start) {
  on = !on;
  if (on) {
    // Switching on gives the field its start value in the range 0 to 100; switching off empties
    // and disables it, so no old number stays in view.
    set_spin(dialog, edit, spin, 0, 100, start);
  } else {
    set_item_text(dialog, edit, "");
    enable_item(dialog, edit, false);
    enable_item(dialog, spin, false);
  }
}

// The selected item of the combo box, as its slot; -1 when none.
int combo_slot(Handle dialog) {
  Handle combo = dialog_item(dialog, matrix_combo);
  // The slot is the item's data. Undefined slots are left out of the combo, so the position in the
  // list would not do.
  for (int i = 0; i < list_count(combo); ++i)
    if (list_selected(combo, i)) return static_cast<int>(list_data(combo, i));
  return -1;
}

void choose_chars(Handle dialog) {
  int settings = (cc.additivity != 0) + (cc.activity != 0) + (cc.type != 0) + (cc.ancestry != 0);
  // With exactly one property chosen the lists can be titled by it and start from the characters
  // that have it now. With several, or with weight, steps or costs, no single state describes them
  // all, and the plain lists are used.
  bool titled = settings == 1 && !cc.weight_on && !cc.internal_steps_on && !cc.of_costs && !recording_actions;
  if (titled) {
    const char* title = "";
    std::function<bool(const CharRecord&)> has;
    if (cc.additivity) {
      title = cc.additivity == 1 ? "Chars. become Additive" : "Chars. become Nonadditive";
      // Comparing two truth values lets one test serve both members of a pair: for 1 the additive
      // characters pass, for 3 the others.
      has = [](const CharRecord& r) { return (r.additive != 0) == (cc.additivity == 1); };
    } else if (cc.activity) {
      title = cc.activity == 1 ? "Chars. become Active" : "Chars. become Inactive";
      has = [](const CharRecord& r) { return (r.active != 0) == (cc.activity == 1); };
    } else if (cc.type) {
      title = cc.type == 3 ? "Chars. become Sankoff" : cc.type == 5 ? "Chars. become C.S.T" : "Chars. become Normal";
      has = [](const CharRecord& r) { return (r.sankoff != 0) == (cc.type != 1); };
    } else {
      title = cc.ancestry == 1 ? "Chars. become Outgroup" : "Chars. become Ancestral";
      has = [](const CharRecord& r) { return (r.outgroup_ancestral != 0) == (cc.ancestry == 3); };
    }
    set_selection_lists(title, "Remaining Chars.", char_names, nchar);
    for (int c = 0; c < nchar; ++c) selection.flags[static_cast<size_t>(c)] = has(char_records[c]);
    // For the kind of optimisation and the ancestry the list is limited to discrete characters.
    // The flag is shared with the selection dialog, so it is cleared again below however that
    // dialog ends.
    list_discrete_only = !cc.additivity && !cc.activity;
  } else {
    set_selection_lists("Chars. to Set", "Remaining Chars.", char_names, nchar);
  }
  frame_block_on = 1;
  // The scope is replaced only when the selection is accepted; a cancelled dialog leaves the
  // earlier one.
  if (open_selection_dialog(dialog))
    for (int c = 0; c < nchar; ++c) scope_chars[c] = selection.flags[static_cast<size_t>(c)];
  list_discrete_only = 0;
  set_chosen_count(dialog);
}

void choose_char_groups(Handle dialog) {
  set_selection_lists("Char. Groups to Set", "Remaining Char. Groups", char_group_names, 32);
  if (choose_groups(dialog, scope_chars, nchar)) add_group_members(char_groups, selection.flags.data(), scope_chars, nchar);
  set_chosen_count(dialog);
}

bool build_ccode_text(Handle dialog, std::string& text) {
  // All checks come while the text is being built, and any failure returns false after a message,
  // so a half-made text is not run. Additive, active and weight 3 together give " ccode +[/3;".
  if (cc.chosen == 0) {
    refuse_in_dialog(dialog, "No characters selected!");
    return false;
  }
  if (!cc.additivity && !cc.activity && !cc.type && !cc.ancestry && !cc.internal_steps_on && !cc.weight_on &&
      !cc.of_costs) {
    refuse_in_dialog(dialog, "No action specified!");
    return false;
  }
  // The tree's command comes first and is closed by its own ";" before others follow.
  text = cc.type == 5 ? "cstree  = \r\n" + cstree_text + "\n\n; " : " ";
  if (cc.of_costs) {
    int slot = combo_slot(dialog);
    // Costs were asked for, so "(none)" is refused just like an empty selection.
    if (slot < 0 || slot == no_matrix) {
      refuse_in_dialog(dialog, "No step-matrix selected!");
      return false;
    }
    text += std::string("smatrix+") + step_matrices[slot].name + ";";
  }
  // The ccode command is opened only if it will hold something. Costs, trees and ancestry have
  // commands of their own, which is why type 5 does not count here.
  if (cc.additivity || cc.activity || cc.internal_steps_on || cc.weight_on || (cc.type && cc.type != 5)) {
    text += "ccode ";
    if (cc.additivity) text += cc.additivity == 1 ? "+" : "-";
    if (cc.activity) text += cc.activity == 1 ? "[" : "]";
    if (cc.type == 1) text += ")";
    if (cc.type == 3) text += "(";
    if (cc.internal_steps_on) {
      int steps = 0;
      if (!read_spin_value(dialog, steps_edit, steps_spin, &steps)) return false;
      text += "=";
      // Zero steps are written as a bare "=" with no number after it.
      if (steps) text += std::to_string(steps);
    }
    if (cc.weight_on) {
      std::string typed = item_text(dialog, weight_edit, 80);
      // The raw text is tested before the spin value is read, so an emptied field is reported as a
      // missing weight.
      if (typed.empty() || !std::isdigit(static_cast<unsigned char>(typed[0]))) {
        refuse_in_dialog(dialog, "No weight specified!");
        return false;
      }
      int weight = 0;
      if (!read_spin_value(dialog, weight_edit, weight_spin, &weight)) return false;
      text.append(1, '/').append(std::to_string(weight));
    }
    text += ";";
  }
  // Ancestry stands outside the ccode text, since ancst is a separate command; the "-" marks the
  // outgroup choice.
  if (cc.ancestry) text += cc.ancestry == 1 ? "ancst -;" : "ancst ;";
  if (cc.store_after_apply) text += "; ckeep ; ";
  return true;
}

void fill_matrix_combo(Handle dialog) {
  Handle combo = dialog_item(dialog, matrix_combo);
  list_clear(combo);
  list_add(combo, "(none)", no_matrix);
  for (int slot = 0; slot < 32; ++slot)
    if (step_matrices[slot].defined) list_add(combo, step_matrices[slot].name, slot);
  list_select(combo, 0, true);
}

void edit_matrix_clicked(Handle dialog) {
  int slot = combo_slot(dialog);
  if (slot < 0) {
    refuse_in_dialog(dialog, "No step-matrix selected!");
    return;
  }
  // "(none)" is turned into -1, a request for a new matrix; any other choice opens the matrix in
  // that slot.
  edit_step_matrix = slot == no_matrix ? -1 : slot;
  long long defined = dialog_box("StepMatrixDB", dialog, StepMatrixDB_proc);
  if (edit_step_matrix < 0 && defined >= 0) {
    Handle combo = dialog_item(dialog, matrix_combo);
    int at = 0;
    while (at < list_count(combo) && list_data(combo, at) <= defined) ++at;
    for (int i = 0; i < list_count(combo); ++i) list_select(combo, i, false);
    list_insert(combo, at, step_matrices[defined].name, defined);
    list_select(combo, at, true);
  }
}

long long CcodeDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    // The selection arrays are shared with user dialogs. They are allocated here only when no such
    // dialog is open, and each way of closing frees them under the same condition; a new exit must
    // do so too.
    if (!user_dialog_open && !alloc_selection_arrays()) {
      destroy_window(dialog);
      return 1;
    }
    cc = CcodeChoice{};
    // An opening starts with no character in scope, which is why the buttons for OK, Apply and
    // Store begin disabled below.
    for (int c = 0; c < nchar; ++c) scope_chars[c] = 0;
    set_item_text(dialog, count_label, "(0 characters selected)");
    fill_matrix_combo(dialog);
    if (recording_actions) enable_item(dialog, groups_button, false);
    for (int id : {steps_edit, steps_spin, weight_edit, weight_spin}) enable_item(dialog, id, false);
    set_item_text(dialog, steps_edit, "");
    set_item_text(dialog, weight_edit, "");
    for (int id : {id_ok, apply_button, store_button}) enable_item(dialog, id, false);
    enable_item(dialog, restore_button, true);
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case additive: switch_value(dialog, cc.additivity, 1, additive, {nonadditive}); break;
    case nonadditive: switch_value(dialog, cc.additivity, 3, nonadditive, {additive}); break;
    case active: switch_value(dialog, cc.activity, 1, active, {inactive}); break;
    case inactive: switch_value(dialog, cc.activity, 3, inactive, {active}); break;
    case outgroup: switch_value(dialog, cc.ancestry, 1, outgroup, {ancestral}); break;
    case ancestral: switch_value(dialog, cc.ancestry, 3, ancestral, {outgroup}); break;
    case normal: switch_value(dialog, cc.type, 1, normal, {sankoff, cstree}); break;
    case sankoff: switch_value(dialog, cc.type, 3, sankoff, {normal, cstree}); break;
    case steps_box: toggle_field(dialog, cc.internal_steps_on, steps_edit, steps_spin, 0); break;
    case weight_box: toggle_field(dialog, cc.weight_on, weight_edit, weight_spin, 1); break;
    case costs_box:
      if (cc.of_costs) {
        cc.of_costs = 0;
        set_check(dialog, costs_box, false);
      } else {
        // Costs from a matrix need step-matrix optimisation, so the type is set along with them
        // and its two rivals unchecked. Unchecking costs later leaves that type in place.
        cc.of_costs = 1;
        cc.type = 3;
        set_check(dialog, sankoff, true);
        set_check(dialog, normal, false);
        set_check(dialog, cstree, false);
      }
      break;
    case cstree:
      if (cc.type == 5) {
        cc.type = 0;
        cc.of_costs = 0;
        set_check(dialog, cstree, false);
      } else if (dialog_box("CstreeDB", dialog, CstreeDB_proc) == 1) {
        cstree_text = dialog_text_result;
        for (int id : {sankoff, normal, costs_box}) set_check(dialog, id, false);
        cc.type = 5;
        cc.of_costs = 0;
      } else {
        set_check(dialog, cstree, false);
      }
      break;
    case edit_matrix: edit_matrix_clicked(dialog); break;
    case chars_button: choose_chars(dialog); break;
    case groups_button: choose_char_groups(dialog); break;
    case store_button: cc.store_after_apply = 1; break;
    case restore_button:
      // The dialog is closed and its arrays are released before the command runs, and the choices
      // made so far are not used.
      if (!user_dialog_open) free_selection_arrays();
      end_dialog(dialog, 1);
      run_shell_action("ccode !; ");
      break;
    case id_ok:
    case apply_button: {
      std::string text;
      // Built before the dialog ends, since the text is read from its fields. If that fails the
      // dialog stays open for correction.
      if (!build_ccode_text(dialog, text)) break;
      // OK closes first and then runs the text; Apply runs the same text and leaves the dialog up
      // with its choices.
      if (wparam == id_ok) {
        if (!user_dialog_open) free_selection_arrays();
        end_dialog(dialog, 1);
      }
      run_scoped_action(text);
      // Storing is asked for once at a time: without this, each later Apply would append ckeep
      // again.
      cc.store_after_apply = 0;
      break;
    }
    case id_cancel:
      if (!user_dialog_open) free_selection_arrays();
      end_dialog(dialog, 0);
      break;
    default: break;
  }
  return 1;
}

constexpr int tree_edit = 100, tree_help = 101;

}  // namespace

// Returns the tree through dialog_text_result, and the caller may use it only if the dialog ended
// with 1, since the text is copied there before it is checked.
long long CstreeDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    // The display's fixed-pitch font: the drawing keeps its columns.
    const DeviceContext& display = window_dc(main_window);
    set_control_font(dialog_item(dialog, tree_edit), display.face(), display.line_height(), display.char_width());
    set_item_text(dialog, tree_edit, cstree_text);
    set_focus(dialog_item(dialog, tree_edit));
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == tree_help) {
    if (message_box("Type character state tree,\nusing symbols / \\ - and |\nto join the states\nDo you want an example? ",
                    "Help...", BoxButtons::yes_no, BoxIcon::question) == BoxAnswer::yes) {
      std::string example = "\r\n";
      for (const char* line : {"      4", "     /", "  0-1-2-3-6", "     \\   \\", "    8-5   7", "      |", "      9"})
        example += std::string(line) + "\r\n";
      // The example replaces whatever was in the field. Its lines end in "\r\n", the line break of
      // a multi-line edit control.
      set_item_text(dialog, tree_edit, example + "\r\n");
    }
  } else if (wparam == id_ok) {
    dialog_text_result = item_text(dialog, tree_edit, 2047);
    // The tree goes into a command text: a ";" would end it there.
    if (dialog_text_result.find_first_of(";\"'") != std::string::npos) {
      refuse_in_dialog(dialog, "Character-state trees cannot hold \";\" or quotes");
      // The dialog stays open with the text as typed, so the drawing is not lost.
      return 1;
    }
    end_dialog(dialog, 1);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

long long StepMatrixDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  // Static because the procedure is called once for each message: the slot settled at the start
  // must still be known when OK arrives.
  static int slot = -1;
  // The cost from state 3 to state 7 has id 100 + 70 + 3 = 173. The template builds its ids by the
  // same sum, and the two must be changed together.
  auto field = [](int from, int to) { return 100 + 10 * to + from; };
  if (message == msg_init_dialog) {
    slot = edit_step_matrix;
    if (slot < 0) {
      // A new matrix takes the lowest free slot, and its number also forms the proposed name.
      for (int s = 0; s < 32 && slot < 0; ++s)
        if (!step_matrices[s].defined) slot = s;
      if (slot < 0) {
        char text[80];
        std::snprintf(text, sizeof text, "Cannot define more than %i step-matrices", 32);
        refuse_in_dialog(dialog, text);
        end_dialog(dialog, 0);
        return 1;
      }
      set_item_text(dialog, 221, "StepMatrix" + std::to_string(slot));
    } else {
      set_item_text(dialog, 221, step_matrices[slot].name);
      for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
          if (i != j) set_item_text(dialog, field(i, j), std::to_string(step_matrices[slot].costs[i][j]) + " ");
    }
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    // Collected locally first: if any field is refused, the matrix in the slot is still as it was.
    int costs[10][10] = {};
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j) {
        if (i == j) continue;
        std::string typed = item_text(dialog, field(i, j), 80);
        // Demanding a leading digit refuses empty fields and minus signs. The blank that follows a
        // cost in its field does no harm, as the number ends there.
        if (typed.empty() || !std::isdigit(static_cast<unsigned char>(typed[0]))) {
          refuse_in_dialog(dialog, "Illegal character in step-matrix definition");
          return 1;
        }
        long long cost = std::strtoll(typed.c_str(), nullptr, 10);
        // Compared as a long long, before the cast to int could cut it; a number too long even for
        // that saturates at the largest value and is refused here.
        if (cost > max_user_cost) {
          refuse_in_dialog(dialog, "Illegal character in step-matrix definition");
          return 1;
        }
        costs[i][j] = static_cast<int>(cost);
      }
    std::string name = item_text(dialog, 221, 31);
    if (name.find(' ') != std::string::npos) {
      refuse_in_dialog(dialog, "Cannot have spaces in step-matrix names");
      // The refused name is selected, so typing replaces it at once.
      select_edit_text(dialog, 221, 0, static_cast<int>(name.size()));
      set_focus(dialog_item(dialog, 221));
      return 1;
    }
    // The name goes into command texts ("smatrix+NAME;").
    if (name.empty() || name.find_first_of(";\"'") != std::string::npos) {
      refuse_in_dialog(dialog, "Step-matrix names cannot be empty or hold \";\" or quotes");
      return 1;
    }
    // From here on nothing can be refused, so costs, name and mark are stored together. The
    // diagonal is left as it stands.
    StepMatrix& m = step_matrices[slot];
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j)
        if (i != j) m.costs[i][j] = costs[i][j];
    std::snprintf(m.name, sizeof m.name, "%s", name.c_str());
    m.defined = 1;
    // The slot is the result, and 0 is a valid one; Cancel therefore answers with -1.
    end_dialog(dialog, slot);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, -1);
  }
  return 1;
}

void register_char_settings_dialogs() {
  register_dialog_template(
      {"CcodeDB",
       "Character Settings . . . ",
       {{additive, K::radio, "additive"}, {nonadditive, K::radio, "non-additive"}, {active, K::radio, "active"},
        {inactive, K::radio, "inactive"}, {outgroup, K::radio, "outgroup"}, {ancestral, K::radio, "ancestral"},
        {normal, K::radio, "normal"}, {sankoff, K::radio, "step-matrix"}, {cstree, K::radio, "character-state-tree"},
        {steps_box, K::check, "internal steps"}, {steps_edit, K::edit, ""}, {steps_spin, K::updown, ""},
        {weight_box, K::check, "of weight"}, {weight_edit, K::edit, ""}, {weight_spin, K::updown, ""},
        {costs_box, K::check, "of costs"}, {matrix_combo, K::combo, ""}, {edit_matrix, K::button, "(edit)"},
        {chars_button, K::button, "CHARS."}, {groups_button, K::button, "GROUPS"}, {count_label, K::label, ""},
        {store_button, K::button, "Store current settings"}, {restore_button, K::button, "Restore settings "},
        {apply_button, K::button, "APPLY"}, {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  // The tree is drawn in text: an editor of several lines.
  DialogTemplate cstree{"CstreeDB",
                        "Character state tree",
                        {{tree_edit, K::edit, ""}, {tree_help, K::button, "Help"}, {id_ok, K::button, "OK"},
                         {id_cancel, K::button, "Cancel"}}};
  // The tree's edit must remain the first control of the template, as it is addressed by position.
  cstree.controls[0].lines = 12;
  register_dialog_template(cstree);
  // A grid of the states: a row for each state changed from, a column for
  // each state changed to, each labelled by its state.
  DialogTemplate matrix{"StepMatrixDB", "Step matrix", {{221, K::edit, ""}}};
  ControlTemplate corner{320, K::label, "from \\ to"};
  corner.cell_row = corner.cell_column = 0;
  matrix.controls.push_back(corner);
  // Row 0 and column 0 hold the labels, so a state's row and column are its number plus one.
  for (int state = 0; state < 10; ++state) {
    ControlTemplate to_label{300 + state, K::label, std::to_string(state)};
    to_label.cell_row = 0;
    to_label.cell_column = state + 1;
    matrix.controls.push_back(to_label);
  }
  for (int from = 0; from < 10; ++from) {
    ControlTemplate from_label{310 + from, K::label, std::to_string(from)};
    from_label.cell_row = from + 1;
    from_label.cell_column = 0;
    matrix.controls.push_back(from_label);
    for (int to = 0; to < 10; ++to) {
      // The diagonal shows "---": a state does not change to itself, and OK skips those fields.
      ControlTemplate cost{100 + 10 * to + from, K::edit, from == to ? "---" : "1 "};
      cost.cell_row = from + 1;
      cost.cell_column = to + 1;
      matrix.controls.push_back(cost);
    }
  }
  matrix.controls.insert(matrix.controls.end(), {{id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}});
  register_dialog_template(matrix);
  // The main dialog alone is tied to a procedure here; the other two are given theirs when they
  // are opened.
  register_menu_dialog("CcodeDB", CcodeDB_proc);
}

// Forgets the last tree, so the next opening of the tree dialog starts empty.
void reset_char_settings_dialogs() { cstree_text.clear(); }
