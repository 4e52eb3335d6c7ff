/*
 * Applies offset, inversion, brightness and contrast to 8-bit pixels by arithmetic instead of a
 * table. ArithmeticFor reduces the settings to whole-number shifts and a contrast line; Apply runs
 * them row by row, in AVX2 blocks of 96 bytes when the processor has it, then SSE2 blocks of 48,
 * then single values. The three ways have to agree on every byte, as one row may pass through all
 * of them.
 */
#include "logic/detail/arithmetic.h"

#include <cmath>

#include <opencv2/core/utility.hpp>

#include "logic/adjustment_steps.h"

namespace tavlo::detail {

namespace {

// What cv::add does with a scalar on 8-bit values: round half to even, then saturate.
int RoundedAdd(double v) {
    // Infinity and NaN count as no shift. The inner limit keeps cvRound within int; the outer one
    // loses nothing, since a shift of 255 already saturates every 8-bit value, and it lets the
    // shift's size fit in one byte.
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp<double>(cvRound(std::clamp(v, -1e6, 1e6)), -255, 255));
}

#if defined(__SSE2__)
// The vector loop of Arithmetic::Apply below. Returns how many values of the row it did: a
// multiple of 96, three whole vectors of pixels.
__attribute__((target("avx2"))) int ArithmeticAvx2(const Arithmetic& a, const std::uint8_t* s, std::uint8_t* d, int n,
                                                   int cn) {
    ArithmeticVectors k;
    VectorsFor(a, cn, k);
    int i = 0;
    for (; i + 96 <= n; i += 96)
        for (int part = 0; part < 3; ++part) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32 * part));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32 * part), ArithmeticOfAvx2(v, k, part));
        }
    return i;
}
#endif

}  // namespace

Arithmetic ArithmeticFor(const Transformations& part) {
    Arithmetic a;
    for (int ch = 0; ch < 3; ++ch) a.add[ch] = RoundedAdd(part.color_offset[ch]);
    a.inverse = part.inverse;
    a.brightness = part.brightness != 0 ? RoundedAdd(part.brightness) : 0;
    a.contrast = part.contrast != 0;
    if (a.contrast) {
        const ContrastCoefficients k = ContrastFor(part.contrast);
        a.f = k.f;
        a.g = k.g;
    }
    return a;
}

#if defined(__SSE2__)
__attribute__((target("avx2"))) void VectorsFor(const Arithmetic& a, int cn, ArithmeticVectors& k) {
    std::uint8_t addUp[96], addDown[96];
    for (int at = 0; at < 96; ++at) {
        // The offsets repeat every 3 bytes and 32 is no multiple of 3, so the three vectors start
        // on channels 0, 2 and 1 and each needs its own constants.
        const int add = a.add[cn == 3 ? at % 3 : 0];
        // The saturating byte instructions take unsigned operands, so a shift is split in two, at
        // least one of them zero: -40 becomes up 0, down 40.
        addUp[at] = static_cast<std::uint8_t>(std::max(add, 0));
        addDown[at] = static_cast<std::uint8_t>(std::max(-add, 0));
    }
    for (int part = 0; part < 3; ++part) {
        k.up[part] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(addUp + 32 * part));
        k.down[part] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(addDown + 32 * part));
    }
    k.flip = _mm256_set1_epi8(-1);
    k.brightUp = _mm256_set1_epi8(static_cast<char>(std::max(a.brightness, 0)));
    k.brightDown = _mm256_set1_epi8(static_cast<char>(std::max(-a.brightness, 0)));
    k.f = _mm256_set1_ps(a.f);
    k.g = _mm256_set1_ps(a.g);
    k.offsets = a.add[0] != 0 || a.add[1] != 0 || a.add[2] != 0;
    k.inverse = a.inverse;
    k.bright = a.brightness != 0;
    k.contrast = a.contrast;
}
#endif

void Arithmetic::Apply(const cv::Mat& in, cv::Mat& out) const {
    const int cn = in.channels();
    // Keeps the pixels when `out` is `in` itself; working in place is possible because each block
    // is loaded before its own place is stored.
    out.create(in.size(), in.type());
    for (int r = 0; r < in.rows; ++r) {
        const std::uint8_t* s = in.ptr<std::uint8_t>(r);
        std::uint8_t* d = out.ptr<std::uint8_t>(r);
        const int n = in.cols * cn;
        int i = 0;
#if defined(__SSE2__)
        static const bool avx2 = cv::checkHardwareSupport(CV_CPU_AVX2);
        // For 85 pixels of three channels (255 values), AVX2 does 192, SSE2 the next 48 and the
        // last loop the remaining 15.
        if (avx2) i = ArithmeticAvx2(*this, s, d, n, cn);
        // 48 bytes hold 16 whole pixels of three channels (or 48 grey values), so three
        // vectors of per-lane constants cover every channel phase.
        alignas(16) std::uint8_t addUp[48], addDown[48];
        for (int k = 0; k < 48; ++k) {
            const int a = add[cn == 3 ? k % 3 : 0];
            addUp[k] = static_cast<std::uint8_t>(std::max(a, 0));
            addDown[k] = static_cast<std::uint8_t>(std::max(-a, 0));
        }
        // XOR with all ones gives 255 - v and with zero leaves v, so the loop needs no branch for
        // inversion.
        const __m128i flip = _mm_set1_epi8(inverse ? -1 : 0);
        const __m128i brightUp = _mm_set1_epi8(static_cast<char>(std::max(brightness, 0)));
        const __m128i brightDown = _mm_set1_epi8(static_cast<char>(std::max(-brightness, 0)));
        const __m128 vf = _mm_set1_ps(f);
        const __m128 vg = _mm_set1_ps(g);
        const __m128i zero = _mm_setzero_si128();
        for (; i + 48 <= n; i += 48) {
            for (int part = 0; part < 3; ++part) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16 * part));
                v = _mm_adds_epu8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(addUp + 16 * part)));
                v = _mm_subs_epu8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(addDown + 16 * part)));
                v = _mm_xor_si128(v, flip);
                v = _mm_subs_epu8(_mm_adds_epu8(v, brightUp), brightDown);
                if (contrast) {
                    const __m128i lo = _mm_unpacklo_epi8(v, zero);
                    const __m128i hi = _mm_unpackhi_epi8(v, zero);
                    auto scale = [&](__m128i words, bool high) {
                        const __m128i ints = high ? _mm_unpackhi_epi16(words, zero) : _mm_unpacklo_epi16(words, zero);
                        // Product and sum are rounded separately, as in ApplyContrast; a fused
                        // multiply-add would round once and could give another byte close to a
                        // half.
                        const __m128 product = _mm_mul_ps(vf, _mm_cvtepi32_ps(ints));
                        return _mm_cvtps_epi32(_mm_add_ps(product, vg));  // rounds half to even
                    };
                    // Packing saturates twice, to signed 16 bits and then to 0..255, and keeps the
                    // values in order. At contrast 130 a 255 gives about 34059, which is cut to
                    // 32767 and then to 255.
                    const __m128i w0 = _mm_packs_epi32(scale(lo, false), scale(lo, true));
                    const __m128i w1 = _mm_packs_epi32(scale(hi, false), scale(hi, true));
                    v = _mm_packus_epi16(w0, w1);
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16 * part), v);
            }
        }
#endif
        // The index counts from the start of the row, so i % 3 is still the channel after the
        // vector blocks.
        for (; i < n; ++i) d[i] = ArithmeticValue(*this, cn == 3 ? i % 3 : 0, s[i]);
    }
}

}  // namespace tavlo::detail
