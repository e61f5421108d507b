// What the rest of the program needs of the landmark code.
#pragma once

// Tells the landmark worker threads to exit and waits for them. They read
// memory kept under the search-packing lock, so it must be called before
// that memory is given back.
void stop_landmark_threads();

// Landmark characters taking part in scoring, and whether minima of
// landmark characters are given or estimated.
inline int landmark_chars_used = 0;
inline int landmark_minima_set = 0;
// Marks every known landmark minimum to be computed again.
void invalidate_landmark_minima(int mode);

// Number of landmark configurations of the data set (0 when it has none).
inline int config_count = 0;
// Per character its configuration (-1 for none), and per configuration its
// number of points; null while the data set has no landmark characters.
inline int* char_config = nullptr;
inline int* config_npoints = nullptr;
// Reads the landmark configurations of one taxon's row of a landmark block,
// starting at character c, with dims 2 or 3; first_row is 1 for the block's
// first row. Returns the number of the character after the last one read.
int read_landmark_block(int c, int dims, int taxon, int first_row);
// After the whole matrix: final storage of the points and per-configuration
// tables.
void finish_landmark_data();
// Stops the worker threads and forgets every configuration (before a matrix
// is read and when the data set is discarded).
void reset_landmark_data();
// Drops a half-read landmark table (error recovery).
int reset_landmark_reading();
