// Consensus and comparison dialogs: consensus trees, group frequencies, the
// comparison of the groups of two trees, SPR distances, the collapsing rule,
// the outgroup and the block that frames character selections.
#include <cstdio>
#include <string>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/outgroup.h"
#include "interp/run_state.h"
#include "data/search_settings.h"
#include "engine/collapse.h"
#include "engine/engine_interface.h"
#include "engine/optimisation.h"
#include "interp/command_loop.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "platform/platform.h"
#include "trees/resampling.h"
#include "win/list_selection.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

// These ids serve two purposes: they name the radio buttons in the templates, and they are the
// values held in tree_choice and taxa_choice. Several dialogs share them, so changing one here
// changes it in the templates and procedures together.
constexpr int all_trees = 738, select_trees = 739, group_trees = 740;
constexpr int all_taxa = 741, select_taxa = 742, group_taxa = 747;
constexpr int show_tree = 743, to_ram = 744;

// Kept between openings; shared by ConsensusDB and GroupFreqsDB.
struct ConsensusSettings {
  // The int flags are 0 or 1 and are toggled with the logical not. The cuts are percentages
  // offered in spins, 50 to 100 for majority_cut and 0 to 100 for freq_cut.
  int strict = 1, majority = 0, freq_diffs = 0, combinable = 0, save_to_ram = 0, all_taxa = 1, all_trees = 1;
  int majority_cut = 50, freq_cut = 0;
};
// cons is the working copy the open dialog edits; kept_consensus is what the next opening starts
// from. Cancel drops the edits simply by never copying cons back.
ConsensusSettings kept_consensus, cons;
// These two are not part of the kept settings: each is set to 0 again when its dialog opens.
int pruned_location = 0, list_as_table = 0;

// The radio buttons of trees and of taxa in effect while a dialog is open:
// a list cancelled leaves the one chosen before it checked, alone.
int tree_choice = all_trees, taxa_choice = all_taxa;

// Rewrites all six radios from the two choice variables rather than from the button just clicked.
// When a list is cancelled the variables are unchanged, so the click on its radio is undone on
// screen.
void show_choices(Handle dialog) {
  for (int id : {all_trees, select_trees, group_trees}) set_check(dialog, id, id == tree_choice);
  for (int id : {all_taxa, select_taxa, group_taxa}) set_check(dialog, id, id == taxa_choice);
}

// The tree and taxon choices of the consensus dialogs; the taxa in scope are
// the ones left out.
void tree_taxon_choice(Handle dialog, int id) {
  // The consensus procedures send here the ids they don't handle themselves. In scope_trees a 1
  // means the tree is used, while in scope_taxa a 1 means the taxon is left out, so the tree and
  // taxon cases fill their arrays with opposite values.
  switch (id) {
    case all_trees:
      cons.all_trees = 1;
      tree_choice = all_trees;
      for (int t = 0; t < ntrees; ++t) scope_trees[t] = 1;
      break;
    case select_trees:
      // The choice moves only when the list is accepted. After a cancel, cons.all_trees and
      // tree_choice still describe the earlier choice, and show_choices puts its radio back.
      if (choose_into_scope(dialog, "Trees Included", "Trees Excluded", nullptr, scope_trees, ntrees)) {
        cons.all_trees = 0;
        tree_choice = select_trees;
      }
      break;
    case group_trees:
      set_selection_lists("Tree Groups Included", "Tree Groups Excluded", tree_group_names, tree_group_count);
      if (choose_groups(dialog, scope_trees, ntrees)) {
        cons.all_trees = 0;
        tree_choice = group_trees;
        add_group_members(nullptr, selection.flags.data(), scope_trees, ntrees);
      }
      break;
    case all_taxa:
      cons.all_taxa = 1;
      taxa_choice = all_taxa;
      for (int i = 0; i < ntax; ++i) scope_taxa[i] = 0;
      break;
    case select_taxa: {
      set_selection_lists("Taxa Included", "Taxa Excluded", taxon_names, ntax);
      // The list wants 1 for an included taxon and scope_taxa holds 1 for an excluded one, so the
      // values are turned over on the way in and again on the way out.
      for (int i = 0; i < ntax; ++i) selection.flags[static_cast<size_t>(i)] = scope_taxa[i] ? 0 : 1;
      // This break leaves only the switch, so show_choices still runs and restores the radio in
      // effect before the click.
      if (!open_selection_dialog(dialog)) break;
      // Stays true while no taxon is excluded. Flags 1 1 0 1 for four taxa give scope_taxa 0 0 1 0
      // and all_kept false; flags 1 1 1 1 give all zeros, and the choice then falls back to "all
      // taxa" although the list was used.
      bool all_kept = true;
      for (int i = 0; i < ntax; ++i) {
        scope_taxa[i] = 1 - selection.flags[static_cast<size_t>(i)];
        all_kept = all_kept && scope_taxa[i] == 0;
      }
      cons.all_taxa = all_kept;
      taxa_choice = all_kept ? all_taxa : select_taxa;
      break;
    }
    case group_taxa:
      // The groups picked here are the ones to eliminate, so their members go into scope_taxa as
      // they are, without the inversion the single-taxon list needs.
      set_selection_lists("Taxon Groups to Eliminate", "Taxon Groups Remain", taxon_group_names, 32);
      if (choose_groups(dialog, scope_taxa, ntax)) {
        cons.all_taxa = 0;
        taxa_choice = group_taxa;
        add_group_members(taxon_groups, selection.flags.data(), scope_taxa, ntax);
      }
      break;
    // An id that is none of the six radios changes nothing, and the radios are not redrawn.
    default: return;
  }
  show_choices(dialog);
}

// Opening a dialog with "all" already in effect writes nothing to the scope arrays; only a click
// on the radio does. This fills them at OK for a user who never touched those radios, so it must
// come before the command is run.
void complete_scopes() {
  if (cons.all_trees)
    for (int t = 0; t < ntrees; ++t) scope_trees[t] = 1;
  if (cons.all_taxa)
    for (int i = 0; i < ntax; ++i) scope_taxa[i] = 0;
}

