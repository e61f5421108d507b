// The implied-weighting dialogs: the basic settings (concavity, weight
// ratio or a user weighting function, with or without auto-weighting) and
// the extended settings (missing entries and the weighting of blocks).
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/weighting_state.h"
#include "interp/arena.h"
#include "interp/command_loop.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "weights/auto_weighting.h"
#include "weights/implied_weights.h"
#include "win/analysis_dialogs.h"
#include "platform/platform.h"
#include "win/dialog_fields.h"
#include "win/list_selection.h"
#include "win/shell_state.h"
#include "win/window_shell.h"


namespace {

using K = ControlKind;

// Runs when either weighting dialog opens and again when new auto-weighting parameters are stored.
// Both locks go through the "if held" call, so no caller has to check first whether anything is
// locked.
void release_prepared_scoring() {
  ram_unlock_if_held(&opt_lock);
  ram_unlock_if_held(&search_lock);
}

// ---- SLFWTPARAMSDB ---------------------------------------------------------------------

constexpr int exops_edit = 104, exops_spin = 103, setlim_edit = 107, setlim_spin = 108, above_edit = 110,
              above_spin = 111, below_edit = 112, below_spin = 113, distance_radio = 148, minset_radio = 149,
              repeat_edit = 118, repeat_spin = 119, verbose_box = 125, polymorphic_box = 126, timeout_edit = 130,
              timeout_spin = 131, autotune_box = 135, maxtbr_edit = 138, maxtbr_spin = 139, margin_edit = 142,
              quickrat_box = 145;

// The values the dialog shows; only OK writes them into the settings.
AwSettings pending_aw;

// The two distances apply only when state-sets are limited by distance. With useminset on, the
// fields are blanked but the numbers stay in pending_aw, so switching back shows them again.
// Callers must therefore store typed numbers before they call this with useminset on.
void show_distances(Handle dialog) {
  if (pending_aw.useminset) {
    clear_spin(dialog, above_edit, above_spin);
    clear_spin(dialog, below_edit, below_spin);
    return;
  }
  set_spin(dialog, above_edit, above_spin, 1, ntax, pending_aw.maxdist_above);
  set_spin(dialog, below_edit, below_spin, 1, ntax, pending_aw.maxdist_below);
}

// Copies the settings in force over pending_aw at each opening, so edits left behind by a
// cancelled dialog never reappear. The ranges given to the spins depend on the data set where ntax
// is the upper bound.
void init_aw_params(Handle dialog) {
  AwSettings& a = pending_aw;
  a = aw_settings;
  set_spin(dialog, exops_edit, exops_spin, 1, 15, a.exops);
  set_spin(dialog, setlim_edit, setlim_spin, 1, 15, a.setlim);
  set_spin(dialog, repeat_edit, repeat_spin, 2, ntax, a.maxrepeat);
  set_spin(dialog, timeout_edit, timeout_spin, 1, 32767, static_cast<int>(a.timeout));
  set_spin(dialog, maxtbr_edit, maxtbr_spin, 0, ntax, a.maxtbr);
  char text[64];
  std::snprintf(text, sizeof text, "%.5f", a.errmargin);
  set_item_text(dialog, margin_edit, text);
  set_check(dialog, verbose_box, a.verbose != 0);
  set_check(dialog, polymorphic_box, a.polymorphisms != 0);
  set_check(dialog, autotune_box, a.autotune != 0);
  set_check(dialog, quickrat_box, a.quickrat != 0);
  set_check(dialog, a.useminset ? minset_radio : distance_radio, true);
  show_distances(dialog);
  set_focus(dialog_item(dialog, id_ok));
}

// The flags and the radio choice are already in pending_aw, because the dialog procedure updates
// them at each click. Only the typed numbers are still in the fields, so they are collected here
// before the whole record replaces aw_settings.
void finish_aw_params(Handle dialog) {
  AwSettings& a = pending_aw;
  a.exops = field_int(dialog, exops_edit);
  // In minset mode both distance fields are blank; reading them would overwrite the distances kept
  // from earlier.
  if (!a.useminset) {
    a.maxdist_above = field_int(dialog, above_edit);
    a.maxdist_below = field_int(dialog, below_edit);
  }
  a.maxrepeat = field_int(dialog, repeat_edit);
  a.setlim = field_int(dialog, setlim_edit);
  a.maxtbr = field_int(dialog, maxtbr_edit);
  // The time limit is unsigned: a negative number keeps the one shown.
  const int seconds = field_int(dialog, timeout_edit);
  // Without the test the cast would wrap: -1 would become 4294967295 seconds, in effect no limit.
  if (seconds >= 0) a.timeout = static_cast<unsigned>(seconds);
  a.errmargin = field_real(dialog, margin_edit);
  // The record is copied in one step after all fields are read, and the prepared scoring is
  // released only once the new values are in place.
  aw_settings = a;
  release_prepared_scoring();
  end_dialog(dialog, 1);
}

// Clicks change only pending_aw, so Cancel needs no undo: it closes with 0 and aw_settings is as
// before. Commands with an unlisted id still return 1, while messages other than start-up and
// commands return 0.
long long SLFWTPARAMSDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    init_aw_params(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  AwSettings& a = pending_aw;
  switch (wparam) {
    case verbose_box: a.verbose = !a.verbose; break;
    case polymorphic_box: a.polymorphisms = !a.polymorphisms; break;
    case autotune_box: a.autotune = a.autotune ? 0 : 1; break;
    case quickrat_box: a.quickrat = !a.quickrat; break;
    case distance_radio:
    case minset_radio:
      // The typed distances have to be saved before show_distances blanks or rewrites the fields.
      // With 7 typed above, a change to minset stores 7 and clears the field, and changing back
      // shows 7 again. An empty field keeps the earlier number.
      if (!a.useminset) {
        if (!field_empty(dialog, above_edit)) a.maxdist_above = field_int(dialog, above_edit);
        if (!field_empty(dialog, below_edit)) a.maxdist_below = field_int(dialog, below_edit);
      }
      a.useminset = wparam == minset_radio;
      set_check(dialog, distance_radio, !a.useminset);
      set_check(dialog, minset_radio, a.useminset != 0);
      show_distances(dialog);
      break;
    case id_ok: finish_aw_params(dialog); break;
    case id_cancel: end_dialog(dialog, 0); break;
    default: break;
  }
  return 1;
}

// ---- WEIGHTINGDB ----------------------------------------------------------------------

constexpr int default_k = 101, k_edit = 102, implied = 103, user_function = 107, show_function = 109,
              transformations = 111, prior = 112, set_params = 114, ratio_radio = 120, ratio_edit = 124;

// Choices made during one opening of the basic dialog. They are replaced by a fresh record at each
// start, and reach the program only as the command text that finish_weighting builds.
struct WeightingDialog {
  bool implied = false, auto_weighting = false;
  // The ratio the edit shows when ratio mode is entered: 10 at first, later the number read when
  // the mode was last left.
  double ratio = 10.0;
  bool ratio_mode = false;
  bool user_chosen = false;  // a weights file chosen in this opening
  // Holds the name after mask_blanks, ready to be placed in a command text; meaningful only while
  // user_chosen is set.
  std::string file;
};
WeightingDialog wt;

// Shows the concavity in force, not one typed earlier in this opening: a kval of 3 appears as
// "3.0000". The range 0 to -1 selects the whole text, so typing replaces it.
void show_k(Handle dialog) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", kval);
  set_item_text(dialog, k_edit, text);
  select_edit_text(dialog, k_edit, 0, -1);
  set_focus(dialog_item(dialog, k_edit));
}

