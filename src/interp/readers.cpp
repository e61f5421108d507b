/*
 * Turns the text of a command into checked values: numbers, words, ranges, taxon references and
 * whole lists of items. The readers take characters from the input level one at a time and put
 * back the one that ended an item, so the caller can go on from there; most of them leave their
 * result in shared state such as token, range_first, range_last and taxon_marks, which the next
 * read may overwrite. parse_list drives a ListReader over a list, and both it and read_taxon_ref
 * use the group and tree-node helpers at the top. Numbers are checked against the data in memory
 * before they index an array.
 */
#include "interp/readers.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "interp/bits_strings.h"
#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/data_sizes.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/name_similarity.h"
#include "interp/node_arrays.h"
#include "interp/output.h"
#include "interp/run_state.h"
#include "interp/settings.h"

namespace {

// A blank is any character code of 32 or less, newlines included.
bool is_blank(int c) { return c <= 32; }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Folds ASCII capitals only; other bytes are compared as they stand, so accented letters match
// only in the same case.
int fold(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// Characters that end a token (left unread for the caller).
bool ends_token(int c) { return c > 0 && std::strchr("&|+@-*/()!=><;[]{}", c) != nullptr; }
// Characters that end a list where an item could begin.
bool ends_list(int c) { return c > 0 && std::strchr(";/=]><\\&", c) != nullptr; }
// Characters after a point that make the range run to the end of its scope.
bool ends_range(int c) { return is_blank(c) || std::strchr("&|+@-*/()!=><;[].{}", c) != nullptr; }

bool accepts_closest(const std::string& word, const char* name, const char* kind) {
  return confirm_closest_name(word.c_str(), name, kind) == 1;
}

bool same_kind(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// True when taxon x of the tree reaches node before the root, x itself
// included (every present taxon reaches the root itself). The walk is bounded,
// so a damaged vector cannot make it loop.
bool taxon_reaches(const int* tree, int x, int node) {
  for (int steps = 0; steps <= node_slots; ++steps) {
    if (x == node) return true;
    // The test for node comes first, so a walk that asks for the root (ntax) succeeds before this
    // line ends it. The range test keeps a bad parent entry from being used as an index.
    if (x == ntax || x < 0 || x >= node_slots) return false;
    x = tree[x];
  }
  return false;
}

// Present taxa of a tree: those with a non-zero parent entry.
bool taxon_present(const int* tree, int x) { return tree[x] != 0; }

// Reads "@T N" after the "@": a tree number and one of its nodes, both checked.
const int* read_tree_node(long long& node) {
  // The number is checked before the vector is fetched: read_int gives -1 when no digit follows,
  // and the cast to int is sound only once t is known to be below ntrees.
  long long t = read_int();
  check_tree_number(t);
  node = read_int();
  check_node_number(node, t);
  return data_hooks.stored_tree(static_cast<int>(t));
}

// How the groups of one kind are numbered, named and looked up.
struct GroupKind {
  const char* kind;          // for "No <kind> group named"
  const char* range_word;    // for read_range's message
  const char* confirm_word;  // for the closest-name question
  int count;                 // groups 0 .. count-1
  char** names;              // group names (null when none)
};

// Reads the entries of a group list after its "{" up to the "}". Each number
// or range is handed over as (group, false), the groups of a name as
// (group, true): numbers select within the current scope, names among all.
template <class Apply>
void read_group_list(const GroupKind& gk, Apply apply) {
  for (;;) {
    int c = next_nonblank();
    if (c == '}') return;
    if (c == ';') err_abort("Unexpected semicolon within brackets");
    input_ungetc();
    if (is_digit(c) || c == '.') {
      // With no groups the upper bound is -1, so any number or point here stops with the scope
      // error.
      read_range(0, gk.count - 1, gk.range_word);
      for (int g = range_first; g <= range_last; ++g) apply(g, false);
      continue;
    }
    if (read_token() == 0) err_abort("Found allien character within brackets");
    std::string word = token;
    bool found = false;
    if (gk.names) {
      // An abbreviation selects each group it fits, not just the first: the loop goes on after a
      // match. The closest-name question is put only when no group name fitted.
      for (int g = gk.count - 1; g >= 0; --g) {
        if (gk.names[g] && prefix_match_nocase(word.c_str(), gk.names[g]) == 0) {
          apply(g, true);
          found = true;
        }
      }
      if (!found && closest_names_on()) {
        for (int g = gk.count - 1; g >= 0; --g) {
          if (gk.names[g] && accepts_closest(word, gk.names[g], gk.confirm_word)) {
            apply(g, true);
            found = true;
          }
        }
      }
    }
    if (!found) err_abort("No", gk.kind, "group named", word);
  }
}

// Group g is bit g mod 32 of word g / 32: group 37 is bit 5 of word 1. A null row means the item
// is in no group.
bool word_bit(const uint32_t* words, int g) { return words && ((words[g >> 5] >> (g & 31)) & 1u); }

}  // namespace

// Looks one character ahead and puts it back. Blanks, a semicolon and a negative end-of-input code
// all count as the end of the word.
bool next_char_continues_word() {
  const int c = input_getc();
  input_ungetc();
  return c > ' ' && c != ';';
}

void refuse_number_run_on() {
  const int c = input_getc();
  input_ungetc();
  if (is_letter(c)) err_wrong_argument(input_getc());
}

// The c > 0 test is needed because strchr also finds the zero that ends its string, so a zero byte
// would pass as a name character.
bool taxon_name_char(int c) { return is_letter(c) || is_digit(c) || (c > 0 && std::strchr("_.:@?", c) != nullptr); }

// Gives -1, with nothing but blanks consumed, when no digit follows, so callers can tell a missing
// number from 0. One blank after the number is swallowed, any other character is put back: after
// "3.7" the point is still there for a range.
long long read_int() {
  int c = next_nonblank();
  if (!is_digit(c)) {
    input_ungetc();
    return -1;
  }
  long long value = 0;
  int digits = 0;
  while (is_digit(c)) {
    ++digits;
    // Fifteen digits at most, so the value stays far below the limit of long long and the
    // multiplication cannot overflow.
    check_length(digits, 15, "Number");
    value = value * 10 + (c - '0');
    c = input_getc();
  }
  if (!is_blank(c)) input_ungetc();
  return value;
}

double read_real() {
  int c = next_nonblank();
  if (!is_digit(c) && c != '.') {
    input_ungetc();
    return -1.0;
  }
  char text[32];
  int length = 0;
  bool point = false;
  for (;;) {
    if (c == '.') {
      if (point) break;
      point = true;
    } else if (!is_digit(c)) {
      break;
    }
    check_length(length + 1, 25, "Number");
    text[length++] = static_cast<char>(c);
    c = input_getc();
  }
  text[length] = 0;
  // Unlike read_int, this puts a newline back, so a caller can still see the end of the line.
  if (!is_blank(c) || c == '\n') input_ungetc();
  return std::strtod(text, nullptr);
}

// Returns the length of the word left in token, 0 when the first character is one that ends a
// token. An ending blank is swallowed, an ending sign or bracket is put back, since it belongs to
// what follows.
int read_token() {
  int c = next_nonblank();
  int length = 0;
  while (!ends_token(c)) {
    check_length(length + 1, token_size, "Word");
    token[length++] = static_cast<char>(c);
    c = input_getc();
    if (is_blank(c)) {
      token[length] = 0;
      return length;
    }
  }
  input_ungetc();
  token[length] = 0;
  return length;
}

// The number is optional: without a "[" it returns -1 and leaves the character unread. Once the
// bracket is open, a missing number or "]" is an error.
long long read_bracket_number() {
  int c = next_nonblank();
  if (c != '[') {
    input_ungetc();
    return -1;
  }
  long long n = read_int();
  c = next_nonblank();
  if (n < 0 || c != ']') err_abort("Usage: \"[ Number ]\"");
  return n;
}

// Reads "a", "a.b", "a.", ".b" or "." into range_first and range_last, both ends included and in
// rising order. With bounds 0 and 9, "7.3" gives 3 to 7 and "4." gives 4 to 9. The first character
// is read without skipping blanks, so the caller must stand right at the item.
void read_range(int lo, int hi, const char* what) {
  // The word is more than message text: exactly "taxon" also allows names as the ends of the
  // range.
  bool taxa = same_kind(what, "taxon");
  long long first = -1, last = -1;
  int c = input_getc();
  if (c == '.') {
    first = lo;
  } else if (is_digit(c)) {
    input_ungetc();
    first = read_int();
  } else if (taxa) {
    first = read_taxon_ref();
  } else {
    input_ungetc();
    first = -1;
  }
  last = first;
  // c is a point here only if the range began with one, and that point is already consumed; the
  // short circuit then keeps next_nonblank from eating a further character. Blanks after the point
  // are skipped, so "3. 7" is the range 3 to 7, whereas ListReader::read_numbers takes it as "3."
  // followed by 7.
  if (c == '.' || next_nonblank() == '.') {
    c = next_nonblank();
    if (is_digit(c)) {
      input_ungetc();
      last = read_int();
    } else if (is_letter(c)) {
      if (taxa) {
        last = read_taxon_ref();
      } else {
        input_ungetc();
        // A letter where only numbers are allowed becomes -1, which the scope check below refuses
        // when lo is 0 or more.
        last = -1;
      }
    } else {
      input_ungetc();
      last = hi;
    }
  } else {
    input_ungetc();
  }
  if (first > last) std::swap(first, last);
  if (first < lo || first > hi) err_abort("Error in scope:", what, int_text(first), "?");
  if (last < lo || last > hi) err_abort("Error in scope:", what, int_text(last), "?");
  range_first = static_cast<int>(first);
  range_last = static_cast<int>(last);
}

// The caller must have read the first character of the reference already, as it is put back first.
// Returns a taxon number, or -1 when no name starts here. taxon_ref_count tells the two kinds of
// result apart: 0 for a single taxon, otherwise a set whose members are marked in taxon_marks.
int read_taxon_ref() {
  input_ungetc();
  ++taxa_read_count;
  taxon_ref_count = 0;
  int c = next_nonblank();

  if (is_digit(c)) {
    input_ungetc();
    long long x = read_int();
    if (x >= ntax) err_abort("Error: no taxon", int_text(x));
    return static_cast<int>(x);
  }

  // Set references mark their members in taxon_marks.
  auto clear_marks = [] {
    if (taxon_marks)
      for (int i = 0; i < ntax; ++i) taxon_marks[i] = 0;
  };
  auto mark = [](int i) {
    if (taxon_marks) taxon_marks[i] = 1;
  };

  if (c == '{') {
    clear_marks();
    int members = 0;
    const ListGroups groups = data_hooks.list_groups(GroupList::taxa);
    GroupKind gk{"taxon", "group", "taxon", groups.count, groups.names};
    read_group_list(gk, [&](int g, bool) {
      if (!groups.words) return;
      for (int i = 0; i < ntax; ++i)
        if ((groups.words[i] >> g) & 1u) {
          // A taxon that belongs to two of the groups named is counted once, the marks showing
          // that it was met before.
          if (taxon_marks && taxon_marks[i]) continue;
          mark(i);
          ++members;
        }
    });
    // One was added on entry, so adding members - 1 makes the total grow by exactly the number of
    // members; an empty group takes the one back.
    taxa_read_count += members - 1;
    // Fixed at 2 whatever the number of members, so braces are treated as a set even around a
    // group of one. The 0 returned is no member: the members are found in taxon_marks.
    taxon_ref_count = 2;
    return 0;
  }

  if (c == '@') {
    long long node;
    const int* tree = read_tree_node(node);
    clear_marks();
    int members = 0, highest = -1;
    for (int i = 0; i < ntax; ++i)
      if (taxon_present(tree, i) && taxon_reaches(tree, i, static_cast<int>(node))) {
        mark(i);
        ++members;
        highest = i;
      }
    // A node with a single taxon below it counts as a plain reference to that taxon. With none,
    // the result is -1.
    taxon_ref_count = members == 1 ? 0 : members;
    taxa_read_count += members - 1;
    return highest;
  }

  // A name: letters, digits and "_.:@?", ended by the first other character.
  int length = 0;
  // A point is a name character, so one typed directly after a name becomes part of it; a range
  // that starts from a named taxon needs a blank before its point. A name that starts with a digit
  // or "@" never gets here, as the branches above take it.
  while (taxon_name_char(c)) {
    check_length(length + 1, name_length - 1, "Taxon name");
    token[length++] = static_cast<char>(c);
    c = input_getc();
  }
  input_ungetc();
  token[length] = 0;
  if (length == 0) return -1;
  std::string name = token;

  // Marks each taxon whose name passes the test and returns the lowest one, or -1 if none does. A
  // single match leaves taxon_ref_count at 0, so it passes as a plain reference.
  auto mark_set = [&](auto matches) {
    clear_marks();
    int members = 0, first = -1;
    for (int i = 0; i < ntax; ++i)
      if (taxon_names && taxon_names[i] && matches(taxon_names[i])) {
        mark(i);
        if (first < 0) first = i;
        ++members;
      }
    taxon_ref_count = members == 1 ? 0 : members;
    return first;
  };

  if (name[0] == ':') {
    std::string part = name.substr(1);
    int first = mark_set([&](const char* t) { return contains_nocase(t, part.c_str()) != 0; });
    if (first < 0) err_abort("No name contains", part);
    return first;
  }
  // "Hom..." selects all taxa whose names begin with "Hom", where plain "Hom" would give just one.
  // "..." by itself has an empty start, which fits every name.
  if (length > 2 && name.compare(length - 3, 3, "...") == 0) {
    std::string start = name.substr(0, length - 3);
    int first = mark_set([&](const char* t) { return prefix_match_nocase(start.c_str(), t) == 0; });
    if (first < 0) err_abort("Unidentified taxon name:", name);
    return first;
  }
  // A word that is a taxon's whole name selects that taxon, even when an
  // earlier name begins with the same word; otherwise the first taxon whose
  // name begins with it.
  for (int i = 0; i < ntax; ++i)
    if (taxon_names && taxon_names[i] && compare_nocase(name.c_str(), taxon_names[i]) == 0) return i;
  for (int i = 0; i < ntax; ++i)
    if (taxon_names && taxon_names[i] && prefix_match_nocase(name.c_str(), taxon_names[i]) == 0) return i;
  if (closest_names_on())
    for (int i = 0; i < ntax; ++i)
      if (taxon_names && taxon_names[i] && accepts_closest(name, taxon_names[i], "taxon")) return i;
  err_abort("Unidentified taxon name:", name);
}

// "=" turns the flag on, "-" off and "/" reverses it. Any other character is put back and the flag
// keeps its value, so a bare command just reports the state.
template <class Flag>
static void switch_flag(Flag& flag, const char* name) {
  int c = next_nonblank();
  if (c == '=') flag = 1;
  else if (c == '-') flag = 0;
  else if (c == '/') flag = !flag;
  else input_ungetc();
  if (name && report_on) out_words(name, flag ? "is ON" : "is OFF");
  mark_setting_command();
}

void switch_setting(unsigned char& flag, const char* name) { switch_flag(flag, name); }
void switch_setting(int& flag, const char* name) { switch_flag(flag, name); }

void order_pair(int& a, int& b) {
  if (a > b) std::swap(a, b);
}

// True when b begins with a, not the reverse. If b is the shorter one, its ending zero differs
// from the character of a and stops the loop before it runs past b.
int starts_with_nocase(const char* a, const char* b) {
  for (; *a; ++a, ++b)
    if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b))) return 0;
  return 1;
}

