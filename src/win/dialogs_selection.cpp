// The dialogs that say to which taxa, characters and trees a menu command
// applies: each kind is "all", chosen in the two lists, or chosen by groups;
// the choice goes into the scope arrays and the command runs with them.
#include <string>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "interp/command_loop.h"
#include "weights/implied_weights.h"
#include "win/list_selection.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

// These ids do double duty: they arrive as wparam of msg_command and are stored as they are in the
// *_choice fields, so a click and the choice in effect can be compared directly.
constexpr int all_trees = 738, select_trees = 739, group_trees = 740;
constexpr int all_taxa = 741, select_taxa = 742, group_taxa = 747;
constexpr int all_chars = 808, select_chars = 807, group_chars = 798;
constexpr int names_box = 18, graphically = 331;

// The *_all flags and the *_choice ids are kept separately because they serve different moments:
// OK reads the flags to decide whether a scope array must be filled with a default, while the ids
// only tell show_choices which button to check. Code that changes one has to change the other. The
// box field holds the pending value of show_char_names until OK.
struct SelectionState {
  int trees_all = 1, taxa_all = 1, chars_all = 1;
  int box = 0;
  // The radio buttons in effect: a list cancelled leaves the one chosen
  // before it checked, alone.
  int tree_choice = all_trees, taxa_choice = all_taxa, char_choice = all_chars;
};
// One instance serves all four dialog procedures, so it describes the dialog opened last;
// init_common resets it at each start.
SelectionState state;

// The choices in effect, each alone of its kind (a kind the dialog does not
// offer has no buttons to set).
void show_choices(Handle dialog) {
  // Each button is set or cleared by comparing its id with the stored choice, so a click whose
  // list was then cancelled is undone here as well.
  for (int id : {all_trees, select_trees, group_trees}) set_check(dialog, id, id == state.tree_choice);
  for (int id : {all_taxa, select_taxa, group_taxa}) set_check(dialog, id, id == state.taxa_choice);
  for (int id : {all_chars, select_chars, group_chars}) set_check(dialog, id, id == state.char_choice);
}

// A radio button of "all" clicked.
void choose_all(Handle dialog, int id) {
  // Only the flag and the button change here. The scope array is filled when OK is pressed, so a
  // list choice made earlier stays in the array until then. An id that is neither trees nor taxa
  // is taken as characters.
  if (id == all_trees) {
    state.trees_all = 1;
    state.tree_choice = all_trees;
  } else if (id == all_taxa) {
    state.taxa_all = 1;
    state.taxa_choice = all_taxa;
  } else {
    state.chars_all = 1;
    state.char_choice = all_chars;
  }
  show_choices(dialog);
}

// With list_nodes on, the list covers internal nodes too: a fully resolved rooted tree of 10 taxa
// has 10 + 9 = 19 nodes, which is 2 * 10 - 1.
int taxon_list_count() { return list_nodes ? 2 * ntax - 1 : ntax; }

void copy_flags_to(int* scope, int n) {
  for (int i = 0; i < n; ++i) scope[i] = selection.flags[static_cast<size_t>(i)];
}

void choose_trees(Handle dialog) {
  // No name array is passed for trees, unlike the taxon and character lists. When the call returns
  // false, the flag and the choice stay as they were and show_choices puts the earlier button
  // back.
  if (choose_into_scope(dialog, "Trees Included", "Trees Excluded", nullptr, scope_trees, ntrees)) {
    state.trees_all = 0;
    state.tree_choice = select_trees;
  }
  show_choices(dialog);
}

// The three branches follow one pattern: set the list captions, let the user choose, and only on
// success clear the "all" flag and apply the groups. The scope array, its length and the group
// table must all belong to the same kind.
void choose_groups_of(Handle dialog, int kind) {
  if (kind == group_trees) {
    set_selection_lists("Tree Groups Included", "Tree Groups Excluded", tree_group_names, tree_group_count);
    if (choose_groups(dialog, scope_trees, ntrees)) {
      state.trees_all = 0;
      state.tree_choice = group_trees;
      // selection.flags is read here as choose_groups left it, so nothing that refills the flags
      // may come between the two calls. Trees pass a null table where taxa and characters pass
      // their own.
      add_group_members(nullptr, selection.flags.data(), scope_trees, ntrees);
    }
  } else if (kind == group_taxa) {
    set_selection_lists("Taxon Groups Selected", "Taxon Groups Unselected", taxon_group_names, 32);
    if (choose_groups(dialog, scope_taxa, ntax)) {
      state.taxa_all = 0;
      state.taxa_choice = group_taxa;
      add_group_members(taxon_groups, selection.flags.data(), scope_taxa, ntax);
    }
  } else {
    set_selection_lists("Char. Groups Selected", "Char. Groups Unselected", char_group_names, 32);
    if (choose_groups(dialog, scope_chars, nchar)) {
      state.chars_all = 0;
      state.char_choice = group_chars;
      add_group_members(char_groups, selection.flags.data(), scope_chars, nchar);
    }
  }
  show_choices(dialog);
}

