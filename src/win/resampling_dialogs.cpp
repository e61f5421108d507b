// The resampling, search time-out, implicit-enumeration and estimated
// consensus dialogs of the Analyze menu.
#include <cstdio>
#include <string>
#include <vector>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "interp/run_state.h"
#include "engine/collapse.h"
#include "interp/timers.h"
#include "win/analysis_dialogs.h"
#include "platform/platform.h"
#include "win/dialog_fields.h"
#include "win/list_selection.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

// ---- RESAMPLEDB -------------------------------------------------------------------------

constexpr int poisson = 102, standard = 103, jackknife = 104, symmetric = 105, abs_freq_box = 106, gc_box = 107,
              slopes_box = 108, jak_edit = 109, jak_spin = 110, sym_edit = 112, sym_spin = 113,
              implicit_radio = 121, traditional_radio = 122, vorntek_radio = 123, reps_edit = 124,
              reps_spin = 125, exclude_box = 132, bootstrap = 135, save_box = 137, cut_edit = 145, cut_spin = 146,
              tree_spin = 150, tree_edit = 151, collapse_radio = 154, groups_radio = 155, note_label = 157;

// resample holds what the open dialog shows, and resample_kept holds what the last OK accepted.
// Opening copies kept to working, OK writes both, and Cancel leaves kept untouched, so edits made
// in a cancelled dialog are lost. The type number also indexes the types table in finish_resample,
// so both must change together.
struct ResampleSettings {
  int type = 0;  // 0 symmetric, 1 jackknife, 2 Poisson, 3 standard bootstrap
  int replicates = 100;
  int sym_probability = 33, jak_probability = 36;
  // A bit mask flipped with exclusive or: 3 means absolute frequencies and GC together, 0 means no
  // output is chosen.
  int output = 2;  // 1 absolute frequencies, 2 GC, 4 slopes
  int save = 0;
  int summary = -1;  // -1 collapse below the cutoff, N >= 0 groups of tree N
  int cutoff = 1;
  int search = 1;  // 0 implicit enumeration, 1 traditional, 2 Vorntek
  // Search commands for one replicate, used when search is 1 or 2. With implicit enumeration a
  // fixed text is sent instead.
  std::string instructions;
  bool exclude = false;
};
ResampleSettings resample_kept, resample;
// Set once the default search text has been filled in, so a later opening does not overwrite
// instructions the user defined.
bool instructions_set = false;
// The taxa chosen for exclusion (one flag per taxon), kept between openings.
std::vector<int> excluded_taxa;

// The rule numbers do not match the wording: 1 is shown as "rule 3" and 3 as "rule 1". Rule 0
// never gets here from show_collapse_note, which words that case itself.
const char* collapse_rule_name(int rule) {
  switch (rule) {
    case 1: return "rule 3";
    case 2: return "\"amb=\"";
    case 3: return "rule 1";
    case 4: return "rule 4";
    case 5: return "SPR";
    case 6: return "TBR";
    default: return "";
  }
}

void show_collapse_note(Handle dialog) {
  int rule = get_collapse_rule();
  if (rule == 0) set_item_text(dialog, note_label, "Note: for consensing, trees will NOT be collapsed");
  else
    set_item_text(dialog, note_label,
                  std::string("Note: for consensing, trees will be collapsed with ") + collapse_rule_name(rule));
}

// An empty field leaves its setting alone. The command handlers rely on this: they blank a field
// after assigning its setting, so the read that starts the next update cannot replace the new
// value with old text. Only the field of the current summary mode is read.
void read_resample_fields(Handle dialog) {
  if (!field_empty(dialog, reps_edit)) resample.replicates = field_int(dialog, reps_edit);
  if (resample.summary == -1) {
    if (!field_empty(dialog, cut_edit)) resample.cutoff = field_int(dialog, cut_edit);
  } else if (!field_empty(dialog, tree_edit)) {
    resample.summary = field_int(dialog, tree_edit);
  }
}

