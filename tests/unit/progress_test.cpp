/*
 * Drives the progress meter through progress_update, progress_end and progress_end_forced and
 * checks three outcomes: the stop state, the window model and the clocks that limit how often
 * things happen. Two clocks matter and are moved separately: poll_clock decides when the user's
 * key presses are looked at, progress_last_clock when an open window may be refreshed. The tests
 * shift these clocks instead of sleeping. Global flags such as from_gui, search_running and
 * nested_analysis choose whether a window opens and whether an Esc sets stop_state or throws
 * CommandAbort. The first test stands apart: it covers the checks that commands make before they
 * start.
 */
#include <gtest/gtest.h>

#include <string>

#include "data/dataset.h"
#include "data/search_settings.h"
#include "interp/nested_texts.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "macro/macro_language.h"
#include "platform/platform.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

// The state under test is global, so the same reset runs before and after a test. It puts
// poll_clock ten minutes ahead; a test that wants the user polled must call poll_due first.
class Progress : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  static void reset() {
    reset_progress_state();
    search_progress_meter = 0;
    macros_on = 0;
    macro_progress_on = 0;
    poll_clock = clock_ms() + 600000;  // no poll due
  }

  // The next step may refresh the window again (as if a second had passed).
  static void second_passes() { progress_last_clock = static_cast<int64_t>(clock_ms()) - 2000; }
  // Two seconds back is past the one-second limit. This leaves the refresh clock alone, so a due
  // poll does not by itself allow the window to change.
  static void poll_due() { poll_clock = clock_ms() - 2000; }
};

}  // namespace

TEST_F(Progress, PreconditionsStopWithTheirMessages) {
  ntrees = 0;
  {
    OutputCapture capture;
    EXPECT_THROW(need_trees(), CommandAbort);
    // rfind with start 0 compares at the beginning of the text only, so this is a prefix check:
    // more output may follow the message.
    EXPECT_EQ(capture.str().rfind("Tree(s) are required \n", 0), 0u) << capture.str();
  }
  ntrees = 3;
  EXPECT_EQ(need_trees(), 3);
  ntrees = 0;

  int kept_lock = data_loaded_lock;
  data_loaded_lock = 0;
  {
    OutputCapture capture;
    EXPECT_THROW(need_data("reading trees"), CommandAbort);
    EXPECT_EQ(capture.str().rfind("Must read data before reading trees \n", 0), 0u) << capture.str();
  }
  // need_data hands back the value of the lock itself, here 4, not a plain yes or no.
  data_loaded_lock = 4;
  EXPECT_EQ(need_data("anything"), 4);
  data_loaded_lock = kept_lock;

  OutputCapture capture;
  warn_slow_algorithm();
  EXPECT_EQ(capture.str(), "WARNING:\nA slow algorithm will be used (no memory for faster one)\n\n");
}

TEST_F(Progress, PollingRunsAtMostOnceASecond) {
  // With a search running, Esc is recorded as stop_state 1 and the call returns normally; without
  // one, the same key throws CommandAbort.
  search_running = 1;
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  // Less than a second since the last poll: the Esc waits.
  progress_update(1, 10, "Step");
  EXPECT_EQ(stop_state, 0);
  EXPECT_EQ(pending_events(EventTarget::main_display), 1);

  poll_due();
  uint64_t before = clock_ms();
  progress_update(2, 10, "Step");
  EXPECT_EQ(stop_state, 1);
  // The poll that took the Esc also moves poll_clock on to the present, which starts the next
  // one-second wait.
  EXPECT_GE(poll_clock, before);
  // The search goes on calling the meter; nothing more happens.
  EXPECT_NO_THROW(progress_update(3, 10, "Step"));
}

TEST_F(Progress, EscDuringAStepOutsideASearchAbandonsTheCommand) {
  poll_due();
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  OutputCapture capture;
  EXPECT_THROW(progress_update(0, 0, "Counting"), CommandAbort);
  EXPECT_NE(capture.str().find("User interrupt..."), std::string::npos);
}

TEST_F(Progress, PollingNeedsBreakOnButNotReports) {
  search_running = 1;
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  break_on = 2;
  poll_due();
  progress_update(1, 10, "Step");
  EXPECT_EQ(stop_state, 0);
  EXPECT_EQ(pending_events(EventTarget::main_display), 1);

  // poll_due is not called again: the step blocked by break_on 2 left the poll due, so the waiting
  // Esc is taken by the next step, even with reports off.
  break_on = 1;
  report_on = 0;
  progress_update(1, 10, "Step");
  EXPECT_EQ(stop_state, 1);
}

