// The dialogs of the landmark, weighting, resampling, taxonomy, colour and
// custom-search menus, driven as a user would: controls set, buttons
// clicked, and the command texts that reach the command loop compared with
// what each dialog must build; refused values run nothing and change no
// setting.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "engine/collapse.h"
#include "interp/command_loop.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "landmarks/landmark_data.h"
#include "platform/platform.h"
#include "platform/windows.h"
#include "search/bbreak.h"
#include "search/drift.h"
#include "search/mult.h"
#include "search/ratchet.h"
#include "search/sectors.h"
#include "search/tree_fusing.h"
#include "search/xmult.h"
#include "weights/auto_weighting.h"
#include "weights/implied_weights.h"
#include "test_fixtures.h"
#include "win/analysis_dialogs.h"
#include "win/display_engine.h"
#include "win/list_selection.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

// One command text as it reached the runner, with the scope in force at that moment. The three
// vectors are copies of flag arrays, one int per taxon, character or tree, not lists of numbers:
// with 6 taxa, {0, 1, 0, 0, 1, 0} means that taxa 1 and 4 are flagged. Copies are needed because
// the tests look at them after the menu command is over, when menu_scope is back at 0.
struct Seen {
  std::string text;
  int scoped = 0;
  std::vector<int> taxa, chars, trees;
  int silent = 0;
};

// Held in a function-local static so that the plain function record, the fixture and the tests
// share one list. It outlives a single test, which is why SetUp and run_dialog empty it.
std::vector<Seen>& seen() {
  static std::vector<Seen> texts;
  return texts;
}

// Takes the place of the command loop while menu_action_runner points here: the text is noted and
// not run. A dialog's command therefore changes neither data nor settings in these tests unless
// the runner is set back to null first.
void record(const char* text) {
  Seen s{text, menu_scope, {}, {}, {}};
  // A null scope pointer leaves its vector empty. The lengths come from ntax, nchar and ntrees at
  // the time of the call, so a vector always fits the data then in memory, also after a test has
  // read another matrix.
  if (scope_taxa) s.taxa.assign(scope_taxa, scope_taxa + ntax);
  if (scope_chars) s.chars.assign(scope_chars, scope_chars + nchar);
  if (scope_trees) s.trees.assign(scope_trees, scope_trees + ntrees);
  s.silent = silent_flags;
  seen().push_back(s);
}

// Keeps only the texts, for comparison with a list of expected strings. Tests that also check
// scope or silent flags read seen() itself, which still holds the last run until the next
// run_dialog empties it.
std::vector<std::string> texts() {
  std::vector<std::string> out;
  for (const Seen& s : seen()) out.push_back(s.text);
  return out;
}

using Act = std::function<void(Handle)>;

// Six taxa, numbered 0 to 5 in the order given, three characters and two trees. Tests depend on
// these sizes: the taxon list "1 4" gives six flags, two trees make slopes available in
// resampling, and fewer than 10 taxa rule out sectorial searches.
constexpr const char* small_matrix =
    "xread 3 6 alpha 000 beta 011 gamma 111 delta 110 aemon 100 zeta 001;\n"
    "tread (0 (1 (2 (3 (4 5)))))*(0 (2 (1 (3 (4 5)))));\n";
// A numeric character, then two 2-D configurations (characters 1 and 2).
constexpr const char* landmark_matrix =
    "xread 3 4 &[num] a 0\nb 1\nc 0\nd 1\n&[landmark 2d] a 0,0 1,1 | 0,0\nb 4,0 2,1 | 1,0\nc 2,3 1,5 | 2,0\n"
    "d 2,3 1,4 | 3,0\n;";
// Landmarks only: one 2-D and one 3-D configuration (characters 0 and 1).
constexpr const char* landmarks_2d_3d =
    "xread 2 4 &[landmark 2d] a 0,0 1,1\nb 4,0 2,1\nc 2,3 1,5\nd 2,3 1,4\n&[landmark 3d] a 0,0,0\nb 1,0,0\nc 2,0,1\n"
    "d 3,0,2\n;";

// The dialogs read and write global settings, which all tests in the process share. SetUp stores
// those globals in the kept_ fields and loads a small data set, and TearDown writes them back, so
// that no test depends on what an earlier one chose. The static helpers drive one dialog from menu
// command to recorded text.
class AnalysisDialogs : public ::testing::Test {
 protected:
  // The saving comes first, so that nothing the set-up itself changes is taken for a value to
  // restore. The matrix is read before the recorder is installed, and seen() and the box record
  // are emptied after it, so a test starts with no texts and no boxes.
  void SetUp() override {
    kept_beep = beep_on;
    kept_warn = warn_dialogs;
    kept_seed = random_seed;
    kept_timeout = timeout;
    kept_colours = mapping_colours;
    // The ten tag colours are reached through palette_colour, one packed number each; TearDown has
    // to split them again for set_tag_colour.
    for (int i = 0; i < 10; ++i) kept_palette[size_t(i)] = palette_colour(i);
    kept_xmult = xmult_settings;
    kept_ratchet = ratchet_settings;
    kept_ratchet_iterations = ratchet_iteration_setting;
    kept_drift = drift_settings;
    kept_sectors = sector_settings;
    kept_fuse = fuse_settings;
    kept_auto_collapse = auto_collapse_searches;
    kept_swap = swap_settings;
    kept_depth = lmark_refine_depth;
    kept_iters = lmark_refine_iters;
    kept_margin = error_margin;
    kept_report = lmark_report_errors;
    beep_on = warn_dialogs = 0;
    init_interpreter();
    run_without_echo(small_matrix);
    reset_window_system();
    register_shell_dialogs();
    reset_dialog_settings();
    clear_box_record();
    seen().clear();
    // From here on menu commands are only recorded. run_without_echo still reaches the
    // interpreter, and tests use it to load other data or drop trees while the recorder is in
    // place.
    menu_action_runner = record;
  }
  // The recorder is removed before anything else, since it is a global pointer that would
  // otherwise stay in force for later tests. Data and trees are dropped at the end as well, so the
  // next SetUp reads its matrix into an empty program.
  void TearDown() override {
    menu_action_runner = nullptr;
    reset_window_system();
    clear_box_record();
    reset_dialog_settings();
    beep_on = kept_beep;
    warn_dialogs = kept_warn;
    random_seed = kept_seed;
    timeout = kept_timeout;
    mapping_colours = kept_colours;
    for (int i = 0; i < 10; ++i) {
      // Splits the packed colour into three bytes, highest first: 0x0a141e gives 10, 20 and 30.
      const uint32_t c = kept_palette[size_t(i)];
      set_tag_colour(i, int(c >> 16 & 0xff), int(c >> 8 & 0xff), int(c & 0xff));
    }
    make_mapping_pens();
    xmult_settings = kept_xmult;
    ratchet_settings = kept_ratchet;
    ratchet_iteration_setting = kept_ratchet_iterations;
    drift_settings = kept_drift;
    sector_settings = kept_sectors;
    fuse_settings = kept_fuse;
    auto_collapse_searches = kept_auto_collapse;
    swap_settings = kept_swap;
    lmark_refine_depth = kept_depth;
    lmark_refine_iters = kept_iters;
    error_margin = kept_margin;
    lmark_report_errors = kept_report;
    // The collapse rule has no kept_ field; it goes back to the fixed value 3, which the consensus
    // estimation test also expects to find in force.
    set_collapse_rule(3);
    // The taxonomy switch changes only without data.
    run_without_echo("keep 0; xwipe;");
    run_without_echo("taxonomy -;");
  }

  // Compares the whole text, so a message must match to the last character. run_dialog clears the
  // record when it starts, which limits the search to boxes shown since then; scripts can also
  // call this while their dialog is still open.
  static bool box_shown(const std::string& text) {
    for (const MessageBoxRecord& box : shown_boxes())
      if (box.text == text) return true;
    return false;
  }
  // Opens the menu item's dialog, lets the user act and press OK (then
  // Cancel when the dialog stayed open); the texts that ran.
  static std::vector<std::string> run_dialog(int menu, const char* dialog, const Act& act) {
    // Both records are emptied here, so what a test reads afterwards belongs to this one run.
    // Settings, data and remembered dialog choices are left alone: calls in a row build on each
    // other unless the test resets something in between.
    seen().clear();
    clear_box_record();
    // The script must be queued before the menu command, because run_menu_command returns only
    // when the dialog is over. That also makes it sound to capture act by reference. An act that
    // opens a further dialog has to queue that dialog's script itself, before the click that opens
    // it.
    queue_dialog_script(dialog, [&](Handle d) {
      act(d);
      // An act may already have closed the dialog with OK or Cancel, hence the checks. When OK is
      // refused the dialog is still open, and Cancel then ends it, so a refusal shows up as an
      // empty list of texts.
      if (!dialog_ended(d)) click_item(d, id_ok);
      if (!dialog_ended(d)) click_item(d, id_cancel);
    });
    run_menu_command(menu);
    return texts();
  }

