// The menu "CladMenu" and what each of its ids does: nearly every item hands
// a command text to the interpreter, so that a menu item does what the typed
// command does; the rest open a dialog, ask for a file name, or switch an
// interface setting directly.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "data/continuous.h"
#include "data/dataset.h"
#include "data/fasta.h"
#include "data/link_tables.h"
#include "data/tree_files.h"
#include "data/tree_tag_store.h"
#include "data/weighting_state.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "interp/timers.h"
#include "macro/macro_language.h"
#include "platform/platform.h"
#include "search/keep_trees.h"
#include "win/tree_viewer.h"
#include "win/analysis_dialogs.h"
#include "win/data_view_resets.h"
#include "win/list_selection.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/tree_metafile.h"
#include "win/tree_view_edits.h"
#include "win/window_shell.h"

namespace {

// The command that reads a file chosen in File > Open by what the file is:
// FASTA (">" first), as DNA when its letters need it (as_dna), Newick trees
// ("(" first), and everything else (NEXUS, matrices, commands, trees in the
// program's own form) as commands, which know NEXUS by its header.
std::string open_command_for(const std::string& name, bool& as_dna) {
  // Cleared first because the early returns below leave the flag alone: it ends true solely when
  // the letter scan at the bottom runs and meets no letter outside the nucleotide codes.
  as_dna = false;
  // The name comes with its blanks masked for the command text; the file
  // itself has them.
  std::string path = name;
  // The unmasked copy serves to open the file here; the commands returned below are built from the
  // masked name, since a blank in it would split the command text.
  for (char& c : path)
    if (c == '^') c = ' ';
  // Binary mode keeps the bytes as they are, line ends included. A file that can't be opened gives
  // no bytes, is treated like an empty one, and so ends as "p name;", leaving the failure to the
  // command that reads it.
  std::ifstream in(path, std::ios::binary);
  // The choice rests on the first 65536 bytes alone, so a very long file isn't read whole just to
  // pick a command.
  std::string head(65536, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than the buffer sets the stream's fail state, but gcount still tells how many
  // bytes came in. Cutting the string to that count removes the zero bytes it was filled with, so
  // the scans below stop at the real end.
  head.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  // A UTF-8 byte order mark would hide the first real character, so it is stepped over before the
  // blanks and line ends. With fewer than three bytes in head the comparison is simply unequal and
  // the scan starts at 0.
  size_t at = head.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
  while (at < head.size() && std::isspace(static_cast<unsigned char>(head[at]))) ++at;
  // An empty or all-blank file gives 0, which matches neither "(" nor ">" and falls through to the
  // plain "p name;".
  const char first = at < head.size() ? head[at] : 0;
  // The character after "p" tells the reader what to expect: for a file called my.tre that starts
  // with "(", the text is "p [ my.tre;".
  if (first == '(') return "p [ " + name + ";";
  if (first != '>') return "p " + name + ";";
  // With the data type already DNA or protein there is nothing to work out: the setting in force
  // stands, the letters aren't scanned and as_dna stays false.
  if (data_type == type_dna || data_type == type_protein) return "p & " + name + ";";
  // Sequences of nucleotide codes alone are DNA; any other letter is left
  // to the reader, whose message says what to set.
  bool nucleotides = true, in_name = false;
  // The scan starts on the first ">", so in_name is true from the first step until that line ends.
  // It stops at the first letter that is no nucleotide code: in a sequence "MKVL" the M, K and V
  // pass as ambiguity codes and the L ends it with nucleotides false.
  for (size_t i = at; i < head.size() && nucleotides; ++i) {
    const char c = head[i];
    // A ">" opens a name wherever it stands, and either kind of line end closes it, so files with
    // "\n", "\r\n" or "\r" are all followed.
    if (c == '>') in_name = true;
    if (c == '\n' || c == '\r') in_name = false;
    // Names may hold any letters and must not count. Gaps, question marks, digits and blanks are
    // skipped too, so "ACGT--N?" is still DNA.
    if (in_name || !std::isalpha(static_cast<unsigned char>(c))) continue;
    // strchr would also find the zero that ends its list, but a zero byte has already been skipped
    // by the isalpha test above.
    nucleotides = std::strchr("ACGTUNRYKMSWBDHVacgtunrykmswbdhv", c) != nullptr;
  }
  // A file with names but no letters in its sequences also ends up here as true, because nothing
  // contradicted it.
  as_dna = nucleotides;
  return "p & " + name + ";";
}

// Reads a FASTA file as DNA. The reader takes the DNA setting only once the
// file is read and checked, and the data set loaded before offered for
// saving: running "nstates dna" first would discard that data set even when
// the reader then refuses the file. A batch being recorded reads nothing
// now: its text keeps the setting (`setting`) for the replay.
void read_fasta_as_dna(const std::string& text, const char* setting) {
  // While recording, the setting and the read go out as a single text, such as "nstates dna; p &
  // x.fas;", so that a replay runs them in this order. The override below is left untouched, since
  // it would be back at 0 long before the replay.
  if (recording_actions) {
    run_shell_action(setting + text);
    return;
  }
  // The override is a shared variable meant for one read. It has to be set before the command runs
  // and put back to 0 right after it, or a later read of another file would be taken as DNA as
  // well.
  fasta_type_for_next_read = type_dna;
  run_shell_action(text);
  fasta_type_for_next_read = 0;
}


using Row = MenuTextRow;

// Each row ties a menu id to a fixed command text and to the way it is run: "setting" marks the
// command first, "runs" goes straight to the interpreter, and trees, taxa or chars let the user
// choose the items beforehand. run_menu_command looks here before anywhere else, so an id added
// here hides a case for the same id in the run_..._item functions and a row for it in dialog_rows.
const std::vector<Row> text_rows = {
    // File
    {502, "log/;", Row::setting},
    {593, "log /&;", Row::runs},
    {892, "tsave/;", Row::runs},
    {721, "save;", Row::trees},
    // Trees
    {729, "tplot; ", Row::trees},
    {803, "ttag;", Row::setting},
    {804, "ttag-;", Row::setting},
    {793, "tgroup;", Row::setting},
    {794, "tgroup*;", Row::setting},
    {965, "tcomp >;", Row::runs},
    {964, "tcomp =;", Row::runs},
    {686, "condense;", Row::trees},
    {688, "tequal;", Row::trees},
    {828, "pruntax ;", Row::taxa},
    {820, "tchoose;", Row::trees},
    {132, "mrp;", Row::runs},
    {923, "sort ; ", Row::runs},
    {683, "incltax;", Row::trees},
    {922, "incltax];", Row::trees},
    {684, "tnod;", Row::trees},
    {960, "taxonomy;", Row::runs},
    {961, "taxonomy/;", Row::runs},
    {959, "taxon +;", Row::runs},
    {952, "taxonomy *;", Row::trees},
    {140, "mono;", Row::trees},
    {141, "mono*;", Row::trees},
    {694, "reroot;", Row::runs},
    // Optimize
    {753, "apo;", Row::trees},
    {680, "apo-;", Row::trees},
    {893, "apo[;", Row::trees},
    {730, "apo[-;", Row::taxa},
    {981, "apo > ;", Row::taxa},
    {754, "map;", Row::chars},
    {681, "map-;", Row::chars},
    {806, "map[;", Row::chars},
    {894, "map[-;", Row::chars},
    {948, "lmark map;", Row::chars},
    {909, " recons ;", Row::chars},
    {682, "bleng * ;", Row::trees},
    {670, "length;", Row::trees},
    {671, "fit*;", Row::trees},
    {494, "fit;", Row::trees},
    {685, "cscor;", Row::chars},
    {901, "xcomp;", Row::trees},
    {902, "xcomp*;", Row::trees},
    // Data
    {657, "taxc+;taxc-;", Row::setting},
    {796, "agroup;", Row::setting},
    {797, "agroup*;", Row::setting},
    {937, "cc[;", Row::setting},
    {938, "cc+;", Row::setting},
    {939, "cc(;", Row::setting},
    {209, "cost;", Row::setting},
    {940, "cc/;", Row::setting},
    {941, "cc=;", Row::setting},
    {707, "min;", Row::setting},
    {708, "cnames;", Row::setting},
    {800, "xgroup;", Row::setting},
    {801, "xgroup*;", Row::setting},
    {905, "xgroup/;", Row::runs},
    {989, "xlink-.;", Row::runs},
    {991, "vlink;", Row::runs},
    {992, "vlink!;", Row::runs},
    {993, "vlink=;", Row::runs},
    {790, "force * ; ", Row::runs},
    {597, "xread*;", Row::runs},
    {914, "dmer*;", Row::runs},
    // Settings
    {955, "taxonomy];", Row::runs},
    {963, "macro=; copytree[;", Row::setting},
    {822, "tgroup/;", Row::setting},
    // Format
    {896, "nstates dna ;", Row::setting},
    {900, "nstates prot; ", Row::setting},
    {897, "nstates 8 ; ", Row::setting},
    {898, "nstates 16 ; ", Row::setting},
    {899, "nstates 32 ; ", Row::setting},
    {904, "nstates min ; ", Row::runs},
};

// Rows that open a dialog of another part of the interface.
const std::vector<MenuDialogRow> dialog_rows = {
    {150, "CreateNewMatrixDB"}, {912, "MergeFilesDB"}, {985, "CompareFilesDB"}, {972, "ImportTpsDB"},
    {987, "MergeTagsDB"}, {832, "SaveDisplayDB"}, {792, "Tgroup"}, {281, "ConsensusDB"},
    {829, "MixTreesDB"}, {737, "GroupFreqsDB"}, {693, "CompareGroupsDB"}, {943, "SprDistanceDB"},
    {695, "PrunTreeDB"}, {966, "PCRPruneDB"}, {984, "PrunMajDB"}, {983, "PrupdnDB"},
    {365, "AgreeSubtreeDB"}, {696, "ResolsDB"}, {618, "BremerSupDB"}, {971, "ChkMovesDB"},
    {482, "TreeFilterDB"}, {953, "ColorTaxonomyDB"}, {954, "ReportFitToTaxonomyDB"}, {613, "RandomTreesDB"},
    {731, "TransDB"}, {903, "DefineReferenceDB"}, {655, "TaxSelectDB"}, {697, "OutgroupDB"},
    {795, "TaxGroupDb"}, {654, "CcodeDB"}, {799, "CharGroupDb"}, {911, "ActiveBlocksDB"},
    {470, "SelectBlockDB"}, {906, "ResetBlocksDB"}, {988, "ALLOWXLINKSDB"}, {996, "SerialHomologsDB"},
    {789, "ConstraintsDB"}, {910, "SaveDataDB"}, {919, "RenameCharactersDB"}, {311, "RenameTaxaDB"},
    {917, "EditTaxonDB"}, {916, "EditCharacterDB"}, {946, "LANDDATADB"}, {270, "IenumDB"},
    {763, "TraditionalSearchDB"}, {647, "CustomSearchDB"}, {500, "SuboptimalDB"}, {692, "AutoSetSearchDB"},
    {942, "TimeoutDB"}, {364, "ResampleDB"}, {271, "QuickNelsenDb"}, {751, "SetReportDb"},
    {817, "MemoryDB"}, {702, "ConsOptsDB"}, {701, "TreeCollapsingDB"}, {345, "WeightingDB"},
    {970, "XWeightingDB"}, {998, "ComplexWeightingDB"}, {947, "LANDSETTINGSDB"}, {967, "LANDSEARCHSETTINGSDB"},
    {282, "RandomSeedDB"}, {415, "NumDigitsDB"}, {206, "SetColorDB"},
};

// A linear search where the first row with the id wins. The pointer refers into a constant vector
// that doesn't change after start-up, so callers may keep it; null means the id belongs to another
// table or switch.
const MenuTextRow* find_text_row(int id) {
  for (const Row& row : text_rows)
    if (row.id == id) return &row;
  return nullptr;
}

// Gives the template name that open_dialog_row expects, or null when no dialog is tied to the id.
const char* find_dialog_row(int id) {
  for (const MenuDialogRow& row : dialog_rows)
    if (row.id == id) return row.dialog;
  return nullptr;
}

void repaint() { invalidate_window(main_window); }

// The command runs on the taxa, characters or trees chosen in a selection
// dialog.
void run_on_chosen(const Row& row) {
  // Taxa is what remains after trees and chars. That holds because run_text_row has already dealt
  // with the setting and runs kinds; a new kind of row needs its own branch there, or it would ask
  // for taxa.
  run_on_chosen_items(row.text, row.kind == Row::trees  ? ChosenKind::trees
                                : row.kind == Row::chars ? ChosenKind::chars
                                                         : ChosenKind::taxa);
}

// Turns the kind of a row into a way of running it. It knows nothing of single ids; those that
// need other settings during the run are wrapped by run_row_with_its_settings, which then comes
// back here.
void run_text_row(const Row& row) {
  switch (row.kind) {
    case Row::setting:
      // The mark comes before the command, as it does wherever mark_setting_command is paired with
      // run_shell_action.
      mark_setting_command();
      run_shell_action(row.text);
      break;
    case Row::runs: run_shell_action(row.text); break;
    default: run_on_chosen(row);
  }
}

// Settings that some rows change while their command runs: the common
// synapomorphy lists put no line break between tags (730 restores it, 981
// leaves it on), and the mappings in colour go without character names
// (colour mapping stays on afterwards).
void run_row_with_its_settings(const Row& row) {
  // The ids must match rows in text_rows, since this is reached only with a row found there. An id
  // without a case runs with the settings as they are.
  switch (row.id) {
    case 730: {
      // The user's own choice, switched by menu item 24, is kept aside and comes back after the
      // list is written. Item 981 below doesn't keep it: whatever it was before, it is 1
      // afterwards.
      const int kept = new_line_every_tag;
      new_line_every_tag = 0;
      run_text_row(row);
      new_line_every_tag = kept;
      return;
    }
    case 981:
      new_line_every_tag = 0;
      run_text_row(row);
      new_line_every_tag = 1;
      return;
    case 754:
    case 806:
    case 909:
      // With colour mapping off, the three mapping rows break out of the switch and run like any
      // other row. With it on, character names are hidden for the run and then get their former
      // value back, so the user's setting outlives the command.
      if (colour_mapping) {
        const unsigned char kept = show_char_names;
        show_char_names = 0;
        run_text_row(row);
        colour_mapping = 1;
        show_char_names = kept;
        return;
      }
      break;
    default: break;
  }
  run_text_row(row);
}

// The procedures of the dialogs that the menus open, by template name.
std::map<std::string, WindowProc>& menu_dialogs() {
  // A static inside the function is built on the first call, so register_menu_dialog can be called
  // at any point of start-up without relying on the order in which global objects are constructed.
  static std::map<std::string, WindowProc> procedures;
  return procedures;
}

void open_dialog_row(const char* dialog) {
  // When this returns true the item has been dealt with: the procedure isn't looked up, no dialog
  // is opened here and no repaint follows.
  if (run_dialog_action(dialog)) return;
  auto it = menu_dialogs().find(dialog);
  // A dialog needs two separate registrations, its procedure through register_menu_dialog and its
  // template through register_dialog_template. If either is missing the user gets the message
  // instead of an empty or dead window.
  if (it == menu_dialogs().end() || !find_dialog_template(dialog)) {
    beep_if_enabled();
    message_box("Sooorry, option is not implemented yet", "Ooops. . . ", BoxButtons::ok);
    return;
  }
  // The loop body is empty because opening the dialog is the work. A dialog closed with 1, as by
  // end_dialog(dialog, 1) on OK, opens again for as long as reopens_after_apply agrees; any other
  // result, such as the 0 of Cancel, ends the loop without asking it.
  while (dialog_box(dialog, main_window, it->second) == 1 && reopens_after_apply(dialog)) {
  }
  repaint();
}

// There are three outcomes: no value when the user cancels or the name is refused, an empty string
// when the dialog came back without a name, and otherwise a name masked for use in a command text.
// Callers have to tell the empty string from a real name themselves.
std::optional<std::string> ask_file(bool save, const char* title, std::vector<std::string> filter,
                                    const char* extension, bool append = false) {
  FileDialogRequest request;
  request.save = save;
  request.title = title;
  request.filter = std::move(filter);
  request.extension = extension ? extension : "";
  // For reading, the file itself has to exist; for saving, just its directory. The overwrite
  // question is left out when appending, because the old contents stay.
  request.must_exist = !save;
  request.path_must_exist = save;
  request.overwrite_prompt = save && !append;
  std::optional<std::string> name = file_dialog(request);
  if (!name) return std::nullopt;
  // Returned before the checks so that ask_output_file can tell an empty answer from a cancelled
  // dialog and warn about it.
  if (name->empty()) return name;
  // The name is checked as the user chose it, and masked only afterwards; run_old_file keeps the
  // same order.
  if (!file_name_acceptable(*name)) return std::nullopt;
  mask_blanks(*name);
  return name;
}

// A save dialog whose empty answer is refused with a warning.
std::optional<std::string> ask_output_file(const char* title, std::vector<std::string> filter, const char* ext,
                                           bool append, const char* empty_message) {
  std::optional<std::string> name = ask_file(true, title, std::move(filter), ext, append);
  // A cancelled dialog has no value, skips this block and is passed on silently. An empty name is
  // turned into "no value" as well, so callers need a single test. A null empty_message, as the
  // Nexus and Fasta exports pass, drops the warning but not the refusal.
  if (name && name->empty()) {
    if (empty_message) message_box(empty_message, "WARNING", BoxButtons::ok, BoxIcon::warning);
    return std::nullopt;
  }
  return name;
}

// Runs one command with warning dialogs off and then restores the user's setting. The exports use
// it after a save dialog that has already asked about overwriting, so the user isn't asked twice.
void without_warnings(const std::string& text) {
  unsigned char kept = warn_dialogs;
  warn_dialogs = 0;
  run_shell_action(text);
  warn_dialogs = kept;
}

// Serves four menu ids from two independent choices: 934 and 935 are compact, 935 and 891 append,
// and 936 is neither.
void open_tree_file(int id) {
  bool compact = id == 934 || id == 935;
  bool append = id == 935 || id == 891;
  std::optional<std::string> name =
      ask_output_file("Save Trees to ...", compact ? std::vector<std::string>{"Compact Tree files (*.ctf)", "*.ctf"}
                                                   : std::vector<std::string>{"Tree files (*.tre)", "*.tre",
                                                                              "ALL files", "*.*"},
                      "out", append, "OPEN TREEFILE ABORTED");
  if (!name) return;
  // Everything is built as one text, so opening the file and saving into it form one action. For
  // 891 with a.tre, and with trees and tags in memory, it is "tsave*a.tre +;save;save*;"; for 934
  // with a.ctf it is "tsave a.ctf ;save;".
  std::string text = (compact ? "tsave " : "tsave*") + *name + " ";
  text += append ? "+;" : ";";
  // With no trees in memory the file is just opened, ready for later saves. Tags are written to
  // the parenthetical form alone, whatever tree_tags_present says in compact mode.
  if (ntrees > 0) text += "save;";
  if (!compact && tree_tags_present) text += "save*;";
  run_shell_action(text);
}

void run_old_file(int index) {
  const std::vector<OldFile>& files = old_files();
  // The menu ids allow indexes 0 to 4, but the list may be shorter, so an index past its end does
  // nothing.
  if (index >= static_cast<int>(files.size())) return;
  // A copy, because masking changes the name and the entry in the list has to keep its blanks.
  std::string name = files[index].name;
  if (!file_name_acceptable(name)) return;
  mask_blanks(name);
  // The kind is put into the shared kept_kind before the file is read. It also picks the command:
  // kinds below 2 are run with "proc", the rest with "shor".
  kept_kind = files[index].kind;
  run_shell_action((files[index].kind < 2 ? "proc " : "shor ") + name + ";");
}

// Keeps four things in step: the tick on menu item 230, the window itself, its handle and the wish
// to have it. A change to one branch usually needs its counterpart in the other.
void toggle_command_window() {
  if (command_window) {
    check_menu_item(main_menu, 230, false);
    draw_menu_bar(main_window);
    destroy_window(command_window);
    // The handle is set to 0 straight after the window is destroyed, before the sizes are worked
    // out, since a nonzero handle is how the code here knows that the window exists.
    command_window = 0;
    command_window_wanted = 0;
    update_client_sizes(1);
  } else {
    check_menu_item(main_menu, 230, true);
    open_command_window();
    command_window_wanted = 1;
    update_client_sizes(1);
    show_command_line();
  }
  repaint();
}

void enter_tree_view() {
  // Switches the mode both ways despite its name. Trees are demanded on the way in alone, so the
  // mode can still be left after the tree buffer has been emptied.
  if (!tree_view_mode && ntrees == 0) {
    beep_if_enabled();
    message_box("Tree(s) are required", "ERROR", BoxButtons::ok, BoxIcon::error);
    repaint();
    return;
  }
  tree_view_command_name = "Tree-Viewing Mode";
  // The view starts over from tree 0 at the same offset on each switch, so no position from an
  // earlier visit is carried along.
  shown_tree = 0;
  view_offset_x = view_offset_y = 20;
  tree_view_mode = !tree_view_mode;
  // The mode has already been flipped, so this tests the new state: leaving brings the command
  // line back, entering hides the command window if there is one. The window is hidden, not
  // destroyed, and its handle stays valid.
  if (!tree_view_mode) show_command_line();
  else if (command_window) show_window(command_window, ShowState::hidden);
  tree_changed = 1;
  update_client_sizes(1);
  // Fitting comes after the client sizes are updated, because hiding the command window may have
  // changed the room there is for the tree.
  if (tree_view_mode) fit_tree_view_to_window();
  goto_node = -1;
  repaint();
}

void change_font_size(int id) {
  // From the display's font, whatever the tree view writes in.
  select_display_font();
  DeviceContext& dc = window_dc(main_window);
  // Two heights are followed: h is what will be asked for, while h0 is the measured line height
  // that has to change before the loop may stop.
  int h0 = dc.line_height();
  int h = h0;
  int measured = h0;
  // A font doesn't exist in every height, so asking for one more unit may give the same line
  // height again. From 16, item 932 asks for 17; if that still measures 16 it goes on to 18, and
  // so on until the user would see a difference. Item 931 does the same downwards.
  do {
    h += id == 931 ? -1 : 1;
    // The request is held between 6 and 55. At either end h can't move further, so h0 becomes 0:
    // any real line height differs from that, and the loop ends instead of asking for the same
    // font for ever.
    if (h < 6 || h > 55) {
      h = std::clamp(h, 6, 55);
      h0 = 0;
    }
    // Integer division throughout: for h = 17 the two candidates are 8 and 11, and 11 is used.
    int width = std::max(h / 2, 2 * h / 3);
    dc.select_font(display_face, h, width);
    measured = dc.line_height();
  } while (measured == h0);
  // What is stored is the measured height and not the requested one, so that line positions agree
  // with what is drawn. The client sizes depend on the line height and are updated last.
  display_font_height = measured;
  line_height = measured;
  update_client_sizes(0);
}

void open_help() {
  std::string path = system_directory() + "/qor.htm";
  // Opened just to find out whether the page can be read, which gives a clearer message than a
  // viewer that shows nothing. The file is closed again before the viewer starts.
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    beep_if_enabled();
    char text[600];
    // snprintf cuts the text to the buffer, so a long directory name shortens the message but
    // can't overrun it.
    std::snprintf(text, sizeof text, "File \"qor.htm\" must be in directory %s", system_directory().c_str());
    message_box(text, "Error", BoxButtons::ok, BoxIcon::error);
    return;
  }
  std::fclose(f);
  // The page is handed to the viewer as one argument; no shell reads it.
  if (spawn_and_wait({help_viewer, path}) < 0) {
    beep_if_enabled();
    char text[600];
    std::snprintf(text, sizeof text,
                  "Could not spawn HELP\nMake sure file \"qor.htm\" is in\nWindows directory (%s)\n",
                  system_directory().c_str());
    message_box(text, "Error", BoxButtons::ok, BoxIcon::error);
  }
}

// The File menu: files to read or write, printing, the command line and leaving.
bool run_file_item(int id) {
  // Like the other run_..._item functions, it returns true when the id is one of its own, even if
  // the user cancelled the dialog and nothing was done. False means solely "not mine" and lets
  // run_special try the next group.
  switch (id) {
    case 100:
      if (auto name = ask_file(false, "Open Input File",
                               {"QOR files (*.qor)", "*.qor", "NEXUS files (*.nex, *.nxs)", "*.nex;*.nxs",
                                "FASTA files (*.fas, *.fasta, *.fa)", "*.fas;*.fasta;*.fa", "Tree files (*.tre)",
                                "*.tre", "Data files (*.dat)", "*.dat", "ALL files", "*.*"},
                               nullptr);
          name && !name->empty()) {
        bool as_dna = false;
        const std::string text = open_command_for(*name, as_dna);
        // Both branches get the same command text. The DNA one adds the setting, either through
        // the one-read override or, while recording, as words in front of the text.
        if (as_dna) read_fasta_as_dna(text, "nstates dna; ");
        else run_shell_action(text);
      }
      return true;
    case 725:
      if (auto name = ask_file(false, "Read Trees from ... ", {"Compact Tree files (*.ctf)", "*.ctf"}, nullptr);
          name && !name->empty())
        run_shell_action("shortread " + *name + ";");
      return true;
    // Unlike item 100, this doesn't look into the file: whatever its letters or the current data
    // type, it is read as DNA.
    case 973:
      if (auto name = ask_file(false, "Open File", {"Fasta files (*.fas)", "*.fas"}, nullptr); name && !name->empty())
        read_fasta_as_dna("p & " + *name + ";", "nst dna ; ");
      return true;
    case 501:
    case 933:
      // The id shapes both the dialog and the command. 501 asks before overwriting and gives "log
      // a.out;", while 933 skips the question and gives "log+a.out;".
      if (auto name = ask_output_file("Open Output File", {"Output files (*.out)", "*.out"}, "out", id == 933,
                                      "OPEN OUTPUT ABORTED"))
        run_shell_action((id == 501 ? "log " : "log+") + *name + ";");
      return true;
    case 592:
      // Uses ask_file directly, so an empty answer is dropped without the warning that the other
      // output files give. Row 593 of text_rows holds the command that closes the metafile.
      if (auto name = ask_file(true, "Save trees to metafile...", {"Metafiles (*.emf)", "*.emf"}, "emf");
          name && !name->empty())
        run_shell_action("log &" + *name + ";");
      return true;
    case 934:
    case 935:
    case 936:
    case 891: open_tree_file(id); return true;
    case 230: toggle_command_window(); return true;
    case 267: print_display_buffer(); return true;
    case 102: exit_from_menu(); return true;
    default: return false;
  }
}

// The Trees menu's viewing mode, tree tags and clearing of the tree buffer.
bool run_tree_item(int id) {
  switch (id) {
    case 612: enter_tree_view(); return true;
    case 802:
      // The command is chosen from the current state, and tag_storing itself isn't changed here;
      // that is left to the command.
      run_shell_action(tag_storing ? "ttag);" : "ttag =;");
      repaint();
      return true;
    case 944:
      show_tag_colors();
      repaint();
      return true;
    case 24:
      new_line_every_tag = !new_line_every_tag;
      repaint();
      return true;
    case 962: {
      // The command is the same "ttag;" that row 803 runs; what makes it an edit is the pair of
      // flags raised around it. Both get their own former value back, since either may have been
      // on before.
      int kept_preview = preview_trees, kept_editing = tag_editing;
      preview_trees = tag_editing = 1;
      mark_setting_command();
      run_shell_action("ttag;");
      preview_trees = kept_preview;
      tag_editing = kept_editing;
      return true;
    }
    case 979:
    case 980:
      if (auto name = ask_output_file("SVG file to open...", {"SVG files (*.svg)", "*.svg"}, "svg", false,
                                      "OPEN SVG FILE ABORTED"))
        run_shell_action("ttag & " + *name + (id == 979 ? " thick 3 legup 5 ; " : " thick 3 color legup 5 ; "));
      return true;
    case 736:
      // The question is skipped when warnings are off and also while actions are being recorded.
      // Answering No returns true, since the item was handled, and leaves keep_tree_view as it
      // was.
      if (warn_dialogs && !recording_actions) {
        beep_if_enabled();
        if (message_box("Sure you want to clear tree buffer?", "WARNING", BoxButtons::yes_no, BoxIcon::warning) ==
            BoxAnswer::no)
          return true;
      }
      keep_tree_view = 0;
      mark_setting_command();
      run_shell_action("keep0;");
      return true;
    case 997:
      mark_setting_command();
      if (tree_tags_present) run_shell_action("ttag<<;");
      return true;
    default: return false;
  }
}

// The Data menu's export of the matrix and its switches of dependences and scale.
bool run_data_item(int id) {
  switch (id) {
    case 104:
      // The null message means that an empty name quietly ends the export.
      if (auto name = ask_output_file("Open Nexus File", {"Nexus files (*.nex)", "*.nex"}, "nex", false, nullptr))
        without_warnings("export *+ " + *name + " ;");
      return true;
    case 976:
      if (auto name = ask_output_file("Open Fasta File", {"Fasta files (*.fas)", "*.fas"}, "fas", false, nullptr))
        without_warnings("export ! " + *name + " ;");
      return true;
    case 977: export_tps_from_menu(); return true;
    case 982:
      // The flag tells which way to switch, and the menu state is brought up to date after the
      // command, so that the tick shows the result and not the state before.
      run_shell_action(show_user_scale ? "nsta];" : "nsta[;");
      update_menu_state();
      return true;
    case 994:
      run_shell_action(links_inactive == 0 ? "xlink];" : "xlink[;");
      update_menu_state();
      return true;
    case 990:
      // The flag is flipped first and the new value decides. Switched on, it sends "smat &; ".
      // Switched off, it depends on named_complex_mode: 0 sends "smat |; ", above 1 sends "smat &;
      // ", and 1 sends nothing, so the flag is all that changes.
      names_give_dependences = !names_give_dependences;
      if (names_give_dependences) run_shell_action("smat &; ");
      else if (named_complex_mode == 0) run_shell_action("smat |; ");
      else if (named_complex_mode > 1) run_shell_action("smat &; ");
      return true;
    default: return false;
  }
}

// The interface switches of the Settings menu, and quick collapsing in searches.
bool run_settings_item(int id) {
  switch (id) {
    case 557: {
      // toggle_setting may flip the variable it is given. Handing it a copy lets it pick "-" or
      // "=" from the current value while quick_collapse itself is changed by the command alone.
      unsigned char copy = quick_collapse;
      toggle_setting(copy, "qcoll");
      return true;
    }
    case 835:
      // The flag still has its old value when the tools are shown or hidden, and it is flipped
      // afterwards.
      if (tools_shown) hide_tools();
      else show_tools();
      tools_shown = !tools_shown;
      repaint();
      return true;
    case 880: edit_tools(); return true;
    case 675: toggle_setting(macros_on, "macro"); return true;
    case 949:
      // Purely an interface flag: no command is sent, so this switch isn't part of any command
      // text. Items 174, 24, 930 and 824 work the same way.
      pauses_allowed = !pauses_allowed;
      repaint();
      return true;
    case 705: toggle_setting(warn_dialogs, "warn"); return true;
    case 956:
      // A negative name_output_length serves as the "on" state of this switch, so its sign picks
      // the command.
      run_shell_action(name_output_length < 0 ? "taxn];" : "taxn[!;");
      repaint();
      return true;
    case 174:
      view_locked = !view_locked;
      repaint();
      return true;
    case 704:
      if (watch_on) {
        // Both flags change together and before the command, in either direction, so they agree
        // with each other while it runs.
        watch_on = action_watch_on = 0;
        run_shell_action("watch-;");
      } else {
        watch_on = action_watch_on = 1;
        run_shell_action("watch=;");
      }
      repaint();
      return true;
    case 700:
      run_shell_action(absincl_on ? "absincl-;" : "absincl=;");
      return true;
    default: return false;
  }
}

// The Settings menu's batch: recording menu actions and running them.
bool run_batch_item(int id) {
  // None of these items sends a command text from here; they call the batch functions directly,
  // since they manage the recorded actions themselves.
  switch (id) {
    case 809:
      dialog_box("STARTBATCHDB", main_window, start_batch_proc);
      repaint();
      return true;
    case 810:
      set_menus_normal();
      repaint();
      return true;
    case 811:
      clear_batch_actions(1);
      repaint();
      return true;
    case 813:
      show_batch_actions();
      repaint();
      return true;
    case 814: edit_batch_actions(); return true;
    case 826:
      save_batch_file();
      repaint();
      return true;
    case 827:
      read_batch_file("");
      repaint();
      return true;
    case 812:
      execute_batch();
      repaint();
      return true;
    default: return false;
  }
}

// The Format menu: the display buffer's font and text, and how output is shown.
bool run_format_item(int id) {
  switch (id) {
    case 732:
      keep_tree_view = 0;
      // Asks only if there is something to lose: an empty display buffer is cleared without a
      // question, and so is any buffer when warnings are off. By then keep_tree_view is already 0,
      // so answering No still leaves it cleared.
      if (warn_dialogs && display_shown_count() > 0) {
        beep_if_enabled();
        if (message_box("Sure you want to clear display buffer?", "WARNING", BoxButtons::yes_no, BoxIcon::warning) ==
            BoxAnswer::no)
          return true;
      }
      mark_setting_command();
      run_shell_action("cls");
      repaint();
      return true;
    case 831:
      // One menu item with two meanings. In the tree view it goes to a node, through the
      // registered dialogs and with tree_changed raised so that the tree is worked out again;
      // otherwise it goes to a line of the display buffer, with a procedure passed directly.
      if (tree_view_mode) {
        open_dialog_row("GotoNodeDB");
        tree_changed = 1;
      } else {
        dialog_box("GOTOLINEDB", main_window, goto_line_proc);
      }
      repaint();
      return true;
    case 924:
      // The search works on text, so the tree view is switched off first and stays off afterwards.
      // keep_view is raised just for as long as the dialog is open.
      keep_view = 1;
      tree_view_mode = 0;
      dialog_box("SEARCHTEXTDB", main_window, search_text_proc);
      keep_view = 0;
      repaint();
      return true;
    case 930:
      auto_shift = !auto_shift;
      repaint();
      return true;
    case 929:
      // The lowest bit of silent_flags tells whether the buffer is silenced now, so the other bits
      // are masked out before choosing between "-" and "=".
      run_shell_action((silent_flags & 1) ? "silent - buf ; " : "silent = buf ; ");
      return true;
    case 945:
      mark_setting_command();
      // The current state picks its opposite: with gaps read as missing, "nstates gaps;" ends
      // that, and otherwise "nstates nogaps;" starts it.
      run_shell_action(gaps_as_missing ? "nstates gaps;" : "nstates nogaps;");
      repaint();
      return true;
    case 302: toggle_setting(naked, "naked"); return true;
    case 703:
      toggle_setting(optional_tables, "table");
      return true;
    case 821: toggle_setting(taxname_on, "taxname"); return true;
    case 830:
      colour_mapping = !colour_mapping;
      // Colour mapping and character names exclude each other. Switching one on here switches the
      // other off, and item 706 does the same the other way round; switching one off leaves the
      // other alone.
      if (colour_mapping) show_char_names = 0;
      repaint();
      return true;
    case 711:
      // Tree drawings reach an open metafile only through the preview.
      if (tree_metafile_open() && preview_trees &&
          message_box("A metafile is open; tree-drawing commands save\ntrees to the metafile only if pre-view is "
                      "ON\nAre you sure you want to disconnect pre-view ?\n",
                      "WARNING", BoxButtons::yes_no, BoxIcon::warning) == BoxAnswer::no)
        return true;
      preview_trees = !preview_trees;
      repaint();
      return true;
    case 706:
      toggle_setting(show_char_names, "cname ");
      // Read after toggle_setting, so this is the new value, whether the command changed it or,
      // during recording, toggle_setting did.
      if (show_char_names) colour_mapping = 0;
      return true;
    case 823:
      remove_old_files();
      clear_old_files();
      draw_menu_bar(main_window);
      return true;
    case 824:
      store_new_files = !store_new_files;
      repaint();
      return true;
    case 931:
    case 932: change_font_size(id); return true;
    case 106:
      // A cancelled dialog gives no value and changes nothing. On a choice, the face and height
      // stored are those that the device context reports after selecting the font, which may
      // differ from what was asked for.
      if (auto choice = choose_font_dialog({display_face, display_font_height})) {
        select_display_font();
        DeviceContext& dc = window_dc(main_window);
        display_face = dc.select_font(choice->face, choice->height);
        display_font_height = dc.line_height();
        update_client_sizes(0);
      }
      return true;
    default: return false;
  }
}

bool run_help_item(int id) {
  switch (id) {
    case 108: open_help(); return true;
    case 522: show_about(); return true;
    default: return false;
  }
}

// Rows whose action is more than one fixed command text.
bool run_special(int id) {
  // The groups are asked in turn and the first one that knows the id ends the search; the rest
  // aren't called. A new group function has to keep to the rule of returning false for ids that
  // aren't its own.
  if (run_file_item(id) || run_tree_item(id) || run_data_item(id) || run_settings_item(id) || run_batch_item(id) ||
      run_format_item(id) || run_help_item(id))
    return true;
  // Five ids stand for the recently used files: 5000 is entry 0 and 5004 is entry 4.
  if (id >= 5000 && id <= 5004) {
    run_old_file(id - 5000);
    return true;
  }
  // The upper bound is exclusive: with 3 tools, the ids from first_tool_id to first_tool_id + 2
  // are taken.
  if (id >= first_tool_id && id < first_tool_id + tool_count) {
    run_tool(id);
    return true;
  }
  return false;
}

// One menu of the menu bar. Its items form a flat list; the nesting lies in the texts and is
// worked out by build_main_menu.
struct PopupSpec {
  int id;
  const char* text;
  std::vector<std::pair<int, const char*>> items;
};

}  // namespace

