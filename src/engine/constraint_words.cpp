// The constraint words of searches: the groups of `force` (and the groups of
// a constraint tree) turned into two-state characters of the packed
// numbering, their Fitch sets on the working tree, and the tests every
// Wagner insertion and every swap goes through.
//
// Every group is a field of two bits per packed taxon: 01 outside, 10
// inside, 11 undetermined (a floating taxon, which never costs a step). A
// positive group holds when its character takes at most one step; a negative
// group holds when it takes two or more (or when the tree lacks taxa inside
// it or outside it). The groups of a constraint tree are positive fields in
// which the taxa absent from the constraint tree are undetermined: such a
// group takes at most one step exactly when it is a clade once those taxa
// are pruned.
//
// Per node of the working tree the sets are: down (the down-pass set), final
// (the set the rest of the tree presents to the node's branch, from above)
// and branch (the root set when the tree is rooted on the node's branch).
// Joining a clade whose root set is a on the branch of r adds one step to a
// field exactly when a AND branch(r) leaves the field empty; the steps of
// the tree then are those of the two parts plus that one.
#include <algorithm>
#include <cstring>
#include <vector>

#include "data/constraint_records.h"
#include "data/outgroup.h"
#include "engine/search_prechecks.h"
#include "data/dataset.h"
#include "engine/search_engine.h"
#include "engine/child_arrays.h"
#include "interp/arena.h"
#include "interp/errors.h"
#include "interp/housekeeping.h"
#include "interp/tree_vectors.h"

