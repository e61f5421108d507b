// What the trees of the two files of `dcomp` show beyond their lengths:
// the synapomorphies common to all trees of each file on the strict
// consensus of those trees (taxa of the name file left out), the cells
// critical for the differences between the two sets of trees (found by
// trying combinations of the cells in which the two versions of a
// character differ), and the two tag trees that show, for each file's
// groups missing from the other file's consensus, their synapomorphies.
#pragma once

#include "data/dcomp_state.h"

// Runs while the side-by-side data set with the trees of both files is
// loaded and prepared for optimisation (trees of the first file first).
void compare_synapomorphies(DcompData& d, int first_trees);
// The tag trees: printed, then written as the images
// "<first>-not-<second>.svg" and "<second>-not-<first>.svg" in the output
// directory. Reads the side-by-side data set again and discards it.
void show_synapomorphy_tags(DcompData& d, const std::string& out_word);

// Set when this run wrote the two tag-tree images.
inline bool dcomp_tag_images_written = false;

std::string combination_count_text(long long n);

// Helpers with sharp edges, open to the tests.
// A cell of one version of a matched character in the other version's
// state numbering; states the other lacks get numbers after its own.
// first is the first file's character of the pair (it holds the state map).
uint32_t dcomp_cell_in_other(const CombinedChar& first, uint32_t cell, bool to_first);
// The combinations of n candidates, smallest first and in lexicographic
// order; visit returns true to stop after the current size. Only the first
// 12 candidates are combined when there are 20 or more.
template <class Visit>
void for_each_combination(int n, Visit visit) {
  const int limit = n >= 20 ? 12 : n;
  std::vector<int> idx;
  for (int size = 1; size <= limit; ++size) {
    idx.resize(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) idx[static_cast<size_t>(i)] = i;
    bool stop = false;
    for (;;) {
      stop |= visit(idx);
      int i = size - 1;
      while (i >= 0 && idx[static_cast<size_t>(i)] == limit - size + i) --i;
      if (i < 0) break;
      ++idx[static_cast<size_t>(i)];
      for (int j = i + 1; j < size; ++j) idx[static_cast<size_t>(j)] = idx[static_cast<size_t>(j - 1)] + 1;
    }
    if (stop) return;
  }
}
