// The search dialogs: a traditional search, random trees, the random seed,
// the reference tree of comparisons and the number of character links.
#include <string>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "engine/collapse.h"
#include "interp/command_loop.h"
#include "interp/timers.h"
#include "platform/platform.h"
#include "win/data_view_resets.h"
#include "win/list_selection.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

// Kept between openings of TraditionalSearchDB.
struct TraditionalSettings {
  // The TBR bit counts only while the swapping bit is set, but it is kept when swapping is turned
  // off. Mode 5 is Wagner trees without swapping, and it still remembers TBR for when swapping
  // comes back.
  unsigned char mode = 7;  // bit 0 Wagner trees, bit 1 swapping, bit 2 TBR
  int replications = 10, trees_to_save = 10;
  int keep_all = 0, collapse_after = 0, stop_at_maxtrees = 0, enforce_constraints = 0, replace_existing = 1;
  // Overwritten with random_seed at every opening, so the seed is not carried from one opening to
  // the next.
  int seed = 0;
};
// search is the working copy that the controls change while the dialog is open. kept_search
// receives it only when OK succeeds, so a cancelled dialog leaves the earlier choices in place.
TraditionalSettings kept_search, search;

struct RandomTreeSettings {
  int trees = 10, polytomy_percent = 0, max_polytomy = 2;
};
RandomTreeSettings random_trees;

// These ids must match the template built in register_search_dialogs. They hold for this dialog
// alone: 107 is the replications spin here, but the polytomy spin in the random trees dialog.
constexpr int wagner = 774, from_ram = 110, seed_edit = 282, seed_spin = 108, repl_edit = 649, repl_spin = 107;
constexpr int stop_box = 121, stop_label = 122, no_swap = 111, spr = 775, tbr = 776, save_edit = 115,
              save_spin = 116;
constexpr int save_label = 117, per_label = 120, collapse_box = 113, keep_box = 119, enforce_box = 651,
              replace_box = 773;
constexpr int repl_label = 106, seed_label = 114;
// The label naming the single field of the small spin dialogs.
constexpr int field_label_id = 90;

bool wagner_on() { return search.mode & 1; }
// True when a replicate search is being defined by something other than the user dialog. The seed
// field is then left blank at opening and is not read when the user moves to trees from RAM.
bool replicate_only() { return defining_replicate_search && !search_from_user_dialog; }

void empty_spin(Handle dialog, int edit, int spin) {
  set_item_text(dialog, edit, "");
  enable_item(dialog, edit, false);
  enable_item(dialog, spin, false);
}

// Writes the numbers held in search back into the fields that empty_spin blanked. The seed is left
// out while a replicate search is defined, because the command built then carries no rseed.
void fill_wagner_fields(Handle dialog) {
  set_spin(dialog, repl_edit, repl_spin, 1, 32767, search.replications);
  set_spin(dialog, save_edit, save_spin, 1, 32767, search.trees_to_save);
  if (!defining_replicate_search) set_spin(dialog, seed_edit, seed_spin, 0, 32767, search.seed);
}

// The controls that follow the Wagner start: trees to save, keep all,
// replace existing on; stop at maxtrees off.
void wagner_controls(Handle dialog) {
  // Check marks are set again from search because trees_from_ram clears them on screen without
  // touching the flags, so the user's earlier choices reappear.
  for (int id : {save_label, per_label, keep_box, replace_box, repl_label, seed_label}) enable_item(dialog, id, true);
  set_check(dialog, keep_box, search.keep_all);
  set_check(dialog, replace_box, search.replace_existing);
  enable_item(dialog, stop_box, false);
  enable_item(dialog, stop_label, false);
  set_check(dialog, stop_box, search.stop_at_maxtrees);
}

