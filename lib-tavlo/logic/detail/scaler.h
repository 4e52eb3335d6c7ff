#pragma once
// The scaler that enlarges the visible part of a frame, with the colour steps run on its rows
// as they are stored.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "logic/detail/arithmetic.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tavlo::detail {

#if defined(__SSE2__)
// A 16-byte vector as an element of std::vector: as a template argument a vector type loses its
// attributes, a struct holding one keeps them.
struct Lanes {
    __m128i v;
};

// The vertical step on 16 values: the high halves of the products of the two lines' values and
// their weights, rounded to 8 bits by (sum + 2) / 4.
__attribute__((target("avx2"))) inline __m256i DownSixteenAvx2(const short* h0, const short* h1, __m256i b0,
                                                               __m256i b1) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h0));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1));
    const __m256i sum = _mm256_adds_epi16(_mm256_mulhi_epi16(x, b0), _mm256_mulhi_epi16(y, b1));
    return _mm256_srai_epi16(_mm256_adds_epi16(sum, _mm256_set1_epi16(2)), 2);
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
    BilinearScale(cv::Size from, cv::Size to, bool planar = false);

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
                   const Arithmetic* stage = nullptr) const;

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

    void Across(const std::uint8_t* s, short* row) const;

    void Down(const short* h0, const short* h1, short w0, short w1, std::uint8_t* d, int n, const Arithmetic* stage,
              const ArithmeticVectors* vectors) const;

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

}  // namespace tavlo::detail
