/*
 * Turns the bracketed arguments of expression functions into checked tree, node, character, group
 * and block numbers. The readers build on one another: the two-node reader calls the one-node
 * reader, which calls the tree reader, so the tree is checked before its nodes are looked up. A
 * refusal goes through err_abort or err_printf, which do not return, so a caller that gets a value
 * back needs no error test.
 */
#include "macro/function_args.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/dataset.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/tree_vectors.h"
#include "macro/array_interface.h"
#include "macro/expression_functions.h"
#include "macro/expressions.h"
#include "macro/macro_language.h"
#include "macro/user_vars.h"

void err_no_such_node() { err_abort("Tree doesn't have such node"); }

void err_only_trees() { err_abort("Only", int_text(ntrees), "trees in memory"); }

void err_char_number_required() { err_abort("Character number required ( 0 -", int_text(nchar - 1), ")"); }

void err_taxon_number_required() { err_abort("Taxon number required ( 0 -", int_text(ntax - 1), ")"); }

void require_tree_in_memory(int t) {
  if (t < 0 || t >= ntrees || !tree_buffer) err_only_trees();
}

void require_present_node(int t, int n) {
  // Indexes tree_buffer with t unchecked, so require_tree_in_memory must have accepted t first. A
  // node whose entry in the tree is 0 counts as absent, even when its number is below the node
  // count.
  const int* tree = tree_buffer[t];
  if (n < 0 || n >= tree_node_count(tree) || tree[n] == 0) err_no_such_node();
}

int read_tree_arg() {
  const int t = read_bracketed_int();
  require_tree_in_memory(t);
  return t;
}

int read_tree_node_args(int& node) {
  const int t = read_tree_arg();
  node = read_int_expr();
  require_present_node(t, node);
  return t;
}

int read_tree_node_node_args(int& node1, int& node2) {
  const int t = read_tree_node_args(node1);
  node2 = read_int_expr();
  require_present_node(t, node2);
  return t;
}

int read_char_arg() {
  const int c = read_bracketed_int();
  if (c < 0 || c >= nchar) err_char_number_required();
  return c;
}

namespace {

// Characters that end a group name (a ")" ends it too, but is kept).
bool ends_group_name(int c) { return c <= ' ' || std::strchr("&|+@-*/()!=><;[].{}", c) != nullptr; }

}  // namespace

int read_group_arg(char kind) {
  if (next_nonblank() != '[') err_abort("Expected opening brackets");
  // The first character decides the form: a digit means a number, so a group name that starts with
  // a digit cannot be matched by name.
  if (is_digit(peek_nonblank())) return read_int_expr();
  std::string name;
  for (;;) {
    const int c = input_getc();
    if (c == EOF) break;
    if (c == ')') {
      name += ')';
      break;
    }
    if (ends_group_name(c)) {
      // The ending character goes back to the input so that the caller can still read the "]".
      input_ungetc();
      break;
    }
    name += static_cast<char>(c);
    if (static_cast<int>(name.size()) >= name_length) break;
  }
  // A kind without a name table leaves names null, so for it a number is accepted but a name ends
  // in the refusal below.
  char* const* names = kind == 'a' ? taxon_group_names : kind == 'x' ? char_group_names
                       : kind == 't' ? tree_group_names : nullptr;
  const int count = kind == 't' ? tree_group_count : 32;
  // Group names must match in case, unlike block names. Unnamed groups are skipped, and of two
  // equal names the lower number wins.
  if (names)
    for (int g = 0; g < count; ++g)
      if (names[g] && name == names[g]) return g;
  const char* what = kind == 'a' ? "taxon" : kind == 't' ? "tree" : kind == 'x' ? "character" : "host";
  err_printf("Expected number or name for a %s-group", what);
}

int read_block_arg() {
  if (is_digit(peek_nonblank())) {
    const int b = read_int_expr();
    if (b > block_count) err_printf("Only %i blocks (1-%i) defined", block_count, block_count);
    return b;
  }
  read_word();
  const std::string word = token;
  if (block_names)
    for (int b = 1; b <= block_count; ++b)
      if (block_names[b] && compare_nocase(block_names[b], word.c_str()) == 0) return b;
  err_abort("No block called", word);
}

// Rounds toward zero: 2.9 gives 2 and -2.9 gives -2.
double list_result_value() { return std::trunc(cell_value(result_target_var)); }
