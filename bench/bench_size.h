// QOR_BENCH_SMALL (set, and not "0"): every benchmark runs only its smallest
// case on small data, so that a quick run shows that it still builds and
// runs; its figures then mean little.
#pragma once

#include <cstdlib>

namespace bench_size {

inline bool small() {
  const char* asked = std::getenv("QOR_BENCH_SMALL");
  return asked && *asked && !(asked[0] == '0' && asked[1] == 0);
}

// FULL normally, SMALL when only the smallest case runs.
template <class T>
T pick(T full, T small_value) {
  return small() ? small_value : full;
}

}  // namespace bench_size
