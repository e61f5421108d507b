// A refused option of a search or weighting command: the refusal is all the
// command prints (no warning of the search's prelude, no message of a
// setting taken), and the trees, their lengths and every settings report
// are the same afterwards as before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_fixtures.h"

namespace {

// Every settings report of the commands concerned, the stored trees and
// their lengths.
std::string full_report(const std::string& more) {
  // The commands run in one fixed order, so equal states give equal text and a line number points
  // at the same setting in two reports. The caller's text is appended after the last separator, so
  // it must be a complete command list with its own closing semicolon, or empty.
  return run_without_echo(
      "length; tplot; bbreak:; mult:; xmult:; sectsch:; ratchet:; drift:; tfuse:; rebuild:; pfijo:; subopt; hold; "
      "kimp; ccode; wtlinks status; " + more);
}

// The first line where two reports differ, with its number.
std::string first_difference(const std::string& a, const std::string& b) {
  size_t start = 0;
  for (int line = 1;; ++line) {
    // On the last line find gives npos, so the count passed to substr is huge and is cut to what
    // remains. The start itself stays in range, because it only moves to one past a newline that
    // was found.
    const size_t ea = a.find('\n', start), eb = b.find('\n', start);
    const std::string la = a.substr(start, ea - start), lb = b.substr(start, eb - start);
    // Stopping when either text runs out bounds the loop and keeps npos + 1 from wrapping round to
    // 0 as the next start. The first argument is shown as the present value and the second as what
    // it was, so callers pass the newer report first.
    if (la != lb || ea == std::string::npos || eb == std::string::npos)
      return "line " + std::to_string(line) + ": \"" + la + "\" was \"" + lb + "\"";
    start = ea + 1;
  }
}

// One row of a test table. The command is run as it stands, so it carries its own semicolon.
struct Case {
  const char* command;
  const char* message;  // what the output begins with
};

// The settings and the tree buffer are globals of the program, not members, so the fixture resets
// them on both sides of a test. The tests only supply tables; the comparison is done in check.
class RefusedOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    default_search_settings();
    // A tree with a polytomy, rooted away from the outgroup: a search's
    // prelude would resolve and reroot it.
    run_without_echo("report-; proc " + data_path("vinther2008.qor") +
                     "; tread (Aphroditacea (Nemertean Eunicida Canalipalpata) (Chrysopetalidae (Scolecida "
                     "Helicoradomenia Chaetoderma Lepidochitona Neopilina Terebratulina Lingula Plumulites "
                     "Turrilepas Lepidocoleus Canadia Echinochiton Polysacos Acaenoplax Halkieria Wiwaxia "
                     "Orthrozanclus Odontogriphus)));");
    // A fatal failure here makes gtest skip the test body, so no test compares reports of an empty
    // tree buffer; TearDown still runs.
    ASSERT_EQ(ntrees, 1);
  }
  void TearDown() override {
    default_tree_settings();
    default_search_settings();
  }

  void check(const std::vector<Case>& cases, const std::string& more_reports = "") {
    // Taken once, before the first case, so every case is held to the same starting state. A
    // setting that leaks makes the following cases fail too: the first command reported is the one
    // to look at.
    const std::string before = full_report(more_reports);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.command);
      const std::string out = run_without_echo(c.command);
      // A prefix test: a warning or a setting's message printed ahead of the refusal fails it. A
      // short expected text such as "Unidentified" leaves the rest of the wording open.
      EXPECT_TRUE(starts_with(out, c.message)) << out;
      const std::string after = full_report(more_reports);
      // Comparing inside EXPECT_TRUE makes a failure print one differing line instead of two whole
      // reports, and the remaining cases still run.
      EXPECT_TRUE(after == before) << first_difference(after, before);
    }
  }
};

