// The box of one node in the landmark tree viewer: the landmark points of
// the node plotted at a common scale beside it, flat for 2-D data and as an
// oblique wire cube for 3-D data, with grid, frame, numbers, lines between
// points, trajectories to the parent and the children and the parent's
// points overlaid, as the display switches of `lmark lines` ask.
#pragma once
#include <cstdint>

#include "data/landmark_tables.h"
#include "landmarks/landmark_data.h"
#include "platform/windows.h"

struct BoxPen {
  int width = 1;
  uint32_t colour = 0;
  PenStyle style = PenStyle::solid;
};

// The pens of the boxes; w1, w2 and w3 are the widths keys 9 and 0 change.
struct BoxPens {
  int w1 = 4, w2 = 3, w3 = 1;
  BoxPen black2{2, 0x000000};
  BoxPen grey160{1, 0xa0a0a0};                        // hidden cube edges
  BoxPen black1{1, 0x000000};                         // 2-D frame, grids, connectors
  BoxPen red_point{4, 0xff0000};                      // point markers
  BoxPen point_ring{6, 0xff0000};                     // ring of a point in volume mode
  BoxPen grey_ancestor{3, 0x787878};                  // parent's points in overlap mode
  BoxPen grey_missing{4, 0x787878};                   // points taken from the parent
  BoxPen red_thin{1, 0xff0000};                       // lines between points
  BoxPen dotted_grey{1, 0x787878, PenStyle::dotted};  // lines between the parent's points
  BoxPen dashed_grey{1, 0x787878, PenStyle::dashed};  // lines touching a point taken from the parent
  BoxPen blue{1, 0x0000ff};                           // trajectories from the parent
  BoxPen dark_red{6, 0xb40000};                       // marked points of the edited landmark
  BoxPen cyan{4, 0x00dcdc};                           // unmarked points of the edited landmark
  BoxPen green{2, 0x00ff00};                          // trajectories to the children
  BoxPen white{8, 0xffffff};                          // erasing, borders with the frame off, halos
};
inline BoxPens box_pens;

// What the boxes show: the viewer's landmarks and its editing state.
struct BoxContent {
  const LandmarkRecord* records = nullptr;
  int count = 0;
  int is_3d = 0;
  int edit_mode = 0, edit_landmark = -1;
  const unsigned char* edit_marks = nullptr;
};
inline BoxContent box_content;
// Pixels per data unit of the last box painted.
inline double view_scale = 1.0;

// The pens as first made (widths 4, 3, 1).
void make_box_pens();
// Keys 9 (thicker = 1) and 0 (thicker = 0): the width-dependent pens again.
void remake_box_pens(int thicker);
// Draws node's box, shift pixels right of the node's laid-out position.
void paint_landmark_viewer(const int* tree, int node, DeviceContext& dc, int shift);
// view_scale for the current extent and box sizes (finite, above 0).
double compute_view_scale();
// The point of a landmark at a node: its own, or for a terminal whose point
// is missing its parent's (missing then set).
LandmarkPoint landmark_point_at(const int* tree, const LandmarkRecord& record, int node, bool* missing);
// A data value scaled to whole pixels; values that are not finite or far
// out of range are held to +-1000000.
int scaled_pixels(double value);
