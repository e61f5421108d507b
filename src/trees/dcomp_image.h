// Reports of `dcomp` drawn from the side-by-side cells before they are
// merged: the image "matrix_differences.svg" and the tables of cell-scoring
// differences (option ">").
#pragma once
#include "data/dcomp_state.h"

void write_difference_image(const DcompData& d);
void report_scoring_differences(const DcompData& d);
