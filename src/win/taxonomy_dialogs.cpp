// The taxonomy dialogs: taxonomic groups shown on a tree (in colour, with
// labels or as shrunk nodes) and the report of how well trees fit them; the
// groups come from name endings, typed endings or picking on the taxonomy.
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/tree_tag_store.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "trees/taxonomy.h"
#include "win/analysis_dialogs.h"
#include "platform/platform.h"
#include "win/dialog_fields.h"
#include "win/list_selection.h"
#include "win/shell_state.h"
#include "win/tag_editor.h"
#include "win/tree_layout.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

void error_box(const char* text) { message_box(text, "Error", BoxButtons::ok, BoxIcon::error); }

// Typed words go into a command text: no ";" and no quotes.
bool typed_text_acceptable(const std::string& text) {
  if (text.find_first_of(";\"'") == std::string::npos) return true;
  error_box("Endings with \";\" or quotes cannot be used in commands");
  return false;
}

// " =" before every typed word: leading blanks skipped, each further run
// of blanks that is followed by more text becomes " =", trailing ones go.
std::string typed_endings(const std::string& typed) {
  // Two blank-separated words give two endings: "  idae  inae " becomes " =idae =inae". The
  // callers refuse blank input first, because it would give a bare " =" here.
  std::string out = " =";
  size_t i = typed.find_first_not_of(' ');
  while (i != std::string::npos && i < typed.size()) {
    size_t blank = typed.find(' ', i);
    out += typed.substr(i, blank == std::string::npos ? std::string::npos : blank - i);
    if (blank == std::string::npos) break;
    i = typed.find_first_not_of(' ', blank);
    // The next "=" is written only once another word is known to follow, so trailing blanks leave
    // no empty ending behind.
    if (i != std::string::npos) out += " =";
  }
  return out;
}

// The scope of categories the taxonomy routines take: the node marks.
std::vector<signed char> marked_categories() {
  // The result has one entry for each node slot whatever the length of tree_view_marks; slots
  // beyond the marks stay 0, and any non-zero mark becomes 1. It is a copy, so later changes to
  // the marks do not reach it.
  std::vector<signed char> scope(static_cast<size_t>(node_slots), 0);
  for (size_t v = 0; v < scope.size() && v < tree_view_marks.size(); ++v) scope[v] = tree_view_marks[v] ? 1 : 0;
  return scope;
}

// ---- ColorTaxonomyDB ------------------------------------------------------------------

constexpr int tree_edit = 101, tree_spin = 102, common_endings = 104, first_ending = 105, other_endings = 113,
              other_edit = 114, chosen_groups = 115, limit_edit = 118, limit_spin = 119, colour_radio = 120,
              shrinks_radio = 121, colour_label_radio = 122, all_categories = 200;

// What the colouring dialog has been told so far. It outlives the dialog: display and group_limit
// carry over to the next opening, while tree, mode and mask start afresh in the init message.
struct ColorTaxonomyState {
  int display = 0;  // 0 colour, 1 colour and label, 2 create shrinks (kept)
  // Counts only in mode 0, and both ways into that mode set it: 1 for all categories, 0 for chosen
  // groups.
  int all = 0;
  // Read from its field when groups are about to be picked. The report dialog sets it to 1 before
  // its own picking, so the colouring dialog then opens with 1.
  int group_limit = 1;
  // Reset at every opening.
  int tree = 0, mode = -1;
  // Bit n stands for the check box first_ending + n, so bits 0 to 7 are the common endings and bit
  // 8 the typed ones.
  unsigned mask = 0;
};
ColorTaxonomyState colouring;

// Checked endings in the order of the text, with their bits.
struct Ending {
  // The box's distance from first_ending. It has to agree with the order of the labels in
  // register_taxonomy_dialogs.
  int bit;
  const char* text;
};
// The text follows this order and not that of the boxes: with -idae (bit 0) and -morpha (bit 2)
// checked, mask is 5 and the text is "=morpha_ =idae_ ".
constexpr Ending text_order[] = {{2, "=morpha_ "}, {3, "=formia_ "}, {7, "=oidea_ "}, {0, "=idae_ "},
                                 {1, "=inae_ "},   {4, "=ales_ "},   {5, "=aceae_ "}, {6, "=ideae_ "}};

