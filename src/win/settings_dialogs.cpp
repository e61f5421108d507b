// Small settings dialogs of the main window: significant digits of tables,
// retention of suboptimal trees, progress reports, and topological
// constraints taken from stored trees.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "data/search_settings.h"
#include "interp/command_loop.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "win/list_selection.h"
#include "win/dialog_registration.h"
#include "win/shell_state.h"
#include "win/tag_editor.h"
#include "win/tree_layout.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

// A decimal number typed in an edit field (leading and trailing blanks
// allowed); false when the text is no number.
bool typed_real(Handle dialog, int id, double* value) {
  // The whole field must be one number. "2.5 " passes, because blanks after it are skipped; "2.5;"
  // fails on the semicolon, and so does an empty field. On failure the caller's value is not
  // written.
  std::string typed = item_text(dialog, id, 80);
  const char* start = typed.c_str();
  char* end = nullptr;
  double number = std::strtod(start, &end);
  // strtod leaves end at the start when it finds no number.
  if (end == start) return false;
  while (*end == ' ') ++end;
  if (*end) return false;
  *value = number;
  return true;
}

// ---- NumDigitsDB ------------------------------------------------------------------

long long NumDigitsDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    set_spin(dialog, 101, 103, 1, 12, float_precision);
    select_edit_text(dialog, 101, 0, -1);
    set_focus(dialog_item(dialog, 101));
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    int digits = 0;
    // A refused number leaves the dialog open. An accepted 6 is sent as "table/6;".
    if (!read_spin_value(dialog, 101, 103, &digits)) return 1;
    end_dialog(dialog, 1);
    run_shell_action("table/" + std::to_string(digits) + ";");
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// ---- SuboptimalDB -----------------------------------------------------------------

// Fits are fractional under implied weighting; continuous and landmark
// characters give three decimals; plain steps are whole numbers.
std::string suboptimal_shown() {
  char text[64];
  // Implied weighting is tested first and so decides when continuous characters are present too. A
  // value of 2.5 is shown as "2.50000", "2.500" or, for plain steps, "2", because the cast drops
  // the fraction.
  if (kimp_on) std::snprintf(text, sizeof text, "%.5f", subopt);
  else if (continuous_count > 0 || config_count > 0) std::snprintf(text, sizeof text, "%.3f", subopt);
  else std::snprintf(text, sizeof text, "%i", static_cast<int>(subopt));
  return text;
}

// Shows both differences on opening. OK checks the two fields before it closes the dialog, so
// after a refusal the user can correct the number in place.
long long SuboptimalDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    set_item_text(dialog, 101, suboptimal_shown());
    char relative[32];
    std::snprintf(relative, sizeof relative, "%.2f", rsubopt);
    set_item_text(dialog, 104, relative);
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    double absolute = 0, relative = 0;
    // The comparison relies on typed_real having succeeded; the order of the two tests matters,
    // since a failed read leaves absolute at 0.
    if (!typed_real(dialog, 101, &absolute) || absolute < 0) {
      refuse_in_dialog(dialog, "Suboptimal value must be a number, 0 or more");
      return 1;
    }
    // The relative difference goes into the text as typed, so it must be a
    // number (a ";" would end the command and start another).
    std::string typed = item_text(dialog, 104, 80);
    if (!typed_real(dialog, 104, &relative) || relative < 0) {
      refuse_in_dialog(dialog, "Relative fit difference must be a number, 0 or more");
      return 1;
    }
    end_dialog(dialog, 1);
    char text[128];
    // The absolute value is rewritten with four decimals while the relative one keeps its typed
    // form: 1 and 0.1 give "sub 1.0000 x 0.1;".
    std::snprintf(text, sizeof text, "sub %.4f x ", absolute);
    run_shell_action(std::string(text) + typed + ";");
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// ---- SetReportDb ------------------------------------------------------------------

struct ReportField {
  // One line of the dialog: its check box, number field and spin button, with the setting they
  // show. The table below lets the three lines share the same code.
  int box, edit, updown;
  int* setting;
};
// The order of the rows is the order of the numbers in the "rep+" command: seconds, replications,
// trees. OK collects the values by row index, so moving a row would send a count to the wrong
// setting.
const ReportField report_fields[] = {
    {101, 104, 107, &status_every_secs}, {102, 105, 108, &status_every_reps}, {103, 106, 109, &status_every_trees}};

// The state of the check box decides whether the number can be edited, so the box must be set
// before this is called.
void show_report_field(Handle dialog, const ReportField& f, int value) {
  set_spin(dialog, f.edit, f.updown, 0, 32767, value);
  enable_item(dialog, f.edit, is_checked(dialog, f.box));
  enable_item(dialog, f.updown, is_checked(dialog, f.box));
}

