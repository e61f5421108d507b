/*
 * Tests drive the windowed shell from code instead of by hand. Answers to file, message and font
 * dialogs are queued, scripts act inside modal dialogs, and menu ids are sent as if clicked. What
 * comes out is read back from command texts, box records, drawing operations, state-file bytes and
 * settings. The shell and the window layer keep their state in globals, so the fixture saves and
 * resets these around each test, and an answer has to be queued before the action that asks for
 * it. While a recording runner is installed the texts are caught for comparison; tests that need
 * the real effect leave it out and let the interpreter run them.
 */
#include <gtest/gtest.h>

#include <set>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "data/tree_tag_store.h"
#include "interp/command_loop.h"
#include "interp/display_buffer.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "macro/macro_language.h"
#include "platform/platform.h"
#include "platform/windows.h"
#include "test_fixtures.h"
#include "win/data_view_resets.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace fs = std::filesystem;

namespace {

// The list is a function-local static, so it outlives each test. SetUp and texts_of clear it,
// otherwise texts of an earlier command would be compared with those of the next.
std::vector<std::string>& seen_texts() {
  static std::vector<std::string> texts;
  return texts;
}

void record_text(const char* text) { seen_texts().push_back(text); }

// The window system and the shell as at a fresh start, the state file in a
// folder of the test's own, and the settings that the shell switches put
// back afterwards.
class Shell : public ::testing::Test {
 protected:
  // The present values are saved before anything is reset or overwritten, because the reset
  // functions and init_interpreter below act on the same globals. A test that changes a setting
  // not saved here has to put it back itself.
  void SetUp() override {
    kept_warn = warn_dialogs;
    kept_beep = beep_on;
    kept_watch = watch_on;
    kept_action_watch = action_watch_on;
    kept_naked = naked;
    kept_tables = optional_tables;
    kept_macros = macros_on;
    kept_taxname = taxname_on;
    kept_names = show_char_names;
    kept_screen = screen_lines;
    // The shell reads the program state: these tests start with no data set
    // and no output file, whatever earlier tests of the program left.
    kept_data_lock = data_loaded_lock;
    data_loaded_lock = 0;
    kept_log_name = log_name;
    log_name.clear();
    kept_ntrees = ntrees;
    ntrees = 0;
    reset_window_system();
    register_shell_dialogs();
    reset_shell_state();
    clear_box_record();
    // The start-up picture waits on the clock: a second passes per reading.
    set_clock_step_ms(1000);
    // The folder is both where the state file is written and where the help page is looked for, so
    // tests can create, damage or miss these files without touching an installed copy.
    dir = fresh_temp_dir("qor_shell", true);
    set_system_directory(dir.string());
    seen_texts().clear();
    // With warnings on, some rows ask before they run (736 does), and a test that queued no answer
    // would not get its text. Tests of the questions switch this on themselves.
    warn_dialogs = 0;
    beep_on = 0;
    init_interpreter();
  }

  // Runs even when an ASSERT has left the test body early, so it has to undo whatever a
  // half-finished test may leave. The runner goes first, so that nothing sent during the resets is
  // recorded.
  void TearDown() override {
    set_clock_step_ms(0);
    menu_action_runner = nullptr;
    reset_shell_state();
    reset_window_system();
    set_system_directory("");
    clear_box_record();
    warn_dialogs = kept_warn;
    beep_on = kept_beep;
    watch_on = kept_watch;
    action_watch_on = kept_action_watch;
    naked = kept_naked;
    optional_tables = kept_tables;
    macros_on = kept_macros;
    taxname_on = kept_taxname;
    show_char_names = kept_names;
    screen_lines = kept_screen;
    data_loaded_lock = kept_data_lock;
    log_name = kept_log_name;
    ntrees = kept_ntrees;
    // Refusing a state file of another version sets this flag, which would otherwise carry over to
    // the tests that follow.
    quit_requested = 0;
    fs::remove_all(dir);
  }

  // A main window with its menu, as start-up leaves it (without running the
  // interpreter's start-up texts).
  void open_main_window() {
    // The parts are built in the order they depend on each other: the menu before it is attached,
    // the window before its font and status bar, and the sizes last, once there is a window with
    // both to measure.
    shell_running = 1;
    main_menu = build_main_menu();
    main_window = create_window("MyWin", "QOR", main_window_proc, 0, 0, {0, 0, 1000, 700});
    set_window_menu(main_window, main_menu);
    window_dc(main_window).select_font("Tred", 18);
    status_bar = create_control(main_window, 101, ControlKind::status, "NADA!");
    update_client_sizes(0);
  }

  // Runs one menu command with the recorder installed and returns just the texts of that command.
  // The result is a copy, so a later call, which clears the shared list, does not change it. The
  // runner is taken away again, so a command run afterwards by other means has its real effect.
  std::vector<std::string> texts_of(int id) {
    seen_texts().clear();
    menu_action_runner = record_text;
    run_menu_command(id);
    menu_action_runner = nullptr;
    return seen_texts();
  }

  // Compares the whole text and ignores the title. It looks at all boxes since the record was last
  // cleared, so a box shown earlier in the same test satisfies it too; call clear_box_record first
  // where that matters.
  bool box_shown(const std::string& text) {
    for (const MessageBoxRecord& box : shown_boxes())
      if (box.text == text) return true;
    return false;
  }

  fs::path dir;
  // Each of these pairs a line in SetUp with one in TearDown. A new setting that tests change
  // needs all three places, or its value leaks into later tests of the same program.
  unsigned char kept_warn = 0, kept_beep = 0, kept_watch = 0, kept_action_watch = 0, kept_naked = 0,
                kept_tables = 0, kept_macros = 0, kept_taxname = 0, kept_names = 0;
  int kept_screen = 0, kept_data_lock = 0, kept_ntrees = 0;
  std::string kept_log_name;
};

using Texts = std::vector<std::string>;

}  // namespace

// ---- Menu commands ---------------------------------------------------------------

TEST_F(Shell, EveryPlainMenuRowRunsItsCommandText) {
  open_main_window();
  // Texts are compared byte for byte, so blanks before or after a semicolon count as part of the
  // expected command.
  const std::vector<std::pair<int, const char*>> expected = {
      {502, "log/;"}, {593, "log /&;"}, {892, "tsave/;"}, {721, "save;"}, {729, "tplot; "}, {803, "ttag;"},
      {804, "ttag-;"}, {793, "tgroup;"}, {794, "tgroup*;"}, {965, "tcomp >;"}, {964, "tcomp =;"},
      {686, "condense;"}, {688, "tequal;"}, {828, "pruntax ;"}, {820, "tchoose;"}, {132, "mrp;"},
      {923, "sort ; "}, {683, "incltax;"}, {922, "incltax];"}, {684, "tnod;"}, {960, "taxonomy;"},
      {961, "taxonomy/;"}, {959, "taxon +;"}, {952, "taxonomy *;"}, {140, "mono;"}, {141, "mono*;"},
      {694, "reroot;"}, {753, "apo;"}, {680, "apo-;"}, {893, "apo[;"}, {730, "apo[-;"}, {981, "apo > ;"},
      {754, "map;"}, {681, "map-;"}, {806, "map[;"}, {894, "map[-;"}, {948, "lmark map;"}, {909, " recons ;"},
      {682, "bleng * ;"}, {670, "length;"}, {671, "fit*;"}, {494, "fit;"}, {685, "cscor;"}, {901, "xcomp;"},
      {902, "xcomp*;"}, {657, "taxc+;taxc-;"}, {796, "agroup;"}, {797, "agroup*;"}, {937, "cc[;"}, {938, "cc+;"},
      {939, "cc(;"}, {209, "cost;"}, {940, "cc/;"}, {941, "cc=;"}, {707, "min;"}, {708, "cnames;"},
      {800, "xgroup;"}, {801, "xgroup*;"}, {905, "xgroup/;"}, {989, "xlink-.;"}, {991, "vlink;"},
      {992, "vlink!;"}, {993, "vlink=;"}, {790, "force * ; "}, {597, "xread*;"}, {914, "dmer*;"},
      {955, "taxonomy];"}, {963, "macro=; copytree[;"}, {822, "tgroup/;"}, {896, "nstates dna ;"},
      {900, "nstates prot; "}, {897, "nstates 8 ; "}, {898, "nstates 16 ; "}, {899, "nstates 32 ; "},
      {904, "nstates min ; "},
  };
  // The table of the menu and this list agree row for row.
  EXPECT_EQ(menu_text_rows().size(), expected.size());
  // The size check above notices a row added to the menu table but not to this list, and this loop
  // notices a row whose text or id has changed. Neither check would be enough alone.
  for (const auto& [id, text] : expected) EXPECT_EQ(texts_of(id), Texts{text}) << "menu id " << id;
}

