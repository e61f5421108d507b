/*
 * Walks through the most parsimonious reconstructions of a character on a tree one at a time and
 * draws each as a labelled diagram. The walk fixes nodes from the root outwards, giving each node
 * the states that are optimal under its ancestor's fixed state, and hands each complete assignment
 * to a visitor. The visitor's answer steers it: positive goes on, negative goes back and zero
 * stops. The cells of the state sets are shared with the drawing code, so the final sets must be
 * in them before the walk, which overwrites them and puts them back at its end.
 */
#include "trees/reconstructions.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>

#include "data/dataset.h"
#include "data/link_tables.h"
#include "data/tree_buffer.h"
#include "interp/tree_report_settings.h"
#include "data/tree_tag_store.h"
#include "data/weighting_state.h"
#include "engine/char_scoring.h"
#include "engine/optimisation.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_report_settings.h"
#include "interp/tree_vectors.h"
#include "links/complex_reconstructions.h"
#include "links/complex_scoring.h"
#include "trees/mapping_common.h"
#include "trees/state_labels.h"
#include "weights/auto_weighting.h"
#include "weights/implied_weights.h"

namespace {

uint32_t bit_of(int s) { return uint32_t{1} << s; }
// Gives the highest state in the set: 0110 in binary has 29 leading zeros, so the result is 2. An
// empty set gives -1.
int top_state(uint32_t set) { return 31 - std::countl_zero(set); }

constexpr int far_cost = 10000000;

// The walk over the reconstructions of one character on one tree.
class ReconstructionWalk {
 public:
  // Keeps references to the visitor and to the live character record, so both must outlast the
  // walk.
  ReconstructionWalk(const int* tree, int c, const std::function<int(const std::vector<uint32_t>&)>& visit)
      : tree_(tree), c_(c), visit_(visit), record_(char_records[c]) {}

  int run() {
    const int n = tree_node_count(tree_);
    fixed_.assign(static_cast<size_t>(node_slots), 0);
    final_.assign(static_cast<size_t>(node_slots), 0);
    // Copies the final sets from the cells first, because the down-pass is about to replace them.
    for (int v = 0; v < n; ++v) fixed_[static_cast<size_t>(v)] = final_[static_cast<size_t>(v)] = get_cell(v, c_);
    order_.assign(static_cast<size_t>(node_slots) + 1, 0);
    // A node must come after its ancestor in this order and the root must come first, since each
    // choice depends on the ancestor's fixed state.
    order_.resize(static_cast<size_t>(list_descendants(order_.data(), tree_, ntax, ntax)));
    down_pass();
    // The down-pass overwrote the final sets in the rows; the caller's rows
    // come back once the walk is over.
    struct PutBack {
      // Being a destructor, this also runs when the visitor stops the walk early or leaves by an
      // exception.
      ReconstructionWalk& walk;
      ~PutBack() {
        for (int v = ntax; v < tree_node_count(walk.tree_); ++v) set_cell(v, walk.c_, walk.final_[static_cast<size_t>(v)]);
      }
    } put_back{*this};
    step_ = 1;
    fix(0);
    return step_;
  }

 private:
  // Scores the character once to get the down-pass sets. It needs xkimp_on off and the record
  // active, whatever the user has set; both go back to their former values on return.
  void down_pass() {
    const unsigned char xkimp = xkimp_on;
    xkimp_on = 0;
    struct Restore {
      unsigned char value;
      ~Restore() { xkimp_on = value; }
    } restore{xkimp};
    const unsigned char active = record_.active;
    record_.active = 1;
    struct Active {
      CharRecord& r;
      unsigned char value;
      ~Active() { r.active = value; }
    } keep_active{record_, active};
    if (!score_char_slot) select_width_routines();
    build_node_lists(node_list, tree_);
    score_char_slot(tree_, c_);
    down_.assign(static_cast<size_t>(node_slots), 0);
    const int n = tree_node_count(tree_);
    for (int v = 0; v < n; ++v) {
      uint32_t set = get_cell(v, c_);
      // Fills the gap between the lowest and highest state of an internal node: 1001 in binary
      // becomes 1111, as the states between lie on the way of an additive change.
      if (v >= ntax && record_.additive && record_.at_most_two_states && set) {
        const int lo = std::countr_zero(set), hi = top_state(set);
        for (int s = lo; s <= hi; ++s) set |= bit_of(s);
      }
      down_[static_cast<size_t>(v)] = set;
    }
    // Children lists of the tree for the choices below.
    build_node_lists(node_list, tree_);
    // The visitor may draw trees and so rebuild the shared lists; the walk continues on its own
    // copies.
    first_.assign(first_child, first_child + n);
    sister_.assign(next_sister, next_sister + n);
  }

