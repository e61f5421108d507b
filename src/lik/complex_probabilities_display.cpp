// The vlinks option "&": the rate table of a complex (symbolic terms and
// the rates they produce), the prior probabilities of its combinations, or
// its transition probabilities for a branch length, and the test whether
// those probabilities depend on where the tree is rooted.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "data/link_tables.h"
#include "interp/bits_strings.h"
#include "interp/command_hooks.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/run_state.h"
#include "lik/complex_likelihood.h"
#include "lik/mk_model.h"
#include "interp/tables.h"

namespace {

// The header and the body of a table must be printed with the same widths, or their columns drift
// apart. column() adds one separating blank to the wider of state and cell: the defaults 8 and 9
// give 10.
struct Widths {
  int name = 8;   // character names
  int state = 8;  // state cells
  int cell = 9;   // the widest entry of the table
  int column() const { return std::max(state, cell) + 1; }
};

// A blank and character c's name cut to w characters (its number when
// names are absent), filled to w.
void print_char_cell(int c, int w) {
  std::string text = char_names && char_names[c] ? std::string(char_names[c]) : std::to_string(c);
  if (static_cast<int>(text.size()) > w) text.resize(usize(w));
  out_printf(" %-*s", w, text.c_str());
}

// A name is used only when nopoorman is set, names exist for the character and v is below its
// number of states; otherwise the number is shown. The tests stand in this order so that a null
// name table is never indexed.
std::string state_text(int c, int v, int w) {
  if (v < 0) return "-";
  std::string text;
  if (!lik_settings.nopoorman || !state_names || !state_names[c] || v >= static_cast<int>(char_records[c].nstates) ||
      !state_names[c][v])
    text = std::to_string(v);
  else
    text = state_names[c][v];
  if (static_cast<int>(text.size()) > w) text.resize(usize(w));
  return text;
}

void print_comb_cell(const std::string& text, const Widths& w) { out_printf("%*s", w.column(), text.c_str()); }

// The rules of the tables, in the box characters of the display.
constexpr char box_vertical = '\xb3';
// Like box_vertical this is a single byte, so the length of a string equals its columns on the
// display and a rule can be made by repeating one char.
constexpr char box_horizontal = '\xc4';
constexpr char box_cross = '\xc5';

// One header line per member, then a rule under it that crosses the line
// between the labels and the cells.
void print_header(const ComplexLikTables& t, const Widths& w) {
  for (int mi = 0; mi < t.m; ++mi) {
    const int c = t.members[usize(mi)];
    print_char_cell(c, w.name);
    out_printf("%c", box_vertical);
    for (int i = 0; i < t.n; ++i) print_comb_cell(state_text(c, t.value(i, mi), w.state), w);
    out_newline();
  }
  // The extra column matches the blank that print_char_cell and print_row_label put before a
  // label, so the cross falls exactly under the vertical line.
  std::string rule(usize(w.name + 1), box_horizontal);
  rule += box_cross;
  rule += std::string(usize(t.n) * usize(w.column()), box_horizontal);
  out_string(rule.c_str());
  out_newline();
}

void print_row_label(int i, const Widths& w) { out_printf(" %-*i%c", w.name, i, box_vertical); }

void show_rate_table(int k, const Widths& w) {
  const ComplexLikTables& t = complex_lik[usize(k)];
  out_printf("\nComplex %i, table for rate calculations:\n\n", k);
  // Narrow names and states are widened, in turn, to 16 together.
  Widths wide = w;
  // Adds one column at a time, the name first, until both reach 16 together. Widths of 3 and 4
  // need nine steps, five for the name and four for the state, and end at 8 and 8. The defaults
  // already total 16 and stay.
  for (bool name = true; wide.name + wide.state < 16; name = !name) ++(name ? wide.name : wide.state);
  // print_comb_cell pads but does not cut, so a term longer than the cell width would push the
  // rest of its row out of line.
  for (const std::string& term : t.rate_terms) wide.cell = std::max(wide.cell, static_cast<int>(term.size()));
  print_header(t, wide);
  for (int i = 0; i < t.n; ++i) {
    print_row_label(i, wide);
    for (int j = 0; j < t.n; ++j) {
      char cell[32];
      if (i == j) std::snprintf(cell, sizeof cell, "-SUM(~%i)", i);
      const std::string& term = t.rate_terms[usize(i) * usize(t.n) + usize(j)];
      // cell is filled on the diagonal only and is read only there. Elsewhere an empty term means
      // that no direct change from i to j is possible, and shows as 0.
      print_comb_cell(i == j ? cell : term.empty() ? "0" : term, wide);
    }
    out_newline();
  }
  out_string("\nSymbols: \n");
  // The bits of symbols_used select the entries, so kinds of terms that do not occur in this table
  // are not explained.
  if (t.symbols_used & symbol_condition_weight)
    out_string(
        "        Q(i,j)*P      original rate of i -> j, multiplied by\n                      probability P of "
        "satisfying associated\n                      condition (M), or not (B), via the \n                      "
        "corresponding character(s)\n");
  else
    out_string("\n        Q(i,j)        original rate of i -> j\n");
  if (t.symbols_used & symbol_exit)
    out_string(
        "        X(i,j)        original rate of i -> j, but some of the changes\n                      could eXit "
        "(cease to obey) rules, thus dragging\n                      other characters into changing\n");
  out_string("        SUM(~i)       sum of rates of all combinations but i\n");
  if (t.symbols_used & symbol_prior_relative) {
    out_string("        F(i)          prior prob. of state i");
    out_string(" (i/N indicates prior of i \n                      relative to N possible states)");
    out_newline();
  }
  if (t.symbols_used & symbol_prior_origin)
    out_string(
        "        Fi@N          prior prob. of state i, relative to the N\n                      states with which "
        "character can originate\n");
  if (t.symbols_used & symbol_prior_q)
    out_string("        Q(i/N)        prior prob. of state i, relative to N\n                      possible states\n");
  if (t.symbols_used & symbol_mandatory) {
    // The legend has to follow xcovary: when it is set, the forced changes are explained without
    // the factor P.
    if (lik_settings.xcovary)
      out_string("        M(i/N)        mandatory change, relative rate of state i\n                      among N possible states\n");
    else
      out_string(
          "        M(i/N)*P      mandatory change, relative rate of state among\n                      N possible "
          "states, multiplied by probability\n                      P of satisfying condition via that character\n");
  }
  if (t.symbols_used & symbol_parents) {
    if (lik_settings.xcovary)
      out_string(
          "        B(i/N)        mandatory change; when dependent characters no\n                      longer "
          "satisfy condition, parent(s) must change \n                      (into state i, out of N possible "
          "states)\n");
    else
      out_string(
          "        B(i/N)*P      mandatory change; when dependent characters no\n                      longer "
          "satisfy condition, parent(s) must change\n                      (into state i, out of N possible "
          "states),\n                      multiplied by probability P of not satisfying\n                      "
          "condition via that character\n");
  }
  if (t.symbols_used & symbol_dynamic)
    out_string(
        "        f(N)          for dynamic links (=penalized transformations, not\n                      state sets), "
        "add (or subtract) to rate the equivalent\n                      of N binary characters (taking into "
        "account ratios of\n                      penalties and character weights).\n");
  if (t.symbols_used & symbol_user_rate) out_string("        U(N)          a rate defined by the user to have cost N\n");
  if (t.symbols_used & symbol_serial)
    out_string(
        "        S(N)          a rate that allows two or more serial homologs to\n                      change "
        "simultaneously (with decreased probability);\n                      uses minimum rate among all serial "
        "homologs.\n");
  out_string("\nProducing rates:\n\n");
  // The numeric table takes over the widened names and states, so that its labels look the same as
  // above, but not the cell width fitted to the symbolic terms. A rate such as -1.234567 takes
  // nine characters, the default width.
  Widths numeric = w;
  numeric.name = wide.name;
  numeric.state = wide.state;
  print_header(t, numeric);
  for (int i = 0; i < t.n; ++i) {
    print_row_label(i, numeric);
    for (int j = 0; j < t.n; ++j) {
      char cell[32];
      std::snprintf(cell, sizeof cell, "%.6f", t.rate(i, j));
      print_comb_cell(cell, numeric);
    }
    out_newline();
  }
}

// Under "maketable +" the values go to the user's array instead of the
// display.
bool copied(const char* title, int k, int n, const double* values) {
  // Returns true when the values have gone to the array, and the caller must then print nothing.
  // The title has to be in table_title before the hook is called. A transition matrix arrives as n
  // x n values in row order; rate tables do not pass through here.
  if (!tables_to_arrays) return false;
  std::snprintf(table_title, sizeof table_title, "%s %i", title, k);
  macro_hooks.copy_real_table(n, values);
  return true;
}

void show_priors(int k, const Widths& w) {
  const ComplexLikTables& t = complex_lik[usize(k)];
  if (copied("Prior probabilities of complex", k, t.n, t.priors.data())) return;
  out_printf("\nComplex %i, Prior Probability of combinations:\n\n", k);
  print_header(t, w);
  out_printf(" %-*s%c", w.name, "", box_vertical);
  // The total is taken from the full values, not the six printed decimals, so it can differ
  // slightly from a sum made by hand from the display.
  double sum = 0;
  for (int i = 0; i < t.n; ++i) {
    char cell[32];
    std::snprintf(cell, sizeof cell, "%.6f", t.priors[usize(i)]);
    print_comb_cell(cell, w);
    sum += t.priors[usize(i)];
  }
  out_printf(" = %.6f", sum);
  out_newline();
}

void show_transitions(int k, double length, const Widths& w) {
  const ComplexLikTables& t = complex_lik[usize(k)];
  // The matrix goes into a local vector, which leaves the complex's own trans table unchanged.
  std::vector<double> p(usize(t.n) * usize(t.n));
  fill_complex_transitions(k, length, p.data());
  if (copied("Transition probabilities of complex", k, t.n * t.n, p.data())) return;
  out_printf("\nComplex %i, probs. for branch length %.6f:\n\n", k, length);
  print_header(t, w);
  for (int i = 0; i < t.n; ++i) {
    print_row_label(i, w);
    for (int j = 0; j < t.n; ++j) {
      char cell[32];
      std::snprintf(cell, sizeof cell, "%.6f", p[usize(i) * usize(t.n) + usize(j)]);
      print_comb_cell(cell, w);
    }
    out_newline();
  }
}

// Detailed balance for branch lengths 0.05 .. 1: prior(i) P(i,j) equals
// prior(j) P(j,i) within 1e-4 of their ratio.
bool root_independent(int k) {
  const ComplexLikTables& t = complex_lik[usize(k)];
  const int n = t.n;
  std::vector<double> p(usize(n) * usize(n));
  // The test is numerical and covers only these twenty lengths; a single failing pair at one of
  // them settles the answer.
  for (int step = 1; step <= 20; ++step) {
    fill_complex_transitions(k, 0.05 * step, p.data());
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const double a = t.priors[usize(i)] * p[usize(i) * usize(n) + usize(j)];
        const double b = t.priors[usize(j)] * p[usize(j) * usize(n) + usize(i)];
        // Two zero flows balance and would give 0/0, so they are passed over. If only b is zero
        // the division is avoided and the test fails; if only a is zero the ratio 0 fails below.
        // Flows of 0.02 and 0.020001 give 0.99995 and pass, while 0.02 and 0.02001 give 0.9995 and
        // fail.
        if (a == 0 && b == 0) continue;
        if (b == 0) return false;
        const double r = a / b;
        if (r < 0.9999 || r > 1.0001) return false;
      }
  }
  return true;
}