void fill_all_trees() {
  // With trees_all at 0 the array already holds the user's list or group choice and must not be
  // overwritten.
  if (state.trees_all)
    for (int t = 0; t < ntrees; ++t) scope_trees[t] = 1;
}

// Starts a dialog: the arrays, the "all" choices, and the group buttons off
// while a batch is recorded.
bool init_common(Handle dialog) {
  // On failure the window is destroyed at once, so a caller with more controls to set up has to
  // stop when this returns false.
  if (!alloc_selection_arrays()) {
    destroy_window(dialog);
    return false;
  }
  // Every dialog starts from "all"; without the reset, the flags of the previous dialog would
  // disagree with the buttons checked on the next line.
  state = SelectionState{};
  for (int id : {all_trees, all_taxa, all_chars}) set_check(dialog, id, true);
  if (recording_actions)
    for (int id : {group_trees, group_taxa, group_chars}) enable_item(dialog, id, false);
  set_focus(dialog_item(dialog, id_ok));
  return true;
}

// Box 18: the soft-polytomies choice when offered (and auto-weighting is
// off), else "use character names" when the data have names, else hidden.
void init_names_box(Handle dialog, bool soft_allowed) {
  soft_polytomies = 0;
  // Loaded in all three cases, even when the box is hidden or shows the soft choice: OK writes
  // state.box back to show_char_names, so an untouched value must come back unchanged.
  state.box = show_char_names;
  if (soft_allowed && offer_soft_polytomies && !aw_on) {
    set_item_text(dialog, names_box, "polytomies as \"soft\"");
    set_check(dialog, names_box, false);
    return;
  }
  if (offer_char_names && char_names) {
    set_check(dialog, names_box, state.box != 0);
    return;
  }
  show_item(dialog, names_box, false);
}

// The test has to match the one in init_names_box, since the same control changes a different
// variable depending on which text it was given. Both dialogs that use it pass soft_allowed as
// true, so that argument needs no check here.
void toggle_names_box() {
  if (offer_soft_polytomies && !aw_on) soft_polytomies = !soft_polytomies;
  else state.box = !state.box;
}

// The last character is dropped whatever it is, so the command must end right at its semicolon:
// "length;" becomes "length!;". Empty text gives "!;".
std::string soft_form(std::string text) {
  if (!text.empty()) text.pop_back();
  return text + "!;";
}

long long TaxSelectDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    init_common(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case all_taxa: choose_all(dialog, all_taxa); break;
    case select_taxa:
      // The list opens on the taxa now active, not on an earlier choice made in this dialog; while
      // a batch is recorded, every taxon starts as active instead.
      set_selection_lists("Active taxa", "Inactive taxa", taxon_names, ntax);
      for (int i = 0; i < ntax; ++i)
        selection.flags[static_cast<size_t>(i)] = recording_actions ? 1 : static_cast<signed char>(taxon_active[i] != 0);
      // A list cancelled leaves the taxa chosen before as they were.
      if (open_selection_dialog(dialog)) {
        state.taxa_all = 0;
        state.taxa_choice = select_taxa;
        copy_flags_to(scope_taxa, ntax);
      }
      show_choices(dialog);
      break;
    case group_taxa: choose_groups_of(dialog, group_taxa); break;
    case id_ok:
      // The flags can be released first because an accepted list has already been copied to
      // scope_taxa.
      free_selection_arrays();
      if (state.taxa_all)
        for (int i = 0; i < ntax; ++i) scope_taxa[i] = 1;
      // The scope is brought to two values, 1 for active and -1 for the rest, so a list result of
      // 1, 0, 1 goes to the command as 1, -1, 1.
      for (int i = 0; i < ntax; ++i)
        if (scope_taxa[i] != 1) scope_taxa[i] = -1;
      end_dialog(dialog, 0);
      run_scoped_action("taxcode ;");
      break;
    case id_cancel:
      free_selection_arrays();
      end_dialog(dialog, 0);
      break;
    default: break;
  }
  return 1;
}

