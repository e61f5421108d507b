/*
 * Runs the hifile command over a table of records, one for each file that may be open, and hands
 * out the bytes and words read from them. hif_active is the default file and hif_current the one
 * chosen last; read_hif_byte and unread_hif_byte work on hif_current alone, so a file has to be
 * chosen before bytes are read. Both point into hif_files, whose size changes only in
 * open_hifile_table, where they are cleared too. That function has to run before the first open,
 * and a null stream marks a record as free.
 */
#include "macro/input_files.h"

#include <cstring>
#include <string>
#include <vector>

#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "macro/expressions.h"
#include "macro/macro_language.h"
#include "macro/macro_reader.h"
#include "macro/macro_settings.h"

namespace {

// Longest file name that a record keeps.
constexpr size_t hif_name_limit = 259;
// The message in seek_string spells this number out, so the two change together.
constexpr size_t seek_string_limit = 200;

struct HifFile {
  std::string name;
  // Open files have distinct numbers that rise in the order of opening; list_files prints in this
  // order and close_file picks the next active file by it.
  int opening_number = 0;
  int lines = 0;
  std::FILE* stream = nullptr;
};

std::vector<HifFile> hif_files;
HifFile* hif_active = nullptr;
HifFile* hif_current = nullptr;
int hif_next_number = 0;
int hif_naming = 0;

HifFile* find_open(const char* name) {
  for (HifFile& f : hif_files)
    if (f.stream && f.name == name) return &f;
  return nullptr;
}

// A file name as a word; "^" stands for a blank.
std::string read_file_word() {
  if (read_word() <= 0) err_abort("Expected file name");
  std::string name = token;
  for (char& c : name)
    if (c == '^') c = ' ';
  if (name.size() > hif_name_limit) err_abort("File name too long (max.", int_text(hif_name_limit), "chars.)");
  return name;
}

// The file that a "[NAME]" (or, while naming, a bare NAME) names, else the
// active one.
HifFile* choose_file() {
  int c = peek_nonblank();
  // Outside naming, anything but "[" is left unread and means the active file, so a count or a
  // character can follow directly.
  if (!hif_naming && hif_active && c != '[') return hif_current = hif_active;
  if (c != '[' && !hif_active && !hif_naming) err_abort("No input file is active");
  if (c == '[') input_getc();
  // The name ends at a blank, at "]" or at ";".
  std::string name;
  peek_nonblank();
  for (int d = input_getc(); d > ' ' && d != ']' && d != ';'; d = input_getc()) {
    if (name.size() >= hif_name_limit) err_abort("File name too long (max.", int_text(hif_name_limit), "chars.)");
    name.push_back(static_cast<char>(d));
  }
  // The character that ended the name goes back: the test below needs the "]", and while naming
  // cmd_hifile needs the ";".
  input_ungetc();
  if (name.empty()) err_abort("No input file is active");
  if (!hif_naming && next_nonblank() != ']') err_abort("Need closing brackets");
  HifFile* f = find_open(name.c_str());
  if (!f) err_printf("No open file named %s", name.c_str());
  return hif_current = f;
}

// An optional count: read only when a digit follows.
int optional_count() {
  int c = peek_nonblank();
  return c >= '0' && c <= '9' ? read_int_expr() : 1;
}

// An optional "[NAME]" before a count.
HifFile* optional_file() { return choose_file(); }

void open_file() {
  HifFile* slot = nullptr;
  for (HifFile& f : hif_files)
    if (!f.stream) {
      slot = &f;
      break;
    }
  if (!slot) err_abort("Can't have more than", int_text(hif_max), "files open simultaneously");
  std::string name = read_file_word();
  if (find_open(name.c_str())) err_printf("File \"%s\" is already open", name.c_str());
  std::FILE* stream = std::fopen(name.c_str(), "rb");
  if (!stream) err_printf("Can't open file %s", name.c_str());
  // The record is filled only after the stream is open, so a failed open leaves it free.
  slot->name = name;
  slot->stream = stream;
  slot->lines = 0;
  slot->opening_number = hif_next_number++;
  hif_active = hif_current = slot;
  out_words("Opened file", name.c_str(), "for input");
}

void close_file() {
  HifFile* f = optional_file();
  std::fclose(f->stream);
  f->stream = nullptr;
  // Only closing the newest number gives it back. With files 0, 1 and 2 open, closing 1 leaves the
  // next number at 3, and closing 2 then sets it to 2; list_files passes over gaps like the
  // missing 1.
  if (f->opening_number == hif_next_number - 1) hif_next_number = f->opening_number;
  if (hif_active == f) {
    // The new active file is the one opened last before the closed one. With A, B and C opened in
    // that order, closing the active B makes A active, not C; closing an active A leaves none.
    hif_active = nullptr;
    for (HifFile& g : hif_files)
      if (g.stream && g.opening_number < f->opening_number &&
          (!hif_active || g.opening_number > hif_active->opening_number))
        hif_active = &g;
  }
  hif_current = hif_active;
  out_string("Closed file ");
  out_string(f->name.c_str());
  if (hif_active) {
    out_string(" (active file is now ");
    out_string(hif_active->name.c_str());
    out_string(")");
  } else {
    out_string(" (no file is active now)");
  }
  out_endline();
}

void list_files() {
  bool any = false;
  for (const HifFile& f : hif_files) any |= f.stream != nullptr;
  if (!any) {
    out_words("No input files are open");
    return;
  }
  out_printf("\nList of open input files (* = active):\n");
  for (int number = 0; number < hif_next_number; ++number)
    for (const HifFile& f : hif_files)
      if (f.stream && f.opening_number == number)
        out_printf("    %s%s\n", f.name.c_str(), &f == hif_active ? " *" : "");
}

bool is_white(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One character of the command, read without substitution; "&" and a code
// stand for any character.
int read_seek_char() {
  // Blanks before the character are skipped, so a blank can be sought only by its code, as &32.
  // The suspension below ends before the code is read, so that the code can be a number
  // expression.
  peek_nonblank();
  int c;
  {
    FlagRaise suspended(subst_suspended);
    c = input_getc();
  }
  return c == '&' ? read_int_expr() : c;
}

void seek_char() {
  optional_file();
  int target = read_seek_char();
  int times = optional_count();
  // Drops the byte at the current position before the search, so a target standing there isn't
  // counted: in "abcabc", seeking a from the start stops after the fourth byte. A count of 0 drops
  // it too.
  read_hif_byte();
  for (int found = 0; found < times;) {
    int c = read_hif_byte();
    if (c == EOF) break;
    if (c == target) ++found;
  }
}

void seek_string() {
  optional_file();
  std::string text;
  peek_nonblank();
  for (;;) {
    int c;
    {
      FlagRaise suspended(subst_suspended);
      c = input_getc();
    }
    if (c == ';') {
      input_ungetc();
      break;
    }
    if (c <= 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
    if (c == '&') c = read_int_expr();
    if (text.size() >= seek_string_limit) err_abort("String to seek is too long (max. 200 chars.)");
    text.push_back(static_cast<char>(c));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Trailing blanks can only come from codes, since a typed blank ends the string; they are
  // trimmed, so &32 alone counts as no string.
  if (text.empty()) err_abort("No string specified");
  int times = optional_count();
  // The last bytes read, as many as the string has: each new byte that
  // completes it is one occurrence, overlapping ones included.
  std::string window;
  for (int found = 0; found < times;) {
    int c = read_hif_byte();
    if (c == EOF) break;
    window.push_back(static_cast<char>(c));
    if (window.size() > text.size()) window.erase(0, 1);
    // For "aa" in "aaab" the window is "a", "aa", "aa": two occurrences after three bytes.
    if (window == text) ++found;
  }
}

void skip_bytes() {
  optional_file();
  int n = optional_count();
  for (int i = 0; i < n && read_hif_byte() != EOF; ++i) {
  }
}

void skip_words() {
  optional_file();
  int n = optional_count();
  // Each round reads up to and including the blank after the word, so from the start of "ab cd"
  // one round leaves the c as the next byte.
  for (int i = 0; i < n; ++i) {
    int c;
    do c = read_hif_byte();
    while (c != EOF && is_white(c));
    while (c != EOF && !is_white(c)) c = read_hif_byte();
    if (c == EOF) return;
  }
}

void skip_lines() {
  optional_file();
  int n = optional_count();
  for (int i = 0; i < n; ++i) {
    int c;
    do c = read_hif_byte();
    while (c != EOF && c != '\n');
    if (c == EOF) return;
  }
}

}  // namespace

void open_hifile_table() {
  // assign overwrites the records without closing their streams, so close_all_hifiles has to come
  // first when files are open.
  hif_files.assign(static_cast<size_t>(hif_max), HifFile{});
  hif_active = hif_current = nullptr;
  hif_next_number = 0;
}

void close_all_hifiles() {
  for (HifFile& f : hif_files)
    if (f.stream) {
      std::fclose(f.stream);
      f.stream = nullptr;
    }
  hif_active = hif_current = nullptr;
  hif_naming = 0;
  hif_next_number = 0;
}

std::FILE* select_hifile() { return choose_file()->stream; }

int read_hif_byte() {
  if (!hif_current || !hif_current->stream) return EOF;
  int c = std::fgetc(hif_current->stream);
  if (c == '\n') ++hif_current->lines;
  return c;
}

void unread_hif_byte(int c) {
  if (c == EOF || !hif_current || !hif_current->stream) return;
  // Takes back the count that read_hif_byte made, so a line feed read, put back and read again
  // counts once. One byte of pushback is all that C guarantees.
  if (c == '\n') --hif_current->lines;
  std::ungetc(c, hif_current->stream);
}

int hif_line_count() { return hif_current ? hif_current->lines : 0; }

std::string next_hif_word(size_t longest) {
  if (!hif_active || !hif_active->stream) err_abort("No input file is active");
  // A file chosen by an earlier "[NAME]" is given up here; later byte reads go to the active file
  // until another is chosen.
  hif_current = hif_active;
  int c = read_hif_byte();
  while (c != EOF && is_white(c)) c = read_hif_byte();
  std::string word;
  while (c != EOF && !is_white(c)) {
    if (word.size() >= longest) err_abort("String too long, can't convert it");
    word.push_back(static_cast<char>(c));
    c = read_hif_byte();
  }
  unread_hif_byte(c);
  return word;
}

void cmd_hifile() {
  check_full_word("hifile");
  int c = peek_nonblank();
  if (c == '=') {
    input_getc();
    // The table gets its size when it is made, so a new maximum must be set before that.
    if (macros_on) err_abort("Max. number of input files can't be set with macros ON");
    int n = read_int_expr();
    if (n > 0) hif_max = n;
    if (peek_nonblank() == ';') input_getc();
    return;
  }
  if (c == '[' || c == ']') {
    input_getc();
    hif_eat_terminator = c == '[';
    if (peek_nonblank() == ';') input_getc();
    return;
  }
  if (!macros_on) err_abort("hifile legal only when macros are enabled");
  for (;;) {
    if (peek_nonblank() == ';') {
      input_getc();
      return;
    }
    if (read_name() <= 0) err_abort("Unidentified option in hifile command");
    std::string option = token;
    if (option == "list") {
      list_files();
    } else if (option == "open") {
      open_file();
    } else if (option == "rewind") {
      HifFile* f = optional_file();
      std::rewind(f->stream);
      out_printf("Rewinded file \"%s\"\n", f->name.c_str());
    } else if (option == "active") {
      HifFile* f;
      {
        FlagRaise naming(hif_naming);
        f = choose_file();
      }
      hif_active = f;
      out_printf("Setting file \"%s\" as active (=default) input file\n", f->name.c_str());
    } else if (option == "close") {
      close_file();
    } else if (option == "skip") {
      skip_bytes();
    } else if (option == "skips") {
      skip_words();
    } else if (option == "skipline") {
      skip_lines();
    } else if (option == "seek") {
      seek_char();
    } else if (option == "seeks") {
      seek_string();
    } else {
      err_abort("Unidentified option in hifile command");
    }
  }
}
