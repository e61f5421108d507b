// Taxon names cut to the longest a name may be can become alike (two
// sequences "..._isolate_A" and "..._isolate_B"); every file written would
// then hold one name for two taxa, which other programs refuse or merge.
#pragma once

// After a read: each taxon whose name has the cut length and repeats an
// earlier taxon's name (or a shorter name of any taxon) gets "_2", "_3", ...
// in place of its last letters, and a warning names every renamed taxon.
void make_cut_names_unique();