// The row's text is the opposite of the present setting: a flag of 0 gives the command that
// switches it on, a flag of 1 the one that switches it off. The recorder only catches the text, so
// the test sets the flag by hand between the two calls.
TEST_F(Shell, SwitchRowsRunTheCommandThatFlipsTheSetting) {
  open_main_window();
  struct Case {
    int id;
    unsigned char* flag;
    const char* when_off;
    const char* when_on;
  } cases[] = {
      {675, &macros_on, "macro =;", "macro -;"},       {705, &warn_dialogs, "warn =;", "warn -;"},
      {302, &naked, "naked =;", "naked -;"},           {703, &optional_tables, "table =;", "table -;"},
      {821, &taxname_on, "taxname =;", "taxname -;"},  {706, &show_char_names, "cname  =;", "cname  -;"},
      {700, &absincl_on, "absincl=;", "absincl-;"},    {945, &gaps_as_missing, "nstates nogaps;", "nstates gaps;"},
  };
  for (const Case& c : cases) {
    // Some of these flags, such as absincl_on and gaps_as_missing, are not among those the fixture
    // saves, so every case restores its own.
    unsigned char kept = *c.flag;
    *c.flag = 0;
    EXPECT_EQ(texts_of(c.id), Texts{c.when_off}) << c.id;
    *c.flag = 1;
    EXPECT_EQ(texts_of(c.id), Texts{c.when_on}) << c.id;
    *c.flag = kept;
  }
  // The watch row differs from the rows above: it flips its flag while the text is merely
  // recorded. Starting from 1, the first call gives the off command and leaves 0, the second gives
  // the on command and leaves 1.
  watch_on = 1;
  EXPECT_EQ(texts_of(704), Texts{"watch-;"});
  EXPECT_EQ(watch_on, 0);
  EXPECT_EQ(texts_of(704), Texts{"watch=;"});
  EXPECT_EQ(watch_on, 1);
}

TEST_F(Shell, FileRowsPutTheChosenNameIntoTheirText) {
  open_main_window();
  struct Case {
    int id;
    const char* chosen;
    const char* text;
  } cases[] = {
      {100, "c:\\my data.qor", "p c:\\my^data.qor;"},
      {725, "t.ctf", "shortread t.ctf;"},
      // The reader takes the DNA setting itself once the file is read.
      {973, "seq s.fas", "p & seq^s.fas;"},
      {501, "out put.out", "log out^put.out;"},
      {933, "a.out", "log+a.out;"},
      {592, "m.emf", "log &m.emf;"},
      {934, "t.ctf", "tsave t.ctf ;"},
      {935, "t.ctf", "tsave t.ctf +;"},
      {936, "t.tre", "tsave*t.tre ;"},
      {891, "t.tre", "tsave*t.tre +;"},
      {979, "p.svg", "ttag & p.svg thick 3 legup 5 ; "},
      {980, "p.svg", "ttag & p.svg thick 3 color legup 5 ; "},
      {104, "d.nex", "export *+ d.nex ;"},
      {976, "d.fas", "export ! d.fas ;"},
  };
  for (const Case& c : cases) {
    // One answer is queued for each run, since the command opens its file dialog while it runs. A
    // blank in the name becomes "^" in the command text, so "my data.qor" turns into "my^data.qor"
    // and stays one word for the interpreter.
    queue_file_answer(std::string(c.chosen));
    EXPECT_EQ(texts_of(c.id), Texts{c.text}) << c.id;
  }
  // A cancelled dialog runs nothing; an empty name for an output file warns.
  queue_file_answer(std::nullopt);
  EXPECT_TRUE(texts_of(100).empty());
  queue_file_answer(std::string());
  EXPECT_TRUE(texts_of(501).empty());
  EXPECT_TRUE(box_shown("OPEN OUTPUT ABORTED"));
  // A name that would end the command text is refused.
  queue_file_answer(std::string("x;quit"));
  EXPECT_TRUE(texts_of(100).empty());
  queue_file_answer(std::string("a\"b.qor"));
  EXPECT_TRUE(texts_of(100).empty());
  EXPECT_TRUE(box_shown("File names with \";\" or quotes cannot be used in commands"));
}

TEST_F(Shell, TreeFileRowsAddTheSavesThatApply) {
  open_main_window();
  // The tag flag is not saved by the fixture, so the test keeps it. Both values are set because
  // the text depends on them: with 2 trees and tags present the .tre row adds "save;save*;", while
  // the .ctf row adds only "save;". With no trees, as in the test before, neither is added.
  int kept_trees = ntrees, kept_tags = tree_tags_present;
  ntrees = 2;
  tree_tags_present = 1;
  queue_file_answer(std::string("t.tre"));
  EXPECT_EQ(texts_of(891), Texts{"tsave*t.tre +;save;save*;"});
  queue_file_answer(std::string("t.ctf"));
  EXPECT_EQ(texts_of(934), Texts{"tsave t.ctf ;save;"});
  ntrees = kept_trees;
  tree_tags_present = kept_tags;
}

TEST_F(Shell, OldFilesRerunWithTheirKind) {
  open_main_window();
  // The newest entry comes first, so data.qor, added second, has id 5000 and the tree file 5001.
  // The kind given here picks the command on a rerun: 0 runs "proc", 2 runs "shor".
  add_old_file_entry("trees file.ctf", 2);
  add_old_file_entry("data.qor", 0);
  EXPECT_EQ(texts_of(5000), Texts{"proc data.qor;"});
  EXPECT_EQ(texts_of(5001), Texts{"shor trees^file.ctf;"});
  EXPECT_EQ(kept_kind, 2);
}

TEST_F(Shell, DialogRowsOpenTheirDialogs) {
  open_main_window();
  // Until their procedures exist the rows say they are not implemented.
  register_menu_dialog(menu_dialog_rows()[0].dialog, nullptr);
  EXPECT_TRUE(texts_of(menu_dialog_rows()[0].id).empty());
  EXPECT_TRUE(box_shown("Sooorry, option is not implemented yet"));
  for (const MenuDialogRow& row : menu_dialog_rows()) {
    // A template with a name and no controls is enough, because the procedure registered below
    // ends the dialog while it is being initialised and nothing in it is ever clicked.
    DialogTemplate dialog;
    dialog.name = row.dialog;
    register_dialog_template(dialog);
    register_menu_dialog(row.dialog, [](Handle box, unsigned message, long long, long long) -> long long {
      // 0: the group dialogs are opened again while they end with 1.
      if (message == msg_init_dialog) end_dialog(box, 0);
      return 0;
    });
  }
  for (const MenuDialogRow& row : menu_dialog_rows()) {
    // Choosing and resetting the blocks open lists of their own; merging,
    // comparing and the data editors begin with file dialogs or their own
    // checks.
    static const std::set<std::string> actions = {"ActiveBlocksDB", "ResetBlocksDB", "MergeFilesDB", "ImportTpsDB",
                                                  "MergeTagsDB",    "CompareFilesDB", "EditCharacterDB", "EditTaxonDB"};
    if (actions.count(row.dialog)) continue;
    // Cleared for each row, so that the size check proves that this row opened exactly one dialog.
    // The check is an ASSERT because the next line reads the first element.
    clear_opened_dialogs();
    EXPECT_TRUE(texts_of(row.id).empty());
    ASSERT_EQ(opened_dialogs().size(), 1u) << row.id;
    EXPECT_EQ(opened_dialogs()[0], row.dialog) << row.id;
  }
}

TEST_F(Shell, UnknownIdsAndUnbuiltDialogsSaySo) {
  open_main_window();
  // Sent through the window procedure and not by run_menu_command, so the path of a real click is
  // followed down to its answer for an id that no row claims.
  send_message(main_window, msg_command, 12345);
  ASSERT_EQ(shown_boxes().size(), 1u);
  EXPECT_EQ(shown_boxes()[0].text, "Sooorry, option is not implemented yet");
  EXPECT_EQ(shown_boxes()[0].title, "Ooops. . . ");
  // Tool 864 sends the Monophyly popup's id, which the table does not handle.
  int kept = ntrees;
  ntrees = 1;
  send_message(main_window, msg_command, 864);
  ntrees = kept;
  EXPECT_EQ(shown_boxes().size(), 2u);
}

TEST_F(Shell, ClearingTreesAsksOnlyWithWarnings) {
  open_main_window();
  // No box answer is queued here: with warnings off the command must go out without a question.
  // After warn_dialogs is set, the answer "no" suppresses the text and "yes" lets it through.
  EXPECT_EQ(texts_of(736), Texts{"keep0;"});
  warn_dialogs = 1;
  queue_box_answer(BoxAnswer::no);
  EXPECT_TRUE(texts_of(736).empty());
  queue_box_answer(BoxAnswer::yes);
  EXPECT_EQ(texts_of(736), Texts{"keep0;"});
}

TEST_F(Shell, ViewWithoutTreesRefusesAndStaysInTheTextView) {
  open_main_window();
  int kept = ntrees;
  ntrees = 0;
  run_menu_command(612);
  ntrees = kept;
  EXPECT_EQ(tree_view_mode, 0);
  EXPECT_TRUE(box_shown("Tree(s) are required"));
}

TEST_F(Shell, FontSizeStaysBetweenSixAndFiftyFive) {
  open_main_window();
  // Eighty steps are more than the 49 units between 6 and 55, so even steps of one unit reach the
  // limit, and the remaining ones check that the size stays there.
  for (int i = 0; i < 80; ++i) run_menu_command(931);
  EXPECT_EQ(line_height, 6);
  for (int i = 0; i < 80; ++i) run_menu_command(932);
  EXPECT_EQ(line_height, 55);
}

