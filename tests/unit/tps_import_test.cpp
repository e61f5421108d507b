/*
 * Runs import_tps over small TPS landmark files written to a temporary directory and checks either
 * the complete text produced or the message of a refused import. Both paths go through run_import,
 * which captures the output, turns a CommandAbort into an empty result and otherwise reads the
 * written file back. Expected texts are compared whole, so row order, number format and the
 * closing file-name block are all fixed here.
 */
#include "data/tps_import.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interp/errors.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

// Files of this test process only: tests run side by side in other processes.
std::string temp_path(const std::string& name) {
  // Being static, the directory is made on the first call only, so later names in the process land
  // in the same place.
  static const std::filesystem::path dir = fresh_temp_dir("qor_tps_");
  return (dir / ("qor_tps_" + name)).string();
}

std::string write_file(const std::string& name, const std::string& text) {
  std::string path = temp_path(name);
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the importer opens the path. Binary mode keeps the "\r\n" and byte-order mark as given.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the import of the files into a fresh output; returns the file written
// (empty when the import was abandoned) and the message of an error.
std::string run_import(const std::vector<std::string>& paths, std::string* error = nullptr) {
  init_interpreter();
  const std::string out_path = temp_path("out.qor");
  WrittenFile out(out_path, "w");
  std::vector<const char*> names;
  // The pointers borrow from the strings in paths, which outlive the import.
  for (const std::string& p : paths) names.push_back(p.c_str());
  OutputCapture capture;
  try {
    import_tps("merged.qor", out, static_cast<int>(names.size()), names.data());
  } catch (const CommandAbort&) {
    if (error) *error = capture.str();
    return "";
  }
  // out is still in scope here, so this read relies on import_tps having flushed or closed its
  // output.
  return slurp(out_path);
}

TEST(TpsImport, TwoFilesGiveOneCharacterEachAndRowsInFileOrder) {
  // One file mixes line endings, keyword case, spaces round "=" and an IMAGE line. The point "9999
  // 9999" must come out as "?", and the blank in "sp one" as an underscore.
  const std::string a = write_file("a.tps",
                                   "LM=2\r\n1 2\r\n3 4\r\nID=sp one\r\n"
                                   "lm=2\n5 6\n9999 9999\nIMAGE=x.jpg\nid = sp2\n"
                                   "LM=2\n7 8\n9 10\nID=sp3\n");
  const std::string b = write_file("b file.tps", "LM3=2\n1 2 3\n4 5 6\nID=sp3\nLM3 = 2\n1 1 1\n2 2 2\nID=sp one\n");
  const std::string text = run_import({a, b});
  // "2 3" is two characters, one for each file, by three taxa: the five records hold only three
  // different names. The second block keeps the order of its own file, sp3 first.
  EXPECT_EQ(text,
            "xread\n'Landmark data, imported from TPS to QOR'\n2 3\n"
            "\n&[ landmark 2d ]\n"
            "sp_one 1.000000,2.000000 3.000000,4.000000 \n"
            "sp2 5.000000,6.000000 ? \n"
            "sp3 7.000000,8.000000 9.000000,10.000000 \n"
            "\n&[ landmark 3d ]\n"
            "sp3 1.000000,2.000000,3.000000 4.000000,5.000000,6.000000 \n"
            "sp_one 1.000000,1.000000,1.000000 2.000000,2.000000,2.000000 \n"
            "\n;\ncnames \n{0 qor_tps_a.tps;\n{1 qor_tps_b^file.tps;\n\n;\nproc/;\n");
}

// A file that an editor began with a UTF-8 byte-order mark reads as the
// same file without it.
TEST(TpsImport, ByteOrderMarkIsSkipped) {
  const std::string body = "LM=2\n1 2\n3 4\nID=a\nLM=2\n5 6\n7 8\nID=b\n";
  const std::string plain = run_import({write_file("mark.tps", body)});
  ASSERT_FALSE(plain.empty());
  // The same file name is used again because the name is part of the output; another one would
  // make the texts differ.
  EXPECT_EQ(run_import({write_file("mark.tps", "\xEF\xBB\xBF" + body)}), plain);
}

TEST(TpsImport, BadFilesAreRefusedWithTheirMessages) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"LM=2\n1 2\n3 4\nID=a\nLM=3\n1 2\n3 4\n5 6\nID=b\n", "Sorry, cannot parse file: different numbers of points!"},
      {"LM4=2\n1 2\n3 4\nID=a\n", "Sorry, cannot parse file: dimensions must be either 2-3"},
      {"LM:2\n1 2\n3 4\nID=a\n", "Sorry, cannot parse file"},
      {"LM=2\n1 2\n3\n", "Sorry, cannot parse file"},
      {"LM=2\n1 2\n3 4\n", "Sorry, cannot parse file"},
      {"no landmarks here\n", "Sorry, input files don't seem to be in TPS format"},
      {"LM=2\n1 2\n3 4\nID=a;xwipe\n", "holds \";\" or a quote"},
  };
  // The counter gives each case a file of its own, bad0.tps, bad1.tps and so on.
  int k = 0;
  for (const Case& c : cases) {
    std::string error;
    const std::string text = run_import({write_file("bad" + std::to_string(k++) + ".tps", c.text)}, &error);
    EXPECT_EQ(text, "") << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\n" << error;
  }
  std::string error;
  run_import({temp_path("missing_file.tps")}, &error);
  EXPECT_NE(error.find("Sorry, can't open file"), std::string::npos) << error;
  // A device that never ends is read up to the bound, not into all memory.
  error.clear();
  EXPECT_EQ(run_import({"/dev/zero"}, &error), "");
  EXPECT_NE(error.find("Sorry, file /dev/zero is too large to import (over 64 Mbytes)"), std::string::npos) << error;
}

}  // namespace
