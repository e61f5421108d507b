// Text tree diagrams: one printed line per terminal, the branches drawn with
// the code-page-437 box characters, each node's text from node_labels on its
// branch and the taxon name at the end of each terminal's line.
#pragma once
#include <cstdint>
#include <vector>

// The box characters of the diagrams (code page 437; the console and log
// sinks show them as UTF-8).
inline constexpr char box_vertical = '\xb3';      // 179
inline constexpr char box_left_joint = '\xb4';    // 180 (parent's joint, line above and below)
inline constexpr char box_last = '\xc0';          // 192
inline constexpr char box_up_joint = '\xc1';      // 193 (parent on its last child's row)
inline constexpr char box_branch = '\xc3';        // 195
inline constexpr char box_horizontal = '\xc4';    // 196
inline constexpr char box_cross = '\xc5';         // 197 (parent on a middle child's row)
inline constexpr char box_first = '\xda';         // 218

// Per node of the tree being drawn: its drawing-order line, the row it is
// drawn on and the terminals below it. Filled for one drawing.
inline std::vector<int> diagram_line;
inline std::vector<int> diagram_row;
inline std::vector<int> clade_size;
// -1 unless the node is drawn as a taxonomic group (an int per node slot).
inline std::vector<int> diagram_groups;

// Draws the tree (or the clade of start; ntax for the whole tree). The title
// is taken from message_buffer (and the buffer emptied). Returns 1.
int print_tree_diagram(const int* tree, int start);
// The same drawing with node texts of several lines (separated by "\").
int print_tree_diagram_texts(const int* tree, int start);
// The node at which a zoomed drawing starts (initial_zoom_label), or -1
// after a note that the label was not found.
int zoom_to_label(const int* tree);
// Empties every node's label.
void clear_node_labels();
// Lays out diagram_groups for the current data set.
void alloc_diagram_nodes();

// Children lists of the drawing (first_child / next_sister, built by
// build_child_lists) and their order.
// Drawing-order lines below node, the counter starting at *line.
void number_diagram_lines(int node, int* line);
// Counts the terminals below every node into clade_size and orders every
// child list by increasing clade size (a stable order).
void order_children_by_size(const int* tree);
// For every node of three or more children: the second largest child goes
// to the front when it is larger than the first.
void second_largest_first(int node_count);

// The label of a node, or "" (labels absent or node out of range).
const char* node_label_text(int node);
// Prints the node's label when it is not empty.
void print_node_label(int node);
// Prints as many blanks as the node's label has characters; a node at or
// above node_count stops after "Cannot print message for node".
void pad_node_label(int node, int node_count);

// Multi-line labels.
int count_label_lines(const char* text);
int has_line_breaks(const char* text);
int widest_label_line(const char* text);
const char* find_text_end(const char* text);

// While groups of `tshrink` are shrunk, a diagram of a whole tree shows
// each shrunken clade as one terminal named for its group: shrink gives the
// tree to draw (tree itself when no clade of it is shrunk) and may rename
// terminals and node texts for the drawing; unshrink, called once for every
// shrink when the drawing ends or is abandoned, puts them back. Filled by
// the data set's shrunken trees; asked once per tree drawn.
struct DiagramShrinking {
  const int* (*shrink)(const int* tree) = [](const int* tree) { return tree; };
  void (*unshrink)() = [] {};
};
constinit inline DiagramShrinking diagram_shrinking;
