// The dialogs that define groups of characters (xgroup), taxa (agroup) and
// trees (tgroup): a group number and name, an operation, and the members
// chosen in the lists, by other groups or (for trees) by tests on length,
// nodes, size and constraints. The members go into the scope array of their
// kind; the command runs with it.
#include <cstdio>
#include <string>

#include "data/constraint_records.h"
#include "data/dataset.h"
#include "interp/run_state.h"
#include "engine/optimisation.h"
#include "interp/command_loop.h"
#include "win/list_selection.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

// Runs three dialogs that put characters, taxa or trees into numbered groups, all through one
// procedure steered by a GroupDialog table. Opening clears the scope array of the kind; the lists
// then mark items in it, while radio clicks are kept in the shared opening record. OK and Apply
// read the fields, build one command text and hand it to run_scoped_action. The selection arrays
// must exist before a list opens, and they are freed here only when no user dialog is open.
enum class GroupKind { chars, taxa, trees };

// What differs between the three dialogs: the command, the word shown and the control ids. Shared
// code must take these ids from here, because 107 is the group number's field for characters and
// taxa but the name's field for trees.
struct GroupDialog {
  GroupKind kind;
  const char* command;
  const char* word;  // kind word of the count line
  int number_edit, number_spin, name_edit, items_button, groups_button, count_line;
};

constexpr GroupDialog char_dialog{GroupKind::chars, "xgroup", "chars.", 107, 108, 106, 113, 114, 115};
constexpr GroupDialog taxon_dialog{GroupKind::taxa, "agroup", "taxa", 107, 108, 106, 113, 114, 115};
constexpr GroupDialog tree_dialog{GroupKind::trees, "tgroup", "trees", 108, 109, 107, 116, 117, 138};

constexpr int place_in = 100, add_to = 101, remove_from = 102, belong = 103, not_belong = 104;
// Ids need to be unique within one dialog only: 147 is the up-down of the random number for taxa
// and of the length test for trees.
constexpr int apply_button = 331, random_edit = 148, random_spin = 147;
// Tree tests: comparison radios, value edit and up-down of length, nodes, size.
constexpr int length_radios[3] = {122, 123, 124}, length_edit = 125, length_spin = 147;
constexpr int node_radios[3] = {132, 133, 134}, node_edit = 135, node_spin = 148, dichotomous = 137;
constexpr int size_radios[3] = {140, 141, 142}, size_edit = 143, size_spin = 149, all_taxa_button = 145;
constexpr int fulfill = 128, not_fulfill = 129;
// Parallel to the three radios of each test, so index 1, the "shorter than" radio 123, gives '<'.
constexpr char comparisons[3] = {'=', '<', '>'};

int last_group[3] = {0, 0, 0};

// What one opening of a group dialog keeps.
struct Opening {
  char operation = '=';
  int belongs = 1;
  // Zero means the test is not used; otherwise a comparison character, or '+' or '-' for
  // mono_test.
  char length_test = 0, node_test = 0, size_test = 0, mono_test = 0;
};
// One record serves all three dialogs, so init_group_dialog has to reset it, or a test chosen for
// trees would carry over to the next opening.
Opening opening;

int item_count(GroupKind kind) { return kind == GroupKind::chars ? nchar : kind == GroupKind::taxa ? ntax : ntrees; }
int* scope_of(GroupKind kind) {
  return kind == GroupKind::chars ? scope_chars : kind == GroupKind::taxa ? scope_taxa : scope_trees;
}
char** group_names_of(GroupKind kind) {
  return kind == GroupKind::chars ? char_group_names : kind == GroupKind::taxa ? taxon_group_names : tree_group_names;
}
// Trees have an array of 32-bit words each, so group 37 is bit 5 of word 1. Characters and taxa
// have a single word, and g must stay within 0 to 31 for them. A null group table counts as no
// membership.
bool is_member(GroupKind kind, int item, int g) {
  if (kind == GroupKind::trees)
    return tree_groups && tree_groups[item] && (tree_groups[item][g / 32] >> (g % 32) & 1u);
  const uint32_t* groups = kind == GroupKind::chars ? char_groups : taxon_groups;
  return groups && (groups[item] >> g & 1u);
}

const char* group_name(GroupKind kind, int g) {
  char** names = group_names_of(kind);
  int groups = kind == GroupKind::trees ? tree_group_count : 32;
  return names && g >= 0 && g < groups && names[g] ? names[g] : "";
}

