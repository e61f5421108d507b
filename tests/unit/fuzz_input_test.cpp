// Random and truncated command texts must always end in the program's own
// message and a working command loop: no crash, no hang, locks intact.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <random>
#include <string>

#include "interp/arena.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

const char* const fragments[] = {
    "procedure ", "p ", "run ", "quote ", "lquote ", "screen ", "mxproc ", "goto ", "recurse ", "label ",
    "rdir ", "exi", "\"", "[", "]", "{", "}", ";", ";", " ", "\n", "?", "/*", "*/", ".,", "&", "^", "-",
    "=", "123456789012345678901234567890", "0", "x", "files/none.qor", "@", ":", "*",
};

// Texts that would change the process for later tests (the working
// directory, the arena size) are left out.
bool changes_process_state(const std::string& text) {
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower.find("cd") != std::string::npos || lower.find("mx") != std::string::npos ||
         lower.find("qu") != std::string::npos || lower.find("z") != std::string::npos;
}

std::string random_text(std::mt19937& random) {
  std::string text;
  int parts = static_cast<int>(random() % 12);
  for (int i = 0; i < parts; ++i) {
    if (random() % 3 == 0) {
      int n = static_cast<int>(random() % 6);
      for (int j = 0; j < n; ++j) text.push_back(static_cast<char>(random() % 256));
    } else {
      text += fragments[random() % (sizeof fragments / sizeof fragments[0])];
    }
  }
  // Truncate at a random point, often inside a command.
  if (!text.empty() && random() % 2) text.resize(random() % text.size());
  return text;
}

}  // namespace

TEST(FuzzInput, RandomAndTruncatedTextsReturnToTheLoop) {
  // Random texts may name files to write (log, svtxt, tsave...): they are
  // written in a folder of the test's own, removed at the end.
  const std::filesystem::path kept_dir = std::filesystem::current_path();
  const std::filesystem::path work_dir = fresh_temp_dir("qor_fuzz_");
  std::filesystem::current_path(work_dir);
  struct Restore {
    std::filesystem::path kept, work;
    ~Restore() {
      std::filesystem::current_path(kept);
      std::error_code ec;
      std::filesystem::remove_all(work, ec);
    }
  } restore{kept_dir, work_dir};
  init_interpreter();
  int tag = 0;
  ram_lock(&tag);
  unsigned char* kept_low = ram_low_mark();
  std::mt19937 random(12345);
  int tried = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = random_text(random);
    if (changes_process_state(text)) continue;
    ++tried;
    run_commands(text.c_str());
    quit_requested = 0;
    ASSERT_EQ(input_depth(), 0) << text;
    ASSERT_NE(tag, 0) << text;
    ASSERT_EQ(ram_low_mark(), kept_low) << text;
  }
  EXPECT_GT(tried, 1000);
  // The loop still runs commands normally afterwards (random texts may have
  // switched output off or opened a log: those are settings, put back here).
  silent_flags = 0;
  output_mode = 0;
  echo_on = 0;
  log_file = stderr;
  EXPECT_EQ(run_commands("screen 24x80;"), "Screen size is 24 x 80 \n");
  ram_unlock(&tag);
}
