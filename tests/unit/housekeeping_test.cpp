// The housekeeping commands where the command text alone cannot show the
// effect: taxon-name cutting, the log file's contents, the version banner,
// the kept break message and settings left alone by refused arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "data/dataset.h"
#include "interp/display_buffer.h"
#include "interp/housekeeping.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "trees/tree_routines.h"
#include "test_support.h"
#include "trees/tree_routines.h"

namespace {

// A path that cannot be opened gives an empty string instead of an exception, so a missing log
// shows up as a mismatch in the caller's comparison. Binary mode keeps the bytes as written, which
// the UTF-8 and newline checks rely on.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The commands under test work on global interpreter state, so the fixture gives each test its own
// log paths and puts the shared globals back afterwards. It does not restore the number of
// decimals or the weighting: a test that changes those with tables or kimp has to set them back
// itself.
class HousekeepingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    // The running test's name is part of the path, so two tests of this fixture never write to the
    // same log.
    log_path = std::filesystem::temp_directory_path() /
               ("qor_housekeeping_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    other_path = log_path;
    other_path += ".other";
    // The cutting cases depend on this value: an output length of 32 counts as no cut because it
    // is not below name_length.
    name_length = 32;
  }
  void TearDown() override {
    // The log is closed before its file is removed, also when a failed assertion made the test
    // return before its own log/.
    run_commands("log/;");
    std::filesystem::remove(log_path);
    std::filesystem::remove(other_path);
    ntax = 0;
    ntrees = 0;
    // Tests point taxon_names at arrays on their own stack, which are gone by now; the pointer and
    // ntax are cleared together so that nothing reads them later.
    taxon_names = nullptr;
    taxname_on = 0;
    name_output_length = 0;
    report_on = 1;
    silent_flags = 0;
  }
  std::filesystem::path log_path;
  std::filesystem::path other_path;
};

TEST_F(HousekeepingTest, TaxonNamesAreCutAsTaxnameSays) {
  char n0[] = "Homo_sapiens____X1";
  char n1[] = "Ab@c";
  char n2[] = "Plain";
  char* names[] = {n0, n1, n2};
  taxon_names = names;
  ntax = 3;
  struct Case {
    int output_length;
    const char* cut[3];
  };
  // An output length of 0 means no cut, a positive one cuts to that many letters, and -1 keeps the
  // species part. With -1, "Homo_sapiens____X1" ends at the run of underscores while the single
  // one inside the name stays, and "Ab@c" ends at the @. With 5, "Ab@c" has four letters and stays
  // whole.
  const Case cases[] = {
      {0, {"Homo_sapiens____X1", "Ab@c", "Plain"}},
      {-1, {"Homo_sapiens", "Ab", "Plain"}},
      {3, {"Hom", "Ab@", "Pla"}},
      {5, {"Homo_", "Ab@c", "Plain"}},
      {32, {"Homo_sapiens____X1", "Ab@c", "Plain"}},  // not below name_length: whole
  };
  for (const Case& c : cases) {
    name_output_length = c.output_length;
    for (int t = 0; t < 3; ++t) {
      EXPECT_STREQ(cut_taxon_name(names[t]), c.cut[t]) << c.output_length;
      EXPECT_STREQ(taxon_print_name(t), c.cut[t]) << c.output_length;
    }
  }
  name_output_length = -1;
  OutputCapture capture;
  // With taxname_on set, taxa print by name, cut as name_output_length says; with it at 0, taxon 1
  // prints as its number. print_taxon adds a blank after what it prints and print_name_truncated
  // does not, hence "Ab" directly before the line end.
  taxname_on = 1;
  print_taxon(0);
  print_taxon(3);  // not a taxon: its number
  print_name_truncated(names[1]);
  out_endline();
  taxname_on = 0;
  print_taxon(1);
  out_endline();
  EXPECT_EQ(capture.str(), "Homo_sapiens 3 Ab\n1 \n");
}

// The name has 1202 characters and its species part 1200. cut_taxon_name still returns the 1200
// letters, but taxon_print_name gives back the full name, so the two functions differ for names
// this long.
TEST_F(HousekeepingTest, ASpeciesCutLeavingAVeryLongNameKeepsTheWholeName) {
  std::string long_name = std::string(1200, 'a') + "@b";
  char* names[] = {long_name.data()};
  taxon_names = names;
  ntax = 1;
  name_output_length = -1;
  EXPECT_EQ(std::string(taxon_print_name(0)), long_name);
  EXPECT_EQ(std::string(cut_taxon_name(long_name.c_str())), std::string(1200, 'a'));
}

