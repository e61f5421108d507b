// Tree files: `tsave` opens one (parenthetical text that `procedure` runs,
// or the compact binary form), `save` writes stored trees into it,
// `shortread` reads a compact file back.
//
// Compact tree file (binary, little-endian, no padding): 2 bytes ntax of the
// data set (1 to 16383; 0 marks a file that is not a tree file), then per
// tree 2 bytes N and N 16-bit units of its bit stream. The stream holds the
// codes of taxa 2 .. ntax - 1 packed from bit 0 of the first unit upward;
// each code is a flag bit and a label of w bits (w the smallest width of at
// least 2 with the highest label in use below 2^w): flag 1 joins the taxon to
// the parent of the labelled node, flag 0 puts a new node on the branch above
// the labelled node, holding that node and the taxon.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

inline constexpr int compact_max_taxa = 16383;

// The tree-file state.
inline FILE* tree_file = nullptr;
inline char tree_file_name[261] = "";
// 0 = compact; non-zero = parenthetical.
inline int tree_file_mode = 0;
// Trees written to the open file.
inline int trees_saved = 0;

// With tree_file set to the given open file and the parenthetical mode,
// runs "save ; " (every tree), then restores both.
void save_trees_to_file(FILE* file);
// Encodes scratch_tree (complete) and appends N and the units to tree_file.
void write_compact_tree();
// The writers of the notation, each tree followed by a line end.
void write_parenthetical_tree(const int* tree, FILE* file);
void write_reduced_tree(const int* tree, FILE* file, const int* reduced);
void save_tags();
// What discarding the data set does to an open tree file: a parenthetical
// file gets ";", a blank line and a new header and stays open for the trees
// of the next data set; a compact file is closed (while a TreeFileHold is
// held, when it ends).
void tree_file_data_discarded();
// Held while a read that may fail replaces the data set: discarding the data
// set meanwhile leaves the open tree file as it is, and what it does to the
// file is done when the hold ends, unless the old data set came back.
class TreeFileHold {
 public:
  TreeFileHold();
  // `old_data_set_back`: the read failed and put the old data set back.
  void end(bool old_data_set_back);
  ~TreeFileHold();
  TreeFileHold(const TreeFileHold&) = delete;
  TreeFileHold& operator=(const TreeFileHold&) = delete;

 private:
  size_t first_discard_;
  bool ended_ = false;
};
// Closes the open tree file (the trailer of a parenthetical file with trees
// saved); prints "Closing ..." .
void close_tree_file();
// Closes an open tree file as the program ends, with the trailer (written
// in parenthetical mode after a tree) and no closing note; a failure is told.
void finish_tree_file_on_exit(const char* trailer);

// The bit stream of one complete tree (every taxon present), in units.
void encode_compact_tree(const int* tree, std::vector<uint16_t>& units);
// Decodes count units into a tree vector of node_slots entries in canonical
// numbering; false when the units are not a tree of ntax taxa (a label
// beyond those in use, a flag that joins the top node, too few or too many
// units, or bits set past the last code).
bool decode_compact_tree(const uint16_t* units, int count, int* tree);
// Adds the absent taxa of a tree to its base: a new node takes the root's
// children, and the absent taxa become children of the root; then the
// canonical numbering. Returns false when the tree was complete.
bool complete_tree(int* tree);
