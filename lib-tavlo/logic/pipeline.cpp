#include "logic/pipeline.h"

#include "logic/reading_colors_avx2.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tavlo {

namespace {

// Grey as OpenCV makes it from 8-bit blue-green-red: weights out of 2^15, rounded half up.
constexpr int kGreyShift = 15;
constexpr int kGreyWeights[3] = {3735, 19235, 9798};  // blue, green, red

int GreyOf(int b, int g, int r) {
    return (b * kGreyWeights[0] + g * kGreyWeights[1] + r * kGreyWeights[2] + (1 << (kGreyShift - 1))) >> kGreyShift;
}

// Whether GreyOf gives cv::cvtColor's values, checked once on random colours: a build of
// OpenCV with other weights keeps its own conversion.
bool GreyLikeOpenCv() {
    static const bool same = [] {
        cv::Mat colours(64, 64, CV_8UC3), grey;
        cv::RNG rng(15);
        rng.fill(colours, cv::RNG::UNIFORM, 0, 256);
        colours.at<cv::Vec3b>(0, 0) = cv::Vec3b(255, 255, 255);
        cv::cvtColor(colours, grey, cv::COLOR_BGR2GRAY);
        for (int y = 0; y < colours.rows; ++y)
            for (int x = 0; x < colours.cols; ++x) {
                const cv::Vec3b c = colours.at<cv::Vec3b>(y, x);
                if (GreyOf(c[0], c[1], c[2]) != grey.at<std::uint8_t>(y, x)) return false;
            }
        return true;
    }();
    return same;
}

// What cv::add does with a scalar on 8-bit values: round half to even, then saturate.
int RoundedAdd(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp<double>(cvRound(std::clamp(v, -1e6, 1e6)), -255, 255));
}

}  // namespace

Adjustments::Adjustments(const Transformations& t) : settings(t), reading(t.reading_colors, t.reading_threshold) {
    cv::Mat ramp(1, 256, CV_8UC3);
    cv::Mat grey(1, 256, CV_8UC1);
    for (int v = 0; v < 256; ++v) {
        ramp.at<cv::Vec3b>(0, v) = cv::Vec3b(v, v, v);
        grey.at<std::uint8_t>(0, v) = static_cast<std::uint8_t>(v);
    }
    Transformations colourPart = t;
    Transformations greyPart{};
    if (t.grayscale) {
        // Grey mixes the channels: tables before it for offset and inverse, one after it.
        colourPart.grayscale = false;
        colourPart.brightness = 0;
        colourPart.contrast = 0;
        greyPart.brightness = t.brightness;
        greyPart.contrast = t.contrast;
        greyPart.color_offset = cv::Scalar::all(0);
    }
    ApplyAdjustmentSteps(colourPart, ramp);
    ApplyAdjustmentSteps(greyPart, grey);
    for (int v = 0; v < 256; ++v) {
        const cv::Vec3b out = ramp.at<cv::Vec3b>(0, v);
        for (int c = 0; c < 3; ++c) {
            beforeGrey[c][v] = out[c];
            beforeGreyIdentity = beforeGreyIdentity && out[c] == v;
        }
        afterGrey[v] = grey.at<std::uint8_t>(0, v);
        afterGreyIdentity = afterGreyIdentity && afterGrey[v] == v;
    }

    auto arithmeticFor = [](const Transformations& part) {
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
    };
    // The vector path is kept only where it gives every table value.
    beforeGreyFast = arithmeticFor(colourPart);
    afterGreyFast = arithmeticFor(greyPart);
    cv::Mat ramp3(1, 256, CV_8UC3), ramp1(1, 256, CV_8UC1), out3, out1;
    for (int v = 0; v < 256; ++v) {
        ramp3.at<cv::Vec3b>(0, v) = cv::Vec3b(v, v, v);
        ramp1.at<std::uint8_t>(0, v) = static_cast<std::uint8_t>(v);
    }
    beforeGreyFast.Apply(ramp3, out3);
    afterGreyFast.Apply(ramp1, out1);
    beforeGreyExact = afterGreyExact = true;
    for (int v = 0; v < 256; ++v) {
        for (int ch = 0; ch < 3; ++ch)
            beforeGreyExact = beforeGreyExact && out3.at<cv::Vec3b>(0, v)[ch] == beforeGrey[ch][v];
        afterGreyExact = afterGreyExact && out1.at<std::uint8_t>(0, v) == afterGrey[v];
    }
    greyLikeOpenCv = GreyLikeOpenCv();
#if defined(__SSE2__)
    static const bool avx2 = cv::checkHardwareSupport(CV_CPU_AVX2);
    greyInOnePass = t.grayscale && avx2 && beforeGreyExact && afterGreyExact && greyLikeOpenCv;
    // In colour mode the vector grey pass knows offsets and inversion before grey, nothing else.
    greyVectors = greyInOnePass || (!t.grayscale && avx2 && beforeGreyExact && beforeGreyFast.brightness == 0 &&
                                    !beforeGreyFast.contrast && greyLikeOpenCv);
    colourAsVectors = !t.grayscale && avx2 && beforeGreyExact;
#endif
}