bool shrinks_shown() { return shrink_on == 1 && shrink_groups; }

// The endings of the text (checked boxes, then the typed ones); false when
// the typed ones are empty or unusable (after the refusal).
bool ending_text(Handle dialog, std::string& text) {
  // The endings are appended to text, so the caller passes an empty string. After a refusal of the
  // typed words, text still holds the checked endings.
  for (const Ending& e : text_order)
    if (colouring.mask >> e.bit & 1u) text += e.text;
  if (colouring.mask >> 8 & 1u) {
    std::string typed = item_text(dialog, other_edit, 2047);
    if (typed.find_first_not_of(' ') == std::string::npos) {
      error_box("Must specify some ending");
      return false;
    }
    if (!typed_text_acceptable(typed)) return false;
    text += typed_endings(typed);
  }
  return true;
}

// The second text of "color and label": the tags of the groups, with the
// tag state put back when no tags existed before.
void label_groups_on_tags(const std::string& endings) {
  // Noted before the command runs, since the command works on the tags and the earlier state could
  // not be told afterwards.
  const int tags_before = tree_tags_present;
  {
    // The tagged tree goes to the tree view only: the display keeps what
    // it showed before.
    struct DisplayQuiet {
      // The flags are saved as a whole and bit 4 is added. The destructor puts them back at the
      // end of the block, also when the command leaves by an exception.
      unsigned char kept = silent_flags;
      DisplayQuiet() { silent_flags |= 4; }
      ~DisplayQuiet() { silent_flags = kept; }
    } quiet;
    run_shell_action("ttag=; taxon*" + std::to_string(colouring.tree) + " " + endings + " ; ttag:; ");
  }
  // Tags that existed before are left alone. Otherwise the flag goes back to 0 and each text is
  // emptied in place by a zero first character, which keeps its storage.
  if (!tags_before) {
    tree_tags_present = 0;
    for (int v = 0; v < node_slots && tag_texts; ++v)
      if (tag_texts[v]) tag_texts[v][0] = 0;
  }
}

// Arguments for the two functions below. guarded_call is handed a plain function without
// parameters, so the tree, the label switch and the scope travel through these variables, which
// finish_colouring fills just before the call.
int colouring_tree = 0, colouring_label = 0;
std::vector<signed char> colouring_scope;
void colour_marked_groups() { color_tree_by_taxonomy(colouring_tree, colouring_label, colouring_scope.data()); }
void shrink_marked_groups() { show_taxonomy_on_tree(colouring_tree, colouring_scope.data()); }

// Checks the fields, then acts in one of two ways: endings become a command text, while marked
// groups go straight to the taxonomy routines. The early returns leave the dialog open so that the
// user can correct the entry.
void finish_colouring(Handle dialog) {
  ColorTaxonomyState& s = colouring;
  s.tree = field_int(dialog, tree_edit);
  // The digit test is needed besides the range test, because the number alone does not show
  // whether the field held one. With no trees stored, every number is refused.
  if (!field_starts_with_digit(dialog, tree_edit) || s.tree < 0 || s.tree >= ntrees) {
    error_box("Wrong tree number");
    return;
  }
  // In mode 1 at least one ending must be checked or typed. Mode 0 passes here without a look at
  // the marks.
  if (s.mode == -1 || (s.mode == 1 && s.mask == 0)) {
    error_box("Must specify some ending (or choose groups)");
    return;
  }
  std::string endings;
  // ending_text stands first in the condition so that it runs in both modes: the labelling at the
  // end uses its text too. Its refusal stops only mode 1.
  if (!ending_text(dialog, endings) && s.mode == 1) return;
  if (s.mode == 1) {
    // Tree 3 with -idae checked and plain colour gives "taxon : 3 =idae_  ;". The sign after
    // "taxon" is what tells shrinking from colouring.
    std::string text = (s.display == 2 ? "taxon < " : "taxon : ") + std::to_string(s.tree) + (s.display == 2 ? "" : " ");
    text += endings + " ;";
    end_dialog(dialog, 1);
    run_shell_action(text);
  } else {
    end_dialog(dialog, 1);
    // Every slot is marked before marked_categories copies the marks, so the scope then covers all
    // categories.
    if (s.all)
      for (int v = 0; v < node_slots; ++v) set_node_mark(v, 1);
    colouring_tree = s.tree;
    colouring_label = s.display == 1 ? 0 : 1;
    colouring_scope = marked_categories();
    guarded_call(s.display == 2 ? shrink_marked_groups : colour_marked_groups);
  }
  // Runs after the colouring and as a command of its own, with the dialog already closed.
  if (s.display == 1) label_groups_on_tags(endings);
}

}  // namespace

