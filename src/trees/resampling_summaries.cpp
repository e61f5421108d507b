// The summaries of resampling replicates: group frequencies, GC values
// (frequency differences) and frequency slopes, each drawn as a tree with
// one value per node. The node texts go to the tree tags when these are
// connected, as every drawn tree's do.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "engine/engine_interface.h"
#include "interp/bits_strings.h"
#include "interp/command_hooks.h"
#include "interp/errors.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/tree_diagram.h"
#include "interp/tree_report_settings.h"
#include "interp/tree_vectors.h"
#include "trees/consensus.h"
#include "trees/group_table.h"
#include "trees/resampling.h"

namespace {


const char* method_name(int method) {
  switch (method) {
    case resample_sym: return "Symmetric Resampling";
    case resample_jak: return "Jacknifing";
    case resample_poisson: return "Poisson Bootstrap";
    default: return "Standard Bootstrap";
  }
}

std::string method_suffix(int method, int probability) {
  std::string text = method_name(method);
  if (method == resample_sym || method == resample_jak) text += " (P=" + std::to_string(probability) + ")";
  return text;
}

void label_node(int v, const char* text) {
  // Before any diagram is set up there may be no label array, and a node may have no slot in it.
  // Such nodes are skipped, and longer texts are cut at twice name_length.
  if (node_labels && v < node_slots && node_labels[v])
    std::snprintf(node_labels[v], usize(2 * name_length), "%s", text);
}

// The consensus builders collapse nothing and read the reference and cut
// given; everything goes back however they end.
struct SummaryBuild {
  // The member initialiser saves the caller's setting before the constructor body clears it, so
  // this must stay an initialiser.
  unsigned char collapse = temp_collapse;
  SummaryBuild(int reference, int cut) {
    temp_collapse = 0;
    consensus_ref_tree = reference;
    consensus_threshold = cut;
    ensure_keep_marks();
    fill_ints(node_keep_marks, node_slots + 1, 1);
  }
  ~SummaryBuild() {
    temp_collapse = collapse;
    consensus_ref_tree = -1;
    progress_end();
  }
};

// Hands the builders a buffer of their own, one byte per node slot, with every positive mark
// reduced to 1. A null list gives all zeros, meaning that nothing is excluded.
std::vector<signed char> exclusion_copy(const signed char* excluded) {
  std::vector<signed char> marks(usize(node_slots) + 1, 0);
  if (excluded)
    for (int t = 0; t < ntax; ++t) marks[usize(t)] = excluded[t] > 0 ? 1 : 0;
  return marks;
}

}  // namespace

// Builds the consensus into out, labels its groups with percentages and returns the sum of the
// unrounded percentages. With a reference, L counts that tree as well as the replicates.
double freq_summary(int method, int reference, int** trees, int L, int* out, int cut, int slot, int probability,
                    signed char* excluded) {
  std::vector<int> values(usize(node_slots) + 1, 0);
  std::vector<signed char> marks = exclusion_copy(excluded);
  {
    SummaryBuild build(reference, cut);
    // The strict builder returns no counts, but a group it keeps is in all L trees, so each gets L
    // and is shown as 100.
    if (cut > 99 && reference < 0) {
      make_strict_consensus(trees, out, L, nullptr, marks.data(), 0);
      for (int v = ntax + 1; v < out[ntax]; ++v) values[usize(v)] = L;
    } else {
      // With a reference tree the groups are the reference's, counted in
      // the replicates only, whatever the cut.
      make_majority_consensus(trees, out, L, nullptr, marks.data(), values.data());
    }
  }
  // Method 4 wants just the tree in out, so labels and diagram are left untouched and the sum is
  // 0.
  if (method == 4) return 0.0;
  // The reference tree is one of the L trees but no replicate, so it leaves the divisor. The floor
  // of 1 below avoids a division by zero when the reference stands alone.
  int R = reference >= 0 ? L - 1 : L;
  if (R <= 0) R = 1;
  const int n = out[ntax];
  clear_node_labels();
  double sum = 0.0;
  for (int v = ntax + 1; v < n; ++v) {
    // The label truncates while the sum does not: 2 of 3 replicates show as 66 but add 66.67. The
    // widening to long long comes before the multiplication, so large counts cannot overflow.
    const long long percent = static_cast<long long>(values[usize(v)]) * 100 / R;
    label_node(v, std::to_string(percent).c_str());
    sum += static_cast<double>(values[usize(v)]) * 100.0 / R;
  }
  std::snprintf(message_buffer, message_buffer_size, "Group freqs., %i replicates, cut=%i (tree %i) - %s", R, cut,
                slot, method_suffix(method, probability).c_str());
  print_tree_diagram(out, ntax);
  return sum;
}

