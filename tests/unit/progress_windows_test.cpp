#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "data/tree_buffer.h"
#include "interp/tree_report_settings.h"
#include "interp/command_loop.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "platform/platform.h"
#include "platform/windows.h"
#include "search/search_progress.h"
#include "interp/tree_report_settings.h"
#include "landmarks/landmark_data.h"
#include "search/search_state.h"
#include "data/tree_buffer.h"
#include "weights/implied_weights.h"
#include "test_fixtures.h"
#include "win/progress_windows.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

// The shell's progress windows on the stand-in: a main window to own them,
// the meter as the shell drives it (from_gui set), and a clock that moves on
// 1.5 seconds at every reading, so that every step of a loop is past the
// once-a-second refresh without waiting.
class ProgressWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_pauses = pauses_allowed;
    kept_confirm = confirm_stop;
    reset_progress_state();
    reset_window_system();
    register_shell_dialogs();
    shell_running = 1;
    main_window = create_window("MyWin", "QOR", nullptr, 0, 0, {0, 0, 1000, 700});
    from_gui = 1;
    confirm_stop = 0;
    set_clock_step_ms(1500);
  }
  void TearDown() override {
    set_clock_step_ms(0);
    reset_progress_state();
    search_window_open = 0;
    shell_running = 0;
    main_window = 0;
    reset_window_system();
    register_shell_dialogs();
    pauses_allowed = kept_pauses;
    confirm_stop = kept_confirm;
  }
  unsigned char kept_pauses = 0, kept_confirm = 0;
};

// The meter's messages reach the dialog of the kind of step: a counted step
// opens ProgressDB with its bar, an open count the running-status window
// whose bar turns at each later step.
TEST_F(ProgressWindows, MeterStepsReachTheirWindow) {
  struct Case {
    int total;
    const char* dialog;
  };
  for (const Case& c : {Case{40, "ProgressDB"}, Case{0, "RunningStatusDB"}}) {
    SCOPED_TRACE(c.dialog);
    progress_reset();
    progress_update(0, c.total, "Packing data");
    Handle dialog = progress_dialog();
    ASSERT_NE(dialog, 0);
    EXPECT_EQ(window_class(dialog), c.dialog);
    EXPECT_EQ(window_text(dialog), "QOR running status... ");
    EXPECT_EQ(window_parent(dialog), main_window);
    EXPECT_EQ(item_text(dialog, progress_message_id), "Packing data");
    progress_update(10, c.total, "Reading trees");
    EXPECT_EQ(item_text(dialog, progress_message_id), "Reading trees");
    if (c.total) {
      Handle bar = dialog_item(dialog, 0);
      ASSERT_NE(bar, 0);
      EXPECT_EQ(control_kind(bar), ControlKind::progress);
      EXPECT_EQ(control_range(bar), (std::pair<int, int>{0, 100}));
      EXPECT_EQ(control_position(bar), 25);
    } else {
      EXPECT_EQ(item_text(dialog, progress_spinner_id), "/ / /");
      progress_update(11, 0, "Reading trees");
      EXPECT_EQ(item_text(dialog, progress_spinner_id), "- - -");
    }
    progress_end();
    EXPECT_EQ(progress_dialog(), 0);
    EXPECT_FALSE(window_exists(dialog));
  }
}

// The Pause button is there only while pauses are enabled; the running-status
// window has none.
TEST_F(ProgressWindows, PauseButtonFollowsTheSetting) {
  for (int allowed : {0, 1}) {
    pauses_allowed = static_cast<unsigned char>(allowed);
    progress_reset();
    progress_update(1, 10, "Step");
    EXPECT_EQ(item_shown(progress_dialog(), progress_pause_id), allowed == 1) << allowed;
    progress_end();
    open_search_progress();
    EXPECT_EQ(item_shown(progress_dialog(), progress_pause_id), allowed == 1) << allowed;
    destroy_search_progress();
  }
  progress_reset();
  progress_update(1, 0, "Counting");
  EXPECT_EQ(dialog_item(progress_dialog(), progress_pause_id), 0);
}