// The first figure counts the marks in the scope, the second the present members of group g, which
// the marks do not change until the command has run. A g outside 0 to 31, such as the -1 from
// choose_by_groups, gives 0 members.
void show_group_count(Handle dialog, const GroupDialog& d, int g) {
  int chosen = 0, members = 0;
  const int* scope = scope_of(d.kind);
  for (int i = 0; i < item_count(d.kind); ++i) {
    if (scope[i] > 0) ++chosen;
    if (g >= 0 && g < 32 && is_member(d.kind, i, g)) ++members;
  }
  char text[120];
  if (chosen) std::snprintf(text, sizeof text, " %i %s selected, %i now in group", chosen, d.word, members);
  else std::snprintf(text, sizeof text, " No %s selected, %i now in group", d.word, members);
  set_item_text(dialog, d.count_line, text);
}

// The group number typed: 0 to 31, else the refusal.
bool read_group_number(Handle dialog, const GroupDialog& d, int* g) {
  std::string typed = item_text(dialog, d.number_edit, 80);
  char* end = nullptr;
  long long number = std::strtoll(typed.c_str(), &end, 10);
  // strtoll stops at the first character that is not part of a number, so "12x" leaves end at the
  // x and is refused. The caller's g is set only on success.
  if (typed.empty() || *end != '\0' || number < 0 || number > 31) {
    refuse_in_dialog(main_window, "Must specify a group number (0-31)");
    return false;
  }
  *g = static_cast<int>(number);
  return true;
}

// Needs a valid group number first, because the list opens with the members of that group already
// selected. Afterwards the flags overwrite the whole scope, so marks made earlier by groups are
// lost.
void choose_items(Handle dialog, const GroupDialog& d) {
  int g = 0;
  if (!read_group_number(dialog, d, &g)) return;
  const int n = item_count(d.kind);
  if (d.kind == GroupKind::chars) {
    set_selection_lists("Chars. Included", "Chars. Excluded", char_names, n);
    frame_block_on = 1;
  } else if (d.kind == GroupKind::taxa) {
    set_selection_lists("Taxa Selected", "Taxa Unselected", taxon_names, n);
  } else {
    set_selection_lists("Trees Selected", "Trees Unselected", nullptr, n);
  }
  for (int i = 0; i < n; ++i) selection.flags[static_cast<size_t>(i)] = is_member(d.kind, i, g);
  open_selection_dialog(dialog);
  int* scope = scope_of(d.kind);
  for (int i = 0; i < n; ++i) scope[i] = selection.flags[static_cast<size_t>(i)];
  show_group_count(dialog, d, g);
}

// Marks items by their membership in the groups picked from the list. With groups 1 and 4 picked,
// an item only in 4 is marked under "belong", while "do not belong" marks the items in neither of
// them.
void choose_by_groups(Handle dialog, const GroupDialog& d) {
  int groups = 32;
  if (d.kind == GroupKind::chars) set_selection_lists("Char. Groups Included", "Char. Groups Excluded", char_group_names, 32);
  else if (d.kind == GroupKind::taxa)
    set_selection_lists("Taxon Groups Selected", "Taxon Groups Unselected", taxon_group_names, 32);
  else set_selection_lists("Tree Groups Selected", "Tree Groups Unselected", tree_group_names, groups = tree_group_count);
  int* scope = scope_of(d.kind);
  // Groups not in use are not offered; the scope is added to, not replaced.
  for (int g = 0; g < groups; ++g) {
    bool used = d.kind == GroupKind::trees ? tree_groups_defined && (tree_groups_defined[g / 32] >> (g % 32) & 1u)
                : d.kind == GroupKind::chars ? (char_groups_defined >> g & 1u) : (taxon_groups_defined >> g & 1u);
    // The membership loop below tests for flag 1, so a group left at 2 does not count as picked.
    if (!used) selection.flags[static_cast<size_t>(g)] = 2;
  }
  if (open_selection_dialog(dialog)) {
    const int n = item_count(d.kind);
    for (int i = 0; i < n; ++i) {
      bool in_chosen = false;
      for (int g = 0; g < std::min(groups, opening.belongs ? groups : 32); ++g)
        if (selection.flags[static_cast<size_t>(g)] == 1 && is_member(d.kind, i, g)) in_chosen = true;
      // With no group picked, in_chosen stays false throughout: "belong" then marks nothing and
      // "do not belong" marks every item.
      if (in_chosen == (opening.belongs != 0)) scope[i] = 1;
    }
  }
  int g = 0;
  std::string typed = item_text(dialog, d.number_edit, 80);
  g = typed.empty() ? -1 : std::atoi(typed.c_str());
  show_group_count(dialog, d, g);
}