void init_choices(Handle dialog) {
  // The kept settings record only "all" or "not all", so a choice made by groups comes back as
  // "select" at the next opening.
  tree_choice = cons.all_trees ? all_trees : select_trees;
  taxa_choice = cons.all_taxa ? all_taxa : select_taxa;
  show_choices(dialog);
  // Groups cannot be chosen while actions are being recorded; the single-item lists stay
  // available.
  if (recording_actions) {
    enable_item(dialog, group_trees, false);
    enable_item(dialog, group_taxa, false);
  }
}

// False when temporary collapsing is on with a rule above 3, that is 4, 5 or 6. ConsensusDB_proc
// uses it to decide whether control 200 can be enabled.
bool location_allowed() { return !(temp_collapse && get_collapse_rule() > 3); }

// An edit and its spin are filled together or blanked and disabled together. The number itself
// stays in cons, so turning an option off and on again brings back the stored value, not one typed
// since, because the edit is read only at OK.
void show_cut(Handle dialog, int on, int edit, int spin, int low, int value) {
  if (on) {
    set_spin(dialog, edit, spin, low, 100, value);
  } else {
    set_item_text(dialog, edit, "");
    enable_item(dialog, edit, false);
    enable_item(dialog, spin, false);
  }
}

// Returns 1 for a message it has dealt with and 0 for one it leaves alone. Clicks change only
// cons; at OK the choices become one line of commands, which is run after the dialog has been
// closed.
long long ConsensusDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    // The arrays allocated here must be released on each way out: the refusal for rule 4 below, OK
    // and Cancel.
    alloc_selection_arrays();
    cons = kept_consensus;
    // Clears the entries past the last tree in memory, so that marks there from an earlier use are
    // not taken up if the number of trees grows.
    for (int t = ntrees; t < maxtrees; ++t) scope_trees[t] = 0;
    int rule = get_collapse_rule();
    if (temp_collapse && rule != 0) {
      // The dialog closes itself before any control is set, since rule 4 cannot be applied
      // temporarily. The arrays have already been allocated and are freed first.
      if (rule == 4) {
        message_box("Trees cannot be temporarily collapsed with rule 4.n\nChange collapsing rule, or turn off temporary "
                    "collapsing.\n",
                    "ERROR", BoxButtons::ok, BoxIcon::error);
        free_selection_arrays();
        end_dialog(dialog, 0);
        return 1;
      }
      // Indexed by the collapsing rule. Entries 0 and 4 are empty because neither gets this far:
      // rule 0 takes the other branch and rule 4 has returned. The range test below covers rules
      // outside 0 to 6.
      const char* how[] = {"", "when max. branch length is zero", "when all anc/des state sets equal",
                           "when min. branch length is zero", "", "with SPR swapping", "with TBR swapping"};
      set_item_text(dialog, 108, std::string("Note: trees will be temporarily collapsed, ") +
                                     (rule >= 0 && rule <= 6 ? how[rule] : ""));
    } else {
      show_item(dialog, 108, false);
    }
    pruned_location = 0;
    enable_item(dialog, 200, cons.strict && location_allowed());
    set_check(dialog, 281, cons.strict);
    set_check(dialog, 614, cons.combinable);
    set_check(dialog, 617, cons.majority);
    set_check(dialog, 679, cons.freq_diffs);
    set_check(dialog, cons.save_to_ram ? to_ram : show_tree, true);
    show_cut(dialog, cons.majority, 748, 106, 50, cons.majority_cut);
    show_cut(dialog, cons.freq_diffs, 749, 107, 0, cons.freq_cut);
    init_choices(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  int id = static_cast<int>(wparam);
  switch (id) {
    case 281:
      cons.strict = !cons.strict;
      // The location of pruned taxa belongs to the strict consensus drawn as a diagram, so control
      // 200 needs strict on, an allowed collapsing rule and no saving to RAM.
      enable_item(dialog, 200, cons.strict && location_allowed() && !cons.save_to_ram);
      break;
    case 614: cons.combinable = !cons.combinable; break;
    case 617:
      cons.majority = !cons.majority;
      show_cut(dialog, cons.majority, 748, 106, 50, cons.majority_cut);
      break;
    case 679:
      cons.freq_diffs = !cons.freq_diffs;
      show_cut(dialog, cons.freq_diffs, 749, 107, 0, cons.freq_cut);
      break;
    case 200: pruned_location = !pruned_location; break;
    // The two destination radios are kept exclusive by hand: each one clears the other and brings
    // control 200 into line with the new destination.
    case show_tree:
      cons.save_to_ram = 0;
      set_check(dialog, to_ram, false);
      enable_item(dialog, 200, cons.strict && location_allowed());
      break;
    case to_ram:
      cons.save_to_ram = 1;
      set_check(dialog, show_tree, false);
      enable_item(dialog, 200, false);
      break;
    case id_ok: {
      // Both cuts are read before anything is kept or closed. If one cannot be read, the break
      // leaves the dialog open with kept_consensus untouched. A cut whose option is off is not
      // read, as its edit is blank.
      if (cons.majority && !read_spin_value(dialog, 748, 106, &cons.majority_cut)) break;
      if (cons.freq_diffs && !read_spin_value(dialog, 749, 107, &cons.freq_cut)) break;
      kept_consensus = cons;
      // Each consensus asked for adds its own command to the same text. Strict plus majority at
      // 50, shown as a diagram, gives " nel / ;major=50 / ;". The star is added when the result
      // goes to RAM.
      const char* ending = cons.save_to_ram ? " * / ; " : " / ;";
      std::string text = " ";
      if (cons.strict) {
        text += "nel";
        text += cons.save_to_ram ? " * / ; " : " / ";
        // The second slash asks for the pruned locations and is added only when taxa are left out
        // and a diagram is drawn, giving " nel / /;". The tick alone is not enough, since with all
        // taxa kept nothing is pruned.
        if (!cons.save_to_ram && !cons.all_taxa && pruned_location) text += "/";
        text += ";";
      }
      if (cons.combinable) text += std::string("comcom") + ending;
      if (cons.majority) text += "major=" + std::to_string(cons.majority_cut) + ending;
      if (cons.freq_diffs) text += "freqd=" + std::to_string(cons.freq_cut) + ending;
      // The selection arrays are no longer needed once the scopes hold the choice. The scopes are
      // completed and the dialog closed before the command runs.
      free_selection_arrays();
      complete_scopes();
      end_dialog(dialog, 1);
      run_scoped_action(text);
      break;
    }
    case id_cancel:
      free_selection_arrays();
      end_dialog(dialog, 0);
      break;
    default: tree_taxon_choice(dialog, id); break;
  }
  return 1;
}

