/*
 * Turns extra steps into costs that grow ever more slowly, h/(kval+h) by default or a table typed
 * by the user, and runs the command that sets this up. cmd_kimp reads one mode character and
 * changes shared settings such as kval, kimp_on and user_wt_function. Changes that affect costs
 * release search_lock and opt_lock, because code here takes a held lock to mean that the tables
 * are still current. build_weighting_table fills the table shared by all characters and the
 * constant step cost. setup_char_concavities derives a concavity per character or set from its
 * missing entries, and build_char_fit_table turns that into a table for one character.
 */
#include "weights/implied_weights.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "data/resampling_marks.h"
#include "data/search_settings.h"
#include "data/weighting_state.h"
#include "data/landmark_use.h"
#include "data/minmax_cache.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/float_format.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/run_state.h"
#include "interp/tables.h"
#include "data/link_tables.h"
#include "weights/weighting_command_hooks.h"
#include "weights/weighting_sets.h"

// The user function's cumulative cost at h extra steps; beyond the stored
// values every further step costs as much as the last stored one.
double user_cost(int h) {
  // Without a stored function the cost is h itself. At least two stored values are needed because
  // the extrapolation reads the last two.
  if (!user_wt_values || user_wt_capacity < 2) return h;
  const int last = user_wt_capacity - 1;
  if (h <= last) return user_wt_values[h];
  // With stored values 0, 1, 1.5 the last increment is 0.5, so h = 4 costs 1.5 + 2 * 0.5 = 2.5.
  return user_wt_values[last] + (h - last) * (user_wt_values[last] - user_wt_values[last - 1]);
}

