// The expression functions of landmark characters: dimensions, numbers of
// configurations and points, factors, weights and distances of single
// landmarks, the coordinates the last optimisation gave a node, grid cell
// sizes, the approximation error of searches and landmark scores.
#include "macro/landmark_functions.h"

#include <cctype>
#include <cstring>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/run_state.h"
#include "data/tree_buffer.h"
#include "engine/optimisation.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_queries.h"
#include "landmarks/landmark_scores.h"
#include "landmarks/landmark_search.h"
#include "macro/expression_functions.h"
#include "macro/macro_language.h"
#include "weights/implied_weights.h"
#include "weights/weighting_sets.h"

namespace {

void require_landmarks() {
  if (!ntax || config_count == 0) err_abort("No landmarks were read!");
}

// "[" C, checked as a character number.
int read_character() {
  // The "]" stays unread, since some functions take a landmark number after C; each caller reads
  // it itself.
  const int c = read_bracketed_int();
  check_char_number(c);
  return c;
}

int config_of_landmark_char(int c) {
  const int k = landmark_config_of(c);
  if (k < 0) err_printf("Char. %i is one-dimensional", c);
  return k;
}

// The point L of configuration k of character c, read after C.
int read_point(int c, int k) {
  const int p = read_int_expr();
  // Points count from 0, so a configuration of 5 points takes 0 to 4.
  if (p < 0 || p >= config_npoints[k]) err_printf("Char. %i has only %i landmark points", c, config_npoints[k]);
  return p;
}

// lmfactor, lmwt, lmmaxdist: [C L].
double point_value(double (*value)(int, int)) {
  require_landmarks();
  const int c = read_character();
  const int k = config_of_landmark_char(c);
  const int p = read_point(c, k);
  expect_close_bracket();
  // The call comes only once k and p are in range and the bracket is closed; value gets the
  // configuration number, not the character number.
  return value(k, p);
}

// C and L of lmxcoord and lmxcell, with their own messages.
int read_coordinate_point(int& k) {
  // The point is returned and the configuration left in k; the closing bracket is the caller's,
  // because lmxcoord has T and N still to come.
  const int c = read_bracketed_int();
  check_char_number(c);
  k = landmark_config_of(c);
  if (k < 0) err_abort("Character", int_text(c), "is not a landmark");
  const int p = read_int_expr();
  if (p < 0 || p >= config_npoints[k]) err_abort("Only", int_text(config_npoints[k]), "landmarks in char.", int_text(c));
  return p;
}

// Relies on x, y and z following one another in the character set: "Y" becomes "y", which gives 1.
// The cast keeps a negative char away from tolower, whose behaviour is undefined for it.
int axis_of(char letter) { return std::tolower(static_cast<unsigned char>(letter)) - 'x'; }

// Every axis but 0 and 1 is taken as z, so the letter has to be x, y or z.
double along_axis(const LandmarkPoint& point, int axis) { return axis == 0 ? point.x : axis == 1 ? point.y : point.z; }

// The records of all configurations lie in one array: with the first landmark of k at 7, point 2
// is record 9. Nothing is checked here, so k and p must come from read_coordinate_point.
const LandmarkRecord& record_of(int k, int p) { return landmark_records[config_first_landmark[k] + p]; }

void prepare_records() {
  // While either lock is set the records are read as they stand, without preparing them anew.
  if (!opt_lock && !search_lock) prepare_optimization();
}

double lmscore_function() {
  if (!ntax || config_count == 0) err_abort("Cannot calculate lmscore for datasets with no landmarks!");
  const int t = read_bracketed_int();
  check_tree_number(t);
  if (peek_nonblank() == ']') {
    expect_close_bracket();
    return eval_lmscore_tree(t);
  }
  const int c = read_int_expr();
  check_char_number(c);
  // The null test has to come before the index. The tree score above returns earlier, so this
  // refusal concerns single characters and their points only.
  if (kimp_on && xkimp_on && char_wt_set && char_wt_set[c] >= 0)
    err_abort("Cannot calculate score for character", int_text(c), "individually --it's part of a weight-set",
              int_text(char_wt_set[c]),
              "\nBut note: you can stilll take the score value from a standard\n          table with \"maketable\" and "
              "\"lmark lscore\"!");
  const int k = config_of_landmark_char(c);
  if (peek_nonblank() == ']') {
    expect_close_bracket();
    return eval_lmscore_char(t, c, 0, 2000000000);
  }
  const int p = read_point(c, k);
  expect_close_bracket();
  // A point is passed as a range that stops before its end: point 3 becomes 3 and 4. The whole
  // character above uses 0 and a very large end instead.
  return eval_lmscore_char(t, c, p, p + 1);
}

double lmerror_function() {
  // Only a "[" starts the argument; without it the rest of the expression stays unread and the
  // margin comes as a percentage, 0.05 as 5.
  if (peek_nonblank() != '[') return error_margin * 100.0;
  const int which = read_bracketed_int();
  if (which < 0 || which > 4) err_abort("Landmark error margin is 0-4");
  expect_close_bracket();
  return report_landmark_error(0, which);
}

struct LandmarkFunction {
  const char* name;
  double (*evaluate)();
  const char* help;
};

// Names are matched whole, so the rows can stand in any order.
const LandmarkFunction functions[] = {
    {"lmerror", lmerror_function,
     "\n   ( [ N ] )\n      approximation error margin x 100; with [N] statistic N of the last search's\n      landmark "
     "approximation (0 mean, 1 spread, 2 minimum, 3 maximum, 4 cases)"},
    {"lmdims",
     [] {
       require_landmarks();
       const int c = read_character();
       expect_close_bracket();
       return static_cast<double>(get_landmark_dims(c));
     },
     "\n   [ C ]\n      dimensions of character C (0 discrete, 1 continuous, 2 or 3 landmarks)"},
    {"lmnchar", [] { return static_cast<double>(config_count - 1); },
     "\n      number of landmark configurations - 1"},
    {"lmnpoints",
     [] {
       // A configuration of 5 points gives 4, the last valid point number. A character that isn't
       // a landmark gives 0, as does a configuration of one point; islmark tells them apart.
       require_landmarks();
       const int c = read_character();
       expect_close_bracket();
       const int k = landmark_config_of(c);
       return k < 0 ? 0.0 : static_cast<double>(config_npoints[k] - 1);
     },
     "\n   [ C ]\n      number of landmark points of character C - 1"},
    {"lmfactor", [] { return point_value(get_landmark_factor); }, "\n   [ C L ]\n      factor of landmark L of C"},
    {"lmwt", [] { return point_value(get_landmark_weight); }, "\n   [ C L ]\n      weight of landmark L of C"},
    {"lmmaxdist", [] { return point_value(get_landmark_maxdist); },
     "\n   [ C L ]\n      maximum distance between points of landmark L of C"},
    {"lmxcoord", [] { return eval_lmxcoord('x'); },
     "\n   [ C L T N ]\n      x (lmycoord y, lmzcoord z) of landmark L of C at node N of tree T\n      (from the last "
     "optimization)"},
    {"lmycoord", [] { return eval_lmxcoord('y'); }, nullptr},
    {"lmzcoord", [] { return eval_lmxcoord('z'); }, nullptr},
    {"lmxcell", [] { return eval_lmxcell('x'); },
     "\n   [ C L ]\n      x (lmycell y, lmzcell z) size of the grid cells of landmark L of C"},
    {"lmycell", [] { return eval_lmxcell('y'); }, nullptr},
    {"lmzcell", [] { return eval_lmxcell('z'); }, nullptr},
    {"lmscore", lmscore_function,
     "\n   [ T (C (L)) ]\n      landmark score of tree T, of character C, or of landmark L of C"},
    {"islmark",
     [] {
       // Needs data but no configurations, so it does not stop on data without landmarks as lmdims
       // does.
       if (!ntax) err_abort("No landmarks were read!");
       const int c = read_character();
       expect_close_bracket();
       return landmark_config_of(c) >= 0 ? 1.0 : 0.0;
     },
     "\n   [ C ]\n      1 when character C is a landmark character"},
};

}  // namespace

