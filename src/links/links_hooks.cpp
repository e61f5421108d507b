#include "links/links_hooks.h"

// Links are not built yet: there are no rules to group characters by.
void partition_complexes() {}