TEST_F(Shell, HelpStartsTheViewerWithThePageAsOneArgument) {
  open_main_window();
  run_menu_command(108);
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix
  // and leaves the rest of the message, which may name the folder, out of the comparison.
  EXPECT_TRUE(shown_boxes().back().text.rfind("File \"qor.htm\" must be in directory", 0) == 0);
  std::string page = (dir / "qor.htm").string();
  std::FILE* f = std::fopen(page.c_str(), "w");
  std::fputs("<html></html>", f);
  std::fclose(f);
  std::vector<std::string> started;
  // The hook stands in for starting a program and answers 0 as a successful start. It refers to
  // the local "started", so it has to be removed before the test ends; that happens below, where
  // the failing viewer needs a real attempt anyway.
  set_spawn_hook([&](const std::vector<std::string>& argv) {
    started = argv;
    return 0;
  });
  help_viewer = "viewer";
  run_menu_command(108);
  EXPECT_EQ(started, (std::vector<std::string>{"viewer", page}));
  // A viewer that cannot be started is reported.
  set_spawn_hook(nullptr);
  help_viewer = "/nonexistent/viewer";
  run_menu_command(108);
  EXPECT_TRUE(shown_boxes().back().text.rfind("Could not spawn HELP", 0) == 0);
  // The fixture does not save the viewer's name, so it is put back by hand.
  help_viewer = "xdg-open";
}

TEST(SpawnWithoutShell, ArgumentsReachTheProgramUnread) {
  // A shell would run the second command; started directly, "true" gets the
  // text as one argument and succeeds.
  EXPECT_EQ(spawn_and_wait({"true", "x; exit 3"}), 0);
  // The program's own exit status comes back, here 1. A program that could not be started gives
  // -1, which keeps the two kinds of failure apart.
  EXPECT_EQ(spawn_and_wait({"false"}), 1);
  EXPECT_EQ(spawn_and_wait({"/nonexistent/program"}), -1);
}

// ---- Menu state --------------------------------------------------------------------

TEST_F(Shell, MenuStateFollowsDataAndBatchMode) {
  open_main_window();
  // Holds only because SetUp zeroes data_loaded_lock. With data loaded the expectations below
  // would describe another state of the menu.
  ASSERT_FALSE(data_loaded());
  update_menu_state();
  // The item is used without a test for nullptr, which is what find_menu_item gives for an id not
  // in the menu. Ask here only for ids that the main menu contains.
  auto enabled = [](int id) { return find_menu_item(main_menu, id)->enabled; };
  EXPECT_TRUE(enabled(988));   // interactions can be enabled before data
  EXPECT_FALSE(enabled(502));  // output goes to the standard output
  EXPECT_FALSE(enabled(832));
  EXPECT_FALSE(enabled(654));
  EXPECT_FALSE(enabled(810));
  EXPECT_TRUE(enabled(809));
  // The setting and the check mark run in opposite directions: the row shows node numbers, so it
  // is checked when naked is 0 and unchecked when naked is 1.
  naked = 0;
  update_menu_state();
  EXPECT_TRUE(find_menu_item(main_menu, 302)->checked);
  naked = 1;
  update_menu_state();
  EXPECT_FALSE(find_menu_item(main_menu, 302)->checked);
  // In batch mode every item not grayed for batches is available.
  start_batch_recording();
  // Starting a recording is followed by an explicit update before the items are read. Rows 809 and
  // 810, which start and end a recording, change places: before it only 809 is available, during
  // it only 810.
  update_menu_state();
  EXPECT_TRUE(enabled(654));
  EXPECT_TRUE(enabled(502));
  EXPECT_TRUE(enabled(810));
  EXPECT_FALSE(enabled(809));
  EXPECT_FALSE(enabled(24));
  EXPECT_FALSE(enabled(924));
  set_menus_normal();
}

// The dependence rows read the links' own state: switching the links off
// keeps the rules, so the row that switches them back stays available and
// runs the opposite command.
TEST_F(Shell, DependenceRowsFollowTheLinks) {
  open_main_window();
  run_without_echo("xlinks=5; xread 2 4 a 00 b 1- c 11 d 0- ; xlinks 0:1 < 1 - >;");
  ASSERT_TRUE(data_loaded());
  // The item is looked up again on every call and returned as a copy, so each check sees the state
  // after the latest update_menu_state.
  auto item = [](int id) { return *find_menu_item(main_menu, id); };
  update_menu_state();
  EXPECT_TRUE(item(994).enabled);
  EXPECT_TRUE(item(994).checked);
  EXPECT_EQ(texts_of(994), Texts{"xlink];"});
  run_without_echo("xlinks ];");
  update_menu_state();
  EXPECT_TRUE(item(994).enabled);
  EXPECT_FALSE(item(994).checked);
  EXPECT_EQ(texts_of(994), Texts{"xlink[;"});
  run_without_echo("xlinks [; xlinks=0;");
}

// ---- Command-line window -------------------------------------------------------------

TEST_F(Shell, CommandLineRunsTypedTextsAndKeepsTheirHistory) {
  open_main_window();
  open_command_window();
  menu_action_runner = record_text;
  Handle edit_owner = command_window;
  // The line break is what enters the command. The text then goes out with a semicolon added, the
  // history keeps it without one, and the edit line is emptied.
  type_item_text(edit_owner, command_edit_id, "mult\r\n");
  EXPECT_EQ(seen_texts(), Texts{"mult;"});
  EXPECT_EQ(command_history(), Texts{"mult"});
  EXPECT_EQ(item_text(edit_owner, command_edit_id), "");
  // Entering it again adds nothing and points the recall at it.
  type_item_text(edit_owner, command_edit_id, "hold 5");
  // Typing replaces what is in the line, so this gives one "hold 5;" and not the text twice. The
  // call before had no line break, so nothing ran then.
  type_item_text(edit_owner, command_edit_id, "hold 5\r\n");
  // A line break in the middle enters the command too: the parts on both sides are joined to
  // "mult", which is already in the history and so is not added again.
  type_item_text(edit_owner, command_edit_id, "mu\r\nlt");
  EXPECT_EQ(seen_texts(), (Texts{"mult;", "hold 5;", "mult;"}));
  EXPECT_EQ(command_history(), (Texts{"mult", "hold 5"}));
  EXPECT_EQ(command_history_position(), 1);
  // "/" walks back through the history and wraps to the newest.
  clear_command_history();
  for (const char* c : {"a\r\n", "b\r\n", "c\r\n"}) type_item_text(edit_owner, command_edit_id, c);
  std::vector<std::string> recalled;
  for (int i = 0; i < 4; ++i) {
    type_item_text(edit_owner, command_edit_id, "/");
    recalled.push_back(item_text(edit_owner, command_edit_id));
  }
  EXPECT_EQ(recalled, (Texts{"c", "b", "a", "c"}));
  // The recalled text is selected as a whole, here the one character of "c", so what the user
  // types next replaces it.
  EXPECT_EQ(edit_selection(edit_owner, command_edit_id), (std::pair<int, int>{0, 1}));
  menu_action_runner = nullptr;
}

TEST_F(Shell, CommandHistoryKeepsTheLastTen) {
  open_main_window();
  open_command_window();
  // With an empty history the recall key leaves the line empty and is not kept as text.
  type_item_text(command_window, command_edit_id, "/");
  EXPECT_EQ(item_text(command_window, command_edit_id), "");
  // Eleven commands go in, c0 to c10, and the oldest is dropped, so c1 is now at the front. The
  // semicolon is cut off before a command is stored.
  for (int i = 0; i < 11; ++i) {
    std::string command = "c";
    command += std::to_string(i);
    command += ";";
    add_command_history(command);
  }
  ASSERT_EQ(command_history().size(), 10u);
  EXPECT_EQ(command_history().front(), "c1");
  EXPECT_EQ(command_history().back(), "c10");
}

TEST_F(Shell, CommandLineSingleKeysPageAndTooLongTextsAreRefused) {
  open_main_window();
  open_command_window();
  menu_action_runner = record_text;
  // A lone "-" is taken as a key and removed from the line. The same character followed by others
  // is ordinary text and stays.
  type_item_text(command_window, command_edit_id, "-");
  EXPECT_EQ(item_text(command_window, command_edit_id), "");
  type_item_text(command_window, command_edit_id, "-x");
  EXPECT_EQ(item_text(command_window, command_edit_id), "-x");
  EXPECT_TRUE(seen_texts().empty());
  // The line break is seen within the first 198 characters; a command of
  // 195 runs whole, a longer one is refused and stays in the line.
  std::string long_text(195, 'a');
  // 195 characters and the "b" make 196, and with the two of the line break 198, so the break is
  // still seen but the command is one too long. The text must stay in the line so that the user
  // can shorten it. Without the "b" the same text runs.
  type_item_text(command_window, command_edit_id, long_text + "b\r\n");
  EXPECT_TRUE(seen_texts().empty());
  EXPECT_EQ(item_text(command_window, command_edit_id), long_text + "b");
  ASSERT_FALSE(shown_boxes().empty());
  EXPECT_EQ(shown_boxes().back().text, "Command text too long");
  type_item_text(command_window, command_edit_id, long_text + "\r\n");
  ASSERT_EQ(seen_texts().size(), 1u);
  EXPECT_EQ(seen_texts()[0], long_text + ";");
  menu_action_runner = nullptr;
}

// ---- State file ---------------------------------------------------------------------

