#include "interp/tree_diagram.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/data_sizes.h"
#include "interp/diagram_tag_legends.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/name_similarity.h"
#include "interp/node_arrays.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_report_settings.h"
#include "interp/tree_vectors.h"

namespace {

// Sends the pending text before the output line would overflow, so that
// wide diagrams (deep trees) are never cut: the sink receives one printed
// line in several pieces. A line whose reserve is full is sent first, so
// that every turn has room for at least one byte.
void emit(const char* s, size_t n) {
  while (n > 0) {
    if (output_length >= output_line_size - 64) out_flush();
    size_t room = static_cast<size_t>(output_line_size - 64 - output_length);
    size_t part = std::min(n, room);
    std::string piece(s, part);
    out_string(piece.c_str());
    s += part;
    n -= part;
  }
}
void emit(const char* s) { emit(s, std::strlen(s)); }
void emit_char(char c) { emit(&c, 1); }
void emit_repeat(char c, int n) {
  if (n <= 0) return;
  std::string run(static_cast<size_t>(n), c);
  emit(run.c_str(), run.size());
}
void emit_blanks(int n) { emit_repeat(' ', n); }

// Ends a line that stops before any name: blanks still pending at its end
// are dropped.
void end_short_line() {
  while (output_length > 0 && output_line[output_length - 1] == ' ') --output_length;
  output_line[output_length] = 0;
  emit("\n");
  out_flush();
}

// The node count of a tree, kept within the vector.
int node_count_of(const int* tree) {
  int n = tree[ntax];
  if (n < ntax + 1) n = ntax + 1;
  if (n > node_slots) n = node_slots;
  return n;
}

// Restores break_on when a drawing is abandoned half-way.
struct BreakGuard {
  unsigned char kept;
  BreakGuard() : kept(break_on) {
    if (break_on) break_on = 2;
  }
  ~BreakGuard() { break_on = kept; }
};

// The layout shared by the three drawings: child lists in drawing order,
// lines, rows and the terminal of every line.
struct Layout {
  const int* tree = nullptr;
  int start = 0;
  int n = 0;
  bool symmetric = false;
  std::vector<int> last_child;
  std::vector<int> line_terminal;
  int lines = 0;

  // Rows: a terminal's line (doubled and moved to its second half-line in
  // the symmetric drawing); an internal node sits half-way between its first
  // and last child, rounded down.
  void prepare(const int* t, int s, bool sym) {
    tree = t;
    start = s;
    symmetric = sym;
    n = node_count_of(tree);
    build_child_lists(tree);
    order_children_by_size(tree);
    if (draw_second_largest_first) second_largest_first(n);
    diagram_groups.assign(static_cast<size_t>(node_slots), -1);
    diagram_line.assign(static_cast<size_t>(node_slots), -1);
    diagram_row.assign(static_cast<size_t>(node_slots), -1);
    last_child.assign(static_cast<size_t>(node_slots), -1);
    for (int v = ntax; v < n; ++v)
      for (int c = first_child[v]; c >= 0; c = next_sister[c]) last_child[v] = c;
    int counter = 0;
    number_diagram_lines(start, &counter);
    lines = counter;
    line_terminal.assign(static_cast<size_t>(lines), -1);
    // Post-order walk from the start node for the rows.
    std::vector<int> stack;
    std::vector<int> order;
    stack.push_back(start);
    while (!stack.empty()) {
      int v = stack.back();
      stack.pop_back();
      order.push_back(v);
      if (v >= ntax)
        for (int c = first_child[v]; c >= 0; c = next_sister[c]) stack.push_back(c);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      int v = *it;
      if (v < ntax) {
        line_terminal[static_cast<size_t>(diagram_line[v])] = v;
        diagram_row[v] = symmetric ? 2 * diagram_line[v] + 1 : diagram_line[v];
      } else if (first_child[v] < 0) {
        diagram_row[v] = symmetric ? 2 * diagram_line[v] : diagram_line[v];
      } else {
        diagram_row[v] = (diagram_row[first_child[v]] + diagram_row[last_child[v]] + 1) / 2;
      }
    }
  }

