// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/GreyKernelsX86.h"

#include <immintrin.h>

#include <array>
#include <cstddef>

// SSSE3, for processors without AVX2: pshufb spreads 24-bit pixels to four
// bytes, pmaddubsw weighs them; the sums go on in 16-bit lanes.
namespace imaging::kernels {
namespace {

// Four pixels, each in the first three bytes of a 32-bit lane. The load of
// 24-bit pixels reads four bytes past them, or for the last four of a step,
// four bytes before them, so that no load reads past the step.
template <int kBytesPerPixel, bool kLastOfStep>
__m128i fourPixels(const std::uint8_t* pixels)
{
    if constexpr (kBytesPerPixel == 4) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    } else if constexpr (kLastOfStep) {
        return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels - 4)),
            _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1));
    } else {
        return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)),
            _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
    }
}

// pshufb's controls that pack four pixels, one in each 32-bit lane.
constexpr auto kPackLanes = packControls(4, 4, 0);

// Set lanes of a four-lane mask: processors without AVX2 may lack popcnt.
constexpr std::array<std::uint8_t, 16> kLanesIn{0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// Files the colours of a step's ties, packed by pshufb; SSSE3 has no
// gather, so they are redone one by one, without a branch.
class Ssse3Ties {
public:
    Ssse3Ties(const TieTable& table, PixelLayout layout)
        : table_(table)
        , layout_(layout)
        , bytesPerPixel_(static_cast<std::size_t>(layout.bytesPerPixel))
    {
    }

    // A step holds sixteen pixels.
    [[gnu::always_inline]] std::size_t file(std::uint32_t* firstColours, std::uint32_t* secondColours,
        const std::uint8_t* first, const std::uint8_t* second, std::uint32_t ties) const
    {
        std::size_t count = 0;
        for (std::size_t four = 0; four < 4; ++four) {
            const std::uint32_t mask = ties >> (4 * four) & 0xF;
            const __m128i control
                = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPackLanes[mask].data()));
            const std::size_t at = 4 * four * bytesPerPixel_;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(firstColours + count),
                _mm_shuffle_epi8(coloursOf(first + at, four == 3), control));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(secondColours + count),
                _mm_shuffle_epi8(coloursOf(second + at, four == 3), control));
            count += kLanesIn[mask];
        }
        return count;
    }

    [[gnu::always_inline]] std::int64_t correction(
        const std::uint32_t* firstColours, const std::uint32_t* secondColours, std::size_t count) const
    {
        return tieCorrections(table_, firstColours, secondColours, count, layout_);
    }

private:
    __m128i coloursOf(const std::uint8_t* pixels, bool lastOfStep) const
    {
        if (bytesPerPixel_ == 4)
            return fourPixels<4, false>(pixels);
        return lastOfStep ? fourPixels<3, true>(pixels) : fourPixels<3, false>(pixels);
    }

    const TieTable& table_;
    PixelLayout layout_;
    std::size_t bytesPerPixel_;
};

struct Ssse3 {
    static constexpr std::size_t kStep = 16;

    struct Levels {
        __m128i low, high; // pixels 0–7 and 8–15, 16-bit lanes
        __m128i tiesLow, tiesHigh; // all ones where a sum ends in 50
    };
    using Sum = __m128i;
    using TieCorrection = DenseTies<Ssse3, Ssse3Ties>;

    static __m128i weights(PixelLayout layout) { return _mm_set1_epi32(packedWeightsOf(layout)); }

    // The weighted sums of four pixels, as 32-bit lanes.
    template <int kBytesPerPixel, bool kLastOfStep = false>
    static __m128i sumsOfFour(const std::uint8_t* pixels, __m128i weights)
    {
        return _mm_madd_epi16(
            _mm_maddubs_epi16(fourPixels<kBytesPerPixel, kLastOfStep>(pixels), weights), _mm_set1_epi16(1));
    }

    struct Rounded {
        __m128i levels, ties;
    };

    static Rounded roundHalfUp(__m128i sums)
    {
        const __m128i halfUp = _mm_add_epi16(sums, _mm_set1_epi16(50));
        const __m128i levels
            = _mm_srli_epi16(_mm_mulhi_epu16(halfUp, _mm_set1_epi16(kDivideBy100)), kDivideBy100Shift);
        return {
            levels, _mm_cmpeq_epi16(_mm_mullo_epi16(levels, opaqueHundreds(_mm_set1_epi16(100))), halfUp)};
    }

    template <int kBytesPerPixel>
    static Levels levels(const std::uint8_t* pixels, __m128i weights)
    {
        constexpr std::ptrdiff_t kFour = std::ptrdiff_t{4} * kBytesPerPixel;
        const auto [low, tiesLow] = roundHalfUp(_mm_packs_epi32(sumsOfFour<kBytesPerPixel>(pixels, weights),
            sumsOfFour<kBytesPerPixel>(pixels + kFour, weights)));
        const auto [high, tiesHigh]
            = roundHalfUp(_mm_packs_epi32(sumsOfFour<kBytesPerPixel>(pixels + 2 * kFour, weights),
                sumsOfFour<kBytesPerPixel, true>(pixels + 3 * kFour, weights)));
        return {low, high, tiesLow, tiesHigh};
    }

    static void store(const Levels& levels, std::uint8_t* grey)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(grey), _mm_packus_epi16(levels.low, levels.high));
    }

    static std::uint32_t ties(const Levels& levels)
    {
        return static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_packs_epi16(levels.tiesLow, levels.tiesHigh)));
    }

    static std::uint32_t ties(const Levels& a, const Levels& b)
    {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(
            _mm_packs_epi16(_mm_or_si128(a.tiesLow, b.tiesLow), _mm_or_si128(a.tiesHigh, b.tiesHigh))));
    }

    static Sum zero() { return _mm_setzero_si128(); }

    // The levels are below 256, so the byte-wise sum of differences is theirs.
    static Sum addDifferences(Sum sum, const Levels& a, const Levels& b)
    {
        return _mm_add_epi64(sum, _mm_add_epi64(_mm_sad_epu8(a.low, b.low), _mm_sad_epu8(a.high, b.high)));
    }

    static std::uint64_t total(Sum sum)
    {
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sum))
            + static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
    }
};

} // namespace

const Kernel kSsse3{greyLevelsOf<Ssse3>, greyDifferencesOf<Ssse3>};

} // namespace imaging::kernels
