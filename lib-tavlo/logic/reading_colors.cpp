/*
 * Turns an adjusted picture into two flat colours, ink for dark greys and paper for the rest. One
 * table ties each colour choice to its settings name and colour pair, and the lookups by name, by
 * value and by key order all walk it. ReadingStep::Apply reduces the picture to grey, takes a
 * fixed threshold or has Otsu's method choose one from sampled rows, then colours row by row.
 * Within a row the AVX2 path, where the processor has it, takes blocks of 32 pixels and the scalar
 * loop finishes the rest.
 */
#include "logic/reading_colors.h"

#include "logic/detail/reading_colors_avx2.h"

#include <algorithm>
#include <array>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tavlo {

namespace {

struct Entry {
    ReadingColors colors;
    const char* name;
    InkAndPaper pair;
};

const cv::Vec3b kBlack(0, 0, 0);
const cv::Vec3b kWhite(255, 255, 255);
const cv::Vec3b kYellow(0, 255, 255);  // #FFFF00
const cv::Vec3b kBlue(255, 0, 0);      // #0000FF

// The order matters twice: NextReadingColors steps through it, and EntryOf falls back to entry 0,
// so Off has to stay first.
const std::array<Entry, 7> kEntries{{
    {ReadingColors::Off, "off", {kBlack, kBlack}},
    {ReadingColors::BlackOnWhite, "black-on-white", {kBlack, kWhite}},
    {ReadingColors::WhiteOnBlack, "white-on-black", {kWhite, kBlack}},
    {ReadingColors::YellowOnBlack, "yellow-on-black", {kYellow, kBlack}},
    {ReadingColors::BlackOnYellow, "black-on-yellow", {kBlack, kYellow}},
    {ReadingColors::YellowOnBlue, "yellow-on-blue", {kYellow, kBlue}},
    {ReadingColors::WhiteOnBlue, "white-on-blue", {kWhite, kBlue}},
}};

const Entry& EntryOf(ReadingColors colors) {
    for (const Entry& e : kEntries)
        if (e.colors == colors) return e;
    return kEntries[0];
}

// A sample of this many pixels counts as the whole picture for the automatic threshold, in runs
// of this many rows.
constexpr long kSamplePixels = 1L << 18;
constexpr int kSampleRun = 4;

#if defined(__SSE2__)
// The target attribute lets this one function use AVX2 whatever the build flags, so callers must
// check the processor first. Returns how many pixels were coloured, a multiple of 32: of 100 it
// does 96 and leaves 4 to the caller.
__attribute__((target("avx2"))) int ColourAvx2(const std::uint8_t* grey, std::uint8_t* d, int pixels,
                                               const detail::InkVectors& k) {
    int i = 0;
    for (; i + 32 <= pixels; i += 32)
        detail::StoreInkAndPaperAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(grey + i)), d + 3 * i, k);
    return i;
}
#endif

}  // namespace

const char* ReadingColorsName(ReadingColors colors) { return EntryOf(colors).name; }

std::optional<ReadingColors> ReadingColorsNamed(const std::string& name) {
    for (const Entry& e : kEntries)
        if (name == e.name) return e.colors;
    return std::nullopt;
}

// The modulo wraps from the last entry, index 6, back to index 0.
ReadingColors NextReadingColors(ReadingColors colors) {
    for (std::size_t i = 0; i < kEntries.size(); ++i)
        if (kEntries[i].colors == colors) return kEntries[(i + 1) % kEntries.size()].colors;
    return ReadingColors::Off;
}

InkAndPaper ColorsOf(ReadingColors colors) { return EntryOf(colors).pair; }

// Worked through for 1920 x 1080: the area is 2073600, so `every` is 8, `step` 32, `runs` 34 and
// `first` 10. That samples 136 rows, from row 10 to row 1069, or 261120 pixels, just under 2^18.
SampleRows ThresholdSampleRows(cv::Size picture) {
    if (picture.width <= 0 || picture.height <= 0) return {0, 1, 1, 0};
    const long area = static_cast<long>(picture.width) * picture.height;
    // One row in `every` is counted.
    const int every = static_cast<int>(std::min<long>(picture.height, 1 + (area - 1) / kSamplePixels));
    if (every == 1) return {0, 1, 1, picture.height};
    const int run = std::min(kSampleRun, picture.height);
    const int step = run * every;
    // A picture lower than one step still gets a single run, which the centring below puts in its
    // middle.
    const int runs = picture.height >= step ? (picture.height - run) / step + 1 : 1;
    // The rows left out are shared between the top and the bottom.
    const int first = (picture.height - run - (runs - 1) * step) / 2;
    return {first, step, run, runs * run};
}

