// Pinon fijo (`pfijo`): one tree at a time is divided into chunks that are
// analysed as small data sets of their own and put back when better.
#pragma once

// The settings (one record per process).
struct PinonSettings {
  bool operator==(const PinonSettings&) const = default;
  int goback = 0;
  int autofuse = 0;  // fuse every so many selections (0 = never)
  int autofuse_rounds = 3;
  int keepall = 1;
  double phtus_constant = 50.0;  // 1000 - 10 x K, K the HTU constant
  int drift = 4;                 // drift cycles after each selection
  int numsels = 30;
  double drift_rfitdiff = 0.1;
  double drift_fitdiff = 3.0;
  int chunksize = 500;
};
inline PinonSettings pinon_settings;
