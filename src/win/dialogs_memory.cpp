// Memory and display dialogs, and the count of specific changes: the sizes
// of the arena, the tree buffer, the macro memory and the display buffer;
// saving a range of the display buffer; counting changes between states.
#include <cstdio>
#include <string>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/search_settings.h"
#include "interp/arena.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "macro/macro_language.h"
#include "macro/macro_pool.h"
#include "platform/platform.h"
#include "win/list_selection.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

// Handles four dialogs: memory and buffer sizes, saving a range of the display buffer, counting
// changes between states, and Bremer supports. Each procedure fills its controls from current or
// kept settings when it opens, and on OK turns them into command text or a direct resize. The
// change and Bremer dialogs edit a working copy that is kept only on OK, and mark trees,
// characters or taxa in the scope arrays before run_scoped_action. Both allocate the selection
// arrays on opening and free them on OK and on Cancel. A refused field leaves the dialog open.
void register_bremer_dialog();
void reset_bremer_dialog();

namespace {

using K = ControlKind;

// ---- MemoryDB ------------------------------------------------------------------------------

struct MemoryFigures {
  int trees = 0, macro_kb = 0, loops = 0, variables = 0, arena_mb = 0, display_kb = 0;
};
// The figures as they were when the dialog opened; OK compares the typed ones with them and sends
// commands only for what changed.
MemoryFigures shown_memory;
bool macros_were_on = false;

void percent_label(Handle dialog, int id, int percent) {
  char text[64];
  std::snprintf(text, sizeof text, "(%i%% of buffer in use)", percent);
  set_item_text(dialog, id, text);
}

// OK reads every field in use before it changes anything, so one refused value leaves all sizes as
// they were.
long long MemoryDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    macros_were_on = macros_on != 0;
    MemoryFigures& m = shown_memory;
    get_macro_memory(m.macro_kb, m.loops, m.variables);
    long long mb = 0;
    arena_size_mb(&mb);
    m.arena_mb = static_cast<int>(mb);
    m.trees = maxtrees;
    m.display_kb = display_size_kb();
    percent_label(dialog, 122, display_percent_used());
    percent_label(dialog, 123, ram_release_search_layers());
    set_spin(dialog, 101, 102, 1, 30000, m.trees);
    set_spin(dialog, 114, 113, 1, 1000, m.arena_mb);
    set_spin(dialog, 115, 112, 50, 10000, m.display_kb);
    set_spin(dialog, 104, 107, 1, 10000, m.macro_kb);
    set_spin(dialog, 105, 108, 10, 10000, m.loops);
    set_spin(dialog, 106, 109, 10, 10000, m.variables);
    set_spin_accel(dialog_item(dialog, 102), 50, 100);
    set_spin_accel(dialog_item(dialog, 113), 50, 100);
    set_spin_accel(dialog_item(dialog, 112), 50, 100);
    set_spin_accel(dialog_item(dialog, 107), 5, 10);
    set_spin_accel(dialog_item(dialog, 108), 5, 10);
    set_spin_accel(dialog_item(dialog, 109), 10, 50);
    // Without data, and when no batch is being recorded, the tree field is blank and disabled, and
    // OK skips reading it by the same test.
    if (!data_loaded() && !recording_actions) {
      set_item_text(dialog, 101, "");
      for (int id : {100, 101, 102, 103}) enable_item(dialog, id, false);
    }
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_cancel) {
    end_dialog(dialog, 0);
    return 1;
  }
  if (wparam != id_ok) return 0;
  MemoryFigures typed = shown_memory;
  const bool trees_field = data_loaded() || recording_actions;
  if ((trees_field && !read_spin_value(dialog, 101, 102, &typed.trees)) ||
      !read_spin_value(dialog, 114, 113, &typed.arena_mb) || !read_spin_value(dialog, 115, 112, &typed.display_kb) ||
      !read_spin_value(dialog, 104, 107, &typed.macro_kb) || !read_spin_value(dialog, 105, 108, &typed.loops) ||
      !read_spin_value(dialog, 106, 109, &typed.variables))
    return 1;
  end_dialog(dialog, 1);
  const MemoryFigures& was = shown_memory;
  const bool macro_sizes_changed =
      typed.macro_kb != was.macro_kb || typed.loops != was.loops || typed.variables != was.variables;
  // Switching macros off and on again erases every variable: only a change
  // of their sizes needs it.
  const bool cycle_macros = macros_were_on && macro_sizes_changed;
  // Sets silent_flags for one command and puts the old value back, so the earlier setting
  // survives. The text goes through "%s" so that a percent sign in it would not be read as a
  // format.
  auto run_silent = [](const char* text, unsigned char flags) {
    unsigned char kept = silent_flags;
    silent_flags = flags;
    DOQOR("%s", text);
    silent_flags = kept;
  };
  if (cycle_macros) run_silent("macro-;", 7);
  if (typed.arena_mb != was.arena_mb) DOQOR("mxram %i;", typed.arena_mb);
  if (data_loaded() && typed.trees != was.trees) DOQOR("hold %i;", typed.trees);
  // The macro sizes are set only while macros are off, either from the start or by the switch
  // above.
  if (!macros_on || cycle_macros) {
    if (typed.macro_kb != was.macro_kb) DOQOR("macro [%i;", typed.macro_kb);
    if (typed.loops != was.loops || typed.variables != was.variables)
      DOQOR("macro * %i %i ;", typed.loops, typed.variables);
  }
  if (typed.display_kb != was.display_kb) resize_display_buffer(typed.display_kb, 1);
  if (cycle_macros) run_silent("macro=;", 6);
  invalidate_window(main_window);
  return 1;
}

