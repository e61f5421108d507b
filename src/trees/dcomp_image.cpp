/*
 * Draws the differences between two data sets as an SVG image and prints tables that count them.
 * write_difference_image first measures everything into an ImageLayout, then hands that layout to
 * writers that append to one stream: legends with the opening tags, column heads, taxon rows, and
 * last the ellipses and boxes, which therefore lie over the cells. report_scoring_differences
 * works apart from the image and sends its tables to the program's output. Discrete cells pass
 * through fused_cell before they are compared, so that a plain comparison of two bit sets tells
 * whether the scores differ.
 */
#include "trees/dcomp_image.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>

#include "data/continuous.h"
#include "trees/dcomp_landmarks.h"
#include "trees/dcomp_merging.h"
#include "trees/dcomp_tree_fits.h"
#include "data/landmark_tables.h"
#include "interp/written_files.h"
#include "interp/errors.h"
#include "interp/output.h"

namespace {

// A name in an SVG text: no quotes, the three markup characters spelt out,
// bytes above 127 as "_".
std::string svg_label(const std::string& name) {
  // Replacement goes byte by byte: "A&B" gives "A_n_B", and a letter coded in two UTF-8 bytes
  // gives "__". The loop variable is unsigned because the tests above 127 would never hold where
  // plain char is signed. A raw '&' or '<' would break the XML.
  std::string out;
  for (unsigned char c : name) {
    // 145 and 146 must be caught here, since the later test for bytes above 127 would turn them
    // into "_".
    if (c == '"' || c == '\'' || c == 145 || c == 146) continue;
    if (c == '&') out += "_n_";
    else if (c == '<') out += "_smaller_than_";
    else if (c == '>') out += "_greater_than_";
    else if (c > 127) out += '_';
    else out += static_cast<char>(c);
  }
  return out;
}

// Lists the set bits, lowest first, so the set with bits 0 and 2 gives "02". States above 9 take
// the characters that follow '9': bit 10 gives ':' and bit 17 gives 'A'. Bits 12 and 14 give '<'
// and '>', so the result has to go through svg_label. An empty set gives an empty string.
std::string state_digits(uint32_t set) {
  std::string s;
  for (int k = 0; k < 32; ++k)
    if (set >> k & 1) s += static_cast<char>(48 + k);
  return svg_label(s);
}

// A cell can be unknown in two ways: it equals dcomp_missing, or its cont_high value is at or
// above cont_inapplicable_high.
bool cont_known_cell(uint32_t cell) { return cell != dcomp_missing && cont_high(cell) < cont_inapplicable_high; }

// The forms of a label and of an outlined and a filled cell box.
constexpr const char* text_form = "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(%i,%i,%i)\">%s</text>\n";
// Takes x, y and one colour. Here y is the top edge, whereas in text_form it is the baseline, so
// callers subtract 7 or 8 from the y of the text beside or around it.
constexpr const char* box_form =
    "<rect x=\"%i\" y=\"%i\" width=\"10\" height=\"8\" stroke=\"rgb(%i,%i,%i)\" style=\"fill:none\" "
    "stroke-width=\"2.5\" />\n";
// Takes the colour twice, first for the outline and then for the fill.
constexpr const char* filled_form =
    "<rect x=\"%i\" y=\"%i\" width=\"10\" height=\"8\" stroke=\"rgb(%i,%i,%i)\" style=\"fill:rgb(%i,%i,%i)\" "
    "stroke-width=\"2.5\" />\n";

// The cells of taxon t in a column: the first file's (fused) and, for a
// paired character, its partner's in the second file.
void pair_cells(const DcompData& d, size_t t, int k, uint32_t& a, uint32_t& b) {
  // For a column of the second file, a is that file's own cell and b stays dcomp_missing. The last
  // argument of fused_cell says whether the cell comes from the second file.
  const CombinedChar& x = d.chars[static_cast<size_t>(k)];
  a = fused_cell(x, d.cells[t][static_cast<size_t>(k)], x.file == 2);
  b = x.partner >= 0 && x.file == 1 ? fused_cell(x, d.cells[t][static_cast<size_t>(x.partner)], true) : dcomp_missing;
}

// Where everything goes in the image: the columns shown (each character of
// the first file and the unpaired ones of the second), a column's width w
// in cells, the top T of the rows, the left edge L of the cells, and the
// label of each column.
struct ImageLayout {
  // Indexes into d.chars in drawing order; labels runs parallel to it.
  std::vector<int> columns;
  std::vector<std::string> labels;
  // The starting values are minimums: a column is at least 2 cells wide, and names get room for at
  // least 12 characters.
  int w = 2, longest = 12;
  // E is the length in bytes of the longest column label, which sets the room kept below the rows
  // and at the right.
  int T = 0, L = 0, E = 0;
  int len1 = 0, len2 = 0;
  int ncols = 0, ntaxa = 0;
  int width = 0, height = 0;
  // Each flag switches on a legend and the space reserved for it; fits also gates the ellipses and
  // the boxes.
  bool cont = false, lmk = false, fits = false;
};

// The order of the steps matters, as each uses earlier results: the columns are chosen first, then
// longest and w are measured, then T and L, then the labels with E, and only then the width and
// height of the image.
ImageLayout image_layout(const DcompData& d) {
  ImageLayout g;
  for (size_t k = 0; k < d.chars.size(); ++k) {
    const CombinedChar& x = d.chars[k];
    // A pair gets one column, under its first-file character. The partner is left out here because
    // its cells are drawn in that same column.
    if (x.info.active && (x.file == 1 || x.partner < 0)) g.columns.push_back(static_cast<int>(k));
  }
  for (const CombinedTaxon& t : d.taxa) g.longest = std::max(g.longest, static_cast<int>(t.name.size()));
  for (size_t t = 0; t < d.taxa.size(); ++t)
    for (int k : g.columns) {
      // Continuous and landmark cells are drawn as boxes of fixed size, so only discrete cells can
      // widen a column.
      if (d.chars[static_cast<size_t>(k)].info.continuous || d.chars[static_cast<size_t>(k)].info.landmark) continue;
      uint32_t a, b;
      pair_cells(d, t, k, a, b);
      // Counts the digits the cell will print. Two different known sets stand side by side, so
      // {0,1} against {2,3} gives n = 4 and w = 3, a column 36 units wide. Equal sets are printed
      // once and counted once.
      int n = 1;
      if (a != dcomp_missing && b != dcomp_missing && a != b) n = std::popcount(a) + std::popcount(b);
      else if (a != dcomp_missing) n = std::popcount(a);
      else if (b != dcomp_missing) n = std::popcount(b);
      g.w = std::max(g.w, n - 1);
    }
  // o grows by one for each power of ten that both files' character counts exceed: 120 and 95 give
  // 2, since 95 stops the loop at 100.
  int o = 1;
  for (int p = 10; p < d.files[0].nchar && p < d.files[1].nchar; p *= 10) ++o;
  g.cont = d.ncont() > 0;
  for (const CombinedChar& x : d.chars) g.lmk |= x.info.landmark != 0;
  // Room above the rows for the legends, the rows of marks and the slanted column numbers. With o
  // = 2, continuous characters and no landmarks, T is 200 + 24 + 24 + 32 = 280.
  g.T = 200 + 12 * o + 24 + (g.cont ? 32 : 0) + (g.lmk ? 16 : 0);
  g.L = 12 * g.longest + 25;
  g.len1 = static_cast<int>(dcomp_name1.size());
  g.len2 = static_cast<int>(dcomp_name2.size());
  for (int k : g.columns) {
    const CombinedChar& x = d.chars[static_cast<size_t>(k)];
    std::string label = svg_label(x.info.name) + " ";
    if (x.info.continuous) {
      label += "(continuous)";
    } else if (x.info.landmark) {
      label += "(landmark)";
    } else {
      const DcompChar* partner =
          x.partner >= 0 && x.file == 1 ? &d.chars[static_cast<size_t>(x.partner)].info : nullptr;
      // A cell is a set of 32 bits, so a state past 31 has no place in it and is not listed.
      for (int st = 0; st < fused_state_count(x, partner) && st < 32; ++st) {
        if (st) label += ", ";
        label += std::to_string(st) + " " + svg_label(fused_state_name(x, partner, st));
      }
    }
    g.E = std::max(g.E, static_cast<int>(label.size()));
    g.labels.push_back(label);
  }
  g.ncols = static_cast<int>(g.columns.size());
  g.ntaxa = static_cast<int>(d.taxa.size());
  // The labels slope at 60 degrees, so a label reaches about half its length to the right, hence E
  // / 2 here, but most of its length downwards, hence the full E in the height.
  g.width = 12 * (g.longest + g.ncols * g.w) + 16 * (g.E / 2) + 25;
  g.fits = !d.fit_ranges.empty();
  // A legend in use can widen the image but never narrow it.
  if (g.fits) g.width = std::max(g.width, 24 * std::max(g.len1, g.len2) + 266);
  if (g.cont) g.width = std::max(g.width, 12 * (g.len1 + g.len2 + 39));
  if (g.lmk) g.width = std::max(g.width, 12 * (g.len1 + g.len2 + 39) + 600);
  g.height = 12 * g.E + 16 * g.ntaxa + g.T;
  return g;
}

// The file's header and the legends: the two files' colours, the codes of
// continuous and landmark cells, and the lines of the favoured trees.
void write_image_legends(FILE* f, const ImageLayout& g) {
  // Opens the svg and g elements that write_difference_image closes after the last writer, so this
  // must be the first output to the stream.
  std::fprintf(f, "<?xml version=\"1.0\"?>\n<svg width=\"%i\" height=\"%i\" xmlns=\"http://www.w3.org/2000/svg\">\n",
               g.width, g.height);
  std::fprintf(f, "<g stroke-width=\"1\" stroke=\"black\" font-family=\"Verdana\" font-size=\"12\">\n");
  std::fprintf(f, text_form, 10, 26, 255, 0, 0, svg_label(dcomp_name1).c_str());
  std::fprintf(f, text_form, 10, 42, 0, 0, 255, svg_label(dcomp_name2).c_str());
  std::fprintf(f, "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(0,0,0)\">BOTH</text>\n", 10, 58);
  if (g.cont) {
    std::fprintf(f, "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(0,0,0)\">Continuous Codes:</text>\n", 10, 80);
    // The entries after the file names shift with the names' lengths, at 12 units a character. A
    // first name of 10 characters puts the second file's entry at 12 * 10 + 454 = 574.
    struct Legend {
      int x, r, g, b;
      std::string text;
    } legends[] = {{214, 0, 0, 0, "Equal"},
                   {310, 180, 0, 180, "Different"},
                   {430, 255, 0, 0, svg_label(dcomp_name1)},
                   {12 * g.len1 + 454, 0, 0, 255, svg_label(dcomp_name2)}};
    for (const Legend& l : legends) {
      std::fprintf(f, box_form, l.x, 80 - 7, l.r, l.g, l.b);
      std::fprintf(f, text_form, l.x + 14, 80, 0, 0, 0, l.text.c_str());
    }
  }
  if (g.lmk) {
    std::fprintf(f, "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(0,0,0)\">Landmark Codes:</text>\n", 10, 96);
    // Same places as in the continuous legend, so the two line up when both are shown, with a
    // fifth entry for configurations that agree only after one is moved onto the other.
    struct Legend {
      int x, r, g, b;
      std::string text;
    } legends[] = {{214, 0, 0, 0, "Equal"},
                   {310, 180, 0, 180, "Different"},
                   {430, 255, 0, 0, svg_label(dcomp_name1)},
                   {12 * g.len1 + 454, 0, 0, 255, svg_label(dcomp_name2)},
                   {12 * (g.len1 + g.len2) + 478, 80, 80, 80, "Unaligned"}};
    for (const Legend& l : legends) {
      std::fprintf(f, filled_form, l.x, 96 - 7, l.r, l.g, l.b, l.r, l.g, l.b);
      std::fprintf(f, text_form, l.x + 14, 96, 0, 0, 0, l.text.c_str());
    }
  }
  if (g.fits) {
    // Starts to the right of the longer file name, because the two names stand on the same lines,
    // at 26 and 42.
    const int X = 12 * std::max(g.len1, g.len2) + 50;
    std::fprintf(f, "<line x1=\"%i\" y1=\"%i\" x2=\"%i\" y2=\"%i\" stroke=\"rgb(0,0,0)\" stroke-width=\"2.5\" />\n", X,
                 26, X + 60, 26);
    std::fprintf(f,
                 "<line x1=\"%i\" y1=\"%i\" x2=\"%i\" y2=\"%i\" stroke-dasharray=\"5,1\" stroke=\"rgb(0,0,0)\" "
                 "stroke-width=\"2.5\" />\n",
                 X, 42, X + 60, 42);
    std::fprintf(f, "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(0,0,0)\">favoring trees in %s</text>\n", X + 70, 26,
                 svg_label(dcomp_name1).c_str());
    std::fprintf(f, "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(0,0,0)\">favoring trees in %s</text>\n", X + 70, 42,
                 svg_label(dcomp_name2).c_str());
  }
}

// The rows naming what is compared, and each column's marks, number and
// states.
void write_column_heads(FILE* f, const DcompData& d, const ImageLayout& g) {
  const int w = g.w, T = g.T, L = g.L, ncols = g.ncols, ntaxa = g.ntaxa;
  std::fprintf(f, "<text x=\"%i\" y=\"%i\">Similarities (-) and Differences (X):</text>\n", 10, T - 80);
  std::fprintf(f, "<text x=\"%i\" y=\"%i\">Settings</text>\n", 10, T - 64);
  std::fprintf(f, "<text x=\"%i\" y=\"%i\">State Order</text>\n", 10, T - 48);
  std::fprintf(f, "<text x=\"%i\" y=\"%i\">Weights</text>\n", 10, T - 32);
  for (int i = 0; i < ncols; ++i) {
    const CombinedChar& x = d.chars[static_cast<size_t>(g.columns[static_cast<size_t>(i)])];
    // The middle of the column, about which the cells are centred. The rows, ellipses and boxes
    // work out the same position for themselves, so a change here has to be made there too, or the
    // marks no longer meet their cells.
    const int cx = L + i * 12 * w;
    const unsigned char flags = x.flags;
    // In flags, bit 4 stands for settings, bit 2 for state order and bit 8 for weights; a set bit
    // is shown as a difference.
    std::fprintf(f, "<text x=\"%i\" y=\"%i\">%s</text>\n", cx - 4, T - 64, flags & 0x04 ? "X" : "-");
    std::fprintf(f, "<text x=\"%i\" y=\"%i\">%s</text>\n", cx - 4, T - 48, flags & 0x02 ? "X" : "-");
    std::fprintf(f, "<text x=\"%i\" y=\"%i\">%s</text>\n", cx - 4, T - 32, flags & 0x08 ? "X" : "-");
    const int lx = cx + 3, ly = T - 96;
    // The heading joins numbers with "=": the column's place counted from 0, then the first file's
    // index in red and the second's in blue. Column 5 pairing characters 7 and 9 reads "5=7=9".
    // The text element opened here is closed by whichever branch follows.
    std::fprintf(f, "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(100,50,110)\" transform=\"rotate(-60,%i,%i)\">%i=", lx,
                 ly, lx, ly, i);
    if (x.file == 1 && x.partner >= 0)
      std::fprintf(
          f, "<tspan style=\"stroke:rgb(255,0,0)\">%i=</tspan><tspan style=\"stroke:rgb(0,0,255)\">%i</tspan></text>\n",
          x.index, d.chars[static_cast<size_t>(x.partner)].index);
    else if (x.file == 1) std::fprintf(f, "<tspan style=\"stroke:rgb(255,0,0)\">%i</tspan></text>\n", x.index);
    else std::fprintf(f, "<tspan style=\"stroke:rgb(0,0,255)\">%i</tspan></text>\n", x.index);
    // Black for a pair, red or blue for a character that only the first or the second file has.
    const int r = x.partner >= 0 ? 0 : x.file == 1 ? 255 : 0, b = x.partner < 0 && x.file == 2 ? 255 : 0;
    const int ny = T + 16 * ntaxa;
    std::fprintf(f, "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(%i,%i,%i)\" transform=\"rotate(60,%i,%i)\">%s</text>\n",
                 cx, ny, r, 0, b, cx, ny, g.labels[static_cast<size_t>(i)].c_str());
  }
}

// A row per taxon: its name, then each column's cell, coloured by the file
// it comes from.
void write_taxon_rows(FILE* f, const DcompData& d, const ImageLayout& g) {
  const std::vector<int>& columns = g.columns;
  const int w = g.w, T = g.T, L = g.L, ncols = g.ncols, ntaxa = g.ntaxa;
  for (int t = 0; t < ntaxa; ++t) {
    const CombinedTaxon& taxon = d.taxa[static_cast<size_t>(t)];
    const int y = T + 16 * t;
    // 0 means that both files have the taxon, 1 only the first and 2 only the second.
    const int origin = taxon.origin();
    std::fprintf(f, "<text x=\"10\" y=\"%i\" style=\"stroke:rgb(%i,%i,%i)\">%s</text>\n", y, origin == 1 ? 255 : 0, 0,
                 origin == 2 ? 255 : 0, svg_label(taxon.name).c_str());
    for (int i = 0; i < ncols; ++i) {
      const int k = columns[static_cast<size_t>(i)];
      const CombinedChar& x = d.chars[static_cast<size_t>(k)];
      const int cx = L + i * 12 * w;
      // Draws an unknown cell in grey, tinted red or blue when the taxon or the character belongs
      // to one file only. A taxon of the first file in a column of the second gets both tints,
      // (255,160,255).
      auto question = [&] {
        const int red = origin == 1 || (x.file == 1 && x.partner < 0) ? 255 : 160;
        const int blue = origin == 2 || x.file == 2 ? 255 : 160;
        std::fprintf(f, "<text x=\"%i\" y=\"%i\" text-anchor=\"middle\" style=\"stroke:rgb(%i,%i,%i)\">?</text>\n", cx,
                     y, red, 160, blue);
      };
      // The landmark and continuous branches leave through continue, so the code after them deals
      // with discrete characters only.
      if (x.info.landmark) {
        static const std::vector<LandmarkPoint> none;
        // configs is indexed by character and then by taxon, the reverse of cells.
        const auto& a = d.configs[static_cast<size_t>(k)][static_cast<size_t>(t)];
        const auto& b = x.file == 1 && x.partner >= 0 ? d.configs[static_cast<size_t>(x.partner)][static_cast<size_t>(t)]
                                                      : none;
        // Within this block g is the green component and hides the layout, so layout values have
        // to come from the copies made at the top.
        int r = 0, g = 0, bl = 0;
        if (a.empty() && b.empty()) {
          std::fprintf(f, "<text x=\"%i\" y=\"%i\" text-anchor=\"middle\" style=\"stroke:rgb(160,160,160)\">?</text>\n", cx,
                       y);
        } else {
          if (x.file == 2 || a.empty()) bl = 255;
          else if (b.empty()) r = 255;
          else {
            // info.landmark serves as the number of dimensions. Outcome 0 leaves the box black for
            // equal, 1 makes it purple, and 2 grey, matching the legend's "Unaligned".
            const int outcome = compare_configurations(a, b, x.info.landmark);
            if (outcome == 1) r = 180, bl = 180;
            else if (outcome == 2) r = g = bl = 80;
          }
        }
        std::fprintf(f, filled_form, cx - 4, y - 8, r, g, bl, r, g, bl);
        continue;
      }
      if (x.info.continuous) {
        const uint32_t a = d.cells[static_cast<size_t>(t)][static_cast<size_t>(k)];
        const uint32_t b = x.file == 1 && x.partner >= 0
                               ? d.cells[static_cast<size_t>(t)][static_cast<size_t>(x.partner)]
                               : dcomp_missing;
        const bool ka = cont_known_cell(a), kb = cont_known_cell(b);
        if (!ka && !kb) {
          question();
          continue;
        }
        // The stored cells are compared as they are, without fused_cell, so any difference in the
        // value gives purple. A cell known in one file only takes that file's colour.
        int r = 0, g = 0, bl = 0;
        if (x.file == 2 || !ka) bl = 255;
        else if (!kb) r = 255;
        else if (a != b) r = 180, bl = 180;
        std::fprintf(f, box_form, cx - 4, y - 8, r, g, bl);
        continue;
      }
      uint32_t a, b;
      pair_cells(d, static_cast<size_t>(t), k, a, b);
      if (a == dcomp_missing && b == dcomp_missing) {
        question();
      } else if (a != dcomp_missing && b != dcomp_missing && a != b && x.file == 1) {
        std::fprintf(f,
                     "<text x=\"%i\" y=\"%i\" text-anchor=\"middle\" style=\"stroke:rgb(255,0,0)\">%s<tspan "
                     "style=\"stroke:rgb(0,0,255)\">%s</tspan></text>\n",
                     cx, y, state_digits(a).c_str(), state_digits(b).c_str());
      } else {
        // One set is printed here: black if both files agree on it, otherwise in the colour of the
        // file that supplies it.
        int r = 0, bl = 0;
        uint32_t shown = a;
        if (x.file == 2) bl = 255;
        else if (a == dcomp_missing) shown = b, bl = 255;
        else if (b == dcomp_missing && x.partner >= 0) r = 255;
        else if (b == dcomp_missing) r = 255;
        std::fprintf(f, "<text x=\"%i\" y=\"%i\" text-anchor=\"middle\" style=\"stroke:rgb(%i,%i,%i)\">%s</text>\n", cx,
                     y, r, 0, bl, state_digits(shown).c_str());
      }
    }
  }
}

// Ellipses around the cells critical for the tree differences: red for
// the first file's trees, dashed blue for the second's.
void write_critical_cells(FILE* f, const DcompData& d, const ImageLayout& g) {
  const std::vector<int>& columns = g.columns;
  const int w = g.w, T = g.T, L = g.L, ncols = g.ncols, ntaxa = g.ntaxa;
  // Either of bits 1 and 2 in crit_action asks for the ellipses. The table may be empty or have
  // fewer rows than there are taxa, so both cases are checked before it is indexed.
  if (g.fits && (dcomp_options.crit_action & 3) && !d.trees.critical.empty())
    for (int r = 0; r < ntaxa && r < static_cast<int>(d.trees.critical.size()); ++r)
      for (int i = 0; i < ncols; ++i) {
        const int k = columns[static_cast<size_t>(i)];
        const CombinedChar& x = d.chars[static_cast<size_t>(k)];
        if (x.file != 1 || x.partner < 0 || x.info.landmark) continue;
        const unsigned char cell = d.trees.critical[static_cast<size_t>(r)][static_cast<size_t>(k)];
        // Text is placed by its baseline, so the centre is raised by 4 to fall in the middle of
        // the digits.
        const int cx = L + 12 * w * i, cy = T + 16 * r - 4;
        if (cell & 1)
          std::fprintf(f,
                       "<ellipse cx=\"%i\" cy=\"%i\" rx=\"%i\" ry=\"%i\" fill=\"none\" style=\"stroke:rgb(255,0,0)\" "
                       "stroke-width=\"1.5\" />\n",
                       cx, cy, 6 * w, 8);
        // Both bits may be set for one cell. The blue ellipse is the smaller, with w = 2 having
        // radii 10 and 6 against 12 and 8, so the two stay apart.
        if (cell & 2)
          std::fprintf(f,
                       "<ellipse cx=\"%i\" cy=\"%i\" rx=\"%i\" ry=\"%i\" fill=\"none\" style=\"stroke:rgb(0,0,255)\" "
                       "stroke-dasharray=\"2,1\" stroke-width=\"1.5\" />\n",
                       cx, cy, 6 * w - 2, 6);
      }
}

// Boxes around the columns of the characters that favour one file's
// trees: solid for the first file's trees, dashed for the second's.
void write_favouring_columns(FILE* f, const DcompData& d, const ImageLayout& g) {
  const std::vector<int>& columns = g.columns;
  const int w = g.w, T = g.T, L = g.L, ncols = g.ncols, ntaxa = g.ntaxa;
  if (g.fits && (dcomp_options.crit_action & 4))
    for (int i = 0; i < ncols; ++i) {
      const int k = columns[static_cast<size_t>(i)];
      const CombinedChar& x = d.chars[static_cast<size_t>(k)];
      // 0 means that the character favours neither side; otherwise the value names the side, and 2
      // gives a dashed box.
      const int own = favoured_trees(d, k);
      const int partner = x.file == 1 && x.partner >= 0 ? favoured_trees(d, x.partner) : 0;
      // The inner box is shifted by 2.5 and is 4 smaller each way, so it nests in the outer one.
      // With w = 2 and L = 169 the first column's boxes run from 159 to 180 and from 162 to 179.
      // The parameter g is green here, not the layout.
      auto box = [&](int side, int r, int g, int b, bool inner) {
        const double shift = inner ? 2.5 : 0.0;
        const int bx = static_cast<int>(L + 12 * w * i - 6 * w + 2.5 + shift);
        const int by = static_cast<int>(T - 16 + shift);
        const int bw = static_cast<int>(12 * w - 2.5) - (inner ? 4 : 0);
        const int bh = 16 * ntaxa + 8 - (inner ? 4 : 0);
        std::fprintf(f,
                     "<rect x=\"%i\" y=\"%i\" width=\"%i\" height=\"%i\" stroke=\"rgb(%i,%i,%i)\" "
                     "%sstyle=\"fill:none\" stroke-width=\"1.5\" />\n",
                     bx, by, bw, bh, r, g, b, side == 2 ? "stroke-dasharray=\"5,1\" " : "");
      };
      // When both characters of the pair favour the same trees, a single black box speaks for
      // both. Otherwise each one that favours a side gets its own box in its file's colour, the
      // partner's inside.
      if (own && own == partner) {
        box(own, 0, 0, 0, false);
        continue;
      }
      if (own) box(own, x.file == 1 ? 255 : 0, 0, x.file == 1 ? 0 : 255, false);
      if (partner) box(partner, 0, 0, 255, true);
    }
}

}  // namespace