  // The states of node b that are optimal given its parent's fixed state.
  uint32_t optimal_node_states(int b) {
    // The ancestor must already be fixed to a single state, so its lowest bit is that state.
    const int a = std::countr_zero(fixed_[static_cast<size_t>(tree_[b])]);
    const uint32_t D = down_[static_cast<size_t>(b)];
    // When the down-pass allows just the ancestor's state there is nothing to choose, and the
    // costs are not computed.
    if (D == bit_of(a)) return D;
    const int n = static_cast<int>(record_.nstates);
    int best = far_cost;
    uint32_t states = 0;
    auto keep = [&](int cost, int i) {
      if (cost < best) {
        best = cost;
        states = bit_of(i);
      } else if (cost == best) {
        states |= bit_of(i);
      }
    };
    const bool sankoff = is_sankoff_char(record_) && char_sankoff_costs && char_sankoff_costs[c_];
    for (int i = 0; i < n && i < 32; ++i) {
      int cost;
      if (sankoff) {
        // The cost of changing from the ancestor's state to i, plus the cost stored for node b
        // when it has state i.
        cost = record_.cost_matrix[a][i] + char_sankoff_costs[c_][b][i];
      } else if (record_.additive) {
        cost = a > i ? a - i : i - a;
        // Costs only grow as children are added, so counting can stop once a state is worse than
        // the best; keep() will then ignore it.
        for (int ch = first_[static_cast<size_t>(b)]; ch >= 0 && cost <= best; ch = sister_[static_cast<size_t>(ch)])
          cost += set_distance(bit_of(i), down_[static_cast<size_t>(ch)]);
      } else {
        cost = i != a;
        // With ancestor state 0 and children {1} and {0,1}, state 0 costs 0 + 1 + 0 and state 1
        // costs 1 + 0 + 0. Both cost 1, so both are returned.
        for (int ch = first_[static_cast<size_t>(b)]; ch >= 0; ch = sister_[static_cast<size_t>(ch)])
          if (!(down_[static_cast<size_t>(ch)] & bit_of(i))) ++cost;
      }
      keep(cost, i);
    }
    return states;
  }

  // Fixes the node at the given depth of the order to each of its choices.
  void fix(size_t depth) {
    if (depth == order_.size()) {
      // The diagrams read the cells, so the fixed states of the internal nodes are written there
      // before the visitor is called.
      for (int v = ntax; v < tree_node_count(tree_); ++v)
        if (v < static_cast<int>(fixed_.size())) set_cell(v, c_, fixed_[static_cast<size_t>(v)]);
      step_ = visit_(fixed_);
      // The direction stays until a step of the other sign changes it, and it is read again by
      // each pending level of the recursion.
      if (step_ < 0) backwards_ = true;
      if (step_ > 0) backwards_ = false;
      return;
    }
    const int b = order_[depth];
    const uint32_t kept = fixed_[static_cast<size_t>(b)];
    // The root has no ancestor to depend on, so it takes its states from its final set.
    uint32_t choices = depth == 0 ? final_[static_cast<size_t>(b)] : optimal_node_states(b);
    // States above the highest one in the node's final set are not tried; an empty final set gives
    // -1 and rules out all of them.
    const int limit = top_state(final_[static_cast<size_t>(b)]);
    // Going backwards, a newly entered node starts from its highest state. That makes the walk
    // retrace the reconstructions in exact reverse, so the one before the present one comes next.
    int s = backwards_ ? 31 : 0;
    while (s >= 0 && s < 32) {
      if ((choices & bit_of(s)) && s <= limit) {
        fixed_[static_cast<size_t>(b)] = bit_of(s);
        fix(depth + 1);
        if (step_ == 0) break;
      }
      // Uses the direction as it stands after the deeper calls, so a step back moves to the next
      // lower state. Stepping back from the first reconstruction runs out of states at each level
      // and ends the walk.
      s += backwards_ ? -1 : 1;
    }
    fixed_[static_cast<size_t>(b)] = kept;
  }