  // Original values of the globals, filled by SetUp and written back by TearDown. A further global
  // that a dialog can change needs a field here and a line in both methods, or it leaks into later
  // tests.
  unsigned char kept_beep = 0, kept_warn = 0;
  int kept_seed = 0;
  unsigned kept_timeout = 0;
  decltype(mapping_colours) kept_colours{};
  std::array<uint32_t, 10> kept_palette{};
  XmultSettings kept_xmult;
  RatchetSettings kept_ratchet;
  int kept_ratchet_iterations = 0;
  DriftSettings kept_drift;
  SectorSettings kept_sectors;
  FuseSettings kept_fuse;
  int kept_auto_collapse = 0;
  SwapSettings kept_swap;
  int kept_depth = 0, kept_iters = 0, kept_report = 0;
  double kept_margin = 0;
};

using Texts = std::vector<std::string>;
// Leaves the controls as the dialog set them; run_dialog still presses OK. The resulting text thus
// shows the opening values.
const Act nothing = [](Handle) {};

// ---- Landmark branch swapping ---------------------------------------------------------

TEST_F(AnalysisDialogs, LandmarkSwappingTexts) {
  // Cases pair what the user does with the one text expected. They run one after another without a
  // reset, yet each expects the opening values for controls it leaves alone: 5-15/10-75 is back
  // after the case that sent "err 9". The command carrying the new values is recorded and not run,
  // so the settings behind the dialog stay as they were.
  struct Case {
    Act act;
    std::string text;
  } cases[] = {
      {nothing, "bb: lim 0; lm err 5-15/10-75refi 5x2;lm err-;"},
      {[](Handle d) { set_item_text(d, 102, "9"); }, "bb: lim 0; lm err 9 refi 5x2;lm err-;"},
      {[](Handle d) { set_item_text(d, 102, "10"); }, "bb: lim 0; lm err 5-10/10-75refi 5x2;lm err-;"},
      {[](Handle d) { click_item(d, 117); }, "bb: lim 0; lm err 5-15/10-75refi 0x0;lm err-;"},
      {[](Handle d) { click_item(d, 113); click_item(d, 120); }, "bb: lim 5; lm err 5-15/10-75refi 5x2;lm err+;"},
      {[](Handle d) { set_item_text(d, 106, "7"); set_item_text(d, 110, "3"); },
       "bb: lim 0; lm err 5-15/10-75refi 7x3;lm err-;"},
      // A margin of 0 takes the refinement away.
      {[](Handle d) {
         set_item_text(d, 102, "0");
         // Setting the text alone is not enough here; the scroll message makes the dialog look at
         // the new margin, and the two checks then see its effect before OK is pressed.
         send_message(d, msg_vscroll);
         EXPECT_FALSE(item_enabled(d, 104));
         EXPECT_TRUE(is_checked(d, 117));
       },
       "bb: lim 0; lm err 0 refi 0x0;lm err-;"},
  };
  // The margins 9 and 10 lie on both sides of a change of form: 9 is sent as the plain number,
  // while 10 gives 5-10/10-75 and the opening value 15 gives 5-15/10-75.
  for (const Case& c : cases) EXPECT_EQ(run_dialog(967, "LANDSEARCHSETTINGSDB", c.act), Texts{c.text});

  // Refinement switched off: the dialog offers 5x2 but OK at once sends 0x0.
  lmark_refine_depth = 0;
  // Starts as true, the opposite of what is expected, so that the check below fails if the script
  // never ran. The other tests preset such flags in the same way.
  bool refine_enabled = true;
  EXPECT_EQ(run_dialog(967, "LANDSEARCHSETTINGSDB", [&](Handle d) { refine_enabled = item_enabled(d, 106); }),
            Texts{"bb: lim 0; lm err 5-15/10-75refi 0x0;lm err-;"});
  EXPECT_FALSE(refine_enabled);
  // The depth setting is still 0, since the command before was only recorded. Clicking 104
  // switches refinement on again, and the 5x2 that was merely offered before is now sent.
  EXPECT_EQ(run_dialog(967, "LANDSEARCHSETTINGSDB", [](Handle d) { click_item(d, 104); }),
            Texts{"bb: lim 0; lm err 5-15/10-75refi 5x2;lm err-;"});
}

// ---- Landmark settings ----------------------------------------------------------------

TEST_F(AnalysisDialogs, LandmarkSettingsTexts) {
  run_without_echo(landmarks_2d_3d);
  // The part that a text shares when cell, nest, termination and iteration controls are untouched.
  // Texts are compared exactly, so the doubled and trailing blanks in the expected strings matter.
  const std::string start = "lmark cell 6 nest 1 1.000000  termp +  iter fact =* ./.; lm noinscale;";
  struct Case {
    Act act;
    std::string text;
  } cases[] = {
      {nothing, start + "lm noconfs; lm usmin =*./.; "},
      {[](Handle d) { click_item(d, 103); },
       "lmark  termp -  iter fact =* ./.; lm noinscale;lm noconfs; lm usmin =*./.; "},
      {[](Handle d) { set_item_text(d, 106, "0"); set_item_text(d, 119, "9"); },
       "lmark cell 9 nest 0 1.000000 termp +  iter fact =* ./.; lm noinscale;lm noconfs; lm usmin =*./.; "},
      {[](Handle d) { click_item(d, 102); click_item(d, 113); click_item(d, 115); click_item(d, 121); click_item(d, 133); },
       "lmark cell 6 nest 1 1.000000  notermp  noiter fact =* ./.; lm inscale;lm confs; lm usmin; "},
      {[](Handle d) { click_item(d, 125); click_item(d, 131); },
       "lmark cell 6 nest 1 1.000000  termp +  iter fact =1 ./.;lm noconfs; lm usmin =!./.; "},
  };
  for (const Case& c : cases) {
    // Brings back the opening choices before each case, which makes the expected texts independent
    // of the order in the table.
    reset_dialog_settings();
    EXPECT_EQ(run_dialog(947, "LANDSETTINGSDB", c.act), Texts{c.text});
  }
  // A non-landmark character: the support box is off and "lm confs; " goes.
  run_without_echo(landmark_matrix);
  reset_dialog_settings();
  bool support_enabled = true;
  EXPECT_EQ(run_dialog(947, "LANDSETTINGSDB", [&](Handle d) { support_enabled = item_enabled(d, 121); }),
            Texts{start + "lm confs; lm usmin =*./.; "});
  EXPECT_FALSE(support_enabled);
}

// ---- Landmark alignment ---------------------------------------------------------------

