#include "weights/costs.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data/alphabets.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/resampling_marks.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/run_state.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "data/link_tables.h"
#include "weights/sankoff_minmax.h"
#include "weights/user_minima.h"
#include "weights/weighting_command_hooks.h"

namespace {

uint32_t state_bit(int s) { return uint32_t{1} << s; }

// The states whose costs a listing or a cost line shows: the census count,
// widened to the user maximum state where the caller says so.
int states_shown(const CharRecord& r, bool with_user_max, bool raise_only) {
  int n = static_cast<int>(r.nstates_all);
  if (with_user_max && user_max_applied && r.user_max_state > 0) {
    int m = static_cast<int>(r.user_max_state);
    if (!raise_only || n < m) n = m;
  }
  return std::clamp(n, 0, max_states);
}


[[noreturn]] void cost_syntax_error() { err_abort("Syntax error in definition of transformation costs"); }
[[noreturn]] void cost_symbol_error(int c) {
  const char symbol[2] = {static_cast<char>(c), 0};
  err_abort("Error: found symbol", symbol, "when reading transformation costs");
}

// Puts the cost matrices and Sankoff fields of the characters touched by a
// refused command back as they were, so that a bad definition changes
// nothing.
class CostsGuard {
 public:
  void keep(int c) {
    if (kept_.size() < static_cast<size_t>(nchar)) kept_.assign(static_cast<size_t>(nchar), 0);
    if (kept_[c]) return;
    kept_[c] = 1;
    Saved s;
    s.c = c;
    s.record = char_records[c];
    int32_t** m = char_records[c].cost_matrix;
    if (m)
      for (int i = 0; i < max_states; ++i) s.costs.insert(s.costs.end(), m[i], m[i] + max_states);
    saved_.push_back(std::move(s));
  }
  void commit() { committed_ = true; }
  ~CostsGuard() {
    if (committed_) return;
    for (const Saved& s : saved_) {
      CharRecord& r = char_records[s.c];
      r.sankoff = s.record.sankoff;
      r.costs_form_tree = s.record.costs_form_tree;
      r.costs_asymmetric = s.record.costs_asymmetric;
      r.smallest_cost = s.record.smallest_cost;
      r.minmax_dirty = s.record.minmax_dirty;
      if (r.cost_matrix)
        for (int i = 0; i < max_states; ++i)
          std::memcpy(r.cost_matrix[i], s.costs.data() + static_cast<size_t>(i) * max_states,
                      sizeof(int32_t) * static_cast<size_t>(max_states));
    }
  }

