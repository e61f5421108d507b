#include "weights/named_composites.h"

#include "interp/errors.h"

void convert_named_complexes() { err_abort("Sorry, composite characters are not available yet"); }
void restore_named_complexes() { err_abort("Sorry, composite characters are not available yet"); }
