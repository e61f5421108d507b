/*
 * Evaluates the expression functions that compare trees or groups, choosing by name and reading
 * the arguments straight from the input stream. Functions with arguments of their own are parsed
 * here and passed to the tree routines; the families that take the options of tcomp first set
 * their mode variables, then hand over to a shared list routine. Functions that build their list
 * here check its size against the result array, store it from result_target_cell on and set
 * listsize before returning the list's value.
 */
#include "macro/tree_comparison_functions.h"

#include <cstring>
#include <vector>

#include "data/dataset.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "macro/array_interface.h"
#include "macro/expression_functions.h"
#include "macro/function_args.h"
#include "macro/macro_language.h"
#include "macro/user_vars.h"
#include "search/spr_distances.h"
#include "trees/clustering_information.h"
#include "trees/group_matrix.h"
#include "trees/group_queries.h"
#include "trees/rf_distances.h"
#include "trees/rough_recovery.h"
#include "trees/taxon_matching.h"
#include "trees/tree_coefficients.h"
#include "trees/triplet_distances.h"

namespace {

// A stored tree number.
int read_tree_argument() {
  const int t = read_int_expr();
  // The check comes before the return because callers index tree_buffer with the result directly.
  check_tree_number(t);
  return t;
}

// A node present in stored tree t (a terminal must be in the tree).
int read_node_argument(int t) {
  const int node = read_int_expr();
  check_node_number(node, t);
  // A terminal whose entry in the tree array is 0 is absent from that tree, although its number is
  // in range, so it needs this test besides the range check.
  if (node < ntax && tree_buffer[t][node] == 0) err_abort("No node", int_text(node), "in tree", int_text(t));
  return node;
}

// simgroup[T1 N T2] and splitgroup[T1 N T2 R] (a list of nodes of T2).
double similar_group_function(bool split) {
  if (next_nonblank() != '[') need_open_bracket();
  const int t1 = read_tree_argument();
  // The input is consumed in order, and N can be checked only once T1 is known, so these reads
  // can't be rearranged.
  const int node = read_node_argument(t1);
  const int t2 = read_tree_argument();
  if (!split) {
    expect_close_bracket();
    return most_similar_group(tree_buffer[t1], node, tree_buffer[t2]);
  }
  const double limit = read_real();
  expect_close_bracket();
  // The nodes go to a local buffer first, so that their count can be checked against the result
  // array before any cell is written.
  std::vector<int> nodes(static_cast<size_t>(node_slots) + 1, 0);
  const int count = split_group_nodes(tree_buffer[t1], node, tree_buffer[t2], nodes.data(), limit);
  check_result_1d(count, "Splitgroup");
  for (int i = 0; i < count; ++i) store_cell(result_target_cell + i, nodes[static_cast<size_t>(i)]);
  listsize = count;
  return list_result_value();
}

// flipd[T (J K)]: J and K only when a digit follows T.
double flip_distance_function() {
  if (next_nonblank() != '[') need_open_bracket();
  const int t = read_tree_argument();
  // The -1 values stay in place when no costs are given and are passed on as they are; J and K
  // come as a pair, so one digit after T makes both required.
  long long cost01 = -1, cost10 = -1;
  if (is_digit(peek_nonblank())) {
    cost01 = read_int();
    cost10 = read_int();
    if (cost01 < 0 || cost10 < 0) err_abort("Expected two numbers for flipd (0->1 and 1->0)");
  }
  expect_close_bracket();
  return list_flip_distances(tree_buffer[t], static_cast<int>(cost01), static_cast<int>(cost10));
}

// sprdiff[T1 T2 (R (x P | + P))] and sprsim[...]: 10 replications and 1
// pass unless given; the distance at most ntax - 3.
double spr_distance_function(bool similarity) {
  if (peek_nonblank() != '[') need_open_bracket();
  next_nonblank();
  const int t1 = read_tree_argument();
  const int t2 = read_tree_argument();
  long long replications = 10, passes = 1;
  if (peek_nonblank() != ']') {
    replications = read_int();
    if (replications < 1 || replications > 1000000) err_abort("Number of replications must be 1-1000000");
    const int c = peek_nonblank();
    if (c == 'x' || c == '+') {
      next_nonblank();
      // The choice between "x" and "+" reaches spr_distance through this shared variable, not as
      // an argument, so it must be set before the call below.
      spr_alternate = c == '+';
      passes = read_int();
      if (passes < 1 || passes > 1000) err_abort("Passes must be 1-1000");
    }
  }
  expect_close_bracket();
  double d = spr_distance(false, t1, t2, static_cast<int>(replications), static_cast<int>(passes));
  // With 10 taxa the cap is 7: a distance of 9 is returned as 7 and gives similarity 0, while a
  // distance of 2 gives 1 - 2/7, about 0.71.
  const double most = ntax - 3;
  if (d > most) d = most;
  if (!similarity) return d;
  // With three taxa or fewer the cap is not positive, so the division is skipped and the
  // similarity is 1.
  return most > 0 ? 1.0 - d / most : 1.0;
}

// matchtax[T] and the options of matchtax ("!" first for the heuristic):
// the taxa T may be matched to, -1 for "unmatched".
double matchtax_function() {
  const int t = read_bracketed_int();
  check_taxon_number(t);
  expect_close_bracket();
  bool heuristic = false;
  // The options follow the closing bracket, so "!" is looked for only after it and is consumed
  // before the matching routine runs.
  if (peek_nonblank() == '!') {
    next_nonblank();
    heuristic = true;
  }
  const std::vector<int> synonyms = match_taxa_synonyms(t, heuristic);
  check_result_1d(static_cast<int>(synonyms.size()), "Match list");
  for (size_t i = 0; i < synonyms.size(); ++i) store_cell(result_target_cell + static_cast<int>(i), synonyms[i]);
  listsize = static_cast<int>(synonyms.size());
  // An empty list has no first element to stand for it, so the value is 0 and listsize is 0.
  return synonyms.empty() ? 0.0 : list_result_value();
}

}  // namespace

