/*
 * Computes grey levels for rows of 3- or 4-byte pixels, and sums of absolute byte differences,
 * with SSE2 and AVX2, published as the kSse2 and kAvx2 kernel tables. Each grey-level function
 * runs whole blocks in vectors and passes each block's start and tie mask to a TieBlocks built
 * over the same row and output. It calls that TieBlocks' redo after the last block, then gives
 * greyLevelsFrom the pixels from where the loop stopped. The difference sums hand their tail to
 * sumOfAbsoluteDifferencesFrom in the same way. The AVX2 functions are compiled for AVX2 through
 * target attributes, whatever flags the file itself is built with.
 */
#if defined(__x86_64__)

#include "imaging/GreyKernels.h"

#include <immintrin.h>

// Both kernels work on blocks of pixels: the weighted sums in 16-bit lanes,
// the level rounded half up by a multiply (x / 100 is (x × 5243) >> 19 for
// every sum here), the ties flagged and redone one by one, as they are rare.
namespace imaging::kernels {

namespace {

constexpr int kDivideBy100 = 5243;
constexpr int kDivideBy100Shift = 3; // after the high half of the product: 16 + 3 = 19

// Packs the three weights into the low three bytes in the order the layout stores the colours, so
// byte i of a pixel meets byte i of this value and the fourth byte meets 0.
constexpr int weightsOf(PixelLayout layout)
{
    return layout.redFirst ? static_cast<int>(kRedWeight | kGreenWeight << 8 | kBlueWeight << 16)
                           : static_cast<int>(kBlueWeight | kGreenWeight << 8 | kRedWeight << 16);
}

// SSE2: every x86-64 processor has it. Rows of four bytes a pixel only.

struct Sse2Levels {
    // One 16-bit lane per pixel: levels holds (sum + 50) / 100, and ties is all ones where sum +
    // 50 is an exact multiple of 100, the only case where half-up and half-to-even can differ.
    __m128i levels;
    __m128i ties;
};

// The sums of four pixels of four bytes, as 32-bit lanes.
__m128i sse2WeightedSums(const std::uint8_t* pixels, __m128i weights)
{
    // Widening and a multiply-add with (w0, w1, w2, 0) give two 32-bit partial sums per pixel,
    // byte0·w0 + byte1·w1 and byte2·w2. These are narrowed to 16 bits and added pairwise by the
    // multiply-add with ones. The narrowing never saturates, since a partial sum is at most 255 ×
    // 89 = 22695.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weights);
    const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), weights);
    return _mm_madd_epi16(_mm_packs_epi32(low, high), _mm_set1_epi16(1));
}

Sse2Levels sse2RoundHalfUp(__m128i sums)
{
    const __m128i halfUp = _mm_add_epi16(sums, _mm_set1_epi16(50));
    // Example: a sum of 149 gives 199 × 5243 >> 19 = 1, and 100 ≠ 199, so level 1 and no tie. A
    // sum of 150 gives 200 × 5243 = 1048600, >> 19 = 2, and 2 × 100 = 200 = halfUp, so a tie. The
    // largest halfUp, 25500 + 50, fits an unsigned 16-bit lane.
    const __m128i levels = _mm_srli_epi16(_mm_mulhi_epu16(halfUp, _mm_set1_epi16(kDivideBy100)), kDivideBy100Shift);
    const __m128i ties = _mm_cmpeq_epi16(_mm_mullo_epi16(levels, _mm_set1_epi16(100)), halfUp);
    return {levels, ties};
}

void sse2GreyLevels(const std::uint8_t* pixels, PixelLayout layout, std::size_t width, std::uint8_t* grey)
{
    const TieTable& table = tieTable();
    TieBlocks tieBlocks(table, pixels, layout, grey);
    std::size_t x = 0;
    if (layout.bytesPerPixel == 4) {
        const int weights = weightsOf(layout);
        const __m128i weights16 = _mm_setr_epi16(static_cast<short>(weights & 0xFF),
                                                 static_cast<short>(weights >> 8 & 0xFF),
                                                 static_cast<short>(weights >> 16), 0,
                                                 static_cast<short>(weights & 0xFF),
                                                 static_cast<short>(weights >> 8 & 0xFF),
                                                 static_cast<short>(weights >> 16), 0);
        constexpr std::size_t kBlock = 16;
        // Each pass takes 16 pixels (64 bytes), low covering pixels 0 to 7 and high 8 to 15, so
        // bit i of the mask belongs to pixel x + i. A row under 16 pixels, or any 3-byte layout,
        // leaves x at 0 and every pixel to greyLevelsFrom.
        for (; x + kBlock <= width; x += kBlock) {
            const std::uint8_t* block = pixels + x * 4;
            const Sse2Levels low = sse2RoundHalfUp(
                _mm_packs_epi32(sse2WeightedSums(block, weights16), sse2WeightedSums(block + 16, weights16)));
            const Sse2Levels high = sse2RoundHalfUp(_mm_packs_epi32(sse2WeightedSums(block + 32, weights16),
                                                                    sse2WeightedSums(block + 48, weights16)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(grey + x), _mm_packus_epi16(low.levels, high.levels));
            tieBlocks.add(x, static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low.ties, high.ties))));
        }
    }
    tieBlocks.redo();
    greyLevelsFrom(table, pixels, layout, x, width, grey);
}

std::uint64_t sse2SumOfAbsoluteDifferences(const std::uint8_t* first, const std::uint8_t* second, std::size_t count)
{
    __m128i sums = _mm_setzero_si128();
    std::size_t i = 0;
    // Each _mm_sad_epu8 adds two 64-bit totals of eight byte differences. A count below 16 skips
    // the loop, and the zeroed lanes add nothing.
    for (; i + 16 <= count; i += 16)
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + i))));
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    return lanes[0] + lanes[1] + sumOfAbsoluteDifferencesFrom(first, second, i, count);
}