namespace {


// The next scoring rebuilds the packing and the tables.
void release_weight_locks() {
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
}

void set_title(const char* text) { std::snprintf(table_title, sizeof table_title, "%s", text); }

int active_taxa() {
  int a = 0;
  for (int t = 0; t < ntax; ++t) a += !taxon_active || taxon_active[t];
  return a;
}

bool constant_weight(int j) { return is_constant_weight(j); }

// The comparison must come before the assignment: an unchanged strength keeps the tables already
// built, while a new one forces them to be rebuilt.
void store_strength(double k) {
  if (k != kval) release_weight_locks();
  kval = k;
}

void print_strength() {
  out_printf("Weighting strength is %.5f", kval);
  if (individual_concavities) out_string(" (reference K)");
}

// Linear interpolation in E[0..L] at a fractional index (clamped to the ends).
double interpolate_increments(const std::vector<double>& e, int last, double x) {
  if (x <= 0) return e[0];
  // Returning here for x >= last also keeps the read of e[i + 1] below inside the vector. With
  // increments 1 and 0.5, x = 0.4 gives 1 - 0.4 * 0.5 = 0.8.
  if (x >= last) return e[usize(last)];
  int i = static_cast<int>(x);
  double f = x - i;
  return e[usize(i)] + f * (e[usize(i + 1)] - e[usize(i)]);
}

// Concavity from the ratio between the first step's cost and the cost of the
// step after n extra steps.
double concavity_from_ratio(double ratio, double n) {
  // Step n + 1 costs k / ((k + n)(k + n + 1)) and the first costs 1 / (k + 1), so ratio = (k +
  // n)(k + n + 1) / (k(k + 1)), a quadratic in k. For ratio > 1 and n > 0, a is negative and c
  // positive, so the roots differ in sign and the one taken is the positive one. With ratio 3 and
  // n = 1: a = -2/3, b = 0, c = 2/3, so k = 1, whose steps cost 1/2 and 1/6.
  const double u = 1.0 / ratio;
  const double a = u - 1, b = u + 2 * u * n - 1, c = u * n * (n + 1);
  return (-b - std::sqrt(b * b - 4 * a * c)) / (2 * a);
}

// The largest range of steps of the data for the ratio option.
double range_from_data() {
  need_data("setting range of weights from data");
  update_minmax_cache();
  double n = 1;
  for (int j = 0; j < nchar; ++j) {
    const CharRecord& r = char_records[j];
    if (!r.active || r.char_type == type_landmark) continue;
    double d;
    if (r.is_continuous) {
      d = r.cont_max_steps - r.cont_min_steps;
    } else {
      d = r.max_steps - r.min_steps;
      // The range of an additive character is capped at half the number of taxa, rounded down, so
      // that one long ordered character does not set the range alone.
      if (r.additive && d > ntax / 2) d = ntax / 2;
    }
    n = std::max(n, d);
  }
  if (n > 2) n -= 2;
  // The subtraction can fall below one when continuous characters give a fractional range: 2.5
  // becomes 0.5 and is raised to 1 here.
  return std::max(n, 1.0);
}

void kimp_ratio() {
  const double ratio = read_real();
  if (ratio < 0) err_abort("Expected maximum weight range (larger than 1).");
  if (ratio == 1) err_printf("Expected maximum weight range (larger than 1).\n");
  if (ratio < 1)
    err_printf(
        "Expected maximum weight range (larger than 1).\nIf you _really_ want weights increasing with homoplasy,\n"
        "You can define a user-weighting function");
  double n = read_real();
  // A negative second number asks for the range to be taken from the data, which then must be
  // loaded.
  if (n < 0) n = range_from_data();
  double k = concavity_from_ratio(ratio, n);
  // Written as a negated comparison so that a result that is not a number also ends at the maximum
  // instead of reaching kval.
  if (!(k <= kval_max)) {
    out_string("Note: Concavity for requested range is too high;\n      will set concavity to 1000 (maximum)\n");
    warn_user("requested weight ratios only approximated");
    k = kval_max;
  } else if (k < 0.00001) {
    out_string("Concavity for requested range is too small;\nwill set concavity to 10e-6 (minimum)\n");
    warn_user("requested weight ratios only approximated");
    k = 0.00001;
  } else if (k > 0.00001 && k < kval_max) {
    out_printf("Concavity set to %.6f (%g steps of homoplasy downweighted %.3f times)", k, n, ratio);
  }
  out_newline();
  kval = k;
  release_weight_locks();
}

void kimp_absolute_cost() {
  if (!data_loaded()) err_abort("Cannot report value of first step of homoplasy without data");
  long long n = read_int();
  if (n < 0) n = 1;
  // An existing table is reused only while a lock is held; otherwise kval or the data may have
  // changed since it was filled.
  if ((!opt_lock && !search_lock) || !weighting_table) build_weighting_table(1);
  if (n >= weighting_table_size) err_abort("Maximum expected homoplasy is", int_text(weighting_table_size));
  // The value is the increment of the nth step: with kval = 3 and n = 2 it is 2/5 - 1/4 = 0.15.
  // Zero is handled apart because there is no entry before the first.
  const double cost = n == 0 ? 0.0 : weighting_table[n] - weighting_table[n - 1];
  const char* text = real_text(1, float_precision, cost);
  if (n == 1) out_printf("Absolute cost of first step of homoplasy: %s\n", text);
  else out_printf("Absolute cost of %i steps of homoplasy: %s\n", static_cast<int>(n), text);
}

// Steps listed by `kimp &` for one character.
int listed_range(const CharRecord& r) {
  int n = r.max_steps - r.min_steps;
  // Additive characters and Sankoff characters that are trees of unit steps share the cap of half
  // the taxa. A range of zero still gives one row, so callers never get an empty table.
  if ((r.additive || (r.sankoff && r.costs_form_tree)) && n > ntax / 2) n = ntax / 2;
  return n == 0 ? 1 : n;
}

void title_for_char(const char* format, int j, double value) {
  // Some formats passed here have no place for value; printf functions ignore surplus arguments.
  // snprintf returns the length the full text needs, so the name is added only if the title was
  // not cut short.
  int used = std::snprintf(table_title, sizeof table_title, format, j, value);
  if (char_names && char_names[j] && used >= 0 && usize(used) < sizeof table_title)
    std::snprintf(table_title + used, sizeof table_title - usize(used), " - %s", char_names[j]);
}

void list_char_costs(int j) {
  const CharRecord& r = char_records[j];
  std::vector<double> v;
  if (!r.active) {
    title_for_char("For char. %i (inactive)", j, 0);
    v.push_back(0);
    print_real_table(0, 1, v.data());
    return;
  }
  int n = listed_range(r);
  const double c = char_concavity ? char_concavity[j] : -1.0;
  if (!user_wt_function) {
    if (r.is_continuous) n = static_cast<int>(r.cont_max_steps) + 1;
    if (constant_weight(j)) {
      title_for_char("For char. %i (fixed cost)", j, 0);
      // Costs are listed relative to a first step at the reference strength, which costs 1 / (1 +
      // kval); hence the multiplication by 1 + kval.
      v.assign(usize(n > 2 ? n - 1 : n), constant_step_cost * (1 + kval));
    } else {
      const double k = c < 0 ? kval : c;
      // This factor makes the first step cost 1 / (1 + kval) whatever the character's own
      // concavity is, so concavities change only how fast later steps get cheaper. With c = 1 the
      // second row is 2 * (2/3 - 1/2) = 1/3 of the first step.
      const double a = c < 0 ? 1.0 : (1 + c) / (1 + kval);
      title_for_char("For char. %i (k=%.5f)", j, k);
      v.push_back(1);
      for (int b = 1; b < n; ++b) v.push_back(a * ((b + 1) / (k + b + 1) - b / (k + b)) * (1 + kval));
    }
  } else {
    if (r.is_continuous) {
      out_printf("(Skipping continuous char. %i)", j);
      out_newline();
      return;
    }
    if (r.sankoff && !r.costs_form_tree) {
      out_printf("(Skipping Sankoff char. %i)", j);
      out_newline();
      return;
    }
    if (constant_weight(j)) {
      title_for_char("For char. %i (fixed cost)", j, 0);
      v.assign(usize(n), constant_step_cost);
    } else {
      double* t = nullptr;
      const int size = build_char_fit_table(&t, j, nullptr);
      title_for_char("For char. %i (shift=%.5f)", j, c < 0 ? 1.0 : kval / c);
      v.push_back(1);
      // Row b is the cost of step b + 1 divided by that of the first. The tests cover a character
      // for which build_char_fit_table returns no table, as for members of an active set, and
      // steps beyond its end; both give 0.
      for (int b = 1; b < n; ++b) v.push_back(t && b + 1 < size && t[1] != 0 ? (t[b + 1] - t[b]) / t[1] : 0.0);
    }
    if (n > 2) v.resize(usize(n - 1));
  }
  print_real_table(0, static_cast<int>(v.size()), v.data());
}

void kimp_concavities() {
  std::vector<signed char> flags;
  bool listed = false;
  if (peek_nonblank() != ';') {
    need_data("listing concavities");
    flags.assign(usize(nchar) + 1, 0);
    // The list is read before the mode is examined, so it is consumed even when a single function
    // serves all characters.
    if (parse_list(flags.data(), nchar, "character", char_names) == 0)
      err_abort("Must provide list of characters to apply a k value...");
    listed = true;
  }
  if (!(individual_concavities && xkimp_on)) {
    out_string("Using a single weighting function for all characters");
    out_newline();
    return;
  }
  need_data("listing concavities");
  update_minmax_cache();
  if (missing_factor != 0) setup_char_concavities(0);
  if (!listed) {
    std::vector<double> v(usize(nchar), -1.0);
    for (int j = 0; j < nchar; ++j) {
      if (!char_records[j].active || !char_concavity) continue;
      // Under a user function the listing shows the shift, not the concavity: kval 3 and concavity
      // 1.5 give a shift of 2. Characters without a concavity of their own stay at -1.
      v[usize(j)] = user_wt_function ? (char_concavity[j] > 0 ? kval / char_concavity[j] : -1.0) : char_concavity[j];
    }
    if (user_wt_function) set_title("Character shifts (shift in user-defined weighting-function)");
    else std::snprintf(table_title, sizeof table_title, "Character concavities (base: %.5f)", kval);
    char_value_table = 1;
    print_real_table(0, nchar, v.data());
    return;
  }
  // Called also for its side effect: it sets constant_step_cost, which list_char_costs prints for
  // characters of fixed cost.
  build_weighting_table(1);
  out_newline();
  out_string("Relative cost of adding a step for different numbers of extra-steps");
  out_newline();
  for (int j = 0; j < nchar; ++j)
    if (flags[usize(j)] > 0) list_char_costs(j);
}

// Restores the mode switches when an option is refused after the switch.
struct ModeGuard {
  // The switches are copied when the guard is constructed, so it must exist before an option
  // touches them. Only these three are restored; the strength, the locks and the user function are
  // not.
  unsigned char kimp = kimp_on, xkimp = xkimp_on;
  int aw = aw_on;
  bool kept = false;
  ~ModeGuard() {
    if (kept) return;
    kimp_on = kimp;
    xkimp_on = xkimp;
    aw_on = aw;
  }
};

}  // namespace

