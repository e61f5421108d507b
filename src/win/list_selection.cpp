// The two-list selection dialog "Selectdb": the selected items on the left
// (list 105), the others on the right (list 106), both sorted by item number.
// Items move by highlighting, by a typed prefix, a typed ":text" found
// anywhere in the names, or typed numbers and ranges.
#include "win/dialog_registration.h"
#include "win/list_selection.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "interp/command_loop.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "platform/platform.h"
#include "win/analysis_dialogs.h"
#include "win/data_view_resets.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"
#include "win/two_lists.h"
#include "win/window_shell.h"
#include "win/two_list_layout.h"

namespace {

// These ids must match the template built in register_dialogs and the calls in fill_lists,
// update_labels and Selectdb_proc, which find the controls by number.
constexpr int selected_label = 107, unselected_label = 108, shared_taxa_box = 113;
int shared_taxa_checked = 0;

// Typed text and list names both pass through here, so matching ignores case. The cast to unsigned
// char is needed because tolower is undefined for negative char values.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A list is framed when it shows the characters of one block only. Block 0 can't be framed, since
// frame_block 0 means no frame.
bool framed() { return frame_block != 0 && frame_block_on != 0 && block_count != 0; }

bool char_is_continuous_or_landmark(int c) {
  if (!char_records || c >= nchar) return false;
  return char_records[c].is_continuous || char_records[c].char_type == type_landmark;
}

// A block without characters gives false, because any stays false; one character of another type
// is enough to reject the block.
bool block_all_dna(int block) {
  bool any = false;
  for (int c = 0; c < nchar && char_records; ++c) {
    if (char_records[c].block_number != block) continue;
    if (char_records[c].char_type != type_dna) return false;
    any = true;
  }
  return any;
}

// What i means depends on the list: a block number for the first test, a character number for the
// others. The tests run in order, so the landmark test, which also clears the flag, is reached
// only by items the earlier ones let through.
bool item_hidden(int i) {
  if (list_dna_blocks_only && !block_all_dna(i)) return true;
  if (framed() && char_records && i < nchar && char_records[i].block_number != frame_block) return true;
  if (list_discrete_only && (continuous_count > 0 || config_count > 0) && char_is_continuous_or_landmark(i)) return true;
  if (list_landmarks_only && frame_block_on && char_records && i < nchar &&
      char_records[i].char_type != type_landmark) {
    // The flag is cleared as well as the item hidden, because Cancel keeps the flags and
    // choose_into_scope copies them back even then; a hidden character would otherwise stay
    // chosen.
    selection.flags[static_cast<size_t>(i)] = 0;
    return true;
  }
  return false;
}

void update_labels(Handle dialog) {
  char text[160];
  std::snprintf(text, sizeof text, "%i %s", list_count(dialog_item(dialog, left_list_id)),
                selection.title_selected.c_str());
  set_item_text(dialog, selected_label, text);
  std::snprintf(text, sizeof text, "%i %s", list_count(dialog_item(dialog, right_list_id)),
                selection.title_unselected.c_str());
  set_item_text(dialog, unselected_label, text);
}

// Each item is added with its own number as list data. Positions change as items move between the
// lists, so OK and the typed numbers rely on that data and not on the position.
void fill_lists(Handle dialog) {
  shared_taxa_checked = 0;
  show_item(dialog, shared_taxa_box, shared_taxa_option != 0);
  set_check(dialog, shared_taxa_box, false);
  if (framed()) {
    char caption[200];
    const char* name = block_names && block_names[frame_block] && *block_names[frame_block]
                           ? block_names[frame_block] : nullptr;
    if (name) std::snprintf(caption, sizeof caption, "Select (from block %i: %s)", frame_block, name);
    else std::snprintf(caption, sizeof caption, "Select (from block %i)", frame_block);
    set_window_text(dialog, caption);
  }
  Handle left = dialog_item(dialog, left_list_id), right = dialog_item(dialog, right_list_id);
  // With list_skip_first, item 0 gets into neither list, so its flag is 0 after OK.
  for (int i = list_skip_first ? 1 : 0; i < selection.count; ++i) {
    if (item_hidden(i)) continue;
    // Flag 2 keeps an item out of both lists; any other nonzero flag puts it on the left.
    signed char flag = selection.flags[static_cast<size_t>(i)];
    if (flag == 2) continue;
    list_add(flag ? left : right, selection_item_name(i), i);
  }
  update_labels(dialog);
  set_focus(dialog_item(dialog, id_ok));
}

// Reads one range "a", "a-b", "-b", "a-" of the typed numbers; false at the
// end of the list.
bool parse_item_range(const char*& p, long long& from, long long& to) {
  while (*p == ' ') ++p;
  // Anything but a digit or "-" ends the list, so ranges are separated by spaces: "3 5-8" gives
  // 3-3, then 5-8.
  if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '-') return false;
  // The last item in the numbering the user types. With 50 items and a frame starting at character
  // 10 this is 39, which select_by_numbers shifts back to 49.
  const long long last = selection.count - 1 - (framed() ? frame_block_first : 0);
  if (*p == '-') {
    from = 0;
  } else {
    from = std::strtoll(p, const_cast<char**>(&p), 10);
    while (*p == ' ') ++p;
    // Spaces before the "-" were skipped, so "3 - 5" is one range and not 3 followed by "-5".
    if (*p != '-') {
      to = from;
      return true;
    }
  }
  ++p;  // the "-"
  while (*p == ' ') ++p;
  if (std::isdigit(static_cast<unsigned char>(*p))) to = std::strtoll(p, const_cast<char**>(&p), 10);
  else to = last;
  // "9-4" is read as 4-9. An open range starting past the end turns round too: with 50 items "60-"
  // becomes 49-60, and the caller's range check then refuses it.
  if (from > to) std::swap(from, to);
  return true;
}

