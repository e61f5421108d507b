// The landmark map and score reports of `lmark`.
#include <cstdio>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "interp/tree_report_settings.h"
#include "engine/optimisation.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tables.h"
#include "interp/tree_diagram.h"
#include "interp/tree_report_settings.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_blocks.h"
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_optimiser.h"
#include "landmarks/landmark_scores.h"
#include "landmarks/landmark_views.h"
#include "landmarks/lmark_command.h"
#include "interp/tree_report_settings.h"
#include <algorithm>
#include "weights/implied_weights.h"

namespace {

// Makes tree t current: its taxa checked, its node lists built, its root
// checked for a basal dichotomy.
const int* take_tree(int t) {
  const int* tree = tree_buffer[t];
  require_trees_match_taxa(tree);
  build_node_lists(node_list, tree);
  check_basal_dichotomy();
  return tree;
}

// Flags the chosen trees by number. With no list, or one that selects nothing, every tree is
// chosen. One following slash is consumed, so that the character list can be read next.
std::vector<signed char> read_tree_list() {
  std::vector<signed char> trees(static_cast<size_t>(ntrees) + 1, 0);
  const int c = peek_nonblank();
  if (c == '/' || c == ';' || parse_list(trees.data(), ntrees, "tree", nullptr) == 0)
    for (int t = 0; t < ntrees; ++t) trees[static_cast<size_t>(t)] = 1;
  if (peek_nonblank() == '/') input_getc();
  return trees;
}

// The characters chosen (all when no list is given).
std::vector<signed char> read_char_list() {
  std::vector<signed char> chars(static_cast<size_t>(nchar) + 1, 0);
  const int c = peek_nonblank();
  // A slash is left unread here, because report_landmark_scores looks for it as the start of its
  // landmark list.
  if (c == ';' || c == '/' || c <= 0) {
    for (int i = 0; i < nchar; ++i) chars[static_cast<size_t>(i)] = 1;
  } else {
    parse_list(chars.data(), nchar, "character", char_names);
  }
  return chars;
}

// The reports call this before reading their lists, since it establishes the trees and the
// landmark records they index.
void common_preparation() {
  need_trees();
  prepare_optimization();
  clear_node_labels();
}

// e / (k + e) of a landmark's score, after lowering its minimum.
double landmark_fit(LandmarkRecord& r, double x) {
  // Must come before the subtraction: a score below the stored minimum would otherwise make e
  // negative.
  update_landmark_minimum(r, x);
  const double e = x - r.minimum;
  return r.eff_weight * e / (kval + e);
}

// Passed by reference through the mapping functions, so one count of landmarks runs on across
// characters and trees.
struct MapProgress {
  int done = 0, steps = 0;
};

// Tests that c is chosen, active and a landmark configuration. The viewer and the plain loop both
// select through this, and report_lmark_map counts its points by the same three conditions.
bool mapped_character(const std::vector<signed char>& chars, int c) {
  return chars[static_cast<size_t>(c)] > 0 && char_records[c].active && landmark_config_of(c) >= 0;
}

// Maps the landmarks of character c on tree t (the tree made current),
// prints what the settings ask and returns the character's score.
double map_character(const int* tree, int t, int c, int points, MapProgress& progress) {
  const int k = landmark_config_of(c);
  seed_landmark_random(-1);
  double s = 0;
  LandmarkRecord* records = landmark_records + config_first_landmark[k];
  for (int p = 0; p < config_npoints[k]; ++p) {
    LandmarkRecord& r = records[p];
    // Records without node points add nothing to the score and do not advance the progress count.
    if (!r.node_points) continue;
    progress_update(progress.done++, progress.steps, "Mapping");
    // Seeded again for each landmark, so that its random steps do not run on from those of the
    // landmark before it.
    seed_landmark_random(-1);
    const double x = optimize_landmark(tree, r);
    // Under implied weighting the sum is of weighted fits, otherwise of plain lengths.
    s += kimp_on ? landmark_fit(r, x) : x;
  }
  if (lmark_showhtus) {
    progress_end();
    out_printf("TOTAL (tree %i, char. %i, %i points): %f", t, c, points, s);
    out_newline();
  }
  // Has to follow the loop, as it works from the node points that optimize_landmark has just
  // written into these records.
  print_htu_points(tree, records, config_npoints[k]);
  return s;
}

// The map with the landmark viewer: one picture per tree and character,
// in order, the viewer's answer going to the next or the previous picture.
void show_maps_in_viewer(const std::vector<signed char>& trees, const std::vector<signed char>& chars, int points,
                         MapProgress& progress, std::vector<double>& scores) {
  struct Picture {
    int tree, chr;
  };
  // The whole sequence is laid out beforehand so that the viewer can step both ways. Trees 0 and 1
  // with characters 3 and 5 give (0,3), (0,5), (1,3), (1,5).
  std::vector<Picture> pictures;
  for (int t = 0; t < ntrees; ++t)
    if (trees[static_cast<size_t>(t)] > 0)
      for (int c = 0; c < nchar; ++c)
        if (mapped_character(chars, c)) pictures.push_back({t, c});
  std::vector<std::vector<double>> char_scores(static_cast<size_t>(ntrees), std::vector<double>(static_cast<size_t>(nchar), 0.0));
  // The destructor releases the preparation on leaving the function, after the last picture has
  // used the records.
  struct Release {
    ~Release() { release_stale_landmark_preparation(); }
  } release;
  for (size_t i = 0; i < pictures.size();) {
    const Picture& picture = pictures[i];
    // The tree is made current again for each picture, because a step back or forward may change
    // trees and the node lists hold one tree at a time.
    const int* tree = take_tree(picture.tree);
    const double s = map_character(tree, picture.tree, picture.chr, points, progress);
    // Stored by assignment and summed afresh below, so a picture visited twice is still counted
    // once in its tree's total.
    char_scores[static_cast<size_t>(picture.tree)][static_cast<size_t>(picture.chr)] = s;
    if (!lmark_showhtus) {
      double total = 0;
      for (double v : char_scores[static_cast<size_t>(picture.tree)]) total += v;
      scores[static_cast<size_t>(picture.tree)] = total;
    }
    const int k = landmark_config_of(picture.chr);
    LandmarkRecord* records = landmark_records + config_first_landmark[k];
    char caption[200];
    std::snprintf(caption, sizeof caption, "%30sTree %i, char. %i, %i points (score: %.*f)", "", picture.tree, picture.chr,
                  config_npoints[k], std::clamp(float_precision, 0, float_precision_max), s);
    const int answer = landmark_views.show(tree, records, config_npoints[k], caption);
    // An answer of -1 steps back, and on the first picture it maps and shows that one again. Any
    // other answer moves on, which ends the loop after the last picture.
    if (answer == -1) {
      if (i > 0) --i;
    } else {
      ++i;
    }
  }
}

}  // namespace

