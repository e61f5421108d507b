// Drawing resources shared by every graphic view of a tree: the tag palette,
// the pens indexed by state character, the drawing settings, the per-node
// screen coordinates of the laid-out tree, label widths, the pen of one
// branch segment and the shifting of a laid-out diagram.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows.h"

// A pen of the recording device context: width and colour (0xRRGGBB). An
// empty pen (made = false) is a table entry without a pen.
struct Pen {
  int width = 1;
  uint32_t colour = 0;
  bool made = false;
};

// Drawing settings (level_step, row_step, branch_width and the view offsets
// are kept with the shell's view state).
inline int legend_offset = 0;
// 0 colours off; 1 on; 2 node texts are state or colour codes; 3 a mapping
// command from the menu is running; 4 the box view of a character.
inline int colour_mode = 1;
inline int fit_to_height = 0;
inline double label_zoom = 0.75;
inline double fit_x_scale = 1.0;
// Set while a preview window or a landmark viewer draws.
inline int preview_active = 0;
// The character whose states colour the branches (colour modes 2 and 4),
// and whether the preview draws the key of its state colours.
inline int mapped_character = 0;
inline int colour_key_shown = 1;
// Set while the layout of tagged trees (texts of several lines) is in use.
inline int tagged_layout_in_use = 0;

// Screen coordinates of the laid-out tree, one per node slot.
inline std::vector<int> node_x, node_y;
inline int max_node_x = 0, max_node_y = 0;

inline std::array<std::array<int, 3>, 12> tag_palette{};
inline std::array<Pen, 256> mapping_pens{};
inline Pen ambiguity_pen, branch_pen, colour_pen;
// The pen last selected into the device context being drawn.
inline Pen selected_pen;
// The colour and width read by parse_colour_code.
inline int custom_red = 0, custom_green = 0, custom_blue = 0, custom_width = 1;

void set_tag_colour(int index, int red, int green, int blue);
void init_tag_palette();
// The tree-drawing pens from the mapping colour table (the palette's
// colours when the table was never set).
void use_mapping_colours();
void create_mapping_pens();
void make_mapping_pens();
uint32_t palette_colour(int index);
void select_pen(DeviceContext& dc, const Pen& pen);

// Pixels reserved for a node label.
int label_width(const std::string& text);
int has_line_break(const std::string& text);
// Reads the colour code "(r,g,b[,w])" at the start of text into the custom
// colour and width (black when malformed).
void parse_colour_code(const std::string& text);
// One straight branch segment with the pen chosen for the node (colour mode
// 2); the previous pen is selected again after.
void draw_branch_segment(DeviceContext& dc, int node, int x1, int y1, int x2, int y2);
// Palette index of the text colour of a one-character state code.
int state_text_colour(char code);
// Moves the laid-out diagram; limited in the main window's tree view.
void shift_tree_view(int dx, int dy);
