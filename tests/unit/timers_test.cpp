/*
 * Drives the time-out, polling, pause, repaint and seeding code by hand and checks what it leaves
 * in shared globals. Tests of elapsed time don't wait for a limit to pass: they move a clock
 * variable such as command_clock into the past and then make the call. User actions are events
 * posted to a queue before poll_user or pump_messages runs, and dialog answers are queued ahead in
 * the same way. A poll's outcome shows in its return value, in stop_state and in a thrown
 * CommandAbort, so the tests check these together. As this state is global, the fixture resets it
 * around each test.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "data/search_settings.h"
#include "interp/bits_strings.h"
#include "interp/nested_texts.h"
#include "interp/progress.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "platform/platform.h"
#include "test_fixtures.h"
#include "test_support.h"
#include "win/shell.h"

namespace {

// Every test starts with no search, no window, no pending events and the
// default switches.
class Timers : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  // Runs on both sides of a test, so that neither a leftover wait hook nor a switch reaches the
  // next one. The shared helper covers the search, window and event state; the lines after it add
  // what that helper leaves alone. The clocks are not reset here, so a test that depends on
  // command_clock has to set it itself.
  static void reset() {
    reset_progress_state();
    plot_timeout = 0;
    confirm_stop = 0;
    break_message[0] = 0;
    pauses_allowed = 0;
    progress_hide_request = 0;
    echo_on = 0;
    set_wait_hook(nullptr);
  }

  // Opens the bar window of the meter as an interface command would.
  static void open_meter_window() {
    // The handle goes into the global progress_window, which lets the reset in TearDown destroy
    // the window even when a test has not closed it.
    progress_window = open_progress_bar("Working", 0, 0, 1, 0, 100);
    progress_shown = 1;
  }
};

// Replaces the bottom input level with the text and parses it. The default of 77 is a value that
// no text in the table spells out, so getting 77 back means that the current setting was kept.
unsigned int timeout_from(const char* text, unsigned int current = 77) {
  feed_input(text);
  return set_timeout(current);
}

}  // namespace

TEST_F(Timers, SetTimeoutReadsDaysHoursMinutesAndSeconds) {
  // Fields are matched from the right, seconds last: 2:3:4:5 is 2*86400 + 3*3600 + 4*60 + 5 =
  // 183845. Exactly 365 days is still accepted. An empty text, a lone semicolon or a slash gives
  // the current value back.
  struct Case {
    const char* text;
    unsigned int seconds;
  } cases[] = {
      {"1:30:00;", 5400},   {"90;", 90},         {"  2:05;", 125},
      {"2:3:4:5;", 183845}, {"0;", 0},           {"365:0:0:0;", 365u * 86400},
      {";", 77},            {"/3;", 77},         {"", 77},
      // Hours beyond a day are kept as they are.
      {"48:0:0;", 172800},
  };
  for (const Case& c : cases) EXPECT_EQ(timeout_from(c.text), c.seconds) << c.text;
  // Reading stops at the character after the last field.
  feed_input("1:2 rest");
  // Two fields are minutes and seconds, 1*60 + 2 = 62. The next read must yield the r, which shows
  // that the parser has not swallowed the start of the following word.
  EXPECT_EQ(set_timeout(0), 62u);
  EXPECT_EQ(next_nonblank(), 'r');
}

TEST_F(Timers, SetTimeoutRefusesMoreThanAYearAndMalformedFields) {
  // The second text stands for 9999999 * 3600 = 35999996400 seconds, more than 32 bits can hold,
  // so a total that wrapped round could slip under the limit of a year. The last one has 16
  // digits, one over the maximum.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"366:0:0:0;", "Cannot set timeout to more than a year (isn't a year enough?!) "},
      // A total that the setting cannot hold is refused the same way.
      {"9999999:0:0;", "Cannot set timeout to more than a year (isn't a year enough?!) "},
      {"1:;", "Wrong argument for"},
      {"1:2:3:4:5;", "Wrong argument for"},
      {"1234567890123456;", "Number too long (max.: 15 characters)"},
  };
  for (const Case& c : cases) {
    feed_input(c.text);
    OutputCapture capture;
    unsigned int kept = 5;
    // The exception leaves before the assignment takes place, so kept still holds 5, as a caller's
    // setting would.
    EXPECT_THROW(kept = set_timeout(kept), CommandAbort) << c.text;
    EXPECT_EQ(kept, 5u);
    EXPECT_EQ(capture.str().rfind(c.message, 0), 0u) << c.text << ": " << capture.str();
  }
}

TEST_F(Timers, TimeoutCommandPrintsTheSetting) {
  // A slash selects the tree-plotting limit, and a command without a value prints the current one.
  // Days are folded into the hours when printed: 2 days and 3 hours appear as 51.
  std::string out = run_commands("timeout 1:30:00; timeout 90; timeout; timeout 0; timeout /2:3:4:5; timeout /;");
  EXPECT_EQ(out,
            "Time-out for searches is 1:30:00\n"
            "Time-out for searches is 0:01:30\n"
            "Time-out for searches is 0:01:30\n"
            "Time-out for searches is 0:00:00 (i.e. no time-out!)\n"
            "Time-out for tree-plotting is 51:04:05\n"
            "Time-out for tree-plotting is 51:04:05\n");
  EXPECT_EQ(timeout, 0u);
  EXPECT_EQ(plot_timeout, 183845u);
  // The refusal ends inside the command loop, so run_commands returns normally and the message can
  // be looked up in its output.
  out = run_commands("timeout 10; timeout 366:0:0:0;");
  EXPECT_NE(out.find("Cannot set timeout to more than a year (isn't a year enough?!)"), std::string::npos);
  // The refused value leaves the setting as it was.
  EXPECT_EQ(timeout, 10u);
}

TEST_F(Timers, ElapsedTimeIsHoursMinutesSeconds) {
  // 3723000 ms is 3600000 + 120000 + 3000. Leaving the last digit out of the comparison gives the
  // test several seconds of slack on a slow machine.
  command_clock = clock_ms() - 3723000;  // 1 h 2 min 3 s ago
  EXPECT_EQ(std::string(elapsed_hms()).rfind("1:02:0", 0), 0u) << elapsed_hms();
  command_clock = clock_ms();
  EXPECT_EQ(std::string(elapsed_hms()).rfind("0:00:", 0), 0u) << elapsed_hms();
}

TEST_F(Timers, TimeOutStopsOnlyARunningSearchAndOnlyOnce) {
  timeout = 2;
  // The limit is in seconds and the clock in milliseconds: 2500 ms have passed against a limit of
  // 2000.
  command_clock = clock_ms() - 2500;
  EXPECT_EQ(check_timeout(), 0);  // no search
  EXPECT_EQ(stop_state, 0);

  search_running = 1;
  OutputCapture capture;
  EXPECT_EQ(check_timeout(), 1);
  // A time-out is recorded as 3, whereas a stop by the user is recorded as 1. With the stop
  // already noted, the second check returns 0 and prints nothing more.
  EXPECT_EQ(stop_state, 3);
  EXPECT_EQ(capture.str(), "\n\nInterrupting search (time is out!)\n\n");
  EXPECT_EQ(check_timeout(), 0);
  EXPECT_EQ(capture.str(), "\n\nInterrupting search (time is out!)\n\n");

  // The earlier stop has to be cleared first; otherwise the result of 0 would not show that the
  // time still left is the reason.
  stop_state = 0;
  timeout = 100000;
  command_clock = clock_ms();
  EXPECT_EQ(check_timeout(), 0);
  EXPECT_EQ(stop_state, 0);
}

TEST_F(Timers, EscDuringASearchStopsItSoftlyAndClosesTheCommandFiles) {
  static const char text[] = "quote x;";
  // The length passed leaves out the terminating null character. The level stands for a command
  // file still being read when the search is interrupted.
  push_text_level("search commands", text, sizeof text - 1);
  enter_text_level();
  // Without an open level here, the later check for depth 0 would prove nothing.
  ASSERT_GT(input_depth(), 0);
  search_running = 1;
  OutputCapture capture;
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  int steps = 0;
  // The "search" goes on polling until it sees the stop.
  for (; steps < 5 && stop_state == 0; ++steps) EXPECT_NO_THROW(poll_user(0));
  // The bound of five polls keeps a missed key from looping for ever; a count of 1 shows that the
  // first poll already saw it.
  EXPECT_EQ(stop_state, 1);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(input_depth(), 0);
  EXPECT_EQ(capture.str().find("User interrupt"), std::string::npos);
  // Further polls do nothing: the search ends by itself.
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  EXPECT_EQ(poll_user(1), 0);
  EXPECT_EQ(stop_state, 1);
}

TEST_F(Timers, CtrlCOnTheConsoleIsTheEsc) {
  search_running = 1;
  command_clock = clock_ms();
  // Must come before the raise, because the default action of SIGINT ends the process.
  install_interrupt_handler();
  std::raise(SIGINT);
  EXPECT_NO_THROW(poll_user(0));
  EXPECT_EQ(stop_state, 1);

  // A Ctrl-C typed at the prompt, before the line was read, is dropped.
  stop_state = 0;
  inject_interrupt_request();
  // The pause puts the console line's time clearly after the request, which is what makes the poll
  // treat the request as stale and discard it.
  platform_sleep_ms(3);
  console_line_clock = clock_ms();
  EXPECT_EQ(poll_user(0), 1);
  EXPECT_EQ(stop_state, 0);
  EXPECT_EQ(pending_events(EventTarget::main_display), 0);
}

TEST_F(Timers, EscOutsideASearchAbandonsTheCommand) {
  post_event(EventTarget::main_display, EventKind::other);
  post_event(EventTarget::main_display, EventKind::key_press, 'a');
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  OutputCapture capture;
  EXPECT_THROW(poll_user(0), CommandAbort);
  EXPECT_EQ(capture.str(), "\nUser interrupt...\n");
  // The two events queued ahead of the Esc are gone as well, so the abort leaves nothing for the
  // next command to trip over.
  EXPECT_EQ(pending_events(EventTarget::main_display), 0);
  EXPECT_EQ(stop_state, 1);
  stop_state = 0;  // as the command loop does before the next command

  // Other keys alone are removed without effect; a click on the display stops.
  post_event(EventTarget::main_display, EventKind::key_press, 'q');
  EXPECT_EQ(poll_user(0), 1);
  EXPECT_EQ(pending_events(EventTarget::main_display), 0);
  post_event(EventTarget::main_display, EventKind::left_button_up);
  EXPECT_THROW(poll_user(1), CommandAbort);
}

TEST_F(Timers, ModeTwoStopsNow) {
  OutputCapture capture;
  // Mode 2 needs no event in the queue: the call itself is the request to stop.
  EXPECT_THROW(poll_user(2), CommandAbort);
  EXPECT_EQ(capture.str(), "\nUser interrupt...\n");
  from_gui = 1;
  open_meter_window();
  EXPECT_THROW(poll_user(2), CommandAbort);
  // The stop closed the meter and marks the interface run as stopped.
  EXPECT_EQ(progress_shown, 0);
  EXPECT_FALSE(progress_window_exists(progress_window));
  EXPECT_EQ(from_gui, 2);

  from_gui = 0;
  // With a search running, the same mode records the stop and returns, so that the search can end
  // by itself.
  search_running = 1;
  EXPECT_NO_THROW(poll_user(2));
  EXPECT_EQ(stop_state, 1);
}

TEST_F(Timers, AnsweringNoToTheBreakMessageLetsTheComputationGoOn) {
  OutputCapture capture;
  confirm_stop = 1;
  std::strcpy(break_message, "Stop the long job?");
  // The answer must be queued before the poll, since the question is asked and answered inside
  // that call.
  queue_box_answer(BoxAnswer::no);
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  EXPECT_EQ(poll_user(0), 0);
  EXPECT_EQ(stop_state, 0);
  // An assertion that ends the test, because the next lines index the list of boxes.
  ASSERT_EQ(shown_boxes().size(), 1u);
  EXPECT_EQ(shown_boxes()[0].title, "Warning");
  EXPECT_EQ(shown_boxes()[0].text, "Stop the long job?");

  queue_box_answer(BoxAnswer::yes);
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  EXPECT_THROW(poll_user(0), CommandAbort);

  // Without `break /` no question is asked.
  stop_state = 0;
  confirm_stop = 0;
  clear_box_record();
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  EXPECT_THROW(poll_user(0), CommandAbort);
  EXPECT_TRUE(shown_boxes().empty());
}

TEST_F(Timers, ConfirmSearchStopAsksOnlyDuringASearch) {
  EXPECT_EQ(confirm_search_stop(), 1);
  EXPECT_TRUE(shown_boxes().empty());
  search_running = 1;
  queue_box_answer(BoxAnswer::no);
  EXPECT_EQ(confirm_search_stop(), 0);
  queue_box_answer(BoxAnswer::yes);
  EXPECT_EQ(confirm_search_stop(), 1);
  ASSERT_EQ(shown_boxes().size(), 2u);
  EXPECT_EQ(shown_boxes()[0].text, "Are you sure you want to stop current search and move on?");
  EXPECT_EQ(shown_boxes()[0].title, "Warning");
}

TEST_F(Timers, APauseDoesNotCountInTheCommandsTime) {
  from_gui = 1;
  pauses_allowed = 1;
  open_meter_window();
  ProgressWindowModel& window = progress_window_model();
  EXPECT_TRUE(window.pause_button_shown);
  uint64_t t0 = clock_ms();
  command_clock = t0;
  action_clock = t0;

  // The first click pauses; the resume click comes 60 ms after the program
  // began to wait.
  post_event(EventTarget::progress_status, EventKind::left_button_up);
  uint64_t waiting_since = 0;
  bool resumed = false;
  std::string paused_title, paused_button;
  bool display_hidden = false;
  // The poll that takes the first click does not return until the pause ends, so this hook is the
  // one place where the paused state can be seen. It copies the texts because window is a live
  // reference whose title has changed back by the time the poll returns.
  set_wait_hook([&] {
    if (!waiting_since) {
      waiting_since = clock_ms();
      paused_title = window.title;
      paused_button = window.pause_button_text;
      display_hidden = !display_windows().main_display_shown;
    }
    // The flag limits the hook to one resume click, however often it is called.
    if (!resumed && clock_ms() - waiting_since >= 60) {
      post_event(EventTarget::progress_status, EventKind::left_button_up);
      resumed = true;
    }
  });
  EXPECT_EQ(poll_user(0), 1);
  // The hook refers to local variables of this test and must be gone before they are.
  set_wait_hook(nullptr);

  EXPECT_TRUE(resumed);
  EXPECT_EQ(paused_title, "QOR is paused... ");
  EXPECT_EQ(paused_button, "Resume");
  EXPECT_TRUE(display_hidden);
  EXPECT_EQ(window.title, "QOR running status... ");
  EXPECT_EQ(window.pause_button_text, "Pause");
  EXPECT_TRUE(display_windows().main_display_shown);
  EXPECT_TRUE(display_windows().tree_window_shown);
  EXPECT_EQ(window.x, 0);
  EXPECT_GT(window.button_redraws, 0);
  // Both clocks moved forward by the whole pause, which lasted at least
  // the 60 ms of waiting.
  EXPECT_GE(last_pause_ms, 60u);
  // Moving both start times by the pause keeps it out of the elapsed time: a start at 1000 with a
  // pause of 62 ms becomes 1062.
  EXPECT_EQ(command_clock, t0 + last_pause_ms);
  EXPECT_EQ(action_clock, t0 + last_pause_ms);
  EXPECT_EQ(stop_state, 0);
  EXPECT_TRUE(progress_window_exists(progress_window));
}

TEST_F(Timers, ClicksOnTheStatusPartDoNotPauseUnlessAllowed) {
  from_gui = 1;
  open_meter_window();
  post_event(EventTarget::progress_status, EventKind::left_button_up);
  command_clock = clock_ms();
  uint64_t kept = command_clock;
  EXPECT_EQ(poll_user(0), 0);
  EXPECT_EQ(command_clock, kept);
  // The click is left in the queue, not consumed, and no time is added to the command's clock.
  EXPECT_EQ(pending_events(EventTarget::progress_status), 1);
}

TEST_F(Timers, AnInterfaceRunWithoutAWindowPollsNothing) {
  from_gui = 1;
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  // Even an Esc stays unread here: the poll returns 0 before it touches the queue.
  EXPECT_EQ(poll_user(1), 0);
  EXPECT_EQ(pending_events(EventTarget::main_display), 1);
}

TEST_F(Timers, TheWindowIsRepaintedAtMostEveryThreeQuartersOfASecond) {
  from_gui = 1;
  open_meter_window();
  ProgressWindowModel& window = progress_window_model();
  repaint_clock = clock_ms() - 1000;
  poll_user(0);
  EXPECT_EQ(window.repaints, 1);
  // A time a minute ahead keeps the repaint from falling due, however slowly the test runs.
  repaint_clock = clock_ms() + 60000;  // as if repainted just now
  poll_user(0);
  EXPECT_EQ(window.repaints, 1);
}

TEST_F(Timers, PumpingEmptiesTheQueueEveryEightSecondsAndTakesOneOtherwise) {
  for (int i = 0; i < 150; ++i) post_event(EventTarget::main_window, EventKind::other);
  post_event(EventTarget::main_display, EventKind::key_press, key_escape);
  pump_clock = clock_ms() - 9000;
  pump_messages();
  // With 9000 ms since the last pump, one call takes 100 of the 150 messages. The call right after
  // it is not due again and takes a single one, leaving 49.
  EXPECT_EQ(pending_events(EventTarget::main_window), 50);
  pump_messages();
  EXPECT_EQ(pending_events(EventTarget::main_window), 49);
  // Messages for the display are not the main window's.
  EXPECT_EQ(pending_events(EventTarget::main_display), 1);
}

TEST_F(Timers, SeedZeroSeedsFromTheClockOtherwiseTheSeedRepeats) {
  random_seed = 7;
  seed_random();
  int first = next_random();
  seed_random();
  EXPECT_EQ(next_random(), first);
  random_seed = 0;
  EXPECT_NO_THROW(seed_random());
  // The fixture does not reset the seed, so the test puts back the starting value of 1 and reseeds
  // the generator for later tests.
  random_seed = 1;
  seed_random();
}