long long TaxTreeSelectDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  // Worked out anew for each message from dialog_command, which run_on_chosen_items sets before it
  // opens the dialog.
  const bool mixtree = dialog_command == "mixtree ;";
  if (message == msg_init_dialog) {
    if (!init_common(dialog)) return 1;
    state.box = show_char_names;
    if (offer_char_names && char_names) set_check(dialog, names_box, state.box != 0);
    else show_item(dialog, names_box, false);
    // This command may not take all taxa. The flag has to be cleared along with the button,
    // because OK looks at taxa_all and would otherwise fill the scope with every taxon.
    if (dialog_command == "pruntax ;") {
      enable_item(dialog, all_taxa, false);
      set_check(dialog, all_taxa, false);
      set_check(dialog, select_taxa, true);
      state.taxa_all = 0;
      state.taxa_choice = select_taxa;
    }
    return 1;
  }
  if (message != msg_command) return 0;
  const int n = taxon_list_count();
  switch (wparam) {
    case all_trees:
    case all_taxa: choose_all(dialog, static_cast<int>(wparam)); break;
    case select_trees: choose_trees(dialog); break;
    case group_trees:
    case group_taxa: choose_groups_of(dialog, static_cast<int>(wparam)); break;
    case select_taxa:
      // For mixtree the two lists swap meaning: a taxon marked in the scope is one to exclude.
      if (choose_into_scope(dialog, mixtree ? "Taxa to Exclude" : "Taxa Selected",
                            mixtree ? "Taxa to Include" : "Taxa Unselected", taxon_names, scope_taxa, n)) {
        state.taxa_all = 0;
        state.taxa_choice = select_taxa;
      }
      show_choices(dialog);
      break;
    case names_box: state.box = !state.box; break;
    case id_ok: {
      free_selection_arrays();
      fill_all_trees();
      // "All taxa" therefore means 0 for mixtree, nobody excluded, and 1 for the other commands.
      if (state.taxa_all)
        for (int i = 0; i < n; ++i) scope_taxa[i] = mixtree ? 0 : 1;
      const bool complement = dialog_command == "apo > ;";
      end_dialog(dialog, 0);
      show_char_names = static_cast<unsigned char>(state.box);
      // The command works on the taxa left out; the choice itself is kept.
      if (complement)
        for (int i = 0; i < ntax; ++i) scope_taxa[i] = 1 - scope_taxa[i];
      run_scoped_action(dialog_command);
      // Applying 1 - x twice gives x back: a chosen taxon goes 1, 0, 1. Stopping at ntax covers
      // the whole list here, because list_nodes is on only for another command, "apo[-;".
      if (complement)
        for (int i = 0; i < ntax; ++i) scope_taxa[i] = 1 - scope_taxa[i];
      break;
    }
    case id_cancel:
      free_selection_arrays();
      end_dialog(dialog, 0);
      break;
    default: break;
  }
  return 1;
}

long long CharTreeSelectDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    if (!init_common(dialog)) return 1;
    init_names_box(dialog, true);
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case all_trees:
    case all_chars: choose_all(dialog, static_cast<int>(wparam)); break;
    case select_trees: choose_trees(dialog); break;
    case group_trees:
    case group_chars: choose_groups_of(dialog, static_cast<int>(wparam)); break;
    case select_chars:
      frame_block_on = 1;
      if (choose_into_scope(dialog, "Chars. Selected", "Chars. Unselected", char_names, scope_chars, nchar)) {
        state.chars_all = 0;
        state.char_choice = select_chars;
      }
      show_choices(dialog);
      break;
    case names_box: toggle_names_box(); break;
    case id_ok: {
      free_selection_arrays();
      fill_all_trees();
      // When only landmarks are listed, "all" narrows to the characters of landmark type: for
      // types landmark, other, landmark the scope becomes 1, 0, 1.
      if (state.chars_all)
        for (int c = 0; c < nchar; ++c)
          scope_chars[c] = list_landmarks_only ? char_records[c].char_type == type_landmark : 1;
      end_dialog(dialog, 1);
      if (color_map_state == 3) color_map_state = 2;
      show_char_names = static_cast<unsigned char>(state.box);
      offer_soft_polytomies = 0;
      // A copy is changed, so dialog_command keeps the text it was opened with.
      std::string text = dialog_command;
      // The flag is cleared before the command runs, so that one tick of the box affects one
      // command.
      if (soft_polytomies) {
        soft_polytomies = 0;
        text = soft_form(text);
      }
      run_scoped_action(text);
      break;
    }
    case id_cancel:
      offer_soft_polytomies = 0;
      free_selection_arrays();
      end_dialog(dialog, 0);
      break;
    default: break;
  }
  return 1;
}

