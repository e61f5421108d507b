// The dialogs on the data set as a whole: saving it as a command file with
// the parts the user chooses, choosing the active blocks, and naming
// characters and their states.
#include <cstdio>
#include <string>

#include "data/blocks.h"
#include "data/ckeep.h"
#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/matrix_writer.h"
#include "data/tree_files.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/written_files.h"
#include "links/complexes.h"
#include "platform/platform.h"
#include "trees/tree_tags.h"
#include "weights/costs.h"
#include "win/data_view_resets.h"
#include "win/dialog_registration.h"
#include "win/list_selection.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

// ---- SaveDataDB ---------------------------------------------------------------------------

constexpr int data_box = 107, all_radio = 101, active_radio = 102, extra_chars_edit = 122, extra_chars_spin = 123;
// These numbers tie the template in register_data_dialogs, the message handler and the init code
// together, so an id changed here changes in all three. The other dialogs reuse some of the same
// numbers for other controls, which works because each lookup goes through its own dialog handle.
constexpr int extra_taxa_edit = 126, extra_taxa_spin = 127, settings_box = 103, names_box = 104, taxa_box = 105;
constexpr int groups_box = 108, blocks_box = 111, smatrix_box = 106, trees_box = 112, force_box = 119, zel_box = 116;

// One flag for each check box, plus `all` for the pair of radio buttons. The defaults are the
// state of a freshly opened dialog; init_save_dialog then clears the parts the data set does not
// have.
struct SaveChoice {
  int data = 1, all = 1, settings = 1, names = 1, taxa = 1, smatrices = 1, groups = 1, blocks = 1, trees = 1;
  int zel = 0, constraints = 0;
};
// Shared by the dialog handler and the functions that build the command texts. It has to outlive
// the dialog, because save_data closes the dialog before it writes anything.
SaveChoice choice;
// The counts last typed, kept from one opening of the dialog to the next until reset_data_dialogs
// clears them. They reach extra_blank_chars and extra_blank_taxa only for the length of a save.
int save_extra_chars = 0, save_extra_taxa = 0;

bool any_step_matrix() {
  for (const StepMatrix& m : step_matrices)
    if (m.defined) return true;
  return false;
}

// The counts make sense only when the data matrix is written and actions are not being recorded;
// otherwise the fields are emptied and disabled. save_data tests the same condition before it
// reads them, so an emptied field is not parsed as a number. Keep the two conditions alike.
void show_counts(Handle dialog) {
  bool on = choice.data && !recording_actions;
  if (on) {
    set_spin(dialog, extra_chars_edit, extra_chars_spin, 0, 10000, save_extra_chars);
    set_spin(dialog, extra_taxa_edit, extra_taxa_spin, 0, 10000, save_extra_taxa);
  } else {
    for (int id : {extra_chars_edit, extra_taxa_edit}) set_item_text(dialog, id, "");
  }
  for (int id : {extra_chars_edit, extra_chars_spin, extra_taxa_edit, extra_taxa_spin}) enable_item(dialog, id, on);
  enable_item(dialog, all_radio, choice.data != 0);
  enable_item(dialog, active_radio, choice.data != 0);
}

// Every opening starts from the defaults, then clears the parts that are absent. The choices must
// be settled before the loop that sets the boxes, since the boxes are drawn from them, and
// show_counts comes last because it reads choice.data.
void init_save_dialog(Handle dialog) {
  choice = SaveChoice{};
  choice.constraints = constraint_lock != 0;
  if (!choice.constraints) enable_item(dialog, force_box, false);
  // Here the box only starts clear; write_saved_data tests ntrees again before it writes a tree
  // section.
  if (ntrees == 0) choice.trees = 0;
  if (!char_names_lock) {
    choice.names = 0;
    enable_item(dialog, names_box, false);
  }
  if (!any_step_matrix()) {
    choice.smatrices = 0;
    enable_item(dialog, smatrix_box, false);
  }
  if (block_count == 0) {
    choice.blocks = 0;
    enable_item(dialog, blocks_box, false);
  }
  if (recording_actions) {
    choice.trees = 0;
    enable_item(dialog, trees_box, false);
  }
  const std::pair<int, int> boxes[] = {{data_box, choice.data},       {settings_box, choice.settings},
                                       {names_box, choice.names},     {taxa_box, choice.taxa},
                                       {groups_box, choice.groups},   {blocks_box, choice.blocks},
                                       {smatrix_box, choice.smatrices}, {trees_box, choice.trees},
                                       {force_box, choice.constraints}, {zel_box, choice.zel}};
  for (auto [id, on] : boxes) set_check(dialog, id, on != 0);
  set_check(dialog, all_radio, choice.all != 0);
  set_check(dialog, active_radio, !choice.all);
  set_spin_accel(dialog_item(dialog, extra_chars_spin), 10, 100);
  set_spin_accel(dialog_item(dialog, extra_taxa_spin), 10, 100);
  show_counts(dialog);
}