// Call this before changing resample.type, because the type decides which of the two fields is
// read. With 40 typed for jackknifing, a click on Poisson first stores 40 in jak_probability; the
// update then clears the field.
void read_probability(Handle dialog) {
  if (resample.type == 1 && !field_empty(dialog, jak_edit)) resample.jak_probability = field_int(dialog, jak_edit);
  if (resample.type == 0 && !field_empty(dialog, sym_edit)) resample.sym_probability = field_int(dialog, sym_edit);
}

// Redraws the whole dialog from resample after each handled choice. The typed numbers are read
// first; otherwise the set_spin calls below would put the stored values over them.
void update_resample_dialog(Handle dialog) {
  ResampleSettings& r = resample;
  read_resample_fields(dialog);
  // Bootstrap is the heading of two variants, so it is checked together with either Poisson or
  // standard.
  set_check(dialog, bootstrap, r.type >= 2);
  set_check(dialog, poisson, r.type == 2);
  set_check(dialog, standard, r.type == 3);
  set_check(dialog, jackknife, r.type == 1);
  set_check(dialog, symmetric, r.type == 0);
  if (r.type == 1) set_spin(dialog, jak_edit, jak_spin, 1, 99, r.jak_probability);
  else clear_spin(dialog, jak_edit, jak_spin);
  enable_item(dialog, 111, r.type == 1);
  if (r.type == 0) set_spin(dialog, sym_edit, sym_spin, 1, 50, r.sym_probability);
  else clear_spin(dialog, sym_edit, sym_spin);
  enable_item(dialog, 114, r.type == 0);
  // Slopes are offered just for symmetric resampling and jackknifing, and need at least one tree
  // in memory.
  enable_item(dialog, slopes_box, r.type <= 1 && ntrees > 0);
  set_check(dialog, abs_freq_box, r.output & 1);
  set_check(dialog, gc_box, r.output & 2);
  set_check(dialog, slopes_box, r.output & 4);
  set_check(dialog, save_box, r.save != 0);
  set_check(dialog, exclude_box, r.exclude);
  set_check(dialog, implicit_radio, r.search == 0);
  set_check(dialog, traditional_radio, r.search == 1);
  set_check(dialog, vorntek_radio, r.search == 2);
  set_spin(dialog, reps_edit, reps_spin, 1, 32767, r.replicates);
  const bool slopes = r.output & 4;
  enable_items(dialog, {groups_radio, 156, tree_spin, tree_edit}, ntrees > 0);
  // Slopes and collapsing below a cutoff exclude each other, so the cutoff controls are greyed
  // while slopes are on.
  enable_items(dialog, {collapse_radio, 153, cut_spin, cut_edit}, !slopes);
  set_check(dialog, collapse_radio, r.summary == -1);
  set_check(dialog, groups_radio, r.summary != -1);
  if (r.summary == -1) {
    clear_spin(dialog, tree_edit, tree_spin);
    // The cutoff is shown when a frequency output is on and slopes are off. Output 2 shows it;
    // outputs 4 and 6 leave the field blank, which finish_resample accepts.
    if ((r.output & 3) && !slopes) set_spin(dialog, cut_edit, cut_spin, 1, 100, r.cutoff);
    else clear_spin(dialog, cut_edit, cut_spin);
  } else {
    clear_spin(dialog, cut_edit, cut_spin);
    set_spin(dialog, tree_edit, tree_spin, 0, ntrees - 1, r.summary);
  }
}