double check_strength(double k) {
  if (k > kval_max) err_abort("Weighting strength must be less than 1000");
  // The negated test also refuses a value that is not a number. A strength equal to kval_max
  // passes.
  if (!(k > 0)) err_abort("Weighting strength must be more than 0");
  return k;
}

// Returns the largest number of extra steps covered; the table has one entry more, so index n is
// valid. It also sets constant_step_cost when extended weighting is on.
int build_weighting_table(int allow_user_size) {
  int n = 1;
  for (int j = 0; j < nchar; ++j) {
    const CharRecord& r = char_records[j];
    if (r.active && !r.sankoff && !r.additive) n = std::max(n, r.max_steps + r.internal_steps - r.min_steps);
  }
  // The size has a floor that depends on the number of taxa: 10 taxa give 7 when user values
  // count, else 5.
  const int floor = user_wt_values && allow_user_size ? (3 * ntax) / 4 : (ntax + 1) / 2;
  n = std::max(n, floor);
  // With seclevel set, a size already recorded is kept, whatever the data would now need.
  if (seclevel != 0 && weighting_table_size > 0) n = weighting_table_size;
  else weighting_table_size = n;
  double* t = ram_new<double>(usize(n) + 1);
  t[0] = 0;
  weighting_table = t;
  if (user_wt_function) {
    for (int h = 1; h <= n; ++h) t[h] = user_cost(h);
    if (!xkimp_on) return n;
  }
  if (xkimp_on) {
    double s0 = constant_step_number;
    const double f = constant_step_factor;
    if (user_wt_function) {
      // The setting itself is lowered, not just a copy, so that the entry read for step u + 1
      // exists in the table.
      if (n - 1 <= s0) constant_step_number = s0 = n - 2;
      const int u = std::max(0, static_cast<int>(s0));
      if (s0 != u) warn_printf("Weighting function defined only for integer steps --will round factor between %i-%i", u, u + 1);
      constant_step_cost = (t[std::min(u + 1, n)] - t[u]) * f;
      return n;
    }
    // This is the default function's cost of going from s0 to s0 + 1 steps, scaled by the factor;
    // s0 may be fractional. With kval = 3, s0 = 2 and factor 1 it is 3/6 - 2/5 = 0.1.
    constant_step_cost = ((s0 + 1) / (s0 + kval + 1) - s0 / (s0 + kval)) * f;
  }
  // The costs approach 1 without reaching it: kval = 3 gives 0, 0.25, 0.4, 0.5.
  for (int h = 1; h <= n; ++h) t[h] = h / (kval + h);
  return n;
}

