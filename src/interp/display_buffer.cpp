#include "interp/display_buffer.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress_row.h"
#include "interp/settings.h"
#include "platform/platform.h"

namespace {

// The text area holds NUL-terminated lines; line_start[i] is the offset of
// line i. Lines first_kept to line_count - 1 are complete and intact; line
// line_count is the one being written. Each wrap starts a new sweep of the
// area from its start: the lines of the previous sweep (indices first_kept to
// wrap_mark - 1) survive above the write position until it passes them.
struct DisplayBuffer {
  char* area = nullptr;
  size_t usable_end = 0;  // two bytes before the end of the block
  size_t write_pos = 0;
  size_t* line_start = nullptr;
  int table_size = 0;
  int line_count = 0;
  int first_kept = 0;
  int kept_lines = 0;
  int wrap_mark = 0;
  bool wrapped = false;  // the area has wrapped since it was emptied
  bool dropped = false;  // lines have been dropped since it was emptied
  bool truncating = false;  // the current line fills the whole area
  // Offsets of the shown lines. Sized from screen_lines when the view is
  // filled, so that any screen size fits.
  std::vector<size_t> shown;
  int top_line = 0;
  int last_line = 0;
};

DisplayBuffer db;
bool display_set_up = false;

const char wrap_note[] = "NOTE: wrapped lines before wrapping buffer contents!";

void release_areas() {
  delete[] db.area;
  delete[] db.line_start;
  db.area = nullptr;
  db.line_start = nullptr;
  db.table_size = 0;
  db.usable_end = 0;
  std::vector<size_t>().swap(db.shown);
}

bool try_allocate(size_t size) {
  size_t block = (size + 2 + 3) / 4 * 4;
  size_t table = size / 10 + 2;
  db.area = new (std::nothrow) char[block];
  db.line_start = new (std::nothrow) size_t[table];
  bool shown_ok = true;
  try {
    db.shown.reserve(display_shown_minimum);
  } catch (const std::bad_alloc&) {
    shown_ok = false;
  }
  if (!db.area || !db.line_start || !shown_ok) {
    release_areas();
    return false;
  }
  db.usable_end = block - 2;
  db.table_size = static_cast<int>(table);
  display_size = static_cast<int>(size);
  return true;
}

void ensure_buffer() {
  if (display_set_up) return;
  display_set_up = true;
  alloc_display_buffer(display_size / 1000);
}

// Drops the lines of the previous sweep that the write position has reached.
void drop_overwritten() {
  while (db.first_kept < db.wrap_mark && db.line_start[db.first_kept] <= db.write_pos) {
    ++db.first_kept;
    db.dropped = true;
  }
}

// The write position reached the usable end: the unfinished line moves whole
// to the start of the area. A line that already starts there fills the area
// by itself; the rest of it is dropped.
void wrap_area() {
  size_t start = db.line_start[db.line_count];
  if (start == 0) {
    db.truncating = true;
    return;
  }
  if (db.first_kept < db.wrap_mark) db.first_kept = db.wrap_mark;  // the old sweep is gone
  size_t length = db.write_pos - start;
  std::memmove(db.area, db.area + start, length);
  db.line_start[db.line_count] = 0;
  db.write_pos = length;
  db.wrap_mark = db.line_count;
  db.wrapped = true;
  db.dropped = true;
  drop_overwritten();
}

void put_char(char c);

// The line table is full.
void table_full() {
  if (!db.dropped) {
    clear_display();
    for (const char* p = wrap_note; *p; ++p) put_char(*p);
    put_char('\n');
    db.dropped = true;
    return;
  }
  // With nothing to give back, the older half of the lines goes.
  if (db.first_kept == 0) db.first_kept = db.line_count / 2;
  int shift = db.first_kept;
  int moved = db.line_count - shift;
  std::memmove(db.line_start, db.line_start + shift, static_cast<size_t>(moved) * sizeof(size_t));
  db.line_count = moved;
  db.first_kept = 0;
  db.wrap_mark = db.wrap_mark > shift ? db.wrap_mark - shift : 0;
  db.dropped = true;
}

void put_char(char c) {
  if (c == '\n') {
    db.area[db.write_pos++] = 0;
    db.truncating = false;
    if (++db.line_count == db.table_size) table_full();
    db.line_start[db.line_count] = db.write_pos;
    if (db.write_pos >= db.usable_end) wrap_area();
  } else {
    if (db.truncating) return;
    db.area[db.write_pos++] = c;
    if (db.write_pos >= db.usable_end) wrap_area();
  }
  if (db.wrapped) drop_overwritten();
}

const char* line_text(int index) { return db.area + db.line_start[index]; }

// Position of part in text at or after column from, compared without regard
// to case; -1 when absent.
long long find_nocase(const char* text, size_t from, const char* part) {
  size_t n = std::strlen(text);
  size_t m = std::strlen(part);
  if (m > n) return -1;
  for (size_t i = from; i + m <= n; ++i) {
    size_t k = 0;
    while (k < m && std::tolower(static_cast<unsigned char>(text[i + k])) ==
                        std::tolower(static_cast<unsigned char>(part[k])))
      ++k;
    if (k == m) return static_cast<long long>(i);
  }
  return -1;
}

// The box characters of tables and tree diagrams (code page 437) and their
// UTF-8 forms.
const char* box_character_utf8(unsigned char c) {
  switch (c) {
    case 179: return "\xe2\x94\x82";  // vertical
    case 180: return "\xe2\x94\xa4";  // vertical and left
    case 191: return "\xe2\x94\x90";  // down and left
    case 192: return "\xe2\x94\x94";  // up and right
    case 193: return "\xe2\x94\xb4";  // up and horizontal
    case 194: return "\xe2\x94\xac";  // down and horizontal
    case 195: return "\xe2\x94\x9c";  // vertical and right
    case 196: return "\xe2\x94\x80";  // horizontal
    case 197: return "\xe2\x94\xbc";  // vertical and horizontal
    case 217: return "\xe2\x94\x98";  // up and left
    case 218: return "\xe2\x94\x8c";  // down and right
    default: return nullptr;
  }
}

bool is_box(const unsigned char* p, const unsigned char* end) { return p < end && box_character_utf8(*p); }

// Length of a well-formed UTF-8 sequence starting at p, or 0.
int utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  int n;
  if (p[0] >= 0xc2 && p[0] <= 0xdf) n = 2;
  else if (p[0] >= 0xe0 && p[0] <= 0xef) n = 3;
  else if (p[0] >= 0xf0 && p[0] <= 0xf4) n = 4;
  else return 0;
  if (end - p < n) return 0;
  for (int i = 1; i < n; ++i)
    if ((p[i] & 0xc0) != 0x80) return 0;
  return n;
}

}  // namespace