// Returns 0 for a match, the opposite sense of starts_with_nocase; otherwise the first character
// of word that differs. An empty word matches every name.
int prefix_match_nocase(const char* word, const char* name) {
  for (; *word; ++word, ++name)
    if (fold(static_cast<unsigned char>(*word)) != fold(static_cast<unsigned char>(*name)))
      return static_cast<unsigned char>(*word);
  return 0;
}

int contains_nocase(const char* text, const char* part) {
  // An empty part matches nothing, so a lone ":" is reported as an unknown name instead of
  // selecting everything.
  if (!*part) return 0;
  for (; *text; ++text)
    if (starts_with_nocase(part, text)) return 1;
  return 0;
}

// Callers pass the length that the next character would give, before storing it. A length equal to
// the maximum still passes.
void check_length(long long length, long long maximum, const char* what) {
  if (length > maximum) err_printf("%s too long (max.: %i characters)\n", what, static_cast<int>(maximum));
}

void err_wrong_argument(int c) {
  char text[2] = {static_cast<char>(c), 0};
  err_abort("Wrong argument for", current_command, ":", text);
}

void require_number(long long value, const char* what) {
  if (value < 0) err_abort("Must give", what, "number");
}

// The limit itself is refused: with 10 trees the valid numbers are 0 to 9. Negative values pass,
// so require_number has to come first.
void check_below_limit(long long value, long long limit, const char* what_capitalised) {
  if (value >= limit) err_abort(what_capitalised, "number", int_text(value), "?");
}

