// Scales of continuous characters and the `nstates` operations that change
// them. Every operation that rewrites cells or scale records keeps a copy of
// the leading continuous characters first: a refusal anywhere in the command
// puts every character back as it was, so that no half-standardised data set
// is left behind.
#include "data/continuous.h"

#include <cmath>
#include <exception>
#include <vector>

#include "data/dataset.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"

namespace {

const char* const rescaling_action = "rescaling continuous characters";

uint32_t cont_get(int taxon, int character) {
  return reinterpret_cast<const uint32_t*>(matrix_rows[taxon])[character];
}

void cont_set(int taxon, int character, uint32_t cell) {
  reinterpret_cast<uint32_t*>(matrix_rows[taxon])[character] = cell;
}

// A stored end from a computed double (already checked to fit).
uint32_t stored_end(double x) { return static_cast<uint32_t>(0.5 + x); }

// Informative here: the minimum and maximum possible steps differ. A
// positive minimum is required as well, since the standardisations divide
// by it (a character whose ranges all share a point has none).
bool cont_informative(int c) {
  const CharRecord& r = char_records[c];
  return r.cont_min_steps > 0.0 && r.cont_max_steps != r.cont_min_steps;
}

bool on_log_scale(int c) { return scale_records && scale_records[c].log_factor > 0.0; }

// The characters named by an optional list; an empty list names them all.
std::vector<unsigned char> read_char_selection() {
  std::vector<unsigned char> selected(nchar > 0 ? static_cast<size_t>(nchar) : 0, 1);
  if (nchar <= 0) return selected;
  std::vector<signed char> flags(static_cast<size_t>(nchar), 0);
  if (parse_list(flags.data(), nchar, "character", char_names) != 0)
    for (int i = 0; i < nchar; ++i) selected[i] = flags[i] > 0;
  return selected;
}

void mark_continuous_stale(int count) {
  for (int c = 0; c < count; ++c) char_records[c].minmax_dirty = 1;
  minmax_valid = 0;
}

// The min-max steps of the given characters anew (over the taxa that the
// current setting considers).
void recompute_continuous(int count) {
  mark_continuous_stale(count);
  update_minmax_cache();
}

void recompute_one(int c) {
  char_records[c].minmax_dirty = 1;
  minmax_valid = 0;
  update_minmax_cache();
}

// The end of every operation that changed cells: derived memory goes, the
// steps are computed again.
void release_and_recompute(int count) {
  minmax_lock = 0;
  ram_unlock_if_held(&opt_lock);
  ram_unlock_if_held(&search_lock);
  recompute_continuous(count);
}

// Copy of the cells and scale records of the leading continuous characters;
// put back when the command is abandoned before commit().
class ContinuousUndo {
 public:
  explicit ContinuousUndo(int count) : count_(count), exceptions_(std::uncaught_exceptions()) {
    cells_.reserve(static_cast<size_t>(count) * static_cast<size_t>(ntax));
    for (int c = 0; c < count; ++c)
      for (int t = 0; t < ntax; ++t) cells_.push_back(cont_get(t, c));
    if (scale_records) scales_.assign(scale_records, scale_records + count);
  }
  ContinuousUndo(const ContinuousUndo&) = delete;
  ContinuousUndo& operator=(const ContinuousUndo&) = delete;
  ~ContinuousUndo() {
    if (committed_ || std::uncaught_exceptions() <= exceptions_) return;
    restore_all();
    minmax_active_only = 0;
    mark_continuous_stale(count_);
  }
  // Puts one character back (a character that turns out not to be
  // treatable after all).
  void restore(int c) {
    size_t k = static_cast<size_t>(c) * static_cast<size_t>(ntax);
    for (int t = 0; t < ntax; ++t) cont_set(t, c, cells_[k + t]);
    if (scale_records) scale_records[c] = scales_[c];
  }
  void commit() { committed_ = true; }