TEST_F(AnalysisDialogs, LandmarkAlignmentTexts) {
  run_without_echo(landmarks_2d_3d);
  // An accepted case names the text and the flags of the two characters; a refused one leaves the
  // text empty and names the message box instead. The loop below takes the empty text as the sign
  // for a refusal.
  struct Case {
    Act act;
    std::string text;  // empty: refused
    std::vector<int> chars;
    std::string message;
  } cases[] = {
      {nothing, "lmr pair [0]  / ;", {1, 1}, ""},
      {[](Handle d) { click_item(d, 107); }, "lmr !pair [0]  / ;", {1, 1}, ""},
      {[](Handle d) { set_item_text(d, 106, "c"); list_select(dialog_item(d, 106), 0, false); }, "lmr pair [2]  / ;",
       {1, 1}, ""},
      {[](Handle d) { list_select(dialog_item(d, 106), 0, false); set_item_text(d, 106, "nobody"); }, "", {},
       "No configuration selected!"},
      // Baseline registration takes one character only.
      {[](Handle d) { click_item(d, 102); }, "", {}, "Cannot do baseline alignment for several characters --select just one"},
      // RFTRA drops the 3-D character once and waits for a second OK.
      {[](Handle d) {
         click_item(d, 101);
         // This first OK only brings up the notice. The second one comes from run_dialog, which
         // finds the dialog still open and presses OK again.
         click_item(d, id_ok);
         EXPECT_FALSE(dialog_ended(d));
         EXPECT_TRUE(box_shown("Cannot use RFTRA for 3D characters.\n3D characters will be excluded from the list"));
       },
       "lmr  rftra  / ;", {1, 0}, ""},
  };
  // The number in brackets is the taxon's place in the matrix: "c" is third of a, b, c, d and
  // gives [2], while the opening choice gives [0].
  for (const Case& c : cases) {
    reset_dialog_settings();
    Texts got = run_dialog(946, "LANDDATADB", c.act);
    if (c.text.empty()) {
      EXPECT_TRUE(got.empty()) << c.message;
      EXPECT_TRUE(box_shown(c.message)) << c.message;
      continue;
    }
    // Must be an ASSERT: with no text recorded, seen()[0] below would read past the end of an
    // empty list.
    ASSERT_EQ(got, Texts{c.text});
    // The text itself ends in a bare "/"; which characters are meant travels in scope_chars. After
    // the RFTRA notice the flags are {1, 0}: character 0, the 2-D one, stays and character 1, the
    // 3-D one, is out.
    EXPECT_EQ(seen()[0].scoped, 1);
    EXPECT_EQ(seen()[0].chars, c.chars) << c.text;
  }
  // Without trees only the pairwise alignment is offered; with a tree the
  // dialog opens on it.
  bool tree_offered = true;
  // The script presses Cancel itself, so run_dialog adds no OK and nothing is recorded. This form
  // of call serves only to look at the state of a control.
  run_dialog(946, "LANDDATADB", [&](Handle d) {
    tree_offered = item_enabled(d, 105);
    click_item(d, id_cancel);
  });
  EXPECT_FALSE(tree_offered);
  run_without_echo("tread (a (b (c d)));");
  EXPECT_EQ(run_dialog(946, "LANDDATADB", nothing), Texts{"lmr  tree 0 cycles 1 level 2  / ;"});
}

// ---- TPS export -----------------------------------------------------------------------

TEST_F(AnalysisDialogs, TpsExportSendsTheConfigurationCharacter) {
  // One configuration held by character 1: no question, character 1 sent.
  run_without_echo("xread 2 4 &[num] a 0\nb 1\nc 0\nd 1\n&[landmark 2d] a 0,0\nb 4,0\nc 2,3\nd 2,3\n;");
  // The answer for the file dialog is queued before the command, just as dialog scripts are.
  // run_menu_command is called directly because with a single configuration no resource dialog
  // should open, which the check on opened_dialogs confirms.
  queue_file_answer(std::string("my file.tps"));
  run_menu_command(977);
  // The blank in the name is masked as "^", so the name stays one word in the command. The 1 after
  // it is the number of the only landmark character.
  EXPECT_EQ(texts(), Texts{"export | my^file.tps 1 ;"});
  EXPECT_TRUE(opened_dialogs().empty());
  EXPECT_EQ(file_dialog_requests().back().title, "Open TPS File");
  EXPECT_TRUE(file_dialog_requests().back().overwrite_prompt);

  // Several configurations: the dialog asks, its range ends at nchar - 1.
  run_without_echo(landmark_matrix);
  run_without_echo("tread (a (b (c d)));");
  std::pair<int, int> range;
  queue_file_answer(std::string("out.tps"));
  queue_dialog_script("One_Landmark_Number_DB", [&](Handle d) {
    // One numeric character and two configurations make nchar 3, so the control runs from 0 to 2.
    // That is why 3 is refused in this script and 2 goes through.
    range = control_range(dialog_item(d, 100));
    set_item_text(d, 282, "3");
    click_item(d, id_ok);
    EXPECT_FALSE(dialog_ended(d)) << "character 3 does not exist";
    set_item_text(d, 282, "2");
    click_item(d, id_ok);
  });
  // Emptied by hand, because run_menu_command does not do it and the first export is still in the
  // list.
  seen().clear();
  run_menu_command(977);
  EXPECT_EQ(range, (std::pair<int, int>{0, 2}));
  // A tree is in memory this time, and the text carries a 0 after the character number that the
  // first export did not have.
  EXPECT_EQ(texts(), Texts{"export | out.tps 2  0; "});

  // A name that would end the command is refused; cancelling runs nothing.
  seen().clear();
  // The refused name and the cancelled question are recorded into the same list, so the single
  // check at the end covers both.
  queue_file_answer(std::string("x; quit.tps"));
  run_menu_command(977);
  queue_file_answer(std::string("out.tps"));
  queue_dialog_script("One_Landmark_Number_DB", [](Handle d) { click_item(d, id_cancel); });
  run_menu_command(977);
  EXPECT_TRUE(seen().empty());
}

// ---- Implied weighting ----------------------------------------------------------------

TEST_F(AnalysisDialogs, WeightingTexts) {
  struct Case {
    Act act;
    std::string text;
  } cases[] = {
      {nothing, "kimp-; kimp: 3.000000;"},
      {[](Handle d) { click_item(d, 103); set_item_text(d, 102, "7.5"); }, "kimp=; kimp: 7.500000;"},
      {[](Handle d) { click_item(d, 111); }, "kimp+; kimp: 3.000000;"},
      {[](Handle d) { click_item(d, 120); set_item_text(d, 124, "5"); }, "kimp=; kimp<5.000;"},
      {[](Handle d) { click_item(d, 109); }, "kimp[;"},
  };
  // No reset is needed between these cases: the constant opens at 3.000000 again after 7.5 was
  // sent, because the recorded command never reaches the settings. The constant is printed with
  // six decimals and the ratio with three, so 5 becomes "kimp<5.000".
  for (const Case& c : cases) EXPECT_EQ(run_dialog(345, "WeightingDB", c.act), Texts{c.text});

  // A ratio of 1 is refused and the dialog stays open.
  Texts got = run_dialog(345, "WeightingDB", [](Handle d) {
    click_item(d, 120);
    // Read before anything is typed, so 10.000 is the value the dialog itself puts there. The 1
    // that follows is the limit of the allowed range: a ratio must be greater than 1, so 1 itself
    // is refused.
    EXPECT_EQ(item_text(d, 124), "10.000");
    set_item_text(d, 124, "1");
    click_item(d, id_ok);
    EXPECT_FALSE(dialog_ended(d));
    click_item(d, id_cancel);
  });
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(box_shown("Weight ratios must be greater than 1"));

  // A weights file: its name goes into the text with blanks masked; a name
  // that would end the command is refused and the function in force stays.
  const unsigned char kept_function = user_wt_function, kept_kimp = kimp_on;
  // Makes the dialog open as if a user weighting function were in force. These two globals have no
  // kept_ field and are put back at the end of the test; an ASSERT in between would leave the
  // function early and skip that.
  user_wt_function = kimp_on = 1;
  queue_file_answer(std::string("my weights.qor"));
  // The command that reads the file comes before the one that switches weighting on. In the
  // refused case below only the second part, "kimp=;", is left.
  EXPECT_EQ(run_dialog(345, "WeightingDB", [](Handle d) { click_item(d, 107); }), Texts{"p my^weights.qor; kimp=;"});
  queue_file_answer(std::string("w;quit.qor"));
  EXPECT_EQ(run_dialog(345, "WeightingDB", [](Handle d) { click_item(d, 107); }), Texts{"kimp=;"});
  EXPECT_TRUE(box_shown("File names with \";\" or quotes cannot be used in commands"));
  user_wt_function = kept_function;
  kimp_on = kept_kimp;
}