namespace {

constexpr uint32_t low_bits = 0x55555555u;

size_t usize(int n) { return static_cast<size_t>(n); }

// One bit (the low one) per empty field.
inline uint32_t empty_fields(uint32_t w) { return ~(w | (w >> 1)) & low_bits; }

// The Fitch down-pass of two sets; empty fields become both states.
inline uint32_t join_state_sets(uint32_t a, uint32_t b) {
  const uint32_t c = a & b;
  const uint32_t e = empty_fields(c);
  return c | e | (e << 1);
}

// Codes of one group over the packed taxa.
using GroupCodes = std::vector<unsigned char>;

// The taxa of the search in the packed order: the outgroup first (or the
// first active taxon when it is inactive), then the other active taxa.
std::vector<int> search_taxa() {
  std::vector<int> taxa;
  int first = outgroup >= 0 && outgroup < ntax && taxon_active[outgroup] ? outgroup : -1;
  for (int t = 0; first < 0 && t < ntax; ++t)
    if (taxon_active[t]) first = t;
  if (first < 0) return taxa;
  taxa.push_back(first);
  for (int t = 0; t < ntax; ++t)
    if (t != first && taxon_active[t]) taxa.push_back(t);
  return taxa;
}

uint32_t code_in_row(const uint32_t* row, int g) { return (row[g / 16] >> (2 * (g % 16))) & 3u; }

// The groups of rows (one row per full taxon) read over the packed taxa.
std::vector<GroupCodes> groups_of_rows(const std::vector<int>& taxa, const uint32_t* rows, int words, int count) {
  std::vector<GroupCodes> groups(usize(count), GroupCodes(taxa.size(), code_floating));
  for (size_t p = 0; p < taxa.size(); ++p) {
    const uint32_t* row = rows + usize(taxa[p]) * usize(words);
    for (int g = 0; g < count; ++g) groups[usize(g)][usize(p)] = static_cast<unsigned char>(code_in_row(row, g));
  }
  return groups;
}

// Numbers of packed taxa inside and outside a group.
void count_states(const GroupCodes& g, int& in, int& out) {
  in = out = 0;
  for (unsigned char c : g) {
    in += c == code_inside;
    out += c == code_outside;
  }
}

// The groups of the constraint tree over the packed taxa (taxa absent from
// it undetermined). Sets floating_taxa.
std::vector<GroupCodes> groups_of_constraint_tree(const std::vector<int>& taxa, int& floating) {
  const int* ct = constraint_set.constraint_tree;
  const int nodes = constraint_set.constraint_tree_nodes;
  if (ct[taxa[0]] == 0)
    err_printf("Tree constraints do not include outgroup (%s) --it must be at the root", taxon_print_name(taxa[0]));
  std::vector<GroupCodes> groups;
  std::vector<int> in_tree;  // packed taxa present in the constraint tree
  for (size_t p = 0; p < taxa.size(); ++p) {
    if (ct[taxa[p]] != 0) in_tree.push_back(static_cast<int>(p));
    else floating = 1;
  }
  for (int e = ntax + 1; e < nodes; ++e) {
    GroupCodes g(taxa.size(), code_floating);
    int in = 0;
    for (int p : in_tree) {
      // Climb from the taxon's parent: taxon 0 is a taxon, not an absent parent.
      int a = ct[taxa[usize(p)]];
      while (a > ntax && a != e) a = ct[a];
      const bool inside = a == e;
      g[usize(p)] = inside ? code_inside : code_outside;
      in += inside;
    }
    const int out = static_cast<int>(in_tree.size()) - in;
    if (in >= 1 && out >= 1 && g[0] == code_inside)
      err_printf("Tree constraint includes current outgroup (%s) in some group(s)", taxon_print_name(taxa[0]));
    groups.push_back(std::move(g));
  }
  return groups;
}

// Keeps the groups that can be broken: positive groups need two taxa in
// each state; a negative group needs one (with a single member inside it is
// monophyletic on every tree and no search can fulfil it).
std::vector<GroupCodes> informative_groups(const std::vector<GroupCodes>& groups, int least) {
  std::vector<GroupCodes> kept;
  for (const GroupCodes& g : groups) {
    int in = 0, out = 0;
    count_states(g, in, out);
    if (in >= least && out >= least) kept.push_back(g);
  }
  return kept;
}

// ---- Consistency of the groups ----

// Compares positive groups a and b and fills in undetermined memberships
// that the other group decides; 1 when some membership changed.
int complete_group_pair(GroupCodes& a, GroupCodes& b) {
  bool out_a = false, out_b = false, out_both = false, shared = false, a_only = false, b_only = false;
  bool in_a_b_undet = false, out_a_b_undet = false, out_b_a_undet = false, in_b_a_undet = false;
  for (size_t t = 0; t < a.size(); ++t) {
    const unsigned char x = a[t], y = b[t];
    out_a |= x == code_outside;
    out_b |= y == code_outside;
    out_both |= x == code_outside && y == code_outside;
    shared |= x == code_inside && y == code_inside;
    a_only |= x == code_inside && y == code_outside;
    b_only |= x == code_outside && y == code_inside;
    in_a_b_undet |= x == code_inside && y == code_floating;
    out_a_b_undet |= x == code_outside && y == code_floating;
    out_b_a_undet |= y == code_outside && x == code_floating;
    in_b_a_undet |= y == code_inside && x == code_floating;
  }
  if (!out_a || !out_b || (shared && a_only && b_only)) return 0;
  const bool mixed = in_a_b_undet || out_a_b_undet || out_b_a_undet || in_b_a_undet;
  int changed = 0;
  auto set = [&](unsigned char& cell, unsigned char value) {
    if (cell != value) {
      cell = value;
      changed = 1;
    }
  };
  if (b_only && shared && !a_only && mixed) {  // a within b
    for (size_t t = 0; t < a.size(); ++t) {
      if (b[t] == code_outside && a[t] == code_floating) set(a[t], code_outside);
      if (a[t] == code_inside && b[t] == code_floating) set(b[t], code_inside);
    }
  } else if (a_only && shared && !b_only && mixed) {  // b within a
    for (size_t t = 0; t < a.size(); ++t) {
      if (b[t] == code_inside && a[t] == code_floating) set(a[t], code_inside);
      if (a[t] == code_outside && b[t] == code_floating) set(b[t], code_outside);
    }
  } else if (!shared && out_both && a_only && b_only && (in_a_b_undet || in_b_a_undet)) {  // disjoint
    for (size_t t = 0; t < a.size(); ++t) {
      if (b[t] == code_inside && a[t] == code_floating) set(a[t], code_outside);
      if (a[t] == code_inside && b[t] == code_floating) set(b[t], code_outside);
    }
  }
  return changed;
}

// 1 when two groups cannot both be groups of one tree: some taxon inside
// both, one inside a only and one inside b only (determinate taxa only).
bool incompatible(const GroupCodes& a, const GroupCodes& b) {
  bool shared = false, a_only = false, b_only = false;
  for (size_t t = 0; t < a.size(); ++t) {
    shared |= a[t] == code_inside && b[t] == code_inside;
    a_only |= a[t] == code_inside && b[t] == code_outside;
    b_only |= a[t] == code_outside && b[t] == code_inside;
  }
  return shared && a_only && b_only;
}

// 1 when a negative group has the inside members of a positive one, over the
// taxa where both are determinate, with no taxon determinate in one only.
bool identical(const GroupCodes& pos, const GroupCodes& neg) {
  for (size_t t = 0; t < pos.size(); ++t) {
    const bool dp = pos[t] != code_floating, dn = neg[t] != code_floating;
    if (dp != dn) return false;
    if (dp && pos[t] != neg[t]) return false;
  }
  return true;
}

// Checks the groups against each other; positive groups may have their
// undetermined members completed (which is what later searches use).
void check_constraint_consistency(std::vector<GroupCodes>& positive, int tree_groups,
                                  const std::vector<GroupCodes>& negative) {
  const int P = static_cast<int>(positive.size());
  const int first_tree = P - tree_groups;
  for (bool again = true; again;) {
    again = false;
    for (int i = 0; i < P && !again; ++i)
      for (int j = i + 1; j < P && !again; ++j) {
        if (incompatible(positive[usize(i)], positive[usize(j)])) {
          if (j >= first_tree && i < first_tree)
            err_abort("Tree constraint and positive constraints contain contradictory groups");
          if (i < first_tree)
            err_printf("Some positive constraints force incompatible groups (e.g. groups %i and %i)", i, j);
          continue;  // two groups of the constraint tree are always compatible
        }
        if (complete_group_pair(positive[usize(i)], positive[usize(j)])) again = true;
      }
  }
  for (const GroupCodes& n : negative)
    for (int i = 0; i < P; ++i)
      if (identical(positive[usize(i)], n)) {
        if (i >= first_tree) err_abort("Tree constraint and negative constraints contain some identical groups");
        err_abort("Positive and negative constraints contain some identical groups");
      }
}

// ---- Node sets ----

int* pos_steps = nullptr;
int* neg_steps = nullptr;
uint32_t* neg_seen_in = nullptr;   // per word, low bit of fields with a member placed
uint32_t* neg_seen_out = nullptr;  // the same for non-members
uint32_t* neg_applies = nullptr;   // both bits of the fields that apply
std::vector<int> walk;             // nodes in pre-order

// The clipped clade while a swap looks for a place to join it (-1: none).
int clipped_clade = -1;

NodeSetRecord* alloc_sets(int words) {
  auto* sets = ram_new_zero<NodeSetRecord>(usize(packed_nodes) + 1);
  auto* words_block = ram_new_zero<uint32_t>((usize(packed_nodes) + 1) * 3 * usize(words));
  for (int v = 0; v <= packed_nodes; ++v) {
    uint32_t* base = words_block + usize(v) * 3 * usize(words);
    sets[v].down = base;
    sets[v].final = base + words;
    sets[v].branch = base + 2 * words;
  }
  return sets;
}

void pack_into(NodeSetRecord* sets, int words, const std::vector<GroupCodes>& groups) {
  for (int p = 0; p < packed_ntax; ++p) {
    uint32_t* row = sets[p].down;
    for (int w = 0; w < words; ++w) row[w] = 0xFFFFFFFFu;
    for (size_t g = 0; g < groups.size(); ++g) {
      const int w = static_cast<int>(g / 16), f = static_cast<int>(g % 16);
      row[w] &= ~(3u << (2 * f));
      row[w] |= static_cast<uint32_t>(groups[g][usize(p)]) << (2 * f);
    }
  }
}

uint32_t last_mask(int count) {
  const int used = count % 16;
  return used == 0 ? 0xFFFFFFFFu : (1u << (2 * used)) - 1;
}

// Nodes of the subtree of top in pre-order (child arrays of the working tree).
void list_subtree(int top) {
  walk.clear();
  walk.push_back(top);
  for (size_t i = 0; i < walk.size(); ++i) {
    const int v = walk[i];
    if (v < packed_ntax) continue;
    walk.push_back(first_child[v]);
    walk.push_back(second_child[v]);
  }
}

void count_empty(int* steps, int w, uint32_t e) {
  for (int f = 0; e; ++f, e >>= 2)
    if (e & 1u) ++steps[16 * w + f];
}

// Down-pass over the listed nodes (children after parents in walk), steps
// added to the counters.
void down_pass(NodeSetRecord* sets, int words, int* steps) {
  for (size_t i = walk.size(); i-- > 0;) {
    const int v = walk[i];
    if (v < packed_ntax) continue;
    const uint32_t* a = sets[first_child[v]].down;
    const uint32_t* b = sets[second_child[v]].down;
    uint32_t* d = sets[v].down;
    for (int w = 0; w < words; ++w) {
      const uint32_t c = a[w] & b[w];
      const uint32_t e = empty_fields(c);
      count_empty(steps, w, e);
      d[w] = c | e | (e << 1);
    }
  }
}

// The sets from above and the branch sets of the listed subtree. The two
// children of top see each other (top is the root of the tree, or the root
// of a clipped clade, whose branch joins the two).
void up_pass(NodeSetRecord* sets, int words, int top) {
  if (top < packed_ntax) {
    std::copy(sets[top].down, sets[top].down + words, sets[top].branch);
    return;
  }
  std::copy(sets[top].down, sets[top].down + words, sets[top].branch);
  const int a = first_child[top], b = second_child[top];
  std::copy(sets[b].down, sets[b].down + words, sets[a].final);
  std::copy(sets[a].down, sets[a].down + words, sets[b].final);
  for (size_t i = 1; i < walk.size(); ++i) {
    const int v = walk[i];
    NodeSetRecord& s = sets[v];
    for (int w = 0; w < words; ++w) s.branch[w] = join_state_sets(s.down[w], s.final[w]);
    if (v < packed_ntax) continue;
    const int x = first_child[v], y = second_child[v];
    for (int w = 0; w < words; ++w) {
      sets[x].final[w] = join_state_sets(sets[y].down[w], s.final[w]);
      sets[y].final[w] = join_state_sets(sets[x].down[w], s.final[w]);
    }
  }
}

// Fields of the negative groups with members and non-members among the
// listed terminals.
void note_negative_members() {
  for (int v : walk) {
    if (v >= packed_ntax) continue;
    const uint32_t* row = neg_constraint_sets[v].down;
    for (int w = 0; w < neg_constraint_words; ++w) {
      const uint32_t both = row[w] & (row[w] >> 1) & low_bits;
      neg_seen_out[w] |= row[w] & low_bits & ~both;
      neg_seen_in[w] |= (row[w] >> 1) & low_bits & ~both;
    }
  }
}

void clear_counters() {
  if (pos_constraint_words) std::fill(pos_steps, pos_steps + 16 * usize(pos_constraint_words), 0);
  if (neg_constraint_words) {
    std::fill(neg_steps, neg_steps + 16 * usize(neg_constraint_words), 0);
    std::fill(neg_seen_in, neg_seen_in + neg_constraint_words, 0u);
    std::fill(neg_seen_out, neg_seen_out + neg_constraint_words, 0u);
  }
}

void summarise_counters();

// Sets and counters of the part of the working tree below top.
void sets_of_part(int top) {
  list_subtree(top);
  if (pos_constraint_words) {
    down_pass(pos_constraint_sets, pos_constraint_words, pos_steps);
    up_pass(pos_constraint_sets, pos_constraint_words, top);
  }
  if (neg_constraint_words) {
    down_pass(neg_constraint_sets, neg_constraint_words, neg_steps);
    up_pass(neg_constraint_sets, neg_constraint_words, top);
    note_negative_members();
  }
}

// The root of the working tree is packed_ntax; its parts hang from it.
void sets_of_working_tree() {
  clear_counters();
  sets_of_part(packed_ntax);
  summarise_counters();
}

// The root set of the clade when it is joined through its rerooting node q
// (the clipped node itself, or a node inside it).
const uint32_t* clade_root_set(const NodeSetRecord* sets, int q) {
  if (clipped_clade < 0 || q == clipped_clade || work_tree[q] == clipped_clade) {
    const int top = clipped_clade < 0 ? q : clipped_clade;
    return sets[top].down;
  }
  return sets[q].branch;
}

// Low bits of the fields whose counter is 0, 1 and 2 or more, made from the
// counters once they are complete, so that every join is judged with a few
// word operations.
uint32_t* pos_one_step = nullptr;  // positive fields that took their one step
int pos_broken = 0;                // some positive group took two or more
uint32_t* neg_no_step = nullptr;
uint32_t* neg_one_step = nullptr;

uint32_t fields_with(const int* steps, int w, int lo, int hi) {
  uint32_t m = 0;
  for (int f = 0; f < 16; ++f) {
    const int r = steps[16 * w + f];
    if (r >= lo && r <= hi) m |= 1u << (2 * f);
  }
  return m;
}

void summarise_counters() {
  pos_broken = 0;
  for (int w = 0; w < pos_constraint_words; ++w) {
    pos_one_step[w] = fields_with(pos_steps, w, 1, 1);
    if (fields_with(pos_steps, w, 2, 1 << 30)) pos_broken = 1;
  }
  for (int w = 0; w < neg_constraint_words; ++w) {
    neg_no_step[w] = fields_with(neg_steps, w, 0, 0);
    neg_one_step[w] = fields_with(neg_steps, w, 1, 1);
  }
}

// 0 when the join breaks a positive group; -1 when (with negatives tested)
// it leaves a negative group monophyletic; 1 when it keeps every group.
int join_verdict(int clade, int target, bool negatives) {
  if (pos_constraint_words) {
    if (pos_broken) return 0;
    const uint32_t* a = clade_root_set(pos_constraint_sets, clade);
    const uint32_t* b = pos_constraint_sets[target].branch;
    for (int w = 0; w < pos_constraint_words; ++w)
      if (empty_fields(a[w] & b[w]) & pos_one_step[w]) return 0;
  }
  if (negatives && neg_constraint_words) {
    const uint32_t* a = clade_root_set(neg_constraint_sets, clade);
    const uint32_t* b = neg_constraint_sets[target].branch;
    const bool lone = clipped_clade < 0 && clade < packed_ntax;  // a taxon being added
    for (int w = 0; w < neg_constraint_words; ++w) {
      uint32_t in = neg_seen_in[w], out = neg_seen_out[w];
      if (lone) {
        const uint32_t row = neg_constraint_sets[clade].down[w];
        const uint32_t both = row & (row >> 1) & low_bits;
        out |= row & low_bits & ~both;
        in |= (row >> 1) & low_bits & ~both;
      }
      const uint32_t applies = in & out & neg_applies[w];
      const uint32_t step = empty_fields(a[w] & b[w]);
      if (applies & (neg_no_step[w] | (neg_one_step[w] & ~step))) return -1;
    }
  }
  return 1;
}

// The groups a search enforces, over the taxa of the search; stops the
// command on the errors of the constraints (outgroup inside a group,
// contradictions).
struct SearchGroups {
  std::vector<GroupCodes> positive;  // the groups of a constraint tree last
  std::vector<GroupCodes> negative;
  int tree = 0;
  int floating = 0;
};

SearchGroups collect_search_groups() {
  const ConstraintSet& s = constraint_set;
  const std::vector<int> taxa = search_taxa();
  SearchGroups out;
  if (taxa.empty()) return out;
  if (s.positive_count)
    out.positive = informative_groups(groups_of_rows(taxa, s.positive_rows, s.positive_words, s.positive_count), 2);
  for (const GroupCodes& g : out.positive)
    if (g[0] == code_inside)
      err_printf("Some constraints for monophyly include current outgroup (%s)", taxon_print_name(taxa[0]));
  int tree_groups = 0;
  if (s.constraint_tree) {
    std::vector<GroupCodes> from_tree = informative_groups(groups_of_constraint_tree(taxa, out.floating), 2);
    tree_groups = static_cast<int>(from_tree.size());
    out.positive.insert(out.positive.end(), from_tree.begin(), from_tree.end());
    out.tree = 1;
  }
  if (s.negative_count)
    out.negative = informative_groups(groups_of_rows(taxa, s.negative_rows, s.negative_words, s.negative_count), 1);
  if (!assume_compatible) check_constraint_consistency(out.positive, tree_groups, out.negative);
  return out;
}

}  // namespace

