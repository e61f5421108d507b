// While the tree tags are connected, a tree about to be printed hands its
// node texts (and title) to the tags and returns 1 instead of being drawn;
// 0 when they are not connected. The tree routines fill it at start-up;
// asked once per tree printed.
#pragma once

inline int (*diagram_legends_to_tags)(const int* tree, const char* title) = [](const int*, const char*) { return 0; };
