// The relabelling search shared by shpcomp and the heuristic of matchtax:
// taxon labels are exchanged within a tree (which keeps its shape) so that
// each tree's groups, as binary characters, fit the other tree with as few
// extra steps as possible. Group characters, their Fitch mappings with near
// sets, final sets and conflict marks, the mark-guided exchanges, the random
// perturbations and the recording of the best labelling live here; matching
// mode adds the restrictions of taxon matching (fixed shared taxa, allowed
// partners, match and unmatch moves with a charge per unmatched taxon).
#pragma once
#include <cstddef>
#include <utility>
#include <vector>

// Starting points, cycles and rounds, kept between commands and shared by
// shpcomp and matchtax.
struct RelabellingSizes {
  int starting_points = 4;
  int cycles = 30;
  int rounds = 5;
};
inline RelabellingSizes relabelling_sizes;

// A random order of the list (the run-time generator as it stands, not
// reseeded).
void shuffle_list(std::vector<int>& list);

// Reads J, K and L (after "x") into relabelling_sizes; refuses any below 1
// before changing anything.
void read_relabelling_sizes();

// A tree being relabelled: its vector, ordered child lists, internal nodes
// leaves first and the terminals below each node.
struct RelabelTree {
  std::vector<int> parent;
  int nodes = 0;
  std::vector<std::vector<int>> children;
  std::vector<int> leaves_first;
  std::vector<int> size;

  void rebuild();
  void order_children(int v);
  // Terminals x and y (of different parents) exchange places.
  void exchange_terminals(int x, int y);
  // Taxon incoming (absent from the tree) takes the place of taxon present.
  void replace_terminal(int present, int incoming);
};

constexpr char missing_state = 2;  // a taxon absent from the group's tree

// A group of one tree as a binary character mapped onto the other tree.
struct GroupCharacter {
  std::vector<char> state;                                  // per taxon: 0, 1 or missing_state
  std::vector<unsigned char> down, near, final_set, marks;  // per node of the other tree
  std::vector<int> node_steps;                              // per node: the steps counted there
  // Terminals whose marks are left from before they changed places (with
  // a taxon of the same state); renewed with the next re-mapping.
  std::vector<int> stale_marks;
  int steps = 0;
  int excess() const { return steps - 1; }
};

void map_character(GroupCharacter& g, const RelabelTree& u);

// Work lists of the path re-mapping; on_path has an entry per node, all 0
// between calls.
struct PathScratch {
  std::vector<char> on_path;
  std::vector<std::pair<int, bool>> stack;
};
// Re-maps g on u after terminals x and y moved or changed state (g fully
// mapped before): only their paths to the root and the nodes below whose
// final set changes are renewed.
void remap_paths(GroupCharacter& g, const RelabelTree& u, int x, int y, PathScratch& scratch);
// One character per non-root internal node of t, from the highest node
// number down; max_cost grows by min(members, non-members) - 1 for each.
// Refuses a tree without groups.
std::vector<GroupCharacter> group_characters(const RelabelTree& t, int& max_cost);

// What taxon matching restricts and keeps while tree 1 is relabelled.
// Taxon numbers; presence: 1 in tree 0 only, 2 in tree 1 only, 3 both.
struct MatchingRules {
  std::vector<int> presence;
  std::vector<std::vector<char>> allowed;  // per one-tree taxon: the taxa it may take
  std::vector<int> partner;                // itself, the partner (both ways), or -1
  std::vector<char> fixed;                 // per node of tree 1: never exchanged
  int unmatched_cost = 1;                  // charged for each unmatched one-tree taxon

  bool one_tree(int t) const { return presence[static_cast<std::size_t>(t)] == 1 || presence[static_cast<std::size_t>(t)] == 2; }
  bool may_pair(int a, int b) const {
    return allowed[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] && allowed[static_cast<std::size_t>(b)][static_cast<std::size_t>(a)];
  }
  int penalty() const;
};

class RelabellingSearch {
 public:
  RelabelTree tree[2];
  std::vector<GroupCharacter> chars[2];  // groups of tree k, mapped on tree 1 - k
  int b = 1;                             // the tree being relabelled
  bool rf_mode = false;
  int t = 0, best = 0, best_rf = 2000000000, max_cost = 0;
  std::vector<int> best_parent[2];
  // Matching mode when set: tree 1 is always the one relabelled.
  MatchingRules* matching = nullptr;
  std::vector<int> best_partner;
  PathScratch scratch;
  // The progress meter's step while the search runs. Every group character
  // tried shows it again, so that a cycle on thousands of taxa still sees
  // the time-out and the user's stop about once a second.
  int progress_done = 0, progress_total = 0;
  const char* progress_text = "Working";

  void load(int k, const int* vector);
  void build_characters();
  // shpcomp's search; prints the final cost line.
  void run();
  // The search in matching mode; returns the best cost (mappings plus the
  // charge for unmatched taxa), its labelling in best_parent and best_partner.
  int run_matching();
  // Random label switches in tree b, without cost bookkeeping.
  void perturb(int switches);

 private:
  int map_all();
  int unmatched() const;
  double shown_value(int rf) const;
  void record_best();
  void note_cost();
  int remap_changed(int x, int y);
  bool matching_allows(int x, int y) const;
  int exchange_labels(int x, int y);
  bool ancestor_or_self(int high, int low) const;
  std::vector<int> clade_terminals(int v) const;
  bool exchange_nodes(int x, int y, int& change);
  bool try_exchange(int x, int y);
  void improve_character(GroupCharacter& g);
  int replace_terminal(int present, int incoming);
  int match_moves();
  int keep_or_undo(int change, int present, int incoming);
};
