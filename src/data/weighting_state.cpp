#include "data/weighting_state.h"

#include <cstring>

#include "data/dataset.h"

// Names use both prefixes "sup_" and "sub_" when complexes are named.
void detect_named_complexes(int mode) {
  if (mode != -2) {
    named_complex_mode = mode;
    return;
  }
  bool sup = false, sub = false;
  if (char_names)
    for (int c = 0; c < nchar; ++c) {
      if (!char_names[c]) continue;
      if (std::strncmp(char_names[c], "sup_", 4) == 0) sup = true;
      if (std::strncmp(char_names[c], "sub_", 4) == 0) sub = true;
    }
  named_complex_mode = sup && sub ? -1 : 0;
}
