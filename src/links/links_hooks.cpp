#include "links/links_hooks.h"

// Links are not built yet: there are no rules to group characters by.
void partition_complexes() {}

// Links are not built yet: no rule tables exist and no character has rules.
CharLinks* alloc_link_tables(int) { return nullptr; }
void unlink_complexes(int) {}
int char_has_link_rules(int) { return 0; }
