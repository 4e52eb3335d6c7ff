/*
 * Puts a capture-size choice into words and holds the list of sizes tried for "best", largest
 * first.
 */
#include "logic/capture_size.h"

#include <fmt/format.h>

namespace tavlo {

const std::vector<cv::Size>& BestCaptureSizes() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<cv::Size> sizes{{3840, 2160}, {2560, 1440}, {1920, 1080}, {1280, 720}};
    return sizes;
}

std::string Describe(const CaptureSize& size) {
    switch (size.kind) {
        case CaptureSize::Kind::Best:
            return "best";
        case CaptureSize::Kind::Exact:
            return SizeText(size.size);
        default:
            return "default";
    }
}

std::string SizeText(cv::Size size) { return fmt::format("{}x{}", size.width, size.height); }

}  // namespace tavlo