namespace {

std::uint8_t ArithmeticValue(const Adjustments::Arithmetic& a, int channel, int v) {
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

__attribute__((target("avx2"))) void VectorsFor(const Adjustments::Arithmetic& a, int cn, ArithmeticVectors& k) {
    std::uint8_t addUp[96], addDown[96];
    for (int at = 0; at < 96; ++at) {
        const int add = a.add[cn == 3 ? at % 3 : 0];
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

// The vector loop of Arithmetic::Apply below. Returns how many values of the row it did: a
// multiple of 96, three whole vectors of pixels.
__attribute__((target("avx2"))) int ArithmeticAvx2(const Adjustments::Arithmetic& a, const std::uint8_t* s,
                                                   std::uint8_t* d, int n, int cn) {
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
#else
struct ArithmeticVectors {};
#endif

}  // namespace

void Adjustments::Arithmetic::Apply(const cv::Mat& in, cv::Mat& out) const {
    const int cn = in.channels();
    out.create(in.size(), in.type());
    for (int r = 0; r < in.rows; ++r) {
        const std::uint8_t* s = in.ptr<std::uint8_t>(r);
        std::uint8_t* d = out.ptr<std::uint8_t>(r);
        const int n = in.cols * cn;
        int i = 0;
#if defined(__SSE2__)
        static const bool avx2 = cv::checkHardwareSupport(CV_CPU_AVX2);
        if (avx2) i = ArithmeticAvx2(*this, s, d, n, cn);
        // 48 bytes hold 16 whole pixels of three channels (or 48 grey values), so three
        // vectors of per-lane constants cover every channel phase.
        alignas(16) std::uint8_t addUp[48], addDown[48];
        for (int k = 0; k < 48; ++k) {
            const int a = add[cn == 3 ? k % 3 : 0];
            addUp[k] = static_cast<std::uint8_t>(std::max(a, 0));
            addDown[k] = static_cast<std::uint8_t>(std::max(-a, 0));
        }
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
                        const __m128 product = _mm_mul_ps(vf, _mm_cvtepi32_ps(ints));
                        return _mm_cvtps_epi32(_mm_add_ps(product, vg));  // rounds half to even
                    };
                    const __m128i w0 = _mm_packs_epi32(scale(lo, false), scale(lo, true));
                    const __m128i w1 = _mm_packs_epi32(scale(hi, false), scale(hi, true));
                    v = _mm_packus_epi16(w0, w1);
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16 * part), v);
            }
        }
#endif
        for (; i < n; ++i) d[i] = ArithmeticValue(*this, cn == 3 ? i % 3 : 0, s[i]);
    }
}

namespace {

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

__attribute__((target("avx2"))) inline __m256i ByteAvx2(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }

__attribute__((target("avx2"))) inline __m256i LoadAvx2(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline __m256i TwoHalvesAvx2(const std::uint8_t* low, const std::uint8_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// The constants of a grey pass: `before` is offsets and inversion only, as in grey mode.
struct alignas(32) GreyPassAvx2 {
    __m256i up0, up1, up2, down0, down1, down2, flip, one;
    GreyStageAvx2 stage;
    bool colourStage;  // any offset or the inversion: else the colour stage is left out
};

__attribute__((target("avx2"))) void GreyPassFor(const Adjustments::Arithmetic& before,
                                                 const Adjustments::Arithmetic& after, GreyPassAvx2& pass) {
    pass = {ByteAvx2(std::max(before.add[0], 0)),
            ByteAvx2(std::max(before.add[1], 0)),
            ByteAvx2(std::max(before.add[2], 0)),
            ByteAvx2(std::max(-before.add[0], 0)),
            ByteAvx2(std::max(-before.add[1], 0)),
            ByteAvx2(std::max(-before.add[2], 0)),
            ByteAvx2(before.inverse ? -1 : 0),
            ByteAvx2(1),
            {_mm256_set1_epi16(static_cast<short>(after.brightness)), _mm256_setzero_si256(), _mm256_set1_epi16(255),
             _mm256_set1_ps(after.f), _mm256_set1_ps(after.g), after.brightness != 0, after.contrast},
            before.add[0] != 0 || before.add[1] != 0 || before.add[2] != 0 || before.inverse};
}

__attribute__((target("avx2"))) inline __m256i ColourStageAvx2(__m256i v, __m256i up, __m256i down, __m256i flip) {
    return _mm256_xor_si256(_mm256_subs_epu8(_mm256_adds_epu8(v, up), down), flip);
}

// 32 grey values from 32 blue, green and red bytes, in the same order. The unpacking and
// packing stay within the 16-byte halves, which puts every value back in its place.
__attribute__((target("avx2"))) inline __m256i GreyOfChannelsAvx2(__m256i blue, __m256i green, __m256i red,
                                                                  const GreyPassAvx2& pass) {
    if (pass.colourStage) {
        blue = ColourStageAvx2(blue, pass.up0, pass.down0, pass.flip);
        green = ColourStageAvx2(green, pass.up1, pass.down1, pass.flip);
        red = ColourStageAvx2(red, pass.up2, pass.down2, pass.flip);
    }
    const __m256i first = GreySixteenAvx2(_mm256_unpacklo_epi8(blue, green), _mm256_unpacklo_epi8(red, pass.one),
                                          pass.stage);
    const __m256i second = GreySixteenAvx2(_mm256_unpackhi_epi8(blue, green), _mm256_unpackhi_epi8(red, pass.one),
                                           pass.stage);
    return _mm256_packus_epi16(first, second);
}

// One channel of the 32 pixels in three vectors of pixel bytes, 16 pixels in each half.
__attribute__((target("avx2"))) inline __m256i ChannelAvx2(__m256i a, __m256i b, __m256i c, const __m256i* pick) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, pick[0]), _mm256_shuffle_epi8(b, pick[1])),
                           _mm256_shuffle_epi8(c, pick[2]));
}

// Where the grey passes below put each 32 grey values they make, `at` the first pixel's place:
// as they are, or coloured by the reading colours.
struct StoreGreyAvx2 {
    std::uint8_t* d;
    __attribute__((target("avx2"))) void operator()(int at, __m256i grey) const {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + at), grey);
    }
};

struct StoreReadingAvx2 {
    std::uint8_t* bgr;
    InkVectors ink;
    __attribute__((target("avx2"))) void operator()(int at, __m256i grey) const {
        StoreInkAndPaperAvx2(grey, bgr + 3 * at, ink);
    }
};

// The colour stage, grey and the grey stage on 32 pixels at a time, for Adjustments::GreyRow.
// Each 16-byte half of the vectors holds 16 pixels, so the byte shuffles that sort three
// channels out of 48 bytes work as they would on 16-byte vectors. Returns the pixels it did.
// The 96 bytes of 32 pixels are read before their grey values are stored, so `store` may
// write over them.
template <class Store>
__attribute__((target("avx2"))) int GreyAvx2(const GreyPassAvx2& pass, const std::uint8_t* s, int pixels,
                                             const Store& store) {
    __m256i pick[3][3];  // [channel][which 16 bytes]
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) {
            alignas(16) std::int8_t m[16];
            for (int p = 0; p < 16; ++p) {
                const int at = 3 * p + c;
                m[p] = static_cast<std::int8_t>(at / 16 == k ? at % 16 : -1);
            }
            pick[c][k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m)));
        }
    int i = 0;
    for (; i + 32 <= pixels; i += 32) {
        const std::uint8_t* p = s + 3 * i;
        const __m256i a = TwoHalvesAvx2(p, p + 48);
        const __m256i b = TwoHalvesAvx2(p + 16, p + 64);
        const __m256i c = TwoHalvesAvx2(p + 32, p + 80);
        store(i, GreyOfChannelsAvx2(ChannelAvx2(a, b, c, pick[0]), ChannelAvx2(a, b, c, pick[1]),
                                    ChannelAvx2(a, b, c, pick[2]), pass));
    }
    return i;
}