void check_tree_number(long long t) {
  require_number(t, "tree");
  check_below_limit(t, ntrees, "Tree");
}

void check_node_number(long long n, long long t) {
  require_number(n, "node");
  // The tree is checked too, so that its vector is never read out of range.
  check_tree_number(t);
  const int* tree = data_hooks.stored_tree(static_cast<int>(t));
  // The entry at the root's index gives the end of the node numbers in use: with 9 there, nodes 0
  // to 8 are accepted. A tree without a vector has none, and the cap at node_slots keeps a damaged
  // entry from letting larger numbers through.
  long long in_use = tree ? tree[ntax] : 0;
  if (in_use > node_slots) in_use = node_slots;
  if (n >= in_use) err_abort("No node", int_text(n), "in tree", int_text(t));
}

void check_taxon_number(long long x) {
  require_number(x, "taxon");
  check_below_limit(x, ntax, "Taxon");
}

void check_char_number(long long c) {
  require_number(c, "character");
  check_below_limit(c, nchar, "Character");
}

namespace {

// One reading of a list: the flags set so far, the sign of the items read
// next, and the scope of numbers (the whole list, or the data block chosen
// by "@").
struct ListReader {
  // The caller's array, one entry per item: 1 selected, -1 taken out by a minus, 0 not mentioned.
  signed char* flags;
  int n;
  const char* kind;
  char* const* names;
  bool taxa, chars, trees, vault, blocks;
  // Stays in force until the next sign: in "1.9 - 3 4" both 3 and 4 are taken out.
  signed char sign = 1;
  // Kept item by item only for plain numbers and ranges. Names and "@" on taxa set it to 1, and
  // groups and complexes leave it alone, so it is not in general the number of items selected.
  int count = 0;
  // Lets parse_list tell a list whose count came out at 0 from an empty one.
  bool items_read = false;
  int scope_start = 0, scope_size = 0;
  long long chosen_block = 0;

