// The landmark dialogs: branch-swapping settings of landmark searches, the
// general `lmark` options, the realignment of configurations and the TPS
// export of one configuration from the menu.
#include <cstdio>
#include <cstring>
#include <string>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "data/outgroup.h"
#include "interp/run_state.h"
#include "interp/arena.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "landmarks/landmark_data.h"
#include "search/bbreak.h"
#include "win/analysis_dialogs.h"
#include "platform/platform.h"
#include "win/dialog_fields.h"
#include "win/list_selection.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

// ---- LANDSEARCHSETTINGSDB ---------------------------------------------------------

constexpr int margin_edit = 102, margin_spin = 103, refine_radio = 104, depth_edit = 106, depth_spin = 107,
              iters_edit = 110, iters_spin = 111, limit_box = 113, limit_edit = 114, limit_spin = 115,
              dump_radio = 117, report_box = 120;

// Working copy of the branch-swapping settings while the dialog is open. It keeps the numbers of
// fields that are currently cleared, so that they can be put back when the user switches the
// option on again.
struct LandmarkSwapDialog {
  int depth = 0, iterations = 0, margin = 0, report = 0, limit = 0;
  bool refine = false, limited = false;
};
LandmarkSwapDialog swap_dialog;

// Showing writes the remembered numbers into the fields and hiding clears them. Whoever hides them
// must therefore call read_refine_fields first, or what the user typed is lost.
void show_refine_fields(Handle dialog, bool shown) {
  if (shown) {
    set_spin(dialog, depth_edit, depth_spin, 1, 10000, swap_dialog.depth);
    set_spin(dialog, iters_edit, iters_spin, 1, 10000, swap_dialog.iterations);
  } else {
    clear_spin(dialog, depth_edit, depth_spin);
    clear_spin(dialog, iters_edit, iters_spin);
  }
}

void show_limit_field(Handle dialog) {
  if (swap_dialog.limited) set_spin(dialog, limit_edit, limit_spin, 1, 10000, swap_dialog.limit);
  else clear_spin(dialog, limit_edit, limit_spin);
}

// Call this only while the refine fields are shown. Reading them after they were cleared would
// overwrite the remembered numbers, which is why the callers test refine first.
void read_refine_fields(Handle dialog) {
  swap_dialog.depth = field_int(dialog, depth_edit);
  swap_dialog.iterations = field_int(dialog, iters_edit);
}

void init_landmark_swapping(Handle dialog) {
  LandmarkSwapDialog& s = swap_dialog;
  s = LandmarkSwapDialog{};
  s.depth = lmark_refine_depth;
  s.iterations = lmark_refine_iters;
  // The setting is a fraction and the field a percentage: 0.25 is shown as 25.
  s.margin = static_cast<int>(error_margin * 100.0);
  s.report = lmark_report_errors;
  s.limit = swap_settings.tbr_move_limit;
  set_spin(dialog, margin_edit, margin_spin, 0, 100, s.margin);
  set_spin_accel(dialog_item(dialog, margin_spin), 5, 10);
  set_check(dialog, report_box, s.report != 0);
  // Refining counts as on only when depth, iterations and margin are all nonzero. A single zero
  // opens the dialog with the other radio button chosen.
  s.refine = s.depth && s.iterations && s.margin;
  if (!s.refine) {
    // The fields accept 1 to 10000, so zeros are replaced by starting values that appear if the
    // user turns refining on.
    if (s.depth == 0) s.depth = 5;
    if (s.iterations == 0) s.iterations = 2;
  }
  set_check(dialog, s.refine ? refine_radio : dump_radio, true);
  show_refine_fields(dialog, s.refine);
  // With no error margin refining is not offered. landmark_margin_changed keeps the same rule
  // while the dialog is open.
  if (s.margin == 0) enable_item(dialog, refine_radio, false);
  s.limited = s.limit != 0;
  set_check(dialog, limit_box, s.limited);
  show_limit_field(dialog);
  set_focus(dialog_item(dialog, id_ok));
}

// Keeps the refine choice in step with the margin. A nonzero margin makes the radio button
// available again but does not select it; a margin of zero switches refining off and disables the
// button.
void landmark_margin_changed(Handle dialog) {
  LandmarkSwapDialog& s = swap_dialog;
  s.margin = field_int(dialog, margin_edit);
  if (s.margin != 0) {
    enable_item(dialog, refine_radio, true);
    if (s.refine) read_refine_fields(dialog);
    return;
  }
  // The numbers must be taken over before the fields are cleared at the end, so that they come
  // back when refining is chosen again.
  if (s.refine) read_refine_fields(dialog);
  s.refine = false;
  set_check(dialog, dump_radio, true);
  set_check(dialog, refine_radio, false);
  enable_item(dialog, refine_radio, false);
  show_refine_fields(dialog, false);
}

