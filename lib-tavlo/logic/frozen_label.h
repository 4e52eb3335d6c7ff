#pragma once
// The label that says the picture is held still: "Frozen" in large white letters on a black
// box with a white edge, in the picture's top-left corner.
#include <opencv2/core.hpp>

namespace tavlo {

inline constexpr const char* kFrozenLabel = "Frozen";

// Draws the label into `picture` (one or three channels): its letters a twelfth of the
// picture's height tall (at least 16 pixels, at most 96), narrower when the picture is narrow.
// Returns the box it covers; empty, and nothing drawn, when the picture is too small for it.
cv::Rect DrawFrozenLabel(cv::Mat& picture);

}  // namespace tavlo
