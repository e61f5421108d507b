#include "links/complex_hooks.h"

// Complexes are not built yet: no rule is ever added.
void restore_rule_counts() {}