// Starts the working copy from the kept settings and then fits it to the trees and taxa now in
// memory, which may have changed since the last opening. Without the selection arrays the dialog
// is destroyed at once, before anything is copied.
bool init_resample(Handle dialog) {
  if (!alloc_selection_arrays()) {
    destroy_window(dialog);
    return false;
  }
  resample = resample_kept;
  // Trees count from 0, so a kept tree 3 is gone when only 3 trees remain, and the summary returns
  // to collapsing.
  if (resample.summary >= ntrees || ntrees == 0) resample.summary = -1;
  // With no trees the slopes box is greyed, so a choice of slopes alone gives way to GC.
  if (ntrees == 0 && resample.output == 4) resample.output = 2;
  // The flags are kept while the number of taxa stays the same. Another number clears them and
  // gives the vector the length that the loops over ntax need.
  if (excluded_taxa.size() != static_cast<size_t>(ntax)) excluded_taxa.assign(static_cast<size_t>(ntax), 0);
  set_spin_accel(dialog_item(dialog, reps_spin), 10, 100);
  if (!instructions_set) {
    instructions_set = true;
    // Both copies get the default: the flag is already up, so a Cancel after filling just the
    // working copy would leave the kept text empty at the next opening.
    resample_kept.instructions = resample.instructions = "mult1=hold1 nokeep tbr;";
  }
  show_collapse_note(dialog);
  update_resample_dialog(dialog);
  return true;
}

// The search of each replicate, defined in its own dialog (nothing run).
void define_replicate_search(Handle dialog, bool vorntek) {
  // The tree count is set to 0 while the search dialog is open, and the destructor puts it back
  // and lowers the flag on every way out of this function. The trees themselves are not touched,
  // just their count.
  const int kept_trees = ntrees;
  struct Restore {
    int trees;
    ~Restore() {
      ntrees = trees;
      defining_replicate_search = 0;
    }
  } restore{kept_trees};
  defining_replicate_search = 1;
  ntrees = 0;
  long long result = vorntek ? custom_search_dialog(dialog) : traditional_search_dialog(dialog);
  // The text is taken over only when the dialog reports 1; with another result the earlier
  // instructions stay.
  if (result == 1) resample.instructions = dialog_text_result;
}

// Works as a switch. Turning exclusion off keeps the flags, so turning it on again opens the list
// with the same taxa marked. Exclusion goes on only when the list is accepted.
void choose_excluded_taxa(Handle dialog) {
  if (resample.exclude) {
    resample.exclude = false;
    return;
  }
  set_selection_lists("Taxa to exclude", "Taxa left", taxon_names, ntax);
  for (int t = 0; t < ntax; ++t) selection.flags[static_cast<size_t>(t)] = static_cast<signed char>(excluded_taxa[t] != 0);
  if (open_selection_dialog(dialog)) {
    for (int t = 0; t < ntax; ++t) excluded_taxa[static_cast<size_t>(t)] = selection.flags[static_cast<size_t>(t)] == 1;
    resample.exclude = true;
  }
}

// Puts the chosen taxa into the scope right before a scoped run.
void commit_excluded_taxa() {
  // excluded_taxa must hold ntax entries here; both dialogs that call this size it when they open.
  if (!scope_taxa) return;
  for (int t = 0; t < ntax; ++t) scope_taxa[t] = excluded_taxa[static_cast<size_t>(t)];
}

