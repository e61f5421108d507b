/*
 * Reads landmark blocks of a data matrix, keeps their points in per-taxon tables, writes them out
 * again as text and parses references to configurations and points. Reading has two stages:
 * read_landmark_block takes one row at a time and parks its points at the arena's high end, then
 * finish_landmark_data moves them to the low end, checks the counts and fills the gaps. The flat
 * landmark numbering and the weights come into being in that second stage, and the writers depend
 * on both. The state between rows sits in one file-wide record and in global tables, so only one
 * matrix can be in progress at a time.
 */
#include "landmarks/landmark_blocks.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"

namespace {

// The reading state of one matrix.
struct BlockReading {
  std::vector<LandmarkPoint> point_buffer;  // lmark_maxpoints points, kept between reads
  // Set by the first row of a block; the later rows start again from this configuration number, so
  // that their configurations line up with it.
  int block_first_config = 0;
  int current_config = 0;
  unsigned char* read_mark = nullptr;  // the arena's high end at the first block
};
BlockReading reading;

// Separators are returned as their own character, so this value must differ from each of them and
// from the end of line.
constexpr int token_number = 'N';

[[noreturn]] void format_error(int dims) {
  if (dims == 2) err_abort("Format for 2-dim landmark data:  X1,Y1  X2,Y2 ... Xn,Yn | (new character)");
  err_abort("Format for 3-dim landmark data:  X1,Y1,Z1  X2,Y2,Z2 ... Xn,Yn,Zn | (new character)");
}

// Blanks, tabs and carriage returns are skipped, not the end of line. A
// number start is left unread; separators are taken; the end of line is
// left unread.
int next_landmark_token() {
  for (;;) {
    const int c = input_getc();
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c <= 0 || c == '\n') {
      input_ungetc();
      return '\n';
    }
    // A slash is reported like a number start and sorted out by read_landmark_block. A plus sign
    // is not left unread as the minus is: it is consumed and returned as itself.
    if (is_digit(c) || c == '.' || c == '-' || c == '/') {
      input_ungetc();
      return token_number;
    }
    if (c == '+' || c == ',' || c == '|' || c == '?') return c;
    err_printf("Found \"%c\" when expecting number or separator in block of landmarks", c);
  }
}

// A coordinate: an optional sign, then an unsigned number.
double read_landmark_coord(int dims) {
  int c = input_getc();
  while (c == ' ' || c == '\t' || c == '\r') c = input_getc();
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = input_getc();
  }
  if (!is_digit(c) && c != '.') format_error(dims);
  input_ungetc();
  const double v = read_real();
  // The sign has already been taken above, so a value below zero at this point is no valid
  // coordinate.
  if (v < 0) format_error(dims);
  return negative ? -v : v;
}

// Gives each taxon a row with ten more entries. Only the small records are copied; the points they
// refer to stay where they are. The capacity is raised last, because the copy loop still needs the
// old one.
void widen_config_rows() {
  const int wider = config_capacity + 10;
  for (int t = 0; t < ntax; ++t) {
    ConfigPoints* row = ram_new_zero<ConfigPoints>(static_cast<size_t>(wider));
    for (int k = 0; k < config_capacity; ++k) row[k] = config_points[t][k];
    config_points[t] = row;
  }
  config_capacity = wider;
}

void allocate_tables() {
  // The mark must be taken before the first points are stored at the high end, since
  // finish_landmark_data releases back to it.
  reading.read_mark = ram_high_mark();
  const size_t chars = static_cast<size_t>(nchar) + 1;
  landmark_ambiguity = ram_new_zero<uint32_t>(chars);
  config_npoints = ram_new_zero<int>(chars);
  config_first_landmark = ram_new_zero<int>(chars);
  char_config = ram_new<int>(chars);
  // -1 stands for a character without a configuration; 0 would not do, as it is a valid
  // configuration number.
  for (size_t i = 0; i < chars; ++i) char_config[i] = -1;
  config_dims = ram_new_zero<unsigned char>(chars);
  landmark_connections = reinterpret_cast<int(*)[2]>(ram_new_zero<int>(2 * static_cast<size_t>(max_connections)));
  connection_count = 0;
  config_points = ram_new<ConfigPoints*>(static_cast<size_t>(ntax) + 1);
  // The row length here must agree with config_capacity, which is what decides when the rows are
  // widened.
  for (int t = 0; t < ntax; ++t) config_points[t] = ram_new_zero<ConfigPoints>(10);
  config_capacity = 10;
  config_count = 0;
}