// The positions in the source list of the items the typed numbers name;
// false (with the refusal shown) for a number beyond the items.
bool select_by_numbers(Handle dialog, Handle source, const std::string& typed, std::vector<int>& positions) {
  // Marking by item number first means that repeated or overlapping ranges, such as "2-5 4", still
  // give each position once.
  std::vector<char> wanted(static_cast<size_t>(selection.count), 0);
  const char* p = typed.c_str();
  long long from = 0, to = 0;
  // In a framed list numbers count from the block's first character, as selection_item_name shows
  // them; the shift turns them into item numbers.
  const long long shift = framed() ? frame_block_first : 0;
  while (parse_item_range(p, from, to)) {
    from += shift;
    to += shift;
    // Both ends are tested before the loop below writes to wanted, which has selection.count
    // entries. One bad range refuses the whole entry, and positions is still empty then.
    if (from >= selection.count || to >= selection.count || from < 0) {
      char text[120];
      std::snprintf(text, sizeof text, "Only %i items (0-%i) to select from!", selection.count,
                    selection.count - 1);
      refuse_in_dialog(dialog, text);
      return false;
    }
    for (long long i = from; i <= to; ++i) wanted[static_cast<size_t>(i)] = 1;
  }
  // Numbers of items that are not in the source list are passed over. If none is there, positions
  // stays empty and the caller reports that nothing matches.
  for (int i = 0; i < list_count(source); ++i)
    if (wanted[static_cast<size_t>(list_data(source, i))]) positions.push_back(i);
  return true;
}

