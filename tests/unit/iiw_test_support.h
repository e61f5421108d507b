// What the tests of complexes weighted individually put back after each
// test: the weighting and link settings they change.
#pragma once
#include <cmath>
#include <cstdlib>
#include <string>

#include "data/link_tables.h"
#include "engine/search_data.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "links/iiw_settings.h"
#include "weights/implied_weights.h"

inline void reset_individual_weighting() {
  // Scoring and searching leave the mark for the next search of the same
  // data; tests that pack data by hand must not meet it.
  iiw_in_effect = 0;
  iiw_settings = IiwSettings{};
  char_individual_iiw.clear();
  kimp_on = 0;
  kval = 3.0;
  max_links = 0;
  links_inactive = 0;
  report_on = 1;
  stop_state = 0;
}

// The best score a search printed ("Best score ...: N"), NAN when none.
inline double best_score_printed(const std::string& out) {
  const size_t at = out.rfind("Best score");
  if (at == std::string::npos) return NAN;
  const size_t colon = out.find(':', at);
  return std::strtod(out.c_str() + colon + 1, nullptr);
}