  [[noreturn]] void no_item(long long x) const {
    if (chosen_block > 0) err_abort("No", kind, int_text(x), "in block", int_text(chosen_block));
    err_abort("No", kind, int_text(x));
  }
  // For "1.5-3" the range sets five flags and the count to 5; then item 3 goes from 1 to -1 and
  // the count to 4.
  void select(int i) {
    if (sign > 0 && flags[i] == 0) ++count;
    if (sign < 0 && flags[i] != 0) --count;
    flags[i] = sign;
  }

  // A number or a range ("a.b", "a.", ".b", "."), c its first character.
  void read_numbers(int c) {
    long long first = 0, last = 0;
    if (c != '.') {
      input_ungetc();
      first = read_int();
      if (first >= scope_size) no_item(first);
      last = first;
      c = next_nonblank();
      if (c != '.') input_ungetc();
    } else if (first >= scope_size) {
      no_item(first);
    }
    if (c == '.') {
      // Looks at the character right after the point without skipping blanks: "3." before a blank
      // or a sign runs to the end of the scope, "3.7" stops at 7.
      int d = input_getc();
      input_ungetc();
      if (ends_range(d)) {
        last = scope_size - 1;
      } else {
        last = read_int();
        if (last < 0 || last >= scope_size) no_item(last);
      }
    }
    if (first > last) std::swap(first, last);
    // Numbers are relative to the scope: in a block that starts at item 10, "2.4" selects items 12
    // to 14.
    for (long long i = first; i <= last; ++i) select(scope_start + static_cast<int>(i));
    items_read = true;
  }