// Works on the same cons and the same tree and taxon radios as ConsensusDB_proc, but reuses
// majority and freq_diffs as "raw frequencies" and "frequency differences". The cuts are not used
// here.
long long GroupFreqsDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    if (temp_collapse && !recording_actions) prepare_optimization();
    alloc_selection_arrays();
    cons = kept_consensus;
    // Opens with at least one measure ticked, as OK refuses to go on with none. Only the working
    // copy changes, so ConsensusDB sees the tick only if this dialog gets as far as storing its
    // settings.
    if (!cons.majority && !cons.freq_diffs) cons.majority = 1;
    list_as_table = 0;
    set_check(dialog, 617, cons.majority);
    set_check(dialog, 679, cons.freq_diffs);
    set_check(dialog, show_tree, true);
    // Control 108 is the edit for the tree number in this dialog, with 109 as its spin; in
    // ConsensusDB the same id 108 is a label.
    set_spin(dialog, 108, 109, 0, ntrees - 1, 0);
    init_choices(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  int id = static_cast<int>(wparam);
  switch (id) {
    case 617: cons.majority = !cons.majority; break;
    case 679: cons.freq_diffs = !cons.freq_diffs; break;
    case show_tree:
    case to_ram:
      // The "save to RAM" id is reused for "list as table", so here it sets list_as_table and
      // leaves cons.save_to_ram alone.
      list_as_table = id == to_ram;
      set_check(dialog, id == to_ram ? show_tree : to_ram, false);
      break;
    case id_ok: {
      if (!cons.majority && !cons.freq_diffs) {
        refuse_in_dialog(dialog, "Must calculate either frequencies or frequency diffrences");
        break;
      }
      // Only the four fields this dialog can change are copied. Copying the whole of cons is not
      // needed, and naming the fields keeps it plain that strict, combinable, the cuts and the
      // destination belong to ConsensusDB.
      kept_consensus.majority = cons.majority;
      kept_consensus.freq_diffs = cons.freq_diffs;
      kept_consensus.all_trees = cons.all_trees;
      kept_consensus.all_taxa = cons.all_taxa;
      std::string typed = item_text(dialog, 108, static_cast<size_t>(name_length));
      if (typed.empty()) {
        refuse_in_dialog(dialog, "Give tree number");
        break;
      }
      char* end = nullptr;
      long long tree = std::strtoll(typed.c_str(), &end, 10);
      // The first character must be a digit, which rejects signs and leading blanks that strtoll
      // would accept; *end rejects anything after the number. With 10 trees "9" passes, while
      // "10", "-1" and "3a" are refused.
      if (!std::isdigit(static_cast<unsigned char>(typed[0])) || *end != '\0' || tree >= ntrees) {
        refuse_in_dialog(dialog, typed + " is not a valid tree number");
        break;
      }
      char part[40];
      // Brackets ask for the tree diagram and parentheses for the table. Tree 3 with both measures
      // as a diagram gives " major [3] ; freqd [3] ; ".
      std::snprintf(part, sizeof part, list_as_table ? "(%lli) ; " : "[%lli] ; ", tree);
      std::string text = " ";
      if (cons.majority) text += std::string("major ") + part;
      if (cons.freq_diffs) text += std::string("freqd ") + part;
      free_selection_arrays();
      complete_scopes();
      end_dialog(dialog, 1);
      run_scoped_action(text);
      break;
    }
    case id_cancel:
      free_selection_arrays();
      end_dialog(dialog, 0);
      break;
    default: tree_taxon_choice(dialog, id); break;
  }
  return 1;
}

// Keeps nothing between openings: the two fields start at trees 0 and 1 each time.
long long CompareGroupsDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    set_spin(dialog, 734, 201, 0, ntrees - 1, 0);
    set_spin(dialog, 735, 202, 0, ntrees - 1, 1);
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    int a = 0, b = 0;
    // The second field is read only if the first was good, and either failure leaves the dialog
    // open for correction.
    if (!read_spin_value(dialog, 734, 201, &a) || !read_spin_value(dialog, 735, 202, &b)) return 1;
    end_dialog(dialog, 1);
    char text[80];
    // The order matters: the groups of the first tree that are absent from the second are shown.
    // Trees 0 and 1 give " tcomp 0 1 ; ".
    std::snprintf(text, sizeof text, " tcomp %i %i ; ", a, b);
    run_shell_action(text);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// A level count of 0 means the calculation is not stratified, and the command then carries no
// level part.
struct SprSettings {
  int replications = 10, show_moves = 0, levels = 0, weight_moves = 0;
  double strength = 0.1;
};
// There is no working copy here. The two check boxes change this object at once, so their state
// outlasts Cancel; the numbers are stored only at OK.
SprSettings spr_settings;