TEST_F(Shell, StateFileIsWrittenAndReadBackByteForByte) {
  // The values set from here on are meant to differ from what is put in place before loading, so
  // that a field which is not written or not read back shows up below.
  report_on = 1;
  tools_shown = 1;
  tool_on[3] = 0;
  std::swap(tool_ids[0], tool_ids[5]);
  tree_view_command_name = "Tree-Viewing Mode";
  auto_shift = 0;
  colour_mapping = 1;
  mapping_colours[9] = {1, 2, 3};
  add_old_file_entry("first file.qor", 0);
  add_old_file_entry("trees.ctf", 2);
  ASSERT_TRUE(save_state_file());
  std::string written = file_bytes(state_file_path());
  EXPECT_EQ(written, state_file_image());
  EXPECT_FALSE(fs::exists(state_file_path() + ".tmp"));
  // The blank of a name is stored as "^".
  EXPECT_NE(written.find("first^file.qor "), std::string::npos);

  reset_shell_state();
  // Set by hand to the opposite of what was saved, so the checks after the load can pass only if
  // the file supplied the values.
  auto_shift = 1;
  colour_mapping = 0;
  mapping_colours = {};
  ASSERT_TRUE(load_state_file());
  EXPECT_EQ(auto_shift, 0);
  EXPECT_EQ(colour_mapping, 1);
  EXPECT_EQ(tool_on[3], 0);
  // In the default table slot i holds first_tool_id + i. Slots 0 and 5 were exchanged before
  // saving, so slot 0 now has to hold the id of slot 5.
  EXPECT_EQ(tool_ids[0], first_tool_id + 5);
  ASSERT_EQ(old_files().size(), 2u);
  EXPECT_EQ(old_files()[1].name, "first file.qor");
  EXPECT_EQ(old_files()[0].kind, 2);
  // Building the image again from the loaded state has to give the same bytes, which covers stored
  // fields that are not checked one by one above.
  EXPECT_EQ(state_file_image(), written);
}

TEST_F(Shell, StateFileWithToolsHiddenKeepsTheDefaultTools) {
  tools_shown = 0;
  // The tool is switched off before the image is made and the defaults are restored after it. It
  // is still on after reading, so settings of hidden tools do not travel through the file; only
  // the fact that they are hidden does.
  tool_on[0] = 0;
  std::string image = state_file_image();
  init_tool_table();
  ASSERT_TRUE(read_state_image(image));
  EXPECT_EQ(tool_on[0], 1);
  EXPECT_EQ(tools_shown, 0);
}

TEST_F(Shell, DamagedStateFilesAreRefusedAndTheDefaultsKept) {
  // The tools have to be shown, because a reader takes no tool settings from an image made with
  // them hidden, and the altered tool id below would then not be tested. The old-file entry serves
  // the check for an empty list in the loop.
  tools_shown = 1;
  add_old_file_entry("a.qor", 0);
  std::string good = state_file_image();
  reset_shell_state();
  std::vector<std::string> damaged;
  // Cut at every length: the header, the tools, the numbers, the colours.
  for (size_t n = 0; n + 1 < good.size(); ++n) damaged.push_back(good.substr(0, n));
  std::string bad_tool = good;
  bad_tool[std::strlen(program_version) + 1 + 2 + 2] = 60;  // a tool id beyond the 44 tools
  damaged.push_back(bad_tool);
  std::string no_nul = good;
  no_nul[std::strlen(program_version) + 1 + 1] = 'x';  // the command name never ends
  damaged.push_back(no_nul.substr(0, std::strlen(program_version) + 3));
  std::string long_name = good.substr(0, good.size() - 1) + std::string(300, 'n') + " \1 ";
  damaged.push_back(long_name);
  // Every damaged image must give exactly one box and leave the state as it was. The undamaged
  // image names a.qor, so an empty list of old files shows that no entry is taken over before the
  // damage is noticed.
  for (const std::string& bytes : damaged) {
    clear_box_record();
    auto_shift = 1;
    colour_mapping = 0;
    EXPECT_FALSE(read_state_image(bytes)) << bytes.size();
    ASSERT_EQ(shown_boxes().size(), 1u) << bytes.size();
    EXPECT_EQ(shown_boxes()[0].text, corrupt_state_message);
    EXPECT_EQ(auto_shift, 1);
    EXPECT_TRUE(old_files().empty());
  }
  // A file far too large for a state file is not read at all.
  std::FILE* f = std::fopen(state_file_path().c_str(), "wb");
  std::string big(100000, 'x');
  std::fwrite(big.data(), 1, big.size(), f);
  std::fclose(f);
  clear_box_record();
  // The answer here is true although the file was refused, so a caller learns of the refusal from
  // the box and not from the return value.
  EXPECT_TRUE(load_state_file());
  EXPECT_TRUE(box_shown(corrupt_state_message));
}

TEST_F(Shell, StateFileOfAnotherVersionAsksFirst) {
  // Only the version and the blank after it are exchanged; the rest is a valid image. The image is
  // not read after either answer, and "no" in addition asks the program to quit.
  std::string other = "0.9 " + state_file_image().substr(std::strlen(program_version) + 1);
  queue_box_answer(BoxAnswer::yes);
  auto_shift = 1;
  EXPECT_FALSE(read_state_image(other));
  EXPECT_EQ(quit_requested, 0);
  queue_box_answer(BoxAnswer::no);
  EXPECT_FALSE(read_state_image(other));
  EXPECT_EQ(quit_requested, 1);
  quit_requested = 0;
}

TEST_F(Shell, FailedStateWritesLeaveTheOldFile) {
  ASSERT_TRUE(save_state_file());
  std::string before = file_bytes(state_file_path());
  // A folder where the temporary file should go: the write fails and the
  // state file stays as it was.
  fs::create_directory(state_file_path() + ".tmp");
  // Changes what would be written, so that equal bytes afterwards prove that the old file was kept
  // and not rewritten with the same content.
  auto_shift = !auto_shift;
  EXPECT_FALSE(save_state_file());
  EXPECT_EQ(file_bytes(state_file_path()), before);
  fs::remove(state_file_path() + ".tmp");
}

TEST_F(Shell, OldFilesKeepFiveWithTheNewestFirst) {
  open_main_window();
  // Six names go into a list of five: each new one is put in front, so "f" leads, "b" is last and
  // "a" has dropped out.
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) add_old_file_entry(name, 0);
  ASSERT_EQ(old_files().size(), 5u);
  EXPECT_EQ(old_files()[0].name, "f");
  EXPECT_EQ(old_files()[4].name, "b");
  add_old_file_entry("D", 1);
  ASSERT_EQ(old_files().size(), 5u);
  EXPECT_EQ(old_files()[0].name, "D");
  EXPECT_EQ(old_files()[1].name, "f");
  // The File menu shows them before eXit, numbered, checked by kind.
  std::vector<MenuItem> items = popup_items(main_menu, 716);
  auto exit_at = std::find_if(items.begin(), items.end(), [](const MenuItem& m) { return m.id == 102; });
  // The next line reads the item before eXit, so eXit must not be the first item of the menu.
  ASSERT_NE(exit_at, items.begin());
  EXPECT_TRUE((exit_at - 1)->separator);
  // Labels count from 1 while the ids count from 5000. The first entry has kind 1 and is checked,
  // the second has kind 0 and is not.
  EXPECT_EQ(find_menu_item(main_menu, 5000)->text, "&1 D");
  EXPECT_TRUE(find_menu_item(main_menu, 5000)->checked);
  EXPECT_FALSE(find_menu_item(main_menu, 5001)->checked);
  // With this switch off new names are ignored and the list stays as it is. Row 823 then empties
  // the list and takes the entries out of the menu as well.
  store_new_files = 0;
  add_old_file_entry("g", 0);
  EXPECT_EQ(old_files()[0].name, "D");
  run_menu_command(823);
  EXPECT_TRUE(old_files().empty());
  EXPECT_EQ(find_menu_item(main_menu, 5000), nullptr);
}

// ---- Status bar and progress windows -----------------------------------------------

TEST_F(Shell, StatusBarPartsAndTexts) {
  open_main_window();
  move_window(main_window, {0, 0, 1000, 700});
  set_status_parts(main_window);
  // The values are the right-hand edges of the five parts, and the last one equals the window's
  // width of 1000.
  EXPECT_EQ(status_part_edges(), (std::vector<int>{200, 400, 600, 990, 1000}));
  ASSERT_FALSE(data_loaded());
  EXPECT_EQ(status_part_text(0), "No data read");
  EXPECT_EQ(status_part_text(3), "No log file open");
  int kept = ntrees;
  ntrees = 3;
  tree_view_mode = 1;
  view_locked = 0;
  shown_tree = 0;
  draw_status_bar(main_window);
  EXPECT_EQ(status_part_text(1), "Tree 0 of 3 (UNLOCKED)");
  // The help of a tool takes over the part that otherwise tells about the log file. An id without
  // help text, here 100, brings the log text back. SetUp empties log_name, so that text is known.
  show_tool_help(845);
  EXPECT_EQ(status_part_text(3), "Toggle tree-viewing mode");
  show_tool_help(100);
  EXPECT_EQ(status_part_text(3), "No log file open");
  tree_view_mode = 0;
  ntrees = kept;
  start_batch_recording();
  draw_status_bar(main_window);
  EXPECT_EQ(status_part_text(0), "BATCH MODE");
  EXPECT_EQ(status_part_text(1), "0 clicks");
  set_menus_normal();
}

// ---- Tools and information dialogs ----------------------------------------------------