// What a save changes for its time: the log stream and its name, the silent
// flags, both time reports and the report switch. Put back on every path,
// and the file closed, also when a command of the save fails.
class SaveRedirection {
 public:
  // The old values are copied in the initialiser list, before the body replaces the globals. Only
  // one stream receives the log, so between construction and restore() whatever the commands print
  // goes into the data file.
  SaveRedirection(WrittenFile& out, const std::string& name)
      : out_(out), file_(out.get()), name_(name), log_(log_file), log_name_(log_name), silent_(silent_flags),
        watch_(watch_on), action_watch_(action_watch_on), report_(report_on) {
    // Text still pending belongs to the old log. It has to go out before log_file is switched, or
    // it would end up at the head of the saved file.
    flush_log();
    log_file = file_;
    log_name = name;
    silent_flags = 6;
    watch_on = action_watch_on = 0;
  }
  // A save that did not end leaves the file it would replace as it was.
  ~SaveRedirection() {
    // close() and discard() both set file_ to null, so a finished save is not discarded here. The
    // second restore() then only writes the same saved values again.
    if (file_) discard();
    restore();
  }
  // Writes the pending log and closes the file, putting it in place; false
  // (with the reason) when some write or the close failed.
  bool close(int* error) {
    // The flush must come before the test, because it is the flush that can drop the file.
    // finish() is tried only on a stream that is still good; when the flush failed, *error is set
    // to 0, as no code comes from the close.
    bool ok = flush_log() && !dropped();
    if (ok) ok = out_.finish(error);
    else if (error) *error = 0;
    // This has to run before file_ is cleared and the log restored: dropped() compares log_file
    // with file_, and after either change it would no longer tell which stream is still open.
    if (!ok) drop_stream();
    file_ = nullptr;
    restore();
    return ok;
  }
  void discard() {
    flush_log();
    drop_stream();
    file_ = nullptr;
    restore();
  }
  // A flush that failed has closed the file and put the log back on
  // standard error: nothing more may be written to it.
  bool dropped() const { return log_file != file_; }
  FILE* file() const { return file_; }

 private:
  // A failed flush has closed the stream already.
  void drop_stream() {
    // A stream the failed flush has closed must not be closed a second time, so the WrittenFile is
    // only told about it. Otherwise the WrittenFile gets rid of the unfinished output itself.
    if (dropped()) out_.stream_closed();
    else out_.discard();
  }
  void restore() {
    log_file = log_;
    log_name = log_name_;
    silent_flags = silent_;
    watch_on = watch_;
    action_watch_on = action_watch_;
    report_on = report_;
  }
  WrittenFile& out_;
  FILE* file_;
  std::string name_;
  FILE* log_;
  std::string log_name_;
  unsigned char silent_, watch_, action_watch_, report_;
};

// Runs one text of the save; false when the command failed.
bool run_save_text(const std::string& text) {
  // Failure is seen from the counter of abandoned commands: if it is the same before and after,
  // nothing in the text was given up.
  int failed_before = abandoned_commands;
  run_shell_action(text);
  return abandoned_commands == failed_before;
}

// Gives the commands that save character links, or an empty string when max_links is 0. The
// complexes are partitioned first, so that ncomplexes is tested after that step; the cost command
// is added only when there are some.
std::string links_part() {
  std::string text;
  if (max_links) {
    text += "vlinks**; ";
    if (char_links) {
      partition_complexes();
      if (ncomplexes) text += "cost >>;";
    }
  }
  return text;
}