void write_difference_image(const DcompData& d) {
  std::string path = dcomp_out_dir + "matrix_differences.svg";
  WrittenFile file(path, "wb");
  FILE* f = file.get();
  if (!f) {
    warn_user(file.open_failure("Can't open file \"matrix_differences.svg\" for writing"));
    return;
  }
  // Has to come before any output, since the svg tag already needs the final width and height.
  const ImageLayout g = image_layout(d);
  write_image_legends(f, g);
  write_column_heads(f, d, g);
  write_taxon_rows(f, d, g);
  write_critical_cells(f, d, g);
  write_favouring_columns(f, d, g);
  std::fprintf(f, "</g>\n</svg>\n");
  // The writers ignore what fprintf returns, so a failed write is reported only here, when the
  // file is finished.
  int error = 0;
  if (!file.finish(&error)) tell_write_failure(write_failure_text(path, error));
}

void report_scoring_differences(const DcompData& d) {
  if (!dcomp_options.score_report) return;
  // Compares one pair of cells: t1 is the taxon on the side of x, t2 the one on its partner's
  // side, and k is the index of x. x must have a partner. Returns 1 for a difference, and raises
  // actual only if both cells are known; a known cell against a missing one thus adds to the total
  // alone, and two missing cells are no difference.
  auto differs = [&](size_t t1, size_t t2, const CombinedChar& x, int k, int& actual) {
    // The map of states between the two files is the first file's
    // character's, whichever side the count starts from.
    const CombinedChar& y = d.chars[static_cast<size_t>(x.partner)];
    const CombinedChar& map = x.file == 1 ? x : y;
    const uint32_t a = fused_cell(map, d.cells[t1][static_cast<size_t>(k)], x.file == 2);
    const uint32_t b = fused_cell(map, d.cells[t2][static_cast<size_t>(x.partner)], x.file == 1);
    if (a == b) return 0;
    if (a != dcomp_missing && b != dcomp_missing) ++actual;
    return 1;
  };
  // Cuts names to 45 bytes, which keeps them inside the 48-wide field of the table.
  auto short_name = [](const std::string& s) { return s.size() >= 45 ? s.substr(0, 45) : s; };
  out_printf("\n\nNumber of cell-scoring differences in %s\nand %s, per character:\n\n", dcomp_name1.c_str(),
             dcomp_name2.c_str());
  out_string("  Character name                                    numbers   Total  Scores Missing/Not\n\n");
  for (size_t k = 0; k < d.chars.size(); ++k) {
    const CombinedChar& x = d.chars[k];
    // Starting from the first file's character gives each pair one line in the table.
    if (x.file != 1 || x.partner < 0 || x.info.continuous || x.info.landmark) continue;
    out_printf("  %-48s %4i-", short_name(x.info.name).c_str(), x.index);
    out_printf("%-4i  ", d.chars[static_cast<size_t>(x.partner)].index);
    int total = 0, actual = 0;
    for (size_t t = 0; t < d.taxa.size(); ++t)
      if (d.taxa[t].origin() == 0) total += differs(t, t, x, static_cast<int>(k), actual);
    out_printf("%4i ", total);
    out_printf(" %4i %4i\n", actual, total - actual);
  }
  out_printf("\n\nNumber of cell-scoring differences in %s\nand %s, per taxon:\n\n", dcomp_name1.c_str(),
             dcomp_name2.c_str());
  out_string("    Taxon                                               Total Scores Missing/Not\n\n");
  for (size_t t = 0; t < d.taxa.size(); ++t) {
    if (d.taxa[t].origin() != 0) continue;
    const std::string name = d.taxa[t].name.substr(0, 50);
    out_printf("    %-50s  ", name.c_str());
    int total = 0, actual = 0;
    for (size_t k = 0; k < d.chars.size(); ++k) {
      const CombinedChar& x = d.chars[k];
      if (x.partner >= 0 && !x.info.continuous && !x.info.landmark) total += differs(t, t, x, static_cast<int>(k), actual);
    }
    out_printf("%5i ", total);
    out_printf("%5i %5i\n", actual, total - actual);
  }
  std::vector<size_t> only1, only2;
  for (size_t t = 0; t < d.taxa.size(); ++t) {
    if (d.taxa[t].origin() == 1) only1.push_back(t);
    if (d.taxa[t].origin() == 2) only2.push_back(t);
  }
  // The last table sets the taxa of one file against those of the other, so it needs some on both
  // sides.
  if (!only1.empty() && !only2.empty()) {
    // Differences over the first file's matched characters, taxon a in the
    // first file against taxon b in the second.
    auto count = [&](size_t a, size_t b, int& actual) {
      int total = 0;
      actual = 0;
      for (size_t k = 0; k < d.chars.size(); ++k) {
        const CombinedChar& x = d.chars[k];
        if (x.partner >= 0 && !x.info.continuous && !x.info.landmark)
          total += differs(x.file == 1 ? a : b, x.file == 1 ? b : a, x, static_cast<int>(k), actual);
      }
      return total;
    };
    // For each unmatched taxon, the position of its closest counterpart in the other list and the
    // difference count it had. The strict comparison below keeps the earliest one when counts tie.
    std::vector<int> best_a(only1.size(), -1), best_b(only2.size(), -1);
    std::vector<int> low_a(only1.size(), 100000000), low_b(only2.size(), 100000000);
    for (size_t i = 0; i < only1.size(); ++i)
      for (size_t j = 0; j < only2.size(); ++j) {
        int actual;
        const int n = count(only1[i], only2[j], actual);
        if (n < low_a[i]) low_a[i] = n, best_a[i] = static_cast<int>(j);
        if (n < low_b[j]) low_b[j] = n, best_b[j] = static_cast<int>(i);
      }
    out_string(
        "\n\nMinimum scoring differences, for unmatched taxa\n(total/actual scores; * = mutual best matches)\n\n");
    // Builds a staircase of names: name i follows i bars, and each bar stands above the "/" of its
    // column, because a bar group and a table cell are both 10 characters wide.
    for (size_t i = 0; i < only1.size(); ++i) {
      out_string("       ");
      for (size_t r = 0; r < i; ++r) out_string("  |       ");
      out_printf("%s\n", d.taxa[only1[i]].name.c_str());
    }
    out_string("       ");
    for (size_t r = 0; r < only1.size(); ++r) out_string("  |       ");
    out_string("\n");
    for (size_t j = 0; j < only2.size(); ++j) {
      out_string("     ");
      for (size_t i = 0; i < only1.size(); ++i) {
        int actual;
        const int total = count(only1[i], only2[j], actual);
        if (best_a[i] == static_cast<int>(j) && best_b[j] == static_cast<int>(i)) {
          // The star takes one of the four places that "%4i" would fill, so the blanks make up the
          // rest: 7 prints as "  *7" and 42 as " *42".
          if (total < 10) out_string(" ");
          if (total < 100) out_string(" ");
          out_printf("*%i/%-4i ", total, actual);
        } else {
          out_printf("%4i/%-4i ", total, actual);
        }
      }
      out_printf(" %s\n", d.taxa[only2[j]].name.c_str());
    }
  }
  flush_log();
}
