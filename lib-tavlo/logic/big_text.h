#pragma once
// Large, high-contrast text drawn into the window picture: white strokes of a plain font, as
// thick as its size asks for, smoothed at their edges.
#include <string>

#include <opencv2/core.hpp>

namespace tavlo {

struct TextLine {
    std::string text;
    double scale;
    int thickness;
    cv::Size size;  // above the baseline
};

// Scale at which `text` is `height` pixels tall or `width` pixels wide, whichever is smaller.
double FitTextScale(const std::string& text, int width, int height);

// `text` measured at `scale`.
TextLine MeasureText(const std::string& text, double scale);

// Below this scale the strokes run together: no text rather than an unreadable one.
inline constexpr double kSmallestTextScale = 0.4;

// Draws `line` in white with its baseline's left end at `origin`.
void DrawTextLine(cv::Mat& picture, const TextLine& line, cv::Point origin);

}  // namespace tavlo
