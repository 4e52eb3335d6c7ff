/*
 * Clears the screen to black, then picks the largest text that fits, and falls back in steps:
 * heading with detail, heading alone, nothing but black.
 */
#include "logic/no_picture.h"

#include <algorithm>

#include "logic/big_text.h"

namespace tavlo {

namespace {

// Draws `line` horizontally centred with its baseline at `y`.
void DrawCentred(cv::Mat& out, const TextLine& line, int y) {
    DrawTextLine(out, line, {(out.cols - line.size.width) / 2, y});
}

}  // namespace

void DrawNoPicture(cv::Size size, const std::string& detail, cv::Mat& out) {
    // A window size of zero still gives a picture of one black pixel.
    out.create(std::max(size.height, 1), std::max(size.width, 1), CV_8UC3);
    out.setTo(cv::Scalar::all(0));
    const int width = out.cols * 9 / 10;
    const double headingScale = FitTextScale(kNoPictureHeading, width, out.rows / 5);
    if (headingScale < kSmallestTextScale) return;
    const TextLine heading = MeasureText(kNoPictureHeading, headingScale);
    const double detailScale = detail.empty() ? 0
                                              : std::min(headingScale / 2, FitTextScale(detail, width, out.rows / 10));
    if (detailScale < kSmallestTextScale) {
        // The second argument is the baseline: a heading of 100 in 720 rows gets 410, so its
        // letters span 310 to 410.
        DrawCentred(out, heading, (out.rows + heading.size.height) / 2);
        return;
    }
    // Heading and detail as one block, centred: a gap of half the heading's height between.
    const TextLine below = MeasureText(detail, detailScale);
    const int gap = heading.size.height / 2 + heading.thickness;
    // Heading 100, gap 55 and detail 50 make 205; in 720 rows the block starts at 257, with
    // baselines at 357 and 462.
    const int top = (out.rows - (heading.size.height + gap + below.size.height)) / 2;
    DrawCentred(out, heading, top + heading.size.height);
    DrawCentred(out, below, top + heading.size.height + gap + below.size.height);
}

}  // namespace tavlo
