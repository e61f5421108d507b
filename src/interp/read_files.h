// Reading a whole file into memory, never more than a reader can use: a
// device or a file that never ends (/dev/zero, a FIFO) stops at the bound.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

enum class WholeFileRead { whole, too_large, failed };

// Appends the rest of the stream to *bytes; too_large when it holds more
// than limit bytes (then *bytes is cut there), failed on a read error.
WholeFileRead read_whole_file(FILE* file, size_t limit, std::string* bytes);
