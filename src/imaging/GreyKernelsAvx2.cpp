// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/GreyKernelsX86.h"

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>

// AVX2: eight pixels a register, spread to four bytes, weighed by
// vpmaddubsw; the sums go on in 16-bit lanes.
namespace imaging::kernels {
namespace {

// Eight pixels, each in the first three bytes of a 32-bit lane. The second
// 16-byte load of 24-bit pixels ends where they end, so that no load reads
// past them.
template <int kBytesPerPixel>
__m256i eightPixels(const std::uint8_t* pixels)
{
    if constexpr (kBytesPerPixel == 4) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
    } else {
        const __m256i packed = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 8)), 1);
        return _mm256_shuffle_epi8(packed,
            _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4, 5, 6, -1, 7, 8, 9, -1,
                10, 11, 12, -1, 13, 14, 15, -1));
    }
}

// Files the colours of a step's ties, packed by vpermd through kPackedLanes,
// and redoes them eight lanes at a time, the table read by a gather.
class Avx2Ties {
public:
    Avx2Ties(const TieTable& table, PixelLayout layout)
        : table_(reinterpret_cast<const int*>(table.data()))
        , bytesPerPixel_(static_cast<std::size_t>(layout.bytesPerPixel))
        , weights_(_mm256_set1_epi32(packedWeightsOf(layout)))
        , redAndGreen_(_mm256_broadcastsi128_si256(laneShuffle(1, layout.redFirst ? 0 : 2)))
        , blue_(_mm256_broadcastsi128_si256(laneShuffle(layout.redFirst ? 2 : 0, -1)))
    {
    }

    [[gnu::always_inline]] std::size_t file(std::uint32_t* firstColours, std::uint32_t* secondColours,
        const std::uint8_t* first, const std::uint8_t* second, std::uint32_t ties) const
    {
        std::size_t count = 0;
        for (std::size_t eight = 0; eight < 4; ++eight) {
            const std::uint32_t mask = ties >> (8 * eight) & 0xFF;
            const __m256i lanes = _mm256_cvtepu8_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackedLanes[mask].data())));
            const std::size_t at = 8 * eight * bytesPerPixel_;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(firstColours + count),
                _mm256_permutevar8x32_epi32(coloursOf(first + at), lanes));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(secondColours + count),
                _mm256_permutevar8x32_epi32(coloursOf(second + at), lanes));
            count += static_cast<std::size_t>(std::popcount(mask));
        }
        return count;
    }

    [[gnu::always_inline]] std::int64_t correction(
        const std::uint32_t* firstColours, const std::uint32_t* secondColours, std::size_t count) const
    {
        __m256i correction = _mm256_setzero_si256();
        for (std::size_t i = 0; i < count; i += 8) {
            const __m256i lanes = _mm256_cmpgt_epi32(
                _mm256_set1_epi32(static_cast<int>(count - i)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
            const Rounded a
                = rounded(_mm256_maskload_epi32(reinterpret_cast<const int*>(firstColours + i), lanes));
            const Rounded b
                = rounded(_mm256_maskload_epi32(reinterpret_cast<const int*>(secondColours + i), lanes));
            const __m256i exact = _mm256_abs_epi32(_mm256_sub_epi32(a.exact, b.exact));
            const __m256i halfUp = _mm256_abs_epi32(_mm256_sub_epi32(a.halfUp, b.halfUp));
            correction = _mm256_add_epi32(correction, _mm256_sub_epi32(exact, halfUp));
        }
        return sumOfLanes(correction);
    }

private:
    struct Rounded {
        __m256i halfUp, exact; // levels in 32-bit lanes
    };

    __m256i coloursOf(const std::uint8_t* pixels) const
    {
        return bytesPerPixel_ == 3 ? eightPixels<3>(pixels) : eightPixels<4>(pixels);
    }

    Rounded rounded(__m256i colours) const
    {
        const __m256i halfUp = _mm256_add_epi32(
            _mm256_madd_epi16(_mm256_maddubs_epi16(colours, weights_), _mm256_set1_epi16(1)),
            _mm256_set1_epi32(50));
        // Below 2^16, so the 16-bit forms work on the whole lane.
        const __m256i level = _mm256_srli_epi32(
            _mm256_mulhi_epu16(halfUp, _mm256_set1_epi16(kDivideBy100)), kDivideBy100Shift);
        const __m256i tie = _mm256_cmpeq_epi32(_mm256_mullo_epi16(level, _mm256_set1_epi16(100)), halfUp);
        // The table's bit: (red × 256 + green) × 3 + blue / 100, with blue / 100 as (blue × 41) >> 12.
        const __m256i redAndGreen = _mm256_shuffle_epi8(colours, redAndGreen_);
        const __m256i blue = _mm256_shuffle_epi8(colours, blue_);
        const __m256i bit = _mm256_add_epi32(_mm256_mullo_epi32(redAndGreen, _mm256_set1_epi32(3)),
            _mm256_srli_epi32(_mm256_mullo_epi16(blue, _mm256_set1_epi16(41)), 12));
        const __m256i words
            = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), table_, _mm256_srli_epi32(bit, 5), tie, 4);
        const __m256i one = _mm256_set1_epi32(1);
        const __m256i roundsUp
            = _mm256_and_si256(_mm256_srlv_epi32(words, _mm256_and_si256(bit, _mm256_set1_epi32(31))), one);
        return {level, _mm256_sub_epi32(level, _mm256_and_si256(tie, _mm256_xor_si256(roundsUp, one)))};
    }

    const int* table_;
    std::size_t bytesPerPixel_;
    __m256i weights_, redAndGreen_, blue_;
};