  // The nodes from the start node down to terminal t.
  void path_to(int t, std::vector<int>& path) const {
    path.clear();
    int v = t;
    for (int steps = 0; v != start && steps <= node_slots; ++steps) {
      path.push_back(v);
      v = tree[v];
      if (v < 0 || v >= n) break;
    }
    path.push_back(start);
    std::reverse(path.begin(), path.end());
  }
};

int branch_width() { return narrow_trees ? 1 : 3; }

// The joint of a node on its own row.
char joint_of(int parent, int node, int y) {
  if (parent < 0) return box_branch;  // the start node
  if (node == first_child[parent]) return box_first;
  bool parent_here = diagram_row[parent] == y;
  if (next_sister[node] < 0) return parent_here ? box_up_joint : box_last;
  return parent_here ? box_cross : box_branch;
}

// What a column shows on line y above or below its node's row: the vertical
// line of the parent between its first and last child ("┤" on the parent's
// own row), else nothing. Returns 0 for nothing.
char connector_of(const Layout& lay, int parent, int y) {
  if (parent < 0) return 0;
  int first = first_child[parent];
  int last = lay.last_child[static_cast<size_t>(parent)];
  if (first < 0 || y < diagram_row[first] || y > diagram_row[last]) return 0;
  return diagram_row[parent] == y ? box_left_joint : box_vertical;
}

// The terminal's name at the end of its line; the line is ended.
void print_terminal_name(int t, unsigned char kept_break) {
  if (kept_break) break_on = kept_break;
  const char* name = (taxon_names && t < ntax && taxon_names[t]) ? taxon_names[t] : "";
  std::string fallback;
  if (!*name) {
    fallback = std::to_string(t);
    name = fallback.c_str();
  }
  emit_char(' ');
  if (name_output_length < 0) {
    out_flush();
    print_name_truncated(name);
    emit(" \n");
  } else {
    size_t len = std::strlen(name);
    if (name_output_length >= 1 && name_output_length <= name_length - 1)
      len = std::min(len, static_cast<size_t>(name_output_length));
    emit(name, len);
    emit("\n");
  }
  out_flush();
  if (kept_break) break_on = 2;
}

int label_length(int node) { return static_cast<int>(std::strlen(node_label_text(node))); }

// Draws the lines of one layout (the plain and the symmetric drawing).
void draw_plain(const Layout& lay, unsigned char kept_break) {
  const int bw = branch_width();
  const int total = lay.symmetric ? 2 * lay.lines : lay.lines;
  std::vector<int> path;
  for (int y = 0; y < total; ++y) {
    int t = lay.line_terminal[static_cast<size_t>(lay.symmetric ? y / 2 : y)];
    lay.path_to(t, path);
    for (size_t k = 0; k < path.size(); ++k) {
      int node = path[k];
      int parent = k == 0 ? -1 : path[k - 1];
      bool terminal = node < ntax;
      int w = label_length(node);
      if (y == diagram_row[node]) {
        emit_char(joint_of(parent, node, y));
        if (narrow_trees) {
          if (terminal) emit_char(box_horizontal);
        } else {
          emit_repeat(box_horizontal, 2);
        }
        print_node_label(node);
        if (terminal) print_terminal_name(node, kept_break);
        continue;
      }
      char c = connector_of(lay, parent, y);
      if (terminal) {
        // The first half-line of a terminal in the symmetric drawing: the
        // line ends without its name.
        if (c) emit_char(c);
        end_short_line();
        break;
      }
      if (c) {
        emit_char(c);
        emit_blanks(bw - 1 + w);
      } else {
        emit_blanks(bw + w);
      }
    }
  }
}

// One line of a multi-line label (line s, cut to the width limit).
std::string label_line(const char* text, int s) {
  const char* p = text;
  for (int i = 0; i < s && p; ++i) {
    p = std::strchr(p, '\\');
    if (p) ++p;
  }
  if (!p) return std::string();
  const char* end = std::strchr(p, '\\');
  std::string line = end ? std::string(p, end) : std::string(p);
  if (label_line_width > 0 && static_cast<int>(line.size()) > label_line_width)
    line.resize(static_cast<size_t>(label_line_width));
  return line;
}

void draw_texts(const Layout& lay, unsigned char kept_break) {
  const int bw = branch_width();
  std::vector<int> path;
  for (int y = 0; y < lay.lines; ++y) {
    int t = lay.line_terminal[static_cast<size_t>(y)];
    lay.path_to(t, path);
    int height = 1;
    for (int node : path)
      if (diagram_row[node] == y) height = std::max(height, count_label_lines(node_label_text(node)));
    for (int s = 0; s < height; ++s) {
      for (size_t k = 0; k < path.size(); ++k) {
        int node = path[k];
        int parent = k == 0 ? -1 : path[k - 1];
        bool terminal = node < ntax;
        const char* text = node_label_text(node);
        int w = widest_label_line(text);
        if (y == diagram_row[node]) {
          std::string line = s < count_label_lines(text) ? label_line(text, s) : std::string();
          if (s == 0) {
            emit_char(joint_of(parent, node, y));
            if (narrow_trees) {
              if (terminal) emit_char(box_horizontal);
            } else {
              emit_repeat(box_horizontal, 2);
            }
            emit(line.c_str());
            emit_repeat(box_horizontal, w - static_cast<int>(line.size()));
            if (terminal) print_terminal_name(node, kept_break);
          } else {
            // Below the branch: the parent's line goes on down past every
            // child but the last.
            bool goes_on = parent >= 0 && next_sister[node] >= 0;
            emit_char(goes_on ? box_vertical : ' ');
            emit_blanks(bw - 1);
            emit(line.c_str());
            if (terminal) {
              end_short_line();
            } else {
              emit_blanks(w - static_cast<int>(line.size()));
            }
          }
          continue;
        }
        char c = connector_of(lay, parent, y);
        if (c && s > 0) c = box_vertical;
        if (c) {
          emit_char(c);
          emit_blanks(bw - 1 + w);
        } else {
          emit_blanks(bw + w);
        }
      }
    }
  }
}

// The title: a line holding one blank, then the caller's text.
void print_title(const std::string& title) {
  out_string(" ");
  out_newline();
  if (!title.empty()) out_words(title.c_str());
}

// A drawing of a shrunken tree gives back what the shrinking changed, also
// when it is abandoned half-way.
struct Unshrink {
  bool taken = false;
  ~Unshrink() {
    if (taken) diagram_shrinking.unshrink();
  }
};

int draw(const int* tree, int start, bool texts) {
  // The caller's title is taken before anything else is printed (every
  // printf-style output goes through the same buffer).
  const std::string title = message_buffer;
  message_buffer[0] = 0;
  if (diagram_legends_to_tags(tree, title.c_str())) return 1;
  Unshrink shrunken;
  if (start == ntax) {
    // Given back even when the shrinking itself stops half-way.
    shrunken.taken = true;
    tree = diagram_shrinking.shrink(tree);
  }
  if (initial_zoom_label[0]) {
    int z = zoom_to_label(tree);
    if (z >= 0) start = z;
  }
  int n = node_count_of(tree);
  if (start < 0 || start >= n || (start != ntax && tree[start] == 0)) start = ntax;
  // An open tree metafile gets the picture; the text diagram follows. In
  // the window shell the graphic tree output shows the tree in the preview
  // instead, and prints the text only when the preview asks for it.
  int answer = 0;
  if (shell_hooks.show_tree(tree, start, title.c_str(), &answer)) return answer;
  BreakGuard guard;
  print_title(title);
  Layout lay;
  lay.prepare(tree, start, !texts && draw_symmetric);
  if (texts)
    draw_texts(lay, guard.kept);
  else
    draw_plain(lay, guard.kept);
  out_flush();
  break_on = guard.kept;
  if (guard.kept == 1) poll_user(1);
  return 1;
}

}  // namespace

