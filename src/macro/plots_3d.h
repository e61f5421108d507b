// Three-dimensional plots of user arrays (`var |`): points or joined lines
// inside a shaded box, seen under a tilt and a rotation, one panel or a
// series of panels over a range of angles; and `set )`, which turns the
// coordinates of an x,y,z array by the view angles.
#pragma once
#include <cstdio>

// Called by `var` with the input at "|" (unread).
void plot_var_3d();
// Called by `set` after the ")".
void rotate_xyz_arrays();

// One 3-D panel at the current position of the graph file.
void draw_3d_panel(FILE* stream, int frame_mode);
void draw_3d_lines_panel(FILE* stream);
// The back edges and, with a frame mode, the back faces of the box.
void draw_3d_box(int frame_mode);
