// Sets of characters of ambiguous homology: their definitions ("xlinks ==",
// "xlinks =*") and the services through which the rest of the links code
// queries them.
#pragma once
#include <string>

struct HomologySet;

// One set definition up to ";" into a free record.
void read_homology_sets();
// "xlinks =*": marks the named sets (or parts) all-inapplicable.
void read_all_inapplicable_sets();
// Refuses sets that mix active and inactive characters.
void attach_active_homology_sets();
// Frees set s and clears the set of its characters.
void discard_homology_set(int s);
// 1 when sets are allowed and some character has one.
int any_homology_sets();
// The number of sets in use.
int count_align_sets();
// The reference part that a name in a cost group reads as (the first whose
// name it begins, ignoring case), -1 for none.
int reference_part_named(const HomologySet& set, const std::string& name);