// The auto-weighting parameters: shown from the settings, written only by
// OK, each field into its own setting.
TEST_F(AnalysisDialogs, AutoWeightingParameters) {
  // aw_settings is not among the fixture's kept values, so the test saves it here and restores it
  // in its last line. The fresh AwSettings gives known values for the first opening to show.
  const AwSettings kept = aw_settings;
  aw_settings = AwSettings{};
  int opened = 0;
  // Opens the parameter dialog from inside the weighting dialog. The inner script is queued before
  // the click on 114 that needs it. The weighting dialog is then cancelled, so no command is
  // recorded, and what OK in the inner dialog wrote to aw_settings must survive that Cancel.
  auto open_params = [&](const Act& act) {
    return run_dialog(345, "WeightingDB", [&](Handle d) {
      queue_dialog_script("SLFWTPARAMSDB", [&](Handle p) {
        // Counted because expectations inside a script that is never called would pass unnoticed.
        // The final check wants three openings, one per call.
        ++opened;
        act(p);
        if (!dialog_ended(p)) click_item(p, id_cancel);
      });
      click_item(d, 114);
      click_item(d, id_cancel);
    });
  };
  // Opening shows every value; Cancel after edits changes nothing.
  Texts ran = open_params([](Handle p) {
    EXPECT_EQ(item_text(p, 104), "5");
    EXPECT_EQ(item_text(p, 107), "4");
    EXPECT_EQ(item_text(p, 110), "6");
    EXPECT_EQ(item_text(p, 112), "3");
    EXPECT_EQ(item_text(p, 118), "8");
    EXPECT_EQ(item_text(p, 130), "3600");
    EXPECT_EQ(item_text(p, 138), "5");
    EXPECT_EQ(item_text(p, 142), "0.50000");
    EXPECT_TRUE(is_checked(p, 148));
    EXPECT_TRUE(is_checked(p, 135));
    EXPECT_TRUE(is_checked(p, 145));
    EXPECT_FALSE(is_checked(p, 125));
    // One number and one check box are changed before Cancel; the checks on exops and verbose show
    // that neither reached the settings.
    set_item_text(p, 104, "9");
    click_item(p, 125);
    click_item(p, id_cancel);
  });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(aw_settings.exops, 5);
  EXPECT_EQ(aw_settings.verbose, 0);

  // OK writes each field into its setting; the prior-cost state sets empty
  // the distances and leave them as they were.
  open_params([](Handle p) {
    set_item_text(p, 104, "7");
    set_item_text(p, 107, "3");
    set_item_text(p, 118, "4");
    set_item_text(p, 130, "20");
    set_item_text(p, 138, "2");
    set_item_text(p, 142, "1.25");
    // The switch to state sets empties field 110 and disables 112. OK must not read the empty
    // fields as 0, so the distances are still 6 and 3 afterwards.
    click_item(p, 149);
    EXPECT_EQ(item_text(p, 110), "");
    EXPECT_FALSE(item_enabled(p, 112));
    // A click toggles. Boxes 135 and 145 were checked at the opening and end as 0; verbose and
    // polymorphisms end as 1.
    click_item(p, 125);
    click_item(p, 126);
    click_item(p, 135);
    click_item(p, 145);
    click_item(p, id_ok);
  });
  // The numbers typed differ from the defaults and from one another, so a field written into the
  // wrong setting would be noticed.
  EXPECT_EQ(aw_settings.exops, 7);
  EXPECT_EQ(aw_settings.setlim, 3);
  EXPECT_EQ(aw_settings.maxrepeat, 4);
  EXPECT_EQ(aw_settings.timeout, 20u);
  EXPECT_EQ(aw_settings.maxtbr, 2);
  EXPECT_DOUBLE_EQ(aw_settings.errmargin, 1.25);
  EXPECT_EQ(aw_settings.useminset, 1);
  EXPECT_EQ(aw_settings.maxdist_above, 6);
  EXPECT_EQ(aw_settings.maxdist_below, 3);
  EXPECT_EQ(aw_settings.verbose, 1);
  EXPECT_EQ(aw_settings.polymorphisms, 1);
  EXPECT_EQ(aw_settings.autotune, 0);
  EXPECT_EQ(aw_settings.quickrat, 0);

  // Back to the distance rule: the distances come back and are read.
  open_params([](Handle p) {
    EXPECT_TRUE(is_checked(p, 149));
    click_item(p, 148);
    // The 6 reappears although the field was empty when the last OK was pressed: it comes from the
    // setting, which that OK left alone.
    EXPECT_EQ(item_text(p, 110), "6");
    set_item_text(p, 110, "2");
    set_item_text(p, 112, "1");
    click_item(p, id_ok);
  });
  EXPECT_EQ(aw_settings.useminset, 0);
  EXPECT_EQ(aw_settings.maxdist_above, 2);
  EXPECT_EQ(aw_settings.maxdist_below, 1);
  EXPECT_EQ(opened, 3);
  aw_settings = kept;
}

TEST_F(AnalysisDialogs, ExtendedWeightingTexts) {
  EXPECT_EQ(run_dialog(970, "XWeightingDB", nothing), Texts{"xkimp-; "});
  EXPECT_EQ(run_dialog(970, "XWeightingDB", [](Handle d) {
              click_item(d, 115);
              // A percentage goes out as a fraction: 30 becomes 0.300000. The choice takes two
              // commands, and the one that switches the weighting on comes first.
              set_item_text(d, 122, "30");
              set_item_text(d, 126, "4");
            }),
            (Texts{"xkimp=; ", "xkimp(=0.300000 <4;"}));
  // One block: no block option can be chosen.
  bool offered = true;
  // Looks at one block control only and cancels. All characters belong to one block here, so the
  // control must be off.
  run_dialog(970, "XWeightingDB", [&](Handle d) {
    offered = item_enabled(d, 117);
    click_item(d, id_cancel);
  });
  EXPECT_FALSE(offered);

  // Two blocks: block 1 weighted by average homoplasy, block 2 with
  // constant weights of 4 steps, in block order.
  block_count = 2;
  // Block numbers are written straight into the character records and start at 1: character 0
  // makes up block 1, characters 1 and 2 make up block 2.
  char_records[0].block_number = 1;
  char_records[1].block_number = char_records[2].block_number = 2;
  Texts got = run_dialog(970, "XWeightingDB", [](Handle d) {
    // Both block options open the same selection dialog, so a script for it is queued before each
    // of the two clicks. The script types the block's number and moves it to the chosen side with
    // button 110 before OK.
    queue_dialog_script("Selectdb", [](Handle s) {
      type_item_text(s, 111, "1");
      click_item(s, 110);
      click_item(s, id_ok);
    });
    click_item(d, 117);
    queue_dialog_script("Selectdb", [](Handle s) {
      type_item_text(s, 111, "2");
      click_item(s, 110);
      click_item(s, id_ok);
    });
    click_item(d, 116);
    set_item_text(d, 130, "4");
  });
  // The blocks were made by hand, so they are undone by hand, and before the check, so that a
  // failing comparison cannot leave them behind.
  block_count = 0;
  for (int c = 0; c < nchar; ++c) char_records[c].block_number = 0;
  // Four commands, and their order counts: the weighting is switched on, then one command per
  // block in block order, then a closing one. The 4 typed into field 130 shows up as "/4x1" for
  // block 2.
  EXPECT_EQ(got, (Texts{"xkimp=; ", "xkimp [ @1 . ; ", "xkimp /4x1 @2 . ; ", "xkimp ); "}));
}

// ---- Resampling, time-out, enumeration, consensus estimation ------------------------------

TEST_F(AnalysisDialogs, ResamplingTexts) {
  const std::string search = "[mult1=hold1 nokeep tbr;;] ; ";
  struct Case {
    Act act;
    std::string text;
  } cases[] = {
      {nothing, "coll]; res rep 100 prob 33 nosave nofreq gc noslop cut 1 sym " + search},
      {[](Handle d) { click_item(d, 104); set_item_text(d, 109, "20"); set_item_text(d, 124, "50"); },
       "coll]; res rep 50 prob 20 nosave nofreq gc noslop cut 1 jak " + search},
      {[](Handle d) { click_item(d, 102); click_item(d, 137); click_item(d, 106); },
       "coll]; res rep 50 save freq gc noslop cut 1 poisson " + search},  // 50 kept from the last OK
      {[](Handle d) { click_item(d, 103); click_item(d, 121); }, "coll]; res rep 50 save freq gc noslop cut 1 boot [ ie;] ; "},
      {[](Handle d) { click_item(d, 105); click_item(d, 155); set_item_text(d, 151, "1"); },
       "coll]; res rep 50 prob 33 save freq gc noslop from1 sym [ ie;] ; "},
  };
  // There is no reset between the cases on purpose: an accepted OK keeps its choices for the next
  // opening, so the order of the table is part of the test. The 50 replicates of the second case
  // and the "save freq" of the third reappear in the later ones. The 20 set for jak does not reach
  // sym, which is at 33 again in the last case.
  for (const Case& c : cases) EXPECT_EQ(run_dialog(364, "ResampleDB", c.act), Texts{c.text});

  // A replicate count out of range is refused and changes nothing.
  EXPECT_TRUE(run_dialog(364, "ResampleDB", [](Handle d) { set_item_text(d, 124, "0"); }).empty());
  EXPECT_TRUE(box_shown("Value must be a number from 1 to 32767"));
  // Equal to the text of the last accepted case, which shows that the refused 0 was not stored in
  // place of 50.
  EXPECT_EQ(run_dialog(364, "ResampleDB", nothing), Texts{"coll]; res rep 50 prob 33 save freq gc noslop from1 sym [ ie;] ; "});
}

