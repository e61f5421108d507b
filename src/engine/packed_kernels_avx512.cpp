// The AVX-512 path: the word loops of packed_kernels_avx.h compiled for
// AVX-512 (the foundation and the byte and word instructions), which work
// the score alone sixteen words at a time. This file alone is compiled for
// AVX-512, and the program calls it only after checking that the processor
// has it.
#include "engine/packed_kernels.h"
#include <cstddef>  // types only

#if defined(__AVX2__) && defined(__AVX512F__) && defined(__AVX512BW__) && (defined(__x86_64__) || defined(__i386__))
// GCC 12 takes the undefined pass-through operand of some AVX-512
// intrinsics for a read of an uninitialised value (fixed in later
// versions); clang has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {
#include "engine/packed_kernels_avx.h"
}  // namespace

// Data only: no code of this file runs before the processor is checked.
extern const bool avx512_kernels_built = true;
extern const PackedKernels avx512_kernels = avx_kernel_table;

#else

// Built without AVX-512 (another processor, or a compiler that does not
// take the flags).
extern const bool avx512_kernels_built = false;
extern const PackedKernels avx512_kernels = {};

#endif