// Safe to call in any mode. The ratio is read only while ratio mode is on, since otherwise the
// field is blank, and it must be read before the text is cleared.
void leave_ratio_mode(Handle dialog) {
  if (wt.ratio_mode) wt.ratio = field_real(dialog, ratio_edit);
  wt.ratio_mode = false;
  set_item_text(dialog, ratio_edit, "");
  enable_item(dialog, ratio_edit, false);
  set_check(dialog, ratio_radio, false);
}

void init_weighting(Handle dialog) {
  release_prepared_scoring();
  wt = WeightingDialog{};
  wt.implied = kimp_on;
  // Auto-weighting counts only together with implied weighting: with aw_on set but kimp_on off,
  // the dialog starts at "prior weights only".
  wt.auto_weighting = kimp_on && aw_on;
  set_check(dialog, wt.auto_weighting ? transformations : wt.implied ? implied : prior, true);
  // The parameter dialog writes aw_settings directly and issues no command text, so a recording of
  // actions would have nothing to keep from it.
  if (recording_actions) enable_item(dialog, set_params, false);
  if (!user_wt_function || aw_on || !kimp_on) enable_item(dialog, user_function, false);
  // Ids 120 to 124 are the ratio radio, its three label lines and its edit; without data neither
  // the ratio nor the report of the function is offered.
  if (!data_loaded()) enable_items(dialog, {show_function, 120, 121, 122, 123, 124}, false);
  // The ratio edit opens only through its radio, which also fills in the number.
  enable_item(dialog, ratio_edit, false);
  if (user_wt_function) {
    set_check(dialog, user_function, true);
  } else {
    set_check(dialog, default_k, true);
    show_k(dialog);
  }
}

