#include "engine/engine_hooks.h"

// Nothing is packed yet, so there are no weights to put back and only the
// rule number is kept.
namespace {
int collapse_rule = 3;
}

void restore_char_weights() {}
void set_collapse_rule(int n) { collapse_rule = n; }
