// Tree files: the compact code worked out by hand, random round trips,
// damaged codes, and tsave / save / shortread on parenthetical and compact
// files.
#include "data/tree_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "data/tree_reader.h"
#include "interp/tree_vectors.h"
#include "interp/settings.h"
#include "interp/output.h"
#include "interp/command_loop.h"
#include "test_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own for the files of one test, made the current folder.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    default_tree_settings();
    kept_ = fs::current_path();
    dir_ = fresh_temp_dir("qor_tree_files_", true);
    fs::current_path(dir_);
  }
  void TearDown() override {
    run_commands("tsave /;\n");
    fs::current_path(kept_);
    fs::remove_all(dir_);
  }
  fs::path dir_, kept_;
};

// The units of one tree read from text, for the four-taxon data set.
std::vector<uint16_t> units_of(const char* tree_text) {
  default_tree_settings();
  run_commands("xread 2 4 a 01 b 10 c 11 d 00;\n");
  run_commands((std::string("tread ") + tree_text + ";\n").c_str());
  std::vector<uint16_t> units;
  encode_compact_tree(tree_buffer[ntrees - 1], units);
  return units;
}

// Four taxa: codes for taxa 2 and 3 only; 3 bits for taxon 2, then 3 bits
// after a flag 1 or 4 bits after a flag 0; N is 1.
TEST(CompactCode, HandWorkedFourTaxonTrees) {
  // ((0 1) (2 3)): taxon 2 splits the branch above the top node (flag 0,
  // label 2: 0b100); taxon 3 splits the branch above taxon 2 (flag 0, label 3,
  // now in 4 bits: 0b0110). Bits 100 0110 from bit 0: 0x34.
  EXPECT_EQ(units_of("((0 1) (2 3))"), (std::vector<uint16_t>{0x34}));
  // The bush: every taxon joins the top node (flag 1) by its first labelled
  // child: taxon 1 (label 1, 0b011), then taxon 2 (label 3, 0b111): 0x3b.
  EXPECT_EQ(units_of("(0 1 2 3)"), (std::vector<uint16_t>{0x3b}));
  // (0 1 (2 3)): flag 1 on label 1 (0b011), then flag 0 on taxon 2 (0b110).
  EXPECT_EQ(units_of("(0 1 (2 3))"), (std::vector<uint16_t>{0x33}));
  // (0 2 (1 3)): flag 1 on the branch of taxon 1 (label 1), then flag 0 on
  // taxon 1 (label 1, 0b010): 0x13.
  EXPECT_EQ(units_of("(0 2 (1 3))"), (std::vector<uint16_t>{0x13}));
  // (3 (0 1 2)): flag 1 on label 1, then flag 0 on the top node (label 2,
  // 0b100): 0x23.
  EXPECT_EQ(units_of("(3 (0 1 2))"), (std::vector<uint16_t>{0x23}));
}

// Six taxa, (0 1 (2 3 (4 5))): 2 joins the root (flag 1, label 1, 3 bits),
// 3 splits the branch of 2 (flag 0, label 3, 3 bits), 4 joins the node of 2
// and 3 by its first labelled child, taxon 3 (flag 1, label 4, 4 bits), 5
// splits the branch of 4 (flag 0, label 6, 4 bits): 14 bits 0x3273.
TEST(CompactCode, HandWorkedSixTaxonTreeWithPolytomies) {
  default_tree_settings();
  run_commands("xread 2 6 a 01 b 10 c 11 d 00 e 01 f 10;\n");
  run_commands("tread (0 1 (2 3 (4 5)));\n");
  std::vector<uint16_t> units;
  encode_compact_tree(tree_buffer[ntrees - 1], units);
  EXPECT_EQ(units, (std::vector<uint16_t>{0x3273}));
  std::vector<int> back(static_cast<size_t>(node_slots));
  ASSERT_TRUE(decode_compact_tree(units.data(), 1, back.data()));
  EXPECT_EQ(tree_entries(back.data()), stored(ntrees - 1));
}