 private:
  struct Saved {
    int c = 0;
    CharRecord record;
    std::vector<int32_t> costs;
  };
  std::vector<Saved> saved_;
  std::vector<unsigned char> kept_;
  bool committed_ = false;
};

// ">" or, while the program's arguments are read (and the reader takes
// states by number), "}".
bool is_directed_separator(int c, bool symbols_only) {
  return c == '>' || (c == '}' && reading_program_args && !symbols_only);
}

// One state set of a cost definition, read from the current position: a
// state number (unless symbols_only), one state symbol ("?" is every state)
// or symbols in brackets. Returns the set; blanks were skipped by the caller.
uint32_t read_cost_states(int c, bool symbols_only) {
  const int limit = symbols_only ? 32 : max_states;
  const uint32_t every = limit >= 32 ? 0xffffffffu : state_bit(limit) - 1;
  if (is_digit(c) && !symbols_only) {
    // The digits only: a blank after them is not part of the number.
    long long value = c - '0';
    for (;;) {
      int d = input_getc();
      if (!is_digit(d)) {
        input_ungetc();
        break;
      }
      value = value * 10 + (d - '0');
      if (value >= max_states) value = max_states;  // refused below; no overflow
    }
    if (value >= max_states) err_printf("Only states 0-%i allowed", max_states - 1);
    return state_bit(static_cast<int>(value));
  }
  if (c == '?') return every;
  if (c == '[') {
    uint32_t set = 0;
    for (;;) {
      int d = next_nonblank();
      if (d == ']') return set;
      if (d == '/' || is_directed_separator(d, symbols_only)) {
        input_ungetc();
        return set;
      }
      if (d <= 0) cost_syntax_error();
      uint32_t s = d == '?' ? every : symbol_table[static_cast<unsigned char>(d)];
      if (!s) cost_symbol_error(d);
      set |= s;
    }
  }
  if (c > 0 && c < 256) {
    uint32_t s = symbol_table[static_cast<unsigned char>(c)];
    if (s) return s & every;
  }
  if (c <= 0) cost_syntax_error();
  cost_symbol_error(c);
}

// The definitions after "=", up to the ";" (left unread), applied to the
// flagged characters.
void read_cost_definitions(const signed char* flags, CostsGuard& guard) {
  std::vector<int> chars;
  for (int c = 0; c < nchar; ++c)
    if (flags[c] > 0) chars.push_back(c);
  for (int c : chars) guard.keep(c);

  // Every definition marks its characters; the matrices are examined once,
  // when all definitions have been read (the result is the same as after
  // each one, without repeating a quartic test per pair).
  std::vector<unsigned char> touched(static_cast<size_t>(nchar), 0);
  auto changed = [&](CharRecord& r) {
    touched[static_cast<size_t>(&r - char_records)] = 1;
    r.minmax_dirty = 1;
    costs_changed();
  };

  int c = next_nonblank();
  if (c == '*') {
    int d = next_nonblank();
    if (!is_digit(d)) {
      if (d <= 0 || d == ';') cost_syntax_error();
      cost_symbol_error(d);
    }
    input_ungetc();
    long long v = read_int();
    if (v < 1 || v > 10000) cost_syntax_error();
    for (int ch : chars) {
      CharRecord& r = char_records[ch];
      const int n = std::min<int>(static_cast<int>(r.nstates_all), max_states);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) r.cost_matrix[i][j] = i == j ? 0 : static_cast<int32_t>(v);
      changed(r);
    }
    c = next_nonblank();
  }
  input_ungetc();
  read_cost_pairs(false, [&](const CostPair& p) {
    for (int ch : chars) {
      CharRecord& r = char_records[ch];
      for (int j = 0; j < max_states; ++j) {
        if (!(p.from & state_bit(j))) continue;
        for (int l = 0; l < max_states; ++l) {
          if (!(p.to & state_bit(l)) || j == l) continue;
          r.cost_matrix[j][l] = p.cost;
          if (p.both) r.cost_matrix[l][j] = p.cost;
        }
      }
      changed(r);
    }
  });
  for (int ch : chars)
    if (touched[static_cast<size_t>(ch)])
      char_records[ch].costs_form_tree = static_cast<unsigned char>(test_tree_costs(char_records[ch]));
}

// ":N M [/list]": random costs from the smaller number to one below the
// larger, for the listed characters or all of them; they become Sankoff
// characters.
void random_costs(signed char* flags) {
  long long a = read_int();
  long long b = read_int();
  if (a < 1 || b < 1 || a > 0x7fffffffLL || b > 0x7fffffffLL)
    err_abort("Expected two numbers (min-max, 1 or more) for costs");
  if (a == b) err_abort("Expected two different numbers");
  const long long lo = std::min(a, b), hi = std::max(a, b);
  if (peek_nonblank() == '/') {
    next_nonblank();
    parse_list(flags, nchar, "character", char_names);
  } else {
    for (int c = 0; c < nchar; ++c) flags[c] = 1;
  }
  seed_random();
  for (int c = 0; c < nchar; ++c) {
    if (flags[c] <= 0) continue;
    CharRecord& r = char_records[c];
    for (int k = 0; k < max_states; ++k) {
      for (int l = 0; l < max_states; ++l)
        r.cost_matrix[k][l] = static_cast<int32_t>(lo + random_below(static_cast<int>(hi - lo)));
      r.cost_matrix[k][k] = 0;
    }
    r.sankoff = 1;
    r.minmax_dirty = 1;
    r.costs_form_tree = static_cast<unsigned char>(test_tree_costs(r));
    costs_changed();
  }
}

void write_cost_items(const CharRecord& r, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (i != j) out_printf(" %i>%i %i", i, j, r.cost_matrix[i][j]);
}

bool has_costs(int c) { return c >= 0 && c < nchar && char_records[c].sankoff && char_records[c].cost_matrix; }

}  // namespace

