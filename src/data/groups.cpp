/*
 * Keeps numbered groups of taxa, characters and trees as bit masks, and defines, lists and removes
 * them for the agroup, xgroup and tgroup commands. Each entry point packs the arrays of its kind
 * into a GroupSet, a view that owns nothing, so one set of functions serves the three kinds. A
 * Definer reads an operator and a group number, then selections that only set marks, and finally
 * applies the marks to the stored membership. An error among the selections therefore comes before
 * the group being defined is touched. Readers hand back results through shared globals such as
 * token, range_first and range_last.
 */
#include "data/groups.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "data/alphabets.h"
#include "data/blocks.h"
#include "data/constraint_records.h"
#include "data/dataset.h"
#include "data/homology_set_hooks.h"
#include "data/link_tables.h"
#include "data/minmax_cache.h"
#include "interp/run_state.h"
#include "data/resampling_marks.h"
#include "data/tree_buffer.h"
#include "data/tree_scoring_hooks.h"
#include "interp/arena.h"
#include "interp/bits_strings.h"
#include "interp/command_hooks.h"
#include "interp/command_loop.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/input_stack.h"
#include "interp/name_similarity.h"
#include "interp/output.h"
#include "interp/progress.h"
#include "interp/readers.h"
#include "interp/settings.h"
#include "interp/timers.h"
#include "interp/tree_vectors.h"

namespace {

// Taxa and characters are stored alike, one 32-bit word per item, while trees use rows of words.
// The kind also decides which selector words and messages apply.
enum class Kind { taxa, chars, trees };

// The word in lower case, for comparing with the selector words.
std::string lowered(std::string word) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which a plain char above 127 can be.
  for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return word;
}

// Largest number of tree groups that `tgroup +N` accepts.
constexpr long long max_tree_group_count = 1 << 20;

// Sets kimp_on for a scoring and puts it back when the scope ends.
class ImpliedWeightingGuard {
 public:
  explicit ImpliedWeightingGuard(unsigned char value) : kept_(kimp_on) { kimp_on = value; }
  // Copying is barred because a second guard would write the kept value back again, perhaps after
  // kimp_on had been set anew.
  ImpliedWeightingGuard(const ImpliedWeightingGuard&) = delete;
  ImpliedWeightingGuard& operator=(const ImpliedWeightingGuard&) = delete;
  ~ImpliedWeightingGuard() { kimp_on = kept_; }

 private:
  unsigned char kept_;
};

// The optimisation set up once for the scorings of one command and
// released when the command ends. After an error it stays as it is: it
// holds only memory derived from the data, which the next set-up replaces.
class OptimisationUse {
 public:
  // Only the first call does the set-up, so a selector can call this for each tree it scores and
  // several selectors can share one set-up.
  void prepare() {
    if (prepared_) return;
    tree_scoring_hooks.prepare_optimization();
    prepared_ = true;
  }
  // Gives up opt_lock only if this object did the set-up; a command that scored nothing leaves the
  // lock as it found it.
  void release() {
    if (prepared_) ram_unlock_if_held(&opt_lock);
    prepared_ = false;
  }

 private:
  bool prepared_ = false;
};

// One kind of group: its items, membership, names and defined mask.
struct GroupSet {
  Kind kind;
  const char* kind_word;  // "taxa", "characters", "trees"
  int items;              // number of items
  int group_count;        // groups 0 .. group_count - 1
  char** names;
  uint32_t* defined;      // one bit per group
  // Bit g of membership[i] says that item i is in group g, which is why these kinds stop at 32
  // groups.
  uint32_t* membership;   // taxa and characters: one word per item
  // Group g is bit g & 31 of word g >> 5 in a row: group 37 is bit 5 of word 1. A slot may have no
  // row, and then counts as belonging to no group.
  uint32_t* const* rows;  // trees: one row of words per slot
  char* const* item_names;

  bool member(int i, int g) const {
    if (rows) return rows[i] && ((rows[i][g >> 5] >> (g & 31)) & 1u);
    return membership && ((membership[i] >> g) & 1u);
  }
  // Const because the view stays the same and only the words it points to change. An item without
  // storage is passed over silently.
  void set_member(int i, int g, bool on) const {
    uint32_t* w = rows ? (rows[i] ? &rows[i][g >> 5] : nullptr) : (membership ? &membership[i] : nullptr);
    if (!w) return;
    const uint32_t bit = 1u << (g & 31);
    if (on) *w |= bit;
    else *w &= ~bit;
  }
  bool is_defined(int g) const { return defined && ((defined[g >> 5] >> (g & 31)) & 1u); }
  void mark_defined(int g, bool on) const {
    if (!defined) return;
    if (on) defined[g >> 5] |= 1u << (g & 31);
    else defined[g >> 5] &= ~(1u << (g & 31));
  }
};

// Reads "(name)" after a group number; "()" gives "Group_%i". The name is
// only read here: it is given to the group when the definition is applied.
bool read_group_name(int g, std::string& name) {
  // Without an opening parenthesis the character is given back and name is left as it was; the
  // false result tells the caller to keep the name the group already has.
  if (next_nonblank() != '(') {
    input_ungetc();
    return false;
  }
  name.clear();
  for (;;) {
    int c = input_getc();
    if (c == ')') break;
    // Blanks may stand before the closing parenthesis but not inside a name: "(abc )" is read as
    // "abc", while "(a b)" is refused. End of input also lands here.
    if (c <= 32) {
      if (next_nonblank() == ')') break;
      err_abort("Found illegal character when reading group name");
    }
    if (std::ispunct(c) && c != '_') err_abort("Found illegal character when reading group name");
    name.push_back(static_cast<char>(c));
    // Checked at each added character, leaving one place for the terminating zero in a buffer of
    // name_length.
    check_length(static_cast<long long>(name.size()), name_length - 1, "Group name");
  }
  if (name.empty()) name = "Group_" + std::to_string(g);
  return true;
}

