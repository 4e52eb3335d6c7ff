#pragma once
// The size of picture a camera is asked for when it is opened ("capture-size").
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace tavlo {

struct CaptureSize {
    enum class Kind {
        Default,  // nothing is asked: the camera's own mode
        Best,     // the largest of kBestSizes it delivers
        Exact,    // `size`
    };
    Kind kind = Kind::Default;
    cv::Size size;

    bool operator==(const CaptureSize& other) const { return kind == other.kind && size == other.size; }
    bool operator!=(const CaptureSize& other) const { return !(*this == other); }
};

// What "best" tries, in this order.
const std::vector<cv::Size>& BestCaptureSizes();

// "default", "best" or "WxH".
std::string Describe(const CaptureSize& size);

// The size `capture` says it delivers (its frame-size properties).
cv::Size DeliveredSize(const cv::VideoCapture& capture);

// Asks the open camera `index` for `wanted`; `own` is what it delivered when it was opened,
// which it goes back to when a size is refused (and for "default"). Logs what it delivers
// then, and a warning when an exact size is refused. Returns the size it delivers.
cv::Size ApplyCaptureSize(cv::VideoCapture& capture, int index, const CaptureSize& wanted, cv::Size own);

}  // namespace tavlo
