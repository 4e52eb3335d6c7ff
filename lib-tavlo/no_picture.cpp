#include "no_picture.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace tavlo {

namespace {

constexpr int kFont = cv::FONT_HERSHEY_DUPLEX;

// Scale at which `text` is `height` pixels tall or `width` pixels wide, whichever is smaller.
double FitScale(const std::string& text, int width, int height) {
    int baseline = 0;
    const cv::Size unit = cv::getTextSize(text, kFont, 1.0, 2, &baseline);
    if (unit.width <= 0 || unit.height <= 0) return 0;
    return std::min(static_cast<double>(width) / unit.width, static_cast<double>(height) / unit.height);
}

struct Line {
    std::string text;
    double scale;
    int thickness;
    cv::Size size;
};

Line Measure(const std::string& text, double scale) {
    const int thickness = std::max(1, static_cast<int>(std::lround(scale * 2)));
    int baseline = 0;
    return {text, scale, thickness, cv::getTextSize(text, kFont, scale, thickness, &baseline)};
}

// Draws `line` horizontally centred with its baseline at `y`.
void Draw(cv::Mat& out, const Line& line, int y) {
    cv::putText(out, line.text, {(out.cols - line.size.width) / 2, y}, kFont, line.scale, cv::Scalar::all(255),
                line.thickness, cv::LINE_AA);
}

}  // namespace

void DrawNoPicture(cv::Size size, const std::string& detail, cv::Mat& out) {
    out.create(std::max(size.height, 1), std::max(size.width, 1), CV_8UC3);
    out.setTo(cv::Scalar::all(0));
    const int width = out.cols * 9 / 10;
    const double headingScale = FitScale(kNoPictureHeading, width, out.rows / 5);
    // Below this the strokes run together: no text rather than an unreadable one.
    constexpr double kSmallest = 0.4;
    if (headingScale < kSmallest) return;
    const Line heading = Measure(kNoPictureHeading, headingScale);
    const double detailScale = detail.empty() ? 0 : std::min(headingScale / 2, FitScale(detail, width, out.rows / 10));
    if (detailScale < kSmallest) {
        Draw(out, heading, (out.rows + heading.size.height) / 2);
        return;
    }
    // Heading and detail as one block, centred: a gap of half the heading's height between.
    const Line below = Measure(detail, detailScale);
    const int gap = heading.size.height / 2 + heading.thickness;
    const int top = (out.rows - (heading.size.height + gap + below.size.height)) / 2;
    Draw(out, heading, top + heading.size.height);
    Draw(out, below, top + heading.size.height + gap + below.size.height);
}

}  // namespace tavlo