// Leaves ratio mode and marks the user function before the file dialog appears, then either stores
// the chosen name or decides which radio to go back to. A name that is empty or refused by
// file_name_acceptable is handled like a cancel.
void choose_weights_file(Handle dialog) {
  leave_ratio_mode(dialog);
  set_check(dialog, default_k, false);
  set_check(dialog, user_function, true);
  FileDialogRequest request;
  request.title = "Open Weights File";
  request.filter = {"QOR files (*.qor)", "*.qor"};
  request.must_exist = true;
  std::optional<std::string> name = file_dialog(request);
  if (name && !name->empty() && file_name_acceptable(*name)) {
    wt.file = *name;
    // finish_weighting puts the name into the command text without quotes, so its blanks have to
    // be masked first.
    mask_blanks(wt.file);
    wt.user_chosen = true;
    set_item_text(dialog, k_edit, "");
    set_check(dialog, user_function, true);
    return;
  }
  // Cancelled: a function chosen before (in this opening or in force)
  // stays chosen.
  if (!wt.user_chosen && !user_wt_function) {
    set_check(dialog, user_function, false);
    set_check(dialog, default_k, true);
    show_k(dialog);
  }
}

// The mode's ending of a "kimp" text.
const char* mode_suffix() { return !wt.implied ? "-;" : wt.auto_weighting ? "+;" : "=;"; }

// Builds one command text from the first choice that applies: ratio, file chosen in this opening,
// function in force, then K. With implied weighting, a K of 3 gives "kimp=; kimp: 3.000000;", and
// a ratio of 10 gives "kimp=; kimp<10.000;". The fields are read before the dialog closes, and the
// text runs after it.
void finish_weighting(Handle dialog) {
  char text[512];
  if (wt.ratio_mode) {
    double ratio = field_real(dialog, ratio_edit);
    // A ratio of exactly 1 is refused too. Returning before end_dialog leaves the dialog open, so
    // the number can be corrected and nothing has run yet.
    if (ratio <= 1) {
      message_box("Weight ratios must be greater than 1", "Error", BoxButtons::ok, BoxIcon::error);
      return;
    }
    std::snprintf(text, sizeof text, "kimp=; kimp<%.3f;", ratio);
  } else if (wt.user_chosen) {
    std::snprintf(text, sizeof text, "p %s; kimp%s", wt.file.c_str(), mode_suffix());
  } else if (is_checked(dialog, user_function)) {
    // The function in force stays; only the mode is set.
    std::snprintf(text, sizeof text, "kimp%s", mode_suffix());
  } else {
    const char* start = wt.auto_weighting ? "kimp+; kimp: " : wt.implied ? "kimp=; kimp: " : "kimp-; kimp: ";
    std::snprintf(text, sizeof text, "%s%.6f;", start, field_real(dialog, k_edit));
  }
  end_dialog(dialog, 1);
  run_shell_action(text);
}