TEST_F(RefusedOptions, SearchCommands) {
  // Many rows put acceptable options before the refused one: after "mult = rep 7 hold 3 zzz"
  // neither the 7 nor the 3 may show in the report, which fails if options are stored while they
  // are parsed. In "bbreak : clustersize 9 inters clustersize 2" the 9 is in range and must be
  // dropped with the 2.
  check({
      {"bbreak limit -3;", "TBR move limit must be 0 (no limit) or greater"},
      {"bbreak = spr nomulpars limit -3;", "TBR move limit must be 0 (no limit) or greater"},
      {"bbreak = clustersize 5 zzz;", "Unidentified string in bbreak options: zzz"},
      {"bbreak : clustersize 9 inters clustersize 2;", "Cannot set clustersize to 2 (must be 3-1000)"},
      {"bbreak = inters;", "Node cluster usage can be changed only with the \":\" option"},
      {"mult = rep 7 hold 3 zzz;", "Unidentified string in mult options: zzz"},
      {"mult = spr rep 200000;", "Can't do 200000 random addition sequences"},
      {"mult 2 = wagner hold 0;", "Can't set hold to 0"},
      {"bbreak = clustersize 4;", "Clustersize can be changed only with the \":\" option"},
      {"mult x;", "Wrong argument for mult: x"},
      {"xmult = hits 4 level 11;", "Can't set search level to 11.00 (level must be 0-10)"},
      {"xmult = rss ratchet 4 zzz;", "Unidentified"},
      {"xmult x;", "Wrong search argument: x"},
      {"xmult = keepall filter 2;", "Options \"filter\" and \"keep\" are not valid together; use one or the other"},
      {"sectsch = rss minsize 5 zzz;", "Unidentified string in sectorial search options: zzz"},
      {"sectsch = slack 20;", "Memory slack for sectors can't be changed with '=' --use ':' instead"},
      {"sectsch x;", "Wrong argument for sectorial search: x"},
      {"sectsch = dss;", "Must specify center for DSS"},
      {"sectsch = dss 30 4;", "DSS works only on a single tree: add \"tree N\"."},
      {"sectsch = css;", "Constraint-based sectorial searches require constraints ON"},
      {"ratchet = iter 7 zzz;", "Unidentified string in ratchet options: zzz"},
      {"ratchet = iter 7 noequals upfactor 0 downfactor 0;",
       "Ratchet must do at least one of equals, up, or down --all three are off!"},
      {"ratchet x;", "Wrong argument for ratchet: x"},
      {"drift = iter 7 zzz;", "Unidentified string in drift options: zzz"},
      {"drift x;", "Wrong argument for drift: x"},
      {"tfuse = rounds 2 zzz;", "Unidentified string in"},
      {"tfuse x;", "Wrong argument for tree fusing: x"},
      {"rebuild = cycles 7 pclip 51;", "Give percentage of taxa to clip (0-50)"},
      {"rebuild x;", "Give rebuild options with \":\" or \"=\";"},
      {"rebuild : keep cycles 0;", "Give number of cycles of rebuilding"},
      {"tfuse : rounds 2 hybridize zzz;", "Unidentified string in"},
      {"drift : iter 7 fitdiff x;", "Give maximum fit difference"},
      {"ratchet : iter 7 numsubs 3 zzz;", "Unidentified string in ratchet options: zzz"},
      {"xmult : level 4 hits 3 zzz;", "Unidentified"},
      {"sectsch : rss minsize 7 maxsize 9 zzz;", "Unidentified string in sectorial search options: zzz"},
      {"mult : rep 3 hold 4 zzz;", "Unidentified string in mult options: zzz"},
      {"hybrid 0;", "You must specify TWO trees for hybridization"},
      {"pfijo = numsel 0;", "Set number of selections to 1 - 99999"},
      {"pfijo = keepall goback drift 9 numsel 0;", "Set number of selections to 1 - 99999"},
      {"pfijo = keepall slack 20;", "Memory slack for sectors can't be changed with '=' --use ':' instead"},
      {"pfijo x;", "Wrong argument for pinon fijo: x"},
      {"ienum x;", "Wrong argument: x"},
      {"ienum &;", "A sample can be taken only for uncollapsed trees"},
      {"hold +;", "Give the number of trees after the sign"},
  });
}

TEST_F(RefusedOptions, WeightingCommands) {
  // In "ccode +0 /3 1 /2000 2" the first two changes are valid on their own, yet characters 0 and
  // 1 must keep their codes when the third is refused.
  check({
      {"kimp = 0;", "Weighting strength must be more than 0"},
      {"kimp = 1001;", "Weighting strength must be less than 1000"},
      {"kimp + 0;", "Weighting strength must be more than 0"},
      {"kimp : 0;", "Weighting strength must be more than 0"},
      {"kimp < 0.5;", "Expected maximum weight range (larger than 1)."},
      {"ccode /2000 0;", "Error in ccode"},
      {"ccode zzz;", "Error in ccode"},
      {"ccode +0 /3 1 /2000 2;", "Error in ccode: can't give weight 2000"},
      {"slfwt maxtbr 3 exops 2 autotune 5;", "Autotune level must be 0, 1 or 2"},
      {"slfwt nopoly backbuf 4 zzz;", "Unrecognized string in slfwt options: zzz"},
      {"wtlinks verbose maxpaths 0;", "Maximum paths must be 1 or more"},
  });
  // Auto-weighted optimisation on: its settings are reported by a
  // search's options and the strength is part of them.
  run_without_echo("slfwt quickrat; kimp + 4;");
  // A second call takes a new baseline, since the commands just run change the reports. The
  // strength of 4 must now survive each refused value, and quickrat must stay on although
  // "noquickrat" precedes the bad autotune level.
  check({
      {"kimp + 1001;", "Weighting strength must be less than 1000"},
      {"kimp = 0;", "Weighting strength must be more than 0"},
      {"kimp 0;", "Weighting strength must be more than 0"},
      {"slfwt noquickrat tolerance 0.5 autotune 3;", "Autotune level must be 0, 1 or 2"},
      {"pfijo = keepall;", "Cannot run pinon fijo under auto-weighted optimization"},
  });
}

// Data read with implied weighting on: the weighting sets and the
// concavities of extended implied weighting.
TEST_F(RefusedOptions, ExtendedWeighting) {
  // SetUp read the data before "kimp =" was given, so the file is read again here. The set of
  // characters 0 1 2 gives the refused "xkimp [ 3 4 999" something to disturb.
  run_without_echo("report-; kimp =; proc " + data_path("vinther2008.qor") + "; xkimp [ 0 1 2 ; xkimp =;");
  // The standard report has no xkimp command, so both of its reports are added; without them a
  // change to the sets would pass unseen.
  check(
      {
          {"xkimp [ 3 4 999 ;", "No character 999"},
          {"xkimp ( zzz;", "Expecting character number"},
          {"kimp = 0;", "Weighting strength must be more than 0"},
      },
      "xkimp; xkimp *;");
}

}  // namespace
