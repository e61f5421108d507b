// The command `mkmap`: one stored tree drawn with, at every internal node,
// the proportional likelihoods (marginal shares) of the states of a
// character, under the Mk model with branch lengths optimised for all the
// characters, with lengths given in a user variable, or with the
// character's own implied-likelihood length on every branch; or the tree
// with its branch lengths.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/lik_settings.h"
#include "data/link_tables.h"
#include "interp/run_state.h"
#include "data/tree_tag_store.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/errors.h"
#include "interp/float_format.h"
#include "interp/input_stack.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/tree_diagram.h"
#include "interp/tree_vectors.h"
#include "lik/branch_lengths.h"
#include "lik/complex_likelihood.h"
#include "lik/complex_passes.h"
#include "lik/likelihood_scores.h"
#include "lik/mk_model.h"
#include "links/complexes.h"
#include "links/link_listing.h"
#include "links/links_parser.h"
#include "interp/macro_results.h"
#include "interp/run_state.h"

namespace {

// The cut of the "=" option; kept as the default of later calls.
double user_cut = 0.0;

// Settings of one call, filled in reading order: the leading options first, then the tree number,
// then the user variable. The cut is not among them because it outlives the call in user_cut.
struct MapOptions {
  bool show_lengths = false;   // "*"
  bool implik_lengths = false; // "\"
  // A value of -1 means that no variable was given; later code tests for 0 or more.
  int var_cell = -1;           // "/": the user variable's first cell
  bool some_optimised = false; // a negative length in the variable
  int tree_number = 0;
};

// Node texts of any length: the diagram reads them through node_labels,
// which points at these texts while a map is drawn.
class NodeTexts {
 public:
  // The previous node_labels is saved here, and the vectors get their full size at once. They are
  // never resized afterwards, so the string objects stay in place while the diagram reads them.
  NodeTexts() : texts_(usize(node_slots)), pointers_(usize(node_slots), nullptr), kept_(node_labels) {}
  // Puts the earlier labels back, since node_labels would otherwise point into strings that die
  // with this object.
  ~NodeTexts() { node_labels = kept_; }
  // Assigning a text can move its characters to another buffer, so a pointer handed out earlier
  // may be stale and install must run again before drawing.
  void set(int node, std::string text) { texts_[usize(node)] = std::move(text); }
  // Points node_labels at the texts until the next set or the end.
  void install() {
    // A node that was never set yields a pointer to an empty, zero-terminated string, not a null
    // pointer.
    for (size_t i = 0; i < texts_.size(); ++i) pointers_[i] = texts_[i].data();
    node_labels = pointers_.data();
  }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
  char** kept_;
};

// States 0 to 9 give digits and later ones capital letters: 10 gives A and 31, the highest bit of
// a cell, gives V.
char state_symbol(int s) { return static_cast<char>(s < 10 ? '0' + s : 'A' + (s - 10)); }

// The states of a terminal's cell as symbols, "?" for a missing cell.
std::string cell_text(int t, int c) {
  // Bit s of the cell stands for state s, so a cell with bits 0 and 2 set reads "02". A missing
  // cell returns before its bits are looked at.
  const uint32_t cell = get_cell(t, c);
  if (cell_is_missing(cell)) return "?";
  std::string text;
  for (int s = 0; s < 32; ++s)
    if ((cell >> s) & 1) text += state_symbol(s);
  return text;
}

// Where each state of c sits in the likelihood vectors (the first k slots
// of its column). Under equal priors with a state space per character the
// observed states come first; an unobserved state outside the k slots of
// the column shares the value of an unobserved slot inside them (all
// unobserved states are alike under equal priors).
std::vector<int> state_slots(int c) {
  // K is the length of every partial vector, while k is how many of those slots this column uses.
  // The map has K entries and starts as the identity, which stays in force for unequal priors or a
  // common state space.
  const int K = mk_model.slots;
  const int k = mk_model.char_states[usize(c)];
  std::vector<int> map(usize(K));
  for (int s = 0; s < K; ++s) map[usize(s)] = s;
  if (lik_settings.gstatespace == 0 && lik_settings.sprior == sprior_equal) {
    const uint64_t observed = lik_observed_states(c);
    compact_state_map(observed, K, map.data());
    const int spare = std::popcount(observed);
    // With K = 4, k = 3 and observed states 0 and 2, those two take slots 0 and 1, and the
    // unobserved states take slots 2 and 3. The one at slot 3 is redirected to slot 2, the first
    // unobserved slot. The minimum keeps the index below k even when the observed states fill all
    // k slots.
    for (int& slot : map)
      if (slot >= k) slot = std::min(spare, k - 1);
  }
  return map;
}

// "0:0.250\1:0.750", or with a cut the symbols of the states whose share
// is at least cut times the largest.
// Members of complexes get their shares from the complex's combinations,
// with the class "[-]" (inapplicable) first when a rule can make the member
// inapplicable.
std::string marginal_text(int n, int c, const std::vector<int>& slots, double cut) {
  // An empty result means that c belongs to no complex, and the ordinary marginals are used
  // instead. Otherwise the vector has one entry per state plus a last one for the inapplicable
  // class, hence the size less one below.
  const std::vector<double> joint = complex_member_marginals(n, c);
  const bool in_complex = !joint.empty();
  const int states = in_complex ? static_cast<int>(joint.size()) - 1 : lik_state_count(c);
  const bool inapplicable = in_complex && char_may_be_inapplicable(c);
  const std::vector<double> shares = in_complex ? joint : mk_node_marginals(n, c);
  std::vector<double> of_state(usize(states));
  // The last entry counts only when c can be inapplicable; otherwise it is left out of the text
  // and of the total.
  double dash = inapplicable ? joint.back() : 0.0;
  double total = dash;
  for (int s = 0; s < states; ++s) {
    // Shares from a complex are already indexed by state, whereas those of the Mk model are
    // indexed by slot and need the map.
    of_state[usize(s)] = in_complex ? shares[usize(s)] : shares[usize(slots[usize(s)])];
    total += of_state[usize(s)];
  }
  double largest = 0;
  // Dividing by the total makes the printed shares sum to 1 even if two states read the same slot.
  // A total of 0 skips the division, so the shares stay 0 instead of becoming NaN.
  if (total > 0) dash /= total;
  largest = dash;
  for (double& v : of_state) {
    if (total > 0) v /= total;
    largest = std::max(largest, v);
  }
  std::string text;
  char piece[64];
  if (inapplicable) {
    // The cut is compared with the ratio to the largest share, not with the share itself. Shares
    // 0.6, 0.3 and 0.1 under a cut of 0.4 give ratios 1, 0.5 and 0.167, so the text is "01".
    // Testing largest first avoids a division by 0.
    if (cut > 0) {
      if (largest > 0 && dash / largest >= cut) text += "[-]";
    } else {
      std::snprintf(piece, sizeof piece, "[-]:%.3f", dash);
      text += piece;
    }
  }
  for (int s = 0; s < states; ++s) {
    if (cut > 0) {
      if (largest > 0 && of_state[usize(s)] / largest >= cut) text += state_symbol(s);
      continue;
    }
    // The backslash goes only between entries, so state 0 gets one in front when "[-]" has already
    // been written.
    std::snprintf(piece, sizeof piece, "%s%i:%.3f", text.empty() ? "" : "\\", s, of_state[usize(s)]);
    text += piece;
  }
  return text;
}

// Turns multiline_labels on for the life of the object. The member initialiser runs before the
// constructor body, so kept holds the old value that the destructor restores.
struct MultilineLabels {
  int kept = multiline_labels;
  MultilineLabels() { multiline_labels = 1; }
  ~MultilineLabels() { multiline_labels = kept; }
};

// Draws the map of one character. The marginals come from the partial vectors of the last
// evaluation, so the branch lengths meant for c must be in place before the call.
void print_map(const MapOptions& o, int c, double implik_length, NodeTexts& texts) {
  const int* tree = tree_buffer[o.tree_number];
  const int n = tree_node_count(tree);
  const std::vector<int> slots = state_slots(c);
  // A zero entry marks a terminal that is not in this tree, so its text is not set.
  for (int t = 0; t < ntax; ++t)
    if (tree[t] != 0) texts.set(t, cell_text(t, c));
  // Internal nodes start just above the root, which is node ntax and is left blank.
  for (int v = ntax + 1; v < n; ++v) texts.set(v, marginal_text(v, c, slots, user_cut));
  texts.set(ntax, "");
  texts.install();
  const char* cut_text = user_cut > 0 ? " (cut %.3f)" : "";
  std::string format = o.implik_lengths ? "Mapping (implik model), ch. %i (blen %.5f), prop. likelihoods"
                                        : "Mapping (Mk model), ch. %i, proportional likelihoods";
  // The cut is always passed as the last argument. When the format has no place for it, the
  // formatting call ignores the surplus argument, so one call serves both cases.
  format += cut_text;
  if (o.implik_lengths)
    std::snprintf(message_buffer, message_buffer_size, format.c_str(), c, implik_length, user_cut);
  else
    std::snprintf(message_buffer, message_buffer_size, format.c_str(), c, user_cut);
  MultilineLabels multiline;
  if (user_cut > 0)
    print_tree_diagram(tree, ntax);
  else
    print_tree_diagram_texts(tree, ntax);
  if (o.var_cell >= 0) {
    out_string(o.some_optimised ? "N.B. some branch lengths are fixed" : "N.B. all branch lengths are fixed");
    out_newline();
  }
}

// Reads the lengths of the tree now bound in mk_tree, so it has to run after they were optimised
// or fixed.
void print_lengths(const MapOptions& o, NodeTexts& texts) {
  const int* tree = tree_buffer[o.tree_number];
  // Builds the format string that the loop below uses, so it must come first.
  make_float_format(float_precision);
  char text[64];
  for (int v = 0; v < mk_tree.node_count; ++v) {
    // The root has no branch above it, and slots not in use hold no node of this tree.
    if (v == ntax || !mk_tree.in_use[usize(v)]) continue;
    std::snprintf(text, sizeof text, float_format, mk_tree.branch_lengths[usize(v)]);
    texts.set(v, text);
  }
  texts.set(ntax, "");
  texts.install();
  std::snprintf(message_buffer, message_buffer_size, "Branch lengths tree %i %s", o.tree_number,
                o.var_cell >= 0 ? "(user defined)" : "(optimized with Mk model)");
  print_tree_diagram(tree, ntax);
}

// Takes the options in any order until another character appears, which is left unread for the
// tree number.
void read_leading_options(MapOptions& o) {
  for (;;) {
    const int c = peek_nonblank();
    if (c == '=') {
      next_nonblank();
      const double cut = read_real();
      // The range is tested before the value is stored, because a stored cut also applies to later
      // calls. A value of 0 turns the cut off.
      if (cut < 0 || cut > 1) err_abort("Expected value of user-cut (0 <= cut <= 1)");
      user_cut = cut;
    } else if (c == '*') {
      next_nonblank();
      o.show_lengths = true;
    } else if (c == '\\') {
      next_nonblank();
      o.implik_lengths = true;
    } else {
      break;
    }
  }
  // Tested after the loop so that the order in which the two options were given does not matter.
  if (o.show_lengths && o.implik_lengths)
    err_abort(
        "Cannot use '*' and '\\' together (lists of character branch-lenghts\nare given by \"implik\" with \"report\" "
        "on and \"lset display brlen\"\n");
}

// Options of mapping several characters jointly.
void check_joint_options(const MapOptions& o) {
  if (o.show_lengths) err_abort("Branch lengths cannot be displayed for \"&\" or \"|\"");
  // The cut persists between calls, so one set by an earlier mkmap also stops a joint mapping
  // until "=0" is given.
  if (user_cut != 0) err_abort("The \"=\" option is not compatible with \"&\" or \"|\"");
}

// Returns the characters to map in increasing order, each once. Without a list that is every
// active discrete character, or none when branch lengths were asked for, so that "*" alone prints
// just the lengths.
std::vector<int> read_characters(const MapOptions& o) {
  std::vector<signed char> flags(usize(nchar) + 1, 0);
  const bool listed = parse_list(flags.data(), nchar, "character", char_names) != 0;
  std::vector<int> chars;
  bool warned = false;
  for (int c = 0; c < nchar; ++c) {
    const CharRecord& r = char_records[c];
    if (!listed) {
      if (!o.show_lengths && r.active && lik_discrete(r)) chars.push_back(c);
      continue;
    }
    if (flags[usize(c)] <= 0) continue;
    // This test precedes the one for activity, so a listed character that is both inactive and not
    // discrete is skipped with the warning and does not abort the command.
    if (!lik_discrete(r)) {
      if (!warned) warn_user("Some characters are not discrete; those will be ignored");
      warned = true;
      continue;
    }
    if (!r.active) err_abort("Character(s) to optimize must be active; list contains inactive chars.");
    chars.push_back(c);
  }
  return chars;
}

// Needs o.tree_number to be set, as the tree decides how many cells the variable must have.
// Without a "/" nothing is read and var_cell stays -1.
void read_length_variable(MapOptions& o) {
  if (peek_nonblank() != '/') return;
  next_nonblank();
  if (o.implik_lengths) err_abort("Cannot specify both '\\' and '/' together");
  if (!macros_on) err_abort("To read branch lengths from a user variable, must have macros on");
  if (macro_results.cells_are_integers()) err_abort("This option is not valid under \"macfloat-\"");
  const int needed = tree_node_count(tree_buffer[o.tree_number]);
  o.var_cell = macro_results.read_1d_var(needed);
  // Cell v belongs to the branch above node v. The root's cell is skipped since it has no branch,
  // so a negative value there does not count as a length to optimise.
  for (int v = 0; v < needed; ++v)
    if (v != ntax && macro_results.cell_value(o.var_cell + v) < 0) o.some_optimised = true;
}

// The implied-likelihood branch length of every character of the tree.
std::vector<double> implik_lengths_of(int tree_number) {
  // Saves both settings on construction and restores them on leaving the function, after the
  // scoring below has run with its own values.
  struct Keep {
    unsigned char report = report_on;
    int display = lik_settings.display;
    ~Keep() {
      report_on = report;
      lik_settings.display = display;
    }
  } keep;
  report_on = 0;
  lik_settings.display = 1;
  score_implik(tree_number);
  // The lengths are copied out because fit is shared: a later likelihood evaluation writes each
  // character's fit again.
  std::vector<double> lengths(usize(nchar));
  for (int c = 0; c < nchar; ++c) lengths[usize(c)] = char_records[c].fit;
  return lengths;
}

// The chosen characters of a joint mapping: "|" a character list (all
// active discrete characters when none), "&" terms of a character and its
// states (none: inapplicable). wanted[i] holds the states of term i.
struct JointChoice {
  // In the "|" form only chars is filled. In the "&" form the three vectors grow together, so
  // index i refers to the same term in all of them.
  bool by_terms = false;
  std::vector<int> chars;
  std::vector<uint32_t> wanted;
  std::vector<unsigned char> wants_inapplicable;
};

JointChoice read_joint_choice() {
  JointChoice j;
  j.by_terms = next_nonblank() == '&';
  if (!j.by_terms) {
    std::vector<signed char> flags(usize(nchar) + 1, 0);
    const bool listed = parse_list(flags.data(), nchar, "character", char_names) != 0;
    for (int c = 0; c < nchar; ++c)
      if (listed ? flags[usize(c)] > 0 : char_records[c].active && lik_discrete(char_records[c])) j.chars.push_back(c);
    return j;
  }
  for (;;) {
    const int c = read_link_character();
    bool inapplicable = false;
    uint32_t states = 0;
    const int next = peek_nonblank();
    // A term directly followed by another "&", by ";" or by "/" has no states; it keeps the mask 0
    // and is recorded below as asking for the inapplicable class.
    if (next != '&' && next != ';' && next != '/') states = read_link_states(c, inapplicable, false);
    j.chars.push_back(c);
    j.wanted.push_back(states);
    j.wants_inapplicable.push_back(inapplicable || states == 0 ? 1 : 0);
    if (peek_nonblank() != '&') break;
    next_nonblank();
  }
  return j;
}

// Maps several members of one complex together. The complex's combinations are grouped into
// classes, the likelihood is evaluated once, and each internal node shows the summed share of
// every class.
void mkmap_joint(MapOptions& o) {
  check_joint_options(o);
  // The complexes are derived again from the current links, or set to none when there are no
  // links, before anything relies on their number.
  if (max_links == 0 || !char_links) ncomplexes = 0;
  else partition_complexes();
  if (ncomplexes == 0) err_abort("Mapping joint characters requires definition of complexes\n(and none has been defined!)");
  const JointChoice j = read_joint_choice();
  read_length_variable(o);
  const int* tree = tree_buffer[o.tree_number];
  std::vector<double> implik_lengths;
  if (o.implik_lengths) implik_lengths = implik_lengths_of(o.tree_number);
  prepare_mk_model();
  if (complex_lik.empty()) err_abort("Mapping joint characters requires definition of complexes\n(and none has been defined!)");
  // The complex of the chosen characters and their member positions.
  int k = -1;
  std::vector<int> position;
  // Finds the complex holding each chosen character and the character's place among its members. A
  // second complex is refused because combinations exist only within one.
  for (int c : j.chars) {
    int found = -1, at = -1;
    for (size_t x = 0; x < complex_lik.size(); ++x)
      for (int mi = 0; mi < complex_lik[x].m; ++mi)
        if (complex_lik[x].members[usize(mi)] == c) found = static_cast<int>(x), at = mi;
    if (found < 0) err_abort("Characters to map jointly must belong to a complex");
    if (k >= 0 && found != k) err_abort("Characters to map jointly must belong to the same complex");
    k = found;
    position.push_back(at);
  }
  // An empty choice leaves k at -1, so this check has to come before k is used as an index.
  if (j.chars.size() < 2)
    err_abort("Use the \"|\" and \"&\" options to check multiple characters.\nA single character has been specified!\n");
  const ComplexLikTables& t = complex_lik[usize(k)];
  // Classes of combinations.
  std::vector<int> class_of(usize(t.n), 0), representative;
  // Class 0 collects the combinations that satisfy every term, class 1 the rest. A negative value
  // means that the member is inapplicable. If the first term wants state 1 and the second 0 or 1,
  // the combination (1,0) falls in class 0 and (0,0) in class 1.
  if (j.by_terms) {
    for (int i = 0; i < t.n; ++i) {
      bool all = true;
      for (size_t q = 0; q < j.chars.size(); ++q) {
        const int v = t.value(i, position[q]);
        all = all && (v < 0 ? j.wants_inapplicable[q] != 0 : ((j.wanted[q] >> v) & 1u) != 0);
      }
      class_of[usize(i)] = all ? 0 : 1;
    }
    // Only the size matters in this form: it tells the later loops that there are two classes, and
    // the entries are not read as combinations.
    representative = {0, 1};
  } else {
    // Combinations that agree on the chosen members share a class, whatever the other members
    // hold. With the first two of three members chosen, (0,0,0), (0,0,1) and (0,1,0) get classes
    // 0, 0 and 1, represented by combinations 0 and 2.
    for (int i = 0; i < t.n; ++i) {
      int found = -1;
      for (size_t r = 0; r < representative.size() && found < 0; ++r) {
        bool same = true;
        for (int at : position) same = same && t.value(i, at) == t.value(representative[r], at);
        if (same) found = static_cast<int>(r);
      }
      if (found < 0) {
        found = static_cast<int>(representative.size());
        representative.push_back(i);
      }
      class_of[usize(i)] = found;
    }
    out_printf("\nFor the %i characters specified, there are %i morphotypes:\n        ", static_cast<int>(j.chars.size()),
               static_cast<int>(representative.size()));
    for (int c : j.chars) print_name_cell(c);
    out_newline();
    // This table is the key to the class numbers printed on the tree.
    for (size_t r = 0; r < representative.size(); ++r) {
      out_printf("  %4i: ", static_cast<int>(r));
      for (size_t q = 0; q < j.chars.size(); ++q) print_state_cell(j.chars[q], t.value(representative[r], position[q]));
      out_newline();
    }
  }
  branch_min = 1e51;
  branch_max = 0;
  double first_length = 0;
  if (o.implik_lengths) {
    // All the branches take the implied length of the first character listed, which is also the
    // one named in the title.
    first_length = implik_lengths[usize(j.chars[0])];
    std::vector<double> given(usize(node_slots), first_length);
    // The two branches at the root are halves of one branch, so each gets half: a length of 0.2
    // gives 0.1 on either side.
    for (int v = 0; v < tree_node_count(tree); ++v)
      if (v != ntax && tree[v] == ntax) given[usize(v)] = first_length / 2;
    fixed_branch_lengths(tree, o.tree_number, -1, given.data());
  } else if (o.var_cell >= 0) {
    fixed_branch_lengths(tree, o.tree_number, o.var_cell, nullptr);
  } else {
    optimize_branch_lengths(tree, o.tree_number);
  }
  NodeTexts texts;
  const ComplexRecord& rec = complexes[usize(k)];
  for (int taxon = 0; taxon < ntax; ++taxon) {
    if (tree[taxon] == 0) continue;
    // Several fitting combinations can fall in one class, so classes are marked first and each is
    // written once, as in "0,2".
    std::vector<unsigned char> seen(representative.size(), 0);
    for (int i = 0; i < t.n; ++i)
      if (combination_fits(rec, i, taxon)) seen[usize(class_of[usize(i)])] = 1;
    std::string text;
    for (size_t r = 0; r < seen.size(); ++r)
      if (seen[r]) {
        if (!text.empty()) text += ',';
        text += std::to_string(r);
      }
    texts.set(taxon, text);
  }
  const int n = tree_node_count(tree);
  for (int v = ntax + 1; v < n; ++v) {
    const std::vector<double> shares = complex_combination_marginals(v, k);
    std::vector<double> of_class(representative.size(), 0.0);
    // Shares 0.5, 0.2 and 0.3 with classes 0, 0 and 1 add up to 0.7 and 0.3.
    for (int i = 0; i < t.n; ++i) of_class[usize(class_of[usize(i)])] += shares[usize(i)];
    std::string text;
    char piece[64];
    for (size_t r = 0; r < of_class.size(); ++r) {
      if (j.by_terms) std::snprintf(piece, sizeof piece, "%s%c:%.3f", r ? "\\" : "", static_cast<char>('A' + r), of_class[r]);
      else std::snprintf(piece, sizeof piece, "%s%i:%.3f", r ? "\\" : "", static_cast<int>(r), of_class[r]);
      text += piece;
    }
    texts.set(v, text);
  }
  texts.set(ntax, "");
  texts.install();
  if (o.implik_lengths)
    std::snprintf(message_buffer, message_buffer_size, "Mapping (implik model), ch. %i (blen %.5f), prop. likelihoods",
                  j.chars[0], first_length);
  else
    std::snprintf(message_buffer, message_buffer_size, "Mapping (Mk model), ch. %i, proportional likelihoods", j.chars[0]);
  MultilineLabels multiline;
  print_tree_diagram_texts(tree, ntax);
  if (o.var_cell >= 0) {
    out_string(o.some_optimised ? "N.B. some branch lengths are fixed" : "N.B. all branch lengths are fixed");
    out_newline();
  }
  // Released only now, since the marginals above are computed from the partial vectors.
  release_mk_work();
}

}  // namespace

