#include "imaging/GreyKernelLoops.h"

#include <immintrin.h>

// AVX2: eight pixels a register, spread to four bytes, weighed by
// vpmaddubsw; the sums go on in 16-bit lanes.
namespace imaging::kernels {
namespace {

struct Avx2 {
    static constexpr std::size_t kStep = 32;
    // The last 16-byte load of 24-bit pixels reads four bytes more.
    static constexpr std::size_t reach(int bytesPerPixel) { return bytesPerPixel == 3 ? 2 : 0; }

    // The packs work within 128-bit halves: a register of levels holds pixels
    // 0–3, 8–11, 4–7, 12–15 of its sixteen, and packing two of them to bytes
    // needs this order of 32-bit lanes to give pixel order back.
    static __m256i pixelOrder() { return _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7); }

    struct Levels {
        __m256i low, high;         // pixels 0–15 and 16–31, 16-bit lanes
        __m256i tiesLow, tiesHigh; // all ones where a sum ends in 50
    };
    using Sum = __m256i;
    using TieCorrection = RedoneTies<Avx2>;

    static __m256i weights(PixelLayout layout) { return _mm256_set1_epi32(packedWeightsOf(layout)); }

    // The weighted sums of eight pixels, as 32-bit lanes.
    template <int kBytesPerPixel>
    static __m256i sumsOfEight(const std::uint8_t* pixels, __m256i weights)
    {
        __m256i bytes;
        if constexpr (kBytesPerPixel == 4) {
            bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
        } else {
            const __m256i packed = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 12)), 1);
            bytes = _mm256_shuffle_epi8(packed, _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                                                 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
        }
        return _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), _mm256_set1_epi16(1));
    }

    struct Rounded {
        __m256i levels, ties;
    };

    static Rounded roundHalfUp(__m256i sums)
    {
        const __m256i halfUp = _mm256_add_epi16(sums, _mm256_set1_epi16(50));
        const __m256i levels =
            _mm256_srli_epi16(_mm256_mulhi_epu16(halfUp, _mm256_set1_epi16(kDivideBy100)), kDivideBy100Shift);
        return {levels, _mm256_cmpeq_epi16(_mm256_mullo_epi16(levels, _mm256_set1_epi16(100)), halfUp)};
    }

    template <int kBytesPerPixel>
    static Levels levels(const std::uint8_t* pixels, __m256i weights)
    {
        constexpr int kEight = 8 * kBytesPerPixel;
        const auto [low, tiesLow] = roundHalfUp(_mm256_packs_epi32(
            sumsOfEight<kBytesPerPixel>(pixels, weights), sumsOfEight<kBytesPerPixel>(pixels + kEight, weights)));
        const auto [high, tiesHigh] =
            roundHalfUp(_mm256_packs_epi32(sumsOfEight<kBytesPerPixel>(pixels + 2 * kEight, weights),
                                           sumsOfEight<kBytesPerPixel>(pixels + 3 * kEight, weights)));
        return {low, high, tiesLow, tiesHigh};
    }

    static void store(const Levels& levels, std::uint8_t* grey)
    {
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(levels.low, levels.high), pixelOrder());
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
        return _mm256_add_epi64(sum,
                                _mm256_add_epi64(_mm256_sad_epu8(a.low, b.low), _mm256_sad_epu8(a.high, b.high)));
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