// The two halves belong together: the first OK stores the choice of slopes, and the second
// opening, now without trees, has to cope with that stored choice.
TEST_F(AnalysisDialogs, ResamplingSlopesWithoutTreesBecomeGcAndTaxaAreExcluded) {
  EXPECT_EQ(run_dialog(364, "ResampleDB", [](Handle d) { click_item(d, 107); click_item(d, 108); }),
            Texts{"coll]; res rep 100 prob 33 nosave nofreq nogc slope from0 sym [mult1=hold1 nokeep tbr;;] ; "});
  // Slopes and "from0" were accepted a moment ago while two trees were in memory. With no trees
  // left the dialog falls back to "gc noslop cut 1" and control 155 is off.
  run_without_echo("keep 0;");
  bool groups_offered = true;
  Texts got = run_dialog(364, "ResampleDB", [&](Handle d) {
    groups_offered = item_enabled(d, 155);
    queue_dialog_script("Selectdb", [](Handle s) {
      type_item_text(s, 111, "1 4");
      click_item(s, 110);
      click_item(s, id_ok);
    });
    click_item(d, 132);
  });
  EXPECT_FALSE(groups_offered);
  ASSERT_EQ(got, Texts{"coll]; res rep 100 prob 33 nosave nofreq gc noslop cut 1 sym [mult1=hold1 nokeep tbr;;] / ; "});
  EXPECT_EQ(seen()[0].scoped, 1);
  // The text holds only a bare "/"; the excluded taxa are passed as flags, one for each of the six
  // taxa.
  EXPECT_EQ(seen()[0].taxa, (std::vector<int>{0, 1, 0, 0, 1, 0})) << "taxa 1 and 4 excluded";
  // The recorder saw a scope of 1 and it is 0 now: the scope holds only while the command runs.
  EXPECT_EQ(menu_scope, 0);
}

TEST_F(AnalysisDialogs, ReplicateSearchIsDefinedInTheSearchDialog) {
  const int trees = ntrees;
  EXPECT_EQ(run_dialog(364, "ResampleDB",
                       [](Handle d) {
                         // Click 122 opens the ordinary search dialog, whose OK here defines a
                         // search and does not start one. One text arrives in all, with the search
                         // inside the brackets of "res".
                         queue_dialog_script("TraditionalSearchDB", [](Handle t) {
                           click_item(t, 111);
                           click_item(t, id_ok);
                         });
                         click_item(d, 122);
                       }),
            Texts{"coll]; res rep 100 prob 33 nosave nofreq gc noslop cut 1 sym [keep 0 ; mult 10 = norat wag  nokeep ; ;] ; "});
  // The tree count was taken before the dialog; together with the flag below it shows that
  // defining the search left the trees alone and that the search dialog is back in its ordinary
  // mode.
  EXPECT_EQ(ntrees, trees);
  EXPECT_EQ(defining_replicate_search, 0);

  // The custom search of each replicate: "Ready", no seed, no RAM trees.
  std::string ok_text;
  bool ram_offered = true;
  Texts got = run_dialog(364, "ResampleDB", [&](Handle d) {
    queue_dialog_script("CustomSearchDB", [&](Handle c) {
      ok_text = item_text(c, id_ok);
      ram_offered = item_enabled(c, 650);
      click_item(c, id_ok);
    });
    click_item(d, 123);
  });
  EXPECT_EQ(ok_text, "Ready");
  EXPECT_FALSE(ram_offered);
  ASSERT_EQ(got.size(), 1u);
  // Only the beginning, the last nine characters and the absence of "rseed" are checked; the
  // settings of the search in between are not fixed by this test. The same dialog opened from its
  // own menu does put the seed into its script.
  EXPECT_TRUE(starts_with(got[0], "coll]; res rep 100 prob 33 nosave nofreq gc noslop cut 1 sym [const-;keep0 ;\nxm:"))
      << got[0];
  EXPECT_EQ(got[0].substr(got[0].size() - 9), "xm;\n;] ; ");
  EXPECT_EQ(got[0].find("rseed"), std::string::npos);
}

TEST_F(AnalysisDialogs, TimeoutEnumerationAndConsensusEstimation) {
  // The setting is in seconds: 90 * 60 = 5400 must be shown as 1 hour and 30 minutes and sent as
  // 1:30:0. Below, 61 minutes are refused.
  timeout = 90 * 60;
  std::string hours, minutes;
  EXPECT_EQ(run_dialog(942, "TimeoutDB", [&](Handle d) { hours = item_text(d, 101); minutes = item_text(d, 102); }),
            Texts{"timeout 1:30:0;"});
  EXPECT_EQ(hours + ":" + minutes, "1:30");
  EXPECT_TRUE(run_dialog(942, "TimeoutDB", [](Handle d) { set_item_text(d, 102, "61"); }).empty());

  EXPECT_EQ(run_dialog(270, "IenumDB", nothing), Texts{"coll ];ienum;"});
  EXPECT_EQ(run_dialog(270, "IenumDB", [](Handle d) { click_item(d, 101); }), Texts{"coll [;ienum;"});
  EXPECT_EQ(run_dialog(270, "IenumDB", nothing), Texts{"coll [;ienum;"}) << "the choice is kept";
  // With a constraint in force, control 100 puts "const=;" in front, while the collapse choice of
  // the earlier opening, "coll [;", is still there. The constraint is removed again before the
  // next check.
  run_without_echo("force +[ 0 1 ];");
  EXPECT_EQ(run_dialog(270, "IenumDB", [](Handle d) { click_item(d, 100); }), Texts{"const=;coll [;ienum;"});
  run_without_echo("force -;");
  // Under rule 0 the command is plain "ienum;" with no "coll" part. The rule must go back to 3
  // afterwards, because the loop below checks for it.
  set_collapse_rule(0);
  EXPECT_EQ(run_dialog(270, "IenumDB", nothing), Texts{"ienum;"});
  set_collapse_rule(3);

  struct Case {
    const char* precision;
    const char* accuracy;
    std::string text;
  } cases[] = {
      {"3", "4", "coll temp ; coll tbr ; const-;qnel [ mult1=hold1tbr;] maj 85 ; "},
      {"1", "1", "coll notemp ; coll 0 ; const-;qnel [ mult1=wag;]  maj 85 ; "},
      {"5", "5", "coll temp ; coll tbr ; const-;qnel [ rat:iter15up10do10;mult1=rat hol5nok;] maj 100 ; "},
      {"6", "2", ""},
  };
  for (const Case& c : cases) {
    // Both fields are set in each case, so nothing depends on what the last case left. The value 5
    // is accepted in either field; 6 in the first is refused, which the empty expected text stands
    // for.
    Texts got = run_dialog(271, "QuickNelsenDb", [&](Handle d) {
      set_item_text(d, 100, c.precision);
      set_item_text(d, 105, c.accuracy);
    });
    EXPECT_EQ(got, c.text.empty() ? Texts{} : Texts{c.text});
    // The texts contain "coll" commands, but they are only recorded; this checks that the dialog
    // itself does not touch the rule.
    EXPECT_EQ(get_collapse_rule(), 3) << "the rule in force before stays";
  }
}

// ---- Taxonomy -------------------------------------------------------------------------------