// The points read for one configuration of one taxon, kept at the arena's
// high end until the matrix is finished.
void store_config_points(int taxon, int config, int count) {
  // Points hold doubles and need their alignment. When the high mark is a multiple of 4 but not of
  // 8, one 4-byte allocation closes the gap.
  if (reinterpret_cast<uintptr_t>(ram_high_mark()) % alignof(LandmarkPoint)) ram_alloc_top(4);
  auto* points = static_cast<LandmarkPoint*>(ram_alloc_top(static_cast<size_t>(count) * sizeof(LandmarkPoint)));
  std::memcpy(static_cast<void*>(points), reading.point_buffer.data(), static_cast<size_t>(count) * sizeof(LandmarkPoint));
  config_points[taxon][config] = ConfigPoints{points, count};
}

}  // namespace

// Drops the mark without releasing anything, so that a later finish_landmark_data does not release
// to a position that no longer applies.
void forget_block_reading() { reading.read_mark = nullptr; }

// Reads the rest of one taxon's row, beginning at character c, and returns the number after the
// last character read. With c = 4 the row "1,1 2,2 | 3,3" makes characters 4 and 5 and returns 6.
// The first row of a block defines its configurations; later rows only add points to them.
int read_landmark_block(int c, int dims, int taxon, int first_row) {
  landmark_reading = 1;
  // The buffer is rebuilt only when the maximum has changed. After a failed allocation it is
  // emptied, so its size differs from the maximum and the next call tries again.
  if (reading.point_buffer.size() != static_cast<size_t>(lmark_maxpoints)) {
    try {
      reading.point_buffer.assign(static_cast<size_t>(lmark_maxpoints), LandmarkPoint{});
    } catch (const std::bad_alloc&) {
      reading.point_buffer.clear();
      err_printf(
          "Cannot allocate memory to read %i landmarks per configuration\nChange maximum (with \"lmark maxpoints\") "
          "and try again",
          lmark_maxpoints);
    }
  }
  if (!config_points) allocate_tables();
  if (first_row) reading.block_first_config = config_count;
  reading.current_config = reading.block_first_config;
  int count = 0;
  // Ends the configuration being read.
  auto complete = [&]() {
    if (c >= nchar) err_abort("Too many landmark configurations (number of characters set too low?)");
    const int k = reading.current_config;
    // Only the first row creates configurations: it ties the character to its number, marks it as
    // landmark data and records the point count and dimension. The row tables are widened before
    // the new number is used as an index.
    if (first_row) {
      if (config_count >= config_capacity) widen_config_rows();
      char_config[c] = k;
      CharRecord& r = char_records[c];
      r.char_type = type_landmark;
      r.additive = 1;
      r.sankoff = 0;
      config_npoints[k] = count;
      config_dims[k] = static_cast<unsigned char>(dims);
      ++config_count;
    }
    // A row with more configurations than the block's first row is left to
    // the matrix reader's row check; nothing is stored beyond the table.
    if (k < config_count) {
      store_config_points(taxon, k, count);
      config_dims[k] = static_cast<unsigned char>(dims);
    }
    ++c;
    ++reading.current_config;
    count = 0;
  };
  auto add_point = [&](const LandmarkPoint& p) {
    if (count >= lmark_maxpoints)
      err_printf(
          "Too many points for configuration %i (maximum=%i)\nChange the maximum with \"lmark maxpoints\" and try "
          "again",
          reading.current_config, lmark_maxpoints);
    reading.point_buffer[static_cast<size_t>(count++)] = p;
  };
  int token = next_landmark_token();
  for (;;) {
    if (token == '\n') {
      // The last configuration of a row needs no bar after it. The count test means that a
      // trailing bar, or two bars in a row, makes no empty configuration.
      if (count > 0) complete();
      return c;
    }
    if (token == '|') {
      if (count > 0) complete();
    } else if (token == '?') {
      // One question mark stands for a whole point, whatever the dimension.
      add_point(missing_point);
    } else if (token == ',') {
      // A comma where a point would begin is skipped.
    } else if (token == token_number || token == '+') {
      // After a plus the sign is already consumed, so "+3,4" goes on at the 3. After a number
      // token nothing has been consumed, so the first character is looked at here: a slash is
      // dropped and another one is put back for read_landmark_coord.
      if (token == token_number) {
        const int first = input_getc();
        if (first == '/') {
          token = next_landmark_token();
          continue;
        }
        input_ungetc();
      }
      LandmarkPoint p;
      p.x = read_landmark_coord(dims);
      if (next_landmark_token() != ',') format_error(dims);
      p.y = read_landmark_coord(dims);
      if (dims == 3) {
        if (next_landmark_token() != ',') format_error(dims);
        p.z = read_landmark_coord(dims);
      }
      add_point(p);
    }
    token = next_landmark_token();
  }
}