const std::vector<MenuTextRow>& menu_text_rows() { return text_rows; }

// A later registration under the same name replaces the earlier one, and an empty procedure
// removes it, after which open_dialog_row answers with its "not implemented" message. The template
// is registered separately.
void register_menu_dialog(const std::string& name, WindowProc proc) {
  if (proc) menu_dialogs()[name] = std::move(proc);
  else menu_dialogs().erase(name);
}
const std::vector<MenuDialogRow>& menu_dialog_rows() { return dialog_rows; }

// A plain way to open a registered dialog for any owner window: without the recorded-action step,
// the reopening, the repaint and the message of open_dialog_row. It returns -1 when procedure or
// template is missing, and otherwise the dialog's own result.
long long run_menu_dialog(const std::string& name, Handle owner) {
  auto it = menu_dialogs().find(name);
  if (it == menu_dialogs().end() || !find_dialog_template(name)) return -1;
  return dialog_box(name, owner, it->second);
}

void toggle_setting(unsigned char& flag, const char* keyword) {
  // The command asks for the opposite of the current value: with keyword "warn", a flag of 1 gives
  // "warn -;" and 0 gives "warn =;".
  DOQOR("%s %s;", keyword, flag ? "-" : "=");
  // Normally the flag is left to the command. During recording it is flipped here, so that
  // choosing the item a second time records the opposite command and not the same one again.
  if (recording_actions) flag = !flag;
  mark_setting_command();
}