// Moves the items matched by field 111 (or the highlighted ones when it is
// empty) from one list to the other.
void move_typed_or_selected(Handle dialog, bool to_right) {
  // Text in the field takes precedence over the highlighting: it is turned into a new highlighting
  // of the source list, and the same move then serves both cases. After a refusal the text stays
  // in the field and nothing moves.
  Handle source = dialog_item(dialog, to_right ? left_list_id : right_list_id);
  std::string typed = item_text(dialog, typed_item_edit, static_cast<size_t>(name_length));
  if (!typed.empty()) {
    std::vector<int> positions;
    size_t first = typed.find_first_not_of(' ');
    // The ":" must be the very first character. A lone ":" leaves an empty part, which is found in
    // every name, so it takes the whole source list.
    if (typed[0] == ':') {
      std::string part = lower(typed.substr(1));
      for (int i = 0; i < list_count(source); ++i)
        if (lower(list_text(source, i)).find(part) != std::string::npos) positions.push_back(i);
    } else if (first != std::string::npos && (std::isdigit(static_cast<unsigned char>(typed[first])) ||
                                              typed[first] == '-')) {
      // Text starting with a digit or "-" is read as numbers, so a name that begins with a digit
      // is reached through ":", as in ":12s".
      if (!select_by_numbers(dialog, source, typed, positions)) return;
    } else {
      std::string prefix = lower(typed);
      for (int i = 0; i < list_count(source); ++i)
        if (lower(list_text(source, i)).rfind(prefix, 0) == 0) positions.push_back(i);
    }
    if (positions.empty()) {
      refuse_in_dialog(dialog, to_right ? "Name doesn't match any selected item"
                                        : "Name doesn't match any unselected item");
      return;
    }
    // Earlier highlighting is removed first, otherwise those items would move along with the
    // matched ones.
    for (int i = 0; i < list_count(source); ++i) list_select(source, i, false);
    for (int i : positions) list_select(source, i, true);
    set_item_text(dialog, typed_item_edit, "");
  }
  move_between_lists(dialog, to_right, selection.count);
  update_labels(dialog);
}

}  // namespace

// The size covers each kind of list: 2 * ntax leaves room for internal nodes as well as taxa, and
// 32 for the bits of a taxon or character group word, which add_group_members reads in full.
bool alloc_selection_arrays() {
  size_t n = static_cast<size_t>(
      std::max({block_count + 1, ntrees, 2 * ntax, nchar, 32, tree_group_count, batch_max_taxa, batch_max_chars,
                batch_max_trees}));
  selection.flags.assign(n, 0);
  selection.marks.assign(n, 0);
  return true;
}

void free_selection_arrays() {
  selection.flags.clear();
  selection.marks.clear();
}

// This must come before the caller sets any flags, because it wipes the first count of them, and
// before invert_marks is set. The names pointer is kept, not copied, so the table must outlive the
// dialog. The arrays grow when needed but do not shrink.
void set_selection_lists(const std::string& title_selected, const std::string& title_unselected, char** names,
                         int count) {
  selection.title_selected = title_selected;
  selection.title_unselected = title_unselected;
  selection.names = names;
  selection.count = count;
  if (selection.flags.size() < static_cast<size_t>(count)) {
    selection.flags.resize(static_cast<size_t>(count));
    selection.marks.resize(static_cast<size_t>(count));
  }
  std::fill_n(selection.flags.begin(), count, 0);
  std::fill_n(selection.marks.begin(), count, 0);
  selection.invert_marks = 0;
}

// A positive name_output_length is a maximum length. A negative one cuts at the first "____" or
// "@", whichever comes earlier: "Homo_sapiens____AB12@x" has them at 12 and 20 and becomes
// "Homo_sapiens". Zero leaves the name whole.
std::string cut_name_for_list(const char* name) {
  std::string text = name;
  if (name_output_length > 0) {
    if (text.size() > static_cast<size_t>(name_output_length)) text.resize(static_cast<size_t>(name_output_length));
  } else if (name_output_length < 0) {
    size_t cut = std::string::npos;
    // Written as i + 4 <= size because size() - 4 would wrap round to a huge number for names
    // shorter than four characters.
    for (size_t i = 0; i + 4 <= text.size(); ++i)
      if (text.compare(i, 4, "____") == 0) {
        cut = i;
        break;
      }
    size_t at = text.find('@');
    // A marker that was not found is npos, the largest size_t, so it can't win the minimum and the
    // full size is used.
    text.resize(std::min({cut, at, text.size()}));
  }
  return text;
}

