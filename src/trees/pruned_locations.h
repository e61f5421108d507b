// Locating pruned taxa on a pruned strict consensus (nelsen with a second
// "/"): reads the list of items after that "/", writes the pruned consensus
// into out and prints it with the letters of the items and their legend.
#pragma once

void locate_pruned_taxa(int* out, const signed char* selection, signed char* excluded);