// Clicking Pause is a click on the status part: the meter pauses until the
// next one, showing "Resume" meanwhile.
TEST_F(ProgressWindows, PauseAndResumeThroughTheWindow) {
  pauses_allowed = 1;
  progress_update(1, 10, "Step");
  Handle dialog = progress_dialog();
  std::string shown_while_paused;
  set_wait_hook([&] {
    shown_while_paused = item_text(dialog, progress_pause_id);
    click_item(dialog, progress_pause_id);
  });
  click_item(dialog, progress_pause_id);
  poll_user(0);
  set_wait_hook(nullptr);
  EXPECT_EQ(shown_while_paused, "Resume");
  EXPECT_EQ(item_text(dialog, progress_pause_id), "Pause");
  EXPECT_EQ(stop_state, 0);
}

// Outside the shell the model is kept as before, but no dialog is made.
TEST_F(ProgressWindows, NoDialogWithoutTheShell) {
  shell_running = 0;
  progress_update(1, 10, "Step");
  EXPECT_TRUE(progress_window_exists(progress_window));
  EXPECT_EQ(progress_dialog(), 0);
  EXPECT_EQ(open_search_progress(), 0);
}

// Esc or the Stop button of the search progress window stops the search
// softly: the trees found are kept and the window goes.
TEST_F(ProgressWindows, StopInTheSearchWindowKeepsTheTrees) {
  struct Case {
    const char* what;
    unsigned message;
    long long wparam;
  };
  for (const Case& c : {Case{"Esc", msg_key_down, key_esc}, Case{"Stop", msg_command, id_cancel}}) {
    SCOPED_TRACE(c.what);
    default_search_settings();
    run_without_echo("proc " + data_path("zanol2014.qor") + ";");
    post_class_message("SearchProgressDB", c.message, c.wparam);
    report_on = 1;
    from_gui = 1;
    const std::string out = run_without_echo("mult 50;");
    EXPECT_TRUE(contains(out, "Search was interrupted...\n")) << out;
    EXPECT_GE(ntrees, 1);
    EXPECT_EQ(progress_dialog(), 0);
    EXPECT_EQ(queued_message_count(), 0);
    EXPECT_EQ(stop_state, 0);
  }
}

// The search window shows the progress line's values, and under xmult the
// two status lines of the combined search.
TEST_F(ProgressWindows, SearchWindowShowsTheLineAndStatusLines) {
  default_search_settings();
  run_without_echo("proc " + data_path("zanol2014.qor") + ";");
  std::vector<std::vector<std::string>> fills;
  set_progress_observer([&] {
    const ProgressWindowModel& model = progress_window_model();
    if (model.kind == ProgressKind::search && !model.search_fields.empty() && !model.search_fields[1].empty())
      fills.push_back(model.search_fields);
  });
  report_on = 1;
  from_gui = 1;
  run_without_echo("xmult=hits 3;");
  register_progress_dialogs();
  ASSERT_FALSE(fills.empty());
  bool status_seen = false;
  for (const std::vector<std::string>& fields : fills) {
    ASSERT_EQ(fields.size(), static_cast<size_t>(search_field_count));
    EXPECT_EQ(fields[2].find(" of "), std::string::npos) << fields[2];
    if (starts_with(fields[7], "Best score (") && starts_with(fields[8], "hit ")) status_seen = true;
  }
  EXPECT_TRUE(status_seen);
  EXPECT_EQ(progress_dialog(), 0);
}

// A Stop in the combined search's window ends the pass at hand; the closing
// lines count every pass that reached the target, the cut-short one too.
// The stop (the Esc that the window's Stop button sends) is asked while the
// window shows a chosen replication, numbered from 0; the replications'
// scores are printed one line each.
TEST_F(ProgressWindows, StopInTheCombinedSearchCountsThePassesThatReachedTheTarget) {
  struct Case {
    int stop_at;
    const char* hits;
    const char* best;
  } cases[] = {
      // Replications of 77 and 76, the third stopped as its swapping
      // begins: the only pass reached the target it set.
      {2, "Target score 76 hit 1 times.\n", "Best score: 76."},
      // The first pass reached 74 (77, 76, 74, fused to 74); the second
      // reached it with its first replication, and its second was stopped.
      {4, "Target score 74 hit 2 times.\n", "Best score: 74."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop_at);
    default_search_settings();
    run_without_echo("proc " + data_path("vinther2008.qor") + "; hold 100; rseed 2; report +0/1;");
    bool asked = false;
    set_progress_observer([&] {
      const ProgressWindowModel& model = progress_window_model();
      if (asked || model.kind != ProgressKind::search || model.search_fields.empty()) return;
      if (model.search_fields[0] == std::to_string(c.stop_at) && model.search_fields[1] == "TBR") {
        post_event(EventTarget::main_display, EventKind::key_press, key_escape);
        asked = true;
      }
    });
    report_on = 1;
    from_gui = 1;
    const std::string out = run_without_echo("xmult = rep 3 hits 3 nomultiply;");
    register_progress_dialogs();
    status_every_reps = 0;
    EXPECT_TRUE(asked);
    EXPECT_TRUE(contains(out, "Search was interrupted...\n")) << out;
    EXPECT_TRUE(contains(out, c.hits)) << out;
    EXPECT_TRUE(contains(out, c.best)) << out;
  }
}

}  // namespace