TEST_F(AnalysisDialogs, TaxonomyDialogTexts) {
  // Data must be wiped before "taxonomy =", as the switch changes only without data. The group
  // names after "@" provide endings such as idae, inae and oidea for the dialogs. The two trees
  // have the numbers 0 and 1, so tree 2 is refused in one of the cases.
  run_without_echo(
      "xwipe; taxonomy =; xread 1 5 a@Aidae_Binae 0 b@Aidae_Binae 0 c@Aidae 1 d@Coidea 1 e@Coidea 1;"
      "tread (a (b (c (d e))))*(a (c (b (d e))));");
  struct Case {
    int menu;
    const char* dialog;
    Act act;
    std::string text;  // empty: refused with the message
    std::string message;
  } cases[] = {
      {953, "ColorTaxonomyDB", [](Handle d) { click_item(d, 105); }, "taxon : 0 =idae_  ;", ""},
      {953, "ColorTaxonomyDB", [](Handle d) { click_item(d, 112); click_item(d, 107); set_item_text(d, 101, "1"); },
       "taxon : 1 =morpha_ =oidea_  ;", ""},
      {953, "ColorTaxonomyDB", [](Handle d) { type_item_text(d, 114, "  ab   cd  "); }, "taxon : 0  =ab =cd ;", ""},
      {953, "ColorTaxonomyDB", [](Handle d) { click_item(d, 105); click_item(d, 105); }, "",
       "Must specify some ending (or choose groups)"},
      {953, "ColorTaxonomyDB", nothing, "", "Must specify some ending (or choose groups)"},
      {953, "ColorTaxonomyDB", [](Handle d) { click_item(d, 105); set_item_text(d, 101, "2"); }, "", "Wrong tree number"},
      {953, "ColorTaxonomyDB", [](Handle d) { type_item_text(d, 114, "ab; quit"); }, "",
       "Endings with \";\" or quotes cannot be used in commands"},
      {954, "ReportFitToTaxonomyDB", nothing, "taxon & ;", ""},
      {954, "ReportFitToTaxonomyDB", [](Handle d) { click_item(d, 130); type_item_text(d, 151, " x  y"); },
       "taxon |  =x =y;", ""},
      {954, "ReportFitToTaxonomyDB", [](Handle d) { click_item(d, 150); }, "", "Must specify some ending"},
      {954, "ReportFitToTaxonomyDB",
       [](Handle d) {
         click_item(d, 121);
         queue_dialog_script("TreeShrinkDB", [](Handle t) { click_item(t, id_ok); });
       },
       "taxon & ?  > 0  1 ;", ""},
      {954, "ReportFitToTaxonomyDB", [](Handle d) { click_item(d, 123); }, "taxon !! 0 ;", ""},
  };
  // No choice carries over between the cases: after "=idae_" the next one sends only morpha and
  // oidea, and the untouched colour dialog is refused for want of an ending. A second click on 105
  // takes the ending away again. Typed endings are split at blanks, so "  ab   cd  " becomes "=ab
  // =cd".
  for (const Case& c : cases) {
    Texts got = run_dialog(c.menu, c.dialog, c.act);
    if (c.text.empty()) {
      EXPECT_TRUE(got.empty()) << c.message;
      EXPECT_TRUE(box_shown(c.message)) << c.message;
      continue;
    }
    EXPECT_EQ(got, Texts{c.text});
  }
  // Colour and label: the groups are also written as tags of the tree, with
  // the same endings.
  EXPECT_EQ(run_dialog(953, "ColorTaxonomyDB",
                       [](Handle d) {
                         click_item(d, 122);
                         click_item(d, 106);
                         type_item_text(d, 114, "ab");
                       }),
            (Texts{"taxon : 0 =inae_  =ab ;", "ttag=; taxon*0 =inae_  =ab ; ttag:; "}));
  // The tagged tree is not printed into the display.
  EXPECT_EQ(seen()[0].silent & 4, 0);
  // The bit with value 4 in silent_flags is set only while the second command runs, which the copy
  // made by the recorder shows; the line after checks that it is cleared again.
  EXPECT_EQ(seen()[1].silent & 4, 4);
  EXPECT_EQ(silent_flags & 4, 0);
  // The report's plain forms run on every tree; the verbose one on two
  // trees says it reports on the first only.
  run_dialog(954, "ReportFitToTaxonomyDB", nothing);
  // The report's text names no trees, so the flags tell: both trees of the data are marked.
  EXPECT_EQ(seen()[0].scoped, 1);
  EXPECT_EQ(seen()[0].trees, (std::vector<int>{1, 1}));
  run_dialog(954, "ReportFitToTaxonomyDB", [](Handle d) { click_item(d, 123); });
  EXPECT_TRUE(box_shown("For verbose description, specify just one tree"));
  // Shrinks cannot be chosen while the tree view shows none.
  bool shrinks = true;
  run_dialog(953, "ColorTaxonomyDB", [&](Handle d) {
    shrinks = item_enabled(d, 121);
    click_item(d, id_cancel);
  });
  EXPECT_FALSE(shrinks);
}

// ---- Mapping colours -----------------------------------------------------------------------

TEST_F(AnalysisDialogs, MappingColoursAreEditedInTheTable) {
  // The first component equals the state's number, so a look at field 111 tells which state the
  // dialog is showing. The copy made next serves as the expected table.
  for (int i = 0; i < 10; ++i) mapping_colours[size_t(i)] = {static_cast<unsigned char>(i), 1, 2};
  auto colours = mapping_colours;
  std::vector<SpinAcceleration> red_steps;
  run_dialog(206, "SetColorDB", [&](Handle d) {
    red_steps = control_accelerations(dialog_item(d, 112));
    // The state number and the scroll message work together: if the number differs from the state
    // shown, that state's values are loaded; if it is the same, the values in the fields are
    // taken. A new state must therefore be loaded before its colours are typed, or the typed
    // values are replaced.
    set_item_text(d, 108, "3");
    send_message(d, msg_vscroll);  // another state: its values are shown
    EXPECT_EQ(item_text(d, 111), "3");
    set_item_text(d, 111, "200");
    set_item_text(d, 115, "250");
    send_message(d, msg_vscroll);  // the same state: the values are taken
    set_item_text(d, 108, "12");
    send_message(d, msg_vscroll);
    EXPECT_TRUE(box_shown("Only states 0-9 can be set"));
    // A valid state is back in the field before run_dialog presses OK; the 12 was refused and
    // changes no colour.
    set_item_text(d, 108, "3");
  });
  // Fields 111, 113 and 115 are the three components in order. Only the first and last were typed,
  // so the middle one keeps its 1.
  colours[3] = {200, 1, 250};
  EXPECT_EQ(mapping_colours, colours);
  EXPECT_TRUE(seen().empty());
  ASSERT_EQ(red_steps.size(), 3u);
  EXPECT_EQ(control_step_after(0, 0), 0);
  EXPECT_EQ(red_steps[1].after_seconds, 2);
  EXPECT_EQ(red_steps[2].step, 100);

  // Cancel after changes restores every colour; the state edited is kept.
  run_dialog(206, "SetColorDB", [](Handle d) {
    EXPECT_EQ(item_text(d, 108), "3");
    // Two kinds of change are made before Cancel: the 99 for state 3 has already been taken
    // through the scroll message, while the 77 for state 5 is only typed. Neither may remain in
    // the table.
    set_item_text(d, 113, "99");
    send_message(d, msg_vscroll);
    set_item_text(d, 108, "5");
    send_message(d, msg_vscroll);
    set_item_text(d, 111, "77");
    click_item(d, id_cancel);
  });
  EXPECT_EQ(mapping_colours, colours);
  // A colour value that is not one is refused on OK.
  run_dialog(206, "SetColorDB", [](Handle d) {
    // A component is stored as an unsigned char, which ends at 255, so 300 cannot be kept and OK
    // has to refuse it.
    set_item_text(d, 111, "300");
    click_item(d, id_ok);
    EXPECT_FALSE(dialog_ended(d));
    click_item(d, id_cancel);
  });
  EXPECT_EQ(mapping_colours, colours);
}

// ---- Custom search and its settings dialogs ----------------------------------------------

TEST_F(AnalysisDialogs, CustomSearchScripts) {
  // Only the start and the end of a script are compared; the middle, with the settings of the
  // single algorithms, is left out. The rseed1 in it depends on random_seed being 1, which the
  // loop sets each time.
  const std::string head = "const-;rseed1;keep0 ;\nxm:noverb nokeep;";
  struct Case {
    Act act;
    std::string start, end;
  } cases[] = {
      {nothing, head, "xm:nochk rep4fuse1dri5norss nocss \nnoxss mult nodump noconse hit 1nogive notarg upda autoc 1 xmix;xm;\n"},
      {[](Handle d) { click_item(d, 648); set_item_text(d, 649, "7"); }, head,
       "xm:rep7hit1nota nogive fuse1dri5chk0 rat0norss nocss noxss autoc 1 xmix;xm;\n"},
      {[](Handle d) { click_item(d, 650); click_item(d, 120); }, "const-;rseed1;xm:noverb nokeep;",
       "rat;dri;tf=rounds 1;\n"},
      {[](Handle d) { click_item(d, 129); click_item(d, 772); set_item_text(d, 768, "12"); click_item(d, 788); },
       head, "xm:lev0.000chk+0.25 3rep4fuse1dri5norss nocss \nnoxss mult nodump noconse hit 1nogive targ 12.00000 noupda autoc 1 xmix;xm;\n"},
      {[](Handle d) { click_item(d, 771); click_item(d, 123); click_item(d, 640); }, head,
       "xm:nochk rep4fuse0dri5norss nocss \nnoxss mult nodump conse2conf75conba10nogive notarg upda noautoc noxmix;xm;\n"},
  };
  for (const Case& c : cases) {
    // OK writes the dialog's choices back to the search settings, so both the remembered choices
    // and xmult_settings are put back before each case. kept_xmult, the copy made for TearDown,
    // serves as the common starting point.
    reset_dialog_settings();
    xmult_settings = kept_xmult;
    random_seed = 1;
    Texts got = run_dialog(647, "CustomSearchDB", c.act);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(starts_with(got[0], c.start)) << got[0];
    // Takes as many characters from the end as the expected ending has. The minimum guards against
    // a text shorter than that: the position becomes 0 and the comparison fails normally, where a
    // wrapped-around position would make substr throw.
    EXPECT_EQ(got[0].substr(got[0].size() - std::min(got[0].size(), c.end.size())), c.end) << got[0];
  }
  // Fewer than 10 taxa: no sectorial search.
  bool sectors = true;
  run_dialog(647, "CustomSearchDB", [&](Handle d) {
    sectors = item_enabled(d, 619);
    click_item(d, id_cancel);
  });
  EXPECT_FALSE(sectors);
}

