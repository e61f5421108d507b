// `export`: the data set, its trees, user cost types and the tag tree in
// NEXUS form, or the trees alone in parenthetical form, or the data as FASTA.
#pragma once
#include <cstdio>

class WrittenFile;

// Handler of `export`.
void cmd_export();
// The text after the last backslash (or slash) of path; path itself when it
// holds none. Points into path.
const char* path_basename(const char* path);
// Writes the subtree of node of tree in parentheses (terminals from 1, or by
// name while taxon names are shown).
void write_newick_tree(FILE* file, const int* tree, int node);
// Every stored tree, each followed by ";\n"; with tag_form 1 (labels) or 2
// (numbers as lengths after ":") the tag tree instead, once, with its tags.
void write_newick_trees(FILE* file, int tag_form = 0);
// Writes the TPS form (`export |`) of a landmark configuration to the open
// file and closes it; the landmarks fill it at start-up.
inline void (*tps_writer)(WrittenFile& file) = nullptr;
