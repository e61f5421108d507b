// Square matrices of doubles or complex numbers held as vectors of row
// pointers (the form ram_rows makes), and the few products and copies the
// matrix numerics share. Work matrices come from the memory arena; the caller
// gives them back (an ArenaScope around the work).
#pragma once
#include <complex>

using Complex = std::complex<double>;

// rows x cols cells from the low end of the arena (not initialised).
double** arena_matrix(int rows, int cols);
Complex** arena_complex_matrix(int rows, int cols);
double* arena_vector(int n);
Complex* arena_complex_vector(int n);

void copy_matrix(int n, const double* const* from, double** to);
void set_identity(int n, double** m);
// out = a x b (out must differ from a and b).
void multiply_matrices(int n, const double* const* a, const double* const* b, double** out);
// The largest row sum of absolute values (the infinity norm) of a finite matrix.
double infinity_norm(int n, const double* const* m);
// 1 when every entry is a finite number.
int all_finite(int n, const double* const* m);
