/*
 * Sizes and draws text in one font, so what is measured here is also what gets drawn.
 */
#include "logic/big_text.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace tavlo {

namespace {

constexpr int kFont = cv::FONT_HERSHEY_DUPLEX;

}  // namespace

double FitTextScale(const std::string& text, int width, int height) {
    int baseline = 0;
    const cv::Size unit = cv::getTextSize(text, kFont, 1.0, 2, &baseline);
    // Guards the divisions below; the 0 returned lies under kSmallestTextScale.
    if (unit.width <= 0 || unit.height <= 0) return 0;
    // Text of 200 by 20 at scale 1 in a box of 400 by 100 gives min(2, 5) = 2.
    return std::min(static_cast<double>(width) / unit.width, static_cast<double>(height) / unit.height);
}

TextLine MeasureText(const std::string& text, double scale) {
    // Scale 0.2 would round to 0; the lower bound lifts it to 1.
    const int thickness = std::max(1, static_cast<int>(std::lround(scale * 2)));
    int baseline = 0;
    return {text, scale, thickness, cv::getTextSize(text, kFont, scale, thickness, &baseline)};
}

void DrawTextLine(cv::Mat& picture, const TextLine& line, cv::Point origin) {
    cv::putText(picture, line.text, origin, kFont, line.scale, cv::Scalar::all(255), line.thickness, cv::LINE_AA);
}

}  // namespace tavlo
