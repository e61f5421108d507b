// A small data set, the window stand-in and the dialogs registered, and
// every command text the dialogs run recorded (with the scope arrays the
// command sees) instead of run.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dataset.h"
#include "interp/run_state.h"
#include "interp/settings.h"
#include "platform/platform.h"
#include "platform/windows.h"
#include "test_fixtures.h"
#include "win/list_selection.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

struct RunText {
  std::string text;
  int scoped = 0;
  std::vector<int> taxa, trees;
};

inline std::vector<RunText>& texts_run() {
  static std::vector<RunText> texts;
  return texts;
}

inline void record_text(const char* text) {
  RunText r{text, menu_scope, {}, {}};
  if (scope_taxa) r.taxa.assign(scope_taxa, scope_taxa + ntax);
  if (scope_trees) r.trees.assign(scope_trees, scope_trees + ntrees);
  texts_run().push_back(r);
}

class MenuDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_beep = beep_on;
    kept_warn = warn_dialogs;
    beep_on = warn_dialogs = 0;
    init_interpreter();
    // No taxonomy carried over from an earlier test: the switch changes
    // only without data, and the data set below has no categories.
    run_without_echo("xwipe;");
    run_without_echo("taxonomy -;");
    run_without_echo(
        "xread 3 6 alpha 000 beta 011 gamma 111 delta 110 aemon 100 zeta 001;\n"
        "tread (0 (1 (2 (3 (4 5)))))*(0 (2 (1 (3 (4 5)))))*(0 (1 (2 (4 (3 5)))));\n");
    reset_window_system();
    register_shell_dialogs();
    reset_dialog_settings();
    clear_box_record();
    texts_run().clear();
    menu_action_runner = record_text;
  }
  void TearDown() override {
    menu_action_runner = nullptr;
    reset_window_system();
    clear_box_record();
    beep_on = kept_beep;
    warn_dialogs = kept_warn;
    run_without_echo("keep 0;");
  }
  static bool box_shown(const std::string& text) {
    for (const MessageBoxRecord& box : shown_boxes())
      if (box.text == text) return true;
    return false;
  }
  // Runs the menu item with the script acting in the dialog; the script's
  // last click is OK, and a dialog still open afterwards is cancelled.
  static void run_dialog(int menu, const std::string& dialog, std::function<void(Handle)> act) {
    queue_ok_script(dialog, act);
    run_menu_command(menu);
  }
  // The scripts go to the dialogs in the order they open: a dialog opened
  // from this one takes the script queued after this.
  static void queue_ok_script(const std::string& dialog, std::function<void(Handle)> act) {
    queue_dialog_script(dialog, [act](Handle d) {
      act(d);
      click_item(d, id_ok);
      if (!dialog_ended(d)) click_item(d, id_cancel);
    });
  }
  unsigned char kept_beep = 0, kept_warn = 0;
};
