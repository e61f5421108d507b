#include "links/complex_hooks.h"

// Complexes are not built yet: no rule is ever added.
void restore_rule_counts() {}

// Without links nothing is in effect, and there are no complex records.
void update_link_status() {}
void clear_complex_scored_flags() {}