TEST_F(Progress, TheTimeOutEndsTheStepBeforeTheUserIsPolled) {
  search_running = 1;
  timeout = 1;
  command_clock = clock_ms() - 5000;
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  poll_due();
  uint64_t kept_poll = poll_clock;
  OutputCapture capture;
  progress_update(1, 10, "Step");
  // 3 marks the time-out, 1 would be the Esc. The key still pending and the unchanged poll_clock
  // show that the step ended before polling.
  EXPECT_EQ(stop_state, 3);
  EXPECT_EQ(pending_events(EventTarget::main_display), 1);
  EXPECT_EQ(poll_clock, kept_poll);
  EXPECT_NE(capture.str().find("Interrupting search (time is out!)"), std::string::npos);
}

TEST_F(Progress, ConsoleRunsShowNoWindow) {
  progress_update(5, 10, "Percent");
  progress_update(5, 0, "Count");
  EXPECT_EQ(progress_shown, 0);
  EXPECT_EQ(progress_window_model().handle, 0);
  // The step still counts as a refresh.
  EXPECT_EQ(progress_last_percent, 50);
}

TEST_F(Progress, PercentWindowChangesAtMostOnceASecondAndOnlyForANewPercentage) {
  from_gui = 1;
  ProgressWindowModel& window = progress_window_model();
  progress_update(10, 100, "Reading");
  ASSERT_EQ(progress_shown, 1);
  ASSERT_TRUE(progress_window_exists(progress_window));
  EXPECT_EQ(window.kind, ProgressKind::bar);
  EXPECT_EQ(window.message, "Reading");
  EXPECT_EQ(window.bar_low, 0);
  EXPECT_EQ(window.bar_high, 100);
  EXPECT_EQ(window.bar_step, 1);
  EXPECT_EQ(progress_last_percent, 10);

  // Within the same second a new percentage changes nothing.
  progress_last_clock = static_cast<int64_t>(clock_ms()) + 60000;
  progress_update(50, 100, "Later");
  // The first step only opened the window: the bar still stands at 0 and no update is counted,
  // though 10 is already remembered as the last percentage.
  EXPECT_EQ(window.bar_position, 0);
  EXPECT_EQ(window.updates, 0);
  EXPECT_EQ(progress_last_percent, 10);

  second_passes();
  progress_update(50, 100, "Later");
  EXPECT_EQ(window.bar_position, 50);
  EXPECT_EQ(window.message, "Later");
  EXPECT_EQ(window.updates, 1);

  // The same percentage again: nothing, however late.
  second_passes();
  progress_update(50, 100, "Same");
  EXPECT_EQ(window.updates, 1);
  EXPECT_EQ(window.message, "Later");

  // Neighbouring cases must give different positions (50, 250, 100, 75, 100), since a repeated
  // percentage is skipped. 30000000 * 100 does not fit in 32 bits, so the third case fails if the
  // percentage is worked out in int.
  struct Case {
    int done, total, position;
  } cases[] = {
      {250, 100, 250},  // not capped
      {-5, 100, 100},   // a negative percentage shows 100
      // Large counts give the true percentage.
      {30000000, 40000000, 75},
      {2000000000, 2000000000, 100},
  };
  for (const Case& c : cases) {
    second_passes();
    progress_update(c.done, c.total, "x");
    EXPECT_EQ(window.bar_position, c.position) << c.done << "/" << c.total;
  }
}

TEST_F(Progress, TheBarStepIsAHundredthOfTheTotalAtLeastOne) {
  from_gui = 1;
  // The step is 100 / total in whole numbers, raised to 1 when that gives 0: 4 gives 25, 1000
  // gives 0 and so 1.
  struct Case {
    int total, step;
  } cases[] = {{4, 25}, {100, 1}, {1000, 1}, {1, 100}};
  for (const Case& c : cases) {
    // The step is checked on a newly opened window, so the one from the previous case is closed
    // first.
    progress_end();
    progress_update(0, c.total, "x");
    EXPECT_EQ(progress_window_model().bar_step, c.step) << c.total;
  }
}

