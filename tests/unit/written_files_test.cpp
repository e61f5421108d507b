// Files written on a full disk or past the file-size limit: every command
// that writes a file reports the failure with the file's name instead of
// its success, and a tree file keeps only whole trees.
#include "interp/written_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "data/auto_save.h"
#include "data/dataset.h"
#include "data/tree_files.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "platform/platform.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

class WrittenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    kept_ = fs::current_path();
    dir_ = fresh_temp_dir("qor_written_files_", true);
    fs::current_path(dir_);
    run_commands("xread 'Data saved from QOR' 2 4 a 01 b 10 c 11 d 00;\ntread (0 1 (2 3)) * (0 2 (1 3));\n");
  }
  void TearDown() override {
    run_commands("tsave /;\nlog /;\n");
    auto_save_on = 0;
    fs::current_path(kept_);
    fs::remove_all(dir_);
  }
  // The file stands for the full disk.
  static void on_full_disk(const char* name) { fs::create_symlink("/dev/full", name); }
  fs::path dir_, kept_;
};

constexpr const char* kFullDisk = "No space left on device";

// Each command writes to a file on the full disk; the text of its success
// must not appear, the failure must, with the file's name.
TEST_F(WrittenFiles, EveryWriterReportsAFullDisk) {
  write_file("labels.nex", "#NEXUS\nbegin characters;\nCHARSTATELABELS 1 colour / red blue, 2 size / small big;\nend;\n");
  struct Case {
    const char* command;
    const char* file;
    const char* shown_name;  // as the failure names it
    const char* success;
  };
  const Case cases[] = {
      {"tsave *full.tre;\n", "full.tre", "/dev/full", "Tree file:"},
      {"tsave full.ctf;\n", "full.ctf", "/dev/full", "Tree file:"},
      {"export * full.nex;\n", "full.nex", "full.nex", "Saved "},
      {"export = full.tre;\n", "full.tre", "full.tre", nullptr},
      {"export ! full.fas;\n", "full.fas", "full.fas", nullptr},
      {"cnames | labels.nex full.txt;\n", "full.txt", "full.txt", "Converted Nexus"},
      {"log full.log;\nlength;\n", "full.log", "full.log", nullptr},
      {"log full.log;\nsvtxt 0 1;\n", "full.log", "full.log", "saved to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove(c.file);
    on_full_disk(c.file);
    const bool reported = report_on;
    report_on = 1;
    const std::string out = run_commands(c.command);
    report_on = reported;
    EXPECT_NE(out.find(std::string("Error writing file \"") + c.shown_name + "\": " + kFullDisk), std::string::npos)
        << out;
    if (c.success) {
      EXPECT_EQ(out.find(c.success), std::string::npos) << out;
    }
    // Nothing stays open on the failed file.
    EXPECT_TRUE(log_is_stderr());
    EXPECT_EQ(tree_file, nullptr);
    fs::remove(c.file);
  }
  // The data and trees stay.
  EXPECT_EQ(ntax, 4);
  EXPECT_EQ(ntrees, 2);
}

// Every command that writes a file writes the file named: a path to the
// parent folder, an absolute path, a hidden file and a name with a blank
// (written "^") keep their dots and slashes.
TEST_F(WrittenFiles, EveryWriterWritesTheFileNamed) {
  write_file("labels.nex", "#NEXUS\nbegin characters;\nCHARSTATELABELS 1 colour / red blue;\nend;\n");
  fs::create_directory("sub");
  fs::current_path("sub");
  struct Name {
    std::string typed;
    fs::path written;
  };
  const Name names[] = {
      {"../parent.out", dir_ / "parent.out"},
      {(dir_ / "abs.out").string(), dir_ / "abs.out"},
      {".hidden.out", dir_ / "sub" / ".hidden.out"},
      {"with^blank.out", dir_ / "sub" / "with blank.out"},
  };
  const char* commands[] = {"export * NAME;\n",        "export = NAME;\n",
                            "export -NAME;\n",         "tsave *NAME;\nsave;\ntsave /;\n",
                            "tsave NAME;\nsave;\ntsave /;\n", "log NAME;\nlength;\nlog /;\n",
                            "cnames | ../labels.nex NAME;\n"};
  for (const char* command : commands)
    for (const Name& name : names) {
      std::string text = command;
      text.replace(text.find("NAME"), 4, name.typed);
      SCOPED_TRACE(text);
      fs::remove(name.written);
      const std::string out = run_commands(text.c_str());
      EXPECT_TRUE(fs::exists(name.written)) << out;
      EXPECT_GE(file_bytes(name.written).size(), 10u) << out;
      EXPECT_EQ(out.find("Error"), std::string::npos) << out;
      fs::remove(name.written);
    }
  // Options that change nothing still read as options before a name.
  const std::string out = run_commands("export ( = ) plain.tre;\n");
  EXPECT_EQ(file_bytes(dir_ / "sub" / "plain.tre"), "(1,2,(3,4));\n(1,3,(2,4));\n") << out;
  fs::current_path(dir_);
}

TEST_F(WrittenFiles, AnAutoSaveOnAFullDiskIsToldAndStops) {
  on_full_disk("run-1");
  run_commands("tsave !1 run;\n");
  while (clock_ms() < 1100) platform_sleep_ms(50);
  auto_save_stamp = clock_ms() - 1100;
  OutputCapture capture;
  auto_save_trees();
  EXPECT_NE(capture.str().find(std::string("NOTE: Error writing file \"run-1\": ") + kFullDisk), std::string::npos)
      << capture.str();
  EXPECT_NE(capture.str().find("auto-saving turned off!"), std::string::npos);
  EXPECT_EQ(auto_save_on, 0u);
}

// The writer itself: what a rewrite leaves in the folder, and the targets
// that are written in place.
TEST_F(WrittenFiles, ARewriteReplacesTheFileWholeOrNotAtAll) {
  auto entries = [this] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto kept = entries();
  write_file("old.txt", "old\n");
  fs::permissions("old.txt", fs::perms(0640));
  {
    // Until it is finished the old file is there as it was; a dropped
    // rewrite leaves nothing behind.
    WrittenFile file("old.txt", "w");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file.replaces());
    std::fputs("new\n", file.get());
    ASSERT_TRUE(file.writes_ok(nullptr));
    EXPECT_EQ(file_bytes("old.txt"), "old\n");
  }
  EXPECT_EQ(file_bytes("old.txt"), "old\n");
  EXPECT_EQ(entries().size(), kept.size() + 1);
  {
    WrittenFile file("old.txt", "w");
    std::fputs("new\n", file.get());
    int error = -1;
    EXPECT_TRUE(file.finish(&error));
    EXPECT_EQ(error, 0);
  }
  EXPECT_EQ(file_bytes("old.txt"), "new\n");
  EXPECT_EQ(fs::status("old.txt").permissions() & fs::perms::all, fs::perms(0640));
  // Through a link the file linked to is replaced; the link stays.
  fs::create_symlink("old.txt", "link.txt");
  EXPECT_TRUE(write_whole_file("link.txt", "linked\n"));
  EXPECT_TRUE(fs::is_symlink("link.txt"));
  EXPECT_EQ(file_bytes("old.txt"), "linked\n");
  // A file that may not be written is not replaced (unless the user may
  // write anything, as root may).
  if (geteuid() != 0) {
    fs::permissions("old.txt", fs::perms(0440));
    EXPECT_FALSE(write_whole_file("old.txt", "refused\n"));
    EXPECT_EQ(file_bytes("old.txt"), "linked\n");
    fs::permissions("old.txt", fs::perms(0640));
  }
  // Appending and a device are written in place.
  {
    WrittenFile file("old.txt", "a");
    EXPECT_FALSE(file.replaces());
    std::fputs("more\n", file.get());
    file.close();
  }
  EXPECT_EQ(file_bytes("old.txt"), "linked\nmore\n");
  {
    WrittenFile file("/dev/null", "w");
    EXPECT_FALSE(file.replaces());
    file.close();
  }
  // A file that grows command by command takes the old one's place once
  // published, and is then written in place.
  {
    WrittenFile file("old.txt", "w");
    std::fputs("first\n", file.get());
    ASSERT_TRUE(file.publish());
    EXPECT_FALSE(file.replaces());
    EXPECT_EQ(file_bytes("old.txt"), "first\n");
    std::fputs("second\n", file.get());
    file.close();
  }
  EXPECT_EQ(file_bytes("old.txt"), "first\nsecond\n");
  fs::remove("link.txt");
  fs::remove("old.txt");
  EXPECT_EQ(entries(), kept);
}

