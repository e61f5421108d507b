// The AVX2 path: the word loops of packed_kernels_avx.h. This file alone is
// compiled for AVX2, and the program calls it only after checking that the
// processor has AVX2.
#include "engine/packed_kernels.h"
#include <cstddef>  // types only

#if defined(__AVX2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

namespace {
#include "engine/packed_kernels_avx.h"
}  // namespace

// Data only: no code of this file runs before the processor is checked.
extern const bool avx2_kernels_built = true;
extern const PackedKernels avx2_kernels = avx_kernel_table;

#else

// Built without AVX2 (another processor, or a compiler that does not take
// the flag): only the portable loops exist.
extern const bool avx2_kernels_built = false;
extern const PackedKernels avx2_kernels = {};

#endif