// The same from a row of each colour.
template <class Store>
__attribute__((target("avx2"))) int GreyOfPlanesAvx2(const GreyPassAvx2& pass, const std::uint8_t* blue,
                                                     const std::uint8_t* green, const std::uint8_t* red, int pixels,
                                                     const Store& store) {
    int i = 0;
    for (; i + 32 <= pixels; i += 32)
        store(i, GreyOfChannelsAvx2(LoadAvx2(blue + i), LoadAvx2(green + i), LoadAvx2(red + i), pass));
    return i;
}
#endif

}  // namespace

void Adjustments::GreyRow(const std::uint8_t* s, std::uint8_t* d, int pixels) const {
    int i = 0;
#if defined(__SSE2__)
    if (greyVectors) {
        GreyPassAvx2 pass;
        GreyPassFor(beforeGreyFast, afterGreyFast, pass);
        i = GreyAvx2(pass, s, pixels, StoreGreyAvx2{d});
    }
#endif
    for (; i < pixels; ++i) {
        const std::uint8_t* p = s + 3 * i;
        d[i] = afterGrey[GreyOf(beforeGrey[0][p[0]], beforeGrey[1][p[1]], beforeGrey[2][p[2]])];
    }
}

void Adjustments::GreyOfPlanes(const std::uint8_t* blue, const std::uint8_t* green, const std::uint8_t* red,
                               std::uint8_t* d, int pixels) const {
    int i = 0;
#if defined(__SSE2__)
    if (greyVectors) {
        GreyPassAvx2 pass;
        GreyPassFor(beforeGreyFast, afterGreyFast, pass);
        i = GreyOfPlanesAvx2(pass, blue, green, red, pixels, StoreGreyAvx2{d});
    }
#endif
    for (; i < pixels; ++i)
        d[i] = afterGrey[GreyOf(beforeGrey[0][blue[i]], beforeGrey[1][green[i]], beforeGrey[2][red[i]])];
}

std::uint8_t Adjustments::GreyOfPixel(int b, int g, int r) const {
    return afterGrey[GreyOf(beforeGrey[0][b], beforeGrey[1][g], beforeGrey[2][r])];
}

void Adjustments::ReadingRow(const std::uint8_t* s, std::uint8_t* bgr, int pixels, int inkBelow) const {
    int i = 0;
#if defined(__SSE2__)
    if (greyVectors) {
        GreyPassAvx2 pass;
        GreyPassFor(beforeGreyFast, afterGreyFast, pass);
        StoreReadingAvx2 store{bgr, {}};
        InkVectorsFor(reading, inkBelow, store.ink);
        i = GreyAvx2(pass, s, pixels, store);
    }
#endif
    for (; i < pixels; ++i) {
        const std::uint8_t* p = s + 3 * i;
        reading.ColourPixel(afterGrey[GreyOf(beforeGrey[0][p[0]], beforeGrey[1][p[1]], beforeGrey[2][p[2]])],
                            bgr + 3 * i, inkBelow);
    }
}

void Adjustments::ReadingOfPlanes(const std::uint8_t* blue, const std::uint8_t* green, const std::uint8_t* red,
                                  std::uint8_t* bgr, int pixels, int inkBelow) const {
    int i = 0;
#if defined(__SSE2__)
    if (greyVectors) {
        GreyPassAvx2 pass;
        GreyPassFor(beforeGreyFast, afterGreyFast, pass);
        StoreReadingAvx2 store{bgr, {}};
        InkVectorsFor(reading, inkBelow, store.ink);
        i = GreyOfPlanesAvx2(pass, blue, green, red, pixels, store);
    }
#endif
    for (; i < pixels; ++i)
        reading.ColourPixel(afterGrey[GreyOf(beforeGrey[0][blue[i]], beforeGrey[1][green[i]], beforeGrey[2][red[i]])],
                            bgr + 3 * i, inkBelow);
}

namespace {

void LookUp3(const cv::Mat& in, cv::Mat& out, const std::array<std::array<std::uint8_t, 256>, 3>& t) {
    out.create(in.size(), CV_8UC3);
    const std::uint8_t* t0 = t[0].data();
    const std::uint8_t* t1 = t[1].data();
    const std::uint8_t* t2 = t[2].data();
    for (int r = 0; r < in.rows; ++r) {
        const std::uint8_t* s = in.ptr<std::uint8_t>(r);
        std::uint8_t* d = out.ptr<std::uint8_t>(r);
        const int n = in.cols * 3;
        for (int i = 0; i < n; i += 3) {
            const std::uint8_t b = t0[s[i]];
            const std::uint8_t g = t1[s[i + 1]];
            const std::uint8_t rr = t2[s[i + 2]];
            d[i] = b;
            d[i + 1] = g;
            d[i + 2] = rr;
        }
    }
}

void LookUp1(cv::Mat& picture, const std::array<std::uint8_t, 256>& t) {
    const std::uint8_t* table = t.data();
    for (int r = 0; r < picture.rows; ++r) {
        std::uint8_t* p = picture.ptr<std::uint8_t>(r);
        for (int i = 0; i < picture.cols; ++i) p[i] = table[p[i]];
    }
}

}  // namespace


namespace {

// Rows per piece of work for the threads: enough that a piece's fixed cost disappears, few
// enough that a grey piece's colour rows are still in the cache when they become grey.
constexpr int kRowsPerStripe = 16;

#if defined(__SANITIZE_THREAD__)
#define TAVLO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVLO_TSAN 1
#endif
#endif

#if defined(TAVLO_TSAN)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
void Acquire(void* token) { __tsan_acquire(token); }
void Release(void* token) { __tsan_release(token); }
#else
void Acquire(void*) {}
void Release(void*) {}
#endif

// The rows of a picture in stripes on OpenCV's threads. The pool starts and joins its workers
// in code that ThreadSanitizer does not see (TBB here), so the stripes tell it what the call
// guarantees: they start after it and end before it returns. Stripes stay unordered among
// themselves, so two that touch the same bytes are still reported.
class RowStripes : public cv::ParallelLoopBody {
public:
    explicit RowStripes(const std::function<void(const cv::Range&)>& body) : body(body) {}