// Follows the same path as freq_summary, but the counts are differences and may be negative, and
// the returned sum keeps their sign.
double gc_summary(int method, int reference, int** trees, int L, int* out, int cut, int slot, int probability,
                  signed char* excluded) {
  std::vector<int> values(usize(node_slots) + 1, 0);
  std::vector<signed char> marks = exclusion_copy(excluded);
  {
    SummaryBuild build(reference, cut);
    make_freqdif_consensus(trees, out, L, nullptr, marks.data(), values.data());
  }
  int R = reference >= 0 ? L - 1 : L;
  if (R <= 0) R = 1;
  const int n = out[ntax];
  clear_node_labels();
  double sum = 0.0;
  for (int v = ntax + 1; v < n; ++v) {
    // Division truncates towards zero: -3 of 10 replicates gives -30, printed as [30], while -1 of
    // 200 gives 0 and is printed without brackets.
    const long long value = static_cast<long long>(values[usize(v)]) * 100 / R;
    char text[32];
    if (value < 0)
      std::snprintf(text, sizeof text, "[%lli]", -value);
    else
      std::snprintf(text, sizeof text, "%lli", value);
    label_node(v, text);
    sum += static_cast<double>(values[usize(v)]) * 100.0 / R;
  }
  std::snprintf(message_buffer, message_buffer_size, "GC values, %i replicates, cut=%i (tree %i) - %s", R, cut, slot,
                method_suffix(method, probability).c_str());
  print_tree_diagram(out, ntax);
  return sum;
}

namespace {

// Whether tree holds a node with exactly the taxa of members (count of
// them): climb from a member until the node holds count terminals.
bool tree_has_group(const int* tree, const std::vector<int>& below, const std::vector<char>& members, int count) {
  // A single member is enough to start from, as any node holding the whole group lies on that
  // member's path to the root. An empty group, or one with no member in this tree, is never found.
  int start = -1;
  for (int t = 0; t < ntax && start < 0; ++t)
    if (members[usize(t)] && tree[t] != 0) start = t;
  if (start < 0) return false;
  const int n = tree[ntax];
  int v = start;
  // Counts grow on the way up, so the climb stops at the first node with at least count terminals.
  // The step limit ends it even if the parent links run in a circle.
  for (int steps = 0; below[usize(v)] < count && v != ntax && steps <= n; ++steps) v = tree[v];
  // For a group of 3, a path whose counts jump from 2 to 5 has no matching node.
  if (below[usize(v)] != count) return false;
  // No non-member below the node: every member is below it and the sizes match.
  for (int t = 0; t < ntax; ++t) {
    if (!members[usize(t)]) continue;
    int u = tree[t];
    if (u == 0) return false;
    int steps = 0;
    while (u != v && u != ntax && steps++ <= n) u = tree[u];
    if (u != v) return false;
  }
  return true;
}

// log of a replicate's weight at probability q against the run's p.
double log_weight(double q, double p, int changed, int unchanged) {
  // The middle probability passed by slope_summary is P itself, so the comparison is exact there
  // and each replicate gets weight 1.
  if (q == p) return 0.0;
  return changed * std::log(q / p) + unchanged * std::log((1 - 2 * q) / (1 - 2 * p));
}

}  // namespace

