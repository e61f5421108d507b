#include "interp/tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/run_state.h"
#include "interp/settings.h"

namespace {

// Code-page-437 box characters; the console and log sinks show them as
// UTF-8 box drawing.
constexpr char box_vertical = '\xb3';
constexpr char box_left_tee = '\xb4';
constexpr char box_top_right = '\xbf';
constexpr char box_bottom_left = '\xc0';
constexpr char box_bottom_tee = '\xc1';
constexpr char box_top_tee = '\xc2';
constexpr char box_horizontal = '\xc4';
constexpr char box_cross = '\xc5';
constexpr char box_bottom_right = '\xd9';
constexpr char box_top_left = '\xda';

// No interruption polling while a table prints.
struct BreakOff {
  unsigned char kept = break_on;
  BreakOff() { break_on = 0; }
  ~BreakOff() { break_on = kept; }
};

// The range setting lasts for one table.
struct RangesOnce {
  ~RangesOnce() {
    table_ranges = 0;
    table_range_highs = nullptr;
  }
};

struct StateNamesOnce {
  ~StateNamesOnce() { state_name_char = -1; }
};

std::string blanks(size_t n) { return std::string(n, ' '); }
std::string rule(size_t n) { return std::string(n, box_horizontal); }

std::string pad_left(const std::string& text, size_t width) {
  return text.size() >= width ? text : blanks(width - text.size()) + text;
}
std::string pad_right(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + blanks(width - text.size());
}
std::string number(long long n) { return std::to_string(n); }

// A rule across the cells of a boxed table: start, then for each of columns
// cells the joint and a cell's width of rule, then end.
std::string rule_across(std::string start, char joint, int columns, size_t field, char end) {
  for (int c = 0; c < columns; ++c) {
    start += joint;
    start += rule(field);
  }
  start += end;
  return start;
}

// Sends one whole line, in pieces small enough that the output line never
// drops one (a row of ten wide cells can pass its size).
void send_line(const std::string& line) {
  constexpr size_t piece = 1024;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t n = std::min(piece, line.size() - pos);
    if (output_length + n + 2 >= static_cast<size_t>(output_line_size)) out_flush();
    out_string(line.substr(pos, n).c_str());
    pos += n;
  }
  out_newline();
}

void print_title() {
  if (table_title[0]) out_words(table_title);
}

int first_item(int first) { return first < 0 ? 0 : first; }

// The two halves of a range entry; 0xFFFF in either means none.
unsigned range_low(int v) { return static_cast<unsigned>(v) & 0xFFFFu; }
unsigned range_high(int v) { return (static_cast<unsigned>(v) >> 16) & 0xFFFFu; }
bool range_empty(int v) { return range_low(v) == 0xFFFFu || range_high(v) == 0xFFFFu; }

// Item i of a range table, from the packed halves or from the two arrays.
struct RangeEntry {
  long long low = 0, high = 0;
  bool empty = true;
};
RangeEntry range_entry(const int* values, int i) {
  RangeEntry e;
  if (table_range_highs) {
    e.empty = values[i] < 0;
    e.low = values[i];
    e.high = table_range_highs[i];
  } else {
    e.empty = range_empty(values[i]);
    e.low = range_low(values[i]);
    e.high = range_high(values[i]);
  }
  return e;
}

// Real tables have no ranges; a first item below 0 means 0.
int real_table_first(int first) {
  if (table_ranges) err_abort("Can't print double table with floats! - called by", current_command);
  return first_item(first);
}

// The macro language takes the values instead of the display.
int copy_real_values(int first, int end, const double* values) {
  macro_hooks.copy_real_table(end > first ? end - first : 0, values + first);
  return 1;
}

// The macro language takes the values instead of the display.
int copy_int_values(int first, int end, const int* values) {
  if (table_ranges) err_abort("Sorry, cannot copy tables of ranges into variables");
  first = first_item(first);
  macro_hooks.copy_int_table(end > first ? end - first : 0, values + first);
  return 1;
}