// The length of tree 0 as the length table prints it.
std::string tree_zero_length() {
  // The length is cut out of the printed table. Byte B3 is the vertical bar of the table, and the
  // row starts with the tree number padded to six places. The cell runs up to the next bar and
  // loses its leading blanks, so a row with a 5 in that cell gives "5". Without a row for tree 0
  // the result is an empty string, which callers must rule out before they compare two lengths.
  const std::string table = run_without_echo("length 0;");
  const std::string row = "\xB3     0\xB3";
  size_t at = table.find(row);
  if (at == std::string::npos) return "";
  at += row.size();
  size_t end = table.find('\xB3', at);
  std::string cell = table.substr(at, end - at);
  return cell.substr(cell.find_first_not_of(' '));
}

// Works in two steps: the dialog's script is first recorded, then run for real, and its trees are
// compared with those of an exact search. The fixed seed makes the random part of the search
// repeatable.
TEST_F(AnalysisDialogs, CustomSearchScriptRunsAndFindsTheShortestTrees) {
  random_seed = 1;
  run_dialog(647, "CustomSearchDB", nothing);
  ASSERT_EQ(seen().size(), 1u);
  const std::string script = seen()[0].text;
  // With the recorder gone, run_menu_action below hands the script to the command loop.
  menu_action_runner = nullptr;
  // The exact shortest length, by implicit enumeration.
  run_without_echo("keep 0; ienum;");
  ASSERT_GT(ntrees, 0);
  const std::string best = tree_zero_length();
  // Drops the trees of the exact search, so that the comparison cannot pass on trees the script
  // did not find itself.
  run_without_echo("keep 0;");
  run_menu_action(script.c_str());
  ASSERT_GT(ntrees, 0) << script;
  EXPECT_EQ(tree_zero_length(), best);
  // Pins the number as well. Without it two empty strings, the result when the table has no row
  // for tree 0, would count as equal.
  EXPECT_EQ(best, "5");
}

// Every form of the script is a command text the program reads whole: with
// all algorithms on (random and consensus sectors), from random addition
// sequences and on the trees in memory; none stops with an error and each
// leaves trees of the shortest length.
TEST_F(AnalysisDialogs, CustomSearchScriptsOfEveryModeRun) {
  // Twelve taxa, because sectorial searches need at least 10 and the fixture's matrix has 6.
  run_without_echo(
      "xread 6 12 t0 000000 t1 100000 t2 110000 t3 111000 t4 111100 t5 111110 t6 111111 t7 011111 t8 001111 "
      "t9 000111 t10 000011 t11 000001;");
  // Exclusive sectors need more taxa than this matrix has.
  xmult_settings.rss = xmult_settings.css = 1;
  xmult_settings.xss = 0;
  // OK in the dialog writes xmult_settings, so the loop starts each form from this copy.
  const XmultSettings all_sectors = xmult_settings;
  const Act forms[] = {
      [](Handle d) {
        click_item(d, 120);
        // A click toggles, so it is made only when the box is off; the form then has 639 and 640
        // on whatever the opening state was.
        if (!is_checked(d, 639)) click_item(d, 639);
        if (!is_checked(d, 640)) click_item(d, 640);
      },
      [](Handle d) {
        click_item(d, 648);
        set_item_text(d, 649, "3");
      },
      [](Handle d) {
        click_item(d, 650);
        queue_dialog_script("SectSearchDB", [](Handle s) {
          click_item(s, 627);
          click_item(s, id_ok);
        });
        click_item(d, 762);
        click_item(d, 120);
      },
  };
  // The exact shortest length, by implicit enumeration.
  run_without_echo("keep 0; ienum;");
  const std::string best = tree_zero_length();
  // An empty string would mean that no length was read, and the comparisons in the loop would say
  // nothing.
  ASSERT_FALSE(best.empty());
  int form = 0;
  for (const Act& act : forms) {
    // The forms have no names, so the trace adds the number of the form to a failure message.
    SCOPED_TRACE(form++);
    reset_dialog_settings();
    xmult_settings = all_sectors;
    random_seed = 1;
    // The round before has removed the recorder, so it is put back to catch the text; it is
    // removed again before that text is run.
    menu_action_runner = record;
    // The form that clicks 650 works on trees already in memory, so a quick search supplies some
    // before the dialog opens.
    run_without_echo("keep 0; mult1;");
    Texts got = run_dialog(647, "CustomSearchDB", act);
    ASSERT_EQ(got.size(), 1u);
    menu_action_runner = nullptr;
    // The counter is read before the script runs. If it is unchanged afterwards, no command of the
    // script was abandoned; finding trees alone would not prove that the text was read to its end.
    const int abandoned = abandoned_commands;
    run_menu_action(got[0].c_str());
    EXPECT_EQ(abandoned_commands, abandoned) << got[0];
    ASSERT_GT(ntrees, 0) << got[0];
    EXPECT_EQ(tree_zero_length(), best) << got[0];
  }
}

// Taxa moved to "Taxa to Ignore" are the ones the script's "/" list leaves
// out of the consensus; they start there at the next opening; cancelling
// the selection clears the box and the script ends plainly.
TEST_F(AnalysisDialogs, CustomSearchExcludesIgnoredTaxaFromTheConsensus) {
  // Clears the taxon flags, so that the selection opens with all six taxa in list 105 and none
  // ignored.
  std::fill_n(scope_taxa, ntax, 0);
  Texts got = run_dialog(647, "CustomSearchDB", [](Handle d) {
    click_item(d, 771);
    queue_dialog_script("Selectdb", [](Handle s) {
      EXPECT_EQ(list_count(dialog_item(s, 105)), 6);
      type_item_text(s, 111, "1 4");
      // Button 109 moves the typed taxa to the ignored side; the second opening finds both of them
      // in list 106.
      click_item(s, 109);
      click_item(s, id_ok);
    });
    click_item(d, 655);
    EXPECT_TRUE(is_checked(d, 655));
  });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ends_with("xm = / ; ")) << got[0];
  EXPECT_EQ(seen()[0].scoped, 1);
  // The script ends in a bare "/", and the ignored taxa 1 and 4 arrive as flags. The scope is 0
  // again once the command is over.
  EXPECT_EQ(seen()[0].taxa, (std::vector<int>{0, 1, 0, 0, 1, 0}));
  EXPECT_EQ(menu_scope, 0);

  // A value that no list count can have, so the check for 2 below also proves that the selection
  // dialog was opened.
  int ignored_at_opening = -1;
  got = run_dialog(647, "CustomSearchDB", [&](Handle d) {
    queue_dialog_script("Selectdb", [&](Handle s) {
      ignored_at_opening = list_count(dialog_item(s, 106));
      click_item(s, id_cancel);
    });
    // The box opens checked, because the choice was kept from the first run. Switching it off asks
    // nothing; only switching it on opens the selection, so the queued script waits for the second
    // click.
    click_item(d, 655);  // off
    click_item(d, 655);  // on again: the selection, cancelled
    EXPECT_FALSE(is_checked(d, 655));
  });
  EXPECT_EQ(ignored_at_opening, 2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ends_with("xm;\n")) << got[0];
  EXPECT_EQ(seen()[0].scoped, 0);
}