void finish_landmark_swapping(Handle dialog) {
  LandmarkSwapDialog& s = swap_dialog;
  if (s.refine) read_refine_fields(dialog);
  // The limit stays 0 in the command when its box is not checked, matching the opening code, which
  // reads a limit of 0 as unchecked. The number in swap_dialog is left alone in that case.
  int limit = 0;
  if (s.limited) limit = s.limit = field_int(dialog, limit_edit);
  s.margin = field_int(dialog, margin_edit);
  char text[256];
  if (s.margin > 9) std::snprintf(text, sizeof text, "bb: lim %i; lm err 5-%i/10-75", limit, s.margin);
  else std::snprintf(text, sizeof text, "bb: lim %i; lm err %i ", limit, s.margin);
  std::string command = text;
  // Depth 5 with 2 iterations gives "refi 5x2;". Without refining both numbers are sent as 0, not
  // left out, so an earlier setting is not silently kept.
  if (s.refine) std::snprintf(text, sizeof text, "refi %ix%i;", s.depth, s.iterations);
  else std::snprintf(text, sizeof text, "refi 0x0;");
  command += text;
  command += s.report ? "lm err+;" : "lm err-;";
  {
    // The inner block limits the lifetime of quiet to this one command; it is gone before the
    // dialog ends.
    WatchReportsOff quiet;
    run_shell_action(command);
  }
  end_dialog(dialog, 1);
}

long long LANDSEARCHSETTINGSDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    init_landmark_swapping(dialog);
    return 1;
  }
  // The message is not told apart by its spin control, so a step of any of them rereads the
  // margin. The refine numbers are reread as well while their fields are shown.
  if (message == msg_vscroll) {
    landmark_margin_changed(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case refine_radio:
      swap_dialog.refine = true;
      set_check(dialog, refine_radio, true);
      set_check(dialog, dump_radio, false);
      show_refine_fields(dialog, true);
      break;
    case dump_radio:
      // Choosing this button a second time must not read the fields, which are already cleared by
      // then.
      if (swap_dialog.refine) read_refine_fields(dialog);
      swap_dialog.refine = false;
      set_check(dialog, dump_radio, true);
      set_check(dialog, refine_radio, false);
      show_refine_fields(dialog, false);
      break;
    case limit_box:
      swap_dialog.limited = !swap_dialog.limited;
      // The limit field starts at 1, so an unset limit gets a usable first value when the box is
      // checked.
      if (swap_dialog.limited && swap_dialog.limit == 0) swap_dialog.limit = 5;
      set_check(dialog, limit_box, swap_dialog.limited);
      show_limit_field(dialog);
      break;
    case report_box: swap_dialog.report = !swap_dialog.report; break;
    case id_ok: finish_landmark_swapping(dialog); break;
    case id_cancel: end_dialog(dialog, 0); break;
    default: break;
  }
  return 1;
}

// ---- LANDSETTINGSDB -----------------------------------------------------------------

constexpr int add_termpoints = 101, no_termpoints = 102, only_termpoints = 103, nest_edit = 106, nest_spin = 107,
              window_edit = 110, window_spin = 111, iterate_box = 113, inscale_box = 115, cells_edit = 119,
              cells_spin = 120, support_box = 121, equalize_radio = 124, magnitude_radio = 125, triplet_radio = 129,
              tree_search_radio = 131, display_radio = 133;

// Kept between openings; the settings are loaded into them at every opening.
struct LandmarkSettingsDialog {
  // Values of termpoints: 0 adds no terminal points, 1 adds them to the grid, 2 uses nothing else.
  // confsample is the opposite of the support box: checked means 0. factor_mode and minima_mode
  // are not read from a setting, so the last choice carries over to the next opening.
  int termpoints = 1, cells = 6, nest = 1, window_percent = 100, iterate = 1, inscale = 0, confsample = 0;
  int factor_mode = 1;  // 1 equalize configurations, 0 original magnitudes
  int minima_mode = 1;  // 1 Steiner of the largest triplet, 2 tree search, 0 display
};
LandmarkSettingsDialog lm_dialog;

// The plain numbers are the labels around the three fields. Hiding clears the fields, so their
// contents have to be read into lm_dialog beforehand.
void grid_controls(Handle dialog, bool shown) {
  enable_items(dialog, {118, 105, 108, 109, 112}, shown);
  if (shown) {
    set_spin(dialog, cells_edit, cells_spin, 2, 50, lm_dialog.cells);
    set_spin(dialog, nest_edit, nest_spin, 0, 1000, lm_dialog.nest);
    set_spin(dialog, window_edit, window_spin, 1, 1000, lm_dialog.window_percent);
  } else {
    clear_spin(dialog, cells_edit, cells_spin);
    clear_spin(dialog, nest_edit, nest_spin);
    clear_spin(dialog, window_edit, window_spin);
  }
}

// Sets each button of the group explicitly, checked or not, so no earlier choice is left standing.
// An id outside the list would leave the whole group unchecked.
void check_one_of(Handle dialog, std::initializer_list<int> radios, int chosen) {
  for (int id : radios) set_check(dialog, id, id == chosen);
}

