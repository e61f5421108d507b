// The symbols of an exported matrix are listed one by one: DendroPy 4.5.2
// takes the range "0~9" for the three symbols "0", "~" and "9" and refuses
// the matrix; the lists below it read with every cell in place, as does
// ape 5.7's read.nexus.data.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

class ExportSymbols : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_ = fs::current_path();
    dir_ = fresh_temp_dir("qor_export_symbols_", true);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(kept_);
    fs::remove_all(dir_);
  }
  fs::path dir_, kept_;
};

std::string symbols_line(const std::string& text) {
  const size_t at = text.find("format ");
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

TEST_F(ExportSymbols, EverySymbolIsListed) {
  struct Case {
    const char* matrix;
    const char* format;
  } cases[] = {
      {"xread 2 4 a 0[01] b 1B c 2A d 03;", "format missing=? symbols=\"0123456789AB\";"},
      {"xread 2 4 a 0[01] b 12 c 20 d 0?;", "format missing=? symbols=\"012\";"},
      {"xread 1 4 a 0 b 0 c 0 d 0;", "format missing=? symbols=\"0\";"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.matrix);
    run_commands((std::string(c.matrix) + "\nexport data.nex;\n").c_str());
    EXPECT_EQ(symbols_line(file_bytes("data.nex")), c.format);
    fs::remove("data.nex");
  }
}

}  // namespace
