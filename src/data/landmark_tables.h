// The points of the landmark characters and the tables of the data set
// that hold them (landmarks/ scores and searches them). A landmark
// character is an ordinary character of data type 16 (additive) with no
// cells of its own in the matrix; its points live here. Configurations are
// numbered in the order of the characters that hold them; landmarks are
// numbered over all configurations, point by point.
#pragma once
#include <cstdint>

// A point; z is 0 in 2-D data. Missing when x is below -1000000.0.
struct LandmarkPoint {
  double x = 0.0, y = 0.0, z = 0.0;
};
inline constexpr double missing_coord = -1000001.0;
inline constexpr LandmarkPoint missing_point{missing_coord, missing_coord, missing_coord};
inline bool point_observed(const LandmarkPoint& p) { return p.x >= -1000000.0; }

// One configuration of one taxon: count 0 when the taxon had no data for it.
struct ConfigPoints {
  LandmarkPoint* points = nullptr;
  int count = 0;
};

// ---- Tables of the data set (arena, with the data set) -------------------

inline ConfigPoints** config_points = nullptr;  // ntax rows of config_capacity
inline int config_capacity = 0;
inline int config_count = 0;                // 0: no landmark data
inline int* config_npoints = nullptr;       // per configuration
inline int* char_config = nullptr;          // per character (nchar + 1), -1 none
inline unsigned char* config_dims = nullptr;  // per configuration: 2 or 3
inline int* config_first_landmark = nullptr;  // per configuration
inline int landmark_count = 0;
inline double* landmark_weights = nullptr;  // -1.0: unset (counts as 1.0)
inline double* landmark_factors = nullptr;  // -1.0: unset (computed)
inline double* landmark_minima = nullptr;   // -1.0 unknown; -2.0/-3.0 invalidated
inline uint32_t* landmark_ambiguity = nullptr;  // per character: packed axis letters
inline constexpr int max_connections = 3000;
inline int (*landmark_connections)[2] = nullptr;
inline int connection_count = 0;

// While a matrix is read.
inline int landmark_reading = 0;

// The character's configuration, or -1.
inline int landmark_config_of(int c) {
  return char_config && c >= 0 && config_count > 0 ? char_config[c] : -1;
}