TEST_F(HousekeepingTest, TaxnameRefusalsKeepTheSettings) {
  run_commands("taxname [7;");
  EXPECT_EQ(name_output_length, 7);
  // Both forms are refused, one for lacking a number and one for exceeding 2047, and the 7 set
  // before has to survive them.
  std::string out = run_commands("taxname [;") + run_commands("taxname [99999;");
  EXPECT_NE(out.find("Must give maximum length of taxon names (output), or \"!\" for species only"),
            std::string::npos);
  EXPECT_NE(out.find("Cannot truncate taxon names to 99999 letters (max.: 2047)"), std::string::npos);
  EXPECT_EQ(name_output_length, 7);
  run_commands("taxname +40;");
  EXPECT_EQ(name_length, 40);
  // The lock is raised by hand to stand for loaded data, and lowered before the next commands so
  // that these are refused for their range (11 to 2047) and not for the lock.
  data_loaded_lock = 1;
  out = run_commands("taxname +50;");
  data_loaded_lock = 0;
  EXPECT_NE(out.find("Cannot change maximum name length after reading data"), std::string::npos);
  out = run_commands("taxname +2048;") + run_commands("taxname +3;");
  EXPECT_NE(out.find("Cannot set maximum name length to 2048 (max.: 2047)"), std::string::npos);
  EXPECT_NE(out.find("Cannot set maximum name length to 3 (min.: 11)"), std::string::npos);
  EXPECT_EQ(name_length, 40);
  // A name as long as allowed still fits the token buffer.
  run_commands("taxname +2047;");
  EXPECT_EQ(name_length, 2047);
  run_commands("taxname +32;");
}

// Only the counter is set, no trees are built. keep can lower the count but not raise it: after
// keep 3, keep 5 still reports 3, and keep without a number just reports.
TEST_F(HousekeepingTest, KeepDropsTheTreesAfterTheFirstN) {
  ntrees = 10;
  EXPECT_EQ(run_commands("keep 3;"), "3 trees in memory \n");
  EXPECT_EQ(run_commands("keep 5;"), "3 trees in memory \n");
  EXPECT_EQ(run_commands("keep;"), "3 trees in memory \n");
  EXPECT_EQ(run_commands("keep 0;"), "0 trees in memory \n");
  EXPECT_EQ(ntrees, 0);
}

TEST_F(HousekeepingTest, PrecisionAndBreakMessageSurviveRefusedValues) {
  run_commands("tables /4;");
  EXPECT_EQ(float_precision, 4);
  std::string out = run_commands("tables /11;");
  // rfind with position 0 can match only at the start, so this compares a prefix and leaves the
  // text after it unchecked.
  EXPECT_EQ(out.rfind("Can't set precision to 11 (maximum is 10) \n", 0), 0u);
  EXPECT_EQ(float_precision, 4);
  run_commands("tables /2;");

  // The blanks between the slash and the message are dropped. A message also turns confirm_stop
  // on, and the empty one further down turns it off.
  run_commands("break /  Really stop?;");
  EXPECT_STREQ(break_message, "Really stop?");
  EXPECT_EQ(confirm_stop, 1);
  std::string longest(253, 'm');
  run_commands(("break /" + longest + ";").c_str());
  EXPECT_EQ(std::string(break_message), longest);
  out = run_commands(("break /" + longest + "X;").c_str());
  EXPECT_EQ(out.rfind("Warning message too long (max.= 254 characters) \n", 0), 0u);
  EXPECT_EQ(out.find("COMMAND"), std::string::npos);  // the rest of the message is not run
  EXPECT_EQ(std::string(break_message), longest);
  run_commands("break /;");
  EXPECT_STREQ(break_message, "");
  EXPECT_EQ(confirm_stop, 0);
}

TEST_F(HousekeepingTest, ScoresPrintWithTheChosenDecimalsOnlyUnderImpliedWeighting) {
  struct Step {
    const char* command;
    const char* format;
  };
  // The steps build on each other, so their order matters. Precision set under plain weighting is
  // remembered: tables /3 leaves "%.0f", and the following kimp=5 then gives "%.3f". In the same
  // way the 4 outlasts kimp- and returns with kimp=3.
  const Step steps[] = {
      {"kimp-;", "%.0f"},   {"tables /3;", "%.0f"}, {"kimp=5;", "%.3f"}, {"tables /6;", "%.6f"},
      {"tables /11;", "%.6f"},  // refused: the format stays
      {"tables /4;", "%.4f"},   {"kimp-;", "%.0f"},  {"kimp=3;", "%.4f"},
  };
  for (const Step& s : steps) {
    run_commands(s.command);
    EXPECT_STREQ(float_format, s.format) << s.command;
  }
  run_commands("kimp-; tables /2;");
}

TEST_F(HousekeepingTest, WatchSetsBothTimersAndSettingsReportNoTime) {
  std::string out = run_commands("watch =;echo =;echo -;watch -;");
  // Echo covers the commands after the one that turns it on, so only "echo -" is echoed. No
  // elapsed time appears although the watch is on.
  EXPECT_EQ(out, "Watch is ON \nEcho is ON \n\nCOMMAND: ECHO\nEcho is OFF \nWatch is OFF \n");
  EXPECT_EQ(watch_on, 0);
  EXPECT_EQ(action_watch_on, 0);
}