// Brings mode, flags and controls into agreement before the user can act. The later clicks rely on
// this, since the check boxes flip a flag and do not read the box.
void init_traditional(Handle dialog) {
  search = kept_search;
  search.seed = random_seed;
  // With no trees in memory there is nothing to start from, so Wagner trees are forced. This has
  // to come before the wagner_on() tests below, which choose the controls to fill.
  if (ntrees == 0) {
    search.mode |= 1;
    enable_item(dialog, from_ram, false);
  }
  if (wagner_on()) {
    set_check(dialog, wagner, true);
    enable_item(dialog, stop_box, false);
    enable_item(dialog, stop_label, false);
  } else {
    // Starting from trees in RAM makes sense only with swapping, so the bit is set even if the
    // kept settings had it off. Kept mode 4 becomes 6, which is TBR.
    search.mode |= 2;
    for (auto [edit, spin] : {std::pair{seed_edit, seed_spin}, {repl_edit, repl_spin}}) empty_spin(dialog, edit, spin);
    enable_item(dialog, repl_label, false);
    enable_item(dialog, seed_label, false);
    set_check(dialog, from_ram, true);
    set_check(dialog, stop_box, search.stop_at_maxtrees);
  }
  // Exactly one swapping button is marked: mode 7 marks TBR, mode 3 marks SPR and mode 1 marks
  // "none".
  if (search.mode & 2) set_check(dialog, search.mode & 4 ? tbr : spr, true);
  else if (wagner_on()) set_check(dialog, no_swap, true);
  // Clearing the flag, and not just disabling the box, keeps finish_traditional from writing
  // "const=;" out of a choice kept from a time when constraints existed.
  if (!constraint_lock) {
    search.enforce_constraints = 0;
    enable_item(dialog, enforce_box, false);
  }
  if (wagner_on()) {
    set_spin(dialog, repl_edit, repl_spin, 1, 32767, search.replications);
    set_spin(dialog, save_edit, save_spin, 1, 32767, search.trees_to_save);
  }
  if (replicate_only()) empty_spin(dialog, seed_edit, seed_spin);
  else if (wagner_on()) set_spin(dialog, seed_edit, seed_spin, 0, 32767, search.seed);
  set_check(dialog, enforce_box, search.enforce_constraints);
  // The box shows unmarked for trees from RAM, where replacing does not apply, while
  // search.replace_existing keeps its value for a return to Wagner trees.
  set_check(dialog, replace_box, search.replace_existing && wagner_on());
  if (wagner_on()) {
    set_check(dialog, keep_box, search.keep_all);
  } else {
    for (int id : {replace_box, save_label, per_label, keep_box}) enable_item(dialog, id, false);
    empty_spin(dialog, save_edit, save_spin);
  }
  if (get_collapse_rule() == 0 || defining_replicate_search) enable_item(dialog, collapse_box, false);
  else set_check(dialog, collapse_box, search.collapse_after);
  if (defining_replicate_search) set_item_text(dialog, id_ok, "Ready");
  set_focus(dialog_item(dialog, id_ok));
}

// Switches the start to the trees in memory: the Wagner fields are blanked and disabled, and the
// maxtrees box becomes available.
void trees_from_ram(Handle dialog) {
  // The typed seed is saved first, because the field is emptied further down. If the read fails,
  // the previous seed stays in search.
  if (wagner_on() && !replicate_only()) {
    int seed = 0;
    if (read_spin_value(dialog, seed_edit, seed_spin, &seed)) search.seed = seed;
  }
  search.mode &= static_cast<unsigned char>(~1u);
  // "None" is not a valid choice without Wagner trees, so swapping is turned back on with the
  // method last chosen. Mode 5 has become 4 by here and ends as 6, so TBR is marked.
  if (!(search.mode & 2)) {
    search.mode |= 2;
    set_check(dialog, search.mode & 4 ? tbr : spr, true);
    set_check(dialog, no_swap, false);
  }
  set_check(dialog, wagner, false);
  enable_item(dialog, repl_label, false);
  enable_item(dialog, seed_label, false);
  for (auto [edit, spin] : {std::pair{repl_edit, repl_spin}, {seed_edit, seed_spin}, {save_edit, save_spin}})
    empty_spin(dialog, edit, spin);
  set_check(dialog, keep_box, false);
  for (int id : {keep_box, save_label, per_label, replace_box}) enable_item(dialog, id, false);
  set_check(dialog, replace_box, false);
  enable_item(dialog, stop_box, true);
  enable_item(dialog, stop_label, true);
  set_check(dialog, stop_box, search.stop_at_maxtrees);
}

