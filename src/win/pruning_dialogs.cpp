// The dialogs of the pruning and agreement commands: pruned trees
// (prunne/pruncom), iterative PCR pruning, resolutions, optimised prune
// sets, the quick pruning heuristic, agreement subtrees and the moves
// between trees. The trees and taxa travel in the scope arrays; the dialogs
// build only the options.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "interp/command_loop.h"
#include "interp/readers.h"
#include "win/dialog_registration.h"
#include "win/list_selection.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

// Turns the choices of seven modal option dialogs into one command text each and runs it over the
// trees and taxa marked in the scope arrays. A table row ties a dialog to its remembered settings
// and its open, text and command functions, and one shared procedure drives them all. Opening
// allocates the selection arrays and resets the scope; clicks change the scope or enable fields;
// OK builds the text, ends the dialog, runs the text and releases the arrays, while Cancel only
// releases and ends. The current settings pointer and the tree and taxon choices are file-wide
// state, so the code serves one open dialog at a time.
constexpr int all_trees = 738, select_trees = 739, group_trees = 740;
constexpr int all_taxa = 741, select_taxa = 742, group_taxa = 747;
constexpr int show_diagram = 743, save_to_ram = 744, list_as_text = 108;
constexpr int all_nodes = 113, one_node = 114, node_edit = 115, node_spin = 118;

// The output mode of prunne/pruncom and resols: " ", "* " or "& ".
struct OutputMode {
  // Holds the control id of the chosen radio button itself, so show_mode and mode_command need no
  // translation table.
  int radio = list_as_text;
  const char* text() const { return radio == save_to_ram ? "* " : radio == show_diagram ? " " : "& "; }
};

// Remembered between openings.
struct PruningSettings {
  // One struct serves all the dialogs, each with its own instance, so a field may feed different
  // controls in different dialogs: limit belongs to edit 115 in both PrupdnDB and PrunMajDB
  // without the two values mixing.
  OutputMode mode;
  int combinable = 0;      // PrunTreeDB: pruncom instead of prunne
  int majority = 0;        // PCRPruneDB, PrunMajDB: majority / frequency differences
  int up_to_taxa = 1;      // edit 110
  int more_than = 0;       // edit 121
  int save_group = 0, group = 0;
  int majority_cut = 50;   // PCRPruneDB edit 153
  int from_group = 0, to_group = 1, groups_tree = 0, tree_option = 0, downwards = 0;
  // The penalty counts tenths: 10 is written as 1.0 in the command.
  int penalty = 10, sets = 1, cutoff = 0, limit_option = 0, limit = 0;
  int quick = 1;           // AgreeSubtreeDB
  // sort is the id of the checked radio button (102, 103 or 104), not an index.
  int show_on_trees = 0, sort = 103, value_above = 0, add_to_group = 0, moves_group = 0;  // ChkMovesDB
};
PruningSettings prun_tree, pcr_prune, resols, prupdn, prunmaj, agree, chkmoves;

// The dialog running now and its settings.
PruningSettings* settings = nullptr;
// 1 means the full set is in effect. The scope array may then still hold marks from an earlier
// list; run_choices overwrites them before the command runs.
int trees_all = 1, taxa_all = 1;
// The radio buttons of trees and of taxa in effect: a list cancelled leaves
// the one chosen before it checked, alone.
int tree_choice = all_trees, taxa_choice = all_taxa;

// ---- Trees and taxa ------------------------------------------------------------------

void show_choice(Handle dialog, std::initializer_list<int> radios, int chosen) {
  // Sets every button of the set, checked or not, so the result does not depend on what the click
  // left behind.
  for (int id : radios) set_check(dialog, id, id == chosen);
}

// Handles a click on one of the three tree buttons. The ids are parameters because ChkMovesDB uses
// 109 to 111 in place of the usual three. The flag and the remembered choice change only when the
// list is confirmed.
void choose_trees(Handle dialog, long long id, int all, int select, int group) {
  if (id == all) {
    // scope_trees is left as it is here; the flag alone makes run_choices fill it with 1.
    trees_all = 1;
    tree_choice = all;
  } else if (id == select) {
    if (choose_into_scope(dialog, "Selected Trees", "Unselected Trees", nullptr, scope_trees, ntrees)) {
      trees_all = 0;
      tree_choice = select;
    }
  } else if (id == group) {
    set_selection_lists("Tree Groups Included", "Tree Groups Excluded", tree_group_names, tree_group_count);
    if (choose_groups(dialog, scope_trees, ntrees)) {
      trees_all = 0;
      tree_choice = group;
      // Must follow choose_groups, whose confirmed selection is in selection.flags; the flags say
      // which groups count, the scope array receives the trees.
      add_group_members(nullptr, selection.flags.data(), scope_trees, ntrees);
    }
  }
  // Runs after a cancelled list too: check_radio has already cleared the other buttons by then, so
  // the button still in effect has to be checked again.
  show_choice(dialog, {all, select, group}, tree_choice);
}