    void Run(int rows, int rowsPerStripe = kRowsPerStripe) {
        Release(&started);
        cv::parallel_for_(cv::Range(0, rows), *this, std::max(1, rows / rowsPerStripe));
        Acquire(&ended);
    }

    void operator()(const cv::Range& rows) const override {
        Acquire(&started);
        body(rows);
        Release(&ended);
    }

private:
    const std::function<void(const cv::Range&)>& body;
    mutable char started = 0;
    mutable char ended = 0;
};

}  // namespace

void Adjustments::ApplyRows(const cv::Mat& in, cv::Mat& out, cv::Mat& colour) const {
    auto colourStage = [this](const cv::Mat& from, cv::Mat& to) {
        if (beforeGreyExact)
            beforeGreyFast.Apply(from, to);
        else
            LookUp3(from, to, beforeGrey);
    };
    if (!settings.grayscale) {
        if (!beforeGreyIdentity)
            colourStage(in, out);
        else if (in.data != out.data)
            in.copyTo(out);
        return;
    }
    if (greyInOnePass) {
        for (int r = 0; r < in.rows; ++r) GreyRow(in.ptr<std::uint8_t>(r), out.ptr<std::uint8_t>(r), in.cols);
        return;
    }
    if (beforeGreyIdentity) {
        cv::cvtColor(in, out, cv::COLOR_BGR2GRAY);
    } else {
        colourStage(in, colour);
        cv::cvtColor(colour, out, cv::COLOR_BGR2GRAY);
    }
    if (afterGreyIdentity) return;
    if (afterGreyExact)
        afterGreyFast.Apply(out, out);
    else
        LookUp1(out, afterGrey);
}

void Adjustments::ApplyInto(const cv::Mat& in, cv::Mat& out) const {
    CV_Assert(in.type() == CV_8UC3 && out.size() == in.size() &&
              out.type() == (settings.grayscale ? CV_8UC1 : CV_8UC3));
    const bool colourRows = settings.grayscale && !beforeGreyIdentity && !greyInOnePass;
    if (colourRows) scratch.create(in.size(), CV_8UC3);
    // Every value depends on its own pixel only, so any split of the rows gives the same picture.
    const std::function<void(const cv::Range&)> stripe = [&](const cv::Range& rows) {
        const cv::Mat from = in.rowRange(rows.start, rows.end);
        cv::Mat to = out.rowRange(rows.start, rows.end);
        cv::Mat colour = colourRows ? scratch.rowRange(rows.start, rows.end) : cv::Mat();
        ApplyRows(from, to, colour);
    };
    RowStripes(stripe).Run(in.rows);
}

void Adjustments::Apply(const cv::Mat& input, cv::Mat& out, int* inkBelow) const {
    if (inkBelow) *inkBelow = -1;
    if (input.empty()) {
        out.release();
        return;
    }
    const cv::Mat& zoomed = ToBgr(input, converted);
    if (LeavesColourAlone()) {
        zoomed.copyTo(out);
        return;
    }
    out.create(zoomed.size(), settings.grayscale ? CV_8UC1 : CV_8UC3);
    ApplyInto(zoomed, out);
    if (!reading.On()) return;
    const int used = reading.Apply(out, out);
    if (inkBelow) *inkBelow = used;
}

namespace {

#if defined(__SSE2__)
// A 16-byte vector as an element of std::vector: as a template argument a vector type loses its
// attributes, a struct holding one keeps them.
struct Lanes {
    __m128i v;
};

// Four taps per lane pair: the two source bytes of each value picked out of 16 loaded ones,
// multiplied by their weights and added. SSSE3 is chosen at run time; the build's baseline is SSE2.
__attribute__((target("ssse3"))) void TapsSsse3(const std::uint8_t* s, short* h, int n, const int* base,
                                                const Lanes* pick, const Lanes* weights) {
    for (int i = 0, g = 0; i < n; i += 8, g += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + base[g]));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + base[g + 1]));
        const __m128i sa = _mm_madd_epi16(_mm_shuffle_epi8(a, pick[g].v), weights[g].v);
        const __m128i sb = _mm_madd_epi16(_mm_shuffle_epi8(b, pick[g + 1].v), weights[g + 1].v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h + i),
                         _mm_packs_epi32(_mm_srai_epi32(sa, 4), _mm_srai_epi32(sb, 4)));
    }
}
// Two groups at a time in the two halves of a 32-byte vector; packing interleaves the halves'
// results, which one permutation puts back in order. Returns how many values it did.
__attribute__((target("avx2"))) inline __m256i TapPairAvx2(const std::uint8_t* s, const int* base, const Lanes* pick,
                                                           const Lanes* weights) {
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + base[0]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + base[1])), 1);
    const __m256i picked = _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pick)));
    const __m256i sums = _mm256_madd_epi16(picked, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights)));
    return _mm256_srai_epi32(sums, 4);
}

__attribute__((target("avx2"))) int TapsAvx2(const std::uint8_t* s, short* h, int n, const int* base, const Lanes* pick,
                                             const Lanes* weights) {
    int i = 0;
    for (int g = 0; i + 16 <= n; i += 16, g += 4) {
        const __m256i packed = _mm256_packs_epi32(TapPairAvx2(s, base + g, pick + g, weights + g),
                                                  TapPairAvx2(s, base + g + 2, pick + g + 2, weights + g + 2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return i;
}

__attribute__((target("avx2"))) inline __m256i DownSixteenAvx2(const short* h0, const short* h1, __m256i b0,
                                                               __m256i b1) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h0));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1));
    const __m256i sum = _mm256_adds_epi16(_mm256_mulhi_epi16(x, b0), _mm256_mulhi_epi16(y, b1));
    return _mm256_srai_epi16(_mm256_adds_epi16(sum, _mm256_set1_epi16(2)), 2);
}

