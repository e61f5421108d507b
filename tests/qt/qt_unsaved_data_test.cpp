// The data set a person changed and did not save, in the window program:
// every command that replaces it first offers to save it, and answering No
// to the warning that it will be replaced keeps it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <filesystem>
#include <fstream>
#include <string>

#include "data/data_status.h"
#include "data/dataset.h"
#include "person.h"

namespace fs = std::filesystem;

namespace {

// Four specimens of two landmarks.
void write_tps(const fs::path& file) {
  std::ofstream(file) << "LM=2\n0 0\n1 1\nID=p\nLM=2\n0 1\n1 0\nID=q\nLM=2\n1 0\n0 0\nID=r\n"
                         "LM=2\n1 1\n0 1\nID=s\n";
}

class QtUnsavedData : public WindowTest {
 protected:
  // Reads the six taxa of eight_steps.qor, with a tree of them, and changes
  // the data set so that it is unsaved.
  void load_changed_data() {
    fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
    person.type_command("p eight_steps.qor; tread ((0 1) 2 ((3 4) 5));");
    person.then("see the matrix and tree read and change the data", [] { return ntax == 6 && ntrees == 1; },
                [] { data_changed = 1; });
  }
  // Runs the command that replaces the data set; the person answers No to
  // saving them and goes on at every other question, until the data set
  // read has as many taxa as given.
  void replace_with(const std::string& command, int taxa) {
    static bool offered;
    offered = false;
    person.type_command(command);
    person.then("answer the questions, No to saving, until the data are replaced",
                [taxa] {
                  if (QMessageBox* box = shown_box()) {
                    if (box->text().contains("You have an unsaved data set!")) {
                      offered = true;
                      decline(box);
                    } else {
                      go_on(box);
                    }
                  }
                  return data_loaded() && ntax == taxa;
                },
                [] { EXPECT_TRUE(offered); });
    const std::string failure = person.run_shell({start});
    EXPECT_EQ(failure, "") << display_text();
  }
};

// Matrix representation of the trees replaces the data set with one of the
// tree's groups (the root a taxon of its own).
TEST_F(QtUnsavedData, MrpOffersToSaveTheDataItReplaces) {
  load_changed_data();
  replace_with("mrp;", 7);
}

// Merging data files reads the merged data set in place of the one loaded.
TEST_F(QtUnsavedData, MergeOffersToSaveTheDataItReplaces) {
  for (const char* name : {"merge_a.qor", "merge_b.qor"}) fs::copy_file(qt_test_data(name), dir / name);
  load_changed_data();
  replace_with("dmerge merged.qor merge_a.qor merge_b.qor;", 7);
}

// The comparison of two data files leaves their combined data set loaded.
TEST_F(QtUnsavedData, DataComparisonOffersToSaveTheDataItReplaces) {
  // The files compared name their characters and states; one cell differs.
  for (const char* name : {"one.qor", "two.qor"})
    std::ofstream(dir / name) << "xread\n2 5\nT0 00\nT1 00\nT2 01\nT3 " << (name[0] == 'o' ? "11" : "01")
                              << "\nT4 11\n;\ncnames {0 first no yes; {1 second no yes;;\n"
                                 "tread (T0 (T1 (T2 (T3 T4))));\nproc/;\n";
  load_changed_data();
  replace_with("dcomp combined.qor one.qor two.qor;", 5);
}

// No to the warning that the merge replaces the data set: the data, their
// tree and their settings stay, and no merged file is written.
TEST_F(QtUnsavedData, NoToTheMergeWarningKeepsTheData) {
  for (const char* name : {"merge_a.qor", "merge_b.qor"}) fs::copy_file(qt_test_data(name), dir / name);
  write_tps(dir / "four.tps");
  fs::copy_file(qt_test_data("eight_steps.qor"), dir / "eight_steps.qor");
  person.type_command("p eight_steps.qor; tread ((0 1) 2 ((3 4) 5)); ccode /3 6;");
  person.then("see the matrix and tree read", [] { return ntax == 6 && ntrees == 1; }, [] {});
  for (const char* command : {"dmerge merged.qor merge_a.qor merge_b.qor;", "dmerge | imported.qor four.tps;"}) {
    person.type_command(command);
    person.then(std::string("answer No to replacing the data: ") + command,
                [] {
                  QMessageBox* box = shown_box();
                  if (box && box->text().contains("will be replaced")) {
                    decline(box);
                    return true;
                  }
                  return false;
                },
                [] {});
  }
  person.type_command("quote back at the command loop");
  person.wait_for_display("back at the command loop");
  person.then("see the data as they were", [] { return !shown_box(); }, [] {
    EXPECT_EQ(ntax, 6);
    EXPECT_EQ(nchar, 7);
    EXPECT_EQ(ntrees, 1);
    EXPECT_EQ(char_records[6].weight, 3u);
    EXPECT_EQ(std::string(taxon_names[5]), "F");
    EXPECT_FALSE(fs::exists("merged.qor"));
    EXPECT_FALSE(fs::exists("imported.qor"));
  });
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
}

// The import of TPS files writes a data set of its configurations and reads
// it in place of the data set loaded.
TEST_F(QtUnsavedData, TpsImportOffersToSaveTheDataItReplaces) {
  write_tps(dir / "four.tps");
  load_changed_data();
  replace_with("dmerge | imported.qor four.tps;", 4);
}

}  // namespace