// The first step costs 1 for any shift; step b then adds the user function's increment at position
// (b - 1) * shift, interpolated between whole steps. With stored values 0, 1, 1.5 and shift 0.5,
// the second step falls halfway between increments 1 and 0.5, so h = 2 costs 1.75.
double shifted_user_cost(int h, double shift) {
  if (h <= 0) return 0.0;
  double w = 1.0;
  for (int b = 2; b <= h; ++b) {
    const double x = (b - 1) * shift;
    const int i = static_cast<int>(x);
    const double f = x - i;
    const double e0 = user_cost(i + 1) - user_cost(i), e1 = user_cost(i + 2) - user_cost(i + 1);
    w += e0 + f * (e1 - e0);
  }
  return w;
}

// Tries the character's own concavity first, then the shared table, then the formula for step
// counts past the table's end. With kval = 3 and own concavity 1, two steps cost 2/4 * 2/3 = 1/3,
// against 2/5 from the shared function.
double char_distortion(int j, int h) {
  if (h <= 0) return 0.0;
  if (user_wt_function && xkimp_on && individual_concavities && char_concavity && char_concavity[j] > 0)
    return shifted_user_cost(h, kval / char_concavity[j]);
  if (!user_wt_function && xkimp_on && individual_concavities && char_concavity && char_concavity[j] > 0) {
    if (h == 1) return 1 / (1 + kval);
    const double c = char_concavity[j];
    return (1 + c) / (1 + kval) * h / (c + h);
  }
  if (weighting_table && h <= weighting_table_size) return weighting_table[h];
  if (user_wt_function) return user_cost(h);
  return implied_distortion(h, kval);
}

double prepare_fit_scores() {
  if (xkimp_on) err_abort("Sorry, cannot calculate fit with extended implied weighting");
  if (landmark_chars_used) err_abort("Sorry, cannot calculate fit with active landmark characters");
  // The scorer leaves the distortion of every character in its record, the
  // packed ones included.
  double total = 0;
  for (int j = 0; j < nchar; ++j) {
    CharRecord& r = char_records[j];
    if (!r.active) continue;
    // The distortion is replaced in place by the fit, so this must run once per scoring; a second
    // call would turn the fits back into distortions.
    r.fit = 1 - r.fit;
    // Characters whose minimum and maximum steps agree get a fit but do not add to the total,
    // since no tree can change them.
    if (r.min_steps != r.max_steps) total += r.weight * r.fit;
  }
  return total;
}

