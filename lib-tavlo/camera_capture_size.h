#pragma once
// Asking an open camera for the capture size of the settings.
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "logic/capture_size.h"

namespace tavlo {

// The size `capture` says it delivers (its frame-size properties).
cv::Size DeliveredSize(const cv::VideoCapture& capture);

// Asks the open camera `index` for `wanted`; `own` is what it delivered when it was opened,
// which it goes back to when a size is refused (and for "default"). Logs what it delivers
// then, and a warning when an exact size is refused. Returns the size it delivers.
cv::Size ApplyCaptureSize(cv::VideoCapture& capture, int index, const CaptureSize& wanted, cv::Size own);

}  // namespace tavlo
