/*
 * tcomp_pcr ends in err_abort, so control never returns to its caller.
 */
#include "trees/tree_distance_hooks.h"

#include "interp/errors.h"

namespace {

[[noreturn]] void not_built(const char* what) { err_abort("Sorry,", what, "are not available yet"); }

}  // namespace

void tcomp_pcr() { not_built("PCR and leaf stability values"); }
