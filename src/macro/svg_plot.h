// The SVG renderer of the graphs of user arrays: the two-stage element
// formats (a style fills a template once, the drawing routines fill in the
// coordinates of each element), markers, lines, labels and polygons, and one
// whole 2-D panel. The SVG stream and the 3-D projection that the 3-D plots
// share with the landmark views are in landmarks/svg_view_3d.h.
//
// Every text that comes from the user (titles, legends, text inserts) goes
// through svg_escape before it reaches a file.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "interp/bits_strings.h"
#include "interp/written_files.h"
#include "landmarks/svg_view_3d.h"

// The graph file of `var !` (graph_file is the stream of graph_output).
inline WrittenFile graph_output;
inline FILE* graph_file = nullptr;
inline int graph_file_open = 0;
inline std::string graph_file_name;

struct GraphLayout {
  int graph_width = 1500;
  int graph_height = 1500;
  int graph_margin = 80;
  int graph_columns = 1;
  int graph_rows = 1;
  int graph_column = 0;
  int graph_row = 0;
};
inline GraphLayout graph_layout;

struct PlotStyle {
  double line_thickness = 1.0;
  double label_font_size = 0.0;
  double label_dx = 5.0;
  double label_dy = 3.0;
  double text_font_size = 26.0;
  int point_label = -1;
  // 0 circle, 1 square, 2 diamond, 3 lines joining consecutive points.
  int marker_shape = 0;
  int marker_size = 5;
  int marker_colour[3] = {0, 0, 0};
  int background_colour = 0;
  // 0 no panel background, 1 light grey, 2 background_colour.
  int frame_mode = 0;
};
inline PlotStyle plot_style;

struct PlotRange {
  double min[3] = {0, 0, 0};
  double max[3] = {1, 1, 1};
  double tick_step[3] = {0, 0, 0};
  int long_tick[3] = {0, 0, 0};
  // Bit 1 x, bit 2 y, bit 4 z: no axis labels.
  int no_labels = 0;
};
inline PlotRange plot_range;

struct PlotData {
  int cells[3] = {-1, -1, -1};
  int index_flag = 0;
  double points = 0;
  int skipped = 0;
  int size_cell = -1;
  int colour_cell = -1;
};
inline PlotData plot_data;

inline constexpr int max_user_lines = 15;
inline constexpr int max_text_inserts = 10;

struct UserLine {
  double x1, y1, x2, y2, z1, z2;
  double width;
  int colour;
};
struct TextInsert {
  std::string text;
  double x, y, z;
  double angle;
  double stroke;
  int colour;
};
inline UserLine user_lines[max_user_lines];
inline int user_line_count = 0;
inline TextInsert text_inserts[max_text_inserts];
inline int text_insert_count = 0;

// Element formats.
void set_marker_format(int size, int red, int green, int blue);
void draw_marker(double x, double y);
void set_axis_line_format();
void set_connect_line_format(int width, int red, int green, int blue);
void set_user_line_format(int line);
void set_line_start(double x, double y);
// The pixel offset (ox or oy, signed) that moves the end of a joining
// segment of data steps dx, dy off the next point's marker.
void joint_offset(double dx, double dy, double ox, double oy, double* mx, double* my);
void draw_line_to(double x, double y);

// The x and y of point i of a series (integer cells read as doubles).
void read_xy_cells(int first, int second, int i, int index_flag, double* x, double* y);
void read_xyz_cells(int first, int second, int third, int i, double* x, double* y, double* z);

// A text insert at pixel (x, y); own_font_size writes the text font size
// into the element (inserts outside a panel's axis-label group).
void write_text_insert(const TextInsert& t, double x, double y, bool own_font_size);
// The colour (and shape) of point i from the colour array and its size from
// the size array, when the plot has them.
void apply_style_arrays(int i, int* size, int* shape, int* rgb);

// Panels.
void draw_lines_and_inserts(FILE* stream);
void draw_xy_panel(FILE* stream, int frame_mode);
// Writes the trailer and closes the graph file; false when some write or
// the close failed (the reason in *error).
bool close_graph_file(int* error);