void read_cost_pairs(bool symbols_only, const std::function<void(const CostPair&)>& apply) {
  int c = next_nonblank();
  while (c != ';') {
    if (c <= 0) cost_syntax_error();
    CostPair pair;
    pair.from = read_cost_states(c, symbols_only);
    const int sep = input_getc();
    pair.both = sep == '/';
    if (!pair.both && !is_directed_separator(sep, symbols_only)) {
      if (sep <= 0) cost_syntax_error();
      cost_symbol_error(sep);
    }
    int t = next_nonblank();
    if (t <= 0 || t == ';') cost_syntax_error();
    pair.to = read_cost_states(t, symbols_only);
    int k = next_nonblank();
    if (k == 'i') {
      pair.cost = 1000;
    } else {
      input_ungetc();
      const long long cost = read_int();
      if (cost < 0 || cost > max_user_cost) cost_syntax_error();
      pair.cost = static_cast<int32_t>(cost);
    }
    apply(pair);
    c = next_nonblank();
  }
  input_ungetc();
}

void costs_changed() {
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  minmax_valid = 0;
}

char cost_state_symbol(int c, int s) {
  static const char digits_letters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  const char* alphabet = digits_letters;
  if (c >= 0 && c < nchar) {
    if (char_records[c].char_type == type_dna) alphabet = dna_alphabet;
    else if (char_records[c].char_type == type_protein) alphabet = protein_alphabet;
  }
  if (s >= 0 && s < static_cast<int>(std::strlen(alphabet))) return alphabet[s];
  return s >= 0 && s < 32 ? digits_letters[s] : '?';
}

int test_tree_costs(CharRecord& record) {
  // Asymmetry and the smallest cost are recorded even when cost trees are
  // not recoded: the minimum-steps estimate and the engine rely on them.
  record.costs_asymmetric = 0;
  if (record.is_continuous) {
    record.sankoff = 0;
    return 0;
  }
  if (!record.cost_matrix) return 0;
  int32_t** cost = record.cost_matrix;
  const int n = std::clamp(static_cast<int>(record.nstates_all), 0, max_states);
  int m = sankoff_infinity;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      if (cost[i][j] != cost[j][i]) record.costs_asymmetric = 1;
      m = std::min({m, cost[i][j], cost[j][i]});
    }
  record.smallest_cost = m == 0 ? 1 : m;
  if (!cstree_recoding) return 0;
  if (record.costs_asymmetric || std::popcount(record.observed_states) < 3) return 0;

  auto at = [&](int a, int b) { return static_cast<int64_t>(cost[a][b]); };
  // Triples.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      for (int k = j + 1; k < n; ++k) {
        const int64_t a = at(i, j), b = at(i, k), c = at(j, k);
        if (a == 1 && b == 1 && c == 1) return 0;
        if (a + b == c || c + b == a || a + c == b) {
          // The ends are joined by the largest cost (the first of a, b, c
          // on ties), the third state lies between them.
          int e1 = i, e2 = j, mid = k;
          if (b > a && b >= c) {
            e1 = i;
            e2 = k;
            mid = j;
          } else if (c > a && c > b) {
            e1 = j;
            e2 = k;
            mid = i;
          }
          const int64_t d = at(e1, e2);
          for (int l = 0; l < n; ++l) {
            if (l == i || l == j || l == k) continue;
            if (at(e1, l) + at(e2, l) != d) continue;
            if (at(e1, l) + at(l, mid) + at(mid, e2) != d && at(e1, mid) + at(mid, l) + at(l, e2) != d) return 0;
          }
        } else {
          bool branch = false;
          for (int l = 0; l < n && !branch; ++l) {
            if (l == i || l == j || l == k) continue;
            branch = at(i, l) + at(l, j) == a && at(i, l) + at(l, k) == b && at(j, l) + at(l, k) == c;
          }
          if (!branch) return 0;
        }
      }
  // Pairs: every cost other than 1 runs through a neighbour one step away.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      if (cost[i][j] == 1) continue;
      bool through = false;
      for (int l = 0; l < n && !through; ++l) {
        if (l == i || l == j) continue;
        through = (cost[i][l] <= 1 || cost[j][l] <= 1) && at(i, l) + at(j, l) == at(i, j);
      }
      if (!through) return 0;
    }
  // The codes walk only the states from the lowest to the highest observed
  // one; a path between observed states through a state outside that range
  // (1 and 3 joined through 0) would need more fields than the range gives.
  uint32_t codes[32];
  return unit_step_codes(record, codes) ? 1 : 0;
}

void write_char_costs(int c, int number) {
  if (!has_costs(c)) return;
  const CharRecord& r = char_records[c];
  out_printf("cost %i =", number);
  write_cost_items(r, states_shown(r, true, false));
  // The line ends in a blank after the semicolon.
  out_string("; ");
  out_newline();
}

