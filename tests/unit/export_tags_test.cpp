// Tags exported for other programs: labels on internal nodes only, numbers
// as lengths after ":", quoting where a label would end early. The unquoted
// texts below were read by ape 5.7 (read.nexus, read.tree) and DendroPy
// 4.5.2 with every label and length in its place; the quoted ones by
// DendroPy (ape's read.tree takes 'root=1' with its quotes, not a doubled
// quote, and its read.nexus no punctuation inside quotes).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "data/tree_tag_store.h"
#include "interp/settings.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

class ExportTags : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    kept_ = fs::current_path();
    dir_ = fresh_temp_dir("qor_export_tags_", true);
    fs::current_path(dir_);
    // Tags on every kind of node: the root, groups with a support pair, a
    // name with a blank and a number; terminals with a number, a word and
    // nothing but the separator that joining texts leaves.
    run_commands(
        "xread 1 5 a 0 b 0 c 1 d 1 e 1;\ntaxname=;\ntread (a (b (c (d e))));\nttags * 0;\n"
        "ttags +5 root;\nttags +6 80/64;\nttags +7 crown group;\nttags +8 -0.5;\n"
        "ttags +a 0.25;\nttags +b x;\nttags +c /;\nttags );\n");
  }
  void TearDown() override {
    run_commands("ttags -;\ntaxname-;\n");
    fs::current_path(kept_);
    fs::remove_all(dir_);
  }
  fs::path dir_, kept_;
};

constexpr const char* labelled_tree = "(a ,(b ,(c ,(d ,e )-0.5)crown_group)80/64)root;\n";
constexpr const char* tree_with_lengths = "(a :0.25,(b ,(c ,(d ,e ):-0.5)crown_group)80/64);\n";

std::string nexus_with(const char* tree) {
  return std::string("#NEXUS\n\nbegin trees;\ntree tagged_tree = [&U] \n") + tree + "\nend;";
}

TEST_F(ExportTags, LabelsGoOnInternalNodesOnlyInEveryForm) {
  run_commands("export < blank.nex;\nexport - < trees.nex;\nexport = < plain.tre;\n");
  EXPECT_EQ(file_bytes("blank.nex"), nexus_with(labelled_tree));
  EXPECT_EQ(file_bytes("trees.nex"), nexus_with(labelled_tree));
  EXPECT_EQ(file_bytes("plain.tre"), labelled_tree);
}

TEST_F(ExportTags, NumbersGoAfterColonsAndOtherTagsStayLabels) {
  run_commands("export > colon.nex;\nexport = > colon.tre;\n");
  EXPECT_EQ(file_bytes("colon.nex"), nexus_with(tree_with_lengths));
  EXPECT_EQ(file_bytes("colon.tre"), tree_with_lengths);
}

TEST_F(ExportTags, QuotedLabelsReadBackIntoTheTags) {
  run_commands("ttags +7 's;\nttags +5 =1;\nexport < quoted.nex;\nexport = < quoted.tre;\n");
  const std::string tree = "(a ,(b ,(c ,(d ,e )-0.5)'crown_group''s')80/64)'root=1';\n";
  EXPECT_EQ(file_bytes("quoted.tre"), tree);
  for (const char* command : {"proc quoted.nex;\n", "proc [quoted.tre;\n"}) {
    SCOPED_TRACE(command);
    run_commands("keep 0;\nttags -;\n");
    run_commands(command);
    ASSERT_TRUE(tree_tags_present);
    const std::string shown = run_commands("ttags;\n");
    for (const char* tag : {"root=1", "80/64", "crown_group's", "-0.5"})
      EXPECT_NE(shown.find(tag), std::string::npos) << tag << "\n" << shown;
  }
}

}  // namespace