long long SetReportDb_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    set_check(dialog, 100, report_on != 0);
    for (const ReportField& f : report_fields) {
      set_check(dialog, f.box, *f.setting != 0);
      show_report_field(dialog, f, *f.setting);
    }
    return 1;
  }
  if (message != msg_command) return 0;
  // Ticking or clearing a box only enables or greys its number; the number itself stays in the
  // field and returns to use when the box is ticked again.
  for (const ReportField& f : report_fields)
    if (wparam == f.box) {
      enable_item(dialog, f.edit, is_checked(dialog, f.box));
      enable_item(dialog, f.updown, is_checked(dialog, f.box));
      return 1;
    }
  if (wparam == id_ok) {
    // A line that is not ticked sends 0, which the next opening shows as an unticked box, and its
    // field is not checked. With 10 seconds ticked alone and reports on, the text is "rep+10/0/0;
    // rep =;".
    int values[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
      if (is_checked(dialog, report_fields[i].box) &&
          !read_spin_value(dialog, report_fields[i].edit, report_fields[i].updown, &values[i]))
        return 1;
    end_dialog(dialog, 1);
    char text[128];
    std::snprintf(text, sizeof text, "rep+%i/%i/%i; rep %s", values[0], values[1], values[2],
                  is_checked(dialog, 100) ? "=;" : "-;");
    run_shell_action(text);
  } else if (wparam == id_cancel) {
    end_dialog(dialog, 0);
  }
  return 1;
}

// ---- ConstraintsDB ----------------------------------------------------------------

// One side of the constraints: positive (monophyly) or negative.
struct ConstraintSide {
  // The control ids of one side and its message for a bad tree number, so that the same functions
  // serve both sides.
  int box, edit, updown, all_radio, selected_radio;
  const char* wrong_tree;
};
const ConstraintSide positive_side{100, 101, 102, 115, 116, "Wrong tree number for positive constraints"};
const ConstraintSide negative_side{106, 107, 108, 114, 117, "Wrong tree number for negative constraints"};
constexpr int floaters_box = 111;

// Kept between openings.
struct ConstraintChoice {
  int tree = 0;
  int use_selected = 0;
};
ConstraintChoice kept_positive, kept_negative;
// While the dialog runs: the chosen groups of each side (node marks), empty
// for "all groups".
std::vector<unsigned char> positive_groups, negative_groups;
// Set when the floaters box is ticked and cleared at every opening; it selects the form of the
// "force" command.
int floaters_on = 0;

// The side is recognised by its address, so callers must pass positive_side or negative_side
// itself. A copy of positive_side would be taken for the negative one.
ConstraintChoice& kept(const ConstraintSide& s) { return &s == &positive_side ? kept_positive : kept_negative; }
std::vector<unsigned char>& groups(const ConstraintSide& s) {
  return &s == &positive_side ? positive_groups : negative_groups;
}

// Greys the controls of a side whose box is off. When it is on, the kept tree number and radio
// choice are filled in again.
void show_side(Handle dialog, const ConstraintSide& s) {
  bool on = is_checked(dialog, s.box);
  for (int id : {s.edit, s.updown, s.all_radio, s.selected_radio}) enable_item(dialog, id, on);
  if (!on) return;
  ConstraintChoice& k = kept(s);
  // The kept tree may have been discarded since; the side then falls back to tree 0.
  if (k.tree >= ntrees) k.tree = 0;
  set_spin(dialog, s.edit, s.updown, 0, ntrees - 1, k.tree);
  set_check(dialog, s.all_radio, !k.use_selected);
  set_check(dialog, s.selected_radio, k.use_selected != 0);
}

// The tree typed for a side, or -1.
int typed_tree(Handle dialog, const ConstraintSide& s) {
  std::string typed = item_text(dialog, s.edit, 80);
  char* end = nullptr;
  // Read as a long long and compared before narrowing, so a huge number is refused instead of
  // wrapping to a valid tree.
  long long t = std::strtoll(typed.c_str(), &end, 10);
  if (end == typed.c_str()) return -1;
  while (*end == ' ') ++end;
  // With 5 trees in memory "4" gives 4, while "5", "-1" and "4x" all give -1.
  if (*end || t < 0 || t >= ntrees) return -1;
  return static_cast<int>(t);
}