void init_landmark_settings(Handle dialog) {
  LandmarkSettingsDialog& s = lm_dialog;
  // The "only" setting is tested first because it wins over the general one.
  s.termpoints = lmark_termpoints_only ? 2 : lmark_termpoints ? 1 : 0;
  s.nest = lmark_nest;
  s.window_percent = static_cast<int>(lmark_nest_window * 100.0);
  s.iterate = lmark_iterate;
  s.inscale = lmark_inscale;
  s.cells = lmark_cells;
  s.confsample = lmark_confsample;
  set_spin_accel(dialog_item(dialog, window_spin), 10, 50);
  // A value of zero or more means that minima are already present. The dialog then proposes
  // displaying them, so that pressing OK does not ask for a new calculation. A null table ends the
  // loop at once.
  for (int l = 0; l < landmark_count && landmark_minima; ++l)
    if (landmark_minima[l] >= 0) s.minima_mode = 0;
  // While a user dialog is open the tree search cannot be chosen, and a choice of it kept from an
  // earlier opening falls back to displaying the values.
  if (user_dialog_open) {
    enable_items(dialog, {tree_search_radio, 132}, false);
    if (s.minima_mode == 2) s.minima_mode = 0;
  }
  check_one_of(dialog, {display_radio, triplet_radio, tree_search_radio},
               s.minima_mode == 0 ? display_radio : s.minima_mode == 1 ? triplet_radio : tree_search_radio);
  if (s.factor_mode == 1) {
    set_check(dialog, equalize_radio, true);
  } else {
    set_check(dialog, magnitude_radio, true);
    // Scaling within a configuration is sent only together with the equalizing factor, so under
    // original magnitudes its box is disabled and its state cleared.
    enable_items(dialog, {inscale_box, 123}, false);
    s.inscale = 0;
  }
  check_one_of(dialog, {no_termpoints, add_termpoints, only_termpoints},
               s.termpoints == 0 ? no_termpoints : s.termpoints == 1 ? add_termpoints : only_termpoints);
  set_check(dialog, iterate_box, s.iterate != 0);
  grid_controls(dialog, s.termpoints != 2);
  set_check(dialog, inscale_box, s.inscale != 0);
  // The kinds of active characters decide whether the support question has a choice at all.
  // Inactive characters do not count.
  int other_active = 0, landmark_active = 0;
  for (int c = 0; c < nchar && char_records; ++c) {
    if (!char_records[c].active) continue;
    if (landmark_config_of(c) >= 0) ++landmark_active;
    else ++other_active;
  }
  // Any active character without landmarks fixes confsample at 1, whatever the setting was, and
  // locks the box. Three landmark characters plus one other, for example, leave the user no choice
  // here.
  if (other_active) {
    s.confsample = 1;
    enable_items(dialog, {support_box, 122, 134}, false);
  } else if (landmark_active < 2) {
    // With fewer than two active landmark characters the other answer is fixed: individual
    // landmarks, shown by a checked and locked box.
    s.confsample = 0;
    set_check(dialog, support_box, true);
    enable_items(dialog, {support_box, 122, 134}, false);
  } else {
    set_check(dialog, support_box, s.confsample == 0);
  }
  set_focus(dialog_item(dialog, id_ok));
}

void finish_landmark_settings(Handle dialog) {
  LandmarkSettingsDialog& s = lm_dialog;
  std::string text = "lmark ";
  char part[160];
  // With terminal points only, the grid fields are cleared, so they are neither read nor sent.
  if (s.termpoints != 2) {
    s.nest = field_int(dialog, nest_edit);
    s.window_percent = field_int(dialog, window_edit);
    s.cells = field_int(dialog, cells_edit);
    std::snprintf(part, sizeof part, "cell %i ", s.cells);
    text += part;
    // The percentage goes out as a fraction: 6 cells nested 2 times with a window of 50 gives
    // "cell 6 nest 2 0.500000 ".
    if (s.nest) std::snprintf(part, sizeof part, "nest %i %f ", s.nest, s.window_percent * 0.01);
    else std::snprintf(part, sizeof part, "nest 0 %f", s.window_percent * 0.01);
    text += part;
  }
  // Each alternative begins with a blank. That separates it from the number before it, since the
  // form with nest 0 ends without one.
  text += s.termpoints == 0 ? " notermp " : s.termpoints == 1 ? " termp + " : " termp - ";
  text += s.iterate ? " iter" : " noiter";
  // The semicolon after the factor closes the lmark command begun above, so each later option has
  // to start with its own "lm".
  if (s.factor_mode == 1) text += std::string(" fact =* ./.; ") + (s.inscale ? "lm inscale;" : "lm noinscale;");
  else text += " fact =1 ./.;";
  text += s.confsample ? "lm confs; " : "lm noconfs; ";
  text += s.minima_mode == 1 ? "lm usmin =*./.; " : s.minima_mode == 2 ? "lm usmin =!./.; " : "lm usmin; ";
  // The fields must have been read by now. The command runs after the dialog was told to end, with
  // quiet in force until the function returns.
  end_dialog(dialog, 1);
  WatchReportsOff quiet;
  run_shell_action(text);
}

