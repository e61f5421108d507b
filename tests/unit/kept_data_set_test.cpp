// A failed read leaves the whole state that hangs on the data set as it was:
// after loading data sets with settings of every kind, the reports of those
// settings print the same before and after each kind of failed read. A
// variable that describes the data set and is not kept with it shows here.
#include <gtest/gtest.h>

#include <string>

#include "data/dataset.h"
#include "data/weighting_state.h"
#include "interp/arena.h"
#include "interp/settings.h"
#include "test_fixtures.h"
#include "trees/taxonomy.h"
#include "weights/implied_weights.h"

namespace {

struct LoadedState {
  const char* name;
  const char* load;     // the data set and its settings
  const char* reports;  // commands that print them, one a line
};

const LoadedState loaded_states[] = {
    {"character, taxon and tree settings",
     "costs > ;\n"
     "kimp = 5 ;\n"
     "xread 'cover' 8 6\n"
     "a 00000000\n"
     "b 00011011\n"
     "c 01100110\n"
     "d 11111101\n"
     "e 10101012\n"
     "f 11000112\n"
     ";\n"
     "blocks 0 4 ;\n"
     "ccode /3 1 + 2 ] 7 ( 3 7 ;\n"
     "cnames {0 wings absent present ; {1 legs few many ; [1 head ; [2 tail ; ;\n"
     "costs 3 = 0>1 2 1>0 1 ;\n"
     "costs 7 = 0/1 1 1/2 3 0/2 2 ;\n"
     "agroup =0 (pair) 0 1 =1 (trio) 2 3 4 ;\n"
     "xgroup =0 (front) 0 1 2 =1 (back) 5 6 ;\n"
     "outgroup 2 ;\n"
     "tread (a (b (c (d (e f))))) * (a (c (b (d (e f))))) * ((a b) (c (d (e f)))) ;\n"
     "tgroup =0 (firsts) 0 1 ;\n"
     "force + [a b] ;\n"
     "constrain = ;\n"
     "ttag *0 ;\n"
     "ttag +7 first ;\n"
     "ttag +8 second ;\n"
     "ttag ) ;\n"
     "hold 50 ;\n"
     "xkimp [ 0 1 2 ;\n"
     "xkimp = ;\n",
     "ccode ;\ncosts ;\ncnames ;\nblocks ;\nagroup ;\nxgroup ;\ntgroup ;\noutgroup ;\nforce ;\nttag ;\nhold ;\n"
     "kimp ;\nlength ;\nxkimp ;\nscores ;\ninfo ;\nminmax ;\nchomo ;\nblength ;\ntplot ;\n"},
    {"taxonomy, inactive taxa and shrunk groups",
     "taxonomy = ;\n"
     "tshrink + ;\n"
     "xread 3 8\n"
     "O1@Outg 000\n"
     "A1@Fam1_GenA 011\n"
     "A2@Fam1_GenA 011\n"
     "B1@Fam1_GenB 110\n"
     "B2@Fam1_GenB 111\n"
     "C1@Fam2_GenC 100\n"
     "C2@Fam2_GenC 101\n"
     "D1@Fam2_GenD 100\n"
     ";\n"
     "tread (0 ((1 2)(3 4)) ((5 6) 7)) * (5 ((0 ((1 2)(3 4))) (6 7))) ;\n"
     "outgroup [ Fam2 ;\n"
     "taxcode - 7 ;\n"
     "tshrink =0 famone 1 2 3 4 ;\n"
     "tshrink ] famone ;\n",
     "outgroup ;\ntaxonomy ;\ntaxcode ;\ntshrink ;\ntplot ;\nlength ;\nchomo ;\n"},
    {"links and complexes",
     "xlinks=5 ;\n"
     "xread 5 6\n"
     "a 0--?0\n"
     "b 10-00\n"
     "c 11101\n"
     "d 1011-\n"
     "e 11101\n"
     "f 0--?1\n"
     ";\n"
     "cnames {0 sup_legs absent present; {1 sub_legs_colour red blue; {2 sub_legs_sup_spines absent present;"
     " {3 sub_spines_shape flat round; {4 other_char x y;;\n"
     "vlinks- ;\n"
     "xlinks 1:0 & 3:0 < 2 - > ;\n"
     "tread (a (b (c (d (e f))))) * (a (f (b (c (d e))))) ;\n",
     "cstree ! ;\nxlinks ;\nvlinks ;\nlength ;\nscores ;\ncscores ;\n"},
    {"landmarks",
     "xread 2 4\n"
     "&[landmark 2d]\n"
     "a 0,0 1,1 | 0,0\n"
     "b 4,0 2,1 | 1,0\n"
     "c 2,3 1,5 | 2,0\n"
     "d 2,3 ? | 3,0\n"
     ";\n"
     "tread (a (b (c d))) * (a (c (b d))) ;\n"
     "lmark factors =1 0 ;\n"
     "lmark wts =0 0/1 ;\n"
     "lmark usmin =! 1 ;\n"
     "lmark errmargin 10 ;\n",
     "lmark factors ;\nlmark wts ;\nlmark usmin ;\nlmark errmargin ;\nlmark options ;\nlength ;\nscores ;\n"
     "lmark lscores 0 / 0 ;\napo ! 1 ;\n"},
};

struct FailedRead {
  const char* name;
  const char* commands;
};

const FailedRead failed_reads[] = {
    {"a bad cell", "xread 3 4 a 0X1 b 011 c 110 d 111 ;"},
    {"a matrix larger than the arena", "xread 30000 4 a 0 ;"},
    // The header asks for more memory than the arena has: it is raised
    // before the cells fail.
    {"a bad cell after the memory was raised", "mxram [ ;\nxread 3000 4 a 0 ;"},
};

class KeptDataSet : public ::testing::Test {
 protected:
  void SetUp() override {
    init_interpreter();
    echo_on = 0;
    kept_sankoff_ = sankoff_allowed;
    kept_shrink_ = shrink_on;
    kept_kimp_ = kimp_on;
    kept_xkimp_ = xkimp_on;
    kept_links_ = max_links;
    kept_taxonomy_ = taxonomy_on;
    kept_kval_ = kval;
    // A small arena, so that the second read must raise it.
    run_without_echo("mxram 1 ;");
  }
  void TearDown() override {
    // The landmark format stays for the matrices read after it.
    run_without_echo("xwipe ;\nnstates num ;");
    mxram_autoincrease = 0;
    sankoff_allowed = kept_sankoff_;
    shrink_on = kept_shrink_;
    max_links = kept_links_;
    taxonomy_on = kept_taxonomy_;
    kimp_on = kept_kimp_;
    xkimp_on = kept_xkimp_;
    kval = kept_kval_;
    recreate_arena(0x1000000);
  }

  // The settings the loads change, as they were before the test.
  unsigned char kept_sankoff_ = 0, kept_shrink_ = 0, kept_kimp_ = 0, kept_xkimp_ = 0;
  int kept_links_ = 0, kept_taxonomy_ = 0;
  double kept_kval_ = 0.0;
};

TEST_F(KeptDataSet, ReportsPrintTheSameAfterAFailedRead) {
  for (const LoadedState& state : loaded_states) {
    for (const FailedRead& failure : failed_reads) {
      SCOPED_TRACE(std::string(state.name) + ", then " + failure.name);
      run_without_echo("xwipe ;\nnstates num ;");
      const std::string loading = run_without_echo(state.load);
      SCOPED_TRACE(loading);
      // Some reports lay out what the next ones find (the scoring layers,
      // which a read gives up and the first score lays out again): the first
      // round settles them.
      run_without_echo(state.reports);
      const std::string before = run_without_echo(state.reports);
      ASSERT_TRUE(data_loaded());
      run_without_echo(failure.commands);
      mxram_autoincrease = 0;
      const std::string after = run_without_echo(state.reports);
      EXPECT_EQ(after, before);
    }
  }
}

}  // namespace