// Switches the side to selected groups and lets the user mark nodes on the tree typed for it. The
// tree number is checked first, since the marks refer to that tree's nodes.
void choose_groups_of(Handle dialog, const ConstraintSide& s) {
  set_check(dialog, s.all_radio, false);
  set_check(dialog, s.selected_radio, true);
  kept(s).use_selected = 1;
  int tree = typed_tree(dialog, s);
  if (tree < 0) {
    refuse_in_dialog(dialog, s.wrong_tree);
    return;
  }
  // The marks are shared by both sides; clearing them keeps the groups picked for one side from
  // showing up in the other.
  clear_node_marks();
  // If picking is given up, the groups chosen earlier for this side stay.
  if (!pick_nodes_on_tree(tree, 0)) return;
  // Only internal nodes are groups: terminals marked on the tree are dropped.
  groups(s) = tree_view_marks;
  // Terminals are numbered from 0 to ntax - 1. The size test keeps the loop inside the marks when
  // there are fewer of them than taxa.
  for (int v = 0; v < ntax && static_cast<size_t>(v) < groups(s).size(); ++v) groups(s)[static_cast<size_t>(v)] = 0;
}

// The stored tree with only the chosen groups; put back when destroyed.
class GroupsOnly {
 public:
  // Saves the whole row of the tree and then collapses, in place, each internal node that was not
  // chosen. The tree keeps its number, so a command can name it as usual while the object lives.
  GroupsOnly(int tree, const std::vector<unsigned char>& chosen) : tree_(tree) {
    int* row = tree_buffer[tree];
    kept_.assign(row, row + node_slots);
    std::vector<int> remove(static_cast<size_t>(node_slots), 0);
    // Node ntax is never marked for removal, and nodes beyond the end of the marks count as not
    // chosen. With 10 taxa and nodes 12 and 14 chosen, nodes 11, 13, 15 and up are marked.
    for (int v = ntax + 1; v < node_slots; ++v)
      remove[static_cast<size_t>(v)] = static_cast<size_t>(v) < chosen.size() && chosen[static_cast<size_t>(v)] ? 0 : 1;
    collapse_marked_nodes(row, remove.data());
  }
  ~GroupsOnly() {
    // The row is written back only if the tree still exists, since the command run in between may
    // have reduced the number of trees.
    if (tree_ < ntrees) std::copy(kept_.begin(), kept_.end(), tree_buffer[tree_]);
  }
  // A copy would write the saved row back a second time when destroyed, perhaps over a later
  // change, so copying is ruled out.
  GroupsOnly(const GroupsOnly&) = delete;
  GroupsOnly& operator=(const GroupsOnly&) = delete;

 private:
  int tree_;
  std::vector<int> kept_;
};

// Makes all its checks before changing a tree or a kept choice; each refusal returns with the
// dialog open. Then it builds the command, cuts the trees down where asked, runs it and closes the
// dialog.
void finish_constraints(Handle dialog) {
  bool positive = is_checked(dialog, positive_side.box), negative = is_checked(dialog, negative_side.box);
  if (!positive && !negative) {
    refuse_in_dialog(dialog, "Must select either positive or negative constraints");
    return;
  }
  // A side that is not ticked keeps -1 and its tree field is not checked.
  int pos_tree = -1, neg_tree = -1;
  if (positive && (pos_tree = typed_tree(dialog, positive_side)) < 0) {
    refuse_in_dialog(dialog, positive_side.wrong_tree);
    return;
  }
  if (negative && (neg_tree = typed_tree(dialog, negative_side)) < 0) {
    refuse_in_dialog(dialog, negative_side.wrong_tree);
    return;
  }
  if (positive && negative && pos_tree == neg_tree) {
    refuse_in_dialog(dialog, "Cannot use the same tree for positive and negative constraints");
    return;
  }
  std::string text = "force ";
  char part[64];
  if (positive) {
    // Trees 2 and 5 give "force = &2 : &5  ; ". With floaters the same choice gives "force / &2 >
    // : &5 <  ; ".
    std::snprintf(part, sizeof part, floaters_on ? "/ &%i > " : "= &%i ", pos_tree);
    text += part;
    kept_positive.tree = pos_tree;
  }
  if (negative) {
    std::snprintf(part, sizeof part, floaters_on ? ": &%i < " : ": &%i ", neg_tree);
    text += part;
    kept_negative.tree = neg_tree;
  }
  text += " ; ";
  {
    // Declared in this order, the trees are put back in the reverse one.
    std::optional<GroupsOnly> positive_only, negative_only;
    // The command names the trees by number, so the reduced rows must be in place while it runs.
    // The inner braces end their life right after the run and bring the full trees back.
    if (positive && is_checked(dialog, positive_side.selected_radio)) positive_only.emplace(pos_tree, positive_groups);
    if (negative && is_checked(dialog, negative_side.selected_radio)) negative_only.emplace(neg_tree, negative_groups);
    // Run with the scope because the floating taxa are passed in scope_taxa, not in the text.
    run_scoped_action(text);
  }
  free_selection_arrays();
  clear_node_marks();
  end_dialog(dialog, 1);
}

