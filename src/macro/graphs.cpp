/*
 * Parses the graph forms of `var` and draws user arrays, as panels of an SVG file and as a text
 * plot in the output. plot_var_graphs splits the work: "!" leads to the graph file and its
 * settings, anything else to graph_of_arrays, which reads options, sizes, ranges, arrays and
 * marker in that order before it draws. The readers consume the shared input stream, so their call
 * order is the syntax of the command. Results pass to the drawing code through the globals
 * plot_range, plot_data, plot_style and graph_layout. While a graph file is open, graph_file_open
 * is set and finish_graph_file is registered as its finisher; the two are set and cleared
 * together.
 */
#include "macro/graphs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "interp/command_hooks.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/written_files.h"
#include "macro/array_interface.h"
#include "macro/expressions.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/svg_plot.h"
#include "macro/user_vars.h"

namespace {

constexpr size_t max_insert_length = 5000;
constexpr double max_ticks = 100000;

void skip_semicolon() {
  if (peek_nonblank() == ';') input_getc();
}

// Text from the next non-blank character up to ";" (blanks included);
// longer than limit stops the command with the refusal.
std::string read_text_to_semicolon(size_t limit = std::string::npos, const char* refusal = nullptr) {
  std::string text;
  int c = next_nonblank();
  while (c != ';' && c != EOF && !input_at_eof()) {
    // Tested before the character is added, so a text of exactly limit characters passes and the
    // next one is refused. With the default limit the test does not fire, which is why refusal may
    // be null there.
    if (text.size() >= limit) err_abort(refusal);
    text.push_back(static_cast<char>(c));
    c = input_getc();
  }
  // The ";" has been consumed but is not part of the text, so callers do not skip it again.
  return text;
}

// A real number of a setting, with an optional sign.
double read_signed_real() {
  double sign = next_is('-') ? -1.0 : 1.0;
  return sign * read_real();
}

bool digit_or_minus_next() {
  int c = peek_nonblank();
  return is_digit(c) || c == '-';
}

// `var !!`: a legend in the graph file.
void write_graph_legend() {
  if (!graph_file_open) err_abort("Use \"!!\" to add legends to open SVG files (none open)");
  if (next_is('+')) read_value();
  std::string text = read_text_to_semicolon();
  if (text.empty()) return;
  const GraphLayout& g = graph_layout;
  // Places the legend near the top left of the current panel. With width 400, margin 10 and column
  // 1, x is 420 * 1 + 10 + 20 = 450; in row 0, y is 30.
  std::fprintf(graph_file, "<text x=\"%.1f\" y=\"%i.0\" stroke-width=\"2\">%s</text>\n",
               (g.graph_width + 2 * g.graph_margin) * g.graph_column + g.graph_margin + 20.0,
               (g.graph_height + 2 * g.graph_margin) * g.graph_row + 30, svg_escape(text).c_str());
  check_graph_writes();
}

void close_open_graph_file() {
  if (!graph_file_open) return;
  // The flag and the finisher are cleared before closing, so a failure reported below cannot lead
  // to the same file being finished a second time.
  graph_file_open = 0;
  remove_open_file_finisher(finish_graph_file);
  int error = 0;
  if (!close_graph_file(&error)) report_write_failure(graph_file_name, error);
}

void open_graph_file() {
  // The open file is closed before anything else is read, so `var !;` just closes it, and a
  // refused new name leaves no graph file open.
  close_open_graph_file();
  if (next_is(';')) return;
  if (read_word() == 0) err_abort("File name expected after \"!\"");
  std::string name = token;
  if (!graph_output.open(name, "wb")) err_abort(graph_output.open_failure("Can't open " + name + " for saving SVG plot"));
  FILE* file = graph_output.get();
  graph_file = file;
  add_open_file_finisher(finish_graph_file);
  graph_file_name = name;
  graph_file_open = 1;
  GraphLayout& g = graph_layout;
  g.graph_column = g.graph_row = 0;
  std::fputs("<?xml version=\"1.0\"?>\n", file);
  // The picture must hold the whole grid of panels, which is why set_graph_size refuses changes
  // while the file is open. With 2 columns of width 400 and margin 10 the width is 20 + 2 * 420 =
  // 860; one row of height 300 gives 10 + 320 = 330.
  std::fprintf(file, "<svg width=\"%i\" height=\"%i\"%s>\n",
               2 * g.graph_margin + g.graph_columns * (g.graph_width + 2 * g.graph_margin),
               g.graph_margin + g.graph_rows * (g.graph_height + 2 * g.graph_margin), svg_namespace);
  std::fprintf(file, "<g stroke-width=\"%i\" stroke=\"black\" font-family=\"Verdana\" font-size=\"26\">\n", 2);
  std::string title = read_text_to_semicolon();
  if (!title.empty())
    std::fprintf(file, "<text x=\"%i\" y=\"%i\" stroke-width=\"2\">%s</text>\n", 20, 30, svg_escape(title).c_str());
  check_graph_writes();
  out_printf("Saving plots as SVG to file %s\n", name.c_str());
}

// Columns and rows count from 0, so with 3 columns 0 to 2 are accepted. Without a "," the row
// stays as it is. Both numbers are checked before either is stored, so a refusal leaves the panel
// where it was.
void position_panel() {
  GraphLayout& g = graph_layout;
  int column = static_cast<int>(std::trunc(read_value()));
  if (column < 0) err_abort("Number of column expected");
  if (column >= g.graph_columns) err_printf("Can't position at column %i (max. set to %i)", column, g.graph_columns);
  int row = g.graph_row;
  if (next_is(',')) {
    row = static_cast<int>(std::trunc(read_value()));
    if (row < 0) err_abort("Number of row expected");
    if (row >= g.graph_rows) err_printf("Can't position at row %i (max. set to %i)", row, g.graph_rows);
  }
  g.graph_column = column;
  g.graph_row = row;
  skip_semicolon();
}

// One signed shift of "var !+": the size (refused when negative as read).
int read_shift(const char* refusal) {
  // The minus is taken off here and put back on the result, so "-2" is read as 2 and returned as
  // -2.
  bool left = next_is('-');
  int n = static_cast<int>(std::trunc(read_value()));
  if (n < 0) err_abort(refusal);
  return left ? -n : n;
}

// Moves the current panel by whole columns and rows without wrapping into the next row. With 3
// columns and the panel at column 1, a shift of 1 gives 2, while a shift of 2 would give 3 and is
// refused. The layout changes after both shifts have passed.
void shift_panel() {
  GraphLayout& g = graph_layout;
  int dc = read_shift("Number of columns to shift expected");
  int dr = 0;
  bool rows = next_is(',');
  if (rows) dr = read_shift("Number of rows to shift expected");
  if (g.graph_column + dc >= g.graph_columns)
    err_printf("Can't shift %i columns (max. set to %i, now at %i)", dc, g.graph_columns, g.graph_column);
  if (g.graph_column + dc < 0) err_printf("Can't shift %i columns left (now at %i)", -dc, g.graph_column);
  if (rows) {
    if (g.graph_row + dr >= g.graph_rows)
      err_printf("Can't shift %i rows (max. set to %i, now at %i)", dr, g.graph_rows, g.graph_row);
    if (g.graph_row + dr < 0) err_printf("Can't shift %i rows up (now at %i)", -dr, g.graph_row);
  }
  g.graph_column += dc;
  g.graph_row += dr;
  skip_semicolon();
}

void graph_settings() {
  // The character is only peeked at: the cases with a meaning of their own consume it, while the
  // default leaves it in place as the start of a file name or as the ";" that closes the file.
  int c = peek_nonblank();
  switch (c) {
    case '>': {
      input_getc();
      double size = read_real();
      if (size < 0) err_abort("Give font size (0-n)");
      plot_style.label_font_size = size;
      // The two label offsets are optional, and one that is left out keeps its earlier value. The
      // test for a digit or minus is what tells an offset from the end of the command.
      if (digit_or_minus_next()) {
        plot_style.label_dx = read_signed_real();
        if (digit_or_minus_next()) plot_style.label_dy = read_signed_real();
      }
      skip_semicolon();
      return;
    }
    case ':': {
      input_getc();
      double size = read_real();
      if (size < 0) err_abort("Give font size (0-n)");
      plot_style.text_font_size = size;
      skip_semicolon();
      return;
    }
    case '*': {
      input_getc();
      double thickness = read_real();
      if (thickness < 0) err_abort("Expected line-thickness for SVG graphs");
      plot_style.line_thickness = thickness;
      skip_semicolon();
      return;
    }
    case '!':
      input_getc();
      write_graph_legend();
      return;
    case '=':
      input_getc();
      position_panel();
      return;
    case '+':
      input_getc();
      shift_panel();
      return;
    default:
      open_graph_file();
  }
}

// A range of zero width would give infinite scales: it is widened by one.
void widen_empty_range(int axis) {
  // The negated test also catches a reversed range. Points that all lie at 7 give 7 to 8, and a
  // range typed as 5 to 3 becomes 5 to 6.
  if (!(plot_range.max[axis] > plot_range.min[axis])) plot_range.max[axis] = plot_range.min[axis] + 1;
}

// The text plot of the points, W columns by H rows, in box characters.
void print_text_plot(int width, int height, const GraphArrays& arrays, bool index_flag) {
  // The steps divide by the size less one, so the maximum of X falls on the left edge of the last
  // column. With width 11 and X from 0 to 10 the step is 1 and 10 lands in column 10. Rows count
  // down from the top: with height 11 and Y from 0 to 10, row 0 covers 9 to 10, 0 lands in row 9,
  // and row 10 lies below the minimum.
  const double xmin = plot_range.min[0], xmax = plot_range.max[0];
  const double ymin = plot_range.min[1], ymax = plot_range.max[1];
  const double xs = (xmax - xmin) / (width - 1), ys = (ymax - ymin) / (height - 1);
  auto col_left = [&](int j) { return xmin + j * xs; };
  auto row_low = [&](int k) { return ymax - (k + 1) * ys; };
  auto in_column = [&](double x, int j) {
    double l = col_left(j), r = col_left(j + 1);
    if (x >= l && x < r) return true;
    // The first and last columns include their right edge too. In the example above, a point at X
    // = 1 is therefore marked in both column 0 and column 1.
    return (j == 0 || j == width - 1) && x >= l && x <= r;
  };
  auto in_row = [&](double y, int k) {
    double lo = row_low(k), hi = ymax - k * ys;
    if (y >= lo && y < hi) return true;
    // The top row has to include its upper edge, or a point at the maximum of Y would fall in no
    // row.
    return k == 0 && y >= lo && y <= hi;
  };
  auto column_has_zero = [&](int j) { return 0 >= col_left(j) && 0 < col_left(j + 1); };
  auto row_has_zero = [&](int k) { return 0 >= row_low(k) && 0 < ymax - k * ys; };
  auto marked_column = [&](int j) { return column_has_zero(j) && j != 0 && j != width - 1; };

  // One flag per character cell, stored row by row, so points that share a cell show as a single
  // mark.
  std::vector<char> grid(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  for (int i = 0; i < arrays.count; ++i) {
    double x, y;
    read_xy_cells(arrays.x.first, arrays.y.first, i, index_flag, &x, &y);
    double fj = std::floor((x - xmin) / xs), fk = std::floor((ymax - y) / ys);
    // Written as a negated test so that a NaN coordinate is skipped, and placed before the casts
    // because converting a double outside the int range is undefined.
    if (!(fj > -2 && fj < width + 1 && fk > -2 && fk < height + 1)) continue;
    // The division gives just a first guess, which rounding can put one cell off. The neighbours
    // are therefore tested against the same edge formulas that place the axes.
    for (int j = static_cast<int>(fj) - 1; j <= static_cast<int>(fj) + 1; ++j) {
      if (j < 0 || j >= width || !in_column(x, j)) continue;
      for (int k = static_cast<int>(fk) - 1; k <= static_cast<int>(fk) + 1; ++k)
        if (k >= 0 && k < height && in_row(y, k)) grid[static_cast<size_t>(k) * width + j] = 1;
    }
  }

  char number[64];
  auto number_text = [&](double v) {
    std::snprintf(number, sizeof number, float_format_macro, v);
    return std::string(number);
  };
  out_newline();
  out_string(number_text(ymax).c_str());
  out_newline();
  out_char(' ');
  out_char(218);
  for (int j = 0; j < width; ++j) out_char(marked_column(j) ? 194 : 196);
  out_char(191);
  out_newline();
  for (int k = 0; k < height; ++k) {
    const bool low_rows = k >= height - 2;
    // The zero line is left out of the top row and the two bottom rows, where it would lie on or
    // beside the frame. When the minimum of Y is 0, zero falls in row height - 2, as in the
    // example above.
    const bool axis_row = row_has_zero(k) && !low_rows && k != 0;
    if (axis_row) {
      out_char('0');
      out_char(195);
    } else {
      out_char(' ');
      out_char(179);
    }
    for (int j = 0; j < width; ++j) {
      // A point takes precedence over the axes, and an axis over a blank.
      if (grid[static_cast<size_t>(k) * width + j]) out_char('x');
      else if (column_has_zero(j) && j != 0) out_char(axis_row ? 197 : 179);
      else out_char(axis_row ? 196 : ' ');
    }
    out_char(row_has_zero(k) && !low_rows ? 180 : 179);
    out_newline();
  }
  out_char(' ');
  out_char(192);
  int zero_column = 0;
  for (int j = 0; j < width; ++j) {
    bool mark = marked_column(j);
    // Stored as j + 1 so that 0 can mean that no zero column was found; the first marked column
    // counts.
    if (mark && !zero_column) zero_column = j + 1;
    out_char(mark ? 193 : 196);
  }
  out_char(217);
  out_newline();
  std::string label = "Y=" + number_text(ymin) + ", X=" + number_text(xmin);
  out_string(label.c_str());
  const int wanted = width - 2 * float_digits_macro - 15;
  int blanks = 0;
  if (zero_column) {
    // Puts a "0" under the zero column unless the label already reaches that far. The two
    // characters before the columns are made up for by the 1-based zero_column and the blank in "
    // 0": with a label of 9 characters and zero_column 20, 11 blanks and " 0" put the digit at
    // offset 21, where column 19 is printed.
    int before = zero_column - static_cast<int>(label.size());
    if (before > 0) {
      out_blanks(before);
      blanks = before;
      out_string(" 0");
    }
  }
  if (wanted > blanks) out_blanks(wanted - blanks);
  out_char(' ');
  out_string(number_text(xmax).c_str());
  out_newline();
}

// The longest text plot: a row must fit an output line.
constexpr int max_plot_size = 2000;

int read_plot_size(const char* refusal) {
  int n = read_int_expr();
  // The text plot divides by the size less one.
  if (n < 2 || n > max_plot_size) err_abort(refusal);
  return n;
}

// Handles what follows the "+" that plot_var_graphs has already consumed. One option character may
// come first, then user lines and inserts, width, X range, height, Y range, the arrays and the
// marker.
void graph_of_arrays() {
  int frame_mode = 0;
  bool lines_only = false;
  int c = peek_nonblank();
  if (c == '+') {
    input_getc();
    frame_mode = 1;
  } else if (c == '-') {
    input_getc();
    if (!graph_file_open) err_abort("Plotting just user lines is allowed only with an SVG file open");
    lines_only = true;
  } else if (c == '*') {
    input_getc();
    if (!next_is('(')) err_abort("The \"+*\" option must be followed by RGB codes (in parentheses)");
    int colour = read_packed_colour();
    if (!next_is(')')) err_abort("Color of background must end with with ')'");
    plot_style.background_colour = colour;
    frame_mode = 2;
  }
  if (macro_protection != 2) err_abort("Graphs require protection mode 2");
  // Clears what an earlier graph left behind. This must come before the calls of read_axis_range,
  // which write their limits and ticks straight into plot_range.
  plot_range = PlotRange{};
  plot_data = PlotData{};
  plot_style.marker_size = 5;
  bool defined = read_user_lines_and_inserts(false);
  if (lines_only && !defined)
    err_abort(
        "The '-' option indicates plotting only user lines or text inserts,\nbut no user lines or text were defined!");

  const int width = read_plot_size("Expected width (X)...");
  const bool x_given = read_axis_range(0);
  const int height = read_plot_size("Expected height (Y)...");
  const bool y_given = read_axis_range(1);
  if (lines_only) {
    // Without arrays there are no points to take a range from, so both axes need explicit limits.
    // This path returns without printing the text plot.
    if (!x_given || !y_given)
      err_abort("For plotting lines only, you need to indicate graph min/max explicitly (with [])");
    widen_empty_range(0);
    widen_empty_range(1);
    draw_lines_and_inserts(graph_file);
    check_graph_writes();
    skip_semicolon();
    return;
  }
  if (next_is(';')) return;

  GraphArrays arrays = read_xy_arrays();
  const bool index_flag = !arrays.has_y;
  const int n = arrays.count;
  MarkerStyle style;
  // The marker starts from the shape and colour of the previous graph, so a command that names no
  // marker keeps them, while the size starts at its default.
  style.shape = plot_style.marker_shape;
  for (int k = 0; k < 3; ++k) style.rgb[k] = plot_style.marker_colour[k];
  if (peek_nonblank() != ';') {
    read_marker_size(n, style);
    read_marker(n, style);
  }
  skip_semicolon();

  // Ranges from the points, over the points inside the one given range.
  double low[2] = {20000000, 20000000}, high[2] = {-20000000, -20000000};
  // When one axis has a given range, the other is fitted to the points inside it: with X given as
  // 0 to 10, a point at X = 12 does not widen Y. If no point lies inside, the start values survive
  // and widen_empty_range turns them into 20000000 to 20000001.
  for (int i = 0; i < n; ++i) {
    double p[2];
    read_xy_cells(arrays.x.first, arrays.y.first, i, index_flag, &p[0], &p[1]);
    if (x_given && !y_given && !(p[0] >= plot_range.min[0] && p[0] <= plot_range.max[0])) continue;
    if (y_given && !x_given && !(p[1] >= plot_range.min[1] && p[1] <= plot_range.max[1])) continue;
    for (int a = 0; a < 2; ++a) {
      if (p[a] < low[a]) low[a] = p[a];
      if (p[a] > high[a]) high[a] = p[a];
    }
  }
  const bool given[2] = {x_given, y_given};
  for (int a = 0; a < 2; ++a) {
    if (given[a]) continue;
    plot_range.min[a] = low[a];
    plot_range.max[a] = high[a];
  }
  widen_empty_range(0);
  widen_empty_range(1);

  // The marker is stored after the arrays and style have been read without a refusal, so a refused
  // command does not change the shape and colour that the next graph inherits.
  plot_style.marker_size = style.size;
  plot_style.marker_shape = style.shape;
  for (int k = 0; k < 3; ++k) plot_style.marker_colour[k] = style.rgb[k];
  plot_data.cells[0] = arrays.x.first;
  plot_data.cells[1] = arrays.has_y ? arrays.y.first : -1;
  plot_data.index_flag = index_flag;
  plot_data.points = n;
  plot_data.skipped = arrays.x.skipped;
  plot_data.size_cell = style.size_cell;
  plot_data.colour_cell = style.colour_cell;
  plot_style.frame_mode = frame_mode;
  // Without a graph file the window shell shows the plot in a window; the
  // console has none, and the text plot is the picture.
  if (graph_file_open) {
    draw_xy_panel(graph_file, frame_mode);
    check_graph_writes();
  } else {
    shell_hooks.show_xy_plot(plot_data.cells[0], plot_data.cells[1], index_flag, plot_range.max[0],
                             plot_range.max[1], plot_range.min[0], plot_range.min[1], n, style.size, frame_mode);
  }
  print_text_plot(width, height, arrays, index_flag);
}

// The limits after an array: "+N", "-N", "/N".
void read_array_limits(char letter, GraphArray& a) {
  // Here -1 means that the limit was not given, which keeps it apart from a typed 0. A limit that
  // is repeated replaces the earlier one.
  int drop = -1, exact = -1;
  for (;;) {
    int c = peek_nonblank();
    if (c != '+' && c != '-' && c != '/') break;
    input_getc();
    int n = read_int_expr();
    if (n < 0) err_printf("%c limit (%c) must be followed by a positive number", letter, c);
    if (c == '+') a.skipped = n;
    else if (c == '-') drop = n;
    else exact = n;
    if (drop >= 0 && exact >= 0) err_printf("Can't indicate %c limit with - and /", letter);
    a.limited = true;
  }
  // Computed as long long because the skipped and dropped counts can each be close to the int
  // maximum. With 100 declared values, "+10 -5" leaves 85 starting at the eleventh, and "+10 /20"
  // leaves 20 starting at the same place.
  long long left = static_cast<long long>(a.declared) - a.skipped - (drop > 0 ? drop : 0);
  if (exact >= 0) {
    if (exact > left) err_printf("As limited, array %c does not have %i values", letter, exact);
    left = exact;
  }
  // Also refuses "/0", so a caller gets at least one value.
  if (left <= 0) err_printf("No values to use in array %c as limited", letter);
  a.count = static_cast<int>(left);
  a.first += a.skipped;
}

// A reference whose remaining dimension is one: its first cell and size.
bool read_1d_part(int* first, int* size) {
  int var = 0, cell = 0;
  read_var_ref(var, cell);
  // Subscripts in the reference use up leading dimensions: a 3 by 8 array with one subscript
  // leaves one dimension of size 8. last_subscript_count is shared state that belongs to the
  // latest reference, so it has to be used before another one is read.
  const int dims = var_dim_count(var) - last_subscript_count;
  if (dims != 1) return false;
  *first = part_start(var, cell);
  *size = var_dim_sizes(var)[last_subscript_count];
  return true;
}

}  // namespace

bool next_is(int c) {
  if (peek_nonblank() != c) return false;
  input_getc();
  return true;
}

int read_packed_colour() {
  // Each byte as typed, taken modulo 256 (never negative).
  auto byte = [](int v) { return ((v % 256) + 256) % 256; };
  // Initializers in one declaration run from left to right, so the bytes are read as R, G, B; as
  // arguments of one call their order would not be fixed. 255 0 10 gives 255 + 0 + 655360 =
  // 655615, and -1 becomes 255.
  const int r = byte(read_int_expr()), g = byte(read_int_expr()), b = byte(read_int_expr());
  return r + 256 * g + 65536 * b;
}

int Array2D::cell(int i, int j) const {
  // In a two-dimensional part the first dimension holds index cells, and the value of cell start +
  // i is the first cell of row i. On a vector this would take the data for indices. The whole row
  // must fit within var_count, but i and j are not compared with rows and cols here.
  const double row = cell_value(start + i);
  if (row < 0 || row + cols > var_count) err_abort("Variable does not exist");
  return static_cast<int>(row) + j;
}

int read_array_part(Array2D& a) {
  int cell = 0;
  read_var_ref(a.var, cell);
  const int dims = var_dim_count(a.var) - last_subscript_count;
  // With no dimension left, start, rows and cols keep their earlier values, so the caller must
  // test the result before using them. More than two dimensions are not refused here either: the
  // count is returned and rows and cols describe the first two.
  if (dims < 1) return dims;
  a.start = part_start(a.var, cell);
  const int* sizes = var_dim_sizes(a.var) + last_subscript_count;
  a.rows = sizes[0];
  a.cols = dims > 1 ? sizes[1] : 1;
  return dims;
}

GraphArray read_graph_array(char letter, const char* dims_message) {
  GraphArray a;
  if (!read_1d_part(&a.first, &a.declared)) err_abort(dims_message);
  read_array_limits(letter, a);
  return a;
}

GraphArrays read_xy_arrays(bool y_optional) {
  GraphArrays arrays;
  arrays.x = read_graph_array('X', "X-Y data for graphs must be one-dimensional arrays");
  arrays.count = arrays.x.count;
  int c = peek_nonblank();
  // When Y is not optional, an early ";" or "]" is not taken as the end and goes on to the reader
  // of the Y array.
  if (y_optional && (c == ';' || c == ']')) return arrays;
  arrays.y = read_graph_array('Y', "X-Y data for graphs/correlations must be one-dimensional arrays");
  arrays.has_y = true;
  if (arrays.x.count != arrays.y.count) {
    // Arrays of 100 and 80 values give 80 pairs, counted from the first value left in each after
    // its own limits.
    arrays.count = std::min(arrays.x.count, arrays.y.count);
    if (arrays.x.limited || arrays.y.limited) {
      warn_printf("%i values will be used (X-Y have dimensions %i-%i),\nand they have been relimited to %i-%i values",
                  arrays.count, arrays.x.declared, arrays.y.declared, arrays.x.count, arrays.y.count);
    } else {
      warn_printf("%i values will be used (X-Y have dimensions %i-%i)", arrays.count, arrays.x.declared,
                  arrays.y.declared);
    }
  }
  return arrays;
}

int read_xy_vector(int wanted) {
  int first = 0, size = 0;
  if (!read_1d_part(&first, &size)) err_abort("Name/number of one-dimensional array expected");
  // A negative wanted switches off both the warning and the refusal, so a vector of any size is
  // accepted.
  if (wanted >= 0 && size > wanted) warn_printf("%i values will be used (vector has %i values)", wanted, size);
  if (size < wanted) err_printf("At least %i values expected, vector has %i", wanted, size);
  return first;
}

int read_style_array(int points) {
  int first = 0, size = 0;
  if (!read_1d_part(&first, &size)) err_abort("Name/number of one-dimensional array expected");
  // A longer array is accepted without a warning, unlike in read_xy_vector; the values past points
  // are just not needed.
  if (size < points) err_printf("At least %i values expected, vector has %i", points, size);
  if (!next_is('>')) err_abort("Expected closing \">\" after the style array");
  return first;
}

bool read_user_lines_and_inserts(bool three_d) {
  user_line_count = 0;
  text_insert_count = 0;
  for (;;) {
    int c = peek_nonblank();
    if (c == '/') {
      input_getc();
      if (user_line_count >= max_user_lines) err_abort("Cannot define more than 15 lines");
      // Zeroed first, so z stays 0 in a 2-D graph and the colour is 0 when no code in parentheses
      // follows.
      UserLine u{};
      u.x1 = read_value();
      u.y1 = read_value();
      if (three_d) u.z1 = read_value();
      u.x2 = read_value();
      u.y2 = read_value();
      if (three_d) u.z2 = read_value();
      u.width = 1;
      if (next_is('(')) {
        u.colour = read_packed_colour();
        if (peek_nonblank() != ')') u.width = read_value();
        if (!next_is(')')) err_abort("Color/thickness code must end with with ')'");
      }
      user_lines[user_line_count++] = u;
    } else if (c == '\\') {
      input_getc();
      if (text_insert_count >= max_text_inserts) err_printf("Cannot define more than %i text inserts", max_text_inserts);
      TextInsert t{};
      t.x = read_value();
      t.y = read_value();
      if (three_d) t.z = read_value();
      t.stroke = 1.0;
      if (next_is('(')) {
        t.colour = read_packed_colour();
        if (peek_nonblank() != ')') {
          t.stroke = read_value();
          // The angle can be given only after a stroke, since the two are told apart by their
          // order.
          if (peek_nonblank() != ')') t.angle = read_value();
        }
        if (!next_is(')')) err_abort("Code for color/stroke/angle must end with with ')'");
      }
      // The text runs to its own ";", which is consumed with it. That semicolon ends the insert
      // and not the command, so more lines, inserts or the sizes may follow.
      t.text = read_text_to_semicolon(max_insert_length, "Text insert too long (max. 5000 characters)");
      text_inserts[text_insert_count++] = std::move(t);
    } else {
      return user_line_count + text_insert_count > 0;
    }
  }
}

// For example, "[!0 10/2 5]" hides the labels of the axis, sets the limits to 0 and 10 and the
// tick step to 2, and stores 5 in long_tick. Without "[" nothing in plot_range changes, and the
// caller has to find the limits itself.
bool read_axis_range(int axis) {
  if (!next_is('[')) return false;
  if (next_is('!')) plot_range.no_labels |= 1 << axis;
  plot_range.min[axis] = read_value();
  plot_range.max[axis] = read_value();
  if (next_is('/')) {
    plot_range.tick_step[axis] = read_value();
    if (is_digit(peek_nonblank())) plot_range.long_tick[axis] = read_int_expr();
  }
  if (!next_is(']')) err_abort("Expected closing bracket");
  // Every tick is an element of the file: a step far below the range would
  // write without end.
  const double step = plot_range.tick_step[axis];
  const double span = std::max(std::fabs(plot_range.min[axis]), std::fabs(plot_range.max[axis]));
  // A limit of 10 with step 0.001 gives 10000 and passes, while step 0.00001 gives 1000000 and is
  // refused. A step of 0 or less skips the test.
  if (step > 0 && span / step > max_ticks) err_abort("Tick step too small for the range");
  return true;
}

void read_marker_size(int points, MarkerStyle& style) {
  if (next_is('<')) {
    style.size_cell = read_style_array(points);
    // With a size array, this plain size is just the fallback value that goes along with
    // size_cell.
    style.size = 5;
  } else {
    style.size = read_int_expr();
  }
}

bool read_marker(int points, MarkerStyle& style) {
  static const char opens[] = "([{/";
  static const char closes[] = ")]}/";
  static const char* const refusals[] = {
      "Expected closing parenthesis for RGB color", "Expected closing brackets for RGB color",
      "Expected closing braces for RGB color", "Expected closing slash for RGB color"};
  int c = peek_nonblank();
  // The test for 0 is needed because strchr would match the terminating null of opens and yield a
  // shape past the last marker.
  const char* at = c ? std::strchr(opens, c) : nullptr;
  if (!at) return false;
  input_getc();
  // The position in opens is the shape number and also selects the closing character and the
  // refusal, so the three tables must keep the same order: "{" is shape 2, closes with "}" and
  // uses the third text.
  const int shape = static_cast<int>(at - opens);
  style.shape = shape;
  if (next_is('<')) {
    style.colour_cell = read_style_array(points);
  } else {
    for (int k = 0; k < 3; ++k) {
      int v = read_int_expr();
      // Negative components become 0, whereas read_packed_colour wraps them; there is no upper
      // bound here.
      style.rgb[k] = v < 0 ? 0 : v;
    }
  }
  if (!next_is(closes[shape])) err_abort(refusals[shape]);
  return true;
}

void check_graph_writes() {
  if (!graph_file) return;
  int error = 0;
  if (graph_output.writes_ok(&error)) return;
  // The picture cannot be finished: a file it replaces stays as it was.
  graph_file_open = 0;
  remove_open_file_finisher(finish_graph_file);
  // Both pointers to the stream are dropped before the file is discarded, so later drawing code
  // does not find a stale one. The report comes last because it stops the command.
  if (svg_out == graph_file) svg_out = nullptr;
  graph_file = nullptr;
  graph_output.discard();
  report_write_failure(graph_file_name, error, "The graph file is closed");
}

void set_graph_size() {
  if (graph_file_open) err_abort("Cannot change dimensions with an open SVG file");
  // Works on a copy that is stored at the end, so a refused value leaves the old layout whole. A
  // margin that is not given is kept, while columns and rows go back to 1: "400 300/10 x2x3" sets
  // margin 10, 2 columns and 3 rows.
  GraphLayout g = graph_layout;
  g.graph_width = read_int_expr();
  g.graph_height = read_int_expr();
  if (g.graph_width < 1 || g.graph_height < 1) err_abort("Var\\ must be followed by width and height of SVG graph");
  g.graph_columns = g.graph_rows = 1;
  if (next_is('/')) {
    g.graph_margin = read_int_expr();
    if (g.graph_margin < 1) err_abort("Size of separators must be >= 1");
  }
  if (next_is('x') || next_is('X')) {
    g.graph_columns = read_int_expr();
    if (g.graph_columns < 1) err_abort("Number of SVG columns must be >= 1");
    if (next_is('x') || next_is('X')) {
      g.graph_rows = read_int_expr();
      if (g.graph_rows < 1) err_abort("Number of SVG rows must be >= 1");
    }
  }
  // The old panel position may lie outside the new grid, so it returns to the first panel.
  g.graph_column = g.graph_row = 0;
  graph_layout = g;
  skip_semicolon();
}

void plot_var_graphs() {
  int c = input_getc();
  plot_range.no_labels = 0;
  if (c == '!') graph_settings();
  else graph_of_arrays();
}

void finish_graph_file() {
  // Does nothing when the file has already been closed, so a late or repeated call is harmless. As
  // in close_open_graph_file, the flag and the finisher go before the closing.
  if (!graph_file_open) return;
  graph_file_open = 0;
  remove_open_file_finisher(finish_graph_file);
  int error = 0;
  if (!close_graph_file(&error)) tell_write_failure(write_failure_text(graph_file_name, error));
}
