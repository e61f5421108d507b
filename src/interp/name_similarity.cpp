#include "interp/name_similarity.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/data_sizes.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "platform/platform.h"

namespace {

// Alignment with affine gaps. Rows run over the second text, columns over the
// first. Each cell keeps the best cost of the alignment of the two prefixes
// that ends with a gap in the first text (coming from the cell above), with a
// substitution or match (from the diagonal), with a gap in the second text
// (from the left), and the least of the three.
//
// Only two rows are kept. The rows are computed within a band of diagonals
// around the main one: every gap position costs at least the smaller gap
// cost g, so a cell k - j diagonals away costs at least |k - j| x g, and a
// value below (band + 1) x g cannot have been changed by cells outside the
// band. When a result is not proven that way the band is widened, so the
// answer is always that of the whole table; similar texts cost time in
// proportion to their length.

using Cost = long long;
constexpr Cost unreachable = LLONG_MAX / 4;

Cost plus(Cost a, Cost b) {
  Cost s = a + b;
  return s < unreachable ? s : unreachable;
}

struct Cell {
  Cost gap_first, match, gap_second, best;
};

// Trace-back flags, one byte per cell.
enum : unsigned char {
  first_continues = 1,   // the gap in the first text extends the one above
  second_continues = 2,  // the gap in the second text extends the one on the left
  best_is_gap_first = 4,
  best_is_match = 8,
  best_is_gap_second = 16,
};

struct Alignment {
  int rows = 0;
  int cols = 0;
  // Row 0 and column 0 stand for the empty prefixes, so that an alignment
  // may start with a gap; otherwise the first characters are paired.
  bool from_empty = true;
  Cost open = 1;
  Cost extend = 1;
};

enum class RowVerdict { go_on, give_up, widen };
enum class PassEnd { finished, gave_up, widen };

// One pass over the rows within the band. sub(j, k) is the substitution cost
// of character j of the second text and k of the first. row_check(row_min,
// exact_below) decides after every row; trace (rows x cols bytes) is filled
// when given.
template <class Sub, class RowCheck>
PassEnd align_pass(const Alignment& al, long long band, bool full, Sub& sub, RowCheck& row_check,
                   std::vector<Cell>& prev, std::vector<Cell>& cur, unsigned char* trace, Cost* last) {
  const Cost min_gap = std::min(al.open, al.extend);
  const Cost exact_below = full ? unreachable : (band + 1) * min_gap;
  const int shift = al.from_empty ? 1 : 0;
  long long prev_lo = 0, prev_hi = -1;
  for (int j = 0; j < al.rows; ++j) {
    long long lo = full ? 0 : std::max<long long>(0, j - band);
    long long hi = full ? al.cols - 1 : std::min<long long>(al.cols - 1, j + band);
    Cost row_min = unreachable;
    for (long long k = lo; k <= hi; ++k) {
      Cell c{unreachable, unreachable, unreachable, unreachable};
      unsigned char flags = 0;
      if (j > 0 && k >= prev_lo && k <= prev_hi) {
        const Cell& up = prev[k];
        Cost extended = plus(up.gap_first, al.extend), opened = plus(up.best, al.open);
        if (extended <= opened) {
          c.gap_first = extended;
          flags |= first_continues;
        } else {
          c.gap_first = opened;
        }
      }
      if (k > lo) {
        const Cell& left = cur[k - 1];
        Cost extended = plus(left.gap_second, al.extend), opened = plus(left.best, al.open);
        if (extended <= opened) {
          c.gap_second = extended;
          flags |= second_continues;
        } else {
          c.gap_second = opened;
        }
      }
      if (j == 0 && k == 0)
        c.match = al.from_empty ? 0 : sub(0, 0);
      else if (j > 0 && k > 0 && k - 1 >= prev_lo && k - 1 <= prev_hi)
        c.match = plus(prev[k - 1].best, sub(j - shift, static_cast<int>(k) - shift));
      c.best = std::min({c.gap_first, c.match, c.gap_second});
      if (trace) {
        if (c.best == c.gap_first) flags |= best_is_gap_first;
        if (c.best == c.match) flags |= best_is_match;
        if (c.best == c.gap_second) flags |= best_is_gap_second;
        trace[static_cast<size_t>(j) * al.cols + k] = flags;
      }
      cur[k] = c;
      row_min = std::min(row_min, c.best);
    }
    RowVerdict verdict = row_check(row_min, exact_below);
    if (verdict == RowVerdict::give_up) return PassEnd::gave_up;
    if (verdict == RowVerdict::widen) return PassEnd::widen;
    std::swap(prev, cur);
    prev_lo = lo;
    prev_hi = hi;
  }
  *last = prev[al.cols - 1].best;
  return PassEnd::finished;
}

// The least cost of the whole alignment; false when the row check gave up,
// or when settled_zero(lower bound) says that a final cost not yet proven
// makes the answer 0 anyway.
template <class Sub, class RowCheck, class Settled>
bool align(const Alignment& al, Sub sub, RowCheck row_check, Settled settled_zero, unsigned char* trace,
           Cost* result) {
  std::vector<Cell> prev(al.cols), cur(al.cols);
  const long long full_band = std::max(al.rows, al.cols);
  const Cost min_gap = std::min(al.open, al.extend);
  long long band = (min_gap > 0 && !trace) ? std::llabs(static_cast<long long>(al.rows) - al.cols) + 32 : full_band;
  for (;;) {
    bool full = band >= full_band;
    if (full) band = full_band;
    Cost last = unreachable;
    PassEnd end = align_pass(al, band, full, sub, row_check, prev, cur, trace, &last);
    if (end == PassEnd::gave_up) return false;
    if (end == PassEnd::finished) {
      Cost exact_below = full ? unreachable : (band + 1) * min_gap;
      if (full || last < exact_below) {
        *result = last;
        return true;
      }
      // The last cell is known only to cost at least exact_below.
      if (settled_zero(exact_below)) return false;
    }
    band = band * 2 + 1;
  }
}

int lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// Which move a trace-back takes from a cell's best: where a gap ties with the
// substitution, the gap unless the generator draws 0.
unsigned char choose_best(unsigned char flags) {
  bool match = flags & best_is_match;
  bool gap = flags & (best_is_gap_first | best_is_gap_second);
  if (match && (!gap || random_below(2) == 0)) return best_is_match;
  return (flags & best_is_gap_first) ? best_is_gap_first : best_is_gap_second;
}

// The table that alloc_name_match_table replaced, for free_name_match_table.
int* replaced_match_table = nullptr;

constexpr long long max_edit_cost = 1000000000;

}  // namespace

