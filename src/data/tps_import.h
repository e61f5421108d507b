// Import of TPS landmark files: one command file holding an `xread` matrix
// with one landmark character per input file, the taxa being the specimen
// identifiers, and a `cnames` command naming each character after its file.
#pragma once
#include <cstdio>

#include "interp/written_files.h"

// Reads the count TPS files of names and writes the command file to
// output_file (already open; put in place here when whole, dropped when an
// error abandons the command). output_name is used in the closing report.
void import_tps(const char* output_name, WrittenFile& output_file, int count, const char* const* names);
// The text after the last backslash (or slash) of path; all of it when there
// is none. Points into path.
const char* file_part_of_path(const char* path);