void define_user_weighting() {
  need_data("defining user-weights");
  if (!user_wt_values)
    err_abort("To define a user weighting function, data must be read with implied weighting ON");
  update_minmax_cache();
  int n = build_weighting_table(1);
  if (max_links != 0) {
    n = 2 * ntax;
  } else if (n > (3 * ntax) / 4) {
    err_abort("Sorry, cannot define user-function for the present settings");
  }
  n = std::min(n, user_wt_capacity - 1);
  if (n < 1) err_abort("Sorry, cannot define user-function for the present settings");
  // Input is collected in w and checked there; user_wt_values is written only at the end, so a
  // refused definition leaves the old function intact.
  std::vector<double> w(usize(n) + 1, 0.0);
  int given = 0;
  for (;;) {
    int c = peek_nonblank();
    if (c == ';' || c <= 0) break;
    if (c == '-') err_abort("Value of weight must be >= 0 (weighting function unchanged)");
    double v = read_real();
    if (v < 0) err_wrong_argument(next_nonblank());
    // Values beyond n are read and dropped, so the rest of the list does not remain in the input.
    if (given < n) w[usize(given) + 1] = v;
    ++given;
  }
  given = std::min(given, n);
  if (given == 0) err_abort("Sorry, cannot define user-function for the present settings");
  // A zero first weight would leave nothing to scale the costs by.
  if (w[1] == 0) err_abort("Value of weight for the first extra step must be > 0 (weighting function unchanged)");
  if (given < n - 1)
    warn_printf("Data can have up to %i extra-steps; only %i values defined\nValues for %i-%i extra steps will be set as for %i extra steps",
                n - 1, given, given + 1, n - 1, given);
  // Input "2 1" gives weights 2, 1, 1 and so on, sums 0, 2, 3, 4, and stored costs 0, 1, 1.5, 2.
  // Dividing by the first weight makes the first step cost 1, which shifted_user_cost and
  // build_char_fit_table assume.
  for (int h = given + 1; h <= n; ++h) w[usize(h)] = w[usize(given)];
  std::vector<double> u(usize(n) + 1, 0.0);
  for (int h = 1; h <= n; ++h) u[usize(h)] = u[usize(h) - 1] + w[usize(h)];
  const double first = u[1];
  for (int h = 0; h < user_wt_capacity; ++h)
    user_wt_values[h] = h <= n ? u[usize(h)] / first : user_wt_values[h - 1] + w[usize(n)] / first;
  user_wt_function = 1;
  release_weight_locks();
}

void show_relative_weights() {
  need_data("displaying implied weights");
  release_weight_locks();
  update_minmax_cache();
  const int n = build_weighting_table(1);
  // Items are numbered by extra steps.
  std::vector<double> v(usize(n) + 1, 0.0);
  // Each row is a step's cost over the first step's: with kval = 3 the second is 0.15 / 0.25 =
  // 0.6.
  const double first = weighting_table[1] - weighting_table[0];
  for (int h = 1; h < n; ++h)
    v[usize(h)] = first != 0 ? (weighting_table[h] - weighting_table[h - 1]) / first : 0.0;
  set_title(user_wt_function ? "Relative implied weights (user defined)" : "Relative implied weights");
  print_real_table(1, n, v.data());
}

// Only the flag is cleared; the stored values remain.
void reset_weighting_function() {
  if (!user_wt_function) return;
  user_wt_function = 0;
  out_newline();
  out_newline();
  out_printf("Note: weighting function re-set to default (k=%.5f)\n", kval);
  out_newline();
}

// Step i's weight relative to the first is k(k + 1) / ((k + i)(k + i + 1)). The result is the mean
// percentage by which k1's weights fall short of k0's when k0 is given x times the homoplasy, over
// 15 steps. It falls as k1 grows.
double mean_weight_difference(double k1, double k0, double x) {
  double sum = 0;
  for (int i = 1; i <= 15; ++i) {
    const double m = k0 * (k0 + 1) / ((k0 + i * x) * (k0 + i * x + 1));
    const double q = k1 * (k1 + 1) / ((k1 + i) * (k1 + i + 1));
    sum += 100 * (m - q) / m;
  }
  return sum / 15;
}