void show_search_settings(int menu_id) {
  // In the order of the popup: addition sequences, swapping, sectors, drift,
  // ratchet, fusing and the combined search; "all!" reports each in turn.
  static const char* const reports[7] = {"mult:;", "bbre:;", "sect:;", "drif:;", "ratc:;", "tfus:;", "xmul:;"};
  // The reports array follows the menu ids, so its order can't be changed freely; this list gives
  // "all!" its own order, with branch swapping reported before the addition sequences.
  static const int all_order[7] = {1, 0, 2, 3, 4, 5, 6};
  if (menu_id >= 2000 && menu_id <= 2006) {
    // 2000 is the first report and 2006 the last. Ids outside 2000 to 2007 do nothing.
    run_shell_action(reports[menu_id - 2000]);
  } else if (menu_id == 2007) {
    for (int k : all_order) run_shell_action(reports[k]);
  }
}

// Looks an id up in a fixed order: command rows, search reports, special actions, then dialogs.
// The first that knows it runs it. False means that no table or switch has the id, so a new menu
// item needs an entry in one of them besides its text in build_main_menu.
bool run_menu_command(int id) {
  menu_action_name(id);
  if (const Row* row = find_text_row(id)) {
    run_row_with_its_settings(*row);
    // Item 804 clears the tree tags, and the window is repainted so that it no longer shows them.
    if (id == 804) repaint();
    return true;
  }
  if (id >= 2000 && id <= 2007) {
    show_search_settings(id);
    return true;
  }
  if (run_special(id)) return true;
  if (const char* dialog = find_dialog_row(id)) {
    open_dialog_row(dialog);
    return true;
  }
  return false;
}

