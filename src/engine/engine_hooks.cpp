#include "engine/engine_hooks.h"

// Nothing is packed yet, so there are no weights to put back.

void restore_char_weights() {}
