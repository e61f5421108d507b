// The status bar of the main window, the tool buttons of the menu bar with
// their table and the about box.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/continuous.h"
#include "data/dataset.h"
#include "data/tree_files.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "platform/platform.h"
#include "win/data_view_resets.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/two_lists.h"
#include "win/window_shell.h"
#include "win/two_list_layout.h"

namespace {

// Builds the text of a five-part status bar, puts a configurable row of tool buttons into the main
// menu and turns a press on one into a menu command, a command text or a key message. The shared
// tool table (tool_ids, tool_names, tool_on) ties the button code together: init_tool_table fills
// it, show_tools reads it and the tool editing dialog rewrites it on OK. run_tool looks an id up
// in a fixed action table first and falls back to a switch for tools that need a file name, a
// message or changed settings. The status texts are rebuilt from the program's current state on
// each draw, and tool help, while set, takes the place of the log line.
constexpr int status_part_count = 5;
constexpr int tools_position = 8;

// Right edge of each part in pixels. They stay 0 until set_status_parts has run, and
// draw_status_bar passes such an edge on as -1.
std::vector<int> part_edges(status_part_count, 0);
std::vector<std::string> part_texts(status_part_count, " ");
std::string tool_help_text;
// Menu items put in by show_tools, the separator included; hide_tools removes exactly this many.
int tool_items_count = 0;

// Indexed by id minus first_tool_id, so the order here fixes which id has which text.
// tool_pictures follows the same order, and a new tool needs its entry at the same place in both.
const char* const tool_texts[tool_count] = {
    "Open file for input",
    "Calculate most parsimonious tree(s)",
    "Calculate tree scores",
    "Calculate consensus of trees in memory",
    "Filter tree buffer",
    "Select memory tree(s)",
    "Clear trees from memory",
    "Clear display buffer",
    "Save tree diagram(s) to buffer",
    "Toggle tree-viewing mode",
    "Naked tree (show node numbers/don't)",
    "Lock/Unlock trees",
    "Read and execute batch menu instructions",
    "Reduce font size",
    "Increase font size",
    "Go to page/node",
    "Previous",
    "Next",
    "Open file for output",
    "Read trees from file",
    "Save trees to file",
    "Show list of synapomorphies",
    "Show synapomorphies common to several trees",
    "Map characters onto tree(s)",
    "Map characters, using colors",
    "Show mapping common to several tree(s)",
    "Calculate super-tree",
    "Show resolutions of polytomies",
    "Check monophyly",
    "Prune taxa from trees",
    "Find pruned trees",
    "Define outgroup & reroot trees",
    "Character settings",
    "Select taxa",
    "Define group of characters",
    "Define group of taxa",
    "Define group of trees",
    "Do resampling",
    "Calculate Bremer supports (=decay)",
    "Save data in NEXUS format",
    "Memory manager",
    "Count specific changes",
    "Sort trees",
    "Search display buffer",
};

void send_command(int id) { send_message(main_window, msg_command, id); }

// Unused trailing numbers do no harm, since snprintf ignores arguments beyond those its format
// asks for. Results longer than 199 characters are cut.
std::string formatted(const char* format, int a, int b = 0, int c = 0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// The tool's action: mostly a menu id sent again.
struct ToolAction {
  int id;
  // What must hold before the tool acts, as tested by tool_allowed. data_or_batch also passes
  // while a batch is being recorded, when the data may be read only as the batch runs.
  enum Need { always, trees, data, data_or_batch } need;
  int sends;          // menu id, 0 when it runs a text
  const char* runs;   // command text, or null
};

// Ids left out of this table (848, 852 to 856, 860 and 867) have their own cases in run_tool. An
// entry added here for one of them would hide its case, because the table is searched first.
const ToolAction tool_actions[] = {
    {836, ToolAction::always, 100, nullptr},       {837, ToolAction::data_or_batch, 647, nullptr},
    {838, ToolAction::trees, 0, "scor;"},          {839, ToolAction::trees, 281, nullptr},
    {840, ToolAction::trees, 482, nullptr},        {841, ToolAction::trees, 820, nullptr},
    {842, ToolAction::trees, 736, nullptr},        {843, ToolAction::always, 732, nullptr},
    {844, ToolAction::trees, 0, "tplot;"},         {845, ToolAction::trees, 612, nullptr},
    {846, ToolAction::always, 302, nullptr},       {847, ToolAction::always, 174, nullptr},
    {849, ToolAction::always, 931, nullptr},       {850, ToolAction::always, 932, nullptr},
    {851, ToolAction::always, 831, nullptr},       {857, ToolAction::trees, 0, "apo;"},
    {858, ToolAction::trees, 0, "apo[;"},          {859, ToolAction::trees, 0, "map ;"},
    {861, ToolAction::trees, 0, "map[;"},          {862, ToolAction::trees, 829, nullptr},
    {863, ToolAction::trees, 696, nullptr},        {864, ToolAction::trees, 672, nullptr},
    {865, ToolAction::trees, 828, nullptr},        {866, ToolAction::trees, 695, nullptr},
    {868, ToolAction::data_or_batch, 654, nullptr}, {869, ToolAction::data_or_batch, 655, nullptr},
    {870, ToolAction::data, 799, nullptr},         {871, ToolAction::data, 795, nullptr},
    {872, ToolAction::trees, 792, nullptr},        {873, ToolAction::data, 364, nullptr},
    {874, ToolAction::trees, 618, nullptr},        {875, ToolAction::data_or_batch, 104, nullptr},
    {876, ToolAction::always, 817, nullptr},       {877, ToolAction::trees, 731, nullptr},
    {878, ToolAction::trees, 0, "sort;"},          {879, ToolAction::always, 924, nullptr},
};

bool tool_allowed(ToolAction::Need need) {
  switch (need) {
    case ToolAction::trees: return ntrees > 0;
    case ToolAction::data: return data_loaded();
    case ToolAction::data_or_batch: return data_loaded() || recording_actions;
    default: return true;
  }
}

// Gives the chosen name ready to stand in a command text, or nothing when the user cancels or the
// name is refused. Saving asks before replacing a file and needs an existing folder; reading needs
// an existing file.
std::optional<std::string> ask_tool_file(bool save, const char* title, const char* extension) {
  FileDialogRequest request;
  request.save = save;
  request.title = title;
  // The std::string makes this compare characters; two plain char pointers would compare
  // addresses.
  request.filter = extension == std::string("out") ? std::vector<std::string>{"Output files (*.out)", "*.out"}
                                                   : std::vector<std::string>{"Compact tree files (*.ctf)", "*.ctf"};
  request.extension = extension;
  request.must_exist = !save;
  request.path_must_exist = save;
  request.overwrite_prompt = save;
  std::optional<std::string> name = file_dialog(request);
  // The name is tested before its blanks are masked. A refused name has already been reported by
  // file_name_acceptable, so callers need no message of their own.
  if (!name || name->empty() || !file_name_acceptable(*name)) return std::nullopt;
  mask_blanks(*name);
  return name;
}

void run_batch_file_tool() {
  if (recording_actions) {
    beep_if_enabled();
    message_box("Cannot run batch within batch", "ERROR", BoxButtons::ok, BoxIcon::error);
    return;
  }
  // Warnings are off only while the old actions are cleared, and the user's setting is back before
  // the next command goes out.
  unsigned char kept = warn_dialogs;
  warn_dialogs = 0;
  clear_batch_actions(1);
  warn_dialogs = kept;
  send_command(827);
  // Read after command 827 has been sent, so 812 follows only if a batch is defined by then.
  if (batch_defined) send_command(812);
}

// The picture of each tool, in the order of the tool texts: what the
// window system draws on its button.
const char* const tool_pictures[tool_count] = {
    "open", "search", "score", "consensus", "filter", "select", "clear-trees", "clear", "tree", "view",
    "numbers", "lock", "batch", "smaller", "larger", "goto", "previous", "next", "output", "read-trees",
    "save-trees", "list", "list-common", "map", "map-colour", "map-common", "consensus", "resolve", "group",
    "prune", "prune", "reroot", "characters", "taxa", "group", "group", "group", "resample", "support",
    "save", "memory", "count", "sort", "find",
};

// An id outside the tool range gives an empty name instead of an index outside the array.
const char* tool_picture(int id) {
  if (id < first_tool_id || id >= first_tool_id + tool_count) return "";
  return tool_pictures[id - first_tool_id];
}

}  // namespace

const char* tool_description(int id) {
  if (id < first_tool_id || id >= first_tool_id + tool_count) return "";
  return tool_texts[id - first_tool_id];
}

// Puts the table back to its starting order with the first eighteen tools, \"Open file for input\"
// to \"Next\", switched on. Any arrangement made in the editing dialog is lost.
void init_tool_table() {
  for (int i = 0; i < tool_count; ++i) {
    tool_ids[i] = first_tool_id + i;
    tool_names[i] = tool_description(first_tool_id + i);
    tool_on[i] = i < 18;
  }
}

// Works in place, so \"my trees.ctf\" becomes \"my^trees.ctf\" and stays one word in a command.
// Only the space character is replaced, not tabs.
void mask_blanks(std::string& text) {
  for (char& c : text)
    if (c == ' ') c = '^';
}

// A semicolon ends a command, so a name such as \"a;b.out\" would be split in two. The refusal is
// shown here, and the caller only has to stop.
bool file_name_acceptable(const std::string& name) {
  if (name.find_first_of(";\"'") == std::string::npos) return true;
  beep_if_enabled();
  message_box("File names with \";\" or quotes cannot be used in commands", "ERROR", BoxButtons::ok,
              BoxIcon::error);
  return false;
}

// ---- Status bar -----------------------------------------------------------------

void set_status_parts(Handle window) {
  int width = client_rect(window).width();
  int step = width / status_part_count;
  for (int i = 0; i < status_part_count; ++i) part_edges[i] = (i + 1) * step;
  // The fourth part holds the log line or tool help and gets nearly all the remaining width. A
  // width of 1003 gives steps of 200 and edges 200, 400, 600, 993 and 1000.
  part_edges[3] = width - 10;
  draw_status_bar(window);
}

void draw_status_bar(Handle) {
  // Every part starts blank, so one that no branch below fills, such as the line range when no
  // lines are shown, does not keep its former text.
  for (std::string& text : part_texts) text.assign(1, ' ');
  if (recording_actions) {
    part_texts[0] = "BATCH MODE";
    part_texts[1] = formatted("%i clicks", action_count);
    for (int i = 2; i < status_part_count; ++i) part_texts[i] = "     ";
  } else {
    part_texts[0] = data_loaded() ? data_title : "No data read";
    if (tree_view_mode) {
      part_texts[1] = formatted(view_locked ? "Tree %i of %i (locked)" : "Tree %i of %i (UNLOCKED)", shown_tree, ntrees);
      char text[64];
      // The number format follows the kind of score: five decimals for a fit, three for a length
      // with continuous characters, otherwise a whole number. In the first two a negative
      // shown_length is shown as question marks.
      if (kimp_on) {
        if (shown_length < 0) std::snprintf(text, sizeof text, "Fit: ???");
        else std::snprintf(text, sizeof text, "Fit: %.5f", shown_length);
      } else if (continuous_count > 0) {
        if (shown_length < 0) std::snprintf(text, sizeof text, "Len: ???");
        else std::snprintf(text, sizeof text, "Len: %.3f", shown_length);
      } else {
        std::snprintf(text, sizeof text, "Len: %i", static_cast<int>(shown_length));
      }
      part_texts[2] = text;
    } else {
      part_texts[1] = formatted("%i trees", ntrees);
      if (display_shown_count() > 0)
        part_texts[2] = formatted("Lines %i-%i of %i", display_top_line(), display_last_line(), display_line_count());
    }
    // Tool help wins over the log line until show_tool_help is called with an id that has no
    // description. While a batch is recorded neither is shown.
    if (!tool_help_text.empty()) {
      part_texts[3] = tool_help_text;
    } else if (log_name.empty()) {
      part_texts[3] = "No log file open";
    } else {
      std::string text = "Log: ";
      text += log_name;
      if (tree_file) {
        text += ", tsave: ";
        text += tree_file_name;
      } else {
        text += ", no tree file open";
      }
      part_texts[3] = text;
    }
  }
  // The texts are complete by now, so status_part_text answers correctly even when there is no
  // status window.
  if (!window_exists(status_bar)) return;
  set_window_text(status_bar, part_texts[0]);
  // Every part, for a back-end that shows them side by side.
  std::vector<StatusPart> parts;
  for (int i = 0; i < status_part_count; ++i)
    parts.push_back({part_edges[i] > 0 ? part_edges[i] : -1, part_texts[i]});
  set_status_bar_parts(status_bar, parts);
}

// An id outside the tool range has an empty description, which clears the help and brings the log
// line back.
void show_tool_help(int id) {
  tool_help_text = std::string(tool_description(id)).substr(0, 100);
  draw_status_bar(main_window);
}

const std::vector<int>& status_part_edges() { return part_edges; }
// A part outside 0 to 4 throws std::out_of_range.
std::string status_part_text(int part) { return part_texts.at(part); }

// ---- Tools ------------------------------------------------------------------------

void show_tools() {
  // Counts the separator and serves as the offset of the next button: the separator goes to
  // position 8, the first tool to 9, the next to 10. The count is set afresh, not added to, so
  // tools already shown must be hidden before this is called again.
  tool_items_count = 1;
  MenuItem separator;
  separator.separator = true;
  insert_menu_item_at(main_menu, tools_position, separator);
  for (int i = 0; i < tool_count; ++i) {
    // Tools switched off take no position, so the buttons stay adjacent whatever their index in
    // the table.
    if (!tool_on[i]) continue;
    MenuItem item;
    item.id = tool_ids[i];
    item.bitmap = tool_ids[i];
    item.check_bitmap = tool_ids[i];
    item.tip = tool_description(tool_ids[i]);
    item.picture = tool_picture(tool_ids[i]);
    insert_menu_item_at(main_menu, tools_position + tool_items_count, item);
    ++tool_items_count;
  }
  draw_menu_bar(main_window);
}

void hide_tools() {
  // The position stays the same because each removal moves the following items down by one. With a
  // count of 0 nothing is removed, so a second call leaves the menu's other items alone.
  for (int i = 0; i < tool_items_count; ++i) remove_menu_item_at(main_menu, tools_position);
  tool_items_count = 0;
  draw_menu_bar(main_window);
}

void run_tool(int id) {
  for (const ToolAction& action : tool_actions) {
    if (action.id != id) continue;
    // A tool whose need is not met does nothing and gives no message.
    if (!tool_allowed(action.need)) return;
    // Each entry has either a menu id or a text; a zero id means that runs must not be null.
    if (action.sends) send_command(action.sends);
    else run_shell_action(action.runs);
    return;
  }
  switch (id) {
    case 848: run_batch_file_tool(); return;
    case 852:
    case 853: {
      // Previous and Next act as key presses: F7 and F8 while trees are viewed, otherwise Page Up
      // and Page Down.
      int key = tree_view_mode ? (id == 852 ? key_f7 : key_f8) : (id == 852 ? key_page_up : key_page_down);
      send_message(main_window, msg_key_down, key);
      return;
    }
    case 854:
      // A chosen \"my log.out\" runs as \"log my^log.out; svtxt ; \".
      if (auto name = ask_tool_file(true, "Open Output File", "out")) run_shell_action("log " + *name + "; svtxt ; ");
      return;
    case 855:
      // The same condition as data_or_batch, tested here because this tool explains itself where
      // the table would return silently.
      if (!data_loaded() && !recording_actions) {
        beep_if_enabled();
        message_box("Must read data before trees", "ERROR", BoxButtons::ok, BoxIcon::error);
        return;
      }
      if (auto name = ask_tool_file(false, "Read Trees from ... ", "ctf")) run_shell_action("shortread " + *name + ";");
      return;
    case 856:
      if (ntrees == 0) return;
      if (auto name = ask_tool_file(true, "Save Trees to ... ", "ctf"))
        run_shell_action("tsave " + *name + ";save; tsave/;");
      return;
    case 860: {
      if (ntrees == 0) return;
      // The three settings are changed for this one command and put back after it, so the user's
      // own choices outlast the coloured map.
      int kept_preview = preview_trees;
      unsigned char kept_names = show_char_names;
      const int kept_colours = colour_mode;
      preview_trees = 1;
      show_char_names = 0;
      // The states are drawn in their colours: the preview reads the node
      // texts as state codes and takes the mapping pens for them.
      colour_mode = 2;
      make_mapping_pens();
      run_shell_action("map;");
      preview_trees = kept_preview;
      show_char_names = kept_names;
      colour_mode = kept_colours;
      return;
    }
    case 867:
      if (ntrees == 0) return;
      send_command(697);
      run_shell_action("reroot;");
      return;
    default:
      // While a batch is recorded an unknown id is passed over without a message.
      if (!recording_actions) {
        beep_if_enabled();
        message_box("Not yet implemented ", "ERROR", BoxButtons::ok, BoxIcon::error);
      }
  }
}

namespace {

constexpr int selected_list = left_list_id, other_list = right_list_id;

// Each item carries its index in the tool table as data. Wherever the user moves it, an item with
// data 20 still means tool_ids[20], so the table must not change while the dialog is open.
void fill_tool_lists(Handle dialog) {
  Handle left = dialog_item(dialog, selected_list), right = dialog_item(dialog, other_list);
  for (int i = 0; i < tool_count; ++i) list_add(tool_on[i] ? left : right, tool_names[i], i);
}

void write_tool_labels(Handle dialog) {
  set_item_text(dialog, 107, std::to_string(list_count(dialog_item(dialog, selected_list))) + " Tools to Include");
  set_item_text(dialog, 108, std::to_string(list_count(dialog_item(dialog, other_list))) + " Other tools available");
}

// The picture button above a list (118 over the selected tools, 117 over
// the others) shows the bitmap of the tool chosen in it.
void show_chosen_tool(Handle dialog, int list_id) {
  Handle list = dialog_item(dialog, list_id);
  // Stops at the first selected item; with none selected the picture stays as it was.
  for (int i = 0; i < list_count(list); ++i)
    if (list_selected(list, i)) {
      const int id = tool_ids[static_cast<size_t>(list_data(list, i))];
      const Handle square = dialog_item(dialog, list_id == selected_list ? 118 : 117);
      set_control_image(square, id);
      set_control_picture(square, tool_picture(id));
      return;
    }
}

long long tool_edit_proc(Handle dialog, unsigned message, long long wparam, long long lparam) {
  Handle left = dialog_item(dialog, selected_list), right = dialog_item(dialog, other_list);
  if (message == msg_init_dialog) {
    fill_tool_lists(dialog);
    write_tool_labels(dialog);
    show_move_arrows(dialog);
    layout_two_list_dialog(dialog, 0, 2);
    // The keys go to OK, so that Enter and Esc answer at once.
    set_focus(dialog_item(dialog, id_ok));
    return 1;
  }
  // There is no return here: a size message is no command, so the next line ends it with 0.
  if (message == msg_size) layout_two_list_dialog(dialog, 1, 2);
  if (message != msg_command) return 0;
  switch (wparam) {
    case to_right_button:
    case to_left_button: move_between_lists(dialog, wparam == to_right_button, tool_count); break;
    case invert_button: invert_lists(dialog); break;
    case left_list_id:
    case right_list_id:
      // A new selection changes only the picture, so it returns before the labels are rewritten. A
      // double click moves items and goes on to them.
      if (lparam == notify_selection_change) {
        show_chosen_tool(dialog, static_cast<int>(wparam));
        return 0;
      }
      if (lparam != notify_double_click) return 0;
      exchange_selected_items(dialog);
      break;
    case move_up_button:
    case move_down_button: move_left_block(dialog, wparam == move_up_button); break;
    case id_ok: {
      // The new order is gathered in separate arrays because tool_ids is still being read by its
      // old indexes; writing straight into it would overwrite entries needed later.
      std::array<int, tool_count> ids{};
      std::array<int, tool_count> on{};
      int k = 0;
      // k runs on through both loops, so the included tools come first and the others follow with
      // on left at 0. With tools A, B, C and lists \"C, A\" and \"B\", ids becomes C, A, B and on
      // becomes 1, 1, 0. Together the lists must hold exactly tool_count items to fill the arrays.
      for (int i = 0; i < list_count(left); ++i, ++k) {
        ids[k] = tool_ids[list_data(left, i)];
        on[k] = 1;
      }
      for (int i = 0; i < list_count(right); ++i, ++k) ids[k] = tool_ids[list_data(right, i)];
      for (int i = 0; i < tool_count; ++i) {
        tool_ids[i] = ids[i];
        tool_names[i] = tool_description(ids[i]);
        tool_on[i] = on[i];
      }
      end_dialog(dialog, 1);
      return 0;
    }
    // The table is written only on OK, so leaving this way keeps the former arrangement.
    case id_cancel: end_dialog(dialog, 0); return 0;
    default: return 0;
  }
  // Reached by the cases that break, after the lists may have changed, so the counts are taken
  // again.
  write_tool_labels(dialog);
  return 0;
}

long long about_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    set_item_text(dialog, 109, "Parsimony analysis, window edition");
    set_control_image(dialog_item(dialog, 100), 522);
    set_item_text(dialog, 102, std::string("Version ") + program_version);
    set_item_text(dialog, 110, "Released with this build");
    set_focus(dialog_item(dialog, id_ok));
    return 1;
  }
  if (message != msg_command) return 0;
  // One procedure serves both the citation and the credits box: it puts the focus on OK and closes
  // on OK or Cancel.
  auto simple_box = [](Handle box, unsigned m, long long w, long long) -> long long {
    if (m == msg_command && (w == id_ok || w == id_cancel)) end_dialog(box, 0);
    if (m == msg_init_dialog) set_focus(dialog_item(box, id_ok));
    return m == msg_init_dialog;
  };
  if (wparam == 108) dialog_box("CitationDB", dialog, simple_box);
  else if (wparam == 106) dialog_box("CreditsDB", dialog, simple_box);
  else if (wparam == id_ok || wparam == id_cancel) end_dialog(dialog, 0);
  return 0;
}

}  // namespace

void edit_tools() {
  // The dialog gives 1 only for OK. Buttons on display are taken out and inserted again, as
  // show_tools does not remove old ones; if the tools are hidden, the new table simply waits for
  // the next show_tools.
  if (dialog_box("ToolEditdb", main_window, tool_edit_proc) == 1 && tools_shown) {
    hide_tools();
    show_tools();
  }
}

void show_about() { dialog_box("ABOUTDB", main_window, about_proc); }
