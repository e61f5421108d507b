// `tplot`: the drawing settings of tree diagrams, and the trees of the
// buffer printed as text diagrams or as parenthetical text.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_reader.h"
#include "interp/tree_report_settings.h"
#include "interp/command_loop.h"
#include "interp/command_table.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_diagram.h"
#include "interp/tree_report_settings.h"
#include "trees/tree_views.h"

namespace {

// "+" or "-": symmetric drawing, and a second sign for the order of clades.
void set_drawing_order(int c) {
  mark_setting_command();
  draw_symmetric = c == '+';
  out_printf(draw_symmetric ? "Drawing trees symmetrically\n" : "Drawing trees asymmetrycally\n");
  // A character that is not a sign goes back to the input, and the clade order then keeps its
  // earlier setting. For example, +- draws symmetrically with clades increasing in size.
  int d = input_getc();
  if (d == '+' || d == '-') {
    draw_second_largest_first = d == '+';
    out_printf(draw_second_largest_first ? "Drawing second largest clade first\n"
                                         : "Drawing trees with clades increasing in size\n");
  } else {
    input_ungetc();
  }
}

// "=": up to four margins, in order or after the symbols < / > and "\".
void set_margins() {
  mark_setting_command();
  // next is the slot a bare number fills. With 10 > 5 7, 10 goes to slot 0, the symbol sends 5 to
  // slot 2 and moves next to 3, and 7 lands in slot 3; slot 1 keeps its old value.
  int next = 0, given = 0;
  for (;;) {
    int c = next_nonblank();
    if (c == ';') {
      input_ungetc();
      break;
    }
    int position = -1;
    if (c == '<') position = 0;
    else if (c == '/') position = 1;
    else if (c == '>') position = 2;
    else if (c == '\\') position = 3;
    if (position >= 0) {
      long long v = read_int();
      if (v < 0 || v > 2147483647LL) err_printf("Symbol \"%c\" must be followed by margin value", c);
      // The limit counts values, not slots, so a fifth value is refused even if it repeats a
      // margin already given.
      if (++given > 4) err_abort("Too many values for margins");
      svg_margins[position] = static_cast<int>(v);
      next = (position + 1) % 4;
      continue;
    }
    if (c >= '0' && c <= '9') {
      input_ungetc();
      long long v = read_int();
      if (v > 2147483647LL) err_abort("Too many values for margins");
      if (++given > 4) err_abort("Too many values for margins");
      svg_margins[next] = static_cast<int>(v);
      next = (next + 1) % 4;
      continue;
    }
    err_abort("Must give numbers (left/top/right/bottom),\nor use symbols <, /, <, and \\ for the same.");
  }
  out_printf("Margins for SVG files are %i/%i/%i/%i (left,top,right,bottom)\n", svg_margins[0], svg_margins[1],
             svg_margins[2], svg_margins[3]);
}

// ":": the label of the node at which tree displays start.
void set_initial_zoom() {
  mark_setting_command();
  std::string text;
  int c = next_nonblank();
  while (c != ';') {
    // Characters beyond the buffer's capacity are dropped, but reading goes on to the semicolon so
    // that the tail of a long label is not left in the input.
    if (static_cast<int>(text.size()) < initial_zoom_label_size - 1) text.push_back(static_cast<char>(c));
    c = input_getc();
  }
  input_ungetc();
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
  // The length limit above leaves room for the terminating null, copied by the extra byte; an
  // empty text clears the label.
  std::memcpy(initial_zoom_label, text.c_str(), text.size() + 1);
  if (text.empty())
    out_printf("No initial zoom for tree displays\n");
  else
    out_printf("Defined initial zoom for tree displays: \"%s\"\n", initial_zoom_label);
}

// Terminals get their numbers too. The root's entry in the ancestor array serves as the node
// count, cut to the slots available for labels.
void label_nodes_by_number(const int* tree) {
  if (!node_labels) return;
  int n = tree[ntax];
  if (n > node_slots) n = node_slots;
  for (int v = 0; v < n; ++v) std::snprintf(node_labels[v], static_cast<size_t>(2 * name_length), "%i", v);
}

}  // namespace

void cmd_tplot() {
  int c = next_nonblank();
  // The forms that only change settings return before need_trees, so they do not depend on the
  // tree buffer.
  if (c == '+' || c == '-') return set_drawing_order(c);
  if (c == '=') return set_margins();
  if (c == ':') return set_initial_zoom();
  if (c == '[' || c == ']') {
    if (c == '[') tree_views.note_needs_window_program("tplot [");
    mark_setting_command();
    graphic_tree_window = c == '[';
    return;
  }
  need_trees();
  bool parenthetical = false, header = true, add_last = false;
  // The prefixes may come in either order: a first * selects parenthetical text, a second one
  // drops the header, and / adds the last tree. The first other character goes back for
  // parse_list.
  for (;; c = next_nonblank()) {
    if (c == '*') {
      if (parenthetical) header = false;
      parenthetical = true;
    } else if (c == '/') {
      add_last = true;
    } else {
      break;
    }
  }
  input_ungetc();
  std::vector<signed char> flags(static_cast<size_t>(ntrees), 0);
  // With five trees, no list selects all of them, / alone selects only tree 4, and / with the list
  // 0 2 selects 0, 2 and 4.
  if (parse_list(flags.data(), ntrees, "tree", nullptr) == 0 && !add_last)
    for (auto& f : flags) f = 1;
  if (add_last) flags[static_cast<size_t>(ntrees - 1)] = 1;
  clear_node_labels();
  if (parenthetical) {
    int selected = 0;
    // The header states the number of trees, so they are counted before the first is written.
    for (signed char f : flags) selected += f > 0;
    bool first = true;
    for (int t = 0; t < ntrees; ++t) {
      if (flags[static_cast<size_t>(t)] <= 0) continue;
      if (first) {
        if (header) {
          out_printf("Tread 'set of %i trees'", selected);
          out_newline();
        }
      } else {
        out_printf(" *");
        out_newline();
      }
      first = false;
      progress_update(t, ntrees, "Drawing trees");
      std::string text;
      append_parenthetical_text(text, tree_buffer[t], taxname_on != 0);
      // Sent in pieces: a large tree is longer than the output line.
      for (size_t at = 0; at < text.size(); at += 1000) {
        out_string(text.substr(at, 1000).c_str());
        out_flush();
      }
    }
    out_printf(" ; ");
    out_newline();
    progress_end();
    return;
  }
  // The diagram printer's return value tells how many trees to move on; a result of zero or less
  // still advances by one, so the loop cannot stall on a tree.
  for (int t = 0; t < ntrees && t >= 0;) {
    if (flags[static_cast<size_t>(t)] <= 0) {
      ++t;
      continue;
    }
    progress_update(t, ntrees, "Drawing trees");
    // Labels are rewritten for each tree because node counts can differ between trees.
    if (!naked) label_nodes_by_number(tree_buffer[t]);
    if (add_last && t == ntrees - 1)
      std::snprintf(message_buffer, message_buffer_size, "Tree %i (last tree in memory):", t);
    else
      std::snprintf(message_buffer, message_buffer_size, "Tree %i:", t);
    int step = print_tree_diagram(tree_buffer[t], ntax);
    t += step > 0 ? step : 1;
  }
  progress_end();
  // Clearing the labels keeps these node numbers out of diagrams printed later.
  clear_node_labels();
  out_endline();
}
