// The colours of mapped states 0 to 9 in the tree view: edited in the
// shell's colour table (which the state file keeps), with samples of the
// pens drawn in the dialog.
#include <algorithm>
#include <cstdio>

#include "interp/settings.h"
#include "win/analysis_dialogs.h"
#include "platform/platform.h"
#include "win/dialog_fields.h"
#include "win/display_engine.h"
#include "win/list_selection.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;
using ColourTable = decltype(mapping_colours);

constexpr int state_spin = 107, state_edit = 108;
constexpr int colour_edits[3] = {111, 113, 115};
constexpr int colour_spins[3] = {112, 114, 116};

int kept_state = 0;   // kept between openings
int shown_state = 0;  // the state whose values the edits show
ColourTable colours_at_opening{};

// The pens of the states follow the table; samples are drawn thick.
void remake_pens(int width) {
  for (int i = 0; i < 10; ++i) {
    const auto& c = mapping_colours[static_cast<size_t>(i)];
    set_tag_colour(i, c[0], c[1], c[2]);
  }
  const int kept = branch_width;
  branch_width = width;
  make_mapping_pens();
  branch_width = kept;
}

// A table never set (all black) starts from the colours the pens have.
void fill_unset_table() {
  for (const auto& c : mapping_colours)
    if (c[0] || c[1] || c[2]) return;
  for (int i = 0; i < 10; ++i) {
    uint32_t rgb = palette_colour(i);
    mapping_colours[static_cast<size_t>(i)] = {static_cast<unsigned char>(rgb >> 16),
                                               static_cast<unsigned char>(rgb >> 8), static_cast<unsigned char>(rgb)};
  }
}

void show_state_values(Handle dialog, int state) {
  shown_state = state;
  for (int part = 0; part < 3; ++part)
    set_spin(dialog, colour_edits[part], colour_spins[part], 0, 255, mapping_colours[static_cast<size_t>(state)][part]);
}

// The state typed in its edit; -1 (after the refusal) when it is not 0 to 9.
int typed_state(Handle dialog) {
  int state = field_int(dialog, state_edit);
  if (state < 0 || state > 9 || !field_starts_with_digit(dialog, state_edit)) {
    beep_if_enabled();
    message_box("Only states 0-9 can be set", "ERROR", BoxButtons::ok, BoxIcon::error);
    return -1;
  }
  return state;
}

// The three typed values into the table; false (table unchanged) when one
// is not a colour value.
bool store_state_values(Handle dialog, int state) {
  int values[3];
  for (int part = 0; part < 3; ++part)
    if (!read_spin_value(dialog, colour_edits[part], colour_spins[part], &values[part])) return false;
  for (int part = 0; part < 3; ++part)
    mapping_colours[static_cast<size_t>(state)][part] = static_cast<unsigned char>(values[part]);
  return true;
}

// The room the samples take at the right of the fields.
constexpr int samples_width = 110, samples_height = 240;

void paint_samples(Handle dialog) {
  DeviceContext& dc = window_dc(dialog);
  dc.clear();
  // At x 250, or further right when the fields take more room (a larger
  // font): the samples never stand under a field.
  const int x = std::max(250, client_rect(dialog).right - samples_width);
  char text[16];
  for (int i = 0; i < 10; ++i) {
    select_pen(dc, mapping_pens[static_cast<size_t>('0' + i)]);
    dc.move_to(x, 43 + 18 * i);
    dc.line_to(x + 10, 43 + 18 * i);
    std::snprintf(text, sizeof text, "state %i", i);
    dc.text_out(x + 20, 35 + 18 * i, std::string(text).substr(0, 7));
  }
  select_pen(dc, ambiguity_pen);
  dc.move_to(x, 43 + 180);
  dc.line_to(x + 10, 43 + 180);
  dc.text_out(x + 20, 35 + 180, "Ambiguous");
}

long long SetColorDB_proc(Handle dialog, unsigned message, long long wparam, long long) {
  if (message == msg_init_dialog) {
    fill_unset_table();
    colours_at_opening = mapping_colours;
    if (kept_state < 0 || kept_state > 9) kept_state = 0;
    set_spin(dialog, state_edit, state_spin, 0, 9, kept_state);
    set_control_accelerations(dialog_item(dialog, state_spin), {{0, 1}, {2, 1}});
    show_state_values(dialog, kept_state);
    for (int spin : colour_spins) set_control_accelerations(dialog_item(dialog, spin), {{0, 10}, {2, 50}, {4, 100}});
    remake_pens(7);
    set_focus(dialog_item(dialog, id_ok));
    return 1;
  }
  if (message == msg_paint) {
    paint_samples(dialog);
    return 1;
  }
  if (message == msg_vscroll) {
    int state = typed_state(dialog);
    if (state < 0) return 1;
    if (state == shown_state) {
      if (store_state_values(dialog, state)) remake_pens(7);
    } else {
      show_state_values(dialog, state);
    }
    kept_state = state;
    invalidate_window(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == id_ok) {
    int state = typed_state(dialog);
    if (state < 0 || !store_state_values(dialog, state)) return 1;
    kept_state = state;
    remake_pens(branch_width);
    end_dialog(dialog, 1);
  } else if (wparam == id_cancel) {
    mapping_colours = colours_at_opening;
    remake_pens(branch_width);
    end_dialog(dialog, 0);
  }
  return 1;
}

}  // namespace

void register_mapping_colour_dialog() {
  // Each colour's label before its field, the three in the box of the
  // current values; the samples to their right.
  DialogTemplate t{"SetColorDB",
                   "Colors for mapping",
                   {{106, K::label, "State to set"}, {state_edit, K::edit, ""}, {state_spin, K::updown, ""},
                    {110, K::label, "Red"}, {111, K::edit, ""}, {112, K::updown, ""},
                    {117, K::label, "Green"}, {113, K::edit, ""}, {114, K::updown, ""},
                    {118, K::label, "Blue"}, {115, K::edit, ""}, {116, K::updown, ""},
                    {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}};
  for (ControlTemplate& c : t.controls)
    if (c.id >= 110 && c.id <= 118) c.group = "Current values ";
  t.painted = {0, 0, samples_width, samples_height};
  register_dialog_template(t);
  register_menu_dialog("SetColorDB", SetColorDB_proc);
}

void reset_mapping_colour_dialog() { kept_state = shown_state = 0; }