int print_tree_diagram(const int* tree, int start) {
  if (multiline_labels) return print_tree_diagram_texts(tree, start);
  return draw(tree, start, false);
}

int print_tree_diagram_texts(const int* tree, int start) { return draw(tree, start, true); }

int zoom_to_label(const int* tree) {
  const char* text = initial_zoom_label;
  if (!text[0]) return ntax;
  int n = node_count_of(tree);
  if (text[0] >= '0' && text[0] <= '9') {
    long long node = 0;
    for (const char* p = text; *p >= '0' && *p <= '9' && node < node_slots; ++p) node = node * 10 + (*p - '0');
    if (node < n && (node == ntax || tree[node] != 0)) return static_cast<int>(node);
    return -1;
  }
  auto present = [&](int v) { return v < n && v != ntax && tree[v] != 0; };
  for (int v = 0; v < n; ++v) {
    const char* label = node_label_text(v);
    if (present(v) && label[0] && prefix_match_nocase(text, label) == 0) return v;
  }
  bool asking = closest_names_on();
  if (asking) {
    for (int v = 0; v < n && asking; ++v) {
      const char* label = node_label_text(v);
      if (!present(v) || !label[0]) continue;
      int r = confirm_closest_name(text, label, "Group");
      if (r == 1) return v;
      if (r < 0) asking = false;
    }
  }
  if (taxon_names) {
    for (int t = 0; t < ntax; ++t)
      if (tree[t] != 0 && taxon_names[t] && prefix_match_nocase(text, taxon_names[t]) == 0) return t;
    if (asking) {
      for (int t = 0; t < ntax; ++t) {
        if (tree[t] == 0 || !taxon_names[t]) continue;
        int r = confirm_closest_name(text, taxon_names[t], "Taxon");
        if (r == 1) return t;
        if (r < 0) break;
      }
    }
  }
  out_printf(
      "N.B.: a zoom to branch labeled \"%s\" requested, but no\n      such branch exists; showing whole tree\n",
      text);
  return -1;
}