namespace {

std::vector<std::string> settings_texts;
void record_settings_text(const char* text) { settings_texts.push_back(text); }

// The rows of "Show parameters...": each reports one search command's
// settings, "all!" reports all seven in the popup's order of commands.
TEST(SearchSettingsMenu, RowsRunTheSettingsReports) {
  const std::vector<std::pair<int, std::vector<std::string>>> expected = {
      {2000, {"mult:;"}}, {2001, {"bbre:;"}}, {2002, {"sect:;"}}, {2003, {"drif:;"}},
      {2004, {"ratc:;"}}, {2005, {"tfus:;"}}, {2006, {"xmul:;"}},
      {2007, {"bbre:;", "mult:;", "sect:;", "drif:;", "ratc:;", "tfus:;", "xmul:;"}},
  };
  menu_action_runner = record_settings_text;
  for (const auto& [id, texts] : expected) {
    settings_texts.clear();
    EXPECT_TRUE(run_menu_command(id)) << id;
    EXPECT_EQ(settings_texts, texts) << id;
  }
  menu_action_runner = nullptr;
  // Every report is a command that runs.
  for (const char* text : {"mult:;", "bbre:;", "sect:;", "drif:;", "ratc:;", "tfus:;", "xmul:;"}) {
    const std::string out = run_without_echo(text);
    EXPECT_FALSE(contains(out, "rror")) << text << out;
  }
}

}  // namespace


namespace {

// The menu as the main window's paint leaves it, outside batch mode.
class MenuConditions : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_window_system();
    register_shell_dialogs();
    shell_running = 1;
    main_menu = build_main_menu();
    main_window = create_window("MyWin", "QOR", nullptr, 0, 0, {0, 0, 1000, 700});
    set_window_menu(main_window, main_menu);
  }
  void TearDown() override {
    shell_running = 0;
    main_menu = 0;
    main_window = 0;
    reset_window_system();
    register_shell_dialogs();
  }
  bool enabled(int id) {
    const MenuItem* item = find_menu_item(main_menu, id);
    EXPECT_NE(item, nullptr) << id;
    return item && item->enabled;
  }
};

// Landmark data and a defined reference each make their rows available;
// landmark data take the rows that need discrete or plain characters away.
TEST_F(MenuConditions, RowsFollowLandmarksAndReference) {
  struct Case {
    const char* what;
    int* state;
    std::vector<int> on_rows;   // available only with the state set
    std::vector<int> off_rows;  // available only with it clear
  };
  const std::vector<Case> cases = {
      {"landmarks", &config_count, {946, 948, 977}, {270, 104, 976}},
      {"reference", &xcomp_reference, {901, 902}, {}},
  };
  const int kept_aw = aw_on;
  aw_on = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int kept = *c.state;
    for (int value : {0, 1}) {
      *c.state = value;
      update_menu_state();
      for (int id : c.on_rows) EXPECT_EQ(enabled(id), value == 1) << id;
      for (int id : c.off_rows) EXPECT_EQ(enabled(id), value == 0) << id;
    }
    *c.state = kept;
  }
  aw_on = kept_aw;
}

