/*
 * Draws the tagged tree as an SVG picture, and lets later commands add texts, lines and rectangles
 * to it. A new picture goes through option reading, a layout of the tree in pixels and formatted
 * output into a memory buffer, which is then written out with its closing tags. The buffer stays
 * open afterwards, so `ttags &+` appends to the same text and writes the file again. Settings, the
 * open picture and the place for saved coordinates are shared state of the file: options must be
 * read before drawing, and a picture must be open before anything is added to it.
 */
#include "trees/tag_svg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "data/dataset.h"
#include "data/tree_tag_store.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/tree_vectors.h"
#include "interp/written_files.h"
#include "interp/macro_results.h"
#include "interp/run_state.h"
#include "trees/tree_tags.h"

namespace {

// Indexed by TagStyle::palette. A tag's digit reaches 0 to 9; gray (10) marks a colour code that
// could not be read, and black (11) is the default.
const char* const palette_names[12] = {"red",    "blue",   "green",  "cyan",    "brown",     "pink",
                                       "orange", "purple", "magenta", "goldenrod", "gray", "black"};

// The settings of `ttags &` (legshift and shift go back to 0 every time).
struct SvgSettings {
  bool colors = false;
  int blength = 20;
  bool rotate = false;
  // Moves the legend boxes sideways, whereas shift moves the root and with it the whole tree.
  int legshift = 0;
  int shift = 0;
  // Used just for branches whose rgb code gives no width of its own; other branches take penwidth
  // from their group.
  int thickness = 2;
  int bheight = 20;
  int txtsep = 13;
  // Pixels by which a legend box is raised; y grows downwards, so it is subtracted.
  int legup = 0;
  int extra_x = 0, extra_y = 0;
  int tfontsize = 12;
  int bfontsize = 12;
  bool italics = false;
  bool bitalics = false;
  int penwidth = 1;
  std::string caption;
};
// Kept from one command to the next. No option word turns colors, rotate or the italics off again;
// KeepTagSvgOptions can put earlier values back.
SvgSettings settings;

// The picture left open for `ttags &+`. After each command that draws into
// it, the whole picture with its closing tags takes the file's place, so
// that the file is always a whole picture and a failed write leaves the one
// before.
struct OpenPicture {
  bool open = false;
  std::string name;
  std::string body;  // all but the closing tags
  // Drops the text in memory without writing it. The name stays, but means nothing while open is
  // false.
  void close() {
    open = false;
    body.clear();
  }
  // The closing tags go to the file and not into body, so later additions still land inside the
  // last group.
  void write() {
    if (!open) return;
    WrittenFile out(name, "wb");
    if (!out) {
      // Closed before the error is raised, so that a following `ttags &+` is refused instead of
      // adding to a picture that has no file.
      close();
      err_abort(out.open_failure("Cannot open file " + name));
    }
    std::fwrite(body.data(), 1, body.size(), out.get());
    std::fputs("</g>\n</svg>\n", out.get());
    int error = 0;
    if (!out.finish(&error)) {
      close();
      report_write_failure(name, error);
    }
  }
};
OpenPicture picture;

void put(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends formatted text to the picture's body. A first pass measures and a second one writes, so
// the length has no fixed limit; the arguments need a copy because the first pass uses them up.
void put(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    const size_t at = picture.body.size();
    // One byte more than the text, for the terminating null that vsnprintf writes, and then cut
    // off again. With 100 bytes present and 5 to add, the body grows to 106 and ends at 105.
    picture.body.resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(picture.body.data() + at, static_cast<size_t>(n) + 1, format, again);
    picture.body.resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

// A colour code "(" ["-"] r "," g "," b ["," width] [":" length] ")".
struct ColourCode {
  // The other fields count only when this is true: a code that fails halfway may already have set
  // dashed or length.
  bool ok = false;
  bool dashed = false;
  int r = 0, g = 0, b = 0;
  // -1 means not given, and the user of the code picks the default. For the "text" drawing command
  // this number is the font size and length is the pen width.
  int width = -1;
  double length = -1.0;
};

// "(-255,0,0,3:1.5)" gives a dashed line in 255,0,0 with width 3 and length 1.5. A minus directly
// after the parenthesis is taken as the dash mark, not as the sign of the first number. Text after
// the closing parenthesis is ignored.
ColourCode parse_colour_code(const std::string& text) {
  ColourCode code;
  const char* p = text.c_str();
  if (*p != '(') return code;
  ++p;
  if (*p == '-') {
    code.dashed = true;
    ++p;
  }
  int values[4] = {0, 0, 0, -1};
  int count = 0;
  while (count < 4) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    // No number here ends the list without an error. "(1,2,3,)" is therefore accepted with the
    // width left at -1, while "(1,2,)" fails on the count below.
    if (end == p) break;
    // The clamp comes before the cast, so that a huge number cannot overflow an int. It does not
    // hold colours to 0 to 255.
    values[count++] = static_cast<int>(std::clamp(v, -100000L, 100000L));
    p = end;
    if (*p != ',') break;
    ++p;
  }
  if (count < 3) return code;
  if (*p == ':') {
    char* end = nullptr;
    code.length = std::strtod(p + 1, &end);
    // A colon must be followed by a number, or the whole code is rejected.
    if (end == p + 1) return code;
    p = end;
  }
  if (*p != ')') return code;
  code.ok = true;
  code.r = values[0];
  code.g = values[1];
  code.b = values[2];
  code.width = values[3];
  return code;
}

// What a tag says about its branch and its legend.
struct TagStyle {
  int palette = 11;  // a named colour, or -1 for the rgb of code
  ColourCode code;
  std::string legend;
};

// "3/abc" gives cyan and the legend "abc", "(255,0,0)/abc" an rgb colour, and "abc" alone a black
// branch with that legend. The split is at the first slash, so a legend may hold further slashes
// if a code part, even an empty one, comes before it.
TagStyle read_tag(const char* tag) {
  TagStyle style;
  const std::string text = tag ? tag : "";
  if (text.empty()) return style;
  const size_t slash = text.find('/');
  if (slash == std::string::npos) {
    style.legend = text;
    return style;
  }
  const std::string code = text.substr(0, slash);
  style.legend = text.substr(slash + 1);
  // A single character that is not a digit falls through both tests and leaves the default black;
  // a longer code that cannot be read becomes gray.
  if (code.size() == 1 && code[0] >= '0' && code[0] <= '9') {
    style.palette = code[0] - '0';
  } else if (code.size() > 1) {
    style.code = parse_colour_code(code);
    style.palette = style.code.ok ? -1 : 10;
  }
  return style;
}

// A backslash separates lines. Two in a row give an empty line, and one at the end gives an empty
// last line, which still takes up height in the box. An empty legend gives no lines, which is how
// the drawing knows to leave out the box.
std::vector<std::string> legend_lines(const std::string& legend) {
  std::vector<std::string> lines;
  if (legend.empty()) return lines;
  size_t from = 0;
  for (;;) {
    const size_t end = legend.find('\\', from);
    lines.push_back(legend.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return lines;
}

// A line's own colour in braces at its start, taken off the line.
bool take_brace_colour(std::string& line, ColourCode& code) {
  if (line.empty() || line[0] != '{') return false;
  const size_t close = line.find('}');
  if (close == std::string::npos) return false;
  // The braces are replaced by parentheses to reuse the same parser: "{255,0,0}abc" is read as
  // "(255,0,0)" and leaves "abc".
  std::string text = "(";
  text.append(line, 1, close - 1).push_back(')');
  code = parse_colour_code(text);
  // The braces go even when their content is unreadable. The result is then false and the line
  // takes the colour of its tag.
  line.erase(0, close + 1);
  return code.ok;
}

// Width of a legend line in character units: digits count one more, m, w,
// "<" and ">" three more, f, i, j and l one less, capitals but I two more.
int line_width_estimate(const std::string& line) {
  int units = 0;
  for (char c : line) {
    units += 1;
    if (c >= '0' && c <= '9') units += 1;
    else if (c == 'm' || c == 'w' || c == '<' || c == '>') units += 3;
    else if (c == 'f' || c == 'i' || c == 'j' || c == 'l') units -= 1;
    else if (c >= 'A' && c <= 'Z' && c != 'I') units += 2;
  }
  const int n = static_cast<int>(line.size());
  // Short lines get relatively more room. "Abc" has 5 units and 3 characters, so 5 / 2 = 2 and the
  // width is 3 + 2 * 2 = 7; "12345678" has 16 units, so 16 / 3 = 5 and the width is 18.
  const int quotient = n > 10 ? units / 4 : n < 7 ? units / 2 : units / 3;
  return n + 2 * quotient;
}

int legend_width(const std::vector<std::string>& lines) {
  int widest = 0;
  // Each line is copied on purpose: the brace colour is cut off for measuring, but the caller's
  // lines must keep it for put_legend_line.
  for (std::string line : lines) {
    ColourCode ignored;
    take_brace_colour(line, ignored);
    widest = std::max(widest, line_width_estimate(line));
  }
  return widest;
}

// Signed whole number after an option word.
int read_option_int(const char* message) {
  bool negative = false;
  if (peek_nonblank() == '-') {
    next_nonblank();
    negative = true;
  }
  const long long v = read_int();
  // Tested before the sign is applied, so accepted values run from -100000 to 100000.
  if (v < 0 || v > 100000) err_abort(message);
  return static_cast<int>(negative ? -v : v);
}

// Like read_option_int, but without an upper limit; the drawing commands read their coordinates
// with it.
double read_option_real(const char* message) {
  bool negative = false;
  if (peek_nonblank() == '-') {
    next_nonblank();
    negative = true;
  }
  const double v = read_real();
  if (v < 0) err_abort(message);
  return negative ? -v : v;
}

// A caption: a quoted text, or one word ("^" for blanks).
std::string read_caption() {
  const int q = peek_nonblank();
  std::string text;
  if (q == '\'' || q == '"') {
    next_nonblank();
    // Only the kind of quote that opened the text closes it, so the other kind may stand inside.
    // End of input also ends the caption.
    for (int c = input_getc(); c != q; c = input_getc()) {
      if (c == EOF || c <= 0) break;
      text.push_back(static_cast<char>(c));
    }
  } else {
    read_word();
    text = token;
  }
  if (text.size() > 1000) err_printf("Legend too long (max.=1000 characters)");
  return text;
}

// First macro cell for the node coordinates, or -1 when they are not to be saved. It is set anew
// by each read_options call and used at the end of draw_tagged_tree.
int xysave_var = -1;

// An option may be shortened to a beginning that only it has ("color",
// "thick", as the windows' picture commands write them); anything else is
// taken as written.
std::string option_word(const std::string& word) {
  static const char* const options[] = {"colors",   "xysave",  "blength", "rotate",   "legshift",  "shift",
                                        "thickness", "bheight", "txtsep",  "legup",    "extra",     "fontsize",
                                        "italics",  "bitalics", "tfontsize", "bfontsize", "penwidth", "caption"};
  std::string found;
  for (const char* option : options) {
    if (word == option) return word;
    if (!word.empty() && std::string_view(option).starts_with(word)) {
      // A second match makes the beginning ambiguous, and the word goes back unchanged to be
      // refused by read_options. "leg" fits both legshift and legup, while "legs" can only be
      // legshift.
      if (!found.empty()) return word;
      found = option;
    }
  }
  return found.empty() ? word : found;
}

// Reads options up to the semicolon, which is left in the input. They apply in the order written,
// so a tfontsize after fontsize changes the names alone, while one before it is overwritten.
void read_options() {
  settings.legshift = 0;
  settings.shift = 0;
  xysave_var = -1;
  for (;;) {
    if (peek_nonblank() == ';' || peek_nonblank() == EOF) return;
    read_word();
    const std::string word = option_word(token);
    if (word == "colors") settings.colors = true;
    else if (word == "xysave") {
      if (!macros_on) err_abort("This option is valid only when macros are enabled");
      // Asks for twice the number in the root's slot, because the x values fill the first half and
      // the y values the second.
      xysave_var = macro_results.read_1d_var(2 * tag_tree[ntax]);
    } else if (word == "blength") settings.blength = read_option_int("String \"blength\" must be followed by branch length (in pixels)");
    else if (word == "rotate") settings.rotate = true;
    else if (word == "legshift") settings.legshift = read_option_int("String \"legshift\" must be followed by pixel value");
    else if (word == "shift") settings.shift = read_option_int("String \"shift\" must be followed by pixel value");
    else if (word == "thickness") settings.thickness = read_option_int("String \"thickness\" must be followed by branch thickness (in pixels)");
    else if (word == "bheight") settings.bheight = read_option_int("String \"bheight\" must be followed by branch height (in pixels)");
    else if (word == "txtsep") settings.txtsep = read_option_int("String \"txtsep\" must be followed by text separation");
    else if (word == "legup") settings.legup = read_option_int("String \"legup\" must be followed by legend up-shift");
    else if (word == "extra") {
      const char* message = "Syntax error in \"ttag&+\": use \"extra x,y\"";
      settings.extra_x = read_option_int(message);
      if (next_nonblank() != ',') err_abort(message);
      settings.extra_y = read_option_int(message);
    } else if (word == "fontsize") settings.tfontsize = settings.bfontsize = read_option_int("String \"fontsize\" must be followed by font size");
    else if (word == "italics") settings.italics = true;
    else if (word == "bitalics") settings.bitalics = true;
    else if (word == "tfontsize") settings.tfontsize = read_option_int("String \"tfontsize\" must be followed by font size");
    else if (word == "bfontsize") settings.bfontsize = read_option_int("String \"bfontsize\" must be followed by font size");
    else if (word == "penwidth") settings.penwidth = read_option_int("String \"penwidth\" must be followed by font thickness");
    else if (word == "caption") settings.caption = read_caption();
    else err_abort("Unrecognized option for \"ttag\":", word);
  }
}

// Without colors, or for default black, no stroke is written and the line inherits black and the
// pen width from its group. Named colours override just the stroke; an rgb code also sets the
// width.
void put_line(int x1, int y1, int x2, int y2, const TagStyle& style, bool vertical) {
  const char* gap = vertical ? " " : "  ";
  if (!settings.colors || style.palette == 11) {
    put("<line x1=\"%i\" y1=\"%i\" x2=\"%i\" y2=\"%i\" />\n", x1, y1, x2, y2);
  } else if (style.palette >= 0) {
    put("<line x1=\"%i\" y1=\"%i\" x2=\"%i\" y2=\"%i\"%sstroke=\"%s\"/>\n", x1, y1, x2, y2, gap,
        palette_names[style.palette]);
  } else {
    const ColourCode& c = style.code;
    const int width = c.width >= 0 ? c.width : settings.thickness;
    if (c.dashed)
      put("<line x1=\"%i\" y1=\"%i\" x2=\"%i\" y2=\"%i\"%sstroke=\"rgb(%i,%i,%i)\" style=\"stroke-dasharray:5 3\" "
          "stroke-width=\"%i\"/>\n",
          x1, y1, x2, y2, gap, c.r, c.g, c.b, width);
    else
      put("<line x1=\"%i\" y1=\"%i\" x2=\"%i\" y2=\"%i\"%sstroke=\"rgb(%i,%i,%i)\" stroke-width=\"%i\"/>\n", x1, y1, x2,
          y2, gap, c.r, c.g, c.b, width);
  }
}

// The first group names a font style only when it is italic; the next one
// always does.
void put_group(int font_size, bool italic, bool first, int rotate_height) {
  // Ending the previous group first keeps exactly one group open, which is what the closing tags
  // written by OpenPicture expect.
  if (!first) put("</g>\n");
  if (first && !italic)
    put("<g stroke-width=\"%i\" stroke=\"black\" font-family=\"Verdana\" font-size=\"%i\"", settings.penwidth,
        font_size);
  else
    put("<g stroke-width=\"%i\" stroke=\"black\" font-family=\"Verdana\" font-style=\"%s\" font-size=\"%i\"",
        settings.penwidth, italic ? "italic" : "normal", font_size);
  // Turns the picture a quarter to the left and moves it back into view: a point (x, y) lands at
  // (y, height - x). With a height of 400, (10, 36) goes to (36, 390).
  if (settings.rotate) put(" transform=\"translate(0,%i) rotate(-90,0,0)\" ", rotate_height);
  put(">\n");
}

// One legend line in the colour the tag or its braces give.
void put_legend_line(int x, int y, std::string line, const TagStyle& style) {
  ColourCode own;
  // Done even when colors is off, so that the colour code does not show up as text. With colors
  // on, a readable brace colour wins over the colour of the tag.
  const bool has_own = take_brace_colour(line, own);
  const std::string text = svg_escape(line);
  if (settings.colors && has_own)
    put("<text filter=\"url(#solid)\" x=\"%i\" y=\"%i\" style=\"stroke:rgb(%i,%i,%i)\" stroke-width=\"%i\">%s</text>\n", x,
        y, own.r, own.g, own.b, settings.penwidth, text.c_str());
  else if (settings.colors && style.palette < 0)
    put("<text filter=\"url(#solid)\" x=\"%i\" y=\"%i\" style=\"stroke:rgb(%i,%i,%i)\" stroke-width=\"%i\">%s</text>\n", x,
        y, style.code.r, style.code.g, style.code.b, settings.penwidth, text.c_str());
  else
    put("<text filter=\"url(#solid)\" x=\"%i\" y=\"%i\" style=\"stroke:%s\" stroke-width=\"%i\">%s</text>\n", x, y,
        settings.colors ? palette_names[style.palette] : "black", settings.penwidth, text.c_str());
}

void open_picture(const std::string& name) {
  // Empties the body, since put only appends and the new picture must start from nothing.
  picture.close();
  // Only a check that the file can be made: it is written when drawn.
  if (WrittenFile probe(name, "wb"); !probe) err_abort(probe.open_failure("Cannot open file " + name));
  picture.name = name;
  picture.open = true;
}

// Works in two stages: a walk over the tree sets the pixel position of each node, then the header,
// branches, names, legends and caption are written. The picture's size stands in the header, so
// the layout has to be complete first.
void draw_tagged_tree() {
  const int n = tree_node_count(tag_tree);
  const int root = ntax;
  std::vector<std::vector<int>> children(usize(n));
  for (int v = 0; v < n; ++v) {
    // A zero entry means that the terminal is not in the tree. The root is skipped because its
    // slot holds no ancestor.
    if (v == root || (v < ntax && tag_tree[v] == 0)) continue;
    const int p = tag_tree[v];
    if (p >= 0 && p < n) children[usize(p)].push_back(v);
  }
  std::vector<TagStyle> styles(usize(n));
  for (int v = 0; v < n; ++v) styles[usize(v)] = read_tag(tag_texts[v]);
  // Rows of the terminals in drawing order; x from the branch lengths.
  constexpr int margin = 10, plain_step = 30;
  std::vector<int> x(usize(n), 0), y(usize(n), 0);
  int row = 0;
  int widest_x = 0;
  // Each entry is a node and the index of its next child. A node comes back to the top after every
  // child and is popped when none is left, so its children have their y before it needs them.
  std::vector<std::pair<int, int>> stack{{root, 0}};
  std::vector<int> order;  // parents before children
  x[usize(root)] = margin + settings.shift;
  while (!stack.empty()) {
    // Copied, not referenced, because the push below may move the stack's storage.
    auto [v, next] = stack.back();
    if (next == 0) order.push_back(v);
    if (next < static_cast<int>(children[usize(v)].size())) {
      stack.back().second++;
      const int c = children[usize(v)][usize(next)];
      const TagStyle& s = styles[usize(c)];
      // A length counts only with colors on and a readable rgb code: 1.5 with a blength of 20
      // gives 30 pixels. Other branches get the plain step.
      const double length = settings.colors && s.palette < 0 && s.code.length >= 0 ? s.code.length * settings.blength
                                                                                   : plain_step;
      x[usize(c)] = x[usize(v)] + static_cast<int>(length);
      stack.push_back({c, 0});
      continue;
    }
    if (children[usize(v)].empty()) {
      // Each childless node takes the next row. With the defaults the first is at 10 + 26 = 36 and
      // the second at 56; an ancestor of just these two sits at 46.
      y[usize(v)] = margin + settings.txtsep * 2 + row * settings.bheight;
      ++row;
    } else {
      y[usize(v)] = (y[usize(children[usize(v)].front())] + y[usize(children[usize(v)].back())]) / 2;
    }
    widest_x = std::max(widest_x, x[usize(v)]);
    stack.pop_back();
  }
  int longest_name = 0;
  for (int t = 0; t < ntax; ++t)
    if (tag_tree[t] != 0) longest_name = std::max(longest_name, static_cast<int>(std::strlen(taxon_names[t])));
  // Names are allowed one full font size per character, a rough estimate that leaves room on the
  // right. A widest x of 100 and a 10-character name at size 12 give 100 + 10 + 120 + 10 = 240.
  const int width = widest_x + 10 + longest_name * settings.tfontsize + margin + settings.extra_x;
  // Two rows, because the caption is placed one row below the last terminal's and would otherwise
  // fall outside the picture.
  const int caption_lines = settings.caption.empty() ? 0 : 2;
  const int height = margin * 2 + settings.txtsep * 2 + (row + caption_lines) * settings.bheight + settings.extra_y;
  // The turned picture swaps its sides, while the layout itself stays in unturned coordinates.
  const int svg_width = settings.rotate ? height : width;
  const int svg_height = settings.rotate ? width : height;
  put("<?xml version=\"1.0\"?>\n");
  put("<svg width=\"%i\" height=\"%i\" xmlns=\"http://www.w3.org/2000/svg\">\n", svg_width, svg_height);
  // The filter puts a white ground behind the legend texts that refer to it.
  put("<defs>\n    <filter x=\"0\" y=\"0\" width=\"1\" height=\"1\" id=\"solid\">\n      <feFlood "
      "flood-color=\"white\"/>\n      <feComposite in=\"SourceGraphic\"/>\n    </filter>\n  </defs>\n");
  put_group(settings.tfontsize, settings.italics, true, svg_height);
  for (int v : order) {
    // The horizontal line runs from the ancestor's x to the node's own. The vertical one joins the
    // first and last child at the node's x and takes the style of the node, not of the children.
    if (v != root) put_line(x[usize(tag_tree[v])], y[usize(v)], x[usize(v)], y[usize(v)], styles[usize(v)], false);
    if (!children[usize(v)].empty())
      put_line(x[usize(v)], y[usize(children[usize(v)].front())], x[usize(v)], y[usize(children[usize(v)].back())],
               styles[usize(v)], true);
  }
  for (int t = 0; t < ntax; ++t) {
    if (tag_tree[t] == 0) continue;
    put("<text x=\"%i\" y=\"%i\" stroke-width=\"%i\">%s</text>\n", x[usize(t)] + 5, y[usize(t)] + settings.tfontsize / 3,
        settings.penwidth, svg_escape(taxon_names[t]).c_str());
  }
  // Legends come after all branches and names because SVG paints in document order, and their
  // white boxes must cover what lies beneath.
  put_group(settings.bfontsize, settings.bitalics, false, svg_height);
  for (int v : order) {
    const std::vector<std::string> lines = legend_lines(styles[usize(v)].legend);
    if (lines.empty()) continue;
    // The root has no ancestor to start from, so its box begins at its own x.
    const int left = (v == root ? x[usize(v)] : x[usize(tag_tree[v])]) + 2 + settings.legshift;
    // For the legend "Abc" at font size 12 this is 7 * 12 / 2 + 4 = 46 pixels.
    const int box_width = legend_width(lines) * settings.bfontsize / 2 + 4;
    const int box_height = static_cast<int>(lines.size()) * settings.txtsep + 4;
    // The box sits above the branch. One line at txtsep 13 makes it 17 high, so for y = 36 and no
    // legup the top is 17 and the text's baseline is at 30.
    const int top = y[usize(v)] - 2 - box_height - settings.legup;
    put("<rect x=\"%i\" y=\"%i\"", left, top);
    put(" width=\"%i\" height=\"%i\"", box_width, box_height);
    put(" style=\"fill:rgb(255,255,255);stroke:black;stroke-width:1\"/>\n");
    for (size_t i = 0; i < lines.size(); ++i)
      put_legend_line(left + 2, top + static_cast<int>(i + 1) * settings.txtsep, lines[i], styles[usize(v)]);
  }
  // Written inside the legend group, so bfontsize and bitalics govern the caption too.
  if (!settings.caption.empty())
    put("<text x=\"%i\" y=\"%i\" stroke-width=\"%i\">%s</text>\n", margin + settings.shift,
        margin + settings.txtsep * 2 + (row + 1) * settings.bheight, settings.penwidth,
        svg_escape(settings.caption).c_str());
  if (xysave_var >= 0) {
    // Cells are indexed by node number, with nodes outside the tree stored as 0, 0. The values are
    // those before any rotation.
    for (int v = 0; v < n; ++v) {
      macro_results.store_cell(xysave_var + v, x[usize(v)]);
      macro_results.store_cell(xysave_var + n + v, y[usize(v)]);
    }
  }
}

// "&" and a code, ".," for ";", a carriage return as a blank.
std::string read_drawing_text(size_t limit, const char* too_long) {
  std::string text;
  // Blanks are skipped before the text, but kept within it.
  int c = next_nonblank();
  while (c != ';' && c != EOF && c > 0) {
    if (c == '&' && is_digit(peek_nonblank())) {
      const long long code = read_int();
      // Just the low byte is kept. "&59" puts a semicolon into the text without ending it, as ".,
      // " without the blank does.
      text.push_back(static_cast<char>(code & 0xff));
    } else if (c == '.' && peek_nonblank() == ',') {
      input_getc();
      text.push_back(';');
    } else {
      text.push_back(c == '\r' ? ' ' : static_cast<char>(c));
    }
    // A limit of 0 means no limit, and too_long is then unused.
    if (limit && text.size() > limit) err_abort(too_long);
    c = input_getc();
  }
  // Gives back the character that ended the text, so the semicolon is still there to close the
  // command.
  input_ungetc();
  return text;
}

// The fallback serves when no code is given at all; a code that is given but unreadable becomes
// plain black with width 1.
ColourCode read_drawing_colour(const char* fallback) {
  if (peek_nonblank() != '(') return parse_colour_code(fallback);
  std::string text;
  for (int c = next_nonblank(); c != ')' && c != ';' && c != EOF && c > 0; c = input_getc()) {
    text.push_back(static_cast<char>(c));
    if (text.size() > 255) err_abort("Color code too long (max. 255 characters)");
  }
  text.push_back(')');
  const ColourCode code = parse_colour_code(text);
  return code.ok ? code : parse_colour_code("(0,0,0,1)");
}

void user_svg_drawing() {
  if (!picture.open)
    err_abort("To use \"ttag &+\" you must have saved coordinates\n(with xysave) in a previous call to \"ttag &\"");
  read_word();
  const std::string word = token;
  if (word == "write") {
    const std::string raw = read_drawing_text(0, nullptr);
    // The text goes in unescaped, since it is meant to be SVG itself. Passing it through "%s"
    // keeps its percent signs from being taken as formats.
    put("%s\n", raw.c_str());
  } else if (word == "text") {
    const double x = read_option_real("Expected coordinates");
    const double y = read_option_real("Expected coordinates");
    const ColourCode c = read_drawing_colour("(0,0,0,12:2)");
    const std::string text = read_drawing_text(1024, "Text to write too long (max. 1024)");
    const int font = c.width >= 0 ? c.width : 12;
    const int pen = c.length >= 0 ? static_cast<int>(c.length) : 2;
    // Font and pen are set by a new group that replaces the current one. It stays open, so later
    // additions fall into it and the closing tags still match.
    put("</g>\n<g stroke-width=\"%i\" stroke=\"black\" font-family=\"Verdana\" font-size=\"%i\">\n", pen, font);
    put("<text x=\"%.2f\" y=\"%.2f\" style=\"stroke:rgb(%i,%i,%i)\">%s</text>\n", x, y, c.r, c.g, c.b,
        svg_escape(text).c_str());
  } else if (word == "line") {
    double v[4];
    for (double& d : v) d = read_option_real("Expected coordinates");
    const ColourCode c = read_drawing_colour("(0,0,0,1)");
    const int width = c.width >= 0 ? c.width : 1;
    if (c.dashed)
      put("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"  stroke=\"rgb(%i,%i,%i)\" "
          "style=\"stroke-dasharray:5 3\" stroke-width=\"%i\"/>\n",
          v[0], v[1], v[2], v[3], c.r, c.g, c.b, width);
    else
      put("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"  stroke=\"rgb(%i,%i,%i)\" stroke-width=\"%i\"/>\n",
          v[0], v[1], v[2], v[3], c.r, c.g, c.b, width);
  } else if (word == "rect") {
    double v[4];
    for (double& d : v) d = read_option_real("Expected coordinates");
    const ColourCode c = read_drawing_colour("(0,0,0,1)");
    // No fill, so that whatever the rectangle surrounds stays visible. The four numbers are x, y,
    // width and height, not two corners as for "line".
    put("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" style=\"fill:none;stroke:", v[0], v[1], v[2], v[3]);
    put("rgb(%i,%i,%i);stroke-width:%.2f", c.r, c.g, c.b, c.width >= 0 ? static_cast<double>(c.width) : 1.0);
    if (c.dashed) put(";stroke-dasharray:5 3");
    put("\" />\n");
  } else {
    err_abort("Expected option (\"write\", \"line\" , \"text\", \"rect\")");
  }
}

}  // namespace


// Nothing is lost on disk by this, since the file was written in full after each drawing command.
void close_tag_svg_file() { picture.close(); }

void write_tags_svg() {
  if (peek_nonblank() == '+') {
    next_nonblank();
    user_svg_drawing();
    picture.write();
    return;
  }
  if (!tree_tags_present) err_abort("No tree-tags defined!");
  // The old picture is given up before the name and options are read, so nothing can be added to
  // it if this command fails.
  picture.close();
  if (read_word() == 0) err_abort("Must give name of file");
  const std::string name = forward_slashes(token);
  // Options come before the file is opened, so a wrong one is reported without touching the named
  // file.
  read_options();
  open_picture(name);
  draw_tagged_tree();
  picture.write();
  out_printf("Saved tagged tree (SVG picture) to file %s\n", name.c_str());
}

// Holds a full copy of the settings for as long as the KeepTagSvgOptions object lives. The open
// picture and xysave_var are not part of it.
struct KeepTagSvgOptions::Saved {
  SvgSettings options;
};

KeepTagSvgOptions::KeepTagSvgOptions() : saved_(std::make_unique<Saved>(Saved{settings})) {}

// Puts back the values found at construction, undoing option changes made in between, including
// switches that no option word can turn off.
KeepTagSvgOptions::~KeepTagSvgOptions() { settings = saved_->options; }