double eval_lmxcoord(char letter) {
  prepare_records();
  int k = 0;
  const int p = read_coordinate_point(k);
  // T serves only to bound N here; the coordinates are those left by the last optimisation,
  // whichever tree that was.
  const int t = read_int_expr();
  check_tree_number(t);
  const int n = read_int_expr();
  if (n < 0 || n >= tree_node_count(tree_buffer[t])) err_abort("No such node in tree", int_text(t));
  expect_close_bracket();
  const LandmarkRecord& r = record_of(k, p);
  if (!r.node_points) return 0.0;
  return along_axis(r.node_points[n], axis_of(letter));
}

double eval_lmxcell(char letter) {
  prepare_records();
  int k = 0;
  const int p = read_coordinate_point(k);
  expect_close_bracket();
  const LandmarkRecord& r = record_of(k, p);
  const int axis = axis_of(letter);
  // From a least value of 2 to a greatest of 10, 4 intervals give a cell size of 2.
  const double extent = axis == 0 ? r.max_x - r.min_x : axis == 1 ? r.max_y - r.min_y : r.max_z - r.min_z;
  return extent / lmark_intervals;
}

double eval_landmark_function(const char* name, int& found) {
  found = 0;
  for (const LandmarkFunction& f : functions)
    if (std::strcmp(f.name, name) == 0) {
      // Callers have to look at found, since 0.0 is a possible value of a known function too.
      found = 1;
      return f.evaluate();
    }
  return 0.0;
}

const char* landmark_function_help(const char* name) {
  // Null comes back as well for a known name whose row has no text, such as lmycoord.
  for (const LandmarkFunction& f : functions)
    if (std::strcmp(f.name, name) == 0) return f.help;
  return nullptr;
}
