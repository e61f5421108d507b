// The layout of the two-list dialogs: the controls placed from the window's
// size, the minimum sizes kept, and the size last given remembered by all
// three dialogs.
#include <gtest/gtest.h>

#include "menu_dialog_fixture.h"
#include "win/two_list_layout.h"

namespace {

class TwoListLayout : public MenuDialogs {};

// Opens Selectdb over the taxa with the script acting in it.
void open_selection(std::function<void(Handle)> act) {
  alloc_selection_arrays();
  set_selection_lists("In", "Out", taxon_names, ntax);
  queue_dialog_script("Selectdb", [act](Handle d) {
    act(d);
    click_item(d, id_cancel);
  });
  open_selection_dialog(0);
  free_selection_arrays();
}

TEST_F(TwoListLayout, ControlsFollowTheWindowSize) {
  struct Case {
    Rect given;
    int width, height;  // of the window after the layout
  } cases[] = {
      // Lists (600 - 80 - 50) / 2 = 235 wide, 400 - 20 - 40 - 50 = 290 high.
      {{0, 0, 600, 400}, 600, 400},
      // Too low: the lists keep 3 x 20 + 20 = 80, the window 80 + 40 + 20 + 50.
      {{0, 0, 600, 100}, 600, 190},
      // Too narrow for the label "Type name/number:" (80): 80 + 160 + 50.
      {{0, 0, 200, 400}, 290, 400},
  };
  for (const Case& c : cases) {
    Rect list{}, ok{}, right_list{}, arrow{}, window{};
    open_selection([&](Handle d) {
      resize_window(d, c.given);
      window = window_rect(d);
      list = window_rect(dialog_item(d, 105));
      right_list = window_rect(dialog_item(d, 106));
      ok = window_rect(dialog_item(d, id_ok));
      arrow = window_rect(dialog_item(d, 109));
    });
    EXPECT_EQ(window.width(), c.width);
    EXPECT_EQ(window.height(), c.height);
    const int list_width = (c.width - 80 - 50) / 2;
    const int list_height = std::max(c.height - 20 - 40 - 50, 80);
    EXPECT_EQ(list.left, 10);
    EXPECT_EQ(list.top, 20 + 20);
    EXPECT_EQ(list.width(), list_width);
    EXPECT_EQ(list.height(), list_height);
    EXPECT_EQ(right_list.left, 80 + list_width + 30);
    EXPECT_EQ(arrow.left, list_width + 20);
    EXPECT_EQ(arrow.top, (list_height - 80) / 2 + 20 + 20);
    EXPECT_EQ(ok.left, c.width - 40 - list_width / 2 - 10);
    EXPECT_EQ(ok.top, c.height - 40 - 20);
  }
}

TEST_F(TwoListLayout, TheLastSizeIsRememberedAcrossTheDialogs) {
  open_selection([](Handle d) { resize_window(d, {30, 40, 530, 440}); });
  Rect reopened{};
  open_selection([&](Handle d) { reopened = window_rect(d); });
  EXPECT_EQ(reopened.left, 30);
  EXPECT_EQ(reopened.width(), 500);
  EXPECT_EQ(reopened.height(), 400);
  // The tool editor opens with the same rectangle.
  Rect tools{};
  queue_dialog_script("ToolEditdb", [&](Handle d) {
    tools = window_rect(d);
    click_item(d, id_cancel);
  });
  edit_tools();
  EXPECT_EQ(tools.left, 30);
  EXPECT_EQ(tools.top, 40);
  EXPECT_EQ(tools.width(), 500);
}

}  // namespace
