// The minima of landmarks found by searching (`lmark usmin =!`).
#pragma once
#include "landmarks/lmark_command.h"

void find_landmark_minima(const LandmarkSelection& s);
