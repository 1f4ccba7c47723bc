#pragma once

#include "imaging/GreyKernelLoops.h"

#include <immintrin.h>

#include <array>

// What the AVX-512 kernels share once their 32 sums a step, rounding offset
// included, sit in pixel order in the 16-bit lanes of one register: the ties
// come as a mask, and the levels need no reordering.
namespace imaging::kernels {
namespace {

// The indices of a permute, one a lane.
template <class Index, std::size_t kLanes, class Lane>
constexpr std::array<Index, kLanes> permuteIndices(Lane lane)
{
    std::array<Index, kLanes> indices{};
    for (std::size_t i = 0; i < kLanes; ++i)
        indices[i] = static_cast<Index>(lane(static_cast<int>(i)));
    return indices;
}

struct Avx512Levels {
    __m512i levels; // 16-bit lanes
    __mmask32 ties;
};

template <class Spread>
struct Avx512 {
    static constexpr std::size_t kStep = 32;
    static constexpr std::size_t reach(int) { return 0; }

    using Levels = Avx512Levels;
    using Sum = __m512i;

    static auto weights(PixelLayout layout) { return Spread::weights(layout); }

    template <int kBytesPerPixel, class Weights>
    static Levels levels(const std::uint8_t* pixels, const Weights& weights)
    {
        const __m512i halfUp = Spread::template halfUpSums<kBytesPerPixel>(pixels, weights);
        const __m512i levels =
            _mm512_srli_epi16(_mm512_mulhi_epu16(halfUp, _mm512_set1_epi16(kDivideBy100)), kDivideBy100Shift);
        return {levels, _mm512_cmpeq_epi16_mask(_mm512_mullo_epi16(levels, _mm512_set1_epi16(100)), halfUp)};
    }

    static void store(const Levels& levels, std::uint8_t* grey)
    {
        // The unmasked forms of these intrinsics trip GCC 12's uninitialised-value warnings.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(grey), _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, levels.levels));
    }

    static std::uint32_t ties(const Levels& levels) { return levels.ties; }
    static std::uint32_t ties(const Levels& a, const Levels& b) { return a.ties | b.ties; }

    static Sum zero() { return _mm512_setzero_si512(); }

    // The levels are below 256, so the byte-wise sum of differences is theirs.
    static Sum addDifferences(Sum sum, const Levels& a, const Levels& b)
    {
        return _mm512_add_epi64(sum, _mm512_sad_epu8(a.levels, b.levels));
    }

    static std::uint64_t total(Sum sum)
    {
        alignas(64) std::array<std::uint64_t, 8> lanes;
        _mm512_store_si512(lanes.data(), sum);
        std::uint64_t total = 0;
        for (const std::uint64_t lane : lanes)
            total += lane;
        return total;
    }
};

} // namespace
} // namespace imaging::kernels