// The text starts as a single space, so a length of 1 tells write_saved_data that there is nothing
// to run. With the default choices and no links it becomes " cost[;xread **;; quote ., ;"; with
// active characters only and no settings it is " xread -; quote ., ;".
std::string first_save_text() {
  std::string text = " ";
  const char* costs = choice.zel ? "cost];" : "cost[;";
  if (choice.data) {
    // Cleared while the text is being built, before anything is written. save_data therefore keeps
    // the earlier value and puts it back if the save fails. A save without the data part does not
    // touch the flag.
    data_changed = 0;
    if (choice.settings) text += costs;
    text += "xread ";
    text += choice.all ? "*" : "-";
    if (choice.settings) text += "*;" + links_part();
    text += "; quote ., ;";
  } else if (choice.settings) {
    text += costs;
    text += "cc ; cost * ; " + links_part();
  }
  return text;
}

// The parts that follow the matrix. With everything chosen the text is " ancs;smatrix * ; xgroup *
// ; agroup * ; taxco ; blocks *; ". With active characters and taxa only, the groups take "!" in
// place of "*", and taxco and blocks are left out.
std::string second_save_text() {
  std::string text = " ";
  if (choice.settings) text += choice.all ? "ancs;" : "ancs -; ";
  if (choice.smatrices) text += "smatrix * ; ";
  if (choice.all) {
    if (choice.groups) text += "xgroup * ; agroup * ; ";
    if (choice.taxa) text += "taxco ; ";
  } else if (choice.groups) {
    text += "xgroup ! ; agroup ! ; ";
  }
  if (choice.blocks && choice.all) text += "blocks *; ";
  return text;
}

// Builds the list for the closing message from the choices. Data, groups and trees with all
// characters give "data, groups, and trees"; trees alone give just "trees".
std::string saved_parts() {
  std::vector<std::string> parts;
  if (choice.data) parts.push_back("data");
  if (choice.blocks) parts.push_back("block definitions");
  if (choice.smatrices) parts.push_back("step matrices");
  if (choice.groups && choice.all) parts.push_back("groups");
  if (choice.groups && !choice.all && choice.taxa) parts.push_back("taxon groups");
  if (choice.groups && !choice.all && choice.settings) parts.push_back("character groups");
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
  if (choice.trees) text += std::string(text.empty() ? "" : ", and ") + "trees";
  return text;
}

// The body of a save into the redirected log; false when a command failed.
bool write_saved_data(SaveRedirection& save) {
  // The result false means a command failed and the file must be discarded. A failed write returns
  // true instead, so that save_data goes on to close(), which finds the dropped stream and returns
  // the failure.
  std::string first = first_save_text();
  if (first.size() > 1) {
    // Reports are off only while the first text runs. The value found before the save is not lost:
    // SaveRedirection holds it and puts it back at the end.
    report_on = 0;
    bool ok = run_save_text(first);
    report_on = 1;
    if (!ok) return false;
  }
  if (!run_save_text(second_save_text())) return false;
  if (choice.groups) report_tshrink();
  // After a failed write the file is gone: close() reports it.
  if (!flush_log() || save.dropped()) return true;
  // From here on some text is written straight to the file and some through the log. The flush
  // before each direct write keeps the two in order, and the test of dropped() keeps fprintf and
  // fputs away from a stream that is already closed.
  if (choice.trees && ntrees > 0) {
    // The silent flags are 7 only while the trees are written, and go back to the 6 set by
    // SaveRedirection before the next command runs.
    silent_flags = 7;
    std::fprintf(save.file(), "tread\n'%i trees'\n", ntrees);
    save_trees_to_file(save.file());
    if (!flush_log() || save.dropped()) return true;
    silent_flags = 6;
    std::fputs("\n;\n", save.file());
    // Tree groups go after the ";" that closes the tread section, and only when trees were
    // written.
    if (!run_save_text("tgroup * ;")) return false;
  }
  if (choice.constraints && !run_save_text("force;")) return false;
  if (!flush_log() || save.dropped()) return true;
  // The closing command is the last thing in the file. It is reached only when every command
  // succeeded and no flush failed.
  std::fputs("\nproc/;\n", save.file());
  return true;
}