// Must run after the last row has been read. It turns the parked points into the final tables, and
// leaves the entries for taxa without data pointing at rows of missing points.
void finish_landmark_data() {
  if (config_count == 0) {
    landmark_reading = 0;
    return;
  }
  // Final arrays at the low end; the high end goes back.
  for (int t = 0; t < ntax; ++t)
    for (int k = 0; k < config_count; ++k) {
      ConfigPoints& e = config_points[t][k];
      // A taxon that had no row in this block has no points yet; it gets its missing points
      // further down, once the counts are settled.
      if (!e.points) continue;
      LandmarkPoint* final_points = ram_new<LandmarkPoint>(static_cast<size_t>(e.count));
      std::memcpy(static_cast<void*>(final_points), e.points, static_cast<size_t>(e.count) * sizeof(LandmarkPoint));
      e.points = final_points;
    }
  // The release must come after the copying, because until then the points still live in the
  // memory being given back.
  if (reading.read_mark) ram_release_top(reading.read_mark);
  reading.read_mark = nullptr;
  config_first_landmark[0] = 0;
  // Running sum that gives each configuration its first number in the flat landmark order: counts
  // of 5, 3 and 4 give starts 0, 5 and 8.
  for (int k = 1; k < config_count; ++k) config_first_landmark[k] = config_first_landmark[k - 1] + config_npoints[k - 1];
  for (int k = 0; k < config_count; ++k) {
    int expected = -1;
    for (int t = 0; t < ntax; ++t) {
      const ConfigPoints& e = config_points[t][k];
      if (!e.points) continue;
      // The first taxon that has points sets the expected count, and the taxa after it must match.
      // Taxa without points are passed over and do not count as a mismatch.
      if (expected < 0) {
        expected = e.count;
      } else if (e.count != expected) {
        // Looks up the character that owns this configuration, because the message speaks of
        // characters and not of configuration numbers.
        int holder = 0;
        while (holder < nchar && char_config[holder] != k) ++holder;
        err_printf(
            "\nLandmark data must contain the same number of points for each taxon,\nbut taxon %i (%s) has %i points "
            "for char. %i (previous taxa have %i points)\n",
            t, taxon_names[t], e.count, holder, expected);
      }
    }
    if (expected > 0) config_npoints[k] = expected;
  }
  for (int k = 0; k < config_count; ++k)
    for (int t = 0; t < ntax; ++t) {
      ConfigPoints& e = config_points[t][k];
      if (e.points) continue;
      LandmarkPoint* points = ram_new<LandmarkPoint>(static_cast<size_t>(config_npoints[k]) + 1);
      for (int p = 0; p < config_npoints[k]; ++p) points[p] = missing_point;
      // The count stays 0 although the points exist. That is how write_landmark_block tells a
      // taxon without data from one that was read.
      e = ConfigPoints{points, 0};
    }
  landmark_count = 0;
  for (int k = 0; k < config_count; ++k) landmark_count += config_npoints[k];
  const size_t n = static_cast<size_t>(landmark_count) + 1;
  landmark_weights = ram_new<double>(n);
  landmark_factors = ram_new<double>(n);
  landmark_minima = ram_new<double>(n);
  // The arrays are indexed by flat landmark number and have one spare entry. Weight 1 makes each
  // landmark count from the start; a weight of 0 is what the '-' mode of the writer leaves out.
  for (size_t l = 0; l < n; ++l) {
    landmark_weights[l] = 1.0;
    landmark_factors[l] = -1.0;
    landmark_minima[l] = -1.0;
  }
  landmark_reading = 0;
}

// ---- Writing -----------------------------------------------------------

std::string coordinate_format() {
  char format[16];
  // The doubled percent sign leaves one in the result, so a precision of 3 gives "%+.3f" and 1.5
  // prints as +1.500. The forced plus is accepted by the block reader.
  std::snprintf(format, sizeof format, "%%+.%if", float_precision);
  return format;
}

// True when at least one point of the configuration has a weight other than zero; a character that
// is no landmark configuration gives false.
bool landmark_char_weighted(int c) {
  const int k = landmark_config_of(c);
  if (k < 0) return false;
  for (int p = 0; p < config_npoints[k]; ++p)
    if (landmark_weights[config_first_landmark[k] + p] != 0.0) return true;
  return false;
}