// Marks in chosen every group of s whose name begins with word; when none
// does and closest-name matching is on, the groups whose names the user
// accepts (what names the kind in the question). False when none is marked.
bool mark_named_groups(const GroupSet& s, const std::string& word, const char* what,
                       std::vector<unsigned char>& chosen) {
  // A zero from prefix_match_nocase means a match. A short word can mark several groups at once,
  // and the flags set by earlier words are kept, so a list of names adds up.
  bool any = false;
  for (int g = 0; g < s.group_count; ++g)
    if (s.names && s.names[g] && prefix_match_nocase(word.c_str(), s.names[g]) == 0) {
      chosen[usize(g)] = 1;
      any = true;
    }
  if (!any && closest_names_on() && s.names)
    for (int g = 0; g < s.group_count; ++g) {
      if (!s.names[g]) continue;
      int answer = confirm_closest_name(word.c_str(), s.names[g], what);
      if (answer == 1) {
        chosen[usize(g)] = 1;
        any = true;
      }
      // A negative answer ends the questions, but groups accepted before it stay marked.
      if (answer < 0) break;
    }
  return any;
}

// Reads the groups of "[...]" or "{...}" (the opening bracket read) into
// chosen, one flag per group.
void read_group_set(const GroupSet& s, int close, std::vector<unsigned char>& chosen) {
  const bool trees = s.kind == Kind::trees;
  // All flags are cleared first, so empty brackets give a set with no group chosen; the caller has
  // to handle that case.
  chosen.assign(usize(s.group_count), 0);
  for (;;) {
    int c = next_nonblank();
    if (c == close) return;
    if (is_digit(c) || c == '.') {
      input_ungetc();
      read_range(0, s.group_count - 1, trees ? "tree group" : "group");
      for (int g = range_first; g <= range_last; ++g) chosen[usize(g)] = 1;
      continue;
    }
    // An underscore may begin a group name, so it is the one punctuation mark let through to the
    // token reader.
    if (c <= 0 || (std::ispunct(c) && c != '_')) {
      if (c == ';' || c <= 0) err_abort("Must specify name or number for goup");
      err_printf("Unexpected %c symbol when reading group", c);
    }
    input_ungetc();
    if (read_token() == 0) err_abort("Must specify name or number for goup");
    std::string word = token;
    bool any = mark_named_groups(s, word, trees ? "tree-group" : "group", chosen);
    if (!any) err_abort("Name", word, trees ? "doesn't match any tree group name" : "doesn't match any group name");
  }
}

// A comparison of a selector: "=", "<", "<=", ">", ">=" or "(a, b)".
struct Comparison {
  // Two-character operators are kept as one code: '[' stands for "<=" and ']' for ">=". The code
  // '(' means the range from value to upper, and upper is used with no other code.
  int op = '=';
  double value = 0.0;
  double upper = 0.0;
};

// Reads the comparison after a selector word. The tree selectors have
// messages of their own.
Comparison read_comparison(const std::string& word, bool trees) {
  Comparison cmp;
  int c = next_nonblank();
  // Negative numbers are refused, so a selector can only be compared with zero or more.
  auto value_after = [&]() {
    double v = read_real();
    if (v < 0) err_abort("Expected number after", word);
    return v;
  };
  if (c == '=' || c == '<' || c == '>') {
    cmp.op = c;
    if (c != '=') {
      // The character after "<" or ">" has to be read to see whether it is "="; if not, it belongs
      // to the number and is given back.
      if (next_nonblank() == '=') cmp.op = c == '<' ? '[' : ']';
      else input_ungetc();
    }
    cmp.value = value_after();
    return cmp;
  }
  if (c == '(') {
    cmp.op = '(';
    cmp.value = value_after();
    if (next_nonblank() != ',')
      err_abort(trees ? "Ranges must be separated by comma" : "Ranges must be given as two values separated by comma");
    cmp.upper = value_after();
    if (next_nonblank() != ')')
      err_abort(trees ? "Range must be enclosed in parentheses" : "Need closing parenthesis after second value of range");
    // The bounds may come in either order: "(9, 4)" selects the same as "(4, 9)".
    if (cmp.value > cmp.upper) std::swap(cmp.value, cmp.upper);
    return cmp;
  }
  if (trees) err_abort(word, "must be followed by either =, >, <, or (");
  err_printf("String \"%s\" must be followed by =, <, >, or ( symbols", word.c_str());
}

bool selects(const Comparison& cmp, double x) { return compare_for_selection(cmp.op, cmp.value, cmp.upper, x); }

// Requires "=" after a selector word.
void expect_equals(const char* word) {
  if (next_nonblank() != '=') err_printf("String \"%s\" must be followed by = symbol", word);
}

// One `agroup`, `xgroup` or `tgroup` definition sequence.
class Definer {
 public:
  // Keeps a reference to the GroupSet, not a copy, so the set has to outlive the Definer. The
  // callers that pass a temporary run it within the same expression, which satisfies this.
  Definer(const GroupSet& s) : s_(s), marks_(usize(s.items), 0) {}

  // An operator both ends the definition before it and starts the next: in "=1 0.4 >2 7;" group 1
  // is stored when ">" is read and group 2 when ";" is read. An error in the second definition
  // thus leaves the first one in force. End of input counts as ";".
  void run() {
    for (;;) {
      int c = next_nonblank();
      if (c == '=' || c == '>' || c == '<') {
        apply();
        start(c);
        continue;
      }
      if (c == ';' || c <= 0) {
        // Trees chosen through the menu scope join the marks just before the last application,
        // whereas for taxa and characters the scope fills the marks when a definition starts.
        if (s_.kind == Kind::trees && menu_scope && scope_trees && op_)
          for (int i = 0; i < s_.items; ++i)
            if (scope_trees[i]) marks_[usize(i)] = 1;
        apply();
        optimisation_.release();
        return;
      }
      if (!op_) err_abort("Must use =, > or <");
      selection(c);
    }
  }