// Checks the fields, stores the settings, builds one line of commands, closes the dialog and then
// runs the line. A refused field returns early with the dialog still open.
void finish_resample(Handle dialog) {
  // The fields are read into a copy, so a refusal halfway leaves resample and resample_kept as
  // they were.
  ResampleSettings r = resample;
  int probability = 0;
  if (r.type == 1 && !read_spin_value(dialog, jak_edit, jak_spin, &r.jak_probability)) return;
  if (r.type == 0 && !read_spin_value(dialog, sym_edit, sym_spin, &r.sym_probability)) return;
  // For the two bootstrap types this takes the symmetric value, which does no harm because their
  // command has no "prob" part.
  probability = r.type == 1 ? r.jak_probability : r.sym_probability;
  if (!read_spin_value(dialog, reps_edit, reps_spin, &r.replicates)) return;
  if (r.summary == -1) {
    // The update blanks the cutoff when it does not apply. An empty field is therefore accepted,
    // and the stored cutoff goes into the text.
    if (!field_empty(dialog, cut_edit) && !read_spin_value(dialog, cut_edit, cut_spin, &r.cutoff)) return;
  } else if (!read_spin_value(dialog, tree_edit, tree_spin, &r.summary)) {
    return;
  }
  resample = resample_kept = r;
  char part[160];
  std::string text;
  // With the default settings the finished text is "coll]; res rep 100 prob 33 nosave nofreq gc
  // noslop cut 1 sym [mult1=hold1 nokeep tbr;;] ; ".
  if (r.type <= 1) std::snprintf(part, sizeof part, "coll]; res rep %i prob %i ", r.replicates, probability);
  else std::snprintf(part, sizeof part, "coll]; res rep %i ", r.replicates);
  text = part;
  text += r.save ? "save " : "nosave ";
  text += r.output & 1 ? "freq " : "nofreq ";
  text += r.output & 2 ? "gc " : "nogc ";
  text += r.output & 4 ? "slope " : "noslop ";
  // This part ends without a blank, as in "cut 1" or "from0", so every entry of the types table
  // below begins with one.
  text += r.summary == -1 ? "cut " + std::to_string(r.cutoff) : "from" + std::to_string(r.summary);
  static const char* const types[] = {" sym ", " jak ", " poisson ", " boot "};
  text += types[r.type];
  // Traditional and Vorntek searches both send the stored instructions; they differ only in the
  // dialog that wrote them.
  text += r.search == 0 ? "[ ie;] " : "[" + r.instructions + ";" + "] ";
  // The slash goes with the scoped run below, for which the excluded taxa are copied to
  // scope_taxa.
  if (r.exclude) text += "/ ";
  text += "; ";
  // The selection arrays can go before the run, since the text is complete and the excluded taxa
  // have their own copy in excluded_taxa.
  end_dialog(dialog, 1);
  free_selection_arrays();
  if (r.exclude) {
    commit_excluded_taxa();
    run_scoped_action(text);
  } else {
    run_shell_action(text);
  }
}