// The result refers to selection.item_name, which the next call overwrites, so copy it if it must
// last. Names are cut only when the list uses the taxon_names table itself. An unnamed item shows
// its number; in a frame starting at character 10, item 12 shows as "2".
const std::string& selection_item_name(int i) {
  const char* name = selection.names && selection.names[i] && *selection.names[i] ? selection.names[i] : nullptr;
  if (name && selection.names == taxon_names && name_output_length != 0) selection.item_name = cut_name_for_list(name);
  else if (name) selection.item_name = name;
  else selection.item_name = std::to_string(framed() ? i - frame_block_first : i);
  return selection.item_name;
}

// A list of taxa opened from the tree view starts from the nodes marked
// there: the taxa marked, or below the nearest marked ancestor, are chosen
// (unchosen with invert_marks); a mark 2 keeps its taxa out. With list_nodes
// the marked internal nodes themselves are.
void premark_from_tree_view() {
  if (!tree_view_mode || marked_node_count == 0 || selection.names != taxon_names) return;
  if (!tree_buffer || shown_tree < 0 || shown_tree >= ntrees) return;
  const int* tree = tree_buffer[shown_tree];
  // The flags start at the opposite value and marked items get this one. With invert_marks
  // everything starts chosen and the marked items are taken out.
  const signed char chosen = selection.invert_marks ? 0 : 1;
  const size_t n = std::min(selection.flags.size(), static_cast<size_t>(2 * ntax));
  std::fill_n(selection.flags.begin(), n, static_cast<signed char>(1 - chosen));
  // Nodes beyond tree_view_marks count as unmarked, since that array may be shorter than the tree.
  auto mark = [](int node) {
    return node >= 0 && static_cast<size_t>(node) < tree_view_marks.size() ? tree_view_marks[static_cast<size_t>(node)] : 0;
  };
  const int nodes = tree_node_count(tree);
  if (list_nodes) {
    for (int v = ntax; v < nodes && static_cast<size_t>(v) < n; ++v)
      if (mark(v) == 1) selection.flags[static_cast<size_t>(v)] = chosen;
    return;
  }
  for (int t = 0; t < ntax; ++t) {
    // A taxon whose entry is 0 has no ancestor to climb to and keeps the starting value.
    if (tree[t] == 0) continue;
    int m = mark(t);
    // Up to the root at most (a step per node guards a broken tree).
    for (int a = tree[t], steps = 0; m == 0 && a >= ntax && a < nodes && steps < nodes; a = tree[a], ++steps) {
      m = mark(a);
      if (a == ntax) break;
    }
    if (m == 1) selection.flags[static_cast<size_t>(t)] = chosen;
  }
}

// The frame's first character must be known before the dialog opens, because item names and typed
// numbers are counted from it. The caller sets frame_block_on before each framed list, as it is
// cleared here after OK and Cancel alike.
int open_selection_dialog(Handle owner) {
  premark_from_tree_view();
  if (framed()) {
    frame_block_first = -1;
    for (int c = 0; c < nchar && char_records; ++c) {
      // Characters outside the block are not listed, so their flags are cleared now; after Cancel
      // they would otherwise still count as chosen.
      if (char_records[c].block_number != frame_block) selection.flags[static_cast<size_t>(c)] = 0;
      else if (frame_block_first < 0) frame_block_first = c;
    }
  }
  long long result = dialog_box("Selectdb", owner, Selectdb_proc);
  frame_block_on = 0;
  frame_block_first = -1;
  return result == 1 ? 1 : 0;
}