// AVX2: chosen at run time where the processor has it.

struct Avx2Levels {
    __m256i levels;
    __m256i ties;
};

// Eight pixels as blue, green, red (or red, green, blue) and a byte to ignore.
template <int kBytesPerPixel>
__attribute__((target("avx2"))) __m256i avx2LoadPixels(const std::uint8_t* pixels)
{
    if constexpr (kBytesPerPixel == 4) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
    } else {
        // The low half gets bytes 0 to 15 and the high half bytes 12 to 27, so each half starts on
        // a pixel and holds four whole pixels in its first 12 bytes. The control, applied per
        // half, spreads them to four bytes each; -1 zeroes the fourth.
        const __m256i packed = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 12)), 1);
        const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, //
                                                0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        return _mm256_shuffle_epi8(packed, spread);
    }
}

// The sums of eight pixels, as 32-bit lanes.
template <int kBytesPerPixel>
__attribute__((target("avx2"))) __m256i avx2WeightedSums(const std::uint8_t* pixels, __m256i weights)
{
    // maddubs reads the pixel bytes as unsigned and the weight bytes as signed, which weights
    // below 128 allow. Each 16-bit pair sum stays at most 22695, so it never saturates.
    const __m256i pairs = _mm256_maddubs_epi16(avx2LoadPixels<kBytesPerPixel>(pixels), weights);
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

__attribute__((target("avx2"))) Avx2Levels avx2RoundHalfUp(__m256i sums)
{
    const __m256i halfUp = _mm256_add_epi16(sums, _mm256_set1_epi16(50));
    const __m256i levels =
        _mm256_srli_epi16(_mm256_mulhi_epu16(halfUp, _mm256_set1_epi16(kDivideBy100)), kDivideBy100Shift);
    const __m256i ties = _mm256_cmpeq_epi16(_mm256_mullo_epi16(levels, _mm256_set1_epi16(100)), halfUp);
    return {levels, ties};
}

template <int kBytesPerPixel>
__attribute__((target("avx2"))) void avx2GreyLevelsOf(const std::uint8_t* pixels, PixelLayout layout,
                                                      std::size_t width, std::uint8_t* grey)
{
    const TieTable& table = tieTable();
    TieBlocks tieBlocks(table, pixels, layout, grey);
    const __m256i weights = _mm256_set1_epi32(weightsOf(layout));
    // The packs work within 128-bit halves; this puts the 32 levels back in pixel order.
    const __m256i pixelOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    constexpr std::size_t kBlock = 32;
    constexpr std::size_t kGroup = 8 * kBytesPerPixel;
    // The last group starts at byte 72 and its second load reads up to byte 100. That is 4 bytes
    // past the block's 96, under two 3-byte pixels.
    constexpr std::size_t kLoadReach = kBytesPerPixel == 3 ? 2 : 0; // pixels the last 16-byte load reads beyond
    std::size_t x = 0;
    // With 3-byte pixels, a width of 34 runs one block and a width of 33 none.
    for (; x + kBlock + kLoadReach <= width; x += kBlock) {
        const std::uint8_t* block = pixels + x * kBytesPerPixel;
        const __m256i first = avx2WeightedSums<kBytesPerPixel>(block, weights);
        const __m256i second = avx2WeightedSums<kBytesPerPixel>(block + kGroup, weights);
        const __m256i third = avx2WeightedSums<kBytesPerPixel>(block + 2 * kGroup, weights);
        const __m256i fourth = avx2WeightedSums<kBytesPerPixel>(block + 3 * kGroup, weights);
        const Avx2Levels low = avx2RoundHalfUp(_mm256_packs_epi32(first, second));
        const Avx2Levels high = avx2RoundHalfUp(_mm256_packs_epi32(third, fourth));
        // After the in-half packs, the 32-bit groups are first 0–3, second 0–3, third 0–3, fourth
        // 0–3, then the same for pixels 4–7. Indices 0, 4, 1, 5, … gather first 0–7, second 0–7,
        // and so on, so bit i of the mask belongs to pixel x + i.
        const __m256i levels = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low.levels, high.levels), pixelOrder);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(grey + x), levels);
        const __m256i ties = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(low.ties, high.ties), pixelOrder);
        tieBlocks.add(x, static_cast<std::uint32_t>(_mm256_movemask_epi8(ties)));
    }
    tieBlocks.redo();
    greyLevelsFrom(table, pixels, layout, x, width, grey);
}

__attribute__((target("avx2"))) void avx2GreyLevels(const std::uint8_t* pixels, PixelLayout layout,
                                                    std::size_t width, std::uint8_t* grey)
{
    // Any layout that is not 4 bytes a pixel takes the 3-byte path.
    if (layout.bytesPerPixel == 4)
        avx2GreyLevelsOf<4>(pixels, layout, width, grey);
    else
        avx2GreyLevelsOf<3>(pixels, layout, width, grey);
}

__attribute__((target("avx2"))) std::uint64_t avx2SumOfAbsoluteDifferences(const std::uint8_t* first,
                                                                          const std::uint8_t* second,
                                                                          std::size_t count)
{
    __m256i sums = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32)
        sums = _mm256_add_epi64(sums,
                                _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + i)),
                                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + i))));
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + sumOfAbsoluteDifferencesFrom(first, second, i, count);
}

} // namespace

const Kernel kSse2{sse2GreyLevels, sse2SumOfAbsoluteDifferences};
const Kernel kAvx2{avx2GreyLevels, avx2SumOfAbsoluteDifferences};

} // namespace imaging::kernels

#endif
