/*
 * Enlarges a picture by bilinear interpolation in two passes of whole-number arithmetic. The
 * constructor works out where each output value and row comes from, and packs the horizontal
 * positions into groups of four for the vector code. ScaleRows then walks the output rows:
 * Lines2Rows has Across scale the source rows it needs, and Down blends two such lines into bytes,
 * with the colour steps if asked. The scaler itself is not changed by this, so threads can share
 * one as long as each brings its own Lines.
 */
#include "logic/detail/scaler.h"

#include <opencv2/core/utility.hpp>

namespace tavlo::detail {

namespace {

#if defined(__SSE2__)
// Four taps per lane pair: the two source bytes of each value picked out of 16 loaded ones,
// multiplied by their weights and added. SSSE3 is chosen at run time; the build's baseline is SSE2.
__attribute__((target("ssse3"))) void TapsSsse3(const std::uint8_t* s, short* h, int n, const int* base,
                                                const Lanes* pick, const Lanes* weights) {
    // Two groups make eight values, so n must be a multiple of 8. The largest sum, 255 * 2048 >> 4
    // = 32640, still fits a short, so packing does not clip it.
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
    // The shuffle works within each 16-byte half, so each group picks from its own load; two
    // neighbouring Lanes are read as one 32-byte vector.
    const __m256i picked = _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pick)));
    const __m256i sums = _mm256_madd_epi16(picked, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights)));
    return _mm256_srai_epi32(sums, 4);
}

__attribute__((target("avx2"))) int TapsAvx2(const std::uint8_t* s, short* h, int n, const int* base, const Lanes* pick,
                                             const Lanes* weights) {
    int i = 0;
    // Sixteen values take four groups. A remainder of eight is left to TapsSsse3, which goes on
    // from the returned count.
    for (int g = 0; i + 16 <= n; i += 16, g += 4) {
        const __m256i packed = _mm256_packs_epi32(TapPairAvx2(s, base + g, pick + g, weights + g),
                                                  TapPairAvx2(s, base + g + 2, pick + g + 2, weights + g + 2));
        // Packing leaves the quarters as first low, second low, first high, second high; 0xD8
        // swaps the middle two.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return i;
}

// The vertical step of BilinearScale on 32 values at a time, and the colour steps of `stage`
// on them if there is one (a row of blue-green-red pixels); returns how many it did.
__attribute__((target("avx2"))) int DownAvx2(const short* h0, const short* h1, short w0, short w1, std::uint8_t* d,
                                             int n, const ArithmeticVectors* stage) {
    const __m256i b0 = _mm256_set1_epi16(w0);
    const __m256i b1 = _mm256_set1_epi16(w1);
    int i = 0;
    // A vector of 32 bytes ends inside a pixel, so the colour it starts with changes: bytes 0, 32
    // and 64 are blue, red and green, and byte 96 is blue again. `part` tells the colour steps
    // which of the three layouts this is.
    for (int part = 0; i + 32 <= n; i += 32, part = part == 2 ? 0 : part + 1) {
        const __m256i packed = _mm256_packus_epi16(DownSixteenAvx2(h0 + i, h1 + i, b0, b1),
                                                   DownSixteenAvx2(h0 + i + 16, h1 + i + 16, b0, b1));
        __m256i v = _mm256_permute4x64_epi64(packed, 0xD8);
        if (stage) v = ArithmeticOfAvx2(v, *stage, part);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v);
    }
    return i;
}
#endif

}  // namespace

// Positions are taken at pixel centres. Enlarging 2 pixels to 4 gives -0.25, 0.25, 0.75 and 1.25:
// the first is held at pixel 0, the second weighs pixels 0 and 1 by 1536 and 512, the third by 512
// and 1536, and the last copies pixel 1, so xmax is 3.
BilinearScale::BilinearScale(cv::Size from, cv::Size to, bool planar) : to(to), sourceRows(from.height) {
    int xmax = to.width;
    // The reciprocal of the ratio can differ from from / to in its last bit, so simplifying it
    // could change a weight.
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
        // Both layouts hold the same taps in a different order. `from` is a byte offset, and the
        // same colour of the right neighbour lies 3 bytes further on.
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
        // The row number is not clamped here and can be -1 or the last row; Lines2Rows clamps it
        // and its successor, so both weights then fall on the same edge row.
        rows[dy] = {sy, Weight(1.0f - fy), Weight(fy)};
    }
#if defined(__SSE2__)
    avx2 = cv::checkHardwareSupport(CV_CPU_AVX2);
    static const bool ssse3 = cv::checkHardwareSupport(CV_CPU_SSSE3);
    // Without groups, vectorValues stays 0 and Across does the whole row in its plain loops.
    if (!ssse3) return;
    // Groups of four values whose bytes lie in 16 loaded from inside the row.
    const int rowBytes = 3 * from.width;
    for (Segment& segment : segments) {
        // The segments share the group arrays, so each one remembers where its own groups begin.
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
            // The group ends the vector part if its last right neighbour lies beyond the 16 loaded
            // bytes, or if the load would run past the row. With 6 source pixels, 18 bytes,
            // `first` can be at most 2; with 5 pixels there are no groups at all.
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
        // Groups are used in pairs, so an odd last one is dropped: 20 grouped values count as 16,
        // and the plain loop does the other 4.
        segment.vectorValues = (i / 8) * 8;
    }
#endif
}

// `out` is indexed from `begin`, so it needs end - begin rows. A stage needs pixel-by-pixel
// values, because Down tells the colours apart by position in the row.
void BilinearScale::ScaleRows(const cv::Mat& source, int begin, int end, cv::Mat& out, Lines& lines,
                              const Arithmetic* stage) const {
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

void BilinearScale::Across(const std::uint8_t* s, short* row) const {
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
        if (segment.vectorValues > i) TapsSsse3(s, h + i, segment.vectorValues - i, base + g, pick + g, weights + g);
        i = segment.vectorValues;
#endif
        // Bytes 100 and 200 with weights 1536 and 512 give 256000 >> 4 = 16000, which is 125 times
        // 128.
        for (; i < segment.paired; ++i)
            h[i] = static_cast<short>((s[t[i].from] * t[i].w0 + s[t[i].from + 3] * t[i].w1) >> 4);
        // Past `paired` there is no right neighbour to read, so the edge pixel takes the full
        // weight of 2048.
        for (; i < segment.length; ++i) h[i] = static_cast<short>((s[t[i].from] * 2048) >> 4);
    }
}

// With AVX2 and a stage, `vectors` must be set too: DownAvx2 sees nothing else of the stage and
// would store its values unadjusted.
void BilinearScale::Down(const short* h0, const short* h1, short w0, short w1, std::uint8_t* d, int n,
                         const Arithmetic* stage, const ArithmeticVectors* vectors) const {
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
    // With a stage, what AVX2 has not done goes to the plain loop, which is the whole row on a
    // processor without it.
    for (; !stage && i + 16 <= n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(eight(i), eight(i + 8)));
#endif
    // Two lines of 16000 with weights of 1024 give 250 + 250, and 502 >> 2 = 125. `i` counts from
    // the row's start even after the vector loops, so i % 3 is still the colour.
    for (; i < n; ++i) {
        const int v = (((w0 * h0[i]) >> 16) + ((w1 * h1[i]) >> 16) + 2) >> 2;
        d[i] = stage ? ArithmeticValue(*stage, i % 3, v) : static_cast<std::uint8_t>(v);
    }
}

}  // namespace tavlo::detail
