// FASTA files: `procedure &` reads aligned sequences as the new data set;
// `export !` writes the active part of the data set as FASTA.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// The data type that the next FASTA read gives its sequences (0: the data
// type as set); File > Open of the window program asks for DNA when a file's
// letters are all nucleotide codes. The setting changes only once the file
// is read and checked and the data set loaded before is given up, so that a
// file the reader refuses leaves the data, the trees and the settings as they
// were. Each read takes it once and clears it.
inline unsigned char fasta_type_for_next_read = 0;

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
// replacing the data set in memory; source is the file they came from, type
// the data type to read them as (0: the data type as set).
void build_fasta_data_set(const std::vector<FastaSequence>& sequences, const char* source, unsigned char type = 0);

// Writes the active taxa and characters as FASTA: form 1 writes gap cells
// as "-", a larger form leaves them out.
void write_fasta_file(FILE* file, int form);
