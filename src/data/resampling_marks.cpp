
/*
 * Both guards stop the running command through err_printf, naming it from current_command; only
 * the first can be lifted, by resampling_allow.
 */
#include "data/resampling_marks.h"
#include "interp/command_loop.h"
#include "interp/errors.h"

void forbid_in_resampling() {
  if (resampling_active && !resampling_allow)
    err_printf("Cannot run command \"%s\" when resampling or estimating consensus", current_command);
}

void forbid_data_loss_in_resampling() {
  if (resampling_active)
    err_printf("Cannot run command \"%s\" when resampling or estimating consensus", current_command);
}
