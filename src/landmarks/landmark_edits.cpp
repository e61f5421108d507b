// The data subcommands of `lmark`: tables by character, connections,
// ambiguity choices, axis swaps, rescaling, factors and weights.
#include <cstdio>
#include <vector>

#include "data/data_status.h"
#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "engine/optimisation.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/tables.h"
#include "landmarks/landmark_blocks.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_queries.h"
#include "landmarks/landmark_scores.h"
#include "landmarks/lmark_command.h"

namespace {

// Passes the title and the per-character layout through globals, so both are set just before
// printing. values must hold at least nchar entries; callers allocate one more, which keeps the
// vector non-empty even with no characters.
void print_char_table(const char* title, const std::vector<int>& values) {
  std::snprintf(table_title, sizeof table_title, "%s", title);
  char_value_table = 1;
  print_int_table(0, nchar, values.data());
  out_newline();
}

void require_landmark_data() {
  if (config_count == 0) err_abort("No landmark data read!");
}

// The records exist for the listings.
void prepare_if_needed() {
  // Either lock being held means the listing must use what is already there instead of preparing
  // again.
  if (!opt_lock && !search_lock) prepare_optimization();
}

// Prints the values as "=value character/point" entries closed by ";", a form close to the "=value
// list / points" groups that set_values reads.
void list_values(const char* title, bool factors) {
  prepare_if_needed();
  out_printf("%s", title);
  out_newline();
  for (int c = 0; c < nchar; ++c) {
    const int k = landmark_config_of(c);
    if (k < 0) continue;
    const int n = config_npoints[k];
    for (int p = 0; p < n; ++p) {
      const int l = config_first_landmark[k] + p;
      // Once prepared, the factor in use comes from the record, since the table may hold only the
      // -1.0 that "=*" stores.
      double v = factors ? (landmark_records && opt_lock ? landmark_records[l].factor : landmark_factors[l])
                         : landmark_weights[l];
      // A negative weight is the "=*" marker, so it is listed as the plain weight 1.
      if (!factors && v < 0) v = 1.0;
      out_printf("  =%-2.3f %3i/%-3i  ", v, c, p);
      // Four entries go on a row. The second test avoids an empty row: 4 points give one row, 5
      // points break after the fourth.
      if ((p + 1) % 4 == 0 && p + 1 < n) out_newline();
    }
    out_newline();
  }
  out_printf(";");
  out_newline();
}

// Groups "=value list [/ points]"; "=*" gives -1.0.
void set_values(double* table) {
  // Shared by every group of the command, so that the selection reader can remember a warning it
  // has already given.
  bool warned = false;
  while (peek_nonblank() == '=') {
    input_getc();
    double value;
    if (peek_nonblank() == '*') {
      input_getc();
      value = -1.0;
    } else {
      value = read_real();
      // Negative input is refused because -1.0 is reserved for "=*"; zero is accepted.
      if (value < 0) err_abort("Expected a value after \"=\"");
    }
    const LandmarkSelection s = read_landmark_selection(warned);
    for (int c = 0; c < nchar; ++c) {
      const int k = landmark_config_of(c);
      if (k < 0 || s.chars[static_cast<size_t>(c)] <= 0) continue;
      for (int p = 0; p < config_npoints[k]; ++p)
        if (s.chosen(c, p)) table[config_first_landmark[k] + p] = value;
    }
  }
  // Runs once after the last group, so that no preparation built from the old values stays in use.
  ram_drop_temporaries();
  release_landmark_preparation();
}

}  // namespace

void print_landmark_dims_table() {
  std::vector<int> values(static_cast<size_t>(nchar) + 1);
  for (int c = 0; c < nchar; ++c) values[static_cast<size_t>(c)] = get_landmark_dims(c);
  print_char_table("Dimensions of characters", values);
}

void print_landmark_numlands_table() {
  std::vector<int> values(static_cast<size_t>(nchar) + 1);
  for (int c = 0; c < nchar; ++c) {
    const int k = landmark_config_of(c);
    values[static_cast<size_t>(c)] = k >= 0 ? config_npoints[k] : table_none;
  }
  print_char_table("Number of landmarks in landmark configurations", values);
}

