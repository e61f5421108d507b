#include "data/format_readers.h"

#include "interp/errors.h"

// Stand-ins until the foreign-format readers are built.
void read_nexus_file() { err_abort("Sorry, reading NEXUS files is not built yet"); }
void read_fasta_file(int) { err_abort("Sorry, reading FASTA files is not built yet"); }
void read_newick_file() { err_abort("Sorry, reading Newick files is not built yet"); }