// Maps the chosen landmark characters on the chosen trees, through the viewer when it is running
// in a graphic window and in a plain loop otherwise. A table of tree scores follows unless
// lmark_showhtus is set, in which case map_character has already printed the totals.
void report_lmark_map() {
  common_preparation();
  const std::vector<signed char> trees = read_tree_list();
  const std::vector<signed char> chars = read_char_list();
  bool any = false;
  for (int c = 0; c < nchar; ++c) any = any || chars[static_cast<size_t>(c)] > 0;
  if (!any) err_abort("No landmark character specified");
  int points = 0;
  for (int c = 0; c < nchar; ++c) {
    if (chars[static_cast<size_t>(c)] <= 0 || !char_records[c].active) continue;
    const int k = landmark_config_of(c);
    if (k < 0) {
      // The flag outlives the call, so the warning is given once and names only the first such
      // character met.
      if (!non_landmark_warned) warn_printf("Some characters (e.g. %i) are not landmark configs; they'll be skipped", c);
      non_landmark_warned = true;
      continue;
    }
    points += config_npoints[k];
  }
  // Trees that are not mapped keep -1.0 in the score table.
  std::vector<double> scores(static_cast<size_t>(ntrees) + 1, -1.0);
  int chosen_trees = 0;
  for (int t = 0; t < ntrees; ++t) chosen_trees += trees[static_cast<size_t>(t)] > 0;
  MapProgress progress{0, points * chosen_trees};
  if (graphic_tree_window && landmark_views.running()) {
    show_maps_in_viewer(trees, chars, points, progress, scores);
  } else {
    for (int t = 0; t < ntrees; ++t) {
      if (trees[static_cast<size_t>(t)] <= 0) continue;
      const int* tree = take_tree(t);
      double total = 0;
      bool optimised = false;
      for (int c = 0; c < nchar; ++c) {
        if (!mapped_character(chars, c)) continue;
        optimised = true;
        total += map_character(tree, t, c, points, progress);
        if (!lmark_showhtus) scores[static_cast<size_t>(t)] = total;
      }
      // Whether a character is mapped does not depend on the tree, so if the first chosen tree had
      // none, the later ones would have none either.
      if (!optimised) break;
    }
  }
  progress_end();
  if (!lmark_showhtus) {
    std::snprintf(table_title, sizeof table_title, "Score for %i landmark points%s", points, kimp_on ? " (weighted)" : "");
    print_real_table(0, ntrees, scores.data());
  }
}