// Taxa work the other way round from trees: 1 in scope_taxa means left out, 1 in scope_trees means
// used.
void choose_taxa(Handle dialog, long long id) {
  if (id == all_taxa) {
    taxa_all = 1;
    taxa_choice = all_taxa;
  } else if (id == select_taxa) {
    // The included list starts with the taxa not left out; afterwards the
    // scope holds 1 for every taxon left out.
    set_selection_lists("Taxa Included", "Taxa Excluded", taxon_names, ntax);
    // Inverts the scope into list flags: with scope 0 1 0 the flags become 1 0 1, so the second
    // taxon starts on the excluded side. Since "all taxa" does not clear the scope, an earlier
    // selection shows up again here.
    for (int i = 0; i < ntax; ++i) selection.flags[static_cast<size_t>(i)] = scope_taxa[i] ? 0 : 1;
    if (open_selection_dialog(dialog)) {
      // The same inversion back: flags 1 0 1 give scope 0 1 0. It runs only on a confirmed list,
      // so a cancelled one leaves the scope untouched.
      for (int i = 0; i < ntax; ++i) scope_taxa[i] = 1 - selection.flags[static_cast<size_t>(i)];
      taxa_all = 0;
      taxa_choice = select_taxa;
    }
  } else if (id == group_taxa) {
    set_selection_lists("Taxon Groups to Eliminate", "Taxon Groups Remain", taxon_group_names, 32);
    if (choose_groups(dialog, scope_taxa, ntax)) {
      taxa_all = 0;
      taxa_choice = group_taxa;
      // No inversion here, unlike the single-taxon list: the groups picked are the ones to
      // eliminate, which already fits a scope where 1 means left out.
      add_group_members(taxon_groups, selection.flags.data(), scope_taxa, ntax);
    }
  }
  show_choice(dialog, {all_taxa, select_taxa, group_taxa}, taxa_choice);
}

// Opening of the shared scheme; false when the selection arrays cannot be
// had (the dialog is closed).
bool open_choices(Handle dialog, int all, int group, bool with_taxa) {
  // Comes first because the later list dialogs write into these arrays. On failure the dialog ends
  // with 0 and the caller must not go on to fill its fields.
  if (!alloc_selection_arrays()) {
    end_dialog(dialog, 0);
    return false;
  }
  // The tree and taxon choices are not remembered between openings, unlike the option fields; each
  // dialog starts with everything included.
  trees_all = taxa_all = 1;
  tree_choice = all;
  taxa_choice = all_taxa;
  // Gives the arrays a defined start, so the first list opened shows all trees or all taxa as
  // included.
  for (int t = 0; t < ntrees; ++t) scope_trees[t] = 1;
  if (with_taxa)
    for (int i = 0; i < ntax; ++i) scope_taxa[i] = 0;
  set_check(dialog, all, true);
  if (with_taxa) set_check(dialog, all_taxa, true);
  // While actions are being recorded the group buttons are disabled, which leaves "all" and
  // "select" as the possible choices.
  if (recording_actions) {
    enable_item(dialog, group, false);
    if (with_taxa) enable_item(dialog, group_taxa, false);
  }
  return true;
}

// The scope arrays as the command must see them, the text run, and the
// arrays released.
void run_choices(const std::string& text, bool with_taxa) {
  // Needed when the user first picked a subset and then went back to "all": only the flag was
  // changed by that click, the array still has the subset.
  if (trees_all)
    for (int t = 0; t < ntrees; ++t) scope_trees[t] = 1;
  if (with_taxa && taxa_all)
    for (int i = 0; i < ntax; ++i) scope_taxa[i] = 0;
  // The arrays must stay allocated until this returns; the release comes after it.
  run_scoped_action(text);
  free_selection_arrays();
}

// Every way out of a successfully opened dialog has to release the arrays once: this one for
// Cancel, run_choices for OK.
void cancel_choices(Handle dialog) {
  free_selection_arrays();
  end_dialog(dialog, 0);
}

// ---- Shared fields ---------------------------------------------------------------------

void show_mode(Handle dialog, const OutputMode& mode) {
  // Checks the button whose id equals the stored one and clears the other two.
  for (int id : {show_diagram, save_to_ram, list_as_text}) set_check(dialog, id, id == mode.radio);
}

// Starts each opening at "all nodes" with the node field disabled; the node is not remembered. The
// range runs from ntax + 1 to 2 * ntax - 2, so with 10 taxa from 11 to 18.
void show_node_choice(Handle dialog) {
  set_check(dialog, all_nodes, true);
  set_spin(dialog, node_edit, node_spin, ntax + 1, 2 * ntax - 2, ntax + 1);
  enable_item(dialog, node_edit, false);
  enable_item(dialog, node_spin, false);
}