// Serves both the Wagner button and the "none" button. Choosing no swapping while on trees from
// RAM therefore also moves the start to Wagner trees.
void start_from_wagner(Handle dialog, bool no_swapping) {
  // Tested before the mode bit is set below. If Wagner was already on, the fields may hold numbers
  // the user has typed, and refilling them would overwrite those.
  if (!wagner_on()) fill_wagner_fields(dialog);
  set_check(dialog, wagner, true);
  set_check(dialog, from_ram, false);
  search.mode |= 1;
  if (no_swapping) {
    // Only the swapping bit goes, so 7 becomes 5 and the TBR preference survives.
    search.mode &= static_cast<unsigned char>(~2u);
    set_check(dialog, spr, false);
    set_check(dialog, tbr, false);
  }
  enable_item(dialog, no_swap, true);
  wagner_controls(dialog);
}

// Reads the fields, keeps the settings and leaves the command text in dialog_text_result without
// running it. A false return means a field could not be read, and the dialog then stays open.
bool finish_traditional(Handle dialog) {
  if (wagner_on()) {
    // All numbers go into locals first, so a failed read changes neither search nor kept_search.
    // The seed starts from search.seed because its field is not read for a replicate search.
    int trees = 0, replications = 0, seed = search.seed;
    if (!read_spin_value(dialog, save_edit, save_spin, &trees)) return false;
    if (!read_spin_value(dialog, repl_edit, repl_spin, &replications)) return false;
    if (!defining_replicate_search && !read_spin_value(dialog, seed_edit, seed_spin, &seed)) return false;
    search.trees_to_save = trees;
    search.replications = replications;
    search.seed = seed;
  }
  kept_search = search;
  if (!defining_replicate_search) auto_collapse_searches = search.collapse_after ? 1 : 0;
  std::string& text = dialog_text_result;
  text.clear();
  // Three cases: constraints enforced, constraints present but switched off explicitly, and no
  // constraints, where nothing is written.
  if (search.enforce_constraints) text += "const=;";
  else if (constraint_lock) text += "const-; ";
  // With the default settings, seed 1 and no constraints, the text reads "keep 0 ; rseed 1 ; mult
  // 10 = norat tbr hold 10  nokeep ; ".
  if (wagner_on()) {
    if (search.replace_existing) text += "keep 0 ; ";
    if (defining_replicate_search) text += "mult " + std::to_string(search.replications) + " = norat ";
    else
      text += "rseed " + std::to_string(search.seed) + " ; mult " + std::to_string(search.replications) + " = norat ";
    // The number of trees to save is written only with swapping; "wag" takes none, though the
    // field must still be readable.
    if (search.mode & 2) text += std::string(search.mode & 4 ? "tbr hold " : "spr hold ") + std::to_string(search.trees_to_save) + " ";
    else text += "wag ";
    text += search.keep_all ? " keep ; " : " nokeep ; ";
  } else {
    // Mode 6 with the maxtrees box unmarked gives "bbreak = mulp  nofill tbr ; ". Replications,
    // seed and trees to save play no part here.
    text += "bbreak = mulp ";
    text += search.stop_at_maxtrees ? " fill " : " nofill ";
    text += search.mode & 4 ? "tbr ; " : "spr ; ";
  }
  return true;
}

// Returns 1 for messages it handles, including every command, and 0 for the rest. It never runs
// the search; that is left to whoever opened the dialog.
long long TraditionalSearchDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    init_traditional(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case from_ram: trees_from_ram(dialog); break;
    case no_swap: start_from_wagner(dialog, true); break;
    case wagner: start_from_wagner(dialog, false); break;
    case spr:
    case tbr:
      // Picking a method also turns swapping on, which matters when "none" was chosen before. The
      // start, Wagner or RAM, is left alone.
      search.mode |= 2;
      if (wparam == tbr) search.mode |= 4;
      else search.mode &= static_cast<unsigned char>(~4u);
      set_check(dialog, wparam == tbr ? spr : tbr, false);
      set_check(dialog, no_swap, false);
      break;
    case collapse_box: search.collapse_after = !search.collapse_after; break;
    case keep_box: search.keep_all = !search.keep_all; break;
    case stop_box: search.stop_at_maxtrees = !search.stop_at_maxtrees; break;
    case enforce_box: search.enforce_constraints = !search.enforce_constraints; break;
    case replace_box: search.replace_existing = !search.replace_existing; break;
    case id_ok:
      if (finish_traditional(dialog)) end_dialog(dialog, 1);
      break;
    case id_cancel: end_dialog(dialog, 0); break;
    default: break;
  }
  return 1;
}

