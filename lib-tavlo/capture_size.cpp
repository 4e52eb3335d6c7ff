#include "capture_size.h"

#include <fmt/format.h>

#include "log_macros.h"

namespace tavlo {

namespace {

std::string Text(cv::Size s) { return fmt::format("{}x{}", s.width, s.height); }

// Asks for `size` and tells whether the camera now delivers it. A back-end that cannot give it
// may pick another size instead (DirectShow takes the nearest the camera lists).
bool Ask(cv::VideoCapture& capture, cv::Size size) {
    if (DeliveredSize(capture) == size) return true;
    capture.set(cv::CAP_PROP_FRAME_WIDTH, size.width);
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, size.height);
    return DeliveredSize(capture) == size;
}

}  // namespace

const std::vector<cv::Size>& BestCaptureSizes() {
    static const std::vector<cv::Size> sizes{{3840, 2160}, {2560, 1440}, {1920, 1080}, {1280, 720}};
    return sizes;
}

std::string Describe(const CaptureSize& size) {
    switch (size.kind) {
        case CaptureSize::Kind::Best:
            return "best";
        case CaptureSize::Kind::Exact:
            return Text(size.size);
        default:
            return "default";
    }
}

cv::Size DeliveredSize(const cv::VideoCapture& capture) {
    return {static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH)),
            static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT))};
}

cv::Size ApplyCaptureSize(cv::VideoCapture& capture, int index, const CaptureSize& wanted, cv::Size own) {
    bool delivered = false;
    if (wanted.kind == CaptureSize::Kind::Best) {
        for (const cv::Size& size : BestCaptureSizes())
            if ((delivered = Ask(capture, size))) break;
    } else if (wanted.kind == CaptureSize::Kind::Exact) {
        delivered = Ask(capture, wanted.size);
        if (!delivered)
            LOG_WARN("Camera {} does not deliver {}; it stays at its own size, {}", index, Text(wanted.size),
                     Text(own));
    }
    // "default", and a size the camera refused: its own size, whatever it took instead.
    if (!delivered && !own.empty()) Ask(capture, own);
    const cv::Size size = DeliveredSize(capture);
    LOG_INFO("Camera {} delivers {}x{}", index, size.width, size.height);
    return size;
}

}  // namespace tavlo