long long LANDSETTINGSDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    init_landmark_settings(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  LandmarkSettingsDialog& s = lm_dialog;
  switch (wparam) {
    case add_termpoints:
    case no_termpoints:
      // The grid fields are refilled only when they had been cleared. Doing it on each click would
      // replace numbers just typed with the remembered ones.
      if (s.termpoints == 2) grid_controls(dialog, true);
      s.termpoints = wparam == add_termpoints ? 1 : 0;
      check_one_of(dialog, {no_termpoints, add_termpoints, only_termpoints}, static_cast<int>(wparam));
      break;
    case only_termpoints:
      // Reads the fields while they still hold the user's numbers. On a second click they are
      // already cleared and must not be read again.
      if (s.termpoints != 2) {
        s.cells = field_int(dialog, cells_edit);
        s.nest = field_int(dialog, nest_edit);
        s.window_percent = field_int(dialog, window_edit);
      }
      s.termpoints = 2;
      check_one_of(dialog, {no_termpoints, add_termpoints, only_termpoints}, only_termpoints);
      grid_controls(dialog, false);
      break;
    case iterate_box: s.iterate = !s.iterate; break;
    case inscale_box: s.inscale = !s.inscale; break;
    // The box asks for individual landmarks while confsample stands for whole configurations,
    // hence the inversion.
    case support_box: s.confsample = is_checked(dialog, support_box) ? 0 : 1; break;
    case equalize_radio:
      // Needed only when coming from the original magnitudes, where the box was disabled. Its mark
      // is restored from the remembered state.
      if (s.factor_mode == 0) {
        enable_items(dialog, {inscale_box, 123}, true);
        set_check(dialog, inscale_box, s.inscale != 0);
      }
      s.factor_mode = 1;
      check_one_of(dialog, {equalize_radio, magnitude_radio}, equalize_radio);
      break;
    case magnitude_radio:
      s.factor_mode = 0;
      check_one_of(dialog, {equalize_radio, magnitude_radio}, magnitude_radio);
      // Only the mark is removed. s.inscale keeps its value, so going back to equalizing shows the
      // box as it was.
      set_check(dialog, inscale_box, false);
      enable_items(dialog, {inscale_box, 123}, false);
      break;
    case triplet_radio:
    case tree_search_radio:
    case display_radio:
      s.minima_mode = wparam == triplet_radio ? 1 : wparam == tree_search_radio ? 2 : 0;
      check_one_of(dialog, {triplet_radio, tree_search_radio, display_radio}, static_cast<int>(wparam));
      break;
    case id_ok: finish_landmark_settings(dialog); break;
    case id_cancel: end_dialog(dialog, 0); break;
    default: break;
  }
  return 1;
}

// ---- LANDDATADB ---------------------------------------------------------------------

constexpr int lineal_radio = 100, rftra_radio = 101, baseline_radio = 102, taxon_radio = 104, tree_radio = 105,
              taxon_combo = 106, adjust_box = 107, tree_edit = 108, tree_spin = 109, cycles_edit = 111,
              cycles_spin = 112, first_point_edit = 114, first_point_spin = 115, second_point_edit = 116,
              second_point_spin = 117, level_edit = 131, level_spin = 132, all_chars_radio = 120,
              chosen_chars_radio = 121;

// Kept between openings.
struct AlignmentDialog {
  // The tree number, cycles, level and points carry over from one opening to the next. The method,
  // tree_mode, all_chars and two_d are set again by init_alignment, because they depend on the
  // data and trees now in memory.
  int tree_mode = 1;
  int method = 0;  // 0 lineal differences, 1 RFTRA, 2 baseline
  int adjust_size = 0;
  int tree = 0, cycles = 1, level = 2;
  int first_point = 0, second_point = 1;
  int all_chars = 1;
  bool two_d = false;
};
AlignmentDialog align;

// Hiding disables the two fields but leaves their text in place, unlike the clearing done for the
// landmark settings. Showing them writes the remembered points again.
void point_controls(Handle dialog, bool shown) {
  enable_item(dialog, 118, shown);
  if (shown) {
    set_spin(dialog, first_point_edit, first_point_spin, 0, 10000, align.first_point);
    set_spin(dialog, second_point_edit, second_point_spin, 0, 10000, align.second_point);
  } else {
    enable_items(dialog, {first_point_edit, first_point_spin, second_point_edit, second_point_spin}, false);
  }
}

// Show these only when there are trees, since the highest number allowed is ntrees - 1.
// init_alignment ensures this by disabling the tree button when there are none.
void tree_controls(Handle dialog, bool shown) {
  enable_items(dialog, {110, 113, 133}, shown);
  if (shown) {
    set_spin(dialog, tree_edit, tree_spin, 0, ntrees - 1, align.tree);
    set_spin(dialog, cycles_edit, cycles_spin, 1, 10000, align.cycles);
    set_spin(dialog, level_edit, level_spin, 0, 4, align.level);
  } else {
    enable_items(dialog, {tree_edit, tree_spin, cycles_edit, cycles_spin, level_edit, level_spin}, false);
  }
}

void check_method(Handle dialog) {
  // Relies on the three button ids being consecutive and in the order of the method numbers:
  // method 2 gives 102, the baseline button.
  check_one_of(dialog, {lineal_radio, rftra_radio, baseline_radio}, lineal_radio + align.method);
}

