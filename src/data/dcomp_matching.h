// Matching of the two data sets of `dcomp`: taxa and characters by name
// (exact names first, then similar names confirmed by the questions), the
// forced matches of a file, states by name and the state maps of fused
// characters, and the reports of what stayed unmatched.
#pragma once
#include "data/dcomp_state.h"

// Every character and state of an input file must be named (file 1 or 2).
void check_names_complete(const DcompFile& file, int number);
// The taxa: taxon_match and the combined taxa. Returns the shared taxa.
int match_taxa(DcompData& d);
// The side-by-side characters, their partners and state maps.
void match_chars(DcompData& d);
// Cut at 45 characters, as the tables show names.
std::string cut45(const std::string& s);
