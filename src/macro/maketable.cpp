// `maketable`: prints a one-dimensional user array (or two packed into one
// table of pairs) with the table printers of the program, or sends the tables
// that later commands print into an array instead of the display.
#include <algorithm>
#include <cmath>
#include <vector>

#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "macro/array_interface.h"
#include "macro/expressions.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"

namespace {

// The first cell and the size of a one-dimensional array or row.
struct TableSource {
  int start = 0;
  int size = 0;
};

TableSource read_table_source() {
  int v = read_var_number();
  int cell = resolve_subscripts(v, 0);
  if (cell < 0 || cell >= var_count) err_abort("Only", int_text(var_count), "variables available");
  int start = part_start(v, cell);
  if (var_dim_count(v) - last_subscript_count != 1 || start < 0 || start >= var_count)
    err_abort("Scripting tables require one-dimensional arrays as input");
  return {start, var_dim_sizes(start)[0]};
}

// One half of a pair: 0xFFFF stands for no value, so a half holds -1 (none)
// to 65534.
int packed_half(double value) {
  double t = std::trunc(value);
  if (t < -1 || t > 65534) err_abort("Values of double tables must be from -1 to 65534");
  return static_cast<int>(t) & 0xFFFF;
}

// The rest of the command up to ";", blanks at both ends dropped.
void read_table_title() {
  int length = 0;
  int c = peek_nonblank();
  while ((c = input_getc()) != ';' && c > 0) {
    if (length < table_title_size - 1) table_title[length++] = static_cast<char>(c);
  }
  while (length > 0 && table_title[length - 1] == ' ') --length;
  table_title[length] = 0;
  if (length == 0) std::snprintf(table_title, table_title_size, "Table");
}

// Real tables show the decimals of macro values.
struct MacroDecimals {
  int kept = float_precision;
  MacroDecimals() { float_precision = std::clamp(float_digits_macro, 0, float_precision_max); }
  ~MacroDecimals() { float_precision = kept; }
};

}  // namespace

void cmd_maketable() {
  check_macro_command("maketable");
  if (macro_protection == 0) err_abort("Scripting tables not allowed under macro protection 0");
  int c = peek_nonblank();
  if (c == '+' || c == '-') {
    input_getc();
    if (c == '+') {
      set_table_target();
      out_words("Table values will be copied to array instead of written to screen");
    } else {
      tables_to_arrays = 0;
    }
    if (peek_nonblank() == ';') input_getc();
    return;
  }
  if (c == ';') err_abort("Expected name/number of the variable to show as table");
  const bool pairs = c == '*';
  if (pairs) {
    input_getc();
    if (!cells_are_integers()) err_abort("Double tables allowed only under integer mode");
  }
  TableSource first = read_table_source();
  TableSource second;
  if (pairs) second = read_table_source();
  int shown = pairs ? std::max(first.size, second.size) : first.size;
  if (peek_nonblank() == '=') {
    input_getc();
    int c2 = peek_nonblank();
    if (c2 < '0' || c2 > '9') err_abort("Expected max. table width after '='");
    int width = read_int_expr();
    if (width < 0) err_abort("Expected max. table width after '='");
    shown = std::min(shown, width);
  }
  std::vector<int> int_values;
  std::vector<double> real_values;
  if (pairs) {
    // Low 16 bits from the first array, high from the second; an array
    // shorter than the other has no value there.
    for (int i = 0; i < shown; ++i) {
      int low = i < first.size ? packed_half(cell_value(first.start + i)) : 0xFFFF;
      int high = i < second.size ? packed_half(cell_value(second.start + i)) : 0xFFFF;
      int_values.push_back(low | (high << 16));
    }
  } else if (cells_are_integers()) {
    for (int i = 0; i < shown; ++i) int_values.push_back(static_cast<int>(cell_value(first.start + i)));
  } else {
    for (int i = 0; i < shown; ++i) real_values.push_back(cell_value(first.start + i));
  }
  read_table_title();
  if (pairs) table_ranges = 1;
  if (pairs || cells_are_integers()) {
    print_int_table(0, shown, int_values.data());
  } else {
    MacroDecimals decimals;
    print_real_table(0, shown, real_values.data());
  }
}