// Prints one table per tree and character, with an entry for each landmark and the character's sum
// in the title. Unlike the map, it can be limited to some landmarks by a list after a second
// slash.
void report_landmark_scores() {
  common_preparation();
  const std::vector<signed char> trees = read_tree_list();
  std::vector<signed char> chars = read_char_list();
  // One landmark list serves all chosen characters, so it is sized for the largest configuration.
  // With configurations of 5 and 8 points, choosing landmark 6 affects only the second.
  int largest = 0;
  for (int c = 0; c < nchar; ++c) {
    const int k = landmark_config_of(c);
    if (chars[static_cast<size_t>(c)] > 0 && k >= 0 && config_npoints[k] > largest) largest = config_npoints[k];
  }
  std::vector<signed char> points(static_cast<size_t>(largest) + 1, 1);
  if (peek_nonblank() == '/') {
    input_getc();
    std::vector<char*> names = get_point_names(chars.data());
    std::vector<signed char> listed(static_cast<size_t>(largest) + 1, 0);
    // The list replaces the default only when it selects something; an empty one leaves all
    // landmarks chosen.
    if (parse_list(listed.data(), largest, "landmark", names.empty() ? nullptr : names.data()) != 0) points = listed;
  }
  int total_points = 0;
  for (int c = 0; c < nchar; ++c) {
    const int k = landmark_config_of(c);
    if (chars[static_cast<size_t>(c)] > 0 && k >= 0 && char_records[c].active) total_points += config_npoints[k];
  }
  int done = 0;
  for (int t = 0; t < ntrees; ++t) {
    if (trees[static_cast<size_t>(t)] <= 0) continue;
    const int* tree = take_tree(t);
    // A table stays empty for a character that is not reported, which is how the printing loop
    // below knows to skip it.
    std::vector<std::vector<double>> tables(static_cast<size_t>(nchar));
    std::vector<double> char_scores(static_cast<size_t>(nchar), 0.0);
    for (int c = 0; c < nchar; ++c) {
      const int k = landmark_config_of(c);
      if (chars[static_cast<size_t>(c)] <= 0 || k < 0 || !char_records[c].active) continue;
      std::vector<double>& table = tables[static_cast<size_t>(c)];
      // Landmarks left out by the list, or without node points, keep -1.0 in the table and are not
      // added to the character's score.
      table.assign(static_cast<size_t>(config_npoints[k]), -1.0);
      seed_landmark_random(-1);
      LandmarkRecord* records = landmark_records + config_first_landmark[k];
      for (int p = 0; p < config_npoints[k]; ++p) {
        LandmarkRecord& r = records[p];
        if (points[static_cast<size_t>(p)] <= 0 || !r.node_points) continue;
        progress_update(done++, total_points, "Mapping");
        seed_landmark_random(-1);
        const double x = optimize_landmark(tree, r);
        const double entry = kimp_on ? landmark_fit(r, x) : x;
        table[static_cast<size_t>(p)] = entry;
        char_scores[static_cast<size_t>(c)] += entry;
      }
    }
    progress_end();
    for (int c = 0; c < nchar; ++c) {
      if (tables[static_cast<size_t>(c)].empty()) continue;
      const double s = char_scores[static_cast<size_t>(c)];
      if (char_names && char_names[c] && *char_names[c])
        std::snprintf(table_title, sizeof table_title, "Tree %i, ch. %i - %s (score %.6f)", t, c, char_names[c], s);
      else
        std::snprintf(table_title, sizeof table_title, "Tree %i, ch. %i (score %.6f)", t, c, s);
      print_real_table(0, static_cast<int>(tables[static_cast<size_t>(c)].size()), tables[static_cast<size_t>(c)].data());
    }
  }
}

