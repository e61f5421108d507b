// The expression functions of complexes of linked characters and of the
// sets of characters of ambiguous homology. The complex functions bring the
// partition (or the whole optimisation set-up, when they need combinations
// and costs) up to date first and leave it prepared; the set functions read
// the set records.
#include "macro/complex_functions.h"

#include <cstring>
#include <vector>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "engine/optimisation.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "links/complexes.h"
#include "links/homology_complexes.h"
#include "links/homology_sets.h"
#include "macro/array_interface.h"
#include "macro/expression_functions.h"
#include "macro/function_args.h"
#include "macro/macro_language.h"
#include "macro/macro_settings.h"
#include "macro/user_vars.h"

namespace {

// The complex of character c after a partition; -1 when it is in none.
int complex_of_char(int c) {
  if (ncomplexes == 0 || !char_complex) return -1;
  return complex_of(c);
}

const ComplexRecord& complex_record(int k) {
  if (k < 0 || k >= ncomplexes || static_cast<size_t>(k) >= complexes.size())
    err_abort("No nucleus (=complex)", int_text(k));
  return complexes[static_cast<size_t>(k)];
}

// "[" K, the complex read after the given first step.
const ComplexRecord& read_complex(void (*first_step)(), int& k) {
  first_step();
  k = read_bracketed_int();
  return complex_record(k);
}

void read_member(const ComplexRecord& rec, int k, int& m) {
  m = read_int_expr();
  if (m < 0 || m >= rec.nmembers) err_printf("Nucleus (=complex) %i has only %i members", k, rec.nmembers);
}

// A combination of complex k, refused with its own message when it is not
// below the number of combinations.
int read_combination(const ComplexRecord& rec, int k) {
  const int s = read_int_expr();
  if (s < 0 || s >= rec.ncombinations) err_printf("Nucleus (=complex) %i has only %i combinations", k, rec.ncombinations);
  return s;
}

// The costs of a complex exist only once it has been built with its tables.
void require_costs(const ComplexRecord& rec, int k) {
  const size_t n = static_cast<size_t>(rec.ncombinations);
  if (rec.costs.size() < n * n) err_printf("No costs between the combinations of nucleus (=complex) %i", k);
}

double chartonuc_function() {
  partition_complexes();
  const int c = read_bracketed_int();
  check_char_number(c);
  expect_close_bracket();
  return complex_of_char(c);
}

double nucsize_function() {
  int k = 0;
  const ComplexRecord& rec = read_complex(partition_complexes, k);
  expect_close_bracket();
  return rec.nmembers - 1;
}

double nucmember_function() {
  int k = 0, m = 0;
  const ComplexRecord& rec = read_complex(partition_complexes, k);
  read_member(rec, k, m);
  expect_close_bracket();
  return rec.members[static_cast<size_t>(m)];
}

double nucmaxstate_function() {
  int k = 0;
  const ComplexRecord& rec = read_complex(prepare_optimization, k);
  expect_close_bracket();
  return rec.ncombinations - 1;
}

double nuccost_function() {
  int k = 0;
  const ComplexRecord& rec = read_complex(prepare_optimization, k);
  const int from = read_combination(rec, k);
  const int to = read_combination(rec, k);
  expect_close_bracket();
  require_costs(rec, k);
  return rec.cost(from, to);
}

double nuctostate_function() {
  int k = 0, m = 0;
  const ComplexRecord& rec = read_complex(prepare_optimization, k);
  read_member(rec, k, m);
  const int s = read_int_expr();
  if (s < 0 || s >= rec.ncombinations)
    err_printf("Nucleus (=complex) %i has only %i states in member %i", k, rec.ncombinations, m);
  expect_close_bracket();
  const int v = rec.value(s, m);
  // A new state of an unobserved applicable entry is reported as its state.
  return v < 0 ? v : v & ~new_state_bit;
}

double nuchascomb_function() {
  int k = 0;
  const ComplexRecord& rec = read_complex(prepare_optimization, k);
  const int t = read_int_expr();
  if (t < 0 || t >= ntax) err_abort("Expected a taxon number");
  const int s = read_int_expr();
  expect_close_bracket();
  if (s < 0 || s >= rec.ncombinations) return 0;
  return taxon_has_combination(k, t, s);
}

void add_unlisted(std::vector<int>& list, int c) {
  for (int x : list)
    if (x == c) return;
  list.push_back(c);
}

bool names_condition(const LinkRule& rule, int c) {
  for (int i = 0; i < rule.ncond; ++i)
    if (rule.cond_chars[i] == c) return true;
  return false;
}

// The characters of c's complex that depend directly on c: for every other
// member, its first rule conditioned on c gives the member itself, or for a
// rule with subordinates its first subordinate not yet listed.
std::vector<int> list_direct_dependents(int c) {
  std::vector<int> list;
  for (int d : complexes[static_cast<size_t>(complex_of(c))].members) {
    if (d == c || !linkable_char(d)) continue;
    for (int r = 0; r < char_links[d].count; ++r) {
      const LinkRule& rule = char_links[d].rules[r];
      if (!names_condition(rule, c)) continue;
      if (rule.nsubs == 0) {
        add_unlisted(list, d);
      } else {
        for (int i = 0; i < rule.nsubs; ++i) {
          const size_t before = list.size();
          add_unlisted(list, rule.subordinate_chars[i]);
          if (list.size() > before) break;
        }
      }
      break;
    }
  }
  return list;
}

// Stores the dependents from the result target on. The target is not
// checked for room (a caller may store into the variables that follow it),
// but the values must stay inside the store of variables.
double nucsonlist_function() {
  prepare_optimization();
  const int c = read_bracketed_int();
  if (c < 0 || c >= nchar) err_abort("Expected a character number");
  expect_close_bracket();
  if (complex_of_char(c) < 0) {
    listsize = 0;
    return -1;
  }
  const std::vector<int> dependents = list_direct_dependents(c);
  const int n = static_cast<int>(dependents.size());
  if (result_target_cell < 0 || static_cast<long long>(result_target_cell) + n >= var_count)
    err_abort("Cannot store", int_text(n), "values in variable");
  for (int i = 0; i < n; ++i) store_cell(result_target_cell + i, dependents[static_cast<size_t>(i)]);
  listsize = n;
  return n ? dependents[0] : -1;
}

double nucsmatrix_function() {
  int k = 0;
  const ComplexRecord& rec = read_complex(prepare_optimization, k);
  expect_close_bracket();
  require_costs(rec, k);
  const int n = rec.ncombinations;
  check_result_2d(n, n, "Expression \"nucsmatrix\"");
  for (int i = 0; i < n; ++i) {
    const int row = static_cast<int>(cell_value(result_target_cell + i));
    for (int j = 0; j < n; ++j) store_cell(row + j, rec.cost(i, j));
  }
  listsize = n;
  return list_result_value();
}

// Sets of ambiguous homology.

void require_alnsets() {
  if (!data_loaded() || count_align_sets() == 0)
    err_abort("Expression is valid only when data have been read,\nand sets of ambiguous homology defined.");
}

// The s-th set in use, counting from 0 in record order.
const HomologySet& homology_set_in_use(int s) {
  int seen = 0;
  if (s >= 0)
    for (const HomologySet& set : homology_sets)
      if (set.state != 0 && seen++ == s) return set;
  err_printf("No alignment set %i", s);
}

// "[" S, after the check that sets exist.
const HomologySet& read_homology_set(int& s) {
  require_alnsets();
  s = read_bracketed_int();
  return homology_set_in_use(s);
}

int part_types_of(const HomologySet& set) { return set.ntypes; }

double set_field_function(int (*field)(const HomologySet&)) {
  int s = 0;
  const HomologySet& set = read_homology_set(s);
  expect_close_bracket();
  return field(set);
}

double charalnparts_function() {
  int s = 0;
  const HomologySet& set = read_homology_set(s);
  const long long p = read_int();
  if (p < 0 || p >= set.ntypes || static_cast<size_t>(p) >= set.nparts.size())
    err_printf("Alignment set %i has only %i types of parts", s, set.ntypes);
  expect_close_bracket();
  return set.nparts[static_cast<size_t>(p)];
}

// The member of a non-reference part holds, in each recoded state, the
// character it is aligned to as -3 - that character; -2 (and any code that
// names no character) means that it is aligned to none.
double charalnto_function() {
  require_alnsets();
  prepare_optimization();
  const int c = read_bracketed_int();
  check_char_number(c);
  const int s = read_int_expr();
  expect_close_bracket();
  const int k = complex_of_char(c);
  const int set_number = homology_set_of(c);
  if (k < 0 || set_number < 0) return -1;
  const ComplexRecord& rec = complex_record(k);
  if (s < 0 || s >= rec.ncombinations) err_printf("No state %i in nucleus (=complex) of char. %i", s, c);
  const HomologySet& set = homology_sets[static_cast<size_t>(set_number)];
  bool in_reference_parts = false;
  if (!set.part_chars.empty())
    for (int x : set.part_chars[0])
      if (x == c) in_reference_parts = true;
  if (in_reference_parts) return c;
  // A recoded set holds the alignment with each combination.
  const int aligned = homology_aligned_char(k, s, c);
  if (aligned != -2) return aligned;
  const int m = char_member_index[c];
  if (m < 0 || m >= rec.nmembers) return -1;
  const int u = rec.value(s, m);
  return u < -2 ? -3 - u : -1;
}

struct ComplexFunction {
  const char* name;
  double (*evaluate)();
  const char* help;
};

const ComplexFunction functions[] = {
    {"nnucs",
     [] {
       partition_complexes();
       return static_cast<double>(ncomplexes - 1);
     },
     "\n      number of the last nucleus (=complex) of linked characters (-1 if none)"},
    {"chartonuc", chartonuc_function,
     "\n   [ C ]\n      nucleus (=complex) of character C (-1 if none)"},
    {"isinnuc", chartonuc_function, "\n   [ C ]\n      nucleus (=complex) of character C (-1 if none)"},
    {"nucsize", nucsize_function, "\n   [ K ]\n      number of members of nucleus (=complex) K - 1"},
    {"nucmember", nucmember_function, "\n   [ K M ]\n      character that is member M of nucleus (=complex) K"},
    {"nucmaxstate", nucmaxstate_function,
     "\n   [ K ]\n      largest recoded state (number of combinations - 1) of nucleus (=complex) K"},
    {"nuccost", nuccost_function,
     "\n   [ K S1 S2 ]\n      cost of changing from combination S1 to S2 in nucleus (=complex) K"},
    {"nuctostate", nuctostate_function,
     "\n   [ K M S ]\n      state of member M in combination S of nucleus (=complex) K\n      (-1 inapplicable)"},
    {"nuchascomb", nuchascomb_function,
     "\n   [ K T S ]\n      1 if taxon T may have combination S of nucleus (=complex) K, 0 otherwise"},
    {"nucsonlist", nucsonlist_function,
     "\n   [ C ]\n      stores the characters that depend directly on C (listsize: their number);\n      the first "
     "of them (-1 if none)"},
    {"nucsmatrix", nucsmatrix_function,
     "\n   [ K ]\n      stores the costs between the combinations of nucleus (=complex) K\n      in a 2-dimensional "
     "array"},
    {"ncharaln", [] { return data_loaded() ? static_cast<double>(count_align_sets() - 1) : -1.0; },
     "\n      number of the last set of ambiguous homology (-1 if none)"},
    {"charalnreal", [] { return set_field_function([](const HomologySet& set) { return int{set.realized != 0}; }); },
     "\n   [ S ]\n      1 if an alignment has been made for set S of ambiguous homology, 0 otherwise"},
    {"charalntypes", [] { return set_field_function(part_types_of); },
     "\n   [ S ]\n      number of types of parts of set S of ambiguous homology"},
    {"charalnlevs", [] { return set_field_function(part_types_of); },
     "\n   [ S ]\n      number of types of parts of set S of ambiguous homology"},
    {"charalnparts", charalnparts_function,
     "\n   [ S P ]\n      number of parts of type P in set S of ambiguous homology"},
    {"charalngps", charalnparts_function,
     "\n   [ S P ]\n      number of parts of type P in set S of ambiguous homology"},
    {"charalnto", charalnto_function,
     "\n   [ C S ]\n      character to which character C is aligned in recoded state S\n      of its nucleus (=complex); "
     "-1 if none"},
};

}  // namespace

double eval_complex_function(const char* name, int& found) {
  found = 0;
  for (const ComplexFunction& f : functions)
    if (std::strcmp(f.name, name) == 0) {
      found = 1;
      return f.evaluate();
    }
  return 0.0;
}

const char* complex_function_help(const char* name) {
  for (const ComplexFunction& f : functions)
    if (std::strcmp(f.name, name) == 0) return f.help;
  return nullptr;
}