void alloc_name_match_table(int a, int b) {
  size_t n = static_cast<size_t>(std::max({a, b, 0})) + 1;
  if (n > SIZE_MAX / n / 4) ram_size_overflow();
  int* table = ram_new<int>(n * n * 4);
  replaced_match_table = name_match_table;
  name_match_table = table;
}

void free_name_match_table() {
  if (!name_match_table) return;
  ram_release(name_match_table);
  name_match_table = replaced_match_table;
  replaced_match_table = nullptr;
}

double name_similarity(const char* s, const char* t, const char* end_s, const char* end_t,
                       double threshold) {
  size_t m_full = end_s ? static_cast<size_t>(end_s - s) : std::strlen(s);
  size_t n_full = end_t ? static_cast<size_t>(end_t - t) : std::strlen(t);
  // No text of the program comes near this; the rows are indexed by int.
  const size_t longest = INT_MAX - 2;
  int m = static_cast<int>(std::min(m_full, longest));
  int n = static_cast<int>(std::min(n_full, longest));
  if (m == 1 && n == 1 && lower(s[0]) != lower(t[0])) return 0.0;
  if (m == 0 || n == 0) return m == n ? 1.0 : 0.0;
  const double reference = threshold < 0 ? std::max(m, n) : std::min(m, n);

  Alignment al;
  // The alignment starts from the empty prefixes when the arena has room
  // for the two texts with a sentinel in front of each.
  al.from_empty = ram_free_bytes() >= static_cast<size_t>(m) + n + 4;
  al.rows = n + (al.from_empty ? 1 : 0);
  al.cols = m + (al.from_empty ? 1 : 0);
  std::string first(s, static_cast<size_t>(m)), second(t, static_cast<size_t>(n));
  for (char& c : first) c = static_cast<char>(lower(c));
  for (char& c : second) c = static_cast<char>(lower(c));
  auto sub = [&](int j, int k) -> Cost { return second[j] == first[k] ? 0 : 1; };
  auto too_far = [&](Cost cost) { return 1.0 - static_cast<double>(cost) / reference < name_match_threshold; };
  auto row_check = [&](Cost row_min, Cost exact_below) {
    if (!(threshold > 0)) return RowVerdict::go_on;
    if (row_min < exact_below) return too_far(row_min) ? RowVerdict::give_up : RowVerdict::go_on;
    return too_far(exact_below) ? RowVerdict::give_up : RowVerdict::widen;
  };
  auto settled_zero = [&](Cost bound) { return static_cast<double>(bound) >= reference; };
  Cost d = 0;
  if (!align(al, sub, row_check, settled_zero, nullptr, &d)) return 0.0;
  if (d == 0) return 1.0;
  double similarity = 1.0 - static_cast<double>(d) / reference;
  return similarity < 0 ? 0.0 : similarity;
}

double name_similarity(const char* s, const char* t, double threshold) {
  return name_similarity(s, t, nullptr, nullptr, threshold);
}

bool closest_names_on() { return name_match_table != nullptr && from_gui != 0; }