// Keeps the two groups of radios independent: the mode (prior, implied, transformations) and the
// source of the function (K, file, ratio). Both are combined only on OK.
long long WeightingDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    init_weighting(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case implied:
    case transformations:
    case prior:
      // The three radios map to two flags: prior gives neither, implied gives the first, and
      // transformations gives both.
      wt.implied = wparam != prior;
      wt.auto_weighting = wparam == transformations;
      for (int id : {implied, transformations, prior}) set_check(dialog, id, id == wparam);
      break;
    // The nested dialog stores its settings on its own OK, so they stay even if this dialog is
    // cancelled afterwards.
    case set_params: dialog_box("SLFWTPARAMSDB", dialog, SLFWTPARAMSDB_proc); break;
    case ratio_radio: {
      wt.ratio_mode = true;
      set_check(dialog, default_k, false);
      set_check(dialog, user_function, false);
      enable_item(dialog, ratio_edit, true);
      char text[64];
      std::snprintf(text, sizeof text, "%.3f", wt.ratio);
      set_item_text(dialog, ratio_edit, text);
      break;
    }
    case default_k:
      leave_ratio_mode(dialog);
      // Drops a file chosen earlier in this opening; finish_weighting tests user_chosen before K
      // and would otherwise still load that file.
      wt.user_chosen = false;
      set_check(dialog, default_k, true);
      set_check(dialog, user_function, false);
      show_k(dialog);
      break;
    case user_function: choose_weights_file(dialog); break;
    case show_function:
      // Closes the dialog and reports the function in force; choices made in this opening are not
      // applied.
      end_dialog(dialog, 1);
      run_shell_action("kimp[;");
      break;
    case id_ok: finish_weighting(dialog); break;
    case id_cancel: end_dialog(dialog, 0); break;
    default: break;
  }
  return 1;
}

// ---- XWEIGHTINGDB ---------------------------------------------------------------------

constexpr int missing_box = 115, percent_edit = 122, percent_spin = 123, limit_edit = 126, limit_spin = 127,
              constant_box = 116, individual_box = 120, average_box = 117, dna_123_box = 118, dna_12_3_box = 119,
              steps_edit = 130, steps_spin = 131, show_status = 109;

// The block options in the order of their bits (1, 2, 4, 8, 16) and the
// option letter of the block selection for each.
struct BlockOption {
  int box;
  char letter;
};
// The position in this table fixes the bit: dna_123_box at position 2 owns bit 4. finish_extended
// tests the bits as literal numbers and the loops count to 5, so a change of order or length has
// to be made there as well.
constexpr BlockOption block_options[] = {
    {constant_box, 't'}, {average_box, 'u'}, {dna_123_box, 'v'}, {dna_12_3_box, 'w'}, {individual_box, 'x'}};

// Choices of one opening of the extended dialog. percent, limit and steps keep the numbers while
// their fields are blank or disabled, so an option can be switched off and on without losing them.
struct ExtendedDialog {
  bool missing = false;
  int percent = 50, limit = 5, steps = 3;
  // Indexed by block number; commands are issued for blocks 1 to block_count, so entry 0 produces
  // none.
  std::vector<unsigned char> blocks;  // per block 0..block_count, one bit per option
};
ExtendedDialog xw;

// The four ids are the labels around the two fields. Hiding clears the spins without saving them,
// so the caller must first copy typed numbers into xw, as the click on missing_box does.
void show_missing_fields(Handle dialog, bool shown) {
  enable_items(dialog, {121, 124, 125, 128}, shown);
  if (shown) {
    set_spin(dialog, percent_edit, percent_spin, 1, 100, xw.percent);
    set_spin(dialog, limit_edit, limit_spin, 2, 20, xw.limit);
  } else {
    clear_spin(dialog, percent_edit, percent_spin);
    clear_spin(dialog, limit_edit, limit_spin);
  }
}