// The vertical step of BilinearScale on 32 values at a time, and the colour steps of `stage`
// on them if there is one (a row of blue-green-red pixels); returns how many it did.
__attribute__((target("avx2"))) int DownAvx2(const short* h0, const short* h1, short w0, short w1, std::uint8_t* d,
                                             int n, const ArithmeticVectors* stage) {
    const __m256i b0 = _mm256_set1_epi16(w0);
    const __m256i b1 = _mm256_set1_epi16(w1);
    int i = 0;
    for (int part = 0; i + 32 <= n; i += 32, part = part == 2 ? 0 : part + 1) {
        const __m256i packed = _mm256_packus_epi16(DownSixteenAvx2(h0 + i, h1 + i, b0, b1),
                                                   DownSixteenAvx2(h0 + i + 16, h1 + i + 16, b0, b1));
        __m256i v = _mm256_permute4x64_epi64(packed, 0xD8);
        if (stage) v = ArithmeticOfAvx2(v, *stage, part);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v);
    }
    return i;
}

// A planar scaled row in reading colours straight from its two lines: the vertical step of
// DownAvx2 for blue, green and red, whose 16-bit values (never above 255 when enlarging) make
// the byte pairs of the grey pass at once, and the grey values coloured as they are made. For
// adjustments without a colour stage before grey. Returns how many pixels it did.
__attribute__((target("avx2"))) int ReadingDownAvx2(const short* h0, const short* h1, short w0, short w1, int width,
                                                    std::uint8_t* bgr, const GreyPassAvx2& pass,
                                                    const InkVectors& ink) {
    const __m256i b0 = _mm256_set1_epi16(w0);
    const __m256i b1 = _mm256_set1_epi16(w1);
    const __m256i one = _mm256_set1_epi16(0x100);
    auto sixteen = [&](int at) __attribute__((target("avx2"))) {
        const __m256i blue = DownSixteenAvx2(h0 + at, h1 + at, b0, b1);
        const __m256i green = DownSixteenAvx2(h0 + width + at, h1 + width + at, b0, b1);
        const __m256i red = DownSixteenAvx2(h0 + 2 * width + at, h1 + 2 * width + at, b0, b1);
        return GreySixteenAvx2(_mm256_or_si256(blue, _mm256_slli_epi16(green, 8)), _mm256_or_si256(red, one),
                               pass.stage);
    };
    int i = 0;
    for (; i + 32 <= width; i += 32) {
        const __m256i grey = _mm256_permute4x64_epi64(_mm256_packus_epi16(sixteen(i), sixteen(i + 16)), 0xD8);
        StoreInkAndPaperAvx2(grey, bgr + 3 * i, ink);
    }
    return i;
}
#endif

// cv::resize's bilinear rule for 8-bit three-channel pictures, written out so that scaled rows
// can be adjusted and stored while they are still in the cache. The coefficients and every
// rounding are OpenCV's: weights out of 2048 from the same single-precision positions, the
// horizontal sums kept as their value / 16, the vertical step as the high halves of the
// products, rounded to 8 bits by (sum + 2) / 4. Only enlarging is done here: OpenCV shrinks by
// exactly half with an area average.
class BilinearScale {
public:
    static bool Handles(cv::Size from, cv::Size to) {
        return to != from && to.width >= from.width && to.height >= from.height;
    }

    // Values of a scaled row: pixel by pixel as the picture has them, or `planar`, all blue
    // values of the row, then all green, then all red.
    BilinearScale(cv::Size from, cv::Size to, bool planar = false) : to(to), sourceRows(from.height) {
        int xmax = to.width;
        const double scaleX = 1.0 / (static_cast<double>(to.width) / from.width);
        const double scaleY = 1.0 / (static_cast<double>(to.height) / from.height);
        taps.resize(3 * static_cast<std::size_t>(to.width));
        for (int dx = 0; dx < to.width; ++dx) {
            float fx = static_cast<float>((dx + 0.5) * scaleX - 0.5);
            int sx = cvFloor(fx);
            fx -= static_cast<float>(sx);
            if (sx < 0) fx = 0, sx = 0;
            if (sx + 1 >= from.width) {
                // From here on the right neighbour would be outside: the edge pixel alone.
                xmax = std::min(xmax, dx);
                fx = 0, sx = from.width - 1;
            }
            for (int k = 0; k < 3; ++k)
                taps[planar ? k * to.width + dx : 3 * dx + k] = {3 * sx + k, Weight(1.0f - fx), Weight(fx)};
        }
        if (planar)
            for (int k = 0; k < 3; ++k) segments.push_back({k * to.width, to.width, xmax});
        else
            segments.push_back({0, 3 * to.width, 3 * xmax});
        rows.resize(to.height);
        for (int dy = 0; dy < to.height; ++dy) {
            float fy = static_cast<float>((dy + 0.5) * scaleY - 0.5);
            const int sy = cvFloor(fy);
            fy -= static_cast<float>(sy);
            rows[dy] = {sy, Weight(1.0f - fy), Weight(fy)};
        }
#if defined(__SSE2__)
        avx2 = cv::checkHardwareSupport(CV_CPU_AVX2);
        static const bool ssse3 = cv::checkHardwareSupport(CV_CPU_SSSE3);
        if (!ssse3) return;
        // Groups of four values whose bytes lie in 16 loaded from inside the row.
        const int rowBytes = 3 * from.width;
        for (Segment& segment : segments) {
            segment.firstGroup = static_cast<int>(groupBase.size());
            int i = 0;
            for (; i + 4 <= segment.paired; i += 4) {
                const Tap* t = taps.data() + segment.start + i;
                // A pixel's first byte can come before the previous pixel's last one.
                int first = t[0].from, last = first;
                for (int k = 1; k < 4; ++k) {
                    first = std::min(first, t[k].from);
                    last = std::max(last, t[k].from);
                }
                if (last + 3 - first > 15 || first + 16 > rowBytes) break;
                alignas(16) std::int8_t pick[16];
                alignas(16) short weights[8];
                for (int k = 0; k < 4; ++k) {
                    pick[4 * k] = static_cast<std::int8_t>(t[k].from - first);
                    pick[4 * k + 1] = -1;  // zero
                    pick[4 * k + 2] = static_cast<std::int8_t>(t[k].from + 3 - first);
                    pick[4 * k + 3] = -1;
                    weights[2 * k] = t[k].w0;
                    weights[2 * k + 1] = t[k].w1;
                }
                groupBase.push_back(first);
                groupPick.push_back({_mm_load_si128(reinterpret_cast<const __m128i*>(pick))});
                groupWeights.push_back({_mm_load_si128(reinterpret_cast<const __m128i*>(weights))});
            }
            segment.vectorValues = (i / 8) * 8;
        }
#endif
    }

