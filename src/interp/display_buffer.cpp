#include "interp/display_buffer.h"

#include <cstdio>
#include <cstring>

namespace {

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

// Length of a well-formed UTF-8 sequence starting at p, or 0. Text that came
// from a data file in UTF-8 passes unchanged.
int utf8_sequence_length(const unsigned char* p) {
  int n;
  if (p[0] >= 0xc2 && p[0] <= 0xdf) n = 2;
  else if (p[0] >= 0xe0 && p[0] <= 0xef) n = 3;
  else if (p[0] >= 0xf0 && p[0] <= 0xf4) n = 4;
  else return 0;
  for (int i = 1; i < n; ++i)
    if ((p[i] & 0xc0) != 0x80) return 0;
  return n;
}

}  // namespace

void write_console_text(const char* text, void* stream) {
  FILE* out = static_cast<FILE*>(stream);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    if (*p < 0x80) {
      const unsigned char* run = p;
      while (*p && *p < 0x80) ++p;
      std::fwrite(run, 1, p - run, out);
      continue;
    }
    int n = utf8_sequence_length(p);
    if (n > 0) {
      std::fwrite(p, 1, n, out);
      p += n;
      continue;
    }
    const char* box = box_character_utf8(*p);
    if (box) std::fputs(box, out);
    else std::fputc(*p, out);
    ++p;
  }
}

void display_append(const char* line) {
  if (display_capture) display_capture(line);
  else write_console_text(line, stdout);
}

void clear_display() { shown_lines_count = 0; }

void scroll_display(int) {}
