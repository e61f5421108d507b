// The parenthetical tree notation: reading trees with `tread` (names,
// numbers, taxon groups, grafts of stored clades, tags on nodes, repair of
// excess parentheses) and the texts that write trees back in the same
// notation.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

// Finds taxa by name: a word that equals a taxon's whole name (without
// regard to case) selects that taxon; otherwise the first taxon, in taxon
// order, whose name begins with the word. Built once for the current names;
// each look-up takes O(log ntax).
class TaxonNameIndex {
 public:
  void build();
  // The taxon whose name is the word exactly; else the first whose name is
  // the word in either case; else the first whose name begins with it; -1
  // when none does.
  int find(const char* word) const;
  bool empty() const { return order_.empty(); }

 private:
  std::unordered_map<std::string, int> exact_;  // name -> first taxon so named
  std::vector<std::string> folded_;  // per taxon, letters A-Z folded to a-z
  std::vector<int> order_;           // taxa sorted by folded name, then number
  std::vector<std::vector<int>> min_taxon_;  // sparse table over order_
  int range_min(size_t lo, size_t hi) const;  // [lo, hi)
};

// Reads one tree from the current input, starting just after its opening
// "(" (the caller consumes or assumes it), into the tree vector (node_slots
// entries); returns the character that ended it, "*" or ";".
int parse_parenthetical_tree(int* tree);
// Terminals placed by the last tree read (a graft of a single terminal may
// leave one; the tree is then the bush of all taxa).
inline int tree_terminals_placed = 0;

// Renumbers the internal nodes in taxon order (walking up from each present
// terminal in increasing order); the root keeps ntax and its entry becomes
// the node count. A companion array of one word per node (or null) moves
// alike. The vector may be longer than node_slots (the reader's work vector).
void renumber_nodes_by_taxa(int* tree, int* companion);
// Stores the tags read with a tree (one text per node of the tree, already
// renumbered): joined onto the existing tags when `tread [` asked for it and
// tags are in effect, else the tree becomes the tag tree.
void store_tree_tags(const int* tree, const std::vector<std::string>& texts);
// ntrees when it is below maxtrees, else stops with "Tree buffer is full".
int require_tree_slot();
// Removes the nodes with fewer than two children from the reader's work
// vector; returns the new node count. With tags read it is an error.
int repair_unary_nodes(int* tree, int node_count, int tags_read);

// A taxon name as tree texts write it: as it is when every tree reader
// (tread, Newick and NEXUS trees) takes it whole as one name, otherwise in
// single quotes with each quote doubled ('Genus_(Sub)_sp', 'O''Hara').
std::string taxon_name_in_tree(const char* name);

// Texts of the notation, appended to out: the tree with its children in
// increasing node number ("(0 1 (2 3 ))"), terminals by name when names is
// set, else by number, each followed by a blank.
void append_parenthetical_text(std::string& out, const int* tree, bool names);
// The tree with each terminal as its number among the active taxa (reduced
// numbers, -1 for inactive taxa), each followed by a blank and a line end;
// a tree holding an inactive taxon stops the command.
void append_reduced_text(std::string& out, const int* tree, const int* reduced);
// The tag tree with "=text " after every node whose tag is not empty.
void append_tag_tree_text(std::string& out, bool names);

// Puts the trees read into a tree group: "=G" or ">G" (c is the character
// read), or the next automatic group. Returns the group (-1 for none); *c
// becomes the next non-blank character. "=" and automatic groups leave the
// group holding only the new trees (set by mark_new_tree_group).
struct TreeGroupChoice {
  int group = -1;
  bool replace = false;
};
TreeGroupChoice read_tree_group_choice(int* c);
// Clears the group's bit in every stored tree when it is to hold only the
// new trees.
void prepare_tree_group(const TreeGroupChoice& choice);
// Names the group after the input file (without its path, at most
// name_length - 1 characters).
void name_tree_group(int group, const char* path);
// Sets the group's bit in a tree's membership words.
void add_tree_to_group(int tree, int group);
// Marks the group as defined.
void mark_tree_group_defined(int group);