// Random trees, binary and with polytomies, in canonical numbering.
std::vector<int> random_tree(std::mt19937& rng, double polytomy_rate) {
  std::vector<int> parent(static_cast<size_t>(node_slots), 0);
  parent[0] = parent[1] = ntax;
  int next = ntax + 1;
  std::vector<int> nodes{0, 1, ntax};
  for (int m = 2; m < ntax; ++m) {
    int x = nodes[std::uniform_int_distribution<size_t>(0, nodes.size() - 1)(rng)];
    bool join = std::uniform_real_distribution<double>(0, 1)(rng) < polytomy_rate && x >= ntax;
    if (join) {
      parent[static_cast<size_t>(m)] = x;
    } else if (x == ntax) {
      // A new node below the root takes all of the root's children.
      int y = next++;
      for (int v = 0; v < y; ++v)
        if (v != ntax && parent[static_cast<size_t>(v)] == ntax && (v >= ntax || v < m)) parent[static_cast<size_t>(v)] = y;
      parent[static_cast<size_t>(y)] = ntax;
      parent[static_cast<size_t>(m)] = ntax;
      nodes.push_back(y);
    } else {
      int y = next++;
      parent[static_cast<size_t>(y)] = parent[static_cast<size_t>(x)];
      parent[static_cast<size_t>(x)] = y;
      parent[static_cast<size_t>(m)] = y;
      nodes.push_back(y);
    }
    nodes.push_back(m);
  }
  parent[static_cast<size_t>(ntax)] = next;
  renumber_internal_nodes(parent.data(), nullptr);
  return parent;
}

TEST(CompactCode, RandomTreesComeBackIdentical) {
  std::mt19937 rng(12345);
  for (int taxa : {4, 5, 7, 16, 33, 100}) {
    std::string text = "xread 1 " + std::to_string(taxa);
    for (int t = 0; t < taxa; ++t) text += " t" + std::to_string(t) + " 0";
    run_commands((text + ";\n").c_str());
    ASSERT_EQ(ntax, taxa);
    for (int round = 0; round < 60; ++round) {
      std::vector<int> tree = random_tree(rng, round % 3 == 0 ? 0.0 : 0.4);
      std::vector<uint16_t> units;
      encode_compact_tree(tree.data(), units);
      ASSERT_LE(static_cast<int>(units.size()), ntax);
      std::vector<int> back(static_cast<size_t>(node_slots), -7);
      ASSERT_TRUE(decode_compact_tree(units.data(), static_cast<int>(units.size()), back.data()));
      ASSERT_EQ(tree_entries(back.data()), tree_entries(tree.data())) << "taxa " << taxa << " round " << round;
    }
  }
}

TEST(CompactCode, DamagedCodesAreRefused) {
  run_commands("xread 2 4 a 01 b 10 c 11 d 00;\n");
  std::vector<int> tree(static_cast<size_t>(node_slots));
  uint16_t good = 0x34;
  EXPECT_TRUE(decode_compact_tree(&good, 1, tree.data()));
  uint16_t label_too_high = 0x3e;  // taxon 2: flag 0, label 7 of 0 .. 2
  EXPECT_FALSE(decode_compact_tree(&label_too_high, 1, tree.data()));
  uint16_t joins_top = 0x05;  // taxon 2: flag 1 on label 2, the top node
  EXPECT_FALSE(decode_compact_tree(&joins_top, 1, tree.data()));
  uint16_t stray_bits = 0x34 | 0x8000;  // a bit set past the last code
  EXPECT_FALSE(decode_compact_tree(&stray_bits, 1, tree.data()));
  uint16_t two[2] = {0x34, 0};  // one unit too many
  EXPECT_FALSE(decode_compact_tree(two, 2, tree.data()));
  EXPECT_FALSE(decode_compact_tree(&good, 0, tree.data()));  // too few
}