long long SprDistanceDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    set_spin(dialog, 734, 201, 0, ntrees - 1, 0);
    set_spin(dialog, 735, 202, 0, ntrees - 1, 1);
    set_spin(dialog, 203, 204, 1, 32767, spr_settings.replications);
    set_spin(dialog, 208, 209, 0, 1000, spr_settings.levels);
    set_check(dialog, 207, spr_settings.show_moves);
    set_check(dialog, 212, spr_settings.weight_moves);
    char strength[32];
    std::snprintf(strength, sizeof strength, "%.3f", spr_settings.strength);
    // The strength is shown only while moves are weighted. The stored value is kept meanwhile, so
    // ticking the box again brings it back with three decimals.
    set_item_text(dialog, 213, spr_settings.weight_moves ? strength : "");
    enable_item(dialog, 213, spr_settings.weight_moves);
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == 207) {
    spr_settings.show_moves = !spr_settings.show_moves;
  } else if (wparam == 212) {
    spr_settings.weight_moves = !spr_settings.weight_moves;
    char strength[32];
    std::snprintf(strength, sizeof strength, "%.3f", spr_settings.strength);
    set_item_text(dialog, 213, spr_settings.weight_moves ? strength : "");
    enable_item(dialog, 213, spr_settings.weight_moves);
  } else if (wparam == id_ok) {
    int a = 0, b = 0, replications = 0, levels = 0;
    // All four numbers go into locals first, so one bad field leaves the stored replications and
    // levels as they were.
    if (!read_spin_value(dialog, 734, 201, &a) || !read_spin_value(dialog, 735, 202, &b) ||
        !read_spin_value(dialog, 203, 204, &replications) || !read_spin_value(dialog, 208, 209, &levels))
      return 1;
    if (spr_settings.weight_moves) spr_settings.strength = std::strtod(item_text(dialog, 213, 80).c_str(), nullptr);
    spr_settings.replications = replications;
    spr_settings.levels = levels;
    end_dialog(dialog, 1);
    char text[120];
    // The text is built in up to three pieces, with n as the place where the next one starts.
    // Trees 0 and 1, 10 replications and 3 levels give " sprdiff 0 1 10x3 ; "; with levels 0 the
    // "x3" is missing. The buffer has room for the longest numbers, so n stays inside it.
    int n = std::snprintf(text, sizeof text, spr_settings.show_moves ? " sprdiff * %i %i %i" : " sprdiff %i %i %i", a, b,
                          replications);
    if (levels > 0) n += std::snprintf(text + n, sizeof text - size_t(n), "x%i", levels);
    std::snprintf(text + n, sizeof text - size_t(n), " ; ");
    run_shell_action(text);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// The rule in force is asked for at each opening and changed only by the command, so nothing is
// stored here. The radio ids are 100 plus the rule number, and the arithmetic below relies on
// that.
long long TreeCollapsingDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    set_check(dialog, collapse_rule_dialog_id(), true);
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam >= 100 && wparam <= 106) {
    // Sets each of the seven radios, checking the clicked one and clearing the rest.
    for (int id = 100; id <= 106; ++id) set_check(dialog, id, id == wparam);
  } else if (wparam == id_ok) {
    // Stays 0, no collapsing, if no radio is checked. With radio 103 checked the command is "coll
    // 3;".
    int rule = 0;
    for (int id = 100; id <= 106; ++id)
      if (is_checked(dialog, id)) rule = id - 100;
    end_dialog(dialog, 1);
    mark_setting_command();
    run_shell_action("coll " + std::to_string(rule) + ";");
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// The item of a combo box chosen by the typed text: a number, the selected
// item, or the first item whose text the typed one begins (any case).
int combo_choice(Handle dialog, int combo_id, const std::string& typed, bool* by_number) {
  *by_number = !typed.empty() && std::isdigit(static_cast<unsigned char>(typed[0]));
  // A text that starts with a digit is taken as a number even if an item's name starts that way,
  // and atoi ignores what follows the digits. The range is not tested here, so callers compare the
  // result with their own limit.
  if (*by_number) return std::atoi(typed.c_str());
  Handle combo = dialog_item(dialog, combo_id);
  // A selected item wins over the typed text. The result is the data stored with the item, which
  // the callers set to the taxon or block number.
  for (int i = 0; i < list_count(combo); ++i)
    if (list_selected(combo, i)) return static_cast<int>(list_data(combo, i));
  // An empty text is the beginning of every name, so without this test the search below would
  // return the first item.
  if (typed.empty()) return -1;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // plain char can give for accented letters.
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // rfind with position 0 can match only at the start, so this is a prefix test. Typing "ho" finds
  // "Homo" but not "Echo", and of several matches the first in the list is returned.
  for (int i = 0; i < list_count(combo); ++i)
    if (lower(list_text(combo, i)).rfind(lower(typed), 0) == 0) return static_cast<int>(list_data(combo, i));
  return -1;
}

long long OutgroupDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    alloc_selection_arrays();
    set_selection_lists("", "", data_loaded() || recording_actions ? taxon_names : nullptr, ntax);
    Handle combo = dialog_item(dialog, 697);
    // The taxon number is stored as the item's data, which is what combo_choice returns.
    for (int i = 0; i < ntax; ++i) list_add(combo, selection_item_name(i), i);
    // An outgroup outside the present taxa is left unselected.
    if (outgroup >= 0 && outgroup < ntax) list_select(combo, outgroup, true);
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    bool by_number = false;
    int taxon = combo_choice(dialog, 697, item_text(dialog, 697, static_cast<size_t>(name_length)), &by_number);
    // A typed number and a chosen name are handled apart. A number starts with a digit, so only
    // the upper limit is tested; a name that was not found comes back as -1. Only the name route
    // calls mark_setting_command.
    if (by_number) {
      if (taxon >= ntax) {
        refuse_in_dialog(dialog, "No taxon selected!");
        return 1;
      }
      free_selection_arrays();
      end_dialog(dialog, 1);
      DOQOR("outgroup %i;", taxon);
      return 1;
    }
    if (taxon < 0) {
      refuse_in_dialog(dialog, "No taxon selected!");
      return 1;
    }
    free_selection_arrays();
    end_dialog(dialog, 1);
    mark_setting_command();
    DOQOR("outgr %i;", taxon);
  } else if (wparam == id_cancel) {
    free_selection_arrays();
    end_dialog(dialog, 0);
  }
  return 1;
}

void print_frame_block() {
  // Both the table of names and a single entry may be null, and the message then gives the number
  // alone.
  const char* name = block_names && block_names[frame_block] ? block_names[frame_block] : nullptr;
  if (name) out_printf("Using block %i (%s) as frame for character selections\n", frame_block, name);
  else out_printf("Using block %i as frame for character selections\n", frame_block);
}