// The picture buttons of the tool chooser follow the tool chosen in the
// list under each.
TEST_F(MenuConditions, ToolChooserPicturesFollowTheSelection) {
  init_tool_table();
  std::pair<int, int> shown{0, 0};
  int expected_left = 0, expected_right = 0;
  queue_dialog_script("ToolEditdb", [&](Handle dialog) {
    Handle left = dialog_item(dialog, 105), right = dialog_item(dialog, 106);
    ASSERT_GT(list_count(left), 1);
    ASSERT_GT(list_count(right), 0);
    list_select(left, 1, true);
    send_message(dialog, msg_command, 105, notify_selection_change);
    list_select(right, 0, true);
    send_message(dialog, msg_command, 106, notify_selection_change);
    expected_left = tool_ids[static_cast<size_t>(list_data(left, 1))];
    expected_right = tool_ids[static_cast<size_t>(list_data(right, 0))];
    shown = {control_image(dialog_item(dialog, 118)), control_image(dialog_item(dialog, 117))};
    click_item(dialog, id_cancel);
  });
  edit_tools();
  EXPECT_EQ(shown, (std::pair<int, int>{expected_left, expected_right}));
  EXPECT_NE(expected_left, expected_right);
}

}  // namespace

namespace {

// The start-up picture stands over the hidden main window for 3.5 seconds
// of the platform clock, then goes.
TEST(StartUpPicture, ShowsForItsTimeThenGoes) {
  reset_window_system();
  register_shell_dialogs();
  main_window = create_window("MyWin", "QOR", nullptr, 0, 0, {0, 0, 1000, 700});
  show_window(main_window, ShowState::hidden);
  set_clock_step_ms(100);
  int waits = 0;
  bool picture_seen = false;
  set_wait_hook([&] {
    ++waits;
    const Handle h = find_class_window("IntroDB");
    if (h && control_image(dialog_item(h, 100)) == 834) picture_seen = true;
  });
  const uint64_t start = platform_clock_ms();
  show_intro();
  const uint64_t waited = platform_clock_ms() - start;
  set_wait_hook(nullptr);
  set_clock_step_ms(0);
  EXPECT_TRUE(picture_seen);
  EXPECT_GE(waited, 3500u);
  EXPECT_GT(waits, 0);
  EXPECT_EQ(find_class_window("IntroDB"), 0u);
  main_window = 0;
  reset_window_system();
  register_shell_dialogs();
}

}  // namespace

namespace {

struct SeenSettings {
  std::string text;
  int new_line = 0, char_names = 0;
};
std::vector<SeenSettings> seen_settings;
void record_settings(const char* text) {
  seen_settings.push_back({text, new_line_every_tag, show_char_names});
}

// The settings some rows change while their command runs, and what they
// leave behind.
TEST(MenuRowSettings, ListsAndColourMappingsJuggleTheirSettings) {
  struct Case {
    int id;
    int colour;                     // colour mapping before
    int new_line_during, names_during;
    int new_line_after, names_after;
  };
  const std::vector<Case> cases = {
      {730, 0, 0, 1, 0, 1},  // the line-break setting is given back (it was off here)
      {981, 0, 0, 1, 1, 1},  // it is left on afterwards
      {754, 1, 0, 0, 0, 1},  // colour mapping: no character names while it runs
      {806, 1, 0, 0, 0, 1},
      {909, 1, 0, 0, 0, 1},
      {754, 0, 0, 1, 0, 1},  // plain mapping: nothing changes
  };
  // Without data the rows run on everything (with data they open the
  // selection dialogs first).
  discard_data();
  const int kept_new_line = new_line_every_tag, kept_colour = colour_mapping;
  const unsigned char kept_names = show_char_names;
  menu_action_runner = record_settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    new_line_every_tag = 0;
    show_char_names = 1;
    colour_mapping = c.colour;
    seen_settings.clear();
    ASSERT_TRUE(run_menu_command(c.id));
    ASSERT_EQ(seen_settings.size(), 1u);
    EXPECT_EQ(seen_settings[0].new_line, c.new_line_during);
    EXPECT_EQ(seen_settings[0].char_names, c.names_during);
    EXPECT_EQ(new_line_every_tag, c.new_line_after);
    EXPECT_EQ(show_char_names, c.names_after);
    EXPECT_EQ(colour_mapping, c.colour);
  }
  menu_action_runner = nullptr;
  new_line_every_tag = kept_new_line;
  colour_mapping = kept_colour;
  show_char_names = kept_names;
}

}  // namespace