// The frame shared by the boxed tables: a header of column numbers 0 to 9,
// rows of ten items starting at multiples of 10, each cell "|" and
// 6 + extra characters from cell(item).
template <class CellText>
void print_boxed_frame(int first, int end, int extra, CellText cell) {
  const size_t field = 6 + static_cast<size_t>(extra);
  const int columns = std::min(10, end);
  const int row_start = first / 10 * 10;
  const int last_row = (end - 1) / 10 * 10;
  // The label column holds "|" and the row's first item in 6 (wider only
  // for item numbers of more than six digits).
  const size_t label = std::max<size_t>(6, number(last_row).size());
  print_title();

  std::string line = rule_across(blanks(label + 1) + box_top_left + rule(field), box_top_tee, columns - 1,
                                 field, box_top_right);
  send_line(line);

  line = blanks(label + 1);
  for (int c = 0; c < columns; ++c) {
    line += box_vertical;
    line += "    +";
    line += static_cast<char>('0' + c);
    line += blanks(static_cast<size_t>(extra));
  }
  line += box_vertical;
  send_line(line);

  line = rule_across(box_top_left + rule(label), box_cross, columns, field, box_left_tee);
  send_line(line);

  for (int row = row_start; row < end; row += 10) {
    line = box_vertical + pad_left(number(row), label);
    int row_end = std::min(end, row + 10);
    for (int i = row; i < row_end; ++i) {
      line += box_vertical;
      line += i < first ? blanks(field) : cell(i);
    }
    if (row_end == end) {
      for (int c = row_end - row; c < columns; ++c) {
        line += box_vertical;
        line += blanks(field);
      }
    }
    line += box_vertical;
    send_line(line);
  }

  line = rule_across(box_bottom_left + rule(label), box_bottom_tee, columns, field, box_bottom_right);
  send_line(line);
}

// A six-character code placed in a cell of 6 + extra characters.
std::string code_cell(const char* code, int extra) {
  return blanks(static_cast<size_t>(extra / 2)) + code + blanks(static_cast<size_t>(extra - extra / 2));
}

const char* int_code_text(int v) {
  switch (v) {
    case table_none: return table_ranges ? "  --- " : "    --";
    case table_yes: return "    Y ";
    case table_no: return "    N ";
    case table_blank: return "      ";
    case table_cross: return "    X ";
    default: return "  ??? ";
  }
}

// Decimals of a real value of an item. In a table of characters without
// implied weighting, when there are continuous characters, these print with
// 3 decimals and the others as whole numbers; landmark characters always
// take the precision setting.
int real_decimals(int item) {
  int precision = std::clamp(float_precision, 0, float_precision_max);
  if (!char_value_table || state_name_char >= 0 || kimp_on) return precision;
  return data_hooks.char_decimals(item, precision);
}

// The text of a non-negative real (a negative zero prints as zero).
std::string real_value_text(int item, double v) {
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", real_decimals(item), v + 0.0);
  return text;
}

bool real_shown(double v) { return v >= 0; }

// State names head the items of plain real tables only.
bool state_names_head(bool reals) { return reals && state_name_char >= 0 && char_value_table; }

// Names that head the items of a plain table, or null when numbers do.
const char* item_name(int item, bool reals) {
  if (state_names_head(reals)) {
    char** names = data_hooks.names(NameList::states, state_name_char);
    if (!names) return nullptr;
    if (item < 0 || item >= data_hooks.name_count(NameList::states)) return nullptr;
    return names[item];
  }
  if (char_value_table) {
    if (char** names = data_hooks.names(NameList::characters, 0))
      return item < data_hooks.name_count(NameList::characters) ? names[item] : nullptr;
  }
  if (taxon_value_table && taxname_on) {
    if (char** names = data_hooks.names(NameList::taxa, 0))
      return item < data_hooks.name_count(NameList::taxa) ? names[item] : nullptr;
  }
  return nullptr;
}

bool names_head_items(bool reals) {
  if (state_names_head(reals)) return data_hooks.names(NameList::states, state_name_char) != nullptr;
  return (char_value_table && data_hooks.names(NameList::characters, 0)) ||
         (taxon_value_table && taxname_on && data_hooks.names(NameList::taxa, 0));
}

// The plain layout: listed items in groups, a line of headings over a line
// of values. Values longer than a narrow field take the wide layout, so
// neighbouring numbers never run together.
void print_plain_groups(const std::vector<int>& items, const std::vector<std::string>& texts, bool ranges,
                        bool wide, bool reals) {
  const bool names = names_head_items(reals);
  size_t longest = 0;
  for (const std::string& t : texts) longest = std::max(longest, t.size());
  if (names || ranges || longest > 6) wide = true;
  const size_t field = wide ? std::max<size_t>(14, longest + 1) : 7;
  const size_t per_group = wide ? 5 : 10;
  for (size_t g = 0; g * per_group < items.size(); ++g) {
    size_t from = g * per_group, to = std::min(items.size(), from + per_group);
    std::string heading = names ? "   " : "";
    for (size_t i = from; i < to; ++i) {
      if (names) {
        const char* name = item_name(items[i], reals);
        std::string shown = name ? std::string(name).substr(0, 10) : number(items[i]);
        heading += pad_right(shown, field);
      } else if (ranges) {
        heading += pad_left(number(items[i]), field - 6) + blanks(6);
      } else {
        heading += pad_left(number(items[i]), field);
      }
    }
    send_line(heading);
    std::string line;
    for (size_t i = from; i < to; ++i)
      line += (names || ranges) ? pad_right(texts[i], field) : pad_left(texts[i], field);
    send_line(line);
    if (ranges || g == 0) out_newline();
  }
}