// Takes the missing-entries settings from the program, but starts with no block option chosen: the
// bits of all blocks are zero at each opening.
void init_extended(Handle dialog) {
  release_prepared_scoring();
  xw = ExtendedDialog{};
  // The cast cuts off decimals, so 0.5 is added to round: a product of 28.9999 becomes 29 instead
  // of 28. A result below 1 lies outside the spin's range and is replaced by 50.
  xw.percent = static_cast<int>(missing_factor * 100 + 0.5);
  if (xw.percent < 1) xw.percent = 50;
  xw.limit = static_cast<int>(max_missing_proportion + 0.5);
  xw.blocks.assign(static_cast<size_t>(block_count + 1), 0);
  bool dna = false;
  // The condition on char_records keeps the loop from running when there are no records; the two
  // DNA options then stay disabled, as they do for data without DNA characters.
  for (int c = 0; c < nchar && char_records; ++c) dna = dna || char_records[c].char_type == type_dna;
  if (!dna) enable_items(dialog, {dna_123_box, dna_12_3_box}, false);
  // Options for chosen blocks are offered only when the data have at least two blocks.
  if (block_count < 2)
    for (const BlockOption& option : block_options) enable_item(dialog, option.box, false);
  enable_items(dialog, {129, steps_edit, steps_spin, 132}, false);
  // Both settings have to be on for the missing-entries option to start checked.
  xw.missing = xkimp_on && individual_concavities;
  set_check(dialog, missing_box, xw.missing);
  show_missing_fields(dialog, xw.missing);
}

// An option set for at least one block is removed from all blocks; otherwise the block selection
// is opened to fill in its bit. For index 2 the bit is 1 << 2 = 4, and the other bits of each
// block are kept when it is cleared.
void toggle_block_option(Handle dialog, int index) {
  const BlockOption& option = block_options[index];
  const unsigned char bit = static_cast<unsigned char>(1u << index);
  bool was_on = false;
  for (unsigned char b : xw.blocks) was_on = was_on || (b & bit);
  if (was_on) {
    for (unsigned char& b : xw.blocks) b = static_cast<unsigned char>(b & ~bit);
  } else {
    choose_weighting_blocks(xw.blocks.data(), option.letter);
  }
  // The boxes are derived from the bits rather than from the click, so an option for which no
  // block was selected ends up unchecked.
  for (int i = 0; i < 5; ++i) {
    const unsigned char b = static_cast<unsigned char>(1u << i);
    bool on = false;
    for (unsigned char v : xw.blocks) on = on || (v & b);
    set_check(dialog, block_options[i].box, on);
  }
  bool constant = is_checked(dialog, constant_box);
  // With the constant option on, the steps field shows xw.steps. When that option has just been
  // switched off, the typed number is saved instead, so that checking it again brings the number
  // back; an empty field leaves it unchanged.
  if (constant) set_spin(dialog, steps_edit, steps_spin, 0, 100, xw.steps);
  else if (index == 0) xw.steps = field_empty(dialog, steps_edit) ? xw.steps : field_int(dialog, steps_edit);
  enable_items(dialog, {129, steps_edit, steps_spin, 132}, constant);
}

