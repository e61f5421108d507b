// The drawing resources and primitives of the graphic tree views.
#include "win/display_engine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "data/dataset.h"
#include "data/tree_tag_store.h"
#include "win/shell_state.h"

namespace {

// The colour is copied into the pen, so a later palette change shows only after the pens are made
// again.
Pen make_pen(int width, int index) { return Pen{width, palette_colour(index), true}; }

Pen black_pen(int width) { return Pen{width, 0, true}; }

// The node's text, or "" without one.
std::string node_text(int node) {
  // An empty result covers no labels at all, a node outside the slots and a node without text, so
  // callers need no checks of their own.
  if (!node_labels || node < 0 || node >= node_slots || !node_labels[node]) return "";
  return node_labels[node];
}

// The pen of a one-character code: a digit, A C G T, Z or B from the table,
// "?" the ambiguity pen; nothing for other characters.
const Pen* pen_of_code(char code) {
  if (code == '?') return &ambiguity_pen;
  // The cast keeps a character above 127 from becoming a negative index.
  const Pen& pen = mapping_pens[static_cast<unsigned char>(code)];
  return pen.made ? &pen : nullptr;
}

}  // namespace

uint32_t palette_colour(int index) {
  // Packs the three parts as 0xRRGGBB: {255, 130, 60} gives 0xFF823C. The index is not checked
  // here, so it must lie within 0 to 11.
  const auto& c = tag_palette[static_cast<size_t>(index)];
  return static_cast<uint32_t>(c[0]) << 16 | static_cast<uint32_t>(c[1]) << 8 | static_cast<uint32_t>(c[2]);
}

void set_tag_colour(int index, int red, int green, int blue) {
  if (index < 0 || index >= static_cast<int>(tag_palette.size())) return;
  tag_palette[static_cast<size_t>(index)] = {red, green, blue};
}

void init_tag_palette() {
  static constexpr int colours[12][3] = {{255, 0, 0},   {0, 0, 255},    {0, 255, 0},     {140, 0, 20},
                                         {0, 180, 255}, {255, 130, 60}, {0, 20, 140},    {0, 110, 0},
                                         {255, 120, 170}, {160, 0, 170}, {160, 160, 160}, {0, 0, 0}};
  // Entries 0 to 9 colour the states, 10 is the grey of ambiguity and 11 is black.
  for (int i = 0; i < 12; ++i) set_tag_colour(i, colours[i][0], colours[i][1], colours[i][2]);
}

void use_mapping_colours() {
  // Ten black states are a table never set (as earlier state files kept
  // it): the palette's colours stay.
  bool set = false;
  for (const auto& c : mapping_colours) set = set || c[0] || c[1] || c[2];
  // Only the ten state colours are replaced; entries 10 and 11 keep their palette values.
  if (set)
    for (int i = 0; i < 10; ++i) {
      const auto& c = mapping_colours[static_cast<size_t>(i)];
      set_tag_colour(i, c[0], c[1], c[2]);
    }
  // Comes last because the pens copy their colours from the palette just updated.
  create_mapping_pens();
}

void make_mapping_pens() {
  const int width = branch_width;
  for (int d = 0; d < 10; ++d) mapping_pens[static_cast<size_t>('0' + d)] = make_pen(width, d);
  const char letters[] = "ACGT";
  // A, C, G and T share the colours of digits 0 to 3, and the gap below shares that of 4.
  for (int i = 0; i < 4; ++i) mapping_pens[static_cast<unsigned char>(letters[i])] = make_pen(width, i);
  mapping_pens['-'] = make_pen(width, 4);
  mapping_pens['Z'] = black_pen(width);
  mapping_pens['B'] = black_pen(width);
  ambiguity_pen = make_pen(width, 10);
  branch_pen = black_pen(width);
}

void create_mapping_pens() {
  // Emptying the table first leaves made = false for every character without a pen, which is what
  // pen_of_code tests.
  mapping_pens.fill(Pen{});
  make_mapping_pens();
}

void select_pen(DeviceContext& dc, const Pen& pen) {
  // Recorded so that draw_branch_segment can put the pen back; a pen set directly on the device
  // context would escape it.
  selected_pen = pen;
  dc.set_pen(pen.width, pen.colour);
}

int has_line_break(const std::string& text) { return text.find('\\') != std::string::npos ? 1 : 0; }

