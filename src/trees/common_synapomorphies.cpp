#include "trees/common_synapomorphies.h"

#include "interp/errors.h"

void list_common_synapomorphies() { err_abort("Sorry, common synapomorphies are not available yet"); }
void draw_common_synapomorphies(int) { err_abort("Sorry, common synapomorphies are not available yet"); }
void list_superset_mapping() { err_abort("Sorry, super-set mapping is not available yet"); }
void draw_superset_mapping() { err_abort("Sorry, super-set mapping is not available yet"); }
