/*
 * Fills cells with generated values: states evolved from the root of a tree to its tips, or plain
 * random draws. simulate_into_matrix overwrites characters of the data in memory by one of three
 * models. For a new matrix, read_model_tree_plan, simulate_model_matrix and store_model_tree run
 * in that order, with a ModelTreePlan carrying the tree and settings between them. The tree models
 * visit nodes root first, so a parent's state exists before its children need it, and only
 * terminal states reach the matrix. Lengths drawn for a new matrix wait in drawn_model_lengths
 * from the second step to the third.
 */
#include "data/simulated_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/cell_edits.h"
#include "data/continuous.h"
#include "data/dataset.h"
#include "data/tree_buffer.h"
#include "data/tree_tag_store.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/timers.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"

namespace {

// Lambda of the exponential number of changes, kept from use to use.
double exponential_lambda = 0.05;

// Lengths drawn for the branches of the model tree of `xread +`, shown once
// the new data set is complete.
std::vector<double> drawn_model_lengths;

// The chance (in ten-thousandths) that a branch of length L keeps a cell of
// S equally likely states.
int stasis_threshold(double length, int states) {
  // A length of 0 gives 10000, above any draw from 0 to 9999, so nothing changes; a very long
  // branch falls toward 1/S. For 4 states and length 0.1: 0.25 + 0.75 * 0.9048 = 0.9286, cut to
  // 9286.
  const double s = states;
  return static_cast<int>((1.0 / s + (1.0 - 1.0 / s) * std::exp(-length)) * 10000);
}

// The cell a child gets from its parent's cell across a branch: kept when
// the draw keeps it, else one of the S - 1 states other than the parent's
// lowest. With one state there is nothing to change to.
uint32_t change_on_branch(uint32_t parent, int states, bool keep) {
  if (keep || states <= 1) return parent;
  const int lowest = lowest_bit(parent);
  // The draw has S - 1 outcomes, and those at or above the parent's state move up by one to leave
  // it out. With 4 states and parent state 1, draws 0, 1, 2 become states 0, 2, 3.
  int f = next_random() % (states - 1);
  if (f >= lowest) ++f;
  return state_bit(f);
}

// The nodes of the tree root first, and each node's parent.
std::vector<int> nodes_root_first(const int* tree) {
  std::vector<int> list(static_cast<size_t>(node_slots) + 1);
  // Callers rely on the root standing at index 0 and on parents preceding their children: they set
  // the root's state themselves and loop from index 1.
  const int n = list_descendants(list.data(), tree, 0, ntax);
  list.resize(static_cast<size_t>(n));
  return list;
}

// A cell holds one bit per state, so its width in bits is the ceiling. The count stays long long
// until it has been checked here; callers narrow it to int afterwards.
void check_states(long long states) {
  if (states > 8 * cell_width) err_printf("Cannot generate data for %lli states (reset nstates)", states);
  if (states < 1) err_abort("Must specify number of states (1 or more)");
}

// The characters of a list; an empty list chooses none. Continuous
// characters hold ranges, not states: they cannot take simulated states.
std::vector<signed char> read_chosen_chars(bool empty_means_all) {
  std::vector<signed char> chosen(static_cast<size_t>(nchar), 0);
  // An empty list selects all characters for "<", but none for ">" and "&", which pass false.
  if (parse_list(chosen.data(), nchar, "character", char_names) == 0 && empty_means_all)
    for (auto& f : chosen) f = 1;
  for (int c = 0; c < nchar; ++c)
    if (chosen[static_cast<size_t>(c)] > 0 && (char_records[c].is_continuous || char_records[c].char_type == type_landmark))
      err_printf("Cannot generate discrete states for character %i (continuous)", c);
  return chosen;
}

int count_chosen(const std::vector<signed char>& chosen) {
  int n = 0;
  for (signed char f : chosen) n += f > 0;
  return n;
}

// Branch lengths from the tag texts, per node of the tag tree; checked
// before anything changes.
std::vector<double> tag_lengths() {
  if (!tree_tags_present || !tag_tree || !tag_texts) err_abort("No messages written to tree branches");
  const int n = tree_node_count(tag_tree);
  std::vector<double> lengths(static_cast<size_t>(node_slots), 0.0);
  for (int v = 0; v < n; ++v) {
    // The root has no branch, an absent taxon has parent 0, and an untagged branch keeps length 0,
    // which means no change along it.
    if (v == ntax || (v < ntax && tag_tree[v] == 0) || !tag_texts[v][0]) continue;
    char* end = nullptr;
    const double h = std::strtod(tag_texts[v], &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // Only blanks may follow the number: "0.25 " is accepted, "0.25x" is refused.
    if (!end || *end) err_printf("Tag of node %i (%s) is not a branch length", v, tag_texts[v]);
    if (h < 0) err_abort("Branch lengths must be >= 0!");
    lengths[static_cast<size_t>(v)] = h;
  }
  return lengths;
}

// Simulates the chosen characters on the tree, one threshold per branch:
// the given stasis, the tag length, or a length drawn for the branch.
// Terminal cells go to the matrix; absent taxa get missing cells. Returns
// the length of every branch when lengths were drawn (else empty).
std::vector<double> simulate_on_tree(const int* tree, int states, int threshold, const std::vector<signed char>& chosen,
                                     const std::vector<double>* lengths) {
  // chars maps a dense column k to its character number, so the scratch rows below are only as
  // wide as the selection. States of internal nodes live in those rows and are dropped at the end.
  std::vector<int> chars;
  for (int c = 0; c < nchar; ++c)
    if (chosen[static_cast<size_t>(c)] > 0) chars.push_back(c);
  const size_t width = chars.size();
  for (int t = 0; t < ntax; ++t)
    if (tree[t] == 0)
      for (int c : chars) set_cell(t, c, missing_mask);
  const std::vector<int> order = nodes_root_first(tree);
  std::vector<uint32_t> cells(static_cast<size_t>(node_slots) * width);
  auto row = [&](int v) { return cells.data() + static_cast<size_t>(v) * width; };
  for (size_t k = 0; k < width; ++k) row(ntax)[k] = state_bit(next_random() % states);

  std::vector<double> drawn;
  if (threshold <= 0 && !lengths) drawn.assign(static_cast<size_t>(node_slots), 0.0);
  for (size_t i = 1; i < order.size(); ++i) {
    progress_update(static_cast<int>(i), static_cast<int>(order.size()), "Generating");
    const int v = order[i];
    int keep = threshold;
    // A positive threshold applies to all branches and takes precedence over lengths. Zero means
    // none was given, so a stasis of 0 percent also leads to drawn lengths when there are no tags.
    if (keep <= 0) {
      double length;
      if (lengths) {
        const double h = (*lengths)[static_cast<size_t>(v)];
        // A tag counts expected changes per character, while stasis_threshold wants the exponent
        // of the equal-rates model, larger by S / (S - 1). For 4 states, tag 0.1 becomes 0.1333
        // and the threshold 9063. One state would divide by zero, hence the test.
        length = states > 1 ? states * h / (states - 1) : h;
      } else {
        const double u = (next_random() % 1000) * 0.001;
        const double x = states > 1 ? u * states / (states - 1) : u;
        // The fifth power makes most branches short with a few long ones. For 2 states, u = 0.25
        // gives x = 0.5 and length 0.047, while u = 0.5 gives x = 1 and length 1.5.
        length = 1.5 * std::pow(x, 5);
        drawn[static_cast<size_t>(v)] = length;
      }
      keep = stasis_threshold(length, states);
    }
    const uint32_t* parent = row(tree[v]);
    uint32_t* child = row(v);
    // The threshold is shared by the whole branch, but each character makes its own draw against
    // it. A second draw follows only where the cell has to change.
    for (size_t k = 0; k < width; ++k) child[k] = change_on_branch(parent[k], states, next_random() % 10000 < keep);
  }
  progress_end();
  for (int t = 0; t < ntax; ++t)
    if (tree[t] != 0)
      for (size_t k = 0; k < width; ++k) set_cell(t, chars[k], row(t)[k]);
  for (int c : chars) char_records[c].minmax_dirty = 1;
  return drawn;
}

// The drawn lengths on the branches of the model tree.
void print_drawn_lengths(const int* tree, const std::vector<double>& drawn) {
  // drawn is empty when a stasis or tag lengths were given, and then there is nothing to show. The
  // node labels are borrowed for this drawing, so texts they held before do not survive it.
  if (drawn.empty() || !node_labels) return;
  clear_node_labels();
  const int n = tree_node_count(tree);
  for (int v = 0; v < n; ++v)
    if (v != ntax && node_labels[v] && (v >= ntax || tree[v] != 0))
      std::snprintf(node_labels[v], static_cast<size_t>(2 * name_length), "%g", drawn[static_cast<size_t>(v)]);
  std::snprintf(message_buffer, message_buffer_size, "Branch lengths of model tree");
  print_tree_diagram(tree, ntax);
  clear_node_labels();
}

// Tree groups: bit g of a tree's group row.
bool in_group(int t, int g) { return (tree_groups[t][g / 32] >> (g % 32)) & 1u; }
bool group_defined(int g) { return tree_groups_defined && ((tree_groups_defined[g / 32] >> (g % 32)) & 1u); }
// Group g is bit g % 32 of word g / 32: group 37 is bit 5 of word 1. Callers make sure tree_groups
// exists.
void set_group_bit(int t, int g, bool on) {
  const uint32_t bit = 1u << (g % 32);
  if (on) tree_groups[t][g / 32] |= bit;
  else tree_groups[t][g / 32] &= ~bit;
}

// Tree t becomes the only member of the groups named "Model_tree": every
// defined group of that name is emptied and the first (or, with none, the
// next automatic group) takes the tree.
void join_model_tree_group(int t) {
  if (!tree_groups || !tree_group_names) return;
  int group = -1;
  for (int g = 0; g < tree_group_count; ++g) {
    // The comparison ignores case, so it also finds the "model_tree" that store_model_tree gives
    // to group 0.
    if (!group_defined(g) || compare_nocase(tree_group_names[g], "Model_tree") != 0) continue;
    for (int i = 0; i < ntrees; ++i)
      if (in_group(i, g)) set_group_bit(i, g, false);
    if (group < 0) group = g;
  }
  if (group < 0) {
    if (!tree_group_auto || tree_group_count <= 0) return;
    // The automatic position wraps round: with 5 groups and the next at 4, group 4 is taken and 0
    // comes next. The slot may hold an older group, so its name is overwritten and its members are
    // removed.
    group = tree_group_next >= 0 && tree_group_next < tree_group_count ? tree_group_next : 0;
    tree_group_next = group + 1 >= tree_group_count ? 0 : group + 1;
    std::snprintf(tree_group_names[group], static_cast<size_t>(name_length), "Model_tree");
    for (int i = 0; i < ntrees; ++i) set_group_bit(i, group, false);
    tree_groups_defined[group / 32] |= 1u << (group % 32);
  }
  set_group_bit(t, group, true);
}

int read_tree_argument() {
  need_trees();
  const long long t = read_int();
  check_tree_number(t);
  return static_cast<int>(t);
}

// Stasis P (percent) as a threshold in ten-thousandths.
int read_stasis(double& percent) {
  percent = read_real();
  // Checked as a real: a huge value does not fit an integer.
  const double scaled = (percent + 1e-08) * 100;
  // The negated form also refuses a NaN, which fails both comparisons. The added 1e-08 stops a
  // product just under a whole number from being cut one too low: 0.29 * 100 falls slightly below
  // 29 but still yields 29.
  if (!(percent >= 0 && scaled < 10001.0)) err_abort("Probability of stasis must be 0-100");
  return static_cast<int>(scaled);
}

// "<": one length per character, drawn between M1 and M2.
void simulate_uniform_lengths() {
  need_data("generating data from a tree");
  const int t = read_tree_argument();
  double low = read_real(), high = low;
  if (peek_nonblank() == '-') {
    next_nonblank();
    high = read_real();
  }
  if (low < 0 || high < 0) err_abort("Branch length must be >= 0");
  if (low > high) std::swap(low, high);
  const long long s = read_int();
  check_states(s);
  const int states = static_cast<int>(s);
  const std::vector<signed char> chosen = read_chosen_chars(true);
  const int* tree = tree_buffer[t];
  const std::vector<int> order = nodes_root_first(tree);
  // Lengths are drawn in steps of 0.0001: limits 0.1 and 0.3 give first 1000 and span 2000. A span
  // of 0 means one fixed length and selects the shorter message at the end.
  const long long first = static_cast<long long>(low * 10000), span = static_cast<long long>(high * 10000) - first;
  const unsigned char type = data_type == type_dna || data_type == type_protein ? data_type : static_cast<unsigned char>(type_numeric);
  std::vector<uint32_t> cells(static_cast<size_t>(node_slots));
  seed_random();
  for (int c = 0; c < nchar; ++c) {
    if (chosen[static_cast<size_t>(c)] <= 0) continue;
    CharRecord& record = char_records[c];
    record.minmax_dirty = 1;
    record.char_type = type;
    // This one length serves every branch of the tree for this character. It goes to
    // stasis_threshold as it is, without the S / (S - 1) scaling that tag lengths get.
    const double length = static_cast<double>(first + random_below(static_cast<int>(span))) * 0.0001;
    const int keep = stasis_threshold(length, states);
    // The root is state 0 for every character here, whereas simulate_on_tree draws it. The cells
    // vector holds a single character and is refilled on each pass.
    cells[static_cast<size_t>(ntax)] = state_bit(0);
    for (size_t i = 1; i < order.size(); ++i) {
      const int v = order[i];
      const uint32_t parent = cells[static_cast<size_t>(tree[v])];
      cells[static_cast<size_t>(v)] = change_on_branch(parent, states, next_random() % 10000 <= keep);
    }
    for (int x = 0; x < ntax; ++x) set_cell(x, c, tree[x] ? cells[static_cast<size_t>(x)] : missing_mask);
  }
  join_model_tree_group(t);
  cells_changed(true);
  if (span == 0)
    out_printf("Generated %i-state data (tree %i, branch lengths %.4f), for %i characters\n", states, t, low,
               count_chosen(chosen));
  else
    out_printf("Generated %i-state data (tree %i, branch lengths %.4f-%.4f), for %i characters\n", states, t, low,
               high, count_chosen(chosen));
}

// ">": chosen characters simulated like a new matrix on a tree.
void simulate_chosen_chars() {
  need_data("generating data from a tree");
  const bool from_tags = peek_nonblank() == '!';
  int t = -1, threshold = 0;
  double percent = 0.0;
  std::vector<double> lengths;
  // With "!" the tags supply both tree and lengths, so no tree number or stasis is read. t stays
  // -1, which must not reach tree_buffer or the group functions, and threshold stays 0 so that
  // simulate_on_tree uses the lengths.
  if (from_tags) {
    next_nonblank();
    lengths = tag_lengths();
  } else {
    t = read_tree_argument();
    threshold = read_stasis(percent);
  }
  const long long s = read_int();
  check_states(s);
  const int states = static_cast<int>(s);
  const std::vector<signed char> chosen = read_chosen_chars(false);
  const std::vector<int> model(from_tags ? tag_tree : tree_buffer[t], (from_tags ? tag_tree : tree_buffer[t]) + node_slots);
  seed_random();
  const std::vector<double> drawn = simulate_on_tree(model.data(), states, threshold, chosen, from_tags ? &lengths : nullptr);
  print_drawn_lengths(model.data(), drawn);
  if (!from_tags) join_model_tree_group(t);
  cells_changed(true);
  const int n = count_chosen(chosen);
  if (from_tags)
    out_printf("Generated %i-state data (branch lengths in tag tree), for %i characters\n", states, n);
  else if (threshold > 0)
    out_printf("Generated %i-state data (tree %i, P(stasis)=%.2f), for %i characters\n", states, t, percent, n);
  else
    out_printf("Generated %i-state data (tree %i, random branch lengths), for %i characters\n", states, t, n);
}

// "&": a number of changes per character drawn from an exponential
// distribution, placed on branches chosen at random.
void simulate_exponential() {
  // The parenthesized lambda is optional and stays in force for later uses that leave it out.
  if (peek_nonblank() == '(') {
    next_nonblank();
    const double lambda = read_real();
    if (lambda < 0 || next_nonblank() != ')') err_abort("Give value of lambda in parentheses");
    exponential_lambda = lambda;
  }
  if (data_type == type_continuous) err_abort("Can't generate continuous characters with exponential probs.");
  need_data("generating data from a tree");
  const int t = read_tree_argument();
  const long long s = read_int();
  if (s > 8 * cell_width) err_printf("Cannot generate data for %lli states (reset nstates)", s);
  // A state count of 0 or less means two states and all characters, with no list read.
  int states = 2;
  std::vector<signed char> chosen;
  if (s > 0) {
    states = static_cast<int>(s);
    chosen = read_chosen_chars(false);
  } else {
    chosen.assign(static_cast<size_t>(nchar), 1);
    for (int c = 0; c < nchar; ++c)
      if (char_records[c].is_continuous || char_records[c].char_type == type_landmark)
        err_printf("Cannot generate discrete states for character %i (continuous)", c);
  }
  const int* tree = tree_buffer[t];
  const std::vector<int> order = nodes_root_first(tree);
  int taxa_in_tree = 0;
  for (int x = 0; x < ntax; ++x) taxa_in_tree += tree[x] != 0;
  // The table has one entry per possible number of changes, from 1 to half the taxa present, held
  // between 1 and 500.
  int most = taxa_in_tree / 2;
  if (most > 500) most = 500;
  if (most < 1) most = 1;
  std::vector<double> table(static_cast<size_t>(most));
  cumulative_power_table(table.data(), exponential_lambda, most);
  const int branches = static_cast<int>(order.size()) - 1;
  std::vector<int> cells(static_cast<size_t>(node_slots));
  std::vector<unsigned char> changes(static_cast<size_t>(node_slots));
  seed_random();
  for (int c = 0; c < nchar; ++c) {
    if (chosen[static_cast<size_t>(c)] <= 0) continue;
    // The first table entry not below h gives the number of changes: if the table began 9000,
    // 16000, then h = 12000 would give k = 2. If h exceeds them all, k stays at half the taxa in
    // the tree.
    const int h = random_below(30000);
    int k = taxa_in_tree / 2;
    for (int i = 0; i < most; ++i)
      if (h <= table[static_cast<size_t>(i)]) {
        k = i + 1;
        break;
      }
    if (k > ntax / 2) k = ntax / 2;
    // The loop below places changes on k different branches and redraws when it hits a used one,
    // so it could not end if k exceeded the number of branches.
    if (k > branches) k = branches;
    std::fill(changes.begin(), changes.end(), 0);
    for (int placed = 0; placed < k;) {
      // The 1 skips the root, which has no branch above it.
      const int v = order[static_cast<size_t>(1 + random_below(branches))];
      if (changes[static_cast<size_t>(v)]) continue;
      changes[static_cast<size_t>(v)] = 1;
      ++placed;
    }
    cells[static_cast<size_t>(ntax)] = 0;
    for (size_t i = 1; i < order.size(); ++i) {
      const int v = order[i];
      int state = cells[static_cast<size_t>(tree[v])];
      if (changes[static_cast<size_t>(v)]) {
        const int drawn = next_random() % states;
        // Drawing the present state moves on to the next one, so a marked branch does change: with
        // 3 states, 2 drawn on 2 becomes 0. With one state it stays 0.
        state = drawn == state ? (drawn + 1) % states : drawn;
      }
      cells[static_cast<size_t>(v)] = state;
    }
    // The states seen in the terminals, numbered from 0 in increasing order.
    int renumbered[32];
    for (int& r : renumbered) r = -1;
    int next = 0;
    for (int x = 0; x < ntax; ++x)
      if (tree[x]) renumbered[cells[static_cast<size_t>(x)]] = 0;
    // Seen states were marked 0 and unseen ones -1; each mark is now replaced by its rank.
    // Terminals showing only states 1 and 3 end up with 0 and 1.
    for (int& r : renumbered)
      if (r == 0) r = next++;
    for (int x = 0; x < ntax; ++x)
      set_cell(x, c, tree[x] ? state_bit(renumbered[cells[static_cast<size_t>(x)]]) : missing_mask);
    char_records[c].minmax_dirty = 1;
  }
  cells_changed(true);
  out_printf("Generated data for %i chars. (exp, Lambda=%.6f)\n", count_chosen(chosen), exponential_lambda);
}

}  // namespace

// Reads and checks the arguments while the present data set still supplies the tree. The plan
// takes copies of the tree, tag lengths and title, so the later steps do not go back to the buffer
// or the tags for them.
ModelTreePlan read_model_tree_plan() {
  need_data("generating data from a tree");
  ModelTreePlan plan;
  const int* source;
  if (peek_nonblank() == '!') {
    next_nonblank();
    plan.lengths = tag_lengths();
    plan.tag_title = tag_title;
    source = tag_tree;
  } else {
    plan.tree_number = read_tree_argument();
    plan.threshold = read_stasis(plan.stasis_percent);
    source = tree_buffer[plan.tree_number];
  }
  const long long c = read_int();
  if (c < 0) err_abort("Must specify number of characters");
  if (c > 0x7fffffff) err_printf("Too many characters (max. %i)", 0x7fffffff);
  // A negative state count stands for the default of 2, while 0 is refused below. The limit is 32
  // because states are bits of a 32-bit cell.
  long long s = read_int();
  if (s < 0) s = 2;
  if (s > 32) err_printf("Cannot generate data for %lli states (reset nstates)", s);
  if (s < 1) err_abort("Must specify number of states (1 or more)");
  plan.tree.assign(source, source + node_slots);
  plan.chars = static_cast<int>(c);
  plan.taxa = ntax;
  plan.states = static_cast<int>(s);
  return plan;
}

// Expects the new matrix to be allocated with the plan's taxa, since the copied tree uses ntax as
// its root index. Taxa are named TAX0, TAX1 and so on, and every character is simulated.
void simulate_model_matrix(const ModelTreePlan& plan) {
  for (int t = 0; t < ntax; ++t) std::snprintf(taxon_names[t], static_cast<size_t>(name_length), "TAX%i", t);
  for (int c = 0; c < nchar; ++c) char_records[c].char_type = type_numeric;
  types_read |= type_numeric;
  const std::vector<signed char> all(static_cast<size_t>(nchar), 1);
  seed_random();
  drawn_model_lengths =
      simulate_on_tree(plan.tree.data(), plan.states, plan.threshold, all, plan.lengths.empty() ? nullptr : &plan.lengths);
}

// Runs after simulate_model_matrix, whose drawn lengths it prints and then clears, so that they
// cannot appear with a later matrix.
void store_model_tree(const ModelTreePlan& plan) {
  const int t = append_tree(nullptr, 1);
  std::memcpy(tree_buffer[t], plan.tree.data(), sizeof(int) * static_cast<size_t>(node_slots));
  if (tree_groups && tree_group_names && tree_group_count > 0) {
    std::snprintf(tree_group_names[0], static_cast<size_t>(name_length), "model_tree");
    set_group_bit(t, 0, true);
    if (tree_groups_defined) tree_groups_defined[0] |= 1u;
    tree_group_next = tree_group_count > 1 ? 1 : 0;
  }
  tree_changed = 1;
  if (!plan.lengths.empty()) {
    // The tags come back with the lengths written out in full.
    std::vector<std::string> texts(static_cast<size_t>(node_slots));
    const int n = tree_node_count(plan.tree.data());
    char text[64];
    for (int v = 0; v < n; ++v) {
      if (v == ntax || (v < ntax && plan.tree[static_cast<size_t>(v)] == 0)) continue;
      std::snprintf(text, sizeof text, "%.6f", plan.lengths[static_cast<size_t>(v)]);
      texts[static_cast<size_t>(v)] = text;
    }
    // Root and absent taxa keep empty texts, which tag_lengths skips, so these tags can be read
    // back as lengths.
    replace_tag_tree(plan.tree.data(), texts, "");
    std::snprintf(tag_title, sizeof tag_title, "%s", plan.tag_title.c_str());
  }
  print_drawn_lengths(tree_buffer[t], drawn_model_lengths);
  drawn_model_lengths.clear();
}

// Draws every cell independently, without a tree. With a continuous data type states is ignored;
// otherwise a count of 0 fills the matrix with missing cells.
void fill_random_matrix(int states) {
  for (int t = 0; t < ntax; ++t) std::snprintf(taxon_names[t], static_cast<size_t>(name_length), "TAX%i", t);
  const bool continuous = data_type == type_continuous;
  for (int c = 0; c < nchar; ++c) {
    CharRecord& record = char_records[c];
    record.char_type = data_type;
    if (continuous) {
      record.is_continuous = 1;
      record.additive = 1;
    }
  }
  types_read |= data_type;
  seed_random();
  for (int t = 0; t < ntax; ++t)
    for (int c = 0; c < nchar; ++c) {
      uint32_t cell;
      if (continuous) {
        // Both ends of the range get the same value from 0 to 9999, so each cell is a single
        // point.
        const uint32_t v = static_cast<uint32_t>(next_random() % 10000);
        cell = cont_cell(v, v);
      } else {
        cell = states == 0 ? missing_mask : state_bit(next_random() % states);
      }
      set_cell(t, c, cell);
    }
}

// mode is the symbol of the command; anything other than "<" or ">" runs the exponential model.
void simulate_into_matrix(int mode) {
  switch (mode) {
    case '<': simulate_uniform_lengths(); break;
    case '>': simulate_chosen_chars(); break;
    default: simulate_exponential(); break;
  }
}
