/*
 * Translates typed symbols into state sets held as bits, and state sets back into text.
 * build_symbol_table works from cell_width and data_type, so both must be set before it is called.
 * It fixes the masks first, then fills symbol_table, then derives the reverse table from it.
 * set_state_alphabets fills the strings that discrete_text later reads. Both printing routines
 * test for missing, then for a set of all bits below the top one, and only then treat the cell as
 * continuous or discrete.
 */
#include "data/alphabets.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "data/continuous.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/settings.h"

namespace {

// Position is state number: 0 to 9, then A = 10 up to V = 31, one symbol for each bit of a 32-bit
// cell.
constexpr char numeric_symbols[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr char dna_symbols[] = "AGCT-";
// The order must agree with the bits that build_32_bit_table gives the amino acids: A is bit 0, Y
// bit 19, U bit 20 and the gap bit 21.
constexpr char protein_symbols[] = "ACDEFGHIKLMNPQRSTVWYU-";

// The full mask of a cell width, and the mask less its top bit.
void set_missing_masks(int width) {
  // Width 2, for example, gives 0xFFFF and a test mask of 0x7FFF. A width other than 1 or 2 is
  // taken as 32 bits.
  missing_mask = width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  missing_test_mask = missing_mask >> 1;
}

// The cast keeps the index within 0 to 255 where plain char is signed.
void set_symbol(int c, uint32_t states) { symbol_table[static_cast<unsigned char>(c)] = states; }

// Both cases of a letter.
void set_letter(char c, uint32_t states) {
  set_symbol(c, states);
  if (c >= 'A' && c <= 'Z') set_symbol(c - 'A' + 'a', states);
}

void clear_table() { std::memset(symbol_table, 0, sizeof symbol_table); }

void set_digits(int last) {
  for (int d = 0; d <= last; ++d) set_symbol('0' + d, 1u << d);
}

// Bases and IUPAC codes: A = state 0, G = 1, C = 2, T and U = 3, the gap 4.
void set_dna_symbols() {
  constexpr uint32_t A = 1, G = 2, C = 4, T = 8;
  const struct {
    char letter;
    uint32_t states;
  } codes[] = {{'A', A},         {'G', G},         {'C', C},         {'T', T},
               {'U', T},         {'R', A | G},     {'Y', C | T},     {'W', A | T},
               {'S', G | C},     {'M', A | C},     {'K', G | T},     {'B', C | G | T},
               {'D', A | G | T}, {'H', A | C | T}, {'V', A | C | G}, {'N', A | C | G | T}};
  for (const auto& code : codes) set_letter(code.letter, code.states);
  set_symbol('-', dna_gap_state);
  // With one-byte cells this equals missing_test_mask, so such a cell prints as a dash.
  set_symbol('*', 0x7F);
}

void build_16_bit_table() {
  clear_table();
  set_digits(9);
  if (data_type == type_dna) {
    set_dna_symbols();
  } else {
    // Ten digits and six letters fill the 16 bits exactly: A is bit 10, F is bit 15.
    for (int i = 0; i < 6; ++i) set_letter(static_cast<char>('A' + i), 1u << (10 + i));
    // Outside DNA a dash reads as the same cell as a question mark.
    set_symbol('-', missing_mask);
    set_symbol('*', missing_test_mask);
  }
  set_symbol('?', missing_mask);
}

void build_8_bit_table() {
  // Starts from the 16-bit table and takes out the symbols whose states lie above bit 7. The masks
  // already have the one-byte width, so the entry for missing needs no change.
  build_16_bit_table();
  set_symbol('8', 0);
  set_symbol('9', 0);
  if (data_type == type_dna) {
    set_dna_symbols();
  } else {
    // These letters stood for states 10 to 15; zero marks them as not part of the alphabet.
    for (int i = 0; i < 6; ++i) set_letter(static_cast<char>('A' + i), 0);
  }
}

void build_32_bit_table() {
  clear_table();
  set_digits(9);
  if (data_type == type_numeric) {
    // 22 letters from bit 10 reach V at bit 31, the last bit of the cell.
    for (int i = 0; i < 22; ++i) set_letter(static_cast<char>('A' + i), 1u << (10 + i));
    set_symbol('*', 0x7FFFFFFFu);
    set_symbol('-', missing_mask);
  } else if (data_type == type_dna) {
    // DNA symbols keep their state sets whatever the width.
    set_dna_symbols();
  } else {
    const char* amino = "ACDEFGHIKLMNPQRSTVWY";
    for (int i = 0; amino[i]; ++i) set_letter(amino[i], 1u << i);
    set_letter('U', 1u << 20);
    set_letter('B', (1u << 2) | (1u << 11));  // D or N
    set_letter('Z', (1u << 3) | (1u << 13));  // E or Q
    // Bits 0 to 20, the amino acids with U but without the gap at bit 21.
    set_symbol('*', 0x1FFFFFu);
    set_letter('X', missing_mask);
    set_symbol('-', data_type == type_protein ? protein_gap_state : missing_mask);
  }
  set_symbol('?', missing_mask);
}

const char* alphabet_of(unsigned char type) {
  switch (type) {
    case type_dna: return dna_alphabet;
    case type_protein: return protein_alphabet;
    default: return numeric_alphabet;
  }
}

// Linked characters use the top bit of the cell as a mark for inapplicable, so their cells need
// separate handling when printed.
bool linked(int c) { return max_links > 0 && char_has_link_rules(c) != 0; }

uint32_t top_state_bit() { return 1u << (8 * cell_width - 1); }

// Text of a continuous cell: "?" when missing, else one value or a range,
// in the user's scale when a scale exists and is shown.
void continuous_text(int c, uint32_t cell, char* buffer, bool padded) {
  const uint32_t low = cont_low(cell), high = cont_high(cell);
  const char* blank = padded ? " " : "";
  // The high end alone tells a missing cell, so this test comes before either end is used as a
  // number.
  if (high == cont_missing_high) {
    std::snprintf(buffer, states_text_size, "%s", padded ? "   ?  " : "?");
    return;
  }
  if (scale_records && show_user_scale) {
    const char* a = real_text(0, float_precision, unscale_continuous(c, low));
    if (low == high) {
      std::snprintf(buffer, states_text_size, "%s%s", blank, a);
    } else {
      const char* b = real_text(0, float_precision, unscale_continuous(c, high));
      std::snprintf(buffer, states_text_size, "%s%s-%s", blank, a, b);
    }
    return;
  }
  // Values are stored in thousandths: low 1500 and high 2250 print as 1.500-2.250.
  if (low == high)
    std::snprintf(buffer, states_text_size, "%s%.3f", blank, low * 0.001);
  else
    std::snprintf(buffer, states_text_size, "%s%.3f-%.3f", blank, low * 0.001, high * 0.001);
}

// The symbols of the set states, from state 0 up, at most 32, without
// separators.
void discrete_text(int c, uint32_t cell, char* buffer) {
  int n = 0;
  // The mark is written once as [-] and its bit cleared, so that the loop below cannot print it
  // again as an ordinary state.
  if (linked(c) && (cell & top_state_bit())) {
    std::memcpy(buffer, "[-]", 3);
    n = 3;
    cell &= ~top_state_bit();
  }
  const char* alphabet = alphabet_of(char_records[c].char_type);
  const int symbols = static_cast<int>(std::strlen(alphabet));
  // Bits beyond the end of the alphabet print nothing. For DNA, the cell 0x11 gives "A-". At most
  // 3 + 32 symbols and the zero byte are written, well within states_text_size.
  for (int s = 0; s < 32 && s < symbols; ++s)
    if (cell & (1u << s)) buffer[n++] = alphabet[s];
  buffer[n] = 0;
}

}  // namespace

void build_symbol_table() {
  // Must come first, because the tables store missing_mask and missing_test_mask as entries.
  set_missing_masks(cell_width);
  if (cell_width == 1)
    build_8_bit_table();
  else if (cell_width == 2)
    build_16_bit_table();
  else
    build_32_bit_table();
  std::memset(state_symbol_code, 0, sizeof state_symbol_code);
  for (int code = 0; code < 255; ++code) {
    uint32_t states = symbol_table[code];
    // Codes run upwards, so a later one replaces an earlier one: where A and a both mean one
    // state, the lower-case code 97 stays. Ambiguity codes have several bits and are passed over.
    if (states && std::has_single_bit(states)) state_symbol_code[std::countr_zero(states)] = code;
  }
}

void set_state_alphabets() {
  // One data set can have read several types, hence separate tests. Each sizeof counts the closing
  // zero byte, which discrete_text needs for strlen.
  if (types_read & type_numeric) std::memcpy(numeric_alphabet, numeric_symbols, sizeof numeric_symbols);
  if (types_read & type_dna) std::memcpy(dna_alphabet, dna_symbols, sizeof dna_symbols);
  if (types_read & type_protein) std::memcpy(protein_alphabet, protein_symbols, sizeof protein_symbols);
}

void writestates(int c, int row) {
  const CharRecord& record = char_records[c];
  if (record.char_type == type_landmark) err_abort("OOps, internal error... called \"writestates\" for a landmark!");
  const uint32_t cell = get_cell(row, c);
  // A wholly missing cell would also pass the next test, so it has to be caught here.
  if (cell == missing_mask) {
    out_string(" ? ");
    return;
  }
  if ((cell & missing_test_mask) == missing_test_mask) {
    out_string(" - ");
    return;
  }
  char text[states_text_size];
  if (record.is_continuous) {
    continuous_text(c, cell, text, false);
    out_string(text);
    return;
  }
  if (show_char_names && state_names && state_names[c]) {
    const bool is_linked = linked(c);
    // The inapplicable mark lies above nstates, so a linked character is scanned over the whole
    // cell: 16 bits at width 2, with the mark at bit 15.
    const int count = is_linked ? 8 * cell_width : static_cast<int>(record.nstates);
    const int top = 8 * cell_width - 1;
    bool first = true;
    for (int s = 0; s < count && s < 32; ++s) {
      if (!(cell & (1u << s))) continue;
      if (!first) out_string(", or ");
      first = false;
      if (is_linked && s == top) {
        out_string("inapplic.");
      } else if (state_names[c][s]) {
        out_string(state_names[c][s]);
      } else {
        // A state without a name falls back to its numeric symbol: states 0 (named red) and 2
        // (unnamed) give "red, or 2".
        out_char(numeric_symbols[s]);
      }
    }
    return;
  }
  discrete_text(c, cell, text);
  out_string(text);
}

// Tests in the same order as writestates, but adds no blanks around the marks and prints symbols
// even where states have names.
void states_to_text(int c, uint32_t cell, char* buffer) {
  if (cell == missing_mask) {
    std::strcpy(buffer, "?");
    return;
  }
  if ((cell & missing_test_mask) == missing_test_mask) {
    std::strcpy(buffer, "-");
    return;
  }
  if (char_records[c].is_continuous) {
    continuous_text(c, cell, buffer, continuous_padded_layout != 0);
    return;
  }
  discrete_text(c, cell, buffer);
}

void print_char_label(int c) {
  if (show_char_names && char_names && char_names[c]) {
    out_string(char_names[c]);
    out_string(" (");
    out_string(int_text(c));
    out_string(")");
  } else {
    out_string("Char. ");
    out_string(int_text(c));
  }
  reset_number_scratch();
}