// Reads the whole command before any likelihood work, in the order options, tree number,
// characters or a joint choice, then the user variable. The joint form branches off after the tree
// number and does its own preparation and release.
void cmd_mkmap() {
  need_trees();
  ram_unlock_if_held(&search_lock);
  MapOptions o;
  read_leading_options(o);
  if (lik_settings.sprior != sprior_equal) ram_unlock_if_held(&opt_lock);
  const long long t = read_int();
  check_tree_number(t);
  o.tree_number = static_cast<int>(t);
  const int c0 = peek_nonblank();
  if (c0 == '|' || c0 == '&') {
    mkmap_joint(o);
    return;
  }
  const std::vector<int> chars = read_characters(o);
  read_length_variable(o);
  // An empty list is accepted with "*", where the branch lengths alone are printed.
  if (chars.empty() && !o.show_lengths)
    err_abort("Must specify a discrete character to map, or request branch lengths (\"*\")");

  const int* tree = tree_buffer[o.tree_number];
  std::vector<double> implik_lengths;
  if (o.implik_lengths) implik_lengths = implik_lengths_of(o.tree_number);
  prepare_mk_model();
  // Resets the running extremes so that they describe only the lengths set by this call.
  branch_min = 1e51;
  branch_max = 0;
  // With implied lengths nothing is evaluated yet, because each character needs its own lengths
  // and gets them in the loop below.
  if (o.var_cell >= 0)
    fixed_branch_lengths(tree, o.tree_number, o.var_cell, nullptr);
  else if (!o.implik_lengths)
    optimize_branch_lengths(tree, o.tree_number);

  // One object serves all the drawings; each of them rewrites the texts of the tree's nodes and
  // installs them again.
  NodeTexts texts;
  if (o.show_lengths) print_lengths(o, texts);
  for (int c : chars) {
    double length = 0;
    if (o.implik_lengths) {
      // Every branch the character's own length, each root branch half.
      length = implik_lengths[usize(c)];
      // The whole tree is evaluated again for each character, as print_map would otherwise use
      // marginals computed with the previous character's lengths.
      std::vector<double> given(usize(node_slots), length);
      for (int v = 0; v < tree_node_count(tree); ++v)
        if (v != ntax && tree[v] == ntax) given[usize(v)] = length / 2;
      fixed_branch_lengths(tree, o.tree_number, -1, given.data());
    }
    print_map(o, c, length, texts);
  }
  release_mk_work();
}