long long SelectBlockDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    alloc_selection_arrays();
    // Blocks are numbered from 0 to block_count inclusive, hence one more name than block_count.
    // For the same reason the test at OK is "greater than", where the outgroup dialog uses
    // "greater or equal".
    set_selection_lists("", "", block_names, block_count + 1);
    Handle combo = dialog_item(dialog, 470);
    for (int b = 0; b <= block_count; ++b) list_add(combo, selection_item_name(b), b);
    if (frame_block <= block_count) list_select(combo, frame_block, true);
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    bool by_number = false;
    int block = combo_choice(dialog, 470, item_text(dialog, 470, static_cast<size_t>(name_length)), &by_number);
    if (by_number && block > block_count) {
      refuse_in_dialog(dialog, "Wrong block number");
      return 1;
    }
    if (!by_number && block < 0) {
      refuse_in_dialog(dialog, "No block selected!");
      return 1;
    }
    free_selection_arrays();
    // The frame must be set before print_frame_block, which reads it from the global.
    frame_block = block;
    print_frame_block();
    // A block chosen by name also sends an empty command, clears the search mark and ends the
    // dialog with 1. One typed as a number only sets and reports the frame, and the dialog ends
    // with 0.
    if (!by_number) run_shell_action(";");
    scroll_display_to_end();
    if (!by_number) clear_search_mark();
    end_dialog(dialog, by_number ? 0 : 1);
  } else if (wparam == id_cancel) {
    free_selection_arrays();
    end_dialog(dialog, 0);
  }
  return 1;
}


long long ConsOptsDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  // The procedure is called once for each message, so the choices must outlive a call. They are
  // taken afresh from the program's settings at each opening, which is why Cancel has nothing to
  // undo.
  static int collapse = 0, exclude = 0;
  if (message == msg_init_dialog) {
    collapse = temp_collapse;
    exclude = ignore_unshared;
    set_check(dialog, exclude ? 101 : 100, true);
    set_check(dialog, collapse ? 104 : 106, true);
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case 100:
    case 101:
      exclude = wparam == 101;
      set_check(dialog, wparam == 101 ? 100 : 101, false);
      break;
    case 104:
    case 106:
      collapse = wparam == 104;
      set_check(dialog, wparam == 104 ? 106 : 104, false);
      break;
    case id_ok:
      end_dialog(dialog, 1);
      mark_setting_command();
      // Both settings are sent each time, changed or not. Collapsing on with all taxa included
      // gives "colla +; unsha-;".
      run_shell_action(std::string("colla ") + (collapse ? "+; unsha" : "-; unsha") + (exclude ? "=;" : "-;"));
      break;
    case id_cancel: end_dialog(dialog, 0); break;
    default: break;
  }
  return 1;
}

// mode 1 discards duplicates of any length and mode 2 filters by length. The code sets at most one
// of more_on and shorter_on, and neither in mode 1. constraints is 0 to ignore them, 1 to delete
// trees that don't fulfil them and -1 to delete those that do.
struct FilterSettings {
  int mode = 1, collapse = 0, constraints = 0;
  bool more_on = false, shorter_on = false;
  double more_than = 0, shorter_than = 0;
};
FilterSettings kept_filter, filter;

// A real number typed in an edit, in 0 to 30000.
bool read_limit(Handle dialog, int edit, double* value) {
  std::string typed = item_text(dialog, edit, 80);
  char* end = nullptr;
  double number = std::strtod(typed.c_str(), &end);
  // An empty text is refused because strtod would read it as 0. The range is tested through a
  // negation so that "nan", which fails both comparisons, is refused too. On refusal the caller's
  // value is not touched.
  if (typed.empty() || *end != '\0' || !(number >= 0 && number <= 30000)) {
    refuse_in_dialog(dialog, "Value must be a number from 0 to 30000");
    return false;
  }
  *value = number;
  return true;
}

void show_limit(Handle dialog, int edit, int spin, bool on, double value) {
  if (on) {
    // The spin works in whole numbers. With kimp_on the exact value is then written over it, so
    // 2.5 is first set as 2 and then shown as "2.5".
    set_spin(dialog, edit, spin, 0, 30000, static_cast<int>(value));
    if (kimp_on) {
      char text[40];
      std::snprintf(text, sizeof text, "%g", value);
      set_item_text(dialog, edit, text);
    }
  } else {
    set_item_text(dialog, edit, "");
    enable_item(dialog, edit, false);
    enable_item(dialog, spin, false);
  }
}