TEST_F(HousekeepingTest, TheLogFileGetsTheTextWithBoxCharactersAsUtf8) {
  // The code numbers become box characters while lquote is on. Between the two silent commands
  // nothing quoted reaches the file, but both confirmations do.
  std::string out = run_commands(("log " + log_path.string() + ";quote one;lquote [;quote &218&196&191;lquote ];"
                                  "silent =file;quote not logged;silent -file;log/;")
                                     .c_str());
  EXPECT_EQ(out.rfind("Log file: " + log_path.string() + " \none\n", 0), 0u);
  EXPECT_EQ(read_file(log_path),
            "one\nASCII conversions is ON\n┌─┐\nASCII conversions is OFF\nOutput written to text buffer only\n"
            "Output written to file and text buffer\n");
  run_commands(("log +" + log_path.string() + ";quote two;log/;").c_str());
  EXPECT_EQ(read_file(log_path).substr(read_file(log_path).size() - 4), "two\n");
}

TEST_F(HousekeepingTest, ALogThatCannotBeOpenedLeavesTheOldLog) {
  std::string bad = (log_path.parent_path() / "no_such_folder_qor" / "x.log").string();
  std::string out = run_commands(("log " + log_path.string() + ";log " + bad + ";").c_str());
  out += run_commands("quote still here;log;");
  EXPECT_NE(out.find("Cannot open file " + bad + ": No such file or directory \n"), std::string::npos) << out;
  // The search starts at 10 to pass over the report at the very start of the output, so the match
  // has to come from a later one, after the failed open.
  EXPECT_NE(out.find("Log file: " + log_path.string() + " \n", 10), std::string::npos);
  run_commands("log/;");
  std::string logged = read_file(log_path);
  EXPECT_NE(logged.find("Cannot open file " + bad), std::string::npos);
  EXPECT_NE(logged.find("still here\n"), std::string::npos);
  EXPECT_TRUE(log_is_stderr());
  EXPECT_EQ(run_commands("log;"), "No Log file open\n");
}

TEST_F(HousekeepingTest, SwitchingLogsWritesWhatWasPrintedToTheOldFile) {
  run_commands(("log " + log_path.string() + ";quote first;log " + other_path.string() + ";quote second;log " +
                log_path.string() + ";quote third;log/;")
                   .c_str());
  std::string other = read_file(other_path);
  // The report of a switch goes to the log being left, so the second file ends with the line
  // naming the first. Opening the first again without + starts it afresh: "first" is gone and only
  // "third" remains.
  EXPECT_EQ(other, "second\nLog file: " + log_path.string() + " \n");
  EXPECT_EQ(read_file(log_path), "third\n");
}

TEST_F(HousekeepingTest, VersionBannerGoesOnlyToTheLogFile) {
  EXPECT_EQ(run_commands("vversion;"), "");
  std::string out = run_commands(("log " + log_path.string() + ";vversion;log/;").c_str());
  EXPECT_EQ(out, "Log file: " + log_path.string() + " \n");
  std::string banner = read_file(log_path);
  std::string rule(66, '-');
  ASSERT_EQ(banner.rfind("\n\n" + rule + "\n\n    QOR Version " + qor_version + " (", 0), 0u);
  EXPECT_NE(banner.find(") - 64 bits (for Linux)\n\n    "), std::string::npos);
  // The tail is two line ends, the 66 dashes and one line end, 69 characters, which is the rule's
  // size plus 3.
  EXPECT_EQ(banner.substr(banner.size() - rule.size() - 3), "\n\n" + rule + "\n");
  EXPECT_EQ(banner.find("Windows"), std::string::npos);
}

TEST_F(HousekeepingTest, SvtxtWritesTheKeptLinesToTheLog) {
  clear_display();
  run_commands("quote alpha;quote beta;quote gamma;");
  std::string out = run_commands(("log " + log_path.string() + ";svtxt 1 2;svtxt;svtxt 2 9;").c_str());
  run_commands("log/;");
  EXPECT_NE(out.find("Only 6 lines in display buffer"), std::string::npos);
  std::string logged = read_file(log_path);
  EXPECT_EQ(logged.rfind("beta\ngamma\nBuffer: lines 1 - 2 saved to " + log_path.string() +
                             " \nalpha\nbeta\ngamma\nLog file: " + log_path.string() + " \nBuffer: lines 1 - 2 saved to " +
                             log_path.string() + " \nBuffer: lines 0 - 4 saved",
                         0),
            0u);
  EXPECT_NE(run_commands("svtxt;").find("No log file open"), std::string::npos);
}

// Scores print whole under plain weighting and with the chosen decimals
// under implied weighting, whichever of the two commands comes last.
TEST_F(HousekeepingTest, ScoreFormatFollowsPrecisionAndImpliedWeighting) {
  run_commands("kimp -;");
  run_commands("tables /3;");
  EXPECT_STREQ(float_format, "%.0f");
  // Without a number, kimp = still switches implied weighting on, and the 3 decimals chosen
  // beforehand take effect.
  run_commands("kimp =;");
  EXPECT_STREQ(float_format, "%.3f");
  run_commands("tables /5;");
  EXPECT_STREQ(float_format, "%.5f");
  run_commands("kimp -;");
  EXPECT_STREQ(float_format, "%.0f");
  run_commands("tables /2;");
}

}  // namespace
