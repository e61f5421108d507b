// Menu actions built on the file dialogs: merging data files, importing TPS
// files, reading tags of several tree files, the data-file comparison and
// the warning before an unsaved data set is replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "menu_dialog_fixture.h"
#include "test_support.h"
#include "win/data_view_resets.h"

namespace fs = std::filesystem;

namespace {

// The answer of a dialog with several files: the folder, then the names,
// each ended by a zero.
std::string several(std::initializer_list<std::string> parts) {
  // Gives, for {"C:\\in", "a.qor"}, the twelve characters of "C:\in", a zero, "a.qor" and a zero.
  // The zeros go in with push_back because appending the literal "\0" would add nothing: it reads
  // as an empty C string.
  std::string answer;
  for (const std::string& p : parts) {
    answer += p;
    answer.push_back('\0');
  }
  return answer;
}

// Answers queued for file dialogs and the data_changed flag are global, so both are put back
// around each test; otherwise a leftover answer would be handed to the next test's first dialog.
class FileDialogs : public MenuDialogs {
 protected:
  void SetUp() override {
    MenuDialogs::SetUp();
    clear_file_dialogs();
    // Taken after the base class's SetUp and restored before its TearDown, so the base class finds
    // the flag as it left it.
    kept_changed = data_changed;
  }
  void TearDown() override {
    clear_file_dialogs();
    data_changed = kept_changed;
    MenuDialogs::TearDown();
  }
  int kept_changed = 0;
};

TEST_F(FileDialogs, MergeTexts) {
  // The first answer is the file to write, the second the files to read. A single path is split at
  // its last slash, so "/data/one.tps" becomes "=/data one.tps", and blanks in names become "^".
  // Menu 972 differs from 912 by the "|" in front of the output name.
  struct Case {
    int menu;
    std::vector<std::optional<std::string>> answers;
    std::string text;  // empty: nothing runs
  } cases[] = {
      {912, {"C:\\My data\\all.qor", several({"C:\\in", "a.qor", "b c.qor"})},
       "dmer  C:\\My^data\\all.qor =C:\\in a.qor b^c.qor;"},
      {972, {"/out/x.qor", "/data/one.tps"}, "dmer |/out/x.qor =/data one.tps;"},
      {912, {"/out/x.qor", "/data/one.qor"}, "dmer  /out/x.qor =/data one.qor;"},
      {912, {std::nullopt}, ""},
      {912, {"/out/x.qor", std::nullopt}, ""},
      // A ";" in a name would end the command and start another.
      {912, {"/out/x;quit.qor"}, ""},
      {912, {"/out/x.qor", several({"/in", "a.qor", "b;log x.qor"})}, ""},
      // More than the 2994 characters of the dialog's buffer: the dialog fails.
      {912, {"/out/x.qor", several({"/in", std::string(3000, 'a')})}, ""},
  };
  for (const Case& c : cases) {
    texts_run().clear();
    clear_file_dialogs();
    // Answers are used up in the order queued, which must be the order in which the menu action
    // opens its dialogs.
    for (const auto& a : c.answers) queue_file_answer(a);
    run_menu_command(c.menu);
    if (c.text.empty()) {
      // The streamed text is evaluated only when the expectation fails, so indexing element 0
      // never touches an empty list.
      EXPECT_TRUE(texts_run().empty()) << texts_run()[0].text;
    } else {
      ASSERT_EQ(texts_run().size(), 1u) << c.text;
      EXPECT_EQ(texts_run()[0].text, c.text);
    }
  }
  // Cancelling the second dialog still leaves both requests on record, so their titles and flags
  // can be checked without running a command.
  clear_file_dialogs();
  queue_file_answer("/out/x.qor");
  queue_file_answer(std::nullopt);
  run_menu_command(972);
  ASSERT_EQ(file_dialog_requests().size(), 2u);
  EXPECT_EQ(file_dialog_requests()[0].title, "Write Data to...");
  EXPECT_TRUE(file_dialog_requests()[0].overwrite_prompt);
  EXPECT_EQ(file_dialog_requests()[1].title, "Select Input Files (ctrl for multiple files)");
  EXPECT_TRUE(file_dialog_requests()[1].multiple);
  // The filter alternates description and pattern. The extra parentheses keep the commas inside
  // the braces from splitting the macro's arguments.
  EXPECT_EQ(file_dialog_requests()[1].filter, (std::vector<std::string>{"TPS files (*.tps)", "*.tps", "ALL files (*.*)", "*.*"}));
}

TEST_F(FileDialogs, TagsOfSeveralFilesAreReadAndTheTreesNotKept) {
  const fs::path dir = fs::temp_directory_path() / "qor_merge_tags";
  fs::create_directories(dir);
  // One, two and one trees, "*" separating the two in the middle file; the counts in the report
  // below must match.
  const char* trees[] = {"tread (0 (1 (2 (3 (4 5)))));\nproc/;\n",
                         "tread (0 (1 (2 (3 (4 5)))))*(0 (2 (1 (3 (4 5)))));\nproc/;\n",
                         "tread (0 (1 (2 (3 (4 5)))));\nproc/;\n"};
  const char* names[] = {"a.tre", "b b.tre", "c.tre"};
  // Each temporary stream is destroyed at the end of its statement, so the file is flushed and
  // closed before the menu command reads it.
  for (int i = 0; i < 3; ++i) std::ofstream(dir / names[i]) << trees[i];
  // This test needs the command really carried out, since it checks the printed report and the
  // tree count rather than a recorded text.
  menu_action_runner = nullptr;
  const int trees_before = ntrees;
  queue_file_answer(several({dir.string(), names[0], names[1], names[2]}));
  std::string printed;
  {
    OutputCapture capture;
    run_menu_command(987);
    printed = capture.str();
  }
  EXPECT_EQ(ntrees, trees_before);
  EXPECT_TRUE(contains(printed, "Read file a.tre (1 trees) - no tags contained")) << printed;
  EXPECT_TRUE(contains(printed, "          b^b.tre (2 trees) - no tags contained")) << printed;
  EXPECT_TRUE(contains(printed, "          c.tre (1 trees) - no tags contained")) << printed;
  EXPECT_TRUE(contains(printed, "Read 3 files total (0 with tags)")) << printed;
  fs::remove_all(dir);
}

TEST_F(FileDialogs, ComparisonTexts) {
  // The digit after "/" starts at 3: item 115 adds 1, item 114 takes off 1 and item 118 takes off
  // 2, so 114 with 118 gives 0. Items 121 to 182 each change the last letter of one pair in the
  // parentheses. The number typed in item 252 follows "&"; 12 is accepted, 101 stops the command.
  struct Case {
    std::function<void(Handle)> act;
    std::string options;  // empty: nothing runs
  } cases[] = {
      {[](Handle) {}, "dcomp /3 ( ty cy oy mi sy ay qldy ) "},
      {[](Handle d) { click_item(d, 115); }, "dcomp /4 ( ty cy oy mi sy ay qldy ) "},
      {[](Handle d) { click_item(d, 118); EXPECT_FALSE(item_enabled(d, 115)); }, "dcomp /1 ( ty cy oy mi sy ay qldy ) "},
      {[](Handle d) { click_item(d, 114); }, "dcomp /2 ( ty cy oy mi sy ay qldy ) "},
      {[](Handle d) { click_item(d, 114); click_item(d, 118); }, "dcomp /0 ( ty cy oy mi sy ay qldy ) "},
      {[](Handle d) { click_item(d, 101); click_item(d, 102); click_item(d, 103); click_item(d, 113); click_item(d, 200);
                      click_item(d, 254); },
       "dcomp !++]<|*/3 ( ty cy oy mi sy ay qldy ) "},
      {[](Handle d) { click_item(d, 251); set_item_text(d, 252, "12"); }, "dcomp &12/3 ( ty cy oy mi sy ay qldy ) "},
      {[](Handle d) { click_item(d, 121); click_item(d, 132); click_item(d, 151); click_item(d, 163); click_item(d, 172);
                      click_item(d, 182); click_item(d, 142); },
       "dcomp /3 ( tn c? o? my s? a? qldb ) "},
      {[](Handle d) { click_item(d, 152); }, "dcomp /3 ( ty cy oy m? sy ay qldy ) "},
      {[](Handle d) { click_item(d, 251); set_item_text(d, 252, "101"); }, ""},
  };
  for (const Case& c : cases) {
    // Each expected text starts from the default choices, so those clicked in the previous case
    // have to be dropped first.
    reset_dialog_settings();
    texts_run().clear();
    clear_file_dialogs();
    // Output file, then the new and the old data: the same order in which they end the command
    // text.
    queue_file_answer("/out/all both.qor");
    queue_file_answer("/in/new.qor");
    queue_file_answer("/in/old.qor");
    run_dialog(985, "DATACOMPAREDB", c.act);
    if (c.options.empty()) {
      EXPECT_TRUE(texts_run().empty());
      continue;
    }
    ASSERT_EQ(texts_run().size(), 1u) << c.options;
    EXPECT_EQ(texts_run()[0].text, c.options + "/out/all^both.qor /in/new.qor /in/old.qor ;");
  }
}

TEST_F(FileDialogs, DecisionFilesMustDiffer) {
  for (const char* reading : {"/d/rec.txt", "/d/other.txt"}) {
    texts_run().clear();
    clear_box_record();
    clear_file_dialogs();
    // Item 104 is clicked first and takes this answer, the file to record to (after ">" in the
    // command); item 105 takes the next one, the file to read from (after "<").
    queue_file_answer("/d/rec.txt");
    queue_file_answer(reading);
    for (const char* f : {"/out/a.qor", "/in/n.qor", "/in/o.qor"}) queue_file_answer(f);
    run_dialog(985, "DATACOMPAREDB", [](Handle d) {
      click_item(d, 104);
      click_item(d, 105);
    });
    // Converted to std::string so that the characters are compared and not the pointers.
    if (std::string(reading) == "/d/rec.txt") {
      EXPECT_TRUE(texts_run().empty());
      EXPECT_TRUE(box_shown("Sorry, files to record actions and read recorded actions must be different"));
    } else {
      ASSERT_EQ(texts_run().size(), 1u);
      EXPECT_EQ(texts_run()[0].text,
                "dcomp /3 (</d/other.txt>/d/rec.txt ty cy oy mi sy ay qldy ) /out/a.qor /in/n.qor /in/o.qor ;");
    }
  }
  // A cancelled decision file switches its box off again.
  clear_file_dialogs();
  queue_file_answer(std::nullopt);
  // Starts as true so that the test also fails if the dialog script never runs.
  bool still_on = true;
  queue_dialog_script("DATACOMPAREDB", [&](Handle d) {
    click_item(d, 104);
    still_on = is_checked(d, 104);
    click_item(d, id_cancel);
  });
  texts_run().clear();
  run_menu_command(985);
  EXPECT_FALSE(still_on);
  EXPECT_TRUE(texts_run().empty());
}

TEST_F(FileDialogs, UnsavedDataAskToBeSavedFirst) {
  struct Case {
    int changed;
    std::optional<BoxAnswer> answer;  // none: no box
    bool save_dialog;
  } cases[] = {{0, std::nullopt, false}, {1, BoxAnswer::no, false}, {1, BoxAnswer::yes, true}};
  for (const Case& c : cases) {
    clear_box_record();
    clear_opened_dialogs();
    data_changed = c.changed;
    if (c.answer) queue_box_answer(*c.answer);
    // Queued for every case, though only the "yes" answer opens the dialog; the unused script is
    // cleared at the end of the round so it cannot reach the next one.
    queue_dialog_script("SaveDataDB", [](Handle d) { click_item(d, id_cancel); });
    warn_unsaved_data("reading new data set");
    if (!c.answer) {
      EXPECT_TRUE(shown_boxes().empty());
    } else {
      ASSERT_EQ(shown_boxes().size(), 1u);
      EXPECT_EQ(shown_boxes()[0].text, "\nYou have an unsaved data set!\n\nSave before reading new data set?");
      EXPECT_EQ(shown_boxes()[0].title, "WARNING");
    }
    bool opened = !opened_dialogs().empty() && opened_dialogs()[0] == "SaveDataDB";
    EXPECT_EQ(opened, c.save_dialog);
    clear_dialog_scripts();
  }
}

}  // namespace