// Each choice changes resample and then breaks to the update at the end. OK and Cancel return
// directly, because they may have closed the dialog.
long long ResampleDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    init_resample(dialog);
    return 1;
  }
  // Moving a spin button stores the current probability without a redraw.
  if (message == msg_vscroll) {
    read_probability(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  ResampleSettings& r = resample;
  switch (wparam) {
    case poisson: read_probability(dialog); r.type = 2; break;
    case standard: read_probability(dialog); r.type = 3; break;
    case jackknife: read_probability(dialog); r.type = 1; break;
    case symmetric: read_probability(dialog); r.type = 0; break;
    // The heading picks the standard bootstrap when coming from another method, but keeps Poisson
    // if that is already chosen.
    case bootstrap:
      read_probability(dialog);
      if (r.type < 2) r.type = 3;
      break;
    case abs_freq_box: r.output ^= 1; break;
    case gc_box: r.output ^= 2; break;
    // In collapse mode a click here moves the summary to the groups of tree 0. Blanking the tree
    // field keeps the update from reading a number over that 0.
    case slopes_box:
      r.output ^= 4;
      if (r.summary == -1) {
        r.summary = 0;
        set_item_text(dialog, tree_edit, "");
      }
      break;
    case implicit_radio: r.search = 0; break;
    case traditional_radio:
      r.search = 1;
      define_replicate_search(dialog, false);
      break;
    case vorntek_radio:
      r.search = 2;
      define_replicate_search(dialog, true);
      break;
    case exclude_box: choose_excluded_taxa(dialog); break;
    case save_box: r.save = !r.save; break;
    case collapse_radio:
      // Read before the mode changes: if collapsing is already chosen, this saves the typed cutoff
      // before the field is blanked, and the update then shows it again.
      read_resample_fields(dialog);
      r.summary = -1;
      set_item_text(dialog, cut_edit, "");
      break;
    case groups_radio:
      // A second click while groups are already in use must not return the tree number to 0. On a
      // real change the typed cutoff is stored first, while summary is still -1.
      if (r.summary == -1) {
        read_resample_fields(dialog);
        r.summary = 0;
        set_item_text(dialog, tree_edit, "");
      }
      break;
    case id_ok: finish_resample(dialog); return 1;
    case id_cancel:
      end_dialog(dialog, 0);
      free_selection_arrays();
      return 1;
    // Other ids skip the update, which would rewrite the fields.
    default: return 1;
  }
  update_resample_dialog(dialog);
  return 1;
}

// ---- TIMEOUTDB -------------------------------------------------------------------------

long long TimeoutDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    // The time-out is held in seconds and shown in hours and minutes: 5400 gives 5400 / 3600 = 1
    // hour and 90 % 60 = 30 minutes. Left-over seconds are not shown, and OK sends 0 for them.
    set_spin(dialog, 101, 103, 0, 8760, static_cast<int>(timeout / 3600));
    set_spin(dialog, 102, 104, 0, 60, static_cast<int>(timeout / 60 % 60));
    set_focus(dialog_item(dialog, id_ok));
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    int hours = 0, minutes = 0;
    // Both fields must be accepted before the dialog closes; a refused one leaves it open for
    // correction.
    if (!read_spin_value(dialog, 101, 103, &hours) || !read_spin_value(dialog, 102, 104, &minutes)) return 1;
    end_dialog(dialog, 1);
    DOQOR("timeout %i:%i:0;", hours, minutes);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// ---- IENUMDB ---------------------------------------------------------------------------

int collapse_after_enumeration = 0;  // 2 while no collapsing rule applies

long long IenumDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  // Static because each message is a separate call: the clicks change these values and OK reads
  // them later. They are set afresh at every opening.
  static int enforce = 0, collapse = 0;
  if (message == msg_init_dialog) {
    enforce = constraints_on;
    collapse = collapse_after_enumeration;
    // With no collapsing rule in force the choice becomes 2, neither yes nor no. OK then adds no
    // "coll" command and leaves the remembered choice as it was.
    if (get_collapse_rule() == 0) {
      collapse = 2;
      set_check(dialog, 101, false);
      enable_item(dialog, 101, false);
    } else {
      set_check(dialog, 101, collapse == 1);
    }
    if (!constraint_lock) {
      set_check(dialog, 100, false);
      enable_item(dialog, 100, false);
    } else {
      set_check(dialog, 100, enforce != 0);
    }
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case 100: enforce = !enforce; break;
    case 101: collapse = collapse == 1 ? 0 : 1; break;
    case id_ok: {
      std::string text;
      // The constraint command is sent only while constraint_lock is set. With enforcing and
      // collapsing both chosen the text becomes "const=;coll [;ienum;"; with no lock and no rule
      // it is just "ienum;".
      if (enforce && constraint_lock) text += "const=;";
      else if (constraint_lock) text += "const-;";
      if (collapse == 1) text += "coll [;";
      else if (collapse == 0 && get_collapse_rule() != 0) text += "coll ];";
      text += "ienum;";
      if (collapse == 0 || collapse == 1) collapse_after_enumeration = collapse;
      tree_view_mode = 0;
      end_dialog(dialog, 1);
      run_shell_action(text);
      break;
    }
    case id_cancel: end_dialog(dialog, 0); break;
    default: break;
  }
  return 1;
}

// ---- QUICKNELSENDB ---------------------------------------------------------------------

struct ConsensusEstimate {
  // Precision and accuracy are levels from 1 to 5 that index the command tables in
  // finish_estimate.
  int precision = 3, accuracy = 4, enforce = 0;
};
ConsensusEstimate estimate;
bool estimate_excludes = false;

