/*
 * Replaces the per-character link flags with n default bytes, discarding earlier settings.
 */
#include "data/lik_settings.h"

#include "interp/bits_strings.h"

void reset_char_link_flags(int n) { char_link_flags.assign(usize(n), link_flags_default); }