// "[N]" for a chosen node, "" for all nodes; false (after the refusal) when
// the node edit holds no node.
bool node_part(Handle dialog, std::string* part) {
  // Cleared first, so that "all nodes" and both refusals leave an empty part.
  part->clear();
  if (!is_checked(dialog, one_node)) return true;
  std::string typed = item_text(dialog, node_edit, 80);
  // An empty or non-numeric entry gets its own message here, before read_spin_value is asked for
  // the number. The value 12 ends up as "[12]".
  if (typed.empty() || !is_digit(typed[0])) {
    refuse_in_dialog(dialog, "No node specified!");
    return false;
  }
  int node = 0;
  if (!read_spin_value(dialog, node_edit, node_spin, &node)) return false;
  *part = "[" + std::to_string(node) + "]";
  return true;
}

// Enables the node field for "for consensus node" and disables it for "all". Returns true when the
// id was one of the two, so callers can chain it with mode_command.
bool node_command(Handle dialog, long long id) {
  if (id != all_nodes && id != one_node) return false;
  enable_item(dialog, node_edit, id == one_node);
  enable_item(dialog, node_spin, id == one_node);
  return true;
}

// Stores the clicked output mode at once. The text functions take the mode from the settings and
// do not look at these buttons again on OK.
bool mode_command(long long id, OutputMode& mode) {
  if (id != show_diagram && id != save_to_ram && id != list_as_text) return false;
  mode.radio = static_cast<int>(id);
  return true;
}

// A remembered count outside 0..limit-1 starts again at 0.
int within(int value, int limit) { return value >= 0 && value < limit ? value : 0; }