// Turns the choices into a sequence of commands: extended weighting is switched on first, then
// come the block commands, and the missing-entries setting is last. With nothing chosen, a single
// command switches extended weighting off.
void finish_extended(Handle dialog) {
  bool any_block = false;
  for (const BlockOption& option : block_options) any_block = any_block || is_checked(dialog, option.box);
  if (!xw.missing && !any_block) {
    end_dialog(dialog, 1);
    DOQOR("xkimp-; ");
    return;
  }
  if (is_checked(dialog, constant_box)) xw.steps = field_int(dialog, steps_edit);
  // These fields are blank while the option is off, so they are read only when it is on.
  if (xw.missing) {
    xw.percent = field_int(dialog, percent_edit);
    xw.limit = field_int(dialog, limit_edit);
  }
  end_dialog(dialog, 1);
  DOQOR("xkimp=; ");
  if (any_block) {
    const unsigned char kept = silent_flags;
    // Puts silent_flags back when the enclosing block ends, also if a command leaves it by an
    // exception. The missing-entries command after the block therefore runs with the flags that
    // were in force before.
    struct Restore {
      unsigned char kept;
      ~Restore() { silent_flags = kept; }
    } restore{kept};
    silent_flags = 7;
    // A block with several bits gets one command per option, in bit order. With 3 steps, block 2
    // and the constant option, the text is "xkimp /3x1 @2 . ; ".
    for (int i = 1; i <= block_count; ++i) {
      const unsigned char b = xw.blocks[static_cast<size_t>(i)];
      if ((b & 1) && is_checked(dialog, constant_box)) DOQOR("xkimp /%ix1 @%i . ; ", xw.steps, i);
      if ((b & 2) && is_checked(dialog, average_box)) DOQOR("xkimp [ @%i . ; ", i);
      if ((b & 4) && is_checked(dialog, dna_123_box)) DOQOR("xkimp [ @%i . /1:2:3 ; ", i);
      if ((b & 8) && is_checked(dialog, dna_12_3_box)) DOQOR("xkimp [ @%i . /12:3 ; ", i);
      if ((b & 16) && is_checked(dialog, individual_box)) DOQOR("xkimp ! @%i . ; ", i);
    }
  }
  // The percentage goes back to a fraction: 50 with a limit of 5 gives "xkimp(=0.500000 <5;".
  if (xw.missing) DOQOR("xkimp(=%f <%i;", xw.percent * 0.01, xw.limit);
  else DOQOR("xkimp ); ");
}

long long XWeightingDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    init_extended(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  // The block options are matched against the table before the switch, so a click on one of them
  // never reaches the cases below.
  for (int i = 0; i < 5; ++i)
    if (wparam == block_options[i].box) {
      toggle_block_option(dialog, i);
      return 1;
    }
  switch (wparam) {
    case missing_box:
      // The numbers must be read while the fields are still filled, because show_missing_fields
      // clears them once the option is off.
      if (xw.missing) {
        xw.percent = field_int(dialog, percent_edit);
        xw.limit = field_int(dialog, limit_edit);
      }
      xw.missing = !xw.missing;
      set_check(dialog, missing_box, xw.missing);
      show_missing_fields(dialog, xw.missing);
      break;
    case show_status:
      // As with the report in the basic dialog, pending choices are dropped and only the status
      // command runs.
      end_dialog(dialog, 1);
      DOQOR("xkimp;");
      break;
    case id_ok: finish_extended(dialog); break;
    case id_cancel: end_dialog(dialog, 0); break;
    default: break;
  }
  return 1;
}

}  // namespace