TEST_F(InTempDir, ParentheticalFileHasHeaderSeparatorsAndTrailer) {
  run_commands("xread 'four taxa' 2 4 a 01 b 10 c 11 d 00;\n");
  run_commands("tread (0 1 (2 3)) * (0 2 (1 3));\n");
  std::string out = run_commands("tsave *t.tre;\nsave;\ntsave /;\n");
  std::string path = (dir_ / "t.tre").string();
  EXPECT_NE(out.find("Tree file: " + path), std::string::npos) << out;
  EXPECT_NE(out.find("2 trees saved to " + path + "         \n"), std::string::npos) << out;
  EXPECT_NE(out.find("Closing " + path + " (with 2 trees saved)\n"), std::string::npos) << out;
  std::string title = data_title;
  EXPECT_EQ(file_bytes(dir_ / "t.tre"), "tread 'tree(s) from QOR, for data in " + title +
                                            "'\n(0 1 (2 3 ))\n*\n(0 2 (1 3 ))\n;\nproc-;\n");
  // No tree saved: no trailer.
  run_commands("tsave *empty.tre;\ntsave /;\n");
  EXPECT_EQ(file_bytes(dir_ / "empty.tre"), "tread 'tree(s) from QOR, for data in " + title + "'\n");
}

TEST_F(InTempDir, SaveOptionsNamesReducedAndTags) {
  run_commands("xread 2 5 Aa 01 Bb 10 Cc 11 Dd 00 Ee 01;\n");
  run_commands("tread (0 1 (2 3 4)) * (0 2 (1 3)) * (4 3 (2 1 0)) * (0 1 (2 3 4));\n");
  run_commands("taxname =;\ntsave *n.tre;\nsave /;\nsave 0 2;\ntsave /;\ntaxname -;\n");
  std::string text = file_bytes(dir_ / "n.tre");
  EXPECT_NE(text.find("'\n(Aa Bb (Cc Dd Ee ))\n*\n(Aa Bb (Cc Dd Ee ))\n*\n(Dd Ee (Aa Bb Cc ))\n;\n"), std::string::npos)
      << text;
  // Reduced trees: the active taxa renumbered.
  run_commands("tread (0 2 (3 4));\n");
  taxon_active[1] = 0;
  std::string out = run_commands("tsave *r.tre;\nsave - 4;\n");
  text = file_bytes(dir_ / "r.tre");
  EXPECT_NE(text.find("'\n(0 \n1 \n(2 \n3 \n))\n"), std::string::npos) << text;
  out = run_commands("save - 0;\n");
  EXPECT_NE(out.find("Cannot save tree as reduced: it contains some inactive taxa"), std::string::npos) << out;
  taxon_active[1] = 1;
  // Tags of the tag tree.
  run_commands("tread (0 1 (2 3 )=x 4=y )=root ;\nsave *;\ntsave /;\n");
  text = file_bytes(dir_ / "r.tre");
  EXPECT_NE(text.find("))\n*\n(0 1 4 =y (2 3 )=x )=root \n;\nproc-;\n"), std::string::npos) << text;
  // Errors of save.
  out = run_commands("save;\n");
  EXPECT_NE(out.find("Must open treefile first!"), std::string::npos);
  run_commands("tsave c.ctf;\n");
  out = run_commands("save -;\n");
  EXPECT_NE(out.find("Can't save trees for active taxa in compact mode"), std::string::npos);
  out = run_commands("save *;\n");
  EXPECT_NE(out.find("Tree-tags can be saved only in parenthetical notation"), std::string::npos);
  out = run_commands("tsave *x.tre;\n");
  EXPECT_NE(out.find("Can't open new file: Tree file " + (dir_ / "c.ctf").string() + " open"), std::string::npos);
}

TEST_F(InTempDir, CompactRoundTripIsByteExactAndIdentical) {
  run_commands("xread 2 4 a 01 b 10 c 11 d 00;\n");
  run_commands("tread (0 1 (2 3)) * (0 2 (1 3)) * ((0 1) (2 3)) * (0 1 2 3);\n");
  run_commands("tsave c.ctf;\nsave;\ntsave /;\n");
  EXPECT_EQ(file_bytes(dir_ / "c.ctf"), std::string("\x04\x00"
                                                    "\x01\x00\x33\x00"
                                                    "\x01\x00\x13\x00"
                                                    "\x01\x00\x34\x00"
                                                    "\x01\x00\x3b\x00",
                                                    18));
  std::string out = run_commands("shortread c.ctf;\n");
  EXPECT_NE(out.find("4 trees read from c.ctf (trees 4-7)"), std::string::npos) << out;
  for (int t = 0; t < 4; ++t) EXPECT_EQ(stored(4 + t), stored(t));
  // Appending adds trees without a second header.
  run_commands("tsave c.ctf+;\nsave 3;\ntsave /;\n");
  EXPECT_EQ(file_bytes(dir_ / "c.ctf").size(), 22u);
}