// 1: saved (or nothing to save); 0: the dialog stays open.
int save_data(Handle dialog) {
  FileDialogRequest request;
  request.save = true;
  request.title = "Save data to...";
  request.filter = {"QOR files (*.qor)", "*.qor"};
  request.extension = "qor";
  request.overwrite_prompt = request.path_must_exist = true;
  std::optional<std::string> name = file_dialog(request);
  // No value at all keeps the save dialog open, while an empty name closes it without saving.
  if (!name) return 0;
  if (name->empty()) {
    end_dialog(dialog, 0);
    return 1;
  }
  // The counts are read before the file is opened, so a number that cannot be read returns to the
  // dialog with no output begun.
  if (choice.data && !recording_actions) {
    if (!read_spin_value(dialog, extra_chars_edit, extra_chars_spin, &save_extra_chars) ||
        !read_spin_value(dialog, extra_taxa_edit, extra_taxa_spin, &save_extra_taxa))
      return 0;
    extra_blank_chars = save_extra_chars;
    extra_blank_taxa = save_extra_taxa;
  }
  // Opened while the dialog is still up, so that a failure to open can be shown in it and the user
  // can choose another name.
  WrittenFile file(*name, "wb");
  if (!file) {
    refuse_in_dialog(dialog, file.open_failure("Cannot open file " + *name + " for writing"));
    return 0;
  }
  add_old_file(name->c_str(), 0);
  end_dialog(dialog, 1);
  // The data set counts as saved only once the file is whole.
  const int changed_before = data_changed;
  bool written = false;
  int error = 0;
  bool closed = false;
  {
    // The inner braces matter: the redirection has to end before the messages below, or they would
    // be meant for the data file instead of the normal log.
    SaveRedirection save(file, *name);
    written = write_saved_data(save);
    if (written) closed = save.close(&error);
    else save.discard();
  }
  // The extra blanks apply to this one save, so they are cleared on success and failure alike.
  extra_blank_chars = extra_blank_taxa = 0;
  if (!written || !closed) data_changed = changed_before;
  if (!written) {
    out_printf("\nData not saved to file %s: a command of the save failed\n", name->c_str());
    return 1;
  }
  if (!closed) {
    out_printf("\n%s\n", write_failure_text(*name, error).c_str());
    return 1;
  }
  out_printf("\nSaved to file %s: %s", name->c_str(), saved_parts().c_str());
  run_shell_action("quote .;");
  return 1;
}

long long SaveDataDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    init_save_dialog(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case data_box:
      // The handler flips its own flag and does not ask the box for its state. This works only
      // because init_save_dialog sets every box from the same flags, so both start out equal.
      choice.data = !choice.data;
      show_counts(dialog);
      break;
    case all_radio:
      choice.all = 1;
      set_check(dialog, active_radio, false);
      if (block_count) {
        enable_item(dialog, blocks_box, true);
        set_check(dialog, blocks_box, choice.blocks != 0);
      }
      break;
    case active_radio:
      choice.all = 0;
      set_check(dialog, all_radio, false);
      // Blocks can be saved only with all characters. choice.blocks itself is kept, so going back
      // to all characters shows the earlier tick again; second_save_text tests both flags.
      set_check(dialog, blocks_box, false);
      enable_item(dialog, blocks_box, false);
      break;
    case settings_box:
      choice.settings = !choice.settings;
      enable_item(dialog, zel_box, choice.settings != 0);
      // choice.zel survives while the settings are off, and the box shows it again when they come
      // back. The cost format is used only together with the settings.
      set_check(dialog, zel_box, choice.settings && choice.zel);
      break;
    case names_box: choice.names = !choice.names; break;
    case taxa_box: choice.taxa = !choice.taxa; break;
    case groups_box: choice.groups = !choice.groups; break;
    case blocks_box: choice.blocks = !choice.blocks; break;
    case smatrix_box: choice.smatrices = !choice.smatrices; break;
    case trees_box: choice.trees = !choice.trees; break;
    case force_box: choice.constraints = !choice.constraints; break;
    case zel_box: choice.zel = !choice.zel; break;
    case id_ok: save_data(dialog); break;
    case id_cancel: end_dialog(dialog, 0); break;
    default: break;
  }
  return 1;
}

// ---- Active blocks -----------------------------------------------------------------------