TEST_F(Shell, ToolsStandInTheMenuBarAfterThePopups) {
  open_main_window();
  // All tools are switched on whatever the defaults are. The bar then holds 8 popups, one
  // separator and 44 tools with the ids 836 to 879, which makes 8 + 45 items.
  tool_on.fill(1);
  show_tools();
  std::vector<MenuItem> bar = menu_bar_items(main_menu);
  ASSERT_EQ(bar.size(), 8u + 45u);
  EXPECT_TRUE(bar[8].separator);
  EXPECT_EQ(bar[9].id, 836);
  EXPECT_EQ(bar.back().id, 879);
  // Hiding and showing again must neither double the tools nor leave any behind, nor change their
  // order; the loop below compares the ids one by one.
  hide_tools();
  EXPECT_EQ(menu_bar_items(main_menu).size(), 8u);
  show_tools();
  std::vector<MenuItem> again = menu_bar_items(main_menu);
  ASSERT_EQ(again.size(), bar.size());
  for (size_t i = 0; i < bar.size(); ++i) EXPECT_EQ(again[i].id, bar[i].id);
}

TEST_F(Shell, ChoosingToolsOrdersTheMenuBar) {
  open_main_window();
  init_tool_table();
  show_tools();
  // The user moves "Sort trees" (878) into the tools shown.
  queue_dialog_script("ToolEditdb", [](Handle dialog) {
    Handle other = dialog_item(dialog, 106);
    for (int i = 0; i < list_count(other); ++i)
      if (list_data(other, i) == 878 - first_tool_id) list_select(other, i, true);
    click_item(dialog, 110);
    click_item(dialog, id_ok);
  });
  edit_tools();
  EXPECT_EQ(tool_on[18], 1);
  EXPECT_EQ(tool_ids[18], 878);
  std::vector<MenuItem> bar = menu_bar_items(main_menu);
  EXPECT_EQ(bar.back().id, 878);
}

TEST_F(Shell, ToolActionsNeedWhatTheyActOn) {
  open_main_window();
  int kept = ntrees;
  ntrees = 0;
  menu_action_runner = record_text;
  // Without trees the tool does nothing, and shows no box either. With one tree the same tool
  // sends its command.
  run_tool(838);
  EXPECT_TRUE(seen_texts().empty());
  EXPECT_TRUE(shown_boxes().empty());
  ntrees = 1;
  run_tool(838);
  EXPECT_EQ(seen_texts(), Texts{"scor;"});
  queue_file_answer(std::string("t.ctf"));
  run_tool(856);
  EXPECT_EQ(seen_texts().back(), "tsave t.ctf;save; tsave/;");
  ntrees = kept;
  run_tool(855);
  EXPECT_TRUE(box_shown("Must read data before trees"));
  start_batch_recording();
  // The refusal comes before anything is recorded, so the count of actions stays 0.
  run_tool(848);
  EXPECT_TRUE(box_shown("Cannot run batch within batch"));
  EXPECT_EQ(action_count, 0);
  set_menus_normal();
  menu_action_runner = nullptr;
}

TEST_F(Shell, AboutBoxShowsTheVersion) {
  open_main_window();
  std::string version_line;
  // The text has to be copied while the dialog is open, and the script then closes the dialog
  // itself with its OK button.
  queue_dialog_script("ABOUTDB", [&](Handle dialog) {
    version_line = item_text(dialog, 102);
    click_item(dialog, id_ok);
  });
  show_about();
  EXPECT_EQ(version_line, std::string("Version ") + program_version);
}

// ---- Search and go-to in the display -------------------------------------------------

namespace {

void fill_display(int lines) {
  clear_display();
  for (int i = 0; i < lines; ++i) display_append(("line " + std::to_string(i) + (i % 7 == 3 ? " needle" : "") + "\n").c_str());
}

}  // namespace

TEST_F(Shell, SearchRepeatsFromTheLastHit) {
  OutputCapture capture;
  open_main_window();
  fill_display(20);  // "needle" on lines 3, 10 and 17
  std::vector<int> tops;
  queue_dialog_script("SEARCHTEXTDB", [&](Handle dialog) {
    // Typed in capitals while the display has small letters, so the hits also show that the search
    // ignores case. Each click on OK goes on after the last hit, and the dialog stays open between
    // them.
    type_item_text(dialog, 100, "NEEDLE");
    for (int i = 0; i < 3; ++i) {
      click_item(dialog, id_ok);
      tops.push_back(display_top_line());
    }
    queue_box_answer(BoxAnswer::no);
    click_item(dialog, id_ok);
  });
  run_menu_command(924);
  EXPECT_EQ(tops, (std::vector<int>{3, 10, 17}));
  EXPECT_TRUE(box_shown("\nString \"NEEDLE\" not found!\n\nStart search from beggining of buffer ? "));
}

TEST_F(Shell, SearchTextsOfSixtyCharactersAreRefused) {
  OutputCapture capture;
  open_main_window();
  fill_display(5);
  bool open_after = false;
  queue_dialog_script("SEARCHTEXTDB", [&](Handle dialog) {
    type_item_text(dialog, 100, std::string(60, 'x'));
    click_item(dialog, id_ok);
    // Read between the two attempts: the text of 60 characters must leave the dialog open for a
    // correction. The 59 characters that follow are searched for, which the second box proves.
    open_after = !dialog_ended(dialog);
    type_item_text(dialog, 100, std::string(59, 'x'));
    queue_box_answer(BoxAnswer::no);
    click_item(dialog, id_ok);
  });
  run_menu_command(924);
  EXPECT_TRUE(open_after);
  EXPECT_TRUE(box_shown("String too long (max.: 60 characters)"));
  EXPECT_TRUE(box_shown("\nString \"" + std::string(59, 'x') + "\" not found!\n\nStart search from beggining of buffer ? "));
}

TEST_F(Shell, GoToLineBringsTheLineToTheTop) {
  OutputCapture capture;
  open_main_window();
  fill_display(40);
  scroll_display(-(display_line_count() + 1));
  scroll_display(display_line_count());
  std::string shown;
  queue_dialog_script("GOTOLINEDB", [&](Handle dialog) {
    shown = item_text(dialog, 105);
    set_item_text(dialog, 105, "12");
    click_item(dialog, id_ok);
  });
  run_menu_command(831);
  EXPECT_EQ(shown, "0");
  EXPECT_EQ(display_top_line(), 12);
}

TEST_F(Shell, ViewCommandSearchesTheDisplayInTheShell) {
  OutputCapture capture;
  open_main_window();
  fill_display(20);
  find_in_display("needle");
  EXPECT_EQ(display_top_line(), 3);
  find_in_display("needle");
  EXPECT_EQ(display_top_line(), 10);
}

// ---- Batch menus ----------------------------------------------------------------------

namespace {

// Copies the recorded texts up to the terminating NUL. In front of each action stands one byte: 1
// for an action recorded with a scope, 2 for a plain one. An empty batch that was read from a file
// leaves a single semicolon.
std::string text_of_actions() { return std::string(action_text); }

}  // namespace

TEST_F(Shell, RecordedMenusAreReplayedWithTheSameTexts) {
  OutputCapture capture;
  open_main_window();
  init_interpreter();
  start_batch_recording();
  run_menu_command(675);                      // macro =;
  run_menu_command(302);                      // naked -; (the setting is on)
  // The flag decides how the next action is stored: with a scope of its own and the mark 1. It has
  // to be set back at once, or the actions that follow would take scopes too.
  menu_scope = 1;
  run_shell_action("macro-;");
  menu_scope = 0;
  EXPECT_EQ(action_count, 3);
  EXPECT_EQ(scoped_action_count, 1);
  EXPECT_EQ(text_of_actions(), "\2macro =;\2naked -;\1macro-;");
  EXPECT_EQ(recorded_action_name(0), "Settings/EnableMacros");
  EXPECT_EQ(recorded_action_name(1), "Format/ShowNodeNumbers");
  EXPECT_EQ(recorded_action_name(150), "(Name Unrecorded)");
  // The toggles flipped their settings while recording.
  EXPECT_EQ(macros_on, 1);
  // Recording carried out the toggles as well, so the settings are returned to their values from
  // before it. Otherwise the replay at the end could pass without doing anything.
  macros_on = 0;
  naked = 1;
  set_menus_normal();

  // Saved, cleared and read back: the same texts and names.
  std::string image = batch_file_image();
  clear_batch_actions(1);
  EXPECT_EQ(batch_defined, 0);
  ASSERT_TRUE(read_batch_image(image, "x.bmn"));
  EXPECT_EQ(text_of_actions(), "\2macro =;\2naked -;\1macro-;");
  EXPECT_EQ(recorded_action_name(1), "Format/ShowNodeNumbers");
  // A batch that was read back has to produce the same file again, which covers its scopes and
  // counts beyond the texts and names checked above.
  EXPECT_EQ(batch_file_image(), image);

  // Executing runs them in order: macros on, then off again.
  capture.clear();
  // Replay uses the stored texts: the first sets macros_on to 1, the second naked to 0, the third
  // macros_on back to 0. The count is still 3 afterwards, so replayed actions are not recorded
  // once more.
  execute_batch();
  EXPECT_TRUE(contains(capture.str(), "Macros")) << capture.str();
  EXPECT_EQ(macros_on, 0);
  EXPECT_EQ(naked, 0);
  EXPECT_EQ(replaying_actions, 0);
  EXPECT_EQ(action_count, 3);
  naked = 1;
}

TEST_F(Shell, ScopedActionsStopAtTheWorkingSlot) {
  OutputCapture capture;
  open_main_window();
  start_batch_recording();
  menu_scope = 1;
  // Twenty actions are sent and 19 are stored, because one slot stays reserved as the working slot
  // in which the next scope is chosen. The last one is refused with a box and not counted.
  for (int i = 0; i < 20; ++i) run_shell_action("tplot;");
  menu_scope = 0;
  EXPECT_EQ(scoped_action_count, 19);
  EXPECT_EQ(action_count, 19);
  EXPECT_TRUE(box_shown("20 actions with scopes were already stored (max.=20)"));
  // Plain actions still fit.
  run_shell_action("tplot;");
  EXPECT_EQ(action_count, 20);
  set_menus_normal();
}

