#include "engine/engine_hooks.h"

// Nothing is packed yet, so there are no weights to put back and only the
// rule number is kept.
namespace {
int collapse_rule = 3;
}

void restore_char_weights() {}
void set_collapse_rule(int n) { collapse_rule = n; }

#include "interp/errors.h"

// Trees cannot be scored yet.
double score_tree_by_chars(const int*) { err_abort("Sorry, tree scoring is not built yet"); }

// The engine's routines are not built yet: there is nothing to install or to
// pack.
void select_width_routines() {}
void prepare_optimization() {}
