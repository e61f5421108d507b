/*
 * Measures the branches of given trees from the reconstructed sets at their two ends. cmd_blength
 * reads the options and sends each selected tree through one of three paths: minimum lengths,
 * collapse costs, or the extreme changes of continuous characters. The first two return a vector
 * by node slot, with -1 where no value applies, which print_values turns into a table or a
 * diagram. suboptimal_for_proportion reuses the collapse costs to set the search limit. The sets
 * live in global cells, so a tree must be reconstructed before its branches are read, and guards
 * put the weighting switches back afterwards.
 */
#include "trees/min_branch_lengths.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>

#include "data/continuous.h"
#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/search_settings.h"
#include "data/tree_buffer.h"
#include "interp/tree_report_settings.h"
#include "data/weighting_state.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "engine/soft_polytomies.h"
#include "interp/arena.h"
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
#include "landmarks/landmark_data.h"
#include "landmarks/landmark_queries.h"
#include "links/complex_scoring.h"
#include "trees/mapping_common.h"
#include "weights/minmax_steps.h"
#include "trees/state_labels.h"
#include "weights/implied_weights.h"

namespace {

// Continuous values in the user's units when the reports show them so.
double user_units(int c, double stored) {
  // A missing record, a factor of 1 or one that is not positive leaves the value as stored, so
  // there is no division by zero. With a factor of 10, a stored 25 is shown as 2.5.
  if (show_user_scale && scale_records && scale_records[c].factor > 0 && scale_records[c].factor != 1.0)
    return stored / scale_records[c].factor;
  return stored;
}

// The least cost of the cost matrix from a state of one set to a different
// state of the other.
int least_sankoff_change(const CharRecord& r, uint32_t from, uint32_t to) {
  // The starting value doubles as the mark for "no pair found", which is returned as 0, for
  // instance when both sets hold only the same state.
  int least = 2100000000;
  // Clearing the lowest bit on each turn visits the states in ascending order, which is why the
  // loops can stop at the first state beyond the matrix.
  for (uint32_t a = from; a; a &= a - 1) {
    const int i = std::countr_zero(a);
    if (i >= max_states) break;
    for (uint32_t b = to; b; b &= b - 1) {
      const int j = std::countr_zero(b);
      if (j >= max_states) break;
      // For {0, 1} against {2} the result is the smaller of cost_matrix[0][2] and
      // cost_matrix[1][2].
      if (i != j) least = std::min(least, static_cast<int>(r.cost_matrix[i][j]));
    }
  }
  return least == 2100000000 ? 0 : least;
}

int largest_sankoff_cost(const CharRecord& r) {
  int largest = 0;
  for (int i = 0; i < static_cast<int>(r.nstates); ++i)
    for (int j = 0; j < static_cast<int>(r.nstates); ++j)
      if (i != j) largest = std::max(largest, static_cast<int>(r.cost_matrix[i][j]));
  return largest;
}

// The unweighted cost of the change of one discrete character on a branch
// whose sets share no state.
double discrete_change(int c, uint32_t node, uint32_t ancestor) {
  const CharRecord& r = char_records[c];
  // The matrix is read from ancestor to node, so the argument order matters when costs are
  // asymmetric. This test comes first, so a character with a cost matrix never gets the additive
  // distance.
  if (is_sankoff_char(r)) return least_sankoff_change(r, ancestor, node);
  if (r.additive) return set_distance(node, ancestor);
  return 1;
}

bool values_are_real() { return active_continuous_end > 0 || landmark_chars_used; }

struct Options {
  bool tree_form = false;  // "*"
  bool collapse = false;   // "/"
  bool increases = false;  // ">" or "["
  bool decreases = false;  // "<" or "]"
};

// How much the character's weighted score grows with more steps (or, for a
// continuous character, a larger score) than the tree gives it.
double score_with_more_steps(CharRecord& r, int more) {
  // The record itself is changed for the second scoring, so steps and fit are both saved and put
  // back; otherwise the trial steps would stay in the character and distort the next branch. If
  // the weighted score is 2.0 now and 2.3 with the added steps, the result is 0.3.
  const int kept_steps = r.steps;
  const double kept_fit = r.fit;
  const double before = char_weighted_score(r);
  r.steps = kept_steps + more;
  const double after = char_weighted_score(r);
  r.steps = kept_steps;
  r.fit = kept_fit;
  return after - before;
}

double continuous_with_more(CharRecord& r, double more) {
  // Same trial as score_with_more_steps, but the addition goes to continuous_score, in real units
  // and not in stored thousandths.
  const double kept_score = r.continuous_score;
  const double kept_fit = r.fit;
  const double before = char_weighted_score(r);
  r.continuous_score = kept_score + more;
  const double after = char_weighted_score(r);
  r.continuous_score = kept_score;
  r.fit = kept_fit;
  return after - before;
}

void print_values(const Options& o, int t, const int* tree, const std::vector<double>& values) {
  const int n = tree_node_count(tree);
  if (!o.tree_form) {
    if (o.collapse) {
      if (user_wt_function)
        std::snprintf(table_title, sizeof table_title, "Tree %i, cost of branch collapsing (user weighting function)",
                      t);
      else
        std::snprintf(table_title, sizeof table_title, "Tree %i, cost of branch collapsing (under k=%.5f)", t, kval);
      // The rows start after the root because only internal nodes below it have a collapse cost.
      print_real_table(ntax + 1, n, values.data());
      return;
    }
    std::snprintf(table_title, sizeof table_title, "Tree %i, min. branch lengths", t);
    if (values_are_real()) {
      PrecisionGuard precision;
      // Three decimals show continuous lengths to their stored thousandths; the guard puts the
      // user's precision back after the table. With landmarks the user's precision is kept.
      if (!landmark_chars_used) float_precision = 3;
      print_real_table(0, n, values.data());
      return;
    }
    std::vector<int> ints(values.size());
    // The cast cuts off decimals, so a sum such as 2.9999999999 needs the small addition to come
    // out as 3. Negative marks are cast as they are and stay -1.
    for (size_t i = 0; i < values.size(); ++i) ints[i] = static_cast<int>(values[i] + (values[i] < 0 ? 0 : 1e-9));
    print_int_table(0, n, ints.data());
    return;
  }
  NodeLabelTable labels;
  for (int v = 0; v < n; ++v) {
    // The root has no branch below it, and a negative value means that nothing was computed for
    // the node.
    if (v == ntax || !node_in_tree(tree, v) || values[static_cast<size_t>(v)] < 0) continue;
    const double x = values[static_cast<size_t>(v)];
    if (o.collapse || landmark_chars_used)
      labels.set(v, format_text("%.*f", float_precision, x));
    else if (active_continuous_end > 0)
      labels.set(v, format_text("%.3f", x));
    else
      labels.set(v, std::to_string(static_cast<long long>(x + 1e-9)));
  }
  set_diagram_title(format_text("Tree %i min. branch lengths", t));
  print_tree_diagram(tree, ntax);
}

// `blength <` and `blength >`: the largest decrease and increase of the
// chosen continuous characters on every branch.
void branch_extremes(const Options& o, const std::vector<signed char>& trees) {
  if (active_continuous_end <= 0)
    err_abort("Decreases/increases valid only for continuous characters (none in matrix)");
  std::vector<signed char> chars;
  if (peek_nonblank() == '/') {
    next_nonblank();
    chars = read_char_selection();
  } else {
    // Without a "/" list, the characters below active_continuous_end are taken.
    chars.assign(static_cast<size_t>(nchar) + 1, 0);
    for (int c = 0; c < active_continuous_end && c < nchar; ++c) chars[static_cast<size_t>(c)] = 1;
  }
  bool any = false;
  for (int c = 0; c < nchar; ++c)
    if (chars[static_cast<size_t>(c)] > 0 && char_records[c].is_continuous) any = true;
  if (!any)
    err_abort(
        "Command \"blength <\" and \"blength >\" can only be done for\ncontinuous characters.  None specified in "
        "list!");
  // These buffers are declared before the recorder that points the globals at them, so they are
  // destroyed after it, and the globals never point at freed memory.
  std::vector<int> increase(static_cast<size_t>(node_slots) + 1, 0), decrease(increase.size(), 0);
  struct Recording {
    Recording(int* inc, int* dec) {
      cont_max_increase = inc;
      cont_max_decrease = dec;
      record_cont_changes = 1;
    }
    ~Recording() {
      record_cont_changes = 0;
      cont_max_increase = cont_max_decrease = nullptr;
    }
  } recording(increase.data(), decrease.data());
  ReportSwitches switches;
  // The switches object declared just above puts the user's setting back on leaving the function.
  kimp_on = 0;
  for (int t = 0; t < ntrees; ++t) {
    if (trees[static_cast<size_t>(t)] <= 0) continue;
    const int* tree = get_tree(t);
    const int n = tree_node_count(tree);
    for (int c = 0; c < nchar; ++c) {
      if (chars[static_cast<size_t>(c)] <= 0 || !char_records[c].is_continuous) continue;
      progress_update(t, ntrees, "Calculating");
      // The two buffers have one entry per node and none per character, so each character is
      // reconstructed alone, with the buffers zeroed first; otherwise the changes of different
      // characters would mix.
      std::vector<signed char> only(static_cast<size_t>(nchar) + 1, 0);
      only[static_cast<size_t>(c)] = 1;
      switches.activate_only(only);
      std::fill(increase.begin(), increase.end(), 0);
      std::fill(decrease.begin(), decrease.end(), 0);
      reconstruct_tree_sets(tree);
      switches.restore_activity();
      // The root has no ancestor to change from, so whatever was recorded at its slot is dropped.
      increase[static_cast<size_t>(ntax)] = decrease[static_cast<size_t>(ntax)] = 0;
      // One reconstruction fills both buffers, so asking for both directions costs no second
      // scoring; it only prints two diagrams, increases first.
      for (int pass = 0; pass < 2; ++pass) {
        const bool up = pass == 0;
        if (up ? !o.increases : !o.decreases) continue;
        const std::vector<int>& change = up ? increase : decrease;
        NodeLabelTable labels;
        // Changes are recorded in thousandths: 1250 becomes 1.25 before the conversion to user
        // units, and is shown as +1.250 when no scale applies.
        for (int v = 0; v < n; ++v)
          if (v != ntax && node_in_tree(tree, v))
            labels.set(v, format_text(" %+.3f", user_units(c, change[static_cast<size_t>(v)] * 0.001)));
        set_diagram_title(format_text(up ? "Tree %i, char. %i, maximum increase:"
                                         : "Tree %i, char. %i, maximum decrease:",
                                      t, c));
        print_tree_diagram(tree, ntax);
        out_newline();
      }
    }
  }
  progress_end();
}

}  // namespace