// ---- Preparation ----

void check_search_constraints() {
  if (constraint_lock && constraints_on) collect_search_groups();
}

void prepare_search_constraints() {
  search_constraints_on = 0;
  constraint_groups_on = 0;
  constraint_tree_on = 0;
  constraint_tree = nullptr;
  floating_taxa = 0;
  pos_constraint_count = pos_constraint_words = 0;
  neg_constraint_count = neg_constraint_words = 0;
  pos_constraint_sets = neg_constraint_sets = nullptr;
  pos_last_word_mask = neg_last_word_mask = 0;
  clipped_clade = -1;
  if (!constraint_lock || !constraints_on) return;
  SearchGroups groups = collect_search_groups();
  const std::vector<GroupCodes>& positive = groups.positive;
  const std::vector<GroupCodes>& negative = groups.negative;
  constraint_tree_on = groups.tree;
  floating_taxa = groups.floating;

  pos_constraint_count = static_cast<int>(positive.size());
  neg_constraint_count = static_cast<int>(negative.size());
  if (pos_constraint_count) {
    pos_constraint_words = (pos_constraint_count + 15) / 16;
    pos_constraint_sets = alloc_sets(pos_constraint_words);
    pack_into(pos_constraint_sets, pos_constraint_words, positive);
    pos_last_word_mask = last_mask(pos_constraint_count);
    pos_steps = ram_new_zero<int>(16 * usize(pos_constraint_words));
    pos_one_step = ram_new_zero<uint32_t>(usize(pos_constraint_words));
  }
  if (neg_constraint_count) {
    neg_constraint_words = (neg_constraint_count + 15) / 16;
    neg_constraint_sets = alloc_sets(neg_constraint_words);
    pack_into(neg_constraint_sets, neg_constraint_words, negative);
    neg_last_word_mask = last_mask(neg_constraint_count);
    neg_steps = ram_new_zero<int>(16 * usize(neg_constraint_words));
    neg_seen_in = ram_new_zero<uint32_t>(usize(neg_constraint_words));
    neg_seen_out = ram_new_zero<uint32_t>(usize(neg_constraint_words));
    neg_applies = ram_new_zero<uint32_t>(usize(neg_constraint_words));
    neg_no_step = ram_new_zero<uint32_t>(usize(neg_constraint_words));
    neg_one_step = ram_new_zero<uint32_t>(usize(neg_constraint_words));
    for (int w = 0; w < neg_constraint_words; ++w)
      neg_applies[w] = w == neg_constraint_words - 1 ? neg_last_word_mask : 0xFFFFFFFFu;
  }
  constraint_groups_on = pos_constraint_count + neg_constraint_count > 0;
  search_constraints_on = constraint_groups_on || constraint_tree_on;
}

