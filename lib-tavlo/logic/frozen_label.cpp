/*
 * Measures the label first and draws it only once its whole box is known to fit, so a picture that
 * is too small is left untouched.
 */
#include "logic/frozen_label.h"

#include <algorithm>

#include "logic/big_text.h"

namespace tavlo {

cv::Rect DrawFrozenLabel(cv::Mat& picture) {
    // 720 rows give 60 pixels and 100 rows give 16, not 8; from 1152 rows on it stays at 96.
    const int height = std::clamp(picture.rows / 12, 16, 96);
    const double scale = FitTextScale(kFrozenLabel, picture.cols / 2, height);
    if (scale < kSmallestTextScale) return {};
    const TextLine line = MeasureText(kFrozenLabel, scale);
    // Room around the letters, and a white edge as thick as their strokes.
    const int pad = line.size.height / 3 + line.thickness;
    const cv::Rect box(0, 0, line.size.width + 2 * pad, line.size.height + 2 * pad + line.thickness);
    const cv::Rect inside = box & cv::Rect(0, 0, picture.cols, picture.rows);
    if (inside != box) return {};
    const int edge = line.thickness;
    // The black box drawn inside the white one leaves a border `edge` pixels wide.
    picture(box).setTo(cv::Scalar::all(255));
    picture(cv::Rect(edge, edge, box.width - 2 * edge, box.height - 2 * edge)).setTo(cv::Scalar::all(0));
    DrawTextLine(picture, line, {pad, pad + line.size.height});
    return box;
}

}  // namespace tavlo