TEST_F(AnalysisDialogs, CustomSearchRefusalsKeepTheDialogOpen) {
  // Ten taxa allow sectorial searches; none chosen is refused.
  run_without_echo("xread 2 10 t0 00 t1 01 t2 10 t3 11 t4 00 t5 01 t6 10 t7 11 t8 00 t9 01;");
  xmult_settings.rss = xmult_settings.css = xmult_settings.xss = 1;
  const XmultSettings before = xmult_settings;
  Texts got = run_dialog(647, "CustomSearchDB", [](Handle d) {
    // All three kinds of sector search are on at the start, and one click on each of the three
    // boxes turns them all off. The refusal comes from OK in the search dialog, which must then
    // stay open.
    queue_dialog_script("SectSearchDB", [](Handle s) {
      click_item(s, 626);
      click_item(s, 627);
      click_item(s, 133);
      click_item(s, id_ok);
    });
    click_item(d, 762);
    click_item(d, id_ok);
    EXPECT_FALSE(dialog_ended(d));
    click_item(d, id_cancel);
  });
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(box_shown("Must specify RSS, CSS, or XSS"));
  // Nothing was written back: the sector dialog changed only working copies, and Cancel dropped
  // them.
  EXPECT_EQ(xmult_settings.rss, before.rss);
  // Random sectors from the trees in memory.
  run_without_echo("mult;");
  // Leaves random sectors as the only kind, so the script must hold "sec = rss" and nothing for
  // the other two.
  xmult_settings.rss = 1;
  xmult_settings.css = xmult_settings.xss = 0;
  // Built from the current fuse setting, because this test does not set that number itself.
  const std::string ending = "sec = rss ;tf=rounds " + std::to_string(xmult_settings.fuse) + ";\n";
  got = run_dialog(647, "CustomSearchDB", [](Handle d) { click_item(d, 650); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("sec:minsi"), std::string::npos);
  EXPECT_EQ(got[0].substr(got[0].size() - ending.size()), ending);
}

TEST_F(AnalysisDialogs, SearchSettingsDialogs) {
  // Each settings dialog changes only the working copies; "Search" writes
  // them back.
  struct Case {
    const char* button_dialog;
    int button;
    Act act;
    std::function<bool()> stored;
    const char* what;
  } cases[] = {
      {"RatchetParmsDB", 121, [](Handle d) { set_item_text(d, 120, "100"); set_item_text(d, 634, "12"); },
       [] { return ratchet_settings.giveup == 0 && xmult_settings.ratchet == 12 && ratchet_iteration_setting == 12; },
       "give-up 100 is stored as 0"},
      {"DriftParamsDB", 760, [](Handle d) { set_item_text(d, 638, "25"); set_item_text(d, 112, "30"); click_item(d, 122); },
       [] { return drift_settings.xfactor == 2.5 && drift_settings.rfitdiff == 0.3 && drift_settings.equals == 0; },
       "rejection factor in tenths, relative difference in hundredths"},
      {"TFParamsDB", 761, [](Handle d) { click_item(d, 113); set_item_text(d, 114, "7"); set_item_text(d, 642, "9"); },
       [] { return xmult_settings.gfuse == 7 && xmult_settings.fuse == 9; }, "global fusing every 7 hits"},
  };
  // Two OKs are needed for a value to arrive: the one here in the settings dialog and the one
  // run_dialog presses in the search dialog. The recorded text is not looked at.
  for (const Case& c : cases) {
    reset_dialog_settings();
    run_dialog(647, "CustomSearchDB", [&](Handle d) {
      queue_dialog_script(c.button_dialog, [&](Handle s) {
        c.act(s);
        click_item(s, id_ok);
      });
      click_item(d, c.button);
    });
    EXPECT_TRUE(c.stored()) << c.what;
  }
  // The give-up percentage opens as 100 again.
  std::string shown;
  // The stored 0 must be turned back into 100 for display, the reverse of what OK does.
  run_dialog(647, "CustomSearchDB", [&](Handle d) {
    queue_dialog_script("RatchetParmsDB", [&](Handle s) {
      shown = item_text(s, 120);
      click_item(s, id_cancel);
    });
    click_item(d, 121);
    click_item(d, id_cancel);
  });
  EXPECT_EQ(shown, "100");

  // Fusing options of the driven search are off in the other modes.
  bool multiply_offered = true;
  // Click 648 changes the search mode first, and only then is the fusing dialog opened. OK is
  // pressed in both dialogs, so the option that was off must be stored as 0.
  run_dialog(647, "CustomSearchDB", [&](Handle d) {
    click_item(d, 648);
    queue_dialog_script("TFParamsDB", [&](Handle s) {
      multiply_offered = item_enabled(s, 111);
      click_item(s, id_ok);
    });
    click_item(d, 761);
  });
  EXPECT_FALSE(multiply_offered);
  EXPECT_EQ(xmult_settings.multiply, 0);

  // Cancel drops every working copy.
  const RatchetSettings ratchet = ratchet_settings;
  // The inner OK is accepted and only the outer dialog is cancelled, which is the case where a
  // setting written too early would show.
  run_dialog(647, "CustomSearchDB", [](Handle d) {
    queue_dialog_script("RatchetParmsDB", [](Handle s) {
      set_item_text(s, 633, "5");
      click_item(s, id_ok);
    });
    click_item(d, 121);
    click_item(d, id_cancel);
  });
  EXPECT_EQ(ratchet_settings.numsubs, ratchet.numsubs);

  // Random sectors: factor and divisor mirror each other.
  run_without_echo("xread 2 10 t0 00 t1 01 t2 10 t3 11 t4 00 t5 01 t6 10 t7 11 t8 00 t9 01;");
  // The divisor is 100 minus the factor, held between 1 and 99. A factor of 30 gives 70; 0 would
  // give 100 and is held at 99; 100 would give 0 and is held at 1.
  for (auto [factor, divisor] : {std::pair{"0", 99}, {"100", 1}, {"30", 70}}) {
    reset_dialog_settings();
    xmult_settings.rss = 1;
    // Three dialogs are nested here, and each script queues the next one before the click that
    // opens it. The new divisor reaches sector_settings only after OK in all three, the last being
    // the one from run_dialog.
    run_dialog(647, "CustomSearchDB", [&](Handle d) {
      queue_dialog_script("SectSearchDB", [&](Handle s) {
        queue_dialog_script("SectRSSParamsDB", [&](Handle r) {
          set_item_text(r, 621, factor);
          click_item(r, id_ok);
        });
        click_item(s, 630);
        click_item(s, id_ok);
      });
      click_item(d, 762);
    });
    EXPECT_EQ(sector_settings.selection_divisor, divisor) << factor;
  }
}

TEST_F(AnalysisDialogs, SearchLevelDialog) {
  // The level is typed in tenths: 15 is sent as 1.500000 and is already in xmult_settings when the
  // dialog closes, although the command is only recorded. The 40 is the number of taxa; 3 is
  // refused below, as at least 4 are needed.
  EXPECT_EQ(run_dialog(692, "AutoSetSearchDB", [](Handle d) { set_item_text(d, 607, "15"); set_item_text(d, 111, "40"); }),
            Texts{"xmu:lev1.500000 40;"});
  EXPECT_DOUBLE_EQ(xmult_settings.level, 1.5);
  EXPECT_TRUE(run_dialog(692, "AutoSetSearchDB", [](Handle d) { set_item_text(d, 111, "3"); }).empty());
  EXPECT_TRUE(box_shown("Must set number of taxa to 4 or more"));
  // From the custom search: the level runs as its own command, then the
  // script carries it.
  Texts got = run_dialog(647, "CustomSearchDB", [](Handle d) {
    queue_dialog_script("AutoSetSearchDB", [](Handle a) {
      set_item_text(a, 607, "20");
      click_item(a, id_ok);
    });
    click_item(d, 692);
  });
  ASSERT_EQ(got.size(), 2u);
  // The 20 typed becomes level 2.00. The 6 was not typed: it equals the number of taxa in the
  // data.
  EXPECT_EQ(got[0], "xm:level 2.00 6;");
  char level[32];
  // Built from the stored level, so the script must agree with the setting. For a level of 2 the
  // piece looked for is "xm:nochk lev2.000rep".
  std::snprintf(level, sizeof level, "xm:nochk lev%.3frep", xmult_settings.level);
  EXPECT_NE(got[1].find(level), std::string::npos) << got[1];
}

}  // namespace
