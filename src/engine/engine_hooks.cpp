#include "engine/engine_hooks.h"

// restore_char_weights lives with the search packing (search_packing.cpp).