double equivalent_concavity(double k, double x) {
  if (x > 0.99999 && x < 1.00001) return k;
  // The user function takes kval / concavity as its shift, so k / x yields exactly a shift of x
  // and no search is needed.
  if (user_wt_function && user_wt_values) return k / x;
  double k1 = 0.75 * k / x, w = 0.1;
  double d = mean_weight_difference(k1, k, x);
  double best = k1, best_d = std::fabs(d), previous = d;
  // The halvings end the search for every x > 0; the count only guards
  // against values that are not numbers.
  for (int round = 0; round < 1000000; ++round) {
    d = mean_weight_difference(k1, k, x);
    if (std::fabs(d) < best_d) {
      best_d = std::fabs(d);
      best = k1;
    }
    if ((d > 0 && previous < 0) || (d < 0 && previous > 0)) {
      // The step is halved whenever the difference changes sign, that is, when the target has been
      // passed. Starting from 0.1, the tenth halving goes below 0.0001 and ends the search.
      w /= 2;
      if (w < 0.0001) return best;
    }
    // A positive difference means that k1 weights homoplasy down too strongly, so k1 is raised;
    // otherwise it is lowered.
    k1 = d >= 0 ? k1 * (1 + w) : k1 * (1 - w);
    previous = d;
  }
  return best;
}

void setup_char_concavities(int keep_locks) {
  if (missing_factor == 0 || !char_concavity || !char_records) return;
  if (max_links != 0 && !keep_locks) release_weight_locks();
  // With no lock held the sets are renumbered and the characters start again from kval, or from -1
  // if inactive or of zero weight. With a lock held, the numbering in use is kept.
  if (!opt_lock && !search_lock) {
    number_weighting_sets();
    for (int j = 0; j < nchar; ++j)
      char_concavity[j] = char_records[j].active && char_records[j].weight != 0 ? kval : -1.0;
  }
  const int a = active_taxa();
  const double f = missing_factor;
  const double lowest = max_missing_proportion > 0 ? 1 / max_missing_proportion : 0;
  auto concavity_of = [&](double observed, double entries) {
    // Missing entries count as a fraction f of observed ones. With f = 0.5, 10 entries and 6
    // observed, below is 8 and the ratio 0.75, so kval = 4 gives 3. A maximum proportion of 5
    // would keep the ratio from falling under 0.2. Without that limit a character with nothing
    // observed has ratio 0, which is replaced by 1 and leaves kval.
    const double below = observed + f * (entries - observed);
    double ratio = below > 0 ? observed / below : 1.0;
    if (ratio < lowest) ratio = lowest;
    if (ratio <= 0) ratio = 1.0;
    return use_equivalent_k ? equivalent_concavity(kval, 1 / ratio) : kval * ratio;
  };
  const bool sets = weighting_sets && active_set_count > 0;
  // The sums are cleared on each call because the loop below adds to them.
  if (sets)
    for (int s = 0; s < active_set_count; ++s) weighting_sets[s].observed = weighting_sets[s].entries = 0.0;
  for (int j = 0; j < nchar; ++j) {
    const CharRecord& r = char_records[j];
    if (!r.active || r.weight == 0 || constant_weight(j)) {
      // A negative concavity tells the other methods that the character has none of its own.
      char_concavity[j] = -1.0;
      continue;
    }
    // Landmark configurations are not read yet: their characters keep kval.
    if (r.char_type == type_landmark) continue;
    int o = 0;
    for (int t = 0; t < ntax; ++t) {
      if (taxon_active && !taxon_active[t]) continue;
      const uint32_t v = get_cell(t, j);
      // A discrete cell counts as missing only if it equals missing_mask exactly; a partly
      // ambiguous one is observed. Continuous cells hold two 16-bit halves and need their own
      // test.
      const bool missing = r.is_continuous ? (v & 0xFFFFu) == 0 && (v >> 16) == 0xFFFFu : v == missing_mask;
      o += !missing;
    }
    if (sets && in_active_set(j)) {
      // Members take the concavity of their set's entries together.
      weighting_sets[char_active_set[j]].observed += o;
      weighting_sets[char_active_set[j]].entries += a;
      continue;
    }
    char_concavity[j] = concavity_of(o, a);
  }
  if (max_links != 0 && ncomplexes > 0) weighting_command_hooks.set_complex_missing_factors();
  if (!sets) return;
  for (int s = 0; s < active_set_count; ++s) {
    WeightingSet& w = weighting_sets[s];
    w.concavity = concavity_of(w.observed, w.entries);
    // The same scaling as for single characters: the first step costs the same in all sets.
    // Members can receive their concavity only after this loop, when the pooled counts are
    // complete.
    w.factor = (1 + w.concavity) / (1 + kval);
  }
  for (int j = 0; j < nchar; ++j)
    if (in_active_set(j)) char_concavity[j] = weighting_sets[char_active_set[j]].concavity;
}