void print_plain_header() {
  print_title();
  send_line(blanks(47));
}

}  // namespace

int print_boxed_int_table(int first, int end, const int* values) {
  RangesOnce ranges_once;
  BreakOff break_off;
  if (tables_to_arrays) return copy_int_values(first, end, values);
  first = first_item(first);
  if (first >= end) {
    print_title();
    return 1;
  }
  int extra = 0;
  if (table_ranges) {
    size_t longest = 0;
    for (int i = first; i < end; ++i) {
      const RangeEntry e = range_entry(values, i);
      if (!e.empty) longest = std::max({longest, number(e.low).size(), number(e.high).size()});
    }
    extra = longest > 2 ? 2 * static_cast<int>(longest - 2) : 0;
  } else {
    size_t longest = 0;
    for (int i = first; i < end; ++i)
      if (values[i] >= 0) longest = std::max(longest, number(values[i]).size());
    extra = longest > 6 ? static_cast<int>(longest - 6) : 0;
  }
  const size_t half = static_cast<size_t>(extra / 2) + 2;
  print_boxed_frame(first, end, extra, [&](int i) {
    int v = values[i];
    if (table_ranges) {
      if (v == table_blank) return code_cell(int_code_text(v), extra);
      const RangeEntry e = range_entry(values, i);
      if (e.empty) return code_cell(int_code_text(table_none), extra);
      std::string text(1, ' ');
      text += pad_left(number(e.low), half);
      text += '-';
      text += pad_right(number(e.high), half);
      return text;
    }
    if (v >= 0) return pad_left(number(v), 6 + static_cast<size_t>(extra));
    return code_cell(int_code_text(v), extra);
  });
  return 1;
}

int print_boxed_real_table(int first, int end, const double* values) {
  BreakOff break_off;
  first = real_table_first(first);
  if (tables_to_arrays) return copy_real_values(first, end, values);
  if (first >= end) {
    print_title();
    return 1;
  }
  size_t longest = 0;
  for (int i = first; i < end; ++i)
    if (real_shown(values[i])) longest = std::max(longest, real_value_text(i, values[i]).size());
  const int extra = longest > 5 ? static_cast<int>(longest - 5) : 0;
  const size_t field = 6 + static_cast<size_t>(extra);
  print_boxed_frame(first, end, extra, [&](int i) {
    if (!real_shown(values[i])) return blanks(field);
    return pad_left(real_value_text(i, values[i]), field);
  });
  return 1;
}

int print_plain_int_table(int first, int end, const int* values) {
  RangesOnce ranges_once;
  BreakOff break_off;
  if (tables_to_arrays) return copy_int_values(first, end, values);
  print_plain_header();
  const bool ranges = table_ranges != 0;
  std::vector<int> items;
  std::vector<std::string> texts;
  for (int i = first_item(first); i < end; ++i) {
    int v = values[i];
    if (ranges) {
      const RangeEntry e = range_entry(values, i);
      if (e.empty) continue;
      items.push_back(i);
      // The maximum is left-aligned by the field (6 + 1 + 7 = 14).
      texts.push_back(pad_left(number(e.low), 6) + "-" + number(e.high));
      continue;
    }
    const char* code = v == table_yes ? "Y" : v == table_no ? "N" : v == table_cross ? "X" : nullptr;
    if (v < 0 && !code) continue;
    items.push_back(i);
    texts.push_back(code ? std::string(code) : number(v));
  }
  print_plain_groups(items, texts, ranges, false, false);
  return 1;
}

int print_plain_real_table(int first, int end, const double* values) {
  StateNamesOnce state_names_once;
  BreakOff break_off;
  first = real_table_first(first);
  if (tables_to_arrays) return copy_real_values(first, end, values);
  print_plain_header();
  std::vector<int> items;
  std::vector<std::string> texts;
  for (int i = first; i < end; ++i) {
    if (!real_shown(values[i])) continue;
    items.push_back(i);
    texts.push_back(real_value_text(i, values[i]));
  }
  print_plain_groups(items, texts, false, float_precision > 3, true);
  return 1;
}

void select_table_printers(int flag) {
  optional_tables = flag ? 1 : 0;
  print_int_table = flag ? print_plain_int_table : print_boxed_int_table;
  print_real_table = flag ? print_plain_real_table : print_boxed_real_table;
}

bool plain_tables_selected() { return print_int_table == print_plain_int_table; }

void reset_table_state() {
  table_ranges = 0;
  table_range_highs = nullptr;
  char_value_table = 0;
  taxon_value_table = 0;
  state_name_char = -1;
}