std::vector<double> min_branch_lengths(const int* tree) {
  const int n = tree_node_count(tree);
  // Every slot starts at -1, and only nodes of the tree other than the root are overwritten. A
  // branch without any change therefore gets 0, which stays distinct from "no value".
  std::vector<double> lengths(static_cast<size_t>(node_slots) + 1, -1.0);
  for (int v = 0; v < n; ++v) {
    if (v == ntax || !node_in_tree(tree, v)) continue;
    const int parent = tree[v];
    double sum = 0.0;
    for (int c = 0; c < nchar; ++c) {
      const CharRecord& r = char_records[c];
      if (!r.active || r.char_type == type_landmark) continue;
      const uint32_t node = get_cell(v, c), ancestor = get_cell(parent, c);
      if (r.is_continuous) {
        // The gap is in thousandths: ranges 1200-1500 and 2000-2100 lie 500 apart, which is 0.5
        // and, with a weight of 2, adds 1.0. Overlapping ranges add nothing.
        sum += user_units(c, range_gap(node, ancestor) * 0.001) * r.weight;
        continue;
      }
      // With a shared state both ends can take the same one, so no step is required on this
      // branch.
      if (node & ancestor) continue;
      double change;
      // The order of these cases matters. An inapplicable node costs nothing, whatever its
      // ancestor holds. An applicable node below an inapplicable ancestor is charged a fixed
      // amount: the largest cost of the matrix, min_steps if additive, otherwise 1. Only changes
      // between applicable sets are measured state by state.
      if (char_in_complex(c) && (node & inapplicable_bit())) {
        change = 0;
      } else if (char_in_complex(c) && (ancestor & inapplicable_bit())) {
        change = is_sankoff_char(r) ? largest_sankoff_cost(r) : r.additive ? r.min_steps : 1;
      } else {
        change = discrete_change(c, node, ancestor);
      }
      sum += change * r.weight;
    }
    // The landmark records hold the points of the scoring just done.
    if (landmark_chars_used) sum += get_landmark_branch_length(v, tree);
    lengths[static_cast<size_t>(v)] = sum;
  }
  return lengths;
}

