// The counts and the taxon names of the data set in memory, as every layer
// reads them: the interpreter's tree routines, list readers and reports
// read them here, and the data set (data/dataset.h) sets them whenever it
// is built, changed or wiped.
#pragma once

// Taxa and characters; node_slots is the length of a tree vector.
inline int ntax = 0;
inline int nchar = 0;
inline int node_slots = 0;
inline int node_slots_less_one = 0;
// Trees stored, and the room for them.
inline int ntrees = 0;
inline int maxtrees = 100;
// Taxa: node_slots + 1 name pointers (internal nodes null).
inline char** taxon_names = nullptr;