// A value typed into precision or accuracy must be one the text knows.
bool read_level(Handle dialog, int edit, int* value) {
  int typed = field_int(dialog, edit);
  // Testing the first character refuses blank fields and words, whatever number field_int makes of
  // them. The caller's value is written only when the level is accepted.
  if (!field_starts_with_digit(dialog, edit) || typed < 1 || typed > 5) {
    refuse_in_dialog(dialog, "Value must be a number from 1 to 5");
    return false;
  }
  *value = typed;
  return true;
}

// Turns the two levels into a collapsing rule and a search text. Both levels are read into a copy
// first, so a refusal leaves estimate unchanged and the dialog open.
void finish_estimate(Handle dialog) {
  ConsensusEstimate e = estimate;
  if (!read_level(dialog, 100, &e.precision) || !read_level(dialog, 105, &e.accuracy)) return;
  estimate = e;
  // The text below starts with "coll" commands that change the user's rule. The destructor puts
  // the rule and the automatic setting back after the run, so the restore object must live until
  // the function ends.
  const int kept_rule = get_collapse_rule(), kept_auto = auto_collapse_searches;
  struct Restore {
    int rule, automatic;
    ~Restore() {
      set_collapse_rule(rule);
      auto_collapse_searches = automatic;
    }
  } restore{kept_rule, kept_auto};
  auto_collapse_searches = 0;
  // Levels start at 1, so entry 0 is an empty filler in both tables. Levels 4 and 5 collapse alike
  // and differ in the "maj" value below.
  static const char* const by_accuracy[] = {"", "coll notemp ; coll 0 ; ", "coll temp ; coll 3 ; ",
                                            "coll temp ; coll spr ; ", "coll temp ; coll tbr ; ",
                                            "coll temp ; coll tbr ; "};
  // Each entry closes the bracket that "qnel [ " opens. The default levels 3 and 4 without
  // constraints or exclusion give "coll temp ; coll tbr ; const-;qnel [ mult1=hold1tbr;] maj 85 ;
  // ".
  static const char* const by_precision[] = {"", "mult1=wag;] ", "mult1=hold1spr;] ", "mult1=hold1tbr;]",
                                             "mult3=hold1tbr nokeep;]", "rat:iter15up10do10;mult1=rat hol5nok;]"};
  std::string text = by_accuracy[e.accuracy];
  text += e.enforce ? "const=;" : "const-;";
  text += "qnel [ ";
  text += by_precision[e.precision];
  text += e.accuracy == 5 ? " maj 100 " : " maj 85 ";
  if (estimate_excludes) text += "/ ";
  text += "; ";
  end_dialog(dialog, 1);
  free_selection_arrays();
  if (estimate_excludes) {
    commit_excluded_taxa();
    run_scoped_action(text);
  } else {
    run_shell_action(text);
  }
}

long long QuickNelsenDb_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    // Unlike the resampling dialog, this one starts every opening with no taxa excluded.
    estimate_excludes = false;
    if (!alloc_selection_arrays()) {
      destroy_window(dialog);
      return 1;
    }
    excluded_taxa.assign(static_cast<size_t>(ntax), 0);
    set_spin(dialog, 100, 101, 1, 5, estimate.precision);
    set_spin(dialog, 105, 106, 1, 4, estimate.accuracy);
    if (!constraint_lock) {
      // Without constraints to enforce, an earlier yes is dropped, so the text says "const-;".
      estimate.enforce = 0;
      enable_item(dialog, 110, false);
    } else {
      set_check(dialog, 110, estimate.enforce != 0);
    }
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case 109:
      if (estimate_excludes) {
        estimate_excludes = false;
      } else {
        set_selection_lists("Taxa to exclude", "Taxa left", taxon_names, ntax);
        for (int t = 0; t < ntax; ++t) selection.flags[static_cast<size_t>(t)] = 0;
        if (open_selection_dialog(dialog)) {
          for (int t = 0; t < ntax; ++t)
            excluded_taxa[static_cast<size_t>(t)] = selection.flags[static_cast<size_t>(t)] == 1;
          estimate_excludes = true;
        }
      }
      // Set from the result, not from the click: if the list was cancelled, the box must go back
      // to unchecked.
      set_check(dialog, 109, estimate_excludes);
      break;
    case 110: estimate.enforce = !estimate.enforce; break;
    case id_ok: finish_estimate(dialog); break;
    case id_cancel:
      end_dialog(dialog, 0);
      free_selection_arrays();
      break;
    default: break;
  }
  return 1;
}

}  // namespace