void init_group_dialog(Handle dialog, const GroupDialog& d) {
  // While a user dialog is open the selection arrays are not allocated here, and the closing paths
  // test the same flag before freeing them. The lists cannot work without the arrays, so a failed
  // allocation closes the window.
  if (!user_dialog_open && !alloc_selection_arrays()) {
    destroy_window(dialog);
    return;
  }
  opening = Opening{};
  int g = last_group[static_cast<int>(d.kind)];
  set_item_int(dialog, d.number_edit, g);
  set_item_text(dialog, d.name_edit, group_name(d.kind, g));
  set_check(dialog, place_in, true);
  set_check(dialog, belong, true);
  int* scope = scope_of(d.kind);
  for (int i = 0; i < item_count(d.kind); ++i) scope[i] = 0;
  show_group_count(dialog, d, g);
  if (recording_actions) enable_item(dialog, d.groups_button, false);
  set_control_range(dialog_item(dialog, d.number_spin), 0, d.kind == GroupKind::trees ? tree_group_count : 31);
  set_control_position(dialog_item(dialog, d.number_spin), g);
  if (d.kind == GroupKind::taxa) set_spin(dialog, random_edit, random_spin, 0, ntax, 0);
  if (d.kind == GroupKind::trees) {
    prepare_optimization();
    for (auto [edit, spin] : {std::pair{length_edit, length_spin}, {node_edit, node_spin}, {size_edit, size_spin}}) {
      set_item_text(dialog, edit, "");
      enable_item(dialog, edit, false);
      enable_item(dialog, spin, false);
    }
    // With constraint_lock zero the two monophyly radios, 128 and 129, lie in the disabled range,
    // so mono_test stays 0.
    if (!constraint_lock)
      for (int id = 127; id <= 131; ++id) enable_item(dialog, id, false);
  }
}

// A tree test's value: it must begin with a digit and lie in the range of
// its up-down control.
bool read_test_value(Handle dialog, int edit, int spin, const char* missing, int* value) {
  std::string typed = item_text(dialog, edit, 80);
  // The first-digit rule turns away "-3" and a leading blank before the range check. The cast is
  // needed because isdigit is undefined for negative char values.
  if (typed.empty() || !std::isdigit(static_cast<unsigned char>(typed[0]))) {
    refuse_in_dialog(main_window, missing);
    return false;
  }
  return read_spin_value(dialog, edit, spin, value);
}

// Builds the command from the fields and opening, in the order group number, name in parentheses,
// then the part special to the kind. On false, text may be empty or incomplete and must not be
// run.
bool group_text(Handle dialog, const GroupDialog& d, int g, std::string& text) {
  std::string name = item_text(dialog, d.name_edit, 4096);
  if (static_cast<int>(name.size()) >= name_length) {
    char message[80];
    std::snprintf(message, sizeof message, "Group Name too long (max=%i chars.)", name_length);
    refuse_in_dialog(main_window, message);
    return false;
  }
  // The name goes into the command text in parentheses: a ";", a quote or
  // a parenthesis would end it there.
  if (name.find_first_of(";\"'()") != std::string::npos) {
    refuse_in_dialog(main_window, "Group names cannot hold \";\", quotes or parentheses");
    return false;
  }
  // Group 3 named legs gives "xgroup= 3 (legs);" for characters and, with 5 random taxa, "agroup=
  // 3 (legs) *5 ;".
  text = std::string(d.command) + opening.operation + " " + std::to_string(g) + " ";
  if (!name.empty()) {
    text.append(1, '(').append(name).append(1, ')');
    if (d.kind != GroupKind::chars) text.append(1, ' ');
  }
  if (d.kind == GroupKind::chars) {
    text += ";";
    return true;
  }
  if (d.kind == GroupKind::taxa) {
    std::string typed = item_text(dialog, random_edit, 80);
    char* end = nullptr;
    long long k = std::strtoll(typed.c_str(), &end, 10);
    if (typed.empty() || *end != '\0' || k < 0 || k >= ntax) {
      refuse_in_dialog(main_window, "Must specify number of taxa to choose at random");
      return false;
    }
    if (k > 0) text.append(1, '*').append(std::to_string(k));
    text += " ;";
    return true;
  }
  int value = 0;
  // Each active test adds its own clause, so a length below 120 with the monophyly test on
  // "fulfill" ends the command in " len<120 mono;". Tests left at 0 add nothing and their fields
  // are not read.
  if (opening.length_test) {
    if (!read_test_value(dialog, length_edit, length_spin, "No length specified", &value)) return false;
    text += std::string(" len") + opening.length_test + std::to_string(value);
  }
  if (opening.node_test) {
    if (!read_test_value(dialog, node_edit, node_spin, "No number of nodes specified", &value)) return false;
    text += std::string(" nod") + opening.node_test + std::to_string(value);
  }
  if (opening.size_test) {
    if (!read_test_value(dialog, size_edit, size_spin, "No number of taxa specified", &value)) return false;
    text += std::string(" siz") + opening.size_test + std::to_string(value);
  }
  if (opening.mono_test) text += opening.mono_test == '+' ? " mono" : " mono-";
  text += ";";
  return true;
}