void write_console_bytes(const char* text, size_t n, void* stream) {
  FILE* out = static_cast<FILE*>(stream);
  // Text goes on a clean line, not over the progress row.
  if (out == stdout || out == stderr) erase_progress_row();
  const unsigned char* begin = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = begin + n;
  const unsigned char* p = begin;
  while (p < end) {
    if (*p < 0x80) {
      const unsigned char* run = p;
      while (p < end && *p < 0x80) ++p;
      std::fwrite(run, 1, static_cast<size_t>(p - run), out);
      continue;
    }
    int length = utf8_sequence_length(p, end);
    // Some pairs of box characters ("─┐", "─┤", "├┤") are also two-byte
    // UTF-8 forms. After "─", "┘" or "┌" they are box characters (the letters
    // they would spell are rare in names); after "┬", "├" or "┼" (which
    // would spell "ó", "ô", "¿" and the like) only beside another box
    // character.
    if (length == 2 && is_box(p, end) && is_box(p + 1, end) &&
        (*p == 0xc4 || *p == 0xd9 || *p == 0xda || (p > begin && is_box(p - 1, end)) || is_box(p + 2, end)))
      length = 0;
    if (length > 0) {
      std::fwrite(p, 1, static_cast<size_t>(length), out);
      p += length;
      continue;
    }
    const char* box = box_character_utf8(*p);
    if (box) std::fputs(box, out);
    else std::fputc(*p, out);
    ++p;
  }
}

void write_console_text(const char* text, void* stream) { write_console_bytes(text, std::strlen(text), stream); }

void alloc_display_buffer(long long kb) {
  display_set_up = true;
  release_areas();
  if (kb > display_max_kb) kb = display_max_kb;
  size_t size = kb > 0 ? static_cast<size_t>(kb) * 1000 : 0;
  if (size < static_cast<size_t>(display_min_size)) size = display_min_size;
  if (!try_allocate(size)) {
    message_box("Not enough memory to allocate display buffer.\nWill attempt to allocate a smaller buffer.",
                "ERROR", BoxButtons::ok, BoxIcon::warning);
    if (!try_allocate(display_min_size))
      message_box("Can't allocate small buffer.\nFree memory and re-try.", "ERROR", BoxButtons::ok,
                  BoxIcon::error);
  }
  clear_display();
}