  // "{...}": the members of groups (of taxa or characters) or tree-groups.
  void read_groups() {
    if (!(taxa || chars || trees || vault)) {
      if (blocks) err_abort("Expected a", kind, "name");
      err_abort("{ } can be used only in reference to taxa, characters or trees");
    }
    GroupKind gk;
    // Cut down below to the number of items that have group data, so the member test never indexes
    // past it when the list itself is longer.
    int members = n;  // items that may be group members
    const ListGroups groups =
        data_hooks.list_groups(taxa ? GroupList::taxa : chars ? GroupList::characters : GroupList::trees);
    if (taxa) {
      gk = {kind, "group", kind, groups.count, groups.names};
      if (members > ntax) members = ntax;
    } else if (chars) {
      gk = {kind, "group", kind, groups.count, groups.names};
      if (members > nchar) members = nchar;
    } else {
      gk = {kind, "tree-group", "tree-group", groups.count, groups.names};
      int slots = trees ? maxtrees : search_hooks.vault_size();
      if (members > slots) members = slots;
    }
    // Trees keep their groups in a row of words per tree, while a taxon or character has a single
    // word with one bit per group.
    uint32_t** const tree_sets = taxa || chars ? nullptr : trees ? groups.rows : search_hooks.vault_groups();
    auto member = [&](int i, int g) -> bool {
      if (taxa || chars) return groups.words && ((groups.words[i] >> g) & 1u);
      return tree_sets && word_bit(tree_sets[i], g);
    };
    read_group_list(gk, [&](int g, bool whole) {
      int from = whole ? 0 : scope_start;
      int to = whole ? members : scope_start + scope_size;
      if (to > members) to = members;
      for (int i = from; i < to; ++i)
        if (member(i, g)) flags[i] = sign;
    });
    items_read = true;
  }