long long TreeFilterDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    filter = kept_filter;
    // With a suboptimal value set, a kept length filter opens as "more than", whichever of the
    // mode 2 choices was kept.
    if (subopt != 0 && filter.mode == 2) {
      filter.more_on = true;
      filter.shorter_on = false;
    }
    // A constraint choice kept from before is dropped when there are no constraints to apply.
    // Otherwise its bracket would still go into the command with the radios disabled.
    if (!constraint_lock) {
      filter.constraints = 0;
      for (int id = 112; id <= 115; ++id) enable_item(dialog, id, false);
    }
    // Mode 2 with neither limit on is plain "suboptimal", button 102.
    set_check(dialog, filter.mode == 1 ? 101 : filter.more_on ? 103 : filter.shorter_on ? 104 : 102, true);
    show_limit(dialog, 106, 117, filter.mode == 2 && filter.more_on, filter.more_than);
    show_limit(dialog, 105, 118, filter.mode == 2 && filter.shorter_on, filter.shorter_than);
    set_check(dialog, filter.collapse ? 110 : 111, true);
    if (constraint_lock) set_check(dialog, filter.constraints == 0 ? 112 : filter.constraints == 1 ? 113 : 114, true);
    return 1;
  }
  if (message != msg_command) return 0;
  int id = static_cast<int>(wparam);
  auto only = [&](int chosen, std::initializer_list<int> group) {
    for (int other : group) set_check(dialog, other, other == chosen);
  };
  switch (id) {
    case 101:
    case 102:
      filter.mode = id == 101 ? 1 : 2;
      // Blanks both fields but leaves more_than and shorter_than alone, so choosing 103 or 104
      // again brings the earlier number back.
      filter.more_on = filter.shorter_on = false;
      show_limit(dialog, 106, 117, false, 0);
      show_limit(dialog, 105, 118, false, 0);
      only(id, {101, 102, 103, 104});
      break;
    case 103:
    case 104:
      filter.mode = 2;
      filter.more_on = id == 103;
      filter.shorter_on = id == 104;
      show_limit(dialog, 106, 117, filter.more_on, filter.more_than);
      show_limit(dialog, 105, 118, filter.shorter_on, filter.shorter_than);
      only(id, {101, 102, 103, 104});
      break;
    case 110:
    case 111:
      filter.collapse = id == 110;
      only(id, {110, 111});
      break;
    case 112: filter.constraints = 0; only(id, {112, 113, 114}); break;
    case 113:
    case 114:
      if (constraint_lock) {
        filter.constraints = id == 113 ? 1 : -1;
        only(id, {112, 113, 114});
      } else {
        // The click has already checked the button, so it is taken off again when there are no
        // constraints.
        set_check(dialog, id, false);
      }
      break;
    // The rule dialog opens on top of this one, and its OK runs its own command at once.
    // Cancelling the filter afterwards does not undo the new rule.
    case 701: dialog_box("TreeCollapsingDB", dialog, TreeCollapsingDB_proc); break;
    case id_ok: {
      // The parts must come in this order: keyword, star for collapsing, bracket for constraints,
      // then the limit. Discarding trees shorter than 3 steps, with collapsing and "delete if
      // fulfilled", gives "best*]-3;".
      std::string text = filter.mode == 1 ? "unique" : "best";
      if (filter.collapse) text += "*";
      if (filter.constraints == 1) text += "[";
      if (filter.constraints == -1) text += "]";
      char number[64];
      if (filter.mode == 2 && filter.more_on) {
        // A refused number leaves the dialog open. kept_filter is written only after the limit has
        // been read.
        if (!read_limit(dialog, 106, &filter.more_than)) break;
        // With kimp_on the limit goes out with five decimals, 2.5 as "2.50000"; otherwise the
        // fraction is cut off and 2.5 becomes "2". The minus sign further down is what tells
        // "shorter than" from "more than".
        if (kimp_on) std::snprintf(number, sizeof number, "%.5f", filter.more_than);
        else std::snprintf(number, sizeof number, "%i", static_cast<int>(filter.more_than));
        text += number;
      }
      if (filter.mode == 2 && filter.shorter_on) {
        if (!read_limit(dialog, 105, &filter.shorter_than)) break;
        if (kimp_on) std::snprintf(number, sizeof number, "-%.5f", filter.shorter_than);
        else std::snprintf(number, sizeof number, "-%i", static_cast<int>(filter.shorter_than));
        text += number;
      }
      text += ";";
      kept_filter = filter;
      end_dialog(dialog, 1);
      run_shell_action(text);
      break;
    }
    case id_cancel: end_dialog(dialog, 0); break;
    default: break;
  }
  return 1;
}

// randomize and stability are both a switch and a count: 0 is off, another value is the number of
// times. With both 0 the program just issues a warning when trees are incompatible. randomize is
// tested first and so takes precedence.
struct MixSettings {
  int randomize = 0, stability = 3, every = 5, show = 0;
};
MixSettings kept_mix, mix;
// Set to 1 at each opening, so unlike the consensus dialogs this one does not remember an earlier
// tree or taxon selection.
int mix_all_trees = 1, mix_all_taxa = 1;

void mix_field(Handle dialog, int edit, int spin, bool on, int low, int high, int value) {
  if (on) {
    set_spin(dialog, edit, spin, low, high, value);
  } else {
    set_item_text(dialog, edit, "");
    enable_item(dialog, edit, false);
    enable_item(dialog, spin, false);
  }
}

void show_mix_fields(Handle dialog) {
  // Edit 109 belongs to "randomize", while 114 and 122 belong together to "achieve stability". One
  // call brings all three into line with mix, so it must follow each change of randomize or
  // stability.
  mix_field(dialog, 109, 111, mix.randomize != 0, 2, 10000, mix.randomize);
  mix_field(dialog, 114, 115, mix.randomize == 0 && mix.stability != 0, 1, 100, mix.stability);
  mix_field(dialog, 122, 123, mix.randomize == 0 && mix.stability != 0, 1, 20, mix.every);
}

