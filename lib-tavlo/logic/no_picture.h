#pragma once
// What the window shows while no camera picture arrives: dark, with large high-contrast text,
// so that nobody takes a frozen last frame for the live picture.
#include <string>

#include <opencv2/core.hpp>

namespace tavlo {

// Draws the "no picture" screen for a window of `size` into `out` (three channels): white
// text on black, the heading as large as fits (up to a fifth of the height), `detail` below
// it at half that size. A window too small for legible text is plain black.
void DrawNoPicture(cv::Size size, const std::string& detail, cv::Mat& out);

// The heading of that screen.
inline constexpr const char* kNoPictureHeading = "No camera picture";

}  // namespace tavlo