  // "@": with taxa, those below a node of a tree; with characters, the
  // block whose numbers follow.
  void read_at() {
    if (taxa) {
      long long node;
      const int* tree = read_tree_node(node);
      int limit = n < ntax ? n : ntax;
      bool any = false;
      // A node number below ntax is a taxon itself and is flagged directly; from ntax upwards it
      // is an internal node, and the present taxa that reach it are flagged.
      if (node < ntax) {
        if (node < limit) {
          flags[node] = sign;
          any = true;
        }
      } else {
        for (int i = 0; i < limit; ++i)
          if (taxon_present(tree, i) && taxon_reaches(tree, i, static_cast<int>(node))) {
            flags[i] = sign;
            any = true;
          }
      }
      if (any) count = 1;
      return;
    }
    if (!chars) err_abort("@ can be used only in reference to taxa or characters");
    long long block = -1;
    const DataBlocks data_blocks = data_hooks.blocks();
    char** const block_names = data_blocks.names;
    const int block_count = data_blocks.count;
    const int c = next_nonblank();
    input_ungetc();
    if (is_digit(c)) {
      block = read_int();
    } else {
      if (!block_names || read_word() == 0)
        err_abort("Must give a block number ( 0 -", int_text(block_count), "after @");
      std::string word = token;
      // Blocks run from 0 to block_count inclusive, 0 being the whole list, hence the <= here and
      // the > in the check below. The first name that fits wins.
      for (int b = 0; b <= block_count && block < 0; ++b)
        if (block_names[b] && prefix_match_nocase(word.c_str(), block_names[b]) == 0) block = b;
      if (block < 0 && closest_names_on())
        for (int b = 0; b <= block_count && block < 0; ++b)
          if (block_names[b] && accepts_closest(word, block_names[b], "block")) block = b;
      if (block < 0) err_abort("No block named", word);
    }
    if (block > block_count) err_abort("Only valid blocks are 0 -", int_text(block_count));
    // The block stays chosen for the numbers that follow, until another "@". Names are still
    // looked up in the whole list.
    chosen_block = block;
    if (block == 0) {
      scope_start = 0;
      scope_size = n;
    } else {
      data_hooks.block_extent(static_cast<int>(block), n < nchar ? n : nchar, scope_start, scope_size);
    }
  }

