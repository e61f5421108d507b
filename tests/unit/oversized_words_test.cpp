// A name, word or label in a data file that runs past the bound stops the
// reading with a message, instead of being taken into memory for as long as
// the file (or a stream without end) goes on; the data set loaded before is
// left as it was.
#include <gtest/gtest.h>

#include <string>

#include "data/dataset.h"
#include "interp/readers.h"
#include "test_fixtures.h"

namespace fs = std::filesystem;

class OversizedWords : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    dir = fresh_temp_dir("qor_oversized_", true);
    run_without_echo("xread 3 4 A 000 B 011 C 110 D 111 ;\ntread (A (B (C D)));\n");
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string read(const std::string& command, const std::string& name, const std::string& text) {
    const std::string p = (dir / name).string();
    write_file(p, text);
    return run_without_echo(command + " " + p + ";\n");
  }
  fs::path dir;
};

TEST_F(OversizedWords, StopWithTheirMessageAndKeepTheData) {
  const std::string huge(static_cast<size_t>(data_word_max) + 10, 'a');
  struct Case {
    const char* label;
    const char* command;
    const char* file;
    std::string text;
    const char* message;
  } cases[] = {
      {"FASTA name", "procedure &", "long.fas", ">" + huge + "\n0110\n>B\n0110\n>C\n0110\n>D\n0110\n",
       "FASTA taxon name too long (max.: 65535 characters)"},
      {"NEXUS word", "procedure", "long.nex", "#NEXUS\nbegin " + huge + ";\nend;\n",
       "NEXUS word too long (max.: 65535 characters)"},
      {"NEXUS quoted name", "procedure", "quoted.nex",
       "#NEXUS\nbegin data;\ndimensions ntax=4 nchar=3;\nmatrix\n'" + huge + "' 000\nB 011\nC 110\nD 111\n;\nend;\n",
       "NEXUS word too long (max.: 65535 characters)"},
      {"Newick label", "procedure [", "long.tre", "((A,B)" + huge + ",(C,D));\n",
       "Newick label too long (max.: 65535 characters)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = read(c.command, c.file, c.text);
    EXPECT_TRUE(contains(out, c.message)) << out.substr(0, 400);
    ASSERT_TRUE(data_loaded());
    EXPECT_EQ(ntax, 4);
    EXPECT_EQ(nchar, 3);
    EXPECT_STREQ(taxon_names[0], "A");
    EXPECT_EQ(ntrees, 1);
  }
  // Just within the bound, the FASTA name is read (and cut to a taxon name).
  const std::string longest(static_cast<size_t>(data_word_max), 'a');
  const std::string out =
      read("procedure &", "longest.fas", ">" + longest + "\n0110\n>B\n0110\n>C\n0110\n>D\n0111\n");
  EXPECT_FALSE(contains(out, "too long")) << out.substr(0, 400);
  EXPECT_EQ(nchar, 4);
}
