// Graphs of user arrays: `var \` (panel sizes), `var !` (the graph file and
// the graph settings), `var +` (a 2-D graph into the graph file, always also
// printed as a text plot), and the readers of the arrays and styles of a
// graph that the 3-D plots and the statistics share.
#pragma once

// Consumes c when it is the next non-blank character.
bool next_is(int c);
// R G B as integer expressions, each taken modulo 256, packed as
// R + 256 G + 65536 B.
int read_packed_colour();

// One one-dimensional array of a graph after its limits.
struct GraphArray {
  int first = -1;     // cell of the first value used
  int declared = 0;   // values of the array before its limits
  int count = 0;      // values left after its limits
  int skipped = 0;    // values skipped by "+N"
  bool limited = false;
};

// The X array and an optional Y array (none when ";" or "]" follows the
// first); the smaller count is used when they differ, with a warning.
// axis_names: the letters of the messages of the two arrays.
struct GraphArrays {
  GraphArray x, y;
  bool has_y = false;
  int count = 0;
};
GraphArrays read_xy_arrays(bool y_optional = true);
// One array with its limits; letter is the axis in the messages, and
// dims_message the refusal of a reference that does not leave one dimension.
GraphArray read_graph_array(char letter, const char* dims_message);
// A reference to an array part with one or two dimensions: its first cell,
// the size of its first dimension and of its second (1 for a vector).
struct Array2D {
  int var = 0;
  int start = 0;
  int rows = 0;
  int cols = 0;
  // The cell of element (i, j) of a two-dimensional part; a row that the
  // index cells send outside the variables stops the command.
  int cell(int i, int j) const;
};
// Returns the number of dimensions left after the subscripts.
int read_array_part(Array2D& a);
// A reference leaving one dimension with at least wanted values (more warn
// when wanted >= 0); returns the cell of its first value.
int read_xy_vector(int wanted);
// The array of "<" NAME ">" (the "<" already read) with at least points values.
int read_style_array(int points);

// User lines and text inserts introduced by "/" or "\" (with z coordinates
// when three_d); they are cleared first. Returns true when any was defined.
bool read_user_lines_and_inserts(bool three_d);
// "[" ["!"] min max ["/" step [n]] "]" for axis (0 x, 1 y, 2 z) when "["
// follows; returns true when a range was given.
bool read_axis_range(int axis);
// The marker after a size: "(" circle, "[" square, "{" diamond, "/" joined
// lines, with R G B or "<" colour array ">" and the matching close. Returns
// false when no marker character follows.
struct MarkerStyle {
  int size = 5;
  int shape = 0;
  int rgb[3] = {0, 0, 0};
  int size_cell = -1;
  int colour_cell = -1;
};
bool read_marker(int points, MarkerStyle& style);
// A marker size or "<" size array ">".
void read_marker_size(int points, MarkerStyle& style);

// Checks the writes of the graph file after a panel; a failed write closes
// the file and stops the command with the reason.
void check_graph_writes();

// Called by `var` with the input at "\" (read), "+" or "!" (unread).
void set_graph_size();
void plot_var_graphs();
// Finishes the graph file when the program ends.
void finish_graph_file();
