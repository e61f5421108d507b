// Dialogs that change the data set without a command text: a new, empty
// matrix of given dimensions, and the taxon names edited one by one.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/matrix_reader.h"
#include "interp/errors.h"
#include "win/data_view_resets.h"
#include "win/dialog_registration.h"
#include "win/list_selection.h"
#include "win/shell.h"
#include "win/shell_state.h"
#include "win/window_shell.h"

namespace {

using K = ControlKind;

// ---- CreateNewMatrixDB ------------------------------------------------------------

constexpr int chars_edit = 100, chars_spin = 101, taxa_edit = 103, taxa_spin = 104;
constexpr int states_8 = 106, states_16 = 107, states_32 = 108, continuous_edit = 110, continuous_spin = 111;

int new_matrix_chars = 10, new_matrix_taxa = 10;
int new_matrix_width = 0;  // 0: the current cell width

// A number typed in an edit (leading blanks and a sign allowed; what
// follows the digits is ignored); 0 when there is none.
int typed_int(Handle dialog, int id) { return static_cast<int>(std::strtol(item_text(dialog, id, 80).c_str(), nullptr, 10)); }

void choose_width(Handle dialog, int width) {
  new_matrix_width = width;
  for (auto [id, w] : {std::pair{states_8, 1}, {states_16, 2}, {states_32, 4}}) set_check(dialog, id, w == width);
}

// After an up-down change: the continuous count stays within the characters
// and, when not 0, asks for 32 states.
void clamp_continuous(Handle dialog) {
  int continuous = typed_int(dialog, continuous_edit), chars = typed_int(dialog, chars_edit);
  if (continuous > chars) {
    continuous = chars;
    set_item_int(dialog, continuous_edit, continuous);
    set_control_position(dialog_item(dialog, continuous_spin), continuous);
  }
  if (continuous != 0) choose_width(dialog, 4);
}

// The dimensions handed to the generation mode of the matrix reader.
struct NewMatrix {
  int chars = 0, taxa = 0, continuous = 0, width = 1;
};
NewMatrix requested;
// The reader takes the new cell width only once the matrix loaded before is
// given up: a "No" to replacing it leaves that matrix as it was stored.
void make_new_matrix() { read_matrix(requested.chars, requested.taxa, requested.continuous, requested.width); }

long long CreateNewMatrixDB_proc(Handle dialog, unsigned message, long long wparam, long long lparam) {
  if (message == msg_init_dialog) {
    if (new_matrix_width == 0) new_matrix_width = cell_width;
    set_spin(dialog, chars_edit, chars_spin, 0, 32767, new_matrix_chars);
    set_spin(dialog, taxa_edit, taxa_spin, 0, 16383, new_matrix_taxa);
    set_spin(dialog, continuous_edit, continuous_spin, 0, 32767, 0);
    for (int spin : {chars_spin, taxa_spin, continuous_spin}) set_spin_accel(dialog_item(dialog, spin), 10, 100);
    choose_width(dialog, cell_width);
    return 1;
  }
  if (message == msg_vscroll) {
    // The edit beside the up-down control shows its position.
    set_item_int(dialog, static_cast<int>(wparam) - 1, lparam);
    clamp_continuous(dialog);
    return 1;
  }
  if (message != msg_command) return 0;
  switch (wparam) {
    case states_8:
    case states_16:
      set_item_int(dialog, continuous_edit, 0);
      set_control_position(dialog_item(dialog, continuous_spin), 0);
      choose_width(dialog, wparam == states_8 ? 1 : 2);
      break;
    case states_32: choose_width(dialog, 4); break;
    case continuous_edit:
      if (lparam == notify_edit_change && typed_int(dialog, continuous_edit) != 0) choose_width(dialog, 4);
      break;
    case id_ok: {
      NewMatrix m;
      if (!read_spin_value(dialog, chars_edit, chars_spin, &m.chars) ||
          !read_spin_value(dialog, taxa_edit, taxa_spin, &m.taxa) ||
          !read_spin_value(dialog, continuous_edit, continuous_spin, &m.continuous))
        return 1;
      // Fewer than 4 taxa or no character make no matrix the program can use.
      if (m.taxa < 4 || m.chars < 1) {
        refuse_in_dialog(dialog, "A new matrix needs at least 4 taxa and 1 character");
        return 1;
      }
      m.continuous = std::min(m.continuous, m.chars);
      new_matrix_chars = m.chars;
      new_matrix_taxa = m.taxa;
      const int kept_width = cell_width, kept_states = max_states;
      m.width = m.continuous ? 4 : new_matrix_width;
      requested = m;
      end_dialog(dialog, 1);
      if (!guarded_call(make_new_matrix) && !data_loaded()) {
        cell_width = kept_width;
        max_states = kept_states;
      }
      scroll_display_to_end();
      invalidate_window(main_window);
      break;
    }
    case id_cancel: end_dialog(dialog, 0); break;
    default: break;
  }
  return 1;
}

// ---- RenameTaxaDB -----------------------------------------------------------------

constexpr int taxon_edit = 101, taxon_spin = 102, name_edit = 106;

int rename_taxon = 0;
// Every name as the dialog has it, stored into taxon_names only on OK.
std::vector<std::string> taxon_name_copies;

void show_taxon(Handle dialog, int taxon) {
  rename_taxon = std::clamp(taxon, 0, ntax - 1);
  set_item_int(dialog, taxon_edit, rename_taxon);
  set_control_position(dialog_item(dialog, taxon_spin), rename_taxon);
  set_item_text(dialog, name_edit, taxon_name_copies[static_cast<size_t>(rename_taxon)]);
}

void keep_typed_name(Handle dialog) {
  taxon_name_copies[static_cast<size_t>(rename_taxon)] = item_text(dialog, name_edit, 4096);
}

// A name the command reader reads back as one name that fits the slot.
bool acceptable_name(const std::string& name) {
  if (name.empty() || name.size() > static_cast<size_t>(name_length) - 1) return false;
  return name.find_first_of(" \t;'\"") == std::string::npos;
}

long long RenameTaxaDB_proc(Handle dialog, unsigned message, long long wparam, long long lparam) {
  if (message == msg_init_dialog) {
    taxon_name_copies.assign(taxon_names, taxon_names + ntax);
    if (rename_taxon >= ntax || rename_taxon < 0) rename_taxon = 0;
    set_control_range(dialog_item(dialog, taxon_spin), 0, ntax - 1);
    show_taxon(dialog, rename_taxon);
    return 1;
  }
  if (message == msg_vscroll) {
    keep_typed_name(dialog);
    show_taxon(dialog, control_position(dialog_item(dialog, taxon_spin)));
    return 1;
  }
  if (message != msg_command) return 0;
  if (wparam == taxon_edit && lparam == notify_edit_change) {
    keep_typed_name(dialog);
    show_taxon(dialog, static_cast<int>(std::strtol(item_text(dialog, taxon_edit, 80).c_str(), nullptr, 10)));
  } else if (wparam == id_ok) {
    keep_typed_name(dialog);
    for (int t = 0; t < ntax; ++t) {
      const std::string& name = taxon_name_copies[static_cast<size_t>(t)];
      if (name == taxon_names[t] || acceptable_name(name)) continue;
      show_taxon(dialog, t);
      refuse_in_dialog(dialog, "Taxon " + std::to_string(t) + ": a name must have 1 to " +
                                   std::to_string(name_length - 1) + " characters, and no blanks, \";\" or quotes");
      return 1;
    }
    for (int t = 0; t < ntax; ++t) {
      if (taxon_name_copies[static_cast<size_t>(t)] == taxon_names[t]) continue;
      std::strncpy(taxon_names[t], taxon_name_copies[static_cast<size_t>(t)].c_str(), static_cast<size_t>(name_length) - 1);
      taxon_names[t][name_length - 1] = 0;
      data_changed = 1;  // the names are part of the data set saved
    }
    taxon_name_copies.clear();
    end_dialog(dialog, 1);
  } else if (wparam == id_cancel) {
    taxon_name_copies.clear();
    end_dialog(dialog, 0);
  }
  return 1;
}

}  // namespace

