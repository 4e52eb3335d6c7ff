/*
 * Turns blue-green-red pixels, interleaved or as three separate rows, into grey values or straight
 * into reading colours. Each row method has the same shape: when `greyVectors` is set it builds
 * the pass constants, lets an AVX2 loop do the whole groups of 32 pixels, and continues from the
 * index that loop returns with one table-driven pixel at a time. Both forms must give the same
 * values, so the vector form depends on the checks made when PreparedSteps is constructed. The two
 * loops differ only in how they read pixels; a store functor passed to them decides what is
 * written.
 */
#include "logic/detail/grey_pass.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "logic/detail/prepared_steps.h"
#include "logic/detail/reading_colors_avx2.h"

namespace tavlo::detail {

bool GreyLikeOpenCv() {
    static const bool same = [] {
        cv::Mat colours(64, 64, CV_8UC3), grey;
        // The fixed seed gives the same 4096 colours on every run, so the answer does not vary
        // between runs with the same OpenCV.
        cv::RNG rng(15);
        rng.fill(colours, cv::RNG::UNIFORM, 0, 256);
        // White is put in by hand because it reaches the top of the range: the weights add up to
        // 32768, so (255 * 32768 + 16384) >> 15 is exactly 255.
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

#if defined(__SSE2__)
namespace {

// Values above 127 wrap in the cast but keep their bits: 200 becomes -56, which the unsigned byte
// operations read as 200 again.
__attribute__((target("avx2"))) inline __m256i ByteAvx2(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }

__attribute__((target("avx2"))) inline __m256i LoadAvx2(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline __m256i TwoHalvesAvx2(const std::uint8_t* low, const std::uint8_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

}  // namespace

// Unsigned saturating bytes cannot hold a signed offset, so each one is split into a part to add
// and a part to subtract, of which at least one is zero: -30 becomes up 0 and down 30. The
// initialisers follow the member order of GreyPassAvx2 and GreyStageAvx2, so reordering those
// structures means reordering this list. Brightness and contrast of `before` are not read here, so
// they must be neutral.
__attribute__((target("avx2"))) void GreyPassFor(const Arithmetic& before, const Arithmetic& after,
                                                 GreyPassAvx2& pass) {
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

namespace {

// The offset saturates before the inversion, in the order of ArithmeticValue: with down 30 and the
// inversion on, 20 goes to 0 and then to 255.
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
    // Red is paired with ones so that the multiply-add also brings in the rounding half: 1 * 64 in
    // the high part stands for 64 * 256 = 16384.
    const __m256i first = GreySixteenAvx2(_mm256_unpacklo_epi8(blue, green), _mm256_unpacklo_epi8(red, pass.one),
                                          pass.stage);
    const __m256i second = GreySixteenAvx2(_mm256_unpackhi_epi8(blue, green), _mm256_unpackhi_epi8(red, pass.one),
                                           pass.stage);
    return _mm256_packus_epi16(first, second);
}

// One channel of the 32 pixels in three vectors of pixel bytes, 16 pixels in each half.
__attribute__((target("avx2"))) inline __m256i ChannelAvx2(__m256i a, __m256i b, __m256i c, const __m256i* pick) {
    // A shuffle index of -1 yields a zero byte, and each wanted byte has a real index in just one
    // of the three masks, so the ORs merge the parts without mixing values.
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
        // `at` counts pixels, and each takes three output bytes.
        StoreInkAndPaperAvx2(grey, bgr + 3 * at, ink);
    }
};

// The colour stage, grey and the grey stage on 32 pixels at a time, for PreparedSteps::GreyRow.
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
                // Red (c = 2) of pixel 5 is byte 17 of the 48, so the mask for k = 1 gets index 1
                // at place 5, and the masks for k = 0 and k = 2 get -1 there.
                const int at = 3 * p + c;
                m[p] = static_cast<std::int8_t>(at / 16 == k ? at % 16 : -1);
            }
            // The AVX2 byte shuffle indexes within each 16-byte half, so both halves need the same
            // mask.
            pick[c][k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m)));
        }
    int i = 0;
    // Only whole groups are done: for 100 pixels this returns 96 and leaves four to the caller.
    // The bound also keeps the last load, bytes 80 to 95 of a group, inside the row.
    for (; i + 32 <= pixels; i += 32) {
        const std::uint8_t* p = s + 3 * i;
        // Pixels 0 to 15 fill the first 48 bytes and go to the low halves; pixels 16 to 31 start
        // at byte 48 and go to the high halves.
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

}  // namespace
#endif

// The reference path, by tables alone. The grey weights add up to 2^15, so GreyOf of three bytes
// stays within 0..255 and is a valid index into `afterGrey`. The arguments must be byte values
// too, as they index the tables unchecked.
std::uint8_t PreparedSteps::GreyOfPixel(int b, int g, int r) const {
    return tables.afterGrey[GreyOf(tables.beforeGrey[0][b], tables.beforeGrey[1][g], tables.beforeGrey[2][r])];
}

void PreparedSteps::GreyRow(const std::uint8_t* s, std::uint8_t* d, int pixels) const {
    int i = 0;
#if defined(__SSE2__)
    if (greyVectors) {
        GreyPassAvx2 pass;
        GreyPassFor(beforeGreyFast, afterGreyFast, pass);
        i = GreyAvx2(pass, s, pixels, StoreGreyAvx2{d});
    }
#endif
    // Does the pixels left over after the vector loop, or the whole row when that loop did not
    // run.
    for (; i < pixels; ++i) {
        const std::uint8_t* p = s + 3 * i;
        d[i] = GreyOfPixel(p[0], p[1], p[2]);
    }
}

void PreparedSteps::GreyOfPlanes(const std::uint8_t* blue, const std::uint8_t* green, const std::uint8_t* red,
                                 std::uint8_t* d, int pixels) const {
    int i = 0;
#if defined(__SSE2__)
    if (greyVectors) {
        GreyPassAvx2 pass;
        GreyPassFor(beforeGreyFast, afterGreyFast, pass);
        i = GreyOfPlanesAvx2(pass, blue, green, red, pixels, StoreGreyAvx2{d});
    }
#endif
    for (; i < pixels; ++i) d[i] = GreyOfPixel(blue[i], green[i], red[i]);
}

void PreparedSteps::ReadingRow(const std::uint8_t* s, std::uint8_t* bgr, int pixels, int inkBelow) const {
    int i = 0;
#if defined(__SSE2__)
    if (greyVectors) {
        GreyPassAvx2 pass;
        GreyPassFor(beforeGreyFast, afterGreyFast, pass);
        // The ink constants start out empty and are filled in place by InkVectorsFor, which must
        // come before the loop uses the functor.
        StoreReadingAvx2 store{bgr, {}};
        InkVectorsFor(reading, inkBelow, store.ink);
        i = GreyAvx2(pass, s, pixels, store);
    }
#endif
    for (; i < pixels; ++i) {
        const std::uint8_t* p = s + 3 * i;
        // The grey value is computed from all three bytes before ColourPixel is called, so this
        // tail can also write over the pixels it reads.
        reading.ColourPixel(GreyOfPixel(p[0], p[1], p[2]), bgr + 3 * i, inkBelow);
    }
}

// Unlike ReadingRow, the output must not share memory with the input rows: 32 pixels read 32 bytes
// of each colour but write 96, which would overwrite values still to be read.
void PreparedSteps::ReadingOfPlanes(const std::uint8_t* blue, const std::uint8_t* green, const std::uint8_t* red,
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
    for (; i < pixels; ++i) reading.ColourPixel(GreyOfPixel(blue[i], green[i], red[i]), bgr + 3 * i, inkBelow);
}

}  // namespace tavlo::detail