void choose_active_blocks() {
  alloc_selection_arrays();
  // Entry 0 of block_names is listed along with blocks 1 to block_count, hence the + 1. Choosing
  // it stands for all blocks, as the tests of flags[0] below show.
  set_selection_lists("Active Blocks", "Inactive Blocks", block_names, block_count + 1);
  for (int b = 1; b <= block_count; ++b) selection.flags[static_cast<size_t>(b)] = 1;
  // This global carries the option into the selection dialog and the answer back. It is set to 0
  // again straight after reading, so the option does not stay on for later uses of the dialog.
  shared_taxa_option = 1;
  int chosen = open_selection_dialog(main_window);
  int shared = chosen ? shared_taxa_option : 0;
  shared_taxa_option = 0;
  // The flags are copied because the selection arrays are freed before the answer is examined.
  std::vector<signed char> flags(selection.flags.begin(), selection.flags.begin() + block_count + 1);
  free_selection_arrays();
  if (!chosen) return;
  bool any = false;
  for (signed char f : flags) any = any || f == 1;
  if (!any) {
    beep_if_enabled();
    message_box("Must have some block as active", "ERROR", BoxButtons::ok, BoxIcon::error);
    return;
  }
  // An error of the restore returns here with its message.
  if (!guarded_call(restore_char_settings)) return;
  // With all blocks chosen and no shared taxa asked for, restoring the character settings is the
  // whole job and no block command is needed.
  if (flags[0] == 1 && !shared) return;
  // With blocks 1 and 3 chosen and shared taxa on, the command is "block = &1 3 ;". When entry 0
  // is chosen with shared taxa, every block number is written out.
  std::string text = "block = ";
  if (shared) text += "&";
  for (int b = 1; b <= block_count; ++b)
    if (flags[static_cast<size_t>(b)] == 1 || (shared && flags[0] == 1)) text += std::to_string(b) + " ";
  text += ";";
  run_shell_action(text);
}

// ---- Character and state names -----------------------------------------------------------

constexpr int char_edit = 103, char_spin = 104, name_edit = 105, states_edit = 108, rename_apply = 111;
constexpr int states_label = 110, states_column = 112, continuous_note = 113;
int rename_char = 0;
// Set while the spin handler writes the edit field, so that the change notice this can raise is
// not taken for typing by the user.
bool rename_guard = false;

// State names are shown from state 0 up to the first one that is missing or empty, ten at most, so
// line n of the field always belongs to state n. Continuous and landmark characters get the note
// in place of the state fields.
void show_char_names_of(Handle dialog) {
  const int c = rename_char;
  set_item_text(dialog, name_edit, char_names && char_names[c] ? char_names[c] : "");
  std::string states;
  if (state_names && state_names[c])
    for (int s = 0; s < 10 && state_names[c][s] && *state_names[c][s]; ++s) states += std::string(state_names[c][s]) + "\r\n";
  set_item_text(dialog, states_edit, states);
  bool continuous = c < continuous_count || (char_records && char_records[c].char_type == type_landmark);
  show_item(dialog, continuous_note, continuous);
  for (int id : {states_edit, states_label, states_column}) show_item(dialog, id, !continuous);
}

// True when the names were applied.
bool apply_char_names(Handle dialog) {
  int c = 0;
  if (!read_spin_value(dialog, char_edit, char_spin, &c)) return false;
  rename_char = c;
  std::string name = item_text(dialog, name_edit, 179);
  if (name.empty()) {
    message_box("Must define character name", "WARNING", BoxButtons::ok, BoxIcon::warning);
    return false;
  }
  std::string states = item_text(dialog, states_edit, 999);
  // The names become part of a command text, where a semicolon would end the command too early.
  // Both kinds of quote are refused for the same field contents, before anything is run.
  if ((name + states).find_first_of(";\"'") != std::string::npos) {
    beep_if_enabled();
    message_box("Cannot have semicolons in character/state names", "WARNING", BoxButtons::ok, BoxIcon::warning);
    return false;
  }
  // Words of the command are separated by spaces, so a space inside a name has to become an
  // underscore.
  for (char& ch : name)
    if (ch == ' ') ch = '_';
  std::string state_words;
  // A space within a line becomes an underscore, and the line ends become the separators. "small",
  // line end, "very large" gives "small  very_large", with two spaces for the two line-end
  // characters.
  for (char ch : states) state_words += ch == ' ' ? '_' : ch == '\r' || ch == '\n' ? ' ' : ch;
  // For character 4 named "Leaf shape" with those two states, and names already present, the text
  // is "cname +4 Leaf_shape small  very_large ;;". Without names yet, the command starts with
  // "cname {" instead.
  std::string text = (char_names_lock ? "cname +" : "cname {") + std::to_string(rename_char) + " " + name + " " +
                     state_words + " ;;";
  unsigned char kept = action_watch_on;
  action_watch_on = 0;
  run_shell_action(text);
  action_watch_on = kept;
  return true;
}

