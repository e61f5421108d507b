// The value of a table of doubles at a real position: a smooth curve
// through the neighbouring entries where the data bend one way, a straight
// line otherwise. The curve is built in a frame rotated so that the segment
// between the two entries around the position is horizontal.
#pragma once

// a(0) .. a(n-1), entry k being the value at position k. Positions before
// the first segment or beyond the last are extrapolated along it, a table
// of one entry is that constant, and an empty table or a position that is
// not a number gives NaN.
double interpolate_array(double pos, const double* a, int n);

// The line through (x1, y1) and (x2, y2): y = slope x + intercept.
void line_through(double x1, double y1, double x2, double y2, double* slope, double* intercept);

// Rotates (x, y) about the origin by angle radians; a point within 1e-24 of
// the origin is left where it is.
void rotate_point(double angle, double* x, double* y);
