/*
 * Defines, renames, lists, saves and converts the names of characters, their states and the
 * blocks. cmd_cnames chooses the action by the first symbol; the actions that change names build a
 * complete NameSet on the heap and hand it to install_names, which rebuilds the name layer in the
 * arena and publishes it through char_names, state_names and block_names. In those tables a null
 * pointer means "no name", which a NameSet holds as an empty string. Layers that lie above the
 * loaded data are released on the way, so pointers into them do not outlive a call to
 * install_names. The Nexus conversion stands apart: it copies from file to file and leaves the
 * names in memory alone.
 */
#include "data/char_names.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/blocks.h"
#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "data/resampling_marks.h"
#include "data/tree_buffer.h"
#include "data/weighting_state.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/written_files.h"

namespace {

// A full set of names, built outside the arena while a command reads its
// items, and swapped in only once the whole command has been read: a
// command that fails half-way leaves the names it found.
struct NameSet {
  std::vector<std::string> chars;                // "" = no name
  std::vector<std::vector<std::string>> states;  // per character, state_name_slots slots
  bool has_block_table = false;                  // block_names exists (slot 0 "all")
  std::vector<std::string> blocks;               // block_count + 1 slots
  bool keep_matrix_blocks = false;               // keep the block names read with the matrix
  bool any_names = true;                         // false: no names at all