TEST_F(Shell, TheThreeHundredAndFirstActionIsRefused) {
  OutputCapture capture;
  open_main_window();
  start_batch_recording();
  // 300 actions fit. The one after them is refused and also ends the recording, so later commands
  // are not taken for recorded ones.
  for (int i = 0; i < 301; ++i) run_shell_action("c;");
  EXPECT_EQ(action_count, 300);
  EXPECT_TRUE(box_shown("No further actions can be stored"));
  EXPECT_EQ(recording_actions, 0);
}

TEST_F(Shell, BatchFileBitSetsAndEmptyBatches) {
  OutputCapture capture;
  batch_max_taxa = 10;
  batch_max_chars = 10;
  batch_max_trees = 10;
  start_batch_recording();
  set_menus_normal();
  std::string empty = batch_file_image();
  // Octal 12 is the 10 set for each maximum above, stored as two bytes with the low one first. The
  // length 14 has to be given because the text contains NUL bytes, at the first of which a plain
  // literal would end.
  EXPECT_EQ(empty, std::string("\12\0\12\0\12\0\24\0\0\0\0\0;\3", 14));
  // One scoped action choosing taxa 0, 8 and 9: two bytes for ten items.
  start_batch_recording();
  scope_taxa[0] = scope_taxa[8] = scope_taxa[9] = 1;
  scope_taxa[12] = 1;  // room for nodes, not written
  menu_scope = 1;
  run_shell_action("tplot;");
  menu_scope = 0;
  set_menus_normal();
  std::string image = batch_file_image();
  // Ten items need two bytes per set, and the three sets fill the last six bytes. Bits count from
  // the lowest: taxon 0 gives byte 1, taxa 8 and 9 give the lowest two bits of the second byte,
  // which is 3. The trees come last: ten chosen bits are 0xff and 3.
  std::string sets = image.substr(image.size() - 6);
  EXPECT_EQ(sets.substr(0, 2), std::string("\1\3", 2));
  EXPECT_EQ(sets.substr(4, 2), std::string("\xff\3", 2));  // every tree
  clear_batch_actions(1);
  ASSERT_TRUE(read_batch_image(empty, "e.bmn"));
  EXPECT_EQ(action_count, 0);
  EXPECT_EQ(text_of_actions(), ";");
  batch_max_taxa = 100;
  batch_max_chars = 300;
  batch_max_trees = 1000;
}

TEST_F(Shell, DamagedBatchFilesAreRefusedAndTheBatchKept) {
  OutputCapture capture;
  start_batch_recording();
  menu_scope = 1;
  run_shell_action("tplot;");
  menu_scope = 0;
  run_shell_action("sort;");
  set_menus_normal();
  std::string good = batch_file_image();
  std::string kept_text = text_of_actions();
  std::vector<std::string> damaged;
  // Every shorter length is tried, the empty file and the file without its last byte included, and
  // after the loop one byte too many. The length therefore has to fit exactly.
  for (size_t n = 0; n < good.size(); ++n) damaged.push_back(good.substr(0, n));
  damaged.push_back(good + "x");
  std::string wrong_count = good;
  wrong_count[8] = 5;  // five actions claimed, two in the text
  damaged.push_back(wrong_count);
  // The batch in memory has two actions, and both its text and its count must survive each
  // refusal, so a file has to be checked as a whole before it replaces anything.
  for (const std::string& bytes : damaged) {
    clear_box_record();
    EXPECT_FALSE(read_batch_image(bytes, "bad.bmn")) << bytes.size();
    EXPECT_TRUE(box_shown("Not a batch-menu file, or a damaged one: bad.bmn")) << bytes.size();
    EXPECT_EQ(text_of_actions(), kept_text);
    EXPECT_EQ(action_count, 2);
  }
}

TEST_F(Shell, BatchFilesAddToABatchWithTheSameMaxima) {
  OutputCapture capture;
  start_batch_recording();
  run_shell_action("a;");
  set_menus_normal();
  std::string one = batch_file_image();
  // The file has the same maxima as the batch in memory, so its action is added behind the
  // existing one and the batch holds the same text twice.
  ASSERT_TRUE(read_batch_image(one, "one.bmn"));
  EXPECT_EQ(action_count, 2);
  EXPECT_EQ(text_of_actions(), "\2a;\2a;");
  // Other maxima: replace only when the user says so.
  std::string other = one;
  // Byte 0 is the low byte of the largest number of taxa, changed here from its old value to 50.
  // The answer "no" leaves both actions in place; "yes" drops them and takes the file's one action
  // together with its maximum.
  other[0] = 50;
  queue_box_answer(BoxAnswer::no);
  EXPECT_FALSE(read_batch_image(other, "other.bmn"));
  EXPECT_EQ(action_count, 2);
  queue_box_answer(BoxAnswer::yes);
  EXPECT_TRUE(read_batch_image(other, "other.bmn"));
  EXPECT_EQ(action_count, 1);
  EXPECT_EQ(batch_max_taxa, 50);
  clear_batch_actions(1);
  batch_max_taxa = 100;
}

TEST_F(Shell, EditingBatchesKeepsTheChosenActionsInOrder) {
  OutputCapture capture;
  open_main_window();
  start_batch_recording();
  for (const char* text : {"a;", "b;", "c;"}) run_shell_action(text);
  set_menus_normal();
  queue_dialog_script("BATCHEDITDB", [](Handle dialog) {
    Handle left = dialog_item(dialog, 105);
    // Moving "b;" away closes the gap, so index 1 then means "c;". Moving that up puts it in front
    // of "a;", which gives the order c, a once OK is clicked.
    list_select(left, 1, true);  // "b;" goes to the actions to delete
    click_item(dialog, 109);
    list_select(left, 1, true);  // "c;" moves up above "a;"
    click_item(dialog, 113);
    click_item(dialog, id_ok);
  });
  edit_batch_actions();
  EXPECT_EQ(text_of_actions(), "\2c;\2a;");
  EXPECT_EQ(action_count, 2);
  // The first action does not move further up.
  queue_dialog_script("BATCHEDITDB", [](Handle dialog) {
    Handle left = dialog_item(dialog, 105);
    list_select(left, 0, true);
    // The other entry is deselected explicitly, so that only the first one is asked to move up,
    // which must change nothing.
    list_select(left, 1, false);
    click_item(dialog, 113);
    click_item(dialog, id_ok);
  });
  edit_batch_actions();
  EXPECT_EQ(text_of_actions(), "\2c;\2a;");
}

TEST_F(Shell, BatchMenusRecordedThroughTheMenusAndReadByProcedure) {
  OutputCapture capture;
  open_main_window();
  init_interpreter();
  queue_dialog_script("STARTBATCHDB", [](Handle dialog) { click_item(dialog, id_ok); });
  run_menu_command(809);
  ASSERT_EQ(recording_actions, 1);
  run_menu_command(675);
  run_menu_command(810);
  std::string file = (dir / "menus.bmn").string();
  // Row 826 opens a file dialog for the name to save to, so the answer has to be waiting before
  // the row runs.
  queue_file_answer(file);
  run_menu_command(826);
  clear_batch_actions(1);
  // Recording row 675 also switched the macros on. They are switched off here, so the 1 found
  // below can come only from the replayed batch.
  macros_on = 0;
  capture.clear();
  std::string run = "p :" + file + ";";
  run_shell_action(run);
  EXPECT_EQ(macros_on, 1) << capture.str();
  EXPECT_TRUE(contains(capture.str(), "Stored 1 menu actions from")) << capture.str();
  EXPECT_EQ(replaying_actions, 0);
  macros_on = 0;
  // A file that cannot be opened stops the command.
  capture.clear();
  clear_box_record();
  run_shell_action("p :" + (dir / "none.bmn").string() + ";");
  // The message may arrive in the printed output or in a box, so both places are searched.
  bool reported = contains(capture.str(), "Cannot open file");
  for (const MessageBoxRecord& box : shown_boxes()) reported = reported || contains(box.text, "Cannot open file");
  EXPECT_TRUE(reported) << capture.str();
}

// ---- The shell from start to end ------------------------------------------------------

TEST_F(Shell, StartsRunsAMenuCommandAndQuits) {
  OutputCapture capture;
  macros_on = 0;
  // The user's clicks, in order: "Enable Macros", a command typed in the
  // command line, then "eXit".
  post_class_message("MyWin", msg_command, 675);
  post_class_message("MyWin", msg_command, 102);
  char program[] = "qor";
  char* argv[] = {program, nullptr};
  int code = shell_main(1, argv);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(macros_on, 1) << capture.str();
  EXPECT_TRUE(fs::exists(state_file_path()));
  EXPECT_EQ(shell_running, 0);
  EXPECT_FALSE(window_exists(main_window));
  macros_on = 0;
  // The next start reads the state it left.
  auto_shift = 0;
  post_class_message("MyWin", msg_command, 102);
  EXPECT_EQ(shell_main(1, argv), 0);
  EXPECT_EQ(auto_shift, 1);
}

