// The options of the data-set comparison (dcomp) in "DATACOMPAREDB", then
// the combined output file and the two files to compare from the file
// dialogs, and the finished command text.
#include <optional>
#include <string>
#include <vector>

#include "interp/settings.h"
#include "platform/platform.h"
#include "win/dialog_registration.h"
#include "win/list_selection.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

// These choices outlive the dialog. The dialog procedure writes each click straight into the
// shared object, so the next opening starts from the last state, and options_text reads the same
// object after the dialog has closed. The support threshold is the exception: it is stored only on
// OK.
struct DcompOptions {
  bool compare_states = true, complete_trees = false, svg_summaries = true, score_differences = true;
  bool query_by_taxa = false, approximate_names = true;
  // Bit 8 counts only while bits 1 and 2 are both set. The default 3 therefore means both kinds
  // joined by "or", written as "/3 ".
  int critical_flags = 1 | 2;  // 1 switched synapomorphies, 2 increasing differences, 8 "and"
  int support_flags = 0;       // 1 on the tree, 2 as a table
  int support_threshold = 5;
  // Answers: taxa names, character names, state names, missing entries,
  // most recent entry, character settings, additive sequence.
  char answers[7] = {'y', 'y', 'y', 'y', 'y', 'y', 'y'};
  // Both are cleared at each opening, so a file has to be picked anew each time. The names below
  // may still hold an earlier choice and mean something only while their flag is set.
  bool record_decisions = false, read_decisions = false;
  std::string record_file, read_file;
};
DcompOptions dcomp_options;

// Rows of answer buttons (column 0 "y", 1 "n", 2 "?", 3 "b").
constexpr int answer_rows[7] = {120, 130, 140, 150, 160, 170, 180};
// The index is also the offset from the row's first control id: 162 is row 4 (160) plus 2, hence
// '?'. Only row 4 offers 'b', which is why the loops over columns run to 4 there and to 3
// elsewhere.
constexpr char answer_letters[4] = {'y', 'n', '?', 'b'};
// The labels of the seven rows of answers (190 the first).
constexpr int answer_question_labels = 190;

// Ties a check box to its flag through a member pointer, so that setting up the boxes and handling
// clicks share one table. Boxes that need more than a flip are handled in the switch of the dialog
// procedure.
struct Switch {
  int id;
  bool DcompOptions::*flag;
};
const Switch switches[] = {{101, &DcompOptions::compare_states},    {102, &DcompOptions::complete_trees},
                           {103, &DcompOptions::svg_summaries},     {113, &DcompOptions::score_differences},
                           {200, &DcompOptions::query_by_taxa},     {100, &DcompOptions::approximate_names}};

const std::vector<std::string> data_filter = {"QOR files (*.qor)", "*.qor", "Tree files (*.tre)", "*.tre",
                                              "Data files (*.dat)", "*.dat", "ALL files", "*.*"};

// A chosen file name ready for the command text ("^" for blanks); nothing
// when cancelled or when the name could end the text.
std::optional<std::string> chosen_name(const FileDialogRequest& request) {
  std::optional<std::string> name = file_dialog(request);
  // The name is tested as it was picked, before its blanks are replaced.
  if (!name || name->empty() || !file_name_acceptable(*name)) return std::nullopt;
  mask_blanks(*name);
  return name;
}

FileDialogRequest open_request(const char* title, std::vector<std::string> filter, const char* extension) {
  FileDialogRequest r;
  r.title = title;
  r.filter = std::move(filter);
  r.extension = extension;
  r.must_exist = true;
  return r;
}

// Starts from the open request and reverses what differs: the file may be new, but its folder has
// to exist, and replacing an existing file asks first.
FileDialogRequest save_request(const char* title, std::vector<std::string> filter, const char* extension) {
  FileDialogRequest r = open_request(title, std::move(filter), extension);
  r.save = true;
  r.must_exist = false;
  r.overwrite_prompt = r.path_must_exist = true;
  return r;
}

// On false the name has been emptied, and the caller has to take its flag back. A set flag thus
// always goes with a usable name.
bool choose_decision_file(std::string* name, const char* title, bool reading) {
  std::vector<std::string> filter = {"text files (*.txt)", "*.txt"};
  std::optional<std::string> chosen =
      chosen_name(reading ? open_request(title, filter, "txt") : save_request(title, filter, "txt"));
  *name = chosen ? *chosen : "";
  return chosen.has_value();
}

// "and" or "or" matters only when both critical differences are chosen. Otherwise the buttons are
// disabled but bit 8 is kept, so the earlier choice shows again once both are ticked.
void show_and_or(Handle dialog) {
  const bool both = (dcomp_options.critical_flags & 3) == 3;
  for (int id : {115, 116, 117}) enable_item(dialog, id, both);
  if (both) {
    set_check(dialog, 115, dcomp_options.critical_flags & 8);
    set_check(dialog, 116, !(dcomp_options.critical_flags & 8));
  }
}