void write_zel_costs(int c, int number) {
  if (!has_costs(c)) return;
  const CharRecord& r = char_records[c];
  out_printf("cost [%i", number);
  write_cost_items(r, states_shown(r, false, false));
  out_string(";");
  out_newline();
}

void write_all_costs(int mode, const int* map) {
  next_nonblank();
  int written = 0;
  for (int p = 0; p < nchar; ++p) {
    const int c = map ? map[p] : p;
    if (c < 0 || c >= nchar) continue;
    if (mode == '-' && !char_records[c].active) continue;
    const int number = mode == '-' ? written : p;
    ++written;
    if (!has_costs(c)) continue;
    if (save_costs_zel)
      write_zel_costs(c, number);
    else
      write_char_costs(c, number);
  }
}

void list_costs() {
  for (int c = 0; c < nchar; ++c) {
    if (!has_costs(c)) continue;
    const CharRecord& r = char_records[c];
    const int n = states_shown(r, true, true);
    out_printf("Char. %i:", c);
    for (int i = 0; i < n; ++i) {
      out_newline();
      out_blanks(7);
      for (int j = 0; j < n; ++j) {
        if (j == i) continue;
        const int32_t v = r.cost_matrix[i][j];
        out_printf("  %c%c%c  %-3i ", cost_state_symbol(c, i), v == r.cost_matrix[j][i] ? '/' : '>',
                   cost_state_symbol(c, j), v);
      }
    }
    out_newline();
  }
}

void cmd_fillsank() {
  forbid_in_resampling();
  switch_setting(fill_sankoff, "Fill Sankoff");
}

void cmd_costs() {
  forbid_in_resampling();
  mark_setting_command();
  int c = next_nonblank();

  if (c == '&' || c == '|') {
    const unsigned char value = c == '&' ? 1 : 0;
    if (value != exact_asym_rfd) {
      exact_asym_rfd = value;
      ram_unlock_if_held(&search_lock);
    }
    if (report_on) {
      out_string(value ? "C" : "Not c");
      out_string("alculating RFD's exactly during TBR\nfor sankoff asymmetric characters ");
      out_newline();
    }
    return;
  }

  if (c == '<' || c == '>') {
    const unsigned char value = c == '>' ? 1 : 0;
    const int next = input_getc();
    if (data_loaded() && value != sankoff_allowed && next != '<' && next != '>')
      err_abort("Whether to allow sankoff must be changed before reading data");
    if (c == '>' && next == '>') {
      if (!data_loaded()) {
        part_costs_enabled = 1;
        allow_part_costs = 1;
        return;
      }
      if (peek_nonblank() == ';') weighting_command_hooks.write_part_costs();
      else weighting_command_hooks.read_part_costs();
      return;
    }
    if (c == '<' && next == '<') {
      part_costs_enabled = 0;
      allow_part_costs = 0;
      return;
    }
    input_ungetc();
    sankoff_allowed = value;
    if (report_on) {
      out_string(value ? "A" : "Not a");
      out_string("llowing sankoff characters");
      out_newline();
    }
    return;
  }

  input_ungetc();
  signed char* flags = static_cast<signed char*>(ram_alloc_zero(static_cast<size_t>(nchar > 0 ? nchar : 1)));
  need_data("re-setting costs");
  if (!sankoff_allowed || nchar <= 0 || !char_records[0].cost_matrix)
    err_abort("Sankoff costs have been disabled (use \"cost >;\" to enable)");

  c = peek_nonblank();
  if (c == ';') {
    list_costs();
    return;
  }
  if (c == ':') {
    next_nonblank();
    // Only the numbers and the list can be refused, before any cost is drawn.
    random_costs(flags);
    costs_changed();
    return;
  }
  if (c == '*' || c == '-') {
    write_all_costs(c, nullptr);
    return;
  }
  if (c == '[' || c == ']') {
    next_nonblank();
    save_costs_zel = c == ']' ? 1 : 0;
    if (report_on) {
      out_string(save_costs_zel ? "Saving costs in ZEL format" : "Saving costs in QOR format");
      out_newline();
    }
    return;
  }

  parse_list(flags, nchar, "character", char_names);
  c = peek_nonblank();
  if (c == ';') {
    list_costs();
    return;
  }
  if (c != '=') err_abort("Scope must be followed by costs");
  next_nonblank();
  CostsGuard guard;
  read_cost_definitions(flags, guard);
  guard.commit();
  costs_changed();
}