 private:
  const GroupSet& s_;
  // One flag per item for the definition being read. Selections only ever set flags, so their
  // order does not matter and naming an item twice does no harm.
  std::vector<unsigned char> marks_;
  // Zero means that no definition is pending; otherwise it is the operator '=', '>' or '<'.
  int op_ = 0;
  int group_ = -1;
  bool named_ = false;
  std::string name_;
  // Characters: the block that numbers and names count within.
  int block_first_ = 0;
  // Negative while no block is chosen, in which case numbers and names count over all items.
  int block_size_ = -1;
  long long block_ = 0;
  OptimisationUse optimisation_;

  int scope_size() const { return block_size_ < 0 ? s_.items : block_size_; }

  void start(int op) {
    long long g;
    if (s_.kind == Kind::trees) {
      if (next_nonblank() == '/') {
        // A slash takes the group before tree_group_next. After "=4" has been applied and the next
        // group is 5, ">/" therefore adds to group 4 again. This works within one command too,
        // because run applies the pending definition before calling start.
        g = tree_group_next - 1;
      } else {
        input_ungetc();
        g = read_int();
      }
      if (g < 0 || g >= s_.group_count)
        err_printf("Can't define more than %i groups of trees (0-%i)", s_.group_count, s_.group_count - 1);
    } else {
      g = read_int();
      if (g < 0) err_abort("Must give number of", s_.kind_word, "group to define");
      // The limit comes from the single 32-bit word that holds an item's groups; a larger number
      // would shift past its end.
      if (g > 31) err_abort("Can't define more than 32", s_.kind_word, "groups (0-31)");
    }
    group_ = static_cast<int>(g);
    named_ = read_group_name(group_, name_);
    op_ = op;
    std::fill(marks_.begin(), marks_.end(), 0);
    // The scope replaces the cleared marks as the starting selection, and what the command goes on
    // to name is added to it.
    if (menu_scope && s_.kind != Kind::trees) {
      const int* scope = s_.kind == Kind::taxa ? scope_taxa : scope_chars;
      if (scope)
        for (int i = 0; i < s_.items; ++i) marks_[usize(i)] = scope[i] != 0;
    }
  }

  // Carries the marks over to the stored membership and clears op_, so a further call does nothing
  // until start has been called again.
  void apply() {
    if (!op_) return;
    const int g = group_;
    // The old members go first, so with "=" each marked item counts as added, even one that was in
    // the group before.
    if (op_ == '=')
      for (int i = 0; i < s_.items; ++i) s_.set_member(i, g, false);
    int changed = 0;
    for (int i = 0; i < s_.items; ++i) {
      if (!marks_[usize(i)]) continue;
      bool was = s_.member(i, g);
      bool now = op_ != '<';
      s_.set_member(i, g, now);
      // Only real changes are counted: if group 1 holds items 2 and 3, ">1 3 5" reports one added,
      // because 3 was already a member.
      changed += was != now;
    }
    // Any applied definition makes the group count as defined, even "<" or one that marked
    // nothing.
    s_.mark_defined(g, true);
    if (named_ && s_.names && s_.names[g]) std::snprintf(s_.names[g], usize(name_length), "%s", name_.c_str());
    const char* verb = op_ == '<' ? "removed" : "added";
    if (s_.kind == Kind::trees) {
      out_printf("Tree group %i: %i tree(s) %s\n", g, changed, verb);
      // Only "=" moves the next group on, going back to 0 after the last one; ">" and "<" leave it
      // where it is.
      if (op_ == '=') tree_group_next = g + 1 >= tree_group_count ? 0 : g + 1;
    } else {
      out_printf("%sgroup %i: ", s_.kind == Kind::taxa ? "Taxon " : "Character ", g);
      out_words(int_text(changed), s_.kind_word, verb);
    }
    op_ = 0;
    named_ = false;
  }

  void mark(int i) { marks_[usize(i)] = 1; }

  void selection(int c) {
    if (is_digit(c) || c == '.') {
      input_ungetc();
      read_range(0, scope_size() - 1, s_.kind == Kind::trees ? "tree" : s_.kind_word);
      int first = range_first, last = range_last;
      long long step = 1;
      if (next_nonblank() == '/') {
        step = read_int();
        if (step < 1) err_abort("Zap must be > 0");
      } else {
        input_ungetc();
      }
      // Numbers are relative to the chosen block: with a block starting at character 100, "0.10/5"
      // marks 100, 105 and 110. The wide index lets the step pass the end of the int range without
      // wrapping.
      for (long long i = first; i <= last; i += step) mark(block_first_ + static_cast<int>(i));
      return;
    }
    if (c == '@') {
      if (s_.kind == Kind::taxa) select_clade();
      else if (s_.kind == Kind::chars) choose_block();
      else err_wrong_argument(c);
      return;
    }
    if (c == '*') {
      select_at_random();
      return;
    }
    if (c == '[' || c == '{') {
      std::vector<unsigned char> chosen;
      read_group_set(s_, c == '[' ? ']' : '}', chosen);
      // Square brackets ask for membership in each listed group, braces for membership in at least
      // one: "[1 3]" is the intersection of the two groups and "{1 3}" their union.
      bool every = c == '[';
      for (int i = 0; i < s_.items; ++i) {
        // in_all starts true, so without the listed flag an empty "[]" would mark every item.
        bool in_all = true, in_any = false, listed = false;
        for (int g = 0; g < s_.group_count; ++g) {
          if (!chosen[usize(g)]) continue;
          listed = true;
          // This reads the stored membership, not the pending marks. "=1 {1 2}" therefore gives
          // group 1 its old members together with those of group 2, since the old ones are cleared
          // only in apply.
          bool m = s_.member(i, g);
          in_all = in_all && m;
          in_any = in_any || m;
        }
        if (listed && (every ? in_all : in_any)) mark(i);
      }
      return;
    }
    // A colon is let through because it starts a search for text anywhere in a name.
    if (std::ispunct(c) && c != '_' && c != ':') err_wrong_argument(c);
    input_ungetc();
    if (read_token() == 0) err_wrong_argument(c);
    std::string word = token;
    // Selector words are tried before names, so an item whose name equals one of them has to be
    // given by number or by another part of its name. Trees have no item names, so an unknown word
    // is an error for them.
    if (selector(word)) return;
    if (s_.kind == Kind::trees) err_abort("Found", word, "while defining tree group");
    select_by_name(word);
  }