void show_support(Handle dialog) {
  if (dcomp_options.support_flags & 1) {
    set_spin(dialog, 252, 253, 0, 100, dcomp_options.support_threshold);
  } else {
    enable_item(dialog, 252, false);
    enable_item(dialog, 253, false);
  }
}

// Returns 1 for the two messages it handles and 0 for the rest. The dialog's own result, 1 for OK
// and 0 for Cancel, goes through end_dialog instead.
long long DATACOMPAREDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  DcompOptions& o = dcomp_options;
  if (message == msg_init_dialog) {
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < (r == 4 ? 4 : 3); ++c) set_check(dialog, answer_rows[r] + c, o.answers[r] == answer_letters[c]);
    set_check(dialog, 251, o.support_flags & 1);
    show_support(dialog);
    set_check(dialog, 254, o.support_flags & 2);
    for (const Switch& s : switches) set_check(dialog, s.id, o.*(s.flag));
    set_check(dialog, 114, o.critical_flags & 1);
    set_check(dialog, 118, o.critical_flags & 2);
    show_and_or(dialog);
    o.record_decisions = o.read_decisions = false;
    return 1;
  }
  if (message != msg_command) return 0;
  const int id = static_cast<int>(wparam);
  // The flag is flipped rather than read from the box, so the two agree only because the initial
  // message set every box from its flag.
  for (const Switch& s : switches)
    if (id == s.id) o.*(s.flag) = !(o.*(s.flag));
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < (r == 4 ? 4 : 3); ++c)
      if (id == answer_rows[r] + c) {
        o.answers[r] = answer_letters[c];
        for (int other = 0; other < 4; ++other) set_check(dialog, answer_rows[r] + other, other == c);
      }
  switch (id) {
    case 104:
      o.record_decisions = !o.record_decisions;
      // A file is asked for only when the box is being switched on. Cancelling the file dialog
      // undoes both the flag and the tick.
      if (o.record_decisions && !choose_decision_file(&o.record_file, "Record decisions in", false)) {
        o.record_decisions = false;
        set_check(dialog, 104, false);
      }
      break;
    case 105:
      o.read_decisions = !o.read_decisions;
      if (o.read_decisions && !choose_decision_file(&o.read_file, "Read recorded decisions", true)) {
        o.read_decisions = false;
        set_check(dialog, 105, false);
      }
      break;
    case 114:
    case 118:
      // The exclusive or flips just one of the two low bits and leaves the "and" bit alone.
      o.critical_flags ^= id == 114 ? 1 : 2;
      show_and_or(dialog);
      break;
    case 115:
      o.critical_flags |= 8;
      set_check(dialog, 116, false);
      break;
    case 116:
      o.critical_flags &= ~8;
      set_check(dialog, 115, false);
      break;
    case 251:
      o.support_flags ^= 1;
      show_support(dialog);
      break;
    case 254: o.support_flags ^= 2; break;
    case id_ok: {
      if (o.support_flags & 1) {
        int threshold = 0;
        // When the number cannot be read, the dialog stays open and the old threshold is kept.
        if (!read_spin_value(dialog, 252, 253, &threshold)) return 1;
        o.support_threshold = threshold;
      }
      end_dialog(dialog, 1);
      break;
    }
    case id_cancel: end_dialog(dialog, 0); break;
    default: break;
  }
  return 1;
}

// The order of the pieces is fixed: marks, critical digit, then the bracket with decision files
// and answers. The default options give "dcomp /3 ( ty cy oy mi sy ay qldy ) ".
std::string options_text() {
  const DcompOptions& o = dcomp_options;
  std::string text = "dcomp ";
  // Some marks are written when an option is off and others when it is on, so the default settings
  // add none of them.
  if (!o.compare_states) text += "!";
  if (o.complete_trees) text += "++";
  if (!o.svg_summaries) text += "]";
  if (!o.score_differences) text += "<";
  if (o.support_flags & 1) text += "&" + std::to_string(o.support_threshold);
  if (o.support_flags & 2) text += "|";
  if (o.query_by_taxa) text += "*";
  const int critical = o.critical_flags & 3;
  // With flags 1, 2 and 8 set, the value is 11; masking with 3 leaves 3, and bit 8 then selects
  // "/4 " over "/3 ".
  text += critical == 0 ? "/0 " : critical == 1 ? "/1 " : critical == 2 ? "/2 " : (o.critical_flags & 8) ? "/4 " : "/3 ";
  text += "(";
  // File names follow their sign directly. Their blanks are already masked, and the space that
  // starts the first answer ends the last name.
  if (o.read_decisions) text += "<" + o.read_file;
  if (o.record_decisions) text += ">" + o.record_file;
  auto answer = [&text](const char* key, char a) {
    text += ' ';
    text += key;
    text.push_back(a);
  };
  answer("t", o.answers[0]);
  answer("c", o.answers[1]);
  // The answers are not written in the order of the dialog rows, so each index has to be matched
  // with its key.
  answer("o", o.answers[5]);
  // This answer has its own spelling: 'y' gives "mi", 'n' gives "my", and only '?' follows the
  // usual pattern as "m?".
  const char missing = o.answers[3];
  if (missing == 'y') text += " mi";
  else if (missing == 'n') text += " my";
  else answer("m", missing);
  answer("s", o.answers[2]);
  answer("a", o.answers[6]);
  answer("qld", o.answers[4]);
  text += " ) ";
  return text;
}

}  // namespace