  // The slot counts come from state_name_slots, the same function install_names uses as its bound
  // when it copies the states, so the two must agree for each character.
  void clear_chars() {
    chars.assign(static_cast<size_t>(nchar), std::string());
    states.assign(static_cast<size_t>(nchar), {});
    for (int c = 0; c < nchar; ++c) states[static_cast<size_t>(c)].assign(static_cast<size_t>(state_name_slots(c)), {});
  }
  void start_block_table() {
    has_block_table = true;
    // The two flags exclude each other: with this one left on, install_names would keep
    // block_names_given set for a table that it lays out itself.
    keep_matrix_blocks = false;
    blocks.assign(static_cast<size_t>(block_count) + 1, std::string());
    blocks[0] = "all";
  }
};

bool names_defined() { return char_names != nullptr; }

// The names now in memory, as a NameSet.
NameSet current_names() {
  NameSet set;
  set.clear_chars();
  for (int c = 0; c < nchar; ++c) {
    if (char_names && char_names[c]) set.chars[static_cast<size_t>(c)] = char_names[c];
    if (state_names && state_names[c])
      for (int s = 0; s < state_name_slots(c); ++s)
        if (state_names[c][s]) set.states[static_cast<size_t>(c)][static_cast<size_t>(s)] = state_names[c][s];
  }
  if (block_names) {
    // Block names read with the matrix are not copied; the flag tells install_names to leave their
    // pointer as it is.
    if (block_names_given) {
      set.keep_matrix_blocks = true;
    } else {
      set.has_block_table = true;
      set.blocks.assign(static_cast<size_t>(block_count) + 1, std::string());
      for (int b = 0; b <= block_count; ++b)
        if (block_names[b]) set.blocks[static_cast<size_t>(b)] = block_names[b];
    }
  }
  set.any_names = char_names != nullptr;
  return set;
}

// Counts the text, its end byte and 16 bytes of slack: "n12" counts as 3 + 1 + 16 = 20. An empty
// name costs nothing, as arena_text stores it as null.
size_t text_bytes(const std::string& s) { return s.empty() ? 0 : s.size() + 1 + 16; }

size_t bytes_needed(const NameSet& set) {
  if (!set.any_names) return 0;
  // A generous estimate: with 8-byte pointers each character starts at 48 bytes, for its entries
  // in char_names and state_names and some slack, before its texts and its row of state pointers
  // are added.
  size_t n = 64 + static_cast<size_t>(nchar) * (2 * sizeof(char*) + 32);
  for (int c = 0; c < nchar; ++c) {
    n += text_bytes(set.chars[static_cast<size_t>(c)]);
    n += static_cast<size_t>(state_name_slots(c)) * sizeof(char*);
    for (const std::string& s : set.states[static_cast<size_t>(c)]) n += text_bytes(s);
  }
  if (set.has_block_table) {
    n += (static_cast<size_t>(block_count) + 1) * sizeof(char*) + 16;
    for (const std::string& s : set.blocks) n += text_bytes(s);
  }
  return n;
}

// Bytes of the layers above the loaded data (all of them are given back
// before the new names are laid out).
size_t bytes_above_loaded_layer() {
  const RamArena& a = ram_arena;
  if (a.lock_count <= data_loaded_lock) return 0;
  // locks[n].low is where layer n ends, so this is the distance from the end of the loaded data to
  // the low mark: an end at 4000 and a mark at 9000 give 5000 bytes.
  return static_cast<size_t>(a.low - a.locks[data_loaded_lock].low);
}

char* arena_text(const std::string& s) {
  if (s.empty()) return nullptr;
  char* p = static_cast<char*>(ram_alloc(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Gives back the memory derived from the names (search packing,
// optimisation, and, unless keep_constraints, the constraint definitions)
// and the names themselves, then lays the new names out at the low end and
// locks them. With keep_constraints the constraint layer is moved up above
// the new names instead of being dropped.
void install_names(const NameSet& set, bool keep_constraints) {
  const size_t needed = bytes_needed(set);
  // The test comes before anything is released, so a command refused here still has its old names.
  // The layers about to be released count as free.
  if (needed > ram_free_bytes() + bytes_above_loaded_layer()) ram_alloc(needed);  // the out-of-memory stop

  std::vector<unsigned char> constraints;
  unsigned char* constraints_start = nullptr;
  const bool move_constraints = keep_constraints && constraint_lock;
  if (move_constraints) {
    // Layer n lies between locks[n - 1].low and locks[n].low. Its bytes go to the heap now,
    // because the new names will be written over this part of the arena.
    constraints_start = ram_arena.locks[constraint_lock - 1].low;
    unsigned char* end = ram_arena.locks[constraint_lock].low;
    constraints.assign(constraints_start, end);
  }
  // The packed weights are released while search_lock is still set; the lock variables are zeroed
  // further down.
  if (search_lock) search_layer_release[release_packed_weights]();
  RamArena& a = ram_arena;
  // Releases from the first lock above the loaded data upwards. The lock variables are then
  // cleared by hand, so that none of them still refers to a layer that is gone.
  if (a.lock_count > data_loaded_lock) ram_unlock_if_held(a.locks[data_loaded_lock + 1].tag);
  opt_lock = search_lock = constraint_lock = char_names_lock = 0;
  if (!move_constraints) forget_constraints();

  // These pointed into the memory just released. The block names are dropped too unless they came
  // with the matrix and are to be kept.
  char_names = nullptr;
  state_names = nullptr;
  if (!set.keep_matrix_blocks) {
    block_names = nullptr;
    block_names_given = 0;
  }
  if (set.any_names) {
    char_names = ram_new_zero<char*>(static_cast<size_t>(nchar) + 1);
    state_names = ram_new_zero<char**>(static_cast<size_t>(nchar) + 1);
    for (int c = 0; c < nchar; ++c) {
      char_names[c] = arena_text(set.chars[static_cast<size_t>(c)]);
      const int slots = state_name_slots(c);
      // The zeroed extra slot leaves a null after the last state, even when all slots are named.
      state_names[c] = ram_new_zero<char*>(static_cast<size_t>(slots) + 1);
      for (int s = 0; s < slots; ++s) state_names[c][s] = arena_text(set.states[static_cast<size_t>(c)][static_cast<size_t>(s)]);
    }
  }
  if (set.has_block_table) {
    block_names = ram_new_zero<char*>(static_cast<size_t>(block_count) + 1);
    for (int b = 0; b <= block_count; ++b) block_names[b] = arena_text(set.blocks[static_cast<size_t>(b)]);
  }
  // The layer keeps its bytes aligned as they were when it moves.
  const size_t pad = static_cast<size_t>(ram_low_mark() - ram_arena.start) & 15;
  if (pad) ram_alloc(16 - pad);
  ram_lock(&char_names_lock);
  names_end_mark = ram_low_mark();

  if (move_constraints) {
    unsigned char* to = static_cast<unsigned char*>(ram_alloc_aligned(constraints.size() + 1, 16));
    std::memcpy(to, constraints.data(), constraints.size());
    ram_lock(&constraint_lock);
    // The layer holds addresses within itself, so it is told how far it has moved.
    // constraints_start is the old address and serves only for this subtraction; the data there
    // may already be overwritten.
    move_constraint_layer(to - constraints_start);
  }
  relock_name_match_table();
}

// The constraints warning, before any memory is given up.
void warn_constraints() {
  if (constraint_lock) warn_user("Constraints will have to be redefined if character names are modified");
}

// One word of a name (read_word); "Name too long" when it fills the token.
int read_name_word() {
  int n = read_word();
  if (n >= token_size) err_abort("Name too long");
  return n;
}


// Kept outside the reader so that the warning about braces appears once in a run, not once for
// each command.
bool braces_warned = false;

// ---- Definitions ------------------------------------------------------------

struct DefinitionReader {
  NameSet set;
  int block = -1;        // block selected by "@" (-1: none selected)
  int block_first = 0;   // first character of the selected block
  int block_size = 0;    // characters in it
  int last_char = -1;    // last character named in the selected block (relative)
  int last_named_block = 0;
  int last_selected_block = 0;
  bool block_items_seen = false;

  DefinitionReader() {
    // The set starts empty and not from current_names, so a definition replaces the old names as a
    // whole: characters that it does not mention end up unnamed.
    set.clear_chars();
    block_size = nchar;
  }

  void select_block() {
    long long b;
    int c = peek_nonblank();
    if (c == '+') {
      input_getc();
      // "@2" followed later by "@+" selects block 3; as the first selection "@+" means block 1.
      b = last_selected_block + 1;
      if (block == -1) b = 1;
      if (b > block_count) err_abort("Only valid blocks are 0 -", int_text(block_count));
    } else if (c >= '0' && c <= '9') {
      b = read_int();
      if (b > block_count) err_abort("Only valid blocks are 0 -", int_text(block_count));
    } else {
      int n = read_name_word();
      if (n == 0 || !block_names) err_abort("Must give a block number ( 0 -", int_text(block_count), "after @");
      b = -1;
      // The name is compared with the block names already in memory, not with those given earlier
      // in this command. Case is ignored and the first match wins, slot 0 included.
      for (int i = 0; i <= block_count && b < 0; ++i)
        if (block_names[i] && prefix_match_nocase(token, block_names[i]) == 0) b = i;
      if (b < 0) err_abort("No block named", token);
    }
    block = static_cast<int>(b);
    last_selected_block = block;
    // Numbering restarts with each block, so a following "{+" names its first character.
    last_char = -1;
    // Block 0 stands for the whole matrix, and character numbers are then absolute.
    if (block == 0) {
      block_first = 0;
      block_size = nchar;
      return;
    }
    block_extent(block, nchar, block_first, block_size);
  }

  void name_block() {
    if (block_count == 0) err_abort("Can't name blocks; a single block read");
    long long b;
    int c = peek_nonblank();
    if (c == '+') {
      input_getc();
      b = last_named_block + 1;
    } else {
      b = read_int();
      if (b < 0) err_abort("Must specify block number");
    }
    if (b > block_count) err_abort("Can't name block", int_text(b), "- only", int_text(block_count), "blocks read!");
    if (b == 0) err_abort("Can't rename block 0 (\"ALL\")");
    // The first block named in a command starts a fresh table, so the blocks that it leaves out
    // have no name afterwards.
    if (!set.has_block_table) set.start_block_table();
    if (read_name_word() == 0) err_abort("Must give name for block", int_text(b));
    std::string name = token;
    int after = next_nonblank();
    if (after != ';')
      err_printf("Found \"%c\" after name (\"%s\") for block %i (block name must end with \";\")", after, name.c_str(),
                 static_cast<int>(b));
    set.blocks[static_cast<size_t>(b)] = name;
    last_named_block = static_cast<int>(b);
  }

  void name_character() {
    long long n;
    int c = peek_nonblank();
    if (c == '+') {
      input_getc();
      // The number counts within the selected block, or from the start of the matrix if none is
      // selected.
      n = last_char + 1;
    } else {
      n = read_int();
      if (n < 0) err_abort("Must specify character number");
    }
    if (n >= block_size) {
      if (block >= 0) err_abort("No character number", int_text(n), "in block", int_text(block));
      err_abort("No character number", int_text(n));
    }
    // In a block that starts at character 120, "{+" after number 4 gives n = 5 and ch = 125. The
    // test against block_size above keeps ch inside the block.
    const int ch = block_first + static_cast<int>(n);
    if (read_name_word() == 0) {
      if (block >= 0) err_abort("Must give name for character", int_text(n), "of block", int_text(block));
      err_abort("Must give name for character", int_text(n));
    }
    set.chars[static_cast<size_t>(ch)] = token;
    std::vector<std::string>& states = set.states[static_cast<size_t>(ch)];
    // If a character is named twice in one command, the later item replaces the earlier one
    // completely, states included.
    for (std::string& s : states) s.clear();
    const CharRecord& record = char_records[ch];
    const bool landmark = record.char_type == type_landmark;
    // k is the number of the state being named, taken from the position of the word; there is no
    // way to skip a state.
    for (int k = 0;; ++k) {
      c = peek_nonblank();
      if (c == ';') {
        input_getc();
        break;
      }
      if (record.is_continuous) err_abort("Cannot name states for continuous characters");
      if (k >= static_cast<int>(states.size())) {
        if (!landmark) err_printf("Cannot name more than %i states with present settings", max_states);
        // More names than points: refused, unless the character's state
        // count differs from its point count; then the rest is skipped.
        if (static_cast<int>(record.nstates) == static_cast<int>(states.size()))
          err_printf("Landmark configuration %i (%s) has only %i landmarks", ch, set.chars[static_cast<size_t>(ch)].c_str(),
                     static_cast<int>(states.size()));
        skip_to_char(';');
        input_getc();
        break;
      }
      if (c == '{' && !braces_warned) {
        braces_warned = true;
        warn_user(
            "The use of braces (\"{\" or \"}\") in state names is strongly discouraged.\nAre you sure you did not just "
            "miss a semicolon?");
      }
      if (read_name_word() == 0) err_abort("Must give name for char.", int_text(n), "state", int_text(k));
      states[static_cast<size_t>(k)] = token;
    }
    // Set only after the closing ";", so the next "{+" follows on from a complete item.
    last_char = static_cast<int>(n);
  }

  void read_items(int first) {
    // Block names read with the matrix stay for "{" and "@" forms.
    if ((first == '{' || first == '@') && block_names && block_names_given) set.keep_matrix_blocks = true;
    for (;;) {
      int c = next_nonblank();
      if (c == '@') {
        select_block();
      } else if (c == '[') {
        if (!block_items_seen) set.keep_matrix_blocks = false;
        block_items_seen = true;
        name_block();
      } else if (c == '{') {
        name_character();
      } else {
        // The first symbol that starts no item is given back for the caller to read.
        input_ungetc();
        break;
      }
    }
  }
};

void define_names(int first) {
  warn_constraints();
  DefinitionReader reader;
  reader.read_items(first);
  // Nothing is installed until all items have been read. The search for named complexes comes
  // after it, when the new names are in place.
  install_names(reader.set, false);
  detect_named_complexes(-2);
}

// Gives each character and state a name made from its number: character 7 becomes "n7" with states
// "s0", "s1" and so on. Block names are not carried over, since the set neither holds nor keeps
// any.
void default_names() {
  warn_constraints();
  NameSet set;
  set.clear_chars();
  for (int c = 0; c < nchar; ++c) {
    char text[24];
    std::snprintf(text, sizeof text, "n%i", c);
    set.chars[static_cast<size_t>(c)] = text;
    std::vector<std::string>& states = set.states[static_cast<size_t>(c)];
    for (size_t s = 0; s < states.size(); ++s) {
      std::snprintf(text, sizeof text, "s%zu", s);
      states[s] = text;
    }
  }
  install_names(set, false);
}

void undefine_names() {
  if (!names_defined() && !block_names) return;
  warn_user("All character names will be undefined");
  warn_constraints();
  NameSet set;
  // With this off and no block flag set, install_names leaves all three name tables null,
  // including block names that came with the matrix.
  set.any_names = false;
  install_names(set, false);
}

// ---- Renaming ---------------------------------------------------------------

void rename_character() {
  if (!names_defined()) err_abort("Must name characters before renaming");
  long long n = read_int();
  check_char_number(n);
  std::string text;
  bool too_long = false;
  for (;;) {
    int c = input_getc();
    if (c == ';' || c <= 0) {
      input_ungetc();
      break;
    }
    // Runs of blanks and line ends shrink to one space and leading ones vanish, so "  tail
    // short" becomes "tail short". The split below then yields no empty words.
    if (c <= ' ') {
      if (text.empty() || text.back() == ' ') continue;
      c = ' ';
    }
    // Text beyond the limit is still read up to the ";", and the error is raised after the loop.
    if (text.size() >= 998) too_long = true;
    else text += static_cast<char>(c);
  }
  if (too_long) err_abort("New name(s) too long");
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) err_abort("Must specify new character/state name(s)");
  if (ram_free_bytes() < text.size() + 8 * static_cast<size_t>(max_states))
    err_abort("Not enough RAM to rename character", int_text(n));

  std::vector<std::string> words;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    // The carets are replaced after the split, so "fore^limb long" gives the two words "fore limb"
    // and "long".
    for (char& ch : word)
      if (ch == '^') ch = ' ';  // as in every word read by the tokenizer
    words.push_back(word);
    start = end + 1;
  }
  rename_char_and_states(static_cast<int>(n), words);
}

// ---- Listing ----------------------------------------------------------------

char state_symbol(int c, int s) {
  switch (char_records[c].char_type) {
    case type_dna: return s < 5 ? dna_alphabet[s] : '?';
    case type_protein: return s < 22 ? protein_alphabet[s] : '?';
    default: return s < 32 ? numeric_alphabet[s] : '?';
  }
}

void list_names() {
  int c = peek_nonblank();
  if (!names_defined()) {
    out_words("Character names undefined");
    if (c != ';') skip_to_char(';');
    return;
  }
  if (c == ';') {
    for (int i = 0; i < nchar; ++i)
      if (char_names[i]) list_char_names(i);
    return;
  }
  for (;;) {
    c = peek_nonblank();
    if (c == ';' || c <= 0) break;
    // An item that begins with a digit is taken as a character number; anything else is matched
    // against the beginnings of the names, and all matches are listed.
    if (c >= '0' && c <= '9') {
      long long n = read_int();
      check_char_number(n);
      list_char_names(static_cast<int>(n));
      continue;
    }
    if (read_name_word() == 0) {
      // No word could be read, so one symbol is taken to keep the loop moving.
      input_getc();
      continue;
    }
    std::string word = token;
    bool any = false;
    for (int i = 0; i < nchar; ++i)
      if (char_names[i] && prefix_match_nocase(word.c_str(), char_names[i]) == 0) {
        list_char_names(i);
        any = true;
      }
    if (!any) err_abort("No character named", word);
  }
}

// ---- Saved text -------------------------------------------------------------

// A name as a word of a command text: blanks (read from "^") go back to "^".
std::string as_word(const char* name) { return blanks_as_carets(name); }

// ---- NEXUS state labels -----------------------------------------------------

struct NexusFiles {
  FILE* in = nullptr;
  std::string in_name;
  FILE* out = nullptr;
  WrittenFile written;  // the stream of out
  ~NexusFiles() { close(); }
  void close() {
    if (in) std::fclose(in);
    written.discard();
    in = out = nullptr;
  }
  [[noreturn]] void unexpected_end() {
    close();
    err_abort("Unexpected end-of-file in Nexus input file\nAre you sure it contains proper names?");
  }
  // The end of the input is an error here, so the loops that call this need no test for it.
  int get() {
    int c = std::fgetc(in);
    if (c == EOF) unexpected_end();
    if (c == 0) {
      // A binary file (or a device such as /dev/zero) holds no keyword and
      // would be searched for ever.
      close();
      err_abort("Can't read", in_name, "(binary, not a text file)");
    }
    return c;
  }
  int skip_blanks() {
    int c;
    do c = get();
    while (c <= ' ');
    return c;
  }
};

// Blanks and control codes are caught first, so strchr is not asked for a zero, which it would
// find at the end of its list.
bool special_in_quoted(int c) { return c <= ' ' || std::strchr("&|+@-*/()!=><;[].{}", c) != nullptr; }

// A name after blanks: quoted (to the next quote) or unquoted (to a blank,
// a comma, or with stop_at_semicolon a ";"). Returns the character after it
// (unquoted) or 0 (quoted).
std::string nexus_name(NexusFiles& f, bool stop_at_semicolon, int& after) {
  std::string name;
  int c = f.skip_blanks();
  after = 0;
  if (c == '\'') {
    // Inside quotes blanks and special symbols become "_": 'tail long' gives tail_long. Past 255
    // characters the rest is read but dropped, so the reading position stays right.
    for (c = f.get(); c != '\''; c = f.get())
      if (name.size() < 255) name += special_in_quoted(c) ? '_' : static_cast<char>(c);
    return name;
  }
  while (c > ' ' && c != ',' && !(stop_at_semicolon && c == ';')) {
    if (name.size() < 255) name += static_cast<char>(c);
    c = f.get();
  }
  after = c;
  return name;
}

// Copies the CHARSTATELABELS list of a Nexus file into a cnames command. It finds the keyword,
// then handles one character at a time: number, name, slash, states up to a comma or semicolon. A
// leading "-" lowers each written number by one, so that 1 becomes 0.
void convert_nexus_state_labels() {
  bool less_one = false;
  if (peek_nonblank() == '-') {
    input_getc();
    less_one = true;
  }
  if (read_word() == 0) err_abort("Name of Nexus input file expected");
  std::string in_name = token;
  if (read_word() == 0) err_abort("Name of output file expected (file will contain character/state names)");
  std::string out_name = token;
  NexusFiles f;
  f.in = std::fopen(in_name.c_str(), "rb");
  f.in_name = in_name;
  if (!f.in) err_printf("Can't open Nexus file \"%s\" for input", in_name.c_str());
  f.written.open(out_name, "wb");
  f.out = f.written.get();
  if (!f.out) {
    const std::string text = f.written.open_failure("Can't open file \"" + out_name + "\" for output");
    f.close();
    err_abort(text);
  }

  // The keyword, written in upper case.
  int c = 0;
  for (;;) {
    do c = f.get();
    while (c != 'C');
    std::string word = "C";
    // The keyword has 15 letters, so the loop stops with c on the character right after it, and
    // the search for the list carries on from there.
    for (c = f.get(); c > ' ' && word.size() < 15; c = f.get()) word += static_cast<char>(c);
    if (word == "CHARSTATELABELS") break;
  }
  std::fputs("cnames \n", f.out);
  while (c <= ' ') c = f.get();
  if (c != ';') {
    std::ungetc(c, f.in);
    // The numbers must run 1, 2, 3 without a gap; expected is also what the error message names
    // when no number is found.
    for (int expected = 1;; ++expected) {
      int number = 0;
      if (std::fscanf(f.in, " %i", &number) != 1) {
        if (std::feof(f.in)) f.unexpected_end();
        f.close();
        err_printf("Character number %i expected in Nexus file", expected);
      }
      if (number != expected) {
        f.close();
        err_abort("Expected character numbers to be ordered");
      }
      int after = 0;
      std::string name = nexus_name(f, false, after);
      // After a quoted name, or one that ended at a blank, the slash is still to be found. An
      // unquoted name that ended at a comma leaves that comma here, and it is refused.
      const int slash = after > ' ' ? after : f.skip_blanks();
      if (slash != '/') {
        f.close();
        err_printf("Char. %i: Expected a slash (/) after character name", number);
      }
      std::fprintf(f.out, "  {%i ", less_one ? number - 1 : number);
      // A leading digit gets "_" in front, so 3rd becomes _3rd; list_names would read such an item
      // as a number.
      if (!name.empty() && name[0] >= '0' && name[0] <= '9') std::fputc('_', f.out);
      std::fprintf(f.out, "%s ", name.c_str());
      int end = 0;
      for (;;) {
        c = f.skip_blanks();
        if (c == ',' || c == ';') {
          end = c;
          break;
        }
        std::ungetc(c, f.in);
        std::string state = nexus_name(f, true, after);
        std::fputc(' ', f.out);
        if (!state.empty() && state[0] >= '0' && state[0] <= '9') std::fputc('_', f.out);
        std::fputs(state.c_str(), f.out);
        // The list of states can also end directly after an unquoted name, as in "absent,", when
        // the separator has already been read. A comma leads on to the next character, a semicolon
        // ends the whole list.
        if (after == ',' || after == ';') {
          end = after;
          break;
        }
      }
      std::fputs(";\n", f.out);
      if (end == ';') break;
    }
  }
  std::fputs("\n;\nproc/;\n", f.out);
  f.out = nullptr;
  // f.close() discards whatever written still holds, so the finished output has to be closed
  // first.
  f.written.close();
  f.close();
  out_printf("Converted Nexus character names into QOR format\n");
}

}  // namespace

// Takes the character's name from words[0] and its states from the rest, so words must not be
// empty. It starts from the current names and leaves other characters alone, but states of ch
// without a word lose their names: three words name states 0 and 1 and clear the others. The
// constraints are kept, unlike in a new definition.
void rename_char_and_states(int ch, const std::vector<std::string>& words) {
  NameSet set = current_names();
  std::vector<std::string>& states = set.states[static_cast<size_t>(ch)];
  if (words.size() - 1 > states.size()) {
    if (char_records[ch].char_type == type_landmark)
      err_printf("Landmark configuration %i (%s) has only %i landmarks", ch, words[0].c_str(),
                 static_cast<int>(states.size()));
    err_printf("Cannot name more than %i states with present settings", max_states);
  }
  set.chars[static_cast<size_t>(ch)] = words[0];
  for (size_t s = 0; s < states.size(); ++s) states[s] = s + 1 < words.size() ? words[s + 1] : std::string();
  install_names(set, true);
  detect_named_complexes(-2);
}

// Landmark characters have one slot for each point of their configuration, others max_states. This
// is the bound for a row of state_names wherever one is filled or read.
int state_name_slots(int c) {
  if (char_records && char_records[c].char_type == type_landmark && char_config && config_npoints && char_config[c] >= 0)
    return config_npoints[char_config[c]];
  return max_states;
}

void write_char_names_entry(int c, int number) {
  if (!char_names || !char_names[c]) return;
  out_printf("{%i %s", number, as_word(char_names[c]).c_str());
  // The states stop at the first one without a name, because a state's number is given only by its
  // position in the line.
  if (!char_records[c].is_continuous && state_names && state_names[c])
    for (int s = 0; s < state_name_slots(c) && state_names[c][s]; ++s) out_printf(" %s", as_word(state_names[c][s]).c_str());
  out_words(";");
}

void save_char_names(int mode) {
  if (!names_defined()) err_abort("No names to save");
  out_string("cnames");
  out_endline();
  if (mode == '*' && block_names)
    for (int b = 1; b <= block_count; ++b)
      if (block_names[b]) out_printf("[%i %s; \n", b, as_word(block_names[b]).c_str());
  int position = 0;
  for (int c = 0; c < nchar; ++c) {
    if (mode == '*') {
      write_char_names_entry(c, c);
    } else if (char_records[c].active) {
      write_char_names_entry(c, position);
      // Counts active characters even when they have no name, so the numbers stay in step: with 0,
      // 2 and 5 active, character 5 is written as 2.
      ++position;
    }
  }
  out_words(";");
}

void list_char_names(int c) {
  if (!char_names || !char_names[c]) {
    out_words("Char.", int_text(c), "(states unnamed)");
    return;
  }
  out_words("Char.", int_text(c), "=", char_names[c]);
  const CharRecord& record = char_records[c];
  if (record.is_continuous || !state_names || !state_names[c]) return;
  const int slots = state_name_slots(c);
  if (record.char_type == type_landmark) {
    int i = 0;
    while (i < slots && state_names[c][i]) {
      out_words("    ", int_text(i), "=", state_names[c][i]);
      ++i;
    }
    if (i < slots) out_printf("     %i-%i = unnamed \n", i, slots - 1);
    return;
  }
  int limit = static_cast<int>(record.nstates);
  if (limit < max_states) limit = slots;
  if (limit > slots) limit = slots;
  for (int s = 0; s < limit && state_names[c][s]; ++s) {
    // From state 10 on the symbol used in the data is no longer the number, so both are shown.
    if (s < 10) out_words("    ", int_text(s), "=", state_names[c][s]);
    else out_printf("  %c:%i = %s\n", state_symbol(c, s), s, state_names[c][s]);
  }
}

void cmd_cnames() {
  forbid_in_resampling();
  int c = peek_nonblank();
  if (c == '=' || c == '-' || c == '/') {
    switch_setting(show_char_names, "Char. names");
    input_getc();
    return;
  }
  // The conversion works on files alone and so comes before the demand for loaded data.
  if (c == '|') {
    input_getc();
    convert_nexus_state_labels();
    return;
  }
  need_data("defining character names");
  switch (c) {
    case '*':
    case '!':
      input_getc();
      save_char_names(c);
      return;
    case '+':
      input_getc();
      rename_character();
      return;
    case '&':
      input_getc();
      default_names();
      return;
    case '<':
      input_getc();
      undefine_names();
      return;
    case '{':
    case '[':
    case '@':
      // The symbol is left unread, since read_items reads it again as the start of the first item.
      define_names(c);
      return;
    default:
      list_names();
      return;
  }
}