bool init_alignment(Handle dialog) {
  // The character choice needs these arrays for as long as the dialog is open. They are released
  // on Cancel and after a completed OK, so a new way of closing the dialog has to release them
  // too.
  if (!alloc_selection_arrays()) {
    destroy_window(dialog);
    return false;
  }
  Handle combo = dialog_item(dialog, taxon_combo);
  // Each item carries its taxon number as data, so the choice is found again without comparing
  // names that were cut for the list.
  for (int t = 0; t < ntax; ++t) list_add(combo, cut_name_for_list(taxon_names[t]), t);
  if (outgroup >= 0 && outgroup < ntax) list_select(combo, outgroup, true);
  // Characters without a configuration are passed over. The count of two-dimensional ones decides
  // whether RFTRA and baseline registration can be offered.
  int landmark_chars = 0, two_d = 0;
  for (int c = 0; c < nchar; ++c) {
    int cfg = landmark_config_of(c);
    if (cfg < 0) continue;
    ++landmark_chars;
    if (config_dims[cfg] == 2) ++two_d;
  }
  align.two_d = two_d > 0;
  align.all_chars = 1;
  set_check(dialog, all_chars_radio, true);
  // A single landmark character leaves nothing to select.
  if (landmark_chars == 1) enable_item(dialog, chosen_chars_radio, false);
  if (!two_d) enable_items(dialog, {rftra_radio, baseline_radio}, false);
  // The number kept from the last opening may lie beyond the trees now in memory; with 5 trees a
  // kept 7 goes back to 0.
  if (ntrees > 0 && align.tree >= ntrees) align.tree = 0;
  align.method = 0;
  align.tree_mode = 1;
  // Without trees only the comparison with a taxon remains, so the tree button and its fields are
  // disabled and the other mode is chosen.
  if (ntrees == 0) {
    align.tree_mode = 0;
    enable_items(dialog, {tree_radio, 110, 113, 133}, false);
    tree_controls(dialog, false);
  }
  if (align.tree_mode) {
    align.adjust_size = 0;
    set_check(dialog, tree_radio, true);
    tree_controls(dialog, true);
    // The methods belong to the comparison with a taxon. They become available again when the user
    // picks the taxon button.
    enable_items(dialog, {lineal_radio, rftra_radio, baseline_radio, adjust_box}, false);
    point_controls(dialog, false);
  } else {
    set_check(dialog, taxon_radio, true);
    set_check(dialog, lineal_radio, true);
    point_controls(dialog, false);
  }
  set_check(dialog, adjust_box, align.adjust_size != 0);
  set_focus(dialog_item(dialog, id_ok));
  return true;
}

// Lets the user pick the characters and stores the result in scope_chars. Characters without
// landmarks enter the list with flag 2, the others with 1 or 0 according to the present scope.
// Afterwards only landmark characters flagged 1 are in scope.
void choose_alignment_chars(Handle dialog) {
  set_selection_lists("Chars. to realign", "Chars. to ignore", char_names, nchar);
  for (int c = 0; c < nchar; ++c)
    selection.flags[static_cast<size_t>(c)] = landmark_config_of(c) < 0 ? 2 : static_cast<signed char>(scope_chars[c] != 0);
  if (!open_selection_dialog(dialog)) {
    // Cancelled: the characters stay as they were, and so does their radio button.
    check_one_of(dialog, {all_chars_radio, chosen_chars_radio}, align.all_chars ? all_chars_radio : chosen_chars_radio);
    return;
  }
  // Must be 0 from here on, or finish_alignment would refill the scope with all landmark
  // characters and undo the selection.
  align.all_chars = 0;
  check_one_of(dialog, {all_chars_radio, chosen_chars_radio}, chosen_chars_radio);
  for (int c = 0; c < nchar; ++c)
    scope_chars[c] = landmark_config_of(c) >= 0 && selection.flags[static_cast<size_t>(c)] == 1 ? 1 : 0;
}

// The reference taxon: the chosen item, else the typed text (a number or
// a name); -2 when the text names no taxon.
int reference_taxon(Handle dialog) {
  Handle combo = dialog_item(dialog, taxon_combo);
  for (int i = 0; i < list_count(combo); ++i)
    if (list_selected(combo, i)) return static_cast<int>(list_data(combo, i));
  std::string typed = item_text(dialog, taxon_combo, 256);
  // With nothing chosen and nothing typed the outgroup is the reference.
  if (typed.empty()) return outgroup;
  // Text that begins with a digit is taken as a number and is not compared with the names. With 10
  // taxa "7" gives taxon 7 and "12" gives -2.
  if (typed[0] >= '0' && typed[0] <= '9') {
    int t = std::atoi(typed.c_str());
    return t < ntax ? t : -2;
  }
  // The full name and the shortened form shown in the list are both accepted.
  for (int t = 0; t < ntax; ++t)
    if (typed == taxon_names[t] || typed == cut_name_for_list(taxon_names[t])) return t;
  return -2;
}

// Drops 3-D characters from the scope for a 2-D-only method; true when any
// was dropped (the warning shown for the first one).
bool drop_three_d_chars(const char* warning) {
  bool dropped = false;
  for (int c = 0; c < nchar; ++c) {
    int cfg = landmark_config_of(c);
    if (!scope_chars[c] || cfg < 0 || config_dims[cfg] != 3) continue;
    // The warning comes once, before the first character is dropped, however many follow.
    if (!dropped) message_box(warning, "WARNING", BoxButtons::ok, BoxIcon::warning);
    scope_chars[c] = 0;
    dropped = true;
  }
  return dropped;
}