  // "@T N": the taxa of the clade of node N of tree T.
  void select_clade() {
    long long t = read_int();
    check_tree_number(t);
    long long node = read_int();
    check_node_number(node, t);
    const int* tree = tree_buffer[t];
    // Numbers below ntax are the terminals themselves, so the clade is that one taxon and no walk
    // is needed.
    if (node < ntax) {
      mark(static_cast<int>(node));
      return;
    }
    // A tree is a vector of parents: tree[x] is the parent of x, 0 there means that taxon x is not
    // in the tree, and ntax is the root.
    const int n = tree_node_count(tree);
    for (int x = 0; x < ntax; ++x) {
      if (tree[x] == 0) continue;
      int y = x;
      // Climbs from the taxon until it meets the node or the root. If the node is the root itself,
      // every taxon in the tree is marked. The step count bounds the climb should the parents not
      // lead to the root.
      for (int steps = 0; steps <= n && y != node && y != ntax; ++steps) y = tree[y];
      if (y == node) mark(x);
    }
  }

  // "@B": later character numbers and names count within block B.
  void choose_block() {
    long long block = read_block_choice();
    block_ = block;
    // Block 0 lifts the restriction. Otherwise the choice holds for the rest of the command,
    // across later operators, until another "@".
    if (block == 0) {
      block_first_ = 0;
      block_size_ = -1;
      return;
    }
    block_extent(block, nchar, block_first_, block_size_);
  }

  // "*N": N items drawn at random.
  void select_at_random() {
    const char* kind = s_.kind_word;
    long long n = read_int();
    if (n < 0 || n > s_.items)
      err_abort("In group definition, \"*\" must be followed by the number of", kind, "to select, 1 -",
                int_text(s_.items));
    std::vector<int> candidates;
    for (int i = 0; i < s_.items; ++i) {
      bool m = s_.member(i, group_);
      // The pool depends on the operator: "=" draws from all items, ">" from those outside the
      // group and "<" from its members. So ">1 *5" adds five new items. Items already marked by
      // this definition stay in the pool and may be drawn again, and a chosen block does not
      // narrow it.
      if (op_ == '=' || (op_ == '>' && !m) || (op_ == '<' && m)) candidates.push_back(i);
    }
    const long long k = static_cast<long long>(candidates.size());
    if (op_ == '>' && n > k)
      err_abort("Cannot add", int_text(n), std::string(kind) + " at random to group: only", int_text(k), kind,
                "are outside group!");
    if (op_ == '<' && n > k)
      err_abort("Cannot remove", int_text(n), kind, "at random from group: only", int_text(k), kind, "in group!");
    // With an empty pool n can only be 0 here, the larger requests having been refused above.
    if (k == 0) return;
    std::vector<int> order(candidates.size());
    seed_random();
    random_permutation(static_cast<int>(k), order.data(), 0, -1);
    // The first n places of a random order of the pool are taken, so no item is drawn twice by one
    // "*N".
    for (long long j = 0; j < n; ++j) mark(candidates[usize(order[usize(static_cast<int>(j))])]);
  }

  void select_by_name(const std::string& word) {
    const int first = block_first_, end = block_first_ + scope_size();
    char* const* names = s_.item_names;
    bool any = false;
    if (names) {
      // ":abc" marks the names containing "abc" anywhere; without the colon the name must begin
      // with the word. Either way all matches are marked, not just the first, and letter case is
      // ignored.
      if (word[0] == ':') {
        for (int i = first; i < end; ++i)
          if (names[i] && contains_nocase(names[i], word.c_str() + 1)) {
            mark(i);
            any = true;
          }
      } else {
        for (int i = first; i < end; ++i)
          if (names[i] && prefix_match_nocase(word.c_str(), names[i]) == 0) {
            mark(i);
            any = true;
          }
        // Similar names are offered only when no name begins with the word, and not for a colon
        // search.
        if (!any && closest_names_on())
          for (int i = first; i < end; ++i) {
            if (!names[i]) continue;
            int answer = confirm_closest_name(word.c_str(), names[i], s_.kind_word);
            if (answer == 1) {
              mark(i);
              any = true;
            }
            if (answer < 0) break;
          }
      }
    }
    if (any) return;
    if (block_ > 0) err_abort(word, "doesn't match any name for", s_.kind_word, "in block", int_text(block_));
    err_abort(word, "doesn't match any name for", s_.kind_word);
  }

  // Selector words; false when the word is none of them.
  bool selector(const std::string& word) {
    // Selector words are recognised in either letter case; the word in its original case is still
    // used for the search by name.
    std::string w = lowered(word);
    if (s_.kind == Kind::chars) return char_selector(w);
    if (s_.kind == Kind::taxa) {
      if (w != "char") return false;
      select_by_state();
      return true;
    }
    return tree_selector(w);
  }