TEST_F(Progress, CounterModeShowsTheCountInTheRunningStatusWindow) {
  from_gui = 1;
  ProgressWindowModel& window = progress_window_model();
  // A total of 0 selects the counter: there is no percentage to show, so the window carries a
  // count and a spinner that turns at an update.
  progress_update(0, 0, "Trees read");
  ASSERT_EQ(progress_shown, 1);
  EXPECT_EQ(window.kind, ProgressKind::wait);
  EXPECT_EQ(window.message, "Trees read");
  EXPECT_EQ(window.spinner, "| | |");
  // The window has just opened: the next count waits a second.
  progress_update(7, 0, "Trees read");
  EXPECT_EQ(window.count, 0);
  second_passes();
  progress_update(8, 0, "Trees now");
  EXPECT_EQ(window.count, 8);
  EXPECT_EQ(window.message, "Trees now");
  EXPECT_EQ(window.spinner, "/ / /");
  EXPECT_EQ(window.updates, 1);
}

TEST_F(Progress, SearchesAndNestedRunsKeepTheMeterSilent) {
  from_gui = 1;
  search_running = 1;
  progress_update(1, 0, "x");
  progress_update(1, 10, "x");
  EXPECT_EQ(progress_shown, 0);
  // A search may ask for the meter's window.
  search_progress_meter = 1;
  second_passes();
  progress_update(2, 10, "x");
  EXPECT_EQ(progress_shown, 1);
  progress_end();
  EXPECT_EQ(progress_shown, 0);
  EXPECT_EQ(progress_window_model().handle, 0);

  search_running = 0;
  search_progress_meter = 0;
  // Nested runs are silent by themselves: the search flag is off again here and from_gui is still
  // set.
  nested_analysis = 2;
  progress_update(1, 10, "x");
  progress_update(1, 0, "x");
  EXPECT_EQ(progress_shown, 0);
}

TEST_F(Progress, EndingTheMeter) {
  from_gui = 1;
  progress_update(1, 10, "x");
  ASSERT_EQ(progress_shown, 1);
  progress_end();
  EXPECT_EQ(progress_shown, 0);
  EXPECT_FALSE(progress_window_exists(progress_window));
  EXPECT_EQ(progress_last_percent, -1);
  EXPECT_EQ(progress_last_clock, -100000);

  // While a search runs without the meter, its window stays; the meter
  // only lets go of it.
  progress_update(1, 10, "x");
  // The number is kept because the meter lets go of the window below, and the later checks still
  // need to find it.
  int window = progress_window;
  search_running = 1;
  progress_end();
  EXPECT_EQ(progress_shown, 0);
  EXPECT_TRUE(progress_window_exists(window));
  search_running = 0;

  // With reports off the plain end does nothing; the forced end closes the
  // window while macros are on.
  progress_shown = 1;
  // The meter is attached by hand to the window it let go of above, so that the two ends have
  // something to close.
  report_on = 0;
  progress_end();
  progress_end_forced();
  EXPECT_TRUE(progress_window_exists(window));
  macros_on = 1;
  progress_end_forced();
  EXPECT_FALSE(progress_window_exists(window));
  EXPECT_EQ(report_on, 0);
  macros_on = 0;

  // A bar of the macro language's own is left alone.
  report_on = 1;
  progress_update(1, 10, "x");
  window = progress_window;
  macro_progress_on = 1;
  progress_end_forced();
  EXPECT_TRUE(progress_window_exists(window));
  macro_progress_on = 0;
  // Reports are on and macros off here, so the nested run is what lets the forced end close the
  // window; the setting itself must come out unchanged.
  nested_analysis = 2;
  progress_end_forced();
  EXPECT_FALSE(progress_window_exists(window));
  EXPECT_EQ(nested_analysis, 2);
}

TEST_F(Progress, AStopClosesTheMeterWindow) {
  from_gui = 1;
  progress_update(1, 10, "x");
  int window = progress_window;
  poll_due();
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  // No search is running, so the Esc leaves as an exception; the window has to be closed before
  // that, as the caller gets no normal return in which to end the meter.
  EXPECT_THROW(progress_update(2, 10, "x"), CommandAbort);
  EXPECT_FALSE(progress_window_exists(window));
  EXPECT_EQ(progress_shown, 0);
}
