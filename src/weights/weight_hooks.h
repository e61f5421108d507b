// What the rest of the program needs of implied weighting.
#pragma once

// The concavity K of implied weighting.
inline double kval = 3.0;
