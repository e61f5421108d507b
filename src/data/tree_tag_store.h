// Tree tags: a text per node of one target tree (the tag tree), and the
// groups of `tshrink`. The store, its settings and the functions that fill
// it; trees/tree_tags.h has the commands (`ttags`, `tshrink`) and the
// printing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "interp/tree_report_settings.h"

// The tag store: one text per node slot of the tag tree. It lives under the
// data set's lock and is laid out again by alloc_tree_tags for every data set.
// Bytes of one tag text row: the larger of 128 and name_length at allocation.
inline int tag_text_width = 128;
// node_slots rows of tag_text_width bytes, each zero-terminated.
inline char** tag_texts = nullptr;
// The tree the texts belong to (root entry = nodes in use).
inline int* tag_tree = nullptr;
// Terminals below each node of the tag tree.
inline int* tag_terminal_counts = nullptr;
// The lowest-numbered terminal below each internal node of the tag tree.
inline int* tag_lowest_terminal = nullptr;
// Set when a tag tree exists (taken by `ttags *N`, or read with its tags);
// `ttags -`, a new target and every data read clear it.
inline int tree_tags_present = 0;
inline constexpr int tag_title_size = 512;
inline char tag_title[tag_title_size] = "";

// Settings kept beside the store (not reset when data are read).
// Every printed tree is handed to the tags instead of being drawn.
inline int tags_connected = 0;
// How node texts are printed (multiline_labels, label_line_width) is in
// interp/tree_report_settings.h, with the diagrams that read it.
// Where the tree view and the SVG export put tag texts (0 to 3).
inline int tag_text_placement = 0;
// Tags read with a tree are added to the existing ones (`tread [`) or
// replace them (`tread ]`); the character put between an old and a new tag
// when they are joined (0 = none).
inline int tag_add_mode = 0;
inline int tag_separator = 0;

// Allocates the tree tags for the current data set (after its counts are
// known; they live under the data set's lock).
void alloc_tree_tags();
// Makes the tree the tag tree, the texts (one per node, as many as given)
// its node texts, with the title "Tree-tags from" and the file's name.
void replace_tag_tree(const int* tree, const std::vector<std::string>& texts, const char* source_path);
// Sets tree_tags_present to 0 and empties every tag.
void clear_tree_tags();
// Appends text to the tag of node, after the separator in force (a
// backslash for multi-line labels, else per tag_separator).
void append_tag_text(int node, const char* text);
// Terminal counts and lowest terminals of the tag tree, after a new one.
void describe_tag_tree();
// On the tag tree: collapses the marked internal nodes, reduces the tree to
// the unmarked terminals when terminals are marked (else renumbers it), and
// carries each remaining node's tag to the node with the same terminals.
void prune_marked_nodes(const signed char* marks);

// A group of `tshrink`: its taxa (a bit per taxon), name, size and the two
// flags that must both be set for it to be shrunk.
struct ShrinkGroup {
  uint32_t* taxa = nullptr;
  char* name = nullptr;
  int count = 0;
  int shrunk = 0;
  int active = 0;
};
// One per terminal while shrinking is on (shrink_on), else null.
inline ShrinkGroup* shrink_groups = nullptr;
// The group that the reference "+" of `tshrink` takes next (0 after every
// data read), and the groups both active and shrunk.
inline int next_shrink_group = 0;
inline int shrunk_group_count = 0;