// Expects the reference in tree_buffer[0] and the replicates in 1 to L - 1, with changed and
// unchanged indexed the same way. Each replicate is reweighted to nearby probabilities instead of
// being resampled again, and the slope is the resulting change in group frequency.
void slope_summary(int method, int L, const int* changed, const int* unchanged, int probability, int* out) {
  std::snprintf(message_buffer, message_buffer_size, "Frequency slopes, %i replicates (tree 0) - %s", L - 1,
                method_suffix(method, probability).c_str());
  // message_buffer is shared with other output, so the title is kept aside and put back just
  // before the diagram is drawn.
  const std::string title = message_buffer;
  for (int i = 1; i < L; ++i)
    if (changed[i] + unchanged[i] != changed[0] + unchanged[0])
      err_abort("All trees must have the same partitions changed/unchanged chars.");
  const int* reference = tree_buffer[0];
  const int n = reference[ntax];
  std::vector<std::vector<int>> below(usize(L), std::vector<int>(usize(node_slots) + 1, 0));
  for (int i = 0; i < L; ++i) count_terminals_below(tree_buffer[i], below[usize(i)].data());
  const double P = probability / 100.0;
  // The outer values lie half a percentage point to each side: 36 gives 0.355, 0.36 and 0.365.
  // F[2] - F[0] thus spans exactly one point.
  const double qs[3] = {(probability - 0.5) / 100.0, P, (probability + 0.5) / 100.0};
  std::vector<double> slope(usize(node_slots) + 1, 0.0);
  std::vector<int> removed(usize(node_slots) + 1, 0);
  std::vector<char> members(usize(ntax), 0);
  // The curves are shown group by group until the user declines more.
  bool show_graphs = graphic_tree_window != 0;
  for (int j = n - 1; j > ntax; --j) {
    progress_update(n - 1 - j, n - ntax - 1, "Calculating slopes");
    std::fill(members.begin(), members.end(), 0);
    int size = 0;
    for (int t = 0; t < ntax; ++t) {
      if (reference[t] == 0) continue;
      int v = reference[t];
      for (int steps = 0; v != j && v != ntax && steps <= n; ++steps) v = reference[v];
      if (v == j) {
        members[usize(t)] = 1;
        ++size;
      }
    }
    std::vector<char> present(usize(L), 0);
    // m starts at 1 for the reference, which holds the group by definition. A group found in every
    // replicate or in none skips the weighting below and keeps slope 0.
    int m = 1, lacking = 0;
    for (int y = 1; y < L; ++y) {
      present[usize(y)] = tree_has_group(tree_buffer[y], below[usize(y)], members, size);
      if (present[usize(y)]) ++m;
      else ++lacking;
    }
    double F[3] = {0, 0, 0};
    for (int k = 0; k < 3 && m > 1 && lacking > 0; ++k) {
      // The weights in logarithms, scaled by the largest, so that long
      // matrices neither overflow nor underflow.
      std::vector<double> logs(usize(L));
      double top = -HUGE_VAL;
      for (int y = 0; y < L; ++y) {
        logs[usize(y)] = log_weight(qs[k], P, changed[y], unchanged[y]);
        top = std::max(top, logs[usize(y)]);
      }
      double D = 0.0, C = 0.0;
      for (int y = 0; y < L; ++y) {
        // Dividing all weights by the largest cancels out in D / (D + C). At the middle
        // probability this is a plain share: a group in 6 of 10 replicates gives 7 / 11, the
        // reference included.
        const double w = std::exp(logs[usize(y)] - top);
        if (y == 0 || present[usize(y)]) D += w;
        else C += w;
      }
      F[k] = D + C > 0 ? D / (D + C) : 0.0;
    }
    slope[usize(j)] = (F[2] - F[0]) * 100.0;
    // The range check also keeps the index inside the 50 entries of curve. A zero answer from the
    // hook ends the graphs, while the slopes go on being calculated.
    if (show_graphs && probability >= 1 && probability <= 49) {
      double curve[50] = {};
      curve[probability] = F[1];
      show_graphs = shell_hooks.show_freq_graph(curve, 0, j, 3, probability, slope[usize(j)]) != 0;
    }
    // A frequency that rises with the probability of change speaks against a group, but it is
    // collapsed only if it is also below one half.
    if (slope[usize(j)] > 0 && F[1] < 0.5) removed[usize(j)] = 1;
  }
  progress_end();
  std::memcpy(out, reference, usize(node_slots) * sizeof(int));
  collapse_marked_nodes(out, removed.data());
  renumber_internal_nodes(out, nullptr);
  clear_node_labels();
  for (int j = ntax + 1; j < n; ++j) {
    if (removed[usize(j)]) continue;
    // Renumbering has changed the node numbers in out, while slope and removed still use those of
    // the reference, so each surviving group must be mapped before it is labelled.
    const int v = map_node(reference, j, out);
    if (v <= ntax) continue;
    char text[32];
    std::snprintf(text, sizeof text, " %+.2f", slope[usize(j)]);
    label_node(v, text);
  }
  std::snprintf(message_buffer, message_buffer_size, "%s", title.c_str());
  print_tree_diagram(out, ntax);
}