// The menu's traditional search: the dialog, then its text.
long long ask_traditional_search(Handle dialog, unsigned message, long long wparam, long long lparam) {
  // The procedure must run first, since it builds the text and ends the dialog. An OK with an
  // unreadable field does not end it, so the dialog_ended test keeps a stale text from being run.
  long long result = TraditionalSearchDB_proc(dialog, message, wparam, lparam);
  if (message == msg_command && wparam == id_ok && dialog_ended(dialog)) {
    tree_view_mode = 0;
    run_shell_action(dialog_text_result);
  }
  return result;
}

long long RandtreesDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    // The kept maximum may come from a larger data set, so it is cut to the present number of
    // taxa.
    random_trees.max_polytomy = std::min(random_trees.max_polytomy, ntax);
    // While actions are recorded the limit is batch_max_trees; otherwise it is the free space in
    // the tree buffer. With maxtrees 100 and 95 trees held, room is 5, and a kept request of 10 is
    // offered as 5.
    int room = recording_actions ? batch_max_trees : maxtrees - ntrees;
    if (room <= 0) {
      message_box("Tree buffer is full", "ERROR", BoxButtons::ok, BoxIcon::error);
      end_dialog(dialog, 0);
      return 1;
    }
    set_spin(dialog, 100, 101, 1, room, std::min(random_trees.trees, room));
    set_spin_accel(dialog_item(dialog, 101), 10, 100);
    set_spin(dialog, 103, 104, 0, 99, random_trees.polytomy_percent);
    set_spin(dialog, 106, 107, 2, std::max(2, ntax), random_trees.max_polytomy);
    set_focus(dialog_item(dialog, id_ok));
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    // Filled separately so that the kept settings change only when all three fields have been
    // read.
    RandomTreeSettings typed;
    if (!read_spin_value(dialog, 100, 101, &typed.trees) || !read_spin_value(dialog, 103, 104, &typed.polytomy_percent) ||
        !read_spin_value(dialog, 106, 107, &typed.max_polytomy))
      return 1;
    random_trees = typed;
    end_dialog(dialog, 1);
    // With a zero percentage the short form is sent, and the maximum polytomy, though kept for the
    // next opening, is not passed on.
    if (typed.polytomy_percent)
      DOQOR("rand %i %i %i;", typed.trees, typed.polytomy_percent, typed.max_polytomy);
    else
      DOQOR("rand %i;", typed.trees);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

long long RandomSeedDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  // The "(time)" label is visible only while the spin control stands at 0.
  auto show_time_label = [dialog] { show_item(dialog, 101, control_position(dialog_item(dialog, 100)) == 0); };
  if (message == msg_init_dialog) {
    set_spin(dialog, 282, 100, 0, 32767, random_seed);
    set_spin_accel(dialog_item(dialog, 100), 50, 500);
    show_time_label();
    return 1;
  }
  // The scroll message copies the new position into the edit field and refreshes the label, which
  // would otherwise show the state from the opening.
  if (message == msg_vscroll) {
    set_item_int(dialog, 282, control_position(dialog_item(dialog, 100)));
    show_time_label();
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    int seed = 0;
    if (!read_spin_value(dialog, 282, 100, &seed)) return 1;
    end_dialog(dialog, 1);
    mark_setting_command();
    DOQOR("rseed %i;", seed);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

long long DefineReferenceDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    // Trees are numbered from 0, so with 5 trees the choice runs from 0 to 4.
    set_spin(dialog, 100, 101, 0, ntrees - 1, 0);
    set_spin_accel(dialog_item(dialog, 101), 10, 100);
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    int tree = 0;
    if (!read_spin_value(dialog, 100, 101, &tree)) return 1;
    end_dialog(dialog, 1);
    DOQOR("xcomp =%i;", tree);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

long long ALLOWXLINKSDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    set_spin(dialog, 99, 100, 0, 32, max_links);
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    int links = 0;
    if (!read_spin_value(dialog, 99, 100, &links)) return 1;
    end_dialog(dialog, 1);
    DOQOR("xlink=%i;", links);
    // Refreshed after the command has been issued, not before, so the menu does not reflect the
    // earlier link setting.
    update_menu_state();
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// The label, when given, stands before the field it names.
DialogTemplate spin_template(const char* name, const char* caption, int edit, int spin,
                             std::vector<ControlTemplate> more = {}, ControlTemplate label = {}) {
  // The finished order is label, edit, spin, extra controls, then OK and cancel. A label with id 0
  // counts as not given.
  DialogTemplate t{name, caption, {{edit, K::edit, ""}, {spin, K::updown, ""}}, {0, 0, 240, 120}};
  if (label.id) t.controls.insert(t.controls.begin(), label);
  t.controls.insert(t.controls.end(), more.begin(), more.end());
  t.controls.insert(t.controls.end(), {{id_ok, K::button, "OK"}, {id_cancel, K::button, "cancel"}});
  return t;
}

}  // namespace

