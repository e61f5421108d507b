// What the matrix writer hands to the landmarks: the landmark blocks and
// what it asks of their configurations, filled by the landmarks at start-up
// (landmarks/landmark_blocks.h says what each does). Called per block or
// per character written.
#pragma once
#include <vector>

struct LandmarkBlockWriters {
  // One landmark block for characters first .. end - 1 in the writer's mode
  // and selections (null selects all; tree null: no internal nodes).
  void (*write_block)(int first, int end, int mode, const signed char* chars, const signed char* rows,
                      const signed char* points, const int* tree) =
      [](int, int, int, const signed char*, const signed char*, const signed char*, const int*) {};
  // The point names of the one landmark character selected (or none).
  std::vector<char*> (*point_names)(const signed char* chars) = [](const signed char*) {
    return std::vector<char*>{};
  };
  // True when some point of character c has a weight other than 0.
  bool (*char_weighted)(int c) = [](int) { return true; };
};
constinit inline LandmarkBlockWriters landmark_block_writers;
