// The picture of every tree diagram printed while `log &` is open.
#include "win/tree_metafile.h"

#include <algorithm>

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
  int height_used = 0;
  int width_used = 0;
};

TreeMetafile& metafile() {
  static TreeMetafile state;
  return state;
}

// The whole picture so far, in the file's place once written; `tell`
// reports a failure (the file before stays).
bool write_picture(bool tell = true) {
  TreeMetafile& m = metafile();
  int error = 0;
  if (write_whole_file(m.file_name, m.dc.to_svg(m.width_used + 200, m.height_used + 2 * line_height + 60), &error))
    return true;
  if (tell) tell_write_failure(write_failure_text(m.file_name, error));
  return false;
}

}  // namespace

bool tree_metafile_open() { return metafile().open; }

bool open_tree_metafile(const std::string& file_name) {
  close_tree_metafile();
  TreeMetafile& m = metafile();
  m.dc.clear();
  m.dc.select_font(display_face, display_font_height);
  m.file_name = file_name;
  m.diagrams = m.height_used = m.width_used = 0;
  if (!write_picture(false)) return false;
  m.open = true;
  graphic_tree_window = 1;
  return true;
}

void close_tree_metafile() {
  TreeMetafile& m = metafile();
  if (!m.open) return;
  write_picture();
  m.open = false;
  m.dc.clear();
  out_printf("Closing tree metafile (%i tree diagrams saved)\n", m.diagrams);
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
