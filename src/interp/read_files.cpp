#include "interp/read_files.h"

#include <algorithm>

WholeFileRead read_whole_file(FILE* file, size_t limit, std::string* bytes) {
  char chunk[65536];
  const size_t start = bytes->size();
  for (;;) {
    const size_t held = bytes->size() - start;
    // One byte past the limit tells a file of exactly the limit from a larger one.
    const size_t want = std::min(sizeof chunk, limit - held + 1);
    const size_t got = std::fread(chunk, 1, want, file);
    bytes->append(chunk, got);
    if (bytes->size() - start > limit) {
      bytes->resize(start + limit);
      return WholeFileRead::too_large;
    }
    if (got < want) return std::ferror(file) ? WholeFileRead::failed : WholeFileRead::whole;
  }
}