  const int* tree_;
  int c_;
  const std::function<int(const std::vector<uint32_t>&)>& visit_;
  CharRecord& record_;
  std::vector<uint32_t> fixed_, final_, down_;
  std::vector<int> order_, first_, sister_;
  int step_ = 1;
  bool backwards_ = false;
};

struct ReconsOptions {
  int char_name_width = 0, state_name_width = 0;
};

// Reads the width option from its opening parenthesis on. A missing number counts as 0 and is
// refused like a typed 0, while widths over 1000 are cut to 1000.
void read_name_widths(ReconsOptions& o) {
  next_nonblank();
  const long long c = is_digit(peek_nonblank()) ? read_int() : 0;
  if (c < 1) err_abort("Expected character name width (width > 0 )");
  o.char_name_width = static_cast<int>(c > 1000 ? 1000 : c);
  int next = next_nonblank();
  if (next == ':') {
    const long long s = is_digit(peek_nonblank()) ? read_int() : 0;
    if (s < 1) err_abort("Expected state name width (width > 0 )");
    o.state_name_width = static_cast<int>(s > 1000 ? 1000 : s);
    if (next_nonblank() != ')') err_abort("Expected closing parenthesis");
    return;
  }
  if (next != ')') err_abort("Syntax for Character:State name widths is \"(CxS)\"");
}

// Prints one reconstruction of character c on tree t; returns the step. The
// title is the tree's, character's and reconstruction's numbers unless one
// is given.
int print_reconstruction(int t, const int* tree, int c, int number, const std::string* given_title = nullptr) {
  NodeLabelTable labels;
  const int n = tree_node_count(tree);
  // State names need both the user's switch and names for this character; otherwise the labels are
  // state numbers or symbols from state_set_text.
  const bool names = show_char_names && state_names && state_names[c];
  const bool composite = names && is_sankoff_char(char_records[c]) && is_composite_char(c);
  for (int v = 0; v < n; ++v) {
    if (!node_in_tree(tree, v)) continue;
    if (composite) {
      labels.set(v, node_state_name_label(v, c, false));
    } else if (names) {
      // A name is written at the root and where the cell differs from the ancestor's, so the
      // labels mark the changes.
      if (v == ntax || get_cell(v, c) != get_cell(tree[v], c)) labels.set(v, node_state_label(v, c));
    } else if (v >= ntax || !cell_is_missing(get_cell(v, c))) {
      labels.set(v, state_set_text(c, get_cell(v, c)));
    } else {
      // A terminal with missing data shows the state it takes from its ancestor, as "?=" before
      // that state.
      labels.set(v, "?=" + state_set_text(c, get_cell(tree[v], c)));
    }
  }
  std::string title = format_text("Tree %i, char. %i, reconstruction %i", t, c, number);
  if (char_names && char_names[c] && char_names[c][0]) title += std::string(" - ") + char_names[c];
  set_diagram_title(given_title ? *given_title : title);
  // The value returned by the diagram is the user's step and must reach the walk unchanged.
  if (!composite) return print_tree_diagram(tree, ntax);
  ReportSwitches switches;
  multiline_labels = 1;
  return print_tree_diagram_texts(tree, ntax);
}

// Under auto-weighted optimisation: every reconstruction of the optimal
// score, with its transformations, score and steps, then its diagram.
int print_auto_weighted_reconstructions(int t, const int* tree, int c) {
  int counter = 0;
  const CharRecord& r = char_records[c];
  // Kept between 1 and 16 to stay within the 16 by 16 table of changes.
  const int n = std::clamp(static_cast<int>(r.nstates_all), 1, 16);
  return aw_list_reconstructions(tree, c, [&](double score, const int (&count)[16][16]) {
    out_printf("\nCharacter %i, reconstruction %i:", c, counter);
    long long steps = 0;
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        // Skips the diagonal, pairs without changes, and counts too large to be real numbers of
        // changes.
        if (a == b || count[a][b] < 1 || count[a][b] > 100000000) continue;
        out_printf("\n    %s -> %s: %i changes", state_set_text(c, uint32_t{1} << a).c_str(),
                   state_set_text(c, uint32_t{1} << b).c_str(), count[a][b]);
        const int cost = is_sankoff_char(r) ? r.cost_matrix[a][b] : r.additive ? std::abs(a - b) : 1;
        // Changes are weighted by their cost: two changes from 1 to 3 in an additive character add
        // 4 steps, in an unordered one 2. The sum is kept in 64 bits while it grows.
        steps += static_cast<long long>(count[a][b]) * cost;
      }
    out_printf("\n    score: %.6f (steps: %i)", score, static_cast<int>(steps));
    out_newline();
    const std::string title = format_text("    Mapping of char. %i, rec. %i", c, counter);
    const int s = print_reconstruction(t, tree, c, counter, &title);
    ++counter;
    return s;
  });
}

}  // namespace