// The format must take exactly one int. Output longer than 63 characters would be cut, which the
// short formats used here stay well below.
std::string printed(const char* format, int value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The "more than" part: only for a value from 1 to ntax - 1 (else 0 is kept).
bool more_than_part(Handle dialog, int edit, int spin, PruningSettings& s, std::string* part) {
  // The value goes into s even if a later field is refused; that does no harm because s is the
  // working copy made on OK.
  if (!read_spin_value(dialog, edit, spin, &s.more_than)) return false;
  // With 10 taxa, 9 gives " >9", while 0 and 10 both become 0 and add nothing to the command. The
  // spin range in the opening functions allows ntax itself, so this case does occur.
  if (s.more_than < 1 || s.more_than >= ntax) s.more_than = 0;
  *part = s.more_than ? " >" + std::to_string(s.more_than) : "";
  return true;
}

// The group part " / >N" (with a trailing blank when asked) for a checked
// box, else "".
bool group_part(Handle dialog, int box, int edit, int spin, PruningSettings& s, const char* format, std::string* part) {
  part->clear();
  // Stored before the early return, so an unchecked box is remembered as well. The group number is
  // then neither read nor changed and comes back at the next opening.
  s.save_group = is_checked(dialog, box);
  if (!s.save_group) return true;
  if (!read_spin_value(dialog, edit, spin, &s.group)) return false;
  *part = printed(format, s.group);
  return true;
}

// ---- The dialogs --------------------------------------------------------------------

// The pattern of the dialogs: the settings, the opening of their own
// fields, the text built on OK (false while a field is refused) and their
// own commands.
struct PruningDialog {
  const char* name;
  PruningSettings* kept;
  // False leaves scope_taxa alone throughout: it is neither reset on opening nor filled before the
  // run.
  bool with_taxa;
  // Must be the same three ids that the dialog's template gives its tree buttons.
  int all, select, group;  // tree choice ids
  void (*open)(Handle, PruningSettings&);
  // Gets a working copy of the settings. Returning false keeps the dialog open for a correction.
  bool (*text)(Handle, PruningSettings&, std::string*);
  // Gets the remembered settings themselves, not a copy. Its result tells whether the id was
  // known; pruning_proc does not use it.
  bool (*command)(Handle, PruningSettings&, long long);
  int result_after_run;  // AgreeSubtreeDB ends with 0
};


// Reads the box rather than taking a state, so the same call serves the opening and every later
// click. At opening the box must be set before this is called.
void toggle_edit(Handle dialog, int box, int edit, int spin) {
  enable_item(dialog, edit, is_checked(dialog, box));
  enable_item(dialog, spin, is_checked(dialog, box));
}

// PrunTreeDB
void open_prun_tree(Handle d, PruningSettings& s) {
  // Shows the remembered output mode, since mode clicks are stored and not read from the buttons
  // on OK.
  show_mode(d, s.mode);
  show_node_choice(d);
  set_check(d, s.combinable ? 125 : 124, true);
  // The count may stem from a data set with more taxa: a remembered 12 becomes 0 when there are
  // now 10. The assignment inside the call stores the corrected value too, so the field and the
  // settings agree.
  set_spin(d, 110, 111, 0, ntax - 1, s.up_to_taxa = within(s.up_to_taxa, ntax));
  set_spin(d, 121, 122, 0, ntax, s.more_than = within(s.more_than, ntax));
  set_check(d, 130, s.save_group != 0);
  set_spin(d, 131, 132, 0, 31, s.group);
  toggle_edit(d, 130, 131, 132);
}
// Builds for example "prunne &  =1;" from the defaults, or "pruncom *  [12]=3 >2 / >5 ;" for
// combinable components saved to RAM, node 12, up to 3, more than 2 and group 5.
bool text_prun_tree(Handle d, PruningSettings& s, std::string* text) {
  std::string node, more, group;
  // The chain stops at the first field refused, so the fields after it are not read.
  if (!node_part(d, &node) || !read_spin_value(d, 110, 111, &s.up_to_taxa) || !more_than_part(d, 121, 122, s, &more) ||
      !group_part(d, 130, 131, 132, s, " / >%i ", &group))
    return false;
  s.combinable = is_checked(d, 125);
  *text = std::string(s.combinable ? "pruncom " : "prunne ") + s.mode.text() + " " + node + "=" +
          std::to_string(s.up_to_taxa) + more + group + ";";
  return true;
}
bool command_prun_tree(Handle d, PruningSettings& s, long long id) {
  // Box 130 opens or closes the group field; the consensus buttons 124 and 125 need no action
  // because button 125 is read on OK.
  if (id == 130) toggle_edit(d, 130, 131, 132);
  return node_command(d, id) || mode_command(id, s.mode) || id == 130;
}

// PCRPruneDB
void open_pcr(Handle d, PruningSettings& s) {
  // Nodes start at "all" again; the strict or majority choice and the counts come from the
  // settings.
  show_node_choice(d);
  set_check(d, s.majority ? 152 : 151, true);
  // The fixed range 50 to 100 does not depend on the data, so the remembered cut needs no within.
  set_spin(d, 153, 154, 50, 100, s.majority_cut);
  toggle_edit(d, 152, 153, 154);
  set_spin(d, 110, 111, 0, ntax - 1, s.up_to_taxa = within(s.up_to_taxa, ntax));
  set_spin(d, 121, 122, 0, ntax, s.more_than = within(s.more_than, ntax));
  set_check(d, 300, s.save_group != 0);
  set_spin(d, 301, 302, 0, 31, s.group);
  toggle_edit(d, 300, 301, 302);
}
// Gives "pcrpr =1;" for the defaults and "pcrpr (maj 50) =1;" once majority is chosen.
bool text_pcr(Handle d, PruningSettings& s, std::string* text) {
  s.majority = is_checked(d, 152);
  std::string head = "pcrpr ", node, more, group;
  if (s.majority) {
    // The cut is read only for majority. With strict consensus its field is disabled and the
    // remembered cut stays.
    if (!read_spin_value(d, 153, 154, &s.majority_cut)) return false;
    head = printed("pcrpr (maj %i) ", s.majority_cut);
  }
  if (!node_part(d, &node) || !read_spin_value(d, 110, 111, &s.up_to_taxa) || !more_than_part(d, 121, 122, s, &more) ||
      !group_part(d, 300, 301, 302, s, " / >%i", &group))
    return false;
  *text = head + node + "=" + std::to_string(s.up_to_taxa) + more + group + ";";
  return true;
}
bool command_pcr(Handle d, PruningSettings&, long long id) {
  // Both buttons lead here because leaving majority must disable the cut field. This relies on
  // check_radio having already cleared button 152 when 151 is clicked.
  if (id == 151 || id == 152) toggle_edit(d, 152, 153, 154);
  if (id == 300) toggle_edit(d, 300, 301, 302);
  return node_command(d, id) || id == 151 || id == 152 || id == 300;
}

// ResolsDB
void open_resols(Handle d, PruningSettings& s) {
  show_mode(d, s.mode);
  show_node_choice(d);
}
// Builds "resols &  ;" by default and "resols &  [12];" for node 12.
bool text_resols(Handle d, PruningSettings& s, std::string* text) {
  std::string node;
  if (!node_part(d, &node)) return false;
  *text = std::string("resols ") + s.mode.text() + " " + node + ";";
  return true;
}
bool command_resols(Handle d, PruningSettings& s, long long id) { return node_command(d, id) || mode_command(id, s.mode); }

// PrupdnDB
void open_prupdn(Handle d, PruningSettings& s) {
  set_spin(d, 138, 139, 0, 31, s.from_group);
  set_spin(d, 131, 132, 0, 31, s.to_group);
  set_check(d, 120, s.tree_option != 0);
  // The upper end is held at 0 when no trees are present, where ntrees - 1 would be -1. The tree
  // number counts from 0, so with 5 trees it runs to 4.
  set_spin(d, 121, 122, 0, std::max(0, ntrees - 1), s.groups_tree = within(s.groups_tree, ntrees));
  toggle_edit(d, 120, 121, 122);
  set_check(d, s.downwards ? 134 : 133, true);
  set_spin(d, 135, 136, 0, 1000, s.penalty);
  // At least one set, matching the lower end of the spin range.
  set_spin(d, 110, 111, 1, 1000, std::max(1, s.sets));
  set_spin(d, 137, 140, 0, 1000, s.cutoff);
  set_check(d, 114, s.limit_option != 0);
  set_spin(d, 115, 116, 0, 32767, s.limit);
  toggle_edit(d, 114, 115, 116);
}
bool text_prupdn(Handle d, PruningSettings& s, std::string* text) {
  // Fields are collected in a local copy and assigned to s only when all were accepted.
  PruningSettings typed = s;
  if (!read_spin_value(d, 138, 139, &typed.from_group) || !read_spin_value(d, 131, 132, &typed.to_group)) return false;
  // Checked before the remaining fields, so equal groups are reported first.
  if (typed.from_group == typed.to_group) {
    refuse_in_dialog(d, "From/To taxon groups must be different!");
    return false;
  }
  typed.tree_option = is_checked(d, 120);
  typed.limit_option = is_checked(d, 114);
  typed.downwards = is_checked(d, 134);
  // The tree number and the limit are read only when their box is checked; whatever stands in a
  // disabled field cannot block OK, and the old number is kept.
  if ((typed.tree_option && !read_spin_value(d, 121, 122, &typed.groups_tree)) ||
      !read_spin_value(d, 135, 136, &typed.penalty) || !read_spin_value(d, 110, 111, &typed.sets) ||
      !read_spin_value(d, 137, 140, &typed.cutoff) || (typed.limit_option && !read_spin_value(d, 115, 116, &typed.limit)))
    return false;
  s = typed;
  char penalty[32];
  // Tenths become one decimal: 15 gives ":1.5 ". With the defaults the whole text is "prupdn 0 1
  // <:1.0 =1|0 ;". A cutoff of 0 is left out, while a missing limit is written as "|0 ".
  std::snprintf(penalty, sizeof penalty, ":%.1f ", s.penalty * 0.1);
  *text = "prupdn " + std::to_string(s.from_group) + " " + std::to_string(s.to_group) + " " +
          (s.tree_option ? "[" + std::to_string(s.groups_tree) + "]" : "") + (s.downwards ? ">" : "<") + penalty +
          "=" + std::to_string(s.sets) + (s.cutoff ? "&" + std::to_string(s.cutoff) : "") +
          (s.limit_option ? "|" + std::to_string(s.limit) + " " : "|0 ") + ";";
  return true;
}
bool command_prupdn(Handle d, PruningSettings&, long long id) {
  // The direction buttons 133 and 134 are only recognised here; text_prupdn reads their state on
  // OK.
  if (id == 120) toggle_edit(d, 120, 121, 122);
  if (id == 114) toggle_edit(d, 114, 115, 116);
  return id == 120 || id == 114 || id == 133 || id == 134;
}

// PrunMajDB
void open_prunmaj(Handle d, PruningSettings& s) {
  // In this dialog majority is set for button 152, labelled "Frequency Differences.", and clear
  // for 151, labelled "Majority".
  set_check(d, s.majority ? 152 : 151, true);
  // limit, more_than and up_to_taxa serve here as plain numbers with a fixed range, so they are
  // not checked against ntax.
  set_spin(d, 115, 118, 0, 32767, s.limit);
  set_spin(d, 121, 122, 0, 32767, s.more_than);
  set_spin(d, 110, 111, 0, 32767, s.up_to_taxa);
  set_check(d, 300, s.save_group != 0);
  set_spin(d, 301, 302, 0, 31, s.group);
  toggle_edit(d, 300, 301, 302);
}
bool text_prunmaj(Handle d, PruningSettings& s, std::string* text) {
  std::string group;
  if (!read_spin_value(d, 115, 118, &s.limit) || !read_spin_value(d, 121, 122, &s.more_than) ||
      !read_spin_value(d, 110, 111, &s.up_to_taxa) || !group_part(d, 300, 301, 302, s, " / >%i", &group))
    return false;
  // A set flag puts "*" into the command, so it stands for frequency differences here.
  s.majority = is_checked(d, 152);
  char head[96];
  // The limit is written twice inside the bracket. The defaults give "prunmaj[0 0; prunmaj =0
  // 1;", and with frequency differences "prunmaj[0 0; prunmaj =0 * 1;".
  std::snprintf(head, sizeof head, "prunmaj[%i %i; prunmaj =%i ", s.limit, s.limit, s.more_than);
  *text = std::string(head) + (s.majority ? "*" : "") + " " + std::to_string(s.up_to_taxa) + group + ";";
  return true;
}
bool command_prunmaj(Handle d, PruningSettings&, long long id) {
  if (id == 300) toggle_edit(d, 300, 301, 302);
  return id == 300 || id == 151 || id == 152;
}

// AgreeSubtreeDB
void open_agree(Handle d, PruningSettings& s) {
  set_check(d, 128, s.quick != 0);
  show_mode(d, s.mode);
}
// Default result is "prunne !&  ; ". The mode sign is chosen here and not by OutputMode::text,
// because it has to follow "!" or "+" without a blank, and the diagram mode adds nothing.
bool text_agree(Handle d, PruningSettings& s, std::string* text) {
  s.quick = is_checked(d, 128);
  *text = std::string("prunne ") + (s.quick ? "!" : "+") +
          (s.mode.radio == list_as_text ? "&" : s.mode.radio == save_to_ram ? "*" : "") + "  ; ";
  return true;
}
bool command_agree(Handle, PruningSettings& s, long long id) { return mode_command(id, s.mode) || id == 128; }

// ChkMovesDB
void open_chkmoves(Handle d, PruningSettings& s) {
  set_check(d, s.show_on_trees ? 101 : 100, true);
  // Works directly because sort holds a control id; it must therefore stay one of 102 to 104.
  set_check(d, s.sort, true);
  set_spin(d, 105, 106, 0, 32767, s.value_above);
  set_check(d, 113, s.add_to_group != 0);
  set_spin(d, 115, 116, 0, 31, s.moves_group);
  toggle_edit(d, 113, 115, 116);
}
bool text_chkmoves(Handle d, PruningSettings& s, std::string* text) {
  s.show_on_trees = is_checked(d, 101);
  // Showing on trees takes no further options, so the sort order, the value and the group are left
  // unread and keep their remembered values.
  if (s.show_on_trees) {
    *text = "chkmoves *; ";
    return true;
  }
  // Falls back to 103, number of moves, when neither of the others is checked; that order adds no
  // sign to the command.
  s.sort = is_checked(d, 102) ? 102 : is_checked(d, 104) ? 104 : 103;
  s.add_to_group = is_checked(d, 113);
  // The defaults give "chkmoves /0 ;"; sorted by distance, above 3 and into group 5 it is
  // "chkmoves [/3  >5 ;".
  if (!read_spin_value(d, 105, 106, &s.value_above) || (s.add_to_group && !read_spin_value(d, 115, 116, &s.moves_group)))
    return false;
  *text = std::string("chkmoves ") + (s.sort == 102 ? "[" : s.sort == 104 ? "&" : "") + "/" +
          std::to_string(s.value_above) + " " + (s.add_to_group ? " >" + std::to_string(s.moves_group) + " " : "") +
          ";";
  return true;
}
bool command_chkmoves(Handle d, PruningSettings&, long long id) {
  // Only the group box changes other controls. The buttons 100 to 104 are read on OK.
  if (id == 113) toggle_edit(d, 113, 115, 116);
  return id == 113 || (id >= 100 && id <= 104);
}

// The radio buttons that exclude each other (a number that is no radio
// button in a dialog is left alone there).
const std::vector<std::vector<int>> radio_groups = {
    {show_diagram, save_to_ram, list_as_text}, {all_nodes, one_node}, {124, 125}, {151, 152}, {133, 134},
    {100, 101}, {102, 103, 104}, {all_trees, select_trees, group_trees}, {all_taxa, select_taxa, group_taxa},
    {109, 110, 111}};

// Clears the other buttons of the clicked one's set and does not check the clicked one itself. The
// kind tests are needed because ids are reused: 110 is a tree button in ChkMovesDB but an edit
// field elsewhere, and 114 is a node button in some dialogs but a check box in PrupdnDB.
void check_radio(Handle dialog, long long id) {
  if (control_kind(dialog_item(dialog, static_cast<int>(id))) != K::radio) return;
  for (const std::vector<int>& group : radio_groups)
    if (std::find(group.begin(), group.end(), id) != group.end())
      for (int other : group)
        if (other != id && control_kind(dialog_item(dialog, other)) == K::radio) set_check(dialog, other, false);
}

// The position in this table is the template argument of pruning_dialog_proc, so a row moved or
// inserted needs the numbers in register_pruning_dialogs changed as well.
const PruningDialog pruning_dialogs[] = {
    {"PrunTreeDB", &prun_tree, true, all_trees, select_trees, group_trees, open_prun_tree, text_prun_tree,
     command_prun_tree, 1},
    {"PCRPruneDB", &pcr_prune, true, all_trees, select_trees, group_trees, open_pcr, text_pcr, command_pcr, 1},
    {"ResolsDB", &resols, true, all_trees, select_trees, group_trees, open_resols, text_resols, command_resols, 1},
    {"PrupdnDB", &prupdn, true, all_trees, select_trees, group_trees, open_prupdn, text_prupdn, command_prupdn, 1},
    {"PrunMajDB", &prunmaj, true, all_trees, select_trees, group_trees, open_prunmaj, text_prunmaj, command_prunmaj,
     1},
    {"AgreeSubtreeDB", &agree, false, all_trees, select_trees, group_trees, open_agree, text_agree, command_agree, 0},
    {"ChkMovesDB", &chkmoves, false, 109, 110, 111, open_chkmoves, text_chkmoves, command_chkmoves, 1},
};


// Returns 1 for the opening and for every command, known or not, and 0 for any other message.
long long pruning_proc(const PruningDialog& p, Handle dialog, unsigned message, long long wparam) {
  if (message == msg_init_dialog) {
    // Set before anything else, since later commands reach the settings through this pointer.
    settings = p.kept;
    if (!open_choices(dialog, p.all, p.group, p.with_taxa)) return 1;
    p.open(dialog, *settings);
    return 1;
  }
  if (message != msg_command) return 0;
  // Must run before the dispatch: the command functions ask is_checked which button is on, and the
  // tree and taxon choices put their own button back after a cancelled list.
  check_radio(dialog, wparam);
  if (wparam == p.all || wparam == p.select || wparam == p.group) {
    choose_trees(dialog, wparam, p.all, p.select, p.group);
  } else if (p.with_taxa && (wparam == all_taxa || wparam == select_taxa || wparam == group_taxa)) {
    choose_taxa(dialog, wparam);
  } else if (wparam == id_ok) {
    // The fields are read into a copy: a refused field leaves the
    // remembered settings as they were.
    PruningSettings typed = *settings;
    std::string text;
    // The dialog stays open with the arrays still allocated, so the user can correct the field and
    // press OK again.
    if (!p.text(dialog, typed, &text)) return 1;
    *settings = typed;
    // The dialog ends before the command runs. That works because the text is complete and the
    // scope arrays are released only in run_choices.
    end_dialog(dialog, p.result_after_run);
    run_choices(text, p.with_taxa);
  } else if (wparam == id_cancel) {
    cancel_choices(dialog);
  } else {
    // Works on the remembered settings directly, so an output mode clicked here is kept even if
    // the dialog is then cancelled; the other options are stored only on OK.
    p.command(dialog, *settings, wparam);
  }
  return 1;
}

// Each N makes a separate function with the dialog procedure's signature, which is how the shared
// code learns which table row it serves.
template <int N>
long long pruning_dialog_proc(Handle dialog, unsigned message, long long wparam, long long) {
  return pruning_proc(pruning_dialogs[N], dialog, message, wparam);
}

// Titled by its menu entry; the choices of trees, of taxa, of the output and
// of the consensus nodes each in a box of its own, so that a person sees
// which radio buttons go together.
DialogTemplate pruning_template(const char* name, const char* caption, std::vector<ControlTemplate> own,
                                bool with_taxa, int all = all_trees, int select = select_trees,
                                int group = group_trees) {
  // The tree buttons come first, then the taxon buttons, the dialog's own controls, and OK and
  // Cancel last.
  DialogTemplate t{name, caption, {{all, K::radio, "all trees"}, {select, K::radio, "select trees"},
                                   {group, K::radio, "group of trees"}}, {0, 0, 400, 300}};
  if (with_taxa)
    t.controls.insert(t.controls.end(), {{all_taxa, K::radio, "all taxa"}, {select_taxa, K::radio, "select taxa"},
                                         {group_taxa, K::radio, "group of taxa"}});
  t.controls.insert(t.controls.end(), own.begin(), own.end());
  t.controls.insert(t.controls.end(), {{id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}});
  put_in_groups(t, {{"Using...", {all, select, group}}});
  if (with_taxa) put_in_groups(t, {{"Include...", {all_taxa, select_taxa, group_taxa}}});
  // The boxes for output and nodes are added only if the dialog brought those controls along,
  // recognised by the first id of each set.
  for (const ControlTemplate& c : own) {
    if (c.id == show_diagram) put_in_groups(t, {{"Show/Save...", {show_diagram, save_to_ram, list_as_text}}});
    // The kind is tested too because 113 is a check box in ChkMovesDB, which must not get a node
    // box.
    if (c.id == all_nodes && c.kind == K::radio) put_in_groups(t, {{"Consensus nodes...", {all_nodes, one_node, node_edit, node_spin}}});
  }
  return t;
}

// Shared by the dialogs that call show_mode, so the ids here must stay those that OutputMode
// stores.
const std::vector<ControlTemplate> mode_controls = {
    {show_diagram, K::radio, "show/save tree diagram"}, {save_to_ram, K::radio, "save to RAM"},
    {list_as_text, K::radio, "list as text"}};
// Belongs with show_node_choice, node_part and node_command; a dialog using one of them needs all
// four controls.
const std::vector<ControlTemplate> node_controls = {{all_nodes, K::radio, "for all consensus nodes"},
                                                    {one_node, K::radio, "for consensus node"},
                                                    {node_edit, K::edit, ""},
                                                    {node_spin, K::updown, ""}};

// Copies the parts one after the other in the order given; repeated ids are not removed.
std::vector<ControlTemplate> joined(std::initializer_list<std::vector<ControlTemplate>> parts) {
  std::vector<ControlTemplate> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The two counts read by text_prun_tree and text_pcr; PrupdnDB and PrunMajDB reuse the same ids
// with controls of their own.
const std::vector<ControlTemplate> taxa_counts = {
    {110, K::edit, ""}, {111, K::updown, "... up to"}, {121, K::edit, ""}, {122, K::updown, "more than"}};

}  // namespace

// Registers each template and then its procedure. The ids listed here are repeated as bare numbers
// in the open, text and command functions, so a changed id has to be changed in both places.
void register_pruning_dialogs() {
  register_dialog_template(pruning_template(
      "PrunTreeDB", "Pruned Trees",
      joined({mode_controls, node_controls, taxa_counts,
              {{124, K::radio, "strict consensus"}, {125, K::radio, "combinable components"},
               {130, K::check, "save prunes to taxon group"}, {131, K::edit, ""}, {132, K::updown, ""}}}),
      true));
  register_dialog_template(pruning_template(
      "PCRPruneDB", "Iter PCR",
      joined({node_controls, taxa_counts,
              {{151, K::radio, "strict consensus"}, {152, K::radio, "Majority, cut"}, {153, K::edit, ""},
               {154, K::updown, ""}, {300, K::check, "save prunes to group"}, {301, K::edit, ""},
               {302, K::updown, ""}}}),
      true));
  register_dialog_template(pruning_template("ResolsDB", "Show Resolutions", joined({mode_controls, node_controls}), true));
  // Here 114 is the limit box with 115 and 116 as its field, not the node choice, so node_command
  // must not be used for this dialog.
  register_dialog_template(pruning_template(
      "PrupdnDB", "Optimize prunsets",
      {{138, K::edit, ""}, {139, K::updown, "from group"}, {131, K::edit, ""}, {132, K::updown, "to group"},
       {120, K::check, "groups from tree"}, {121, K::edit, ""}, {122, K::updown, ""}, {133, K::radio, "<"},
       {134, K::radio, ">"}, {135, K::edit, ""}, {136, K::updown, "pruning penalty"}, {110, K::edit, ""},
       {111, K::updown, "sets"}, {137, K::edit, ""}, {140, K::updown, "cutoff"}, {114, K::check, "limit"},
       {115, K::edit, ""}, {116, K::updown, ""}},
      true));
  register_dialog_template(pruning_template(
      "PrunMajDB", "Quick pruning heuristic",
      {{151, K::radio, "Majority"}, {152, K::radio, "Frequency Differences."}, {115, K::edit, ""},
       {118, K::updown, ""}, {121, K::edit, ""}, {122, K::updown, ""}, {110, K::edit, ""}, {111, K::updown, ""},
       {300, K::check, "save prunes to group"}, {301, K::edit, ""}, {302, K::updown, ""}},
      true));
  register_dialog_template(pruning_template(
      "AgreeSubtreeDB", "Agreement subtree(s)",
      joined({mode_controls, {{127, K::label, "if input trees are binary,  use"},
                              {128, K::check, "quick (heuristic) algorithm"}}}),
      false));
  // Passes 109 to 111 for the tree buttons and no taxon choice, in agreement with the ChkMovesDB
  // row of the table.
  register_dialog_template(pruning_template(
      "ChkMovesDB", "Swap and report moves",
      {{101, K::radio, "Show on tree(s)"}, {100, K::radio, "Report, sorted by..."}, {102, K::radio, "distance"},
       {103, K::radio, "number of moves"}, {104, K::radio, "rerooting depth"}, {105, K::edit, ""},
       {106, K::updown, "report values above"}, {113, K::check, "add taxa in"}, {114, K::label, "list to group"},
       {115, K::edit, ""}, {116, K::updown, ""}},
      false, 109, 110, 111));
  // The name and the number must point to the same row of pruning_dialogs; a mismatch would open
  // one dialog with the functions of another.
  register_menu_dialog("PrunTreeDB", pruning_dialog_proc<0>);
  register_menu_dialog("PCRPruneDB", pruning_dialog_proc<1>);
  register_menu_dialog("ResolsDB", pruning_dialog_proc<2>);
  register_menu_dialog("PrupdnDB", pruning_dialog_proc<3>);
  register_menu_dialog("PrunMajDB", pruning_dialog_proc<4>);
  register_menu_dialog("AgreeSubtreeDB", pruning_dialog_proc<5>);
  register_menu_dialog("ChkMovesDB", pruning_dialog_proc<6>);
}

// Puts the remembered options of all seven dialogs back to the defaults in PruningSettings. The
// tree and taxon choices need nothing here, as open_choices resets them at each opening.
void reset_pruning_dialogs() {
  for (PruningSettings* s : {&prun_tree, &pcr_prune, &resols, &prupdn, &prunmaj, &agree, &chkmoves})
    *s = PruningSettings{};
}
