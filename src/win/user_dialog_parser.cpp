// The definition language of user dialogs: a header (x, y, width, height and
// title), then controls by their words until "closedlg". Controls may carry
// a condition "[value]" or a dependence "[+N]"/"[-N]", and checks and
// choices may be followed by a "+" or "-" block of dependent controls that
// ends with "=".
#include <cstdio>
#include <cstring>
#include <string>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "macro/array_interface.h"
#include "macro/expression_functions.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"
#include "win/user_dialogs.h"

namespace {

constexpr size_t text_limit = 255, show_text_limit = 2559;
constexpr int max_choices = 8;

// Zero is accepted; only negative values are refused.
int read_dialog_number() {
  int value = read_int_expr();
  if (value < 0) err_abort("Expected positive number");
  return value;
}

void read_control_rect(UserControl& c) {
  c.x = read_dialog_number();
  c.y = read_dialog_number();
  c.width = read_dialog_number();
  c.height = read_dialog_number();
}

// Text up to a line end or ";" (consumed, not stored), cut to limit; sets
// *semicolon when ";" ended it.
std::string read_dialog_text(size_t limit, bool* semicolon = nullptr) {
  int c = input_getc();
  while (c == ' ' || c == '\t') c = input_getc();
  std::string text;
  while (c != ';' && c != '\n' && c != '\r' && c != EOF && c != 0) {
    // Characters past the limit are dropped but still read, so the input ends up behind the whole
    // text and the next control is read from the right place.
    if (text.size() < limit) text += static_cast<char>(c);
    c = input_getc();
  }
  if (semicolon) *semicolon = c == ';';
  return text;
}

int check_var_number() {
  int v = read_dialog_number();
  if (v >= var_count) err_printf("No variable number %i", v);
  return v;
}

// The variable holds one value per item.
void check_var_room(int v, int n, const char* what) {
  // check_result_1d is not passed a variable, so the one to test is handed over in these two
  // globals, which keep the value v afterwards.
  result_target_var = result_target_cell = v;
  check_result_1d(n, what);
}

void refuse_no_semicolon() {
  if (next_nonblank() != ';') err_abort("Syntax error in dialog definition -- expected semicolon.");
}

// A control's id is first_id plus id_step for each earlier control of its kind in the same dialog.
// The ranges of the kinds must not overlap, and id_step must leave room for the ids used within
// one step: a choice group takes up to max_choices of its 10.
struct KindRule {
  const char* word;
  int kind;
  int first_id, id_step, limit;
  const char* limit_word;  // null: one per dialog (refuse_second)
};
const KindRule kind_rules[] = {
    {"check", user_check, 100, 10, 10, "check"},
    {"choose", user_choice, 300, 10, 8, "choice"},
    {"spin", user_spin, 401, 10, 5, "up-down"},
    {"showtxt", user_show_text, 200, 10, 10, "text-display"},
    {"gettxt", user_get_text, 600, 10, 10, "text-reading"},
    {"frame", user_frame, 800, 10, 10, "frame"},
    {"subdlg", user_subdialog, 700, 10, 10, "secondary dialogs"},
    {"taxsel", user_taxa, 500, 0, 1, nullptr},
    {"charsel", user_chars, 501, 0, 1, nullptr},
    {"treesel", user_trees, 502, 0, 1, nullptr},
    {"nodsel", user_nodes, 503, 0, 1, nullptr},
    {"schtrad", user_trad_search, 504, 0, 1, nullptr},
    {"schvorntek", user_vorntek_search, 505, 0, 1, nullptr},
    {"charset", user_char_settings, 506, 0, 1, nullptr},
    {"landset", user_land_settings, 507, 0, 1, nullptr},
    {"impwts", user_implied_weights, 508, 0, 1, nullptr},
    {"tgroup", user_tree_groups, 509, 0, 1, nullptr},
    {"xgroup", user_char_groups, 510, 0, 1, nullptr},
    {"agroup", user_taxon_groups, 511, 0, 1, nullptr},
    {"cladsel", user_clades, 512, 0, 1, nullptr},
};

const KindRule* find_rule(const char* word) {
  for (const KindRule& r : kind_rules)
    if (std::strcmp(r.word, word) == 0) return &r;
  return nullptr;
}

// The next id of the kind in the dialog, refusing one too many.
int take_id(UserDialog& d, const KindRule& r) {
  // Choice groups are counted apart because each choice is a record of its own while the limit
  // holds for groups. The third check of a dialog gets 100 + 10 * 2 = 120, and the count rises
  // with it.
  int& count = r.kind == user_choice ? d.choice_groups : d.counts[r.kind];
  if (count >= r.limit) {
    if (r.limit_word) err_printf("Cannot have more than %i %s controls in one dialog", r.limit, r.limit_word);
    err_printf("Cannot have more than one %s selection in one dialog", r.word);
  }
  return r.first_id + r.id_step * count++;
}

// Expects "[" to be the next character, as the callers' peek has left it. "[+2]" makes the control
// depend on control 2 of this dialog, counted from 0 in order of definition, and "[-2]" does so
// with negative set. A leading sign is always read this way; a value without one only disables the
// control when it is 0.
void read_control_dependency(UserDialog& d, UserControl& c) {
  input_getc();  // "["
  int sign = peek_nonblank();
  if (sign == '+' || sign == '-') {
    next_nonblank();
    int n = read_dialog_number();
    if (n >= static_cast<int>(d.controls.size()))
      err_printf("No control %i defined yet (controls can't depend on following controls)", n);
    int kind = d.controls[static_cast<size_t>(n)].kind;
    if (kind != user_check && kind != user_choice) err_abort("Only check/choice controls can have subordinated controls");
    // Controls inside a "+" or "-" block already carry the block's parent, so a dependence of
    // their own is refused.
    if (c.parent >= 0) err_abort("Cannot have a control depending from two controls");
    c.parent = n;
    c.negative = sign == '-';
  } else if (read_int_expr() == 0) {
    c.starts_disabled = 1;
  }
  expect_close_bracket();
}

UserControl new_record(int parent, int negative) {
  UserControl c;
  c.parent = parent;
  c.negative = negative;
  return c;
}

void add_record(int dialog, const UserControl& c) {
  // The dialog is looked up by index on each call, because parsing a nested dialog adds to the
  // list and may make an older reference invalid.
  UserDialog& d = user_dialogs.dialogs[static_cast<size_t>(dialog)];
  if (static_cast<int>(d.controls.size()) >= user_dialog_max_controls)
    err_printf("Cannot have more than %i controls in the same dialog", user_dialog_max_controls);
  d.controls.push_back(c);
}

// After a check or a choice: a "+" or "-" block of controls depending on it.
void read_dependent_block(int dialog) {
  int sign = peek_nonblank();
  if (sign != '+' && sign != '-') return;
  next_nonblank();
  // The parent is the record added last, so this must be called right after add_record for the
  // check or choice.
  int parent = static_cast<int>(user_dialogs.dialogs[static_cast<size_t>(dialog)].controls.size()) - 1;
  parse_user_dialog(parent, dialog, sign == '-');
  // parse_user_dialog stops in front of the "=" without taking it, so it is consumed here.
  next_nonblank();  // "="
}

// Reads the choices of one group, each as a record with its own rectangle, text and id (base, base
// + 1 and so on). A line end after the text means another choice follows, and ";" marks the last.
// A dependence read before the group is copied into every choice through group.
void read_choices(int dialog, UserControl group, int base) {
  int choices = 0, first = -1, previous = -1;
  for (;;) {
    UserDialog& d = user_dialogs.dialogs[static_cast<size_t>(dialog)];
    if (choices == max_choices) err_printf("Cannot have more than %i choices", max_choices);
    UserControl c = group;
    if (peek_nonblank() == '[') read_control_dependency(d, c);
    read_control_rect(c);
    bool last = false;
    c.text = read_dialog_text(text_limit, &last);
    c.id = base + choices;
    int index = static_cast<int>(d.controls.size());
    // Dependent controls may stand between two choices, so the choices are linked by index. If
    // choice 4 has a block holding control 5, the next choice is record 6: it gets first_choice 4,
    // and record 4 gets next_choice 6.
    if (first >= 0) {
      c.first_choice = first;
      d.controls[static_cast<size_t>(previous)].next_choice = index;
    }
    add_record(dialog, c);
    if (first < 0) first = index;
    previous = index;
    ++choices;
    // The block of the last choice comes after its ";", so it has to be read before the loop ends.
    read_dependent_block(dialog);
    if (last) break;
  }
  if (choices < 2) err_abort("You need to have at least two choices...\nOtherwise, there is no choice, is there?");
}

// The settings and group buttons need data (unless switched off), and take
// the memory of the search and of the optimisation back first.
void check_button_needs(const UserControl& c) {
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  // A button switched off with "[0]" passes without data, so a definition can keep it and disable
  // it by a condition.
  if (c.starts_disabled) return;
  const char* refusal = nullptr;
  switch (c.kind) {
    case user_char_settings: refusal = "Cannot use button for character settings without having read data!"; break;
    case user_tree_groups: refusal = "Cannot use button for defining tree-groups without having read data!"; break;
    case user_char_groups: refusal = "Cannot use button for defining character-groups without having read data!"; break;
    case user_taxon_groups: refusal = "Cannot use button for defining taxon-groups without having read data!"; break;
    case user_land_settings: refusal = "Cannot use land settings button without landmarks!"; break;
    default: return;
  }
  // The land settings button needs both data and at least one landmark configuration, and gives
  // the same message when either is missing. Kinds that reach the default above, such as the
  // implied weights button, have no such need.
  if (!data_loaded() || (c.kind == user_land_settings && config_count == 0)) err_abort(refusal);
}

void read_control(int dialog, int parent, int negative, const KindRule& rule) {
  UserControl c = new_record(parent, negative);
  c.kind = rule.kind;
  // This pointer is used only before any nested parsing, which can add dialogs; the cases that
  // parse further return without touching it again.
  UserDialog* d = &user_dialogs.dialogs[static_cast<size_t>(dialog)];
  if (peek_nonblank() == '[') read_control_dependency(*d, c);
  // A choice group takes its base id in its own case below, since its ids are given to the single
  // choices.
  if (rule.kind != user_choice) c.id = take_id(*d, rule);
  switch (rule.kind) {
    case user_check:
      c.variable = check_var_number();
      read_control_rect(c);
      c.text = read_dialog_text(text_limit);
      add_record(dialog, c);
      read_dependent_block(dialog);
      return;
    case user_choice: {
      int base = take_id(*d, rule);
      c.variable = check_var_number();
      read_choices(dialog, c, base);
      return;
    }
    case user_spin:
      // The bounds may be negative, unlike the other numbers of a control, and their order is not
      // checked here.
      c.minimum = read_int_expr();
      c.maximum = read_int_expr();
      c.variable = check_var_number();
      read_control_rect(c);
      c.text = read_dialog_text(text_limit);
      break;
    case user_show_text:
      read_control_rect(c);
      c.text = read_dialog_text(show_text_limit);
      break;
    case user_frame:
      read_control_rect(c);
      c.text = read_dialog_text(text_limit);
      break;
    case user_get_text:
      c.variable = check_var_number();
      read_control_rect(c);
      if (next_nonblank() != ';') err_abort("Syntax error in dialog definition");
      break;
    case user_subdialog: {
      read_control_rect(c);
      c.text = read_dialog_text(text_limit);
      // The size of the list is the index the nested dialog will get, because parse_user_dialog
      // appends it when called with parent -1. The index must be taken before that call; the
      // dialog argument 0 is then ignored.
      c.dialog = static_cast<int>(user_dialogs.dialogs.size());
      add_record(dialog, c);
      parse_user_dialog(-1, 0, 0);
      if (peek_nonblank() == ';') next_nonblank();
      return;
    }
    case user_taxa:
    case user_chars:
    case user_trees:
    case user_nodes:
    case user_clades: {
      c.variable = check_var_number();
      read_control_rect(c);
      refuse_no_semicolon();
      if (c.kind == user_taxa) check_var_room(c.variable, ntax, "List of taxa");
      if (c.kind == user_chars) check_var_room(c.variable, nchar, "List of characters");
      if (c.kind == user_trees) check_var_room(c.variable, ntrees, "List of trees");
      if (c.kind == user_nodes) {
        // The control itself is not stored yet, so back() is the one defined just before it. That
        // must be a spin with the same parent as the block being read.
        if (d->controls.empty() || d->controls.back().kind != user_spin || d->controls.back().parent != parent)
          err_abort("Button \"nodsel\" must be preceded by a spin control");
        // The flag belongs to user_dialogs and not to one dialog, so a second node selection is
        // refused even in a derived dialog. The clade selection below follows the same rule.
        if (user_dialogs.nodes_used) err_abort("Cannot use multiple node selections in a dialog");
        check_var_room(c.variable, node_slots, "List of nodes");
        user_dialogs.nodes_used = true;
        user_dialogs.node_variable = c.variable;
      }
      if (c.kind == user_clades) {
        if (user_dialogs.clade_used) err_abort("Cannot use multiple clade selections in a dialog");
        check_var_room(c.variable, 2 * ntax - 2, "List of clades");
        user_dialogs.clade_used = true;
        user_dialogs.clade_variable = c.variable;
      }
      break;
    }
    case user_trad_search:
    case user_vorntek_search: {
      c.variable = check_var_number();
      read_control_rect(c);
      refuse_no_semicolon();
      const bool trad = c.kind == user_trad_search;
      const bool ints = cells_are_integers();
      // Integer cells double the need: 10 becomes 20 for the first kind and 50 becomes 100 for the
      // second. The variable must have exactly one dimension and may be larger.
      const int needed = (trad ? 10 : 50) * (ints ? 2 : 1);
      if (var_dim_count(c.variable) != 1 || var_dim_sizes(c.variable)[0] < needed) {
        if (trad) err_abort(ints ? "Variable for Trad Search must have at least 20 int cells"
                                 : "Variable for Trad Search must have at least 10 cells");
        err_abort(ints ? "Variable for Vorntek Search must have at least 100 int cells"
                       : "Variable for Vorntek Search must have at least 50 cells");
      }
      break;
    }
    default:  // the settings and group buttons
      read_control_rect(c);
      refuse_no_semicolon();
      check_button_needs(c);
      // Data without trees or characters does not stop the definition; the group button is just
      // shown disabled.
      if (c.kind == user_tree_groups && ntrees == 0) c.starts_disabled = 1;
      if (c.kind == user_char_groups && nchar == 0) c.starts_disabled = 1;
      break;
  }
  // Checks, choices and subdialogs have stored their records and returned already, because what
  // they parse next relies on the record being in place.
  add_record(dialog, c);
}

}  // namespace

