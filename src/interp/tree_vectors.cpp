#include "interp/tree_vectors.h"

void solo_character_off() {}