// The model is given back when the display ends or fails.
struct ReleaseWork {
  ~ReleaseWork() { release_mk_work(); }
};

}  // namespace

// Reads its options in any order (":" widths, "&" complex, "<" root test), then an optional branch
// length and an optional complex number. A lone number is therefore a length: "0 2" shows the
// priors of complex 2, "0.1 2" its transitions, and "&2" its rate table. Without a number for the
// complex, selected stays -1 and all are shown.
void show_complex_probabilities() {
  Widths w;
  int selected = -1;
  bool root_test = false;
  for (;;) {
    const int ch = peek_nonblank();
    if (ch == ':') {
      input_getc();
      const long long nw = read_int();
      if (nw < 1) err_abort("Width of character name must be 1 or more");
      // Limited before the narrowing to int, so that a huge number cannot overflow and no column
      // grows beyond 64.
      w.name = static_cast<int>(std::min(nw, 64LL));
      if (peek_nonblank() == ':') {
        input_getc();
        const long long sw = read_int();
        if (sw < 1) err_abort("Width of state name must be 1 or more");
        w.state = static_cast<int>(std::min(sw, 64LL));
      }
    } else if (ch == '&') {
      input_getc();
      selected = static_cast<int>(std::min(read_int(), 1LL << 30));
    } else if (ch == '<') {
      input_getc();
      root_test = true;
    } else {
      break;
    }
  }
  double length = -1;
  const int next = peek_nonblank();
  // A minus sign has to be caught here, because the number is read only when it starts with a
  // digit or a point. Length -1 is thus left to mean that none was given.
  if (next == '-') err_abort("Branch length must be >= 0 (use 0 for prior probs.)");
  if (is_digit(next) || next == '.') length = read_real();
  if (is_digit(peek_nonblank())) selected = static_cast<int>(std::min(read_int(), 1LL << 30));
  // Constructed before the model is prepared, so that an exception thrown during the preparation
  // and caught further up also reaches release_mk_work.
  const ReleaseWork release;
  // Likelihood set-up rebuilds complex_lik, so the number of complexes can be tested only after
  // this call.
  prepare_mk_model();
  if (complex_lik.empty()) err_abort("No complexes of dependent characters defined!");
  if (selected >= static_cast<int>(complex_lik.size())) err_printf("No complex %i\n", selected);
  for (int k = 0; k < static_cast<int>(complex_lik.size()); ++k) {
    if (selected >= 0 && k != selected) continue;
    // The length picks the table: none given shows rates, exactly 0 priors, and a positive one
    // transition probabilities.
    if (length < 0) show_rate_table(k, w);
    else if (length == 0) show_priors(k, w);
    else show_transitions(k, length, w);
    if (root_test) {
      if (root_independent(k)) out_printf("These probabilities make complex %i root-independent\n", k);
      else out_string("These probabilities imply a dependence on rooting\n");
    }
  }
  out_flush();
}