  bool char_selector(const std::string& w) {
    if (w == "len" || w == "homo" || w == "score") {
      long long t = read_int();
      check_tree_number(t);
      Comparison cmp = read_comparison(w, false);
      if (w != "score") kimp_on = 0;  // left off, as the selector says
      optimisation_.prepare();
      // Called before the loop because the loop reads this tree's scores for each character from
      // char_records.
      tree_scoring_hooks.score_tree_member_steps(tree_buffer[t]);
      for (int c = 0; c < nchar; ++c) {
        const CharRecord& r = char_records[c];
        if (!r.active) continue;
        double x;
        if (r.is_continuous || r.char_type == type_landmark) {
          x = r.continuous_score;
          // "homo" is the excess over the minimum: a character with 7 steps and a minimum of 2
          // gives 5. Continuous and landmark characters have score fields of their own, so the
          // same difference is taken on those.
          if (w == "homo") x -= r.cont_min_steps;
        } else if (w == "len") {
          x = r.steps;
        } else if (w == "homo") {
          x = r.steps - r.min_steps;
        } else {
          // "score" follows the weighting in force: the fit under implied weights, the plain steps
          // otherwise.
          x = kimp_on ? r.fit : r.steps;
        }
        if (selects(cmp, x)) mark(c);
      }
      return true;
    }
    if (w == "max" || w == "min") {
      Comparison cmp = read_comparison(w, false);
      // Has to come before the loop, which takes the minimum and maximum steps straight from the
      // character records.
      update_minmax_cache();
      for (int c = 0; c < nchar; ++c) {
        const CharRecord& r = char_records[c];
        if (!r.active) continue;
        double x;
        if (r.is_continuous || r.char_type == type_landmark) x = w == "max" ? r.cont_max_steps : r.cont_min_steps;
        else x = w == "max" ? r.max_steps : r.min_steps;
        if (selects(cmp, x)) mark(c);
      }
      return true;
    }
    if (w == "type") {
      if (next_nonblank() != '=') err_abort("String \"type\" must be followed by = symbol");
      if (read_token() == 0) err_abort("Unidentified string for character type:", "");
      std::string t = lowered(token);
      select_by_type(t);
      return true;
    }
    if (w == "links") {
      expect_equals("links");
      long long c = read_int();
      check_char_number(c);
      links_hooks.complex_count();
      // A character in no complex is linked to none but itself.
      if (!char_complex || char_complex[c] < 0) {
        mark(static_cast<int>(c));
        return true;
      }
      for (int i = 0; i < nchar; ++i)
        if (char_complex[i] == char_complex[c]) mark(i);
      return true;
    }
    if (w == "complex") {
      int op = next_nonblank();
      if (op != '=' && op != '<' && op != '>')
        err_abort("String \"complex\" must be followed by symbols \"=\", \"<\" or \">\"...");
      long long n = read_int();
      if (n < 0) err_abort("String \"complex\" must be followed by symbols \"=\", \"<\" or \">\"...");
      links_hooks.complex_count();
      if (op == '=' && (n >= ncomplexes || !char_complex)) err_printf("No complex %i", static_cast<int>(n));
      if (!char_complex) return true;
      // "=" and the other two operators compare different things: "complex =3" takes the
      // characters of complex number 3, while "complex <3" and "complex >3" go by size. With
      // complexes of 2 and 5 characters, ">3" marks the five. Characters in no complex are never
      // taken.
      std::vector<int> size(usize(ncomplexes), 0);
      for (int i = 0; i < nchar; ++i)
        if (char_complex[i] >= 0 && char_complex[i] < ncomplexes) ++size[usize(char_complex[i])];
      for (int i = 0; i < nchar; ++i) {
        int k = char_complex[i];
        if (k < 0 || k >= ncomplexes) continue;
        if ((op == '=' && k == n) || (op == '<' && size[usize(k)] < n) || (op == '>' && size[usize(k)] > n)) mark(i);
      }
      return true;
    }
    if (w == "alnset" || w == "alngrp") {
      expect_equals(w.c_str());
      // When there are no sets the name is still read, but only to put it into the message.
      if (!allow_homology_sets || homology_set_hooks.count_align_sets() == 0) {
        if (read_token() == 0) err_abort("No alignment set", "");
        err_abort("No alignment set", token);
      }
      const HomologySet& set = homology_sets[static_cast<size_t>(homology_set_hooks.read_set_name("=", false))];
      if (w == "alnset") {
        // A whole alignment set means the characters of all its part types.
        for (const auto& chars : set.part_chars)
          for (int c : chars) mark(c);
        return true;
      }
      const long long type = read_int();
      if (type < 0 || type >= set.ntypes)
        err_printf("No part-type %i in alignment set \"%s\"", static_cast<int>(type), set.name.c_str());
      const long long part = read_int();
      if (part < 0 || part >= set.nparts[static_cast<size_t>(type)])
        err_printf("No part %i in part-type %i of alignment set \"%s\"", static_cast<int>(part), static_cast<int>(type),
                   set.name.c_str());
      const auto& chars = set.part_chars[static_cast<size_t>(type)];
      // The characters of a part stand together in runs of part_size: with a part_size of 10, part
      // 2 takes entries 20 to 29. The range checks above keep this index within the parts of the
      // type.
      for (int i = 0; i < set.part_size; ++i) mark(chars[static_cast<size_t>(part * set.part_size + i)]);
      return true;
    }
    return false;
  }

  // Unlike the selectors that compare steps, this one also takes inactive characters. An unknown
  // word fails at the first character, before anything is marked.
  void select_by_type(const std::string& t) {
    for (int c = 0; c < nchar; ++c) {
      const CharRecord& r = char_records[c];
      const bool land = r.char_type == type_landmark;
      // Landmarks count as two-dimensional unless their first byte is 3; 0 is used for characters
      // that are not landmarks.
      const int dims = land ? (r.landmark_bytes[0] == 3 ? 3 : 2) : 0;
      bool take;
      if (t == "1d") take = !land;
      else if (t == "2d") take = land && dims == 2;
      else if (t == "3d") take = land && dims == 3;
      else if (t == "land") take = land;
      else if (t == "add") take = r.additive && !r.sankoff;
      else if (t == "nonadd") take = !r.additive && !r.sankoff;
      else if (t == "sank") take = r.sankoff;
      else if (t == "cont") take = r.is_continuous;
      else if (t == "dna") take = r.char_type == type_dna;
      else if (t == "prot") take = r.char_type == type_protein;
      else if (t == "num") take = r.char_type == type_numeric && !r.is_continuous;
      else if (t == "disc") take = !land && !r.is_continuous;
      else err_abort("Unidentified string for character type:", t);
      if (take) mark(c);
    }
  }