namespace {

// Writes a point in the form the reader takes, with commas inside the point and blanks before it.
// A missing point becomes a single question mark.
void append_point(std::string& line, const LandmarkPoint& p, int dims, const char* format) {
  if (!point_observed(p)) {
    line += "   ?   ";
    return;
  }
  char text[200];
  line += "  ";
  std::snprintf(text, sizeof text, format, p.x);
  line += text;
  line += ',';
  std::snprintf(text, sizeof text, format, p.y);
  line += text;
  if (dims == 3) {
    line += ',';
    std::snprintf(text, sizeof text, format, p.z);
    line += text;
  }
}

// Decides what is written. Mode '-' keeps active characters and points with a weight other than
// zero, mode '!' follows the two selection arrays, where null selects everything, and other modes
// let everything through.
struct BlockFilter {
  int mode;
  const signed char* chars;
  const signed char* points;
  bool char_passes(int c) const {
    if (mode == '-') return char_records[c].active != 0;
    if (mode == '!') return !chars || chars[c] > 0;
    return true;
  }
  bool point_passes(int landmark) const {
    if (mode == '!') return !points || points[landmark] > 0;
    if (mode == '-') return landmark_weights[landmark] != 0.0;
    return true;
  }
};

// The record of landmark l (null when the records are not prepared: they
// live under the tree-optimisation lock).
const LandmarkRecord* record_of(int landmark) {
  if (!landmark_records || !opt_lock || landmark >= search_landmark_count) return nullptr;
  return &landmark_records[landmark];
}

}  // namespace

// Writes the characters from first up to but not including end, one line per taxon. In mode '!'
// with a tree, selected internal nodes follow the taxa, with points taken from the landmark
// records.
void write_landmark_block(int first, int end, int mode, const signed char* chars, const signed char* rows,
                          const signed char* points, const int* tree) {
  if (config_count == 0 || first >= end) return;
  const BlockFilter filter{mode, chars, points};
  if (chars) {
    bool any = false;
    for (int c = first; c < end && !any; ++c) any = chars[c] > 0;
    if (!any) return;
  }
  // Looks ahead for one point that passes the filter, so that a block with nothing to show gets no
  // header and no empty rows.
  if (mode == '-' || mode == '!') {
    bool any = false;
    for (int c = first; c < end && !any; ++c) {
      const int k = landmark_config_of(c);
      if (k < 0 || !filter.char_passes(c)) continue;
      for (int p = 0; p < config_npoints[k] && !any; ++p) any = filter.point_passes(config_first_landmark[k] + p);
    }
    if (!any) return;
  }
  const int first_config = landmark_config_of(first);
  // The dimension in the header is that of the first character; if that one is no landmark
  // configuration, 2 is written.
  out_printf("&[ landmark %iD ] ", first_config >= 0 ? config_dims[first_config] : 2);
  out_newline();
  const std::string format = coordinate_format();
  const int rows_end = mode == '!' && tree ? tree_node_count(tree) : ntax;
  for (int t = 0; t < rows_end; ++t) {
    // Internal nodes must be selected explicitly: without a rows array none is written, whereas
    // taxa are then all written in mode '!'.
    if (t >= ntax && !(rows && rows[t] > 0)) continue;
    if (t < ntax) {
      if (mode == '-' && !taxon_active[t]) continue;
      if (mode == '!' && rows && rows[t] <= 0) continue;
    }
    std::string line;
    char name[64];
    if (t >= ntax) {
      std::snprintf(name, sizeof name, "HTU_%-12i ", t);
      line = name;
    } else {
      const std::string word = blanks_as_carets(taxon_print_name(t));
      std::snprintf(name, sizeof name, "%-16s ", word.c_str());
      // Names shorter than 16 characters are padded into a column. Longer ones bypass the fixed
      // buffer, which would cut them, and get a single blank.
      line = word.size() >= 16 ? word + " " : std::string(name);
    }
    for (int c = first; c < end; ++c) {
      const int k = landmark_config_of(c);
      if (k < 0 || !filter.char_passes(c)) continue;
      bool wrote = false;
      for (int p = 0; p < config_npoints[k]; ++p) {
        const int l = config_first_landmark[k] + p;
        if (!filter.point_passes(l)) continue;
        wrote = true;
        if (t >= ntax) {
          const LandmarkRecord* r = record_of(l);
          append_point(line, r && r->node_points ? r->node_points[t] : missing_point, config_dims[k], format.c_str());
        } else {
          const ConfigPoints& e = config_points[t][k];
          // A count of 0 marks a taxon without data, and its points print as missing.
          append_point(line, e.count > 0 ? e.points[p] : missing_point, config_dims[k], format.c_str());
        }
      }
      // A configuration whose points were all filtered out gets no bar, so the bars separate only
      // what was written.
      if (wrote && c != end - 1) line += " | ";
    }
    out_string(line.c_str());
    out_newline();
  }
}

