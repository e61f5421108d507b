// The plot windows: the frequency curve of one group of a tree (the
// frequency-slope report) and the scatter plot of two user arrays (`var +`
// without a graph file). Both keep the size the user last gave them.
#pragma once
#include "platform/windows.h"

// Stores the curve and shows it modally; 1 for OK, 0 when the user wants no
// further graphs. Mode 3 shows only the marked value, with its slope.
int show_freq_graph(const double* values, int tree, int node, int mode, int marked, double slope);
// Stores the plot and shows it modally; 1 for OK (and after Save), 0 for Esc.
int show_xy_plot(int first, int second, int index_flag, double x_max, double y_max, double x_min, double y_min,
                 int points, int marker_size, int frame_mode);
// The two procedures of the plot window (FreqGraphDB).
long long FreqGraphDB_proc(Handle dialog, unsigned message, long long wparam, long long lparam);
long long FreqGraphDB_plot_proc(Handle dialog, unsigned message, long long wparam, long long lparam);
// The group curve and the scatter plot drawn into a device context of
// width x height pixels.
void draw_freq_graph(DeviceContext& dc, int width, int height);
void draw_xy_plot(DeviceContext& dc, int width, int height);
// The save button of the scatter plot (the second button is Esc).
inline constexpr int id_save_plot = 3;
void register_graph_windows();
// Forgets the kept window size (tests).
void reset_graph_windows();