void list_landmark_chars() {
  const int c = peek_nonblank();
  // Prints a table marking the characters of one dimension. Characters without a configuration
  // count as one-dimensional, and the title is formatted last because it contains the count.
  auto table_of = [](int dims, const char* format) {
    std::vector<int> values(static_cast<size_t>(nchar) + 1);
    int count = 0;
    for (int i = 0; i < nchar; ++i) {
      const int d = landmark_config_of(i) >= 0 ? get_landmark_dims(i) : 1;
      values[static_cast<size_t>(i)] = d == dims ? table_cross : table_blank;
      count += d == dims;
    }
    char title[128];
    std::snprintf(title, sizeof title, format, count);
    print_char_table(title, values);
  };
  if (c == '-' || c == '1') {
    input_getc();
    table_of(1, "One-dimensional characters (%i total):");
  } else if (c == '+') {
    input_getc();
    table_of(2, "Two-dimensional characters (%i total):");
    table_of(3, "Three-dimensional characters (%i total):");
  } else if (c == '2') {
    input_getc();
    table_of(2, "Two-dimensional characters (%i total):");
  } else if (c == '3') {
    input_getc();
    table_of(3, "Three-dimensional characters (%i total):");
  } else if (is_digit(c)) {
    // Digits 1 to 3 were taken by the branches above, so any digit arriving here is out of range.
    err_abort("Characters can be one- to three-dimensional!");
  } else {
    std::vector<int> values(static_cast<size_t>(nchar) + 1);
    for (int i = 0; i < nchar; ++i) values[static_cast<size_t>(i)] = landmark_config_of(i) >= 0 ? get_landmark_dims(i) : 1;
    print_char_table("Dimensions of characters:", values);
  }
}

// Replaces all earlier connections with the pairs read. Pairs can be chained: "0-1-2" stores 0-1
// and then 1-2, because a "-" right after a pair reuses its end point as the next start. A "/"
// moves on to another configuration.
void define_landmark_connections() {
  connection_count = 0;
  int c = parse_landmark_config();
  int last = -1;
  while (peek_nonblank() != ';') {
    if (connection_count >= max_connections)
      err_abort("Sorry, cannot define more than", int_text(max_connections), "connecting lines");
    if (peek_nonblank() == '/') {
      input_getc();
      // A closing "/" before ";" is accepted; -1 makes any later pair without a configuration stop
      // with an error.
      c = peek_nonblank() == ';' ? -1 : parse_landmark_config();
      // A chain cannot run across configurations, since point numbers restart in each one.
      last = -1;
      continue;
    }
    if (c < 0) err_abort("Must specify a landmark configuration");
    int start;
    if (peek_nonblank() == '-') {
      if (last < 0) err_abort("Connections cannot start with \"-\"");
      // The "-" was only peeked at, so the separator check below still finds and consumes it.
      start = last;
    } else {
      start = parse_landmark_point(c);
    }
    if (next_nonblank() != '-') err_abort("Landmarks to connect must be separated by \"-\"");
    const int end = parse_landmark_point(c);
    if (start == end) err_abort("Cannot connect a landmark", int_text(start), "with itself!");
    // Pairs are stored as landmark numbers over the whole data set: with a first landmark of 10,
    // points 0 and 1 become 10 and 11.
    const int base = config_first_landmark[char_config[c]];
    landmark_connections[connection_count][0] = base + start;
    landmark_connections[connection_count][1] = base + end;
    ++connection_count;
    last = end;
  }
}

// With nothing before ";", lists the current choices; otherwise reads groups of up to three axis
// letters, or "*" to clear, each followed by a character list.
void set_ambiguity_choices() {
  if (peek_nonblank() == ';') {
    out_newline();
    out_printf("lmark ambig * . / ");
    for (int c = 0; c < nchar; ++c) {
      if (landmark_config_of(c) < 0 || landmark_ambiguity[c] == 0) continue;
      char letters[4] = {0, 0, 0, 0};
      // Unpacks one letter per byte, lowest byte first; unused bytes are zero and end the string
      // early.
      for (int i = 0; i < 3; ++i) letters[i] = static_cast<char>((landmark_ambiguity[c] >> (8 * i)) & 0xff);
      out_newline();
      out_printf("%s: %i", letters, c);
    }
    out_newline();
    out_printf(";");
    out_newline();
    return;
  }
  int counted = 0;
  for (;;) {
    const int c = peek_nonblank();
    // Setting bit 0x20 folds upper case to lower, so "X" and "x" both pass the test.
    const int lower = c | 0x20;
    if (c != '*' && !(lower >= 'x' && lower <= 'z')) break;
    uint32_t value = 0;
    if (c == '*') {
      input_getc();
    } else {
      bool seen[3] = {false, false, false};
      for (int i = 0; i < 3; ++i) {
        const int d = input_getc();
        const int l = d | 0x20;
        if (!(l >= 'x' && l <= 'z')) {
          // The first character that is not an axis letter belongs to the rest of the group, so it
          // goes back to the input.
          input_ungetc();
          break;
        }
        if (seen[l - 'x']) err_printf("Cannot set %c-coordinate again", l);
        seen[l - 'x'] = true;
        // The first letter goes in the lowest byte, with its case as typed: "xy" gives 0x7978, and
        // the order of the letters is kept.
        value |= static_cast<uint32_t>(d) << (8 * i);
      }
    }
    if (peek_nonblank() == ':') input_getc();
    std::vector<signed char> chars(static_cast<size_t>(nchar) + 1, 0);
    parse_list(chars.data(), nchar, "character", char_names);
    for (int i = 0; i < nchar; ++i)
      if (chars[static_cast<size_t>(i)] > 0 && landmark_config_of(i) >= 0) {
        landmark_ambiguity[i] = value;
        // Counts only landmark characters, so a list naming none of them ends in the warning
        // below.
        ++counted;
      }
    if (peek_nonblank() == '/') input_getc();
  }
  if (counted == 0) warn_user("No characters were set for ambiguity");
  else {
    out_printf("Ambiguity choices set");
    out_newline();
  }
}

