// Settings of individual implied weights of character complexes (the
// `wtlinks` command): the method that looks for the reconstruction with the
// best sum of member fits, and the switches that tune each method. One
// process-wide record; it survives new data sets and is saved nowhere.
#pragma once

struct IiwSettings {
  int paths = 1;        // the "paths" method where a complex allows it
  int crawl = 1;        // weight crawling
  int successive = 0;   // successive reweighting
  int enumerate = 0;    // full enumeration (crawl, successive and this all 0: limited enumeration)
  int maxpaths = 80;
  int maxregions = 50;
  int maxloss = 0;      // 0: not set
  int maxors = 25;
  int maxclashes = 15;
  int crawl_min = 2;
  int crawl_max = 6;
  double crawl_weak = 0.2;  // 0: no weak factors
  int iterate = 3;
  int varysons = 1;
  int skipmatches = 0;
  int recsave = 20;
  int combrecs = 1;     // 0: maprecs
  int nopolypaths = 0;
  int choosepaths = 1;
  int medianchk = 1;
  int dupechk = 0;
  int xbounds = 2;      // 0 off, 1 per primary character, 2 per region of primaries
  double errfactor = 1.0;
  int verbose = 0;      // 0 to 2
  int verbose_detail = 0;
  int savemiss = -1;    // character group, -1 none (one-shot request)
  int rseed = 1;
};

inline IiwSettings iiw_settings;

// The summary sections of `wtlinks`, chosen by a bit mask; the value 1024
// prints the table of complexes instead.
inline constexpr int wtlinks_all_sections = 0x7fffffff;
inline constexpr int wtlinks_types_table = 1024;
void show_wtlinks_settings(int mask);
// The whole listing of the settings ("wtlinks;" with no option).
void show_wtlinks_listing();