    // Two source rows scaled across, kept from one call of ScaleRows to the next.
    class Lines {
    public:
        // Before the first call for a picture: what the lines hold belongs to another.
        void Forget() { lineRow[0] = lineRow[1] = -1; }

    private:
        friend class BilinearScale;
        std::vector<short> values;
        short* line[2] = {nullptr, nullptr};
        int lineRow[2] = {-1, -1};
    };

    // Scaled rows [begin, end) into `out`, one row of it for each, through the colour steps of
    // `stage` if there is one.
    void ScaleRows(const cv::Mat& source, int begin, int end, cv::Mat& out, Lines& lines,
                   const Adjustments::Arithmetic* stage = nullptr) const {
        // The stage's constants as vectors, made once for all these rows.
        ArithmeticVectors k;
        const ArithmeticVectors* vectors = nullptr;
#if defined(__SSE2__)
        if (avx2 && stage) {
            VectorsFor(*stage, 3, k);
            vectors = &k;
        }
#endif
        const int n = to.width * 3;
        Lines2Rows(source, begin, end, lines, [&](int dy, const short* h0, const short* h1, short w0, short w1) {
            Down(h0, h1, w0, w1, out.ptr<std::uint8_t>(dy - begin), n, stage, vectors);
        });
    }

    // Rows [begin, end) as their two source rows scaled across, with their weights: `down(row,
    // upper, lower, upper weight, lower weight)` makes each row from them.
    template <class Down>
    void Lines2Rows(const cv::Mat& source, int begin, int end, Lines& lines, const Down& down) const {
        const int n = to.width * 3;
        if (lines.values.size() != 2 * static_cast<std::size_t>(n)) {
            lines.values.resize(2 * static_cast<std::size_t>(n));
            lines.line[0] = lines.values.data();
            lines.line[1] = lines.values.data() + n;
            lines.Forget();
        }
        short** line = lines.line;
        int* lineRow = lines.lineRow;
        for (int dy = begin; dy < end; ++dy) {
            const Tap& r = rows[dy];
            const int want[2] = {std::clamp(r.from, 0, sourceRows - 1), std::clamp(r.from + 1, 0, sourceRows - 1)};
            // Consecutive rows mostly share a source row: each is scaled across once.
            if (lineRow[0] != want[0]) {
                if (lineRow[1] == want[0]) {
                    std::swap(line[0], line[1]);
                    std::swap(lineRow[0], lineRow[1]);
                } else {
                    Across(source.ptr<std::uint8_t>(want[0]), line[0]);
                    lineRow[0] = want[0];
                }
            }
            if (lineRow[1] != want[1]) {
                if (want[1] == want[0])
                    std::copy(line[0], line[0] + n, line[1]);
                else
                    Across(source.ptr<std::uint8_t>(want[1]), line[1]);
                lineRow[1] = want[1];
            }
            down(dy, line[0], line[1], r.w0, r.w1);
        }
    }

    // Whether the scaler's vector forms run here: the reading colours' own vertical step is made
    // for the lines they make.
    bool Vectors() const {
#if defined(__SSE2__)
        return avx2;
#else
        return false;
#endif
    }

private:
    // A source position (a byte of the row, or a row) and the weights of it and the next one.
    struct Tap {
        int from;
        short w0;
        short w1;
    };

    static short Weight(float f) { return cv::saturate_cast<short>(f * 2048); }

    void Across(const std::uint8_t* s, short* row) const {
        for (const Segment& segment : segments) {
            short* h = row + segment.start;
            const Tap* t = taps.data() + segment.start;
            int i = 0;
#if defined(__SSE2__)
            const int* base = groupBase.data() + segment.firstGroup;
            const Lanes* pick = groupPick.data() + segment.firstGroup;
            const Lanes* weights = groupWeights.data() + segment.firstGroup;
            if (avx2) i = TapsAvx2(s, h, segment.vectorValues, base, pick, weights);
            const int g = i / 4;
            if (segment.vectorValues > i)
                TapsSsse3(s, h + i, segment.vectorValues - i, base + g, pick + g, weights + g);
            i = segment.vectorValues;
#endif
            for (; i < segment.paired; ++i)
                h[i] = static_cast<short>((s[t[i].from] * t[i].w0 + s[t[i].from + 3] * t[i].w1) >> 4);
            for (; i < segment.length; ++i) h[i] = static_cast<short>((s[t[i].from] * 2048) >> 4);
        }
    }

    void Down(const short* h0, const short* h1, short w0, short w1, std::uint8_t* d, int n,
              const Adjustments::Arithmetic* stage, const ArithmeticVectors* vectors) const {
        int i = 0;
#if defined(__SSE2__)
        if (avx2) i = DownAvx2(h0, h1, w0, w1, d, n, vectors);
        const __m128i b0 = _mm_set1_epi16(w0);
        const __m128i b1 = _mm_set1_epi16(w1);
        const __m128i two = _mm_set1_epi16(2);
        auto eight = [&](int at) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + at));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + at));
            const __m128i sum = _mm_adds_epi16(_mm_mulhi_epi16(x, b0), _mm_mulhi_epi16(y, b1));
            return _mm_srai_epi16(_mm_adds_epi16(sum, two), 2);
        };
        for (; !stage && i + 16 <= n; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(eight(i), eight(i + 8)));
#endif
        for (; i < n; ++i) {
            const int v = (((w0 * h0[i]) >> 16) + ((w1 * h1[i]) >> 16) + 2) >> 2;
            d[i] = stage ? ArithmeticValue(*stage, i % 3, v) : static_cast<std::uint8_t>(v);
        }
    }

    // Values of a scaled row that come from one run of source bytes three apart: the whole
    // row, or one colour of a planar row.
    struct Segment {
        int start;
        int length;
        int paired;  // values with a right neighbour; the rest copy the edge pixel
        int firstGroup = 0;
        int vectorValues = 0;  // done as groups of four
    };

    cv::Size to;
    int sourceRows;
    std::vector<Tap> taps;  // one for each value of a scaled row
    std::vector<Tap> rows;
    std::vector<Segment> segments;
#if defined(__SSE2__)
    bool avx2 = false;
    std::vector<int> groupBase;
    std::vector<Lanes> groupPick;
    std::vector<Lanes> groupWeights;