void clear_node_labels() {
  if (!node_labels) return;
  for (int i = 0; i < node_slots; ++i)
    if (node_labels[i]) node_labels[i][0] = 0;
}

void alloc_diagram_nodes() { diagram_groups.assign(static_cast<size_t>(node_slots > 0 ? node_slots : 0), -1); }

void number_diagram_lines(int node, int* line) {
  // Iterative: terminals take the next line; an internal node takes the line
  // of its first terminal, its children numbered in list order.
  std::vector<int> stack{node};
  while (!stack.empty()) {
    int v = stack.back();
    stack.pop_back();
    if (v < ntax) {
      diagram_line[v] = (*line)++;
      continue;
    }
    diagram_line[v] = *line;
    std::vector<int> kids;
    for (int c = first_child[v]; c >= 0; c = next_sister[c]) kids.push_back(c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
}

void order_children_by_size(const int* tree) {
  int n = node_count_of(tree);
  clade_size.assign(static_cast<size_t>(node_slots), 0);
  count_terminals_below(tree, clade_size.data());
  for (int t = 0; t < ntax; ++t) clade_size[t] = 1;
  std::vector<int> kids;
  for (int v = ntax; v < n; ++v) {
    kids.clear();
    for (int c = first_child[v]; c >= 0; c = next_sister[c]) kids.push_back(c);
    if (kids.size() < 2) continue;
    std::stable_sort(kids.begin(), kids.end(), [](int a, int b) { return clade_size[a] < clade_size[b]; });
    first_child[v] = kids[0];
    for (size_t i = 0; i + 1 < kids.size(); ++i) next_sister[kids[i]] = kids[i + 1];
    next_sister[kids.back()] = -1;
  }
}

void second_largest_first(int node_count) {
  std::vector<int> kids;
  for (int v = ntax; v < node_count; ++v) {
    kids.clear();
    for (int c = first_child[v]; c >= 0; c = next_sister[c]) kids.push_back(c);
    if (kids.size() < 3) continue;
    size_t second = kids.size() - 2;
    if (clade_size[kids[second]] <= clade_size[kids[0]]) continue;
    int moved = kids[second];
    kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(second));
    kids.insert(kids.begin(), moved);
    first_child[v] = kids[0];
    for (size_t i = 0; i + 1 < kids.size(); ++i) next_sister[kids[i]] = kids[i + 1];
    next_sister[kids.back()] = -1;
  }
}

const char* node_label_text(int node) {
  if (!node_labels || node < 0 || node >= node_slots || !node_labels[node]) return "";
  return node_labels[node];
}

void print_node_label(int node) {
  const char* text = node_label_text(node);
  if (text[0]) emit(text);
}

void pad_node_label(int node, int node_count) {
  if (node >= node_count) {
    out_flush();
    out_printf("\n\n\a");
    err_abort("Cannot print message for node", int_text(node));
  }
  emit_blanks(static_cast<int>(std::strlen(node_label_text(node))));
}

int count_label_lines(const char* text) {
  int lines = 1;
  for (const char* p = text; *p; ++p) {
    if (*p != '\\') continue;
    const char* q = p + 1;
    while (*q == ' ') ++q;
    if (*q && *q != '\\') ++lines;
  }
  return lines;
}

int has_line_breaks(const char* text) { return std::strchr(text, '\\') != nullptr; }

int widest_label_line(const char* text) {
  int widest = 0, current = 0;
  for (const char* p = text;; ++p) {
    if (*p == '\\' || *p == 0) {
      widest = std::max(widest, current);
      current = 0;
      if (*p == 0) break;
    } else {
      ++current;
    }
  }
  if (label_line_width > 0) widest = std::min(widest, label_line_width);
  return widest;
}

const char* find_text_end(const char* text) { return text + std::strlen(text); }