// Unlike the other procedures, this one runs no command. It fills the scope and ends with 1 for OK
// or 0 for Cancel, and run_on_chosen_trees acts on that result; soft_polytomies is left set for it
// to read.
long long TreeSelectDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    if (!init_common(dialog)) return 1;
    init_names_box(dialog, true);
    if (!(branch_graph_mode && preview_trees)) show_item(dialog, graphically, false);
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case all_trees: choose_all(dialog, all_trees); break;
    case select_trees: choose_trees(dialog); break;
    case group_trees: choose_groups_of(dialog, group_trees); break;
    case names_box: toggle_names_box(); break;
    // The box flips between 1, plain, and 2, graphic. The starting value is 1 whenever the box is
    // visible, since it is hidden when the mode is 0.
    case graphically: branch_graph_mode = branch_graph_mode == 1 ? 2 : 1; break;
    case id_ok:
      offer_soft_polytomies = 0;
      free_selection_arrays();
      fill_all_trees();
      show_char_names = static_cast<unsigned char>(state.box);
      end_dialog(dialog, 1);
      break;
    case id_cancel:
      offer_soft_polytomies = 0;
      free_selection_arrays();
      end_dialog(dialog, 0);
      break;
    default: break;
  }
  return 1;
}

// The switches must agree with what the matching procedure handles; OK and Cancel are added last
// to every template.
DialogTemplate select_template(const char* name, const char* caption, bool trees, bool taxa, bool chars,
                               bool box, bool graph) {
  DialogTemplate t{name, caption, {}, {0, 0, 300, 200}};
  if (trees) t.controls.insert(t.controls.end(), {{all_trees, K::radio, "all trees"}, {select_trees, K::radio, "select trees"},
                                                  {group_trees, K::radio, "group of trees"}});
  if (taxa) t.controls.insert(t.controls.end(), {{all_taxa, K::radio, "all taxa"}, {select_taxa, K::radio, "select taxa"},
                                                 {group_taxa, K::radio, "group of taxa"}});
  if (chars) t.controls.insert(t.controls.end(), {{all_chars, K::radio, "all chars."}, {select_chars, K::radio, "select chars."},
                                                  {group_chars, K::radio, "group of chars."}});
  if (box) t.controls.push_back({names_box, K::check, "use character names"});
  if (graph) t.controls.push_back({graphically, K::check, "graphically"});
  t.controls.insert(t.controls.end(), {{id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}});
  return t;
}

}  // namespace

void register_selection_dialogs() {
  register_dialog_template(select_template("TaxSelectDB", "Select active taxa", false, true, false, false, false));
  // Each is titled by what it chooses, as the one of the active taxa is.
  register_dialog_template(select_template("TaxTreeSelectDB", "Select taxa and trees", true, true, false, true, false));
  register_dialog_template(select_template("CharTreeSelectDB", "Select characters and trees", true, false, true, true, false));
  register_dialog_template(select_template("TreeSelectDB", "Select trees", true, false, false, true, true));
  // Only this dialog is tied to its procedure here; the other three are opened through dialog_box,
  // which is given the procedure at the call.
  register_menu_dialog("TaxSelectDB", TaxSelectDB_proc);
}

int run_on_chosen_trees(const std::string& text) {
  // Must be set before the dialog opens, as its start-up reads the mode to decide whether to show
  // the "graphically" box.
  branch_graph_mode = text == "bleng * ;" ? 1 : 0;
  long long chosen = dialog_box("TreeSelectDB", main_window, TreeSelectDB_proc);
  // Any result but 1 counts as cancelled, and the command is not run.
  if (chosen != 1) return 0;
  std::string command = text;
  if (soft_polytomies) {
    soft_polytomies = 0;
    command = soft_form(text);
  } else if (branch_graph_mode == 2) {
    command = "bleng ! ; ";
  }
  run_scoped_action(command);
  return 1;
}

void run_on_chosen_items(const std::string& text, ChosenKind kind) {
  // Without data or any one of the scope arrays there is nothing to choose from, so the command
  // runs directly and no dialog appears.
  if (!data_loaded() || !scope_taxa || !scope_chars || !scope_trees) {
    run_shell_action(text);
    return;
  }
  if (kind == ChosenKind::trees) {
    // The offers are settled from the exact command text, spaces included, before the dialog
    // opens, because init_names_box reads them at start-up.
    offer_soft_polytomies = text == "length;";
    offer_char_names = text == "apo-;" || text == "xcomp;" || text == "xcomp*;";
    run_on_chosen_trees(text);
  } else {
    dialog_command = text;
    if (kind == ChosenKind::taxa) {
      list_nodes = offer_char_names = text == "apo[-;";
      dialog_box("TaxTreeSelectDB", main_window, TaxTreeSelectDB_proc);
    } else {
      offer_char_names = text == "map[-;";
      offer_soft_polytomies = text == "cscor;";
      list_discrete_only = text == " recons ;";
      list_landmarks_only = text == "lmark map;";
      dialog_box("CharTreeSelectDB", main_window, CharTreeSelectDB_proc);
    }
  }
  // Cleared only after the dialog has returned. The taxa and character procedures run the command
  // from inside their OK branch, so the list_* settings are still in force while it works.
  offer_soft_polytomies = offer_char_names = list_nodes = list_discrete_only = list_landmarks_only = 0;
}
