/*
 * Sounds the platform beep only while beep_on, initially 0, is non-zero.
 */
#include "interp/settings.h"

#include "interp/command_loop.h"
#include "platform/platform.h"

void beep_if_enabled() {
  if (beep_on) platform_beep();
}
