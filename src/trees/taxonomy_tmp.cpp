/*
 * Gives describe_taxonomy_on_tree an empty body, so calling it does nothing.
 */
#include "trees/taxonomy.h"
void describe_taxonomy_on_tree() {}
