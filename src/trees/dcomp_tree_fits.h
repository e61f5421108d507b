// Tree and fit comparison of `dcomp`: every character of both data sets is
// scored on the trees of both files (the side-by-side data set, its trees
// reduced to the taxa they all hold), giving each character its smallest
// and largest length on each file's trees; the characters whose lengths
// favour one file's trees over the other's are reported.
#pragma once
#include <string>

#include "data/dcomp_state.h"

// Fills d.fit_ranges when both files brought trees; the side-by-side data
// set is read from text (the output file), scored and discarded.
void compare_tree_fits(DcompData& d, const std::string& side_by_side_text, const std::string& out_word);
// The two tables of characters favouring the trees of each file.
void report_favouring_chars(const DcompData& d);
// 1 when the character favours the first file's trees, 2 the second's, 0 neither.
int favoured_trees(const DcompData& d, int k);
