// What the tests of complexes weighted individually put back after each
// test: the weighting and link settings they change.
#pragma once
#include "engine/search_data.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "links/iiw_settings.h"
#include "links/link_tables.h"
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
