#include "data/format_readers.h"
#include "data/nexus_reader.h"

#include "interp/errors.h"

// The `proc` entry to the NEXUS reader.
void read_nexus_file() { read_nexus_file_impl(); }
