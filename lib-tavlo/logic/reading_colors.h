#pragma once
// High-contrast reading colours, the last step of the picture pipeline: every pixel is ink or
// paper, split at a threshold of its grey value, and shown in one of two pure colours.
#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace tavlo {

// In the order the "c" key steps through them; the first colour of a name is the ink's.
enum class ReadingColors { Off, BlackOnWhite, WhiteOnBlack, YellowOnBlack, BlackOnYellow, YellowOnBlue, WhiteOnBlue };

// The settings' name of each ("off", "black-on-white", ...), and the one of a name.
const char* ReadingColorsName(ReadingColors colors);
std::optional<ReadingColors> ReadingColorsNamed(const std::string& name);
// The next one in the key's order, after the last one "off" again.
ReadingColors NextReadingColors(ReadingColors colors);

// Blue-green-red colours of ink and paper: pure black, white, yellow and blue.
struct InkAndPaper {
    cv::Vec3b ink;
    cv::Vec3b paper;
};
InkAndPaper ColorsOf(ReadingColors colors);

// "reading-threshold" "auto": the threshold of each frame comes from the frame itself.
inline constexpr int kAutoThreshold = -1;

// The rows of a picture whose grey values choose the automatic threshold: runs of `run` rows
// one after the other, `step` rows apart, from `first`, about 2^18 pixels in all (every row of a
// smaller picture). A sample that size splits a page into ink and paper as the whole picture
// does, at a fraction of the cost of counting a 4K one; the rows of a run share the source rows
// they are scaled from.
struct SampleRows {
    int first;
    int step;
    int run;
    int count;  // rows in all, whole runs
    // Row `i` of the sample, 0 <= i < count.
    int Row(int i) const { return first + i / run * step + i % run; }
};
SampleRows ThresholdSampleRows(cv::Size picture);

// The threshold Otsu's method finds in the grey values of `sample` (8-bit, one channel): ink is
// what it puts in the darker class, as cv::threshold splits it. Ink is grey below the result.
int OtsuInkThreshold(const cv::Mat& sample);

// The step itself: grey values to ink and paper colours.
class ReadingStep {
public:
    explicit ReadingStep(ReadingColors colors = ReadingColors::Off, int threshold = kAutoThreshold);

    bool On() const { return colors != ReadingColors::Off; }
    bool Automatic() const { return threshold == kAutoThreshold; }
    int Threshold() const { return threshold; }
    ReadingColors Colors() const { return colors; }

    // `pixels` grey values into blue-green-red pixels: ink below `inkBelow`, paper from it on.
    void ColourRow(const std::uint8_t* grey, std::uint8_t* bgr, int pixels, int inkBelow) const;
    void ColourPixel(std::uint8_t grey, std::uint8_t* bgr, int inkBelow) const {
        const cv::Vec3b& c = grey < inkBelow ? pair.ink : pair.paper;
        bgr[0] = c[0];
        bgr[1] = c[1];
        bgr[2] = c[2];
    }

    // 32 pixels of each colour, for the vector path.
    const std::uint8_t* InkBytes() const { return inkBytes; }
    const std::uint8_t* PaperBytes() const { return paperBytes; }

    // The step on an adjusted picture (blue-green-red, or grey in grey mode) into `out` (three
    // channels, may be `adjusted` itself). Returns the threshold it used.
    int Apply(const cv::Mat& adjusted, cv::Mat& out) const;

private:
    ReadingColors colors;
    int threshold;
    InkAndPaper pair;
    alignas(32) std::uint8_t inkBytes[96];
    alignas(32) std::uint8_t paperBytes[96];
};

}  // namespace tavlo