// Lets the user pick groups on the taxonomy and leaves the choice in the node marks. Without a
// taxonomy it returns before the marks are cleared, so earlier marks survive. The title and branch
// width are changed only for the picking and put back after it.
void pick_taxon_groups() {
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  if (!taxonomy_tree) return;
  const int kept_width = branch_width;
  const std::string kept_title = preview_title;
  // Branches are drawn at least 2 wide while picking; a larger setting is kept.
  branch_width = std::max(branch_width, 2);
  clear_node_marks();
  // Starts at ntax, so only internal nodes get their category name as label and terminals keep
  // theirs. snprintf cuts a name to name_length - 1 characters and always ends it with a zero.
  for (int v = ntax; v < node_slots && category_names && node_labels; ++v)
    if (category_names[v] && node_labels[v]) std::snprintf(node_labels[v], static_cast<size_t>(name_length), "%s", category_names[v]);
  preview_title = "Click to select groups (Left=UP, Right=DN)";
  pick_nodes_interactively(taxonomy_tree, ntax);
  preview_title = kept_title;
  branch_width = kept_width;
}

namespace {

// Changes the controls only; the caller has to clear the mask as well, or the boxes and the text
// built from the mask would disagree.
void uncheck_ending_boxes(Handle dialog) {
  for (int id = first_ending; id <= other_endings; ++id) set_check(dialog, id, false);
  set_item_text(dialog, other_edit, "");
}

// A radio button clicked is the only one of its group checked.
void check_only(Handle dialog, std::initializer_list<int> group, int chosen) {
  for (int id : group) set_check(dialog, id, id == chosen);
}

// Each click updates both the controls and the kept state, and OK works from that state. Returns 1
// for messages it has dealt with and 0 for the rest.
long long ColorTaxonomyDB_proc(Handle dialog, unsigned message, long long wparam, long long lparam) {
  ColorTaxonomyState& s = colouring;
  if (message == msg_init_dialog) {
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    s.mask = 0;
    s.tree = 0;
    s.mode = -1;
    set_spin(dialog, tree_edit, tree_spin, 0, ntrees - 1, 0);
    set_spin(dialog, limit_edit, limit_spin, 1, ntax, s.group_limit);
    if (shrinks_shown()) {
      set_check(dialog, s.display == 2 ? shrinks_radio : s.display == 1 ? colour_label_radio : colour_radio, true);
    } else {
      // Shrinks kept from an earlier opening cannot be used now, so the choice falls back to
      // colour. Otherwise OK would still take the shrink path while the colour button is checked.
      if (s.display == 2) s.display = 0;
      set_check(dialog, s.display == 1 ? colour_label_radio : colour_radio, true);
      enable_item(dialog, shrinks_radio, false);
    }
    return 1;
  }
  if (message != msg_command) return 0;
  const int id = static_cast<int>(wparam);
  // Ending boxes are taken before the switch because they form one run of ids, 105 to 113. The
  // edit field for typed endings, 114, lies just outside it.
  if (id >= first_ending && id <= other_endings) {
    s.mode = 1;
    set_check(dialog, common_endings, true);
    set_check(dialog, chosen_groups, false);
    set_check(dialog, all_categories, false);
    s.all = 0;
    // Flips the bit with each click. This keeps step with the box because the mask is cleared at
    // every opening.
    s.mask ^= 1u << (id - first_ending);
    // Without bit 8 the typed words do not count, so the field is emptied whichever box was
    // clicked.
    if (!(s.mask >> 8 & 1u)) {
      set_item_text(dialog, other_edit, "");
      set_check(dialog, other_endings, false);
    }
    return 1;
  }
  switch (id) {
    case colour_radio:
    case colour_label_radio:
    case shrinks_radio:
      s.display = id == colour_radio ? 0 : id == colour_label_radio ? 1 : 2;
      for (int r : {colour_radio, colour_label_radio, shrinks_radio}) set_check(dialog, r, r == id);
      break;
    case common_endings:
      s.mode = 1;
      s.all = 0;
      check_only(dialog, {common_endings, chosen_groups, all_categories}, common_endings);
      break;
    case other_edit:
      if (lparam == notify_edit_change) {
        s.mode = 1;
        set_check(dialog, other_endings, true);
        // Set and not flipped, since a notice comes with each change of the text and flipping
        // would undo the one before.
        s.mask |= 1u << 8;
      }
      break;
    case chosen_groups:
      s.all = 0;
      s.mode = 0;
      check_only(dialog, {common_endings, chosen_groups, all_categories}, chosen_groups);
      // Taken from the field before the picking starts, so the value typed last is the one in
      // force.
      s.group_limit = field_int(dialog, limit_edit);
      pick_taxon_groups();
      set_focus(dialog_item(dialog, id_ok));
      break;
    case all_categories:
      s.all = 1;
      s.mode = 0;
      check_only(dialog, {common_endings, chosen_groups, all_categories}, all_categories);
      s.mask = 0;
      uncheck_ending_boxes(dialog);
      break;
    case id_ok: finish_colouring(dialog); break;
    case id_cancel: end_dialog(dialog, 0); break;
    default: break;
  }
  return 1;
}

// ---- TreeShrinkDB ----------------------------------------------------------------------

std::string two_groups;

// Asks for the two groups that finish_report_fit puts after ">". The suggested text is selected,
// so typing replaces it. Refused text keeps the dialog open, and only OK ends it with 1.
long long TreeShrinkDB_groups_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    set_window_text(dialog, "Type two taxon-groups");
    set_item_text(dialog, 100, " 0  1 ");
    select_edit_text(dialog, 100, 0, -1);
    set_focus(dialog_item(dialog, 100));
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    std::string typed = item_text(dialog, 100, 128);
    if (!typed_text_acceptable(typed)) return 1;
    two_groups = typed;
    end_dialog(dialog, 1);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// ---- ReportFitToTaxonomyDB -------------------------------------------------------------

constexpr int first_action = 120, best_worst_box = 130, all_groups = 132, selected_groups = 133, typed_radio = 150,
              typed_edit = 151, all_trees = 738, select_trees = 739, group_trees = 740;

// Choices of the report dialog. action is the distance of the radio button from first_action: 0
// report, 1 query, 2 store, 3 verbose description.
struct ReportFitState {
  int action = 0;  // kept
  int best_worst = 0, trees_all = 1, groups_all = 1, typed = 0;
  // The radio button of trees in effect: a list cancelled leaves it checked.
  int tree_choice = all_trees;
};
ReportFitState fit;

// Builds one "taxon" command piece by piece. Storing a query with best/worst on and the groups " 0
// 1 " gives "taxon | ?  > 0  1 ;"; a plain report with "idae" typed gives "taxon &  =idae;". Every
// early return comes before the arrays are freed, so the dialog can go on.
void finish_report_fit(Handle dialog) {
  std::string text;
  if (fit.action == 1 || fit.action == 2) {
    // The groups are asked for before the typed endings are checked; a cancel returns to the
    // report dialog, which stays open.
    if (dialog_box("TreeShrinkDB", dialog, TreeShrinkDB_groups_proc) != 1) return;
    text = fit.best_worst ? "taxon | " : "taxon & ";
    if (fit.action == 1) text += "? ";
  } else if (fit.action == 3) {
    int first = -1;
    for (int t = 0; t < ntrees; ++t) {
      // With a selection in force but no scope_trees, no tree qualifies and the tree number is
      // refused below.
      if (!fit.trees_all && !(scope_trees && scope_trees[t])) continue;
      if (first < 0) {
        first = t;
      } else {
        // A second tree brings the message and ends the search; the command still goes ahead with
        // the first tree found.
        error_box("For verbose description, specify just one tree");
        break;
      }
    }
    if (first < 0) {
      error_box("Wrong tree number");
      return;
    }
    text = "taxon !! " + std::to_string(first) + " ";
  } else {
    text = fit.best_worst ? "taxon | " : "taxon & ";
  }
  if (fit.typed) {
    std::string typed = item_text(dialog, typed_edit, 2047);
    if (typed.find_first_not_of(' ') == std::string::npos) {
      error_box("Must specify some ending");
      return;
    }
    if (!typed_text_acceptable(typed)) return;
    text += typed_endings(typed);
  }
  if (fit.action == 1 || fit.action == 2) text += " >" + two_groups;
  free_selection_arrays();
  // "All trees" overrides whatever an earlier selection left in scope_trees.
  if (fit.trees_all && scope_trees)
    for (int t = 0; t < ntrees; ++t) scope_trees[t] = 1;
  // Marks the nodes from ntax up to, but not including, the number stored at taxonomy_tree[ntax].
  // The marks of terminals are not touched.
  if (fit.groups_all && taxonomy_tree)
    for (int v = ntax; v < taxonomy_tree[ntax]; ++v) set_node_mark(v, 1);
  end_dialog(dialog, 1);
  text += ";";
  // Typed endings name the groups inside the command. Otherwise the text names none, and the
  // choice lies in the node marks set above or by the picking.
  if (fit.typed) run_shell_action(text);
  else run_scoped_action(text);
}

long long ReportFitToTaxonomyDB_proc(Handle dialog, unsigned message, long long wparam, long long lparam) {
  if (message == msg_init_dialog) {
    set_check(dialog, first_action + fit.action, true);
    ram_unlock_if_held(&search_lock);
    ram_unlock_if_held(&opt_lock);
    // Paired with free_selection_arrays in both Cancel and a completed OK, so a new way of closing
    // the dialog has to free them too. When the allocation fails the window is destroyed at once.
    if (!alloc_selection_arrays()) {
      destroy_window(dialog);
      return 1;
    }
    // The action is kept from the last use, but trees, groups and the best/worst box go back to
    // their defaults, matching the buttons checked below.
    fit.trees_all = fit.groups_all = 1;
    fit.tree_choice = all_trees;
    fit.typed = fit.best_worst = 0;
    set_check(dialog, all_trees, true);
    set_check(dialog, all_groups, true);
    set_focus(dialog_item(dialog, id_ok));
    return 1;
  }
  if (message != msg_command) return 0;
  const int id = static_cast<int>(wparam);
  if (id >= first_action && id <= first_action + 3) {
    fit.action = id - first_action;
    for (int r = first_action; r <= first_action + 3; ++r) set_check(dialog, r, r == id);
    return 1;
  }
  switch (id) {
    case best_worst_box: fit.best_worst = !fit.best_worst; break;
    case all_groups:
      fit.groups_all = 1;
      fit.typed = 0;
      check_only(dialog, {all_groups, selected_groups, typed_radio}, all_groups);
      break;
    case selected_groups:
      fit.groups_all = fit.typed = 0;
      check_only(dialog, {all_groups, selected_groups, typed_radio}, selected_groups);
      colouring.group_limit = 1;
      pick_taxon_groups();
      set_focus(dialog_item(dialog, id_ok));
      break;
    case typed_radio:
      fit.typed = 1;
      fit.groups_all = 0;
      check_only(dialog, {all_groups, selected_groups, typed_radio}, typed_radio);
      break;
    case typed_edit:
      if (lparam == notify_edit_change) {
        set_check(dialog, typed_radio, true);
        set_check(dialog, all_groups, false);
        set_check(dialog, selected_groups, false);
        fit.typed = 1;
        fit.groups_all = 0;
      }
      break;
    case all_trees:
      fit.trees_all = 1;
      fit.tree_choice = all_trees;
      check_only(dialog, {all_trees, select_trees, group_trees}, all_trees);
      break;
    case select_trees:
      if (choose_into_scope(dialog, "Trees Included", "Trees Excluded", nullptr, scope_trees, ntrees)) {
        fit.trees_all = 0;
        fit.tree_choice = select_trees;
      }
      // The check marks follow tree_choice and not the clicked id: after a cancelled list the
      // button in effect before is checked again.
      check_only(dialog, {all_trees, select_trees, group_trees}, fit.tree_choice);
      break;
    case group_trees:
      set_selection_lists("Tree Groups Included", "Tree Groups Excluded", tree_group_names, tree_group_count);
      if (choose_groups(dialog, scope_trees, ntrees)) {
        fit.trees_all = 0;
        fit.tree_choice = group_trees;
        // finish_report_fit tests scope_trees tree by tree, so the chosen groups have to end up
        // there as their member trees.
        add_group_members(nullptr, selection.flags.data(), scope_trees, ntrees);
      }
      check_only(dialog, {all_trees, select_trees, group_trees}, fit.tree_choice);
      break;
    case id_ok: finish_report_fit(dialog); break;
    case id_cancel:
      end_dialog(dialog, 0);
      free_selection_arrays();
      break;
    default: break;
  }
  return 1;
}

}  // namespace