// ---- Sets on the working tree ----

void constraint_sets(int* tree) {
  if (!constraint_groups_on) return;
  work_tree = tree;
  build_child_arrays(tree);
  clipped_clade = -1;
  sets_of_working_tree();
}

void constraint_sets_of_partial_tree() {
  if (!constraint_groups_on) return;
  clipped_clade = -1;
  sets_of_working_tree();
}

int move_allowed(int origin, int clade, int* out) {
  (void)origin;
  if (out) *out = -1;
  if (!constraint_groups_on) return 1;
  clear_counters();
  clipped_clade = -1;
  sets_of_part(packed_ntax);
  sets_of_part(clade);
  summarise_counters();
  clipped_clade = clade;
  return 1;
}

void mark_move_allowed(int target, int clade, int flag) {
  (void)target;
  (void)clade;
  clipped_clade = -1;
  if (flag && constraint_groups_on) sets_of_working_tree();
}

int join_allowed(int clade, int target) {
  if (!constraint_groups_on) return 1;
  return join_verdict(clade, target, true) == 1 ? 1 : 0;
}

int join_allowed_two_tier(int clade, int target) {
  if (!constraint_groups_on) return 1;
  return join_verdict(clade, target, true);
}

int join_keeps_positive_groups(int clade, int target) {
  if (!constraint_groups_on) return 1;
  return join_verdict(clade, target, false);
}

