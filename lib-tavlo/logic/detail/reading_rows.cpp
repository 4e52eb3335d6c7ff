#include "logic/detail/reading_rows.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include "logic/detail/grey_pass.h"
#include "logic/detail/reading_colors_avx2.h"
#include "logic/detail/row_stripes.h"
#include "logic/detail/scaler.h"

namespace tavlo::detail {

namespace {

#if defined(__SSE2__)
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

// The visible picture row by row for the reading colours: its grey values (for the threshold)
// or its colours. `source` is the visible part of the frame, scaled to the target's size when
// that differs from its own; it must already have that size when the scaler does not enlarge it.
class ReadingRows {
public:
    ReadingRows(const cv::Mat& source, cv::Size visible, const PreparedSteps& steps)
        : source(source), steps(steps), width(visible.width), scaled(source.size() != visible) {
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
            steps.GreyRow(source.ptr<std::uint8_t>(row), grey, width);
            return;
        }
        const std::uint8_t* planes = scaledRows(row, row + 1, scratch);
        steps.GreyOfPlanes(planes, planes + width, planes + 2 * width, grey, width);
    }

    // Rows [begin, end) in the reading colours, into the same rows of `target`.
    void Colour(int begin, int end, cv::Mat& target, int inkBelow, Scratch& scratch) const {
#if defined(__SSE2__)
        // Without a colour stage before grey, each row is made from its scaled lines in one step.
        if (scaled && scale->Vectors() && steps.GreyVectors() && !steps.BeforeGrey().inverse &&
            steps.BeforeGrey().add[0] == 0 && steps.BeforeGrey().add[1] == 0 && steps.BeforeGrey().add[2] == 0) {
            GreyPassAvx2 pass;
            GreyPassFor(steps.BeforeGrey(), steps.AfterGrey(), pass);
            InkVectors ink;
            InkVectorsFor(steps.Reading(), inkBelow, ink);
            scale->Lines2Rows(
                source, begin, end, scratch.lines, [&](int row, const short* h0, const short* h1, short w0, short w1) {
                    std::uint8_t* bgr = target.ptr<std::uint8_t>(row);
                    int i = ReadingDownAvx2(h0, h1, w0, w1, width, bgr, pass, ink);
                    for (; i < width; ++i) {
                        auto v = [&](int at) { return (((w0 * h0[at]) >> 16) + ((w1 * h1[at]) >> 16) + 2) >> 2; };
                        steps.Reading().ColourPixel(steps.GreyOfPixel(v(i), v(width + i), v(2 * width + i)),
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
                    steps.ReadingRow(source.ptr<std::uint8_t>(r), target.ptr<std::uint8_t>(r), width, inkBelow);
                continue;
            }
            scaledRows(from, to, scratch);
            for (int r = from; r < to; ++r) {
                const std::uint8_t* planes = scratch.block.ptr<std::uint8_t>(r - from);
                steps.ReadingOfPlanes(planes, planes + width, planes + 2 * width, target.ptr<std::uint8_t>(r), width,
                                      inkBelow);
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
    const PreparedSteps& steps;
    const int width;
    const bool scaled;
    std::optional<BilinearScale> scale;
};

}  // namespace

int ReadInto(const cv::Mat& source, cv::Mat& target, const PreparedSteps& steps, cv::Mat& sample) {
    const ReadingStep& reading = steps.Reading();
    const ReadingRows rows(source, target.size(), steps);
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

}  // namespace tavlo::detail