struct Avx2 {
    static constexpr std::size_t kStep = 32;

    // The packs work within 128-bit halves: a register of levels holds pixels
    // 0–3, 8–11, 4–7, 12–15 of its sixteen, and packing two of them to bytes
    // needs this order of 32-bit lanes to give pixel order back.
    static __m256i pixelOrder() { return _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7); }

    struct Levels {
        __m256i low, high; // pixels 0–15 and 16–31, 16-bit lanes
        __m256i tiesLow, tiesHigh; // all ones where a sum ends in 50
    };
    using Sum = __m256i;
    using TieCorrection = DenseTies<Avx2, Avx2Ties>;

    static __m256i weights(PixelLayout layout) { return _mm256_set1_epi32(packedWeightsOf(layout)); }

    // The weighted sums of eight pixels, as 32-bit lanes.
    template <int kBytesPerPixel>
    static __m256i sumsOfEight(const std::uint8_t* pixels, __m256i weights)
    {
        return _mm256_madd_epi16(
            _mm256_maddubs_epi16(eightPixels<kBytesPerPixel>(pixels), weights), _mm256_set1_epi16(1));
    }

    struct Rounded {
        __m256i levels, ties;
    };

    static Rounded roundHalfUp(__m256i sums)
    {
        const __m256i halfUp = _mm256_add_epi16(sums, _mm256_set1_epi16(50));
        const __m256i levels = _mm256_srli_epi16(
            _mm256_mulhi_epu16(halfUp, _mm256_set1_epi16(kDivideBy100)), kDivideBy100Shift);
        return {levels,
            _mm256_cmpeq_epi16(_mm256_mullo_epi16(levels, opaqueHundreds(_mm256_set1_epi16(100))), halfUp)};
    }

    template <int kBytesPerPixel>
    static Levels levels(const std::uint8_t* pixels, __m256i weights)
    {
        constexpr std::ptrdiff_t kEight = std::ptrdiff_t{8} * kBytesPerPixel;
        const auto [low, tiesLow]
            = roundHalfUp(_mm256_packs_epi32(sumsOfEight<kBytesPerPixel>(pixels, weights),
                sumsOfEight<kBytesPerPixel>(pixels + kEight, weights)));
        const auto [high, tiesHigh]
            = roundHalfUp(_mm256_packs_epi32(sumsOfEight<kBytesPerPixel>(pixels + 2 * kEight, weights),
                sumsOfEight<kBytesPerPixel>(pixels + 3 * kEight, weights)));
        return {low, high, tiesLow, tiesHigh};
    }

    static void store(const Levels& levels, std::uint8_t* grey)
    {
        const __m256i bytes
            = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(levels.low, levels.high), pixelOrder());
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(grey), bytes);
    }

    static std::uint32_t tieBits(__m256i tiesLow, __m256i tiesHigh)
    {
        const __m256i ties = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(tiesLow, tiesHigh), pixelOrder());
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(ties));
    }

    static std::uint32_t ties(const Levels& levels) { return tieBits(levels.tiesLow, levels.tiesHigh); }

    static std::uint32_t ties(const Levels& a, const Levels& b)
    {
        return tieBits(_mm256_or_si256(a.tiesLow, b.tiesLow), _mm256_or_si256(a.tiesHigh, b.tiesHigh));
    }

    static Sum zero() { return _mm256_setzero_si256(); }

    // The levels are below 256, so the byte-wise sum of differences is theirs.
    static Sum addDifferences(Sum sum, const Levels& a, const Levels& b)
    {
        return _mm256_add_epi64(
            sum, _mm256_add_epi64(_mm256_sad_epu8(a.low, b.low), _mm256_sad_epu8(a.high, b.high)));
    }

    static std::uint64_t total(Sum sum)
    {
        const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(halves))
            + static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
    }
};

} // namespace

const Kernel kAvx2{greyLevelsOf<Avx2>, greyDifferencesOf<Avx2>};

} // namespace imaging::kernels