TEST_F(Shell, ArgumentsRunAsFilesThenAsOneCommandLine) {
  OutputCapture capture;
  std::vector<std::string> texts;
  menu_action_runner = record_text;
  // Posted before the start, so that the message loop finds an exit once the start-up texts have
  // run; without it shell_main would have nothing that tells it to stop.
  post_class_message("MyWin", msg_command, 102);
  std::string a = "x.run;mult", b = "hold", c = "5;";
  char program[] = "qor";
  // The arguments are joined with blanks to "x.run;mult hold 5;" and divided at the first
  // semicolon. What stands before it is run as a file, the rest as one command line to which a
  // further semicolon is added, hence the two at the end.
  char* argv[] = {program, a.data(), b.data(), c.data(), nullptr};
  shell_main(4, argv);
  menu_action_runner = nullptr;
  // The start-up text first; then the file, then the command line.
  std::vector<std::string> seen = seen_texts();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[seen.size() - 2], "p  x.run;");
  EXPECT_EQ(seen.back(), "mult hold 5;;");
}

TEST_F(Shell, MissingFontsAskWhetherToGoOn) {
  OutputCapture capture;
  set_available_fonts({});
  queue_box_answer(BoxAnswer::no);
  post_class_message("MyWin", msg_command, 102);
  char program[] = "qor";
  char* argv[] = {program, nullptr};
  EXPECT_EQ(shell_main(1, argv), 0);
  ASSERT_FALSE(shown_boxes().empty());
  EXPECT_TRUE(contains(shown_boxes().back().text, "are not available"));
  EXPECT_FALSE(fs::exists(state_file_path()));
  // The start was broken off before the message loop, so the posted exit may still be waiting and
  // would otherwise end a later loop.
  clear_message_queue();
}

TEST_F(Shell, WindowCommandMinimisesAndRestores) {
  OutputCapture capture;
  open_main_window();
  run_commands("window -;");
  EXPECT_EQ(window_show_state(main_window), ShowState::minimized);
  EXPECT_EQ(main_window_minimized, 1);
  run_commands("window =;");
  EXPECT_EQ(main_window_minimized, 0);
  std::string wrong = run_commands("window x;");
  EXPECT_TRUE(contains(wrong, "Wrong argument")) << wrong;
}

// ---- Painting and the drawing record ---------------------------------------------------

TEST_F(Shell, LongLinesAreClippedAndWideIndentsShifted) {
  OutputCapture capture;
  open_main_window();
  clear_display();
  display_append((std::string(5000, 'x') + "\n").c_str());
  scroll_display(-(display_line_count() + 1));
  scroll_display(display_line_count());
  paint_main_window();
  const std::vector<DrawOp>& ops = window_dc(main_window).ops();
  ASSERT_FALSE(ops.empty());
  // Of the 5000 characters 3200 are drawn, followed by one mark that shows that the line goes on.
  EXPECT_EQ(ops[0].str.size(), 3201u);
  EXPECT_EQ(ops[0].str.back(), '\xbb');
  // Every line indented by 40 blanks in 80 columns: the view starts there.
  clear_display();
  for (int i = 0; i < 3; ++i) display_append((std::string(40, ' ') + std::string(100, 't') + " text of some length here\n").c_str());
  scroll_display(-(display_line_count() + 1));
  scroll_display(display_line_count());
  // The window is exactly 80 columns wide. Each line is longer than that and begins with 40
  // blanks, so showing it from column 0 would waste half of the view.
  move_window(main_window, {0, 0, 80 * char_width, 700});
  update_client_sizes(0);
  text_column = 0;
  paint_main_window();
  // Text starts 10 units from the edge, and the shared indent of 40 columns moves the start that
  // far to the left, so the first visible letter stands at the margin.
  EXPECT_EQ(window_dc(main_window).ops()[0].x, 10 - 40 * char_width);
  std::string svg = window_dc(main_window).to_svg(100, 100);
  EXPECT_TRUE(contains(svg, "<?xml version=\"1.0\"?>"));
  EXPECT_TRUE(contains(svg, "text of some length here</text>"));
}

TEST(DrawingRecord, SvgEscapesTexts) {
  DeviceContext dc;
  dc.select_font("Tred", 18);
  dc.text_out(0, 0, "a<b & \"c\">");
  dc.move_to(1, 2);
  dc.line_to(3, 4);
  std::string svg = dc.to_svg(10, 10);
  EXPECT_TRUE(contains(svg, "a&lt;b &amp; &quot;c&quot;&gt;")) << svg;
  EXPECT_TRUE(contains(svg, "<line x1=\"1\" y1=\"2\" x2=\"3\" y2=\"4\"")) << svg;
}

// A moving mouse leaves one move per window in the queue, the latest, and
// never jumps over a click: the order of what the person did is kept.
TEST(MouseMoves, QueuedMovesOfAWindowMergeUpToItsNextMessage) {
  reset_window_system();
  std::vector<std::string> log;
  // Makes one window procedure per name. The name is captured by value because the parameter is
  // gone when the procedure runs, the log by reference so that both windows write to the same one.
  auto logger = [&](const char* name) {
    return [&, name](Handle, unsigned m, long long w, long long l) -> long long {
      if (m == msg_mouse_move)
        log.push_back(std::string(name) + " move " + std::to_string(l & 0xffff) + "," + std::to_string(l >> 16) +
                      " held " + std::to_string(w));
      if (m == msg_left_up) log.push_back(std::string(name) + " up");
      return 0;
    };
  };
  Handle a = create_window("a", "", logger("a"));
  Handle b = create_window("b", "", logger("b"));
  post_mouse_move(a, 1, 2, 0);
  post_mouse_move(b, 7, 7, 0);
  post_mouse_move(a, 3, 4, mouse_left_held);  // merges over b's move
  post_message(a, msg_left_up, 0, 3 | 4 << 16);
  post_mouse_move(a, 5, 6, 0);  // after the click: a new one
  post_mouse_move(a, 300, 200, mouse_ctrl_held | mouse_right_held);
  // Six messages were posted and four remain: the first two moves of window a became one, which
  // keeps its place before b's move, then come b's move, the click, and one move merged from the
  // two after the click.
  EXPECT_EQ(queued_message_count(), 4);
  run_message_loop();
  EXPECT_EQ(log, (std::vector<std::string>{"a move 3,4 held 1", "b move 7,7 held 0", "a up",
                                           "a move 300,200 held 10"}));
}

TEST(ModalLoop, NestedDialogsDispatchEveryWindowsMessages) {
  reset_window_system();
  std::vector<std::string> log;
  Handle other = create_window("other", "", [&](Handle, unsigned m, long long w, long long) -> long long {
    if (m == msg_command) log.push_back("other " + std::to_string(w));
    return 0;
  });
  DialogTemplate outer{"Outer", "", {{id_ok, ControlKind::button, "OK"}}};
  DialogTemplate inner{"Inner", "", {{id_ok, ControlKind::button, "OK"}}};
  register_dialog_template(outer);
  register_dialog_template(inner);
  auto closes_on_ok = [&](const char* name) {
    return [&, name](Handle dialog, unsigned m, long long w, long long) -> long long {
      if (m == msg_command && w == id_ok) {
        log.push_back(std::string(name) + " ok");
        end_dialog(dialog, 7);
      }
      return 0;
    };
  };
  long long inner_result = 0;
  // The script runs as soon as the dialog opens. It first posts to another window and then opens
  // the inner dialog, whose loop has to deliver both posts to that window before its own OK. The
  // outer OK is posted only after the inner dialog has returned, which fixes the order of the log.
  queue_dialog_script("Outer", [&](Handle dialog) {
    post_message(other, msg_command, 1);
    inner_result = dialog_box("Inner", dialog, closes_on_ok("inner"));
    post_message(dialog, msg_command, id_ok);
  });
  queue_dialog_script("Inner", [&](Handle dialog) {
    post_message(other, msg_command, 2);
    post_message(dialog, msg_command, id_ok);
  });
  long long result = dialog_box("Outer", 0, closes_on_ok("outer"));
  EXPECT_EQ(result, 7);
  EXPECT_EQ(inner_result, 7);
  EXPECT_EQ(log, (std::vector<std::string>{"other 1", "other 2", "inner ok", "outer ok"}));
  // A dialog nobody answers ends as cancelled once the queue runs dry.
  EXPECT_EQ(dialog_box("Inner", 0, closes_on_ok("inner")), 0);
  // A name without a template gives -1, so a caller can tell this from a dialog that was
  // cancelled, which gives 0.
  EXPECT_EQ(dialog_box("Unknown", 0, nullptr), -1);
  reset_window_system();
}

TEST_F(Shell, EachScopedActionKeepsItsOwnSlot) {
  OutputCapture capture;
  start_batch_recording();
  menu_scope = 1;
  scope_taxa[1] = 1;
  run_shell_action("first;");  // slot 0: taxon 1
  // The working slot starts as a copy of the scope just stored, so taxon 1 would be chosen again
  // if it were not cleared here.
  scope_taxa[1] = 0;
  scope_taxa[2] = 1;
  run_shell_action("second;");  // slot 1: taxon 2 (the working slot started from slot 0)
  menu_scope = 0;
  run_shell_action("plain;");
  set_menus_normal();
  select_action_scope(0);
  EXPECT_EQ(scope_taxa[1], 1);
  EXPECT_EQ(scope_taxa[2], 0);
  select_action_scope(1);
  EXPECT_EQ(scope_taxa[1], 0);
  EXPECT_EQ(scope_taxa[2], 1);
  // A slot beyond the batch leaves the scope where it was.
  int* kept = scope_taxa;
  select_action_scope(500);
  EXPECT_EQ(scope_taxa, kept);
  EXPECT_EQ(text_of_actions(), "\1first;\1second;\2plain;");
  clear_batch_actions(1);
}

