// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/GreyKernelLoops.h"

#include <immintrin.h>

// What the x86 kernels share besides the loops.
namespace imaging::kernels {
namespace {

// pshufb's control, for a 128-bit lane, that puts the bytes at `low` and
// `high` (-1: none) of each 32-bit lane into its low and next byte, zeroing
// the rest.
inline __m128i laneShuffle(int low, int high)
{
    const int lane = low | (high < 0 ? 0x80 : high) << 8 | 0x8080 << 16;
    return _mm_setr_epi32(lane, lane + 0x04040404, lane + 0x08080808, lane + 0x0C0C0C0C);
}

// A vector of 100 in every 16-bit lane that the compiler does not know:
// knowing it, GCC turns vpmullw by 100 into six shifts and adds.
template <class Vector>
inline Vector opaqueHundreds(Vector hundreds)
{
    asm("" : "+v"(hundreds));
    return hundreds;
}

} // namespace
} // namespace imaging::kernels