int label_width(const std::string& text) {
  std::string measured = text;
  // In this mode the part before a slash is a colour code and takes no room: "1/ab" is measured as
  // "/ab", four character widths with the margin. Text with no slash measures as empty.
  if (colour_mode == 2) {
    size_t colon = text.find(':');
    size_t close = text.find(')');
    if (!text.empty() && text[0] == '(' && colon != std::string::npos && (close == std::string::npos || colon < close)) {
      // A branch length in level steps.
      size_t end = colon + 1;
      while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
      double length = std::atof(text.substr(colon + 1, end - colon - 1).c_str());
      // Returns at once, so neither the minimum width nor the zoom applies: "(:2.5)" with a level
      // step of 10 gives 25.
      return static_cast<int>(std::lround(length * level_step));
    }
    size_t slash = text.find('/');
    measured = slash == std::string::npos ? std::string() : text.substr(slash);
  }
  int width = 0;
  if (has_line_break(measured)) {
    size_t start = 0;
    while (true) {
      size_t end = measured.find('\\', start);
      int chars = static_cast<int>((end == std::string::npos ? measured.size() : end) - start);
      if (tagged_layout_in_use && label_line_width > 0) chars = std::min(chars, label_line_width);
      // The widest line decides: lines of 2 and 4 characters give 5 character widths, one being
      // margin.
      width = std::max(width, (chars + 1) * char_width);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  } else {
    width = (static_cast<int>(measured.size()) + 1) * char_width;
  }
  width = std::max(width, level_step);
  // The zoom comes after the minimum, so a preview label may be narrower than level_step, but
  // never 0.
  if (fit_to_height && preview_active) {
    width = static_cast<int>(std::lround(width * label_zoom));
    if (width == 0) width = 1;
  }
  return width;
}

void parse_colour_code(const std::string& text) {
  // Defaults go in first, so each early return leaves black at the normal branch width.
  custom_red = custom_green = custom_blue = 0;
  custom_width = branch_width;
  const char* p = text.c_str();
  if (*p != '(') return;
  ++p;
  int values[4] = {0, 0, 0, branch_width};
  // Counts the values followed by a comma: "(255,0,0)" stops at 2 and takes the branch width,
  // "(255,0,0,3)" stops at 3 and takes width 3. "(255,0)" stops at 1 and is refused, as is a fifth
  // value, since no ")" stands where the loop ends.
  int read = 0;
  for (; read < 4; ++read) {
    char* end = nullptr;
    values[read] = static_cast<int>(std::strtol(p, &end, 10));
    p = end;
    // Skip to the next "," (or the closing parenthesis).
    while (*p && *p != ',' && *p != ')') ++p;
    if (*p != ',') break;
    ++p;
  }
  // r, g and b must be there, and a ")" must close the code.
  if (read < 2 || *p != ')') return;
  custom_red = values[0];
  custom_green = values[1];
  custom_blue = values[2];
  custom_width = read >= 3 ? values[3] : branch_width;
}

void draw_branch_segment(DeviceContext& dc, int node, int x1, int y1, int x2, int y2) {
  // A copy, not a reference, because select_pen overwrites selected_pen.
  const Pen previous = selected_pen;
  if (colour_mode == 2) {
    std::string text = node_text(node);
    const Pen* pen = nullptr;
    if (text.size() == 1) {
      pen = pen_of_code(text[0]);
    } else if (text.size() > 1 && (text.find('/') != std::string::npos || text[0] == '(')) {
      // Without a slash the whole text is the code. A code that is neither one character nor in
      // parentheses, such as "01" in "01/x", gets the ambiguity pen.
      std::string code = text.substr(0, text.find('/'));
      if (code.size() == 1) {
        pen = pen_of_code(code[0]);
      } else if (!code.empty() && code[0] == '(') {
        parse_colour_code(code);
        // Only the low eight bits of each part are kept, so 300 becomes 44 and cannot spill into
        // its neighbour.
        colour_pen = Pen{custom_width,
                         static_cast<uint32_t>(custom_red & 255) << 16 | static_cast<uint32_t>(custom_green & 255) << 8 |
                             static_cast<uint32_t>(custom_blue & 255),
                         true};
        pen = &colour_pen;
      } else {
        pen = &ambiguity_pen;
      }
    }
    // An unknown code leaves pen null, and the segment is drawn with the pen already selected.
    if (pen) select_pen(dc, *pen);
  }
  dc.move_to(x1, y1);
  dc.line_to(x2, y2);
  select_pen(dc, previous);
}

// Indices follow the mapping pens for digits, bases and the gap, so text and branch of such a
// state match in colour.
int state_text_colour(char code) {
  if (code >= '0' && code <= '9') return code - '0';
  switch (code) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    case '-': return 4;
    case 'Z': return 11;
    default: return 10;
  }
}

void shift_tree_view(int dx, int dy) {
  // The upper limit shortens a move, the lower one cancels it: at offset 15 a shift of 10 becomes
  // 5, while a shift that would pass -max_node_y becomes 0.
  if (!preview_active) {
    if (view_offset_y + dy > 20) dy = 20 - view_offset_y;
    if (view_offset_x + dx > 20) dx = 20 - view_offset_x;
    if (view_offset_y + dy < -max_node_y) dy = 0;
    if (view_offset_x + dx < -max_node_x) dx = 0;
  }
  // Coordinates and offsets move by the same limited amounts, so the offsets stay equal to the
  // total shift applied here.
  for (size_t i = 0; i < node_x.size(); ++i) node_x[i] += dx;
  for (size_t i = 0; i < node_y.size(); ++i) node_y[i] += dy;
  view_offset_x += dx;
  view_offset_y += dy;
}