int confirm_closest_name(const char* word, const char* candidate, const char* what) {
  size_t word_length = std::min<size_t>(std::strlen(word), closest_name_max_chars);
  size_t candidate_length = std::min(std::strlen(candidate), word_length);
  double s = name_similarity(word, candidate, word + word_length, candidate + candidate_length,
                             name_match_threshold);
  if (s == 1.0) return 1;
  if (s < name_match_threshold) return 0;
  std::string compared(word, word_length);
  std::vector<char> text(std::strlen(candidate) + word_length + std::strlen(what) + 96);
  std::snprintf(text.data(), text.size(),
                "\n\rDid you mean:\n\r%13s \"%s\"\n\r\ninstead of:\n\r              \"%s\" ?", what, candidate,
                compared.c_str());
  BoxAnswer answer = message_box(text.data(), "Warning", BoxButtons::yes_no_cancel, BoxIcon::warning);
  if (answer == BoxAnswer::yes) return 1;
  if (answer == BoxAnswer::no) return 0;
  if (!from_gui) return -1;
  err_printf("Can't match %s name!", what);
}

int ask_same_taxon(const char* name, int length, int taxon) {
  const char* old_name = taxon >= 0 && taxon < ntax && taxon_names ? taxon_names[taxon] : nullptr;
  if (!old_name) return 1;
  size_t new_length = std::strlen(name);
  if (length >= 0 && static_cast<size_t>(length) < new_length) new_length = static_cast<size_t>(length);
  return ask_same_taxon(std::string(name, new_length), old_name);
}

int ask_same_taxon(const std::string& new_name, const std::string& old_name) {
  double s = name_similarity(new_name.c_str(), old_name.c_str(), new_name.c_str() + new_name.size(),
                             old_name.c_str() + old_name.size(), name_match_threshold);
  if (s == 1.0) return 0;
  if (s < name_match_threshold) return 1;
  out_printf("Taxon names:\n  %s", new_name.c_str());
  out_newline();
  out_printf("  %s", old_name.c_str());
  out_newline();
  std::vector<char> text(new_name.size() + old_name.size() + 64);
  std::snprintf(text.data(), text.size(), "Are\n   %s\nand\n   %s\nthe same ? ", new_name.c_str(),
                old_name.c_str());
  if (message_box(text.data(), "Warning", BoxButtons::yes_no, BoxIcon::warning) == BoxAnswer::yes) {
    out_printf("Considered the same...");
    out_newline();
    return 0;
  }
  out_printf("Considered as different...");
  out_newline();
  return 1;
}

long long state_sequence_edit_cost(const uint32_t* a, int na, const uint32_t* b, int nb, int gaps_only,
                                   long long mismatch, long long gap_open, long long gap_extend) {
  for (long long cost : {mismatch, gap_open, gap_extend})
    if (cost < 0 || cost > max_edit_cost) err_printf("Edit costs must be from 0 to %lld", max_edit_cost);
  if (na < 0) na = 0;
  if (nb < 0) nb = 0;
  if (na == 1 && nb == 1 && (a[0] & b[0])) return 0;
  Alignment al;
  al.from_empty = true;
  al.rows = nb + 1;
  al.cols = na + 1;
  al.open = gap_open;
  al.extend = gap_extend;
  auto sub = [&](int j, int k) -> Cost { return (b[j] & a[k]) ? 0 : mismatch; };
  auto row_check = [](Cost, Cost) { return RowVerdict::go_on; };
  auto settled_zero = [](Cost) { return false; };
  Cost d = 0;
  if (!gaps_only) {
    align(al, sub, row_check, settled_zero, nullptr, &d);
    return d;
  }
  // The trace-back needs the moves of every cell: one byte each.
  size_t cells = static_cast<size_t>(al.rows) * static_cast<size_t>(al.cols);
  unsigned char* trace = static_cast<unsigned char*>(ram_alloc(cells));
  align(al, sub, row_check, settled_zero, trace, &d);
  long long gap_positions = 0;
  int j = al.rows - 1, k = al.cols - 1;
  auto at = [&](int row, int col) { return trace[static_cast<size_t>(row) * al.cols + col]; };
  unsigned char state = choose_best(at(j, k));
  while (j > 0 || k > 0) {
    unsigned char flags = at(j, k);
    if (state == best_is_gap_first) {
      ++gap_positions;
      --j;
      if (!(flags & first_continues)) state = choose_best(at(j, k));
    } else if (state == best_is_gap_second) {
      ++gap_positions;
      --k;
      if (!(flags & second_continues)) state = choose_best(at(j, k));
    } else {
      --j;
      --k;
      state = choose_best(at(j, k));
    }
  }
  ram_release(trace);
  return gap_positions / 2;
}

long long sequence_edit_cost(int a, int b, int gaps_only, long long mismatch, long long gap_open,
                             long long gap_extend) {
  check_taxon_number(a);
  check_taxon_number(b);
  std::vector<uint32_t> first, second;
  data_hooks.sequence_states(a, b, first, second);
  return state_sequence_edit_cost(first.data(), static_cast<int>(first.size()), second.data(),
                                  static_cast<int>(second.size()), gaps_only, mismatch, gap_open, gap_extend);
}
