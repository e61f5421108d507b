#include "landmarks/landmark_hooks.h"

// No landmark workers exist yet, so there is nothing to stop.
void stop_landmark_threads() {}