  // "char C op states": the taxa whose cell compares so with the states.
  void select_by_state() {
    long long c = -1;
    int d = next_nonblank();
    input_ungetc();
    if (is_digit(d)) {
      c = read_int();
      check_char_number(c);
    } else {
      if (read_token() == 0) err_abort("Expected character number");
      std::string word = token;
      // Only the first character whose name begins with the word is used, since the comparison
      // needs a single column. A word starting with a digit is read as a number instead.
      if (char_names)
        for (int i = 0; i < nchar && c < 0; ++i)
          if (char_names[i] && prefix_match_nocase(word.c_str(), char_names[i]) == 0) c = i;
      if (c < 0) err_printf("No character named \"%s\"", word.c_str());
    }
    int op = next_nonblank();
    if (op != '=' && op != '<' && op != '>') err_abort("Expected symbols \"=\", \">\" or \"<\" after number of \"char\"");
    const CharRecord& r = char_records[c];
    const bool readable = !r.is_continuous && (r.char_type == type_numeric || r.char_type == type_dna ||
                                               r.char_type == type_protein);
    // The symbol table of the character's type, put back afterwards.
    const unsigned char kept_type = data_type;
    // The old type and its symbol table come back through the destructor, so they are restored on
    // each way out of the function, including the early return below.
    struct TypeRestore {
      unsigned char type;
      bool changed;
      ~TypeRestore() {
        if (!changed) return;
        data_type = type;
        build_symbol_table();
      }
    } restore{kept_type, readable && r.char_type != kept_type};
    if (restore.changed) {
      data_type = r.char_type;
      build_symbol_table();
    }
    // States are gathered as bits of one mask, so "[01]" stands for the combination of the two and
    // not for either one.
    uint32_t set = 0;
    auto symbol = [&](int s) {
      uint32_t v = s > 0 && s < 256 ? symbol_table[s] : 0;
      if (!v) err_printf("Unrecognized symbol: %c\n", s);
      set |= v;
    };
    int s = next_nonblank();
    if (s == '[') {
      for (;;) {
        s = next_nonblank();
        if (s == ']') break;
        if (s <= 0 || s == ';') err_printf("Unrecognized symbol: %c\n", s > 0 ? s : ' ');
        symbol(s);
      }
    } else {
      symbol(s);
    }
    // The states have been consumed by now, so reading goes on after them even though no taxon is
    // marked for such a character.
    if (!readable) return;
    for (int t = 0; t < ntax; ++t) {
      uint32_t cell = get_cell(t, static_cast<int>(c));
      // A missing entry is left out of all three comparisons unless the requested states are
      // themselves the missing mask.
      if (cell == missing_mask && set != missing_mask) continue;
      // "=" needs exactly the same set of states, not an overlap, and "<" and ">" compare the
      // masks as whole numbers. If three symbols have masks 1, 2 and 4, a cell with the first two
      // is 3: it is not equal to the first symbol, but it is less than the third.
      if ((op == '=' && cell == set) || (op == '<' && cell < set) || (op == '>' && cell > set)) mark(t);
    }
  }

  bool tree_selector(const std::string& w) {
    if (w == "mono" || w == "mono-") {
      bool violating = w == "mono-";
      // The minus sign may be part of the token or follow it as a character of its own; both
      // spellings mean the trees that violate the constraints.
      if (!violating && next_nonblank() == '-') violating = true;
      else if (!violating) input_ungetc();
      if (!constraint_lock) err_abort("Cannot check constraints: no constraints defined!");
      for (int t = 0; t < ntrees; ++t) {
        progress_update(t, ntrees, "Checking monophyly");
        bool fulfils = tree_scoring_hooks.check_tree_constraints(tree_buffer[t]) != 0;
        // True when exactly one of the two holds: "mono" takes the trees that fulfil the
        // constraints, "mono-" those that do not.
        if (fulfils != violating) mark(t);
      }
      progress_end();
      return true;
    }
    if (w != "len" && w != "fit" && w != "siz" && w != "nod") return false;
    Comparison cmp = read_comparison(w, true);
    for (int t = 0; t < ntrees; ++t) {
      const int* tree = tree_buffer[t];
      double x = 0;
      if (w == "len" || w == "fit") {
        progress_update(t, ntrees, w == "len" ? "Checking length" : "Checking fit");
        // Built anew for each tree, so kimp_on is back at its former value before the result is
        // compared and when the loop ends.
        ImpliedWeightingGuard weighting(w == "fit" ? 1 : 0);
        optimisation_.prepare();
        x = tree_scoring_hooks.score_tree_by_chars(tree);
      } else if (w == "siz") {
        // The size is the number of taxa in the tree, that is, those with a parent other than 0.
        for (int i = 0; i < ntax; ++i) x += tree[i] != 0;
      } else {
        // Internal nodes in use other than the root: those that are some
        // node's parent.
        const int n = tree_node_count(tree);
        // Flags are needed because a node is met once for each of its children. For three taxa
        // with root 3, parents 4, 4 and 3 for the taxa and 3 for node 4, only node 4 is flagged
        // and the count is 1.
        std::vector<unsigned char> used(usize(n), 0);
        for (int i = 0; i < n; ++i) {
          if (i == ntax || (i < ntax && tree[i] == 0)) continue;
          if (tree[i] > ntax && tree[i] < n) used[usize(tree[i])] = 1;
        }
        for (unsigned char u : used) x += u;
      }
      if (selects(cmp, x)) mark(t);
    }
    if (w == "len" || w == "fit") progress_end();
    return true;
  }
};

