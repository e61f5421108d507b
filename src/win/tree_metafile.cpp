// The picture of every tree diagram printed while `log &` is open.
#include "win/tree_metafile.h"

#include <algorithm>
#include <filesystem>

#include "interp/tree_report_settings.h"
#include "interp/written_files.h"
#include "interp/output.h"
#include "win/display_engine.h"
#include "win/shell_state.h"
#include "win/tree_layout.h"
#include "win/tag_editor.h"
#include "win/tree_preview.h"

namespace {

struct TreeMetafile {
  bool open = false;
  std::string file_name;
  DeviceContext dc;
  int diagrams = 0;
  int saved = 0;  // diagrams in the last picture that reached the file whole
  bool written = false;
  int height_used = 0;
  int width_used = 0;
};

TreeMetafile& metafile() {
  static TreeMetafile state;
  return state;
}

// The whole picture so far, in the file's place once written; a failure is
// reported and the file before stays (with the diagrams it held).
bool write_picture() {
  TreeMetafile& m = metafile();
  int error = 0;
  if (write_whole_file(m.file_name, m.dc.to_svg(m.width_used + 200, m.height_used + 2 * line_height + 60), &error)) {
    m.saved = m.diagrams;
    m.written = true;
    return true;
  }
  tell_write_failure(write_failure_text(m.file_name, error));
  return false;
}

}  // namespace

bool tree_metafile_open() { return metafile().open; }

bool open_tree_metafile(const std::string& file_name, int* error) {
  close_tree_metafile();
  TreeMetafile& m = metafile();
  *error = 0;
  // Only a check that the file can be written: a file there already stays
  // until a picture with a diagram (or the empty one at the close) is whole.
  std::error_code failed;
  const bool exists = std::filesystem::exists(file_name, failed);
  if (exists) {
    WrittenFile probe(file_name, "wb");
    if (!probe) {
      *error = probe.open_error();
      return false;
    }
  }
  m.dc.clear();
  m.dc.select_font(display_face, display_font_height);
  m.file_name = file_name;
  m.diagrams = m.saved = m.height_used = m.width_used = 0;
  m.written = false;
  if (!exists) {
    int reason = 0;
    if (!write_whole_file(m.file_name, m.dc.to_svg(m.width_used + 200, m.height_used + 2 * line_height + 60), &reason)) {
      *error = reason;
      return false;
    }
    m.written = true;
  }
  m.open = true;
  graphic_tree_window = 1;
  return true;
}

void close_tree_metafile() {
  TreeMetafile& m = metafile();
  if (!m.open) return;
  // A picture that failed is tried once more, whole; one already in the
  // file is not written again.
  if (!m.written || m.saved < m.diagrams) write_picture();
  m.open = false;
  m.dc.clear();
  out_printf("Closing tree metafile (%i tree diagrams saved)\n", m.saved);
}

void draw_tree_to_metafile(const int* tree, int start) {
  TreeMetafile& m = metafile();
  if (!m.open) return;
  // The preview's drawing state, with the picture's own text metrics.
  const int kept_active = preview_active, kept_x = view_offset_x, kept_y = view_offset_y;
  const int kept_line = line_height, kept_char = char_width, kept_editing = preview_tag_editing;
  line_height = m.dc.line_height();
  char_width = m.dc.char_width();
  preview_active = 1;
  preview_tag_editing = 0;
  view_offset_x = 20;
  view_offset_y = line_height + 40 + m.height_used;
  layout_tree_view(tree, start, 0);
  layout_box_tree(tree, start, 0, 0);
  ++m.diagrams;
  paint_tree_view(m.dc, tree, start);
  draw_colour_key(m.dc, m.height_used);
  m.height_used += max_node_y + line_height + 40;
  m.width_used = std::max(m.width_used, max_node_x + view_offset_x);
  preview_active = kept_active;
  view_offset_x = kept_x;
  view_offset_y = kept_y;
  line_height = kept_line;
  char_width = kept_char;
  preview_tag_editing = kept_editing;
  view_layout_stale = 1;
  write_picture();
}

void draw_picture_to_metafile(const DeviceContext& picture, int width, int height) {
  TreeMetafile& m = metafile();
  if (!m.open) return;
  const int top = m.height_used;
  for (const DrawOp& op : picture.ops()) {
    m.dc.set_pen(op.pen_width, op.colour, op.pen_style);
    switch (op.kind) {
      case DrawOp::line:
        m.dc.move_to(op.x, op.y + top);
        m.dc.line_to(op.x2, op.y2 + top);
        break;
      case DrawOp::rectangle:
        m.dc.rectangle(op.x, op.y + top, op.x2, op.y2 + top, op.fill);
        break;
      case DrawOp::text:
        m.dc.text_out(op.x, op.y + top, op.str);
        break;
    }
  }
  m.dc.set_pen(1, 0);
  m.height_used += height;
  m.width_used = std::max(m.width_used, width - 200);
  write_picture();
}
