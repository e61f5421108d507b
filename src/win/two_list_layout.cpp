/*
 * Places the controls of a two-list dialog from the window's client size and keeps the window's
 * last size and place for the next opening. layout_two_list_dialog first stores the window in
 * two_list_window, because the measuring and placing helpers find their controls through it. It
 * then measures the controls, derives the size of the lists, enlarges a window too small for them
 * and moves everything. lay_out_two_lists describes a similar arrangement as grid cells of a
 * template, without measuring a window.
 */
#include "win/two_list_layout.h"

#include <algorithm>

int control_height(int id) { return window_rect(dialog_item(two_list_window, id)).height(); }
int control_width(int id) { return window_rect(dialog_item(two_list_window, id)).width(); }

namespace {

// A control the dialog lacks is skipped, so the layout may name controls that some modes do not
// have.
void place(int id, int x, int y, int width, int height) {
  if (Handle item = dialog_item(two_list_window, id)) move_window(item, {x, y, x + width, y + height});
}

}  // namespace

void lay_out_two_lists(DialogTemplate& dialog) {
  // Columns: the left list, the buttons, the "move" labels, the right list.
  // Rows: titles, the tool pictures, then the lists' rows, the buttons
  // between empty rows that keep them in the middle.
  put_in_cell(dialog, 107, 0, 0);
  put_in_cell(dialog, 108, 0, 3);
  put_in_cell(dialog, 118, 1, 0);
  put_in_cell(dialog, 117, 1, 3);
  // The lists span rows 2 to 8 and the buttons fill rows 3 to 7, which leaves rows 2 and 8 empty
  // beside them.
  put_in_cell(dialog, 105, 2, 0, 7);
  put_in_cell(dialog, 106, 2, 3, 7);
  put_in_cell(dialog, 113, 3, 1);
  put_in_cell(dialog, 115, 3, 2);
  put_in_cell(dialog, 109, 4, 1);
  put_in_cell(dialog, 110, 5, 1);
  put_in_cell(dialog, 112, 6, 1);
  put_in_cell(dialog, 114, 7, 1);
  put_in_cell(dialog, 116, 7, 2);
  put_in_cell(dialog, 212, 9, 0);
  put_in_cell(dialog, 111, 10, 0);
  // The selection's check box stands under the buttons.
  if (dialog.name == "Selectdb") put_in_cell(dialog, 113, 9, 1, 2);
  // The selection and the two editors keep one size and place between them.
  dialog.shared_place = "two lists";
}

void show_move_arrows(Handle dialog) {
  set_control_image(dialog_item(dialog, 113), image_up_arrow);
  set_control_image(dialog_item(dialog, 114), image_down_arrow);
}

void layout_two_list_dialog(Handle window, int resized, int mode) {
  two_list_window = window;
  if (resized || !two_list_rect_known) {
    two_list_rect = window_rect(window);
    two_list_client = client_rect(window);
    two_list_rect_known = true;
  } else {
    // The move is what the user last gave; the second pass lays it out.
    move_window(window, two_list_rect);
    two_list_client = client_rect(window);
  }
  const int w_ok = control_width(id_ok), h_ok = control_height(id_ok);
  const int w_arrow = control_width(109), h_arrow = control_height(109);
  const int h_title = control_height(108);
  int w_type = control_width(212);
  // In mode 2 title 108 and picture 117 share the line above the right list, so a list must be at
  // least as wide as both with a gap of 3.
  if (mode == 2) w_type = std::max(w_type, control_width(108) + control_width(117) + 3);
  int right = two_list_client.right, bottom = two_list_client.bottom;

  // The 50 pixels are 10 at the left edge, 10 on each side of the buttons and 20 at the right. A
  // client width of 500 with buttons of 50 gives lists of 200, starting at 10 and 280.
  int list_width = (right - w_arrow - 50) / 2;
  int list_height = bottom - h_title - 2 * h_ok - 50;
  const int min_height = 3 * h_arrow + 20;
  Rect grown = window_rect(window);
  bool resize = false;
  if (list_height < min_height) {
    list_height = min_height;
    grown.bottom = grown.top + list_height + 2 * h_ok + h_title + 50;
    resize = true;
  }
  if (list_width < w_type) {
    list_width = w_type;
    grown.right = grown.left + w_arrow + 2 * w_type + 50;
    resize = true;
  }
  if (resize) {
    move_window(window, grown);
    two_list_rect = window_rect(window);
    two_list_client = client_rect(window);
    right = two_list_client.right;
    bottom = two_list_client.bottom;
  }

  // Half the height to spare goes above the buttons, which centres them: with buttons of 25 the
  // least height is 95, so lists of 195 give e = 50.
  const int e = (list_height - min_height) / 2, x = list_width + 20;
  place(105, 10, control_height(107) + 20, list_width, list_height);
  place(106, w_arrow + list_width + 30, control_height(108) + 20, list_width, list_height);
  place(107, 10, 10, control_width(107), control_height(107));
  place(108, w_arrow + list_width + 30, 10, control_width(108), h_title);
  place(id_ok, right - w_ok / 2 - list_width / 2 - 10, bottom - 2 * h_ok - 20, w_ok, h_ok);
  place(id_cancel, right - w_ok / 2 - list_width / 2 - 10, bottom - h_ok - 10, w_ok, h_ok);
  place(109, x, e + h_title + 20, w_arrow, h_arrow);
  place(110, x, e + h_arrow + h_title + 30, w_arrow, h_arrow);
  place(112, x, 2 * h_arrow + e + h_title + 40, w_arrow, h_arrow);
  place(212, 10, bottom - 2 * h_ok - 15, control_width(212), h_title + 2);
  place(111, 10, bottom - h_ok - 15, list_width, control_height(111));
  if (mode == 0) {
    place(113, x, bottom - 2 * h_ok - 20, w_ok * 5 / 4, 3 * h_title);
  } else {
    // The height serves as the width too, making both move buttons square; 113 ends 10 pixels
    // above button 109 and 114 starts 10 below button 112.
    const int s = control_height(113);
    const int y113 = e + h_title - s + 10, y114 = 3 * h_arrow + e + h_title + 50;
    place(113, x, y113, s, s);
    place(114, x, y114, s, s);
    place(115, list_width + s + 25, y113, w_arrow - s - 5, h_title);
    place(116, list_width + s + 25, y114 + s / 2, w_arrow - s - 5, h_title);
    if (mode == 2) {
      const int l = control_height(118);
      const int y = h_title / 2 - l / 2 + 10;
      place(118, list_width - l + 10, y, l, l);
      place(117, 2 * list_width + w_arrow - l + 30, y, l, l);
    }
  }
  invalidate_window(dialog_item(window, 105));
  invalidate_window(dialog_item(window, 106));
  invalidate_window(window);
}
