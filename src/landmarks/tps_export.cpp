/*
 * Writes the landmark points of one character for the taxa and, when a tree number follows, for
 * that tree's internal nodes too. The arguments are checked first, and the file is discarded
 * before an error is raised. With a tree, scoring comes next: it leaves the ancestral points in
 * landmark_records, from which they are copied into a local table before writing begins. Taxa
 * without an observed landmark get no block.
 */
#include "landmarks/tps_export.h"

#include <cstdio>
#include <vector>

#include "data/dataset.h"
#include "data/landmark_tables.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/readers.h"
#include "interp/tree_vectors.h"
#include "landmarks/landmark_data.h"

namespace {

void write_points(FILE* f, const LandmarkPoint* points, int n, int dims) {
  for (int p = 0; p < n; ++p) {
    std::fprintf(f, " %f %f ", points[p].x, points[p].y);
    if (dims == 3) std::fprintf(f, "%f", points[p].z);
    std::fputs("\n", f);
  }
}

}  // namespace

void write_tps(WrittenFile& file) {
  const long long c = read_int();
  if (c < 0 || c >= nchar) {
    file.discard();
    err_abort("Specify character to save (no valid character specified)");
  }
  const int k = landmark_config_of(static_cast<int>(c));
  if (char_records[c].char_type != type_landmark || k < 0) {
    file.discard();
    err_printf("Character %lli is not a landmark configuration", c);
  }
  // The value -1 stands for no tree: nodes then stays 0, so the last loop writes no ancestral
  // blocks.
  long long t = -1;
  if (is_digit(peek_nonblank())) {
    t = read_int();
    if (ntrees == 0) {
      file.discard();
      err_abort("No trees in memory");
    }
    if (t >= ntrees) {
      file.discard();
      err_printf("Specify tree to save (0-%i)", ntrees - 1);
    }
  }
  const int n = config_npoints[k], dims = config_dims[k];
  const char* header = dims == 3 ? "LM3=%i\n" : "LM=%i\n";
  std::vector<LandmarkPoint> node_points;
  int nodes = 0;
  if (t >= 0) {
    // The optimised points of every node of the tree, taken before anything
    // is written.
    const int* tree = tree_buffer[t];
    prepare_optimization();
    score_tree_by_chars(tree);
    nodes = tree_node_count(tree);
    // Landmarks whose record holds no node points keep missing_point, so a node's block still has
    // n lines. Entries are grouped by node: with n = 10, landmark 3 of node 12 is at 12 * 10 + 3 =
    // 123.
    node_points.assign(static_cast<size_t>(nodes) * static_cast<size_t>(n), missing_point);
    for (int p = 0; p < n; ++p) {
      const LandmarkRecord& r = landmark_records[config_first_landmark[k] + p];
      if (!r.node_points) continue;
      for (int v = ntax; v < nodes; ++v) node_points[static_cast<size_t>(v) * n + p] = r.node_points[v];
    }
  }
  FILE* f = file.get();
  for (int x = 0; x < ntax; ++x) {
    const ConfigPoints& e = config_points[x][k];
    if (!e.points || e.count == 0) continue;
    bool observed = false;
    for (int p = 0; p < n; ++p) observed = observed || e.points[p].x > missing_coord;
    if (!observed) continue;
    std::fprintf(f, header, n);
    write_points(f, e.points, n, dims);
    std::fprintf(f, "ID=%s\n", taxon_names[x]);
  }
  for (int v = ntax; v < nodes; ++v) {
    std::fprintf(f, header, n);
    write_points(f, &node_points[static_cast<size_t>(v) * n], n, dims);
    std::fprintf(f, "ID=HTU_%i\n", v);
  }
  file.close();
  out_printf("Saved landmarks (config. %lli) in TPS format to file %s", c, file.name().c_str());
  if (t >= 0) out_printf(",\nincluding ancestral configs. for tree %lli", t);
  out_newline();
}