// Describes the four dialogs and ties each to its procedure. The plain numbers used as control ids
// in the procedures must match the ones given here.
void register_resampling_dialogs() {
  register_dialog_template(
      {"ResampleDB",
       "Resampling",
       {{bootstrap, K::radio, "Bootstrap"}, {poisson, K::radio, "Poisson independent reweighting"},
        {standard, K::radio, "standard (sample with replacement)"}, {jackknife, K::radio, "Jackknifing"},
        {symmetric, K::radio, "Symmetric"}, {jak_edit, K::edit, ""}, {jak_spin, K::updown, ""},
        {111, K::label, "removal probability"}, {sym_edit, K::edit, ""}, {sym_spin, K::updown, ""},
        {114, K::label, "change probability"}, {abs_freq_box, K::check, "absolute frequencies"},
        {gc_box, K::check, "frequency differences (GC)"}, {slopes_box, K::check, "frequency slopes"},
        {save_box, K::check, "save trees"}, {exclude_box, K::check, "exclude taxa"},
        {reps_edit, K::edit, ""}, {reps_spin, K::updown, "replications"},
        {implicit_radio, K::radio, "implicit enumeration"}, {traditional_radio, K::radio, "traditional search"},
        {vorntek_radio, K::radio, "Vorntek search"},
        {collapse_radio, K::radio, "Collapse groups"}, {153, K::label, "below"}, {cut_edit, K::edit, ""},
        {cut_spin, K::updown, ""}, {groups_radio, K::radio, "Use groups"}, {156, K::label, "of tree"},
        {tree_edit, K::edit, ""}, {tree_spin, K::updown, ""}, {note_label, K::label, ""},
        {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  register_dialog_template({"TimeoutDB",
                            "Search time-out",
                            {{101, K::edit, ""}, {103, K::updown, "hours"}, {102, K::edit, ""}, {104, K::updown, "minutes"},
                             {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  // IenumDB_proc uses 100 for constraints and 101 for collapsing; swapping the ids would swap the
  // two choices.
  register_dialog_template({"IenumDB",
                            "Implicit enumeration",
                            {{100, K::check, "Enforce constraints"}, {101, K::check, "Collapse trees after the search"},
                             {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  register_dialog_template({"QuickNelsenDb",
                            "Estimate consensus . . . ",
                            {{100, K::edit, ""}, {101, K::updown, "Precision (recovering true nodes)"},
                             {105, K::edit, ""}, {106, K::updown, "Accuracy (not finding false nodes)"},
                             {109, K::check, "exclude selected taxa from consensus"},
                             {110, K::check, "Enforce constraints"}, {id_ok, K::button, "OK"},
                             {id_cancel, K::button, "Cancel"}}});
  // Each name repeats that of a template above, so a renamed dialog has to change in both places.
  register_menu_dialog("ResampleDB", ResampleDB_proc);
  register_menu_dialog("TimeoutDB", TimeoutDB_proc);
  register_menu_dialog("IenumDB", IenumDB_proc);
  register_menu_dialog("QuickNelsenDb", QuickNelsenDb_proc);
}

// Returns the dialogs to their starting state. The fresh settings have empty instructions, so
// instructions_set must be lowered too, which makes the next opening fill in the default search.
void reset_resampling_dialogs() {
  resample_kept = resample = ResampleSettings{};
  instructions_set = false;
  excluded_taxa.clear();
  collapse_after_enumeration = 0;
  estimate = ConsensusEstimate{};
  estimate_excludes = false;
}