// A refused field returns before anything is freed or stored, which leaves the dialog open for
// correction. Once the text is complete the command runs, and the group number is remembered for
// the next opening.
void finish_group_dialog(Handle dialog, const GroupDialog& d, bool apply) {
  int g = 0;
  std::string text;
  if (!read_group_number(dialog, d, &g) || !group_text(dialog, d, g, text)) return;
  if (!user_dialog_open) free_selection_arrays();
  run_scoped_action(text);
  last_group[static_cast<int>(d.kind)] = g;
  end_dialog(dialog, apply ? 1 : 0);
}

// First click of a test's radio: its value field comes on with a start value.
void tree_test_click(Handle dialog, int id) {
  // Returns true when id is one of the three radios, which ends the search through the tests. The
  // start value is set only while the test is still 0, so changing from "=" to "<" keeps the
  // number already typed.
  auto pick = [&](const int* radios, char& test, int edit, int spin, int low, int high, int start) {
    for (int i = 0; i < 3; ++i) {
      if (radios[i] != id) continue;
      if (!test) set_spin(dialog, edit, spin, low, high, start);
      test = comparisons[i];
      for (int j = 0; j < 3; ++j)
        if (j != i) set_check(dialog, radios[j], false);
      return true;
    }
    return false;
  };
  if (pick(length_radios, opening.length_test, length_edit, length_spin, 0, 30000, 0)) return;
  if (pick(node_radios, opening.node_test, node_edit, node_spin, 0, ntax - 2, ntax - 2)) return;
  if (pick(size_radios, opening.size_test, size_edit, size_spin, 1, ntax, ntax)) return;
}

// Returns 1 for the messages it handles and for every command, even one whose id matches nothing,
// and 0 for the rest.
long long group_dialog_proc(const GroupDialog& d, Handle dialog, unsigned message, long long wparam) {
  if (message == msg_init_dialog) {
    init_group_dialog(dialog, d);
    return 1;
  }
  if (message == msg_vscroll) {
    // The number field follows the up-down, and the name and count follow the number; a name typed
    // but not yet used is overwritten by the stored one.
    int g = control_position(dialog_item(dialog, d.number_spin));
    set_item_int(dialog, d.number_edit, g);
    set_item_text(dialog, d.name_edit, group_name(d.kind, g));
    show_group_count(dialog, d, g);
    return 1;
  }
  if (message != msg_command) return 0;
  int id = static_cast<int>(wparam);
  if (id == d.items_button) {
    choose_items(dialog, d);
  } else if (id == d.groups_button) {
    choose_by_groups(dialog, d);
  } else if (id == place_in || id == add_to || id == remove_from) {
    opening.operation = id == place_in ? '=' : id == add_to ? '>' : '<';
    for (int other : {place_in, add_to, remove_from}) set_check(dialog, other, other == id);
  } else if (id == belong || id == not_belong) {
    opening.belongs = id == belong;
    set_check(dialog, id == belong ? not_belong : belong, false);
  } else if (id == id_ok || id == apply_button) {
    finish_group_dialog(dialog, d, id == apply_button);
  } else if (id == id_cancel) {
    if (!user_dialog_open) free_selection_arrays();
    end_dialog(dialog, 0);
  } else if (d.kind == GroupKind::trees) {
    if (id == fulfill || id == not_fulfill) {
      opening.mono_test = id == fulfill ? '+' : '-';
      set_check(dialog, id == fulfill ? not_fulfill : fulfill, false);
    } else if (id == dichotomous && opening.node_test) {
      set_item_int(dialog, node_edit, ntax - 2);
    } else if (id == all_taxa_button && opening.size_test) {
      set_item_int(dialog, size_edit, ntax);
    } else {
      tree_test_click(dialog, id);
    }
  }
  return 1;
}