long long ConstraintsDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    // Node marks belong to particular trees, so the groups of an earlier opening are dropped,
    // while the kept tree numbers and radio choices are shown again.
    positive_groups.clear();
    negative_groups.clear();
    floaters_on = 0;
    if (!alloc_selection_arrays()) {
      end_dialog(dialog, 0);
      return 1;
    }
    // Starts with no floating taxa, so marks left by an earlier scoped choice do not enter this
    // one.
    for (int t = 0; t < ntax; ++t) scope_taxa[t] = 0;
    show_side(dialog, positive_side);
    show_side(dialog, negative_side);
    return 1;
  }
  if (message != msg_command) return 0;
  // Offers the command to each side in turn. A command that is not one of the side's controls goes
  // on to the next; one that is handled returns and never reaches the switch below.
  for (const ConstraintSide* s : {&positive_side, &negative_side}) {
    if (wparam == s->box) show_side(dialog, *s);
    else if (wparam == s->selected_radio) choose_groups_of(dialog, *s);
    else if (wparam == s->all_radio) {
      set_check(dialog, s->all_radio, true);
      set_check(dialog, s->selected_radio, false);
      kept(*s).use_selected = 0;
      // Going back to all groups forgets the picked nodes, so they have to be picked again later.
      groups(*s).clear();
    } else continue;
    return 1;
  }
  switch (wparam) {
    case floaters_box:
      floaters_on = is_checked(dialog, floaters_box);
      // The list opens only when the box is ticked. Clearing it leaves scope_taxa as it is, but
      // the command is then written without the floater signs.
      if (floaters_on) choose_into_scope(dialog, "Floating Taxa", "Non-Floating Taxa", taxon_names, scope_taxa, ntax);
      break;
    case id_ok: finish_constraints(dialog); break;
    // Cancel drops the node marks and the selection arrays, the same cleanup finish_constraints
    // does after a run.
    case id_cancel:
      clear_node_marks();
      free_selection_arrays();
      end_dialog(dialog, 0);
      break;
    default: break;
  }
  return 1;
}

}  // namespace

// Describes the four dialogs and ties each to its procedure by name. The control ids must agree
// with the numbers used in the procedures and in the ReportField and ConstraintSide tables.
void register_settings_dialogs() {
  register_dialog_template({"NumDigitsDB",
                            "Significant digits",
                            {{100, K::label, "Significant digits in tables:"}, {101, K::edit, ""},
                             {103, K::updown, ""}, {id_ok, K::button, "OK"},
                             {id_cancel, K::button, "Cancel"}}});
  register_dialog_template({"SuboptimalDB",
                            "Suboptimal trees",
                            {{100, K::label, "Retain trees suboptimal by "}, {101, K::edit, ""},
                             {103, K::label, "Relative fit difference "}, {104, K::edit, ""},
                             {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  // Each count says what it counts: the three lines read alike.
  register_dialog_template({"SetReportDb",
                            "Progress reports",
                            {{100, K::check, "report status and enable breaks"}, {101, K::check, "record status every "},
                             {104, K::edit, ""}, {107, K::updown, "seconds"}, {102, K::check, "record status every"},
                             {105, K::edit, ""}, {108, K::updown, "replications"},
                             {103, K::check, "record status every "}, {106, K::edit, ""},
                             {109, K::updown, "trees swapped"}, {id_ok, K::button, "OK"},
                             {id_cancel, K::button, "Cancel"}}});
  // The radio ids do not run in order: 115 and 116 are all and selected groups for monophyly, 114
  // and 117 for non-monophyly, as in the two ConstraintSide objects.
  register_dialog_template(
      {"ConstraintsDB",
       "Define constraints ... ",
       {{200, K::label, ". . . for monophyly . . . "}, {100, K::check, "tree number"}, {101, K::edit, ""},
        {102, K::updown, ""}, {115, K::radio, "all groups"}, {116, K::radio, "use selected groups"},
        {201, K::label, ". . . for non-monophyly . . . "}, {106, K::check, "tree number"}, {107, K::edit, ""},
        {108, K::updown, ""}, {114, K::radio, "all groups"}, {117, K::radio, "use selected groups"},
        {floaters_box, K::check, "define some taxa as floaters"}, {id_ok, K::button, "OK"},
        {id_cancel, K::button, "Cancel"}}});
  register_menu_dialog("NumDigitsDB", NumDigitsDB_proc);
  register_menu_dialog("SuboptimalDB", SuboptimalDB_proc);
  register_menu_dialog("SetReportDb", SetReportDb_proc);
  register_menu_dialog("ConstraintsDB", ConstraintsDB_proc);
}

void reset_settings_dialogs() {
  // Only these choices outlast a dialog; the picked groups and floaters_on are cleared whenever
  // the constraints dialog opens.
  kept_positive = kept_negative = ConstraintChoice{};
}