// Builds the menu bar from a table by walking each flat item list with a stack of open submenus.
// The ids are the ones that run_menu_command understands, apart from those of submenu heads, which
// serve as parents.
Handle build_main_menu() {
  // Items in their groups: {0, "-"} is a separator, {id, ">Text"} opens a
  // submenu of that id and {0, "<"} closes it.
  static const std::vector<PopupSpec> popups = {
      {716, "&File", {{100, "&Open input file"}, {150, "&New..."}, {973, "Read a &Fasta file"}, {972, "Import &TPS file(s)"},
                      {0, "-"}, {912, "&Merge QOR files"}, {985, "Pairwise comparison/combination"},
                      {987, "Merge tree-tags from files"}, {0, "-"},
                      {6001, ">O&utput file"}, {501, "Open output file"}, {933, "Open output file (append)"},
                      {502, "Close output file"}, {0, "<"},
                      {832, "Save &display buffer"}, {267, "&Print display buffer"}, {0, "-"},
                      {6002, ">Tree &files"}, {725, "Read compact tree file"}, {0, "-"}, {934, "Open, compact mode"},
                      {935, "Open, compact mode (append)"}, {936, "Open, parenthetical"},
                      {891, "Open, parenthetical (append)"}, {0, "-"}, {721, "Save trees to open file"},
                      {892, "Close tree file"}, {0, "<"},
                      {6003, ">Meta&file"}, {592, "Open metafile"}, {593, "Close metafile"}, {0, "<"},
                      {0, "-"}, {230, "&Command line"}, {102, "E&xit"}}},
      {717, "&Settings", {{835, "Show tools"}, {880, "Choose tools"}, {0, "-"}, {675, "Enable Macros"},
                          {949, "Enable pauses"}, {705, "Issue Warnings"}, {751, "Report progress"}, {704, "Stopwatch"},
                          {0, "-"}, {6004, ">&Taxonomy"}, {956, "Display species names only"},
                          {955, "Contract (=synonymize)"}, {963, "Copy tree-tags to taxonomy"}, {0, "<"},
                          {174, "Lock trees"}, {817, "&Memory"}, {0, "-"}, {702, "Consense options"},
                          {701, "Collapsing rules"}, {0, "-"},
                          {6005, ">&Weighting"}, {345, "Basic settings"}, {970, "Extended weighting"},
                          {998, "Dependent characters"}, {0, "<"},
                          {6006, ">&Landmarks"}, {947, "General options"}, {967, "Branch swapping"}, {0, "<"},
                          {0, "-"}, {822, "Add trees read to groups"}, {700, "Include all taxa in tread"}, {0, "-"},
                          {819, ">&Batch"}, {809, "Set Menus to &batch"},
                          {810, "Set Menus to &normal"}, {0, "-"}, {811, "C&lear all actions"},
                          {813, "Show actions stored"}, {814, "Edit actions stored"}, {826, "Save actions to file"},
                          {827, "Read actions from file"}, {0, "-"}, {812, "E&xecute"}, {0, "<"},
                          {282, "Random Seed"}}},
      {752, "&Data", {{655, "&Taxa"}, {657, "Show taxon status"}, {697, "Outgroup taxon"},
                      {6008, ">Taxon &groups"}, {795, "Define (taxon groups)"}, {796, "Show (taxon groups)"},
                      {797, "Save (taxon groups)"}, {0, "<"}, {0, "-"},
                      {654, "&Character settings"}, {6009, ">&Show characters"}, {937, "Show active characters"},
                      {938, "Show additive characters"}, {939, "Show Sankoff/cstree characters"},
                      {209, "Show change costs"}, {940, "Show character weights"}, {941, "Show internal steps"},
                      {982, "Cont. chars. in original scale"}, {707, "Show min-max steps"},
                      {708, "List character names"}, {0, "<"},
                      {6010, ">Character g&roups"}, {799, "Define groups"}, {800, "Show (character groups)"},
                      {801, "Save (character groups)"}, {905, "Create groups from data blocks"}, {0, "<"},
                      {6011, ">&Blocks"}, {911, "Active block(s)"}, {470, "Select from block"}, {906, "Reset blocks"},
                      {0, "<"},
                      {995, ">D&ependences"}, {988, "Enable character interactions"},
                      {996, "Link serial homologs"}, {989, "Undefine all dependences"},
                      {990, "Get from character names"}, {991, "Show current dependences"},
                      {992, "Show state combinations"}, {993, "Show transformation costs"},
                      {994, "Current dependences enabled"}, {0, "<"}, {0, "-"},
                      {6013, ">C&onstraints"}, {789, "Define constraints"}, {790, "Show constraints"}, {0, "<"},
                      {0, "-"}, {6014, ">Save d&ata"}, {910, "Save data"}, {0, "-"}, {104, "Nexus"},
                      {977, "TPS (=landmarks)"}, {976, "Fasta"}, {0, "<"},
                      {597, "Show &matrix"}, {914, "Merge homonymous chars."}, {0, "-"},
                      {919, "Character names..."}, {311, "Taxon names..."}, {917, "Taxon edit..."},
                      {916, "Character edit..."}, {0, "-"}, {946, "Landmark alignment"}}},
      {715, "&Analyze", {{270, "&Implicit enumeration"}, {763, "&Traditional search"}, {647, "&Vorntek search"},
                         {500, "&Suboptimal"}, {692, "Search &level"}, {0, "-"},
                         {6015, ">Show search settin&gs"}, {2000, "random addition sequences"},
                         {2001, "branch-swapping"}, {2002, "sectorial searches"}, {2003, "tree-drifting"},
                         {2004, "ratchet"}, {2005, "tree-fusing"}, {2006, "vorntek searches"}, {0, "-"},
                         {2007, "all!"}, {0, "<"},
                         {942, "Search time-out"}, {557, "Quick collapsing during searches"}, {0, "-"},
                         {364, "&Resampling"}, {271, "Estimate &consensus"}}},
      {712, "&Trees", {{612, "&View"}, {729, "&Display/Save"}, {0, "-"},
                       {6016, ">T&ags"}, {802, "Store tree tags"}, {803, "Show/Save tags"}, {962, "Edit tags"},
                       {804, "Clear tags"}, {0, "-"}, {944, "Show tags as colors"}, {24, "New line for every tag"},
                       {979, "Black and white"}, {980, "Color"}, {0, "<"},
                       {6017, ">Tree &groups"}, {792, "Define (tree groups)"}, {793, "Show (tree groups)"},
                       {794, "Save (tree groups)"}, {0, "<"}, {0, "-"},
                       {281, "&Consensus"}, {829, "Super-tree"}, {737, "Do group &frequencies"},
                       {693, "Compare Groups"}, {618, "&Bremer Supports"}, {696, "Show Resolutions"}, {0, "-"},
                       {6018, ">Di&stances"}, {943, "SPR distances"}, {965, "RF distances"}, {964, "Dist. coefficient"},
                       {0, "<"},
                       {6019, ">&Pruning"}, {695, "Pruned Trees"}, {966, "Iter PCR"}, {984, "Quick pruning heuristic"},
                       {983, "Optimize prunsets"}, {365, "Agreement subtree(s)"}, {0, "<"},
                       {971, "Swap and report moves"}, {0, "-"},
                       {6024, ">Tree &buffer"}, {482, "Filter"}, {686, "Condense trees"}, {688, "Compare trees"},
                       {736, "Clear"}, {828, "Prune taxa"}, {820, "Select trees"}, {132, "Create MRP"},
                       {923, "Sort trees"}, {0, "<"}, {0, "-"},
                       {6020, ">Tree si&ze"}, {683, "Taxa included"}, {922, "Taxa excluded"}, {684, "Number of nodes"},
                       {0, "<"},
                       {6021, ">Ta&xonomy"}, {960, "as a tree"}, {961, "as an indented list"},
                       {959, "Store taxonomic tree"}, {0, "-"}, {953, "Show groups on tree"},
                       {952, "Label tree branches"}, {954, "Report fit of groups"}, {0, "<"},
                       {672, ">&Monophyly"}, {140, "Global"}, {141, "Group by group"},
                       {0, "<"}, {0, "-"}, {694, "&Reroot"}, {613, "Ra&ndom tree(s)"}}},
      {719, "&Optimize", {{753, "Map synapomorphies"}, {680, "List synapomorphies"},
                          {893, "Map Common synapomorphies"}, {730, "List common synapomorphies"},
                          {981, "Text lists on consensus"}, {0, "-"}, {754, "Character mapping"}, {681, "List changes"},
                          {806, "Common mapping"}, {894, "List common changes"}, {948, "Map landmarks..."},
                          {909, "Reconstructions"}, {731, "Count specific changes"}, {0, "-"},
                          {682, "Branch lengths"}, {670, "Tree Length"}, {671, "Fit"}, {494, "Scores"},
                          {685, "Character scores"}, {0, "-"}, {903, "Define reference"}, {901, "Compare length"},
                          {902, "Compare fits"}}},
      {816, "Fo&rmat", {{106, "&Fonts for display buffer"}, {732, "&Clear display buffer"}, {831, "&Go to line/node"},
                        {924, "&Search text..."}, {930, "Auto-shift wide screens"}, {929, "No output to screen"},
                        {0, "-"}, {6023, ">&Data format"}, {896, "DNA"}, {900, "Amino-Acids"}, {0, "-"},
                        {897, "8 states"}, {898, "16 states"}, {899, "32 states"}, {0, "-"}, {904, "Compress data"},
                        {945, "Read gaps as missing"}, {0, "<"}, {0, "-"},
                        {302, "Show node numbers"}, {703, "Optional table formats"}, {415, "Significant digits"},
                        {821, "Use taxon names"}, {706, "Use character names"}, {0, "-"},
                        {830, "Map characters in color"}, {206, "Colors for mapping"}, {711, "Preview trees"},
                        {0, "-"}, {823, "Clear old file names"}, {824, "Store new file names"}}},
      {117, "&Help", {{108, "&Help"}, {522, "&About"}}},
  };
  Handle menu = create_menu();
  for (const PopupSpec& popup : popups) {
    MenuItem head;
    head.id = popup.id;
    head.text = popup.text;
    head.popup = true;
    head.enabled = popup.id != 716 && popup.id != 717 && popup.id != 816;
    append_menu_item(menu, head);
    // The last element is the menu that receives the next item. In File, ">O&utput file" pushes
    // 6001, so item 501 gets parent 6001, and "<" brings 716 back. Each ">" needs its own "<"
    // unless the list ends there; one "<" too many would empty the stack and leave no parent to
    // read.
    std::vector<int> parents{popup.id};
    for (const auto& [id, text] : popup.items) {
      MenuItem item;
      // Made a std::string so that the comparisons below look at the characters and not at the
      // addresses of two literals.
      const std::string written = text;
      if (written == "<") {
        parents.pop_back();
        continue;
      }
      // Set before the separator test, so that a separator too lands inside the submenu that is
      // open at that point.
      item.parent = parents.back();
      if (written == "-") {
        item.separator = true;
        append_menu_item(menu, item);
        continue;
      }
      item.id = id;
      // The ">" is a mark for this loop and is cut off; an "&" stays in, as it marks the letter
      // used to reach the item from the keyboard.
      item.text = written[0] == '>' ? written.substr(1) : written;
      item.popup = written[0] == '>';
      if (item.popup) {
        // The head is added while the outer menu is still on top of the stack, and its id is
        // pushed afterwards. In the other order the submenu would miss its place in the outer
        // menu.
        append_menu_item(menu, item);
        parents.push_back(id);
        continue;
      }
      // The desktop's keys for opening, saving and leaving.
      if (id == 100) item.shortcut = "Ctrl+O";
      // Item 910 opens the dialog that saves the data set, so Ctrl+S stands for the data and not
      // for the trees of item 721.
      if (id == 910) item.shortcut = "Ctrl+S";
      if (id == 102) item.shortcut = "Ctrl+Q";
      // The display buffer is searched as a text is on any desktop.
      if (id == 924) item.shortcut = "Ctrl+F";
      append_menu_item(menu, item);
    }
  }
  return menu;
}