// The binary split sends greys above the returned value to 255, so that value itself is still
// dark. Adding 1 turns "up to" into "below": for 99 the result is 100, grey 99 is ink and 100 is
// paper. Only the number is wanted; `split` is kept per thread so its memory can be reused. An
// empty sample gives the middle value, 128.
int OtsuInkThreshold(const cv::Mat& sample) {
    if (sample.empty()) return 128;
    thread_local cv::Mat split;
    const double darkest = cv::threshold(sample, split, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return static_cast<int>(darkest) + 1;
}

ReadingStep::ReadingStep(ReadingColors colors_, int threshold_)
    : colors(colors_), threshold(threshold_), pair(ColorsOf(colors_)) {
    // 96 bytes are 32 pixels of three channels; repeating the colour in channel order lets three
    // 32-byte loads cover a whole block.
    for (int at = 0; at < 96; ++at) {
        inkBytes[at] = pair.ink[at % 3];
        paperBytes[at] = pair.paper[at % 3];
    }
}

void ReadingStep::ColourRow(const std::uint8_t* grey, std::uint8_t* bgr, int pixels, int inkBelow) const {
    int i = 0;
#if defined(__SSE2__)
    // Asked once per process, as the answer cannot change between rows.
    static const bool avx2 = cv::checkHardwareSupport(CV_CPU_AVX2);
    if (avx2) {
        detail::InkVectors k;
        detail::InkVectorsFor(*this, inkBelow, k);
        i = ColourAvx2(grey, bgr, pixels, k);
    }
#endif
    for (; i < pixels; ++i) ColourPixel(grey[i], bgr + 3 * i, inkBelow);
}

#if defined(__SSE2__)
// Fills the constants for one block of 32 pixels, which becomes three vectors of 32 output bytes.
// The spread table tells each output byte which grey decides it, as an index from 0 to 15 within
// one half of the mask: byte 40 belongs to pixel 13 and gets 13, byte 95 belongs to pixel 31 and
// gets 15.
__attribute__((target("avx2"))) void detail::InkVectorsFor(const ReadingStep& step, int inkBelow, InkVectors& k) {
    static const auto spread = [] {
        std::array<std::array<std::int8_t, 32>, 3> at{};
        // Output byte `byte` is of pixel byte / 3; the second half of the middle vector and the
        // whole last one take their pixels from the mask's second half.
        for (int byte = 0; byte < 96; ++byte)
            at[byte / 32][byte % 32] = static_cast<std::int8_t>(byte / 3 - (byte < 48 ? 0 : 16));
        return at;
    }();
    // Nothing is ink below 1: then ink has the paper's colour.
    const std::uint8_t* ink = inkBelow <= 0 ? step.PaperBytes() : step.InkBytes();
    for (int v = 0; v < 3; ++v) {
        k.spread[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(spread[v].data()));
        k.ink[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ink + 32 * v));
        k.paper[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(step.PaperBytes() + 32 * v));
    }
    // The largest grey that is still ink, since a byte cannot hold a bound of 256: 128 becomes
    // 127. A bound of 0 would also clamp to 0 and make grey 0 ink, which is why ink takes the
    // paper's colour in that case.
    k.last = _mm256_set1_epi8(static_cast<char>(std::clamp(inkBelow - 1, 0, 255)));
}
#endif

int ReadingStep::Apply(const cv::Mat& adjusted, cv::Mat& out) const {
    CV_Assert(adjusted.depth() == CV_8U && (adjusted.channels() == 1 || adjusted.channels() == 3));
    // A header of its own keeps the grey pixels alive when `out` is `adjusted` itself: creating
    // the three-channel `out` then releases the one-channel picture, but not the data held here.
    cv::Mat grey;
    if (adjusted.channels() == 1)
        grey = adjusted;
    else
        cv::cvtColor(adjusted, grey, cv::COLOR_BGR2GRAY);
    int inkBelow = threshold;
    if (Automatic()) {
        const SampleRows rows = ThresholdSampleRows(grey.size());
        cv::Mat sample(rows.count, grey.cols, CV_8UC1);
        // The sampled rows are gathered into one small picture because the threshold is computed
        // over a whole matrix.
        for (int i = 0; i < rows.count; ++i) grey.row(rows.Row(i)).copyTo(sample.row(i));
        inkBelow = OtsuInkThreshold(sample);
    }
    out.create(grey.size(), CV_8UC3);
    for (int r = 0; r < grey.rows; ++r)
        ColourRow(grey.ptr<std::uint8_t>(r), out.ptr<std::uint8_t>(r), grey.cols, inkBelow);
    return inkBelow;
}

}  // namespace tavlo