#endif
};

// Scaled rows are adjusted a few at a time, while they are in the cache.
constexpr int kRowsPerBlock = 8;
// A stripe starts by scaling two source rows across; longer stripes waste fewer.
constexpr int kScaledRowsPerStripe = 64;

// Scale `source` into `target` (its size) and adjust it there, rows split across the threads.
void ScaleAndAdjust(const cv::Mat& source, cv::Mat& target, const Adjustments& adjustments) {
    const bool alone = adjustments.LeavesColourAlone();
    const bool grey = adjustments.Settings().grayscale;
    // Grey in one pass reads each colour from a row of its own: no sorting of pixel bytes.
    const bool planes = grey && adjustments.GreyInOnePass();
    const BilinearScale scale(source.size(), target.size(), planes);
    const int width = target.cols;
    // Colour steps done as each scaled row is stored, where they can be.
    const Adjustments::Arithmetic* stage = grey || alone ? nullptr : adjustments.ColourStageAsVectors();
    const std::function<void(const cv::Range&)> stripe = [&](const cv::Range& range) {
        // Each thread keeps its scratch from stripe to stripe and frame to frame: taken and
        // freed for every stripe, it went back to the system and was faulted in again.
        thread_local BilinearScale::Lines lines;
        thread_local cv::Mat block;
        lines.Forget();
        for (int begin = range.start; begin < range.end; begin += kRowsPerBlock) {
            const int end = std::min(begin + kRowsPerBlock, range.end);
            cv::Mat rows = target.rowRange(begin, end);
            if (planes) {
                block.create(end - begin, 3 * width, CV_8UC1);
                scale.ScaleRows(source, begin, end, block, lines);
                for (int r = 0; r < end - begin; ++r) {
                    const std::uint8_t* row = block.ptr<std::uint8_t>(r);
                    adjustments.GreyOfPlanes(row, row + width, row + 2 * width, rows.ptr<std::uint8_t>(r), width);
                }
            } else if (grey) {
                block.create(end - begin, target.cols, CV_8UC3);
                scale.ScaleRows(source, begin, end, block, lines);
                adjustments.ApplyRows(block, rows, block);
            } else {
                scale.ScaleRows(source, begin, end, rows, lines, stage);
                if (!alone && !stage) adjustments.ApplyRows(rows, rows, block);
            }
        }
    };
    RowStripes(stripe).Run(target.rows, kScaledRowsPerStripe);
}

// The visible picture row by row for the reading colours: its grey values (for the threshold)
// or its colours. `source` is the visible part of the frame, scaled to the target's size when
// that differs from its own; it must already have that size when the scaler does not enlarge it.
class ReadingRows {
public:
    ReadingRows(const cv::Mat& source, cv::Size visible, const Adjustments& adjustments)
        : source(source), adjustments(adjustments), width(visible.width), scaled(source.size() != visible) {
        if (scaled) scale.emplace(source.size(), visible, true);
    }

    // Scratch of one thread, kept from frame to frame.
    struct Scratch {
        BilinearScale::Lines lines;
        cv::Mat block;
    };

    // Before a run of rows on a thread: scaled lines kept there belong to another picture.
    static Scratch& ScratchOfThisThread() {
        thread_local Scratch scratch;
        scratch.lines.Forget();
        return scratch;
    }

    // The grey values of row `row` into `grey`.
    void Grey(int row, std::uint8_t* grey, Scratch& scratch) const {
        if (!scaled) {
            adjustments.GreyRow(source.ptr<std::uint8_t>(row), grey, width);
            return;
        }
        const std::uint8_t* planes = scaledRows(row, row + 1, scratch);
        adjustments.GreyOfPlanes(planes, planes + width, planes + 2 * width, grey, width);
    }

    // Rows [begin, end) in the reading colours, into the same rows of `target`.
    void Colour(int begin, int end, cv::Mat& target, int inkBelow, Scratch& scratch) const {
#if defined(__SSE2__)
        // Without a colour stage before grey, each row is made from its scaled lines in one step.
        if (scaled && scale->Vectors() && adjustments.GreyVectors() && !adjustments.BeforeGrey().inverse &&
            adjustments.BeforeGrey().add[0] == 0 && adjustments.BeforeGrey().add[1] == 0 &&
            adjustments.BeforeGrey().add[2] == 0) {
            GreyPassAvx2 pass;
            GreyPassFor(adjustments.BeforeGrey(), adjustments.AfterGrey(), pass);
            InkVectors ink;
            InkVectorsFor(adjustments.Reading(), inkBelow, ink);
            scale->Lines2Rows(
                source, begin, end, scratch.lines, [&](int row, const short* h0, const short* h1, short w0, short w1) {
                    std::uint8_t* bgr = target.ptr<std::uint8_t>(row);
                    int i = ReadingDownAvx2(h0, h1, w0, w1, width, bgr, pass, ink);
                    for (; i < width; ++i) {
                        auto v = [&](int at) { return (((w0 * h0[at]) >> 16) + ((w1 * h1[at]) >> 16) + 2) >> 2; };
                        adjustments.Reading().ColourPixel(adjustments.GreyOfPixel(v(i), v(width + i), v(2 * width + i)),
                                                          bgr + 3 * i, inkBelow);
                    }
                });
            return;
        }
#endif
        for (int from = begin; from < end; from += kRowsPerBlock) {
            const int to = std::min(from + kRowsPerBlock, end);
            if (!scaled) {
                for (int r = from; r < to; ++r)
                    adjustments.ReadingRow(source.ptr<std::uint8_t>(r), target.ptr<std::uint8_t>(r), width, inkBelow);
                continue;
            }
            scaledRows(from, to, scratch);
            for (int r = from; r < to; ++r) {
                const std::uint8_t* planes = scratch.block.ptr<std::uint8_t>(r - from);
                adjustments.ReadingOfPlanes(planes, planes + width, planes + 2 * width, target.ptr<std::uint8_t>(r),
                                            width, inkBelow);
            }
        }
    }

private:
    // Scaled rows [begin, end) as a row of blue, one of green and one of red each.
    const std::uint8_t* scaledRows(int begin, int end, Scratch& scratch) const {
        scratch.block.create(end - begin, 3 * width, CV_8UC1);
        scale->ScaleRows(source, begin, end, scratch.block, scratch.lines);
        return scratch.block.ptr<std::uint8_t>(0);
    }

