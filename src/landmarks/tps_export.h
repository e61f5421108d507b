// TPS export of one landmark configuration (`export |`).
#pragma once
#include "interp/written_files.h"

// Reads the character and an optional tree number, writes the taxa's
// configurations (and the internal nodes' of the tree), closes the file with
// its writes checked and only then prints the confirmation.
void write_tps(WrittenFile& file);