// Checks the choices, then builds and runs the command. Each refusal returns with the dialog still
// open and the selection arrays still allocated, so the user can correct the choice and press OK
// again.
void finish_alignment(Handle dialog) {
  align.first_point = field_int(dialog, first_point_edit);
  align.second_point = field_int(dialog, second_point_edit);
  if (align.tree_mode) {
    align.tree = field_int(dialog, tree_edit);
    align.cycles = field_int(dialog, cycles_edit);
    align.level = field_int(dialog, level_edit);
  }
  int chosen = 0;
  for (int c = 0; c < nchar; ++c) {
    // Under "all characters" the scope is rebuilt from scratch on each OK, so earlier contents do
    // not matter. Otherwise the selection already stored there is only counted.
    if (align.all_chars) scope_chars[c] = landmark_config_of(c) >= 0 ? 1 : 0;
    if (scope_chars[c]) ++chosen;
  }
  int taxon = reference_taxon(dialog);
  if (taxon == -2) {
    beep_if_enabled();
    message_box("No configuration selected!", "WARNING", BoxButtons::ok, BoxIcon::error);
    return;
  }
  if (!align.tree_mode && align.method == 2) {
    // Checked before three-dimensional characters are dropped, so a refusal for too many
    // characters leaves the scope unchanged.
    if (chosen > 1) {
      message_box("Cannot do baseline alignment for several characters --select just one", "WARNING", BoxButtons::ok,
                  BoxIcon::warning);
      return;
    }
    if (drop_three_d_chars("Cannot use baseline alignment for 3D characters\n3D characters will be excluded from the list")) {
      // The scope has just been reduced. Leaving all_chars at 1 would put the dropped characters
      // back on the next OK and repeat the warning without end.
      align.all_chars = 0;
      return;
    }
  }
  // The order of the tests matters: drop_three_d_chars changes the scope, so it may run only when
  // RFTRA is really the chosen method.
  if (!align.tree_mode && align.method == 1 &&
      drop_three_d_chars("Cannot use RFTRA for 3D characters.\n3D characters will be excluded from the list")) {
    align.all_chars = 0;
    check_one_of(dialog, {all_chars_radio, chosen_chars_radio}, chosen_chars_radio);
    return;
  }
  char part[160];
  std::string text = "lmr ";
  // Tree 0 with 1 cycle and level 2 gives " tree 0 cycles 1 level 2 ". The method and the
  // reference taxon play no part in this form.
  if (align.tree_mode) {
    std::snprintf(part, sizeof part, " tree %i cycles %i level %i ", align.tree, align.cycles, align.level);
    text += part;
  } else if (align.method == 2) {
    std::snprintf(part, sizeof part, "twop (%i %i) ", align.first_point, align.second_point);
    text += part;
  } else if (align.method == 1) {
    text += align.adjust_size ? "  !rftra " : " rftra ";
  } else {
    // Taxon 3 with size adjustment gives "!pair [3] ". This is the one form that names the
    // reference taxon.
    if (align.adjust_size) text += "!";
    std::snprintf(part, sizeof part, "pair [%i] ", taxon);
    text += part;
  }
  text += " / ;";
  end_dialog(dialog, 1);
  run_scoped_action(text);
  free_selection_arrays();
}

long long LANDDATADB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    // The result can be ignored: on failure init_alignment has already destroyed the window.
    init_alignment(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case lineal_radio:
    case rftra_radio:
      align.method = wparam == lineal_radio ? 0 : 1;
      check_method(dialog);
      point_controls(dialog, false);
      enable_item(dialog, adjust_box, true);
      set_check(dialog, adjust_box, align.adjust_size != 0);
      break;
    case baseline_radio:
      align.method = 2;
      check_method(dialog);
      set_check(dialog, taxon_radio, true);
      // Only the mark is taken away. align.adjust_size is kept for the other methods, and the
      // baseline command does not use it.
      set_check(dialog, adjust_box, false);
      enable_item(dialog, adjust_box, false);
      point_controls(dialog, true);
      tree_controls(dialog, false);
      break;
    case taxon_radio:
      align.tree_mode = 0;
      check_one_of(dialog, {taxon_radio, tree_radio}, taxon_radio);
      enable_item(dialog, adjust_box, align.method != 2);
      enable_item(dialog, lineal_radio, true);
      // The two-dimensional methods come back only if the data has such configurations, the same
      // rule as at opening.
      enable_items(dialog, {rftra_radio, baseline_radio}, align.two_d);
      // The buttons were unchecked while the tree mode was on, but align.method kept the choice,
      // so it can be shown again here.
      check_method(dialog);
      point_controls(dialog, align.method == 2);
      // The remembered adjustment is shown except for baseline registration, which has none.
      set_check(dialog, adjust_box, align.adjust_size != 0 && align.method != 2);
      tree_controls(dialog, false);
      set_item_text(dialog, tree_edit, "");
      break;
    case tree_radio:
      align.tree_mode = 1;
      check_one_of(dialog, {taxon_radio, tree_radio}, tree_radio);
      // Clears and disables the whole group of the other mode. The remembered method and
      // adjustment are not changed.
      for (int id : {lineal_radio, rftra_radio, baseline_radio, adjust_box}) {
        set_check(dialog, id, false);
        enable_item(dialog, id, false);
      }
      point_controls(dialog, false);
      tree_controls(dialog, true);
      break;
    case adjust_box: align.adjust_size = !align.adjust_size; break;
    case all_chars_radio:
      // The scope itself is left alone here; finish_alignment fills it when OK is pressed.
      align.all_chars = 1;
      check_one_of(dialog, {all_chars_radio, chosen_chars_radio}, all_chars_radio);
      break;
    case chosen_chars_radio: choose_alignment_chars(dialog); break;
    case id_ok: finish_alignment(dialog); break;
    case id_cancel:
      end_dialog(dialog, 0);
      free_selection_arrays();
      break;
    default: break;
  }
  return 1;
}