// The caller has to test found, since 0.0 is also a possible value of a real function. Names are
// compared whole, so the order of the tests doesn't matter.
double eval_tree_comparison_function(const char* name, int& found) {
  found = 1;
  if (std::strcmp(name, "simgroup") == 0) return similar_group_function(false);
  if (std::strcmp(name, "splitgroup") == 0) return similar_group_function(true);
  // In these four calls the second flag goes with the rooted names (rrf...) and the third with the
  // normalised ones (ending in p).
  if (std::strcmp(name, "rfdist") == 0) return list_rf_distances(false, false, false);
  if (std::strcmp(name, "rrfdist") == 0) return list_rf_distances(false, true, false);
  if (std::strcmp(name, "rfdistp") == 0) return list_rf_distances(false, false, true);
  if (std::strcmp(name, "rrfdistp") == 0) return list_rf_distances(false, true, true);
  if (std::strcmp(name, "grpdist") == 0 || std::strcmp(name, "agrpdist") == 0) {
    // Written for both names, so that a call of agrpdist doesn't leave its mode behind for a later
    // grpdist.
    group_distance_per_tree = name[0] == 'a' ? 1 : 0;
    return list_group_distances(false);
  }
  if (std::strcmp(name, "tripdist") == 0 || std::strcmp(name, "tripdistp") == 0 ||
      std::strcmp(name, "atripdist") == 0) {
    // "tripdist" has eight letters, so name[8] is either its terminator or the "p" of tripdistp.
    // The leading "a" is tested first and gives 3, whatever stands at index 8.
    triplet_mode = name[0] == 'a' ? 3 : name[8] == 'p' ? 1 : 0;
    return list_triplet_distances(false);
  }
  if (std::strcmp(name, "clusdist") == 0 || std::strcmp(name, "aclusdist") == 0) {
    cid_normalise_pectinate = name[0] == 'a' ? 1 : 0;
    return list_cid_distances();
  }
  if (std::strcmp(name, "discoeff") == 0) return list_mrp_coefficients(false, false);
  if (std::strcmp(name, "symcoeff") == 0 || std::strcmp(name, "symcoeffp") == 0) {
    // "symcoeff" also has eight letters, so index 8 holds the terminator or the "p".
    mrp_taxa_max = name[8] == 'p' ? 1 : 0;
    return list_mrp_coefficients(false, true);
  }
  if (std::strcmp(name, "osr") == 0) return list_osr_values(false);
  if (std::strcmp(name, "flipd") == 0) return flip_distance_function();
  if (std::strcmp(name, "matchtax") == 0) return matchtax_function();
  // Index 3 is "d" in sprdiff and "s" in sprsim, which is enough to tell the two apart.
  if (std::strcmp(name, "sprdiff") == 0 || std::strcmp(name, "sprsim") == 0) return spr_distance_function(name[3] == 's');
  found = 0;
  return 0.0;
}

const char* tree_comparison_function_help(const char* name) {
  // Each row pairs a name with its text, and a family's variants are described in the row of its
  // base name.
  static const char* const help[][2] = {
      {"simgroup", "\n   [ T1 N T2 ]\n      node of T2 most similar to group N of T1"},
      {"splitgroup", "\n   [ T1 N T2 R ]\n      stores the nodes of T2 among which group N of T1 is split (threshold R)"},
      {"sprdiff", "\n   [ T1 T2 (R (x P | + P)) ]\n      number of SPR moves needed to turn T1 into T2"},
      {"sprsim", "\n   [ T1 T2 (R (x P | + P)) ]\n      SPR similarity of T1 and T2 (1 - sprdiff / (ntax - 3))"},
      {"rfdist", "\n   (options of tcomp)\n      best Robinson-Foulds distance (also rrfdist rooted, rfdistp and\n"
                 "      rrfdistp normalised)"},
      {"grpdist", "\n   (options of tcomp)\n      best group-to-group distance (agrpdist against pectinate trees)"},
      {"tripdist", "\n   (options of tcomp)\n      best triplet distance (tripdistp partial, atripdist)"},
      {"clusdist", "\n   (options of tcomp)\n      best clustering-information distance (aclusdist)"},
      {"discoeff", "\n   (options of tcomp)\n      best distortion coefficient"},
      {"symcoeff", "\n   (options of tcomp)\n      best symmetric coefficient (symcoeffp partial)"},
      {"osr", "\n   (options of tcomp)\n      best observed success of resolution"},
      {"flipd", "\n   [ T (J K) ]\n      flip distance from tree T to the data (costs J for 0->1, K for 1->0)"},
  };
  for (const auto& h : help)
    if (std::strcmp(h[0], name) == 0) return h[1];
  return nullptr;
}