void compare_data_files() {
  if (dialog_box("DATACOMPAREDB", main_window, DATACOMPAREDB_proc) != 1) return;
  const DcompOptions& o = dcomp_options;
  // Both flags are tested as well as the names, because a name left from an earlier opening may
  // still be stored.
  if (o.record_decisions && o.read_decisions && o.record_file == o.read_file) {
    beep_if_enabled();
    message_box("Sorry, files to record actions and read recorded actions must be different", "ERROR", BoxButtons::ok,
                BoxIcon::error);
    return;
  }
  std::string text = options_text();
  std::optional<std::string> output =
      chosen_name(save_request("Write Combined Data to ...", {"QOR files (*.qor)", "*.qor", "ALL files (*.*)", "*.*"}, "qor"));
  // Cancelling any of the three file dialogs leaves before the command is run. The options chosen
  // so far stay set.
  if (!output) return;
  text += *output + " ";
  // The command takes its files by position: output, most recent, earlier. Swapping these dialogs
  // would swap the roles of the two data sets.
  std::optional<std::string> recent = chosen_name(open_request("Select Most Recent File to Compare", data_filter, ""));
  if (!recent) return;
  text += *recent + " ";
  std::optional<std::string> earlier = chosen_name(open_request("Select Earlier File to Compare", data_filter, ""));
  if (!earlier) return;
  text += *earlier + " ";
  // Runs only once all three names are there; the semicolon closes the command.
  run_shell_action(text + ";");
}

void register_data_compare_dialog() {
  DialogTemplate t{"DATACOMPAREDB", "Pairwise comparison/combination", {}, {0, 0, 500, 400}};
  const char* labels[] = {"y", "n", "?", "Both"};
  // Each row of answers stands in a line of its own behind the question it
  // answers, so that a person sees which "y" is which.
  const char* questions[7] = {"match taxa by similar names",
                              "match characters by similar names",
                              "match states by similar names",
                              "treat differences in missing entries like others",
                              "use the most recent entry in cells with different states",
                              "use character settings of the most recent file",
                              "use the state sequence of additive characters of the most recent file"};
  for (int r = 0; r < 7; ++r) {
    // The question labels take ids 190 to 196, between the last answer row and the check box 200.
    t.controls.push_back({answer_question_labels + r, K::label, questions[r]});
    for (int c = 0; c < (r == 4 ? 4 : 3); ++c) t.controls.push_back({answer_rows[r] + c, K::radio, labels[c]});
  }
  t.controls.insert(
      t.controls.end(),
      {{100, K::check, "Match approximate names"}, {101, K::check, "compare states for character identity"},
       {102, K::check, "complete trees with taxa from the other file"}, {103, K::check, "create SVG summaries"},
       {113, K::check, "show characters with score differences"}, {200, K::check, "query matrix cells by taxa"},
       {104, K::check, "Record decisions in file"}, {105, K::check, "Read previously recorded decisions from file"},
       {114, K::check, "show switched synapomorphies of conflicting clades"},
       {118, K::check, "show increasing differences in tree scores"}, {115, K::radio, "and"}, {116, K::radio, "or"},
       {117, K::label, "(critical differences)"}, {251, K::check, "show changes in support on the tree"},
       {252, K::edit, ""}, {253, K::updown, ""}, {254, K::check, "show changes in support as a table"},
       {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}});
  for (int r = 0; r < 7; ++r) {
    // Each question sits in column 0 and its buttons start at column 1, so "Both" of row 4 lands
    // in column 4.
    put_in_cell(t, answer_question_labels + r, r, 0);
    for (int c = 0; c < (r == 4 ? 4 : 3); ++c) put_in_cell(t, answer_rows[r] + c, r, c + 1);
  }
  register_dialog_template(t);
}

// Assigning a fresh object brings back the defaults, including empty names for the decision files.
void reset_data_compare_dialog() { dcomp_options = DcompOptions{}; }