long long RenameCharactersDB_proc(Handle dialog, unsigned message, long long wparam, long long lparam) {
  if (message == msg_init_dialog) {
    // The number is kept between openings, and the data set may have fewer characters by now.
    if (rename_char >= nchar) rename_char = 0;
    set_spin(dialog, char_edit, char_spin, 0, nchar - 1, rename_char);
    show_item(dialog, continuous_note, false);
    show_char_names_of(dialog);
    return 1;
  }
  if (message == msg_vscroll) {
    rename_guard = true;
    rename_char = control_position(dialog_item(dialog, char_spin));
    set_item_int(dialog, char_edit, rename_char);
    show_char_names_of(dialog);
    rename_guard = false;
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == char_edit && lparam == notify_edit_change && !rename_guard) {
    int c = 0;
    // While the field holds no usable number, the names shown and the current character stay as
    // they are.
    if (!read_spin_value(dialog, char_edit, char_spin, &c)) return 1;
    rename_char = c;
    set_control_position(dialog_item(dialog, char_spin), c);
    show_char_names_of(dialog);
  } else if (wparam == id_ok) {
    // OK closes the dialog only when the names were accepted; Apply runs the same function and
    // leaves the dialog open for the next character.
    if (apply_char_names(dialog)) end_dialog(dialog, 1);
  } else if (wparam == rename_apply) {
    apply_char_names(dialog);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// ---- Resetting the blocks -----------------------------------------------------------------

// 1 plus the places where the selection changes between neighbours.
int count_runs(Handle list) {
  // An empty list has no runs. A selection of 1 1 0 0 1 changes twice, so it counts as 1 + 2 = 3
  // blocks.
  int runs = list_count(list) > 0 ? 1 : 0;
  for (int i = 1; i < list_count(list); ++i) runs += list_selected(list, i) != list_selected(list, i - 1);
  return runs;
}

void show_run_count(Handle dialog) {
  char text[64];
  std::snprintf(text, sizeof text, "%i blocks defined", count_runs(dialog_item(dialog, 105)));
  set_item_text(dialog, 107, text);
}

// Works on selection.flags, which reset_blocks fills beforehand and reads afterwards. The flags
// are written back only on OK, so a cancelled dialog leaves them alone.
long long NewBlocksdb_proc(Handle dialog, unsigned message, long long wparam, long long lparam) {
  Handle list = dialog_item(dialog, 105);
  if (message == msg_init_dialog) {
    for (int c = 0; c < nchar; ++c) {
      list_add(list, selection_item_name(c), c);
      list_select(list, c, selection.flags[static_cast<size_t>(c)] == 1);
    }
    show_run_count(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == 105 && lparam == notify_selection_change) {
    show_run_count(dialog);
  } else if (wparam == id_ok) {
    // The flag is found through the number stored with the item, which is the character added at
    // that place, and not through the position in the list.
    for (int i = 0; i < list_count(list); ++i)
      selection.flags[static_cast<size_t>(list_data(list, i))] = list_selected(list, i) ? 1 : 0;
    end_dialog(dialog, 1);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// Turns block numbers into a striped selection, lets the user change it, and turns the stripes
// back into numbers. Only the places where neighbours differ carry meaning; whether a run is
// selected or not does not matter.
void reset_blocks() {
  alloc_selection_arrays();
  set_selection_lists("Blocks", " ", char_names, nchar);
  bool go_on = true;
  if (block_names && block_count) {
    go_on = message_box("Re-setting blocks will discard current block names.  Continue?", "Warning",
                        BoxButtons::yes_no, BoxIcon::warning) == BoxAnswer::yes;
    if (go_on) {
      block_names = nullptr;
      block_names_given = 0;
    }
  }
  if (go_on) {
    // Runs of blocks alternate: the first selected, the next not, ...
    int run = 0;
    for (int c = 0; c < nchar; ++c) {
      // Block numbers 1 1 2 2 3 give runs 0 0 1 1 2 and so flags 1 1 0 0 1, which makes the dialog
      // open on the present division.
      if (c > 0 && char_records[c].block_number != char_records[c - 1].block_number) ++run;
      selection.flags[static_cast<size_t>(c)] = run % 2 == 0 ? 1 : 0;
    }
    if (dialog_box("NewBlocksdb", main_window, NewBlocksdb_proc) == 1) {
      int block = 1;
      for (int c = 0; c < nchar; ++c) {
        // The reverse step: flags 1 1 0 0 1 give block numbers 1 1 2 2 3. Blocks are thus always
        // contiguous and numbered from 1.
        if (c > 0 && selection.flags[static_cast<size_t>(c)] != selection.flags[static_cast<size_t>(c - 1)]) ++block;
        char_records[c].block_number = block;
      }
      block_count = block;
      // A single run is no division at all. It is stored as block number 0 everywhere and a
      // block_count of 0, the value init_save_dialog tests to disable the blocks box.
      if (block == 1) {
        for (int c = 0; c < nchar; ++c) char_records[c].block_number = 0;
        block_count = 0;
      }
    }
  }
  free_selection_arrays();
  // The list and the redraw come after every outcome, also when the user declined the warning or
  // cancelled.
  list_blocks();
  scroll_display_to_end();
  invalidate_window(main_window);
}

}  // namespace

void register_data_dialogs() {
  // The ids 104, 105 and 107 are plain numbers here and in the handler and show_run_count, so they
  // must be changed together.
  register_dialog_template({"NewBlocksdb",
                            "Blocks of data...",
                            // What selecting does: each change of selection
                            // between neighbours starts a block.
                            {{104, K::label, "Characters (a new block starts where the selection changes):"},
                             {105, K::list, ""}, {107, K::label, ""}, {id_ok, K::button, "OK"},
                             {id_cancel, K::button, "Cancel"}}});
  register_dialog_template(
      {"SaveDataDB",
       "Save data",
       {{data_box, K::check, "Data"}, {all_radio, K::radio, "all characters/taxa"},
        // Each count of blank characters and taxa to add says what it counts.
        {active_radio, K::radio, "active characters/taxa only"}, {120, K::label, "Save an extra"},
        {extra_chars_edit, K::edit, ""}, {extra_chars_spin, K::updown, ""}, {121, K::label, "characters"},
        {124, K::label, "Save an extra"}, {extra_taxa_edit, K::edit, ""}, {extra_taxa_spin, K::updown, ""},
        {125, K::label, "taxa"},
        {settings_box, K::check, "character settings"}, {names_box, K::check, "character names"},
        {taxa_box, K::check, "taxon settings"}, {groups_box, K::check, "groups of chars./taxa"},
        {blocks_box, K::check, "block definitions"}, {smatrix_box, K::check, "step-matrices"},
        {trees_box, K::check, "trees"}, {force_box, K::check, "constraint definitions"},
        {zel_box, K::check, "save costs in ZEL format"}, {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  register_dialog_template(
      {"RenameCharactersDB",
       "Define character names...",
       // Each field has its label; the state names are typed one a line,
       // beside the states' numbers.
       {{101, K::label, "Character"}, {char_edit, K::edit, ""}, {char_spin, K::updown, ""}, {102, K::label, "Name"},
        {name_edit, K::edit, ""},
        {states_column, K::label, "0\n1\n2\n3\n4\n5\n6\n7\n8\n9"}, {states_edit, K::edit, "", {0, 0, 80, 20}, "", -1, -1, 1, 10},
        {states_label, K::label, "States"},
        {continuous_note, K::label, "Character is continuous/landmark (states can be named only for discrete characters)"},
        {rename_apply, K::button, "Apply"}, {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  // Only these two dialogs are tied to their handlers here. NewBlocksdb needs no such entry,
  // because reset_blocks passes its handler to dialog_box directly.
  register_menu_dialog("SaveDataDB", SaveDataDB_proc);
  register_menu_dialog("RenameCharactersDB", RenameCharactersDB_proc);
}

// Handles the names that need work before or after their dialog, trying the file dialogs first.
// False tells the caller that the name belongs to none of them.
bool run_dialog_action(const std::string& dialog) {
  if (run_file_dialog_action(dialog)) return true;
  if (dialog == "ActiveBlocksDB") {
    choose_active_blocks();
    return true;
  }
  if (dialog == "ResetBlocksDB") {
    reset_blocks();
    return true;
  }
  return false;
}

// Clears what the dialogs remember between openings. The save choices are not listed because
// init_save_dialog rebuilds them each time.
void reset_data_dialogs() {
  save_extra_chars = save_extra_taxa = 0;
  rename_char = 0;
}
