/*
 * Builds an SVG picture of bars, scales, texts or coloured cells piece by piece, with each command
 * appending elements to a file that stays open between calls. One shared state holds the file, the
 * geometry, the current tile and the next free slots; opening a file replaces it, and later
 * commands read and change it. Nothing but opening works without an open file, and write errors
 * are looked for after each drawing command. In SVG, y grows downwards, so heights are subtracted
 * from the bottom of the frame, which lies at Y0 + 50 + H. A file ends through the close command,
 * the next open, or the finisher registered while it is open.
 */
#include "macro/barplot.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/written_files.h"
#include "macro/expressions.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/svg_plot.h"
#include "macro/user_vars.h"

namespace {

// Applies to a title or a legend text, counted before escaping.
constexpr int max_text_length = 1000;
// Labels and lines of a scale: a step far below the range would write
// without end.
constexpr double max_scale_steps = 100000;

// Settings and position of the current picture, in SVG units. The initial values are the defaults
// that open_file starts from before it reads its options.
struct BarplotState {
  FILE* file = nullptr;
  std::string name;
  // Size of the frame alone; margins and room for texts are added when the tile size is computed.
  float W = 500, H = 300;
  int columns = 2;
  // Bar width and the gap between bars. A negative value means not set, and derive_widths then
  // computes it.
  float CW = -1, S = -1;
  // The left margin can be moved later by `reset shift`. left_at_open keeps the margin that the
  // frames were drawn with, so tile origins do not move along.
  float left = 75, left_at_open = 75;
  float upper = 0;
  float font = 20, scale_font = 20;
  int italics = 0;
  int frame[3] = {230, 230, 230};
  bool fill = true;
  int tile_columns = 1, tile_rows = 1;
  // Origin of the tile that is being drawn, (0, 0) in a file without tiles.
  float X0 = 0, Y0 = 0;
  // Bars and legends count their slots separately, so legends can be written before or after the
  // bars they belong to.
  int slot = 0, legend_slot = 0;
  float legend_shift = 0, scale_shift = 0;
  // Position given with `legend at`; it holds until one legend text has used it, even if that text
  // comes in a later command.
  float once_x = 0, once_y = 0;
  bool once = false;
  // Value at the top of the frame. While it is not positive, each plot scales to its own highest
  // value.
  float usmax = -1;
};
BarplotState bar;
// The file of bar.file: it takes its name's place once closed whole.
WrittenFile bar_output;
// The bottom of the scale outlives the files.
float usmin = 0;

// Bars are 25 wide unless that many do not fit the frame. The default 2 columns in 500 give a
// width of 25 and a gap of 225; 40 columns give 12.5 and 0. The gap depends on the width, so the
// width is settled first.
void derive_widths() {
  if (bar.CW < 0) bar.CW = 25.0f * bar.columns > bar.W ? bar.W / bar.columns : 25.0f;
  if (bar.S < 0) bar.S = bar.W / bar.columns - bar.CW;
}

// Left edge of the bar in slot k, with half a gap before the first bar and after the last. With
// the defaults, slot 0 starts at 75 + 112.5 = 187.5 and slot 1 at 437.5.
float slot_x(int k) { return bar.X0 + bar.left + 0.5f * bar.S + (bar.S + bar.CW) * k; }

// A value that must not be negative.
float read_amount(const char* what) {
  double v = read_value();
  if (v < 0) err_abort("Syntax error: value needed for", what);
  return static_cast<float>(v);
}

int read_count(const char* what) {
  int v = read_int_expr();
  if (v < 0) err_abort("Syntax error: value needed for", what);
  return v;
}

// A value that may be negative; anything but a number is refused.
float read_signed_amount(const char* refusal) {
  int c = peek_nonblank();
  // Only the first character is tested; read_value then reads the whole expression.
  if (!(is_digit(c) || c == '-' || c == '.' || c == '(')) err_abort(refusal);
  return static_cast<float>(read_value());
}

bool at_end() {
  int c = peek_nonblank();
  // The end of the input counts as the end of the command, so loops over options also stop when
  // the closing ";" never comes.
  return c == ';' || c == EOF || input_at_eof();
}

void end_command() {
  if (peek_nonblank() == ';') input_getc();
}

// The next option word (letters), or false at the end of the command.
bool next_option() {
  if (at_end()) return false;
  // The word stays in token, where is_option compares it. Reading a value may overwrite token, so
  // the options are tested before their values are read.
  read_name();
  return true;
}

// The typed word may be shortened to any beginning of the option name. Where several names fit,
// the first one tested wins: in open_file, "s" means "size" and not "separation".
bool is_option(const char* name) { return token[0] && prefix_match_nocase(token, name) == 0; }

// Put on each title and legend text, because the groups opened by restart_group carry no font
// style.
const char* style_text() { return bar.italics ? " font-style=\"italic\"" : " font-style=\"normal\""; }

// Font size is inherited from the enclosing group, so changing it means closing one group and
// opening another. Exactly one group stays open, and end_file closes it.
void restart_group(float size) {
  std::fprintf(bar.file, "</g><g stroke-width=\"2\" stroke=\"black\" font-family=\"Verdana\" font-size=\"%.1f\">\n",
               size);
}

// The elements of an array named by a word: a number or a name.
struct NamedArray {
  int var = 0;
  std::string word;
};

// Accepts a variable number or a name. The number is compared as a long long before it is
// narrowed, so a long row of digits is refused and does not wrap to some other variable.
NamedArray array_of_word(const char* word) {
  NamedArray a;
  a.word = word;
  if (is_digit(word[0])) {
    long long n = std::atoll(word);
    if (n >= var_count) err_abort("No variable", word, "has been defined");
    a.var = static_cast<int>(n);
  } else {
    a.var = find_named_var(word);
    if (a.var < 0) err_abort("Unrecognized variable name:", word);
  }
  return a;
}

NamedArray read_array_word(const char* missing) {
  if (read_word() == 0) err_abort(missing);
  return array_of_word(token);
}

// A variable without dimensions counts as one element; with several dimensions, only the first is
// counted.
int element_count(int v) { return var_dim_count(v) > 0 ? var_dim_sizes(v)[0] : 1; }

// Writes the trailer and closes the file; false when a write or the close
// failed (the reason in *error).
bool end_file(int* error) {
  *error = 0;
  // With no file open there is nothing to do and nothing has failed, so callers need not test
  // first.
  if (!bar.file) return true;
  FILE* file = bar.file;
  // The pointer is cleared before the file is finished, so another call finds no open file and
  // does not write the trailer twice.
  bar.file = nullptr;
  std::fputs("</g>\n</svg>\n", file);
  remove_open_file_finisher(finish_barplot_file);
  return bar_output.finish(error);
}

void close_file() {
  int error = 0;
  if (!end_file(&error)) report_write_failure(bar.name, error);
}

// A failed write closes the file and stops the command.
void check_writes() {
  int error = 0;
  if (!bar.file || bar_output.writes_ok(&error)) return;
  // A file it replaces stays as it was.
  bar_output.discard();
  // The state is put in order before the report, because the report ends the command and later
  // commands must find no open file.
  bar.file = nullptr;
  remove_open_file_finisher(finish_barplot_file);
  report_write_failure(bar.name, error, "The barplot file is closed");
}

void open_file() {
  // The previous picture is completed first, even if the new command is then refused.
  close_file();
  if (read_word() == 0) err_abort("Give name of SVG file to open, and options");
  // Copied at once, since reading the options overwrites token.
  const std::string name = token;
  if (warn_dialogs) {
    if (FILE* existing = std::fopen(name.c_str(), "rb")) {
      std::fclose(existing);
      warn_user("File", name, "exists. Overwrite?");
    }
  }
  // Everything returns to its default, slots and usmax included; usmin lies outside the state and
  // keeps its value.
  BarplotState fresh;
  fresh.name = name;
  bar = fresh;
  // All options are read before the file is opened, so a wrong option leaves no new file behind.
  while (next_option()) {
    if (is_option("nofill")) {
      bar.fill = false;
    } else if (is_option("size")) {
      bar.W = read_amount("graph width");
      bar.H = read_amount("graph height");
    } else if (is_option("color")) {
      for (int& c : bar.frame) c = static_cast<int>(read_amount("RGB color"));
    } else if (is_option("font")) {
      bar.font = bar.scale_font = read_amount("fontsize");
    } else if (is_option("numcols")) {
      bar.columns = static_cast<int>(read_amount("number of columns"));
      if (bar.columns < 1) err_abort("Syntax error: value needed for", "number of columns");
    } else if (is_option("extrax")) {
      // Adds to the default margin of 75, so `extrax 20` gives 95 and a negative value narrows it.
      // `extray`, in contrast, sets its value outright.
      bar.left += read_signed_amount("Expected value for \"extrax\" (left margin)");
    } else if (is_option("extray")) {
      bar.upper = read_signed_amount("Expected value for \"extray\" (upper margin)");
    } else if (is_option("separation")) {
      bar.S = read_amount("column separation");
    } else if (is_option("width")) {
      bar.CW = read_amount("column width");
    } else if (is_option("tiled")) {
      bar.tile_columns = read_count("number of graph columns");
      // The "x" between the two counts is optional.
      if (peek_nonblank() == 'x' || peek_nonblank() == 'X') input_getc();
      bar.tile_rows = read_count("number of graph rows ");
      // No tiles would make an empty picture of no size.
      if (bar.tile_columns < 1) err_abort("Syntax error: value needed for", "number of graph columns");
      if (bar.tile_rows < 1) err_abort("Syntax error: value needed for", "number of graph rows ");
    } else {
      err_abort("Unrecognized option for \"barplot open\":", token);
    }
  }
  end_command();
  // Has to wait for all options, since width and gap depend on the frame width and the number of
  // columns, which may be given in any order.
  derive_widths();
  if (!bar_output.open(name, "wb")) err_abort(bar_output.open_failure("Sorry, can't open file " + name + " for plotting"));
  FILE* file = bar_output.get();
  bar.file = file;
  // Lets the interpreter complete the file if the user never closes it; end_file and check_writes
  // take the entry out again.
  add_open_file_finisher(finish_barplot_file);
  bar.left_at_open = bar.left;
  // One tile is the frame plus its margins: with the defaults 500 + 50 + 75 = 625 wide and 300 +
  // 150 + 20 + 0 = 470 high.
  const float tile_w = bar.W + 50 + bar.left, tile_h = bar.H + 150 + bar.font + bar.upper;
  std::fputs("<?xml version=\"1.0\"?>\n", file);
  std::fprintf(file, "<svg width=\"%.1f\" height=\"%.1f\"%s>\n", bar.tile_columns > 1 ? tile_w * bar.tile_columns : tile_w,
               bar.tile_rows > 1 ? tile_h * bar.tile_rows : tile_h, svg_namespace);
  std::fprintf(file, "<g stroke-width=\"2\" stroke=\"black\" font-family=\"Verdana\" font-size=\"%.1f\">\n", bar.font);
  // The frames of all tiles are drawn now; selecting a tile later only moves the origin.
  for (int i = 0; i < bar.tile_columns; ++i)
    for (int j = 0; j < bar.tile_rows; ++j) {
      const float x0 = i * tile_w, y0 = j * tile_h;
      std::fprintf(file, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" style=\"fill:rgb", bar.left + x0,
                   50 + y0, bar.W, bar.H);
      // A white frame gets a thicker border than a coloured one.
      if (bar.frame[0] == 255 && bar.frame[1] == 255 && bar.frame[2] == 255)
        std::fputs("(255,255,255);stroke:black;stroke-width:3\" />\n", file);
      else
        std::fprintf(file, "(%i,%i,%i);stroke:black;stroke-width:1\" />\n", bar.frame[0], bar.frame[1], bar.frame[2]);
    }
  // A failure here stops the command, so the message below appears only for a file that could be
  // written.
  check_writes();
  bar.X0 = bar.Y0 = 0;
  const char* base = std::strrchr(name.c_str(), '/');
  const char* back = std::strrchr(name.c_str(), '\\');
  // The later of the two separators counts, so paths that use "/" and "\" together are cut down to
  // the file name too.
  if (back && (!base || back > base)) base = back;
  out_printf("Opened file %s for plotting %i columns\n", base ? base + 1 : name.c_str(), bar.columns);
}

// Columns and rows count from 0: `graph 1 0` in a file with default sizes moves the origin to x =
// 625, y = 0. Bars and legends start again at their first slots, while the scale and the widths
// carry over.
void select_tile() {
  const int c = read_count("graph column");
  const int r = read_count("graph row");
  end_command();
  if (c >= bar.tile_columns) err_abort("Tiled graph has", int_text(bar.tile_columns), "columns");
  if (r >= bar.tile_rows) err_abort("Tiled graph has", int_text(bar.tile_rows), "rows");
  bar.X0 = c * (bar.W + 50 + bar.left_at_open);
  bar.Y0 = r * (bar.H + 150 + bar.font + bar.upper);
  bar.slot = bar.legend_slot = 0;
}

// usmax and usmin: 0 means none.
float read_scale_end(const char* what) {
  // Turns the user's 0 into -1; the code that uses either end tests for a value above 0.
  float v = read_amount(what);
  return v == 0 ? -1 : v;
}

void plot_bars() {
  if (at_end() || read_word() == 0) err_abort("Option expected for \"barplot plot\"");
  // "empty" skips slots (unless an array has that name).
  if (prefix_match_nocase(token, "empty") == 0 && find_named_var(token) < 0) {
    if (at_end()) bar.slot += 1;
    else bar.slot += static_cast<int>(std::trunc(read_amount("number of emtpy slots")));
    end_command();
    return;
  }
  NamedArray a = array_of_word(token);
  int colour[3] = {0, 0, 255};
  int up[3] = {0, 0, 0};
  bool has_up = false;
  // Negative means whole bars. From 0 up, only a marker of that height is drawn, centred on the
  // value.
  float notch = -1;
  while (next_option()) {
    if (is_option("notch")) notch = read_amount("notch size");
    else if (is_option("color"))
      for (int& c : colour) c = static_cast<int>(read_amount("RGB color"));
    else if (is_option("upcolor")) {
      for (int& c : up) c = static_cast<int>(read_amount("RGB color"));
      has_up = true;
    } else if (is_option("usmax")) bar.usmax = read_scale_end("usmax");
    else if (is_option("usmin")) usmin = read_scale_end("usmin");
    else err_abort("Unrecognized option for \"barplot plot\":", token);
  }
  end_command();
  const int n = element_count(a.var);
  // Added as long long, so the sum cannot overflow before it is compared.
  if (static_cast<long long>(a.var) + n > var_count) err_abort("Variable does not exist");
  // First the highest value shown, then, after usmin is subtracted, the span covered by the height
  // of the frame. With usmax 100 and usmin 20 the span is 80, and in a frame of height 300 a value
  // of 60 reaches 40 * 300 / 80 = 150.
  float top = 0;
  if (bar.usmax > 0) top = bar.usmax;
  else
    for (int i = 0; i < n; ++i) top = std::max(top, static_cast<float>(cell_value(a.var + i)));
  if (usmin > 0) top -= usmin;
  // The bars are scaled to the top value.
  if (!(top > 0)) err_abort("Cannot plot bars: the top of the scale is 0 (set \"usmax\" or plot positive values)");
  for (int i = 0; i < n; ++i) {
    const float x = slot_x(bar.slot);
    // Tests the left edge of the bar. With the defaults, slot 2 would start at 687.5, beyond the
    // right side of the frame at 575. Bars drawn before it stay in the file.
    if (x > bar.X0 + bar.left + bar.W) err_abort("Cannot plot requested bar --it's to the right of graph");
    float v = static_cast<float>(cell_value(a.var + i));
    if (usmin > 0) v -= usmin;
    // A negative value, or one below usmin, draws nothing but still uses up its slot, so later
    // bars stay in line with their elements.
    if (v >= 0) {
      if (has_up) {
        // The part above the bar is filled from the top of the frame down to the top of the bar.
        std::fprintf(bar.file, "<rect x=\"%.1f\" y=\"%.1f\"", x, bar.Y0 + 49);
        std::fprintf(bar.file, " width=\"%.1f\" height=\"%.1f\"", bar.CW, bar.H - v * bar.H / top + 1);
        std::fprintf(bar.file, " style=\"fill:rgb(%i,%i,%i);stroke:black;stroke-width:1\"/>\n", up[0], up[1], up[2]);
      }
      // The extra 1 keeps a bar of value 0 visible as a thin line. At half the scale in a frame of
      // height 300, h is 151 and y is 199 in the first tile, so the bar ends at 350, the bottom of
      // the frame.
      const float h = v * bar.H / top + 1, y = bar.H + bar.Y0 + 50 - h;
      if (notch < 0) {
        std::fprintf(bar.file, "<rect x=\"%.1f\" y=\"%.1f\"", x, y);
        std::fprintf(bar.file, " width=\"%.1f\" height=\"%.1f\"", bar.CW, h);
        std::fprintf(bar.file, " style=\"fill:rgb(%i,%i,%i);stroke:black;stroke-width:1\"/>\n", colour[0], colour[1],
                     colour[2]);
      } else {
        std::fprintf(bar.file, "<rect x=\"%.1f\" y=\"%.1f\"", x, y - 0.5f * notch);
        std::fprintf(bar.file, " width=\"%.1f\" height=\"%.1f\"", bar.CW, notch);
        std::fprintf(bar.file, " style=\"fill:rgb(%i,%i,%i);stroke:rgb(%i,%i,%i);stroke-width:1\"/>\n", colour[0],
                     colour[1], colour[2], colour[0], colour[1], colour[2]);
      }
    }
    ++bar.slot;
  }
}

void set_font() {
  // The old values are kept to see whether a new group is needed. A changed scale size alone
  // writes nothing here; draw_divisions uses it later.
  const float size_before = bar.font;
  const int italics_before = bar.italics;
  while (!at_end()) {
    read_word();
    if (is_digit(token[0])) bar.font = static_cast<float>(std::atoi(token));
    else if (is_option("italics")) bar.italics = 1;
    else if (is_option("normal")) bar.italics = 0;
    else if (is_option("scale")) bar.scale_font = read_amount("scale font size");
    else err_abort("For \"barplot font\" use italics, normal, or font size");
  }
  end_command();
  // Texts inherit their size from the group, so without a new one the change would not reach the
  // following texts.
  if (bar.font != size_before || bar.italics != italics_before)
    std::fprintf(bar.file,
                 "</g><g stroke-width=\"2\"  stroke=\"black\" font-style=\"%s\" font-family=\"Verdana\" "
                 "font-size=\"%.1f\">\n",
                 bar.italics ? "italic" : "normal", bar.font);
}

// Text up to ";" (leading blanks skipped).
std::string read_text_to_end(std::string text, const char* too_long) {
  // Appends to the text handed in, which lets write_legend pass the word it has already read. The
  // closing ";" is consumed here, so callers do not call end_command.
  int c = input_getc();
  while (c != ';' && c != EOF && !input_at_eof()) {
    text.push_back(static_cast<char>(c));
    if (static_cast<int>(text.size()) > max_text_length) err_abort(too_long);
    c = input_getc();
  }
  return text;
}

void write_title() {
  float shift = 0;
  int c = peek_nonblank();
  // The sign is taken off first, because read_amount refuses negative values.
  if (c == '-' || c == '+') {
    input_getc();
    shift = read_amount("title shift");
    if (c == '-') shift = -shift;
  }
  // Steps over blanks and puts the first other character back, since the text is then read
  // character by character as it stands.
  next_nonblank();
  input_ungetc();
  std::string text = read_text_to_end("", "Title too long (max=1000 characters)");
  std::fprintf(bar.file, "<text x=\"%.1f\" y=\"%.1f\"", bar.X0 + 20 + bar.left + shift, bar.Y0 + 25);
  std::fputs(style_text(), bar.file);
  // The text goes through svg_escape because a "<" or "&" in it would otherwise be read as markup.
  std::fprintf(bar.file, " stroke-width=\"1\">%s</text>\n", svg_escape(text).c_str());
}

// Changes how the following commands draw; what is already in the file stays as it is. Options act
// in the order given.
void reset_settings() {
  while (next_option()) {
    // Only the bar slots start again; the legend slot keeps its place.
    if (is_option("plot")) bar.slot = 0;
    else if (is_option("width")) bar.CW = read_amount("column width");
    else if (is_option("shift")) bar.left += read_signed_amount("Expected value for \"shift\" (left margin)");
    else if (is_option("separation")) bar.S = read_amount("column separation");
    else if (is_option("numcols")) {
      const int n = static_cast<int>(std::trunc(read_amount("number of columns")));
      if (n < 1) err_abort("Syntax error: value needed for", "number of columns");
      bar.columns = n;
      // Both are marked as not set so that derive_widths fits them to the new number of columns. A
      // width or gap given earlier is lost, so those options belong after `numcols`.
      bar.CW = bar.S = -1;
      derive_widths();
    } else {
      err_abort("Unrecognized option for \"barplot reset\":", token);
    }
  }
  end_command();
}

// One legend text element at (x, y).
void write_legend_text(float x, float y, float angle, bool at_used, const std::string& content) {
  if (angle != 0) {
    // A text turned by a negative angle rotates about a point half a bar width to the right of its
    // start, unless its position was given with `at`.
    const float cx = angle < 0 && !at_used ? x + 0.5f * bar.CW : x;
    std::fprintf(bar.file, "<text x=\"%.1f\" y=\"%.1f\" stroke-width=\"1\"", x, y);
    std::fputs(style_text(), bar.file);
    std::fprintf(bar.file, " transform=\"rotate(%.1f,%.1f,%.1f )\">", angle, cx, y);
  } else {
    std::fprintf(bar.file, "<text x=\"%.1f\" y=\"%.1f\"", x, y);
    std::fputs(style_text(), bar.file);
    std::fputs(" stroke-width=\"1\">", bar.file);
  }
  std::fprintf(bar.file, "%s</text>\n", svg_escape(content).c_str());
}

std::string number_with_macro_digits(double v) {
  char format[16], text[256];
  // The format is itself built by a format: with float_digits_macro at 2, it becomes "%.2f".
  std::snprintf(format, sizeof format, "%%.%if", float_digits_macro);
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// A legend keyword: a word of letters only that begins the keyword.
bool legend_keyword(const std::string& word, const char* name) {
  for (char c : word)
    if (!is_letter(c)) return false;
  return !word.empty() && prefix_match_nocase(word.c_str(), name) == 0;
}

void write_legend() {
  if (at_end()) err_abort("Option expected for \"barplot legend\"");
  float angle = 0;
  // Computed before the options are read and measured from the bottom of the frame, so legends
  // follow the current tile, font size and shift.
  const float base_y = bar.Y0 + bar.H + bar.font + bar.legend_shift;
  // Options may precede the text in one command. `move` and a legend text end the command
  // themselves; the other branches go on to the next word.
  while (!at_end()) {
    read_word();
    const std::string word = token;
    if (legend_keyword(word, "move")) {
      // Shifts add up, and the slot goes back to the first, so the following texts form a new row.
      bar.legend_shift += read_signed_amount("Give value of y-shift");
      bar.legend_slot = 0;
      end_command();
      return;
    }
    if (legend_keyword(word, "at")) {
      bar.once_x = static_cast<float>(read_value());
      bar.once_y = static_cast<float>(read_value());
      bar.once = true;
    } else if (legend_keyword(word, "angle")) {
      angle = static_cast<float>(read_value());
    } else if (legend_keyword(word, "yshift")) {
      // Used by draw_divisions, not here: it moves the labels of the vertical scale to the left.
      bar.scale_shift = read_signed_amount("Expected shift of legend for y-axis");
    } else if (legend_keyword(word, "range")) {
      // The two declarators are evaluated from left to right, so the first number read is the low
      // end.
      const double low = read_value(), high = read_value();
      if (!(low < high)) err_abort("End of range must be larger than beginning");
      // A tenth of the range unless "/" gives a number of parts or "=" gives the step itself. From
      // 0 to 50, "/5" makes a step of 10 and the labels 0, 10, 20, 30, 40 and 50.
      double step = (high - low) * 0.1;
      if (peek_nonblank() == '/') {
        input_getc();
        const int parts = read_count("number of divisions for range");
        if (parts < 1) err_abort("Syntax error: value needed for", "number of divisions for range");
        step = (high - low) / parts;
      } else if (peek_nonblank() == '=') {
        input_getc();
        step = read_amount("tick mark extension for range");
        if (!(step > 0)) err_abort("Syntax error: value needed for", "tick mark extension for range");
      }
      // Tested before the first label is written, so a refused range adds nothing to the file.
      if ((high - low) / step > max_scale_steps) err_abort("Step too small for the range");
      const float y = base_y + 80;
      auto label = [&](double m) {
        float x = static_cast<float>((m - low) / (high - low) * bar.W + bar.X0 + bar.left), yy = y;
        if (bar.once && angle != 0) {
          x = bar.once_x;
          yy = bar.once_y;
        }
        write_legend_text(x, yy, angle, bar.once && angle != 0, number_with_macro_digits(m));
      };
      // Values from the start by whole steps (no drift from summing), the
      // end always written.
      const double slack = (high - low) * 1e-9;
      for (long long k = 0;; ++k) {
        const double m = low + k * step;
        if (m >= high - slack) break;
        label(m);
      }
      label(high);
    } else if (legend_keyword(word, "all")) {
      if (bar.once) err_abort("Either use \"columns\" or \"at\" --not both");
      double add = 0;
      int every = 1;
      // With "+1" and "/5" the labels read 1, 6, 11 and stand under slots 0, 5, 10: the number is
      // shifted, the position is not.
      if (peek_nonblank() == '+') {
        input_getc();
        add = read_value();
      }
      if (peek_nonblank() == '/') {
        input_getc();
        every = read_count("division");
        if (every < 1) err_abort("Syntax error: value needed for", "division");
      }
      bar.legend_slot = 0;
      char text[64];
      for (int n = 0; n <= bar.columns; n += every) {
        std::snprintf(text, sizeof text, "%g", n + add);
        write_legend_text(slot_x(bar.legend_slot), base_y + 80, angle, false, text);
        bar.legend_slot += every;
      }
    } else {
      // The word already read is the start of the text, and everything up to ";" belongs to it.
      const std::string text = read_text_to_end(word, "Legend too long (max=1000 characters)");
      if (static_cast<int>(text.size()) > max_text_length) err_abort("Legend too long (max=1000 characters)");
      const bool at_used = bar.once;
      const float x = at_used ? bar.once_x : slot_x(bar.legend_slot);
      const float y = at_used ? bar.once_y : base_y + 60;
      write_legend_text(x, y, angle, at_used, text);
      // A text placed with `at` uses up that position and leaves the slot count alone, so the next
      // plain text goes under the slot it would have had anyway.
      if (at_used) bar.once = false;
      else ++bar.legend_slot;
      return;
    }
  }
  end_command();
}

// Draws horizontal lines with labels at given values ("="), at a fixed step ("/"), or as a number
// of equal parts. The first two need usmax to turn values into heights; equal parts work without
// it, but then have no labels.
void draw_divisions() {
  const float low = usmin > 0 ? usmin : 0;
  const float range = usmin > 0 ? bar.usmax - usmin : bar.usmax;
  const float x1 = bar.X0 + bar.left, x2 = bar.X0 + bar.left + bar.W;
  char label_format[96];
  // Doubled percent signs survive this call, so the result is a format for three numbers: x, y and
  // the value with float_digits_macro decimals.
  std::snprintf(label_format, sizeof label_format, "<text x=\"%%.1f\"  y=\"%%.1f\" stroke-width=\"1\"> %%.%if </text>\n",
                float_digits_macro);
  // Labels start 50 to the left of the frame, at x = 25 with the default margin, and further left
  // by the `yshift` of the legend command.
  const float label_x = bar.X0 + bar.left - (bar.scale_shift + 50);
  // Maps a value to its height in the frame. With usmin 20, usmax 100 and a height of 300, the
  // value 60 lies at 350 - 300 * 40 / 80 = 200 in the first tile.
  auto y_of = [&](float v) { return bar.Y0 + 50 + bar.H - bar.H * (v - low) / range; };
  auto line = [&](float y) {
    std::fprintf(bar.file, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"grey\" stroke-width=\"1\"/>\n",
                 x1, y, x2, y);
  };
  auto label = [&](float y, double v) { std::fprintf(bar.file, label_format, label_x, y, v); };
  // Has to be called before y_of, which divides by range.
  auto need_usmax = [&]() {
    if (!(bar.usmax > 0))
      err_abort("To set divisions at actual values, you need to first define \"usmax\"");
    if (!(range > 0)) err_abort("Cannot divide the scale: \"usmax\" must be larger than \"usmin\"");
  };
  int c = peek_nonblank();
  if (c == '=') {
    input_getc();
    need_usmax();
    // Labels inherit the scale font from this group; the group opened at the end of the function
    // brings the normal size back.
    restart_group(bar.scale_font);
    while (!at_end()) {
      const float v = static_cast<float>(read_value());
      if (v > bar.usmax) err_printf("Position of division can't be greater than \"usmax\" (%g)", bar.usmax);
      // Values under the bottom of the scale are passed over, while one above the top stops the
      // command.
      if (usmin > 0 && v < usmin) continue;
      line(y_of(v));
      label(y_of(v), v);
    }
  } else if (c == '/') {
    input_getc();
    need_usmax();
    const float step = read_amount("division");
    // A step of 0 would never reach the top.
    if (!(step > 0)) err_abort("Syntax error: value needed for", "division");
    // The lines start at low, which is not negative, so usmax / step limits their number.
    if (bar.usmax / step > max_scale_steps) err_abort("Step too small for the range");
    if (step <= bar.usmax) {
      restart_group(bar.scale_font);
      for (long long k = 0;; ++k) {
        // Each value is computed from the start, so rounding errors do not add up. With usmin 20,
        // usmax 100 and a step of 30, the lines are at 20, 50 and 80.
        const float v = low + k * step;
        if (v > bar.usmax) break;
        line(y_of(v));
        label(y_of(v), v);
      }
    }
  } else {
    const int parts = read_int_expr();
    if (parts < 0) err_abort("Must give number of divisions");
    // With 0 parts the heights below would be divided by zero.
    if (parts == 0) err_abort("Must give number of divisions");
    if (parts > max_scale_steps) err_abort("Step too small for the range");
    const bool labels = bar.usmax > 0;
    if (labels) restart_group(bar.scale_font);
    // Draws one line more than there are parts, since the bottom and the top of the frame both get
    // one. Four parts of a scale from 20 to 100 are labelled 20, 40, 60, 80 and 100.
    for (int i = 0; i <= parts; ++i) {
      const float y = bar.Y0 + 50 + bar.H - bar.H * i / parts;
      line(y);
      if (labels) label(y, usmin > 0 ? usmin + i * range / parts : i * bar.usmax / parts);
    }
  }
  end_command();
  restart_group(bar.font);
}

// Colours one rectangle per matrix element: the first dimension runs from left to right and the
// second from the bottom up. The cells always fill the frame, whatever the size of the array.
void draw_heatmap() {
  NamedArray a = read_array_word("Variable name expected after \"barplot heat\"");
  end_command();
  const int dims = var_dim_count(a.var);
  if (dims != 2) err_printf("Option \"barplot heat\" uses 2-dim arrays; %s is %i-dim", a.word.c_str(), dims);
  const int rows = var_dim_sizes(a.var)[0], cols = var_dim_sizes(a.var)[1];
  std::fprintf(bar.file, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" style=\"fill:rgb", bar.left - 2,
               bar.upper + 48, bar.W + 4, bar.H + 4);
  std::fputs("(255,255,255);stroke:black;stroke-width:3\" />\n", bar.file);
  const float cell_w = bar.W / rows, cell_h = bar.H / cols;
  for (int i = 0; i < rows; ++i) {
    // The array's own cells hold the starts of its rows, so each is checked for room for a whole
    // row before it is used.
    const double row = cell_value(a.var + i);
    if (row < 0 || row + cols > var_count) err_abort("Variable does not exist");
    const float x = bar.X0 + bar.left_at_open + i * bar.W / rows;
    for (int j = 0; j < cols; ++j) {
      const float y = bar.Y0 + 50 + bar.H - (j + 1) * bar.H / cols;
      // The colour is packed into one number, red in the highest of three bytes. The value 66051
      // is 1 * 65536 + 2 * 256 + 3 and gives red 1, green 2, blue 3.
      const int v = static_cast<int>(cell_value(static_cast<int>(row) + j));
      const int r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
      std::fprintf(bar.file, "<rect x=\"%.3f\" y=\"%.3f\" width=\"%.3f\" height=\"%.3f\" style=\"fill:rgb", x, y, cell_w,
                   cell_h);
      // The outline has the colour of the cell, so no grid shows between neighbours.
      std::fprintf(bar.file, "(%i,%i,%i);stroke:rgb(%i,%i,%i);stroke-width:1\" />\n", r, g, b, r, g, b);
    }
  }
}

}  // namespace

// Picks the subcommand, which reads the rest of the command itself, and afterwards looks for write
// errors.
void cmd_barplot() {
  check_macro_command("barplot");
  mark_setting_command();
  if (at_end() || read_name() == 0) err_abort("Option expected for \"barplot\"");
  // The position of a word is its case number in the switch, so the order here, the loop limit of
  // 12 and the cases must change together. The first fitting word wins: "us" means "usmax".
  static const char* const options[] = {"open",  "close", "plot",   "usmax",  "usmin", "font",
                                        "title", "reset", "legend", "divide", "graph", "heatmap"};
  int option = -1;
  for (int i = 0; i < 12 && option < 0; ++i)
    if (is_option(options[i])) option = i;
  if (option < 0) err_abort("Unrecognized option for \"barplot\":", token);
  // Opening is handled before the test for an open file, as it is the one subcommand that does not
  // need one.
  if (option == 0) {
    open_file();
    return;
  }
  if (!bar.file) err_abort("Must open barplot file first (with \"barplot open filename\")");
  switch (option) {
    case 1:
      end_command();
      close_file();
      return;
    case 2:
      plot_bars();
      break;
    case 3:
      bar.usmax = read_scale_end("usmax");
      end_command();
      break;
    case 4:
      usmin = read_scale_end("usmin");
      end_command();
      break;
    case 5:
      set_font();
      break;
    case 6:
      write_title();
      break;
    case 7:
      reset_settings();
      break;
    case 8:
      write_legend();
      break;
    case 9:
      draw_divisions();
      break;
    case 10:
      select_tile();
      break;
    default:
      draw_heatmap();
  }
  // Catches a failed write, such as on a full disk, at the command where it shows up and not only
  // at the close.
  check_writes();
}

// Registered by open_file as the finisher of an open picture. It writes the trailer as a normal
// close does, and end_file takes it off the list.
void finish_barplot_file() {
  int error = 0;
  if (!end_file(&error)) tell_write_failure(write_failure_text(bar.name, error));
}

// The option words are repeated here by hand, so a change to an option has to be made in this text
// as well.
void print_barplot_help() {
  static const char* const lines[] = {
      "Makes bar plots or heat maps of user arrays as SVG files; call it repeatedly",
      "to open a file, plot into it and close it:",
      "  open FILE [options] ;  open the file; options:",
      "      nofill, size W H (frame size), color R G B (frame fill), font F,",
      "      numcols N (bar slots), extrax V (left margin), extray V (upper margin),",
      "      separation S, width CW (of bars), tiled C x R (frames in columns and rows)",
      "  close               finish and close the file",
      "  plot ARRAY [options]  one bar per element; options: notch N, color R G B,",
      "      upcolor R G B (above the bar), usmax N, usmin N",
      "  plot empty [N]      skip one (or N) bar slots",
      "  usmax N, usmin N    values at the top and bottom of the frame (0 = none)",
      "  font [italics|normal] [N] [scale N]  style and size of texts and scale",
      "  title [+|-P] TEXT   title of the frame (shifted P points)",
      "  reset [plot] [width CW] [shift V] [separation S] [numcols N]",
      "      plot: start again at the first slot (to overlay plots)",
      "  legend [at X Y] [angle A] [yshift V] TEXT  text under the next slot",
      "  legend range L H [/N | =D]  scale labels from L to H",
      "  legend all [+N] [/K]  slot numbers (every K-th, plus N)",
      "  legend move V       move the legends down by V",
      "  divide N | / D | = V1 V2 ...  scale lines: N parts, every D, or at values",
      "  graph C R           go to the frame at column C, row R of a tiled file",
      "  heatmap ARRAY       a 2-dim array as coloured cells (value = R*65536+G*256+B)",
  };
  for (const char* line : lines) out_printf("    %s\n", line);
}
