// What the rest of the program needs of the landmark code.
#pragma once

// Tells the landmark worker threads to exit and waits for them. They read
// memory kept under the search-packing lock, so it must be called before
// that memory is given back.
void stop_landmark_threads();
