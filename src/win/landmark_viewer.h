// The landmark tree viewer: one tree with a box of landmark points beside
// each node, in a window with a message loop of its own. Keys show and hide
// boxes, change sizes, tilt, rotation and spacings, pan and save the picture;
// in editing mode clicks pick points and the arrow keys move them while the
// landmark's score on the tree is kept up to date.
#pragma once
#include <string>
#include <vector>

#include "landmarks/landmark_data.h"
#include "landmarks/landmark_views.h"
#include "platform/windows.h"

// Commands the viewer sends to its window.
enum : int { viewer_save_metafile = 389, viewer_pan_down = 755, viewer_pan_up = 756, viewer_pan_left = 757,
             viewer_pan_right = 758 };

// State of the one viewer (kept between viewings: the pens and first sizes).
struct LandmarkViewer {
  const int* tree = nullptr;
  LandmarkRecord* records = nullptr;
  int count = 0;
  std::vector<unsigned char> box_shown;
  std::vector<unsigned char> edit_marks;
  int edit_node = -1;
  double edit_start_score = 0, edit_score = 0;
  Handle window = 0;
  bool open = false;
  int result = 1;
  int width = 1000, height = 700;
  // The auto-shift of the last paint (boxes are drawn at -shift).
  int paint_shift = 0;
  // Set once a point was moved in this run of the viewer.
  bool points_edited = false;
  // What the last paint drew (kept after the window is gone).
  std::vector<DrawOp> last_picture;
  int viewings = 0;
};
inline LandmarkViewer landmark_viewer;
inline int viewer_pens_made = 0;
inline int view_is_3d = 0;

// Shows the tree with boxes of the records until a closing key: 1 next
// picture (Enter, F8), -1 previous (Backspace, F7), 0 stop (Esc, which then
// stops the running command as a user interrupt). The caption is the tree
// view's title line. On the stand-in a queue run dry counts as Enter.
int show_landmark_viewer(const int* tree, LandmarkRecord* records, int count);
long long BoxTreeDB_landmark_proc(Handle window, unsigned message, long long wparam, long long lparam);
// Picks the point drawn at (x, y) for editing (a left-button release in
// editing mode); false when none is there.
bool pick_edit_point(int x, int y);
// Moves the marked points of the edited landmark (arrow and page keys).
void move_edit_points(int key);
// The key list of the viewer: with H always, other keys when warnings are on.
void show_viewer_keys(Handle window, int key);
// The status lines of editing and of 3-D views, in paint order.
std::vector<std::string> viewer_status_lines();
