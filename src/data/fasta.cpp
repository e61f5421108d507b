#include "data/kept_data_set.h"
#include "data/fasta.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "data/alphabets.h"
#include "data/continuous.h"
#include "data/data_change_hooks.h"
#include "data/dataset.h"
#include "data/landmark_block_readers.h"
#include "data/link_tables.h"
#include "data/matrix_reader.h"
#include "data/resampling_marks.h"
#include "interp/arena.h"
#include "interp/command_hooks.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "data/link_tables.h"

namespace {

// A sequence letter read while the data type is numeric means that the user
// has not said the file holds DNA or proteins: the message says how.
[[noreturn]] void alien_symbol(int taxon, const char* name, int ch, int symbol) {
  const bool sequence_letter = data_type == type_numeric && symbol > 0 && symbol < 128 &&
                               std::strchr("abcdefghiklmnpqrstuvwxyz", symbol) != nullptr;
  if (sequence_letter)
    err_printf("Found alien symbol for taxon %i (%s), char. %i: '%c'\n"
               "For DNA, give \"nstates dna;\" before reading the file (\"nstates prot;\" for proteins)",
               taxon, name, ch, symbol);
  err_printf("Found alien symbol for taxon %i (%s), char. %i: '%c'", taxon, name, ch, symbol);
}

constexpr const char* memory_message = "Not enough memory to read FASTA sequences. Re-set RAM and re-try";

bool sequence_data() { return data_type == type_dna || data_type == type_protein; }

int lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
int upper(int c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// The text read so far must fit where the arena's free memory is.
void check_room(size_t bytes_read) {
  if (bytes_read + 64 > ram_free_bytes()) err_abort(memory_message);
}

// The name after ">": the rest of the line, blanks after ">" skipped and
// blanks inside turned into "_", at most name_length - 1 characters kept
// (the builder warns about the cut).
std::string read_fasta_name() {
  std::string name;
  int c = input_getc();
  while ((c == ' ' || c == '\t') && !input_at_eof()) c = input_getc();
  while (c != '\n' && c != '\r' && !input_at_eof()) {
    check_length(static_cast<long long>(name.size()) + 1, data_word_max, "FASTA taxon name");
    name.push_back(static_cast<char>(c));
    c = input_getc();
  }
  while (!name.empty() && static_cast<unsigned char>(name.back()) <= 32) name.pop_back();
  for (char& ch : name)
    if (static_cast<unsigned char>(ch) <= 32) ch = '_';
  return name;
}

[[noreturn]] void not_aligned(const std::string& name, const char* more_or_less, int length) {
  err_abort("Sequences in FASTA file seem not to be aligned!\n", name, more_or_less, int_text(length), "positions");
}

[[noreturn]] void too_long(const std::string& name, int length, bool given) {
  if (given) err_abort("Cannot equalize to", int_text(length), "characters:", name, "has more than", int_text(length), "positions");
  not_aligned(name, "has more than", length);
}

// Reads the symbols of one sequence up to ">", ";" or the end of the file
// (returns that character). A bracketed set counts as one position.
int read_sequence(FastaSequence& seq, size_t& bytes_read) {
  for (;;) {
    int c = input_getc();
    if (input_at_eof()) return ';';
    if (c <= 32) continue;
    if (c == '>' || c == ';') return c;
    if (c == '[') {
      seq.symbols.push_back('[');
      for (;;) {
        int s = input_getc();
        if (input_at_eof() || s == '>' || s == ';')
          err_abort("Unclosed \"[\" in the sequence of", seq.name);
        if (s <= 32) continue;
        seq.symbols.push_back(static_cast<char>(s));
        if (s == ']') break;
      }
    } else {
      seq.symbols.push_back(static_cast<char>(c));
    }
    ++seq.positions;
    if (seq.positions == 0x7fffffff) err_abort(memory_message);
    check_room(bytes_read += 1);
  }
}

// The state set of the symbol at text[i] (i moves past it) for taxon t,
// character ch.
uint32_t fasta_cell(const std::string& text, size_t& i, int t, int ch) {
  int c = lower(static_cast<unsigned char>(text[i++]));
  if (data_type == type_numeric) {
    char_records[ch].char_type = type_numeric;
    types_read |= type_numeric;
  } else if (sequence_data()) {
    check_cell_type(c, t, ch);
    if (c == '.') {
      if (t == 0) err_abort("The match symbol ('.') cannot be used for taxon 0");
      return get_cell(0, ch);
    }
    if (c == '-' && gaps_as_missing) c = '?';
  }
  if (c != '[') {
    uint32_t states = symbol_table[static_cast<unsigned char>(c)];
    if (!states) alien_symbol(t, taxon_names[t], ch, c);
    return states;
  }
  uint32_t states = 0;
  while (i < text.size() && text[i] != ']') {
    int s = lower(static_cast<unsigned char>(text[i++]));
    if (sequence_data()) check_cell_type(s, t, ch);
    if (s == '-' && gaps_as_missing && sequence_data()) s = '?';
    uint32_t one = symbol_table[static_cast<unsigned char>(s)];
    if (!one) alien_symbol(t, taxon_names[t], ch, s);
    states |= one;
  }
  ++i;  // the "]"
  return states;
}


// The reading settings as they stand, put back unless released: a file the
// reader refuses leaves the settings it found, also those of a data type
// asked for the read alone.
class ReadingSettingsKept {
 public:
  ReadingSettingsKept()
      : width_(cell_width), states_(max_states), missing_(missing_mask), test_(missing_test_mask), type_(data_type) {
    std::memcpy(symbols_, symbol_table, sizeof symbols_);
    std::memcpy(codes_, state_symbol_code, sizeof codes_);
  }
  ReadingSettingsKept(const ReadingSettingsKept&) = delete;
  ReadingSettingsKept& operator=(const ReadingSettingsKept&) = delete;
  ~ReadingSettingsKept() {
    if (!released_) put_back();
  }
  void put_back() {
    cell_width = width_;
    max_states = states_;
    missing_mask = missing_;
    missing_test_mask = test_;
    data_type = type_;
    std::memcpy(symbol_table, symbols_, sizeof symbols_);
    std::memcpy(state_symbol_code, codes_, sizeof codes_);
  }
  void release() { released_ = true; }

 private:
  int width_, states_;
  uint32_t missing_, test_;
  unsigned char type_;
  uint32_t symbols_[256];
  int codes_[32];
  bool released_ = false;
};

// The data type and cell width the sequences are read with: the type asked
// for (DNA in bytes, proteins in 32-bit cells), or the type as set, made one
// that FASTA sequences can take.
void set_fasta_reading_type(unsigned char type) {
  if (type) {
    data_type = type;
    cell_width = type == type_dna ? 1 : 4;
    max_states = 8 * cell_width;
  }
  if ((data_type == type_continuous || data_type == type_protein) && cell_width != 4) data_type = type_numeric;
  if (data_type == type_continuous || data_type == type_landmark) data_type = type_numeric;
  build_symbol_table();
}

}  // namespace

void read_fasta_file(int length) {
  // The type asked for holds for this read only, whatever stops it.
  const unsigned char type = std::exchange(fasta_type_for_next_read, 0);
  // Quotes, "$" and "#" in names are the file's text, also with macros on.
  RawMacroReading raw;
  const bool given_by_procedure = length > 0;
  int c = next_nonblank();
  if (c == '=') {
    long long n = read_int();
    if (n > 1000000000) err_printf("Number for FASTA option too large (max.: %i)", 1000000000);
    if (!given_by_procedure && n > 0) length = static_cast<int>(n);
    c = next_nonblank();
  }
  if (c != '>' || input_at_eof()) err_abort("FASTA taxon names must start with '>'");
  const bool given = length > 0;
  int expected = given ? length : -1;
  std::vector<FastaSequence> sequences;
  size_t bytes_read = 0;
  for (;;) {
    FastaSequence seq;
    seq.name = read_fasta_name();
    // A taxon without a name could not be saved and read back.
    if (seq.name.empty())
      err_abort("FASTA sequence", int_text(static_cast<long long>(sequences.size()) + 1), "has no name after '>'");
    check_room(bytes_read += static_cast<size_t>(name_length));
    c = read_sequence(seq, bytes_read);
    if (expected < 0) expected = seq.positions;
    if (seq.positions > expected) too_long(seq.name, expected, given);
    if (seq.positions < expected) {
      if (!given) not_aligned(seq.name, "has less than", expected);
      seq.symbols.append(static_cast<size_t>(expected - seq.positions), '-');
      check_room(bytes_read += static_cast<size_t>(expected - seq.positions));
      seq.positions = expected;
    }
    sequences.push_back(std::move(seq));
    if (c != '>') break;
  }
  const std::string source = input_name();
  pop_input_file();
  if (sequences.size() < 4) err_abort("Sorry, can't read less than 4 taxa");
  if (sequences.size() > static_cast<size_t>(0x3fffffff)) err_abort(memory_message);
  build_fasta_data_set(sequences, source.c_str(), type);
}

void build_fasta_data_set(const std::vector<FastaSequence>& sequences, const char* source, unsigned char type) {
  forbid_in_resampling();
  ReadingSettingsKept settings;
  set_fasta_reading_type(type);
  // Every symbol is checked before the data set in memory is given up, so
  // that a file with a symbol of no state leaves the old data in place.
  // The kind of each column so far (sequence data): 0 none, 1 digits, 2 others.
  std::vector<unsigned char> kinds(sequence_data() ? static_cast<size_t>(sequences[0].positions) : 0, 0);
  auto check_kind = [&](int symbol, size_t t, int ch) {
    if (kinds.empty() || std::strchr("*?[]-", symbol)) return;
    const unsigned char want = symbol >= '0' && symbol <= '9' ? 1 : 2;
    unsigned char& kind = kinds[static_cast<size_t>(ch)];
    if (kind == 0) kind = want;
    else if (kind != want)
      err_abort("Taxon", sequences[t].name, "- ch.", int_text(ch),
                kind == 1 ? "was alphanumeric for previous taxa!" : "was non-alphanumeric for previous taxa!");
  };
  for (size_t t = 0; t < sequences.size(); ++t) {
    const std::string& text = sequences[t].symbols;
    int ch = 0;
    for (size_t i = 0; i < text.size(); ++ch) {
      int s = lower(static_cast<unsigned char>(text[i++]));
      check_kind(s, t, ch);
      if (s == '[') {
        while (i < text.size() && text[i] != ']') {
          int m = lower(static_cast<unsigned char>(text[i++]));
          check_kind(m, t, ch);
          if (!(sequence_data() && m == '-') && !symbol_table[static_cast<unsigned char>(m)])
            alien_symbol(static_cast<int>(t),
                       sequences[t].name.c_str(), ch, m);
        }
        ++i;
        continue;
      }
      if (sequence_data() && (s == '.' || s == '-')) {
        if (s == '.' && t == 0) err_abort("The match symbol ('.') cannot be used for taxon 0");
        continue;
      }
      if (!symbol_table[static_cast<unsigned char>(s)])
        alien_symbol(static_cast<int>(t),
                   sequences[t].name.c_str(), ch, s);
    }
  }

  // The old data set is offered for saving, and kept for a failure below,
  // with the settings it was read with.
  const bool replacing = data_loaded();
  if (replacing) {
    settings.put_back();
    warn_user("Data from:\n\n      ", data_title, "\n\nwill be replaced with data from:\n\n      ", source, "\n");
    shell_hooks.warn_unsaved_data("reading new data set");
  }
  KeepDataSetOnFailure old_data_set;
  if (replacing) set_fasta_reading_type(type);
  PartialDataSetGuard failure_reset;
  begin_new_data_set();
  run_after_cell_width_set();

  ntax = static_cast<int>(sequences.size());
  nchar = sequences[0].positions;
  node_slots = 2 * ntax - 1;
  node_slots_less_one = 2 * ntax - 2;
  const size_t estimate = estimate_data_memory();
  old_data_set.make_room_for(estimate);
  allocate_data_set();
  reset_new_data_records();
  for (int c = 0; c < nchar; ++c) char_records[c].char_type = data_type;
  if (sequence_data()) types_read |= data_type;
  // A sequence whose symbols are all of one kind leaves its characters of the
  // data type; digits make the checks of the matrix reader set them numeric.
  for (int ch = 0; ch < nchar; ++ch) char_records[ch].char_type = sequence_data() ? 0 : type_numeric;

  bool long_warned = false, symbol_warned = false;
  for (int t = 0; t < ntax; ++t) {
    std::string name = sequences[static_cast<size_t>(t)].name;
    if (static_cast<int>(name.size()) >= name_length) {
      name.resize(static_cast<size_t>(name_length - 1));
      if (!long_warned) {
        long_warned = true;
        warn_user("Taxon names over", int_text(name_length), "letters will be truncated");
      }
    }
    int symbol = 0;
    // ";" ends a name in the matrix text that saves the data.
    for (char& ch : name)
      if (ch == '-' || ch == '/' || ch == '+' || ch == ';') {
        if (!symbol) symbol = ch;
        ch = '_';
      }
    if (symbol && !symbol_warned) {
      symbol_warned = true;
      warn_printf("Symbol '%c' in taxon names will be changed to '_' (=underscore).", symbol);
    }
    std::memcpy(taxon_names[t], name.c_str(), name.size() + 1);
  }
  for (int t = 0; t < ntax; ++t) {
    progress_update(t, ntax, "Converting matrix");
    const std::string& text = sequences[static_cast<size_t>(t)].symbols;
    size_t i = 0;
    for (int ch = 0; ch < nchar; ++ch) set_cell(t, ch, fasta_cell(text, i, t, ch));
  }
  // Columns with no symbol of their own kind (all missing or gaps) keep the
  // data type.
  for (int ch = 0; ch < nchar; ++ch)
    if (char_records[ch].char_type == 0) char_records[ch].char_type = data_type;
  char_links = alloc_link_tables(nchar);
  set_state_alphabets();
  block_count = 0;
  progress_end();
  finish_landmark_reading();
  std::snprintf(data_title, sizeof data_title, "%s", source);
  complete_data_set();
  settings.release();
  // Other programs read FASTA gaps as missing: say how they were read here.
  if (sequence_data() && !gaps_as_missing) {
    bool gaps = false;
    for (const FastaSequence& seq : sequences) gaps = gaps || seq.symbols.find('-') != std::string::npos;
    if (gaps)
      out_string(data_type == type_dna
                     ? "Gaps read as a fifth state; to read them as missing, give \"nstates nogaps;\" before reading the file\n"
                     : "Gaps read as an additional state; to read them as missing, give \"nstates nogaps;\" before reading the file\n");
  }
}

void write_fasta_file(FILE* file, int form) {
  const bool gaps = form <= 1;
  for (int t = 0; t < ntax; ++t) {
    if (!taxon_active[t]) continue;
    std::fprintf(file, ">%s", taxon_names[t]);
    long long written = 0;
    for (int ch = 0; ch < nchar; ++ch) {
      const CharRecord& record = char_records[ch];
      if (!record.active) continue;
      const uint32_t cell = get_cell(t, ch);
      int symbol = '?';
      const uint32_t gap = record.char_type == type_dna       ? dna_gap_state
                           : record.char_type == type_protein ? protein_gap_state
                                                              : 0;
      if (gap && cell == gap) {
        if (!gaps) continue;
        symbol = '-';
      } else if (record.char_type == type_dna) {
        // The last symbol (in code order) that stands for this state set.
        for (int code = 0; code < 256; ++code)
          if (code != 'u' && code != 'U' && code != '-' && symbol_table[code] == cell) symbol = upper(code);
      } else if (cell != missing_mask) {
        // Numeric characters are written with their digits; then the letters.
        if (record.char_type == type_numeric)
          for (int code = '9'; code >= '0'; --code)
            if (symbol_table[code] == cell) symbol = code;
        if (symbol == '?')
          for (int code = 'a'; code <= 'y'; ++code)
            if (symbol_table[code] == cell) {
              symbol = upper(code);
              break;
            }
      }
      if (written % 60 == 0) std::fputc('\n', file);
      std::fputc(symbol, file);
      ++written;
    }
    std::fputc('\n', file);
  }
}