int build_char_fit_table(double** table_out, int j, double** steps_out, int leading_zeros) {
  *table_out = nullptr;
  if (steps_out) *steps_out = nullptr;
  const CharRecord& r = char_records[j];
  // Returns 0 and null tables for characters not weighted by a table of their own, so callers must
  // test the result before reading.
  if (!r.active || constant_weight(j) || in_active_set(j)) return 0;
  const double c = char_concavity ? char_concavity[j] : -1.0;
  // Leading zeros shift all entries by m and are used only when the step differences are wanted
  // too.
  const int m = steps_out ? std::max(leading_zeros, 0) : 0;
  // At least the entries for zero and one extra step.
  const int n = std::max(r.max_steps + 1 + r.internal_steps, 2);
  const int size = m + n;
  double* t = ram_new_zero<double>(usize(size));
  if (!user_wt_function) {
    t[m + 1] = 1 / (1 + kval);
    const double factor = c < 0 ? 1.0 : (1 + c) / (1 + kval);
    for (int h = 2; h < n; ++h) t[m + h] = c < 0 ? h / (kval + h) : factor * h / (c + h);
  } else {
    const double s = c < 0 ? 1.0 : kval / c;
    // Increments are computed once up to the highest position needed: the last step looks at (n -
    // 2) * s, which is below n * s.
    const int last = static_cast<int>(n * s);
    std::vector<double> e(usize(last) + 1);
    for (int i = 0; i <= last; ++i) e[usize(i)] = user_cost(i + 1) - user_cost(i);
    t[m + 1] = 1;
    for (int h = 2; h < n; ++h) t[m + h] = t[m + h - 1] + interpolate_increments(e, last, (h - 1) * s);
  }
  if (steps_out) {
    double* d = ram_new_zero<double>(usize(size));
    // Entry i - 1 holds the cost of going from i - 1 to i, and the last entry stays 0. With kval =
    // 3, m = 2 and n = 3, the table 0, 0, 0, 0.25, 0.4 gives differences 0, 0, 0.25, 0.15, 0.
    for (int i = 1; i < size; ++i) d[i - 1] = t[i] - t[i - 1];
    *steps_out = d;
  }
  *table_out = t;
  return size;
}

namespace {

// "/" and the backslash: members of complexes weighted individually or
// collectively within their complexes.
void complex_weighting_option(bool individual) {
  const unsigned char want = individual ? 1 : 0;
  // A change in the number of characters resets all of them to collective weighting.
  if (char_individual_iiw.size() != static_cast<size_t>(nchar)) char_individual_iiw.assign(usize(nchar), 0);
  auto in_complex = [](int c) { return char_complex && linkable_char(c) && char_complex[c] >= 0; };
  const int next = peek_nonblank();
  // The mode character typed twice lists the characters in that mode, "+" reports whole complexes,
  // ";" writes commands, and anything else is read as a list of characters to change.
  if (next == (individual ? '/' : '\\')) {
    next_nonblank();
    weighting_command_hooks.partition_complexes();
    std::vector<int> values(usize(nchar), table_blank);
    for (int c = 0; c < nchar; ++c)
      if (in_complex(c) && char_individual_iiw[usize(c)] == want) values[usize(c)] = complex_of(c);
    set_title(individual ? "Characters weighted individually in their complexes:" : "Characters weighted globally in their complexes:");
    print_int_table(0, nchar, values.data());
    return;
  }
  if (next == '+') {
    next_nonblank();
    weighting_command_hooks.prepare_optimization();
    if (ncomplexes <= 0) {
      out_string("No active complexes...\n");
      return;
    }
    std::vector<int> values(usize(ncomplexes), table_blank);
    for (int k = 0; k < ncomplexes; ++k) {
      // A complex is marked only if all its members have the wanted mode, so a mixed one is marked
      // in neither listing.
      bool all = true;
      for (int c : complexes[usize(k)].members)
        if (char_individual_iiw[usize(c)] != want) all = false;
      if (all) values[usize(k)] = table_cross;
    }
    set_title(individual ? "Complexes weighted individually" : "Complexes weighted collectively");
    print_int_table(0, ncomplexes, values.data());
    return;
  }
  if (next == ';') {
    weighting_command_hooks.partition_complexes();
    // The output is itself input for this command: it first puts characters in the opposite mode,
    // then names those that have this one.
    out_string(individual ? "\nkimp \\ . ; kimp/\n    " : "\nkimp / . ; kimp\\\n    ");
    int listed = 0;
    const int per_line = show_char_names ? 3 : 10;
    for (int c = 0; c < nchar; ++c) {
      if (!in_complex(c) || char_individual_iiw[usize(c)] != want) continue;
      if (listed > 0 && listed % per_line == 0) out_string("\n    ");
      if (show_char_names && char_names && char_names[c] && char_names[c][0]) out_printf("%25s ", char_names[c]);
      else if (show_char_names) out_printf("%25i ", c);
      else out_printf("%4i ", c);
      ++listed;
    }
    if (listed) out_newline();
    out_string(";\n");
    return;
  }
  std::vector<signed char> flags(usize(nchar) + 1, 0);
  parse_list(flags.data(), nchar, "character", char_names);
  for (int c = 0; c < nchar; ++c)
    if (flags[usize(c)] > 0) char_individual_iiw[usize(c)] = want;
  release_weight_locks();
}

}  // namespace