// Writes the group in the form the definition reader accepts. With active_only, the numbers are
// those the items would have if the inactive ones were absent: with item 1 inactive, item 2 is
// written as 1.
void print_members_text(const GroupSet& s, int g, bool active_only) {
  // A name taken from a file name may hold blanks or punctuation, which the
  // name reader refuses: they are written as underscores, so that the text
  // reads back.
  std::string name = s.names && s.names[g] ? s.names[g] : "";
  for (char& ch : name) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (u <= 32 || (std::ispunct(u) && u != '_')) ch = '_';
  }
  out_printf("=%i (%s) ", g, name.c_str());
  bool line_open = true;
  int number = 0;  // numbering among the active items
  for (int i = 0; i < s.items; ++i) {
    bool active = s.kind == Kind::taxa    ? taxon_active[i] != 0
                  : s.kind == Kind::chars ? char_records[i].active != 0
                                          : true;
    if (active_only && !active) continue;
    const int shown = active_only ? number : i;
    // Counted before the membership test, because active items outside the group take up a number
    // as well.
    ++number;
    if (!s.member(i, g)) continue;
    if (s.kind == Kind::taxa) {
      if (active_only && !taxname_on) out_printf("%i ", shown);
      else print_taxon(i);
      out_printf(" \n");
      line_open = false;
    } else {
      out_printf("%i ", shown);
      line_open = true;
    }
  }
  if (line_open) out_newline();
}

void print_members_readable(const GroupSet& s, int g) {
  int members = 0;
  // The members are counted in a pass of their own because the heading that shows the number is
  // printed before them.
  for (int i = 0; i < s.items; ++i) members += s.member(i, g);
  const char* name = s.names && s.names[g] ? s.names[g] : "";
  if (s.kind == Kind::trees) out_printf("    %s (group %i, %i trees):\n", name, g, members);
  else out_printf("    %s (group %i, %i %s):\n", name, g, members, s.kind == Kind::taxa ? "taxa" : "chars.");
  out_printf("       ");
  if (members == 0) {
    out_printf("(empty)\n");
    return;
  }
  const bool by_number = s.kind == Kind::trees || !s.item_names;
  const int per_line = by_number ? 10 : 5;
  int k = 0;
  for (int i = 0; i < s.items; ++i) {
    if (!s.member(i, g)) continue;
    if (k > 0) {
      // A separator goes before each member except the first, so no comma is left at the end;
      // after every 10 numbers or 5 names it also breaks the line.
      if (k % per_line == 0) out_printf(",\n       ");
      else out_printf(", ");
    }
    ++k;
    if (by_number) {
      out_printf("%4i", i);
    } else if (s.item_names[i]) {
      print_name_truncated(s.item_names[i]);
      out_printf(" (%i)", i);
    } else {
      out_printf("%i", i);
    }
  }
  out_newline();
}

void list_set(int form, const GroupSet& s) {
  // Both forms write a complete command ending in ";". With '!' the inactive taxa or characters
  // are left out and the rest renumbered; '*' keeps all items and their own numbers. Any other
  // form gives the readable list.
  if (form == '!' || form == '*') {
    out_printf("%s\n", s.kind == Kind::taxa ? "agroup" : s.kind == Kind::chars ? "xgroup" : "tgroup");
    for (int g = 0; g < s.group_count; ++g)
      if (s.is_defined(g)) print_members_text(s, g, form == '!' && s.kind != Kind::trees);
    out_printf(";\n");
    return;
  }
  out_printf("Groups of %s:\n\n", s.kind_word);
  bool any = false;
  for (int g = 0; g < s.group_count; ++g) {
    if (!s.is_defined(g)) continue;
    any = true;
    print_members_readable(s, g);
  }
  if (!any) out_printf("   none defined!\n");
}

void undefine_set(const GroupSet& s) {
  if (!data_loaded()) err_abort("Can't undefine groups --none defined");
  const bool trees = s.kind == Kind::trees;
  // Choices are collected until the end of the command and then carried out together, so a
  // misspelt name later in the list stops the command before any group is removed.
  std::vector<unsigned char> chosen(usize(s.group_count), 0);
  for (;;) {
    int c = next_nonblank();
    if (c == ';' || c <= 0) break;
    if (is_digit(c) || c == '.') {
      input_ungetc();
      read_range(0, s.group_count - 1, trees ? "tree-group" : "group");
      for (int g = range_first; g <= range_last; ++g) chosen[usize(g)] = 1;
      continue;
    }
    input_ungetc();
    if (read_token() == 0) err_printf("Found allien character (%c) when expecting group name", c);
    std::string word = token;
    bool any = mark_named_groups(s, word, "group", chosen);
    if (!any) err_abort(trees ? "No tree group named" : "No group named", word);
  }
  // Every name was found: only now are the groups removed.
  for (int g = 0; g < s.group_count; ++g) {
    if (!chosen[usize(g)]) continue;
    // The defined bit and the membership bits are cleared together, so a later ">" on the same
    // number starts from an empty group. The stored name is left in place.
    s.mark_defined(g, false);
    for (int i = 0; i < s.items; ++i) s.set_member(i, g, false);
  }
}

// The set copies the present counts and pointers, so it is built afresh for each use and must not
// be kept while trees or the number of groups change.
GroupSet tree_set() {
  return {Kind::trees, "trees", ntrees, tree_group_count, tree_group_names, tree_groups_defined, nullptr,
          tree_groups, nullptr};
}

void define_set(const GroupSet& s) {
  int c = next_nonblank();
  if (c == '-') {
    undefine_set(s);
  } else if (c == '/' && s.kind == Kind::chars) {
    groups_from_blocks();
  } else if (c == '!' || c == '*' || c == ';') {
    list_set(c, s);
  } else if (c == '=' || c == '>' || c == '<') {
    // The operator is given back because Definer::run expects to read it itself.
    input_ungetc();
    Definer(s).run();
  } else {
    err_abort("Must use =, > or <");
  }
}

}  // namespace