void register_taxonomy_dialogs() {
  // The tree's number with its label; the ending boxes under "Common
  // endings", which they refine; the choice of colours after the groups.
  std::vector<ControlTemplate> colour{{100, K::label, "Tree"}, {tree_edit, K::edit, ""}, {tree_spin, K::updown, ""},
                                      {common_endings, K::radio, "Common endings"}};
  const char* endings[] = {"-idae", "-inae", "-morpha", "-formia", "-ales", "-aceae", "-ideae", "-oidea"};
  // The position in this list fixes both the id and the mask bit: "-oidea" at 7 gets id 112 and
  // bit 7, which text_order pairs with "=oidea_ ". Reordering one list means changing the other.
  for (int i = 0; i < 8; ++i) colour.push_back({first_ending + i, K::check, endings[i]});
  for (const ControlTemplate& c : std::vector<ControlTemplate>{{other_endings, K::check, "Other(s):"},
                                                               {other_edit, K::edit, ""},
                                                               {chosen_groups, K::radio, "Chosen groups"},
                                                               {limit_edit, K::edit, ""},
                                                               {limit_spin, K::updown, ""},
                                                               {all_categories, K::radio, "all categories"},
                                                               {colour_radio, K::radio, "color"},
                                                               {shrinks_radio, K::radio, "create shrinks"},
                                                               {colour_label_radio, K::radio, "color and label"},
                                                               {id_ok, K::button, "OK"},
                                                               {id_cancel, K::button, "Cancel"}})
    colour.push_back(c);
  register_dialog_template({"ColorTaxonomyDB", "Select categories...", colour});
  // Only its template is registered: finish_report_fit opens it and passes the procedure itself,
  // so it needs no menu entry. Control 100 is the edit field here but a label in the colouring
  // dialog.
  register_dialog_template({"TreeShrinkDB", "", {{100, K::edit, ""}, {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  register_dialog_template(
      {"ReportFitToTaxonomyDB",
       "Report fit...",
       {{120, K::radio, "report"}, {121, K::radio, "query for storing misplaced taxa"},
        {122, K::radio, "store misplaced taxa in groups"}, {123, K::radio, "produce verbose description"},
        {best_worst_box, K::check, "report only best/worst"}, {all_groups, K::radio, "all"},
        {selected_groups, K::radio, "selected"}, {typed_radio, K::radio, "type:"}, {typed_edit, K::edit, ""},
        {all_trees, K::radio, "all trees"}, {select_trees, K::radio, "select trees"},
        {group_trees, K::radio, "group of trees"}, {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  register_menu_dialog("ColorTaxonomyDB", ColorTaxonomyDB_proc);
  register_menu_dialog("ReportFitToTaxonomyDB", ReportFitToTaxonomyDB_proc);
}

// Drops also the choices that otherwise carry over between openings. The colouring_ variables need
// no reset, as they are filled before each use.
void reset_taxonomy_dialogs() {
  colouring = ColorTaxonomyState{};
  fit = ReportFitState{};
  two_groups.clear();
}
