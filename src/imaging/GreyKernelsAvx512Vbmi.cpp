// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/GreyKernelsAvx512.h"

#include <algorithm>

// AVX-512 with VBMI: two byte permutes across 128 bytes give the 32 pixels of
// a step as (first, second) colour byte pairs and as (third, 1) pairs, so two
// vpmaddubsw and an add make the sums with the rounding offset, in pixel order.
namespace imaging::kernels {
namespace {

// Where byte offset of a step sits in the two registers loaded from it: the
// second load of 24-bit pixels starts 32 bytes in, that of 32-bit ones 64.
template <int kBytesPerPixel>
constexpr int registerIndexOf(int offset)
{
    return kBytesPerPixel == 3 && offset >= 64 ? offset + 32 : offset;
}

template <int kBytesPerPixel>
alignas(64) constexpr auto kFirstAndSecond = permuteIndices<std::uint8_t, 64>(
    [](int lane) { return registerIndexOf<kBytesPerPixel>(lane / 2 * kBytesPerPixel + lane % 2); });

// Odd lanes keep their index, 1, as the mask leaves them.
template <int kBytesPerPixel>
alignas(64) constexpr auto kThirdAndOne = permuteIndices<std::uint8_t, 64>([](int lane) {
    return lane % 2 == 1 ? 1 : registerIndexOf<kBytesPerPixel>(lane / 2 * kBytesPerPixel + 2);
});

constexpr __mmask64 kEvenLanes = 0x5555555555555555;

// Sixteen 24-bit pixels to a 32-bit lane each, from a register that holds
// them `lead` bytes in (the fourth byte of a lane is left as it falls).
template <int kLead>
alignas(64) constexpr auto kToFourBytes = permuteIndices<std::uint8_t, 64>(
    [](int lane) { return kLead + lane / 4 * 3 + std::min(lane % 4, 2); });

struct BytePairs {
    struct Weights {
        __m512i firstAndSecond;
        __m512i thirdAndOffset;
    };

    static Weights weights(PixelLayout layout)
    {
        const ByteWeights weights = byteWeightsOf(layout);
        return {_mm512_set1_epi16(static_cast<short>(weights.first | weights.second << 8)),
            _mm512_set1_epi16(static_cast<short>(weights.third | 50 << 8))};
    }

    // The second half of 24-bit pixels, bytes 48 to 95, from a load 32 bytes in.
    template <int kBytesPerPixel>
    static SixteenColours colours(const std::uint8_t* pixels)
    {
        if constexpr (kBytesPerPixel == 4) {
            return {_mm512_loadu_si512(pixels), _mm512_loadu_si512(pixels + 64)};
        } else {
            constexpr __mmask64 kAllLanes = ~__mmask64{0}; // the unmasked form trips GCC 12's warnings
            return {_mm512_maskz_permutexvar_epi8(
                        kAllLanes, _mm512_load_si512(kToFourBytes<0>.data()), _mm512_loadu_si512(pixels)),
                _mm512_maskz_permutexvar_epi8(
                    kAllLanes, _mm512_load_si512(kToFourBytes<16>.data()), _mm512_loadu_si512(pixels + 32))};
        }
    }

    template <int kBytesPerPixel>
    static __m512i halfUpSums(const std::uint8_t* pixels, const Weights& weights)
    {
        constexpr int kSecondLoad = kBytesPerPixel == 3 ? 32 : 64;
        const __m512i low = _mm512_loadu_si512(pixels);
        const __m512i high = _mm512_loadu_si512(pixels + kSecondLoad);
        const __m512i firstAndSecond
            = _mm512_permutex2var_epi8(low, _mm512_load_si512(kFirstAndSecond<kBytesPerPixel>.data()), high);
        const __m512i thirdAndOne = _mm512_mask2_permutex2var_epi8(
            low, _mm512_load_si512(kThirdAndOne<kBytesPerPixel>.data()), kEvenLanes, high);
        return _mm512_add_epi16(_mm512_maddubs_epi16(firstAndSecond, weights.firstAndSecond),
            _mm512_maddubs_epi16(thirdAndOne, weights.thirdAndOffset));
    }
};

} // namespace

const Kernel kAvx512Vbmi{greyLevelsOf<Avx512<BytePairs>>, greyDifferencesOf<Avx512<BytePairs>>};

} // namespace imaging::kernels
