// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/GreyKernelsX86.h"

#include <immintrin.h>

#include <array>
#include <bit>

// What the AVX-512 kernels share once their 32 sums a step, rounding offset
// included, sit in pixel order in the 16-bit lanes of one register: the ties
// come as a mask, and the levels need no reordering. A spread also gives the
// colours of a step's pixels, the first sixteen and the others, one a 32-bit
// lane in pixel order.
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

// The unmasked forms of some intrinsics trip GCC 12's uninitialised-value
// warnings; their masked forms with every lane set are the same instructions.
constexpr __mmask16 kAllOf16 = 0xFFFF;

// Two registers of sixteen colours.
struct SixteenColours {
    __m512i low, high;
};

// Files the colours of a step's ties with vpcompressd (a spread gives the
// colours of its pixels) and redoes them sixteen lanes at a time, the table
// read by a gather.
template <class Spread>
class Avx512Ties {
public:
    Avx512Ties(const TieTable& table, PixelLayout layout)
        : table_(table.data())
        , weights_(_mm512_set1_epi32(packedWeightsOf(layout)))
        , redAndGreen_(byteShuffle(1, layout.redFirst ? 0 : 2))
        , blue_(byteShuffle(layout.redFirst ? 2 : 0, -1))
        , threeBytes_(layout.bytesPerPixel == 3)
    {
    }

    [[gnu::always_inline]] std::size_t file(std::uint32_t* firstColours, std::uint32_t* secondColours,
        const std::uint8_t* first, const std::uint8_t* second, std::uint32_t ties) const
    {
        const auto low = static_cast<__mmask16>(ties);
        const auto high = static_cast<__mmask16>(ties >> 16);
        const auto middle = static_cast<std::size_t>(std::popcount(low));
        const auto fileOne = [&](std::uint32_t* colours, const SixteenColours& step) {
            _mm512_storeu_si512(colours, _mm512_maskz_compress_epi32(low, step.low));
            _mm512_storeu_si512(colours + middle, _mm512_maskz_compress_epi32(high, step.high));
        };
        fileOne(firstColours, coloursOf(first));
        fileOne(secondColours, coloursOf(second));
        return middle + static_cast<std::size_t>(std::popcount(high));
    }

    [[gnu::always_inline]] std::int64_t correction(
        const std::uint32_t* firstColours, const std::uint32_t* secondColours, std::size_t count) const
    {
        __m512i correction = _mm512_setzero_si512();
        for (std::size_t i = 0; i < count; i += 16) {
            const auto lanes = static_cast<__mmask16>(count - i >= 16 ? 0xFFFF : (1u << (count - i)) - 1);
            const Rounded a = rounded(_mm512_maskz_loadu_epi32(lanes, firstColours + i));
            const Rounded b = rounded(_mm512_maskz_loadu_epi32(lanes, secondColours + i));
            const __m512i exact = _mm512_maskz_abs_epi32(kAllOf16, _mm512_sub_epi32(a.exact, b.exact));
            const __m512i halfUp = _mm512_maskz_abs_epi32(kAllOf16, _mm512_sub_epi32(a.halfUp, b.halfUp));
            correction = _mm512_add_epi32(correction, _mm512_sub_epi32(exact, halfUp));
        }
        return sumOfLanes(correction);
    }

private:
    struct Rounded {
        __m512i halfUp, exact; // levels in 32-bit lanes
    };

    SixteenColours coloursOf(const std::uint8_t* step) const
    {
        return threeBytes_ ? Spread::template colours<3>(step) : Spread::template colours<4>(step);
    }

    // pshufb's control that puts the bytes at `low` and `high` (-1: none) of
    // each 32-bit lane into its low and next byte, zeroing the rest.
    static __m512i byteShuffle(int low, int high)
    {
        return _mm512_maskz_broadcast_i32x4(kAllOf16, laneShuffle(low, high));
    }

    Rounded rounded(__m512i colours) const
    {
        const __m512i halfUp = _mm512_add_epi32(
            _mm512_madd_epi16(_mm512_maddubs_epi16(colours, weights_), _mm512_set1_epi16(1)),
            _mm512_set1_epi32(50));
        // Below 2^16, so the 16-bit forms work on the whole lane.
        const __m512i level = _mm512_maskz_srli_epi32(
            kAllOf16, _mm512_mulhi_epu16(halfUp, _mm512_set1_epi16(kDivideBy100)), kDivideBy100Shift);
        const __mmask16 tie
            = _mm512_cmpeq_epi32_mask(_mm512_mullo_epi16(level, _mm512_set1_epi16(100)), halfUp);
        // The table's bit: (red × 256 + green) × 3 + blue / 100, with blue / 100 as (blue × 41) >> 12.
        const __m512i redAndGreen = _mm512_shuffle_epi8(colours, redAndGreen_);
        const __m512i blue = _mm512_shuffle_epi8(colours, blue_);
        const __m512i bit = _mm512_add_epi32(_mm512_mullo_epi32(redAndGreen, _mm512_set1_epi32(3)),
            _mm512_maskz_srli_epi32(kAllOf16, _mm512_mullo_epi16(blue, _mm512_set1_epi16(41)), 12));
        const __m512i words = _mm512_mask_i32gather_epi32(
            _mm512_setzero_si512(), tie, _mm512_maskz_srli_epi32(kAllOf16, bit, 5), table_, 4);
        const __m512i roundsUp
            = _mm512_maskz_srlv_epi32(kAllOf16, words, _mm512_and_si512(bit, _mm512_set1_epi32(31)));
        const __mmask16 roundsDown = _mm512_mask_testn_epi32_mask(tie, roundsUp, _mm512_set1_epi32(1));
        return {level, _mm512_mask_sub_epi32(level, roundsDown, level, _mm512_set1_epi32(1))};
    }

    const std::uint32_t* table_;
    __m512i weights_, redAndGreen_, blue_;
    bool threeBytes_;
};

template <class Spread>
struct Avx512 {
    static constexpr std::size_t kStep = 32;

    using Levels = Avx512Levels;
    using Sum = __m512i;
    using TieCorrection = DenseTies<Avx512, Avx512Ties<Spread>>;

    static auto weights(PixelLayout layout) { return Spread::weights(layout); }

    template <int kBytesPerPixel, class Weights>
    static Levels levels(const std::uint8_t* pixels, const Weights& weights)
    {
        const __m512i halfUp = Spread::template halfUpSums<kBytesPerPixel>(pixels, weights);
        const __m512i levels = _mm512_srli_epi16(
            _mm512_mulhi_epu16(halfUp, _mm512_set1_epi16(kDivideBy100)), kDivideBy100Shift);
        const __m512i hundreds = opaqueHundreds(_mm512_set1_epi16(100));
        return {levels, _mm512_cmpeq_epi16_mask(_mm512_mullo_epi16(levels, hundreds), halfUp)};
    }

    static void store(const Levels& levels, std::uint8_t* grey)
    {
        // The unmasked forms of these intrinsics trip GCC 12's uninitialised-value warnings.
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(grey), _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, levels.levels));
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