// Control ids are local to each template, so the same number can mean different things: 122 is a
// label in the first dialog and the percentage edit in the second. Ids given as plain numbers here
// are also used in the enable lists of the start-up and update functions and must change together
// with them.
void register_weighting_dialogs() {
  register_dialog_template(
      {"WeightingDB",
       "Implied weighting",
       {{prior, K::radio, "based on prior weights only"}, {implied, K::radio, "using implied weights"},
        {transformations, K::radio, "weighting state transformations"}, {set_params, K::button, "set params"},
        {default_k, K::radio, "weight with default function     K  = "}, {k_edit, K::edit, ""},
        {user_function, K::radio, "weight with user-defined function"}, {ratio_radio, K::radio, ""},
        {121, K::label, "choose K value so that weight ratio"}, {122, K::label, "between no homoplasy and maximum"},
        {123, K::label, "possible steps is in the ratio 1 to"}, {ratio_edit, K::edit, ""},
        {show_function, K::button, "Show current function"}, {id_ok, K::button, "OK"},
        {id_cancel, K::button, "Cancel"}}});
  register_dialog_template(
      {"XWeightingDB",
       "Extended implied weighting",
       {{missing_box, K::check, "downweight chars. with missing entries faster"},
        {121, K::label, "...assuming missing entries have"}, {percent_edit, K::edit, ""},
        {percent_spin, K::updown, ""}, {124, K::label, "% the homoplasy of observed entries"},
        {125, K::label, "do not let weighting strength exceed"}, {limit_edit, K::edit, ""},
        {limit_spin, K::updown, ""}, {128, K::label, "times chars. with no missing entries"},
        {constant_box, K::check, "use constant weights for chosen blocks"},
        {129, K::label, "using the same weight as for a character with"}, {steps_edit, K::edit, ""},
        {steps_spin, K::updown, ""}, {132, K::label, "steps of homoplasy"},
        {individual_box, K::check, "weight characters in chosen blocks individually"},
        {average_box, K::check, "weight chosen blocks with average homoplasy"},
        {dna_123_box, K::check, "weight 1:2:3 in chosen DNA blocks"},
        {dna_12_3_box, K::check, "weight 12:3 in chosen DNA blocks"}, {show_status, K::button, "Show current status"},
        {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  // The name has to match the one the "set params" button passes to dialog_box. That button also
  // passes the procedure, which is why this template has no menu registration below.
  register_dialog_template(
      {"SLFWTPARAMSDB",
       "Parameters for auto-weighted optimizations...",
       {{100, K::label, "Parameters for optimizations . . . "},
        {101, K::label, "Forbid changes not occurying under lineal optimization above"}, {exops_edit, K::edit, ""},
        {exops_spin, K::updown, ""}, {102, K::label, "states"}, {105, K::label, "Restrict state-sets above "},
        {setlim_edit, K::edit, ""}, {setlim_spin, K::updown, ""}, {106, K::label, "states"},
        {distance_radio, K::radio, "using states up to "}, {above_edit, K::edit, ""}, {above_spin, K::updown, ""},
        {109, K::label, "nodes above, and "}, {below_edit, K::edit, ""}, {below_spin, K::updown, ""},
        {114, K::label, "below"},
        {minset_radio, K::radio, "using the state-sets of optimization under prior costs (=error prone)"},
        {115, K::label, "Consider nodes with "}, {repeat_edit, K::edit, ""}, {repeat_spin, K::updown, ""},
        {116, K::label, "repeats of the same state as fixed"}, {verbose_box, K::check, "Verbose mode"},
        {polymorphic_box, K::check, "Consider taxa with"}, {127, K::label, "polymorphisms as "},
        {128, K::label, "missing entries (=faster)"}, {120, K::label, "Parameteres for searches . . . "},
        {129, K::label, "Use no more than"}, {timeout_edit, K::edit, ""}, {timeout_spin, K::updown, ""},
        {132, K::label, "secs."}, {133, K::label, "to optimize each char."},
        {autotune_box, K::check, "Adjust error margin as "}, {136, K::label, "a search proceeds..."},
        {137, K::label, "When TBR-swapping, don't reroot beyond "}, {maxtbr_edit, K::edit, ""},
        {maxtbr_spin, K::updown, ""}, {140, K::label, "nodes"}, {141, K::label, "Re-check score for trees within "},
        {margin_edit, K::edit, ""}, {143, K::label, "of best trees (=error margin)"},
        {quickrat_box, K::check,
         "When ratcheting/drifting, skip swapping of trees that appear identical to best"},
        {146, K::label, "General . . . "}, {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  register_menu_dialog("WeightingDB", WeightingDB_proc);
  register_menu_dialog("XWeightingDB", XWeightingDB_proc);
}

// pending_aw needs no reset here, since init_aw_params overwrites it each time its dialog opens.
void reset_weighting_dialogs() {
  wt = WeightingDialog{};
  xw = ExtendedDialog{};
}