// With parent below 0 this appends a new dialog, reads its header and runs to "closedlg".
// Otherwise it reads a block of controls into the given dialog, all depending on parent, and runs
// up to "=". Blocks and derived dialogs nest by recursion through read_control.
void parse_user_dialog(int parent, int dialog, int negative) {
  if (parent < 0) {
    // The first dialog is not counted as derived, so the list may hold one more than the limit.
    if (static_cast<int>(user_dialogs.dialogs.size()) > user_dialog_max_derived)
      err_printf("Cannot have more than %i derived dialogs (total)", user_dialog_max_derived);
    dialog = static_cast<int>(user_dialogs.dialogs.size());
    user_dialogs.dialogs.emplace_back();
    UserDialog& d = user_dialogs.dialogs.back();
    d.x = read_dialog_number();
    d.y = read_dialog_number();
    d.width = read_dialog_number();
    d.height = read_dialog_number();
    d.title = read_dialog_text(text_limit);
  }
  for (;;) {
    if (parent >= 0 && peek_nonblank() == '=') return;
    if (!read_name()) err_abort("Syntax error in dialog definition");
    if (std::strcmp(token, "closedlg") == 0) {
      // A block has to be closed by "=" before its dialog can end.
      if (parent >= 0) err_abort("Syntax error in dialog definition");
      return;
    }
    const KindRule* rule = find_rule(token);
    // The next line dereferences rule, so this relies on err_printf not returning.
    if (!rule) err_printf("Unrecognized command in dialog definition: %s", token);
    read_control(dialog, parent, negative, *rule);
  }
}