// The final sets of the character must already be in the cells, as reconstruct_tree_sets leaves
// them in cmd_recons. Returns the visitor's last step, 0 if it stopped the walk, and 1 if it was
// never called.
int enumerate_reconstructions(const int* tree, int c, const std::function<int(const std::vector<uint32_t>&)>& visit) {
  ReconstructionWalk walk(tree, c, visit);
  return walk.run();
}

void cmd_recons() {
  need_trees();
  ReconsOptions o;
  // The options of the complexes' listing hold for this command only.
  print_recon_trees = 1;
  random_reconstruction = 0;
  recon_show_inapplicables = 1;
  recon_char_name_width = recon_state_name_width = 0;
  // The options may come in any order; the first other character ends them and is left for the
  // tree list.
  for (;;) {
    const int c = peek_nonblank();
    if (c == '|' || c == '*' || c == '[') {
      next_nonblank();
      if (c == '|') print_recon_trees = 0;
      else if (c == '*') random_reconstruction = 1;
      else recon_show_inapplicables = 0;
    } else if (c == '(') {
      read_name_widths(o);
      recon_char_name_width = o.char_name_width;
      recon_state_name_width = o.state_name_width;
    } else {
      break;
    }
  }
  prepare_optimization();
  clear_node_labels();
  std::vector<signed char> trees(static_cast<size_t>(ntrees) + 1, 0);
  // An empty tree list means all trees; an empty character list below means all characters that
  // are not continuous.
  if (parse_list(trees.data(), ntrees, "tree", nullptr) == 0)
    for (int t = 0; t < ntrees; ++t) trees[static_cast<size_t>(t)] = 1;
  if (peek_nonblank() == '/') next_nonblank();
  std::vector<signed char> chars(static_cast<size_t>(nchar) + 1, 0);
  if (parse_list(chars.data(), nchar, "character", char_names) == 0)
    for (int c = 0; c < nchar; ++c) chars[static_cast<size_t>(c)] = !char_records[c].is_continuous;
  bool noted = false;
  // Removes continuous and landmark characters after the defaults are filled in, so it covers both
  // listed and default ones, with one warning for the whole command.
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (chars[static_cast<size_t>(c)] <= 0 || !(r.is_continuous || r.char_type == type_landmark)) continue;
    chars[static_cast<size_t>(c)] = 0;
    if (!noted) {
      noted = true;
      warn_printf("Cannot do reconstructions for continuous/landmark\ncharacter(s); those will be ignored");
    }
  }
  if (count_selected(trees) == 0) err_abort("No trees specified");
  if (count_selected(chars) == 0) err_abort("No (discrete) character specified");
  for (int t = 0; t < ntrees; ++t) {
    if (trees[static_cast<size_t>(t)] <= 0) continue;
    const int* tree = get_tree(t);
    {
      ReportSwitches switches;
      // The final sets are computed for the chosen characters alone, and this must be done for
      // each tree before its reconstructions are walked.
      switches.activate_only(chars);
      if (!(aw_on && kimp_on)) {
        kimp_on = 0;
        reconstruct_tree_sets(tree);
      }
    }
    for (int c = 0; c < nchar; ++c) {
      // Members scored as part of a complex are passed over here and left to the listing at the
      // end.
      if (chars[static_cast<size_t>(c)] <= 0 || scored_as_complex_member(c)) continue;
      if (!graphic_tree_window) progress_update(c, nchar, "Mapping");
      if (aw_on && kimp_on) {
        // Auto-weighting with implied weights has its own listing of reconstructions, so the
        // ordinary walk is not used.
        if (print_auto_weighted_reconstructions(t, tree, c) == 0) {
          progress_end();
          return;
        }
        continue;
      }
      int counter = 0;
      const int step = enumerate_reconstructions(tree, c, [&](const std::vector<uint32_t>&) {
        const int s = print_reconstruction(t, tree, c, counter);
        // Adding the step keeps the number in line with the walk: after number 4, a step of -1
        // shows number 3 again.
        counter += s;
        return s;
      });
      // A zero step ends the whole command, so the remaining trees and the listing of complexes
      // are not shown.
      if (step == 0) {
        progress_end();
        return;
      }
    }
  }
  progress_end();
  if (ncomplexes > 0) list_complex_reconstructions(chars.data(), trees.data());
}
