// What the two lists offer when a command opens them: the taxa below the
// node marked in the tree view start chosen, a list of characters for the
// reconstructions offers no landmark configuration, and Tab walks the
// controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "data/dataset.h"
#include "person.h"
#include "platform/platform.h"
#include "platform/qt/qt_backend.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"

namespace {

class QtSelectionMarks : public WindowTest {};

std::set<std::string> names_in(QWidget* dialog, int id) {
  std::set<std::string> names;
  auto* list = dialog->findChild<QListWidget*>(QString("item_%1").arg(id));
  for (int i = 0; list && i < list->count(); ++i) names.insert(list->item(i)->text().toStdString());
  return names;
}

TEST_F(QtSelectionMarks, TaxaBelowTheNodeMarkedInTheTreeViewStartChosen) {
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.type_command("mult");
  person.wait_for_display("Best score (TBR): 8.");
  person.choose_menu(612);
  auto node = std::make_shared<int>(-1);
  auto below = std::make_shared<std::set<std::string>>();
  person.then("see the tree drawn", [] { return tree_view_mode && node_x.size() > 6 && node_point(3).x() >= 0; },
              [node, below] {
                // The node above taxon D, and the taxa below it (worked out
                // from the tree, whichever of the trees shows).
                const int* tree = tree_buffer[shown_tree];
                *node = tree[3];
                for (int t = 0; t < ntax; ++t)
                  for (int a = tree[t]; a >= ntax; a = a == ntax ? -1 : tree[a])
                    if (a == *node) below->insert(taxon_names[t]);
                ASSERT_GE(below->size(), 2u);
                ASSERT_LT(below->size(), 6u);
              });
  person.then("mark the node", [node] { return *node >= 0 && node_point(*node).x() >= 0; },
              [node] { QTest::mouseClick(qt_canvas(main_window), Qt::LeftButton, {}, node_point(*node)); });
  person.then("see it marked", [] { return marked_node_count == 1; }, [] {});
  person.choose_menu(655);
  person.click_in_dialog("TaxSelectDB", 742);
  auto seen = std::make_shared<int>(0);
  person.then("see the taxa", [] { return shown_window("Selectdb") != nullptr; }, [below, seen] {
    QWidget* d = shown_window("Selectdb");
    EXPECT_EQ(names_in(d, 105), *below);
    std::set<std::string> others;
    for (int t = 0; t < ntax; ++t)
      if (!below->count(taxon_names[t])) others.insert(taxon_names[t]);
    EXPECT_EQ(names_in(d, 106), others);
    ++*seen;
  });
  person.click_in_dialog("Selectdb", id_cancel);
  person.then("see the taxa closed", [] { return shown_window("Selectdb") == nullptr; }, [] {});
  person.click_in_dialog("TaxSelectDB", id_cancel);
  person.then("see the dialog closed", [] { return shown_window("TaxSelectDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*seen, 1);
}

// Reconstructions (Optimize menu) work on discrete characters: with a
// configuration of landmarks beside them, the list offers only the two
// discrete ones.
TEST_F(QtSelectionMarks, ReconstructionsOfferNoLandmarkConfiguration) {
  person.type_command("p " + qt_test_data("discrete_and_landmarks.qor"));
  person.wait_for_display("trees retained");
  person.choose_menu(909);
  person.click_in_dialog("CharTreeSelectDB", 807);
  auto seen = std::make_shared<int>(0);
  person.then("see the characters", [] { return shown_window("Selectdb") != nullptr; }, [seen] {
    QWidget* d = shown_window("Selectdb");
    std::set<std::string> all = names_in(d, 105);
    for (const std::string& name : names_in(d, 106)) all.insert(name);
    EXPECT_EQ(all, (std::set<std::string>{"0", "1"}));
    ++*seen;
  });
  person.click_in_dialog("Selectdb", id_cancel);
  person.then("see the characters closed", [] { return shown_window("Selectdb") == nullptr; }, [] {});
  person.click_in_dialog("CharTreeSelectDB", id_cancel);
  person.then("see the dialog closed", [] { return shown_window("CharTreeSelectDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*seen, 1);
}

// Tab walks the controls of the two lists, round and round, and never
// stops on the dialog's blank client area, where a person loses the focus.
TEST_F(QtSelectionMarks, TabWalksTheControlsOnly) {
  person.type_command("p " + qt_test_data("eight_steps.qor"));
  person.wait_for_display("Matrix (7x6");
  person.choose_menu(655);
  person.click_in_dialog("TaxSelectDB", 742);
  auto stops = std::make_shared<std::string>();
  person.then("see the taxa", [] { return window_with_keys("Selectdb") != nullptr; }, [stops] {
    QWidget* d = shown_window("Selectdb");
    for (int i = 0; i < 20; ++i) {
      QWidget* f = QApplication::focusWidget();
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(f->window(), d);
      if (!f->objectName().startsWith("item_")) *stops += f->objectName().toStdString() + " ";
      QTest::keyClick(f, Qt::Key_Tab);
    }
  });
  person.click_in_dialog("Selectdb", id_cancel);
  person.then("see the taxa closed", [] { return shown_window("Selectdb") == nullptr; }, [] {});
  person.click_in_dialog("TaxSelectDB", id_cancel);
  person.then("see the dialog closed", [] { return shown_window("TaxSelectDB") == nullptr; }, [] {});
  const std::string failure = person.run_shell({start});
  EXPECT_EQ(failure, "") << display_text();
  EXPECT_EQ(*stops, "");
}

}  // namespace
