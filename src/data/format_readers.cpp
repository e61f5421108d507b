#include "data/format_readers.h"
#include "data/nexus_reader.h"

#include "interp/errors.h"

// Stand-ins until the foreign-format readers are built.
void read_nexus_file() { read_nexus_file_impl(); }