// Returns point names only when exactly one landmark configuration is selected, null selecting all
// characters; otherwise the list is empty. The pointers are those of state_names and not copies,
// and a null entry ends the list.
std::vector<char*> get_point_names(const signed char* chars) {
  int chosen = -1, count = 0;
  for (int c = 0; c < nchar; ++c)
    if ((!chars || chars[c] > 0) && landmark_config_of(c) >= 0) {
      chosen = c;
      ++count;
    }
  std::vector<char*> names;
  if (count != 1 || !state_names || !state_names[chosen]) return names;
  const int k = char_config[chosen];
  for (int p = 0; p < config_npoints[k]; ++p) names.push_back(state_names[chosen][p]);
  names.push_back(nullptr);
  return names;
}

void print_htu_points(const int* tree, const LandmarkRecord* records, int n) {
  if (!lmark_showhtus) return;
  const std::string format = coordinate_format();
  const int nodes = tree_node_count(tree);
  for (int v = ntax; v < nodes; ++v) {
    // A node number of -1 shows all internal nodes; another value shows just that one.
    if (lmark_showhtu_node != -1 && v != lmark_showhtu_node) continue;
    char name[64];
    std::snprintf(name, sizeof name, "HTU_%-8i ", v);
    std::string line = name;
    for (int i = 0; i < n; ++i) {
      const LandmarkRecord& r = records[i];
      // The records run in landmark order, so a change of configuration between neighbours is
      // where a bar belongs.
      if (i > 0 && r.config != records[i - 1].config) line += " | ";
      append_point(line, r.node_points ? r.node_points[v] : missing_point, r.dims, format.c_str());
    }
    out_string(line.c_str());
    out_newline();
  }
}

// ---- Specifiers ------------------------------------------------------------

namespace {

// A word that begins with ":" matches a name containing the rest; any other
// word a name it begins; both without regard to case.
bool name_matches(const char* word, const char* name) {
  // Points and characters without a name never match, so the callers can pass null entries of
  // their name tables.
  if (!name || !*name) return false;
  if (word[0] == ':') return contains_nocase(name, word + 1) != 0;
  return starts_with_nocase(word, name) != 0;
}

}  // namespace

// Takes a character number or a name and returns the character, not the configuration number. A
// semicolon means that the argument was left out.
int parse_landmark_config() {
  const int next = peek_nonblank();
  if (is_digit(next)) {
    const long long c = read_int();
    check_char_number(c);
    if (landmark_config_of(static_cast<int>(c)) < 0) err_printf("Char. %lli is not a landmark configuration!", c);
    return static_cast<int>(c);
  }
  if (!char_names || next == ';') err_abort("Give a landmark configuration");
  read_token();
  // The first match in character order wins, so a short word that fits several names picks the
  // lowest numbered one.
  for (int c = 0; c < nchar; ++c)
    if (landmark_config_of(c) >= 0 && name_matches(token, char_names[c])) return c;
  err_abort("No landmark configuration called", token);
}

// Returns the point's number within its configuration, counted from 0. The character must already
// be known as a landmark configuration, as parse_landmark_config makes sure, because its
// configuration number is used as an index at once.
int parse_landmark_point(int c) {
  const int k = char_config[c];
  const int n = config_npoints[k];
  const char* name = char_names && char_names[c] && *char_names[c] ? char_names[c] : nullptr;
  const int next = peek_nonblank();
  if (is_digit(next)) {
    const long long p = read_int();
    // Only the upper limit needs a test, since a number that starts with a digit cannot be
    // negative. With 5 points, 0 to 4 are accepted.
    if (p >= n) err_abort("Character", int_text(c), "has only", int_text(n), "points");
    return static_cast<int>(p);
  }
  char** names = state_names ? state_names[c] : nullptr;
  // Without point names a word cannot be resolved, so the message gives the valid range of numbers
  // instead.
  if (!names || next == ';') {
    if (name) err_printf("Specify a landmark (0-%i) for config. %i (%s)", n - 1, c, name);
    err_printf("Specify a landmark (0-%i) for config. %i", n - 1, c);
  }
  read_token();
  for (int p = 0; p < n; ++p)
    if (name_matches(token, names[p])) return p;
  if (name) err_printf("No landmark called %s in config. %i (%s)", token, c, name);
  err_printf("No landmark called %s in config. %i", token, c);
}