void cmd_kimp() {
  forbid_in_resampling();
  const unsigned char was_on = kimp_on;
  ModeGuard guard;
  const int c = next_nonblank();
  switch (c) {
    case ';':
      // The ";" is put back so that whoever reads the input next still finds it.
      input_ungetc();
      if (aw_on) out_string("Auto-weighted optimization is ON");
      else out_string(kimp_on ? "Implied weighting is ON" : "Implied weighting is OFF");
      out_newline();
      out_string("Extended implied weighting is ");
      out_string(!user_wt_values ? "disabled" : xkimp_on ? "ON" : "OFF");
      out_newline();
      if (kimp_on) {
        if (user_wt_function) out_string("Weighting with user-defined weighting function");
        else print_strength();
        out_newline();
      }
      break;
    case '=': {
      // The strength is checked before the mode changes or is reported.
      const double k = read_real();
      const double checked = k >= 0 ? check_strength(k) : -1.0;
      aw_on = 0;
      kimp_on = 1;
      if (report_on) out_words("Implied Weighting", "is ON");
      mark_setting_command();
      if (checked >= 0) store_strength(checked);
      break;
    }
    case '-':
      // The "-" is returned to the input because switch_setting reads the sign itself.
      input_ungetc();
      switch_setting(kimp_on, "Implied Weighting");
      xkimp_on = 0;
      aw_on = 0;
      break;
    case ':':
      store_strength(check_strength(read_real()));
      print_strength();
      out_newline();
      break;
    case '<':
      kimp_ratio();
      break;
    case '|':
      kimp_absolute_cost();
      break;
    case '+': {
      xkimp_check(0, 0, 1);
      const double k = read_real();
      const double checked = k >= 0 ? check_strength(k) : -1.0;
      // Switching auto-weighting on makes the tables obsolete even if the strength stays the same.
      if (!aw_on) release_weight_locks();
      out_string("Auto-weighted optimization is ON");
      out_newline();
      kimp_on = 1;
      aw_on = 1;
      if (k >= 0) {
        if (checked != kval) release_weight_locks();
        store_strength(checked);
        out_printf("Weighting strength is %.5f\n", kval);
      }
      break;
    }
    case '[':
      if (peek_nonblank() == ';') show_relative_weights();
      else define_user_weighting();
      break;
    case ']':
      // The locks are released only if a user function was in force; otherwise the costs do not
      // change.
      if (user_wt_function) release_weight_locks();
      user_wt_function = 0;
      break;
    case '&':
      kimp_concavities();
      break;
    case '/':
    case '\\':
      if (max_links == 0 || !data_loaded())
        err_abort(
            "The type of implied weights for character complexes\ncan only be defined after reading data\n"
            "with character dependences enabled");
      complex_weighting_option(c == '/');
      break;
    default: {
      if (c > 0) input_ungetc();
      // The flag is not changed here: a strength that follows is read and
      // checked before the setting is reported.
      double checked = -1.0;
      if (kimp_on) {
        const double k = read_real();
        if (k >= 0) checked = check_strength(k);
      }
      switch_setting(kimp_on, "Implied Weighting");
      if (checked >= 0) store_strength(checked);
      break;
    }
  }
  // Reached only when no option was refused, so from here the guard keeps the new switches.
  guard.kept = true;
  // Comparing with the state at entry catches a change made by any option, including those that go
  // through switch_setting.
  if (kimp_on != was_on) {
    release_weight_locks();
    trees_changed = 1;
  }
  // Fits print with the user's decimals; plain step counts are whole.
  make_float_format(kimp_on ? float_precision : 0);
}