int resize_display_buffer(long long kb, int ask) {
  ensure_buffer();
  if (ask && db.area && (db.kept_lines > 0 || db.write_pos > 0)) {
    beep_if_enabled();
    BoxAnswer answer = message_box("Resetting size of display buffer requires clearing it.\n\nProceed anyway?",
                                   "WARNING", BoxButtons::yes_no, BoxIcon::warning);
    if (answer != BoxAnswer::yes) return 0;
  }
  clear_display();
  alloc_display_buffer(kb);
  return 1;
}

void clear_display() {
  ensure_buffer();
  db.write_pos = 0;
  db.line_count = db.first_kept = db.kept_lines = db.wrap_mark = 0;
  db.wrapped = db.dropped = db.truncating = false;
  if (db.area) {
    db.line_start[0] = 0;
    db.area[0] = 0;
  }
  scroll_offset = 0;
  db.shown.clear();
  db.top_line = db.last_line = 0;
}

void display_append(const char* text) {
  ensure_buffer();
  if (db.area) {
    for (const char* p = text; *p; ++p) put_char(*p);
    db.area[db.write_pos] = 0;  // the next text continues the unfinished line
    db.kept_lines = db.line_count - db.first_kept;
    if (scroll_offset < -db.kept_lines) scroll_offset = -db.kept_lines;
  }
  if (display_capture) display_capture(text);
  else if (log_file != stdout) write_console_text(text, stdout);  // else the log carries it
}

int scroll_display(int n) {
  ensure_buffer();
  long long offset = static_cast<long long>(scroll_offset) + n;
  if (offset > 0) offset = 0;
  if (offset < -db.kept_lines) offset = -db.kept_lines;
  scroll_offset = static_cast<int>(offset);
  db.shown.clear();
  if (db.area) {
    long long limit = screen_lines > 0 ? screen_lines : 0;
    for (long long i = db.first_kept - offset; i <= db.line_count && static_cast<long long>(db.shown.size()) < limit;
         ++i)
      db.shown.push_back(db.line_start[i]);
  }
  int count = static_cast<int>(db.shown.size());
  db.top_line = -scroll_offset;
  db.last_line = count - scroll_offset - 1;
  return db.last_line;
}

int display_line_count() { return db.kept_lines; }
int display_top_line() { return db.top_line; }
int display_last_line() { return db.last_line; }
int display_size_kb() { return display_size / 1000; }

int display_percent_used() {
  ensure_buffer();
  if (!db.area) return 0;
  if (db.dropped || db.wrapped) return 100;
  size_t hundredth = db.usable_end / 100;
  return static_cast<int>(db.write_pos / hundredth);
}

int display_scroll_percent() {
  long long a = db.kept_lines;
  if (a > screen_lines) a -= screen_lines;
  if (a == 0) return 0;
  if (scroll_offset + a < 0) return 100;
  return static_cast<int>(-100LL * scroll_offset / a);
}

const char* display_line(int i) {
  ensure_buffer();
  if (!db.area || i < 0 || i > db.kept_lines) return nullptr;
  return line_text(db.first_kept + i);
}

int display_shown_count() { return static_cast<int>(db.shown.size()); }

const char* display_shown_line(int i) {
  if (!db.area || i < 0 || i >= static_cast<int>(db.shown.size())) return nullptr;
  return db.area + db.shown[i];
}

int search_display(const char* text, int skip) {
  if (!text || !*text) return skip;
  ensure_buffer();
  if (!db.area) return -1;
  int first = db.first_kept - scroll_offset;
  for (int i = first; i <= db.line_count; ++i) {
    const char* line = line_text(i);
    size_t from = 0;
    if (i == first) {
      long long s = static_cast<long long>(skip) + 1;
      if (s < 0) s = 0;
      if (static_cast<size_t>(s) > std::strlen(line)) continue;
      from = static_cast<size_t>(s);
    }
    long long column = find_nocase(line, from, text);
    if (column >= 0) {
      scroll_offset = db.first_kept - i;
      scroll_display(0);
      return static_cast<int>(column);
    }
  }
  scroll_offset = 0;
  scroll_display(0);
  return -1;
}

void read_search_string() {
  int length = 0;
  int c;
  while ((c = input_getc()) != ';') {
    if (length < display_search_max) display_search_text[length++] = static_cast<char>(c);
  }
  input_ungetc();
  display_search_text[length] = 0;
}