 private:
  void restore_all() {
    for (int c = 0; c < count_; ++c) restore(c);
  }
  int count_;
  int exceptions_;
  bool committed_ = false;
  std::vector<uint32_t> cells_;
  std::vector<ScaleRecord> scales_;
};

// While it lives, the min-max computation considers the active taxa only.
class ActiveTaxaOnly {
 public:
  ActiveTaxaOnly() { minmax_active_only = 1; }
  ActiveTaxaOnly(const ActiveTaxaOnly&) = delete;
  ActiveTaxaOnly& operator=(const ActiveTaxaOnly&) = delete;
  ~ActiveTaxaOnly() { minmax_active_only = 0; }
};

// The minimum of the standardisations: read_real's -1 (none given) means 1;
// 0 and values beyond 65 are refused.
double read_standard_minimum() {
  double m = read_real();
  if (m == 0.0) err_abort("Factor to standardize must be > 0");
  if (m < 0.0) m = 1.0;
  if (m > 65.0) err_printf("Cannot standardize characters so that minimum is %.3f\nStates would become too large!", m);
  return m;
}

void print_ignored_note(int ignored) {
  if (ignored) out_printf("\n   N.B.: ignored %i non-informative continuous characters", ignored);
}

[[noreturn]] void too_large(int c, double m) {
  err_printf("Cannot standardize character %i so that minimum is %.3f\nStates would become too large!", c, m);
}

// Turns the known ends of character c into the log scale; 0 when the
// character has no span to spread over the stored range.
int make_log_scale(int c) {
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  std::vector<double> logs(2 * static_cast<size_t>(ntax), 0.0);
  for (int t = 0; t < ntax; ++t) {
    uint32_t cell = cont_get(t, c);
    if (!cont_known(cell)) continue;
    double u_low = unscale_continuous(c, cont_low(cell));
    double u_high = unscale_continuous(c, cont_high(cell));
    if (u_low <= 0.0 || u_high <= 0.0)
      err_printf(
          "Cannot convert 0 values into logarithms (char. %i, taxon %i)\nN.B. you can \"shift\" all values, see "
          "\"help nstates\"",
          c, t);
    logs[2 * t] = std::log(u_low);
    logs[2 * t + 1] = std::log(u_high);
    if (logs[2 * t] < lo) lo = logs[2 * t];
    if (logs[2 * t + 1] > hi) hi = logs[2 * t + 1];
  }
  if (!(hi > lo)) return 0;
  const double span = hi - lo;
  for (int t = 0; t < ntax; ++t) {
    uint32_t cell = cont_get(t, c);
    if (!cont_known(cell)) continue;
    uint32_t low = stored_end((logs[2 * t] - lo) / span * cont_scale_span);
    uint32_t high = stored_end((logs[2 * t + 1] - lo) / span * cont_scale_span);
    cont_set(t, c, cont_cell(low, high));
  }
  ScaleRecord& s = scale_records[c];
  s.log_offset = lo;
  s.log_factor = span / cont_scale_span;
  return 1;
}

// Back from the log scale to the linear scale of factor and offset.
void remove_log_scale(int c) {
  ScaleRecord& s = scale_records[c];
  std::vector<uint32_t> cells(static_cast<size_t>(ntax));
  for (int t = 0; t < ntax; ++t) {
    uint32_t cell = cells[t] = cont_get(t, c);
    if (!cont_known(cell)) continue;
    uint32_t ends[2] = {cont_low(cell), cont_high(cell)};
    for (uint32_t& v : ends) {
      double w = 0.5 + 1000.0 * s.factor * (std::exp(v * s.log_factor + s.log_offset) - s.offset);
      // Only a rounding can take a value below 0; the codes of missing and
      // inapplicable ends are out of reach.
      if (!(w < static_cast<double>(cont_inapplicable_high)))
        err_printf("Cannot change character %i from log form: states would become too large!", c);
      v = w < 0.0 ? 0 : static_cast<uint32_t>(w);
    }
    cells[t] = cont_cell(ends[0], ends[1]);
  }
  for (int t = 0; t < ntax; ++t) cont_set(t, c, cells[t]);
  s.log_factor = 0.0;
  s.log_offset = 0.0;
}

}  // namespace

int leading_continuous_count() {
  if (cell_width != 4 || !char_records) return 0;
  int n = 0;
  while (n < nchar && char_records[n].is_continuous) ++n;
  return n;
}

double unscale_continuous(int character, double v) {
  if (!scale_records) return v * 0.001;
  const ScaleRecord& s = scale_records[character];
  if (s.log_factor > 0.0) return std::exp(v * s.log_factor + s.log_offset);
  return v / (s.factor * 1000.0) + s.offset;
}

void fix_scales() {
  need_data(rescaling_action);
  std::vector<unsigned char> selected = read_char_selection();
  const int count = leading_continuous_count();
  int fixed = 0;
  for (int c = 0; c < count; ++c) {
    if (!selected[c]) continue;
    if (scale_records) scale_records[c] = ScaleRecord{};
    ++fixed;
  }
  out_printf("Fixed scale to current value for %i continuous characters", fixed);
  out_newline();
}

void shift_scales() {
  if (!data_loaded() || !scale_records || leading_continuous_count() == 0)
    err_abort("Shifting values only possible when having continuous characters");
  int sign = peek_nonblank();
  if (sign == '-' || sign == '+') input_getc();
  double s = read_real();
  if (s < 0.0) err_abort("Must give a number to shift values");
  if (sign == '-') s = -s;
  std::vector<unsigned char> selected = read_char_selection();
  const int count = leading_continuous_count();
  update_minmax_cache();

  // Every selected character is checked before any scale changes.
  int shifted = 0, ignored = 0;
  for (int c = 0; c < count; ++c) {
    if (!selected[c]) continue;
    if (!cont_informative(c)) {
      ++ignored;
      continue;
    }
    if (on_log_scale(c))
      err_abort("Cannot shift characters in log form;\nDe-log characters with \"nstates lstand -\" and then shift");
    for (int t = 0; t < ntax; ++t) {
      uint32_t cell = cont_get(t, c);
      if (!cont_known(cell)) continue;
      if (unscale_continuous(c, cont_low(cell)) + s < 0.0 || unscale_continuous(c, cont_high(cell)) + s < 0.0)
        err_printf("Cannot shift character %i by %.5f --some taxa (e.g. %i) turn negative!", c, s, t);
    }
    ++shifted;
  }
  for (int c = 0; c < count; ++c)
    if (selected[c] && cont_informative(c)) scale_records[c].offset += s;
  out_printf("Shifted original scale of %i characters ", shifted);
  print_ignored_note(ignored);
  out_newline();
}