// ---- One_Landmark_Number_DB and the TPS export ---------------------------------------

long long One_Landmark_Number_DB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    // Characters are numbered from 0: the last one is nchar - 1.
    set_spin(dialog, 282, 100, 0, nchar - 1, 0);
    set_spin_accel(dialog_item(dialog, 100), 50, 500);
    set_focus(dialog_item(dialog, id_ok));
    return 1;
  }
  if (message == msg_vscroll) return 1;
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    int number = 0;
    // When no value can be read the dialog stays open for another try.
    if (!read_spin_value(dialog, 282, 100, &number)) return 1;
    // The answer leaves the dialog as text in message_buffer, cut to 80 characters.
    // export_tps_from_menu turns it back into a number, so nothing may write to the buffer in
    // between.
    std::snprintf(message_buffer, 81, "%s", item_text(dialog, 282, 80).c_str());
    end_dialog(dialog, 1);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// The character that holds configuration 0.
int first_landmark_char() {
  // Falls back to 0 when no character holds configuration 0.
  for (int c = 0; c < nchar; ++c)
    if (landmark_config_of(c) == 0) return c;
  return 0;
}

}  // namespace

void export_tps_from_menu() {
  FileDialogRequest request;
  request.save = true;
  request.title = "Open TPS File";
  request.filter = {"TPS files (*.tps)", "*.tps"};
  request.extension = "tps";
  request.overwrite_prompt = request.path_must_exist = true;
  std::optional<std::string> name = file_dialog(request);
  // Checked before mask_blanks changes the name. A cancelled dialog, an empty or overlong name, or
  // one that is not acceptable ends the export without a message.
  if (!name || name->empty() || name->size() > 260 || !file_name_acceptable(*name)) return;
  mask_blanks(*name);
  int number = 0;
  // The user is asked only when there is a choice. Any result other than 1 abandons the export
  // before a command is built.
  if (config_count > 1) {
    if (dialog_box("One_Landmark_Number_DB", main_window, One_Landmark_Number_DB_proc) != 1) return;
    number = std::atoi(message_buffer);
  } else {
    // With one configuration no question is asked: it is the one the
    // character holding it names, which need not be character 0.
    number = first_landmark_char();
  }
  // For data.tps and character 3 this gives "export | data.tps 3  0; " with trees in memory and
  // "export | data.tps 3 ;" without.
  std::string text = "export | " + *name + " " + std::to_string(number) + " ";
  text += ntrees > 0 ? " 0; " : ";";
  run_shell_action(text);
}

