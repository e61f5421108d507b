// What the readers of the matrix hand to the landmarks: the rows of a
// landmark block and the end of a matrix, filled by the landmarks at
// start-up (landmarks/landmark_blocks.h says what each does). Called per
// row read and per matrix.
#pragma once

struct LandmarkBlockReaders {
  // Reads the rest of the current line from character c as taxon's data in
  // dims 2 or 3; first_row is 1 for the row that defines the
  // configurations. Returns the character after the last configuration.
  int (*read_block)(int c, int dims, int taxon, int first_row) = nullptr;
  // After the whole matrix: final storage and the per-landmark tables.
  void (*finish_data)() = nullptr;
};
inline LandmarkBlockReaders landmark_block_readers;

inline int read_landmark_row(int c, int dims, int taxon, int first_row) {
  return landmark_block_readers.read_block(c, dims, taxon, first_row);
}
inline void finish_landmark_reading() { landmark_block_readers.finish_data(); }
