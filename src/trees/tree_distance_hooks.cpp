#include "trees/tree_distance_hooks.h"

#include "interp/errors.h"

namespace {

[[noreturn]] void not_built(const char* what) { err_abort("Sorry,", what, "are not available yet"); }

}  // namespace

void tcomp_triplets(int) { not_built("triplet distances"); }
void tcomp_cluster_information(bool) { not_built("clustering information distances"); }
void tcomp_osr() { not_built("OSR values"); }
void tcomp_mrp_coefficients(int) { not_built("distortion and symmetric coefficients"); }
void tcomp_pcr() { not_built("PCR and leaf stability values"); }