// The flags are read once, when the lists are filled, and written back only on OK. Moves in
// between change just the two lists, which is why Cancel needs nothing undone.
long long Selectdb_proc(Handle dialog, unsigned message, long long wparam, long long lparam) {
  if (message == msg_init_dialog) {
    fill_lists(dialog);
    layout_two_list_dialog(dialog, 0, 0);
    return 1;
  }
  if (message == msg_size) layout_two_list_dialog(dialog, 1, 0);
  if (message != msg_command) return 0;
  int id = static_cast<int>(wparam);
  // A double click arrives as a command with the list's id and the notification in lparam, so it
  // is handled before the switch on ids.
  if (lparam == notify_double_click && (id == left_list_id || id == right_list_id)) {
    exchange_selected_items(dialog);
    update_labels(dialog);
    return 1;
  }
  switch (id) {
    case to_right_button: move_typed_or_selected(dialog, true); break;
    case to_left_button: move_typed_or_selected(dialog, false); break;
    case invert_button:
      invert_lists(dialog);
      update_labels(dialog);
      break;
    case shared_taxa_box: shared_taxa_checked = !shared_taxa_checked; break;
    case id_ok: {
      // The option is both question and answer: nonzero on entry offers the box, and after OK it
      // holds 1 or 0 for the box's state. When it was not offered it stays 0.
      if (shared_taxa_option) shared_taxa_option = is_checked(dialog, shared_taxa_box) ? 1 : 0;
      // All flags are cleared before the left list is written, so hidden items, including those
      // with flag 2, end as 0.
      std::fill_n(selection.flags.begin(), selection.count, 0);
      Handle left = dialog_item(dialog, left_list_id);
      for (int i = 0; i < list_count(left); ++i) selection.flags[static_cast<size_t>(list_data(left, i))] = 1;
      end_dialog(dialog, 1);
      break;
    }
    case id_cancel: end_dialog(dialog, 0); break;
    default: break;
  }
  return 1;
}

int choose_into_scope(Handle owner, const std::string& title_selected, const std::string& title_unselected,
                      char** names, int* scope, int n) {
  set_selection_lists(title_selected, title_unselected, names, n);
  // Only the low byte survives: 257 becomes 1 and 256 becomes 0. An entry of 2 hides its item.
  for (int i = 0; i < n; ++i) selection.flags[static_cast<size_t>(i)] = static_cast<signed char>(scope[i] & 0xff);
  int chosen = open_selection_dialog(owner);
  for (int i = 0; i < n; ++i) scope[i] = selection.flags[static_cast<size_t>(i)];
  return chosen;
}

int choose_groups(Handle owner, int* scope, int n) {
  for (int g = 0; g < selection.count; ++g) {
    bool used;
    // The kind of group is told by comparing pointers, so callers must pass the shared scope array
    // itself, not a copy. Tree groups span several 32-bit words: group 37 is bit 5 of word 1. The
    // other kinds have a single word.
    if (scope == scope_trees) used = tree_groups_defined && (tree_groups_defined[g / 32] >> (g % 32) & 1u);
    else if (scope == scope_chars) used = char_groups_defined >> g & 1u;
    else used = taxon_groups_defined >> g & 1u;
    if (!used) selection.flags[static_cast<size_t>(g)] = 2;
  }
  if (dialog_box("Selectdb", owner, Selectdb_proc) != 1) return 0;
  // Cleared only after OK, so Cancel leaves the scope as it was. The zeroed scope is then ready
  // for add_group_members, which only sets entries.
  std::fill_n(scope, n, 0);
  return 1;
}

// For trees, memberships and n are not used: the bits come from tree_groups and the count from
// ntrees. chosen then needs tree_group_count entries, and 32 otherwise.
void add_group_members(const uint32_t* memberships, const signed char* chosen, int* scope, int n) {
  if (scope == scope_trees) {
    for (int g = tree_group_count - 1; g >= 0; --g) {
      if (!chosen[g]) continue;
      for (int t = 0; t < ntrees; ++t)
        if (tree_groups && tree_groups[t] && (tree_groups[t][g / 32] >> (g % 32) & 1u)) scope[t] = 1;
    }
    return;
  }
  // Each item has one word with bit g set for group g, so a membership of 5 means groups 0 and 2.
  for (int g = 31; g >= 0; --g) {
    if (!chosen[g]) continue;
    for (int i = 0; i < n; ++i)
      if (memberships[i] >> g & 1u) scope[i] = 1;
  }
}

// ---- The dialog pattern ----------------------------------------------------------------

void refuse_in_dialog(Handle, const std::string& text) {
  beep_if_enabled();
  message_box(text, "ERROR", BoxButtons::ok, BoxIcon::error);
}

