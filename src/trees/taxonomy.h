// Taxonomy written into taxon names: after the first "@" of a name come its
// categories, most inclusive first, separated by underscores. When the
// switch is on as a data set is read, the categories become a tree of their
// own (terminals the taxa, internal nodes the categories), which the reports
// of `taxonomy` compare with the stored trees.
#pragma once
#include <vector>

// 1: data sets read from now on build their taxonomy (`taxonomy =`).
inline int taxonomy_on = 0;
// The taxonomy as a tree vector (root entry = nodes in use); null when the
// data set was read with the switch off. Lives under the data set's lock.
inline int* taxonomy_tree = nullptr;
// Per node: the names of the categories it stands for, separated by ","
// (rows of name_length bytes).
inline char** category_names = nullptr;
// A root-first listing of the taxonomy (list_taxonomy_preorder).
inline int* taxonomy_order = nullptr;
inline int taxonomy_order_count = 0;

// A taxonomy exists for the data set in memory.
bool taxonomy_available();
// Builds (reuse 0: allocates) the taxonomy from the current taxon names and
// prints its summary; nothing when the switch is off.
void build_taxonomy(int reuse);
// The offset just after the first "@" of a name (its length without one).
int category_start(const char* name);
// 0 when word is not empty and equals text or is a prefix of it (letter
// case ignored); 1 otherwise.
int is_name_prefix(const char* text, const char* word);
// Fills taxonomy_order: the root, then each internal child followed by its
// own listing, terminals only when they have a text.
void list_taxonomy_preorder();
// Number of category nodes (nodes in use minus the taxa and the root).
int taxonomy_category_count();

// ---- Category selection and best-matching nodes ----

// A selection: one signed byte per taxonomy node (1 or more = selected).
using CategorySelection = std::vector<signed char>;
CategorySelection empty_category_selection();
// Reads a list of categories (numbers, ranges, names, ":part") into
// selection; 0 when the list was empty.
int read_category(signed char* selection);
// Reads the selections beginning with "/", "\\" or "=" into selection
// (cleared first); returns when none follows.
void select_categories(CategorySelection& selection);
// Reads the "[L] [> N]" of a subdivision option (L only when a
// digit follows at once; it must be lowest_level to ntax, N 1 to ntax).
void read_subdivision(int& level, int& size, int lowest_level);
// The subdivisions of category k, L levels down: k itself when it has no
// named child or at most size taxa, else its named descendants at depth L
// (the child lists and terminal counts of the taxonomy are passed in).
std::vector<int> category_subdivisions(int k, int level, int size, const std::vector<int>& first,
                                       const std::vector<int>& sister, const std::vector<int>& terminals);
// The selections that follow, or else every node from first on.
CategorySelection read_selection_or_all(int first);
// True when the next non-blank character begins a selection.
bool selection_follows();
// 0 when word is a prefix of one of the comma-separated names of text.
int name_list_has_prefix(const char* word, const char* text);
// 0 when text contains word (an underscore ending the word matches only at
// the end of a name); 1 otherwise.
int name_list_contains(const char* word, const char* text);

// The internal node of tree that best matches the category (a node of
// reference), tolerating missing and foreign taxa as group_proportion says;
// 0 when none qualifies. init: first call for this pair of trees.
int best_matching_node(const int* reference, int category, const int* tree, int init);
// Results of the last match.
inline int match_size = 0;
inline int match_added = 0;
inline int match_missing = 0;
// Per reference node: its taxa present in both trees (initialising calls).
inline std::vector<int> category_sizes;

// ---- Reports ----
void cmd_taxonomy();
// `taxname :`: moves taxa to another place of the classification.
void relocate_taxon_in_taxonomy();
// `copytree [`: the tag tree and its texts become the taxonomy.
void tags_to_taxonomy();
// The options of `taxonomy` that compare the taxonomy with trees.
void label_taxonomy_on_trees();
void report_taxonomy_fit(int option);
void describe_taxonomy_on_tree();
void color_tree_by_categories();
void shrink_taxonomic_groups();

// Colouring: per colour (0 to 9) the named taxonomy nodes shown in it, and
// the highest colour used by the last colouring.
inline std::vector<std::vector<int>> color_legend;
inline int color_legend_top = 0;
// The taxonomy dialogs' forms: the categories whose scope entry is 1 are
// coloured on the tree (and the tags shown unless no_show), or labelled and
// shrunk on it.
void color_tree_by_taxonomy(int tree, int no_show, const signed char* scope);
void show_taxonomy_on_tree(int tree, const signed char* scope);
