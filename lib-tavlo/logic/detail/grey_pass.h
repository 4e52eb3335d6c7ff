#pragma once
// The grey pass: the colour stage, grey as OpenCV makes it and the stage after grey in one pass
// over a row, 32 pixels at a time in 32-byte vectors.
#include "logic/detail/arithmetic.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tavlo::detail {

// Grey as OpenCV makes it from 8-bit blue-green-red: weights out of 2^15, rounded half up.
constexpr int kGreyShift = 15;
constexpr int kGreyWeights[3] = {3735, 19235, 9798};  // blue, green, red

inline int GreyOf(int b, int g, int r) {
    return (b * kGreyWeights[0] + g * kGreyWeights[1] + r * kGreyWeights[2] + (1 << (kGreyShift - 1))) >> kGreyShift;
}

// Whether GreyOf gives cv::cvtColor's values, checked once on random colours: a build of
// OpenCV with other weights keeps its own conversion.
bool GreyLikeOpenCv();

#if defined(__SSE2__)
// Each grey weight as 256 * high + low with both parts signed bytes, so that byte pairs can be
// multiplied and added in one step: the weighted sum with its rounding half is 256 H + L, and
// (256 H + L) >> 15 == (H + (L >> 8)) >> 7, since 256 H + L and 256 (H + (L >> 8)) differ
// only below bit 8. H stays below 2^15 and L within ±2^15, so both fit 16 bits.
constexpr int HighByte(int w) { return (w + 128) >> 8; }
constexpr int LowByte(int w) { return w - 256 * HighByte(w); }
static_assert(255 * (HighByte(kGreyWeights[0]) + HighByte(kGreyWeights[1]) + HighByte(kGreyWeights[2])) + 64 < 32768);
// The largest L (sign 1) or the smallest (sign -1): 255 times every low byte of that sign.
constexpr int LowBound(int sign) {
    int sum = 0;
    for (int w : kGreyWeights)
        if (LowByte(w) * sign > 0) sum += LowByte(w);
    return 255 * sum;
}
static_assert(LowBound(1) < 32768 && LowBound(-1) > -32768);
static_assert(1 << (kGreyShift - 1) == 256 * 64 && kGreyShift == 15);

// Two signed bytes as one 16-bit lane, `first` multiplying the first byte of each pair.
constexpr short BytePair(int first, int second) { return static_cast<short>(second * 256 + (first & 0xff)); }

// What comes after grey, as vectors.
struct alignas(32) GreyStageAvx2 {
    __m256i brightness, zero, top;
    __m256 f, g;
    bool bright, contrast;
};

// Sixteen grey values, 16-bit, from blue-green byte pairs and red-one byte pairs.
__attribute__((target("avx2"))) inline __m256i GreySixteenAvx2(__m256i blueGreen, __m256i redOne,
                                                               const GreyStageAvx2& after) {
    const __m256i highBG = _mm256_set1_epi16(BytePair(HighByte(kGreyWeights[0]), HighByte(kGreyWeights[1])));
    const __m256i highR = _mm256_set1_epi16(BytePair(HighByte(kGreyWeights[2]), 64));
    const __m256i lowBG = _mm256_set1_epi16(BytePair(LowByte(kGreyWeights[0]), LowByte(kGreyWeights[1])));
    const __m256i lowR = _mm256_set1_epi16(BytePair(LowByte(kGreyWeights[2]), 0));
    const __m256i high = _mm256_add_epi16(_mm256_maddubs_epi16(blueGreen, highBG), _mm256_maddubs_epi16(redOne, highR));
    const __m256i low = _mm256_add_epi16(_mm256_maddubs_epi16(blueGreen, lowBG), _mm256_maddubs_epi16(redOne, lowR));
    __m256i y = _mm256_srli_epi16(_mm256_add_epi16(high, _mm256_srai_epi16(low, 8)), 7);
    if (after.bright)
        y = _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(y, after.brightness), after.zero), after.top);
    if (after.contrast)
        y = _mm256_packs_epi32(ContrastAvx2(_mm256_unpacklo_epi16(y, after.zero), after.f, after.g),
                               ContrastAvx2(_mm256_unpackhi_epi16(y, after.zero), after.f, after.g));
    return y;
}

// The constants of a grey pass: `before` is offsets and inversion only, as in grey mode.
struct alignas(32) GreyPassAvx2 {
    __m256i up0, up1, up2, down0, down1, down2, flip, one;
    GreyStageAvx2 stage;
    bool colourStage;  // any offset or the inversion: else the colour stage is left out
};

// The constants of the pass with the stages `before` and `after` grey.
__attribute__((target("avx2"))) void GreyPassFor(const Arithmetic& before, const Arithmetic& after, GreyPassAvx2& pass);
#endif

}  // namespace tavlo::detail