  // "^": the characters of a range of complexes.
  void read_complexes() {
    const int complexes = links_hooks.complex_count();
    if (complexes == 0) err_abort("No character complexes defined");
    // read_range does not skip blanks before its first character, so the number or point must
    // follow the "^" directly.
    int d = input_getc();
    input_ungetc();
    if (!is_digit(d) && d != '.') err_abort("Expected a complex number after \"^\" symbol");
    read_range(0, complexes - 1, "character complex");
    if (const int* char_complex = links_hooks.char_complexes()) {
      int limit = n < nchar ? n : nchar;
      for (int i = 0; i < limit; ++i)
        if (char_complex[i] >= range_first && char_complex[i] <= range_last) flags[i] = sign;
    }
    items_read = true;
  }

  // A name (or ":part" of names), with the last character read put back.
  void read_named() {
    if (!names) err_abort("Expecting", kind, "number");
    input_ungetc();
    if (read_token() == 0) err_abort("Expected a", kind, "name");
    std::string word = token;
    bool any = false;
    if (word[0] == ':') {
      const char* part = word.c_str() + 1;
      for (int i = 0; i < n; ++i)
        if (names[i] && contains_nocase(names[i], part)) {
          flags[i] = sign;
          any = true;
        }
    } else {
      for (int i = 0; i < n; ++i)
        if (names[i] && prefix_match_nocase(word.c_str(), names[i]) == 0) {
          flags[i] = sign;
          any = true;
        }
      if (!any && closest_names_on())
        for (int i = 0; i < n; ++i)
          if (names[i] && accepts_closest(word, names[i], kind)) {
            flags[i] = sign;
            any = true;
          }
    }
    if (!any) {
      if (chosen_block > 0) err_abort("No", kind, "named", word, "in block", int_text(chosen_block));
      err_abort("No", kind, "named", word);
    }
    count = 1;
  }
};

}  // namespace

// Returns 0 when the list selected nothing readable, and nonzero otherwise; only a list made up of
// plain numbers and ranges gives a real count. The exact text of kind decides which of "{", "@"
// and "^" are allowed.
int parse_list(signed char* flags, int n, const char* kind, char* const* names) {
  const bool taxa = same_kind(kind, "taxon");
  const bool chars = same_kind(kind, "character");
  const bool trees = same_kind(kind, "tree");
  const bool vault = same_kind(kind, "vault-tree");
  const bool blocks = same_kind(kind, "block");
  if (n < 0) n = 0;

  peek_nonblank();
  // The selection comes from the scope arrays instead of the text: no item is read, and the result
  // is 1 even if nothing is selected there.
  if (menu_scope) {
    auto copy = [&](const int* scope, int size) {
      if (!scope) return;
      for (int i = 0; i < n && i < size; ++i) flags[i] = static_cast<signed char>(scope[i]);
    };
    if (trees || vault) copy(scope_trees, maxtrees);
    else if (taxa) copy(scope_taxa, node_slots);
    else if (chars) copy(scope_chars, nchar);
    return 1;
  }
  for (int i = 0; i < n; ++i) flags[i] = 0;

  ListReader list{flags, n, kind, names, taxa, chars, trees, vault, blocks};
  list.scope_size = n;

  for (;;) {
    int c = next_nonblank();
    // The ending character is put back, as it may mean something to the command, such as the "/"
    // between two lists.
    if (ends_list(c)) {
      input_ungetc();
      break;
    }
    if (c == '+' || c == '-') {
      list.sign = c == '+' ? 1 : -1;
      continue;
    }

    if (is_digit(c) || c == '.') {
      list.read_numbers(c);
      continue;
    }

    if (c == '{') {
      list.read_groups();
      continue;
    }

    if (c == '@') {
      list.read_at();
      continue;
    }

    if (c == '^' && chars) {
      list.read_complexes();
      continue;
    }

    // Names come last because the tests above go by the first character alone: a word that begins
    // with a digit or a point is read as a number.
    list.read_named();  // anything else is a name
  }

  if (list.count != 0) return list.count;
  // "1-1" brings the count back to 0 although items were read; the 1 keeps it distinct from an
  // empty list.
  return list.items_read ? 1 : 0;
}