int open_new_matrix() { return static_cast<int>(dialog_box("CreateNewMatrixDB", main_window, CreateNewMatrixDB_proc)); }
int open_rename_taxa() { return static_cast<int>(dialog_box("RenameTaxaDB", main_window, RenameTaxaDB_proc)); }

void register_matrix_dialogs() {
  register_dialog_template({"CreateNewMatrixDB",
                            "New matrix",
                            {{chars_edit, K::edit, ""}, {chars_spin, K::updown, ""},
                             {102, K::label, "number of characters"}, {taxa_edit, K::edit, ""},
                             {taxa_spin, K::updown, ""}, {105, K::label, "number of taxa "},
                             {109, K::label, "Max. states "}, {states_8, K::radio, "8 states"},
                             {states_16, K::radio, "16 states"}, {states_32, K::radio, "32 states"},
                             {112, K::label, "Make continuous the first "}, {continuous_edit, K::edit, ""},
                             {continuous_spin, K::updown, ""}, {113, K::label, "characters"},
                             {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  register_dialog_template({"RenameTaxaDB",
                            "Taxon names",
                            {{100, K::label, "Rename taxon "}, {taxon_edit, K::edit, ""}, {taxon_spin, K::updown, ""},
                             {name_edit, K::edit, ""}, {id_ok, K::button, "OK"}, {id_cancel, K::button, "Cancel"}}});
  register_menu_dialog("CreateNewMatrixDB", CreateNewMatrixDB_proc);
  register_menu_dialog("RenameTaxaDB", RenameTaxaDB_proc);
}

void reset_matrix_dialogs() {
  new_matrix_chars = new_matrix_taxa = 10;
  new_matrix_width = 0;
  rename_taxon = 0;
}