void register_search_dialogs() {
  DialogTemplate traditional(
      {"TraditionalSearchDB",
       "Traditional search",
       {{wagner, K::radio, "Wagner trees"}, {from_ram, K::radio, "trees from RAM"}, {seed_edit, K::edit, ""},
        {seed_spin, K::updown, ""}, {seed_label, K::label, "random seed"}, {repl_edit, K::edit, ""},
        {repl_spin, K::updown, ""}, {repl_label, K::label, "repls. (number of add.seqs.)"},
        {stop_box, K::check, "stop when "}, {stop_label, K::label, "maxtrees hit"}, {no_swap, K::radio, "none"},
        {spr, K::radio, "subtree-pruning-regrafting (SPR)"}, {tbr, K::radio, "tree bisection reconnection (TBR)"},
        {save_edit, K::edit, ""}, {save_spin, K::updown, ""}, {save_label, K::label, "trees to save"},
        {per_label, K::label, "per replication:"}, {collapse_box, K::check, "collapse trees after the search"},
        {keep_box, K::check, "keep  all trees found "}, {enforce_box, K::check, "enforce constraints"},
        {replace_box, K::check, "replace existing trees"}, {id_ok, K::button, "Search"},
        {id_cancel, K::button, "Cancel"}}});
  // Grouping the buttons separates the choice of starting trees from the choice of swapping, two
  // independent settings in mode.
  put_in_groups(traditional, {{"Starting trees . . . ", {wagner, from_ram}}, {"Swapping algorithm . . . ", {no_swap, spr, tbr}}});
  register_dialog_template(traditional);
  // Each titled by its menu entry (the program's name said nothing), each
  // field with its label.
  DialogTemplate random_trees_dialog =
      spin_template("RandomTreesDB", "Random tree(s)", 100, 101,
                    {{103, K::edit, ""}, {104, K::updown, "Prob. of polytomy"}, {106, K::edit, ""},
                     {107, K::updown, "Maximum polytomy"}});
  // Index 1 is the spin control because this template is built without a label. Passing one would
  // shift the controls, and the text would land on the edit field.
  random_trees_dialog.controls[1].text = "Number of trees";
  register_dialog_template(random_trees_dialog);
  register_dialog_template(spin_template("RandomSeedDB", "Random Seed", 282, 100, {{101, K::label, "(time)"}},
                                         {102, K::label, "Set random seed to"}));
  register_dialog_template(spin_template("DefineReferenceDB", "Define reference", 100, 101, {},
                                         {102, K::label, "Use as reference tree"}));
  register_dialog_template(spin_template("ALLOWXLINKSDB", "Enable character interactions", 99, 100, {},
                                         {101, K::label, "Number of links:"}));
  // The menu gets the wrapper that runs the resulting text, while traditional_search_dialog opens
  // the same template with the bare procedure.
  register_menu_dialog("TraditionalSearchDB", ask_traditional_search);
  register_menu_dialog("RandomTreesDB", RandtreesDB_proc);
  register_menu_dialog("RandomSeedDB", RandomSeedDB_proc);
  register_menu_dialog("DefineReferenceDB", DefineReferenceDB_proc);
  register_menu_dialog("ALLOWXLINKSDB", ALLOWXLINKSDB_proc);
}

// Puts the kept choices back to their defaults. The working copy needs no reset, as
// init_traditional overwrites it at each opening.
void reset_search_dialogs() {
  kept_search = TraditionalSettings{};
  random_trees = RandomTreeSettings{};
}

// For callers that want the command text and not the search itself: after OK they find it in
// dialog_text_result. The dialog ends with 1 for OK and 0 for Cancel.
long long traditional_search_dialog(Handle owner) {
  return dialog_box("TraditionalSearchDB", owner, TraditionalSearchDB_proc);
}
