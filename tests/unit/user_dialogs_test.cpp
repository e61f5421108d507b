// Dialogs defined by macros (opendlg) and the file dialog of getfname: the
// definitions read, the values shown from the variables, the values the
// user leaves written back on OK only, and the refusals of bad definitions.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "macro/macro_language.h"
#include "macro/macro_pool.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"
#include "menu_dialog_fixture.h"
#include "preview_picking.h"
#include "win/user_dialogs.h"

namespace {

// Each test starts with macros on and reports off, runs definitions as typed commands, and acts on
// the dialogs through queued scripts. Controls are addressed by item number, which comes from the
// kind of control and its place among that kind.
class UserDialogs : public MenuDialogs {
 protected:
  void SetUp() override {
    MenuDialogs::SetUp();
    run_without_echo("report-; macro-; macfloat =; macro=; report=;");
    // Neither OK nor cancel gives -5: the tests expect 1 after OK and 0 after a cancel. A command
    // that leaves the status alone therefore cannot pass by chance.
    exstatus = -5;
  }
  // The macro settings are globals of the program, so they are put back here for the tests that
  // follow. The base class is torn down last, the reverse of the order in SetUp.
  void TearDown() override {
    run_without_echo("report-; macro-; macro *15 1000; macfloat =; report=;");
    macro_pool.size = 102400;
    macro_protection = 2;
    exstatus = 0;
    MenuDialogs::TearDown();
  }
  // Runs the definition with the script acting in the main dialog.
  std::string open(const std::string& definition, std::function<void(Handle)> act) {
    // The script has to be queued first, because the dialog opens and is answered inside the
    // run_without_echo call. The script must close the dialog itself with OK or cancel. Locals it
    // captures by reference are filled in by the time open returns.
    queue_dialog_script("UserDlgDB", act);
    return run_without_echo("opendlg " + definition);
  }
  static double v(int cell) { return cell_value(cell); }
};

// The items the tests use for this definition: checks are 100, 110 and 120, choice buttons 300 to
// 302, the spin 400 and the text field 600. The variables are 0 to 2 for the checks, 3 for the
// choice, 4 for the spin and 5 for the text.
const char* checks_and_choices =
    "10 20 300 200 Settings\n"
    "check 0 10 10 100 20 five\n"
    "check 1 10 30 100 20 minus one\n"
    "check 2 10 50 100 20 zero\n"
    "choose 3\n"
    "10 70 80 20 first\n"
    "10 90 80 20 second\n"
    "10 110 80 20 third;\n"
    "spin 0 100 4 10 140 60 20 count\n"
    "gettxt 5 10 170 100 20 ;\n"
    "closedlg\n";

// Several values are out of range on purpose: 5 and -1 for checks, and 9 for a choice of three
// buttons. OK then changes them even if the user touches nothing, while a cancel must leave
// exactly these numbers.
void set_start_values() {
  run_without_echo("set 0 5; set 1 -1; set 2 0; set 3 9; set 4 7; set 5 $old;");
}

TEST_F(UserDialogs, ControlsShowTheVariablesAndOkWritesThemBack) {
  set_start_values();
  bool checks[3] = {}, first_chosen = false;
  std::string spin_text, typed, title;
  open(checks_and_choices, [&](Handle d) {
    for (int i = 0; i < 3; ++i) checks[i] = is_checked(d, 100 + 10 * i);
    // Variable 3 holds 9 and there is no tenth button, so the dialog falls back to the first one.
    // This is why the untouched choice is written back as 0.
    first_chosen = is_checked(d, 300) && !is_checked(d, 301);
    spin_text = item_text(d, 400);
    typed = item_text(d, 600);
    title = window_text(d);
    EXPECT_TRUE(item_shown(d, 302));
    EXPECT_FALSE(item_shown(d, 303));  // not defined: hidden
    EXPECT_FALSE(item_shown(d, 130));
    click_item(d, id_ok);
  });
  // Any value but zero shows as ticked, so both 5 and -1 give a tick.
  EXPECT_TRUE(checks[0]);
  EXPECT_TRUE(checks[1]);
  EXPECT_FALSE(checks[2]);
  EXPECT_TRUE(first_chosen);
  EXPECT_EQ(spin_text, "7");
  EXPECT_EQ(typed, "old");
  EXPECT_EQ(title, "Settings");
  // Untouched: a check outside 0..1 comes back as 1, a choice outside the
  // buttons as 0.
  EXPECT_EQ(v(0), 1);
  EXPECT_EQ(v(1), 1);
  EXPECT_EQ(v(2), 0);
  EXPECT_EQ(v(3), 0);
  EXPECT_EQ(v(4), 7);
  EXPECT_EQ(cell_string(5), "old");
  EXPECT_EQ(exstatus, 1);
}

TEST_F(UserDialogs, TheUsersChangesAreWrittenOnOkOnly) {
  // One round of the test: what the script does, the button that closes the dialog, and the values
  // expected in variables 0, 2, 3, 4 and 5 afterwards.
  struct Case {
    int button;
    std::function<void(Handle)> act;
    double check0, check2, choice, spin;
    std::string text;
  } cases[] = {
      {id_ok, [](Handle d) { click_item(d, 100); click_item(d, 120); click_item(d, 302);
                             // Check 0 starts ticked from its 5, so one click clears it to 0;
                             // check 2 goes from 0 to 1. Button 302 is the third choice, stored as
                             // 2. The spin text is read past its leading blanks and up to the
                             // first character that is not part of a number, which gives -12.
                             set_item_text(d, 400, "  -12abc"); set_item_text(d, 600, "new text"); },
       0, 1, 2, -12, "new text"},
      {id_cancel, [](Handle d) { click_item(d, 100); click_item(d, 301); set_item_text(d, 400, "3"); },
       5, 0, 9, 7, "old"},
  };
  for (const Case& c : cases) {
    // The values are set again for each round, because the OK round overwrites them and the cancel
    // round expects the start values.
    set_start_values();
    open(checks_and_choices, [&](Handle d) {
      c.act(d);
      click_item(d, c.button);
    });
    EXPECT_EQ(v(0), c.check0);
    EXPECT_EQ(v(2), c.check2);
    EXPECT_EQ(v(3), c.choice);
    EXPECT_EQ(v(4), c.spin);
    EXPECT_EQ(cell_string(5), c.text);
    EXPECT_EQ(exstatus, c.button == id_ok ? 1 : 0);
  }
}

// A typed text never runs past the cells of a declared array.
TEST_F(UserDialogs, TypedTextsStayInsideTheirArray) {
  // The array takes cells 200 and 201, while cell 210 belongs to another variable and must keep
  // its 77.
  run_without_echo("var = 200 small[2] 210 after; set 210 77;");
  open("0 0 200 100 T\ngettxt 200 10 10 100 20 ;\nclosedlg\n", [](Handle d) {
    set_item_text(d, 600, std::string(40, 'x'));
    click_item(d, id_ok);
  });
  // Of the 40 characters typed 15 remain: two cells of eight bytes are 16 bytes, and one is needed
  // for the end of the string.
  EXPECT_EQ(cell_string(200), std::string(15, 'x'));
  EXPECT_EQ(v(210), 77);
}

// A derived dialog's OK writes its own controls at once, even when the main
// dialog is cancelled afterwards.
TEST_F(UserDialogs, DerivedDialogsWriteOnlyTheirOwnControls) {
  run_without_echo("set 0 0; set 1 0;");
  // Both dialogs open under the same name, so the scripts are told apart by their order: the first
  // queued serves the main dialog, the second the derived one. The second runs inside the click on
  // item 700, and the main script goes on to cancel after it.
  queue_dialog_script("UserDlgDB", [](Handle d) {
    click_item(d, 100);
    click_item(d, 700);
    click_item(d, id_cancel);
  });
  queue_dialog_script("UserDlgDB", [](Handle d) {
    EXPECT_EQ(window_text(d), "More");
    // Item numbers start again in a derived dialog: its first check is 100 too, although it stands
    // for variable 1.
    click_item(d, 100);
    click_item(d, id_ok);
  });
  run_without_echo(
      "opendlg 0 0 200 200 Main\n"
      "check 0 10 10 100 20 main box\n"
      "subdlg 10 40 100 20 more...\n"
      "  0 0 150 100 More\n"
      "  check 1 10 10 100 20 derived box\n"
      "  closedlg ;\n"
      "closedlg\n");
  EXPECT_EQ(v(0), 0);
  EXPECT_EQ(v(1), 1);
  // The status is that of the main dialog, which closes last, and not the 1 of the derived
  // dialog's OK.
  EXPECT_EQ(exstatus, 0);
}

TEST_F(UserDialogs, DependentControlsFollowTheirParents) {
  run_without_echo("set 0 0; set 1 0; set 2 0;");
  // The enabled state of three dependent items at one moment: the check that needs the master on,
  // the text that needs b not chosen, and the frame that needs b chosen.
  struct Seen {
    bool plus, minus, on_second;
  };
  std::vector<Seen> seen;
  // A line starting with + or - opens a group that depends on the control just before it, being on
  // or off respectively, and = closes the group. A bracket names the parent by number instead,
  // counted from 0 with each choice button counting as one: master 0, "while on" 1, a 2, b 3, so
  // [+3] follows b. A plain [0] keeps the control off.
  open("0 0 200 200 Deps\n"
       "check 0 10 10 100 20 master\n"
       "+ check 1 10 30 100 20 while on\n"
       "=\n"
       "choose 2\n"
       "10 50 80 20 a\n"
       "10 70 80 20 b;\n"
       "- showtxt 10 90 80 20 not b\n"
       "=\n"
       "frame [+3] 10 110 80 20 with b\n"
       "check [0] 3 10 130 80 20 switched off\n"
       "closedlg\n",
       [&](Handle d) {
         auto look = [&] { seen.push_back({item_enabled(d, 110), item_enabled(d, 200), item_enabled(d, 800)}); };
         look();
         click_item(d, 100);  // master on
         click_item(d, 301);  // choice b
         look();
         EXPECT_FALSE(item_enabled(d, 120));
         click_item(d, id_cancel);
       });
  // An assertion that stops the test, since the lines below index both entries.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].plus);
  EXPECT_TRUE(seen[0].minus);
  EXPECT_FALSE(seen[0].on_second);
  EXPECT_TRUE(seen[1].plus);
  EXPECT_FALSE(seen[1].minus);
  EXPECT_TRUE(seen[1].on_second);
}

// A chosen choice that its dependence switches off hands the choice on.
TEST_F(UserDialogs, ADisabledChoiceHandsTheChoiceOn) {
  run_without_echo("set 0 0; set 1 0;");
  // The flags start at the opposite of what is expected, so the test also fails if the script
  // never runs.
  bool a_enabled = true, b_chosen = false;
  // Variable 1 is 0 and would choose a, but a needs control 0, the master, which is off. The
  // choice passes to b, and OK stores its index 1.
  open("0 0 200 200 Moves\n"
       "check 0 10 10 100 20 master\n"
       "choose 1\n"
       "[+0] 10 40 80 20 a\n"
       "10 60 80 20 b;\n"
       "closedlg\n",
       [&](Handle d) {
         a_enabled = item_enabled(d, 300);
         b_chosen = is_checked(d, 301) && !is_checked(d, 300);
         click_item(d, id_ok);
       });
  EXPECT_FALSE(a_enabled);
  EXPECT_TRUE(b_chosen);
  EXPECT_EQ(v(1), 1);
}

// Buttons switched off by "[0]" start disabled and need nothing; the land
// settings button needs landmark data otherwise.
TEST_F(UserDialogs, SwitchedOffButtonsNeedNoData) {
  bool charset_on = true, landset_on = true, tgroup_on = false;
  open("0 0 200 200 Buttons\n"
       "charset [0] 10 10 80 20 ;\n"
       "landset [0] 10 40 80 20 ;\n"
       "tgroup 10 70 80 20 ;\n"
       "closedlg\n",
       [&](Handle d) {
         charset_on = item_enabled(d, 506);
         landset_on = item_enabled(d, 507);
         tgroup_on = item_enabled(d, 509);
         click_item(d, id_cancel);
       });
  EXPECT_FALSE(charset_on);
  EXPECT_FALSE(landset_on);
  EXPECT_TRUE(tgroup_on);
  // The same button without [0] is refused while the definition is read, so no script is queued
  // for it.
  std::string out = run_without_echo("opendlg 0 0 1 1 T\nlandset 1 1 1 1 ;\nclosedlg\n;");
  EXPECT_TRUE(contains(out, "Cannot use land settings button without landmarks!")) << out;
}

TEST_F(UserDialogs, SelectionsTravelThroughTheVariablesCells) {
  // One cell for each taxon, 1 meaning selected: taxa 0 and 2 are selected at the start.
  run_without_echo("var = 20 chosen[6]; set 20 1; set 21 0; set 22 1; set 23 0; set 24 0; set 25 0;");
  queue_dialog_script("UserDlgDB", [](Handle d) {
    click_item(d, 500);
    click_item(d, id_ok);
  });
  queue_dialog_script("Selectdb", [](Handle d) {
    Handle left = dialog_item(d, 105);
    std::vector<long long> items;
    for (int i = 0; i < list_count(left); ++i) items.push_back(list_data(left, i));
    EXPECT_EQ(items, (std::vector<long long>{0, 2}));
    // List entries are found by their data, the taxon number, because positions shift as entries
    // move. Button 109 moves the marked entries from left to right and 110 moves them back the
    // other way: {0, 2} loses 0 and gains 5, so the cells end as 0 0 1 0 0 1.
    for (int i = 0; i < list_count(left); ++i) list_select(left, i, list_data(left, i) == 0);
    click_item(d, 109);
    Handle right = dialog_item(d, 106);
    for (int i = 0; i < list_count(right); ++i) list_select(right, i, list_data(right, i) == 5);
    click_item(d, 110);
    click_item(d, id_ok);
  });
  std::string out = run_without_echo("opendlg 0 0 200 200 Taxa\ntaxsel 20 10 10 80 20 ;\nclosedlg\n");
  std::vector<double> cells;
  for (int i = 0; i < 6; ++i) cells.push_back(v(20 + i));
  EXPECT_EQ(cells, (std::vector<double>{0, 0, 1, 0, 0, 1})) << out;
  EXPECT_EQ(exstatus, 1);
}

// The traditional-search button stores the command text of the search
// dialog in its variable; node picking marks nodes of the tree the spin
// before it names.
TEST_F(UserDialogs, SearchTextAndNodesGoIntoTheirVariables) {
  // The search variable has 20 cells, as schtrad refuses one with fewer than 10. Variable 1 feeds
  // the spin, so the node button works on tree 1.
  run_without_echo("var = 60 search[20]; var = 100 nodes[40]; set 1 1;");
  // Node 8 of tree 1 is picked on the preview, at the place tree 1 draws it.
  const PickingPositions at = picking_positions(1);
  queue_dialog_script("UserDlgDB", [&at](Handle d) {
    click_item(d, 504);
    // The pick and its confirmation are posted before button 503 is clicked, so that they are
    // already waiting when the picking starts.
    post_pick_click(at, 8);
    post_pick_confirm();
    click_item(d, 503);
    click_item(d, id_ok);
  });
  queue_dialog_script("TraditionalSearchDB", [](Handle d) {
    click_item(d, 111);
    // This 3 comes back in the stored text as "mult 3".
    set_item_text(d, 649, "3");
    click_item(d, id_ok);
  });
  std::string out = run_without_echo(
      "opendlg 0 0 300 200 Search\n"
      "schtrad 60 10 10 80 20 ;\n"
      "spin 0 2 1 10 40 50 20 tree\n"
      "nodsel 100 10 70 80 20 ;\n"
      "closedlg\n");
  EXPECT_EQ(exstatus, 1) << out;
  EXPECT_TRUE(starts_with(cell_string(60), "keep 0 ; ")) << cell_string(60);
  EXPECT_TRUE(contains(cell_string(60), "mult 3 = norat wag")) << cell_string(60);
  EXPECT_EQ(texts_run().size(), 0u);  // the search is stored, not run
  // The loop variable hides the fixture's v(), hence the direct call of cell_value.
  for (int v = 0; v < node_slots; ++v) EXPECT_EQ(cell_value(100 + v), v == 8 ? 1 : 0) << v;
}

TEST_F(UserDialogs, BadDefinitionsAreRefusedAndShowNothing) {
  // Definitions that each break one rule, with the message expected. The cases for limits go one
  // past them: nine choices, six spins and eleven derived dialogs, the last nested in one another,
  // since the limit counts them at every depth.
  struct Case {
    std::string definition, message;
  } cases[] = {
      {"0 0 1 1 T\nchoose 0\n1 1 1 1 only;\nclosedlg\n",
       "You need to have at least two choices...\nOtherwise, there is no choice, is there?"},
      {"0 0 1 1 T\nchoose 0\n1 1 1 1 a\n1 1 1 1 b\n1 1 1 1 c\n1 1 1 1 d\n1 1 1 1 e\n1 1 1 1 f\n1 1 1 1 g\n1 1 1 1 h\n"
       "1 1 1 1 i;\nclosedlg\n",
       "Cannot have more than 8 choices"},
      {"0 0 1 1 T\nspin 0 9 0 1 1 1 1 a\nspin 0 9 0 1 1 1 1 a\nspin 0 9 0 1 1 1 1 a\nspin 0 9 0 1 1 1 1 a\n"
       "spin 0 9 0 1 1 1 1 a\nspin 0 9 0 1 1 1 1 a\nclosedlg\n",
       "Cannot have more than 5 up-down controls in one dialog"},
      {"0 0 1 1 T\nnodsel 0 1 1 1 1 ;\nclosedlg\n", "Button \"nodsel\" must be preceded by a spin control"},
      {"0 0 1 1 T\ncheck 0 1 1 1 1 a\nnodsel 0 1 1 1 1 ;\nclosedlg\n",
       "Button \"nodsel\" must be preceded by a spin control"},
      {"0 0 1 1 T\ncheck 0 1 1 1 1 a\nframe [+3] 1 1 1 1 b\nclosedlg\n",
       "No control 3 defined yet (controls can't depend on following controls)"},
      {"0 0 1 1 T\nframe 1 1 1 1 a\nframe [+0] 1 1 1 1 b\nclosedlg\n",
       "Only check/choice controls can have subordinated controls"},
      {"0 0 1 1 T\nbutton 1 1 1 1 ;\nclosedlg\n", "Unrecognized command in dialog definition: button"},
      {"0 0 1 1 T\ncheck 5000 1 1 1 1 a\nclosedlg\n", "No variable number 5000"},
      {"0 -1 1 1 T\nclosedlg\n", "Expected positive number"},
      {"0 0 1 1 T\ntaxsel 0 1 1 1 1 x\nclosedlg\n", "Syntax error in dialog definition -- expected semicolon."},
      {"0 0 1 1 T\nschtrad 0 1 1 1 1 ;\nclosedlg\n", "Variable for Trad Search must have at least 10 cells"},
      {"0 0 1 1 T\ncheck 0 1 1 1 1 a\n+ frame [+0] 1 1 1 1 b\n=\nclosedlg\n",
       "Cannot have a control depending from two controls"},
      {"0 0 1 1 T\nsubdlg 1 1 1 1 a\n0 0 1 1 A\nsubdlg 1 1 1 1 b\n0 0 1 1 B\nsubdlg 1 1 1 1 c\n0 0 1 1 C\n"
       "subdlg 1 1 1 1 d\n0 0 1 1 D\nsubdlg 1 1 1 1 e\n0 0 1 1 E\nsubdlg 1 1 1 1 f\n0 0 1 1 F\n"
       "subdlg 1 1 1 1 g\n0 0 1 1 G\nsubdlg 1 1 1 1 h\n0 0 1 1 H\nsubdlg 1 1 1 1 i\n0 0 1 1 I\n"
       "subdlg 1 1 1 1 j\n0 0 1 1 J\nsubdlg 1 1 1 1 k\n0 0 1 1 K\nclosedlg\nclosedlg\nclosedlg\nclosedlg\nclosedlg\n"
       "closedlg\nclosedlg\nclosedlg\nclosedlg\nclosedlg\nclosedlg\nclosedlg\n",
       "Cannot have more than 10 derived dialogs (total)"},
  };
  for (const Case& c : cases) {
    run_without_echo("set 0 3;");
    // Emptied for each case, so that the check below speaks of this definition alone.
    clear_opened_dialogs();
    std::string out = run_without_echo("opendlg " + c.definition + ";");
    EXPECT_TRUE(contains(out, c.message)) << c.message << "\n---\n" << out;
    EXPECT_TRUE(opened_dialogs().empty()) << c.message;
    // Several definitions name variable 0 before the faulty part, and it still has to keep its 3.
    EXPECT_EQ(v(0), 3);
  }
}

TEST_F(UserDialogs, CladesWithoutTaxonomyAreDisabledAndWriteNothing) {
  run_without_echo("var = 40 clades[10]; set 40 1;");
  bool enabled = true;
  open("0 0 200 200 C\ncladsel 40 10 10 80 20 ;\nclosedlg\n", [&](Handle d) {
    enabled = item_enabled(d, 512);
    // Closed with OK, not cancel, to show that a disabled button leaves its cells alone even then.
    click_item(d, id_ok);
  });
  EXPECT_FALSE(enabled);
  EXPECT_EQ(v(40), 1);
  for (int i = 41; i < 50; ++i) EXPECT_EQ(v(i), 0);
}

TEST_F(UserDialogs, GetfnameStoresTheChosenFile) {
  clear_file_dialogs();
  const std::string chosen = (std::filesystem::temp_directory_path() / "qor_getfname.txt").string();
  queue_file_answer(chosen);
  std::string out = run_without_echo("getfname [*.txt] 3 write Save as;");
  // Without a terminal the console program says, once a run, what would show the dialog.
  EXPECT_TRUE(out.empty() || out == "getfname needs the window program qorw\n") << out;
  // Stops the test if no dialog was asked for, because back() on an empty list is undefined.
  ASSERT_FALSE(file_dialog_requests().empty());
  const FileDialogRequest& r = file_dialog_requests().back();
  EXPECT_TRUE(r.save);
  EXPECT_TRUE(r.overwrite_prompt);
  EXPECT_EQ(r.title, "Save as");
  EXPECT_EQ(r.filter, (std::vector<std::string>{"Expected files", "*.txt"}));
  EXPECT_EQ(cell_string(3), chosen);
  EXPECT_EQ(exstatus, 1);

  // Cancelled: the variable stays, the status is 0; the default filter.
  queue_file_answer(std::nullopt);
  // In contrast to write, read asks for a file that must exist. Without a pattern in brackets the
  // default filter applies: eight strings, which is four pairs of description and pattern.
  run_without_echo("getfname 3 read Open;");
  EXPECT_EQ(cell_string(3), chosen);
  EXPECT_EQ(exstatus, 0);
  EXPECT_TRUE(file_dialog_requests().back().must_exist);
  EXPECT_EQ(file_dialog_requests().back().filter.size(), 8u);
}

TEST_F(UserDialogs, GetfnameRefusals) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"getfname 5000 read T;", "No variable number 5000"},
      {"getfname 3 open T;", "Unidentified option in dialog syntax: open"},
      {"getfname [" + std::string(300, 'x') + "] 3 read T;", "File pattern too long"},
  };
  for (const Case& c : cases) {
    clear_file_dialogs();
    std::string out = run_without_echo(c.text);
    EXPECT_TRUE(contains(out, c.message)) << out;
    // The refusal has to come before any file dialog is requested.
    EXPECT_TRUE(file_dialog_requests().empty());
  }
  // Macros are switched off only after the loop, as the cases above need them enabled to reach
  // their own messages.
  run_without_echo("macro-;");
  std::string off = run_without_echo("getfname 3 read T;");
  EXPECT_TRUE(contains(off, "getfname legal only when macros are enabled")) << off;
}

}  // namespace