TEST_F(InTempDir, CompactSaveCompletesACopyOfAnIncompleteTree) {
  run_commands("xread 2 4 a 01 b 10 c 11 d 00;\n");
  run_commands("tread (0 1 2);\n");
  std::vector<int> before = stored(0);
  std::string out = run_commands("tsave c.ctf;\nsave;\ntsave /;\nshortread c.ctf;\n");
  EXPECT_NE(out.find("Some trees are incomplete"), std::string::npos) << out;
  EXPECT_EQ(stored(0), before);  // the stored tree stays incomplete
  EXPECT_EQ(stored(1), (std::vector<int>{5, 5, 5, 4, 6, 4}));  // (3 (0 1 2))
}

TEST_F(InTempDir, LargeFilesRoundTripInBothForms) {
  std::string text = "xread 1 60";
  for (int t = 0; t < 60; ++t) text += " taxon" + std::to_string(t) + " 0";
  run_commands((text + ";\n").c_str());
  std::mt19937 rng(7);
  std::string trees = "tread ";
  for (int i = 0; i < 250; ++i) {
    std::vector<int> tree = random_tree(rng, i % 2 ? 0.3 : 0.0);
    std::string one;
    append_parenthetical_text(one, tree.data(), false);
    trees += (i ? "*" : "") + one;
  }
  run_commands((trees + ";\n").c_str());
  ASSERT_EQ(ntrees, 250);
  run_commands("tsave c.ctf;\nsave;\ntsave /;\ntsave *p.tre;\nsave;\ntsave /;\n");
  run_commands("shortread c.ctf;\nproc p.tre;\n");
  ASSERT_EQ(ntrees, 750);
  for (int t = 0; t < 250; ++t) {
    ASSERT_EQ(stored(250 + t), stored(t)) << t;
    ASSERT_EQ(stored(500 + t), stored(t)) << t;
  }
}

TEST_F(InTempDir, BadCompactFilesAreRefusedAndTheStoredTreesKept) {
  run_commands("xread 2 4 a 01 b 10 c 11 d 00;\n");
  run_commands("tread (0 1 (2 3)) * (0 2 (1 3));\n");
  run_commands("tsave c.ctf;\nsave;\ntsave /;\n");
  const std::string good = file_bytes(dir_ / "c.ctf");
  write_file(dir_ / "cut.ctf", good.substr(0, good.size() - 1));
  write_file(dir_ / "cut_n.ctf", good.substr(0, 7));
  write_file(dir_ / "text.ctf", "tread (0 1 2 3);\n");
  write_file(dir_ / "zero.ctf", std::string("\x00\x00\x01\x00\x33\x00", 6));
  write_file(dir_ / "five.ctf", std::string("\x05\x00\x01\x00\x33\x00", 6));
  write_file(dir_ / "damaged.ctf", good + std::string("\x01\x00\x3e\x00", 4));
  write_file(dir_ / "empty.ctf", "");
  struct Case {
    const char* file;
    std::string message;
  };
  const Case cases[] = {
      {"cut.ctf", "Unexpected end of file"},
      {"cut_n.ctf", "Unexpected end of file"},
      {"text.ctf", "Tree file text.ctf doesn't look like a tree file for 4 taxa"},
      {"zero.ctf", "Tree file zero.ctf doesn't look like a tree file for 4 taxa"},
      {"empty.ctf", "Tree file empty.ctf doesn't look like a tree file for 4 taxa"},
      {"five.ctf", "Tree file five.ctf is for 5 taxa - Current data file has 4 taxa"},
      {"damaged.ctf", "Tree file damaged.ctf is damaged: tree 2 cannot be decoded"},
      {"missing.ctf", "Can't open missing.ctf"},
  };
  std::vector<int> first = stored(0), second = stored(1);
  for (const Case& c : cases) {
    std::string out = run_commands(("shortread " + std::string(c.file) + ";\n").c_str());
    EXPECT_NE(out.find(c.message), std::string::npos) << c.file << "\n" << out;
    EXPECT_EQ(ntrees, 2) << c.file;
  }
  EXPECT_EQ(stored(0), first);
  EXPECT_EQ(stored(1), second);
  // Appending to a compact file for another number of taxa is refused.
  std::string out = run_commands("tsave five.ctf +;\n");
  EXPECT_NE(out.find("Cannot append tree file.\n\nTrees in five.ctf are for 5 taxa; current data set has 4 taxa"),
            std::string::npos)
      << out;
  EXPECT_EQ(tree_file, nullptr);
}

