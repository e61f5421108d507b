/*
 * Supplies the interpreter with characters after substituting variables, arguments, loop values
 * and comments. macro_read_char, installed as input_getc, gets a raw character from take_char,
 * which reads a loop body, a conversion or the input line. If the character opens a reference, a
 * helper reads the rest of it, puts the result in the conversion buffer with start_conversion and
 * returns its first character, and the following reads walk through the buffer. The suspension
 * flags decide which signs are expanded, so commands that copy text can take it as written.
 * Unreading must follow the read it undoes directly.
 */
#include "macro/macro_reader.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "data/link_tables.h"
#include "data/matrix_writer.h"
#include "data/tree_tag_store.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/interp_commands.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tree_vectors.h"
#include "links/homology_sets.h"
#include "macro/expressions.h"
#include "macro/input_files.h"
#include "macro/iterator_state.h"
#include "macro/loops.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"
#include "trees/taxonomy.h"

namespace {

// The reader's position in a text of its own (a loop body in the pool or the
// conversion buffer); null while it reads the input level's line.
char* own_text = nullptr;

// One buffer serves all conversions, with an extra byte for the NUL. A conversion's text is read
// by the same route as any other, so references inside it are expanded in turn.
char conversion[conversion_buffer_size + 1];
char* conversion_end = nullptr;  // one past the NUL of the current conversion
char* resume_text = nullptr;     // where reading goes on after it (null: the line)

// The blank given in place of a comment or at the end of a loop body is no
// character of any text: unreading it gives it once more.
bool last_was_virtual = false;
bool virtual_blank_pending = false;

bool in_conversion(const char* p) { return p >= conversion && p <= conversion + conversion_buffer_size; }

// The next character of the text, before any substitution.
int take_char() {
  for (;;) {
    if (own_text) {
      unsigned char c = static_cast<unsigned char>(*own_text);
      // A NUL can mean three things, tested in this order: the end of a conversion, the end of a
      // loop body, or a text that is finished, after which the line is read.
      if (c) {
        ++own_text;
        return c;
      }
      if (conversion_end && own_text == conversion_end - 1) {
        // Back to the text that held the reference: a place in a loop body, or null for the line.
        own_text = resume_text;
        conversion_end = nullptr;
        continue;
      }
      if (at_loop_body_end(own_text)) {
        replay_loop_end();
        // Set after replay_loop_end, because the set_macro_cursor it calls clears the flag. The
        // blank keeps the last word of one pass apart from the first word of the next.
        last_was_virtual = true;
        return ' ';
      }
      own_text = nullptr;  // a NUL that ends no text of ours
      continue;
    }
    if (*input_cursor() == 0) {
      // Leave finished levels here rather than in read_char: the level
      // returned to may be reading a loop body.
      while (input_depth() > 0 && input_at_eof() && *input_cursor() == 0) {
        // Popping a level restores the cursor saved for the one below, so own_text can turn
        // non-null here and reading then goes on in that loop body.
        pop_input_file();
        if (own_text) break;
      }
      if (own_text) continue;
    }
    return read_char();
  }
}

// Must follow a take directly. A finished text is left at the next take and not at its last
// character, so own_text still stands just after the character to be given back.
void untake_char() {
  if (own_text) --own_text;
  else unread_char();
}

// At the end of a loop body the take has already replayed the loop. Leaving the blank pending,
// instead of stepping back, keeps that from happening a second time.
int peek_take() {
  int c = take_char();
  if (last_was_virtual) {
    virtual_blank_pending = true;
    last_was_virtual = false;
  } else {
    untake_char();
  }
  return c;
}

// Hands the reader a conversion text; returns its first character.
int start_conversion(const std::string& text) {
  // Nothing is put in the buffer for an empty text, and the blank returned has no position of its
  // own.
  if (text.empty()) return ' ';
  size_t n = std::min(text.size(), static_cast<size_t>(conversion_buffer_size));
  // A conversion started while another is being read overwrites it and keeps the first one's
  // resume place; otherwise reading would come back into the buffer.
  if (!in_conversion(own_text)) resume_text = own_text;
  std::memcpy(conversion, text.data(), n);
  conversion[n] = 0;
  conversion_end = conversion + n + 1;
  // The first character is returned directly, so the cursor starts at the second. For "12" the
  // caller gets "1", and "2" comes with the next read.
  own_text = conversion + 1;
  return static_cast<unsigned char>(conversion[0]);
}

int read_small_number() {
  int n = 0;
  int c = take_char();
  while (is_digit(c)) {
    // Digits past the sixth are consumed but not counted, which keeps n below a million: 1234567
    // gives 123456.
    if (n < 100000) n = n * 10 + (c - '0');
    c = take_char();
  }
  untake_char();
  return n;
}

// "/" format of a quoted reference: [+][-][W][.D], then a letter or "(".
std::string read_local_format() {
  bool sign = false, left = false;
  int c = take_char();
  if (c == '+') {
    sign = true;
    c = take_char();
  }
  if (c == '-') {
    left = true;
    c = take_char();
  }
  untake_char();
  // Without a width the field is 1 wide and grows with the value; without ".D" the general setting
  // for decimals holds.
  int width = is_digit(c) ? read_small_number() : 1;
  int decimals = float_digits_macro;
  c = take_char();
  if (c == '.') {
    decimals = read_small_number();
    c = take_char();
  }
  untake_char();
  // A variable number has to stand in parentheses after a format, as its digits would otherwise be
  // read as part of the width.
  if (!(is_letter(c) || c == '(')) err_abort("Incorrect variable conversion");
  // The printed value must fit the conversion buffer.
  if (width > max_float_digits || decimals > max_float_digits)
    err_printf("Width and decimals of a conversion cannot exceed %i", max_float_digits);
  char format[32];
  const char* flags = sign ? (left ? "+-" : "+") : (left ? "-" : "");
  // "+8.3" gives "%+8.3f" for floating cells. Integer cells give "%+8i" and drop the decimals.
  if (cells_are_integers()) std::snprintf(format, sizeof format, "%%%s%ii", flags, width);
  else std::snprintf(format, sizeof format, "%%%s%i.%if", flags, width, decimals);
  return format;
}

std::string range_text(int v, int cell) {
  std::string text;
  int first = last_subscripts[last_subscript_count - 1];
  char number[512];
  for (int s = first; s <= range_end; ++s) {
    // Long ranges are handed over in pieces. If variable 5 with range 0-99 fills a piece before
    // cell 40 and the shift is 0, the text ends in "'5[  40-99 ]'", which the reader expands when
    // it gets there.
    if (text.size() > static_cast<size_t>(conversion_piece_size)) {
      // The rest as a new reference, expanded when the reader reaches it,
      // after the separator that the next value needs.
      text.push_back(static_cast<char>(range_separator));
      char part[64];
      // The shift is taken off because a number written in a reference has it added again when
      // read.
      std::snprintf(part, sizeof part, "'%i[ ", v - var_shift);
      text.append(part);
      for (int k = 0; k + 1 < last_subscript_count; ++k) {
        std::snprintf(part, sizeof part, " %i", last_subscripts[k]);
        text.append(part);
      }
      std::snprintf(part, sizeof part, " %i-%i ", s, range_end);
      text.append(part);
      // The separator is written as its character code, so that one with a meaning in command text
      // is not misread.
      if (range_separator != ' ') {
        std::snprintf(part, sizeof part, " &%i ", range_separator);
        text.append(part);
      }
      text.append("]'");
      return text;
    }
    if (s > first) text.push_back(static_cast<char>(range_separator));
    // The last subscript varies over neighbouring cells, so the range is walked by adding to the
    // first cell.
    int c = cell + (s - first);
    if (c >= var_count) err_abort("Variable does not exist");
    std::snprintf(number, sizeof number, float_format_macro, cell_value(c));
    text += number;
  }
  return text;
}

int quoted_reference(int quote) {
  int next = peek_take();
  // A quote followed by something else, such as a blank, is an ordinary character.
  if (!(is_alnum(next) || next == '(' || next == '/')) return quote;
  std::string format;
  int v, cell;
  {
    // While the reference is read its closing quote must come through as a plain character and not
    // open another reference.
    FlagRaise suspended(subst_suspended);
    if (next == '/') {
      take_char();
      format = read_local_format();
    }
    v = read_var_number();
    if (v >= var_count) err_abort("No variable number", int_text(v));
    int after = peek_take();
    // Cleared for each reference: resolve_subscripts fills these in, and the test below would
    // otherwise see the range of an earlier one.
    range_end = -1;
    last_subscript_count = 0;
    if (after == quote) {
      take_char();
      cell = v;
    } else if (after == '[') {
      cell = resolve_subscripts(v, quote);
    } else {
      cell = v;  // the closing quote may be left out before a blank
    }
  }
  if (range_end >= 0 && last_subscript_count > 0) {
    // A range is formatted with the general float format, so a local one is refused.
    if (!format.empty()) err_abort("Sorry, local formatting of arrays not allowed");
    return start_conversion(range_text(v, cell));
  }
  if (format.empty()) return start_conversion(cell_text(cell));
  char text[512];
  if (cells_are_integers()) std::snprintf(text, sizeof text, format.c_str(), static_cast<int>(cell_value(cell)));
  else std::snprintf(text, sizeof text, format.c_str(), cell_value(cell));
  return start_conversion(text);
}

// The packed text of a variable, with its quoted references and arguments
// expanded.
std::string expand_string(int cell) {
  std::string packed = cell_string(cell);
  std::string text;
  for (size_t i = 0; i < packed.size() && text.size() < static_cast<size_t>(conversion_buffer_size); ++i) {
    char c = packed[i];
    // With 7 in variable 3 and no shift, "a '3' b" becomes "a 7 b". An apostrophe not followed by
    // a letter or digit stays as text.
    if ((c == '\'' || c == '"') && i + 1 < packed.size() && is_alnum(packed[i + 1])) {
      size_t close = packed.find(c, i + 1);
      if (close == std::string::npos) err_abort("Each quote or single quote must be matched");
      std::string name = packed.substr(i + 1, close - i - 1);
      int v = -1;
      if (std::all_of(name.begin(), name.end(), [](char d) { return is_digit(d); })) {
        // Numbers are relative to the current level and get the shift; names are looked up and do
        // not.
        v = std::atoi(name.c_str()) + var_shift;
      } else {
        if (!std::all_of(name.begin(), name.end(), [](char d) { return is_name_char(d); }))
          err_abort("Variables within strings can be expanded only with simple expressions");
        v = find_named_var(name.c_str());
        if (v < 0) err_abort("Unrecognized variable:", name.c_str());
      }
      if (v >= var_count) err_abort("No variable number", int_text(v));
      text += cell_text(v);
      i = close;
      continue;
    }
    if (c == '%' && i + 1 < packed.size() && is_digit(packed[i + 1])) {
      int n = packed[++i] - '0';
      // An argument that was not given expands to nothing here, whereas argument_conversion gives
      // a blank.
      if (n <= input_arg_count()) text += input_arg(n);
      continue;
    }
    text.push_back(c);
  }
  return text;
}

std::string bitset_text(int value) {
  std::string text;
  // Each set bit is one character, lowest first, with letters from bit 10 on: 5 gives "02" and
  // 1024 gives "A".
  for (int b = 0; b < 32; ++b)
    if (static_cast<uint32_t>(value) & (uint32_t{1} << b)) text.push_back(static_cast<char>(b < 10 ? '0' + b : 'A' + b - 10));
  return text;
}

// The letter of a single protein state (bits 0 to 21), "B" and "Z" for the
// pairs D/N and E/Q.
std::string protein_bitset_text(int value) {
  // The value of bit 21 alone, the last letter of the table, and so the largest single state.
  constexpr int limit = 2097152;
  if (value < 0 || value > limit) err_printf("A protein bit-set cannot exceed %i!", limit);
  if (value == 0) return " ";
  static const char letters[] = "ACDEFGHIKLMNPQRSTVWYU-";
  // Turns a letter into its bit by its place in the table: D is bit 2 and N is bit 11, so "B"
  // stands for 4 + 2048 = 2052.
  auto bit = [](char letter) { return 1 << (std::strchr(letters, letter) - letters); };
  if (value == (bit('D') | bit('N'))) return "B";
  if (value == (bit('E') | bit('Q'))) return "Z";
  for (int b = 0; b < 22; ++b)
    if (value == (1 << b)) return std::string(1, letters[b]);
  err_abort("Unknown protein polymorphism");
}

// The text of a "$" keyword, or false when the word is none.
bool keyword_text(const std::string& word, std::string& text) {
  // Each keyword reads its own numbers from the text after the word. These names are tried before
  // variables, so a user variable with the same name cannot be reached through "$".
  if (word == "taxon") {
    int t = read_int_expr();
    check_taxon_number(t);
    // A missing name gives an empty text, which dollar_conversion turns into one blank.
    text = taxon_names && taxon_names[t] ? taxon_names[t] : "";
    return true;
  }
  if (word == "character") {
    int c = read_int_expr();
    check_char_number(c);
    if (char_names && char_names[c]) text = char_names[c];
    else text = "Char. " + std::to_string(c);
    return true;
  }
  if (word == "dataset") {
    if (ntax <= 0) err_abort("No data file has been read!");
    text = data_title;
    return true;
  }
  if (word == "bitset") {
    text = bitset_text(read_int_expr());
    return true;
  }
  if (word == "agroup" || word == "xgroup") {
    int g = read_int_expr();
    bool taxa = word == "agroup";
    if (g < 0 || g >= 32) err_abort(taxa ? "Cannot have more than 32 groups of taxa" : "Cannot have more than 32 groups of characters");
    if (ntax <= 0) err_abort("No data file has been read!");
    char** names = taxa ? taxon_group_names : char_group_names;
    uint32_t defined = taxa ? taxon_groups_defined : char_groups_defined;
    // The bit in the mask is tested before the name, so a name left in the table for a group that
    // is not defined is not shown.
    text = (defined & (uint32_t{1} << g)) && names && names[g] ? names[g] : "";
    return true;
  }
  if (word == "tgroup") {
    int g = read_int_expr();
    if (g < 0 || g >= tree_group_count) err_abort("No tree group", int_text(g));
    // Tree groups are named with a data set; without one none is defined.
    text = data_loaded() && tree_group_names && tree_group_names[g] ? tree_group_names[g] : "";
    return true;
  }
  if (word == "dnabitset") {
    int v = read_int_expr();
    if (v < 0 || v > 15) err_abort("A dna bit-set cannot exceed 15!");
    text.assign(1, v == 0 ? ' ' : iupac_letters[v]);
    return true;
  }
  if (word == "protbitset") {
    text = protein_bitset_text(read_int_expr());
    return true;
  }
  if (word == "curfile") {
    // The file of the running forfiles (empty outside one), blanks as "^".
    text = file_iter_state.current_name;
    return true;
  }
  if (word == "curwd") {
    char directory[4096];
    if (!getcwd(directory, sizeof directory)) directory[0] = 0;
    text = directory;
    // Blanks are replaced so that the path is read as a single word.
    std::replace(text.begin(), text.end(), ' ', '^');
    return true;
  }
  if (word == "taxonomy") {
    const int g = read_int_expr();
    if (!taxonomy_on) err_abort("Taxonomy is not enabled");
    if (!taxonomy_available()) err_abort("Cannot refer to taxonomy before reading matrix");
    if (g < ntax || g >= taxonomy_tree[ntax]) err_printf("No group %i in taxonomy", g);
    text = category_names[g];
    return true;
  }
  if (word == "state") {
    const int c = read_int_expr();
    check_char_number(c);
    const int s = read_int_expr();
    const CharRecord& r = char_records[c];
    if (r.char_type == type_landmark) {
      const int k = landmark_config_of(c);
      // Landmarks are counted by their configuration; the character's own count of states stands
      // in when none is found.
      const int points = k >= 0 && config_npoints ? config_npoints[k] : static_cast<int>(r.nstates);
      if (s < 0 || s >= points) err_printf("Character (landmark config.) %i doesn't have a landmark %i", c, s);
      text = "Land. " + std::to_string(s);
      return true;
    }
    if (s < 0 || s >= 32 || static_cast<uint32_t>(s) >= r.nstates_all)
      err_printf("Character %i doesn't have a state %i", c, s);
    const char* name = state_names && state_names[c] ? state_names[c][s] : nullptr;
    text = name && name[0] ? name : "State " + std::to_string(s);
    return true;
  }
  if (word == "block") {
    const int b = read_int_expr();
    if (b < 0 || b > block_count) err_printf("Only %i blocks of data have been defined", block_count);
    const char* name = block_names ? block_names[b] : nullptr;
    text = name && name[0] ? name : "Block " + std::to_string(b);
    return true;
  }
  if (word == "ttag") {
    const int n = read_int_expr();
    if (!tree_tags_present || !tag_tree || !tag_texts || n < 0 || n >= tree_node_count(tag_tree))
      err_printf("No node %i in tagged tree", n);
    text = tag_texts[n];
    return true;
  }
  if (word == "hifstring") {
    // The word must fit the conversion buffer whole.
    text = next_hif_word(conversion_buffer_size);
    return true;
  }
  if (word == "alnset" || word == "alngrp") {
    const int s = read_int_expr();
    const HomologySet* set = nullptr;
    int seen = 0;
    if (s >= 0 && ntax > 0)
      for (const HomologySet& h : homology_sets)
        if (h.state != 0 && seen++ == s) {
          set = &h;
          break;
        }
    if (!set) err_printf("No align set number %i", s);
    if (word == "alnset") {
      text = set->name;
      return true;
    }
    // `alngrp` takes two more numbers, the part-type and then the part within it, each checked
    // before it is used as an index.
    const int type = read_int_expr();
    if (type < 0 || type >= set->ntypes || static_cast<size_t>(type) >= set->part_names.size())
      err_printf("Align set %i does not have a part-type %i", s, type);
    const std::vector<std::string>& parts = set->part_names[static_cast<size_t>(type)];
    const int part = read_int_expr();
    if (part < 0 || part >= set->nparts[static_cast<size_t>(type)] || static_cast<size_t>(part) >= parts.size())
      err_printf("Part-type %i of Align set %i does not have a part %i", type, s, part);
    text = parts[static_cast<size_t>(part)];
    return true;
  }
  return false;
}

int read_modifier_number() {
  int c = take_char();
  untake_char();
  // A sign or blank would be read as 0 by read_small_number, so a digit is required first.
  if (!is_digit(c)) err_abort("Expected a number after ':' in a string conversion");
  int n = read_small_number();
  if (n >= conversion_buffer_size) err_printf("Cannot make string conversion so long ( max. %i)", conversion_buffer_size);
  return n;
}

// ">c", "<c", ":N", ":-N", ":+N" and "::N" after a "$" reference.
void apply_modifier(std::string& text) {
  int c = peek_take();
  if (c == '>' || c == '<') {
    take_char();
    int mark = take_char();
    size_t at = text.find(static_cast<char>(mark));
    // The first occurrence counts. With "." as the mark, "ab.tre" gives "tre" for ">" and "ab" for
    // "<". Without the mark, ">" leaves nothing and "<" leaves the whole text.
    if (c == '>') text = at == std::string::npos ? std::string() : text.substr(at + 1);
    else if (at != std::string::npos) text = text.substr(0, at);
    return;
  }
  if (c != ':') return;
  take_char();
  int d = peek_take();
  if (!(is_digit(d) || d == ':' || d == '-' || d == '+')) {
    // Only the colon has been taken, the character after it having been peeked at, so one step
    // back restores the text.
    untake_char();  // a colon that is only text
    return;
  }
  if (d == ':') {
    take_char();
    int field = read_modifier_number();
    size_t start = 0;
    // Fields are separated by backslashes and counted from 0: in "a\b\c", "::1" gives "b" and
    // "::3" gives an empty text.
    for (int i = 0; i < field && start != std::string::npos; ++i) {
      start = text.find('\\', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) {
      text.clear();
      return;
    }
    size_t end = text.find('\\', start);
    text = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return;
  }
  if (d == '-') {
    take_char();
    size_t n = static_cast<size_t>(read_modifier_number());
    // Keeps the last n characters, or pads on the left: "7" with ":-3" becomes two blanks and "7".
    if (text.size() > n) text = text.substr(text.size() - n);
    else text = std::string(n - text.size(), ' ') + text;
    return;
  }
  if (d == '+') {
    take_char();
    size_t n = static_cast<size_t>(read_modifier_number());
    // Drops the first n characters: "abcd" with ":+1" gives "bcd".
    text = text.size() > n ? text.substr(n) : std::string();
    return;
  }
  size_t n = static_cast<size_t>(read_modifier_number());
  // Exactly n characters, cut or filled with blanks on the right.
  text.resize(n, ' ');
}

int dollar_conversion() {
  if (literal_dollar_once) {
    literal_dollar_once = 0;
    return '$';
  }
  int next = peek_take();
  if (!(next == '(' || is_alnum(next))) return '$';
  std::string text;
  {
    // While the reference and its modifier are read, a further "$" stays plain. It is lowered
    // before the result is handed over, so a "$" in the resulting text can still be expanded.
    FlagRaise raw(raw_dollar);
    int cell = -1;
    if (is_letter(next)) {
      std::string word;
      int c = take_char();
      while (is_name_char(c) && word.size() < static_cast<size_t>(value_token_size)) {
        word.push_back(static_cast<char>(c));
        c = take_char();
      }
      untake_char();
      if (!keyword_text(word, text)) {
        cell = find_named_var(word.c_str());
        if (cell < 0) err_abort("Unrecognized variable:", word.c_str());
      }
    } else {
      // A number is relative to the level's shift. The keyword branch leaves cell at -1, which
      // skips the expansion of a variable below.
      cell = read_int_expr() + var_shift;
      if (cell < 0) err_abort("No variable", int_text(cell), "!");
    }
    if (cell >= 0) {
      if (cell >= var_count) err_abort("No variable number", int_text(cell));
      last_subscript_count = 0;
      // The closing character passed is 0, because no quote ends this kind of reference.
      if (peek_take() == '[') cell = resolve_subscripts(cell, 0);
      text = expand_string(cell);
    }
    apply_modifier(text);
  }
  if (text.size() > static_cast<size_t>(conversion_buffer_size)) text.resize(conversion_buffer_size);
  // The blank is put into the buffer, where it can be unread like any other character.
  if (text.empty()) text.push_back(' ');
  if (add_blank_to_strings) text.push_back(' ');
  return start_conversion(text);
}

int argument_conversion() {
  int next = peek_take();
  int n;
  // One digit is taken: "%12" is argument 1 followed by the text "2", and argument 12 is written
  // "%(12)".
  if (is_digit(next)) {
    take_char();
    n = next - '0';
  } else if (next == '(') {
    n = read_int_expr();
  } else {
    return '%';
  }
  if (n > max_arguments) err_printf("No argument number %i (only %i arguments allowed)", n, max_arguments);
  if (n < 0 || n > input_arg_count()) return ' ';
  const char* text = input_arg(n);
  return start_conversion(*text ? text : " ");
}

int loop_value_conversion() {
  int next = peek_take();
  int index = -1;
  std::string consumed;
  if (is_digit(next)) {
    int n = read_small_number();
    consumed = std::to_string(n);
    // Numbers count from the outermost loop of the current input level: with loop_floor 1, "#0" is
    // loop 2 and "#1" is loop 3.
    index = loop_floor + 1 + n;
  } else if (is_letter(next)) {
    FlagRaise name(reading_loop_name);
    std::string word;
    int c = take_char();
    while (is_name_char(c)) {
      if (word.size() >= 80) err_abort("Loop name can't be more than 80 characters long");
      word.push_back(static_cast<char>(c));
      c = take_char();
    }
    untake_char();
    consumed = word;
    // Names are searched from the outermost loop, those of calling levels included, so a called
    // file can read its caller's loop by name; if two loops share a name, the outer one is found.
    for (int i = 0; i <= loop_level && index < 0; ++i)
      if (loop_at(i).name && word == loop_at(i).name) index = i;
    if (index < 0) err_abort("Unrecognized loop name:", word.c_str());
  } else {
    err_abort("When macros are allowed, \"#\" must be followed by number/name of loop");
  }
  // The value is converted afresh at each reading, which is why the body is stored unexpanded:
  // each pass sees its own number.
  if (index >= 0 && index <= loop_level) return start_conversion(std::to_string(loop_at(index).value));
  // No such loop open: "#" and what followed it are read as they stand.
  start_conversion("#" + consumed);
  // Returned past the switch in macro_read_char, so the sign is not taken as a new loop reference;
  // the digits follow from the buffer.
  return '#';
}

int comment(int slash) {
  int next = peek_take();
  bool block = next == '*';
  // "//" counts in files and not at the console, where input_depth() is 0.
  bool line = next == '/' && !double_slash_off && input_depth() > 0;
  if (!block && !line) return slash;
  take_char();
  int depth = input_depth();
  std::string echo;
  int previous = 0;
  for (;;) {
    int c = take_char();
    if (input_depth() != depth) break;
    if (block && previous == '*' && c == '/') break;
    if (line && c == '\n') break;
    if (macro_reports && echo.size() < 4000) echo.push_back(static_cast<char>(c));
    previous = c;
    if (input_at_eof() && !own_text && *input_cursor() == 0) break;
  }
  if (macro_reports) {
    out_string(echo.c_str());
    out_endline();
  }
  // A whole comment reads as one blank, which keeps the words around it apart. It is marked
  // virtual because stepping back would land inside the comment.
  last_was_virtual = true;
  return ' ';
}

int section_call() {
  int next = peek_take();
  if (next != '@' || section_call_state == 2) return '@';
  take_char();
  if (section_call_state == 0) {
    // State 2 holds while the target is searched for, so that an "@@" met on the way is plain
    // text. State 1 means a section is running, and the next "@@" ends it by popping the level
    // that the call opened.
    section_call_state = 2;
    set_goto_target(0);
    section_call_state = 1;
  } else {
    section_call_state = 0;
    progress_end();
    pop_input_file();
  }
  // Marked last, since moving between levels goes through set_macro_cursor, which clears the flag.
  last_was_virtual = true;
  return ' ';
}

}  // namespace

int macro_read_char() {
  // An unread blank comes before any real character, and is marked again so that it can be unread
  // once more.
  if (virtual_blank_pending) {
    virtual_blank_pending = false;
    last_was_virtual = true;
    return ' ';
  }
  last_was_virtual = false;
  int c = take_char();
  // The look for a "?" after a command word is a peek: what follows is
  // expanded when the command itself reads it.
  if (last_was_virtual || help_check) return c;
  switch (c) {
    case '\'':
    case '"':
      // Each sign has its own condition: quotes, "%" and "@" share subst_suspended, while "$" and
      // "#" have separate flags. A command can thus hold back some substitutions and keep the
      // others.
      if (!subst_suspended && !macro_literal_quotes) return quoted_reference(c);
      break;
    case '$':
      if (!raw_dollar) return dollar_conversion();
      break;
    case '%':
      if (!subst_suspended) return argument_conversion();
      break;
    case '#':
      if (!loop_values_frozen && !reading_loop_name) return loop_value_conversion();
      break;
    case '/':
      // A "/" is looked at as a comment only where a command may start; among a command's
      // arguments it is an ordinary character.
      if (at_command_start) return comment(c);
      break;
    case '@':
      if (!subst_suspended) return section_call();
      break;
    default:
      break;
  }
  return c;
}

void macro_unread_char() {
  if (last_was_virtual) {
    virtual_blank_pending = true;
    last_was_virtual = false;
    return;
  }
  untake_char();
}

int read_raw_char() {
  // This holds back quoted references, "%" and "@"; "$" and "#" are still expanded.
  FlagRaise suspended(subst_suspended);
  return macro_read_char();
}

void install_macro_reader() {
  // Clears any position left from earlier use before the first read through the new functions.
  reset_macro_reader();
  input_getc = macro_read_char;
  input_ungetc = macro_unread_char;
}

void remove_macro_reader() {
  reset_macro_reader();
  input_getc = read_char;
  input_ungetc = unread_char;
}

void reset_macro_reader() {
  // Forgetting the pointers is enough: the old conversion stays in the buffer but can no longer be
  // reached.
  own_text = nullptr;
  conversion_end = nullptr;
  resume_text = nullptr;
  last_was_virtual = false;
  virtual_blank_pending = false;
}

char* get_macro_cursor() { return macros_on ? own_text : nullptr; }

void set_macro_cursor(char* p) {
  // A pending blank belongs to the place being left, and would otherwise appear before the first
  // character of the new one.
  last_was_virtual = false;
  virtual_blank_pending = false;
  const char* line = input_line();
  // A position inside the line buffer means plain line reading. Any other pointer is taken
  // unchecked as the reader's own text, so it must lead to a NUL and outlive the reading.
  if (!p || (p >= line && p <= line + input_line_size)) {
    own_text = nullptr;
    if (p) set_input_cursor(p);
    return;
  }
  own_text = p;
}

int peek_nonblank_macro() {
  RawReading raw;
  int c = next_nonblank();
  // Only the character found goes back; blanks before it have been consumed.
  input_ungetc();
  return c;
}

void set_raw_reading(int on) {
  // Raised and lowered in pairs, so that a reader holding the text raw
  // inside another one leaves it raw for the outer one.
  for (int* counter : {&subst_suspended, &raw_dollar, &loop_values_frozen})
    *counter = on ? *counter + 1 : std::max(*counter - 1, 0);
}