// Runs the command texts one by one in a child process whose files may not grow beyond
// `limit` bytes; returns what they printed, or a note when the child did
// not end normally (the size-limit signal ends a program that does not
// ignore it).
std::string run_with_file_size_limit(rlim_t limit, std::initializer_list<const char*> commands) {
  int channel[2];
  if (pipe(channel) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    std::string out;
    for (const char* command : commands) out += run_commands(command);
    for (size_t at = 0; at < out.size();) {
      const ssize_t n = write(channel[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(channel[1]);
  std::string out;
  char block[4096];
  for (ssize_t n; (n = read(channel[0], block, sizeof block)) > 0;) out.append(block, static_cast<size_t>(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "child ended by signal " + std::to_string(WTERMSIG(status)) + "\n" + out;
  return out;
}

// A name so long that the temporary file's mark would take it past the
// longest name a folder holds is still replaced through a temporary file
// (one with a shorter name), not refused and not written in place.
TEST_F(WrittenFiles, AFileOfTheLongestNameIsReplacedWhole) {
  for (const size_t length : {size_t{240}, size_t{250}, size_t{NAME_MAX}}) {
    const std::string name(length, 'n');
    write_file(name, "old\n");
    WrittenFile file(name, "w");
    ASSERT_TRUE(file) << length << ": " << file.open_failure("open");
    EXPECT_TRUE(file.replaces()) << length;
    std::fputs("new\n", file.get());
    EXPECT_EQ(file_bytes(name), "old\n");
    int error = 0;
    EXPECT_TRUE(file.finish(&error)) << length;
    EXPECT_EQ(file_bytes(name), "new\n");
    fs::remove(name);
  }
}

// The texts of a file that cannot be opened: the reason after the message,
// and the refusal of a file that cannot be replaced safely.
TEST_F(WrittenFiles, AFileThatCannotBeOpenedNamesTheReason) {
  EXPECT_EQ(open_failure_text("Can't open x", "x", ENOENT), "Can't open x: No such file or directory");
  EXPECT_EQ(open_failure_text("Can't open x", "x", EACCES), "Can't open x: Permission denied");
  EXPECT_EQ(open_failure_text("Can't open x", "x", ENOSPC), "Can't open x: No space left on device");
  EXPECT_EQ(open_failure_text("Can't open x", "x", 0), "Can't open x");
  EXPECT_EQ(open_failure_text("Can't open x for writing...", "x", ENOENT),
            "Can't open x for writing... No such file or directory");
  EXPECT_EQ(open_failure_text("Sorry, couldn't open metafile!", "x", EACCES), "Sorry, couldn't open metafile! Permission denied");
  EXPECT_EQ(open_failure_text("Can't open x", "d/x", unsafe_replace), "Cannot replace d/x safely: its folder cannot be written");
  EXPECT_EQ(write_failure_text("d/x", unsafe_replace), "Cannot replace d/x safely: its folder cannot be written");
  WrittenFile missing("no_such_folder/x.txt", "w");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.open_error(), ENOENT);
  EXPECT_EQ(missing.open_failure("Can't open it"), "Can't open it: No such file or directory");
}

TEST_F(WrittenFiles, APastTheSizeLimitIsReportedAndTheTreeFileKeepsWholeTrees) {
  // 200 taxa: every tree text is about a kilobyte.
  std::string matrix = "xread 1 200\n";
  for (int t = 0; t < 200; ++t) matrix += 't' + std::to_string(t) + (t % 2 ? " 1\n" : " 0\n");
  std::string trees = "tread";
  for (int k = 0; k < 12; ++k) {
    trees += k ? " * (" : " (";
    for (int t = 0; t < 200; ++t) trees += std::to_string((t + 7 * k) % 200) + (t % 3 == 2 ? " (" : " ");
    trees += std::string(66, ')') + ")";
  }
  run_commands((matrix + ";\n" + trees + ";\n").c_str());
  ASSERT_EQ(ntrees, 12);
  const std::string out = run_with_file_size_limit(
      4096, {"tsave *big.tre;\nsave 0;\n", "save;\n", "export * big.nex;\n", "log big.log;\nxread *;\nxread *;\nlog /;\n"});
  const std::string limit_text = "File too large";
  const std::string path = (dir_ / "big.tre").string();
  EXPECT_NE(out.find("1 trees saved to " + path), std::string::npos) << out;
  EXPECT_NE(out.find("Error writing file \"" + path + "\": " + limit_text), std::string::npos) << out;
  EXPECT_EQ(out.find("12 trees saved"), std::string::npos) << out;
  EXPECT_NE(out.find("Error writing file \"big.nex\": " + limit_text), std::string::npos) << out;
  EXPECT_EQ(out.find("Saved data"), std::string::npos) << out;
  EXPECT_NE(out.find("Error writing file \"big.log\": " + limit_text + "\nThe log is closed"), std::string::npos)
      << out;
  // The failed save is cut off again: the header and the first tree, whole,
  // and the closing command, so that the file reads back.
  const std::string text = file_bytes(dir_ / "big.tre");
  const std::string closing = ";\nproc-;\n";
  const size_t first_tree = text.find('\n') + 1;
  ASSERT_GT(text.size(), closing.size());
  EXPECT_EQ(text.find('\n', first_tree), text.size() - closing.size() - 1) << text;
  EXPECT_EQ(text.substr(first_tree, 3), "(0 ");
  EXPECT_EQ(text[text.size() - closing.size() - 2], ')');
  EXPECT_EQ(text.substr(text.size() - closing.size()), closing);
}

// The temporary files of one target in the test's folder.
std::vector<std::string> temporaries_of(const std::string& target) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("."))
    if (entry.path().filename().string().rfind(target + ".qor-", 0) == 0) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A log that fails past the size limit is dropped whole: the file it was
// to replace keeps its old bytes (8,500 of them) and nothing is left beside.
TEST_F(WrittenFiles, AFailedLogLeavesTheOldFileAsItWas) {
  std::string old_log;
  while (old_log.size() < 8500) old_log += "old line " + std::to_string(old_log.size()) + "\n";
  old_log.resize(8500);
  write_file("out.log", old_log);
  std::string commands = "log out.log;\n";
  for (int k = 0; k < 20; ++k) commands += "xread *;\ntplot *;\n";
  commands += "log /;\n";
  const std::string out = run_with_file_size_limit(1024, {commands.c_str()});
  EXPECT_NE(out.find("Error writing file \"out.log\": File too large\nThe log is closed"), std::string::npos) << out;
  EXPECT_EQ(file_bytes("out.log"), old_log);
  EXPECT_EQ(temporaries_of("out.log"), std::vector<std::string>{});
  // Written whole, the log takes the old file's place when closed, also when
  // the same file is opened again as the log.
  run_commands("log out.log;\nxread *;\nlog out.log;\nxread *;\nlog /;\n");
  const std::string text = file_bytes("out.log");
  EXPECT_EQ(text.find("old line"), std::string::npos) << text;
  EXPECT_NE(text.find("xread 'Data saved from QOR'"), std::string::npos) << text;
  run_commands("log out.log;\nxread *;\nlog + out.log;\nxread *;\nlog /;\n");
  const std::string both = file_bytes("out.log");
  const size_t first = both.find("xread 'Data saved from QOR'");
  ASSERT_NE(first, std::string::npos) << both;
  EXPECT_NE(both.find("xread 'Data saved from QOR'", first + 1), std::string::npos) << both;
  EXPECT_EQ(temporaries_of("out.log"), std::vector<std::string>{});
}

// A save killed on the way leaves the old file whole and its temporary file
// beside it; the next save of that name removes it, but not the temporary
// file of a writer still at work (one that holds its lock).
TEST_F(WrittenFiles, ALaterSaveRemovesWhatAKilledOneLeft) {
  write_file("big.tre", "old trees\n");
  const pid_t child = fork();
  if (child == 0) {
    run_commands("tsave *big.tre;\n");
    raise(SIGKILL);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(file_bytes("big.tre"), "old trees\n");
  ASSERT_EQ(temporaries_of("big.tre").size(), 1u);
  // A writer at work elsewhere, and a file only named like a temporary one.
  write_file("big.tre.qor-Busy01", "busy\n");
  const int busy = open("big.tre.qor-Busy01", O_RDONLY);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(flock(busy, LOCK_EX | LOCK_NB), 0);
  write_file("big.tre.qor-longer-name", "other\n");
  const std::string out = run_commands("tsave *big.tre;\nsave;\ntsave /;\n");
  EXPECT_NE(out.find("2 trees saved"), std::string::npos) << out;
  EXPECT_EQ(file_bytes("big.tre").rfind("tread", 0), 0u);
  EXPECT_EQ(temporaries_of("big.tre"), (std::vector<std::string>{"big.tre.qor-Busy01", "big.tre.qor-longer-name"}));
  close(busy);
  // With its writer gone, the next rewrite (any writer) removes it.
  run_commands("export = big.tre;\n");
  EXPECT_EQ(temporaries_of("big.tre"), std::vector<std::string>{"big.tre.qor-longer-name"});
  // So does a save appending to the file.
  const pid_t second = fork();
  if (second == 0) {
    run_commands("tsave *big.tre;\n");
    raise(SIGKILL);
    _exit(0);
  }
  waitpid(second, &status, 0);
  ASSERT_EQ(temporaries_of("big.tre").size(), 2u);
  run_commands("tsave *big.tre +;\nsave;\ntsave /;\n");
  EXPECT_EQ(temporaries_of("big.tre"), std::vector<std::string>{"big.tre.qor-longer-name"});
}

}  // namespace
