// Settings of the character reports and of tree diagrams that other
// subsystems read.
#pragma once

// Set while a reference for the character-fit comparison is defined.
inline int xcomp_reference = 0;

// Drawing settings of `tplot`, read by the tree diagrams.
// Trees are drawn symmetrically (parents between their children).
inline int draw_symmetric = 0;
// For nodes of three or more children, the second largest clade goes first.
inline int draw_second_largest_first = 0;
// Diagrams start at the node with this label (zoom) when it is not empty.
inline constexpr int initial_zoom_label_size = 64;
inline char initial_zoom_label[initial_zoom_label_size] = "";
// Node texts are printed as several lines, a backslash starting a new one
// (set with the tree tags).
inline int multiline_labels = 0;
// Characters printed per line of a multi-line node text (0 = no limit).
inline int label_line_width = 0;
// Trees are shown in the graphic tree window; always off on the console.
inline int graphic_tree_window = 0;
// Margins of SVG files of trees: left, top, right, bottom.
inline int svg_margins[4] = {0, 0, 0, 0};
