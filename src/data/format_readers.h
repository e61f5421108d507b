// Readers of foreign input formats that `procedure` hands files to.
#pragma once
// Reads the NEXUS file that the current input level holds.
void read_nexus_file();
// Reads a FASTA file (entered as the current level); n is the "=N" option.
void read_fasta_file(int n);
// Reads the Newick tree file named by the token.
void read_newick_file();