void standardise() {
  need_data(rescaling_action);
  if (peek_nonblank() == '*') input_getc();
  const double m = read_standard_minimum();
  std::vector<unsigned char> selected = read_char_selection();
  const int count = leading_continuous_count();
  ContinuousUndo undo(count);

  // Minimum steps over the active taxa; afterwards the characters stay
  // marked, so that the next computation counts every taxon again.
  update_minmax_cache();
  {
    ActiveTaxaOnly active_only;
    recompute_continuous(count);
  }
  mark_continuous_stale(count);

  int done = 0, ignored = 0;
  for (int c = 0; c < count; ++c) {
    if (!selected[c]) continue;
    if (!cont_informative(c)) {
      ++ignored;
      continue;
    }
    if (on_log_scale(c)) err_printf("Cannot standardize log-converted characters (e.g. %i; deconvert first)", c);
    const double g = m / char_records[c].cont_min_steps;
    uint32_t a = 0xFFFF;
    for (int t = 0; t < ntax; ++t) {
      uint32_t cell = cont_get(t, c);
      if (cont_known(cell) && cont_low(cell) < a) a = cont_low(cell);
    }
    for (int t = 0; t < ntax; ++t) {
      uint32_t cell = cont_get(t, c);
      if (cont_known(cell) && (static_cast<double>(cont_high(cell)) - a) * g > cont_scale_span) too_large(c, m);
    }
    if (scale_records) {
      // The user value of stored 0 moves to what a stood for, so that the
      // shown values stay the values read.
      ScaleRecord& s = scale_records[c];
      s.offset += a / (s.factor * 1000.0);
      s.factor *= g;
    }
    for (int t = 0; t < ntax; ++t) {
      uint32_t cell = cont_get(t, c);
      if (!cont_known(cell)) continue;
      cont_set(t, c, cont_cell(stored_end((cont_low(cell) - a) * g), stored_end((cont_high(cell) - a) * g)));
    }
    ++done;
  }

  release_and_recompute(count);
  undo.commit();
  out_printf("Standardized %i continuous characters so that minimum steps is %.3f", done, m);
  print_ignored_note(ignored);
  out_newline();
}

void log_standardise() {
  need_data(rescaling_action);
  const bool delog = peek_nonblank() == '-';
  double m = 0.0;
  if (delog) input_getc();
  else m = read_standard_minimum();
  std::vector<unsigned char> selected = read_char_selection();
  const int count = leading_continuous_count();
  if (count > 0 && !scale_records) err_abort("Cannot use log scales: no scale records for continuous characters");
  ContinuousUndo undo(count);
  update_minmax_cache();

  int done = 0, ignored = 0;
  for (int c = 0; c < count; ++c) {
    if (!selected[c]) continue;
    if (delog) {
      if (on_log_scale(c)) {
        remove_log_scale(c);
        ++done;
      } else if (!cont_informative(c)) {
        ++ignored;
      }
      continue;
    }
    if (!cont_informative(c) || !make_log_scale(c)) {
      ++ignored;
      continue;
    }
    recompute_one(c);
    const double min_steps = char_records[c].cont_min_steps;
    if (!(min_steps > 0.0)) {
      // The rounding to stored values closed the gap between the ranges.
      undo.restore(c);
      recompute_one(c);
      ++ignored;
      continue;
    }
    const double h = m / min_steps;
    for (int t = 0; t < ntax; ++t) {
      uint32_t cell = cont_get(t, c);
      if (cont_known(cell) && cont_high(cell) * h > cont_scale_span) too_large(c, m);
    }
    scale_records[c].log_factor /= h;
    for (int t = 0; t < ntax; ++t) {
      uint32_t cell = cont_get(t, c);
      if (cont_known(cell)) cont_set(t, c, cont_cell(stored_end(cont_low(cell) * h), stored_end(cont_high(cell) * h)));
    }
    ++done;
  }

  release_and_recompute(count);
  undo.commit();
  if (delog) out_printf("Changed %i characters in log form into original", done);
  else out_printf("Made into log %i continuous characters and standardized (minimum = %.3f)", done, m);
  print_ignored_note(ignored);
  out_newline();
}