// The ids here must agree with those used by the procedures. That includes labels given as plain
// numbers, such as 118 or 105, which are enabled and disabled together with their fields.
void register_landmark_dialogs() {
  register_dialog_template(
      {"LANDSEARCHSETTINGSDB",
       "Landmark branch swapping",
       // The margin's text, ending in "of", reads before its field.
       {{101, K::label, "For first guess, admit error (max %) of"}, {margin_edit, K::edit, ""},
        {margin_spin, K::updown, ""},
        {report_box, K::check, "After swapping, report observed error"},
        {dump_radio, K::radio, "Dump near-to-acceptable trees"},
        {refine_radio, K::radio, "For near-to-acceptable trees, refine points "},
        {105, K::label, "...branching up to"}, {depth_edit, K::edit, ""}, {depth_spin, K::updown, ""},
        {108, K::label, "nodes from union"}, {109, K::label, "...with up to"}, {iters_edit, K::edit, ""},
        {iters_spin, K::updown, ""}, {112, K::label, "iterations"},
        {limit_box, K::check, "Swap branches with reconnection limit..."}, {limit_edit, K::edit, ""},
        {limit_spin, K::updown, ""}, {116, K::label, "nodes from origin"}, {id_ok, K::button, "OK"},
        {id_cancel, K::button, "CANCEL"}}});
  // The headings are the titles of the boxes that hold their controls.
  DialogTemplate settings{
      "LANDSETTINGSDB",
      "Options for landmark optimization (\"lmark\" command)",
      {{add_termpoints, K::radio, "add terminal points to grid"}, {no_termpoints, K::radio, "don't add them"},
       {only_termpoints, K::radio, "use only terminal points"}, {118, K::label, "Number of grid cells"},
       {cells_edit, K::edit, ""}, {cells_spin, K::updown, ""}, {105, K::label, "nest grid calculations"},
       {nest_edit, K::edit, ""}, {nest_spin, K::updown, ""}, {108, K::label, "times,"},
       {109, K::label, "with window size of"}, {window_edit, K::edit, ""}, {window_spin, K::updown, ""},
       {112, K::label, "% of cell size"},
       {iterate_box, K::check, "iteratively calculate Fermat/geometric medians"},
       {support_box, K::check, "assess support considering"}, {122, K::label, "individual landmarks instead"},
       {134, K::label, "of whole configurations"},
       {equalize_radio, K::radio, "equalize contribution from each configuration"},
       {127, K::label, "with that from a discrete character (factor = * )"},
       {inscale_box, K::check, "also equalize contributions from each"},
       {123, K::label, "landmark within the configuration (inscale)"},
       {magnitude_radio, K::radio, "let contribution from each landmark depend on"},
       {126, K::label, "the original magnitudes (factor = 1)"},
       {triplet_radio, K::radio, "use length of Steiner for"}, {130, K::label, "largest triplet"},
       {tree_search_radio, K::radio, "determine with tree search"}, {132, K::label, "for each landmark (slow!)"},
       {display_radio, K::radio, "display current values"}, {id_ok, K::button, "OK"},
       {id_cancel, K::button, "CANCEL"}}};
  // The groups refer to controls by id, so a control added to the template has to be named here as
  // well if it belongs in one of the boxes.
  put_in_groups(settings, {{"Terminal points", {add_termpoints, no_termpoints, only_termpoints}},
                           {"Grid and Fermat",
                            {118, cells_edit, cells_spin, 105, nest_edit, nest_spin, 108, 109, window_edit,
                             window_spin, 112, iterate_box}},
                           {"Resampling and support", {support_box, 122, 134}},
                           {"Under prior weights...", {equalize_radio, 127, inscale_box, 123, magnitude_radio, 126}},
                           {"Minima for implied weights...",
                            {triplet_radio, 130, tree_search_radio, 132, display_radio}}});
  register_dialog_template(settings);
  // The two ways of aligning stand in the boxes their headings title; "and"
  // stands between the two baseline points.
  DialogTemplate alignment{
      "LANDDATADB",
      "Re-align landmark data...",
      {{tree_radio, K::radio, "using tree"}, {tree_edit, K::edit, ""}, {tree_spin, K::updown, ""},
       {110, K::label, "as guide"}, {113, K::label, "Cycles:"}, {cycles_edit, K::edit, ""},
       {cycles_spin, K::updown, ""}, {133, K::label, "Strength:"}, {level_edit, K::edit, ""},
       {level_spin, K::updown, ""}, {taxon_radio, K::radio, "with taxon"}, {taxon_combo, K::combo, ""},
       {lineal_radio, K::radio, "minimizing lineal differences"},
       {rftra_radio, K::radio, "using RFTRA (2D configurations only)"},
       {baseline_radio, K::radio, "by baseline registration on points"}, {first_point_edit, K::edit, ""},
       {first_point_spin, K::updown, ""}, {118, K::label, "and"}, {second_point_edit, K::edit, ""},
       {second_point_spin, K::updown, ""}, {adjust_box, K::check, "also adjust size heuristically"},
       {all_chars_radio, K::radio, "all characters"}, {chosen_chars_radio, K::radio, "character selection"},
       {id_ok, K::button, "OK"}, {id_cancel, K::button, "CANCEL"}}};
  put_in_groups(alignment, {{" ... phylogenetically",
                             {tree_radio, tree_edit, tree_spin, 110, 113, cycles_edit, cycles_spin, 133, level_edit,
                              level_spin}},
                            {" ... by pairwise comparisons",
                             {taxon_radio, taxon_combo, lineal_radio, rftra_radio, baseline_radio, first_point_edit,
                              first_point_spin, 118, second_point_edit, second_point_spin, adjust_box}}});
  register_dialog_template(alignment);
  // This one gets a template but no menu entry, because export_tps_from_menu opens it directly
  // with its own procedure.
  register_dialog_template({"One_Landmark_Number_DB",
                            "Export landmarks (TPS)",
                            {{734, K::label, "Save configuration (=char.)"}, {282, K::edit, ""}, {100, K::updown, ""},
                             {id_ok, K::button, "OK"}, {id_cancel, K::button, "cancel"}}});
  register_menu_dialog("LANDSEARCHSETTINGSDB", LANDSEARCHSETTINGSDB_proc);
  register_menu_dialog("LANDSETTINGSDB", LANDSETTINGSDB_proc);
  register_menu_dialog("LANDDATADB", LANDDATADB_proc);
}

// Puts the remembered choices of all three dialogs back to their starting values, including those
// that otherwise carry over between openings.
void reset_landmark_dialogs() {
  swap_dialog = LandmarkSwapDialog{};
  lm_dialog = LandmarkSettingsDialog{};
  align = AlignmentDialog{};
}

// Opens the settings over a window given by the caller instead of through the menu. The procedure
// ends with 1 for OK and 0 for Cancel.
long long landmark_settings_dialog(Handle owner) { return dialog_box("LANDSETTINGSDB", owner, LANDSETTINGSDB_proc); }