std::vector<double> branch_collapse_costs(const int* tree) {
  const int n = tree_node_count(tree);
  std::vector<double> costs(static_cast<size_t>(node_slots) + 1, -1.0);
  // The user's setting is read before the block below forces implied weighting on, since it
  // decides later how a change is priced.
  const unsigned char user_kimp = kimp_on;
  {
    // This guard lasts only for the preparation and the reconstruction; both switches are back at
    // the user's values when the branches are priced.
    ReportSwitches switches;
    kimp_on = 1;
    xkimp_on = 0;
    // The lock is released first and the scoring is prepared again, so that the preparation is
    // made with the switches just set.
    ram_unlock_if_held(&opt_lock);
    prepare_optimization();
    // The landmark costs price a branch against each landmark's length on
    // this tree.
    store_clip_scores = 1;
    reconstruct_tree_sets(tree);
    store_clip_scores = 0;
  }
  struct Unlock {
    // From here on the lock is released on every return, including the two early ones below.
    ~Unlock() { ram_unlock_if_held(&opt_lock); }
  } unlock;
  // Under implied weighting additive characters are priced threshold by
  // threshold afterwards.
  auto additive_alone = [](int c) {
    const CharRecord& r = char_records[c];
    return r.active && r.additive && !is_sankoff_char(r) && !r.is_continuous && !char_in_complex(c);
  };
  // Starting after the root leaves terminals and the root at -1, which callers use to tell them
  // from priced groups.
  for (int v = ntax + 1; v < n; ++v) {
    if (!node_in_tree(tree, v)) continue;
    const int parent = tree[v];
    double sum = 0.0;
    for (int c = 0; c < nchar; ++c) {
      CharRecord& r = char_records[c];
      // Members of a complex are left out one by one because the complex is added as a unit
      // further down; counting both would charge the same change twice.
      if (!r.active || r.char_type == type_landmark || char_in_complex(c)) continue;
      const uint32_t node = get_cell(v, c), ancestor = get_cell(parent, c);
      if (!sets_disjoint(c, node, ancestor)) continue;
      // With implied weighting off, the price is the change times the weight: one non-additive
      // step at weight 2 costs 2. With it on, the price is the rise in the weighted score, which
      // depends on the steps the character already has on the tree. Additive characters match no
      // branch of that second case; they are added after the loop.
      if (!user_kimp) {
        sum += r.weight * (r.is_continuous ? range_gap(node, ancestor) * 0.001 : discrete_change(c, node, ancestor));
      } else if (r.is_continuous) {
        sum += continuous_with_more(r, range_gap(node, ancestor) * 0.001);
      } else if (is_sankoff_char(r)) {
        sum += score_with_more_steps(r, least_sankoff_change(r, ancestor, node));
      } else if (!r.additive) {
        sum += score_with_more_steps(r, 1);
      }
    }
    // A complex counts as one character: the least cost between the
    // combinations of the branch's two ends (its fit increase under
    // implied weighting). Complexes weighted individually keep no such
    // sets.
    if (max_links && !links_inactive)
      for (int k = 0; k < ncomplexes; ++k)
        if (!complexes[static_cast<size_t>(k)].iiw) sum += complex_branch_cost(k, v, parent);
    if (landmark_chars_used) sum += get_landmark_branch_cost(v, tree);
    costs[static_cast<size_t>(v)] = sum;
  }
  // With implied weighting off, additive characters were already priced in the loop through
  // discrete_change, so the costs are complete.
  if (!user_kimp) return costs;
  bool any_additive = false;
  for (int c = 0; c < nchar; ++c) any_additive = any_additive || additive_alone(c);
  if (!any_additive) return costs;
  std::vector<int> children(static_cast<size_t>(node_slots) + 1, 0);
  // The counts serve the test that follows, which starts at the root, so a root with three
  // children also stops the command. The test is reached only when implied weighting is on and
  // some additive character needs pricing.
  count_children(tree, children.data());
  for (int v = ntax; v < n; ++v)
    if (node_in_tree(tree, v) && children[static_cast<size_t>(v)] > 2)
      err_abort(
          "Sorry, to autocalculate value of suboptimal under kimp with additive\ncharacters, trees must be binary "
          "(use \"randtree *\" to dichotomize)\n");
  ReportSwitches switches;
  kimp_on = 1;
  for (int c = 0; c < nchar; ++c)
    if (additive_alone(c)) soft_char_sets(c, tree, costs.data());
  return costs;
}