int positive_groups_hold() {
  for (int i = 0; i < 16 * pos_constraint_words; ++i)
    if (pos_steps[i] > 1) return 0;
  return 1;
}

int violated_negative_groups() {
  int n = 0;
  for (int w = 0; w < neg_constraint_words; ++w) {
    uint32_t applies = neg_seen_in[w] & neg_seen_out[w] & neg_applies[w];
    for (int f = 0; applies; ++f, applies >>= 2)
      if ((applies & 1u) && neg_steps[16 * w + f] < 2) ++n;
  }
  return n;
}

int violated_negative_groups_after_join(int clade, int target) {
  const uint32_t* a = clade_root_set(neg_constraint_sets, clade);
  const uint32_t* b = neg_constraint_sets[target].branch;
  int n = 0;
  for (int w = 0; w < neg_constraint_words; ++w) {
    uint32_t applies = neg_seen_in[w] & neg_seen_out[w] & neg_applies[w];
    uint32_t e = empty_fields(a[w] & b[w]);
    for (int f = 0; applies; ++f, applies >>= 2, e >>= 2)
      if ((applies & 1u) && neg_steps[16 * w + f] + static_cast<int>(e & 1u) < 2) ++n;
  }
  return n;
}

// Branches that positive groups (and the groups of a constraint tree) need:
// a node whose down-pass set of a group is one state while the rest of the
// tree shows only the other realises that group. Worked out on the tree
// given, apart from the sets of the working tree.
void mark_changed_branches(int* tree, int* keep) {
  if (!search_constraints_on || !pos_constraint_words) return;
  const int T = packed_ntax, S = packed_nodes, W = pos_constraint_words;
  static std::vector<int> kids, order;
  static std::vector<uint32_t> down, above;
  kids.assign(2 * (usize(S) + 1), -1);
  down.assign((usize(S) + 1) * usize(W), 0xFFFFFFFFu);
  above.assign((usize(S) + 1) * usize(W), 0xFFFFFFFFu);
  for (int v = 0; v < S; ++v) {
    if (v == T) continue;
    const int p = tree[v] & ~collapse_mark;
    if (p < T || p > S) continue;
    int* k = &kids[2 * usize(p)];
    if (k[0] < 0) k[0] = v;
    else k[1] = v;
  }
  order.clear();
  order.push_back(T);
  for (size_t i = 0; i < order.size(); ++i) {
    const int v = order[i];
    if (v < T) continue;
    for (int j = 0; j < 2; ++j)
      if (kids[2 * usize(v) + usize(j)] >= 0) order.push_back(kids[2 * usize(v) + usize(j)]);
  }
  auto D = [&](int v) { return &down[usize(v) * usize(W)]; };
  auto U = [&](int v) { return &above[usize(v) * usize(W)]; };
  for (size_t i = order.size(); i-- > 0;) {
    const int v = order[i];
    if (v < T) {
      std::copy(pos_constraint_sets[v].down, pos_constraint_sets[v].down + W, D(v));
      continue;
    }
    const int a = kids[2 * usize(v)], b = kids[2 * usize(v) + 1];
    if (a < 0 || b < 0) continue;
    for (int w = 0; w < W; ++w) D(v)[w] = join_state_sets(D(a)[w], D(b)[w]);
  }
  for (int v : order) {
    if (v < T) continue;
    const int a = kids[2 * usize(v)], b = kids[2 * usize(v) + 1];
    if (a < 0 || b < 0) continue;
    for (int w = 0; w < W; ++w) {
      if (v == T) {
        U(a)[w] = D(b)[w];
        U(b)[w] = D(a)[w];
      } else {
        U(a)[w] = join_state_sets(D(b)[w], U(v)[w]);
        U(b)[w] = join_state_sets(D(a)[w], U(v)[w]);
      }
    }
  }
  for (int v = T + 1; v < S; ++v) {
    if (keep[v]) continue;
    for (int w = 0; w < W; ++w) {
      const uint32_t mask = w == W - 1 ? pos_last_word_mask : 0xFFFFFFFFu;
      const uint32_t d = D(v)[w], u = U(v)[w];
      // One state below (one bit of the field), the other above.
      const uint32_t d_one = (d ^ (d >> 1)) & low_bits;
      const uint32_t u_one = (u ^ (u >> 1)) & low_bits;
      const uint32_t differ = (d ^ u) & low_bits;  // both single: the states differ
      if (d_one & u_one & differ & mask) {
        keep[v] = 1;
        break;
      }
    }
  }
}
