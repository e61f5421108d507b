// FASTA files: `procedure &` reads aligned sequences as the new data set;
// `export !` writes the active part of the data set as FASTA.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Reads the FASTA file that is the current input level (entered by
// `procedure`); length is the "=N" given to `procedure` (0 when none): every
// sequence shorter than it is completed with gaps. The level is closed.
void read_fasta_file(int length);

// One sequence as read: its name, its symbols without blanks or line ends,
// and its number of positions (a bracketed set of symbols is one).
struct FastaSequence {
  std::string name;
  std::string symbols;
  int positions = 0;
};
// Builds the data set from the sequences read (all of the same length),
// replacing the data set in memory; source is the file they came from.
void build_fasta_data_set(const std::vector<FastaSequence>& sequences, const char* source);

// Writes the active taxa and characters as FASTA: form 1 writes gap cells
// as "-", a larger form leaves them out.
void write_fasta_file(FILE* file, int form);