TEST_F(Shell, CommandTextsTooLongForTheBufferAreRefused) {
  open_main_window();
  menu_action_runner = record_text;
  std::string huge(9000, 'x');
  // A text that does not fit is refused as a whole and not cut, since a shortened command could
  // still be a valid one with another meaning. The next call shows that the buffer is usable
  // again.
  DOQOR("p %s;", huge.c_str());
  EXPECT_TRUE(seen_texts().empty());
  EXPECT_TRUE(box_shown("Command text too long"));
  DOQOR("edit ] %i %i %i %i ;", 0, 5, 3, 8);
  EXPECT_EQ(seen_texts(), Texts{"edit ] 0 5 3 8 ;"});
  menu_action_runner = nullptr;
}

TEST_F(Shell, ReplayErrorsNameTheActionAndStopTheBatch) {
  OutputCapture capture;
  open_main_window();
  start_batch_recording();
  run_menu_command(675);  // named "Settings/EnableMacros"
  run_shell_action("nosuchcommandxyz;");
  run_shell_action("macro -;");
  set_menus_normal();
  unsigned char kept = macros_on;
  // Recording had switched the macros on, so they are set to 0 here. A 1 after the replay means
  // that the first action ran and that the third, which would switch them off, did not.
  macros_on = 0;
  execute_batch();
  bool named = false;
  for (const MessageBoxRecord& box : shown_boxes())
    if (box.title == "ERROR executing batch" && contains(box.text, "\n\nWhile on menu action Nr. 1: Settings/EnableMacros"))
      named = true;
  EXPECT_TRUE(named);
  // The action after the error did not run: macros stay on.
  EXPECT_EQ(macros_on, 1);
  EXPECT_EQ(replaying_actions, 0);
  macros_on = kept;
}

TEST_F(Shell, ReplayOnLargerDataSeesNothingChosenBeyondTheBatch) {
  OutputCapture capture;
  batch_max_taxa = 4;
  start_batch_recording();
  menu_scope = 1;
  run_shell_action("tplot;");
  menu_scope = 0;
  set_menus_normal();
  int kept = ntax;
  ntax = 50;
  select_action_scope(0);
  // The batch was recorded for at most 4 taxa, but with 50 the scope needs twice as many entries
  // to have room for the nodes. Index 99 is the last of them and must read as not chosen. No data
  // set is loaded; only the count is changed.
  EXPECT_EQ(scope_taxa[2 * 50 - 1], 0);
  ntax = kept;
  clear_batch_actions(1);
  batch_max_taxa = 100;
}

TEST_F(Shell, PrintingFillsEachPageToItsHeight) {
  OutputCapture capture;
  open_main_window();
  clear_display();
  for (int i = 0; i < 25; ++i) display_append(("printed line " + std::to_string(i) + "\n").c_str());
  // With no answer queued the print dialog counts as cancelled.
  run_menu_command(267);  // cancelled: nothing printed
  EXPECT_TRUE(printed_documents().empty());
  // A page of 30 + 10 lines of 18 units holds 10 lines.
  queue_print_answer(30 + 10 * 18);
  run_menu_command(267);
  ASSERT_EQ(printed_documents().size(), 1u);
  const PrintedDocument& document = printed_documents()[0];
  EXPECT_EQ(document.name, "Printing QOR text buffer");
  ASSERT_EQ(document.pages.size(), 3u);
  EXPECT_EQ(document.pages[0].size(), 10u);
  EXPECT_EQ(document.pages[2].size(), 5u);
  EXPECT_EQ(document.pages[1][0].str, "printed line 10");
  EXPECT_EQ(document.pages[1][9].y, 30 + 9 * 18);
}

TEST_F(Shell, TypedNumbersAndNamesMoveBatchActions) {
  OutputCapture capture;
  open_main_window();
  start_batch_recording();
  for (int id : {675, 302, 705}) run_menu_command(id);
  set_menus_normal();
  // The three rows flipped their settings while being recorded. They are put back before the
  // dialog is used.
  macros_on = 0;
  naked = 1;
  warn_dialogs = 0;
  std::vector<std::string> refusals;
  queue_dialog_script("BATCHEDITDB", [&](Handle dialog) {
    set_item_text(dialog, 111, "7");
    click_item(dialog, 109);
    set_item_text(dialog, 111, "1");
    click_item(dialog, 110);  // already among the actions to execute
    set_item_text(dialog, 111, "nodenumbers");
    click_item(dialog, 109);  // by name, without regard to case
    set_item_text(dialog, 111, "zzz");
    click_item(dialog, 109);
    // The refusals are copied now, while just the first three have been shown; the box about
    // actions that are not adjacent comes later and is checked separately.
    for (const MessageBoxRecord& box : shown_boxes()) refusals.push_back(box.text);
    EXPECT_EQ(item_text(dialog, 107), "2 Actions to execute");
    // A double click brings it back.
    list_select(dialog_item(dialog, 106), 0, true);
    double_click_list(dialog, 106);
    EXPECT_EQ(list_count(dialog_item(dialog, 105)), 3);
    // The first and the third action are selected with a gap between them, which the move button
    // has to refuse. After that the action with number 1 is removed again by typing its number, so
    // "macro =;" and "warn =;" remain.
    list_select(dialog_item(dialog, 105), 0, true);
    list_select(dialog_item(dialog, 105), 2, true);
    click_item(dialog, 114);  // not adjacent
    set_item_text(dialog, 111, "1");
    click_item(dialog, 109);
    click_item(dialog, id_ok);
  });
  edit_batch_actions();
  EXPECT_EQ(refusals, (Texts{"Only 3 items (0-2) to select from!", "Item 1 is already selected",
                             "Name doesn't match any selected item"}));
  EXPECT_TRUE(box_shown("Only contiguous actions can be moved together"));
  EXPECT_EQ(text_of_actions(), "\2macro =;\2warn =;");
  // Names are cut to their 32-byte slot.
  EXPECT_EQ(recorded_action_name(1), "Settings/ReportLevelsIssueWarni");
  clear_batch_actions(1);
}

TEST_F(Shell, TreeViewKeysMoveTheDiagramAndCycleTrees) {
  open_main_window();
  ntrees = 3;
  tree_view_mode = 1;
  view_offset_x = view_offset_y = 20;
  auto key = [](int k) { send_message(main_window, msg_key_down, k); };
  key(key_page_down);
  key(key_left);
  // Page down moves the diagram up by 100, from 20 to -80, while the left key moves it to the
  // right by one level_step.
  EXPECT_EQ(view_offset_y, -80);
  EXPECT_EQ(view_offset_x, 20 + level_step);
  // Home: the root's stub of 20 pixels whole inside a margin of 10.
  key(key_home);
  EXPECT_EQ(view_offset_x, 30);
  EXPECT_EQ(view_offset_y, 20);
  shown_tree = 0;
  key(key_f7);
  EXPECT_EQ(shown_tree, 2);  // from the first to the last
  key(key_f8);
  EXPECT_EQ(shown_tree, 0);  // and from the last to the first
  // Forty presses are meant to go past the limits, so that the gap is seen to stop at level_step
  // in one direction and at 0 in the other.
  for (int i = 0; i < 40; ++i) key(key_f11);
  EXPECT_EQ(node_box_gap, level_step);
  for (int i = 0; i < 40; ++i) key(key_f12);
  EXPECT_EQ(node_box_gap, 0);
  branch_width = 1;
  key(key_f1);
  key(key_f1);
  EXPECT_EQ(branch_width, 0);
  key(key_esc);
  EXPECT_EQ(tree_view_mode, 0);
  branch_width = 1;
}

TEST_F(Shell, FontDialogChangesTheDisplayFont) {
  open_main_window();
  // No answer is queued for the font dialog yet, so it ends as cancelled and the face chosen by
  // open_main_window stays.
  run_menu_command(106);  // cancelled
  EXPECT_EQ(display_face, "Tred");
  queue_font_answer(FontChoice{"Terminal", 24});
  run_menu_command(106);
  EXPECT_EQ(display_face, "Terminal");
  EXPECT_EQ(line_height, 24);
  EXPECT_EQ(row_step, 24);
}

TEST_F(Shell, ClosingAsksAboutUnsavedDataThenSavesTheState) {
  open_main_window();
  data_loaded_lock = 1;
  int kept = data_changed;
  data_changed = 1;
  queue_box_answer(BoxAnswer::no);
  // The handle is copied before the window is closed, because the check below has to ask about
  // this window whatever the global holds by then.
  Handle window = main_window;
  send_message(window, msg_close);
  bool asked = false;
  for (const MessageBoxRecord& box : shown_boxes())
    if (contains(box.text, "You have an unsaved data set!")) asked = true;
  EXPECT_TRUE(asked);
  EXPECT_FALSE(window_exists(window));
  // The exit sequence wrote the state file and asked the loop to end.
  EXPECT_TRUE(fs::exists(state_file_path()));
  QueuedMessage message;
  // get_message answers false for the quit message, which is what ends a message loop, but still
  // fills in the message so that the exit code can be read from wparam.
  EXPECT_FALSE(get_message(&message));
  EXPECT_EQ(message.message, msg_quit);
  EXPECT_EQ(message.wparam, 0);
  data_changed = kept;
  data_loaded_lock = 0;
}
