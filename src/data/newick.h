// Newick tree files: `procedure [` reads parenthetical trees with taxon
// names or numbers into the tree buffer; labels after nodes (branch
// lengths, support values, group names) become the texts of the tree tags.
#pragma once

// Reads every tree of the file named by the token into the next slots of
// the tree buffer. The file is refused as a whole: a tree in error leaves
// the trees stored before the command as they were.
void read_newick_file();
// Reads a taxon name (letters, digits, "_", ".", "@", "?", or a name in
// single quotes whose blanks stand for "_") and returns the taxon whose
// name equals it exactly; "Expected taxon name" when there is none, the
// words "Unidentified taxon name:" and the name for an unknown one.
int read_taxon_name();