void suboptimal_for_proportion() {
  const long long t = read_int();
  check_tree_number(t);
  // A negative value stands for "no proportion given" and cannot be typed in, because the range
  // test below rejects it.
  double p = -1.0;
  if (peek_nonblank() == '/') {
    next_nonblank();
    p = read_real();
    // Written as a negated range, so that a value that is not a number is rejected too.
    if (!(p >= 0.0 && p < 1.0)) err_abort("Proportion P of groups to leave standing must be 0 <= P < 1");
  }
  ram_unlock_if_held(&search_lock);
  ram_unlock_if_held(&opt_lock);
  const int* tree = get_tree(t);
  const std::vector<double> costs = branch_collapse_costs(tree);
  std::vector<double> groups;
  for (int v = ntax + 1; v < tree_node_count(tree); ++v)
    if (node_in_tree(tree, v) && costs[static_cast<size_t>(v)] >= 0) groups.push_back(costs[static_cast<size_t>(v)]);
  // A bush has no group to leave standing, and no cost to take.
  if (groups.empty()) err_abort("Tree", std::to_string(t).c_str(), "has no groups");
  std::sort(groups.begin(), groups.end());
  const int count = static_cast<int>(groups.size());
  // Without a proportion the limit is the largest cost of all the groups, the last one after
  // sorting.
  int rank = count - 1;
  // With 8 groups and P = 0.25, two groups are to stay, so the rank is 8 - 2 - 1 = 5, and only the
  // costs at positions 6 and 7 can lie above the limit. Equal costs at the limit can leave fewer
  // standing. The lower bound of 0 covers a P so close to 1 that the product rounds up to the full
  // count.
  if (p >= 0.0) rank = std::max(0, count - static_cast<int>(p * count) - 1);
  subopt = groups[static_cast<size_t>(rank)];
  rsubopt = 1.0;
}

