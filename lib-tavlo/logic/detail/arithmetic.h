#pragma once
// The pointwise colour steps of one stage as integer and single-precision arithmetic (offsets,
// inversion, brightness, contrast), on one value and on 32-byte vectors. Faster than a table
// look-up per byte, and used only where a check on every value shows that it gives the stage's
// table exactly.
#include <algorithm>
#include <cstdint>

#include <opencv2/core.hpp>

#include "logic/transformations.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tavlo::detail {

// Integer offsets, inversion and contrast of one pointwise stage, done with vector
// instructions; used only when it reproduces the stage's table exactly.
struct Arithmetic {
    int add[3] = {0, 0, 0};  // before inversion
    bool inverse = false;
    int brightness = 0;  // after inversion
    bool contrast = false;
    float f = 1.0f;
    float g = 0.0f;
    void Apply(const cv::Mat& in, cv::Mat& out) const;
};

// The pointwise steps of `part` (which has no grey step) as Arithmetic: the offsets and the
// brightness rounded as cv::add rounds them.
Arithmetic ArithmeticFor(const Transformations& part);

// One value of channel `channel` through the steps.
inline std::uint8_t ArithmeticValue(const Arithmetic& a, int channel, int v) {
    int x = std::clamp(v + a.add[channel], 0, 255);
    if (a.inverse) x = 255 - x;
    x = std::clamp(x + a.brightness, 0, 255);
    if (a.contrast) {
        const float product = a.f * static_cast<float>(x);
        x = cv::saturate_cast<std::uint8_t>(product + a.g);
    }
    return static_cast<std::uint8_t>(x);
}

#if defined(__SSE2__)
// Arithmetic on 32-byte vectors, for processors that have them. Unpacking and packing both work
// within 16-byte halves, so every byte comes back to its place.
__attribute__((target("avx2"))) inline __m256i ContrastAvx2(__m256i ints, __m256 f, __m256 g) {
    // No fused multiply-add: the product is rounded before the sum, as everywhere else.
    const __m256 product = _mm256_mul_ps(f, _mm256_cvtepi32_ps(ints));
    return _mm256_cvtps_epi32(_mm256_add_ps(product, g));  // rounds half to even
}

// Arithmetic's constants as vectors. The offsets differ by channel, so for three channels they
// come as three vectors, one for each place of a vector in 96 bytes (32 whole pixels).
// Structures of 32-byte vectors are aligned by hand, since code built without AVX aligns such a
// vector to 16 bytes only, and the AVX code fills them through the caller's variable, never as a
// returned value: the slot of a returned one was seen 16 bytes off in code built without AVX,
// and the AVX stores into it faulted.
struct alignas(32) ArithmeticVectors {
    __m256i up[3], down[3], flip, brightUp, brightDown;
    __m256 f, g;
    bool offsets, inverse, bright, contrast;
};

__attribute__((target("avx2"))) void VectorsFor(const Arithmetic& a, int cn, ArithmeticVectors& k);

// The steps on one vector at place `part` of 96 bytes; steps that change nothing are left out.
__attribute__((target("avx2"))) inline __m256i ArithmeticOfAvx2(__m256i v, const ArithmeticVectors& k, int part) {
    if (k.offsets) v = _mm256_subs_epu8(_mm256_adds_epu8(v, k.up[part]), k.down[part]);
    if (k.inverse) v = _mm256_xor_si256(v, k.flip);
    if (k.bright) v = _mm256_subs_epu8(_mm256_adds_epu8(v, k.brightUp), k.brightDown);
    if (k.contrast) {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i lo = _mm256_unpacklo_epi8(v, zero);
        const __m256i hi = _mm256_unpackhi_epi8(v, zero);
        const __m256i w0 = _mm256_packs_epi32(ContrastAvx2(_mm256_unpacklo_epi16(lo, zero), k.f, k.g),
                                              ContrastAvx2(_mm256_unpackhi_epi16(lo, zero), k.f, k.g));
        const __m256i w1 = _mm256_packs_epi32(ContrastAvx2(_mm256_unpacklo_epi16(hi, zero), k.f, k.g),
                                              ContrastAvx2(_mm256_unpackhi_epi16(hi, zero), k.f, k.g));
        v = _mm256_packus_epi16(w0, w1);
    }
    return v;
}
#else
struct ArithmeticVectors {};
#endif

}  // namespace tavlo::detail