void swap_landmark_axes() {
  const int a = next_nonblank(), b = next_nonblank();
  auto axis = [](int c) { return c == 'x' || c == 'y' || c == 'z'; };
  if (!axis(a) || !axis(b)) err_abort("Swap must be a pair of X, Y, or Z");
  if (a == b) err_printf("Can't swap %c with itself", a - 'a' + 'A');
  // Sorting the pair leaves only x-y, x-z and y-z, so one test for each pointer below is enough to
  // find its coordinate.
  const int first = a < b ? a : b, second = a < b ? b : a;
  for (int k = 0; k < config_count; ++k) {
    // A two-dimensional configuration has no z to exchange, so swaps involving z pass over it.
    if ((first == 'z' || second == 'z') && config_dims[k] != 3) continue;
    for (int t = 0; t < ntax; ++t) {
      ConfigPoints& e = config_points[t][k];
      if (e.count == 0) continue;
      for (int p = 0; p < e.count; ++p) {
        LandmarkPoint& q = e.points[p];
        // Swaps involving x leave unobserved points as they are; a y-z swap does not touch x and
        // runs on every point.
        if (first == 'x' && !point_observed(q)) continue;
        double* u = first == 'x' ? &q.x : &q.y;
        double* v = second == 'y' ? &q.y : &q.z;
        std::swap(*u, *v);
      }
    }
  }
  // The coordinates have changed, so the preparation lock is dropped; while it is held,
  // prepare_if_needed would not prepare again.
  ram_unlock_if_held(&opt_lock);
  data_changed = 1;
  out_printf("Swapped %c-%c coordinates", first, second);
  out_newline();
}

void rescale_landmarks() {
  require_landmark_data();
  // The records must exist before the loop, because "=*" takes its scale from their factors.
  if (!landmark_records || !opt_lock) prepare_optimization();
  bool warned = false;
  while (peek_nonblank() == '=') {
    // Minima found by searches belong to the old coordinates, so they are invalidated before any
    // point is rescaled.
    if (landmark_minima_set) invalidate_landmark_minima(1);
    input_getc();
    double scale;
    if (peek_nonblank() == '*') {
      input_getc();
      scale = -1.0;
    } else {
      scale = read_real();
      if (!(scale > 0)) err_abort("Scale must be >= 0 ");
    }
    const LandmarkSelection s = read_landmark_selection(warned);
    for (int c = 0; c < nchar; ++c) {
      const int k = landmark_config_of(c);
      if (k < 0 || s.chars[static_cast<size_t>(c)] <= 0) continue;
      for (int p = 0; p < config_npoints[k]; ++p) {
        if (!s.chosen(c, p)) continue;
        const int l = config_first_landmark[k] + p;
        // "=*" moves the factor in use into the data: with factor 0.5, point (4, 6) becomes (2, 3)
        // and the table factor becomes 1, so it is not applied a second time.
        const double by = scale < 0 ? landmark_records[l].factor : scale;
        landmark_factors[l] = 1.0;
        for (int t = 0; t < ntax; ++t) {
          ConfigPoints& e = config_points[t][k];
          // Taxa without this configuration and unobserved points keep their stored values.
          if (e.count == 0 || !point_observed(e.points[p])) continue;
          e.points[p].x *= by;
          e.points[p].y *= by;
          e.points[p].z *= by;
        }
      }
    }
    data_changed = 1;
  }
  ram_drop_temporaries();
  release_landmark_preparation();
}

void set_landmark_factors() {
  require_landmark_data();
  if (peek_nonblank() == ';') {
    list_values("lmark factors ", true);
    return;
  }
  // The table takes the values as read, including -1.0 for "=*"; no coordinate changes, unlike in
  // rescale_landmarks.
  set_values(landmark_factors);
}

void set_landmark_weights() {
  require_landmark_data();
  if (peek_nonblank() == ';') {
    list_values("lmark wts ", false);
    return;
  }
  set_values(landmark_weights);
}