void cmd_blength() {
  need_trees();
  Options o;
  for (;;) {
    // Options may come in any order and be combined. The first other character ends the loop
    // unread and is left for the tree list.
    const int c = peek_nonblank();
    if (c == '*') {
      o.tree_form = true;
    } else if (c == '!') {
      // Branch lengths of the graphic tree: only in the tree window.
      if (graphic_tree_window) o.tree_form = true;
    } else if (c == '/') {
      o.collapse = true;
    } else if (c == '>' || c == '[') {
      o.increases = true;
    } else if (c == '<' || c == ']') {
      o.decreases = true;
    } else {
      break;
    }
    next_nonblank();
  }
  // The collapsing costs prepare the scoring under implied weighting
  // themselves, tree by tree.
  if (!o.collapse) prepare_optimization();
  const std::vector<signed char> trees = read_tree_selection();
  if (o.increases || o.decreases) {
    if (!o.tree_form) warn_user("Decreases/increases can't be displayed as tables; will use a tree");
    branch_extremes(o, trees);
    return;
  }
  for (int t = 0; t < ntrees;) {
    if (trees[static_cast<size_t>(t)] <= 0) {
      ++t;
      continue;
    }
    progress_update(t, ntrees, "Working");
    const int* tree = get_tree(t);
    std::vector<double> values;
    if (o.collapse) {
      values = branch_collapse_costs(tree);
      std::vector<int> children(static_cast<size_t>(node_slots) + 1, 0);
      count_children(tree, children.data());
      // When the root has exactly two children, those that are internal nodes get a cost of 0 in
      // place of the computed one; a terminal child keeps its -1.
      if (children[static_cast<size_t>(ntax)] == 2)
        for (int v = 0; v < tree_node_count(tree); ++v)
          if (v != ntax && node_in_tree(tree, v) && tree[v] == ntax && v > ntax) values[static_cast<size_t>(v)] = 0.0;
    } else {
      // The reconstruction must come before min_branch_lengths, which reads the cells it fills.
      // The guard ends with this block, so the values are printed under the user's own settings.
      ReportSwitches switches;
      kimp_on = 0;
      reconstruct_tree_sets(tree);
      values = min_branch_lengths(tree);
    }
    progress_end();
    print_values(o, t, tree, values);
    ++t;
  }
}
