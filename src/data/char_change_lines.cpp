/*
 * Prints a character change by borrowing the matrix writer: each state set is put into taxon 0's
 * cell, written from there, and the old cell restored.
 */
#include "data/char_change_lines.h"

#include "data/alphabets.h"
#include "data/dataset.h"
#include "interp/output.h"

void print_state_in_row(int c, uint32_t value) {
  uint32_t kept = get_cell(0, c);
  set_cell(0, c, value);
  writestates(c, 0);
  set_cell(0, c, kept);
}

void print_char_change(int c, uint32_t ancestor, uint32_t descendant, int in_complex) {
  // With 4-byte cells the top state is bit 31.
  if (in_complex && descendant == (1u << (8 * cell_width - 1))) return;
  out_blanks(7);
  print_char_label(c);
  if (char_records && char_records[c].char_type == type_landmark) {
    out_string(" - landmark\n");
    out_flush();
    return;
  }
  out_string(": ");
  print_state_in_row(c, ancestor);
  out_string(" --> ");
  print_state_in_row(c, descendant);
  out_string(" \n");
  out_flush();
}