// Optimises one landmark n times on one tree, each time into a separate copy of its record, then
// reports the average and range of the lengths and shows the copies together. Arguments are read
// in the order replications, tree, configuration, point.
void report_multimap() {
  if (config_count == 0) err_abort("No landmark characters to map");
  const long long n = read_int();
  if (n <= 0 || n > 10000) err_abort("Indicate number of replications (0 < N <= 10000)");
  need_trees();
  const long long t = read_int();
  // Checked while still a long long, before the number is narrowed to int for take_tree.
  check_tree_number(t);
  prepare_optimization();
  clear_node_labels();
  const int c = parse_landmark_config();
  const int p = parse_landmark_point(c);
  if (landmark_ambiguity[c]) {
    char letters[4] = {0, 0, 0, 0};
    // The letters are packed one per byte, lowest byte first: 0x434241 unpacks to ABC. The fourth
    // element stays 0 and ends the string.
    for (int i = 0; i < 3; ++i) letters[i] = static_cast<char>((landmark_ambiguity[c] >> (8 * i)) & 0xff);
    warn_printf("Ambiguity in ch. %i is solved as %s;\nOnly remaining ambiguity will be displayed.", c, letters);
  }
  const int* tree = take_tree(static_cast<int>(t));
  // Here c is a character number, so char_config turns it into the configuration index that
  // config_first_landmark needs.
  LandmarkRecord& original = landmark_records[config_first_landmark[char_config[c]] + p];
  std::vector<LandmarkRecord> copies(static_cast<size_t>(n), original);
  std::vector<std::vector<LandmarkPoint>> copy_points(static_cast<size_t>(n));
  for (size_t i = 0; i < copies.size(); ++i) {
    // Copying a record copies only its node_points pointer. Each copy gets its own array here, or
    // every replication would overwrite the points of the one before. copy_points owns the arrays
    // and must live as long as the copies are used; it is sized beforehand, so they stay in place.
    copy_points[i].assign(original.node_points, original.node_points + node_slots + 1);
    copies[i].node_points = copy_points[i].data();
  }
  // Seeded once ahead of the loop and not per copy, unlike the per-landmark seeding in
  // map_character, so the replications draw on from one another.
  seed_landmark_random(-1);
  // Takes the three settings as they stand when the object is made, so it has to be declared
  // before the changes below. The destructor puts them back on leaving the function.
  struct Restore {
    int shake = lmark_shake, termpoints = lmark_termpoints, factor_only = factor_only_scores;
    ~Restore() {
      lmark_shake = shake;
      lmark_termpoints = termpoints;
      factor_only_scores = factor_only;
    }
  } restore;
  if (lmark_shake == 0) lmark_shake = 2;
  double smallest = 1e10, largest = -10000.0, sum = 0;
  for (size_t i = 0; i < copies.size(); ++i) {
    progress_update(static_cast<int>(i), static_cast<int>(n), "Working");
    lmark_termpoints = 0;
    factor_only_scores = 1;
    // Always the plain length: no fit is applied here, even under implied weighting.
    const double x = optimize_landmark(tree, copies[i]);
    if (x < smallest) smallest = x;
    if (x > largest) largest = x;
    sum += x;
  }
  progress_end();
  if (char_names && char_names[c] && *char_names[c])
    out_printf("Multiple mapping: tree %lli, ch. %i (%s), land. %i", t, c, char_names[c], p);
  else
    out_printf("Multiple mapping: tree %lli, ch. %i, land. %i", t, c, p);
  if (state_names && state_names[c] && state_names[c][p] && *state_names[c][p]) out_printf(" (%s)", state_names[c][p]);
  out_newline();
  out_printf("%lli replications: average %f (%f - %f)", n, sum / static_cast<double>(n), smallest, largest);
  out_newline();
  if (graphic_tree_window && landmark_views.running()) {
    const int precision = std::clamp(float_precision, 0, float_precision_max);
    char caption[240];
    std::snprintf(caption, sizeof caption, "%30sTree %lli, %lli points (score: %.*f - %.*f)", "", t, n, precision, smallest,
                  precision, largest);
    // The copies are shown as landmarks of their own: their default lines
    // would join unrelated reconstructions.
    struct Keep {
      int factor_only = factor_only_scores, lines = lmark_lines.default_lines;
      ~Keep() {
        factor_only_scores = factor_only;
        lmark_lines.default_lines = lines;
      }
    } keep;
    factor_only_scores = 1;
    lmark_lines.default_lines = 0;
    landmark_views.show(tree, copies.data(), static_cast<int>(copies.size()), caption);
  }
  print_htu_points(tree, copies.data(), static_cast<int>(copies.size()));
  // Kept last, after the viewer and the printing have finished with the copies made from the
  // prepared record.
  release_stale_landmark_preparation();
}

// Gives the cell size along one axis after all nested passes. Each nesting narrows the span to
// lmark_nest_window cells of the previous grid, and the last span is divided into lmark_cells.
// With an extent of 10, 10 cells, a window of 2 and one nesting, the span becomes 2 and the result
// 0.2.
double axis_precision(double extent) {
  double d = extent;
  for (int i = 0; i < lmark_nest; ++i) d = lmark_nest_window * d / lmark_cells;
  return d / lmark_cells;
}

// Needs no trees, since the precision follows from each record's coordinate extent and the grid
// settings alone. The records must be prepared first, as the extents are read from them.
void report_landmark_precision() {
  prepare_optimization();
  out_printf("Precision (X,Y,Z) with current settings:");
  out_newline();
  for (int l = 0; l < search_landmark_count; ++l) {
    const LandmarkRecord& r = landmark_records[l];
    out_printf("   Char. %i (pt. %i): ", r.char_number, r.point);
    out_printf("%f, ", axis_precision(r.max_x - r.min_x));
    out_printf("%f", axis_precision(r.max_y - r.min_y));
    // The z value is printed only for three-dimensional landmarks; others show two values despite
    // the heading.
    if (r.dims == 3) out_printf(", %f", axis_precision(r.max_z - r.min_z));
    out_newline();
  }
}