// ---- SaveDisplayDB -----------------------------------------------------------------------

long long SaveDisplayDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  const int lines = display_line_count();
  if (message == msg_init_dialog) {
    set_spin(dialog, 100, 101, 0, lines - 1, 0);
    // The end starts at the last line, so an untouched dialog covers the whole buffer. Its lower
    // limit is 1, except with a single line, where min gives 0 and the range is 0 to 0.
    set_spin(dialog, 102, 103, std::min(1, lines - 1), lines - 1, lines - 1);
    set_item_text(dialog, 106, "(File: " + log_name + ")");
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    int from = 0, to = 0;
    if (!read_spin_value(dialog, 100, 101, &from) || !read_spin_value(dialog, 102, 103, &to)) return 1;
    if (to < from) {
      refuse_in_dialog(dialog, "\"from\" must be less than or equal to \"to\"");
      return 1;
    }
    end_dialog(dialog, 1);
    run_shell_action("svtxt " + std::to_string(from) + " " + std::to_string(to) + " ;");
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// ---- TransDB ---------------------------------------------------------------------------

constexpr int trans_all_trees = 738, trans_select_trees = 739, trans_group_trees = 740;
constexpr int trans_all_chars = 808, trans_select_chars = 807, trans_group_chars = 798;

struct TransSettings {
  std::string from, to;
  // The two "all" flags say whether OK marks every tree or character itself or uses the scope as
  // the lists left it. mode is the offset from radio 108.
  int all_trees = 1, all_chars = 1, mode = 0;
};
// trans is edited while the dialog is open and copied to kept_trans only on OK, so Cancel drops
// the edits.
TransSettings kept_trans, trans;
// The radio buttons of trees and of characters in effect while the dialog
// is open: a list cancelled leaves the one chosen before it checked, alone.
int trans_tree_choice = trans_all_trees, trans_char_choice = trans_all_chars;

// Sets all six radios from the two choice variables, so calling it after a cancelled list puts the
// earlier choice back on screen.
void show_trans_choices(Handle dialog) {
  for (int id : {trans_all_trees, trans_select_trees, trans_group_trees}) set_check(dialog, id, id == trans_tree_choice);
  for (int id : {trans_all_chars, trans_select_chars, trans_group_chars}) set_check(dialog, id, id == trans_char_choice);
}

// A state text goes into the command between brackets: a ";", a quote or a
// bracket would end it there.
bool read_states(Handle dialog, int id, const char* which, std::string& out) {
  // out is written only once all three tests have passed, so a refusal keeps the earlier states.
  std::string typed = item_text(dialog, id, 300);
  if (typed.empty()) {
    refuse_in_dialog(dialog, std::string("No \"") + which + "\" state(s) defined");
    return false;
  }
  if (typed.size() >= 120) {
    refuse_in_dialog(dialog, std::string("\"") + which + "\" states: too long");
    return false;
  }
  if (typed.find_first_of(";\"'[]") != std::string::npos) {
    refuse_in_dialog(dialog, "States cannot hold \";\", quotes or brackets");
    return false;
  }
  out = typed;
  return true;
}

// An accepted list updates the "all" flag and the choice variable along with the scope array; the
// radios are redrawn whether it was accepted or not.
long long TransDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    trans = kept_trans;
    set_item_text(dialog, 101, trans.from);
    set_item_text(dialog, 103, trans.to);
    set_check(dialog, 108 + trans.mode, true);
    // The kept settings know only all or not all, so a choice made by group last time reopens with
    // the "selection" radio checked.
    trans_tree_choice = trans.all_trees ? trans_all_trees : trans_select_trees;
    trans_char_choice = trans.all_chars ? trans_all_chars : trans_select_chars;
    show_trans_choices(dialog);
    alloc_selection_arrays();
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case 108:
    case 109:
    case 110:
      trans.mode = static_cast<int>(wparam) - 108;
      for (int id = 108; id <= 110; ++id) set_check(dialog, id, id == wparam);
      break;
    case trans_all_trees:
      // Nothing is marked yet: OK fills scope_trees, which also covers marks made by an earlier
      // list in this opening.
      trans.all_trees = 1;
      trans_tree_choice = trans_all_trees;
      show_trans_choices(dialog);
      break;
    case trans_select_trees:
      if (choose_into_scope(dialog, "Trees Included", "Trees Excluded", nullptr, scope_trees, ntrees)) {
        trans.all_trees = 0;
        trans_tree_choice = trans_select_trees;
      }
      show_trans_choices(dialog);
      break;
    case trans_group_trees:
      set_selection_lists("Tree Groups Included", "Tree Groups Excluded", tree_group_names, tree_group_count);
      // choose_groups comes first, and add_group_members then turns the picked groups into marks
      // on single trees. Trees pass a null group table, where the characters below pass
      // char_groups.
      if (choose_groups(dialog, scope_trees, ntrees)) {
        trans.all_trees = 0;
        trans_tree_choice = trans_group_trees;
        add_group_members(nullptr, selection.flags.data(), scope_trees, ntrees);
      }
      show_trans_choices(dialog);
      break;
    case trans_all_chars:
      trans.all_chars = 1;
      trans_char_choice = trans_all_chars;
      show_trans_choices(dialog);
      break;
    case trans_select_chars:
      frame_block_on = 1;
      if (choose_into_scope(dialog, "Chars. Selected", "Chars. Unselected", char_names, scope_chars, nchar)) {
        trans.all_chars = 0;
        trans_char_choice = trans_select_chars;
      }
      show_trans_choices(dialog);
      break;
    case trans_group_chars:
      set_selection_lists("Char. Groups Selected", "Char. Groups Unselected", char_group_names, 32);
      if (choose_groups(dialog, scope_chars, nchar)) {
        trans.all_chars = 0;
        trans_char_choice = trans_group_chars;
        add_group_members(char_groups, selection.flags.data(), scope_chars, nchar);
      }
      show_trans_choices(dialog);
      break;
    case id_ok: {
      // A refused text breaks out with the arrays still allocated and the dialog open; the second
      // field is not read when the first is refused.
      if (!read_states(dialog, 101, "from", trans.from) || !read_states(dialog, 103, "to", trans.to)) break;
      const char mode_char = trans.mode == 2 ? '[' : trans.mode == 1 ? ']' : ' ';
      // Mode 1 with states 0 and 1 gives "change ] // [ 0 ][ 1 ] ; "; the first brackets hold the
      // "from" states and the second the "to" states.
      std::string text = std::string("change ") + mode_char + " // [ " + trans.from + " ][ " + trans.to + " ] ; ";
      free_selection_arrays();
      end_dialog(dialog, 1);
      // "All" must be written into the scope before the command runs, because the command text
      // itself names no trees or characters.
      if (trans.all_trees)
        for (int t = 0; t < ntrees; ++t) scope_trees[t] = 1;
      if (trans.all_chars)
        for (int c = 0; c < nchar; ++c) scope_chars[c] = 1;
      kept_trans = trans;
      run_scoped_action(text);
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

}  // namespace

void register_memory_dialogs() {
  register_bremer_dialog();
  // Each setting in the titled box of what it sizes.
  DialogTemplate memory{"MemoryDB",
                        "Memory",
                        {{101, K::edit, ""}, {102, K::updown, ""}, {103, K::label, "Trees"}, {104, K::edit, ""},
                         {107, K::updown, "KBytes"}, {105, K::edit, ""}, {108, K::updown, "Loops"}, {106, K::edit, ""},
                         {109, K::updown, "Variables"}, {114, K::edit, ""}, {113, K::updown, "MBytes"},
                         {123, K::label, ""}, {115, K::edit, ""}, {112, K::updown, "KBytes"}, {122, K::label, ""},
                         {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}};
  put_in_groups(memory, {{"Max. trees", {101, 102, 103}},
                         {"Macros", {104, 107, 105, 108, 106, 109}},
                         {"General RAM", {114, 113, 123}},
                         {"Display Buffer", {115, 112, 122}}});
  register_dialog_template(memory);
  register_dialog_template({"SaveDisplayDB",
                            "Save display buffer ... ",
                            {{104, K::label, "from line ..."}, {100, K::edit, ""}, {101, K::updown, ""},
                             {105, K::label, "to line ..."}, {102, K::edit, ""}, {103, K::updown, ""},
                             {106, K::label, ""}, {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  // The states with their labels, and each set of choices in the titled box
  // that names it: the trees' and the characters' "all", "selection" and
  // "group" read alike.
  DialogTemplate trans{"TransDB",
                       "Count changes ... ",
                       {{100, K::label, "from state(s)"}, {101, K::edit, ""}, {102, K::label, "to state(s)"},
                        {103, K::edit, ""}, {trans_all_trees, K::radio, "all"},
                        {trans_select_trees, K::radio, "selection"}, {trans_group_trees, K::radio, "group"},
                        {trans_all_chars, K::radio, "all"}, {trans_select_chars, K::radio, "selection"},
                        {trans_group_chars, K::radio, "group"}, {108, K::radio, "global values for each tree"},
                        {109, K::radio, "values for each character, for all trees"},
                        {110, K::radio, "values for each tree, for all characters"}, {id_ok, K::button, "OK"},
                        {id_cancel, K::button, "Cancel"}}};
  // The local template trans hides the settings of the same name inside this function.
  put_in_groups(trans, {{"Trees", {trans_all_trees, trans_select_trees, trans_group_trees}},
                        {"Characters", {trans_all_chars, trans_select_chars, trans_group_chars}},
                        {"Display results as ", {108, 109, 110}}});
  register_dialog_template(trans);
  register_menu_dialog("MemoryDB", MemoryDB_proc);
  register_menu_dialog("SaveDisplayDB", SaveDisplayDB_proc);
  register_menu_dialog("TransDB", TransDB_proc);
}

// ---- BremerSupDB ---------------------------------------------------------------------------

namespace {

using K = ControlKind;

struct BremerSettings {
  // type is 0 for absolute, 1 for relative and 2 for combined supports; within matters only for
  // type 1.
  int all_trees = 1, all_taxa = 1, show = 1, type = 0, within = 0, deletion = 36;
};
BremerSettings kept_bremer, bremer;
// Not among the kept settings: each opening sets it to 0, and use_tbr sets it to 1 again when
// there are fewer than two trees.
int tbr_from_trees = 0;
// The radio buttons of trees and of taxa in effect while the dialog is open:
// a list cancelled leaves the one chosen before.
int tree_choice = 738, taxa_choice = 741;

void show_choice(Handle dialog, std::initializer_list<int> ids, int on) {
  for (int id : ids) set_check(dialog, id, id == on);
}

constexpr int collapse_edit = 115, collapse_spin = 118, absolute = 121, relative = 122, within_box = 125;
constexpr int combined = 206, deletion_edit = 208, deletion_spin = 209, existing = 200, tbr = 201;
constexpr int plot_edit = 204, plot_spin = 205, plot_label = 203;

void empty_control(Handle dialog, int edit, int spin) {
  set_item_text(dialog, edit, "");
  enable_item(dialog, edit, false);
  enable_item(dialog, spin, false);
}

// Clears only the check mark and leaves bremer.within as it is, so choosing relative supports
// again can restore the mark.
void within_controls(Handle dialog, bool on) {
  for (int id : {within_box, 126, 127}) enable_item(dialog, id, on);
  if (!on) set_check(dialog, within_box, false);
}

// TBR excludes the "within" limit, so unlike within_controls this also clears bremer.within;
// without that the command could still ask for the limit while its box is disabled.
void use_tbr(Handle dialog) {
  tbr_from_trees = 1;
  bremer.within = 0;
  set_check(dialog, within_box, false);
  enable_item(dialog, within_box, false);
  set_check(dialog, existing, false);
  set_check(dialog, tbr, true);
  // The tree numbers run from 0 to ntrees - 1; max keeps the range at 0 to 0 when there are no
  // trees.
  set_spin(dialog, plot_edit, plot_spin, 0, std::max(0, ntrees - 1), 0);
}

// The suboptimality a TBR search of supports needs is set.
bool suboptimality_given() { return subopt != 0 && (rsubopt != 0 || bremer.type == 0); }

// The working copy and the controls must change together in each branch, as OK takes type, show
// and within from bremer and only the numbers from the fields.
long long BremerSupDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    bremer = kept_bremer;
    tbr_from_trees = 0;
    set_check(dialog, bremer.type == 1 ? relative : bremer.type == 2 ? combined : absolute, true);
    set_check(dialog, existing, true);
    set_check(dialog, bremer.show ? 743 : 744, true);
    empty_control(dialog, plot_edit, plot_spin);
    if (bremer.type == 2) set_spin(dialog, deletion_edit, deletion_spin, 1, 99, bremer.deletion);
    else empty_control(dialog, deletion_edit, deletion_spin);
    within_controls(dialog, bremer.type == 1);
    set_check(dialog, within_box, bremer.type == 1 && bremer.within);
    // Existing trees are offered only from two trees on; below that TBR is forced. This comes
    // after the within box is set, because use_tbr switches it off again.
    if (ntrees < 2) {
      enable_item(dialog, existing, false);
      use_tbr(dialog);
    }
    set_spin(dialog, collapse_edit, collapse_spin, 0, 10000, 0);
    tree_choice = bremer.all_trees ? 738 : 739;
    taxa_choice = bremer.all_taxa ? 741 : 742;
    show_choice(dialog, {738, 739, 740}, tree_choice);
    show_choice(dialog, {741, 742, 747}, taxa_choice);
    // Groups are not offered while the menus record a batch.
    if (recording_actions) {
      enable_item(dialog, 740, false);
      enable_item(dialog, 747, false);
    }
    alloc_selection_arrays();
    return 1;
  }
  if (message != msg_command) return 0;
  int id = static_cast<int>(wparam);
  switch (id) {
    case absolute:
    case relative:
      bremer.type = id == relative;
      // The box stays disabled under TBR even for relative supports, and use_tbr has set within to
      // 0 by then.
      within_controls(dialog, id == relative && !tbr_from_trees);
      if (id == relative) set_check(dialog, within_box, bremer.within);
      for (int other : {absolute, relative, combined}) set_check(dialog, other, other == id);
      empty_control(dialog, deletion_edit, deletion_spin);
      break;
    case combined:
      // Coming from another type restores 36, while a second click on this radio leaves the stored
      // figure alone.
      if (bremer.type != 2) bremer.deletion = 36;
      bremer.type = 2;
      within_controls(dialog, false);
      for (int other : {absolute, relative, combined}) set_check(dialog, other, other == id);
      set_spin(dialog, deletion_edit, deletion_spin, 1, 99, bremer.deletion);
      break;
    // The flag is flipped rather than read from the box, so the two must agree whenever the box is
    // enabled.
    case within_box: bremer.within = !bremer.within; break;
    case existing:
      tbr_from_trees = 0;
      set_check(dialog, tbr, false);
      empty_control(dialog, plot_edit, plot_spin);
      // Undoes the disabling in use_tbr; the flag stays 0 until the box is clicked again.
      if (bremer.type == 1) enable_item(dialog, within_box, true);
      break;
    case tbr: use_tbr(dialog); break;
    case 743:
    case 744:
      bremer.show = id == 743;
      set_check(dialog, id == 743 ? 744 : 743, false);
      break;
    case 738:
      bremer.all_trees = 1;
      show_choice(dialog, {738, 739, 740}, tree_choice = 738);
      break;
    case 741:
      bremer.all_taxa = 1;
      show_choice(dialog, {741, 742, 747}, taxa_choice = 741);
      break;
    case 739:
      if (choose_into_scope(dialog, "Trees Included", "Trees Excluded", nullptr, scope_trees, ntrees)) {
        bremer.all_trees = 0;
        tree_choice = 739;
      }
      show_choice(dialog, {738, 739, 740}, tree_choice);
      break;
    case 740:
      set_selection_lists("Tree Groups Included", "Tree Groups Excluded", tree_group_names, tree_group_count);
      if (choose_groups(dialog, scope_trees, ntrees)) {
        bremer.all_trees = 0;
        tree_choice = 740;
        add_group_members(nullptr, selection.flags.data(), scope_trees, ntrees);
      }
      show_choice(dialog, {738, 739, 740}, tree_choice);
      break;
    case 747:
      // scope_taxa marks the taxa to leave out, so the groups picked here are the ones eliminated.
      set_selection_lists("Taxon Groups to Eliminate", "Taxon Groups Remain", taxon_group_names, 32);
      if (choose_groups(dialog, scope_taxa, ntax)) {
        bremer.all_taxa = 0;
        taxa_choice = 747;
        add_group_members(taxon_groups, selection.flags.data(), scope_taxa, ntax);
      }
      show_choice(dialog, {741, 742, 747}, taxa_choice);
      break;
    case 742:
      set_selection_lists("Taxa Included", "Taxa Excluded", taxon_names, ntax);
      // The list shows taxa to include but the scope marks those left out, so the value is turned
      // round here and back after the dialog: a marked taxon, 1, gets flag 0 and returns as 1 - 0
      // = 1.
      for (int i = 0; i < ntax; ++i) selection.flags[size_t(i)] = scope_taxa[i] ? 0 : 1;
      if (open_selection_dialog(dialog)) {
        bremer.all_taxa = 0;
        taxa_choice = 742;
      }
      for (int i = 0; i < ntax; ++i) scope_taxa[i] = 1 - selection.flags[size_t(i)];
      show_choice(dialog, {741, 742, 747}, taxa_choice);
      break;
    case id_ok: {
      int deletion = bremer.deletion, limit = 0, plot = 0;
      if (bremer.type == 2 && !read_spin_value(dialog, deletion_edit, deletion_spin, &deletion)) break;
      // TBR needs its score limits set first. The suboptimality dialog is opened once from here,
      // and if the limits are still missing this dialog stays open.
      if (tbr_from_trees && !suboptimality_given()) {
        message_box(bremer.type ? "You need to specify the maximum score\ndifference (both absolute and relative) for TBR"
                                : "You need to specify the maximum score\ndifference (absolute) for TBR",
                    "ERROR", BoxButtons::ok);
        run_menu_command(500);  // the suboptimality dialog
        if (!suboptimality_given()) break;
      }
      if (!read_spin_value(dialog, collapse_edit, collapse_spin, &limit)) break;
      if (tbr_from_trees && !read_spin_value(dialog, plot_edit, plot_spin, &plot)) break;
      char text[120];
      int n;
      if (bremer.type == 2) n = std::snprintf(text, sizeof text, "bsup |0.%i =%i", deletion, limit);
      else if (bremer.type == 1) n = std::snprintf(text, sizeof text, bremer.within ? "bsup ] =%i" : "bsup [ =%i", limit);
      else n = std::snprintf(text, sizeof text, "bsup =%i ", limit);
      // snprintf returns the length of the text, and the longest of these is far shorter than the
      // 120 bytes, so n can serve as the string's length.
      std::string command(text, size_t(n));
      // Relative supports with limit 3, saved to RAM, by TBR plotted on tree 2 and with chosen
      // taxa give "bsup [ =3 *  ! 2 /;".
      if (!bremer.show) command += " * ";
      if (tbr_from_trees) command += " ! " + std::to_string(plot) + " ";
      // The "/" is added when scope_taxa holds the taxa to leave out. For all taxa the scope is
      // set to 0, the reverse of the trees, where "all" sets each mark to 1.
      if (!bremer.all_taxa) command += "/";
      else
        for (int i = 0; i < ntax; ++i) scope_taxa[i] = 0;
      command += ";";
      if (bremer.all_trees)
        for (int t = 0; t < ntrees; ++t) scope_trees[t] = 1;
      bremer.deletion = deletion;
      // The settings are kept and the arrays freed before the command runs, and end_dialog has
      // been called by then too.
      kept_bremer = bremer;
      free_selection_arrays();
      end_dialog(dialog, 1);
      run_scoped_action(command);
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

}  // namespace

// The local template bremer hides the settings variable of the same name inside this function.
void register_bremer_dialog() {
  DialogTemplate bremer(
      {"BremerSupDB",
       "Bremer supports",
       {{collapse_edit, K::edit, ""}, {collapse_spin, K::updown, "...with support below"},
        {absolute, K::radio, "absolute supports"}, {relative, K::radio, "relative supports"},
        {within_box, K::check, ""}, {127, K::label, "use only trees within"}, {126, K::label, "absolute support"},
        {combined, K::radio, "combine supports, emulating"}, {207, K::label, "jacknife with P(del)"},
        {deletion_edit, K::edit, ""}, {deletion_spin, K::updown, ""}, {existing, K::radio, "existing suboptimal trees"},
        {tbr, K::radio, "TBR from existing trees"}, {plot_label, K::label, "plot on tree"}, {plot_edit, K::edit, ""},
        {plot_spin, K::updown, ""}, {738, K::radio, "all trees"}, {739, K::radio, "select trees"},
        {740, K::radio, "group of trees"}, {741, K::radio, "all taxa"}, {742, K::radio, "select taxa"},
        {747, K::radio, "group of taxa"}, {743, K::radio, "show/save tree diagram"},
        {744, K::radio, "save to RAM"}, {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  put_in_groups(bremer, {{"Collapse nodes ... ", {collapse_edit, collapse_spin}},
                         {"Type of support . . . ",
                          {absolute, relative, within_box, 127, 126, combined, 207, deletion_edit, deletion_spin}},
                         {"Calculate supports . . . ",
                          {existing, tbr, plot_label, plot_edit, plot_spin, 738, 739, 740, 741, 742, 747}},
                         {"Show/Save...", {743, 744}}});
  // existing and tbr already belong to the box "Calculate supports", and this puts a further box
  // around the two inside it.
  put_in_inner_group(bremer, "With . . . ", {existing, tbr});
  register_dialog_template(bremer);
  register_menu_dialog("BremerSupDB", BremerSupDB_proc);
}

// Goes back to the defaults, such as all trees, absolute supports and deletion 36; tbr_from_trees
// is set anew at each opening.
void reset_bremer_dialog() { kept_bremer = BremerSettings{}; }

// The memory sizes need nothing here, because MemoryDB_proc reads the ones in force each time it
// opens.
void reset_memory_dialogs() {
  kept_trans = TransSettings{};
  reset_bremer_dialog();
}
