#include "links/links_hooks.h"

#include "lik/lik_settings.h"

// Links are not built yet: there are no rules to group characters by.
void partition_complexes() {}

// Links are not built yet: no rule tables exist and no character has rules.
// The likelihood settings of each character start afresh with the matrix.
CharLinks* alloc_link_tables(int n) {
  reset_char_link_flags(n);
  return nullptr;
}
void unlink_complexes(int) {}
int char_has_link_rules(int) { return 0; }