    const cv::Mat& source;
    const Adjustments& adjustments;
    const int width;
    const bool scaled;
    std::optional<BilinearScale> scale;
};

// The reading colours of the visible picture into `target` (blue-green-red, the visible size),
// rows split across the threads: the threshold from the sampled rows' grey values when it is
// automatic, then every row coloured as its grey values are made. Returns the threshold.
int ReadInto(const cv::Mat& source, cv::Mat& target, const Adjustments& adjustments, cv::Mat& sample) {
    const ReadingStep& reading = adjustments.Reading();
    const ReadingRows rows(source, target.size(), adjustments);
    int inkBelow = reading.Threshold();
    if (reading.Automatic()) {
        const SampleRows picked = ThresholdSampleRows(target.size());
        sample.create(picked.count, target.cols, CV_8UC1);
        // Split by runs: the rows of a run are scaled from source rows they share.
        const std::function<void(const cv::Range&)> sampled = [&](const cv::Range& runs) {
            ReadingRows::Scratch& scratch = ReadingRows::ScratchOfThisThread();
            for (int i = runs.start * picked.run; i < runs.end * picked.run; ++i)
                rows.Grey(picked.Row(i), sample.ptr<std::uint8_t>(i), scratch);
        };
        RowStripes(sampled).Run(picked.count / picked.run, 2);
        inkBelow = OtsuInkThreshold(sample);
    }
    const std::function<void(const cv::Range&)> coloured = [&](const cv::Range& range) {
        rows.Colour(range.start, range.end, target, inkBelow, ReadingRows::ScratchOfThisThread());
    };
    RowStripes(coloured).Run(target.rows, kScaledRowsPerStripe);
    return inkBelow;
}

}  // namespace

cv::Rect PlaceOnWindow(cv::Size picture, cv::Size window) {
    const int left = window.width > picture.width ? window.width / 2 - picture.width / 2 : 0;
    const int top = window.height > picture.height ? window.height / 2 - picture.height / 2 : 0;
    return {left, top, std::min(picture.width, window.width), std::min(picture.height, window.height)};
}

cv::Rect FitWindowToScreen(cv::Rect window, cv::Size screen) {
    if (screen.width > 0) window.width = std::min(window.width, screen.width);
    if (screen.height > 0) window.height = std::min(window.height, screen.height);
    return window;
}

void ComposeOnBlack(const cv::Mat& picture, cv::Size window, bool grayscale, cv::Mat& out) {
    out = cv::Mat::zeros(std::max(window.height, 1), std::max(window.width, 1), grayscale ? CV_8UC1 : CV_8UC3);
    if (picture.empty()) return;
    const cv::Rect place = PlaceOnWindow(picture.size(), out.size());
    picture(cv::Rect(0, 0, place.width, place.height)).copyTo(out(place));
}

namespace {

// Black around `place`: the rows above and below it and the columns beside it. The picture
// inside is written whole on every frame, so only these need clearing.
void ClearAround(cv::Mat& picture, cv::Rect place) {
    const cv::Scalar black = cv::Scalar::all(0);
    picture.rowRange(0, place.y).setTo(black);
    picture.rowRange(place.y + place.height, picture.rows).setTo(black);
    cv::Mat band = picture.rowRange(place.y, place.y + place.height);
    band.colRange(0, place.x).setTo(black);
    band.colRange(place.x + place.width, picture.cols).setTo(black);
}

}  // namespace

cv::Mat RenderWindowPicture(const cv::Mat& frame, const View& view, const Adjustments& adjustments,
                            FrameBuffers& buffers) {
    const bool grey = adjustments.Settings().grayscale;
    const bool reading = adjustments.Reading().On();
    const bool oneChannel = ShowsGrey(adjustments.Settings());
    buffers.inkBelow = -1;
    if (frame.type() != CV_8UC3 || (reading && !adjustments.GreyOfEveryPixel())) {
        // Such frames are scaled before they become blue-green-red: the separate steps keep that order.
        adjustments.Apply(ApplyZoom(frame, view, buffers.zoomed), buffers.adjusted, &buffers.inkBelow);
        ComposeOnBlack(buffers.adjusted, view.window, oneChannel, buffers.window);
        return buffers.window;
    }
    const ZoomCrop crop = ComputeZoomCrop(frame.size(), view);
    const cv::Size size(std::max(view.window.width, 1), std::max(view.window.height, 1));
    const bool scaled = crop.source.size() != crop.visible;
    if (!crop.visible.empty() && !scaled && crop.visible == size && adjustments.LeavesColourAlone())
        return frame(crop.source);

    cv::Mat& picture = buffers.window;
    picture.create(size, oneChannel ? CV_8UC1 : CV_8UC3);
    if (crop.visible.empty()) {
        picture.setTo(cv::Scalar::all(0));
        return picture;
    }
    // The visible part is never larger than the window, so its place has its size.
    const cv::Rect place = PlaceOnWindow(crop.visible, size);
    ClearAround(picture, place);
    cv::Mat target = picture(place);
    const cv::Mat source = frame(crop.source);
    if (reading) {
        // Shrinking goes through cv::resize: the scaled colours go to their place first.
        const bool enlarged = scaled && BilinearScale::Handles(source.size(), crop.visible);
        if (scaled && !enlarged) cv::resize(source, target, crop.visible, 0, 0, cv::INTER_LINEAR);
        buffers.inkBelow = ReadInto(scaled && !enlarged ? target : source, target, adjustments, buffers.sample);
        return picture;
    }
    if (scaled && BilinearScale::Handles(source.size(), crop.visible)) {
        ScaleAndAdjust(source, target, adjustments);
        return picture;
    }
    if (!grey) {
        if (scaled) cv::resize(source, target, crop.visible, 0, 0, cv::INTER_LINEAR);
        if (!adjustments.LeavesColourAlone())
            adjustments.ApplyInto(scaled ? target : source, target);
        else if (!scaled)
            source.copyTo(target);
        return picture;
    }
    // The scaled picture still has three channels, so it cannot be scaled into its place.
    if (scaled) cv::resize(source, buffers.zoomed, crop.visible, 0, 0, cv::INTER_LINEAR);
    adjustments.ApplyInto(scaled ? buffers.zoomed : source, target);
    return picture;
}

}  // namespace tavlo