long long CharGroupDb_proc(Handle dialog, unsigned message, long long wparam, long long) {
  return group_dialog_proc(char_dialog, dialog, message, wparam);
}
long long TaxGroupDb_proc(Handle dialog, unsigned message, long long wparam, long long) {
  return group_dialog_proc(taxon_dialog, dialog, message, wparam);
}
long long Tgroup_proc(Handle dialog, unsigned message, long long wparam, long long) {
  return group_dialog_proc(tree_dialog, dialog, message, wparam);
}

constexpr int group_label = 105, name_label = 110;

// Fixed ids such as 100 to 105 and 110 are mixed here with ids from the GroupDialog, so a new
// entry in that table must avoid them.
std::vector<ControlTemplate> common_controls(const GroupDialog& d) {
  return {{group_label, K::label, "Group"},
          {d.number_edit, K::edit, ""},
          {d.number_spin, K::updown, ""},
          {name_label, K::label, "Name"},
          {d.name_edit, K::edit, ""},
          {place_in, K::radio, "place in"},
          {add_to, K::radio, "add to"},
          {remove_from, K::radio, "remove from "},
          {d.items_button, K::button, "(select)"},
          {d.count_line, K::label, ""},
          {belong, K::radio, "belong to group..."},
          {not_belong, K::radio, "do not belong to group . . ."},
          {d.groups_button, K::button, "(select)"},
          {apply_button, K::button, "Apply"},
          {id_ok, K::button, "OK"},
          {id_cancel, K::button, "Cancel"}};
}

// The two "(select)" buttons say what they choose: the items themselves, or
// the items by the groups they belong (or do not belong) to.
void name_the_choices(DialogTemplate& t, const GroupDialog& d) {
  put_in_groups(t, {{std::string("Choose ") + d.word, {d.items_button, d.count_line}},
                    {"Choose by groups", {belong, not_belong, d.groups_button}}});
}

}  // namespace

void register_group_dialogs() {
  DialogTemplate chars{"CharGroupDb", "Character groups", common_controls(char_dialog)};
  name_the_choices(chars, char_dialog);
  register_dialog_template(chars);
  DialogTemplate taxa{"TaxGroupDb", "Taxon groups", common_controls(taxon_dialog)};
  taxa.controls.insert(taxa.controls.end(), {{random_edit, K::edit, ""}, {random_spin, K::updown, "taxa randomly selected"}});
  name_the_choices(taxa, taxon_dialog);
  register_dialog_template(taxa);
  DialogTemplate trees{"Tgroup", "Tree groups", common_controls(tree_dialog)};
  // The literal ids here must equal length_radios, node_radios and size_radios, which
  // tree_test_click searches; a radio missing there would do nothing when clicked.
  trees.controls.insert(
      trees.controls.end(),
      {{122, K::radio, "are of length"}, {123, K::radio, "are shorter than"}, {124, K::radio, "are longer than"},
       // The length field stands beside the length tests; "constraints"
       // ends the monophyly tests' line ("fulfill" ... "constraints").
       {length_edit, K::edit, ""}, {length_spin, K::updown, ""}, {fulfill, K::radio, "fulfill"},
       {not_fulfill, K::radio, "do not fulfill"}, {127, K::label, "constraints"}, {132, K::radio, "with "},
       {133, K::radio, "with less than "}, {134, K::radio, "with more than "}, {node_edit, K::edit, ""},
       {node_spin, K::updown, ""}, {dichotomous, K::button, "(dichotomous)"}, {140, K::radio, "include"},
       {141, K::radio, "include less than "}, {142, K::radio, "include more than"}, {size_edit, K::edit, ""},
       {size_spin, K::updown, ""}, {all_taxa_button, K::button, "(all taxa)"}});
  name_the_choices(trees, tree_dialog);
  // Each test keeps its comparisons and its field together in one box.
  put_in_groups(trees, {{"Length", {122, 123, 124, length_edit, length_spin}},
                        {"Monophyly", {fulfill, not_fulfill, 127}},
                        {"Nodes", {132, 133, 134, node_edit, node_spin, dichotomous}},
                        {"Size", {140, 141, 142, size_edit, size_spin, all_taxa_button}}});
  register_dialog_template(trees);
  register_menu_dialog("CharGroupDb", CharGroupDb_proc);
  register_menu_dialog("TaxGroupDb", TaxGroupDb_proc);
  register_menu_dialog("Tgroup", Tgroup_proc);
}

// The other shared state, opening, needs no reset here because each opening of a dialog starts it
// afresh.
void reset_group_dialogs() { last_group[0] = last_group[1] = last_group[2] = 0; }