long long MixTreesDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    alloc_selection_arrays();
    mix = kept_mix;
    mix_all_trees = mix_all_taxa = 1;
    set_check(dialog, mix.show ? 117 : 120, true);
    set_check(dialog, mix.randomize ? 106 : mix.stability ? 113 : 127, true);
    show_mix_fields(dialog);
    tree_choice = all_trees;
    taxa_choice = all_taxa;
    show_choices(dialog);
    if (recording_actions) {
      enable_item(dialog, group_trees, false);
      enable_item(dialog, group_taxa, false);
    }
    // With fewer than three trees the sequence choices are replaced by the warning and disabled,
    // along with the tree radios. This comes after the normal set-up because it overrides what
    // that has just enabled. The taxon radios stay usable.
    if (ntrees < 3) {
      mix.randomize = mix.stability = 0;
      set_check(dialog, 127, true);
      for (int id : {106, 113}) set_check(dialog, id, false);
      for (int id : {all_trees, select_trees, group_trees, 109, 111, 114, 115, 122, 123, 106, 113, 127})
        enable_item(dialog, id, false);
    }
    return 1;
  }
  if (message != msg_command) return 0;
  int id = static_cast<int>(wparam);
  switch (id) {
    case 106:
      // Returns to the kept count when there is one; anything below the field's minimum of 2
      // becomes 10. A kept 25 comes back as 25, a kept 0 gives 10.
      if (mix.randomize == 0) mix.randomize = kept_mix.randomize;
      if (mix.randomize < 2) mix.randomize = 10;
      mix.stability = 0;
      show_mix_fields(dialog);
      break;
    case 113:
      // The same return to the kept count, with 3 as the lowest value a click can give.
      if (mix.stability == 0) mix.stability = kept_mix.stability;
      if (mix.stability < 3) mix.stability = 3;
      mix.randomize = 0;
      show_mix_fields(dialog);
      break;
    case 127:
      mix.randomize = mix.stability = 0;
      show_mix_fields(dialog);
      break;
    case 117:
    case 120:
      mix.show = id == 117;
      set_check(dialog, id == 117 ? 120 : 117, false);
      break;
    case all_trees:
      // Only the flag is set; scope_trees is filled at OK, unlike in tree_taxon_choice, which
      // fills it on the click.
      mix_all_trees = 1;
      tree_choice = all_trees;
      show_choices(dialog);
      break;
    case all_taxa:
      mix_all_taxa = 1;
      taxa_choice = all_taxa;
      show_choices(dialog);
      break;
    case select_trees:
      if (choose_into_scope(dialog, "Trees Included", "Trees Excluded", nullptr, scope_trees, ntrees)) {
        mix_all_trees = 0;
        tree_choice = select_trees;
      }
      show_choices(dialog);
      break;
    case group_trees:
      set_selection_lists("Tree Groups Included", "Tree Groups Excluded", tree_group_names, 32);
      if (choose_groups(dialog, scope_trees, ntrees)) {
        mix_all_trees = 0;
        tree_choice = group_trees;
        add_group_members(nullptr, selection.flags.data(), scope_trees, ntrees);
      }
      show_choices(dialog);
      break;
    case select_taxa:
      // Kept taxa are 1 while the dialog is open; inverted at OK.
      set_selection_lists("Taxa to Include", "Taxa to Exclude", taxon_names, ntax);
      // With all taxa in effect scope_taxa does not yet hold this dialog's marks, so each taxon
      // starts as included. Otherwise the earlier marks are offered again, reduced to 0 or 1.
      for (int i = 0; i < ntax; ++i) selection.flags[size_t(i)] = mix_all_taxa ? 1 : static_cast<signed char>(scope_taxa[i] != 0);
      if (open_selection_dialog(dialog)) {
        mix_all_taxa = 0;
        taxa_choice = select_taxa;
      }
      for (int i = 0; i < ntax; ++i) scope_taxa[i] = selection.flags[size_t(i)];
      show_choices(dialog);
      break;
    case group_taxa:
      set_selection_lists("Taxon Groups to Include", "Taxon Groups To Exclude", taxon_group_names, 32);
      if (choose_groups(dialog, scope_taxa, ntax)) {
        mix_all_taxa = 0;
        taxa_choice = group_taxa;
        // Members are marked as taxa to keep here, the reverse of the consensus dialogs, where the
        // chosen groups are eliminated. The inversion at OK makes up for it.
        add_group_members(taxon_groups, selection.flags.data(), scope_taxa, ntax);
      }
      show_choices(dialog);
      break;
    case id_ok: {
      // The fields are read into a copy, so a refused number leaves mix as it was. Only the fields
      // of the chosen method are read, the others being blank.
      MixSettings typed = mix;
      if (typed.randomize && !read_spin_value(dialog, 109, 111, &typed.randomize)) break;
      if (!typed.randomize && typed.stability &&
          (!read_spin_value(dialog, 114, 115, &typed.stability) || !read_spin_value(dialog, 122, 123, &typed.every)))
        break;
      free_selection_arrays();
      if (mix_all_trees)
        for (int t = 0; t < ntrees; ++t) scope_trees[t] = 1;
      // Turns "kept" marks into the "left out" marks of scope_taxa: 1 0 1 becomes 0 1 0. It must
      // run exactly once, so it comes after the last check that could leave the dialog open.
      for (int i = 0; i < ntax; ++i) scope_taxa[i] = mix_all_taxa ? 0 : 1 - scope_taxa[i];
      kept_mix = typed;
      end_dialog(dialog, 1);
      char text[80];
      if (typed.randomize) std::snprintf(text, sizeof text, "mixtr  =%i ; ", typed.randomize);
      else if (typed.stability) std::snprintf(text, sizeof text, "mixtr  =[%i %i] ; ", typed.stability, typed.every);
      else std::snprintf(text, sizeof text, "mixtr  ;");
      // Position 5 is the first of the two blanks after "mixtr", kept free for this star. Ten
      // randomizations saved to RAM give "mixtr* =10 ; ", and stability 3 recalculated every 5
      // gives "mixtr* =[3 5] ; ".
      if (!typed.show) text[5] = '*';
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

// The six radios that the consensus, frequency and super-tree dialogs have in common, with the ids
// show_choices sets.
std::vector<ControlTemplate> choice_controls() {
  return {{all_trees, K::radio, "all trees"}, {select_trees, K::radio, "select trees"},
          {group_trees, K::radio, "group of trees"}, {all_taxa, K::radio, "all taxa"},
          {select_taxa, K::radio, "select taxa"}, {group_taxa, K::radio, "group of taxa"}};
}

// Takes the template by value and adds the buttons at the end, so it is called when the dialog's
// own controls are complete.
DialogTemplate with_buttons(DialogTemplate t, const char* cancel = "Cancel") {
  t.controls.insert(t.controls.end(), {{id_ok, K::button, "OK"}, {id_cancel, K::button, cancel}});
  return t;
}

}  // namespace

// The ids given here are the ones the procedures above test, and the names tie each template to
// its procedure, so a change on one side must be made on the other. Controls are added first, then
// put in groups, and the template is registered last.
void register_compare_dialogs() {
  DialogTemplate consensus{"ConsensusDB", "Consensus", choice_controls()};
  consensus.controls.insert(
      consensus.controls.end(),
      {{281, K::check, "Strict (=Nelsen)"}, {614, K::check, "Combinable Components"}, {617, K::check, "Majority Rule"},
       {748, K::edit, ""}, {106, K::updown, ""}, {679, K::check, "Frequency Diffs."}, {749, K::edit, ""},
       {107, K::updown, ""}, {show_tree, K::radio, "show/save tree diagram"}, {to_ram, K::radio, "save to RAM"},
       {108, K::label, ""}, {200, K::check, "show location of pruned taxa"}});
  // Each set of choices in the titled box that names it.
  put_in_groups(consensus, {{"Using...", {all_trees, select_trees, group_trees}},
                            {"Include...", {all_taxa, select_taxa, group_taxa}},
                            {"Show/Save...", {show_tree, to_ram}}});
  register_dialog_template(with_buttons(consensus));
  DialogTemplate freqs{"GroupFreqsDB", "Group frequencies", choice_controls()};
  freqs.controls.insert(freqs.controls.end(),
                        {{617, K::check, "Raw frequencies"}, {679, K::check, "Frequency Diffs."},
                         {show_tree, K::radio, "show/save tree diagram"}, {to_ram, K::radio, "list as table"},
                         {108, K::edit, ""}, {109, K::updown, "For groups in tree "}});
  put_in_groups(freqs, {{"Format...", {show_tree, to_ram}}});
  register_dialog_template(with_buttons(freqs));
  // Each field with its label before it.
  register_dialog_template(with_buttons({"CompareGroupsDB", "Compare groups",
                                         {{901, K::label, "Show groups of tree"}, {734, K::edit, ""},
                                          {201, K::updown, ""}, {902, K::label, "absent from tree"},
                                          {735, K::edit, ""}, {202, K::updown, ""}}},
                                        "cancel"));
  register_dialog_template(with_buttons(
      {"SprDistanceDB", "SPR distance",
       {{901, K::label, "Calculate SPR distance from tree"}, {734, K::edit, ""}, {201, K::updown, ""},
        {902, K::label, "to tree"}, {735, K::edit, ""}, {202, K::updown, ""}, {903, K::label, "Use"},
        {203, K::edit, ""}, {204, K::updown, "replications"}, {904, K::label, "Stratify calculations in"},
        {208, K::edit, ""}, {209, K::updown, "levels"},
        {207, K::check, "Show moves (as tree-diagrams)"}, {212, K::check, "Weight moves with strength"},
        {213, K::edit, ""}}},
      "cancel"));
  // Ids 100 to 106 must stay in the order of rules 0 to 6, as the procedure subtracts 100 to get
  // the rule.
  register_dialog_template(with_buttons(
      {"TreeCollapsingDB", "Tree collapsing",
       {{100, K::radio, "none"}, {101, K::radio, "max. length = 0"}, {102, K::radio, "identical state sets"},
        {103, K::radio, "min. length = 0"}, {104, K::radio, "Rule 4"}, {105, K::radio, "SPR"},
        {106, K::radio, "TBR"}}},
      "CANCEL"));
  register_dialog_template(with_buttons({"OutgroupDB", "Outgroup taxon", {{100, K::label, "Use as outgroup:"}, {697, K::combo, ""}}}, "cancel"));
  register_dialog_template(
      with_buttons({"SelectBlockDB", "Select characters from block...", {{470, K::combo, ""}}}, "cancel"));
  DialogTemplate consense_options{
      "ConsOptsDB",
      "Consense options",
      {{101, K::radio, "exclude taxa missing from some tree(s) "}, {100, K::radio, "include all taxa present in a tree"},
       {106, K::radio, "consense trees as given"}, {104, K::radio, "temporarily collapse branches unsupported"},
       {105, K::label, "under collapsing criterion in effect"}}};
  put_in_groups(consense_options, {{"When consensing...", {101, 100}}});
  register_dialog_template(with_buttons(consense_options));
  // This local template hides the FilterSettings object of the same name for the rest of the
  // function.
  DialogTemplate filter{
      "TreeFilterDB",
      "Filter trees",
      {{101, K::radio, "of any length"}, {102, K::radio, "suboptimal"}, {103, K::radio, "more than "},
       {106, K::edit, ""}, {117, K::updown, "steps longer than best"}, {104, K::radio, "shorter than"},
       {105, K::edit, ""}, {118, K::updown, "steps"}, {110, K::radio, "collapse trees"}, {111, K::radio, "don't"},
       {701, K::button, "rules"}, {112, K::radio, "ignore"}, {113, K::radio, "delete if not fulfilled"},
       {114, K::radio, "delete if fulfilled"}}};
  put_in_groups(filter, {{"Discard duplicate trees which are  . . .", {101, 102, 103, 106, 117, 104, 105, 118}},
                         {"Collapsing . . . ", {110, 111, 701}},
                         {"Constraints . . .  ", {112, 113, 114}}});
  register_dialog_template(with_buttons(filter));
  DialogTemplate mixtrees{"MixTreesDB", "Create super-tree...", choice_controls()};
  mixtrees.controls.insert(
      mixtrees.controls.end(),
      {{127, K::radio, "Issue a warning"}, {106, K::radio, "randomize sequence"}, {109, K::edit, ""},
       {111, K::updown, "times"}, {113, K::radio, "achieve stability"}, {114, K::edit, ""}, {115, K::updown, "times"},
       {901, K::label, "re-calculate every"}, {122, K::edit, ""}, {123, K::updown, "randomizations"},
       {117, K::radio, "show/save tree diagram"}, {120, K::radio, "save tree to RAM"}});
  put_in_groups(mixtrees, {{"Using . . . ", {all_trees, select_trees, group_trees}},
                           {"Including . . . ", {all_taxa, select_taxa, group_taxa}},
                           {"if trees are incompatible ...", {127, 106, 109, 111, 113, 114, 115, 901, 122, 123}}});
  register_dialog_template(with_buttons(mixtrees));
  register_menu_dialog("ConsOptsDB", ConsOptsDB_proc);
  register_menu_dialog("TreeFilterDB", TreeFilterDB_proc);
  register_menu_dialog("MixTreesDB", MixTreesDB_proc);
  register_menu_dialog("ConsensusDB", ConsensusDB_proc);
  register_menu_dialog("GroupFreqsDB", GroupFreqsDB_proc);
  register_menu_dialog("CompareGroupsDB", CompareGroupsDB_proc);
  register_menu_dialog("SprDistanceDB", SprDistanceDB_proc);
  register_menu_dialog("TreeCollapsingDB", TreeCollapsingDB_proc);
  register_menu_dialog("OutgroupDB", OutgroupDB_proc);
  register_menu_dialog("SelectBlockDB", SelectBlockDB_proc);
}

// Only what lasts between openings is reset. The working copies cons, filter and mix are loaded
// from the kept ones when their dialogs open, so they need nothing here.
void reset_compare_dialogs() {
  kept_consensus = ConsensusSettings{};
  kept_filter = FilterSettings{};
  kept_mix = MixSettings{};
  spr_settings = SprSettings{};
}
