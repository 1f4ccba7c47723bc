// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/GreyKernelsAvx512.h"

// AVX-512BW without VBMI: 24-bit pixels reach their four-byte places through
// a word permute across the register and pshufb within each 128-bit lane,
// vpmaddubsw and vpmaddwd weigh them, and a word permute packs the 32-bit
// sums of 32 pixels into one register in pixel order.
namespace imaging::kernels {
namespace {

// The twelve bytes of four pixels to the front of each 128-bit lane, from
// sixteen pixels that start `lead` words into the register.
template <int kLead>
alignas(64) constexpr auto kFourPixelsALane = permuteIndices<std::int16_t, 32>(
    [](int word) { return kLead + word / 8 * 6 + word % 8 % 6; });
// Within each 128-bit lane, the three bytes of a pixel to the front of four (0x80 gives 0).
alignas(64) constexpr auto kToFourBytes = permuteIndices<std::uint8_t, 64>(
    [](int lane) { return lane % 4 == 3 ? 0x80 : lane % 16 / 4 * 3 + lane % 4; });
// The low words of the 32-bit lanes of two registers.
alignas(64) constexpr auto kLowWords = permuteIndices<std::int16_t, 32>([](int word) { return 2 * word; });

struct ToFourBytes {
    static __m512i weights(PixelLayout layout) { return _mm512_set1_epi32(packedWeightsOf(layout)); }

    // Sixteen pixels, each in the first three bytes of a 32-bit lane. The
    // 48 bytes of 24-bit ones come from a whole 64-byte load that ends where
    // they end in the step's second half (masked loads are slow on some
    // processors once the frames outgrow the cache).
    template <int kBytesPerPixel, bool kSecondHalf>
    static __m512i sixteenPixels(const std::uint8_t* pixels)
    {
        if constexpr (kBytesPerPixel == 4) {
            return _mm512_loadu_si512(pixels);
        } else {
            constexpr int kLead = kSecondHalf ? 8 : 0;
            const __m512i packed = _mm512_loadu_si512(pixels - std::ptrdiff_t{2} * kLead);
            const __m512i lanes
                = _mm512_permutexvar_epi16(_mm512_load_si512(kFourPixelsALane<kLead>.data()), packed);
            return _mm512_shuffle_epi8(lanes, _mm512_load_si512(kToFourBytes.data()));
        }
    }

    template <int kBytesPerPixel>
    static SixteenColours colours(const std::uint8_t* pixels)
    {
        return {sixteenPixels<kBytesPerPixel, false>(pixels),
            sixteenPixels<kBytesPerPixel, true>(pixels + std::ptrdiff_t{16} * kBytesPerPixel)};
    }

    template <int kBytesPerPixel, bool kSecondHalf>
    static __m512i sumsOfSixteen(const std::uint8_t* pixels, __m512i weights)
    {
        return _mm512_madd_epi16(
            _mm512_maddubs_epi16(sixteenPixels<kBytesPerPixel, kSecondHalf>(pixels), weights),
            _mm512_set1_epi16(1));
    }

    template <int kBytesPerPixel>
    static __m512i halfUpSums(const std::uint8_t* pixels, __m512i weights)
    {
        const __m512i sums = _mm512_permutex2var_epi16(sumsOfSixteen<kBytesPerPixel, false>(pixels, weights),
            _mm512_load_si512(kLowWords.data()),
            sumsOfSixteen<kBytesPerPixel, true>(pixels + std::ptrdiff_t{16} * kBytesPerPixel, weights));
        return _mm512_add_epi16(sums, _mm512_set1_epi16(50));
    }
};

} // namespace

const Kernel kAvx512{greyLevelsOf<Avx512<ToFourBytes>>, greyDifferencesOf<Avx512<ToFourBytes>>};

} // namespace imaging::kernels
