// Trees of `tshrink`: clades that equal a shrink group in use are written as
// that group's name.
#pragma once

// For every internal node of the tree, the first shrink group (in record
// order) in use whose taxa are exactly the terminals below the node, or -1;
// written into diagram_groups.
void mark_shrunken_clades(const int* tree);
// A diagram of the whole tree: the tree to draw, each shrunken clade made
// one terminal named for its group (tree itself when none is shrunk), and
// the taxon names and node texts put back after the drawing; the tree
// diagrams call them through diagram_shrinking.
const int* shrink_diagram_tree(const int* tree);
void unshrink_diagram_tree();
// Reads a tree list (none: every tree) and writes the selected trees as a
// `tread` command text to the current output, shrunken clades by name.
void save_shrunken_trees();
