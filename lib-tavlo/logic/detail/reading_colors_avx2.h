#pragma once
// The reading colours' vector step on 32 grey values at a time, shared by the colouring of grey
// rows (reading_colors.cpp) and by the pipeline's grey passes that colour as they go.
#if defined(__SSE2__)
#include <immintrin.h>

#include <cstdint>

#include "logic/reading_colors.h"

namespace tavlo::detail {

// The constants of one pair of colours and one threshold. Aligned by hand, as code built
// without AVX keeps them too and would align them to 16 bytes only; filled through the caller's
// variable, as a returned one's slot may be misaligned there.
struct alignas(32) InkVectors {
    __m256i spread[3];  // which mask byte each of 96 output bytes takes, within its half
    __m256i ink[3];     // 32 pixels of ink, as three vectors of 32 bytes
    __m256i paper[3];
    __m256i last;  // the highest ink value
};

__attribute__((target("avx2"))) void InkVectorsFor(const ReadingStep& step, int inkBelow, InkVectors& k);

// 32 grey values to 32 pixels (96 bytes at `out`): ink where the value is below the threshold.
// Byte shuffles stay within 16-byte halves, so each output vector first gets the half of the
// mask its pixels come from (both halves for the first and last vector).
__attribute__((target("avx2"))) inline void StoreInkAndPaperAvx2(__m256i grey, std::uint8_t* out, const InkVectors& k) {
    const __m256i isInk = _mm256_cmpeq_epi8(_mm256_min_epu8(grey, k.last), grey);
    const __m256i m0 = _mm256_shuffle_epi8(_mm256_permute2x128_si256(isInk, isInk, 0x00), k.spread[0]);
    const __m256i m1 = _mm256_shuffle_epi8(isInk, k.spread[1]);
    const __m256i m2 = _mm256_shuffle_epi8(_mm256_permute2x128_si256(isInk, isInk, 0x11), k.spread[2]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blendv_epi8(k.paper[0], k.ink[0], m0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_blendv_epi8(k.paper[1], k.ink[1], m1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_blendv_epi8(k.paper[2], k.ink[2], m2));
}

}  // namespace tavlo::detail
#endif
