#include "trees/resampling_hooks.h"

// Resampling is not built yet; only its running flag exists.
void end_resampling() { resampling_active = 0; }

#include "interp/command_loop.h"
#include "interp/errors.h"

void forbid_in_resampling() {
  if (resampling_active)
    err_printf("Cannot run command \"%s\" when resampling or estimating consensus", current_command);
}