// A device or a stream that never ends is not read whole into memory: the
// header stops a foreign one, and the trees the buffer could take stop one
// of endless well-formed records, before any tree is stored.
TEST_F(InTempDir, EndlessInputsStopAtWhatTheTreeBufferCanHold) {
  run_commands("xread 2 4 a 01 b 10 c 11 d 00;\n");
  run_commands("tread (0 1 (2 3)) * (0 2 (1 3));\n");
  const std::vector<int> first = stored(0), second = stored(1);
  for (const char* device : {"/dev/full", "/dev/zero"}) {
    std::string out = run_commands(("shortread " + std::string(device) + ";\n").c_str());
    EXPECT_NE(out.find("Tree file " + std::string(device) + " doesn't look like a tree file for 4 taxa"),
              std::string::npos)
        << out;
    EXPECT_EQ(ntrees, 2) << device;
  }
  // A header for four taxa, then empty records (each a tree of N = 0 units)
  // for as long as the file is read.
  ASSERT_EQ(mkfifo("endless.ctf", 0600), 0);
  void (*kept_handler)(int) = std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([] {
    const int fd = open("endless.ctf", O_WRONLY);
    if (fd < 0) return;
    std::vector<char> zeros(65536, 0);
    zeros[0] = 4;
    for (size_t from = 0; write(fd, zeros.data() + from, zeros.size() - from) > 0; from = 0) zeros[0] = 0;
    close(fd);
  });
  std::string out = run_commands("shortread endless.ctf;\n");
  // The reader has closed the pipe: the writer's next write fails and it
  // ends (a reader left open here would leave it blocked on a full pipe).
  writer.join();
  std::signal(SIGPIPE, kept_handler);
  EXPECT_NE(out.find("Tree buffer is full: file endless.ctf holds more than"), std::string::npos) << out;
  EXPECT_NE(out.find("trees, as many as memory can hold (increase \"mxram\")"), std::string::npos) << out;
  EXPECT_EQ(ntrees, 2);
  EXPECT_EQ(stored(0), first);
  EXPECT_EQ(stored(1), second);
}

TEST_F(InTempDir, ANewDataSetKeepsAParentheticalFileOpen) {
  run_commands("xread 'first' 2 4 a 01 b 10 c 11 d 00;\n");
  run_commands("tread (0 1 (2 3));\ntsave *t.tre;\nsave;\n");
  std::string title = data_title;
  run_commands("xread 'second' 2 4 a 01 b 10 c 11 d 00;\n");
  ASSERT_NE(tree_file, nullptr);
  run_commands("tread (0 2 (1 3));\nsave;\ntsave /;\n");
  EXPECT_EQ(file_bytes(dir_ / "t.tre"), "tread 'tree(s) from QOR, for data in " + title + "'\n(0 1 (2 3 ))\n;\n\n" +
                                            "tread 'tree(s) from QOR, for data in " + title +
                                            "'\n(0 2 (1 3 ))\n;\nproc-;\n");
}

TEST_F(InTempDir, SaveTreesToAnOpenFileOfTheCaller) {
  run_commands("xread 2 4 a 01 b 10 c 11 d 00;\ntread (0 1 (2 3)) * (0 2 (1 3));\n");
  FILE* file = std::fopen((dir_ / "dialog.tre").string().c_str(), "w");
  ASSERT_NE(file, nullptr);
  init_interpreter();
  save_trees_to_file(file);
  from_gui = 0;
  std::fclose(file);
  EXPECT_EQ(tree_file, nullptr);  // the caller's file is not kept as the tree file
  EXPECT_EQ(file_bytes(dir_ / "dialog.tre"), "(0 1 (2 3 ))\n*\n(0 2 (1 3 ))\n");
}

}  // namespace
