#pragma once
// The size of picture a camera is asked for when it is opened ("capture-size").
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tavlo {

struct CaptureSize {
    enum class Kind {
        Default,  // nothing is asked: the camera's own mode
        Best,     // the largest of BestCaptureSizes() it delivers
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

// A size as "WxH".
std::string SizeText(cv::Size size);

}  // namespace tavlo