// Uses the codes of Comparison::op. Equality is exact, with no tolerance, so a fractional score
// must match to the last bit. Both ends of a range are included, and an unknown code selects
// nothing.
bool compare_for_selection(int op, double value, double upper, double x) {
  switch (op) {
    case '=': return x == value;
    case '<': return x < value;
    case '>': return x > value;
    case '[': return x <= value;
    case ']': return x >= value;
    case '(': return value <= x && x <= upper;
    default: return false;
  }
}

void define_groups(uint32_t* membership, char** group_names, uint32_t& defined, int count, const char* kind_word,
                   char* const* item_names) {
  need_data("defining group");
  // The kind is told from the word itself, so a caller with taxa must pass exactly "taxa";
  // anything else is treated as characters.
  const bool taxa = std::strcmp(kind_word, "taxa") == 0;
  GroupSet s{taxa ? Kind::taxa : Kind::chars, kind_word, count, 32, group_names, &defined, membership, nullptr,
             item_names};
  define_set(s);
}

void list_groups(int form, const char* kind_word, int count, char** group_names, const uint32_t* defined,
                 const uint32_t* membership, uint32_t* const* membership_rows, char* const* item_names) {
  // Rows of words mark the set as trees whatever kind_word says; only without them is the word
  // looked at.
  Kind kind = membership_rows ? Kind::trees : std::strcmp(kind_word, "taxa") == 0 ? Kind::taxa : Kind::chars;
  // The casts are needed because GroupSet also serves the code that changes groups; listing only
  // reads through these pointers.
  GroupSet s{kind, kind_word, count, kind == Kind::trees ? tree_group_count : 32, group_names,
             const_cast<uint32_t*>(defined), const_cast<uint32_t*>(membership), membership_rows, item_names};
  list_set(form, s);
}

void undefine_groups(uint32_t* defined, char** group_names, int group_count, int items, uint32_t* membership,
                     uint32_t* const* membership_rows) {
  // Kind::taxa stands for characters here as well: removal only needs to tell trees from the rest.
  Kind kind = membership_rows ? Kind::trees : Kind::taxa;
  GroupSet s{kind, "", items, group_count, group_names, defined, membership, membership_rows, nullptr};
  undefine_set(s);
}

void groups_from_blocks() {
  if (block_count >= 32) warn_user("Cannot create so many char. groups (", int_text(block_count), "blocks present)");
  // Every character's word is replaced, so the groups defined before are
  // gone: the defined mask starts again from group 1.
  char_groups_defined = 1u << 1;
  int group = 0;
  int block = 0;
  for (int c = 0; c < nchar; ++c) {
    // A group begins wherever the block number differs from that of the character before. The
    // limit of 31 keeps the shift below within the word, and characters of later blocks stay in
    // group 31.
    if (char_records[c].block_number != block && group < 31) {
      block = char_records[c].block_number;
      ++group;
      const char* name = block_names && block >= 0 && block <= block_count ? block_names[block] : nullptr;
      if (name) std::snprintf(char_group_names[group], usize(name_length), "%s", name);
      else std::snprintf(char_group_names[group], usize(name_length), "Block_%i", group);
      char_groups_defined |= 1u << group;
    }
    // Assigned, not added, so each character ends up in one group only: block numbers 1, 1, 2, 2
    // give the words 2, 2, 4, 4.
    char_groups[c] = 1u << group;
  }
  out_words(int_text(group), "char. groups defined");
}

void cmd_agroup() { define_groups(taxon_groups, taxon_group_names, taxon_groups_defined, ntax, "taxa", taxon_names); }

void cmd_xgroup() {
  define_groups(char_groups, char_group_names, char_groups_defined, nchar, "characters", char_names);
}

void cmd_tgroup() {
  forbid_in_resampling();
  int c = next_nonblank();
  if (c == '+') {
    long long n = read_int();
    if (n < 1 || n > max_tree_group_count)
      err_abort("Number of tree-groups must be 1 -", int_text(max_tree_group_count));
    // At least 32 groups are kept, one full word. "+33" needs two words, since (33 + 31) / 32 is
    // 2.
    int wanted = n < 32 ? 32 : static_cast<int>(n);
    // The count is fixed once data are loaded; asking again for the same number is still accepted.
    if (wanted != tree_group_count && data_loaded())
      err_abort("Number of tree-groups must be changed before reading data");
    tree_group_count = wanted;
    tree_group_words = (wanted + 31) / 32;
    out_printf("Storing %i tree groups\n", tree_group_count);
    return;
  }
  // This and the settings below are handled before need_trees, so they do not require trees in
  // memory.
  if (c == '-') {
    undefine_set(tree_set());
    return;
  }
  if (c == '/') {
    input_ungetc();
    switch_setting(tree_group_auto, "Trees from files assigned to groups");
    return;
  }
  // Any word beginning with "a" or "n" is read here, and only "auto" and "noauto" are accepted, in
  // either letter case.
  if (c == 'a' || c == 'A' || c == 'n' || c == 'N') {
    input_ungetc();
    read_token();
    std::string word = lowered(token);
    if (word == "auto") tree_group_auto = 1;
    else if (word == "noauto") tree_group_auto = 0;
    else err_abort("Unexpected string:", token);
    switch_setting(tree_group_auto, "Trees from files assigned to groups");
    return;
  }
  need_trees();
  if (c == ';' || c == '*') {
    list_set(c, tree_set());
    return;
  }
  input_ungetc();
  if (c != '=' && c != '>' && c != '<') err_abort("Must use =, > or <");
  // The temporary set lives until the end of this statement, which covers the whole run of the
  // Definer that refers to it.
  Definer(tree_set()).run();
}