// An empty or blank field leaves end null and is refused, as is "12x"; spaces around the number
// are accepted. *value is written only on success.
bool read_spin_value(Handle dialog, int edit_id, int updown_id, int* value) {
  std::string typed = item_text(dialog, edit_id, 80);
  auto [low, high] = control_range(dialog_item(dialog, updown_id));
  char* end = nullptr;
  size_t first = typed.find_first_not_of(' ');
  long long number = first == std::string::npos ? 0 : std::strtoll(typed.c_str() + first, &end, 10);
  bool numeric = end && end != typed.c_str() + first && typed.find_first_not_of(' ', size_t(end - typed.c_str())) ==
                                                             std::string::npos;
  // The range is compared as long long before narrowing to int, so a number too large for an int
  // is refused and not wrapped into range.
  if (!numeric || number < low || number > high) {
    char text[160];
    std::snprintf(text, sizeof text, "Value must be a number from %i to %i", low, high);
    refuse_in_dialog(dialog, text);
    return false;
  }
  *value = static_cast<int>(number);
  return true;
}

// A click moves by one; held, the control moves by the second step after
// two seconds and by the third after five, as a desktop up-down does.
void set_spin_accel(Handle updown, int second_step, int third_step) {
  // Each pair below is the seconds held and the step used from then on.
  set_control_step(updown, 1);
  set_control_accelerations(updown, {{0, 1}, {2, second_step}, {5, third_step}});
}

void set_spin(Handle dialog, int edit_id, int updown_id, int low, int high, int value) {
  enable_item(dialog, edit_id, true);
  enable_item(dialog, updown_id, true);
  set_control_range(dialog_item(dialog, updown_id), low, high);
  set_control_position(dialog_item(dialog, updown_id), value);
  set_item_int(dialog, edit_id, value);
}

void register_dialogs() {
  DialogTemplate select{"Selectdb", "Select ... ",
                        {{left_list_id, ControlKind::list, ""}, {right_list_id, ControlKind::list, ""},
                         {selected_label, ControlKind::label, ""}, {unselected_label, ControlKind::label, ""},
                         {to_right_button, ControlKind::button, "> > >"},
                         {to_left_button, ControlKind::button, "< < <"},
                         {invert_button, ControlKind::button, "invert"}, {typed_item_edit, ControlKind::edit, ""},
                         {212, ControlKind::label, "Type name/number:"},
                         {shared_taxa_box, ControlKind::check, "shared taxa"}, {id_ok, ControlKind::button, "OK"},
                         {id_cancel, ControlKind::button, "Cancel"}}};
  lay_out_two_lists(select);
  register_dialog_template(select);
  register_selection_dialogs();
  register_search_dialogs();
  register_group_dialogs();
  register_data_dialogs();
  register_char_settings_dialogs();
  register_compare_dialogs();
  register_memory_dialogs();
  register_settings_dialogs();
  register_pruning_dialogs();
  register_matrix_dialogs();
  register_user_dialogs();
  register_data_compare_dialog();
  register_data_editors();
  register_analysis_dialogs();
  register_tree_view_dialogs();
}

void reset_dialog_settings() {
  reset_search_dialogs();
  reset_group_dialogs();
  reset_data_dialogs();
  reset_char_settings_dialogs();
  reset_compare_dialogs();
  reset_memory_dialogs();
  reset_settings_dialogs();
  reset_pruning_dialogs();
  reset_matrix_dialogs();
  reset_data_compare_dialog();
  // The two-list layout is reset by clearing its flag directly, so the stored rectangle no longer
  // counts as known.
  two_list_rect_known = false;
  reset_analysis_dialogs();
}

bool reopens_after_apply(const std::string& dialog) {
  return dialog == "CharGroupDb" || dialog == "TaxGroupDb" || dialog == "Tgroup";
}

void run_scoped_action(const std::string& text) {
  menu_scope = 1;
  // The destructor runs on a normal return and also when an exception leaves run_shell_action, so
  // menu_scope can't stay set after a failed command.
  struct ScopeOff {
    ~ScopeOff() { menu_scope = 0; }
  } scope_off;
  run_shell_action(text);
}
